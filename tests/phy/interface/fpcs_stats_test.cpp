// FEC/PCS statistics: the lane serving a channel (hitless mux, pairs, lanes past the order tables), the counters
// record by revision, idle monitor, histogram, capture words, the prints, and the simulated RS-FEC traffic the
// counters latch on the virtual clock.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "fec_bringup.h"
#include "vega_test.h"

namespace fpcs_stats_test {

namespace {

using vegatest::fec_lane_reg;
using vegatest::set_fec_lane;
using vegatest::set_fec_lane32;
constexpr vegatest::LaneSet poke = vegatest::LaneSet::poke;

constexpr uint32_t rev_a_id_hi = 0x7640;

class FpcsStats : public vegatest::VegaTest {
 protected:
  // LRX and HRX channel 0 (with HTX and LTX 0) in service with this FEC on both receive sides, lanes up.
  void bring_up(VEGA_FEC_TYPE type, VEGA_FEC_MODE mode = VEGA_FEC_MODE_DECODE) {
    ASSERT_EQ(vegatest::bring_up_fec(0, 1, type, mode), 0);
  }
  static void partner_snr(uint32_t side, uint32_t mdb) {
    hostos_retimer_partner_cfg p = {1, 0, mdb, 0};
    ASSERT_EQ(hostos_retimer_partner(0, side, 0, &p), 0);
  }
};

// Expected-value model of the simulated lane, written from its description: symbol error ratio of PAM4 at s dB
// and the binomial spread over n symbols.
double symbol_error(double snr_db) {
  const double q = 0.5 * erfc(pow(10.0, snr_db / 20.0) / sqrt(5.0) / sqrt(2.0));
  return 1.0 - pow(1.0 - 1.5 * q, 5.0);
}
double binom(uint32_t n, uint32_t i, double e) {
  return exp(lgamma(n + 1.0) - lgamma(i + 1.0) - lgamma(n - i + 1.0) + i * log(e) + (n - i) * log1p(-e));
}

TEST_F(FpcsStats, LaneOfChannel) {
  // Every lane's codeword counter holds its own value; the record shows which lanes were read.
  auto value = [](bool ingress, uint32_t lane) { return (ingress ? 1000u : 2000u) + lane; };
  struct Case {
    bool ingress;
    uint32_t channel;
    uint16_t source;  // master lane bits 0-3
    uint16_t status;  // of the master lane: position bits 8-9, mux type 12-13
    bool pair;
    uint32_t lane;       // serving lane
    int32_t partner;     // added partner lane, or -1
    uint16_t snap_mask;  // bits the snapshot latches
  };
  const Case cases[] = {
      {true, 1, 0x0001, 0x0000, false, 1, -1, 1u << 7},      // plain: ingress bit order[1]
      {false, 1, 0x0001, 0x0000, false, 1, -1, 1u << 1},     // egress bit is the lane
      {true, 0, 0x0001, 0x0100, false, 1, -1, 1u << 7},      // slave position but no mux type
      {true, 0, 0x0001, 0x1100, false, 5, -1, 1u << 3},      // slave with a mux type: m + 4
      {false, 2, 0x0001, 0x2100, true, 3, 2, 3u << 2},       // a pair: m + 2, partner k - 1
      {true, 2, 0x0002, 0x1000, true, 2, 3, 3u << 4},        // master of a pair: both bits from order[2]
      {true, 3, 0x0002, 0x0000, true, 2, 3, 3u << 4},        // pair on the ingress side
      {true, 0, 0x0005, 0x3100, false, 9, -1, 0},            // slave past the tables: no bit
      {true, 0, 0x0006, 0x3100, true, 8, 9, 0},              // pair past the tables: no bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ingress << "/" << c.channel << "/" << std::hex << c.source << "/" << c.status);
    for (uint32_t lane = 0; lane < 12; ++lane) {
      set_fec_lane32(poke, c.ingress, lane, vreg::fec_codewords, value(c.ingress, lane));
      set_fec_lane(poke, c.ingress, lane, vreg::fec_config, 0);
    }
    const uint32_t m = c.source & 0xfu;
    hostos_retimer_poke(0, (c.ingress ? vreg::ingress_source : vreg::egress_source) + c.channel, c.source);
    hostos_retimer_poke(0, (c.ingress ? vreg::ingress_status : vreg::egress_status) + m, c.status);
    if (c.pair) set_fec_lane(poke, c.ingress, m, vreg::fec_config, 0x3000);
    const uint32_t intf = c.ingress ? VEGA_INTF_LRX : VEGA_INTF_HRX;
    vega_fpcs_fec_stats_t s;
    ASSERT_EQ(vega_fpcs_fec_stats_query(0, c.channel, intf, &s), 0);
    uint32_t want = value(c.ingress, c.lane);
    if (c.partner >= 0) want += value(c.ingress, static_cast<uint32_t>(c.partner));
    EXPECT_EQ(s.codewords, want);
    if (c.lane >= 8) {
      EXPECT_EQ(s.in_reset + s.in_bypass, 0) << "no block bit for lanes past the tables";
    }

    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    ASSERT_EQ(vega_fpcs_stats_snapshot(0, c.channel, intf), 0);
    hostos_retimer_log_enable(0);
    const std::vector<uint16_t> w = vegatest::writes_to(c.ingress ? vreg::fec_snapshot : vreg::host_fec_snapshot);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], c.snap_mask);
    EXPECT_EQ(w[1], 0);
  }
  // Lanes 12 and 15 named by the source word: nothing over-read; lane 15 reads as in reset. (Their status
  // words are source words of other channels, without a mux type.)
  for (uint16_t lane : {12, 15}) {
    hostos_retimer_poke(0, vreg::ingress_source + 4, lane);
    vega_fpcs_fec_stats_t s;
    memset(&s, 0xee, sizeof s);
    ASSERT_EQ(vega_fpcs_fec_stats_query(0, 4, VEGA_INTF_LRX, &s), 0);
    EXPECT_EQ(s.in_reset, lane == 15 ? 1 : 0);
    EXPECT_EQ(s.in_bypass, 0);
    EXPECT_EQ(vega_fpcs_stats_snapshot(0, 4, VEGA_INTF_LRX), 0);
  }
}

TEST_F(FpcsStats, RecordByRevision) {
  // Ingress lane 2 (channel 2): block counters, lane counters, histogram, invalid counts, idle monitor.
  const bool in = true;
  hostos_retimer_poke(0, vreg::ingress_source + 2, 0x0402);  // RS544 on lane 2
  hostos_retimer_poke(0, vreg::ingress_status + 2, 0x0000);
  set_fec_lane(poke, in, 2, vreg::fec_config, 0x0210);  // histogram on, bit 4
  for (uint32_t i = 0; i < 8; ++i) set_fec_lane32(poke, in, 2, vreg::fec_bins + 2 * i, 100 + i);
  for (uint32_t i = 0; i < 6; ++i) set_fec_lane32(poke, in, 2, vreg::fec_block_corrected_a + 2 * i, 0x10001u * (i + 1));
  set_fec_lane32(poke, in, 2, vreg::fec_codewords, 7000);
  set_fec_lane32(poke, in, 2, vreg::fec_corrected, 70);
  set_fec_lane32(poke, in, 2, vreg::fec_uncorrected, 7);
  set_fec_lane(poke, in, 2, vreg::fec_invalid_sh, 11);
  set_fec_lane(poke, in, 2, vreg::fec_invalid_bt, 12);
  set_fec_lane32(poke, in, 2, vreg::fec_idle_lane_b, 0x12345);
  set_fec_lane(poke, in, 2, vreg::fec_idle_lane, 0x55);
  hostos_retimer_poke(0, vreg::fec_idle_block_a, 0x66);
  struct Case {
    bool rev_b;
    uint16_t control;  // lane control: bit 10 block counters
    uint16_t status;   // the lane's status word: mux type bits 12-13
    uint32_t codewords, corrected, uncorrected;
    uint32_t idle;
  };
  const Case cases[] = {
      {true, 0x0000, 0x0000, 7000, 70, 7, 0x12345},
      {true, 0x0400, 0x0000, 0x50005 + 0x60006, 0x10001 + 0x30003, 0x20002 + 0x40004, 0x12345},
      {false, 0x0400, 0x0000, 0, 0x10001 + 0x30003, 0x20002 + 0x40004, 0x55},
      {false, 0x0000, 0x1000, 7000, 70, 7, 0x66},
      {false, 0x0000, 0x2000, 7000, 70, 7, 0},
      {false, 0x0000, 0x3000, 7000, 70, 7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rev_b << "/" << std::hex << c.control << "/" << c.status);
    hostos_retimer_poke(0, vreg::chip_id_hi, c.rev_b ? 0x7650 : rev_a_id_hi);
    set_fec_lane(poke, in, 2, vreg::fec_control, c.control);
    hostos_retimer_poke(0, vreg::ingress_status + 2, c.status);
    vega_fpcs_fec_stats_t s;
    memset(&s, 0xee, sizeof s);
    ASSERT_EQ(vega_fpcs_fec_stats_query(0, 2, VEGA_INTF_LRX, &s), 0);
    EXPECT_EQ(s.fec_block_counters, c.control ? 1 : 0);
    EXPECT_EQ(s.codewords, c.codewords);
    EXPECT_EQ(s.corrected, c.corrected);
    EXPECT_EQ(s.uncorrected, c.uncorrected);
    EXPECT_EQ(s.idle_err, c.idle);
    EXPECT_EQ(s.mode, 4u);
    EXPECT_EQ(s.invalid_sh, c.rev_b ? 11u : 0u);
    EXPECT_EQ(s.invalid_bt, c.rev_b ? 12u : 0u);
    EXPECT_EQ(s.cfg_bit4, c.rev_b ? 1 : 0);
    EXPECT_EQ(s.symbol_hist_on, c.rev_b ? 1 : 0);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(s.symbol_err[i], c.rev_b ? 100 + i : 0u) << i;
  }
}

TEST_F(FpcsStats, UpperBinsAndIdleMonitor) {
  // Bins 9-15 through the index/data pair only with the histogram on and RS544.
  struct Case {
    uint16_t source;
    uint16_t config;
    bool upper;
  };
  const Case cases[] = {{0x0400, 0x0200, true}, {0x0300, 0x0200, false}, {0x0400, 0x0000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.source << "/" << c.config);
    hostos_retimer_poke(0, vreg::egress_source, c.source);
    set_fec_lane(poke, false, 0, vreg::fec_config, c.config);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    vega_fpcs_fec_stats_t s;
    ASSERT_EQ(vega_fpcs_fec_stats_query(0, 0, VEGA_INTF_HRX, &s), 0);
    hostos_retimer_log_enable(0);
    const std::vector<uint16_t> idx = vegatest::writes_to(fec_lane_reg(false, 0, vreg::fec_bin_index));
    EXPECT_EQ(idx.size(), c.upper ? 14u : 0u);
    for (size_t i = 0; i < idx.size(); ++i) EXPECT_EQ(idx[i], i);
  }
  // The histogram query itself reads the upper bins when asked, low word then high word.
  uint32_t bins[15];
  memset(bins, 0xee, sizeof bins);
  ASSERT_EQ(vega_fpcs_symbol_error_histogram_query(0, 0, VEGA_INTF_HRX, 1, bins), 0);
  for (uint32_t i = 8; i < 15; ++i) EXPECT_EQ(bins[i], 0u);

  struct Idle {
    uint16_t control, config, pair_enable, align_select;
    bool on;
  };
  const Idle idles[] = {
      {0xbada, 0x3000, 0x0300, 0x8000, false}, {0x0000, 0x3000, 0x0100, 0, true},  {0x0000, 0x3000, 0x0000, 0, false},
      {0x0800, 0x0000, 0x0000, 0x8000, true},  {0x0800, 0x0000, 0, 0, false},       {0x0080, 0x0000, 0, 0, false},
      {0x1080, 0x0000, 0, 0, true},            {0x3000, 0x0000, 0, 0, false},
  };
  for (const Idle &c : idles) {
    SCOPED_TRACE(testing::Message() << std::hex << c.control << "/" << c.config);
    set_fec_lane(poke, true, 3, vreg::fec_control, c.control);
    set_fec_lane(poke, true, 3, vreg::fec_config, c.config);
    set_fec_lane(poke, true, 3, vreg::fec_align_select, c.align_select);
    hostos_retimer_poke(0, vreg::fec_idle_pair_enable, c.pair_enable);
    EXPECT_EQ(vega_fpcs_idle_monitor_is_enabled(0, 3, VEGA_INTF_LRX), c.on);
  }
  // Unwritten lane control is 0xbada on the simulated die: off.
  EXPECT_FALSE(vega_fpcs_idle_monitor_is_enabled(0, 5, VEGA_INTF_HRX));
  EXPECT_EQ(vega_fpcs_idle_monitor_enable(0, 0, 0, true), -1);
}

TEST_F(FpcsStats, CaptureWords) {
  uint32_t words[22];
  for (uint32_t i = 0; i < 22; ++i) words[i] = 0x01010101u * (i + 1);
  words[0] = 0x00c007f7u;
  for (uint32_t i = 0; i < 22; ++i) vega_ireg_write(0, 0xa6 + i, words[i]);
  vega_fpcs_fec_capture_stats_t s;
  memset(&s, 0xee, sizeof s);
  ASSERT_EQ(vega_fpcs_fec_capture_stats_query(0, VEGA_INTF_HTX, &s), 0);
  EXPECT_EQ(s.status_code, 0);
  EXPECT_EQ(s.status_valid, 1);
  EXPECT_EQ(s.ctrl_mode, 7u);
  EXPECT_EQ(s.ctrl_field, 7u);
  EXPECT_EQ(s.ctrl_bit7 + s.ctrl_bit8 + s.ctrl_bit9 + s.ctrl_bit10, 4);
  EXPECT_EQ(s.count_1, words[1]);
  EXPECT_EQ(s.count_3, words[3]);
  EXPECT_EQ(s.words_4_8[4], words[8]);
  EXPECT_EQ(s.words_9_18[9], words[18]);
  EXPECT_EQ(s.word_19_lo, words[19] & 0xffff);
  EXPECT_EQ(s.word_19_hi, words[19] >> 16);
  EXPECT_EQ(s.word_20, words[20]);
  EXPECT_EQ(s.word_21_hi, words[21] >> 16);

  // Control flags of each direction and the snapshot word.
  const uint8_t ab[2] = {1, 0};
  ASSERT_EQ(vega_fpcs_fec_capture_ctrl_cfg(0, VEGA_INTF_LRX, ab), 0);
  EXPECT_EQ(vega_ireg_read(0, 0xa6), (words[0] & ~0x00c00000u) | 0x00800000u);
  const uint8_t ba[2] = {0, 1};
  vega_ireg_write(0, 0x90, 0xffffffffu);
  ASSERT_EQ(vega_fpcs_fec_capture_ctrl_cfg(0, VEGA_INTF_HRX, ba), 0);
  EXPECT_EQ(vega_ireg_read(0, 0x90), 0xff7fffffu);
  const uint8_t snap[2] = {1, 0x35};
  ASSERT_EQ(vega_fpcs_fec_capture_snapshot_cfg(0, snap), 0);
  EXPECT_EQ(vega_ireg_read(0, 0x90), 0x857fffffu) << "bits 28-30 cleared, 24-27 the low nibble";
  uint8_t got[2] = {9, 9};
  ASSERT_EQ(vega_fpcs_fec_capture_snapshot_query(0, got), 0);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 5);
  ASSERT_EQ(vega_fpcs_fec_capture_ctrl_query(0, VEGA_INTF_HRX, got), 0);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 1);
  // A failed release leaves the bytes unwritten.
  // The last release of the query is its own (the indirect read before it locks and releases by itself).
  const uint64_t before = hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_UNLOCK);
  ASSERT_EQ(vega_fpcs_fec_capture_ctrl_query(0, VEGA_INTF_HRX, got), 0);
  const int releases = static_cast<int>(hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_UNLOCK) - before);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, 1, releases - 1, 1);
  got[0] = got[1] = 9;
  EXPECT_EQ(vega_fpcs_fec_capture_ctrl_query(0, VEGA_INTF_HRX, got), -1);
  EXPECT_EQ(got[0], 9);
  EXPECT_EQ(got[1], 9);
  EXPECT_EQ(vega_unlock(0), 0);  // the level the failed release kept
}

// The simulated traffic: an RS544 lane at 18 dB over one second of virtual time, then an RS528 lane with a burst.
TEST_F(FpcsStats, TrafficWindow) {
  bring_up(VEGA_FEC_TYPE_RS544);
  partner_snr(VEGA_INTF_LRX, 18000);
  ASSERT_EQ(hostos_retimer_fec_lane_cfg(0, HOSTOS_RETIMER_FEC_INGRESS, 0, 0, 1, 0), 0);
  ASSERT_EQ(vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX), 0);
  hostos_clock_advance_ms(1000);
  ASSERT_EQ(vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX), 0);
  vega_fpcs_fec_stats_t s;
  ASSERT_EQ(vega_fpcs_fec_stats_query(0, 0, VEGA_INTF_LRX, &s), 0);
  // 26,562,500 kHz x 2 bits per PAM4 symbol over 5,440 bits: 9,765,625 codewords a second.
  EXPECT_EQ(s.codewords, 9765625u);
  EXPECT_EQ(s.mode, 4u);
  EXPECT_EQ(s.aligned, 1);
  EXPECT_EQ(s.in_reset + s.in_bypass, 0);
  const double e = symbol_error(18.0);
  double corrected = 0;
  for (uint32_t i = 1; i <= 15; ++i) {
    const double p = binom(544, i, e);
    corrected += p;
    EXPECT_NEAR(s.symbol_err[i - 1], floor(9765625.0 * p), 1.0) << "bin " << i;
  }
  EXPECT_NEAR(s.corrected, floor(9765625.0 * corrected), 1.0);
  EXPECT_GT(s.corrected, 1000000u) << "at 18 dB most codewords carry a symbol error or more";
  EXPECT_EQ(s.uncorrected, 0u);
  // The next window starts where this one ended: half a second gives half the codewords.
  hostos_clock_advance_ms(500);
  ASSERT_EQ(vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX), 0);
  ASSERT_EQ(vega_fpcs_fec_stats_query(0, 0, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.codewords, 4882812u);

  // Egress RS528 through the block counters, with a burst at 12 dB on a tenth of the codewords: uncorrectable
  // codewords arrive and show in the tail-error bits.
  ASSERT_EQ(hostos_retimer_fec_lane_cfg(0, HOSTOS_RETIMER_FEC_EGRESS, 0, 0, 0, 1), 0);
  ASSERT_EQ(hostos_retimer_fec_burst(0, VEGA_INTF_HRX, 0, 12000, 0.1), 0);
  EXPECT_EQ(hostos_retimer_fec_burst(0, VEGA_INTF_HRX, 0, 12000, 1.5), -1);
  EXPECT_EQ(hostos_retimer_fec_burst(0, VEGA_INTF_LTX, 0, 12000, 0.1), -1);
  hostos_retimer_poke(0, vreg::egress_source, 0x0340);  // RS528 on egress lane 0
  ASSERT_EQ(vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_HRX), 0);
  hostos_clock_advance_ms(1000);
  ASSERT_EQ(vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_HRX), 0);
  ASSERT_EQ(vega_fpcs_fec_stats_query(0, 0, VEGA_INTF_HRX, &s), 0);
  EXPECT_EQ(s.fec_block_counters, 1);
  EXPECT_EQ(s.codewords, 10061553u) << "53.125 Gb/s over 5,280 bits, split over the two block pairs";
  double above = 0;
  for (uint32_t i = 8; i <= 528; ++i) above += 0.9 * binom(528, i, symbol_error(20.0)) + 0.1 * binom(528, i, symbol_error(12.0));
  EXPECT_NEAR(s.uncorrected, floor(10061553.0 * above), 2.0);
  EXPECT_GT(s.uncorrected, 0u);
  EXPECT_EQ(vega_reg_channel_read(0, 8, vreg::fec_status) & 0x31u, 0x31u) << "lane up and tail errors";
}

TEST_F(FpcsStats, AlignmentAndBlockBits) {
  // Out of service every lane reads in reset; in service a bypassed lane shows its bypass bit.
  EXPECT_EQ(vega_reg_read(0, vreg::fec_reset) & 0xff, 0xff);
  bring_up(VEGA_FEC_TYPE_RS544, VEGA_FEC_MODE_BYPASS);
  EXPECT_EQ(vega_reg_read(0, vreg::fec_reset) & 0xff, 0xff & ~(1u << 6)) << "ingress lane 0 sits at order[0]";
  EXPECT_EQ(vega_reg_read(0, vreg::host_fec_bypass) & 0xff, 1u);
  // The lane came up: the gain latched at its bit, live in the lane-up word; a partner leaving latches the loss.
  EXPECT_EQ(vega_reg_read(0, vreg::host_fec_align_latched), 1u);
  EXPECT_EQ(vega_reg_read(0, vreg::host_fec_lane_up) & 0xff, 1u);
  vega_reg_write(0, vreg::host_fec_align_latched, 1);
  EXPECT_EQ(vega_reg_read(0, vreg::host_fec_align_latched), 0u);
  hostos_retimer_partner_cfg gone = {0, 0, 0, 0};
  hostos_retimer_partner(0, VEGA_INTF_HRX, 0, &gone);
  EXPECT_EQ(vega_reg_read(0, vreg::host_fec_align_latched), 0x100u);
  EXPECT_EQ(vega_reg_read(0, vreg::host_fec_lane_up) & 0xff, 0u);
  // Counters set by the test: BIP, idle and invalid counts land where the library reads them.
  const uint16_t bip[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(hostos_retimer_fec_counts(0, HOSTOS_RETIMER_FEC_INGRESS, 1, 0x20001, 6, 7, bip), 0);
  EXPECT_EQ(hostos_retimer_fec_counts(0, 2, 1, 0, 0, 0, bip), -1);
  uint16_t got[5] = {};
  ASSERT_EQ(vega_fpcs_bip_counters_query(0, 1, VEGA_INTF_LRX, got), 0);
  EXPECT_EQ(memcmp(got, bip, sizeof got), 0);
  EXPECT_EQ(vega_fpcs_idle_monitor_error_count(0, 1, VEGA_INTF_LRX), 0x20001u);
  EXPECT_EQ(vega_fpcs_invalid_sh_count(0, 1, VEGA_INTF_LRX), 6);
  EXPECT_EQ(vega_fpcs_invalid_bt_count(0, 1, VEGA_INTF_LRX), 7);
}

TEST_F(FpcsStats, Prints) {
  // One ingress lane in RS528 with bins, the rest bypass: "-" cells for bypass lanes and RS528 bins above 7.
  for (uint32_t c = 0; c < 8; ++c) {
    hostos_retimer_poke(0, vreg::ingress_source + c, static_cast<uint16_t>(c));
    hostos_retimer_poke(0, vreg::egress_source + c, static_cast<uint16_t>(c));
  }
  hostos_retimer_poke(0, vreg::ingress_source + 1, 0x0301);
  set_fec_lane(poke, true, 1, vreg::fec_config, 0x0200);
  vega_fpcs_fec_stats_t s;
  memset(&s, 0, sizeof s);
  s.in_bypass = 1;
  s.mode = 3;
  s.codewords = 10;
  s.symbol_err[14] = 77;
  capture_stream();
  ASSERT_EQ(vega_fpcs_fec_stats_dump(0, 2, VEGA_INTF_HTX, &s), 0);
  std::string want =
      "\nIngress (Line RX to Host TX) FEC Statistics (die=0x0, ch=2)\n-----------------------------------\n"
      "  in_bypass           = yes\n  in_reset            = no\n  aligned             = no\n"
      "  idle_on             = no\n  symbol_hist_on      = no\n  mode                = RS528\n"
      "  codewords           = 10\n  corrected           = 0\n  uncorrected         = 0\n"
      "  idle_err            = 0\n  invalid sync header = 0\n  invalid block type  = 0\n";
  for (int i = 0; i < 15; ++i) want += "  symbol_err[" + std::to_string(i) + "] = " + (i == 14 ? "77" : "0") + "\n";
  EXPECT_EQ(stream_text(), want);

  capture_stream();
  ASSERT_EQ(vega_fpcs_fec_stats_query_dump(0), 0);
  const std::string text = stream_text();
  const std::string rule = "  ----+-----+-------+--------+------+-----------+-----------+-------------+------+\n";
  const std::string head = rule + "      | Ingress (Line RX to Host TX)                                             |\n" +
                           "  Ch# | on  | align | mode   | bins | codewords | corrected | uncorrected | ierr |\n" + rule;
  EXPECT_EQ(text.rfind("FEC Statistics (die=0x0)\n" + head, 0), 0u) << text;
  EXPECT_NE(text.find("    1 |  .. |    .. |  RS528 |  yes |         0 |         0 |           0 |    0 |\n"),
            std::string::npos)
      << text;
  const std::string bins_rule =
      "  ----+-----------+-----------+-----------+-----------+-----------+-----------+-----------+-----------+\n";
  EXPECT_NE(text.find(bins_rule + "      | Ingress (Line RX to Host TX) RS-FEC Symbol Errors per Code Word" +
                      "                               |\n"),
            std::string::npos);
  EXPECT_NE(text.find("    7 |         - |         0 |         - |"), std::string::npos) << text;
  EXPECT_NE(text.find("    8 |         - |         - |         - |"), std::string::npos) << text;
  EXPECT_NE(text.find("      |  Egress (Host RX to Line TX) RS-FEC"), std::string::npos);
  EXPECT_NE(text.find("\nTerminology:\n  Ch#         = The physical channel number\n"), std::string::npos);
  const std::string tail = "\n                (ignore if not using the idle generator)\n\n";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  const uint16_t bip[5] = {1, 2, 3, 4, 65535};
  ASSERT_EQ(hostos_retimer_fec_counts(0, HOSTOS_RETIMER_FEC_EGRESS, 3, 0, 0, 0, bip), 0);
  capture_stream();
  ASSERT_EQ(vega_fpcs_bip_counters_query_dump(0), 0);
  EXPECT_EQ(stream_text(), vegatest::bip_table(3, bip));

  set_fec_lane(poke, true, 2, vreg::fec_control, 0x1080);
  set_fec_lane(poke, true, 2, vreg::fec_idle_lane, 0x2a);
  hostos_retimer_poke(0, vreg::chip_id_hi, rev_a_id_hi);
  capture_stream();
  ASSERT_EQ(vega_fpcs_idle_monitor_status_query_dump(0), 0);
  std::string idle =
      "Idle Monitor Status (die=0x0)\n================================\n          | Ingress  | Egress\n"
      "----------+----+-----+----+-----\n  Channel | EN | CNT | EN | CNT\n----------+----+-----+----+-----\n";
  for (int c = 0; c < 8; ++c)
    idle += c == 2 ? "        2 | yes|   2a|  no|    0\n" : "        " + std::to_string(c) + " |  no|    0|  no|    0\n";
  EXPECT_EQ(stream_text(), idle);
}

}  // namespace

namespace {

// The table's snapshot strobes of both blocks run under the die lock: with the lock refused they are not written
// at all (the table still prints), and with it they are written while it is held and it is free afterwards.
TEST_F(FpcsStats, TableStrobesUnderTheDieLock) {
  const uint32_t snapshots[2] = {vreg::fec_snapshot, vreg::host_fec_snapshot};
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);  // the first lock call of the table fails
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  capture_stream();
  vega_fpcs_fec_stats_query_dump(0);
  hostos_retimer_log_enable(0);
  for (uint32_t a : snapshots) EXPECT_TRUE(vegatest::writes_to(a).empty()) << std::hex << a;
  EXPECT_NE(stream_text().find("FEC Statistics (die=0x0)\n"), std::string::npos);
  EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);

  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  capture_stream();
  EXPECT_EQ(vega_fpcs_fec_stats_query_dump(0), 0);
  hostos_retimer_log_enable(0);
  for (uint32_t a : snapshots) EXPECT_EQ(vegatest::writes_to(a), (std::vector<uint16_t>{0xffff, 0})) << std::hex << a;
  EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
}

}  // namespace

}  // namespace fpcs_stats_test
