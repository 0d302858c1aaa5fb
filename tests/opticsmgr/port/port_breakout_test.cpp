// The breakout checks: the platform layer's verdicts with their syslog messages, the port-speed rule, and the
// breakouts each port mode allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optics_events.h"
#include "port_fixture.h"

namespace porttest {
namespace {

// Port 0 takes breakouts 5, 8 and 9 and holds a module that takes 8 only; port 1 may break out in port mode 1.
std::string breakout_card(bool v2) {
  return small_card(v2 ? " verify_v2=1" : "", " breakouts=5,8,9",
                    "port 0 0-3 speed=400000000\nport 0 1 bo_modes=1\nmodule 0 0 type=201 speed=400000000 breakouts=8\n");
}

// A first check that reports reason 1 (the hardware refuses, the port speed still decides).
int verify_reason_one(optics_pd_ctrl_id, uint32_t, uint32_t, const char *, uint32_t *reason, uint32_t, uint32_t) {
  *reason = 1;
  return 0;
}

class Breakout : public PortTest {
 protected:
  // The port runs this speed (a configured speed decides the port speed).
  void run_at(uint32_t kbps) {
    port(0, 0)->is_speed_changed = 1;
    port(0, 0)->config_speed = kbps;
  }
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Syslog &s : syslogs()) out.push_back(s.mnemonic + ": " + s.text);
    return out;
  }
};

const std::string kHw = "BREAKOUT_UNSUPPORTED_HW: Breakout mode configured is not supported on the hardware being used";
const std::string kModule =
    "BREAKOUT_UNSUPPORTED_MODULE: Breakout mode configured is not supported on the module inserted in port 0/3/0/0";

TEST_F(Breakout, FirstCheckReasonsThenThePortSpeed) {
  struct Case {
    const char *what;
    uint32_t bo, speed;
    bool fake_reason_one;
    int want;
    std::vector<std::string> syslog;
    size_t card_calls;
  } cases[] = {
      {"accepted: the speed decides (400G)", OPTICS_BO_2X100, 400 * G, false, 1, {}, 1},
      {"accepted: the speed decides (25G)", OPTICS_BO_2X100, 25 * G, false, 0, {}, 1},
      {"module refuses: message with the location, then the speed", OPTICS_BO_4X100, 400 * G, false, 1, {kModule}, 1},
      {"module refuses at 10G", OPTICS_BO_4X100, 10 * G, false, 0, {kModule}, 1},
      {"hardware refuses (reason 2): message and 0 at any speed", OPTICS_BO_4X10, 400 * G, false, 0, {kHw}, 1},
      {"reason 1: message, then the speed", OPTICS_BO_4X25, 100 * G, true, 1, {kHw}, 0},
      {"reason 1 at 1G", OPTICS_BO_4X25, 1 * G, true, 0, {kHw}, 0},
      {"breakout 14 has no name: the speed alone", OPTICS_BO_CFG_ONLY, 100 * G, false, 1, {}, 0},
      {"breakout 14 at 10G", OPTICS_BO_CFG_ONLY, 10 * G, false, 0, {}, 0},
      {"breakout 4 at 40G", 4, 40 * G, false, 1, {}, 0},
      {"breakout 4 at 25G", 4, 25 * G, false, 0, {}, 0},
      {"breakout none", OPTICS_BO_NONE, 400 * G, false, 0, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build(breakout_card(false));
    if (c.fake_reason_one)
      card()->card_ops[OPTICS_CARD_OP_VERIFY_BREAKOUT - 1] = reinterpret_cast<optics_pd_fn>(verify_reason_one);
    run_at(c.speed);
    EXPECT_EQ(c.want, optics_verify_breakout(c.bo, 0, 0, 0, 0));
    EXPECT_EQ(c.syslog, texts());
    EXPECT_EQ(c.card_calls, calls(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_VERIFY_BREAKOUT, 0, 0));
  }
}

TEST_F(Breakout, SecondCheckDecidesAlone) {
  struct Case {
    uint32_t bo, speed;
    int want;
  } cases[] = {
      {OPTICS_BO_2X100, 10 * G, 1},   // accepted even at a speed the first check's rule refuses
      {OPTICS_BO_4X100, 400 * G, 0},  // the module refuses
      {OPTICS_BO_4X10, 400 * G, 0},   // the hardware refuses
      {OPTICS_BO_CFG_ONLY, 10 * G, 0},  // no name: the speed rule
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bo);
    TearDown();
    SetUp();
    build(breakout_card(true));
    run_at(c.speed);
    EXPECT_EQ(c.want, optics_verify_breakout(c.bo, 0, 0, 0, 0));
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(0u, calls(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_VERIFY_BREAKOUT));
    const bool named = c.bo != OPTICS_BO_CFG_ONLY;
    EXPECT_EQ(named ? 1u : 0u, calls(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_VERIFY_BREAKOUT_V2, 0, 0));
    EXPECT_EQ(named, optest::has_trace_line("optics", "PD Verify PD V2"));
  }
}

TEST_F(Breakout, WithoutEitherCheckThePortSpeedDecides) {
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_VERIFY_BREAKOUT, -1, -1));
  build(breakout_card(false));
  run_at(100 * G);
  EXPECT_EQ(1, optics_verify_breakout(OPTICS_BO_4X10, 0, 0, 0, 0));
  run_at(25 * G);
  EXPECT_EQ(0, optics_verify_breakout(OPTICS_BO_4X10, 0, 0, 0, 0));
  EXPECT_TRUE(texts().empty());
}

// The whole table of port modes and the breakouts they allow.
TEST_F(Breakout, PortModeTable) {
  build(breakout_card(false));
  struct Row {
    uint32_t mode;
    std::vector<uint32_t> allowed;  // breakouts 1..16 that answer 1; breakout 0 always does
    bool invalid_mode;              // traced and answered 1 for every breakout
  } rows[] = {
      {0, {}, false},  // any
      {1, {3, 5, 7, 11}, false},
      {2, {9, 10}, false},
      {3, {7}, false},
      {4, {8}, false},
      {5, {3}, false},
      {6, {5}, false},
      {7, {}, true},
      {8, {11}, false},
      {9, {12}, false},
      {10, {9}, false},
      {11, {}, true},
      {12, {}, true},
      {13, {}, true},
      {14, {15}, false},
      {15, {}, true},
      {200, {}, true},
  };
  optics_ctx *p = port(0, 0);  // the card does not let port 0 break out in mode 1
  for (const Row &r : rows) {
    for (uint32_t bo = 0; bo <= 16; ++bo) {
      SCOPED_TRACE(testing::Message() << "mode " << r.mode << " breakout " << bo);
      p->port_mode = r.mode;
      p->bo_type = bo;
      const size_t before = optest::trace_lines("optics_err").size();
      bool want = bo == 0 || r.mode == 0 || r.invalid_mode;
      for (uint32_t a : r.allowed) want = want || a == bo;
      EXPECT_EQ(want ? 1 : 0, optics_portmode_bo_valid(p));
      const auto lines = optest::trace_lines("optics_err");
      const bool traced = lines.size() > before;
      EXPECT_EQ(r.invalid_mode && bo != 0, traced);
      if (traced) {
        EXPECT_EQ("Invalid portmode " + std::to_string(r.mode) + " breakout " + std::to_string(bo), lines.back());
      }
    }
  }
  // Mode 1 with 2x100 asks the card for the port (port 1 may, port 0 may not).
  p->port_mode = 1;
  p->bo_type = OPTICS_BO_2X100;
  EXPECT_EQ(0, optics_portmode_bo_valid(p));
  port(0, 1)->port_mode = 1;
  port(0, 1)->bo_type = OPTICS_BO_2X100;
  EXPECT_EQ(1, optics_portmode_bo_valid(port(0, 1)));
  EXPECT_EQ(1u, calls(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_MODE_BO_CHECK, 0, 1));
}

TEST_F(Breakout, ModeOneTwoByHundredWithoutTheCardCheck) {
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_MODE_BO_CHECK, -1, -1));
  build(breakout_card(false));
  port(0, 1)->port_mode = 1;
  port(0, 1)->bo_type = OPTICS_BO_2X100;
  EXPECT_EQ(0, optics_portmode_bo_valid(port(0, 1)));
}

}  // namespace
}  // namespace porttest
