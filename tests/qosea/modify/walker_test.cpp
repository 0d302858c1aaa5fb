// The in-place egress change beside the statistics thread's walk of the NPU's records and their classes: the
// class list is freed and rebuilt under the NPU mutex the walker holds.
#include <atomic>
#include <thread>

#include "modify_world.h"
#include "qosea_lock.h"

namespace modify_walker_test {

namespace {

using namespace modifytest;

class ModifyWalker : public ModifyWorld {};

// One pass of the statistics thread: every listed record and every class under it.
uint64_t walk_classes(npu_ctx *ctx) {
  uint64_t seen = 0;
  if (dpa_qosea_npu_ctx_lock(ctx) != 0) return 0;
  for (if_qos *p = ctx->stats_ll_head; p != nullptr; p = p->ll_next)
    for (auto *c = static_cast<class_info *>(queue_get_next(&p->class_list, nullptr)); c != nullptr;
         c = static_cast<class_info *>(queue_get_next(&p->class_list, c)))
      seen += c->class_name[0] != 0 ? 1 : 0;
  dpa_qosea_npu_ctx_unlock(ctx);
  std::this_thread::yield();
  return seen;
}

TEST_F(ModifyWalker, InPlaceChangesWhileTheStatisticsThreadWalksTheClasses) {
  default_queues(kMain);
  if_qos *r = attach(egress("wk", 3), kMain, kEgress);
  ASSERT_NE(r, nullptr);
  npu_ctx *ctx = world_npu(0);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> seen{0};
  std::thread stats([&] {
    while (!done.load()) seen.fetch_add(walk_classes(ctx));
  });
  dpa_qosea_pol_type_info q{};
  q.queueing = 1;
  for (int i = 0; i < 10 && !HasFailure(); ++i) {
    ASSERT_EQ(hostos_policy::define(egress("wk", 3 + i % 3)), 0);
    EXPECT_EQ(modify(QOSEA_MOD_APPLY, "wk", {target(kMain, 1)}), 0);
    EXPECT_EQ(dpa_qosea_policy_bw_modify(r, 0, 0, 50000000 + 1000 * i, &q), 0u);
  }
  done.store(true);
  stats.join();
  EXPECT_EQ(find(kMain, kEgress), r);
  EXPECT_EQ(r->num_classes, static_cast<uint32_t>(3 + 9 % 3));
  EXPECT_GT(seen.load(), 0u);
}

}  // namespace

}  // namespace modify_walker_test
