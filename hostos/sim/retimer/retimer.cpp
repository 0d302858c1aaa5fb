// Simulated retimer: dies, the register callbacks, dispatch to behaviour modules, failure injection, the access
// log and the raw controls.
#include <algorithm>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint32_t bus_mask = 0xffffff0fu;
constexpr int status_eio = 5;

struct Model {
  std::map<uint32_t, Die> dies;
  bool log_on = false;
  std::vector<hostos_retimer_access> ring;
  size_t ring_next = 0;  // where the next entry goes once the ring is full
};

Model &model() {
  static Model m;
  return m;
}

// A key is die << 32 | address; UINT32_MAX in either half matches any die or any address.
bool key_matches(uint64_t armed, uint64_t call) {
  const uint32_t kd = static_cast<uint32_t>(armed >> 32), ka = static_cast<uint32_t>(armed);
  return (kd == UINT32_MAX || kd == static_cast<uint32_t>(call >> 32)) &&
         (ka == UINT32_MAX || ka == static_cast<uint32_t>(call));
}

hostos::ctl::control &control() {
  // Threads may still reach it at exit: never destroyed.
  static auto *c = new hostos::ctl::control{HOSTOS_RETIMER_OP_WRITE + 1, key_matches};
  return *c;
}

// The injected status of this access, or 0 when it goes through. Counts the call.
int injected(int op, uint32_t die, uint32_t addr) {
  const auto err = control().enter(op, static_cast<uint64_t>(die) << 32 | addr);
  return err ? *err : 0;
}

// The modules by first address, for a binary search per access: a firmware download makes hundreds of thousands
// of accesses over thousands of modules. Built again once modules were added (they add themselves at load time).
// Should two modules overlap, the search stays the plain one, where the module registered first wins.
struct ModuleIndex {
  size_t built_for = SIZE_MAX;
  bool overlap = false;
  std::vector<const Module *> by_first;
};

const Module *module_of(uint32_t addr) {
  static ModuleIndex ix;  // callers hold the model's lock
  const std::vector<Module> &all = modules();
  if (ix.built_for != all.size()) {
    ix.by_first.clear();
    for (const Module &m : all) ix.by_first.push_back(&m);
    // Ties in registration order (their addresses in the vector), without stable_sort's temporary buffer: suites
    // that replace the allocator see no allocation of their own kind from here.
    std::sort(ix.by_first.begin(), ix.by_first.end(),
              [](const Module *a, const Module *b) { return a->first != b->first ? a->first < b->first : a < b; });
    ix.overlap = false;
    for (size_t i = 1; i < ix.by_first.size(); ++i)
      if (ix.by_first[i]->first <= ix.by_first[i - 1]->last) ix.overlap = true;
    ix.built_for = all.size();
  }
  if (ix.overlap) {
    for (const Module &m : all)
      if (addr >= m.first && addr <= m.last) return &m;
    return nullptr;
  }
  auto it = std::upper_bound(ix.by_first.begin(), ix.by_first.end(), addr,
                             [](uint32_t a, const Module *m) { return a < m->first; });
  if (it == ix.by_first.begin()) return nullptr;
  const Module *m = *(it - 1);
  return addr <= m->last ? m : nullptr;
}

void record(Die &d, uint32_t addr, int write, uint16_t value, int status, uint64_t now) {
  ++d.access[write ? 1 : 0];
  ++d.addr_counts[static_cast<uint64_t>(addr) << 1 | (write ? 1u : 0u)];
  Model &m = model();
  if (!m.log_on) return;
  hostos_retimer_access e{d.id, addr, write, value, status, now};
  if (m.ring.size() < HOSTOS_RETIMER_LOG_CAPACITY) {
    m.ring.push_back(e);
  } else {
    m.ring[m.ring_next] = e;
    m.ring_next = (m.ring_next + 1) % HOSTOS_RETIMER_LOG_CAPACITY;
  }
}

// Chip top: identity read-only, the soft reset bit clears itself.
uint16_t top_read(Die &d, uint32_t addr, uint64_t) { return d.get(addr); }
void top_write(Die &d, uint32_t addr, uint16_t v, uint64_t) {
  if (addr == reg::chip_id_lo || addr == reg::chip_id_hi) return;
  if (addr == reg::top_control && (v & 0x8000)) {
    ++d.soft_resets;
    v &= 0x7fff;
  }
  d.set(addr, v);
}
ModuleRegistrar top_module({reg::top_control, reg::chip_id_hi, top_read, top_write});

}  // namespace

std::vector<Module> &modules() {
  static std::vector<Module> m;
  return m;
}

std::map<uint8_t, Handler> &handlers() {
  static std::map<uint8_t, Handler> h;
  return h;
}

std::mutex &model_lock() {
  static std::mutex mu;
  return mu;
}

Die *find_die(uint32_t die) {
  auto it = model().dies.find(die & bus_mask);
  return it == model().dies.end() ? nullptr : &it->second;
}

}  // namespace retimer

using namespace retimer;

extern "C" {

void hostos_retimer_die_cfg_default(hostos_retimer_die_cfg *cfg) {
  if (!cfg) return;
  *cfg = hostos_retimer_die_cfg{};
  cfg->rev_b = 1;
  cfg->package = 0x100;
  cfg->app_running = 0;
  cfg->fw_level = 0;
  cfg->app_version = 0x13f0826;
  cfg->boot_version = 0x1105;
  cfg->loop_per_ms = 1;
  cfg->mbox_latency_us = 0;
  cfg->mbox_drain_per_ms = 0;
  cfg->staging_addr = 0x20010000;
  cfg->staging_bytes = 4096;
  cfg->eeprom_bytes = 256 * 1024;
  cfg->eeprom_page_bytes = 256;
}

int hostos_retimer_add_die(uint32_t die, const hostos_retimer_die_cfg *cfg) {
  hostos_retimer_die_cfg c;
  hostos_retimer_die_cfg_default(&c);
  if (cfg) c = *cfg;
  if (c.fw_level > 31) return -1;
  const uint64_t now = hostos_clock_mono_ns();
  std::lock_guard<std::mutex> g(model_lock());
  Die &d = model().dies[die & bus_mask];
  // A die added again keeps its EEPROM buffer, which eeprom_init refills: a fresh 256 KB per re-added die was most
  // of what a sanitizer build spent adding one.
  std::vector<uint8_t> eeprom = std::move(d.eeprom);
  d = Die{};
  d.eeprom = std::move(eeprom);
  d.id = die & bus_mask;
  d.cfg = c;
  d.set(reg::chip_id_hi, c.rev_b ? 0x7650 : 0x7640);
  d.set(reg::chip_id_lo, 0x0210);
  d.set(reg::package, c.package);
  d.set(reg::fw_build, static_cast<uint16_t>(c.app_version));
  d.set(reg::fw_major_minor, static_cast<uint16_t>(c.app_version >> 16));
  d.set(reg::boot_version, c.boot_version);
  d.loop_per_ms = c.loop_per_ms;
  d.loop_t0_ns = now;
  d.drain_t0_ns = now;
  eeprom_init(d, c.eeprom_bytes, c.eeprom_page_bytes);
  if (c.app_running) run_application(d, c.fw_level, now);
  else set_level(d, c.fw_level);
  return 0;
}

int hostos_retimer_reg_read(uint32_t die, uint32_t addr, uint16_t *val) {
  const uint64_t now = hostos_clock_mono_ns();
  std::lock_guard<std::mutex> g(model_lock());
  Die *d = find_die(die);
  if (!d) return status_eio;
  boot_advance(*d, now);
  int st = injected(HOSTOS_RETIMER_OP_READ, d->id, addr);
  uint16_t v = 0;
  if (st == 0) {
    auto stuck = d->sticks.find(addr);
    if (stuck != d->sticks.end()) {
      v = stuck->second;
    } else {
      const Module *m = module_of(addr);
      v = m ? m->read(*d, addr, now) : d->get(addr);
    }
    if (val) *val = v;
  }
  record(*d, addr, 0, v, st, now);
  return st;
}

int hostos_retimer_reg_write(uint32_t die, uint32_t addr, uint16_t val) {
  const uint64_t now = hostos_clock_mono_ns();
  std::lock_guard<std::mutex> g(model_lock());
  Die *d = find_die(die);
  if (!d) return status_eio;
  boot_advance(*d, now);
  int st = injected(HOSTOS_RETIMER_OP_WRITE, d->id, addr);
  if (st == 0 && !d->sticks.count(addr)) {
    const Module *m = module_of(addr);
    if (m)
      m->write(*d, addr, val, now);
    else
      d->set(addr, val);
  }
  record(*d, addr, 1, val, st, now);
  return st;
}

uint16_t hostos_retimer_peek(uint32_t die, uint32_t addr) {
  std::lock_guard<std::mutex> g(model_lock());
  Die *d = find_die(die);
  return d ? d->get(addr) : 0;
}

void hostos_retimer_poke(uint32_t die, uint32_t addr, uint16_t val) {
  const uint64_t now = hostos_clock_mono_ns();
  std::lock_guard<std::mutex> g(model_lock());
  if (Die *d = find_die(die)) {
    // The loop counter's run state hangs on these two; keep its reading continuous across the change.
    if (addr == reg::fw_mode || addr == reg::mcu_control) loop_rebase(*d, now);
    d->set(addr, val);
  }
}

void hostos_retimer_stick(uint32_t die, uint32_t addr, uint16_t val) {
  std::lock_guard<std::mutex> g(model_lock());
  if (Die *d = find_die(die)) d->sticks[addr] = val;
}

void hostos_retimer_unstick(uint32_t die, uint32_t addr) {
  std::lock_guard<std::mutex> g(model_lock());
  if (Die *d = find_die(die)) d->sticks.erase(addr);
}

int hostos_retimer_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (op != HOSTOS_RETIMER_OP_READ && op != HOSTOS_RETIMER_OP_WRITE) return EINVAL;
  return control().faults.arm(op, key, err, skip, count);
}

uint64_t hostos_retimer_ctl_calls(int op) { return control().calls.calls(op); }

void hostos_retimer_log_enable(int on) {
  std::lock_guard<std::mutex> g(model_lock());
  model().log_on = on != 0;
}

size_t hostos_retimer_log_size(void) {
  std::lock_guard<std::mutex> g(model_lock());
  return model().ring.size();
}

int hostos_retimer_log_get(size_t i, hostos_retimer_access *entry) {
  std::lock_guard<std::mutex> g(model_lock());
  Model &m = model();
  if (i >= m.ring.size() || !entry) return -1;
  const size_t start = m.ring.size() < HOSTOS_RETIMER_LOG_CAPACITY ? 0 : m.ring_next;
  *entry = m.ring[(start + i) % m.ring.size()];
  return 0;
}

void hostos_retimer_log_clear(void) {
  std::lock_guard<std::mutex> g(model_lock());
  model().ring.clear();
  model().ring_next = 0;
}

uint64_t hostos_retimer_access_count(uint32_t die, int write) {
  std::lock_guard<std::mutex> g(model_lock());
  Die *d = find_die(die);
  return d ? d->access[write ? 1 : 0] : 0;
}

uint64_t hostos_retimer_addr_count(uint32_t die, uint32_t addr, int write) {
  std::lock_guard<std::mutex> g(model_lock());
  Die *d = find_die(die);
  if (!d) return 0;
  auto it = d->addr_counts.find(static_cast<uint64_t>(addr) << 1 | (write ? 1u : 0u));
  return it == d->addr_counts.end() ? 0 : it->second;
}

uint64_t hostos_retimer_soft_resets(uint32_t die) {
  std::lock_guard<std::mutex> g(model_lock());
  Die *d = find_die(die);
  return d ? d->soft_resets : 0;
}

void hostos_retimer_ctl_reset(void) {
  std::lock_guard<std::mutex> g(model_lock());
  Model &m = model();
  m.dies.clear();
  control().reset();
  m.log_on = false;
  m.ring.clear();
  m.ring_next = 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(retimer, hostos_retimer_ctl_reset)
