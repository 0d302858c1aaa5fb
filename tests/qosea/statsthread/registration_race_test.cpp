// The push model's registrations change the statistics tables while the collector's polls, run on the statistics
// thread, walk them: a registration takes the tables' NPU mutexes as a poll does (ThreadSanitizer watches both),
// and so waits while a poll's answer is out.
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_statsd_db.h"
#include "statsthread_support.h"

namespace registration_race_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kFirst = 0x01000400;
constexpr int kInterfaces = 24;
constexpr int kRounds = 6;
constexpr uint32_t kMaxPoll = 100000;

class PushRace : public StatsThreadTest {
 protected:
  void SetUp() override {
    StatsThreadTest::SetUp();
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_get_qos_stats_model", 1), 0);
    ASSERT_EQ(dpa_qosea_stats_init(&oper_ctx), 0u);
    ASSERT_EQ(oper_ctx.qos_stats_model, 1u);
    for (int i = 0; i < kInterfaces; ++i) {
      if_qos *r = record(kFirst + static_cast<uint32_t>(i), 1);
      ASSERT_NE(r, nullptr);
      recs_.push_back(r);
    }
    // The thread binds the collector; the collector's answer with the types reaches it on the thread.
    start_thread();
    on_thread([] {});
    ASSERT_TRUE(dpa_qosea_stats_types_known());
  }
  void TearDown() override {
    qosea_statsd_reset_for_test();
    StatsThreadTest::TearDown();
  }
  static uint32_t entries() { return dpa_qosea_hash_num_entries_get(world_npu(0)->stats_hash_table); }
  std::vector<if_qos *> recs_;
};

TEST_F(PushRace, RegistrationsAndPollsTakeTheTablesInTurn) {
  size_t polls = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The polls queue on the statistics thread and run while this thread registers and unregisters.
    for (int i = 0; i < kInterfaces; ++i, ++polls)
      ASSERT_EQ(hostos_scol_poll(oper_ctx.scol_cb_handle_out, 0, kMaxPoll), 0);
    for (if_qos *r : recs_) EXPECT_EQ(dpa_qosea_statsd_register_ifh(r->ifh, 0, r, nullptr), 0u);
    EXPECT_EQ(entries(), static_cast<uint32_t>(kInterfaces));
    for (if_qos *r : recs_) EXPECT_EQ(dpa_qosea_statsd_unregister_ifh(r->ifh, 0, r, nullptr), 0u);
    EXPECT_EQ(entries(), 0u);
  }
  on_thread([] {});
  // Every poll answered and released its locks; every registration reached the collector and was taken back.
  std::vector<hostos_scol_poll_rec> done(hostos_scol_polls(nullptr, 0));
  done.resize(hostos_scol_polls(done.data(), done.size()));
  ASSERT_EQ(done.size(), polls);
  for (const hostos_scol_poll_rec &p : done) {
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.free_called, 1);
  }
  for (if_qos *r : recs_)
    EXPECT_EQ(hostos_scol_id_registered(oper_ctx.scol_cb_handle_out, oper_ctx.qos_stats_type_id[1], r->ifh), 0);
  EXPECT_EQ(dpa_qosea_stats_release_overdue_check(), 0u);
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(world_npu(0)), 0u);
}

// While a poll's answer holds the NPU locks, a registration waits for the collector's release. A tick meanwhile reads
// every interface without giving the mutex up (that would free nothing, and the pass would wait out its bound on
// every interface), and the registration goes on at the release.
TEST_F(PushRace, ATickWhileAPollsAnswerIsOutReadsOnAndTheRegistrationWaitsForTheRelease) {
  hostos_scol_release_hold(1);
  ASSERT_EQ(hostos_scol_poll(oper_ctx.scol_cb_handle_out, 0, kMaxPoll), 0);
  on_thread([] {});
  ASSERT_EQ(hostos_scol_releases_held(), 1u);
  std::atomic<bool> registered{false};
  if_qos *r = recs_[0];
  std::thread event([&] {
    EXPECT_EQ(dpa_qosea_statsd_register_ifh(r->ifh, 0, r, nullptr), 0u);
    registered.store(true);
  });
  while (dpa_qosea_npu_ctx_main_waiting(world_npu(0)) == 0) sched_yield();
  tick();
  EXPECT_FALSE(registered.load());
  EXPECT_EQ(log_.take().size(), recs_.size()) << "every interface read";
  EXPECT_EQ(count_of(trace_ids("qos_ea/int_evts"), qosea::tp::stats_unlock_for_main), 0u);
  ASSERT_EQ(hostos_scol_release_now(), 0);
  event.join();
  EXPECT_TRUE(registered.load());
  EXPECT_EQ(entries(), 1u);
  hostos_scol_release_hold(0);
}

}  // namespace

}  // namespace registration_race_test
