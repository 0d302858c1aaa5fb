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

// Points of the board model.
inline constexpr uint64_t init_done = id(0, event_buffer, 0x0a);           // start-up completed
inline constexpr uint64_t subport_limit = id(3, error_buffer, 0x05);       // (index, limit, port)
inline constexpr uint64_t index_refused = id(3, error_buffer, 0x20);       // (what, bay or index, port)
inline constexpr uint64_t divisor_zero = id(2, error_buffer, 0x21);        // (board type, port)
inline constexpr uint64_t data_file_unread = id(1, error_buffer, 0x22);    // (which table)
// What an index_refused record refused.
inline constexpr uint64_t refused_bay = 1, refused_port = 2, refused_subport_table = 3;

// Opens the event and error buffers (what the platform's velkor_fwdlib_client_ltrace_init does for the library).
// Buffers already open are kept; 0 or the first failure. The first record written opens them too.
int open();

// Writes one record to the buffer its id names; dropped when that buffer cannot be opened.
void write(uint64_t id, std::initializer_list<uint64_t> words);

}  // namespace portcodes::trace

#endif
