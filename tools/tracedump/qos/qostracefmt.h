// libqostracefmt: the QoS agent's trace buffers ("qos_ea/errors", "qos_ea/int_evts") as text, from the
// trace-show front end. -A all, -E the error categories, -I the event categories, beside the library's options.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/common/export.h"
#include "hostos/ltrace/ltrace.h"

// The agent's trace-point id: the point in bits 0-23, the category plus 1 in bits 24-29 (0 and 49-63 name
// none), bits 30-31 zero, the argument-word count in bits 32-39, the string mask from bit 40.
struct dpa_qosea_trace_id {
  static constexpr unsigned kCategories = 48;
  // The category, or 255 (and anything above 47) for a field that names none.
  static constexpr uint8_t category(uint64_t id) {
    return static_cast<uint8_t>(((static_cast<uint32_t>(id) & 0x3f000000u) - 0x01000000u) >> 24);
  }
  static constexpr uint64_t make(unsigned category, uint32_t point, unsigned count, uint64_t strmask = 0) {
    return (strmask << 40) | (static_cast<uint64_t>(count & 0xffu) << 32) |
           (static_cast<uint64_t>((category + 1) & 0x3fu) << 24) | (point & 0xffffffu);
  }
};

extern "C" {
HOSTOS_API int dpa_qosea_show_ltrace_main(int argc, char **argv);
HOSTOS_API int dpa_qosea_ltrace_decode(const ltrace_show_record *rec, void *ctx, char *out, int size);
int dpa_qosea_trace_filter(const ltrace_show_record *rec);
int dpa_qosea_ltrace_decode_int_err(const ltrace_show_record *rec, char *out, int size);
}

namespace qostracefmt {

// Where the option string's zeroed memory comes from; a test swaps it to make the allocation fail.
using option_calloc_fn = void *(*)(size_t, size_t);
extern option_calloc_fn option_calloc;

// The selection the last entry call left (the filter reads it while the show runs).
bool show_events();
bool show_errors();

}  // namespace qostracefmt
