// The current build's parts of the rules dump: head with versions, QC table, per-channel AFE trims and AN/LT
// columns, eleven AN technologies, training algorithm bits and target SNRs.
#include "core/fields.h"
#include "diag/rules_dump.h"

namespace VEGA_NS {
namespace {

const char *const name = rules_dump_name;

// The clock source lines of the training table come from these registers, not from the rules being
// dumped, so they show the state of the die at the time of the dump.
constexpr uint32_t host_clk_src = reg::htx_clock;
constexpr uint32_t line_clk_src = reg::ltx_clock;
// These are read per channel, on each side's AN master, for the Algorithm lines.
constexpr uint32_t host_lt_algorithm = reg::host_lt_status;
constexpr uint32_t line_lt_algorithm = reg::line_lt_status;

// One buffer serves both version texts, so the first must be printed before the second call
// overwrites it.
void header_and_versions(uint32_t die) {
  ZERUD_PRINTF(name, "\n\n\nDie ID# 0x%x : vega_interface_rules_dump \n\n", die);
  ZERUD_PRINTF(name, "Chip package type %d\n", static_cast<int>(vega_package_get_type(die)));
  char text[80] = {};
  vega_version(text, sizeof text);
  ZERUD_PRINTF(name, "\n%s", text);
  vega_version_firmware(die, text, sizeof text);
  ZERUD_PRINTF(name, "\n%s\n", text);
}

// Prints host and line next to each other from the rules alone, without reading the die. The
// values are what the query or the caller left in r, including fields the firmware level does not
// store.
void qc_table(const vega_rules &r) {
  const vega_lrx_qc_rule_t &h = r.hrx_qc, &l = r.lrx_qc;
  ZERUD_PRINTF(name, "\n\n\nHRX and LRX QC Rules Configurations\n");
  ZERUD_PRINTF(name,
               "                      |     HRX    |     LRX \n  --------------------+------------+-----------\n");
  // The host column is fixed text because vega_rx_qc_cfg stores a retry threshold for the line
  // side only.
  ZERUD_PRINTF(name, "  Retry Threshold     | %10s | %10d\n", "N.A.", l.retry_threshold);
  ZERUD_PRINTF(name, "  Pause               | %10s | %10s\n", tf_cap(flag(h.pause)), tf_cap(flag(l.pause)));
  ZERUD_PRINTF(name, "  Disable             | %10s | %10s\n", tf_cap(flag(h.dis)), tf_cap(flag(l.dis)));
  ZERUD_PRINTF(name, "  Data Md Disable     | %10s | %10s\n", tf_cap(flag(h.data_mode_dis)),
               tf_cap(flag(l.data_mode_dis)));
  ZERUD_PRINTF(name, "  Hist Disable        | %10s | %10s\n", tf_cap(flag(h.hist_dis)), tf_cap(flag(l.hist_dis)));
  ZERUD_PRINTF(name, "  Hist Data Md Disable| %10s | %10s\n", tf_cap(flag(h.hist_data_mode_dis)),
               tf_cap(flag(l.hist_data_mode_dis)));
  ZERUD_PRINTF(name, "  Full SNR Range      | %10s | %10s\n", tf_cap(flag(h.full_snr_range)),
               tf_cap(flag(l.full_snr_range)));
  ZERUD_PRINTF(name, "  BringUp Pass Max    | %10d | %10d\n", h.bringup_retry_pass_max, l.bringup_retry_pass_max);
  ZERUD_PRINTF(name, "  TearDn Fail Max     | %10d | %10d\n", h.teardown_retry_fail_max, l.teardown_retry_fail_max);
  ZERUD_PRINTF(name, "  SNR Threshold       | %10d | %10d\n", h.snr_threshold, l.snr_threshold);
  ZERUD_PRINTF(name, "  SNR Threshld TearDn | %10d | %10d\n", h.teardown_snr_threshold, l.teardown_snr_threshold);
  ZERUD_PRINTF(name, "  Interrupt No TearDn | %10s | %10s\n", tf_cap(flag(h.interrupt_no_teardown)),
               tf_cap(flag(l.interrupt_no_teardown)));
  ZERUD_PRINTF(name, "\n");
}

// Prints one row for each channel set in bitmap; an empty bitmap leaves just the heading. The last
// two columns come from the side's training rules, so lt must belong to the same side as rx.
void rx_table(const vega_interface_rx_rules_t &rx, uint8_t bitmap, const vega_kran_training_rules_t &lt) {
  ZERUD_PRINTF(name,
               "     |         |          |        |          |              |      |          |           |       "
               "  |         |           | Extended  |\n  Ch | NRZ/PAM | Gray Map | Invert | Precoder | DSP Mode     "
               "| CTLE | AFE Trim | VGA Track | PPM Trk | PGA ATT | CTLE tune | link time |\n  ---+---------+-------"
               "---+--------+----------+--------------+------+----------+-----------+---------+---------+-----------"
               "+-----------|\n");
  for (int c = 0; c < 8; ++c) {
    if (!((bitmap >> c) & 1)) continue;
    // Inversion is one bit per channel, and CTLE and AFE trim are arrays indexed by channel. The
    // other columns are settings of the whole side and repeat on every row. The last column shows
    // only whether extended link time is enabled; its length is in the training table.
    ZERUD_PRINTF(name, "  %2d | %7s | %8s | %6s | %8s | %12s | %4x | %8s | %9s | %7d | %7s | %9s | %9s |\n", c,
                 vega_dbg_translate_signalling(raw(rx.signalling)), tf_cap(flag(rx.gray_mapping)),
                 tf_cap((rx.invert_chan >> c) & 1), tf_cap(flag(rx.dfe_precoder_en)),
                 vega_dbg_translate_dsp_mode(raw(rx.dsp_mode)), rx.ctle[c],
                 vega_dbg_translate_afe_trim(raw(rx.afe_trim_array[c])), tf_cap(flag(rx.vga_tracking_en)),
                 static_cast<int>(rx.ppm_tracking), tf_cap(flag(rx.pga_att_en)), tf_cap(flag(lt.ctle_tune)),
                 tf_cap(flag(lt.extended_link_time_en)));
  }
}

// Bit 0 is tested first and wins over bit 8: 0x101 gives REF_CLK, 0x100 gives LPBK_CLK, and with
// both clear the answer is RECOV_CLK.
const char *clk_src_text(uint16_t v) {
  if (v & 0x1) return "REF_CLK";
  if (v & 0x100) return "LPBK_CLK";
  return "RECOV_CLK";
}

// Mixes two sources: most rows show the rules, while Clk Src and the Algorithm rows are read from
// the die during printing. The two can therefore disagree if the rules were not just queried. It
// takes no DieLock itself.
void training_table(uint32_t die, const vega_kran_side_rules_t &h, const vega_kran_side_rules_t &l) {
  const vega_kran_training_rules_t &a = h.training, &b = l.training;
  ZERUD_PRINTF(name,
               "  ===========================================\n  Training\n"
               "  ----------------------+------------+-----------\n");
  ZERUD_PRINTF(name,
               "                        |     Host   |     Line\n"
               "  ----------------------+------------+-----------\n");
  ZERUD_PRINTF(name, "  Enable                | %10s | %10s\n", yn(flag(a.enable)), yn(flag(b.enable)));
  ZERUD_PRINTF(name, "  Train Terminate       | %10s | %10s\n", yn(flag(a.tune_term)), yn(flag(b.tune_term)));
  ZERUD_PRINTF(name, "  CTLE Tune             | %10s | %10s\n", yn(flag(a.ctle_tune)), yn(flag(b.ctle_tune)));
  ZERUD_PRINTF(name, "  CTLE Cache            | %10s | %10s\n", yn(flag(a.ctle_cache)), yn(flag(b.ctle_cache)));
  ZERUD_PRINTF(name, "  Extended link time    | %10d | %10d\n", a.extended_link_time, b.extended_link_time);
  ZERUD_PRINTF(name, "  Honor ieee link time  | %10s | %10s\n", yn(flag(a.honor_ieee_link_time)),
               yn(flag(b.honor_ieee_link_time)));
  ZERUD_PRINTF(name, "  PAM4 FIR Scan         | %10s | %10s\n", yn(flag(a.pam4_fir_scan)), yn(flag(b.pam4_fir_scan)));
  ZERUD_PRINTF(name, "  Clk Src               | %10s | %10s\n", clk_src_text(vega_reg_read(die, host_clk_src)),
               clk_src_text(vega_reg_read(die, line_clk_src)));
  // The algorithm bits are looked up on the AN master channel, so an.master must already hold a
  // usable channel number for both sides.
  const uint16_t ha = vega_reg_channel_read(die, h.an.master, host_lt_algorithm);
  const uint16_t la = vega_reg_channel_read(die, l.an.master, line_lt_algorithm);
  // Picks one of two texts by bit n. A value of 0x14 has bits 2 and 4 set and prints USER_INIT,
  // SM_STEP, SEND and SM STEP.
  auto bit = [](uint16_t v, int n, const char *set, const char *clear) { return (v >> n) & 1 ? set : clear; };
  ZERUD_PRINTF(name, "  Algorithm             |\n");
  ZERUD_PRINTF(name, "     Init               | %10s | %10s\n", bit(ha, 2, "USER_INIT", "IEEE_INIT"),
               bit(la, 2, "USER_INIT", "IEEE_INIT"));
  ZERUD_PRINTF(name, "     Tune Step          | %10s | %10s\n", bit(ha, 3, "LG_STEP", "SM_STEP"),
               bit(la, 3, "LG_STEP", "SM_STEP"));
  ZERUD_PRINTF(name, "     Preset             | %10s | %10s\n", bit(ha, 4, "SEND", "SKIP"), bit(la, 4, "SEND", "SKIP"));
  ZERUD_PRINTF(name, "     Fir Step           | %10s | %10s\n", bit(ha, 5, "LG STEP", "SM STEP"),
               bit(la, 5, "LG STEP", "SM STEP"));
  // The duty cycle is printed in hexadecimal, unlike the decimal counts around it.
  ZERUD_PRINTF(name, "  Algorithm duty cycle  | %10x | %10x\n", a.algorithm_duty_cycle, b.algorithm_duty_cycle);
  ZERUD_PRINTF(name, "  Retry Threshold       | %10d | %10d\n", a.retry_threshold, b.retry_threshold);
}

// Prints one column per channel for each side. The crossbar entry decides whether a channel's
// target is shown at all.
void target_snr(const vega_rules &r) {
  ZERUD_PRINTF(name, "\n\n  Target SNR \n");
  ZERUD_PRINTF(name, "   Ch #      |   0   |   1   |   2   |   3   |   4   |   5   |   6   |   7\n");
  ZERUD_PRINTF(name, "  -----------+-------+-------+-------+-------+-------+-------+-------+-------\n");
  // Pairs each side's targets with its transmit crossbar so that one loop can print both. The Line
  // label starts with a newline because the loop does not end a row itself.
  const struct {
    const char *label;
    const uint16_t *snr;
    const uint8_t *xbar;
  } rows[] = {{"   Host      ", r.kran.host.training.target_snr, r.xbar.htx},
              {"\n   Line      ", r.kran.line.training.target_snr, r.xbar.ltx}};
  for (const auto &row : rows) {
    ZERUD_PRINTF(name, "%s", row.label);
    for (int c = 0; c < 8; ++c) {
      // A crossbar entry of 0xff marks a column without a target to show, so dashes replace
      // whatever number the rules hold there.
      if (row.xbar[c] == 0xff)
        ZERUD_PRINTF(name, "| -- ");
      else
        ZERUD_PRINTF(name, "| %5d ", row.snr[c]);
    }
  }
}

}  // namespace

// The technologies in the order the dump shows them.
const char *const an_technology_texts[] = {
    "10gbase_kr",   "25gbase_kr",   "40gbase_kr4",  "40gbase_cr4",  "50gbase_kr",  "50gbase_kr2",
    "100gbase_kr2", "100gbase_kr4", "100gbase_cr4", "200gbase_kr4", "400gbase_kr8"};

// Counted from the texts, so it follows the list by itself; the slots in an_technology must be
// kept in step by hand.
const int an_technology_count = sizeof an_technology_texts / sizeof *an_technology_texts;

// The pointers stand in the order of an_technology_texts, so one index gives both a name and its
// capability; a new technology must go into the same place in both. The slot is not range checked
// and must be below an_technology_count. The result refers into an and is valid only as long as
// that object lives.
const vega_kran_an_capability_t &an_technology(const AnRules &an, int slot) {
  const vega_kran_an_capability_t *slots[VEGA_KRAN_AN_TECHNOLOGIES] = {
      &an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,  &an.an_40gbase_cr4,
      &an.an_50gbase_kr,   &an.an_50gbase_kr2,  &an.an_100gbase_kr2, &an.an_100gbase_kr4,
      &an.an_100gbase_cr4, &an.an_200gbase_kr4, &an.an_400gbase_kr8};
  return *slots[slot];
}

void rules_dump_head(uint32_t die) { header_and_versions(die); }

// The casts give the variadic call the unsigned type that %u expects, whatever the width of the
// fields.
void rules_dump_hmux_timer(const vega_hmux_timer_rules_t &t) {
  ZERUD_PRINTF(name, "    timeout_squelch_en:   %s\n", tf(flag(t.timeout_squelch_en)));
  ZERUD_PRINTF(name, "    timeout_to_lf:        %u sec\n", static_cast<unsigned>(t.timeout_to_lf));
  ZERUD_PRINTF(name, "    timeout_to_lf_in_ms:  %u msec\n", static_cast<unsigned>(t.timeout_to_lf_in_ms));
}

// Fixes the order of the dump and the pairing of its inputs: HRX goes with the host training rules
// and LRX with the line ones. Only training_table needs the die; the other sections get just the
// rules.
void rules_dump_sides(uint32_t die, const vega_rules &r) {
  qc_table(r);
  ZERUD_PRINTF(name, "\n\nHRX Rules\n");
  rx_table(r.hrx, r.channels.hrx, r.kran.host.training);
  ZERUD_PRINTF(name, "\nHTX Rules\n");
  rules_dump_tx_table(r.htx, r.channels.htx);
  ZERUD_PRINTF(name, "\n\nLRX Rules\n");
  rx_table(r.lrx, r.channels.lrx, r.kran.line.training);
  ZERUD_PRINTF(name, "\nLTX Rules\n");
  rules_dump_tx_table(r.ltx, r.channels.ltx);
  rules_dump_an_table(r.kran.host.an, r.kran.line.an);
  training_table(die, r.kran.host, r.kran.line);
  target_snr(r);
}

}  // namespace VEGA_NS
