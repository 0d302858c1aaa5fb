// The cross-connect service's entry: init and the slots it fills, trace and debug set-up, the error texts, three
// trivial exports and the library's load hooks.
#include <cstdlib>
#include <iterator>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/syslog/syslog.h"
#include "hostos/thread/thread.h"
#include "xcon_internal.h"
#include "xcon_msgs.h"

extern "C" {
// The four handles stay null until ltrace_init passes their addresses to dnx_l2fib_ltrace_init.
ltrace_handle_t dnx_l2fib_atom_err_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_atom_evt_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_atom_det_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_atom_cri_ltrace = nullptr;
void *dnx_l2fib_atom_debug[L2FIB_DEBUG_CATEGORIES] = {};
// Category i begins at entry 12 * i, so kAtomDebugEntries has to cover twelve entries for each of
// the L2FIB_DEBUG_CATEGORIES pointers that debug_init derives from this storage.
alignas(8) uint8_t dnx_l2fib_atom_debug_array[kAtomDebugEntries * kAtomDebugEntrySize] = {};
}

namespace {

using l2fib::ERR_NO_COMMON_CTX;

// Set only by a set-up that succeeded, never cleared: a failed one is tried again by the next init.
bool ltrace_done = false;
bool debug_done = false;
// Written only by atom_init, once debug, trace and HAL set-up have all succeeded; until then
// common_ctx() answers with the global context.
dnx_l2fib_common_ctx_type *saved_ctx = nullptr;

// The handlers print their codes by name.
#define XCON_CODE_TEXT_(name, value, text) {value, text},
// The macro drops the code's name and keeps its value and text, so a code added to
// L2FIB_PLAT_CODES lands here by itself.
const cerr_text kCodeTexts[] = {L2FIB_PLAT_CODES(XCON_CODE_TEXT_)};
#undef XCON_CODE_TEXT_

// The function-local static runs its initialiser once, even with concurrent callers, so repeated
// inits do not register the table again.
void register_code_texts() {
  static const bool done = [] {
    cerr_register_texts(CERR_MODULE(l2fib::ERR_ARG_OR_STATE), kCodeTexts, std::size(kCodeTexts));
    return true;
  }();
  (void)done;
}

uint32_t ltrace_init() {
  ATOM_DEBUG(xcon::DBG_ENTRY, "%s: entered\n", "dnx_l2fib_atom_ltrace_init");
  if (ltrace_done) return 0;
  ATOM_DEBUG(xcon::DBG_TRACE, "DPA l2fib: ltrace init\n");
  xcon::trace<l2fib::tp::atom_ltrace_init_start>();
  const uint32_t rc = dnx_l2fib_ltrace_init(3, &dnx_l2fib_atom_err_ltrace, &dnx_l2fib_atom_evt_ltrace,
                                            &dnx_l2fib_atom_det_ltrace, &dnx_l2fib_atom_cri_ltrace);
  if (rc != 0) {
    xcon::trace<l2fib::tp::atom_ltrace_init_failed>(rc, rc);
    eqo_errmsg(eqo_msg_rec_plat_l2fib_atom_ltrace_info_getfn(), 6, "Failed to init Platform L2FIB ltrace module", 3,
               cerr_strerror(rc), rc);
    return rc;
  }
  // Only the error, event and detail handles go to the HAL. The done flag is set after this
  // hand-over, so later calls return early with the HAL already supplied.
  dnx_l2fib_hal_atom_ltrace_init(dnx_l2fib_atom_err_ltrace, dnx_l2fib_atom_evt_ltrace, dnx_l2fib_atom_det_ltrace);
  ltrace_done = true;
  return 0;
}

uint32_t debug_init(void *evm) {
  // Tested ahead of debug_done, so a null evm is an error even when set-up has already succeeded.
  if (evm == nullptr) {
    xcon::trace<l2fib::tp::atom_debug_init_no_evm>(ERR_NO_COMMON_CTX, ERR_NO_COMMON_CTX);
    return ERR_NO_COMMON_CTX;
  }
  if (debug_done) return 0;
  xcon::trace<l2fib::tp::atom_debug_init_start>();
  const uint32_t rc = dnx_l2fib_debug_init(evm, "atom/", dnx_l2fib_atom_debug_array);
  if (rc != 0) {
    xcon::trace<l2fib::tp::atom_debug_init_failed>(rc, rc);
    eqo_errmsg(eqo_msg_rec_plat_l2fib_atom_debug_info_getfn(), 6, "Failed to init Platform L2FIB ATOM debug module",
               "atom/", cerr_strerror(rc), rc);
    return rc;
  }
  // The pointers are filled only after the module accepted the array. Category 2, for example,
  // starts 24 entries in, at byte kAtomDebugEntrySize * 24.
  for (size_t i = 0; i < L2FIB_DEBUG_CATEGORIES; i++)
    dnx_l2fib_atom_debug[i] = dnx_l2fib_atom_debug_array + kAtomDebugEntrySize * 12 * i;
  dnx_l2fib_hal_atom_debug_init(dnx_l2fib_atom_debug);
  debug_done = true;
  return 0;
}

uint32_t atom_init(dnx_l2fib_common_ctx_type *ctx) {
  ATOM_DEBUG(xcon::DBG_ENTRY, "%s: entered\n", "dnx_l2fib_atom_init");
  // Comes before the context check so that the code texts are registered even when this init
  // fails.
  register_code_texts();
  if (ctx == nullptr) {
    eqo_errmsg(eqo_msg_rec_plat_l2fib_atom_init_info_getfn(), 6, "called with NULL common context");
    xcon::trace<l2fib::tp::atom_init_no_common_ctx>(ERR_NO_COMMON_CTX, ERR_NO_COMMON_CTX);
    return ERR_NO_COMMON_CTX;
  }
  // The steps run in this order and the first failure ends init with no slot filled by this call.
  // A retry passes quickly through the steps whose done flag is set, but calls the HAL init again.
  if (uint32_t rc = debug_init(ctx->evm)) return rc;
  if (uint32_t rc = ltrace_init()) return rc;
  if (uint32_t rc = dnx_l2fib_hal_atom_init(ctx)) return rc;
  saved_ctx = ctx;
  l2fib_slot_fn *rec = l2fib_service_record(ctx, L2FIB_SVC_ATOM);
  // The init slot gets the exported wrapper rather than atom_init itself, so a call through the
  // slot also passes through c_entry.
  l2fib_set_slot_init(rec, dnx_l2fib_atom_init);
  l2fib_set_slot_terminate(rec, dnx_l2fib_default_terminate);
  l2fib_set_slot_ac_handler(rec, dnx_l2fib_atom_ac_handler);
  l2fib_set_slot_pw_handler(rec, dnx_l2fib_atom_pw_handler);
  l2fib_set_slot_nhop_handler(rec, dnx_l2fib_common_nhop_handler);
  l2fib_set_slot_ac_show(rec, dnx_l2fib_ac_show_handler);
  l2fib_set_slot_pw_show(rec, dnx_l2fib_pw_show_handler);
  l2fib_set_slot_group_handler(rec, dnx_l2fib_atom_grp_handler);
  return 0;
}

}  // namespace

namespace xcon {

// The context the core handed to init; the handlers are called with it too, and prefer that one.
dnx_l2fib_common_ctx_type *common_ctx() { return saved_ctx != nullptr ? saved_ctx : &dnx_l2fib_global_ctx; }

}  // namespace xcon

#define XCON_EXPORT extern "C" __attribute__((visibility("default")))

XCON_EXPORT uint32_t dnx_l2fib_atom_init(dnx_l2fib_common_ctx_type *ctx) {
  return hostos::c_entry([&]() -> uint32_t { return atom_init(ctx); });
}
XCON_EXPORT uint32_t dnx_l2fib_atom_ltrace_init(void) {
  return hostos::c_entry([&]() -> uint32_t { return ltrace_init(); });
}
XCON_EXPORT uint32_t dnx_l2fib_atom_debug_init(void *evm) {
  return hostos::c_entry([&]() -> uint32_t { return debug_init(evm); });
}
// atom_init puts this in the group slot, so group calls succeed with no work done.
XCON_EXPORT uint32_t dnx_l2fib_atom_grp_handler(void) { return 0; }
// The layer's nexthop-create step is this library's own: nothing to do.
XCON_EXPORT uint32_t dnx_l2fib_hal_nhop_create(void *) { return 0; }
XCON_EXPORT void dnx_l2fib_vpls_label_to_slot_mask(void) {}

// Load hooks: the platform runtime's per-library set-up and unload step, unless "NO_DLLMAIN" is set.
extern "C" __attribute__((constructor)) void dnx_l2fib_atom_dll_init(void) {
  // Only the variable's presence counts: one set to an empty value still skips the step.
  if (std::getenv(HOSTOS_NO_DLLMAIN_ENV) == nullptr) _init_libc_globals();
}
extern "C" __attribute__((destructor)) void dnx_l2fib_atom_dll_fini(void) {
  // The environment is read afresh at unload, so the variable must not change in between if set-up
  // and unload are to stay paired.
  if (std::getenv(HOSTOS_NO_DLLMAIN_ENV) == nullptr) __in_dlclose();
}
