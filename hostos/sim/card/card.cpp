// The simulated card's hardware: one card at a time, described by a card description; its cages, module memory
// and port words, the manager's callbacks it raises, and the test control. The platform layer's operations over
// it are simplatform/'s. One mutex guards everything; no callback of the manager ever runs with it held, so the
// manager's callbacks may call straight back into the operations, and worker threads may init/uninit ports
// concurrently.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"
#include "hostos/rundir/rundir_internal.h"
#include "hostos/sim/card/card_state.h"
#include "hostos/sim/module/module.h"
#include "hostos/sysdb/sysdb.h"

using namespace hostos_card;

namespace hostos_card {

// Keys carry the controller in the high half and the port (or PHY, or index) in the low half; an all-ones half
// is "any" in an injection and "none" in a call.
bool card_key_match(uint64_t armed, uint64_t call) {
  // Armed for any controller and port 3, the key 0xffffffff00000003 matches the call
  // 0x0000000100000003 (controller 1, port 3) but not port 4. The wildcard works on the armed side
  // only: a call whose half is "none" is matched only by an armed "any".
  constexpr uint64_t kHalf = 0xffffffffull;
  const uint64_t ac = armed >> 32, ap = armed & kHalf;
  return (ac == kHalf || ac == call >> 32) && (ap == kHalf || ap == (call & kHalf));
}

// Every negative number folds to -1, so there is a single spelling of the all-ones half.
uint64_t card_key(int ctrl, int port) { return HOSTOS_CARD_KEY(ctrl < 0 ? -1 : ctrl, port < 0 ? -1 : port); }

// Allocated on first use and never freed, so a worker or a posted callback that runs while the
// process exits still finds the state and its mutex.
State &st() {
  static State &s = *new State;
  return s;
}

// The text is cut to errlen - 1 bytes and terminated: "no path" in a 4-byte buffer becomes "no ".
// A null or zero-length buffer is skipped, so callers need not test for one.
void put_err(const std::string &e, char *err, size_t errlen) {
  if (err == nullptr || errlen == 0) return;
  size_t n = e.size() < errlen - 1 ? e.size() : errlen - 1;
  memcpy(err, e.data(), n);
  err[n] = '\0';
}

// The caller holds s.mu. kind and op are stored in one byte each, so values above 255 would be cut
// in the record.
void log_call(State &s, int kind, int op, int ctrl, int port, int rc, uint64_t arg, uint64_t out) {
  hostos_card_call c{};
  c.kind = static_cast<uint8_t>(kind);
  c.op = static_cast<uint8_t>(op);
  c.ctrl = ctrl;
  c.port = port;
  c.rc = rc;
  c.arg = arg;
  c.out = out;
  s.log.note(HOSTOS_CARD_OP(kind, op), c);
}

// An injected result for this call, or 0.
int injected(State &s, int kind, int op, int ctrl, int port) {
  // 0 stands for "nothing injected", so a caller goes on with the real operation on 0.
  return s.faults.take(HOSTOS_CARD_OP(kind, op), card_key(ctrl, port)).value_or(0);
}

// A negative controller or port in a rule matches every one: a rule for controller -1 and port 3
// makes the slot null on port 3 of all controllers.
bool is_null(const State &s, int kind, int op, int ctrl, int port) {
  for (const auto &n : s.nulls)
    if (n.kind == kind && n.op == op && (n.ctrl < 0 || n.ctrl == ctrl) && (n.port < 0 || n.port == port)) return true;
  return false;
}

// Replaces the whole runtime array, so PortRt pointers taken earlier are dead afterwards. Module
// memory is not built here; module_mem does that on first access.
void reset_runtime(State &s, const CardDesc &d) {
  s.rt = std::make_unique<CtrlRt[]>(OPTICS_PD_MAX_CTRLS);
  for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS; ++c) s.rt[c].index = c;
  for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS; ++c)
    for (uint32_t p = 0; p < OPTICS_PD_MAX_PORTS; ++p) {
      const PortDesc &pd = d.ctrl[c].port[p];
      PortRt &r = s.rt[c].port[p];
      r.present = pd.module.present;
      r.module = pd.module;
    }
  // Attributes start from the same description as the cages, so the two must be reset together.
  s.attrs.reset_state(d);
}

// A description file: a regular file of at most 1 MiB, checked before it is read (a FIFO, device or directory
// named instead is refused, never waited on or read without end). false with the reason in err; errno ENOENT
// when the file is missing.
bool read_description(const char *path, std::string &text, std::string &err) {
  const int rc = hostos::rundir::read_regular_file(path, kMaxDescription, text);
  if (rc == 0) return true;
  if (rc == ENOENT) err = std::string("cannot read ") + path;
  else if (rc == EFBIG) err = std::string(path) + ": larger than 1 MiB";
  else err = std::string(path) + ": " + hostos::rundir::read_error_text(rc);
  // Set last, because building the message above may change errno, and callers read it to tell a
  // missing file from an unusable one.
  errno = rc;
  return false;
}

// Loads the description start-up runs on: the selected one, else $HOSTOS_CARD, else the built-in card.
bool resolve(State &s, CardDesc &out, std::string &err) {
  // The selection is copied, so the caller's description stays as it is when another one is
  // selected later.
  if (s.selected) {
    out = *s.selected;
    return true;
  }
  const char *path = getenv("HOSTOS_CARD");
  // An empty variable counts as unset. A set one that cannot be read or parsed is an error; there
  // is no fall-back to the built-in card.
  if (path != nullptr && *path != '\0') {
    std::string text;
    if (!read_description(path, text, err)) return false;
    if (!hostos_card::parse(text.data(), text.size(), out, err)) {
      err = std::string(path) + ": " + err;
      return false;
    }
    return true;
  }
  return hostos_card::parse(hostos_card::kDefaultCard, strlen(hostos_card::kDefaultCard), out, err);
}

// Builds the memory from r.module on first access and keeps it, so whoever changes r.module must
// call forget_module or the old contents are still served. A null build is not remembered: the
// next call tries again. The caller holds the mutex.
hostos_card::CageModule *module_mem(PortRt &r) {
  if (!r.mem) r.mem = hostos_card::CageModule::build(r.module);
  return r.mem.get();
}

// The present module of a cage of the running card, or null.
PortRt *cage(State &s, uint32_t ctrl, uint32_t port) {
  // Bounds are checked before the array is indexed, so callers may pass controller and port
  // numbers unchecked. An empty cage looks the same as one out of range.
  if (!s.running || !s.rt || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return nullptr;
  PortRt &r = s.rt[ctrl].port[port];
  return r.present ? &r : nullptr;
}

// A new module (or none) in the cage: its memory and what was decoded from it go.
void forget_module(PortRt &r) {
  // Drops only the cage's own reference. A holder that got the memory from hold_module keeps
  // reading the old module until it lets go.
  r.mem.reset();
  r.id = PortRt::Decoded{};
}

}  // namespace hostos_card

namespace {

// ---- event delivery ------------------------------------------------------------------------------------------

struct Task {
  int op;  // input record slot
  int ctrl, port;
  uint64_t arg;
  // Returns the callback's result and may store a further answer in out; both go into the log
  // record.
  std::function<int(uint64_t *out)> call;
};

// Runs from the event manager and owns the task from here on. The callback is called without the
// mutex, which is taken only to log, so the record appears after the callback has returned, not
// when the event is posted.
void run_task(void *ctx) {
  std::unique_ptr<Task> t(static_cast<Task *>(ctx));
  uint64_t out = 0;
  int rc = t->call(&out);
  auto &s = st();
  std::lock_guard lk(s.mu);
  log_call(s, HOSTOS_CARD_CALLBACK, t->op, t->ctrl, t->port, rc, t->arg, out);
}

// Posts a callback of the input record; `pick` reads the slot under the lock.
template <typename Fn>
int post_on(void *evm, std::unique_lock<std::mutex> &lk, int slot, int ctrl, int port, uint64_t arg, Fn fn,
            std::function<int(Fn, uint64_t *)> call) {
  // On this path the lock is still held; the caller's unique_lock releases it on return.
  if (evm == nullptr || fn == nullptr) return -1;
  // fn is copied into the task, so the callback called is the one registered at posting time, even
  // if the input record is replaced or reset before the task runs.
  auto *t = new Task{slot, ctrl, port, arg, [fn, call](uint64_t *out) { return call(fn, out); }};
  // Released before posting, because run_task takes the same mutex and the manager's callback must
  // not run under it.
  lk.unlock();
  // After a successful post the task belongs to run_task and must not be touched here; only a
  // refused post leaves it to this function to delete.
  if (hostos_evm_post(evm, run_task, t) != 0) {
    delete t;
    return -1;
  }
  return 0;
}

template <typename Fn>
int post(State &s, std::unique_lock<std::mutex> &lk, int slot, int ctrl, int port, uint64_t arg, Fn fn,
         std::function<int(Fn, uint64_t *)> call) {
  // Without an input record there is no manager to call, so the event is reported as undelivered.
  if (!s.have_input) return -1;
  return post_on<Fn>(s.input.evm, lk, slot, ctrl, port, arg, fn, std::move(call));
}

// Validates (ctrl, port) against the running card; fills the key.
int event_target(State &s, uint32_t ctrl, uint32_t port, bool port_is_phy, optics_pd_ctrl_id &key) {
  // A controller the description does not use is refused even when its number is in range.
  if (!s.running || !s.rt || ctrl >= OPTICS_PD_MAX_CTRLS || !s.running->ctrl[ctrl].used) return CERR_POSIX_EINVAL;
  const auto &cd = s.running->ctrl[ctrl];
  if (port_is_phy) {
    // A PHY must exist on this controller: with phys 2, only 0 and 1 pass. A port is held only to
    // the array bound, not to the controller's own start and count.
    if (port >= OPTICS_PD_MAX_PHYS || port >= cd.phys) return CERR_POSIX_EINVAL;
  } else if (port >= OPTICS_PD_MAX_PORTS) {
    return CERR_POSIX_EINVAL;
  }
  key = OPTICS_PD_KEY(ctrl, s.running->slot);
  return 0;
}

}  // namespace

// Shared ownership lets the caller go on using the memory without the mutex, even after the module
// is pulled or the card reset.
std::shared_ptr<hostos_card::ModuleMemory> hostos_card::hold_module(uint32_t ctrl, uint32_t port) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  PortRt *r = cage(s, ctrl, port);
  if (r == nullptr || module_mem(*r) == nullptr) return nullptr;
  return r->mem;
}

// Returns the pointer instead of calling it, so the caller can invoke the manager's function after
// the mutex is released.
optics_pd_fpd_progress_fn hostos_card::fpd_progress() {
  auto &s = st();
  std::lock_guard lk(s.mu);
  return s.fpd.progress_cb;
}

extern "C" {

// ---- selection and building --------------------------------------------------------------------------------

int hostos_card_check_text(const char *text, size_t len, char *err, size_t errlen) {
  CardDesc d;
  std::string e;
  // Empties the caller's buffer first, so after success it does not show an old reason.
  put_err("", err, errlen);
  if (!hostos_card::parse(text, len, d, e)) {
    put_err(e, err, errlen);
    return CERR_POSIX_EINVAL;
  }
  return 0;
}

int hostos_card_select_text(const char *text, size_t len, char *err, size_t errlen) {
  auto d = std::make_unique<CardDesc>();
  std::string e;
  put_err("", err, errlen);
  // Parsed into a separate object before the lock is taken, so a bad text leaves the earlier
  // selection in force. The running card is not changed by a new selection.
  if (!hostos_card::parse(text, len, *d, e)) {
    put_err(e, err, errlen);
    return CERR_POSIX_EINVAL;
  }
  auto &s = st();
  std::lock_guard lk(s.mu);
  s.selected = std::move(d);
  return 0;
}

int hostos_card_select_file(const char *path, char *err, size_t errlen) {
  if (path == nullptr) {
    put_err("no path", err, errlen);
    return CERR_POSIX_EINVAL;
  }
  std::string text, why;
  if (!read_description(path, text, why)) {
    put_err(why, err, errlen);
    // Relies on errno as read_description left it; put_err in between makes no call that would
    // alter it.
    return errno == ENOENT ? CERR_POSIX_ENOENT : CERR_POSIX_EINVAL;
  }
  return hostos_card_select_text(text.data(), text.size(), err, errlen);
}

const char *hostos_card_default_text(void) { return hostos_card::kDefaultCard; }

namespace {
// The description start-up runs on, for the NPU side's lines into out (cap of them) and their count; 0, else the
// code with the reason in err.
int running_desc(CardDesc &d, const void *out, size_t cap, const size_t *count, char *err, size_t errlen) {
  put_err("", err, errlen);
  // A null out is accepted with cap 0, which lets a caller ask for the count first and size its
  // array from it.
  if (count == nullptr || (out == nullptr && cap != 0)) {
    put_err("no output", err, errlen);
    return CERR_POSIX_EINVAL;
  }
  std::string e;
  bool ok;
  // Cleared because a parse failure need not set errno; a leftover ENOENT would otherwise turn a
  // bad description into a missing file.
  errno = 0;
  {
    auto &s = st();
    std::lock_guard lk(s.mu);
    // Resolves afresh instead of reading s.running, so a selection made after start-up already
    // shows in the listings.
    ok = resolve(s, d, e);
  }
  if (ok) return 0;
  put_err(e, err, errlen);
  return errno == ENOENT ? CERR_POSIX_ENOENT : CERR_POSIX_EINVAL;
}
}  // namespace

int hostos_card_subifs(hostos_card_subif *out, size_t cap, size_t *count, char *err, size_t errlen) {
  CardDesc d;
  if (const int rc = running_desc(d, out, cap, count, err, errlen); rc != 0) return rc;
  *count = d.subifs.size();
  // count gets the full number even when cap is smaller: with 5 sub-interfaces and cap 2, two
  // records are written and count is 5. The policy, bundle and bridge listings work the same way.
  for (size_t i = 0; i < d.subifs.size() && i < cap; ++i) {
    const hostos_card::SubifDesc &x = d.subifs[i];
    // A sub-interface on a bundle reports speed 0, as no single port stands behind it; bundle 0
    // means it sits on a port.
    const uint32_t speed = x.bundle == 0 ? d.ctrl[x.ctrl].port[x.port].nominal_speed : 0;
    out[i] = hostos_card_subif{d.slot, x.ctrl, x.port, x.id, speed, x.tpid, x.vlan, x.inner, x.tags, x.line, x.bundle};
  }
  return 0;
}

int hostos_card_qos_policies(hostos_card_qos *out, size_t cap, size_t *count, char *err, size_t errlen) {
  CardDesc d;
  if (const int rc = running_desc(d, out, cap, count, err, errlen); rc != 0) return rc;
  *count = d.qos.size();
  for (size_t i = 0; i < d.qos.size() && i < cap; ++i) {
    const hostos_card::QosDesc &x = d.qos[i];
    const hostos_card::PortDesc &p = d.ctrl[x.ctrl].port[x.port];
    // A policy on a port the description does not use reports speed 0.
    out[i] = hostos_card_qos{d.slot, x.ctrl, x.port, p.used ? p.nominal_speed : 0, x.egress ? uint8_t{1} : uint8_t{0},
                             {}, x.kbps, x.line};
    // The name is cut to the record's array and always terminated.
    std::snprintf(out[i].name, sizeof out[i].name, "%s", x.name.c_str());
  }
  return 0;
}

int hostos_card_bundles(hostos_card_bundle *out, size_t cap, size_t *count, char *err, size_t errlen) {
  CardDesc d;
  if (const int rc = running_desc(d, out, cap, count, err, errlen); rc != 0) return rc;
  *count = d.bundles.size();
  for (size_t i = 0; i < d.bundles.size() && i < cap; ++i) {
    const hostos_card::BundleDesc &x = d.bundles[i];
    hostos_card_bundle &b = out[i];
    b = hostos_card_bundle{d.slot, x.ctrl, x.id, static_cast<uint32_t>(x.members.size()), {}, {}, x.line};
    for (size_t m = 0; m < x.members.size(); ++m) {
      b.members[m] = x.members[m];
      // Speeds are parallel to the members: entry m of one belongs to entry m of the other.
      b.member_speeds[m] = d.ctrl[x.ctrl].port[x.members[m]].nominal_speed;
    }
  }
  return 0;
}

int hostos_card_bridges(hostos_card_bridge *out, size_t cap, size_t *count, char *err, size_t errlen) {
  CardDesc d;
  if (const int rc = running_desc(d, out, cap, count, err, errlen); rc != 0) return rc;
  *count = d.bridges.size();
  for (size_t i = 0; i < d.bridges.size() && i < cap; ++i) {
    const hostos_card::BridgeDesc &x = d.bridges[i];
    hostos_card_bridge &b = out[i];
    // Zeroing the record starts nports at 0, which the loop below uses both as index and as count.
    b = hostos_card_bridge{};
    b.slot = d.slot;
    std::snprintf(b.name, sizeof b.name, "%s", x.name.c_str());
    b.bd_id = x.bd_id;
    b.line = x.line;
    for (const hostos_card::BridgePortDesc &p : x.ports)
      b.ports[b.nports++] = {p.ctrl, p.port, p.id, d.ctrl[p.ctrl].port[p.port].nominal_speed};
  }
  return 0;
}

void hostos_card_set_slot_inst_rule(uint32_t speed, uint8_t slot, uint8_t instance) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  // One rule per speed; a later call for the same speed replaces it, and the reset drops them all.
  s.slot_inst_rules[speed] = {slot, instance};
}

// This and the other out_set functions write only to the caller's record. They touch no card state
// and take no lock, so the caller must not share the record between threads meanwhile.
void hostos_card_out_set_card(optics_pd_init_output *out, uint32_t valid, uint32_t nodeid, uint32_t board_type,
                              uint32_t board_rev, uint8_t num_controllers) {
  if (out == nullptr) return;
  out->card_cfg_valid = valid;
  out->card_nodeid = nodeid;
  out->board_type = board_type;
  out->board_rev = board_rev;
  out->num_controllers = num_controllers;
}

int hostos_card_out_set_ctrl(optics_pd_init_output *out, uint32_t ctrl, uint8_t start_port, uint8_t num_ports,
                             uint8_t num_phys) {
  if (out == nullptr || ctrl >= OPTICS_PD_MAX_CTRLS) return CERR_POSIX_EINVAL;
  out->ctrl[ctrl].start_port = start_port;
  out->ctrl[ctrl].num_ports = num_ports;
  out->ctrl[ctrl].num_phys = num_phys;
  return 0;
}

int hostos_card_out_set_port(optics_pd_init_output *out, uint32_t ctrl, uint32_t port, uint32_t nominal_speed,
                             uint32_t port_mode, uint32_t default_bo_type, uint32_t pd_port_type) {
  if (out == nullptr || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  auto &pb = out->ctrl[ctrl].port[port];
  pb.nominal_speed = nominal_speed;
  pb.port_mode = port_mode;
  pb.default_bo_type = default_bo_type;
  pb.pd_port_type = pd_port_type;
  return 0;
}

int hostos_card_out_set_port_op(optics_pd_init_output *out, uint32_t ctrl, uint32_t port, uint32_t pos,
                                optics_pd_any_fn fn) {
  if (out == nullptr || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS || pos >= OPTICS_PD_PORT_OPS)
    return CERR_POSIX_EINVAL;
  // Treats the operations block as an array of function pointers with pos as index, so the block
  // must consist of nothing but OPTICS_PD_PORT_OPS such pointers. A null fn leaves the slot empty.
  reinterpret_cast<optics_pd_any_fn *>(&out->ctrl[ctrl].port[port].ops)[pos] = fn;
  return 0;
}

int hostos_card_out_set_ctrl_op(optics_pd_init_output *out, uint32_t ctrl, uint32_t pos, optics_pd_any_fn fn) {
  if (out == nullptr || ctrl >= OPTICS_PD_MAX_CTRLS || pos >= OPTICS_PD_CTRL_OPS) return CERR_POSIX_EINVAL;
  // The same indexing over the controller's operations, bounded by OPTICS_PD_CTRL_OPS.
  reinterpret_cast<optics_pd_any_fn *>(&out->ctrl[ctrl].ops)[pos] = fn;
  return 0;
}

void hostos_card_set_fpd_output(const optics_pd_fpd_output *out) {
  auto &st_ = st();
  std::lock_guard lk(st_.mu);
  st_.has_fpd_out = out != nullptr;
  // The record is copied, so the caller's may go away. Null withdraws the scripted output and
  // clears the copy.
  st_.fpd_out = out != nullptr ? *out : optics_pd_fpd_output{};
}

void hostos_card_set_next_output(const optics_pd_init_output *out, int rc) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  // Null withdraws the scripted output together with its result code; the rc passed along is
  // ignored.
  if (out == nullptr) {
    s.next_output.reset();
    s.next_rc = 0;
    return;
  }
  if (!s.next_output) s.next_output = std::make_unique<optics_pd_init_output>();
  memcpy(s.next_output.get(), out, sizeof *out);
  s.next_rc = rc;
}

// ---- injection ---------------------------------------------------------------------------------------------

int hostos_card_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // The kind sits above the low byte, so 0x203 is operation 3 of kind 2.
  const int kind = op >> 8;
  if (op < 0 || kind < HOSTOS_CARD_PORT_OP || kind == HOSTOS_CARD_CALLBACK || kind > HOSTOS_CARD_PORT_EXT_OP)
    return CERR_POSIX_EINVAL;  // callbacks are log only
  return st().faults.arm(op, key, err, skip, count);
}

uint64_t hostos_card_ctl_calls(int op) { return st().log.calls(op); }

int hostos_card_null_op(int kind, int op, int ctrl, int port) {
  const bool slot_kind = (kind >= HOSTOS_CARD_PORT_OP && kind <= HOSTOS_CARD_CARD_OP) || kind == HOSTOS_CARD_PORT_EXT_OP;
  if (!slot_kind || op < 0 || op > 255) return CERR_POSIX_EINVAL;
  auto &s = st();
  std::lock_guard lk(s.mu);
  // Rules add up and stay until the reset; there is no call that removes a single one. Negative
  // numbers are stored as -1, which is_null reads as "every".
  s.nulls.push_back({kind, op, ctrl < 0 ? -1 : ctrl, port < 0 ? -1 : port});
  return 0;
}

// ---- events ------------------------------------------------------------------------------------------------

int hostos_card_set_present(uint32_t ctrl, uint32_t port, int present) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  // Only the flag changes: no callback is raised, and the module, its memory and the initialised
  // mark stay. Setting the flag back therefore shows the same module again, unlike a removal
  // followed by an insertion.
  s.rt[ctrl].port[port].present = present != 0;
  return 0;
}

int hostos_card_insert_module(uint32_t ctrl, uint32_t port, const hostos_card_module *m) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  PortRt &r = s.rt[ctrl].port[port];
  // Three sources in order: the caller's module, the one the description puts in this cage, or a
  // bare module at the port's nominal speed.
  if (m != nullptr) {
    r.module = ModuleDesc{};
    r.module.present = true;
    r.module.type = m->type;
    r.module.speed = m->speed;
    // At most 63 characters are read, so a longer or unterminated name does not run on.
    if (m->name) r.module.name.assign(m->name, strnlen(m->name, 63));
  } else if (s.running->ctrl[ctrl].port[port].module.present) {
    r.module = s.running->ctrl[ctrl].port[port].module;
  } else {
    r.module = ModuleDesc{};
    r.module.present = true;
    r.module.speed = s.running->ctrl[ctrl].port[port].nominal_speed;
  }
  r.present = true;
  // Done before the event is posted, so the manager's callback already sees the new module. The
  // change also stands when the post fails and -1 is returned.
  forget_module(r);
  return post<optics_pd_oir_cb_fn>(s, lk, 0, static_cast<int>(ctrl), static_cast<int>(port), 1, s.input.oir_cb,
                                   [key, port](optics_pd_oir_cb_fn f, uint64_t *) { return f(key, port, 1); });
}

int hostos_card_remove_module(uint32_t ctrl, uint32_t port) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  PortRt &r = s.rt[ctrl].port[port];
  r.present = false;
  // A module inserted later starts uninitialised; inserting alone does not clear this mark.
  r.initialised = false;
  forget_module(r);
  return post<optics_pd_oir_cb_fn>(s, lk, 0, static_cast<int>(ctrl), static_cast<int>(port), 0, s.input.oir_cb,
                                   [key, port](optics_pd_oir_cb_fn f, uint64_t *) { return f(key, port, 0); });
}

int hostos_card_module_event(uint32_t ctrl, uint32_t port, int event, uint8_t raised) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  return post<optics_pd_module_event_cb_fn>(
      s, lk, 1, static_cast<int>(ctrl), static_cast<int>(port), static_cast<uint64_t>(event),
      s.input.module_event_cb, [key, port, event, raised](optics_pd_module_event_cb_fn f, uint64_t *) {
        // The callback takes a pointer, so each run gets its own copy that lives for the call;
        // what the callback writes there is dropped.
        uint8_t r = raised;
        return f(key, port, event, &r);
      });
}

int hostos_card_retimer_isr(uint32_t ctrl, uint32_t phy, int event, uint8_t raised) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  // The second number is a PHY here, so it is checked against the controller's PHY count, and it
  // is logged in the record's port field.
  if (event_target(s, ctrl, phy, true, key) != 0) return CERR_POSIX_EINVAL;
  return post<optics_pd_retimer_isr_cb_fn>(
      s, lk, 2, static_cast<int>(ctrl), static_cast<int>(phy), static_cast<uint64_t>(event), s.input.retimer_isr_cb,
      [key, phy, event, raised](optics_pd_retimer_isr_cb_fn f, uint64_t *) {
        uint8_t r = raised;
        return f(key, phy, event, &r);
      });
}

int hostos_card_retimer_die(uint32_t ctrl, uint32_t phy, uint32_t *die) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  // The same conditions as event_target for a PHY, plus the output pointer.
  if (die == nullptr || !s.running || !s.rt || ctrl >= OPTICS_PD_MAX_CTRLS || !s.running->ctrl[ctrl].used ||
      phy >= OPTICS_PD_MAX_PHYS || phy >= s.running->ctrl[ctrl].phys)
    return CERR_POSIX_EINVAL;
  *die = s.rt[ctrl].phy_die(phy);
  return 0;
}

int hostos_card_npu_notify(uint32_t ctrl, uint32_t port, uint32_t code) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  // The code is logged as the record's argument, so a test can tell several notifications on one
  // port apart.
  return post<optics_pd_npu_port_notify_cb_fn>(
      s, lk, 5, static_cast<int>(ctrl), static_cast<int>(port), code, s.input.npu_port_notify_cb,
      [key, port, code](optics_pd_npu_port_notify_cb_fn f, uint64_t *) { return f(key, port, code); });
}

int hostos_card_hi_ber(uint32_t ctrl, uint32_t port) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  return post<optics_pd_hi_ber_cb_fn>(s, lk, 6, static_cast<int>(ctrl), static_cast<int>(port), 0, s.input.hi_ber_cb,
                                      [key, port](optics_pd_hi_ber_cb_fn f, uint64_t *) { return f(key, port); });
}

int hostos_card_syslog(int is_error, const char *text) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  // The callback runs later, when the caller's text may be gone, so up to 1024 characters are
  // copied now.
  std::string copy = text ? std::string(text, strnlen(text, 1024)) : std::string();
  // Remembered apart from the copy, because a null text and an empty one would otherwise both
  // reach the manager as "".
  bool null_text = text == nullptr;
  // is_error picks both the callback and the slot it is logged under, 11 or 7. There is no
  // controller or port, so both are logged as -1.
  return post<optics_pd_syslog_cb_fn>(
      s, lk, is_error ? 11 : 7, -1, -1, 0, is_error ? s.input.syslog_error_cb : s.input.syslog_notify_cb,
      [copy, null_text](optics_pd_syslog_cb_fn f, uint64_t *) { return f(null_text ? nullptr : copy.c_str()); });
}

int hostos_card_link_state(uint32_t ctrl, uint32_t port, uint8_t state, uint32_t reason) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  // Only the state goes into the log record; the reason reaches the callback but is not recorded.
  return post<optics_pd_link_state_cb_fn>(
      s, lk, 8, static_cast<int>(ctrl), static_cast<int>(port), state, s.input.link_state_cb,
      [key, port, state, reason](optics_pd_link_state_cb_fn f, uint64_t *) { return f(key, port, state, reason); });
}

int hostos_card_ask_bo_and_mode(uint32_t ctrl, uint32_t port) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  return post<optics_pd_port_bo_and_mode_fn>(
      s, lk, 4, static_cast<int>(ctrl), static_cast<int>(port), 0, s.input.get_port_bo_and_mode,
      [key, port](optics_pd_port_bo_and_mode_fn f, uint64_t *out) {
        // Starting from all ones shows in the log which value the manager left unanswered.
        // Breakout goes in the high half and mode in the low half: 2 and 1 are logged as
        // 0x0000000200000001.
        uint32_t bo = 0xffffffffu, mode = 0xffffffffu;
        f(key, port, &bo, &mode);
        *out = static_cast<uint64_t>(bo) << 32 | mode;
        return 0;
      });
}

int hostos_card_ask_quad_speed(uint32_t ctrl, uint32_t port, uint32_t quad) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  optics_pd_ctrl_id key;
  if (event_target(s, ctrl, port, false, key) != 0) return CERR_POSIX_EINVAL;
  return post<optics_pd_quad_port_speed_fn>(
      s, lk, 9, static_cast<int>(ctrl), static_cast<int>(port), quad, s.input.get_quad_port_speed,
      [key, port, quad](optics_pd_quad_port_speed_fn f, uint64_t *out) {
        // The speed is an answer, not a status, so it is logged as the output and the result is
        // always 0.
        uint32_t v = f(key, port, quad);
        *out = v;
        return 0;
      });
}

int hostos_card_board_event(uint32_t ctrl, uint32_t event, uint32_t board_type) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  // Needs a running card only for the slot in the key. Unlike event_target, it accepts a
  // controller the description does not use.
  if (!s.running || ctrl >= OPTICS_PD_MAX_CTRLS) return CERR_POSIX_EINVAL;
  optics_pd_ctrl_id key = OPTICS_PD_KEY(ctrl, s.running->slot);
  // Board events go through the HAL record and its event manager, so they can be delivered without
  // an input record.
  return post_on<optics_card_oir_handler_fn>(
      s.hal.evm, lk, HOSTOS_CARD_CB_BOARD, static_cast<int>(ctrl), -1, event, s.hal.card_oir_handler,
      [key, event, board_type](optics_card_oir_handler_fn f, uint64_t *) { return f(key, 0, event, board_type); });
}

int hostos_card_resync_end(void) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  // Asks for no running card: the HAL record's event manager and callback are enough.
  return post_on<optics_im_resync_end_fn>(s.hal.evm, lk, HOSTOS_CARD_CB_RESYNC_END, -1, -1, 0, s.hal.resync_end_cb,
                                          [](optics_im_resync_end_fn f, uint64_t *) { return f(); });
}

int hostos_card_timing_event(uint32_t port, uint32_t state, uint32_t value) {
  auto &s = st();
  std::unique_lock lk(s.mu);
  // A port number of 1000 or more is logged as -1, while the callback still receives it unchanged.
  return post_on<optics_phy_timing_cb_fn>(s.tmg.evm, lk, HOSTOS_CARD_CB_TIMING, -1,
                                          port < 1000 ? static_cast<int>(port) : -1, state, s.tmg.timing_cb,
                                          [port, state, value](optics_phy_timing_cb_fn f, uint64_t *) {
                                            // Lives only for the duration of the call, so a
                                            // callback that needs the descriptor later must copy
                                            // it.
                                            optics_phy_timing_desc d{0, port, 0, state};
                                            return f(&d, value);
                                          });
}

// ---- inspection --------------------------------------------------------------------------------------------

size_t hostos_card_log_size(void) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  return s.log.size();
}

int hostos_card_log_get(size_t i, hostos_card_call *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  const auto c = s.log.at(i);
  // An index past the end answers an error instead of failing, which matters when the log is
  // cleared between reading its size and an entry.
  if (out == nullptr || !c) return CERR_POSIX_EINVAL;
  *out = *c;
  return 0;
}

void hostos_card_log_clear(void) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  s.log.clear_entries();
}

size_t hostos_card_log_count(int kind, int op, int ctrl, int port) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  return s.log.count_if([&](const hostos_card_call &c) {
    // A negative controller or port matches every record, including those logged with -1 because
    // they have none.
    return c.kind == kind && c.op == op && (ctrl < 0 || c.ctrl == ctrl) && (port < 0 || c.port == port);
  });
}

int hostos_card_set_port_blocks(uint32_t ctrl, uint32_t port, const void *hw_status, const void *hw_info_a,
                                const void *hw_info_b) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (!s.rt || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  PortRt &r = s.rt[ctrl].port[port];
  auto set = [](std::vector<uint8_t> &v, const void *src, size_t size) {
    // A null source keeps the block as it was, so one block can be set without touching the
    // others. A source that is given must hold the full fixed size.
    if (src == nullptr) return;
    const auto *b = static_cast<const uint8_t *>(src);
    v.assign(b, b + size);
  };
  set(r.hw_status, hw_status, OPTICS_PD_HW_STATUS_SIZE);
  set(r.hw_a, hw_info_a, OPTICS_PD_HW_INFO_SIZE);
  set(r.hw_b, hw_info_b, OPTICS_PD_HW_INFO_SIZE);
  return 0;
}

int hostos_card_sim_alarms_get(uint32_t ctrl, uint32_t port, void *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (!s.rt || out == nullptr || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  const auto &sim = s.rt[ctrl].port[port].sim_alarms;
  copy_block(out, sim, OPTICS_PD_HW_STATUS_SIZE);
  // -1 means that no alarms were stored for this port. copy_block has run by then, so the result,
  // not the buffer, tells the two cases apart.
  return sim.empty() ? -1 : 0;
}

namespace {
// The member pointer selects which of a port's records to read, so the two calls below share the
// same bounds checks and the same answers: 0, -1 for an empty record, or EINVAL.
int coh_rec_get(uint32_t ctrl, uint32_t port, void *out, std::vector<uint8_t> PortRt::*which) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (!s.rt || out == nullptr || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return CERR_POSIX_EINVAL;
  const auto &rec = s.rt[ctrl].port[port].*which;
  copy_block(out, rec, kCohRecSize);
  return rec.empty() ? -1 : 0;
}
}  // namespace

int hostos_card_hw_info_last(uint32_t ctrl, uint32_t port, void *out) {
  return coh_rec_get(ctrl, port, out, &PortRt::hw_info_rec);
}
int hostos_card_traffic_last(uint32_t ctrl, uint32_t port, void *out) {
  return coh_rec_get(ctrl, port, out, &PortRt::traffic_rec);
}
int hostos_card_laser_state(uint32_t ctrl, uint32_t port) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (!s.rt || ctrl >= OPTICS_PD_MAX_CTRLS || port >= OPTICS_PD_MAX_PORTS) return -1;
  // A missing attribute becomes all ones and so -1 as an int, the same answer as a port out of
  // range.
  return static_cast<int>(s.attrs.get(ctrl, port, Attr::laser).value_or(static_cast<uint32_t>(-1)));
}

int hostos_card_attr_set(uint32_t ctrl, uint32_t port, const char *name, uint32_t index, uint32_t value) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  const std::optional<Attr> a = hostos_card::attr_by_name(name);
  // The tests run left to right, so the attribute is used only once the name is known to be valid.
  if (!s.rt || !a || !s.attrs.set(ctrl, port, *a, value, index)) return CERR_POSIX_EINVAL;
  return 0;
}

int hostos_card_attr_get(uint32_t ctrl, uint32_t port, const char *name, uint32_t index, uint32_t *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  const std::optional<Attr> a = hostos_card::attr_by_name(name);
  // Checked before anything else so that out can be zeroed at once; later failures then leave 0
  // there rather than old content.
  if (out == nullptr) return CERR_POSIX_EINVAL;
  *out = 0;
  if (!s.rt || !a || !s.attrs.in_range(ctrl, port, *a, index)) return CERR_POSIX_EINVAL;
  const std::optional<uint32_t> v = s.attrs.get(ctrl, port, *a, index);
  *out = v.value_or(0);
  // -1 separates an attribute that is in range but has no value from a stored 0; out is 0 in both
  // cases.
  return v ? 0 : -1;
}

int hostos_card_dgasp_get(uint32_t index, uint8_t *buf, size_t cap, uint32_t *opcode) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (index >= kDgaspSlots || !s.dgasp[index].used) return -1;
  const Dgasp &g = s.dgasp[index];
  // The copy is cut to cap but the full length is returned: a 60-byte frame with cap 16 copies 16
  // bytes and answers 60, which tells the caller that it was cut.
  if (buf != nullptr) memcpy(buf, g.frame.data(), g.frame.size() < cap ? g.frame.size() : cap);
  if (opcode != nullptr) *opcode = g.opcode;
  return static_cast<int>(g.frame.size());
}

int hostos_card_last_input(optics_pd_init_input *input, uint8_t board[24]) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (!s.have_input) return -1;
  if (input != nullptr) *input = s.input;
  if (board != nullptr) memcpy(board, s.board, sizeof s.board);
  // The answer has three values: -1 for no input record, 0 for a record without board data, 1 with
  // it. The board bytes are copied out in both of the last two cases.
  return s.have_board ? 1 : 0;
}

// Unlike hostos_card_last_input, this does not tell whether a record was ever stored; after a
// reset the copy is simply zeroed. The timing and secy calls below behave the same.
int hostos_card_last_hal_rec(optics_controller_hal_rec *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (out == nullptr) return CERR_POSIX_EINVAL;
  *out = s.hal;
  return 0;
}

int hostos_card_last_tmg_rec(phy_tmg_lib_rec *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (out == nullptr) return CERR_POSIX_EINVAL;
  *out = s.tmg;
  return 0;
}

int hostos_card_last_secy_rec(optics_secy_init_rec *out) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  if (out == nullptr) return CERR_POSIX_EINVAL;
  *out = s.secy;
  return 0;
}

size_t hostos_card_dump(char *buf, size_t size) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  std::ostringstream o;
  if (!s.running || !s.rt) {
    o << "card: not initialised\n";
  } else {
    const CardDesc &d = *s.running;
    // Only the board type is in hex; the stream is set back to decimal right after it, or the
    // numbers that follow would print in hex as well.
    o << "card slot " << d.slot << " board_type 0x" << std::hex << d.board_type << std::dec << " controllers "
      << d.num_controllers() << " input " << (s.have_input ? "yes" : "no") << "\n";
    for (uint32_t c = 0; c < OPTICS_PD_MAX_CTRLS; ++c) {
      const auto &cd = d.ctrl[c];
      if (!cd.used) continue;
      o << "ctrl " << c << " start " << cd.start << " ports " << cd.count << " phys " << cd.phys << " init "
        << (s.rt[c].inited ? 1 : 0) << "\n";
      // Bounded by the controller's own range and by the array, so a range that reaches past the
      // last port is cut.
      for (uint32_t p = cd.start; p < cd.start + cd.count && p < OPTICS_PD_MAX_PORTS; ++p) {
        const PortRt &r = s.rt[c].port[p];
        // Type and speed print as 0 for an empty cage, because a removed module's data stays in
        // r.module.
        o << "  port " << p << " present " << r.present << " init " << r.initialised << " type "
          << (r.present ? r.module.type : 0) << " speed " << (r.present ? r.module.speed : 0) << " bo "
          << s.attrs.word(c, p, Attr::breakout) << " mode " << s.attrs.word(c, p, Attr::port_mode) << " admin "
          << s.attrs.word(c, p, Attr::admin_state) << " tx " << s.attrs.word(c, p, Attr::tx_disabled) << "\n";
      }
    }
  }
  o << "log " << s.log.size() << " injections " << s.faults.size() << "\n";
  std::string text = o.str();
  if (buf != nullptr && size > 0) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  // The full length is returned even when the buffer was too small, so a caller can call with no
  // buffer, allocate one byte more than the answer and call again.
  return text.size();
}

void hostos_card_set_module_reader(const hostos_card_module_reader *reader) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  s.reader = reader;
  // Kept apart from the pointer, so a reader set to null on purpose differs from none ever being
  // set. The pointer itself is stored, not a copy, so the object must outlive its use here.
  s.reader_set = true;
}

hostos_cmis_module *hostos_card_module_cmis(uint32_t ctrl, uint32_t port) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  PortRt *r = cage(s, ctrl, port);
  hostos_card::CageModule *m = r != nullptr ? module_mem(*r) : nullptr;
  // A plain pointer with no ownership: unlike hold_module, nothing here keeps the module alive
  // once it is replaced, removed or reset.
  return m != nullptr ? m->cmis() : nullptr;
}

// Tasks already posted are not cancelled: they hold their own copy of the callback, so they still
// run and add a record to the emptied log. Tests that need an empty log must let the event manager
// drain first.
void hostos_card_ctl_reset(void) {
  auto &s = st();
  std::lock_guard lk(s.mu);
  s.slot_inst_rules.clear();
  s.selected.reset();
  // With the running card and its runtime gone, the event calls that check a port answer EINVAL
  // until a card is started again.
  s.running.reset();
  s.rt.reset();
  s.input = optics_pd_init_input{};
  s.have_input = false;
  s.faults.clear();
  s.nulls.clear();
  s.log.clear();
  s.next_output.reset();
  s.next_rc = 0;
  for (auto &g : s.dgasp) g = Dgasp{};
  s.hal = optics_controller_hal_rec{};
  s.tmg = phy_tmg_lib_rec{};
  s.secy = optics_secy_init_rec{};
  s.fpd = optics_pd_fpd_input{};
  // Called with the mutex held, so it must not lock it itself.
  hostos_card::fpd_sim_reset();
  s.has_fpd_out = false;
  s.fpd_out = optics_pd_fpd_output{};
  memset(s.board, 0, sizeof s.board);
  s.have_board = false;
  s.attrs.clear();
  s.reader = nullptr;
  s.reader_set = false;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(card, hostos_card_ctl_reset)
