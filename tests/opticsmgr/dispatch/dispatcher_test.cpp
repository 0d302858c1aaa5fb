// The dispatcher's attach table, client registration and close, the peer checks, and the timing callback.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/settings/settings_ctl.h"

namespace disptest {
namespace {

using optest::DispatchClient;

class DispatcherTest : public DispatchTest {
 protected:
  static const optics_dispatch_client *record(int slot) { return optics_dispatch_clients[slot]; }
  static int live_records() {
    int n = 0;
    for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i)
      n += record(i) != nullptr && record(i)->state == OPTICS_DISPATCH_CLIENT_REGISTERED;
    return n;
  }
  // Processes other than the test's own, as the dispatcher sees them.
  static constexpr pid_t kOtherPid = 700000;
};

// Every code is answered by its handler on the main manager; code 2 only while the admin flag is 0.
TEST_F(DispatcherTest, EveryCodeIsAttachedInTableOrderAndCodeTwoFollowsTheAdminFlag) {
  const uint64_t want_order[] = {0, 1, 3, 8, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 19, 21, 22, 23};
  ASSERT_EQ(sizeof want_order / sizeof want_order[0], (size_t)OPTICS_DISPATCH_TABLE_SIZE);
  for (size_t i = 0; i < OPTICS_DISPATCH_TABLE_SIZE; ++i) EXPECT_EQ(want_order[i], optics_dispatch_table[i].code) << i;
  EXPECT_EQ(0x188a8000u, OPTICS_DISPATCH_MSG_TYPE(0));
  EXPECT_EQ(0x188a8017u, OPTICS_DISPATCH_MSG_TYPE(23));
  // Each code gets an answer of its own handler (a status, never the default handler's ENOSYS).
  for (uint32_t code = 0; code < DISPATCH_REQ_COUNT; ++code) {
    const Answer a = ask(code, Req{});
    EXPECT_EQ(0, a.rc) << "code " << code << " errno " << a.err;
  }
  expect_each_answered_once();

  // With the admin flag set, code 2 belongs to the admin manager.
  void *main2 = event_manager_create(0, "/dev/optics_driver_1", 0, nullptr);
  void *admin = event_manager_create(0, "/dev/optics_driver_admin_1", 0, nullptr);
  ASSERT_EQ(0, optics_dispatch_init(main2, 1));
  ASSERT_EQ(0, optics_dispatch_admin_init(admin));
  {
    DispatchClient on_main(main2, "/dev/optics_driver_1");
    DispatchClient on_admin(admin, "/dev/optics_driver_admin_1");
    ASSERT_TRUE(on_main.ok());
    ASSERT_TRUE(on_admin.ok());
    EXPECT_EQ(-1, ask(on_main, DISPATCH_SET_ADMIN_STATE, Req{}).rc) << "no handler of code 2 on the main manager";
    EXPECT_EQ(0, ask(on_main, DISPATCH_CARD_TYPE, Req{}).rc);
    const Answer a = ask(on_admin, DISPATCH_SET_ADMIN_STATE, Req{});
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(22, a.status) << "an empty request";
  }
  // The close handlers run (and release the connections) before the channels go.
  hostos_evm_run_until_idle(main2);
  hostos_evm_run_until_idle(admin);
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics dispatch init success"));
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics dispatch admin init success"));
  const std::vector<std::string> boot = boot_lines();
  EXPECT_NE(boot.end(), std::find(boot.begin(), boot.end(), "Slot 3 Optics dispatch init success"));
  EXPECT_NE(boot.end(), std::find(boot.begin(), boot.end(), "Slot 3 Optics dispatch admin init success"));
  hostos_msg_channel_close(main2);
  hostos_msg_channel_close(admin);
  event_manager_destroy(main2);
  event_manager_destroy(admin);
}

TEST_F(DispatcherTest, AnAttachFailureEndsTheInitWithTwentyTwo) {
  const std::string busy = std::to_string(EADDRINUSE) + " (" + cerr_strerror(EADDRINUSE) + ")";
  struct Row {
    const char *name;
    int skip;
    uint32_t admin_flag;
    std::string trace;
  } rows[] = {
      {"first code", 0, 0, "Event message attach failed, code = 0, rc = " + busy},
      {"fourth code", 3, 0, "Event message attach failed, code = 8, rc = " + busy},
      {"code 2", 23, 0, "Admin Event message attach failed, code = 2, rc = " + busy},
      {"default handler", 23, 1, "Event message attach failed for default handler"},
  };
  int n = 10;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string name = "/dev/optics_driver_" + std::to_string(n++);
    void *evm = event_manager_create(0, name.c_str(), 0, nullptr);
    ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_ATTACH, HOSTOS_CTL_ANY, EADDRINUSE, r.skip, 1));
    EXPECT_EQ(22, optics_dispatch_init(evm, r.admin_flag));
    EXPECT_TRUE(optest::has_trace_line("optics_err", r.trace));
    hostos_msg_channel_close(evm);
    event_manager_destroy(evm);
  }
  struct AdminRow {
    int skip;
    std::string trace;
  } admin_rows[] = {{0, "Admin Event message attach failed, code = 2, rc = " + busy},
                    {1, "Event message attach failed for admin handler"}};
  for (const AdminRow &r : admin_rows) {
    const std::string name = "/dev/optics_driver_admin_" + std::to_string(n++);
    void *admin = event_manager_create(0, name.c_str(), 0, nullptr);
    ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_ATTACH, HOSTOS_CTL_ANY, EADDRINUSE, r.skip, 1));
    EXPECT_EQ(22, optics_dispatch_admin_init(admin));
    EXPECT_TRUE(optest::has_trace_line("optics_err", r.trace));
    hostos_msg_channel_close(admin);
    event_manager_destroy(admin);
  }
}

TEST_F(DispatcherTest, RegistrationGivesSlotsKeepsNamesAndRefusesWhatItMust) {
  uint32_t id = 99;
  EXPECT_EQ(0, client_->register_as("alpha", &id));
  EXPECT_EQ(0u, id);
  auto beta = std::make_unique<DispatchClient>(evm_);
  EXPECT_EQ(0, beta->register_as("beta", &id));
  EXPECT_EQ(1u, id);
  ASSERT_NE(nullptr, record(1));
  EXPECT_EQ(OPTICS_DISPATCH_CLIENT_REGISTERED, record(1)->state);
  EXPECT_STREQ("beta", record(1)->name);

  // A live name cannot be taken by another connection.
  DispatchClient other(evm_);
  EXPECT_EQ(22, other.register_as("beta", &id));

  // A registered client's close keeps its record; the same name gets its slot back, even past a free one.
  beta.reset();
  run();
  ASSERT_NE(nullptr, record(1));
  EXPECT_EQ(OPTICS_DISPATCH_CLIENT_DISCONNECTED, record(1)->state);
  EXPECT_EQ(0, other.register_as("gamma", &id));
  EXPECT_EQ(2u, id);
  DispatchClient again(evm_);
  EXPECT_EQ(0, again.register_as("beta", &id));
  EXPECT_EQ(1u, id);
  EXPECT_EQ(OPTICS_DISPATCH_CLIENT_REGISTERED, record(1)->state);

  // Ten records of as many processes: an eleventh name finds no slot.
  std::vector<std::unique_ptr<DispatchClient>> more;
  for (int i = 3; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    more.push_back(std::make_unique<DispatchClient>(evm_));
    ASSERT_TRUE(more.back()->as_process(kOtherPid + i));
    EXPECT_EQ(0, more.back()->register_as("c" + std::to_string(i), &id));
    EXPECT_EQ((uint32_t)i, id);
  }
  DispatchClient eleventh(evm_);
  ASSERT_TRUE(eleventh.as_process(kOtherPid));
  id = 0x55;
  EXPECT_EQ(12, eleventh.register_as("eleventh", &id));
  EXPECT_EQ(0u, id) << "a refusal sends back the 4 bytes as received";
  EXPECT_TRUE(optest::has_trace_line("optics_err", "No space to add client name eleventh"));
  expect_each_answered_once();
}

// Throwaway registrations whose connections closed leave their records for their names, but a full table gives
// a new client the place of one of them instead of refusing it with 12 until restart.
TEST_F(DispatcherTest, RecordsOfClientsThatWentAwayMakeRoomForNewOnes) {
  uint32_t id = 0;
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    DispatchClient throwaway(evm_);
    ASSERT_EQ(0, throwaway.register_as("throwaway" + std::to_string(i), &id));
  }
  run();
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    ASSERT_NE(nullptr, record(i));
    EXPECT_EQ(OPTICS_DISPATCH_CLIENT_DISCONNECTED, record(i)->state);
  }
  id = 0x55;
  EXPECT_EQ(0, client_->register_as("real_client", &id));
  ASSERT_LT(id, (uint32_t)OPTICS_DISPATCH_MAX_CLIENTS);
  EXPECT_STREQ("real_client", record(id)->name);
  EXPECT_EQ(OPTICS_DISPATCH_CLIENT_REGISTERED, record(id)->state);
  // A name still kept comes back to its own slot.
  DispatchClient back(evm_);
  uint32_t back_id = 0x55;
  EXPECT_EQ(0, back.register_as(id == 9 ? "throwaway8" : "throwaway9", &back_id));
  EXPECT_EQ(id == 9 ? 8u : 9u, back_id);
  expect_each_answered_once();
}

// One process registering name after name on connections it keeps open takes at most its share of the table;
// the card's other clients still register, and its own closed client's place is its own again.
TEST_F(DispatcherTest, OneProcessTakesAtMostItsShareOfTheSlots) {
  std::vector<std::unique_ptr<DispatchClient>> flood;
  uint32_t id = 0;
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    flood.push_back(std::make_unique<DispatchClient>(evm_));
    id = 0x55;
    const int32_t status = flood.back()->register_as("flood" + std::to_string(i), &id);
    if (i < OPTICS_DISPATCH_MAX_CLIENTS_PER_PEER) {
      EXPECT_EQ(0, status) << i;
    } else {
      EXPECT_EQ(12, status) << i;
      EXPECT_EQ(0u, id) << "a refusal sends back the 4 bytes as received";
    }
  }
  EXPECT_EQ(OPTICS_DISPATCH_MAX_CLIENTS_PER_PEER, live_records()) << "the refused ones left nothing";
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "Client name flood4 refused: pid " + std::to_string(getpid()) + " (uid " +
                        std::to_string(getuid()) + ") already holds 4 of the 10 client slots"));
  // The other processes of the card fill the rest.
  std::vector<std::unique_ptr<DispatchClient>> others;
  for (int i = OPTICS_DISPATCH_MAX_CLIENTS_PER_PEER; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    others.push_back(std::make_unique<DispatchClient>(evm_));
    ASSERT_TRUE(others.back()->as_process(kOtherPid + i));
    EXPECT_EQ(0, others.back()->register_as(i == 4 ? "portmode" : "agent" + std::to_string(i), &id)) << i;
  }
  EXPECT_EQ(OPTICS_DISPATCH_MAX_CLIENTS, live_records());
  // A flooder's client that closes gives its process one place back: its own name, or a new one.
  flood[0].reset();
  run();
  EXPECT_EQ(OPTICS_DISPATCH_CLIENT_DISCONNECTED, record(0)->state);
  DispatchClient back(evm_);
  id = 0x55;
  EXPECT_EQ(0, back.register_as("flood0", &id));
  EXPECT_EQ(0u, id);
  EXPECT_EQ(12, flood[5]->register_as("flood5")) << "at its share again";
  // The cap counts the process, not the connection: names over one connection count alike.
  DispatchClient multi(evm_);
  EXPECT_EQ(12, multi.register_as("flood9"));
  expect_each_answered_once();
}

// A client that registered several names over one connection gives them all up when it goes: none stays live,
// held by the dispatcher, or counted against its process.
TEST_F(DispatcherTest, EveryNameOfAConnectionGoesWithIt) {
  auto multi = std::make_unique<DispatchClient>(evm_);
  ASSERT_TRUE(multi->as_process(kOtherPid));
  const uint32_t clinfo = hostos_msg_ctl_newest_client(evm_);
  for (const char *name : {"one", "two", "three"}) ASSERT_EQ(0, multi->register_as(name)) << name;
  EXPECT_EQ(3, live_records());
  hostos_msg_clinfo_state_t st{};
  ASSERT_EQ(0, hostos_msg_ctl_clinfo(clinfo, &st));
  EXPECT_EQ(4, st.holds) << "the open's and each registration's";
  multi.reset();
  run();
  EXPECT_EQ(0, live_records());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OPTICS_DISPATCH_CLIENT_DISCONNECTED, record(i)->state) << i;
  EXPECT_EQ(-1, hostos_msg_ctl_clinfo(clinfo, &st)) << "no hold left: the layer forgot the client";
  multi = std::make_unique<DispatchClient>(evm_);  // the same process again
  ASSERT_TRUE(multi->as_process(kOtherPid));
  for (const char *name : {"one", "two", "three", "four"}) EXPECT_EQ(0, multi->register_as(name)) << name;
  expect_each_answered_once();
}

// The manager stops with clients still connected: the message layer closes the channel without a close for them,
// so their connection records outlive everything that names them unless the dispatcher's reset releases them (the
// leak check of the sanitizer builds reports them otherwise).
TEST_F(DispatcherTest, ConnectionsStillOpenAtTheStopAreReleasedByTheReset) {
  uint32_t id = 0x55;
  ASSERT_EQ(0, client_->register_as("staying", &id));
  DispatchClient unregistered(evm_);
  ASSERT_TRUE(unregistered.ok());
  ASSERT_EQ(0, hostos_msg_channel_close(evm_));  // the stop: no close reaches the dispatcher
  optics_dispatch_clients_reset();
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) EXPECT_EQ(nullptr, record(i)) << i;
  EXPECT_FALSE(optest::has_trace_line("optics", "Received standard client close message in dispatcher"));
}

// The names the platform's own clients use (and the leading parts of them, which the notifications match too) are
// taken only by a peer with the port-control right: a squatter cannot make the real client fail or read its events.
TEST_F(DispatcherTest, PlatformClientNamesNeedThePortControlRight) {
  const std::string key = "tarvo.eqo.kq.platform.peer_policy.optics_dispatch.port_control";
  ASSERT_EQ(0, hostos_settings_set(key.c_str(), "4242"));  // this process's user is not on the list
  struct Case {
    const char *name;
    int status;
  } cases[] = {{"portmode", 1}, {"vether_giport", 1}, {"port", 1}, {"vether", 1}, {"", 1},
               {"portmodes", 0}, {"optics_cli", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DispatchClient squatter(evm_);
    EXPECT_EQ(c.status, squatter.register_as(c.name));
  }
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Client name portmode is a platform client's: refused for uid " +
                                                        std::to_string(getuid()) + " pid " + std::to_string(getpid())));
  run();
  ASSERT_EQ(0, hostos_settings_set(key.c_str(), "platform"));
  uint32_t id = 0x55;
  EXPECT_EQ(0, client_->register_as("portmode", &id)) << "the real client, allowed, finds the name free";
  EXPECT_STREQ("portmode", record(id)->name);
  expect_each_answered_once();
}

// A name stays with the identity that registered it; a bad name is refused; nothing is read past the message.
TEST_F(DispatcherTest, NamesBelongToTheirOwnerAndMustEndWithinTheMessage) {
  {
    DispatchClient owner(evm_);
    ASSERT_EQ(0, owner.register_as("vether_giport"));
  }
  run();
  ASSERT_NE(nullptr, record(0));
  const_cast<optics_dispatch_client *>(record(0))->owner_uid = getuid() + 1;
  uint32_t id = 0;
  EXPECT_EQ(1, client_->register_as("vether_giport", &id)) << "another user";
  EXPECT_EQ(OPTICS_DISPATCH_CLIENT_DISCONNECTED, record(0)->state) << "the refused takeover leaves it as it was";

  // The name at byte 88 must end within the bytes received.
  Req unterminated;
  unterminated.size(OPTICS_DISPATCH_NAME_OFF + 5);
  memset(unterminated.body.data() + (OPTICS_DISPATCH_NAME_OFF - OPTICS_DISPATCH_HDR), 'x', 5);
  Answer a = ask(DISPATCH_CLIENT_REGISTER, unterminated);
  EXPECT_EQ(22, a.status);
  EXPECT_EQ(4u, a.data.size());
  a = ask(DISPATCH_CLIENT_REGISTER, Req{}.size(40));
  EXPECT_EQ(22, a.status) << "shorter than the name's place";
  EXPECT_EQ(nullptr, record(1));
  expect_each_answered_once();
}

TEST_F(DispatcherTest, ACloseBeforeRegistrationOnlyReleasesTheConnection) {
  {
    DispatchClient passer(evm_);
    ASSERT_TRUE(passer.ok());
  }
  run();
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) EXPECT_EQ(nullptr, record(i));
  EXPECT_TRUE(optest::has_trace_line("optics", "Received standard client close message in dispatcher"));
}

// A registration that fails after it took a kept record over leaves the name usable.
TEST_F(DispatcherTest, AFailedTakeoverLeavesTheRecordForTheNextTry) {
  {
    DispatchClient first(evm_);
    ASSERT_EQ(0, first.register_as("portmode"));
  }
  run();
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_HOLD, HOSTOS_CTL_ANY, ENOMEM, 0, 1));
  EXPECT_EQ(ENOMEM, client_->register_as("portmode"));
  EXPECT_EQ(OPTICS_DISPATCH_CLIENT_DISCONNECTED, record(0)->state);
  uint32_t id = 7;
  EXPECT_EQ(0, client_->register_as("portmode", &id));
  EXPECT_EQ(0u, id);
  // A fresh name whose registration fails leaves no record.
  DispatchClient fresh(evm_);
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_HOLD, HOSTOS_CTL_ANY, ENOMEM, 0, 1));
  EXPECT_EQ(ENOMEM, fresh.register_as("fresh"));
  EXPECT_EQ(nullptr, record(1));
}

// State-changing requests need the port-control right; reads only a platform identity.
TEST_F(DispatcherTest, RequestsThatChangeStateNeedThePortControlRight) {
  deny_port_control();
  optics_ctx *p1 = p(1);
  Req oir;
  oir.u32(20, 1).u8(24, 0).u8(25, 1).u8(26, kSlot).u8(27, 1);  // disable OIR of port 1
  const Answer a = ask(DISPATCH_OIR_ENABLE, oir);
  EXPECT_EQ(1, a.status);
  EXPECT_EQ(0u, p1->oir_disabled);
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "Dispatch request 22 refused for uid " + std::to_string(getuid()) + " pid " +
                        std::to_string(getpid())));
  const Answer read = ask(DISPATCH_CARD_TYPE, Req{}.u32(20, 0).u32(24, kSlot));
  EXPECT_EQ(0, read.status) << "a read is still allowed";
  EXPECT_EQ(0, client_->register_as("reader"));
  expect_each_answered_once();
}

TEST_F(DispatcherTest, TheTimingCallbackServesControllerZeroOfCardZeroOnly) {
  // The SyncE operation gets the value and 1 only for the event state 1.
  struct Row {
    uint32_t state;
    uint32_t value;
    uint8_t want_flag;
  } rows[] = {{1, 7, 1}, {0, 9, 0}, {2, 5, 0}, {0xffffffffu, 6, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.state);
    optics_phy_timing_desc desc{0, 2, 0, r.state};
    EXPECT_EQ(0, optics_phy_timing_cb(&desc, r.value));
    hostos_card_port_info i{};
    ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &i));
    EXPECT_EQ(r.value, i.synce[0]);
    EXPECT_EQ(r.want_flag, i.synce[1]);
  }
  // A port outside controller 0 reaches no operation.
  hostos_card_log_clear();
  optics_phy_timing_desc desc{0, 4, 0, 1};
  EXPECT_EQ(22, optics_phy_timing_cb(&desc, 1));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid port 4"));
  desc.port = 0xffffffffu;
  EXPECT_EQ(22, optics_phy_timing_cb(&desc, 1));
  EXPECT_EQ(22, optics_phy_timing_cb(nullptr, 1));
  // A controller whose numbering runs past the port records: the ports beyond them are refused too.
  Optics_Ctrl_ctx &c0 = card()->controller[0];
  const uint8_t start = c0.start_port, count = c0.num_ports;
  c0.start_port = OPTICS_MAX_PORTS - 2;
  c0.num_ports = 8;
  desc.port = OPTICS_MAX_PORTS;
  EXPECT_EQ(22, optics_phy_timing_cb(&desc, 1));
  c0.start_port = start;
  c0.num_ports = count;
  EXPECT_EQ(0u, hostos_card_log_count(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SET_SYNCE, -1, -1));
}

}  // namespace
}  // namespace disptest
