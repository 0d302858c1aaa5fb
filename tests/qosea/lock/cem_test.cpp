// The CEM EXP-to-TC map and the CEM name parse.
#include <string>

#include "qosea_cem.h"
#include "qosea_fixture.h"

namespace {

class QoseaCemTest : public qoseatest::QoseaTest {
 protected:
  void SetUp() override {
    qoseatest::QoseaTest::SetUp();
    qosea_ple_map_init(&map_);
  }
  dpa_qosea_ple_exp_tc_map map_;
};

TEST_F(QoseaCemTest, OneTrafficClassPerExpUntilItsLastReferenceGoes) {
  uint32_t ref = 0;
  // Interface A maps EXP 5 to TC 2; interface B may not map it to TC 3, but may share TC 2.
  ASSERT_EQ(qosea_ple_map_check(&map_, 5, 2), 0);
  ASSERT_EQ(qosea_ple_map_set(&map_, 5, 2, &ref), 0);
  EXPECT_EQ(ref, 1u);
  EXPECT_EQ(qosea_ple_map_check(&map_, 5, 3), 0x4f84e400);
  EXPECT_EQ(qosea_ple_map_check(&map_, 5, 2), 0);
  ASSERT_EQ(qosea_ple_map_set(&map_, 5, 2, &ref), 0);
  EXPECT_EQ(ref, 2u);
  ASSERT_EQ(qosea_ple_map_clear(&map_, 5, 3, &ref), 0);
  EXPECT_EQ(ref, 2u) << "another TC's clear drops nothing";
  ASSERT_EQ(qosea_ple_map_clear(&map_, 5, 2, &ref), 0);
  EXPECT_EQ(qosea_ple_map_check(&map_, 5, 3), 0x4f84e400);
  ASSERT_EQ(qosea_ple_map_clear(&map_, 5, 2, &ref), 0);
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(map_.mapping[5].tc, -1);
  EXPECT_EQ(qosea_ple_map_check(&map_, 5, 3), 0);
  ASSERT_EQ(qosea_ple_map_clear(&map_, 5, 2, &ref), 0);
  EXPECT_EQ(ref, 0u) << "no reference below zero";
}

TEST_F(QoseaCemTest, ExpBeyondThreeBitsIsRefusedAndTouchesNoMapping) {
  for (uint32_t exp : {8u, 255u, 256u + 5u}) {
    SCOPED_TRACE(exp);
    const dpa_qosea_ple_exp_tc_map before = map_;
    EXPECT_EQ(qosea_ple_map_check(&map_, exp, 1), 22);
    EXPECT_EQ(qosea_ple_map_set(&map_, exp, 1, nullptr), 22);
    EXPECT_EQ(qosea_ple_map_clear(&map_, exp, 1, nullptr), 22);
    EXPECT_EQ(memcmp(&before, &map_, sizeof map_), 0);
  }
}

// A policy modify over three CEM targets that all move EXP 1 from TC 4 to TC 6: the checks see the references
// the modify will release, and the first set after them adds all three at once.
TEST_F(QoseaCemTest, ModifyChecksCountTheReferencesItReleases) {
  for (int i = 0; i < 3; i++) ASSERT_EQ(qosea_ple_map_set(&map_, 1, 4, nullptr), 0);
  map_.pmod_cem_tgts = 3;
  map_.pmod_cem_tgts_tm = 3;
  EXPECT_EQ(qosea_ple_map_check(&map_, 1, 6), 0x4f84e400) << "two targets still to be checked hold references";
  map_.pmod_cem_tgts_tm = 4;  // a modify that releases all three
  EXPECT_EQ(qosea_ple_map_check(&map_, 1, 6), 0);
  EXPECT_EQ(map_.pmod_cem_tgts_tm, 3u);
  uint32_t ref = 0;
  ASSERT_EQ(qosea_ple_map_set(&map_, 1, 6, &ref), 0);
  EXPECT_EQ(ref, 3u) << "nothing changes while checks are due";
  EXPECT_EQ(map_.mapping[1].tc, 4);
  map_.pmod_cem_tgts_tm = 0;
  for (int i = 0; i < 3; i++) ASSERT_EQ(qosea_ple_map_clear(&map_, 1, 4, nullptr), 0);
  ASSERT_EQ(qosea_ple_map_set(&map_, 1, 6, &ref), 0);
  EXPECT_EQ(ref, 3u) << "all counted targets at once";
  EXPECT_EQ(map_.pmod_cem_tgts, 0u);
  ASSERT_EQ(qosea_ple_map_set(&map_, 1, 6, &ref), 0);
  EXPECT_EQ(ref, 4u);
}

TEST_F(QoseaCemTest, NamesParseWithTheirWholePrefixAndAllFourNumbers) {
  struct row {
    std::string name;
    bool cem;
    int rc;
    uint32_t n[4];
  };
  const row rows[] = {
      {"CEM0_0_1_2", true, 0, {0, 0, 1, 2}},
      {"CemoHun0_0_1_2", true, 0, {0, 0, 1, 2}},
      {"Cemo0_3_0_17", true, 0, {0, 3, 0, 17}},
      {"CEM0_0_1_2.100", true, 0, {0, 0, 1, 2}},
      {"CEMx", true, -1, {}},
      {"CEM0_1_2", true, -1, {}},
      {"CEM0_1_2_", true, -1, {}},
      {"CEM-1_0_0_0", true, -1, {}},
      {"CEM4294967296_0_0_0", true, -1, {}},
      {"CEM4294967295_0_0_0", true, 0, {4294967295u, 0, 0, 0}},
      {"Cem0_0_1_2", false, 0, {0, 0, 1, 2}},
      {"GigabitEthernet0_0_0_1", false, 0, {0, 0, 0, 1}},
      {"", false, -1, {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(qosea_is_cem_name(r.name.c_str()), r.cem);
    uint32_t n[4] = {9, 9, 9, 9};
    EXPECT_EQ(qosea_cem_name_parse(r.name.c_str(), n), r.rc);
    if (r.rc == 0) EXPECT_EQ(memcmp(n, r.n, sizeof n), 0);
    else EXPECT_EQ(n[0] + n[1] + n[2] + n[3], 36u) << "nothing written";
  }
  // 64 bytes without an end: the parse stops at the buffer's end.
  char full[QOSEA_IFNAME_MAX];
  memset(full, '7', sizeof full);
  memcpy(full, "CEM1_2_3_", 9);
  uint32_t n[4] = {};
  EXPECT_EQ(qosea_cem_name_parse(full, n), -1) << "the fourth number runs past 32 bits";
  memcpy(full, "CEM1_2_3_4", 10);
  memset(full + 10, 'z', sizeof full - 10);
  EXPECT_EQ(qosea_cem_name_parse(full, n), 0);
  EXPECT_EQ(n[3], 4u);
}

}  // namespace
