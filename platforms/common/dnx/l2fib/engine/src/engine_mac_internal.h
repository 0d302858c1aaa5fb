// The engine's MAC learning: OLP record layouts, the lookup table's lock and the log records it queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "engine_internal.h"

#pragma GCC visibility push(default)
extern "C" {
extern ltrace_handle_t dnx_l2fib_vpls_mac_err_ltrace;
extern ltrace_handle_t dnx_l2fib_vpls_mac_evt_ltrace;
extern ltrace_handle_t dnx_l2fib_vpls_mac_det_ltrace;
extern uint32_t G_pw_lif_start;
extern uint32_t G_pw_lif_end;
void jer_usd_mac_new_learn_cb(int port_or_dest, uint32_t lif_or_label, const uint8_t *mac, uint32_t type, uint32_t is_pw,
                              uint32_t j2);
void jer_usd_l2_age_cb(const uint8_t *mac, uint32_t port_or_dest, uint32_t lif_or_label, uint32_t is_pw);
void dnx_l2fib_throttle_learning_callback(uint32_t throttle);
void dnx_l2fib_mac_event_log_entry_add_to_dtree(uint64_t *key, const uint8_t *mac);
void dnx_l2fib_mac_event_log_entry_delete_from_dtree(const uint64_t *key);
const char *mac_event_log_event_to_str(uint32_t code);
}
#pragma GCC visibility pop

namespace engine::mac {

inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"dnx-l2fib/vpls_mac/errors", &dnx_l2fib_vpls_mac_err_ltrace},
    {"dnx-l2fib/vpls_mac/events", &dnx_l2fib_vpls_mac_evt_ltrace},
    {"dnx-l2fib/vpls_mac/detail", &dnx_l2fib_vpls_mac_det_ltrace},
};
using rows = hostos::trace_rows::writer<l2fib::tp::trace_catalogue, kTraceBuffers>;
template <uint64_t Id, class... A>
void trace(A... a) {
  rows::write<Id>(a...);
}

// A MAC as the three 16-bit words the trace rows carry.
inline uint64_t mac_word(const uint8_t *mac, int i) { return static_cast<uint64_t>(mac[2 * i]) << 8 | mac[2 * i + 1]; }

// Queues a log record on the core's logger queue; 0, or the queue's code (the record is freed then).
uint32_t log_event(const uint8_t *mac, const l2fib::mac_log_entry &entry);
// The wall clock in seconds, as the log records carry it.
int64_t now_seconds();

// The OLP header offset in a frame, set by the distribution init.
extern uint32_t g_olp_offset;

}  // namespace engine::mac
