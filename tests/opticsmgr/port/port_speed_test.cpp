// The port speed: quad, configured speed, port mode and module rules over a described card.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "optics_queue.h"
#include "port_fixture.h"

namespace porttest {
namespace {

using PortSpeed = PortTest;

// Port 0 of controller 0 described by the case; quads 1 (25G) and 2 (10G) on the controller.
std::string speed_card(const std::string &card_words, const std::string &lines) {
  return small_card(card_words, "", lines);
}

TEST_F(PortSpeed, RulesInOrder) {
  struct Case {
    const char *what;
    std::string card_words, lines;
    std::function<void(optics_ctx &)> setup;
    uint32_t want;
  };
  auto no_module = [](optics_ctx &p) { p.state = OPTICS_STATE_NO_MODULE; };
  auto configured = [](uint32_t kbps) {
    return [kbps](optics_ctx &p) {
      p.is_speed_changed = 1;
      p.config_speed = kbps;
    };
  };
  const std::string m100 = "module 0 0 type=100 speed=100000000\n";
  const Case cases[] = {
      {"10G quad without a module, mode 0", "", "port 0 0 quad=2\n", nullptr, 10 * G},
      {"10G quad without a module, mode 4", "", "port 0 0 quad=2 mode=4\n", nullptr, 10 * G},
      {"10G quad without a module, mode 12", "", "port 0 0 quad=2 mode=12\n", nullptr, 10 * G},
      {"10G quad with a 25G module", "", "port 0 0 quad=2\nmodule 0 0 speed=25000000\n", nullptr, 10 * G},
      {"10G quad with a 100G module falls to the configured speed", "", "port 0 0 quad=2\n" + m100, configured(40 * G),
       40 * G},
      {"10G quad with a 100G module falls to the port mode", "", "port 0 0 quad=2 mode=4\n" + m100, nullptr, 200 * G},
      {"25G quad without a module", "", "port 0 0 quad=1\n", nullptr, 25 * G},
      {"25G quad with a module asks the card's quad speed", "", "port 0 0 quad=1 quad_speed=50000000\n" + m100,
       nullptr, 50 * G},
      {"25G quad: a quad speed of 0 gives the quad's 25G", "", "port 0 0 quad=1 quad_speed=0\n" + m100, nullptr,
       25 * G},
      {"25G quad: a failing quad speed read gives the quad's 25G", "", "port 0 0 quad=1 quad_speed=50000000\n" + m100,
       [](optics_ctx &) {
         ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_QUAD_SPEED),
                                           HOSTOS_CARD_KEY(0, 0), 5, 0, -1));
       },
       25 * G},
      {"25G quad in mode 12", "", "port 0 0 quad=1 mode=12\n", nullptr, 50 * G},
      {"25G quad in mode 12, port deleted", "", "port 0 0 quad=1 mode=12 deleted_modes=12\n", nullptr, 0},
      {"configured speed", "", m100, configured(25 * G), 25 * G},
      {"mode 4 without a module", "", "port 0 0 mode=4\n", no_module, 200 * G},
      {"mode 2", "", "port 0 0 mode=2\n" + m100, nullptr, 400 * G},
      {"mode 2, deleted", "", "port 0 0 mode=2 deleted_modes=2\n" + m100, nullptr, 0},
      {"mode 1 without a module", "", "port 0 0 mode=1\n", nullptr, 100 * G},
      {"mode 1, module below 100G", "", "port 0 0 mode=1\nmodule 0 0 speed=40000000\n", nullptr, 40 * G},
      {"mode 9, module above 100G", "", "port 0 0 mode=9\nmodule 0 0 speed=400000000\n", nullptr, 100 * G},
      {"mode 10, deleted", "", "port 0 0 mode=10 deleted_modes=10\n" + m100, nullptr, 0},
      {"mode 12", "", "port 0 0 mode=12\n" + m100, nullptr, 50 * G},
      {"mode 13 without a module", "", "port 0 0 mode=13\n", nullptr, 25 * G},
      {"mode 13 with a 10G module", "", "port 0 0 mode=13\nmodule 0 0 speed=10000000\n", nullptr, 10 * G},
      {"no module, known default", "", "port 0 0 speed=400000000\n", nullptr, 400 * G},
      {"no module, default 0", "", "port 0 0 speed=0\n", nullptr, 0},
      {"no module, default 200G is not a known default", "", "port 0 0 speed=200000000\n", nullptr, 0},
      {"module speed", "", "module 0 0 speed=40000000\n", nullptr, 40 * G},
      {"speed override wins in the module rule", "", m100,
       [](optics_ctx &p) {
         p.speed_override_valid = 1;
         p.speed_override = 123;
       },
       123},
      {"speed override does not win over a port mode", "", "port 0 0 mode=4\n" + m100,
       [](optics_ctx &p) {
         p.speed_override_valid = 1;
         p.speed_override = 123;
       },
       200 * G},
      {"no_default_2x100 caps the module at the default", " no_default_2x100=1",
       "port 0 0 speed=100000000\nmodule 0 0 speed=400000000\n", nullptr, 100 * G},
      {"the second skip byte caps the module at the default", "", "port 0 0 skip2=1\nmodule 0 0 speed=400000000\n",
       nullptr, 100 * G},
      {"a module with a default of 0 reports 0", "", "port 0 0 speed=0\n" + m100, nullptr, 0},
      {"quad index 15 from the platform applies no quad rule", "", "port 0 0 quad=15\n" + m100, nullptr, 100 * G},
      {"quad index 255 from the platform applies no quad rule", "", "port 0 0 quad=255\n", nullptr, 100 * G},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build(speed_card(c.card_words, c.lines));
    Optics_Ctrl_ctx &ctrl = card()->controller[0];
    ctrl.quad_speed[1] = OPTICS_QUAD_SPEED_25G;
    ctrl.quad_speed[2] = OPTICS_QUAD_SPEED_10G;
    optics_ctx *p = port(0, 0);
    if (c.setup) c.setup(*p);
    EXPECT_EQ(c.want, optics_get_port_speed(0xdead, p));
  }
}

TEST_F(PortSpeed, TracesOfTheRules) {
  build(speed_card("", "port 0 0 speed=200000000\nport 0 1 quad=15\nport 0 2 quad=255\nport 0 3 quad=2\n"));
  card()->controller[0].quad_speed[2] = OPTICS_QUAD_SPEED_10G;
  EXPECT_EQ(0u, optics_get_port_speed(0, port(0, 0)));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Unknown qsfp speed 0xbebc200 for port 0"));
  optics_get_port_speed(0, port(0, 1));
  optics_get_port_speed(0, port(0, 2));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Port 1: quad 15 from the platform is outside the controller's quads"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Port 2: quad 255 from the platform is outside the controller's quads"));
  EXPECT_EQ(10 * G, optics_get_port_speed(0, port(0, 3)));
  EXPECT_TRUE(optest::has_trace_line("optics", "quad=2  port=3"));
}

TEST_F(PortSpeed, FailingReadsUseTheZeroDefault) {
  build(speed_card("", "port 0 0 quad=2\nmodule 0 0 speed=25000000\nmodule 0 1 speed=40000000\n"));
  card()->controller[0].quad_speed[2] = OPTICS_QUAD_SPEED_10G;
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED), HOSTOS_CTL_ANY, 5, 0, -1));
  // The 10G quad's module cannot be read: the module rule reads nothing either.
  EXPECT_EQ(0u, optics_get_port_speed(0, port(0, 0)));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Failed to read qsfp speed for port 0"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Failed to read optics speed for port 0"));
  // A failing default-speed read: the default counts as unread and the module speed stands.
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED), HOSTOS_CTL_ANY, 5, 0, 0));
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_DEFAULT_SPEED),
                                    HOSTOS_CTL_ANY, 5, 0, -1));
  EXPECT_EQ(40 * G, optics_get_port_speed(0, port(0, 1)));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Failed to read optics default speed for port 1 rc 5"));
}

TEST_F(PortSpeed, MissingOperationsAreSkipped) {
  struct Slot {
    int kind, op;
    uint32_t want;
  } slots[] = {
      {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_QUAD, 40 * G},    // no quad: the module's speed
      {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_QUAD_SPEED, 25 * G},   // the 25G quad's own speed
      {HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED, 50 * G},          // the quad speed still answers
      {HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_DEFAULT_SPEED, 50 * G},
  };
  for (const Slot &s : slots) {
    SCOPED_TRACE(testing::Message() << s.kind << "/" << s.op);
    TearDown();
    SetUp();
    ASSERT_EQ(0, hostos_card_null_op(s.kind, s.op, -1, -1));
    build(speed_card("", "port 0 0 quad=1 quad_speed=50000000\nmodule 0 0 speed=40000000\n"));
    card()->controller[0].quad_speed[1] = OPTICS_QUAD_SPEED_25G;
    EXPECT_EQ(s.want, optics_get_port_speed(0, port(0, 0)));
  }
  // Neither the module's speed nor its default can be read: the module rule answers 0.
  TearDown();
  SetUp();
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED, -1, -1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_DEFAULT_SPEED, -1, -1));
  build(speed_card("", "module 0 0 speed=40000000\n"));
  EXPECT_EQ(0u, optics_get_port_speed(0, port(0, 0)));
  port(0, 0)->state = OPTICS_STATE_NO_MODULE;
  EXPECT_EQ(100 * G, optics_get_port_speed(0, port(0, 0))) << "the assumed default of a port without a module";
}

TEST_F(PortSpeed, SpeedNames) {
  struct Case {
    uint32_t kbps;
    const char *name;
  } cases[] = {{1 * G, "1G"},     {10 * G, "10G"},   {25 * G, "25G"},   {40 * G, "40G"},  {50 * G, "50G"},
               {100 * G, "100G"}, {200 * G, "200G"}, {400 * G, "400G"}, {800 * G, "800G"}, {0, "None"},
               {300 * G, "None"}, {0xffffffffu, "None"}};
  for (const Case &c : cases) EXPECT_STREQ(c.name, optics_speed_name(c.kbps)) << c.kbps;
}

}  // namespace
}  // namespace porttest
