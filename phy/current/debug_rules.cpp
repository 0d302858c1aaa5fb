// The programmed-rules report of "interface rules": every printed field of the rules record as programmed (the
// port's cache) against as read back from the chip, "programmed::read-back". It marks no difference.
#include <string.h>

#include <string>

#include "glue/debug.h"
#include "glue/port.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Walks two rules records in step and prints their fields section by section, in a fixed order.
// za115050_programmed_rules drives the walk and hands matching sub-records to the section
// functions; most of these build a Lines object holding the printed path and let its methods
// choose the format for a flag, a number or an enumeration. Enumerations pass through word_of and
// an EnumTexts table, flags through byte_of, so unexpected stored values still print. The
// programmed record is the first argument throughout and the read-back one the second, which fixes
// the sides of "::". The hitless-mux section takes the programmed record alone.
constexpr const char *report_name = "za115050_programmed_rules";

// A table of texts indexed by value; a NULL entry or a value outside the table prints `other`.
struct EnumTexts {
  // Points at the table without owning it, so the table must outlive this object; the tables used
  // here have static storage.
  const char *const *texts;
  size_t n;
  const char *other;

  // The sign is tested before the cast, because a negative value turned into size_t would become a
  // huge index. With dsp_mode_t, 7 gives "VEGA_DSP_MODE_DFE1_RC_DFE2", 5 hits a NULL entry, and 8
  // or -1 fall outside the table; the last three print "VEGA_DSP_MODE_UNKNOWN".
  const char *operator()(int32_t v) const {
    if (v < 0 || static_cast<size_t>(v) >= n || !texts[v]) return other;
    return texts[v];
  }
};

// Takes the length from the array type, so a text added to a table moves the bound with it. The
// argument must be a real array with a known size; a plain pointer does not compile.
template <size_t N>
constexpr EnumTexts enum_texts(const char *const (&t)[N], const char *other) {
  return {t, N, other};
}

constexpr const char *signalling_t[] = {"VEGA_SIGNAL_MODE_PAM", "VEGA_SIGNAL_MODE_NRZ"};
// The position in the table is the enumeration value, so the NULL entries at 5 and 6 hold places
// open. Without them the last text would move from 7 to 5.
constexpr const char *dsp_mode_t[] = {"VEGA_DSP_MODE_SLC1",         "VEGA_DSP_MODE_SLC1_LDEQ",
                                      "VEGA_DSP_MODE_SLC1_RC_SLC2", "VEGA_DSP_MODE_SLC1_RC_LDEQ",
                                      "VEGA_DSP_MODE_DFE1",         nullptr,
                                      nullptr,                      "VEGA_DSP_MODE_DFE1_RC_DFE2"};
// Only the values 2 and 4 have texts; 0, 1 and 3 print the fallback just as values past the end
// do.
constexpr const char *afe_trim_t[] = {nullptr, nullptr, "VEGA_AFE_TRIM_0dB", nullptr, "VEGA_AFE_TRIM_NEG_4dB"};
constexpr const char *fec_mode_t[] = {"VEGA_FEC_MODE_BYPASS", "VEGA_FEC_MODE_PASSTHROUGH", "VEGA_FEC_MODE_ENCODE",
                                      "VEGA_FEC_MODE_DECODE"};
constexpr const char *lut_mode_t[] = {"VEGA_TX_LUT_3TAP", "VEGA_TX_LUT_BYPASS", "VEGA_TX_LUT_7TAP_LIN",
                                      "VEGA_TX_LUT_7TAP_LUT"};
constexpr const char *gearbox_t[] = {"VEGA_GEARBOX_DISABLED", "VEGA_GEARBOX_FORWARD", "VEGA_GEARBOX_REVERSE"};
constexpr const char *hmux_mode_t[] = {"VEGA_HMUX_DISABLED", "VEGA_HMUX_MANUAL", "VEGA_HMUX_GPIO", "VEGA_HMUX_AUTO",
                                       "VEGA_HMUX_RGB"};
constexpr const char *hmux_position_t[] = {"VEGA_HMUX_SWITCH_TO_MASTER",       "VEGA_HMUX_SWITCH_TO_SLAVE",
                                           "VEGA_HMUX_SWITCH_TO_PATTERN",      "VEGA_HMUX_SWITCH_TO_SM",
                                           "VEGA_HMUX_SWITCH_TO_MASTER_FORCE", "VEGA_HMUX_SWITCH_TO_SLAVE_FORCE"};
// Value 1 has the same text as the fallback of this table, so the printed line does not tell 1
// from a value outside the table.
constexpr const char *hmux_pattern_t[] = {"VEGA_HMUX_PATTERN_IDLES", "VEGA_HMUX_PATTERN_UNKNOWN",
                                          "VEGA_HMUX_PATTERN_LOCAL_FAULT", "VEGA_HMUX_PATTERN_REMOTE_FAULT"};
constexpr const char *surrogate_t[] = {"VEGA_AN_SURROGATE_MASTER", "VEGA_AN_SURROGATE_SLAVE"};
constexpr const char *an_mode_t[] = {"VEGA_AN_MODE_IEEE", "VEGA_AN_MODE_50G_CONSORTIUM_NP", "VEGA_AN_MODE_BROADCOM_NP",
                                     "50G_CONSORTIUM_OR_BROADCOM_NP"};
constexpr const char *clk_src_t[] = {"VEGA_KRAN_TRAIN_LOCAL_REFERENCE", "VEGA_KRAN_TRAIN_RECOVERED_CLOCK"};

constexpr EnumTexts signalling_txt = enum_texts(signalling_t, "VEGA_SIGNAL_MODE_UNKNOWN");
constexpr EnumTexts dsp_mode_txt = enum_texts(dsp_mode_t, "VEGA_DSP_MODE_UNKNOWN");
constexpr EnumTexts afe_trim_txt = enum_texts(afe_trim_t, "VEGA_AFE_TRIM_UNKNOWN");
constexpr EnumTexts fec_mode_txt = enum_texts(fec_mode_t, "VEGA_FEC_MODE_UNKNOWN");
constexpr EnumTexts lut_mode_txt = enum_texts(lut_mode_t, "VEGA_TX_LUT_UNKNOWN");
constexpr EnumTexts gearbox_txt = enum_texts(gearbox_t, "VEGA_GEARBOX_UNKNOWN");
constexpr EnumTexts hmux_mode_txt = enum_texts(hmux_mode_t, "VEGA_HMUX_UNKNOWN");
constexpr EnumTexts hmux_position_txt = enum_texts(hmux_position_t, "VEGA_HMUX_SWITCH_UNKNOWN");
constexpr EnumTexts hmux_pattern_txt = enum_texts(hmux_pattern_t, "VEGA_HMUX_PATTERN_UNKNOWN");
constexpr EnumTexts surrogate_txt = enum_texts(surrogate_t, "VEGA_AN_SURROGATE_UNKNOWN");
constexpr EnumTexts an_mode_txt = enum_texts(an_mode_t, "VEGA_AN_MODE_UNKNOWN");
constexpr EnumTexts clk_src_txt = enum_texts(clk_src_t, "VEGA_KRAN_TRAIN_CLK_SRC_UNKNOWN");
// The table and its fallback are declared outside this file. The declaration must show the array's
// size, since enum_texts deduces the length from it.
const EnumTexts fec_type_txt = enum_texts(fec_type_texts, fec_type_unknown);

// A record read back from the chip or handed over by a host may hold any byte in a flag and any word in an
// enumeration: both are read as plain integers.
uint8_t byte_of(const bool &b) {
  uint8_t v;
  memcpy(&v, &b, sizeof v);
  return v;
}
// Copies the bits instead of converting the enumeration, so a word with no matching enumerator
// stays intact. A word of 0xffffffff becomes -1, which EnumTexts answers with its fallback. The
// size assertion keeps memcpy from reading past a narrower enumeration.
template <typename E>
int32_t word_of(const E &e) {
  static_assert(sizeof(E) == sizeof(int32_t), "32-bit enumeration");
  int32_t v;
  memcpy(&v, &e, sizeof v);
  return v;
}
// Any nonzero byte counts as true, so 1 and 2 print alike; a field whose exact byte matters goes
// through byte_of and num instead.
const char *tf(const bool &b) { return byte_of(b) ? "true" : "false"; }

// Ends an ordinary field line; end_block goes on the last field of a block and closes the bracket
// that the block's heading opened. When a field is added after the last one, end_block has to move
// to it.
constexpr const char *end_line = " \n";
constexpr const char *end_block = " ]]\n";

// The lines of one sub-record; prefix is the printed path up to the field ("hrx_qc.", "kran.host.an.", ...).
class Lines {
 public:
  // Keeps its own copy of the prefix, so the temporary strings the callers build may vanish once
  // the object exists.
  explicit Lines(std::string prefix) : prefix_(std::move(prefix)) {}

  // The prefix and the field name are joined without a separator, so the prefix must bring its own
  // trailing dot: "hrx_qc." and "retry" give "hrx_qc.retry = true::false".
  void flag(const char *f, const bool &a, const bool &b, const char *end = end_line) const {
    ZERUD_PRINTF(report_name, "%s%s = %s::%s%s", prefix_.c_str(), f, tf(a), tf(b), end);
  }
  // Narrower integers widen to int32_t by themselves; callers cast the wider or unsigned fields.
  // The output is signed, so an unsigned 0xffffffff would show as -1.
  void num(const char *f, int32_t a, int32_t b, const char *end = end_line) const {
    ZERUD_PRINTF(report_name, "%s%s = %d::%d%s", prefix_.c_str(), f, a, b, end);
  }
  // Both values must have the same enumeration type E and are looked up in the same table. The
  // compiler does not check that the table belongs to E, so the caller has to pair them correctly.
  template <typename E>
  void text(const char *f, const EnumTexts &t, const E &a, const E &b, const char *end = end_line) const {
    ZERUD_PRINTF(report_name, "%s%s = %s::%s%s", prefix_.c_str(), f, t(word_of(a)), t(word_of(b)), end);
  }
  // Eight "field[channel = a::b" lines closed by close ("] \n", ",]\n", "]]\n").
  template <typename T>
  void array(const char *f, const T (&a)[8], const T (&b)[8], const char *close = "] \n") const {
    // The parameter types accept only arrays of exactly eight elements, which makes the fixed
    // bound match. Elements are cast to int for "%d", and close goes on each of the eight lines,
    // not just the last. With ctle[3] being 5 in both records the line reads "hrx.ctle[3 = 5::5]".
    for (int ch = 0; ch < 8; ++ch)
      ZERUD_PRINTF(report_name, "%s%s[%d = %d::%d%s", prefix_.c_str(), f, ch, static_cast<int>(a[ch]),
                   static_cast<int>(b[ch]), close);
  }
  template <typename E>
  void text_array(const char *f, const EnumTexts &t, const E (&a)[8], const E (&b)[8]) const {
    // Same line shape as array, but with texts and a fixed ending, so a text array cannot be the
    // field that closes a block.
    for (int ch = 0; ch < 8; ++ch)
      ZERUD_PRINTF(report_name, "%s%s[%d = %s::%s] \n", prefix_.c_str(), f, ch, t(word_of(a[ch])),
                   t(word_of(b[ch])));
  }

 private:
  std::string prefix_;
};

void separator() { ZERUD_PRINTF(report_name, "\n .............................. \n"); }

// The side name serves twice, in the heading and in the prefix: "hrx" gives the heading "hrx_qc"
// and lines starting with "hrx_qc.". One function thus serves both receive sides.
void qc_lines(const char *side, const vega_lrx_qc_rule_t &a, const vega_lrx_qc_rule_t &b) {
  ZERUD_PRINTF(report_name, "[ vega_lrx_qc_rule_t %s_qc \n", side);
  const Lines l(std::string(side) + "_qc.");
  l.flag("retry", a.retry, b.retry);
  l.flag("pause", a.pause, b.pause);
  l.flag("dis", a.dis, b.dis);
  l.flag("data_mode_dis", a.data_mode_dis, b.data_mode_dis);
  l.num("retry_threshold", a.retry_threshold, b.retry_threshold);
  l.num("bringup_retry_pass_max", a.bringup_retry_pass_max, b.bringup_retry_pass_max);
  l.num("teardown_retry_fail_max", a.teardown_retry_fail_max, b.teardown_retry_fail_max);
  l.num("teardown_snr_threshold", a.teardown_snr_threshold, b.teardown_snr_threshold);
  // The flag byte itself, not true or false.
  l.num("interrupt_no_teardown", byte_of(a.interrupt_no_teardown), byte_of(b.interrupt_no_teardown));
  l.num("snr_threshold", a.snr_threshold, b.snr_threshold, end_block);
}

// These fields sit directly in the rules record, so the prefix is empty and the names print bare.
// There is no heading and no closing bracket either, which is why the last field keeps the
// ordinary line end.
void general_lines(const vega_rules &a, const vega_rules &b) {
  const Lines l("");
  l.flag("show_debug_info", a.show_debug_info, b.show_debug_info);
  // Printed twice, as operators' scripts expect.
  l.num("fw_dwld_timeout", static_cast<int32_t>(a.fw_dwld_timeout), static_cast<int32_t>(b.fw_dwld_timeout));
  l.num("fw_dwld_timeout", static_cast<int32_t>(a.fw_dwld_timeout), static_cast<int32_t>(b.fw_dwld_timeout));
  l.flag("fw_warn_if_mismatched", a.fw_warn_if_mismatched, b.fw_warn_if_mismatched);
  l.num("vddr_tx", static_cast<int32_t>(a.vddr_tx), static_cast<int32_t>(b.vddr_tx));
  l.flag("ieee_demap", a.ieee_demap, b.ieee_demap);
}

// Serves the host and the line receiver alike; the caller must pass a side name that matches the
// sub-records, as nothing here checks it.
void rx_lines(const char *side, const vega_interface_rx_rules_t &a, const vega_interface_rx_rules_t &b) {
  ZERUD_PRINTF(report_name, "\n[ vega_interface_rx_rules_t %s \n", side);
  const Lines l(std::string(side) + ".");
  l.text("signalling", signalling_txt, a.signalling, b.signalling);
  l.text("dsp_mode", dsp_mode_txt, a.dsp_mode, b.dsp_mode);
  l.flag("gray_mapping", a.gray_mapping, b.gray_mapping);
  l.flag("dfe_precoder_en", a.dfe_precoder_en, b.dfe_precoder_en);
  l.flag("ffe_1g_en", a.ffe_1g_en, b.ffe_1g_en);
  l.num("ctle_code", a.ctle_code, b.ctle_code);
  l.array("ctle", a.ctle, b.ctle);
  l.text("afe_trim", afe_trim_txt, a.afe_trim, b.afe_trim);
  l.text_array("afe_trim_array", afe_trim_txt, a.afe_trim_array, b.afe_trim_array);
  l.flag("vga_tracking_en", a.vga_tracking_en, b.vga_tracking_en);
  l.num("invert_chan", a.invert_chan, b.invert_chan);
  l.flag("ac_coupling_bypass", a.ac_coupling_bypass, b.ac_coupling_bypass);
  // The nested record's path is written into the field name, which saves a second Lines object;
  // fec.type then closes the block.
  l.text("fec.mode", fec_mode_txt, a.fec.mode, b.fec.mode);
  l.text("fec.type", fec_type_txt, a.fec.type, b.fec.type, end_block);
}

// Mirrors rx_lines for the transmit side: the heading opens the bracket, and fec.type closes it
// after the per-channel tap and eye values.
void tx_lines(const char *side, const vega_interface_tx_rules_t &a, const vega_interface_tx_rules_t &b) {
  ZERUD_PRINTF(report_name, "\n[ vega_interface_tx_rules_t %s \n", side);
  const Lines l(std::string(side) + ".");
  l.flag("squelch_lock", a.squelch_lock, b.squelch_lock);
  l.text("signalling", signalling_txt, a.signalling, b.signalling);
  l.text("lut_mode", lut_mode_txt, a.lut_mode, b.lut_mode);
  l.flag("gray_mapping", a.gray_mapping, b.gray_mapping);
  l.flag("precoder_en", a.precoder_en, b.precoder_en);
  l.num("invert_chan", a.invert_chan, b.invert_chan);
  l.flag("const_vpk", a.const_vpk, b.const_vpk);
  l.array("swing", a.swing, b.swing);
  l.array("pre_tap", a.pre_tap, b.pre_tap);
  l.array("main_tap", a.main_tap, b.main_tap);
  l.array("post_tap", a.post_tap, b.post_tap);
  l.array("inner_eye1", a.inner_eye1, b.inner_eye1);
  // Only this array ends its lines in ",]"; the block itself stays open until fec.type.
  l.array("inner_eye2", a.inner_eye2, b.inner_eye2, ",]\n");
  l.text("fec.mode", fec_mode_txt, a.fec.mode, b.fec.mode);
  l.text("fec.type", fec_type_txt, a.fec.type, b.fec.type, end_block);
}

void xbar_lines(const vega_xbar_rules_t &a, const vega_xbar_rules_t &b) {
  ZERUD_PRINTF(report_name, "\n[ vega_xbar_rules_t xbar \n");
  const Lines l("xbar.");
  l.array("htx", a.htx, b.htx);
  l.array("ltx", a.ltx, b.ltx);
  l.array("htx_lpbk", a.htx_lpbk, b.htx_lpbk);
  // The closing text is put on every channel's line, so "]]" appears eight times here, not once at
  // the end of the block.
  l.array("ltx_lpbk", a.ltx_lpbk, b.ltx_lpbk, "]]\n");
}

// The four channel fields print as plain signed decimals, not as hexadecimal masks.
void channel_lines(const vega_channels_t &a, const vega_channels_t &b) {
  ZERUD_PRINTF(report_name, "[ vega_channels_t channels \n");
  const Lines l("channels.");
  l.num("lrx", a.lrx, b.lrx);
  l.num("ltx", a.ltx, b.ltx);
  l.num("hrx", a.hrx, b.hrx);
  l.num("htx", a.htx, b.htx, end_block);
}

// The programmed record's hitless-mux rules only.
void hmux_lines(const vega_hmux_rules_t &a) {
  // Prints directly, because the Lines methods need a pair of values and would add "::". Modes and
  // flags still go through word_of and tf, so odd stored values are handled as elsewhere.
  ZERUD_PRINTF(report_name, "[ vega_hmux_rules_t hmux \n");
  ZERUD_PRINTF(report_name, "hmux.mode = %s \n", hmux_mode_txt(word_of(a.mode)));
  ZERUD_PRINTF(report_name, "hmux.default_position = %s \n", hmux_position_txt(word_of(a.default_position)));
  ZERUD_PRINTF(report_name, "hmux.broadcast_enable = %s \n", tf(a.broadcast_enable));
  ZERUD_PRINTF(report_name, "hmux.pattern_sel = %s \n", hmux_pattern_txt(word_of(a.pattern_sel)));
  ZERUD_PRINTF(report_name, "hmux.timer.interrupt_on_timeout = %s \n", tf(a.timer.interrupt_on_timeout));
  ZERUD_PRINTF(report_name, "hmux.timer.enable = %s \n", tf(a.timer.enable));
  // Shows timeout_to_lf only; a timeout held in timeout_to_lf_in_ms does not appear in this
  // report.
  ZERUD_PRINTF(report_name, "hmux.timer.timeout_to_lf = %d \n", a.timer.timeout_to_lf);
  ZERUD_PRINTF(report_name, "hmux.timer.timeout_squelch_en = %s ]]\n", tf(a.timer.timeout_squelch_en));
}

// The ten abilities the report shows; 50gbase_kr2 is not among them.
struct Ability {
  const char *name;
  vega_kran_an_capability_t vega_kran_an_rules_t::*entry;
};
// The order here is the order of printing. Dropping an entry removes that ability from the host
// and the line section together.
constexpr Ability abilities[] = {
    {"an_10gbase_kr", &vega_kran_an_rules_t::an_10gbase_kr},
    {"an_25gbase_kr", &vega_kran_an_rules_t::an_25gbase_kr},
    {"an_40gbase_kr4", &vega_kran_an_rules_t::an_40gbase_kr4},
    {"an_40gbase_cr4", &vega_kran_an_rules_t::an_40gbase_cr4},
    {"an_50gbase_kr", &vega_kran_an_rules_t::an_50gbase_kr},
    {"an_100gbase_kr2", &vega_kran_an_rules_t::an_100gbase_kr2},
    {"an_100gbase_kr4", &vega_kran_an_rules_t::an_100gbase_kr4},
    {"an_100gbase_cr4", &vega_kran_an_rules_t::an_100gbase_cr4},
    {"an_200gbase_kr4", &vega_kran_an_rules_t::an_200gbase_kr4},
    {"an_400gbase_kr8", &vega_kran_an_rules_t::an_400gbase_kr8},
};

// side and side_name must agree, 0 with "host" and 1 with "line": the number goes to the
// capability dump, the name into the printed path, such as "kran.host.an.enable".
void kran_lines(int side, const char *side_name, const vega_kran_side_rules_t &a, const vega_kran_side_rules_t &b) {
  ZERUD_PRINTF(report_name, "[ vega_kran_rules_t kran \n");
  const std::string prefix = std::string("kran.") + side_name;
  const Lines an(prefix + ".an.");
  an.flag("enable", a.an.enable, b.an.enable);
  an.flag("probe", a.an.probe, b.an.probe);
  an.flag("hmux_rstrt_linkdn", a.an.hmux_rstrt_linkdn, b.an.hmux_rstrt_linkdn);
  an.text("surrogate", surrogate_txt, a.an.surrogate, b.an.surrogate);
  an.text("mode", an_mode_txt, a.an.mode, b.an.mode);
  an.num("retry_threshold", a.an.retry_threshold, b.an.retry_threshold);
  an.num("master", static_cast<int32_t>(a.an.master), static_cast<int32_t>(b.an.master));
  an.num("link_time_budget", a.an.link_time_budget, b.an.link_time_budget);
  an.flag("split_die", a.an.split_die, b.an.split_die);
  // ".*" binds more loosely than ".", so the expression applies ab.entry to a.an. Each entry is
  // passed as a byte pointer without a size, so the callee depends on the layout of
  // vega_kran_an_capability_t.
  for (const Ability &ab : abilities)
    za115050_dbg_dump_kran_capabilities(side, ab.name, reinterpret_cast<const uint8_t *>(&(a.an.*ab.entry)),
                                        reinterpret_cast<const uint8_t *>(&(b.an.*ab.entry)));
  an.num("an_pause_ability", a.an.an_pause_ability, b.an.an_pause_ability);
  an.num("an_remote_fault", a.an.an_remote_fault, b.an.an_remote_fault);

  // A second Lines object switches the path to the training record; p holds the programmed values
  // and r the read-back ones.
  const Lines tr(prefix + ".training.");
  const vega_kran_training_rules_t &p = a.training;
  const vega_kran_training_rules_t &r = b.training;
  tr.flag("enable", p.enable, r.enable);
  tr.flag("tune_term", p.tune_term, r.tune_term);
  tr.text("clk_src", clk_src_txt, p.clk_src, r.clk_src);
  tr.num("retry_threshold", p.retry_threshold, r.retry_threshold);
  // All eight channels share one line here, unlike the output of array, so the path is spelled out
  // by hand. The arguments must alternate programmed and read-back, channel by channel, to match
  // the format.
  ZERUD_PRINTF(report_name,
               "kran.%s.training.target_snr[0=%d::%d, 1=%d::%d, 2=%d::%d, 3=%d::%d, 4=%d::%d, 5=%d::%d, 6=%d::%d, "
               "7=%d::%d ]\n",
               side_name, p.target_snr[0], r.target_snr[0], p.target_snr[1], r.target_snr[1], p.target_snr[2],
               r.target_snr[2], p.target_snr[3], r.target_snr[3], p.target_snr[4], r.target_snr[4], p.target_snr[5],
               r.target_snr[5], p.target_snr[6], r.target_snr[6], p.target_snr[7], r.target_snr[7]);
  tr.flag("ctle_tune", p.ctle_tune, r.ctle_tune);
  tr.num("extended_link_time", p.extended_link_time, r.extended_link_time);
  tr.num("algorithm", p.algorithm, r.algorithm);
  tr.flag("ctle_cache", p.ctle_cache, r.ctle_cache);
}

// The wider fields are cast to int32_t and thus print as signed numbers, the reserved words
// included; reserved2 closes the block.
void advanced_lines(const vega_advanced_rules_t &a, const vega_advanced_rules_t &b) {
  ZERUD_PRINTF(report_name, "[vega_advanced_rules_t advanced \n");
  const Lines l("advanced.");
  l.num("lrx_timeout", static_cast<int32_t>(a.lrx_timeout), static_cast<int32_t>(b.lrx_timeout));
  l.num("lrx_threshold", a.lrx_threshold, b.lrx_threshold);
  l.flag("tia_opt_dis", a.tia_opt_dis, b.tia_opt_dis);
  l.num("reserved1", static_cast<int32_t>(a.reserved1), static_cast<int32_t>(b.reserved1));
  l.num("reserved2", static_cast<int32_t>(a.reserved2), static_cast<int32_t>(b.reserved2), end_block);
}

}  // namespace

// A null programmed record prints nothing at all. readback has no such test and is dereferenced at
// once, so it must point to a record whenever programmed does.
void za115050_programmed_rules(const vega_rules *programmed, const vega_rules *readback) {
  if (!programmed) return;
  const vega_rules &a = *programmed;
  const vega_rules &b = *readback;
  ZERUD_PRINTF(report_name, "\n ***** User Programmed and HW Rules ******* \n");
  ZERUD_PRINTF(report_name, "ref_clk = 0x%08x::0x%08x \n", a.ref_clk, b.ref_clk);
  // Here a space follows "::", unlike the other pairs; a script that splits the line has to allow
  // for it.
  ZERUD_PRINTF(report_name, "data_rate = 0x%08x:: 0x%08x \n", a.data_rate, b.data_rate);
  separator();
  qc_lines("hrx", a.hrx_qc, b.hrx_qc);
  qc_lines("lrx", a.lrx_qc, b.lrx_qc);
  separator();
  general_lines(a, b);
  separator();
  rx_lines("hrx", a.hrx, b.hrx);
  rx_lines("lrx", a.lrx, b.lrx);
  separator();
  tx_lines("htx", a.htx, b.htx);
  separator();
  tx_lines("ltx", a.ltx, b.ltx);
  separator();
  separator();
  xbar_lines(a.xbar, b.xbar);
  separator();
  // A section of a single field, so the heading and the closing "]]" are printed in place without
  // a function of its own.
  ZERUD_PRINTF(report_name, "\n[ vega_gearbox_rules_t gearbox \n");
  ZERUD_PRINTF(report_name, "gearbox.mode = %s::%s ]]\n", gearbox_txt(word_of(a.gearbox.mode)),
               gearbox_txt(word_of(b.gearbox.mode)));
  separator();
  channel_lines(a.channels, b.channels);
  separator();
  hmux_lines(a.hmux);
  separator();
  // The heading once for the section and once more for each side.
  ZERUD_PRINTF(report_name, "[ vega_kran_rules_t kran \n");
  kran_lines(0, "host", a.kran.host, b.kran.host);
  kran_lines(1, "line", a.kran.line, b.kran.line);
  separator();
  advanced_lines(a.advanced, b.advanced);
}

}  // namespace VEGA_NS
