// Die temperature: the firmware's reading over the mailbox (the sampled one is the current build's own).
#include "core/mbox.h"
#include "core/internal.h"
#include "core/variant.h"

namespace VEGA_NS {
namespace {

constexpr uint8_t temperature_request = 0x34;
constexpr uint8_t temperature_reply = temperature_request + 1;
constexpr uint32_t reply_good = 1;
// The chip reports with an offset of 7; 255 and above are markers, passed on as they are.
constexpr int32_t temperature_offset = 7;
constexpr int32_t largest_reading = 254;

}  // namespace

int32_t corrected_temperature(int32_t raw) {
  if constexpr (older_build) return raw;  // the older firmware already reports the die temperature itself
  return raw <= largest_reading ? raw - temperature_offset : raw;
}
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_msg_vega_query_temperature(uint32_t die, int32_t *raw) {
  if (!raw) return -1;
  const uint32_t head = msg_header(temperature_request, 1);
  uint32_t words[3] = {};
  Reply r;
  if constexpr (older_build) {
    // The older firmware's reply is judged silently: status 1, this request's number echoed, type 0x35.
    const int rc = exchange(die, nullptr, &head, 1, nullptr, 0, words, 3, &r);
    if (!r.sent) return rc;
    if (rc || r.status != reply_good || r.id != r.sent_id || r.type != temperature_reply) return -1;
    *raw = static_cast<int32_t>(words[0]);
    return 0;
  }
  const int rc = exchange(die, "vega_mcu_msg_vega_query_temperature", &head, 1, nullptr, 0, words, 3, &r);
  if (rc == 0) *raw = static_cast<int32_t>(words[0]);
  return rc;
}

int vega_diags_temperature_query(uint32_t die, int32_t *temperature) {
  if (!temperature) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  int32_t raw = 0;
  int rc = vega_mcu_msg_vega_query_temperature(die, &raw);
  // The older query hands the reading over before it lets the die go; a refused release still fails the call.
  if (older_build && rc == 0) *temperature = corrected_temperature(raw);
  if (lock.release()) rc = -1;
  // A failed reading leaves the caller's value alone.
  if (!older_build && rc == 0) *temperature = corrected_temperature(raw);
  return rc;
}

}  // extern "C"
