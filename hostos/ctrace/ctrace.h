/* Format-carrying trace buffers and the boot-time trace.
 *
 * A buffer keeps the rendered lines of its writes, oldest dropped first once the lines exceed the buffer's size.
 * The texts are the contract; trace-point numbers and the format id are the writer's own. */
#ifndef HOSTOS_CTRACE_H
#define HOSTOS_CTRACE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef struct ctrace_buffer *ctrace_handle_t;

/* Length of a trace-format id: 32 hexadecimal digits. */
#define CTRACE_FORMAT_ID_LEN 32

/* Name this process shows in its trace files. */
HOSTOS_API void ctrace_set_process_name(const char *name);

/* Opens buffer `name` of `size` bytes in directory `dir` ("optics_driver_ctrace_dir"). `flags` are the
 * platform's open flags (recorded); `format_id` must be 32 hexadecimal digits; `reserved` is 0. Opening a name
 * that is already open gives the same buffer. Returns 0, or EINVAL (null handle place, empty name or dir,
 * size 0, bad format id), ENOMEM or an injected failure; *h is NULL on failure. */
HOSTOS_API int ctrace_open_internal(ctrace_handle_t *h, const char *name, size_t size, uint32_t flags,
                                    const char *dir, const char *format_id, int reserved);

/* Makes the buffer reachable by the show commands of the given lightweight event manager (recorded only).
 * Returns 0, or EINVAL for a null handle. */
HOSTOS_API int ctrace_enable_configuration(ctrace_handle_t h, void *levm);

/* Writes one trace: `fmt` rendered with its arguments (a trailing newline is not kept). `tracepoint` is the
 * writer's number for the message. A null handle is ignored. */
HOSTOS_API void ctrace_internal(ctrace_handle_t h, uint32_t tracepoint, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
HOSTOS_API void ctrace_vinternal(ctrace_handle_t h, uint32_t tracepoint, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

/* Boot-time milestone `text` (at most 63 characters kept) on channel `kind` (1 or 4). */
HOSTOS_API void epm_trace(int kind, const char *text);

HOSTOS_END_DECLS

#endif
