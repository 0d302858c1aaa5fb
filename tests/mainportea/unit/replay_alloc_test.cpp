// The replay start when its node array cannot be had (allocation failure replaces operator new for the whole
// program: plain builds only): no tree, neither the object store nor the host told, the process goes on; the next
// start builds the tree.
#include <cstring>

#include "alloc_fail.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos_test.h"
#include "mainportea.h"

namespace {

class MainPortReplayAlloc : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_ctl_reset_all();
    mainportea::reset_state_for_tests();
    ASSERT_EQ(0u, dpa_veea_ltrace_init());
  }
  void TearDown() override {
    mainportea::reset_state_for_tests();
    dpa_veea_ltrace_close();
    lctest::HostosTest::TearDown();
  }
  // Records of trace point `id` in `buffer`.
  static size_t records(const char *buffer, uint64_t id) {
    struct count {
      uint64_t id;
      size_t n;
    } c{id, 0};
    ltrace_ctl_records(
        buffer,
        [](const ltrace_show_record *r, void *p) {
          auto *k = static_cast<count *>(p);
          if (r->id == k->id) k->n++;
          return 0;
        },
        &c);
    return c.n;
  }
  static size_t replay_starts() {
    size_t n = 0;
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) == 0 && c.oper == HOSTOS_NPUOBJ_REPLAY_START) n++;
    }
    return n;
  }
};

TEST_F(MainPortReplayAlloc, ANodeArrayThatCannotBeHadLeavesNoTreeAndTellsNobody) {
  const uint32_t ifhs[] = {0x1000, 0x2000, 0x3000};
  lctest::fail_allocation_after(0);
  dpa_vether_ea_trigger_replay(3, ifhs);
  const bool untouched = lctest::allocation_failure_pending();
  lctest::fail_allocation_after(-1);
  ASSERT_FALSE(untouched) << "the node array is the start's first allocation";
  EXPECT_EQ(nullptr, mainportea::state().replay_root);
  EXPECT_EQ(nullptr, mainportea::state().replay_nodes);
  EXPECT_EQ(1u, records("veea/error", mainportea::tp::replay_no_memory));
  EXPECT_EQ(0u, replay_starts());
  EXPECT_EQ(0u, records("veea/event", mainportea::tp::replay_host_result)) << "the host was not asked";

  // The next start tries again.
  dpa_vether_ea_trigger_replay(3, ifhs);
  EXPECT_NE(nullptr, mainportea::state().replay_root);
  EXPECT_EQ(3u, mainportea::state().replay_count);
  EXPECT_EQ(1u, records("veea/error", mainportea::tp::replay_no_memory));
  EXPECT_EQ(1u, replay_starts());
  EXPECT_EQ(1u, records("veea/event", mainportea::tp::replay_host_result));
}

}  // namespace
