// Inventory entity-id utilities: exact conversions both ways for the ids the optics manager builds, merge,
// sanitize, copies and every refusal.
#include <gtest/gtest.h>

#include <cstring>

#include "hostos/invutil/invutil.h"

namespace {

morl_eid_elem elem(uint32_t type, uint32_t sub_type, uint32_t sub_index, uint16_t attr, uint32_t index,
                   uint8_t flags) {
  morl_eid_elem e{};
  e.type = type;
  e.sub_type = sub_type;
  e.sub_index = sub_index;
  e.attr = attr;
  e.index = index;
  e.flags = flags;
  return e;
}

// Compares field by field, so any padding bytes inside the structure have no say.
bool same_fields(const morl_eid_elem &a, const morl_eid_elem &b) {
  return a.type == b.type && a.sub_type == b.sub_type && a.sub_index == b.sub_index && a.attr == b.attr &&
         a.index == b.index && a.flags == b.flags;
}

TEST(InvUtil, OwnerIdsConvertAndConvertBackExactly) {
  // The fifth element holds the largest accepted value of every field. The limits 15, 63, 31,
  // 0xf00, 511 and 15 need 4, 6, 5, 4, 9 and 4 bits, which add up to 32: exactly the four bytes of
  // one level.
  const morl_eid_elem cases[] = {
      elem(10, 0, 19, 0x200, 0, 5),   elem(10, 0, 19, 0x200, 103, 5), elem(9, 56, 0, 0x100, 0, 5),
      elem(9, 56, 0, 0x100, 31, 5),   elem(15, 63, 31, 0xf00, 511, 15), elem(0, 0, 0, 0, 0, 0),
  };
  for (const morl_eid_elem &e : cases) {
    morl_eid_elem tail = e;
    morl_eid m{};
    // The lead is set but not compared after the way back. Only the rack, the slot and the element
    // are checked there.
    m.lead = 1;
    m.rack = 2;
    m.slot = 7;
    m.elem = &tail;
    m.elem_count = 1;
    inv_eid inv{};
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_morl_eid_to_eid(&m, &inv)) << e.type;
    EXPECT_EQ(2, inv.rack);
    EXPECT_EQ(7, inv.slot);
    EXPECT_EQ(1, inv.level_count);
    EXPECT_EQ(INV_UTIL_OK, inv_util_sanitize_eid(&inv));
    morl_eid back{};
    ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&inv, &back));
    ASSERT_EQ(1u, back.elem_count);
    EXPECT_TRUE(same_fields(e, back.elem[0])) << e.type << "/" << e.index;
    EXPECT_EQ(2u, back.rack);
    EXPECT_EQ(7u, back.slot);
    // The conversion gave this id a tail of its own, which has to be released. The release also
    // resets the pointer and the count, so the id does not keep a stale tail.
    inv_util_free_morl_tsi(&back);
    EXPECT_EQ(nullptr, back.elem);
    EXPECT_EQ(0u, back.elem_count);
  }
}

TEST(InvUtil, ElementsThatDoNotFitThePackingAreRefused) {
  // Each element breaks one limit: 16 is one past the largest type, 64 one past the largest
  // sub_type, and so on. The attribute has two cases, since 0x201 sets bits in the low byte and
  // 0x1000 lies above 0xf00.
  const morl_eid_elem cases[] = {
      elem(16, 0, 0, 0, 0, 0), elem(0, 64, 0, 0, 0, 0), elem(0, 0, 32, 0, 0, 0),   elem(0, 0, 0, 0x201, 0, 0),
      elem(0, 0, 0, 0x1000, 0, 0), elem(0, 0, 0, 0, 512, 0), elem(0, 0, 0, 0, 0, 16),
  };
  for (const morl_eid_elem &e : cases) {
    morl_eid_elem tail = e;
    morl_eid m{};
    m.elem = &tail;
    m.elem_count = 1;
    inv_eid inv{};
    inv.rack = 9;
    EXPECT_EQ(INV_UTIL_EINVAL, inv_util_convert_morl_eid_to_eid(&m, &inv));
    EXPECT_EQ(9, inv.rack) << "a refusal writes nothing";
  }
  morl_eid_elem tail{};
  morl_eid m{};
  inv_eid inv{};
  EXPECT_EQ(INV_UTIL_EINVAL, inv_util_convert_morl_eid_to_eid(&m, &inv)) << "no tail";
  m.elem = &tail;
  // The tail really holds one element, so the count has to be refused before the elements are
  // read.
  m.elem_count = 17;
  EXPECT_EQ(INV_UTIL_EINVAL, inv_util_convert_morl_eid_to_eid(&m, &inv)) << "seventeen levels";
  m.elem_count = 1;
  // Cut to 16 bits this rack would become 0, a valid number, so it must be refused rather than
  // narrowed.
  m.rack = 0x10000;
  EXPECT_EQ(INV_UTIL_EINVAL, inv_util_convert_morl_eid_to_eid(&m, &inv)) << "rack beyond 16 bits";
  EXPECT_EQ(INV_UTIL_EINVAL, inv_util_convert_morl_eid_to_eid(nullptr, &inv));
}

TEST(InvUtil, SanitizeMergeAndCompare) {
  inv_eid a{};
  a.slot = 3;
  // Valid counts run from 1 to 16. These are the values just outside that range and the largest
  // the byte can hold.
  for (uint8_t count : {0, 17, 255}) {
    a.level_count = count;
    EXPECT_EQ(INV_UTIL_EINVAL, inv_util_sanitize_eid(&a)) << (int)count;
    morl_eid m{};
    EXPECT_EQ(INV_UTIL_EINVAL, inv_util_convert_eid_to_morl_eid(&a, &m));
    EXPECT_EQ(nullptr, m.elem);
  }
  a.level_count = 2;
  a.level[0][3] = 1;
  a.level[1][3] = 2;
  inv_eid b{};
  b.slot = 9;
  b.level_count = 1;
  b.level[0][3] = 3;
  inv_eid merged{};
  // The levels of the second id are appended to those of the first: 2 + 1 gives 3, and the single
  // level of b lands at index 2.
  ASSERT_EQ(INV_UTIL_OK, inv_util_merge_eid(&a, &b, &merged));
  EXPECT_EQ(3, merged.level_count);
  EXPECT_EQ(3, merged.slot) << "the container's place";
  EXPECT_EQ(1, merged.level[0][3]);
  EXPECT_EQ(3, merged.level[2][3]);
  // 2 + 15 is 17, one level more than an id can hold.
  b.level_count = 15;
  EXPECT_EQ(INV_UTIL_EINVAL, inv_util_merge_eid(&a, &b, &merged)) << "seventeen levels";
  EXPECT_EQ(0, inv_eid_compare(&a, &a));
  inv_eid c = a;
  c.level[1][0] = 0x80;
  EXPECT_NE(0, inv_eid_compare(&a, &c));
  c = a;
  c.level[5][0] = 0x80;  // beyond the level count: not compared
  EXPECT_EQ(0, inv_eid_compare(&a, &c));
  inv_util_set_eid_rack_number(&c, 4);
  inv_util_set_eid_slot_number(&c, 6);
  EXPECT_EQ(4, c.rack);
  EXPECT_EQ(6, c.slot);
  inv_eid d{};
  EXPECT_EQ(INV_UTIL_OK, inv_util_copy_eid_to_eid(&a, &d, sizeof d));
  EXPECT_EQ(0, inv_eid_compare(&a, &d));
  // The size is checked against the id, so a caller with a different idea of the structure gets an
  // error instead of a copy.
  EXPECT_EQ(INV_UTIL_EINVAL, inv_util_copy_eid_to_eid(&a, &d, sizeof d + 1));
  // Rack and slot come first, then each counted level as eight hex digits.
  EXPECT_STREQ("0/3/00000001/00000002", inv_util_dump_inv_eid_to_string(&a));
  a.level_count = 0;
  EXPECT_STREQ("<bad eid>", inv_util_dump_inv_eid_to_string(&a));
}

TEST(InvUtil, CopiesOwnTheirTailsAndArraysAreReleased) {
  morl_eid_elem tail[2] = {elem(10, 0, 19, 0x200, 5, 5), elem(9, 56, 0, 0x100, 1, 5)};
  morl_eid m{};
  m.lead = 1;
  m.elem = tail;
  m.elem_count = 2;
  m.present = 0x2f;
  morl_eid copy{};
  ASSERT_EQ(INV_UTIL_OK, inv_util_copy_morl_eid_to_morl_eid(&m, &copy));
  EXPECT_NE(tail, copy.elem);
  EXPECT_EQ(0, memcmp(tail, copy.elem, sizeof tail));
  EXPECT_EQ(0x2f, copy.present);
  // The attribute is printed in hex, 0x200 as 200, while the other fields are decimal, such as 19
  // and 56.
  EXPECT_STREQ("1/0/0/0/10.0.19.200.5.5/9.56.0.100.1.5", inv_util_dump_morl_eid_to_string(&copy));
  inv_util_free_morl_tsi(&copy);
  // The count is still 2, so a copy that trusted it would read through the null pointer.
  m.elem = nullptr;
  EXPECT_EQ(INV_UTIL_EINVAL, inv_util_copy_morl_eid_to_morl_eid(&m, &copy)) << "a count without a tail";

  morl_eid *ids = inv_util_alloc_morl_eid(3);
  ASSERT_NE(nullptr, ids);
  inv_eid src{};
  src.level_count = 4;
  // Each conversion allocates a tail for its id, so the array owns three more blocks that its
  // release has to cover.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(INV_UTIL_OK, inv_util_convert_eid_to_morl_eid(&src, &ids[i]));
  inv_util_free_morl_eid(ids, 3);  // LeakSanitizer checks that every tail went with it
  EXPECT_EQ(nullptr, inv_util_alloc_morl_eid(0));
}

}  // namespace
