// The debug gate of an Ethernet host's category table: a print of a category goes out only when the host gave a
// print function and the category's record enables it (its second 64-bit word non-zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace eakit {

// A table below the first page is no table (the host's records live in its own memory).
inline constexpr uintptr_t kDebugTableFloor = 4096;

inline bool debug_gate_open(bool have_print, const void *table, size_t record_size, uint64_t category) {
  const auto at = reinterpret_cast<uintptr_t>(table);
  if (!have_print || at < kDebugTableFloor) return false;
  uint64_t enabled;
  std::memcpy(&enabled, static_cast<const uint8_t *>(table) + category * record_size + 8, sizeof enabled);
  return enabled != 0;
}

}  // namespace eakit
