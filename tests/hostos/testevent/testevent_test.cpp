// The test-event stand-in: suites, firing onto the suite's manager (never the test thread), the peer check and
// failure injection.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/testevent/testevent_ctl.h"
#include "hostos_test.h"

namespace {

// Checks that firing a test event queues its handler on the event manager the suite was registered
// with, instead of running it inside the fire call. A case registers a table of handlers, fires
// one by suite name and test id, then drains the manager so the handler can store its arguments in
// g_seen. That record is shared by the whole file, so the fixture clears it and makes a fresh
// manager before each case.
struct Seen {
  int calls = 0;
  uint32_t id = 0;
  std::string input;
} g_seen;

void handler(uint32_t id, char *input) {
  ++g_seen.calls;
  g_seen.id = id;
  g_seen.input = input;
}

class TestEventTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    g_seen = Seen{};
    evm_ = hostos_evm_new("testevent_test");
  }
  void TearDown() override {
    // Registered suites were given the manager's pointer, so the control state is reset while the
    // manager still exists.
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = nullptr;
};

TEST_F(TestEventTest, FiredTestsRunOnTheSuitesManager) {
  const test_event_entry table[] = {{1, 0, handler}, {4, 0, handler}};
  ASSERT_EQ(0, test_event_init_tests_v2("suite_a", 0, evm_, table, 2));
  // A name already in use gives 17 (EEXIST) and a null manager 22 (EINVAL); neither adds a suite,
  // so the count stays 1.
  EXPECT_EQ(17, test_event_init_tests_v2("suite_a", 0, evm_, table, 2));
  EXPECT_EQ(22, test_event_init_tests_v2("suite_b", 0, nullptr, table, 2));
  EXPECT_EQ(1u, hostos_testevent_suite_count());
  peer_identity_t me{PEER_LOCAL, (uint32_t)getuid(), getpid(), 0};
  ASSERT_EQ(0, hostos_testevent_fire("suite_a", 4, "in#put", &me));
  EXPECT_EQ(0, g_seen.calls) << "posted, not run on the caller";
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1, g_seen.calls);
  EXPECT_EQ(4u, g_seen.id);
  EXPECT_EQ("in#put", g_seen.input);
  // The table holds ids 1 and 4 only, so id 2 gives 2 (ENOENT), just as an unknown suite does.
  EXPECT_EQ(2, hostos_testevent_fire("suite_a", 2, "", &me)) << "no such test";
  EXPECT_EQ(2, hostos_testevent_fire("suite_x", 1, "", &me)) << "no such suite";
  peer_identity_t stranger{PEER_LOCAL, (uint32_t)getuid() + 777, 1, 0};
  EXPECT_EQ(PEER_POLICY_REFUSED, hostos_testevent_fire("suite_a", 1, "", &stranger));
  EXPECT_EQ(PEER_POLICY_REFUSED, hostos_testevent_fire("suite_a", 1, "", nullptr));
  // Draining again proves the refused fires queued nothing: the call count is still 1.
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1, g_seen.calls);
  EXPECT_EQ(0, test_event_close_tests("suite_a"));
  EXPECT_EQ(2, test_event_close_tests("suite_a"));
}

TEST_F(TestEventTest, InitAndCloseFailures) {
  const test_event_entry table[] = {{1, 0, handler}};
  // The last argument arms the fault for one call, so the identical init below succeeds.
  hostos_testevent_ctl_fail(HOSTOS_TESTEVENT_OP_INIT, hostos_ctl_key_name("suite_a"), 0x33, 0, 1);
  EXPECT_EQ(0x33, test_event_init_tests_v2("suite_a", 0, evm_, table, 1));
  EXPECT_EQ(0u, hostos_testevent_suite_count());
  ASSERT_EQ(0, test_event_init_tests_v2("suite_a", 0, evm_, table, 1));
  hostos_testevent_ctl_fail(HOSTOS_TESTEVENT_OP_CLOSE, HOSTOS_CTL_ANY, 0x44, 0, 1);
  EXPECT_EQ(0x44, test_event_close_tests("suite_a"));
  EXPECT_EQ(1u, hostos_testevent_suite_count());
  // The injected failure is counted as a call too: one failed and one successful init make 2.
  EXPECT_EQ(2u, hostos_testevent_ctl_calls(HOSTOS_TESTEVENT_OP_INIT));
  hostos_testevent_ctl_reset();
  EXPECT_EQ(0u, hostos_testevent_suite_count());
}

}  // namespace
