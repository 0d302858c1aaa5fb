// Tuple items of the configuration-database stand-in: read through a binding with type 5, the format extracted,
// values unpacked by mask, and the malformed forms refused by the call that cannot read them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/sysdb/sysdb.h"
#include "hostos_test.h"

namespace {

class SysdbTuple : public lctest::HostosTest {
 protected:
  // The stored value of path as a reader gets it through "/cfg/gl/early/hw-module/" bound with flags 2.
  std::vector<uint8_t> read(const char *item, uint32_t *type) {
    sysdb_binding_t *b = nullptr;
    EXPECT_EQ(_sysdb_bind(&b, "/cfg/gl/early/hw-module/", 2), 0);
    // len passes the room of 256 bytes in and receives the stored length, to which the vector is
    // then cut, so the size checks in the tests see the item's own size.
    std::vector<uint8_t> v(256);
    uint32_t len = static_cast<uint32_t>(v.size());
    *type = SYSDB_DATATYPE_TUPLE;
    EXPECT_EQ(sysdb_item_get(b, item, v.data(), &len, type, 0), 0);
    EXPECT_EQ(_sysdb_unbind(b), 0);
    v.resize(len);
    return v;
  }
};

// Follows one item from storage through a binding to its format and then its values. The last
// value, 0xffffffff, shows that all 32 bits survive.
TEST_F(SysdbTuple, StoredTupleReadsBackByFormatAndMask) {
  const uint32_t vals[8] = {10, 20, 30, 40, 50, 60, 63, 0xffffffffu};
  ASSERT_EQ(hostos_sysdb_ctl_item_set_tuple("/cfg/gl/early/hw-module/profile/qos/t/values", vals, 8), 0);
  uint32_t type = 0;
  const std::vector<uint8_t> v = read("profile/qos/t/values", &type);
  EXPECT_EQ(type, SYSDB_DATATYPE_TUPLE);
  // Eight format letters and their NUL take 9 bytes, and eight 4-byte values take 32, so 41 in
  // all.
  ASSERT_EQ(v.size(), 9u + 32u);

  char fmt[SYSDB_TUPLE_MAX_VALUES + 1];
  ASSERT_EQ(tuple_extract_format(v.data(), static_cast<uint32_t>(v.size()), fmt, sizeof fmt), 0);
  EXPECT_STREQ(fmt, "uuuuuuuu");
  // The eight letters alone would fill this buffer and leave no byte for the NUL.
  char tiny[8];
  EXPECT_EQ(tuple_extract_format(v.data(), static_cast<uint32_t>(v.size()), tiny, sizeof tiny),
            static_cast<int>(CERR_SYSDB_TUPLE_NO_FORMAT))
      << "a format that does not fit with its NUL";

  uint32_t out[8] = {};
  ASSERT_EQ(tuple_unpack_mask(v.data(), static_cast<uint32_t>(v.size()), fmt, 0xff, out, 8), 0);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 8), std::vector<uint32_t>(vals, vals + 8));
  // Mask 0x82 has bits 1 and 7 set, which selects the second and the eighth value. They are
  // written next to each other from the start of the output, so room for two is enough.
  uint32_t some[2] = {};
  ASSERT_EQ(tuple_unpack_mask(v.data(), static_cast<uint32_t>(v.size()), fmt, 0x82, some, 2), 0);
  EXPECT_EQ(some[0], 20u);
  EXPECT_EQ(some[1], 0xffffffffu);

  // Each row departs from a good call in one respect. The full tuple has 41 bytes, so 40 cuts the
  // last value and 42 leaves a stray byte, and both are refused even though mask 0x1 asks for the
  // first value alone.
  struct refused {
    const char *what;
    const char *format;
    uint32_t mask, count, length;
  } cases[] = {
      {"a value the format lacks", "uuuuuuuu", 0x100, 8, 41},
      {"more values than room", "uuuuuuuu", 0xff, 7, 41},
      {"another format", "uu", 0x3, 8, 41},
      {"value bytes cut short", "uuuuuuuu", 0x1, 8, 40},
      {"value bytes beyond the values", "uuuuuuuu", 0x1, 8, 41 + 1},
  };
  // One byte is added so that the row with length 42 stays inside the buffer.
  std::vector<uint8_t> longer = v;
  longer.push_back(0);
  for (const refused &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t o[8] = {};
    EXPECT_EQ(tuple_unpack_mask(longer.data(), c.length, c.format, c.mask, o, c.count),
              static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT));
  }
  // Null pointers are answered with EINVAL, apart from the database's own codes used for
  // unreadable contents.
  EXPECT_EQ(tuple_unpack_mask(nullptr, 1, fmt, 1, out, 8), EINVAL);
  EXPECT_EQ(tuple_extract_format(v.data(), 9, nullptr, 9), EINVAL);
}

// Extraction looks at the format and unpacking at the values. A tuple with a sound format but no
// values therefore passes the first call and is refused by the second.
TEST_F(SysdbTuple, MalformedTuplesAreRefusedByTheStepThatCannotReadThem) {
  ASSERT_EQ(hostos_sysdb_ctl_item_set_bad_tuple("/cfg/gl/early/hw-module/a", HOSTOS_SYSDB_TUPLE_NO_FORMAT, 2), 0);
  ASSERT_EQ(hostos_sysdb_ctl_item_set_bad_tuple("/cfg/gl/early/hw-module/b", HOSTOS_SYSDB_TUPLE_NO_VALUES, 2), 0);
  // The kind 3 is not one the setter knows, so nothing is stored and the call itself is refused.
  EXPECT_EQ(hostos_sysdb_ctl_item_set_bad_tuple("/cfg/gl/early/hw-module/c", 3, 2), EINVAL);
  uint32_t type = 0;
  char fmt[SYSDB_TUPLE_MAX_VALUES + 1];
  const std::vector<uint8_t> a = read("a", &type);
  EXPECT_EQ(tuple_extract_format(a.data(), static_cast<uint32_t>(a.size()), fmt, sizeof fmt),
            static_cast<int>(CERR_SYSDB_TUPLE_NO_FORMAT));
  // The format "uu" promises two values, 8 bytes, that the item does not hold, which shows only
  // when they are unpacked.
  const std::vector<uint8_t> b = read("b", &type);
  ASSERT_EQ(tuple_extract_format(b.data(), static_cast<uint32_t>(b.size()), fmt, sizeof fmt), 0);
  EXPECT_STREQ(fmt, "uu");
  uint32_t out[2];
  EXPECT_EQ(tuple_unpack_mask(b.data(), static_cast<uint32_t>(b.size()), fmt, 0x3, out, 2),
            static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT));

  // Bytes with no NUL, a format of no value, and one of more values than a tuple holds.
  const uint8_t no_nul[] = {'u', 'u', 'u'};
  // The NUL comes first, so the format has no letters, whatever bytes follow.
  const uint8_t empty[] = {0, 1, 2, 3, 4};
  std::vector<uint8_t> wide(SYSDB_TUPLE_MAX_VALUES + 1, 'u');
  wide.push_back(0);
  EXPECT_EQ(tuple_extract_format(no_nul, sizeof no_nul, fmt, sizeof fmt), static_cast<int>(CERR_SYSDB_TUPLE_NO_FORMAT));
  EXPECT_EQ(tuple_extract_format(empty, sizeof empty, fmt, sizeof fmt), static_cast<int>(CERR_SYSDB_TUPLE_NO_FORMAT));
  // A separate buffer, because fmt has no room for one letter more than the maximum plus a NUL and
  // would be refused for that reason instead.
  char big[64];
  EXPECT_EQ(tuple_extract_format(wide.data(), static_cast<uint32_t>(wide.size()), big, sizeof big),
            static_cast<int>(CERR_SYSDB_TUPLE_NO_FORMAT));
}

}  // namespace
