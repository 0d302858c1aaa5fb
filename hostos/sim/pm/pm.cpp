// PM engine stand-in: inits, ports, nodes and the records set, kept in process for tests.
#include "hostos/pm/pm.h"

#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/pm/pm_ctl.h"

namespace {

// Bytes kept on each side of a node, so a write up to 64 bytes before or past the node body still
// lands inside Node::bytes, where hostos_pm_node_stray_write can find it.
constexpr size_t kGuard = 64;
constexpr uint8_t kPattern = 0xa5;

// The node words a client writes: [begin, end) byte ranges of the node.
struct Range {
  size_t begin, end;
};
// Both ends count from the node body, not from Node::bytes. Gaps between ranges belong to nobody:
// offset 2780 ends one range and the next begins at 2784, so a write to 2780..2783 is reported as
// stray.
constexpr Range kClientRanges[] = {
    {2456, 2504},  // cd, dgd, osnr and their statistics
    {2504, 2524},  // the five port-wide BER floats
    {2524, 2780},  // per host lane BER and FERC: current, minimum, maximum, average
    {2784, 2796},  // corrected bits (64-bit) and uncorrected words
    {2804, 2824},  // sopmd and its statistics, pcr
    {2828, 2844},  // pdl and its statistics
    {2896, 2900},  // laser_bias_pc
    {2904, 2916},  // tx_power, rx_power, rx_sig_pow
};

bool client_byte(size_t off) {
  for (const Range &r : kClientRanges)
    if (off >= r.begin && off < r.end) return true;
  return false;
}

struct Node {
  uint8_t bytes[kGuard + PM_NODE_SIZE + kGuard];
  // Guards and body both start as the pattern, so a new node can be checked without a
  // hostos_pm_node_fill first.
  Node() { memset(bytes, kPattern, sizeof bytes); }
  uint8_t *body() { return bytes + kGuard; }
};

struct Port {
  hostos_pm_port pub{};
  // The node lives as long as its port. The pointer pm_ui_db_search_node hands out dangles once
  // the port is deleted or the state reset.
  std::unique_ptr<Node> node = std::make_unique<Node>();
};

struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_PM_OP_COUNT};
  std::vector<hostos_pm_init> inits;
  std::map<uint32_t, Port> ports;
};

State &st() {
  static State *s = new State;  // never destroyed: callers may run while the process exits
  return *s;
}

// Call with s.mu held; the pointer is good until the port is erased.
Port *port_of(State &s, uint32_t ifh) {
  auto it = s.ports.find(ifh);
  return it == s.ports.end() ? nullptr : &it->second;
}

// Reads the interface handle at byte 64 of the controller information; memcpy makes no demand on
// the buffer's alignment.
uint32_t info_handle(const void *info) {
  uint32_t ifh = 0;
  memcpy(&ifh, static_cast<const uint8_t *>(info) + 64, sizeof ifh);
  return ifh;
}


// Shared body of the three record setters. The member pointers pick the record and its counter,
// and N comes from the destination array, so rec must hold at least N bytes. An injected error
// comes first, then 22 for a null record, then 2 for an unknown port; the counter rises only on
// success.
template <size_t N>
int set_record(int op, uint32_t ifh, const void *rec, uint8_t (hostos_pm_port::*dst)[N],
               uint32_t hostos_pm_port::*count) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = s.ctl.enter(op, ifh)) return *err;
  if (rec == nullptr) return 22;
  Port *p = port_of(s, ifh);
  if (p == nullptr) return 2;
  memcpy(p->pub.*dst, rec, N);
  p->pub.*count += 1;
  return 0;
}

// A parameter-information request run on the init's manager; the asking thread waits for it.
struct ParamJob {
  pm_param_info_cb_fn cb;
  uint32_t layer, ifh, sub_port;
  uint32_t *supp;
  uint8_t *thr;
  int rc = -1;
  bool done = false;
  std::mutex mu;
  std::condition_variable cv;
};

// Runs on the event manager's thread. The callback gets the addresses of the job's own ifh and
// sub_port and finishes before the job's lock is taken.
void run_param_job(void *ctx) {
  auto *j = static_cast<ParamJob *>(ctx);
  const int rc = j->cb(j->layer, j->supp, &j->ifh, &j->sub_port, j->thr);
  // Notifying under the lock keeps the waiter from returning, and so destroying the job on its
  // stack, while notify_all is still using it.
  std::lock_guard l(j->mu);
  j->rc = rc;
  j->done = true;
  j->cv.notify_all();
}

}  // namespace

extern "C" {

int pm_ui_init_hardware(void *evm, uint32_t nodeid, uint32_t layers, pm_param_info_cb_fn cb,
                        const pm_ui_init_info *info) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_PM_OP_INIT)) return *err;
  if (evm == nullptr || cb == nullptr || info == nullptr) return 22;
  hostos_pm_init r{};
  r.evm = evm;
  r.nodeid = nodeid;
  r.layers = layers;
  r.cb = cb;
  // At most 31 characters are copied into the zeroed record, so the name stays terminated.
  if (info->client_name != nullptr) strncpy(r.client_name, info->client_name, sizeof r.client_name - 1);
  r.zero = info->zero;
  s.inits.push_back(r);
  return 0;
}

int pm_ui_port_create(uint16_t intf_type, uint32_t ifh, const void *ctrl_info) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_PM_OP_PORT_CREATE, ifh)) return *err;
  if (ifh == 0 || ctrl_info == nullptr) return 22;
  // A second create is refused with 17 and leaves the existing port, its counters and its node as
  // they were.
  if (port_of(s, ifh) != nullptr) return 17;
  Port &p = s.ports[ifh];
  p.pub.intf_type = intf_type;
  memcpy(p.pub.ctrl_info, ctrl_info, PM_CTRL_INFO_SIZE);
  return 0;
}

int pm_ui_port_delete(uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_PM_OP_PORT_DELETE, ifh)) return *err;
  return s.ports.erase(ifh) == 1 ? 0 : 2;
}

int pm_ui_port_provision(uint32_t spa_nodeid, const void *ctrl_info, uint8_t admin_state) {
  State &s = st();
  std::lock_guard l(s.mu);
  // The handle is read before the injection check because it is the key; null information gives
  // key 0 and, unless a failure is injected, 22.
  const uint32_t ifh = ctrl_info != nullptr ? info_handle(ctrl_info) : 0;
  if (auto err = s.ctl.enter(HOSTOS_PM_OP_PORT_PROVISION, ifh)) return *err;
  if (ctrl_info == nullptr) return 22;
  Port *p = port_of(s, ifh);
  if (p == nullptr) return 2;
  memcpy(p->pub.ctrl_info, ctrl_info, PM_CTRL_INFO_SIZE);
  p->pub.provisions++;
  p->pub.spa_nodeid = spa_nodeid;
  p->pub.admin_state = admin_state;
  return 0;
}

// Null stands for an injected failure as well as an unknown port. The caller writes through the
// pointer after the lock is released, which is why the writes are checked afterwards by pattern.
void *pm_ui_db_search_node(uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_PM_OP_SEARCH_NODE, ifh)) return nullptr;
  Port *p = port_of(s, ifh);
  return p == nullptr ? nullptr : p->node->body();
}

int pm_ui_set_optics_prim(uint32_t ifh, const void *rec, uint32_t) {
  return set_record(HOSTOS_PM_OP_SET_OPTICS, ifh, rec, &hostos_pm_port::optics, &hostos_pm_port::optics_sets);
}
int pm_ui_set_fec_prim(uint32_t ifh, const void *rec, uint32_t) {
  return set_record(HOSTOS_PM_OP_SET_FEC, ifh, rec, &hostos_pm_port::fec, &hostos_pm_port::fec_sets);
}
int pm_ui_set_otn_prim(uint32_t ifh, const void *rec, uint32_t) {
  return set_record(HOSTOS_PM_OP_SET_OTN, ifh, rec, &hostos_pm_port::otn, &hostos_pm_port::otn_sets);
}

// ---- test control ----

void hostos_pm_ctl_reset(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  s.ctl.reset();
  s.inits.clear();
  s.ports.clear();
}

int hostos_pm_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_pm_ctl_calls(int op) { return st().ctl.calls.calls(op); }

size_t hostos_pm_inits(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.inits.size();
}

int hostos_pm_init_get(size_t i, hostos_pm_init *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (out == nullptr || i >= s.inits.size()) return -1;
  *out = s.inits[i];
  return 0;
}

int hostos_pm_port_get(uint32_t ifh, hostos_pm_port *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  const Port *p = port_of(s, ifh);
  if (p == nullptr) return -1;
  // out may be null, which makes the call a plain test for the port's existence.
  if (out != nullptr) *out = p->pub;
  return 0;
}

size_t hostos_pm_ports(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  return s.ports.size();
}

int hostos_pm_node_get(uint32_t ifh, void *out) {
  State &s = st();
  std::lock_guard l(s.mu);
  Port *p = port_of(s, ifh);
  if (p == nullptr || out == nullptr) return -1;
  memcpy(out, p->node->body(), PM_NODE_SIZE);
  return 0;
}

void hostos_pm_node_fill(uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  Port *p = port_of(s, ifh);
  // Covers the guards too, so earlier stray writes on either side are forgotten along with the
  // client's values.
  if (p != nullptr) memset(p->node->bytes, kPattern, sizeof p->node->bytes);
}

// Scans from the front guard to the back one and returns the lowest differing offset: index 60
// gives -4, index 2844 gives 2780. An unknown port also gives INT32_MIN.
int32_t hostos_pm_node_stray_write(uint32_t ifh) {
  State &s = st();
  std::lock_guard l(s.mu);
  Port *p = port_of(s, ifh);
  if (p == nullptr) return INT32_MIN;
  for (size_t i = 0; i < sizeof p->node->bytes; i++) {
    const bool inside = i >= kGuard && i < kGuard + PM_NODE_SIZE;
    if (inside && client_byte(i - kGuard)) continue;
    if (p->node->bytes[i] != kPattern) return static_cast<int32_t>(i) - static_cast<int32_t>(kGuard);
  }
  return INT32_MIN;
}

int hostos_pm_param_info(void *evm, uint32_t layer, uint32_t ifh, uint32_t sub_port,
                         uint32_t supp_out[PM_PARAM_SUPP_WORDS], uint8_t thr_out[PM_THRESHOLD_SIZE]) {
  pm_param_info_cb_fn cb = nullptr;
  {
    State &s = st();
    std::lock_guard l(s.mu);
    // Searched from the newest init back, so a later init on the same manager takes precedence.
    for (size_t i = s.inits.size(); i-- > 0;)
      if (s.inits[i].evm == evm) {
        cb = s.inits[i].cb;
        break;
      }
  }
  if (cb == nullptr) return -1;
  // The job and both output buffers must outlast the callback, which the wait below ensures. The
  // state lock is already released here, so the callback can call the engine's own functions.
  ParamJob job;
  job.cb = cb;
  job.layer = layer;
  job.ifh = ifh;
  job.sub_port = sub_port;
  job.supp = supp_out;
  job.thr = thr_out;
  if (hostos_evm_post(evm, run_param_job, &job) != 0) return -1;
  std::unique_lock l(job.mu);
  // The predicate covers a callback that finished before the wait began, and spurious wakeups.
  job.cv.wait(l, [&] { return job.done; });
  return job.rc;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(pm, hostos_pm_ctl_reset)
