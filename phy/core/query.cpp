// Interface and rules queries: the rules an interface runs with (request 0x26 and the lane registers), the
// interface slots (request 0x28), link-ready checks and the waits for link ready.
#include <string.h>

#include "core/fields.h"
#include "core/intf_arg.h"
#include "core/mbox.h"
#include "core/rules_wire.h"
#include "core/variant.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t max_channel = 7;
#ifdef VEGA_BUILD_V0
namespace v0reg {
inline constexpr uint32_t hrx_afe = 0x1e9402;
inline constexpr uint32_t lrx_afe = 0x1e4402;
}  // namespace v0reg
#endif
constexpr uint32_t rules_reply_capacity = 126;
constexpr uint32_t interfaces_reply_capacity = 24;
constexpr uint32_t query_fw_timeout_ms = 5000;
constexpr uint32_t rate_1g25 = 1250000;
constexpr uint32_t wait_round_us = 1000;
// The AFE register is read back only from this firmware version (0.34.1038) at level 15 and below.
constexpr uint32_t afe_readback_version = 0x0022040E;
constexpr uint32_t level_precoder_old = 6;
constexpr uint32_t level_mode_split = 7;
constexpr uint32_t level_afe_5bit = 16;
constexpr uint32_t level_afe_in_reply = 19;
constexpr uint32_t level_qc_direct_last = 9;
constexpr uint32_t level_los = 11;
constexpr uint32_t mode_code_folded = 4;
constexpr uint32_t side_lrx = 1;
constexpr uint32_t side_hrx = 4;

namespace lreg {
inline constexpr uint32_t lrx_ready = 0x1ee06a;
inline constexpr uint32_t ltx_ready = 0x1e112b;
inline constexpr uint32_t hrx_ready = 0x1ee072;
inline constexpr uint32_t htx_ready = 0x1e292b;
inline constexpr uint32_t hrx_mux_status = 0x1ee08a;
inline constexpr uint32_t hrx_path = 0x1ee092;
inline constexpr uint32_t path_line = 0x1e8825;
inline constexpr uint32_t path_line_1g25 = 0x1e89e3;
inline constexpr uint32_t path_host = 0x1ed825;
inline constexpr uint32_t path_host_1g25 = 0x1ed9e3;
}  // namespace lreg

bool ready_bit(uint16_t v) { return (v >> 15) & 1u; }

// The five tap registers of one transmit channel.
void read_taps(uint32_t die, uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  tx.pre_tap[n] = static_cast<int16_t>(vega_reg_channel_read(die, n, r.taps));
  tx.main_tap[n] = static_cast<int16_t>(vega_reg_channel_read(die, n, r.taps + 1));
  tx.post_tap[n] = static_cast<int16_t>(vega_reg_channel_read(die, n, r.taps + 2));
  tx.inner_eye1[n] = vega_reg_channel_read(die, n, r.taps + 3);
  tx.inner_eye2[n] = vega_reg_channel_read(die, n, r.taps + 4);
}


#ifdef VEGA_BUILD_V0
// The older read-back: every channel of each map, so a side's unindexed fields end with its highest channel.
// Returns the inversion bit of a transmit channel.
uint32_t read_tx_channel(uint32_t die, uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  const uint16_t v = vega_reg_channel_read(die, n, r.control);
  tx.gray_mapping = (v >> 3) & 1u;
  tx.precoder_en = (vega_reg_channel_read(die, n, r.precoder_old) >> 3) & 1u;
  set_raw(tx.lut_mode, (v >> 1) & 3u);
  tx.const_vpk = (v >> 6) & 1u;
  tx.squelch_lock = (v >> 15) & 1u;
  tx.swing[n] = static_cast<int16_t>((v >> 7) & 7u);
  set_raw(tx.signalling, (v >> 5) & 1u);
  read_taps(die, n, tx, r);
  return (v >> 4) & 1u;
}

void read_rx_channel(uint32_t die, uint32_t n, vega_interface_rx_rules_t &rx, const RxLaneRegs &r, uint32_t afe) {
  const uint16_t v = vega_reg_channel_read(die, n, r.mode_old);
  set_raw(rx.signalling, (v >> 10) & 1u);
  set_raw(rx.dsp_mode, (v >> 6) & 0xfu);
  rx.dfe_precoder_en = (v >> 2) & 1u;
  rx.ctle[n] = static_cast<uint8_t>(vega_reg_channel_read(die, n, r.ctle) & 0x3fu);
  rx.ctle_code = rx.ctle[n];
  set_raw(rx.afe_trim, (vega_reg_channel_read(die, n, afe) >> 5) & 0x1fu);
}

void read_lane_registers(uint32_t die, vega_rules &r, uint8_t &htx_inv, uint8_t &ltx_inv) {
  htx_inv = ltx_inv = 0;
  for (uint32_t n = 0; n <= max_channel; ++n) {
    if ((r.channels.htx >> n) & 1u) htx_inv |= static_cast<uint8_t>(read_tx_channel(die, n, r.htx, htx_lane_regs) << n);
    if ((r.channels.ltx >> n) & 1u) ltx_inv |= static_cast<uint8_t>(read_tx_channel(die, n, r.ltx, ltx_lane_regs) << n);
    if ((r.channels.hrx >> n) & 1u) read_rx_channel(die, n, r.hrx, hrx_lane_regs, v0reg::hrx_afe);
    if ((r.channels.lrx >> n) & 1u) read_rx_channel(die, n, r.lrx, lrx_lane_regs, v0reg::lrx_afe);
  }
}
#else
// Lowest set channel, or -1.
int first_channel(uint8_t map) {
  for (int n = 0; n <= static_cast<int>(max_channel); ++n)
    if ((map >> n) & 1u) return n;
  return -1;
}

void read_tx_settings(uint32_t die, uint32_t level, uint8_t map, vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  const int n = first_channel(map);
  if (n < 0) return;
  const uint16_t v = vega_reg_channel_read(die, static_cast<uint32_t>(n), r.control);
  tx.squelch_lock = (v >> 15) & 1u;
  tx.precoder_en = (v >> 10) & 1u;
  tx.const_vpk = (v >> 6) & 1u;
  set_raw(tx.signalling, (v >> 5) & 1u);
  tx.gray_mapping = (v >> 3) & 1u;
  set_raw(tx.lut_mode, (v >> 1) & 3u);
  if (level <= level_precoder_old)
    tx.precoder_en = (vega_reg_channel_read(die, static_cast<uint32_t>(n), r.precoder_old) >> 3) & 1u;
}

void read_rx_settings(uint32_t die, uint32_t level, uint8_t map, vega_interface_rx_rules_t &rx, const RxLaneRegs &r) {
  const int first = first_channel(map);
  if (first < 0) return;
  const uint32_t n = static_cast<uint32_t>(first);
  if (level < level_mode_split) {
    const uint16_t v = vega_reg_channel_read(die, n, r.mode_old);
    set_raw(rx.signalling, (v >> 10) & 1u);
    set_raw(rx.dsp_mode, (v >> 6) & 0xfu);
    rx.dfe_precoder_en = (v >> 2) & 1u;
    rx.ffe_1g_en = vega_reg_channel_read(die, n, r.ffe) != 0;
  } else {
    const uint16_t v = vega_reg_channel_read(die, n, (n & 1u) ? r.mode_odd : r.mode_even);
    rx.ffe_1g_en = (v >> 11) & 1u;
    set_raw(rx.signalling, (v >> 10) & 1u);
    set_raw(rx.dsp_mode, (v >> 6) & 0xfu);
    rx.dfe_precoder_en = (v >> 5) & 1u;
  }
}

// Inversion bit, swing and taps of one transmit channel; returns its inversion bit.
uint32_t read_tx_channel(uint32_t die, uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  const uint16_t v = vega_reg_channel_read(die, n, r.control);
  tx.swing[n] = static_cast<int16_t>((v >> 7) & 7u);
  read_taps(die, n, tx, r);
  return (v >> 4) & 1u;
}

void read_rx_channel(uint32_t die, uint32_t level, uint32_t version, uint32_t n, vega_interface_rx_rules_t &rx,
                     const RxLaneRegs &r) {
  rx.ctle[n] = static_cast<uint8_t>(vega_reg_channel_read(die, n, r.ctle) & 0x3fu);
  if (level >= level_afe_in_reply) return;  // the reply gave them
  if (level >= level_afe_5bit) {
    set_raw(rx.afe_trim_array[n], vega_reg_channel_read(die, n, r.afe) & 0x1fu);
    set_raw(rx.afe_trim, 0);
  } else if (version >= afe_readback_version) {
    const uint16_t v = vega_reg_channel_read(die, n, r.afe);
    set_raw(rx.afe_trim_array[n], v & 0xfu);
    set_raw(rx.afe_trim, (v >> 4) & 0xfu);
  }
}

// The register part of the rules query, under the caller's lock. Returns the two inversion bitmaps.
void read_lane_registers(uint32_t die, uint32_t level, uint32_t version, vega_rules &r, uint8_t &htx_inv,
                         uint8_t &ltx_inv) {
  read_tx_settings(die, level, r.channels.htx, r.htx, htx_lane_regs);
  read_tx_settings(die, level, r.channels.ltx, r.ltx, ltx_lane_regs);
  read_rx_settings(die, level, r.channels.hrx, r.hrx, hrx_lane_regs);
  read_rx_settings(die, level, r.channels.lrx, r.lrx, lrx_lane_regs);
  htx_inv = ltx_inv = 0;
  for (uint32_t n = 0; n <= max_channel; ++n) {
    if ((r.channels.htx >> n) & 1u) htx_inv |= static_cast<uint8_t>(read_tx_channel(die, n, r.htx, htx_lane_regs) << n);
    if ((r.channels.ltx >> n) & 1u) ltx_inv |= static_cast<uint8_t>(read_tx_channel(die, n, r.ltx, ltx_lane_regs) << n);
    if ((r.channels.hrx >> n) & 1u) read_rx_channel(die, level, version, n, r.hrx, hrx_lane_regs);
    if ((r.channels.lrx >> n) & 1u) read_rx_channel(die, level, version, n, r.lrx, lrx_lane_regs);
  }
}
#endif

#ifdef VEGA_BUILD_V0
constexpr uint8_t req_interfaces = 0x28;
constexpr uint16_t interfaces_v0_capacity = 64;

// Two words per interface; bits the older layout does not name are ignored.
void unpack_states(const uint32_t *w, vega_interface_state_t *st) {
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t a = w[2 * i], b = w[2 * i + 1];
    vega_interface_state_t &s = st[i];
    s.active = (a >> 31) & 1u;
    s.operational_mode = (a >> 16) & 0xffu;
    s.has_exception = (a >> 9) & 1u;
    s.is_ready = (a >> 8) & 1u;
    s.hrx_channel = a & 0xffu;
    s.channels.hrx = static_cast<uint8_t>(b >> 24);
    s.channels.ltx = static_cast<uint8_t>(b >> 16);
    s.channels.lrx = static_cast<uint8_t>(b >> 8);
    s.channels.htx = static_cast<uint8_t>(b);
  }
}
#else
void unpack_slots(const uint32_t *w, vega_interface_status_t *st) {
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t a = w[2 * i], b = w[2 * i + 1];
    vega_interface_status_t &s = st[i];
    s.hrx_channel = a & 0xffu;
    s.is_ready = (a >> 8) & 1u;
    s.has_exc = (a >> 9) & 1u;
    s.operational_mode = (a >> 16) & 0xffu;
    s.mode_code = (a >> 24) & 0xfu;
    s.active = (a >> 31) & 1u;
    s.htx_channels = static_cast<uint8_t>(b);
    s.lrx_channels = static_cast<uint8_t>(b >> 8);
    s.ltx_channels = static_cast<uint8_t>(b >> 16);
    s.hrx_channels = static_cast<uint8_t>(b >> 24);
  }
}

// The channels feeding the transmit channels of map; sources of 8 or more add nothing.
uint8_t through_xbar(uint8_t map, const uint8_t src[8]) {
  uint8_t out = 0;
  for (uint32_t k = 0; k <= max_channel; ++k)
    if (((map >> k) & 1u) && src[k] <= max_channel) out |= static_cast<uint8_t>(1u << src[k]);
  return out;
}
#endif

const char *true_false(bool v) { return v ? "True" : "False"; }

// The interface table of both builds: its head, then one row per interface.
constexpr const char *interfaces_dump_name = "vega_interfaces_dump";

void print_interfaces_head() {
  ZERUD_PRINTF(interfaces_dump_name,
               "Interfaces\n====================\n  Number | HRX Channel | Active | Operational Mode | Is Ready | Has "
               "Exc | Channels\n         |             |        |                  |          |         | HRX | LTX "
               "| LRX | HTX\n  -------+-------------+--------+------------------+----------+---------+-----+-----+----"
               "-+----\n");
}

void print_interface_row(int i, bool active, uint32_t hrx_channel, uint32_t mode, bool ready, bool exception,
                         const vega_channels_t &ch) {
  const char *name = interfaces_dump_name;
  ZERUD_PRINTF(name, "  %6d |", i);
  if (hrx_channel == 255) ZERUD_PRINTF(name, "  ---------- |");
  else ZERUD_PRINTF(name, "  %10x |", hrx_channel);
  ZERUD_PRINTF(name, " %6s | %-16s | %-8s | %-7s | %3x | %3x | %3x | %3x\n", true_false(active),
               vega_dbg_translate_operational_mode(static_cast<int32_t>(mode)), true_false(ready),
               true_false(exception), ch.hrx, ch.ltx, ch.lrx, ch.htx);
}

// Sides of one wait round.
struct WaitPlan {
  bool hrx, htx, lrx, ltx;
};

// The HRX checks of channel n. A bundle position that leaves the channel out skips it; the older build then
// checks none of its sides in that pass, the current one still checks the other sides.
enum class HrxCheck { fail, pass, skip };
HrxCheck hrx_channel_ready(uint32_t die, uint32_t n, const vega_rules &r) {
#ifndef VEGA_BUILD_V0
  if (n <= 3 && raw(r.hmux.mode) == VEGA_HMUX_RGB) return HrxCheck::skip;
#endif
  const uint16_t v = vega_reg_channel_read(die, n, lreg::hrx_ready);
  uint32_t offset = 0;
  if ((v >> 1) & 1u) {
    const uint32_t position = (vega_reg_channel_read(die, n, lreg::hrx_mux_status) >> 8) & 3u;
    if (position == 1) {
      if (n <= 3) return HrxCheck::skip;
      offset = 4;
    } else if (position == 0) {
      if (n >= 4) return HrxCheck::skip;
    } else {
      return HrxCheck::skip;
    }
  }
  if (!ready_bit(v)) return HrxCheck::fail;
  if (!(v & 1u)) return HrxCheck::pass;
  const uint16_t w = vega_reg_channel_read(die, n, lreg::hrx_path);
  if (w & 0x88u) return HrxCheck::fail;
  const bool slow = r.data_rate == rate_1g25;
  const uint32_t a = (w >> 4) & 0xfu, b = (w & 0xfu) + offset;
  // b may reach 8-11 with the offset: the rebase then addresses the other copy, as the firmware expects.
  const bool a_up = slow ? (vega_reg_channel_read(die, a, lreg::path_line_1g25) & 1u)
                         : ready_bit(vega_reg_channel_read(die, a, lreg::path_line));
  if (!a_up) return HrxCheck::fail;
  const bool b_up = slow ? (vega_reg_channel_read(die, b, lreg::path_host_1g25) & 1u)
                         : ready_bit(vega_reg_channel_read(die, b, lreg::path_host));
  return b_up ? HrxCheck::pass : HrxCheck::fail;
}

bool wait_round(uint32_t die, const vega_rules &r, const WaitPlan &p) {
  for (uint32_t n = 0; n <= max_channel; ++n) {
    if (p.hrx && ((r.channels.hrx >> n) & 1u)) {
      const HrxCheck h = hrx_channel_ready(die, n, r);
      if (h == HrxCheck::fail) return false;
#ifdef VEGA_BUILD_V0
      if (h == HrxCheck::skip) continue;
#endif
    }
    if (p.htx && ((r.channels.htx >> n) & 1u) && !ready_bit(vega_reg_channel_read(die, n, lreg::htx_ready)))
      return false;
    if (p.lrx && ((r.channels.lrx >> n) & 1u) && !ready_bit(vega_reg_channel_read(die, n, lreg::lrx_ready)))
      return false;
    if (p.ltx && ((r.channels.ltx >> n) & 1u) && !ready_bit(vega_reg_channel_read(die, n, lreg::ltx_ready)))
      return false;
  }
  return true;
}

// One round of the channel wait: the sides of side (0xffff: all four).
bool channel_round(uint32_t die, uint32_t channel, uint32_t side) {
  const bool all = side == 0xffff;
  bool ready = true;
  if (side == VEGA_INTF_HRX || all) ready = ready_bit(vega_reg_channel_read(die, channel, lreg::hrx_ready));
  if ((side == VEGA_INTF_HTX || all) && !ready_bit(vega_reg_channel_read(die, channel, lreg::htx_ready))) ready = false;
  if ((side == VEGA_INTF_LRX || all) && !ready_bit(vega_reg_channel_read(die, channel, lreg::lrx_ready))) ready = false;
  if ((side == VEGA_INTF_LTX || all) && !ready_bit(vega_reg_channel_read(die, channel, lreg::ltx_ready))) ready = false;
  return ready;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

#ifdef VEGA_BUILD_V0
int vega_interface_rules_query(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  memset(rules, 0, sizeof *rules);
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The register part runs over whatever maps the reply left (zeros when none was unpacked).
  const int rc = vega_mcu_msg_vega_query_rules(die, hrx_channel, rules);
  uint8_t htx_inv = 0, ltx_inv = 0;
  read_lane_registers(die, *rules, htx_inv, ltx_inv);
  if (lock.release()) return -1;
  rules->htx.invert_chan = htx_inv;
  rules->ltx.invert_chan = ltx_inv;
  return rc;
}

int vega_mcu_msg_vega_query_rules(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  // The number is taken first: a failed allocation still uses one.
  const uint32_t head = msg_header(0x26, 3);
  const bool timer = rules_timer_word(die);
  PayloadBuffer buf;
  uint32_t *words = buf.words();
  if (!words) return -1;
  words[0] = rules_constant;
  words[1] = hrx_channel;
  Reply r;
  const int rc = exchange(die, nullptr, &head, 1, words, 2, words, rules_reply_words, &r);
  if (!r.sent) return rc;
  if (rc || r.status != 1 || r.id != r.sent_id || r.type != 0x27) return -1;
  const size_t got = r.length >= 2 ? r.length - 2u : 0u;
  return parse_rules_reply(timer, hrx_channel, words, got < rules_reply_words ? got : rules_reply_words, *rules);
}
#else
int vega_interface_rules_query(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  if (hrx_channel > max_channel) {
    ZERUD_LOG("vega_interface_rules_query", "%s: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n");
    return -1;
  }
  memset(rules, 0, sizeof *rules);
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t version = (static_cast<uint32_t>(vega_reg_read(die, reg::fw_major_minor)) << 16) +
                           (vega_reg_read(die, reg::fw_build) & 0xfffeu);
  const uint32_t level = fw_level(die);
  // The register part is read whatever the request said: the result tells the caller.
  int rc = vega_mcu_msg_vega_query_rules(die, hrx_channel, rules);
  uint8_t htx_inv = 0, ltx_inv = 0;
  read_lane_registers(die, level, version, *rules, htx_inv, ltx_inv);
  rules->hrx.ctle_code = 0;
  rules->lrx.ctle_code = 0;
  if (lock.release()) return -1;
  rules->htx.invert_chan = htx_inv;
  rules->ltx.invert_chan = ltx_inv;
  rules->show_debug_info = false;
  rules->fw_dwld_timeout = query_fw_timeout_ms;
  rules->fw_warn_if_mismatched = false;
  rules->advanced.lrx_timeout = 0;
  rules->advanced.lrx_threshold = 0;
  rules->advanced.tia_opt_dis = false;
  if (level <= level_qc_direct_last) {
    vega_rx_qc_query(die, side_lrx, &rules->lrx_qc);
    vega_rx_qc_query(die, side_hrx, &rules->hrx_qc);
  } else {
    vega_interface_hmux_rules_query(die, hrx_channel, &rules->hmux);
    vega_interface_rx_qc_query(die, hrx_channel, side_lrx, &rules->lrx_qc);
    vega_interface_rx_qc_query(die, hrx_channel, side_hrx, &rules->hrx_qc);
    if (level >= level_los) vega_interface_rx_los_query(die, hrx_channel, side_lrx, &rules->lrx_los);
  }
  return rc;
}

int vega_mcu_msg_vega_query_rules(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  static const char *const name = "vega_mcu_msg_vega_query_rules";
  if (!rules) return -1;
  const uint32_t level = fw_level(die);
  const uint32_t head[3] = {msg_header(0x26, 3), rules_constant, hrx_channel};
  uint32_t words[rules_reply_capacity] = {};
  Reply r;
  if (exchange(die, name, head, 3, nullptr, 0, words, rules_reply_capacity, &r)) return -1;
  // Only the words the reply carried count; the rest of the buffer is not the firmware's.
  const size_t got = r.length >= 2 ? r.length - 2u : 0u;
  return parse_rules_reply(level, hrx_channel, words, got < rules_reply_capacity ? got : rules_reply_capacity, *rules);
}
#endif

int vega_interface_rules_query_dump(uint32_t die, uint32_t hrx_channel) {
  vega_rules rules;
  memset(&rules, 0, sizeof rules);
  const int rc = vega_interface_rules_query(die, hrx_channel, &rules);
  vega_interface_rules_dump(die, &rules);
  return rc;
}

uint8_t vega_interface_channel_map(uint8_t first, uint8_t last) {
  uint8_t map = 0;
  // Stops after channel 7: an 8-bit loop up to 255 would never end.
  for (uint32_t c = first; c <= last && c <= max_channel; ++c) map |= static_cast<uint8_t>(1u << c);
  return map;
}

#ifdef VEGA_BUILD_V0
int vega_mcu_msg_vega_query_interfaces(uint32_t die, vega_interface_state_t state[8]) {
  if (!state) return -1;
  PayloadBuffer buf;
  uint32_t *words = buf.words();
  if (!words) return -1;
  const uint32_t head = msg_header(req_interfaces, 2);
  Reply r;
  const int rc = exchange(die, nullptr, &head, 1, words, 1, words, interfaces_v0_capacity, &r);
  if (!r.sent) return rc;
  if (rc || r.status != 1 || r.id != r.sent_id || r.type != req_interfaces + 1) return -1;
  unpack_states(words, state);
  return 0;
}

int vega_interfaces_query(uint32_t die, vega_interface_state_t state[8]) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_mcu_msg_vega_query_interfaces(die, state);
  if (lock.release()) rc = -1;
  return rc;
}

void vega_interfaces_dump(uint32_t, const vega_interface_state_t state[8]) {
  if (!state) return;
  print_interfaces_head();
  for (int i = 0; i < 8; ++i) {
    const vega_interface_state_t &s = state[i];
    print_interface_row(i, s.active, s.hrx_channel, s.operational_mode, s.is_ready, s.has_exception, s.channels);
  }
}

int vega_interfaces_query_dump(uint32_t die) {
  // Zeroed first: after a failed request the table shows zeros, never stack contents.
  vega_interface_state_t state[8];
  memset(state, 0, sizeof state);
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_mcu_msg_vega_query_interfaces(die, state);
  vega_interfaces_dump(die, state);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_channel_enable(uint32_t, uint32_t, uint32_t) { return -1; }
int vega_channel_disable(uint32_t, uint32_t, uint32_t) { return -1; }
int vega_channel_restart(uint32_t, uint32_t, uint32_t) { return -1; }
int vega_interface_enable(uint32_t, uint32_t, uint32_t) { return -1; }
int vega_interface_restart(uint32_t, uint32_t, uint32_t) { return -1; }
#else
int vega_interfaces_query(uint32_t die, vega_interface_status_t status[8]) {
  if (!status) return -1;
  int rc;
  {
    DieLock lock(die);
    if (!lock.held()) return -1;
    rc = vega_mcu_msg_vega_query_interfaces(die, status);
    if (lock.release()) return -1;
  }
  vega_xbar_rules_t xbar;
  memset(&xbar, 0, sizeof xbar);
  vega_xbar_query(die, &xbar);
  for (size_t i = 0; i < 8; ++i) {
    vega_interface_status_t &s = status[i];
    if (!s.active) continue;
    s.hrx_map = s.hrx_channels;
    if (s.mode_code == mode_code_folded) s.hrx_map |= static_cast<uint8_t>(s.hrx_channels >> 4);
    s.lrx_map = s.lrx_channels;
    s.ltx_map = through_xbar(s.ltx_channels, xbar.ltx);
    s.htx_map = through_xbar(s.htx_channels, xbar.htx);
  }
  return rc;
}

int vega_mcu_msg_vega_query_interfaces(uint32_t die, vega_interface_status_t status[8]) {
  if (!status) return -1;
  const uint32_t head[2] = {msg_header(0x28, 2), 0};
  uint32_t words[interfaces_reply_capacity] = {};
  Reply r;
  if (exchange(die, "vega_mcu_msg_vega_query_interfaces", head, 2, nullptr, 0, words, interfaces_reply_capacity, &r))
    return -1;
  unpack_slots(words, status);
  return 0;
}

int vega_interfaces_dump(uint32_t, const vega_interface_status_t status[8]) {
  if (!status) return -1;
  print_interfaces_head();
  for (int i = 0; i < 8; ++i) {
    const vega_interface_status_t &s = status[i];
    print_interface_row(i, s.active, s.hrx_channel, s.operational_mode, s.is_ready, s.has_exc,
                        vega_channels_t{s.lrx_channels, s.ltx_channels, s.hrx_channels, s.htx_channels});
  }
  return 0;
}

int vega_interfaces_query_dump(uint32_t die) {
  vega_interface_status_t status[8];
  memset(status, 0, sizeof status);
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_mcu_msg_vega_query_interfaces(die, status);
  vega_interfaces_dump(die, status);
  if (lock.release()) rc = -1;
  return rc;
}

#endif

bool vega_channel_is_link_ready(uint32_t die, uint32_t channel, vega_intf_t side, int *out) {
  int ignored = 0;
  int &result = out ? *out : ignored;
  result = 0;
  if (!::VEGA_NS::intf_ok(side, __func__)) {
    result = -1;
    return false;
  }
  DieLock lock(die);
  if (!lock.held()) return true;
  uint32_t addr;
  switch (side) {
    case VEGA_INTF_LRX: addr = lreg::lrx_ready; break;
    case VEGA_INTF_LTX: addr = lreg::ltx_ready; break;
    case VEGA_INTF_HRX: addr = lreg::hrx_ready; break;
    case VEGA_INTF_HTX: addr = lreg::htx_ready; break;
    default:
      result = -1;
      lock.release();
      return false;
  }
  const uint16_t v = vega_reg_channel_read(die, channel, addr);
  if (lock.release()) return true;
  return ready_bit(v);
}

int vega_channel_wait_for_link_ready(uint32_t die, uint32_t channel, uint32_t side, int32_t timeout_us) {
  // The lock stays held through the sleeps: nothing else runs on the die while one channel is awaited.
  DieLock lock(die);
  if (!lock.held()) return -1;
  if (timeout_us <= 0) {
    lock.release();
    return -1;
  }
  for (int64_t elapsed = 0;;) {
    if (channel_round(die, channel, side)) return lock.release() ? -1 : 0;
    ZERUD_UDELAY(wait_round_us);
    elapsed += wait_round_us;
    if (elapsed >= timeout_us) {
      lock.release();
      return -1;
    }
  }
}

int vega_interface_link_status_query_dump(uint32_t, uint32_t) { return -1; }
int vega_interface_loopback_set(uint32_t, uint32_t, uint32_t, bool) { return -1; }
int vega_channel_link_status_query_dump(uint32_t, uint32_t) { return -1; }

int vega_interface_wait_for_link_ready_with_mask(uint32_t die, uint32_t hrx_channel, int32_t timeout_us,
                                                 uint32_t mask) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_rules rules;
  const int rc = vega_interface_rules_query(die, hrx_channel, &rules);
  const vega_channels_t &ch = rules.channels;
  if (raw(rules.operational_mode) == VEGA_OPERATIONAL_MODE_IDLE || (!ch.hrx && !ch.htx && !ch.lrx && !ch.ltx)) {
    ZERUD_LOG("vega_interface_wait_for_link_ready_with_mask",
              "%s: [WARNING]Interface is not active, can't wait for link ready\n");
    lock.release();
    return -1;
  }
  if (timeout_us < 0) {
    lock.release();
    return -1;
  }
  bool host = false, line = false;
  vega_interface_is_side_active(&rules.operational_mode, &host, &line);
  const WaitPlan plan = {host && (mask & VEGA_INTF_HRX), host && (mask & VEGA_INTF_HTX),
                         line && (mask & VEGA_INTF_LRX), line && (mask & VEGA_INTF_LTX)};
  for (int64_t elapsed = 0;;) {
    if (wait_round(die, rules, plan)) return lock.release() ? -1 : rc;
    if (timeout_us == 0) {
      lock.release();
      return -1;
    }
#ifdef VEGA_BUILD_V0
    // The older build keeps the die through its sleeps.
    ZERUD_UDELAY(wait_round_us);
#else
    // Other work on the die runs between rounds.
    if (lock.release()) return -1;
    ZERUD_UDELAY(wait_round_us);
    if (!lock.retake()) return -1;
#endif
    elapsed += wait_round_us;
    if (elapsed >= timeout_us) {
      lock.release();
      return -1;
    }
  }
}

int vega_interface_wait_for_link_ready(uint32_t die, uint32_t hrx_channel, int32_t timeout_us) {
  return vega_interface_wait_for_link_ready_with_mask(die, hrx_channel, timeout_us, 0xf);
}

int vega_wait_for_link_ready(uint32_t die, int32_t timeout_us) {
  return vega_interface_wait_for_link_ready_with_mask(die, 0, timeout_us, 0xf);
}

bool vega_interface_is_link_ready(uint32_t die, uint32_t hrx_channel, uint32_t mask, int *out) {
  const int rc = vega_interface_wait_for_link_ready_with_mask(die, hrx_channel, 0, mask);
  if (out) *out = rc;
  return rc == 0;
}

}  // extern "C"
