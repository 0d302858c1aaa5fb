// The configuration registrations (normal and centralized), their failures, a second call, the pre-configured
// port-mode replay, the batch resume and the aborts, the last breakout operation and the flex-group items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "optics_config.h"
#include "optics_queue.h"
#include "sysdb_cfg_fixture.h"

namespace cfgtest {

// The tests build their expected paths from this name. The first four characters of the platform's
// node name are cut off so that the rest can stand between "/cfg/node/act/" and the next slash.
// EXPECT is used because the ASSERT macros work only in functions that return void.
std::string SysdbCfgTest::own_node() {
  uint32_t nodeid = 0;
  char name[256] = {0};
  EXPECT_EQ(0, platform_get_my_nodeid(&nodeid));
  EXPECT_EQ(0, platform_get_node_name_from_nodeid(nodeid, name, sizeof name));
  return std::string(name).substr(4);
}

namespace {

using optest::has_trace_line;
// The code the fault injector is told to return. It also appears as text in the expected trace
// lines, as "rc: 5" and "0x5", so a new value here needs those strings changed too.
constexpr int kInjected = 5;

// One expected registration. The abort member says only whether a handler must be there, not which
// one, and desc is null for the rows whose call is 4.
struct Want {
  std::string binding;
  std::string path;
  uint32_t call, opt1, opt2;
  const sysdb_backend_desc_t *desc;
  bool abort;
};

// Compares the live registrations with the expected ones position by position, so the order in
// which the code registers is checked as well. Kind 7, count 1 and the active mark are the same
// for each row and therefore have no member in Want.
void expect_table(const std::vector<Want> &want, void *evm) {
  const std::vector<hostos_sysdb_reg_info> got = [] {
    // The first call, with no buffer, yields the count that sizes the vector; the second fills it,
    // and the resize keeps just the entries reported then.
    std::vector<hostos_sysdb_reg_info> v(hostos_sysdb_ctl_registrations(nullptr, 0));
    v.resize(hostos_sysdb_ctl_registrations(v.data(), v.size()));
    return v;
  }();
  // A different count must end the comparison here, because the loop indexes both vectors with the
  // same i.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(want[i].binding, got[i].binding_path);
    EXPECT_EQ(want[i].path, got[i].path);
    EXPECT_EQ(want[i].call, got[i].call);
    EXPECT_EQ(7u, got[i].kind);
    EXPECT_EQ(1u, got[i].count);
    EXPECT_EQ(want[i].opt1, got[i].opt1);
    EXPECT_EQ(want[i].opt2, got[i].opt2);
    // The pointers themselves are compared: the registration has to name the entry of the
    // descriptor table, and a copy with equal contents would fail.
    EXPECT_EQ(static_cast<const void *>(want[i].desc), got[i].desc);
    EXPECT_EQ(want[i].abort ? 1 : 0, got[i].has_abort);
    EXPECT_EQ(evm, got[i].evm);
    EXPECT_EQ(1, got[i].active);
  }
}

// Gives the address of a table entry, which is what expect_table compares; the enumerator is the
// index.
const sysdb_backend_desc_t *D(optics_sysdb_desc_idx i) { return &optics_sysdb_backend_desc[i]; }

// With flex=1 the card gets the flex_group/ row, which makes eleven registrations; the centralized
// test starts its card without it and expects ten.
TEST_F(SysdbCfgTest, RegistrationTableInNormalMode) {
  start_card("", " flex=1");
  ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
  // Two node paths are needed: the fan offset is registered under the node this process runs on,
  // while the quad and flex-group items are registered under the node of the card, here slot 3.
  const std::string own = "/cfg/node/act/" + own_node() + "/";
  const std::string card = "/cfg/node/act/0_3_CPU0/";
  expect_table(
      {
          {"/cfg/if/act/", "Optics.*/Breakout/breakout", 4, 11000, 20, nullptr, true},
          {"/cfg/if/act/", "Optics.*/Xponder/xponder", 4, 11000, 4, nullptr, true},
          {"/cfg/if/act/", "Optics.*/MediaType/media-type", 4, 11000, 4, nullptr, false},
          {"/cfg/if/act/", "Optics.*/optics_dac/dac", 4, 11000, 20, nullptr, false},
          {"/cfg/if/act/", "Optics.*/Optics/modulation/0x2", 4, 0, 21, nullptr, false},
          {"/cfg/if/act/", "Optics.*/Optics/modulation/0x3", 4, 0, 21, nullptr, false},
          {own, "optics/fan/control/offset", 3, 11001, 21, D(OPTICS_SYSDB_DESC_FAN), false},
          {"/cfg/if/act/", "Optics.*/Speed/speed", 3, 11001, 20, D(OPTICS_SYSDB_DESC_SPEED), true},
          {"/cfg/if/act/", "Optics.*/Speed/breakout", 3, 11000, 20, D(OPTICS_SYSDB_DESC_SPEED), true},
          {card, "quad_config/", 3, 11000, 20, D(OPTICS_SYSDB_DESC_QUAD), false},
          {card, "flex_group/", 3, 11000, 20, D(OPTICS_SYSDB_DESC_FLEX_GROUP), false},
      },
      evm_);
  // "done" is not there yet: the replay waits for it.
  std::vector<hostos_sysdb_notif_info> n(hostos_sysdb_ctl_notifications(nullptr, 0));
  // Same two-step read as in expect_table: count first, then fill and trim.
  n.resize(hostos_sysdb_ctl_notifications(n.data(), n.size()));
  ASSERT_EQ(1u, n.size());
  EXPECT_STREQ("/ipc/gl/config/pre_node_local/", n[0].binding_path);
  EXPECT_STREQ("done", n[0].pattern);
  EXPECT_EQ(3u, n[0].events);
  EXPECT_EQ(1u, n[0].flags);
  EXPECT_EQ(0u, n[0].reserved);
  EXPECT_EQ(4u, n[0].scope);
  EXPECT_EQ(evm_, n[0].evm);
  EXPECT_EQ(evm_, n[0].evm2);
  EXPECT_EQ(evm_, ctx_->cfg_evm);
  // Interface, DAC, modulation, baud rate, restore flag, fan, speed, quad, flex.
  EXPECT_EQ(9u, bindings());

  // A second call adds only the per-card bindings still missing: here a card that became present.
  optics_card_ctx &card1 = ctx_->card[1];
  // Making the second card present in slot 4 gives the next call something to do, while the
  // interface-wide items and card 0 are bound already.
  card1.present = 1;
  card1.slot = 4;
  card1.nodeid = nodeid_create(0, 4, 0);
  ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
  // Eleven from the first call plus the quad item of card 1 make twelve. The interface patterns
  // are not registered again, and no flex_group/ row appears for the new card.
  ASSERT_EQ(12u, regs().size());
  EXPECT_STREQ("/cfg/node/act/0_4_CPU0/", regs().back().binding_path);
  EXPECT_STREQ("quad_config/", regs().back().path);
  ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
  EXPECT_EQ(12u, regs().size()) << "nothing more to register";
}

// In this mode the interface patterns narrow from "Optics.*" to "Optics0_3_.*", and the port-mode
// items and their replay are left out altogether.
TEST_F(SysdbCfgTest, RegistrationTableInCentralizedModeWithInstance3) {
  start_card();  // no flex groups on controller 0
  ctx_->instance_valid = 1;
  ctx_->instance = 3;
  // The four bytes are the value 1 in little-endian order. In normal mode that value starts the
  // replay at once, so setting it beforehand shows that the mode suppresses the replay, not a
  // restore that is still running.
  ASSERT_EQ(0, hostos_sysdb_ctl_item_set("/ipc/gl/config/pre_node_local/done", SYSDB_DATATYPE_UINT32,
                                         "\1\0\0\0", 4));
  ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
  const std::string own = "/cfg/node/act/" + own_node() + "/";
  char whole[256];
  // The card's path is built from its node id, so the expectation follows whatever id the fixture
  // gave card 0.
  ASSERT_EQ(0, nodeid_to_str_internal(ctx_->card[0].nodeid, whole, sizeof whole));
  const std::string card = std::string("/cfg/node/act/") + whole + "/";
  expect_table(
      {
          {"/cfg/if/act/", "Optics0_3_.*/Breakout/breakout", 4, 11000, 20, nullptr, true},
          {"/cfg/if/act/", "Optics0_3_.*/Xponder/xponder", 4, 11000, 4, nullptr, true},
          {"/cfg/if/act/", "Optics0_3_.*/MediaType/media-type", 4, 11000, 4, nullptr, false},
          {"/cfg/if/act/", "Optics0_3_.*/optics_dac/dac", 4, 11000, 20, nullptr, false},
          {"/cfg/if/act/", "Optics0_3_.*/Optics/modulation/0x2", 4, 0, 21, nullptr, false},
          {"/cfg/if/act/", "Optics0_3_.*/Optics/modulation/0x3", 4, 0, 21, nullptr, false},
          {own, "optics/fan/control/offset", 3, 11001, 21, D(OPTICS_SYSDB_DESC_FAN), false},
          {"/cfg/if/act/", "Optics0_3_.*/Speed/speed", 3, 11001, 20, D(OPTICS_SYSDB_DESC_SPEED), true},
          {"/cfg/if/act/", "Optics0_3_.*/Speed/breakout", 3, 11000, 20, D(OPTICS_SYSDB_DESC_SPEED), true},
          {card, "quad_config/", 3, 11000, 20, D(OPTICS_SYSDB_DESC_QUAD), false},
      },
      evm_);
  // The exact row count checked by expect_table already rules out a port_config/ registration;
  // this adds that nobody is waiting for "done" either.
  EXPECT_EQ(0u, hostos_sysdb_ctl_notifications(nullptr, 0)) << "no replay, even with \"done\" at 1";
  EXPECT_TRUE(has_trace_line("optics", "Centralized: not reg for port mode, or preconfig"));
}

// A failure at each step up to the replay's start leaves nothing registered and nothing bound.
TEST_F(SysdbCfgTest, AFailureInTheFirstStepsUndoesEverything) {
  start_card();
  // One failing step. Several bindings share the path "/cfg/if/act/", so skip picks the one to
  // fail by letting earlier ones through: 0 hits the interface binding, 1 the DAC binding and 3
  // the baud-rate binding, with modulation at 2.
  struct Case {
    const char *what;
    int op;
    const char *key;
    int skip;
    const char *trace;  // "" for none
  } cases[] = {
      {"interface binding", HOSTOS_SYSDB_OP_BIND, "/cfg/if/act/", 0, ""},
      {"breakout", HOSTOS_SYSDB_OP_REGISTER, "Optics.*/Breakout/breakout", 0, "optics cfg registration failed. rc: 5"},
      {"xponder", HOSTOS_SYSDB_OP_REGISTER, "Optics.*/Xponder/xponder", 0, "SysDB Bind failed for xponder rc: 5"},
      {"media type", HOSTOS_SYSDB_OP_REGISTER, "Optics.*/MediaType/media-type", 0,
       "media type cfg registration failed. rc: 5"},
      {"DAC binding", HOSTOS_SYSDB_OP_BIND, "/cfg/if/act/", 1, "SysDB Bind failed for DAC rc: 5"},
      {"DAC", HOSTOS_SYSDB_OP_REGISTER, "Optics.*/optics_dac/dac", 0, "SysDB Bind failed for DAC rc: 5"},
      {"modulation", HOSTOS_SYSDB_OP_REGISTER, "Optics.*/Optics/modulation/0x2", 0,
       "SysDB Bind failed for bps rc: 5"},
      {"baud-rate binding", HOSTOS_SYSDB_OP_BIND, "/cfg/if/act/", 3, "SysDB Bind failed for baud_rate rc: 5"},
      {"restore flag", HOSTOS_SYSDB_OP_BIND, "/ipc/gl/config/pre_node_local/", 0,
       "SysDB Bind failed for preconfig restored rc: 0x5"},
      {"restore notification", HOSTOS_SYSDB_OP_REGISTER_NOTIFICATION, "done", 0,
       "SysDB Bind failed for preconfig restored rc: 0x5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty registry, so anything found after the call was left behind by
    // that call.
    hostos_sysdb_ctl_reset();
    // Remembers where the trace ends now. Both DAC cases expect the same text, so without the mark
    // the second could pass on the line written by the first.
    const size_t mark = ctrace_ctl_line_count("optics_err");
    ctx_->sysdb_if_bind = nullptr;
    ASSERT_EQ(0, hostos_sysdb_ctl_fail(c.op, hostos_ctl_key_name(c.key), kInjected, c.skip, 1));
    // The injected code has to come back unchanged from whichever step failed.
    EXPECT_EQ(kInjected, optics_sysdb_cfg_init(evm_));
    EXPECT_TRUE(regs().empty());
    EXPECT_EQ(0u, bindings());
    // The handle must be null again after the undo, since a later call binds only what it finds
    // missing.
    EXPECT_EQ(nullptr, ctx_->sysdb_if_bind);
    if (*c.trace != '\0') {
      EXPECT_TRUE(traced_after("optics_err", mark, c.trace));
    }
  }
}

// From the fan step onward a failure costs only the registrations that depend on it: the call
// still returns 0 and the others stay in place.
TEST_F(SysdbCfgTest, FailuresOfTheLaterStepsAreTracedAndTheCallSucceeds) {
  start_card("", " flex=1");
  const std::string own = "/cfg/node/act/" + own_node() + "/";
  // Key names the operation made to fail and missing the registration that must then be absent.
  // They differ when a binding fails, which takes the fan item with it, and when quad fails, which
  // keeps flex_group/ from being tried.
  struct Case {
    const char *what;
    int op;
    std::string key;
    std::string missing;  // the registration that is not made
    std::string trace;
    // A clean start holds nine. A single failed step leaves 8, but the quad failure leaves 7: its
    // own binding is released and the flex-group binding after it is never made.
    size_t bindings;  // of the nine of a clean start, the failed step's is released
  } cases[] = {
      {"fan binding", HOSTOS_SYSDB_OP_BIND, own, "optics/fan/control/offset", "failed 5.", 8},
      {"fan", HOSTOS_SYSDB_OP_REGISTER, "optics/fan/control/offset", "optics/fan/control/offset",
       "sysdb register failed 5.", 8},
      {"speed", HOSTOS_SYSDB_OP_REGISTER, "Optics.*/Speed/speed", "Optics.*/Speed/speed", "sysdb register failed 5.",
       8},
      // The card's step ends there: its flex group waits for the next call.
      {"quad", HOSTOS_SYSDB_OP_REGISTER, "quad_config/", "flex_group/", "sysdb register failed 5.", 7},
      {"flex", HOSTOS_SYSDB_OP_REGISTER, "flex_group/", "flex_group/", "sysdb register failed 5.", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_sysdb_ctl_reset();
    const size_t mark = ctrace_ctl_line_count("optics_err");
    // The previous case succeeded overall and left handles in the context. They have to be nulled
    // along with the reset, or the next call would take those steps as done and register too
    // little.
    ctx_->sysdb_if_bind = nullptr;
    ctx_->card[0].quad_bind = ctx_->card[0].flex_bind = nullptr;
    ASSERT_EQ(0, hostos_sysdb_ctl_fail(c.op, hostos_ctl_key_name(c.key.c_str()), kInjected, 0, 1));
    EXPECT_EQ(0, optics_sysdb_cfg_init(evm_));
    for (const hostos_sysdb_reg_info &r : regs()) EXPECT_NE(c.missing, r.path);
    // Guards the loop above, which would pass without checking anything if no registration existed
    // at all.
    EXPECT_FALSE(regs().empty());
    EXPECT_TRUE(traced_after("optics_err", mark, c.trace));
    EXPECT_EQ(c.bindings, bindings());
  }
  // The last case failed the flex-group registration, so its handle must be null for a later call
  // to try that step again.
  EXPECT_EQ(nullptr, ctx_->card[0].flex_bind);
}

TEST_F(SysdbCfgTest, TheCardDescriptionGivesThePlatformWordsOfTheConfigurationFlags) {
  // Each key has a value of its own, so two fields filled from each other's key would show up as
  // wrong numbers.
  start_card(" bandwidth_check=1 serdes_sharing=2 non_strict_400g=3 pending_breakout=4 port_mode_sync_wait=5");
  EXPECT_EQ(1u, ctx_->bandwidth_check);
  EXPECT_EQ(2u, ctx_->serdes_sharing);
  EXPECT_EQ(3u, ctx_->non_strict_400g);
  EXPECT_EQ(4u, ctx_->pending_breakout);
  EXPECT_EQ(5u, ctx_->port_mode_sync_wait);
}

TEST_F(SysdbCfgTest, WithoutTheClientLibraryTheFirstBindFails) {
  start_card();
  ASSERT_EQ(0, hostos_sysdb_ctl_set_lib_present(0));
  // The bind's own error code is passed on to the caller, and nothing is registered or bound on
  // the way out.
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT), optics_sysdb_cfg_init(evm_));
  EXPECT_TRUE(regs().empty());
  EXPECT_EQ(0u, bindings());
}

// ---- Pre-configuration replay ----

class PreconfigTest : public SysdbCfgTest {
 protected:
  // Starts a card but does not run the full configuration init, so the tests call the restore
  // functions directly and any port-mode registration they find comes from the replay.
  void SetUp() override {
    SysdbCfgTest::SetUp();
    start_card();
    act_ = "/cfg/node/act/" + own_node() + "/";
    pre_ = "/cfg/node/pre/" + own_node() + "/";
  }
  // Writes the restore flag. With notify the write goes through the change call, which wakes a
  // waiting notification once run() is called; without it the value is simply there for the next
  // read.
  static void set_done(uint32_t v, bool notify) {
    const uint32_t value = v;
    const int rc = notify ? hostos_sysdb_ctl_item_change("/ipc/gl/config/pre_node_local/done", 1, &value, 4)
                          : hostos_sysdb_ctl_item_set("/ipc/gl/config/pre_node_local/done", 1, &value, 4);
    ASSERT_EQ(0, rc);
  }
  // Returns a count and not a yes or no, so that a replay that ran twice is noticed. A
  // registration counts only if path, binding, options and descriptor all match.
  size_t port_mode_regs() {
    size_t n = 0;
    for (const hostos_sysdb_reg_info &r : regs(false))
      if (std::string(r.path) == "port_config/" && act_ == r.binding_path && r.opt1 == 11001 && r.opt2 == 20 &&
          r.desc == D(OPTICS_SYSDB_DESC_PORT_CONFIG))
        n++;
    return n;
  }
  // The card holds a plain function pointer, which cannot carry the fixture object, so this is
  // static and records into a static vector.
  static void deferred(uint32_t card_idx) { deferred_calls_.push_back(card_idx); }

  std::string act_, pre_;
  // Outlives a single test, so it has to be cleared before each use.
  static inline std::vector<uint32_t> deferred_calls_;
};

// Fills a slot of the card's operation table so that the slot is not null.
void any_card_op() {}

// Covers both orders of events: the flag is already 1 when the restore init runs, or it turns 1
// later and the notification starts the replay.
TEST_F(PreconfigTest, DoneAtStartReplaysAtOnceOtherwiseTheNotificationWaitsForOne) {
  set_done(1, false);
  ASSERT_EQ(0, optics_preconfig_restore_init(evm_));
  EXPECT_EQ(1u, port_mode_regs());
  EXPECT_EQ(0u, hostos_sysdb_ctl_notifications(nullptr, 0));
  EXPECT_TRUE(has_trace_line("optics", "Preconfig restored value is: 1"));

  // Drops the registration made by the first half, so the counts below start from 0.
  hostos_sysdb_ctl_reset();
  set_done(0, false);
  ASSERT_EQ(0, optics_preconfig_restore_init(evm_));
  EXPECT_EQ(0u, port_mode_regs());
  // A change to another value does reach the handler, but it must neither start the replay nor use
  // up the notification, which is still needed for the 1 that follows.
  set_done(2, true);
  run();
  EXPECT_EQ(0u, port_mode_regs()) << "2 is not the end of the restore";
  set_done(1, true);
  run();
  EXPECT_EQ(1u, port_mode_regs());
  std::vector<hostos_sysdb_notif_info> n(hostos_sysdb_ctl_notifications(nullptr, 0));
  n.resize(hostos_sysdb_ctl_notifications(n.data(), n.size()));
  ASSERT_EQ(1u, n.size());
  // A removed notification stays in the control list with active at 0, which is why the list still
  // holds one entry.
  EXPECT_EQ(0, n[0].active) << "the notification is removed";
  set_done(1, true);
  run();
  EXPECT_EQ(1u, port_mode_regs()) << "the replay ran once";
  EXPECT_TRUE(has_trace_line("optics", "SysDB item 'done' was created.  newvalue 0x1"));
}

TEST_F(PreconfigTest, PendingPortModesAreCountedOnceAcrossBothPathsAndNothingPendingRunsTheDeferredStart) {
  optics_card_ctx &card0 = ctx_->card[0];
  // The operation numbers start at 1 and the table at 0, hence the minus one.
  card0.card_ops[OPTICS_CARD_OP_PD_PORT_MODE_CHECK - 1] = reinterpret_cast<optics_pd_fn>(any_card_op);
  card0.deferred_init = deferred;
  deferred_calls_.clear();
  // The first case holds three items but two distinct names, 1/2/3 on both paths and 1/2/4 on one,
  // so 2 are pending. In the last case each path holds one name and one walk fails, so 1 of the 2
  // is counted.
  struct Case {
    const char *what;
    std::vector<std::string> items;  // below the active (a/) or the pre-configuration (p/) path
    bool fail_walk;
    uint32_t pending;
  } cases[] = {
      {"one name on both paths and one only pre-configured",
       {"a/port_config/1/2/3/mode/speed", "p/port_config/1/2/3/mode/speed", "p/port_config/1/2/4/mode/speed"},
       false, 2},
      {"nothing pending", {}, false, 0},
      {"a failing walk ends that pass", {"a/port_config/1/2/3/mode/speed", "p/port_config/1/2/5/mode/speed"}, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_sysdb_ctl_reset();
    const size_t mark = ctrace_ctl_line_count("optics_err");
    deferred_calls_.clear();
    ctx_->defer_ctrl_init = 1;
    for (const std::string &i : c.items) {
      // The first letter picks the path and substr(2) removes it with its slash:
      // "p/port_config/1/2/5/mode/speed" becomes pre_ followed by "port_config/1/2/5/mode/speed".
      ASSERT_EQ(0, hostos_sysdb_ctl_item_set(((i[0] == 'a' ? act_ : pre_) + i.substr(2)).c_str(), 2, "400", 3));
    }
    if (c.fail_walk) {
      ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_LIST_NEXT, HOSTOS_CTL_ANY, kInjected, 0, 1));
    }
    // A failed walk is traced but not returned: the restore reports 0 in each of the three cases
    // and still registers for port mode.
    ASSERT_EQ(0, optics_preconfig_restore(evm_));
    EXPECT_EQ(c.pending, card0.pending_cfg_count);
    EXPECT_EQ(0u, ctx_->defer_ctrl_init) << "the wait flag is cleared";
    EXPECT_EQ(1u, port_mode_regs());
    // With nothing pending the deferred start runs exactly once, for card 0; with something
    // pending it must not have run by this point.
    EXPECT_EQ(c.pending == 0 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}, deferred_calls_);
    if (c.fail_walk) {
      EXPECT_TRUE(traced_after("optics_err", mark, "item: 0. sysdb_list_next() failed. rx 0x5"));
    }
    run();  // the registration's replay of what is there reaches the port-mode handlers
  }
}

// ---- Batches ----

TEST_F(SysdbCfgTest, AMediaTypeSetIsHeldUntilTheMediaTypeCompletionResumesIt) {
  start_card();
  ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
  hostos_sysdb_commit_item item{};
  // The last number of the interface name is the port, so the checks below look at p(1).
  item.path = "/cfg/if/act/Optics0_3_0_1/MediaType/media-type";
  item.event = SYSDB_EVENT_SET;
  item.new_v = text("rj45");
  const uint64_t id = hostos_sysdb_ctl_commit(&item, 1);
  run();
  hostos_sysdb_commit_info info{};
  ASSERT_EQ(0, hostos_sysdb_ctl_commit_info(id, &info));
  // The apply handler answered that the batch is suspended, so the commit stays held until
  // somebody resumes it.
  ASSERT_EQ(HOSTOS_SYSDB_COMMIT_HELD, info.state);
  ASSERT_EQ(1u, calls(HOSTOS_SYSDB_CALL_APPLY).size());
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_BATCH_SUSPENDED), calls(HOSTOS_SYSDB_CALL_APPLY)[0].rc);
  EXPECT_EQ(OPTICS_MEDIA_TYPE_RJ45, p(1)->media_type);
  // The port keeps the pointer to the held item. That pointer is how the later completion finds
  // the batch it has to resume.
  EXPECT_EQ(static_cast<void *>(info.held), p(1)->media_type_sysdb_batch);

  // Reports the media type change for port 1 as finished, which resumes the stored item and lets
  // the commit reach its done state.
  optics_media_type_change_handler(queuetest::kSlot, 1, 0, 1);
  run();
  EXPECT_EQ(1u, hostos_sysdb_ctl_resumes(1));
  EXPECT_EQ(0u, hostos_sysdb_ctl_resumes(0));
  ASSERT_EQ(0, hostos_sysdb_ctl_commit_info(id, &info));
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, info.state);
  EXPECT_TRUE(has_trace_line("optics", "Resume sysdb for batch num 1, item num 1, of size 1 "
                                       "breakout_bulk_cfg_in_progress 0"));
  // The length of the call log is taken before and after, so any call at all made for the null
  // item would be seen.
  const size_t log = hostos_sysdb_ctl_call_log(nullptr, 0);
  optics_sysdb_resume(nullptr);
  EXPECT_EQ(log, hostos_sysdb_ctl_call_log(nullptr, 0)) << "a null item resumes nothing";
}

// After an abort the item must no longer be used, yet requests and ports may still point to it.
// Each abort handler has to clear those pointers while leaving the requests themselves queued.
TEST_F(SysdbCfgTest, AnAbortClearsTheItemFromEveryRequestSoNoCompletionResumesIt) {
  start_card();
  struct Case {
    void (*abort_fn)(sysdb_vrfn_item_t *);
    const char *trace;
  } cases[] = {
      {optics_cfg_breakout_backend_abort, "Abort item num 2 Batch: 3 "},
      {optics_cfg_xponder_backend_abort, "Abort item num 2 Batch: 3 "},
      {optics_cfg_speed_abort, "Abort port speed config, item num 2 Batch: 3 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    const size_t mark = ctrace_ctl_line_count("optics");
    // The closing 2 and 3 are the item and batch numbers that the expected trace lines repeat.
    sysdb_vrfn_item_t *item = hostos_sysdb_ctl_item_build("x", SYSDB_EVENT_SET, nullptr, nullptr, nullptr, 0, 1, 2, 3);
    ASSERT_EQ(static_cast<uint32_t>(CERR_SYSDB_BATCH_SUSPENDED), add_update_req_to_list(update_req({0}, 1, item)));
    ASSERT_EQ(0u, add_update_req_to_list(update_req({0}, 1, item)));  // waits behind the first
    // A second place that refers to the item, on a port other than the one whose queue is used, so
    // clearing only the queue of port 0 would not be enough.
    p(2)->media_type_sysdb_batch = item;
    c.abort_fn(item);
    EXPECT_TRUE(traced_after("optics", mark, c.trace));
    // Both requests are still in the list after the abort; only their link to the item is gone.
    for (const port_op_req *e = p(0)->op_list; e != nullptr; e = e->next)
      EXPECT_EQ(nullptr, e->update_req->verify_info);
    EXPECT_EQ(nullptr, p(2)->media_type_sysdb_batch);
    // One completion per request: the first finishes the request at the head, and after run() the
    // second finishes the one that waited behind it.
    complete({0}, 0);
    run();
    complete({0}, 0);
    run();
    EXPECT_EQ(0u, queue_len(0));
    EXPECT_EQ(0u, hostos_sysdb_ctl_resumes(1) + hostos_sysdb_ctl_resumes(0)) << "nothing resumed after the abort";
  }
}

// The answers seen here are 0 for no match, 1 for a breakout create, 2 for a breakout delete and 3
// for a card-down delete.
TEST_F(SysdbCfgTest, LastBreakoutOperationIsTheLastMatchingEntryOfTheQueue) {
  start_card();
  EXPECT_EQ(0u, optics_get_last_breakout_op(0, 0, 0));
  EXPECT_TRUE(has_trace_line("optics", "Last breakout op in queue is 0"));
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}, OPTICS_CFG_OP_BREAKOUT), 0));
  EXPECT_EQ(1u, optics_get_last_breakout_op(0, 0, 0));
  known(0x11);
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({0}, {0x11}, OPTICS_CFG_OP_CARD_DOWN), nullptr, 0));
  EXPECT_EQ(3u, optics_get_last_breakout_op(0, 0, 0));
  // An update and a create with another operation now stand behind the card-down delete, so the
  // search has to pass over them and still find 3.
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0}, 1)));
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}, 1), 0));
  EXPECT_EQ(3u, optics_get_last_breakout_op(0, 0, 0)) << "other operations leave the answer";
  // A newer match replaces the older one: the card-down delete is still queued, but the breakout
  // delete behind it decides the answer.
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({0}, {0x11}, OPTICS_CFG_OP_BREAKOUT), nullptr, 0));
  EXPECT_EQ(2u, optics_get_last_breakout_op(0, 0, 0));
  // OPTICS_MAX_PORTS is the first index past the last port. The result is 0, the same as for a
  // port with an empty queue.
  EXPECT_EQ(0u, optics_get_last_breakout_op(0, 0, OPTICS_MAX_PORTS)) << "a port outside the records";
}

TEST_F(SysdbCfgTest, FlexGroupItemsAreAcceptedAndIgnored) {
  start_card("", " flex=1");
  ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
  const uint32_t speed = 100;
  hostos_sysdb_commit_item item{};
  item.path = "/cfg/node/act/0_3_CPU0/flex_group/2/speed";
  item.event = SYSDB_EVENT_SET;
  item.new_v = number(&speed);
  const uint64_t id = hostos_sysdb_ctl_commit(&item, 1);
  run();
  hostos_sysdb_commit_info info{};
  ASSERT_EQ(0, hostos_sysdb_ctl_commit_info(id, &info));
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, info.state);
  // Each verify call has to give a verdict; the commit being done does not show that by itself.
  for (const hostos_sysdb_call &c : calls(HOSTOS_SYSDB_CALL_VERIFY)) {
    EXPECT_FALSE(c.no_verdict);
  }
  char *msg = nullptr;
  // Starts at 0 so that the 1 checked below must have been written by the verify handler. The null
  // arguments work because these handlers do not look at the item.
  uint32_t accepted = 0;
  EXPECT_EQ(0, optics_cfg_flex_group_verify(nullptr, &msg, &accepted, nullptr, nullptr));
  EXPECT_EQ(1u, accepted);
  EXPECT_EQ(nullptr, msg);
  EXPECT_EQ(0, optics_cfg_flex_group_apply(nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace cfgtest
