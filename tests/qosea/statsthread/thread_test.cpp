// The statistics thread's start and start-up failures, and its 30-second tick on the virtual clock.
#include <signal.h>

#include "statsthread_support.h"

namespace qoseatest {
namespace {

// Runs the statistics thread on a virtual clock that moves only when a test advances it, so due
// times and pass counts can be checked exactly. The first tests cover creation: what the caller
// gets back, and what reaches the system log when the new thread fails on its own. The tick tests
// then advance the clock by 30 s and compare the interfaces the pass logged, in order, with those
// that were due. State the thread uses while running is set and read through jobs on its own
// manager, which also make the test wait for earlier work.
constexpr uint32_t kIngressIf = 0x01000100, kEgressIf = 0x01000200;

bool blocked(const sigset_t &set, int sig) { return sigismember(&set, sig) == 1; }

TEST_F(StatsThreadTest, TheThreadIsNamedByModelRunsWithBothSignalsBlockedAndLeavesTheCallersMaskAlone) {
  struct row {
    uint32_t model;
    const char *name;
  };
  // Model 1 selects the statsd name; 0 and the out-of-range 7 both give the other one.
  const row rows[] = {{1, "dpa_qosea_statsd_thread"}, {0, "dpa_qosea_stats_thread"}, {7, "dpa_qosea_stats_thread"}};
  size_t starts = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    oper_ctx.qos_stats_model = r.model;
    sigset_t none, before, after;
    sigemptyset(&none);
    // The caller starts with an empty mask, so a signal found blocked afterwards could only come
    // from the create call. The old mask is kept in before and put back at the end of each round.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, &before), 0);
    start_thread();
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_FALSE(blocked(after, SIGRTMIN + 6));
    EXPECT_FALSE(blocked(after, SIGRTMIN + 10));
    char full[64] = {};
    int name_rc = -1;
    sigset_t mask;
    sigemptyset(&mask);
    // pthread_sigmask reports the mask of the calling thread, so the query has to run as a job
    // there. Capturing locals by reference is sound because on_thread returns only after the job
    // has run.
    on_thread([&] {
      name_rc = hostos_thread_full_name(pthread_self(), full, sizeof full);
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    });
    EXPECT_EQ(name_rc, 0);
    EXPECT_STREQ(full, r.name);
    EXPECT_TRUE(blocked(mask, SIGRTMIN + 6));
    EXPECT_TRUE(blocked(mask, SIGRTMIN + 10));
    EXPECT_EQ(hostos_evm_find("/dev/dnx_qosea_stats"), qosea_stats_thread_evm());
    EXPECT_EQ(oper_ctx.stats_evm, qosea_stats_thread_evm());
    uint32_t flags = 0;
    ASSERT_EQ(hostos_evm_ctl_create_flags(qosea_stats_thread_evm(), &flags), 0);
    EXPECT_EQ(flags, 0x38000004u);
    // One leaf of type 0, due 30 s from its start.
    hostos_evm_leaf_info_t leaves[4] = {};
    ASSERT_EQ(hostos_evm_ctl_leaves(qosea_stats_thread_evm(), leaves, 4), 1);
    EXPECT_EQ(leaves[0].type, 0);
    EXPECT_EQ(leaves[0].expired, 0);
    // Exact equality holds because the clock has not been advanced since the thread armed its
    // timer.
    EXPECT_EQ(leaves[0].due_ns, hostos_clock_mono_ns() + 30000000000ull);
    // The collector is bound from the thread, on the thread's manager.
    EXPECT_EQ(hostos_scol_bindings(), 1u);
    // The trace is not cleared between rounds, so the expected count grows with each start: 1, 2,
    // 3.
    EXPECT_EQ(count_of(trace_ids("qos_ea/int_evts"), qosea::tp::stats_thread_create_done), ++starts);
    qosea_stats_thread_stop();
    hostos_stats_ctl_reset();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

TEST_F(StatsThreadTest, AFailedThreadStartIsReturnedToTheCaller) {
  ASSERT_EQ(hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, EAGAIN, 0, 1), 0);
  // The errno value comes back unchanged, and no manager is left for others to find.
  EXPECT_EQ(dpa_qosea_stats_thread_create(&oper_ctx), static_cast<uint32_t>(EAGAIN));
  EXPECT_EQ(qosea_stats_thread_evm(), nullptr);
  EXPECT_EQ(count_of(trace_ids("qos_ea/errors"), qosea::tp::stats_err_thread_create), 1u);
}

TEST_F(StatsThreadTest, EachStartUpFailureRaisesInitErrorAndTheAgentGoesOn) {
  struct row {
    const char *name;
    std::function<void()> arm;
    dpa_qosea_oper_ctx *ctx;
    std::string line;
  };
  const uint32_t no_memory = QOSEA_NO_MEMORY;
  char code_text[64];
  snprintf(code_text, sizeof code_text, "%s", cerr_strerror(no_memory));
  // Each expected line holds the code in hex and its text, for example EMFILE, 24, as 0x18. The
  // texts come from two sources: the loop buffer and collector rows share code 0x4f9b9600, but the
  // first is worded by strerror and the second by cerr_strerror.
  const std::vector<row> rows = {
      {"null context", [] {}, nullptr,
       "DNX QoS EA operation context structure is NULL Error Code 0x4f9ba000 (" +
           std::string(strerror(static_cast<int>(QOSEA_NULL_POINTER))) + ")"},
      {"event manager",
       [] { hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("/dev/dnx_qosea_stats"), EMFILE, 0, 1); },
       &oper_ctx, "Failed to create the Stats Event Manager Error Code 0x18 (" + std::string(strerror(EMFILE)) + ")"},
      {"timer",
       [] { hostos_evm_ctl_fail(HOSTOS_EVM_OP_TIMER_TREE, HOSTOS_CTL_ANY, ENOMEM, 0, 1); },
       &oper_ctx, "Failed to initialize the stats timer Error Code 0xc (" + std::string(strerror(ENOMEM)) + ")"},
      {"loop buffer", [] { qosea_stats_thread_fail_buffer(); }, &oper_ctx,
       "Unable to allocate buffer space for stats event manager Error Code 0x4f9b9600 (" +
           std::string(strerror(static_cast<int>(no_memory))) + ")"},
      {"collector binding",
       [=] { hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_BIND, HOSTOS_CTL_ANY, static_cast<int>(no_memory), 0, 1); },
       &oper_ctx, "Failed to bind to Statsd Error Code 0x4f9b9600 (" + std::string(code_text) + ")"},
      {"event loop", [] { hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, HOSTOS_CTL_ANY, EIO, 0, 1); }, &oper_ctx,
       "Failed to enter Stats event loop Error Code 0x5 (" + std::string(cerr_strerror(EIO)) + ")"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    r.arm();
    // Creation still returns 0, even for the null context: these failures happen on the new
    // thread, so the log is the only place they are checked.
    ASSERT_EQ(dpa_qosea_stats_thread_create(r.ctx), 0u);
    // The thread ends by itself; the stop waits for that.
    qosea_stats_thread_stop();
    // The log keeps the lines of earlier rows; a count of 1 works because each row's text is
    // different.
    EXPECT_EQ(syslogs("Failed to initialize the DPA QoS EA module: " + r.line), 1u);
    // Reset only after the thread has ended, so an armed failure cannot reach the next row's
    // start.
    hostos_evm_ctl_reset();
    hostos_stats_ctl_reset();
  }
}

// The thread running with one ingress and one egress record on NPU 0.
class StatsTick : public StatsThreadTest {
 protected:
  void SetUp() override {
    StatsThreadTest::SetUp();
    // Both records are in the list before the thread starts, so no pass can walk it while it is
    // being changed.
    ASSERT_NE(record(kIngressIf, 0), nullptr);
    ASSERT_NE(record(kEgressIf, 1), nullptr);
    start_thread();
  }
  dpa_qosea_timer *timer() { return static_cast<dpa_qosea_timer *>(oper_ctx.stats_timer); }
};

// A remote interface of one leaf on queue 0 whose TM port gives the VOQ base 40, made on the statistics thread.
dpa_qosea_rclass *remote_leaf(uint32_t ifh) {
  // Slot 0 stays invalid and the single class sits in slot 1, which is why the array has two
  // entries for num_classes 1 and the result is taken from index 1.
  dpa_qosea_rclass slots[2] = {};
  slots[1].valid = 1;
  slots[1].class_id = 1;
  if_info info{};
  info.ifh = ifh;
  snprintf(info.u.remote_info.policy_name, sizeof info.u.remote_info.policy_name, "rpol");
  info.u.remote_info.num_classes = 1;
  info.u.remote_info.num_voqs = 1;
  info.u.remote_info.max_levels = 1;
  info.u.remote_info.rclass_array = slots;
  EXPECT_EQ(dpa_qosea_if_tree_interface_add(QOSEA_IF_TREE_REMOTE, &info, 0), 0u);
  // The key is handed over as raw bytes of its full size, so fields not set here must be zero.
  dpa_tmport_key k{};
  k.intf = ifh;
  // Group 5 gives VOQ base 40, eight queues to a group (5 * 8); remote_tx writes to that same
  // base.
  const uint32_t group = 5;
  EXPECT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("tmport"), &k, sizeof k, "voq_base", 0, &group, 4), 0);
  void *n = nullptr;
  // The leaf is looked up in the tree rather than taken from slots, which is gone once this
  // function returns.
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup(ifh, 0, 0, &n), 0u);
  return n != nullptr ? &static_cast<if_info *>(n)->u.remote_info.rclass_array[1] : nullptr;
}
// The transmitted packets of its queue 0.
void remote_tx(uint64_t pkts) {
  // Sets the counter's running total and does not add to it, so callers pass growing values.
  ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, 9, HOSTOS_STATS_VOQ_KEY(0, 40), 1, pkts), 0);
}

TEST_F(StatsTick, EveryTickReadsBothDirectionsAndTheRemoteInterfacesWithTheDefaultIntervals) {
  dpa_qosea_rclass *remote = nullptr;
  on_thread([&] { remote = remote_leaf(0x02000100); });
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(log_.take().empty()) << "nothing before the first tick";
  for (uint64_t t = 1; t <= 3; ++t) {
    remote_tx(100 * t);
    tick();
    // Only if_qos records reach this log; the remote interface is checked through its packet count
    // instead.
    EXPECT_EQ(log_.take(), (std::vector<uint32_t>{kIngressIf, kEgressIf})) << t;
    uint64_t tx = 0;
    // Read on the statistics thread, so the read cannot overlap a pass updating the same figures.
    // Totals of 100, 200 and 300 must come out as they are, not summed.
    on_thread([&] { tx = dpa_qosea_rclass_stats_of(remote)->since_clear.tx_pkts; });
    EXPECT_EQ(tx, 100 * t);
  }
}

TEST_F(StatsTick, APollIntervalOfSixtyReadsThatDirectionEveryOtherTick) {
  dpa_qosea_rclass *remote = nullptr;
  on_thread([&] {
    // Period 1 belongs to ingress and period 2 to egress. One tick brings 30 of the 60 seconds, so
    // ingress is skipped this time.
    shmwin_ctx->stats_poll_period_1 = 60;
    remote = remote_leaf(0x02000100);
  });
  remote_tx(7);
  tick();
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{kEgressIf}));
  on_thread([] {
    shmwin_ctx->stats_poll_period_1 = 30;
    shmwin_ctx->stats_poll_period_2 = 60;
    // Clears the time left over from the first tick, so both directions count from zero under the
    // new periods.
    shmwin_ctx->stats_poll_elapsed_1 = shmwin_ctx->stats_poll_elapsed_2 = 0;
  });
  remote_tx(9);
  tick();
  // Egress not due: neither the egress record nor the remote interfaces.
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{kIngressIf}));
  uint64_t tx = 0;
  on_thread([&] { tx = dpa_qosea_rclass_stats_of(remote)->since_clear.tx_pkts; });
  // The counter already stands at 9, but the last egress read was on the first tick, when it was
  // 7.
  EXPECT_EQ(tx, 7u);
  tick();
  // Egress has now reached 30 + 30 = 60 seconds and is due together with ingress.
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{kIngressIf, kEgressIf}));
}

TEST_F(StatsTick, WithPollingStoppedATickReadsNothingAndComesAgain) {
  on_thread([] { shmwin_ctx->stop_stats_polling = 1; });
  tick();
  EXPECT_TRUE(log_.take().empty());
  hostos_evm_leaf_info_t leaf{};
  ASSERT_EQ(hostos_evm_ctl_leaves(qosea_stats_thread_evm(), &leaf, 1), 1);
  EXPECT_EQ(leaf.expired, 0);
  // The leaf was armed again for a full 30 seconds although nothing was read; without that,
  // clearing the flag could not bring the polls back.
  EXPECT_EQ(leaf.due_ns, hostos_clock_mono_ns() + 30000000000ull);
  on_thread([] { shmwin_ctx->stop_stats_polling = 0; });
  tick();
  EXPECT_EQ(log_.take().size(), 2u);
}

TEST_F(StatsTick, ASpuriousPulseAndALeafOfAnotherTypeDoNotEndTheTicks) {
  // A pulse of a tree with nothing expired: traced, no pass, and the ticks go on.
  hostos_clock_advance_ms(10000);
  on_thread([this] { hostos_evm_ctl_pulse_tree(timer()->tree); });
  // The pulse is queued behind the job that sent it, so a second, empty job is needed to know it
  // has been handled.
  on_thread([] {});
  EXPECT_TRUE(log_.take().empty());
  EXPECT_EQ(count_of(trace_ids("qos_ea/errors"), qosea::tp::stats_err_timer_not_expired), 1u);
  // The clock goes from 10 s to 40 s, past the original due time of 30 s, and yields one pass over
  // the two records.
  tick();
  EXPECT_EQ(log_.take().size(), 2u);
  // An expired leaf of type 1: traced, no pass, and the ticks go on.
  void *alien = nullptr;
  on_thread([&] { alien = hostos_evm_ctl_inject_leaf(timer()->tree, 1, nullptr); });
  on_thread([] {});
  ASSERT_NE(alien, nullptr);
  EXPECT_TRUE(log_.take().empty());
  EXPECT_EQ(count_of(trace_ids("qos_ea/errors"), qosea::tp::stats_err_timer_leaf_type), 1u);
  // Two ticks, because the first could come from a timer armed before the alien leaf; the second
  // proves it was armed again since.
  for (int t = 0; t < 2; ++t) {
    tick();
    EXPECT_EQ(log_.take().size(), 2u) << t;
  }
  // The injected leaf is still the test's to free, and this is done on the thread that serves its
  // tree, before TearDown stops it.
  on_thread([&] { mgd_timer_leaf_free(alien); });
}

}  // namespace
}  // namespace qoseatest
