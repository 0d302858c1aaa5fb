// LPTS stand-in: one packet type per qualifier, read without a lock (asked per punted packet).
#include "hostos/sim/lpts/lpts.h"

#include <array>
#include <atomic>
#include <cerrno>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/lpts/lpts_ctl.h"

namespace {

uint32_t lpts_default(unsigned q) { return q < 128 ? 1u : q < 192 ? 2u : 20u; }

// The table has one slot for each uint8_t value, so a qualifier indexes it without a range check.
struct lpts_state {
  std::array<std::atomic<uint32_t>, 256> type{};
  hostos::ctl::packet_control ctl{HOSTOS_LPTS_OP_COUNT};
  std::atomic<int> last{-1};
  lpts_state() { clear(); }
  // Slots are reset one at a time, so a lookup running during a reset may answer from either the
  // old table or the defaults.
  void clear() {
    for (unsigned q = 0; q < type.size(); q++) type[q].store(lpts_default(q), std::memory_order_relaxed);
    ctl.reset();
    last.store(-1, std::memory_order_relaxed);
  }
};

// The state is allocated once and never deleted, so a lookup made while the process exits still
// finds it.
lpts_state &lpts_st() {
  static lpts_state *s = new lpts_state;
  return *s;
}

}  // namespace

extern "C" {

uint32_t lpts_l3_pkt_lookup(uint8_t qualifier) {
  lpts_state &s = lpts_st();
  s.ctl.count(HOSTOS_LPTS_OP_L3_PKT_LOOKUP);
  // Kept as an int so that -1, meaning no lookup yet, stays distinct from the qualifiers 0-255.
  s.last.store(qualifier, std::memory_order_relaxed);
  return s.type[qualifier].load(std::memory_order_relaxed);
}

// The lookup cannot fail.
int hostos_lpts_ctl_fail(int, uint64_t, int, int, int) { return EINVAL; }
uint64_t hostos_lpts_ctl_calls(int op) { return lpts_st().ctl.calls(op); }
void hostos_lpts_ctl_reset(void) { lpts_st().clear(); }
void hostos_lpts_set(uint8_t qualifier, uint32_t pkt_type) {
  lpts_st().type[qualifier].store(pkt_type, std::memory_order_relaxed);
}
int hostos_lpts_last_qualifier(void) { return lpts_st().last.load(std::memory_order_relaxed); }

}  // extern "C"

HOSTOS_CTL_REGISTER(lpts, hostos_lpts_ctl_reset)
