// The current build's lane registers of the rules by firmware level, the settings sent after request 0x20 and
// request 0x20 itself.
#include "core/bringup_variant.h"
#include "core/fields.h"
#include "core/mbox.h"
#include "core/rules_wire.h"

namespace VEGA_NS {
namespace {

// Puts a rules record into the lane registers of each channel in its masks, then covers what is
// sent once those are set. write_rules_lanes reads the firmware level, and that level picks the
// register layout in write_rx_channel and write_tx_channel. enter_settings_update takes the level
// from its caller and sends QC and LOS updates, while the last function packs the same kind of
// record into one request. Lane writing also alters the record (CTLE and, at 1.25 Gb/s, the AFE
// fields), so later users of that record see the altered values.
constexpr uint32_t level_mode_split = 7;     // mode register per channel parity from here
constexpr uint32_t level_precoder_old = 6;   // the TX precoder bit lives in its own register up to here
constexpr uint32_t level_afe_direct = 16;    // AFE register written whole from here
constexpr uint32_t level_qc_in_rules = 9;    // QC rules configured with the lane registers up to here
constexpr uint32_t level_hmux_update = 10;
constexpr uint32_t level_qc_update_last = 13;
constexpr uint32_t level_los_update = 11;
constexpr uint32_t ffe_on = 0x5353;
constexpr uint32_t max_channel = 7;
constexpr uint32_t side_lrx = 1;
constexpr uint32_t side_hrx = 4;

uint32_t b(const bool &v) { return flag(v) ? 1u : 0u; }

void write_rx_channel(uint32_t die, uint32_t level, uint32_t n, uint32_t rate, vega_interface_rx_rules_t &rx,
                      const RxLaneRegs &r) {
  // A nonzero common code replaces the channel's own entry in the record; zero keeps the entry.
  if (rx.ctle_code != 0) rx.ctle[n] = static_cast<uint8_t>(rx.ctle_code);
  const uint32_t signalling = raw(rx.signalling) & 1u, dsp = raw(rx.dsp_mode) & 0xfu;
  if (level < level_mode_split) {
    // The mask 0xf83b keeps all but bits 2 and 6-10, exactly those refilled here: precoder in 2,
    // DSP mode in 6-9, signalling in 10.
    const uint32_t old = vega_reg_channel_read(die, n, r.mode_old);
    vega_reg_channel_write(die, n, r.mode_old, (old & 0xf83bu) | signalling << 10 | dsp << 6 | b(rx.dfe_precoder_en) << 2);
    vega_reg_channel_write(die, n, r.ffe, rate == rate_1g25 && !flag(rx.ffe_1g_en) ? 0u : ffe_on);
  } else {
    // Written whole, so bits not listed become 0. Signalling 1, DSP mode 3 and the precoder alone
    // give 0x400 | 0xc0 | 0x20 = 0x4e0.
    vega_reg_channel_write(die, n, (n & 1u) ? r.mode_odd : r.mode_even,
                           b(rx.pga_att_en) << 12 | b(rx.ffe_1g_en) << 11 | signalling << 10 | dsp << 6 |
                               b(rx.dfe_precoder_en) << 5);
  }
  // Done at every level: from level 7 up this is the only write here that reaches mode_old.
  vega_reg_channel_rmw(die, n, r.mode_old, signalling << 10, 0x400);
  vega_reg_channel_rmw(die, n, r.ctle, rx.ctle[n], 0x3f);
  if (level < level_afe_direct) {
    vega_reg_channel_rmw(die, n, r.afe, raw(rx.afe_trim) << 4, 0xf0);
    vega_reg_channel_rmw(die, n, r.afe, raw(rx.afe_trim_array[n]), 0x0f);
  } else {
    // A nonzero common trim wins and has bit 7 inverted, so 0x03 is written as 0x83. With zero,
    // the channel's own trim goes in without the inversion.
    const uint32_t trim = raw(rx.afe_trim);
    vega_reg_channel_write(die, n, r.afe, trim != 0 ? (trim & 0xffu) ^ 0x80u : raw(rx.afe_trim_array[n]) & 0xffu);
  }
}

void write_tx_channel(uint32_t die, uint32_t level, uint32_t n, const vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  // Swing takes three bits from bit 7, so 5 gives 0x280; invert_chan holds one bit per channel,
  // and bit n lands in bit 4.
  vega_reg_channel_write(die, n, r.control,
                         b(tx.squelch_lock) << 15 | b(tx.precoder_en) << 10 |
                             (static_cast<uint32_t>(tx.swing[n]) & 7u) << 7 | b(tx.const_vpk) << 6 |
                             (raw(tx.signalling) & 1u) << 5 | ((tx.invert_chan >> n) & 1u) << 4 |
                             b(tx.gray_mapping) << 3 | (raw(tx.lut_mode) & 3u) << 1);
  if (level <= level_precoder_old) vega_reg_channel_rmw(die, n, r.precoder_old, b(tx.precoder_en) << 3, 0x8);
  // The order is the register order from r.taps upward. The casts keep the low 16 bits, so a tap
  // of -4 would go out as 0xfffc.
  const uint16_t taps[5] = {static_cast<uint16_t>(tx.pre_tap[n]), static_cast<uint16_t>(tx.main_tap[n]),
                            static_cast<uint16_t>(tx.post_tap[n]), tx.inner_eye1[n], tx.inner_eye2[n]};
  for (uint32_t i = 0; i < 5; ++i) vega_reg_channel_write(die, n, r.taps + i, taps[i]);
}

// At 1.25 Gb/s the AFE runs at 0 dB without the PGA attenuator, whatever the record said.
void afe_for_1g25(vega_interface_rx_rules_t &rx) {
  rx.pga_att_en = false;
  rx.afe_trim = VEGA_AFE_TRIM_0dB;
  for (VEGA_AFE_TRIM &t : rx.afe_trim_array) t = VEGA_AFE_TRIM_0dB;
}
}  // namespace

void write_rules_lanes(uint32_t die, vega_rules &rules) {
  const uint32_t level = fw_level(die);
  // QC rules go out here up to level 9 and through enter_settings_update for levels 10 to 13; from
  // 14 up neither sends them.
  if (level <= level_qc_in_rules) {
    vega_rx_qc_cfg(die, side_lrx, &rules.lrx_qc);
    vega_rx_qc_cfg(die, side_hrx, &rules.hrx_qc);
  }
  // Must come before the receive loops, which take the AFE fields from the record.
  if (rules.data_rate == rate_1g25) {
    afe_for_1g25(rules.hrx);
    afe_for_1g25(rules.lrx);
  }
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.hrx >> n) & 1u) write_rx_channel(die, level, n, rules.data_rate, rules.hrx, hrx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.lrx >> n) & 1u) write_rx_channel(die, level, n, rules.data_rate, rules.lrx, lrx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.ltx >> n) & 1u) write_tx_channel(die, level, n, rules.ltx, ltx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules.channels.htx >> n) & 1u) write_tx_channel(die, level, n, rules.htx, htx_lane_regs);
}

// Results are ORed, so one failing update does not stop the next, and 0 means that each update
// sent returned 0. Levels 11 to 13 send QC and LOS; below 10 nothing is sent and the result is 0.
int enter_settings_update(uint32_t die, uint32_t level, uint32_t hrx_channel, vega_rules &rules) {
  int rc = 0;
  if (level >= level_hmux_update && level <= level_qc_update_last) {
    rc |= vega_interface_rx_qc_update(die, hrx_channel, side_lrx, &rules.lrx_qc);
    rc |= vega_interface_rx_qc_update(die, hrx_channel, side_hrx, &rules.hrx_qc);
  }
  if (level >= level_los_update) rc |= vega_interface_rx_los_update(die, hrx_channel, side_lrx, &rules.lrx_los);
  return rc;
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_msg_vega_enter_operational_state(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  uint32_t words[enter_request_capacity];
  // n counts the leading word as well: words[0] goes as the one-word head and the other n - 1 as
  // the body. It must be at least 1, since 0 would wrap the body length to 65535.
  const uint32_t n = build_enter_request(fw_level(die), hrx_channel, *rules, words);
  uint32_t reply[2] = {};
  Reply r;
  return exchange(die, "vega_mcu_msg_vega_enter_operational_state", words, 1, words + 1,
                  static_cast<uint16_t>(n - 1), reply, 2, &r);
}

}  // extern "C"
