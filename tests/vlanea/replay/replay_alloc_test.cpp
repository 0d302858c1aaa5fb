// Replay when memory runs out (allocation failure replaces operator new for the whole program: plain builds only):
// the notification answers 0 whichever allocation fails, a start builds its tree whole or not at all, and an end
// without memory for its stale list deletes nothing and still closes the windows.
#include <utility>

#include "alloc_fail.h"
#include "replay_fixture.h"

namespace replay_alloc_cases {

using namespace replay_world;

const std::vector<std::string> kClosed{"-extlif", "-l2port", "-l2intf", "-l3intf", "-fhrp"};

std::vector<std::string> closings(const std::vector<std::string> &w) {
  std::vector<std::string> out;
  for (const std::string &s : w)
    if (s[0] == '-') out.push_back(s);
  return out;
}

TEST_F(Replay, StartWithoutMemoryBuildsItsTreeWholeOrNotAtAll) {
  world();
  const uint32_t all[] = {kPort, kSubL2, kSubL3, kL2Port, kBundle, kSubL3Bdl, kBvi};
  bool without_tree = false;
  const int made = lctest::fail_each_allocation(
      [] {
        const size_t log = hostos_npuobj_ctl_log_size();
        const uint32_t rc = notif(VLANEA_REPLAY_START);
        return std::make_pair(rc, log);
      },
      [&](std::pair<uint32_t, size_t> r) {
        lctest::fail_allocation_after(-1);
        EXPECT_EQ(0u, r.first);
        EXPECT_EQ(1u, REPLAY_FLAG);
        if (dnx_ether_ea_replay_root != nullptr) {
          EXPECT_EQ(7u, dnx_ether_ea_replay_count);
          dnx_ether_ea_clear_mark(7, all);  // the host replays everything: nothing to sweep
        } else {
          without_tree = true;
        }
        const int snap = hostos_npuobj_ctl_snapshot();
        EXPECT_EQ(0u, notif(0x2));
        std::vector<char> diff(4096);
        EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, diff.data(), diff.size()));
        EXPECT_STREQ("", diff.data());
        EXPECT_EQ(kClosed, closings(windows(r.second)));
      });
  EXPECT_GT(made, 1) << "the start allocates its handle list and its tree";
  EXPECT_TRUE(without_tree);
}

TEST_F(Replay, EndWithoutMemoryForItsStaleListDeletesNothing) {
  world();
  enable_debug({4});
  const char *const texts[] = {"ETHER-EA : ENOMEM for del_req ifh", "ETHER-EA : ENOMEM for del_req parent",
                               "ETHER-EA : ENOMEM for del_req itnf_type", "ETHER-EA : ENOMEM for del_req is_l2"};
  for (int n = 0; n < 4; n++) {  // the stale list's four arrays are the end's first allocations
    SCOPED_TRACE(n);
    EXPECT_FALSE(printed(texts[n]));
    ASSERT_EQ(0u, notif(VLANEA_REPLAY_START));
    ASSERT_NE(nullptr, dnx_ether_ea_replay_root);
    const int snap = hostos_npuobj_ctl_snapshot();
    const size_t log = hostos_npuobj_ctl_log_size(), pm = hostos_portmapper_sent();
    const auto traced = vlanea_test::records_of("ether_ea/error", tp::replay_no_memory).size();
    lctest::fail_allocation_after(n);
    EXPECT_EQ(0u, notif(0x2));
    lctest::fail_allocation_after(-1);
    EXPECT_EQ(nullptr, dnx_ether_ea_replay_root);
    const auto now = vlanea_test::records_of("ether_ea/error", tp::replay_no_memory);
    ASSERT_EQ(traced + 1, now.size());
    EXPECT_EQ(static_cast<uint64_t>(n + 2), now.back().words[0]) << "which array";
    EXPECT_TRUE(printed(texts[n]));
    std::vector<char> diff(4096);
    EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, diff.data(), diff.size()));
    EXPECT_STREQ("", diff.data());
    EXPECT_TRUE(vlanea_world::pm_records_since(pm).empty());
    EXPECT_EQ(kClosed, windows(log));
  }
}

}  // namespace replay_alloc_cases
