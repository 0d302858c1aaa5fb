// The message server stand-in itself: connections, the client table, dispatch on the server's manager, what an
// entry point learns of the request it serves.
#include <errno.h>

#include <thread>

#include "hostos/evm/evm.h"
#include "hwinfo_fixture.h"

namespace hwtest {
namespace {

class MsgServerStandIn : public MsgServerTest {};

// Written by the handler on the dispatching thread and read by the test after joining that thread,
// so it needs no lock.
std::thread::id g_seen_thread;

TEST_F(MsgServerStandIn, ClientTableFollowsConnections) {
  const uint32_t a = connect(1);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(clnt_ctx_info[1].connection, a);
  EXPECT_EQ(clnt_ctx_info[0].connection, 0u);
  const uint32_t a2 = connect(1);  // the client connects again: the newer connection serves it
  EXPECT_NE(a2, a);
  EXPECT_EQ(clnt_ctx_info[1].connection, a2);
  EXPECT_EQ(hostos_msgserver_disconnect(a), 0);  // the old one leaving does not clear the table
  EXPECT_EQ(clnt_ctx_info[1].connection, a2);
  EXPECT_EQ(hostos_msgserver_disconnect(a2), 0);
  EXPECT_EQ(clnt_ctx_info[1].connection, 0u);
  EXPECT_EQ(hostos_msgserver_disconnect(a2), ENOTCONN);

  uint32_t c = 0;
  // The fixture connects with indexes from -1 to 2; 3 and -2 are the first values outside that
  // range.
  EXPECT_EQ(hostos_msgserver_connect(3, nullptr, &c), EINVAL);
  EXPECT_EQ(hostos_msgserver_connect(-2, nullptr, &c), EINVAL);
  EXPECT_EQ(hostos_msgserver_connect(0, nullptr, nullptr), EINVAL);
}

TEST_F(MsgServerStandIn, SendsAreCheckedAndRecordedPerConnection) {
  // The second connection has no place in the client table, yet sends to it are recorded like any
  // other.
  const uint32_t a = connect(0), b = connect(-1);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(optics_serv_send_data(bytes, a, 3), 0);
  EXPECT_EQ(optics_serv_send_data(bytes, b, 2), 0);
  EXPECT_EQ(optics_serv_send_data(bytes, 0, 3), ENOTCONN);
  EXPECT_EQ(optics_serv_send_data(bytes, 999, 3), ENOTCONN);
  EXPECT_EQ(optics_serv_send_data(nullptr, a, 3), EINVAL);
  EXPECT_EQ(optics_serv_send_data(bytes, a, 0), EINVAL);
  // One byte over 16 MiB. The array holds three bytes, so the length has to be refused before any
  // data is read.
  EXPECT_EQ(optics_serv_send_data(bytes, a, 16 * 1024 * 1024 + 1), EINVAL);
  ASSERT_EQ(replies(a).size(), 1u);
  EXPECT_EQ(replies(a)[0], (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(replies(b)[0], (std::vector<uint8_t>{1, 2}));
  // The five refused sends leave no trace in the total.
  EXPECT_EQ(hostos_msgserver_sent_total(), 2u);
  EXPECT_EQ(hostos_msgserver_sent(a, 1, nullptr, 0, nullptr), ENOENT);
}

TEST_F(MsgServerStandIn, InitRecordsTheChannelAndRefusesBadArguments) {
  void *evm = nullptr;
  char name[64];
  uint8_t inst = 9;
  // Setup has already started the server with instance 0; a second start on the same manager is
  // accepted and its instance replaces the first.
  ASSERT_EQ(optics_srvr_ipc_init(evm_, OPTICS_SRVR_CHANNEL, 3), 0);
  ASSERT_EQ(hostos_msgserver_init_info(&evm, name, sizeof name, &inst), 0);
  // The recorded manager is compared with what hostos_evm_of returns for the handle, not with the
  // handle itself.
  EXPECT_EQ(evm, hostos_evm_of(evm_));
  EXPECT_STREQ(name, "/dev/controllers/OPTICS");
  EXPECT_EQ(inst, 3);
  EXPECT_EQ(optics_srvr_ipc_init(nullptr, OPTICS_SRVR_CHANNEL, 0), EINVAL);
  EXPECT_EQ(optics_srvr_ipc_init(evm_, nullptr, 0), EINVAL);
  EXPECT_EQ(optics_srvr_ipc_init(evm_, "", 0), EINVAL);
  // A valid, non-null address that is no manager must be refused as well.
  int not_a_manager = 0;
  EXPECT_EQ(optics_srvr_ipc_init(&not_a_manager, OPTICS_SRVR_CHANNEL, 0), EINVAL);
  // The injected failure is used up by a single start, so the one after it succeeds.
  ASSERT_EQ(hostos_msgserver_ctl_fail(HOSTOS_MSGSERVER_OP_INIT, HOSTOS_CTL_ANY, ENOMEM, 0, 1), 0);
  EXPECT_EQ(optics_srvr_ipc_init(evm_, OPTICS_SRVR_CHANNEL, 0), ENOMEM);
  EXPECT_EQ(optics_srvr_ipc_init(evm_, OPTICS_SRVR_CHANNEL, 0), 0);

  hostos_msgserver_ctl_reset();
  EXPECT_EQ(hostos_msgserver_init_info(&evm, name, sizeof name, &inst), EINVAL);
  // Connecting works without a running server; the missing server shows only when a request is
  // injected.
  const uint32_t c = connect(0);
  const uint8_t req[24] = {};
  EXPECT_EQ(hostos_msgserver_inject(c, OPTICS_SRVR_REQ_GET_HW_INFO, nullptr, 0, req, sizeof req, nullptr), ESRCH);
}

// Requests run on the manager's thread when it dispatches, never on the injecting call.
TEST_F(MsgServerStandIn, RequestsRunWhenTheManagerDispatches) {
  // The lambda captures nothing, so it fits the function pointer in the table. It replaces the
  // recording handler even after setup because the library reaches the table through a pointer.
  table_.get_hw_info = [](uint32_t, uint32_t *, void *) {
    ++g_rec.get_calls;
    g_seen_thread = std::this_thread::get_id();
  };
  const uint32_t c = connect(0);
  auto req = make_request(1, 1, 0);
  const uint32_t h = 1;
  int status = 0;

  // A reset drops what is still waiting.
  uint64_t dropped = 0;
  ASSERT_EQ(hostos_msgserver_inject(c, OPTICS_SRVR_REQ_GET_HW_INFO, &h, 1, req.data(), req.size(), &dropped), 0);
  hostos_msgserver_ctl_reset();
  // The reset also stopped the server, so it is started again. The run that follows would reach
  // the handler if the old request had survived.
  ASSERT_EQ(optics_srvr_ipc_init(evm_, OPTICS_SRVR_CHANNEL, 0), 0);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(hostos_msgserver_result(dropped, &status), ENOENT);
  EXPECT_EQ(g_rec.get_calls, 0);

  // A manager dispatched by another thread: the request runs there.
  void *evm2 = hostos_evm_new(nullptr);
  ASSERT_NE(evm2, nullptr);
  // Starting on the second manager moves the server there, so requests injected from here on wait
  // for that manager to be run.
  ASSERT_EQ(optics_srvr_ipc_init(evm2, OPTICS_SRVR_CHANNEL, 0), 0);
  const uint32_t c2 = connect(0);
  uint64_t id = 0;
  ASSERT_EQ(hostos_msgserver_inject(c2, OPTICS_SRVR_REQ_GET_HW_INFO, &h, 1, req.data(), req.size(), &id), 0);
  // Nothing has run yet: the request has no result and the handler has not been called.
  EXPECT_EQ(hostos_msgserver_result(id, &status), ENOENT);
  EXPECT_EQ(g_rec.get_calls, 0);
  std::thread worker([&] { hostos_evm_run_until_idle(evm2); });
  // The id is taken before the join, because a joined std::thread reports the empty id.
  const auto worker_id = worker.get_id();
  worker.join();
  EXPECT_EQ(g_seen_thread, worker_id);
  ASSERT_EQ(hostos_msgserver_result(id, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(g_rec.get_calls, 1);
  EXPECT_EQ(hostos_msgserver_sent_count(c2), 1u);
  // The server is reset while its manager still exists. Teardown destroys only the fixture's own
  // manager, so this one is destroyed here.
  hostos_msgserver_ctl_reset();
  event_manager_destroy(evm2);
}

TEST_F(MsgServerStandIn, InjectRefusesBadArguments) {
  const uint32_t c = connect(0);
  const uint8_t req[24] = {};
  const uint32_t h = 1;
  // The three calls that follow each break one rule: a length without bytes, a handle count
  // without handles, and a request one byte over 16 MiB.
  EXPECT_EQ(hostos_msgserver_inject(c, 1, &h, 1, nullptr, 24, nullptr), EINVAL);
  EXPECT_EQ(hostos_msgserver_inject(c, 1, nullptr, 1, req, 24, nullptr), EINVAL);
  EXPECT_EQ(hostos_msgserver_inject(c, 1, &h, 1, req, 16 * 1024 * 1024 + 1, nullptr), EINVAL);
  EXPECT_EQ(hostos_msgserver_inject(c + 100, 1, &h, 1, req, 24, nullptr), ENOTCONN);
  // An unknown kind reaches no entry point.
  uint64_t id = 0;
  // Injection accepts the unknown kind; the error appears only as the status once the manager has
  // dispatched it.
  ASSERT_EQ(hostos_msgserver_inject(c, 77, &h, 1, req, sizeof req, &id), 0);
  hostos_evm_run_until_idle(evm_);
  int status = 0;
  ASSERT_EQ(hostos_msgserver_result(id, &status), 0);
  EXPECT_EQ(status, EINVAL);
}

// What an entry point learns mid-request: the length, the connection, one handle per whole record.
struct Seen {
  // The result codes start at -1, so an entry point that never ran cannot pass for one that got 0.
  int rc = -1, interior_rc = -1;
  optics_srvr_req_info_t info{};
  std::vector<uint32_t> handles;
};
Seen g_entry_seen;

int peek_entry(uint32_t *ifhandles, void *request) {
  g_entry_seen.rc = optics_srvr_current_request(request, &g_entry_seen.info);
  // Only the exact start address identifies the request, so one byte further on is unknown. Both
  // calls share the same info, and the test reads it afterwards, so the failing call must leave it
  // unchanged.
  g_entry_seen.interior_rc =
      optics_srvr_current_request(static_cast<uint8_t *>(request) + 1, &g_entry_seen.info);
  if (g_entry_seen.rc == 0) {
    g_entry_seen.handles.assign(ifhandles, ifhandles + g_entry_seen.info.n_ifhandles);
  }
  // An arbitrary value that the test expects back from send, showing that the entry point's result
  // is passed on unchanged.
  return 55;
}

TEST_F(MsgServerStandIn, TheServedRequestIsKnownOnlyWhileItIsServed) {
  optics_srvr_req_info_t info{};
  const uint8_t some[24] = {};
  EXPECT_EQ(optics_srvr_current_request(some, &info), ENOENT);
  EXPECT_EQ(optics_srvr_current_request(nullptr, &info), EINVAL);
  EXPECT_EQ(optics_srvr_current_request(some, nullptr), EINVAL);
  // Entry points can be replaced for kinds 1 to 3 only; 0 and 4 are the neighbours on either side.
  EXPECT_EQ(hostos_msgserver_set_entry(0, peek_entry), EINVAL);
  EXPECT_EQ(hostos_msgserver_set_entry(4, peek_entry), EINVAL);

  const uint32_t c = connect(-1);
  const struct Case {
    size_t records, extra;
    std::vector<uint32_t> given, want;
  } cases[] = {
      {1, 0, {7}, {7}},
      {2, 100, {7, 8, 9, 10}, {7, 8}},  // more handles than records: cut
      {3, 0, {7}, {7, 0, 0}},           // fewer: padded with zeros
      {0, 10, {}, {0}},                 // no whole record: still one entry
  };
  for (uint32_t kind : {1u, 2u, 3u}) {
    ASSERT_EQ(hostos_msgserver_set_entry(kind, peek_entry), 0);
    for (const auto &cs : cases) {
      SCOPED_TRACE(std::to_string(kind) + " records " + std::to_string(cs.records));
      g_entry_seen = Seen{};
      // The count word is 1 in all cases, so the number of handles must follow from the length.
      // Two records and 100 extra bytes make 16252; without the header that holds two whole
      // records, so two of the four handles remain.
      auto req = make_request(1, cs.records, 0, cs.extra);
      if (kind != 1 && cs.records > 0) put32(req, 24 + 8060, 2);  // not a statistics clear: no peer check
      EXPECT_EQ(send(c, kind, cs.given, req), 55);
      EXPECT_EQ(g_entry_seen.rc, 0);
      EXPECT_EQ(g_entry_seen.interior_rc, ENOENT);
      EXPECT_EQ(g_entry_seen.info.connection, c);
      EXPECT_EQ(g_entry_seen.info.kind, kind);
      EXPECT_EQ(g_entry_seen.info.length, req.size());
      EXPECT_EQ(g_entry_seen.handles, cs.want);
    }
  }
  // Back to the library.
  ASSERT_EQ(hostos_msgserver_set_entry(1, nullptr), 0);
  // A null entry restored the library's own function, so this request reaches the recording
  // handler again.
  EXPECT_EQ(send(c, 1, {1}, make_request(1, 1, 0)), 0);
  EXPECT_EQ(g_rec.get_calls, 1);
}

}  // namespace
}  // namespace hwtest
