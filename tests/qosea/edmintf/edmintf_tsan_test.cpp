// The class datalist on the event thread while a second thread runs the statistics step of the same interface
// (its data rates under the NPU mutex, handing the mutex over when the event thread waits, as the statistics pass
// does): every answer is whole and TSan finds no race between the show's reads and the step's writes.
#include <atomic>
#include <thread>

#include "edmintf_support.h"
#include "qosea_datarate.h"
#include "qosea_lock.h"

namespace edmintf_tsan {

using namespace edmintftest;

TEST_F(EdmIntf, ClassDatalistBesideTheStatisticsStepOfTheSameInterface) {
  hostos_policy::PoliceDef p;
  p.conform_rate = kbps(1000000);
  p.conform = {pact(PLWKR_POLICE_TRANSMIT)};
  p.exceed = {pact(PLWKR_POLICE_DROP)};
  ClassDef c = klass("p1", {hostos_policy::action_police(p), tc(1)});
  c.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{1, 1}})};
  ASSERT_EQ(hostos_policy::define(pmap("pp", {c, cdef({tc(0)})})), 0);
  ASSERT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "pp"), 0u);
  if_qos *r = rec(kMain2, 0);
  ASSERT_NE(r, nullptr);
  npu_ctx *ctx = world_npu(r->npu_id);
  ASSERT_NE(ctx, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> steps{0};
  std::thread stats([&] {
    while (!stop.load()) {
      if (dpa_qosea_pthread_mutex_lock(&ctx->mutex.m) != 0) {
        ADD_FAILURE() << "NPU mutex";
        break;
      }
      dpa_qosea_update_data_rate(r, ctx, 1);
      steps.fetch_add(1);
      EXPECT_EQ(dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m), 0);
      // The pass lets the event thread in between interfaces when it waits.
      if (dpa_qosea_npu_ctx_main_waiting(ctx) != 0) std::this_thread::yield();
    }
  });
  const std::string path = "interfaces/" + hex(kMain2) + ",input/class";
  for (int i = 0; i < 40; ++i) {
    const show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, path);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"p1,________", "class-default,________"}));
  }
  // The step ran meanwhile (at least once beside the requests).
  while (steps.load() == 0) std::this_thread::yield();
  stop.store(true);
  stats.join();
  EXPECT_GT(steps.load(), 0u);
}

}  // namespace edmintf_tsan
