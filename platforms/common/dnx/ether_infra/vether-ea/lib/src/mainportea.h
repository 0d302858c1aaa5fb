// The main-port agent's shared state, its diagnostics (trace buffers, debug prints, syslog records) and the names
// its parts call each other by. Everything runs on the host's event-manager thread: no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/debug/debug.h"
#include "hostos/ethea/ethea.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos/syslog/syslog.h"
#include "mainportea/mac_port.h"
#include "mainportea_msgs.h"  // the syslog records, from mainportea.syslog
#include "mainportea_tp.h"

using cerrno = uint32_t;

// Exported (libmainportea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
void eth_intf_ea_plat_init(eth_intf_ea_plat_handles_type *handles, eth_intf_ea_plat_ops_type *ops);
extern void *vee_pd_hdl;
extern ltrace_handle_t dnx_veea_trace_err;
extern ltrace_handle_t dnx_veea_trace_event;
cerrno dpa_veea_ltrace_init(void);
void dpa_veea_ltrace_close(void);
ltrace_handle_t dpa_veea_get_error_ltrace(void);
ltrace_handle_t dpa_veea_get_eve_ltrace(void);
void dpa_vee_set_status(cerrno *status, cerrno code, uint32_t first, uint32_t end);
uint32_t dpa_vee_speed_2_pfi_iftype(uint8_t speed);
void dpa_vee_set_port_bw(void);
void dpa_vee_set_port_mtu(void);
void dpa_vee_set_port_ipg(void);
void dpa_vee_set_port_speed(void);
void dpa_vee_set_port_duplex(void);
void dpa_vee_set_port_auto_neg(void);
void dpa_vee_set_port_flowctrl(void);
void dpa_vee_set_port_loopback(void);
void dpa_vee_set_port_state(void);
void dpa_vee_set_port_carrier_delay(void);
}  // extern "C"
#pragma GCC visibility pop

namespace mainportea {

// ---- Diagnostics ----

inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"veea/error", &dnx_veea_trace_err, 64, 5120, 4096, 327680},
    {"veea/event", &dnx_veea_trace_event, 64, 5120, 16384, 1310720},
};
using trace_rows = hostos::trace_rows::writer<tp::trace_catalogue, kTraceBuffers>;

template <uint64_t Id, class... A>
void trace(A... a) {
  trace_rows::write<Id>(a...);
}

// The debug categories of the agent's debug library: error prints, event prints.
inline const void *err_category() { return &dnx_vee_dbg_event_types[0]; }
inline const void *event_category() { return &dnx_vee_dbg_event_types[1]; }

// The error-text module of the agent's codes.
inline constexpr uint32_t kCerrModule = 6209;
inline constexpr const char *kCerrName = "cerrno/libmainportea_cerror";
inline constexpr const char *kClientName = "dnx_vether_ea";

// Status of every interface of a batch that came with a missing array.
inline constexpr cerrno kBadBatch = 0x4c208400;
// The router type on which the host serves PFC MIB data itself.
inline constexpr uint32_t kRouterTypeNoPfcMib = 17;

// ---- Process-wide state ----

inline constexpr uint32_t kUnits = 8;
inline constexpr uint32_t kPpPorts = 256;

struct agent_state {
  void *evm = nullptr;
  uint64_t bind_ctx = 0;  // its address goes to the vether server
  vee_mac_port_in_type mac_in{};
  vee_mac_port_ops_type mac_ops{};
  void *mac_lib = nullptr;
  uint32_t npu_mask = 0;
  bool resync_pending = false;
  bool npu_mask_rcvd = false;
  bool svr_delete_all_req = false;
  uint32_t ifh_table[kUnits][kPpPorts] = {};
  void *show_lib = nullptr;
};
agent_state &state();
// Tests: back to the state of a fresh load.
void reset_state_for_tests();

// The plug-in folder (a platform path) and the plug-ins' file names.
inline constexpr const char *kPluginDir = "/pkg/lib/vether/";
inline constexpr const char *kMacPortLib = "libdnx_vether_mac_port.so";
inline constexpr const char *kShowLib = "libdnx_vether_show.so";
// Opens plug-in `file` of the plug-in folder with the platform mode: the folder and the file must be owned by root
// or by this process's user and writable by nobody else. NULL when refused or not loadable (said in the debug
// output, with the reason in *why: CERR_POSIX_ENOENT, _EPERM or _EIO).
void *open_plugin(const char *file, int mode, int *why);

// The MAC-port plug-in: loaded once at the end of the start.
void mac_port_load();

// ---- Slots and callbacks ----

void intf_create(eth_intf_ea_plat_create_req_type *req);
void intf_delete(eth_intf_ea_plat_delete_req_type *req);

}  // namespace mainportea

// The debug prints: the category, the fixed prefix with the reporting function and line, then the message.
#define VEE_DBG_IN(cat, fn, fmt, ...) \
  buginf(mainportea::cat##_category(), 0, 1, "vEther EA DLL: %s %d - " fmt, fn, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VEE_DBG(cat, fmt, ...) VEE_DBG_IN(cat, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VEE_ERR(fmt, ...) VEE_DBG(err, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VEE_EVT(fmt, ...) VEE_DBG(event, fmt __VA_OPT__(, ) __VA_ARGS__)
