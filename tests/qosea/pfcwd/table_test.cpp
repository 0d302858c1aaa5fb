// The PFC watchdog's start-up and its interface table, driven through the real messages, queue handler and
// notification handlers on the test's event manager.
#include <errno.h>

#include <cstring>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "pfcwd_support.h"

namespace qoseatest {
namespace {

// ---- start-up ----

struct start_case {
  const char *name;
  // Runs after the fixture's set-up and just before the start call, so it can change the simulated
  // platform or oper_ctx. It is a plain function pointer, so the lambdas in the rows below must
  // capture nothing.
  void (*arrange)();
  // Zero does not mean the watchdog is running: a platform or mode without it also returns 0, and
  // only the table flag tells the two apart.
  uint32_t rc;
  bool global_object;  // the global NPU watchdog object made
  bool registered;     // both outside services registered
  bool table;
};

// Pairs the watchdog fixture with one start_case, so each row runs as a test of its own. The test
// calls the set-up function itself instead of start(), because the return code and the table flag
// are what it checks.
class PfcwdStart : public PfcwdTest, public ::testing::WithParamInterface<start_case> {};

TEST_P(PfcwdStart, WhatStartUpMakesFollowsThePlatformAndTheMode) {
  const start_case &c = GetParam();
  c.arrange();
  bool table = false;
  EXPECT_EQ(qosea_pfcwd_setup(&oper_ctx, evm_, &table), c.rc);
  EXPECT_EQ(table, c.table);
  // UINT64_MAX stands for no such object or field. A restart expects it too: set-up then makes no
  // global object, and this row puts none there beforehand.
  EXPECT_EQ(wd(0, "intf") != UINT64_MAX, c.global_object) << "the global object, key 0";
  hostos_ethpfc_reg reg{};
  hostos_ethpfc_ctl_registered(&reg);
  EXPECT_EQ(reg.cfg_handler != nullptr && reg.reset_queue != nullptr, c.registered);
  if (c.registered) {
    EXPECT_EQ(reg.cfg_evm, evm_);
    EXPECT_EQ(reg.reset_queue, &dpa_qosea_pfc_watchdog_reset_queue);
    EXPECT_EQ(reg.clear_if_stats, &dpa_qosea_pfc_clear_if_stats);
    EXPECT_EQ(reg.clear_wd_stats, &dpa_qosea_pfc_clear_wd_stats);
  }
  // Both drop arrays must exist exactly when the table does, so a start that stops early may leave
  // neither allocated.
  EXPECT_EQ(pfc_local_drop_stats != nullptr, c.table);
  EXPECT_EQ(pfc_remote_drop_stats != nullptr, c.table);
  if (!c.table) {
    EXPECT_EQ(oper_ctx.pfc_intf_arr, nullptr) << "a failed start frees what it made";
    // With no interface array the lookup has to answer 0 instead of walking a null table.
    EXPECT_EQ(dpa_qosea_get_pfc_mode_for_ifh(kPortA), 0u);
    dpa_qosea_pfcwd_send_msg(kPortA, kAggr, 1, 0);  // nothing to queue on
  } else {
    char paths[4][HOSTOS_SYSDB_PATH_SIZE];
    // One binding serves all interfaces, and their patterns are relative to it. The array has room
    // for four so that a surplus binding would be counted.
    ASSERT_EQ(hostos_sysdb_ctl_bindings(paths, 4), 1u);
    EXPECT_STREQ(paths[0], "/cfg/if/act/");
  }
}

// The rows show the order of the start-up steps. A refused object leaves the outside services
// unregistered, and a failed configuration service leaves the object behind, so the object comes
// first. The "not_8p" row stops after both with code 0, while "no_sysdb_library" stops after both
// with an error. The last argument turns each row's name into the test name, which GoogleTest
// limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PfcwdStart,
    ::testing::Values(
        start_case{"no_pfc", [] { hostos_syspro_set("config_get_is_pfc_supported", 0); }, 0, false, false, false},
        start_case{"hqos", [] { hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", 1); }, 0, false, false, false},
        start_case{"not_8p", [] { hostos_qosclient_ctl_use_profile("default"); }, 0, true, true, false},
        start_case{"full", [] {}, 0, true, true, true},
        start_case{"restart", [] { oper_ctx.is_restart = 1; }, 0, false, true, true},
        start_case{"object_there", [] {
                     // Puts the global object under key 0 before the start, which must then
                     // succeed with 0 instead of failing because the object exists.
                     const uint32_t key = 0;
                     const pfc_watchdog_intf_cfg cfg{};
                     hostos_npuobj_ctl_put(DPA_TABLE_ID_PFC_WATCHDOG, &key, 4, "intf_cfg", 0, &cfg, sizeof cfg);
                   }, 0, true, true, true},
        start_case{"object_refused", [] {
                     // Makes the create call fail; the same code must come back from set-up
                     // unchanged.
                     hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_PFC_WATCHDOG, HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY,
                                            0x4f9b1234, 0, 1);
                   }, 0x4f9b1234u, false, false, false},
        start_case{"cfg_service", [] { hostos_ethpfc_ctl_fail(HOSTOS_ETHPFC_OP_CFG_INIT, HOSTOS_CTL_ANY, 77, 0, 1); },
                   77, true, false, false},
        start_case{"no_sysdb_library", [] { hostos_sysdb_ctl_set_lib_present(0); }, CERR_SYSDB_LIB_NOT_PRESENT,
                   true, true, false}),
    [](const ::testing::TestParamInfo<start_case> &i) { return std::string(i.param.name); });

// ---- the table ----

TEST_F(PfcwdTest, AnAddTakesThePortAndRegistersItsTwoNotificationsUnderItsName) {
  start();
  port(kPortA, "HundredGigE0_0_0_0", 1);
  // The last argument makes kPortA the parent, and the unit, port and core expected below come
  // from it.
  port(kSubA, "HundredGigE0_0_0_0.1", 1, 2, kPortA);
  add(kPortA);
  add(kSubA);
  ASSERT_EQ(count(), 2u);
  uint8_t unit = 0;
  uint16_t pp = 0;
  uint8_t core = 0;
  // The expected place is looked up for the parent and then compared with the sub-interface's
  // entry.
  ASSERT_EQ(dpa_fwdlib_get_unit_pp_port_id_from_ifh(kPortA, &unit, &pp), 0);
  ASSERT_EQ(dpa_fwdlib_get_core_from_ifh(kPortA, &core), 0);
  const pfc_intf_entry *sub = entry(kSubA);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->npu, unit) << "a sub-interface sits on its parent's port";
  EXPECT_EQ(sub->pp_port, pp);
  EXPECT_EQ(sub->core, core);
  EXPECT_EQ(sub->valid, 1u);
  EXPECT_EQ(sub->aggr_ifh, kAggr);
  EXPECT_EQ(l1(kSubA, "wd_poll_enable"), 1u) << "polling on for a valid entry";

  std::vector<std::string> patterns;
  for (const auto &n : notifications()) {
    EXPECT_STREQ(n.binding_path, "/cfg/if/act/");
    EXPECT_EQ(n.events, 7u);
    EXPECT_EQ(n.flags, 1u);
    EXPECT_EQ(n.evm, evm_);
    // The notification's context pointer holds the interface number itself. A slot number would go
    // stale, since a delete moves the last entry into the freed slot.
    patterns.push_back(std::string(n.pattern) + "@" + std::to_string(reinterpret_cast<uintptr_t>(n.evm2)));
  }
  // The comparison is ordered: registrations follow the order of the adds, with "pfc" before
  // "pfc-wd" for each interface.
  EXPECT_EQ(patterns, (std::vector<std::string>{
                          "HundredGigE0_0_0_0/ether/pfc/pfc@" + std::to_string(kPortA),
                          "HundredGigE0_0_0_0/ether/pfc/pfc-wd@" + std::to_string(kPortA),
                          "HundredGigE0_0_0_0.1/ether/pfc/pfc@" + std::to_string(kSubA),
                          "HundredGigE0_0_0_0.1/ether/pfc/pfc-wd@" + std::to_string(kSubA)}))
      << "keyed by the interface, not by the slot";
}

TEST_F(PfcwdTest, AddingTwiceChangesNothingAndTheTableHoldsTwoHundredFiftySix) {
  start();
  port(kPortA, "HundredGigE0_0_0_0", 1);
  add(kPortA);
  // Makes the configured PFC differ from the entry's, so a second add that read the configuration
  // again would show up as mode 0.
  set_pfc(kPortA, 0);
  add(kPortA);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(dpa_qosea_get_pfc_mode_for_ifh(kPortA), 1u) << "not even the PFC mode changes";

  // Starts at 1 because kPortA already holds a slot: 255 more interfaces make 256.
  for (uint32_t i = 1; i < QOSEA_PFCWD_MAX_INTFS; ++i) {
    const uint32_t ifh = 0x02000000u + i;
    port(ifh, ("p" + std::to_string(i)).c_str(), 1);
    dpa_qosea_pfcwd_send_msg(ifh, kAggr, 1, 0);
  }
  // All 255 queued adds are handled in this one run, so the queue must hold and drain that many
  // messages.
  run();
  ASSERT_EQ(count(), QOSEA_PFCWD_MAX_INTFS);
  port(kPortB, "HundredGigE0_0_0_1", 1);
  add(kPortB);
  EXPECT_EQ(count(), QOSEA_PFCWD_MAX_INTFS);
  EXPECT_EQ(entry(kPortB), nullptr) << "the 257th is refused";
}

TEST_F(PfcwdTest, ADeleteMovesTheLastEntryWholeAndNotificationsFollowTheMovedInterface) {
  start();
  port(kPortA, "A", 1);
  port(kPortB, "B", 1);
  port(kPortC, "C", 1);
  add(kPortA);
  add(kPortB);
  add(kPortC);
  drops(7, {drop_record(kPortC, {4, 0, 9})});
  const uint32_t c_pfcwd_handle = entry(kPortC)->sysdb_pfcwd_handle;
  // C has to sit in the last slot and A in the first, otherwise the delete below would not move C.
  ASSERT_EQ(index_of(kPortC), 2u);

  del(kPortA);
  ASSERT_EQ(count(), 2u);
  EXPECT_EQ(index_of(kPortC), 0u) << "the last entry took the freed slot";
  const pfc_intf_entry *c = entry(kPortC);
  ASSERT_EQ(c->node_drop_count, 1u) << "its drops moved with it";
  EXPECT_EQ(c->node_drops[0].node, 7u);
  EXPECT_EQ(c->node_drops[0].drops[2], 9u);
  EXPECT_EQ(c->sysdb_pfcwd_handle, c_pfcwd_handle);
  // Records left in slot 2 would be taken over by the next interface added there.
  EXPECT_EQ(oper_ctx.pfc_intf_arr[2].node_drop_count, 0u) << "the emptied slot starts clean";
  EXPECT_EQ(l1(kPortA, "wd_poll_enable"), 0u) << "polling off for the removed port";
  for (const auto &n : notifications()) EXPECT_EQ(n.pattern[0] == 'A', false) << n.pattern << " still registered";

  // A notification of the moved interface changes the moved entry, nothing else.
  const uint32_t off = 0;
  // C registered this notification while it sat in slot 2 and now lives in slot 0. The change
  // reaches it only because the handler searches by interface number.
  ASSERT_EQ(hostos_sysdb_ctl_item_change("/cfg/if/act/C/ether/pfc/pfc", SYSDB_DATATYPE_UINT32, &off, 4), 0);
  run();
  EXPECT_EQ(entry(kPortC)->pfc, 0u);
  // An entry is valid only while PFC is on, so switching PFC off clears both fields.
  EXPECT_EQ(entry(kPortC)->valid, 0u);
  EXPECT_EQ(entry(kPortB)->pfc, 1u);
  EXPECT_EQ(entry(kPortC)->node_drops[0].drops[2], 9u);
  // A notification for the deleted interface finds nothing.
  dpa_qosea_pfc_sysdb_notif_hdlr(nullptr, reinterpret_cast<void *>(static_cast<uintptr_t>(kPortA)));
  EXPECT_EQ(entry(kPortA), nullptr);
}

TEST_F(PfcwdTest, DropsGoToTheirNodeRecordAndANotValidPfcPortIsPushedAtOnce) {
  start();
  port(kPortA, "A", 1, 1);  // watchdog off: not valid, PFC on
  port(kPortB, "B", 0);
  add(kPortA);
  add(kPortB);
  ASSERT_EQ(entry(kPortA)->valid, 0u);
  const uint8_t unit = entry(kPortA)->npu;

  // The middle record names an interface that is not in the table, so it must be passed over
  // without making an entry.
  drops(3, {drop_record(kPortA, {1, 2}), drop_record(0x0BADBAD0, {5}), drop_record(kPortB, {8})});
  drops(4, {drop_record(kPortA, {6})});
  // Node 3 reports again. Its counts replace the old ones and are not added, so class 1 goes from
  // 2 to 20, not 22, and the port still has two node records.
  drops(3, {drop_record(kPortA, {10, 20})});
  const pfc_intf_entry *a = entry(kPortA);
  ASSERT_EQ(a->node_drop_count, 2u);
  EXPECT_EQ(a->node_drops[0].node, 3u);
  EXPECT_EQ(a->node_drops[0].drops[1], 20u) << "the node's latest report replaces its earlier one";
  EXPECT_EQ(a->node_drops[1].node, 4u);
  pushed p{};
  ASSERT_TRUE(read_pushed(unit, kPortA, &p)) << "PFC on but not valid: pushed at once";
  EXPECT_EQ(p.flags, QOSEA_PFCWD_PUSH_DROPS);
  EXPECT_EQ(p.frames[0].taildrop[0], 10u);
  // In a pushed frame the ifh field carries the node number, here 4, not an interface.
  EXPECT_EQ(p.frames[1].ifh, 4u) << "record i belongs to node record i";
  EXPECT_FALSE(read_pushed(entry(kPortB)->npu, kPortB, &p)) << "PFC off: left to the poll";
  EXPECT_EQ(pfc_stat_entry[unit][entry(kPortA)->pp_port], QOSEA_PFC_STAT_CREATED);

  // A node going down leaves every entry's records and pushes with the node named.
  dnx_qosea_pfcwd_send_stats_msg(nullptr, 0, 3, 3);
  run();
  // Node 3 held record 0, so removing it moves node 4 down from record 1 and leaves no gap.
  ASSERT_EQ(entry(kPortA)->node_drop_count, 1u);
  EXPECT_EQ(entry(kPortA)->node_drops[0].node, 4u);
  ASSERT_TRUE(read_pushed(unit, kPortA, &p));
  EXPECT_EQ(p.flags, QOSEA_PFCWD_PUSH_NODE_DOWN);
  EXPECT_EQ(p.node_down, 3u);
}

TEST_F(PfcwdTest, OutsideBytesAreCheckedBeforeTheyReachTheTable) {
  start();
  port(kPortA, "A", 1);
  add(kPortA);
  // A message that is not a whole number of records, more records than any sender has, a node beyond 16 bits.
  const std::vector<uint8_t> odd(73, 1);
  // One record is 72 bytes, so 73 is one whole record and a stray byte.
  dnx_qosea_pfcwd_send_stats_msg(odd.data(), 73, 5, 2);
  std::vector<dpa_qosea_distrib_pfc_drop_st> many(QOSEA_PFC_REMOTE_DROPS_MAX + 1, drop_record(kPortA, {1}));
  // The length is an exact multiple of 72, so only the limit on the number of records can refuse
  // this message.
  dnx_qosea_pfcwd_send_stats_msg(many.data(), static_cast<uint32_t>(many.size() * 72), 5, 2);
  const dpa_qosea_distrib_pfc_drop_st one = drop_record(kPortA, {1});
  // Cut to 16 bits, 0x10000 would become node 0 and be stored under the wrong node.
  dnx_qosea_pfcwd_send_stats_msg(&one, 72, 0x10000, 2);
  run();
  EXPECT_EQ(entry(kPortA)->node_drop_count, 0u);
  // The handler checks as well: a message queued by another path with a bad length changes nothing.
  pfcwd_stats_qmsg m{};
  m.q_oper = PFCWD_Q_DROP_STATS;
  m.node = 5;
  dpa_qosea_distrib_pfc_drop_st rec = one;
  m.records = &rec;
  m.length = 73;
  // Calls the handler directly, past the sender's checks. Trusting the length of 73 would mean
  // reading beyond the single record.
  EXPECT_EQ(dpa_qosea_pfcwd_drop_stats(&m), QOSEA_INVALID_INPUT);
  EXPECT_EQ(entry(kPortA)->node_drop_count, 0u);

  // Seventeen nodes: the seventeenth is ignored, nothing past the sixteen records.
  for (uint16_t node = 1; node <= 17; ++node) drops(node, {drop_record(kPortA, {node})});
  ASSERT_EQ(entry(kPortA)->node_drop_count, QOSEA_PFCWD_MAX_NODES);
  // The newcomer is the one dropped: no earlier node gives up its record for it.
  for (uint32_t j = 0; j < QOSEA_PFCWD_MAX_NODES; ++j) EXPECT_NE(entry(kPortA)->node_drops[j].node, 17u);

  // Names that would change which configuration item is named are refused like a failed registration.
  uint32_t ifh = 0x03000000u;
  // The last name shows the danger: under "/cfg/if/act/" its two parent steps cancel "a" and
  // "act", so the pattern would name "/cfg/if/gl/ether/pfc/pfc-wd", a different item.
  for (const char *name : {"Hu0/0/0/0/*", "&", "", "a/../../gl/ether/pfc/pfc-wd"}) {
    ++ifh;
    port(ifh, ("Bad" + std::to_string(ifh & 0xF)).c_str(), 1);
    char n[65] = {};
    snprintf(n, sizeof n, "%s", name);
    // Overwrites the name in the port's NPU object, after port() has set the port up under a
    // harmless one, so the add reads the bad name.
    ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "intf_name", 0, n, sizeof n), 0);
    const size_t before = notifications().size();
    add(ifh);
    const pfc_intf_entry *e = entry(ifh);
    // The entry is still made, but it stays not valid and has no notification, as after a failed
    // registration.
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->valid, 0u) << name;
    EXPECT_EQ(notifications().size(), before) << name;
    del(ifh);
  }
}

TEST_F(PfcwdTest, AResyncAddRestoresTheLastClearedDropsPackedAndAnnouncesThePort) {
  start();
  join_group();
  port(kPortA, "A", 1);
  uint8_t unit = 0;
  uint16_t pp = 0;
  ASSERT_EQ(dpa_fwdlib_get_unit_pp_port_id_from_ifh(kPortA, &unit, &pp), 0);
  // What the NPU kept from before the restart: records of nodes 9 and 11 with a gap between them.
  dpa_qosea_distrib_pfc_drop_st kept[16] = {};
  kept[0] = drop_record(9, {2, 0, 9});
  kept[2] = drop_record(11, {0, 4});
  // The key holds the unit in the upper 32 bits and the interface in the lower 32.
  const uint64_t key = (static_cast<uint64_t>(unit) << 32) | kPortA;
  ASSERT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_QOSPFCSTATS, &key, 8, "last_cleared_pfc_rx_drops", 0, kept, sizeof kept),
            0);
  add(kPortA, 1);
  const pfc_intf_entry *a = entry(kPortA);
  // The kept slots 0 and 2 must land in records 0 and 1. A count of 2 with the gap left in would
  // miss node 11.
  ASSERT_EQ(a->node_drop_count, 2u) << "the count matches the slots in use";
  EXPECT_EQ(a->node_drops[0].node, 9u);
  EXPECT_EQ(a->node_drops[0].last_cleared[2], 9u);
  EXPECT_EQ(a->node_drops[1].node, 11u);
  EXPECT_EQ(a->node_drops[1].last_cleared[1], 4u);
  EXPECT_EQ(announced(), (std::vector<std::pair<uint32_t, uint32_t>>{{kPortA, 1}}));
}

// A stop gives back what the attach made on the manager: the timer tree with its leaf and the queue, with the
// messages no dispatch took (ASan's leak check sees one that is not freed), and no wake-up of either stays queued.
TEST_F(PfcwdTest, AStopReleasesTheTimerTreeAndTheQueueWithTheMessagesNotYetHandled) {
  start();
  port(kPortA, "HundredGigE0_0_0_0", 1);
  // The handles are copied now because the checks after the stop must not go through pfcwd_info.
  void *const queue = oper_ctx.pfcwd_info->pfcwd_queue;
  void *const tree = oper_ctx.pfcwd_info->timer.tree;
  void *const leaf = oper_ctx.pfcwd_info->timer.leaf;
  ASSERT_NE(queue, nullptr);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(mgd_timer_leaf_running(leaf), 1);
  // No run() follows, so this add and the drop report below are still queued when the stop comes.
  dpa_qosea_pfcwd_send_msg(kPortA, kAggr, 1, 0);
  uint8_t drops[72] = {};
  // A record begins with its interface number; the remaining bytes stay zero.
  memcpy(drops, &kPortA, sizeof kPortA);
  dnx_qosea_pfcwd_send_stats_msg(drops, sizeof drops, 5, 2);
  ASSERT_EQ(hostos_evm_ctl_pending(evm_), 1) << "one wake-up for both messages";

  qosea_pfcwd_stop();
  EXPECT_EQ(hostos_evm_ctl_pending(evm_), 0);
  void *msg = nullptr;
  // The released handles are used on purpose: the test's event manager answers -1 with EINVAL for
  // a queue that is gone.
  EXPECT_EQ(event_queue_dequeue(queue, &msg), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(mgd_timer_leaf_running(leaf), 0);
  EXPECT_EQ(mgd_timer_leaf_stop(leaf), -1);
  EXPECT_EQ(mgd_timer_tree_free(tree), -1) << "freed already";
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace qoseatest
