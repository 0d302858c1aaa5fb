// ethtracedump: the VLAN Ethernet agent's trace buffers as text.
//   -V  "ether_ea/event" and "ether_ea/info";  -E  "ether_ea/error" and "ether_ea/warn"
// and the trace-show library's common options (-f FILE, -i LOCATION, -n COUNT, -t), which only the library reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/ltrace/ltrace.h"

// The agent's trace-point id: the point in bits 0-31, the argument-word count in bits 32-39, the string mask from
// bit 40.
struct ether_ea_trace_id {
  static constexpr uint32_t kLastTp = 808;  // points above it are the agent's writer-only rows
  static constexpr uint32_t tp(uint64_t id) { return static_cast<uint32_t>(id); }
  static constexpr unsigned count(uint64_t id) { return static_cast<unsigned>((id >> 32) & 0xffu); }
  static constexpr uint64_t strmask(uint64_t id) { return id >> 40; }
  static constexpr uint64_t make(uint32_t tp, unsigned count, uint64_t strmask = 0) {
    return (strmask << 40) | (static_cast<uint64_t>(count & 0xffu) << 32) | tp;
  }
};

// The decoder callback handed to ltrace_show: 0 with the record's line in out (cut to size), or -1 with out
// untouched for an id that is not one of the agent's points 1-808 with its own count and mask.
int ether_ea_ltrace_decode(const ltrace_show_record *rec, void *ctx, char *out, int size);
// The lookup and the printing of one row, with the same results; only the callback calls it.
int ether_ea_ltrace_format(const ltrace_show_record *rec, char *out, int size);

int ethtracedump_main(int argc, char **argv);

namespace ethtracedump {

// Where the joined option string's memory comes from; a test swaps it to make the allocation fail or to count.
struct option_memory {
  void *(*alloc)(size_t);
  void (*release)(void *);
};
option_memory &memory();

}  // namespace ethtracedump
