// Interface bring-up and the rules read back: the round trip through the simulated firmware at every level, the
// request layout, init, the in-service claim and the lane registers the rules write.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

constexpr uint32_t in_service_hrx = vreg::in_service_hrx;
constexpr uint32_t in_service_ltx = vreg::in_service_ltx;

class Bringup : public vegatest::VegaTest {
 protected:
  static std::vector<uint32_t> request(size_t i) { return vegatest::completed_mbox_request(i); }
  // The last request of a type, or empty.
  std::vector<uint32_t> last_request(uint8_t type) {
    for (size_t i = hostos_retimer_mbox_request_count(0); i-- > 0;) {
      std::vector<uint32_t> r = request(i);
      if (!r.empty() && ((r[0] >> 16) & 0xffu) == type) return r;
    }
    return {};
  }
  size_t count_requests(uint8_t type) {
    size_t n = 0;
    for (size_t i = 0; i < hostos_retimer_mbox_request_count(0); ++i) {
      std::vector<uint32_t> r = request(i);
      n += !r.empty() && ((r[0] >> 16) & 0xffu) == type;
    }
    return n;
  }
  static vega_rules defaults(uint8_t hrx = 0x0f, uint8_t ltx = 0x0f, uint8_t lrx = 0x0f, uint8_t htx = 0x0f) {
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    vega_interface_rules_set_channels(&r, hrx, ltx, lrx, htx);
    return r;
  }
};

// Every member the message or the lane registers carry, changed from its default, within the widths the
// reply gives back.
// The records are compared byte by byte (first_difference), so every one starts zeroed, padding included, and is
// copied whole: a member-wise copy may leave padding as it finds it.
vega_rules rich_record() {
  vega_rules r;
  memset(&r, 0, sizeof r);
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_FORWARD_GEARBOX, &r);
  r.ref_clk = 156250;
  r.data_rate = 53125000;
  r.vddr_tx = 3;
  r.ieee_demap = true;
  r.show_debug_info = false;
  r.fw_dwld_timeout = 700;
  r.gearbox.mode = VEGA_GEARBOX_FORWARD;
  vega_interface_rules_set_channels(&r, 0xff, 0xff, 0xff, 0xff);
  for (uint8_t k = 0; k < 8; ++k) {
    r.xbar.htx[k] = static_cast<uint8_t>((k + 1) & 7);
    r.xbar.ltx[k] = static_cast<uint8_t>((k + 3) & 7);
    r.xbar.htx_lpbk[k] = static_cast<uint8_t>(7 - k);
    r.xbar.ltx_lpbk[k] = static_cast<uint8_t>(k ^ 2);
  }
  int seed = 1;
  for (vega_interface_rx_rules_t *rx : {&r.hrx, &r.lrx}) {
    rx->signalling = VEGA_SIGNAL_MODE_NRZ;
    rx->dsp_mode = VEGA_DSP_MODE_DFE1;
    rx->gray_mapping = false;
    rx->dfe_precoder_en = true;
    rx->ffe_1g_en = false;
    rx->ctle_code = 0;
    for (int k = 0; k < 8; ++k) {
      rx->ctle[k] = static_cast<uint8_t>(10 + k + seed);
      rx->afe_trim_array[k] = static_cast<VEGA_AFE_TRIM>((k + seed) % 8);
    }
    rx->afe_trim = static_cast<VEGA_AFE_TRIM>(5 + seed);
    rx->vga_tracking_en = false;
    rx->pga_att_en = true;
    rx->invert_chan = static_cast<uint8_t>(0x5a ^ seed);
    rx->ac_coupling_bypass = true;
    rx->rx_aux = static_cast<uint8_t>(9 + seed);
    rx->fec.mode = VEGA_FEC_MODE_DECODE;
    rx->fec.type = VEGA_FEC_TYPE_RS528;
    rx->ppm_tracking = static_cast<uint32_t>(6 + seed);
    for (int i = 0; i < 4; ++i) rx->ext_param[i] = static_cast<uint16_t>(0x1100 * (i + 1) + seed);
    ++seed;
  }
  for (vega_interface_tx_rules_t *tx : {&r.htx, &r.ltx}) {
    tx->squelch_lock = true;
    tx->signalling = VEGA_SIGNAL_MODE_NRZ;
    tx->lut_mode = VEGA_TX_LUT_7TAP_LUT;
    tx->gray_mapping = false;
    tx->precoder_en = true;
    tx->invert_chan = static_cast<uint8_t>(0xa5 ^ seed);
    tx->const_vpk = true;
    for (int k = 0; k < 8; ++k) {
      tx->swing[k] = static_cast<int16_t>((k + seed) % 8);
      tx->pre_tap[k] = static_cast<int16_t>(-100 - k);
      tx->main_tap[k] = static_cast<int16_t>(900 + k * seed);
      tx->post_tap[k] = static_cast<int16_t>(-50 + k);
      tx->inner_eye1[k] = static_cast<uint16_t>(1100 + k);
      tx->inner_eye2[k] = static_cast<uint16_t>(2100 + k);
    }
    tx->fec.mode = VEGA_FEC_MODE_ENCODE;
    tx->fec.type = VEGA_FEC_TYPE_FIRECODE;
    tx->tx_aux = static_cast<uint16_t>(0xbe00 + seed);
    for (int i = 0; i < 4; ++i) tx->ext_param[i] = static_cast<uint16_t>(0x2200 * (i + 1) + seed);
    ++seed;
  }
  r.hmux.mode = VEGA_HMUX_AUTO;
  r.hmux.default_position = VEGA_HMUX_SWITCH_TO_SLAVE;
  r.hmux.broadcast_enable = true;
  r.hmux.pattern_sel = VEGA_HMUX_PATTERN_REMOTE_FAULT;
  r.hmux.timer.enable = true;
  r.hmux.timer.interrupt_on_timeout = true;
  r.hmux.timer.timeout_to_lf = 3;
  r.hmux.timer.timeout_to_lf_in_ms = 250;
  r.hmux.timer.timeout_squelch_en = true;
  for (vega_kran_side_rules_t *k : {&r.kran.host, &r.kran.line}) {
    vega_kran_an_rules_t &an = k->an;
    an.split_die = true;
    an.enable = true;
    an.probe = true;
    an.hmux_rstrt_linkdn = true;
    an.surrogate = VEGA_AN_SURROGATE_SLAVE;
    an.mode = VEGA_AN_MODE_PAN;
    an.retry_threshold = static_cast<uint16_t>(33 + seed);
    an.master = 0x12345600u + static_cast<uint32_t>(seed);
    for (vega_kran_an_capability_t *t : {&an.an_10gbase_kr, &an.an_25gbase_kr, &an.an_40gbase_kr4, &an.an_40gbase_cr4,
                                         &an.an_50gbase_kr, &an.an_50gbase_kr2, &an.an_100gbase_kr2,
                                         &an.an_100gbase_kr4, &an.an_100gbase_cr4, &an.an_200gbase_kr4,
                                         &an.an_400gbase_kr8}) {
      t->advertize = true;
      for (auto &f : t->fec) f.capable = f.request = f.passthroughs = true;
    }
    an.an_pause_ability = 3;
    an.an_remote_fault = 1;
    an.link_time_budget = static_cast<uint16_t>(4000 + seed);
    for (int i = 0; i < 10; ++i) an.ext_word[i] = 0xa0000000u + static_cast<uint32_t>(i * 17 + seed);
    an.ext_value = 0x77665544u;
    an.ext_flag0 = 0x5c;
    an.ext_flag1 = 0xc5;
    vega_kran_training_rules_t &t = k->training;
    t.enable = true;
    t.tune_term = true;
    t.clk_src = VEGA_KRAN_TRAIN_RECOVERED_CLOCK;
    t.retry_threshold = static_cast<uint16_t>(21 + seed);
    for (int i = 0; i < 8; ++i) t.target_snr[i] = static_cast<uint16_t>(20000 + 100 * i + seed);
    t.ctle_tune = true;
    t.extended_link_time_en = true;
    t.extended_link_time = static_cast<uint16_t>(3000 + seed);
    t.algorithm = static_cast<uint8_t>(0x40 + seed);
    t.algorithm_duty_cycle = static_cast<uint16_t>(500 + seed);
    t.ctle_cache = false;
    t.honor_ieee_link_time = false;
    t.pam4_fir_scan = true;
    ++seed;
  }
  r.lrx_los.value_hi = 3;
  r.lrx_los.value_lo = 9;
  r.lrx_los.value_mid = 12;
  r.advanced.lrx_timeout = 77;
  r.advanced.lrx_threshold = 88;
  r.advanced.tia_opt_dis = true;
  r.advanced.reserved1 = 0xdeadbeef;
  r.advanced.reserved2 = 0x0badf00d;
  return r;
}

// What the query gives back at a level for a record sent at that level: the members it cannot know come back
// as fixed values or zeros, those the level does not carry as zeros.
vega_rules expected_back(const vega_rules &sent, uint32_t level) {
  vega_rules e;
  memcpy(&e, &sent, sizeof e);
  // Never returned, or returned as fixed defaults.
  e.show_debug_info = false;
  e.fw_dwld_timeout = 5000;
  e.fw_warn_if_mismatched = false;
  e.gearbox.mode = VEGA_GEARBOX_DISABLED;
  e.advanced.lrx_timeout = 0;
  e.advanced.lrx_threshold = 0;
  e.advanced.tia_opt_dis = false;
  for (vega_interface_rx_rules_t *rx : {&e.hrx, &e.lrx}) {
    rx->pga_att_en = false;
    rx->ctle_code = 0;
    if (level < 7) rx->ffe_1g_en = true;  // only "FFE register non-zero" is read back
    if (level >= 16) {
      // Only the AFE register is read back (5 bits), which holds the trim when one was given.
      if (level <= 18 && rx->afe_trim != 0)
        for (auto &t : rx->afe_trim_array) t = rx->afe_trim;
      rx->afe_trim = VEGA_AFE_TRIM_UNKNOWN;
    }
    if (level < 20) memset(rx->ext_param, 0, sizeof rx->ext_param);
  }
  for (vega_interface_tx_rules_t *tx : {&e.htx, &e.ltx})
    if (level < 20) memset(tx->ext_param, 0, sizeof tx->ext_param);
  const unsigned techs = level <= 3 ? 8 : level <= 5 ? 9 : level <= 8 ? 10 : 11;
  for (vega_kran_side_rules_t *k : {&e.kran.host, &e.kran.line}) {
    vega_kran_an_rules_t &an = k->an;
    an.surrogate = VEGA_AN_SURROGATE_MASTER;
    an.an_pause_ability = 0;
    an.an_remote_fault = 0;
    if (level < 4) an.probe = an.hmux_rstrt_linkdn = false;
    if (level < 13) an.split_die = false;
    if (level < 21) {
      memset(an.ext_word, 0, sizeof an.ext_word);
      an.ext_value = 0;
      an.ext_flag0 = an.ext_flag1 = 0;
    }
    // Technologies in the order the message carries them; the last ones are left out at low levels.
    vega_kran_an_capability_t *slots[11] = {&an.an_10gbase_kr,   &an.an_25gbase_kr,   &an.an_40gbase_kr4,
                                            &an.an_40gbase_cr4,  &an.an_50gbase_kr,   &an.an_100gbase_kr2,
                                            &an.an_100gbase_kr4, &an.an_200gbase_kr4, &an.an_400gbase_kr8,
                                            &an.an_100gbase_cr4, &an.an_50gbase_kr2};
    for (unsigned i = 0; i < 11; ++i) {
      for (auto &f : slots[i]->fec) f.passthroughs = false;
      if (i >= techs) memset(slots[i], 0, sizeof *slots[i]);  // padding too: the records are compared bytewise
    }
    vega_kran_training_rules_t &t = k->training;
    if (level < 9) t.extended_link_time = 0;
    if (level < 8) {
      t.algorithm = 0;
      t.ctle_cache = t.honor_ieee_link_time = false;
    }
    if (level < 23) t.pam4_fir_scan = false;
    if (level < 15) t.algorithm_duty_cycle = 0;
  }
  if (level <= 9) {
    e.hmux.timer.timeout_to_lf_in_ms = 0;
    if (level < 3) memset(&e.hmux.timer, 0, sizeof e.hmux.timer);
  } else {
    // The mux command holds one timeout in milliseconds.
    e.hmux.timer.timeout_to_lf_in_ms =
        static_cast<uint16_t>(e.hmux.timer.timeout_to_lf * 1000u + e.hmux.timer.timeout_to_lf_in_ms);
    e.hmux.timer.timeout_to_lf = 0;
  }
  if (level < 11) memset(&e.lrx_los, 0, sizeof e.lrx_los);
  if (level < 5) e.advanced.reserved1 = e.advanced.reserved2 = 0;
  return e;
}

std::string first_difference(const vega_rules &a, const vega_rules &b) {
  const auto *pa = reinterpret_cast<const unsigned char *>(&a);
  const auto *pb = reinterpret_cast<const unsigned char *>(&b);
  for (size_t i = 0; i < sizeof a; ++i)
    if (pa[i] != pb[i]) return "first difference at byte " + std::to_string(i);
  return {};
}

TEST_F(Bringup, RulesRoundTripAtEveryLevel) {
  const uint32_t lengths[24] = {64, 64, 64, 65, 67, 67, 69, 69, 69, 71, 69, 69,
                                69, 69, 73, 75, 75, 75, 75, 79, 87, 113, 113, 113};
  for (uint32_t level = 0; level < 24; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    hostos_retimer_set_level(0, level);
    ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
    vega_rules sent = rich_record();
    // Thresholds of their own at each level: what an earlier level left in the firmware cannot pass for them.
    const uint16_t lsnr = static_cast<uint16_t>(17000 + level), hsnr = static_cast<uint16_t>(17100 + level);
    const uint16_t ltear = static_cast<uint16_t>(16000 + level), htear = static_cast<uint16_t>(16100 + level);
    sent.lrx_qc.snr_threshold = lsnr, sent.lrx_qc.teardown_snr_threshold = ltear;
    sent.hrx_qc.snr_threshold = hsnr, sent.hrx_qc.teardown_snr_threshold = htear;
    ASSERT_EQ(vega_interface_init(0, 2, &sent), 0);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 2, &sent), 0);
    EXPECT_EQ(last_request(0x20).size(), lengths[level]);
    vega_rules back;
    memset(&back, 0, sizeof back);
    ASSERT_EQ(vega_interface_rules_query(0, 2, &back), 0);
    vega_rules want = expected_back(sent, level);
    // The quality-check rules come back through the quality-check family's own path. From level 14 the message
    // carries their thresholds and the firmware reports what it took from it; the flags and counts live in
    // chip registers both sides share, compared by the QC family's own tests.
    if (level >= 14) {
      EXPECT_EQ(back.lrx_qc.snr_threshold, lsnr);
      EXPECT_EQ(back.lrx_qc.teardown_snr_threshold, ltear);
      EXPECT_EQ(back.hrx_qc.snr_threshold, hsnr);
      EXPECT_EQ(back.hrx_qc.teardown_snr_threshold, htear);
    }
    want.lrx_qc = back.lrx_qc;
    want.hrx_qc = back.hrx_qc;
    EXPECT_EQ(first_difference(back, want), "");
  }
}

TEST_F(Bringup, RequestWordsFromThePartsTables) {
  // Level 21: every group present; the words are built here from the layout, one by one.
  hostos_retimer_set_level(0, 21);
  vega_rules r = rich_record();
  ASSERT_EQ(vega_interface_init(0, 2, &r), 0);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 2, &r), 0);
  const std::vector<uint32_t> w = last_request(0x20);
  ASSERT_EQ(w.size(), 113u);
  std::vector<uint32_t> want = {0xDA200071, 0x17, 2, 0x01u | 3u << 24 | 1u << 31, 156250, 53125000, 0x00ff00ff,
                                0x00ff00ff};
  // htx (k + 1) & 7: entries 4-7 = 5 6 7 0, entries 0-3 = 1 2 3 4.
  want.insert(want.end(), {0x00070605, 0x04030201});
  want.insert(want.end(), {0x02010007, 0x06050403});  // ltx (k + 3) & 7
  want.insert(want.end(), {0x00010203, 0x04050607});  // htx_lpbk 7 - k
  want.insert(want.end(), {0x05040706, 0x01000302});  // ltx_lpbk k ^ 2
  // HRX: invert 0x5b, decode (3), ppm 7, RS528 (1), aux 10, trim 6, bypass, no VGA, no gray.
  want.push_back(0x5bu | 3u << 8 | 7u << 12 | 1u << 16 | 10u << 20 | 6u << 24 | 1u << 29);
  want.insert(want.end(), {0x00070605u, 0x04030201u});  // AFE (k + 1) % 8: entries 4-7, 0-3
  want.insert(want.end(), {0x11010000u | 0x2201u, 0x33010000u | 0x4401u});
  want.push_back(0x58u | 3u << 8 | 8u << 12 | 1u << 16 | 11u << 20 | 7u << 24 | 1u << 29);  // LRX, seed 2
  want.insert(want.end(), {0x01000706u, 0x05040302u});
  want.insert(want.end(), {0x11020000u | 0x2202u, 0x33020000u | 0x4402u});
  want.push_back(0x03u | 2u << 8 | 0u << 16 | 0xbeu << 24);  // HTX aux 0xbe03, encode, Firecode
  want.insert(want.end(), {0x22030000u | 0x4403u, 0x66030000u | 0x8803u});
  want.push_back(0x04u | 2u << 8 | 0u << 16 | 0xbeu << 24);  // LTX aux 0xbe04
  want.insert(want.end(), {0x22040000u | 0x4404u, 0x66040000u | 0x8804u});
  for (uint32_t seed : {5u, 6u}) {
    want.push_back((33 + seed) | 4u << 16 | 1u << 24 | 1u << 25 | 1u << 26 | 1u << 27);
    want.push_back(0x12345600u + seed);
    want.push_back((4000 + seed) << 16 | (3000 + seed));
    for (uint32_t i = 0; i < 10; ++i) want.push_back(0xa0000000u + i * 17 + seed);
    want.insert(want.end(), {0x5c, 0x77665544u, 0xc5});
    for (int t = 0; t < 11; ++t) want.push_back(1u << 24 | 0x3u << 17 | 0x3u << 9 | 0x3u << 1);
    want.push_back((21 + seed) | (0x40 + seed) << 16 | 1u << 24 | 1u << 25 | 1u << 26 | 1u << 27 | 1u << 28);
    for (uint32_t i = 0; i < 8; ++i) want.push_back(20000 + 100 * i + seed);
    want.push_back(500 + seed);
  }
  // QC defaults: line 0 << 24 | 1 << 16 | 17000; flags 0 | 5 << 16 | hist_data_mode_dis | hist_dis | dis.
  const uint32_t flags = 5u << 16 | 1u << 24 | 1u << 26 | 1u << 27;
  want.insert(want.end(), {1u << 16 | 17000u, flags, 1u << 16 | 17000u, flags});
  want.insert(want.end(), {0xdeadbeef, 0x0badf00d, 0xC001C0DE});
  ASSERT_EQ(want.size(), w.size());
  for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], want[i]) << "word " << i;
}

// Levels 9 and 14 built the same way: one receive and one transmit word a side (no AFE or extension words), 11
// technologies, no AN extension or duty cycle; level 9 still carries the mux and timer words and no split-die bit,
// level 14 the split-die bit and the four QC words instead of the mux words.
TEST_F(Bringup, RequestWordsAtLevelsNineAndFourteen) {
  for (uint32_t level : {9u, 14u}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    hostos_retimer_set_level(0, level);
    vega_rules r = rich_record();
    ASSERT_EQ(vega_interface_init(0, 2, &r), 0);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 2, &r), 0);
    const std::vector<uint32_t> w = last_request(0x20);
    const uint32_t length = level == 9 ? 71 : 73;
    std::vector<uint32_t> want = {0xDA200000u | length, 0x17, 2, 0x01u | 3u << 24 | 1u << 31, 156250, 53125000,
                                  0x00ff00ff, 0x00ff00ff};
    want.insert(want.end(), {0x00070605, 0x04030201, 0x02010007, 0x06050403});
    want.insert(want.end(), {0x00010203, 0x04050607, 0x05040706, 0x01000302});
    want.push_back(0x5bu | 3u << 8 | 7u << 12 | 1u << 16 | 10u << 20 | 6u << 24 | 1u << 29);  // HRX
    want.push_back(0x58u | 3u << 8 | 8u << 12 | 1u << 16 | 11u << 20 | 7u << 24 | 1u << 29);  // LRX
    want.push_back(0x03u | 2u << 8 | 0u << 16 | 0xbeu << 24);                                  // HTX
    want.push_back(0x04u | 2u << 8 | 0u << 16 | 0xbeu << 24);                                  // LTX
    for (uint32_t seed : {5u, 6u}) {
      want.push_back((33 + seed) | 4u << 16 | 1u << 24 | 1u << 25 | 1u << 26 | (level >= 13 ? 1u << 27 : 0u));
      want.push_back(0x12345600u + seed);
      want.push_back((4000 + seed) << 16 | (3000 + seed));
      for (int t = 0; t < 11; ++t) want.push_back(1u << 24 | 0x3u << 17 | 0x3u << 9 | 0x3u << 1);
      want.push_back((21 + seed) | (0x40 + seed) << 16 | 1u << 24 | 1u << 25 | 1u << 26 | 1u << 27 | 1u << 28);
      for (uint32_t i = 0; i < 8; ++i) want.push_back(20000 + 100 * i + seed);
    }
    if (level == 9) {
      // Mux: auto (3) << 24, slave position (1) << 16, broadcast bit 9, remote-fault pattern (3); timer: 3 s,
      // enable bit 8, squelch bit 9, interrupt bit 16.
      want.push_back(3u << 24 | 1u << 16 | 1u << 9 | 3u);
      want.push_back(3u | 1u << 8 | 1u << 9 | 1u << 16);
    } else {
      const uint32_t flags = 5u << 16 | 1u << 24 | 1u << 26 | 1u << 27;
      want.insert(want.end(), {1u << 16 | 17000u, flags, 1u << 16 | 17000u, flags});
    }
    want.insert(want.end(), {0xdeadbeef, 0x0badf00d, 0xC001C0DE});
    ASSERT_EQ(want.size(), length);
    ASSERT_EQ(w.size(), want.size());
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], want[i]) << "word " << i;
  }
}

TEST_F(Bringup, InitRefusesAndWaits) {
  vega_rules r = defaults();
  EXPECT_EQ(vega_interface_init(0, 8, &r), -1);
  EXPECT_EQ(log_count("hrx_channel must be either 0xffffffff or less than number of channels."), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);

  ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
  EXPECT_EQ(last_request(0x1e), (std::vector<uint32_t>{0xDA1E0002, 0xffffffff}));
  EXPECT_EQ(hostos_retimer_peek(0, vreg::side_disable), 0u);

  // Firmware not running: the wait's result after at most 5 s, no request.
  hostos_retimer_poke(0, vreg::fw_mode, 0);
  const size_t before = hostos_retimer_mbox_request_count(0);
  const uint64_t t0 = hostos_clock_mono_ns();
  EXPECT_NE(vega_interface_init(0, 0xffffffff, nullptr), 0);
  const uint64_t waited_ms = (hostos_clock_mono_ns() - t0) / 1000000;
  EXPECT_GE(waited_ms, 4900u);
  EXPECT_LE(waited_ms, 5100u);
  EXPECT_EQ(log_count("Cannot run vega_init unless the device is in application FW mode"), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
}

TEST_F(Bringup, InitReplyStatusAndVersionCheck) {
  // A reply of the right type with status 0: the warning, then success.
  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_STATUS, 0, 1);
  EXPECT_EQ(vega_interface_init(0, 1, nullptr), 0);
  EXPECT_EQ(log_count("Ignoring invalid failure code from the firmware init message for now"), 1u);
  // The version check only when the rules ask for it (the running version is not the expected one).
  hostos_retimer_set_versions(0, 0x00010002, 0x1105);
  vega_rules r = defaults();
  r.fw_warn_if_mismatched = false;
  EXPECT_EQ(vega_interface_init(0, 1, &r), 0);
  EXPECT_EQ(log_count("MCU Firmware may not be compatible"), 0u);
  r.fw_warn_if_mismatched = true;
  EXPECT_EQ(vega_interface_init(0, 1, &r), 0);
  EXPECT_EQ(log_count("MCU Firmware may not be compatible"), 1u);
  // A reply of another type still fails.
  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x21, 1);
  EXPECT_EQ(vega_mcu_msg_vega_init(0, 1), -1);
}

TEST_F(Bringup, EnterRefusesBeforeWriting) {
  vega_rules r = defaults(0x06);
  hostos_retimer_log_enable(1);
  EXPECT_EQ(vega_interface_enter_operational_state(0, 3, &r), -1);
  EXPECT_EQ(log_count("HRX channel should be part of rules.channels.hrx"), 1u);
  EXPECT_EQ(hostos_phyhost_lock_calls(0), 0u);
  EXPECT_EQ(vega_interface_enter_operational_state(0, 8, &r), -1);

  // LTX channel 2 already claimed.
  hostos_retimer_poke(0, in_service_ltx, 0x04);
  r = defaults(0x0f, 0x0c, 0x0f, 0x0f);
  hostos_retimer_log_clear();
  EXPECT_EQ(vega_interface_enter_operational_state(0, 1, &r), -1);
  EXPECT_EQ(log_count("LTX channel 2 is already in service, disable the current interface first"), 1u);
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) EXPECT_FALSE(e.write) << std::hex << e.addr;
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
  // HRX conflicts come first in a channel.
  hostos_retimer_poke(0, in_service_hrx, 0x04);
  r = defaults(0x0c, 0x0c, 0x0f, 0x0f);
  EXPECT_EQ(vega_interface_enter_operational_state(0, 2, &r), -1);
  EXPECT_EQ(log_count("HRX channel 2 is already in service"), 1u);
}

TEST_F(Bringup, ClaimsStayAfterAFailedStepUntilInit) {
  vega_rules r = defaults(0x30, 0x30, 0x30, 0x30);
  hostos_retimer_mbox_fault(0, 0x20, HOSTOS_RETIMER_MBOX_STATUS, 0, 1);
  EXPECT_EQ(vega_interface_enter_operational_state(0, 4, &r), -1);
  for (uint32_t a = vreg::in_service_hrx; a <= vreg::in_service_ltx; ++a)
    EXPECT_EQ(hostos_retimer_peek(0, a), 0x30u) << std::hex << a;
  // Still claimed: a second attempt is refused until init resets the interface.
  EXPECT_EQ(vega_interface_enter_operational_state(0, 4, &r), -1);
  EXPECT_EQ(log_count("HRX channel 4 is already in service"), 1u);
}

TEST_F(Bringup, ReconfigureSequence) {
  vega_rules r = defaults(0x03, 0x03, 0x03, 0x03);
  ASSERT_EQ(vega_interface_init(0, 0, &r), 0);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  vega_rules other = defaults(0x0c, 0x0c, 0x0c, 0x0c);
  ASSERT_EQ(vega_interface_init(0, 2, &other), 0);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 2, &other), 0);
  // Query, change, init NULL, init, enter: the firmware's reset frees the channels of that interface only.
  vega_rules q;
  ASSERT_EQ(vega_interface_rules_query(0, 0, &q), 0);
  q.hrx.dsp_mode = VEGA_DSP_MODE_SLC1_LDEQ;
  EXPECT_EQ(vega_interface_enter_operational_state(0, 0, &q), -1);
  ASSERT_EQ(vega_interface_init(0, 0, nullptr), 0);
  EXPECT_EQ(hostos_retimer_peek(0, in_service_hrx), 0x0cu);
  ASSERT_EQ(vega_interface_init(0, 0, &q), 0);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &q), 0);
  EXPECT_EQ(hostos_retimer_peek(0, in_service_hrx), 0x0fu);
  vega_rules again;
  ASSERT_EQ(vega_interface_rules_query(0, 0, &again), 0);
  EXPECT_EQ(again.hrx.dsp_mode, VEGA_DSP_MODE_SLC1_LDEQ);
  hostos_retimer_fw_intf fw;
  ASSERT_EQ(hostos_retimer_fw_interface(0, 2, &fw), 1);
  EXPECT_EQ(fw.hrx, 0x0c);
}

TEST_F(Bringup, QualityCheckRouteByLevel) {
  struct Case {
    uint32_t level;
    bool hmux_words;   // the message carries the mux word
    bool qc_words;     // the message carries the four QC words
    size_t qc_update;  // 0x36 update commands sent after the message
  };
  const Case cases[] = {{9, true, false, 0}, {10, false, false, 2}, {13, false, false, 2}, {14, false, true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    hostos_retimer_set_level(0, c.level);
    ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
    vega_rules r = defaults();
    const size_t before = hostos_retimer_mbox_request_count(0);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    size_t enter_at = 0, updates_after = 0;
    for (size_t i = before; i < hostos_retimer_mbox_request_count(0); ++i) {
      const std::vector<uint32_t> w = request(i);
      const uint32_t type = (w[0] >> 16) & 0xffu;
      if (type == 0x20) enter_at = i;
      if (type == 0x36 && enter_at && w.size() >= 3 && w[2] == 1) ++updates_after;
    }
    EXPECT_EQ(updates_after, c.qc_update);
    const std::vector<uint32_t> w = request(enter_at);
    // Words before the advanced pair and the check word: QC words are the four before them.
    const size_t n = w.size();
    if (c.qc_words) {
      EXPECT_EQ(w[n - 5], 1u << 16 | 17000u);
    }
    if (c.hmux_words) {
      EXPECT_EQ(n, 71u);
    }
  }
}

TEST_F(Bringup, RecordChangesMadeForTheFirmware) {
  // Extended link time: the flag without a time gets 60000, from level 9.
  for (uint32_t level : {8u, 9u}) {
    hostos_retimer_set_level(0, level);
    ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
    vega_rules r = defaults();
    r.kran.line.training.extended_link_time_en = true;
    r.kran.host.training.extended_link_time = 1234;
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
    EXPECT_EQ(r.kran.line.training.extended_link_time, level >= 9 ? 60000 : 0);
    EXPECT_EQ(r.kran.host.training.extended_link_time_en, level >= 9);
  }
  // 1.25 Gb/s: 0 dB trims without the attenuator on both receive sides; at level 16 the AFE register gets 0x82.
  hostos_retimer_set_level(0, 16);
  ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
  vega_rules r = defaults();
  r.data_rate = 1250000;
  r.hrx.pga_att_en = r.lrx.pga_att_en = true;
  r.hrx.ctle_code = 5;
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  for (const vega_interface_rx_rules_t *rx : {&r.hrx, &r.lrx}) {
    EXPECT_FALSE(rx->pga_att_en);
    EXPECT_EQ(rx->afe_trim, VEGA_AFE_TRIM_0dB);
    for (auto t : rx->afe_trim_array) EXPECT_EQ(t, VEGA_AFE_TRIM_0dB);
  }
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_EQ(hostos_retimer_peek(0, vega_reg_channel_addr(0, n, vreg::hrx_afe)), 0x82u) << n;
    EXPECT_EQ(hostos_retimer_peek(0, vega_reg_channel_addr(0, n, vreg::lrx_afe)), 0x82u) << n;
    // ctle_code on hrx: every HRX channel's CTLE and the record's entries.
    EXPECT_EQ(hostos_retimer_peek(0, vega_reg_channel_addr(0, n, vreg::hrx_ctle)) & 0x3fu, 5u) << n;
    EXPECT_EQ(r.hrx.ctle[n], 5) << n;
    EXPECT_EQ(hostos_retimer_peek(0, vega_reg_channel_addr(0, n, vreg::lrx_ctle)) & 0x3fu, 2u) << n;
  }
  EXPECT_EQ(r.hrx.ctle[4], 2);  // not an HRX channel of the rules
}

TEST_F(Bringup, SideActiveAndPending) {
  struct Case {
    uint32_t mode;
    bool host, line;
    int rc;
  };
  const Case cases[] = {{0, true, true, 0},   {3, false, true, 0},  {4, true, false, 0}, {6, false, true, 0},
                        {7, true, false, 0},  {10, false, true, 0}, {11, true, false, 0}, {12, true, true, 0},
                        {13, false, false, 0}, {255, false, false, -1}};
  for (const Case &c : cases) {
    vega_operational_mode m = static_cast<vega_operational_mode>(c.mode);
    bool host = true, line = true;
    EXPECT_EQ(vega_interface_is_side_active(&m, &host, &line), c.rc) << c.mode;
    EXPECT_EQ(host, c.host) << c.mode;
    EXPECT_EQ(line, c.line) << c.mode;
  }
  EXPECT_FALSE(vega_interface_is_enter_operational_state_pending(0));
  hostos_retimer_poke(0, vreg::operational_request, 0x8000);
  EXPECT_TRUE(vega_interface_is_enter_operational_state_pending(0));
  hostos_retimer_poke(0, vreg::operational_request, 0);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_TRUE(vega_interface_is_enter_operational_state_pending(0));
}

}  // namespace
