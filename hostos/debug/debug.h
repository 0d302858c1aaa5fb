/* Debug registration and debug prints.
 *
 * A debug category is a record owned by its library; its second 64-bit word is the enable word. Libraries
 * register their records under a debug path ("/debug/fwdlib/api/"); `buginf` prints through a category only when
 * the record's address is a real one (4096 or above) and its enable word is non-zero. */
#ifndef HOSTOS_DEBUG_H
#define HOSTOS_DEBUG_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The start of every category record as debug_init_event fills it (records may be longer, e.g. 192 bytes). */
typedef struct debug_event_rec {
    const char *name;
    uint64_t enabled;      /* the enable word: non-zero = prints on */
    uint32_t index;        /* event number under its base record */
    uint16_t level;
    uint16_t flags;
} debug_event_rec;

#ifdef __cplusplus
static_assert(sizeof(debug_event_rec) == 24 && offsetof(debug_event_rec, enabled) == 8, "debug_event_rec layout");
#else
_Static_assert(sizeof(debug_event_rec) == 24 && offsetof(debug_event_rec, enabled) == 8, "debug_event_rec layout");
#endif

/* Lowest address buginf accepts as a category record. */
#define DEBUG_MIN_ENTRY_ADDRESS 4096u

/* Fills `record` (its first 24 bytes, enable word cleared) as event `index` under the base record `base` (the
 * base itself may be event 0). Returns 0, or EINVAL (null record, base or name), ENOMEM (record left alone) or an
 * injected failure. */
HOSTOS_API int debug_init_event(void *record, void *base, int index, int level, const char *name, int flags);

/* Registers the category table (or base record) `table` under `path`. One prototype for every caller: the
 * event-manager handle (or 0) third and four further values, 0 unless a caller has its own use for them.
 * Returns 0 (also for the same path and table again), EINVAL (empty or over-long path, null table), EEXIST
 * (path taken by another table), ENOMEM (nothing registered), or an injected failure. */
HOSTOS_API int debug_register(const char *path, void *table, void *handle, int arg4, int arg5, int arg6,
                              int arg7);

/* Drops the registration of `path`. 0, or ENOENT when nothing is registered there, ENOMEM when memory runs out. */
HOSTOS_API int debug_cleanup(const char *path);

/* Prints `fmt` with its arguments through category record `entry` when it is enabled (see above). `arg2`
 * and `arg3` are passed as the platform callers pass them (0 and 1). Returns the number of characters
 * printed, 0 when the category is off or memory runs out. */
HOSTOS_API int buginf(const void *entry, int arg2, int arg3, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* ---- Debug instances (ed_*) ----
 * A library's debug instance: its name, module number, two binary trace buffers and a debug switch. Each
 * diagnostic point has a static control record; ed_print_debug (ed_slow_debugs for slow-path points, which go to
 * the second buffer) prints the point's text through buginf when the point prints and the instance's switch is on,
 * and writes its trace record (unless the point traces only when printed and the text was not printed): the id
 * ED_TRACE_ID(module, point) and the format's arguments as seven 64-bit words (integers widened, texts and
 * pointers by address, missing words 0). */
typedef struct ed_trace_buf_desc {
  uint32_t entries;  /* record slots the buffer opens with */
  uint32_t size;     /* the platform's size word, kept as given */
  const char *name;  /* the buffer's name under the trace service */
  void *handle;      /* filled by ed_init: the open buffer, NULL when it did not open */
} ed_trace_buf_desc;

typedef struct ed_instance {
  const char *name;          /* "libportstats_velkor"; also the switch's path "/debug/<name>/" */
  uint32_t module;           /* bits 23-27 of every point id */
  uint32_t pad;
  ed_trace_buf_desc buf[2];  /* [0] ed_print_debug, [1] ed_slow_debugs */
  debug_event_rec sw;        /* the instance's debug switch (enable word): filled and registered by ed_init */
} ed_instance;

/* A point's static control record. */
typedef struct ed_point {
  uint32_t print;                    /* the point's text is printed (when the switch is on) */
  uint32_t trace_only_when_printed;  /* no trace record unless the text was printed */
  uint32_t point;                    /* point number within the instance */
  uint32_t line;                     /* source line */
  uint32_t file;                     /* the library's file number */
} ed_point;

#define ED_TRACE_ID(module, point) \
  ((UINT64_C(7) << 32) | UINT64_C(0x80000000) | ((uint64_t)((module) & 0x1fu) << 23) | (uint64_t)(uint32_t)(point))

/* Opens the instance's two trace buffers (a buffer that does not open leaves its handle NULL and the instance
 * prints on) and registers its switch. 0, EINVAL (null instance or name), or the registration's code. */
HOSTOS_API int ed_init(ed_instance *inst);
/* See above. The formats are printf's; at most seven arguments are recorded. */
HOSTOS_API void ed_print_debug(ed_instance *inst, const ed_point *pt, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
HOSTOS_API void ed_slow_debugs(ed_instance *inst, const ed_point *pt, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- The main-port agent's debug library ----
 * Its category table: record 0 gates the agent's error prints, record 1 its event prints (each by its enable word).
 * dpa_vee_debug_init registers the table under DPA_VEE_DEBUG_PATH with the agent's event manager, keeping each
 * record's enable word as it was (the table outlives the agent): 0, or the code of the first call that failed.
 * Called on the agent's thread. */
#define DPA_VEE_DEBUG_PATH "/debug/vether_ea/"
HOSTOS_API extern debug_event_rec dnx_vee_dbg_event_types[2];
HOSTOS_API int dpa_vee_debug_init(void *evm);

HOSTOS_END_DECLS

#endif
