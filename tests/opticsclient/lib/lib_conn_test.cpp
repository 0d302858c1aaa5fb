// Start-up and the interface-manager connection: the bounded connect, registration, down/up with one replay,
// notifications, lookups and the forwarders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "../iclient_support/iclient_fixture.h"
#include "alloc_fail.h"
#include "hostos/ltrace/optics_ltrace.h"

namespace iclient {
namespace {

using Conn = LibTest;

TEST_F(Conn, InitRegistersTheOwnerOfOpticsInterfaces) {
  start();
  EXPECT_EQ(1u, hostos_im_server_binds(IMC_BIND_TYPE_OWNER));
  EXPECT_EQ(1u, hostos_im_server_binds(IMC_BIND_TYPE_LOCAL));
  // Room for two although one is expected; the returned count is what would give a surplus
  // registration away.
  hostos_im_registration r[2];
  ASSERT_EQ(1u, hostos_im_registrations(r, 2));
  EXPECT_STREQ("OPTICS_DRIVER_0", r[0].client_name);
  EXPECT_EQ(0x2040u, r[0].flags);
  EXPECT_EQ(hostos_evm_of(evm_), r[0].evm);
  EXPECT_EQ(optics_im_cb_h, r[0].cb_handle);
  imc_attr_reg a[2];
  ASSERT_EQ(1u, hostos_im_attr_registrations(a, 2));
  EXPECT_EQ(122, a[0].key.intf_type);
  EXPECT_EQ(0xff, a[0].key.match);
  EXPECT_EQ(33u, a[0].attr);
  // Replay is for interfaces the manager may have lost, and on a first connection there are none
  // yet.
  EXPECT_EQ(0, rec().replays) << "the first connection replays nothing";
  void *srv_evm = nullptr;
  char name[64] = {};
  // Starts at 9 so that the 0 checked below must have been written by the call.
  uint8_t inst = 9;
  ASSERT_EQ(0, hostos_msgserver_init_info(&srv_evm, name, sizeof name, &inst));
  EXPECT_STREQ("/dev/controllers/OPTICS", name);
  EXPECT_EQ(0, inst);
}

TEST_F(Conn, InitRefusals) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(22, optics_driver_lib_init(nullptr, &cbs_, 0, 0, 0));
  EXPECT_EQ("Invalid EVM\n", testing::internal::GetCapturedStderr());
  // Stays in force until it is cleared, so the next init must stop at the trace set-up. ENOSPC is
  // the 28 in the expected text.
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name(OPTICS_LTRACE_LIB_EVENTS), ENOSPC, 0,
                         HOSTOS_CTL_UNTIL_CLEARED);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ENOSPC, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  const std::string text = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the start of the text, so the system's wording after the
  // parenthesis is left open.
  EXPECT_EQ(0u, text.rfind("Optics driver lib: ltrace init failed, 28 (", 0)) << text;
  // An error of 0 for any key removes the failure set above; without this the message-server case
  // would never be reached.
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, HOSTOS_CTL_ANY, 0, 0, 0);
  ASSERT_EQ(0, hostos_msgserver_ctl_fail(HOSTOS_MSGSERVER_OP_INIT, HOSTOS_CTL_ANY, EADDRINUSE, 0, 1));
  EXPECT_EQ(EADDRINUSE, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  // None of the three refusals gets as far as binding to the interface manager.
  EXPECT_EQ(0u, hostos_im_server_binds(IMC_BIND_TYPE_OWNER));
}

// An interface manager that never takes the connection fails start-up after fifty tries 100 ms apart.
TEST_F(Conn, ConnectLoopIsBounded) {
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_CREATE, HOSTOS_CTL_ANY, EIO, 0, -1));
  const uint64_t t0 = hostos_clock_mono_ms();
  EXPECT_EQ(EIO, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  // Fifty tries have 49 waits between them, 4900 ms on the virtual clock; there is no wait after
  // the last one.
  EXPECT_EQ(49u * 100u, hostos_clock_mono_ms() - t0);
  EXPECT_EQ(0u, hostos_event_conn_ctl_list(nullptr, 0)) << "no connection is left behind";
}

TEST_F(Conn, ConnectSucceedsOnALaterTry) {
  // Three failed opens cost three waits of 100 ms, and the fourth try succeeds: 300 ms in total.
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_OPEN, HOSTOS_CTL_ANY, EAGAIN, 0, 3));
  const uint64_t t0 = hostos_clock_mono_ms();
  ASSERT_EQ(0, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  EXPECT_EQ(300u, hostos_clock_mono_ms() - t0);
  run();
  EXPECT_EQ(1u, is_im_active);
}

TEST_F(Conn, FailOverConnectsAgainWithOneOfEachConnection) {
  start();
  EXPECT_EQ(0, optics_driver_lib_init_post_fo(evm_, 0));
  EXPECT_EQ(1u, hostos_event_conn_ctl_list(nullptr, 0)) << "the earlier connection was replaced";
  hostos_event_conn_state_t st{};
  ASSERT_EQ(0, hostos_event_conn_ctl_state(optics_owner_chan_im_event_conn, &st));
  EXPECT_EQ(0u, st.ups) << "the new connection opens later, on the event thread";
  run();
  EXPECT_EQ(1u, is_im_active);
  // One owner and one local connection again, so the fail-over did not add a second pair.
  EXPECT_EQ(2u, hostos_im_server_connections());
  EXPECT_EQ(1u, hostos_im_registrations(nullptr, 0));
  EXPECT_EQ(0, rec().replays) << "nothing went down";
}

TEST_F(Conn, PendingOpenCountsAsStarted) {
  // Pending is handed back like an error code but counts as a started open: init returns 0 and the
  // clock does not move.
  ASSERT_EQ(
      0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_CONN_OPEN, HOSTOS_CTL_ANY, static_cast<int>(EVENT_CONN_OPEN_PENDING), 0, 1));
  const uint64_t t0 = hostos_clock_mono_ms();
  ASSERT_EQ(0, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  EXPECT_EQ(t0, hostos_clock_mono_ms()) << "no second try";
  run();
  EXPECT_EQ(0u, is_im_active);
  // A plain dispatch is not enough to finish a pending open; virtual time has to pass as well.
  advance_s(1);
  EXPECT_EQ(1u, is_im_active);
}

TEST_F(Conn, DeleteSendWithoutEnvelopeSizeCarriesNoData) {
  start();
  vexl_icpe_ext_intf_delete_data env[2]{};
  for (auto &e : env) {
    e.f1 = 1;
    // Setting the value is not enough; the presence bit has to be set too for f1 to count as
    // filled in.
    vexl_set(e.vexl_present, vexl_icpe_ext_intf_delete_data__bit_f1);
  }
  char n0[] = "Optics0_0_0_1", n1[] = "Optics0_0_0_2";
  char *names[] = {n0, n1};
  // Both calls pass the same env and differ only in its size. With 0 the pointer is ignored and
  // the names go out bare; with the size of the whole array each name carries its own encoded
  // element.
  ASSERT_EQ(0, optics_im_req_by_name(names, 122, env, 0, OPTICS_IM_ATTR_DELETE, nullptr, 2, nullptr));
  ASSERT_EQ(0, optics_im_req_by_name(names, 122, env, sizeof env, OPTICS_IM_ATTR_DELETE, nullptr, 2, nullptr));
  const size_t a = find_send(IMCA_ATTR_DELETE), b = find_send(IMCA_ATTR_DELETE, a + 1);
  // find_send returns the send count when it finds nothing, so this one check covers a as well: if
  // a were missing, b would be too.
  ASSERT_LT(b, hostos_im_sends());
  for (const auto &i : sent_intfs(a)) EXPECT_TRUE(i.data.empty());
  for (const auto &i : sent_intfs(b)) EXPECT_EQ((std::vector<uint8_t>{0x08, 0x01}), i.data) << i.name;
  EXPECT_EQ(22, optics_im_req_by_name(nullptr, 122, env, 0, OPTICS_IM_ATTR_DELETE, nullptr, 2, nullptr));
  run();  // replies to the default handler, which ignores them without a context
}

TEST_F(Conn, NodeThatDoesNotOwnInterfacesSkipsTheConnection) {
  ASSERT_EQ(0, hostos_platform_set("phys_as_virtual", "1"));
  ASSERT_EQ(0, hostos_platform_set("rp", "1"));
  ASSERT_EQ(0, hostos_platform_set("primary_rp", "0"));
  // Not owning interfaces is no error: init succeeds and simply opens no connection, even after a
  // dispatch.
  ASSERT_EQ(0, optics_driver_lib_init(evm_, &cbs_, 0, 0, 0));
  run();
  EXPECT_EQ(0u, hostos_event_conn_ctl_list(nullptr, 0));
  EXPECT_EQ(0u, is_im_active);
  auto *req = make_create({{.port = 1}});
  EXPECT_EQ(22, optics_driver_controller_create(req)) << "nothing is bound";
  // A refused create leaves the request with the test, which still has to free it.
  free_create(req);
}

TEST_F(Conn, ReconnectReplaysEveryInterfaceOnce) {
  start();
  ASSERT_EQ(0, hostos_event_conn_ctl_down(optics_owner_chan_im_event_conn));
  run();
  EXPECT_EQ(0u, is_im_active);
  EXPECT_EQ(1u, hostos_im_server_connections()) << "the owner channel was unbound; the local one stays";
  auto *req = make_create({{.port = 1}});
  // Refused while the connection is down. The request is unchanged by this and is sent again below
  // once the connection is back.
  EXPECT_EQ(22, optics_driver_controller_create(req));
  EXPECT_EQ(0, rec().replays);
  advance_s(1);  // the event manager opens the connection again
  EXPECT_EQ(1u, is_im_active);
  EXPECT_EQ(1, rec().replays);
  EXPECT_EQ(2u, hostos_im_server_connections());
  EXPECT_EQ(0, optics_driver_controller_create(req));
  free_create(req);
  run();
  // Read from the very first send, so it also shows that the refused create sent nothing.
  EXPECT_EQ("SCE", send_kinds()) << "the replay starts a new resync";
  advance_s(5);
  EXPECT_EQ(1, rec().replays);
}

TEST_F(Conn, FailedOpenIsRetriedAndReplays) {
  start();
  // Fails one local bind only. The first reopen therefore gets the owner channel and then stops
  // half-way, which is the state the cleanup has to handle.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_SERVER_BIND, IMC_BIND_TYPE_LOCAL, IMC_ERR_NO_MEMORY, 0, 1));
  ASSERT_EQ(0, hostos_event_conn_ctl_error(optics_owner_chan_im_event_conn));
  run();
  EXPECT_EQ(0u, is_im_active);
  advance_s(1);  // the reopen binds the owner channel, then the local bind fails
  EXPECT_EQ(0u, is_im_active);
  EXPECT_EQ(0, rec().replays);
  advance_s(1);
  EXPECT_EQ(1u, is_im_active);
  EXPECT_EQ(1, rec().replays);
  // Two and not three: the owner connection of the half-finished try was released before the next
  // try bound again.
  EXPECT_EQ(2u, hostos_im_server_connections()) << "one owner and one local connection, none left over";
  hostos_im_registration r[4];
  EXPECT_EQ(1u, hostos_im_registrations(r, 4));
}

TEST_F(Conn, RestartNotificationReplaysAtOnce) {
  start();
  uint8_t buf[64];
  // A restart notification has no records and is a single 52-byte header.
  const size_t len = hostos_im_format_notification(HOSTOS_IM_NOTIF_RESTART, nullptr, 0, 52, buf, sizeof buf);
  ASSERT_EQ(52u, len);
  EXPECT_EQ(1u, hostos_im_notify(buf, len));
  EXPECT_EQ(0, rec().replays) << "delivered on the event thread";
  run();
  EXPECT_EQ(1, rec().replays);
  hostos_im_notify(buf, len);
  run();
  EXPECT_EQ(2, rec().replays);
  // The replay pending mark was cleared: a later reconnect replays once more, not twice.
  ASSERT_EQ(0, hostos_event_conn_ctl_down(optics_owner_chan_im_event_conn));
  advance_s(1);
  EXPECT_EQ(3, rec().replays);
}

TEST_F(Conn, StateNotificationCollectsHealthyInterfaces) {
  struct row {
    const char *what;
    std::vector<hostos_im_state_rec> recs;
    std::vector<std::vector<uint32_t>> calls;
  };
  // Records are {handle, state, error}. A handle is collected when its state is nonzero and its
  // error is 0: {0x12, 3, 0} passes, {0x11, 1, 5} fails on the error and {0x13, 0, 0} on the
  // state. When none passes, the callback is not called at all.
  const row rows[] = {
      {"only the second is healthy", {{0x11, 1, 5}, {0x12, 3, 0}, {0x13, 0, 0}}, {{0x12}}},
      {"all carry errors", {{0x11, 1, 5}, {0x12, 1, 7}}, {}},
      {"order kept", {{0x21, 1, 0}, {0x22, 0, 0}, {0x23, 2, 0}}, {{0x21, 0x23}}},
  };
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    rec().state_updates.clear();
    std::vector<uint8_t> buf(1024);
    const size_t len = hostos_im_format_notification(HOSTOS_IM_NOTIF_STATE, r.recs.data(),
                                                     static_cast<uint32_t>(r.recs.size()), 60, buf.data(), buf.size());
    hostos_im_notify(buf.data(), len);
    run();
    EXPECT_EQ(r.calls, rec().state_updates);
  }
}

// Notifications a peer can get wrong: the walk stays inside the notification and ends.
TEST_F(Conn, NotificationWalkStopsAtMalformedRecords) {
  auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  // Builds a state notification whose records claim the given lengths. Handles count up from 0x31
  // with state 1 and no error, so the collected list shows how far the walk got.
  auto make = [&](std::vector<uint32_t> lens, uint32_t count) {
    size_t total = 0;
    // A record gets at least 52 bytes of room even when it claims fewer, so its fields can be
    // written. Lengths {52, 10, 52} take 156 bytes.
    for (uint32_t l : lens) total += l < 52 ? 52 : l;
    std::vector<uint8_t> b(total, 0);
    size_t off = 0;
    uint32_t ifh = 0x31;
    for (uint32_t l : lens) {
      put32(b, off, l);
      put32(b, off + 20, ifh++);
      put32(b, off + 28, 1);
      off += l < 52 ? 52 : l;
    }
    const uint16_t type = 20;
    std::memcpy(b.data() + 4, &type, 2);
    put32(b, 12, count);
    return b;
  };
  struct row {
    const char *what;
    std::vector<uint8_t> notif;
    std::vector<std::vector<uint32_t>> calls;
  };
  std::vector<uint8_t> past_end = make({52, 52}, 2);
  // The buffer has 104 bytes; a record at 52 with length 53 would end at 105.
  put32(past_end, 52, 53);  // the second record claims a byte more than is there
  std::vector<uint8_t> huge = make({52}, 1);
  // The count promises far more than the single record present, so the walk must end by the bytes
  // left and not by the count.
  put32(huge, 12, 0xffffffffu);
  // Records before the bad one are still reported. In the row with length 10 the third record is
  // sound but never reached, because its start cannot be known.
  const row rows[] = {
      {"length 0 stops at once", make({0, 52}, 2), {}},
      {"length 10 is too short", make({52, 10, 52}, 3), {{0x31}}},
      {"past the end", past_end, {{0x31}}},
      {"count larger than the records", make({52, 52}, 5), {{0x31, 0x32}}},
      {"count 2^32-1", huge, {{0x31}}},
      {"shorter than a header", std::vector<uint8_t>{1, 0, 0, 0, 20, 0, 0, 0, 0, 0}, {}},
      {"empty", {}, {}},
  };
  start();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    rec().state_updates.clear();
    // An exact-size heap copy, so a read past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[r.notif.size() + (r.notif.empty() ? 1 : 0)]);
    if (!r.notif.empty()) std::memcpy(copy.get(), r.notif.data(), r.notif.size());
    // Called directly, so the handler reads this exact copy and reports within the call, with no
    // dispatch needed. It returns 0 for malformed input too.
    EXPECT_EQ(0, optics_im_notification_hdlr(nullptr, copy.get(), static_cast<uint32_t>(r.notif.size())));
    EXPECT_EQ(r.calls, rec().state_updates);
  }
}

TEST_F(Conn, VerifyIfInImAsksForEveryNameInOneLookup) {
  start();
  im_add(0x41, "Optics0_1_0_1");
  im_add(0x42, "Optics0_1_0_2_0");
  // Three names come out of two entries: Optics0_1_0_1 for the single port, and one per lane for
  // the breakout, Optics0_1_0_2_0 and Optics0_1_0_2_1.
  auto *req = make_create({{.slot = 1, .port = 1}, {.flag = 2, .slot = 1, .port = 2, .speed = 50000000, .lanes = {0, 1}}});
  const uint64_t before = hostos_im_ctl_calls(HOSTOS_IM_CALL_INTERFACE_FIND);
  // The result is 1 only if all names exist; here the second lane is missing. The per-entry and
  // per-lane marks tell which ones were found.
  EXPECT_EQ(0, optics_verify_if_in_im(req->intf_attr_array, 2));
  EXPECT_EQ(before + 1, hostos_im_ctl_calls(HOSTOS_IM_CALL_INTERFACE_FIND));
  EXPECT_EQ(1, req->intf_attr_array[0].in_im);
  EXPECT_EQ(1, req->intf_attr_array[1].subif_in_im_array[0]);
  EXPECT_EQ(0, req->intf_attr_array[1].subif_in_im_array[1]);
  im_add(0x43, "Optics0_1_0_2_1");
  EXPECT_EQ(1, optics_verify_if_in_im(req->intf_attr_array, 2));
  EXPECT_EQ(1, optics_verify_if_in_im(req->intf_attr_array, 0)) << "an empty list";
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_INTERFACE_FIND, HOSTOS_CTL_ANY, IMC_ERR_NOT_BOUND, 0, 1));
  // A lookup that fails reads as "not all present", the same answer as a missing interface, even
  // though all three names are in the table by now.
  EXPECT_EQ(0, optics_verify_if_in_im(req->intf_attr_array, 2));
  free_create(req);
  char name[64];
  EXPECT_EQ(0, optics_get_ifname(0x43, name));
  EXPECT_STREQ("Optics0_1_0_2_1", name);
  EXPECT_EQ(IMC_ERR_ABSENT, optics_get_ifname(0x99, name));
}

// The existence check names interfaces as the create path does: after the platform's slot/instance rewrite.
TEST_F(Conn, VerifyIfInImNamesInterfacesWhereThePlatformMovedThem) {
  start();
  // Moves interfaces of this speed to slot 5, instance 2. The first entry, asked for as slot 1, is
  // thus looked up as Optics0_5_2_1; the second has the default speed and keeps Optics0_1_0_2.
  hostos_card_set_slot_inst_rule(400000000, 5, 2);
  im_add(0x51, "Optics0_5_2_1");
  im_add(0x52, "Optics0_1_0_2");
  auto *req = make_create({{.slot = 1, .port = 1, .speed = 400000000}, {.slot = 1, .port = 2}});
  EXPECT_EQ(1, optics_verify_if_in_im(req->intf_attr_array, 2));
  EXPECT_EQ(1, req->intf_attr_array[0].in_im);
  EXPECT_EQ(1, req->intf_attr_array[1].in_im);
  EXPECT_EQ(1, req->intf_attr_array[0].slot) << "the caller's entry is not rewritten";
  EXPECT_EQ(0, req->intf_attr_array[0].instance);
  free_create(req);
}

// Globals, because the callbacks below must convert to plain function pointers and so cannot
// capture.
int fwd_calls = 0;
uintptr_t fwd_last = 0;

TEST_F(Conn, ForwardersPassThroughOrReturnZero) {
  cbs_.update_ready = [](uint32_t v) {
    fwd_calls++;
    fwd_last = v;
    return 7;
  };
  cbs_.controller_delete_from_ea = [](uintptr_t a1, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t a6) {
    fwd_calls++;
    // Adds the first and last arguments: 1 + 6 = 7 shows that both arrived in their places.
    fwd_last = a1 + a6;
    return -3;
  };
  start();
  EXPECT_EQ(7, optics_driver_update_ready(41));
  EXPECT_EQ(41u, fwd_last);
  EXPECT_EQ(-3, optics_driver_controller_delete_from_ea(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(7u, fwd_last);
  // No callback is set for this one and the two that follow, so they return 0 and fwd_calls stays
  // at 2.
  EXPECT_EQ(0, optics_driver_set_hw_info(1, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, optics_driver_update_rx_line_state(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(0, optics_driver_set_controller_ready_info(0, nullptr, nullptr));
  EXPECT_EQ(2, fwd_calls);
  rec().replay_result = 5;
  EXPECT_EQ(5, optics_driver_replay_interfaces());
  uint32_t h[2] = {1, 2};
  optics_driver_controller_state_update(h, 2);
  EXPECT_EQ((std::vector<std::vector<uint32_t>>{{1, 2}}), rec().state_updates);
}

TEST_F(Conn, LostAndDelayedRepliesAndUninit) {
  start();
  // Applies to replies until it is changed. With 2500 ms, nothing has arrived after two one-second
  // steps, and the reply comes with the third.
  ASSERT_EQ(0, hostos_im_delay_replies(2500, -1));
  auto *req = make_create({{.port = 1}});
  ASSERT_EQ(0, optics_driver_controller_create(req));
  run();
  EXPECT_TRUE(rec().creates.empty());
  advance_s(2);
  EXPECT_TRUE(rec().creates.empty());
  advance_s(1);
  EXPECT_EQ(1u, rec().creates.size());
  ASSERT_EQ(0, hostos_im_delay_replies(0, 0));
  // A lost reply leaves the request waiting; uninit lets it go without calling back.
  ASSERT_EQ(0, hostos_im_drop_replies(1));
  ASSERT_EQ(0, optics_driver_controller_create(req));
  // The request can be freed while its reply is still outstanding, because the library works on
  // its own copy.
  free_create(req);
  run();
  EXPECT_EQ(1u, rec().creates.size());
  optics_driver_lib_uninit();
  EXPECT_EQ(0u, hostos_im_registrations(nullptr, 0));
}

// No exception leaves an exported function: out of memory is 12, anything else 14, whatever the manager's
// callback or the library's own allocation threw.
enum class thrown { bad_alloc, runtime_error, integer };
// Chooses what throw_it throws; the test sets it before each round, since the callbacks cannot
// capture it.
thrown g_throw = thrown::bad_alloc;
[[noreturn]] void throw_it() {
  switch (g_throw) {
    case thrown::bad_alloc: throw std::bad_alloc();
    case thrown::runtime_error: throw std::runtime_error("callback failed");
    case thrown::integer: throw 7;
  }
  // Reached only for a value outside the enum. A noreturn function must not return, so it ends the
  // process here.
  std::abort();
}

TEST_F(Conn, ExceptionsFromCallbacksEndAsTheDocumentedCodes) {
  cbs_.update_ready = [](uint32_t) -> int { throw_it(); };
  cbs_.set_hw_info = [](uint32_t, uint32_t *, void *, uint64_t *) -> int { throw_it(); };
  cbs_.controller_state_update = [](uint32_t *, uint32_t) { throw_it(); };
  start();
  // The replay callback is the fixture's own cb_replay, so the exception passes through that
  // function before it reaches the library.
  rec().on_replay = [] { throw_it(); };
  const struct {
    thrown what;
    int code;
  } cases[] = {{thrown::bad_alloc, 12}, {thrown::runtime_error, 14}, {thrown::integer, 14}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.what));
    g_throw = c.what;
    EXPECT_EQ(c.code, optics_driver_update_ready(1));
    EXPECT_EQ(c.code, optics_driver_set_hw_info(1, nullptr, nullptr, nullptr));
    EXPECT_EQ(c.code, optics_driver_replay_interfaces());
    uint32_t h[1] = {9};
    optics_driver_controller_state_update(h, 1);  // void: returns, nothing escapes
  }
  // One per round: cb_replay counts before it calls the throwing hook.
  EXPECT_EQ(3, rec().replays);
}

TEST_F(Conn, AllocationFailureInsideTheLibraryIsNoMemoryAndLeavesNothingBehind) {
  start();
  im_add(0x51, "Optics0_1_0_1");
  // The lookup's arrays: the first allocation of the call fails.
  char names[1][OPTICS_IFNAME_SIZE] = {"Optics0_1_0_1"};
  uint8_t found[1] = {7};
  // Makes the very next allocation fail, so it is armed right before the call under test, after
  // the test has made its own.
  lctest::fail_allocation_after(0);
  EXPECT_EQ(12, optics_interface_find(names, found, 1));
  EXPECT_FALSE(lctest::allocation_failure_pending()) << "the armed allocation was reached";
  EXPECT_EQ(0, optics_interface_find(names, found, 1));
  EXPECT_EQ(1, found[0]);
  // A create whose in-flight bookkeeping cannot grow: refused with 12, its copy freed (the leak checker of the
  // sanitizer build sees to that), nothing sent, and the next create goes through.
  auto *req = make_create({{.port = 1}});
  const size_t sent = hostos_im_sends();
  // The request was built before this line, so the failure falls inside the create call and not in
  // make_create.
  lctest::fail_allocation_after(0);
  EXPECT_EQ(12, optics_driver_controller_create(req));
  EXPECT_EQ(sent, hostos_im_sends());
  // The same request goes through now, so the refused attempt neither consumed nor altered it.
  EXPECT_EQ(0, optics_driver_controller_create(req));
  run();
  // Exactly one completion: the refused create returned its error directly and is never reported
  // through the callback.
  ASSERT_EQ(1u, rec().creates.size());
  free_create(req);
}

}  // namespace
}  // namespace iclient
