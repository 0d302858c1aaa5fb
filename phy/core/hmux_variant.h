// What each build's folder gives the shared hitless-mux code (core/hmux.cpp): the rules word exchange through
// indirect registers 2 and 3 and request 0x2e, the channel check and the texts that differ
// (current/hmux_rules.cpp, older/hmux_rules.cpp).
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

inline constexpr uint32_t hmux_rules_ireg_a = 2;
inline constexpr uint32_t hmux_rules_ireg_b = 3;
inline constexpr uint32_t hmux_cmd_take_rules = 3;
inline constexpr uint32_t hmux_cmd_give_rules = 4;
inline constexpr uint8_t hmux_request_type = 0x2e;
inline constexpr uint32_t hmux_egress_source = reg::egress_source;

// Revision B checked by the caller. The request's result (the record unpacked whatever it said); -1 on a refused
// channel or a lock failure.
int hmux_rules_query(uint32_t die, uint32_t ch, vega_hmux_rules_t &rules);
int hmux_rules_update(uint32_t die, uint32_t ch, const vega_hmux_rules_t &rules);

// False after its report when ch is beyond what the build accepts.
bool hmux_channel_ok(uint32_t ch, const char *name);

// The master lane of the interface's mux, under the caller's die lock.
uint32_t hmux_master_lane(uint32_t die, uint32_t ch);

// The LF timer lines of the status dump (revision B).
void hmux_print_timer(const char *name, const vega_hmux_rules_t &rules);

// The rules lines of vega_interface_hmux_rules_query_dump.
void hmux_print_rules(const char *name, uint32_t die, uint32_t ch, const vega_hmux_rules_t &r);

inline const char *hmux_true_false(bool v) { return v ? "true" : "false"; }

}  // namespace VEGA_NS
