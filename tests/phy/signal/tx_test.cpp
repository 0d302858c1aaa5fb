// TX FIR, 7-tap FIR, 3-tap LUT, squelch and polarity, the RX CTLE and the receive rules getters, against the
// simulated lanes and firmware.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "signal_test.h"

namespace {

using sigtest::at;
using sigtest::peek;
using sigtest::poke;

// The htx_ and lrx_ addresses serve the LTX and HRX lanes too: peek, poke and at() turn lanes 8-15
// into the second copy, so LTX channel 3 is lane 11 and HRX channel 1 is lane 9.
constexpr uint32_t coeff_access = vreg::htx_coeff_access;
constexpr uint32_t tx_control = vreg::htx_fir_control;
constexpr uint32_t tx_squelch = vreg::htx_squelch;
constexpr uint32_t tx_demap = vreg::htx_demap;
constexpr uint32_t rx_demap = vreg::lrx_demap;
using sigtest::rx_mode;

class Tx : public vegatest::VegaTest {};

// A coefficient is tap * 168 / divisor, cut toward zero and kept as 9-bit two's complement; the
// divisor is the sum of the absolute taps, but at least 1000. In the second case the sum is 1300:
// -100 gives -12 (0x1f4), 1000 gives 129 (0x081) and -200 gives -25 (0x1e7).
TEST_F(Tx, SevenTapDirectWriteScalesAndStrobes) {
  struct Case {
    const char *what;
    int16_t taps[7];
    uint16_t coeff[7];
  };
  const Case cases[] = {
      {"main only, divisor 1000", {0, 0, 0, 1000, 0, 0, 0}, {0, 0, 0, 0xa8, 0, 0, 0}},
      {"sum above 1000 is the divisor", {-100, 1000, -200, 0, 0, 0, 0}, {0x1f4, 0x081, 0x1e7, 0, 0, 0, 0}},
      {"all zero: no division by zero", {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      // 70,000 kept in 16 bits is 4,464: 10000 * 168 / 4464 = 376.
      {"sum kept in 16 bits", {10000, 10000, 10000, 10000, 10000, 10000, 10000},
       {0x178, 0x178, 0x178, 0x178, 0x178, 0x178, 0x178}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (vega_intf_t intf : {VEGA_INTF_HTX, VEGA_INTF_LTX}) {
      const uint32_t lane = intf == VEGA_INTF_LTX ? 8 + 3 : 3;
      hostos_retimer_log_clear();
      hostos_retimer_log_enable(1);
      poke(lane, vreg::htx_lut_control, 0x5);
      ASSERT_EQ(vega_tx_fir_7tap_lin_set(0, 3, intf, c.taps), 0);
      hostos_retimer_log_enable(0);
      std::vector<uint16_t> expected;
      // Each tap takes two writes in this order: a zero, then the word with bit 15 set, the tap
      // index from bit 12 and the coefficient below. Tap 3 at 0xa8 is 0x0000 followed by 0xb0a8.
      // The log comparison checks the order and the count, which a final read of the register
      // could not show.
      for (uint32_t k = 0; k < 7; ++k) {
        expected.push_back(0);
        expected.push_back(static_cast<uint16_t>(c.coeff[k] | k << 12 | 0x8000));
      }
      EXPECT_EQ(sigtest::writes_to(at(lane, coeff_access)), expected);
      EXPECT_EQ(peek(lane, vreg::htx_lut_control), 0x6);  // path select 2, the LUT half bit kept
    }
  }
}

// The dump turns the 9-bit codes back into fractions of 168: 0xa8 is 168 and prints 1.000, 0x1f0
// is -16 and prints -0.095.
TEST_F(Tx, SevenTapTableShowsTheCoefficientsOfOneSide) {
  // Coefficient 3 of lane 0 is full scale, coefficient 0 of lane 1 reads back as 0x1f0.
  vega_reg_write(0, at(0, coeff_access), 0x8000 | 3 << 12 | 0xa8);
  vega_reg_write(0, at(1, coeff_access), 0x8000 | 0 << 12 | 0x1f0);
  capture_stream();
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, VEGA_INTF_HTX), 0);
  ASSERT_EQ(vega_tx_fir_7tap_lin_query_dump(0, static_cast<vega_intf_t>(3)), -1) << "code 3 names no side";
  const std::string zero = "|  0.000";
  // Builds one expected row from the cells of lanes 0 and 1; lanes 2-7 were never written and must
  // read zero.
  auto row = [&](int k, const std::string &lane0, const std::string &lane1) {
    std::string r = "  " + std::string(k < 10 ? "    " : "   ") + std::to_string(k) + " " + lane0 + lane1;
    for (int i = 2; i < 8; ++i) r += zero;
    return r + "\n";
  };
  std::string body;
  for (int k = 0; k < 7; ++k) body += row(k, k == 3 ? "|  1.000" : zero, k == 0 ? "| -0.095" : zero);
  const std::string head =
      "  Coeff | Channels\n"
      "        |    0  |     1 |     2 |     3 |      4|     5 |     6 |     7 \n"
      "  ------+-------+-------+-------+-------+-------+-------+-------+-------\n";
  // Interface code 3 (two sides) names no side: refused, nothing printed.
  EXPECT_EQ(stream_text(), "HTX 7-TAP LIN Table\n" + head + body);
}

// Checks one record by three routes: the register fields, the request sent after them, and the
// query that reads the record back.
TEST_F(Tx, FirSetKeepsBringUpBitsAndAsksTheFirmware) {
  struct Case {
    vega_intf_t intf;
    uint32_t ch;
    uint32_t lane;
  };
  for (const Case &c : {Case{VEGA_INTF_HTX, 2, 2}, Case{VEGA_INTF_LTX, 5, 13}}) {
    SCOPED_TRACE(c.intf);
    // Starting from all ones shows both halves of the read-modify-write: bits the record does not
    // own must stay set, and the bits of its false fields, such as invert in bit 4 and
    // squelch_lock in bit 15, must be cleared. The expected word works out to 0x7eed.
    poke(c.lane, tx_control, 0xffff);
    vega_tx_fir_t fir{};
    fir.squelch_lock = false;
    fir.lut_mode = VEGA_TX_LUT_7TAP_LIN;
    fir.gray_mapping = true;
    fir.precoder_en = true;
    fir.invert = false;
    fir.const_vpk = true;
    fir.swing = 5;
    fir.pre_tap = -12;
    fir.main_tap = 140;
    fir.post_tap = -7;
    fir.inner_eye1 = 1000;
    fir.inner_eye2 = 2000;
    const size_t before = sigtest::requests();
    ASSERT_EQ(vega_tx_fir_set(0, c.ch, c.intf, &fir), 0);
    // Bits 0, 5 and 10-14 as they were; the others from the record.
    EXPECT_EQ(peek(c.lane, tx_control), 0x7c21 | 2 << 1 | 1 << 3 | 1 << 6 | 5 << 7);
    EXPECT_EQ(peek(c.lane, vreg::htx_encoding) & 8, 8);
    // The tap words lie in a row from htx_fir_taps: pre, main, post, then the two inner eyes, so
    // offset 4 is inner_eye2. Negative taps are stored as 16-bit two's complement, hence the cast
    // before comparing.
    EXPECT_EQ(static_cast<int16_t>(peek(c.lane, vreg::htx_fir_taps)), -12);
    EXPECT_EQ(peek(c.lane, vreg::htx_fir_taps + 4), 2000);
    ASSERT_EQ(sigtest::requests(), before + 1);
    // The low half of the first word is the length of the request in words, itself included; the
    // second word holds the channel above the interface code.
    EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA1A0002, c.ch << 16 | static_cast<uint32_t>(c.intf)}));
    vega_tx_fir_t back;
    // Filling the record with 0xff first means a field the query forgets to write cannot pass by
    // holding a leftover zero or the value that was set.
    memset(&back, 0xff, sizeof back);
    ASSERT_EQ(vega_tx_fir_query(0, c.ch, c.intf, &back), 0);
    EXPECT_EQ(back.squelch_lock, false);
    EXPECT_EQ(back.lut_mode, VEGA_TX_LUT_7TAP_LIN);
    EXPECT_TRUE(back.gray_mapping && back.precoder_en && back.const_vpk);
    EXPECT_FALSE(back.invert);
    EXPECT_EQ(back.swing, 5u);
    EXPECT_EQ(back.pre_tap, -12);
    EXPECT_EQ(back.main_tap, 140);
    EXPECT_EQ(back.post_tap, -7);
    EXPECT_EQ(back.inner_eye1, 1000);
    EXPECT_EQ(back.inner_eye2, 2000);
  }
}

// The seven coefficients travel two to a word, the lower index in the low half. Coefficient 0
// shares its word with the interface code (2, top byte) and the channel (6), which gives
// 0x02060101, and 0x03030202 carries coefficients 2 and 1. With the last argument true, the 0x1a
// request follows as a second one.
TEST_F(Tx, CoefficientsThroughTheFirmware) {
  const uint16_t coeffs[7] = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606, 0x0707};
  ASSERT_EQ(vega_tx_fir_7tap_lin_set_taps(0, 6, VEGA_INTF_LTX, coeffs, false), 0);
  EXPECT_EQ(sigtest::last_request(),
            (std::vector<uint32_t>{0xDA2C0005, 0x02060101, 0x03030202, 0x05050404, 0x07070606}));
  const size_t before = sigtest::requests();
  ASSERT_EQ(vega_tx_fir_7tap_lin_set_taps(0, 6, VEGA_INTF_LTX, coeffs, true), 0);
  ASSERT_EQ(sigtest::requests(), before + 2);
  EXPECT_EQ(sigtest::last_request(), (std::vector<uint32_t>{0xDA1A0002, 0x00060002}));
  // A refused 0x2c is ORed with the 0x1a that still goes out.
  hostos_retimer_mbox_fault(0, 0x2c, HOSTOS_RETIMER_MBOX_STATUS, 0, 1);
  EXPECT_EQ(vega_tx_fir_7tap_lin_set_taps(0, 6, VEGA_INTF_LTX, coeffs, true), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_7tap_coeffs_set: [CRITICAL]die=0"), 1u);
  EXPECT_EQ(sigtest::requests(), before + 4);
}

// A TX toggle reverses the four nibbles of the map, so two toggles restore it. A map it does not
// recognise gives -1 and a log line, and the register stays untouched.
TEST_F(Tx, PolarityToggles) {
  poke(4, tx_demap, 0x3210);
  ASSERT_EQ(vega_tx_invert_toggle(0, 4, VEGA_INTF_HTX), 0);
  EXPECT_EQ(peek(4, tx_demap), 0x0123);
  ASSERT_EQ(vega_tx_invert_toggle(0, 4, VEGA_INTF_HTX), 0);
  EXPECT_EQ(peek(4, tx_demap), 0x3210);
  poke(12, tx_demap, 0x1234);
  EXPECT_EQ(vega_tx_invert_toggle(0, 4, VEGA_INTF_LTX), -1);
  EXPECT_EQ(peek(12, tx_demap), 0x1234);
  EXPECT_EQ(log_count("vega_tx_invert_toggle: [CRITICAL]Unexpected TX demap value: 1234\n"), 1u);

  struct Case {
    uint16_t map;
    uint16_t mode;  // RX channel mode register
    uint16_t next;
  };
  // The RX map holds four 2-bit fields, and the toggle has two forms. One reverses all four: 0x1b
  // (0,1,2,3) becomes 0xe4 (3,2,1,0). The other swaps only bits 7-6 with bits 3-2: 0x1b becomes
  // 0x93 (2,1,0,3). Mode and map together decide: 0x1b takes the swap in mode 4 << 6 | 4 but the
  // reversal once the low 4 is gone, while 0x03 is reversed even in the former mode, since the
  // swap would leave it unchanged.
  const Case cases[] = {
      {0x1b, 4 << 6 | 4, 0x93}, {0x93, 4 << 6 | 4, 0x1b}, {0x1b, 0, 0xe4},     {0x1b, 4 << 6, 0xe4},
      {0x2d, 7 << 6 | 4, 0xe1}, {0x1e, 5 << 6 | 4, 0xb4}, {0x03, 4 << 6 | 4, 0xc0}, {0xc0, 0, 0x03},
      {0xd8, 0, 0x27},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.map << " mode " << c.mode);
    for (vega_intf_t intf : {VEGA_INTF_LRX, VEGA_INTF_HRX}) {
      const uint32_t lane = intf == VEGA_INTF_HRX ? 9 : 1;
      poke(lane, rx_demap, c.map);
      poke(lane, rx_mode, c.mode);
      ASSERT_EQ(vega_rx_invert_toggle(0, 1, intf), 0);
      EXPECT_EQ(peek(lane, rx_demap), c.next);
    }
  }
  poke(1, rx_demap, 0x55);
  EXPECT_EQ(vega_rx_invert_toggle(0, 1, VEGA_INTF_LRX), -1);
  EXPECT_EQ(peek(1, rx_demap), 0x55);
  EXPECT_EQ(log_count("vega_rx_invert_toggle: [CRITICAL]Unknown RX De-map value 0x55\n"), 1u);
}

TEST_F(Tx, Squelch) {
  // An empty channel mask must succeed without a single register access, so the traffic counters
  // are compared around the call.
  const vegatest::Traffic t0 = vegatest::traffic();
  EXPECT_EQ(vega_tx_squelch_channels(0, 0, VEGA_INTF_HTX, true), 0);
  const vegatest::Traffic t1 = vegatest::traffic();
  EXPECT_EQ(t1.reads + t1.writes, t0.reads + t0.writes);

  ASSERT_EQ(vega_tx_squelch_channels(0, 0x181, VEGA_INTF_LTX, true), 0);  // bit 8 is no channel
  for (uint32_t ch = 0; ch < 8; ++ch) {
    const bool on = ch == 0 || ch == 7;
    EXPECT_EQ(peek(8 + ch, tx_control) >> 15, on ? 1 : 0) << ch;
    // The same channel number on HTX must stay unsquelched, which shows that the mask reached only
    // the LTX copy of the registers.
    EXPECT_EQ(vega_tx_is_squelched(0, ch, VEGA_INTF_LTX), on) << ch;
    EXPECT_FALSE(vega_tx_is_squelched(0, ch, VEGA_INTF_HTX)) << ch;
  }
  ASSERT_EQ(vega_tx_squelch(0, 7, VEGA_INTF_LTX, false), 0);
  EXPECT_EQ(peek(15, tx_squelch) & 1, 0);
  EXPECT_EQ(peek(15, tx_control) >> 15, 0);
  // The squelch query must not take the die lock, so the lock count is the same before and after
  // it.
  const uint64_t locks = hostos_phyhost_lock_calls(0);
  EXPECT_TRUE(vega_tx_is_squelched(0, 0, VEGA_INTF_LTX));
  EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);
}

TEST_F(Tx, SquelchedLaneLoopedBackDropsSignal) {
  // HTX lane 2 comes back on LRX lane 5.
  ASSERT_EQ(hostos_retimer_partner_loopback(0, 1, 5, 8, 2), 0);
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  vega_interface_rules_set_channels(&r, 0xff, 0xff, 0xff, 0xff);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  // The lane passes its PLL, DSP and ready stages one after another; waiting for their sum plus 1
  // ms lets all of them finish before the signal is first read.
  hostos_sleep_ms(HOSTOS_RETIMER_LANE_PLL_MS + HOSTOS_RETIMER_LANE_DSP_MS + HOSTOS_RETIMER_LANE_READY_MS + 1);
  hostos_retimer_lane lane;
  ASSERT_EQ(hostos_retimer_lane_state(0, 1, 5, &lane), 0);
  EXPECT_TRUE(lane.signal_detect);
  ASSERT_EQ(vega_tx_squelch(0, 2, VEGA_INTF_HTX, true), 0);
  ASSERT_EQ(hostos_retimer_lane_state(0, 1, 5, &lane), 0);
  EXPECT_FALSE(lane.signal_detect);
  EXPECT_EQ(peek(5, vreg::lrx_signal) & 8, 0);
  ASSERT_EQ(hostos_retimer_lane_state(0, 1, 4, &lane), 0);
  EXPECT_TRUE(lane.signal_detect);  // the other lanes keep theirs
  ASSERT_EQ(vega_tx_squelch(0, 2, VEGA_INTF_HTX, false), 0);
  ASSERT_EQ(hostos_retimer_lane_state(0, 1, 5, &lane), 0);
  EXPECT_TRUE(lane.signal_detect);
}

const char *const fir_header =
    "  Ch#  | LUT Mode  | Gray Map | Precoder | Invert | Const VPK | Pre Tap | Main Tap | Post Tap | Inner Eye   | Tx "
    "Swing\n  -----+-----------+----------+----------+--------+-----------+---------+----------+----------+----------"
    "---+---------\n";

TEST_F(Tx, FirTablesAsText) {
  // This word decodes as LUT mode 3 (7-Tap LUT), invert set and swing code 6 (120 %). Bit 15, the
  // squelch, has no column in the table. Words 2 and 4 of the taps are not poked and so print 0.
  poke(8 + 2, tx_control, 1 << 15 | 3 << 1 | 1 << 4 | 6 << 7);
  poke(8 + 2, vreg::htx_fir_taps, static_cast<uint16_t>(-5));
  poke(8 + 2, vreg::htx_fir_taps + 1, 160);
  poke(8 + 2, vreg::htx_fir_taps + 3, 17);
  capture_stream();
  ASSERT_EQ(vega_tx_fir_query_dump(0, 2, VEGA_INTF_LTX), 0);
  const std::string row2 = "     2 | 7-Tap LUT |    False |    False |   True |     False |      -5 |      160 |        0 |   "
                           "17 |    0 |    120 %\n";
  EXPECT_EQ(stream_text(), std::string("\nLTX FIR\n") + fir_header + row2);

  capture_stream();
  ASSERT_EQ(vega_tx_fir_query_dump_all(0), 0);
  std::string all = std::string("\nLTX Taps\n") + fir_header;
  const std::string plain = " | 3-Tap LUT |    False |    False |  False |     False |       0 |        0 |        0 |    0 "
                            "|    0 |     60 %\n";
  // Only lane 10 was poked, so row 2 differs in the LTX table while the HTX table has eight plain
  // rows.
  for (int ch = 0; ch < 8; ++ch) all += ch == 2 ? row2 : "     " + std::to_string(ch) + plain;
  all += std::string("\nHTX Taps\n") + fir_header;
  for (int ch = 0; ch < 8; ++ch) all += "     " + std::to_string(ch) + plain;
  EXPECT_EQ(stream_text(), all);
}

TEST_F(Tx, ThreeTapLutDump) {
  uint8_t lut[128];
  // The bytes wrap at 8 bits, which gives the halves distinct contents: row 0 shows 0 and c0 (64 *
  // 3 = 192), row 63 shows bd and 7d (127 * 3 = 381, less 256).
  for (int i = 0; i < 128; ++i) lut[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(hostos_retimer_lut3(0, 8, 5, lut), 0);
  poke(5, vreg::htx_lut_control, 0x4);  // the second half is on
  capture_stream();
  vega_tx_fir_3tap_lut_query_dump(0, 5, VEGA_INTF_HTX);
  std::string want = "HTX 3-Tap LUT Channel 5\n-------+------+------\nOffset |  Off |   On\n-------+------+------\n";
  for (int i = 0; i < 64; ++i) {
    char line[64];
    snprintf(line, sizeof line, "%6d | %4x | %4x\n", i, (i * 3) & 0xff, ((i + 64) * 3) & 0xff);
    want += line;
  }
  EXPECT_EQ(stream_text(), want + "\n");
}

class Ctle : public vegatest::VegaTest {
 protected:
  // The CTLE update sends its request from firmware level 12 on, so the fixture starts there.
  uint32_t fw_level() const override { return 12; }
  // The two receive sides get different DSP modes and CTLE values, so a getter that picks the
  // wrong side fails. A failed ASSERT in here leaves only this helper; the calling test runs on.
  void bring_up() {
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, 0x0f, 0x0f, 0x0f, 0x0f);
    r.hrx.dsp_mode = VEGA_DSP_MODE_DFE1;
    r.lrx.dsp_mode = VEGA_DSP_MODE_SLC1_LDEQ;
    r.hrx.ctle[0] = 17;
    r.lrx.ctle[0] = 9;
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  }
};

TEST_F(Ctle, GettersPickTheirSide) {
  bring_up();
  // The transmit sides have no CTLE to report: the getters answer with all ones in the width of
  // their result, 0xffff for the code and 0xff for the value.
  EXPECT_EQ(vega_diag_get_ctle_code(0, 0, VEGA_INTF_HTX), 0xffff);
  EXPECT_EQ(vega_diag_get_ctle(0, 0, VEGA_INTF_LTX), 0xff);
  vega_rules r;
  ASSERT_EQ(vega_interface_rules_query(0, 0, &r), 0);
  EXPECT_EQ(vega_diag_get_dsp_mode(0, 0, VEGA_INTF_HTX), r.hrx.dsp_mode);
  EXPECT_EQ(vega_diag_get_dsp_mode(0, 0, VEGA_INTF_LRX), r.lrx.dsp_mode);
  EXPECT_NE(r.hrx.dsp_mode, r.lrx.dsp_mode);
  EXPECT_EQ(vega_diag_get_ctle(0, 0, VEGA_INTF_HRX), 17);
  EXPECT_EQ(vega_diag_get_ctle(0, 0, VEGA_INTF_LRX), 9);
  EXPECT_EQ(vega_diag_get_afe_trim(0, 0, VEGA_INTF_LTX), r.hrx.afe_trim_array[0]);
}

TEST_F(Ctle, UpdateFromLevelTwelveAndTheAppliedValue) {
  const uint8_t values[8] = {0x40, 0x7f, 2, 3, 4, 5, 6, 7};
  hostos_retimer_set_level(0, 11);
  size_t before = sigtest::requests();
  // Below level 12 the update returns 0 yet sends nothing, so callers cannot tell from the result
  // that the values were not applied.
  EXPECT_EQ(vega_interface_ctle_update(0, 1, VEGA_INTF_HRX, 0x5a, values), 0);
  EXPECT_EQ(sigtest::requests(), before);
  hostos_retimer_set_level(0, 12);
  ASSERT_EQ(vega_interface_ctle_update(0, 1, VEGA_INTF_HRX, 0x5a, values), 0);
  // Each value is cut to 6 bits, and channels 7-4 go ahead of channels 3-0, the highest channel in
  // the top byte. 0x40 becomes 0 and 0x7f becomes 0x3f, so the last word is 0x03023f00.
  EXPECT_EQ(sigtest::last_request(),
            (std::vector<uint32_t>{0xDA3C0006, 0x04010001, 1, 0x5a, 0x07060504, 0x03023f00}));
  for (uint32_t ch = 0; ch < 8; ++ch) {
    const uint64_t locks = hostos_phyhost_lock_calls(0);
    EXPECT_EQ(vega_rx_ctle_get(0, ch, VEGA_INTF_HRX), values[ch] & 0x3f) << ch;
    // Unlike the squelch query, each read of the applied CTLE takes the die lock exactly once.
    EXPECT_EQ(hostos_phyhost_lock_calls(0), locks + 1);
  }
  EXPECT_EQ(vega_rx_ctle_get(0, 1, VEGA_INTF_LRX), 0);  // the line lanes were not named
}

}  // namespace
