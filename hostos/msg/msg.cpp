// Message channels: one listening UNIX-domain socket per named manager, one connection per client. Requests are
// framed (msg_internal.h); a connection carries one request at a time, like a blocking send-receive-reply, and a
// request is dispatched on the manager's thread, one per event.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/msg/msg_internal.h"
#include "hostos/rundir/rundir.h"

// The manager's registered name, when the event manager service provides it; channels of unnamed managers are
// bound with hostos_msg_channel_bind.

namespace hostos::msg {

namespace {

constexpr size_t kDefaultRcvSize = 4096;
constexpr size_t kMaxLog = 100000;
// What one client may hold of the server. A connection past a cap is closed: the server never waits for a client
// and never grows without bound for one.
constexpr size_t kMaxQueuedBytes = 32u * 1024u * 1024u;      // cost of received requests, whole or not, per connection
constexpr size_t kMaxBufferedTotal = 64u * 1024u * 1024u;    // the same and the queued output, all connections
constexpr size_t kMaxOutQueued = 1u * 1024u * 1024u;         // answers and events the client has not read yet
constexpr size_t kMaxConnsPerChannel = 512;
constexpr size_t kMaxConnsPerUid = 256;
constexpr size_t kKeepBufferCapacity = 256u * 1024u;         // receive buffer kept between frames
// A connection that has not completed a request this long after it was taken holds a place for nothing: when its
// uid or the channel is out of places, it makes room for a new client.
constexpr uint64_t kFirstRequestMs = 30000;

struct Handler {
  event_msg_handler_t fn = nullptr;
  void *ctx = nullptr;
};

struct Request {
  uint64_t req_id = 0;
  uint32_t type = 0;
  uint32_t seq = 0;
  bool open = false;           // the layer's open of a new client, not a client's message
  std::vector<uint8_t> bytes;  // the sender's whole message, header included
};

// What one queued request costs the server beyond its bytes: its record and the allocations behind it (the
// shared record with its control block, the byte buffer, the queue's slot, the allocator's headers). The caps
// count this too: a flood of tiny requests must meet them as soon as a flood of large ones.
constexpr size_t kRequestCost = sizeof(Request) + 96;
size_t request_cost(size_t len) { return len + kRequestCost; }
// The same for a queued answer or event: its buffer's record, the queue's slot and the allocator's header.
constexpr size_t kFrameCost = sizeof(std::vector<uint8_t>) + 32;

struct Channel {
  void *evm = nullptr;
  std::string name, path, lock_path;
  int lfd = -1;
  int lockfd = -1;
  // Kept open so that at the descriptor limit one pending client can still be taken off the queue and closed,
  // instead of the listening socket staying readable (and the loop spinning) until the client gives up.
  int spare_fd = -1;
  bool accept_paused = false;  // out of descriptors and no spare: listening resumes when a connection closes
  std::map<uint32_t, Handler> handlers;
};

struct Conn {
  uint32_t clinfo = 0;
  void *evm = nullptr;
  int fd = -1;
  bool open = true;       // socket up
  bool accepted = false;  // open answered with success
  bool refuse = false;    // open answered with a refusal
  int holds = 0;
  void *datum = nullptr;
  uid_t uid = 0;
  pid_t pid = 0;
  uint64_t taken_ms = 0;   // when the connection was taken (hostos clock)
  bool requested = false;  // a whole request has arrived
  std::vector<uint8_t> in;  // a frame being received
  std::deque<std::shared_ptr<Request>> queue;
  size_t queued_bytes = 0;  // what the queued requests cost (request_cost)
  std::shared_ptr<Request> cur;  // dispatched, waiting for its answer
  uint64_t last_req_id = 0;
  uint32_t delivering = 0;  // type handed to a handler right now (msg_std_msg reads it)
  bool dispatch_posted = false;
  size_t accounted = 0;  // this connection's share of g_buffered
  // Output, under wmu: frames not yet taken by the socket, written when it is writable, never waited for.
  std::mutex wmu;
  bool wclosed = false;
  bool want_out = false;  // watching for writability
  std::deque<std::vector<uint8_t>> out;
  size_t out_off = 0;  // bytes of out.front() already sent
  size_t out_bytes = 0;
  size_t out_held = 0;  // what the queued frames hold: their whole bytes and kFrameCost each (also under g_mu)
  ~Conn() {
    if (fd >= 0) close(fd);
  }
};

std::mutex g_mu;
size_t g_buffered = 0;  // received request bytes held for every connection (Conn::accounted summed)
using Channels = std::map<void *, std::shared_ptr<Channel>>;
Channels g_chans;
std::map<uint32_t, std::shared_ptr<Conn>> g_conns;
uint32_t g_next_clinfo = 1;
uint64_t g_next_req = 1;
size_t g_rcvsize = kDefaultRcvSize;
std::deque<hostos_msg_req_log_t> g_log;
std::deque<hostos_msg_event_log_t> g_evlog;

// Never destroyed: managers may still answer while the process exits.
hostos::ctl::control &g_ctl = *new hostos::ctl::control{HOSTOS_MSG_OP_COUNT};

// The manager's channel; a new one is made apart in `fresh` (listed by the caller once it is bound).
std::shared_ptr<Channel> channel_of(void *m, Channels::node_type &fresh) {
  auto it = g_chans.find(m);
  if (it != g_chans.end()) return it->second;
  auto ch = std::make_shared<Channel>();
  ch->evm = m;
  fresh = hostos::c_entry_node<Channels>(m, ch);
  return ch;
}

std::shared_ptr<Conn> find_conn(uint32_t clinfo) {
  auto it = g_conns.find(clinfo);
  return it == g_conns.end() ? nullptr : it->second;
}

hostos_msg_req_log_t *log_entry(uint64_t req_id) {
  if (g_log.empty() || req_id < g_log.front().req_id) return nullptr;
  uint64_t idx = req_id - g_log.front().req_id;
  return idx < g_log.size() ? &g_log[idx] : nullptr;
}

uint64_t log_request(const Conn &c, uint32_t type, size_t len) {
  hostos_msg_req_log_t e{};
  e.req_id = g_next_req++;
  e.clinfo = c.clinfo;
  e.type = type;
  e.srcmsglen = (uint32_t)len;
  e.pid = c.pid;
  e.uid = c.uid;
  g_log.push_back(e);
  if (g_log.size() > kMaxLog) g_log.pop_front();
  return e.req_id;
}

void forget_if_done(const std::shared_ptr<Conn> &c) {
  if (!c->open && c->holds <= 0) g_conns.erase(c->clinfo);
}

// Brings g_buffered up to date with what the connection holds now. Under g_mu.
void account(Conn &c) {
  const size_t now = c.in.capacity() + c.queued_bytes + c.out_held;
  g_buffered = g_buffered - c.accounted + now;
  c.accounted = now;
}

void resume_accepting(void *evm);

// Stop watching and shut the socket; the fd itself closes with the last reference, so a writer on another thread
// never writes to a reused descriptor. Unsent output is dropped.
void shut_conn(Conn &c) {
  if (!c.open) return;
  c.open = false;
  {
    std::lock_guard<std::mutex> wl(c.wmu);
    c.wclosed = true;
    hostos_evm_unwatch_fd(c.evm, c.fd);
    c.out.clear();
    c.out_off = c.out_bytes = c.out_held = 0;
  }
  shutdown(c.fd, SHUT_RDWR);
  c.queue.clear();
  c.queued_bytes = 0;
  std::vector<uint8_t>().swap(c.in);
  account(c);
  resume_accepting(c.evm);
}

std::vector<uint8_t> frame(uint32_t type, uint32_t kind, uint32_t seq, uint32_t aux, const void *body, size_t len) {
  std::vector<uint8_t> f(MSG_HDR_SIZE + len);
  put_hdr(f.data(), Hdr{type, (uint32_t)f.size(), kind, seq, aux});
  if (len) memcpy(f.data() + MSG_HDR_SIZE, body, len);
  return f;
}

void post_dispatch(std::shared_ptr<Conn> &c);
void on_conn_event(void *ctx, int fd, uint32_t revents);

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

// Sends queued output without blocking until the socket is full or the queue empty, and watches for writability
// exactly while something is left. false: the stream broke. Under c.wmu.
bool flush_out(Conn &c) {
  while (!c.out.empty()) {
    const std::vector<uint8_t> &f = c.out.front();
    const ssize_t n = send(c.fd, f.data() + c.out_off, f.size() - c.out_off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return false;
    c.out_off += (size_t)n;
    c.out_bytes -= (size_t)n;
    if (c.out_off == f.size()) {
      c.out_held -= f.size() + kFrameCost;
      c.out.pop_front();
      c.out_off = 0;
    }
  }
  const bool want = !c.out.empty();
  // A watch that cannot be changed now (out of memory) is changed at the next flush.
  if (want != c.want_out && hostos_evm_watch_fd(c.evm, c.fd, kReadEvents | (want ? (uint32_t)EPOLLOUT : 0u),
                                                on_conn_event, (void *)(uintptr_t)c.clinfo) == 0)
    c.want_out = want;
  return true;
}

// Queues a frame and sends what the socket takes now; the rest goes when the socket is writable (on the manager's
// thread). A client that lets more than kMaxOutQueued pile up unread is a slow reader: it is cut off (ENOBUFS),
// and the manager's thread then sees the end and closes the connection; so is one whose unsent output takes the
// server past kMaxBufferedTotal, which what is queued for every client counts in. A failure leaves a broken
// stream, so the connection is shut likewise. Under g_mu.
int write_frame(const std::shared_ptr<Conn> &c, std::vector<uint8_t> f) {
  std::lock_guard<std::mutex> wl(c->wmu);
  if (c->wclosed) {
    errno = EPIPE;
    return -1;
  }
  int err = ENOBUFS;
  if (c->out.empty() || c->out_bytes + f.size() <= kMaxOutQueued) {
    const size_t size = f.size();
    c->out.push_back(std::move(f));  // the one step that allocates: out of memory nothing is queued
    c->out_bytes += size;
    c->out_held += size + kFrameCost;
    if (flush_out(*c)) {
      account(*c);
      if (c->out.empty() || g_buffered <= kMaxBufferedTotal) return 0;
    } else {
      err = errno;
    }
  }
  c->out.clear();
  c->out_off = c->out_bytes = c->out_held = 0;
  account(*c);
  shutdown(c->fd, SHUT_RDWR);
  errno = err;
  return -1;
}

void deliver(const std::shared_ptr<Conn> &c, uint32_t type, void *data, size_t len, size_t srcmsglen,
             std::unique_lock<std::mutex> &lk) {
  Handler h;
  auto ch = g_chans.find(c->evm);
  if (ch != g_chans.end()) {
    auto it = ch->second->handlers.find(type);
    if (it == ch->second->handlers.end() || type < MSG_TYPE_RESERVED_END)
      it = ch->second->handlers.find(MSG_TYPE_DEFAULT);
    if (it != ch->second->handlers.end()) h = it->second;
  }
  if (!h.fn) return;
  event_msg_t m{};
  m.clinfo = c->clinfo;
  m.type = type;
  m.data = data;
  m.len = len;
  m.srcmsglen = srcmsglen;
  m.pid = c->pid;
  m.uid = c->uid;
  m.ctx = h.ctx;
  c->delivering = type;
  lk.unlock();
  h.fn(&m, h.ctx);
  lk.lock();
  c->delivering = 0;
}

// Answer the client's current request. The answer's frame is made and queued before the request counts as
// answered, so that out of memory (thrown) the request still waits for its answer.
int answer(uint32_t clinfo, bool is_error, int32_t status, const void *body, size_t len) {
  std::unique_lock<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c) {
    errno = EINVAL;
    return -1;
  }
  if (!c->cur) {
    if (auto *e = log_entry(c->last_req_id)) e->refused++;
    errno = ESRCH;
    return -1;
  }
  auto req = c->cur;
  const bool is_open = req->open;
  const bool open = c->open;
  int err = open ? 0 : EPIPE;
  if (open) {
    std::vector<uint8_t> f = is_open ? frame(req->type, kOpenAnswer, 0, (uint32_t)status, nullptr, 0)
                             : is_error ? frame(req->type, kError, req->seq, (uint32_t)status, nullptr, 0)
                                        : frame(req->type, kReply, req->seq, (uint32_t)status, body, len);
    if (write_frame(c, std::move(f)) != 0) err = errno;
  }
  c->cur.reset();
  c->last_req_id = req->req_id;
  if (is_open) {
    if (is_error || status != 0)
      c->refuse = true;
    else
      c->accepted = true;
  }
  if (auto *e = log_entry(req->req_id)) {
    e->replies++;
    e->status = status;
    e->is_error = is_error;
    e->reply_len = is_error || is_open ? 0 : (uint32_t)len;
    e->peer_gone = err != 0;
  }
  if (open && !c->queue.empty()) post_dispatch(c);
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

// The client left: the close message goes to the default handler of an accepted client.
void close_conn(std::shared_ptr<Conn> c, std::unique_lock<std::mutex> &lk) {
  if (!c->open) return;
  shut_conn(*c);
  if (c->accepted) {
    uint8_t hdr[MSG_HDR_SIZE];
    put_hdr(hdr, Hdr{MSG_STD_CLOSE, MSG_HDR_SIZE, kRequest, 0, 0});
    deliver(c, MSG_STD_CLOSE, hdr, sizeof hdr, sizeof hdr, lk);
  }
  forget_if_done(c);
}

// Hand the next queued request to its handler, if none is waiting for an answer.
void dispatch_next(std::shared_ptr<Conn> c, std::unique_lock<std::mutex> &lk) {
  if (!c->open || c->cur || c->queue.empty()) return;
  auto req = c->queue.front();
  c->queue.pop_front();
  c->queued_bytes -= request_cost(req->bytes.size());
  account(*c);
  req->req_id = log_request(*c, req->type, req->bytes.size());
  c->cur = req;
  if (req->type < MSG_TYPE_RESERVED_END) {
    // The layer's own types cannot be sent by a client.
    lk.unlock();
    answer(c->clinfo, true, EINVAL, nullptr, 0);
    lk.lock();
  } else {
    auto ch = g_chans.find(c->evm);
    bool handled = ch != g_chans.end() && (ch->second->handlers.count(req->type) ||
                                           ch->second->handlers.count(MSG_TYPE_DEFAULT));
    if (!handled) {
      lk.unlock();
      answer(c->clinfo, true, ENOSYS, nullptr, 0);
      lk.lock();
    } else {
      size_t first = std::min(req->bytes.size(), g_rcvsize);
      deliver(c, req->type, req->bytes.data(), first, req->bytes.size(), lk);
    }
  }
  if (c->open && !c->cur && !c->queue.empty()) post_dispatch(c);
}

void dispatch_task(void *ctx) {
  std::unique_lock<std::mutex> lk(g_mu);
  auto c = find_conn((uint32_t)(uintptr_t)ctx);
  if (!c) return;
  c->dispatch_posted = false;
  dispatch_next(c, lk);
}

void post_dispatch(std::shared_ptr<Conn> &c) {
  if (c->dispatch_posted) return;
  if (hostos_evm_post(c->evm, dispatch_task, (void *)(uintptr_t)c->clinfo) == 0) c->dispatch_posted = true;
}

// Split received bytes into frames. false: the client broke the protocol.
bool take_frames(Conn &c) {
  size_t off = 0;
  bool ok = true;
  while (c.in.size() - off >= MSG_HDR_SIZE) {
    Hdr h = get_hdr(c.in.data() + off);
    if (h.kind != kRequest || h.len < MSG_HDR_SIZE || h.len > MSG_MAX_SIZE) {
      ok = false;
      break;
    }
    if (c.in.size() - off < h.len) break;
    auto r = std::make_shared<Request>();
    r->type = h.type;
    r->seq = h.seq;
    r->bytes.assign(c.in.begin() + off, c.in.begin() + off + h.len);
    c.queued_bytes += request_cost(h.len);
    c.queue.push_back(std::move(r));
    c.requested = true;
    off += h.len;
    if (c.queued_bytes > kMaxQueuedBytes) {
      ok = false;
      break;
    }
  }
  c.in.erase(c.in.begin(), c.in.begin() + off);
  // A large frame's buffer is not kept for the small ones after it.
  if (c.in.empty() && c.in.capacity() > kKeepBufferCapacity) std::vector<uint8_t>().swap(c.in);
  return ok;
}

void on_conn_event(void *ctx, int, uint32_t revents) {
  std::unique_lock<std::mutex> lk(g_mu);
  auto c = find_conn((uint32_t)(uintptr_t)ctx);
  if (!c || !c->open) return;
  bool end = false;
  if (revents & EPOLLOUT) {
    std::lock_guard<std::mutex> wl(c->wmu);
    if (!c->wclosed && !flush_out(*c)) shutdown(c->fd, SHUT_RDWR);
    account(*c);
  }
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      bool ok = false;
      try {
        c->in.insert(c->in.end(), buf, buf + n);
        ok = take_frames(*c);
      } catch (const std::bad_alloc &) {
        // The bytes just read are gone from the socket: the stream cannot be resumed, so the client is told
        // by its end instead of waiting for an answer that cannot come.
      }
      account(*c);
      // A connection that breaks the protocol or holds more than its share of received bytes goes.
      if (!ok || g_buffered > kMaxBufferedTotal) {
        end = true;
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    end = true;  // end of stream or a socket error
    break;
  }
  if (end) {
    close_conn(c, lk);
    return;
  }
  dispatch_next(c, lk);
}

// Out of descriptors (EMFILE, ENFILE): the spare descriptor makes room to take one pending client off the queue
// and close it at once, so it learns at once instead of timing out and the listening socket stops being readable.
// Without a spare, listening pauses until a connection of the channel closes (resume_accepting). Under g_mu.
void shed_one(Channel &ch) {
  if (ch.spare_fd >= 0) {
    close(ch.spare_fd);
    ch.spare_fd = -1;
    const int fd = accept4(ch.lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
    ch.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (ch.spare_fd >= 0) return;
  }
  if (!ch.accept_paused) {
    ch.accept_paused = true;
    hostos_evm_unwatch_fd(ch.evm, ch.lfd);
  }
}

void on_accept(void *ctx, int lfd, uint32_t);

void resume_accepting(void *evm) {
  auto it = g_chans.find(evm);
  if (it == g_chans.end() || !it->second->accept_paused || it->second->lfd < 0) return;
  Channel &ch = *it->second;
  ch.accept_paused = false;
  if (ch.spare_fd < 0) ch.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  hostos_evm_watch_fd(ch.evm, ch.lfd, EPOLLIN, on_accept, ch.evm);
}

// Connections of the channel, and of the one user among them, that are still up. Under g_mu.
// Closes the connections of the channel (of one uid, or of any when the channel itself is full) that never
// completed a request within kFirstRequestMs: idle or half-sent connections must not lock their uid's other
// clients, or everyone, out for ever. Under g_mu (lk).
void close_idle(void *evm, const uid_t *uid, std::unique_lock<std::mutex> &lk) {
  const uint64_t now = hostos_clock_mono_ms();
  std::vector<std::shared_ptr<Conn>> idle;
  for (const auto &[id, c] : g_conns)
    if (c->evm == evm && c->open && !c->requested && (uid == nullptr || c->uid == *uid) &&
        now - c->taken_ms >= kFirstRequestMs)
      idle.push_back(c);
  for (auto &c : idle) close_conn(c, lk);
}

void count_conns(void *evm, uid_t uid, size_t *all, size_t *of_uid) {
  *all = *of_uid = 0;
  for (const auto &[id, c] : g_conns) {
    if (c->evm != evm || !c->open) continue;
    ++*all;
    if (c->uid == uid) ++*of_uid;
  }
}

// Takes an accepted client: its record, its watch and its open request. Under g_mu (lk); throws when out of memory.
void take_client(void *ctx, int fd, const ucred &cred, std::shared_ptr<Conn> &c, std::unique_lock<std::mutex> &lk) {
  c = std::make_shared<Conn>();
  c->fd = fd;
  c->evm = ctx;
  c->uid = cred.uid;
  c->pid = cred.pid;
  c->taken_ms = hostos_clock_mono_ms();
  do {
    c->clinfo = g_next_clinfo++;
  } while (c->clinfo == 0 || g_conns.count(c->clinfo));
  g_conns[c->clinfo] = c;
  if (hostos_evm_watch_fd(ctx, fd, EPOLLIN | EPOLLRDHUP, on_conn_event, (void *)(uintptr_t)c->clinfo) != 0) {
    g_conns.erase(c->clinfo);
    return;  // ~Conn closes fd
  }
  // The open is a request of its own: the default handler (msg_std_msg) answers it; without one, or when it
  // leaves it unanswered, the client is accepted.
  auto req = std::make_shared<Request>();
  req->type = MSG_STD_OPEN;
  req->open = true;
  req->bytes.resize(MSG_HDR_SIZE);
  put_hdr(req->bytes.data(), Hdr{MSG_STD_OPEN, MSG_HDR_SIZE, kRequest, 0, 0});
  req->req_id = log_request(*c, MSG_STD_OPEN, MSG_HDR_SIZE);
  c->cur = req;
  deliver(c, MSG_STD_OPEN, req->bytes.data(), req->bytes.size(), req->bytes.size(), lk);
  if (c->cur == req) {
    lk.unlock();
    answer(c->clinfo, false, 0, nullptr, 0);
    lk.lock();
  }
  if (c->refuse) {
    shut_conn(*c);
    forget_if_done(c);
  }
}

void on_accept(void *ctx, int lfd, uint32_t) {
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) {
        std::lock_guard<std::mutex> lk(g_mu);
        auto ch = g_chans.find(ctx);
        if (ch != g_chans.end()) shed_one(*ch->second);
      }
      return;
    }
    struct ucred cred {};
    socklen_t cl = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0) {
      close(fd);
      continue;
    }

    std::unique_lock<std::mutex> lk(g_mu);
    if (!g_chans.count(ctx)) {
      close(fd);
      return;
    }
    size_t all = 0, of_uid = 0;
    count_conns(ctx, cred.uid, &all, &of_uid);
    if (all >= kMaxConnsPerChannel || of_uid >= kMaxConnsPerUid) {
      close_idle(ctx, all >= kMaxConnsPerChannel ? nullptr : &cred.uid, lk);
      count_conns(ctx, cred.uid, &all, &of_uid);
    }
    if (all >= kMaxConnsPerChannel || of_uid >= kMaxConnsPerUid) {
      close(fd);  // the client sees its connection end before the open is answered
      continue;
    }
    std::shared_ptr<Conn> c;
    try {
      take_client(ctx, fd, cred, c, lk);
    } catch (const std::bad_alloc &) {
      // A client that cannot be taken whole is dropped at once: it learns from the end of its stream instead of
      // waiting out its open, and neither its record nor its descriptor stays behind.
      if (!lk.owns_lock()) lk.lock();
      if (!c) {
        close(fd);
        continue;
      }
      c->cur.reset();
      shut_conn(*c);
      g_conns.erase(c->clinfo);
    }
  }
}

// Holds the name while the channel lives, so a second live server cannot take it and a stale socket left by a
// dead one can be replaced.
int lock_name(Channel &ch) {
  char lock_name[4096];
  if (snprintf(lock_name, sizeof lock_name, "%s.lock", ch.name.c_str()) >= (int)sizeof lock_name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = hostos_open_file(lock_name, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    errno = EADDRINUSE;
    return -1;
  }
  ch.lockfd = fd;
  return 0;
}

void unlock_name(Channel &ch) {
  if (ch.lockfd < 0) return;
  unlink(ch.lock_path.c_str());
  close(ch.lockfd);
  ch.lockfd = -1;
}

// sun_path is short: a longer path is reached through its directory's descriptor.
int socket_addr(const std::string &path, sockaddr_un *sa, int *dirfd) {
  *dirfd = -1;
  memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  if (path.size() < sizeof sa->sun_path) {
    memcpy(sa->sun_path, path.c_str(), path.size() + 1);
    return 0;
  }
  // No allocation here: the caller has the socket and the name's lock by now.
  const size_t slash = path.rfind('/');
  char dir[4096];
  if (slash == std::string::npos || slash >= sizeof dir) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(dir, path.data(), slash);
  dir[slash] = 0;
  int dfd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  int n = snprintf(sa->sun_path, sizeof sa->sun_path, "/proc/self/fd/%d/%s", dfd, path.c_str() + slash + 1);
  if (n < 0 || (size_t)n >= sizeof sa->sun_path) {
    close(dfd);
    errno = ENAMETOOLONG;
    return -1;
  }
  *dirfd = dfd;
  return 0;
}

// The channel's strings are made before the name is locked and the socket made: nothing after them allocates.
int bind_channel(Channel &ch, const char *name) {
  char path[4096];
  if (hostos_path_mkparents(name, path, sizeof path) != 0) return -1;
  std::string new_name = name, new_path = path, new_lock_path = new_path + ".lock";
  ch.name = std::move(new_name);
  ch.path = std::move(new_path);
  ch.lock_path = std::move(new_lock_path);
  if (lock_name(ch) != 0) return -1;
  int fd = -1, dirfd = -1, err = 0;
  bool bound = false;
  struct stat st;
  sockaddr_un sa;
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
      err = EEXIST;
      goto fail;
    }
    unlink(path);  // left by a server that is gone (a live one would hold the lock)
  }
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || socket_addr(ch.path, &sa, &dirfd) != 0) goto fail_errno;
  bound = bind(fd, (sockaddr *)&sa, sizeof sa) == 0;
  if (dirfd >= 0) close(dirfd);
  if (!bound || chmod(path, 0600) != 0 || listen(fd, 128) != 0 ||
      hostos_evm_watch_fd(ch.evm, fd, EPOLLIN, on_accept, ch.evm) != 0)
    goto fail_errno;
  ch.lfd = fd;
  ch.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return 0;
fail_errno:
  err = errno;
fail:
  if (fd >= 0) close(fd);
  if (bound) unlink(path);
  unlock_name(ch);
  errno = err;
  return -1;
}

void close_channel(Channel &ch) {
  for (auto it = g_conns.begin(); it != g_conns.end();) {
    auto c = it->second;
    ++it;
    if (c->evm != ch.evm) continue;
    shut_conn(*c);
    g_conns.erase(c->clinfo);
  }
  if (ch.lfd >= 0) {
    hostos_evm_unwatch_fd(ch.evm, ch.lfd);
    close(ch.lfd);
    unlink(ch.path.c_str());
    ch.lfd = -1;
  }
  if (ch.spare_fd >= 0) close(ch.spare_fd);
  ch.spare_fd = -1;
  ch.accept_paused = false;
  unlock_name(ch);
}

}  // namespace

bool fault_take(int op, int *err) {
  const std::optional<int> e = g_ctl.enter(op);
  if (e) *err = *e;
  return e.has_value();
}

int send_all(int fd, const void *buf, size_t len) {
  const uint8_t *p = (const uint8_t *)buf;
  while (len) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    len -= (size_t)n;
  }
  return 0;
}

namespace {

// msg_std_msg's body.
int std_msg(uint32_t clinfo, const msg_std_handlers_t *rec) {
  uint32_t type;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto c = find_conn(clinfo);
    type = c ? c->delivering : 0;
  }
  switch (type) {
    case MSG_STD_OPEN: {
      int ok = rec->open ? rec->open(clinfo) : 1;
      std::unique_lock<std::mutex> lk(g_mu);
      auto c = find_conn(clinfo);
      if (!c) return 0;
      bool unanswered = c->cur && c->cur->open;
      if (ok != 1) c->refuse = true;
      lk.unlock();
      if (unanswered) answer(clinfo, ok != 1, ok == 1 ? 0 : ECONNREFUSED, nullptr, 0);
      return 0;
    }
    case MSG_STD_CLOSE:
      if (rec->close) rec->close(clinfo);
      return 0;
    case 0:
      errno = EINVAL;
      return -1;
    default:
      answer(clinfo, true, ENOSYS, nullptr, 0);
      errno = ENOSYS;
      return -1;
  }
}

}  // namespace

}  // namespace hostos::msg

using namespace hostos::msg;

#define FAIL_IF_INJECTED(op)     \
  do {                           \
    int ferr_;                   \
    if (fault_take(op, &ferr_)) { \
      errno = ferr_;             \
      return -1;                 \
    }                            \
  } while (0)

extern "C" {

int event_message_attach(void *evm, uint32_t type, event_msg_handler_t handler, void *ctx) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_ATTACH);
  void *m = evm ? hostos_evm_of(evm) : nullptr;
  if (!m || !handler || (type != MSG_TYPE_DEFAULT && type < MSG_TYPE_RESERVED_END)) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> lk(g_mu);
    Channels::node_type fresh;
    std::shared_ptr<Channel> ch = channel_of(m, fresh);
    if (ch->handlers.count(type)) {
      errno = EEXIST;
      return -1;
    }
    auto entry = hostos::c_entry_node<decltype(ch->handlers)>(type, Handler{handler, ctx});
    if (ch->lfd < 0) {
      const char *name = hostos_evm_name(m);
      if (name && *name && bind_channel(*ch, name) != 0) return -1;
    }
    if (fresh) g_chans.insert(std::move(fresh));
    ch->handlers.insert(std::move(entry));
    return 0;
  });
}

int msg_std_msg(uint32_t clinfo, void *data, size_t size, const msg_std_handlers_t *rec) {
  if (!data || size < MSG_HDR_SIZE || !rec || rec->version != MSG_STD_VERSION) {
    errno = EINVAL;
    return -1;
  }
  // Out of memory an open stays unanswered (the layer accepts it unless refused); any other message, -1/ENOMEM.
  return hostos::c_entry_errno(-1, [&] { return std_msg(clinfo, rec); });
}

int msg_reply(uint32_t clinfo, int32_t status, const void *body, size_t len) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_REPLY);
  if ((len && !body) || len > MSG_MAX_SIZE - MSG_HDR_SIZE) {
    errno = len && !body ? EINVAL : EMSGSIZE;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] { return answer(clinfo, false, status, body, len); });
}

int msg_error(uint32_t clinfo, int err) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_ERROR);
  return hostos::c_entry_errno(-1, [&] { return answer(clinfo, true, err, nullptr, 0); });
}

int msg_get_clinfo_m_srcmsglen(uint32_t clinfo) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_SRCMSGLEN);
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c || !c->cur) {
    errno = c ? ESRCH : EINVAL;
    return -1;
  }
  return (int)c->cur->bytes.size();
}

int msg_read(uint32_t clinfo, void *buf, size_t len, size_t offset) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_READ);
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c || !c->cur) {
    errno = c ? ESRCH : EINVAL;
    return -1;
  }
  const auto &b = c->cur->bytes;
  if (offset > b.size() || (len && !buf)) {
    errno = EINVAL;
    return -1;
  }
  size_t n = std::min(len, b.size() - offset);
  if (n) memcpy(buf, b.data() + offset, n);
  return (int)n;
}

int msg_clinfo_save_datum(uint32_t clinfo, void *datum) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_SAVE_DATUM);
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c) {
    errno = EINVAL;
    return -1;
  }
  c->datum = datum;
  return 0;
}

void *msg_clinfo_get_datum(uint32_t clinfo) {
  int ferr;
  if (fault_take(HOSTOS_MSG_OP_GET_DATUM, &ferr)) {
    errno = ferr;
    return nullptr;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  errno = c ? 0 : EINVAL;
  return c ? c->datum : nullptr;
}

int msg_clinfo_hold(uint32_t clinfo) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_HOLD);
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c) {
    errno = EINVAL;
    return -1;
  }
  c->holds++;
  return 0;
}

int msg_clinfo_unhold(uint32_t clinfo) {
  FAIL_IF_INJECTED(HOSTOS_MSG_OP_UNHOLD);
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c || c->holds <= 0) {
    errno = EINVAL;
    return -1;
  }
  c->holds--;
  forget_if_done(c);
  return 0;
}

// Out of memory (ENOMEM) the event is neither sent nor logged: its frame and its log line are made before it
// is queued.
int msg_send_event_value(uint32_t clinfo, const void *sigev, uint32_t value) {
  int err = 0;
  const bool injected = fault_take(HOSTOS_MSG_OP_SEND_EVENT, &err);
  return hostos::c_entry_errno(-1, [&] {
    uint32_t code = 0;
    std::lock_guard<std::mutex> lk(g_mu);
    std::shared_ptr<Conn> c;
    if (!injected) {
      const uint8_t *s = (const uint8_t *)sigev;
      if (s) code = get32(s + 4);
      c = find_conn(clinfo);
      if (!c || !s || get32(s) != kSigevMagic)
        err = EINVAL;
      else if (!c->open)
        err = EPIPE;
    }
    std::vector<uint8_t> f = err ? std::vector<uint8_t>{} : frame(0, kEvent, 0, value, sigev, MSG_SIGEV_SIZE);
    g_evlog.push_back(hostos_msg_event_log_t{clinfo, code, value, err});
    hostos::c_entry_undo logged([] { g_evlog.pop_back(); });
    if (!err && write_frame(c, std::move(f)) != 0) g_evlog.back().result = err = errno;
    logged.done();
    if (g_evlog.size() > kMaxLog) g_evlog.pop_front();
    if (err) {
      errno = err;
      return -1;
    }
    return 0;
  });
}

int hostos_msg_clinfo_peer(uint32_t clinfo, uid_t *uid, pid_t *pid) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c) {
    errno = EINVAL;
    return -1;
  }
  if (uid) *uid = c->uid;
  if (pid) *pid = c->pid;
  return 0;
}

/* ---- control ---- */

void hostos_msg_ctl_reset(void) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    for (auto &kv : g_chans) close_channel(*kv.second);
    g_chans.clear();
    for (auto &kv : g_conns) shut_conn(*kv.second);
    g_conns.clear();
    g_log.clear();
    g_evlog.clear();
    g_rcvsize = kDefaultRcvSize;
  }
  g_ctl.reset();
  conns_reset();
}

int hostos_msg_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (key != HOSTOS_CTL_ANY) return EINVAL;  // no op of the layer has a key
  return g_ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_msg_ctl_calls(int op) { return g_ctl.calls.calls(op); }

int hostos_msg_ctl_set_rcvsize(size_t bytes) {
  if (bytes < MSG_HDR_SIZE || bytes > MSG_MAX_SIZE) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  g_rcvsize = bytes;
  return 0;
}

int hostos_msg_channel_bind(void *evm, const char *name) {
  void *m = evm ? hostos_evm_of(evm) : nullptr;
  if (!m || !name || !*name) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> lk(g_mu);
    Channels::node_type fresh;
    std::shared_ptr<Channel> ch = channel_of(m, fresh);
    if (ch->lfd >= 0) {
      errno = EALREADY;
      return -1;
    }
    if (bind_channel(*ch, name) != 0) return -1;
    if (fresh) g_chans.insert(std::move(fresh));
    return 0;
  });
}

int hostos_msg_channel_close(void *evm) {
  void *m = evm ? hostos_evm_of(evm) : nullptr;
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_chans.find(m);
  if (!m || it == g_chans.end()) {
    errno = ENOENT;
    return -1;
  }
  close_channel(*it->second);
  g_chans.erase(it);
  return 0;
}

size_t hostos_msg_ctl_requests(hostos_msg_req_log_t *out, size_t max) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (out) std::copy_n(g_log.begin(), std::min(max, g_log.size()), out);
  return g_log.size();
}

size_t hostos_msg_ctl_events(hostos_msg_event_log_t *out, size_t max) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (out) std::copy_n(g_evlog.begin(), std::min(max, g_evlog.size()), out);
  return g_evlog.size();
}

int hostos_msg_ctl_set_peer(uint32_t clinfo, uid_t uid, pid_t pid) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c) {
    errno = EINVAL;
    return -1;
  }
  c->uid = uid;
  c->pid = pid;
  return 0;
}

uint32_t hostos_msg_ctl_newest_client(void *evm) {
  std::lock_guard<std::mutex> lk(g_mu);
  uint32_t newest = 0;
  uint64_t taken = 0;
  for (const auto &[id, c] : g_conns)
    if (c->evm == evm && c->open && (newest == 0 || c->taken_ms > taken || (c->taken_ms == taken && id > newest))) {
      newest = id;
      taken = c->taken_ms;
    }
  return newest;
}

size_t hostos_msg_ctl_buffered(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_buffered;
}

int hostos_msg_ctl_clinfo(uint32_t clinfo, hostos_msg_clinfo_state_t *out) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto c = find_conn(clinfo);
  if (!c || !out) {
    errno = EINVAL;
    return -1;
  }
  out->open = c->open;
  out->holds = c->holds;
  out->pending = c->cur != nullptr;
  out->datum = c->datum;
  out->pid = c->pid;
  out->uid = c->uid;
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(msg, hostos_msg_ctl_reset)
