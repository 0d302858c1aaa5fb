// Binary trace points of the library. A record id is (argument words << 32) | (buffer << 16) | point; buffer 2
// is the event buffer, 1 the error buffer.
#ifndef PORTCODES_SRC_TRACE_H
#define PORTCODES_SRC_TRACE_H

#include <cstdint>
#include <initializer_list>

namespace portcodes::trace {

inline constexpr uint32_t error_buffer = 1;
inline constexpr uint32_t event_buffer = 2;

// Names of the two buffer files.
inline constexpr const char *event_buffer_name = "fwdlib/events";
inline constexpr const char *error_buffer_name = "fwdlib/errors";

constexpr uint64_t id(uint32_t words, uint32_t buffer, uint32_t point) {
  return (uint64_t{words} << 32) | (uint64_t{buffer} << 16) | point;
}
constexpr uint32_t buffer_of(uint64_t id) { return static_cast<uint32_t>(id >> 16) & 0xffffu; }
constexpr uint32_t words_of(uint64_t id) { return static_cast<uint32_t>(id >> 32) & 0xffu; }

// Opens the event and error buffers (what the platform's velkor_fwdlib_client_ltrace_init does for the library).
// Buffers already open are kept; 0 or the first failure. The first record written opens them too.
int open();

// Writes one record to the buffer its id names; dropped when that buffer cannot be opened.
void write(uint64_t id, std::initializer_list<uint64_t> words);

}  // namespace portcodes::trace

#endif
