// Lane status words the event functions read: the per-channel FEC/PCS status words (0x1e89e1 + 0x40 k for the
// line copy, 0x1ed9e1 + 0x40 k for the host copy) and the latched lane-down words 0x1e8805 / 0x1ed805 clear the
// bits written as 1; the lane-up words 0x1e8807 / 0x1ed807 stay plain storage. Tests set them with poke (the
// FEC/PCS lane model drives them later).
#include <initializer_list>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint32_t fp_status_line = 0x1e89e1;
constexpr uint32_t fp_status_host = 0x1ed9e1;
constexpr uint32_t fp_stride = 0x40;
constexpr uint32_t latched_line = 0x1e8805;
constexpr uint32_t latched_host = 0x1ed805;

uint16_t w1c_read(Die &d, uint32_t addr, uint64_t) { return d.get(addr); }
void w1c_write(Die &d, uint32_t addr, uint16_t v, uint64_t) { d.set(addr, static_cast<uint16_t>(d.get(addr) & ~v)); }

// One module per word, so nothing else in the blocks around them is taken over.
bool registered = [] {
  for (uint32_t k = 0; k < 8; ++k) {
    for (uint32_t base : {fp_status_line, fp_status_host}) {
      const uint32_t a = base + fp_stride * k;
      modules().push_back(Module{a, a, w1c_read, w1c_write});
    }
  }
  for (uint32_t a : {latched_line, latched_host}) modules().push_back(Module{a, a, w1c_read, w1c_write});
  return true;
}();

}  // namespace
}  // namespace retimer
