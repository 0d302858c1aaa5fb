// OTN unit behaviour that a byte table cannot show: allocator modes and the unit's check order for strings and
// byte strings, release order and what a free leaves behind, duplicate failure maps, gather entries, short buffers
// and the reset of embedded records.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"
#include "vexl_otn.h"

namespace otn_cases_test {

using namespace vexltest;

namespace {

enum AllocMode { OK, NONE, FAIL_ALL };

std::string tname(const char *t) { return std::string("vexl_") + t; }

// --- decoding with allocator modes ---------------------------------------------------------------------------

struct DecodeCase {
  const char *type;
  const char *hex;
  AllocMode mode;
  uint32_t flags;
  int rc;
  const char *dump;
  std::vector<uint64_t> sizes;  // allocations, in call order (OK mode)
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.type << " <- " << c.hex; }

class OtnDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(OtnDecode, Case) {
  const DecodeCase &c = GetParam();
  const vexl_reg_type &t = type(tname(c.type));
  RecAlloc a;
  a.fail_all = c.mode == FAIL_ALL;
  Rec r(t, 0xA5);
  const std::vector<uint8_t> in = unhex(c.hex);
  EXPECT_EQ(c.rc, t.decode(r.p(), in.data(), in.size(), c.mode == NONE ? nullptr : RecAlloc::alloc, &a, c.flags));
  EXPECT_EQ(c.dump, dump(t, r.p()));
  if (c.mode == OK) {
    EXPECT_EQ(c.sizes, a.sizes);
  }
  t.free(r.p(), RecAlloc::free, &a, c.flags);
  EXPECT_EQ(0u, a.balance());
  EXPECT_EQ(0, a.bad_frees);
}

constexpr uint32_t ZC = VEXL_FLAG_ZERO_COPY;
const uint64_t kFarEnd = sizeof(vexl_odu_far_end_child_hw_info);
const uint64_t kPeers = sizeof(vexl_peers_info);

const DecodeCase kDecode[] = {
    // strings: length and bounds first, then the allocator, then "already set"
    {"odu_cem_icpe_intf_pd_st", "0a 05 61", NONE, 0, -1, "", {}},
    {"odu_cem_icpe_intf_pd_st", "0a 01 61", NONE, 0, -4, "", {}},
    {"odu_cem_icpe_intf_pd_st", "0a 00", NONE, ZC, -4, "", {}},  // a string is never zero-copy
    {"odu_cem_icpe_intf_pd_st", "0a 00", OK, 0, 0, "f1=\"\"", {1}},
    {"odu_cem_icpe_intf_pd_st", "0a 02 61 62", OK, 0, 0, "f1=\"ab\"", {3}},
    {"odu_cem_icpe_intf_pd_st", "0a 01 61 0a 05 62", OK, 0, -1, "f1=\"a\"", {2}},
    {"odu_cem_icpe_intf_pd_st", "0a 01 61", FAIL_ALL, 0, -4, "", {}},
    // byte string: with zero-copy no allocator is needed; the second occurrence is refused after the bounds
    {"otu_icpe_intf_update_nfn_data", "12 05 01", NONE, 0, -1, "", {}},
    {"otu_icpe_intf_update_nfn_data", "12 01 01", NONE, 0, -4, "", {}},
    {"otu_icpe_intf_update_nfn_data", "12 01 01", NONE, ZC, 0, "f2=x'01'", {}},
    {"otu_icpe_intf_update_nfn_data", "12 01 01 12 01 02", NONE, ZC, -1, "f2=x'01'", {}},
    {"otu_icpe_intf_update_nfn_data", "12 01 01 12 05 02", NONE, ZC, -1, "f2=x'01'", {}},
    {"otu_icpe_intf_update_nfn_data", "12 00", OK, 0, 0, "f2=x''", {0}},
    {"otu_icpe_intf_update_nfn_data", "12 00", FAIL_ALL, 0, -4, "", {}},
    // repeated fields: the 2.107 order (wire type, already set, allocator, counting pass)
    {"otn_tti_te_st", "08 01", NONE, 0, -4, "", {}},
    {"otn_tti_te_st", "08 01", NONE, ZC, -4, "", {}},
    {"otn_tti_te_st", "08 01 08", NONE, 0, -4, "", {}},
    {"otn_tti_te_st", "08 01 08", OK, 0, -1, "", {}},
    {"otn_tti_te_st", "08 01 08 ac 02 08 03", OK, 0, 0, "f1=[1,44,3]", {3}},
    {"odu_odtu_remote_info", "2a 02 08 05 2a 00", OK, 0, 0, "f5=[{f1=5},{}]", {2 * kFarEnd}},
    {"odu_odtu_remote_info", "2a 02 0a 00", OK, 0, -3, "~f5=[{}]", {kFarEnd}},
    {"flexo_oper_info", "32 02 0a 00", OK, 0, -3, "~f6=[{}]", {kPeers}},
    {"flexo_oper_info", "32 03 12 01 61 32 00", OK, 0, 0, "f6=[{f2=\"a\"},{}]", {2 * kPeers, 2}},
    // records that own nothing decode without an allocator
    {"hw_mod_config_info", "08 01 10 02 18 03 20 04", NONE, 0, 0, "f1=1 f2=2 f3=3 f4=4", {}},
    {"odu_prot_st", "18 05 30 c8 01", NONE, 0, 0, "f3=1 f6=200", {}},
    {"prbs_config_info_st", "30 87 80 80 80 80 20", NONE, 0, 0, "f6=1099511627783", {}},
    {"odu_ca_cfg_info_st", "08 01", NONE, 0, 0, "f1=1", {}},
    {"odu_icpe_intf_dp_data", "08 01 10 02 18 03 20 04 28 05 30 06 50 0a", NONE, 0, 0,
     "f1=1 f2=2 f3=3 f4=4 f5=5 f6=6 f10=10", {}},
    {"odu_icpe_intf_dp_data", "4a 01 61", NONE, 0, -4, "", {}},
    {"prbs_capability_info", "08 05 10 01", NONE, 0, 0, "f1=5 f2=1", {}},
    {"prbs_capability_info", "08 05 38 01", NONE, 0, -4, "f1=5", {}},
    {"odu_icpe_intf_create_data", "10 01 1d 07 00 00 00 2a 05 0d 01 00 00 00", NONE, 0, 0, "f2=1 f3=7 f5={f1=1}", {}},
    {"odu_icpe_intf_create_data", "0a 00", NONE, 0, -4, "", {}},
    {"odu_icpe_intf_create_data", "2a 04 12 02 0a 00", NONE, 0, -4, "", {}},
    {"odu_icpe_intf_create_data", "ea 03 04 72 02 08 01", NONE, 0, -4, "", {}},
    // a nested field met again while it owns memory: refused, the first stays for the caller's free
    {"odu_tcm_st", "2a 04 0a 02 08 01 2a 00", OK, 0, -1, "f5={f1={f1=[1]}}", {1}},
    {"odu_tcm_st", "2a 02 30 01 2a 04 0a 02 08 02", OK, 0, 0, "f5={f1={f1=[2]}}", {1}},
};

INSTANTIATE_TEST_SUITE_P(Table, OtnDecode, ::testing::ValuesIn(kDecode));

// --- release ---------------------------------------------------------------------------------------------------

// The pointers a free must release, in its order, computed from the reflection independently of the engine:
// declaration order, nested records in place, the elements of a record array (element order) before the array.
void expected_releases(const vexl_reg_type &t, const uint8_t *rec, uint32_t flags, std::vector<void *> *out) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    const uint8_t *m = rec + f.off;
    const bool ptr = f.rep || f.kind == vexl_rt::K_STRING || f.kind == vexl_rt::K_BYTES;
    void *p = nullptr;
    if (ptr) std::memcpy(&p, m, sizeof p);
    if (f.rep) {
      if (!p) continue;
      if (f.kind == vexl_rt::K_MSG) {
        uint32_t cnt;
        std::memcpy(&cnt, rec + f.aux, 4);
        for (uint32_t k = 0; k < cnt; ++k)
          expected_releases(all[f.sub], static_cast<const uint8_t *>(p) + uint64_t{k} * all[f.sub].size, flags, out);
      }
      out->push_back(p);
    } else if (f.kind == vexl_rt::K_MSG) {
      expected_releases(all[f.sub], m, flags, out);
    } else if (f.kind == vexl_rt::K_STRING || (f.kind == vexl_rt::K_BYTES && !(flags & ZC))) {
      if (p) out->push_back(p);
    }
  }
}

// After a free: every pointer NULL (zero-copy bytes kept), record-array counts 0, scalar-array counts and
// byte-string lengths kept, presence bits untouched.
void check_after_free(const vexl_reg_type &t, const uint8_t *before, const uint8_t *after, uint32_t flags) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  EXPECT_EQ(0, std::memcmp(before + t.pres, after + t.pres, (t.nfields + 7) / 8)) << t.name << " presence bits";
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    void *p = nullptr, *q = nullptr;
    if (f.rep || f.kind == vexl_rt::K_STRING || f.kind == vexl_rt::K_BYTES) {
      std::memcpy(&p, before + f.off, sizeof p);
      std::memcpy(&q, after + f.off, sizeof q);
    }
    if (f.rep) {
      uint32_t c0, c1;
      std::memcpy(&c0, before + f.aux, 4);
      std::memcpy(&c1, after + f.aux, 4);
      EXPECT_EQ(nullptr, q) << t.name << " f" << f.num;
      EXPECT_EQ(f.kind == vexl_rt::K_MSG && p ? 0u : c0, c1) << t.name << " f" << f.num << " count";
    } else if (f.kind == vexl_rt::K_MSG) {
      check_after_free(all[f.sub], before + f.off, after + f.off, flags);
    } else if (f.kind == vexl_rt::K_STRING) {
      EXPECT_EQ(nullptr, q) << t.name << " f" << f.num;
    } else if (f.kind == vexl_rt::K_BYTES) {
      EXPECT_EQ(flags & ZC ? p : nullptr, q) << t.name << " f" << f.num;
      EXPECT_EQ(0, std::memcmp(before + f.aux, after + f.aux, 8)) << t.name << " length";
    } else {
      // member width by kind: bool u8 i8 u16 i16 u32 i32 enum u64 i64 fixed32 fixed32_u8 fixed64
      static const size_t kWidth[] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 4, 1, 8};
      const size_t w = kWidth[f.kind];
      EXPECT_EQ(0, std::memcmp(before + f.off, after + f.off, w)) << t.name << " f" << f.num;
    }
  }
}

std::vector<const vexl_reg_type *> otn_types() {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  std::vector<const vexl_reg_type *> out;
  for (uint32_t i = 0; i < n; ++i)
    if (std::string("otn") == all[i].unit) out.push_back(&all[i]);
  return out;
}

// Decoded records of every type, released with the recording free: the calls come in the expected order, each
// pointer once, and the record is left as a free leaves it; a second free releases nothing.
TEST(OtnRelease, EveryTypeReleasesInOrderAndLeavesCounts) {
  std::mt19937_64 rng(20);
  const auto ts = otn_types();
  ASSERT_EQ(76u, ts.size());
  for (const vexl_reg_type *t : ts) {
    for (int round = 0; round < 30; ++round) {
      Rec src(*t);
      randomise(*t, src.p(), rng);
      const std::vector<uint8_t> bytes = encode(*t, src.p());
      t->free(src.p(), free_free, nullptr, 0);
      for (uint32_t flags : {0u, ZC}) {
        RecAlloc a;
        Rec r(*t);
        ASSERT_EQ(0, t->decode(r.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &a, flags)) << t->name;
        std::vector<void *> want;
        expected_releases(*t, static_cast<const uint8_t *>(r.p()), flags, &want);
        const std::vector<uint8_t> before = r.mem;
        t->free(r.p(), RecAlloc::free, &a, flags);
        EXPECT_EQ(want, a.freed) << t->name;
        EXPECT_EQ(0u, a.balance()) << t->name;
        check_after_free(*t, before.data(), r.mem.data(), flags);
        if (!(t->flags & vexl_rt::T_OWNS)) {
          EXPECT_TRUE(a.freed.empty()) << t->name;
        }
        const size_t calls = a.freed.size();
        t->free(r.p(), RecAlloc::free, &a, flags);
        EXPECT_EQ(calls, a.freed.size()) << t->name << " second free";
      }
    }
  }
}

// The named orders, element by element.
TEST(OtnRelease, OdtuChildrenBeforeTheirArray) {
  RecAlloc a;
  vexl_odu_odtu_hw_info r;
  const auto in = unhex("08 01 12 05 0a 01 61 18 01 12 05 0a 01 62 18 03 22 03 32 01 63");
  ASSERT_EQ(0, vexl_odu_odtu_hw_info_decode_ext(&r, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  ASSERT_EQ(2u, r.f2_count);
  const std::vector<void *> want = {r.f1, r.f2[0].f1, r.f2[0].f3, r.f2[1].f1, r.f2[1].f3, r.f2, r.f4.f6};
  vexl_odu_odtu_hw_info_free_ext(&r, RecAlloc::free, &a, 0);
  EXPECT_EQ(want, a.freed);
  EXPECT_EQ(nullptr, r.f2);
  EXPECT_EQ(0u, r.f2_count);
  EXPECT_EQ(nullptr, r.f1);
  EXPECT_EQ(1u, r.f1_count);
  EXPECT_TRUE(vexl_has(r.vexl_present, vexl_odu_odtu_hw_info__bit_f2));
}

TEST(OtnRelease, OduHardwareInfoInFieldOrder) {
  const vexl_reg_type &t = type("vexl_odu_icpe_intf_hw_info");
  RecAlloc a;
  Rec r(t);
  // f8 with three arrays, f13 with a channel identifier's array and string, f79 with one array, f88 with one
  const auto in = unhex("42 06 08 01 10 02 18 03 6a 07 22 05 50 01 72 01 61 fa 04 02 08 04 c2 05 02 08 05");
  ASSERT_EQ(0, t.decode(r.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0));
  auto *rec = static_cast<vexl_odu_icpe_intf_hw_info *>(r.p());
  const std::vector<void *> want = {rec->f8.f1, rec->f8.f2, rec->f8.f3, rec->f13.f4.f10, rec->f13.f4.f14,
                                    rec->f79.f1, rec->f88.f1};
  t.free(r.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(want, a.freed);
  EXPECT_EQ(1u, rec->f8.f2_count);
  EXPECT_EQ(0u, a.balance());
}

TEST(OtnRelease, ByteStringFollowsTheFlags) {
  const auto in = unhex("12 02 01 02");
  for (uint32_t flags : {0u, ZC}) {
    RecAlloc a;
    vexl_otu_icpe_intf_update_nfn_data r;
    ASSERT_EQ(0, vexl_otu_icpe_intf_update_nfn_data_decode_ext(&r, in.data(), in.size(), RecAlloc::alloc, &a, flags));
    const uint8_t *p = r.f2;
    vexl_otu_icpe_intf_update_nfn_data_free_ext(&r, RecAlloc::free, &a, flags);
    EXPECT_EQ(flags ? p : nullptr, r.f2);
    EXPECT_EQ(flags ? 0u : 1u, a.freed.size());
    EXPECT_EQ(2u, r.f2_len);
    EXPECT_EQ(0u, a.balance());
  }
}

TEST(OtnRelease, CapabilityListsDropTheirCount) {
  RecAlloc a;
  vexl_odu_capability r;
  const auto in = unhex("0a 00 0a 00 0a 05 0d 01 00 00 00");
  ASSERT_EQ(0, vexl_odu_capability_decode_ext(&r, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  ASSERT_EQ(3u, r.f1_count);
  vexl_odu_capability_free_ext(&r, RecAlloc::free, &a, 0);
  EXPECT_EQ(1u, a.freed.size());
  EXPECT_EQ(nullptr, r.f1);
  EXPECT_EQ(0u, r.f1_count);
  EXPECT_TRUE(vexl_has(r.vexl_present, vexl_odu_capability__bit_f1));
}

// --- duplicate ----------------------------------------------------------------------------------------------------

struct DupCase {
  const char *type;
  const char *source;  // record text
  AllocMode mode;
  int rc;
  const char *copy;    // the destination afterwards
};

void PrintTo(const DupCase &c, std::ostream *os) { *os << c.type << " " << c.source; }

class OtnDuplicate : public ::testing::TestWithParam<DupCase> {};

TEST_P(OtnDuplicate, FailureMap) {
  const DupCase &c = GetParam();
  const vexl_reg_type &t = type(tname(c.type));
  Rec src(t);
  std::string err;
  ASSERT_TRUE(parse(t, src.p(), c.source, &err)) << err;
  RecAlloc a;
  a.fail_all = c.mode == FAIL_ALL;
  Rec dst(t);
  EXPECT_EQ(c.rc, t.duplicate(dst.p(), src.p(), c.mode == NONE ? nullptr : RecAlloc::alloc, &a));
  EXPECT_EQ(c.copy, dump(t, dst.p()));
  t.free(dst.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
  t.free(src.p(), free_free, nullptr, 0);
}

const DupCase kDup[] = {
    {"odu_xconnect_endpt_st", "~f1=[{f2=1},{},{}] f2=5 f3={f1=\"abc\" f2=9}", NONE, -4, "f2=5 f3={f2=9}"},
    {"odu_xconnect_endpt_st", "~f1=[{f2=1},{},{}] f2=5 f3={f1=\"abc\" f2=9}", OK, 0,
     "~f1=[{f2=1},{},{}] f2=5 f3={f1=\"abc\" f2=9}"},
    {"odu_link_capability", "f1=3 f2={f1=[{}] f2=[{}] f3=[{}] f4=[{}] f5=[{}]} f3={f1=[{}] f2=[{}] f3=[{}]}",
     FAIL_ALL, -4, "f1=3 f2={} f3={}"},
    {"odu_odtu_remote_info", "f1=1 f2=2 f3=[3] f4=4 f5=[{f2=[5]}] f6=\"x\"", FAIL_ALL, -4, "f1=1 f2=2 f4=4"},
    {"otn_tti_st", "f1={f1=[1] f2=[2] f3=[3] f4=4} f2={f1=[1] f2=[2] f3=[3] f5=5} f3={f1=[1] f2=[2] f3=[3]} "
                   "f4={f1=[1] f2=[2] f3=[3]} f5={f1=[1] f2=[2] f3=[3] f6=6} f6=1",
     FAIL_ALL, -4, "f1={f4=4} f2={f5=5} f3={} f4={} f5={f6=6} f6=1"},
    {"flexo_info", "f1=300 f2=[1,2]", NONE, -4, "f1=300"},
    {"flexo_oper_info", "f1=1 f2=2 f3=[3] f4=4 f5=[5] f6=[{f2=\"ab\"}]", FAIL_ALL, -4, "f1=1 f2=2 f4=4"},
    {"odg_odu_info", "f4={f10=[1] f14=\"a\" f1=1} f5={f10=[1] f14=\"a\"} f6={f10=[1] f14=\"a\"} "
                     "f7={f10=[1] f14=\"a\" f18=7} f8=8 f17={f1=1}",
     FAIL_ALL, -4, "f4={f1=1} f5={} f6={} f7={f18=7} f8=8 f17={f1=1}"},
    {"odu_icpe_intf_hw_info", "f1={f1=1} f8={f1=[1] f4=4} f79={f2=[2]} f86={f1=1} f90=5 f91={f6=6}", FAIL_ALL, -4,
     "f1={f1=1} f8={f4=4} f79={} f86={f1=1} f90=5 f91={f6=6}"},
    {"otn_intf_sec_admin_state_update", "f1=7 f2=1", NONE, 0, "f1=7 f2=1"},
};

INSTANTIATE_TEST_SUITE_P(Table, OtnDuplicate, ::testing::ValuesIn(kDup));

// An allocator that fails only for the array of the second ODTU child: that member is left empty with its bit
// clear, the rest is copied, the child block and the outer bit are kept.
TEST(OtnDuplicateDetail, OneFailingElementArray) {
  vexl_odu_odtu_hw_info src;
  RecAlloc keep;
  const auto in = unhex("12 02 18 01 12 04 10 02 18 02");  // f2=[{f3=[1]},{f2=2 f3=[2]}]
  ASSERT_EQ(0, vexl_odu_odtu_hw_info_decode_ext(&src, in.data(), in.size(), RecAlloc::alloc, &keep, 0));
  ASSERT_EQ(2u, src.f2_count);
  RecAlloc a;
  a.fail_at = 3;  // 1: the element block, 2: element 0's array, 3: element 1's array
  vexl_odu_odtu_hw_info dst;
  std::memset(&dst, 0, sizeof dst);
  EXPECT_EQ(-4, vexl_odu_odtu_hw_info_duplicate(&dst, &src, RecAlloc::alloc, &a));
  const vexl_reg_type &t = type("vexl_odu_odtu_hw_info");
  EXPECT_EQ("f2=[{f3=[1]},{f2=2}]", dump(t, &dst));
  vexl_odu_odtu_hw_info_free_ext(&dst, RecAlloc::free, &a, 0);
  vexl_odu_odtu_hw_info_free_ext(&src, RecAlloc::free, &keep, 0);
  EXPECT_EQ(0u, a.balance());
  EXPECT_EQ(0u, keep.balance());
}

// --- encoding: gather entries, short buffers, empty types --------------------------------------------------------

TEST(OtnEncode, GatherEntries) {
  // a TCM entry with a present trail trace: the nested record's entry, then the whole message
  vexl_odu_tcm_st tcm;
  const auto in = unhex("08 01 2a 02 30 01");
  ASSERT_EQ(0, vexl_odu_tcm_st_decode_ext(&tcm, in.data(), in.size(), nullptr, nullptr, 0));
  uint8_t buf[16];
  vexl_gather_entry g[4];
  uint32_t cap = 4;
  ASSERT_EQ(6u, vexl_odu_tcm_st_encode_ext(&tcm, buf, sizeof buf, g, &cap, 0));
  ASSERT_EQ(2u, cap);
  EXPECT_EQ(buf + 4, g[0].ptr);
  EXPECT_EQ(2u, g[0].len);
  EXPECT_EQ(buf, g[1].ptr);
  EXPECT_EQ(6u, g[1].len);
  // capacity 0 stores nothing and reports what it would need
  cap = 0;
  EXPECT_EQ(6u, vexl_odu_tcm_st_encode_ext(&tcm, buf, sizeof buf, g, &cap, 0));
  EXPECT_EQ(2u, cap);
  vexl_odu_tcm_st plain;
  const auto one = unhex("08 01");
  ASSERT_EQ(0, vexl_odu_tcm_st_decode_ext(&plain, one.data(), one.size(), nullptr, nullptr, 0));
  cap = 0;
  EXPECT_EQ(2u, vexl_odu_tcm_st_encode_ext(&plain, buf, sizeof buf, g, &cap, 0));
  EXPECT_EQ(1u, cap);
  // record-array elements each report an entry, in array order, before the holder; empty ones none
  vexl_odu_capability caps;
  const auto ci = unhex("0a 05 15 01 00 00 00 0a 00 0a 05 0d 02 00 00 00");
  ASSERT_EQ(0, vexl_odu_capability_decode_ext(&caps, ci.data(), ci.size(), malloc_alloc, nullptr, 0));
  cap = 4;
  ASSERT_EQ(ci.size(), vexl_odu_capability_encode_ext(&caps, buf, sizeof buf, g, &cap, 0));
  ASSERT_EQ(3u, cap);
  EXPECT_EQ(buf + 2, g[0].ptr);
  EXPECT_EQ(buf + 11, g[1].ptr);
  EXPECT_EQ(buf, g[2].ptr);
  EXPECT_EQ(ci.size(), g[2].len);
  vexl_odu_capability_free_ext(&caps, free_free, nullptr, 0);
}

TEST(OtnEncode, EmptyTypesWriteNothingAndNoEntry) {
  for (const char *n : {"gcc_icpe_intf_update_nfn_data", "gcc_icpe_intf_hw_info", "odu_group_icpe_intf_update_nfn_data",
                        "odu_group_icpe_intf_dp_data"}) {
    const vexl_reg_type &t = type(tname(n));
    EXPECT_TRUE(t.flags & vexl_rt::T_EMPTY) << n;
    Rec r(t, 0x33);
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    vexl_gather_entry g[1];
    uint32_t cap = 1;
    EXPECT_EQ(0u, t.encode(r.p(), buf, sizeof buf, g, &cap, 0)) << n;
    EXPECT_EQ(0u, cap) << n;
    EXPECT_EQ(0xEE, buf[0]);
    RecAlloc a;
    Rec d(t);
    EXPECT_EQ(0, t.duplicate(d.p(), r.p(), nullptr, nullptr));
    t.free(r.p(), RecAlloc::free, &a, 0);
    EXPECT_TRUE(a.freed.empty());
  }
}

// A string that does not fit: its key and length are written as far as they fit, none of its characters, and
// the result is the full length; shorter buffers write a prefix of the full encoding.
TEST(OtnEncode, ShortBuffers) {
  vexl_peers_info p;
  const auto in = unhex("08 01 12 03 61 62 63");
  ASSERT_EQ(0, vexl_peers_info_decode_ext(&p, in.data(), in.size(), malloc_alloc, nullptr, 0));
  for (uint64_t len = 0; len <= in.size(); ++len) {
    std::vector<uint8_t> buf(in.size(), 0xEE);
    EXPECT_EQ(in.size(), vexl_peers_info_encode_ext(&p, buf.data(), len, nullptr, nullptr, 0));
    for (uint64_t i = 0; i < in.size(); ++i) {
      const bool body = i >= 4;
      const uint8_t want = i < len && (!body || len == in.size()) ? in[i] : 0xEE;
      EXPECT_EQ(want, buf[i]) << "len " << len << " byte " << i;
    }
  }
  vexl_peers_info_free_ext(&p, free_free, nullptr, 0);
}

// --- reset ----------------------------------------------------------------------------------------------------

// Decoding clears the ODU-group record inside the ODU hardware info (its own reset routine) down to its nested
// records: members and declared presence bits; the spare bit of the last presence byte is not touched.
TEST(OtnReset, OduGroupRecordClearedByHardwareInfoDecode) {
  vexl_odu_icpe_intf_hw_info r;
  std::memset(&r, 0xFF, sizeof r);
  r.f13.f4.f10 = nullptr;
  const auto in = unhex("a8 05 01");
  ASSERT_EQ(0, vexl_odu_icpe_intf_hw_info_decode_ext(&r, in.data(), in.size(), nullptr, nullptr, 0));
  EXPECT_EQ("f85=1", dump(type("vexl_odu_icpe_intf_hw_info"), &r));
  EXPECT_EQ(0u, r.f13.f8);
  EXPECT_EQ(nullptr, r.f13.f4.f14);
  EXPECT_EQ(0u, r.f13.f4.f10_count);
  // 23 declared bits in three bytes: the last bit of the third byte is spare
  EXPECT_EQ(0x80, r.f13.vexl_present[2]);
  EXPECT_EQ(0, r.f13.vexl_present[0]);
  // 92 declared bits in twelve bytes: the top four bits of the last byte are spare
  EXPECT_EQ(0xF0, r.vexl_present[11] & 0xF0);
}

}  // namespace

}  // namespace otn_cases_test
