// Events of the simulated card reach the manager through the callbacks of its input record, on the event manager
// the record names, whatever thread the test injects them from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos_test.h"

namespace {

// Must match the "slot=6" in the card text that SetUp selects, because the expected keys are built
// from it.
constexpr uint32_t kEventsSlot = 6;

// One callback run, as seen from inside the callback. What a and b hold depends on the callback:
// on_oir stores the inserted flag in a, while on_board stores the event in a and the board type in
// b.
struct Seen {
  int slot = -1;  // input record slot of the callback
  std::thread::id thread;
  uint64_t key = 0;
  uint32_t port = 0, a = 0, b = 0;
  std::string text;
  // Text stays empty for a null pointer as well as for an empty string, so this flag tells the two
  // apart.
  bool null_text = false;
  uint64_t presence_in_cb = 0;
};
// No lock guards this. It relies on the callbacks running only while the test thread drains an
// event manager, after the injecting thread has been joined.
std::vector<Seen> g_seen;
// The callbacks are plain functions with no context argument, so on_oir reaches the driver's
// operations through this pointer.
const optics_pd_init_output *g_out = nullptr;

// The result encodes the slot, so a log entry can be matched to the callback that answered: slot 0
// gives 100, slot 8 gives 108.
int record(int slot, uint64_t key, uint32_t port, uint32_t a, uint32_t b) {
  Seen s;
  s.slot = slot;
  s.thread = std::this_thread::get_id();
  s.key = key;
  s.port = port;
  s.a = a;
  s.b = b;
  g_seen.push_back(s);
  return 100 + slot;
}

int on_oir(optics_pd_ctrl_id key, uint32_t port, uint32_t inserted) {
  int rc = record(0, key, port, inserted, 0);
  // The manager reads presence back from inside the callback: it already shows the change.
  uint64_t bm[3] = {};
  g_out->ctrl[OPTICS_PD_KEY_CTRL(key)].ops.presence_get(key, 0, bm);
  // Relies on record() having already pushed this run's entry, so back() is the right one. Only
  // the first bitmap word is kept, which covers every port these tests insert into.
  g_seen.back().presence_in_cb = bm[0];
  return rc;
}
int on_module_event(optics_pd_ctrl_id key, uint32_t port, int event, uint8_t *raised) {
  return record(1, key, port, static_cast<uint32_t>(event), *raised);
}
int on_retimer(optics_pd_ctrl_id key, uint32_t phy, int event, uint8_t *raised) {
  return record(2, key, phy, static_cast<uint32_t>(event), *raised);
}
// The answer goes out through the two pointers, and the value from record() is dropped because the
// callback returns void.
void on_bo_mode(optics_pd_ctrl_id key, uint32_t port, uint32_t *bo, uint32_t *mode) {
  *bo = 8;
  *mode = 4;
  record(4, key, port, 0, 0);
}
int on_npu(optics_pd_ctrl_id key, uint32_t port, uint32_t code) { return record(5, key, port, code, 0); }
int on_hi_ber(optics_pd_ctrl_id key, uint32_t port) { return record(6, key, port, 0, 0); }
int on_syslog(const char *text, int slot) {
  record(slot, 0, 0, 0, 0);
  g_seen.back().null_text = text == nullptr;
  // Assigning a null char pointer to a std::string is undefined, hence the check.
  if (text) g_seen.back().text = text;
  return 0;
}
int on_syslog_notify(const char *text) { return on_syslog(text, 7); }
int on_syslog_error(const char *text) { return on_syslog(text, 11); }
int on_link(optics_pd_ctrl_id key, uint32_t port, uint8_t state, uint32_t reason) {
  return record(8, key, port, state, reason);
}
// Returns a speed instead of the usual 100 + slot, so the test can find that exact number in the
// log's out field.
uint32_t on_quad(optics_pd_ctrl_id key, uint32_t port, uint32_t quad) {
  record(9, key, port, quad, 0);
  return 25000000;
}

int on_board(optics_pd_ctrl_id key, uint32_t port, uint32_t event, uint32_t board_type) {
  return record(12, key, port, event, board_type);
}
int on_resync_end() { return record(13, 0, 0, 0, 0); }
int on_timing(optics_phy_timing_desc *d, uint32_t value) { return record(14, 0, d->port, d->state, value); }

// Each test gets a started card with two controllers, an event manager that runs only when the
// test drains it, and an input record filled with the callbacks above. The board, resync and
// timing callbacks are left to the test that needs them.
class CardEvents : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    unsetenv("HOSTOS_CARD");
    // The vector is global and would otherwise carry entries over from an earlier test in the same
    // process.
    g_seen.clear();
    evm_ = hostos_evm_new("card_events");
    ASSERT_NE(nullptr, evm_);
    out_ = std::make_unique<optics_pd_init_output>();
    memset(out_.get(), 0, sizeof *out_);
    g_out = out_.get();
    // Controller 0 has ports 0 to 7 and PHYs 0 and 1. Controller 1 has ports 8 to 11 and no PHYs.
    // The bad-target cases and the expected port numbers depend on this layout.
    const char *card =
        "card slot=6\nctrl 0 ports=8 phys=2\nctrl 1 start=8 ports=4\n"
        "port 0 0-7 speed=100000000\n"
        "module 0 1 type=201 speed=100000000 name=DESCRIBED\n";
    char err[128];
    ASSERT_EQ(0, hostos_card_select_text(card, strlen(card), err, sizeof err)) << err;
    in_.oir_cb = on_oir;
    in_.module_event_cb = on_module_event;
    in_.retimer_isr_cb = on_retimer;
    in_.get_port_bo_and_mode = on_bo_mode;
    in_.npu_port_notify_cb = on_npu;
    in_.hi_ber_cb = on_hi_ber;
    in_.syslog_notify_cb = on_syslog_notify;
    in_.link_state_cb = on_link;
    in_.get_quad_port_speed = on_quad;
    in_.syslog_error_cb = on_syslog_error;
    in_.evm = evm_;
    ASSERT_EQ(0, optics_driver_pd_init(&in_, out_.get()));
    // Drops what start-up logged, so the counts in the tests cover only their own calls.
    hostos_card_log_clear();
  }
  void TearDown() override {
    // The card is reset while the event manager named in its input record still exists; only then
    // is the manager destroyed.
    hostos_card_ctl_reset();
    event_manager_destroy(evm_);
    g_out = nullptr;
    HostosTest::TearDown();
  }
  void *evm_ = nullptr;
  optics_pd_init_input in_{};
  std::unique_ptr<optics_pd_init_output> out_;
};

TEST_F(CardEvents, EveryEventRunsItsCallbackOnTheEventManagersThread) {
  std::thread injector([] {
    EXPECT_EQ(0, hostos_card_insert_module(0, 3, nullptr));
    EXPECT_EQ(0, hostos_card_remove_module(1, 9));
    EXPECT_EQ(0, hostos_card_module_event(0, 2, 1, 1));
    EXPECT_EQ(0, hostos_card_retimer_isr(0, 1, 6, 0));
    EXPECT_EQ(0, hostos_card_ask_bo_and_mode(0, 4));
    EXPECT_EQ(0, hostos_card_npu_notify(0, 5, 3));
    EXPECT_EQ(0, hostos_card_hi_ber(0, 6));
    EXPECT_EQ(0, hostos_card_syslog(0, "hello"));
    EXPECT_EQ(0, hostos_card_link_state(1, 10, 1, 2));
    EXPECT_EQ(0, hostos_card_ask_quad_speed(0, 7, 2));
    EXPECT_EQ(0, hostos_card_syslog(1, nullptr));
  });
  // With the join done, all eleven events are queued in injection order before any runs, so the
  // results can be compared by index.
  injector.join();
  EXPECT_TRUE(g_seen.empty());  // nothing ran on the injecting thread
  EXPECT_EQ(11, hostos_evm_run_until_idle(evm_));
  ASSERT_EQ(11u, g_seen.size());
  // Rows follow the injection order. Ports are numbered across the whole card: the removal on
  // controller 1 reports port 9, not 1.
  struct Want {
    int slot;
    uint32_t ctrl, port, a, b;
  } want[] = {{0, 0, 3, 1, 0}, {0, 1, 9, 0, 0}, {1, 0, 2, 1, 1}, {2, 0, 1, 6, 0}, {4, 0, 4, 0, 0}, {5, 0, 5, 3, 0},
              {6, 0, 6, 0, 0}, {7, 0, 0, 0, 0}, {8, 1, 10, 1, 2}, {9, 0, 7, 2, 0}, {11, 0, 0, 0, 0}};
  for (size_t i = 0; i < 11; ++i) {
    const Seen &s = g_seen[i];
    EXPECT_EQ(want[i].slot, s.slot) << i;
    EXPECT_EQ(std::this_thread::get_id(), s.thread) << i;
    // The syslog callbacks receive no key, so their entries hold 0.
    if (want[i].slot != 7 && want[i].slot != 11) {
      EXPECT_EQ(OPTICS_PD_KEY(want[i].ctrl, kEventsSlot), s.key) << i;  // controller << 32 | slot
    }
    EXPECT_EQ(want[i].port, s.port) << i;
    EXPECT_EQ(want[i].a, s.a) << i;
    EXPECT_EQ(want[i].b, s.b) << i;
  }
  EXPECT_EQ("hello", g_seen[7].text);
  EXPECT_TRUE(g_seen[10].null_text);
  // The callbacks' answers are in the log, with what they wrote back (the OIR callback's own presence reads are
  // logged between them).
  std::vector<hostos_card_call> cbs;
  for (size_t i = 0; i < hostos_card_log_size(); ++i) {
    hostos_card_call c{};
    ASSERT_EQ(0, hostos_card_log_get(i, &c));
    if (c.kind == HOSTOS_CARD_CALLBACK) cbs.push_back(c);
  }
  ASSERT_EQ(11u, cbs.size());
  // The insertion and the removal each ran on_oir, which reads presence once.
  EXPECT_EQ(2u, hostos_card_log_count(HOSTOS_CARD_CTRL_OP, 0, -1, -1));
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(want[i].slot, cbs[i].op) << i;
  EXPECT_EQ(100, cbs[0].rc);
  EXPECT_EQ(1u, cbs[0].arg);
  EXPECT_EQ(0, cbs[4].rc);  // the breakout/mode callback has no result
  // Breakout 8 goes in the high half and mode 4 in the low half, giving 0x800000004.
  EXPECT_EQ((uint64_t{8} << 32) | 4, cbs[4].out);
  EXPECT_EQ(108, cbs[8].rc);
  hostos_card_call c = cbs[9];
  EXPECT_EQ(25000000u, c.out);
}

TEST_F(CardEvents, InsertionAndRemovalChangeTheCageBeforeTheCallbackRuns) {
  hostos_card_module m{213, 400000000, "QSFPDD-2x200G"};
  ASSERT_EQ(0, hostos_card_insert_module(0, 5, &m));
  ASSERT_EQ(0, hostos_card_insert_module(0, 1, nullptr));  // the described module
  ASSERT_EQ(0, hostos_card_insert_module(0, 6, nullptr));  // nothing described: a plain module
  EXPECT_EQ(3, hostos_evm_run_until_idle(evm_));
  ASSERT_EQ(3u, g_seen.size());
  // The first callback, for port 5, already sees port 1 as well: the cage changes when the event
  // is injected, not when it is delivered. Bits 5 and 1 make 0x22.
  EXPECT_EQ(1ull << 5 | 1ull << 1, g_seen[0].presence_in_cb & (1ull << 5 | 1ull << 1));
  uint32_t type = 0, speed = 0;
  char name[64];
  ASSERT_EQ(0, out_->ctrl[0].port[5].ops.optics_type(OPTICS_PD_KEY(0, kEventsSlot), 5, &type, name, 63, nullptr, nullptr));
  EXPECT_EQ(213u, type);
  EXPECT_STREQ("QSFPDD-2x200G", name);
  ASSERT_EQ(0, out_->ctrl[0].port[1].ops.optics_type(OPTICS_PD_KEY(0, kEventsSlot), 1, &type, name, 63, nullptr, nullptr));
  EXPECT_STREQ("DESCRIBED", name);
  ASSERT_EQ(0, out_->ctrl[0].port[6].ops.optics_speed(OPTICS_PD_KEY(0, kEventsSlot), 6, &speed));
  EXPECT_EQ(100000000u, speed);  // the port's nominal speed

  ASSERT_EQ(0, hostos_card_remove_module(0, 5));
  EXPECT_EQ(1, hostos_evm_run_until_idle(evm_));
  EXPECT_EQ(0u, g_seen.back().presence_in_cb & (1ull << 5));
  // An empty cage answers 19, so type and name are not looked at afterwards.
  EXPECT_EQ(19, out_->ctrl[0].port[5].ops.optics_type(OPTICS_PD_KEY(0, kEventsSlot), 5, &type, name, 63, nullptr, nullptr));
  hostos_card_port_info i{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 5, &i));
  EXPECT_EQ(0u, i.present);
}

TEST_F(CardEvents, BadTargetsAndMissingCallbacksAreRefused) {
  struct Case {
    int rc;
    int (*fn)();
  } cases[] = {
      {22, [] { return hostos_card_insert_module(2, 0, nullptr); }},   // no controller 2
      {22, [] { return hostos_card_insert_module(16, 0, nullptr); }},
      {22, [] { return hostos_card_remove_module(0, 104); }},
      {22, [] { return hostos_card_retimer_isr(0, 2, 5, 1); }},          // two PHYs
      {22, [] { return hostos_card_retimer_isr(1, 0, 5, 1); }},          // controller 1 has none
      {22, [] { return hostos_card_link_state(0, 0xffffffffu, 1, 0); }},
  };
  for (const auto &c : cases) EXPECT_EQ(c.rc, c.fn());
  // A refused call must queue nothing, so there is nothing to run.
  EXPECT_EQ(0, hostos_evm_run_until_idle(evm_));
  EXPECT_TRUE(g_seen.empty());

  // A start-up that gave no callback for a slot, or no event manager: nothing can be delivered.
  optics_pd_init_input bare{};
  // The event manager is set, so the -1 results below come from the missing callbacks alone.
  bare.evm = evm_;
  ASSERT_EQ(0, optics_driver_pd_init(&bare, out_.get()));
  EXPECT_EQ(-1, hostos_card_hi_ber(0, 1));
  EXPECT_EQ(-1, hostos_card_syslog(1, "x"));
  // Here every callback from SetUp is kept and only the event manager is absent.
  optics_pd_init_input no_evm = in_;
  no_evm.evm = nullptr;
  ASSERT_EQ(0, optics_driver_pd_init(&no_evm, out_.get()));
  EXPECT_EQ(-1, hostos_card_insert_module(0, 0, nullptr));
  EXPECT_EQ(0, hostos_evm_run_until_idle(evm_));
  EXPECT_TRUE(g_seen.empty());
  // Before any start-up there is no card to deliver from.
  hostos_card_ctl_reset();
  EXPECT_EQ(22, hostos_card_insert_module(0, 0, nullptr));
}

TEST_F(CardEvents, BoardInsertionRebuildsTheOutputAndKeepsThePortState) {
  // Leaves two marks to look for after the rebuild: port 1 initialised and port 4 occupied.
  ASSERT_EQ(0, out_->ctrl[0].port[1].ops.optics_oir_init(OPTICS_PD_KEY(0, kEventsSlot), 1, nullptr));
  ASSERT_EQ(0, hostos_card_insert_module(0, 4, nullptr));
  auto again = std::make_unique<optics_pd_init_output>();
  memset(again.get(), 0, sizeof *again);
  ASSERT_EQ(0, optics_driver_controller_pd_init(&in_, again.get()));
  EXPECT_EQ(2u, again->num_controllers);
  EXPECT_EQ(8u, again->ctrl[1].start_port);
  hostos_card_port_info i{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &i));
  EXPECT_EQ(1u, i.initialised);
  ASSERT_EQ(0, hostos_card_port_info_get(0, 4, &i));
  EXPECT_EQ(1u, i.present);
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_CTRL_PD_INIT, -1, -1));
  // A fresh start-up forgets it.
  ASSERT_EQ(0, optics_driver_pd_init(&in_, again.get()));
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &i));
  EXPECT_EQ(0u, i.initialised);
  ASSERT_EQ(0, hostos_card_port_info_get(0, 4, &i));
  EXPECT_EQ(0u, i.present);
  // The insertion on port 4 is still queued. It is run here, while g_out and the event manager are
  // still valid.
  hostos_evm_run_until_idle(evm_);
}

TEST_F(CardEvents, BoardTimingAndResyncEventsUseTheRecordsTheManagerHandedOver) {
  // Nothing handed over yet: nothing to call.
  EXPECT_EQ(-1, hostos_card_board_event(1, 0, 0x99));
  EXPECT_EQ(-1, hostos_card_resync_end());
  EXPECT_EQ(-1, hostos_card_timing_event(3, 1, 0));
  // A second event manager shows that each event goes to the one named in its own record.
  void *other = hostos_evm_new("card_events_hal");
  ASSERT_NE(nullptr, other);
  optics_controller_hal_rec hal{on_board, nullptr, on_resync_end, other};
  ASSERT_EQ(0, optics_driver_controller_hal_init(&hal));
  phy_tmg_lib_rec tmg{};
  tmg.evm = evm_;
  tmg.kind = 2;
  tmg.timing_cb = on_timing;
  uint32_t tout;
  ASSERT_EQ(0, phy_tmg_lib_init(&tmg, &tout));
  std::thread injector([] {
    EXPECT_EQ(0, hostos_card_board_event(1, 0, 0x99));
    EXPECT_EQ(0, hostos_card_board_event(1, 1, 0));
    EXPECT_EQ(0, hostos_card_resync_end());
    EXPECT_EQ(0, hostos_card_timing_event(3, 1, 42));
    // Controller 16 is refused and queues nothing, which is why the second manager runs three
    // events and not four.
    EXPECT_EQ(22, hostos_card_board_event(16, 0, 0));
  });
  injector.join();
  EXPECT_EQ(1, hostos_evm_run_until_idle(evm_));  // only the timing event is on the main manager
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(14, g_seen[0].slot);
  EXPECT_EQ(3u, g_seen[0].port);
  EXPECT_EQ(1u, g_seen[0].a);
  EXPECT_EQ(42u, g_seen[0].b);
  // Entries follow the order of draining, not of injection: the timing event was injected last but
  // is entry 0, and the board and resync events follow as 1 to 3.
  EXPECT_EQ(3, hostos_evm_run_until_idle(other));
  ASSERT_EQ(4u, g_seen.size());
  EXPECT_EQ(12, g_seen[1].slot);
  EXPECT_EQ(OPTICS_PD_KEY(1, kEventsSlot), g_seen[1].key);
  EXPECT_EQ(0u, g_seen[1].a);
  EXPECT_EQ(0x99u, g_seen[1].b);
  EXPECT_EQ(1u, g_seen[2].a);
  EXPECT_EQ(13, g_seen[3].slot);
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_CALLBACK, HOSTOS_CARD_CB_RESYNC_END, -1, -1));
  EXPECT_EQ(2u, hostos_card_log_count(HOSTOS_CARD_CALLBACK, HOSTOS_CARD_CB_BOARD, 1, -1));
  // The hal record names the second manager, so the card is reset before that manager is
  // destroyed. TearDown then resets the card once more.
  hostos_card_ctl_reset();
  event_manager_destroy(other);
}

}  // namespace
