// The library's entry: its error codes, host globals, lifecycle and the debug gate of the host's table.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

// Platform error codes of the agent's own checks.
inline constexpr uint32_t VLANEA_ERR_INVALID_ARG = 0x4C210400;
inline constexpr uint32_t VLANEA_ERR_DEBUG_EVENT = 0x4C212000;
inline constexpr uint32_t VLANEA_ERR_DEBUG_REGISTER = 0x4C212200;
inline constexpr uint32_t VLANEA_ERR_DEBUG_CLEANUP = 0x4C212400;
inline constexpr uint32_t VLANEA_LIB_PROPS = 0x6C;

// Debug categories of the host's table.
inline constexpr uint64_t VLANEA_DBG_PROPS = 1;
inline constexpr uint64_t VLANEA_DBG_FAIL = 4;
inline constexpr uint64_t VLANEA_DBG_PROGRESS = 5;

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern eth_ea_debug_fn_type dnx_eth_debug_fn;
extern void *dnx_eth_debug_table;
extern void *dnx_eth_trace_table;
extern uint64_t DNX_ETH_TRACE_BUF_EVENT;
extern uint64_t DNX_ETH_TRACE_BUF_DETAIL;
extern uint64_t DNX_ETH_TRACE_BUF_PERIODIC;
extern uint64_t DNX_ETH_TRACE_BUF_UNBULKED;
extern pthread_t ether_ea_interface_debug_thread;
extern uint8_t _dnx_ether_ea_lib_fatal[192];
extern uint8_t _dnx_ether_ea_lib_error[192];
extern uint8_t _dnx_ether_ea_lib_info[192];

uint32_t eth_ea_plat_lib_init_7(eth_ea_debug_fn_type debug_fn, void *debug_table, void *trace_table, void *conn,
                                const eth_ea_plat_ops_type **ops_out);
uint8_t dnx_ether_ea_get_slot(void);
uint8_t dnx_ether_ea_get_rack(void);

}  // extern "C"
#pragma GCC visibility pop

uint32_t dnx_eth_ea_plat_get_lib_props(eth_ea_plat_conn_h_type conn, uint32_t *props, void *a3, void *a4);
uint32_t dnx_eth_ea_mac_acc_entry_add(void *a1, void *a2, void *a3);
uint32_t dnx_eth_ea_mac_acc_entry_remove(void *a1, void *a2, void *a3);
uint32_t dnx_eth_ea_mac_acc_free_entries_get(void *a1, void *a2, void *a3);
extern const eth_ea_plat_ops_type dnx_eth_ea_plat_ops;
int dnx_ether_ea_thread_create(pthread_t *id, void *(*start)(void *));
uint32_t dnx_ether_ea_lib_debug_init(void);
uint32_t dnx_ether_ea_lib_debug_cleanup(void);
void dnx_ether_ea_dll_init(void);
void dnx_ether_ea_dll_fini(void);
void *ether_ea_interface_debug_thread_main(void *arg);
// Ends the library's threads (forwarder loop stopped, both threads joined); the unload runs it, so no thread of
// the library outlives its code. Safe to call when none runs.
void dnx_ether_ea_lib_threads_stop(void);

// The debug gate of the host's table.
bool dnx_eth_debug_enabled(uint64_t category);
#define VLANEA_DEBUG(cat, ...)                                   \
  do {                                                           \
    if (dnx_eth_debug_enabled(cat)) dnx_eth_debug_fn((cat), __VA_ARGS__); \
  } while (0)

// Hooks of the host's show and server start-up; nothing is left to do in them.
#pragma GCC visibility push(default)
extern "C" uint32_t dnx_ether_ea_show_edm_init(void);
extern "C" uint32_t dnx_ether_ea_svr_init(void);
#pragma GCC visibility pop
