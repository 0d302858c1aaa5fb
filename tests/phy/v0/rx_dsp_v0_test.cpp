// The older build's RX DSP readings: the SNR monitor (always from the hardware, whatever the firmware keeps), its
// conversion and bounds, and the FFE tap table and chart.
#include <math.h>

#include <string>
#include <vector>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Checks the SNR functions and the equalizer tap dump of the library against register contents
// that the tests plant in a simulated retimer. The fixture's lane() plants what one SNR reading
// depends on; a test then makes the library call and compares its result, the registers left
// behind or the logged writes. The constants are chip addresses that at() resolves for one lane,
// so poke(), peek() and the write checks must go through it. The tap tests compare the printed
// text with a chart that chart() draws from the same values.
constexpr uint32_t mon_enable = 0x1e4401;
constexpr uint32_t rx_mode = 0x1e4202;
constexpr uint32_t mon_cfg = 0x1e4229;
constexpr uint32_t mse = 0x1e422a;
constexpr uint32_t restart = 0x1e4400;
constexpr uint32_t ready_word = 0x1ee06a;

// The lane counts register copies, not channels: LRX channel 5 is copy 5, while HRX channel 5 is
// copy 13.
uint32_t at(uint32_t lane, uint32_t addr) { return hostos_retimer_chip_address(lane, addr); }
void poke(uint32_t lane, uint32_t addr, uint16_t v) { hostos_retimer_poke(0, at(lane, addr), v); }
uint16_t peek(uint32_t lane, uint32_t addr) { return hostos_retimer_peek(0, at(lane, addr)); }
std::vector<uint16_t> writes_to(uint32_t addr) { return vegatest::writes_to(addr); }

class RxDspV0 : public vegatest::VegaTest {
 protected:
  // The lane's DSP ready bit and its monitor's raw reading.
  void lane(uint32_t c, bool ready, uint16_t raw, bool pam_bit) {
    // The ready bit is bit 15 of this word. It is held with a stick instead of a poke, so it has
    // to be released after the test.
    hostos_retimer_stick(0, at(c, ready_word), ready ? 0x8000 : 0);
    poke(c, mse, raw);
    // The whole word is replaced, so mode bits planted by an earlier case do not survive into the
    // next one.
    poke(c, rx_mode, pam_bit ? 0x400 : 0);
  }
  // Releases the ready word of all 16 copies, whichever ones the test held, while the simulated
  // die is still set up; the base teardown comes last.
  void TearDown() override {
    for (uint32_t c = 0; c < 16; ++c) hostos_retimer_unstick(0, at(c, ready_word));
    VegaTest::TearDown();
  }
};

TEST_F(RxDspV0, FormatOfARawReading) {
  // The PAM correction is a factor of 1.8 in power, which adds about 2.5527 dB.
  const double pam = 10.0 * log10(1.8);
  struct Case {
    uint16_t raw;
    int pam_flag;
    double want;
  };
  // The conversion is 37.1 - 10 * log10(raw): raw 10 gives 27.1 and raw 100 gives 17.1. Raw 0 has
  // no logarithm and yields 100 instead, to which the correction is still added.
  const Case cases[] = {
      {10, 0, 27.1},
      {100, 0, 17.1},
      {100, 1, 37.1 - 10.0 * log10(100.0) + pam},
      {0, 0, 100.0},  // no noise at all: 100 dB before any bound
      {0, 1, 100.0 + pam},
      {1, 0, 37.1},
      {1023, 0, 37.1 - 10.0 * log10(1023.0)},
      {2, 2, 37.1 - 10.0 * log10(2.0)},  // only a flag of 1 applies the correction
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.raw << " pam " << c.pam_flag);
    EXPECT_NEAR(vega_rx_dsp_snr_format(c.raw, c.pam_flag), c.want, 1e-9);
  }
  // Literal results back up the cases above, whose expected values use the same formula: 17.1 +
  // 2.5527 = 19.6527.
  EXPECT_NEAR(vega_rx_dsp_snr_format(100, 1), 19.6527, 1e-4);
  EXPECT_NEAR(vega_rx_dsp_snr_format(0, 1), 102.5527, 1e-4);
}

TEST_F(RxDspV0, ReadDbFromTheMonitorOnly) {
  struct Case {
    const char *what;
    bool ready;
    uint16_t raw;
    bool pam_bit;
    double want;
  };
  // A result above 37.1 dB is returned as 0. Raw 1 gives exactly 37.1 and is kept, but with the
  // PAM bit it becomes about 39.65 and is dropped. In the last case 0x400 | 100 is 1124, of which
  // the low 10 bits leave 100, hence 17.1.
  const Case cases[] = {
      {"raw 1 is exactly the bound", true, 1, false, 37.1},
      {"raw 1 with the PAM bit passes the bound", true, 1, true, 0.0},
      {"raw 10", true, 10, false, 27.1},
      {"raw 10 with the PAM bit", true, 10, true, 27.1 + 10.0 * log10(1.8)},
      {"raw 0: 100 dB before the bound", true, 0, false, 0.0},
      {"not ready reads 0", false, 10, false, 0.0},
      {"only the low 10 bits count", true, 0x400 | 100, false, 17.1},
  };
  struct Lane {
    vega_intf_t intf;
    uint32_t ch;
    uint32_t c;  // the register copy
  };
  // Both sides use channel 2, so a mix-up of the LRX and HRX copies would read a lane that was not
  // planted.
  for (const Lane &l : {Lane{VEGA_INTF_LRX, 2, 2}, Lane{VEGA_INTF_HRX, 2, 10}}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", intf " << l.intf);
      lane(l.c, c.ready, c.raw, c.pam_bit);
      // The log is cleared after lane() has planted its values and runs just for the call, so the
      // writes compared below are the library's own.
      hostos_retimer_log_clear();
      hostos_retimer_log_enable(1);
      EXPECT_NEAR(vega_rx_dsp_snr_read_db(0, l.ch, l.intf), c.want, 1e-9);
      hostos_retimer_log_enable(0);
      // The latch is set around the reading, and only on a ready DSP.
      EXPECT_EQ(writes_to(at(l.c, mon_cfg)), c.ready ? (std::vector<uint16_t>{0x8, 0x0}) : std::vector<uint16_t>{});
    }
  }
  // Compared exactly, without a tolerance: log10(1) is 0, so the result must be the bound itself.
  lane(2, true, 1, false);
  EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 2, VEGA_INTF_LRX), 37.1);
  // The simulated firmware's SNR word reads "not ready" for these lanes; the older build never consults it.
  EXPECT_EQ(log_count("DSP is not ready"), 0u);
}

TEST_F(RxDspV0, MonitorConfiguration) {
  struct Case {
    const char *what;
    uint32_t rc_mode;
    uint32_t select;
    uint16_t cfg_before;
    uint16_t mode_before;
    uint16_t cfg_after;
    uint16_t mode_after;
  };
  // In the configuration word, bits 0-1 are the select, bit 2 is the RC setting and bit 3 ends up
  // clear. Post on 0x000B with select 4 keeps select 3, sets bit 2 and drops bit 3, giving 0x0007,
  // and sets bit 3 of the mode word. Default goes the other way and copies mode bit 3 into bit 2,
  // leaving the mode word alone. Select 6 is cut to 6 & 3 = 2.
  const Case cases[] = {
      {"post, keep the select", 2, 4, 0x000B, 0x0000, 0x0007, 0x0008},
      {"post, select 1", 2, 1, 0x000B, 0x0000, 0x0005, 0x0008},
      {"none clears the RC bits", 1, 2, 0x000F, 0x0408, 0x0002, 0x0400},
      {"default copies bit 3 set", 3, 4, 0x0001, 0x0008, 0x0005, 0x0008},
      {"default copies bit 3 clear", 3, 3, 0x0004, 0x0400, 0x0003, 0x0400},
      {"select above 3 but 4 keeps its low bits", 1, 6, 0x0001, 0x0000, 0x0002, 0x0000},
  };
  for (uint32_t c : {2u, 10u}) {
    const vega_intf_t intf = c == 10 ? VEGA_INTF_HRX : VEGA_INTF_LRX;
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << ", intf " << intf);
      poke(c, mon_cfg, k.cfg_before);
      poke(c, rx_mode, k.mode_before);
      // Bit 0 is planted so that the pulse can be seen to keep it: 0x41, then 0x01.
      poke(c, restart, 0x0001);
      hostos_retimer_log_clear();
      hostos_retimer_log_enable(1);
      EXPECT_EQ(vega_rx_dsp_snr_mon_cfg(0, 2, intf, k.rc_mode, k.select), 0);
      hostos_retimer_log_enable(0);
      EXPECT_EQ(peek(c, mon_cfg), k.cfg_after);
      EXPECT_EQ(peek(c, rx_mode), k.mode_after);
      // The restart pulse: bit 6 set, then cleared, the other bits kept.
      EXPECT_EQ(writes_to(at(c, restart)), (std::vector<uint16_t>{0x41, 0x01}));
    }
  }
  // The monitor is programmed whatever the firmware's SNR word (non-zero here: "not ready") says.
  poke(5, mon_enable, 0);
  EXPECT_EQ(vega_rx_dsp_snr_mon_en(0, 5, VEGA_INTF_LRX, 1), 0);
  EXPECT_EQ(peek(5, mon_enable), 1);
  EXPECT_EQ(vega_rx_dsp_snr_mon_en(0, 5, VEGA_INTF_LRX, 0x100), 0);  // the enable's bit 0 only
  EXPECT_EQ(peek(5, mon_enable), 0);
  // With the other 15 bits set beforehand, 0xffff shows that enabling changes bit 0 and keeps the
  // rest.
  poke(13, mon_enable, 0xfffe);
  EXPECT_EQ(vega_rx_dsp_snr_mon_en(0, 5, VEGA_INTF_HRX, 1), 0);
  EXPECT_EQ(peek(13, mon_enable), 0xffff);
}

TEST_F(RxDspV0, LockFailuresAreReportedAndTheWorkDone) {
  poke(3, mon_cfg, 0x000B);
  // From here until the matching call with zeros, lock requests on any die fail. The calls between
  // them must still reach the registers.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 0, -1);
  vega_rx_dsp_snr_mon_cfg(0, 3, VEGA_INTF_LRX, 2, 4);
  vega_rx_dsp_snr_mon_en(0, 3, VEGA_INTF_LRX, 1);
  lane(3, true, 10, false);
  EXPECT_NEAR(vega_rx_dsp_snr_read_db(0, 3, VEGA_INTF_LRX), 27.1, 1e-9);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 0, 0, 0);
  EXPECT_EQ(peek(3, mon_cfg), 0x0007);
  EXPECT_EQ(peek(3, mon_enable), 1);
  // At least one report for each of the three calls made while locking failed.
  EXPECT_GE(log_count("vega_lock: [CRITICAL]Could not obtain lock on die 0\n"), 3u);
  EXPECT_EQ(hostos_phyhost_underflows(), 0u);

  // Each entry pairs a name for the failure message with a call that takes a die lock.
  const std::vector<vegatest::LockOp> ops = {
      {"vega_rx_dsp_snr_mon_en", [] { vega_rx_dsp_snr_mon_en(0, 1, VEGA_INTF_HRX, 1); }},
      {"vega_rx_dsp_snr_mon_cfg", [] { vega_rx_dsp_snr_mon_cfg(0, 1, VEGA_INTF_HRX, 3, 4); }},
      {"vega_rx_dsp_snr_read_db", [] { vega_rx_dsp_snr_read_db(0, 1, VEGA_INTF_HRX); }},
      {"vega_rx_dsp_ffe_taps_query_dump", [] { vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 0); }},
  };
  ctx_.log_cb = nullptr;
  // The HRX calls use channel 1, which is copy 9, so that lane is made ready; otherwise the SNR
  // read would stop at its ready check.
  vegatest::expect_no_unlock_after_failed_lock(ops, [this] { lane(9, true, 5, false); });
}

// The chart rows a set of taps fills, by the inequality (i - 32) / 32 <= -v / 64 < (i - 31) / 32.
std::string chart(const int16_t taps[10]) {
  std::string out = "FFE Taps\n      -3         -2         -1         0          1          2          3          "
                    "4          5          6          \n";
  const std::string border = "      +----------+----------+----------+----------+----------+----------+----------+--"
                             "--------+----------+\n";
  out += border;
  const char *labels[8] = {"      |", " 0.75 +", " 0.50 +", " 0.25 +", " 0.00 +", "-0.25 +", "-0.50 +", "-0.75 +"};
  // A value v lands in row 32 + floor(-v / 2): 63 in row 0, 1 in row 31, 0 in row 32. For -64 that
  // is row 64, one past the last, so it is not drawn.
  for (int i = 0; i < 64; ++i) {
    out += i % 8 == 0 ? labels[i / 8] : "      |";
    for (int j = 0; j < 10; ++j) {
      const double x = -taps[j] / 64.0;
      std::string cell = "   ";
      if ((i - 32) / 32.0 <= x && x < (i - 31) / 32.0) {
        const std::string digits = std::to_string(taps[j] < 0 ? -taps[j] : taps[j]);
        // A filled cell is padded to the three characters of an empty one, as in "40 ", "-5 " and
        // "5  ", to keep the columns aligned.
        cell = taps[j] < 0 ? "-" + digits + (digits.size() < 2 ? " " : "") : digits + (digits.size() < 2 ? "  " : " ");
      }
      out += cell;
      if (j < 9) out += "........";
    }
    out += "\n";
  }
  return out + border;
}

TEST_F(RxDspV0, FfeChartAndTable) {
  // Covers both ends of the chart, a zero at each edge, and small values of either sign that test
  // the rounding between neighbouring rows.
  const int8_t set[10] = {0, -64, 1, 40, -5, 63, -1, 2, -2, 0};
  ASSERT_EQ(hostos_retimer_ffe_taps(0, 1, 1, 3, set), 0);
  int16_t taps[10];
  for (int j = 0; j < 10; ++j) taps[j] = set[j];
  capture_stream();
  ASSERT_EQ(vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 3), 0);
  const std::string text = stream_text();
  EXPECT_EQ(text, chart(taps));
  // The main cursor of 40 in row 12, the first post cursor of -5 in row 34; -64 in no row.
  const std::string row12 = "      |   ........   ........   ........40 ........   ........   ........   ........   "
                            "........   ........   \n";
  const std::string row34 = "      |   ........   ........   ........   ........-5 ........   ........   ........   "
                            "........   ........   \n";
  EXPECT_NE(text.find(row12), std::string::npos);
  EXPECT_NE(text.find(row34), std::string::npos);
  EXPECT_EQ(text.find("-64"), std::string::npos);

  // A failed lock: nothing read, the chart of zeros (all in the zero row) and -1.
  capture_stream();
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 0, 1);
  EXPECT_EQ(vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 3), -1);
  const int16_t zeros[10] = {};
  EXPECT_EQ(stream_text(), chart(zeros));

  capture_stream();
  vega_rx_dsp_ffe_taps_t t;
  for (int j = 0; j < 10; ++j) t.tap[j] = taps[j];
  // The table prints the values handed over in the structure, so -64, which the chart leaves out,
  // does appear here.
  EXPECT_EQ(vega_rx_dsp_ffe_taps_print(0x13, 1, VEGA_INTF_LRX, 3, &t), 0);
  EXPECT_EQ(stream_text(),
            "\n==================================\nDSP FFE Tap Values\nDie: 0x13  Channel: 1  FFE Sub-Channel: 3\n"
            "Index    Tap                      Value\n"
            "0        FFE_TAP_PRE_CURSOR_3     0\n"
            "1        FFE_TAP_PRE_CURSOR_2     -64\n"
            "2        FFE_TAP_PRE_CURSOR_1     1\n"
            "3        FFE_TAP_MAIN_CURSOR      40\n"
            "4        FFE_TAP_POST_CURSOR_1    -5\n"
            "5        FFE_TAP_POST_CURSOR_2    63\n"
            "6        FFE_TAP_POST_CURSOR_3    -1\n"
            "7        FFE_TAP_POST_CURSOR_4    2\n"
            "8        FFE_TAP_POST_CURSOR_5    -2\n"
            "9        FFE_TAP_POST_CURSOR_6    0\n"
            "\n");
}

}  // namespace
