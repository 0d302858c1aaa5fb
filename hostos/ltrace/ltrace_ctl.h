/* Test control of the binary trace buffers: read records back, parse raw buffer bytes, redirect the show's
 * output, the show calls as made, make an open, a show or the common options fail. */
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
 * failed their checks) or EBADMSG when the bytes are not a trace buffer, or are cut short of their header's
 * geometry (the whole slots before the cut are handed to cb first). Never reads outside [data, data+len). */
HOSTOS_API int ltrace_ctl_parse(const void *data, size_t len, ltrace_ctl_record_cb cb, void *ctx, size_t *damaged);

/* Resolved path of the file of buffer `name`. 0 or -1 (errno). */
HOSTOS_API int ltrace_ctl_buffer_path(const char *name, char *out, size_t outlen);

/* Where ltrace_show prints its lines (NULL: standard output). */
HOSTOS_API void ltrace_ctl_set_output(FILE *out);

/* The ltrace_show calls since the reset, oldest first: how many are kept (the last 16). */
HOSTOS_API size_t ltrace_ctl_show_count(void);
/* Kept call i: *own its own-letters argument (NULL when it was given NULL); names[0..max) its buffer names in
 * order; *nnames how many it had. The texts stay valid until this thread asks again. 0, or ENOENT (no such call).
 * Any out pointer may be NULL. */
HOSTOS_API int ltrace_ctl_show_call(size_t i, const char **own, const char **names, size_t max, size_t *nnames);

/* Failure injection and call counts with the meaning of ctl.h; a failing open returns err and opens nothing. */
enum hostos_ltrace_op {
  HOSTOS_LTRACE_OP_INIT,    /* ltrace_init2 with valid arguments; key: hostos_ctl_key_name(buffer name) */
  HOSTOS_LTRACE_OP_SHOW,    /* ltrace_show answers err and shows nothing (recorded all the same); no key */
  HOSTOS_LTRACE_OP_OPTIONS, /* ltrace_options answers NULL (err is not used); no key */
  HOSTOS_LTRACE_OP_COUNT
};
HOSTOS_API int hostos_ltrace_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_ltrace_ctl_calls(int op);
/* Clears injections, counts and the show calls; open buffers stay (their files belong to the run directory). */
HOSTOS_API void hostos_ltrace_ctl_reset(void);

HOSTOS_END_DECLS

#endif
