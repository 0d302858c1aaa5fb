// Trace buffers, the typed trace writer and the syslog records.
#pragma once

#include <cstdint>

#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos/syslog/syslog.h"
#include "vlanea_msgs.h"  // the syslog records, from vlanea.syslog
#include "vlanea_tp.h"

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern ltrace_handle_t dnx_ether_ea_trace_err;
extern ltrace_handle_t dnx_ether_ea_trace_event;
extern ltrace_handle_t dnx_ether_ea_trace_warn;
extern ltrace_handle_t dnx_ether_ea_trace_info;
ltrace_handle_t dnx_ether_ea_get_error_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_eve_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_warn_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_info_ltrace(void);

}  // extern "C"
#pragma GCC visibility pop

// Opens the four buffers still closed, each whatever became of the others: 0, or the code of the first that failed
// (said in syslog; its handle stays null and its traces go nowhere).
uint32_t dnx_ether_ea_ltrace_init(void);
void dnx_ether_ea_ltrace_close(void);

namespace vlanea {

// The four buffers, in the order they open; each holds the catalogue buffer its name ends in.
inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"ether_ea/error", &dnx_ether_ea_trace_err, 64, 5120, 65536, 5242880},
    {"ether_ea/event", &dnx_ether_ea_trace_event, 64, 5120, 98304, 7864320},
    {"ether_ea/warn", &dnx_ether_ea_trace_warn, 64, 5120, 16384, 1310720},
    {"ether_ea/info", &dnx_ether_ea_trace_info, 64, 5120, 16384, 1310720},
};
using trace_rows = hostos::trace_rows::writer<tp::trace_catalogue, kTraceBuffers>;

// Writes point Id to its buffer with its argument words, each as the catalogue says (text or number).
template <uint64_t Id, class... A>
void trace(A... a) {
  trace_rows::write<Id>(a...);
}

}  // namespace vlanea
