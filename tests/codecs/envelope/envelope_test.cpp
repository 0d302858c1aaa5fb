// Interface envelope: reset of every family part before decoding, each part coded by its own unit's rules, the
// create reply the library checks, and the order of frees and copies across the parts.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_support.h"
#include "vexl_envelope.h"

using namespace vexltest;

namespace {

struct Case {
  const char *type;
  const char *hex;
  bool with_alloc;
  int rc;
};

// Presence bits follow declaration order, so the kinds that skip numbers shift their later bits down.
TEST(Envelope, PresenceBitsOfTheKinds) {
  EXPECT_EQ(15, vexl_icpe_ext_intf_create_data__bit_t1e1);
  EXPECT_EQ(15, vexl_icpe_ext_intf_update_nfn_data__bit_t1e1);
  EXPECT_EQ(15, vexl_icpe_ext_intf_dp_data__bit_t1e1);
  EXPECT_EQ(6, vexl_icpe_ext_intf_hw_info__bit_gcc);
  EXPECT_EQ(14, vexl_icpe_ext_intf_hw_info__bit_t1e1);
  EXPECT_EQ(5, vexl_icpe_ext_intf_hw_action__bit_otu);
  EXPECT_EQ(6, vexl_icpe_ext_intf_hw_action__bit_sonet_path);
  EXPECT_EQ(8, vexl_icpe_ext_intf_hw_action__bit_testb);
  EXPECT_EQ(9, vexl_icpe_ext_intf_hw_action__bit_cpri);
  EXPECT_EQ(12, vexl_icpe_ext_intf_hw_action__bit_t1e1);
  EXPECT_EQ(2u, sizeof(vexl_icpe_ext_intf_hw_info{}.vexl_present));
  EXPECT_EQ(2u, sizeof(vexl_icpe_ext_intf_hw_action{}.vexl_present));
  EXPECT_EQ(3u, sizeof(vexl_icpe_ext_shared_intf_create_data{}.vexl_present));
  // the parts are embedded whole, so one envelope record holds every family's part
  EXPECT_GE(sizeof(vexl_icpe_ext_intf_create_data), sizeof(vexl_optics_icpe_intf_create_data) +
                                                        sizeof(vexl_odu_icpe_intf_create_data) +
                                                        sizeof(vexl_sonet_icpe_intf_create_data));
}

// The same kind of damage answered by each part's own unit: OTN checks bounds before the allocator, the Ethernet
// unit the allocator first; the optics information part refuses a truncated unknown field, the Ethernet one skips it.
TEST(Envelope, FamilyPartsKeepTheirOwnUnitRules) {
  const Case cases[] = {
      {"vexl_icpe_ext_intf_create_data", "2a 03 0a 05 61", false, -1},     // ODU create: string cut short
      {"vexl_icpe_ext_intf_create_data", "2a 03 0a 05 61", true, -1},
      {"vexl_icpe_ext_intf_create_data", "2a 03 0a 01 61", false, -4},     // whole string, no allocator
      {"vexl_icpe_ext_intf_hw_info", "1a 03 12 05 61", false, -4},         // Ethernet information: allocator first
      {"vexl_icpe_ext_intf_hw_info", "1a 03 12 05 61", true, -1},
      {"vexl_icpe_ext_intf_hw_info", "12 03 c2 0c 05", true, -1},          // optics information: strict skip
      {"vexl_icpe_ext_intf_hw_info", "1a 03 a2 06 05", true, 0},           // Ethernet information: lenient skip
      {"vexl_icpe_ext_intf_hw_action", "3a 03 c2 0c 05", true, 0},         // undeclared here: the envelope skips it
  };
  for (const Case &c : cases) {
    const vexl_reg_type &t = type(c.type);
    const std::vector<uint8_t> in = unhex(c.hex);
    RecAlloc a;
    Rec rec(t);
    EXPECT_EQ(c.rc, t.decode(rec.p(), in.data(), in.size(), c.with_alloc ? RecAlloc::alloc : nullptr, &a, 0))
        << c.type << " " << c.hex;
    t.free(rec.p(), RecAlloc::free, &a, 0);
    EXPECT_EQ(0u, a.balance());
  }
}

// Decoding resets every part to its declared initial values whatever the record held: a record full of garbage and
// a clean one decode the same input alike, and decoding twice equals decoding once.
TEST(Envelope, DecodeResetsEveryPart) {
  const std::vector<uint8_t> in = unhex("0a 04 10 01 78 01 52 00 82 01 00");
  vexl_icpe_ext_intf_create_data rec;
  memset(&rec, 0xA5, sizeof rec);
  RecAlloc a;
  ASSERT_EQ(0, vexl_icpe_ext_intf_create_data_decode_ext(&rec, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  // the SONET part was absent: its initial values are stored, its bits clear
  EXPECT_EQ(48u, rec.sonet.f1);
  EXPECT_EQ(1, rec.sonet.f3);
  EXPECT_EQ(1, rec.sonet.f7);
  EXPECT_FALSE(vexl_has(rec.vexl_present, vexl_icpe_ext_intf_create_data__bit_sonet));
  // the optics part was absent: its capability block is reset, its bit clear
  EXPECT_FALSE(vexl_has(rec.vexl_present, vexl_icpe_ext_intf_create_data__bit_optics));
  EXPECT_EQ(0u, rec.optics.init_data.capabilities.f11);
  EXPECT_EQ(nullptr, rec.shared.replicate_data.node_id);
  EXPECT_EQ(0u, rec.shared.replicate_data.node_id_count);
  EXPECT_TRUE(vexl_has(rec.vexl_present, vexl_icpe_ext_intf_create_data__bit_shared));
  EXPECT_TRUE(vexl_has(rec.vexl_present, vexl_icpe_ext_intf_create_data__bit_macsec_ctrlr));
  EXPECT_TRUE(vexl_has(rec.vexl_present, vexl_icpe_ext_intf_create_data__bit_t1e1));
  const vexl_reg_type &t = type("vexl_icpe_ext_intf_create_data");
  const std::string once = dump(t, &rec);
  ASSERT_EQ(0, vexl_icpe_ext_intf_create_data_decode_ext(&rec, in.data(), in.size(), RecAlloc::alloc, &a, 0));
  EXPECT_EQ(once, dump(t, &rec));
  EXPECT_EQ(hex(in), hex(encode(t, &rec)));
  Rec clean(t);
  ASSERT_EQ(0, t.decode(clean.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0));
  EXPECT_EQ(once, dump(t, clean.p()));
  vexl_icpe_ext_intf_create_data_free_ext(&rec, RecAlloc::free, &a, 0);
  t.free(clean.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(0u, a.balance());
}

// The library rejects a reply that does not decode or lacks the handle; neither may stop the process: decoding
// returns its code, have_required says whether field 1 came, and the record can always be freed.
TEST(Envelope, CreateReplyIsJudgedByTheCaller) {
  struct {
    const char *hex;
    int rc;
    bool required;
    uint32_t handle, second;
  } cases[] = {
      {"08 05 10 03", 0, true, 5, 3},
      {"10 03", 0, false, 0, 3},
      {"", 0, false, 0, 0},
      {"08 00", 0, true, 0, 0},
      {"10 03 08", -1, false, 0, 3},
      {"0a 00", -3, false, 0, 0},
      {"08 05 1b", -2, true, 5, 0},
      {"08 ff ff ff ff ff ff ff ff ff 01 10 ac 02", 0, true, 0xFFFFFFFFu, 300},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> in = unhex(c.hex);
    vexl_icpe_ext_intf_create_reply_data r;
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(c.rc, vexl_icpe_ext_intf_create_reply_data_decode_ext(&r, in.data(), in.size(), nullptr, nullptr, 0))
        << c.hex;
    EXPECT_EQ(c.required, vexl_icpe_ext_intf_create_reply_data_have_required(&r) != 0) << c.hex;
    EXPECT_EQ(c.handle, r.ifh) << c.hex;
    EXPECT_EQ(c.second, r.ifspeed) << c.hex;
    vexl_icpe_ext_intf_create_reply_data_free_ext(&r, nullptr, nullptr, 0);
  }
}

// Freeing releases the replication arrays first, then each family part in field order; a copy that fails in one
// part still copies the later parts and returns the first failure.
TEST(Envelope, FreeAndDuplicateWalkThePartsInFieldOrder) {
  // shared part with both replication arrays, the ODU part's string, an empty MACsec part
  const std::vector<uint8_t> in = unhex("0a 08 2a 06 08 01 08 02 10 03 2a 03 0a 01 61 52 00");
  const vexl_reg_type &t = type("vexl_icpe_ext_intf_create_data");
  RecAlloc a;
  Rec rec(t);
  ASSERT_EQ(0, t.decode(rec.p(), in.data(), in.size(), RecAlloc::alloc, &a, 0));
  ASSERT_EQ(3u, a.sizes.size());
  auto *r = static_cast<vexl_icpe_ext_intf_create_data *>(rec.p());
  const std::vector<void *> want = {r->shared.replicate_data.node_id, r->shared.replicate_data.f2, r->odu.f1};
  // duplicate with each allocation failing in turn: that member is left empty, the rest is copied
  for (long k = 1; k <= 3; ++k) {
    RecAlloc d;
    d.fail_at = k;
    Rec copy(t);
    EXPECT_EQ(-4, t.duplicate(copy.p(), rec.p(), RecAlloc::alloc, &d)) << k;
    EXPECT_EQ(2u, d.balance()) << k;
    auto *c = static_cast<vexl_icpe_ext_intf_create_data *>(copy.p());
    EXPECT_EQ(k == 3, c->odu.f1 == nullptr) << k;
    EXPECT_EQ(k == 1, c->shared.replicate_data.node_id == nullptr) << k;
    EXPECT_TRUE(vexl_has(c->vexl_present, vexl_icpe_ext_intf_create_data__bit_macsec_ctrlr)) << k;
    t.free(copy.p(), RecAlloc::free, &d, 0);
    EXPECT_EQ(0u, d.balance());
  }
  t.free(rec.p(), RecAlloc::free, &a, 0);
  EXPECT_EQ(want, a.freed);
  EXPECT_EQ(0u, a.balance());
}

// Zero-copy through the nesting: the data-path envelope's OTU part carries a byte string; the flat gather list
// concatenates to the plain encoding and the prefixes carry the full sizes.
TEST(Envelope, ZeroCopyGatherSpansFamilyParts) {
  const std::vector<uint8_t> in = unhex("0a 00 32 07 12 03 61 62 63 18 05");
  const vexl_reg_type &t = type("vexl_icpe_ext_intf_update_nfn_data");
  RecAlloc a;
  Rec rec(t);
  ASSERT_EQ(0, t.decode(rec.p(), in.data(), in.size(), RecAlloc::alloc, &a, VEXL_FLAG_ZERO_COPY));
  EXPECT_EQ(0u, a.balance());
  std::vector<uint8_t> buf(64);
  vexl_gather_entry g[8];
  uint32_t n = 8;
  const uint64_t len = t.encode(rec.p(), buf.data(), buf.size(), g, &n, VEXL_FLAG_ZERO_COPY);
  ASSERT_EQ(3u, n);
  EXPECT_EQ(in.size() - 3, len);
  std::vector<uint8_t> cat;
  for (uint32_t i = 0; i < n; ++i)
    cat.insert(cat.end(), static_cast<const uint8_t *>(g[i].ptr), static_cast<const uint8_t *>(g[i].ptr) + g[i].len);
  EXPECT_EQ(hex(in), hex(cat));
  EXPECT_EQ(in.data() + 6, g[1].ptr);
  t.free(rec.p(), RecAlloc::free, &a, VEXL_FLAG_ZERO_COPY);
}

// A part is written when anything in it is set, at any depth, even with its own bit clear; a part with no bit set
// anywhere (undeclared bits of its presence bytes do not count) writes nothing. The encoder decides this from the
// presence bytes alone, so each row also holds the measured length to the written one.
TEST(Envelope, PartsAreWrittenByWhatIsSetInThem) {
  struct Row {
    const char *what;
    void (*fill)(vexl_icpe_ext_intf_create_data &);
    const char *hex;
  } rows[] = {
      {"nothing set", [](vexl_icpe_ext_intf_create_data &) {}, ""},
      {"shared part only",
       [](vexl_icpe_ext_intf_create_data &e) {
         vexl_icpe_ext_shared_intf_create_data_set_f18(&e.shared, 300);
         vexl_set(e.vexl_present, vexl_icpe_ext_intf_create_data__bit_shared);
       },
       "0a 04 90 01 ac 02"},
      {"deepest record set, every bit above it clear",
       [](vexl_icpe_ext_intf_create_data &e) { vexl_otu_bw_info_set_payload_bw(&e.otu.f13, 5); }, "32 04 6a 02 08 05"},
      {"undeclared bits of a part's last presence byte",
       [](vexl_icpe_ext_intf_create_data &e) {
         e.otu.f13.vexl_present[0] = 0xFC;
         e.shared.vexl_present[2] |= 0x80;  // the shared part declares 18 fields
       },
       ""},
      {"part bit set, part empty",
       [](vexl_icpe_ext_intf_create_data &e) { vexl_set(e.vexl_present, vexl_icpe_ext_intf_create_data__bit_t1e1); },
       "82 01 00"},
  };
  const vexl_reg_type &t = type("vexl_icpe_ext_intf_create_data");
  for (const Row &r : rows) {
    vexl_icpe_ext_intf_create_data e;
    memset(&e, 0, sizeof e);
    ASSERT_EQ(0, vexl_icpe_ext_intf_create_data_decode_ext(&e, nullptr, 0, nullptr, nullptr, 0));  // resets
    r.fill(e);
    EXPECT_EQ(r.hex, hex(encode(t, &e))) << r.what;
    EXPECT_EQ(unhex(r.hex).size(), vexl_icpe_ext_intf_create_data_encode_ext(&e, nullptr, 0, nullptr, nullptr, 0))
        << r.what;
  }
}

// The generated setters store the member and its presence bit together, for every shape of member.
TEST(Envelope, SettersWriteMemberAndBit) {
  vexl_otu_icpe_intf_create_data otu;
  memset(&otu, 0, sizeof otu);
  char name[] = "ab";
  uint32_t ids[] = {1, 300};
  vexl_otu_icpe_intf_create_data_set_f2(&otu, 0x6000);
  vexl_otu_icpe_intf_create_data_set_f3(&otu, 6);
  vexl_otu_icpe_intf_create_data_set_f4(&otu, name);
  vexl_otu_icpe_intf_create_data_set_f10(&otu, ids, 2);
  vexl_otu_icpe_intf_create_data_set_f12(&otu, 1);
  EXPECT_EQ(0x6000u, otu.f2);
  EXPECT_EQ(6, otu.f3);
  EXPECT_EQ(name, otu.f4);
  EXPECT_EQ(ids, otu.f10);
  EXPECT_EQ(2u, otu.f10_count);
  EXPECT_EQ("10 80 c0 01 1d 06 00 00 00 22 02 61 62 50 01 50 ac 02 60 01",
            hex(encode(type("vexl_otu_icpe_intf_create_data"), &otu)));
  vexl_otu_icpe_intf_update_nfn_data upd;
  memset(&upd, 0, sizeof upd);
  uint8_t body[] = {7, 8, 9};
  vexl_otu_icpe_intf_update_nfn_data_set_f2(&upd, body, 3);
  EXPECT_EQ(3u, upd.f2_len);
  EXPECT_EQ("12 03 07 08 09", hex(encode(type("vexl_otu_icpe_intf_update_nfn_data"), &upd)));
}

}  // namespace
