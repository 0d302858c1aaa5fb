// RX DSP readings against the simulated DSP: MSE-to-SNR conversion, the firmware's SNR word, the MSE path, the
// PAM4 eye SNR, the monitor configuration, the FFE taps with their table and chart, and the adaptation steps.
#include <math.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "signal_test.h"
#include "vega_test.h"

namespace {

using sigtest::host;
using sigtest::line;

using sigtest::at;
using sigtest::peek;
using sigtest::poke;


// Checks RX DSP readings by putting the simulated lanes into a known state and comparing results,
// register contents and logged accesses. Registers exist in sixteen copies: line channel c is copy
// c, host channel c is copy c + 8. In the RxDsp cases an SNR read first looks at a firmware word,
// and a word of 0 sends it to the lane's own MSE reading, so many tests first switch the simulated
// word off with hostos_retimer_fw_snr(0, 0). The RxDspV0 cases read the monitor directly. Access
// logs are cleared and enabled just before the call under test and disabled before any peeks.
class RxDsp : public vegatest::VegaTest {
 protected:
  // Interface 0 on lanes 0-3 of every side, partners at snr_mdb, then the time the lanes need to be ready.
  void bring_up(uint32_t snr_mdb, bool nrz = false) {
    for (uint32_t side : {line, host})
      for (uint32_t c = 0; c < 4; ++c) {
        hostos_retimer_partner_cfg p{1, nrz ? 1 : 0, snr_mdb, 0};
        // A failed ASSERT here leaves only bring_up, not the calling test, which then goes on with
        // lanes that are not in service.
        ASSERT_EQ(hostos_retimer_partner(0, side, c, &p), 0);
      }
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    // The four masks of 0x0f select channels 0 to 3, the same lanes that were given partners
    // above.
    vega_interface_rules_set_channels(&r, 0x0f, 0x0f, 0x0f, 0x0f);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    // Bit 0x400 marks a lane as NRZ in its mode word. It is or-ed in so that the bits set on
    // entering service survive, once for the line copy c and once for the host copy c + 8.
    if (nrz)
      for (uint32_t c = 0; c < 4; ++c) {
        poke(c, vreg::lrx_mode, static_cast<uint16_t>(peek(c, vreg::lrx_mode) | 0x400));
        poke(c + 8, vreg::lrx_mode, static_cast<uint16_t>(peek(c + 8, vreg::lrx_mode) | 0x400));
      }
    // The three lane delays add up, and the extra millisecond puts the clock past the last of
    // them; a reading taken earlier could find the DSP not ready.
    hostos_sleep_ms(HOSTOS_RETIMER_LANE_PLL_MS + HOSTOS_RETIMER_LANE_DSP_MS + HOSTOS_RETIMER_LANE_READY_MS + 1);
  }
  // Host register accesses other than the MCU window's (the firmware word is read through it).
  size_t lane_accesses() {
    size_t n = 0;
    hostos_retimer_access e;
    // The loop ends at the first index for which the log has no entry. Addresses from mcu_run up
    // to 0x1ee0ff are left out, since fetching the firmware word itself goes through them.
    for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) n += e.addr < vreg::mcu_run || e.addr > 0x1ee0ff;
    return n;
  }
};

VEGA_CURRENT_TEST_F(RxDsp, MseToSnrTable) {
  struct Case {
    uint16_t mse;
    uint16_t mdb;
  };
  // The values follow 37.1 - 10 * log10(mse) in thousandths of a dB: 100 gives 17100. Below 5 the
  // result stays at 30110 and from 1024 on at 6997. The cases 80 and 83 share one value and 84 has
  // the next, which pins the coarser steps there.
  const Case cases[] = {{0, 30110},   {5, 30110},   {6, 29318},  {7, 28649},  {10, 27100}, {79, 18123},
                        {80, 18070},  {83, 18070},  {84, 17857}, {100, 17100}, {1000, 7100}, {1023, 7013},
                        {1024, 6997}, {65535, 6997}};
  for (const Case &c : cases) EXPECT_EQ(vega_mse_to_snr_mdb(c.mse), c.mdb) << c.mse;
  // A flag of exactly 1 adds 2553, that is 10 * log10(1.8) dB: 30110 + 2553 = 32663. A flag of 2
  // adds nothing.
  EXPECT_EQ(vega_rx_dsp_snr_format_fixp(5, 1), 32663u);
  EXPECT_EQ(vega_rx_dsp_snr_format_fixp(5, 0), 30110u);
  EXPECT_EQ(vega_rx_dsp_snr_format_fixp(5, 2), 30110u);
  // Raw 0 has no logarithm and gives 0.0, without the correction even though the flag is 1.
  EXPECT_EQ(vega_rx_dsp_snr_format(0, 1), 0.0);
  EXPECT_EQ(vega_rx_dsp_snr_format(1, 0), 37.1);
  // The plain conversion has no upper bound: 37.1 + 2.5527 = 39.6527. The range is applied by the
  // read function, see RawOneReadsTheClampedRange.
  EXPECT_NEAR(vega_rx_dsp_snr_format(1, 1), 39.6527, 1e-4);
  EXPECT_NEAR(vega_rx_dsp_snr_format(16, 0), 37.1 - 10 * log10(16.0), 1e-12);
}

VEGA_CURRENT_TEST_F(RxDsp, FirmwareWordTakesPrecedence) {
  // With the simulated word off, the reads see what is poked into the register below.
  hostos_retimer_fw_snr(0, 0);
  struct Case {
    vega_intf_t intf;
    uint32_t ireg;
    uint32_t word;
    double db;
    uint32_t mdb;
    bool warning;
  };
  // LRX words sit at 32 + channel, those of the other two interfaces used here at 40 + channel.
  // The low 16 bits are the SNR in thousandths of a dB, so 1 << 16 | 500 reads as 500. All ones
  // means not ready: the reads give 0 and log a warning, but the word still counts as present.
  const Case cases[] = {
      {VEGA_INTF_LRX, 32 + 2, 25000, 25.0, 25000, false},
      {VEGA_INTF_HRX, 40 + 2, 1u << 16 | 500, 0.5, 500, false},
      {VEGA_INTF_LTX, 40 + 2, 60000, 60.0, 60000, false},  // no clamp
      {VEGA_INTF_LRX, 32 + 2, 0xFFFFFFFFu, 0.0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    hostos_retimer_ireg_poke(0, c.ireg, c.word);
    // Two separate logs are cleared: the phyhost one holds the warning texts counted below, the
    // retimer one the register accesses.
    hostos_phyhost_log_clear();
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 2, c.intf), c.db);
    EXPECT_EQ(vega_rx_dsp_snr_read_db_fixp(0, 2, c.intf), c.mdb);
    hostos_retimer_log_enable(0);
    // No access outside the firmware window means that the answer came from the word alone,
    // without touching the lane's monitor.
    EXPECT_EQ(lane_accesses(), 0u);
    EXPECT_EQ(log_count("vega_rx_dsp_snr_read_db: [WARNING]DSP is not ready\n"), c.warning ? 1u : 0u);
    EXPECT_EQ(log_count("vega_rx_dsp_snr_read_db_fixp: [WARNING]DSP is not ready\n"), c.warning ? 1u : 0u);
    // The monitor operations hand the word back and do nothing.
    EXPECT_EQ(static_cast<uint32_t>(vega_rx_dsp_snr_mon_en(0, 2, c.intf, 1)), c.word);
    EXPECT_EQ(static_cast<uint32_t>(vega_rx_dsp_snr_mon_cfg(0, 2, c.intf, 2, 1)), c.word);
    // Back to 0, so that a word cannot leak into a later case; the second and third cases share
    // register 42.
    hostos_retimer_ireg_poke(0, c.ireg, 0);
  }
}

VEGA_CURRENT_TEST_F(RxDsp, SimulatedFirmwareWordFollowsThePartner) {
  EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 1, VEGA_INTF_LRX), 0.0);  // not in service: not ready
  EXPECT_EQ(log_count("[WARNING]DSP is not ready"), 1u);
  bring_up(25000);
  EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 1, VEGA_INTF_LRX), 25.0);
  EXPECT_EQ(vega_rx_dsp_snr_read_db_fixp(0, 1, VEGA_INTF_HRX), 25000u);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 32 + 1), 0u);  // computed, not stored
  // The bits from 20 up carry the raw MSE: 10^((37.1 - 25) / 10) is 16.2, kept as 16.
  EXPECT_EQ(vega_ireg_read(0, 40 + 1) >> 20, 16u);
}

TEST_F(RxDsp, MsePathWhenTheFirmwareKeepsNoSnr) {
  hostos_retimer_fw_snr(0, 0);
  // Not locked: raw 0.
  EXPECT_EQ(vega_rx_dsp_snr_read_value(0, 1, VEGA_INTF_LRX), 0);
  EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 1, VEGA_INTF_LRX), 0.0);
  // For a raw 0 the two reads differ: the floating-point one reports 0.0, the fixed-point one the
  // top of its table.
  EXPECT_EQ(vega_rx_dsp_snr_read_db_fixp(0, 1, VEGA_INTF_LRX), 30110u);
  // Setting the NRZ bit alone moves the fixed-point result by 2553, which shows that the
  // correction is chosen from the lane's mode word.
  poke(1, vreg::lrx_mode, 0x400);
  EXPECT_EQ(vega_rx_dsp_snr_read_db_fixp(0, 1, VEGA_INTF_LRX), 32663u);
  EXPECT_EQ(vega_rx_pam_read_mode(0, 1, VEGA_INTF_LRX), 1u);
  // Cleared again, because bring_up without nrz does not touch this bit itself.
  poke(1, vreg::lrx_mode, 0);

  bring_up(25000);
  // 10^((37.1 - 25) / 10) = 16.2, read as 16.
  for (vega_intf_t intf : {VEGA_INTF_LRX, VEGA_INTF_HRX}) {
    EXPECT_EQ(vega_rx_dsp_snr_read_value(0, 1, intf), 16);
    EXPECT_NEAR(vega_rx_dsp_snr_read_db(0, 1, intf), 37.1 - 10 * log10(16.0), 1e-12);
    // 37100 - 12041.2 is 25058.8, and the fixed-point table drops the fraction.
    EXPECT_EQ(vega_rx_dsp_snr_read_db_fixp(0, 1, intf), 25058u);
    EXPECT_EQ(vega_rx_pam_read_mode(0, 1, intf), 0u);
  }
  EXPECT_EQ(peek(1, vreg::lrx_monitor_config) & 8, 0);  // latch released
}

TEST_F(RxDsp, RawOneReadsTheClampedRange) {
  hostos_retimer_fw_snr(0, 0);
  bring_up(37000);  // MSE 1
  EXPECT_EQ(vega_rx_dsp_snr_read_value(0, 0, VEGA_INTF_LRX), 1);
  // 37.1 is the upper end of the accepted range and still belongs to it.
  EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 0, VEGA_INTF_LRX), 37.1);
  // Takes the interfaces out of the first setup before the lanes are brought up again with NRZ
  // partners.
  vega_interface_init(0, 0xffffffffu, nullptr);
  bring_up(37000, true);
  EXPECT_EQ(vega_rx_dsp_snr_read_value(0, 0, VEGA_INTF_LRX), 1);
  EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 0, VEGA_INTF_LRX), 0.0);  // 39.65 dB is above the range
  // The fixed-point read has no such range check. Raw 1 falls into the clamped part of the table,
  // and the correction is added on top.
  EXPECT_EQ(vega_rx_dsp_snr_read_db_fixp(0, 0, VEGA_INTF_LRX), 30110u + 2553u);
}

TEST_F(RxDsp, Pam4EyeSnr) {
  hostos_retimer_fw_snr(0, 0);
  // Raw 100 goes into the upper bits and 20000 into the lower ones. The expected 10110 is neither
  // 20000 nor the 17100 that the table gives for 100, so the eye result is calculated from the raw
  // part and the eye levels.
  hostos_retimer_ireg_poke(0, 40 + 3, 100u << 20 | 20000);
  uint32_t e1 = 0, e2 = 0, e3 = 0;
  EXPECT_EQ(vega_rx_dsp_snr_pam4eye_read_db_fixp(0, 3, VEGA_INTF_HRX, &e1, &e2, &e3), 10110u);
  EXPECT_EQ(e1, 10110u);
  EXPECT_EQ(e2, 10110u);
  EXPECT_EQ(e3, 10110u);
  // a = 64 (0xc0), b = -64 (0x40): the middle eye is closed.
  ASSERT_EQ(hostos_retimer_eye_offsets(0, host, 3, 0xc0, 0x40), 0);
  // One closed eye makes all three outputs and the return value 0xFFFFFFFF; no partial result is
  // handed back.
  EXPECT_EQ(vega_rx_dsp_snr_pam4eye_read_db_fixp(0, 3, VEGA_INTF_HRX, &e1, &e2, &e3), 0xFFFFFFFFu);
  EXPECT_EQ(e1, 0xFFFFFFFFu);
  EXPECT_EQ(e2, 0xFFFFFFFFu);
  EXPECT_EQ(e3, 0xFFFFFFFFu);
  // The line register is read for LRX, not the host one.
  hostos_retimer_ireg_poke(0, 32 + 3, 100u << 20);
  // The host lane still has its closed eye, so mixing up the sides would give 0xFFFFFFFF here. The
  // low bits are 0 this time and the result is still 10110.
  EXPECT_EQ(vega_rx_dsp_snr_pam4eye_read_db_fixp(0, 3, VEGA_INTF_LRX, &e1, &e2, &e3), 10110u);
  // A word of 0 reads the top of the table everywhere.
  hostos_retimer_ireg_poke(0, 32 + 3, 0);
  EXPECT_EQ(vega_rx_dsp_snr_pam4eye_read_db_fixp(0, 3, VEGA_INTF_LRX, &e1, &e2, &e3), 30110u);
  EXPECT_EQ(e1, 30110u);
}

TEST_F(RxDsp, MonitorConfiguration) {
  // Needed because a non-zero firmware word would make the monitor calls return that word and
  // change nothing.
  hostos_retimer_fw_snr(0, 0);
  struct Case {
    uint32_t mode;
    uint32_t setting;
    uint16_t rc_before;  // bit 3 of 0x1e4202
    uint16_t cfg_before;
    uint16_t cfg_after;
    uint16_t rc_after;
  };
  // In the config word bits 0-1 hold the setting, bit 2 the RC choice and bit 3 the latch. First
  // case: 0xfffb ends in 1011; setting 4 keeps the low 11, mode 1 leaves bit 2 at 0 and the latch
  // falls, giving 0xfff3. In the last case setting 3 with the RC bit gives 0x0007, and bit 3 of
  // the mode word follows.
  const Case cases[] = {
      {1, 4, 8, 0xfffb, 0xfff3, 0},  // keep bits 0-1, RC 0, latch cleared
      {2, 6, 0, 0x0008, 0x0006, 8},  // setting 6 writes 2
      {3, 1, 8, 0x0000, 0x0005, 8},  // mode 3 copies the RC bit
      {3, 0, 0, 0x0007, 0x0000, 0},
      {0, 3, 0, 0x0000, 0x0007, 8},  // mode 0 as mode 2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " setting " << c.setting);
    // Copy 10 is host channel 2. All three registers are set for every case, since each one leaves
    // them changed.
    poke(10, vreg::lrx_mode, c.rc_before);
    poke(10, vreg::lrx_monitor_config, c.cfg_before);
    poke(10, vreg::lrx_strobe, 0x10);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    ASSERT_EQ(vega_rx_dsp_snr_mon_cfg(0, 2, VEGA_INTF_HRX, c.mode, c.setting), 0);
    hostos_retimer_log_enable(0);
    EXPECT_EQ(peek(10, vreg::lrx_monitor_config), c.cfg_after);
    EXPECT_EQ(peek(10, vreg::lrx_mode), c.rc_after);
    // The strobe is a pulse on bit 6: raised, then dropped, with the 0x10 already there kept in
    // both writes.
    EXPECT_EQ(sigtest::writes_to(at(10, vreg::lrx_strobe)), (std::vector<uint16_t>{0x50, 0x10}));
  }
  // Only bit 0 of the enable counts, so 3 switches the monitor on and 2 switches it off.
  ASSERT_EQ(vega_rx_dsp_snr_mon_en(0, 2, VEGA_INTF_HRX, 3), 0);
  EXPECT_TRUE(vega_rx_dsp_snr_mon_enabled(0, 2, VEGA_INTF_HRX));
  ASSERT_EQ(vega_rx_dsp_snr_mon_en(0, 2, VEGA_INTF_HRX, 2), 0);
  EXPECT_FALSE(vega_rx_dsp_snr_mon_enabled(0, 2, VEGA_INTF_HRX));
}

TEST_F(RxDsp, FfeTaps) {
  const int8_t taps[10] = {63, 0, -1, -63, -64, 5, 10, 20, 30, 40};
  ASSERT_EQ(hostos_retimer_ffe_taps(0, host, 3, 7, taps), 0);
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  vega_rx_dsp_ffe_taps_t t;
  ASSERT_EQ(vega_rx_dsp_ffe_taps_query(0, 3, VEGA_INTF_HRX, 0x10007, &t), 0);  // subch as 16 bits: 7
  hostos_retimer_log_enable(0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.tap[i], taps[i]) << i;
  // One read of the value register for each tap; a second read or a skipped tap would change the
  // count.
  EXPECT_EQ(sigtest::accesses_to(at(11, vreg::lrx_ffe_value)), 10u);  // HRX channel 3 is rebased channel 11
  // The select register holds the sub-channel from bit 4 up and the tap index below, so it is left
  // at sub-channel 7, tap 9.
  EXPECT_EQ(peek(11, vreg::lrx_ffe_select), 7 << 4 | 9);

  // Raw register values: 7 bits, two's complement, the rest ignored.
  struct Raw {
    uint16_t reg;
    int16_t tap;
  };
  // Bit 6 is the sign: 0x40 is -64 and 0x7f is -1. 0xffc1 keeps 0x41, which is 65 - 128 = -63.
  for (const Raw &r : {Raw{0x40, -64}, Raw{0x3f, 63}, Raw{0x7f, -1}, Raw{0xff80, 0}, Raw{0xffc1, -63}}) {
    // A stuck register answers the same for whichever tap is selected, so checking one tap of the
    // ten is enough.
    hostos_retimer_stick(0, at(2, vreg::lrx_ffe_value), r.reg);
    ASSERT_EQ(vega_rx_dsp_ffe_taps_query(0, 2, VEGA_INTF_LRX, 0, &t), 0);
    EXPECT_EQ(t.tap[4], r.tap) << std::hex << r.reg;
  }
  hostos_retimer_unstick(0, at(2, vreg::lrx_ffe_value));

  EXPECT_STREQ(vega_rx_dsp_dbg_translate_ffe_tap_index(0), "FFE_TAP_PRE_CURSOR_3");
  EXPECT_STREQ(vega_rx_dsp_dbg_translate_ffe_tap_index(3), "FFE_TAP_MAIN_CURSOR");
  EXPECT_STREQ(vega_rx_dsp_dbg_translate_ffe_tap_index(9), "FFE_TAP_POST_CURSOR_6");
  EXPECT_STREQ(vega_rx_dsp_dbg_translate_ffe_tap_index(10), "Invalid FFE Tap Index");
  EXPECT_STREQ(vega_rx_dsp_dbg_translate_ffe_tap_index(-1), "Invalid FFE Tap Index");
}

VEGA_CURRENT_TEST_F(RxDsp, TapTableAndChartAsText) {
  const int8_t taps[10] = {63, 0, -1, -63, -64, 5, 10, 20, 30, 40};
  ASSERT_EQ(hostos_retimer_ffe_taps(0, line, 1, 0, taps), 0);
  vega_rx_dsp_ffe_taps_t t;
  ASSERT_EQ(vega_rx_dsp_ffe_taps_query(0, 1, VEGA_INTF_LRX, 0, &t), 0);
  capture_stream();
  // The sub-channel is cut to 16 bits for the header too: 0x10002 prints as 2.
  ASSERT_EQ(vega_rx_dsp_ffe_taps_print(0, 1, VEGA_INTF_LRX, 0x10002, &t), 0);
  EXPECT_EQ(stream_text(),
            "\n==================================\nDSP FFE Tap Values\nDie: 0x0  Channel: 1  FFE Sub-Channel: 2\n"
            "Index    Tap                      Value\n"
            "0        FFE_TAP_PRE_CURSOR_3      63\n"
            "1        FFE_TAP_PRE_CURSOR_2       0\n"
            "2        FFE_TAP_PRE_CURSOR_1      -1\n"
            "3        FFE_TAP_MAIN_CURSOR      -63\n"
            "4        FFE_TAP_POST_CURSOR_1    -64\n"
            "5        FFE_TAP_POST_CURSOR_2      5\n"
            "6        FFE_TAP_POST_CURSOR_3     10\n"
            "7        FFE_TAP_POST_CURSOR_4     20\n"
            "8        FFE_TAP_POST_CURSOR_5     30\n"
            "9        FFE_TAP_POST_CURSOR_6     40\n\n");

  capture_stream();
  ASSERT_EQ(vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 0), 0);
  // Markers by row: 63 in row 0, 0 and -1 in row 32, -63 in row 63, -64 nowhere, 40 in 12, 30 in 17, 20 in 22,
  // 10 in 27, 5 in 29.
  std::vector<std::string> cells(64 * 10, "   ");
  // A tap v lands in row 32 - v / 2, rounded down: 63 gives 0.5 and so row 0, 5 gives 29.5 and so
  // row 29.
  cells[0 * 10 + 0] = "63 ";
  cells[32 * 10 + 1] = "0  ";
  cells[32 * 10 + 2] = "-1 ";
  // -63 gives 63.5 and takes the last row. -64 would need row 64, which does not exist, so its
  // column stays blank.
  cells[63 * 10 + 3] = "-63";
  cells[29 * 10 + 5] = "5  ";
  cells[27 * 10 + 6] = "10 ";
  cells[22 * 10 + 7] = "20 ";
  cells[17 * 10 + 8] = "30 ";
  cells[12 * 10 + 9] = "40 ";
  const std::string border = "      +----------+----------+----------+----------+----------+----------+----------+-------"
                             "---+----------+\n";
  std::string want = "FFE Taps\n      -3         -2         -1         0          1          2          3          "
                     "4          5          6          \n" +
                     border;
  const char *labels[7] = {" -0.75 +", " -0.50 +", " -0.25 +", "  0.00 +", "  0.25 +", "  0.50 +", "  0.75 +"};
  for (int r = 0; r < 64; ++r) {
    // Every eighth row carries an axis label except row 0, hence the index r / 8 - 1: row 8 takes
    // the first label, row 56 the seventh.
    want += (r % 8 == 0 && r) ? labels[r / 8 - 1] : "      |";
    // Cells are three characters wide and joined by eight dots, with none after the tenth.
    for (int i = 0; i < 10; ++i) want += cells[r * 10 + i] + (i < 9 ? "........" : "");
    want += "\n";
  }
  EXPECT_EQ(stream_text(), want + border);
}

TEST_F(RxDsp, AdaptationStepsAndFreeze) {
  const uint32_t regs[] = {vreg::lrx_mu_a, vreg::lrx_mu_b, vreg::lrx_mu_c, vreg::lrx_mu_d,
                           vreg::lrx_mu_e, vreg::lrx_mu_f, vreg::lrx_mu_g, vreg::lrx_mu_h};
  // Starting from all ones makes each field that is set to zero visible, and shows that the
  // neighbouring bits are kept.
  for (uint32_t a : regs) poke(9, a, 0xffff);
  const vegatest::Traffic before = vegatest::traffic();
  // Groups 3 and 16 are refused. The traffic totals around the two calls must match, so the check
  // has to come before any register access.
  EXPECT_EQ(vega_rx_dsp_set_mu(0, 1, VEGA_INTF_HRX, 3, 1), -1);
  EXPECT_EQ(vega_rx_dsp_set_mu(0, 1, VEGA_INTF_HRX, 16, 1), -1);
  const vegatest::Traffic after = vegatest::traffic();
  EXPECT_EQ(after.reads + after.writes, before.reads + before.writes);
  ASSERT_EQ(vega_rx_dsp_freeze(0, 1, VEGA_INTF_HRX), 0);
  EXPECT_EQ(peek(9, vreg::lrx_mu_a), 0xffff);  // groups 0-2 keep their steps
  EXPECT_EQ(peek(9, vreg::lrx_mu_h), 0xffff);  // so does 15
  EXPECT_EQ(peek(9, vreg::lrx_mu_b), 0xff00);
  EXPECT_EQ(peek(9, vreg::lrx_mu_c), 0xf000);
  EXPECT_EQ(peek(9, vreg::lrx_mu_d), 0xff00);
  EXPECT_EQ(peek(9, vreg::lrx_mu_e), 0xfff0);
  EXPECT_EQ(peek(9, vreg::lrx_mu_f), 0xff88);
  EXPECT_EQ(peek(9, vreg::lrx_mu_g), 0xfff8);
  struct Step {
    uint32_t group;
    uint32_t mu;
    uint32_t reg;
    uint16_t value;
  };
  // Group 0 with 5, binary 101, clears just the middle of bits 6-8: 0xffff becomes 0xff7f. Group
  // 12 with 0x10003 stores 3 in bits 4-6, so bit 6 falls and 0xffbf remains.
  for (const Step &s : {Step{0, 5, vreg::lrx_mu_a, 0xff7f}, Step{7, 0x1f, vreg::lrx_mu_c, 0xff00},
                        Step{12, 0x10003, vreg::lrx_mu_f, 0xffbf}, Step{15, 2, vreg::lrx_mu_h, 0xfff2}}) {
    poke(9, s.reg, 0xff00);
    // Three of the registers need all ones as background for their expected values; lrx_mu_c keeps
    // the 0xff00 poked above.
    if (s.reg == vreg::lrx_mu_a || s.reg == vreg::lrx_mu_f || s.reg == vreg::lrx_mu_h) poke(9, s.reg, 0xffff);
    ASSERT_EQ(vega_rx_dsp_set_mu(0, 1, VEGA_INTF_HRX, s.group, s.mu), 0);
    EXPECT_EQ(peek(9, s.reg), s.value) << s.group;
  }
}

// ---- The older build's cases ----
// The older build's RX DSP readings: the SNR monitor (always from the hardware, whatever the firmware keeps), its
// conversion and bounds, and the FFE tap table and chart.

constexpr uint32_t mon_enable = vreg::lrx_monitor;
constexpr uint32_t rx_mode_word = vreg::lrx_mode;
constexpr uint32_t mon_cfg = vreg::lrx_monitor_config;
constexpr uint32_t mse = vreg::lrx_mse;
constexpr uint32_t restart = vreg::lrx_strobe;
constexpr uint32_t ready_word = vreg::lrx_word;

std::vector<uint16_t> writes_to(uint32_t addr) { return vegatest::writes_to(addr); }

// Sets up single lanes by hand instead of bringing an interface into service: readiness is forced
// through a stuck register, the raw reading and mode word are poked.
class RxDspV0 : public vegatest::VegaTest {
 protected:
  // The lane's DSP ready bit and its monitor's raw reading.
  void lane(uint32_t c, bool ready, uint16_t raw, bool pam_bit) {
    hostos_retimer_stick(0, at(c, ready_word), ready ? 0x8000 : 0);
    poke(c, mse, raw);
    // The whole mode word is replaced, so the RC bit (bit 3) is cleared along with the choice of
    // modulation.
    poke(c, rx_mode_word, pam_bit ? 0x400 : 0);
  }
  void TearDown() override {
    // Covers all sixteen copies, line and host, because a stuck ready bit would override what the
    // simulated DSP reports. This has to happen before the base class tears the simulation down.
    for (uint32_t c = 0; c < 16; ++c) hostos_retimer_unstick(0, at(c, ready_word));
    VegaTest::TearDown();
  }
};

VEGA_OLDER_TEST_F(RxDspV0, FormatOfARawReading) {
  // The correction for a set mode bit, about 2.5527 dB.
  const double pam = 10.0 * log10(1.8);
  struct Case {
    uint16_t raw;
    int pam_flag;
    double want;
  };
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
  EXPECT_NEAR(vega_rx_dsp_snr_format(100, 1), 19.6527, 1e-4);
  EXPECT_NEAR(vega_rx_dsp_snr_format(0, 1), 102.5527, 1e-4);
}

VEGA_OLDER_TEST_F(RxDspV0, ReadDbFromTheMonitorOnly) {
  struct Case {
    const char *what;
    bool ready;
    uint16_t raw;
    bool pam_bit;
    double want;
  };
  // A result above 37.1 dB is reported as 0.0, and 37.1 itself still passes. Raw 10 with the
  // correction is 29.65 and stays in range, while raw 1 with it is 39.65 and drops to 0. Of 0x400
  // | 100 only the 100 is used.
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
  for (const Lane &l : {Lane{VEGA_INTF_LRX, 2, 2}, Lane{VEGA_INTF_HRX, 2, 10}}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", intf " << l.intf);
      lane(l.c, c.ready, c.raw, c.pam_bit);
      hostos_retimer_log_clear();
      hostos_retimer_log_enable(1);
      EXPECT_NEAR(vega_rx_dsp_snr_read_db(0, l.ch, l.intf), c.want, 1e-9);
      hostos_retimer_log_enable(0);
      // The latch is set around the reading, and only on a ready DSP.
      EXPECT_EQ(writes_to(at(l.c, mon_cfg)), c.ready ? (std::vector<uint16_t>{0x8, 0x0}) : std::vector<uint16_t>{});
    }
  }
  // Exact comparison works here because log10(1) is exactly 0, leaving 37.1 as it is.
  lane(2, true, 1, false);
  EXPECT_EQ(vega_rx_dsp_snr_read_db(0, 2, VEGA_INTF_LRX), 37.1);
  // The simulated firmware's SNR word reads "not ready" for these lanes; the older build never consults it.
  EXPECT_EQ(log_count("DSP is not ready"), 0u);
}

VEGA_OLDER_TEST_F(RxDspV0, MonitorConfiguration) {
  struct Case {
    const char *what;
    uint32_t rc_mode;
    uint32_t select;
    uint16_t cfg_before;
    uint16_t mode_before;
    uint16_t cfg_after;
    uint16_t mode_after;
  };
  // First case: 0x000B is binary 1011; select 4 keeps the low 11, mode 2 sets bit 2 and the latch
  // bit falls, which makes 0x0007. In the third case 0x0408 loses only bit 3 and becomes 0x0400.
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
      poke(c, rx_mode_word, k.mode_before);
      poke(c, restart, 0x0001);
      hostos_retimer_log_clear();
      hostos_retimer_log_enable(1);
      EXPECT_EQ(vega_rx_dsp_snr_mon_cfg(0, 2, intf, k.rc_mode, k.select), 0);
      hostos_retimer_log_enable(0);
      EXPECT_EQ(peek(c, mon_cfg), k.cfg_after);
      EXPECT_EQ(peek(c, rx_mode_word), k.mode_after);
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
  // All bits but bit 0 are set beforehand, so the result 0xffff shows that enabling leaves them
  // alone. Copy 13 is host channel 5.
  poke(13, mon_enable, 0xfffe);
  EXPECT_EQ(vega_rx_dsp_snr_mon_en(0, 5, VEGA_INTF_HRX, 1), 0);
  EXPECT_EQ(peek(13, mon_enable), 0xffff);
}

// The monitor calls carry on after a failed lock: the registers are programmed and the SNR is
// read, but nothing may be unlocked. The FFE dump behaves differently and gives up, see
// FfeChartAndTable.
TEST_F(RxDspV0, LockFailuresAreReportedAndTheWorkDone) {
  poke(3, mon_cfg, 0x000B);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 0, -1);
  vega_rx_dsp_snr_mon_cfg(0, 3, VEGA_INTF_LRX, 2, 4);
  vega_rx_dsp_snr_mon_en(0, 3, VEGA_INTF_LRX, 1);
  lane(3, true, 10, false);
  EXPECT_NEAR(vega_rx_dsp_snr_read_db(0, 3, VEGA_INTF_LRX), 27.1, 1e-9);
  // Switches the forced failures off again before the registers are inspected.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 0, 0, 0);
  EXPECT_EQ(peek(3, mon_cfg), 0x0007);
  EXPECT_EQ(peek(3, mon_enable), 1);
  EXPECT_GE(log_count("vega_lock: [CRITICAL]Could not obtain lock on die 0\n"), 3u);
  // An unlock without a matching lock would count as an underflow.
  EXPECT_EQ(hostos_phyhost_underflows(), 0u);

  const std::vector<vegatest::LockOp> ops = {
      {"vega_rx_dsp_snr_mon_en", [] { vega_rx_dsp_snr_mon_en(0, 1, VEGA_INTF_HRX, 1); }},
      {"vega_rx_dsp_snr_mon_cfg", [] { vega_rx_dsp_snr_mon_cfg(0, 1, VEGA_INTF_HRX, 3, 4); }},
      {"vega_rx_dsp_snr_read_db", [] { vega_rx_dsp_snr_read_db(0, 1, VEGA_INTF_HRX); }},
      {"vega_rx_dsp_ffe_taps_query_dump", [] { vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 0); }},
  };
  // Drops the log callback for the rest of the test, so the many lock failures forced next are not
  // passed to it.
  ctx_.log_cb = nullptr;
  // Copy 9 is host channel 1, the lane that three of the four operations use. It is made ready so
  // that the SNR read goes through its whole sequence.
  vegatest::expect_no_unlock_after_failed_lock(ops, [this] { lane(9, true, 5, false); });
}

// The chart rows a set of taps fills, by the inequality (i - 32) / 32 <= -v / 64 < (i - 31) / 32.
std::string chart(const int16_t taps[10]) {
  std::string out = "FFE Taps\n      -3         -2         -1         0          1          2          3          "
                    "4          5          6          \n";
  const std::string border = "      +----------+----------+----------+----------+----------+----------+----------+--"
                             "--------+----------+\n";
  out += border;
  // The labels run from 0.75 down to -0.75, the opposite sign to those in TapTableAndChartAsText.
  const char *labels[8] = {"      |", " 0.75 +", " 0.50 +", " 0.25 +", " 0.00 +", "-0.25 +", "-0.50 +", "-0.75 +"};
  for (int i = 0; i < 64; ++i) {
    out += i % 8 == 0 ? labels[i / 8] : "      |";
    for (int j = 0; j < 10; ++j) {
      const double x = -taps[j] / 64.0;
      std::string cell = "   ";
      // Example for 40: x is -0.625, and row 12 covers -0.625 up to but not including -0.594. For
      // -64 x is 1, which lies beyond the end of row 63, so no cell is filled.
      if ((i - 32) / 32.0 <= x && x < (i - 31) / 32.0) {
        const std::string digits = std::to_string(taps[j] < 0 ? -taps[j] : taps[j]);
        // Every marker is padded to three characters to keep the columns aligned: "5  ", "-5 ",
        // "40 " and "-40".
        cell = taps[j] < 0 ? "-" + digits + (digits.size() < 2 ? " " : "") : digits + (digits.size() < 2 ? "  " : " ");
      }
      out += cell;
      if (j < 9) out += "........";
    }
    out += "\n";
  }
  return out + border;
}

VEGA_OLDER_TEST_F(RxDspV0, FfeChartAndTable) {
  const int8_t set[10] = {0, -64, 1, 40, -5, 63, -1, 2, -2, 0};
  ASSERT_EQ(hostos_retimer_ffe_taps(0, 1, 1, 3, set), 0);
  int16_t taps[10];
  for (int j = 0; j < 10; ++j) taps[j] = set[j];
  capture_stream();
  ASSERT_EQ(vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 3), 0);
  const std::string text = stream_text();
  // The expected chart comes from the inequality in chart(), not from the row arithmetic of the
  // code under test. The two literal rows that follow guard against an error in chart() itself.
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
  // The chart is printed even on failure, with each tap taken as 0, so the text alone does not
  // tell a failed read from ten zero taps; the return value does.
  EXPECT_EQ(vega_rx_dsp_ffe_taps_query_dump(0, 1, VEGA_INTF_LRX, 3), -1);
  const int16_t zeros[10] = {};
  EXPECT_EQ(stream_text(), chart(zeros));

  capture_stream();
  vega_rx_dsp_ffe_taps_t t;
  for (int j = 0; j < 10; ++j) t.tap[j] = taps[j];
  // Printing only formats the taps it is given, so die 0x13 merely appears in the header. Values
  // here are left-aligned, with no padding before them.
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
