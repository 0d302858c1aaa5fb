// P2MP entry words and FRR mask bits.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "portcodes/portcodes.h"

namespace {

// Checks how stored multicast entries are read and which bit each fast-reroute mask function sets.
// Entries are built from raw network-order bytes and read both word by word and by a whole-entry
// copy, which must agree. The mask tests use tables of inputs and bit numbers and compare the
// separate slot and slice functions with the combined one. The combined function returns its slice
// bit and also ORs both bits into a caller's pair of words, slot first, so those words must be
// initialised before the call.
TEST(P2mpEntry, WordsComeBackInHostOrder) {
  static_assert(sizeof(dpa_fwdlib_p2mp_ifc_entry) == 32);
  const uint8_t stored[32] = {0, 0, 1, 2,  0, 0, 0, 3,  0, 0, 0, 4,  0, 0, 0, 5,
                              0, 0, 0, 6,  9, 9, 9, 9,  0, 1, 0, 0,  0x80, 0, 0, 1};
  dpa_fwdlib_p2mp_ifc_entry e;
  std::memcpy(&e, stored, sizeof e);
  EXPECT_EQ(258u, velkor_fwdlib_p2mp_get_fgid(&e));
  EXPECT_EQ(3u, velkor_fwdlib_p2mp_get_backup_fgid(&e));
  EXPECT_EQ(4u, velkor_fwdlib_p2mp_get_master_lc(&e));
  EXPECT_EQ(5u, velkor_fwdlib_p2mp_get_master_np(&e));
  EXPECT_EQ(6u, velkor_fwdlib_p2mp_get_mesh_npu_bitmap(&e));
  EXPECT_EQ(0x10000u, velkor_fwdlib_p2mp_get_tun_rif(&e));
  EXPECT_EQ(0x80000001u, velkor_fwdlib_p2mp_get_tun_lif(&e));

  dpa_fwdlib_p2mp_ifc_entry out;
  std::memset(&out, 0xab, sizeof out);
  dpa_fwdlib_p2mp_get_ifc_entry_data(&out, &e);
  EXPECT_EQ(258u, out.fgid);
  EXPECT_EQ(3u, out.backup_fgid);
  EXPECT_EQ(4u, out.master_lc);
  EXPECT_EQ(5u, out.master_np);
  EXPECT_EQ(6u, out.mesh_npu_bitmap);
  EXPECT_EQ(0xababababu, out.reserved) << "word 5 is left as it was";
  EXPECT_EQ(0x10000u, out.tun_rif);
  EXPECT_EQ(0x80000001u, out.tun_lif);
}

TEST(P2mpEntry, NullEntriesReadAsZeroAndAreNotFollowed) {
  EXPECT_EQ(0u, velkor_fwdlib_p2mp_get_fgid(nullptr));
  EXPECT_EQ(0u, velkor_fwdlib_p2mp_get_tun_lif(nullptr));
  dpa_fwdlib_p2mp_ifc_entry out{};
  dpa_fwdlib_p2mp_get_ifc_entry_data(&out, nullptr);
  // A null destination must return before anything is written; the source is valid here, so this
  // case stands apart from the one above.
  dpa_fwdlib_p2mp_get_ifc_entry_data(nullptr, &out);
  EXPECT_EQ(0u, out.fgid);
}

TEST(FrrMasks, SlotBits) {
  // The bit is 8 * x + y modulo 64: 1,3 gives 11, and 7,15 gives 71 - 64 = 7. The largest inputs
  // wrap in 32 bits to 0xfffffff7, whose low six bits are 55.
  const struct {
    uint32_t x, y, bit;
  } rows[] = {{1, 3, 11}, {7, 15, 7}, {0, 0, 0}, {7, 7, 63}, {8, 0, 0}, {0xffffffff, 0xffffffff, 55}};
  for (const auto &r : rows) {
    EXPECT_EQ(1ull << r.bit, dpa_fwdlib_compute_fib_p2mp_frr_slot_mask(r.x, r.y)) << r.x << "," << r.y;
    EXPECT_EQ(1ull << r.bit, velkor_fwdlib_compute_fib_p2mp_frr_slot_mask(r.x, r.y));
  }
}

TEST(FrrMasks, SliceBitsOfBothComputations) {
  // Both bits start from 8 * (x + y) + z, and sums above 56 are reduced modulo 56: 0,7,1 gives 57
  // and so bit 1, and 0,0,255 gives 31. The functions part at a sum of exactly 56. The slice
  // function keeps bit 56, while the combined one keeps it for 0,7,0 but gives bit 0 for 1,6,0 and
  // 2,5,0.
  const struct {
    uint32_t x, y, z;
    uint32_t slice_bit;  // slice-mask function
    uint32_t frr_bit;    // combined mask function
  } rows[] = {
      {0, 7, 0, 56, 56}, {0, 7, 1, 1, 1},   {1, 0, 0, 8, 8},     {0, 0, 0, 0, 0},   {0, 6, 7, 55, 55},
      {1, 6, 0, 56, 0},  {2, 5, 0, 56, 0},  {1, 6, 1, 1, 1},     {0, 0, 255, 31, 31},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << "," << r.z);
    EXPECT_EQ(1ull << r.slice_bit, dpa_fwdlib_compute_fib_p2mp_frr_slice_mask(r.x, r.y, r.z));
    EXPECT_EQ(1ull << r.slice_bit, velkor_fwdlib_compute_fib_p2mp_frr_slice_mask(r.x, r.y, r.z));
    // Starting from zero lets the words be compared with single bits, since the function only adds
    // to them.
    uint64_t masks[2] = {0, 0};
    EXPECT_EQ(1ull << r.frr_bit, dpa_fwdlib_compute_fib_p2mp_frr_mask(r.x, r.y, static_cast<uint8_t>(r.z), masks));
    EXPECT_EQ(1ull << r.frr_bit, masks[1]);
    EXPECT_EQ(dpa_fwdlib_compute_fib_p2mp_frr_slot_mask(r.x, r.y), masks[0]);
  }
}

TEST(FrrMasks, CombinedMaskOrsIntoTheCallersWords) {
  uint64_t masks[2] = {0, 0};
  EXPECT_EQ(1ull << 43, velkor_fwdlib_compute_fib_p2mp_frr_mask(0, 5, 3, masks));
  EXPECT_EQ(1ull << 5, masks[0]);
  EXPECT_EQ(1ull << 43, masks[1]);

  // The preset bits must survive: slot bit 8 + 6 = 14 joins bit 0, and slice bit 0 joins bit 63.
  uint64_t more[2] = {1, 1ull << 63};
  velkor_fwdlib_compute_fib_p2mp_frr_mask(1, 6, 0, more);
  EXPECT_EQ(1ull | 1ull << 14, more[0]);
  EXPECT_EQ(1ull << 63 | 1ull, more[1]);
  EXPECT_EQ(1ull << 56, velkor_fwdlib_compute_fib_p2mp_frr_slice_mask(1, 6, 0));
  // The words are optional; with null the slice bit is still returned.
  EXPECT_EQ(1ull << 0, velkor_fwdlib_compute_fib_p2mp_frr_mask(1, 6, 0, nullptr));
}

TEST(P2mpFixed, FixedAnswers) {
  EXPECT_EQ(0u, dpa_fib_rand_tblid(0));
  EXPECT_EQ(0xe0000001u, dpa_fib_rand_tblid(0xe0000001u));
  dpa_fwdlib_p2mp_set_fabricq();
  velkor_p2mp_set_fabricq();
}

}  // namespace
