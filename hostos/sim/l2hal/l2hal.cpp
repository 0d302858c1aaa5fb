// The L2 hardware-abstraction recorder: logs every call with snapshots of the contexts it was given and answers
// what the test scripted, running the effect a test installed as the real layer would change the contexts.
#include <cstring>
#include <map>
#include <mutex>

#include "hostos/common/ctl_kit.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/l2hal/l2hal_engine.h"

namespace {

// What one call name should answer. The separate flags are needed because 0 is a valid scripted
// result or output. The call count grows even for names without a script.
struct script_set {
  bool all_set = false;
  uint64_t all = 0;
  std::map<uint64_t, uint64_t> nth;
  std::map<uint64_t, uint64_t> key;
  bool out_set = false;
  uint64_t out = 0;
  std::function<void(const std::vector<uint64_t> &)> effect;
  uint64_t calls = 0;
};

// The mutex guards all the other members, including the logging switch.
struct recorder {
  std::mutex mu;
  std::vector<hostos::l2hal::call> log;
  std::map<std::string, script_set> scripts;
  bool logging = true;
};

recorder &rec() {
  // Allocated once and never deleted, so calls made while static objects are being destroyed still
  // find it.
  static recorder *r = new recorder;
  return *r;
}

// A context passed as none (a bridge-level storm-control call has no bridge port) is no key: the next one is.
uint64_t key_of(const hostos_l2hal_arg *args, size_t n) {
  // The kinds form the outer loop, so a PD argument wins even when a record comes before it.
  for (uint32_t kind : {HOSTOS_L2HAL_ARG_PD, HOSTOS_L2HAL_ARG_REC})
    for (size_t i = 0; i < n; i++)
      if (args[i].kind == kind && args[i].value != 0) return args[i].value;
  return 0;
}

// The kind decides what is copied: a PD pointer may lie inside its block, and the whole block is
// taken; a record is copied by its given size. Other kinds keep just the value, as does a PD
// pointer with no known block.
hostos::l2hal::arg snap(const hostos_l2hal_arg &a) {
  hostos::l2hal::arg out{a.kind, a.value, nullptr, {}};
  const void *p = reinterpret_cast<const void *>(static_cast<uintptr_t>(a.value));
  if (p == nullptr) return out;
  if (a.kind == HOSTOS_L2HAL_ARG_PD) {
    const void *start = nullptr;
    size_t size = 0;
    if (hostos_l2fib_pd_block_of(p, &start, &size) == 0) {
      out.block = start;
      const auto *b = static_cast<const uint8_t *>(start);
      out.snapshot.assign(b, b + size);
    }
  } else if (a.kind == HOSTOS_L2HAL_ARG_REC) {
    const auto *b = static_cast<const uint8_t *>(p);
    out.snapshot.assign(b, b + a.size);
  }
  return out;
}

}  // namespace

// Takes snapshots, picks the result and logs the call, then updates the tracked state and runs the
// effect. The log therefore shows contexts as they were before the effect.
uint64_t hostos_l2hal_record(size_t index, const hostos_l2hal_arg *args, size_t n) {
  recorder &r = rec();
  const hostos_l2hal_call_row &row = hostos_l2hal_calls[index];
  std::function<void(const std::vector<uint64_t> &)> effect;
  std::vector<uint64_t> raw;
  uint64_t result = row.default_result;
  // Snapshots read the L2 objects stand-in (its own lock) before this recorder's lock is taken: a walk of that
  // stand-in calls back into here while holding its lock.
  hostos::l2hal::call c{row.name, {}, 0};
  // Read once, so that a switch during the call can't log an entry without its snapshots.
  bool logging;
  {
    std::lock_guard lock(r.mu);
    logging = r.logging;
  }
  for (size_t i = 0; i < n; i++) {
    if (logging) c.args.push_back(snap(args[i]));
    raw.push_back(args[i].value);
  }
  {
    std::lock_guard lock(r.mu);
    // Creates the entry on first use, so calls count before any script exists: after two calls,
    // script_nth with 3 hits the next one.
    script_set &s = r.scripts[row.name];
    s.calls++;
    const uint64_t key = key_of(args, n);
    // A key of 0 means the call had no context, so it must not match a script stored for a null
    // key.
    if (auto k = s.key.find(key); key != 0 && k != s.key.end())
      result = k->second;
    else if (auto t = s.nth.find(s.calls); t != s.nth.end())
      result = t->second;
    else if (s.all_set)
      result = s.all;
    // The size must not exceed the 8 bytes of s.out. A narrower output gets its first bytes, the
    // low-order ones on a little-endian machine.
    for (size_t i = 0; i < n; i++)
      if (args[i].kind == HOSTOS_L2HAL_ARG_OUT && args[i].value != 0 && s.out_set)
        std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(args[i].value)), &s.out, args[i].size);
    c.result = result;
    if (logging) r.log.push_back(std::move(c));
    // Copied so that it can run after the lock is released; an effect may then script or make
    // further calls without deadlock.
    effect = s.effect;
  }
  // Both trackers get the final result, scripted or default, and run before the effect.
  hostos_l2hal_evpn_track(row.name, raw, result);
  hostos_l2hal_keep_state(row.name, raw, result);
  if (effect) effect(raw);
  return result;
}

// Call counts go with the scripts, so nth starts from 1 again.
extern "C" void hostos_l2hal_ctl_reset(void) {
  recorder &r = rec();
  std::lock_guard lock(r.mu);
  r.log.clear();
  r.scripts.clear();
  hostos_l2hal_evpn_reset();
  hostos_l2hal_forget_state();
  r.logging = true;
}

HOSTOS_CTL_REGISTER(l2hal, hostos_l2hal_ctl_reset)

namespace hostos::l2hal {

std::vector<call> log() {
  std::lock_guard lock(rec().mu);
  return rec().log;
}

std::vector<call> calls(const std::string &name) {
  std::vector<call> out;
  // log() returns a copy, so moving entries out of it leaves the recorder's own log intact.
  for (call &c : log())
    if (c.name == name) out.push_back(std::move(c));
  return out;
}

void set_logging(bool on) {
  std::lock_guard lock(rec().mu);
  rec().logging = on;
}

// Leaves the nth and key scripts of the name in place, and they still take precedence.
void script(const std::string &name, uint64_t result) {
  std::lock_guard lock(rec().mu);
  script_set &s = rec().scripts[name];
  s.all_set = true;
  s.all = result;
}

void script_nth(const std::string &name, uint64_t nth, uint64_t result) {
  std::lock_guard lock(rec().mu);
  rec().scripts[name].nth[nth] = result;
}

void script_key(const std::string &name, const void *key, uint64_t result) {
  std::lock_guard lock(rec().mu);
  rec().scripts[name].key[reinterpret_cast<uintptr_t>(key)] = result;
}

void script_output(const std::string &name, uint64_t value) {
  std::lock_guard lock(rec().mu);
  script_set &s = rec().scripts[name];
  s.out_set = true;
  s.out = value;
}

// Replaces an earlier effect; an empty function removes it.
void effect(const std::string &name, std::function<void(const std::vector<uint64_t> &)> fn) {
  std::lock_guard lock(rec().mu);
  rec().scripts[name].effect = std::move(fn);
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (size_t i = 0; i < hostos_l2hal_call_count; i++) out.emplace_back(hostos_l2hal_calls[i].name);
  return out;
}

}  // namespace hostos::l2hal
