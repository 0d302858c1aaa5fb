// The PIDB records of sub-interfaces as the kit packs them: TPID codes, the VLAN reference, the rewrite and the
// sub-interface flags.
#include "eakit/pidb_writers.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace {

TEST(KitPidbRecords, VlanReferenceAndTpidCodes) {
  // The values 1 and 6 are matched as they stand and give codes 5 and 6; a value without a code,
  // such as 0x800, gives 0.
  const uint16_t codes[][2] = {{0x8100, 1}, {0x88a8, 2}, {0x9100, 3}, {0x9200, 4}, {1, 5}, {6, 6}, {0x800, 0}, {0, 0}};
  for (const auto &c : codes) EXPECT_EQ(c[1], eakit::tpid_code(c[0])) << c[0];

  // 300 is 0x12c and is stored low byte first as 2c 01. The inner word is 100 (0x64) with TPID
  // code 2 placed from bit 12 up, 0x2064, so its bytes are 64 20.
  const pidb_vlan_ref ref = eakit::pack_vlan_ref(300, 100, 0x88a8);
  uint8_t bytes[8];
  std::memcpy(bytes, &ref, 8);
  EXPECT_EQ((std::vector<uint8_t>{0x2c, 0x01, 0x64, 0x20, 0, 0, 0, 0}), std::vector<uint8_t>(bytes, bytes + 8));
  // The inner VLAN keeps its low twelve bits; bit 15 stays clear.
  const pidb_vlan_ref wide = eakit::pack_vlan_ref(1, 0xffff, 6);
  EXPECT_EQ(0x6fffu, wide.inner_vlan);
}

TEST(KitPidbRecords, RewritePacking) {
  ofa_rewrite_info info{};
  info.op = 0x21;  // one push, two pops
  info.vlan1 = 0x123;
  info.vlan2 = 0x456;
  // Only the low sixteen bits reach the record: 0x88a8 is stored as a8 88 and 0xabcd is dropped.
  info.tpid = 0xabcd88a8;
  const pidb_vlan_rewrite rw = eakit::pack_vlan_rewrite(&info);
  uint8_t bytes[8];
  std::memcpy(bytes, &rw, 8);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 0xa8, 0x88, 0x23, 0x01, 0x56, 0x04}), std::vector<uint8_t>(bytes, bytes + 8));
}

TEST(KitPidbRecords, SubInterfaceFlagsDerivation) {
  // A flag needs bit 7 of the valid mask and a present encapsulation. With one tag, outer TPID 1
  // means default even with VLAN 5, while 0x8100 means priority only with VLAN 0. Two tags give no
  // flag, even when the outer TPID is 1.
  const struct {
    const char *what;
    uint32_t valid;
    uint8_t encap, tags;
    uint16_t outer_tpid, outer_vlan;
    pidb_subif_flags want;
  } rows[] = {
      {"untagged", 0x80, 1, 0, 0, 0, {1, 0, 0}},
      {"default", 0x80, 1, 1, 1, 5, {0, 1, 0}},
      {"priority tagged", 0x80, 1, 1, 0x8100, 0, {0, 0, 1}},
      {"plain dot1q", 0x80, 1, 1, 0x8100, 10, {0, 0, 0}},
      {"two tags", 0x80, 1, 2, 1, 0, {0, 0, 0}},
      {"encapsulation absent", 0x80, 0, 0, 0, 0, {0, 0, 0}},
      {"first byte bit 7 clear", 0x7f, 1, 0, 0, 0, {0, 0, 0}},
  };
  for (const auto &r : rows) {
    eth_intf_policy_ext_type p;
    std::memset(&p, 0, sizeof p);
    p.valid_mask = r.valid;
    p.encap = r.encap;
    p.tag_count = r.tags;
    p.tags[0] = {r.outer_tpid, r.outer_vlan};
    const pidb_subif_flags f = eakit::subif_flags(&p);
    EXPECT_EQ(r.want.untagged, f.untagged) << r.what;
    EXPECT_EQ(r.want.is_default, f.is_default) << r.what;
    EXPECT_EQ(r.want.priority, f.priority) << r.what;
  }
}

}  // namespace
