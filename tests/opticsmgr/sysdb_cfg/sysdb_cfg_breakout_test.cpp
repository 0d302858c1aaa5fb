// The breakout, speed-breakout and speed items' verify handlers: every refusal text in rule order, the
// bandwidth-check platform, the ownership of the two breakout leaves, the port-mode rule and the skip key.
#include <gtest/gtest.h>

#include "hostos/settings/settings_ctl.h"
#include "sysdb_cfg_fixture.h"

namespace cfgtest {
namespace {

// These paths select the leaf an item belongs to, not the port under test. The interface name
// reaches the handler separately, through the keys that verify() builds, so a case can pair this
// path with Optics0_5_0_1 and expect the refusal for that slot.
constexpr char kBoPath[] = "/cfg/if/act/Optics0_3_0_1/Breakout/breakout";
constexpr char kXponderPath[] = "/cfg/if/act/Optics0_3_0_1/Xponder/xponder";
constexpr char kSpeedPath[] = "/cfg/if/act/Optics0_3_0_1/Speed/speed";
const Verdict kOk{0, 1, ""};

// A refusal is three things together: the EINVAL return, accepted written as 0, and the exact
// text. Trailing newlines count, and some texts have none.
Verdict no(const char *text) { return Verdict{CERR_POSIX_EINVAL, 0, text}; }

// Uses EXPECT so that one wrong field doesn't hide the other two and the case loops carry on; the
// caller's SCOPED_TRACE names the row that failed.
void expect_verdict(const Verdict &want, const Verdict &got) {
  EXPECT_EQ(want.rc, got.rc);
  EXPECT_EQ(want.accepted, got.accepted);
  EXPECT_EQ(want.message, got.message);
}

class BreakoutVerifyTest : public SysdbCfgTest {
 protected:
  void SetUp() override {
    SysdbCfgTest::SetUp();
    // Port 3 gets its own breakouts word for the row that sends 4x1 to Optics0_3_0_3. That text is
    // resolved to a breakout and then refused as unsupported, while port 1 keeps the card's
    // default and takes 4x25.
    start_card("", "", "port 0 3 breakouts=5\n");
  }
};

// Rows follow the handler's checks: name, sub-port, slot, port, then value and port state. A row
// has to pass the checks ahead of the one it aims at, otherwise an earlier text comes back. The
// sub-port row, for example, uses a name that parses.
TEST_F(BreakoutVerifyTest, BreakoutRulesInOrder) {
  struct Case {
    const char *what;
    const char *ifname;
    const char *path;
    uint32_t event;
    const char *value;
    // A plain function pointer, so the lambdas in the table can't capture anything. It is called
    // on port 1 whatever ifname says; null means the cleared state is what the row wants.
    void (*setup)(optics_ctx *);
    uint32_t bandwidth_check;
    Verdict want;
  } cases[] = {
      {"unparsable name", "Optics0_3_0", kBoPath, SYSDB_EVENT_SET, "4x25", nullptr, 0, no("Error parsing ifname")},
      {"sub-port", "Optics0_3_0_1_1", kBoPath, SYSDB_EVENT_SET, "4x25", nullptr, 0,
       no("Breakout not supported on a subport\n")},
      {"unknown slot", "Optics0_5_0_1", kBoPath, SYSDB_EVENT_SET, "4x25", nullptr, 0, no("Invalid Interface\n")},
      {"port outside the controller", "Optics0_3_0_9", kBoPath, SYSDB_EVENT_SET, "4x25", nullptr, 0,
       no("Not a breakout supported port, cannot proceed!\n")},
      {"delete", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_DELETE, nullptr, nullptr, 0, kOk},
      {"unparsable value", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x2x", nullptr, 0,
       no("Parsing failed for breakout config\n")},
      {"empty value", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "", nullptr, 0,
       no("Parsing failed for breakout config\n")},
      {"long value", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x25xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", nullptr,
       0, no("Parsing failed for breakout config\n")},
      {"current breakout outside the port mode", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x25",
       [](optics_ctx *p) {
         // The breakout already on the port is held against the port mode, so the request is
         // refused even though it asks for the same 4x25. The "same breakout again" row has port
         // mode 0 and is accepted.
         p->port_mode = 5;
         p->bo_type = OPTICS_BO_4X25;
       },
       0,
       no("Breakout incompatible with port mode.Please check for proper api/portmode for this Breakout apply.\n")},
      {"speed none", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x25",
       [](optics_ctx *p) {
         // A changed flag with speed 0 stands for a configured "none", the value
         // optics_speed_from_str gives for that word. With the flag clear, speed 0 means no speed
         // is configured and this refusal doesn't apply.
         p->is_speed_changed = 1;
         p->config_speed = 0;
       },
       0, no("Please delete existing speed none config to proceed with new config\n")},
      {"4x100 without a speed", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x100", nullptr, 1,
       no("Please allocate 400G bandwidth\n")},
      {"4x100 with 400G", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x100",
       [](optics_ctx *p) {
         // Speeds are in kbit/s, so this is 400G, just enough for four lanes of 100G. The row
         // before has the same request and bandwidth flag but no speed, and is refused.
         p->is_speed_changed = 1;
         p->config_speed = 400000000;
       },
       1, kOk},
      {"1x100 with 40G", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "1x100",
       [](optics_ctx *p) {
         // 40000000 is 40G, below the 100000000 that a single 100G lane needs, so having some
         // speed configured isn't enough to pass.
         p->is_speed_changed = 1;
         p->config_speed = 40000000;
       },
       1, no("Please allocate 100G or more bandwidth\n")},
      {"2x100 (GAUI) without a speed", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "2x100", nullptr, 1,
       no("Please allocate 200G or more bandwidth\n")},
      {"no bandwidth test without the flag", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x100", nullptr, 0, kOk},
      {"prefix 4x1 names 4x10", "Optics0_3_0_3", kBoPath, SYSDB_EVENT_SET, "4x1", nullptr, 0,
       no("Port/optics/platform do not support breakout\n")},
      {"breakout leaf owns the port", "Optics0_3_0_1", kXponderPath, SYSDB_EVENT_SET, "4x25",
       [](optics_ctx *p) { p->bo_cli_type = 1; }, 0,
       no("Please delete existing breakout config to proceed with new config\n")},
      {"another breakout on a breakout port", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x10",
       [](optics_ctx *p) {
         // bo_cli_type 1 marks the breakout leaf as owner and 2 the xponder leaf. The owning leaf
         // may repeat its current breakout but not change it: 4x10 over 4x25 is refused here,
         // while 4x25 over 4x25 passes below.
         p->bo_cli_type = 1;
         p->bo_type = OPTICS_BO_4X25;
       },
       0, no("Please delete existing breakout config to proceed with new config\n")},
      {"xponder leaf owns the port", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x25",
       [](optics_ctx *p) { p->bo_cli_type = 2; }, 0,
       no("Please delete existing xponder config to proceed with new config\n")},
      {"same breakout again", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x25",
       [](optics_ctx *p) {
         p->bo_cli_type = 1;
         p->bo_type = OPTICS_BO_4X25;
       },
       0, kOk},
      {"unsplit port in mode 2", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "4x100",
       [](optics_ctx *p) { p->port_mode = 2; }, 0,
       no("Please delete existing port-mode config to proceed with new config\n")},
      {"2x200 port in mode 14", "Optics0_3_0_1", kBoPath, SYSDB_EVENT_SET, "2x400",
       [](optics_ctx *p) {
         // Unlike the unsplit port in mode 2, a port that already runs 2x200 in mode 14 may move
         // to 2x400. bo_cli_type stays 0, so the rule about an owned breakout doesn't step in
         // first.
         p->port_mode = 14;
         p->bo_type = OPTICS_BO_2X200;
       },
       0, kOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one card, so whatever the previous setup left on a port must be cleared
    // before the next one runs. A new setup that touches another port field needs that field added
    // here.
    for (uint32_t q = 0; q < 4; ++q) {
      optics_ctx *port = p(q);
      port->bo_type = OPTICS_BO_NONE;
      port->bo_cli_type = 0;
      port->port_mode = 0;
      port->is_speed_changed = 0;
      port->config_speed = 0;
    }
    if (c.setup != nullptr) c.setup(p(1));
    // Written for each row, since the flag sits on the card context and would otherwise carry over
    // from the row before.
    ctx_->bandwidth_check = c.bandwidth_check;
    expect_verdict(c.want, verify(optics_cfg_breakout_verify, item(c.path, c.event, nullptr, c.value), c.ifname));
  }
}

TEST_F(BreakoutVerifyTest, TheSpeedBreakoutItemHasItsOwnNameTextsThenTheBreakoutRules) {
  // The path has "x" where the interface would be, which shows that the name checks work on the
  // key alone. verify and item are static, so the lambda needs no capture.
  const auto v = [](const char *ifname, const char *value) {
    return verify(optics_cfg_speed_bo_verify, item("/cfg/if/act/x/Speed/breakout", SYSDB_EVENT_SET, nullptr, value),
                  ifname);
  };
  // The parse and sub-port texts differ from those of the breakout item, though the slot text is
  // the same. From the value on, both items give the same answers.
  expect_verdict(no("Error in extracting slot fields"), v("Optics0_3", "4x25"));
  expect_verdict(no("SPEED_BO not supported on a subport\n"), v("Optics0_3_0_1_2", "4x25"));
  expect_verdict(no("Invalid Interface\n"), v("Optics0_6_0_1", "4x25"));
  expect_verdict(no("Parsing failed for breakout config\n"), v("Optics0_3_0_1", "9x9"));
  expect_verdict(kOk, v("Optics0_3_0_1", "4x25"));
}

TEST_F(BreakoutVerifyTest, TheSkipKeyAcceptsEveryBreakoutItem) {
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.portmap.is_breakout_skip_reqd", "1"));
  // Both the name and the value are unusable, so acceptance proves that the key is looked at
  // before either is parsed.
  expect_verdict(kOk, verify(optics_cfg_breakout_verify, item(kBoPath, SYSDB_EVENT_SET, nullptr, "9x9"), "junk"));
  // Turning the key off takes effect on the next call, without restarting the card. The same 9x9
  // is then refused, this time with a good name so that the value check is reached.
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.portmap.is_breakout_skip_reqd", "0"));
  expect_verdict(no("Parsing failed for breakout config\n"),
                 verify(optics_cfg_breakout_verify, item(kBoPath, SYSDB_EVENT_SET, nullptr, "9x9"), "Optics0_3_0_1"));
  EXPECT_EQ(CERR_POSIX_EINVAL, verify(optics_cfg_breakout_verify, nullptr, "Optics0_3_0_1").rc);
}

TEST_F(BreakoutVerifyTest, SpeedRulesInOrder) {
  struct Case {
    const char *what;
    const char *ifname;
    uint32_t event;
    const char *value;
    // Breakout already on port 1. Any nonzero value here blocks both a set and a delete, with a
    // different text for each.
    uint32_t bo;
    uint8_t not_in_service;
    Verdict want;
  } cases[] = {
      {"unparsable name", "Optics0", SYSDB_EVENT_SET, "100G", 0, 0, no("Error in ifname parsing.")},
      {"unknown slot", "Optics0_4_0_1", SYSDB_EVENT_SET, "100G", 0, 0, no("Invalid Interface\n")},
      {"port outside", "Optics0_3_0_7", SYSDB_EVENT_SET, "100G", 0, 0,
       no("Not a port speed supported port, cannot proceed.")},
      {"delete without breakout", "Optics0_3_0_1", SYSDB_EVENT_DELETE, nullptr, 0, 0, kOk},
      {"delete with breakout", "Optics0_3_0_1", SYSDB_EVENT_DELETE, nullptr, 5, 0,
       no("Breakout is configured on the port, please remove breakout and then revert port speed config.")},
      {"unknown speed", "Optics0_3_0_1", SYSDB_EVENT_SET, "33G", 0, 0,
       no("Unknown speed is configured, check CLI help.")},
      {"empty speed", "Optics0_3_0_1", SYSDB_EVENT_SET, "", 0, 0, no("Unknown speed is configured, check CLI help.")},
      {"not in service", "Optics0_3_0_1", SYSDB_EVENT_SET, "100G", 0, 1,
       no("This configuration does not work on an interface that is currently not in service.")},
      {"breakout port", "Optics0_3_0_1", SYSDB_EVENT_SET, "100G", 5, 0,
       no("Breakout is configured on this port, please remove breakout configuration before apply port speed "
          "configuration.")},
      {"unsupported speed", "Optics0_3_0_1", SYSDB_EVENT_SET, "40g", 0, 0,
       no("Configured speed not supported on this platform.")},
      {"supported, any case", "Optics0_3_0_1", SYSDB_EVENT_SET, "100g", 0, 0, kOk},
      {"none skips the card checks", "Optics0_3_0_1", SYSDB_EVENT_SET, "NONE", 0, 0, kOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields are written for every row, including those that name another port, so this loop
    // needs no separate reset.
    p(1)->bo_type = c.bo;
    p(1)->not_in_service = c.not_in_service;
    // The value is passed as old and new alike; a delete row has null for both and is judged on
    // the port's breakout alone.
    expect_verdict(c.want, verify(optics_cfg_speed_verify, item(kSpeedPath, c.event, c.value, c.value), c.ifname));
  }
}

TEST_F(SysdbCfgTest, APortWithTheHardwareSpeedLimitTakesNoSpeedButNone) {
  // Needs a card of its own, hence the base fixture. The limit is on port 2 only, so 100G is
  // refused there and accepted on port 1, and "none" still gets through on port 2.
  start_card("", "", "port 0 2 speed_hw_limited=1\n");
  const auto v = [](const char *ifname, const char *value) {
    return verify(optics_cfg_speed_verify, item(kSpeedPath, SYSDB_EVENT_SET, nullptr, value), ifname);
  };
  expect_verdict(no("CLI is not supported on 25G port having hardware limitation."), v("Optics0_3_0_2", "100G"));
  expect_verdict(kOk, v("Optics0_3_0_2", "none"));
  expect_verdict(kOk, v("Optics0_3_0_1", "100G"));
}

// The text may be a shortened form of a name, not the reverse: "1" gives 1G although 10G and 100G
// start the same way, but "100GX" matches nothing. Empty text is a failure, not a match for the
// first name. Failure is 0xFFFFFFFF because 0 already means "none".
TEST(SpeedNames, NamesArePrefixesMatchedWithoutCase) {
  struct Case {
    const char *text;
    uint32_t want;
  } cases[] = {{"1G", 1000000},       {"10g", 10000000},   {"25G", 25000000},     {"40G", 40000000},
               {"50G", 50000000},     {"100G", 100000000}, {"200G", 200000000},   {"400g", 400000000},
               {"800G", 800000000},   {"None", 0},         {"", 0xFFFFFFFFu},     {"1", 1000000},
               {"100GX", 0xFFFFFFFFu}, {"fast", 0xFFFFFFFFu}};
  for (const Case &c : cases) EXPECT_EQ(c.want, optics_speed_from_str(c.text)) << c.text;
  EXPECT_EQ(0xFFFFFFFFu, optics_speed_from_str(nullptr));
}

}  // namespace
}  // namespace cfgtest
