// The optics and OTS unit beyond its golden table: the catalogue of types, the skip policy per type, gather
// lists, short buffers, allocation counts, and the free and duplicate rules of the capabilities, data-path and
// hardware-information records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"
#include "vexl_optics.h"

using namespace vexltest;

namespace {

using Caps = vexl_optics_icpe_intf_capabilities_data;

// Zeroed record of a generated type (records are plain C data).
template <class T>
T zeroed() {
  T r;
  // Zero bytes give NULL pointers, zero counts and clear presence bits, so a test sets only the
  // members and bits it needs.
  std::memset(&r, 0, sizeof r);
  return r;
}

std::vector<uint8_t> enc_bytes(const vexl_reg_type &t, const void *rec) { return encode(t, rec); }

// --- catalogue ----------------------------------------------------------------------------------------------------

struct Catalogue {
  // One expected row per registered type. The catalogue test compares the rows with the registry
  // in both directions, and the truncation test takes its expected result from the strict flag.
  const char *name;
  uint32_t fields;
  bool strict;  // an unknown field cut short by the end of the input is an error
};

// The last ten rows, from the hardware information on, are the strict ones. A new type in the unit
// needs a row here, or the set comparison in the catalogue test fails.
const Catalogue kCatalogue[] = {
    {"vexl_optics_icpe_intf_create_data", 1, false},
    {"vexl_optics_icpe_intf_init_data", 8, false},
    {"vexl_optics_icpe_intf_update_nfn_data", 1, false},
    {"vexl_optics_icpe_intf_hw_action", 3, false},
    {"vexl_optics_ains_info", 2, false},
    {"vexl_ots_otdr_scan_info", 2, false},
    {"vexl_ots_tone_pattern_info", 6, false},
    {"vexl_optics_intf_sec_admin_state_update", 1, false},
    {"vexl_optics_icpe_intf_capabilities_data", 140, false},
    {"vexl_optics_tx_rx_capabilities_data", 4, false},
    {"vexl_optics_rx_pwr_thr_fail_low_delta_capabilities_data", 2, false},
    {"vexl_lbc_th_t", 4, false},
    {"vexl_optics_params_unsigned_type", 3, false},
    {"vexl_optics_params_signed_type", 3, false},
    {"vexl_optical_cross_connect_caps", 3, false},
    {"vexl_oc_provisioning_param_caps", 7, false},
    {"vexl_raman_tx_power_disable_caps", 2, false},
    {"vexl_optics_conn_vrfn_capabilities_data", 11, false},
    {"vexl_optics_amp_capabilities_data", 47, false},
    {"vexl_optics_amp_capabilities_data_v1", 36, false},
    {"vexl_optics_voa_capabilities_data", 9, false},
    {"vexl_ots_raman_safety_capabilities", 13, false},
    {"vexl_ots_otdr_capabilities_data", 82, false},
    {"vexl_optics_tx_rx_icpe_intf_data", 2, false},
    {"vexl_optics_rx_pwr_thr_fail_low_delta_icpe_intf_data", 1, false},
    {"vexl_optics_channel_icpe_intf_data", 4, false},
    {"vexl_optics_ains_hw_info", 3, false},
    {"vexl_optics_wave_data", 3, false},
    {"vexl_optics_mod_data", 3, false},
    {"vexl_optics_voa_icpe_intf_dp_data", 3, false},
    {"vexl_optics_amp_icpe_intf_dp_data", 11, false},
    {"vexl_optics_amp_icpe_intf_v1", 10, false},
    {"vexl_optics_raman_safety_info", 5, false},
    {"vexl_optics_otdr_info", 21, false},
    {"vexl_ots_otdr_info", 5, false},
    {"vexl_ots_otdr_event_info", 6, false},
    {"vexl_ots_tone_info", 7, false},
    {"vexl_optics_conn_vrfcn_info", 5, false},
    {"vexl_optics_icpe_intf_hw_info", 185, true},
    {"vexl_optics_icpe_intf_dp_data", 55, true},
    {"vexl_optics_icpe_intf_grey_lane_data", 15, true},
    {"vexl_optics_icpe_intf_dwdm_info", 4, true},
    {"vexl_optics_icpe_intf_polarization_info", 11, true},
    {"vexl_optics_icpe_intf_grey_info", 1, true},
    {"vexl_optics_icpe_intf_voa_info", 4, true},
    {"vexl_optics_icpe_intf_amp_info", 8, true},
    {"vexl_ots_spectrum_power_info", 7, true},
    {"vexl_optics_fastpoll_info", 6, true},
};

std::vector<const vexl_reg_type *> optics_types() {
  uint32_t n = 0;
  // The registry is one array covering several units. The pointers kept here point into that array
  // and stay in its order.
  const vexl_reg_type *t = types(&n);
  std::vector<const vexl_reg_type *> out;
  for (uint32_t i = 0; i < n; ++i)
    if (std::string(t[i].unit) == "optics") out.push_back(&t[i]);
  return out;
}

TEST(OpticsCatalogue, ExactlyTheFortyEightTypesWithTheirFieldCounts) {
  std::set<std::string> want;
  for (const auto &c : kCatalogue) {
    want.insert(c.name);
    const vexl_reg_type *t = find_type(c.name);
    ASSERT_NE(nullptr, t) << c.name;
    EXPECT_STREQ("optics", t->unit);
    EXPECT_EQ(c.fields, t->nfields) << c.name;
    EXPECT_EQ(c.strict, (t->flags & vexl_rt::T_STRICT) != 0) << c.name;
    for (uint32_t k = 0; k < t->nfields; ++k) {
      // The field table is indexed directly: entry k describes field k + 1 and presence bit k. In
      // the capabilities record, for example, field 31 sits at index 30 and owns bit 30.
      EXPECT_EQ(k + 1, t->fields[k].num) << c.name;  // numbered from 1 without gaps, in order
      EXPECT_EQ(k, t->fields[k].bit) << c.name;
    }
  }
  std::set<std::string> got;
  for (const auto *t : optics_types()) got.insert(t->name);
  // The loop above proves that each expected type is registered. Comparing the whole sets also
  // catches a registered type that has no row in the table.
  EXPECT_EQ(want, got);
}

// An unknown field whose declared size runs past the end: the end of the message for the types carried in the
// capabilities, create/update and action messages; an error for the data path, the hardware information and the
// sub-messages only they carry. Field 200 is unknown to every type of the unit.
TEST(OpticsCatalogue, TruncatedUnknownFieldPolicyPerType) {
  struct Tail {
    const char *hex;
  };
  // A key is the field number times 8 plus the wire type: c2 0c is 66 + 12 * 128 = 1602 = 200 * 8
  // + 2. The first tail declares 5 bytes and has 1, the second has 2 of the 8 bytes of wire type
  // 1, and the third has 1 of the 4 bytes of wire type 5.
  for (const Tail tail : {Tail{"c2 0c 05 01"}, Tail{"c1 0c 01 02"}, Tail{"c5 0c 01"}}) {
    const std::vector<uint8_t> in = unhex(tail.hex);
    for (const auto &c : kCatalogue) {
      const vexl_reg_type &t = type(c.name);
      RecAlloc a;
      Rec r(t);
      EXPECT_EQ(c.strict ? -1 : 0, t.decode(r.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0))
          << c.name << " " << tail.hex;
      // Freeing comes after the failing decodes as well, since the record must be releasable
      // whatever code was returned.
      t.free(r.p(), RecAlloc::free, &a, 0);
    }
  }
  // complete unknown fields are skipped by every type
  const std::vector<uint8_t> ok = unhex("c2 0c 01 00 c1 0c 01 02 03 04 05 06 07 08 c5 0c 01 02 03 04 c0 0c 81 01");
  // The input holds field 200 in four wire types: 2 with one byte, 1 with eight, 5 with four, and
  // 0 with the two-byte varint 81 01. Strict types differ only for cut fields, so here both kinds
  // return 0, store nothing and need no allocator.
  for (const auto &c : kCatalogue) {
    const vexl_reg_type &t = type(c.name);
    Rec r(t);
    EXPECT_EQ(0, t.decode(r.p(), ok.data(), ok.size(), nullptr, nullptr, 0)) << c.name;
    EXPECT_EQ("", dump(t, r.p())) << c.name;
  }
}

// --- gather entries --------------------------------------------------------------------------------------------------

struct Entries {
  // The value encode returns, which is the full encoded length even when the buffer is shorter.
  uint64_t len = 0;
  // Goes in as the capacity of the entry list and comes back as the number of entries the record
  // has, which may be larger than the capacity.
  uint32_t count = 0;
  std::vector<std::pair<int64_t, uint64_t>> got;  // offset into the buffer (-1: NULL), length
};

Entries gather(const vexl_reg_type &t, const void *rec, std::vector<uint8_t> &buf, uint32_t cap) {
  Entries e;
  // One entry more than the capacity is allocated and filled with a marker pointer of 1 and length
  // 77. Entry number cap must still hold the marker afterwards, which shows that encode respected
  // the capacity.
  std::vector<vexl_gather_entry> g(cap + 1, vexl_gather_entry{reinterpret_cast<void *>(1), 77});
  e.count = cap;
  e.len = t.encode(rec, buf.data(), buf.size(), g.data(), &e.count, 0);
  // The returned count can exceed the capacity, so only the entries that were really stored are
  // read. Pointers become buffer offsets so that a test can list them as plain numbers.
  for (uint32_t i = 0; i < std::min(e.count, cap); ++i)
    e.got.emplace_back(g[i].ptr ? static_cast<const uint8_t *>(g[i].ptr) - buf.data() : -1, g[i].len);
  EXPECT_EQ(reinterpret_cast<void *>(1), g[cap].ptr) << "entry written past the capacity";
  return e;
}

using Pairs = std::vector<std::pair<int64_t, uint64_t>>;

TEST(OpticsGather, CreatePartListsNestedBodiesInnermostFirst) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_create_data");
  Rec r(t);
  std::string err;
  ASSERT_TRUE(parse(t, r.p(), "init_data={capabilities={f55={f1=1}}}", &err)) << err;
  std::vector<uint8_t> buf(9);
  Entries e = gather(t, r.p(), buf, 8);
  EXPECT_EQ(9u, e.len);
  EXPECT_EQ("0a 07 1a 05 ba 03 02 08 01", hex(buf));
  // The body of f55 is the 2 bytes at offset 7, the capabilities body the 5 bytes at 4, the
  // init_data body the 7 bytes at 2, and the whole message the 9 bytes at 0. An entry is added
  // when its body is complete, hence the inner ones come first.
  EXPECT_EQ(4u, e.count);
  EXPECT_EQ((Pairs{{7, 2}, {4, 5}, {2, 7}, {0, 9}}), e.got);
  // capacity 1: only the first entry is stored, the count still says 4
  e = gather(t, r.p(), buf, 1);
  EXPECT_EQ(4u, e.count);
  EXPECT_EQ((Pairs{{7, 2}}), e.got);
  // a body that starts at or past the buffer length is reported with a NULL pointer and its full length
  std::vector<uint8_t> small(5);
  e = gather(t, r.p(), small, 8);
  EXPECT_EQ(9u, e.len);
  // With 5 bytes of buffer the f55 body would start at 7, so its pointer is NULL. The capabilities
  // body starts at 4, inside the buffer, and keeps its pointer and its full length 5 although only
  // one byte of it fits. An entry's length is therefore no proof that the bytes were written.
  EXPECT_EQ((Pairs{{-1, 2}, {4, 5}, {2, 7}, {0, 9}}), e.got);
  t.free(r.p(), free_free, nullptr, 0);
}

TEST(OpticsGather, HardwareActionBodiesThenWhole) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_hw_action");
  Rec r(t);
  std::string err;
  ASSERT_TRUE(parse(t, r.p(), "~f1={f1=1} ~f2={f2=1} ~f3={f1=1}", &err)) << err;
  std::vector<uint8_t> buf(12);
  Entries e = gather(t, r.p(), buf, 4);
  EXPECT_EQ("0a 02 08 01 12 02 10 01 1a 02 08 01", hex(buf));
  EXPECT_EQ(4u, e.count);
  // Each of the three members takes a key byte, a length byte and 2 body bytes, so the bodies
  // start at 2, 6 and 10. Siblings are listed in field order, and the 12-byte whole comes last.
  EXPECT_EQ((Pairs{{2, 2}, {6, 2}, {10, 2}, {0, 12}}), e.got);
  e = gather(t, r.p(), buf, 1);
  EXPECT_EQ(4u, e.count);
  EXPECT_EQ((Pairs{{2, 2}}), e.got);
}

TEST(OpticsGather, CapabilitiesElementsAndEmptyRecords) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_capabilities_data");
  Rec r(t);
  std::string err;
  ASSERT_TRUE(parse(t, r.p(), "f103=[{f1=1},{},{f1=1 f2=2}]", &err)) << err;
  std::vector<uint8_t> buf(64);
  Entries e = gather(t, r.p(), buf, 8);
  // The key of f103 takes two bytes (ba 06), so the elements take 5, 3 and 7 bytes, 15 together.
  // The first body starts at 3 and the third at 5 + 3 + 3 = 11.
  EXPECT_EQ(15u, e.len);
  EXPECT_EQ(3u, e.count);  // the two non-empty element bodies, then the whole
  EXPECT_EQ((Pairs{{3, 2}, {11, 4}, {0, 15}}), e.got);
  t.free(r.p(), free_free, nullptr, 0);

  // empty records report no entry, also through the create and update parts with their bits clear
  for (const char *name : {"vexl_optics_icpe_intf_capabilities_data", "vexl_optics_icpe_intf_create_data",
                           "vexl_optics_icpe_intf_update_nfn_data", "vexl_optics_icpe_intf_init_data"}) {
    const vexl_reg_type &et = type(name);
    Rec empty(et);
    // The capacity passed in is 4 and must be overwritten with 0. A record that encodes to nothing
    // does not even get the entry for the whole message.
    Entries z = gather(et, empty.p(), buf, 4);
    EXPECT_EQ(0u, z.len) << name;
    EXPECT_EQ(0u, z.count) << name;
  }
}

TEST(OpticsGather, EveryEmbeddedCapabilityBodyReportsAnEntry) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_capabilities_data");
  Rec r(t);
  std::string err;
  // the 24 embedded records hold one present field each; the array elements hold nothing
  ASSERT_TRUE(parse(t, r.p(),
                    "f55={f1=1} f56={f1=1} f61={f1=1} f62={f1=1} f75={f1=1} f76={f1=1} f78={f1=1} f87={f1=1} "
                    "f93={f1=1} f94={f1=1} f95={f1=1} f96={f1=1} f97={f1=1} f98={f1=1} f99={f1=1} f100={f1=1} "
                    "f101={f1=1} f102={f1=1} f103=[{}] f114=[{}] f116={f1=1} f117={f1=1} f118=[{}] f121={f1=1} "
                    "f126=[{}] f127=[{}] f131={f1=1} f136=[{}] f137={f1=1} f140={f1=1}",
                    &err))
      << err;
  std::vector<uint8_t> buf(256);
  Entries e = gather(t, r.p(), buf, 32);
  // 24 embedded bodies plus the whole message make 25. The six array elements have empty bodies
  // and add no entry. An embedded record whose body is left out of the gather list would lower
  // this count.
  EXPECT_EQ(25u, e.count);
  t.free(r.p(), free_free, nullptr, 0);
}

TEST(OpticsGather, PlainCapabilityRecordAtCapacityZeroAndShortBuffer) {
  const vexl_reg_type &t = type("vexl_optics_tx_rx_capabilities_data");
  Rec r(t);
  std::string err;
  ASSERT_TRUE(parse(t, r.p(), "f1=1 f2=0 f3=1 f4=1", &err)) << err;
  std::vector<uint8_t> buf(5 + 8, 0xEE);
  uint32_t count = 0;
  vexl_gather_entry g{nullptr, 0};
  // The full encoding is 08 01 10 00 18 01 20 01. With length 5 the output stops after the key of
  // f3, yet the result is still 8. Field f2 is written although its value is 0, because presence
  // decides and not the value.
  EXPECT_EQ(8u, t.encode(r.p(), buf.data(), 5, &g, &count, 0));
  // With capacity 0 the count still reports the one entry for the whole message, while g keeps its
  // NULL pointer because nothing may be stored.
  EXPECT_EQ(1u, count);
  EXPECT_EQ(nullptr, g.ptr);
  EXPECT_EQ("08 01 10 00 18 ee ee ee ee ee ee ee ee", hex(buf));
}

// --- short buffers -----------------------------------------------------------------------------------------------

// Encodes into every shorter buffer followed by guard bytes: nothing is written at or past the buffer length, the
// result is always the full length, and each byte written is the full encoding's byte (string bodies that do not
// fit whole are left untouched).
void check_short_buffers(const vexl_reg_type &t, const void *rec, const std::string &what) {
  // Encoding without a buffer writes nothing and returns the size needed, which is how the full
  // buffer below gets its length.
  const uint64_t n = t.encode(rec, nullptr, 0, nullptr, nullptr, 0);
  std::vector<uint8_t> full(n);
  ASSERT_EQ(n, t.encode(rec, full.data(), n, nullptr, nullptr, 0)) << what;
  // Every length encodes the whole record again, so the work grows with the square of the size.
  // Records over 400 bytes are therefore tried at every seventh length only.
  const uint64_t step = n > 400 ? 7 : 1;
  for (uint64_t len = 0; len < n; len += step) {
    // The 16 bytes past the stated length are real memory, so a small overrun shows up as a
    // changed 0xEE instead of damaging the heap.
    std::vector<uint8_t> buf(len + 16, 0xEE);
    ASSERT_EQ(n, t.encode(rec, buf.data(), len, nullptr, nullptr, 0)) << what << " len " << len;
    for (uint64_t i = len; i < buf.size(); ++i) ASSERT_EQ(0xEE, buf[i]) << what << " len " << len << " at " << i;
    for (uint64_t i = 0; i < len; ++i)
      ASSERT_TRUE(buf[i] == full[i] || buf[i] == 0xEE) << what << " len " << len << " at " << i;
  }
}

struct GoldenRow {
  // The four columns of a table row. Unlike the loader of the general golden test, this one keeps
  // no file name or line, so failure messages show the type and the start of the record text.
  std::string type, mode, record, hex;
};

std::vector<GoldenRow> golden_records() {
  std::ifstream in(VEXL_OPTICS_GOLDEN);
  EXPECT_TRUE(in.good());
  std::vector<GoldenRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> c;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) c.push_back(col);
    // A row with fewer columns is padded with empty strings, which makes reading c[1] to c[3]
    // below valid.
    c.resize(4);
    // Only rows that are checked in the encode direction are kept. For "dec" and "rc=" rows the
    // hex need not be what encoding the record text gives.
    if (c[1] == "both" || c[1] == "enc") rows.push_back({c[0], c[1], c[2], c[3]});
  }
  // Without a minimum, a missing or badly filtered table would give an empty list, and the tests
  // that loop over it would pass without checking anything.
  EXPECT_GT(rows.size(), 100u);
  return rows;
}

TEST(OpticsShortBuffers, GoldenRecordsNeverWritePastTheBuffer) {
  for (const GoldenRow &g : golden_records()) {
    const vexl_reg_type &t = type(g.type);
    Rec r(t);
    std::string err;
    ASSERT_TRUE(parse(t, r.p(), g.record, &err)) << err;
    // The record text is cut to 40 characters for the failure message only; the check itself uses
    // the complete record.
    check_short_buffers(t, r.p(), g.type + " " + g.record.substr(0, 40));
    t.free(r.p(), free_free, nullptr, 0);
  }
}

// A copy of every golden record encodes to the same bytes, and copy and free balance.
TEST(OpticsDuplicate, GoldenRecordsCopyToTheSameBytes) {
  for (const GoldenRow &g : golden_records()) {
    const vexl_reg_type &t = type(g.type);
    Rec r(t), d(t);
    std::string err;
    ASSERT_TRUE(parse(t, r.p(), g.record, &err)) << err;
    RecAlloc a;
    EXPECT_EQ(0, t.duplicate(d.p(), r.p(), RecAlloc::alloc, &a)) << g.type << " " << g.record.substr(0, 60);
    // The table text is compared as it stands, without passing through unhex first. The hex column
    // must therefore be spelled as hex() prints it: lower case, with single spaces between bytes.
    EXPECT_EQ(g.hex, hex(enc_bytes(t, d.p()))) << g.type << " " << g.record.substr(0, 60);
    // The copy goes back through the counting allocator that supplied it, while the parsed source
    // is released with free_free. The two must not be swapped, or the balance no longer describes
    // the copy.
    t.free(d.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(0u, a.balance());
    t.free(r.p(), free_free, nullptr, 0);
  }
}

TEST(OpticsShortBuffers, RandomRecordsOfEveryType) {
  // The fixed seed repeats the same number sequence on every run, so a failing record can be
  // produced again.
  std::mt19937_64 rng(4);
  for (const auto *t : optics_types()) {
    if (std::string(t->name) == "vexl_optics_icpe_intf_hw_info") continue;  // covered below
    for (int i = 0; i < 5; ++i) {
      Rec r(*t);
      randomise(*t, r.p(), rng);
      check_short_buffers(*t, r.p(), t->name);
      t->free(r.p(), free_free, nullptr, 0);
    }
  }
}

TEST(OpticsShortBuffers, StringCutByTheBufferLeavesItsBodyUntouched) {
  auto ch = zeroed<vexl_optics_channel_icpe_intf_data>();
  char text[] = "abcdef";
  // f3 points at a local array, so this record must not be passed to a free routine.
  ch.f3 = text;
  vexl_set(ch.vexl_present, vexl_optics_channel_icpe_intf_data__bit_f3);
  ch.f2 = 300;
  vexl_set(ch.vexl_present, vexl_optics_channel_icpe_intf_data__bit_f2);
  std::vector<uint8_t> buf(7 + 4, 0xEE);
  // f2 = 300 takes 3 bytes (10 ac 02), and f3 takes a key, a length and 6 characters: 3 + 2 + 6 =
  // 11. With 7 bytes the key and length of f3 fit at offsets 3 and 4. Two characters would fit as
  // well, but the string body is written whole or not at all, so offsets 5 and 6 keep 0xEE.
  EXPECT_EQ(11u, vexl_optics_channel_icpe_intf_data_encode_ext(&ch, buf.data(), 7, nullptr, nullptr, 0));
  EXPECT_EQ("10 ac 02 1a 06 ee ee ee ee ee ee", hex(buf));
}

// --- decode allocations ------------------------------------------------------------------------------------------

TEST(OpticsDecode, OneAllocationPerRunOrString) {
  struct Case {
    const char *type, *hex;
    // Sizes in the order they were requested. Three f31 values give one block of 3 * 4 = 12 bytes,
    // and the string "ab" gives 3 because a terminator is added. An empty string still takes 1
    // byte.
    std::vector<uint64_t> sizes;
  };
  const Case cases[] = {
      {"vexl_optics_icpe_intf_capabilities_data", "f8 01 05 f8 01 06 f8 01 07", {12}},
      {"vexl_optics_icpe_intf_capabilities_data", "ba 06 00 ba 06 00", {2 * sizeof(vexl_optics_params_unsigned_type)}},
      {"vexl_optics_icpe_intf_capabilities_data", "08 01 ba 03 02 08 01 9a 08 00", {}},
      {"vexl_optics_channel_icpe_intf_data", "1a 00 22 02 61 62", {1, 3}},
      {"vexl_ots_otdr_info", "12 01 78 2a 00 2a 02 08 01", {2, 2 * sizeof(vexl_ots_otdr_event_info)}},
      {"vexl_optics_icpe_intf_dp_data", "b0 03 01 b0 03 00 b0 03 01", {3}},
      {"vexl_optics_icpe_intf_hw_info", "c8 01 01 c8 01 02", {16}},
  };
  // The exact sizes show that a run of repeated fields is counted before its block is requested,
  // so an array does not grow step by step. Scalars and embedded records request nothing, as the
  // case with the empty size list shows.
  for (const auto &c : cases) {
    const vexl_reg_type &t = type(c.type);
    const std::vector<uint8_t> in = unhex(c.hex);
    RecAlloc a;
    Rec r(t);
    EXPECT_EQ(0, t.decode(r.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0)) << c.hex;
    EXPECT_EQ(c.sizes, a.sizes) << c.hex;
    t.free(r.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(0u, a.balance());
  }
}

TEST(OpticsDecode, AllocatorNeededOnlyForStringsAndArrays) {
  struct Case {
    const char *type, *hex;
    // The zero-copy flag changes the result for byte strings but not for text strings: those need
    // an extra terminator byte that the input does not supply, so they have to be copied.
    uint32_t flags;
    // -4 is the result when a block is needed and there is no allocator. The same code comes back
    // when an allocator returns NULL, so a caller cannot tell the two apart by the result.
    int rc;
  };
  const Case cases[] = {
      // scalar and nested fields need no allocator
      {"vexl_optics_icpe_intf_capabilities_data", "08 01 ba 03 02 08 01 9a 08 02 08 05", 0, 0},
      {"vexl_optics_icpe_intf_create_data", "0a 07 1a 05 ba 03 02 08 01", 0, 0},
      {"vexl_optics_icpe_intf_hw_action", "0a 02 08 01 12 00 1a 02 08 01", 0, 0},
      {"vexl_optics_icpe_intf_capabilities_data", "08 01 f8 01 05", 0, -4},
      {"vexl_optics_icpe_intf_capabilities_data", "ba 06 00", 0, -4},
      {"vexl_optics_icpe_intf_update_nfn_data", "0a 03 c2 08 00", 0, -4},
      {"vexl_optics_channel_icpe_intf_data", "1a 01 61", 0, -4},
      {"vexl_optics_icpe_intf_grey_lane_data", "08 01", 0, 0},
      {"vexl_optics_icpe_intf_grey_lane_data", "7a 00", 0, -4},
      // a byte string needs none with the zero-copy flag; a string always does
      {"vexl_optics_icpe_intf_dp_data", "8a 03 02 01 02", 0, -4},
      {"vexl_optics_icpe_intf_dp_data", "8a 03 02 01 02", VEXL_FLAG_ZERO_COPY, 0},
      {"vexl_optics_icpe_intf_dp_data", "52 01 61", VEXL_FLAG_ZERO_COPY, -4},
      {"vexl_optics_icpe_intf_dp_data", "d0 02 05", 0, -4},
  };
  for (const auto &c : cases) {
    const vexl_reg_type &t = type(c.type);
    const std::vector<uint8_t> in = unhex(c.hex);
    Rec r(t);
    EXPECT_EQ(c.rc, t.decode(r.p(), in.data(), in.size(), nullptr, nullptr, c.flags)) << c.type << " " << c.hex;
    // This also runs after the -4 cases, so a record left by a failed decode must be in a state
    // that free accepts. The flags match the decode call because they decide who owns the byte
    // strings.
    t.free(r.p(), free_free, nullptr, c.flags);
  }
}

TEST(OpticsDecode, FailingAllocationsAndBoundsBeforeAllocation) {
  struct Case {
    const char *type, *hex;
    // Number of the allocation call that fails, counted from 1; -1 lets them all succeed.
    long fail_at;
    int rc;
    // Expected number of allocation calls. Where it is 0, the input has to be rejected before any
    // memory is requested. In "1a 05 61", for example, the string claims 5 bytes and only 1 is
    // left, so the result is -1 and the allocator is not asked.
    long calls;
  };
  const Case cases[] = {
      {"vexl_optics_channel_icpe_intf_data", "1a 05 61", -1, -1, 0},        // length past the end: nothing taken
      {"vexl_optics_channel_icpe_intf_data", "1a 01 61", 1, -4, 1},         // NULL answer
      {"vexl_optics_icpe_intf_dp_data", "8a 03 00", 1, -4, 1},             // length 0 still asks for a block
      {"vexl_optics_icpe_intf_capabilities_data", "f8 01 05 f8 01", -1, -1, 0},  // cut run: counted first
      {"vexl_ots_otdr_info", "2a 00 2a 02 08", -1, -1, 0},
      {"vexl_optics_icpe_intf_hw_info", "12 00 12 00", 1, -4, 1},
  };
  for (const auto &c : cases) {
    const vexl_reg_type &t = type(c.type);
    const std::vector<uint8_t> in = unhex(c.hex);
    RecAlloc a;
    a.fail_at = c.fail_at;
    Rec r(t);
    EXPECT_EQ(c.rc, t.decode(r.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0)) << c.hex;
    // For a run this means the whole run is walked first: "f8 01 05 f8 01" has one good value and
    // one cut off, and no block is taken for the good one. In the last case two elements share one
    // block, so a single NULL answer ends the decode after one call.
    EXPECT_EQ(c.calls, a.calls) << c.hex;
    t.free(r.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(0u, a.balance());
  }
}

TEST(OpticsDecode, ZeroCopyBytesPointIntoTheInput) {
  const std::vector<uint8_t> in = unhex("8a 03 02 01 02 92 03 00");
  auto dp = zeroed<vexl_optics_icpe_intf_dp_data>();
  ASSERT_EQ(0, vexl_optics_icpe_intf_dp_data_decode_ext(&dp, in.data(), in.size(), nullptr, nullptr,
                                                        VEXL_FLAG_ZERO_COPY));
  // The key 8a 03 takes two bytes and the length one, so the payload of f49 starts at offset 3.
  // The input vector must outlive the record, since f49 points straight into it.
  EXPECT_EQ(in.data() + 3, dp.f49);
  EXPECT_EQ(2u, dp.f49_len);
  EXPECT_EQ(0u, dp.f50_len);
  // f50 has length 0 but was in the input, so the presence bit is what tells an empty byte string
  // from an absent one.
  EXPECT_TRUE(vexl_has(dp.vexl_present, vexl_optics_icpe_intf_dp_data__bit_f50));
  // released with the flag: the byte strings belong to the input
  RecAlloc a;
  vexl_optics_icpe_intf_dp_data_free_ext(&dp, RecAlloc::free, &a, VEXL_FLAG_ZERO_COPY);
  EXPECT_TRUE(a.freed.empty());
}

// --- free ----------------------------------------------------------------------------------------------------------

TEST(OpticsFree, CapabilitiesArraysInFieldOrderScalarCountKept) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_capabilities_data");
  const std::vector<uint8_t> in = unhex(
      "f8 01 05 f8 01 06 ba 06 00 92 07 00 b2 07 00 f2 07 00 fa 07 00 c2 08 00 c2 08 02 08 01 08 07");
  RecAlloc a;
  auto c = zeroed<Caps>();
  ASSERT_EQ(0, t.decode(&c, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  // The pointers have to be saved before the free, which sets them to NULL in the record.
  const std::vector<void *> order = {c.f31, c.f103, c.f114, c.f118, c.f126, c.f127, c.f136};
  t.free(&c, RecAlloc::free, &a, 0);
  EXPECT_EQ(order, a.freed);
  EXPECT_EQ(0u, a.balance());
  // Afterwards f31 is NULL while its count is still 2, whereas the arrays of records below go back
  // to count 0. Code that reads a freed record must check the pointer before it trusts the count
  // of a scalar array.
  EXPECT_EQ(2u, c.f31_count);  // a scalar array keeps its count
  for (uint32_t n : {c.f103_count, c.f114_count, c.f118_count, c.f126_count, c.f127_count, c.f136_count})
    EXPECT_EQ(0u, n);
  for (const void *p : {static_cast<const void *>(c.f31), static_cast<const void *>(c.f103),
                        static_cast<const void *>(c.f136)})
    EXPECT_EQ(nullptr, p);
  // Free leaves the presence bits alone: bit 0 is f1, bit 30 is f31, and the others are the six
  // record arrays, f103 to f136.
  for (unsigned b : {0u, 30u, 102u, 113u, 117u, 125u, 126u, 135u})
    EXPECT_TRUE(vexl_has(c.vexl_present, b)) << b;
  EXPECT_EQ(7, c.f1);
  // freeing again releases nothing
  t.free(&c, RecAlloc::free, &a, 0);
  // The total stays at 7 because the first call set the array pointers to NULL, which is what
  // makes a second free harmless.
  EXPECT_EQ(7u, a.freed.size());
  // a freed record encodes and duplicates as if its arrays were empty
  EXPECT_EQ("08 07", hex(enc_bytes(t, &c)));
  auto d = zeroed<Caps>();
  // The source still says f31_count = 2 with a NULL pointer. Duplicate must take that as an empty
  // array and write count 0, since copying two values would read through NULL.
  EXPECT_EQ(0, t.duplicate(&d, &c, RecAlloc::alloc, &a));
  EXPECT_EQ(nullptr, d.f31);
  EXPECT_EQ(0u, d.f31_count);
  EXPECT_EQ("08 07", hex(enc_bytes(t, &d)));
  EXPECT_EQ(0u, a.balance());
}

TEST(OpticsFree, CreateInitUpdateReleaseTheEmbeddedArrays) {
  struct Case {
    // The embedded capabilities record stays present after its arrays are gone, so it encodes as a
    // key with length 0. In the create record this gives 1a 00 inside init_data, hence 0a 02 1a
    // 00.
    const char *type, *text, *after;  // record, what the freed record encodes to
    // The capabilities record sits at a different depth in each outer type. The accessor reaches
    // it, so one loop body can check all three.
    Caps *(*caps)(void *);
  };
  const Case cases[] = {
      {"vexl_optics_icpe_intf_create_data", "init_data={capabilities={f31=[1,2] f136=[{f1=1}]}}", "0a 02 1a 00",
       [](void *r) { return &static_cast<vexl_optics_icpe_intf_create_data *>(r)->init_data.capabilities; }},
      {"vexl_optics_icpe_intf_init_data", "capabilities={f31=[1,2] f136=[{f1=1}]}", "1a 00",
       [](void *r) { return &static_cast<vexl_optics_icpe_intf_init_data *>(r)->capabilities; }},
      {"vexl_optics_icpe_intf_update_nfn_data", "capabilities={f31=[1,2] f136=[{f1=1}]}", "0a 00",
       [](void *r) { return &static_cast<vexl_optics_icpe_intf_update_nfn_data *>(r)->capabilities; }},
  };
  for (const auto &c : cases) {
    const vexl_reg_type &t = type(c.type);
    Rec r(t);
    std::string err;
    ASSERT_TRUE(parse(t, r.p(), c.text, &err)) << err;
    // The parsed record serves only to produce the bytes. Decoding them again gives a record whose
    // blocks all come from the counting allocator, so their release order can be checked.
    const std::vector<uint8_t> bytes = enc_bytes(t, r.p());
    t.free(r.p(), free_free, nullptr, 0);
    RecAlloc a;
    Rec d(t);
    ASSERT_EQ(0, t.decode(d.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &a, 0));
    const Caps *caps = c.caps(d.p());
    // Copied out first because free clears the members, while caps itself stays valid: it points
    // into the outer record, which is not a separate block.
    const std::vector<void *> order = {caps->f31, caps->f136};
    t.free(d.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(order, a.freed) << c.type;
    EXPECT_EQ(0u, a.balance()) << c.type;
    EXPECT_EQ(2u, caps->f31_count) << c.type;
    EXPECT_EQ(0u, caps->f136_count) << c.type;
    EXPECT_EQ(c.after, hex(enc_bytes(t, d.p()))) << c.type;
    Rec dup(t);
    // No allocator is passed, and the result must still be 0. With its array pointers NULL the
    // record owns nothing, even though f31_count still reads 2.
    EXPECT_EQ(0, t.duplicate(dup.p(), d.p(), nullptr, nullptr)) << c.type;
    EXPECT_EQ(c.after, hex(enc_bytes(t, dup.p()))) << c.type;
  }
}

TEST(OpticsFree, HardwareInformationCounts) {
  auto hw = zeroed<vexl_optics_icpe_intf_hw_info>();
  const std::vector<uint8_t> in = unhex("12 03 7a 01 61 28 01 28 02 0a 01 78");
  RecAlloc a;
  ASSERT_EQ(0, vexl_optics_icpe_intf_hw_info_decode_ext(&hw, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  // f1 arrives last in the input (0a 01 78) but is released first, so release follows field order
  // and not arrival order. The string f2[0].f15 goes before the f2 block, because the pointer to
  // it lives inside that block.
  const std::vector<void *> order = {hw.f1, hw.f2[0].f15, hw.f2, hw.f5};
  vexl_optics_icpe_intf_hw_info_free_ext(&hw, RecAlloc::free, &a, 0);
  EXPECT_EQ(order, a.freed);
  EXPECT_EQ(0u, a.balance());
  EXPECT_EQ(nullptr, hw.f5);
  // The same rule as for the capabilities record: the scalar array f5 keeps its count of 2, and
  // the array of records f2 goes back to 0.
  EXPECT_EQ(2u, hw.f5_count);
  EXPECT_EQ(0u, hw.f2_count);
  for (unsigned b : {0u, 1u, 4u}) EXPECT_TRUE(vexl_has(hw.vexl_present, b));
}

TEST(OpticsFree, DataPathReleaseOrder) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_dp_data");
  const std::vector<uint8_t> in = unhex(
      "52 01 61 c2 01 01 62 f2 01 06 1a 01 63 22 01 64 d0 02 05 da 02 01 65 f0 02 06 8a 03 01 01 92 03 01 02 "
      "b0 03 01 ba 03 06 1a 01 66 22 01 67");
  RecAlloc a;
  auto dp = zeroed<vexl_optics_icpe_intf_dp_data>();
  ASSERT_EQ(0, t.decode(&dp, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  // f30 and f55 are embedded records without a block of their own, so their strings f3 and f4 are
  // released where the outer field stands in the order. That makes 12 blocks for the 10 outer
  // fields.
  const std::vector<void *> order = {dp.f10, dp.f24, dp.f30.f3, dp.f30.f4, dp.f42, dp.f43, dp.f46,
                                     dp.f49, dp.f50, dp.f54, dp.f55.f3, dp.f55.f4};
  t.free(&dp, RecAlloc::free, &a, 0);
  EXPECT_EQ(order, a.freed);
  EXPECT_EQ(0u, a.balance());
  EXPECT_EQ(1u, dp.f42_count);
  EXPECT_EQ(1u, dp.f54_count);
  // Byte strings behave like scalar arrays here: the block is released and the length member keeps
  // its value of 1.
  EXPECT_EQ(1u, dp.f49_len);
}

TEST(OpticsFree, OtdrInfoStringThenArray) {
  const vexl_reg_type &t = type("vexl_ots_otdr_info");
  const std::vector<uint8_t> in = unhex("12 01 61 2a 00 2a 00");
  RecAlloc a;
  auto o = zeroed<vexl_ots_otdr_info>();
  ASSERT_EQ(0, t.decode(&o, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  // Both f5 elements are empty yet take up room in one shared block, so the record owns two
  // blocks: the string and the array.
  const std::vector<void *> order = {o.f2, o.f5};
  t.free(&o, RecAlloc::free, &a, 0);
  EXPECT_EQ(order, a.freed);
  EXPECT_EQ(0u, o.f5_count);
  EXPECT_TRUE(vexl_has(o.vexl_present, 4));
  t.free(&o, RecAlloc::free, &a, 0);
  // Still two blocks after a second free, since the first one cleared both pointers.
  EXPECT_EQ(2u, a.freed.size());
}

// --- duplicate -----------------------------------------------------------------------------------------------------

std::string caps_with_seven_arrays() {
  // One scalar array (f31) and six arrays of records with one element each, so a full copy makes
  // seven allocations and f31 is the first. f1 and f55 own nothing and must survive even when
  // every allocation fails.
  return "f1=3 f31=[9] f55={f1=1} f103=[{f1=1}] f114=[{f2=2}] f118=[{}] f126=[{f3=3}] f127=[{}] "
         "f136=[{f1=1}]";
}

TEST(OpticsDuplicate, CapabilitiesFailureMap) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_capabilities_data");
  Rec src(t);
  std::string err;
  ASSERT_TRUE(parse(t, src.p(), caps_with_seven_arrays(), &err)) << err;
  {
    // the first allocation (field 31) fails, the other six arrays are copied
    RecAlloc a;
    a.fail_at = 1;
    Rec dst(t);
    // Duplicate does not stop at the first failure. It leaves out the field it could not copy,
    // carries on with the rest and returns -4 at the end.
    EXPECT_EQ(-4, t.duplicate(dst.p(), src.p(), RecAlloc::alloc, &a));
    EXPECT_EQ("f1=3 f55={f1=1} f103=[{f1=1}] f114=[{f2=2}] f118=[{}] f126=[{f3=3}] f127=[{}] f136=[{f1=1}]",
              dump(t, dst.p()));
    // A destination that came back with -4 still owns six arrays, so the caller has to free it
    // just like a complete copy.
    t.free(dst.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(0u, a.balance());
  }
  {
    // no allocator: all seven arrays empty with their bits clear, everything else copied
    Rec dst(t);
    EXPECT_EQ(-4, t.duplicate(dst.p(), src.p(), nullptr, nullptr));
    EXPECT_EQ("f1=3 f55={f1=1}", dump(t, dst.p()));
  }
  // the create, init and update parts pass the result on
  for (const char *outer : {"vexl_optics_icpe_intf_init_data", "vexl_optics_icpe_intf_update_nfn_data",
                            "vexl_optics_icpe_intf_create_data"}) {
    const vexl_reg_type &ot = type(outer);
    Rec o(ot), d(ot);
    const std::string caps = caps_with_seven_arrays();
    std::string text = std::string(outer) == "vexl_optics_icpe_intf_init_data" ? "speed=5 capabilities={" + caps + "}"
                       : std::string(outer) == "vexl_optics_icpe_intf_update_nfn_data"
                           ? "capabilities={" + caps + "}"
                           : "init_data={capabilities={" + caps + "}}";
    ASSERT_TRUE(parse(ot, o.p(), text, &err)) << err;
    // The outer routines copy the capabilities record through nested calls, and a failure inside
    // must not be lost on the way up. Only the source is freed afterwards, because without an
    // allocator the destination can own nothing.
    EXPECT_EQ(-4, ot.duplicate(d.p(), o.p(), nullptr, nullptr)) << outer;
    ot.free(o.p(), free_free, nullptr, 0);
  }
  t.free(src.p(), free_free, nullptr, 0);
}

TEST(OpticsDuplicate, EmptyArrayKeepsItsBitAndDestinationTrailingBitsStay) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_capabilities_data");
  auto src = zeroed<Caps>();
  // The bit is set while the pointer is NULL and the count 0: an array that is present but empty.
  vexl_set(src.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_f31);
  auto dst = zeroed<Caps>();
  // 140 bits fill 17 bytes and the low 4 bits of the next. Byte 17 starts as F0 and must end as
  // F0, so duplicate merges its 4 bits into that byte and does not copy it whole.
  dst.vexl_present[17] = 0xF0;  // bits 140..143 are not the record's
  RecAlloc a;
  EXPECT_EQ(0, t.duplicate(&dst, &src, RecAlloc::alloc, &a));
  // An empty array asks for no memory, unlike an empty string, which still takes one byte for its
  // terminator.
  EXPECT_EQ(0, a.calls);
  EXPECT_EQ(nullptr, dst.f31);
  EXPECT_EQ(0u, dst.f31_count);
  EXPECT_TRUE(vexl_has(dst.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_f31));
  EXPECT_EQ(0xF0, dst.vexl_present[17]);
}

TEST(OpticsDuplicate, HardwareInformationFailureMap) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_hw_info");
  Rec src(t);
  std::string err;
  ASSERT_TRUE(parse(t, src.p(), "f1=\"a\" f5=[1,2] f6=6 f10=\"b\"", &err)) << err;
  RecAlloc a;
  a.fail_all = true;
  Rec dst(t);
  EXPECT_EQ(-4, t.duplicate(dst.p(), src.p(), RecAlloc::alloc, &a));
  // The strings f1 and f10 and the array f5 are dropped together with their presence bits, so the
  // dump shows only the plain field. No block was obtained, so the destination needs no free.
  EXPECT_EQ("f6=6", dump(t, dst.p()));
  t.free(src.p(), free_free, nullptr, 0);
  // nothing owned: no allocator needed, a full copy
  Rec plain(t), copy(t);
  ASSERT_TRUE(parse(t, plain.p(), "f3={f1=1} f6=6 f129={f2=1} f185={f2=2}", &err)) << err;
  // f3, f129 and f185 are embedded records held inside the outer one. Their fields here are plain
  // numbers, so the copy needs no memory and the missing allocator does no harm.
  EXPECT_EQ(0, t.duplicate(copy.p(), plain.p(), nullptr, nullptr));
  EXPECT_EQ(dump(t, plain.p()), dump(t, copy.p()));
}

TEST(OpticsDuplicate, DataPathGoesOnPastAFailedString) {
  const vexl_reg_type &t = type("vexl_optics_icpe_intf_dp_data");
  Rec src(t);
  std::string err;
  ASSERT_TRUE(parse(t, src.p(), "f10=\"a\" f24=\"b\" f25=1 f30={f3=\"c\"} f42=[5] f54=[1] f55={f2=3}", &err)) << err;
  RecAlloc a;
  // f10 takes the first allocation and f24 the second. The strings and arrays after f24 must still
  // be copied, including the string inside the embedded f30.
  a.fail_at = 2;  // field 24
  Rec dst(t);
  EXPECT_EQ(-4, t.duplicate(dst.p(), src.p(), RecAlloc::alloc, &a));
  EXPECT_EQ("f10=\"a\" f25=1 f30={f3=\"c\"} f42=[5] f54=[1] f55={f2=3}", dump(t, dst.p()));
  t.free(dst.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
  t.free(src.p(), free_free, nullptr, 0);
}

TEST(OpticsDuplicate, ToneInfoStrings) {
  const vexl_reg_type &t = type("vexl_ots_tone_info");
  Rec src(t);
  std::string err;
  ASSERT_TRUE(parse(t, src.p(), "f1=1 f2=2 f3=\"abc\" f4=\"\" f5=\"de\" f6=6 f7=7", &err)) << err;
  Rec none(t);
  EXPECT_EQ(-4, t.duplicate(none.p(), src.p(), nullptr, nullptr));
  // The three strings disappear from the copy, even the empty f4, because that one needs a block
  // as well. The four numbers stay.
  EXPECT_EQ("f1=1 f2=2 f6=6 f7=7", dump(t, none.p()));
  RecAlloc a;
  Rec dst(t);
  EXPECT_EQ(0, t.duplicate(dst.p(), src.p(), RecAlloc::alloc, &a));
  // Each string is copied into its own block with a terminator: "abc" takes 4 bytes, "" takes 1
  // and "de" takes 3.
  EXPECT_EQ((std::vector<uint64_t>{4, 1, 3}), a.sizes);
  EXPECT_EQ(dump(t, src.p()), dump(t, dst.p()));
  t.free(dst.p(), RecAlloc::free, &a, 0);
  t.free(src.p(), free_free, nullptr, 0);
  // an event list of count 0 with its bit set stays empty with the bit
  const vexl_reg_type &ot = type("vexl_ots_otdr_info");
  auto o = zeroed<vexl_ots_otdr_info>(), od = zeroed<vexl_ots_otdr_info>();
  // Bit 4 belongs to f5, as a bit is the field number minus one. The pointer stays NULL and the
  // count 0.
  vexl_set(o.vexl_present, 4);
  EXPECT_EQ(0, ot.duplicate(&od, &o, nullptr, nullptr));
  // The dump prints null for a field whose bit is set without an array behind it, while an absent
  // field would not be printed.
  EXPECT_EQ("f5=null", dump(ot, &od));
}

TEST(OpticsDuplicate, TypesThatOwnNothingNeedNoAllocator) {
  // These types hold strings, byte strings or arrays, either directly or through an embedded
  // record. The create record, for example, owns memory only by way of the capabilities record
  // inside its init_data.
  const std::set<std::string> owners = {
      "vexl_optics_icpe_intf_capabilities_data", "vexl_optics_icpe_intf_init_data",
      "vexl_optics_icpe_intf_create_data",       "vexl_optics_icpe_intf_update_nfn_data",
      "vexl_optics_channel_icpe_intf_data",      "vexl_ots_tone_info",
      "vexl_optics_conn_vrfcn_info",             "vexl_ots_otdr_info",
      "vexl_optics_icpe_intf_hw_info",           "vexl_optics_icpe_intf_dp_data",
      "vexl_optics_icpe_intf_grey_lane_data",    "vexl_ots_spectrum_power_info"};
  std::mt19937_64 rng(7);
  std::set<std::string> owning;
  for (const auto *t : optics_types()) {
    // Types flagged as owning are only collected here, and their copies are covered by the tests
    // above. The flag has to match what a type really holds, since it decides which types this
    // loop copies without an allocator.
    if (t->flags & vexl_rt::T_OWNS) {
      owning.insert(t->name);
      continue;
    }
    for (int i = 0; i < 5; ++i) {
      Rec r(*t), d(*t, 0x77);
      randomise(*t, r.p(), rng);
      EXPECT_EQ(0, t->duplicate(d.p(), r.p(), nullptr, nullptr)) << t->name;
      // The encodings are compared and not the raw memory, because padding and unused presence
      // bits may differ between two equal records.
      EXPECT_EQ(hex(enc_bytes(*t, r.p())), hex(enc_bytes(*t, d.p()))) << t->name;
      RecAlloc a;
      t->free(d.p(), RecAlloc::free, &a, 0);  // does nothing
      EXPECT_EQ(0, a.calls);
      EXPECT_TRUE(a.freed.empty());
    }
  }
  // Equality works both ways: a type that gains its first string or array must be added to the
  // list, and one that loses its last must be taken out.
  EXPECT_EQ(owners, owning);
}

}  // namespace
