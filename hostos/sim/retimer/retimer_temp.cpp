// Die temperature as the firmware reports it: the 0x34 request and the sample in indirect register 189.
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint32_t sampled_ireg = 189;

// 0x34: [header] -> status 1, the raw reading.
void temperature(Die &d, const std::vector<uint32_t> &, uint32_t &status, std::vector<uint32_t> &payload) {
  payload.push_back(d.temperature_raw);
  status = 1;
}
HandlerRegistrar temperature_handler(0x34, temperature);

}  // namespace
}  // namespace retimer

using namespace retimer;

extern "C" void hostos_retimer_set_temperature(uint32_t die, uint32_t raw) {
  with_die(die, [&](Die &d, uint64_t) {
    d.temperature_raw = raw;
    const uint32_t array = mcu_load(d, HOSTOS_RETIMER_INFO_BASE + d.get(reg::fw_info_offset) + 16);
    mcu_store(d, array + 4 * sampled_ireg, raw);
  });
}
