// The current build's hitless-mux rules words (two registers from level 10, milliseconds), its request 0x2e,
// the rules dump and texts.
#include "core/fields.h"
#include "core/intf_arg.h"
#include "core/hmux_variant.h"
#include "core/mbox.h"

namespace VEGA_NS {
namespace {

// Moves hitless-mux rules between a vega_hmux_rules_t and the firmware's packed registers. A query
// sends the give command and then unpacks the registers; an update packs and writes them first and
// then sends the take command. Both hold the die's lock over the whole sequence and choose the
// layout by firmware level: below 10 one word with whole seconds, from 10 on a second word with
// the upper halves of three fields and a millisecond timeout. The remaining functions build the
// mailbox request or print a record.
constexpr uint32_t level_split_timeout = 10;
// The request is built in 8 words: header, target word and at most 6 command words.
constexpr uint32_t max_commands = 6;

const char *yes_no(bool v) { return v ? "yes" : "no"; }

// Rebuilds mode, position and pattern from a low nibble in a and, from level 10 on, a high nibble
// in b. For a = 0x21000200 and b = 0x100007d0 at level 10, mode is 0x12, the position 1, the timer
// enabled and the timeout 0x7d0 = 2000 ms.
void unpack(uint32_t level, uint32_t a, uint32_t b, vega_hmux_rules_t &r) {
  uint32_t mode = (a >> 28) & 0xfu, pos = (a >> 24) & 0xfu, pat = (a >> 20) & 0xfu;
  r.broadcast_enable = (a >> 17) & 1u;
  r.timer.timeout_squelch_en = (a >> 10) & 1u;
  r.timer.enable = (a >> 9) & 1u;
  r.timer.interrupt_on_timeout = (a >> 8) & 1u;
  // The whole timeout is reported in the millisecond field. hmux_rules_update adds the two fields,
  // so a nonzero value here would count the time twice when a queried record is written back.
  r.timer.timeout_to_lf = 0;
  if (level >= level_split_timeout) {
    mode |= ((b >> 28) & 0xfu) << 4;
    pos |= ((b >> 24) & 0xfu) << 4;
    pat |= ((b >> 20) & 0xfu) << 4;
    r.timer.timeout_to_lf_in_ms = static_cast<uint16_t>(b & 0xffffu);
  } else {
    // The old layout holds seconds in four bits: 5 becomes 5000 ms, and the largest value, 15000,
    // fits the 16-bit field.
    r.timer.timeout_to_lf_in_ms = static_cast<uint16_t>((a & 0xfu) * 1000u);
  }
  // The firmware may hold values beyond the enumerators: stored as they came.
  set_raw(r.mode, mode);
  set_raw(r.default_position, pos);
  set_raw(r.pattern_sel, pat);
}

// Both callers hold the die's lock here. The address of the by-value parameter is valid for the
// length of the call.
int send_one(uint32_t die, uint32_t ch, uint32_t command) {
  return vega_mcu_msg_send_hmux_commands(die, ch, VEGA_INTF_HRX, &command, 1);
}

}  // namespace

bool hmux_channel_ok(uint32_t ch, const char *name) { return hrx_channel_ok(ch, name); }

// Returns -1 with rules untouched if the channel is refused or the lock is not obtained. After
// that the record is overwritten even when the result is an error.
int hmux_rules_query(uint32_t die, uint32_t ch, vega_hmux_rules_t &rules) {
  if (!hmux_channel_ok(ch, "vega_interface_hmux_rules_query")) return -1;
  // Held from the level check to the last register read, so another holder of this lock cannot
  // replace the words between the command and the reads.
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t level = fw_level(die);
  int rc = send_one(die, ch, hmux_cmd_give_rules);
  // Unpacked whatever the request said: the result tells the caller whether the record is current.
  const uint32_t a = vega_ireg_read(die, hmux_rules_ireg_a);
  // Below level 10 the second register is not read; the 0 is only a filler that unpack ignores at
  // those levels.
  const uint32_t b = level >= level_split_timeout ? vega_ireg_read(die, hmux_rules_ireg_b) : 0;
  unpack(level, a, b, rules);
  // A failed release makes the result -1 even if the request succeeded.
  if (lock.release()) rc = -1;
  return rc;
}

int hmux_rules_update(uint32_t die, uint32_t ch, const vega_hmux_rules_t &r) {
  if (!hmux_channel_ok(ch, "vega_interface_hmux_rules_update")) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t level = fw_level(die);
  const uint32_t mode = raw(r.mode), pos = raw(r.default_position), pat = raw(r.pattern_sel);
  // Adds both timeout fields in milliseconds, taking only the low four bits of the seconds: 2 s
  // and 500 ms give 2500. From level 10 on, the low 16 bits of the sum are stored.
  const uint32_t t = (r.timer.timeout_to_lf & 0xfu) * 1000u + r.timer.timeout_to_lf_in_ms;
  // Word a carries just the low nibbles: a mode of 0x12 puts 2 here and 1 in word b. Below level
  // 10 the upper nibble is not sent.
  uint32_t a = (mode & 0xfu) << 28 | (pos & 0xfu) << 24 | (pat & 0xfu) << 20 |
               static_cast<uint32_t>(flag(r.broadcast_enable)) << 17 |
               static_cast<uint32_t>(flag(r.timer.timeout_squelch_en)) << 10 |
               static_cast<uint32_t>(flag(r.timer.enable)) << 9 |
               static_cast<uint32_t>(flag(r.timer.interrupt_on_timeout)) << 8;
  // The old layout takes whole seconds, so 2500 ms is stored as 2 and reads back as 2000 ms.
  if (level < level_split_timeout) a |= (t / 1000u) & 0xfu;
  // The registers must be filled before the take command goes out, since the command itself
  // carries no rules.
  vega_ireg_write(die, hmux_rules_ireg_a, a);
  if (level >= level_split_timeout)
    vega_ireg_write(die, hmux_rules_ireg_b,
                    ((mode >> 4) & 0xfu) << 28 | ((pos >> 4) & 0xfu) << 24 | ((pat >> 4) & 0xfu) << 20 | (t & 0xffffu));
  int rc = send_one(die, ch, hmux_cmd_take_rules);
  if (lock.release()) rc = -1;
  return rc;
}

// One register per channel, at consecutive addresses; ch is added unchecked, so the caller must
// pass a valid channel.
uint32_t hmux_master_lane(uint32_t die, uint32_t ch) { return vega_reg_read(die, hmux_egress_source + ch) & 0xfu; }

// For a record filled by hmux_rules_query the seconds line shows 0 and the full time stands in the
// millisecond line.
void hmux_print_timer(const char *name, const vega_hmux_rules_t &rules) {
  ZERUD_PRINTF(name,
               "  HMUX LF Timer:\n    Enabled:               %s\n    Interrupt on Timeout:  %s\n    Squelch "
               "instead of LF: %s\n    Timeout to LF:         %d sec\n    Timeout to LF(ms):     %d msec\n",
               hmux_true_false(flag(rules.timer.enable)), hmux_true_false(flag(rules.timer.interrupt_on_timeout)),
               hmux_true_false(flag(rules.timer.timeout_squelch_en)), rules.timer.timeout_to_lf,
               rules.timer.timeout_to_lf_in_ms);
}

// Prints the enumerations as raw numbers, so values without an enumerator remain visible, and
// reduces flags to 0 or 1.
void hmux_print_rules(const char *name, uint32_t die, uint32_t ch, const vega_hmux_rules_t &r) {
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
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_msg_send_hmux_commands(uint32_t die, uint32_t ch, vega_intf_t intf, const uint32_t *commands,
                                    uint32_t count) {
  VEGA_INTF_GUARD(intf, -1);
  // The limit is tested before the copy because words has room for only six commands. A count of 0
  // is accepted, even with a null pointer.
  if (count > max_commands || (count && !commands)) return -1;
  uint32_t words[max_commands + 1] = {};
  // Target word: interface in bits 24 to 31, channel in 16 to 23, command count in 0 to 15.
  words[0] = (static_cast<uint32_t>(intf) & 0xffu) << 24 | (ch & 0xffu) << 16 | (count & 0xffffu);
  for (uint32_t i = 0; i < count; ++i) words[1 + i] = commands[i];
  // The length covers the header, the target word and the commands, while exchange gets the
  // payload length without the header: one command gives 3 here and 2 there.
  const uint32_t head = msg_header(hmux_request_type, count + 2);
  uint32_t reply[8] = {};
  // The test after the exchange needs these fields to be zero when no reply was taken in.
  Reply r;
  const int rc =
      exchange(die, "vega_mcu_msg_send_hmux_commands", &head, 1, words, static_cast<uint16_t>(count + 1), reply, 8, &r);
  // A reply never looked at means the request did not go out (the lock or the send failed).
  if (rc && r.rc == 0 && r.id == 0 && r.type == 0 && r.length == 0)
    ZERUD_LOG("vega_mcu_msg_send_hmux_commands", "%s: [CRITICAL]Failed sending request to f/w\n");
  return rc;
}

// A refused channel or a null record returns -1 before the report starts. The mode prints as text,
// position and pattern as raw hexadecimal.
int vega_interface_hmux_rules_dump(uint32_t die, uint32_t ch, const vega_hmux_rules_t *rules) {
  static const char *const name = "vega_interface_hmux_rules_dump";
  if (!hmux_channel_ok(ch, name) || !rules) return -1;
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

}  // extern "C"
