// The older firmware's rules layout: request 0x20 word by word, reply 0x27 taken apart, the timer word by level
// and revision, and the exchange with the simulated older firmware in both directions.
#include <string.h>

#include <vector>

#include "core/mbox.h"
#include "core/rules_wire.h"
#include "core/variant.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

using vega_v0::build_enter_request;
using vega_v0::parse_rules_reply;

class RulesWireV0 : public vegatest::VegaTest {
 protected:
  uint32_t fw_level() const override { return 2; }
  void SetUp() override {
    VegaTest::SetUp();
    ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules_), 0);
  }
  // The request's words; the header's number is masked off.
  std::vector<uint32_t> request(bool timer) {
    uint32_t words[vega_v0::PayloadBuffer::capacity] = {};
    const uint32_t n = build_enter_request(timer, 3, rules_, words);
    std::vector<uint32_t> out(words, words + n);
    out[0] &= 0x00ffffffu;
    return out;
  }
  vega_rules rules_{};
};

// A record whose every carried member is not its default.
void make_rich(vega_rules &r) {
  r.operational_mode = VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX;
  r.vddr_tx = 0x13;  // only the low 4 bits travel
  r.ieee_demap = true;
  r.ref_clk = 312500;
  r.data_rate = 10312500;
  r.channels = vega_channels_t{0x0f, 0x0e, 0x03, 0x30};
  for (uint8_t c = 0; c < 8; ++c) {
    r.xbar.htx[c] = static_cast<uint8_t>(0x10 + c);
    r.xbar.ltx[c] = static_cast<uint8_t>(0x20 + c);
    r.xbar.htx_lpbk[c] = static_cast<uint8_t>(0x30 + c);
    r.xbar.ltx_lpbk[c] = static_cast<uint8_t>(0x40 + c);
  }
  r.hrx.invert_chan = 0xa5;
  r.hrx.fec = {VEGA_FEC_MODE_DECODE, VEGA_FEC_TYPE_RS528};
  r.hrx.ac_coupling_bypass = true;
  r.hrx.vga_tracking_en = false;
  r.hrx.gray_mapping = true;
  r.lrx.invert_chan = 0x01;
  r.lrx.fec = {VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_FIRECODE};
  r.htx.fec = {VEGA_FEC_MODE_PASSTHROUGH, VEGA_FEC_TYPE_RS544};
  r.ltx.fec = {VEGA_FEC_MODE_ENCODE, VEGA_FEC_TYPE_RS528};
  r.kran.host.an.enable = true;
  r.kran.host.an.mode = VEGA_AN_MODE_BROADCOM_NP;
  r.kran.host.an.retry_threshold = 0x1234;
  r.kran.host.an.master = 0xdeadbeef;
  r.kran.host.an.an_pause_ability = 0x5a;
  r.kran.host.an.an_remote_fault = 0x3c;
  r.kran.host.an.an_10gbase_kr = {true, {{true, true, true}, {true, true, true}, {true, true, true}}};
  r.kran.host.an.an_200gbase_kr4.fec[2].request = true;
  r.kran.host.training.enable = true;
  r.kran.host.training.clk_src = VEGA_KRAN_TRAIN_LOCAL_REFERENCE;
  r.kran.host.training.retry_threshold = 77;
  r.kran.host.training.target_snr[7] = 24700;
  r.kran.line.an.an_40gbase_kr4.fec[1].capable = true;
  r.hmux.mode = VEGA_HMUX_AUTO;
  r.hmux.default_position = VEGA_HMUX_SWITCH_TO_PATTERN;
  r.hmux.broadcast_enable = true;
  r.hmux.pattern_sel = VEGA_HMUX_PATTERN_REMOTE_FAULT;
  r.hmux.timer = {true, true, 200};
  r.advanced.reserved1 = 0x11111111;
  r.advanced.reserved2 = 0x22222222;
}

TEST_F(RulesWireV0, RequestWordsOfARichRecord) {
  make_rich(rules_);
  const std::vector<uint32_t> w = request(false);
  ASSERT_EQ(w.size(), 64u);
  EXPECT_EQ(w[0], 0x200040u);
  EXPECT_EQ(w[1], 3u);
  EXPECT_EQ(w[2], 3u);
  EXPECT_EQ(w[3], 0x83000002u);
  EXPECT_EQ(w[4], 312500u);
  EXPECT_EQ(w[5], 10312500u);
  EXPECT_EQ(w[6], 0x000e000fu);
  EXPECT_EQ(w[7], 0x00300003u);
  // Crossbar: entries 4-7 first, the lowest entry in the lowest byte.
  const uint32_t xbar[8] = {0x17161514, 0x13121110, 0x27262524, 0x23222120,
                            0x37363534, 0x33323130, 0x47464544, 0x43424140};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(w[8 + k], xbar[k]) << k;
  EXPECT_EQ(w[16], 0xa5u | 3u << 8 | 1u << 16 | 1u << 29 | 1u << 31);
  EXPECT_EQ(w[17], 0x01u | 2u << 8 | 0u << 16 | 1u << 30 | 1u << 31);
  EXPECT_EQ(w[18], 1u << 8 | 2u << 16);
  EXPECT_EQ(w[19], 2u << 8 | 1u << 16);
  // Host block: AN word, master, pause and fault, eight abilities, training word, eight SNRs.
  EXPECT_EQ(w[20], 0x01021234u);
  EXPECT_EQ(w[21], 0xdeadbeefu);
  EXPECT_EQ(w[22], 0x5a3cu);
  EXPECT_EQ(w[23], 1u << 24 | 0x7u << 16 | 0x7u << 8 | 0x7u);  // ability bits 24, 18-16, 10-8, 2-0
  EXPECT_EQ(w[30], 1u << 1);
  EXPECT_EQ(w[31], 0x0100004du);
  EXPECT_EQ(w[39], 24700u);
  // Line block: defaults but one capable flag.
  EXPECT_EQ(w[40], 10u);
  EXPECT_EQ(w[45], 1u << 10);
  EXPECT_EQ(w[51], 0x0001000au);
  EXPECT_EQ(w[60], 3u << 24 | 2u << 16 | 1u << 9 | 3u);
  EXPECT_EQ(w[61], 0x11111111u);
  EXPECT_EQ(w[62], 0x22222222u);
  EXPECT_EQ(w[63], 0xc001c0deu);

  const std::vector<uint32_t> t = request(true);
  ASSERT_EQ(t.size(), 65u);
  EXPECT_EQ(t[0], 0x200041u);
  EXPECT_EQ(t[61], 200u | 1u << 8 | 1u << 16);
  EXPECT_EQ(t[64], 0xc001c0deu);
}

// Payload words of a reply built from the request's (the reply has no advanced words).
std::vector<uint32_t> reply_of(const std::vector<uint32_t> &req, bool timer) {
  std::vector<uint32_t> p(req.begin() + 2, req.begin() + 61 + (timer ? 1 : 0));
  p.push_back(0xc001c0de);
  return p;
}

TEST_F(RulesWireV0, ReplyTakenApart) {
  make_rich(rules_);
  const vega_rules sent = rules_;
  for (bool timer : {false, true}) {
    SCOPED_TRACE(timer);
    const std::vector<uint32_t> p = reply_of(request(timer), timer);
    vega_rules back;
    memset(&back, 0, sizeof back);
    back.hmux.timer.timeout_to_lf = 9;  // kept when no timer word comes
    ASSERT_EQ(parse_rules_reply(timer, 3, p.data(), p.size(), back), 0);
    EXPECT_EQ(back.operational_mode, sent.operational_mode);
    EXPECT_EQ(back.vddr_tx, 3u);
    EXPECT_TRUE(back.ieee_demap);
    EXPECT_EQ(back.ref_clk, sent.ref_clk);
    EXPECT_EQ(back.data_rate, sent.data_rate);
    EXPECT_EQ(memcmp(&back.channels, &sent.channels, sizeof back.channels), 0);
    EXPECT_EQ(memcmp(&back.xbar, &sent.xbar, sizeof back.xbar), 0);
    EXPECT_EQ(back.hrx.invert_chan, 0xa5);
    EXPECT_EQ(back.hrx.fec.mode, VEGA_FEC_MODE_DECODE);
    EXPECT_EQ(back.hrx.fec.type, VEGA_FEC_TYPE_RS528);
    EXPECT_TRUE(back.hrx.ac_coupling_bypass);
    EXPECT_FALSE(back.hrx.vga_tracking_en);
    EXPECT_TRUE(back.hrx.gray_mapping);
    EXPECT_EQ(back.lrx.fec.mode, VEGA_FEC_MODE_ENCODE);
    EXPECT_EQ(back.htx.fec.mode, VEGA_FEC_MODE_PASSTHROUGH);
    EXPECT_EQ(back.ltx.fec.type, VEGA_FEC_TYPE_RS528);
    const auto &h = back.kran.host;
    EXPECT_TRUE(h.an.enable);
    EXPECT_EQ(h.an.mode, VEGA_AN_MODE_BROADCOM_NP);
    EXPECT_EQ(h.an.retry_threshold, 0x1234);
    EXPECT_EQ(h.an.master, 0xdeadbeefu);
    EXPECT_EQ(h.an.an_pause_ability, 0x5a);
    EXPECT_EQ(h.an.an_remote_fault, 0x3c);
    EXPECT_TRUE(h.an.an_10gbase_kr.advertize);
    // The Firecode capable flag never comes back, whatever bit 18 says.
    EXPECT_FALSE(h.an.an_10gbase_kr.fec[0].capable);
    EXPECT_TRUE(h.an.an_10gbase_kr.fec[0].request && h.an.an_10gbase_kr.fec[0].passthroughs);
    EXPECT_TRUE(h.an.an_10gbase_kr.fec[1].capable && h.an.an_10gbase_kr.fec[2].capable);
    EXPECT_TRUE(h.an.an_200gbase_kr4.fec[2].request);
    EXPECT_TRUE(h.training.enable);
    EXPECT_EQ(h.training.clk_src, VEGA_KRAN_TRAIN_LOCAL_REFERENCE);
    EXPECT_EQ(h.training.retry_threshold, 77);
    EXPECT_EQ(h.training.target_snr[7], 24700);
    EXPECT_TRUE(back.kran.line.an.an_40gbase_kr4.fec[1].capable);
    EXPECT_EQ(back.hmux.mode, VEGA_HMUX_AUTO);
    EXPECT_EQ(back.hmux.default_position, VEGA_HMUX_SWITCH_TO_PATTERN);
    EXPECT_TRUE(back.hmux.broadcast_enable);
    EXPECT_EQ(back.hmux.pattern_sel, VEGA_HMUX_PATTERN_REMOTE_FAULT);
    EXPECT_EQ(back.hmux.timer.timeout_to_lf, timer ? 200 : 9);
    EXPECT_EQ(back.advanced.reserved1, 0u);  // not in the reply
  }
}

TEST_F(RulesWireV0, ReplyEdges) {
  std::vector<uint32_t> p = reply_of(request(false), false);
  vega_rules back;
  // Another interface's echo: refused before anything is stored.
  memset(&back, 0x5a, sizeof back);
  const vega_rules untouched = back;
  p[0] = 4;
  EXPECT_EQ(parse_rules_reply(false, 3, p.data(), p.size(), back), -1);
  EXPECT_EQ(memcmp(&back, &untouched, sizeof back), 0);
  EXPECT_EQ(log_count("Unexpected check code"), 0u);
  p[0] = 3;

  struct AnWord {
    uint32_t word;
    bool enable;
    uint32_t mode;
    uint16_t retry;
  };
  for (const AnWord &c : {AnWord{0x01000000, true, 0, 0}, AnWord{0x00ffffff, false, 255, 65535}}) {
    SCOPED_TRACE(c.word);
    p[18] = c.word;
    memset(&back, 0, sizeof back);
    ASSERT_EQ(parse_rules_reply(false, 3, p.data(), p.size(), back), 0);
    EXPECT_EQ(back.kran.host.an.enable, c.enable);
    uint32_t mode = 0;  // 255 is no VEGA_AN_MODE: read the raw word
    memcpy(&mode, &back.kran.host.an.mode, sizeof mode);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(back.kran.host.an.retry_threshold, c.retry);
  }

  // The check word sits at 59, or at 60 when a timer word is expected: a wrong position is reported and the
  // unpacked values stay.
  memset(&back, 0, sizeof back);
  EXPECT_EQ(parse_rules_reply(true, 3, p.data(), p.size(), back), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_vega_query_rules: [CRITICAL]Unexpected check code from the query message"), 1u);
  EXPECT_EQ(back.ref_clk, 156250u);
  // A short reply reads zeros past its end and fails its check word.
  EXPECT_EQ(parse_rules_reply(false, 3, p.data(), 20, back), -1);
}

// The simulated older firmware holds what 0x20 carried and answers 0x26 from it, in the layout its level and
// revision choose.
class RulesExchangeV0 : public RulesWireV0, public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {
 protected:
  uint32_t fw_level() const override { return std::get<0>(GetParam()); }
};

TEST_P(RulesExchangeV0, EnterThenQueryGivesTheRulesBack) {
  const auto [level, rev_b] = GetParam();
  replace_die(rev_b);
  const bool timer = rev_b && level >= 3;
  EXPECT_EQ(vega_v0::rules_timer_word(0), timer);
  make_rich(rules_);
  vega_interface_rules_set_channels(&rules_, 0x08, 0x08, 0x08, 0x08);
  ASSERT_EQ(vega_mcu_msg_vega_enter_operational_state(0, 3, &rules_), 0);
  vega_rules back;
  memset(&back, 0, sizeof back);
  back.hmux.timer.timeout_to_lf = 9;
  ASSERT_EQ(vega_mcu_msg_vega_query_rules(0, 3, &back), 0);
  EXPECT_EQ(back.kran.host.an.master, 0xdeadbeefu);
  EXPECT_EQ(back.kran.host.training.target_snr[7], 24700);
  EXPECT_EQ(memcmp(&back.xbar, &rules_.xbar, sizeof back.xbar), 0);
  EXPECT_EQ(back.hmux.timer.timeout_to_lf, timer ? 200 : 9);
  // Nothing held for another interface: refused silently.
  EXPECT_EQ(vega_mcu_msg_vega_query_rules(0, 2, &back), -1);
  EXPECT_EQ(log_count("Unexpected check code"), 0u);
}

INSTANTIATE_TEST_SUITE_P(LevelsAndRevisions, RulesExchangeV0,
                         ::testing::Values(std::make_tuple(2u, true), std::make_tuple(3u, true),
                                           std::make_tuple(3u, false), std::make_tuple(5u, true)));

TEST_F(RulesWireV0, RequestNumbersAndAllocationFailures) {
  // The enter request allocates before it numbers: a failed allocation takes no number.
  uint8_t before = vega_v0::next_request_number();
  vega_v0::payload_fail_next(1);
  EXPECT_EQ(vega_mcu_msg_vega_enter_operational_state(0, 0, &rules_), -1);
  EXPECT_EQ(vega_v0::next_request_number(), static_cast<uint8_t>(before + 1));
  // The query numbers first: a failed allocation still uses one.
  before = vega_v0::next_request_number();
  vega_v0::payload_fail_next(1);
  EXPECT_EQ(vega_mcu_msg_vega_query_rules(0, 0, &rules_), -1);
  EXPECT_EQ(vega_v0::next_request_number(), static_cast<uint8_t>(before + 2));
}

}  // namespace
