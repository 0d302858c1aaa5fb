// Client end of a channel, for tests and for the client stand-ins of other services. Waiting blocks on the socket
// (and runs the caller's own manager when the server lives on the same thread); it never sleeps.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
};

namespace {

// Real time for the wait limit only: the virtual clock does not move while a test waits on a socket.
int64_t real_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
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
}

// Wait until done() holds, the server goes, or the time is up. 0 or -1 with errno.
int wait_for(hostos_msg_client &c, const std::function<bool()> &done, int timeout_ms) {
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
  struct timeval tv = {2, 0};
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
    if (send_all(c->fd, f.data(), f.size()) != 0) {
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
