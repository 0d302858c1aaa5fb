// The current build's rules query (request 0x26 by firmware level and the lane registers) and its interface list
// (request 0x28 with the maps derived through the crossbar).
#include <string.h>

#include "core/fields.h"
#include "core/intf_arg.h"
#include "core/mbox.h"
#include "core/query_variant.h"
#include "core/rules_wire.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t max_channel = 7;
constexpr uint32_t rules_reply_capacity = 126;
constexpr uint32_t interfaces_reply_capacity = 24;
// A fixed value placed in the queried rules, not something read from the firmware.
constexpr uint32_t query_fw_timeout_ms = 5000;
// The AFE register is read back only from this firmware version (0.34.1038) at level 15 and below.
constexpr uint32_t afe_readback_version = 0x0022040E;
// Up to and including this level the transmit precoder bit is taken from a separate register.
constexpr uint32_t level_precoder_old = 6;
// From this level the receive mode lives in separate registers for even and odd channels, with
// some bits moved.
constexpr uint32_t level_mode_split = 7;
constexpr uint32_t level_afe_5bit = 16;
constexpr uint32_t level_afe_in_reply = 19;
// Last level at which the QC rules are read straight from registers; above it they are fetched by
// command.
constexpr uint32_t level_qc_direct_last = 9;
constexpr uint32_t level_los = 11;
constexpr uint32_t mode_code_folded = 4;
constexpr uint32_t side_lrx = 1;
constexpr uint32_t side_hrx = 4;

// Lowest set channel, or -1.
int first_channel(uint8_t map) {
  // The map 0x0c gives 2. Callers rely on -1 to skip a side that has no channels.
  for (int n = 0; n <= static_cast<int>(max_channel); ++n)
    if ((map >> n) & 1u) return n;
  return -1;
}

// The settings apply to the whole side, so they are read from its lowest channel only. With an
// empty map no register is read and tx keeps its values.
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
  // Replaces the bit 10 value set above, so this must stay after it.
  if (level <= level_precoder_old)
    tx.precoder_en = (vega_reg_channel_read(die, static_cast<uint32_t>(n), r.precoder_old) >> 3) & 1u;
}

// Like the transmit version, samples the lowest channel of the side. Both layouts keep signalling
// in bit 10 and the DSP mode in bits 6 to 9, but the precoder moves from bit 2 to bit 5, and the
// 1G FFE enable changes from a register of its own to bit 11.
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
    // The register follows the parity of the channel: a side starting at channel 3 uses mode_odd.
    const uint16_t v = vega_reg_channel_read(die, n, (n & 1u) ? r.mode_odd : r.mode_even);
    rx.ffe_1g_en = (v >> 11) & 1u;
    set_raw(rx.signalling, (v >> 10) & 1u);
    set_raw(rx.dsp_mode, (v >> 6) & 0xfu);
    rx.dfe_precoder_en = (v >> 5) & 1u;
  }
}

// Inversion bit, swing and taps of one transmit channel; returns its inversion bit.
uint32_t read_tx_channel(uint32_t die, uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &r) {
  // Swing is bits 7 to 9 and inversion bit 4, so 0x190 gives swing 3 and inversion 1.
  const uint16_t v = vega_reg_channel_read(die, n, r.control);
  tx.swing[n] = static_cast<int16_t>((v >> 7) & 7u);
  read_taps(die, n, tx, r);
  return (v >> 4) & 1u;
}

// CTLE is read at every level, but the AFE source varies. From level 19 the reply has already
// filled it, and reading here would overwrite that. Levels 16 to 18 use five bits. Below 16 the
// firmware version decides, and with older firmware the trims keep their previous values.
void read_rx_channel(uint32_t die, uint32_t level, uint32_t version, uint32_t n, vega_interface_rx_rules_t &rx,
                     const RxLaneRegs &r) {
  rx.ctle[n] = static_cast<uint8_t>(vega_reg_channel_read(die, n, r.ctle) & 0x3fu);
  if (level >= level_afe_in_reply) return;  // the reply gave them
  if (level >= level_afe_5bit) {
    set_raw(rx.afe_trim_array[n], vega_reg_channel_read(die, n, r.afe) & 0x1fu);
    // Bit 4 belongs to the channel's trim in this layout, so no separate side-wide field is left
    // to read. In the older layout below, bits 4 to 7 hold it.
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
  // The channel maps in r choose which lanes are read, so the reply must have been parsed into r
  // first.
  read_tx_settings(die, level, r.channels.htx, r.htx, htx_lane_regs);
  read_tx_settings(die, level, r.channels.ltx, r.ltx, ltx_lane_regs);
  read_rx_settings(die, level, r.channels.hrx, r.hrx, hrx_lane_regs);
  read_rx_settings(die, level, r.channels.lrx, r.lrx, lrx_lane_regs);
  read_mapped_lanes(
      r, htx_inv, ltx_inv,
      [&](uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &regs) {
        return read_tx_channel(die, n, tx, regs);
      },
      [&](uint32_t n, vega_interface_rx_rules_t &rx, const RxLaneRegs &regs) {
        read_rx_channel(die, level, version, n, rx, regs);
      });
}
// Each slot takes two words, slot 3 using w[6] and w[7], so w must hold at least 16. Only the
// fields sent by the firmware are set; the four map fields are left alone.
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
    // The second word is four channel bitmaps from the low byte up: 0xF0030C01 means HTX 0x01, LRX
    // 0x0C, LTX 0x03 and HRX 0xF0.
    s.htx_channels = static_cast<uint8_t>(b);
    s.lrx_channels = static_cast<uint8_t>(b >> 8);
    s.ltx_channels = static_cast<uint8_t>(b >> 16);
    s.hrx_channels = static_cast<uint8_t>(b >> 24);
  }
}

// The channels feeding the transmit channels of map; sources of 8 or more add nothing.
uint8_t through_xbar(uint8_t map, const uint8_t src[8]) {
  // With map 0x03, src[0] = 2 and src[1] = 3 the result is 0x0c. Two channels fed by the same
  // source set one bit.
  uint8_t out = 0;
  for (uint32_t k = 0; k <= max_channel; ++k)
    if (((map >> k) & 1u) && src[k] <= max_channel) out |= static_cast<uint8_t>(1u << src[k]);
  return out;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Works in two stages: the request and lane registers first, through query_rules_locked, then the
// QC, hmux and LOS rules through their own queries. The level is captured by reference because the
// second stage needs it too.
int vega_interface_rules_query(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  if (!hrx_channel_ok(hrx_channel, "vega_interface_rules_query")) return -1;
  uint32_t level = 0;
  const std::optional<int> rc = query_rules_locked(die, *rules, [&](uint8_t &htx_inv, uint8_t &ltx_inv) {
    // The lowest bit of the build number is dropped, so builds 1038 and 1039 compare as the same
    // version.
    const uint32_t version = (static_cast<uint32_t>(vega_reg_read(die, reg::fw_major_minor)) << 16) +
                             (vega_reg_read(die, reg::fw_build) & 0xfffeu);
    level = fw_level(die);
    // The register part is read whatever the request said: the result tells the caller.
    const int sent = vega_mcu_msg_vega_query_rules(die, hrx_channel, rules);
    read_lane_registers(die, level, version, *rules, htx_inv, ltx_inv);
    rules->hrx.ctle_code = 0;
    rules->lrx.ctle_code = 0;
    return sent;
  });
  // An empty result ends the query here. A failed request instead arrives as a value in rc and is
  // returned after the remaining sections have run.
  if (!rc) return -1;
  // The host-side options from here down are given fixed values, so whatever the caller had in
  // them is lost.
  rules->show_debug_info = false;
  rules->fw_dwld_timeout = query_fw_timeout_ms;
  rules->fw_warn_if_mismatched = false;
  rules->advanced.lrx_timeout = 0;
  rules->advanced.lrx_threshold = 0;
  rules->advanced.tia_opt_dis = false;
  // These queries run after the locked stage, and vega_rx_qc_query takes the die lock itself.
  // Their results do not alter the return value, which reports the rules request alone.
  if (level <= level_qc_direct_last) {
    vega_rx_qc_query(die, side_lrx, &rules->lrx_qc);
    vega_rx_qc_query(die, side_hrx, &rules->hrx_qc);
  } else {
    vega_interface_hmux_rules_query(die, hrx_channel, &rules->hmux);
    vega_interface_rx_qc_query(die, hrx_channel, side_lrx, &rules->lrx_qc);
    vega_interface_rx_qc_query(die, hrx_channel, side_hrx, &rules->hrx_qc);
    if (level >= level_los) vega_interface_rx_los_query(die, hrx_channel, side_lrx, &rules->lrx_los);
  }
  return *rc;
}

// Sends the request and parses the reply but takes no lock; vega_interface_rules_query calls it
// from its locked stage. If the exchange fails, rules is not modified.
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
  // The reply length includes two words that are not payload: 60 gives 58 words, and a length
  // below 2 gives none. The cap at the buffer size keeps the parser inside words.
  return parse_rules_reply(level, hrx_channel, words, got < rules_reply_capacity ? got : rules_reply_capacity, *rules);
}

// The lock covers only the request and is released before the crossbar is queried. The maps are
// then worked out from the channel bitmaps without further access to the die.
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
  // Cleared so that the loop below reads defined entries whatever the crossbar query fills in.
  memset(&xbar, 0, sizeof xbar);
  vega_xbar_query(die, &xbar);
  for (size_t i = 0; i < 8; ++i) {
    vega_interface_status_t &s = status[i];
    // Inactive slots are skipped, so their map fields keep what the caller passed in.
    if (!s.active) continue;
    s.hrx_map = s.hrx_channels;
    // In this mode the upper four channels are also folded onto the lower four: 0x30 becomes 0x33.
    if (s.mode_code == mode_code_folded) s.hrx_map |= static_cast<uint8_t>(s.hrx_channels >> 4);
    s.lrx_map = s.lrx_channels;
    // Transmit bitmaps are traced back through the crossbar to the channels that feed them;
    // receive bitmaps need no such step.
    s.ltx_map = through_xbar(s.ltx_channels, xbar.ltx);
    s.htx_map = through_xbar(s.htx_channels, xbar.htx);
  }
  return rc;
}

// Takes no lock, so both callers here hold it around the call. On failure status is left as it
// was.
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

// Prints purely from status; the die argument is unused. The raw channel bitmaps are shown, not
// the derived maps, so it works on a status that has not been through vega_interfaces_query.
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
  // Cleared because a failed request leaves status untouched and the table is printed anyway, then
  // showing eight inactive rows.
  memset(status, 0, sizeof status);
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_mcu_msg_vega_query_interfaces(die, status);
  vega_interfaces_dump(die, status);
  // A failed release overrides a successful request, but the table has already been printed.
  if (lock.release()) rc = -1;
  return rc;
}


}  // extern "C"
