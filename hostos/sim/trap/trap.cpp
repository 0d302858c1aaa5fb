// Trap-API stand-in: a fixed default mapping with per-(id, space) overrides, read without a lock because the
// parser asks once per punted packet.
#include "hostos/sim/trap/trap.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/trap/trap_ctl.h"

namespace {

constexpr int kIds = 256;
constexpr int kCodes = DNX_TRAP_CODE_MAX + 1;
constexpr int kUnset = -1;

struct trap_state {
  std::array<std::array<std::atomic<int>, kIds>, 2> map{};
  std::array<std::atomic<const char *>, kCodes> names{};
  hostos::ctl::packet_control ctl{HOSTOS_TRAP_OP_COUNT};
  std::mutex mu;                  // guards the name storage only
  std::deque<std::string> store;  // names handed out stay valid until the process ends
  std::array<std::string, kCodes> defaults;
  trap_state() {
    for (int c = 0; c < kCodes; c++) defaults[c] = "TRAP_" + std::to_string(c);
    clear();
  }
  void clear() {
    for (auto &space : map)
      for (auto &m : space) m.store(kUnset, std::memory_order_relaxed);
    for (int c = 0; c < kCodes; c++) names[c].store(defaults[c].c_str(), std::memory_order_relaxed);
    ctl.reset();
  }
};

trap_state &trap_st() {
  static trap_state *s = new trap_state;  // never destroyed: packet threads may still ask while the process exits
  return *s;
}

}  // namespace

extern "C" {

int dnx_trap_id_to_trap_code(uint32_t trap_id, uint32_t alt_space) {
  trap_state &s = trap_st();
  s.ctl.count(HOSTOS_TRAP_OP_ID_TO_CODE);
  if (trap_id >= kIds) return DNX_TRAP_CODE_MAX;
  const int space = alt_space != 0 ? 1 : 0;
  const int over = s.map[space][trap_id].load(std::memory_order_relaxed);
  if (over != kUnset) return over;
  return static_cast<int>(trap_id) + space;
}

const char *dnx_trap_code_str(uint32_t trap_code) {
  trap_state &s = trap_st();
  s.ctl.count(HOSTOS_TRAP_OP_CODE_STR);
  if (trap_code >= kCodes) return "";
  return s.names[trap_code].load(std::memory_order_relaxed);
}

// Neither call can fail.
int hostos_trap_ctl_fail(int, uint64_t, int, int, int) { return EINVAL; }

uint64_t hostos_trap_ctl_calls(int op) { return trap_st().ctl.calls(op); }

void hostos_trap_ctl_reset(void) { trap_st().clear(); }

int hostos_trap_map(uint32_t trap_id, uint32_t alt_space, int code) {
  if (trap_id >= kIds || code < 0 || code > DNX_TRAP_CODE_MAX) return EINVAL;
  trap_st().map[alt_space != 0 ? 1 : 0][trap_id].store(code, std::memory_order_relaxed);
  return 0;
}

int hostos_trap_set_name(uint32_t trap_code, const char *name) {
  return hostos::c_entry([&]() -> int {
    if (trap_code >= kCodes || name == nullptr) return EINVAL;
    trap_state &s = trap_st();
    std::lock_guard l(s.mu);
    s.store.emplace_back(name);
    s.names[trap_code].store(s.store.back().c_str(), std::memory_order_relaxed);
    return 0;
  });
}

}  // extern "C"

HOSTOS_CTL_REGISTER(trap, hostos_trap_ctl_reset)
