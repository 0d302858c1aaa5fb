// Debug categories and trace buffers of the agent.
#include "qosea_debug.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "qosea_codes.h"
#include "qosea_tp.h"

extern "C" {

// Each entry points to the next one, so the array can also be followed as a linked list that ends
// at the null of the last entry. Only the index, the keyword and the link differ between
// categories.
#define QOSEA_DEBUG_ENTRY(i, keyword, next) {next, 0, i, 7, keyword, 2, 2, 5, 0, {0, 0}}
// Positions must follow enum qosea_debug_category, because qosea_debug_on and QOSEA_DBG index this
// array by enum value: QOSEA_CAT_RATE is 10 and finds "rate". The static_assert in the header
// checks the number of categories, not their order.
dnx_qosea_debug_entry dnx_qosea_debug_flags[DNX_QOSEA_DEBUG_COUNT] = {
    QOSEA_DEBUG_ENTRY(0, "error", &dnx_qosea_debug_flags[1]),
    QOSEA_DEBUG_ENTRY(1, "if_tree", &dnx_qosea_debug_flags[2]),
    QOSEA_DEBUG_ENTRY(2, "internal", &dnx_qosea_debug_flags[3]),
    QOSEA_DEBUG_ENTRY(3, "misc", &dnx_qosea_debug_flags[4]),
    QOSEA_DEBUG_ENTRY(4, "stats", &dnx_qosea_debug_flags[5]),
    QOSEA_DEBUG_ENTRY(5, "scol", &dnx_qosea_debug_flags[6]),
    QOSEA_DEBUG_ENTRY(6, "edm", &dnx_qosea_debug_flags[7]),
    QOSEA_DEBUG_ENTRY(7, "util", &dnx_qosea_debug_flags[8]),
    QOSEA_DEBUG_ENTRY(8, "util_e", &dnx_qosea_debug_flags[9]),
    QOSEA_DEBUG_ENTRY(9, "vrfy", &dnx_qosea_debug_flags[10]),
    QOSEA_DEBUG_ENTRY(10, "rate", &dnx_qosea_debug_flags[11]),
    QOSEA_DEBUG_ENTRY(11, "rate_e", &dnx_qosea_debug_flags[12]),
    QOSEA_DEBUG_ENTRY(12, "caps", &dnx_qosea_debug_flags[13]),
    QOSEA_DEBUG_ENTRY(13, "cmap", &dnx_qosea_debug_flags[14]),
    QOSEA_DEBUG_ENTRY(14, "pwalk", &dnx_qosea_debug_flags[15]),
    QOSEA_DEBUG_ENTRY(15, "pmod", &dnx_qosea_debug_flags[16]),
    QOSEA_DEBUG_ENTRY(16, "action", &dnx_qosea_debug_flags[17]),
    QOSEA_DEBUG_ENTRY(17, "bundle", &dnx_qosea_debug_flags[18]),
    QOSEA_DEBUG_ENTRY(18, "distribution", &dnx_qosea_debug_flags[19]),
    QOSEA_DEBUG_ENTRY(19, "spi", nullptr),
};
#undef QOSEA_DEBUG_ENTRY

// Indexed by qosea_trace_buffer: 0 for errors, 1 for internal events. kTraceBuffers holds the
// addresses of these two elements.
ltrace_handle_t qos_ea_ltr[2] = {nullptr, nullptr};
ltrace_handle_t *qos_ea_ltr_ptr = nullptr;

int dpa_qosea_debug_init(void *evm) {
  return debug_register(DNX_QOSEA_DEBUG_PATH, dnx_qosea_debug_flags, evm, 0, 0, 0, 0);
}

int dpa_qosea_debug_cleanup(void) { return debug_cleanup(DNX_QOSEA_DEBUG_PATH); }

dnx_qosea_debug_entry *dpa_qosea_debug_get_flags(void) { return dnx_qosea_debug_flags; }

int dpa_qosea_ltrace_init(void) {
  // A buffer that cannot be opened costs its own traces only: the other one is opened all the same. Each start
  // opens the files the names reach now.
  static const char *const kFailure[] = {"errors", "internal events"};
  // Closes what an earlier call opened, so calling this again starts from closed buffers.
  hostos::trace_rows::close(qosea::kTraceBuffers);
  // The row number picks the text from kFailure, so that list must keep the order of
  // kTraceBuffers. The function name is passed by hand because __func__ inside a lambda would not
  // name the enclosing function.
  const int rc = hostos::trace_rows::open(qosea::kTraceBuffers, [](size_t row, int err) {
    QOSEA_DBG_AS(ERR, "dpa_qosea_ltrace_init", __LINE__, "ltrace init for %s file failed, error: %s", kFailure[row],
                 strerror(err));
  });
  if (rc == 0) qos_ea_ltr_ptr = qos_ea_ltr;
  return rc;
}

int dpa_qosea_timer_init(void *evm, dpa_qosea_timer *timer, int type, uint32_t period_s,
                         event_async_handler_t handler, void *ctx) {
  // Tested before anything is attached or written. ctx may not be null, as it goes to both the
  // handler and the leaf; evm and handler are not tested here.
  if ((type != 0 && type != 1) || !timer || !ctx) {
    QOSEA_DBG(ERR, __LINE__, "Invalid params, timer %p ctx %p timer_type: %d", static_cast<void *>(timer), ctx, type);
    QOSEA_TRC_ERR(qosea::tp::util_err_timer_params, reinterpret_cast<uintptr_t>(timer),
                  reinterpret_cast<uintptr_t>(ctx), static_cast<uint32_t>(type));
    return QOSEA_NULL_POINTER;
  }
  QOSEA_TRC_EVT(qosea::tp::util_timer_init, static_cast<uint32_t>(type), period_s);
  struct sigevent sev;
  memset(&sev, 0, sizeof sev);
  const int code = event_async_attach(evm, 128, handler, ctx);
  if (code == -1 || event_init_sigevent(code, &sev) == -1) {
    // errno is saved first, because the print and trace calls below could change it before it is
    // returned.
    const int err = errno;
    QOSEA_DBG(ERR, __LINE__, "Error attaching to event, Err=%s", strerror(err));
    QOSEA_TRC_ERR(qosea::tp::util_err_timer_attach, err);
    return err;
  }
  // Cleared only once the attach has worked, so an earlier failure leaves the caller's record as
  // it was.
  memset(timer, 0, sizeof *timer);
  timer->tree = mgd_timer_tree_new(&sev, 0);
  if (!timer->tree) {
    const int err = errno;
    QOSEA_DBG(ERR, __LINE__, "Unable to setup timer tree. Err=%s", strerror(err));
    QOSEA_TRC_ERR(qosea::tp::util_err_timer_tree, err);
    return err;
  }
  timer->leaf = mgd_timer_leaf_new(timer->tree, 0, type, ctx);
  // A null leaf stops the test before the start call. The interval is whole seconds, with its
  // second field 0.
  if (!timer->leaf || mgd_timer_leaf_start(timer->leaf, mgd_timer_interval_t{period_s, 0}) != 0) {
    const int err = errno;
    QOSEA_DBG(ERR, __LINE__, "Unable to setup timer leaf. Err=%s", strerror(err));
    QOSEA_TRC_ERR(qosea::tp::util_err_timer_leaf, err);
    return err;
  }
  QOSEA_DBG(UTIL, __LINE__, "Done initializing timer of time type %u", static_cast<unsigned>(type));
  QOSEA_TRC_EVT(qosea::tp::util_timer_done, static_cast<uint32_t>(type));
  return 0;
}

#define QOSEA_CODE_TEXT(name, value, text) {value, text},
// Expands the QOSEA_CODES list into value and text pairs, so a code added there is registered
// without a change here.
static const cerr_text kQoseaCodeTexts[] = {QOSEA_CODES(QOSEA_CODE_TEXT)};
#undef QOSEA_CODE_TEXT

int dpa_qosea_error_texts_register(void) {
  // The module of a code is its bits 16-28; each family registers under its own.
  int rc = 0;
  for (const cerr_text &t : kQoseaCodeTexts) {
    // Texts go in one at a time, since neighbours may belong to different modules. For 0x4f9ba000
    // the shift gives 0x4f9b and the mask leaves module 0xf9b. A failure does not end the loop;
    // the first error code is kept and returned.
    if (int r = cerr_register_texts((t.code >> 16) & 0x1fffu, &t, 1); r != 0 && rc == 0) rc = r;
  }
  return rc;
}

}  // extern "C"
