// Bit maps: the first clear bit from a start, across full bytes, at the map's end and past it.
#include <gtest/gtest.h>

#include <cstring>

#include "hostos/bitmask/bitmask.h"

namespace {

TEST(BitmaskTest, FirstClearBitAtOrAfterTheStart) {
  uint8_t map[512];
  std::memset(map, 0xff, sizeof map);
  EXPECT_EQ(bitmask_find_first_clear_hint(map, 4096, 0), -1);
  map[300] = 0xef;  // bit 2404
  map[1] = 0xfe;    // bit 8
  struct row {
    uint32_t nbits, start;
    int32_t want;
  };
  const row kRows[] = {{4096, 0, 8},      {4096, 8, 8},       {4096, 9, 2404}, {4096, 2404, 2404},
                       {4096, 2405, -1},  {2404, 9, -1},      {2405, 9, 2404}, {4096, 4096, -1},
                       {4096, 0xffffffffu, -1}, {0, 0, -1}};
  for (const row &r : kRows)
    EXPECT_EQ(bitmask_find_first_clear_hint(map, r.nbits, r.start), r.want) << r.nbits << " from " << r.start;
  EXPECT_EQ(bitmask_find_first_clear_hint(nullptr, 4096, 0), -1);
  uint8_t empty[2] = {};
  EXPECT_EQ(bitmask_find_first_clear_hint(empty, 16, 0), 0);
  EXPECT_EQ(bitmask_find_first_clear_hint(empty, 16, 15), 15);
}

}  // namespace
