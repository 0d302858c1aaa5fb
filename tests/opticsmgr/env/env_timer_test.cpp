// The environment context and its timers on the virtual clock: contexts, records and the tree made once, the DOM
// leaf's first tick and interval, the round robin over the card's controllers with the ports it skips, the gate and
// the periodic operation, and the LED reports of every tick.
#include <gtest/gtest.h>

#include "env_fixture.h"

namespace {

using envtest::Call;
using envtest::EnvTest;

constexpr uint64_t kSecNs = 1000000000ull;

TEST_F(EnvTest, ContextsRecordsTreeAndLeavesAreMadeOnce) {
  card_->controller[1].start_port = 4;
  init_env();
  optics_env_ctx *e = env();
  optics_env_init(0, 0);
  EXPECT_EQ(e, env()) << "one context per card";
  EXPECT_EQ(8u, e->ctrl[0].port_count);
  EXPECT_EQ(2u, e->ctrl[1].port_count);
  EXPECT_EQ(4u, e->ctrl[1].ports[0].port) << "records numbered from the first port";
  EXPECT_EQ(5u, e->ctrl[1].ports[1].port);
  EXPECT_EQ(-1, e->ctrl[0].cursor);
  EXPECT_EQ(30u, e->first_poll_s);
  EXPECT_EQ(3u, e->ctrl[1].slot);
  EXPECT_EQ(0u, e->ctrl[2].port_count);
  void *tree = e->tree;
  ASSERT_NE(nullptr, tree);
  EXPECT_EQ(0, optics_lib_snmp_timer_init(0));
  EXPECT_EQ(tree, e->tree);
  EXPECT_TRUE(envtest::traced_count("optics_env", "Env lib init already done. Skipping re-init.") >= 1);

  // The DOM leaf once, 30 s out; the LED leaf once per process; nothing without a context or tree.
  const uint64_t now = hostos_clock_mono_ns();
  EXPECT_EQ(0, optics_env_port_timer_start(0));
  EXPECT_EQ(0, optics_env_port_timer_start(0));
  // Card 5 has no context, so the start is refused with 2, and the LED start for card 6 with
  // CERR_POSIX_EINVAL; just one of the two refusals writes the trace checked below.
  EXPECT_EQ(2, optics_env_port_timer_start(5));
  EXPECT_EQ(0, optics_env_led_timer_start(0));
  EXPECT_EQ(0, optics_env_led_timer_start(0));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_env_led_timer_start(6));
  EXPECT_TRUE(envtest::traced_count("optics_env_err", "timer tree it not initialized") == 1);
  const auto l = leaves();
  ASSERT_EQ(2u, l.size());
  for (const auto &leaf : l) {
    EXPECT_EQ(now + 30 * kSecNs, leaf.due_ns);
    EXPECT_EQ(tree, leaf.tree);
  }
  EXPECT_NE(l[0].type, l[1].type);

  // The LED leaf's expiry does nothing: it is neither restarted nor stopped.
  advance_ms(30000);
  int led_leaves = 0;
  // The same 30 s also bring the first DOM tick, so the sum picks out the LED leaf by its type; it
  // is still listed, with expired at 1.
  for (const auto &leaf : leaves()) led_leaves += leaf.type == OPTICS_ENV_LEAF_LED && leaf.expired == 1;
  EXPECT_EQ(1, led_leaves);

  // Releasing a controller's records leaves it without records until its next initialisation.
  EXPECT_EQ(0, optics_env_port_buf_free(0, 1));
  EXPECT_EQ(0u, e->ctrl[1].port_count);
  EXPECT_EQ(nullptr, e->ctrl[1].ports);
  optics_env_init(0, 1);
  EXPECT_EQ(2u, e->ctrl[1].port_count);
}

TEST_F(EnvTest, TicksPollOnePortEachInRoundRobinAndSkipWhatMustNotBeRead) {
  for (uint32_t j = 0; j < 8; ++j) port(0, j).pd_port_ops[OPTICS_PORT_OP_DOM_POLL_GATE] =
      reinterpret_cast<optics_pd_fn>(envtest::gate_op);
  port(1, 0).pd_port_ops[OPTICS_PORT_OP_DOM_POLL_GATE] = reinterpret_cast<optics_pd_fn>(envtest::gate_op);
  pf_->gate_answer = 0;  // only the handler's gate call: one per polled port
  struct Row {
    const char *what;
    void (*setup)(optics_card_ctx *, optics_driver_ctx *);
    std::vector<Call> want;  // gate calls of the first five ticks
  };
  // In the first row five ticks give three gate calls: ports 1 and 3 of controller 0 and port 0 of
  // controller 1 take one tick each, and the other two go to the ends of the controllers. A port
  // that must not be read leaves no entry, and the order of the rest stays.
  const Row rows[] = {
      {"present ports, a tick per controller boundary", [](optics_card_ctx *, optics_driver_ctx *) {},
       {{0, 1}, {0, 3}, {1, 0}}},
      {"module firmware upgrade running",
       [](optics_card_ctx *card, optics_driver_ctx *) { card->controller[0].optics[3].fw_upgrade_in_progress = 1; },
       {{0, 1}, {1, 0}}},
      {"odd port in port mode 2",
       [](optics_card_ctx *card, optics_driver_ctx *) { card->controller[0].optics[1].port_mode = 2; }, {{0, 3}, {1, 0}}},
      {"even port in port mode 2",
       [](optics_card_ctx *card, optics_driver_ctx *) { card->controller[1].optics[0].port_mode = 2; },
       {{0, 1}, {0, 3}, {1, 0}}},
      {"driver not initialised", [](optics_card_ctx *, optics_driver_ctx *c) { c->initialized = 0; }, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The reset gives each row a new context and a single leaf, but the card and driver structures
    // belong to the fixture, so the code below puts back each field that a row's setup may have
    // changed.
    optics_env_reset();
    for (uint32_t c = 0; c < 2; ++c)
      for (optics_ctx &p : card_->controller[c].optics) {
        p.state = OPTICS_STATE_NO_MODULE;
        p.fw_upgrade_in_progress = 0;
        p.port_mode = 0;
      }
    port(0, 1).state = OPTICS_STATE_PRESENT;
    port(0, 3).state = OPTICS_STATE_PRESENT_INIT;
    port(1, 0).state = OPTICS_STATE_PRESENT;
    ctx_->initialized = 1;
    r.setup(card_, ctx_);
    init_env();
    ASSERT_EQ(0, optics_env_port_timer_start(0));
    pf_->gates.clear();
    advance_ms(29999);
    EXPECT_TRUE(pf_->gates.empty()) << "the first tick comes 30 s after the start";
    advance_ms(1);
    // Steps of 500 ms match the default interval, so each one fires one tick; with the first at 30
    // s that makes five.
    for (int tick = 1; tick < 5; ++tick) advance_ms(500);
    EXPECT_EQ(r.want, pf_->gates);
    const auto l = leaves();
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ(0, l[0].expired);
    EXPECT_EQ(hostos_clock_mono_ns() + 500000000ull, l[0].due_ns) << "re-armed for 500 ms";
  }
  // The platform's interval replaces the default.
  ctx_->dom_tick[0] = 2;
  ctx_->dom_tick[1] = 5;
  advance_ms(500);
  EXPECT_EQ(hostos_clock_mono_ns() + 2 * kSecNs + 5, leaves().at(0).due_ns);
}

TEST_F(EnvTest, AFailingGateSkipsThePortButTicksAndLedReportsGoOn) {
  port(0, 1).state = OPTICS_STATE_PRESENT;
  port(0, 1).pd_port_ops[OPTICS_PORT_OP_DOM_POLL_GATE] = reinterpret_cast<optics_pd_fn>(envtest::gate_op);
  port(0, 1).pd_port_ops[OPTICS_PORT_OP_PERIODIC] = reinterpret_cast<optics_pd_fn>(envtest::periodic_op);
  port(0, 1).periodic_enable = 1;
  Optics_Ctrl_ctx &ctl = card_->controller[0];
  // One LED id is enough to turn the reports on for the controller: 8 requests are expected, one
  // for each of its ports, not 1.
  ctl.num_led_eids = 1;
  ctl.pd_ctrl_ops[OPTICS_CTRL_OP_LED_STATE_GET] = reinterpret_cast<optics_pd_fn>(envtest::led_op);
  init_env();
  const morl_eid led = envtest::make_id(0x13, 0);
  for (uint32_t j = 0; j < 8; ++j) ASSERT_EQ(0, optics_env_set_led_eid(&led, 0, 0, j));
  pf_->gate_rc = 5;
  ASSERT_EQ(0, optics_env_port_timer_start(0));
  advance_ms(30000);
  EXPECT_EQ(1u, pf_->gates.size());
  EXPECT_TRUE(pf_->reads.empty());
  EXPECT_EQ(1u, pf_->periodic.size()) << "the periodic operation does not depend on the gate";
  EXPECT_EQ(8u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_LED_STATUS)) << "LED report of every port of the controller";
  // With the first one this makes 21 ticks of 8 reports, 168 in all; each tick reports every port,
  // whichever port it polls.
  for (int tick = 0; tick < 20; ++tick) advance_ms(500);
  EXPECT_EQ(168u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_LED_STATUS)) << "ticks go on";
  EXPECT_EQ(1u, leaves().size());

  // The periodic operation needs a present module and its enable word.
  pf_->periodic.clear();
  port(0, 1).periodic_enable = 0;
  // Twenty ticks take the round robin past port 1 again, so an empty list shows that the enable
  // word decides, and not that the port's turn has not come.
  for (int tick = 0; tick < 20; ++tick) advance_ms(500);
  EXPECT_TRUE(pf_->periodic.empty());
  morl_eid copy = led;
  inv_util_free_morl_tsi(&copy);
}

TEST_F(EnvTest, LedReportsCarryTheMappedCodeAndTheOperStateOfEveryPort) {
  Optics_Ctrl_ctx &ctl = card_->controller[0];
  ctl.num_led_eids = 8;
  ctl.pd_ctrl_ops[OPTICS_CTRL_OP_LED_STATE_GET] = reinterpret_cast<optics_pd_fn>(envtest::led_op);
  // Controller 1 gets the operation but no LED ids; the count of 8 further down shows that the ids
  // are what enables reporting.
  card_->controller[1].pd_ctrl_ops[OPTICS_CTRL_OP_LED_STATE_GET] = reinterpret_cast<optics_pd_fn>(envtest::led_op);
  init_env();
  std::vector<morl_eid> ids;
  for (uint32_t j = 0; j < 8; ++j) {
    ids.push_back(envtest::make_id(0x13, j));
    ASSERT_EQ(0, optics_env_set_led_eid(&ids.back(), 0, 0, j));
    pf_->led_state[j] = j;
  }
  EXPECT_EQ(2, optics_env_set_led_eid(&ids[0], 0, 0, OPTICS_MAX_PORTS));
  EXPECT_EQ(2, optics_env_set_led_eid(&ids[0], 4, 0, 0));
  // The oper state goes out plus one: 0, 1 and 2 become 1, 2 and 3 in opers.
  rec(0, 6).oper_state = 1;
  rec(0, 7).oper_state = 2;
  ASSERT_EQ(0, optics_env_port_timer_start(0));
  advance_ms(30000);
  // Indexed by the LED state, which equals the port number here: states 0 to 4 map to 1 to 5, then
  // 5 to 8, 6 to 9 and 7 to 0.
  const int64_t codes[8] = {1, 2, 3, 4, 5, 8, 9, 0};
  const int64_t opers[8] = {1, 1, 1, 1, 1, 1, 2, 3};
  for (uint32_t j = 0; j < 8; ++j) {
    EXPECT_EQ(codes[j], hostos_cpmi_led_code(envtest::text(ids[j]).c_str())) << j;
    EXPECT_EQ(opers[j], hostos_cpmi_oper_state(envtest::text(ids[j]).c_str())) << j;
  }
  EXPECT_EQ(8u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_LED_STATUS)) << "controller 1 has no LED ids";
  EXPECT_EQ(8u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_OPER_STATE));
  cpmi_led_status led;
  ASSERT_EQ(sizeof led, hostos_cpmi_last_raw(HOSTOS_CPMI_REQ_LED_STATUS, &led, sizeof led));
  EXPECT_EQ(2u, led.two40);
  EXPECT_EQ(0u, led.zero48);
  EXPECT_EQ(14, led.byte56);
  cpmi_oper_state oper;
  uint32_t count = 0;
  uint8_t flag = 0;
  ASSERT_EQ(0, hostos_cpmi_last_oper(&oper, &count, &flag));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(0xff, flag);
  EXPECT_EQ(0x0e, oper.present);
  EXPECT_EQ(hostos_clock_mono_ns() / kSecNs, oper.ts_sec);

  // A refused report is traced and the next port still goes.
  hostos_cpmi_ctl_fail(HOSTOS_CPMI_REQ_LED_STATUS, hostos_ctl_key_name(envtest::text(ids[2]).c_str()), 5, 0, 1);
  advance_ms(500);
  EXPECT_EQ(1u, envtest::traced_count("optics_env_err", "Failed to notify led sensor data for port 2"));
  // The first tick gave 8 and this one 7: the refused request for port 2 is not counted.
  EXPECT_EQ(15u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_LED_STATUS));
  for (morl_eid &m : ids) inv_util_free_morl_tsi(&m);
}

TEST_F(EnvTest, TestValueAndOutOfRangeIndexesAreRefused) {
  init_env();
  // The arguments are card, port, controller, value, so the port comes before the controller here,
  // while rec takes the controller first.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_env_set_test_val(8, 1, 0, 3)) << "card without context";
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_env_set_test_val(0, 1, 2, 3)) << "controller without records";
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_env_set_test_val(0, 2, 1, 3)) << "port beyond the records";
  EXPECT_EQ(3u, envtest::traced_count("optics_env_err", "is NULL"));
  EXPECT_EQ(0, optics_env_set_test_val(0, 1, 1, 3));
  EXPECT_EQ(3.0f, rec(1, 1).test_val);
  EXPECT_EQ(1u, envtest::traced_count("optics_env", "env ctx for port 1 ctrl 1 test_val 3 "));

  // The alarm poll passes port numbers: with a first port of 4 they run past controller 1's two records.
  card_->controller[1].start_port = 4;
  // Controller 1 has two records, indexes 0 and 1, so 4 and 5 must be refused with a trace before
  // any module read.
  optics_lib_env_inv_poller(0, 1, 4);
  optics_lib_env_inv_poller(0, 1, 5);
  EXPECT_TRUE(pf_->reads.empty());
  EXPECT_EQ(2u, envtest::traced_count("optics_env_err", "No sensor record for port"));

  envtest::PortIds ids(1);
  // The setters answer 2 for an index out of range: card 8, controller 2 without records, port 8
  // after records 0 to 7. The release and unregister calls are refused the same way, with a null
  // handle passed.
  EXPECT_EQ(2, optics_env_set_voltage_eid(&ids.volt, 8, 0, 1));
  EXPECT_EQ(2, optics_env_set_bias_eids(ids.bias, 0, 2, 1));
  EXPECT_EQ(2, optics_env_set_ext_eids(ids.ext, 0, 0, 8));
  EXPECT_EQ(2, optics_env_set_cpmi_handle(8, 1));
  EXPECT_EQ(2, optics_env_set_port_num(8, 0, 0));
  EXPECT_EQ(2, optics_env_port_release(nullptr, 8, 0, 0));
  EXPECT_EQ(2, optics_env_port_unregister(nullptr, 0, 0, 50));
}

}  // namespace
