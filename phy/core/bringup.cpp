// Interface bring-up: init (request 0x1e), the in-service claim, the lane registers of the rules and request 0x20
// with the hitless-mux, quality-check and LOS settings each firmware level takes separately.
#include "core/fields.h"
#include "core/mbox.h"
#include "core/rules_wire.h"
#include "core/internal.h"
#include "core/variant.h"

namespace VEGA_NS {
namespace {

namespace lreg {
inline constexpr uint32_t side_disable = 0x1e000a;
inline constexpr uint32_t pending = 0x1e005d;  // bit 15: an enter-operational-state request is pending
// In-service channel bitmaps, one per side.
inline constexpr uint32_t in_service_hrx = 0x1ee09e;
inline constexpr uint32_t in_service_htx = 0x1ee09f;
inline constexpr uint32_t in_service_lrx = 0x1ee0a0;
inline constexpr uint32_t in_service_ltx = 0x1ee0a1;
}  // namespace lreg

constexpr uint32_t rate_1g25 = 1250000;
constexpr uint32_t level_mode_split = 7;     // mode register per channel parity from here
constexpr uint32_t level_precoder_old = 6;   // the TX precoder bit lives in its own register up to here
constexpr uint32_t level_afe_direct = 16;    // AFE register written whole from here
constexpr uint32_t level_qc_in_rules = 9;    // QC rules configured with the lane registers up to here
constexpr uint32_t level_hmux_update = 10;
constexpr uint32_t level_qc_update_last = 13;
constexpr uint32_t level_los_update = 11;
constexpr uint32_t ffe_on = 0x5353;
constexpr uint32_t all_interfaces = 0xffffffffu;
constexpr uint32_t max_channel = 7;
constexpr int default_fw_timeout_ms = 5000;
constexpr uint32_t side_lrx = 1;
constexpr uint32_t side_hrx = 4;
#ifdef VEGA_BUILD_V0
constexpr uint32_t side_disable_settle_ms = 100;
#endif

uint32_t b(const bool &v) { return flag(v) ? 1u : 0u; }

#ifdef VEGA_BUILD_V0
// The older chip takes the receive control word with bit 13 set, the CTLE code and one AFE trim per side; the
// transmit control word without the precoder, which has a register of its own.
namespace v0reg {
inline constexpr uint32_t hrx_afe = 0x1e9402;
inline constexpr uint32_t lrx_afe = 0x1e4402;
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

#else
void write_rx_channel(uint32_t die, uint32_t level, uint32_t n, uint32_t rate, vega_interface_rx_rules_t &rx,
                      const RxLaneRegs &r) {
  if (rx.ctle_code != 0) rx.ctle[n] = static_cast<uint8_t>(rx.ctle_code);
  const uint32_t signalling = raw(rx.signalling) & 1u, dsp = raw(rx.dsp_mode) & 0xfu;
  if (level < level_mode_split) {
    const uint32_t old = vega_reg_channel_read(die, n, r.mode_old);
    vega_reg_channel_write(die, n, r.mode_old, (old & 0xf83bu) | signalling << 10 | dsp << 6 | b(rx.dfe_precoder_en) << 2);
    vega_reg_channel_write(die, n, r.ffe, rate == rate_1g25 && !flag(rx.ffe_1g_en) ? 0u : ffe_on);
  } else {
    vega_reg_channel_write(die, n, (n & 1u) ? r.mode_odd : r.mode_even,
                           b(rx.pga_att_en) << 12 | b(rx.ffe_1g_en) << 11 | signalling << 10 | dsp << 6 |
                               b(rx.dfe_precoder_en) << 5);
  }
  vega_reg_channel_rmw(die, n, r.mode_old, signalling << 10, 0x400);
  vega_reg_channel_rmw(die, n, r.ctle, rx.ctle[n], 0x3f);
  if (level < level_afe_direct) {
    vega_reg_channel_rmw(die, n, r.afe, raw(rx.afe_trim) << 4, 0xf0);
    vega_reg_channel_rmw(die, n, r.afe, raw(rx.afe_trim_array[n]), 0x0f);
  } else {
    const uint32_t trim = raw(rx.afe_trim);
    vega_reg_channel_write(die, n, r.afe, trim != 0 ? (trim & 0xffu) ^ 0x80u : raw(rx.afe_trim_array[n]) & 0xffu);
  }
}

void write_tx_channel(uint32_t die, uint32_t level, uint32_t n, const vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  vega_reg_channel_write(die, n, r.control,
                         b(tx.squelch_lock) << 15 | b(tx.precoder_en) << 10 |
                             (static_cast<uint32_t>(tx.swing[n]) & 7u) << 7 | b(tx.const_vpk) << 6 |
                             (raw(tx.signalling) & 1u) << 5 | ((tx.invert_chan >> n) & 1u) << 4 |
                             b(tx.gray_mapping) << 3 | (raw(tx.lut_mode) & 3u) << 1);
  if (level <= level_precoder_old) vega_reg_channel_rmw(die, n, r.precoder_old, b(tx.precoder_en) << 3, 0x8);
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
#endif

struct InService {
  uint32_t addr;
  uint8_t vega_channels_t::*member;
};
// Checked in this order for each channel; the index picks the side's text.
constexpr InService in_service[] = {
    {lreg::in_service_hrx, &vega_channels_t::hrx},
    {lreg::in_service_lrx, &vega_channels_t::lrx},
    {lreg::in_service_htx, &vega_channels_t::htx},
    {lreg::in_service_ltx, &vega_channels_t::ltx},
};

void report_in_service(size_t side, uint32_t n) {
  static const char *const name = "vega_interface_enter_operational_state";
  switch (side) {
    case 0: ZERUD_LOG(name, "%s: [CRITICAL]HRX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
    case 1: ZERUD_LOG(name, "%s: [CRITICAL]LRX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
    case 2: ZERUD_LOG(name, "%s: [CRITICAL]HTX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
    default: ZERUD_LOG(name, "%s: [CRITICAL]LTX channel %d is already in service, disable the current interface first\n", static_cast<int>(n)); break;
  }
}

// True when a channel of the rules is already claimed (reported).
bool in_service_conflict(const uint16_t bitmaps[4], const vega_channels_t &ch) {
  for (uint32_t n = 0; n <= max_channel; ++n) {
    for (size_t s = 0; s < 4; ++s) {
      if ((bitmaps[s] >> n) & (ch.*in_service[s].member >> n) & 1u) {
        report_in_service(s, n);
        return true;
      }
    }
  }
  return false;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_interface_init(uint32_t die, uint32_t hrx_channel, const vega_rules *rules) {
  static const char *const name = "vega_interface_init";
#ifdef VEGA_BUILD_V0
  // The older firmware takes the interface number as it comes.
  (void)all_interfaces;
  bool version_check = true;
#else
  bool version_check = false;
  if (hrx_channel > max_channel && hrx_channel != all_interfaces) {
    ZERUD_LOG(name, "%s: [CRITICAL]hrx_channel must be either 0xffffffff or less than number of channels.\n");
    return -1;
  }
#endif
  int timeout = default_fw_timeout_ms;
  if (rules) {
    if (vega_interface_check_rules(die, rules)) return -1;
    timeout = static_cast<int>(rules->fw_dwld_timeout);
    version_check = flag(rules->fw_warn_if_mismatched);
  }
  vega_init_api_version(die);
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_reg_write(die, lreg::side_disable, 0);
#ifdef VEGA_BUILD_V0
  ZERUD_MDELAY(side_disable_settle_ms);
#endif
  int rc = vega_mcu_block_application_mode(die, timeout);
  if (rc) {
    ZERUD_LOG(name, "%s: [CRITICAL]Cannot run vega_init unless the device is in application FW mode\n");
  } else {
    if (version_check) vega_check_firmware_version(die);
    rc = vega_mcu_msg_vega_init(die, hrx_channel);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_msg_vega_init(uint32_t die, uint32_t hrx_channel) {
  static const char *const name = "vega_mcu_msg_vega_init";
  const uint32_t head[2] = {msg_header(0x1e, 2), hrx_channel};
  uint32_t reply[2] = {};
  Reply r;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_msg_send(die, head, 2, nullptr, 0);
  if (rc) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed calling vega_msg_send\n");
  } else {
    r.rc = vega_msg_recv(die, reply, 2, &r.id, &r.type, &r.length, &r.status);
    if (r.status != 1) {
      // The firmware's init status is not trusted yet: reported, then taken as success.
      ZERUD_LOG(name, "%s: [WARNING]Ignoring invalid failure code from the firmware init message for now\n");
      r.status = 1;
    }
#ifdef VEGA_BUILD_V0
    if (r.rc == 0 && r.id == header_id(head[0])) {
      rc = r.type == 0x1f ? 0 : -1;
      if (rc) ZERUD_LOG(name, "%s: [CRITICAL]Incorrect response from the firmware, type=%d\n", r.type);
    } else {
      ZERUD_LOG(name, "%s: [CRITICAL]die = %d, rc = %d, status = %d, req_id = %d, resp_id = %d, resp_type=%d\n",
                static_cast<int>(die), static_cast<int>(r.status), r.rc, header_id(head[0]), r.id, r.type);
      rc = -1;
    }
#else
    r.sent_id = header_id(head[0]);
    rc = check_reply(die, name, r, 0x1f);
#endif
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_interface_enter_operational_state(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  static const char *const name = "vega_interface_enter_operational_state";
  if (!rules) return -1;
  if (hrx_channel > max_channel || !((rules->channels.hrx >> hrx_channel) & 1u)) {
    ZERUD_LOG(name, "%s: [CRITICAL]Can't create interface, HRX channel should be part of rules.channels.hrx\n");
    return -1;
  }
  if (vega_interface_check_rules(die, rules)) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t level = fw_level(die);
  uint16_t bitmaps[4];
  for (size_t s = 0; s < 4; ++s) bitmaps[s] = vega_reg_read(die, in_service[s].addr);
  if (in_service_conflict(bitmaps, rules->channels)) {
    lock.release();
    return -1;
  }
  // From here every step runs: a partial bring-up is reported and its channels stay claimed until init.
  int rc = 0;
#ifdef VEGA_BUILD_V0
  // The older firmware takes the mux, quality-check and LOS rules with the request itself.
  (void)level;
  rc |= vega_rules_send(die, rules);
  if (flag(rules->show_debug_info)) vega_interface_rules_dump(die, rules);
  rc |= vega_mcu_msg_vega_enter_operational_state(die, hrx_channel, rules);
#else
  if (level >= level_hmux_update) rc |= vega_interface_hmux_rules_update(die, hrx_channel, &rules->hmux);
  rc |= vega_rules_send(die, rules);
  if (flag(rules->show_debug_info)) vega_interface_rules_dump(die, rules);
  rc |= vega_mcu_msg_vega_enter_operational_state(die, hrx_channel, rules);
  if (level >= level_hmux_update && level <= level_qc_update_last) {
    rc |= vega_interface_rx_qc_update(die, hrx_channel, side_lrx, &rules->lrx_qc);
    rc |= vega_interface_rx_qc_update(die, hrx_channel, side_hrx, &rules->hrx_qc);
  }
  if (level >= level_los_update) rc |= vega_interface_rx_los_update(die, hrx_channel, side_lrx, &rules->lrx_los);
#endif
  for (size_t s = 0; s < 4; ++s)
    vega_reg_write(die, in_service[s].addr, bitmaps[s] | rules->channels.*in_service[s].member);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_rules_send(uint32_t die, vega_rules *rules) {
  if (!rules) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
#ifdef VEGA_BUILD_V0
  vega_lrx_qc_cfg(die, &rules->lrx_qc);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.hrx >> n) & 1u) write_rx_channel(die, n, rules->hrx, hrx_lane_regs, v0reg::hrx_afe);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.lrx >> n) & 1u) write_rx_channel(die, n, rules->lrx, lrx_lane_regs, v0reg::lrx_afe);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.ltx >> n) & 1u) write_tx_channel(die, n, rules->ltx, ltx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.htx >> n) & 1u) write_tx_channel(die, n, rules->htx, htx_lane_regs);
#else
  const uint32_t level = fw_level(die);
  if (level <= level_qc_in_rules) {
    vega_rx_qc_cfg(die, side_lrx, &rules->lrx_qc);
    vega_rx_qc_cfg(die, side_hrx, &rules->hrx_qc);
  }
  if (rules->data_rate == rate_1g25) {
    afe_for_1g25(rules->hrx);
    afe_for_1g25(rules->lrx);
  }
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.hrx >> n) & 1u) write_rx_channel(die, level, n, rules->data_rate, rules->hrx, hrx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.lrx >> n) & 1u) write_rx_channel(die, level, n, rules->data_rate, rules->lrx, lrx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.ltx >> n) & 1u) write_tx_channel(die, level, n, rules->ltx, ltx_lane_regs);
  for (uint32_t n = 0; n <= max_channel; ++n)
    if ((rules->channels.htx >> n) & 1u) write_tx_channel(die, level, n, rules->htx, htx_lane_regs);
#endif
  return lock.release() ? -1 : 0;
}

#ifdef VEGA_BUILD_V0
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
#else
int vega_mcu_msg_vega_enter_operational_state(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  uint32_t words[enter_request_capacity];
  const uint32_t n = build_enter_request(fw_level(die), hrx_channel, *rules, words);
  uint32_t reply[2] = {};
  Reply r;
  return exchange(die, "vega_mcu_msg_vega_enter_operational_state", words, 1, words + 1,
                  static_cast<uint16_t>(n - 1), reply, 2, &r);
}
#endif

bool vega_interface_is_enter_operational_state_pending(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return true;
  const uint16_t v = vega_reg_read(die, lreg::pending);
  if (lock.release()) return true;
  return (v >> 15) & 1u;
}

int vega_interface_is_side_active(const vega_operational_mode *mode, bool *host_active, bool *line_active) {
  if (!mode || !host_active || !line_active) return -1;
  *host_active = false;
  *line_active = false;
  const uint32_t m = raw(*mode);
  if (m == VEGA_OPERATIONAL_MODE_IDLE) return -1;
  if (m > VEGA_OPERATIONAL_MODE_DUAL_PCS) return 0;
  // Modes 0-12: host carries traffic in all but Line PRBS, Line Loopback and Line PCS; line in all but the host
  // ones.
  constexpr uint32_t host_modes = 0x1bb7;  // 0, 1, 2, 4, 5, 7, 8, 9, 11, 12
  constexpr uint32_t line_modes = 0x176f;  // 0, 1, 2, 3, 5, 6, 8, 9, 10, 12
  *host_active = (host_modes >> m) & 1u;
  *line_active = (line_modes >> m) & 1u;
  return 0;
}

}  // extern "C"
