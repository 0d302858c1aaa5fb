// The catalogue itself: the published enumeration, one row per name, port-table sizes and table consistency.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board_fixture.h"
#include "catalogue.h"
#include "model.h"
#include "portcodes/portcodes.h"

namespace {

using namespace portcodes::catalogue;

// The values are a contract with the platform: 0 unknown, then catalogue order.
TEST(Catalogue, EnumerationValues) {
  // Spot checks at group boundaries: a name inserted or removed in the middle shifts the later
  // values and fails here. The last type is 97, so the size constant is 98.
  EXPECT_EQ(0, VELKOR_BOARD_UNKNOWN);
  EXPECT_EQ(1, VELKOR_BOARD_A01);
  EXPECT_EQ(18, VELKOR_BOARD_A18);
  EXPECT_EQ(19, VELKOR_BOARD_B01);
  EXPECT_EQ(39, VELKOR_BOARD_C01);
  EXPECT_EQ(55, VELKOR_BOARD_R01);
  EXPECT_EQ(57, VELKOR_BOARD_J2_1);
  EXPECT_EQ(66, VELKOR_BOARD_P9);
  EXPECT_EQ(73, VELKOR_BOARD_CONFIGURABLE);
  EXPECT_EQ(74, VELKOR_BOARD_BAY_1);
  EXPECT_EQ(76, VELKOR_BOARD_PPA_1);
  EXPECT_EQ(79, VELKOR_BOARD_PPB_1);
  EXPECT_EQ(81, VELKOR_PA_12A);
  EXPECT_EQ(91, VELKOR_PA_2);
  EXPECT_EQ(92, VELKOR_BOARD_D01);
  EXPECT_EQ(97, VELKOR_BOARD_DATA_DRIVEN);
  EXPECT_EQ(98, VELKOR_BOARD_CATALOGUE_SIZE);
}

TEST(Catalogue, OneRowPerNameInOrder) {
  std::set<std::string> names;
  // Fatal on purpose: the loop below compares each row with its index, which means little if the
  // row count is off.
  ASSERT_EQ(static_cast<size_t>(VELKOR_BOARD_CATALOGUE_SIZE), all().size());
  for (uint32_t t = 0; t < all().size(); ++t) {
    EXPECT_EQ(t, all()[t].type);
    // insert() reports false in second when the name is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(names.insert(all()[t].name).second) << all()[t].name;
  }
  // Row 0 exists as the default row, yet it does not count as a known board; neither does the size
  // constant, one past the last type.
  EXPECT_FALSE(known(VELKOR_BOARD_UNKNOWN));
  EXPECT_FALSE(known(VELKOR_BOARD_CATALOGUE_SIZE));
  EXPECT_TRUE(known(VELKOR_BOARD_DATA_DRIVEN));
  // Types outside the catalogue take the default row.
  EXPECT_EQ(&of(VELKOR_BOARD_UNKNOWN), &of(0xffffffffu));
  EXPECT_STREQ("P66", of(VELKOR_BOARD_P66).name);
}

TEST(Catalogue, BaysAndClasses) {
  std::set<uint32_t> four;
  for (const row &r : all())
    if (r.bays == 4) four.insert(r.type);
  // Comparing whole sets catches a board that gained four bays as well as one that lost them,
  // whatever the row order.
  EXPECT_EQ((std::set<uint32_t>{VELKOR_BOARD_A11, VELKOR_BOARD_A12, VELKOR_BOARD_A16, VELKOR_BOARD_BAY_1,
                                VELKOR_BOARD_BAY_2, VELKOR_BOARD_P10, VELKOR_BOARD_B04, VELKOR_BOARD_B05,
                                VELKOR_BOARD_B06, VELKOR_BOARD_B08, VELKOR_BOARD_B09}),
            four);
  std::set<uint32_t> j2, lane_table;
  for (const row &r : all()) {
    if (r.cls == board_class::j2) j2.insert(r.type);
    if (r.lane_table_board) lane_table.insert(r.type);
  }
  EXPECT_EQ(10u, j2.size());
  EXPECT_TRUE(j2.count(VELKOR_BOARD_P10));
  EXPECT_EQ(12u, lane_table.size());
  EXPECT_TRUE(lane_table.count(VELKOR_BOARD_D05));
}

using Entries = boardtest::Card;

// The size depends on the type and on D. BAY_1 has 56 entries per D, so 3 gives 168, and the
// configurable board 54, so 255 gives 13770, more than a byte can hold. Others are not
// proportional: B02 has 12 per D but 18 at D = 0, A01 goes from 12 at D = 1 to 24 at D = 4, and
// PA_8 stays at 16.
TEST_F(Entries, PortTableSizes) {
  const struct {
    uint32_t type;
    uint8_t d;
    uint32_t entries;
  } cases[] = {
      {VELKOR_BOARD_BAY_1, 2, 112}, {VELKOR_BOARD_BAY_1, 3, 168}, {VELKOR_BOARD_PPB_1, 1, 20},
      {VELKOR_BOARD_B02, 3, 36},    {VELKOR_BOARD_B02, 1, 12},    {VELKOR_BOARD_B02, 0, 18},
      {VELKOR_BOARD_A01, 0, 0},     {VELKOR_BOARD_A01, 1, 12},    {VELKOR_BOARD_A01, 4, 24},
      {VELKOR_BOARD_C01, 1, 32},    {VELKOR_BOARD_J2_9, 2, 58},   {VELKOR_BOARD_B19, 1, 108},
      {VELKOR_BOARD_B11, 1, 54},    {VELKOR_PA_8, 1, 16},         {VELKOR_PA_8, 2, 16},
      {VELKOR_BOARD_CONFIGURABLE, 1, 54}, {VELKOR_BOARD_CONFIGURABLE, 255, 13770},
      {VELKOR_BOARD_DATA_DRIVEN, 1, 12},  {VELKOR_BOARD_R01, 2, 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(of(c.type).name) + " D=" + std::to_string(c.d));
    EXPECT_EQ(c.entries, portcodes::model::entries_for(c.type, c.d));
  }
}

// Every SFP port of a board with a byte table finds its byte; the bytes are made up for the model and say so.
TEST(Catalogue, SubPortTablesCoverTheSfpPorts) {
  for (const row &r : all()) {
    if (r.subport.rule != subport_rule::per_port) continue;
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.subport.synthetic);
    EXPECT_GE(r.subport.table.size(), 8u);
    EXPECT_LE(r.subport.table.size(), 56u);
    // Equal sizes let the port bound checked below hold for the revision 4 table too.
    if (!r.subport.table_rev4.empty()) {
      EXPECT_EQ(r.subport.table.size(), r.subport.table_rev4.size());
    }
    for (uint8_t b : r.subport.table) EXPECT_LE(b, 7);
    // Highest port that may index the byte table. For the below rule the ports are 0 to a - 1; the
    // subtraction is unsigned, so an a of 0 would wrap to a huge value and fail the comparison.
    uint32_t last = 0;
    switch (r.sfp.rule) {
      case sfp_rule::below: last = r.sfp.a - 1u; break;
      case sfp_rule::bay0_except: last = r.unit.divisor - 1u; break;  // every port of bay 0
      // This continue belongs to the outer for loop, so a row without a port bound is reported
      // once and skips the size comparison.
      default: ADD_FAILURE() << "byte table without a port bound"; continue;
    }
    EXPECT_LT(last, r.subport.table.size());
  }
  EXPECT_EQ(36u, pa_12a_bay_subports().size());
  EXPECT_EQ(36u, pa_12b_bay_subports().size());
}

TEST(Catalogue, LaneAndCoreTablesStayInTheirBounds) {
  for (const row &r : all()) {
    SCOPED_TRACE(r.name);
    for (uint8_t v : r.lane_offsets.table) EXPECT_LE(v, 10);
    if (r.core.rule == core_rule::nif_table) {
      // One entry for each NIF from 0 to 19; CoreOfANif in the lane tests expects NIF 20 to be
      // refused.
      EXPECT_EQ(20u, r.core.table.size());
    }
    if (r.core.rule == core_rule::unit_nif_table) {
      // One row of 18 NIFs per unit, so a remainder would mean a partly filled last row.
      EXPECT_EQ(18, r.core.cols);
      EXPECT_EQ(0u, r.core.table.size() % r.core.cols);
    }
    // -1 marks a NIF without a core; callers of the exported query see it as 255.
    for (int8_t v : r.core.table) EXPECT_TRUE(v == -1 || v == 0 || v == 1);
    if (r.unit.rule == unit_rule::bay_split) {
      // Divisors must not be zero, as integer division by zero is undefined. Configurable and
      // subport_parity rows are exempt from the general check below.
      EXPECT_NE(0, r.unit.bay_divisor);
    }
    if (!r.unit.configurable && r.unit.rule != unit_rule::subport_parity) {
      EXPECT_NE(0, r.unit.divisor);
    }
  }
}

}  // namespace
