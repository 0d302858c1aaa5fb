// The remote-interface tree: add, replace in place or by a new node, removal, process, lookups, and what a
// restart keeps (every node, marked stale).
#include <set>

#include "distrib_support.h"

namespace tree_test {

namespace {

using namespace qoseatest;

// A record of (ifh, aggr) with the counts given and class slot 1 filled with cosq.
struct tree_rec {
  if_info info{};
  std::vector<dpa_qosea_rclass> slots;
  tree_rec(uint32_t ifh, uint32_t aggr, uint32_t classes, uint32_t voqs = 1, uint32_t levels = 1, uint32_t cosq = 3) {
    info.ifh = ifh;
    info.aggr_ifh = aggr;
    info.nodeid = kNodeB;
    snprintf(info.u.remote_info.policy_name, 64, "pq");
    info.u.remote_info.num_classes = classes;
    info.u.remote_info.num_voqs = voqs;
    info.u.remote_info.max_levels = levels;
    info.u.remote_info.status_flags = QOSEA_RIF_PROGRAMMED;
    slots.resize(classes + 1);
    slots[1].valid = 1;
    slots[1].class_id = 1;
    slots[1].cosq = cosq;
    info.u.remote_info.rclass_array = slots.data();
  }
};

using QoseaIfTree = QoseaDistrib;

TEST_F(QoseaIfTree, AddReplacesInPlaceOnlyWhenTheShapeIsKept) {
  const uint32_t a = remote_ifh(kNodeB, 1);
  tree_rec first(a, 0, 3);
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &first.info, 0), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 1u);
  if_info *node = remote(a);
  ASSERT_NE(node, nullptr);
  dpa_qosea_rclass *block = node->u.remote_info.rclass_array;
  EXPECT_NE(block, first.slots.data());  // copied into the window, not kept by pointer
  EXPECT_EQ(block[1].cosq, 3u);

  // The key exists: without replace nothing changes.
  tree_rec again(a, 0, 3, 1, 1, 5);
  EXPECT_EQ(dpa_qosea_if_tree_interface_add(1, &again.info, 0), 0x4f9ab200u);
  EXPECT_EQ(remote(a)->u.remote_info.rclass_array[1].cosq, 3u);

  // Same counts: the same node and class-slot block, new contents; a stale mark goes.
  node->u.remote_info.status_flags |= QOSEA_RIF_STALE;
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &again.info, 1), 0u);
  EXPECT_EQ(remote(a), node);
  EXPECT_EQ(node->u.remote_info.rclass_array, block);
  EXPECT_EQ(block[1].cosq, 5u);
  EXPECT_EQ(node->u.remote_info.status_flags, QOSEA_RIF_PROGRAMMED);

  // Another class count: removed and inserted again, the size unchanged.
  tree_rec bigger(a, 0, 5, 1, 1, 6);
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &bigger.info, 1), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 1u);
  ASSERT_NE(remote(a), nullptr);
  EXPECT_EQ(remote(a)->u.remote_info.num_classes, 5u);
  EXPECT_EQ(remote(a)->u.remote_info.rclass_array[1].cosq, 6u);
  EXPECT_EQ(avl_tree_check_shm_sanity(dpa_qosea_shmwin_context_get()->if_tree.if_tree), 0);
  EXPECT_EQ(dpa_qosea_shmwin_context_get()->if_tree.update_in_progress, 0u);
}

TEST_F(QoseaIfTree, KeysRemovalProcessAndLookups) {
  const uint32_t a = remote_ifh(kNodeB, 1);
  tree_rec plain(a, 0, 2), under(a, 0x6000, 2);
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &plain.info, 0), 0u);
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &under.info, 0), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 2u);  // one ifh, two aggregates: two nodes
  EXPECT_NE(remote(a, 0), remote(a, 0x6000));

  void *out = reinterpret_cast<void *>(1);
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup(0, 0, 0, &out), 0x4f9b8200u);
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup(a, 0x7000, 0, &out), 0u);
  EXPECT_EQ(out, nullptr);

  int calls = 0;
  auto cb = [](if_info *n, void *d) -> uint32_t {
    ++*static_cast<int *>(d);
    return n->aggr_ifh == 0x6000 ? 0x1234u : 0u;
  };
  EXPECT_EQ(dpa_qosea_if_tree_interface_process(1, a, 0x7000, cb, &calls), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(dpa_qosea_if_tree_interface_process(1, a, 0x6000, cb, &calls), 0x1234u);
  EXPECT_EQ(calls, 1);

  EXPECT_EQ(dpa_qosea_if_tree_interface_remove(1, a, 0x7000), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 2u);
  EXPECT_EQ(dpa_qosea_if_tree_interface_remove(1, a, 0x6000), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 1u);
  EXPECT_EQ(remote(a, 0x6000), nullptr);
  EXPECT_NE(remote(a, 0), nullptr);
}

TEST_F(QoseaIfTree, PicRemovalHandsThePolicyBackOnce) {
  const uint32_t a = remote_ifh(kNodeB, 1);
  tree_rec r(a, 0, 2);
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &r.info, 0), 0u);
  const qos_client_target t = dpa_qosea_distrib_egress_target(a);
  const uint64_t before = hostos_policy_ctl_bad_releases() + hostos_policy_ctl_releases("pq", &t);
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup_n_remove(1, a, 0), 0u);
  EXPECT_EQ(remote(a), nullptr);
  // The policy was borrowed, so the hand-back is answered "nothing outstanding"; it is made exactly once.
  EXPECT_EQ(hostos_policy_ctl_bad_releases() + hostos_policy_ctl_releases("pq", &t), before + 1);
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup_n_remove(1, a, 0), 0u);
  EXPECT_EQ(hostos_policy_ctl_bad_releases() + hostos_policy_ctl_releases("pq", &t), before + 1);
}

// Each tree operation's trace record, with the words the decoder reads: an insert, an update in place, a refused
// add (none), lookups that miss, a process, a refused lookup, the removal, the check and the re-installation.
TEST_F(QoseaIfTree, EachOperationWritesItsTraceRecord) {
  trace_scope traces;
  const uint32_t a = remote_ifh(kNodeB, 1), b = remote_ifh(kNodeB, 2);
  dpa_qosea_if_tree_rec *ctl = &dpa_qosea_shmwin_context_get()->if_tree;
  ASSERT_EQ(oper_ctx.qos_stats_model, 0u);  // no statsd registration after a recording
  tree_rec r(a, 0, 3);
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &r.info, 0), 0u);
  std::vector<trace_rec> want = {{0x227000009ull, {a, 0}, {}}, {0x327000002ull, {a, 1, 1}, {}}};
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"), want);
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &r.info, 1), 0u);
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"), (std::vector<trace_rec>{{0x227000001ull, {a, 0}, {}}}));
  EXPECT_EQ(dpa_qosea_if_tree_interface_add(1, &r.info, 0), 0x4f9ab200u);
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"), std::vector<trace_rec>{});

  auto done = [](if_info *, void *) -> uint32_t { return 0; };
  EXPECT_EQ(dpa_qosea_if_tree_interface_process(1, b, 0, done, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_interface_process(1, a, 0, done, nullptr), 0u);
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"),
            (std::vector<trace_rec>{{0x227000009ull, {b, 0}, {}}, {0x227000008ull, {b, 1}, {}},
                                    {0x227000007ull, {a, 1}, {}}}));
  if_info *out = nullptr;
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup_internal_by_ifh(0, 0, ctl, &out), 0x4f9b8200u);
  const uint64_t ctl_word = reinterpret_cast<uintptr_t>(ctl), out_word = reinterpret_cast<uintptr_t>(&out);
  EXPECT_EQ(traces.fresh("qos_ea/errors"), (std::vector<trace_rec>{{0x328000006ull, {0, ctl_word, out_word}, {}}}));

  ASSERT_EQ(dpa_qosea_if_tree_interface_remove(1, a, 0), 0u);
  auto removed = traces.fresh("qos_ea/int_evts");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0], (trace_rec{0x327000003ull, {a, 1, 0}, {}}));
  // The removal's record leads with the source line that wrote it.
  ASSERT_EQ(removed[1].words.size(), 3u);
  EXPECT_NE(removed[1].words[0], 0u);
  EXPECT_EQ(removed[1], (trace_rec{0x327000004ull, {removed[1].words[0], a, 1}, {}}));

  ASSERT_EQ(dpa_qosea_if_tree_sanity_check(1), 0u);
  ASSERT_EQ(dpa_qosea_if_tree_reinit(1), 0u);
  EXPECT_EQ(traces.fresh("qos_ea/int_evts"),
            (std::vector<trace_rec>{{0x127000000ull, {1}, {}}, {0x127000006ull, {1}, {}}}));
  EXPECT_EQ(traces.fresh("qos_ea/errors"), std::vector<trace_rec>{});
}

// First life: two remote interfaces of node B, one of C, then the process ends.
LC_CHILD(qosea_tree_first_life) {
  use_card();
  if (world_up() != 0) return 10;
  for (uint32_t ifh : {remote_ifh(kNodeB, 1), remote_ifh(kNodeB, 2), remote_ifh(kNodeC, 1)}) {
    tree_rec r(ifh, 0, 2);
    r.info.nodeid = ifh >> 16;
    const uint32_t rc = dpa_qosea_if_tree_interface_add(1, &r.info, 0);
    if (rc != 0) return 11;
  }
  return 0;
}

// The restart scenario builds its window only in the first life.
class QoseaIfTreeRestart : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
};

TEST_F(QoseaIfTreeRestart, ARestartKeepsEveryNodeMarkedStale) {
  ASSERT_EQ(lctest::run_child("qosea_tree_first_life"), 0);
  hostos_procmgr_ctl_set_respawn_count(2);
  ASSERT_EQ(world_contexts(), 0u);
  ASSERT_EQ(oper_ctx.is_restart, 1u);
  ASSERT_EQ(world_window(), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 3u);
  for (uint32_t ifh : {remote_ifh(kNodeB, 1), remote_ifh(kNodeB, 2), remote_ifh(kNodeC, 1)}) {
    if_info *n = remote(ifh);
    ASSERT_NE(n, nullptr) << std::hex << ifh;
    EXPECT_EQ(n->u.remote_info.status_flags, QOSEA_RIF_PROGRAMMED | QOSEA_RIF_STALE);
    EXPECT_EQ(n->u.remote_info.rclass_array[1].cosq, 3u);
  }
  // The tree works in this process: a new node, and a removal.
  tree_rec r(remote_ifh(kNodeC, 9), 0, 2);
  EXPECT_EQ(dpa_qosea_if_tree_interface_add(1, &r.info, 0), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_interface_remove(1, remote_ifh(kNodeB, 2), 0), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 3u);
}

TEST_F(QoseaIfTree, MarkingAndSweeping) {
  // An empty tree: nothing to allocate, 0.
  EXPECT_EQ(dpa_qosea_distrib_consumer_remove_entries(1, kNodeB, 0), 0u);
  std::vector<std::unique_ptr<tree_rec>> recs;
  for (uint32_t ifh : {remote_ifh(kNodeB, 1), remote_ifh(kNodeB, 2), remote_ifh(kNodeC, 1)}) {
    recs.emplace_back(new tree_rec(ifh, 0, 2));
    recs.back()->info.nodeid = ifh >> 16;
    ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &recs.back()->info, 0), 0u);
  }
  // 0xFFFF marks all but sweeps none (no node has that id).
  EXPECT_EQ(dpa_qosea_distrib_consumer_mark_entries(1, 0xFFFF), 0u);
  for (auto &r : recs) EXPECT_NE(remote(r->info.ifh)->u.remote_info.status_flags & QOSEA_RIF_STALE, 0u);
  EXPECT_EQ(dpa_qosea_distrib_consumer_remove_entries(1, 0xFFFF, 0), 0u);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 3u);

  // Only marked entries of node B: re-record one first, it stays.
  ASSERT_EQ(dpa_qosea_if_tree_interface_add(1, &recs[0]->info, 1), 0u);
  EXPECT_EQ(dpa_qosea_distrib_consumer_remove_entries(1, kNodeB, 1), 0u);
  EXPECT_NE(remote(remote_ifh(kNodeB, 1)), nullptr);
  EXPECT_EQ(remote(remote_ifh(kNodeB, 2)), nullptr);
  EXPECT_NE(remote(remote_ifh(kNodeC, 1)), nullptr);

  // All of node C.
  EXPECT_EQ(dpa_qosea_distrib_consumer_remove_entries(1, kNodeC, 0), 0u);
  EXPECT_EQ(remote(remote_ifh(kNodeC, 1)), nullptr);
  EXPECT_EQ(dpa_qosea_if_tree_size_get(), 1u);
}

}  // namespace

}  // namespace tree_test
