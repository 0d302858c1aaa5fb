// The agent's trace buffers and its small exported utilities.
#include <iterator>

#include "hostos/cerr/cerr.h"
#include "mainportea.h"

extern "C" {
ltrace_handle_t dnx_veea_trace_err = nullptr;
ltrace_handle_t dnx_veea_trace_event = nullptr;
}

namespace {

// What syslog says of a buffer that cannot be opened, by row of mainportea::kTraceBuffers.
const char *const kOpenFailure[] = {
    "%s: Failed to initiate err ltrace buffer: %s",
    "%s: Failed to initiate event ltrace buffer: %s",
};
static_assert(std::size(kOpenFailure) == std::size(mainportea::kTraceBuffers));

// Interface type by speed code 1..8.
constexpr uint32_t kIfTypeBySpeed[] = {15, 30, 197, 87, 198, 73, 204, 205};

}  // namespace

extern "C" {

cerrno dpa_veea_ltrace_init(void) {
  // The event buffer is worth nothing without the error buffer: a failure stops at the buffer that failed.
  return static_cast<cerrno>(hostos::trace_rows::open(
      mainportea::kTraceBuffers,
      [](size_t row, int rc) {
        kq_syslog(0, kOpenFailure[row], "dpa_veea_ltrace_init", cerr_strerror(static_cast<uint32_t>(rc)));
      },
      true));
}

void dpa_veea_ltrace_close(void) { hostos::trace_rows::close(mainportea::kTraceBuffers); }

ltrace_handle_t dpa_veea_get_error_ltrace(void) { return hostos::trace_rows::handle(mainportea::kTraceBuffers[0]); }
ltrace_handle_t dpa_veea_get_eve_ltrace(void) { return hostos::trace_rows::handle(mainportea::kTraceBuffers[1]); }

void dpa_vee_set_status(cerrno *status, cerrno code, uint32_t first, uint32_t end) {
  if (status == nullptr) return;
  for (uint32_t i = first; i < end; i++) status[i] = code;
}

uint32_t dpa_vee_speed_2_pfi_iftype(uint8_t speed) {
  return speed >= 1 && speed <= std::size(kIfTypeBySpeed) ? kIfTypeBySpeed[speed - 1] : 0;
}

// Port settings reach the NPU through the port object; these hooks stay for callers that still name them.
void dpa_vee_set_port_bw(void) {}
void dpa_vee_set_port_mtu(void) {}
void dpa_vee_set_port_ipg(void) {}
void dpa_vee_set_port_speed(void) {}
void dpa_vee_set_port_duplex(void) {}
void dpa_vee_set_port_auto_neg(void) {}
void dpa_vee_set_port_flowctrl(void) {}
void dpa_vee_set_port_loopback(void) {}
void dpa_vee_set_port_state(void) {}
void dpa_vee_set_port_carrier_delay(void) {}

}  // extern "C"
