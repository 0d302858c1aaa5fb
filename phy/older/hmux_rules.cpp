// The older build's hitless-mux rules word (one register, the whole byte of seconds), its request 0x2e and texts.
#include "core/fields.h"
#include "core/hmux_variant.h"
#include "core/mbox.h"
#include "core/variant.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t cmd_rules = 4;  // command code of both rules exchanges; the argument picks the direction
// The payload buffer holds 90 words: header, command word and at most 88 arguments.
constexpr int max_arguments = 88;
// Size of the reply area handed to exchange(). The reply lands in the buffer the request was built
// in, so the request words must not be relied on afterwards.
constexpr uint16_t reply_capacity = 64;

// The older firmware's rules word: mode 28-31, position 24-27, pattern 20-23, broadcast 17, timer enable 9,
// interrupt on timeout 8, seconds 0-7 (the whole byte).
void unpack(uint32_t a, vega_hmux_rules_t &r) {
  // For example 0x1232030A unpacks to mode 1, position 2, pattern 3, broadcast on, timer and
  // interrupt on, 10 seconds.
  r.broadcast_enable = (a >> 17) & 1u;
  r.timer.enable = (a >> 9) & 1u;
  r.timer.interrupt_on_timeout = (a >> 8) & 1u;
  r.timer.timeout_to_lf = static_cast<uint8_t>(a & 0xffu);
  // The three selectors are stored as raw nibbles with no range check, so a value from 0 to 15
  // without an enumerator can reach the caller.
  set_raw(r.mode, (a >> 28) & 0xfu);
  set_raw(r.default_position, (a >> 24) & 0xfu);
  set_raw(r.pattern_sel, (a >> 20) & 0xfu);
}

// Inverse of unpack(). The nibble masks keep an oversized selector from spilling into its
// neighbour. Bits 10-16, 18 and 19 are always written as 0, not preserved.
uint32_t pack(const vega_hmux_rules_t &r) {
  return (raw(r.mode) & 0xfu) << 28 | (raw(r.default_position) & 0xfu) << 24 | (raw(r.pattern_sel) & 0xfu) << 20 |
         static_cast<uint32_t>(flag(r.broadcast_enable)) << 17 | static_cast<uint32_t>(flag(r.timer.enable)) << 9 |
         static_cast<uint32_t>(flag(r.timer.interrupt_on_timeout)) << 8 | r.timer.timeout_to_lf;
}

int send_one(uint32_t die, uint32_t ch, uint32_t argument) {
  return vega_mcu_msg_send_hmux_commands(die, ch, cmd_rules, &argument, 1);
}

}  // namespace

// The lock spans the request and the register read because the die has one rules register for all
// channels. If the lock fails, rules is untouched.
int hmux_rules_query(uint32_t die, uint32_t ch, vega_hmux_rules_t &rules) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The request must come before the read: it names the channel whose rules the register is to
  // show.
  int rc = send_one(die, ch, hmux_cmd_give_rules);
  // Unpacked whatever the request said: the result tells the caller whether the record is current.
  unpack(vega_ireg_read(die, hmux_rules_ireg_a), rules);
  // A failed unlock turns even a good exchange into -1, although rules has been filled by then.
  if (lock.release()) rc = -1;
  return rc;
}

// Reverse order of the query: the word is in the register before the firmware is told to take it
// for channel ch. A failed request leaves the word in the register.
int hmux_rules_update(uint32_t die, uint32_t ch, const vega_hmux_rules_t &r) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_ireg_write(die, hmux_rules_ireg_a, pack(r));
  int rc = send_one(die, ch, hmux_cmd_take_rules);
  if (lock.release()) rc = -1;
  return rc;
}

bool hmux_channel_ok(uint32_t, const char *) { return true; }

// The rebase adjusts the register address through its pointer. Only that address is used
// afterwards, and the low four bits read there are the lane.
uint32_t hmux_master_lane(uint32_t die, uint32_t ch) {
  uint32_t source_ch = ch, source = hmux_egress_source;
  vega_intf_channel_rebase(0, &source_ch, &source);
  return vega_reg_read(die, source) & 0xfu;
}

void hmux_print_timer(const char *name, const vega_hmux_rules_t &rules) {
  ZERUD_PRINTF(name,
               "  HMUX LF Timer:\n    Enabled:              %s\n    Timeout to LF:        %d sec\n    Interrupt on "
               "Timeout: %s\n",
               hmux_true_false(flag(rules.timer.enable)), rules.timer.timeout_to_lf,
               hmux_true_false(flag(rules.timer.interrupt_on_timeout)));
}

void hmux_print_rules(const char *name, uint32_t die, uint32_t ch, const vega_hmux_rules_t &r) {
  ZERUD_PRINTF(name,
               "Hitless Mux Rules(die = 0x%x)\n=============================\n HRX channel:     %d (representing the "
               "interface/bundle)\n rules.mode:             %d\n rules.default_position: %d\n rules.broadcast_enable"
               ": %d\n rules.pattern_sel:      %d\n rules.timer.enable:               %d\n rules.timer.interrupt_o"
               "n_timeout: %d\n rules.timer.timeout_to_lf:        %d sec\n",
               die, static_cast<int>(ch), static_cast<int>(raw(r.mode)), static_cast<int>(raw(r.default_position)),
               flag(r.broadcast_enable) ? 1 : 0, static_cast<int>(raw(r.pattern_sel)), flag(r.timer.enable) ? 1 : 0,
               flag(r.timer.interrupt_on_timeout) ? 1 : 0, r.timer.timeout_to_lf);
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_msg_send_hmux_commands(uint32_t die, uint32_t ch, uint32_t command, const uint32_t *arguments,
                                    int count) {
  static const char *const name = "vega_mcu_msg_send_hmux_commands";
  if (count > max_arguments || (count > 0 && !arguments)) return -1;
  // A negative count is treated as no arguments, so arguments may then be null.
  const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
  PayloadBuffer buf;
  uint32_t *words = buf.words();
  if (!words) return -1;
  // The length counts the header, the command word and the arguments: 3 for one argument, 90 for
  // the permitted 88.
  const uint32_t head = msg_header(hmux_request_type, n + 2);
  // Command 4 on channel 2 with one argument gives 0x04020001.
  words[0] = (command & 0xffu) << 24 | (ch & 0xffu) << 16 | (static_cast<uint32_t>(count) & 0xffffu);
  for (uint32_t i = 0; i < n; ++i) words[1 + i] = arguments[i];
  Reply r;
  // The header travels separately from the payload, hence n + 1 words here against n + 2 in the
  // header.
  const int rc = exchange(die, nullptr, &head, 1, words, static_cast<uint16_t>(n + 1), words, reply_capacity, &r);
  if (!r.sent) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed sending request to f/w\n");
    return rc;
  }
  // The id check rejects a reply that belongs to another request.
  if (r.rc || r.status != 1 || r.id != r.sent_id) {
    ZERUD_LOG(name, "%s: [CRITICAL]Unexpected response from the f/w, req_id = %d, resp_id = %d\n", r.sent_id, r.id);
    return -1;
  }
  // A reply carries the request's type plus one.
  if (r.type != hmux_request_type + 1) {
    ZERUD_LOG(name, "%s: [CRITICAL]Response message does not match, resp_type = %d\n", r.type);
    return -1;
  }
  return rc;
}

}  // extern "C"
