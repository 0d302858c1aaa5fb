// Parent LAG id, the BVI mode cache, the type maps and the three PIDB writers with their records.
#include <cstring>

#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "vlanea_fixture.h"

namespace {

using vlanea_test::VlaneaTest;

class Lookups : public VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  }
  // Registers the interface with the interface manager only. Cases that need a PIDB record seed it
  // themselves, and leaving it out is how they provoke PIDB_ERR_NOT_FOUND.
  static void add(uint32_t ifh, uint32_t parent) {
    hostos_im_intf r{};
    r.ifh = ifh;
    r.parent = parent;
    ASSERT_EQ(0, hostos_im_add(&r));
  }
  // Egress comes before ingress. A case may call this again to change the modes: the create then
  // reports that the object exists, and the same values are written by an update instead.
  static void set_global(uint32_t egress, uint32_t ingress) {
    dpa_global *g = dpa_global_ctor();
    ASSERT_NE(nullptr, g);
    dpa_global_set_key(g, 0);
    dpa_global_set_bvi_egress_1_pass(g, egress);
    dpa_global_set_bvi_ingress_1_pass(g, ingress);
    const int rc = dpa_global_create(g);
    EXPECT_TRUE(rc == 0 || rc == static_cast<int>(DPA_RC_EXISTS)) << rc;
    if (rc != 0) {
      EXPECT_EQ(0, dpa_global_update(g));
    }
    dpa_global_dtor(g);
  }
};

TEST_F(Lookups, ParentLagId) {
  add(0x500, 0);       // bundle
  add(0x501, 0x500);   // its sub-interface
  add(0x600, 0);       // main interface: no parent
  // Only the bundle gets a PIDB record. The LAG id must therefore come from the parent's record,
  // not from that of the sub-interface being asked about.
  ASSERT_EQ(0, hostos_pidb_seed(0x500));
  hostos_pidb_entry e;
  ASSERT_EQ(0, hostos_pidb_get(0x500, &e));
  dpa_ifinfo_set_spa_id(&e.info, 0x2a5);
  ASSERT_EQ(0, hostos_pidb_put(&e));

  uint16_t lag = 0;
  EXPECT_EQ(0u, dnx_eth_ea_get_parent_lag_id(0x501, &lag));
  EXPECT_EQ(0x2a5, lag);

  // An interface without a parent is refused with 22, and the trace names the interface itself.
  EXPECT_EQ(22u, dnx_eth_ea_get_parent_lag_id(0x600, &lag));
  auto zero = vlanea_test::records_of("ether_ea/error", vlanea::tp::lag_parent_zero);
  ASSERT_EQ(1u, zero.size());
  EXPECT_EQ(0x600u, zero[0].words[0]);

  // The failure applies to one call and its code 2 is returned as it is. The next lookup of the
  // parent works again, which the step after it relies on.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_LOCAL_PARENT_IFH, HOSTOS_CTL_ANY, 2, 0, 1));
  EXPECT_EQ(2u, dnx_eth_ea_get_parent_lag_id(0x501, &lag));
  EXPECT_EQ(1u, vlanea_test::records_of("ether_ea/error", vlanea::tp::lag_no_local_parent).size());

  // The parent's handle is still found but its record is gone. The trace therefore names the
  // parent 0x500, not the sub-interface 0x501.
  ASSERT_EQ(0, hostos_pidb_remove(0x500));
  EXPECT_EQ(PIDB_ERR_NOT_FOUND, dnx_eth_ea_get_parent_lag_id(0x501, &lag));
  auto info = vlanea_test::records_of("ether_ea/error", vlanea::tp::lag_parent_info_failed);
  ASSERT_EQ(1u, info.size());
  EXPECT_EQ(0x500u, info[0].words[0]);
}

TEST_F(Lookups, BviModeCacheReplacesZeroAndRetriesAFailedRead) {
  set_global(0, 2);
  const int get_op = HOSTOS_NPUOBJ_OP(hostos_npuobj_ctl_table_id("global"), HOSTOS_NPUOBJ_GET);
  // Two failures cover the first two calls, each of which tries its own read. The third call reads
  // successfully and turns the stored egress 0 into 1; the ingress 2 is kept as it is. Since a
  // stored 0 becomes 1, a result of 0 means that no read has succeeded yet.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(get_op, HOSTOS_CTL_ANY, 0x2f908002, 0, 2));
  EXPECT_EQ(0, dnx_eth_ea_get_bvi_op_mode(0));  // nothing read yet: 0, and read again next time
  EXPECT_EQ(0, dnx_eth_ea_get_bvi_op_mode(1));
  EXPECT_EQ(1, dnx_eth_ea_get_bvi_op_mode(0));
  EXPECT_EQ(2, dnx_eth_ea_get_bvi_op_mode(1));
  set_global(3, 3);  // kept from the first good read
  EXPECT_EQ(1, dnx_eth_ea_get_bvi_op_mode(0));
  // Without this the new values would stay unseen, because a good read is kept for later calls.
  dnx_eth_ea_bvi_op_mode_forget();
  EXPECT_EQ(3, dnx_eth_ea_get_bvi_op_mode(0));
}

TEST_F(Lookups, TypeMaps) {
  // Each pair is the input type and the expected result. Types without a mapping give 0, including
  // 27, just past the highest mapped one. The results for 10, 11, 25 and 26 are the intf_type
  // values that the extlif tests expect.
  const uint32_t bcmdpa[][2] = {{1, 1}, {2, 10}, {3, 7}, {4, 2}, {5, 11}, {6, 8}, {10, 3}, {11, 16}, {25, 14},
                                {26, 15}, {0, 0}, {7, 0}, {14, 0}, {20, 0}, {27, 0}};
  for (const auto &m : bcmdpa) EXPECT_EQ(m[1], dnx_ether_to_bcmdpa_intf_type(m[0])) << m[0];
  const uint32_t l3[][2] = {{4, 1}, {5, 1}, {6, 1}, {10, 2}, {11, 4}, {1, 0}, {2, 0}, {3, 0}, {14, 0}, {26, 0}};
  for (const auto &m : l3) EXPECT_EQ(m[1], dnx_eth_ea_get_l3intf_intf_type_bcmdpa(m[0])) << m[0];
}

// The records' packing is the kit's (tests/vlanea/kit/pidb_writers_test.cpp); here the agent's writers.
TEST_F(Lookups, VlanReferenceRecordAndItsWriter) {
  // 300 is 0x012c, stored low byte first as 2c 01. The second half-word joins VLAN 100 (0x064)
  // with TPID code 2 in its top four bits, giving 0x2064 and the bytes 64 20.
  const uint8_t bytes[8] = {0x2c, 0x01, 0x64, 0x20, 0, 0, 0, 0};  // VLANs 300 and 100, TPID 0x88a8
  add(0x700, 0);
  ASSERT_EQ(0, hostos_pidb_seed(0x700));
  EXPECT_EQ(0u, dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(0x700, 300, 100, 0x88a8, nullptr));
  hostos_pidb_entry e;
  ASSERT_EQ(0, hostos_pidb_get(0x700, &e));
  EXPECT_EQ(0, std::memcmp(&e.vlan_ref, bytes, 8));
  auto set = vlanea_test::records_of("ether_ea/info", vlanea::tp::pidb_vlan_ref_set);
  ASSERT_EQ(1u, set.size());
  EXPECT_EQ((std::vector<uint64_t>{0x700, 2, 300, 100}), set[0].words);

  // Debug output has to be on before the failing call, since the printed line is checked as well
  // as the trace.
  enable_debug({5});
  EXPECT_EQ(PIDB_ERR_NOT_FOUND, dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(0x701, 1, 2, 0x8100, nullptr));  // no record
  auto failed = vlanea_test::records_of("ether_ea/warn", vlanea::tp::pidb_vlan_ref_failed);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ((std::vector<uint64_t>{0x701, PIDB_ERR_NOT_FOUND}), failed[0].words);
  EXPECT_TRUE(printed("[dnx_ether_ea_bcmdpa_set_pidb_vlan_ref][IFH 0x701][VLAN ref set failed]"));
}

TEST_F(Lookups, RewriteWriter) {
  ofa_rewrite_info info{};
  // The low four bits count the pushes and the next four the pops, so 0x21 is one and two.
  info.op = 0x21;  // one push, two pops
  info.vlan1 = 0x123;
  info.vlan2 = 0x456;
  // The upper half is filled on purpose: the PIDB field keeps only the low 16 bits, 0x88a8.
  info.tpid = 0xabcd88a8;
  add(0x710, 0);
  ASSERT_EQ(0, hostos_pidb_seed(0x710));
  EXPECT_EQ(0u, dnx_ether_ea_set_pidb_vlan_rewrite(0x710, &info));
  hostos_pidb_entry e;
  ASSERT_EQ(0, hostos_pidb_get(0x710, &e));
  EXPECT_EQ(1u, e.info.rw_num_tag_psh);
  EXPECT_EQ(2u, e.info.rw_num_tag_pop);
  EXPECT_EQ(0x88a8u, e.info.rw_outer_etype);
  EXPECT_EQ(0x123u, e.info.rw_outer_vlan);
  EXPECT_EQ(0x456u, e.info.rw_inner_vlan);
  EXPECT_EQ(PIDB_ERR_NOT_FOUND, dnx_ether_ea_set_pidb_vlan_rewrite(0x711, &info));
  auto failed = vlanea_test::records_of("ether_ea/warn", vlanea::tp::pidb_vlan_rewrite_failed);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ((std::vector<uint64_t>{0x711, PIDB_ERR_NOT_FOUND}), failed[0].words);
}

TEST_F(Lookups, SubInterfaceFlagsWriter) {
  eth_intf_policy_ext_type p;
  std::memset(&p, 0, sizeof p);
  p.valid_mask = 0x80;
  p.encap = 1;
  add(0x720, 0);
  ASSERT_EQ(0, hostos_pidb_seed(0x720));
  EXPECT_EQ(0u, dnx_ether_ea_set_pidb_sub_intf_flags(0x720, &p));
  hostos_pidb_entry e;
  ASSERT_EQ(0, hostos_pidb_get(0x720, &e));
  EXPECT_EQ(1u, e.subif_flags.untagged);
  // 0x721 has no PIDB record, so the writer returns the lookup's error and traces it once.
  EXPECT_EQ(PIDB_ERR_NOT_FOUND, dnx_ether_ea_set_pidb_sub_intf_flags(0x721, &p));
  EXPECT_EQ(1u, vlanea_test::records_of("ether_ea/warn", vlanea::tp::pidb_subif_flags_failed).size());
}

}  // namespace
