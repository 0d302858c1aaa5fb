// What each build's folder gives the shared rules dump (diag/rules_dump.cpp): its head, the hitless-mux timer lines
// and the sections after the crossbar (QC, RX and TX tables, AN/LT, target SNR) of its own record
// (current/rules_dump_sections.cpp, older/rules_dump_sections.cpp).
#pragma once

#include <utility>

#include "core/internal.h"

namespace VEGA_NS {

inline constexpr const char *rules_dump_name = "vega_interface_rules_dump";

inline const char *tf(bool v) { return v ? "true" : "false"; }
inline const char *tf_cap(bool v) { return v ? "True" : "False"; }
inline const char *yn(bool v) { return v ? "Y" : "."; }

// The TX table of one side (shared).
void rules_dump_tx_table(const vega_interface_tx_rules_t &tx, uint8_t bitmap);

// The AN table of both sides (shared): the technologies in the build's dump order, named by the build's folder.
using AnRules = decltype(std::declval<vega_rules>().kran.host.an);
void rules_dump_an_table(const AnRules &host, const AnRules &line);
extern const char *const an_technology_texts[];
extern const int an_technology_count;
const vega_kran_an_capability_t &an_technology(const AnRules &an, int slot);

void rules_dump_head(uint32_t die);
void rules_dump_hmux_timer(const vega_hmux_timer_rules_t &t);
void rules_dump_sides(uint32_t die, const vega_rules &r);

}  // namespace VEGA_NS
