// The control kit's fault plan and call log: one meaning of skip, count, key and clearing for every stand-in.
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fail.h"
#include "hostos/common/ctl.h"
#include "hostos/common/ctl_kit.h"

namespace {

using hostos::ctl::any;
using hostos::ctl::fault_plan;

constexpr int kOps = 3;

// What `calls` calls of op with key give: the error, or 0 for a call that goes through.
std::vector<int> run(fault_plan &p, int op, uint64_t key, int calls) {
  std::vector<int> out;
  for (int i = 0; i < calls; i++) out.push_back(p.take(op, key).value_or(0));
  return out;
}

TEST(FaultPlan, SkipThenCountThenThrough) {
  struct Row {
    const char *what;
    int skip, count;
    std::vector<int> seen;  // 6 calls
  } rows[] = {
      {"one shot", 0, 1, {5, 0, 0, 0, 0, 0}},
      {"two after one through", 1, 2, {0, 5, 5, 0, 0, 0}},
      {"until cleared after two", 2, HOSTOS_CTL_UNTIL_CLEARED, {0, 0, 5, 5, 5, 5}},
      {"skip past the calls made", 9, 1, {0, 0, 0, 0, 0, 0}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    fault_plan p{kOps};
    ASSERT_EQ(0, p.arm(1, any, 5, r.skip, r.count));
    EXPECT_EQ(r.seen, run(p, 1, 77, 6));
    EXPECT_EQ(std::vector<int>(6, 0), run(p, 0, 77, 6)) << "another op is untouched";
  }
}

TEST(FaultPlan, KeysTheWildcardAndTheirOrder) {
  fault_plan p{kOps};
  ASSERT_EQ(0, p.arm(0, 0x10, 7, 0, 1));
  EXPECT_EQ(0, p.take(0, 0x11).value_or(0)) << "another key";
  EXPECT_EQ(0, p.take(0, any).value_or(0)) << "a call without a key matches only the wildcard";
  EXPECT_EQ(7, p.take(0, 0x10).value_or(0));
  EXPECT_FALSE(p.take(0, 0x10)) << "used up";

  // The injection for exactly the call's key answers before the wildcard, whatever the order they came in.
  ASSERT_EQ(0, p.arm(0, any, 1, 0, HOSTOS_CTL_UNTIL_CLEARED));
  ASSERT_EQ(0, p.arm(0, 0x10, 2, 0, 1));
  EXPECT_EQ(2, p.take(0, 0x10).value_or(0));
  EXPECT_EQ(1, p.take(0, 0x10).value_or(0));
  EXPECT_EQ(1, p.take(0, 0x99).value_or(0));
  EXPECT_EQ(1, p.take(0, any).value_or(0));
  // take_exact ignores the wildcard.
  EXPECT_FALSE(p.take_exact(0, 0x99));
}

// Asking the plan allocates nothing, so no stand-in's entry point can throw there, whatever is armed.
TEST(FaultPlan, TakingAllocatesNothing) {
  fault_plan p{kOps};
  ASSERT_EQ(0, p.arm(0, any, 1, 1, HOSTOS_CTL_UNTIL_CLEARED));
  ASSERT_EQ(0, p.arm(0, 0x10, 2, 1, 1));
  ASSERT_EQ(0, p.arm(0, 0x20, 3, 0, 1));
  lctest::fail_allocation_after(0);
  const std::optional<int> first = p.take(0, 0x10), second = p.take(0, 0x10), third = p.take(0, 0x20);
  const bool allocated = !lctest::allocation_failure_pending();
  lctest::fail_allocation_after(-1);
  EXPECT_FALSE(allocated);
  EXPECT_FALSE(first) << "both injections that match skip this call";
  EXPECT_EQ(2, second.value_or(0));
  EXPECT_EQ(3, third.value_or(0));
}

TEST(FaultPlan, ErrorZeroIsAnInjectedValue) {
  fault_plan p{kOps};
  ASSERT_EQ(0, p.arm(2, any, 0, 0, 1));
  const std::optional<int> e = p.take(2);
  ASSERT_TRUE(e) << "a failure that says nothing still fails";
  EXPECT_EQ(0, *e);
  EXPECT_FALSE(p.take(2));
}

TEST(FaultPlan, ReplacingAndClearing) {
  fault_plan p{kOps};
  ASSERT_EQ(0, p.arm(0, 1, 5, 0, HOSTOS_CTL_UNTIL_CLEARED));
  ASSERT_EQ(0, p.arm(0, 1, 6, 0, 1));  // same op and key: replaces
  EXPECT_EQ((std::vector<int>{6, 0}), run(p, 0, 1, 2));

  ASSERT_EQ(0, p.arm(0, 1, 5, 0, HOSTOS_CTL_UNTIL_CLEARED));
  ASSERT_EQ(0, p.arm(0, 2, 5, 0, HOSTOS_CTL_UNTIL_CLEARED));
  ASSERT_EQ(0, p.arm(1, any, 5, 0, HOSTOS_CTL_UNTIL_CLEARED));
  ASSERT_EQ(0, p.arm(0, 1, 9, 0, 0));  // count 0: clears that key only
  EXPECT_FALSE(p.take(0, 1));
  EXPECT_EQ(5, p.take(0, 2).value_or(0));
  ASSERT_EQ(0, p.arm(0, any, 0, 0, 0));  // wildcard with count 0: every key of the op
  EXPECT_FALSE(p.take(0, 2));
  EXPECT_TRUE(p.armed(1)) << "other ops keep theirs";
  p.clear();
  EXPECT_FALSE(p.armed(1));
  EXPECT_EQ(0u, p.size());
}

TEST(FaultPlan, RefusesWhatHasNoMeaning) {
  fault_plan p{kOps};
  EXPECT_EQ(EINVAL, p.arm(-1, any, 5, 0, 1));
  EXPECT_EQ(EINVAL, p.arm(kOps, any, 5, 0, 1));
  EXPECT_EQ(EINVAL, p.arm(0, any, 5, -1, 1));
  EXPECT_EQ(EINVAL, p.arm(0, any, 5, 0, -2));
  EXPECT_EQ(0u, p.size());
  EXPECT_FALSE(p.take(-1));
  EXPECT_FALSE(p.take(kOps));
}

TEST(FaultPlan, AKeyMatcherOfTheStandIn) {
  // Two halves, each all-ones for "any" (the simulated card's controller/port keys).
  fault_plan p{kOps, [](uint64_t armed, uint64_t call) {
                 const uint64_t ah = armed >> 32, al = armed & 0xffffffffu;
                 return (ah == 0xffffffffu || ah == call >> 32) && (al == 0xffffffffu || al == (call & 0xffffffffu));
               }};
  ASSERT_EQ(0, p.arm(0, 1ull << 32 | 0xffffffffu, 3, 0, HOSTOS_CTL_UNTIL_CLEARED));  // controller 1, any port
  EXPECT_EQ(3, p.take(0, 1ull << 32 | 4).value_or(0));
  EXPECT_EQ(3, p.take(0, 1ull << 32 | 5).value_or(0));
  EXPECT_FALSE(p.take(0, 2ull << 32 | 4));
}

TEST(FaultPlan, OverlappingInjectionsOnOneCallThatHitsSeveralKeys) {
  // An access over bytes 10-13: injections on byte 11 and byte 12 stand side by side, the first made answers first.
  fault_plan p{kOps};
  const int a = p.add(1, 11, 5, 1, 1);
  const int b = p.add(1, 12, 6, 0, HOSTOS_CTL_UNTIL_CLEARED);
  const int c = p.add(1, 12, 7, 0, 1);  // same key as b: added, not replaced
  ASSERT_GT(a, 0);
  ASSERT_NE(a, b);
  ASSERT_NE(b, c);
  EXPECT_EQ(-EINVAL, p.add(kOps, 1, 5, 0, 1));
  auto access = [&](uint64_t lo, uint64_t hi) {
    return p.take_if([&](int op, uint64_t key) { return op == 1 && key >= lo && key <= hi; }).value_or(0);
  };
  EXPECT_EQ(6, access(10, 13)) << "a skips this one; b answers";
  EXPECT_EQ(5, access(10, 13)) << "a's turn: it was made first";
  EXPECT_EQ(0, access(13, 20)) << "no injection on these bytes";
  p.remove(b);
  EXPECT_EQ(7, access(12, 12));
  EXPECT_EQ(0, access(10, 13)) << "all used up or removed";
}

TEST(FaultPlan, ConcurrentCallsTakeExactlyTheCount) {
  fault_plan p{kOps};
  constexpr int kThreads = 4, kCalls = 500, kCount = 777;
  ASSERT_EQ(0, p.arm(0, any, 5, 100, kCount));
  std::vector<int> failed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; i++)
        if (p.take(0, static_cast<uint64_t>(i))) failed[t]++;
    });
  for (auto &t : threads) t.join();
  int total = 0;
  for (int f : failed) total += f;
  EXPECT_EQ(kCount, total);
  EXPECT_EQ(0u, p.size());
}

TEST(CallLog, CountsPerOpAndKeepsTheLastEntries) {
  struct Call {
    int op;
    int arg;
  };
  hostos::ctl::call_log<Call> log{kOps, 3};
  for (int i = 0; i < 5; i++) log.note(i % 2, Call{i % 2, i});
  log.note(kOps, Call{kOps, 99});  // out of range: kept, not counted
  EXPECT_EQ(3u, log.calls(0));
  EXPECT_EQ(2u, log.calls(1));
  EXPECT_EQ(0u, log.calls(kOps));
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(3, log.at(0)->arg);
  EXPECT_EQ(99, log.at(2)->arg);
  EXPECT_FALSE(log.at(3));
  EXPECT_EQ(1u, log.count_if([](const Call &c) { return c.op == 0; }));
  log.clear_entries();
  EXPECT_EQ(0u, log.size());
  EXPECT_EQ(3u, log.calls(0)) << "counts run until the reset";
  log.clear();
  EXPECT_EQ(0u, log.calls(0));
}

// The reset clears exactly the ops called since the last one, however many resets came before.
TEST(CallLog, EachResetClearsEveryOpCalledSinceTheLast) {
  hostos::ctl::call_log<> log{kOps};
  for (int round = 0; round < 3; round++) {
    for (int op = round; op < kOps; op++)
      for (int i = 0; i <= op; i++) log.note(op);
    for (int op = 0; op < kOps; op++) EXPECT_EQ(op < round ? 0u : uint64_t(op + 1), log.calls(op)) << round << " " << op;
    log.clear();
    for (int op = 0; op < kOps; op++) EXPECT_EQ(0u, log.calls(op)) << round << " " << op;
  }
  log.note(1);
  log.note(1);
  EXPECT_EQ(2u, log.calls(1)) << "counting starts again from 0";
  log.clear();
  EXPECT_EQ(0u, log.calls(1));
}

TEST(KeyName, StableDistinctAndNeverTheWildcard) {
  EXPECT_EQ(hostos_ctl_key_name("optics"), hostos_ctl_key_name("optics"));
  EXPECT_NE(hostos_ctl_key_name("optics"), hostos_ctl_key_name("optics_err"));
  EXPECT_EQ(hostos_ctl_key_name(nullptr), hostos_ctl_key_name(""));
  for (const char *n : {"", "a", "/dev/optics_driver_0"}) EXPECT_NE(HOSTOS_CTL_ANY, hostos_ctl_key_name(n)) << n;
}

}  // namespace
