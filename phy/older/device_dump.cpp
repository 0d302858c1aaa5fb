// The text dump of the older build's device record: versions, the top rules and one table per side.
#include "core/fields.h"
#include "core/internal.h"
#include "older/device_rules.h"
#include "vega/vega_v0.h"

namespace VEGA_NS {
namespace {

// Passed as the first argument of each print and log call here. The print formats don't consume
// it, while the "%s:" in the NULL-rules message has no argument of its own at the call.
const char *const name = "vega_dbg_dump_rules";
// Capacity of the one buffer that both version queries fill in turn; each query is given it as its
// limit.
constexpr uint32_t text_size = 80;

// The caller may have left any byte in a flag of the record, so it is read through flag() instead
// of being tested as a bool.
const char *tf(const bool &v) { return flag(v) ? "True" : "False"; }
// Gives unsigned fields the signed type that %d and the translators take. 26562500 passes
// unchanged, but a value of 0x80000000 or above prints as negative.
int32_t code(uint32_t v) { return static_cast<int32_t>(v); }
// 2 is 0 dB; every other code prints as the -4 dB default.
const char *afe_text(const VEGA_AFE_TRIM &v) { return raw(v) == VEGA_AFE_TRIM_0dB ? "0dB" : "-4dB"; }

// Prints the settings that belong to the whole die. Values appear as stored, without scaling: the
// default fw_dwld_timeout of 5000 prints as 5000, which at 100us a unit is half a second.
void top_rules(uint32_t die, const vega_device_rules_v0 &d) {
  const vega_lrx_qc_rule_v0 &qc = d.lrx_qc;
  // One format string takes all the values by position, so a new line in the text needs its
  // argument at the same place in the list.
  ZERUD_PRINTF(name,
               "Device Initialization Rules\nTop Rules\n  Die:                      0x%08x\n  Package:                  %s\n"
               "  Operational mode:         %s\n  Ref clock mode:           %s\n  Ref clock:                %d kHz\n"
               "  Data rate:                %d kBd/s\n  Show debug info:          %s\n"
               "  FW download timeout:      %d (units are 100us)\n  Tx VDDR supply:           %s\n"
               "  IEEE demap:               %s\n  LRX QC feature retry:      %s\n  LRX QC feature pause:      %s\n"
               "  LRX QC feature disable:    %s\n  LRX QC data mode disable:  %s\n  LRX QC slicer err limit:   %d pct\n"
               "  LRX QC BER threshold:      %s\n  LRX QC SNR threshold:      %d\n  FW warn if mismatched:    %s\n"
               "  TIA opt dis(adv):         %s\n  LRX timeout(adv):         %d\n  LRX threshold(adv):       %d\n",
               die, vega_dbg_translate_package_type(code(d.package)),
               vega_dbg_translate_operational_mode(code(raw(d.operational_mode))),
               vega_dbg_translate_ref_clk_mode(code(d.ref_clk_mode)), code(d.ref_clk), code(d.data_rate),
               tf(d.show_debug_info), code(d.fw_dwld_timeout), vega_dbg_translate_tx_vddr(code(d.vddr_tx)),
               tf(d.ieee_demap), tf(qc.retry), tf(qc.pause), tf(qc.dis), tf(qc.data_mode_dis),
               code(qc.slicer_err_limit), vega_dbg_translate_lrx_qc_ber_threshold(code(qc.ber_threshold)),
               static_cast<int>(qc.snr_threshold), tf(d.fw_warn_if_mismatched), tf(d.advanced.tia_opt_dis),
               code(d.advanced.lrx_timeout), static_cast<int>(d.advanced.lrx_threshold));
}

// Prints one row per channel from first up to the last. The array is taken by reference with its
// length, so a table of another size does not compile.
void rx_table(const char *title, const vega_rx_chan_rules_v0 (&rx)[device_channels], uint32_t first) {
  ZERUD_PRINTF(name, "%s", title);
  ZERUD_PRINTF(name,
               "  Ch#  | DSP Mode            | Signalling | Gray Map | DFE Precoder | CTLE Code | Invert | AFE Trim | "
               "VGA Track\n  -----+---------------------+------------+----------+--------------+-----------+--------+--"
               "--------+----------\n");
  for (uint32_t c = first; c < device_channels; ++c) {
    const vega_rx_chan_rules_v0 &e = rx[c];
    // The DSP mode has no field width, so that column lines up by the length of the translated
    // text alone. The CTLE code is zero-padded hex: 2 prints as 000000002.
    ZERUD_PRINTF(name, "  %4d | %s | %10s | %8s | %12s | %09x | %6s | %8s | %9s\n", static_cast<int>(c),
                 vega_dbg_translate_dsp_mode(code(raw(e.dsp_mode))),
                 vega_dbg_translate_signalling(code(raw(e.signalling))), tf(e.gray_mapping), tf(e.dfe_precoder_en),
                 static_cast<unsigned>(e.ctle_code), tf(e.invert), afe_text(e.afe_trim), tf(e.vga_tracking_en));
  }
}

// Transmit counterpart of rx_table, with the same meaning of first.
void tx_table(const char *title, const vega_tx_chan_rules_v0 (&tx)[device_channels], uint32_t first) {
  ZERUD_PRINTF(name, "%s", title);
  ZERUD_PRINTF(name,
               "  Ch#  | Signalling | LUT Mode  | Gray Map | Precoder | Invert | Const VPK | Pre Tap | Main Tap | "
               "Post Tap | Inner Eye   | Tx Swing\n  -----+------------+-----------+----------+----------+--------+--"
               "---------+---------+----------+----------+-------------+---------\n");
  for (uint32_t c = first; c < device_channels; ++c) {
    const vega_tx_chan_rules_v0 &e = tx[c];
    // The two inner eye values share one headed column: the defaults print as "1000 | 2000", 11
    // characters wide.
    ZERUD_PRINTF(name, "  %4d | %10s | %9s | %8s | %7s | %6s | %9s | %7d | %8d | %8d | %4d | %4d | %8s\n",
                 static_cast<int>(c), vega_dbg_translate_signalling(code(raw(e.signalling))),
                 vega_dbg_translate_lut_mode(code(raw(e.lut_mode))), tf(e.gray_mapping), tf(e.precoder_en),
                 tf(e.invert), tf(e.const_vpk), static_cast<int>(e.pre_tap), static_cast<int>(e.main_tap),
                 static_cast<int>(e.post_tap), static_cast<int>(e.inner_eye1), static_cast<int>(e.inner_eye2),
                 vega_dbg_translate_tx_swing(code(e.swing)));
  }
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Prints the versions, the die-wide rules and then the four channel tables, leaving the record
// unchanged. vega_enter_operational_state calls it before taking the die lock when show_debug_info
// is set.
void vega_dbg_dump_rules(uint32_t die, const vega_device_rules_v0 *rules) {
  if (!rules) {
    ZERUD_LOG(name, "%s: [CRITICAL]rules cannot be NULL!\n");
    return;
  }
  char text[text_size] = {};
  vega_version(text, text_size);
  // Must come before the firmware query, which reuses the same buffer.
  ZERUD_PRINTF(name, "\n%s", text);
  // A failed firmware query leaves the buffer as it was; its line then repeats the API version.
  vega_version_firmware(die, text, text_size);
  ZERUD_PRINTF(name, "%s\n", text);
  top_rules(die, *rules);
  // Host entries below this channel hold no rules, and vega_rules_set_default leaves them zero, so
  // both host tables start here while the line tables start at 0.
  const uint32_t host = device_first_host_channel(*rules);
  rx_table("\nLRX Rules\n", rules->lrx, 0);
  tx_table("\nLTX Rules\n", rules->ltx, 0);
  rx_table("\nHRX Rules\n", rules->hrx, host);
  tx_table("\nHTX Rules\n", rules->htx, host);
}

}  // extern "C"
