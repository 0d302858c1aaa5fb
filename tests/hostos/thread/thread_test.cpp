// Thread services: signal masks of started threads and their starters, the mutex-monitor log, thread names,
// loader hooks through a real plug-in, descriptor wrappers and the platform mutex.
#include "hostos/thread/thread.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hostos/thread/thread_ctl.h"
#include "hostos_test.h"

extern "C" {
// Tests the thread services from the caller's side, with C helpers for the C form of the starter
// and a real shared plug-in for the loader hooks. Signal cases run on a throwaway thread with a
// known mask, start a child that records its own mask, and compare both afterwards. Monitor cases
// announce blocking calls and read the records back from a log shared by all threads. Armed
// faults, log records, loader counters and the environment outlive a single case, so cases clear
// them, compare differences or confine them to a child process.
int lc_c_osag_create3(pthread_t *handle, void *(*start)(void *), void *arg);
int lc_c_osag_create4(pthread_t *handle, void *(*start)(void *), void *arg);

// Filled by the plug-in's constructor and destructor while _dlopen and dlclose run; each loader
// case clears it first.
std::vector<std::string> g_plugin_notes;
// The plug-in only declares this function, so loading it needs the symbol from the test program:
// hence C linkage and default visibility.
__attribute__((visibility("default"))) void lc_plugin_note(const char *what) { g_plugin_notes.push_back(what); }
}

namespace {

// The blocked state of three signals in one thread: the two the starters block, and SIGUSR1 as a
// control showing what happens to the rest of the mask.
struct Mask {
  bool rt6;
  bool rt10;
  bool usr1;
  bool operator==(const Mask &) const = default;
};

Mask current_mask() {
  sigset_t cur;
  // With a null set this changes nothing and only reads the calling thread's mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &cur);
  return {sigismember(&cur, SIGRTMIN + 6) == 1, sigismember(&cur, SIGRTMIN + 10) == 1, sigismember(&cur, SIGUSR1) == 1};
}

void set_mask(Mask m) {
  sigset_t s;
  sigemptyset(&s);
  if (m.rt6) sigaddset(&s, SIGRTMIN + 6);
  if (m.rt10) sigaddset(&s, SIGRTMIN + 10);
  if (m.usr1) sigaddset(&s, SIGUSR1);
  // SIG_SETMASK replaces the whole mask, so signals not chosen in m end up unblocked, even if the
  // thread inherited them blocked.
  pthread_sigmask(SIG_SETMASK, &s, nullptr);
}

// Thread entry point; out must point to a Mask that lives until the thread is joined.
void *record_mask(void *out) {
  *static_cast<Mask *>(out) = current_mask();
  return nullptr;
}

// Runs f on a new thread that starts from the given mask, so no test inherits another's blocked signals.
void on_thread_with_mask(Mask start, const std::function<void()> &f) {
  std::thread t([&] {
    set_mask(start);
    f();
  });
  // The join lets f capture the caller's locals by reference.
  t.join();
}

constexpr Mask kNone{false, false, false};
constexpr Mask kBoth{true, true, false};

using Starter = int (*)(pthread_t *, void *(*)(void *), void *);

TEST(ThreadStart, NewThreadsAndTheirStarterRunWithBothSignalsBlocked) {
  // The same starter name takes three or four arguments in both languages, so all four forms are
  // held to one expectation. The last two entries are compiled as C.
  struct Case {
    const char *name;
    Starter create;
  } cases[] = {
      {"C++, three arguments",
       [](pthread_t *h, void *(*fn)(void *), void *a) { return osag_pthread_create(h, fn, a); }},
      {"C++, with attributes",
       [](pthread_t *h, void *(*fn)(void *), void *a) {
         pthread_attr_t attr;
         pthread_attr_init(&attr);
         pthread_attr_setstacksize(&attr, 256 * 1024);
         int rc = osag_pthread_create(h, &attr, fn, a);
         pthread_attr_destroy(&attr);
         return rc;
       }},
      {"C, three arguments", lc_c_osag_create3},
      {"C, with attributes", lc_c_osag_create4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    on_thread_with_mask(kNone, [&] {
      Mask child{};
      pthread_t t;
      ASSERT_EQ(c.create(&t, record_mask, &child), 0);
      ASSERT_EQ(pthread_join(t, nullptr), 0);
      EXPECT_EQ(child, kBoth);
      EXPECT_EQ(current_mask(), kBoth) << "the starter keeps both blocked";
    });
  }
}

// Without a handle nobody can join the thread, so it hands its mask back through a promise, and
// the wait on the future replaces the join.
TEST(ThreadStart, ANullHandleStartsADetachedThread) {
  std::promise<Mask> seen;
  on_thread_with_mask(kNone, [&] {
    ASSERT_EQ(osag_pthread_create(
                  nullptr,
                  [](void *p) -> void * {
                    static_cast<std::promise<Mask> *>(p)->set_value(current_mask());
                    return nullptr;
                  },
                  &seen),
              0);
  });
  EXPECT_EQ(seen.get_future().get(), kBoth);
}

TEST(ThreadStart, PluginStarterRestoresTheHostThreadsMask) {
  // The partly blocked masks matter here: a starter that simply unblocked both signals afterwards
  // would pass for kNone but lose the one set in {true, false, false}.
  for (Mask start : {kNone, Mask{true, false, false}, Mask{false, false, true}, kBoth}) {
    SCOPED_TRACE(testing::Message() << start.rt6 << start.rt10 << start.usr1);
    on_thread_with_mask(start, [&] {
      Mask child{};
      pthread_t t;
      ASSERT_EQ(hostos_thread_create_masked(&t, nullptr, record_mask, &child), 0);
      ASSERT_EQ(pthread_join(t, nullptr), 0);
      EXPECT_TRUE(child.rt6 && child.rt10);
      EXPECT_EQ(child.usr1, start.usr1) << "the rest of the host's mask is inherited";
      EXPECT_EQ(current_mask(), start) << "the host's thread is left as it was";
    });
  }
}

void *noop(void *) { return nullptr; }

TEST(ThreadStartDeathTest, AFailingSignalCallEndsTheProcessWithTheAssertion) {
  // The statement runs in a child process, so neither the armed fault nor the abort reaches the
  // other tests; the pattern is matched against what the child prints to stderr.
  EXPECT_DEATH(
      {
        hostos_thread_ctl_fail(HOSTOS_THREAD_OP_SIGMASK, HOSTOS_CTL_ANY, EINVAL, 0, 1);
        pthread_t t;
        osag_pthread_create(&t, noop, nullptr);
      },
      "rc == 0");
  EXPECT_DEATH(
      {
        hostos_thread_ctl_fail(HOSTOS_THREAD_OP_SIGMASK, HOSTOS_CTL_ANY, EPERM, 0, 1);
        pthread_t t;
        hostos_thread_create_masked(&t, nullptr, noop, nullptr);
      },
      "rc == 0");
}

// ---- mutex monitor ----

class MonitorTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so records from earlier cases would upset the exact
  // sizes checked here.
  void SetUp() override { hostos_ptd_log_clear(); }
  static std::vector<hostos_ptd_record> log() {
    std::vector<hostos_ptd_record> v(HOSTOS_PTD_LOG_MAX);
    // The vector starts at the log's full capacity and is then cut to the number of records
    // copied.
    v.resize(hostos_ptd_log(v.data(), v.size()));
    return v;
  }
};

// The pattern the platform's callers use around a blocking lock.
int monitored_lock(pthread_mutex_t *m, const char *fn, int line) {
  // Only EBUSY leads to an announcement; a free mutex is taken here and returns 0 at once. The
  // announcement has to come before the lock, because the thread may sleep there and could not
  // report it.
  int rc = pthread_mutex_trylock(m);
  if (rc == EBUSY) {
    ptd_set_mutex_block(m, fn, line);
    rc = pthread_mutex_lock(m);
    ptd_unset_mutex_block();
  }
  return rc;
}

TEST_F(MonitorTest, ABlockedLockIsAnnouncedAndClosed) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  // The test thread keeps the mutex from here on, so the second thread's trylock is sure to find
  // it busy.
  ASSERT_EQ(monitored_lock(&m, "qsfp_port_delete", 759), 0);
  EXPECT_TRUE(log().empty()) << "a free mutex is not announced";

  std::atomic<pid_t> waiter{0};
  std::thread t([&] {
    waiter = gettid();
    EXPECT_EQ(monitored_lock(&m, "qsfp_context_lock", 123), 0);
    pthread_mutex_unlock(&m);
  });
  while (hostos_ptd_open_blocks() == 0) sched_yield();
  // Released only once the announcement is visible; an earlier unlock could let the second thread
  // take the mutex without announcing it.
  pthread_mutex_unlock(&m);
  t.join();

  auto l = log();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].kind, HOSTOS_PTD_MUTEX_SET);
  EXPECT_EQ(l[0].object, &m);
  EXPECT_STREQ(l[0].fn, "qsfp_context_lock");
  EXPECT_EQ(l[0].line, 123);
  EXPECT_EQ(l[0].tid, waiter.load());
  EXPECT_EQ(l[1].kind, HOSTOS_PTD_MUTEX_UNSET);
  // The unset call takes no arguments, so the object in its record comes from the set it closes.
  EXPECT_EQ(l[1].object, &m);
  EXPECT_EQ(l[1].tid, waiter.load());
  EXPECT_EQ(hostos_ptd_open_blocks(), 0);
  EXPECT_EQ(hostos_ptd_unbalanced(), 0);
}

TEST_F(MonitorTest, SyscallBracketsAreLoggedWithTheirKindAndObject) {
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  // The first argument comes back as syscall_kind, and the unblock record repeats the object
  // although the unblock call names none.
  ptd_set_syscall_block_internal(6, &cond, 0, 0);
  EXPECT_EQ(hostos_ptd_open_blocks(), 1);
  ptd_set_syscall_unblock();
  auto l = log();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].kind, HOSTOS_PTD_SYSCALL_SET);
  EXPECT_EQ(l[0].syscall_kind, 6);
  EXPECT_EQ(l[0].object, &cond);
  EXPECT_EQ(l[1].kind, HOSTOS_PTD_SYSCALL_UNSET);
  EXPECT_EQ(l[1].object, &cond);
  EXPECT_EQ(hostos_ptd_open_blocks(), 0);
  EXPECT_EQ(hostos_ptd_unbalanced(), 0);
}

TEST_F(MonitorTest, UnbalancedAnnouncementsAreCounted) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  struct Case {
    const char *name;
    std::function<void()> run;
    int unbalanced;
  } cases[] = {
      {"unset with nothing set", [] { ptd_unset_mutex_block(); }, 1},
      {"set twice",
       [&] {
         // The second set arrives while the first is open, which counts as one imbalance; the
         // single unset then leaves nothing open.
         ptd_set_mutex_block(&m, "a", 1);
         ptd_set_mutex_block(&m, "b", 2);
         ptd_unset_mutex_block();
       },
       1},
      {"syscall unblock alone", [] { ptd_set_syscall_unblock(); }, 1},
      {"mutex and syscall nested",
       [&] {
         // Mutex and syscall announcements are tracked apart, so one of each may be open together
         // without counting as an imbalance.
         ptd_set_syscall_block_internal(6, &m, 0, 0);
         ptd_set_mutex_block(&m, "c", 3);
         ptd_unset_mutex_block();
         ptd_set_syscall_unblock();
       },
       0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_ptd_log_clear();
    // A thread per case means no announcement made by an earlier case belongs to the thread under
    // test.
    std::thread(c.run).join();
    EXPECT_EQ(hostos_ptd_unbalanced(), c.unbalanced);
    EXPECT_EQ(hostos_ptd_open_blocks(), 0);
  }
}

TEST_F(MonitorTest, LogKeepsTheNewestRecordsAndTruncatesNames) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  for (int i = 0; i < 5000; ++i) {
    ptd_set_mutex_block(&m, "dpa_qosea_pthread_mutex_lock", i);
    ptd_unset_mutex_block();
  }
  auto l = log();
  ASSERT_EQ(l.size(), size_t{HOSTOS_PTD_LOG_MAX});
  EXPECT_EQ(l.front().kind, HOSTOS_PTD_MUTEX_SET);
  EXPECT_EQ(l.front().line, 5000 - HOSTOS_PTD_LOG_MAX / 2);
  EXPECT_EQ(l.back().kind, HOSTOS_PTD_MUTEX_UNSET);

  hostos_ptd_log_clear();
  std::string longname(100, 'f');
  ptd_set_mutex_block(&m, longname.c_str(), 1);
  ptd_unset_mutex_block();
  ptd_set_mutex_block(&m, nullptr, 2);
  ptd_unset_mutex_block();
  l = log();
  ASSERT_EQ(l.size(), 4u);
  // Names are cut to the field size less one byte for the terminator. Each pair takes two records,
  // so l[2] is the set with the null name, which is logged as an empty string.
  EXPECT_EQ(std::string(l[0].fn), longname.substr(0, sizeof l[0].fn - 1));
  EXPECT_STREQ(l[2].fn, "");
}

// ---- thread names ----

TEST(ThreadNames, LinuxGetsFifteenBytesAndTheFullNameIsKept) {
  // The list straddles the 15-byte limit: exactly15chars! fits whole, sixteen_chars_xx loses its
  // last byte for Linux only, and the empty name is accepted.
  for (const char *name : {"optics_admin_state_thread", "Optics PTAH", "DNX VLAN EA PLAT THD",
                           "dpa_qosea_statsd_thread", "eth stats thd", "exactly15chars!", "sixteen_chars_xx", ""}) {
    SCOPED_TRACE(name);
    std::thread([name] {
      ASSERT_EQ(set_thread_name(pthread_self(), name), 0);
      char os[32];
      ASSERT_EQ(pthread_getname_np(pthread_self(), os, sizeof os), 0);
      EXPECT_EQ(std::string(os), std::string(name).substr(0, HOSTOS_THREAD_NAME_MAX));
      char full[64];
      ASSERT_EQ(hostos_thread_full_name(pthread_self(), full, sizeof full), 0);
      EXPECT_STREQ(full, name);
    }).join();
  }
}

TEST(ThreadNames, AnotherThreadCanBeNamedAndErrorsAreReported) {
  std::promise<void> done;
  // The thread parks on the future so that its handle stays valid while it is named from outside;
  // set_value below lets it finish.
  std::thread t([f = done.get_future()]() mutable { f.wait(); });
  pthread_t h = t.native_handle();
  char full[64];
  // No name has been given through set_thread_name yet, so there is no full name to return.
  EXPECT_EQ(hostos_thread_full_name(h, full, sizeof full), ENOENT);
  ASSERT_EQ(set_thread_name(h, "FPD Upgrade"), 0);
  ASSERT_EQ(set_thread_name(h, "opt_fw_download_poll_port_12"), 0);
  char os[32];
  ASSERT_EQ(pthread_getname_np(h, os, sizeof os), 0);
  // The first 15 bytes of the 28-byte name; the full name is kept apart from what Linux stores.
  EXPECT_STREQ(os, "opt_fw_download");
  ASSERT_EQ(hostos_thread_full_name(h, full, sizeof full), 0);
  EXPECT_STREQ(full, "opt_fw_download_poll_port_12") << "the latest name wins";
  char small[8];
  // Eight bytes cannot hold 28 and a terminator, and the call reports ERANGE instead of succeeding
  // with a cut name.
  EXPECT_EQ(hostos_thread_full_name(h, small, sizeof small), ERANGE);
  EXPECT_EQ(set_thread_name(h, nullptr), EINVAL);
  done.set_value();
  t.join();
}

// A process may end (exit) while its other threads still run: a thread that keeps naming itself and announcing
// blocking calls through the whole exit must never reach state the exit has already torn down (ASan reports it).
LC_CHILD(names_while_exiting) {
  std::atomic<bool> running{false};
  // The detached thread uses running by reference. That holds because this function ends in exit,
  // which never unwinds the frame it lives in.
  std::thread([&running] {
    for (unsigned i = 0;; ++i) {
      set_thread_name(pthread_self(), (i & 1) ? "Optics PM engine" : "optics_admin_state_thread");
      char full[64];
      hostos_thread_full_name(pthread_self(), full, sizeof full);
      ptd_set_syscall_block_internal(6, &running, 0, 0);
      ptd_set_syscall_unblock();
      // Set only after one full pass, so the thread has already named itself and announced a call
      // before the exit begins.
      running.store(true);
    }
  }).detach();
  while (!running.load()) sched_yield();
  // exit runs the static destructors while the other thread keeps looping; _exit would skip them
  // and the overlap under test.
  exit(0);
}

TEST(ThreadNames, AThreadNamingItselfWhileTheProcessExitsTouchesNoFreedState) {
  // How far the thread gets during the teardown varies from run to run, so the race is tried five
  // times.
  for (int round = 0; round < 5; ++round) EXPECT_EQ(0, lctest::run_child("names_while_exiting")) << round;
}

// ---- loader hooks ----

TEST(LoaderHooks, APluginLoadsAndItsHooksFollowTheEnvironmentAndTheDlcloseFlag) {
  // The notes are what the plug-in's hooks should report, and inits is the expected rise of the
  // init count: 1 when the constructor runs in full, 0 when NO_DLLMAIN makes it return early.
  struct Case {
    bool no_dllmain;
    bool in_dlclose;
    std::vector<std::string> notes;
    unsigned inits;
  } cases[] = {
      {false, true, {"init", "fini-dlclose"}, 1},
      {false, false, {"init", "fini-other"}, 1},
      {true, true, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "NO_DLLMAIN " << c.no_dllmain << ", in dlclose " << c.in_dlclose);
    // The variable has to be set before _dlopen, since the constructor reads it during the load,
    // and kept until dlclose, when the destructor reads it.
    if (c.no_dllmain)
      setenv(HOSTOS_NO_DLLMAIN_ENV, "1", 1);
    else
      unsetenv(HOSTOS_NO_DLLMAIN_ENV);
    g_plugin_notes.clear();
    // Both counters run on for the life of the process, so later checks compare against these
    // starting values.
    unsigned inits = hostos_loader_init_count();
    unsigned opens = hostos_loader_dlopen_count();
    void *h = _dlopen(LC_TEST_PLUGIN, 2);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_EQ(hostos_loader_dlopen_count(), opens + 1);
    auto count = reinterpret_cast<int (*)()>(dlsym(h, "lc_plugin_hook_count"));
    ASSERT_NE(count, nullptr);
    auto hooks = static_cast<void *const *>(dlsym(h, "lc_plugin_hooks"));
    ASSERT_NE(hooks, nullptr);
    for (int i = 0; i < count(); ++i) EXPECT_NE(hooks[i], nullptr) << i;
    // The destructor asks __in_dlclose while dlclose runs, so the flag is set before that call and
    // cleared after it, to keep it out of the next round.
    hostos_loader_set_in_dlclose(c.in_dlclose);
    EXPECT_EQ(__in_dlclose() != 0, c.in_dlclose);
    ASSERT_EQ(dlclose(h), 0);
    hostos_loader_set_in_dlclose(0);
    EXPECT_EQ(g_plugin_notes, c.notes);
    EXPECT_EQ(hostos_loader_init_count(), inits + c.inits);
  }
  unsetenv(HOSTOS_NO_DLLMAIN_ENV);
  EXPECT_EQ(_dlopen("liblc-no-such-plugin.so", 1), nullptr);
  EXPECT_NE(dlerror(), nullptr);
}

// ---- descriptors and the platform mutex ----

TEST(Descriptors, WrappersBehaveAsTheCallsTheyWrap) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The zero byte in the middle shows that the length decides what is written, not a string
  // terminator: all five bytes must arrive.
  EXPECT_EQ(kq_write(p[1], "olp\0x", 5), 5);
  int avail = -1;
  // Shows that the pointer argument is passed through: FIONREAD stores the 5 unread bytes in
  // avail.
  EXPECT_EQ(kq_ioctl(p[0], FIONREAD, &avail), 0);
  EXPECT_EQ(avail, 5);
  char buf[8] = {};
  EXPECT_EQ(kq_read(p[0], buf, sizeof buf), 5);
  EXPECT_EQ(memcmp(buf, "olp\0x", 5), 0);
  EXPECT_EQ(kq_close(p[0]), 0);
  EXPECT_EQ(kq_close(p[1]), 0);
  errno = 0;
  EXPECT_EQ(kq_close(p[1]), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(kq_read(p[0], buf, 1), -1);
}

// Injected write faults on one descriptor: a hard failure writes nothing, a short write takes half, and another
// descriptor is left alone.
TEST(Descriptors, WriteFaultsHitOnlyTheirDescriptor) {
  hostos_thread_ctl_reset();
  int p[2], q[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(pipe(q), 0);
  // Both faults are keyed to p[1] and armed for one call each. The hard failure is used up first,
  // then the short write.
  ASSERT_EQ(hostos_thread_ctl_fail(HOSTOS_THREAD_OP_KQ_WRITE, static_cast<uint64_t>(p[1]), EPIPE, 0, 1), 0);
  ASSERT_EQ(hostos_thread_ctl_fail(HOSTOS_THREAD_OP_KQ_WRITE_SHORT, static_cast<uint64_t>(p[1]), 0, 0, 1), 0);
  EXPECT_EQ(kq_write(q[1], "abcd", 4), 4);
  errno = 0;
  EXPECT_EQ(kq_write(p[1], "abcdef", 6), -1);
  EXPECT_EQ(errno, EPIPE);
  // Half of 6 is 3, so abc goes out; the next write is back to normal and adds gh, which gives the
  // 5 bytes read below.
  EXPECT_EQ(kq_write(p[1], "abcdef", 6), 3);
  EXPECT_EQ(kq_write(p[1], "gh", 2), 2);
  char buf[8] = {};
  EXPECT_EQ(kq_read(p[0], buf, sizeof buf), 5);
  EXPECT_EQ(memcmp(buf, "abcgh", 5), 0);
  // One write on q and three on p make 4; the failed write counts as well.
  EXPECT_EQ(hostos_thread_ctl_calls(HOSTOS_THREAD_OP_KQ_WRITE), 4u);
  for (int fd : {p[0], p[1], q[0], q[1]}) close(fd);
  hostos_thread_ctl_reset();
}

// Deliberate misuse (double unlock, a holder that dies) is what ThreadSanitizer reports by design: this case runs
// in the other builds only.
#ifndef __SANITIZE_THREAD__
TEST(PlatformMutex, IsErrorCheckingAndRobust) {
  // With the mutex at offset 0, a pointer to the platform type and a pointer to its pthread mutex
  // hold the same address.
  static_assert(offsetof(osag_mutex_type, mutex) == 0);
  osag_mutex_type m;
  // Filling with 0xff first means that the zero in byte 135, the last one, can only come from the
  // init.
  memset(&m, 0xff, sizeof m);
  ASSERT_EQ(osag_mutex_init(&m), 0);
  EXPECT_EQ(m.bytes[135], 0) << "the whole 136 bytes are zeroed first";
  ASSERT_EQ(pthread_mutex_lock(&m.mutex), 0);
  // An error-checking mutex reports a second lock by its owner where a normal one would hang, and
  // refuses an unlock by a thread that does not hold it.
  EXPECT_EQ(pthread_mutex_lock(&m.mutex), EDEADLK);
  ASSERT_EQ(pthread_mutex_unlock(&m.mutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&m.mutex), EPERM);

  std::thread([&] { ASSERT_EQ(pthread_mutex_lock(&m.mutex), 0); }).join();  // ends holding it
  // EOWNERDEAD still hands the lock to the caller. The mutex must be marked consistent before the
  // unlock; otherwise later locks would fail with ENOTRECOVERABLE.
  EXPECT_EQ(pthread_mutex_lock(&m.mutex), EOWNERDEAD);
  EXPECT_EQ(pthread_mutex_consistent(&m.mutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&m.mutex), 0);
  EXPECT_EQ(pthread_mutex_destroy(&m.mutex), 0);
  EXPECT_EQ(osag_mutex_init(nullptr), EINVAL);
}
#endif

}  // namespace
