// The older build's rules query (request 0x26 in the heap buffer, the lane registers of its chip) and its
// interface list (request 0x28, two words per interface).
#include <string.h>

#include "core/fields.h"
#include "core/mbox.h"
#include "core/query_variant.h"
#include "core/rules_wire.h"
#include "core/variant.h"

namespace VEGA_NS {
namespace {

namespace v0reg {
inline constexpr uint32_t hrx_afe = reg::hrx_afe_older;
inline constexpr uint32_t lrx_afe = reg::lrx_afe_older;
}  // namespace v0reg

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
  read_mapped_lanes(
      r, htx_inv, ltx_inv,
      [&](uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &regs) {
        return read_tx_channel(die, n, tx, regs);
      },
      [&](uint32_t n, vega_interface_rx_rules_t &rx, const RxLaneRegs &regs) {
        // The older firmware keeps each side's AFE trim in a register of its own.
        read_rx_channel(die, n, rx, regs, &regs == &hrx_lane_regs ? v0reg::hrx_afe : v0reg::lrx_afe);
      });
}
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

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_interface_rules_query(uint32_t die, uint32_t hrx_channel, vega_rules *rules) {
  if (!rules) return -1;
  const std::optional<int> rc = query_rules_locked(die, *rules, [&](uint8_t &htx_inv, uint8_t &ltx_inv) {
    // The register part runs over whatever maps the reply left (zeros when none was unpacked).
    const int sent = vega_mcu_msg_vega_query_rules(die, hrx_channel, rules);
    read_lane_registers(die, *rules, htx_inv, ltx_inv);
    return sent;
  });
  return rc.value_or(-1);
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
  return with_die_lock(die, [&] { return vega_mcu_msg_vega_query_interfaces(die, state); });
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

}  // extern "C"
