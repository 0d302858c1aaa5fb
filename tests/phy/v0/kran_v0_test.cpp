// The older build's KR operations: the AN and LT setters on a caller's record, the ability list, the status
// getters on the channel's own registers, and the fixed answers of the entry points its firmware lacks.
#include <string.h>

#include <type_traits>
#include <vector>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

class KranV0 : public vegatest::VegaTest {
 protected:
  void SetUp() override {
    VegaTest::SetUp();
    ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules_), 0);
  }
  bool unchanged_since(const vega_rules &before) const { return memcmp(&rules_, &before, sizeof before) == 0; }
  vega_rules rules_{};
};

TEST_F(KranV0, AnParamsSetOneAbilityOfOneSide) {
  ASSERT_EQ(vega_kran_set_an_params(0, 1, &rules_, 5, 2, true, false, true), 0);
  const auto &line = rules_.kran.line.an;
  EXPECT_TRUE(line.an_40gbase_kr4.advertize);
  EXPECT_TRUE(line.an_40gbase_kr4.fec[2].capable);
  EXPECT_FALSE(line.an_40gbase_kr4.fec[2].request);
  EXPECT_TRUE(line.an_40gbase_kr4.fec[2].passthroughs);
  EXPECT_FALSE(line.an_40gbase_kr4.fec[0].capable);
  EXPECT_FALSE(line.an_40gbase_cr4.advertize);
  EXPECT_FALSE(rules_.kran.host.an.an_40gbase_kr4.advertize);

  // Each code names its own ability; side 4 (any side but 1) is the host record.
  using An = std::remove_reference_t<decltype(rules_.kran.host.an)>;
  struct Code {
    uint32_t code;
    vega_kran_an_capability_t An::*ability;
  };
  const Code codes[] = {{1, &An::an_10gbase_kr},   {2, &An::an_25gbase_kr},   {4, &An::an_40gbase_cr4},
                        {5, &An::an_40gbase_kr4},  {6, &An::an_50gbase_kr},   {7, &An::an_100gbase_kr2},
                        {8, &An::an_100gbase_kr4}, {9, &An::an_200gbase_kr4}};
  for (const Code &c : codes) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules_), 0);
    vega_rules want = rules_;
    ASSERT_EQ(vega_kran_set_an_params(0, 4, &rules_, c.code, 1, false, true, false), 0);
    (want.kran.host.an.*c.ability).advertize = true;
    (want.kran.host.an.*c.ability).fec[1] = {false, true, false};
    EXPECT_TRUE(unchanged_since(want));
  }
}

TEST_F(KranV0, AnParamsThatChangeNothing) {
  const vega_rules before = rules_;
  for (uint32_t code : {0u, 3u, 10u, 0xffffffffu}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(vega_kran_set_an_params(0, 1, &rules_, code, 0, true, true, true), 0);
    EXPECT_TRUE(unchanged_since(before));
  }
  // The ability's FEC array has three entries: a larger index is refused before anything is written.
  for (uint32_t fec : {3u, 4u, 0x80000000u}) {
    SCOPED_TRACE(fec);
    EXPECT_EQ(vega_kran_set_an_params(0, 1, &rules_, 5, fec, true, true, true), -1);
    EXPECT_TRUE(unchanged_since(before));
  }
}

TEST_F(KranV0, EnableModeAndTrainingSides) {
  ASSERT_EQ(vega_kran_set_an_enable(0, 0x24, 4, &rules_, true), 0);
  EXPECT_TRUE(rules_.kran.host.an.enable);
  EXPECT_EQ(rules_.kran.host.an.master, 0x24u);
  EXPECT_FALSE(rules_.kran.line.an.enable);
  EXPECT_EQ(rules_.kran.line.an.master, 0u);
  ASSERT_EQ(vega_kran_set_an_enable(0, 3, 1, &rules_, true), 0);
  EXPECT_TRUE(rules_.kran.line.an.enable);
  EXPECT_EQ(rules_.kran.line.an.master, 3u);

  ASSERT_EQ(vega_kran_set_an_mode(0, 1, &rules_, VEGA_AN_MODE_BROADCOM_NP), 0);
  EXPECT_EQ(rules_.kran.line.an.mode, VEGA_AN_MODE_BROADCOM_NP);
  EXPECT_EQ(rules_.kran.host.an.mode, VEGA_AN_MODE_IEEE);

  // Training is set on the line side whatever the second argument says.
  for (uint32_t second : {0u, 1u, 4u}) {
    ASSERT_EQ(vega_kran_set_lt_enable(0, second, &rules_, true), 0);
    EXPECT_TRUE(rules_.kran.line.training.enable);
    EXPECT_FALSE(rules_.kran.host.training.enable);
    ASSERT_EQ(vega_kran_set_lt_enable(0, second, &rules_, false), 0);
    EXPECT_FALSE(rules_.kran.line.training.enable);
  }
}

TEST_F(KranV0, AbilityListFollowsTheMode) {
  rules_.kran.line.an.an_10gbase_kr.advertize = true;
  rules_.kran.line.an.an_100gbase_kr2.advertize = true;
  rules_.kran.line.an.an_200gbase_kr4.advertize = true;
  rules_.kran.host.an.an_25gbase_kr.advertize = true;
  uint8_t list[8];
  memset(list, 7, sizeof list);
  ASSERT_EQ(vega_kran_get_an_ability(0, 1, &rules_, list), 0);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 0, 1}));
  ASSERT_EQ(vega_kran_get_an_ability(0, 2, &rules_, list), 0);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 8), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0}));

  rules_.kran.line.an.mode = VEGA_AN_MODE_BROADCOM_NP;
  memset(list, 7, sizeof list);
  ASSERT_EQ(vega_kran_get_an_ability(0, 1, &rules_, list), 0);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 8), std::vector<uint8_t>(8, 7));
}

TEST_F(KranV0, StatusGettersReadTheChannelsOwnRegister) {
  // Channel 2 of each code: LRX the line copy of channel 2, HRX and LTX the host copy of channel 10, HTX the host
  // copy of channel 2; each holds a different reading.
  const uint32_t line_an = vega_reg_channel_addr(0, 2, vreg::line_an_status),
                 line_lt = vega_reg_channel_addr(0, 2, vreg::line_lt_status);
  const uint32_t in_an = vega_reg_channel_addr(0, 10, vreg::host_an_status),
                 in_lt = vega_reg_channel_addr(0, 10, vreg::host_lt_status);
  const uint32_t eg_an = vega_reg_channel_addr(0, 2, vreg::host_an_status),
                 eg_lt = vega_reg_channel_addr(0, 2, vreg::host_lt_status);
  hostos_retimer_poke(0, line_an, 0x8440);  // enabled, resolved, technology 1, Firecode
  hostos_retimer_poke(0, line_lt, 0x6000);  // failed and complete, LT off
  hostos_retimer_poke(0, in_an, 0x8d60);    // enabled, complete, technology 5, RS544
  hostos_retimer_poke(0, in_lt, 0xa000);    // LT on, complete
  hostos_retimer_poke(0, eg_an, 0x1000);    // AN off, failed
  hostos_retimer_poke(0, eg_lt, 0xc000);    // LT on, failed

  struct Want {
    vega_intf_t intf;
    uint32_t an_enabled, an_status, technology, fec, lt_enabled, lt_status;
  };
  const Want wants[] = {
      {VEGA_INTF_LRX, 1, 1, 1, 0, 0, 3},
      {VEGA_INTF_HRX, 1, 1, 5, 2, 1, 1},
      {VEGA_INTF_LTX, 1, 1, 5, 2, 1, 1},
      {VEGA_INTF_HTX, 0, 0, 0, 0, 1, 2},
  };
  for (const Want &w : wants) {
    SCOPED_TRACE(static_cast<int>(w.intf));
    const uint64_t locks = hostos_phyhost_lock_calls(0);
    EXPECT_EQ(vega_kran_get_an_enable_status(0, 2, w.intf), w.an_enabled);
    EXPECT_EQ(vega_kran_get_an_status(0, 2, w.intf), w.an_status);
    uint32_t result[2] = {99, 99};
    EXPECT_EQ(vega_kran_get_an_result(0, 2, w.intf, result), 0);
    EXPECT_EQ(result[0], w.technology);
    EXPECT_EQ(result[1], w.fec);
    EXPECT_EQ(vega_kran_get_lt_enable_status(0, 2, w.intf), w.lt_enabled);
    EXPECT_EQ(vega_kran_get_lt_status(0, 2, w.intf), w.lt_status);
    EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);  // plain reads, no die lock
  }
  // States 2 (LT complete) and 3 count as resolved; 0 (busy) does not.
  for (uint16_t state : {0, 1, 2, 3, 4, 5, 6, 7}) {
    hostos_retimer_poke(0, line_an, static_cast<uint16_t>(state << 10));
    EXPECT_EQ(vega_kran_get_an_status(0, 2, VEGA_INTF_LRX), (state & 3) ? 1u : 0u) << state;
  }
}

TEST_F(KranV0, EntryPointsWithFixedAnswers) {
  const vegatest::Traffic before = vegatest::traffic();
  EXPECT_EQ(vega_kran_wait_for_an_with_timeout(0, 1, VEGA_INTF_HRX, 5000), 2);
  EXPECT_EQ(vega_kran_is_an_done(0, 1, VEGA_INTF_HRX), 2);
  EXPECT_EQ(vega_kran_get_an_results(0, 1, VEGA_INTF_HRX), -1);
  EXPECT_EQ(vega_kran_an_probe(0, 1, VEGA_INTF_HRX), 0);
  EXPECT_EQ(vega_kran_an_restart(0, 1, VEGA_INTF_HRX), 0);
  EXPECT_EQ(vega_kran_lt_tune_term(0, 1, VEGA_INTF_HRX), 0);
  EXPECT_EQ(vega_kran_status_summary_query_dump(0), -1);
  const vegatest::Traffic after = vegatest::traffic();
  EXPECT_EQ(after.reads, before.reads);
  EXPECT_EQ(after.writes, before.writes);
}

}  // namespace
