// Messages out of memory: a handler attach binds its channel whole or not at all (no lock or socket left), an
// answer or event that cannot be made leaves the request waiting and nothing sent or logged, and a connection
// record is made whole or not at all; a client that cannot open leaves no socket behind on either side.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "all_or_nothing.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

using lctest::errno_of;

constexpr const char *kChannel = "/dev/msg_oom";
constexpr uint32_t kRequest = 0x1000;

uint32_t g_clinfo = 0;  // the request the handler left waiting

int serve(event_msg_t *m, void *) {
  if (m->type == MSG_STD_OPEN || m->type == MSG_STD_CLOSE) {
    static const msg_std_handlers_t std{MSG_STD_VERSION, 0, nullptr, nullptr, {}};
    return msg_std_msg(m->clinfo, m->data, m->len, &std);
  }
  g_clinfo = m->clinfo;  // answered by the test
  return 0;
}

uint64_t open_fd_count() {
  uint64_t n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

class MsgOutOfMemory : public lctest::HostosTest {
 protected:
  void TearDown() override {
    hostos_msg_client_close(client_);
    hostos_ctl_reset_all();  // before the manager the channel posts to goes
    event_manager_destroy(evm_);
    event_manager_destroy(unnamed_);
    HostosTest::TearDown();
  }
  void *evm_ = event_manager_create(0, kChannel, 0, nullptr);
  void *unnamed_ = event_manager_create(0, nullptr, 0, nullptr);
  hostos_msg_client_t *client_ = nullptr;
};

TEST_F(MsgOutOfMemory, EachCallDoesAllOrNothing) {
  char socket_path[4096];
  ASSERT_EQ(0, hostos_path(kChannel, socket_path, sizeof socket_path));
  event_conn_t *conn = nullptr;
  uint8_t sigev[MSG_SIGEV_SIZE];
  // What the calls may change: the channel's socket, the request waiting and its log entry, the event log, the
  // event connections.
  const auto state = [&] {
    hostos_msg_clinfo_state_t cl{};
    hostos_msg_ctl_clinfo(g_clinfo, &cl);
    hostos_msg_req_log_t last{};
    const size_t requests = hostos_msg_ctl_requests(nullptr, 0);
    std::vector<hostos_msg_req_log_t> log(requests);
    hostos_msg_ctl_requests(log.data(), log.size());
    if (!log.empty()) last = log.back();
    return std::vector<uint64_t>{access(socket_path, F_OK) == 0 ? 1u : 0u, (uint64_t)cl.pending, requests,
                                 last.replies, hostos_msg_ctl_events(nullptr, 0),
                                 hostos_event_conn_ctl_list(nullptr, 0)};
  };
  const struct {
    const char *call;
    std::function<int()> run;
  } calls[] = {
      // A failed attach left neither the name's lock nor the socket, so the attach that works binds the name.
      {"event_message_attach",
       [&] { return errno_of(event_message_attach(evm_, MSG_TYPE_DEFAULT, serve, nullptr) == 0); }},
      {"(client opens)", [&] { return errno_of((client_ = hostos_msg_client_open(kChannel, evm_, 1000))); }},
      {"(request arrives)",
       [&] {
         hostos_msg_client_sigev(client_, 7, sigev);
         if (hostos_msg_client_send(client_, kRequest, "ping", 4) != 0) return errno;
         hostos_evm_run_until_idle(evm_);
         return g_clinfo ? 0 : -1;
       }},
      {"msg_reply", [&] { return errno_of(msg_reply(g_clinfo, 3, "a reply body", 12) == 0); }},
      {"(one reply)",
       [&] {
         int32_t status = 0;
         char body[16];
         size_t len = 0;
         if (hostos_msg_client_wait_reply(client_, &status, body, sizeof body, &len, 1000) != 0) return errno;
         return status == 3 && len == 12 ? 0 : -1;
       }},
      {"msg_send_event_value", [&] { return errno_of(msg_send_event_value(g_clinfo, sigev, 5) == 0); }},
      {"(one event)",
       [&] {
         uint32_t code = 0, value = 0;
         if (hostos_msg_client_wait_event(client_, &code, &value, 1000) != 0) return errno;
         if (code != 7 || value != 5) return -1;
         return hostos_msg_client_wait_event(client_, &code, &value, 0) != 0 && errno == ETIMEDOUT ? 0 : -2;
       }},
      {"event_conn_create",
       [&] { return event_conn_create(&conn, evm_, [](void *) { return -1; }, nullptr, 2); }},
      {"hostos_msg_channel_bind",
       [&] { return errno_of(hostos_msg_channel_bind(unnamed_, "/dev/msg_oom_unnamed") == 0); }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.call);
    if (c.call[0] == '(') {
      ASSERT_EQ(0, c.run());
      continue;
    }
    lctest::expect_all_or_nothing(c.run, state, ENOMEM, 0);
  }
  EXPECT_EQ(0, event_conn_destroy(conn));
}

// The server runs on this thread, so its side of the open fails in turn too. Either the open fails, or a failure
// the event manager retries lets it through; once the client is gone and the server has seen it go, no descriptor
// is left open on either side.
TEST_F(MsgOutOfMemory, FailedClientOpenLeavesNoDescriptor) {
  ASSERT_EQ(0, event_message_attach(evm_, MSG_TYPE_DEFAULT, serve, nullptr));
  hostos_evm_run_until_idle(evm_);
  const uint64_t before = open_fd_count();
  int failed = 0;
  const int allocations = lctest::fail_each_allocation(
      [&] { return client_ = hostos_msg_client_open(kChannel, evm_, 200); },
      [&](hostos_msg_client_t *c) {
        if (c)
          hostos_msg_client_close(c);
        else
          ++failed;
        client_ = nullptr;
        hostos_evm_run_until_idle(evm_);
        EXPECT_EQ(before, open_fd_count());
      });
  EXPECT_GT(failed, 0);
  EXPECT_LT(allocations, 64);
  EXPECT_NE(nullptr, client_) << "the open without a failing allocation";
}

// Out of memory while the server takes a request off the socket: the request reaches its handler, or the client
// learns at once that its connection ended; it never waits for an answer that cannot come.
TEST_F(MsgOutOfMemory, RequestTakenWholeOrConnectionEnds) {
  ASSERT_EQ(0, event_message_attach(evm_, MSG_TYPE_DEFAULT, serve, nullptr));
  int ended = 0;
  for (int n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    if (!client_) client_ = hostos_msg_client_open(kChannel, evm_, 1000);
    ASSERT_NE(nullptr, client_);
    g_clinfo = 0;
    ASSERT_EQ(0, hostos_msg_client_send(client_, kRequest, "ping", 4));
    lctest::fail_allocation_after(n);
    hostos_evm_run_until_idle(evm_);
    const bool past_last_allocation = lctest::allocation_failure_pending();
    lctest::fail_allocation_after(-1);
    hostos_evm_run_until_idle(evm_);  // what the event manager kept for its next round
    int32_t status = 0;
    char body[8];
    size_t len = 0;
    if (g_clinfo) {
      ASSERT_EQ(0, msg_reply(g_clinfo, 1, "pong", 4));
      EXPECT_EQ(0, hostos_msg_client_wait_reply(client_, &status, body, sizeof body, &len, 1000));
      EXPECT_EQ(1, status);
    } else {
      EXPECT_EQ(-1, hostos_msg_client_wait_reply(client_, &status, body, sizeof body, &len, 1000));
      EXPECT_NE(ETIMEDOUT, errno) << "the request was lost and the connection kept";
      hostos_msg_client_close(client_);
      client_ = nullptr;
      ++ended;
    }
    if (past_last_allocation) break;
  }
  EXPECT_GT(ended, 0);
}

}  // namespace
