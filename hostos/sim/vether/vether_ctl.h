/* Test control of the vether recorder: every call's bytes in order, the bound client's replay and delete-all
 * callbacks run on its manager, failure injection and call counts (ctl.h). */
#ifndef HOSTOS_SIM_VETHER_CTL_H
#define HOSTOS_SIM_VETHER_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/vether/vether.h"

HOSTOS_BEGIN_DECLS

/* Keys: the interface handle (create, modify, delete, OIR); no key for bind and replay end. A failing call returns
 * err and records nothing. */
typedef enum hostos_vether_op {
  HOSTOS_VETHER_OP_BIND = 0,
  HOSTOS_VETHER_OP_CREATE,
  HOSTOS_VETHER_OP_MODIFY,
  HOSTOS_VETHER_OP_DELETE,
  HOSTOS_VETHER_OP_REPLAY_END,
  HOSTOS_VETHER_OP_OIR,
  HOSTOS_VETHER_OP_RMON_MAP, /* vether_map_dnx_rmon_to_kq_rmon (not recorded) */
  HOSTOS_VETHER_OP_COUNT
} hostos_vether_op;
HOSTOS_API int hostos_vether_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_vether_ctl_calls(int op);
/* Forgets the binding, the recorded calls, injections and counts; callbacks posted before are dropped. */
HOSTOS_API void hostos_vether_ctl_reset(void);

/* Calls that went through since the reset, in order: index -> op (HOSTOS_VETHER_OP_*) and the record's bytes
 * (copied up to cap; buf may be NULL). Returns the record's length (0 for replay end and bind), or -1 for a bad
 * index. */
HOSTOS_API size_t hostos_vether_recorded(void);
HOSTOS_API int64_t hostos_vether_recorded_get(size_t index, int *op, void *buf, size_t cap);
/* The server's answer to a delete of a handle it does not hold (the call is recorded all the same). */
#define HOSTOS_VETHER_ERR_NOT_FOUND 0x4c208200u

/* The bound client's name (NULL when none is bound). */
HOSTOS_API const char *hostos_vether_bound_name(void);
/* What the server holds of a handle: its last create record, the number of modifies since, the OIR state (-1 never
 * told, else the present flag). 0, ENOENT (nothing held), ENODATA (modifies or OIR but no create). A delete forgets
 * the handle. */
HOSTOS_API int hostos_vether_intf_get(uint32_t ifh, vether_intf_create_rec *create, size_t *modifies, int *oir);
/* The index-th modify record of a handle (280 bytes into buf). 0, ENOENT. */
HOSTOS_API int hostos_vether_intf_modify_get(uint32_t ifh, size_t index, void *buf);

/* Posts the bound client's replay or delete-all callback onto its manager. 0, ENOENT (no bind, or no such
 * callback). */
HOSTOS_API int hostos_vether_request_replay(void);
HOSTOS_API int hostos_vether_request_delete_all(void);

/* The counter mapping of vether_map_dnx_rmon_to_kq_rmon, one table both ways: raw counter n goes to 64-bit word n
 * of the record for n < 18 and to word n + 1 for 18 <= n < 162 (word 18 holds the caller's 32-bit carrier count
 * at byte 148); raw counters from 162 on are not mapped. The word of raw counter n, or -1; the raw counter of a
 * record word, or -1 (word 18 and words past the mapped ones). */
HOSTOS_API int hostos_vether_rmon_word(uint32_t raw);
HOSTOS_API int hostos_vether_rmon_raw(uint32_t word);

HOSTOS_END_DECLS

#endif
