/* Test control of the NetIO packet stand-in: packets built over given bytes (the buffer ends where the packet
 * ends), short reads and failing field accesses.
 *
 * Ops: HOSTOS_PAK_OP_READ (no key): a failing read copies nothing and answers 0 (err is not used beyond being
 * non-zero); HOSTOS_PAK_OP_GET_FIELD and HOSTOS_PAK_OP_SET_FIELD (key: the field id) answer err and change
 * nothing. */
#ifndef HOSTOS_SIM_PAK_CTL_H
#define HOSTOS_SIM_PAK_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/pak/pak.h"

HOSTOS_BEGIN_DECLS

typedef enum hostos_pak_op {
  HOSTOS_PAK_OP_READ = 0,
  HOSTOS_PAK_OP_GET_FIELD,
  HOSTOS_PAK_OP_SET_FIELD,
  HOSTOS_PAK_OP_COUNT
} hostos_pak_op;
HOSTOS_API int hostos_pak_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_pak_ctl_calls(int op);
HOSTOS_API void hostos_pak_ctl_reset(void);

/* The helper-area kind get_mpls_hssd_id answers. */
#define HOSTOS_PAK_MPLS_HSSD_ID 3u

/* A packet over a copy of len bytes with a zeroed buffer header and MPLS helper area; head at start + head_off
 * (cut to len). NULL on allocation failure. Freed with hostos_pak_free. */
HOSTOS_API netio_pak *hostos_pak_new(const void *bytes, uint32_t len, uint32_t head_off);
HOSTOS_API void hostos_pak_free(netio_pak *pak);

HOSTOS_END_DECLS

#endif
