// Hitless mux: the rules the firmware holds (indirect registers 2 and 3, request 0x2e), the per-channel status
// words, switching, pattern selection and the dumps.
#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/internal.h"
#include "core/hmux_variant.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t status_base = reg::ingress_status;  // ingress words; + 8 for the egress copy
constexpr uint32_t egress_status = reg::egress_status;
constexpr uint32_t ingress_status = reg::ingress_status;
constexpr uint32_t fsm_register = reg::host_hmux_fsm;  // HRX block, 0x40 per channel
// Lies outside the 0 to 3 that the two-bit state field can give, so it cannot be mistaken for a
// state read from the chip.
constexpr uint32_t fsm_disabled = 4;
constexpr uint32_t fsm_not_rev_b = 5;

bool rev_b(uint32_t die) { return vega_hw_rev(die) == VEGA_CHIP_ID_REV_B; }

// The channel is first rebased to its ingress number, so position and pattern both come from the
// ingress word whichever interface the caller names.
uint32_t status_word(uint32_t die, uint32_t ch, vega_intf_t intf) {
  return vega_reg_channel_read(die, vega_channel_rebase_to_ingress(ch, intf), status_base);
}

// Position and pattern queries report a failed lock and read anyway; no unlock follows a failed lock.
uint32_t read_status_locked(uint32_t die, uint32_t ch, vega_intf_t intf) {
  DieLock lock(die);
  return status_word(die, ch, intf);
}

// The per-build code relies on its caller for the revision check, so it is made here; on another
// revision rules stays as the caller left it.
int rules_query(uint32_t die, uint32_t ch, vega_hmux_rules_t &rules) {
  if (!rev_b(die)) return -1;
  return hmux_rules_query(die, ch, rules);
}

int rules_update(uint32_t die, uint32_t ch, const vega_hmux_rules_t &r) {
  if (!rev_b(die)) return -1;
  return hmux_rules_update(die, ch, r);
}

// Read the firmware's rules, change one field, write them back, under one lock.
template <typename Change>
int modify_rules(uint32_t die, uint32_t ch, Change change) {
  // One lock spans the read and the write, so another holder of the die lock cannot change the
  // rules in between and have its change overwritten.
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_hmux_rules_t rules{};
  int rc = rules_query(die, ch, rules);
  change(rules);
  // Results are ORed, so a failure of either step leaves rc non-zero.
  rc |= rules_update(die, ch, rules);
  if (lock.release()) rc = -1;
  return rc;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// The position is in bits 8-9 of the status word. 0x0200 gives 2 (pattern); 3 is folded into 0, so
// callers see only 0, 1 or 2.
uint32_t vega_hmux_query_position(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  const uint32_t v = (read_status_locked(die, ch, intf) >> 8) & 3u;
  return v == 3 ? 0 : v;
}

uint32_t vega_interface_hmux_query_position(uint32_t die, uint32_t ch) {
  return vega_hmux_query_position(die, ch, VEGA_INTF_HRX);
}

// The pattern is in bits 10-11: 0x0800 gives 2, "LFAULT". The value 1 is folded into 0.
uint32_t vega_hmux_query_pattern(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  const uint32_t v = (read_status_locked(die, ch, intf) >> 10) & 3u;
  return v == 1 ? 0 : v;
}

// Takes bits 12-13 with no lock of its own and uses the channel number as given, without the
// ingress rebase.
uint32_t vega_hmux_get_egress_type(uint32_t die, uint32_t ch) {
  return (vega_reg_channel_read(die, ch, egress_status) >> 12) & 3u;
}

uint32_t vega_hmux_get_ingress_type(uint32_t die, uint32_t ch) {
  return (vega_reg_channel_read(die, ch, ingress_status) >> 12) & 3u;
}

// The egress type is tested before the revision, so a type of 3 reports disabled on every chip.
// Otherwise revision B gives bits 2-3 of the state register: 0x8 gives 2, "Wait Slave".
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


// Only default_position changes; the other rules go back as they were read.
int vega_interface_hmux_switch(uint32_t die, uint32_t ch, VEGA_HMUX_SWITCH position) {
  return modify_rules(die, ch, [&](vega_hmux_rules_t &r) { r.default_position = position; });
}

// Interfaces other than HRX are refused with -1 before the rules are read.
int vega_hmux_switch(uint32_t die, uint32_t ch, vega_intf_t intf, VEGA_HMUX_SWITCH position) {
  VEGA_INTF_GUARD(intf, -1);
  if (intf != VEGA_INTF_HRX) return -1;
  return vega_interface_hmux_switch(die, ch, position);
}

// Selecting a pattern does not switch to it: default_position is written back as read.
int vega_interface_hmux_pattern_select(uint32_t die, uint32_t ch, VEGA_HMUX_PATTERN pattern) {
  return modify_rules(die, ch, [&](vega_hmux_rules_t &r) { r.pattern_sel = pattern; });
}

int vega_hmux_pattern_select(uint32_t die, uint32_t ch, vega_intf_t intf, VEGA_HMUX_PATTERN pattern) {
  VEGA_INTF_GUARD(intf, -1);
  if (intf != VEGA_INTF_HRX) return -1;
  return vega_interface_hmux_pattern_select(die, ch, pattern);
}

// The position and pattern queries take the die lock again while this function holds it, so the
// lock hook must let the holder in a second time.
int vega_interface_hmux_status_query_dump(uint32_t die, uint32_t ch) {
  static const char *const name = "vega_interface_hmux_status_query_dump";
  if (!hmux_channel_ok(ch, name)) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t master = hmux_master_lane(die, ch);
  const uint32_t pattern = vega_hmux_query_pattern(die, ch, VEGA_INTF_HRX);
  const char *pattern_text = vega_dbg_translate_hmux_pattern(static_cast<int32_t>(pattern));
  const uint32_t position = vega_hmux_query_position(die, ch, VEGA_INTF_HRX);
  // "Pattern " ends in a space because the pattern's name is printed right after it: position 2
  // with pattern 3 prints "Pattern RFAULT". For other positions nothing follows.
  const char *position_text = position == 2 ? "Pattern " : position == 1 ? "Slave" : "Master";
  // A record the query could not fill prints as all zero.
  vega_hmux_rules_t rules{};
  // A failure here does not stop the dump; the lines are still printed and rc carries the error to
  // the caller.
  int rc = rules_query(die, ch, rules);
  const uint32_t fsm = vega_interface_hmux_query_fsm(die, ch);
  ZERUD_PRINTF(name,
               "Hitless Mux (die = 0x%x)\n=========================\n  HRX channel:       %d (representing "
               "interface/bundle)\n    Master/Primary:  %d\n    Slave/Secondary: %d\n  Mode:              %s\n"
               "  Current Position:  %s%s\n  FSM State:         %s\n",
               die, static_cast<int>(ch), static_cast<int>(master), static_cast<int>(master + 4),
               vega_dbg_translate_hmux_mode(raw(rules.mode)), position_text, position == 2 ? pattern_text : "",
               vega_dbg_translate_hmux_fsm(static_cast<int32_t>(fsm)));
  // The timer comes from the rules, which can be read only on revision B.
  if (rev_b(die)) hmux_print_timer(name, rules);
  if (lock.release()) rc = -1;
  return rc;
}

// On another revision this returns -1 without printing; once past that check the rules are printed
// whatever the query returned.
int vega_interface_hmux_rules_query_dump(uint32_t die, uint32_t ch) {
  static const char *const name = "vega_interface_hmux_rules_query_dump";
  if (!rev_b(die)) return -1;
  vega_hmux_rules_t r{};
  const int rc = rules_query(die, ch, r);
  hmux_print_rules(name, die, ch, r);
  return rc;
}

}  // extern "C"
