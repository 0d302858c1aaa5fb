// Ethernet global PFC services stand-in: the two registrations of the process and deliveries onto the registered
// event manager, as the service makes them.
#include "hostos/ethpfc/ethpfc.h"

#include <errno.h>

#include <mutex>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/ethpfc/ethpfc_ctl.h"

namespace {

// Keeps the latest registration of each kind behind one mutex and turns control calls into posts
// on the registered event manager. A delivery is a heap object that carries its arguments and the
// generation it was posted under. The callback that runs on the manager looks the handler up
// again, so a handler registered after the post is the one called. It then frees the object,
// whether or not a handler ran.
struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_ETHPFC_OP_COUNT};
  hostos_ethpfc_reg reg{};
  uint64_t generation = 1;  // a delivery posted before a reset finds another generation and does nothing
};

State &st() {
  static State *s = new State;  // never destroyed: deliveries may be posted while the process exits
  return *s;
}

struct CfgDelivery {
  uint64_t generation;
  ether_gl_pfc_cfg cfg;
};
struct ActionDelivery {
  uint64_t generation;
  int action;
  void *ctx;
  uint32_t ifh;
  uint32_t tc;
};

void run_cfg(void *p) {
  auto *d = static_cast<CfgDelivery *>(p);
  ether_gl_pfc_cfg_handler fn = nullptr;
  {
    State &s = st();
    std::lock_guard l(s.mu);
    if (d->generation == s.generation) fn = s.reg.cfg_handler;
  }
  // Called after the lock is released: mu is not recursive, so a handler that registers again
  // would otherwise deadlock.
  if (fn != nullptr) fn(&d->cfg);
  delete d;
}

void run_action(void *p) {
  auto *d = static_cast<ActionDelivery *>(p);
  ether_gl_pfc_action_fn fn = nullptr;
  {
    State &s = st();
    std::lock_guard l(s.mu);
    if (d->generation == s.generation) {
      // Indexed by the action number, so the order must follow enum hostos_ethpfc_action: 0 is
      // reset_queue, 2 is clear_wd_stats.
      const ether_gl_pfc_action_fn fns[] = {s.reg.reset_queue, s.reg.clear_if_stats, s.reg.clear_wd_stats};
      fn = fns[d->action];
    }
  }
  if (fn != nullptr) fn(d->ctx, d->ifh, d->tc);
  delete d;
}

}  // namespace

extern "C" {

int ethernet_gl_pfc_cfg_init(void *evm, ether_gl_pfc_cfg_handler handler) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_ETHPFC_OP_CFG_INIT)) return *e;
  if (evm == nullptr || handler == nullptr) return EINVAL;
  s.reg.cfg_evm = evm;
  s.reg.cfg_handler = handler;
  s.reg.cfg_registrations++;
  return 0;
}

int ethernet_gl_pfc_edm_action_init(void *evm, ether_gl_pfc_action_fn reset_queue,
                                    ether_gl_pfc_action_fn clear_if_stats, ether_gl_pfc_action_fn clear_wd_stats) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_ETHPFC_OP_ACTION_INIT)) return *e;
  // All three functions are required together, so a non-null reset_queue later stands for the
  // whole set.
  if (evm == nullptr || reset_queue == nullptr || clear_if_stats == nullptr || clear_wd_stats == nullptr)
    return EINVAL;
  s.reg.action_evm = evm;
  s.reg.reset_queue = reset_queue;
  s.reg.clear_if_stats = clear_if_stats;
  s.reg.clear_wd_stats = clear_wd_stats;
  s.reg.action_registrations++;
  return 0;
}

int hostos_ethpfc_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_ethpfc_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_ethpfc_ctl_reset(void) {
  State &s = st();
  std::lock_guard l(s.mu);
  s.ctl.reset();
  s.reg = hostos_ethpfc_reg{};
  // Deliveries still queued carry the old number, so they find no handler even if a new one is
  // registered before they run.
  s.generation++;
}

void hostos_ethpfc_ctl_registered(hostos_ethpfc_reg *out) {
  if (out == nullptr) return;
  State &s = st();
  std::lock_guard l(s.mu);
  *out = s.reg;
}

int hostos_ethpfc_ctl_deliver_cfg(const ether_gl_pfc_cfg *cfg) {
  if (cfg == nullptr) return EINVAL;
  State &s = st();
  void *evm = nullptr;
  CfgDelivery *d = nullptr;
  {
    std::lock_guard l(s.mu);
    if (s.reg.cfg_handler == nullptr) return ENOENT;
    evm = s.reg.cfg_evm;
    d = new CfgDelivery{s.generation, *cfg};
  }
  // Posted outside the lock. A successful post hands d to run_cfg, which deletes it; after a
  // failed one it is still owned here.
  if (hostos_evm_post(evm, run_cfg, d) != 0) {
    delete d;
    return -1;
  }
  return 0;
}

int hostos_ethpfc_ctl_action(int action, void *ctx, uint32_t ifh, uint32_t tc) {
  // This range check also keeps the table index in run_action within its three entries.
  if (action < HOSTOS_ETHPFC_RESET_QUEUE || action > HOSTOS_ETHPFC_CLEAR_WD_STATS) return EINVAL;
  State &s = st();
  void *evm = nullptr;
  ActionDelivery *d = nullptr;
  {
    std::lock_guard l(s.mu);
    if (s.reg.reset_queue == nullptr) return ENOENT;
    evm = s.reg.action_evm;
    d = new ActionDelivery{s.generation, action, ctx, ifh, tc};
  }
  if (hostos_evm_post(evm, run_action, d) != 0) {
    delete d;
    return -1;
  }
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(ethpfc, hostos_ethpfc_ctl_reset)
