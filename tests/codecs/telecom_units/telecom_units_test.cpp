// What the golden tables cannot show for the SONET, CPRI, CEM, Fibre Channel and T1/E1 units: initial values
// (stored with their bits clear), decoding without an allocator, gather entries, short buffers, the state a free
// leaves, and duplicates whose allocator fails.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"

namespace telecom_units_test {

using namespace vexltest;

namespace {

// A field's `sub` is an index into the whole registry table, not a pointer, so the table is
// fetched again for each lookup. It is used here just for K_MSG fields.
const vexl_reg_type &sub(const vexl_reg_field &f) {
  uint32_t n = 0;
  return types(&n)[f.sub];
}

// Presence bits start at byte offset `pres` and run from the low bit of each byte upwards: bit 10
// is found in byte pres + 1 under mask 0x04.
bool bit_set(const vexl_reg_type &t, const uint8_t *rec, unsigned bit) {
  return (rec[t.pres + bit / 8] >> (bit % 8)) & 1;
}

// Copies `width` bytes into the low end of a zeroed 64-bit value, so the result is zero-extended;
// this relies on a little-endian host. memcpy is used because a member may sit at an address not
// aligned for its type. `width` must not exceed 8.
uint64_t load(const uint8_t *m, unsigned width) {
  uint64_t v = 0;
  std::memcpy(&v, m, width);
  return v;
}

// Storage size in bytes of a scalar kind. The kind indexes the runtime's table directly, so it has
// to be one the runtime defines.
unsigned width(uint8_t kind) { return vexl_rt::kKindWidth[kind]; }

// Every member, nested ones by path: `f1=48` for a non-zero scalar, `+` before a field whose bit is set,
// `=ptr`/`=null` for pointers and `#n` for counts, `+f9{}` for a set nested bit.
void raw(const vexl_reg_type &t, const uint8_t *rec, const std::string &prefix, std::string &out) {
  // The separator depends on `out` alone, and nested calls append to the same string, so entries
  // of all depths end up in one flat list with single spaces.
  auto add = [&](const std::string &s) { out += (out.empty() ? "" : " ") + s; };
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    const uint8_t *m = rec + f.off;
    const bool bit = bit_set(t, rec, f.bit);
    // The mark goes before the whole path, not before the last name: field 2 set inside field 15
    // reads `+f15.f2`.
    const std::string name = (bit ? "+" : "") + prefix + f.name;
    // Repetition has to be tested before the kind: a repeated message field holds a pointer and a
    // count, not an inline record, so recursing into it would read the pointer bytes as members.
    // The elements themselves are not visited.
    if (f.rep) {
      const void *p = reinterpret_cast<const void *>(load(m, 8));
      // The count is a separate 32-bit member, found through `aux` rather than next to the
      // pointer.
      const uint32_t n = static_cast<uint32_t>(load(rec + f.aux, 4));
      // Any one of pointer, bit or count is enough to print the field, so that half-cleared states
      // stay visible, such as `+f2=null#3` after a free.
      if (p || bit || n) add(name + "=" + (p ? "ptr" : "null") + "#" + std::to_string(n));
    } else if (f.kind == vexl_rt::K_MSG) {
      if (bit) add(name + "{}");
      // The nested record is walked even when its bit is clear, because its members can hold
      // initial values of their own: `f15.f5=2` appears with no `+f15{}` before it.
      raw(sub(f), m, prefix + f.name + ".", out);
    } else if (f.kind == vexl_rt::K_STRING || f.kind == vexl_rt::K_BYTES) {
      const void *p = reinterpret_cast<const void *>(load(m, 8));
      if (p || bit) add(name + "=" + (p ? "ptr" : "null"));
    } else {
      uint64_t v = load(m, width(f.kind));
      // `load` zero-extends, so a negative K_I8 has to be widened by hand: byte 0xFE arrives as
      // 254, gets its upper 56 bits set and prints as -2.
      if (f.kind == vexl_rt::K_I8 && v >= 0x80) v |= ~0xffull;
      if (v || bit) add(name + "=" + std::to_string(static_cast<int64_t>(v)));
    }
  }
}

// Entry point for a whole record: starts with an empty path and collects everything the recursive
// overload appends.
std::string raw(const vexl_reg_type &t, const void *rec) {
  std::string out;
  raw(t, static_cast<const uint8_t *>(rec), "", out);
  return out;
}

// Exact match on the unit name. The registry holds types of other units too, and the type count
// checked further down depends on this filter.
bool in_family(const vexl_reg_type &t) {
  for (const char *u : {"sonet", "cpri", "cem", "fc", "t1e1"})
    if (std::strcmp(t.unit, u) == 0) return true;
  return false;
}

// --- initial values -----------------------------------------------------------------------------------------------

struct InitCase {
  const char *type;
  const char *members;  // raw form after decoding zero bytes
};

// A dotted path is an initial value inside an inline nested record: `f10.f2=1` means field 10 is
// absent but its field 2 already holds 1. No entry carries a `+`, since initial values never set a
// bit.
const InitCase kInit[] = {
    {"vexl_sonet_icpe_intf_create_data", "f1=48 f3=1 f4=1 f5=1 f6=1 f7=1"},
    {"vexl_sonet_icpe_intf_dp_data", "f2=1 f4=3 f5=3 f6=5 f7=3 f11=48"},
    {"vexl_sonet_path_icpe_intf_dp_data", "f2=3"},
    {"vexl_sonet_path_config_update", "f1=3"},
    {"vexl_sonet_path_icpe_intf_update_nfn_data", "f1.f1=3"},
    {"vexl_sonet_path_info", "f1=1 f15.f5=2"},
    {"vexl_sonet_c2_byte_blk", "f5=2"},
    {"vexl_sonet_path_icpe_intf_hw_info", ""},
    {"vexl_sonet_icpe_intf_hw_info", ""},
    {"vexl_cpri_icpe_intf_create_data", "f4=1 f5=1 f6=1 f7=1 f8=1 f9=1 f10.f2=1 f10.f3=1"},
    {"vexl_roe_capability", "f2=1 f3=1"},
    {"vexl_cpri_port_stats", ""},
    {"vexl_cpri_roe_status", ""},
    {"vexl_cpri_icpe_intf_hw_info", ""},
    {"vexl_fc_icpe_intf_create_data", "f1=1 f2=1"},
    {"vexl_fc_icpe_intf_dp_data", ""},
    {"vexl_cem_icpe_intf_create_data", ""},
    {"vexl_t1e1_icpe_intf_hw_info", ""},
};

// googletest finds this by argument-dependent lookup and uses it to name the parameter in failure
// messages, in place of a dump of the struct's bytes.
void PrintTo(const InitCase &c, std::ostream *os) { *os << c.type; }

class Initial : public ::testing::TestWithParam<InitCase> {};

// The 0x5A fill makes any member the decoder fails to reset show up as a stray non-zero value. The
// final encode has no buffer and just measures: it must give 0 although members are non-zero,
// because encoding goes by presence bits and not by values.
TEST_P(Initial, ZeroBytesGiveTheInitialValuesWithNoBit) {
  const vexl_reg_type &t = type(GetParam().type);
  Rec r(t, 0x5A);
  ASSERT_EQ(0, t.decode(r.p(), nullptr, 0, nullptr, nullptr, 0));
  EXPECT_EQ(GetParam().members, raw(t, r.p()));
  EXPECT_EQ(0u, t.encode(r.p(), nullptr, 0, nullptr, nullptr, 0));
}

// The type name becomes the test name, which works because each type occurs once in this table;
// googletest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Family21, Initial, ::testing::ValuesIn(kInit),
                         [](const auto &i) { return std::string(i.param.type); });

// Every type of the family: the reset leaves every member at its declared value, the presence bits of the
// declared fields clear and the spare bits of the last presence byte as they were; a decoded field replaces the
// initial value, and the nested record decoded afresh gets its own initial values again.
TEST(Family21, ResetKeepsSpareBitsAndDeclaredValues) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  int seen = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const vexl_reg_type &t = all[i];
    if (!in_family(t)) continue;
    ++seen;
    // With all bytes 0xFF, each presence bit starts set, so a clear one proves the decoder cleared
    // it, and the spare bits have a known value to compare with.
    Rec r(t, 0xFF);
    ASSERT_EQ(0, t.decode(r.p(), nullptr, 0, nullptr, nullptr, 0)) << t.name;
    const uint8_t *rec = static_cast<const uint8_t *>(r.p());
    for (uint32_t k = 0; k < t.nfields; ++k) {
      const vexl_reg_field &f = t.fields[k];
      EXPECT_FALSE(bit_set(t, rec, f.bit)) << t.name << "." << f.name;
      // Only plain scalars are compared with `def`; nested records, strings, byte strings and
      // lists are left to the bit check above.
      if (!f.rep && f.kind != vexl_rt::K_MSG && f.kind != vexl_rt::K_STRING && f.kind != vexl_rt::K_BYTES) {
        // `load` returns just the member's own bytes, so `def` is cut to the same width: one byte
        // gives mask 0xFF. Width 8 is handled apart because shifting a 64-bit value by 64 is
        // undefined.
        const uint64_t mask = width(f.kind) == 8 ? ~0ull : (1ull << (8 * width(f.kind))) - 1;
        EXPECT_EQ(f.def & mask, load(rec + f.off, width(f.kind))) << t.name << "." << f.name;
      }
    }
    // With 11 fields the last presence byte uses bits 0 to 2, so the spare mask is 0xFF << 3, cut
    // to 0xF8. When the count is a multiple of 8 there are no spare bits, and the index would
    // point past the presence bytes.
    if (t.nfields % 8) {
      const uint8_t spare = static_cast<uint8_t>(0xFF << (t.nfields % 8));
      EXPECT_EQ(spare, rec[t.pres + t.nfields / 8] & spare) << t.name;
    }
  }
  // Guards against a filter that matches too little and lets the loop pass without checking.
  // Adding or removing a type in one of the five units means changing this number.
  EXPECT_EQ(90, seen);
}

TEST(Family21, DecodedFieldsReplaceInitialValuesAndNestedOnesComeBack) {
  const vexl_reg_type &t = type("vexl_sonet_path_icpe_intf_hw_info");
  RecAlloc a;
  Rec r(t);
  // element 0: field 15 present with only field 2; element 1: empty
  const std::vector<uint8_t> in = unhex("0a 04 7a 02 10 07 0a 00");
  // The first element is `0a 04` (field 1, four bytes) holding `7a 02` (field 15, two bytes),
  // which holds `10 07` (field 2 = 7). The second is `0a 00`, an element with no content.
  ASSERT_EQ(0, t.decode(r.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0));
  const uint8_t *rec = static_cast<const uint8_t *>(r.p());
  const vexl_reg_type &pi = type("vexl_sonet_path_info");
  // `fields[0]` is the repeated field f1. Its member holds the address of one block with the
  // elements back to back, `pi.size` bytes apart.
  const uint8_t *arr = reinterpret_cast<const uint8_t *>(load(rec + t.fields[0].off, 8));
  ASSERT_NE(nullptr, arr);
  // Field 15 arrived, yet its field 5 still reads 2 without a `+`: decoding a nested record resets
  // it to its initial values before filling in what the input carries.
  EXPECT_EQ("f1=1 +f15{} +f15.f2=7 f15.f5=2", raw(pi, arr));
  EXPECT_EQ("f1=1 f15.f5=2", raw(pi, arr + pi.size));
  // Has to come after both reads through `arr`, which points into the block released here.
  t.free(r.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());

  const vexl_reg_type &fc = type("vexl_fc_icpe_intf_create_data");
  Rec c(fc);
  const std::vector<uint8_t> f1 = unhex("08 00");
  ASSERT_EQ(0, fc.decode(c.p(), f1.data(), f1.size(), nullptr, nullptr, 0));
  // An explicit zero on the wire counts as present: it replaces the initial 1, sets the bit and is
  // written out again as `08 00`. Field 2 keeps its initial 1 with a clear bit and so is not
  // encoded.
  EXPECT_EQ("+f1=0 f2=1", raw(fc, c.p()));
  EXPECT_EQ("08 00", hex(encode(fc, c.p())));
}

// --- decoding without an allocator -------------------------------------------------------------------------------

struct NoAllocCase {
  const char *type;
  const char *bytes;
  // 0 when the input needs no memory, -4 when the decoder has to allocate and cannot.
  int rc;
};

// `88 01 05` is field 17 (tag 136 = 17 * 8) with value 5; that field is a list, so even one
// element needs an array. `1a 02 52 00 38 01` succeeds because fields 3 and 10 are inline nested
// records and field 7 is a scalar. Empty elements such as `3a 00` still need memory for the list.
const NoAllocCase kNoAlloc[] = {
    {"vexl_sonet_prbs_support", "88 01 05", -4},
    {"vexl_sonet_prbs_support", "08 01 10 01", 0},
    {"vexl_sonet_j0_st", "10 01", -4},
    {"vexl_sonet_j0_st", "08 01", 0},
    {"vexl_sonet_icpe_intf_dp_data", "da 01 00", -4},
    {"vexl_sonet_icpe_intf_dp_data", "4a 02 10 01", -4},
    {"vexl_sonet_section_info", "3a 00", -4},
    {"vexl_sonet_icpe_intf_hw_info", "12 02 3a 00", -4},
    {"vexl_sonet_icpe_intf_hw_info", "1a 02 52 00 38 01", 0},
    {"vexl_sonet_j1_st", "10 01 08 02 10 03", -4},
    {"vexl_sonet_path_info", "72 04 1a 02 10 01", -4},
    {"vexl_sonet_path_info", "7a 02 28 03 08 01", 0},
    {"vexl_sonet_path_icpe_intf_hw_info", "0a 00", -4},
    {"vexl_sonet_path_intf_state_info", "0a 00", -4},
    {"vexl_sonet_path_state_info", "12 00", -4},
    {"vexl_cpri_roe_status", "20 01", -4},
    {"vexl_cpri_roe_status", "28 01", -4},
    {"vexl_cpri_roe_status", "c2 01 00", -4},
    {"vexl_cpri_roe_status", "08 01 4a 02 08 01", 0},
    {"vexl_cpri_port_stats", "0a 02 08 01 48 05", 0},
    {"vexl_cpri_icpe_intf_create_data", "0a 00", -4},
    {"vexl_cpri_icpe_intf_create_data", "52 02 08 01 18 05", 0},
    {"vexl_cpri_icpe_intf_update_nfn_data", "08 01", -4},
    {"vexl_cpri_icpe_intf_hw_info", "0a 02 20 01", -4},
    {"vexl_cpri_icpe_intf_hw_info", "2a 02 08 01 20 01", 0},
    {"vexl_eth_link", "10 01", -4},
    {"vexl_roe_capability", "08 01 10 00", 0},
    {"vexl_cpri_icpe_intf_hw_action", "08 01", 0},
    {"vexl_cem_icpe_intf_create_data", "7a 00", -4},
    {"vexl_cem_icpe_intf_create_data", "92 01 00", -4},
    {"vexl_cem_icpe_intf_create_data", "82 01 02 08 01", 0},
    {"vexl_cem_icpe_intf_hw_info", "12 03 fa 01 00 1a 02 10 01", 0},
    {"vexl_cem_icpe_intf_hw_info", "1a 02 0a 00", -4},
    {"vexl_fc_ctrlr_prbs_support", "88 01 05", -4},
    {"vexl_fc_icpe_intf_create_data", "22 03 88 01 05", -4},
    {"vexl_fc_icpe_intf_dp_data", "5a 00", -4},
    {"vexl_fc_icpe_intf_dp_data", "0a 00", -4},
    {"vexl_fc_ctrlr_port_info", "2a 00", -4},
    {"vexl_fc_ctrlr_port_info", "72 00", -4},
    {"vexl_fc_ctrlr_port_info", "08 01 52 02 0a 00", 0},
    {"vexl_fc_icpe_intf_hw_info", "0a 02 72 00", -4},
    {"vexl_t1e1_icpe_intf_create_data", "30 01", -4},
    {"vexl_t1e1_icpe_intf_create_data", "38 01", -4},
    {"vexl_t1e1_icpe_intf_create_data", "40 01", -4},
    {"vexl_t1e1_icpe_intf_create_data", "08 01 18 01", 0},
    {"vexl_t1e1_icpe_intf_dp_data", "42 00", -4},
    {"vexl_t1e1_icpe_intf_hw_info", "3a 04 0a 02 10 01", 0},
};

void PrintTo(const NoAllocCase &c, std::ostream *os) { *os << c.type << " " << c.bytes; }

class NoAlloc : public ::testing::TestWithParam<NoAllocCase> {};

// Runs each input twice, with no allocator and with one that always fails, and expects the same
// code from both. A case with result 0 therefore also shows that no allocation was required.
TEST_P(NoAlloc, OnlyFieldsThatOwnMemoryNeedTheAllocator) {
  const vexl_reg_type &t = type(GetParam().type);
  const std::vector<uint8_t> in = unhex(GetParam().bytes);
  Rec r(t);
  EXPECT_EQ(GetParam().rc, t.decode(r.p(), in.data(), in.size(), nullptr, nullptr, 0));
  // a failing allocator gives the same result at its first call
  RecAlloc a;
  a.fail_all = true;
  Rec q(t);
  EXPECT_EQ(GetParam().rc, t.decode(q.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0));
  // Runs on whatever the decode left behind, including a record abandoned at -4, so free has to
  // cope with partly filled records.
  t.free(q.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
}

// No name generator here: types repeat in the table, so googletest numbers the cases instead.
INSTANTIATE_TEST_SUITE_P(Family21, NoAlloc, ::testing::ValuesIn(kNoAlloc));

// --- gather entries and short buffers ------------------------------------------------------------------------------

struct GatherCase {
  const char *type;
  const char *record;
  std::vector<uint64_t> lens;  // entry lengths in order; the last is the whole message
};

// `f7={f1={f2=1}}` encodes innermost first: `10 01` is 2 bytes, its wrapper with tag and length
// makes 4, the whole message 6. In `f11=[{f1=3},{}]` the empty element adds two bytes to the total
// but gets no entry. `~` stores a value with its bit clear, so that message is empty and has no
// entries at all.
const GatherCase kGather[] = {
    {"vexl_fc_icpe_intf_dp_data", "f11=[{f1=3},{}]", {2, 6}},
    {"vexl_fc_icpe_intf_hw_info", "f2={f1=5}", {2, 4}},
    {"vexl_t1e1_icpe_intf_hw_info", "f7={f1={f2=1}}", {2, 4, 6}},
    {"vexl_sonet_section_info", "f7=[{},{f1=1}] f5=1", {2, 8}},
    {"vexl_sonet_icpe_intf_create_data", "~f1=48 ~f3=1", {}},
    {"vexl_sonet_icpe_intf_update_nfn_data", "", {}},
    {"vexl_cem_icpe_intf_update_nfn_data", "", {}},
    {"vexl_fc_icpe_intf_update_nfn_data", "", {}},
    {"vexl_t1e1_icpe_intf_update_nfn_data", "", {}},
    {"vexl_t1e1_icpe_intf_hw_action", "", {}},
};

void PrintTo(const GatherCase &c, std::ostream *os) { *os << c.type << " " << c.record; }

class Gather : public ::testing::TestWithParam<GatherCase> {};

TEST_P(Gather, NestedEntriesComeFirstTheWholeMessageLast) {
  const vexl_reg_type &t = type(GetParam().type);
  Rec r(t);
  std::string err;
  ASSERT_TRUE(parse(t, r.p(), GetParam().record, &err)) << err;
  uint8_t buf[64];
  vexl_gather_entry g[4];
  // In and out: the capacity of `g` before the call, the number of entries used after it.
  uint32_t count = 4;
  const uint64_t n = t.encode(r.p(), buf, sizeof buf, g, &count, 0);
  const std::vector<uint64_t> &want = GetParam().lens;
  // Must be fatal: the loop below indexes `want` by `count`.
  ASSERT_EQ(want.size(), count);
  EXPECT_EQ(want.empty() ? 0u : want.back(), n);
  for (uint32_t k = 0; k < count; ++k) {
    EXPECT_EQ(want[k], g[k].len) << k;
    const uint8_t *p = static_cast<const uint8_t *>(g[k].ptr);
    // Each entry must point into the bytes just written in `buf`, not into the source record.
    EXPECT_TRUE(p >= buf && p + g[k].len <= buf + n) << k;
  }
  if (count) {
    EXPECT_EQ(buf, g[count - 1].ptr);
  }
  // The parser took its strings and arrays from malloc, so they go back through the matching
  // function.
  t.free(r.p(), free_free, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Family21, Gather, ::testing::ValuesIn(kGather));

TEST(Family21, StringCharactersAreWrittenOnlyWhenAllFit) {
  // A string is written in two steps, tag with length and then the characters. For `f1=1 f2="ep"`
  // in 4 bytes, `08 01 12 02` fits exactly and the two characters are dropped. With 3 bytes for
  // `f8="ab"`, one byte remains after `42 02` and stays 0xEE: no partial string is written.
  struct Case {
    const char *type, *record;
    uint64_t buflen;
    const char *written;  // the buffer afterwards (ee: untouched)
    // Length of the complete message, which encode returns however small the buffer is, so a
    // caller can detect truncation by comparing it with the buffer size.
    uint64_t full;
  } cases[] = {
      {"vexl_fc_icpe_intf_dp_data", "f1=\"ab\"", 3, "0a 02 ee", 4},
      {"vexl_fc_ctrlr_port_info", "f5=\"ab\" f13=1", 3, "2a 02 ee", 6},
      {"vexl_t1e1_icpe_intf_dp_data", "f8=\"ab\" f9={}", 4, "42 02 61 62", 6},
      {"vexl_t1e1_icpe_intf_dp_data", "f8=\"ab\" f9={}", 3, "42 02 ee", 6},
      {"vexl_sonet_path_state_info", "f2=\"abc\" f3=1", 4, "12 03 ee ee", 7},
      {"vexl_cem_endpt_info", "f1=1 f2=\"ep\"", 4, "08 01 12 02", 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.buflen));
    const vexl_reg_type &t = type(c.type);
    Rec r(t);
    ASSERT_TRUE(parse(t, r.p(), c.record, nullptr));
    std::vector<uint8_t> buf(c.buflen, 0xEE);
    EXPECT_EQ(c.full, t.encode(r.p(), buf.data(), c.buflen, nullptr, nullptr, 0));
    EXPECT_EQ(c.written, hex(buf));
    t.free(r.p(), free_free, nullptr, 0);
  }
}

// --- free ------------------------------------------------------------------------------------------------------

struct FreeCase {
  const char *type;
  const char *bytes;
  const char *after;  // raw form after decode and free
};

// `38 02 38 03` gives the scalar list f7 two elements, and after the free it reads `+f7=null#2`.
// The message list in `5a 00` had one element and reads `+f11=null#0`. A set bit or a non-zero
// count therefore doesn't mean that elements still exist. Scalars, initial values included, are
// untouched.
const FreeCase kFree[] = {
    // message lists lose their count, scalar lists keep it; presence bits stay
    {"vexl_sonet_icpe_intf_dp_data", "4a 02 10 01 62 04 10 01 10 02 da 01 00 da 01 00",
     "f2=1 f4=3 f5=3 f6=5 f7=3 +f9{} +f9.f2=null#1 f11=48 +f12{} +f12.f2=null#2 +f27=null#0"},
    {"vexl_sonet_section_info", "22 04 12 02 10 05 3a 00 3a 00",
     "+f4{} +f4.f2{} +f4.f2.f2=null#1 +f7=null#0"},
    {"vexl_sonet_path_icpe_intf_hw_info", "0a 06 72 04 1a 02 10 05 0a 00", "+f1=null#0"},
    {"vexl_sonet_path_intf_state_info", "0a 03 12 01 61", "+f1=null#0"},
    {"vexl_sonet_j1_st", "10 01 10 02 10 03", "+f2=null#3"},
    {"vexl_sonet_icpe_intf_create_data", "52 03 88 01 05",
     "f1=48 f3=1 f4=1 f5=1 f6=1 f7=1 +f10{} +f10.f17=null#1"},
    {"vexl_cpri_roe_status", "20 01 20 02 28 03 c2 01 01 61", "+f4=null#2 +f5=null#1 +f24=null"},
    {"vexl_cpri_icpe_intf_dp_data", "0a 01 61 28 01 52 04 12 02 08 05",
     "+f1=null +f5=null#1 +f10{} +f10.f2{} +f10.f2.f1=null#1"},
    {"vexl_cem_icpe_intf_create_data", "0a 01 61 7a 00 7a 00 92 01 01 62", "+f1=null +f15=null#0 +f18=null"},
    {"vexl_cem_icpe_intf_hw_info", "12 06 fa 01 03 12 01 65 1a 03 0a 01 63",
     "+f2{} +f2.f31{} +f2.f31.f2=null +f3{} +f3.f1=null"},
    {"vexl_fc_icpe_intf_dp_data", "0a 01 61 5a 00", "+f1=null +f11=null#0"},
    {"vexl_fc_icpe_intf_hw_info", "0a 05 2a 01 61 72 00", "+f1{} +f1.f5=null +f1.f14=null#0"},
    {"vexl_t1e1_icpe_intf_create_data", "30 01 38 02 38 03 40 04", "+f6=null#1 +f7=null#2 +f8=null#1"},
    {"vexl_t1e1_icpe_intf_dp_data", "42 01 61", "+f8=null"},
};

void PrintTo(const FreeCase &c, std::ostream *os) { *os << c.type << " " << c.bytes; }

class Free : public ::testing::TestWithParam<FreeCase> {};

TEST_P(Free, ReleasesEveryPointerAndSetsMessageListCountsToZero) {
  const vexl_reg_type &t = type(GetParam().type);
  const std::vector<uint8_t> in = unhex(GetParam().bytes);
  RecAlloc a;
  Rec r(t);
  // Fatal on failure, since the expected state describes a completely decoded record.
  ASSERT_EQ(0, t.decode(r.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0));
  t.free(r.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
  // Uses the raw form because it shows pointer, count and bit separately, which is what the free
  // changes independently.
  EXPECT_EQ(GetParam().after, raw(t, r.p()));
}

INSTANTIATE_TEST_SUITE_P(Family21, Free, ::testing::ValuesIn(kFree));

// --- duplicate -------------------------------------------------------------------------------------------------

struct DupCase {
  const char *type;
  const char *source;
  bool fail;            // allocator that always fails
  int rc;
  const char *copy;     // dump of the copy
};

// Copying goes on after a failure: in `f1={f5="p" f14=[{}] f13=1} f2={f1=1}` the string and the
// list are lost, but f13 and the later f2 arrive. An empty list needs no memory, so `f7=[]`
// survives a failing allocator as `f7=null`, while f6 in the same record causes the -4.
const DupCase kDup[] = {
    // the outer bit of a nested field stays copied, the member whose allocation failed loses its own bit
    {"vexl_sonet_icpe_intf_dp_data", "f1=5 f9={f1=1 f2=[1]} f27=[{f1=1}]", true, -4, "f1=5 f9={f1=1}"},
    {"vexl_sonet_section_info", "f5=1 f7=[{}]", true, -4, "f5=1"},
    {"vexl_sonet_prbs_support", "f17=[]", false, 0, "f17=null"},
    {"vexl_sonet_path_icpe_intf_hw_info", "f1=[{f1=1},{f14={f3={f2=[1]}}}] f2={f1=2}", false, 0,
     "f1=[{f1=1},{f14={f3={f2=[1]}}}] f2={f1=2}"},
    {"vexl_sonet_path_icpe_intf_hw_info", "f1=[{f1=1}] f2={f1=2}", true, -4, "f2={f1=2}"},
    {"vexl_sonet_path_state_info", "f2=null f3=1", false, 0, "f2=null f3=1"},
    {"vexl_cpri_icpe_intf_hw_info", "f1={f4=[1] f24=\"x\"} f4=1 f5={f2={f1=[1]}}", true, -4,
     "f1={} f4=1 f5={f2={}}"},
    {"vexl_cpri_icpe_intf_create_data", "f1=\"a\" f10={f1=1} f12=[3]", true, -4, "f10={f1=1}"},
    {"vexl_cem_icpe_intf_dp_data", "f1=null f2=2", false, 0, "f1=null f2=2"},
    {"vexl_cem_icpe_intf_hw_info", "f2={f1=\"a\" f31={f2=\"e\"}} f3={f2=3}", true, -4, "f2={f31={}} f3={f2=3}"},
    {"vexl_cem_icpe_intf_create_data", "f15=[{f1=1}] f17=7", true, -4, "f17=7"},
    {"vexl_fc_icpe_intf_create_data", "f2=0 f4={f1=1 f17=[1]}", true, -4, "f2=0 f4={f1=1}"},
    {"vexl_fc_icpe_intf_hw_info", "f1={f5=\"p\" f14=[{}] f13=1} f2={f1=1}", true, -4, "f1={f13=1} f2={f1=1}"},
    {"vexl_t1e1_icpe_intf_create_data", "f1=1 f6=[1] f7=[]", true, -4, "f1=1 f7=null"},
    {"vexl_t1e1_icpe_intf_dp_data", "f8=\"ab\" f9={f1=1}", true, -4, "f9={f1=1}"},
};

void PrintTo(const DupCase &c, std::ostream *os) { *os << c.type << " " << c.source; }

class Dup : public ::testing::TestWithParam<DupCase> {};

TEST_P(Dup, CopiesEveryMemberAndClearsOnlyWhatCouldNotBeAllocated) {
  const DupCase &c = GetParam();
  const vexl_reg_type &t = type(c.type);
  Rec src(t);
  std::string err;
  ASSERT_TRUE(parse(t, src.p(), c.source, &err)) << err;
  RecAlloc a;
  // Set before the duplicate call; the source is not affected, as the parser doesn't use this
  // allocator.
  a.fail_all = c.fail;
  Rec dst(t);
  EXPECT_EQ(c.rc, t.duplicate(dst.p(), src.p(), RecAlloc::alloc, &a));
  EXPECT_EQ(c.copy, dump(t, dst.p()));
  // The copy and the source come from different allocators and must each be released through their
  // own. After a failed duplicate the copy still has to be a record that free accepts.
  t.free(dst.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
  t.free(src.p(), free_free, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Family21, Dup, ::testing::ValuesIn(kDup));

}  // namespace

}  // namespace telecom_units_test
