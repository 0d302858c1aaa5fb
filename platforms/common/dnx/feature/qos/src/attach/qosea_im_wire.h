// Reading the interface manager's notifications: words at any offset (the bytes carry no alignment) and the
// message header the capability and PIC channels share.
#pragma once

#include <stdint.h>
#include <string.h>

namespace qosea_im_wire {

// The first entry of a message: the type at 4, the batch count at 12; records of a type-20 message follow it.
constexpr uint32_t kMsgTypeAt = 4;
constexpr uint32_t kMsgCountAt = 12;
constexpr uint32_t kMsgHeaderLen = 16;

// The sub-interface type, and the interface types whose PIC the agent follows, in the order they are registered.
constexpr uint16_t kTypeSubIntf = 25;
constexpr uint16_t kPicTypes[] = {15, 30, 197, 87, 198, 73, 204, 205};

inline uint16_t get16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t get32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace qosea_im_wire
