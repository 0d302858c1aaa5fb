// Hitless mux: the rules the firmware holds (indirect registers 2 and 3, request 0x2e), the per-channel status
// words, switching, pattern selection and the dumps.
#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/mbox.h"
#include "core/internal.h"
#include "core/variant.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t status_base = 0x1ee07a;  // ingress words; + 8 for the egress copy
constexpr uint32_t egress_status = 0x1ee08a;
constexpr uint32_t ingress_status = 0x1ee07a;
constexpr uint32_t egress_source = 0x1ee092;
constexpr uint32_t fsm_register = 0x1ed9de;  // HRX block, 0x40 per channel
constexpr uint32_t rules_ireg_a = 2;
constexpr uint32_t rules_ireg_b = 3;
constexpr uint32_t cmd_take_rules = 3;
constexpr uint32_t cmd_give_rules = 4;
#ifdef VEGA_BUILD_V0
constexpr uint32_t cmd_rules = 4;  // command code of both rules exchanges; the argument picks the direction
// The payload buffer holds 90 words: header, command word and at most 88 arguments.
constexpr int max_arguments = 88;
constexpr uint16_t reply_capacity = 64;
#else
constexpr uint32_t level_split_timeout = 10;
constexpr uint32_t max_channel = 7;
// The request is built in 8 words: header, target word and at most 6 command words.
constexpr uint32_t max_commands = 6;
#endif
constexpr uint8_t request_type = 0x2e;
constexpr uint32_t fsm_disabled = 4;
constexpr uint32_t fsm_not_rev_b = 5;

bool rev_b(uint32_t die) { return vega_hw_rev(die) == VEGA_CHIP_ID_REV_B; }

uint32_t status_word(uint32_t die, uint32_t ch, vega_intf_t intf) {
  return vega_reg_channel_read(die, vega_channel_rebase_to_ingress(ch, intf), status_base);
}

// Position and pattern queries report a failed lock and read anyway; no unlock follows a failed lock.
uint32_t read_status_locked(uint32_t die, uint32_t ch, vega_intf_t intf) {
  DieLock lock(die);
  return status_word(die, ch, intf);
}

#ifndef VEGA_BUILD_V0
bool channel_ok(uint32_t ch, const char *name) {
  if (ch <= max_channel) return true;
  ZERUD_LOG(name, "%s: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n");
  return false;
}
#endif

#ifdef VEGA_BUILD_V0
// The older firmware's rules word: mode 28-31, position 24-27, pattern 20-23, broadcast 17, timer enable 9,
// interrupt on timeout 8, seconds 0-7 (the whole byte).
void unpack(uint32_t a, vega_hmux_rules_t &r) {
  r.broadcast_enable = (a >> 17) & 1u;
  r.timer.enable = (a >> 9) & 1u;
  r.timer.interrupt_on_timeout = (a >> 8) & 1u;
  r.timer.timeout_to_lf = static_cast<uint8_t>(a & 0xffu);
  set_raw(r.mode, (a >> 28) & 0xfu);
  set_raw(r.default_position, (a >> 24) & 0xfu);
  set_raw(r.pattern_sel, (a >> 20) & 0xfu);
}

uint32_t pack(const vega_hmux_rules_t &r) {
  return (raw(r.mode) & 0xfu) << 28 | (raw(r.default_position) & 0xfu) << 24 | (raw(r.pattern_sel) & 0xfu) << 20 |
         static_cast<uint32_t>(flag(r.broadcast_enable)) << 17 | static_cast<uint32_t>(flag(r.timer.enable)) << 9 |
         static_cast<uint32_t>(flag(r.timer.interrupt_on_timeout)) << 8 | r.timer.timeout_to_lf;
}

int send_one(uint32_t die, uint32_t ch, uint32_t argument) {
  return vega_mcu_msg_send_hmux_commands(die, ch, cmd_rules, &argument, 1);
}
#else
void unpack(uint32_t level, uint32_t a, uint32_t b, vega_hmux_rules_t &r) {
  uint32_t mode = (a >> 28) & 0xfu, pos = (a >> 24) & 0xfu, pat = (a >> 20) & 0xfu;
  r.broadcast_enable = (a >> 17) & 1u;
  r.timer.timeout_squelch_en = (a >> 10) & 1u;
  r.timer.enable = (a >> 9) & 1u;
  r.timer.interrupt_on_timeout = (a >> 8) & 1u;
  r.timer.timeout_to_lf = 0;
  if (level >= level_split_timeout) {
    mode |= ((b >> 28) & 0xfu) << 4;
    pos |= ((b >> 24) & 0xfu) << 4;
    pat |= ((b >> 20) & 0xfu) << 4;
    r.timer.timeout_to_lf_in_ms = static_cast<uint16_t>(b & 0xffffu);
  } else {
    r.timer.timeout_to_lf_in_ms = static_cast<uint16_t>((a & 0xfu) * 1000u);
  }
  // The firmware may hold values beyond the enumerators: stored as they came.
  set_raw(r.mode, mode);
  set_raw(r.default_position, pos);
  set_raw(r.pattern_sel, pat);
}

int send_one(uint32_t die, uint32_t ch, uint32_t command) {
  return vega_mcu_msg_send_hmux_commands(die, ch, VEGA_INTF_HRX, &command, 1);
}
#endif

int rules_query(uint32_t die, uint32_t ch, vega_hmux_rules_t &rules) {
  if (!rev_b(die)) return -1;
#ifdef VEGA_BUILD_V0
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = send_one(die, ch, cmd_give_rules);
  // Unpacked whatever the request said: the result tells the caller whether the record is current.
  unpack(vega_ireg_read(die, rules_ireg_a), rules);
  if (lock.release()) rc = -1;
  return rc;
#else
  if (!channel_ok(ch, "vega_interface_hmux_rules_query")) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t level = fw_level(die);
  int rc = send_one(die, ch, cmd_give_rules);
  // Unpacked whatever the request said: the result tells the caller whether the record is current.
  const uint32_t a = vega_ireg_read(die, rules_ireg_a);
  const uint32_t b = level >= level_split_timeout ? vega_ireg_read(die, rules_ireg_b) : 0;
  unpack(level, a, b, rules);
  if (lock.release()) rc = -1;
  return rc;
#endif
}

int rules_update(uint32_t die, uint32_t ch, const vega_hmux_rules_t &r) {
  if (!rev_b(die)) return -1;
#ifdef VEGA_BUILD_V0
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_ireg_write(die, rules_ireg_a, pack(r));
  int rc = send_one(die, ch, cmd_take_rules);
  if (lock.release()) rc = -1;
  return rc;
#else
  if (!channel_ok(ch, "vega_interface_hmux_rules_update")) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t level = fw_level(die);
  const uint32_t mode = raw(r.mode), pos = raw(r.default_position), pat = raw(r.pattern_sel);
  const uint32_t t = (r.timer.timeout_to_lf & 0xfu) * 1000u + r.timer.timeout_to_lf_in_ms;
  uint32_t a = (mode & 0xfu) << 28 | (pos & 0xfu) << 24 | (pat & 0xfu) << 20 |
               static_cast<uint32_t>(flag(r.broadcast_enable)) << 17 |
               static_cast<uint32_t>(flag(r.timer.timeout_squelch_en)) << 10 |
               static_cast<uint32_t>(flag(r.timer.enable)) << 9 |
               static_cast<uint32_t>(flag(r.timer.interrupt_on_timeout)) << 8;
  if (level < level_split_timeout) a |= (t / 1000u) & 0xfu;
  vega_ireg_write(die, rules_ireg_a, a);
  if (level >= level_split_timeout)
    vega_ireg_write(die, rules_ireg_b,
                    ((mode >> 4) & 0xfu) << 28 | ((pos >> 4) & 0xfu) << 24 | ((pat >> 4) & 0xfu) << 20 | (t & 0xffffu));
  int rc = send_one(die, ch, cmd_take_rules);
  if (lock.release()) rc = -1;
  return rc;
#endif
}

// Read the firmware's rules, change one field, write them back, under one lock.
template <typename Change>
int modify_rules(uint32_t die, uint32_t ch, Change change) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_hmux_rules_t rules{};
  int rc = rules_query(die, ch, rules);
  change(rules);
  rc |= rules_update(die, ch, rules);
  if (lock.release()) rc = -1;
  return rc;
}

#ifndef VEGA_BUILD_V0
const char *yes_no(bool v) { return v ? "yes" : "no"; }
#endif
const char *true_false(bool v) { return v ? "true" : "false"; }

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

uint32_t vega_hmux_query_position(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  const uint32_t v = (read_status_locked(die, ch, intf) >> 8) & 3u;
  return v == 3 ? 0 : v;
}

uint32_t vega_interface_hmux_query_position(uint32_t die, uint32_t ch) {
  return vega_hmux_query_position(die, ch, VEGA_INTF_HRX);
}

uint32_t vega_hmux_query_pattern(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  const uint32_t v = (read_status_locked(die, ch, intf) >> 10) & 3u;
  return v == 1 ? 0 : v;
}

uint32_t vega_hmux_get_egress_type(uint32_t die, uint32_t ch) {
  return (vega_reg_channel_read(die, ch, egress_status) >> 12) & 3u;
}

uint32_t vega_hmux_get_ingress_type(uint32_t die, uint32_t ch) {
  return (vega_reg_channel_read(die, ch, ingress_status) >> 12) & 3u;
}

uint32_t vega_interface_hmux_query_fsm(uint32_t die, uint32_t ch) {
  if (((vega_reg_read(die, egress_status + ch) >> 12) & 3u) == 3u) return fsm_disabled;
  if (!rev_b(die)) return fsm_not_rev_b;
  return (vega_reg_channel_read(die, ch, fsm_register) >> 2) & 3u;
}

int vega_interface_hmux_rules_query(uint32_t die, uint32_t ch, vega_hmux_rules_t *rules) {
  if (!rules) return -1;
  return rules_query(die, ch, *rules);
}

int vega_interface_hmux_rules_update(uint32_t die, uint32_t ch, const vega_hmux_rules_t *rules) {
  if (!rules) return -1;
  return rules_update(die, ch, *rules);
}

#ifdef VEGA_BUILD_V0
int vega_mcu_msg_send_hmux_commands(uint32_t die, uint32_t ch, uint32_t command, const uint32_t *arguments,
                                    int count) {
  static const char *const name = "vega_mcu_msg_send_hmux_commands";
  if (count > max_arguments || (count > 0 && !arguments)) return -1;
  const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
  PayloadBuffer buf;
  uint32_t *words = buf.words();
  if (!words) return -1;
  const uint32_t head = msg_header(request_type, n + 2);
  words[0] = (command & 0xffu) << 24 | (ch & 0xffu) << 16 | (static_cast<uint32_t>(count) & 0xffffu);
  for (uint32_t i = 0; i < n; ++i) words[1 + i] = arguments[i];
  Reply r;
  const int rc = exchange(die, nullptr, &head, 1, words, static_cast<uint16_t>(n + 1), words, reply_capacity, &r);
  if (!r.sent) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed sending request to f/w\n");
    return rc;
  }
  if (r.rc || r.status != 1 || r.id != r.sent_id) {
    ZERUD_LOG(name, "%s: [CRITICAL]Unexpected response from the f/w, req_id = %d, resp_id = %d\n", r.sent_id, r.id);
    return -1;
  }
  if (r.type != request_type + 1) {
    ZERUD_LOG(name, "%s: [CRITICAL]Response message does not match, resp_type = %d\n", r.type);
    return -1;
  }
  return rc;
}
#else
int vega_mcu_msg_send_hmux_commands(uint32_t die, uint32_t ch, vega_intf_t intf, const uint32_t *commands,
                                    uint32_t count) {
  VEGA_INTF_GUARD(intf, -1);
  if (count > max_commands || (count && !commands)) return -1;
  uint32_t words[max_commands + 1] = {};
  words[0] = (static_cast<uint32_t>(intf) & 0xffu) << 24 | (ch & 0xffu) << 16 | (count & 0xffffu);
  for (uint32_t i = 0; i < count; ++i) words[1 + i] = commands[i];
  const uint32_t head = msg_header(request_type, count + 2);
  uint32_t reply[8] = {};
  Reply r;
  const int rc =
      exchange(die, "vega_mcu_msg_send_hmux_commands", &head, 1, words, static_cast<uint16_t>(count + 1), reply, 8, &r);
  // A reply never looked at means the request did not go out (the lock or the send failed).
  if (rc && r.rc == 0 && r.id == 0 && r.type == 0 && r.length == 0)
    ZERUD_LOG("vega_mcu_msg_send_hmux_commands", "%s: [CRITICAL]Failed sending request to f/w\n");
  return rc;
}
#endif

int vega_interface_hmux_switch(uint32_t die, uint32_t ch, VEGA_HMUX_SWITCH position) {
  return modify_rules(die, ch, [&](vega_hmux_rules_t &r) { r.default_position = position; });
}

int vega_hmux_switch(uint32_t die, uint32_t ch, vega_intf_t intf, VEGA_HMUX_SWITCH position) {
  VEGA_INTF_GUARD(intf, -1);
  if (intf != VEGA_INTF_HRX) return -1;
  return vega_interface_hmux_switch(die, ch, position);
}

int vega_interface_hmux_pattern_select(uint32_t die, uint32_t ch, VEGA_HMUX_PATTERN pattern) {
  return modify_rules(die, ch, [&](vega_hmux_rules_t &r) { r.pattern_sel = pattern; });
}

int vega_hmux_pattern_select(uint32_t die, uint32_t ch, vega_intf_t intf, VEGA_HMUX_PATTERN pattern) {
  VEGA_INTF_GUARD(intf, -1);
  if (intf != VEGA_INTF_HRX) return -1;
  return vega_interface_hmux_pattern_select(die, ch, pattern);
}

int vega_interface_hmux_status_query_dump(uint32_t die, uint32_t ch) {
  static const char *const name = "vega_interface_hmux_status_query_dump";
#ifdef VEGA_BUILD_V0
  DieLock lock(die);
  if (!lock.held()) return -1;
  uint32_t source_ch = ch, source = egress_source;
  vega_intf_channel_rebase(0, &source_ch, &source);
  const uint32_t master = vega_reg_read(die, source) & 0xfu;
#else
  if (!channel_ok(ch, name)) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t master = vega_reg_read(die, egress_source + ch) & 0xfu;
#endif
  const uint32_t pattern = vega_hmux_query_pattern(die, ch, VEGA_INTF_HRX);
  const char *pattern_text = vega_dbg_translate_hmux_pattern(static_cast<int32_t>(pattern));
  const uint32_t position = vega_hmux_query_position(die, ch, VEGA_INTF_HRX);
  const char *position_text = position == 2 ? "Pattern " : position == 1 ? "Slave" : "Master";
  // A record the query could not fill prints as all zero.
  vega_hmux_rules_t rules{};
  int rc = rules_query(die, ch, rules);
  const uint32_t fsm = vega_interface_hmux_query_fsm(die, ch);
  ZERUD_PRINTF(name,
               "Hitless Mux (die = 0x%x)\n=========================\n  HRX channel:       %d (representing "
               "interface/bundle)\n    Master/Primary:  %d\n    Slave/Secondary: %d\n  Mode:              %s\n"
               "  Current Position:  %s%s\n  FSM State:         %s\n",
               die, static_cast<int>(ch), static_cast<int>(master), static_cast<int>(master + 4),
               vega_dbg_translate_hmux_mode(raw(rules.mode)), position_text, position == 2 ? pattern_text : "",
               vega_dbg_translate_hmux_fsm(static_cast<int32_t>(fsm)));
#ifdef VEGA_BUILD_V0
  if (rev_b(die))
    ZERUD_PRINTF(name,
                 "  HMUX LF Timer:\n    Enabled:              %s\n    Timeout to LF:        %d sec\n    Interrupt on "
                 "Timeout: %s\n",
                 true_false(flag(rules.timer.enable)), rules.timer.timeout_to_lf,
                 true_false(flag(rules.timer.interrupt_on_timeout)));
#else
  if (rev_b(die))
    ZERUD_PRINTF(name,
                 "  HMUX LF Timer:\n    Enabled:               %s\n    Interrupt on Timeout:  %s\n    Squelch "
                 "instead of LF: %s\n    Timeout to LF:         %d sec\n    Timeout to LF(ms):     %d msec\n",
                 true_false(flag(rules.timer.enable)), true_false(flag(rules.timer.interrupt_on_timeout)),
                 true_false(flag(rules.timer.timeout_squelch_en)), rules.timer.timeout_to_lf,
                 rules.timer.timeout_to_lf_in_ms);
#endif
  if (lock.release()) rc = -1;
  return rc;
}

#ifndef VEGA_BUILD_V0
int vega_interface_hmux_rules_dump(uint32_t die, uint32_t ch, const vega_hmux_rules_t *rules) {
  static const char *const name = "vega_interface_hmux_rules_dump";
  if (!channel_ok(ch, name) || !rules) return -1;
  const vega_hmux_rules_t &r = *rules;
  ZERUD_PRINTF(name, "\nHMUX rules (die=0x%x, ch=%d)\n", die, static_cast<int>(ch));
  ZERUD_PRINTF(name, "-----------------------------------\n");
  ZERUD_PRINTF(name,
               "  mode                       = %s\n  default_position           = 0x%x\n  pattern_sel              "
               "  = 0x%x\n  timer.enable               = %s\n  timer.interrupt_on_timeout = %s\n  timer.timeout_s"
               "quelch_en   = %s\n  timer.timeout_to_lf        = %u\n  timer.timeout_to_lf_in_ms  = %u\n",
               vega_dbg_translate_hmux_mode(raw(r.mode)), raw(r.default_position), raw(r.pattern_sel),
               yes_no(flag(r.timer.enable)), yes_no(flag(r.timer.interrupt_on_timeout)),
               yes_no(flag(r.timer.timeout_squelch_en)), static_cast<unsigned>(r.timer.timeout_to_lf),
               static_cast<unsigned>(r.timer.timeout_to_lf_in_ms));
  ZERUD_PRINTF(name, "\n");
  return 0;
}
#endif

int vega_interface_hmux_rules_query_dump(uint32_t die, uint32_t ch) {
  static const char *const name = "vega_interface_hmux_rules_query_dump";
  if (!rev_b(die)) return -1;
  vega_hmux_rules_t r{};
  const int rc = rules_query(die, ch, r);
#ifdef VEGA_BUILD_V0
  ZERUD_PRINTF(name,
               "Hitless Mux Rules(die = 0x%x)\n=============================\n HRX channel:     %d (representing the "
               "interface/bundle)\n rules.mode:             %d\n rules.default_position: %d\n rules.broadcast_enable"
               ": %d\n rules.pattern_sel:      %d\n rules.timer.enable:               %d\n rules.timer.interrupt_o"
               "n_timeout: %d\n rules.timer.timeout_to_lf:        %d sec\n",
               die, static_cast<int>(ch), static_cast<int>(raw(r.mode)), static_cast<int>(raw(r.default_position)),
               flag(r.broadcast_enable) ? 1 : 0, static_cast<int>(raw(r.pattern_sel)), flag(r.timer.enable) ? 1 : 0,
               flag(r.timer.interrupt_on_timeout) ? 1 : 0, r.timer.timeout_to_lf);
#else
  ZERUD_PRINTF(name,
               "Hitless Mux Rules(die = 0x%x)\n=============================\n HRX channel:     %d (representing the "
               "interface/bundle)\n rules.mode:             %d\n rules.default_position: %d\n rules.broadcast_enable"
               ": %d\n rules.pattern_sel:      %d\n rules.timer.enable:               %d\n rules.timer.interrupt_o"
               "n_timeout: %d\n rules.timer.timeout_squelch_en:   %d\n rules.timer.timeout_to_lf:        %d sec\n "
               "rules.timer.timeout_to_lf_in_ms:  %d msec\n",
               die, static_cast<int>(ch), static_cast<int>(raw(r.mode)), static_cast<int>(raw(r.default_position)),
               flag(r.broadcast_enable) ? 1 : 0, static_cast<int>(raw(r.pattern_sel)), flag(r.timer.enable) ? 1 : 0,
               flag(r.timer.interrupt_on_timeout) ? 1 : 0, flag(r.timer.timeout_squelch_en) ? 1 : 0,
               r.timer.timeout_to_lf, r.timer.timeout_to_lf_in_ms);
#endif
  return rc;
}

}  // extern "C"
