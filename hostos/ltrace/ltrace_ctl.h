/* Test control of the binary trace buffers: read records back, parse raw buffer bytes, redirect the show's
 * output, make an open fail. */
#ifndef HOSTOS_LTRACE_CTL_H
#define HOSTOS_LTRACE_CTL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/ltrace/ltrace.h"

HOSTOS_BEGIN_DECLS

/* What a word slot past the written words holds. */
#define LTRACE_UNUSED_WORD 0xa5a5a5a5a5a5a5a5ull

/* Called once per record, oldest first; string words point at texts valid during the call. Non-zero stops. */
typedef int (*ltrace_ctl_record_cb)(const ltrace_show_record *rec, void *ctx);

/* Reads the records of buffer `name` from its file (as another process would). Returns 0, ENOENT or EBADMSG. */
HOSTOS_API int ltrace_ctl_records(const char *name, ltrace_ctl_record_cb cb, void *ctx);

/* Parses the bytes of a buffer file. Returns 0 (records handed to cb; *damaged, when given, counts slots that
 * failed their checks) or EBADMSG when the bytes are not a trace buffer. Never reads outside [data, data+len). */
HOSTOS_API int ltrace_ctl_parse(const void *data, size_t len, ltrace_ctl_record_cb cb, void *ctx, size_t *damaged);

/* Resolved path of the file of buffer `name`. 0 or -1 (errno). */
HOSTOS_API int ltrace_ctl_buffer_path(const char *name, char *out, size_t outlen);

/* Where ltrace_show prints its lines (NULL: standard output). */
HOSTOS_API void ltrace_ctl_set_output(FILE *out);

/* Failure injection and call counts with the meaning of ctl.h; a failing open returns err and opens nothing. */
enum hostos_ltrace_op {
  HOSTOS_LTRACE_OP_INIT, /* ltrace_init2 with valid arguments; key: hostos_ctl_key_name(buffer name) */
  HOSTOS_LTRACE_OP_COUNT
};
HOSTOS_API int hostos_ltrace_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_ltrace_ctl_calls(int op);
/* Clears injections and counts; open buffers stay (their files belong to the run directory). */
HOSTOS_API void hostos_ltrace_ctl_reset(void);

HOSTOS_END_DECLS

#endif
