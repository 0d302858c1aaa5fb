// The interface debug service: show data, bags and the texts of the dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sysdb/sysdb.h"
#include "vlanea_stats.h"

inline constexpr size_t VLANEA_DBG_OBJ_BUF = 500;
inline constexpr size_t VLANEA_DBG_PIDB_BUF = 4000;
inline constexpr size_t VLANEA_DBG_PMDB_BUF = 20000000;
inline constexpr size_t VLANEA_DBG_LINE = 100;
// Punt entries shown per interface at most (counts come from the mapper).
inline constexpr uint32_t VLANEA_DBG_MAX_PUNT = 1u << 20;
// Set-up failure of the debug thread's own: the step (1 context, 2 event manager, 3 show data) and the code.
inline constexpr uint32_t VLANEA_DBG_STEP_CTX = 1;
inline constexpr uint32_t VLANEA_DBG_STEP_EVM = 2;
inline constexpr uint32_t VLANEA_DBG_STEP_EDM = 3;

#pragma GCC visibility push(default)
extern "C" {
extern const bag_desc_t interface_debug_dump_bag;
extern const bag_desc_t table_entry_bag;
extern const bag_desc_t op_entry_bag;
extern const bag_desc_t op_stats_info_bag;
extern const bag_desc_t interface_debug_stats_dump_bag;
const bag_desc_t *interface_debug_dump_bag_getfn(void);
const bag_desc_t *table_entry_bag_getfn(void);
const bag_desc_t *op_entry_bag_getfn(void);
const bag_desc_t *op_stats_info_bag_getfn(void);
const bag_desc_t *interface_debug_stats_dump_bag_getfn(void);
extern char l2port_output_buffer[VLANEA_DBG_OBJ_BUF];
extern char l3intf_output_buffer[VLANEA_DBG_OBJ_BUF];
extern char l2intf_output_buffer[VLANEA_DBG_OBJ_BUF];
extern char extlif_output_buffer[VLANEA_DBG_OBJ_BUF];
extern char pidb_info_buffer[VLANEA_DBG_PIDB_BUF];
extern char pmdb_info_buffer[VLANEA_DBG_PMDB_BUF];
extern char temp_buffer[VLANEA_DBG_LINE];
// Bit 15 the kind flag, bit 14 the one-bit field, bits 0-13 (low | high << 8) for the kind, else plain.
void dpa_pmdb_prep_punt_key(uint16_t *key, uint32_t kind, uint32_t bit, uint32_t low, uint32_t high,
                            uint32_t plain);
// Swaps the 16-bit words at bytes 0 and 4, clears byte 6; the old word at 0.
uint16_t swt_func(void *record);
}  // extern "C"
#pragma GCC visibility pop

// The bag records the debug service encodes (its own layouts: booleans as 32-bit words, as the bags carry them).
struct vlanea_dbg_dump_rec {
  const char *l2intf_debug_string;
  const char *l2port_debug_string;
  const char *l3intf_debug_string;
  const char *extlif_debug_string;
  const char *pidb_debug_string;
  const char *pmdb_debug_string;
};
struct vlanea_dbg_table_rec {
  uint8_t table_type;
  uint32_t processing_time;
  uint32_t valid;
};
struct vlanea_dbg_op_rec {
  char time_stamp[32];
  uint8_t op_type;
  uint8_t intf_type;
  uint32_t batch_size;
  uint32_t processing_time;
  uint32_t valid;
  vlanea_dbg_table_rec table[VLANEA_PHASES];
};
struct vlanea_dbg_op_stats_rec {
  vlanea_dbg_op_rec op[VLANEA_OP_RING];
  uint8_t iter;
};
inline constexpr unsigned VLANEA_DBG_COUNTERS = 18;
struct vlanea_dbg_stats_rec {
  vlanea_dbg_op_stats_rec op_stats[VLANEA_OPS];
  uint32_t counters[VLANEA_DBG_COUNTERS];  // in the bag's order
};

// The one lock of the operation statistics: ring writes and the statistics dump's copy.
std::mutex &dnx_ether_ea_stats_mutex();
// The statistics dump's copy: the rings and the eighteen counters in the bag's order.
void dnx_ether_ea_stats_snapshot(vlanea_dbg_stats_rec *out);

// Show data of the debug thread.
int dnx_ether_ea_interface_debug_edm_init(void *evm);
int dnx_ether_ea_interface_debug_edm_handler(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dnx_ether_ea_interface_debug_edm_interface_data_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int dnx_ether_ea_interface_debug_edm_interface_stats_data_get(sysdb_edm_reply_t *reply,
                                                              const sysdb_edm_parsed_t *request);
// Ends the debug thread's loop (from the unload); the caller joins the thread, then tells it was joined.
void dnx_ether_ea_interface_debug_thread_stop(void);
void dnx_ether_ea_interface_debug_thread_joined(void);

// Texts of the dump.
void dpa_l2port_get_item_formatted(const dpa_l2port *obj);
void dpa_l3intf_get_item_formatted(const dpa_l3intf *obj);
void dpa_l2intf_get_item_formatted(const dpa_l2intf *obj);
void dpa_extlif_get_item_formatted(const dpa_extlif *obj);
void pidb_get_func(const dpa_pidb_ifinfo *info);
void pmdb_get_func(const dpa_pm_ifh_rec *rec);
void dnx_ether_ea_debug_interface_show_punt_entries(uint32_t ifh, const dpa_pm_ifh_rec *rec);
// Clears the first bytes of the port-mapper text and starts it anew.
void dnx_ether_ea_debug_pmdb_clear(size_t bytes);
