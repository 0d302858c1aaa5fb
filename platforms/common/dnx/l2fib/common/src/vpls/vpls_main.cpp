// The bridging service's init: the once routine, debug categories and trace buffers, the core's services, the
// service record's slots and the port-interface database; and the library's load hooks.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/pidb/pidb.h"
#include "hostos/syslog/syslog.h"
#include "hostos/thread/thread.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"
#include "vpls_msgs.h"

extern "C" {
// Brings the bridging service up when its init entry is called, and holds state the service
// shares: the common context, the trace-buffer handles and two tables of debug-category pointers.
// Init runs in a fixed order: context, once routine, debug categories, trace buffers, exports,
// service-record slots, then the hardware layer and the port-interface database. A checked step
// that fails ends init with its code, except the once routine, whose failure aborts the process.
// The done flags let a repeated init skip registrations that already succeeded, while steps
// without a flag run again.
dnx_l2fib_common_ctx_type *dnx_l2fib_vpls_global_ctx = nullptr;
ltrace_handle_t dnx_l2fib_vpls_err_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_vpls_evt_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_vpls_det_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_vpls_cri_ltrace = nullptr;
void *dnx_l2fib_vpls_debug[L2FIB_DEBUG_CATEGORIES] = {};
void *dnx_l2fib_vpls_sec_debug[L2FIB_DEBUG_CATEGORIES] = {};
// The control remembers that the once routine has run, so it needs the static initializer and must
// not be reset while the library is loaded.
pthread_once_t dnx_l2fib_vpls_init_control = PTHREAD_ONCE_INIT;
}

namespace {

using l2fib::ERR_NO_COMMON_CTX;

// The core fills these with the categories it registers; the exported records hold their addresses.
alignas(8) uint8_t vpls_debug_array[L2FIB_DEBUG_CATEGORIES * L2FIB_DEBUG_RECORD_SIZE];
alignas(8) uint8_t vpls_sec_debug_array[L2FIB_DEBUG_CATEGORIES * L2FIB_DEBUG_RECORD_SIZE];
// Each of these three flags is set after its registration has succeeded, so a failed registration
// is tried again at the next init.
bool ltrace_done = false;
bool debug_done = false;
bool sec_debug_done = false;

// One debug registration: "vpls/" or its DHCP-security sibling "vpls/sec/".
struct debug_reg {
  const char *path;
  const char *failure;
  uint8_t *array;
  // Table of one pointer per category; the print macros index it by category number.
  void **record;
  // Held as a pointer so that the constant registration record can still mark a flag that lives
  // outside it.
  bool *done;
  uint32_t (*hand_to_hal)(const void *);
};

// The trace points are template arguments because vpls::trace takes them that way; both
// registrations share these steps and bring their own three points.
template <uint64_t NoEvm, uint64_t Start, uint64_t Failed>
uint32_t register_debug(const debug_reg &r, void *evm) {
  // Tested before the done flag, so a null evm is refused even when the categories are already
  // registered.
  if (evm == nullptr) {
    eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_debug_info_getfn(), 6, r.failure, r.path, cerr_strerror(ERR_NO_COMMON_CTX),
               ERR_NO_COMMON_CTX);
    vpls::trace<NoEvm>(ERR_NO_COMMON_CTX);
    return ERR_NO_COMMON_CTX;
  }
  if (*r.done) return 0;
  vpls::trace<Start>();
  const uint32_t rc = dnx_l2fib_debug_init(evm, r.path, r.array);
  if (rc != 0) {
    vpls::trace<Failed>(rc);
    eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_debug_info_getfn(), 6, r.failure, r.path, cerr_strerror(rc), rc);
    return rc;
  }
  // Entry i points at the i-th fixed-size record: i = 2 gives array + 2 * L2FIB_DEBUG_RECORD_SIZE.
  // The arrays have static storage, so the pointers outlive init.
  for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++) r.record[i] = r.array + L2FIB_DEBUG_RECORD_SIZE * i;
  // The table must be filled before this call, because the layer receives the table and not the
  // array behind it.
  r.hand_to_hal(r.record);
  *r.done = true;
  return 0;
}

// These two wrappers give the layer's calls the one function type that hand_to_hal holds.
uint32_t hal_debug(const void *rec) { return dnx_l2fib_hal_vpls_debug_init(rec); }
uint32_t hal_sec_debug(const void *rec) { return dnx_l2fib_hal_vpls_sec_debug_init(rec); }

// The initializers are positional and must follow the member order of debug_reg; array, record and
// flag have to belong to the same registration.
const debug_reg kDebug{"vpls/", "Failed to init Platform L2FIB vpls debug module", vpls_debug_array,
                       dnx_l2fib_vpls_debug, &debug_done, hal_debug};
const debug_reg kSecDebug{"vpls/sec/", "Failed to init Platform L2FIB vpls-sec debug module", vpls_sec_debug_array,
                          dnx_l2fib_vpls_sec_debug, &sec_debug_done, hal_sec_debug};

// The bridging record's slots; every other slot stays as the core set it, slot 40 is cleared.
void fill_slots(dnx_l2fib_common_ctx_type *ctx) {
  l2fib_slot_fn *rec = l2fib_service_record(ctx, L2FIB_SVC_VPLS);
  // The init slot gets the same entry that leads here, so a call through the record repeats the
  // init sequence.
  l2fib_set_slot_init(rec, dnx_l2fib_vpls_init);
  l2fib_set_slot_terminate(rec, dnx_l2fib_default_terminate);
  l2fib_set_slot_ac_handler(rec, dnx_l2fib_vpls_ac_handler);
  l2fib_set_slot_pw_handler(rec, dnx_l2fib_vpls_pw_handler);
  l2fib_set_slot_bridge_handler(rec, dnx_l2fib_vpls_brg_handler);
  l2fib_set_slot_bridge_port_handler(rec, dnx_l2fib_vpls_bport_handler);
  l2fib_set_slot_bridge_mac_handler(rec, dnx_l2fib_vpls_mac_handler);
  l2fib_set_slot_msti_handler(rec, dnx_l2fib_vpls_msti_handler);
  l2fib_set_slot_bridge_main_port_handler(rec, dnx_l2fib_evpn_mainport_handler);
  l2fib_set_slot_evpn_shg_handler(rec, dnx_l2fib_evpn_shg_handler);
  l2fib_set_slot_vni_handler(rec, dnx_l2fib_vpls_vni_handler);
  l2fib_set_slot_dhcp_handler(rec, dnx_l2fib_vpls_dhcp_handler);
  l2fib_set_slot_evpn_handler(rec, dnx_l2fib_vpls_evpn_handler);
  l2fib_set_slot_ac_show(rec, dnx_l2fib_ac_show_handler);
  l2fib_set_slot_bridge_show(rec, dnx_l2fib_vpls_brg_show_handler);
  l2fib_set_slot_show29(rec, dnx_l2fib_default_show_handler);
  l2fib_set_slot_pw_show(rec, dnx_l2fib_pw_show_handler);
  l2fib_set_slot_dhcp_show(rec, dnx_l2fib_vpls_dhcp_show_handler);
  l2fib_set_slot_show36(rec, dnx_l2fib_default_show_handler);
  l2fib_set_slot_none40(rec, nullptr);
}

uint32_t vpls_init(dnx_l2fib_common_ctx_type *ctx) {
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s: entered\n", "dnx_l2fib_vpls_init");
  if (ctx == nullptr) {
    eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_init_info_getfn(), 6, "called with NULL common context");
    vpls::trace<l2fib::tp::vpls_init_no_common_ctx>(ERR_NO_COMMON_CTX);
    return ERR_NO_COMMON_CTX;
  }
  // Stored before the steps that can fail; the spanning-tree handler later takes its transaction
  // ids through this global and not through its own context argument.
  dnx_l2fib_vpls_global_ctx = ctx;
  // The first call runs the routine; later calls return 0 without running it again, so a repeated
  // init passes straight through.
  if (int rc = pthread_once(&dnx_l2fib_vpls_init_control, dnx_l2fib_vpls_global_init_once); rc != 0) {
    // The run-time library cannot be set up: nothing of the service can run.
    std::fprintf(stderr, "dnx_l2fib_vpls_main:258: assertion failed: rc == DNX_L2FIB_ERR_SUCCESS (%d)\n", rc);
    std::abort();
  }
  if (uint32_t rc = vpls::debug_init(ctx->evm)) return rc;
  if (uint32_t rc = vpls::sec_debug_init(ctx->evm)) return rc;
  if (uint32_t rc = vpls::ltrace_init()) return rc;
  // The handles go by value, so this has to follow ltrace_init, which fills them; the debug table
  // goes by address.
  dnx_l2fib_vpls_exports_init(dnx_l2fib_vpls_err_ltrace, dnx_l2fib_vpls_evt_ltrace, dnx_l2fib_vpls_det_ltrace,
                              &dnx_l2fib_vpls_debug);
  // When this step fails, its own cleanup runs before the code is returned.
  if (uint32_t rc = dnx_l2fib_imc_init(ctx->evm)) {
    dnx_l2fib_imc_cleanup();
    return rc;
  }
  // The slots are filled before the hardware layer is initialised, so a failure in a later step
  // leaves them in place.
  fill_slots(ctx);
  if (uint32_t rc = dnx_l2fib_store_my_slot_num_and_chassis_type()) return rc;
  if (uint32_t rc = dnx_l2fib_brg_init()) return rc;
  if (uint32_t rc = dnx_l2fib_hal_vpls_init(ctx)) return rc;
  const dpa_pidb_ea_open_info pidb{ctx->evm, 6};
  if (int rc = dpa_pidb_ea_open(&pidb); rc != 0) {
    vpls::trace<l2fib::tp::vpls_init_pidb_open_failed>(ERR_NO_COMMON_CTX);
    return static_cast<uint32_t>(rc);
  }
  dnx_l2fib_hal_vpls_mac_learn_thread_start(ctx->evm);  // its result is not checked
  if (uint32_t rc = dnx_l2fib_hal_vpls_efp_sec_init()) return rc;
  dnx_l2fib_mac_learn_limit_set_system();
  return 0;
}

}  // namespace

namespace vpls {

// Creates the trace buffers through the core, then passes the handles on to the hardware layer;
// once that has succeeded, later calls return 0 at once.
uint32_t ltrace_init() {
  if (ltrace_done) return 0;
  trace<l2fib::tp::vpls_ltrace_init_start>();
  const uint32_t rc = dnx_l2fib_ltrace_init(5, &dnx_l2fib_vpls_err_ltrace, &dnx_l2fib_vpls_evt_ltrace,
                                            &dnx_l2fib_vpls_det_ltrace, &dnx_l2fib_vpls_cri_ltrace);
  if (rc != 0) {
    trace<l2fib::tp::vpls_ltrace_init_failed>(rc);
    eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_ltrace_info_getfn(), 6, "Failed to init Platform L2FIB ltrace module", 5,
               cerr_strerror(rc), rc);
    return rc;
  }
  // The error, event and detail handles are handed on; the fourth one stays with this library.
  dnx_l2fib_hal_vpls_ltrace_init(dnx_l2fib_vpls_err_ltrace, dnx_l2fib_vpls_evt_ltrace, dnx_l2fib_vpls_det_ltrace);
  ltrace_done = true;
  return 0;
}

uint32_t debug_init(void *evm) {
  using namespace l2fib::tp;
  return register_debug<vpls_debug_init_no_evm, vpls_debug_init_start, vpls_debug_init_failed>(kDebug, evm);
}

uint32_t sec_debug_init(void *evm) {
  using namespace l2fib::tp;
  return register_debug<vpls_sec_debug_init_no_evm, vpls_sec_debug_init_start, vpls_sec_debug_init_failed>(kSecDebug,
                                                                                                          evm);
}

}  // namespace vpls

extern "C" {

void dnx_l2fib_vpls_init_libc_once(void) { _init_libc_globals(); }

// pthread_once wants a plain function without arguments or result, which is why the set-up sits
// behind this entry and not in a lambda with captures.
void dnx_l2fib_vpls_global_init_once(void) { dnx_l2fib_vpls_init_libc_once(); }

uint32_t dnx_l2fib_vpls_init(dnx_l2fib_common_ctx_type *ctx) {
  return hostos::c_entry([&]() -> uint32_t { return vpls_init(ctx); });
}

// Load hooks: nothing to do at load beyond reading the switch; the platform's unload step runs unless it is set.
__attribute__((constructor)) void dnx_l2fib_vpls_dll_init(void) { (void)std::getenv(HOSTOS_NO_DLLMAIN_ENV); }

__attribute__((destructor)) void dnx_l2fib_vpls_dll_fini(void) {
  // getenv returns null only for an unset variable, so a switch set to an empty string also
  // suppresses the unload step.
  if (std::getenv(HOSTOS_NO_DLLMAIN_ENV) == nullptr) __in_dlclose();
}

}  // extern "C"
