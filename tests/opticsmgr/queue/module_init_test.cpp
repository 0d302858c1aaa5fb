// Module initialisation workers of a controller update: which ports qualify, what the platform layer is asked,
// and that every worker started is joined (threaded on cards that run port threads; run under TSan).
#include <gtest/gtest.h>

#include "hostos/sim/card/card_ctl.h"
#include "optics_queue.h"
#include "queue_fixture.h"

namespace queuetest {
namespace {

// Checks how a controller update re-initialises modules, by counting platform port operations and
// trace lines. Some tests call the worker directly with a port argument; the others queue an
// update request and let it start the workers. A worker uninitialises the module and then
// initialises it, and the update is sent once the workers are done. The counts run from the last
// clearing of the card log or the last fixture start, so a test with several steps has to reset
// between them.
class ModuleInitTest : public QueueTest {
 protected:
  static size_t inits(int port) { return calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, port); }
  static size_t uninits(int port) { return calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_DELETE, 0, port); }
  static size_t speed_sets(int port) { return calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SET_SPEED, 0, port); }
  static size_t lines_with(const std::string &text) {
    size_t n = 0;
    for (const std::string &l : optest::trace_lines("optics")) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(ModuleInitTest, PortsWithoutAWorkingModuleAreLeftAlone) {
  start(card_text(4));
  for (uint32_t state : {OPTICS_STATE_NO_MODULE, OPTICS_STATE_XCVR_DISABLED}) {
    SCOPED_TRACE(state);
    // Without this, calls logged during start or for the previous state would be counted too.
    hostos_card_log_clear();
    p(1)->state = state;
    optics_port_thread_arg arg{p(1), 0};
    EXPECT_EQ(nullptr, optics_controller_module_init_thread(&arg));
    EXPECT_EQ(0u, inits(1) + uninits(1));
  }
  EXPECT_TRUE(optest::has_trace_line("optics", "START INIT THREAD: Controller 0 Optics 1"));
  EXPECT_TRUE(optest::has_trace_line("optics", "END INIT THREAD: Controller 0 Optics 1"));
  EXPECT_EQ(nullptr, optics_controller_module_init_thread(nullptr));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "optics_controller_module_init_thread: args NULL"));
}

TEST_F(ModuleInitTest, AFailingUninitStillLeadsToInit) {
  start(card_text(4));
  // Makes the uninit of port 2 on controller 0 fail with error 5. The worker must only trace the
  // error and go on to init.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_DELETE), HOSTOS_CARD_KEY(0, 2), 5, 0, 1);
  optics_port_thread_arg arg{p(2), 0};
  optics_controller_module_init_thread(&arg);
  EXPECT_EQ(1u, inits(2));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 2, module uninit failed, err 5"));
}

struct ThreadCase {
  const char *name;
  // Extra words for the controller's line in the card text; " threads=1" selects real worker
  // threads.
  const char *ctrl_words;
  size_t joins;
};

TEST_F(ModuleInitTest, ASpeedChangeReinitialisesEveryPortAndJoinsEveryWorkerBeforeSending) {
  // Three ports give three joins with threads and none inline, while the spawn line is traced
  // three times either way.
  const ThreadCase cases[] = {{"port threads", " threads=1", 3}, {"inline", "", 0}};
  for (const ThreadCase &c : cases) {
    SCOPED_TRACE(c.name);
    start(card_text(4, "", c.ctrl_words));
    ASSERT_EQ(0u, add_update_req_to_list(update_req({0, 1, 2}, OP_TYPE_SPEED_CHG)));
    for (int q = 0; q < 3; ++q) {
      EXPECT_EQ(1u, speed_sets(q));
      EXPECT_EQ(1u, uninits(q));
      EXPECT_EQ(1u, inits(q));
    }
    EXPECT_EQ(3u, lines_with("SPAWN INIT THREAD"));
    EXPECT_EQ(c.joins, lines_with("JOIN INIT THREAD"));
    EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
    // Each case needs a fresh fixture, since the trace and send counts are exact. The closing
    // SetUp also leaves a live fixture for the TearDown that the test framework runs after the
    // last case.
    TearDown();
    SetUp();
  }
}

TEST_F(ModuleInitTest, OnlyPortsWithASpeedOperationQualify) {
  // The operation is removed before start, and without it neither port gets a worker, even with
  // threads on.
  hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SET_SPEED, 0, -1);
  start(card_text(4, "", " threads=1"));
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0, 1}, OP_TYPE_SPEED_CHG)));
  EXPECT_EQ(0u, lines_with("SPAWN INIT THREAD"));
  EXPECT_EQ(0u, lines_with("START INIT THREAD"));
  EXPECT_EQ(0u, inits(0) + inits(1));
}

TEST_F(ModuleInitTest, ARemovedSpeedIsNotPushedButTheModuleIsStillReinitialised) {
  start(card_text(4));
  Batch b;
  // A delete event means the speed configuration was removed, so there is no speed to set.
  b.item.whichevent = OPTICS_CFG_EVENT_DELETE;
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED, add_update_req_to_list(update_req({3}, OP_TYPE_SPEED_CHG, &b.item)));
  EXPECT_EQ(0u, speed_sets(3));
  EXPECT_EQ(1u, inits(3));
  // An insertion update re-initialises only a port whose configured speed applies.
  hostos_card_log_clear();
  // The first update was never completed and still heads port 3's queue; the next one would wait
  // behind it.
  remove_req_from_op_list(0, 3, 0);
  // Only port 3 gets the flag, so port 2 in the same request serves as the counterexample.
  p(3)->is_speed_changed = 1;
  ASSERT_EQ(0u, add_update_req_to_list(update_req({2, 3}, OP_TYPE_OIR)));
  EXPECT_EQ(0u, inits(2));
  EXPECT_EQ(1u, inits(3));
}

}  // namespace
}  // namespace queuetest
