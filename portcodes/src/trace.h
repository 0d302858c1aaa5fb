// Binary trace points of the library. The points are declared in portcodes.tracepoints, from which the build
// generates portcodes_tp.h (each point's record id and the table the decoders read). A record id is
// (argument words << 32) | (buffer << 16) | point; buffer 2 is the event buffer, 1 the error buffer.
#ifndef PORTCODES_SRC_TRACE_H
#define PORTCODES_SRC_TRACE_H

#include <cstdint>
#include <initializer_list>

#include "portcodes_tp.h"

namespace portcodes::trace {

inline constexpr uint32_t error_buffer = 1;
inline constexpr uint32_t event_buffer = 2;

// Names of the two buffer files.
inline constexpr const char *event_buffer_name = "fwdlib/events";
inline constexpr const char *error_buffer_name = "fwdlib/errors";

constexpr uint32_t buffer_of(uint64_t id) { return static_cast<uint32_t>(id >> 16) & 0xffffu; }
constexpr uint32_t words_of(uint64_t id) { return static_cast<uint32_t>(id >> 32) & 0xffu; }
static_assert(errors_buffer == error_buffer && events_buffer == event_buffer, "the catalogue's buffer codes");

// What an index_refused record refused.
inline constexpr uint64_t refused_bay = 1, refused_port = 2, refused_subport_table = 3;

// Opens the event and error buffers (what the platform's velkor_fwdlib_client_ltrace_init does for the library).
// Buffers already open are kept; 0 or the first failure. The first record written opens them too.
int open();

// Writes one record to the buffer its id names; dropped when that buffer cannot be opened.
void write(uint64_t id, std::initializer_list<uint64_t> words);

}  // namespace portcodes::trace

#endif
