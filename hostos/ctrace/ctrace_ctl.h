/* Test control of the format-carrying trace buffers and the boot-time trace. */
#ifndef HOSTOS_CTRACE_CTL_H
#define HOSTOS_CTRACE_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/ctrace/ctrace.h"

HOSTOS_BEGIN_DECLS

/* Lines held by buffer `name` (0 when it is not open). */
HOSTOS_API size_t ctrace_ctl_line_count(const char *name);
/* Copies line `index` (0 = oldest held) into out. Returns its full length, or -1 when there is no such line. */
HOSTOS_API int ctrace_ctl_line(const char *name, size_t index, char *out, size_t outlen);
/* Tracepoint number of line `index`, or -1. */
HOSTOS_API long ctrace_ctl_line_tracepoint(const char *name, size_t index);
/* Whether `name` is open; the size, flags, directory and levm it was opened and enabled with. */
HOSTOS_API int ctrace_ctl_is_open(const char *name);
HOSTOS_API size_t ctrace_ctl_size(const char *name);
HOSTOS_API uint32_t ctrace_ctl_flags(const char *name);
HOSTOS_API const char *ctrace_ctl_dir(const char *name);
HOSTOS_API void *ctrace_ctl_levm(const char *name);
/* The name given to ctrace_set_process_name ("" before). */
HOSTOS_API const char *ctrace_ctl_process_name(void);

/* Failure injection and call counts with the meaning of ctl.h; a failing open returns err and opens nothing. */
enum hostos_ctrace_op {
  HOSTOS_CTRACE_OP_OPEN, /* ctrace_open_internal with valid arguments; key: hostos_ctl_key_name(buffer name) */
  HOSTOS_CTRACE_OP_COUNT
};
HOSTOS_API int hostos_ctrace_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_ctrace_ctl_calls(int op);

/* Also append each line to "/var/log/ctrace/<dir>/<name>" under the run directory (capped at the buffer size). */
HOSTOS_API void ctrace_ctl_set_file_output(int on);

/* Boot-time trace: entries written so far, oldest first. */
HOSTOS_API size_t ctrace_ctl_epm_count(void);
/* Copies entry `index`; *kind gets its channel. Returns the text length, or -1. */
HOSTOS_API int ctrace_ctl_epm(size_t index, int *kind, char *out, size_t outlen);

/* Forgets every buffer, line, injection and boot-time entry (old handles stay valid and write nowhere). */
HOSTOS_API void hostos_ctrace_ctl_reset(void);
/* (The reset registered with the control kit, run between tests, empties every buffer and clears injections and
 * the boot-time trace, but leaves the buffers open: a library opens its buffers once per process.) */

HOSTOS_END_DECLS

#endif
