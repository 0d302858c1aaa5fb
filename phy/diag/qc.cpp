// RX quality check, RX LOS, event control, channel interrupt and advanced settings: registers, indirect registers
// 3 and 7, the command request 0x36 and the statistics request 0x38.
#include "core/fields.h"
#include "core/mbox.h"
#include "core/internal.h"
#include "diag/qc_regs.h"

namespace VEGA_NS {
namespace {

// The line and host status registers share one bit layout, so the configure and query members
// differ by side only in the address.
constexpr uint32_t qc_status_line = reg::line_qc_status;
constexpr uint32_t qc_status_host = reg::host_qc_status;

// Firmware level from which words 4 and 5 of the statistics reply are decoded and printed. It lies
// below level_shared_flags (14), so levels 11 to 13 have the extra fields but still use the older
// flag layout.
constexpr uint32_t level_stats_extra = 11;
// Below this level the interface and channel event members skip the command and touch only the
// shared indirect registers.
constexpr uint32_t level_event_cmd = 18;
// Below this level the channel interrupt and advanced members access no parameter register, send
// no command and still return 0.
constexpr uint32_t level_advanced = 19;

// The request is built in 9 words: header, target word and at most 7 command words.
constexpr uint32_t max_commands = 7;
constexpr uint32_t reply_payload_max = 8;
// Size of the reply buffer in words; the decoder uses words 0 to 5 only.
constexpr uint32_t stats_words = 9;

// Selects between the two command codes of the advanced members, and decides whether an interrupt
// query also reads param_b.
bool near_side(uint32_t side) { return side == VEGA_INTF_LRX || side == VEGA_INTF_HRX; }

// Any side other than side_line gets the host register, so an unexpected side value is not
// rejected here.
uint32_t qc_status_addr(uint32_t die, uint32_t channel, uint32_t side) {
  return vega_reg_channel_addr(die, channel, side == side_line ? qc_status_line : qc_status_host);
}

// Writes the four 16-bit parameters, then sends the command that refers to them. The lock is held
// over both steps, because param_a and param_b are also used by the event and interrupt members,
// and another lock holder could otherwise replace the values before the command goes out.
int advanced_update(uint32_t die, uint32_t target, uint32_t side, const vega_advanced_params_t &p, uint32_t near_cmd,
                    uint32_t other_cmd) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  if (fw_level(die) >= level_advanced) {
    // The even-numbered parameter takes the upper half: param0 0x0012 and param1 0x0034 give
    // 0x00120034. The channel advanced query unpacks in the same order.
    vega_ireg_write(die, param_a, static_cast<uint32_t>(p.param0) << 16 | p.param1);
    vega_ireg_write(die, param_b, static_cast<uint32_t>(p.param2) << 16 | p.param3);
    rc = send_command(die, target, side, near_side(side) ? near_cmd : other_cmd);
  }
  // A failed release returns -1 whatever the command returned.
  if (lock.release()) return -1;
  return rc;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {


// Read, modify and write under one lock. Bits 9 to 14 keep their old content, and value is cut to
// bits 0 to 8. With old 0x4123, flag 1 and value 0x55 the register becomes 0xc055. The flag is
// shifted without a mask, so callers must pass 0 or 1.
int vega_rx_qc_status_configure(uint32_t die, uint32_t channel, uint32_t side, uint8_t flag, uint16_t value) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t addr = qc_status_addr(die, channel, side);
  const uint32_t old = vega_reg_read(die, addr);
  // The flag goes to bit 15 while the query reports bit 14: both kept as the firmware defines them.
  vega_reg_write(die, addr, static_cast<uint32_t>(flag) << 15 | (old & 0x7e00u) | (value & 0x1ffu));
  return lock.release() ? -1 : 0;
}

int vega_rx_qc_status_query(uint32_t die, uint32_t channel, uint32_t side, uint8_t *flag, uint16_t *value) {
  if (!flag || !value) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint16_t v = vega_reg_read(die, qc_status_addr(die, channel, side));
  // The outputs are written only after the release succeeds, so they stay untouched on every
  // failure path.
  if (lock.release()) return -1;
  *flag = static_cast<uint8_t>((v >> 14) & 1u);
  *value = static_cast<uint16_t>(v & 0x1ffu);
  return 0;
}

int vega_lrx_qc_status_configure(uint32_t die, uint32_t channel, uint8_t flag, uint16_t value) {
  return vega_rx_qc_status_configure(die, channel, side_line, flag, value);
}

int vega_lrx_qc_status_query(uint32_t die, uint32_t channel, uint8_t *flag, uint16_t *value) {
  return vega_rx_qc_status_query(die, channel, side_line, flag, value);
}

int vega_mcu_msg_send_rx_qc_commands(uint32_t die, uint32_t target, uint32_t side, const uint32_t *commands,
                                     uint32_t count) {
  // This bound protects the fixed words array below. A null pointer is accepted only with count 0,
  // which sends the target word alone.
  if (count > max_commands || (count && !commands)) return -1;
  uint32_t words[max_commands + 1] = {};
  // Side in the top byte, target in the next, count in the low half: side 1, target 2 and one
  // command give 0x01020001.
  words[0] = (side & 0xffu) << 24 | (target & 0xffu) << 16 | (count & 0xffffu);
  for (uint32_t i = 0; i < count; ++i) words[1 + i] = commands[i];
  // The length in the header counts the header and the target word as well as the commands, so 7
  // commands give 9. The payload length handed to exchange leaves the header out and is count + 1.
  const uint32_t head = msg_header(0x36, (count + 2) & 0xffu);
  uint32_t reply[reply_payload_max] = {};
  Reply r;
  const int rc = exchange(die, "vega_mcu_msg_send_rx_qc_commands", &head, 1, words, static_cast<uint16_t>(count + 1),
                          reply, reply_payload_max, &r);
  // A reply never looked at means the request did not go out (the lock or the send failed).
  if (rc && r.rc == 0 && r.id == 0 && r.type == 0 && r.length == 0)
    ZERUD_LOG("vega_mcu_msg_send_rx_qc_commands", "%s: [CRITICAL]Failed sending request to f/w\n");
  return rc;
}

// Passes the raw reply words to the caller's buffer, at most max of them. A null buffer is
// accepted only when max is 0.
int vega_mcu_msg_vega_query_rx_qc_stats(uint32_t die, uint32_t channel, uint32_t side, uint32_t *words, uint16_t max) {
  if (!words && max) return -1;
  const uint32_t head = msg_header(0x38, 2);
  const uint32_t target = (side & 0xffu) << 24 | (channel & 0xffu) << 16;
  Reply r;
  return exchange(die, "vega_mcu_msg_vega_query_rx_qc_stats", &head, 1, &target, 1, words, max, &r);
}

int vega_rx_qc_stats_query(uint32_t die, uint32_t channel, uint32_t side, vega_rx_qc_stats_t *stats) {
  if (!stats) return -1;
  // Zeroed first, so a word that the exchange does not fill decodes as 0.
  uint32_t w[stats_words] = {};
  const int rc = vega_mcu_msg_vega_query_rx_qc_stats(die, channel, side, w, stats_words);
  // On failure the caller's structure is left as it was.
  if (rc) return rc;
  const uint32_t level = fw_level(die);
  // The level picks the flag layout: bits 15, 10, 6 and 0 from level 14, bits 7, 3 and 0 below it.
  // The print member has to test the same bits.
  stats->rx_qc_status = static_cast<uint16_t>(w[0] & (level >= level_shared_flags ? 0x8441u : 0x89u));
  // The casts keep the low 8 bits after each shift: w[1] 0x00030201 gives 3 build-up failures, 2
  // build-up passes and 1 tear-down failure.
  stats->build_up_retry_fail_count = static_cast<uint8_t>(w[1] >> 16);
  stats->build_up_retry_pass_count = static_cast<uint8_t>(w[1] >> 8);
  stats->tear_down_retry_fail_count = static_cast<uint8_t>(w[1]);
  stats->build_up_snr_pass_last = static_cast<uint16_t>(w[2] >> 16);
  stats->build_up_snr_fail_last = static_cast<uint16_t>(w[2]);
  stats->tear_down_snr_pass_last = static_cast<uint16_t>(w[3] >> 16);
  stats->tear_down_snr_fail_last = static_cast<uint16_t>(w[3]);
  // Below this level the four extra fields are not written and keep whatever the caller had in
  // them.
  if (level >= level_stats_extra) {
    stats->build_up_retry_pass_accum = static_cast<uint8_t>(w[4] >> 8);
    stats->tear_down_retry_fail_accum = static_cast<uint8_t>(w[4]);
    stats->build_up_snr_fail_min = static_cast<uint16_t>(w[5] >> 16);
    stats->tear_down_snr_fail_min = static_cast<uint16_t>(w[5]);
  }
  return 0;
}

// Sends no statistics request; it formats a structure filled earlier. The layout follows the
// firmware level of die at print time, so die must be the one the statistics came from.
int vega_rx_qc_stats_print(uint32_t die, uint32_t channel, uint32_t side, const vega_rx_qc_stats_t *stats) {
  static const char *const name = "vega_rx_qc_stats_print";
  if (!stats) return -1;
  const vega_rx_qc_stats_t &s = *stats;
  const uint32_t level = fw_level(die);
  const bool extra = level >= level_stats_extra;
  const unsigned st = s.rx_qc_status;
  ZERUD_PRINTF(name, "%s%d\n", side == side_line ? "LRX" : "HRX", static_cast<int>(channel));
  // With status 0x8040 this branch prints active 1, snr_pass 1, hist_pass 0 and error 0.
  if (level >= level_shared_flags) {
    ZERUD_PRINTF(name, "rx_qc_status  = 0x%04x\n", st & 0x8441u);
    ZERUD_PRINTF(name, "    active    = %d\n", (st >> 15) & 1u);
    ZERUD_PRINTF(name, "    snr_pass  = %d\n", (st >> 6) & 1u);
    ZERUD_PRINTF(name, "    hist_pass = %d\n", (st >> 10) & 1u);
    ZERUD_PRINTF(name, "    error     = %d\n", st & 1u);
  } else {
    ZERUD_PRINTF(name, "rx_qc_status = 0x%02x\n", st & 0x89u);
    ZERUD_PRINTF(name, "    active   = %d\n", (st >> 7) & 1u);
    ZERUD_PRINTF(name, "    pass     = %d\n", (st >> 3) & 1u);
    ZERUD_PRINTF(name, "    error    = %d\n", st & 1u);
  }
  ZERUD_PRINTF(name, "  BUILD_UP RX_QC:\n");
  ZERUD_PRINTF(name, "    retry_fail_count  = %5u\n", static_cast<unsigned>(s.build_up_retry_fail_count));
  ZERUD_PRINTF(name, "    retry_pass_count  = %5u\n", static_cast<unsigned>(s.build_up_retry_pass_count));
  // Printed under the same level test that fills the field, so an unfilled value is not shown.
  if (extra) ZERUD_PRINTF(name, "   retry_pass_count accum = %u\n", static_cast<unsigned>(s.build_up_retry_pass_accum));
  ZERUD_PRINTF(name, "    snr [pass - last] = %5u\n", static_cast<unsigned>(s.build_up_snr_pass_last));
  ZERUD_PRINTF(name, "    snr [fail - last] = %5u\n", static_cast<unsigned>(s.build_up_snr_fail_last));
  if (extra) ZERUD_PRINTF(name, "    snr [fail - min]  = %5u\n", static_cast<unsigned>(s.build_up_snr_fail_min));
  ZERUD_PRINTF(name, "  TEAR_DOWN RX_QC:\n");
  ZERUD_PRINTF(name, "    retry_fail_count  = %5u\n", static_cast<unsigned>(s.tear_down_retry_fail_count));
  if (extra)
    ZERUD_PRINTF(name, "    retry_fail_count accum = %5u\n", static_cast<unsigned>(s.tear_down_retry_fail_accum));
  ZERUD_PRINTF(name, "    snr [pass - last] = %5u\n", static_cast<unsigned>(s.tear_down_snr_pass_last));
  ZERUD_PRINTF(name, "    snr [fail - last] = %5u\n", static_cast<unsigned>(s.tear_down_snr_fail_last));
  if (extra) ZERUD_PRINTF(name, "    snr [fail - min]  = %5u\n", static_cast<unsigned>(s.tear_down_snr_fail_min));
  return 0;
}

// Puts the settings in the shared indirect registers only and sends no command. The interface
// variant uses it as its write step.
int vega_event_control_cfg(uint32_t die, const vega_event_control_t *ctl) {
  if (!ctl) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_ireg_write(die, param_a, static_cast<uint32_t>(ctl->word0) << 16 | ctl->word1);
  // The whole register is written, so its upper half becomes 0.
  vega_ireg_write(die, param_b, ctl->word2);
  return lock.release() ? -1 : 0;
}

// Reads back what param_a and param_b hold at the moment. For one interface's settings, the query
// command has to be sent first, as the interface variant does from level 18.
int vega_event_control_query(uint32_t die, vega_event_control_t *ctl) {
  if (!ctl) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t a = vega_ireg_read(die, param_a), b = vega_ireg_read(die, param_b);
  ctl->word0 = static_cast<uint16_t>(a >> 16);
  ctl->word1 = static_cast<uint16_t>(a);
  ctl->word2 = static_cast<uint16_t>(b);
  return lock.release() ? -1 : 0;
}

int vega_event_status_query(uint32_t die, uint8_t *status) {
  if (!status) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The status is the low byte of param_a, the register that also carries word0 and word1 of the
  // event control, so its meaning depends on the last command or write.
  const uint8_t v = static_cast<uint8_t>(vega_ireg_read(die, param_a));
  if (lock.release()) return -1;
  *status = v;
  return 0;
}

// The registers are filled before the command is sent, since the command has no payload for the
// settings. Below level 18 only the write happens, and intf and side have no effect.
int vega_interface_event_control_cfg(uint32_t die, uint32_t intf, uint32_t side, const vega_event_control_t *ctl) {
  if (!ctl) return -1;
  return update_then_command(die, intf, side, level_event_cmd, VEGA_QC_CMD_EVENT_CONTROL_UPDATE,
                             [&] { return vega_event_control_cfg(die, ctl); });
}

// The reverse order of the update: the command goes first, then the registers are read. The read
// runs even if the command failed, so ctl is meaningful only when 0 is returned.
int vega_interface_event_control_query(uint32_t die, uint32_t intf, uint32_t side, vega_event_control_t *ctl) {
  if (!ctl) return -1;
  return command_then_read(die, intf, side, level_event_cmd, VEGA_QC_CMD_EVENT_CONTROL_QUERY,
                           [&] { return vega_event_control_query(die, ctl); });
}

int vega_channel_event_status_query(uint32_t die, uint32_t channel, uint32_t side, uint8_t *status) {
  if (!status) return -1;
  return command_then_read(die, channel, side, level_event_cmd, VEGA_QC_CMD_EVENT_STATUS_QUERY,
                           [&] { return vega_event_status_query(die, status); });
}

// The output is cleared before the lock is taken, so a lock failure or a level below 19 leaves
// zeros. The zeros with a return of 0 therefore don't prove that the firmware was asked.
int vega_channel_interrupt_query(uint32_t die, uint32_t channel, uint32_t side, vega_channel_interrupt_t *out) {
  if (!out) return -1;
  *out = vega_channel_interrupt_t{};
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  if (fw_level(die) >= level_advanced) {
    rc = send_command(die, channel, side, VEGA_QC_CMD_CHANNEL_INTERRUPT_QUERY);
    const uint32_t a = vega_ireg_read(die, param_a);
    // The low half goes to word0 here, the opposite of the event control layout: 0x00020001 gives
    // word0 1 and word1 2.
    out->word0 = static_cast<uint16_t>(a);
    out->word1 = static_cast<uint16_t>(a >> 16);
    // For other sides param_b is not read, and word2 and word3 stay 0.
    if (near_side(side)) {
      const uint32_t b = vega_ireg_read(die, param_b);
      out->word2 = static_cast<uint16_t>(b);
      out->word3 = static_cast<uint16_t>(b >> 16);
    }
  }
  if (lock.release()) return -1;
  return rc;
}

// Differs from the channel variant only in the pair of command codes; the registers and their
// packing are the same.
int vega_interface_advanced_update(uint32_t die, uint32_t intf, uint32_t side, const vega_advanced_params_t *params) {
  if (!params) return -1;
  return advanced_update(die, intf, side, *params, VEGA_QC_CMD_INTERFACE_ADVANCED_UPDATE,
                         VEGA_QC_CMD_INTERFACE_ADVANCED_UPDATE_OTHER);
}

int vega_channel_advanced_update(uint32_t die, uint32_t channel, uint32_t side, const vega_advanced_params_t *params) {
  if (!params) return -1;
  return advanced_update(die, channel, side, *params, VEGA_QC_CMD_CHANNEL_ADVANCED_UPDATE,
                         VEGA_QC_CMD_CHANNEL_ADVANCED_UPDATE_OTHER);
}

// Command and reads share one lock, so another lock holder cannot overwrite the registers in
// between. Below level 19 it returns 0 and leaves out unchanged, unlike the interrupt query, so
// callers should initialise it.
int vega_channel_advanced_query(uint32_t die, uint32_t channel, uint32_t side, vega_advanced_params_t *out) {
  if (!out) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  if (fw_level(die) >= level_advanced) {
    rc = send_command(die, channel, side,
                      near_side(side) ? VEGA_QC_CMD_CHANNEL_ADVANCED_QUERY : VEGA_QC_CMD_CHANNEL_ADVANCED_QUERY_OTHER);
    // Read after the command whatever its result; the command's code is still returned, so a
    // non-zero return means the fields should not be used.
    const uint32_t a = vega_ireg_read(die, param_a), b = vega_ireg_read(die, param_b);
    out->param0 = static_cast<uint16_t>(a >> 16);
    out->param1 = static_cast<uint16_t>(a);
    out->param2 = static_cast<uint16_t>(b >> 16);
    out->param3 = static_cast<uint16_t>(b);
  }
  if (lock.release()) return -1;
  return rc;
}

}  // extern "C"
