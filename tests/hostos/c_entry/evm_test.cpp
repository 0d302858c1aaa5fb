// Event managers out of memory: a manager, pulse code, timer or watch is made whole or not at all, a timer keeps
// its setting, and a due leaf that cannot be expired stays armed for the next dispatch.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "all_or_nothing.h"
#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos_test.h"

namespace {

using lctest::errno_of;

constexpr const char *kName = "/dev/evm_oom";

// 0 for a result that is not a failure, else the errno the call left.
class EvmOutOfMemory : public lctest::HostosTest {
 protected:
  void TearDown() override {
    if (evm_) event_manager_destroy(evm_);
    close(fds_[0]);
    close(fds_[1]);
    HostosTest::TearDown();
  }
  void *evm_ = nullptr;
  int fds_[2] = {-1, -1};
};

TEST_F(EvmOutOfMemory, EachCallMakesAllOrNothing) {
  ASSERT_EQ(0, pipe(fds_));
  int ran = 0;
  int code = -1, timer = -1;
  void *tree = nullptr, *leaf = nullptr, *queue = nullptr;
  timer_t ptimer{};
  struct sigevent sev {};
  // What the calls may change: the manager by name, queued events, the manager's leaves (how many, the first's due
  // time and state), handlers run, the POSIX timer's setting.
  const auto state = [&] {
    hostos_evm_leaf_info_t first{};
    const int leaves = evm_ ? hostos_evm_ctl_leaves(evm_, &first, 1) : 0;
    struct itimerspec set {};
    if (ptimer) hostos_timer_gettime(ptimer, &set);
    return std::vector<uint64_t>{hostos_evm_find(kName) != nullptr,
                                 evm_ ? (uint64_t)hostos_evm_ctl_pending(evm_) : 0,
                                 (uint64_t)leaves,
                                 first.due_ns,
                                 (uint64_t)first.expired,
                                 (uint64_t)ran,
                                 (uint64_t)set.it_value.tv_sec};
  };
  const auto on_timer = [](void *, void *ctx) { ++*static_cast<int *>(ctx); };
  const auto interval = [](uint64_t sec) { return mgd_timer_interval_t{sec, 0}; };
  const auto seconds = [](time_t sec) { return itimerspec{{0, 0}, {sec, 0}}; };
  const struct {
    const char *call;
    std::function<int()> run;
  } calls[] = {
      {"event_manager_create", [&] { return errno_of((evm_ = event_manager_create(0, kName, 0, nullptr))); }},
      // Codes and ids are not used up by a failed call: the call that works takes the next one.
      {"event_async_attach",
       [&] {
         const int got = event_async_attach(evm_, 0x80, nullptr, nullptr);
         if (got < 0) return errno;
         return code < 0 || got == code + 1 ? (code = got, 0) : -2;
       }},
      {"(sigevent)", [&] { return event_init_sigevent(code, &sev); }},
      {"mgd_timer_tree_new", [&] { return errno_of((tree = mgd_timer_tree_new(&sev, 0))); }},
      {"event_timer_attach",
       [&] {
         const int got = event_timer_attach(evm_, 0, on_timer, &ran);
         if (got < 0) return errno;
         return timer < 0 || got == timer + 1 ? (timer = got, 0) : -2;
       }},
      {"event_timer_leaf_new", [&] { return errno_of((leaf = event_timer_leaf_new(evm_, timer, nullptr))); }},
      {"mgd_timer_leaf_start", [&] { return errno_of(mgd_timer_leaf_start(leaf, interval(5)) == 0); }},
      {"mgd_timer_leaf_update", [&] { return errno_of(mgd_timer_leaf_update(leaf, interval(0)) == 0); }},
      // The leaf is due now; the dispatch expires it (its place among the expired ones allocates) and runs it.
      {"hostos_evm_run_until_idle",
       [&] {
         const int n = hostos_evm_run_until_idle(evm_);
         return n < 0 ? errno : n == 1 ? 0 : -2;
       }},
      {"hostos_timer_create", [&] { return errno_of(hostos_timer_create(CLOCK_MONOTONIC, &sev, &ptimer) == 0); }},
      {"hostos_timer_settime",
       [&] {
         const itimerspec s = seconds(7);
         return errno_of(hostos_timer_settime(ptimer, 0, &s, nullptr) == 0);
       }},
      {"hostos_timer_settime (again)",
       [&] {
         const itimerspec s = seconds(9);
         return errno_of(hostos_timer_settime(ptimer, 0, &s, nullptr) == 0);
       }},
      {"event_queue_create", [&] { return errno_of((queue = event_queue_create(&sev, 0))); }},
      // A watch that failed left the descriptor out of the epoll set, so the call that works adds it.
      {"hostos_evm_watch_fd",
       [&] {
         return errno_of(hostos_evm_watch_fd(evm_, fds_[0], EPOLLIN, [](void *, int, uint32_t) {}, nullptr) == 0);
       }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.call);
    if (c.call[0] == '(') {
      ASSERT_EQ(0, c.run());
      continue;
    }
    lctest::expect_all_or_nothing(c.run, state, ENOMEM, 0);
  }
  EXPECT_EQ(1, ran);
  EXPECT_EQ(0, hostos_evm_unwatch_fd(evm_, fds_[0]));
  EXPECT_EQ(0, mgd_timer_leaf_free(leaf));
  EXPECT_EQ(0, hostos_timer_delete(ptimer));
  (void)tree;
  (void)queue;
}

}  // namespace
