// System-port ids per block class, special and recycle indexes, totals.
#include <gtest/gtest.h>

#include <cstdint>

#include "boards.h"
#include "sysport.h"

namespace {

using namespace portcodes;
using sysport::block_class;

// Port ids are computed on a plain space value, without a platform. The board type selects a block
// class, the class gives the ids per unit and units per slot, and construct adds the index of the
// kind to the start of the unit's block. The global recycle ids start at total, right behind the
// regular ones. This helper builds the space with the automated flag off, so the data-driven case
// sets its fields by hand.
sysport::space on(uint32_t board) {
  sysport::space s;
  s.board_type = board;
  s.cls = sysport::class_of(board, false);
  return s;
}

uint16_t id_of(const sysport::space &s, uint8_t rack, uint8_t slot, uint8_t unit, uint16_t kind, bool gen2 = false) {
  // A refused kind does not stop the test; the preset is then returned and fails the caller's
  // comparison too.
  uint16_t id = 0xeeee;
  EXPECT_TRUE(sysport::construct(s, rack, slot, unit, kind, gen2, &id)) << kind;
  return id;
}

// The automated flag decides only for J2_1 in these rows: set, it is data-driven; clear, it has
// blocks of 140. BAY_1 and B11 keep their fixed class with the flag set, and an unknown type falls
// back to 140.
TEST(SysportClass, BoardsFallIntoTheirClassesInTableOrder) {
  const struct {
    uint32_t board;
    bool automated;
    block_class cls;
  } rows[] = {
      {VELKOR_BOARD_A16, false, block_class::block_192},   {VELKOR_BOARD_BAY_1, true, block_class::block_192},
      {VELKOR_BOARD_BAY_2, false, block_class::block_192}, {VELKOR_BOARD_P54, false, block_class::block_192},
      {VELKOR_BOARD_P66, false, block_class::block_192},   {VELKOR_BOARD_B07, false, block_class::block_300},
      {VELKOR_BOARD_B10, false, block_class::block_300},   {VELKOR_BOARD_B11, true, block_class::block_300},
      {VELKOR_BOARD_B12, false, block_class::block_300},   {VELKOR_BOARD_B19, false, block_class::block_300},
      {VELKOR_BOARD_B20, false, block_class::block_300},
      {VELKOR_BOARD_CONFIGURABLE, true, block_class::configurable},
      {VELKOR_BOARD_J2_1, true, block_class::data_driven}, {VELKOR_BOARD_J2_1, false, block_class::block_140},
      {VELKOR_BOARD_A01, false, block_class::block_140},   {VELKOR_BOARD_B13, false, block_class::block_140},
      {0xdeadbeef, false, block_class::block_140},
  };
  for (const auto &r : rows) EXPECT_EQ(r.cls, sysport::class_of(r.board, r.automated)) << std::hex << r.board;
}

TEST(SysportId, Block140Examples) {
  auto s = on(VELKOR_BOARD_A01);
  // A slot has six units, so slot 1 unit 2 is block 8: 8 * 140 + 139 = 1259.
  EXPECT_EQ(1259, id_of(s, 0, 1, 2, 255));
  // Recycle ports begin 44 below the end of the block, at 96. Even ports take the first 19 places
  // and odd ones the next 19, so 128 gives 96 and 129 gives 96 + 19 = 115.
  EXPECT_EQ(115, id_of(s, 0, 0, 0, 129));
  EXPECT_EQ(96, id_of(s, 0, 0, 0, 128));
  EXPECT_EQ(108, id_of(s, 0, 0, 0, 246, false)) << "first generation: 246 is a recycle PP port";
  EXPECT_EQ(138, id_of(s, 0, 0, 0, 246, true));
  EXPECT_EQ(127, id_of(s, 0, 0, 0, 247, false));
  EXPECT_EQ(138, id_of(s, 0, 0, 0, 247, true));
  EXPECT_EQ(7 * 140 + 140 - 1, id_of(s, 9, 1, 1, 255)) << "the rack plays no part off the configurable board";
  uint16_t id = 0xeeee;
  // Kinds that are neither special nor recycle ports are refused, and the output must stay as it
  // was.
  for (uint16_t kind : {5, 0, 130, 131, 243, 254, 0xffff}) {
    EXPECT_FALSE(sysport::construct(s, 0, 0, 0, kind, true, &id)) << kind;
    EXPECT_EQ(0xeeee, id);
  }
}

TEST(SysportId, SpecialKindsTakeTheTopOfEveryBlock) {
  const struct {
    uint32_t board;
    uint32_t n;
  } boards[] = {{VELKOR_BOARD_A01, 140}, {VELKOR_BOARD_A16, 192}, {VELKOR_BOARD_B07, 300}};
  const struct {
    uint16_t kind;
    uint32_t from_top;  // index = N - from_top
    bool gen2;
  } kinds[] = {{255, 1, false}, {255, 1, true}, {246, 2, true}, {247, 2, true}, {208, 3, false},
               {240, 4, false}, {232, 5, false}, {235, 6, false}, {208, 3, true}};
  for (const auto &b : boards)
    for (const auto &k : kinds) {
      // With slot and unit 0 the id equals the index within the block, for example 300 - 1 = 299
      // for kind 255 on B07.
      auto s = on(b.board);
      EXPECT_EQ(b.n - k.from_top, id_of(s, 0, 0, 0, k.kind, k.gen2)) << b.n << "/" << k.kind;
    }
}

TEST(SysportId, Block192And300Examples) {
  // Block 2 * 6 + 3 = 15 starts at 15 * 192 = 2880, and kind 232 adds 192 - 5 = 187.
  EXPECT_EQ(3067, id_of(on(VELKOR_BOARD_P54), 0, 2, 3, 232));
  auto b300 = on(VELKOR_BOARD_B10);
  EXPECT_EQ(597, id_of(b300, 0, 0, 1, 208));
  // The recycle area starts at 300 - 44 = 256 and port 253 has offset 22 in it.
  EXPECT_EQ(278, id_of(b300, 0, 0, 0, 253));
  EXPECT_EQ(2400 + 299, id_of(b300, 0, 1, 0, 255)) << "slot 1 overlaps the recycle and unused ids, unchecked";
}

TEST(SysportId, Group247TakesIndex138WhateverTheGeneration) {
  for (uint32_t board : {VELKOR_BOARD_C01, VELKOR_BOARD_PPB_2, VELKOR_BOARD_P34, VELKOR_BOARD_B18}) {
    auto s = on(board);
    // 840 is the start of slot 1, six units of 140 ids. Other first-generation boards would give
    // 247 the recycle index 127.
    EXPECT_EQ(840 + 138, id_of(s, 0, 1, 0, 247, false));
    EXPECT_EQ(840 + 108, id_of(s, 0, 1, 0, 246, false)) << "246 keeps its recycle index";
  }
}

TEST(SysportId, ConfigurableBoardFollowsItsSettings) {
  sysport::space s = on(VELKOR_BOARD_CONFIGURABLE);
  // Without settings the whole space is a single unit of 144 ids, so 143 is the last one and the
  // global recycle ids begin at 144.
  EXPECT_EQ(143, id_of(s, 0, 0, 0, 255));
  EXPECT_EQ(144u, sysport::total(s));
  uint16_t id = 0;
  ASSERT_TRUE(sysport::global_recycle(s, 128, &id));
  EXPECT_EQ(144, id);
  s.chassis = 48;
  // The chassis count multiplies the total: 48 * 144 = 6912.
  EXPECT_EQ(6912u, sysport::total(s));

  s.chassis = 1;
  s.per_unit = 200;
  s.lcs_per_lcc = 4;
  s.units_per_slot = 2;
  // ((rack * L + slot) * U + unit) * S + index
  EXPECT_EQ(((1 * 4 + 2) * 2 + 1) * 200 + 199, id_of(s, 1, 2, 1, 255));
  EXPECT_EQ(((1 * 4 + 2) * 2 + 1) * 200 + 200 - 44, id_of(s, 1, 2, 1, 128));
  EXPECT_EQ(4u * 2 * 200, sysport::total(s));
}

TEST(SysportId, DataDrivenBoardsTakeTheBaseFromTheSystemDefinitions) {
  sysport::space s;
  s.board_type = VELKOR_BOARD_J2_1;
  s.cls = block_class::data_driven;
  s.sysdef_max_npu = 3;
  s.sysdef_sysports_per_npu = 256;
  s.sysdef_max_sysport = 9000;
  // Blocks are 256 ids apart, but the index comes from a block of 140: 7 * 256 + 139 = 1931.
  EXPECT_EQ((2 * 3 + 1) * 256 + 139, id_of(s, 0, 2, 1, 255)) << "index within a 140-id block";
  // The total is taken as given, not calculated from units and slots.
  EXPECT_EQ(9000u, sysport::total(s));
  uint16_t id = 0;
  ASSERT_TRUE(sysport::global_recycle(s, 129, &id));
  EXPECT_EQ(9000 + 19, id);
}

TEST(SysportId, IdsAreTruncatedTo16Bits) {
  // The full sum is 342911; its low 16 bits are 15231.
  EXPECT_EQ(static_cast<uint16_t>(255 * 1152 + 255 * 192 + 191), id_of(on(VELKOR_BOARD_A16), 0, 255, 255, 255));
}

TEST(SysportRecycle, GlobalRecyclePortsFollowTheRegularSpace) {
  const struct {
    uint32_t board;
    uint32_t total;
  } rows[] = {{VELKOR_BOARD_A01, 13440}, {VELKOR_BOARD_A16, 18432}, {VELKOR_BOARD_B19, 2400}};
  for (const auto &r : rows) {
    auto s = on(r.board);
    EXPECT_EQ(r.total, sysport::total(s));
    const struct {
      uint16_t pp;
      uint32_t offset;
    } ports[] = {{136, 13}, {137, 32}, {144, 14}, {145, 33}, {152, 15}, {153, 34}, {248, 9}, {249, 28}, {156, 18}};
    // An odd port lies 19 behind its even partner, as 136 and 137 with offsets 13 and 32 show.
    for (const auto &p : ports) {
      uint16_t id = 0;
      ASSERT_TRUE(sysport::global_recycle(s, p.pp, &id));
      EXPECT_EQ(r.total + p.offset, id) << p.pp;
    }
    uint16_t id = 0xeeee;
    EXPECT_FALSE(sysport::global_recycle(s, 130, &id));
    EXPECT_EQ(0xeeee, id);
  }
}

TEST(SysportRecycle, EveryRecycleIndexIsUsedOnce) {
  bool seen[19] = {};
  // Steps over even ports, as both ports of a pair share an index. The counter is 32 bits wide
  // because a 16-bit one would wrap before reaching 0x10000 and loop forever.
  for (uint32_t pp = 0; pp < 0x10000; pp += 2) {
    uint32_t i = sysport::recycle_index(pp);
    if (i == sysport::no_recycle) continue;
    // Stops the test before an index outside the array is used below.
    ASSERT_LT(i, 19u);
    EXPECT_FALSE(seen[i]) << pp;
    seen[i] = true;
    EXPECT_EQ(i, sysport::recycle_index(pp + 1));
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(ExtNif, BoardsWithExtendedNifSystemPortIds) {
  for (uint32_t b : {VELKOR_BOARD_B10, VELKOR_BOARD_B14, VELKOR_BOARD_PAIRLANE, VELKOR_BOARD_PPA_2, VELKOR_BOARD_A11,
                     VELKOR_BOARD_A15, VELKOR_BOARD_BAY_1, VELKOR_BOARD_B04, VELKOR_BOARD_B09, VELKOR_PA_12A,
                     VELKOR_PA_Q1, VELKOR_PA_Q7, VELKOR_PA_12B, VELKOR_PA_8})
    EXPECT_TRUE(sysport::ext_nif_board(b)) << std::hex << b;
  // The configurable board is not in the list by type; the exported function takes its answer from
  // a setting instead.
  for (uint32_t b : {VELKOR_BOARD_A01, VELKOR_BOARD_A16, VELKOR_BOARD_PPA_1, VELKOR_BOARD_PPA_3, VELKOR_PA_2,
                     VELKOR_BOARD_CONFIGURABLE, VELKOR_BOARD_P54})
    EXPECT_FALSE(sysport::ext_nif_board(b)) << std::hex << b;
}

}  // namespace
