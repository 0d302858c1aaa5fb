// The fault table: the identity of every port and PHY fault index, and the soak list.
#include <gtest/gtest.h>

#include <set>

#include "optics_faults.h"

namespace {

// Checks the lookup from a fault index to its type, tag and level, first for chosen port indexes,
// then over the port range 1 to 406 and the PHY range 1 to 3. Port and PHY indexes are separate
// number ranges that share one set of tags, so a port tag must not collide with a PHY tag. The
// remaining tests fix the error codes and tie the soak list to its membership function. No fixture
// is used, so the tests do not depend on one another.
TEST(FaultTable, TagsAndLevelsOfTheIndexesThatDiffer) {
  struct Case {
    uint32_t index;
    uint64_t tag;
    uint16_t level;
  } cases[] = {
      {1, 1, 4},     {60, 60, 4},   {61, 61, 3},   {76, 76, 3},   {77, 77, 4},   {93, 93, 3},   {109, 109, 4},
      {125, 125, 3}, {140, 140, 3}, {141, 141, 4}, {142, 142, 4}, {143, 143, 3}, {144, 144, 3}, {226, 226, 4},
      {227, 227, 3}, {228, 228, 3}, {229, 229, 3}, {230, 230, 4}, {232, 232, 4}, {233, 233, 3}, {234, 234, 4},
      {235, 235, 3}, {236, 236, 4}, {237, 407, 4}, {238, 408, 4}, {239, 240, 4}, {242, 243, 4}, {243, 245, 4},
      {244, 244, 4}, {245, 246, 4}, {277, 278, 4}, {278, 279, 3}, {405, 406, 3}, {406, 409, 3},
  };
  for (const Case &c : cases) {
    uint32_t type = 0;
    uint64_t tag = 0;
    uint16_t level = 0;
    ASSERT_EQ(0, optics_pfm_fault_info_get(c.index, &type, &tag, &level)) << c.index;
    EXPECT_EQ(50u, type) << c.index;
    EXPECT_EQ(c.tag, tag) << c.index;
    EXPECT_EQ(c.level, level) << c.index;
  }
}

TEST(FaultTable, EveryPortIndexHasTypeFiftyAndATagOfItsOwnOutsideThePhyTags) {
  // insert() returns false in its second member for a tag already present, which makes the set the
  // uniqueness check.
  std::set<uint64_t> tags;
  for (uint32_t i = 1; i <= 406; ++i) {
    uint32_t type = 0;
    uint64_t tag = 0;
    uint16_t level = 0;
    ASSERT_EQ(0, optics_pfm_fault_info_get(i, &type, &tag, &level));
    EXPECT_EQ(50u, type) << i;
    EXPECT_TRUE(level == 3 || level == 4) << i;
    // Tags 237 to 239 belong to the PHY faults, so port indexes step round them: index 237 has tag
    // 407 and index 239 has tag 240.
    EXPECT_TRUE(tag < 237 || tag > 239) << i << " has PHY tag " << tag;
    EXPECT_TRUE(tags.insert(tag).second) << i << " shares tag " << tag;
  }
}

TEST(FaultTable, PhyFaults) {
  const uint64_t tags[] = {237, 238, 239};
  const uint16_t levels[] = {4, 3, 4};
  for (uint32_t j = 1; j <= 3; ++j) {
    uint32_t type = 0;
    uint64_t tag = 0;
    uint16_t level = 0;
    ASSERT_EQ(0, optics_pfm_phy_fault_info_get(j, &type, &tag, &level));
    EXPECT_EQ(50u, type);
    EXPECT_EQ(tags[j - 1], tag);
    EXPECT_EQ(levels[j - 1], level);
  }
}

TEST(FaultTable, RefusalsLeaveTheOutputsAlone) {
  // A refused call that still wrote type 50 or a level of 3 or 4 would replace these 7s.
  uint32_t type = 7;
  uint64_t tag = 7;
  uint16_t level = 7;
  for (uint32_t bad : {0u, 407u, 0xffffffffu}) {
    EXPECT_EQ(14, optics_pfm_fault_info_get(bad, &type, &tag, &level)) << bad;
    EXPECT_EQ(7u, type);
    EXPECT_EQ(7u, tag);
    EXPECT_EQ(7u, level);
  }
  for (uint32_t bad : {0u, 4u}) EXPECT_EQ(14, optics_pfm_phy_fault_info_get(bad, &type, &tag, &level)) << bad;
  EXPECT_EQ(22, optics_pfm_fault_info_get(5, nullptr, &tag, &level));
  EXPECT_EQ(22, optics_pfm_fault_info_get(5, &type, nullptr, &level));
  EXPECT_EQ(22, optics_pfm_fault_info_get(5, &type, &tag, nullptr));
  EXPECT_EQ(22, optics_pfm_fault_info_get(407, &type, &tag, nullptr)) << "outputs are checked first";
  EXPECT_EQ(7u, type);
}

TEST(FaultTable, SoakFaultsAreTwentyOneThenTwoThirtyNineToFourOhFive) {
  // 168 is index 21 plus the 167 indexes from 239 (i = 1) to 405 (i = 167).
  ASSERT_EQ(168u, sizeof optics_pfm_soak_faults / sizeof optics_pfm_soak_faults[0]);
  EXPECT_EQ(21u, optics_pfm_soak_faults[0]);
  for (uint32_t i = 1; i < 168; ++i) EXPECT_EQ(238 + i, optics_pfm_soak_faults[i]);
  for (uint32_t i = 0; i <= 407; ++i)
    EXPECT_EQ(i == 21 || (i >= 239 && i <= 405), optics_pfm_is_soak_fault(i) != 0) << i;
}

}  // namespace
