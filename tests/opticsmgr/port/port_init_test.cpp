// Port initialisation over a small described card: the port record, its fault flags, the syslog messages, the
// card's call log and the checkpoint table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/sim/fm/fm_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_events.h"
#include "optics_servers.h"
#include "port_fixture.h"

namespace porttest {
namespace {

using PortInit = PortTest;

// Four 100G ports that also run 400G; the case adds its own lines for port 0.
std::string init_card(const std::string &card_words, const std::string &lines) {
  return small_card(card_words, " speeds=100000000,400000000", lines);
}

std::vector<uint8_t> hw_info_with_word_260(uint32_t v) {
  std::vector<uint8_t> b(OPTICS_PD_HW_INFO_SIZE, 0);
  memcpy(b.data() + 260, &v, 4);
  return b;
}

TEST_F(PortInit, ModuleOutcomesByCase) {
  struct Case {
    const char *what;
    std::string card_words, lines;
    std::function<void(optics_ctx &)> setup;
    int rc;
    uint32_t state, bo_type;
    std::vector<uint32_t> faults;
    std::vector<std::string> syslog;  // mnemonics, in order
    bool saved;
  };
  const Case cases[] = {
      {"port_init answers 95: state kept, fault 4, still checkpointed", "",
       "module 0 0 type=100 speed=100000000 name=M100 unsupported=1\n", nullptr, 0, OPTICS_STATE_PRESENT, 0,
       {OPTICS_FM_FAULT_UNSUPPORTED}, {"INIT_FAILED"}, true},
      {"type 201 in mode 0 takes the default 2x100", "", "port 0 0 speed=400000000\nmodule 0 0 type=201 speed=400000000\n",
       nullptr, 0, OPTICS_STATE_PRESENT_INIT, OPTICS_BO_2X100, {}, {}, true},
      {"no_default_2x100 keeps breakout none; type 201 does not take the port default", " no_default_2x100=1",
       "port 0 0 speed=400000000 bo=9\nmodule 0 0 type=201 speed=400000000\n", nullptr, 0, OPTICS_STATE_PRESENT_INIT,
       0, {}, {}, true},
      {"type 213 in port mode 14 takes 2x200", "", "port 0 0 speed=400000000 mode=14\nmodule 0 0 type=213 speed=400000000\n",
       nullptr, 0, OPTICS_STATE_PRESENT_INIT, OPTICS_BO_2X200, {}, {}, true},
      {"a default the hardware refuses goes back to none", "",
       "port 0 0 speed=400000000 breakouts=9\nmodule 0 0 type=201 speed=400000000\n", nullptr, 0,
       OPTICS_STATE_PRESENT_INIT, 0, {}, {"BREAKOUT_UNSUPPORTED_HW"}, true},
      {"type 214 takes the port's default breakout", "", "port 0 0 bo=9\nmodule 0 0 type=214 speed=100000000\n",
       nullptr, 0, OPTICS_STATE_PRESENT_INIT, 9, {}, {}, true},
      {"an empty cage takes the port's default breakout", "", "port 0 0 bo=9\n", nullptr, 0, OPTICS_STATE_NO_MODULE, 9,
       {}, {}, true},
      {"fixed amplitude and equalisation raises 229", "", "module 0 0 type=100 speed=100000000\n",
       [](optics_ctx &) {
         auto a = hw_info_with_word_260(2);
         ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, nullptr, a.data(), a.data()));
       },
       0, OPTICS_STATE_PRESENT_INIT, 0, {OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING}, {}, true},
      {"word 260 other than 2 raises nothing", "", "module 0 0 type=100 speed=100000000\n",
       [](optics_ctx &) {
         auto a = hw_info_with_word_260(3);
         ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, nullptr, a.data(), a.data()));
       },
       0, OPTICS_STATE_PRESENT_INIT, 0, {}, {}, true},
      {"unknown module type raises 406", "", "module 0 0 type=100 speed=100000000 unknown=1\n", nullptr, 0,
       OPTICS_STATE_PRESENT_INIT, 0, {OPTICS_FM_FAULT_UNKNOWN_TYPE}, {}, true},
      {"a failing type read raises fault 2", "", "module 0 0 type=100 speed=100000000\n",
       [](optics_ctx &) {
         ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TYPE), HOSTOS_CARD_KEY(0, 0),
                                           5, 0, -1));
       },
       0, OPTICS_STATE_PRESENT_INIT, 0, {OPTICS_FM_FAULT_TYPE}, {}, true},
      {"a speed both checks refuse: mismatch message and fault 4", "", "port 0 0 speeds=40000000\nmodule 0 0 type=100 speed=100000000\n",
       nullptr, 0, OPTICS_STATE_PRESENT_INIT, 0, {OPTICS_FM_FAULT_UNSUPPORTED}, {"PORT_SPEED_MISMATCH"}, true},
      {"the second speed check may accept", "",
       "port 0 0 speeds=40000000 alt_speeds=100000000\nmodule 0 0 type=100 speed=100000000\n", nullptr, 0,
       OPTICS_STATE_PRESENT_INIT, 0, {}, {}, true},
      {"a failed port takes its default breakout and is not checkpointed", "",
       "port 0 0 bo=9\nmodule 0 0 type=100 speed=100000000\n",
       [](optics_ctx &) {
         ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_INFO),
                                           HOSTOS_CARD_KEY(0, 0), 5, 0, -1));
       },
       5, OPTICS_STATE_PRESENT_INIT, 9, {}, {}, false},
      {"power budget keeps the state at 2", "", "ctrl 0 power_budget=1\nmodule 0 0 type=100 speed=100000000\n", nullptr,
       0, OPTICS_STATE_PRESENT, 0, {}, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build(init_card(c.card_words, c.lines));
    optics_ctx *p = port(0, 0);
    if (c.setup) c.setup(*p);
    optest::SrvClient standby(OPTICS_SRV_SCOPE_RACK);
    EXPECT_EQ(c.rc, optics_port_init(p));
    EXPECT_EQ(c.state, p->state);
    EXPECT_EQ(c.bo_type, p->bo_type);
    EXPECT_EQ(c.faults, raised(p));
    std::vector<std::string> mnemonics;
    for (const Syslog &s : syslogs()) mnemonics.push_back(s.mnemonic);
    EXPECT_EQ(c.syslog, mnemonics);
    optics_chkpt_ha_port_rec rec{};
    EXPECT_EQ(c.saved, checkpointed(p, &rec));
    if (c.saved) {
      EXPECT_EQ(c.bo_type, rec.bo_type);
      EXPECT_EQ(c.state, rec.state);
    }
    const bool module = c.state != OPTICS_STATE_NO_MODULE;
    EXPECT_EQ(module ? 1u : 0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, 0));
    EXPECT_EQ(module && c.rc == 0 ? 1u : 0u, standby.notes(HOSTOS_OPTICS_SRV_NOTE_OIR_EVENT).size());
  }
}

// The texts the initialisation leaves behind: the syslog messages with their catalogue records, the boot-time
// progress lines and the failure traces.
TEST_F(PortInit, MessagesAndTraces) {
  build(init_card("", "port 0 1 speeds=40000000\nmodule 0 0 type=100 speed=100000000 unsupported=1\n"
                      "module 0 1 type=100 speed=100000000\n"));
  ASSERT_EQ(0, optics_port_init(port(0, 0)));
  ASSERT_EQ(0, optics_port_init(port(0, 1)));
  const auto logs = syslogs();
  ASSERT_EQ(2u, logs.size());
  EXPECT_EQ("INIT_FAILED", logs[0].mnemonic);
  EXPECT_EQ("Optics Initialization failed Port Port 0/3/0/0 pd init failed, err 95\n ", logs[0].text);
  EXPECT_EQ(3, logs[0].severity);
  EXPECT_EQ(0x188a0006u, logs[0].id);
  EXPECT_EQ("PORT_SPEED_MISMATCH", logs[1].mnemonic);
  EXPECT_EQ("Optics speed 100000000kbps not supported on port 0/3/0/1", logs[1].text);
  EXPECT_EQ(2, logs[1].severity);
  EXPECT_EQ(0x188a0011u, logs[1].id);
  const std::vector<std::string> boot = {"Slot 3 Ctrl 0 Optics 0: Init Start", "Slot 3 Ctrl 0 Optics 0: Init End. rc 0x0",
                                         "Slot 3 Ctrl 0 Optics 1: Init Start", "Slot 3 Ctrl 0 Optics 1: Init End. rc 0x0"};
  EXPECT_EQ(boot, boot_lines());
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Port 0 pd init failed, err 95"));
  EXPECT_TRUE(optest::has_trace_line("optics", " setting optics state to   3 for port 1 "));

  // A failing declaration of fault 4 is the port's result.
  ASSERT_EQ(0, hostos_fm_ctl_fail(HOSTOS_FM_OP_DECLARE, HOSTOS_CTL_ANY, 7, 0, HOSTOS_CTL_UNTIL_CLEARED));
  port(0, 1)->alarm_flags[OPTICS_FM_FAULT_UNSUPPORTED].declared = 0;
  EXPECT_EQ(7, optics_port_init(port(0, 1)));
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "optics_pfm_declare_fault failed to raiseOPTICS_FM_FAULT_UNSUPPORTED with rc 7"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 1: Port Init failed.  rc 7"));
}

TEST_F(PortInit, FaultsAlreadyRaisedAreNotDeclaredAgain) {
  build(init_card("", "module 0 0 type=100 speed=100000000\n"));
  auto a = hw_info_with_word_260(2);
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, nullptr, a.data(), a.data()));
  const int before = static_cast<int>(hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE));
  ASSERT_EQ(0, optics_port_init(port(0, 0)));
  ASSERT_EQ(0, optics_port_init(port(0, 0)));
  EXPECT_EQ(1, static_cast<int>(hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE)) - before);
  EXPECT_TRUE(declared(port(0, 0), OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING));
}

TEST_F(PortInit, TheSecondTypeWordMarksAFirstPartyModule) {
  build(init_card("", "module 0 0 type=100 speed=100000000 first_party=1\nmodule 0 1 type=100 speed=100000000\n"));
  ASSERT_EQ(0, optics_port_init(port(0, 0)));
  ASSERT_EQ(0, optics_port_init(port(0, 1)));
  EXPECT_EQ(1u, port(0, 0)->first_party);
  EXPECT_EQ(0u, port(0, 1)->first_party);
}

TEST_F(PortInit, PortModeInitOnlyForAModeAndNotAfterARestart) {
  struct Case {
    uint32_t mode, restart;
    size_t calls;
  } cases[] = {{0, 0, 0}, {4, 0, 1}, {4, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " restart " << c.restart);
    TearDown();
    SetUp();
    build(init_card("", "port 0 0 mode=" + std::to_string(c.mode) + "\n"));
    ctx_->restart_flag = c.restart;
    EXPECT_EQ(0, optics_port_init(port(0, 0)));
    EXPECT_EQ(c.calls, calls(HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_MODE_INIT, 0, 0));
  }
}

// Every operation the initialisation calls may be missing: no crash, the step is skipped.
TEST_F(PortInit, MissingOperationsAreSkipped) {
  struct Slot {
    int kind, op;
  } slots[] = {
      {HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT},        {HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TYPE},
      {HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_INFO},         {HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_DEFAULT_SPEED},
      {HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED},           {HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_PORT_LOCATION_GET},
      {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_SPEED_SUPPORTED}, {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_SPEED_SUPPORTED2},
      {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_MODE_INIT}, {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_MODE_BO_CHECK},
      {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_VERIFY_BREAKOUT}, {HOSTOS_CARD_CARD_OP, OPTICS_CARD_OP_PORT_QUAD},
  };
  for (const Slot &s : slots) {
    SCOPED_TRACE(testing::Message() << "kind " << s.kind << " op " << s.op);
    TearDown();
    SetUp();
    ASSERT_EQ(0, hostos_card_null_op(s.kind, s.op, -1, -1));
    build(init_card("", "port 0 0 speed=400000000 mode=1 quad=1\nmodule 0 0 type=201 speed=400000000\n"));
    EXPECT_EQ(0, optics_port_init(port(0, 0)));
    EXPECT_EQ(0u, calls(s.kind, s.op));
    EXPECT_TRUE(checkpointed(port(0, 0)));
  }
}

TEST_F(PortInit, RecordsThatAreNotPortsOfTheCardAreRefused) {
  build(init_card("", "module 0 0 type=100 speed=100000000\n"));
  optics_ctx stray{};
  stray.controller = &card()->controller[0];
  optics_ctx *outside = port(0, 5);  // beyond the controller's four ports
  outside->controller = &card()->controller[0];
  outside->port = 5;
  for (optics_ctx *p : {static_cast<optics_ctx *>(nullptr), &stray, outside}) {
    EXPECT_EQ(CERR_POSIX_EINVAL, optics_port_init(p));
    EXPECT_EQ(CERR_POSIX_EINVAL, optics_port_mode_cfg(p));
    EXPECT_EQ(0, optics_portmode_bo_valid(p));
    optics_port_high_power_enable(p);
  }
  EXPECT_EQ(0u, hostos_card_log_size());
  EXPECT_EQ(0, optics_verify_breakout(OPTICS_BO_4X25, 0, 0, 104, 0));
  EXPECT_EQ(0, optics_verify_breakout(OPTICS_BO_4X25, 8, 0, 0, 0));
  EXPECT_EQ(0, optics_verify_breakout(OPTICS_BO_4X25, 0, 16, 0, 0));
  EXPECT_TRUE(optest::has_trace_line("optics_err",
                                     "optics_port_init: port 5 is not a port of a controller of the card"));
}

TEST_F(PortInit, PortModeConfigAndAutonegotiation) {
  build(init_card("", "ctrl 0 an=0102030405060708090a0b0c0d0e0f10\nport 0 1 breakouts=5\n"));
  optics_ctx *p = port(0, 1);
  p->bo_type = OPTICS_BO_4X25;
  memset(p->an_info, 0, sizeof p->an_info);
  EXPECT_EQ(0, optics_port_mode_cfg(p));
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &info));
  EXPECT_EQ(5u, info.bo_type);
  EXPECT_EQ(1, p->an_info[0]);
  EXPECT_EQ(16, p->an_info[15]);

  // A refused breakout is traced; the autonegotiation read still decides the result.
  p->bo_type = OPTICS_BO_4X10;
  EXPECT_EQ(0, optics_port_mode_cfg(p));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 1: Port Mode Cfg failed 0x16"));
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_AN), HOSTOS_CARD_KEY(0, 1), 5,
                                    0, 1));
  EXPECT_EQ(5, optics_port_mode_cfg(p));

  // Without port_mode_config the autonegotiation is still read, with the port's own key and number.
  TearDown();
  SetUp();
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_PORT_MODE_CONFIG, -1, -1));
  build(init_card("", "ctrl 0 an=0102030405060708090a0b0c0d0e0f10\n"));
  p = port(0, 2);
  EXPECT_EQ(0, optics_port_mode_cfg(p));
  EXPECT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_AN, 0, 2));
  EXPECT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_AN));
  EXPECT_EQ(1, p->an_info[0]);
  EXPECT_TRUE(boot_lines().empty()) << "no port-mode configuration, no progress lines";
  // Neither operation: 0.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_GET_AN, -1, -1));
  TearDown();
  SetUp();
  build(init_card("", ""));
  EXPECT_EQ(0, optics_port_mode_cfg(port(0, 2)));
}

TEST_F(PortInit, HighPowerSetsStateThreeOnlyOnSuccess) {
  build(init_card("", "module 0 0 type=100 speed=100000000\n"));
  optics_ctx *p = port(0, 0);
  ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SET_POWER_MODE),
                                    HOSTOS_CARD_KEY(0, 0), 5, 0, 1));
  optics_port_high_power_enable(p);
  EXPECT_EQ(OPTICS_STATE_PRESENT, p->state);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "High power enable failed for port 0"));
  optics_port_high_power_enable(p);
  EXPECT_EQ(OPTICS_STATE_PRESENT_INIT, p->state);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 0, &info));
  EXPECT_EQ(1u, info.power_mode);
  EXPECT_EQ(std::vector<std::string>{"Slot 3 Ctrl 0 Port 0. High power enabled\n"}, boot_lines());
  EXPECT_TRUE(optest::has_trace_line("optics", "Setting optics state for card 0 controller 0 port 0 to 2"));
}

}  // namespace
}  // namespace porttest
