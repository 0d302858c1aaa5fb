// The older build's parts of the rules dump: one AFE trim per side, eight AN technologies, no QC table.
#include "core/fields.h"
#include "diag/rules_dump.h"

namespace VEGA_NS {
namespace {

const char *const name = rules_dump_name;

// The older record keeps one AFE trim per side: 2 is 0 dB, anything else the -4 dB default.
const char *afe_text(const VEGA_AFE_TRIM &v) { return raw(v) == VEGA_AFE_TRIM_0dB ? "0dB" : "-4dB"; }

// Bit c of the bitmap selects channel c: 0x0f prints rows 0 to 3, and 0 leaves just the heading.
// Only the invert bit and CTLE differ between rows; the other settings are held once per side and
// repeat on each row.
void rx_table(const vega_interface_rx_rules_t &rx, uint8_t bitmap) {
  ZERUD_PRINTF(name,
               "  Ch | NRZ/PAM | Gray Map | Invert | Precoder | DSP Mode     | CTLE | AFE Trim | VGA Track\n"
               "  ---+---------+----------+--------+----------+--------------+------+----------+----------\n");
  for (int c = 0; c < 8; ++c) {
    if (!((bitmap >> c) & 1)) continue;
    // CTLE is printed in hexadecimal, so a value of 10 shows as "a". invert_chan is a mask with
    // one bit per channel.
    ZERUD_PRINTF(name, "  %2d | %7s | %8s | %6s | %8s | %12s | %4x | %8s | %9s\n", c,
                 vega_dbg_translate_signalling(raw(rx.signalling)), tf_cap(flag(rx.gray_mapping)),
                 tf_cap((rx.invert_chan >> c) & 1), tf_cap(flag(rx.dfe_precoder_en)),
                 vega_dbg_translate_dsp_mode(raw(rx.dsp_mode)), rx.ctle[c], afe_text(rx.afe_trim),
                 tf_cap(flag(rx.vga_tracking_en)));
  }
}

// The first argument fills the Host column and the second the Line column; swapping them would
// mislabel the values without any error.
void training_table(const vega_kran_training_rules_v0 &a, const vega_kran_training_rules_v0 &b) {
  ZERUD_PRINTF(name,
               "  =========================================\n  Training\n"
               "  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "                  |     Host   |     Line\n  ----------------+------------+-----------\n");
  ZERUD_PRINTF(name, "  Enable          | %10s | %10s\n", yn(flag(a.enable)), yn(flag(b.enable)));
  // The clock source is shown as its numeric code, not as text.
  ZERUD_PRINTF(name, "  Clk Src         | %10d | %10d\n", static_cast<int>(raw(a.clk_src)),
               static_cast<int>(raw(b.clk_src)));
  ZERUD_PRINTF(name, "  Retry Threshold | %10d | %10d\n", a.retry_threshold, b.retry_threshold);
}

}  // namespace

// The technologies in the order the dump shows them.
const char *const an_technology_texts[] = {
    "10gbase_kr", "25gbase_kr", "40gbase_kr4", "40gbase_cr4", "50gbase_kr", "100gbase_kr2", "100gbase_kr4",
    "200gbase_kr4"};

const int an_technology_count = sizeof an_technology_texts / sizeof *an_technology_texts;

// Slot i must be the ability that an_technology_texts[i] names, so the two lists change together.
// KR4 comes before CR4 for 40G here, the reverse of the setter's codes 4 and 5. The slot is not
// range-checked and must be 0 to 7; the result refers into the caller's record.
const vega_kran_an_capability_t &an_technology(const AnRules &an, int slot) {
  const vega_kran_an_capability_t *slots[VEGA_KRAN_AN_TECHNOLOGIES_V0] = {
      &an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,  &an.an_40gbase_cr4,
      &an.an_50gbase_kr,   &an.an_100gbase_kr2, &an.an_100gbase_kr4, &an.an_200gbase_kr4};
  return *slots[slot];
}

void rules_dump_head(uint32_t) {}

void rules_dump_hmux_timer(const vega_hmux_timer_rules_t &t) {
  // The format is %u followed by a literal "s": a timeout of 5 prints as "5s", not as
  // microseconds.
  ZERUD_PRINTF(name, "    timeout_to_lf:        %us\n", static_cast<unsigned>(t.timeout_to_lf));
}

// Everything printed comes from the record, so the die argument goes unused. Each side's table is
// limited to the channels in its own bitmap, while the AN and training tables show host and line
// together whatever the bitmaps hold.
void rules_dump_sides(uint32_t, const vega_rules &r) {
  ZERUD_PRINTF(name, "\n\nHRX Rules\n");
  rx_table(r.hrx, r.channels.hrx);
  ZERUD_PRINTF(name, "\nHTX Rules\n");
  rules_dump_tx_table(r.htx, r.channels.htx);
  ZERUD_PRINTF(name, "\n\nLRX Rules\n");
  rx_table(r.lrx, r.channels.lrx);
  ZERUD_PRINTF(name, "\nLTX Rules\n");
  rules_dump_tx_table(r.ltx, r.channels.ltx);
  rules_dump_an_table(r.kran.host.an, r.kran.line.an);
  training_table(r.kran.host.training, r.kran.line.training);
}

}  // namespace VEGA_NS
