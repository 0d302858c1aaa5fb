// The agent's four trace buffers.
#include <iterator>

#include "hostos/cerr/cerr.h"
#include "vlanea_internal.h"

extern "C" {
ltrace_handle_t dnx_ether_ea_trace_err = nullptr;
ltrace_handle_t dnx_ether_ea_trace_event = nullptr;
ltrace_handle_t dnx_ether_ea_trace_warn = nullptr;
ltrace_handle_t dnx_ether_ea_trace_info = nullptr;
}

namespace {

// What syslog says of a buffer that cannot be opened, by row of vlanea::kTraceBuffers.
const char *const kOpenFailure[] = {
    "%s: Failed to initiate err ltrace buffer: %s",
    "%s: Failed to initiate event ltrace buffer: %s",
    "%s: Failed to initiate warning ltrace buffer: %s",
    "%s: Failed to initiate info ltrace buffer: %s",
};
static_assert(std::size(kOpenFailure) == std::size(vlanea::kTraceBuffers));

}  // namespace

uint32_t dnx_ether_ea_ltrace_init(void) {
  // A buffer that cannot be opened costs its own traces only: the ones after it are opened all the same.
  return static_cast<uint32_t>(hostos::trace_rows::open(vlanea::kTraceBuffers, [](size_t row, int rc) {
    kq_syslog(0, kOpenFailure[row], "dnx_ether_ea_ltrace_init", cerr_strerror(rc));
  }));
}

void dnx_ether_ea_ltrace_close(void) { hostos::trace_rows::close(vlanea::kTraceBuffers); }

extern "C" {

ltrace_handle_t dnx_ether_ea_get_error_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[0]); }
ltrace_handle_t dnx_ether_ea_get_eve_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[1]); }
ltrace_handle_t dnx_ether_ea_get_warn_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[2]); }
ltrace_handle_t dnx_ether_ea_get_info_ltrace(void) { return hostos::trace_rows::handle(vlanea::kTraceBuffers[3]); }

}  // extern "C"
