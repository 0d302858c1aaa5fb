// Process-manager simulator. The process's own facts (respawn count, node role) are settable; the notification
// client keeps real state per handle (connected, context, registrations) and every callback is posted to the
// manager the handle was created on.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/procmgr/procmgr_ctl.h"

// Simulates the process manager inside the process. The processmgr_* calls check and change
// per-handle state under one mutex and log what the client told the manager, while the sysmgr_*
// calls answer from settable globals. Callbacks are not called from those functions: each becomes
// a Task posted to the handle's event manager, where run_task looks the handle up again by id and
// calls the client with the mutex released. A client creates a handle, sets callbacks and
// connects; registration, process ready and shutdown completed are refused until the connect
// answer has been dispatched. The hostos_procmgr_ctl_* functions are the test side, posting
// answers and notifications through the same path.
struct processmgr_handle {
  uint64_t id;
};

namespace {

// The state behind a public handle. g_by_id holds it, while pub is a separate allocation that
// destroy or reset must delete.
struct Handle {
  uint64_t id = 0;
  processmgr_handle_t *pub = nullptr;
  void *evm = nullptr;
  processmgr_connect_cb_t on_connect = nullptr;
  processmgr_disconnect_cb_t on_disconnect = nullptr;
  processmgr_resp_proc_ready_cb_t on_ready = nullptr;
  processmgr_error_cb_t on_error = nullptr;
  processmgr_notify_cb_t on_notify = nullptr;
  bool connecting = false;  // connect asked, not yet answered
  bool connected = false;
  uint64_t ctx = 0;  // handed to the connect callback; registrations must carry it
  // A set, so registering a type twice keeps one entry. A disconnect empties it, and the client
  // must register again after reconnecting.
  std::set<uint32_t> regs;
};

enum class Cb { Connect, Disconnect, Ready, Error, Notify };

// One callback to run on the handle's manager thread.
struct Task {
  // An id and not a pointer: a task may still be queued when its handle is destroyed, and then the
  // lookup simply finds nothing.
  uint64_t id;
  Cb kind;
  int32_t status;
  uint64_t ctx;
  processmgr_resp_t resp;
  processmgr_notif_t notif;
};

// Guards the handles, the log and the settings. It is not recursive, so it must not be held while
// a client callback runs.
std::mutex g_mu;
std::map<uint64_t, std::shared_ptr<Handle>> g_by_id;
// Keyed by pointer value, so a pointer that is not a live handle is refused without being
// dereferenced.
std::map<processmgr_handle_t *, uint64_t> g_by_pub;
// Only goes up, and a reset leaves it alone: a task queued before the reset cannot match a handle
// created after it.
uint64_t g_next_id = 1;
std::list<hostos_procmgr_log_t> g_log;  // a list: a line is made apart and spliced in
// Never destroyed: managers may still call in while the process exits.
hostos::ctl::control &g_ctl = *new hostos::ctl::control{HOSTOS_PROCMGR_OP_COUNT};
bool g_auto_connect = true;
uint64_t g_ready_status = 0;
int32_t g_ready_rc = 0;

// The whole string must be a number from 0 to 1000000, otherwise the default is used: "7" gives 7,
// while "7x", "-1" and "1000001" give dflt. A value too long for strtol comes back as its limit
// and fails the same range check.
int env_int(const char *name, int dflt) {
  const char *v = getenv(name);
  if (!v || !*v) return dflt;
  char *end;
  long n = strtol(v, &end, 10);
  return (*end || n < 0 || n > 1000000) ? dflt : (int)n;
}

// The respawn count from the environment: unset is a first start (1); anything but a count of starts (decimal
// digits, 1 to INT_MAX) is refused, with its reason, by every read of the count.
struct Respawn {
  int count;
  char refusal[160];  // empty when the count is usable
};

Respawn env_respawn() {
  Respawn r{1, ""};
  const char *v = getenv("HOSTOS_RESPAWN_COUNT");
  if (!v) return r;
  const char *why = nullptr;
  long long n = 0;
  if (!*v) why = "empty";
  // Digits are checked by hand because strtol would also take a sign or leading blanks. n is at
  // most INT_MAX before each multiplication, so the long long cannot overflow; "2147483648"
  // reaches 2147483648 on its last digit and is out of range where int has 32 bits.
  for (const char *p = v; !why && *p; ++p) {
    if (*p < '0' || *p > '9')
      why = "not a decimal count";
    else if ((n = n * 10 + (*p - '0')) > INT_MAX)
      why = "out of range";
  }
  // Tested after the loop, since "0" and "000" both pass the digit check. Leading zeros alone do
  // no harm: "007" is 7.
  if (!why && n == 0) why = "0 is no count of starts";
  if (why) {
    // The quoted value is cut at 40 characters, which keeps the message to at most 96 characters,
    // within the buffer.
    snprintf(r.refusal, sizeof r.refusal, "HOSTOS_RESPAWN_COUNT \"%.40s\" refused: %s", v, why);
    r.count = 0;
  } else {
    r.count = (int)n;
  }
  return r;
}

// Read at start-up and again by hostos_procmgr_ctl_reset; a change of the environment in between
// has no effect.
Respawn g_respawn = env_respawn();
int g_node_role = env_int("HOSTOS_NODE_ROLE", 0);

// Counts the call; true when it must fail (*err set).
bool fault(int op, int *err) {
  const std::optional<int> e = g_ctl.enter(op);
  if (e) *err = *e;
  return e.has_value();
}

// The caller holds g_mu. at() relies on both maps being changed together, so that every id in
// g_by_pub is also in g_by_id.
std::shared_ptr<Handle> find(processmgr_handle_t *h) {
  auto it = g_by_pub.find(h);
  return it == g_by_pub.end() ? nullptr : g_by_id.at(it->second);
}

// A log line made before the call changes anything; log() puts it in place without allocating.
using LogLine = std::list<hostos_procmgr_log_t>;
LogLine log_line(int ev, int32_t pid, uint8_t kind, uint32_t reg_type, uint32_t param, uint64_t ctx) {
  return LogLine{hostos_procmgr_log_t{ev, pid, kind, {0, 0, 0}, reg_type, param, ctx}};
}
void log(LogLine &&line) {
  g_log.splice(g_log.end(), line);
  // Keeps the newest 100000 lines; the count hostos_procmgr_ctl_log returns stops growing there.
  if (g_log.size() > 100000) g_log.pop_front();
}

void run_task(void *p) {
  // Takes ownership first, so the early returns below free the task too.
  std::unique_ptr<Task> t((Task *)p);
  Handle cb;  // the callbacks as set now, copied under the lock
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_by_id.find(t->id);
    if (it == g_by_id.end()) return;  // destroyed meanwhile
    Handle &h = *it->second;
    if (t->kind == Cb::Connect) {
      // Only the first answer to a connect counts. If a test answers twice before the manager
      // dispatches, the first task clears connecting and the second ends here.
      if (!h.connecting) return;
      h.connecting = false;
      // Set before the callback runs, so that the connect callback can itself call
      // processmgr_register. A non-zero status leaves the handle unconnected and free to try
      // again.
      h.connected = t->status == 0;
    }
    cb.pub = h.pub;
    cb.on_connect = h.on_connect;
    cb.on_disconnect = h.on_disconnect;
    cb.on_ready = h.on_ready;
    cb.on_error = h.on_error;
    cb.on_notify = h.on_notify;
  }
  // The lock is released by now, so a callback may call back into this API. A callback that was
  // not set is skipped.
  switch (t->kind) {
    case Cb::Connect:
      if (cb.on_connect) cb.on_connect(cb.pub, t->status, t->ctx);
      break;
    case Cb::Disconnect:
      if (cb.on_disconnect) cb.on_disconnect(cb.pub, t->status);
      break;
    case Cb::Ready:
      // The response lives in the task, so the client's pointer to it is good only during the
      // callback.
      if (cb.on_ready) cb.on_ready(cb.pub, &t->resp, t->ctx, t->status);
      break;
    case Cb::Error:
      if (cb.on_error) cb.on_error(cb.pub, t->status);
      break;
    case Cb::Notify:
      if (cb.on_notify) cb.on_notify(cb.pub, &t->notif);
      break;
  }
}

// The callback's task, made before anything changes (it allocates).
std::unique_ptr<Task> make_task(const Handle &h, Cb kind, int32_t status, uint64_t ctx = 0,
                                const processmgr_notif_t *n = nullptr) {
  auto t = std::make_unique<Task>(Task{h.id, kind, status, ctx, {}, {}});
  // The status is fixed here, when the task is made; a later change of the setting does not reach
  // answers already queued.
  if (kind == Cb::Ready) t->resp.status = g_ready_status;
  if (n) t->notif = *n;
  return t;
}

// 0 when the task is on the handle's manager; ENOMEM or EIO (and the task gone) when the manager refused it.
int send(const Handle &h, std::unique_ptr<Task> t) {
  // t keeps ownership until the post succeeds, so a refused task is freed on return.
  if (hostos_evm_post(h.evm, run_task, t.get()) != 0) return errno == ENOMEM ? ENOMEM : EIO;
  t.release();  // the manager runs and frees it
  return 0;
}

int post(const Handle &h, Cb kind, int32_t status, uint64_t ctx = 0, const processmgr_notif_t *n = nullptr) {
  return send(h, make_task(h, kind, status, ctx, n));
}

// The caller holds g_mu. Counts the handles whose manager took the task, not those that matched:
// three matches with one refusal give 2.
template <typename Pred>
int post_all(Pred pred, Cb kind, int32_t status, const processmgr_notif_t *n = nullptr) {
  int count = 0;
  for (auto &kv : g_by_id) {
    Handle &h = *kv.second;
    if (pred(h) && post(h, kind, status, h.ctx, n) == 0) count++;
  }
  return count;
}

// Shared by the five setters; the member pointer picks the slot. run_task reads the slot at
// dispatch, so a new callback also serves tasks already queued, and a null one silences them.
template <typename F>
int set_cb(processmgr_handle_t *ph, F Handle::*member, F cb) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    auto h = find(ph);
    if (!h) return EINVAL;
    (*h).*member = cb;
    return 0;
  });
}

}  // namespace

extern "C" {

// Every call below makes what it allocates (its log line, its callback's task, an index entry) before it changes
// anything, so that out of memory (ENOMEM) it leaves the handles and the log as they were.
int processmgr_handle_create(processmgr_handle_t **out, void *levm, uint32_t) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    int err;
    // The fault check comes before the argument checks here and in the calls below, so calls with
    // bad arguments are counted and an injected error wins over EINVAL.
    if (fault(HOSTOS_PROCMGR_OP_HANDLE_CREATE, &err)) return err;
    void *m = levm ? hostos_evm_of(levm) : nullptr;
    if (!out || !m) return EINVAL;
    const uint64_t id = g_next_id;
    auto h = std::make_shared<Handle>();
    h->id = id;
    h->evm = m;
    // Differs per handle: id 3 gets 0x504d0003. It stays the same over reconnects.
    h->ctx = 0x504d0000ull + id;
    auto pub = std::make_unique<processmgr_handle>(processmgr_handle{id});
    h->pub = pub.get();
    auto by_id = hostos::c_entry_node<decltype(g_by_id)>(id, h);
    auto by_pub = hostos::c_entry_node<decltype(g_by_pub)>(pub.get(), id);
    // Inserting nodes made beforehand allocates nothing, so the two maps cannot end up out of
    // step. The id is used up only after both inserts.
    g_by_id.insert(std::move(by_id));
    g_by_pub.insert(std::move(by_pub));
    g_next_id++;
    *out = pub.release();
    return 0;
  });
}

int processmgr_set_connect_callback(processmgr_handle_t *h, processmgr_connect_cb_t cb) {
  return set_cb(h, &Handle::on_connect, cb);
}
int processmgr_set_disconnect_callback(processmgr_handle_t *h, processmgr_disconnect_cb_t cb) {
  return set_cb(h, &Handle::on_disconnect, cb);
}
int processmgr_set_resp_proc_ready_callback(processmgr_handle_t *h, processmgr_resp_proc_ready_cb_t cb) {
  return set_cb(h, &Handle::on_ready, cb);
}
int processmgr_set_error_callback(processmgr_handle_t *h, processmgr_error_cb_t cb) {
  return set_cb(h, &Handle::on_error, cb);
}
int processmgr_set_notify_register_callback(processmgr_handle_t *h, processmgr_notify_cb_t cb) {
  return set_cb(h, &Handle::on_notify, cb);
}

int processmgr_connect(processmgr_handle_t *ph, uint32_t) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    int err;
    if (fault(HOSTOS_PROCMGR_OP_CONNECT, &err)) return err;
    auto h = find(ph);
    if (!h) return EINVAL;
    // A connect still waiting for its answer is refused just like an established one.
    if (h->connecting || h->connected) return EALREADY;
    // With automatic answers off nothing is posted, and the handle stays connecting until
    // hostos_procmgr_ctl_connect answers it.
    std::unique_ptr<Task> answer = g_auto_connect ? make_task(*h, Cb::Connect, 0, h->ctx) : nullptr;
    LogLine line = log_line(HOSTOS_PROCMGR_LOG_CONNECT, 0, 0, 0, 0, h->ctx);
    // Posted before the state changes: if the manager refuses the task, the handle is not left
    // waiting for an answer and nothing is logged.
    if (answer)
      if (int rc = send(*h, std::move(answer))) return rc;
    h->connecting = true;  // the answer waits for our lock
    log(std::move(line));
    return 0;
  });
}

int processmgr_register(processmgr_handle_t *ph, const processmgr_reg_info_t *reg) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    int err;
    if (fault(HOSTOS_PROCMGR_OP_REGISTER, &err)) return err;
    auto h = find(ph);
    if (!h || !reg || reg->reg_type == 0) return EINVAL;
    if (!h->connected) return ENOTCONN;
    if (reg->ctx != h->ctx) return EINVAL;
    // A type already registered gets an empty node and skips the insert, but the call still
    // succeeds and is logged.
    auto type = h->regs.count(reg->reg_type) ? decltype(h->regs)::node_type{}
                                              : hostos::c_entry_node<decltype(h->regs)>(reg->reg_type);
    LogLine line = log_line(HOSTOS_PROCMGR_LOG_REGISTER, reg->pid, reg->proc_kind, reg->reg_type, reg->param, reg->ctx);
    if (type) h->regs.insert(std::move(type));
    log(std::move(line));
    return 0;
  });
}

int processmgr_proc_ready(processmgr_handle_t *ph, const processmgr_proc_info_t *rec, uint64_t ctx) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    int err;
    if (fault(HOSTOS_PROCMGR_OP_PROC_READY, &err)) return err;
    auto h = find(ph);
    if (!h || !rec) return EINVAL;
    if (!h->connected) return ENOTCONN;
    // The caller's ctx is not compared with the handle's, unlike in processmgr_register; it goes
    // back unchanged in the response callback.
    auto answer = make_task(*h, Cb::Ready, g_ready_rc, ctx);
    LogLine line = log_line(HOSTOS_PROCMGR_LOG_PROC_READY, rec->pid, rec->proc_kind, 0, 0, ctx);
    if (int rc = send(*h, std::move(answer))) return rc;
    log(std::move(line));
    return 0;
  });
}

int processmgr_proc_shutdown_completed(processmgr_handle_t *ph, const processmgr_proc_info_t *rec) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    int err;
    if (fault(HOSTOS_PROCMGR_OP_SHUTDOWN_COMPLETED, &err)) return err;
    auto h = find(ph);
    if (!h || !rec) return EINVAL;
    if (!h->connected) return ENOTCONN;
    // Only recorded: no callback follows and the handle stays connected.
    log(log_line(HOSTOS_PROCMGR_LOG_SHUTDOWN_COMPLETED, rec->pid, rec->proc_kind, 0, 0, 0));
    return 0;
  });
}

int processmgr_handle_destroy(processmgr_handle_t *ph) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    // This shared pointer keeps the state alive past the erase from g_by_id, whose key is read
    // from that same state.
    auto h = find(ph);
    if (!h) return EINVAL;
    // Logged first because making the line can run out of memory, and the handle must then still
    // exist.
    log(log_line(HOSTOS_PROCMGR_LOG_DESTROY, 0, 0, 0, 0, h->ctx));
    g_by_pub.erase(ph);
    g_by_id.erase(h->id);
    delete ph;
    return 0;
  });
}

int sysmgr_proc_ready(void) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    int err;
    if (fault(HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY, &err)) return err;
    log(log_line(HOSTOS_PROCMGR_LOG_SYSMGR_PROC_READY, (int32_t)getpid(), 0, 0, 0, 0));
    return 0;
  });
}

int sysmgr_get_respawn_count(int *count) {
  std::lock_guard<std::mutex> lk(g_mu);
  int err;
  if (fault(HOSTOS_PROCMGR_OP_RESPAWN_COUNT, &err)) return err;
  if (!count) return EINVAL;
  // A refused count leaves *count untouched.
  if (g_respawn.refusal[0]) {
    fprintf(stderr, "procmgr: %s\n", g_respawn.refusal);
    return EINVAL;
  }
  *count = g_respawn.count;
  return 0;
}

int sysmgr_get_node_role(int *role) {
  std::lock_guard<std::mutex> lk(g_mu);
  int err;
  if (fault(HOSTOS_PROCMGR_OP_NODE_ROLE, &err)) return err;
  if (!role) return EINVAL;
  *role = g_node_role;
  return 0;
}

int sysmgr_get_proc_info(const char *name, int instance, sysmgr_proc_info_t *info) {
  std::lock_guard<std::mutex> lk(g_mu);
  int err;
  if (fault(HOSTOS_PROCMGR_OP_PROC_INFO, &err)) return err;
  if (!name || !info) return EINVAL;
  memset(info, 0, sizeof *info);
  info->pid = (int32_t)getpid();
  info->instance = instance;
  info->respawn_count = g_respawn.count;
  info->state = 1;
  // The memset above supplies the terminator: at most 63 characters are copied into the 64-byte
  // field.
  strncpy(info->name, name, sizeof info->name - 1);
  return 0;
}

/* ---- control ---- */

void hostos_procmgr_ctl_reset(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  // The map does not own the public handles, so they are deleted before the entries that point to
  // them go.
  for (auto &kv : g_by_id) delete kv.second->pub;
  g_by_id.clear();
  g_by_pub.clear();
  g_log.clear();
  g_ctl.reset();
  g_auto_connect = true;
  g_ready_status = 0;
  g_ready_rc = 0;
  g_respawn = env_respawn();
  g_node_role = env_int("HOSTOS_NODE_ROLE", 0);
}

void hostos_procmgr_ctl_set_respawn_count(int count) {
  std::lock_guard<std::mutex> lk(g_mu);
  // The empty refusal makes any count readable, even one the environment variable would not be
  // allowed to hold, such as 0.
  g_respawn = Respawn{count, ""};
}

void hostos_procmgr_ctl_set_node_role(int role) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_node_role = role;
}

int hostos_procmgr_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (key != HOSTOS_CTL_ANY) return EINVAL;  // no op of the manager has a key
  return g_ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_procmgr_ctl_calls(int op) { return g_ctl.calls.calls(op); }

void hostos_procmgr_ctl_set_auto_connect(int on) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_auto_connect = on != 0;
}

int hostos_procmgr_ctl_connect(int32_t status) {
  std::lock_guard<std::mutex> lk(g_mu);
  // connecting is cleared by run_task and not here, so a second call before the dispatch returns
  // the same handles again.
  return post_all([](const Handle &h) { return h.connecting; }, Cb::Connect, status);
}

int hostos_procmgr_ctl_disconnect(int32_t status) {
  std::lock_guard<std::mutex> lk(g_mu);
  // Posted before the loop below, because the choice of handles reads the connected flag that the
  // loop clears.
  int n = post_all([](const Handle &h) { return h.connected; }, Cb::Disconnect, status);
  for (auto &kv : g_by_id) {
    // Takes effect at once, before the callbacks run, and also for a handle whose manager refused
    // the task. A pending connect is left pending.
    kv.second->connected = false;
    kv.second->regs.clear();
  }
  return n;
}

int hostos_procmgr_ctl_error(int32_t err) {
  std::lock_guard<std::mutex> lk(g_mu);
  // The error is only reported; the handles stay connected and keep their registrations.
  return post_all([](const Handle &h) { return h.connected; }, Cb::Error, err);
}

int hostos_procmgr_ctl_role_change(uint32_t new_role) {
  // May live on the stack, since make_task copies the record into each handle's task.
  processmgr_notif_t n{};
  n.code = PROCESSMGR_NOTIF_EVENT;
  n.reg_type = PROCESSMGR_REG_ROLE_CHANGE;
  n.new_role = new_role;
  n.flags = PROCESSMGR_NOTIF_ROLE_INFO;
  std::lock_guard<std::mutex> lk(g_mu);
  return post_all([](const Handle &h) { return h.connected && h.regs.count(PROCESSMGR_REG_ROLE_CHANGE); },
                  Cb::Notify, 0, &n);
}

int hostos_procmgr_ctl_card_shutdown(void) {
  processmgr_notif_t n{};
  n.code = PROCESSMGR_NOTIF_EVENT;
  n.reg_type = PROCESSMGR_REG_CARD_SHUTDOWN;
  std::lock_guard<std::mutex> lk(g_mu);
  return post_all([](const Handle &h) { return h.connected && h.regs.count(PROCESSMGR_REG_CARD_SHUTDOWN); },
                  Cb::Notify, 0, &n);
}

int hostos_procmgr_ctl_notify(const processmgr_notif_t *notif) {
  // Gives -1 and not 0, which would mean that no handle was notified.
  if (!notif) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  return post_all([](const Handle &h) { return h.connected; }, Cb::Notify, 0, notif);
}

void hostos_procmgr_ctl_set_proc_ready_response(uint64_t status, int32_t rc) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_ready_status = status;
  g_ready_rc = rc;
}

size_t hostos_procmgr_ctl_log(hostos_procmgr_log_t *out, size_t max) {
  std::lock_guard<std::mutex> lk(g_mu);
  // With 5 lines and max 3, the oldest three are copied and 5 is returned. A null out just asks
  // for the count.
  if (out) std::copy_n(g_log.begin(), std::min(g_log.size(), max), out);
  return g_log.size();
}

size_t hostos_procmgr_ctl_handles(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_by_id.size();
}

}  // extern "C"

HOSTOS_CTL_REGISTER(procmgr, hostos_procmgr_ctl_reset)
