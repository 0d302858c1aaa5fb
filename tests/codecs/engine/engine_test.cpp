// Engine behaviour, tested once on the synthetic quirks units (every kind, gaps, declaration order, defaults,
// repeated runs, skip policies, check orders, gather modes, cross-unit parts) through their exported functions.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_support.h"
#include "vexl_quirks.h"

using namespace vexltest;

namespace {

enum AllocMode { OK, NONE, FAIL };

struct DecodeCase {
  const char *type;
  const char *hex;
  AllocMode mode;
  long fail_at;
  uint32_t flags;
  int rc;
  const char *dump;
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.type << " <- " << c.hex; }

std::string tname(const char *t) { return std::string("vexl_") + t; }

void run_decode(const DecodeCase &c) {
  SCOPED_TRACE(std::string(c.type) + " <- " + c.hex);
  const vexl_reg_type &t = type(tname(c.type));
  RecAlloc a;
  a.fail_at = c.mode == FAIL ? c.fail_at : -1;
  Rec r(t, 0xA5);
  std::vector<uint8_t> in = unhex(c.hex);
  int rc = t.decode(r.p(), in.data(), in.size(), c.mode == NONE ? nullptr : RecAlloc::alloc, &a, c.flags);
  EXPECT_EQ(c.rc, rc);
  EXPECT_EQ(c.dump, dump(t, r.p()));
  t.free(r.p(), RecAlloc::free, &a, c.flags);
  EXPECT_EQ(0u, a.balance());
  EXPECT_EQ(0, a.bad_frees);
}

const DecodeCase kReaders[] = {
    {"qk_scalars", "30 ff ff ff ff 0f", OK, 0, 0, 0, "f6=4294967295"},
    {"qk_scalars", "30 ff ff ff ff ff ff ff ff ff 01", OK, 0, 0, 0, "f6=4294967295"},
    {"qk_scalars", "30 ff ff ff ff 7f", OK, 0, 0, 0, "f6=4294967295"},     // byte 5 gives only 4 bits
    {"qk_scalars", "30 85 80 80 80 80 01", OK, 0, 0, 0, "f6=5"},          // 2^35 + 5
    {"qk_scalars", "18 ff ff ff ff ff ff ff ff ff 01", OK, 0, 0, 0, "f3=-1"},
    {"qk_scalars", "28 ff ff ff ff 0f", OK, 0, 0, 0, "f5=-1"},
    {"qk_scalars", "b0 80 80 80 80 80 00 05", OK, 0, 0, 0, "f6=5"},       // 7-byte tag
    {"qk_scalars", "10 ac 02", OK, 0, 0, 0, "f2=44"},
    {"qk_scalars", "20 f0 a2 04", OK, 0, 0, 0, "f4=4464"},
    {"qk_scalars", "08 02", OK, 0, 0, 0, "f1=1"},
    {"qk_scalars", "08 80 80 80 80 10", OK, 0, 0, 0, "f1=0"},             // 2^32: low 32 bits are 0
    {"qk_scalars", "48 80 80 80 80 80 80 80 80 80 01", OK, 0, 0, 0, "f9=9223372036854775808"},
    {"qk_scalars", "48 ff ff ff ff ff ff ff ff ff ff 01", OK, 0, 0, 0, "f9=18446744073709551615"},
    {"qk_scalars", "48 ff ff ff ff ff ff ff ff ff 00", OK, 0, 0, 0, "f9=9223372036854775807"},
    {"qk_scalars", "50 ff ff ff ff ff ff ff ff ff 01", OK, 0, 0, 0, "f10=-1"},
    {"qk_scalars", "5d 01 02 03 04", OK, 0, 0, 0, "f11=67305985"},
    {"qk_scalars", "65 41 02 00 00", OK, 0, 0, 0, "f12=65"},
    {"qk_scalars", "69 01 00 00 00 00 00 00 80", OK, 0, 0, 0, "f13=9223372036854775809"},
    {"qk_scalars", "80 01 07", OK, 0, 0, 0, "f16=7"},
    {"qk_scalars", "30 01 30 02", OK, 0, 0, 0, "f6=2"},                   // last wins
    {"qk_scalars", "30 80", OK, 0, 0, -1, ""},
    {"qk_scalars", "80", OK, 0, 0, -1, ""},
    {"qk_scalars", "48 ff ff", OK, 0, 0, -1, ""},
    {"qk_scalars", "5d 01 02 03", OK, 0, 0, -1, ""},
    {"qk_scalars", "65 41 00 00", OK, 0, 0, -1, ""},
    {"qk_scalars", "69 01 00 00 00 00 00 00", OK, 0, 0, -1, ""},
    {"qk_scalars", "", NONE, 0, 0, 0, ""},
    {"qk_scalars", "08 01 10 05", NONE, 0, 0, 0, "f1=1 f2=5"},            // no allocator needed
    // With more input after them than the longest varint, the readers take several bytes at once.
    {"qk_scalars", "30 85 80 80 80 10 48 05", OK, 0, 0, 0, "f6=5 f9=5"},
    {"qk_scalars", "30 ff ff ff ff ff ff ff ff ff 01 48 05", OK, 0, 0, 0, "f6=4294967295 f9=5"},
    {"qk_scalars", "48 ff ff ff ff ff ff ff ff 7f 30 07", OK, 0, 0, 0, "f6=7 f9=9223372036854775807"},
    {"qk_scalars", "48 ff ff ff ff ff ff ff ff ff 01 30 07", OK, 0, 0, 0, "f6=7 f9=18446744073709551615"},
    {"qk_scalars", "48 ff ff ff ff ff ff ff ff ff ff 01 30 07", OK, 0, 0, 0, "f6=7 f9=18446744073709551615"},
    {"qk_scalars", "50 ff ff ff ff ff ff ff ff ff 01 08 01 10 02", OK, 0, 0, 0, "f1=1 f2=2 f10=-1"},
    // A failure keeps the bits of the fields before it, in both presence bytes.
    {"qk_scalars", "08 01 10 05 18 01 20 01 28 01 30 01 38 01 40 01 48 01 50 80", OK, 0, 0, -1,
     "f1=1 f2=5 f3=1 f4=1 f5=1 f6=1 f7=1 f8=1 f9=1"},
};

const DecodeCase kSkip[] = {
    {"qk_scalars", "70 05 30 01", OK, 0, 0, 0, "f6=1"},
    {"qk_scalars", "00 05 30 07", OK, 0, 0, 0, "f6=7"},                   // field 0 is never declared
    {"qk_scalars", "71 01 02 03 04 05 06 07 08 30 01", OK, 0, 0, 0, "f6=1"},
    {"qk_scalars", "75 01 02 03 04 30 01", OK, 0, 0, 0, "f6=1"},
    {"qk_scalars", "72 02 aa bb 30 01", OK, 0, 0, 0, "f6=1"},
    {"qk_scalars", "72 80 80 80 80 10 30 01", OK, 0, 0, 0, "f6=1"},       // length 2^32: low 32 bits
    {"qk_scalars", "30 01 71 01 02", OK, 0, 0, 0, "f6=1"},                // truncated unknown at the end
    {"qk_scalars", "30 01 75 01", OK, 0, 0, 0, "f6=1"},
    {"qk_scalars", "30 01 72 05 01", OK, 0, 0, 0, "f6=1"},
    {"qk_scalars", "72 ff ff ff ff 0f", OK, 0, 0, 0, ""},
    {"qk_scalars", "70 80", OK, 0, 0, -1, ""},                            // a varint never ends early
    {"qk_scalars", "72 80", OK, 0, 0, -1, ""},
    {"qk_scalars", "73", OK, 0, 0, -2, ""},
    {"qk_scalars", "74", OK, 0, 0, -2, ""},
    {"qk_scalars", "30 01 76", OK, 0, 0, -2, "f6=1"},
    {"qk_scalars", "77", OK, 0, 0, -2, ""},
    {"qk_strict", "08 01 12 05 01", OK, 0, 0, -1, "f1=1"},                // strict type
    {"qk_strict", "08 01 11 01", OK, 0, 0, -1, "f1=1"},
    {"qk_strict", "08 01 15 01", OK, 0, 0, -1, "f1=1"},
    {"qk_strict", "12 01 01 08 01", OK, 0, 0, 0, "f1=1"},
    {"qx_leaf", "1a 05 01", OK, 0, 0, -1, ""},                            // strict unit
    {"qk_empty", "08 01 12 02 aa bb", NONE, 0, 0, 0, ""},
    {"qk_empty", "0b", OK, 0, 0, -2, ""},
    {"qk_empty", "08", OK, 0, 0, -1, ""},
    {"qk_empty", "0a 05 01", OK, 0, 0, 0, ""},
};

const DecodeCase kWireType[] = {
    {"qk_scalars", "32 00", OK, 0, 0, -3, ""},
    {"qk_scalars", "09 00 00 00 00 00 00 00 00", OK, 0, 0, -3, ""},
    {"qk_scalars", "58 01", OK, 0, 0, -3, ""},          // fixed32 sent as varint
    {"qk_scalars", "0b", OK, 0, 0, -3, ""},             // known field, group wire type
    {"qk_ptrs", "08 00", OK, 0, 0, -3, ""},
    {"qk_ptrs", "08 00", NONE, 0, 0, -3, ""},           // before anything is read or allocated
    {"qk_holder", "08 00", OK, 0, 0, -3, ""},
    {"qk_holder", "1a 02 08 00 1a 00", OK, 0, 0, -3, "~f3=[{},{}]"},  // array attached before its elements
};

const DecodeCase kStrings[] = {
    {"qk_ptrs", "0a 02 61 62", OK, 0, 0, 0, "f1=\"ab\""},
    {"qk_ptrs", "0a 00", OK, 0, 0, 0, "f1=\"\""},
    {"qk_ptrs", "0a 01 61 0a 01 62", OK, 0, 0, -1, "f1=\"a\""},
    {"qk_ptrs", "0a 01 61", NONE, 0, 0, -4, ""},
    {"qk_ptrs", "0a 01 61", NONE, 0, VEXL_FLAG_ZERO_COPY, -4, ""},   // zero-copy never applies to strings
    {"qk_ptrs", "0a 01 61", FAIL, 1, 0, -4, ""},
    {"qk_ptrs", "0a 05 61", OK, 0, 0, -1, ""},
    {"qk_ptrs", "0a 05 61", NONE, 0, 0, -4, ""},                     // state and allocator first
    {"qx_part", "0a 05 61", NONE, 0, 0, -1, ""},                     // bounds first
    {"qx_part", "0a 01 61 0a 05 61", OK, 0, 0, -1, "f1=\"a\""},
    {"qx_part", "0a 01 61 0a 01 62", OK, 0, 0, -1, "f1=\"a\""},
    {"qk_ptrs", "12 02 01 02", OK, 0, 0, 0, "f2=x'0102'"},
    {"qk_ptrs", "12 00", OK, 0, 0, 0, "f2=x''"},
    {"qk_ptrs", "12 00", FAIL, 1, 0, -4, ""},                        // alloc(0) is still an allocation
    {"qk_ptrs", "12 02 01 02", NONE, 0, VEXL_FLAG_ZERO_COPY, 0, "f2=x'0102'"},
    {"qk_ptrs", "12 01 01 12 01 02", OK, 0, 0, -1, "f2=x'01'"},
    {"qk_ptrs", "12 01 01 12 01 02", OK, 0, VEXL_FLAG_ZERO_COPY, -1, "f2=x'01'"},
    {"qk_ptrs", "12 03 01", OK, 0, 0, -1, ""},
};

const DecodeCase kRuns[] = {
    {"qk_ptrs", "18 01 18 02 20 05", OK, 0, 0, 0, "f3=[1,2] f4=5"},
    {"qk_ptrs", "18 01 20 05 18 02", OK, 0, 0, -1, "f3=[1] f4=5"},
    {"qk_ptrs", "1a 02 01 02", OK, 0, 0, -3, ""},                    // packed form
    {"qk_ptrs", "18 05 1a 07", OK, 0, 0, 0, "f3=[5,7]"},             // later tag read in the field's form
    {"qk_ptrs", "18 01 18", OK, 0, 0, -1, ""},
    {"qk_ptrs", "18 01 18 80", OK, 0, 0, -1, ""},
    {"qk_ptrs", "18 01 80", OK, 0, 0, -1, ""},                       // truncated following tag
    {"qk_ptrs", "18 01", NONE, 0, 0, -4, ""},
    {"qk_ptrs", "18 01 18 02", FAIL, 1, 0, -4, ""},
    {"qk_holder", "20 02 20 00", OK, 0, 0, 0, "f4=[1,0]"},
    {"qk_holder", "28 ac 02 28 ff 01", OK, 0, 0, 0, "f5=[44,255]"},
    {"qk_holder", "30 ff ff ff ff ff ff ff ff ff 01", OK, 0, 0, 0, "f6=[18446744073709551615]"},
    {"qk_holder", "38 ff ff ff ff 0f 38 ff ff ff ff ff ff ff ff ff 01", OK, 0, 0, 0, "f7=[-1,-1]"},
    {"qk_holder", "45 01 00 00 00 45 02 00 00 00", OK, 0, 0, 0, "f8=[1,2]"},
    {"qk_holder", "45 01 00 00 00 45 02 00", OK, 0, 0, -1, ""},
    {"qk_holder", "1a 03 0a 01 61 1a 00", OK, 0, 0, 0, "f3=[{f1=\"a\"},{}]"},
    {"qk_holder", "1a 00 48 01 1a 00", OK, 0, 0, -1, "f3=[{}] f9=1"},
    {"qk_holder", "1a 00 1a 05 0a 01", OK, 0, 0, -1, ""},             // element runs past the end
    {"qk_holder", "1a 03 0a 01 61 1a 03 0a 01 62", FAIL, 3, 0, -4, "~f3=[{f1=\"a\"},{}]"},
    {"qk_holder", "52 00 52 02 20 01", OK, 0, 0, 0, "f10=[{},{f4=1}]"},
};

const DecodeCase kNested[] = {
    {"qk_holder", "0a 00", OK, 0, 0, 0, "f1={}"},
    {"qk_holder", "0a 02 08 07", OK, 0, 0, 0, "f1={f1=7}"},
    {"qk_holder", "0a 02 08 07 0a 02 20 01", OK, 0, 0, 0, "f1={f4=1}"},       // owns nothing: replaced
    {"qk_holder", "12 02 20 01 12 03 0a 01 61", OK, 0, 0, 0, "f2={f1=\"a\"}"},
    {"qk_holder", "12 03 0a 01 61 12 02 20 01", OK, 0, 0, -1, "f2={f1=\"a\"}"},  // would leak: refused
    {"qk_holder", "12 04 18 01 18 02 12 00", OK, 0, 0, -1, "f2={f3=[1,2]}"},
    {"qk_holder", "12 04 12 02 aa bb 12 00", OK, 0, VEXL_FLAG_ZERO_COPY, 0, "f2={}"},  // zero-copy owns nothing
    {"qk_holder", "0a 05 08", OK, 0, 0, -1, ""},
    {"qk_holder", "0a 01 0b", OK, 0, 0, -3, ""},
    {"qk_holder", "0a 02 08 80", OK, 0, 0, -1, ""},                            // nested input ends inside it
    {"qk_holder", "12 05 0a 01 61 18 01 1a 03 0a 01 62", FAIL, 1, 0, -4, ""},
    {"qk_holder", "12 05 0a 01 61 18 01 1a 03 0a 01 62", FAIL, 2, 0, -4, "~f2={f1=\"a\"}"},
    {"qk_holder", "12 05 0a 01 61 18 01 1a 03 0a 01 62", FAIL, 3, 0, -4, "f2={f1=\"a\" f3=[1]}"},
    {"qk_holder", "12 05 0a 01 61 18 01 1a 03 0a 01 62", FAIL, 4, 0, -4, "f2={f1=\"a\" f3=[1]} ~f3=[{}]"},
    {"qk_holder", "12 05 0a 01 61 18 01 1a 03 0a 01 62", FAIL, 5, 0, 0,
     "f2={f1=\"a\" f3=[1]} f3=[{f1=\"b\"}]"},
    {"qk_outer", "0a 03 0a 01 61 10 02", OK, 0, 0, 0, "f1={f1=\"a\"} f2=2"},
    {"qk_outer", "0a 02 72 05", OK, 0, 0, -1, ""},                       // the part's unit is strict
    {"qk_outer", "1a 02 72 05", OK, 0, 0, 0, "f3={}"},                          // this unit is lenient
    {"qk_outer", "0a 03 0a 05 61", NONE, 0, 0, -1, ""},                   // the part checks bounds first
    {"qk_outer", "1a 03 0a 05 61", NONE, 0, 0, -4, ""},
    {"qk_outer", "0a 03 0a 01 61 0a 02 10 01", OK, 0, 0, -1, "f1={f1=\"a\"}"}, // owning first occurrence
    {"qk_outer", "0a 03 0a 01 61 10 02 1a 02 20 80", OK, 0, 0, -1, "f1={f1=\"a\"} f2=2"},  // fails in the part
    {"qk_gaps", "08 01 28 05 18 03 a0 01 14 10 09", OK, 0, 0, 0, "f1=1 f5=5 f3=3 f20=20"},
    {"qk_gaps", "a0 01 14 18 03", OK, 0, 0, 0, "f3=3 f20=20"},
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(Decode, Table) { run_decode(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Readers, Decode, ::testing::ValuesIn(kReaders));
INSTANTIATE_TEST_SUITE_P(SkipPolicy, Decode, ::testing::ValuesIn(kSkip));
INSTANTIATE_TEST_SUITE_P(WireType, Decode, ::testing::ValuesIn(kWireType));
INSTANTIATE_TEST_SUITE_P(StringsAndBytes, Decode, ::testing::ValuesIn(kStrings));
INSTANTIATE_TEST_SUITE_P(RepeatedRuns, Decode, ::testing::ValuesIn(kRuns));
INSTANTIATE_TEST_SUITE_P(Nested, Decode, ::testing::ValuesIn(kNested));

// ---------------------------------------------------------------------------------------------------------------

struct EncodeCase {
  const char *type;
  const char *record;
  const char *hex;
};

const EncodeCase kEncode[] = {
    {"qk_scalars", "", ""},
    {"qk_scalars", "f6=4294967295", "30 ff ff ff ff 0f"},
    {"qk_scalars", "f7=-1", "38 ff ff ff ff 0f"},                 // never 10 bytes
    {"qk_scalars", "f3=-1", "18 ff ff ff ff 0f"},
    {"qk_scalars", "f5=-1", "28 ff ff ff ff 0f"},
    {"qk_scalars", "f2=200", "10 c8 01"},
    {"qk_scalars", "f4=65535", "20 ff ff 03"},
    {"qk_scalars", "f1=1", "08 01"},
    {"qk_scalars", "f1=2", "08 02"},
    {"qk_scalars", "f1=200", "08 c8 01"},                          // the varint of the member's byte
    {"qk_scalars", "f6=0", "30 00"},                               // present zero is emitted
    {"qk_scalars", "~f6=5", ""},                                   // absent value is not
    {"qk_scalars", "f9=9223372036854775808", "48 80 80 80 80 80 80 80 80 80 01"},
    {"qk_scalars", "f10=-1", "50 ff ff ff ff ff ff ff ff ff 01"},
    {"qk_scalars", "f11=67305985", "5d 01 02 03 04"},
    {"qk_scalars", "f12=65", "65 41 00 00 00"},
    {"qk_scalars", "f13=1", "69 01 00 00 00 00 00 00 00"},
    {"qk_scalars", "f16=7", "80 01 07"},
    {"qk_scalars", "f1=1 f16=2 f2=3", "08 01 10 03 80 01 02"},    // declaration order
    {"qk_ptrs", "f1=\"ab\"", "0a 02 61 62"},
    {"qk_ptrs", "f1=\"\"", "0a 00"},
    {"qk_ptrs", "f1=null f4=1", "20 01"},                          // present null string is not emitted
    {"qk_ptrs", "~f1=\"ab\"", ""},
    {"qk_ptrs", "f2=x''", "12 00"},
    {"qk_ptrs", "f2=null", "12 00"},
    {"qk_ptrs", "f2=x'0102'", "12 02 01 02"},
    {"qk_ptrs", "f3=[]", ""},
    {"qk_ptrs", "f3=[1,2]", "18 01 18 02"},
    {"qk_ptrs", "~f3=[1,2]", ""},
    {"qk_holder", "f1={}", "0a 00"},
    {"qk_holder", "~f1={f4=1}", "0a 02 20 01"},                     // content is emitted without the bit
    {"qk_holder", "f3=[{},{f4=1}]", "1a 00 1a 02 20 01"},
    {"qk_holder", "f4=[1,0] f5=[200]", "20 01 20 00 28 c8 01"},
    {"qk_holder", "f7=[-1]", "38 ff ff ff ff 0f"},
    {"qk_holder", "f8=[1]", "45 01 00 00 00"},
    {"qk_gaps", "f1=1 f5=5 f3=3 f20=20", "08 01 28 05 18 03 a0 01 14"},
    {"qk_outer", "f1={f2=1 f4={}} f2=3", "0a 04 10 01 22 00 10 03"},
    {"qk_ladder1", "f1={f1={f1={f1={f1={f1={f1=1}}}}}}", "0a 0c 0a 0a 0a 08 0a 06 0a 04 0a 02 08 01"},
    {"qk_named", "count_a=1 label=\"x\" f3=2", "08 01 12 01 78 18 02"},
    // a skipped empty part takes its descendants' remembered sizes with it
    {"qk_pair", "f2={f1={f1=1}}", "12 04 0a 02 08 01"},
    {"qk_pair", "f1={} f2={f1={f1=1}}", "0a 00 12 04 0a 02 08 01"},
};

void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.type << ": " << c.record; }

class Encode : public ::testing::TestWithParam<EncodeCase> {};
TEST_P(Encode, Table) {
  const EncodeCase &c = GetParam();
  SCOPED_TRACE(std::string(c.type) + ": " + c.record);
  const vexl_reg_type &t = type(tname(c.type));
  Rec r(t);
  std::string e;
  ASSERT_TRUE(parse(t, r.p(), c.record, &e)) << e;
  EXPECT_EQ(hex(unhex(c.hex)), hex(encode(t, r.p())));
  t.free(r.p(), free_free, nullptr, 0);
}
INSTANTIATE_TEST_SUITE_P(Quirks, Encode, ::testing::ValuesIn(kEncode));

// A short buffer receives a prefix of the full encoding, except bodies that did not fit whole, which stay
// untouched; the result is always the full length.
TEST(EncodeShortBuffer, PrefixExceptBodiesThatDoNotFit) {
  const vexl_reg_type &t = type("vexl_qk_holder");
  Rec r(t);
  ASSERT_TRUE(parse(t, r.p(), "f2={f1=\"abc\" f2=x'0102' f4=1} f9=300", nullptr));
  const std::vector<uint8_t> full = encode(t, r.p());
  ASSERT_EQ("12 0b 0a 03 61 62 63 12 02 01 02 20 01 48 ac 02", hex(full));
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> buf(full.size(), 0xEE);
    EXPECT_EQ(full.size(), t.encode(r.p(), buf.data(), len, nullptr, nullptr, 0));
    for (size_t i = 0; i < full.size(); ++i) {
      const bool in_abc = i >= 4 && i < 7, in_0102 = i >= 9 && i < 11;
      const bool body_fits = in_abc ? len >= 7 : in_0102 ? len >= 11 : true;
      EXPECT_EQ(i < len && body_fits ? full[i] : 0xEE, buf[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(full.size(), t.encode(r.p(), nullptr, 100, nullptr, nullptr, 0));  // no buffer: measure only
  t.free(r.p(), free_free, nullptr, 0);
}

// Encodings around and past the generated encoder's stack buffer (8 KiB): the room runs out in a string body, in
// a scalar array, inside nested records and at a record's length prefix. Every length gives the engine's bytes,
// and a larger buffer keeps its bytes past the encoding, also one longer than the stack buffer (written in place)
// for an encoding of a few bytes.
TEST(EncodeLong, AroundTheStackBufferSameBytesAsTheEngine) {
  const vexl_reg_type &t = type("vexl_qk_holder");
  auto str = [](size_t n) { return "\"" + std::string(n, 'x') + "\""; };
  auto many = [](size_t n, const std::string &one) {
    std::string v = "[";
    for (size_t k = 0; k < n; ++k) v += (k ? "," : "") + one;
    return v + "]";
  };
  const std::vector<std::string> records = {
      "f9=300", "f2={f1=\"abc\" f4=1}",
      "f2={f1=" + str(8180) + "}", "f2={f1=" + str(8185) + "}", "f2={f1=" + str(8186) + "}",
      "f2={f1=" + str(8187) + "}", "f2={f1=" + str(20000) + "} f9=1",
      "f6=" + many(900, "18446744073709551615") + " f9=7",
      "f3=" + many(300, "{f1=" + str(25) + " f3=[1,300,70000] f4=9}") + " f1={f1=1}",
      "f2={f2=x'" + std::string(2 * 9000, 'a') + "' f4=3} f10=" + many(40, "{f1=1}"),
  };
  for (const std::string &rs : records) {
    Rec r(t);
    std::string e;
    ASSERT_TRUE(parse(t, r.p(), rs, &e)) << e;
    const std::vector<uint8_t> want = encode_engine(t, r.p());
    SCOPED_TRACE(want.size());
    EXPECT_EQ(want, encode(t, r.p()));
    std::vector<uint8_t> big(want.size() + 64, 0xEE);
    ASSERT_EQ(want.size(), t.encode(r.p(), big.data(), big.size(), nullptr, nullptr, 0));
    EXPECT_EQ(want, std::vector<uint8_t>(big.begin(), big.begin() + static_cast<long>(want.size())));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), std::vector<uint8_t>(big.end() - 64, big.end()));
    std::vector<uint8_t> huge(want.size() + 8300, 0xEE);
    ASSERT_EQ(want.size(), t.encode(r.p(), huge.data(), huge.size(), nullptr, nullptr, 0));
    EXPECT_EQ(want, std::vector<uint8_t>(huge.begin(), huge.begin() + static_cast<long>(want.size())));
    EXPECT_EQ(std::vector<uint8_t>(8300, 0xEE), std::vector<uint8_t>(huge.end() - 8300, huge.end()));
    t.free(r.p(), free_free, nullptr, 0);
  }
}

// Short encodings leave the stack buffer by overlapping word copies: every length from 0 to past 16 lands exactly
// in a buffer of its own length and in a longer one, whose bytes past the encoding stay as they were.
TEST(EncodeShort, EveryLengthCopiedOutExactly) {
  const vexl_reg_type &t = type("vexl_qk_ptrs");
  std::vector<std::string> records = {""};
  for (size_t k = 0; k <= 22; ++k) {
    std::string body;
    for (size_t i = 0; i < k; ++i) body += "0123456789abcdef"[(i * 7 + k) % 16], body += "0123456789abcdef"[i % 16];
    records.push_back("f2=x'" + body + "'");
  }
  for (const std::string &rs : records) {
    Rec r(t);
    std::string e;
    ASSERT_TRUE(parse(t, r.p(), rs, &e)) << e;
    const std::vector<uint8_t> want = encode_engine(t, r.p());
    SCOPED_TRACE(want.size());
    for (size_t extra : {0, 1, 7, 32}) {
      std::vector<uint8_t> buf(want.size() + extra + 16, 0xEE);
      ASSERT_EQ(want.size(), t.encode(r.p(), buf.data() + 8, want.size() + extra, nullptr, nullptr, 0));
      EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), std::vector<uint8_t>(buf.begin(), buf.begin() + 8));
      EXPECT_EQ(want, std::vector<uint8_t>(buf.begin() + 8, buf.begin() + 8 + static_cast<long>(want.size())));
      EXPECT_EQ(std::vector<uint8_t>(extra + 8, 0xEE),
                std::vector<uint8_t>(buf.begin() + 8 + static_cast<long>(want.size()), buf.end()));
    }
    t.free(r.p(), free_free, nullptr, 0);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Gather lists

struct Gathered {
  uint64_t ret;
  uint32_t count;
  std::vector<vexl_gather_entry> g;
};

Gathered gather(const vexl_reg_type &t, const void *rec, uint8_t *buf, uint64_t len, uint32_t cap, uint32_t flags) {
  Gathered out;
  out.g.assign(cap + 1, vexl_gather_entry{reinterpret_cast<const void *>(1), 777});
  out.count = cap;
  out.ret = t.encode(rec, buf, len, out.g.data(), &out.count, flags);
  return out;
}

TEST(Gather, PostorderNestedEntriesThenWhole) {
  const vexl_reg_type &t = type("vexl_qk_holder");
  Rec r(t);
  ASSERT_TRUE(parse(t, r.p(), "f2={f4=1} f3=[{},{f4=2}] f9=5", nullptr));
  uint8_t buf[32];
  Gathered g = gather(t, r.p(), buf, sizeof buf, 8, 0);
  ASSERT_EQ("12 02 20 01 1a 00 1a 02 20 02 48 05", hex(buf, g.ret));
  ASSERT_EQ(3u, g.count);  // f2 body, the non-empty element, the whole message
  EXPECT_EQ(buf + 2, g.g[0].ptr);
  EXPECT_EQ(2u, g.g[0].len);
  EXPECT_EQ(buf + 8, g.g[1].ptr);
  EXPECT_EQ(2u, g.g[1].len);
  EXPECT_EQ(buf, g.g[2].ptr);
  EXPECT_EQ(12u, g.g[2].len);
  EXPECT_EQ(777u, g.g[3].len);  // nothing past the count

  Gathered c0 = gather(t, r.p(), buf, sizeof buf, 0, 0);  // capacity 0: nothing stored, count reported
  EXPECT_EQ(3u, c0.count);
  EXPECT_EQ(777u, c0.g[0].len);
  Gathered c1 = gather(t, r.p(), buf, sizeof buf, 1, 0);
  EXPECT_EQ(3u, c1.count);
  EXPECT_EQ(buf + 2, c1.g[0].ptr);
  EXPECT_EQ(777u, c1.g[1].len);
  Gathered nb = gather(t, r.p(), nullptr, 0, 8, 0);     // measuring: entries without pointers
  EXPECT_EQ(12u, nb.ret);
  EXPECT_EQ(3u, nb.count);
  EXPECT_EQ(nullptr, nb.g[2].ptr);
  EXPECT_EQ(12u, nb.g[2].len);
  t.free(r.p(), free_free, nullptr, 0);
}

TEST(Gather, WholeUnitReportsOneEntryAndEmptyReportsNone) {
  const vexl_reg_type &t = type("vexl_qx_part");
  Rec r(t);
  ASSERT_TRUE(parse(t, r.p(), "f2=3 f4={f1=1}", nullptr));
  uint8_t buf[16];
  Gathered g = gather(t, r.p(), buf, sizeof buf, 4, 0);
  ASSERT_EQ("10 03 22 02 08 01", hex(buf, g.ret));
  ASSERT_EQ(1u, g.count);
  EXPECT_EQ(buf, g.g[0].ptr);
  EXPECT_EQ(6u, g.g[0].len);

  Rec e(t);
  Gathered ge = gather(t, e.p(), buf, sizeof buf, 4, 0);
  EXPECT_EQ(0u, ge.ret);
  EXPECT_EQ(0u, ge.count);
  const vexl_reg_type &et = type("vexl_qk_empty");
  Rec empty(et);
  EXPECT_EQ(0u, gather(et, empty.p(), buf, sizeof buf, 4, 0).count);
}

TEST(Gather, ZeroCopyFlatListConcatenatesToThePlainEncoding) {
  const vexl_reg_type &t = type("vexl_qk_zc");
  Rec r(t);
  ASSERT_TRUE(parse(t, r.p(), "f1=x'0102' f2=5 f3=x'' f4={f2=x'aabb' f4=1}", nullptr));
  const std::vector<uint8_t> plain = encode(t, r.p());
  ASSERT_EQ("0a 02 01 02 10 05 1a 00 22 06 12 02 aa bb 20 01", hex(plain));
  uint8_t buf[32];
  Gathered g = gather(t, r.p(), buf, sizeof buf, 8, VEXL_FLAG_ZERO_COPY);
  EXPECT_EQ(plain.size() - 4, g.ret);  // bodies are not in the buffer
  ASSERT_EQ(5u, g.count);              // segment, body, segment, body, last segment; the empty body never splits
  std::vector<uint8_t> cat;
  for (uint32_t i = 0; i < g.count; ++i) {
    const uint8_t *p = static_cast<const uint8_t *>(g.g[i].ptr);
    cat.insert(cat.end(), p, p + g.g[i].len);
  }
  EXPECT_EQ(hex(plain), hex(cat));
  uint8_t *b1, *b2;
  std::memcpy(&b1, static_cast<uint8_t *>(r.p()) + offsetof(vexl_qk_zc, f1), sizeof b1);
  std::memcpy(&b2, static_cast<uint8_t *>(r.p()) + offsetof(vexl_qk_zc, f4) + offsetof(vexl_qk_ptrs, f2), sizeof b2);
  EXPECT_EQ(b1, g.g[1].ptr);  // bodies are the record's own bytes
  EXPECT_EQ(b2, g.g[3].ptr);
  // Without a count pointer the bodies are simply left out.
  EXPECT_EQ(g.ret, t.encode(r.p(), buf, sizeof buf, nullptr, nullptr, VEXL_FLAG_ZERO_COPY));
  t.free(r.p(), free_free, nullptr, 0);
}

TEST(Gather, CrossUnitPartKeepsItsUnitsRules) {
  const vexl_reg_type &t = type("vexl_qk_outer");
  Rec r(t);
  ASSERT_TRUE(parse(t, r.p(), "f1={f2=1 f4={f1=2}} f3={f4=4}", nullptr));
  uint8_t buf[32];
  Gathered g = gather(t, r.p(), buf, sizeof buf, 8, 0);
  ASSERT_EQ("0a 06 10 01 22 02 08 02 1a 02 20 04", hex(buf, g.ret));
  // The part's own nested leaf reports nothing (its unit gathers whole); the outer unit reports both parts.
  ASSERT_EQ(3u, g.count);
  EXPECT_EQ(buf + 2, g.g[0].ptr);
  EXPECT_EQ(6u, g.g[0].len);
  EXPECT_EQ(buf + 10, g.g[1].ptr);
  EXPECT_EQ(2u, g.g[1].len);
  EXPECT_EQ(12u, g.g[2].len);
}

// ---------------------------------------------------------------------------------------------------------------
// Reset, defaults and presence bits

TEST(Reset, DefaultsAndOnlyDeclaredBitsCleared) {
  vexl_qk_defaults d;
  std::memset(&d, 0xFF, sizeof d);
  ASSERT_EQ(0, vexl_qk_defaults_decode_ext(&d, nullptr, 0, nullptr, nullptr, 0));
  EXPECT_EQ(48u, d.f1);
  EXPECT_EQ(1u, d.f2);
  EXPECT_EQ(-5, d.f3);
  EXPECT_EQ(0u, d.f4);
  EXPECT_EQ(0xF0, d.vexl_present[0]);  // bits of the four fields cleared, the rest untouched

  vexl_qk_holder h;
  std::memset(&h, 0xFF, sizeof h);
  const uint8_t in[] = {0x48, 0x01};
  ASSERT_EQ(0, vexl_qk_holder_decode_ext(&h, in, sizeof in, nullptr, nullptr, 0));
  EXPECT_EQ(48u, h.f1.f1);  // embedded record reset with its own initial values
  EXPECT_EQ(1u, h.f1.f2);
  EXPECT_EQ(-5, h.f1.f3);
  EXPECT_EQ(0xF0, h.f1.vexl_present[0]);
  EXPECT_EQ(nullptr, h.f2.f1);
  EXPECT_EQ(0u, h.f2.f2_len);
  EXPECT_EQ(nullptr, h.f3);
  EXPECT_EQ(0u, h.f3_count);
  EXPECT_EQ(1u, h.f9);
  EXPECT_EQ(0x00, h.vexl_present[0]);
  EXPECT_EQ(0xFD, h.vexl_present[1]);  // f9 is bit 8; 10 fields: bits 2..7 of the second byte untouched

  // Array elements: zero-filled, then each decoded element carries its type's initial values.
  RecAlloc a;
  const uint8_t runs[] = {0x52, 0x00, 0x52, 0x02, 0x20, 0x01};
  ASSERT_EQ(0, vexl_qk_holder_decode_ext(&h, runs, sizeof runs, RecAlloc::alloc, &a, 0));
  ASSERT_EQ(2u, h.f10_count);
  EXPECT_EQ(48u, h.f10[0].f1);
  EXPECT_EQ(48u, h.f10[1].f1);
  EXPECT_EQ(1u, h.f10[1].f4);
  vexl_qk_holder_free_ext(&h, RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
  // Also the initial values of a record that an array element embeds.
  vexl_qk_deep deep;
  const uint8_t elems[] = {0x0a, 0x00, 0x0a, 0x02, 0x48, 0x05};
  ASSERT_EQ(0, vexl_qk_deep_decode_ext(&deep, elems, sizeof elems, RecAlloc::alloc, &a, 0));
  ASSERT_EQ(2u, deep.f1_count);
  EXPECT_EQ(48u, deep.f1[0].f1.f1);
  EXPECT_EQ(1u, deep.f1[0].f1.f2);
  EXPECT_EQ(-5, deep.f1[1].f1.f3);
  EXPECT_EQ(5u, deep.f1[1].f9);
  vexl_qk_deep_free_ext(&deep, RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());

  // The named reset routine is the same operation (tested through the required-field helper's record).
  vexl_qk_named n;
  std::memset(&n, 0xFF, sizeof n);
  ASSERT_EQ(0, vexl_qk_named_decode_ext(&n, in, 0, nullptr, nullptr, 0));
  EXPECT_FALSE(vexl_qk_named_have_required(&n));
  const uint8_t req[] = {0x18, 0x00};
  ASSERT_EQ(0, vexl_qk_named_decode_ext(&n, req, sizeof req, nullptr, nullptr, 0));
  EXPECT_TRUE(vexl_qk_named_have_required(&n));
}

// ---------------------------------------------------------------------------------------------------------------
// Duplicate and free

const char kRich[] =
    "f1={f1=7} f2={f1=\"abc\" f2=x'0102' f3=[1,2] f4=9} f3=[{f1=\"x\"},{f3=[5]},{}] f4=[1] f9=3";

TEST(Duplicate, DeepCopyEncodesIdenticallyAndFreesToBalance) {
  const vexl_reg_type &t = type("vexl_qk_holder");
  Rec src(t);
  ASSERT_TRUE(parse(t, src.p(), kRich, nullptr));
  RecAlloc a;
  Rec dst(t, 0x5A);
  ASSERT_EQ(0, t.duplicate(dst.p(), src.p(), RecAlloc::alloc, &a));
  EXPECT_EQ(hex(encode(t, src.p())), hex(encode(t, dst.p())));
  EXPECT_EQ(dump(t, src.p()), dump(t, dst.p()));
  EXPECT_EQ(7u, a.calls);  // string, bytes, array; the element array, its string and its array; f4
  t.free(dst.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
  t.free(src.p(), free_free, nullptr, 0);
}

TEST(Duplicate, FailureAtEachCallEmptiesOnlyThatMember) {
  const vexl_reg_type &t = type("vexl_qk_holder");
  Rec src(t);
  ASSERT_TRUE(parse(t, src.p(), kRich, nullptr));
  const char *expect[] = {
      "f1={f1=7} f2={f2=x'0102' f3=[1,2] f4=9} f3=[{f1=\"x\"},{f3=[5]},{}] f4=[1] f9=3",
      "f1={f1=7} f2={f1=\"abc\" f3=[1,2] f4=9} f3=[{f1=\"x\"},{f3=[5]},{}] f4=[1] f9=3",
      "f1={f1=7} f2={f1=\"abc\" f2=x'0102' f4=9} f3=[{f1=\"x\"},{f3=[5]},{}] f4=[1] f9=3",
      "f1={f1=7} f2={f1=\"abc\" f2=x'0102' f3=[1,2] f4=9} f4=[1] f9=3",
      "f1={f1=7} f2={f1=\"abc\" f2=x'0102' f3=[1,2] f4=9} f3=[{},{f3=[5]},{}] f4=[1] f9=3",
      "f1={f1=7} f2={f1=\"abc\" f2=x'0102' f3=[1,2] f4=9} f3=[{f1=\"x\"},{},{}] f4=[1] f9=3",
      "f1={f1=7} f2={f1=\"abc\" f2=x'0102' f3=[1,2] f4=9} f3=[{f1=\"x\"},{f3=[5]},{}] f9=3",
  };
  for (long k = 1; k <= 7; ++k) {
    SCOPED_TRACE(k);
    RecAlloc a;
    a.fail_at = k;
    Rec dst(t);
    EXPECT_EQ(-4, t.duplicate(dst.p(), src.p(), RecAlloc::alloc, &a));
    EXPECT_EQ(expect[k - 1], dump(t, dst.p()));
    t.free(dst.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(0u, a.balance());
  }
  // No allocator: every owned member empty with its bit clear; the nested record's own bit stays.
  Rec dst(t);
  EXPECT_EQ(-4, t.duplicate(dst.p(), src.p(), nullptr, nullptr));
  EXPECT_EQ("f1={f1=7} f2={f4=9} f9=3", dump(t, dst.p()));
  t.free(src.p(), free_free, nullptr, 0);
}

TEST(Duplicate, LeavesUndeclaredBitsOfTheDestination) {
  vexl_qk_ptrs src{}, dst;
  std::memset(&dst, 0xFF, sizeof dst);
  src.f4 = 3;
  vexl_set(src.vexl_present, vexl_qk_ptrs__bit_f4);
  dst.f1 = nullptr;
  ASSERT_EQ(0, vexl_qk_ptrs_duplicate(&dst, &src, nullptr, nullptr));
  EXPECT_EQ(0xF8, dst.vexl_present[0]);  // f4 set, f1..f3 copied clear, bits 4..7 untouched
  EXPECT_EQ(nullptr, dst.f1);
  EXPECT_EQ(nullptr, dst.f3);
  EXPECT_EQ(0u, dst.f3_count);
}

TEST(Free, OrderCountsAndWhatIsKept) {
  const vexl_reg_type &t = type("vexl_qk_holder");
  RecAlloc a;
  Rec r(t);
  // decode to get every pointer from the recording allocator
  Rec src(t);
  ASSERT_TRUE(parse(t, src.p(), kRich, nullptr));
  const std::vector<uint8_t> bytes = encode(t, src.p());
  t.free(src.p(), free_free, nullptr, 0);
  ASSERT_EQ(0, t.decode(r.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &a, 0));
  vexl_qk_holder *h = static_cast<vexl_qk_holder *>(r.p());
  const std::vector<void *> expect_order = {h->f2.f1, h->f2.f2, h->f2.f3, h->f3[0].f1, h->f3[1].f3, h->f3, h->f4};
  t.free(r.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(expect_order, a.freed);
  EXPECT_EQ(0u, a.balance());
  EXPECT_EQ(nullptr, h->f3);
  EXPECT_EQ(0u, h->f3_count);         // array of records: count cleared
  EXPECT_EQ(nullptr, h->f4);
  EXPECT_EQ(1u, h->f4_count);         // array of scalars: count kept
  EXPECT_EQ(2u, h->f2.f3_count);
  EXPECT_EQ(2u, h->f2.f2_len);        // byte-string length kept
  EXPECT_EQ(nullptr, h->f2.f2);
  EXPECT_EQ(3u, h->f9);
  EXPECT_TRUE(vexl_has(h->f2.vexl_present, vexl_qk_ptrs__bit_f1));  // bits kept
  t.free(r.p(), RecAlloc::free, &a, 0);  // a second free finds nothing
  EXPECT_EQ(0, a.bad_frees);
}

TEST(Free, ZeroCopyByteStringsBelongToTheInput) {
  const uint8_t in[] = {0x0a, 0x01, 0x61, 0x12, 0x02, 0xaa, 0xbb};
  RecAlloc a;
  vexl_qk_ptrs r;
  ASSERT_EQ(0, vexl_qk_ptrs_decode_ext(&r, in, sizeof in, RecAlloc::alloc, &a, VEXL_FLAG_ZERO_COPY));
  EXPECT_EQ(in + 5, r.f2);
  EXPECT_EQ(2u, r.f2_len);
  EXPECT_EQ(1u, a.calls);  // only the string
  vexl_qk_ptrs_free_ext(&r, RecAlloc::free, &a, VEXL_FLAG_ZERO_COPY);
  EXPECT_EQ(in + 5, r.f2);
  EXPECT_EQ(nullptr, r.f1);
  EXPECT_EQ(0u, a.balance());
  EXPECT_EQ(0, a.bad_frees);
}

TEST(Nested, ReplaceOptionKeepsTheLiteralBehaviour) {
  // The second unit runs nested_repeat=replace: the later occurrence wins even when the earlier owns memory
  // (which is then unreferenced; the recording allocator shows it).
  RecAlloc a;
  vexl_qx_part p;
  const uint8_t in[] = {0x22, 0x03, 0x12, 0x01, 0x61, 0x22, 0x02, 0x08, 0x01};
  ASSERT_EQ(0, vexl_qx_part_decode_ext(&p, in, sizeof in, RecAlloc::alloc, &a, 0));
  EXPECT_EQ(1u, p.f4.f1);
  EXPECT_EQ(nullptr, p.f4.f2);
  vexl_qx_part_free_ext(&p, RecAlloc::free, &a, 0);
  EXPECT_EQ(1u, a.balance());
}

}  // namespace
