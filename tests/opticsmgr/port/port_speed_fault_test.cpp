// The port-speed fault (module speed against the port's limits, configured speed against the module) and the
// completion of a configured speed change.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostos/sim/fm/fm_ctl.h"
#include "optics_coh_records.h"
#include "optics_config.h"
#include "optics_queue.h"
#include "port_fixture.h"

namespace porttest {
namespace {

constexpr uint32_t kFault = OPTICS_FM_FAULT_PORT_SPEED_UNSUP;

class SpeedFault : public PortTest {
 protected:
  // Port 0 allows at most 100G and holds a module of the given speed and type.
  void build_port(uint32_t module_kbps, uint32_t type = 100, const std::string &extra = "") {
    build(small_card("", " max_speed=100000000",
                     extra + "module 0 0 speed=" + std::to_string(module_kbps) + " type=" + std::to_string(type) + "\n"));
  }
  static int declares() { return static_cast<int>(hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE)); }
};

TEST_F(SpeedFault, ModuleSpeedAgainstThePortsLimits) {
  struct Case {
    const char *what;
    uint32_t module, type, bo, if_speed, speed;
    bool raised;
  } cases[] = {
      {"faster than allowed", 400 * G, 100, 0, 0, 0, true},
      {"within the maximum", 100 * G, 100, 0, 0, 0, false},
      {"400G in a 4x100 breakout", 400 * G, 100, OPTICS_BO_4X100, 0, 0, false},
      {"400G in a 2x100 breakout of another type", 400 * G, 100, OPTICS_BO_GAUI_2X100, 0, 0, true},
      {"type 208 in 2x100", 400 * G, 208, OPTICS_BO_GAUI_2X100, 0, 0, false},
      {"type 220 in 1x100", 400 * G, 220, OPTICS_BO_1X100, 0, 0, false},
      {"type 208 in 3x100", 400 * G, 208, OPTICS_BO_3X100, 0, 0, false},
      {"type 207 in 2x100", 400 * G, 207, OPTICS_BO_GAUI_2X100, 0, 0, true},
      {"type 208 in 4x25", 400 * G, 208, OPTICS_BO_4X25, 0, 0, true},
      {"equal to the interface speed", 400 * G, 100, 0, 400 * G, 0, false},
      {"equal to the port speed", 400 * G, 100, 0, 0, 400 * G, false},
  };
  for (const Case &c : cases) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (before ? ", raised before" : ", clear before"));
      TearDown();
      SetUp();
      build_port(c.module, c.type);
      optics_ctx *p = port(0, 0);
      p->bo_type = c.bo;
      p->optics_type = c.type;
      p->if_speed = c.if_speed;
      p->speed = c.speed;
      p->alarm_flags[kFault].declared = before ? 1 : 0;
      const int n = declares();
      optics_check_port_speed_supported(0, 0, 0);
      EXPECT_EQ(c.raised, declared(p, kFault));
      // Only a change is declared: raising a raised fault or clearing a clear one does nothing.
      EXPECT_EQ(c.raised != before ? 1 : 0, declares() - n);
    }
  }
  EXPECT_TRUE(optest::has_trace_line(
      "optics", "For Port 0, controller 0 default_speed 100000000, max_allowed_speed 100000000, optics_speed "
                "400000000, optics->if_speed 0 optics->speed 400000000 optics->breakout_type 0"));
}

TEST_F(SpeedFault, PortsLeftAlone) {
  struct Case {
    const char *what;
    std::function<void(optics_ctx &)> setup;
    bool configured_check_too;
  } cases[] = {
      {"no module", [](optics_ctx &p) { p.state = OPTICS_STATE_NO_MODULE; }, true},
      {"transceiver disabled", [](optics_ctx &p) { p.state = OPTICS_STATE_XCVR_DISABLED; }, true},
      // The unsupported module only stops the limits check.
      {"module unsupported", [](optics_ctx &p) { p.alarm_flags[OPTICS_FM_FAULT_UNSUPPORTED].declared = 1; }, false},
  };
  for (const Case &c : cases) {
    for (uint8_t before : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << int(before));
      TearDown();
      SetUp();
      build_port(before ? 100 * G : 400 * G);  // a verdict opposite to the flag, were the port checked
      optics_ctx *p = port(0, 0);
      c.setup(*p);
      p->alarm_flags[kFault].declared = before;
      const int n = declares();
      optics_check_port_speed_supported(0, 0, 0);
      if (c.configured_check_too) {
        p->config_speed = 1;
        optics_port_speed_unsup_alarm(p, nullptr);
      }
      EXPECT_EQ(before, p->alarm_flags[kFault].declared);
      EXPECT_EQ(n, declares());
    }
  }
}

TEST_F(SpeedFault, ConfiguredSpeedDecidesAloneWhileInForce) {
  struct Case {
    uint32_t module, config;
    bool raised;
  } cases[] = {
      {400 * G, 400 * G, false},  // equal
      {400 * G, 100 * G, false},  // the card calls it compatible
      {100 * G, 400 * G, true},
      {25 * G, 40 * G, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.module << " " << c.config);
    TearDown();
    SetUp();
    build_port(c.module);
    optics_ctx *p = port(0, 0);
    p->is_speed_changed = 1;
    p->config_speed = c.config;
    p->alarm_flags[kFault].declared = 1;
    optics_check_port_speed_supported(0, 0, 0);
    EXPECT_EQ(c.raised, declared(p, kFault));
    EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_MAX_ALLOWED_SPEED));
    EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_IS_BREAKOUT_CFG_SPPRTD));
  }
}

TEST_F(SpeedFault, BreakoutTheModuleAcceptsClears) {
  struct Case {
    uint32_t bo;
    bool raised;
  } cases[] = {{OPTICS_BO_4X25, false}, {OPTICS_BO_NONE, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bo);
    TearDown();
    SetUp();
    // The port runs 4x25, which the module accepts.
    build(small_card("", " max_speed=100000000 bo=5", "module 0 0 speed=400000000 breakouts=5\n"));
    optics_ctx *p = port(0, 0);
    p->bo_type = c.bo;
    p->alarm_flags[kFault].declared = 1;
    optics_check_port_speed_supported(0, 0, 0);
    EXPECT_EQ(c.raised, declared(p, kFault));
  }
}

TEST_F(SpeedFault, MissingMaximumUsesTheDefaultSpeed) {
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_MAX_ALLOWED_SPEED, -1, -1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_IS_BREAKOUT_CFG_SPPRTD, -1, -1));
  build_port(400 * G, 100, "port 0 0 speed=400000000 max_speed=1\n");
  optics_check_port_speed_supported(0, 0, 0);
  EXPECT_FALSE(declared(port(0, 0), kFault));
  TearDown();
  SetUp();
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_MAX_ALLOWED_SPEED, -1, -1));
  build_port(400 * G);
  optics_check_port_speed_supported(0, 0, 0);
  EXPECT_TRUE(declared(port(0, 0), kFault));
}

TEST_F(SpeedFault, ConfiguredSpeedAgainstTheModule) {
  optics_cfg_item set{}, modify{}, del{}, set_and_delete{};
  set.whichevent = OPTICS_CFG_EVENT_SET;
  modify.whichevent = OPTICS_CFG_EVENT_MODIFY;
  del.whichevent = OPTICS_CFG_EVENT_DELETE;
  set_and_delete.whichevent = OPTICS_CFG_EVENT_SET | OPTICS_CFG_EVENT_DELETE;
  struct Case {
    const char *what;
    uint32_t config;
    const optics_cfg_item *item;
    bool before, raised;
    int declares;
  } cases[] = {
      {"equal clears", 100 * G, nullptr, true, false, 1},
      {"equal, already clear: nothing declared", 100 * G, nullptr, false, false, 0},
      {"compatible clears", 40 * G, nullptr, true, false, 1},
      {"incompatible raises", 400 * G, nullptr, false, true, 1},
      {"incompatible raises again when raised", 400 * G, nullptr, true, true, 1},
      {"set raises", 400 * G, &set, false, true, 1},
      {"modify raises", 400 * G, &modify, false, true, 1},
      {"delete alone never raises", 400 * G, &del, false, false, 0},
      {"set with delete raises", 400 * G, &set_and_delete, false, true, 1},
      {"delete still clears", 100 * G, &del, true, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build_port(100 * G);
    optics_ctx *p = port(0, 0);
    p->config_speed = c.config;
    p->alarm_flags[kFault].declared = c.before ? 1 : 0;
    const int n = declares();
    optics_port_speed_unsup_alarm(p, c.item);
    EXPECT_EQ(c.raised, declared(p, kFault));
    EXPECT_EQ(c.declares, declares() - n);
  }
}

// Without the compatibility operation only an equal module speed clears; a failing breakout answer is no "yes".
TEST_F(SpeedFault, MissingCompatibilityAndFailingBreakoutAnswer) {
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED_COMPATIBLE, -1, -1));
  build_port(100 * G, 100, "port 0 0 bo=5\n");
  optics_ctx *p = port(0, 0);
  p->config_speed = 40 * G;
  optics_port_speed_unsup_alarm(p, nullptr);
  EXPECT_TRUE(declared(p, kFault));
  p->config_speed = 100 * G;
  optics_port_speed_unsup_alarm(p, nullptr);
  EXPECT_FALSE(declared(p, kFault));

  p->optics_type = 100;
  p->bo_type = OPTICS_BO_4X25;
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_IS_BREAKOUT_CFG_SPPRTD),
                                    HOSTOS_CARD_KEY(0, 0), 5, 0, -1));
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_MAX_ALLOWED_SPEED),
                                    HOSTOS_CARD_KEY(0, 0), 5, 0, -1));
  optics_check_port_speed_supported(0, 0, 0);
  EXPECT_TRUE(declared(p, kFault)) << "a failed maximum read leaves 0, below the module's 100G";
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Port 0: max allowed speed read failed, rc 5"));
}

TEST_F(SpeedFault, FailingDeclarationIsTracedAndLeavesThePort) {
  build_port(400 * G);
  ASSERT_EQ(0, hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_CTL_ANY, 9, 0, HOSTOS_CTL_UNTIL_CLEARED));
  optics_check_port_speed_supported(0, 0, 0);
  // No fault manager has registered yet: the flag stays set so that the registration's replay declares it.
  EXPECT_TRUE(declared(port(0, 0), kFault));
  EXPECT_EQ(OPTICS_STATE_PRESENT, port(0, 0)->state);
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "Failed to raise fault for type OPTICS_FM_FAULT_PORT_SPEED_UNSUP for port 0 with rc 9"));
  optics_check_port_speed_supported(8, 0, 0);
  optics_check_port_speed_supported(0, 16, 0);
  optics_check_port_speed_supported(0, 0, 104);
  optics_check_port_speed_supported(0, 0, 7);  // beyond the controller's ports
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "optics_check_port_speed_supported: card 0 controller 0 port 104 is not in the records"));
}

TEST_F(SpeedFault, SpeedSetCompletion) {
  build_port(100 * G, 100, "port 0 0 breakouts=5\n");
  optics_ctx *p = port(0, 0);
  std::vector<uint8_t> a(OPTICS_PD_HW_INFO_SIZE, 0x5a), b(OPTICS_PD_HW_INFO_SIZE, 0xa5);
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, nullptr, a.data(), b.data()));
  p->bo_type = OPTICS_BO_4X25;
  p->is_speed_changed = 1;
  p->config_speed = 40 * G;
  p->if_speed = 100 * G;
  optics_cfg_item item{};
  item.whichevent = OPTICS_CFG_EVENT_SET;
  p->restart_rec->coh.optics_alarm_bmp = 0x5;  // the non-coherent defaults clear it
  optics_speed_set_complete(0, 0, p, &item);
  EXPECT_EQ(40 * G, p->if_speed);
  EXPECT_FALSE(declared(p, kFault)) << "40G is compatible with the 100G module";
  EXPECT_EQ(0u, p->restart_rec->coh.optics_alarm_bmp) << "coherent defaults pushed";
  EXPECT_TRUE(optest::has_trace_line("optics", "Inst 0, Port 0, non-coherent optics, alarm bitmaps cleared"));
  EXPECT_EQ(0, memcmp(a.data(), p->hw_info, a.size()));
  EXPECT_EQ(0, memcmp(b.data(), p->hw_info2, b.size()));
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 0, &info));
  EXPECT_EQ(5u, info.bo_type);
  optics_chkpt_ha_port_rec rec{};
  ASSERT_TRUE(checkpointed(p, &rec));
  EXPECT_EQ(40 * G, rec.if_speed);
  EXPECT_EQ(0, memcmp(a.data(), rec.hw_info, a.size()));

  // Without a configured speed the interface speed stays; failures are traced and the port still checkpointed.
  p->is_speed_changed = 0;
  p->if_speed = 7;
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_INFO), HOSTOS_CARD_KEY(0, 0), 5,
                                    0, 1));
  p->bo_type = OPTICS_BO_4X10;  // the port refuses it
  optics_speed_set_complete(0, 0, p, nullptr);
  EXPECT_EQ(7u, p->if_speed);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Port 0 pd hw info read failed, err 5"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 0: Port mode config failed 0x16"));
  ASSERT_TRUE(checkpointed(p, &rec));
  EXPECT_EQ(7u, rec.if_speed);
}

TEST_F(SpeedFault, SpeedSetCompletionChangesNothingWithoutTheOperationOrAModule) {
  struct Case {
    bool null_set_speed;
    uint32_t state;
    const char *trace;
  } cases[] = {
      {true, OPTICS_STATE_PRESENT, "Optics speed set is not implemented by PD"},
      {false, OPTICS_STATE_NO_MODULE, "Controller 0 Port 0 Skipping optics access operations"},
      {false, OPTICS_STATE_XCVR_DISABLED, "Controller 0 Port 0 Skipping optics access operations"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    TearDown();
    SetUp();
    if (c.null_set_speed) {
      ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SET_SPEED, -1, -1));
    }
    build_port(100 * G);
    optics_ctx *p = port(0, 0);
    p->state = c.state;
    p->is_speed_changed = 1;
    p->config_speed = 400 * G;
    p->if_speed = 5;
    p->restart_rec->coh.optics_alarm_bmp = 0x5;
    memset(p->hw_info, 0x33, sizeof p->hw_info);
    optics_speed_set_complete(0, 0, p, nullptr);
    EXPECT_EQ(5u, p->if_speed);
    EXPECT_EQ(0x33, p->hw_info[0]);
    EXPECT_FALSE(declared(p, kFault));
    EXPECT_FALSE(checkpointed(p));
    EXPECT_EQ(0u, hostos_card_log_size());
    EXPECT_EQ(0x5u, p->restart_rec->coh.optics_alarm_bmp) << "no coherent defaults pushed";
    EXPECT_TRUE(optest::has_trace_line("optics", c.trace));
  }
  // A controller or port that is not the record's is refused.
  optics_speed_set_complete(1, 0, port(0, 0), nullptr);
  optics_speed_set_complete(0, 1, port(0, 0), nullptr);
  EXPECT_EQ(0u, hostos_card_log_size());
}

}  // namespace
}  // namespace porttest
