// Breakout names of the breakout configuration, port-mode speed texts, and the port-mode mismatch fault with its
// syslog message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/sim/fm/fm_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_breakout.h"
#include "optics_core.h"
#include "optics_shmem_internal.h"
#include "opticsmgr_test.h"

namespace {

// Fake card and controller operations with their answers and the last arguments they saw.
struct Fakes {
  // Answer of fake_2x100. With 0 the name lookup turns "2x100" into 8 and a mode 1 port accepts
  // 200G; with 1 the lookup gives 7 and that port is a mismatch.
  int mode_2x100 = 0;
  // Nonzero makes a mode 1 port accept 200G without a fault, the opposite sense to mode_2x100.
  int bo_check = 0;
  int deleted = 0;
  uint64_t key_2x100 = 0;
  uint32_t port_2x100 = 0;
  uint64_t key_bo_check = 0;
  uint32_t bo_check_args[3] = {};
  uint64_t key_deleted = 0;
  uint32_t deleted_args[3] = {};
  int calls_2x100 = 0;
} g;

// Declarations the fault manager took (accepted or not).
int declarations() { return (int)hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE); }

int fake_2x100(optics_pd_ctrl_id key, uint32_t port) {
  ++g.calls_2x100;
  g.key_2x100 = key;
  g.port_2x100 = port;
  return g.mode_2x100;
}
int fake_bo_check(optics_pd_ctrl_id key, uint32_t port, uint32_t board, uint32_t mode) {
  g.key_bo_check = key;
  g.bo_check_args[0] = port;
  g.bo_check_args[1] = board;
  g.bo_check_args[2] = mode;
  return g.bo_check;
}
int fake_deleted(optics_pd_ctrl_id key, uint32_t port, uint32_t board, uint32_t mode) {
  g.key_deleted = key;
  g.deleted_args[0] = port;
  g.deleted_args[1] = board;
  g.deleted_args[2] = mode;
  return g.deleted;
}
// Writes the second and third parts of the port name and leaves out[0] alone. Port 5 becomes 2 and
// 5 + 4 = 9, which can't be confused with the record's own controller 1 and port 5.
int fake_location(optics_pd_ctrl_id, uint32_t port, uint32_t *out) {
  out[1] = 2;
  out[2] = port + 4;
  return 0;
}

// The operation tables hold one generic function pointer type, so the fakes are cast to fit. A
// call through it is defined only after a cast back to the exact signature, so a fake's parameters
// must match those its caller uses.
optics_pd_fn as_op(int (*f)(optics_pd_ctrl_id, uint32_t)) { return reinterpret_cast<optics_pd_fn>(f); }
optics_pd_fn as_op(int (*f)(optics_pd_ctrl_id, uint32_t, uint32_t, uint32_t)) {
  return reinterpret_cast<optics_pd_fn>(f);
}

class BreakoutTest : public optest::OpticsMgrTest {
 protected:
  void SetUp() override {
    OpticsMgrTest::SetUp();
    syslog_ctl_set_rate_limit(0);
    // g outlives a single test, so it is reset here; otherwise answers, call counts and keys from
    // the previous test would carry over.
    g = Fakes{};
    // Card 1 on rack 0 slot 3; controller 1 with board type 0x55; port 5 with a module and its fault flags.
    card_ = &ctx_->card[1];
    card_->idx = 1;
    card_->present = 1;
    card_->rack = 0;
    card_->slot = 3;
    card_->num_controllers = 2;
    ctl_ = &card_->controller[1];
    ctl_->idx = 1;
    // The links from port to controller to card must both be set: the check reaches the card's
    // operations, the board type and the slot through them, and a port without them is refused.
    ctl_->card = card_;
    ctl_->board_type = 0x55;
    ctl_->start_port = 0;
    ctl_->num_ports = 8;
    port_ = &ctl_->optics[5];
    port_->port = 5;
    port_->controller = ctl_;
    port_->state = OPTICS_STATE_PRESENT;
    port_->alarm_flags = flags_.data();
  }

  // Operation numbers start at 1 while the table starts at 0, hence the subtraction; num must be
  // at least 1. Passing nullptr takes the operation away again.
  void set_card_op(int num, optics_pd_fn fn) { card_->card_ops[num - 1] = fn; }
  bool raised() const { return flags_[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared != 0; }
  // Newest message as "mnemonic: text", or an empty string when none was sent. The count is tested
  // first because n is unsigned and n - 1 would wrap at zero.
  static std::string last_syslog() {
    const size_t n = syslog_ctl_count();
    if (n == 0) return {};
    syslog_ctl_msg m{};
    syslog_ctl_get(n - 1, &m);
    return std::string(m.mnemonic) + ": " + m.text;
  }
  static std::string last_line(const char *buf) {
    const size_t n = ctrace_ctl_line_count(buf);
    if (n == 0) return {};
    char line[512];
    ctrace_ctl_line(buf, n - 1, line, sizeof line);
    return line;
  }

  optics_card_ctx *card_ = nullptr;
  Optics_Ctrl_ctx *ctl_ = nullptr;
  optics_ctx *port_ = nullptr;
  // One entry for each fault number, so a fault's number is its index. The test framework builds a
  // new fixture object for each test, so every flag starts out cleared.
  std::vector<optics_pfm_alarm_flag> flags_ = std::vector<optics_pfm_alarm_flag>(OPTICS_MAX_FAULTS);
};

// Entry order decides between several candidates: "2x" and the empty name both stop at "2x50" and
// give 6, while "2x1" passes that entry and reaches "2x100", 7. The match goes one way: "4x100x"
// begins with an entry but is not the beginning of one, so it gets 255, the answer for no match.
TEST_F(BreakoutTest, NameMatchesTheFirstEntryItIsALeadingPartOf) {
  struct Case {
    const char *name;
    uint32_t want;
  } cases[] = {
      {"2x50", 6},   {"4x25", 5},    {"4x10", 3},  {"4x100", 9}, {"3x100", 12}, {"2x100", 7},  {"1x100", 11},
      {"8x50", 10},  {"2x400", 14},  {"8x100", 13},
      {"4x1", 3},    // leading part of "4x10", which comes first
      {"2x", 6},     {"8x", 10},     {"", 6},      {"2x1", 7},   {"x", 255},    {"1x40", 255}, {"4x100x", 255},
      {"2X50", 255}, {"2x50 ", 255}, {nullptr, 255},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.want, optics_bo_type_from_str(1, 0, 9, c.name)) << (c.name ? c.name : "(null)");
  EXPECT_EQ(0, g.calls_2x100);
}

TEST_F(BreakoutTest, TwoByHundredAsksTheCardForItsMode) {
  set_card_op(OPTICS_CARD_OP_2X100_MODE, as_op(fake_2x100));
  g.mode_2x100 = 0;
  EXPECT_EQ(8u, optics_bo_type_from_str(1, 6, 9, "2x100"));
  EXPECT_EQ(OPTICS_PD_KEY(6, 3), g.key_2x100);  // key of the given instance and the card's slot
  EXPECT_EQ(9u, g.port_2x100);
  g.mode_2x100 = 1;
  EXPECT_EQ(7u, optics_bo_type_from_str(1, 6, 9, "2x10"));
  EXPECT_EQ(2, g.calls_2x100);
  // With no operation to ask, 7 stands, and the call count below stays at 2.
  EXPECT_EQ(7u, optics_bo_type_from_str(0, 6, 9, "2x100"));  // card 0 has no such operation
  EXPECT_EQ(7u, optics_bo_type_from_str(8, 6, 9, "2x100"));  // no card 8
  EXPECT_EQ(2, g.calls_2x100);
}

// The array index is the port mode. Mode 7 gives the same "-1" as modes past the end. The mismatch
// message prints these texts as the configured speed, such as "100000000" for mode 6.
TEST_F(BreakoutTest, PortModeSpeedTexts) {
  const char *want[] = {"0",         "40000000/100000000", "400000000", "200000000", "200000000",
                        "40000000",  "100000000",          "-1",        "100000000", "300000000",
                        "400000000", "400000000",          "50000000",  "25000000"};
  for (uint32_t m = 0; m < 14; ++m) EXPECT_STREQ(want[m], optics_port_mode_speed_str(m)) << m;
  for (uint32_t m : {14u, 15u, 255u, 0xffffffffu}) EXPECT_STREQ("-1", optics_port_mode_speed_str(m)) << m;
}

// Speeds are in kbps, so 40 * G is the 40000000 seen in the message; the largest product here, 400
// * G, still fits in 32 bits.
constexpr uint32_t G = 1000000;

// The verdict is not a plain comparison with the mode's speed: mode 6 accepts 25G as well as 100G.
// The module type matters too: mode 8 at 300G takes type 220 but not 207. Mode 1 at 400G needs
// both a fitting type and a fitting breakout: 208 with 7 passes, while 208 with 0 and 207 with 7
// do not.
TEST_F(BreakoutTest, MismatchByPortModeSpeedAndModuleType) {
  struct Case {
    uint32_t mode, type, bo, speed;
    bool mismatch;
  } cases[] = {
      {6, 100, 0, 100 * G, false}, {6, 100, 0, 40 * G, true},  {6, 100, 0, 200 * G, true}, {6, 100, 0, 400 * G, true},
      {6, 100, 0, 25 * G, false},
      {2, 100, 0, 40 * G, true},   {2, 100, 0, 200 * G, true}, {2, 100, 0, 400 * G, false},
      {10, 100, 0, 100 * G, true}, {10, 100, 0, 400 * G, false},
      {4, 100, 0, 100 * G, true},  {4, 100, 0, 400 * G, true}, {4, 100, 0, 200 * G, false},
      {5, 100, 0, 100 * G, true},  {5, 100, 0, 40 * G, false},
      {12, 100, 0, 1 * G, true},   {12, 100, 0, 10 * G, true}, {12, 100, 0, 25 * G, true}, {12, 100, 0, 50 * G, false},
      {8, 207, 0, 300 * G, true},  {8, 220, 0, 300 * G, false}, {8, 220, 0, 100 * G, true},
      {3, 208, 0, 400 * G, false}, {3, 100, 0, 400 * G, true},  {3, 208, 0, 40 * G, true},
      {9, 220, 0, 300 * G, false}, {9, 207, 0, 300 * G, true},
      {7, 100, 0, 100 * G, false}, {11, 100, 0, 40 * G, false}, {0, 100, 0, 40 * G, false},
      {13, 100, 0, 40 * G, false}, {99, 100, 0, 40 * G, false},
      {1, 100, 0, 40 * G, false},  {1, 100, 0, 100 * G, false}, {1, 100, 0, 200 * G, true},
      {1, 208, 7, 400 * G, false}, {1, 220, 11, 400 * G, false}, {1, 208, 0, 400 * G, true},
      {1, 207, 7, 400 * G, true},  {1, 100, 11, 400 * G, true},
  };
  for (const Case &c : cases) {
    port_->port_mode = c.mode;
    port_->optics_type = c.type;
    port_->bo_type = c.bo;
    // From cleared, a mismatch raises; from raised, a match clears.
    flags_[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared = 0;
    optics_port_mode_mismatch_alarm(port_, c.speed);
    EXPECT_EQ(c.mismatch, raised()) << "mode " << c.mode << " type " << c.type << " speed " << c.speed;
    flags_[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared = 1;
    optics_port_mode_mismatch_alarm(port_, c.speed);
    EXPECT_EQ(c.mismatch, raised()) << "mode " << c.mode << " type " << c.type << " speed " << c.speed;
  }
}

// Two card operations can accept the speed, with opposite senses: the breakout check by answering
// 1, the 2x100 mode by answering 0. A refusal by the breakout check is not final, as answers 0 and
// 0 still end without a fault. With neither installed, 200G is a mismatch.
TEST_F(BreakoutTest, ModeOneAtTwoHundredGigDefersToTheCard) {
  port_->port_mode = 1;
  struct Case {
    optics_pd_fn bo_check, mode_2x100;
    int bo_answer, mode_answer;
    bool mismatch;
  } cases[] = {
      {nullptr, nullptr, 0, 0, true},
      {as_op(fake_bo_check), nullptr, 1, 0, false},
      {as_op(fake_bo_check), nullptr, 0, 0, true},
      {nullptr, as_op(fake_2x100), 0, 0, false},
      {nullptr, as_op(fake_2x100), 0, 1, true},
      {as_op(fake_bo_check), as_op(fake_2x100), 0, 1, true},
      {as_op(fake_bo_check), as_op(fake_2x100), 0, 0, false},
  };
  for (const Case &c : cases) {
    set_card_op(OPTICS_CARD_OP_PORT_MODE_BO_CHECK, c.bo_check);
    set_card_op(OPTICS_CARD_OP_2X100_MODE, c.mode_2x100);
    g.bo_check = c.bo_answer;
    g.mode_2x100 = c.mode_answer;
    flags_[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared = 0;
    optics_port_mode_mismatch_alarm(port_, 200 * G);
    EXPECT_EQ(c.mismatch, raised()) << (c.bo_check != nullptr) << (c.mode_2x100 != nullptr) << c.bo_answer
                                    << c.mode_answer;
  }
  EXPECT_EQ(OPTICS_PD_KEY(1, 3), g.key_bo_check);
  EXPECT_EQ(5u, g.bo_check_args[0]);
  EXPECT_EQ(0x55u, g.bo_check_args[1]);
  EXPECT_EQ(1u, g.bo_check_args[2]);
  EXPECT_EQ(OPTICS_PD_KEY(1, 3), g.key_2x100);
}

TEST_F(BreakoutTest, RaiseSendsTheMessageAndClearSendsNone) {
  port_->port_mode = 6;
  optics_port_mode_mismatch_alarm(port_, 40 * G);
  EXPECT_TRUE(raised());
  ASSERT_EQ(1u, syslog_ctl_count());
  EXPECT_EQ(
      "MODULE_AND_PORT_SPEED_MISMATCH: On port 0/3/1/5 inserted module speed 40000000kbps mismatches with "
      "configured portmode speed 100000000kbps",
      last_syslog());
  EXPECT_EQ(1, declarations());

  optics_port_mode_mismatch_alarm(port_, 100 * G);
  EXPECT_FALSE(raised());
  EXPECT_EQ(1u, syslog_ctl_count());
  EXPECT_EQ(2, declarations());

  // Nothing raised and nothing to raise: the fault manager is not called.
  optics_port_mode_mismatch_alarm(port_, 100 * G);
  EXPECT_EQ(2, declarations());
}

TEST_F(BreakoutTest, MismatchMessageIsTheCataloguesCriticalRecord) {
  const eqo_msg_rec_type *rec = eqo_msg_rec_optics_module_and_port_speed_mismatch_getfn();
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->format,
               "On port %s inserted module speed %dkbps mismatches with configured portmode speed %skbps");
  EXPECT_STREQ(rec->facility, "OPTICS");
  EXPECT_STREQ(rec->category, "L2");
  EXPECT_STREQ(rec->mnemonic, "MODULE_AND_PORT_SPEED_MISMATCH");
  // The record keeps the level above bit 15, so level 2 is stored as 0x20000 and comes out of the
  // log as plain 2.
  EXPECT_EQ(rec->severity, (uint64_t)2 << 16) << "level 2, no flag";
  EXPECT_EQ(rec->limit, nullptr) << "never rate-limited";
  EXPECT_EQ(rec->id, 0x188a000cu);

  // Raised at the record's level, repeated raises all reach the log.
  syslog_ctl_set_rate_limit(1);
  port_->port_mode = 5;
  for (int i = 0; i < 3; ++i) {
    // Clearing the flag by hand makes each pass a new raise, so three passes must give three
    // messages.
    flags_[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared = 0;
    optics_port_mode_mismatch_alarm(port_, 100 * G);
  }
  ASSERT_EQ(3u, syslog_ctl_count());
  for (size_t i = 0; i < 3; ++i) {
    syslog_ctl_msg m{};
    ASSERT_EQ(0, syslog_ctl_get(i, &m));
    EXPECT_EQ(2, m.severity);
    EXPECT_EQ(0x188a000cu, m.id);
  }
}

TEST_F(BreakoutTest, PortNameComesFromThePortLocationOperation) {
  ctl_->pd_ctrl_ops[OPTICS_CTRL_OP_PORT_LOCATION_GET] = reinterpret_cast<optics_pd_fn>(fake_location);
  card_->rack = 1;
  port_->port_mode = 12;
  optics_port_mode_mismatch_alarm(port_, 25 * G);
  EXPECT_EQ(
      "MODULE_AND_PORT_SPEED_MISMATCH: On port 1/3/2/9 inserted module speed 25000000kbps mismatches with "
      "configured portmode speed 50000000kbps",
      last_syslog());
}

TEST_F(BreakoutTest, PortWithoutModuleIsLeftAlone) {
  port_->port_mode = 6;
  for (uint32_t state : {(uint32_t)OPTICS_STATE_NO_MODULE, (uint32_t)OPTICS_STATE_XCVR_DISABLED, 4u}) {
    port_->state = state;
    for (uint8_t was : {0, 1}) {
      flags_[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared = was;
      optics_port_mode_mismatch_alarm(port_, 40 * G);   // would raise
      optics_port_mode_mismatch_alarm(port_, 100 * G);  // would clear
      EXPECT_EQ(was, flags_[OPTICS_FM_FAULT_PORT_MODE_MISMATCH].declared) << state;
    }
  }
  // The flag check alone could miss something: from 0, a raise followed by a clear ends at 0
  // again. The message and declaration counts show that neither call got that far.
  EXPECT_EQ(0u, syslog_ctl_count());
  EXPECT_EQ(0, declarations());
  port_->state = OPTICS_STATE_PRESENT_INIT;  // initialised module counts as present
  optics_port_mode_mismatch_alarm(port_, 40 * G);
  EXPECT_TRUE(raised());
}

TEST_F(BreakoutTest, PortDeletedInItsModeRaisesNothing) {
  set_card_op(OPTICS_CARD_OP_PORT_DELETED_IN_MODE, as_op(fake_deleted));
  // Mode 4 at 100G is a mismatch, so it is the operation's answer that holds the fault back; with
  // answer 0 the same call raises it below.
  port_->port_mode = 4;
  g.deleted = 1;
  optics_port_mode_mismatch_alarm(port_, 100 * G);
  EXPECT_FALSE(raised());
  EXPECT_EQ(0u, syslog_ctl_count());
  EXPECT_EQ(OPTICS_PD_KEY(1, 3), g.key_deleted);
  EXPECT_EQ(5u, g.deleted_args[0]);
  EXPECT_EQ(0x55u, g.deleted_args[1]);
  EXPECT_EQ(4u, g.deleted_args[2]);
  EXPECT_EQ("PD CALL RETRUN TRUE for board 0x55 port 5, port_mode 4", last_line("optics_err"));
  g.deleted = 0;
  optics_port_mode_mismatch_alarm(port_, 100 * G);
  EXPECT_TRUE(raised());
  EXPECT_EQ(1u, syslog_ctl_count());
}

TEST_F(BreakoutTest, FailedRaiseIsTraced) {
  port_->port_mode = 6;
  port_->alarm_flags = nullptr;  // the fault manager cannot record the fault
  // The fault can't be stored, so the raise fails with 22, EINVAL, and that code goes into the
  // trace.
  optics_port_mode_mismatch_alarm(port_, 40 * G);
  EXPECT_EQ("Failed to raise fault for type OPTICS_FM_FAULT_PORT_MODE_MISMATCHfor port 5 with rc 22",
            last_line("optics_err"));
  // A port without its controller or card is refused, not followed.
  optics_ctx stray{};
  stray.state = OPTICS_STATE_PRESENT;
  stray.port_mode = 6;
  optics_port_mode_mismatch_alarm(&stray, 40 * G);
  optics_port_mode_mismatch_alarm(nullptr, 40 * G);
  EXPECT_EQ(1u, syslog_ctl_count());
}

}  // namespace
