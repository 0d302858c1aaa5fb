// Objects of created main interfaces: l2ports (bundle data, TPIDs, fields by type), the l2intf of an L2 port, the
// l3intfs of ports, bundles and BVIs, and the recipes of sub-interfaces' l3intf MTU, lagport MTU and FHRP objects.
#include "builders_fixture.h"

namespace obj_main_cases {

using vlanea_test::BuildersTest;
using vlanea_test::records_of;

// Port handles lie 0x100 apart and their low byte is zero; the sub-interface cases fill that byte,
// so 0x02000101 is a sub-interface of kBundle.
constexpr uint32_t kPortA = 0x01000100, kPortB = 0x01000200, kPortC = 0x01000300;
constexpr uint32_t kBundle = 0x02000100, kOtherBundle = 0x02000200;
constexpr uint32_t kBvi = 0x05000100, kPwhe = 0x06000100;

// The tests share one path: put the interface into the interface manager and the PIDB, run a
// create on a policy from main_plcy, then check the per-interface status and read the stored
// object back field by field. A create can return 0 while status[0] holds an error, so both are
// checked.
class ObjMain : public BuildersTest {
 protected:
  static eth_intf_policy_ext_type main_plcy(uint32_t type, bool l2, uint16_t tunnel = 0x8100) {
    eth_intf_policy_ext_type p{};
    // The result is 0xeffdd, which keeps bits 0x800 (tunnel_etype counts) and 0x40000 (l3_mtu
    // counts) on. A case that wants one of those values ignored has to clear its bit, and one that
    // supplies a MAC has to set 0x20.
    p.valid_mask = 0xefffd & ~0x20u;  // no MAC unless a case gives one
    p.intf_type = type;
    p.flags = l2 ? 0x2 : 0;
    p.tunnel_etype = tunnel;
    return p;
  }
  // The length is passed as 6, so a MAC that starts with a zero byte is not cut short as a C
  // string would be. A failed ASSERT in this helper leaves only the helper; the test goes on.
  static void mac(uint32_t ifh, const char *m) { ASSERT_EQ(0, hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_MAC, m, 6)); }
  // The cases expect ~0ull from this for a field that holds no value, which keeps an unset field
  // apart from one written as 0.
  static uint64_t pf(uint32_t ifh, const char *name) { return field(DPA_TABLE_ID_L2PORT, ifh, 4, name); }
  static uint64_t lf(uint32_t ifh, const char *name) { return field(DPA_TABLE_ID_L3INTF, ifh, 4, name); }
  // A bundle (or other pseudo interface) known to the interface manager and the PIDB.
  static void pseudo(uint32_t ifh, uint64_t mask, uint32_t rif = 0, uint32_t gport = 0) {
    // The entry is recorded first because the read below must find it. Changing only the RIF in
    // the copy and putting it back keeps whatever else the entry held.
    record(ifh, mask, gport);
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    e.info.rif = rif;
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
};

TEST_F(ObjMain, BundleMacs) {
  pseudo(kBundle, 0x3);
  port(kPortA, 0, 1, 0, 0x1);
  port(kPortB, 1, 2, 0, 0x2);
  // Only the second member gets a MAC, so the create has to pass over kPortA in the list to find
  // one.
  mac(kPortB, "\x00\xaa\xbb\xcc\xdd\xee");
  const uint32_t members[] = {kPortA, kPortB};
  const eth_ea_ul_mbrs_type mbrs[] = {{2, members}};
  const eth_intf_policy_ext_type p[] = {main_plcy(4, true)};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, l2port_create(4, 1, &kBundle, p, mbrs, nullptr, status));
  EXPECT_EQ(0u, status[0]);
  // The six bytes 00 aa bb cc dd ee are read as a little-endian number, so the leading 00 ends up
  // as the lowest byte.
  EXPECT_EQ(0xeeddccbbaa00ull, pf(kBundle, "bia_mac"));  // the first member that has one
  EXPECT_EQ(kBundle, pf(kBundle, "lagport_refkey"));
  EXPECT_EQ(1u, pf(kBundle, "orphan_flag"));

  // No members and no MAC of its own.
  hostos_npuobj_ctl_reset();
  const eth_ea_ul_mbrs_type none[] = {{0, nullptr}};
  status[0] = 0;
  ASSERT_EQ(0u, l2port_create(4, 1, &kBundle, p, none, nullptr, status));
  EXPECT_EQ(11u, status[0]);
  // The store was emptied after the first half, so a count of zero shows that the bundle refused
  // with status 11 left no object behind.
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2PORT));
}

// The interface manager already has kPortA in kOtherBundle when the create for kBundle names it as
// a member. The create must refuse with 22 and write nothing.
TEST_F(ObjMain, AMemberOfAnotherBundle) {
  pseudo(kBundle, 0x3);
  hostos_im_intf r{};
  r.ifh = kOtherBundle;
  ASSERT_EQ(0, hostos_im_add(&r));
  port(kPortA, 0, 1, 0, 0x1);
  ASSERT_EQ(0, hostos_im_bundle_add_member(kOtherBundle, kPortA, 1));
  const uint32_t members[] = {kPortA};
  const eth_ea_ul_mbrs_type mbrs[] = {{1, members}};
  auto p = main_plcy(4, true);
  // The policy brings its own MAC here, so the refusal cannot be the missing-MAC one, which has
  // status 11.
  p.valid_mask |= 0x20;
  memcpy(p.mac, "\x00\x01\x02\x03\x04\x05", 6);
  uint32_t status[] = {0};
  const size_t before = hostos_npuobj_ctl_count(DPA_TABLE_ID_L2PORT);
  ASSERT_EQ(0u, l2port_create(4, 1, &kBundle, &p, mbrs, nullptr, status));
  EXPECT_EQ(22u, status[0]);
  EXPECT_EQ(before, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2PORT));
  const auto tp = records_of("ether_ea/error", vlanea::tp::l2port_member_elsewhere);
  ASSERT_EQ(1u, tp.size());
  // The trace words are the bundle being created, the port, and the bundle that already holds the
  // port, in that order.
  EXPECT_EQ((std::vector<uint64_t>{kBundle, kPortA, kOtherBundle}), tp[0].words);
}

TEST_F(ObjMain, PortTpids) {
  // For type 1 with bit 0x800 on, 0x8100 gives the default 0x88a8 with kind 0, 0x9100 and 0x9200
  // are kept with kind 1, and 0x88a8 or 0 is refused with 22. With the bit off the tunnel value is
  // ignored and the default applies. Types 10 and 11 take the default whatever the value, even for
  // 0x1234.
  const struct {
    uint32_t type;
    uint16_t tunnel;
    uint32_t valid;
    uint32_t status;
    uint64_t tpid1;
    uint32_t kind;
  } cases[] = {
      {1, 0x8100, 0x800, 0, 0x88a8, 0}, {1, 0x9100, 0x800, 0, 0x9100, 1}, {1, 0x9200, 0x800, 0, 0x9200, 1},
      {1, 0x88a8, 0x800, 22, ~0ull, 0}, {1, 0, 0x800, 22, ~0ull, 0},      {1, 0, 0, 0, 0x88a8, 0},
      {10, 0x1234, 0x800, 0, 0x88a8, 0}, {11, 0, 0x800, 0, 0x88a8, 0},
  };
  uint32_t ifh = kPortA;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << std::hex << c.tunnel);
    // A new handle per case keeps the PIDB values checked at the end from being ones an earlier
    // case wrote. The first case runs on 0x01000200.
    ifh += 0x100;
    if (c.type == 1)
      port(ifh, 0, 1, 0, 0x1);
    else
      pseudo(ifh, 0x1);
    hostos_npuobj_ctl_reset();
    eth_intf_policy_ext_type p[] = {main_plcy(c.type, false, c.tunnel)};
    // Bit 0x800 is replaced by the case's choice and the other bits stay: with valid 0 the mask
    // goes from 0xeffdd to 0xef7dd.
    p[0].valid_mask = (p[0].valid_mask & ~0x800u) | c.valid;
    uint32_t status[] = {0};
    ASSERT_EQ(0u, l2port_create(c.type, 1, &ifh, p, nullptr, nullptr, status));
    EXPECT_EQ(c.status, status[0]);
    EXPECT_EQ(c.tpid1, pf(ifh, "port_tpid_1"));
    if (c.status != 0) continue;
    EXPECT_EQ(0x8100u, pf(ifh, "port_tpid_2"));
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    // The PIDB must carry the same first TPID as the object, since the create records it in both
    // places.
    EXPECT_EQ(c.tpid1, e.info.etype);
    EXPECT_EQ(c.kind, e.etype_kind);
  }
}

TEST_F(ObjMain, L2portFieldsByType) {
  port(kPortA, 0, 1, 0, 0x1);
  pseudo(kBvi, 0x3, 0x77);
  pseudo(kPwhe, 0x2, 0x88);
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kPortA, &e));
  // The port's RIF is patched into its PIDB entry by hand, while pseudo takes it as an argument.
  // The L2 row then shows that an L2 port gets rif 0 even though its entry holds 0x66.
  e.info.rif = 0x66;
  ASSERT_EQ(0, hostos_pidb_put(&e));
  // The L2 port leaves grid_alloc and lif_rid_level unset and has l2_port_contains 2 where the L3
  // rows have 1. The BVI writes grid_alloc 0 and no RID level. Port references belong to type 1
  // alone, and vlan_dom_dalloc_not_reqd to types 10 and 11.
  const struct {
    uint32_t type, ifh;
    bool l2;
    uint64_t grid, rid, rif, contains, mask, tm, l1, dalloc;
  } cases[] = {
      {1, kPortA, false, 1, syspro_grid_get_l2_lif_rid_level(), 0x66, 1, 0x1, kPortA, kPortA, ~0ull},
      {1, kPortA, true, ~0ull, ~0ull, 0, 2, 0x1, kPortA, kPortA, ~0ull},
      {10, kBvi, false, 0, ~0ull, 0x77, 1, 0x3, ~0ull, ~0ull, 1},
      {11, kPwhe, false, 1, syspro_grid_get_l2_lif_rid_level(), 0x88, 1, 0x2, ~0ull, ~0ull, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << (c.l2 ? " L2" : " L3"));
    hostos_npuobj_ctl_reset();
    const eth_intf_policy_ext_type p[] = {main_plcy(c.type, c.l2)};
    // Every row passes 1, including types 10 and 11, which must still end up without a TM port
    // reference.
    const uint32_t etm[] = {1};
    uint32_t status[] = {0};
    ASSERT_EQ(0u, l2port_create(c.type, 1, &c.ifh, p, nullptr, etm, status));
    ASSERT_EQ(0u, status[0]);
    EXPECT_EQ(1u, pf(c.ifh, "is_ready"));
    EXPECT_EQ(c.grid, pf(c.ifh, "grid_alloc"));
    EXPECT_EQ(c.rid, pf(c.ifh, "lif_rid_level"));
    EXPECT_EQ(c.rif, pf(c.ifh, "rif"));
    EXPECT_EQ(c.contains, pf(c.ifh, "l2_port_contains"));
    EXPECT_EQ(c.mask, pf(c.ifh, "npu_mask"));
    EXPECT_EQ(dnx_ether_to_bcmdpa_intf_type(c.type), pf(c.ifh, "intf_type"));
    EXPECT_EQ(4095u, pf(c.ifh, "initial_vlan"));
    EXPECT_EQ(c.l1, pf(c.ifh, "l1port_refkey"));
    EXPECT_EQ(c.dalloc, pf(c.ifh, "vlan_dom_dalloc_not_reqd"));
    dpa_l2port *o = dpa_l2port_ctor();
    dpa_l2port_set_key(o, c.ifh);
    ASSERT_EQ(0, dpa_l2port_get(o));
    dpa_tmport_key tk{};
    // The TM port reference is a struct key, so it is read with the typed getter instead of pf. It
    // counts as present only if the getter succeeds and the field is marked set; tk is a local, so
    // it can still be checked after the object is destroyed.
    const bool has_tm = dpa_l2port_get_tmport_refkey(o, &tk) == 0 && dpa_l2port_is_set_tmport_refkey(o) == 1;
    dpa_l2port_dtor(o);
    EXPECT_EQ(c.tm != ~0ull, has_tm);
    if (has_tm) {
      EXPECT_EQ(c.tm, tk.intf);
      EXPECT_EQ(1, tk.for_etm_rcy);
    }
  }
}

TEST_F(ObjMain, L2MainInterface) {
  port(kPortA, 1, 5, 1, 0x2);
  // This second record gives the port the system port id 0x123, which the l2intf is expected to
  // carry as sys_port_id.
  record(kPortA, 0x2, 0, 0x123);
  auto p = main_plcy(1, true);
  p.l2_proto = 0x1;
  uint32_t status = 0;
  const uint32_t etm = 0;
  ASSERT_EQ(0u, main_l2intf_create(1, &kPortA, &p, &etm, &status));
  ASSERT_EQ(0u, status);
  const struct {
    const char *name;
    uint64_t value;
  } want[] = {{"npu_mask", 0x2},         {"core", 1},          {"l2_port_id", 5},   {"sys_port_id", 0x123},
              {"l2intf_fwd_proto", 0x400}, {"grid_alloc", 1},  {"match_criteria", 2}, {"l2_intf_type", 4},
              {"gport_id_lif_v6uc", 0xffffffff}, {"l2port_refkey", kPortA}, {"free_grid_res", 1},
              {"gport_id_lif_rid_level", syspro_grid_get_l2_intf_subintf_lif_rid_level()}};
  for (const auto &w : want) EXPECT_EQ(w.value, field(DPA_TABLE_ID_L2INTF, kPortA, 4, w.name)) << w.name;

  // The LIF the l2intf got goes into the port at once.
  uint64_t trans = 0;
  // Seeding lif with 0 means that the 0x4321 read back can only come from the update. The variable
  // trans is also 0 at this point, so a nonzero value afterwards was set by the update.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &kPortA, 4, "lif", 0, &trans, 4));
  ASSERT_EQ(0u, dnx_ether_ea_l2_main_lif_update(kPortA, 0x4321, &trans));
  EXPECT_EQ(0x4321u, pf(kPortA, "lif"));
  EXPECT_NE(0u, trans);
}

class ObjL3 : public ObjMain {
 protected:
  // A BVI's 32-byte record: BD id at 4, interface id at 8, FGID at 28.
  static void bvi_data(uint32_t ifh, uint16_t bd, uint32_t id, uint32_t fgid) {
    // The fields are copied to their offsets in host byte order, and the bytes between them stay
    // zero.
    uint8_t r[32] = {};
    memcpy(r + 4, &bd, 2);
    memcpy(r + 8, &id, 4);
    memcpy(r + 28, &fgid, 4);
    ASSERT_EQ(0, hostos_im_set_attr(ifh, 4133, r, 32));
  }
  static void bvi_mode(uint32_t mode) {
    const uint32_t key = 0;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, 4, "bvi_ingress_1_pass", 0, &mode, 4));
    // The mode is forgotten after the write so that the next create looks up the new value, not
    // one kept from an earlier case.
    dnx_eth_ea_bvi_op_mode_forget();
  }
};

TEST_F(ObjL3, BviModesAndMtus) {
  // An MTU of 9000 is stored as 9014, 14 more for the Ethernet header, in both modes. An MTU of
  // 1500 leaves l3a_mtu unset, and so does 9000 when bit 0x40000 is off.
  const struct {
    uint32_t mode;
    uint32_t valid_mtu;
    uint16_t mtu;
    uint64_t l3a_mtu, intf_id;
  } cases[] = {
      {1, 0x40000, 1500, ~0ull, 0x10123},
      {1, 0x40000, 9000, 9014, 0x10123},
      {1, 0, 9000, ~0ull, 0x10123},
      {2, 0x40000, 9000, 9014, ~0ull},
  };
  uint32_t bvi = kBvi;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " mtu " << c.mtu);
    bvi += 0x100;
    hostos_npuobj_ctl_reset();
    pseudo(bvi, 0x3);
    bvi_data(bvi, 0x45, 0x10123, 0x999);
    // The mode lives in the object store, so it has to be written after the reset above, which
    // would wipe it.
    bvi_mode(c.mode);
    auto p = main_plcy(10, false);
    p.valid_mask = (p.valid_mask & ~0x40000u) | c.valid_mtu;
    p.l3_mtu = c.mtu;
    uint32_t status[] = {0};
    ASSERT_EQ(0u, l3intf_create(10, 1, &bvi, &p, nullptr, status));
    ASSERT_EQ(0u, status[0]);
    EXPECT_EQ(c.l3a_mtu, lf(bvi, "l3a_mtu"));
    // Mode 2 leaves the interface id (and so the grid id) to the store.
    EXPECT_EQ(c.intf_id != ~0ull, written(DPA_TABLE_ID_L3INTF, bvi, "l3a_intf_id"));
    EXPECT_EQ(c.intf_id != ~0ull, written(DPA_TABLE_ID_L3INTF, bvi, "gid"));
    if (c.intf_id != ~0ull) {
      EXPECT_EQ(c.intf_id, lf(bvi, "l3a_intf_id"));
      EXPECT_EQ(ofa_l3intf_grid_encode(0x10123, 0), lf(bvi, "gid"));
    }
    EXPECT_EQ(0x45u, lf(bvi, "bvi_bd_id"));
    EXPECT_EQ(1u, lf(bvi, "is_bvi_l3"));
    EXPECT_EQ(1u, lf(bvi, "orphan_flag"));
    EXPECT_EQ(syspro_stats_get_pseudo_intfs_stats_core(dnx_ether_ea_get_rack(), 0), lf(bvi, "stats_on_core"));
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(bvi, &e));
    // The FGID and bridge-domain id from the attribute record must reach the PIDB in mode 2 as
    // well, although the interface id is not written there.
    EXPECT_EQ(0x999u, e.info.vpls_fgid);
    EXPECT_EQ(0x45u, e.info.vpls_bd_id);
  }
}

TEST_F(ObjL3, OnlyModeOneWritesTheBviRif) {
  // The third PIDB write of the BVI is its RIF outside mode 2; in mode 2 the BVI step makes two.
  const struct {
    uint32_t mode;
    uint32_t status;
    size_t rif_failures;
  } cases[] = {{1, 0x4f9c0a00, 1}, {2, 0, 0}};
  uint32_t bvi = kBvi;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    bvi += 0x100;
    pseudo(bvi, 0x3);
    bvi_data(bvi, 0x45, 0x10123, 0x999);
    bvi_mode(c.mode);
    // The arguments let two PIDB writes of this BVI pass and fail the next one. In mode 1 that is
    // the RIF write, so the create reports the error and no l3intf is written.
    ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SET, bvi, 0x4f9c0a00, 2, 1));
    // Traces add up over the loop, so each case counts only the new ones; otherwise the failure
    // from mode 1 would show up again in mode 2.
    const size_t before = records_of("ether_ea/error", vlanea::tp::l3intf_bvi_rif_failed).size();
    const auto p = main_plcy(10, false);
    uint32_t status[] = {0};
    ASSERT_EQ(0u, l3intf_create(10, 1, &bvi, &p, nullptr, status));
    // For mode 2 the status is not compared; that row rests on the absence of a RIF trace and on
    // bvi_bd_id having been written.
    if (c.status != 0) {
      EXPECT_EQ(c.status, status[0]);
    }
    EXPECT_EQ(c.rif_failures, records_of("ether_ea/error", vlanea::tp::l3intf_bvi_rif_failed).size() - before);
    EXPECT_EQ(c.status == 0, written(DPA_TABLE_ID_L3INTF, bvi, "bvi_bd_id"));
  }
}

// A type 26 interface on a port turns IPv4 and MPLS on and refers to its L1 port. A bundle leaves
// ipv4_enable unset, refers to its lagport and takes the whole gport from its record as
// pp_port_id.
TEST_F(ObjL3, PortsBundlesAndCemo) {
  port(kPortA, 1, 5, 1, 0x2);
  pseudo(kBundle, 0x3, 0, 0x0c000011);
  const auto cemo = main_plcy(26, false);
  const auto bundle = main_plcy(4, false);
  uint32_t status[] = {0};
  ASSERT_EQ(0u, l3intf_create(26, 1, &kPortA, &cemo, nullptr, status));
  ASSERT_EQ(0u, status[0]);
  EXPECT_EQ(1u, lf(kPortA, "ipv4_enable"));
  EXPECT_EQ(1u, lf(kPortA, "mpls_enable"));
  EXPECT_EQ(kPortA, lf(kPortA, "l1port_refkey"));
  EXPECT_EQ(syspro_intf_get_default_ttl(), lf(kPortA, "l3a_ttl"));
  EXPECT_EQ(dnx_eth_ea_get_l3intf_intf_type_bcmdpa(26), lf(kPortA, "intf_type"));
  ASSERT_EQ(0u, l3intf_create(4, 1, &kBundle, &bundle, nullptr, status));
  ASSERT_EQ(0u, status[0]);
  EXPECT_EQ(0x0c000011u, lf(kBundle, "pp_port_id"));
  EXPECT_EQ(kBundle, lf(kBundle, "lagport_refkey"));
  EXPECT_EQ(~0ull, lf(kBundle, "ipv4_enable"));
  // Zero is a stored value here, not an unset field, which would read as ~0ull.
  EXPECT_EQ(0u, lf(kBundle, "l3a_mtu"));
}

TEST_F(ObjL3, SubInterfaceMtuRule) {
  // A nonzero own MTU wins, so 2000 beats the computed 1518. Otherwise the result is l3_mtu + 14 +
  // 4 per tag: 1500 with two tags gives 1522. It becomes 0 when the sum exceeds the parent's MTU
  // (1518 against 1514), or when l3_mtu or the parent's MTU is 0.
  const struct {
    uint16_t l3_mtu;
    uint8_t tags;
    uint32_t parent, own, want;
  } cases[] = {
      {1500, 1, 1514, 0, 0},     {1500, 1, 9216, 0, 1518}, {1500, 2, 9216, 0, 1522}, {1500, 0, 9216, 0, 1514},
      {1500, 1, 9216, 2000, 2000}, {0, 1, 9216, 0, 0},     {1500, 1, 0, 0, 0},
  };
  for (const auto &c : cases) {
    eth_intf_policy_ext_type p = sub(3, kPortA, c.tags);
    p.l3_mtu = c.l3_mtu;
    EXPECT_EQ(c.want, sub_intf_l3intf_mtu(p, c.parent, c.own))
        << c.l3_mtu << " " << int(c.tags) << " " << c.parent << " " << c.own;
  }
}

TEST_F(ObjL3, SubInterfaceRecipes) {
  eth_intf_policy_ext_type p = sub(6, kBundle, 1);
  p.l3_mtu = 1500;
  // The initializer is positional, so its order must follow the struct. The closing 9216 and 0 are
  // the parent's and own MTU, which with one tag give the 1518 expected below.
  sub_l3intf_data d{0x5, {0, 1, 2, 3, 4, 5}, 1, 0, 255, 1, 9216, 0};
  dpa_l3intf *o = sub_intf_l3intf_object(6, 0x02000101, p, d);
  ASSERT_NE(nullptr, o);
  // The recipe only builds the object. The caller stores it and then destroys it, and the checks
  // read the stored copy.
  ASSERT_EQ(0, dpa_l3intf_create(o));
  dpa_l3intf_dtor(o);
  EXPECT_EQ(0u, lf(0x02000101, "core"));
  EXPECT_EQ(1u, lf(0x02000101, "orphan_flag"));
  EXPECT_EQ(1518u, lf(0x02000101, "l3a_mtu"));
  EXPECT_EQ(kBundle, lf(0x02000101, "parent_intf"));
  EXPECT_EQ(1u, lf(0x02000101, "l2port_ready"));

  // The FHRP object is keyed by the sub-interface but refers to two others: the parent bundle's
  // lagport and the sub-interface's own l3intf.
  dpa_fhrp *f = sub_intf_fhrp_object(6, 0x02000101, kBundle, 0x5);
  ASSERT_EQ(0, dpa_fhrp_create(f));
  dpa_fhrp_dtor(f);
  EXPECT_EQ(kBundle, field(DPA_TABLE_ID_FHRP, 0x02000101, 4, "lagport_refkey"));
  EXPECT_EQ(0x02000101u, field(DPA_TABLE_ID_FHRP, 0x02000101, 4, "l3intf_refkey"));

  // This object is never stored, so its values are taken with getters before it is destroyed. The
  // MTU again grows by 14, from 9000 to 9014.
  dpa_lagport *l = bundle_lagport_mtu_object(kBundle, 9000);
  uint32_t mtu = 0, flags = 0;
  dpa_lagport_get_mtu(l, &mtu);
  dpa_lagport_get_flags(l, &flags);
  dpa_lagport_dtor(l);
  EXPECT_EQ(9014u, mtu);
  EXPECT_EQ(2u, flags);
}

}  // namespace obj_main_cases
