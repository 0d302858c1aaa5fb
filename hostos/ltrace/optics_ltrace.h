/* The optics trace library: buffer sets of the optics client library. Set 0 is the library's
 * (`optics_lib_ltrace_buffers`), set 1 its interface-manager layer's (`optics_im_ltrace_buffers`); each has an
 * event buffer and an error buffer. */
#ifndef HOSTOS_LTRACE_OPTICS_LTRACE_H
#define HOSTOS_LTRACE_OPTICS_LTRACE_H

#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/ltrace/ltrace.h"

HOSTOS_BEGIN_DECLS

#define OPTICS_LTRACE_SET_LIB 0
#define OPTICS_LTRACE_SET_IM 1

/* Buffer names of the two sets. */
#define OPTICS_LTRACE_LIB_EVENTS "optics_client/lib/events"
#define OPTICS_LTRACE_LIB_ERRORS "optics_client/lib/errors"
#define OPTICS_LTRACE_IM_EVENTS "optics_client/im/events"
#define OPTICS_LTRACE_IM_ERRORS "optics_client/im/errors"

typedef struct optics_ltrace_buffers {
  ltrace_handle_t events;
  ltrace_handle_t errors;
} optics_ltrace_buffers;

HOSTOS_API extern optics_ltrace_buffers optics_lib_ltrace_buffers;
HOSTOS_API extern optics_ltrace_buffers optics_im_ltrace_buffers;

/* Opens set 0 or 1 (again: the same handles). 0, EINVAL for another set, or the first buffer's open error (the
 * set is then left closed). */
HOSTOS_API int optics_ltrace_init(int set);

HOSTOS_END_DECLS

#ifdef __cplusplus
#include "hostos/ltrace/trace_rows.h"

namespace hostos::optics_ltrace {

// The two sets as buffer tables, in the order they open.
inline constexpr hostos::trace_rows::buffer lib_set[] = {
    {OPTICS_LTRACE_LIB_EVENTS, &optics_lib_ltrace_buffers.events},
    {OPTICS_LTRACE_LIB_ERRORS, &optics_lib_ltrace_buffers.errors},
};
inline constexpr hostos::trace_rows::buffer im_set[] = {
    {OPTICS_LTRACE_IM_EVENTS, &optics_im_ltrace_buffers.events},
    {OPTICS_LTRACE_IM_ERRORS, &optics_im_ltrace_buffers.errors},
};

}  // namespace hostos::optics_ltrace
#endif

#endif
