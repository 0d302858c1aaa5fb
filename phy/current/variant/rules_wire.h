// The current build's request 0x20 and reply 0x27 layout: its part of core/rules_wire.h, included there only.
#pragma once

namespace VEGA_NS {

// Request 0x20 is built in this many words; the longest message (level 21 and later) is 113.
inline constexpr size_t enter_request_capacity = 126;
inline constexpr uint32_t rules_constant = 0x17;

// Message length in words (header and check word included) at a level.
uint32_t enter_request_length(uint32_t level);

// Fills words[0, enter_request_length(level)) with request 0x20 (header first). From level 9 it sets the
// extended link time of the caller's training rules as the firmware expects it. Returns the length.
uint32_t build_enter_request(uint32_t level, uint32_t hrx_channel, vega_rules &rules, uint32_t *words);

// Takes reply 0x27's payload words [0, count) apart into rules at a level; words past count read as 0.
// 0; -1 silently for another interface's echo; -1 after its report for a wrong check word.
int parse_rules_reply(uint32_t level, uint32_t hrx_channel, const uint32_t *words, size_t count, vega_rules &rules);

}  // namespace VEGA_NS
