// Message channels: requests and replies across processes, peer identity, long messages, exactly-once answers,
// standard clients, client events, channel files.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "evm_thread.h"
#include "hostos/clock/clock.h"
#include "msg_fixture.h"

namespace msg_test {

namespace {

using lctest::MsgTest;

constexpr uint32_t kPortProp = 0x188a8000;
constexpr uint32_t kRegister = 0x188a8001;
constexpr uint32_t kEcho = 0x188a8005;
constexpr uint32_t kQosBulk = 0x19098002;
// Passed as the timeout of the blocking client calls, in real milliseconds. The virtual clock of
// the tests is separate.
constexpr int kWait = 10000;  // ms; a guard against hanging, never reached when things work

// Copies the bytes instead of casting the pointer, because fields inside a message need not be
// aligned for a 32-bit load.
uint32_t rd32(const void *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Each byte is mixed in by xor and then a multiplication that wraps at 64 bits, so a lost or
// swapped part of a message changes the result. For n = 0 it returns the start value, which lets
// an empty body be compared like the others.
uint64_t fnv(const uint8_t *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The i / 251 term keeps the bytes from repeating every 256. Byte 0 is 0, but byte 256 is 1792 +
  // 1 = 1793, stored as 1. A chunk read from an offset that is wrong by 256 therefore does not
  // match.
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(i * 7 + i / 251);
  return v;
}

// What a server saw of its clients.
struct Seen {
  // Three sources for the same process: pid comes with the message, peer_pid from the query on the
  // client and claimed from the body the client wrote itself.
  pid_t pid = 0, peer_pid = 0, claimed = 0;
  uid_t uid = 0, peer_uid = 0;
  std::thread::id thread;
};

struct Registered {
  // Kept so that events can be sent after the handler has returned, when the request itself is
  // gone.
  uint32_t clinfo;
  uint8_t sigev[MSG_SIGEV_SIZE];
};

struct Server {
  std::vector<Seen> seen;
  std::vector<Registered> clients;
};

// Echo: answers the pid and uid the transport reported, then the body.
int echo_handler(event_msg_t *m, void *ctx) {
  auto *s = static_cast<Server *>(ctx);
  Seen e;
  e.pid = m->pid;
  e.uid = m->uid;
  hostos_msg_clinfo_peer(m->clinfo, &e.peer_uid, &e.peer_pid);
  // data starts with a header of MSG_HDR_SIZE bytes and len includes it, so the body is what
  // follows.
  const uint8_t *body = (const uint8_t *)m->data + MSG_HDR_SIZE;
  size_t blen = m->len - MSG_HDR_SIZE;
  // A body shorter than 4 bytes leaves claimed at 0 instead of reading past its end.
  if (blen >= 4) e.claimed = (pid_t)rd32(body);
  e.thread = std::this_thread::get_id();
  s->seen.push_back(e);
  // The answer is 4 bytes of pid, 4 of uid and then the body. A 4-byte body comes back as 12
  // bytes, the length the callers check.
  std::vector<uint8_t> out(8 + blen);
  uint32_t pid = (uint32_t)m->pid, uid = (uint32_t)m->uid;
  memcpy(out.data(), &pid, 4);
  memcpy(out.data() + 4, &uid, 4);
  memcpy(out.data() + 8, body, blen);
  return msg_reply(m->clinfo, 0, out.data(), out.size());
}

// Registration as the dispatcher lays it out: client id space at byte 20, sigev at 24. Answers the client id,
// then sends the client one event.
int register_handler(event_msg_t *m, void *ctx) {
  auto *s = static_cast<Server *>(ctx);
  // The sigev is copied from byte 24, so a shorter message is refused before anything is read from
  // it or stored.
  if (m->len < MSG_HDR_SIZE + 4 + MSG_SIGEV_SIZE) return msg_error(m->clinfo, EINVAL);
  Registered r{m->clinfo, {}};
  memcpy(r.sigev, (uint8_t *)m->data + 24, MSG_SIGEV_SIZE);
  // The hold keeps the client known after its connection closes, so later sends to it fail with
  // EPIPE and not as an unknown client.
  msg_clinfo_hold(m->clinfo);
  // The id is the index the new entry will get, so it must be taken before push_back: the first
  // client is 0.
  uint32_t id = (uint32_t)s->clients.size();
  s->clients.push_back(r);
  int rc = msg_reply(m->clinfo, 0, &id, 4);
  // The event goes out after the reply and its result is not checked. The handler reports only
  // whether the reply was sent.
  msg_send_event_value(m->clinfo, r.sigev, 0x5a5a0000u | id);
  return rc;
}

// Runs as a separate process, where assertions of the parent test cannot report. Each step has its
// own exit code from 10 to 18, so the number the parent prints tells which one failed; 0 means
// that the whole exchange worked.
LC_CHILD(msg_echo_client) {
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", nullptr, kWait);
  if (!c) return 10;
  uint32_t me = (uint32_t)getpid();
  uint8_t reply[64];
  size_t len = 0;
  int32_t st = -1;
  if (hostos_msg_client_call(c, kEcho, &me, 4, &st, reply, sizeof reply, &len, kWait) != 0) return 11;
  if (st != 0 || len != 12) return 12;
  if (rd32(reply) != me) return 13;
  if (rd32(reply + 4) != (uint32_t)getuid()) return 14;
  if (rd32(reply + 8) != me) return 15;

  // 4 bytes of id space, the sigev and 8 bytes for a name. Together with the header this puts the
  // sigev at byte 24, where register_handler looks for it.
  uint8_t reg[4 + MSG_SIGEV_SIZE + 8] = {};
  hostos_msg_client_sigev(c, 77, reg + 4);
  memcpy(reg + 4 + MSG_SIGEV_SIZE, "child", 6);
  if (hostos_msg_client_call(c, kRegister, reg, sizeof reg, &st, reply, sizeof reply, &len, kWait) != 0 || st != 0)
    return 16;
  uint32_t code = 0, value = 0;
  if (hostos_msg_client_wait_event(c, &code, &value, kWait) != 0) return 17;
  // This child is the first client to register with the server, so its id is 0 and the event value
  // is the bare 0x5a5a0000.
  if (code != 77 || value != 0x5a5a0000u) return 18;
  hostos_msg_client_close(c);
  return 0;
}

TEST_F(MsgTest, TwoProcessesExchangeARequestAndReplyAndTheServerSeesThePeer) {
  void *evm = channel("/dev/optics_driver_0");
  Server s;
  // Both handlers are attached before the dispatching thread starts and before the child can send,
  // so no request can arrive without one.
  ASSERT_EQ(event_message_attach(evm, kEcho, echo_handler, &s), 0);
  ASSERT_EQ(event_message_attach(evm, kRegister, register_handler, &s), 0);
  std::thread::id server_thread;
  {
    lctest::EvmThread th(evm);
    // The id is saved because th is gone after this block. Leaving the block joins the thread, and
    // only then are the server's lists read without a lock.
    server_thread = th.id();
    EXPECT_EQ(lctest::run_child("msg_echo_client"), 0);
  }
  ASSERT_EQ(s.seen.size(), 1u);
  const Seen &e = s.seen[0];
  // The pid must be the child's and not ours. It agrees with the number the child wrote in its
  // message and with what the peer query returned.
  EXPECT_NE(e.pid, getpid());
  EXPECT_EQ(e.pid, e.claimed);
  EXPECT_EQ(e.peer_pid, e.pid);
  EXPECT_EQ(e.uid, getuid());
  EXPECT_EQ(e.peer_uid, getuid());
  EXPECT_EQ(e.thread, server_thread);

  std::vector<hostos_msg_req_log_t> log(8);
  // The call fills at most log.size() entries and returns how many there are; the vector is cut to
  // that, so the size check also catches extra requests.
  log.resize(hostos_msg_ctl_requests(log.data(), log.size()));
  ASSERT_EQ(log.size(), 3u);  // open, echo, registration
  const uint32_t types[] = {MSG_STD_OPEN, kEcho, kRegister};
  for (size_t i = 0; i < log.size(); i++) {
    EXPECT_EQ(log[i].type, types[i]);
    EXPECT_EQ(log[i].replies, 1u);
    EXPECT_EQ(log[i].refused, 0u);
    EXPECT_EQ(log[i].pid, e.pid);
  }
  hostos_msg_event_log_t ev[4];
  ASSERT_EQ(hostos_msg_ctl_events(ev, 4), 1u);
  EXPECT_EQ(ev[0].code, 77u);
  EXPECT_EQ(ev[0].result, 0);
}

// ---- long messages ----

struct LongSeen {
  // first_len is what the handler got at once, srcmsglen the length of the whole message and read
  // what msg_read added. The first two include the header.
  uint64_t first_len = 0;
  int srcmsglen = 0;
  int read = 0;
};

// Completes the request as the port-properties handler does: what was received, then msg_read for the rest.
int whole_message_handler(event_msg_t *m, void *ctx) {
  auto *seen = static_cast<LongSeen *>(ctx);
  seen->first_len = m->len;
  seen->srcmsglen = msg_get_clinfo_m_srcmsglen(m->clinfo);
  // Without this check a total smaller than the received part would make the memcpy below write
  // past the end of whole.
  if (seen->srcmsglen < (int)m->len) return msg_error(m->clinfo, EPROTO);
  std::vector<uint8_t> whole((size_t)seen->srcmsglen);
  memcpy(whole.data(), m->data, m->len);
  seen->read = 0;
  if (whole.size() > m->len) {
    // The offset counts from the start of the message, header included, so reading goes on at
    // m->len, right behind the bytes already copied.
    seen->read = msg_read(m->clinfo, whole.data() + m->len, whole.size() - m->len, m->len);
    if (seen->read != (int)(whole.size() - m->len)) return msg_error(m->clinfo, EIO);
  }
  // Only the body is hashed, because the client computes its value from the body it passed in and
  // does not see the header.
  uint64_t h = fnv(whole.data() + MSG_HDR_SIZE, whole.size() - MSG_HDR_SIZE);
  return msg_reply(m->clinfo, 0, &h, sizeof h);
}

TEST_F(MsgTest, MessagesLongerThanTheFirstReceiveAreCompletedWithMsgRead) {
  void *evm = channel("/dev/optics_driver_0");
  LongSeen seen;
  ASSERT_EQ(event_message_attach(evm, kPortProp, whole_message_handler, &seen), 0);
  // The client is given the server's manager, and its blocking calls run that manager while they
  // wait. That is why one thread can be both client and server here.
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(c, nullptr);
  struct Case {
    size_t body;
    size_t first;  // what the handler receives first
  } cases[] = {{0, 20}, {100, 120}, {4076, 4096}, {4077, 4096}, {10000, 4096}, {60000, 4096}};
  // With the 20-byte header, a body of 4076 fills the first 4096 bytes exactly and needs no
  // msg_read, while 4077 leaves a single byte to fetch. For 60000 the rest is 60020 - 4096 = 55924
  // bytes.
  for (const auto &k : cases) {
    auto body = pattern(k.body);
    int32_t st = -1;
    uint64_t h = 0;
    size_t len = 0;
    ASSERT_EQ(hostos_msg_client_call(c, kPortProp, body.data(), body.size(), &st, &h, sizeof h, &len, kWait), 0)
        << k.body << ": " << errno;
    EXPECT_EQ(st, 0);
    EXPECT_EQ(len, sizeof h);
    EXPECT_EQ(h, fnv(body.data(), body.size())) << k.body;
    EXPECT_EQ(seen.first_len, k.first) << k.body;
    EXPECT_EQ(seen.srcmsglen, (int)(k.body + MSG_HDR_SIZE));
    EXPECT_EQ(seen.read, (int)(k.body + MSG_HDR_SIZE - k.first));
  }
  hostos_msg_client_close(c);
}

TEST_F(MsgTest, TheFirstReceiveSizeIsSettableAndMegabyteMessagesCrossThreads) {
  void *evm = channel("/dev/dnx_qosea_stats");
  ASSERT_EQ(hostos_msg_ctl_set_rcvsize(8192), 0);
  // A receive size of 4 is smaller than the message header. The refusal leaves 8192 in force, as
  // the lengths at the end show.
  EXPECT_EQ(hostos_msg_ctl_set_rcvsize(4), -1);
  LongSeen seen;
  ASSERT_EQ(event_message_attach(evm, kQosBulk, whole_message_handler, &seen), 0);
  auto body = pattern(1u << 20);
  {
    lctest::EvmThread th(evm);
    // No manager is given, so waiting here does not run the server; the thread above has to do
    // that.
    hostos_msg_client_t *c = hostos_msg_client_open("/dev/dnx_qosea_stats", nullptr, kWait);
    ASSERT_NE(c, nullptr);
    int32_t st = -1;
    uint64_t h = 0;
    ASSERT_EQ(hostos_msg_client_call(c, kQosBulk, body.data(), body.size(), &st, &h, sizeof h, nullptr, kWait), 0);
    EXPECT_EQ(h, fnv(body.data(), body.size()));
    hostos_msg_client_close(c);
  }
  // Read after the server thread was joined. The rest is 1048576 + 20 - 8192 = 1040404 bytes,
  // fetched by one msg_read.
  EXPECT_EQ(seen.first_len, 8192u);
  EXPECT_EQ(seen.read, (int)(body.size() + MSG_HDR_SIZE - 8192));
}

// The edges of msg_read and the length query, before and after the answer.
struct ReadEdges {
  // Two lists in step: entry i of err belongs to entry i of rc.
  std::vector<int> rc, err;
};

int read_edges_handler(event_msg_t *m, void *ctx) {
  auto *r = static_cast<ReadEdges *>(ctx);
  uint8_t buf[64];
  size_t total = (size_t)msg_get_clinfo_m_srcmsglen(m->clinfo);
  // errno is stored at once, before another call can change it, and only for a failure; after a
  // success it may still hold an older value.
  auto note = [r](int rc) {
    r->rc.push_back(rc);
    r->err.push_back(rc < 0 ? errno : 0);
  };
  // With the 100-byte body the total is 120, so this reads from 110 and gets 10 bytes although the
  // buffer has room for 64.
  note(msg_read(m->clinfo, buf, sizeof buf, total - 10));  // runs into the end: 10
  note(msg_read(m->clinfo, buf, sizeof buf, total));       // at the end: 0
  note(msg_read(m->clinfo, buf, sizeof buf, total + 1));   // past it: EINVAL
  note(msg_read(m->clinfo, nullptr, 4, 0));                // no buffer: EINVAL
  note(msg_read(m->clinfo + 1000, buf, 4, 0));             // unknown client: EINVAL
  // The reply ends the request. The same client number is still valid, but there is no message
  // behind it any more, which is what the two calls after it check.
  msg_reply(m->clinfo, 0, nullptr, 0);
  note(msg_read(m->clinfo, buf, 4, 0));                    // answered: ESRCH
  note(msg_get_clinfo_m_srcmsglen(m->clinfo));             // answered: ESRCH
  return 0;
}

TEST_F(MsgTest, ReadsStopAtTheMessageEndAndEndWithTheAnswer) {
  void *evm = channel("/dev/optics_driver_0");
  ReadEdges r;
  ASSERT_EQ(event_message_attach(evm, kPortProp, read_edges_handler, &r), 0);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(c, nullptr);
  auto body = pattern(100);
  int32_t st = -1;
  ASSERT_EQ(hostos_msg_client_call(c, kPortProp, body.data(), body.size(), &st, nullptr, 0, nullptr, kWait), 0);
  std::vector<int> rc = {10, 0, -1, -1, -1, -1, -1};
  std::vector<int> err = {0, 0, EINVAL, EINVAL, EINVAL, ESRCH, ESRCH};
  EXPECT_EQ(r.rc, rc);
  EXPECT_EQ(r.err, err);
  hostos_msg_client_close(c);
}

// ---- exactly one answer ----

struct Answers {
  std::vector<int> rc, err;
  // The client number of a request that was left open, so that the test can answer it later.
  uint32_t deferred = 0;
};

int reply_twice_handler(event_msg_t *m, void *ctx) {
  auto *a = static_cast<Answers *>(ctx);
  // errno is copied right after each refused call, because the next one would overwrite it.
  int rcs[3] = {msg_reply(m->clinfo, 7, "ok", 2), 0, 0};
  rcs[1] = msg_reply(m->clinfo, 8, "no", 2);
  int e1 = errno;
  rcs[2] = msg_error(m->clinfo, 5);
  int e2 = errno;
  a->rc.assign(rcs, rcs + 3);
  a->err = {0, e1, e2};
  return 0;
}

int defer_handler(event_msg_t *m, void *ctx) {
  // Returning without a reply leaves the request pending; it is then up to the test to answer it
  // with the number kept here.
  static_cast<Answers *>(ctx)->deferred = m->clinfo;
  return 0;
}

int retry_reply_handler(event_msg_t *m, void *ctx) {
  auto *a = static_cast<Answers *>(ctx);
  // Meant to run with one injected reply failure. The first status, 1, must not reach the client,
  // and the second, 2, must.
  int first = msg_reply(m->clinfo, 1, nullptr, 0);
  int e = errno;
  int second = msg_reply(m->clinfo, 2, nullptr, 0);
  a->rc = {first, second};
  a->err = {e, 0};
  return 0;
}

TEST_F(MsgTest, EveryRequestIsAnsweredExactlyOnce) {
  void *evm = channel("/dev/optics_driver_0");
  Answers a;
  ASSERT_EQ(event_message_attach(evm, 0x188a8010, reply_twice_handler, &a), 0);
  ASSERT_EQ(event_message_attach(evm, 0x188a8011, defer_handler, &a), 0);
  ASSERT_EQ(event_message_attach(evm, 0x188a8012, retry_reply_handler, &a), 0);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(c, nullptr);
  int32_t st = -1;
  char body[8] = {};
  size_t len = 0;

  // A second answer is refused; the client sees the first.
  ASSERT_EQ(hostos_msg_client_call(c, 0x188a8010, nullptr, 0, &st, body, sizeof body, &len, kWait), 0);
  // The status is the server's own value and does not make the call fail: the call returned 0 and
  // delivered 7.
  EXPECT_EQ(st, 7);
  EXPECT_EQ(std::string(body, len), "ok");
  EXPECT_EQ(a.rc, (std::vector<int>{0, -1, -1}));
  EXPECT_EQ(a.err, (std::vector<int>{0, ESRCH, ESRCH}));

  // An answer may come later, from outside the handler.
  ASSERT_EQ(hostos_msg_client_send(c, 0x188a8011, "x", 1), 0);
  // A send does not wait, so the manager has to be run by hand before the handler has seen the
  // request.
  hostos_evm_run_until_idle(evm);
  ASSERT_NE(a.deferred, 0u);
  hostos_msg_clinfo_state_t cs;
  ASSERT_EQ(hostos_msg_ctl_clinfo(a.deferred, &cs), 0);
  EXPECT_TRUE(cs.pending);
  // The answer is given from the test body, after the handler has long returned; the client number
  // alone is enough to reach the request.
  EXPECT_EQ(msg_reply(a.deferred, 3, nullptr, 0), 0);
  ASSERT_EQ(hostos_msg_client_wait_reply(c, &st, nullptr, 0, nullptr, kWait), 0);
  EXPECT_EQ(st, 3);

  // A failed send leaves the request waiting for its one answer.
  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_REPLY, HOSTOS_CTL_ANY, EIO, 0, 1), 0);
  // The reply sent first fails with EIO and does not count as the answer, so the client receives
  // status 2 from the second attempt.
  ASSERT_EQ(hostos_msg_client_call(c, 0x188a8012, nullptr, 0, &st, nullptr, 0, nullptr, kWait), 0);
  EXPECT_EQ(st, 2);
  EXPECT_EQ(a.rc, (std::vector<int>{-1, 0}));
  EXPECT_EQ(a.err[0], EIO);

  // Types nobody handles, and the layer's own types, are answered by the layer.
  errno = 0;
  EXPECT_EQ(hostos_msg_client_call(c, 0x188a80ff, nullptr, 0, &st, nullptr, 0, nullptr, kWait), -1);
  EXPECT_EQ(errno, ENOSYS);
  errno = 0;
  EXPECT_EQ(hostos_msg_client_call(c, MSG_STD_OPEN, nullptr, 0, &st, nullptr, 0, nullptr, kWait), -1);
  EXPECT_EQ(errno, EINVAL);

  std::vector<hostos_msg_req_log_t> log(16);
  log.resize(hostos_msg_ctl_requests(log.data(), log.size()));
  // In order: the open, the double reply, the deferred one, the retried one, the unknown type and
  // the open type sent by hand.
  ASSERT_EQ(log.size(), 6u);
  for (const auto &e : log) EXPECT_EQ(e.replies, 1u) << std::hex << e.type;
  // Both extra answers were counted as refused. The injected failure at index 3 was not, because
  // it was a send that failed and not a second answer.
  EXPECT_EQ(log[1].refused, 2u);
  EXPECT_EQ(log[1].status, 7);
  EXPECT_EQ(log[1].reply_len, 2u);
  EXPECT_EQ(log[3].refused, 0u);
  EXPECT_EQ(log[4].is_error, 1);
  EXPECT_EQ(log[4].status, ENOSYS);
  hostos_msg_client_close(c);
}

// Clients closed however a test ends.
struct Clients : std::vector<hostos_msg_client_t *> {
  ~Clients() {
    for (hostos_msg_client_t *c : *this) hostos_msg_client_close(c);
  }
};

// The echo handler on evm's channel "/dev/optics_driver_0" and the 256 clients one uid may hold there (this
// process's); false when the handler or a client could not be had.
bool echo_with_all_clients(void *evm, Server &s, Clients &clients) {
  if (event_message_attach(evm, kEcho, echo_handler, &s) != 0) return false;
  // Each open waits for its answer, so after the loop the server really holds 256 accepted
  // connections.
  for (int i = 0; i < 256; ++i) {
    hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
    if (c == nullptr) return false;
    clients.push_back(c);
  }
  return true;
}

// One user cannot take every connection of a server: past 256 of one uid a new client is closed before its open
// is answered, and one that leaves makes room again.
TEST_F(MsgTest, OneUserCannotTakeEveryConnection) {
  void *evm = channel("/dev/optics_driver_0");
  Server s;
  Clients clients;
  ASSERT_TRUE(echo_with_all_clients(evm, s, clients));
  EXPECT_EQ(hostos_msg_client_open("/dev/optics_driver_0", evm, kWait), nullptr);
  hostos_msg_client_close(clients.back());
  // The pointer is removed because the destructor of Clients would otherwise close the same client
  // again.
  clients.pop_back();
  // The server has to notice the hang-up first. Until it does, the closed connection still
  // occupies its place.
  hostos_evm_run_until_idle(evm);
  clients.push_back(hostos_msg_client_open("/dev/optics_driver_0", evm, kWait));
  ASSERT_NE(clients.back(), nullptr);
  uint32_t body = 5;
  int32_t st = -1;
  uint8_t out[16];
  size_t len = 0;
  EXPECT_EQ(hostos_msg_client_call(clients.back(), kEcho, &body, sizeof body, &st, out, sizeof out, &len, kWait), 0);
}

// An answer the client has not read yet is held by the server, and counted with the received requests in what
// the caps bound: it counts while it waits and no longer once the client has read it.
int big_answer_handler(event_msg_t *m, void *ctx) {
  // The counter tells the test that the handler has run, which says nothing about whether the
  // answer has been read.
  ++*static_cast<int *>(ctx);
  // Built once and shared by later calls: 900 * 1024 = 921600 bytes, far more than the test
  // expects the socket to take by itself.
  static const std::vector<uint8_t> big = pattern(900 * 1024);
  return msg_reply(m->clinfo, 0, big.data(), big.size());
}

TEST_F(MsgTest, AnswersNotYetReadCountInWhatTheCapsBound) {
  void *evm = channel("/dev/optics_driver_0");
  int answered = 0;
  ASSERT_EQ(event_message_attach(evm, kEcho, big_answer_handler, &answered), 0);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> out(900 * 1024);
  int32_t st = -1;
  size_t len = 0;
  ASSERT_EQ(hostos_msg_client_call(c, kEcho, nullptr, 0, &st, out.data(), out.size(), &len, kWait), 0);
  hostos_evm_run_until_idle(evm);
  // The base value is taken after a complete call, so the comparisons below do not depend on what
  // the layer keeps in the idle state.
  const size_t before = hostos_msg_ctl_buffered();

  ASSERT_EQ(hostos_msg_client_send(c, kEcho, nullptr, 0), 0);
  // The manager is run step by step, at most 100 times for 10 ms each, and the loop ends as soon
  // as the second answer has been made. Nobody reads on the client side yet, so the answer piles
  // up.
  for (int i = 0; i < 100 && answered < 2; ++i) hostos_evm_run_one(evm, 10);
  ASSERT_EQ(answered, 2);
  EXPECT_GT(hostos_msg_ctl_buffered(), before + 512 * 1024) << "most of the answer waits beyond the socket";

  // Waiting also runs the manager, so the server can go on sending the rest as the client empties
  // the socket.
  ASSERT_EQ(hostos_msg_client_wait_reply(c, &st, out.data(), out.size(), &len, kWait), 0);
  EXPECT_EQ(len, out.size());
  EXPECT_EQ(out, pattern(900 * 1024));
  // Lets the server finish its own bookkeeping before the amount is compared with the base value.
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(hostos_msg_ctl_buffered(), before);
  hostos_msg_client_close(c);
  hostos_evm_run_until_idle(evm);
}

// Connections that never complete a request (opened and left idle, or a header half sent) hold their places only
// for a while: once they are 30 s old, a new client of their uid takes the place of one, instead of being refused
// for as long as they stay.
TEST_F(MsgTest, ConnectionsThatNeverSendARequestGiveWayAfterATimeOut) {
  void *evm = channel("/dev/optics_driver_0");
  Server s;
  Clients clients;
  ASSERT_TRUE(echo_with_all_clients(evm, s, clients));
  uint32_t body = 5;
  int32_t st = -1;
  uint8_t out[16];
  size_t len = 0;
  // The first one works: it keeps its place however old it grows.
  ASSERT_EQ(hostos_msg_client_call(clients[0], kEcho, &body, sizeof body, &st, out, sizeof out, &len, kWait), 0);
  EXPECT_EQ(hostos_msg_client_open("/dev/optics_driver_0", evm, kWait), nullptr) << "young idle ones are kept";
  // The limit is inclusive: 30000 ms is already old enough.
  hostos_clock_advance_ms(30000);
  // All places are taken at this moment, so the open can succeed only because an idle connection
  // is closed for it.
  hostos_msg_client_t *late = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(late, nullptr) << "an idle one made room";
  clients.push_back(late);
  EXPECT_EQ(hostos_msg_client_call(late, kEcho, &body, sizeof body, &st, out, sizeof out, &len, kWait), 0);
  EXPECT_EQ(hostos_msg_client_call(clients[0], kEcho, &body, sizeof body, &st, out, sizeof out, &len, kWait), 0)
      << "the working client stays";
  EXPECT_NE(hostos_msg_client_call(clients[1], kEcho, &body, sizeof body, &st, out, sizeof out, &len, kWait), 0)
      << "the idle ones were closed";
}

TEST_F(MsgTest, ARequestWaitsBehindTheUnansweredOneOfItsConnection) {
  void *evm = channel("/dev/optics_driver_0");
  Answers a;
  Server s;
  ASSERT_EQ(event_message_attach(evm, 0x188a8011, defer_handler, &a), 0);
  ASSERT_EQ(event_message_attach(evm, kEcho, echo_handler, &s), 0);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(hostos_msg_client_send(c, 0x188a8011, nullptr, 0), 0);
  hostos_evm_run_until_idle(evm);
  // The client gives up waiting and asks again: the new request is held until the first is answered.
  int32_t st;
  // A timeout of 0 only looks for a reply that is already there. The request stays pending on the
  // server although the client has stopped waiting.
  EXPECT_EQ(hostos_msg_client_wait_reply(c, &st, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  uint32_t me = 1;
  ASSERT_EQ(hostos_msg_client_send(c, kEcho, &me, 4), 0);
  hostos_evm_run_until_idle(evm);
  // The handler for the echo has not run, although its request was sent and the manager had
  // nothing left to do.
  EXPECT_TRUE(s.seen.empty());
  // Answering the first request releases the held one, and the next run passes it to the echo
  // handler.
  ASSERT_EQ(msg_reply(a.deferred, 0, nullptr, 0), 0);
  hostos_evm_run_until_idle(evm);
  EXPECT_EQ(s.seen.size(), 1u);
  // The stale answer is dropped; the echo is what the client gets.
  uint8_t out[16];
  size_t len = 0;
  ASSERT_EQ(hostos_msg_client_wait_reply(c, &st, out, sizeof out, &len, kWait), 0);
  // 12 is the length of an echo of 4 bytes. The deferred request was answered with an empty body,
  // so the length shows which answer this is.
  EXPECT_EQ(len, 12u);
  hostos_msg_client_close(c);
}

// ---- standard clients ----

struct Dispatcher {
  msg_std_handlers_t rec{};
  int mode = 1;  // 1 accept, 2 accept and hold twice, 0 refuse with msg_error(12), -1 refuse silently
  std::vector<uint32_t> opened, closed;
  // One entry per call of msg_std_msg: its result, or the negative errno when it failed.
  std::vector<int> std_rc;
};
// The open and close handlers get only the client number and no context, so they find their state
// here. StdMsgTest points it at its own member for each test.
Dispatcher *g_disp;

// Returning 1 accepts the client and 0 refuses it. In mode 0 the handler has already sent error 12
// itself; in mode -1 it sends nothing, and the refusal comes from the layer.
int d_open(uint32_t clinfo) {
  g_disp->opened.push_back(clinfo);
  if (g_disp->mode == 0) {
    msg_error(clinfo, 12);
    return 0;
  }
  if (g_disp->mode < 0) return 0;
  // The client owns this allocation through its datum until d_close deletes it. The hold keeps the
  // client known after the connection ends, until the matching unhold.
  if (msg_clinfo_save_datum(clinfo, new uint32_t(clinfo)) != 0 || msg_clinfo_hold(clinfo) != 0) return 0;
  if (g_disp->mode == 2) msg_clinfo_hold(clinfo);
  return 1;
}

int d_close(uint32_t clinfo) {
  g_disp->closed.push_back(clinfo);
  auto *conn = static_cast<uint32_t *>(msg_clinfo_get_datum(clinfo));
  if (!conn) return 1;
  // The datum is removed before the unhold because the unhold may release the client, after which
  // its number is no longer known. With one hold this ends the client; in mode 2 one hold is left.
  msg_clinfo_save_datum(clinfo, nullptr);
  msg_clinfo_unhold(clinfo);
  delete conn;
  return 1;
}

int d_default(event_msg_t *m, void *) {
  int rc = msg_std_msg(m->clinfo, m->data, 4096, &g_disp->rec);
  // errno is read straight after the failing call, before anything else can change it.
  g_disp->std_rc.push_back(rc < 0 ? -errno : rc);
  return rc;
}

class StdMsgTest : public MsgTest {
 protected:
  void SetUp() override {
    MsgTest::SetUp();
    // The version has to match MSG_STD_VERSION, or msg_std_msg refuses the record with EINVAL and
    // no open reaches the handlers.
    d_.rec.version = MSG_STD_VERSION;
    d_.rec.open = d_open;
    d_.rec.close = d_close;
    // Must be set before a client can connect, since the handlers use the pointer without checking
    // it.
    g_disp = &d_;
    evm_ = channel("/dev/optics_driver_0");
    ASSERT_EQ(event_message_attach(evm_, MSG_TYPE_DEFAULT, d_default, nullptr), 0);
  }
  Dispatcher d_;
  void *evm_ = nullptr;
};

TEST_F(StdMsgTest, OpenAndCloseReachTheHandlersWithTheSameClient) {
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm_, kWait);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(d_.opened.size(), 1u);
  uint32_t clinfo = d_.opened[0];
  hostos_msg_clinfo_state_t cs;
  ASSERT_EQ(hostos_msg_ctl_clinfo(clinfo, &cs), 0);
  // The single hold is the one d_open took. The datum read back is the object it allocated, which
  // contains the client's own number.
  EXPECT_EQ(cs.holds, 1);
  EXPECT_TRUE(cs.open);
  EXPECT_EQ(cs.pid, getpid());
  ASSERT_NE(cs.datum, nullptr);
  EXPECT_EQ(*static_cast<uint32_t *>(cs.datum), clinfo);

  // Requests without a handler of their own reach the default handler; msg_std_msg answers them ENOSYS.
  int32_t st;
  errno = 0;
  EXPECT_EQ(hostos_msg_client_call(c, 0x188a8077, nullptr, 0, &st, nullptr, 0, nullptr, kWait), -1);
  EXPECT_EQ(errno, ENOSYS);

  hostos_msg_client_close(c);
  hostos_evm_run_until_idle(evm_);
  // The close arrives once and with the number from the open, which is what lets a handler find
  // the state it stored.
  EXPECT_EQ(d_.closed, std::vector<uint32_t>{clinfo});
  // The three results are the open, the unknown request answered with ENOSYS and the close.
  EXPECT_EQ(d_.std_rc, (std::vector<int>{0, -ENOSYS, 0}));
  // Released by the close handler: the layer forgets the client.
  EXPECT_EQ(hostos_msg_ctl_clinfo(clinfo, &cs), -1);
  EXPECT_EQ(msg_clinfo_unhold(clinfo), -1);
}

TEST_F(StdMsgTest, RefusedOpensFailAtTheClientAndNeverClose) {
  struct Case {
    int mode;
    int err;
  } cases[] = {{0, 12}, {-1, ECONNREFUSED}};
  // Mode 0 gives the client the number the handler chose, 12; in mode -1 the client sees
  // ECONNREFUSED.
  for (const auto &k : cases) {
    d_.mode = k.mode;
    d_.opened.clear();
    errno = 0;
    EXPECT_EQ(hostos_msg_client_open("/dev/optics_driver_0", evm_, kWait), nullptr);
    EXPECT_EQ(errno, k.err);
    hostos_evm_run_until_idle(evm_);
    ASSERT_EQ(d_.opened.size(), 1u);
    hostos_msg_clinfo_state_t cs;
    // A refused client is forgotten at once, and the close handler is not called for it, so d_open
    // must not leave anything behind on those paths.
    EXPECT_EQ(hostos_msg_ctl_clinfo(d_.opened[0], &cs), -1);
  }
  EXPECT_TRUE(d_.closed.empty());
  std::vector<hostos_msg_req_log_t> log(4);
  log.resize(hostos_msg_ctl_requests(log.data(), log.size()));
  ASSERT_EQ(log.size(), 2u);
  for (const auto &e : log) {
    EXPECT_EQ(e.replies, 1u);
    EXPECT_EQ(e.is_error, 1);
  }
}

TEST_F(StdMsgTest, AHeldClientOutlivesItsConnection) {
  d_.mode = 2;
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm_, kWait);
  ASSERT_NE(c, nullptr);
  uint32_t clinfo = d_.opened.at(0);
  hostos_msg_client_close(c);
  hostos_evm_run_until_idle(evm_);
  hostos_msg_clinfo_state_t cs;
  ASSERT_EQ(hostos_msg_ctl_clinfo(clinfo, &cs), 0);
  EXPECT_FALSE(cs.open);
  // d_open took two holds and d_close dropped one. The remaining one keeps the number valid
  // although the connection is closed.
  EXPECT_EQ(cs.holds, 1);
  uint8_t sigev[MSG_SIGEV_SIZE];
  hostos_msg_client_sigev(nullptr, 1, sigev);
  errno = 0;
  // The client is known but has no connection left, hence EPIPE; an unknown client or a bad sigev
  // gives a different error elsewhere in these tests.
  EXPECT_EQ(msg_send_event_value(clinfo, sigev, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  // Dropping the last hold releases the client, and the state query fails from then on.
  EXPECT_EQ(msg_clinfo_unhold(clinfo), 0);
  EXPECT_EQ(hostos_msg_ctl_clinfo(clinfo, &cs), -1);
}

// Neither answers nor passes the message on, so the outcome of the open is left to the layer.
int silent_default(event_msg_t *, void *) { return 0; }

TEST_F(MsgTest, AnOpenLeftUnansweredIsAccepted) {
  void *evm = channel("/dev/optics_driver_3");
  ASSERT_EQ(event_message_attach(evm, MSG_TYPE_DEFAULT, silent_default, nullptr), 0);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_3", evm, kWait);
  ASSERT_NE(c, nullptr);
  hostos_msg_req_log_t e;
  ASSERT_EQ(hostos_msg_ctl_requests(&e, 1), 1u);
  EXPECT_EQ(e.type, MSG_STD_OPEN);
  // The handler sent nothing, so the one reply in the log was made by the layer, and it is not an
  // error.
  EXPECT_EQ(e.replies, 1u);
  EXPECT_EQ(e.is_error, 0);
  hostos_msg_client_close(c);
}

TEST_F(MsgTest, MsgStdMsgRefusesABadRecordAndCallsOutsideAHandler) {
  msg_std_handlers_t rec{};
  rec.version = MSG_STD_VERSION - 1;
  char data[4096] = {};
  errno = 0;
  EXPECT_EQ(msg_std_msg(1, data, sizeof data, &rec), -1);
  EXPECT_EQ(errno, EINVAL);
  rec.version = MSG_STD_VERSION;
  EXPECT_EQ(msg_std_msg(1, data, sizeof data, nullptr), -1);
  EXPECT_EQ(msg_std_msg(1, nullptr, sizeof data, &rec), -1);
  errno = 0;
  // 12345 belongs to no request being handled, so a valid record and buffer do not help.
  EXPECT_EQ(msg_std_msg(12345, data, sizeof data, &rec), -1);
  EXPECT_EQ(errno, EINVAL);
}

// ---- client events ----

int event_then_reply_handler(event_msg_t *m, void *ctx) {
  auto *s = static_cast<Server *>(ctx);
  // Uses the sigev of the first registered client whoever is asking, so a client must have
  // registered before; at() throws if none has. The event is sent before the reply on purpose of
  // the tests: it reaches the client while that one waits for the reply.
  msg_send_event_value(m->clinfo, s->clients.at(0).sigev, 0xabcd);
  return msg_reply(m->clinfo, 0, nullptr, 0);
}

TEST_F(MsgTest, RegisteredClientsGetTheirEvents) {
  void *evm = channel("/dev/optics_driver_0");
  Server s;
  ASSERT_EQ(event_message_attach(evm, kRegister, register_handler, &s), 0);
  ASSERT_EQ(event_message_attach(evm, 0x188a8020, event_then_reply_handler, &s), 0);
  hostos_msg_client_t *c[3];
  for (uint32_t i = 0; i < 3; i++) {
    c[i] = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
    ASSERT_NE(c[i], nullptr);
    uint8_t reg[4 + MSG_SIGEV_SIZE] = {};
    // Each client asks for its own code, 100 + i, so an event delivered to the wrong client would
    // be noticed.
    hostos_msg_client_sigev(c[i], 100 + i, reg + 4);
    int32_t st = -1;
    uint32_t id = 99;
    ASSERT_EQ(hostos_msg_client_call(c[i], kRegister, reg, sizeof reg, &st, &id, 4, nullptr, kWait), 0);
    EXPECT_EQ(id, i);
  }
  // The registration event, then values sent from this thread (any thread may send), in order.
  for (uint32_t i = 0; i < 3; i++)
    for (uint32_t v = 1; v <= 2; v++)
      EXPECT_EQ(msg_send_event_value(s.clients[i].clinfo, s.clients[i].sigev, (i << 28) | v), 0);
  for (uint32_t i = 0; i < 3; i++) {
    // The top four bits carry the client and the low bits the sequence: the first value sent to
    // client 2 is 0x20000001. The registration event comes before both.
    uint32_t expect[] = {0x5a5a0000u | i, (i << 28) | 1, (i << 28) | 2};
    for (uint32_t v : expect) {
      uint32_t code = 0, value = 0;
      ASSERT_EQ(hostos_msg_client_wait_event(c[i], &code, &value, kWait), 0);
      EXPECT_EQ(code, 100 + i);
      EXPECT_EQ(value, v);
    }
    // With a timeout of 0 this shows that no further event is waiting.
    EXPECT_EQ(hostos_msg_client_wait_event(c[i], nullptr, nullptr, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
  }
  // An event that arrives while the client waits for a reply is kept for later.
  int32_t st = -1;
  ASSERT_EQ(hostos_msg_client_call(c[0], 0x188a8020, nullptr, 0, &st, nullptr, 0, nullptr, kWait), 0);
  uint32_t value = 0;
  // The event came in before the reply of the finished call, so it must have been set aside and is
  // returned now.
  ASSERT_EQ(hostos_msg_client_wait_event(c[0], nullptr, &value, kWait), 0);
  EXPECT_EQ(value, 0xabcdu);

  // Sends that cannot be made fail cleanly and are logged.
  uint8_t junk[MSG_SIGEV_SIZE] = {1, 2, 3};
  errno = 0;
  EXPECT_EQ(msg_send_event_value(s.clients[1].clinfo, junk, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(msg_send_event_value(s.clients[1].clinfo, nullptr, 1), -1);
  EXPECT_EQ(msg_send_event_value(0xfffffff0u, s.clients[1].sigev, 1), -1);
  hostos_msg_client_close(c[2]);
  // The server learns of the close only when its manager runs; the EPIPE below depends on that.
  hostos_evm_run_until_idle(evm);
  errno = 0;
  EXPECT_EQ(msg_send_event_value(s.clients[2].clinfo, s.clients[2].sigev, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  std::vector<hostos_msg_event_log_t> log(32);
  log.resize(hostos_msg_ctl_events(log.data(), log.size()));
  // Three registration events, six values, one event sent before a reply and four failed sends
  // make 14. The failed ones are the last four, so the entry at size() - 4 is the junk sigev and
  // the last is the closed client.
  ASSERT_EQ(log.size(), 14u);
  EXPECT_EQ(log.back().result, EPIPE);
  EXPECT_EQ(log[log.size() - 4].result, EINVAL);
  hostos_msg_client_close(c[0]);
  hostos_msg_client_close(c[1]);
}

// What a client's event delivery handed over, and on which thread.
struct Delivered {
  // Guards the fields below, which the delivering thread writes while the test thread polls them.
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> events;  // (code, value)
  int gone = 0;
  bool off_thread = false;  // a delivery ran on a thread other than the manager's
  std::thread::id thread;
};

// When gone is set, the call reports the loss of the server and carries no event, so code and
// value are ignored.
void record_delivery(void *ctx, int gone, uint32_t code, uint32_t value) {
  auto *d = static_cast<Delivered *>(ctx);
  std::lock_guard<std::mutex> l(d->mu);
  if (std::this_thread::get_id() != d->thread) d->off_thread = true;
  if (gone)
    d->gone++;
  else
    d->events.emplace_back(code, value);
}

TEST_F(MsgTest, EventsAreDeliveredOnTheClientsManagerWhileAnotherThreadWaitsForReplies) {
  void *srv_evm = channel("/dev/optics_driver_0");
  Server s;
  ASSERT_EQ(event_message_attach(srv_evm, kRegister, register_handler, &s), 0);
  ASSERT_EQ(event_message_attach(srv_evm, 0x188a8020, event_then_reply_handler, &s), 0);
  // Held by pointer so that the server thread can be stopped in the middle of the test, before its
  // channel is closed.
  auto server = std::make_unique<lctest::EvmThread>(srv_evm);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", nullptr, kWait);
  ASSERT_NE(c, nullptr);
  uint8_t reg[4 + MSG_SIGEV_SIZE] = {};
  hostos_msg_client_sigev(c, 61, reg + 4);
  int32_t st = -1;
  ASSERT_EQ(hostos_msg_client_call(c, kRegister, reg, sizeof reg, &st, nullptr, 0, nullptr, kWait), 0);
  // The registration event may already be kept: it is handed over with the rest.
  void *ev_evm = make_evm("deliveries");
  Delivered d;
  // Declared after d, so it is destroyed first: its thread is joined before the object it writes
  // to disappears, even if an ASSERT leaves the test early.
  lctest::EvmThread deliver(ev_evm);
  // Set before the deliveries are switched on, so the callback has the right thread to compare
  // with from its first call.
  d.thread = deliver.id();
  EXPECT_EQ(hostos_msg_client_deliver_events(nullptr, ev_evm, record_delivery, &d), -1);
  EXPECT_EQ(hostos_msg_client_deliver_events(c, nullptr, record_delivery, &d), -1);
  EXPECT_EQ(hostos_msg_client_deliver_events(c, ev_evm, nullptr, &d), -1);
  ASSERT_EQ(hostos_msg_client_deliver_events(c, ev_evm, record_delivery, &d), 0);
  // A client takes one delivery target; a second request is refused, even with the same arguments.
  EXPECT_EQ(hostos_msg_client_deliver_events(c, ev_evm, record_delivery, &d), -1);
  EXPECT_EQ(errno, EINVAL);
  // Every call sends one event before its reply: the calls all get their replies and the events all arrive,
  // in order, on the delivering manager's thread, whichever side read them from the socket.
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; i++) {
    st = -1;
    ASSERT_EQ(hostos_msg_client_call(c, 0x188a8020, nullptr, 0, &st, nullptr, 0, nullptr, kWait), 0) << i;
    EXPECT_EQ(st, 0);
  }
  // Events sent while nobody calls arrive through the manager's watch alone.
  server->sync();
  for (uint32_t v = 1; v <= 3; v++)
    EXPECT_EQ(msg_send_event_value(s.clients.at(0).clinfo, s.clients.at(0).sigev, 0x7000u | v), 0);
  for (int spin = 0; spin < kWait; spin++) {
    // The sync comes before the lock. Waiting for the delivering thread while holding mu would
    // hang, because record_delivery needs the same lock.
    deliver.sync();
    std::lock_guard<std::mutex> l(d.mu);
    // One registration event, 200 from the calls and 3 sent directly: 204 in total.
    if (d.events.size() >= (size_t)kCalls + 4) break;
    usleep(1000);
  }
  {
    std::lock_guard<std::mutex> l(d.mu);
    ASSERT_EQ(d.events.size(), (size_t)kCalls + 4);
    // The registration event was sent before deliveries were switched on and still comes first,
    // ahead of the later ones.
    EXPECT_EQ(d.events[0], std::make_pair(61u, 0x5a5a0000u));
    for (int i = 1; i <= kCalls; i++) EXPECT_EQ(d.events[(size_t)i], std::make_pair(61u, 0xabcdu)) << i;
    for (uint32_t v = 1; v <= 3; v++) EXPECT_EQ(d.events[(size_t)kCalls + v], std::make_pair(61u, 0x7000u | v));
    EXPECT_FALSE(d.off_thread);
    EXPECT_EQ(d.gone, 0);
  }
  // Nothing is kept for wait_event any more.
  EXPECT_EQ(hostos_msg_client_wait_event(c, nullptr, nullptr, 0), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // The server goes: told once.
  server.reset();
  // The server thread was joined one line earlier, so the channel is closed while no other thread
  // dispatches its manager.
  ASSERT_EQ(hostos_msg_channel_close(srv_evm), 0);
  for (int spin = 0; spin < kWait; spin++) {
    deliver.sync();
    std::lock_guard<std::mutex> l(d.mu);
    if (d.gone != 0) break;
    usleep(1000);
  }
  // One more round through the manager, so that a second notice would have been counted before the
  // check that gone is exactly 1.
  deliver.sync();
  deliver.stop();
  hostos_msg_client_close(c);
  std::lock_guard<std::mutex> l(d.mu);
  EXPECT_EQ(d.gone, 1);
  EXPECT_FALSE(d.off_thread);
}

TEST_F(MsgTest, DeliveryOnTheManagerAServerOnTheSameThreadRunsWhileWaiting) {
  // The client's watch and the server share one manager that the waiting call runs itself.
  void *evm = channel("/dev/optics_driver_0");
  Server s;
  ASSERT_EQ(event_message_attach(evm, kRegister, register_handler, &s), 0);
  ASSERT_EQ(event_message_attach(evm, 0x188a8020, event_then_reply_handler, &s), 0);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(c, nullptr);
  Delivered d;
  // This thread runs the manager itself, so it is the one the deliveries must appear on.
  d.thread = std::this_thread::get_id();
  ASSERT_EQ(hostos_msg_client_deliver_events(c, evm, record_delivery, &d), 0);
  uint8_t reg[4 + MSG_SIGEV_SIZE] = {};
  hostos_msg_client_sigev(c, 62, reg + 4);
  int32_t st = -1;
  ASSERT_EQ(hostos_msg_client_call(c, kRegister, reg, sizeof reg, &st, nullptr, 0, nullptr, kWait), 0);
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(hostos_msg_client_call(c, 0x188a8020, nullptr, 0, &st, nullptr, 0, nullptr, kWait), 0) << i;
  }
  hostos_evm_run_until_idle(evm);
  // One event for the registration and one for each of the five calls.
  ASSERT_EQ(d.events.size(), 6u);
  EXPECT_EQ(d.events[0], std::make_pair(62u, 0x5a5a0000u));
  EXPECT_EQ(d.events[5], std::make_pair(62u, 0xabcdu));
  // A close leaves the deliveries already posted harmless and stops the watch.
  ASSERT_EQ(msg_send_event_value(s.clients.at(0).clinfo, s.clients.at(0).sigev, 9), 0);
  hostos_msg_client_close(c);
  hostos_evm_run_until_idle(evm);
  // The client closed the connection itself, so it is not told that the server has gone.
  EXPECT_EQ(d.gone, 0);
  EXPECT_FALSE(d.off_thread);
}

// ---- channels ----

TEST_F(MsgTest, ANamedManagerGetsItsChannelOnTheFirstAttach) {
  void *evm = make_evm("/dev/optics_driver_3");
  struct stat st;
  // Creating the manager alone makes no file; the socket appears with the first attach.
  EXPECT_NE(lstat((root() + "/dev/optics_driver_3").c_str(), &st), 0);
  Server server;
  ASSERT_EQ(event_message_attach(evm, kEcho, echo_handler, &server), 0);
  ASSERT_EQ(lstat((root() + "/dev/optics_driver_3").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_3", evm, kWait);
  ASSERT_NE(c, nullptr);
  uint32_t body = 7;
  int32_t status = -1;
  uint8_t out[16] = {};
  size_t len = 0;
  ASSERT_EQ(hostos_msg_client_call(c, kEcho, &body, sizeof body, &status, out, sizeof out, &len, kWait), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(len, 12u);
  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_EQ(server.seen[0].pid, getpid());
  hostos_msg_client_close(c);
}

TEST_F(MsgTest, ChannelsArePrivateSocketsUnderTheRunDirectory) {
  channel("/dev/optics_driver_0");
  struct stat st;
  ASSERT_EQ(lstat((root() + "/dev/optics_driver_0").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read and write the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second live server cannot take the name; a name held by something else is not replaced.
  void *other = make_evm("/dev/optics_driver_0b");
  errno = 0;
  // Another manager is still serving this name, so the bind fails and the existing socket is left
  // in use.
  EXPECT_EQ(hostos_msg_channel_bind(other, "/dev/optics_driver_0"), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  int fd = open((root() + "/dev/plain_file").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  errno = 0;
  EXPECT_EQ(hostos_msg_channel_bind(other, "/dev/plain_file"), -1);
  EXPECT_EQ(errno, EEXIST);
  // A path with ".." in it is refused, although it starts with /dev/.
  EXPECT_EQ(hostos_msg_channel_bind(other, "/dev/../etc/x"), -1);
}

TEST_F(MsgTest, AStaleSocketIsReplacedAndLongNamesWork) {
  // A socket file left by a server that died.
  std::string stale = root() + "/dev/chan/ether_stat";
  std::filesystem::create_directories(root() + "/dev/chan");
  // Bound and closed without removing the file: the name stays in the directory, but nothing
  // listens on it.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", stale.c_str());
  ASSERT_EQ(bind(fd, (sockaddr *)&sa, sizeof sa), 0);
  close(fd);

  // The second name's full path is longer than a socket address holds.
  const std::string names[] = {"/dev/chan/ether_stat",
                               "/dev/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/ch"};
  // The first name meets the stale file made above. The second has 5 + 60 + 1 + 60 + 3 = 129
  // characters, more than the 108 bytes of sun_path on Linux, even before the root directory is
  // added.
  for (const auto &name : names) {
    void *evm = channel(name.c_str());
    Server s;
    ASSERT_EQ(event_message_attach(evm, kEcho, echo_handler, &s), 0);
    hostos_msg_client_t *c = hostos_msg_client_open(name.c_str(), evm, kWait);
    ASSERT_NE(c, nullptr) << name.size() << ": " << errno;
    uint32_t me = 5;
    int32_t st = -1;
    EXPECT_EQ(hostos_msg_client_call(c, kEcho, &me, 4, &st, nullptr, 0, nullptr, kWait), 0);
    EXPECT_EQ(s.seen.size(), 1u);
    hostos_msg_client_close(c);
  }
  errno = 0;
  // Without a socket file the open fails straight away with ENOENT instead of waiting for a server
  // to appear.
  EXPECT_EQ(hostos_msg_client_open("/dev/nobody_here", nullptr, kWait), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MsgTest, AttachChecksItsArguments) {
  void *evm = channel("/dev/optics_driver_0");
  Server s;
  ASSERT_EQ(event_message_attach(evm, kEcho, echo_handler, &s), 0);
  // Either face of the manager names the same channel.
  errno = 0;
  // The type is already attached through the other face, so the duplicate is found only if both
  // lead to the same channel.
  EXPECT_EQ(event_message_attach(event_manager_levm_get(evm), kEcho, echo_handler, &s), -1);
  EXPECT_EQ(errno, EEXIST);
  struct Case {
    void *evm;
    uint32_t type;
    event_msg_handler_t fn;
  } bad[] = {{nullptr, kEcho, echo_handler},
             {&s, kEcho, echo_handler},
             {evm, 0x188a8030, nullptr},
             {evm, MSG_STD_OPEN, echo_handler},
             {evm, 0xfff, echo_handler}};
  // The rows are no manager, something that is not a manager, no handler, a type the layer keeps
  // for itself and the low number 0xfff. The checks are made against a manager that already has a
  // working channel.
  for (const auto &k : bad) {
    errno = 0;
    EXPECT_EQ(event_message_attach(k.evm, k.type, k.fn, nullptr), -1) << std::hex << k.type;
    EXPECT_EQ(errno, EINVAL);
  }
}

// ---- injected failures ----

struct FaultRow {
  int op;
  std::function<bool(uint32_t clinfo)> call;  // true when the call failed
};

struct FaultRun {
  std::vector<FaultRow> rows;
  // One entry per row, in the same order: the errno of the first call, and whether the second call
  // succeeded.
  std::vector<int> failed_errno, then_ok;
};

int fault_handler(event_msg_t *m, void *ctx) {
  auto *run = static_cast<FaultRun *>(ctx);
  for (const auto &row : run->rows) {
    // Armed for exactly one call, so the first call of the row fails and the second goes through.
    // errno is cleared in between so that a leftover value cannot pass for the injected one.
    hostos_msg_ctl_fail(row.op, HOSTOS_CTL_ANY, EHOSTDOWN, 0, 1);
    errno = 0;
    run->failed_errno.push_back(row.call(m->clinfo) ? errno : 0);
    run->then_ok.push_back(!row.call(m->clinfo));
  }
  return msg_reply(m->clinfo, 0, nullptr, 0);
}

TEST_F(MsgTest, InjectedFailuresFailOneCallWithTheGivenError) {
  void *evm = channel("/dev/optics_driver_0");
  uint8_t sigev[MSG_SIGEV_SIZE];
  hostos_msg_client_sigev(nullptr, 3, sigev);
  FaultRun run;
  // The order matters for the hold rows: the successful hold gives the later unhold something to
  // release.
  run.rows = {
      {HOSTOS_MSG_OP_SRCMSGLEN, [](uint32_t c) { return msg_get_clinfo_m_srcmsglen(c) < 0; }},
      {HOSTOS_MSG_OP_READ, [](uint32_t c) { uint8_t b[4]; return msg_read(c, b, 4, 0) < 0; }},
      {HOSTOS_MSG_OP_SAVE_DATUM, [](uint32_t c) { return msg_clinfo_save_datum(c, &c) != 0; }},
      {HOSTOS_MSG_OP_GET_DATUM, [](uint32_t c) { errno = 0; return !msg_clinfo_get_datum(c) && errno; }},
      {HOSTOS_MSG_OP_HOLD, [](uint32_t c) { return msg_clinfo_hold(c) != 0; }},
      {HOSTOS_MSG_OP_UNHOLD, [](uint32_t c) { return msg_clinfo_unhold(c) != 0; }},
      {HOSTOS_MSG_OP_SEND_EVENT, [&sigev](uint32_t c) { return msg_send_event_value(c, sigev, 9) != 0; }},
  };
  // The handler runs the rows while its request is still unanswered, because the length query and
  // msg_read work only until the reply.
  ASSERT_EQ(event_message_attach(evm, kEcho, fault_handler, &run), 0);
  hostos_msg_client_t *c = hostos_msg_client_open("/dev/optics_driver_0", evm, kWait);
  ASSERT_NE(c, nullptr);
  int32_t st = -1;
  ASSERT_EQ(hostos_msg_client_call(c, kEcho, "abcd", 4, &st, nullptr, 0, nullptr, kWait), 0);
  // Checked first, since the loop below indexes both result lists by row.
  ASSERT_EQ(run.failed_errno.size(), run.rows.size());
  for (size_t i = 0; i < run.rows.size(); i++) {
    EXPECT_EQ(run.failed_errno[i], EHOSTDOWN) << "op " << run.rows[i].op;
    EXPECT_TRUE(run.then_ok[i]) << "op " << run.rows[i].op;
  }
  hostos_msg_client_close(c);

  ASSERT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_ATTACH, HOSTOS_CTL_ANY, ENOMEM, 0, 1), 0);
  errno = 0;
  EXPECT_EQ(event_message_attach(evm, 0x188a8031, echo_handler, nullptr), -1);
  EXPECT_EQ(errno, ENOMEM);
  // The failed attach left nothing behind, so the same type can be attached now. This time the
  // fault is used up.
  EXPECT_EQ(event_message_attach(evm, 0x188a8031, echo_handler, nullptr), 0);
  // HOSTOS_MSG_OP_COUNT is one past the valid operations. The error is the return value here and
  // is not passed through errno.
  EXPECT_EQ(hostos_msg_ctl_fail(HOSTOS_MSG_OP_COUNT, HOSTOS_CTL_ANY, 1, 0, 1), EINVAL);
}

}  // namespace

}  // namespace msg_test
