// The sub-interfaces' L2 interface update: what the l2intf update carries for an admin change and for an
// encapsulation change, the PIDB and parent-port follow-ups, and the VLAN ranges of a changed encapsulation.
#include "../unit/builders_fixture.h"

namespace l2intf_update_cases {

using vlanea_test::BuildersTest;

// Calls the sub-interface update directly with an old policy, a new policy and a change mask, then
// reads back what landed in the simulated object store and the PIDB. The fixture first builds a
// parent port and two sub-interfaces under it, because the update works on objects that exist
// already. Each test then shapes the two policies so that they differ in one respect and checks
// the operation word, the fields written and the effects on the parent. The simulator's store and
// call log are shared by all steps of a test, so later steps start from what earlier ones left.
constexpr uint32_t kPort = 0x01000100, kSub = 0x01000101, kSub2 = 0x01000102;

class L2intfUpdate : public BuildersTest {
 protected:
  void SetUp() override {
    BuildersTest::SetUp();
    port(kPort, 1, 7, 1, 0x2, 0x77);
    for (uint32_t s : {kSub, kSub2}) {
      record(s, 0x2, 0, 0x55, kPort);
      // Seeded as up, so an admin_up of 0 read later must have been written by the update under
      // test.
      const uint8_t up = 1;
      ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2INTF, &s, 4, "admin_up", 0, &up, 1));
    }
  }
  // The fields the last update of an l2intf wrote, comma-separated ("" when none was made).
  static std::string updated_fields(uint32_t ifh) {
    std::string out;
    // Walks the log from oldest to newest and lets later matches overwrite earlier ones, so the
    // last update wins. Calls by the client named "seed" are passed over, which keeps test
    // preparation out of the result.
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != DPA_TABLE_ID_L2INTF ||
          c.oper != HOSTOS_NPUOBJ_UPDATE || std::string(c.client) == "seed")
        continue;
      uint32_t k = 0;
      // The key is copied out as four bytes, the size of an interface handle, and compared with
      // the wanted one.
      memcpy(&k, c.key, 4);
      if (k == ifh) out = c.fields;
    }
    return out;
  }
  static uint64_t l2intf(uint32_t ifh, const char *f) { return field(DPA_TABLE_ID_L2INTF, ifh, 4, f); }
  static hostos_pidb_entry pidb(uint32_t ifh) {
    hostos_pidb_entry e{};
    EXPECT_EQ(0, hostos_pidb_get(ifh, &e));
    return e;
  }
  static uint32_t run(uint32_t type, const eth_intf_policy_ext_type &np, const eth_intf_policy_ext_type &op,
                      uint32_t mask, uint32_t &status, uint32_t cfm = 0) {
    // A batch of one, fixed to kSub. The new policy comes before the old one in the argument list,
    // and cfm is passed by address because the update takes one value per entry.
    return l2intf_update(type, 1, &kSub, &np, &op, &mask, nullptr, &cfm, &status);
  }
  static eth_intf_policy_ext_type ranged(uint32_t type, std::vector<eth_vlan_range_type> &r) {
    eth_intf_policy_ext_type p = sub(type, kPort, 1);
    p.outer_range_count = static_cast<uint16_t>(r.size());
    // The policy borrows the vector's storage. The vector must outlive the policy and must not
    // grow afterwards, or the pointer dangles.
    p.outer_ranges = r.data();
    return p;
  }
};

TEST_F(L2intfUpdate, AnAdminChangeAloneSendsOnlyTheAdminState) {
  eth_intf_policy_ext_type op = sub(2, kPort, 1), np = op;
  np.admin_up = 0;
  uint32_t status = 0;
  ASSERT_EQ(0u, run(2, np, op, VLANEA_CHG_ADMIN, status));
  EXPECT_EQ(0u, status);
  EXPECT_EQ(0x80u, l2intf(kSub, "l2_intf_update_op"));
  EXPECT_EQ(0u, l2intf(kSub, "admin_up"));
  // The written field list is checked as well as the values: a field rewritten with the value it
  // already had would not show in the store.
  const std::string fields = updated_fields(kSub);
  EXPECT_EQ(std::string::npos, fields.find("match_encap_list")) << fields;
  EXPECT_EQ(std::string::npos, fields.find("rewrite_info")) << fields;
  EXPECT_EQ(0, pidb(kSub).has_vlan_ref) << "no PIDB follow-up for an admin change";
}

TEST_F(L2intfUpdate, AnEncapsulationChangeRewritesTheL2intfAndThePidb) {
  const eth_intf_policy_ext_type op = sub(2, kPort, 1, 0x8100, 10);
  eth_intf_policy_ext_type np = sub(2, kPort, 1, 0x8100, 30);
  np.admin_up = 0;
  uint32_t status = 0;
  ASSERT_EQ(0u, run(2, np, op, VLANEA_CHG_ENCAP | VLANEA_CHG_ADMIN, status));
  EXPECT_EQ(0u, status);
  // Operations of one batch entry combine: 0x81 is the 0x80 of an admin change with the 0x1 of an
  // encapsulation change.
  EXPECT_EQ(0x81u, l2intf(kSub, "l2_intf_update_op"));
  EXPECT_EQ(0u, l2intf(kSub, "admin_up"));
  EXPECT_EQ(3u, l2intf(kSub, "match_criteria"));
  EXPECT_EQ(1u, l2intf(kSub, "efp_present"));
  const hostos_pidb_entry e = pidb(kSub);
  EXPECT_EQ(1, e.has_vlan_ref);
  // The old policy had VLAN 10, so 30 shows that the PIDB reference was built from the new policy.
  EXPECT_EQ(30u, e.vlan_ref.outer_vlan);
}

TEST_F(L2intfUpdate, ForwardingProtocolOperationFollowsTheRecord) {
  struct row {
    uint8_t proto;
    uint64_t word, op;
  };
  // The second pass starts with the 0x400 that the first one stored, so reading 0 proves the word
  // was cleared. A non-zero protocol adds 0x20000 to the operation and zero adds 0x40000. Both
  // also carry 0x1, although the mask names the protocol alone.
  for (const row r : {row{0x3, 0x400, 0x20001}, row{0, 0, 0x40001}}) {
    SCOPED_TRACE(r.proto);
    const eth_intf_policy_ext_type op = sub(2, kPort, 1);
    eth_intf_policy_ext_type np = op;
    np.l2_proto = r.proto;
    uint32_t status = 0;
    ASSERT_EQ(0u, run(2, np, op, VLANEA_CHG_L2_PROTO, status));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(r.op, l2intf(kSub, "l2_intf_update_op"));
    EXPECT_EQ(r.word, l2intf(kSub, "l2intf_fwd_proto"));
  }
}

TEST_F(L2intfUpdate, RemovingAnEncapsulationClearsTheParentsFlagOfItsKind) {
  struct row {
    const char *what;
    eth_intf_policy_ext_type old_plcy;
    uint32_t contains_before, port_op, contains_after;
  };
  // Keeps its two tags and gets the default marking from encap bit 0x4 alone, so this row covers
  // the case that the TPID does not reveal.
  eth_intf_policy_ext_type dflt_bit = sub(2, kPort, 2);
  dflt_bit.encap |= 0x4;
  const row rows[] = {
      {"untagged", sub(2, kPort, 0), 0x2 | 0x8, 5, 0x2},
      {"default by TPID", sub(2, kPort, 1, 1, 0), 0x2 | 0x4, 7, 0x2},
      {"default by encapsulation bit", dflt_bit, 0x2 | 0x4, 7, 0x2},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Set anew for each row, since the previous row's update cleared its flag. Untagged goes from
    // 0xa to 0x2 and the two defaults from 0x6 to 0x2; bit 0x2 has to survive in all three.
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &kPort, 4, "l2_port_contains", 0, &r.contains_before, 4));
    eth_intf_policy_ext_type np = r.old_plcy;
    // With both encap and tag_count at zero the new policy has no encapsulation left, which is
    // what makes this a removal.
    np.encap = 0;
    np.tag_count = 0;
    uint32_t status = 0;
    ASSERT_EQ(0u, run(2, np, r.old_plcy, VLANEA_CHG_ENCAP, status));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(r.port_op, field(DPA_TABLE_ID_L2PORT, kPort, 4, "l2_port_update_op"));
    EXPECT_EQ(r.contains_after, field(DPA_TABLE_ID_L2PORT, kPort, 4, "l2_port_contains"));
  }
}

TEST_F(L2intfUpdate, TheParentsDot1adCountFollowsTheOuterTpid) {
  const eth_intf_policy_ext_type q = sub(2, kPort, 1, 0x8100, 10), ad = sub(2, kPort, 1, 0x88A8, 10);
  uint32_t status = 0;
  ASSERT_EQ(0u, run(2, ad, q, VLANEA_CHG_ENCAP, status));
  EXPECT_EQ(0u, status);
  EXPECT_EQ(1u, pidb(kPort).info.dot1ad_subs);
  // The same pair swapped, run on the state the first call left: the count goes to 1 and must come
  // back to 0.
  ASSERT_EQ(0u, run(2, q, ad, VLANEA_CHG_ENCAP, status));
  EXPECT_EQ(0u, status);
  EXPECT_EQ(0u, pidb(kPort).info.dot1ad_subs);
}

TEST_F(L2intfUpdate, AFailedCollectionKeepsItsStatusAndItsNeighbourIsUpdated) {
  const uint32_t kGone = 0x01000900;  // a parent the PIDB does not know
  const uint32_t ifhs[] = {kSub, kSub2};
  const eth_intf_policy_ext_type op[] = {sub(2, kGone, 1, 0x8100, 10), sub(2, kPort, 1, 0x8100, 11)};
  const eth_intf_policy_ext_type np[] = {sub(2, kGone, 1, 0x8100, 20), sub(2, kPort, 1, 0x8100, 21)};
  const uint32_t masks[] = {VLANEA_CHG_ENCAP, VLANEA_CHG_ENCAP};
  uint32_t status[] = {0, 0};
  // The call itself succeeds although one entry fails; failures are reported per entry. The second
  // result must land in status[1], so a failed entry may not shift its neighbours.
  ASSERT_EQ(0u, l2intf_update(2, 2, ifhs, np, op, masks, nullptr, nullptr, status));
  EXPECT_NE(0u, status[0]);
  EXPECT_EQ(0u, status[1]);
  EXPECT_EQ("", updated_fields(kSub)) << "a failed entry takes a placeholder";
  EXPECT_EQ(0x1u, l2intf(kSub2, "l2_intf_update_op"));
}

TEST_F(L2intfUpdate, ARangeChangeReleasesTheRangesTheOldEncapsulationHad) {
  // The shared range 500-600 moves from second to first place, so comparing the two lists position
  // by position would not recognise it.
  std::vector<eth_vlan_range_type> before{{100, 200}, {500, 600}}, after{{500, 600}, {300, 400}};
  const eth_intf_policy_ext_type op = ranged(2, before), np = ranged(2, after);
  uint32_t status = 0;
  // The create road's ranges of the old encapsulation.
  l2intf_match_encap_list outer{}, inner{};
  uint32_t criteria = 0, inner_any = 0, exact = 0, type = 1;
  // Builds the old ranges with the agent's own functions, so they are stored under the keys that
  // the update will look for.
  ASSERT_EQ(0u, dnx_ether_ea_get_encap_info(kSub, &op, &outer, &inner, &criteria, &inner_any, &exact, &type, 0));
  ASSERT_EQ(0u, sub_intf_vlan_range_create(2, kSub, kPort, &outer, &inner, nullptr, 0, 0x2));
  // Without this check the later EXPECT_FALSE could pass simply because the range had never been
  // made.
  ASSERT_TRUE(has_range(100, 200, kPort, 0));

  ASSERT_EQ(0u, run(2, np, op, VLANEA_CHG_ENCAP, status));
  EXPECT_EQ(0u, status);
  EXPECT_FALSE(has_range(100, 200, kPort, 0)) << "the replaced range stayed behind";
  EXPECT_TRUE(has_range(300, 400, kPort, 0));
  EXPECT_TRUE(has_range(500, 600, kPort, 0)) << "a range both encapsulations have is the new one's";
}

TEST_F(L2intfUpdate, AnL3SubInterfaceMakesAndReleasesNoRanges) {
  std::vector<eth_vlan_range_type> before{{100, 200}}, after{{300, 400}};
  const eth_intf_policy_ext_type op = ranged(3, before), np = ranged(3, after);
  uint32_t status = 0;
  ASSERT_EQ(0u, run(3, np, op, VLANEA_CHG_ENCAP, status));
  EXPECT_EQ(0u, status);
  // Counts the whole table, so a range stored under any key would be noticed.
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VLANRANGE));
  EXPECT_EQ(5u, l2intf(kSub, "l2_intf_type"));
}

TEST_F(L2intfUpdate, TheOffloadedMepTakesBothTagsOfTheNewEncapsulation) {
  // The value is 0x10001000101: the handle fills the low 32 bits and the 1 sits at bit 40.
  const uint64_t key = (1ull << 40) | kSub;  // level 0, direction 1
  const uint16_t v = 1;
  // The MEP object has to be present before the update; its outer VLAN starts at 1, which matches
  // neither policy.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_CFMOFFLMEP, &key, 8, "outer_vlan", 0, &v, 2));
  const eth_intf_policy_ext_type op = sub(2, kPort, 2, 0x8100, 10, 0x8100, 20);
  const eth_intf_policy_ext_type np = sub(2, kPort, 2, 0x88A8, 30, 0x8100, 40);
  uint32_t status = 0;
  // The trailing 1 is the entry's cfm value, which the other tests leave at 0. VLANs go from 10
  // and 20 to 30 and 40, and the outer TPID from 0x8100 to 0x88A8.
  ASSERT_EQ(0u, run(2, np, op, VLANEA_CHG_ENCAP, status, 1));
  EXPECT_EQ(0u, status);
  EXPECT_EQ(30u, field(DPA_TABLE_ID_CFMOFFLMEP, key, 8, "outer_vlan"));
  EXPECT_EQ(0x88A8u, field(DPA_TABLE_ID_CFMOFFLMEP, key, 8, "outer_tpid"));
  EXPECT_EQ(40u, field(DPA_TABLE_ID_CFMOFFLMEP, key, 8, "inner_vlan"));
  EXPECT_EQ(0x8100u, field(DPA_TABLE_ID_CFMOFFLMEP, key, 8, "inner_tpid"));
}

}  // namespace l2intf_update_cases
