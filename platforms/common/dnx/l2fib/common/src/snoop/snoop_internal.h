// The snooping library's private names: its codes, trace writer, debug prints and the routines its parts share.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "hostos/debug/debug.h"
#include "hostos/evm/evm.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos/sysdb/sysdb.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_snoop.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_tp.h"

namespace snoop {

// The snooping service's codes of the platform's error-number scheme.
inline constexpr uint32_t ERR_NO_COMMON_CTX = 0x46e98e00u;  // no common context
inline constexpr uint32_t ERR_ARG = 0x46e98800u;            // an argument or the platform block is missing
inline constexpr uint32_t ERR_NO_PLATF = 0x46e99600u;       // no platform block, or no descriptor
inline constexpr uint32_t ERR_NO_ENTRY = 0x46e9ea00u;       // no free pool entry
inline constexpr uint32_t ERR_SHM = 0xc6e98200u;            // the core's shared memory is exhausted
inline constexpr uint32_t ERR_DEBUG_NO_EVM = l2fib::ERR_NO_COMMON_CTX;  // 0x4b628e00
inline constexpr uint32_t ERR_MISSING = 0x46e98e00u;        // a missing argument, bridge context or descriptor
inline constexpr uint32_t ERR_NO_TABLE_CTX = 0x46e9cc00u;   // a table without its context
inline constexpr uint32_t ERR_NO_PARENT_CTX = 0x46e9ca00u;  // a bridge context under a table, a table under a leaf
inline constexpr uint32_t ERR_NO_LEAF_CTX = 0x46e9d200u;
inline constexpr uint32_t ERR_NOT_TABLE = 0x46e98000u;      // a leaf's parent is not a table
inline constexpr uint32_t ERR_NOT_BRIDGE = 0x46e9e600u;     // a table's parent is not a bridge
inline constexpr uint32_t ERR_LEAF_NO_BRIDGE = 0x46e9f200u;
inline constexpr uint32_t ERR_PROTOCOL = 0x46e9e800u;       // a leaf protocol other than IPv4, IPv6 and L2
inline constexpr uint32_t ERR_NO_MGID = 0x46e9c800u;        // no multicast-group record
inline constexpr uint32_t ERR_NO_XID_CTX = 0x46e9c000u;     // no XID context, or no bridge-port context
inline constexpr uint32_t ERR_NO_BPORT = 0x46e9ce00u;       // no bridge-port PI object
inline constexpr uint32_t ERR_XID_NO_ROUTE = 0x46e9c200u;   // no leaf or table context above an XID
inline constexpr uint32_t ERR_SHG = 0x46e9da00u;            // a split-horizon group of 3 or more
inline constexpr uint32_t ERR_BPORT_NO_BRIDGE = 0x4b62b800u;
inline constexpr uint32_t ERR_WALK_NO_CTX = 0x46e99800u;    // walker: no XID or leaf context
inline constexpr uint32_t ERR_NO_COMPID = 14;               // no compid can be linked
inline constexpr uint32_t ERR_NO_OBJECT = 12;               // an NPU object cannot be constructed
inline constexpr uint32_t ERR_PIN_ARGS = 22;

// PI fields and object types the handlers read.
enum pi_field : uint32_t {
  PI_PD = 0, PI_BRG_94 = 94, PI_BRG_DESC = 104, PI_BRG_FEATURE = 140, PI_TBL_157 = 157, PI_TBL_158 = 158,
  PI_LEAF_KEY = 159, PI_LEAF_MGID = 160, PI_LEAF_161 = 161, PI_LEAF_BRIDGE = 162, PI_XID_ID = 163,
  PI_XID_IFH = 164, PI_XID_BP = 165, PI_XID_NDF = 166, PI_BRG_TABLE_1 = 167, PI_XID_204 = 204, PI_XID_205 = 205,
  PI_XID_206 = 206, PI_XID_207 = 207, PI_XID_208 = 208, PI_XID_209 = 209, PI_XID_EVPN = 210, PI_EVPN_OLE_INFO = 189,
};
// Feature flags B of a bridge: its three tables, its BVI and the flag sent to the IRB side.
inline constexpr uint64_t FB_TABLE_1 = 1ull << 12, FB_TABLE_2 = 1ull << 17, FB_TABLE_3 = 1ull << 22;
inline constexpr uint64_t FB_BVI = 1ull << 25, FB_BIT49 = 1ull << 49;
inline constexpr uint64_t kTableBits[3] = {FB_TABLE_1, FB_TABLE_2, FB_TABLE_3};

// The bridge list as read (PI field offsets in it).
struct brg_pi {
  l2fib::dnx_l2fib_brg_ctx_type *ctx;  //  0
  uint32_t field94;                    //  8
  uint32_t pad12;
  struct {
    void *data;
    uint32_t len;
    uint32_t pad;
  } desc;                              // 16
  uint8_t feature[56];                 // 32: the bridge's L2 feature block
  void *table[3];                      // 88
};
// Feature flags B of the bridge's PI feature block.
inline uint64_t pi_flags_b(const brg_pi &b) {
  l2fib::feature_head h;
  __builtin_memcpy(&h, b.feature, sizeof h);
  return h.flags_b;
}
// An object's platform context (its field 0).
template <class T>
uint32_t pd_of(uint32_t type, void *obj, T **out) {
  *out = nullptr;
  return l2fib_access_field(type, obj, PI_PD, out);
}

// The routines the handler files share.
// A per-leaf token for the outgoing list's password: never zero, never an address of this process.
uint64_t draw_olist_token();
// The pool entry an index names; null for an index the pool does not have (or entry 0, never allocated).
l2fib::snoop::dnx_l2fib_shm_entry_type *pool_entry(uint32_t index);
// A leaf's addresses as text, in buffers of the caller.
struct route_text {
  char src[46];
  char grp[46];
};
route_text texts_of(const l2fib::snoop::dnx_l2fib_leaf_ctx_type &leaf);
// A group mask: exactly the leading prefix-length bits of an address of `bytes` bytes (all of them past its
// length).
void prefix_mask(uint64_t plen, uint8_t *mask, size_t bytes);

}  // namespace snoop

// Exported (libl2snoopplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern l2fib::snoop::dnx_l2fib_snoop_sess_desc_type *cmn_sess_desc;
extern uint32_t evpn_fc_enabled;
extern uint32_t my_node_id;
extern uint32_t my_slot_num;
extern uint32_t my_slot_mask;
extern void *dnx_l2fib_snoop_debug[L2FIB_DEBUG_CATEGORIES];
extern uint8_t dnx_l2fib_snoop_debug_array[L2FIB_DEBUG_CATEGORIES * L2FIB_DEBUG_RECORD_SIZE];
extern ltrace_handle_t dnx_l2fib_snoop_err_ltrace;
extern ltrace_handle_t dnx_l2fib_snoop_evt_ltrace;
extern ltrace_handle_t dnx_l2fib_snoop_det_ltrace;
extern ltrace_handle_t dnx_l2fib_snoop_cri_ltrace;
extern pthread_t igmp_snoop_trace_edm_thread;

uint32_t dnx_l2fib_snoop_init(dnx_l2fib_common_ctx_type *ctx);
uint32_t dnx_l2fib_snoop_init_callback(dnx_l2fib_common_ctx_type *ctx);
uint32_t dnx_l2fib_snoop_terminate(dnx_l2fib_common_ctx_type *ctx);
uint32_t dnx_l2fib_snoop_nop_handler_a(void);
uint32_t dnx_l2fib_snoop_nop_handler_b(void);
uint32_t dnx_l2fib_snoop_stats_clear_handler(void *arg, void *ignored, void *obj, void *ignored2);
uint32_t dnx_l2fib_snoop_get_pd_data_size(void *ignored, uint32_t type, void *ignored2, uint32_t *size);
uint32_t dnx_l2fib_snoop_debug_init(void *evm);
uint32_t dnx_l2fib_snoop_ltrace_init(void);

uint32_t dnx_l2fib_snoop_bp_mod_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *);
uint32_t dnx_l2fib_snoop_brg_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *);
uint32_t dnx_l2fib_snoop_tbl_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *);
uint32_t dnx_l2fib_snoop_leaf_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *);
uint32_t dnx_l2fib_snoop_xid_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *);
uint32_t dnx_l2fib_snoop_show_handler(void *, uint32_t, void *, void *, l2fib_show_reply *, uint32_t);

uint32_t dnx_l2fib_shm_create_xid(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, l2fib::snoop::dnx_l2fib_xid_ctx_type *xid);
uint32_t dnx_l2fib_shm_delete_xid(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, l2fib::snoop::dnx_l2fib_xid_ctx_type *xid);
uint32_t dnx_l2fib_shm_modify_xid(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, l2fib::snoop::dnx_l2fib_xid_ctx_type *xid);
void dnx_l2fib_snoop_shm_xid_create_sanity_check(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf,
                                                 l2fib::snoop::dnx_l2fib_xid_ctx_type *xid, uint32_t ole_count);

uint32_t dnx_l2fib_snoop_get_pi_brg_data(uint32_t type, uint32_t action, void *obj, void *out);
uint32_t dnx_l2fib_snoop_brg_leaf_walk_cb(uint32_t type, void *leaf, void *ctx, uint32_t *answer);
uint32_t dnx_l2fib_snoop_create_l2mc_route(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, uint32_t egress,
                                           const char *src, const char *grp);
uint32_t dnx_l2fib_snoop_update_l2mc_route(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, const char *src,
                                           const char *grp);
uint32_t dnx_l2fib_snoop_delete_l2mc_route(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, const char *src,
                                           const char *grp);
uint32_t dnx_l2fib_snoop_create_olist(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, const char *src, const char *grp);
uint32_t dnx_l2fib_snoop_delete_olist(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, const char *src, const char *grp);
uint32_t dnx_l2mc_irb_nfn_route_update(uint32_t type, l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, void *obj,
                                       const char *src, const char *grp);
uint32_t dnx_l2fib_irb_nfn_flood_update(l2fib::dnx_l2fib_brg_ctx_type *brg, void *obj);
uint32_t dnx_l2mc_is_SG_route(const l2fib::snoop::dnx_l2mc_addr_type *source,
                              const l2fib::snoop::dnx_l2mc_addr_type *group);
size_t dnx_l2mc_ipaddr_st_to_str(const l2fib::snoop::dnx_l2mc_addr_type *addr, char *buf);
int dnx_l2fib_snoop_route_key_compare(const void *a, const void *b);
uint32_t dnx_l2fib_snoop_xid_create_complete(l2fib::snoop::dnx_l2fib_xid_ctx_type *xid,
                                             l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf);
uint32_t dnx_l2fib_snoop_xid_handler_helper(l2fib::snoop::dnx_l2fib_xid_ctx_type *xid,
                                            l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, uint32_t kind);
uint32_t dnx_l2fib_get_bundle_pin_down_member(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf,
                                              l2fib::snoop::dnx_l2fib_xid_ctx_type *xid, uint32_t *changed);
uint32_t dnx_l2mc_xid_walker_fn(uint32_t type, void *xid, void *ctx, uint32_t *answer);
uint32_t dnx_l2mc_route_hash_compute(const l2fib::snoop::dnx_l2mc_addr_type *source,
                                     const l2fib::snoop::dnx_l2mc_addr_type *group, uint32_t ifh);
uint32_t calculate_crc32(const void *data, uint32_t len);
extern const uint32_t crc_table[256];

void dnx_l2mc_get_irb_nfn_msg_type(const l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, uint32_t *type);
uint32_t dnx_l2mc_is_default_route(const l2fib::snoop::dnx_l2mc_addr_type *source,
                                   const l2fib::snoop::dnx_l2mc_addr_type *group);
const char *dnx_l2mc_ipaddr_string(const l2fib::snoop::dnx_l2mc_addr_type *addr);

int dnx_l2fib_snoop_trace_edm_handler(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int dnx_l2fib_snoop_trace_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int bag_register_all_dnx_l2fib_snoop_trace_bags(void);
}
#pragma GCC visibility pop

namespace snoop {

inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"dnx-l2fib/l2mc-snoop/errors", &dnx_l2fib_snoop_err_ltrace},
    {"dnx-l2fib/l2mc-snoop/events", &dnx_l2fib_snoop_evt_ltrace},
    {"dnx-l2fib/l2mc-snoop/detail", &dnx_l2fib_snoop_det_ltrace},
    {"dnx-l2fib/l2mc-snoop/critical", &dnx_l2fib_snoop_cri_ltrace},
};
using rows = hostos::trace_rows::writer<l2fib::tp::trace_catalogue, kTraceBuffers>;
template <uint64_t Id, class... A>
void trace(A... a) {
  rows::write<Id>(a...);
}
// A code traced as its text and its number.
template <uint64_t Id>
void trace_rc(uint32_t rc) {
  rows::write<Id>(uint64_t{rc}, uint64_t{rc});
}

// The five categories of "snoop/", in the order the core fills them.
enum debug_category : unsigned { DBG_ENTRY = 0, DBG_ERROR, DBG_XID, DBG_OLE, DBG_INIT };

// buginf itself refuses a handle below 4096 or a disabled category.
#define SNOOP_DEBUG(cat, prefix, fmt, ...) \
  buginf(dnx_l2fib_snoop_debug[(cat)], 0, 1, prefix fmt, ##__VA_ARGS__)
#define SNOOP_MAIN(cat, fmt, ...) SNOOP_DEBUG(cat, "SNOOP-MAIN: ", fmt, ##__VA_ARGS__)
#define SNOOP_SHM(cat, fmt, ...) SNOOP_DEBUG(cat, "SNOOP-SHM: ", fmt, ##__VA_ARGS__)

// The trace thread: started by the init, each start a thread of its own; stop_all ends and joins every one.
uint32_t start_trace_thread();
void stop_trace_threads();

}  // namespace snoop
