// Process manager: the notification client's flow (connect, register, ready, role change, card shutdown) on the
// manager's thread, who hears which notification, respawn count and node role.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos_test.h"
#include "tests/hostos/msg/evm_thread.h"

namespace procmgr_test {

namespace {

// What one handle's callbacks saw. The connect callback does what the optics manager does: register for the
// kinds asked for and declare the process ready; the card shutdown is answered with shutdown completed.
struct Client {
  // on_connect registers for these kinds in this order. A test that wants fewer must change the
  // list before the connect callback is dispatched.
  std::vector<uint32_t> reg_types{PROCESSMGR_REG_ROLE_CHANGE, PROCESSMGR_REG_CARD_SHUTDOWN};
  std::vector<int32_t> connects;
  // Handed out by the connect callback. A registration has to carry it back; ctx + 1 is refused
  // with EINVAL.
  uint64_t ctx = 0;
  std::vector<int> reg_rc;
  // -1 means that the callback which makes this call has not run; shutdown_rc uses the same mark.
  int ready_rc = -1;
  std::vector<std::pair<uint64_t, int32_t>> ready_resp;
  std::vector<processmgr_notif_t> notifs;
  int shutdown_rc = -1;
  std::vector<int32_t> disconnects, errors;
  // Gets one entry for each callback through client(), so its size is also the total number of
  // callbacks seen.
  std::vector<std::thread::id> threads;
};
// Leads from the handle a callback receives to the test's own Client. The pointers do not own
// anything: the Clients are locals of the tests, and TearDown empties the map.
std::map<processmgr_handle_t *, Client *> g_clients;

// Each callback calls this exactly once, which keeps the thread list at one entry per callback. A
// handle that was not set up through handle() makes at() throw.
Client &client(processmgr_handle_t *h) {
  Client &c = *g_clients.at(h);
  c.threads.push_back(std::this_thread::get_id());
  return c;
}

processmgr_proc_info_t proc_rec() {
  processmgr_proc_info_t r{};
  r.pid = getpid();
  r.proc_kind = PROCESSMGR_PROC_KIND;
  return r;
}

void on_connect(processmgr_handle_t *h, int32_t status, uint64_t ctx) {
  Client &c = client(h);
  c.connects.push_back(status);
  c.ctx = ctx;
  // After a failed connect only the status is kept; registering now would be answered with
  // ENOTCONN.
  if (status != 0) return;
  for (uint32_t t : c.reg_types) {
    processmgr_reg_info_t reg{};
    reg.pid = getpid();
    reg.proc_kind = PROCESSMGR_PROC_KIND;
    reg.reg_type = t;
    reg.ctx = ctx;
    reg.param = PROCESSMGR_REG_PARAM;
    // Results are collected here and checked in the test body, because this callback may be
    // running on the manager's thread.
    c.reg_rc.push_back(processmgr_register(h, &reg));
  }
  processmgr_proc_info_t r = proc_rec();
  // Ready is declared after the registrations, the order in which the first test expects them in
  // the log.
  c.ready_rc = processmgr_proc_ready(h, &r, ctx);
}
void on_disconnect(processmgr_handle_t *h, int32_t status) { client(h).disconnects.push_back(status); }
void on_ready(processmgr_handle_t *h, const processmgr_resp_t *resp, uint64_t, int32_t rc) {
  client(h).ready_resp.emplace_back(resp->status, rc);
}
void on_error(processmgr_handle_t *h, int32_t err) { client(h).errors.push_back(err); }
void on_notify(processmgr_handle_t *h, const processmgr_notif_t *n) {
  Client &c = client(h);
  // The record is copied, so the tests can look at it after the callback has returned.
  c.notifs.push_back(*n);
  // Both the code and the kind must match, so role changes and raw records with other codes are
  // stored without an answer.
  if (n->code == PROCESSMGR_NOTIF_EVENT && n->reg_type == PROCESSMGR_REG_CARD_SHUTDOWN) {
    processmgr_proc_info_t r = proc_rec();
    c.shutdown_rc = processmgr_proc_shutdown_completed(h, &r);
  }
}

class ProcmgrTest : public lctest::HostosTest {
 protected:
  // Several tests leave their handles in place, so the process manager is reset first, while the
  // event managers those handles were created on still exist.
  void TearDown() override {
    hostos_procmgr_ctl_reset();
    g_clients.clear();
    for (void *e : evms_) event_manager_destroy(e);
    HostosTest::TearDown();
  }
  // The fixture keeps the manager and destroys it in TearDown; tests must not destroy it
  // themselves.
  void *make_evm(const char *name) {
    void *e = event_manager_create(0, name, 22, nullptr);
    evms_.push_back(e);
    return e;
  }
  // Ties a new handle to c and sets the callbacks before the caller can connect, so no early event
  // is missed. c must outlive the last dispatch on evm.
  processmgr_handle_t *handle(void *evm, Client &c) {
    processmgr_handle_t *h = nullptr;
    EXPECT_EQ(processmgr_handle_create(&h, event_manager_levm_get(evm), 0), 0);
    g_clients[h] = &c;
    EXPECT_EQ(processmgr_set_connect_callback(h, on_connect), 0);
    EXPECT_EQ(processmgr_set_disconnect_callback(h, on_disconnect), 0);
    EXPECT_EQ(processmgr_set_resp_proc_ready_callback(h, on_ready), 0);
    EXPECT_EQ(processmgr_set_error_callback(h, on_error), 0);
    EXPECT_EQ(processmgr_set_notify_register_callback(h, on_notify), 0);
    return h;
  }
  std::vector<hostos_procmgr_log_t> log() {
    std::vector<hostos_procmgr_log_t> l(32);
    // The returned count cuts the vector down from its room of 32 to the entries really written.
    l.resize(hostos_procmgr_ctl_log(l.data(), l.size()));
    return l;
  }

 private:
  std::vector<void *> evms_;
};

// Follows one client through its whole life with a separate thread dispatching the manager. Client
// has no lock, so the test reads it only after sync() or stop().
TEST_F(ProcmgrTest, ConnectRoleChangeAndShutdownArriveOnTheManagersThread) {
  void *evm = make_evm("/dev/optics_driver_0");
  Client c;
  lctest::EvmThread th(evm);
  processmgr_handle_t *h = handle(evm, c);
  ASSERT_EQ(processmgr_connect(h, 0), 0);
  th.sync();  // the connect callback
  th.sync();  // the ready response it caused
  ASSERT_EQ(c.connects, std::vector<int32_t>{0});
  EXPECT_EQ(c.reg_rc, (std::vector<int>{0, 0}));
  EXPECT_EQ(c.ready_rc, 0);
  EXPECT_EQ(c.ready_resp, (std::vector<std::pair<uint64_t, int32_t>>{{0, 0}}));

  // The return value is the number of handles the notification goes to, here the single registered
  // one.
  EXPECT_EQ(hostos_procmgr_ctl_role_change(PROCESSMGR_ROLE_STANDBY), 1);
  EXPECT_EQ(hostos_procmgr_ctl_role_change(PROCESSMGR_ROLE_ACTIVE), 1);
  EXPECT_EQ(hostos_procmgr_ctl_card_shutdown(), 1);
  th.sync();
  th.stop();
  ASSERT_EQ(c.notifs.size(), 3u);
  // Standby is role 2 and active is role 1, both with flags 8; the card shutdown has kind 9 and
  // leaves role and flags at 0.
  struct Want {
    uint32_t reg_type, role;
    uint8_t flags;
  } want[] = {{1, 2, 8}, {1, 1, 8}, {9, 0, 0}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(c.notifs[i].code, 0x237d3600u);
    EXPECT_EQ(c.notifs[i].reg_type, want[i].reg_type);
    EXPECT_EQ(c.notifs[i].new_role, want[i].role);
    EXPECT_EQ(c.notifs[i].flags, want[i].flags);
  }
  EXPECT_EQ(c.shutdown_rc, 0);
  // One connect, one ready response and three notifications make 5. The register and
  // shutdown-completed calls bring no callback of their own.
  ASSERT_EQ(c.threads.size(), 5u);
  for (auto id : c.threads) EXPECT_EQ(id, th.id());

  auto l = log();
  ASSERT_EQ(l.size(), 5u);
  const int events[] = {HOSTOS_PROCMGR_LOG_CONNECT, HOSTOS_PROCMGR_LOG_REGISTER, HOSTOS_PROCMGR_LOG_REGISTER,
                        HOSTOS_PROCMGR_LOG_PROC_READY, HOSTOS_PROCMGR_LOG_SHUTDOWN_COMPLETED};
  for (size_t i = 0; i < l.size(); i++) {
    EXPECT_EQ(l[i].event, events[i]);
    // The last entry is the shutdown completion, whose call takes no context, so it is logged with
    // 0.
    EXPECT_EQ(l[i].ctx, i == 4 ? 0 : c.ctx);
    // The connect entry is left out because processmgr_connect is not given a process record to
    // log.
    if (i > 0) {
      EXPECT_EQ(l[i].pid, getpid());
      EXPECT_EQ(l[i].proc_kind, 2);
    }
  }
  EXPECT_EQ(l[1].reg_type, 1u);
  EXPECT_EQ(l[2].reg_type, 9u);
  EXPECT_EQ(l[1].param, 20u);
  EXPECT_EQ(processmgr_handle_destroy(h), 0);
}

// No dispatching thread is started here, so the test itself decides when callbacks run, and they
// run on its own thread.
TEST_F(ProcmgrTest, NothingRunsBeforeTheOwnerDispatches) {
  void *evm = make_evm("/dev/optics_driver_1");
  Client c;
  processmgr_handle_t *h = handle(evm, c);
  ASSERT_EQ(processmgr_connect(h, 0), 0);
  EXPECT_TRUE(c.connects.empty());
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(c.connects.size(), 1u);
  // The count says one handle will hear it, but the record stays queued until the next dispatch,
  // as the empty list below shows.
  EXPECT_EQ(hostos_procmgr_ctl_card_shutdown(), 1);
  EXPECT_TRUE(c.notifs.empty());
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(c.notifs.size(), 1u);
  for (auto id : c.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(ProcmgrTest, RegistrationsDecideWhoHearsANotification) {
  void *evm = make_evm("/dev/optics_driver_0");
  Client shutdown_only, both;
  shutdown_only.reg_types = {PROCESSMGR_REG_CARD_SHUTDOWN};
  processmgr_handle_t *a = handle(evm, shutdown_only);
  processmgr_handle_t *b = handle(evm, both);
  ASSERT_EQ(processmgr_connect(a, 0), 0);
  ASSERT_EQ(processmgr_connect(b, 0), 0);
  // The registrations are made inside on_connect, so this dispatch must come before the
  // notifications are sent.
  hostos_evm_run_until_idle(evm);
  // Only b asked for role changes, while the card shutdown on the next line reaches both.
  EXPECT_EQ(hostos_procmgr_ctl_role_change(PROCESSMGR_ROLE_ACTIVE), 1);
  EXPECT_EQ(hostos_procmgr_ctl_card_shutdown(), 2);
  // Raw records go to every connected handle as they stand: the ignored code and a failure code.
  processmgr_notif_t raw{};
  raw.code = PROCESSMGR_NOTIF_INFO;
  raw.reg_type = 1;
  EXPECT_EQ(hostos_procmgr_ctl_notify(&raw), 2);
  raw.code = 0x237d3000;
  EXPECT_EQ(hostos_procmgr_ctl_notify(&raw), 2);
  hostos_evm_run_until_idle(evm);
  // One shutdown and two raw records; the role change is missing. The other client has it as a
  // fourth, in first place.
  ASSERT_EQ(shutdown_only.notifs.size(), 3u);
  EXPECT_EQ(shutdown_only.notifs[0].reg_type, 9u);
  EXPECT_EQ(shutdown_only.notifs[1].code, 0x237d3400u);
  EXPECT_EQ(shutdown_only.notifs[2].code, 0x237d3000u);
  ASSERT_EQ(both.notifs.size(), 4u);
  EXPECT_EQ(both.notifs[0].reg_type, 1u);
  EXPECT_EQ(hostos_procmgr_ctl_notify(nullptr), -1);
}

TEST_F(ProcmgrTest, ConnectionRulesAndInjectedAnswers) {
  void *evm = make_evm("/dev/optics_driver_0");
  Client c;
  // With automatic answers off, a connect stays pending until hostos_procmgr_ctl_connect gives its
  // result, and a second connect meanwhile is EALREADY.
  hostos_procmgr_ctl_set_auto_connect(0);
  processmgr_handle_t *h = handle(evm, c);
  ASSERT_EQ(processmgr_connect(h, 0), 0);
  EXPECT_EQ(processmgr_connect(h, 0), EALREADY);
  hostos_evm_run_until_idle(evm);
  EXPECT_TRUE(c.connects.empty());

  // A failed connect: nothing may be registered.
  EXPECT_EQ(hostos_procmgr_ctl_connect(5), 1);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(c.connects, std::vector<int32_t>{5});
  processmgr_reg_info_t reg{};
  reg.pid = getpid();
  reg.proc_kind = 2;
  reg.reg_type = 9;
  reg.ctx = c.ctx;
  reg.param = 20;
  // Only the connection is lacking: the same record is accepted at the end of this test, once the
  // handle is connected and the context is current.
  EXPECT_EQ(processmgr_register(h, &reg), ENOTCONN);
  processmgr_proc_info_t r = proc_rec();
  EXPECT_EQ(processmgr_proc_ready(h, &r, c.ctx), ENOTCONN);
  EXPECT_EQ(processmgr_proc_shutdown_completed(h, &r), ENOTCONN);

  // Connected, with a ready answer that reports a failure.
  hostos_procmgr_ctl_set_proc_ready_response(0x55, 3);
  // The failed attempt is over, so connecting again gives 0 and not EALREADY.
  ASSERT_EQ(processmgr_connect(h, 0), 0);
  EXPECT_EQ(hostos_procmgr_ctl_connect(0), 1);
  hostos_evm_run_until_idle(evm);
  // Just one response, because the failed connect returned early in on_connect and did not declare
  // the process ready.
  EXPECT_EQ(c.ready_resp, (std::vector<std::pair<uint64_t, int32_t>>{{0x55, 3}}));
  reg.ctx = c.ctx + 1;  // not the context the connect handed out
  EXPECT_EQ(processmgr_register(h, &reg), EINVAL);
  EXPECT_EQ(processmgr_register(h, nullptr), EINVAL);

  ASSERT_EQ(hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_REGISTER, HOSTOS_CTL_ANY, 0x237d0010, 0, 1), 0);
  reg.ctx = c.ctx;
  // The injected code is used up by this one call, and the same registration succeeds right after
  // it.
  EXPECT_EQ(processmgr_register(h, &reg), 0x237d0010);
  EXPECT_EQ(processmgr_register(h, &reg), 0);

  EXPECT_EQ(hostos_procmgr_ctl_error(77), 1);
  EXPECT_EQ(hostos_procmgr_ctl_disconnect(0), 1);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(c.errors, std::vector<int32_t>{77});
  EXPECT_EQ(c.disconnects, std::vector<int32_t>{0});
  EXPECT_EQ(hostos_procmgr_ctl_card_shutdown(), 0);  // disconnected: registrations are gone
}

TEST_F(ProcmgrTest, ADestroyedHandleHearsNothingMore) {
  void *evm = make_evm("/dev/optics_driver_0");
  Client c;
  processmgr_handle_t *h = handle(evm, c);
  ASSERT_EQ(processmgr_connect(h, 0), 0);
  hostos_evm_run_until_idle(evm);
  size_t seen = c.threads.size();
  // One notification is now waiting on the manager. Destroying the handle before the dispatch must
  // drop it, so the callback count stays at seen.
  EXPECT_EQ(hostos_procmgr_ctl_role_change(PROCESSMGR_ROLE_STANDBY), 1);
  ASSERT_EQ(processmgr_handle_destroy(h), 0);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(c.threads.size(), seen);
  EXPECT_EQ(hostos_procmgr_ctl_handles(), 0u);
  // A destroyed handle is recognised and refused with EINVAL, also by the connect and the callback
  // setter that follow.
  EXPECT_EQ(processmgr_handle_destroy(h), EINVAL);
  EXPECT_EQ(processmgr_connect(h, 0), EINVAL);
  EXPECT_EQ(processmgr_set_notify_register_callback(h, on_notify), EINVAL);
  processmgr_handle_t *bad = nullptr;
  EXPECT_EQ(processmgr_handle_create(&bad, nullptr, 0), EINVAL);
  EXPECT_EQ(processmgr_handle_create(nullptr, event_manager_levm_get(evm), 0), EINVAL);
}

TEST_F(ProcmgrTest, RespawnCountNodeRoleAndProcessInfo) {
  // Both start at -1, so the defaults of 1 and 0 read below must have been written by the calls.
  int count = -1, role = -1;
  ASSERT_EQ(sysmgr_get_respawn_count(&count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(sysmgr_get_node_role(&role), 0);
  EXPECT_EQ(role, 0);
  struct Case {
    int count, role;
  } cases[] = {{2, SYSMGR_NODE_ROLE_NO_DISTRIB}, {7, 1}, {1, 0}};
  for (const auto &k : cases) {
    hostos_procmgr_ctl_set_respawn_count(k.count);
    hostos_procmgr_ctl_set_node_role(k.role);
    ASSERT_EQ(sysmgr_get_respawn_count(&count), 0);
    ASSERT_EQ(sysmgr_get_node_role(&role), 0);
    EXPECT_EQ(count, k.count);
    EXPECT_EQ(role, k.role);
  }
  // Failures give the code and leave the output alone.
  ASSERT_EQ(hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_RESPAWN_COUNT, HOSTOS_CTL_ANY, 0x20eb8e00, 0, 1), 0);
  ASSERT_EQ(hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_NODE_ROLE, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  // A value used in none of the cases, so a failing call that writes to its output would show.
  count = role = 99;
  EXPECT_EQ(sysmgr_get_respawn_count(&count), 0x20eb8e00);
  EXPECT_EQ(sysmgr_get_node_role(&role), EIO);
  EXPECT_EQ(count, 99);
  EXPECT_EQ(role, 99);
  EXPECT_EQ(sysmgr_get_respawn_count(nullptr), EINVAL);
  EXPECT_EQ(sysmgr_get_node_role(nullptr), EINVAL);

  sysmgr_proc_info_t info;
  ASSERT_EQ(sysmgr_get_proc_info("spp", 0, &info), 0);
  EXPECT_EQ(info.pid, getpid());
  EXPECT_STREQ(info.name, "spp");
  EXPECT_EQ(info.respawn_count, 1);
  EXPECT_EQ(sysmgr_get_proc_info(nullptr, 0, &info), EINVAL);
  std::string long_name(100, 'p');
  ASSERT_EQ(sysmgr_get_proc_info(long_name.c_str(), 3, &info), 0);
  // A name of 100 characters is cut to fit the field, with the last byte kept for the terminator.
  EXPECT_EQ(strlen(info.name), sizeof info.name - 1);

  ASSERT_EQ(sysmgr_proc_ready(), 0);
  ASSERT_EQ(hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY, HOSTOS_CTL_ANY, EAGAIN, 0, 1), 0);
  EXPECT_EQ(sysmgr_proc_ready(), EAGAIN);
  auto l = log();
  // Two calls were made but one entry is logged: the failed one leaves no trace.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].event, HOSTOS_PROCMGR_LOG_SYSMGR_PROC_READY);
  EXPECT_EQ(l[0].pid, getpid());
}

// run_child hands the value returned here back to the parent, so the count itself is the result;
// 100 marks a failed read and stays clear of the 1 and 2 expected.
LC_CHILD(procmgr_respawn_count) {
  int count = 0;
  if (sysmgr_get_respawn_count(&count) != 0) return 100;
  return count;
}

TEST_F(ProcmgrTest, ARestartedProcessSeesItsRespawnCount) {
  EXPECT_EQ(lctest::run_child("procmgr_respawn_count"), 1);
  // The child takes the count from its environment; with the variable unset, as in the first run,
  // it is 1.
  setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
  EXPECT_EQ(lctest::run_child("procmgr_respawn_count"), 2);
  // Removed again so that later tests in this process start without it.
  unsetenv("HOSTOS_RESPAWN_COUNT");
}

// 2147483647 is the largest int and is accepted, one more is out of range. A sign or a leading
// space is refused although strtol would take it.
TEST_F(ProcmgrTest, ARespawnCountThatIsNoCountOfStartsIsRefusedWithItsReason) {
  struct Case {
    const char *value;  // null: unset
    int count;          // 0: refused
    const char *reason;
  } cases[] = {
      {nullptr, 1, ""},
      {"1", 1, ""},
      {"2", 2, ""},
      {"2147483647", 2147483647, ""},
      {"abc", 0, "not a decimal count"},
      {"-1", 0, "not a decimal count"},
      {"2x", 0, "not a decimal count"},
      {" 2", 0, "not a decimal count"},
      {"+2", 0, "not a decimal count"},
      {"", 0, "empty"},
      {"99999999999", 0, "out of range"},
      {"2147483648", 0, "out of range"},
      {"0", 0, "0 is no count of starts"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("HOSTOS_RESPAWN_COUNT", c.value, 1);
    else
      unsetenv("HOSTOS_RESPAWN_COUNT");
    // Comes after the variable is changed, so each case starts from a fresh state with its own
    // value.
    hostos_procmgr_ctl_reset();
    int count = 77;
    // Captured around this one call, because accepted values must print nothing and refused ones
    // must name the value and the reason.
    testing::internal::CaptureStderr();
    const int rc = sysmgr_get_respawn_count(&count);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.count != 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(rc, EINVAL);
      EXPECT_EQ(count, 77) << "the output is left alone";
      // c.value cannot be null here: the unset row expects a count of 1 and takes the other
      // branch.
      EXPECT_THAT(err, ::testing::HasSubstr(std::string("HOSTOS_RESPAWN_COUNT \"") + c.value + "\" refused: " +
                                                c.reason));
    }
  }
  unsetenv("HOSTOS_RESPAWN_COUNT");
  hostos_procmgr_ctl_reset();
  hostos_procmgr_ctl_set_respawn_count(3);
  int count = 0;
  ASSERT_EQ(sysmgr_get_respawn_count(&count), 0);
  EXPECT_EQ(count, 3) << "a count set by the test is used as it is";
}

}  // namespace

}  // namespace procmgr_test
