// Requests only the older firmware knows: the DSP histogram of a channel and the crossbar set.
#include "core/mbox.h"
#include "core/internal.h"
#include "core/variant.h"
#include "vega/vega_v0.h"

namespace VEGA_NS {
namespace {

constexpr uint8_t req_histogram = 0x18;
constexpr uint8_t req_xbar_set = 0x24;
constexpr uint32_t hist_bins = 160;
constexpr uint32_t hist_scale = 16;
constexpr uint32_t lanes = 8;
constexpr uint16_t package_code_mask = 0x3f;
constexpr uint16_t package_half_lanes = 1;  // package code whose crossbar carries lanes 4-7 only

uint32_t lane_nibble(uint8_t channel) {
  uint32_t target_die = 0, target_channel = 0;
  package_channel(0, channel, &target_die, &target_channel);
  return target_channel & 0xfu;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_dsp_get_histogram(uint32_t die, uint32_t channel, uint32_t, uint32_t selector, uint32_t bins[160]) {
  constexpr const char *name = "vega_mcu_dsp_get_histogram";
  if (!bins) return -1;
  uint32_t target_die = 0, target_channel = 0;
  package_channel(die, channel, &target_die, &target_channel);
  if (vega_reg_read(target_die, reg::fw_mode) != mode_application) {
    ZERUD_PRINTF(name, "FW must be in Application mode\n");
    return -1;
  }
  // Four words past the bins stay 0: an entry past the reply's last bin reads one of them.
  uint32_t area[hist_bins + 4] = {};
  const uint32_t head = msg_header(req_histogram, 3);
  const uint32_t payload[2] = {target_channel, selector};
  Reply r;
  const int rc = exchange(target_die, nullptr, &head, 1, payload, 2, area, hist_bins, &r);
  if (!r.sent) {
    ZERUD_PRINTF(name, "Failed calling vega_msg_send\n");
    return rc;
  }
  if (rc) return -1;
  if (r.id != r.sent_id) {
    ZERUD_PRINTF(name, "Response ID does not match request\n");
    return -1;
  }
  if (r.type != req_histogram + 1) {
    ZERUD_PRINTF(name, "Response type does not match expected resp_type\n");
    return -1;
  }
  if (area[0] != 0) ZERUD_PRINTF(name, "Payload return code is not ZERUD_OK\n");
  for (uint32_t k = 0; k < r.length && k < hist_bins; ++k) bins[k] = hist_scale * area[k + 1];
  return 0;
}

int vega_mcu_msg_xbar_set(uint32_t die, const uint8_t map_a[8], const uint8_t map_b[8]) {
  if (!map_a || !map_b) return -1;
  const bool half = (vega_reg_read(die, reg::package) & package_code_mask) == package_half_lanes;
  const uint32_t head = msg_header(req_xbar_set, 3);
  uint32_t words[2] = {};
  for (uint32_t lane = half ? lanes / 2 : 0; lane < lanes; ++lane) {
    words[0] |= lane_nibble(map_a[lane]) << (4 * lane);
    words[1] |= lane_nibble(map_b[lane]) << (4 * lane);
  }
  uint32_t target_die = 0, target_channel = 0;
  package_channel(die, map_b[lanes - 1], &target_die, &target_channel);
  // The reply is read and dropped, so it never waits in the FIFO for the next request.
  uint32_t reply[2] = {};
  Reply r;
  const int rc = exchange(target_die, nullptr, &head, 1, words, 2, reply, 2, &r);
  if (!r.sent) {
    ZERUD_PRINTF("vega_mcu_msg_xbar_set", "Failed calling vega_msg_send to die1\n");
    return rc;
  }
  return 0;
}

}  // extern "C"
