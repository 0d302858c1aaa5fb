// Local-port ids and the board-independent system-port queries through the exported functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "portcodes/portcodes.h"

namespace {

// Of the kinds tried, just '%' and 'N' use the given value; unit and pp are then ignored and the
// sum wraps at 16 bits, so 0xffff + 2048 gives 2047. The kind is compared in full, so 'n' and 'N'
// | 0x100 pack unit and pp instead: 5 and 9 give 0x509. A unit of 0xff keeps three bits, hence
// 0x7ff.
TEST(LocalPortId, KindsNAndPercentTakeTheGivenValuePlus2048) {
  const struct {
    uint16_t kind;
    uint8_t unit, pp;
    uint16_t given, expected;
  } rows[] = {
      {'%', 5, 9, 100, 2148}, {'N', 5, 9, 100, 2148}, {'N', 0, 0, 0, 2048}, {'N', 7, 255, 0xffff, 2047},
      {'A', 5, 9, 100, 0x509}, {'n', 5, 9, 100, 0x509}, {'N' | 0x100, 5, 9, 100, 0x509},
      {0, 0xff, 0xff, 1, 0x7ff},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.kind);
    uint16_t id = 0xeeee;
    EXPECT_EQ(0, dpa_fwdlib_construct_local_port_id(r.kind, r.unit, r.pp, r.given, &id));
    EXPECT_EQ(r.expected, id);
  }
}

// The unit is bits 8 to 10 and the pp port the low byte: 0x0f2a gives 0x0f & 7 = 7 and 0x2a = 42.
// Bit 11, the 2048 added for 'N' and '%', is dropped, so 0x0800 decodes to 0 and 0.
TEST(LocalPortId, DecodeSplitsUnitAndPpPort) {
  const struct {
    uint16_t id;
    uint8_t unit;
    uint16_t pp;
  } rows[] = {{0x0f2a, 7, 42}, {0x0509, 5, 9}, {0xffff, 7, 255}, {0x0800, 0, 0}};
  for (const auto &r : rows) {
    uint16_t pp = 0xeeee;
    uint8_t unit = 0xee;
    EXPECT_EQ(0, dpa_fwdlib_decode_local_port_id(r.id, 0, &pp, &unit));
    EXPECT_EQ(r.unit, unit);
    EXPECT_EQ(r.pp, pp);
  }
  uint16_t pp = 0xeeee;
  uint8_t unit = 0xee;
  // Either null pointer is answered with 22, and the other output must keep its sentinel.
  EXPECT_EQ(22, dpa_fwdlib_decode_local_port_id(0x0f2a, 0, nullptr, &unit));
  EXPECT_EQ(22, dpa_fwdlib_decode_local_port_id(0x0f2a, 0, &pp, nullptr));
  EXPECT_EQ(0xee, unit);
  EXPECT_EQ(0xeeee, pp);
}

TEST(LocalPortId, PublishedFormatRebuildsEveryId) {
  // Four two-byte fields without padding; a moved or widened field stops the build.
  static_assert(offsetof(dnx_fwdlib_local_port_fmt, unit_shift) == 0);
  static_assert(offsetof(dnx_fwdlib_local_port_fmt, unit_mask) == 2);
  static_assert(offsetof(dnx_fwdlib_local_port_fmt, port_shift) == 4);
  static_assert(offsetof(dnx_fwdlib_local_port_fmt, port_mask) == 6);
  static_assert(sizeof(dnx_fwdlib_local_port_fmt) == 8);
  dnx_fwdlib_local_port_fmt f{};
  ASSERT_EQ(0, dnx_fwdlib_local_port_format(&f));
  EXPECT_EQ(8, f.unit_shift);
  EXPECT_EQ(0x700, f.unit_mask);
  EXPECT_EQ(0, f.port_shift);
  EXPECT_EQ(0xff, f.port_mask);
  // Steps of 17 run 0, 17, 34 up to 255, so 16 values per unit reach both ends of the pp byte.
  for (unsigned unit = 0; unit < 8; ++unit)
    for (unsigned pp = 0; pp < 256; pp += 17) {
      uint16_t id = 0;
      dpa_fwdlib_construct_local_port_id('A', static_cast<uint8_t>(unit), static_cast<uint8_t>(pp), 0, &id);
      EXPECT_EQ((unit << f.unit_shift) | (pp << f.port_shift), id);
      EXPECT_EQ(unit, (id & f.unit_mask) >> f.unit_shift);
      EXPECT_EQ(pp, (id & f.port_mask) >> f.port_shift);
    }
  EXPECT_EQ(22, dnx_fwdlib_local_port_format(nullptr));
}

TEST(RecyclePorts, BothMembersOfEveryPairAndNothingElse) {
  const uint16_t pairs[] = {128, 132, 134, 136, 138, 140, 142, 144, 146, 148,
                            150, 152, 154, 156, 244, 246, 248, 250, 252};
  int seen = 0;
  // The counter is wider than the port because a uint16_t would wrap before 0x10000 and the loop
  // would never end.
  for (uint32_t pp = 0; pp < 0x10000; ++pp) {
    bool expected = false;
    // Clearing bit 0 maps both members to the even one: 129 becomes 128 and matches, 131 becomes
    // 130, which is not listed.
    for (uint16_t even : pairs) expected = expected || (pp & ~1u) == even;
    ASSERT_EQ(expected ? 1 : 0, dpa_fwdlib_is_rcy_pp_port(static_cast<uint16_t>(pp))) << pp;
    seen += expected;
  }
  // Counts the expectations, so it guards the list above: 19 pairs make 38 ports.
  EXPECT_EQ(38, seen);
  EXPECT_EQ(1, dpa_fwdlib_is_rcy_pp_port(129));
  EXPECT_EQ(0, dpa_fwdlib_is_rcy_pp_port(130));
  EXPECT_EQ(0, dpa_fwdlib_is_rcy_pp_port(131));
  EXPECT_EQ(1, dpa_fwdlib_is_rcy_pp_port(253));
}

TEST(SystemPortId, UnsupportedOperationsAnswer95) {
  EXPECT_EQ(95, dpa_fwdlib_construct_rcy_sysport_id());
  EXPECT_EQ(95, dpa_fwdlib_decode_sysport_id());
  EXPECT_EQ(95, dpa_fwdlib_extract_sysport_from_ifhandle());
}

TEST(SystemPortId, NullOutputsAreRefusedBeforeAnyPlatformQuery) {
  EXPECT_EQ(22, dpa_fwdlib_construct_sysport_id(0, 0, 0, 255, nullptr));
  EXPECT_EQ(22, dpa_fwdlib_sysport_rcy(128, nullptr));
  EXPECT_EQ(22, dpa_fwdlib_get_unused_sysport_id(3, nullptr));
  // A count of zero or less succeeds even with a null output, so the pointer matters just for
  // positive counts.
  EXPECT_EQ(0, dpa_fwdlib_get_unused_sysport_id(0, nullptr));
  EXPECT_EQ(0, dpa_fwdlib_get_unused_sysport_id(-5, nullptr));
}

}  // namespace
