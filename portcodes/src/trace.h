// Binary trace points of the library. The points are declared in portcodes.tracepoints, from which the build
// generates portcodes_tp.h (each point's record id, its buffer and the table the decoders read). A record id is
// (argument words << 32) | (buffer << 16) | point; buffer 2 is the event buffer, 1 the error buffer.
#ifndef PORTCODES_SRC_TRACE_H
#define PORTCODES_SRC_TRACE_H

#include <cstdint>

#include "hostos/ltrace/trace_rows.h"
#include "portcodes_tp.h"

namespace portcodes::trace {

// Where the buffers' handles are kept.
extern ltrace_handle_t event_handle;
extern ltrace_handle_t error_handle;

// The two buffer files, in the order they open.
inline constexpr hostos::trace_rows::buffer buffers[] = {{"fwdlib/events", &event_handle},
                                                         {"fwdlib/errors", &error_handle}};
using rows = hostos::trace_rows::writer<trace_catalogue, buffers>;

// What an index_refused record refused.
inline constexpr uint64_t refused_bay = 1, refused_port = 2, refused_subport_table = 3;

// Opens the event and error buffers (what the platform's velkor_fwdlib_client_ltrace_init does for the library).
// Buffers already open are kept; 0 or the first failure. The first record written opens them too.
int open();
// Opens them unless that was tried already: the PIC constructors trace without a start-up before them.
void open_once();

// Writes point Id with its words to the buffer its catalogue row names; dropped when that buffer cannot be opened.
template <uint64_t Id, class... A>
void write(A... a) {
  open_once();
  rows::write<Id>(a...);
}

}  // namespace portcodes::trace

#endif
