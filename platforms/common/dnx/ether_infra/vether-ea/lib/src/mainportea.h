// The main-port agent's shared state, its diagnostics (trace buffers, debug prints, syslog records) and the names
// its parts call each other by. Everything runs on the host's event-manager thread: no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "eakit/replay.h"
#include "hostos/debug/debug.h"
#include "hostos/ethea/ethea.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos/npuobj/npuobj.h"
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
// The fabric state of an interface changed: the vether server's notice. Answers 0.
int dpa_vee_fia_update_intf(uint32_t ifh, uint8_t fia_state);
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
// A show request the show-controller plug-in cannot serve (not loadable, or without the function).
inline constexpr cerrno kShowUnavailable = 0x58410200;
// The router type on which the host serves PFC MIB data itself.
inline constexpr uint32_t kRouterTypeNoPfcMib = 17;

// ---- Process-wide state ----

inline constexpr uint32_t kUnits = 8;
inline constexpr uint32_t kPpPorts = 256;

// One interface of a replay: listed by the PIDB, marked until the host creates it again.
struct vee_replay_rec {
  uint32_t ifh;
  uint32_t parent_ifh;
  uint32_t mark;
};
using vee_replay_node_type = eakit::replay_node<vee_replay_rec>;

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
  // The replay tree: every node in one array, linked from the root; a null root is no tree.
  vee_replay_node_type *replay_nodes = nullptr;
  avl_node *replay_root = nullptr;
  uint32_t replay_count = 0;

  agent_state() = default;
  agent_state(const agent_state &) = delete;
  agent_state &operator=(const agent_state &) = delete;
  // A tree left by a replay the host never ended goes with the library.
  ~agent_state() { delete[] replay_nodes; }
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

// What a create finds of its handle in the replay tree: no tree (not replaying), held (its mark now cleared: the
// create is tolerant), or not held.
enum class replay_hit { no_tree, held, not_held };
replay_hit replay_tree_take(uint32_t ifh);

}  // namespace mainportea

// The debug prints: the category, the fixed prefix with the reporting function and line, then the message.
#define VEE_DBG_IN(cat, fn, fmt, ...) \
  buginf(mainportea::cat##_category(), 0, 1, "vEther EA DLL: %s %d - " fmt, fn, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VEE_DBG(cat, fmt, ...) VEE_DBG_IN(cat, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VEE_ERR(fmt, ...) VEE_DBG(err, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VEE_EVT(fmt, ...) VEE_DBG(event, fmt __VA_OPT__(, ) __VA_ARGS__)

// The slots, callbacks and entries the host, the vether server, the object client and the MAC-port plug-in call.
extern "C" {
void dpa_vether_ea_intf_update(eth_intf_ea_plat_update_req_type *req);
void dpa_vether_ea_replay_cb(void *unused);
void dpa_vether_ea_svr_delete_all_cb(void *unused);
void dpa_vether_ea_dpa_cb(void *ctx, const dpa_notify_msg *msg);
void dpa_vether_ea_replay_end(void *arg);
cerrno dpa_vether_ea_fetch_all_phy_idbs(int32_t *count, uint32_t **ifhs);
void dpa_vether_ea_trigger_replay(int32_t count, const uint32_t *ifhs);
void dpa_vether_ea_delete_all_interface_svr(void);
void dpa_vether_npu_notify_handler(uint8_t npu, uint8_t up);
int dpa_vether_ea_ifh_compare(const void *a, const void *b);
uint32_t dpa_vether_ea_get_oper_data(void *req, void *a2, void *a3, void *a4, void *a5);
uint32_t dpa_vether_ea_get_pfc_mib_data(void *req, void *a2, void *a3, void *a4, void *a5);
}
