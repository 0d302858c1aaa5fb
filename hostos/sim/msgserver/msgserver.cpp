// Optics message server stand-in: in-process client connections, requests dispatched on the server's manager.
#include "hostos/msgserver/msgserver.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/sim/msgserver/msgserver_ctl.h"

// Keeps simulated client connections, queued requests and their outcomes in one mutex-guarded
// server object. An injected request is copied into the pending queue under the lock and only its
// number is posted to the event manager; the posted callback takes the entry out, runs the library
// entry point or its replacement with the lock released, and files the return value under that
// number. While the entry point runs, a thread-local record tells it who sent the buffer it holds,
// and replies are appended to the connection they name. Init must come before injection, and a
// connection must exist before requests or sends can use it.
optics_srvr_clnt_ctx_t clnt_ctx_info[OPTICS_SRVR_MAX_CLIENTS];

namespace {

using get_hw_info_fn = int (*)(uint32_t *, void *);
using trig_hw_action_fn = int (*)(uint32_t *, void *);
using skip_intf_fn = int (*)(void *);

struct Conn {
  peer_identity_t peer{};
  int client_index = -1;
  std::vector<std::vector<uint8_t>> sent;
};

// Owns copies of the request bytes and handles, so the injecting caller may free its buffers as
// soon as the call returns.
struct Pending {
  uint64_t id = 0;
  uint32_t conn = 0;
  uint32_t kind = 0;
  std::vector<uint32_t> ifh;
  std::vector<uint8_t> req;
};

struct Server {
  std::mutex mu;
  bool inited = false;
  void *evm = nullptr;
  std::string name;
  uint8_t instance = 0;
  // Starts at 1 because a 0 in clnt_ctx_info means no connection. The reset does not rewind it, so
  // an id from before a reset cannot match a later connection.
  uint32_t next_conn = 1;
  // Also keeps counting across a reset: a callback posted earlier then finds no entry under its
  // number instead of picking up a newer request.
  uint64_t next_req = 1;
  std::map<uint32_t, Conn> conns;
  std::deque<Pending> pending;
  // Entries stay until the reset; reading a result does not remove it.
  std::map<uint64_t, int> results;
  // Counted apart from the per-connection lists, so it still includes buffers that went away with
  // a disconnected client.
  size_t sent_total = 0;
  hostos::ctl::control ctl{HOSTOS_MSGSERVER_OP_COUNT};
  std::map<uint32_t, hostos_msgserver_entry_fn> entries;
};

Server &srv() {
  static Server *s = new Server;  // never destroyed: posted work may still run at exit
  return *s;
}

// The request being served on this thread.
struct Current {
  const void *buf = nullptr;
  optics_srvr_req_info_t info{};
};
// One per thread: a lookup from a thread other than the one running the entry point finds nothing.
thread_local Current t_current;

struct CurrentScope {
  CurrentScope(const void *buf, const optics_srvr_req_info_t &info) { t_current = Current{buf, info}; }
  ~CurrentScope() { t_current = Current{}; }
};

// Bounds sends and injected requests alike; divided by four it also bounds the number of handles.
constexpr size_t kMaxLen = MSG_MAX_SIZE;


// Copies the replacement pointer out under the lock and calls it after unlocking, because an entry
// point may call optics_serv_send_data, which takes the same mutex.
int call_library(Pending &p, uint32_t *ifh) {
  void *req = p.req.data();
  hostos_msgserver_entry_fn replaced = nullptr;
  {
    Server &s = srv();
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.entries.find(p.kind);
    if (it != s.entries.end()) replaced = it->second;
  }
  if (replaced) return replaced(ifh, req);
  switch (p.kind) {
    case OPTICS_SRVR_REQ_GET_HW_INFO: {
      // Looked up by name on each call, so there is no link-time dependency on the library and one
      // loaded later is still found.
      auto fn = reinterpret_cast<get_hw_info_fn>(dlsym(RTLD_DEFAULT, "optics_driver_get_hw_info"));
      return fn ? fn(ifh, req) : ENOSYS;
    }
    case OPTICS_SRVR_REQ_HW_ACTION: {
      auto fn = reinterpret_cast<trig_hw_action_fn>(dlsym(RTLD_DEFAULT, "optics_driver_trig_hw_action"));
      return fn ? fn(ifh, req) : ENOSYS;
    }
    case OPTICS_SRVR_REQ_SKIP_INTF: {
      auto fn = reinterpret_cast<skip_intf_fn>(dlsym(RTLD_DEFAULT, "optics_driver_skip_intf_creation_done"));
      return fn ? fn(req) : ENOSYS;
    }
    default:
      return EINVAL;
  }
}

int inject(uint32_t conn, uint32_t kind, const uint32_t *ifh, size_t n_ifh, const void *request, size_t len,
           uint64_t *request_id);

// Runs as the posted callback. ctx carries the request number, not a pointer, so there is nothing
// to free or to dangle when the entry is already gone.
void dispatch(void *ctx) {
  const uint64_t id = reinterpret_cast<uintptr_t>(ctx);
  Server &s = srv();
  Pending p;
  peer_identity_t peer{};
  {
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.pending.begin();
    while (it != s.pending.end() && it->id != id) ++it;
    if (it == s.pending.end()) return;  // dropped by a reset
    p = std::move(*it);
    s.pending.erase(it);
    // The client may have left since it injected; the request still runs, with a zeroed peer
    // identity.
    auto c = s.conns.find(p.conn);
    if (c != s.conns.end()) peer = c->second.peer;
  }

  int status = 0;
  // One handle per whole record the buffer carries (at least one), so a checked count stays inside both.
  size_t n = 1;
  // The strict comparison keeps the subtraction from wrapping. A header followed by two and a half
  // records gives n = 2; a header alone keeps n = 1.
  if (p.req.size() > OPTICS_SRVR_HDR_SIZE) {
    n = std::max<size_t>(1, (p.req.size() - OPTICS_SRVR_HDR_SIZE) / OPTICS_SRVR_RECORD_SIZE);
  }
  std::vector<uint32_t> handles(n, 0);
  // Handles beyond n are dropped and unnamed ones stay 0: three records with two handles give {h0,
  // h1, 0}.
  for (size_t i = 0; i < n && i < p.ifh.size(); ++i) handles[i] = p.ifh[i];

  // A zero-length request still hands the library a valid pointer.
  if (p.req.empty()) p.req.reserve(1);
  // Reports the size of the handle array actually passed, which can differ from the number the
  // client named.
  const optics_srvr_req_info_t info{p.conn, p.kind, p.req.size(), handles.size(), peer};
  {
    // The inner block ends the scope before the result is filed, so the request can be looked up
    // only during the call.
    CurrentScope scope(p.req.data(), info);
    status = call_library(p, handles.data());
  }
  std::lock_guard<std::mutex> lk(s.mu);
  s.results[p.id] = status;
}

}  // namespace

extern "C" {

// A repeated init replaces manager, name and instance but leaves connections and queued requests
// alone.
int optics_srvr_ipc_init(void *evm, const char *channel_name, uint8_t instance) {
  if (evm == nullptr || channel_name == nullptr || channel_name[0] == '\0') return EINVAL;
  void *mgr = hostos_evm_of(evm);
  if (mgr == nullptr) return EINVAL;
  // Out of memory ENOMEM, the server as it was: the name is copied before anything changes.
  return hostos::c_entry([&]() -> int {
    Server &s = srv();
    std::lock_guard<std::mutex> lk(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_MSGSERVER_OP_INIT)) return *err;
    std::string name = channel_name;
    s.inited = true;
    s.evm = mgr;
    s.name.swap(name);
    s.instance = instance;
    return 0;
  });
}

int optics_serv_send_data(const void *buf, uint32_t connection, uint32_t size) {
  if (buf == nullptr || size == 0 || size > kMaxLen) return EINVAL;
  // Out of memory ENOMEM, nothing sent (the copy is the one step that allocates).
  return hostos::c_entry([&]() -> int {
    Server &s = srv();
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.conns.find(connection);
    // Checked ahead of the failure hook, so a send to an unknown connection neither counts as a
    // call nor uses up an armed failure.
    if (connection == 0 || it == s.conns.end()) return ENOTCONN;
    if (auto err = s.ctl.enter(HOSTOS_MSGSERVER_OP_SEND, connection)) return *err;
    const auto *b = static_cast<const uint8_t *>(buf);
    it->second.sent.emplace_back(b, b + size);
    ++s.sent_total;
    return 0;
  });
}

// Matches by address: the entry point must pass the very pointer it was given, as a copy or a
// pointer into the buffer yields ENOENT.
int optics_srvr_current_request(const void *request, optics_srvr_req_info_t *out) {
  if (request == nullptr || out == nullptr) return EINVAL;
  if (t_current.buf == nullptr || t_current.buf != request) return ENOENT;
  *out = t_current.info;
  return 0;
}

void hostos_msgserver_ctl_reset(void) {
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  s.inited = false;
  s.evm = nullptr;
  s.name.clear();
  s.instance = 0;
  s.conns.clear();
  s.pending.clear();
  s.results.clear();
  s.sent_total = 0;
  s.ctl.reset();
  s.entries.clear();
  std::memset(clnt_ctx_info, 0, sizeof clnt_ctx_info);
}

// Each output may be null and is then skipped; a name longer than the buffer is cut and still
// terminated.
int hostos_msgserver_init_info(void **evm, char *name, size_t len, uint8_t *instance) {
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.inited) return EINVAL;
  if (evm) *evm = s.evm;
  if (name && len) std::snprintf(name, len, "%s", s.name.c_str());
  if (instance) *instance = s.instance;
  return 0;
}

int hostos_msgserver_connect(int client_index, const peer_identity_t *peer, uint32_t *conn) {
  if (conn == nullptr || client_index < -1 || client_index >= OPTICS_SRVR_MAX_CLIENTS) return EINVAL;
  // The controls fail with ENOMEM out of memory, having changed nothing.
  return hostos::c_entry([&]() -> int {
    Server &s = srv();
    std::lock_guard<std::mutex> lk(s.mu);
    Conn c;
    if (peer) {
      c.peer = *peer;
    } else {
      c.peer.kind = PEER_LOCAL;
      c.peer.uid = static_cast<uint32_t>(getuid());
      c.peer.pid = static_cast<int32_t>(getpid());
    }
    c.client_index = client_index;
    const uint32_t id = s.next_conn;
    // Allocates the map node first, so running out of memory is met before the counter or the
    // client table moves; the final insert only links the node in.
    auto entry = hostos::c_entry_node<decltype(s.conns)>(id, std::move(c));
    s.next_conn++;
    if (client_index >= 0) {
      // A client that connects again replaces its older connection in the table.
      const uint32_t old = clnt_ctx_info[client_index].connection;
      auto o = s.conns.find(old);
      // Detaches the older connection from the slot, so its later disconnect cannot clear the
      // newcomer's entry. If client 1 connects as 5 and then as 6, disconnecting 5 leaves 6 in the
      // table.
      if (o != s.conns.end()) o->second.client_index = -1;
      clnt_ctx_info[client_index].connection = id;
    }
    s.conns.insert(std::move(entry));
    *conn = id;
    return 0;
  });
}

int hostos_msgserver_disconnect(uint32_t conn) {
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.conns.find(conn);
  if (it == s.conns.end()) return ENOTCONN;
  if (it->second.client_index >= 0) clnt_ctx_info[it->second.client_index].connection = 0;
  s.conns.erase(it);
  return 0;
}

int hostos_msgserver_inject(uint32_t conn, uint32_t kind, const uint32_t *ifh, size_t n_ifh, const void *request,
                            size_t len, uint64_t *request_id) {
  // A null pointer is accepted only together with a zero count.
  if ((request == nullptr && len != 0) || (ifh == nullptr && n_ifh != 0) || len > kMaxLen ||
      n_ifh > kMaxLen / sizeof(uint32_t)) {
    return EINVAL;
  }
  return hostos::c_entry([&]() -> int { return inject(conn, kind, ifh, n_ifh, request, len, request_id); });
}

}  // extern "C"

namespace {

// Queues the entry before posting, so the callback finds it however soon it runs, and posts with
// the lock released because the callback needs it.
int inject(uint32_t conn, uint32_t kind, const uint32_t *ifh, size_t n_ifh, const void *request, size_t len,
           uint64_t *request_id) {
  Server &s = srv();
  uint64_t id = 0;
  void *evm = nullptr;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.inited) return ESRCH;
    if (s.conns.find(conn) == s.conns.end()) return ENOTCONN;
    Pending p;
    // The number is used up even if the post fails, so successful requests can have gaps between
    // them.
    p.id = id = s.next_req++;
    p.conn = conn;
    p.kind = kind;
    if (n_ifh) p.ifh.assign(ifh, ifh + n_ifh);
    if (len) {
      const auto *b = static_cast<const uint8_t *>(request);
      p.req.assign(b, b + len);
    }
    s.pending.push_back(std::move(p));
    evm = s.evm;
  }
  if (hostos_evm_post(evm, dispatch, reinterpret_cast<void *>(static_cast<uintptr_t>(id))) != 0) {
    // Saved first, since locking and erasing may overwrite errno.
    const int err = errno;
    std::lock_guard<std::mutex> lk(s.mu);
    // Searched by number because other threads may have queued requests behind this one.
    for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
      if (it->id == id) {
        s.pending.erase(it);
        break;
      }
    }
    return err == ENOMEM ? ENOMEM : EIO;
  }
  if (request_id) *request_id = id;
  return 0;
}

}  // namespace

extern "C" {

int hostos_msgserver_result(uint64_t request_id, int *status) {
  if (status == nullptr) return EINVAL;
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.results.find(request_id);
  if (it == s.results.end()) return ENOENT;
  *status = it->second;
  return 0;
}

size_t hostos_msgserver_sent_count(uint32_t conn) {
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.conns.find(conn);
  return it == s.conns.end() ? 0 : it->second.sent.size();
}

int hostos_msgserver_sent(uint32_t conn, size_t index, void *buf, size_t cap, size_t *len) {
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.conns.find(conn);
  if (it == s.conns.end() || index >= it->second.sent.size()) return ENOENT;
  const auto &b = it->second.sent[index];
  // Gives the full size even when the copy is cut: a 100-byte buffer read with cap 16 copies 16
  // and reports 100. A null buf just asks for the size.
  if (len) *len = b.size();
  if (buf && cap) std::memcpy(buf, b.data(), std::min(cap, b.size()));
  return 0;
}

size_t hostos_msgserver_sent_total(void) {
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.sent_total;
}

int hostos_msgserver_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // Init is entered without a key, so a failure tied to a particular one is refused.
  if (op == HOSTOS_MSGSERVER_OP_INIT && key != HOSTOS_CTL_ANY) return EINVAL;
  return srv().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_msgserver_ctl_calls(int op) { return srv().ctl.calls.calls(op); }

int hostos_msgserver_set_entry(uint32_t kind, hostos_msgserver_entry_fn fn) {
  if (kind < OPTICS_SRVR_REQ_GET_HW_INFO || kind > OPTICS_SRVR_REQ_SKIP_INTF) return EINVAL;
  Server &s = srv();
  std::lock_guard<std::mutex> lk(s.mu);
  if (fn) {
    return hostos::c_entry([&]() -> int {
      s.entries[kind] = fn;
      return 0;
    });
  } else {
    s.entries.erase(kind);
  }
  return 0;
}


}  // extern "C"

HOSTOS_CTL_REGISTER(msgserver, hostos_msgserver_ctl_reset)
