/* Test control of debug: the registry, category switches, captured prints and injected failures. */
#ifndef HOSTOS_DEBUG_CTL_H
#define HOSTOS_DEBUG_CTL_H

#include <stddef.h>
#include <stdio.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/debug/debug.h"

HOSTOS_BEGIN_DECLS

/* Table registered under `path` (NULL when none) and the handle given with it. */
HOSTOS_API void *debug_ctl_table(const char *path);
HOSTOS_API void *debug_ctl_handle(const char *path);

/* Switches event `index` of the table registered under `path` on or off by writing its enable word. The event
 * must have been made with debug_init_event under that table. 0, or ENOENT. */
HOSTOS_API int debug_ctl_set_category(const char *path, int index, int on);
/* Switches any category record by writing its enable word (for tables a library fills itself). */
HOSTOS_API void debug_ctl_set_entry(void *entry, int on);

/* buginf output since the last clear (the most recent 10000 prints), oldest first. */
HOSTOS_API size_t debug_ctl_output_count(void);
/* Copies print `index`. Returns its full length, or -1. */
HOSTOS_API int debug_ctl_output(size_t index, char *out, size_t outlen);
HOSTOS_API void debug_ctl_output_clear(void);
/* Also write each print to `f` (NULL: only captured, the default). */
HOSTOS_API void debug_ctl_set_echo(FILE *f);

/* Failure injection and call counts with the meaning of ctl.h; a failing call returns err and changes nothing. */
enum hostos_debug_op {
  HOSTOS_DEBUG_OP_REGISTER,   /* debug_register with valid arguments; key: hostos_ctl_key_name(path) */
  HOSTOS_DEBUG_OP_INIT_EVENT, /* debug_init_event with valid arguments; key: HOSTOS_CTL_ANY */
  HOSTOS_DEBUG_OP_COUNT
};
HOSTOS_API int hostos_debug_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_debug_ctl_calls(int op);

/* Debug instances: switch an instance's printing (its switch's enable word); the trace records of one point of
 * buffer 0 or 1, oldest first, as their seven words each (words[i * 7 .. i * 7 + 6]). Returns the records there
 * are in all (at most max written), or 0 for a buffer that never opened. */
HOSTOS_API void ed_ctl_set_printing(ed_instance *inst, int on);
HOSTOS_API size_t ed_ctl_point_records(const ed_instance *inst, int buffer, uint32_t point, uint64_t *words,
                                       size_t max);

/* Forgets every registration, event, capture and injection. */
HOSTOS_API void hostos_debug_ctl_reset(void);

HOSTOS_END_DECLS

#endif
