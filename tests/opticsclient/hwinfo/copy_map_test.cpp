// Conversion of a hardware-information record for a client, and the module-type map.
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "optics_driver_lib.h"
#include <gtest/gtest.h>

namespace {

// The source offsets used below stay inside this size: the highest word starts at 8052 and ends at
// 8056, and the block at 7136 ends at 7640.
constexpr size_t kRec = 8064;
// Larger than the furthest write expected, which ends at 752, so the tail acts as a guard area
// that shows an overrun.
constexpr size_t kDest = 1024;
constexpr uint8_t kUntouched = 0xEE;

// Random bytes (fixed seed): a field read from the wrong position shows.
std::vector<uint8_t> source_record() {
  std::mt19937 gen(0x8064);
  std::vector<uint8_t> s(kRec);
  // The cast keeps the low 8 bits of each 32-bit output. The standard fixes the mt19937 sequence,
  // so a failing offset fails again on the next run.
  for (auto &b : s) b = static_cast<uint8_t>(gen());
  return s;
}

// memcpy reads the word in host byte order without accessing bytes through a wider pointer type.
uint32_t at32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(CopyHwInfo, ClientRecordTakesExactlyTheListedFields) {
  // destination <- source, 32-bit unless said otherwise.
  const std::pair<size_t, size_t> words[] = {
      {4, 80},    {8, 6404},  {12, 240},  {16, 248},  {20, 140},   {24, 144},   {28, 148},  {32, 152},
      {36, 244},  {44, 128},  {48, 124},  {52, 136},  {56, 132},   {60, 156},   {164, 0},   {168, 4},
      {172, 16},  {176, 8},   {180, 12},  {184, 68},  {188, 64},   {192, 72},   {196, 76},  {200, 28},
      {208, 36},  {212, 32},  {216, 44},  {220, 40},  {224, 48},   {228, 56},   {232, 20},  {240, 8048},
      {252, 8032}, {256, 6968}, {272, 1220}, {748, 8052}};
  const auto src = source_record();
  // Kind 4 is absent because it copies one block instead of the field list; the next test covers
  // it. The other kinds, up to the largest value, must all give the same result.
  for (uint32_t kind : {0u, 1u, 2u, 3u, 5u, 0xffffffffu}) {
    SCOPED_TRACE(kind);
    std::vector<uint8_t> dst(kDest, kUntouched);
    EXPECT_EQ(optics_driver_copy_hw_info(kind, src.data(), dst.data()), dst.data());
    // Marks the bytes the expectations account for. A byte still false at the end must hold the
    // fill value.
    std::vector<bool> written(kDest, false);
    for (const auto &[d, s] : words) {
      EXPECT_EQ(at32(dst.data() + d), at32(src.data() + s)) << "destination " << d;
      for (size_t k = 0; k < 4; ++k) written[d + k] = true;
    }
    // 16-bit field at 0 from 164.
    EXPECT_EQ(dst[0], src[164]);
    EXPECT_EQ(dst[1], src[165]);
    // Only two bytes are marked, so a 32-bit store at 0 would be caught at bytes 2 and 3.
    written[0] = written[1] = true;
    // The byte at 7045, widened.
    EXPECT_EQ(at32(dst.data() + 72), uint32_t{src[7045]});
    // All four bytes count as written, since widening one byte to a word has to clear the upper
    // three.
    for (size_t k = 0; k < 4; ++k) written[72 + k] = true;
    for (size_t i = 0; i < kDest; ++i) {
      if (!written[i]) {
        ASSERT_EQ(dst[i], kUntouched) << "byte " << i << " written";
      }
    }
  }
}

TEST(CopyHwInfo, KindFourTakesTheBlockAt7136) {
  const auto src = source_record();
  std::vector<uint8_t> dst(kDest, kUntouched);
  EXPECT_EQ(optics_driver_copy_hw_info(4, src.data(), dst.data()), dst.data());
  // The block covers source bytes 7136 to 7639 and lands at the start of the destination; from 504
  // on the fill must survive.
  EXPECT_EQ(std::memcmp(dst.data(), src.data() + 7136, 504), 0);
  for (size_t i = 504; i < kDest; ++i) ASSERT_EQ(dst[i], kUntouched) << i;
}

TEST(CopyHwInfo, MissingRecordOrDestinationWritesNothing) {
  const auto src = source_record();
  std::vector<uint8_t> dst(kDest, kUntouched);
  // In each of these calls the result is the destination argument as passed, so a null destination
  // gives null back.
  EXPECT_EQ(optics_driver_copy_hw_info(0, nullptr, dst.data()), dst.data());
  EXPECT_EQ(optics_driver_copy_hw_info(4, nullptr, dst.data()), dst.data());
  EXPECT_EQ(optics_driver_copy_hw_info(0, src.data(), nullptr), nullptr);
  for (uint8_t b : dst) ASSERT_EQ(b, kUntouched);
}

// The mapped codes: 35 runs, 358 codes.
const std::pair<uint32_t, uint32_t> kRuns[] = {
    {1, 9},     {11, 11},   {13, 13},   {16, 18},   {24, 26},   {34, 34},   {36, 40},   {64, 70},   {127, 127},
    {129, 129}, {132, 134}, {138, 138}, {193, 209}, {211, 220}, {238, 238}, {257, 259}, {352, 359}, {361, 365},
    {369, 369}, {371, 371}, {373, 377}, {382, 382}, {514, 517}, {519, 534}, {541, 590}, {594, 696}, {700, 700},
    {704, 765}, {784, 784}, {786, 802}, {805, 805}, {807, 808}, {810, 819}, {852, 853}, {855, 855}};

TEST(QsfpTypeMap, MappedCodesAreExactlyTheRuns) {
  std::set<uint32_t> mapped;
  for (const auto &[a, b] : kRuns)
    for (uint32_t c = a; c <= b; ++c) mapped.insert(c);
  // Checks the run table itself: an overlap or a mistyped bound would normally change the number
  // of distinct codes.
  ASSERT_EQ(mapped.size(), 358u);
  const std::set<int32_t> seconds{3, 4, 5, 6, 7, 15, 16};
  for (uint32_t code = 1; code <= 855; ++code) {
    // Starting from -1 tells an output that the call set to 0 from one it never wrote.
    int32_t first = -1, second = -1;
    const int rc = optics_driver_map_qsfp_type_to_vexl(code, &first, &second);
    if (mapped.count(code)) {
      EXPECT_EQ(rc, 0) << code;
      EXPECT_GE(first, 1) << code;
      EXPECT_LE(first, 119) << code;
      EXPECT_TRUE(seconds.count(second)) << code << " second " << second;
    } else {
      EXPECT_EQ(rc, 22) << code;
      EXPECT_EQ(first, 0) << code;
      EXPECT_EQ(second, 0) << code;
    }
  }
}

TEST(QsfpTypeMap, KnownRowsAndCodesOutsideTheTable) {
  const struct {
    uint32_t code;
    int32_t first, second;
    int rc;
  } cases[] = {
      {1, 10, 7, 0},     {2, 8, 7, 0},      {3, 1, 7, 0},     {16, 17, 6, 0},     {64, 108, 5, 0},
      {68, 3, 3, 0},     {193, 61, 16, 0},  {207, 82, 16, 0}, {208, 83, 16, 0},   {220, 119, 16, 0},
      {855, 50, 7, 0},   {0, 0, 0, 22},     {856, 0, 0, 22},  {10, 0, 0, 22},     {0xffffffffu, 0, 0, 22},
      {854, 0, 0, 22},   {0x80000001u, 0, 0, 22},
  };
  // 10 and 854 are gaps between runs, while 0 and 856 lie just outside them. 0x80000001 has 1 in
  // its low bits, so it would return the row of code 1 if the top bit were dropped.
  for (const auto &c : cases) {
    int32_t first = -1, second = -1;
    EXPECT_EQ(optics_driver_map_qsfp_type_to_vexl(c.code, &first, &second), c.rc) << c.code;
    EXPECT_EQ(first, c.first) << c.code;
    EXPECT_EQ(second, c.second) << c.code;
  }
}

TEST(QsfpTypeMap, MissingOutputWritesNothing) {
  int32_t v = 1234;
  EXPECT_EQ(optics_driver_map_qsfp_type_to_vexl(1, &v, nullptr), 22);
  EXPECT_EQ(v, 1234);
  EXPECT_EQ(optics_driver_map_qsfp_type_to_vexl(1, nullptr, &v), 22);
  EXPECT_EQ(v, 1234);
  // With both outputs present, code 0 stores zeros. Here the missing pointer must be noticed
  // before that store, so v keeps 1234.
  EXPECT_EQ(optics_driver_map_qsfp_type_to_vexl(0, nullptr, &v), 22);
  EXPECT_EQ(v, 1234);
}

}  // namespace
