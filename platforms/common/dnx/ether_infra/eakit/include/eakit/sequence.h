// The create-sequence table of an Ethernet agent and its rollback: one row per creatable interface type with the
// sequence that builds a batch of that type and the routine that takes a batch of it back (a delete run on the
// entries that failed, or on the whole batch when a step failed for all of them).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace eakit {

// The row of a type, or null. Row has a 32-bit `intf_type`.
template <class Row>
const Row *sequence_of(std::span<const Row> rows, uint32_t intf_type) {
  for (const Row &r : rows)
    if (r.intf_type == intf_type) return &r;
  return nullptr;
}

// The entries a rollback takes back: every one (whole) or those whose status is set. May throw std::bad_alloc.
inline std::vector<uint32_t> rollback_entries(const uint32_t *status, uint32_t count, bool whole) {
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < count; i++)
    if (whole || status[i] != 0) idx.push_back(i);
  return idx;
}

// A whole-batch rollback publishes none of its entries: each still counted good takes the failing step's code.
inline void fail_the_good(uint32_t *status, std::span<const uint32_t> entries, uint32_t code) {
  for (uint32_t i : entries)
    if (status[i] == 0) status[i] = code;
}

// The entries that failed.
inline uint32_t failed_count(const uint32_t *status, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++) n += status[i] != 0 ? 1 : 0;
  return n;
}

}  // namespace eakit
