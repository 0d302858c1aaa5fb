// The firmware's debug-log area in MCU memory, as a test sets it up.
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

// Area layout: filter, write offset, length, the circular text, the continuous flag, the channel mask.
constexpr uint32_t text_at = 12;

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" void hostos_retimer_debug_log_set(uint32_t die, uint32_t filter, uint32_t offset, uint32_t length,
                                             const char *text, size_t n, uint32_t continuous, uint32_t mask) {
  with_die(die, [&](Die &d, uint64_t) {
    const uint32_t base = HOSTOS_RETIMER_LOG_AREA;
    mcu_store(d, base, filter);
    mcu_store(d, base + 4, offset);
    mcu_store(d, base + 8, length);
    // Bytes as the little-endian MCU stores them; whatever lies outside mapped memory is lost.
    for (size_t i = 0; text && i < n && i < HOSTOS_RETIMER_DRAM_BYTES; i += 4) {
      uint32_t w = 0;
      for (size_t k = 0; k < 4 && i + k < n; ++k) w |= static_cast<uint32_t>(static_cast<uint8_t>(text[i + k])) << (8 * k);
      mcu_store(d, base + text_at + static_cast<uint32_t>(i), w);
    }
    mcu_store(d, base + text_at + length, continuous);
    mcu_store(d, base + text_at + length + 4, mask);
  });
}
