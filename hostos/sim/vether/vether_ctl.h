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

/* No keys. A failing call returns err and records nothing. */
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
