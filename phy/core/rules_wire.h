// The rules on the wire: request 0x20 (enter operational state) built from a rules record and reply 0x27
// (query rules) taken apart into one. Both follow the firmware level's layout.
#pragma once

#include <stddef.h>

#include "core/internal.h"

namespace VEGA_NS {

// Word streams of both layouts: a writer into the request, a reader of the reply that gives 0 past its end (a
// short reply then fails its check word).
struct RulesWordWriter {
  uint32_t *w;
  uint32_t n = 0;
  void put(uint32_t v) { w[n++] = v; }
};
struct RulesWordReader {
  const uint32_t *w;
  size_t count;
  size_t n = 0;
  uint32_t get() { return n < count ? w[n++] : (++n, 0u); }
};

#ifdef VEGA_BUILD_V0
// The older firmware's one layout: 64 words, 65 with the hitless-mux timer word.
inline constexpr uint32_t rules_check_word = 0xC001C0DE;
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
#else
// Request 0x20 is built in this many words; the longest message (level 21 and later) is 113.
inline constexpr size_t enter_request_capacity = 126;
inline constexpr uint32_t rules_check_word = 0xC001C0DE;
inline constexpr uint32_t rules_constant = 0x17;

// Message length in words (header and check word included) at a level.
uint32_t enter_request_length(uint32_t level);

// Fills words[0, enter_request_length(level)) with request 0x20 (header first). From level 9 it sets the
// extended link time of the caller's training rules as the firmware expects it. Returns the length.
uint32_t build_enter_request(uint32_t level, uint32_t hrx_channel, vega_rules &rules, uint32_t *words);

// Takes reply 0x27's payload words [0, count) apart into rules at a level; words past count read as 0.
// 0; -1 silently for another interface's echo; -1 after its report for a wrong check word.
int parse_rules_reply(uint32_t level, uint32_t hrx_channel, const uint32_t *words, size_t count, vega_rules &rules);
#endif

// The per-channel lane registers the rules are written to and read back from.
struct RxLaneRegs {
  uint32_t mode_old;  // mode register below level 7
  uint32_t ffe;       // FFE register below level 7
  uint32_t mode_even;  // mode register from level 7, even and odd channels
  uint32_t mode_odd;
  uint32_t ctle;
  uint32_t afe;
};
inline constexpr RxLaneRegs hrx_lane_regs = {0x1e9202, 0x1e926c, 0x1e9017, 0x1e9018, 0x1e9507, 0x1e9173};
inline constexpr RxLaneRegs lrx_lane_regs = {0x1e4202, 0x1e426c, 0x1e4017, 0x1e4018, 0x1e4507, 0x1e4173};
// Control, the precoder register up to level 6, and the first of five taps.
struct TxLaneRegs {
  uint32_t control;
  uint32_t precoder_old;
  uint32_t taps;
};
inline constexpr TxLaneRegs htx_lane_regs = {0x1e2925, 0x1e2902, 0x1e2926};
inline constexpr TxLaneRegs ltx_lane_regs = {0x1e1125, 0x1e1102, 0x1e1126};

}  // namespace VEGA_NS
