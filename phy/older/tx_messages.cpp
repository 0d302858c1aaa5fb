// The older firmware's TX requests: the 7-tap coefficients in a heap buffer with its own reply bound, the FIR apply
// with its own texts.
#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/internal.h"
#include "core/request.h"
#include "core/variant.h"
#include "vega/vega_tx.h"

namespace VEGA_NS {
namespace {
constexpr uint8_t coeffs_request = 0x2c, fir_set_request = 0x1a;
constexpr uint16_t coeffs_request_words = 5;
constexpr uint16_t coeffs_reply_words = 64;  // the older firmware's reply bound
constexpr uint32_t taps7 = 7;
}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_msg_7tap_coeffs_set(uint32_t die, uint32_t ch, vega_intf_t intf, const uint16_t coeffs[7]) {
  VEGA_INTF_GUARD(intf, -1);
  constexpr const char *name = "vega_mcu_msg_7tap_coeffs_set";
  // The number is taken before the buffer, so a failed allocation still uses one up.
  const uint32_t head = msg_header(coeffs_request, coeffs_request_words);
  PayloadBuffer buf;
  uint32_t *w = buf.words();
  if (!w) return -1;
  w[0] = head;
  w[1] = lane_word(intf, ch) | coeffs[0];
  for (uint32_t k = 1; k < taps7; k += 2) w[2 + k / 2] = static_cast<uint32_t>(coeffs[k + 1]) << 16 | coeffs[k];
  Reply r;
  const int rc = exchange(die, nullptr, &w[0], 1, &w[1], coeffs_request_words - 1, w, coeffs_reply_words, &r);
  if (!r.sent) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed sending request to f/w\n");
    return rc;
  }
  if (r.rc == 0 && r.status == 1 && r.id == r.sent_id) {
    if (r.type == coeffs_request + 1) return rc;
    ZERUD_LOG(name, "%s: [CRITICAL]Response message does not match, resp_type = %d\n", r.type);
  } else {
    ZERUD_LOG(name,
              "%s: [CRITICAL]Unexpected response from the f/w, req_id = %d, "
              "resp_id = %d\n",
              r.sent_id, r.id);
  }
  return -1;
}

// The message goes to the die word and channel as given, as the other build's does: clearing die bits 0-1 would hand a
// port-1 request to port 0's MCU without that die's lock.
int vega_mcu_msg_vega_tx_fir_set(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  constexpr const char *name = "vega_mcu_msg_vega_tx_fir_set";
  const uint32_t head = msg_header(fir_set_request, 2);
  const uint32_t word = (ch & 0xffffu) << 16 | (static_cast<uint32_t>(intf) & 0xffffu);
  uint32_t reply[2] = {};
  Reply r;
  const int rc = exchange(die, nullptr, &head, 1, &word, 1, reply, 2, &r);
  if (!r.sent) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed calling vega_msg_send\n");
    return rc;
  }
  if (r.rc == 0 && r.status == 1 && r.id == r.sent_id) {
    if (r.type == fir_set_request + 1) return rc;
    ZERUD_LOG(name, "%s: [CRITICAL]resp_type != VEGA_MCU_MSG_SET_TX_RESPONSE\n");
  } else {
    ZERUD_LOG(name, "%s: [CRITICAL]Error sending message to FW\n");
  }
  return -1;
}

}  // extern "C"
