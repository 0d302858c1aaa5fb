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

// Every layout ends with this word.
inline constexpr uint32_t rules_check_word = 0xC001C0DE;

// The groups both layouts share. The head follows the header and the layout constant: the interface, the mode word
// (mode, VDDR, IEEE demap), reference clock, data rate and the channel maps of each side pair.
void put_rules_head(RulesWordWriter &out, uint32_t hrx_channel, const vega_rules &r);
// false (nothing taken apart) when the reply echoes another interface.
bool get_rules_head(RulesWordReader &in, uint32_t hrx_channel, vega_rules &r);
// Eight byte entries in two words: entries 4-7 then 0-3, the lowest entry in the lowest byte.
void put_rules_bytes8(RulesWordWriter &out, const uint8_t e[8]);
// The four crossbar maps, each as eight byte entries.
void put_rules_xbar(RulesWordWriter &out, const vega_xbar_rules_t &x);
void get_rules_xbar(RulesWordReader &in, vega_xbar_rules_t &x);
// The hitless-mux word of the reply: mode, default position, broadcast flag and pattern.
void get_rules_hmux(RulesWordReader &in, vega_rules &r);
// The reply's last word: 0, or -1 after its report.
int check_rules_tail(RulesWordReader &in);


// The per-channel lane registers the rules are written to and read back from.
struct RxLaneRegs {
  uint32_t mode_old;  // mode register below level 7
  uint32_t ffe;       // FFE register below level 7
  uint32_t mode_even;  // mode register from level 7, even and odd channels
  uint32_t mode_odd;
  uint32_t ctle;
  uint32_t afe;
};
inline constexpr RxLaneRegs hrx_lane_regs = {reg::hrx_mode,     reg::hrx_ffe_old, reg::hrx_mode_even,
                                             reg::hrx_mode_odd, reg::hrx_ctle,    reg::hrx_afe};
inline constexpr RxLaneRegs lrx_lane_regs = {reg::lrx_mode,     reg::lrx_ffe_old, reg::lrx_mode_even,
                                             reg::lrx_mode_odd, reg::lrx_ctle,    reg::lrx_afe};
// Control, the precoder register up to level 6, and the first of five taps.
struct TxLaneRegs {
  uint32_t control;
  uint32_t precoder_old;
  uint32_t taps;
};
inline constexpr TxLaneRegs htx_lane_regs = {reg::htx_fir_control, reg::htx_encoding, reg::htx_fir_taps};
inline constexpr TxLaneRegs ltx_lane_regs = {reg::ltx_fir_control, reg::ltx_encoding, reg::ltx_fir_taps};

}  // namespace VEGA_NS

// The build's own layout: constants, request builder and reply parser.
#include "variant/rules_wire.h"
