/* Test control of the packet-path host stand-in: contexts built as the host builds them for a punted packet, and
 * failures of the context operations.
 *
 * Ops (key: the item for the set operations, none for the others): a failing set or write answers err and changes
 * nothing; a failing insert or read likewise. The item operations are counted without a lock (they run per packet). */
#ifndef HOSTOS_SIM_SPP_CTL_H
#define HOSTOS_SIM_SPP_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/spp/spp.h"

HOSTOS_BEGIN_DECLS

typedef enum hostos_spp_op {
  HOSTOS_SPP_OP_GET = 0,
  HOSTOS_SPP_OP_SET,
  HOSTOS_SPP_OP_INSERT_HEAD,
  HOSTOS_SPP_OP_WRITE,
  HOSTOS_SPP_OP_READ,
  HOSTOS_SPP_OP_COUNT
} hostos_spp_op;
/* Only HOSTOS_SPP_OP_INSERT_HEAD, HOSTOS_SPP_OP_WRITE and HOSTOS_SPP_OP_READ (ctx_read) can be made to fail
 * (EINVAL for the others); a failing read copies nothing. */
HOSTOS_API int hostos_spp_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_spp_ctl_calls(int op);
HOSTOS_API void hostos_spp_ctl_reset(void);

/* A zeroed context over a copy of len bytes, with headroom free bytes before them; the packet's buffer ends
 * exactly where the bytes end. NULL on allocation failure. Freed with hostos_spp_ctx_free. */
HOSTOS_API spp_ctx *hostos_spp_ctx_new(const void *bytes, uint32_t len, uint32_t headroom);
HOSTOS_API void hostos_spp_ctx_free(spp_ctx *ctx);

HOSTOS_END_DECLS

#endif
