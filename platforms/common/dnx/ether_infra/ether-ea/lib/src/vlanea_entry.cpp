// The plug-in's entry, its operations table, the debug gate of the host's table, the thread starter and the
// library's own debug registration at load and unload.
#include <cstdlib>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/debug/debug.h"
#include "hostos/platform/platform.h"
#include "hostos/thread/thread.h"
#include "vlanea_internal.h"

extern "C" {
// Connects the library to its host. Loading the shared object registers the library's own debug
// events; the host then calls eth_ea_plat_lib_init_7, which stores the debug and trace tables in
// the globals here, hands back the operations table, looks up the node's slot and starts the debug
// thread. VLANEA_DEBUG goes through those globals, so it stays silent until that call has
// succeeded once. Unloading drops the debug registration during a dlclose and then stops the
// threads.
eth_ea_debug_fn_type dnx_eth_debug_fn = nullptr;
void *dnx_eth_debug_table = nullptr;
void *dnx_eth_trace_table = nullptr;
uint64_t DNX_ETH_TRACE_BUF_EVENT = 0;
uint64_t DNX_ETH_TRACE_BUF_DETAIL = 0;
uint64_t DNX_ETH_TRACE_BUF_PERIODIC = 0;
uint64_t DNX_ETH_TRACE_BUF_UNBULKED = 0;
pthread_t ether_ea_interface_debug_thread = 0;
// Serves two purposes: it is the record of the fatal event and also the base record passed along
// with all three events and to debug_register.
alignas(8) uint8_t _dnx_ether_ea_lib_fatal[192] = {};
alignas(8) uint8_t _dnx_ether_ea_lib_error[192] = {};
alignas(8) uint8_t _dnx_ether_ea_lib_info[192] = {};
}

namespace {

constexpr const char *entry_name = "eth_ea_plat_lib_init_7";
constexpr const char *debug_path = "/debug/dnx_ether_ea_lib/";
// -1 means the slot is not known; the byte getters then return 255.
int32_t node_slot = -1;

}  // namespace

// Looks up the record of the category in the host's table and reads the 64-bit word 8 bytes into
// it; non-zero means enabled. Category 5, for example, is read at 5 * ETH_EA_DEBUG_REC_SIZE + 8.
// The category is not range-checked, so callers must pass one the table has.
bool dnx_eth_debug_enabled(uint64_t category) {
  const auto table = reinterpret_cast<uintptr_t>(dnx_eth_debug_table);
  // A table address inside the first 4096 bytes counts as no table, which covers null and small
  // integers passed as pointers.
  if (dnx_eth_debug_fn == nullptr || table < 4096) return false;
  uint64_t enabled;
  // Copied bytewise, so the read does not depend on the record's alignment or declared type.
  std::memcpy(&enabled, reinterpret_cast<const uint8_t *>(table) + category * ETH_EA_DEBUG_REC_SIZE + 8, 8);
  return enabled != 0;
}

uint8_t dnx_vlan_ea_node_slot_byte() { return static_cast<uint8_t>(node_slot); }

uint32_t dnx_eth_ea_plat_get_lib_props(eth_ea_plat_conn_h_type, uint32_t *props, void *, void *) {
  return hostos::c_entry([&]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROPS, "%s: Entered\n", "dnx_eth_ea_plat_get_lib_props");
    if (props == nullptr) return VLANEA_ERR_INVALID_ARG;  // nowhere to put the word
    *props = VLANEA_LIB_PROPS;
    VLANEA_DEBUG(VLANEA_DBG_PROPS, "%s: prop 0x%x\n", "dnx_eth_ea_plat_get_lib_props", *props);
    return 0;
  });
}

// The host's MAC accounting slots have nothing to do on this platform.
uint32_t dnx_eth_ea_mac_acc_entry_add(void *, void *, void *) {
  // Returns 0 so the host sees success; the three pointers are neither read nor written.
  return hostos::c_entry([]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "dnx_eth_ea_mac_acc_entry_add");
    return 0;
  });
}

uint32_t dnx_eth_ea_mac_acc_entry_remove(void *, void *, void *) {
  return hostos::c_entry([]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "dnx_eth_ea_mac_acc_entry_remove");
    return 0;
  });
}

uint32_t dnx_eth_ea_mac_acc_free_entries_get(void *, void *, void *) {
  return hostos::c_entry([]() -> uint32_t {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "dnx_eth_ea_mac_acc_free_entries_get");
    return 0;
  });
}

// Every road has its slot; slots 13 to 15 are the host's own and stay empty.
const eth_ea_plat_ops_type dnx_eth_ea_plat_ops = {
    dnx_eth_ea_plat_bind,
    dnx_eth_ea_plat_unbind,
    dnx_eth_ea_plat_replay_notif,
    dnx_eth_ea_plat_get_lib_props,
    dnx_eth_ea_policy_create_v2,
    dnx_eth_ea_policy_update_v2,
    dnx_eth_ea_policy_delete_v2,
    dnx_eth_ea_add_bdl_pwhe_member_v2,
    dnx_eth_ea_delete_bdl_pwhe_member_v2,
    dnx_eth_ea_state_v2,
    dnx_eth_ea_propagate_remote_status,
    dnx_eth_ea_mac_acc_entry_add,
    dnx_eth_ea_mac_acc_entry_remove,
    nullptr,
    nullptr,
    nullptr,
    dnx_eth_ea_mac_acc_free_entries_get,
    dnx_eth_ea_intf_mac_update,
};

int dnx_ether_ea_thread_create(pthread_t *id, void *(*start)(void *)) {
  // The new thread starts with SIGRTMIN+6 and SIGRTMIN+10 blocked; the host thread keeps its own mask.
  pthread_t tid;
  const int rc = hostos_thread_create_masked(&tid, nullptr, start, nullptr);
  // Written on success only: after a failure the caller's id keeps its old value, which lets the
  // entry below see 0 and try again next time.
  if (rc == 0 && id != nullptr) *id = tid;
  return rc;
}

// A null argument sets rc and leaves the globals and *ops_out as they were, but the slot lookup
// and the thread start below run in both cases.
extern "C" uint32_t eth_ea_plat_lib_init_7(eth_ea_debug_fn_type debug_fn, void *debug_table, void *trace_table,
                                           void *conn, const eth_ea_plat_ops_type **ops_out) {
  return hostos::c_entry([&]() -> uint32_t {
    uint32_t rc = 0;
    if (debug_fn == nullptr || debug_table == nullptr || trace_table == nullptr || conn == nullptr ||
        ops_out == nullptr) {
      rc = VLANEA_ERR_INVALID_ARG;
    } else {
      // The globals come before the first VLANEA_DEBUG, since the macro tests and calls through
      // them.
      dnx_eth_debug_fn = debug_fn;
      dnx_eth_debug_table = debug_table;
      dnx_eth_trace_table = trace_table;
      VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "%s: Entered\n", entry_name);
      *ops_out = &dnx_eth_ea_plat_ops;
      // The trace table begins with four 64-bit handles, so it must be at least 32 bytes long.
      const auto *handles = static_cast<const uint64_t *>(trace_table);
      DNX_ETH_TRACE_BUF_EVENT = handles[0];
      DNX_ETH_TRACE_BUF_DETAIL = handles[1];
      DNX_ETH_TRACE_BUF_PERIODIC = handles[2];
      DNX_ETH_TRACE_BUF_UNBULKED = handles[3];
    }
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "%s: Exiting Process %s(rc %s)\n", entry_name, "DNX VLAN EA",
                 cerr_strerror(static_cast<int>(rc)));

    uint32_t nodeid = 0, kind = 0, rack = 0, cpu = 0, slot = 0, inst = 0;
    // Both calls must succeed; otherwise a slot found by an earlier entry is reset to -1 as well.
    if (platform_get_my_nodeid(&nodeid) == 0 && nodeid_extract_fields2(nodeid, &kind, &rack, &cpu, &slot, &inst) == 0)
      node_slot = static_cast<int32_t>(slot);
    else
      node_slot = -1;

    // One debug thread per library life: a repeated entry would leave the earlier thread unjoined.
    if (ether_ea_interface_debug_thread == 0) {
      // A failed start is traced and does not change rc: the host still gets its operations table.
      if (int trc =
              dnx_ether_ea_thread_create(&ether_ea_interface_debug_thread, ether_ea_interface_debug_thread_main);
          trc != 0)
        vlanea::trace<vlanea::tp::debug_thread_failed>(trc, trc);
    }
    return rc;
  });
}

extern "C" uint8_t dnx_ether_ea_get_slot(void) { return static_cast<uint8_t>(node_slot); }

uint32_t dnx_ether_ea_lib_debug_init(void) {
  struct event {
    uint8_t *rec;
    int index;
    const char *name;
  };
  const event events[] = {{_dnx_ether_ea_lib_fatal, 0, "fatal"},
                          {_dnx_ether_ea_lib_error, 1, "error"},
                          {_dnx_ether_ea_lib_info, 2, "info"}};
  // The first event that fails ends the set-up, so the path below is registered only with all
  // three records initialised.
  for (const event &e : events)
    if (debug_init_event(e.rec, _dnx_ether_ea_lib_fatal, e.index, 7, e.name, 1) != 0) return VLANEA_ERR_DEBUG_EVENT;
  if (debug_register(debug_path, _dnx_ether_ea_lib_fatal, nullptr, 0, 0, 0, 0) != 0) return VLANEA_ERR_DEBUG_REGISTER;
  return 0;
}

uint32_t dnx_ether_ea_lib_debug_cleanup(void) {
  return debug_cleanup(debug_path) != 0 ? VLANEA_ERR_DEBUG_CLEANUP : 0;
}

void dnx_ether_ea_dll_init(void) {
  // Only the variable's presence counts; an empty value skips the set-up too.
  if (std::getenv(HOSTOS_NO_DLLMAIN_ENV) != nullptr) return;
  _init_libc_globals();
  (void)dnx_ether_ea_lib_debug_init();  // the library works without its debug events
}

void dnx_ether_ea_dll_fini(void) {
  if (std::getenv(HOSTOS_NO_DLLMAIN_ENV) != nullptr) return;
  // Cleans up only when the unload comes from dlclose; at other times the registration is left in
  // place.
  if (__in_dlclose()) (void)dnx_ether_ea_lib_debug_cleanup();
}

namespace {

// Load and unload hooks of the shared object. The threads stop at every unload, NO_DLLMAIN or not: their code
// goes away with the library.
__attribute__((constructor)) void vlanea_loaded() { dnx_ether_ea_dll_init(); }
// The debug registration goes first, the threads last.
__attribute__((destructor)) void vlanea_unloading() {
  dnx_ether_ea_dll_fini();
  dnx_ether_ea_lib_threads_stop();
}

}  // namespace
