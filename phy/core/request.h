// One firmware request of the signal-path families: header of (type, payload + 1 words), the exchange under the
// die lock with the standard reply check, and the send-failure text the requester names.
#pragma once

#include "core/mbox.h"

namespace VEGA_NS {

enum class SendText { calling_send, sending_request };

// 0, or -1 on a failed lock, send, receive or reply check (each reported).
int signal_request(uint32_t die, const char *name, SendText text, uint8_t type, const uint32_t *payload,
                   uint16_t payload_count, uint32_t *reply, uint16_t capacity);

// Payload word of the lane requests: interface code in bits 24-31, channel (as given) in bits 16-23.
constexpr uint32_t lane_word(uint32_t intf, uint32_t ch) { return (intf & 0xffu) << 24 | (ch & 0xffu) << 16; }

}  // namespace VEGA_NS
