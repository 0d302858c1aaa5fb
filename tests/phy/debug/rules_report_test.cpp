// The programmed-rules report against golden texts (two zero records; a rich pair) and its per-field renderings:
// enumeration texts with their gaps and "other" values, flag bytes other than 0 and 1, signed taps, 32-bit words
// and the programmed-only hitless-mux block.
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "debug_test.h"
#include "glue/debug.h"

namespace {

using debugtest::count;
using namespace VEGA_NS;

// Raw values in flag bytes and enumeration words, as a chip or a host may leave them.
void set_byte(bool &b, uint8_t v) { memcpy(&b, &v, 1); }
// Copying the bytes stores values that have no enumerator, such as -1 or 8, without a cast. The
// size check keeps the copy from running past a smaller enumeration or leaving part of a larger
// one unset.
template <typename E>
void set_word(E &e, int32_t v) {
  static_assert(sizeof(E) == 4, "32-bit enumeration");
  memcpy(&e, &v, 4);
}

// Both records start as all zero bytes, and a test changes only the fields it is about. a_ is the
// programmed record, printed before the "::", and b_ the one read back, printed after it.
class RulesReport : public debugtest::DebugTest {
 protected:
  void SetUp() override {
    DebugTest::SetUp();
    memset(&a_, 0, sizeof a_);
    memset(&b_, 0, sizeof b_);
  }
  std::string report(const vega_rules *a, const vega_rules *b) {
    // A new capture for each call, so a test that reports several times compares each text on its
    // own.
    capture_buffer(1 << 20);
    za115050_programmed_rules(a, b);
    return buffer_text();
  }
  static std::string golden(const char *name) {
    std::ifstream f(std::string(LC_TEST_SOURCE_DIR) + "/debug/golden/" + name);
    // A missing file is reported by name and the function goes on to return an empty text, so the
    // caller's comparison fails too. An ASSERT cannot be used here because the function returns a
    // value.
    EXPECT_TRUE(f.good()) << name;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  vega_rules a_, b_;
};

// The read-back record alone is not enough for a report, even when it is valid.
TEST_F(RulesReport, NullProgrammedRecordPrintsNothing) {
  EXPECT_EQ(report(nullptr, &b_), "");
}

TEST_F(RulesReport, TwoZeroRecords) {
  const std::string t = report(&a_, &b_);
  EXPECT_EQ(t, golden("rules_zero.txt"));
  // The outline operators' scripts count on.
  EXPECT_EQ(count(t, "fw_dwld_timeout = 0::0 \n"), 2u);
  EXPECT_EQ(count(t, "[ vega_kran_rules_t kran \n"), 3u);
  EXPECT_EQ(count(t, "ltx.fec.type = VEGA_FEC_TYPE_FIRECODE::VEGA_FEC_TYPE_FIRECODE ]]\n"
                     "\n .............................. \n\n .............................. \n\n[ vega_xbar_rules_t"),
            1u);
  // Ten ability blocks of ten lines per side, then the pause and remote-fault lines.
  EXPECT_EQ(count(t, ".advertize = "), 20u);
  // Ten blocks of ten lines and the two lines for pause and remote fault make 102 for each side.
  EXPECT_EQ(count(t, "kran.host.an.an_"), 102u);
  EXPECT_EQ(count(t, "kran.line.an.an_"), 102u);
  EXPECT_EQ(count(t, "50gbase_kr2"), 0u);
  // One trim and eight entries of the per-channel array, for HRX and for LRX: 2 * 9 = 18. The
  // value 0 is itself the unknown trim.
  EXPECT_EQ(count(t, "VEGA_AFE_TRIM_UNKNOWN::VEGA_AFE_TRIM_UNKNOWN"), 18u);
  EXPECT_EQ(count(t, "true"), 0u);
  // The ending is 29 characters long with its line end, so this compares the very last line of the
  // report.
  EXPECT_EQ(t.substr(t.size() - 29), "advanced.reserved2 = 0::0 ]]\n");
}

TEST_F(RulesReport, RichPair) {
  // 0x2625a is 156250, so the two records hold the same reference clock.
  a_.ref_clk = 0x2625a;
  b_.ref_clk = 156250;
  a_.data_rate = 26562500;
  b_.data_rate = 0xffffffffu;
  set_byte(a_.hrx_qc.retry, 2);
  set_byte(a_.hrx_qc.interrupt_no_teardown, 2);
  b_.lrx_qc.snr_threshold = 65535;
  b_.lrx_qc.teardown_retry_fail_max = 255;
  a_.fw_dwld_timeout = 0xffffffffu;
  b_.fw_dwld_timeout = 5000;
  b_.vddr_tx = 0x80000000u;
  set_word(a_.hrx.dsp_mode, 5);
  set_word(b_.hrx.dsp_mode, 6);
  set_word(a_.lrx.dsp_mode, 7);
  set_word(b_.lrx.dsp_mode, 8);
  set_word(b_.lrx.signalling, -1);
  set_word(a_.hrx.afe_trim, 2);
  set_word(b_.hrx.afe_trim, 4);
  // The values differ by channel where the type allows it, so a wrong index changes the text. They
  // also touch the limits: the main taps start at -32768, the lowest 16-bit value, and inner_eye1
  // is 65535, the highest unsigned one. The trims 0 to 7 run through the named values and those
  // between them.
  for (int ch = 0; ch < 8; ++ch) {
    a_.hrx.ctle[ch] = static_cast<uint8_t>(ch * 30);
    set_word(b_.lrx.afe_trim_array[ch], ch);
    a_.htx.pre_tap[ch] = -3;
    b_.htx.main_tap[ch] = static_cast<int16_t>(-32768 + ch);
    a_.ltx.inner_eye1[ch] = 65535;
    b_.ltx.inner_eye2[ch] = static_cast<uint16_t>(1000 * ch);
    a_.xbar.htx[ch] = static_cast<uint8_t>(7 - ch);
    b_.xbar.ltx_lpbk[ch] = 0xff;
  }
  set_word(a_.htx.fec.mode, 3);
  set_word(b_.ltx.fec.type, 2);
  set_word(a_.ltx.lut_mode, 4);
  set_word(a_.gearbox.mode, 2);
  a_.channels.hrx = 0x0f;
  b_.channels.lrx = 0xf0;
  set_word(a_.hmux.mode, 3);
  set_word(a_.hmux.default_position, 5);
  set_word(a_.hmux.pattern_sel, 1);
  a_.hmux.timer.timeout_to_lf = 9;
  set_byte(a_.hmux.timer.timeout_squelch_en, 1);
  set_word(b_.hmux.mode, 4);  // read back, never shown
  set_word(a_.kran.host.an.mode, 3);
  set_word(b_.kran.host.an.mode, 1);
  set_word(a_.kran.line.an.surrogate, 1);
  a_.kran.line.an.master = 0xffffffffu;
  a_.kran.host.an.an_10gbase_kr.advertize = true;
  a_.kran.host.an.an_50gbase_kr2.advertize = true;  // not among the ten shown
  b_.kran.line.an.an_400gbase_kr8.fec[VEGA_FEC_TYPE_RS544].passthroughs = true;
  set_byte(b_.kran.line.an.an_100gbase_kr2.fec[VEGA_FEC_TYPE_RS528].request, 2);
  set_word(a_.kran.line.training.clk_src, 1);
  set_word(b_.kran.host.training.clk_src, 2);
  for (int ch = 0; ch < 8; ++ch) a_.kran.line.training.target_snr[ch] = static_cast<uint16_t>(100 + ch);
  a_.advanced.lrx_timeout = 0xffffffffu;
  set_byte(b_.advanced.tia_opt_dis, 3);
  a_.advanced.reserved2 = 42;
  EXPECT_EQ(report(&a_, &b_), golden("rules_rich.txt"));
}

// Each case changes one or two fields of two zero records and looks for the one line that must
// change. A flag byte of 2 prints as true in const_vpk but as the number 2 in
// interrupt_no_teardown. A 32-bit word of all ones prints as -1, while a 16-bit eye value of all
// ones stays 65535.
TEST_F(RulesReport, FieldRenderings) {
  struct Case {
    const char *what;
    std::function<void(vega_rules &, vega_rules &)> set;
    const char *line;
  } cases[] = {
      {"dsp_mode 4 and -1", [](vega_rules &a, vega_rules &b) { set_word(a.hrx.dsp_mode, 4); set_word(b.hrx.dsp_mode, -1); },
       "hrx.dsp_mode = VEGA_DSP_MODE_DFE1::VEGA_DSP_MODE_UNKNOWN \n"},
      {"pattern_sel 4", [](vega_rules &a, vega_rules &) { set_word(a.hmux.pattern_sel, 4); },
       "hmux.pattern_sel = VEGA_HMUX_PATTERN_UNKNOWN \n"},
      {"pattern_sel -1", [](vega_rules &a, vega_rules &) { set_word(a.hmux.pattern_sel, -1); },
       "hmux.pattern_sel = VEGA_HMUX_PATTERN_UNKNOWN \n"},
      {"pattern_sel 3", [](vega_rules &a, vega_rules &) { set_word(a.hmux.pattern_sel, 3); },
       "hmux.pattern_sel = VEGA_HMUX_PATTERN_REMOTE_FAULT \n"},
      {"an.mode 3 and 4", [](vega_rules &a, vega_rules &b) { set_word(a.kran.line.an.mode, 3); set_word(b.kran.line.an.mode, 4); },
       "kran.line.an.mode = 50G_CONSORTIUM_OR_BROADCOM_NP::VEGA_AN_MODE_UNKNOWN \n"},
      {"interrupt_no_teardown 2", [](vega_rules &a, vega_rules &b) { set_byte(a.lrx_qc.interrupt_no_teardown, 2); set_byte(b.lrx_qc.interrupt_no_teardown, 1); },
       "lrx_qc.interrupt_no_teardown = 2::1 \n"},
      {"flag byte 2", [](vega_rules &a, vega_rules &) { set_byte(a.ltx.const_vpk, 2); }, "ltx.const_vpk = true::false \n"},
      {"tap -3", [](vega_rules &a, vega_rules &) { a.ltx.post_tap[6] = -3; }, "ltx.post_tap[6 = -3::0] \n"},
      {"inner eye 65535", [](vega_rules &a, vega_rules &) { a.htx.inner_eye2[7] = 65535; }, "htx.inner_eye2[7 = 65535::0,]\n"},
      {"32-bit -1", [](vega_rules &, vega_rules &b) { b.vddr_tx = 0xffffffffu; }, "vddr_tx = 0::-1 \n"},
      {"ref_clk", [](vega_rules &a, vega_rules &) { a.ref_clk = 0x2625a; }, "ref_clk = 0x0002625a::0x00000000 \n"},
      {"afe trim 2, 4", [](vega_rules &a, vega_rules &b) { set_word(a.lrx.afe_trim_array[3], 2); set_word(b.lrx.afe_trim_array[3], 4); },
       "lrx.afe_trim_array[3 = VEGA_AFE_TRIM_0dB::VEGA_AFE_TRIM_NEG_4dB] \n"},
      {"gearbox other", [](vega_rules &a, vega_rules &) { set_word(a.gearbox.mode, 3); },
       "gearbox.mode = VEGA_GEARBOX_UNKNOWN::VEGA_GEARBOX_DISABLED ]]\n"},
      {"clk_src other", [](vega_rules &a, vega_rules &) { set_word(a.kran.host.training.clk_src, -7); },
       "kran.host.training.clk_src = VEGA_KRAN_TRAIN_CLK_SRC_UNKNOWN::VEGA_KRAN_TRAIN_LOCAL_REFERENCE \n"},
  };
  for (const Case &c : cases) {
    // New zero records for every case keep one case's fields out of the next one's report.
    vega_rules a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    c.set(a, b);
    // Exactly one match, so a rendering that also shows up under another field's name fails as
    // well.
    EXPECT_EQ(count(report(&a, &b), c.line), 1u) << c.what;
  }
}

TEST_F(RulesReport, ReadBackHitlessMuxIsNeverShown) {
  set_word(a_.hmux.mode, 2);
  // The same record on both sides gives the reference text. The copy below differs from it in the
  // hitless-mux fields alone, so any difference between the two reports would come from the
  // read-back block.
  const std::string equal = report(&a_, &a_);
  vega_rules other = a_;
  set_word(other.hmux.mode, 1);
  set_word(other.hmux.default_position, 3);
  set_byte(other.hmux.broadcast_enable, 1);
  other.hmux.timer.timeout_to_lf = 15;
  EXPECT_EQ(report(&a_, &other), equal);
  // The block must be there with its programmed mode, or two reports that both left it out would
  // pass as equal.
  EXPECT_EQ(count(equal, "hmux.mode = VEGA_HMUX_GPIO \n"), 1u);
}

}  // namespace
