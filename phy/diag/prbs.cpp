// PRBS generator and checker: pattern codes, rules, generator and checker configuration, status, bit error
// ratio and the prints.
#include <string.h>

#include <initializer_list>

#include "core/internal.h"
#include "vega/vega_prbs.h"

namespace VEGA_NS {
namespace {

namespace preg {
// Masked and compared by lowest_channel to recognise the reverse-gearbox package.
inline constexpr uint32_t package = reg::package;
inline constexpr uint32_t gen_path = reg::htx_prbs_path;      // bit 3 generator on, bit 6 error injection on
inline constexpr uint32_t gen_update = reg::htx_prbs_update;  // bit 3 held while the control word changes
inline constexpr uint32_t gen_control = reg::htx_prbs_control;
inline constexpr uint32_t gen_fixed_a = reg::htx_prbs_fixed_a;  // four words, then the second copy at 0x1e290c
inline constexpr uint32_t gen_fixed_b = reg::htx_prbs_fixed_b;
inline constexpr uint32_t gen_commit = reg::htx_prbs_commit;  // bit 4 set after the control word
// Bit 15 starts the injection and bits 0-2 take cfg.
inline constexpr uint32_t inject_control = reg::htx_inject_control;
// Bits 8-14 take hi and bits 0-6 take lo.
inline constexpr uint32_t inject_values = reg::htx_inject_values;
inline constexpr uint32_t gen_running = reg::htx_squelch;  // 1 while a running generator is re-programmed
// Has its enable and odd-enable flags at bits 15 and 14, the same places as gen_control, so the
// two query functions only switch the address.
inline constexpr uint32_t ltx_test_gen = reg::ltx_test_gen;
// Bit 0 is set when a checker is enabled. Disabling leaves it set, which is why the enabled query
// also tests the arm and run bits.
inline constexpr uint32_t chk_enabled = reg::lrx_capture_mask_b;
inline constexpr uint32_t chk_arm_status = reg::lrx_prbs_armed;
inline constexpr uint32_t chk_arm = reg::lrx_mode;  // bit 4
// Cleared around the arming strobe; arm_checker sets it to 1 again if it was non-zero,
// arm_checker_always leaves it at 0.
inline constexpr uint32_t chk_hold = reg::lrx_dsp_state;
// Bits 0-3 and 8-15 come from the rules, bit 4 runs the checker, bit 5 selects the LSB view, bit 6
// latches the counters and bit 7 marks a combined stream.
inline constexpr uint32_t chk_control = reg::lrx_prbs_control;
inline constexpr uint32_t chk_pattern = reg::lrx_prbs_pattern;
inline constexpr uint32_t chk_aux = reg::lrx_prbs_aux;
inline constexpr uint32_t chk_errors_lo = reg::lrx_prbs_errors_lo;
inline constexpr uint32_t chk_errors_hi = reg::lrx_prbs_errors_hi;
inline constexpr uint32_t chk_bits = reg::lrx_prbs_bits;  // three words, bits 0-47
// Bit 15 is lock, bit 3 inversion and bits 0-2 the checker's pattern code.
inline constexpr uint32_t chk_status = reg::lrx_prbs_status;
inline constexpr uint32_t chk_arm_write = reg::lrx_strobe;
inline constexpr uint32_t signal = reg::lrx_signal;
inline constexpr uint32_t fw_word = reg::lrx_word;      // bit 15: the lane is up, so the checker can be armed
}  // namespace preg

constexpr int32_t pattern_count = 9;
// Equal to pattern_count, the first index outside the table, so vega_dbg_translate_synth_pat
// prints it as "None".
constexpr int32_t pattern_none = 9;
// This pattern and PRBS58 have no checker code of their own: vega_prbs_get_rx_hdwr_pat would turn
// them into 1, the code of PRBS7, so the checker configuration refuses them first.
constexpr int32_t pattern_prbs9_4 = 1;
constexpr int32_t pattern_prbs58 = 8;
// The older firmware's package code is bits 0-5 alone.
constexpr uint32_t reverse_gearbox_mask = per_build<uint32_t>(0x17f, 0x3f);
// Compared after masking. In the current build bit 7 is ignored, so 0x181 & 0x17f = 0x101 still
// matches.
constexpr uint32_t reverse_gearbox_package = per_build<uint32_t>(0x101, 0x1);
// The largest value of the 48-bit counter; a reading equal to it is treated as saturated.
constexpr uint64_t counter_full = 0xffffffffffffull;
constexpr uint32_t errors_full = 0xffffffffu;

// The index in the table is the pattern number used in the rules; gen_code is what the generator
// register takes. The two differ: PRBS9_4 is number 1 with code 3, and PRBS31 is number 7 with
// code 0.
struct Pattern {
  const char *text;
  uint16_t gen_code;
};
constexpr Pattern patterns[pattern_count] = {{"PRBS7", 1},  {"PRBS9_4", 3}, {"PRBS9_5", 2},
                                             {"PRBS11", 4}, {"PRBS13", 5},  {"PRBS15", 6},
                                             {"PRBS23", 7}, {"PRBS31", 0},  {"PRBS58", 8}};

bool host_side(uint32_t intf) { return intf == VEGA_INTF_HRX || intf == VEGA_INTF_HTX; }
const char *side_text(uint32_t intf) { return host_side(intf) ? "Host" : "Line"; }
// Knows only HRX as host, unlike side_text, which also counts HTX.
const char *rx_side_text(uint32_t intf) { return intf == VEGA_INTF_HRX ? "Host" : "Line"; }
const char *true_false(bool v) { return v ? "True" : "False"; }

uint32_t lowest_channel(uint32_t die, uint32_t intf) {
  // Line sides start at channel 0 whatever the package, so the register is not read for them. The
  // combined HRX and HTX mask counts as a host side.
  if (intf != VEGA_INTF_HRX && intf != VEGA_INTF_HTX && intf != (VEGA_INTF_HRX | VEGA_INTF_HTX)) return 0;
  return (vega_reg_read(die, preg::package) & reverse_gearbox_mask) == reverse_gearbox_package ? 4 : 0;
}

uint32_t ingress(uint32_t channel, uint32_t intf) {
  return vega_channel_rebase_to_ingress(channel, static_cast<vega_intf_t>(intf));
}

// A print of "<what> pointer cannot be NULL!" for a NULL pointer, and false.
bool given(const void *p, const char *name, const char *what) {
  if (p) return true;
  ZERUD_PRINTF(name, "%s pointer cannot be NULL!\n", what);
  return false;
}

// Channels from the side's lowest (4 on a reverse-gearbox host side) to 7; otherwise a print of "<side> <what>
// channel must be in the range L..7", and false.
bool channel_in_range(const char *name, uint32_t die, uint32_t channel, uint32_t intf, const char *side,
                      const char *what) {
  const uint32_t lowest = lowest_channel(die, intf);
  // On a reverse-gearbox host side channels 0-3 are refused; elsewhere 0-7 pass.
  if (channel >= lowest && channel <= 7) return true;
  ZERUD_PRINTF(name, "%s %s channel must be in the range %d..%d\n", side, what, static_cast<int>(lowest), 7);
  return false;
}

// One stream of the checker: lock, pattern, inversion and errors. Returns whether it is locked.
bool read_stream(uint32_t die, uint32_t c, bool twice, uint8_t &lock, int32_t &pattern, uint8_t &invert,
                 uint32_t &errors) {
  // The whole signal word is tested: with no bit set in it the lock bit is not believed, and the
  // stream counts as unlocked.
  const uint16_t s = vega_reg_channel_read(die, c, preg::signal);
  uint16_t t = vega_reg_channel_read(die, c, preg::chk_status);
  if (twice) t = vega_reg_channel_read(die, c, preg::chk_status);  // the first read after a select is stale
  lock = s != 0 && ((t >> 15) & 1u);
  // Pattern, inversion and errors are filled in even without lock, so the caller must look at the
  // lock before using them.
  pattern = vega_prbs_get_rx_synth_pat(t & 7u);
  invert = (t >> 3) & 1u;
  errors = vega_reg_channel_read(die, c, preg::chk_errors_lo) +
           (static_cast<uint32_t>(vega_reg_channel_read(die, c, preg::chk_errors_hi)) << 16);
  return lock;
}

void print_stream(const char *name, uint8_t lock, int32_t pattern, uint8_t invert, uint32_t errors,
                  const vega_prbs_chk_status_t &s, bool with_saturated = true) {
  ZERUD_PRINTF(name, "  Lock Status               : %s\n", true_false(lock));
  ZERUD_PRINTF(name, "  Pattern                   : %s\n", vega_dbg_translate_synth_pat(pattern));
  ZERUD_PRINTF(name, "  Invert Status             : %s\n", true_false(invert));
  ZERUD_PRINTF(name, "  Errored Bit Count         : %u\n", errors);
  ZERUD_PRINTF(name, "  Total Bit Count           : %lu\n", static_cast<unsigned long>(s.total_bits));
  if (with_saturated) ZERUD_PRINTF(name, "  Total Bit Count Saturated : %s\n", true_false(s.saturated));
}

void print_ber(const char *name, uint32_t errors, const vega_prbs_chk_status_t &s) {
  // A counter that has reached its end no longer gives a meaningful ratio, so no number is
  // printed.
  if (s.saturated) {
    ZERUD_PRINTF(name, "  Bit Error Rate            : N/A\n");
    return;
  }
  ZERUD_PRINTF(name, "  Bit Error Rate            : %u/%lu.0\n", errors, static_cast<unsigned long>(s.total_bits));
  // Guards the division: with no bits counted only the fraction is shown. Five errors in 1280 bits
  // print "5/1280.0" and then "3.91e-03".
  if (s.total_bits)
    ZERUD_PRINTF(name, "  Bit Error Rate            : %2.2e\n",
                 static_cast<double>(errors) / static_cast<double>(s.total_bits));
}

// The arming sequence of a checker whose lane is up. True when the checker took it.
bool arm_checker(uint32_t die, uint32_t c) {
  const uint16_t v = vega_reg_channel_read(die, c, preg::chk_arm);
  // Bit 4 is taken low and then high, which gives a rising edge even if it was set before. Both
  // writes come from one read, so the other bits keep their values.
  vega_reg_channel_write(die, c, preg::chk_arm, v & ~0x10u);
  vega_reg_channel_write(die, c, preg::chk_arm, v | 0x10u);
  // The value comes from the status address, while the strobe is written through chk_arm_write;
  // its other bits are carried along in u.
  const uint16_t u = vega_reg_channel_read(die, c, preg::chk_arm_status);
  const uint16_t w = vega_reg_channel_read(die, c, preg::chk_hold);
  // The hold word must be 0 while bit 9 is pulsed. It is set again at the end, to 1 and not to its
  // former value.
  if (w) vega_reg_channel_write(die, c, preg::chk_hold, 0);
  // If bit 9 is already high, it has to drop first, or the next write would make no rising edge.
  if (u & 0x200u) vega_reg_channel_write(die, c, preg::chk_arm_write, u & ~0x200u);
  vega_reg_channel_write(die, c, preg::chk_arm_write, u | 0x200u);
  // The mask 0xfdaf ends the pulse by clearing bit 9 and clears bits 6 and 4 as well.
  vega_reg_channel_write(die, c, preg::chk_arm_write, u & 0xfdafu);
  if (w) vega_reg_channel_write(die, c, preg::chk_hold, 1);
  // Read back as proof: arming counts only if bit 9 has gone low again and the arm bit is still
  // set.
  const uint16_t after = vega_reg_channel_read(die, c, preg::chk_arm_status);
  return !(after & 0x200u) && (vega_reg_channel_read(die, c, preg::chk_arm) & 0x10u);
}

// The older arming: every step runs whatever the lane does, and the hold word is left at 0.
void arm_checker_always(uint32_t die, uint32_t c) {
  vega_reg_channel_write(die, c, preg::chk_hold, 0);
  const uint16_t v = vega_reg_channel_read(die, c, preg::chk_arm);
  vega_reg_channel_write(die, c, preg::chk_arm, v & ~0x10u);
  vega_reg_channel_write(die, c, preg::chk_arm, v | 0x10u);
  // Reads the strobe register itself, so its last write restores everything but bit 9, which ends
  // low. Nothing is checked afterwards, so the caller reports success.
  const uint16_t w = vega_reg_channel_read(die, c, preg::chk_arm_write);
  vega_reg_channel_write(die, c, preg::chk_arm_write, w & ~0x200u);
  vega_reg_channel_write(die, c, preg::chk_arm_write, w | 0x200u);
  vega_reg_channel_write(die, c, preg::chk_arm_write, w & ~0x200u);
}

void write_checker_config(uint32_t die, uint32_t c, const vega_prbs_chk_rules_t &r) {
  // Read first because bits 4-6 (run, view and latch) are carried over into the new word.
  const uint16_t ctrl = vega_reg_channel_read(die, c, preg::chk_control);
  // In the older build only the flag value 1 sets bits 1-3: a multiple of it would reach the run bit.
  const bool flag_set = older_build ? r.ctrl_flag == 1 : r.ctrl_flag != 0;
  const uint32_t flag = flag_set ? 0xeu : 0u;
  // The flag bits 1-3 are ORed over ctrl_lo, which uses bits 0-3. The default rules give 0x0401
  // plus the kept bits: ctrl_hi 4 in the high byte, ctrl_lo 1 and no flag.
  vega_reg_channel_write(die, c, preg::chk_control,
                         static_cast<uint32_t>(r.ctrl_hi) << 8 | (r.combined ? 0x80u : 0u) | (ctrl & 0x70u) | flag |
                             (r.ctrl_lo & 0xfu));
  // The code is written three times side by side in bits 0-8: pattern 7 gives 0x1ff. Bits 9-15
  // keep their values.
  const uint32_t hw = vega_prbs_get_rx_hdwr_pat(r.pattern) & 7u;
  const uint16_t pat = vega_reg_channel_read(die, c, preg::chk_pattern);
  vega_reg_channel_write(die, c, preg::chk_pattern, (pat & 0xfe00u) | hw | hw << 3 | hw << 6);
  const uint16_t aux = vega_reg_channel_read(die, c, preg::chk_aux);
  // Bits 14-15 are kept and aux_hi goes to bits 9-13. The defaults 4 and 64 give 0x0800 | 0x40 =
  // 0x0840.
  vega_reg_channel_write(die, c, preg::chk_aux, (aux & 0xc000u) | (r.aux_hi & 0x1fu) << 9 | r.aux_lo);
  // The run bit is dropped and raised only now, after pattern and aux are in place, so the checker
  // restarts with the complete configuration.
  const uint16_t run = vega_reg_channel_read(die, c, preg::chk_control);
  vega_reg_channel_write(die, c, preg::chk_control, run & ~0x10u);
  vega_reg_channel_write(die, c, preg::chk_control, run | 0x10u);
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

const char *vega_dbg_translate_synth_pat(int32_t pattern) {
  return pattern >= 0 && pattern < pattern_count ? patterns[pattern].text : "None";
}

// An unknown pattern gives 0, which is also the code of PRBS31; a caller that must tell them apart
// has to check the range itself.
uint16_t vega_prbs_get_hdwr_pat(int32_t pattern) {
  return pattern >= 0 && pattern < pattern_count ? patterns[pattern].gen_code : 0;
}

// Inverse of vega_prbs_get_hdwr_pat by searching the table: code 3 gives 1, code 0 gives 7, and a
// code not in the table gives pattern_none.
uint8_t vega_prbs_get_synth_pat(uint32_t hw) {
  for (int32_t p = 0; p < pattern_count; ++p)
    if (patterns[p].gen_code == hw) return static_cast<uint8_t>(p);
  return pattern_none;
}

// The checker has its own codes: 2-7 are the pattern numbers themselves, and everything else
// becomes 1, which reads back as PRBS7.
uint16_t vega_prbs_get_rx_hdwr_pat(int32_t pattern) {
  return pattern >= 2 && pattern <= 7 ? static_cast<uint16_t>(pattern) : 1;
}

uint8_t vega_prbs_get_rx_synth_pat(uint32_t hw) {
  if (hw == 1) return 0;
  return hw >= 2 && hw <= 7 ? static_cast<uint8_t>(hw) : pattern_none;
}

int vega_tx_prbs_rules_set_default(vega_prbs_gen_rules_t *rules) {
  if (!given(rules, "vega_tx_prbs_rules_set_default", "PRBS Generator rules")) return -1;
  memset(rules, 0, sizeof *rules);
  rules->enable = 1;
  rules->combined = 1;
  // Pattern 7 is PRBS31 for both halves of the control word.
  rules->pattern_hi = rules->pattern_lo = 7;
  // Takes effect only when mode is changed to 1; the mode left here is 0, and the configuration
  // then does not write these words.
  for (uint16_t &w : rules->fixed_pattern) w = 0x3333;
  return 0;
}

int vega_rx_prbs_rules_set_default(vega_prbs_chk_rules_t *rules) {
  if (!given(rules, "vega_rx_prbs_rules_set_default", "PRBS Checker rules")) return -1;
  memset(rules, 0, sizeof *rules);
  rules->enable = 1;
  rules->pattern_aux = 7;
  rules->pattern = 7;
  rules->ctrl_hi = 4;
  rules->ctrl_lo = 1;
  rules->aux_hi = 4;
  rules->aux_lo = 64;
  return 0;
}

// A running generator is re-programmed inside two brackets: gen_running is held at 1 outside and
// the update bit is held inside. Both are undone in reverse order once the new word is committed,
// so the steps must keep their order.
int vega_tx_prbs_gen_config(uint32_t die, uint32_t channel, uint32_t intf, const vega_prbs_gen_rules_t *rules) {
  static const char *const name = "vega_tx_prbs_gen_config";
  if (!given(rules, name, "PRBS Generator rules") ||
      !channel_in_range(name, die, channel, intf, side_text(intf), "side PRBS generator"))
    return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t c = ingress(channel, intf);
  const uint16_t path = vega_reg_channel_read(die, c, preg::gen_path);
  if (!rules->enable) {
    vega_reg_channel_write(die, c, preg::gen_path, path & ~0x8u);
    // Zeroing the whole word also clears both enable bits, so the next enable sees the generator
    // as stopped.
    vega_reg_channel_write(die, c, preg::gen_control, 0);
  } else {
    vega_reg_channel_write(die, c, preg::gen_path, path | 0x8u);
    const uint16_t old = vega_reg_channel_read(die, c, preg::gen_control);
    // Saved so that the exact previous value can be put back at the end, instead of assuming it
    // was 0.
    const uint16_t running = vega_reg_channel_read(die, c, preg::gen_running);
    // Either enable bit, 15 or 14, counts as running.
    const bool was_on = (old & 0xc000u) != 0;
    if (was_on) vega_reg_channel_write(die, c, preg::gen_running, 1);
    vega_reg_channel_rmw(die, c, preg::gen_update, 0x8, 0x8);
    // Both copies get the same four words, before the control word that selects the mode.
    if (rules->mode == 1)
      for (uint32_t base : {preg::gen_fixed_a, preg::gen_fixed_b})
        for (uint32_t i = 0; i < 4; ++i) vega_reg_channel_write(die, c, base + i, rules->fixed_pattern[i]);
    // The default rules give 0x8000, since PRBS31 has code 0. With PRBS13 (code 5) in both halves
    // it is 0x8055. Bit 11 is set when the stream is not combined.
    vega_reg_channel_write(die, c, preg::gen_control,
                           static_cast<uint32_t>(rules->enable & 1u) << 15 | static_cast<uint32_t>(rules->odd_enable & 1u)
                               << 14 | (rules->combined == 1 ? 0u : 0x800u) | (rules->mode & 7u) << 8 |
                               (vega_prbs_get_hdwr_pat(rules->pattern_hi) & 0xfu) << 4 |
                               (vega_prbs_get_hdwr_pat(rules->pattern_lo) & 0xfu));
    vega_reg_channel_write(die, c, preg::gen_commit, vega_reg_channel_read(die, c, preg::gen_commit) | 0x10u);
    vega_reg_channel_rmw(die, c, preg::gen_update, 0, 0x8);
    if (was_on) vega_reg_channel_write(die, c, preg::gen_running, running);
  }
  return lock.release() ? -1 : 0;
}

int vega_tx_error_inject(uint32_t die, uint32_t channel, uint32_t intf, uint8_t enable, uint32_t cfg, uint8_t hi,
                         uint8_t lo) {
  const uint32_t c = ingress(channel, intf);
  DieLock lock(die);
  if (!lock.held()) return -1;
  if (enable) {
    vega_reg_channel_rmw(die, c, preg::gen_path, 0x40, 0x40);
    // The start bit goes low before cfg, hi and lo are changed and high only after them, so
    // injection begins with the complete new setting.
    vega_reg_channel_rmw(die, c, preg::inject_control, 0, 0x8000);
    vega_reg_channel_rmw(die, c, preg::inject_control, cfg, 0x7);
    vega_reg_channel_rmw(die, c, preg::inject_values, static_cast<uint32_t>(hi) << 8, 0x7f00);
    vega_reg_channel_rmw(die, c, preg::inject_values, lo, 0x7f);
    vega_reg_channel_rmw(die, c, preg::inject_control, 0x8000, 0x8000);
  } else {
    // Switching off runs the other way round: the injector is stopped first, then its path is
    // closed.
    vega_reg_channel_rmw(die, c, preg::inject_control, 0, 0x8000);
    vega_reg_channel_rmw(die, c, preg::gen_path, 0, 0x40);
  }
  return lock.release() ? -1 : 0;
}

bool vega_txd_test_pattern_generator_is_enabled(uint32_t die, uint32_t channel, uint32_t intf) {
  const uint32_t reg = intf == VEGA_INTF_LTX ? preg::ltx_test_gen : preg::gen_control;
  return (vega_reg_channel_read(die, channel, reg) >> 15) & 1u;
}

bool vega_txd_test_pattern_generator_odd_is_enabled(uint32_t die, uint32_t channel, uint32_t intf) {
  const uint32_t reg = intf == VEGA_INTF_LTX ? preg::ltx_test_gen : preg::gen_control;
  return (vega_reg_channel_read(die, channel, reg) >> 14) & 1u;
}

void vega_package_get_channels(uint32_t die, uint32_t intf, uint32_t *lowest, uint32_t *highest) {
  // Both pointers are required: with one missing, the other is not written either.
  if (!lowest || !highest) return;
  *lowest = 0;
  *highest = 7;
  *lowest = lowest_channel(die, intf);
}

bool vega_rx_prbs_chk_is_enabled(uint32_t die, uint32_t channel, uint32_t intf) {
  const uint32_t c = ingress(channel, intf);
  DieLock lock(die);  // a failed lock is reported and the reads stand
  // Enabled means all three: the enable bit, the arm bit and the run bit. Disabling through
  // vega_rx_prbs_chk_config clears the last two.
  const bool on = (vega_reg_channel_read(die, c, preg::chk_enabled) & 1u) &&
                  (vega_reg_channel_read(die, c, preg::chk_arm) & 0x10u) &&
                  (vega_reg_channel_read(die, c, preg::chk_control) & 0x10u);
  lock.release();
  return on;
}

int vega_rx_prbs_chk_config(uint32_t die, uint32_t channel, uint32_t intf, const vega_prbs_chk_rules_t *rules) {
  static const char *const name = "vega_rx_prbs_chk_config";
  if (!rules) {
    ZERUD_LOG(name, "%s: [CRITICAL]%s PRBS Checker rules pointer cannot be NULL!\n", rx_side_text(intf));
    return -1;
  }
  // Refused before the lock and before any register access, so a running checker is left as it
  // was.
  if (rules->pattern == pattern_prbs9_4 || rules->pattern == pattern_prbs58) {
    ZERUD_LOG(name, "%s: [CRITICAL]%s Checker does not support checking %s\n", rx_side_text(intf),
              vega_dbg_translate_synth_pat(rules->pattern));
    return -1;
  }
  if (!channel_in_range(name, die, channel, intf, rx_side_text(intf), "PRBS checker")) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t c = ingress(channel, intf);
  // Remains -1 in the current build when the lane is down: the configuration is still written, but
  // the caller learns that the checker was not armed.
  int rc = -1;
  if (!rules->enable) {
    vega_reg_channel_write(die, c, preg::chk_arm, vega_reg_channel_read(die, c, preg::chk_arm) & ~0x10u);
    vega_reg_channel_write(die, c, preg::chk_control, vega_reg_channel_read(die, c, preg::chk_control) & ~0x10u);
    rc = 0;
  } else {
    vega_reg_channel_write(die, c, preg::chk_enabled, vega_reg_channel_read(die, c, preg::chk_enabled) | 1u);
    if constexpr (older_build) {
      arm_checker_always(die, c);
      rc = 0;
    } else {
      // Armed only while the lane is up; the configuration is written either way.
      if ((vega_reg_channel_read(die, c, preg::fw_word) >> 15) & 1u) rc = arm_checker(die, c) ? 0 : -1;
    }
    write_checker_config(die, c, *rules);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_rx_prbs_chk_status(uint32_t die, uint32_t channel, uint32_t intf, vega_prbs_chk_status_t *status) {
  static const char *const name = "vega_rx_prbs_chk_status";
  if (!status) {
    ZERUD_PRINTF(name, "%s PRBS Checker status pointer cannot be NULL!\n", rx_side_text(intf));
    return -1;
  }
  if (!channel_in_range(name, die, channel, intf, rx_side_text(intf), "PRBS checker")) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const uint32_t c = ingress(channel, intf);
  vega_prbs_chk_status_t &s = *status;
  // Fields that the path below does not fill, such as the LSB pattern and errors of a combined
  // stream, read as 0.
  memset(&s, 0, sizeof s);
  uint16_t ctrl = 0;
  if constexpr (older_build) {
    // Latch pulse and MSB view as read-modify-writes; the stream kind is read after the counters.
    vega_reg_channel_rmw(die, c, preg::chk_control, 0x40, 0x40);
    vega_reg_channel_rmw(die, c, preg::chk_control, 0, 0x40);
    s.combined = 1;
    vega_reg_channel_rmw(die, c, preg::chk_control, 0, 0x20);
  } else {
    ctrl = vega_reg_channel_read(die, c, preg::chk_control);
    // Bit 6 goes low, high and low again to latch the counters, so the words read one after
    // another below belong to one moment. The last write before the reads clears bit 5 to select
    // the MSB view.
    vega_reg_channel_write(die, c, preg::chk_control, ctrl & ~0x40u);
    vega_reg_channel_write(die, c, preg::chk_control, ctrl | 0x40u);
    vega_reg_channel_write(die, c, preg::chk_control, ctrl & ~0x40u);
    s.combined = 1;
    vega_reg_channel_write(die, c, preg::chk_control, ctrl & ~0x20u);
  }
  // An unlocked stream makes the result -1, but reading continues, so the caller still gets the
  // counters.
  int rc = read_stream(die, c, true, s.lock_msb, s.pattern_msb, s.invert_msb, s.errors_msb) ? 0 : -1;
  const uint64_t n = vega_reg_channel_read(die, c, preg::chk_bits) |
                     static_cast<uint64_t>(vega_reg_channel_read(die, c, preg::chk_bits + 1)) << 16 |
                     static_cast<uint64_t>(vega_reg_channel_read(die, c, preg::chk_bits + 2)) << 32;
  // Either counter at its end spoils the ratio, so one flag covers both.
  s.saturated = n == counter_full || s.errors_msb == errors_full;
  if constexpr (older_build) ctrl = vega_reg_channel_read(die, c, preg::chk_control);
  // Bit 7 tells a combined stream from split ones and sets the unit of the counter: 128 bits per
  // count or 64. A reading of 10 means 1280 or 640 bits. The 48-bit value shifted by 7 fits easily
  // in 64 bits.
  if (ctrl & 0x80u) {
    s.total_bits = n << 7;
    // Copied so that a caller testing both locks gets the right answer for a combined stream too.
    s.lock_lsb = s.lock_msb;
  } else {
    s.total_bits = n << 6;
    s.combined = 0;
    // Bit 5 switches the same status and error registers to the LSB stream, so the MSB values must
    // have been read before this.
    vega_reg_channel_rmw(die, c, preg::chk_control, 0x20, 0x20);
    if (!read_stream(die, c, false, s.lock_lsb, s.pattern_lsb, s.invert_lsb, s.errors_lsb)) rc = -1;
    if (s.errors_lsb == errors_full) s.saturated = 1;
  }
  if constexpr (older_build) rc = 0;  // the older read succeeds whether or not the streams are locked
  if (lock.release()) rc = -1;
  return rc;
}

int vega_rx_prbs_ber(const vega_prbs_chk_status_t *status, double *ber_msb, double *ber_lsb) {
  // Either output may be NULL. They are set to 0.0 first, so on a -1 return the zero means
  // "unknown" and not "error free".
  if (ber_msb) *ber_msb = 0.0;
  if (ber_lsb) *ber_lsb = 0.0;
  // Rejects a zero divisor and saturated counters; five errors in 1280 bits would give 0.00390625.
  if (!status || status->total_bits == 0 || status->saturated) return -1;
  const double bits = static_cast<double>(status->total_bits);
  if (ber_msb) *ber_msb = static_cast<double>(status->errors_msb) / bits;
  if (ber_lsb) *ber_lsb = static_cast<double>(status->errors_lsb) / bits;
  return 0;
}

int vega_rx_prbs_chk_status_print(uint32_t die, uint32_t channel, uint32_t intf, const vega_prbs_chk_status_t *status) {
  static const char *const name = "vega_rx_prbs_chk_status_print";
  if (!given(status, name, "PRBS Checker status")) return -1;
  const vega_prbs_chk_status_t &s = *status;
  ZERUD_PRINTF(name, "PRBS %s checker status of die: 0x%08x, channel: %d\n", intf == VEGA_INTF_HRX ? "HRX" : "LRX",
               die, static_cast<int>(channel));
  if (s.combined == 1) ZERUD_PRINTF(name, "PRBS status for COMBINED stream\n");
  else ZERUD_PRINTF(name, "PRBS status for MSB stream\n");
  print_stream(name, s.lock_msb, s.pattern_msb, s.invert_msb, s.errors_msb, s);
  if (intf == VEGA_INTF_HTX || intf == VEGA_INTF_HRX)
    ZERUD_PRINTF(name, "  Fixed Pattern Sync        : %s\n", true_false(s.fixed_pattern_sync));
  print_ber(name, s.errors_msb, s);
  if (s.combined != 1) {
    ZERUD_PRINTF(name, "PRBS status for LSB stream\n");
    // The older print gives the saturation once, with the first stream.
    print_stream(name, s.lock_lsb, s.pattern_lsb, s.invert_lsb, s.errors_lsb, s, !older_build);
    print_ber(name, s.errors_lsb, s);
  }
  // Reports whether anything was measured, not whether the stream is locked: -1 comes only from an
  // empty and unsaturated count.
  return s.total_bits == 0 && !s.saturated ? -1 : 0;
}

int vega_rx_prbs_chk_status_dump(uint32_t die, uint32_t channel, uint32_t intf, const vega_prbs_chk_rules_t *rules,
                                 uint16_t interval_s, uint16_t count) {
  if (!given(rules, "vega_rx_prbs_chk_status_dump", "PRBS Checker rules")) return -1;
  // The die stays locked through every wait: nothing else may touch the checker between polls.
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_prbs_chk_status_t s;
  // Results are ORed into rc, so one failed step makes the whole dump fail, while the remaining
  // polls still run and print.
  int rc = vega_rx_prbs_chk_config(die, channel, intf, rules);
  // This first reading is not printed; only its result counts. With count 0 the function
  // configures, reads once and prints nothing.
  rc |= vega_rx_prbs_chk_status(die, channel, intf, &s);
  for (uint16_t i = 0; i < count; ++i) {
    ZERUD_MDELAY(static_cast<uint32_t>(interval_s) * 1000u);  // at most 65,535,000 ms: no overflow
    rc |= vega_rx_prbs_chk_status(die, channel, intf, &s);
    rc |= vega_rx_prbs_chk_status_print(die, channel, intf, &s);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_rx_prbs_chk_summary_dump(uint32_t, uint32_t intf, const vega_prbs_chk_status_t *status, uint32_t first,
                                  uint32_t last) {
  static const char *const name = "vega_rx_prbs_chk_summary_dump";
  static const char *const rule = "+----+-------+--------------------------------------------------------------\n";
  // The records are indexed by channel 0-7.
  if (!status || (first <= last && last > 7)) return -1;
  ZERUD_PRINTF(name, "+---------------------------------------------------------------------------\n| %s\n%s|Ch# | Mode  | PRBS Status\n%s",
               intf == VEGA_INTF_HRX ? "HRX PRBS Statistics" : "LRX PRBS Statistics", rule, rule);
  // With first above last only the frame is printed. The check above limits last to 7, so the
  // index stays inside eight records.
  for (uint32_t ch = first; ch <= last; ++ch) {
    // Indexed by the channel number itself, not relative to first: status must point at the record
    // of channel 0.
    const vega_prbs_chk_status_t &s = status[ch];
    ZERUD_PRINTF(name, "| %2d |", static_cast<int>(ch));
    if (s.combined == 1) {
      ZERUD_PRINTF(name, "Combine|");
      if (s.lock_msb)
        ZERUD_PRINTF(name, " Locked (%s%s, ", vega_dbg_translate_synth_pat(s.pattern_msb), s.invert_msb ? "N)" : ") ");
      else
        ZERUD_PRINTF(name, " Unlocked, ");
      ZERUD_PRINTF(name, " Errors = %u", s.errors_msb);
    } else {
      ZERUD_PRINTF(name, "MSB/LSB|");
      // Split streams count as locked only together: if one is unlocked, neither pattern is shown,
      // but both error counts still are.
      if (s.lock_msb && s.lock_lsb)
        ZERUD_PRINTF(name, " Locked (MSB=%s%s, LSB=%s%s), ", vega_dbg_translate_synth_pat(s.pattern_msb),
                     s.invert_msb ? "N" : " ", vega_dbg_translate_synth_pat(s.pattern_lsb), s.invert_lsb ? "N" : " ");
      else
        ZERUD_PRINTF(name, " Unlocked, ");
      ZERUD_PRINTF(name, " Errors (MSB = %u, LSB = %u)", s.errors_msb, s.errors_lsb);
    }
    ZERUD_PRINTF(name, "\n");
  }
  ZERUD_PRINTF(name, "%s", rule);
  return 0;
}

}  // extern "C"
