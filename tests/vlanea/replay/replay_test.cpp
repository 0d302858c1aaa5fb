// Replay's mark and sweep on the stand-ins: the tree the start builds from the PIDB, the marks the roads clear,
// the sweep of what was not replayed by interface type, the object client's windows around it, and the failures
// that leave the replay without a tree but never stop it.
#include "replay_fixture.h"

namespace replay_cases {

using namespace replay_world;

TEST_F(Replay, TreeOrdersHandlesAsUnsignedWords) {
  struct row {
    uint32_t a, b;
    int want;
  };
  for (const row &r : {row{1, 2, AVL_CMP_LESS}, row{7, 7, AVL_CMP_EQUAL}, row{0xffffffffu, 1, AVL_CMP_GREATER},
                       row{0x7fffffffu, 0x80000000u, AVL_CMP_LESS}}) {
    replay_rec x{}, y{};
    x.ifh = r.a;
    y.ifh = r.b;
    EXPECT_EQ(r.want, dnx_ether_ea_replay_tree_compare(&x, &y)) << std::hex << r.a << " " << r.b;
  }
}

TEST_F(Replay, StartMarksEveryPidbInterfaceWithItsAttributesAndOpensTheWindows) {
  world();
  enable_debug({5});
  EXPECT_EQ(0u, notif(VLANEA_REPLAY_START));
  EXPECT_EQ(1u, REPLAY_FLAG);
  EXPECT_TRUE(printed("enter dnx_eth_ea_plat_replay_notif, replay_flags 0x1\n"));
  EXPECT_TRUE(printed("eth ea replay started\n"));
  EXPECT_EQ((std::vector<uint32_t>{kPort, kSubL2, kSubL3, kL2Port, kBundle, kSubL3Bdl, kBvi}), marked());
  struct row {
    uint32_t ifh, type, parent;
    uint8_t is_l2;
  };
  for (const row &r : {row{kPort, 1, 0, 0}, row{kL2Port, 1, 0, 1}, row{kSubL2, 2, kPort, 1}, row{kSubL3, 3, kPort, 0},
                       row{kBundle, 4, 0, 0},
                       row{kSubL3Bdl, 6, kBundle, 0}, row{kBvi, 10, 0, 0}}) {
    replay_rec key{};
    key.ifh = r.ifh;
    void *found = nullptr;
    ASSERT_EQ(0, avl_search(dnx_ether_ea_replay_root, &key, dnx_ether_ea_replay_tree_compare, &found));
    const auto *rec = static_cast<const replay_rec *>(found);
    EXPECT_EQ(r.type, rec->intf_type) << std::hex << r.ifh;
    EXPECT_EQ(r.parent, rec->parent) << std::hex << r.ifh;
    EXPECT_EQ(r.is_l2, rec->is_l2) << std::hex << r.ifh;
  }
  EXPECT_EQ((std::vector<std::string>{"+extlif", "+l2port", "+l2intf", "+l3intf", "+fhrp"}), windows());

  // The roads clear marks of what the host sends again; a handle the tree does not hold is ignored.
  const uint32_t again[] = {kSubL3, 0x0badf00d, kBvi};
  dnx_ether_ea_clear_mark(3, again);
  EXPECT_EQ((std::vector<uint32_t>{kPort, kSubL2, kL2Port, kBundle, kSubL3Bdl}), marked());

  // A second start forgets the first tree: everything is marked again, once.
  EXPECT_EQ(0u, notif(VLANEA_REPLAY_START));
  EXPECT_EQ(7u, dnx_ether_ea_replay_count);
  EXPECT_EQ((std::vector<uint32_t>{kPort, kSubL2, kSubL3, kL2Port, kBundle, kSubL3Bdl, kBvi}), marked());
}

TEST_F(Replay, EndWithoutTreeDeletesNothingAndStillClosesTheWindows) {
  struct row {
    const char *what;
    bool start_on_empty_pidb;
  };
  for (const row &r : {row{"end without a start", false}, row{"start on an empty PIDB", true}}) {
    SCOPED_TRACE(r.what);
    const size_t log = hostos_npuobj_ctl_log_size();
    if (r.start_on_empty_pidb) {
      EXPECT_EQ(0u, notif(VLANEA_REPLAY_START));
      EXPECT_EQ(nullptr, dnx_ether_ea_replay_root);
    }
    world();  // what the host creates before the end: nothing of it was there to mark
    const int snap = hostos_npuobj_ctl_snapshot();
    const size_t pm = hostos_portmapper_sent();
    EXPECT_EQ(0u, notif(0x2));
    EXPECT_EQ(0u, REPLAY_FLAG);
    std::vector<char> diff(4096);
    EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, diff.data(), diff.size()));
    EXPECT_STREQ("", diff.data());
    EXPECT_TRUE(vlanea_world::pm_records_since(pm).empty());
    const std::vector<std::string> want =
        r.start_on_empty_pidb ? opened_then_closed()
                              : std::vector<std::string>{"-extlif", "-l2port", "-l2intf", "-l3intf", "-fhrp"};
    EXPECT_EQ(want, windows(log));
    hostos_npuobj_ctl_reset();
    hostos_pidb_ctl_reset();
    hostos_im_ctl_reset();
  }
  // Outside a replay the roads' clears have nothing to touch.
  const uint32_t one = kPort;
  dnx_ether_ea_clear_mark(1, &one);
  EXPECT_EQ(nullptr, dnx_ether_ea_replay_root);
}

TEST_F(Replay, SweepDeletesWhatWasNotReplayedByTypeAfterItsAnnouncement) {
  world();
  EXPECT_EQ(0u, notif(VLANEA_REPLAY_START));
  const uint32_t replayed = kL2Port;
  dnx_ether_ea_clear_mark(1, &replayed);
  const size_t pm = hostos_portmapper_sent();
  enable_debug({5});
  EXPECT_EQ(0u, notif(0x4));
  EXPECT_TRUE(printed("eth ea replay ended\n"));
  EXPECT_EQ(0u, REPLAY_FLAG);
  // Key order; the L3 sub-interfaces are announced but kept, the replayed port neither.
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{
                {12, kPort}, {15, kSubL2}, {15, kSubL3}, {13, kBundle}, {15, kSubL3Bdl}, {14, kBvi}}),
            vlanea_world::pm_records_since(pm));
  EXPECT_TRUE(printed("deleting vlan interface 0x01000100\n"));
  EXPECT_FALSE(printed("deleting vlan interface 0x01000200\n"));

  EXPECT_FALSE(has(DPA_TABLE_ID_L2PORT, kPort));
  EXPECT_FALSE(has(DPA_TABLE_ID_L3INTF, kPort));
  EXPECT_FALSE(has(DPA_TABLE_ID_L2INTF, kSubL2));
  hostos_pidb_entry e{};
  EXPECT_NE(0, hostos_pidb_get(kSubL2, &e)) << "the swept sub-interface's PIDB entry stays";
  for (uint32_t ifh : {kSubL3, kSubL3Bdl}) {
    EXPECT_TRUE(has(DPA_TABLE_ID_L3INTF, ifh)) << std::hex << ifh;
    EXPECT_EQ(0, hostos_pidb_get(ifh, &e)) << std::hex << ifh;
  }
  const auto kept = vlanea_test::records_of("ether_ea/info", tp::replay_l3_sub_kept);
  ASSERT_EQ(2u, kept.size());  // one per routed sub-interface; the point carries no words
  EXPECT_TRUE(kept[0].words.empty());
  EXPECT_TRUE(kept[1].words.empty());
  EXPECT_FALSE(has(DPA_TABLE_ID_L3INTF, kBvi));
  EXPECT_TRUE(has(DPA_TABLE_ID_L2PORT, kL2Port));
  EXPECT_TRUE(has(DPA_TABLE_ID_L2INTF, kL2Port));
  uint32_t mask = 0, deletes = 0;
  hostos_qosclient_ctl_default_policer(kPort, &mask, &deletes);
  EXPECT_EQ(1u, deletes);
  EXPECT_EQ(nullptr, dnx_ether_ea_replay_root);
  EXPECT_EQ(opened_then_closed(), windows());
}

TEST_F(Replay, SubInterfaceSweepClearsTheParentsUntaggedOrDefaultFlag) {
  struct row {
    uint32_t criteria, contains_before, contains_after;
  };
  // 0x8 untagged, 0x4 default in the parent's port word (the field update's operations 5 and 7).
  const row rows[] = {{2, 0xc, 0x4}, {8, 0xc, 0x8}, {1, 0xc, 0xc}};
  uint32_t parent = 0x01100100;
  for (const row &r : rows) {
    SCOPED_TRACE(r.criteria);
    parent += 0x100;
    const uint32_t sub = parent + 1;
    port(parent, 0, static_cast<uint8_t>(parent >> 8), 0, 0x1);
    put(DPA_TABLE_ID_L2PORT, parent, "l2_port_contains", r.contains_before);
    pidb_rec(sub, parent, PIDB_IF_SUB | PIDB_IF_L2);
    put(DPA_TABLE_ID_L2INTF, sub, "match_criteria", r.criteria);
    dnx_ether_ea_bcmdpa_sub_intf_sweep_delete(sub, parent, 2);
    EXPECT_FALSE(has(DPA_TABLE_ID_L2INTF, sub));
    hostos_pidb_entry e{};
    EXPECT_NE(0, hostos_pidb_get(sub, &e));
    EXPECT_EQ(r.contains_after, field(DPA_TABLE_ID_L2PORT, parent, 4, "l2_port_contains"));
  }
}

TEST_F(Replay, StaleSubInterfaceWithoutItsL2FlagIsOnlyTraced) {
  world();
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kSubL2, &e));
  e.port_type = 2;
  e.info.flags &= ~PIDB_IF_L2;
  ASSERT_EQ(0, hostos_pidb_put(&e));
  EXPECT_EQ(0u, notif(VLANEA_REPLAY_START | 0x2));
  EXPECT_TRUE(has(DPA_TABLE_ID_L2INTF, kSubL2));
  EXPECT_EQ(0, hostos_pidb_get(kSubL2, &e));
  const auto traced = vlanea_test::records_of("ether_ea/warn", tp::replay_sub_not_l2);
  ASSERT_EQ(1u, traced.size());
  EXPECT_EQ(kSubL2, traced[0].words[0]);
  // Start and end in one call: every other interface was swept.
  EXPECT_FALSE(has(DPA_TABLE_ID_L2PORT, kL2Port));
  EXPECT_FALSE(has(DPA_TABLE_ID_L2INTF, kL2Port));
  EXPECT_FALSE(has(DPA_TABLE_ID_L2PORT, kPort));
  EXPECT_EQ(opened_then_closed(), windows());
}

// A delete that finds nothing is done: the sweep goes on with the interface's next object.
TEST_F(Replay, NotFoundCountsAsDoneAndTheSweepGoesOn) {
  world();
  const int l2port_delete = HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2PORT, HOSTOS_NPUOBJ_DELETE);
  struct row {
    const char *what;
    bool policer;   // else the L2 port delete
    uint32_t code;
    bool goes_on;
  };
  const row rows[] = {
      {"default policer not found", true, kNotFound, true},
      {"l2port not found", false, kNotFound, true},
      {"default policer refused", true, 0x4f900100, false},
      {"l2port refused", false, 0x4f900100, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    put(DPA_TABLE_ID_L2PORT, kL2Port, "l2_port_contains", 0);
    put(DPA_TABLE_ID_L2INTF, kL2Port, "npu_id", 0);
    if (r.policer)
      ASSERT_EQ(0, hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_DEFAULT_POLICER_DELETE, kL2Port,
                                             static_cast<int>(r.code), 0, 1));
    else
      ASSERT_EQ(0, hostos_npuobj_ctl_fail(l2port_delete, HOSTOS_CTL_ANY, static_cast<int>(r.code), 0, 1));
    const uint32_t ok = successful_l2intf_deletes, failed = failed_l2port_deletes;
    dnx_ether_ea_dpa_port_delete(kL2Port, 1);
    EXPECT_EQ(!r.goes_on, has(DPA_TABLE_ID_L2INTF, kL2Port));
    EXPECT_EQ(ok + (r.goes_on ? 1 : 0), successful_l2intf_deletes);
    EXPECT_EQ(failed + (r.policer ? 0 : 1), failed_l2port_deletes);
    const uint64_t point = r.policer ? tp::replay_port_policer_failed : tp::replay_port_l2port_failed;
    const auto traced = vlanea_test::records_of("ether_ea/error", point);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(kL2Port, traced.back().words[0]);
    EXPECT_EQ(r.code, traced.back().words[1]);
  }
}

TEST_F(Replay, L3InterfaceDeleteCountsAndTranslatesNotFound) {
  struct row {
    const char *what;
    bool present;
    int inject;
    uint32_t want;
    bool ok_counted, stays;
  };
  const row rows[] = {
      {"present", true, 0, 0, true, false},
      {"missing", false, 0, 0, false, false},
      {"refused", true, 0x4f900100, 0x4f900100, false, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_npuobj_ctl_reset();
    if (r.present) put(DPA_TABLE_ID_L3INTF, kBvi, "core", 0);
    if (r.inject != 0) {
      ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L3INTF, HOSTOS_NPUOBJ_DELETE),
                                          HOSTOS_CTL_ANY, r.inject, 0, 1));
    }
    const uint32_t ok = successful_l3intf_deletes, failed = failed_l3intf_deletes;
    dpa_l3intf *o = dpa_l3intf_ctor();
    ASSERT_NE(nullptr, o);
    dpa_l3intf_set_key(o, kBvi);
    EXPECT_EQ(r.want, dnx_ether_ea_l3intf_delete(o, kBvi));
    dpa_l3intf_dtor(o);
    EXPECT_EQ(ok + (r.ok_counted ? 1 : 0), successful_l3intf_deletes);
    EXPECT_EQ(failed + (r.ok_counted ? 0 : 1), failed_l3intf_deletes);
    EXPECT_EQ(r.stays, has(DPA_TABLE_ID_L3INTF, kBvi));
  }
}

// Outside failures leave the replay without a tree: nothing is swept, the windows still open and close in order,
// the notification answers 0.
TEST_F(Replay, PidbFailuresLeaveTheReplayWithoutATree) {
  world();
  struct row {
    const char *what;
    int skip;  // the count is the first listing call, the handles the second
    uint64_t trace;
  };
  const row rows[] = {
      {"count", 0, tp::replay_pidb_count_failed},
      {"listing", 1, tp::replay_pidb_list_failed},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // An earlier replay's tree is dropped too, or its marks would sweep this one.
    EXPECT_EQ(0u, notif(VLANEA_REPLAY_START));
    ASSERT_NE(nullptr, dnx_ether_ea_replay_root);
    ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_LIST, HOSTOS_CTL_ANY, 5, r.skip, 1));
    const size_t traced = vlanea_test::records_of("ether_ea/error", r.trace).size();
    const int snap = hostos_npuobj_ctl_snapshot();
    const size_t pm = hostos_portmapper_sent(), log = hostos_npuobj_ctl_log_size();
    EXPECT_EQ(0u, notif(VLANEA_REPLAY_START));
    EXPECT_EQ(nullptr, dnx_ether_ea_replay_root);
    EXPECT_EQ(1u, REPLAY_FLAG);
    EXPECT_EQ(traced + 1, vlanea_test::records_of("ether_ea/error", r.trace).size());
    EXPECT_EQ(0u, notif(0x2));
    std::vector<char> diff(4096);
    EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, diff.data(), diff.size()));
    EXPECT_STREQ("", diff.data());
    EXPECT_TRUE(vlanea_world::pm_records_since(pm).empty());
    EXPECT_EQ(opened_then_closed(), windows(log));
  }
}

}  // namespace replay_cases
