// Operational contexts and the rate-resolver context.
#include <string.h>

#include "hostos/procmgr/procmgr_ctl.h"
#include "qosea_fixture.h"
#include "qosea_world.h"

namespace ctx_test {

namespace {

using namespace qoseatest;

// Builds the operational contexts and checks what comes out: values taken from the profile and the
// card, what the accessors refuse, and how the resolver's arrays are sized, cleared and prepared.
// The tests start with world_contexts() or world_up() and then read the result through the global
// oper_ctx or through the getters, which lead to the same objects. That state outlives a single
// build, so TearDown takes it down before the base fixture tears down its own part.
class QoseaCtx : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
};

TEST_F(QoseaCtx, BundleMaximumIsTheTrunkCountButAtLeast64) {
  struct Row {
    uint32_t trunks, bundles;
  } rows[] = {{32, 64}, {256, 256}, {512, 512}, {1024, 1024}};
  // The contexts are built again for each row with no world_down() between, so a value kept from
  // the row before would show. 32 trunks fall under the floor and give 64, while 256 is passed
  // through.
  for (const Row &r : rows) {
    ASSERT_EQ(world_contexts(r.trunks), 0u) << r.trunks;
    EXPECT_EQ(dpa_qosea_oper_context_get()->max_bundles_per_lc, r.bundles) << r.trunks;
  }
}

TEST_F(QoseaCtx, RespawnCountAboveOneIsARestart) {
  struct Row {
    int respawn;
    uint32_t restart;
  } rows[] = {{1, 0}, {2, 1}, {5, 1}};
  for (const Row &r : rows) {
    // The count has to be set first because is_restart is worked out while the contexts are built.
    hostos_procmgr_ctl_set_respawn_count(r.respawn);
    ASSERT_EQ(world_contexts(), 0u);
    EXPECT_EQ(oper_ctx.is_restart, r.restart) << r.respawn;
  }
}

TEST_F(QoseaCtx, ContextsFollowTheProfileAndTheCard) {
  ASSERT_EQ(world_contexts(), 0u);
  const dpa_qosea_oper_ctx *o = dpa_qosea_oper_context_get();
  EXPECT_EQ(o->num_local_npus, 8u);
  EXPECT_EQ(o->num_oper_npu_ctx, 8u);
  EXPECT_EQ(o->max_policer_rate_const, 0x40000000u);
  EXPECT_EQ(o->max_mark_types1, 4u);
  EXPECT_EQ(o->max_mark_types2, 4u);
  EXPECT_EQ(o->max_intfs_with_policies, syspro_qosea_get_max_intfs_per_lc_with_ing_policies() +
                                            syspro_qosea_get_max_intfs_per_lc_with_eg_policies());
  EXPECT_NE(o->cem_driver_client_ops, nullptr);
  EXPECT_EQ(o->max_phy_ports_cnt, kBoardMaxPort);
  for (uint8_t npu = 0; npu < 8; ++npu) {
    oper_npu_ctx *c = nullptr;
    ASSERT_EQ(dpa_qosea_oper_npu_context_get(npu, &c), 0u);
    EXPECT_EQ(c->npu_id, npu);
    EXPECT_EQ(c->resolver.npu_id, npu);
    EXPECT_EQ(c->resolver.depth, o->board.max_depth_supported);
    // One slot more than the class limit, since class ids index the array directly and slot 0
    // stays unused.
    EXPECT_EQ(c->resolver.num_class_slots, o->board.max_classes_per_policy + 1);
    for (const auto &e : c->ple.mapping) EXPECT_EQ(e.tc, -1);
    resolver_ctx *r = nullptr;
    ASSERT_EQ(dpa_qosea_resolver_context_get(npu, &r), 0u);
    EXPECT_EQ(r, &c->resolver);
  }
}

TEST_F(QoseaCtx, AccessorsRefuseBadNpusAndOutputs) {
  ASSERT_EQ(world_contexts(), 0u);
  oper_npu_ctx *c = nullptr;
  resolver_ctx *r = nullptr;
  class_info *cls = nullptr;
  EXPECT_EQ(dpa_qosea_oper_npu_context_get(8, &c), QOSEA_NULL_POINTER);
  EXPECT_EQ(dpa_qosea_oper_npu_context_get(0, nullptr), QOSEA_NULL_POINTER);
  EXPECT_EQ(dpa_qosea_resolver_context_get(8, &r), QOSEA_NULL_POINTER);
  EXPECT_EQ(dpa_qosea_resolver_context_get(0, nullptr), QOSEA_NULL_POINTER);
  EXPECT_EQ(dpa_qosea_resolver_per_class_rates_get(8, 1, &cls), QOSEA_NULL_POINTER);
  // Levels count from 0, so the maximum depth itself is one past the last level.
  EXPECT_EQ(dpa_qosea_resolver_per_level_rates_clear(0, oper_ctx.board.max_depth_supported), QOSEA_NULL_POINTER);
  EXPECT_EQ(dpa_qosea_resolver_per_level_rates_clear(0, 0), 0u);
  EXPECT_EQ(dpa_qosea_resolver_per_class_rates_array_clear(nullptr), QOSEA_NULL_POINTER);
}

TEST_F(QoseaCtx, ClassSlotZeroIsNeverUsedAndTheLastSlotIs) {
  ASSERT_EQ(world_contexts(), 0u);
  const uint32_t slots = oper_ctx.board.max_classes_per_policy + 1;
  class_info *array = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(dpa_qosea_resolver_per_class_rates_array_get(2, &array, &len), 0u);
  EXPECT_EQ(len, slots);
  class_info *cls = nullptr;
  EXPECT_EQ(dpa_qosea_resolver_per_class_rates_get(2, 0, &cls), QOSEA_NULL_POINTER);
  EXPECT_EQ(cls, nullptr);
  EXPECT_EQ(dpa_qosea_resolver_per_class_rates_get(2, slots, &cls), QOSEA_NULL_POINTER);
  ASSERT_EQ(dpa_qosea_resolver_per_class_rates_get(2, slots - 1, &cls), 0u);
  EXPECT_EQ(cls, &array[slots - 1]);
  cls->class_id = 7;
  // The clear works in place: cls still points into the array and reads 0 afterwards.
  EXPECT_EQ(dpa_qosea_resolver_per_class_rates_array_clear(&oper_ctx.oper_npu_ctx_array[2].resolver), 0u);
  EXPECT_EQ(cls->class_id, 0u);
}

// Allocation order: the NPU array, then per NPU its ten resolver arrays (per-class, per-level, the five hier_ctx
// arrays, piclass, qos-group usage, traffic-class usage).
TEST_F(QoseaCtx, TrafficClassUsageFailureOnTheSecondNpuLeavesNoContexts) {
  constexpr int kPerNpu = 10;
  // Lets 1 + 10 + 9 = 20 allocations succeed and fails the 21st, the last array of the second NPU.
  qosea_ctx_fail_alloc_after(1 + kPerNpu + (kPerNpu - 1));
  EXPECT_EQ(world_contexts(), QOSEA_NO_MEMORY);
  // The first NPU was complete by then, yet the whole build is undone, so even NPU 0 is refused
  // below.
  EXPECT_EQ(oper_ctx.oper_npu_ctx_array, nullptr);
  EXPECT_EQ(oper_ctx.num_oper_npu_ctx, 0u);
  oper_npu_ctx *c = nullptr;
  EXPECT_EQ(dpa_qosea_oper_npu_context_get(0, &c), QOSEA_NULL_POINTER);
}

TEST_F(QoseaCtx, EveryContextAllocationFailureIsCleanAndReported) {
  int n = 0;
  // Moves the failure one allocation further on each pass until a build meets none; n is then the
  // number of allocations a full build makes.
  for (;; ++n) {
    qosea_ctx_reset_for_test();
    qosea_ctx_fail_alloc_after(n);
    const uint32_t err = world_contexts();
    if (err == 0) break;
    ASSERT_EQ(err, QOSEA_NO_MEMORY) << n;
    // A failed NPU-context allocation leaves no contexts; the CEM table comes after them.
    if (n <= 8 * 10) {
      // n from 0 to 80 fails within the 81 allocations of the NPU contexts. At 81 it is the CEM
      // table that fails, so the array is not checked.
      EXPECT_EQ(oper_ctx.oper_npu_ctx_array, nullptr) << n;
    }
    ASSERT_LT(n, 200);
  }
  qosea_ctx_fail_alloc_after(-1);
  EXPECT_EQ(n, 1 + 8 * 10 + 1);  // the NPU array, ten per NPU, the CEM operations table
}

TEST_F(QoseaCtx, PreparationSetsTheKeyAndClearsTheWorkingArea) {
  ASSERT_EQ(world_up(), 0u);
  world_intf(0x1000, "HundredGigE0/0/0/1", 1, 0);
  if_qos *rec = world_record(0x1000, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(rec, nullptr);
  rec->is_cem = 1;
  resolver_ctx *r = nullptr;
  ASSERT_EQ(dpa_qosea_resolver_context_get(0, &r), 0u);
  // Dirties the working area first, so the zeros checked below cannot come from memory that was
  // never written.
  r->per_class_rates_array[3].class_id = 3;
  r->hier_ctx.num_policers_array[0] = 9;
  r->traffic_class_usage_array[1] = 2;
  r->cache_valid = 1;
  r->bw_used_kbps = 5;
  const std::string longname(80, 'p');
  EXPECT_EQ(dpa_qosea_resolver_context_prep(r, longname.c_str(), 0, {1000, QOSEA_UNIT_KBPS}, 1, 2, 4, rec), 0u);
  // The 80-character name is cut to 63 characters, and strlen shows the terminator is there.
  EXPECT_EQ(strlen(r->policy_name), 63u);
  EXPECT_EQ(r->num_classes, 4u);
  EXPECT_EQ(r->num_levels, 2u);
  EXPECT_EQ(r->direction, 1u);
  EXPECT_EQ(r->if_bw.value, 1000u);
  // Comes from the record, where it was set above, and not from an argument.
  EXPECT_EQ(r->is_cem, 1u);
  EXPECT_EQ(r->cache_valid, 0u);
  EXPECT_EQ(r->bw_used_kbps, 0u);
  EXPECT_EQ(r->per_class_rates_array[3].class_id, 0u);
  EXPECT_EQ(r->hier_ctx.num_policers_array[0], 0u);
  EXPECT_EQ(r->traffic_class_usage_array[1], 0u);
  EXPECT_EQ(dpa_qosea_resolver_context_prep(nullptr, "p", 0, {}, 0, 1, 1, rec), QOSEA_NULL_POINTER);
}

}  // namespace

}  // namespace ctx_test
