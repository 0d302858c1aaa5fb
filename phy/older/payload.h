// The heap buffer the older build assembles a request in and receives its reply into.
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

// 90 zeroed words, obtained fresh per request and freed with the object on every path. A failed allocation is
// reported and leaves words() NULL: the requester returns -1 without sending.
class PayloadBuffer {
 public:
  static constexpr uint32_t bytes = 360;
  static constexpr uint16_t capacity = bytes / 4;
  PayloadBuffer();
  ~PayloadBuffer();
  PayloadBuffer(const PayloadBuffer &) = delete;
  PayloadBuffer &operator=(const PayloadBuffer &) = delete;
  uint32_t *words() { return words_; }

 private:
  uint32_t *words_;
};

// Test seam: the next n allocations fail.
void payload_fail_next(int n);

}  // namespace VEGA_NS
