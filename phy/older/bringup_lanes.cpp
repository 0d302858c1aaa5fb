// The older build's lane registers of the rules (one AFE trim per side, the precoder in its own register) and its
// request 0x20 in the heap buffer; its interface disable.
#include "core/bringup_variant.h"
#include "core/fields.h"
#include "core/mbox.h"
#include "core/rules_wire.h"
#include "core/variant.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t max_channel = 7;

uint32_t b(const bool &v) { return flag(v) ? 1u : 0u; }

// The older chip takes the receive control word with bit 13 set, the CTLE code and one AFE trim per side; the
// transmit control word without the precoder, which has a register of its own.
namespace v0reg {
inline constexpr uint32_t hrx_afe = reg::hrx_afe_older;
inline constexpr uint32_t lrx_afe = reg::lrx_afe_older;
}  // namespace v0reg

void write_rx_channel(uint32_t die, uint32_t n, vega_interface_rx_rules_t &rx, const RxLaneRegs &r, uint32_t afe) {
  const uint32_t old = vega_reg_channel_read(die, n, r.mode_old);
  vega_reg_channel_write(die, n, r.mode_old,
                         (old & 0xd83bu) | (raw(rx.signalling) & 1u) << 10 | (raw(rx.dsp_mode) & 0xfu) << 6 |
                             b(rx.dfe_precoder_en) << 2 | 0x2000u);
  if (rx.ctle_code != 0) rx.ctle[n] = static_cast<uint8_t>(rx.ctle_code);
  vega_reg_channel_rmw(die, n, r.ctle, rx.ctle[n], 0x3f);
  vega_reg_channel_rmw(die, n, afe, raw(rx.afe_trim) << 5, 0x3e0);
}

void write_tx_channel(uint32_t die, uint32_t n, const vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  vega_reg_channel_write(die, n, r.control,
                         b(tx.squelch_lock) << 15 | (static_cast<uint32_t>(tx.swing[n]) & 7u) << 7 |
                             b(tx.const_vpk) << 6 | (raw(tx.signalling) & 1u) << 5 |
                             ((tx.invert_chan >> n) & 1u) << 4 | b(tx.gray_mapping) << 3 |
                             (raw(tx.lut_mode) & 3u) << 1);
  vega_reg_channel_rmw(die, n, r.precoder_old, b(tx.precoder_en) << 3, 0x8);
  const uint16_t taps[5] = {static_cast<uint16_t>(tx.pre_tap[n]), static_cast<uint16_t>(tx.main_tap[n]),
                            static_cast<uint16_t>(tx.post_tap[n]), tx.inner_eye1[n], tx.inner_eye2[n]};
  for (uint32_t i = 0; i < 5; ++i) vega_reg_channel_write(die, n, r.taps + i, taps[i]);
}

}  // namespace

void write_rules_lanes(uint32_t die, vega_rules &rules) {
  vega_lrx_qc_cfg(die, &rules.lrx_qc);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.hrx >> n) & 1u) write_rx_channel(die, n, rules.hrx, hrx_lane_regs, v0reg::hrx_afe);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.lrx >> n) & 1u) write_rx_channel(die, n, rules.lrx, lrx_lane_regs, v0reg::lrx_afe);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.ltx >> n) & 1u) write_tx_channel(die, n, rules.ltx, ltx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.htx >> n) & 1u) write_tx_channel(die, n, rules.htx, htx_lane_regs);
}

// The older firmware takes the mux, quality-check and LOS rules with the request itself.
int enter_settings_update(uint32_t, uint32_t, uint32_t, vega_rules &) { return 0; }

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_interface_disable(uint32_t die, uint32_t hrx_channel) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_rules rules;
  const int query_rc = vega_interface_rules_query(die, hrx_channel, &rules);
  int rc = query_rc | vega_interface_init(die, hrx_channel, &rules);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_msg_vega_enter_operational_state(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  // The buffer comes before the number: a failed allocation takes none.
  PayloadBuffer buf;
  uint32_t *words = buf.words();
  if (!words) return -1;
  const uint32_t n = build_enter_request(rules_timer_word(die), hrx_channel, *rules, words);
  Reply r;
  const int rc = exchange(die, nullptr, words, 1, words + 1, static_cast<uint16_t>(n - 1), words, 2, &r);
  if (!r.sent) return rc;
  if (rc || r.status != 1 || r.id != r.sent_id || r.type != 0x21) return -1;
  return 0;
}

}  // extern "C"
