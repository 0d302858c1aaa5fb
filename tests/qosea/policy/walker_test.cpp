// The statistics thread's walk of an NPU's record list (lock, walk, unlock, let the event thread in when it waits)
// beside the event thread's policy add and remove, which link and unlink records and free them.
#include <atomic>
#include <thread>

#include "policy_world.h"
#include "qosea_lock.h"
#include "qosea_program.h"
#include "qosea_shm.h"

namespace policy_walker_test {

namespace {

using namespace policytest;

class PolicyWalker : public PolicyWorld {};

// One pass of the statistics thread: every record reachable from the head, links consistent, count matching.
bool walk_once(npu_ctx *ctx, uint64_t *visited) {
  bool ok = true;
  if (dpa_qosea_pthread_mutex_lock(&ctx->mutex.m) != 0) return false;
  uint32_t n = 0;
  const if_qos *prev = nullptr;
  for (const if_qos *p = ctx->stats_ll_head; p != nullptr; p = p->ll_next) {
    if (p->ll_prev != prev || p->dirty != 0) ok = false;
    prev = p;
    ++n;
    *visited += p->ifh != 0;
    // Between two interfaces the walker lets a waiting event thread in.
    if (dpa_qosea_npu_ctx_main_waiting(ctx) != 0) break;
  }
  if (dpa_qosea_npu_ctx_main_waiting(ctx) == 0 && (n != ctx->stats_ll_count || ctx->stats_ll_tail != prev)) ok = false;
  dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m);
  std::this_thread::yield();
  return ok;
}

TEST_F(PolicyWalker, RecordsComeAndGoWhileTheStatisticsThreadWalks) {
  default_queues(kMain);
  npu_ctx *ctx = world_npu(0);
  const PolicyMapDef def = egress_queueing("walked", 3);
  // Two records stay linked throughout, so the walker always has something to read.
  for (uint32_t ifh : {kMain2, kSub}) {
    if_qos *keep = world_record(ifh, 0, 0, ifh == kSub ? DNX_QOSEA_L3_SUB_IF : DNX_QOSEA_L3_MAIN_IF);
    ASSERT_NE(keep, nullptr);
    ASSERT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(keep, ctx), 0u);
  }
  std::atomic<bool> done{false}, broken{false};
  std::atomic<uint64_t> passes{0};
  std::thread stats([&] {
    uint64_t visited = 0;
    while (!done.load()) {
      if (!walk_once(ctx, &visited)) broken.store(true);
      passes.fetch_add(1);
    }
  });
  for (int i = 0; i < 20 && !HasFailure(); ++i) {
    // A whole add links the record; its remove unlinks and frees it.
    if_qos *r = record(def, kMain, 1, DNX_QOSEA_L3_MAIN_IF);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
    ASSERT_EQ(dpa_qosea_policy_remove(ctx, r, 0), 0u);
    // A linked record that never got a class goes the same way, without hardware.
    if_qos *z = world_record(kMain, 0, 0, DNX_QOSEA_L3_MAIN_IF, nullptr, 0, kMain);
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, z), 0u);
    ASSERT_EQ(dpa_qosea_npu_ctx_lock(ctx), 0u);
    ASSERT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(z, ctx), 0u);
    ASSERT_EQ(dpa_qosea_npu_ctx_unlock(ctx), 0u);
    z->num_classes = 0;
    dpa_qosea_policy_remove(ctx, z, 0);  // no parent entry was made: only the list matters here
  }
  const uint64_t before = passes.load();
  while (passes.load() < before + 2) std::this_thread::yield();
  done.store(true);
  stats.join();
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(ctx->stats_ll_count, 2u);
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(ctx), 0u);
}

}  // namespace

}  // namespace policy_walker_test
