// Internal routines and state of the VLAN Ethernet agent plug-in, shared between its sources (and the white-box
// tests). Exported names keep C linkage; everything else is hidden by the version script.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/syslog/syslog.h"
#include "vlanea_tp.h"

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

// Per-NPU VRRP context of the virtual-MAC database.
inline constexpr size_t VLANEA_VRRP_CTX_SIZE = 25092;

// The exported names (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {

// ---- Entry and library globals ----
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

// ---- Traces and syslog ----
extern ltrace_handle_t dnx_ether_ea_trace_err;
extern ltrace_handle_t dnx_ether_ea_trace_event;
extern ltrace_handle_t dnx_ether_ea_trace_warn;
extern ltrace_handle_t dnx_ether_ea_trace_info;
ltrace_handle_t dnx_ether_ea_get_error_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_eve_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_warn_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_info_ltrace(void);

extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_config_error;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_error;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_hsrp_no_support;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_hsrp_support;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_max_vrrp;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp;
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_config_error_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_error_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_hsrp_no_support_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_hsrp_support_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_max_vrrp_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp_getfn(void);
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_config_error;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_error;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_hsrp_no_support;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_hsrp_support;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_max_vrrp;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_vrrp_hsrp;
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_config_error_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_error_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_hsrp_no_support_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_hsrp_support_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_max_vrrp_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_vrrp_hsrp_getfn(void);

// ---- Binding ----
struct dnx_vlan_ea_plat_conn_type {
  void *evm;
  uint32_t nodeid;
};
struct dnx_vrrp_ctx_type {
  uint32_t initialised;
  uint8_t *npu_ctx;  // max NPUs x VLANEA_VRRP_CTX_SIZE bytes
};
extern dnx_vlan_ea_plat_conn_type dnx_vlan_ea_plat_conn;
extern uint32_t vlan_ea_fwd_connected;  // every access atomic: the forwarder thread writes it
extern dnx_vrrp_ctx_type dnx_vrrp_ctx;
struct imc_conn;
extern imc_conn *g_imc_conn_ctx;

// ---- Port-mapper producer ----
extern uint64_t pon_done_npu_mask;  // NPUs whose bring-up is done (0: all) for the resend

// ---- Field updates the host calls ----
uint32_t dnx_eth_ea_parent_bundle_mtu_change(uint32_t ifh, uint32_t bundle);
int dnx_ether_ea_is_bundle_member(uint32_t ifh);
int dnx_ether_ea_has_sub_intf(uint32_t ifh);
uint32_t dnx_ether_ea_bcmdpa_sub_intf_wide_data_update(uint32_t ifh, uint64_t npu_mask, uint16_t inner_vlan);
uint32_t dnx_eth_ea_get_mtu(uint32_t ifh, uint32_t *mtu);

// ---- Operation statistics ----
struct table_entry {
  uint8_t table_type;
  uint32_t processing_time;
  bool valid;
};
struct op_entry {
  char time_stamp[32];
  uint8_t op_type;
  uint8_t intf_type;
  uint32_t batch_size;
  uint32_t processing_time;
  bool valid;
  table_entry table[7];
};
static_assert(sizeof(op_entry) == 132, "op_entry is 132 bytes");
inline constexpr unsigned VLANEA_OP_RING = 50;
inline constexpr unsigned VLANEA_OPS = 5;
inline constexpr unsigned VLANEA_PHASES = 7;
struct op_stats_info {
  op_entry op[VLANEA_OP_RING];
  uint8_t iter;
};
extern op_stats_info g_op_stats[VLANEA_OPS];
void init_interface_action_stats(void);

// Every operation counter: X(table, operation) gives successful_<table>_<operation>s and failed_..., advanced by
// successful_<operation>_<table>_number_update and failed_....
#define VLANEA_FOR_EACH_COUNTER(X)                                                                     \
  X(l2intf, create) X(l2intf, update) X(l2intf, delete) X(l3intf, create) X(l3intf, update)           \
  X(l3intf, delete) X(l2port, create) X(l2port, update) X(l2port, delete) X(fhrp, create) X(fhrp, update) \
  X(fhrp, delete)
#define VLANEA_COUNTER_DECL(table, op)                \
  extern uint32_t successful_##table##_##op##s;       \
  extern uint32_t failed_##table##_##op##s;           \
  void successful_##op##_##table##_number_update(void); \
  void failed_##op##_##table##_number_update(void);
VLANEA_FOR_EACH_COUNTER(VLANEA_COUNTER_DECL)
#undef VLANEA_COUNTER_DECL

// ---- Replay state the roads read ----
extern uint32_t REPLAY_FLAG;  // 1 while a replay runs
void dnx_ether_ea_clear_mark(uint32_t count, const uint32_t *ifhs);

// ---- NPU object builders the host's neighbours call ----
uint32_t dnx_ether_ea_bcmdpa_sub_intf_get_pic(uint32_t ifh, uint64_t *pics, uint32_t *count,
                                              const dpa_pidb_ifinfo *info, const eth_intf_policy_ext_type *plcy);
uint32_t dnx_ether_ea_bundle_sub_update_pic(uint64_t *pics, uint32_t *count, uint16_t lag_id, uint64_t npu_mask);
uint32_t dnx_ether_ea_update_pic_array(eth_ea_pic_list_type *list, const uint64_t *pics, uint32_t count);
uint32_t dnx_ether_ea_is_reserved_vlan(uint32_t vlan);

}  // extern "C"
#pragma GCC visibility pop

// ---- Internal routines (hidden) ----

// Entry and lifecycle.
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

// Traces and syslog. Opens the four buffers still closed, each whatever became of the others: 0, or the code of
// the first that failed (said in syslog; its handle stays null and its traces go nowhere).
uint32_t dnx_ether_ea_ltrace_init(void);
void dnx_ether_ea_ltrace_close(void);

namespace vlanea {

constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// The buffer of a catalogue point, by its row: 0 error, 1 event, 2 warn, 3 info (-1: not a point).
constexpr int buffer_of(uint64_t id) {
  for (const auto &p : tp::trace_points)
    if (p.id == id)
      return same_text(p.buffer, "error")   ? 0
             : same_text(p.buffer, "event") ? 1
             : same_text(p.buffer, "warn")  ? 2
             : same_text(p.buffer, "info")  ? 3
                                            : -1;
  return -1;
}

ltrace_handle_t trace_handle(int buffer);

// Writes point Id with its argument words to its buffer; numbers are widened to 64-bit words.
template <uint64_t Id, class... A>
void trace(A... a) {
  constexpr int buffer = buffer_of(Id);
  static_assert(buffer >= 0, "not a point of the catalogue");
  static_assert(LTRACE_ID_COUNT(Id) == sizeof...(A), "argument words differ from the catalogue");
  static_assert(LTRACE_ID_STRMASK(Id) == 0, "points with strings go through trace_str");
  const ltrace_handle_t h = trace_handle(buffer);
  if constexpr (sizeof...(A) == 0) {
    _ltrace(h, Id);
  } else {
    const uint64_t w[] = {static_cast<uint64_t>(a)...};
    if constexpr (sizeof...(A) == 1) _ltrace_1(h, Id, w[0]);
    if constexpr (sizeof...(A) == 2) _ltrace_2(h, Id, w[0], w[1]);
    if constexpr (sizeof...(A) == 3) _ltrace_3(h, Id, w[0], w[1], w[2]);
    if constexpr (sizeof...(A) == 4) _ltrace_4(h, Id, w[0], w[1], w[2], w[3]);
    if constexpr (sizeof...(A) == 5) _ltrace_5(h, Id, w[0], w[1], w[2], w[3], w[4]);
    if constexpr (sizeof...(A) == 6) _ltrace_6(h, Id, w[0], w[1], w[2], w[3], w[4], w[5]);
    if constexpr (sizeof...(A) == 7) _ltrace_7(h, Id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  }
}

// A point with string arguments: the caller passes each argument as the catalogue's mask says (const char * for
// a string, a 64-bit word otherwise).
template <uint64_t Id, class... A>
void trace_str(A... a) {
  constexpr int buffer = buffer_of(Id);
  static_assert(buffer >= 0 && LTRACE_ID_COUNT(Id) == sizeof...(A) && LTRACE_ID_STRMASK(Id) != 0);
  _lstrace(trace_handle(buffer), Id, a...);
}

// The connected flag as the threads see it.
inline std::atomic_ref<uint32_t> fwd_connected() { return std::atomic_ref<uint32_t>(vlan_ea_fwd_connected); }

}  // namespace vlanea

// Operation statistics.
void dnx_ether_ea_update_op_stats(uint32_t op, uint32_t intf_type, uint32_t batch_size, const struct timeval *start,
                                  const struct timeval *end);
void dnx_ether_ea_update_table_stats(uint32_t op, uint32_t phase, const struct timeval *start,
                                     const struct timeval *end, int accumulate);
void dnx_ether_ea_clear_table_stats(uint32_t op);
uint32_t dnx_ether_ea_time_diff_ms(const struct timeval *start, const struct timeval *end);

// Binding.
uint32_t dnx_eth_ea_plat_bind(void *evm, eth_ea_plat_conn_h_type *conn_out);
uint32_t dnx_eth_ea_plat_unbind(eth_ea_plat_conn_h_type *conn);
uint32_t dnx_eth_ea_propagate_remote_status(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t first_ifh,
                                            void *a4, uint32_t status);
int dnx_vlan_ea_fwd_notifier(uint32_t event, void *ctx);
int dnx_vlan_ea_qos_notifier(uint32_t status);
void *dnx_vlan_ea_fwd_conn_thread_main(void *arg);
// Port-mapper producer callback given at bind: the resend of every interface to the consumer that asks.
void dnx_vlan_ea_pm_producer_cb(uint16_t dest, uint64_t npu_mask, void *ctx);
uint32_t dnx_vlan_ea_board_type(void);
bool dnx_vlan_ea_high_scale(void);
uint32_t dnx_vlan_ea_node_slot(void);

// Interface queries and predicates.
const char *dnx_eth_ea_intf_type_string(uint32_t type);
bool dnx_eth_plcy_physical_check(uint32_t type);
bool dnx_eth_plcy_physical_subintf_check(uint32_t type);
bool dnx_eth_plcy_bndl_check(uint32_t type);
bool dnx_eth_plcy_bundle_check(uint32_t type);
bool dnx_eth_plcy_bundle_subintf_check(uint32_t type);
bool dnx_eth_plcy_subintf_check(uint32_t type);
bool dnx_eth_plcy_l2_subintf_check(uint32_t type);
bool dnx_eth_plcy_l3_subintf_check(uint32_t type);
bool dnx_eth_plcy_pwhe_check(uint32_t type);
bool dnx_eth_plcy_etm_mode_support_check(uint32_t type);
bool dnx_vlan_ea_valid_intfc_type(uint32_t type);
bool dnx_eth_plcy_valid(eth_intf_policy_ext_type plcy);
bool dnx_ether_ea_is_j2(void);
void dnx_eth_ea_get_l2intf_fwd_proto(uint32_t plcy_flags, const eth_intf_policy_ext_type *plcy, uint16_t *proto);
int dnx_eth_ea_sub_intf_check_encap_changed(const eth_intf_policy_ext_type *old_plcy,
                                            const eth_intf_policy_ext_type *new_plcy);
void dnx_eth_ea_get_ifh_name(uint32_t ifh, char *name);
uint32_t dnx_ether_ea_get_ifh_mac(uint32_t ifh, uint8_t *mac);
uint32_t dnx_ether_ea_get_ifh_mac_bulk(uint32_t count, const uint32_t *ifhs, uint8_t *macs, uint32_t *codes);
uint32_t dnx_ether_ea_get_mtu_bulk(uint32_t count, const uint32_t *ifhs, uint32_t *mtus);
uint32_t dnx_ether_ea_get_bvi_data_bulk(uint32_t count, const uint32_t *ifhs, uint8_t *records, uint32_t *codes);
uint32_t dnx_ether_ea_get_etm_mode_bulk(uint32_t type, uint32_t count, const uint32_t *ifhs,
                                        const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs,
                                        uint32_t *etm, uint32_t *codes);

// Interface lookups and PIDB settings.
uint32_t platform_get_my_slot(void);
void dnx_vlan_ea_set_rack(uint8_t rack);
uint32_t dnx_eth_ea_get_parent_lag_id(uint32_t ifh, uint16_t *lag_id);
uint8_t dnx_eth_ea_get_bvi_op_mode(uint32_t direction);
void dnx_eth_ea_bvi_op_mode_forget(void);
uint16_t dnx_ether_ea_tpid_code(uint16_t tpid);
pidb_vlan_ref dnx_ether_ea_pack_vlan_ref(uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid);
pidb_vlan_rewrite dnx_ether_ea_pack_vlan_rewrite(const ofa_rewrite_info *info);
pidb_subif_flags dnx_ether_ea_subif_flags(const eth_intf_policy_ext_type *plcy);
uint32_t dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(uint32_t ifh, uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid,
                                               void *ctx);
uint32_t dnx_ether_ea_set_pidb_vlan_rewrite(uint32_t ifh, const ofa_rewrite_info *info);
uint32_t dnx_ether_ea_set_pidb_sub_intf_flags(uint32_t ifh, const eth_intf_policy_ext_type *plcy);

// CFM maintenance points of an interface's l2intf: keys (level << 32) | (direction << 40) | handle, level 0-7,
// direction 0 before 1.
uint32_t dnx_ether_ea_get_cfm_caps_bulk(const uint32_t *ifhs, uint32_t count, uint32_t *found);
void dnx_cfmnonoff_update_mp_entries(uint32_t ifh, uint32_t deleted_by_l2);
void dpa_cfm_lmep_reconfig_on_encap_chg(uint32_t ifh, uint16_t outer_vlan, uint16_t outer_tpid, uint16_t inner_vlan,
                                        uint16_t inner_tpid);
void dnx_cfm_mark_lmep_deleted(uint32_t ifh);
void dnx_cfm_update_npu_mask_nonoff_bdl(uint32_t ifh, uint64_t npu_mask, uint32_t mp_bm, uint8_t l2intf_update_done,
                                        uint32_t mask_valid);

// Port-mapper producer: one record per interface of the batch, all in one message to dest (0xffff: every
// consumer). The out bundle list gets each distinct bundle of the physical ports given; the member list is read
// for operations 5-7 only. Always 0.
uint32_t dnx_vlan_ea_pm_producer_send(uint16_t dest, uint8_t oper, const uint32_t *ifhs, uint32_t count,
                                      uint32_t *bundles, uint32_t *bundle_count, const uint32_t *members,
                                      uint32_t member_count);
void dnx_vlan_ea_pm_producer_send_specific_npus(uint16_t dest);
void dnx_vlan_ea_replicate_subifs(const uint32_t *ifhs, uint32_t count, uint16_t dest);
// Every sub-interface of a parent into out (hint: the expected count). 0 or the PIDB's code.
int dnx_ether_ea_list_sub_ints(uint32_t parent, uint32_t hint, std::vector<uint32_t> &out);
// Forgets what the producer keeps for the process (the SPA mode read from the NPU).
void dnx_vlan_ea_pm_forget(void);

// Interface field updates and the tunnelling ethertype.
uint32_t dnx_ether_ea_handle_qinq_etype_update(uint32_t ifh, eth_intf_policy_ext_type new_plcy,
                                              eth_intf_policy_ext_type old_plcy);
int dnx_ether_ea_dpa_eth_plcy_tunn_etype_delta_in(uint32_t *non_default, uint16_t *etype,
                                                  eth_intf_policy_ext_type old_plcy,
                                                  eth_intf_policy_ext_type new_plcy);
uint32_t dnx_ether_ea_bcmdpa_update_intf_field(uint32_t sub, uint32_t parent, uint32_t flags, uint32_t non_default,
                                               uint16_t etype, uint32_t check_only);
void dnx_ether_ea_dpa_port_ethertype_update(uint32_t ifh, uint32_t non_default, uint16_t etype);
// The PIDB ethertype kind of a port's TPID 1, as the create writes it and every later change keeps it: 1 for a
// dot1q tunnelling TPID of its own, 0 for 0x88a8, the ordinary outer tag (so that dot1ad sub-interfaces stay
// possible on the port).
inline uint32_t vlanea_pidb_etype_kind(uint16_t tpid1) { return tpid1 != 0x88A8 ? 1 : 0; }
uint32_t dnx_ether_ea_dpa_port_update_field_tpid1(uint32_t ifh, uint16_t tpid);
uint32_t dnx_ether_ea_bcmdpa_update_port_field(uint32_t ifh, uint32_t op);
uint32_t dnx_ether_ea_bcmdpa_wide_data_update(uint32_t ifh, uint64_t npu_mask, uint32_t sub_flag);

// The operator's name of a VLAN rewrite (ingress operation code; the dot1ad form for TPID 0x88a8) into a 32-byte
// buffer.
void dnx_eth_ea_rewrite_type_string(char *buf, uint32_t code, uint16_t tpid);

// ---- Sub-interface L2 interfaces: encapsulation match, rewrite, VLAN ranges ----
// A list holds 64 entries and an outer list built from ranges may need one more for the VLAN-4095 entry.
inline constexpr uint32_t VLANEA_MAX_RANGES = 63;
inline constexpr uint32_t VLANEA_VLAN_ANY = 0x2001;
inline constexpr uint32_t VLANEA_RC_NO_MORE_RANGES = 0x4F9C2200;
uint32_t dnx_ether_ea_get_encap_info(uint32_t ifh, const eth_intf_policy_ext_type *plcy,
                                     l2intf_match_encap_list *outer, l2intf_match_encap_list *inner,
                                     uint32_t *criteria, uint32_t *inner_any, uint32_t *exact, uint32_t *l2_intf_type,
                                     uint32_t port_update);
uint32_t dnx_eth_ea_sub_intf_get_rw_profile(uint32_t ifh, const eth_intf_policy_ext_type *plcy,
                                            ofa_rewrite_info *ingress, ofa_rewrite_info *egress);
uint32_t sub_intf_vlan_range_create(uint32_t intf_type, uint32_t ifh, uint32_t parent,
                                    const l2intf_match_encap_list *outer, const l2intf_match_encap_list *inner,
                                    const eth_ea_ul_mbrs_type *mbrs, uint32_t update, uint64_t npu_mask);
// A range object records the sub-interface it was made for (owner): a create that finds the key taken answers 0
// when the owner's own (*made counts the objects it did create), else the store's code; a delete leaves another
// owner's object alone and counts one already gone as done.
uint32_t dnx_eth_ea_vlan_range_handle_create(const uint32_t *members, uint32_t count, uint64_t range, uint32_t tpid,
                                             uint32_t update, uint64_t npu_mask, uint32_t inner, uint32_t owner,
                                             uint32_t *made);
uint32_t dnx_eth_ea_vlan_range_handle_delete(const uint32_t *members, uint32_t count, uint64_t range, uint32_t tpid,
                                             uint32_t update, uint64_t npu_mask, uint32_t inner, uint32_t owner);
// The ports that carry a sub-interface's range objects (the parent, or a first-generation bundle's members); false
// when it gets none.
bool vlanea_range_members(uint32_t intf_type, uint32_t parent, const eth_ea_ul_mbrs_type *mbrs,
                          std::vector<uint32_t> &out);
// The owner recorded on a range object (0: none recorded); 0 or the read's code.
uint32_t vlanea_range_owner(uint32_t member, uint64_t range, uint32_t inner, uint32_t *owner);
// One range object: its port, VLANs, list (inner 1) and owner.
struct vlanea_range_ref {
  uint32_t member;
  uint16_t low, high;
  uint8_t inner;
  uint32_t owner;
};
// The range objects a sub-interface's match lists ask for: one per member and list entry that is a range.
void vlanea_range_wanted(uint32_t intf_type, uint32_t parent, const l2intf_match_encap_list *outer,
                         const l2intf_match_encap_list *inner, const eth_ea_ul_mbrs_type *mbrs,
                         std::vector<vlanea_range_ref> &out);
// Every range object of the store, in key order; 0 or the walk's code (traced; out holds what was read).
uint32_t vlanea_range_objects(std::vector<vlanea_range_ref> &out);
// Deletes the objects of `objects` that `owner` owns and `keep` does not name.
void vlanea_range_release(uint32_t owner, const std::vector<vlanea_range_ref> &objects,
                          const std::vector<vlanea_range_ref> &keep);
// The VLANs of sub-interface records checked before anything is written: tags and ranges a record's encapsulation
// cannot match (VLAN 4095 and past it, the priority VLAN 0 on a routed sub-interface's outer tag, ranges whose ends
// are reversed, entries of one list that overlap), and ranges that overlap one another sub-interface holds on the
// same port (in the store or earlier in the batch) fail their entry with 22 and a trace. which: the entries to
// check (null: all).
void vlanea_vlan_check(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       const uint8_t *which, uint32_t *status);
// Whether a sub-interface's encapsulation changed, its VLAN ranges included.
bool vlanea_encap_changed(const eth_intf_policy_ext_type &old_plcy, const eth_intf_policy_ext_type &new_plcy);
uint32_t vlan_range_upd(uint32_t member, uint64_t npu_mask, uint16_t low, uint16_t high, uint32_t inner);
// etm: one ETM mode flag per sub-interface (null: all 0); base_mbrs: the parent bundles' members (null: none).
uint32_t l2intf_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       const uint32_t *etm, uint32_t *status);

// ---- Extended LIFs ----
uint32_t dnx_ether_ea_sub_intf_extlif_update(uint32_t count, const uint32_t *ifhs, uint32_t *status,
                                             const uint64_t *npu_masks, const ofa_rewrite_info *ingress);
// Sends an extlif list of k objects and writes each failure into status[index[j]] of the object's interface.
void dnx_ether_ea_extlif_batch_send(ofa_batch_list *list, uint32_t k, const uint32_t *index, const uint32_t *ifhs,
                                    uint32_t *status);
// Extended-LIF lists being filled: the interface of each object (index), full lists sent and a refused object
// failing its interface's entry of status (when still 0) with its code and a trace. index is sized by the user.
struct extlif_lists {
  const uint32_t *ifhs;
  uint32_t *status;
  std::vector<uint32_t> index;
  ofa_batch_list *list = nullptr;
  uint32_t k = 0;

  ~extlif_lists();
  bool fresh();
  void send();
  void add(uint32_t i, uint32_t npu, dpa_extlif *o, uint32_t op);
  void refuse(uint32_t i, uint32_t npu, dpa_extlif *o, uint32_t rc);
};
void extlif_data_collect(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, uint64_t *masks, uint32_t *status);
uint32_t dnx_ether_ea_extlif_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                    const eth_intf_policy_ext_type *plcys, uint32_t *status);

// ---- PIDB entries, QoS destinations and PICs of new sub-interfaces and BVIs ----
inline constexpr uint32_t VLANEA_MAX_PICS = 16;  // PIC scratch per sub-interface
// The bulk records as handed to dpa_pidb_if_entry_bulk_add (false: no memory).
bool sub_intf_pidb_bulk_record(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                               const eth_intf_policy_ext_type *plcys, std::vector<uint8_t> &rec);
bool bvi_pidb_bulk_record(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                          std::vector<uint8_t> &rec);
uint32_t sub_intf_pidb_bulk_add(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                const eth_intf_policy_ext_type *plcys, uint32_t *status);
uint32_t bvi_pidb_bulk_add(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           uint32_t *status);
uint32_t sub_intf_destmap_create(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                 uint32_t *status);
uint32_t sub_intf_destination_create(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                     uint32_t *status);
// pics: VLANEA_MAX_PICS per sub-interface.
void sub_intf_populate_pic(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           uint64_t *pics, uint32_t *pic_counts, uint32_t *status);

// ---- Objects of created main interfaces and the recipes the create road fills in place ----
// mbrs: one member list per bundle (null: none); etm: one ETM mode flag per interface (null: all 0).
uint32_t l2port_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs, const uint32_t *etm,
                       uint32_t *status);
uint32_t main_l2intf_create(uint32_t intf_type, const uint32_t *ifh, const eth_intf_policy_ext_type *plcy,
                            const uint32_t *etm, uint32_t *status);
uint32_t l3intf_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const uint32_t *etm, uint32_t *status);
// The L2 main interface's LIF written into its l2port at once; the write's transaction id into *trans.
uint32_t dnx_ether_ea_l2_main_lif_update(uint32_t ifh, uint32_t lif, uint64_t *trans);
// What an L3 sub-interface's l3intf takes from its parent and the platform.
struct sub_l3intf_data {
  uint64_t parent_mask;
  uint8_t parent_mac[6];
  uint8_t parent_core;
  uint32_t etm;
  uint32_t ttl;
  uint32_t pseudo_core;
  uint32_t parent_mtu;
  uint32_t own_mtu;  // the interface manager's MTU of the sub-interface (0: none)
};
uint32_t sub_intf_l3intf_mtu(const eth_intf_policy_ext_type &p, uint32_t parent_mtu, uint32_t own_mtu);
dpa_l3intf *sub_intf_l3intf_object(uint32_t intf_type, uint32_t ifh, const eth_intf_policy_ext_type &p,
                                   const sub_l3intf_data &d);
dpa_lagport *bundle_lagport_mtu_object(uint32_t ifh, uint16_t l3_mtu);
dpa_fhrp *sub_intf_fhrp_object(uint32_t intf_type, uint32_t ifh, uint32_t parent, uint64_t parent_mask);

// ---- Interface delete: per-type routines (also the create road's rollback) and member moves ----
// The time of a table step, charged to the delete (replacing) or, during a rollback, added to the create.
class vlanea_step_timer {
 public:
  explicit vlanea_step_timer(uint32_t rollback);
  void done(uint32_t phase);

 private:
  uint32_t rollback_;
  struct timeval start_;
};
struct timeval vlanea_now(void);

struct bdl_member_update_req {
  uint64_t npu_mask;       // not read by the member update
  uint32_t npu_mask_valid; // not read by the member update
  uint32_t parent_ifh;
  uint32_t add;
  uint32_t bundle_lif;
  uint32_t bundle_lif_valid;
  uint32_t parent_type;
};
uint32_t bdl_member_update(uint32_t member, const bdl_member_update_req *req);
void dnx_ether_ea_l2port_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status);
void dnx_ether_ea_l3intf_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status);
void dnx_ether_ea_l2intf_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status);
uint32_t dnx_ether_ea_extlif_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                    const eth_intf_policy_ext_type *plcys, uint32_t *status);
void dnx_ether_ea_vrid_table_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, uint32_t *status);
uint32_t physical_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                              const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback);
uint32_t bdl_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs, uint32_t *status,
                         uint32_t rollback);
uint32_t pwhe_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                          const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback);
uint32_t bvi_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback);

// ---- Interface create: the working arrays of one call, its sequences and their rollback ----
struct vlanea_create_ctx {
  uint32_t intf_type;
  uint32_t count;
  const uint32_t *ifhs;
  eth_ea_idb_h_type *idbs;
  eth_intf_policy_ext_type *ext;
  uint32_t *status;
  uint32_t *etm;
  uint32_t *cfm;
  const eth_ea_ul_mbrs_type *mbrs;       // one per bundle or PWHE (null: none)
  const eth_ea_ul_mbrs_type *base_mbrs;  // one per sub-interface (null: none)
  eth_ea_pic_list_type *pics;
};
// The interfaces of the batch that failed.
uint32_t vlanea_create_failed(const vlanea_create_ctx &c);
// Undoes the failed interfaces (whole: the whole batch) with the type's delete routine, on scratch statuses; a
// whole-batch undo gives every interface still counted good the failing step's code.
void vlanea_create_rollback(const vlanea_create_ctx &c, bool whole, uint32_t code);
// A member list as it may be read: a count with no handles counts as empty.
uint32_t vlanea_member_count(const eth_ea_ul_mbrs_type *mbrs, uint32_t i, uint32_t ifh);
uint32_t physical_intf_create(const vlanea_create_ctx &c);
uint32_t bdl_intf_create(const vlanea_create_ctx &c);
uint32_t pwhe_intf_create(const vlanea_create_ctx &c);
uint32_t bvi_intf_create(const vlanea_create_ctx &c);
// Sub-interfaces: 0, or the code of a whole-batch step (the batch is then undone).
uint32_t l2_sub_intf_create(const vlanea_create_ctx &c);
uint32_t l3_sub_intf_create(const vlanea_create_ctx &c);
uint32_t dnx_eth_ea_policy_sanity_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                        const uint32_t *status_array, const uint32_t *status_ok_count,
                                        const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                        const eth_if_plcy_enc_type *const *policy_array);
uint32_t dnx_eth_ea_policy_create_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array, const eth_if_plcy_enc_type *const *policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options,
                                     eth_ea_pic_list_type *pic_list_array, void *unused13,
                                     const uint32_t *attr_count_array, const eth_ea_attr_type *const *attr_list_array);

// Hooks of the host's show and server start-up; nothing is left to do in them.
#pragma GCC visibility push(default)
extern "C" uint32_t dnx_ether_ea_show_edm_init(void);
extern "C" uint32_t dnx_ether_ea_svr_init(void);
#pragma GCC visibility pop
// Sub-interface deletes. cfm: one capability flag per interface (null: none); base_mbrs: the parents' members.
uint32_t sub_intf_vlan_range_delete(uint32_t intf_type, uint32_t ifh, uint32_t parent,
                                    const l2intf_match_encap_list *outer, const l2intf_match_encap_list *inner,
                                    const eth_ea_ul_mbrs_type *mbrs, uint32_t update, uint64_t npu_mask);
uint32_t l2intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       uint32_t *status);
uint32_t dnx_ether_ea_destmap_delete(uint32_t count, const uint32_t *ifhs, uint32_t *status);
uint32_t l2_sub_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                            const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                            const uint32_t *cfm, uint32_t *status, uint32_t rollback);
uint32_t l3_sub_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                            const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                            const uint32_t *cfm, uint32_t *status, uint32_t rollback);
uint32_t dnx_eth_ea_policy_delete_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array, const eth_if_plcy_enc_type *const *policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options);

// ---- Bundle and PWHE member add and delete, and the NPU updates that follow a member change ----
uint32_t bdl_pwhe_member_sanity_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                      const uint32_t *status_array, const uint32_t *status_ok_count,
                                      const uint32_t *handle_array, const eth_ea_idb_h_type *idb_ptr_array,
                                      const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                      const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array);
uint32_t dnx_eth_ea_add_bdl_pwhe_member_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                           uint32_t *status_array, uint32_t *status_ok_count,
                                           const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                           const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                           const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array, void *unused12,
                                           eth_ea_pic_list_type *pic_list);
uint32_t dnx_eth_ea_delete_bdl_pwhe_member_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                              uint32_t *status_array, uint32_t *status_ok_count,
                                              const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                              const eth_ea_ul_mbrs_type *affected_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *new_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *affected_base_ul_mbrs_array,
                                              const eth_ea_ul_mbrs_type *new_base_ul_mbrs_array, void *unused12,
                                              eth_ea_pic_list_type *pic_list);
// NPUs are 0-7: a mask bit beyond is an error wherever masks are computed.
inline constexpr uint32_t VLANEA_MAX_MEMBER_NPU = 7;
// The OR of the members' NPU masks; -1 for a null list or output, else the first failing lookup's code (the
// earlier members' bits stay) or 22 for a member beyond NPU 7.
uint32_t dnx_eth_bdl_pwhe_get_npu_mask(const eth_ea_ul_mbrs_type *list, uint64_t *mask);
// The NPUs where the parent gains its first member (add) or loses its last (delete).
uint32_t dnx_eth_bundle_util_get_mask_change(uint32_t ifh, const eth_ea_ul_mbrs_type *base,
                                             const eth_ea_ul_mbrs_type *changed, uint32_t is_add, uint64_t *mask);
uint32_t dnx_eth_pwhe_util_get_mask_change(uint32_t ifh, const eth_ea_ul_mbrs_type *base,
                                           const eth_ea_ul_mbrs_type *changed, uint32_t is_add, uint64_t *mask);
void dnx_ether_ea_add_bdl_pwhe_mem_extlif_create(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                                 eth_ea_idb_h_type *idb_ptr_array,
                                                 const eth_ea_ul_mbrs_type *new_base,
                                                 const eth_ea_ul_mbrs_type *affected_base,
                                                 const uint32_t *status_array);
void dnx_ether_ea_del_bdl_pwhe_mem_extlif_delete(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                                 const eth_ea_ul_mbrs_type *new_base,
                                                 const eth_ea_ul_mbrs_type *affected_base);
void add_del_bdl_mem_fhrp_update(uint32_t batch_size, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                 const uint64_t *npu_masks, const uint32_t *status_array);
void bdl_update(uint32_t ifh, uint32_t is_l2, const bdl_member_update_req *req);
uint32_t bdl_mem_upd_l2intf_update(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                   const eth_ea_ul_mbrs_type *affected_base, const bdl_member_update_req *reqs,
                                   const uint32_t *status_array, uint32_t do_extlif);
void add_del_bdl_mem_upd_l3_sub_fhrp_updt(uint32_t batch_size, const uint32_t *handle_array, const uint64_t *npu_masks,
                                          uint32_t *status_array);
void bdl_mem_upd_populate_pic(uint32_t batch_size, const uint32_t *handle_array, const uint64_t *npu_masks,
                              eth_ea_pic_list_type *pic_list);
uint32_t bdl_mem_upd_l3intf_update(uint32_t batch_size, const uint32_t *handle_array,
                                   const bdl_member_update_req *reqs, uint32_t *status_array);
// ---- VRRP and HSRP virtual-MAC database and the interface MAC update ----
#include <cstddef>
#include <string>

// A virtual MAC as the host hands it: the address and its permit flag (0 reserved, else permitted).
struct fhrp_mac_entry {
  uint8_t mac[6];
  uint8_t permit;
};
static_assert(sizeof(fhrp_mac_entry) == 7, "virtual-MAC entry is 7 bytes");
// IPv4 or IPv6 VRID record of a VRID table (the reserved record uses the bitmap only): a bit per internal VRID,
// then the FHRP type flags of each.
struct fhrp_vrid_rec {
  uint8_t bmap[32];
  uint8_t type[256];
};
static_assert(sizeof(fhrp_vrid_rec) == 288 && offsetof(fhrp_vrid_rec, type) == 32, "VRID record");
// The configured VRID of each internal VRID (0xffff free) and two family bits per internal VRID (2k IPv4,
// 2k + 1 IPv6).
struct fhrp_vrid_array {
  uint16_t cfg_vrid[256];
  uint8_t family[64];
};
static_assert(sizeof(fhrp_vrid_array) == 576 && offsetof(fhrp_vrid_array, family) == 512, "VRID array");
inline constexpr uint16_t FHRP_VRID_FREE = 0xffff;
// One VRID-table client object, released by its owner on every path.
class vlanea_fhrp_obj {
 public:
  vlanea_fhrp_obj() : obj_(dpa_fhrp_ctor()) {}
  ~vlanea_fhrp_obj() { dpa_fhrp_dtor(obj_); }
  vlanea_fhrp_obj(const vlanea_fhrp_obj &) = delete;
  vlanea_fhrp_obj &operator=(const vlanea_fhrp_obj &) = delete;
  explicit operator bool() const { return obj_ != nullptr; }
  dpa_fhrp *get() const { return obj_; }

 private:
  dpa_fhrp *obj_;
};
inline constexpr uint32_t FHRP_MAX_CFG_VRID = 4096;
inline constexpr uint32_t FHRP_MAX_GLOBAL_VRIDS = 255;
inline constexpr uint8_t FHRP_TYPE_VRRP = 0x20, FHRP_TYPE_HSRP = 0x10;
inline constexpr uint8_t FHRP_IP_V4 = 1, FHRP_IP_V6 = 2;
inline constexpr uint8_t FHRP_HSRP_V1 = 4, FHRP_HSRP_V2 = 8;
enum fhrp_change : uint32_t {
  FHRP_OFF_TO_RSVD = 0,
  FHRP_RSVD_TO_PERMIT = 1,
  FHRP_OFF_TO_PERMIT = 2,
  FHRP_PERMIT_TO_OFF = 3,
  FHRP_PERMIT_TO_RSVD = 4,
  FHRP_RSVD_TO_OFF = 5,
};
enum vrrp_mode : uint8_t { VRRP_MODE_RSVD = 0, VRRP_MODE_PERMIT = 1, VRRP_MODE_OFF = 2 };
struct vrrp_vrid_entry {
  uint16_t permit_cnt;
  uint16_t rsvd_cnt;
  uint8_t mode;
};
static_assert(sizeof(vrrp_vrid_entry) == 6, "VRID entry is 6 bytes");
// One NPU's view of the configured VRIDs (in the array bind allocates, VLANEA_VRRP_CTX_SIZE bytes each).
struct vrrp_npu_ctx {
  uint16_t rsvd_permit_cnt;
  uint32_t rsvd_permit_bmap[FHRP_MAX_CFG_VRID / 32];
  vrrp_vrid_entry entry[FHRP_MAX_CFG_VRID];
};
static_assert(sizeof(vrrp_npu_ctx) == VLANEA_VRRP_CTX_SIZE && offsetof(vrrp_npu_ctx, rsvd_permit_bmap) == 4 &&
                  offsetof(vrrp_npu_ctx, entry) == 516,
              "per-NPU VRRP context");
// The card-wide use of configured VRIDs: a bit each, the number of NPUs holding it, and the bits set.
struct vrrp_global_tbl {
  uint8_t bmap[FHRP_MAX_CFG_VRID / 8];
  uint8_t ref[FHRP_MAX_CFG_VRID];
  uint8_t global_cnt;
};
extern vrrp_global_tbl dnx_vrrp_global;
// NPU n's context (null when the database is not set up or n is beyond the NPUs of the card).
vrrp_npu_ctx *dnx_vrrp_npu(uint32_t npu);
// Forgets the card-wide table and the kept VRRP scale setting (a new library life).
void dnx_vrrp_forget(void);

int dnx_fhrp_mac_type(const uint8_t *mac, uint8_t *fhrp_type, uint8_t *ip_type, uint8_t *proto_ver);
// The configured VRID a virtual MAC stands for.
uint32_t dnx_fhrp_cfg_vrid(const uint8_t *mac, uint8_t proto_ver);
uint32_t dnx_eth_ea_fhrp_wrapper(uint32_t change, const fhrp_mac_entry *new_entry, const fhrp_mac_entry *old_entry,
                                 uint32_t ifh, uint64_t npu_mask, uint8_t *is_v4, fhrp_vrid_rec *v4,
                                 uint8_t *is_v6, fhrp_vrid_rec *v6, uint8_t *is_prgm_hw, fhrp_vrid_rec *rsvd,
                                 uint8_t *rsvd_changed, uint8_t *array_changed, fhrp_vrid_array *array,
                                 uint16_t *ref_cnt);
void dnx_vrrp_update_global_vrid_cnt(uint32_t npu, uint32_t cfg_vrid, uint32_t is_add);
uint32_t dnx_vrrp_update_bndl(uint32_t ifh, uint32_t new_mask, uint32_t old_mask, const fhrp_vrid_rec *v4,
                              const fhrp_vrid_rec *v6, const fhrp_vrid_rec *rsvd, const fhrp_vrid_array *array);
bool dnx_ether_ea_vrrp_scale_is_enable(void);
// The database's invariants (bits against counts, card-wide references against NPUs); an empty string when they
// hold, else the first broken one. Debug builds assert it after every change.
std::string dnx_vrrp_db_check(void);
// An interface's VRID array against its reference count (empty when they agree).
std::string dnx_vrrp_array_check(const fhrp_vrid_array &array, uint16_t ref_cnt);

// Slot 17 and its steps.
uint32_t dnx_eth_ea_intf_mac_update(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                    uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                    eth_ea_idb_h_type *idb_ptr_array, const uint32_t *new_counts,
                                    const uint8_t *const *new_lists, const uint32_t *old_counts,
                                    const uint8_t *const *old_lists, uint32_t best_effort);
uint32_t dnx_eth_ucast_macs_compare(uint32_t ifh, uint64_t npu_mask, const fhrp_mac_entry *new_list,
                                    uint32_t new_count, const fhrp_mac_entry *old_list, uint32_t old_count,
                                    uint8_t *is_v4, fhrp_vrid_rec *v4, uint8_t *is_v6, fhrp_vrid_rec *v6,
                                    uint8_t *is_prgm_hw, fhrp_vrid_rec *rsvd, uint8_t *rsvd_changed,
                                    uint8_t *array_changed, fhrp_vrid_array *array, uint16_t *ref_cnt);
uint32_t dnx_ether_ea_l3_sub_intf_fhrp_update(uint32_t count, const uint32_t *ifhs, const dpa_fhrp *src,
                                              uint8_t update_flag, uint32_t *status);
// ---- Interface state, update, mode conversion and replay ----
uint32_t dnx_eth_ea_state_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                             uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                             eth_ea_idb_h_type *idb_ptr_array, const uint32_t *if_state_array);
// Change-mask bits of eth_if_plcy_compare the update road acts on.
inline constexpr uint32_t VLANEA_CHG_L2_FLAGS = 0x4;
inline constexpr uint32_t VLANEA_CHG_L2_PROTO = 0x10;
inline constexpr uint32_t VLANEA_CHG_MAC = 0x20;
inline constexpr uint32_t VLANEA_CHG_TUNNEL_ETYPE = 0x800;
inline constexpr uint32_t VLANEA_CHG_MTU = 0x40000;
// Batched update steps over the new records and change masks; an entry whose status is set takes a placeholder.
void main_l2intf_fwd_proto_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                  const uint32_t *masks, uint32_t *status);
// 0, or 12 when its port-mapper list cannot be allocated.
uint32_t l3intf_mac_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           const uint32_t *masks, uint32_t *status);
void bvi_intf_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                     const uint32_t *masks, uint32_t *status);
inline constexpr uint8_t VLANEA_PLCY_FLAG_L2 = 0x2;
inline constexpr uint8_t VLANEA_PLCY_FLAG_XCONNECT = 0x4;
// A bundle's own LAG MTU (second-generation ASIC only).
void bdl_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                    const uint32_t *masks, uint32_t *status);
// The tunnelling ethertype of every interface of the batch; a refusal goes to the entry's status.
void main_qinq_etype_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *new_plcys,
                            const eth_intf_policy_ext_type *old_plcys, uint32_t *status);
// Cross-connect ids of the good L2 (or ethertype-changed) physical ports and bundles, and their port-mapper record
// (operation 2 for bundles, 8 otherwise). 0, or 12 when the list cannot be allocated.
uint32_t main_xconnect_pm_update(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                 const eth_intf_policy_ext_type *plcys, const uint32_t *masks, uint32_t *status);
// PWHE: the L3 MAC, then the tunnelling ethertype. 0, or the MAC step's code.
uint32_t pwhe_intf_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *new_plcys,
                          const eth_intf_policy_ext_type *old_plcys, const uint32_t *masks, uint32_t *status);
// L3 sub-interfaces: the encapsulation checks and MTU reads, then the L3 MTU of those whose MTU changed. 0, or the
// code of a failed read or allocation (the batch fails).
uint32_t l3_sub_intf_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                const uint32_t *masks, uint32_t *status);
// Physical ports in a bundle: their MTU as a member MTU of the bundle's LAG (second-generation ASIC only).
void bdl_mem_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                        const uint32_t *masks, uint32_t *status);
// ---- Slot 5: the update operation, the sub-interfaces' L2 interface update and the L2/L3 mode change ----
uint32_t dnx_eth_ea_policy_update_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array,
                                     const eth_if_plcy_enc_type *const *new_policy_array,
                                     const eth_if_plcy_enc_type *const *old_policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, void *unused12,
                                     uint32_t options);
inline constexpr uint32_t VLANEA_CHG_ENCAP = 0x80;
inline constexpr uint32_t VLANEA_CHG_REWRITE = 0x100;
inline constexpr uint32_t VLANEA_CHG_ADMIN = 0x200;
// The l2intf objects, VLAN ranges, PIDB entries and extended LIFs of changed sub-interfaces. cfm: one capability
// flag per interface (null: none). 12 when the work area cannot be had; for L2 sub-interfaces on a card with
// extended LIFs their update's result; else 0 (per-interface failures in status).
uint32_t l2intf_update(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *new_plcys, const eth_intf_policy_ext_type *old_plcys,
                       const uint32_t *masks, const eth_ea_ul_mbrs_type *base_mbrs, const uint32_t *cfm,
                       uint32_t *status);
// Physical ports and bundles whose L2 flag changed: the l3intf replaced by an l2intf or back. The code of the
// batch's last conversion (0 when none failed or none ran), 12 when the handle list cannot be had.
uint32_t l2_l3_conversion(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, eth_ea_idb_h_type *idbs,
                          const eth_intf_policy_ext_type *new_plcys, const eth_intf_policy_ext_type *old_plcys,
                          const uint32_t *masks, const uint32_t *cfm, const uint32_t *etm, uint32_t *status);
// ---- Replay: mark and sweep around the host's replay of its configuration ----
#include "hostos/avl/avl.h"
// Flags of the replay notification: bit 0 starts a replay, bit 1 or 2 ends it (both may come in one call).
inline constexpr uint32_t VLANEA_REPLAY_START = 0x1;
inline constexpr uint32_t VLANEA_REPLAY_END = 0x6;
// One interface the PIDB knew at the replay's start; mark 1 until a road sends it again.
struct replay_rec {
  uint32_t ifh;
  uint32_t parent;
  uint8_t is_l2;
  uint32_t intf_type;
  uint8_t mark;
};
struct replay_node {
  avl_node link;
  replay_rec rec;
};
// The replay tree: its nodes lie in one array of the PIDB's count, only between start and end.
extern replay_node *dnx_ether_ea_replay_nodes;
extern avl_node *dnx_ether_ea_replay_root;
extern uint32_t dnx_ether_ea_replay_count;
// Slot 2. Always 0.
uint32_t dnx_eth_ea_plat_replay_notif(eth_ea_plat_conn_h_type conn, uint32_t flags, void *ctx, uint32_t options);
// Orders replay records by handle: 0 less, 1 equal, 2 greater.
int dnx_ether_ea_replay_tree_compare(const void *a, const void *b);
// Deletes the l3intf obj names (keyed by ifh); a missing object counts as deleted. 0 or the code.
uint32_t dnx_ether_ea_l3intf_delete(dpa_l3intf *obj, uint32_t ifh);
// The sweep of one stale interface: an L2 sub-interface (types 2 and 5), or a main interface by its L2 port.
void dnx_ether_ea_bcmdpa_sub_intf_sweep_delete(uint32_t ifh, uint32_t parent, uint32_t intf_type);
void dnx_ether_ea_dpa_port_delete(uint32_t ifh, uint32_t intf_type);
// One sub-interface's PIDB entry: 0 when it is gone (or was already), else the call's or the entry's code.
uint32_t dnx_eth_ea_sub_intf_pidb_delete(uint32_t ifh);

// ---- Interface debug service ----
#include <mutex>

#include "hostos/portmapper/portmapper.h"
#include "hostos/sysdb/sysdb.h"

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
