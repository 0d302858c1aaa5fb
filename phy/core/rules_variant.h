// What each build's folder gives the shared rules code (core/rules.cpp): its own defaults on top of the shared
// ones and its FEC text parser (current/rules_defaults.cpp, older/rules_defaults.cpp).
#pragma once

#include <stddef.h>

#include "core/internal.h"

namespace VEGA_NS {

// The parser holds mode and type texts in 8-byte buffers.
inline constexpr size_t fec_text_max = 7;

// The build's own members of a cleared record: receive-side trims and CTLE, QC and AN/LT rules, its own flags.
void rules_variant_defaults(vega_rules &rules);

// One side's FEC text. 0, or -1 after the report.
int parse_fec(const char *text, vega_fec_rules_t &fec);

}  // namespace VEGA_NS
