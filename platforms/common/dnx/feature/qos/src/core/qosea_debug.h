// The agent's diagnostics: debug categories, the two trace buffers and the print and trace shorthands every
// source of the agent uses.
#pragma once

#include <stdint.h>

#include "hostos/debug/debug.h"
#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/trace_rows.h"
#include "qosea.h"
#include "qosea_tp.h"

// Category indexes, named by their print prefixes.
enum qosea_debug_category {
  QOSEA_CAT_ERR,
  QOSEA_CAT_IF_TREE,
  QOSEA_CAT_INT,
  QOSEA_CAT_MISC,
  QOSEA_CAT_STATS,
  QOSEA_CAT_SCOL,
  QOSEA_CAT_EDM,
  QOSEA_CAT_UTIL,
  QOSEA_CAT_UTIL_EXT,
  QOSEA_CAT_VRFY,
  QOSEA_CAT_RATE,
  QOSEA_CAT_RATE_EXT,
  QOSEA_CAT_CAPS,
  QOSEA_CAT_CMAP,
  QOSEA_CAT_PWALK,
  QOSEA_CAT_PMOD,
  QOSEA_CAT_ACTION,
  QOSEA_CAT_BNDL,
  QOSEA_CAT_DISTRIB,
  QOSEA_CAT_SPI,
  QOSEA_CAT_COUNT
};
static_assert(QOSEA_CAT_COUNT == DNX_QOSEA_DEBUG_COUNT, "one enum value per category");

#define QOSEA_STR2(x) #x
#define QOSEA_STR(x) QOSEA_STR2(x)

// A direction (0 ingress, 1 egress) as the debug prints name it.
inline const char *qosea_dir_name(uint32_t dir) { return dir == 0 ? "ingress" : dir == 1 ? "egress" : "invalid"; }

// A category is printed only from a real record whose enable word is on.
inline bool qosea_debug_on(int cat) {
  const dnx_qosea_debug_entry *e = &dnx_qosea_debug_flags[cat];
  return reinterpret_cast<uintptr_t>(e) >= DEBUG_MIN_ENTRY_ADDRESS && e->enabled != 0;
}

// QOSEA_DBG(ERR, 83, "Invalid input: ptr %p size 0x%zx.", p, n) prints "ERR: <function>:83:Invalid input: ...".
// The line is the one the message has always carried (operators search logs for it); new messages pass __LINE__.
#define QOSEA_DBG(cat, line, fmt, ...) QOSEA_DBG_AS(cat, __func__, line, fmt __VA_OPT__(, ) __VA_ARGS__)
// The same, printed under the name of fn: a helper prints the messages of the handler it serves under the
// handler's name, which operators search for.
#define QOSEA_DBG_AS(cat, fn, line, fmt, ...)                                                              \
  do {                                                                                                     \
    if (qosea_debug_on(QOSEA_CAT_##cat))                                                                   \
      buginf(&dnx_qosea_debug_flags[QOSEA_CAT_##cat], 0, 1, #cat ": %s:" QOSEA_STR(line) ":" fmt,            \
             fn __VA_OPT__(, ) __VA_ARGS__);                                                               \
  } while (0)

enum qosea_trace_buffer { QOSEA_TR_ERR = 0, QOSEA_TR_EVT = 1 };

namespace qosea {

// The two buffers, in the order they open and in qos_ea_ltr's order; each holds the catalogue buffer its name
// ends in.
inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"qos_ea/errors", &qos_ea_ltr[QOSEA_TR_ERR], 0, 0, 0x4000, 0x100000},
    {"qos_ea/int_evts", &qos_ea_ltr[QOSEA_TR_EVT], 0, 0, 0x4000, 0x100000},
};
using trace_rows = hostos::trace_rows::writer<tp::trace_catalogue, kTraceBuffers>;

// A point kept in a table or handed to a helper (trace_rows::write(point, words...)): Words number words.
template <size_t Words>
using trace_point = trace_rows::point<Words>;

// What the shorthands below write: the macro names the buffer and whether the point has text words, as the
// catalogue does, so a reader sees both at the call.
template <int Buffer, bool Texts, uint64_t Id, class... A>
void trace(A... a) {
  static_assert(trace_rows::row_of(Id) < 0 || trace_rows::row_of(Id) == Buffer,
                "the catalogue writes this point to the other buffer");
  static_assert((LTRACE_ID_STRMASK(Id) != 0) == Texts,
                "points with text words are written through QOSEA_STRC_*, the others through QOSEA_TRC_*");
  trace_rows::write<Id>(a...);
}

}  // namespace qosea

// One trace point with its argument words (at most seven), to the errors or the internal-events buffer; a buffer
// that never opened takes nothing.
#define QOSEA_TRC_ERR(id, ...) qosea::trace<QOSEA_TR_ERR, false, (id)>(__VA_ARGS__)
#define QOSEA_TRC_EVT(id, ...) qosea::trace<QOSEA_TR_EVT, false, (id)>(__VA_ARGS__)
// The same for a point with text words: each text is given as a char pointer and the record keeps the text.
#define QOSEA_STRC_ERR(id, ...) qosea::trace<QOSEA_TR_ERR, true, (id)>(__VA_ARGS__)
#define QOSEA_STRC_EVT(id, ...) qosea::trace<QOSEA_TR_EVT, true, (id)>(__VA_ARGS__)

extern "C" {

// Registers the categories under DNX_QOSEA_DEBUG_PATH with the host's event manager; the service's code.
int dpa_qosea_debug_init(void *evm);
int dpa_qosea_debug_cleanup(void);
dnx_qosea_debug_entry *dpa_qosea_debug_get_flags(void);
// Opens both trace buffers, each whatever became of the other; qos_ea_ltr_ptr is set only when both are open. 0, or
// the code of the first that failed (its handle stays null: its traces go nowhere).
int dpa_qosea_ltrace_init(void);

// A periodic timer of the agent's own: a managed timer tree on the owner's event manager and its one leaf.
typedef struct dpa_qosea_timer {
  void *tree;
  void *leaf;
} dpa_qosea_timer;

// Attaches `handler` (with `ctx`) to `evm` and starts a leaf of `type` (0 or 1) expiring after `period_s`
// seconds; the handler takes the expired leaf and restarts it. 0, 0x4f9ba000 for a bad type or a null record or
// context (the record untouched), else the errno of the failing step.
int dpa_qosea_timer_init(void *evm, dpa_qosea_timer *timer, int type, uint32_t period_s,
                         event_async_handler_t handler, void *ctx);

}  // extern "C"
