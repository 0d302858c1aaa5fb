// The worker pool's tickets, on the real pool: a waiter returns only after its job ran, runs a job no worker took
// itself (so four long jobs cannot hold it), a job started now runs beside them on a worker of its own, and a
// ticket that needed a worker and got none is refused with the thread start's code and never runs. Workers stay
// for the next job until the stop, which joins them. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "hostos/thread/thread_ctl.h"
#include "optics_core.h"
#include "opticsmgr_test.h"

namespace {

// A gate jobs wait at until the test opens it; counts the jobs that reached it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0;

  void pass() {
    std::unique_lock<std::mutex> lk(mu);
    ++arrived;
    cv.notify_all();
    cv.wait(lk, [this] { return open; });
  }
  void wait_arrived(int n) {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lk(mu);
    open = true;
    cv.notify_all();
  }
};

void gate_job(void *arg) { static_cast<Gate *>(arg)->pass(); }

// What a ticket's job saw: the thread it ran on, whether it finished, and a gate it may wait at first.
struct Seen {
  Gate *gate = nullptr;
  std::atomic<pthread_t> thread{};
  std::atomic<bool> done{false};
};

void *ticket_job(void *arg) {
  auto *s = static_cast<Seen *>(arg);
  s->thread.store(pthread_self());
  if (s->gate != nullptr) s->gate->pass();
  s->done.store(true);
  return nullptr;
}

class WorkersTest : public optest::OpticsMgrTest {
 protected:
  void TearDown() override {
    optics_workers_stop();
    OpticsMgrTest::TearDown();
  }
};

TEST_F(WorkersTest, AWaitReturnsOnlyOnceAWorkerRanTheJob) {
  Gate gate;
  Seen seen;
  seen.gate = &gate;
  optics_work_ticket t{};
  ASSERT_EQ(0, optics_work_start(&t, ticket_job, &seen));
  gate.wait_arrived(1);  // a worker holds it now
  EXPECT_FALSE(pthread_equal(seen.thread.load(), pthread_self())) << "a worker runs a taken job";
  EXPECT_FALSE(seen.done.load());
  gate.release();
  optics_work_wait(&t);
  EXPECT_TRUE(seen.done.load()) << "the wait returns after the job";
}

TEST_F(WorkersTest, AWaiterRunsAJobNoWorkerTookWhileTheLongJobsHoldEveryWorker) {
  Gate longs;
  for (int i = 0; i < OPTICS_WORKERS_MAX; ++i) ASSERT_EQ(0, optics_work_post(gate_job, &longs));
  longs.wait_arrived(OPTICS_WORKERS_MAX);
  EXPECT_EQ((uint32_t)OPTICS_WORKERS_MAX, optics_workers_running());
  Seen seen;
  optics_work_ticket t{};
  ASSERT_EQ(0, optics_work_start(&t, ticket_job, &seen)) << "queued behind the long jobs";
  optics_work_wait(&t);
  EXPECT_TRUE(seen.done.load());
  EXPECT_TRUE(pthread_equal(seen.thread.load(), pthread_self())) << "the waiter ran it itself";
  longs.release();
  optics_workers_stop();  // no worker is left at the gate when it goes
}

TEST_F(WorkersTest, AJobStartedNowRunsAlongsideTheLongJobsOnAWorkerOfItsOwn) {
  Gate longs;
  for (int i = 0; i < OPTICS_WORKERS_MAX; ++i) ASSERT_EQ(0, optics_work_post(gate_job, &longs));
  longs.wait_arrived(OPTICS_WORKERS_MAX);
  Gate own;
  Seen seen;
  seen.gate = &own;
  optics_work_ticket t{};
  ASSERT_EQ(0, optics_work_start_now(&t, ticket_job, &seen));
  own.wait_arrived(1);  // it runs while every other worker is still held
  EXPECT_FALSE(pthread_equal(seen.thread.load(), pthread_self()));
  EXPECT_EQ((uint32_t)OPTICS_WORKERS_MAX + 1, optics_workers_running());
  own.release();
  optics_work_wait(&t);
  EXPECT_TRUE(seen.done.load());
  longs.release();
  optics_workers_stop();
}

TEST_F(WorkersTest, ATicketThatGetsNoWorkerIsRefusedAndNeverRuns) {
  // No worker runs: the start's failure is the answer.
  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1));
  Seen idle;
  optics_work_ticket t{};
  EXPECT_EQ(11, optics_work_start(&t, ticket_job, &idle));
  optics_work_wait(&t);  // a refused ticket has nothing to wait for
  EXPECT_FALSE(idle.done.load());
  // A worker runs but another would be needed: refused all the same, as a thread start of its own would be.
  Gate busy;
  ASSERT_EQ(0, optics_work_post(gate_job, &busy));
  busy.wait_arrived(1);
  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1));
  Seen second;
  optics_work_ticket t2{};
  EXPECT_EQ(11, optics_work_start(&t2, ticket_job, &second));
  busy.release();
  optics_workers_stop();
  EXPECT_FALSE(second.done.load()) << "nothing was queued";
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_work_start(nullptr, ticket_job, &second));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_work_start(&t2, nullptr, &second));
}

}  // namespace

namespace {

TEST_F(WorkersTest, JobsThatWaitOnModulesOverlapBeyondTheUsualBoundAndNoFurther) {
  Gate longs;
  for (int i = 0; i < OPTICS_WORKERS_MAX; ++i) ASSERT_EQ(0, optics_work_post(gate_job, &longs));
  longs.wait_arrived(OPTICS_WORKERS_MAX);
  // Every usual worker is held; module waits still get workers of their own, up to their own bound.
  constexpr int kTickets = OPTICS_DEVICE_WORKERS_MAX + 6;
  Gate devices;
  std::vector<Seen> seen(kTickets);
  std::vector<optics_work_ticket> tickets(kTickets);
  for (int i = 0; i < kTickets; ++i) {
    seen[i].gate = &devices;
    ASSERT_EQ(0, optics_work_start_device(&tickets[i], ticket_job, &seen[i])) << i;
  }
  devices.wait_arrived(OPTICS_DEVICE_WORKERS_MAX - OPTICS_WORKERS_MAX);
  EXPECT_EQ((uint32_t)OPTICS_DEVICE_WORKERS_MAX, optics_workers_running()) << "bounded: the rest wait in the queue";
  devices.release();
  for (optics_work_ticket &t : tickets) optics_work_wait(&t);
  for (const Seen &s : seen) EXPECT_TRUE(s.done.load());
  longs.release();
  optics_workers_stop();
}

}  // namespace

namespace {

// Counts the jobs that ran; a poster waits for the count it expects.
struct Tally {
  std::mutex mu;
  std::condition_variable cv;
  int ran = 0;

  void wait_for(int n) {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return ran >= n; });
  }
};

void tally_job(void *arg) {
  auto *t = static_cast<Tally *>(arg);
  std::lock_guard<std::mutex> lk(t->mu);
  ++t->ran;
  t->cv.notify_all();
}

void *tally_ticket(void *arg) {
  tally_job(arg);
  return nullptr;
}

uint64_t thread_starts() { return hostos_thread_ctl_calls(HOSTOS_THREAD_OP_CREATE); }

TEST_F(WorkersTest, WorkersStayForTheNextJobsUntilTheStopJoinsThem) {
  // One job after the other, each waited for before the next: one worker serves them all.
  const uint64_t before = thread_starts();
  Tally one;
  for (int i = 1; i <= 40; ++i) {
    optics_work_ticket t{};
    ASSERT_EQ(0, optics_work_start(&t, tally_ticket, &one));
    optics_work_wait(&t);
  }
  EXPECT_EQ(40, one.ran);
  EXPECT_EQ(1u, thread_starts() - before) << "a worker per job";
  EXPECT_EQ(1u, optics_workers_running()) << "idle, kept";

  // Two rounds of module jobs of a whole card: the second round finds the workers of the first.
  constexpr int kPorts = 300;
  std::vector<optics_work_ticket> tickets(kPorts);
  Tally card;
  for (int round = 1; round <= 2; ++round) {
    for (optics_work_ticket &t : tickets) ASSERT_EQ(0, optics_work_start_device(&t, tally_ticket, &card));
    for (optics_work_ticket &t : tickets) optics_work_wait(&t);
    EXPECT_EQ(round * kPorts, card.ran);
  }
  EXPECT_LE(thread_starts() - before, (uint64_t)OPTICS_DEVICE_WORKERS_MAX) << "bounded over both rounds";

  optics_workers_stop();
  EXPECT_EQ(0u, optics_workers_running()) << "every worker ended and joined";
  // The pool serves again after a stop.
  Tally after;
  ASSERT_EQ(0, optics_work_post(tally_job, &after));
  after.wait_for(1);
}

}  // namespace
