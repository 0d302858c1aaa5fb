// The older build's request 0x20 and reply 0x27 layout: its part of core/rules_wire.h, included there only.
#pragma once

namespace VEGA_NS {

// The older firmware's one layout: 64 words, 65 with the hitless-mux timer word.
inline constexpr uint32_t rules_constant = 3;
inline constexpr size_t rules_reply_words = 80;

// The timer word travels (and comes back) only on revision B with level bits 12-15 at 3 or more.
bool rules_timer_word(uint32_t die);

// Fills words with request 0x20 (header first; the header takes a request number). Returns the length.
uint32_t build_enter_request(bool timer, uint32_t hrx_channel, const vega_rules &rules, uint32_t *words);

// Takes reply 0x27's payload words [0, count) apart into rules; words past count read as 0. 0; -1 silently for
// another interface's echo (rules untouched); -1 after its report for a wrong check word (the unpacked values
// stay).
int parse_rules_reply(bool timer, uint32_t hrx_channel, const uint32_t *words, size_t count, vega_rules &rules);

}  // namespace VEGA_NS
