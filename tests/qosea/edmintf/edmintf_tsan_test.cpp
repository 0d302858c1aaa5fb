// The class datalist on the event thread while a second thread runs the statistics pass over the same interface
// (its data rates under the NPU mutex, handed over when the event thread waits): every answer is whole and TSan
// finds no race between the show's reads and the pass's writes.
#include <atomic>
#include <thread>

#include "edmintf_support.h"
#include "qosea_stats_thread.h"

namespace edmintf_tsan {

using namespace edmintftest;

TEST_F(EdmIntf, ClassDatalistBesideTheStatisticsPassOverTheSameInterface) {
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

  std::atomic<bool> stop{false};
  static std::atomic<uint64_t> seen{0};
  seen = 0;
  // Counts the pass's visits of the record, on the pass's thread under the NPU mutex.
  qosea_stats_pass_observe(
      [](if_qos *rec, void *want) {
        if (rec == want) seen.fetch_add(1);
      },
      r);
  std::thread stats([&] {
    while (!stop.load()) dpa_qosea_datarate_timer_hdlr(&oper_ctx);
  });
  const std::string path = "interfaces/" + hex(kMain2) + ",input/class";
  for (int i = 0; i < 40; ++i) {
    const show_answer a = show(HOSTOS_SYSDB_SHOW_DATALIST, path);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"p1,________", "class-default,________"}));
  }
  // The pass reached the record meanwhile (at least once beside the requests).
  while (seen.load() == 0) std::this_thread::yield();
  stop.store(true);
  stats.join();
  qosea_stats_pass_observe(nullptr, nullptr);
  EXPECT_GT(seen.load(), 0u);
}

}  // namespace edmintf_tsan
