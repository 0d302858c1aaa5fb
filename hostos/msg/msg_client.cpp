// Client end of a channel, for tests and for the client stand-ins of other services. Waiting blocks on the socket
// (and runs the caller's own manager when the server lives on the same thread); it never sleeps.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_internal.h"
#include "hostos/rundir/rundir.h"

using namespace hostos::msg;

struct hostos_msg_client {
  int fd = -1;
  void *pump = nullptr;
  std::mutex mu;
  uint32_t seq = 0;       // last request sent
  bool waiting = false;   // a request sent and not yet answered
  bool gone = false;      // the server closed or broke the stream
  std::vector<uint8_t> in;
  bool have_answer = false;
  Hdr answer{};
  std::vector<uint8_t> body;
  std::deque<std::pair<uint32_t, uint32_t>> events;  // (sigev code, value)
  // Event delivery on a manager (hostos_msg_client_deliver_events); ev_fn is set once, under mu.
  void *ev_evm = nullptr;
  hostos_msg_client_event_fn ev_fn = nullptr;
  void *ev_ctx = nullptr;
  bool gone_told = false;
  // The thread reading the socket in a wait; the manager's watch leaves the socket to it.
  std::atomic<std::thread::id> reader{};
};

namespace {

// A send that hands the socket nothing for this long fails (EAGAIN): the server is not reading.
constexpr int kSendStallMs = 2000;

// Real time for the wait limit only: the virtual clock does not move while a test waits on a socket.
int64_t real_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// One delivery, posted to the client's manager. It carries no reference to the client.
struct Delivery {
  hostos_msg_client_event_fn fn;
  void *ctx;
  int gone;
  uint32_t code, value;
};

void post_delivery(hostos_msg_client &c, int gone, uint32_t code, uint32_t value) {
  // Out of memory or a manager gone, the delivery is lost like an event sent to a client that left.
  auto *d = new (std::nothrow) Delivery{c.ev_fn, c.ev_ctx, gone, code, value};
  if (!d) return;
  auto run = [](void *p) {
    std::unique_ptr<Delivery> x(static_cast<Delivery *>(p));
    x->fn(x->ctx, x->gone, x->code, x->value);
  };
  if (hostos_evm_post(c.ev_evm, run, d) != 0) delete d;
}

// With delivery on, hands over what was kept and, once, the server's going.
void hand_over(hostos_msg_client &c) {
  if (!c.ev_fn) return;
  while (!c.events.empty()) {
    post_delivery(c, 0, c.events.front().first, c.events.front().second);
    c.events.pop_front();
  }
  if (c.gone && !c.gone_told) {
    c.gone_told = true;
    post_delivery(c, 1, 0, 0);
  }
}

// Take complete frames from the input; a frame the server cannot have sent ends the connection.
void take_frames(hostos_msg_client &c) {
  size_t off = 0;
  while (!c.gone && c.in.size() - off >= MSG_HDR_SIZE) {
    Hdr h = get_hdr(c.in.data() + off);
    if (h.len < MSG_HDR_SIZE || h.len > MSG_MAX_SIZE) {
      c.gone = true;
      break;
    }
    if (c.in.size() - off < h.len) break;
    const uint8_t *body = c.in.data() + off + MSG_HDR_SIZE;
    size_t blen = h.len - MSG_HDR_SIZE;
    switch (h.kind) {
      case kEvent:
        if (blen != MSG_SIGEV_SIZE || get32(body) != kSigevMagic) {
          c.gone = true;
          break;
        }
        c.events.emplace_back(get32(body + 4), h.aux);
        break;
      case kReply:
      case kError:
      case kOpenAnswer:
        // An answer to a request given up on (timed out) is dropped.
        if (c.waiting && h.seq == c.seq && (h.kind == kOpenAnswer) == (c.seq == 0)) {
          c.answer = h;
          c.body.assign(body, body + blen);
          c.have_answer = true;
          c.waiting = false;
        }
        break;
      default:
        c.gone = true;
    }
    off += h.len;
  }
  c.in.erase(c.in.begin(), c.in.begin() + (ptrdiff_t)std::min(off, c.in.size()));
  hand_over(c);
}

// Reads what the socket holds without waiting; false once the server has gone.
void read_ready(hostos_msg_client &c) {
  uint8_t buf[65536];
  for (;;) {
    ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) {
      c.in.insert(c.in.end(), buf, buf + r);
      continue;
    }
    if (r == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) c.gone = true;
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

// Marks the calling thread as the socket's reader for the length of a wait.
struct ReaderMark {
  explicit ReaderMark(hostos_msg_client &cl) : c(cl), prev(cl.reader.exchange(std::this_thread::get_id())) {}
  ~ReaderMark() { c.reader.store(prev); }
  hostos_msg_client &c;
  std::thread::id prev;
};

// Wait until done() holds, the server goes, or the time is up. 0 or -1 with errno.
int wait_for(hostos_msg_client &c, const std::function<bool()> &done, int timeout_ms) {
  ReaderMark mark(c);
  int64_t deadline = timeout_ms < 0 ? -1 : real_ms() + timeout_ms;
  for (;;) {
    take_frames(c);
    if (done()) return 0;
    if (c.gone) {
      errno = EPIPE;
      return -1;
    }
    if (c.pump && hostos_evm_run_one(c.pump, 0) > 0) continue;
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - real_ms();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      wait = (int)left;
    }
    // With the server on this thread, come back to run it between short waits on the socket.
    if (c.pump && (wait < 0 || wait > 10)) wait = 10;
    struct pollfd p = {c.fd, POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) return -1;
    if (n <= 0) continue;
    uint8_t buf[65536];
    ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0)
      c.in.insert(c.in.end(), buf, buf + r);
    else if (r == 0 || (errno != EINTR && errno != EAGAIN))
      c.gone = true;
  }
}

// With the server on this thread, a request larger than the socket holds goes only while the server reads it:
// the send never blocks, and the server's manager runs whenever the socket is full. -1 with errno as send_all.
int send_pumping(hostos_msg_client &c, const uint8_t *p, size_t len) {
  int64_t stalled_since = real_ms();
  while (len > 0) {
    const ssize_t n = send(c.fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= (size_t)n;
      stalled_since = real_ms();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (real_ms() - stalled_since >= kSendStallMs) {
      errno = EAGAIN;
      return -1;
    }
    if (hostos_evm_run_one(c.pump, 0) > 0) continue;
    struct pollfd out = {c.fd, POLLOUT, 0};
    (void)poll(&out, 1, 10);
  }
  return 0;
}

int connect_path(int fd, const std::string &path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() < sizeof sa.sun_path) {
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    return connect(fd, (sockaddr *)&sa, sizeof sa);
  }
  size_t slash = path.rfind('/');
  int dfd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  int n = snprintf(sa.sun_path, sizeof sa.sun_path, "/proc/self/fd/%d/%s", dfd, path.c_str() + slash + 1);
  int rc = -1;
  if (n > 0 && (size_t)n < sizeof sa.sun_path)
    rc = connect(fd, (sockaddr *)&sa, sizeof sa);
  else
    errno = ENAMETOOLONG;
  int e = errno;
  close(dfd);
  errno = e;
  return rc;
}

hostos_msg_client_t *client_open(const char *name, void *pump_evm, int timeout_ms);

}  // namespace

extern "C" {

// The client calls fail out of memory like any other failure: NULL or -1 with errno ENOMEM.
hostos_msg_client_t *hostos_msg_client_open(const char *name, void *pump_evm, int timeout_ms) {
  return hostos::c_entry_errno<hostos_msg_client_t *>(nullptr, [&] { return client_open(name, pump_evm, timeout_ms); });
}

}  // extern "C"

namespace {

hostos_msg_client_t *client_open(const char *name, void *pump_evm, int timeout_ms) {
  char path[4096];
  if (!name || hostos_path(name, path, sizeof path) != 0) {
    if (!name) errno = EINVAL;
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The path string and the receive buffer allocate: running out of memory there must not leak the socket.
  hostos::c_entry_undo close_fd([fd] {
    int e = errno;
    close(fd);
    errno = e;
  });
  if (connect_path(fd, path) != 0) return nullptr;
  struct timeval tv = {kSendStallMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::unique_ptr<hostos_msg_client> c(new hostos_msg_client);
  c->fd = fd;
  c->pump = pump_evm ? hostos_evm_of(pump_evm) : nullptr;
  c->waiting = true;  // the open answer, seq 0
  hostos_msg_client *raw = c.get();
  if (wait_for(*raw, [raw] { return raw->have_answer; }, timeout_ms) != 0 || raw->answer.aux != 0) {
    if (raw->have_answer) errno = (int)raw->answer.aux;
    return nullptr;
  }
  raw->have_answer = false;
  close_fd.done();
  return c.release();
}

}  // namespace

extern "C" {

void hostos_msg_client_close(hostos_msg_client_t *c) {
  if (!c) return;
  if (c->ev_evm) hostos_evm_unwatch_fd(c->ev_evm, c->fd);
  close(c->fd);
  delete c;
}

int hostos_msg_client_send(hostos_msg_client_t *c, uint32_t type, const void *body, size_t len) {
  if (!c || (len && !body) || len > MSG_MAX_SIZE - MSG_HDR_SIZE) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> l(c->mu);
    if (c->gone) {
      errno = EPIPE;
      return -1;
    }
    std::vector<uint8_t> f(MSG_HDR_SIZE + len);
    if (++c->seq == 0) c->seq = 1;  // 0 is the open's
    put_hdr(f.data(), Hdr{type, (uint32_t)f.size(), kRequest, c->seq, 0});
    if (len) memcpy(f.data() + MSG_HDR_SIZE, body, len);
    c->have_answer = false;
    c->waiting = true;
    if ((c->pump != nullptr ? send_pumping(*c, f.data(), f.size()) : send_all(c->fd, f.data(), f.size())) != 0) {
      c->gone = true;
      c->waiting = false;
      return -1;
    }
    return 0;
  });
}

int hostos_msg_client_wait_reply(hostos_msg_client_t *c, int32_t *status, void *buf, size_t cap, size_t *len,
                                 int timeout_ms) {
  if (!c) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> l(c->mu);
    if (!c->waiting && !c->have_answer) {
      errno = EINVAL;
      return -1;
    }
    if (wait_for(*c, [c] { return c->have_answer; }, timeout_ms) != 0) return -1;
    c->have_answer = false;
    if (c->answer.kind == kError) {
      errno = (int)c->answer.aux;
      return -1;
    }
    if (status) *status = (int32_t)c->answer.aux;
    if (buf && cap && !c->body.empty()) memcpy(buf, c->body.data(), std::min(cap, c->body.size()));
    if (len) *len = c->body.size();
    return 0;
  });
}

int hostos_msg_client_call(hostos_msg_client_t *c, uint32_t type, const void *body, size_t blen, int32_t *status,
                           void *buf, size_t cap, size_t *len, int timeout_ms) {
  if (hostos_msg_client_send(c, type, body, blen) != 0) return -1;
  return hostos_msg_client_wait_reply(c, status, buf, cap, len, timeout_ms);
}

void hostos_msg_client_sigev(hostos_msg_client_t *, uint32_t code, void *sigev) {
  if (!sigev) return;
  uint8_t *s = (uint8_t *)sigev;
  memset(s, 0, MSG_SIGEV_SIZE);
  put32(s, kSigevMagic);
  put32(s + 4, code);
}

int hostos_msg_client_wait_event(hostos_msg_client_t *c, uint32_t *code, uint32_t *value, int timeout_ms) {
  if (!c) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> l(c->mu);
    if (wait_for(*c, [c] { return !c->events.empty(); }, timeout_ms) != 0) return -1;
    if (code) *code = c->events.front().first;
    if (value) *value = c->events.front().second;
    c->events.pop_front();
    return 0;
  });
}

}  // extern "C"

namespace {

// The manager's watch: reads and hands over what arrived, unless a wait on another thread is reading the socket
// (it hands the events over itself). A socket at its end stops being watched.
void on_readable(void *ctx, int, uint32_t) {
  auto *c = static_cast<hostos_msg_client *>(ctx);
  if (c->reader.load() == std::this_thread::get_id()) {
    // A wait of this thread runs the manager and holds the client: read for it, its next look takes the frames.
    if (!c->gone) read_ready(*c);
    return;
  }
  std::unique_lock<std::mutex> l(c->mu, std::try_to_lock);
  if (!l.owns_lock()) return;
  if (!c->gone) read_ready(*c);
  take_frames(*c);
  if (c->gone) {
    hand_over(*c);
    hostos_evm_unwatch_fd(c->ev_evm, c->fd);
  }
}

}  // namespace

extern "C" {

int hostos_msg_client_deliver_events(hostos_msg_client_t *c, void *evm, hostos_msg_client_event_fn fn, void *ctx) {
  void *m = evm ? hostos_evm_of(evm) : nullptr;
  if (!c || !fn || !m) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> l(c->mu);
    if (c->ev_fn) {
      errno = EINVAL;
      return -1;
    }
    if (hostos_evm_watch_fd(m, c->fd, EPOLLIN | EPOLLRDHUP, on_readable, c) != 0) return -1;
    c->ev_evm = m;
    c->ev_fn = fn;
    c->ev_ctx = ctx;
    hand_over(*c);
    return 0;
  });
}

}  // extern "C"
