// Operational data of the optics manager through the database stand-in: the providers' registrations (and their
// undoing, failures and a database restart), show requests on the described card's ports answered by the
// simulated card, the interface list from the interface manager, and the internal counters record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_coh_records.h"
#include "optics_hw_status_alarms.h"
#include "optics_servers.h"
#include "tests/opticsmgr/port/port_fixture.h"

namespace {

using porttest::kSlot;

// The two codes are cast to int because show results and handlers answer with a signed rc, so the
// comparisons below stay signed against signed.
constexpr int kBad = static_cast<int>(OPTICS_EDM_BAD_REQUEST);
constexpr int kNoData = static_cast<int>(OPTICS_EDM_NO_DATA);
// In these prefixes the node name stands where the main bindings have "&&", so a request under
// them reaches the provider through its wildcard binding. The "gl" binding needs its path spelled
// out in full.
const std::string kPhy = "/oper/optics_driver_phy/node0_3_CPU0/";
const std::string kInternal = "/oper/optics_internal_show/node0_3_CPU0/";

// Looks for the text inside any line that trace_lines returns for the buffer. It does not say
// which step wrote the line, so a test that repeats a request needs a text or a result that tells
// the two apart.
bool traced(const char *buf, const std::string &text) {
  for (const std::string &l : optest::trace_lines(buf))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Drives both providers against the simulated card in one thread. Nothing happens in the
// background: a request or a connection event is handled when run() drains the event manager, so
// each check of an outcome comes after a run() or after a direct call of the handler.
class EdmTest : public porttest::PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // Port 2's port-mode configuration is not valid.
    ASSERT_NO_FATAL_FAILURE(build(porttest::small_card("", "", "port 0 2 pm_cfg_valid=0\n")));
    evm_ = hostos_evm_new("edm-main");
    ASSERT_NE(nullptr, evm_);
  }
  // Both providers are unregistered whether or not the test started them, and the answers are
  // dropped because a test may have unregistered one already. The event manager goes last: the
  // registrations and the watched connection carry its pointer.
  void TearDown() override {
    (void)optics_phy_edm_unregister();
    (void)optics_internal_show_edm_unregister();
    PortTest::TearDown();
    event_manager_destroy(evm_);
  }
  void run() { hostos_evm_run_until_idle(evm_); }
  // A successful init is not yet a binding; the connection callback binds, and run() lets it do
  // so. The ASSERT leaves this helper and not the calling test, so a caller goes on after a
  // failure here.
  void start_phy() {
    ASSERT_EQ(0, optics_phy_edm_init(evm_));
    run();
  }
  // The internal provider's init hands back the answer of its connection open, so "pending" is as
  // good a start as 0. The code is unsigned, hence the cast before the comparison.
  void start_internal() {
    const int rc = optics_internal_show_edm_init(evm_);
    ASSERT_TRUE(rc == 0 || static_cast<uint32_t>(rc) == EVENT_CONN_OPEN_PENDING) << rc;
    run();
  }
  // Posts the request, drains the event manager so that the handler runs, then fetches the result
  // by the id the request was given. The control call's own 0 means only that a result exists; the
  // handler's answer is in r.rc. Checks are EXPECTs because a function returning a value cannot
  // use ASSERT. Pass id when the list entries are wanted afterwards.
  hostos_sysdb_show_result show(int kind, const std::string &path, uint64_t *id = nullptr) {
    hostos_sysdb_show_req req{kind, path.c_str(), 0, 0, nullptr};
    const uint64_t sid = hostos_sysdb_ctl_show(&req);
    EXPECT_NE(0u, sid);
    run();
    hostos_sysdb_show_result r{};
    EXPECT_EQ(0, hostos_sysdb_ctl_show_result(sid, &r));
    if (id != nullptr) *id = sid;
    return r;
  }
  hostos_sysdb_show_result get(const std::string &path) { return show(HOSTOS_SYSDB_SHOW_GET, path); }
  // Decodes an encoded record into name and value pairs. A field the provider left out is missing
  // from the map, so test for absence with count(); at() throws on a missing name. If decoding
  // fails, n is negative, the loop does not run and the map is empty.
  static std::map<std::string, uint64_t> fields(const hostos_sysdb_show_result &r, const bag_desc_t *d) {
    // The room must cover the largest record decoded here: the internal counters have four arrays
    // of eight lanes and two single values that the tests read, 34 names in all.
    std::vector<hostos_sysdb_bag_field> f(64);
    const long n = hostos_sysdb_ctl_bag_decode(r.value, r.length, d, f.data(), f.size());
    EXPECT_GE(n, 0);
    std::map<std::string, uint64_t> out;
    for (long i = 0; i < n; ++i) out[f[i].name] = f[i].value;
    return out;
  }
  // The first call asks for the number alone, the second fills the vector, and the resize keeps
  // the length to what was reported. Ended registrations stay in this list, which is why active()
  // filters it.
  static std::vector<hostos_sysdb_edm_info> regs() {
    std::vector<hostos_sysdb_edm_info> v(hostos_sysdb_ctl_edm_registrations(nullptr, 0));
    v.resize(hostos_sysdb_ctl_edm_registrations(v.data(), v.size()));
    return v;
  }
  static std::vector<hostos_sysdb_edm_info> active() {
    std::vector<hostos_sysdb_edm_info> out;
    for (const auto &r : regs())
      if (r.active) out.push_back(r);
    return out;
  }
  // Finds a connection by its open callback, the one thing that tells the providers' connections
  // apart here. Answers the first match, or null when no connection uses that callback, so callers
  // assert on it before use.
  static event_conn_t *conn_of(event_conn_open_fn fn) {
    std::vector<event_conn_t *> all(hostos_event_conn_ctl_list(nullptr, 0));
    all.resize(hostos_event_conn_ctl_list(all.data(), all.size()));
    for (event_conn_t *c : all) {
      hostos_event_conn_state_t st{};
      if (hostos_event_conn_ctl_state(c, &st) == 0 && st.open_cb == fn) return c;
    }
    return nullptr;
  }
  void *evm_ = nullptr;
};

// The parser needs no card, so this is a plain TEST. In "FourHundredGigE0_12_1_35_3" the 0 after
// the type is not returned; 12, 1, 35 and 3 are slot, instance, port and sub-port. Too few
// numbers, a trailing underscore or slashes answer 22, and so does 4294967296, which is one more
// than 32 bits hold.
TEST(EdmIfname, NamesToPorts) {
  struct Row {
    const char *name;
    int rc;
    uint32_t slot, inst, port, sub, present;
  };
  const Row rows[] = {
      {"HundredGigE0_0_0_5_1", 0, 0, 0, 5, 1, 1},
      {"HundredGigE0_3_0_2", 0, 3, 0, 2, 0, 0},
      {"FourHundredGigE0_12_1_35_3", 0, 12, 1, 35, 3, 1},
      {"HundredGigE0", 22, 0, 0, 0, 0, 0},
      {"HundredGigE0_3", 22, 0, 0, 0, 0, 0},
      {"HundredGigE0_3_0", 22, 0, 0, 0, 0, 0},
      {"HundredGigE0_3_0_", 22, 0, 0, 0, 0, 0},
      {"HundredGigE0_3_0_2_", 22, 0, 0, 0, 0, 0},
      {"HundredGigE0/3/0/2", 22, 0, 0, 0, 0, 0},
      {"HundredGigE0_4294967296_0_1", 22, 0, 0, 0, 0, 0},
      {"", 22, 0, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The outputs start at 99, a value no row expects, so an output the parser leaves unwritten
    // fails the check. This matters for "HundredGigE0_3_0_2", where sub-port and presence must be
    // written as 0.
    uint32_t slot = 99, inst = 99, port = 99, sub = 99, present = 99;
    ASSERT_EQ(r.rc, optics_edm_ifname_to_port(r.name, &slot, &inst, &port, &sub, &present));
    // Outputs are compared for accepted names only; the rows with 22 make no promise about them.
    if (r.rc != 0) continue;
    EXPECT_EQ(r.slot, slot);
    EXPECT_EQ(r.inst, inst);
    EXPECT_EQ(r.port, port);
    EXPECT_EQ(r.sub, sub);
    EXPECT_EQ(r.present, present);
  }
  // Without a sub-port output the trailing part is not read.
  uint32_t slot = 0, inst = 0, port = 0;
  EXPECT_EQ(0, optics_edm_ifname_to_port("HundredGigE0_3_0_2_1", &slot, &inst, &port, nullptr, nullptr));
  EXPECT_EQ(2u, port);
  EXPECT_EQ(22, optics_edm_ifname_to_port(nullptr, &slot, &inst, &port, nullptr, nullptr));
}

TEST_F(EdmTest, PhyProviderRegistersTwoBindingsAndItsRecord) {
  start_phy();
  const std::vector<hostos_sysdb_edm_info> r = active();
  ASSERT_EQ(2u, r.size());
  EXPECT_STREQ("/oper/optics_driver_phy/&&/", r[0].binding_path);
  EXPECT_EQ(0x12u, r[0].bind_flags);
  EXPECT_STREQ("/oper/optics_driver_phy/gl/", r[1].binding_path);
  EXPECT_EQ(0u, r[1].bind_flags);
  for (const auto &x : r) {
    EXPECT_STREQ("", x.path);
    EXPECT_EQ(evm_, x.evm);
    EXPECT_EQ(1u, x.flags);
    // One OR covers the three arguments: the result is 0 only if all of them are.
    EXPECT_EQ(0u, x.arg1 | x.arg2 | x.arg3);
    EXPECT_EQ(&optics_phy_edm_get, x.handlers.get);
    EXPECT_EQ(&optics_phy_edm_list, x.handlers.list);
    EXPECT_EQ(&optics_phy_edm_datalist, x.handlers.datalist);
  }
  event_conn_t *c = conn_of(optics_phy_edm_conn_cb);
  ASSERT_NE(nullptr, c);
  hostos_event_conn_state_t st{};
  ASSERT_EQ(0, hostos_event_conn_ctl_state(c, &st));
  EXPECT_EQ(2u, st.flags);
  EXPECT_EQ(evm_, st.ctx);
  EXPECT_EQ(r[0].coid, st.id) << "the main binding's connection is the one watched";
  uint32_t group = 0;
  EXPECT_EQ(1, hostos_sysdb_ctl_bag_registered("optics_driver_ztp_auto_breakout_info_t", &group));
  EXPECT_EQ(0, hostos_sysdb_ctl_bag_registered("information_counters_t", nullptr)) << "encoded, never registered";

  // A database restart runs the callback again: the old bindings go, new ones come.
  ASSERT_EQ(0, hostos_event_conn_ctl_down(c));
  run();
  ASSERT_EQ(0, hostos_event_conn_ctl_up(c));
  run();
  // Two registrations from before the restart are still listed as ended, plus the two new ones:
  // four in all, two of them active.
  EXPECT_EQ(4u, regs().size());
  EXPECT_EQ(2u, active().size());
  char paths[8][HOSTOS_SYSDB_PATH_SIZE];
  // Two paths and not four show that the callback also released the old bindings, which the count
  // of active registrations alone would not reveal. The array has room for eight, so leftovers
  // would be counted.
  EXPECT_EQ(2u, hostos_sysdb_ctl_bindings(paths, 8));

  ASSERT_EQ(0, optics_phy_edm_unregister());
  EXPECT_EQ(0u, active().size());
  EXPECT_EQ(0u, hostos_sysdb_ctl_bindings(paths, 8));
  EXPECT_EQ(0, optics_phy_edm_unregister()) << "nothing left";
  EXPECT_TRUE(traced("optics", "edm_connid is NULL"));
  EXPECT_TRUE(traced("optics", "auto bo edm_connid is NULL"));
}

TEST_F(EdmTest, InternalProviderRegistersOneBinding) {
  start_internal();
  const std::vector<hostos_sysdb_edm_info> r = active();
  ASSERT_EQ(1u, r.size());
  EXPECT_STREQ("/oper/optics_internal_show/&&/", r[0].binding_path);
  EXPECT_EQ(0x12u, r[0].bind_flags);
  EXPECT_EQ(0u, r[0].flags);
  EXPECT_EQ(&optics_internal_show_edm_get, r[0].handlers.get);
  // Unlike the PHY provider, this one registers no record type with the database, although it
  // encodes one in its answers.
  EXPECT_EQ(0u, hostos_sysdb_ctl_bag_registrations());
  ASSERT_EQ(0, optics_internal_show_edm_unregister());
  EXPECT_EQ(0u, active().size());
}

// Every step of the PHY callback that can fail: the callback answers -1, traces the step, and leaves nothing
// bound or registered.
TEST_F(EdmTest, ConnectionCallbackUndoesAFailedStep) {
  // One row per step: the database operation to fail, the path it is failed for (null for any),
  // and the trace expected. The path is what separates the main binding's steps from the same
  // operations on the auto-breakout path.
  struct Row {
    const char *what;
    int op;
    const char *key;
    const char *trace;
  };
  // The bind and register rows trace the injected 5, while the conversion row traces -1: there the
  // text carries the conversion's own failure value and not the injected code.
  const Row rows[] = {
      {"bind", HOSTOS_SYSDB_OP_BIND, "/oper/optics_driver_phy/&&/", "sysdb_bind failed, rc:5"},
      {"register", HOSTOS_SYSDB_OP_REGISTER_EDM, "/oper/optics_driver_phy/&&/", "edm register failed, rc:5"},
      {"bo bind", HOSTOS_SYSDB_OP_BIND, "/oper/optics_driver_phy/gl/", "auto bo sysdb_bind failed, rc:5"},
      {"bo register", HOSTOS_SYSDB_OP_REGISTER_EDM, "/oper/optics_driver_phy/gl/",
       "auto bo edm register failed, rc:5"},
      {"coid", HOSTOS_SYSDB_OP_CONN_TO_COID, nullptr, "conn to coid failed, rc:-1"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(0, hostos_sysdb_ctl_fail(r.op, r.key != nullptr ? hostos_ctl_key_name(r.key) : HOSTOS_CTL_ANY, 5, 0,
                                       1));
    // Called directly and not through the event manager, so that its return value can be checked.
    // The injected failure is spent by this call, which lets the next row start from a working
    // database.
    EXPECT_EQ(-1, optics_phy_edm_conn_cb(evm_));
    EXPECT_TRUE(traced("optics_err", r.trace));
    EXPECT_EQ(0u, active().size());
    char paths[4][HOSTOS_SYSDB_PATH_SIZE];
    // The later rows are the telling ones: when the auto-breakout registration fails, the main
    // path is already bound and registered and its own path already bound, and all of that has to
    // be gone.
    EXPECT_EQ(0u, hostos_sysdb_ctl_bindings(paths, 4));
  }
  // Success is any answer of 0 or more, so this must not be tightened to a comparison with 0.
  EXPECT_GE(optics_phy_edm_conn_cb(evm_), 0) << "and then it works";
  EXPECT_EQ(2u, active().size());
}

TEST_F(EdmTest, WithoutTheClientLibraryNothingIsBound) {
  ASSERT_EQ(0, hostos_sysdb_ctl_set_lib_present(0));
  EXPECT_EQ(-1, optics_internal_show_edm_conn_cb(evm_));
  EXPECT_TRUE(traced("optics_err",
                     "sysdb_bind failed, rc:" + std::to_string(static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT))));
  EXPECT_EQ(0u, hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_BIND)) << "the database is not asked";
  ASSERT_EQ(0, hostos_sysdb_ctl_set_lib_present(1));
  EXPECT_GE(optics_internal_show_edm_conn_cb(evm_), 0);
}

TEST_F(EdmTest, InitFailures) {
  // The record's registration fails: the provider is undone and the code answered.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER, HOSTOS_CTL_ANY, 5, 0, 1));
  run();
  // The 0 is the answer of the undoing, not a sign of success. What proves the failure is the
  // trace and the record type missing from the database in the checks below.
  EXPECT_EQ(0, optics_phy_edm_init(evm_)) << "nothing was bound yet, so the undoing answers 0";
  EXPECT_TRUE(traced("optics_err", "bag register failed, rc:5"));
  EXPECT_EQ(0, hostos_sysdb_ctl_bag_registered("optics_driver_ztp_auto_breakout_info_t", nullptr));
  run();
  // A refused open.
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_OPEN, HOSTOS_CTL_ANY, EIO, 0, 1));
  // A refused open is answered with 0 too, so a caller learns of it from the trace alone; EIO
  // appears there as 5.
  EXPECT_EQ(0, optics_internal_show_edm_init(evm_));
  EXPECT_TRUE(traced("optics_err", "conn open failed, rc:5"));
  // A pending open is the internal provider's own answer.
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_OPEN, HOSTOS_CTL_ANY, static_cast<int>(EVENT_CONN_OPEN_PENDING),
                                   0, 1));
  EXPECT_EQ(static_cast<int>(EVENT_CONN_OPEN_PENDING), optics_internal_show_edm_init(evm_));
}

TEST_F(EdmTest, RmonStatisticsAndTheirClearing) {
  start_phy();
  port(0, 1)->bo_type = OPTICS_BO_4X25;
  // The name parses to slot 3, instance 0, port 1, sub-port 2, and the record must echo port and
  // sub-port together with the breakout type set on the port's context.
  hostos_sysdb_show_result r = get(kPhy + "intf-stats/TwentyFiveGigE0_3_0_1_2");
  ASSERT_EQ(0, r.rc);
  // This item answers with the raw record and not an encoded one, so the length is checked before
  // the bytes are copied out; fields() cannot read it.
  ASSERT_EQ(sizeof(hostos_card_rmon_record), r.length);
  hostos_card_rmon_record rec{};
  memcpy(&rec, r.value, sizeof rec);
  EXPECT_EQ(1u, rec.port);
  EXPECT_EQ(2u, rec.sub_port);
  EXPECT_EQ(static_cast<uint32_t>(OPTICS_BO_4X25), rec.bo_type);
  EXPECT_EQ(0u, rec.clears);

  r = get(kPhy + "intf-stats/HundredGigE0_3_0_1/clear_stats");
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ(0u, r.length) << "the clear fills nothing";
  hostos_card_port_info info{};
  // The simulated card is asked directly, to show that the clear reached it. The next statistics
  // request must then report the same count of 1.
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &info));
  EXPECT_EQ(1u, info.rmon_clears);
  r = get(kPhy + "intf-stats/HundredGigE0_3_0_1");
  memcpy(&rec, r.value, sizeof rec);
  EXPECT_EQ(1u, rec.clears);
  EXPECT_TRUE(traced("optics", "Success in clearing stats for inst:0 port:1 subport:0 subport_exists:0"));
}

// The codes of the port items for names and ports the card does not have, and for the platform's answers.
TEST_F(EdmTest, PortItemCodes) {
  start_phy();
  struct Row {
    const char *what;
    std::string path;
    int op;      // port operation to fail (-1 none)
    int err;     // with this code
    bool remove; // or to take away
    int rc;
  };
  const std::string s = kPhy + "intf-stats/HundredGigE0_3_0_";
  const std::string c = "/clear_stats";
  const std::string b = kPhy + "breakout-info/HundredGigE0_3_0_";
  // The numbers index the port's operation table and also select the simulated card's operation to
  // fail, so one column serves both ways of disturbing a row.
  const int st = OPTICS_PD_OP_GET_PHY_RMON_STATS, clr = OPTICS_PD_OP_CLEAR_PHY_RMON_STATS;
  const int bo = OPTICS_PD_OP_GET_BREAKOUT_TYPE, pm = OPTICS_PD_OP_IS_PORT_MODE_CFG_VALID;
  // The rule across the rows: an operation that answers 95 gives "no data" and one that answers 5
  // a bad request. A missing statistics or clear operation is "no data" as well. A missing
  // breakout operation is not listed, since that item then still answers, as BreakoutInformation
  // checks.
  const Row rows[] = {
      {"malformed", kPhy + "intf-stats/HundredGigE0", -1, 0, false, kBad},
      {"malformed clear", kPhy + "intf-stats/HundredGigE0/clear_stats", -1, 0, false, kBad},
      {"malformed bo", kPhy + "breakout-info/HundredGigE0_3", -1, 0, false, kBad},
      {"other slot", kPhy + "intf-stats/HundredGigE0_4_0_1", -1, 0, false, kBad},
      {"port past the controller", s + "4", -1, 0, false, kBad},
      // The instance is checked against the card's controllers before it names one: no data.
      {"instance 1 of a one-controller card", kPhy + "intf-stats/HundredGigE0_3_1_1", -1, 0, false, kNoData},
      {"instance past the card", kPhy + "breakout-info/HundredGigE0_3_9_1", -1, 0, false, kNoData},
      {"instance 99", kPhy + "intf-stats/HundredGigE0_3_99_1", -1, 0, false, kNoData},
      {"instance 99 clear", kPhy + "intf-stats/HundredGigE0_3_99_1" + c, -1, 0, false, kNoData},
      {"instance past 32 bits of controllers", kPhy + "breakout-info/HundredGigE0_3_4294967295_1", -1, 0, false,
       kNoData},
      {"bo port past", b + "7", -1, 0, false, kBad},
      {"no stats op", s + "1", st, 0, true, kNoData},
      {"stats 95", s + "1", st, 95, false, kNoData},
      {"stats fail", s + "1", st, 5, false, kBad},
      {"no clear op", s + "1" + c, clr, 0, true, kNoData},
      {"clear 95", s + "1" + c, clr, 95, false, kNoData},
      {"clear fail", s + "1" + c, clr, 5, false, kBad},
      {"bo 95", b + "1", bo, 95, false, kNoData},
      {"bo fail", b + "1", bo, 5, false, kBad},
      {"pm 95", b + "1", pm, 95, false, kNoData},
      {"pm fail", b + "1", pm, 5, false, kBad},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    optics_pd_fn saved = nullptr;
    if (r.remove) {
      // The pointer is saved and put back after the request because later rows use the same port.
      // Both this and the injected failure address port 1 of controller 0, so a row with an
      // operation must name that port in its path.
      saved = port(0, 1)->pd_port_ops[r.op];
      port(0, 1)->pd_port_ops[r.op] = nullptr;
    } else if (r.op >= 0) {
      ASSERT_EQ(0, hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, r.op), HOSTOS_CARD_KEY(0, 1), r.err, 0, 1));
    }
    // An EXPECT, so that a wrong code still reaches the line that restores the operation.
    EXPECT_EQ(r.rc, get(r.path).rc);
    if (r.remove) port(0, 1)->pd_port_ops[r.op] = saved;
  }
}

TEST_F(EdmTest, BreakoutInformation) {
  start_phy();
  port(0, 2)->bo_type = OPTICS_BO_4X10;
  hostos_sysdb_show_result r = get(kPhy + "breakout-info/HundredGigE0_3_0_2");
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(SYSDB_EDM_VALUE_BAG, r.kind);
  std::map<std::string, uint64_t> f = fields(r, &optics_driver_ztp_auto_breakout_info_t_bag);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &info));
  // Port 2 answers 0 because SetUp described it with pm_cfg_valid=0; port 1, left at its default,
  // answers 1 further down.
  EXPECT_EQ(0u, f.at("is_port_mode_cfg_valid"));
  EXPECT_EQ(info.bo_type, f.at("breakout_type"));
  r = get(kPhy + "breakout-info/HundredGigE0_3_0_1");
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(1u, fields(r, &optics_driver_ztp_auto_breakout_info_t_bag).at("is_port_mode_cfg_valid"));

  // Through the auto-breakout binding as well.
  EXPECT_EQ(0, get("/oper/optics_driver_phy/gl/breakout-info/HundredGigE0_3_0_2").rc);

  // Neither operation: validity 0 and breakout type 0.
  optics_ctx *p = port(0, 2);
  p->pd_port_ops[OPTICS_PD_OP_GET_BREAKOUT_TYPE] = nullptr;
  p->pd_port_ops[OPTICS_PD_OP_IS_PORT_MODE_CFG_VALID] = nullptr;
  r = get(kPhy + "breakout-info/HundredGigE0_3_0_2");
  // Missing operations are no error for this item, in contrast to the statistics, where a missing
  // operation means "no data".
  ASSERT_EQ(0, r.rc);
  f = fields(r, &optics_driver_ztp_auto_breakout_info_t_bag);
  EXPECT_EQ(0u, f.at("is_port_mode_cfg_valid"));
  EXPECT_EQ(0u, f.at("breakout_type"));

  // The record does not encode: a bad request.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_ENCODE, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(kBad, get(kPhy + "breakout-info/HundredGigE0_3_0_2").rc);
  EXPECT_TRUE(traced("optics_err", "Ctrl 0 Slot 3 Port 2  subport 0 bag encode failed rc 5"));
  // Without a reply record the handler answers 0 and encodes nothing.
  const char *key = "HundredGigE0_3_0_2";
  // A hand-made parse result with the interface name as its single key, enough to call the handler
  // without a database request.
  sysdb_edm_parsed_t parsed{};
  parsed.num_keys = 1;
  parsed.keys[0] = key;
  // Earlier requests in this test have encoded records already, so the count is compared before
  // and after the call and not with 0.
  const uint64_t encodes = hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_BAG_ENCODE);
  EXPECT_EQ(0, optics_edm_breakout_info(nullptr, &parsed));
  EXPECT_EQ(encodes, hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_BAG_ENCODE));
}

TEST_F(EdmTest, InterfaceListSkipsManagementNullAndUnknown) {
  start_phy();
  // "Nul" is there to stay: it is one letter short of the skipped "Null". "mgmt1" and
  // "MgmtEth0_RP0_CPU0_0" show that both spellings of the management prefix are dropped. Four of
  // the eight names remain, in the order they were added.
  const char *names[] = {"HundredGigE0_3_0_0", "Null0", "MgmtEth0_RP0_CPU0_0", "UNKNOWN_7", "mgmt1",
                         "Bundle-Ether1", "Nul", "TwentyFiveGigE0_3_0_1_3"};
  // Handles count up from 0x100 in list order, so "Bundle-Ether1", the sixth name, gets 0x105, the
  // handle expected in the trace of the failed add. Inserting a name before it changes that text.
  uint32_t ifh = 0x100;
  for (const char *n : names) {
    hostos_im_intf i{};
    i.ifh = ifh++;
    snprintf(i.name, sizeof i.name, "%s", n);
    ASSERT_EQ(0, hostos_im_add(&i));
  }
  uint64_t id = 0;
  const hostos_sysdb_show_result r = show(HOSTOS_SYSDB_SHOW_LIST, kPhy + "im-intf-list", &id);
  ASSERT_EQ(0, r.rc);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < r.entries; ++i) {
    hostos_sysdb_show_entry e{};
    ASSERT_EQ(0, hostos_sysdb_ctl_show_entry(id, i, &e));
    EXPECT_EQ(3u, e.kind);
    got.push_back(e.name);
  }
  EXPECT_EQ((std::vector<std::string>{"HundredGigE0_3_0_0", "Bundle-Ether1", "Nul", "TwentyFiveGigE0_3_0_1_3"}),
            got);
  EXPECT_EQ(4u, r.count);
  EXPECT_EQ(0u, hostos_im_server_connections()) << "the control-server binding was let go";

  // Failures from the interface manager or the list are answered with their code.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_LIST_ALL, HOSTOS_CTL_ANY, 7, 0, 1));
  EXPECT_EQ(7, show(HOSTOS_SYSDB_SHOW_LIST, kPhy + "im-intf-list").rc);
  EXPECT_TRUE(traced("optics_err", "Failed to get interface list from IM, rc:7"));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_SERVER_BIND, HOSTOS_CTL_ANY, 8, 0, 1));
  EXPECT_EQ(8, show(HOSTOS_SYSDB_SHOW_LIST, kPhy + "im-intf-list").rc);
  // The failure is tied to one name, so the entry before it has been added when the error comes;
  // the request must still answer 9 and not a shortened list.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_EDM_LIST_ADD, hostos_ctl_key_name("Bundle-Ether1"), 9, 0, 1));
  EXPECT_EQ(9, show(HOSTOS_SYSDB_SHOW_LIST, kPhy + "im-intf-list").rc);
  EXPECT_TRUE(traced("optics_err", "Sysdb EDM List Add Failed for ifh:0x105 rc:9"));
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_EDM_LIST_CREATE, HOSTOS_CTL_ANY, 10, 0, 1));
  EXPECT_EQ(10, show(HOSTOS_SYSDB_SHOW_LIST, kPhy + "im-intf-list").rc);
}

TEST_F(EdmTest, InternalCounters) {
  start_internal();
  optics_ctx *p = port(0, 3);
  const std::string path = kInternal + "intf-internal/FourHundredGigE0_3_0_3";
  // The port exists and the name is valid; the answer is "no data" because the port's
  // host_lane_data is not set yet. It is set below, and the same path then succeeds.
  EXPECT_EQ(kNoData, get(path).rc) << "no host-lane data";
  EXPECT_EQ(kNoData, get(kInternal + "intf-internal/Null0").rc) << "virtual";
  EXPECT_TRUE(traced("optics", "IF is virtual"));
  EXPECT_EQ(kBad, get(kInternal + "intf-internal/FourHundredGigE0_5_0_3").rc) << "another slot";
  EXPECT_EQ(kBad, get(kInternal + "intf-internal/FourHundredGigE0_3_0_9").rc) << "no such port";
  EXPECT_EQ(kBad, get(kInternal + "intf-internal/0_3_0_9").rc) << "does not parse";

  p->host_lane_data = 1;
  // Allocated zeroed when the port has none, so status values the test does not set read as 0.
  if (p->hw_status == nullptr) p->hw_status = static_cast<optics_hw_status *>(calloc(1, sizeof(optics_hw_status)));
  ASSERT_NE(nullptr, p->restart_rec);
  // The mode decides how many interfaces count as valid: mode 4 must give a ValidIntfCounter of 3,
  // and mode 2, set later, must give 1.
  p->restart_rec->coh.traffic.client_mode = 4;  // 300 / 100
  // The status is held as a raw area, so the test writes through the alarm record's layout, laid
  // over the area.
  auto *st = reinterpret_cast<optics_hw_status_alarms *>(p->hw_status->status);
  // Each lane has its own case: two ordinary ratios, zero, a negative, one too large for 64 bits
  // once scaled, one that just fits, a NaN, and 2^-20, whose scaled value has a fraction.
  const float ber[8] = {0.5f, 0.25f, 0.0f, -1.0f, 1e10f, 1e4f, std::nanf(""), 9.5367431640625e-07f};
  for (int l = 0; l < 8; ++l) {
    p->hw_status->host_fdd_counter[l] = 100u + static_cast<uint64_t>(l);
    p->hw_status->host_fed_counter[l] = 200u + static_cast<uint64_t>(l);
    st->host_pm[l].ber_cur = ber[l];
    // The frame error ratios are the same values in reverse, so lane 0 has 0.5 in one array and
    // 2^-20 in the other. A mix-up of the two arrays or of the lane order then shows.
    st->host_pm[l].ferc_cur = ber[7 - l];
  }
  // The count is set while its valid flag is 0, so the field's absence below comes from the flag
  // and not from an empty count.
  st->acquisition_cnt = 42;
  st->acquisition_cnt_valid = 0;

  hostos_sysdb_show_result r = get(path);
  ASSERT_EQ(0, r.rc);
  std::map<std::string, uint64_t> f = fields(r, &information_counters_t_bag);
  EXPECT_EQ(0u, f.count("AcquisitionCounter")) << "not valid";
  EXPECT_EQ(3u, f.at("ValidIntfCounter"));
  // The scale is 10^15. 0.5 gives 5 x 10^14; 10^4 gives 10^19, still below 2^64; 10^10 would give
  // 10^25 and is held at UINT64_MAX. Negative and NaN give 0. 2^-20 gives 953674316.40625, and the
  // fraction is dropped.
  const uint64_t scaled[8] = {500000000000000ull, 250000000000000ull, 0, 0, UINT64_MAX, 10000000000000000000ull, 0,
                              953674316ull};
  for (int l = 0; l < 8; ++l) {
    SCOPED_TRACE(l);
    const std::string i = "[" + std::to_string(l) + "]";
    EXPECT_EQ(100u + static_cast<uint64_t>(l), f.at("FddCounter" + i));
    EXPECT_EQ(200u + static_cast<uint64_t>(l), f.at("FedCounter" + i));
    EXPECT_EQ(scaled[l], f.at("HostBerCounter" + i));
    EXPECT_EQ(scaled[7 - l], f.at("HostFercCounter" + i));
  }
  // With the flag at 0 the trace shows 4294967295, all 32 bits set, in place of the stored 42.
  EXPECT_TRUE(traced("optics", "Controller 0 Port 3 subport 0 acquisition_cnt: 4294967295 lanes_enabled: 3"));

  st->acquisition_cnt_valid = 1;
  p->restart_rec->coh.traffic.client_mode = 2;  // 400 / 400
  // The sub-port name reaches the same port context, so it returns the 42 stored there, now that
  // the flag is set.
  r = get(kInternal + "intf-internal/FourHundredGigE0_3_0_3_1");
  ASSERT_EQ(0, r.rc);
  f = fields(r, &information_counters_t_bag);
  EXPECT_EQ(42u, f.at("AcquisitionCounter"));
  EXPECT_EQ(1u, f.at("ValidIntfCounter"));
  EXPECT_TRUE(traced("optics", "getting data for slot: 3 inst:0 port:3 subport:1 subport_exists: 1"));

  // A record that does not encode is a bad request, not an empty answer.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_ENCODE, HOSTOS_CTL_ANY, 5, 0, 1));
  r = get(path);
  EXPECT_EQ(kBad, r.rc);
  EXPECT_EQ(0u, r.length);
  EXPECT_TRUE(traced("optics_err", "Ctrl 0 Port 3 subport 0 breakout_type 0 internal_show_data bag encode failed rc 5"));
  EXPECT_EQ(0, get(path).rc) << "the next request encodes again";

  // An instance the card has no controller for holds no data; one the platform's node ids cannot hold (16 and
  // more) is refused by its extraction first.
  EXPECT_EQ(kNoData, get(kInternal + "intf-internal/FourHundredGigE0_3_9_3").rc);
  EXPECT_EQ(kBad, get(kInternal + "intf-internal/FourHundredGigE0_3_99_3").rc);
}

TEST_F(EdmTest, InventoryHooks) {
  EXPECT_EQ(22, optics_inv_connect(evm_));
  // Compares the whole context byte by byte with a copy taken before the call. This covers the
  // structure itself; a change behind one of its pointers would not be noticed.
  const auto *bytes = reinterpret_cast<const uint8_t *>(ctx_);
  const std::vector<uint8_t> before(bytes, bytes + sizeof *ctx_);
  optics_inv_card_down(ctx_);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes)) << "does nothing";
}

}  // namespace
