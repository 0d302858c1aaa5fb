// The current firmware's sampled die temperature, kept in an indirect register.
#include "core/internal.h"
#include "core/variant.h"
#include "vega/vega_diag.h"
#include "vega/vega_mcu.h"

namespace VEGA_NS {
namespace {
constexpr uint32_t sampled_temperature_ireg = 189;
}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_diags_sampled_temperature_query(uint32_t die, int32_t *temperature) {
  if (!temperature) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  const auto raw = static_cast<int32_t>(vega_ireg_read(die, sampled_temperature_ireg));
  if (lock.release()) return -1;
  *temperature = corrected_temperature(raw);
  return 0;
}

}  // extern "C"
