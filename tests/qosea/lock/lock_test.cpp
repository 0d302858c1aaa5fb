// Lock wrappers and the small services.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "qosea_fixture.h"
#include "qosea_lock.h"

// A mutex of an earlier process: its first initialisation answers EBUSY, as the platform's does.
static std::atomic<pthread_mutex_t *> g_busy_mutex{nullptr};
// Counts just the calls aimed at g_busy_mutex. A test sets it back to 0 before it chooses a mutex,
// because the refusal depends on the count being 0.
static std::atomic<int> g_busy_inits{0};

// This definition takes the place of the library's function for callers that resolve the symbol
// dynamically, which is how the wrapper's own call lands here. It needs C linkage, since a mangled
// name would replace nothing.
extern "C" int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr) {
  using init_fn = int (*)(pthread_mutex_t *, const pthread_mutexattr_t *);
  // RTLD_NEXT searches past this definition to the next one in load order. A lookup that found
  // this function again would recurse without end.
  static const init_fn real = reinterpret_cast<init_fn>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
  pthread_mutex_t *busy = g_busy_mutex.load();
  if (busy != nullptr && mutex == busy) {
    // fetch_add answers the old value, so the first call sees 0 and returns with the mutex
    // untouched. The second sees 1 and goes on to the real initialiser, leaving the count at 2.
    if (g_busy_inits.fetch_add(1) == 0) return EBUSY;
  }
  return real(mutex, attr);
}

namespace {

class QoseaLockTest : public qoseatest::QoseaTest {
 protected:
  void SetUp() override {
    qoseatest::QoseaTest::SetUp();
    hostos_ptd_log_clear();
    // The start of the local VOQ pool stays cached in the process after its first read, so a value
    // read by an earlier test would otherwise decide the results here.
    qosea_local_voq_pool_forget();
  }
  // Reads the log into a buffer of the largest size, cuts it to the count returned, then drops the
  // records of other kinds. Tests can therefore index the set and unset records directly.
  std::vector<hostos_ptd_record> mutex_log() const {
    std::vector<hostos_ptd_record> out(HOSTOS_PTD_LOG_MAX);
    out.resize(hostos_ptd_log(out.data(), out.size()));
    std::erase_if(out, [](const hostos_ptd_record &r) {
      return r.kind != HOSTOS_PTD_MUTEX_SET && r.kind != HOSTOS_PTD_MUTEX_UNSET;
    });
    return out;
  }
};

TEST_F(QoseaLockTest, InitMakesARecursiveMutexAndRefusesNull) {
  pthread_mutex_t m;
  // Filled with a non-zero pattern so that the initialiser cannot pass by relying on zeroed
  // memory.
  memset(&m, 0xee, sizeof m);
  ASSERT_EQ(dpa_qosea_pthread_mutex_init(&m), 0);
  ASSERT_EQ(dpa_qosea_pthread_mutex_lock(&m), 0);
  // With a plain mutex this second lock by the same thread would block, so a lost recursive
  // attribute may show up as a hang and not as a failed comparison.
  ASSERT_EQ(dpa_qosea_pthread_mutex_lock(&m), 0) << "recursive";
  EXPECT_EQ(dpa_qosea_pthread_mutex_unlock(&m), 0);
  EXPECT_EQ(dpa_qosea_pthread_mutex_unlock(&m), 0);
  EXPECT_EQ(dpa_qosea_pthread_mutex_init(nullptr), 0x4f9ba000);
  EXPECT_EQ(dpa_qosea_pthread_mutex_lock(nullptr), 0x4f9ba000);
  EXPECT_EQ(dpa_qosea_pthread_mutex_unlock(nullptr), 0x4f9ba000);
  EXPECT_TRUE(mutex_log().empty()) << "no monitor hooks without contention";
  pthread_mutex_destroy(&m);
}

TEST_F(QoseaLockTest, AMutexLeftByAnEarlierProcessIsMadeAgain) {
  pthread_mutex_t m;
  g_busy_inits = 0;
  g_busy_mutex = &m;
  EXPECT_EQ(dpa_qosea_pthread_mutex_init(&m), 0);
  // Cleared while m still exists. A later mutex at the same stack address would otherwise match
  // the stale pointer.
  g_busy_mutex = nullptr;
  EXPECT_EQ(g_busy_inits.load(), 2) << "busy, destroyed, initialised again";
  ASSERT_EQ(dpa_qosea_pthread_mutex_lock(&m), 0);
  EXPECT_EQ(dpa_qosea_pthread_mutex_lock(&m), 0);
  dpa_qosea_pthread_mutex_unlock(&m);
  dpa_qosea_pthread_mutex_unlock(&m);
  pthread_mutex_destroy(&m);
}

TEST_F(QoseaLockTest, TimedLockWithZeroSecondsTouchesNothing) {
  pthread_mutex_t m;
  ASSERT_EQ(dpa_qosea_pthread_mutex_init(&m), 0);
  unsigned char before[sizeof m];
  // Taking the lock would change the mutex's own bookkeeping, so equal bytes before and after show
  // that neither refused call got as far as locking it.
  memcpy(before, &m, sizeof m);
  EXPECT_EQ(dpa_qosea_pthread_mutex_timedlock(&m, 0), 0x4f9ba000);
  EXPECT_EQ(dpa_qosea_pthread_mutex_timedlock(nullptr, 5), 0x4f9ba000);
  EXPECT_EQ(memcmp(before, &m, sizeof m), 0);
  ASSERT_EQ(dpa_qosea_pthread_mutex_timedlock(&m, 5), 0);
  EXPECT_EQ(dpa_qosea_pthread_mutex_unlock(&m), 0);
  pthread_mutex_destroy(&m);
}

// Another thread holds the mutex; the caller's wait is announced to the monitor and closed after it.
TEST_F(QoseaLockTest, MonitorHooksBracketOnlyAContendedWait) {
  pthread_mutex_t m;
  ASSERT_EQ(dpa_qosea_pthread_mutex_init(&m), 0);
  std::atomic<bool> held{false}, release{false};
  // The holder uses the plain pthread calls and not the wrappers, so the two records expected
  // below come from the waiter alone.
  std::thread holder([&] {
    pthread_mutex_lock(&m);
    held = true;
    while (!release) std::this_thread::yield();
    pthread_mutex_unlock(&m);
  });
  while (!held) std::this_thread::yield();
  std::thread waiter([&] { EXPECT_EQ(dpa_qosea_pthread_mutex_lock(&m), 0); dpa_qosea_pthread_mutex_unlock(&m); });
  while (hostos_ptd_open_blocks() == 0) std::this_thread::yield();
  // Released only once the monitor shows an open block. An earlier release could let the waiter
  // take a free mutex, and the log would then stay empty.
  release = true;
  waiter.join();
  holder.join();
  // Read after both joins, so the record that closes the wait has been written.
  const auto log = mutex_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, HOSTOS_PTD_MUTEX_SET);
  EXPECT_EQ(log[0].object, &m);
  EXPECT_STREQ(log[0].fn, "dpa_qosea_pthread_mutex_lock");
  EXPECT_EQ(log[0].line, 2940);
  EXPECT_EQ(log[1].kind, HOSTOS_PTD_MUTEX_UNSET);
  EXPECT_EQ(hostos_ptd_unbalanced(), 0);

  // A timed wait that runs out: its own hooks, and the time-out comes back.
  hostos_ptd_log_clear();
  std::atomic<bool> held2{false}, release2{false};
  // A second thread has to hold the mutex: it is recursive, so a lock held by this thread would be
  // granted again at once and could not time out.
  std::thread holder2([&] {
    pthread_mutex_lock(&m);
    held2 = true;
    while (!release2) std::this_thread::yield();
    pthread_mutex_unlock(&m);
  });
  while (!held2) std::this_thread::yield();
  // The holder lets go only after this call has returned, so the one-second wait must run out.
  EXPECT_EQ(dpa_qosea_pthread_mutex_timedlock(&m, 1), ETIMEDOUT);
  release2 = true;
  holder2.join();
  const auto log2 = mutex_log();
  ASSERT_EQ(log2.size(), 2u);
  EXPECT_STREQ(log2[0].fn, "dpa_qosea_pthread_mutex_timedlock");
  EXPECT_EQ(log2[0].line, 2917);
  EXPECT_EQ(log2[1].kind, HOSTOS_PTD_MUTEX_UNSET);
  pthread_mutex_destroy(&m);
}

// The rows fit one descriptor per 256 units of queue size, held between 32 and 524288. 25600 / 256
// is 100, 8192 / 256 is exactly the lower bound, 134217728 / 256 is exactly the upper one, and
// larger sizes stay there.
TEST_F(QoseaLockTest, QueueDescriptorsFromQueueSize) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {0, 32}, {8191, 32}, {8192, 32}, {25600, 100}, {134217728, 524288}, {200000000, 524288}, {0xFFFFFFFF, 524288}};
  for (auto [qsize, qdesc] : rows) EXPECT_EQ(dpa_qosea_get_qdesc_from_qsize(qsize), qdesc) << qsize;
}

TEST_F(QoseaLockTest, TimestampTakesItsSizeAsEightBits) {
  const time_t t = 86400 * 365;
  char buf[300];
  memset(buf, 'x', sizeof buf);
  // The return value is the full text length even when the buffer takes less, so it does not tell
  // the caller whether the text was cut.
  const int len = dpa_qosea_timestamp_get(t, buf, 256);
  EXPECT_EQ(len, 25) << "asctime's 24 characters and its newline";
  EXPECT_EQ(buf[0], 'x') << "a size of 256 is 0: nothing written";
  EXPECT_EQ(dpa_qosea_timestamp_get(t, buf, 256 + 10), 25);
  // 266 modulo 256 is 10, which leaves room for nine characters and the terminator.
  EXPECT_EQ(strlen(buf), 9u) << "a size of 266 is 10";
  // 300 becomes 44 in eight bits, still enough for the 25 characters and their terminator, so the
  // newline survives.
  EXPECT_EQ(dpa_qosea_timestamp_get(t, buf, sizeof buf), 25);
  EXPECT_EQ(std::string(buf).back(), '\n');
}

TEST_F(QoseaLockTest, LocalVoqOnlyOnSecondGenerationNativeWithoutHqos) {
  struct row {
    const char *platform;
    const char *qos;
    uint32_t voq;
    int local;
  };
  // The first two rows sit on either side of the pool start. The last two each change one
  // condition of the first row, the QoS profile or the platform, and that alone turns the answer
  // to 0.
  const row rows[] = {
      {"j2_gen2", "default", 0x8000, 1}, {"j2_gen2", "default", 0x7fff, 0}, {"j2_gen2", "hqos", 0x8000, 0},
      {"default_lc", "default", 0x8000, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + r.qos + " " + std::to_string(r.voq));
    ASSERT_EQ(hostos_platform_use_profile(r.platform), 0);
    ASSERT_EQ(hostos_qosclient_ctl_use_profile(r.qos), 0);
    EXPECT_EQ(dpa_qosea_is_local_voq(r.voq), r.local);
  }
  // The pool start is read once.
  ASSERT_EQ(hostos_platform_use_profile("j2_gen2"), 0);
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("default"), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_local_voq_pool_start", 0x100), 0);
  // The loop has already cached the old start, so the new 0x100 has no effect yet and 0x200 still
  // lies below the pool. After the forget the start is read again, and 0x200 falls inside.
  EXPECT_EQ(dpa_qosea_is_local_voq(0x200), 0);
  qosea_local_voq_pool_forget();
  EXPECT_EQ(dpa_qosea_is_local_voq(0x200), 1);
}

TEST_F(QoseaLockTest, EtmPortOnlyOnSecondGenerationNativeWithoutHqosAndFromTheInterfacesFlag) {
  const uint8_t on = 1, off = 0;
  qoseatest::add_interface({0x1000, "HundredGigE0_0_0_0", 15});
  qoseatest::add_interface({0x1001, "HundredGigE0_0_0_1", 15});
  // Gets no attribute 131 of its own, yet the row for it expects 1: the answer comes from 0x1000,
  // the interface named in its last field. 0x7777 is not added at all and answers 0.
  qoseatest::add_interface({0x1002, "HundredGigE0_0_0_0.10", 25, 0x1000});
  ASSERT_EQ(hostos_im_set_attr(0x1000, 131, &on, 1), 0);
  ASSERT_EQ(hostos_im_set_attr(0x1001, 131, &off, 1), 0);
  struct row {
    const char *platform;
    const char *qos;
    uint32_t ifh;
    int etm;
  };
  const row rows[] = {
      {"j2_gen2", "default", 0x1000, 1},   {"j2_gen2", "default", 0x1001, 0},
      {"j2_gen2", "default", 0x1002, 1},   {"j2_gen2", "default", 0x7777, 0},
      {"j2_gen2", "hqos", 0x1000, 0},      {"default_lc", "default", 0x1000, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + r.qos + " " + std::to_string(r.ifh));
    ASSERT_EQ(hostos_platform_use_profile(r.platform), 0);
    ASSERT_EQ(hostos_qosclient_ctl_use_profile(r.qos), 0);
    EXPECT_EQ(dpa_qosea_is_etm_port(r.ifh), r.etm);
  }
}

TEST_F(QoseaLockTest, BandwidthRemainingDataIsTheLastClassesFirstEightBytes) {
  using namespace hostos_policy;
  auto bwr = [](uint32_t value) {
    ActionDef a;
    a.type = PLWKR_ACTION_BW_REMAINING;
    a.data = plwkr_bw_data_t{plwkr_param_t{value, PLWKR_UNIT_RATIO}};
    return a;
  };
  ActionDef shape;
  shape.type = PLWKR_ACTION_SHAPE;
  shape.data = plwkr_shape_data_t{};
  PolicyMapDef def{"parent", {}, {}};
  def.classes.push_back(ClassDef{"c1", false, 0, 0, {}, {bwr(10)}});
  // The shape action stands first, so the search has to look past a class's first action. The 30
  // found here replaces the 10 of c1, and c3, which has no such action, leaves it in place.
  def.classes.push_back(ClassDef{"c2", false, 0, 0, {}, {shape, bwr(30)}});
  def.classes.push_back(ClassDef{"c3", false, 0, 0, {}, {shape}});
  ASSERT_EQ(define(def), 0);
  uint8_t out[16];
  // The pattern makes unwritten bytes visible: bytes 8 to 15 must come back as 0, so the whole
  // 16-byte result is cleared and not just the half that carries data.
  memset(out, 0xee, sizeof out);
  ASSERT_EQ(dpa_qosea_get_bwr_data(policy_handle("parent"), out), 0);
  const plwkr_param_t want{30, PLWKR_UNIT_RATIO};
  EXPECT_EQ(memcmp(out, &want, 8), 0);
  for (int i = 8; i < 16; i++) EXPECT_EQ(out[i], 0) << i;
  // A policy without the action: a cleared result.
  PolicyMapDef none{"flat", {}, {}};
  none.classes.push_back(ClassDef{"c1", false, 0, 0, {}, {shape}});
  ASSERT_EQ(define(none), 0);
  // Filled again because the result above already left zeros, which would hide a call that writes
  // nothing.
  memset(out, 0xee, sizeof out);
  ASSERT_EQ(dpa_qosea_get_bwr_data(policy_handle("flat"), out), 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

}  // namespace
