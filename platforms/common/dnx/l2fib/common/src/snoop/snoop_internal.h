// The snooping library's private names: its codes, trace writer, debug prints and the routines its parts share.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hostos/debug/debug.h"
#include "hostos/evm/evm.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/ltrace/trace_rows.h"
#include "hostos/sysdb/sysdb.h"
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

uint32_t dnx_l2fib_allocate_shm_entry_index(uint32_t type, void *ctx, uint32_t trans_id);
void dnx_l2fib_free_shm_entry_index(uint32_t index);
void dnx_l2fib_update_shm_entry_info(uint32_t type, void *ctx, uint32_t count);
void dnx_l2fib_update_shm_ole_block(uint32_t type, void *ctx, uint32_t count,
                                    const l2fib::snoop::dnx_l2fib_shm_ole_type *oles);
void dnx_l2fib_snoop_shm_get_ole_block_summary(const l2fib::snoop::dnx_l2fib_shm_ole_summary_type *summary,
                                               l2fib::snoop::dnx_l2fib_shm_ole_block_summary_type *copy);
uint32_t dnx_l2fib_shm_create_xid(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, l2fib::snoop::dnx_l2fib_xid_ctx_type *xid);
uint32_t dnx_l2fib_shm_delete_xid(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, l2fib::snoop::dnx_l2fib_xid_ctx_type *xid);
uint32_t dnx_l2fib_shm_modify_xid(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf, l2fib::snoop::dnx_l2fib_xid_ctx_type *xid);
void dnx_l2fib_snoop_shm_xid_create_sanity_check(l2fib::snoop::dnx_l2fib_leaf_ctx_type *leaf,
                                                 l2fib::snoop::dnx_l2fib_xid_ctx_type *xid, uint32_t ole_count);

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
