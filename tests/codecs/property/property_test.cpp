// Properties over every registered type: random record -> encode -> decode -> same record -> duplicate -> same
// bytes -> free both -> allocator balance 0; plus allocation failure at every call, zero-copy, short buffers and
// gather counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"

using namespace vexltest;

namespace {

constexpr int kRounds = 60;

std::vector<const vexl_reg_type *> all_types() {
  uint32_t n = 0;
  const vexl_reg_type *t = types(&n);
  std::vector<const vexl_reg_type *> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(&t[i]);
  return v;
}

// The same message with its top-level fields in reverse order (each field's run kept whole): decoding it takes the
// table loop where the in-order encoding takes the generated in-order decoders.
std::vector<uint8_t> fields_reversed(const std::vector<uint8_t> &b) {
  auto varint = [&](size_t &p) {
    uint64_t v = 0;
    for (unsigned s = 0; p < b.size(); s += 7) {
      const uint8_t c = b[p++];
      v |= static_cast<uint64_t>(c & 0x7F) << s;
      if (!(c & 0x80)) break;
    }
    return v;
  };
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> runs;  // field number, bytes of its run
  for (size_t p = 0; p < b.size();) {
    const size_t start = p;
    const uint64_t tag = varint(p);
    switch (tag & 7) {
      case 0: varint(p); break;
      case 1: p += 8; break;
      case 5: p += 4; break;
      default: p += varint(p); break;
    }
    p = std::min(p, b.size());
    if (runs.empty() || runs.back().first != tag >> 3) runs.push_back({tag >> 3, {}});
    runs.back().second.insert(runs.back().second.end(), b.begin() + start, b.begin() + p);
  }
  std::vector<uint8_t> out;
  for (auto r = runs.rbegin(); r != runs.rend(); ++r) out.insert(out.end(), r->second.begin(), r->second.end());
  return out;
}

class EveryType : public ::testing::TestWithParam<const vexl_reg_type *> {};

TEST_P(EveryType, RoundTripDuplicateFree) {
  const vexl_reg_type &t = *GetParam();
  std::mt19937_64 rng(std::hash<std::string>{}(t.name));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Rec orig(t);
    randomise(t, orig.p(), rng);
    const std::vector<uint8_t> bytes = encode(t, orig.p());
    const std::string want = dump(t, orig.p(), true);

    RecAlloc a;
    Rec dec(t, 0xC3);
    ASSERT_EQ(0, t.decode(dec.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &a, 0)) << hex(bytes);
    EXPECT_EQ(want, dump(t, dec.p(), true));
    EXPECT_EQ(hex(bytes), hex(encode(t, dec.p())));

    // Out of order: the same record through the table loop.
    const std::vector<uint8_t> reversed = fields_reversed(bytes);
    Rec rev(t, 0x5A);
    ASSERT_EQ(0, t.decode(rev.p(), reversed.data(), reversed.size(), RecAlloc::alloc, &a, 0)) << hex(reversed);
    EXPECT_EQ(want, dump(t, rev.p(), true)) << hex(reversed);
    t.free(rev.p(), RecAlloc::free, &a, 0);

    Rec dup(t, 0x3C);
    ASSERT_EQ(0, t.duplicate(dup.p(), dec.p(), RecAlloc::alloc, &a));
    EXPECT_EQ(hex(bytes), hex(encode(t, dup.p())));
    t.free(dup.p(), RecAlloc::free, &a, 0);
    t.free(dec.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(0u, a.balance());
    EXPECT_EQ(0, a.bad_frees);

    // Zero copy: byte strings point into the input; the same bytes come out; only the copies are freed.
    RecAlloc z;
    Rec zc(t);
    ASSERT_EQ(0, t.decode(zc.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &z, VEXL_FLAG_ZERO_COPY));
    EXPECT_EQ(hex(bytes), hex(encode(t, zc.p())));
    t.free(zc.p(), RecAlloc::free, &z, VEXL_FLAG_ZERO_COPY);
    EXPECT_EQ(0u, z.balance());

    // Allocation failure at every call: -4, and what was allocated is still released by free.
    RecAlloc count;
    Rec c(t);
    ASSERT_EQ(0, t.decode(c.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &count, 0));
    t.free(c.p(), RecAlloc::free, &count, 0);
    for (long k = 1; k <= count.calls; ++k) {
      RecAlloc f;
      f.fail_at = k;
      Rec r(t);
      EXPECT_EQ(-4, t.decode(r.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &f, 0)) << "call " << k;
      t.free(r.p(), RecAlloc::free, &f, 0);
      EXPECT_EQ(0u, f.balance());
    }
    if (count.calls) {
      Rec r(t);
      EXPECT_EQ(-4, t.decode(r.p(), bytes.data(), bytes.size(), nullptr, nullptr, 0));
    }

    // Short buffers: the result never changes, and what is written is the full encoding's bytes or untouched.
    if (!bytes.empty()) {
      const uint64_t len = rng() % bytes.size();
      std::vector<uint8_t> buf(bytes.size(), 0xEE);
      EXPECT_EQ(bytes.size(), t.encode(orig.p(), buf.data(), len, nullptr, nullptr, 0));
      for (size_t i = 0; i < buf.size(); ++i) {
        if (i >= len || buf[i] != bytes[i]) {
          ASSERT_EQ(0xEE, buf[i]) << "byte " << i << " of " << len;
        }
      }
    }

    // Gather: the count does not depend on the capacity; the last entry is the whole message.
    std::vector<uint8_t> out(bytes.size() + 1);
    vexl_gather_entry g[64];
    uint32_t n0 = 0, n64 = 64;
    t.encode(orig.p(), out.data(), out.size(), g, &n0, 0);
    t.encode(orig.p(), out.data(), out.size(), g, &n64, 0);
    EXPECT_EQ(n0, n64);
    if (!bytes.empty() && n64 && n64 <= 64) {
      EXPECT_EQ(out.data(), g[n64 - 1].ptr);
      EXPECT_EQ(bytes.size(), g[n64 - 1].len);
    } else {
      EXPECT_EQ(bytes.empty() ? 0u : n64, n64);
    }
    t.free(orig.p(), free_free, nullptr, 0);
  }
}

// Flag bits a caller does not know of never spare the record its reset: two records of the same garbage decode
// an empty message to the same bytes whatever the unknown bits.
TEST_P(EveryType, UnknownFlagBitsKeepTheReset) {
  const vexl_reg_type &t = *GetParam();
  for (uint32_t flags : {0x80000000u, 0xFFFFFFFEu}) {
    Rec plain(t, 0xA7), odd(t, 0xA7);
    ASSERT_EQ(0, t.decode(plain.p(), nullptr, 0, nullptr, nullptr, 0));
    ASSERT_EQ(0, t.decode(odd.p(), nullptr, 0, nullptr, nullptr, flags));
    EXPECT_EQ(0, std::memcmp(plain.p(), odd.p(), t.size)) << std::hex << flags;
  }
}

// What the reset must leave of a record tree, worked out from the layout alone: every member before a record's
// presence bytes zeroed (its own padding with it), initial values stored, the declared presence bits cleared; the
// undeclared bits, and the bytes after an embedded record's presence bits, as they were. An empty embedded record
// keeps its reserved byte.
void expected_reset(const vexl_reg_type *all, const vexl_reg_type &t, uint8_t *img, const uint8_t *old, bool top) {
  if (!t.nfields) {
    if (!top) std::memcpy(img, old, t.size);
    return;
  }
  std::memset(img, 0, t.pres);
  if (!top) std::memcpy(img + t.pres, old + t.pres, t.size - t.pres);
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    uint8_t *m = img + f.off;
    if (f.rep || f.kind == vexl_rt::K_STRING || f.kind == vexl_rt::K_BYTES) continue;
    if (f.kind == vexl_rt::K_MSG) {
      expected_reset(all, all[f.sub], m, old + f.off, false);
      continue;
    }
    switch (vexl_rt::kKindWidth[f.kind]) {
      case 1: *m = static_cast<uint8_t>(f.def); break;
      case 2: { const uint16_t v = static_cast<uint16_t>(f.def); std::memcpy(m, &v, 2); break; }
      case 4: { const uint32_t v = static_cast<uint32_t>(f.def); std::memcpy(m, &v, 4); break; }
      default: std::memcpy(m, &f.def, 8); break;
    }
  }
  for (uint32_t b = 0; b < t.nfields; ++b) img[t.pres + b / 8] &= static_cast<uint8_t>(~(1u << (b % 8)));
}

// Decoding an empty message over a record of random bytes leaves exactly that, byte for byte, whether the type's
// generated reset zeroes ranges or works through the tree in wide blocks.
TEST_P(EveryType, ResetLeavesOnlyWhatTheLayoutKeeps) {
  const vexl_reg_type &t = *GetParam();
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  std::mt19937_64 rng(std::hash<std::string>{}(t.name) ^ 0x5eed);
  for (int round = 0; round < 3; ++round) {
    Rec r(t);
    for (auto &b : r.mem) b = static_cast<uint8_t>(rng());
    if (round == 1) std::fill(r.mem.begin(), r.mem.end(), 0xFF);
    std::vector<uint8_t> want = r.mem;
    expected_reset(all, t, want.data(), r.mem.data(), true);
    ASSERT_EQ(0, t.decode(r.p(), nullptr, 0, nullptr, nullptr, 0));
    for (uint32_t i = 0; i < t.size; ++i)
      ASSERT_EQ(want[i], r.mem[i]) << "byte " << i << " of " << t.size << ", round " << round;
  }
}

// Every presence bit inside a record embedded by value, at any depth, that a field gives bytes to (a scalar or a
// nested record; not the arrays and byte strings, which a reset leaves empty): (offset of its presence byte, mask).
void inner_bits(const vexl_reg_type *all, const vexl_reg_type &t, uint32_t base,
                std::vector<std::pair<uint32_t, uint8_t>> &out) {
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    if (f.rep || f.kind == vexl_rt::K_STRING || f.kind == vexl_rt::K_BYTES) continue;
    out.push_back({base + t.pres + f.bit / 8u, static_cast<uint8_t>(1u << (f.bit % 8u))});
    if (f.kind == vexl_rt::K_MSG) inner_bits(all, all[f.sub], base + f.off, out);
  }
}

// An embedded record whose own bit is clear is still written when any bit inside it is set, and only then: one
// bit at a time over a reset record, every one of them, so that a presence byte the generated summary of the tree
// leaves out (or masks off) shows as a missing part.
TEST_P(EveryType, AnyBitInsideAnEmbeddedRecordWritesIt) {
  const vexl_reg_type &t = *GetParam();
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  Rec clean(t, 0x6B);
  ASSERT_EQ(0, t.decode(clean.p(), nullptr, 0, nullptr, nullptr, 0));
  EXPECT_EQ("", hex(encode(t, clean.p())));
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    if (f.rep || f.kind != vexl_rt::K_MSG) continue;
    std::vector<std::pair<uint32_t, uint8_t>> bits;
    inner_bits(all, all[f.sub], f.off, bits);
    for (auto [at, mask] : bits) {
      Rec r = clean;
      r.mem[at] |= mask;
      const std::vector<uint8_t> b = encode(t, r.p());
      ASSERT_FALSE(b.empty()) << f.name << ": presence byte " << at << " mask " << int(mask);
      uint64_t key = 0;
      for (unsigned s = 0, k = 0; k < b.size(); ++k, s += 7) {
        key |= static_cast<uint64_t>(b[k] & 0x7F) << s;
        if (!(b[k] & 0x80)) break;
      }
      EXPECT_EQ(f.num, key >> 3) << f.name << ": presence byte " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryType, ::testing::ValuesIn(all_types()),
                         [](const ::testing::TestParamInfo<const vexl_reg_type *> &i) {
                           return std::string(i.param->name);
                         });

TEST(Registry, HoldsEveryClientType) {
  uint32_t n = 0;
  const vexl_reg_type *t = types(&n);
  std::map<std::string, int> per_unit;
  for (uint32_t i = 0; i < n; ++i) ++per_unit[t[i].unit];
  EXPECT_EQ(24, per_unit["eth"]);
  EXPECT_EQ(6, per_unit["macsec"]);
  EXPECT_EQ(5, per_unit["testa"]);
  EXPECT_EQ(5, per_unit["testb"]);
  for (auto [u, n] : {std::pair{"optics", 48}, {"otn", 76}, {"sonet", 34}, {"cpri", 14}, {"cem", 12}, {"fc", 18},
                      {"t1e1", 12}})
    EXPECT_EQ(n, per_unit[u]) << u;
}

}  // namespace
