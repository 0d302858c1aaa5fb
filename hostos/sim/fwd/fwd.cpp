// Forwarder stand-in: registrations by name, connection events posted onto the registering manager, and the
// recorded port namings.
#include "hostos/fwd/fwd.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/fwd/fwd_ctl.h"

namespace {

// Copied by value into each posted event, so registering the name again does not redirect events
// already posted.
struct registration {
  void *evm = nullptr;
  fwd_notify_fn notifier = nullptr;
  void *ctx = nullptr;
};

struct plim_call {
  uint32_t ifh;
  uint16_t port;
  uint32_t flags;
};

// mu guards regs, plims and generation across the registering threads, the test's thread and the
// managers that run posted events.
struct state {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_FWD_OP_COUNT};
  std::map<std::string, registration> regs;
  std::vector<plim_call> plims;
  uint64_t generation = 0;  // a reset makes posted events moot
};

state &st() {
  static state *s = new state;  // never destroyed: managers may still run posted events while the process exits
  return *s;
}

// Heap-allocated and handed over as a raw pointer: run_event deletes it after a successful post,
// hostos_fwd_deliver when the post fails.
struct posted_event {
  registration reg;
  uint32_t event;
  uint64_t generation;
};

// Compares generations under the lock but calls the notifier after releasing it, since mu is not
// recursive and a notifier that calls back into the forwarder would deadlock.
void run_event(void *ctx) {
  auto *p = static_cast<posted_event *>(ctx);
  bool live;
  {
    std::lock_guard l(st().mu);
    live = p->generation == st().generation;
  }
  if (live) p->reg.notifier(p->event, p->reg.ctx);
  delete p;
}

}  // namespace

extern "C" {

int fwd_register(const char *name, void *evm, fwd_notify_fn notifier, void *ctx) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard l(s.mu);
    // Runs before the argument checks, so an injected error wins over EINVAL.
    if (auto err = s.ctl.enter(HOSTOS_FWD_OP_REGISTER, hostos_ctl_key_name(name))) return *err;
    if (name == nullptr || notifier == nullptr || hostos_evm_of(evm) == nullptr) return EINVAL;
    // Assignment replaces an earlier registration of the same name; the manager is kept as the
    // caller passed it and resolved again at delivery.
    s.regs[name] = registration{evm, notifier, ctx};
    return 0;
  });
}

int fwd_specify_plim_interface(uint32_t ifh, uint16_t local_port_id, uint32_t flags) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard l(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_FWD_OP_SPECIFY_PLIM, ifh)) return *err;
    if (ifh == 0) return EINVAL;
    s.plims.push_back(plim_call{ifh, local_port_id, flags});
    return 0;
  });
}

int hostos_fwd_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_fwd_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_fwd_ctl_reset(void) {
  state &s = st();
  std::lock_guard l(s.mu);
  s.ctl.reset();
  s.regs.clear();
  s.plims.clear();
  // An event posted at generation 3 and run after this bump to 4 is freed without reaching its
  // notifier.
  s.generation++;
}

int hostos_fwd_registered(const char *name, void **evm) {
  state &s = st();
  std::lock_guard l(s.mu);
  // A NULL name takes the not-found path, because a std::string key cannot be built from it.
  auto it = name != nullptr ? s.regs.find(name) : s.regs.end();
  if (it == s.regs.end()) return 0;
  if (evm != nullptr) *evm = it->second.evm;
  return 1;
}

int hostos_fwd_deliver(const char *name, uint32_t event) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard l(s.mu);
    auto it = name != nullptr ? s.regs.find(name) : s.regs.end();
    if (it == s.regs.end()) return ENOENT;
    // Snapshots the registration and the generation while both are under the lock.
    auto *p = new posted_event{it->second, event, s.generation};
    // A manager that starts run_event at once waits there for mu until this function returns.
    if (hostos_evm_post(hostos_evm_of(it->second.evm), run_event, p) != 0) {
      delete p;
      return ENOENT;
    }
    return 0;
  });
}

size_t hostos_fwd_plim_count(void) {
  std::lock_guard l(st().mu);
  return st().plims.size();
}

int hostos_fwd_plim_get(size_t index, uint32_t *ifh, uint16_t *local_port_id, uint32_t *flags) {
  std::lock_guard l(st().mu);
  // Outputs are left untouched when the index is past the end.
  if (index >= st().plims.size()) return ENOENT;
  const plim_call &c = st().plims[index];
  if (ifh != nullptr) *ifh = c.ifh;
  if (local_port_id != nullptr) *local_port_id = c.port;
  if (flags != nullptr) *flags = c.flags;
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(fwd, hostos_fwd_ctl_reset)
