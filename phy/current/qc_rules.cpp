// The current build's QC and LOS rule members of either side.
#include "core/fields.h"
#include "core/internal.h"
#include "diag/qc_regs.h"
#include "vega/vega_qc.h"

namespace VEGA_NS {
namespace {

// Where each flag of a QC rule lives in 0x1ee04e: its own bit per side below level 14 (from `from`), one shared bit
// from level 14 (from `shared_from`); -1 where not stored.
struct FlagPlace {
  // A pointer to member lets configure and query walk this one table through rule->*p.field, so a
  // flag added here takes part in both.
  bool vega_lrx_qc_rule_t::*field;
  // Lowest level at which the flag has a bit for each side. UINT32_MAX is above every level
  // compared with it, so such a flag is reachable only through its shared bit.
  uint32_t from;
  int line_bit;
  int host_bit;
  int shared_bit;
  uint32_t shared_from;
};
constexpr FlagPlace flag_places[] = {
    {&vega_lrx_qc_rule_t::pause, 0, 14, 10, 14, level_shared_flags},
    {&vega_lrx_qc_rule_t::dis, 0, 13, 9, 13, level_shared_flags},
    {&vega_lrx_qc_rule_t::data_mode_dis, 0, 12, 8, 12, level_shared_flags},
    {&vega_lrx_qc_rule_t::interrupt_no_teardown, level_counts, 15, 11, 15, level_shared_flags},
    {&vega_lrx_qc_rule_t::hist_dis, UINT32_MAX, -1, -1, 11, level_shared_flags},
    {&vega_lrx_qc_rule_t::hist_data_mode_dis, UINT32_MAX, -1, -1, 10, level_shared_flags},
    {&vega_lrx_qc_rule_t::full_snr_range, UINT32_MAX, -1, -1, 9, level_full_snr},
};

// Returns the bit position in qc_control, or -1, which callers must test before shifting. For
// interrupt_no_teardown the answer is -1 below level_counts, then 15 for line and 11 for host, and
// from level_shared_flags 15 for both sides.
int flag_bit(const FlagPlace &p, uint32_t level, bool line) {
  if (level >= level_shared_flags) return level >= p.shared_from ? p.shared_bit : -1;
  if (level < p.from) return -1;
  return line ? p.line_bit : p.host_bit;
}

// There is no range check: every value other than side_line is handled as the host side.
bool is_line(uint32_t side) { return side == side_line; }

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Reads qc_control, changes only the bits this level and side own, and writes it back, all under
// the die lock so that another lock holder cannot slip in between. From level_shared_flags the
// flag bits serve both sides, and from level_counts so does qc_counts, so a later call for the
// other side replaces them.
int vega_rx_qc_cfg(uint32_t die, uint32_t side, const vega_lrx_qc_rule_t *rule) {
  if (!rule) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const bool line = is_line(side);
  const uint32_t level = fw_level(die);
  uint32_t v = vega_reg_read(die, qc_control);
  for (const FlagPlace &p : flag_places) {
    const int bit = flag_bit(p, level, line);
    if (bit < 0) continue;
    // Clearing the bit before the OR lets a false flag turn it off. The line side's pause below
    // the shared levels, for example, touches only 0x4000.
    v = (v & ~(1u << bit)) | static_cast<uint32_t>(flag(rule->*p.field)) << bit;
  }
  // The low byte holds the line side's retry threshold alone; a host call keeps what is there.
  if (line) v = (v & ~0xffu) | rule->retry_threshold;
  vega_reg_write(die, qc_control, v);
  // Below level_counts only the SNR threshold is stored, each side in its own register. At these
  // levels qc_counts holds the line threshold, not the retry counts, so the level test must match
  // the one in the query.
  if (level < level_counts) {
    vega_reg_write(die, line ? qc_counts : host_snr_old, rule->snr_threshold);
  } else {
    // The pass limit goes in the low byte and the fail limit in the next: limits 1 and 5 are
    // written as 0x0501.
    vega_reg_write(die, qc_counts,
                   static_cast<uint32_t>(rule->bringup_retry_pass_max) |
                       static_cast<uint32_t>(rule->teardown_retry_fail_max) << 8);
    const uint32_t snr = rule->snr_threshold;
    // A teardown threshold of zero means "derive it", 1000 below the main one. With snr 17000 it
    // becomes 16000, and the word written is 0x3E804268.
    const uint32_t teardown = rule->teardown_snr_threshold ? rule->teardown_snr_threshold : (snr - 1000u) & 0xffffu;
    vega_ireg_write(die, line ? param_a : param_b, teardown << 16 | snr);
  }
  // A failed release gives -1 even though the registers have already been written.
  return lock.release() ? -1 : 0;
}

// Mirrors vega_rx_qc_cfg with the same table and level tests. The counts, the teardown threshold
// and interrupt_no_teardown are cleared first, so they read as zero where the level lacks them.
// The histogram flags and full_snr_range are not cleared: where the level has no bit for them, the
// caller's values stay.
int vega_rx_qc_query(uint32_t die, uint32_t side, vega_lrx_qc_rule_t *rule) {
  if (!rule) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const bool line = is_line(side);
  const uint32_t level = fw_level(die);
  const uint32_t v = vega_reg_read(die, qc_control);
  rule->retry_threshold = 0;
  rule->bringup_retry_pass_max = 0;
  rule->teardown_retry_fail_max = 0;
  rule->teardown_snr_threshold = 0;
  rule->interrupt_no_teardown = false;
  for (const FlagPlace &p : flag_places) {
    const int bit = flag_bit(p, level, line);
    if (bit >= 0) rule->*p.field = (v >> bit) & 1u;
  }
  if (line) rule->retry_threshold = static_cast<uint8_t>(v);
  if (level < level_counts) {
    rule->snr_threshold = vega_reg_read(die, line ? qc_counts : host_snr_old);
  } else {
    const uint16_t counts = vega_reg_read(die, qc_counts);
    rule->bringup_retry_pass_max = static_cast<uint8_t>(counts);
    rule->teardown_retry_fail_max = static_cast<uint8_t>(counts >> 8);
    const uint32_t w = vega_ireg_read(die, line ? param_a : param_b);
    rule->snr_threshold = static_cast<uint16_t>(w);
    // This is the stored threshold, so a rule configured with zero comes back with the derived
    // number, such as 16000 for 17000.
    rule->teardown_snr_threshold = static_cast<uint16_t>(w >> 16);
  }
  return lock.release() ? -1 : 0;
}

int vega_lrx_qc_cfg(uint32_t die, const vega_lrx_qc_rule_t *rule) { return vega_rx_qc_cfg(die, side_line, rule); }
int vega_lrx_qc_query(uint32_t die, vega_lrx_qc_rule_t *rule) { return vega_rx_qc_query(die, side_line, rule); }

// The null test comes first so that no command is started for a missing rule. The lambda supplies
// the register write, which takes the die lock itself and reports its own failure.
int vega_interface_rx_qc_update(uint32_t die, uint32_t intf, uint32_t side, const vega_lrx_qc_rule_t *rule) {
  if (!rule) return -1;
  return update_then_command(die, intf, side, level_qc_cmd, VEGA_QC_CMD_QC_UPDATE,
                             [&] { return vega_rx_qc_cfg(die, side, rule); });
}

// Hands over vega_rx_qc_query as the read step, so the rule is decoded just as in a direct
// register query.
int vega_interface_rx_qc_query(uint32_t die, uint32_t intf, uint32_t side, vega_lrx_qc_rule_t *rule) {
  if (!rule) return -1;
  return command_then_read(die, intf, side, level_qc_cmd, VEGA_QC_CMD_QC_QUERY,
                           [&] { return vega_rx_qc_query(die, side, rule); });
}

// Packs three four-bit values into one word: 1, 2 and 3 become 0x123. The masks stop a value above
// 15 from spilling into its neighbour. Below level_los nothing is written and the call still
// returns 0.
int vega_rx_los_cfg(uint32_t die, const vega_rx_los_rule_t *rule) {
  if (!rule) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  if (fw_level(die) >= level_los)
    vega_ireg_write(
        die, param_a,
        (static_cast<uint32_t>(rule->value_hi) & 0xfu) << 8 | (rule->value_mid & 0xfu) << 4 | (rule->value_lo & 0xfu));
  return lock.release() ? -1 : 0;
}

// Below level_los the rule keeps the caller's contents and the result is still 0, so success alone
// does not mean the values were read.
int vega_rx_los_query(uint32_t die, vega_rx_los_rule_t *rule) {
  if (!rule) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  if (fw_level(die) >= level_los) {
    const uint32_t w = vega_ireg_read(die, param_a);
    rule->value_hi = static_cast<uint8_t>((w >> 8) & 0xfu);
    rule->value_mid = (w >> 4) & 0xfu;
    rule->value_lo = w & 0xfu;
  }
  return lock.release() ? -1 : 0;
}

// The side goes only to the command. The values pass through param_a for both sides, the same word
// the line side's QC thresholds use.
int vega_interface_rx_los_update(uint32_t die, uint32_t intf, uint32_t side, const vega_rx_los_rule_t *rule) {
  if (!rule) return -1;
  return update_then_command(die, intf, side, level_los, VEGA_QC_CMD_LOS_UPDATE,
                             [&] { return vega_rx_los_cfg(die, rule); });
}

int vega_interface_rx_los_query(uint32_t die, uint32_t intf, uint32_t side, vega_rx_los_rule_t *rule) {
  if (!rule) return -1;
  return command_then_read(die, intf, side, level_los, VEGA_QC_CMD_LOS_QUERY,
                           [&] { return vega_rx_los_query(die, rule); });
}

}  // extern "C"
