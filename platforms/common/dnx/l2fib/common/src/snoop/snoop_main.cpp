// The snooping service's init: the platform block and the session descriptor in the core's shared memory, debug
// categories and trace buffers, the service record's slots, the trace thread and the EVPN fast-convergence item.
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/platform/platform.h"
#include "hostos/sysdb/sysdb.h"
#include "shmkit/window.h"
#include "snoop_internal.h"

using l2fib::snoop::dnx_l2fib_snoop_sess_desc_type;

extern "C" {
// Points into shared memory, at the descriptor the platform block names. Null until snoop_init or
// the init callback has stored it.
dnx_l2fib_snoop_sess_desc_type *cmn_sess_desc = nullptr;
// Stays 0 until the item has been read once; a failed read on a later init keeps the earlier
// value. The pool code takes any non-zero value to mean that the OLEs it creates for non-EVPN XIDs
// forward, whatever their ndf.
uint32_t evpn_fc_enabled = 0;
uint32_t my_node_id = 0;
uint32_t my_slot_num = 0;
uint32_t my_slot_mask = 0;
// One pointer per category into the record array below, filled only once debug init has succeeded.
void *dnx_l2fib_snoop_debug[L2FIB_DEBUG_CATEGORIES] = {};
alignas(8) uint8_t dnx_l2fib_snoop_debug_array[L2FIB_DEBUG_CATEGORIES * L2FIB_DEBUG_RECORD_SIZE] = {};
ltrace_handle_t dnx_l2fib_snoop_err_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_snoop_evt_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_snoop_det_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_snoop_cri_ltrace = nullptr;
}

namespace {

using namespace snoop;
using namespace l2fib::tp;

constexpr const char *kMribPath = "/cfg/gl/platforms/velkor/rp/multicast/mrib/";
constexpr const char *kFastConvergence = "evpn-fast-convergence";
constexpr uint32_t kSnoopModule = 6;

// Both flags belong to the process, not to shared memory: a repeated init in one process skips the
// registration, while a restarted process does it again even though its descriptor survived.
bool debug_done = false;
bool ltrace_done = false;
// Kept between inits so that the next read can release it before binding again.
sysdb_binding_t *mrib_binding = nullptr;

// The descriptor the platform block names, when it is one the arena holds; else a fresh one stored there. A
// stored address that is no live block of the window is a damaged image: it is replaced, never followed.
dnx_l2fib_snoop_sess_desc_type *session_descriptor(dnx_l2fib_shm_platf_ctx_type *b) {
  // The size is passed too, so an address is reused only when the window confirms a block for a
  // whole descriptor there.
  if (b->desc != nullptr && shmkit::window::stored_block(b->desc, sizeof(dnx_l2fib_snoop_sess_desc_type), false))
    return static_cast<dnx_l2fib_snoop_sess_desc_type *>(b->desc);
  void *d = l2fib_shm_alloc(sizeof(dnx_l2fib_snoop_sess_desc_type));
  if (d == nullptr) {
    SNOOP_MAIN(DBG_ERROR, "session init: l2fib_shm_alloc failed\n");
    trace_rc<snoop_session_alloc_failed>(ERR_NO_PLATF);
    return nullptr;
  }
  // Recorded in the platform block so that the init callback, or an init after a restart, finds
  // this descriptor instead of allocating another.
  b->desc = d;
  return static_cast<dnx_l2fib_snoop_sess_desc_type *>(d);
}

// Runs only after debug and trace init have succeeded, so an init that fails earlier leaves the
// core's record as it was. Attachment circuits and pseudowires share one handler.
void fill_slots(dnx_l2fib_common_ctx_type *ctx) {
  l2fib_slot_fn *rec = l2fib_service_record(ctx, L2FIB_SVC_SNOOP);
  l2fib_set_slot_init(rec, dnx_l2fib_snoop_init);
  l2fib_set_slot_init_callback(rec, dnx_l2fib_snoop_init_callback);
  l2fib_set_slot_terminate(rec, dnx_l2fib_snoop_terminate);
  l2fib_set_slot_ac_handler(rec, dnx_l2fib_snoop_bp_mod_handler);
  l2fib_set_slot_pw_handler(rec, dnx_l2fib_snoop_bp_mod_handler);
  l2fib_set_slot_bridge_handler(rec, dnx_l2fib_snoop_brg_handler);
  l2fib_set_slot_mcast_table_handler(rec, dnx_l2fib_snoop_tbl_handler);
  l2fib_set_slot_mcast_leaf_handler(rec, dnx_l2fib_snoop_leaf_handler);
  l2fib_set_slot_mcast_xid_handler(rec, dnx_l2fib_snoop_xid_handler);
  l2fib_set_slot_snoop_show(rec, dnx_l2fib_snoop_show_handler);
  l2fib_set_slot_nop_a(rec, dnx_l2fib_snoop_nop_handler_a);
  l2fib_set_slot_stats_clear(rec, dnx_l2fib_snoop_stats_clear_handler);
  l2fib_set_slot_nop_b(rec, dnx_l2fib_snoop_nop_handler_b);
  l2fib_set_slot_pd_size(rec, dnx_l2fib_snoop_get_pd_data_size);
  // The service has no handler for these four slots and says so with an explicit null.
  l2fib_set_slot_none21(rec, nullptr);
  l2fib_set_slot_ac_show(rec, nullptr);
  l2fib_set_slot_none40(rec, nullptr);
  l2fib_set_slot_none45(rec, nullptr);
}

// This card's slot and its bit, from platform identity (0 and no bit when the slot cannot be read).
void store_slot() {
  const uint32_t slot = platform_get_my_slot();
  my_slot_num = slot == 0xffffffffu ? 0 : slot;
  // Slot 5 gives the mask 0x20. A slot of 32 or more keeps its number but gets no bit, since
  // shifting a 32-bit value that far is undefined; the unreadable value 0xffffffff falls under the
  // same test.
  my_slot_mask = slot < 32 ? 1u << slot : 0;
}

// The EVPN fast-convergence item, read after the binding whatever became of it.
void read_fast_convergence() {
  // A repeated init would otherwise lose the only pointer to the earlier binding.
  if (mrib_binding != nullptr) (void)_sysdb_unbind(mrib_binding);
  mrib_binding = nullptr;
  if (const int rc = _sysdb_bind(&mrib_binding, kMribPath, 0); rc != 0) {
    mrib_binding = nullptr;
    trace_rc<snoop_init_cfg_bind_failed>(static_cast<uint32_t>(rc));
  }
  uint32_t value = 0, len = sizeof value, type = 0;
  const int rc = sysdb_item_get(mrib_binding, kFastConvergence, &value, &len, &type, 0);
  // On failure both the global and the platform flag keep what they had, and init still succeeds.
  if (rc != 0) {
    trace_rc<snoop_init_fc_get_failed>(static_cast<uint32_t>(rc));
  } else {
    evpn_fc_enabled = value;
    uint8_t &flags = platf_ctx->flags;
    // The flag byte lives in the shared block, so the bit is cleared before it is set: a value of
    // 0 removes a bit left by an earlier run, and the other bits stay untouched.
    flags = static_cast<uint8_t>((flags & ~l2fib::snoop::PLATF_F_EVPN_FC) |
                                 ((value & 1u) != 0 ? l2fib::snoop::PLATF_F_EVPN_FC : 0));
  }
  trace<snoop_init_fc>(uint64_t{evpn_fc_enabled});
}

// The order matters: the platform block comes first because the descriptor hangs from it, then the
// descriptor, then debug and trace, and only then the handler slots. Each failure up to that point
// returns its code; what follows the slots cannot fail the init.
uint32_t snoop_init(dnx_l2fib_common_ctx_type *ctx) {
  if (const int rc = platform_get_my_nodeid(&my_node_id); rc != 0) {
    // Without the node id the service cannot say where it runs: the core learns why, nothing is filled.
    trace_rc<snoop_init_nodeid_failed>(static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }
  trace<snoop_init_nodeid>(uint64_t{my_node_id});
  store_slot();
  // Node id and slot are already stored here, so they are valid even when init stops for want of a
  // context.
  if (ctx == nullptr) return ERR_NO_COMMON_CTX;
  if (l2fib_shm_get_platform_info() == nullptr) return ERR_NO_PLATF;
  SNOOP_MAIN(DBG_INIT, "session init: entered\n");
  platf_ctx = l2fib_shm_get_platform_info();
  if (platf_ctx == nullptr) {
    trace_rc<snoop_session_no_platf>(ERR_NO_PLATF);
    return ERR_NO_PLATF;
  }
  dnx_l2fib_snoop_sess_desc_type *desc = session_descriptor(platf_ctx);
  if (desc == nullptr) return ERR_NO_PLATF;
  cmn_sess_desc = desc;
  // A descriptor that survived a restart may still hold the previous context address. It is only
  // compared and traced, never dereferenced, and then overwritten.
  if (desc->cmn_ctx != nullptr && desc->cmn_ctx != ctx)
    trace<snoop_global_ctx_changed>(reinterpret_cast<uint64_t>(desc->cmn_ctx), reinterpret_cast<uint64_t>(ctx));
  desc->cmn_ctx = ctx;
  l2fib_shm_set_platform_info(platf_ctx);

  if (const uint32_t rc = dnx_l2fib_snoop_debug_init(ctx->evm)) return rc;
  if (const uint32_t rc = dnx_l2fib_snoop_ltrace_init()) return rc;
  fill_slots(ctx);
  desc->slot_num = my_slot_num;
  desc->slot_mask = my_slot_mask;
  // Reset explicitly because a reused descriptor still carries the value of the earlier run.
  desc->xid_flag_gate = 0;

  // Losing the trace thread costs only tracing, so the failure is reported and init goes on.
  if (start_trace_thread() != 0) {
    SNOOP_MAIN(DBG_ERROR, "init: could not create edm thread for snoop trace\n");
    trace<snoop_init_no_trace_thread>();
  }
  // Needs platf_ctx, set above, because it writes the block's flag byte.
  read_fast_convergence();
  return 0;
}

// Allocates nothing: it takes up the descriptor address that snoop_init left in the platform
// block.
uint32_t snoop_init_callback() {
  SNOOP_MAIN(DBG_INIT, "init callback: entered\n");
  dnx_l2fib_shm_platf_ctx_type *b = l2fib_shm_get_platform_info();
  if (b == nullptr) {
    SNOOP_MAIN(DBG_ERROR, "init callback: Null platf_ctx with %s (%lu)\n", cerr_strerror(ERR_NO_COMMON_CTX),
               static_cast<unsigned long>(ERR_NO_COMMON_CTX));
    trace_rc<snoop_init_callback_no_platf>(ERR_NO_PLATF);
    return ERR_NO_PLATF;
  }
  cmn_sess_desc = static_cast<dnx_l2fib_snoop_sess_desc_type *>(b->desc);
  return 0;
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_snoop_init(dnx_l2fib_common_ctx_type *ctx) {
  return hostos::c_entry([&]() -> uint32_t { return snoop_init(ctx); });
}

uint32_t dnx_l2fib_snoop_init_callback(dnx_l2fib_common_ctx_type *) {
  return hostos::c_entry([&]() -> uint32_t { return snoop_init_callback(); });
}

// Releases nothing; the trace threads are stopped by the unload destructor at the end of the file.
uint32_t dnx_l2fib_snoop_terminate(dnx_l2fib_common_ctx_type *) { return 0; }
uint32_t dnx_l2fib_snoop_nop_handler_a(void) { return 0; }
uint32_t dnx_l2fib_snoop_nop_handler_b(void) { return 0; }

// Nothing of the snooping service keeps statistics to clear.
uint32_t dnx_l2fib_snoop_stats_clear_handler(void *arg, void *, void *obj, void *) {
  // Success means only that both pointers were given.
  if (arg != nullptr && obj != nullptr) return 0;
  trace_rc<snoop_stats_clear_no_obj>(ERR_NO_COMMON_CTX);
  return ERR_NO_COMMON_CTX;
}

// An object type without platform data yields size 0 and still returns 0, so the caller has to
// look at the size, not the return code. A null size pointer is accepted.
uint32_t dnx_l2fib_snoop_get_pd_data_size(void *, uint32_t type, void *, uint32_t *size) {
  uint32_t n = 0;
  switch (type) {
    case l2fib::OBJ_MCAST_TABLE: n = l2fib::snoop::kTableCtxSize; break;
    case l2fib::OBJ_MCAST_LEAF: n = l2fib::snoop::kLeafCtxSize; break;
    case l2fib::OBJ_MCAST_XID: n = l2fib::snoop::kXidCtxSize; break;
    default: break;
  }
  if (size != nullptr) *size = n;
  return 0;
}

uint32_t dnx_l2fib_snoop_debug_init(void *evm) {
  // Tested before the done flag, so a null event manager is an error even after an earlier
  // success.
  if (evm == nullptr) {
    SNOOP_MAIN(DBG_ERROR, "debug init failed due to null evmp\n");
    trace_rc<snoop_debug_init_no_evm>(ERR_DEBUG_NO_EVM);
    return ERR_DEBUG_NO_EVM;
  }
  if (debug_done) return 0;
  SNOOP_MAIN(DBG_INIT, "DPA l2fib: debug init\n");
  trace<snoop_debug_init_start>();
  if (const uint32_t rc = dnx_l2fib_debug_init(evm, "snoop/", dnx_l2fib_snoop_debug_array)) {
    trace_rc<snoop_debug_init_failed>(rc);
    return rc;
  }
  // Records lie back to back: category 2 starts at twice L2FIB_DEBUG_RECORD_SIZE bytes into the
  // array.
  for (unsigned i = 0; i < L2FIB_DEBUG_CATEGORIES; i++)
    dnx_l2fib_snoop_debug[i] = dnx_l2fib_snoop_debug_array + L2FIB_DEBUG_RECORD_SIZE * i;
  // Set last, so a failed registration is tried again on the next init.
  debug_done = true;
  return 0;
}

uint32_t dnx_l2fib_snoop_ltrace_init(void) {
  if (ltrace_done) return 0;
  SNOOP_MAIN(DBG_INIT, "DPA l2fib: ltrace init\n");
  if (const uint32_t rc = dnx_l2fib_ltrace_init(kSnoopModule, &dnx_l2fib_snoop_err_ltrace, &dnx_l2fib_snoop_evt_ltrace,
                                                &dnx_l2fib_snoop_det_ltrace, &dnx_l2fib_snoop_cri_ltrace)) {
    trace_rc<snoop_ltrace_init_failed>(rc);
    return rc;
  }
  // Reached only on success; after a failure the next call asks for the four trace handles again.
  ltrace_done = true;
  return 0;
}

// Every trace thread ends and is joined before the library's records go.
__attribute__((destructor)) static void dnx_l2fib_snoop_unload(void) { snoop::stop_trace_threads(); }

}  // extern "C"
