// The current firmware's TX requests: the 7-tap coefficients and the FIR apply, each one request and its reply.
#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/internal.h"
#include "core/request.h"
#include "core/variant.h"
#include "vega/vega_tx.h"

using namespace VEGA_NS;

extern "C" {

// The first coefficient shares a word with the lane; the other six travel in pairs, odd index in
// the low half. Coefficients 1 and 2 of 0x0005 and 0x0100 make 0x01000005.
int vega_mcu_msg_7tap_coeffs_set(uint32_t die, uint32_t ch, vega_intf_t intf, const uint16_t coeffs[7]) {
  VEGA_INTF_GUARD(intf, -1);
  const uint32_t words[4] = {lane_word(intf, ch) | coeffs[0], static_cast<uint32_t>(coeffs[2]) << 16 | coeffs[1],
                             static_cast<uint32_t>(coeffs[4]) << 16 | coeffs[3],
                             static_cast<uint32_t>(coeffs[6]) << 16 | coeffs[5]};
  uint32_t reply[2] = {};
  return signal_request(die, "vega_mcu_msg_7tap_coeffs_set", SendText::sending_request, 0x2c, words, 4, reply, 2);
}

// Carries no coefficients, just the channel in the high half and the interface in the low half.
// The reply words are received but not passed on; the caller gets signal_request's result.
int vega_mcu_msg_vega_tx_fir_set(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, -1);
  const uint32_t word = (ch & 0xffffu) << 16 | (static_cast<uint32_t>(intf) & 0xffffu);
  uint32_t reply[2] = {};
  return signal_request(die, "vega_mcu_msg_vega_tx_fir_set", SendText::calling_send, 0x1a, &word, 1, reply, 2);
}

}  // extern "C"
