/* Test control of the statistics stand-in: the counter store behind srm and NetIO (keyed by type, NPU, key; values
 * with the clock time of their last change; increments scripted on the virtual clock), the collector's bindings,
 * registrations, polls on request with the entries decoded and the free-exactly-once rule checked, failure
 * injection and call counts (ctl.h). As the real collector, it also polls each registration's periodic handler
 * (at most 4096 entries) every period_s seconds of its callback record from the registration on, as the clock
 * passes (virtual clock: as a test advances it; a jump over several periods gives one poll), never while a held
 * release is still out; those polls are recorded like the requested ones. */
#ifndef HOSTOS_SIM_STATS_CTL_H
#define HOSTOS_SIM_STATS_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/stats/stats.h"

HOSTOS_BEGIN_DECLS

/* Key: the handle or key of a read or clear (the VOQ base for the VOQ calls, type << 32 | npu for the capability
 * queries); the others have none. err is never 0 (EINVAL). The capability queries fail by answering 0. */
typedef enum hostos_stats_op {
  HOSTOS_STATS_OP_SCOL_BIND = 0,
  HOSTOS_STATS_OP_SCOL_UNBIND,
  HOSTOS_STATS_OP_SCOL_SPECIFY,
  HOSTOS_STATS_OP_SCOL_UNSPECIFY,
  HOSTOS_STATS_OP_SCOL_REGISTER_TYPE,
  HOSTOS_STATS_OP_SCOL_REGISTER_ID,
  HOSTOS_STATS_OP_SCOL_UPDATE,
  HOSTOS_STATS_OP_SRM_IS_SUPPORTED,
  HOSTOS_STATS_OP_SRM_NUM_COUNTERS,
  HOSTOS_STATS_OP_SRM_RMON_DEFS,
  HOSTOS_STATS_OP_SRM_READ,        /* srm_dpa_dpc_stats_read, _with_ts, _by_keys_with_ts */
  HOSTOS_STATS_OP_SRM_CLEAR,       /* srm_dpa_dpc_stats_clear, _by_keys */
  HOSTOS_STATS_OP_SRM_VOQ_READ,
  HOSTOS_STATS_OP_SRM_VOQ_CLEAR,
  HOSTOS_STATS_OP_NETIO_BIND,
  HOSTOS_STATS_OP_NETIO_UNBIND,
  HOSTOS_STATS_OP_NETIO_FD,
  HOSTOS_STATS_OP_NETIO_GENERIC,
  HOSTOS_STATS_OP_COUNT
} hostos_stats_op;
HOSTOS_API int hostos_stats_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_stats_ctl_calls(int op);
/* Forgets the store, scripts, bindings, registrations, polls and logs; polls not yet run are dropped. */
HOSTOS_API void hostos_stats_ctl_reset(void);

/* ---- Counter store ---- */

/* NetIO's generic records: type HOSTOS_STATS_NETIO, NPU 0, key the handle, 22 counters (176 bytes). */
#define HOSTOS_STATS_NETIO 0x100u
/* A VOQ's key: core << 32 | queue (the base + 0..SRM_VOQ_QUEUES-1). */
#define HOSTOS_STATS_VOQ_KEY(core, voq) (((uint64_t)(core) << 32) | (uint32_t)(voq))

/* Adds delta to counter index (0..191) of (type, npu, key), wrapping at 2^64, stamped with the clock now. */
HOSTOS_API int hostos_stats_counter_add(uint32_t type, uint32_t npu, uint64_t key, uint32_t index, uint64_t delta);
HOSTOS_API int hostos_stats_counter_set(uint32_t type, uint32_t npu, uint64_t key, uint32_t index, uint64_t value);
/* The value (0 for a counter never touched) and, when ts_ns is given, its time stamp. */
HOSTOS_API uint64_t hostos_stats_counter_get(uint32_t type, uint32_t npu, uint64_t key, uint32_t index,
                                             uint64_t *ts_ns);
/* Scripted increments: delta every period_ns from now on the clock, times times; each lands stamped with its
 * own due time as soon as any call of the stand-in runs after it is due. */
HOSTOS_API int hostos_stats_script(uint32_t type, uint32_t npu, uint64_t key, uint32_t index, uint64_t delta,
                                   uint64_t period_ns, uint32_t times);

/* Capabilities (default: every type supported on every NPU, 4096 counters, 114 generic counters). */
HOSTOS_API void hostos_stats_set_supported(uint32_t type, uint32_t npu, int supported);
HOSTOS_API void hostos_stats_set_num_counters(uint32_t type, uint32_t npu, uint32_t n);
HOSTOS_API void hostos_stats_set_generic_num_counters(uint32_t type, uint32_t n);

/* VOQ clears since the reset, in order. */
typedef struct hostos_stats_voq_clear {
  uint32_t voq_base;
  uint32_t npu;
  uint32_t core;
} hostos_stats_voq_clear;
HOSTOS_API size_t hostos_stats_voq_clears(hostos_stats_voq_clear *out, size_t max);
/* Clears of handles/keys (srm_dpa_dpc_stats_clear, _by_keys) since the reset. */
HOSTOS_API uint64_t hostos_stats_clears(uint32_t type, uint32_t npu, uint64_t key);

/* The store key of a key record of srm_dpa_dpc_stats_read_by_keys_with_ts / _clear_by_keys: for type 27 (an
 * srm_policer_stats_key) a 64-bit FNV-1a hash of its target ifh, SPI id, type and counter id (the NPU is the
 * store's own dimension); for other types the record's first 8 bytes. 0 for NULL. */
HOSTOS_API uint64_t hostos_stats_key_of(uint32_t type, const void *keys);

/* ---- Collector ---- */

/* Live bindings and callback registrations; the manager, kind and option as given. */
HOSTOS_API size_t hostos_scol_bindings(void);
HOSTOS_API size_t hostos_scol_callbacks(scol_cb_handle **out, size_t max);
HOSTOS_API int hostos_scol_callback_info(scol_cb_handle *cbh, scol_callback_info *info, uint32_t *option);
/* Types registered since the reset (with the ids given), in order. */
HOSTOS_API size_t hostos_scol_types(scol_stats_type *out, size_t max);
/* Whether id is registered under type for the callback registration (op 1 and 0x101 add, 2, 0x402 and 0x102
 * remove). */
HOSTOS_API int hostos_scol_id_registered(scol_cb_handle *cbh, uint32_t type, uint32_t id);
/* The last scol_register_id op and its type count (op 9 registers no ids). */
HOSTOS_API uint32_t hostos_scol_last_register_op(uint32_t *ntypes);

/* Asks one poll of the registration: its periodic (ondemand 0) or on-demand handler, taking at most max entries,
 * run on the bound manager. 0, 22 for an unknown or ended registration or one without that handler. */
HOSTOS_API int hostos_scol_poll(scol_cb_handle *cbh, int ondemand, uint32_t max);

/* What a poll did. */
typedef struct hostos_scol_poll_rec {
  scol_cb_handle *cbh;
  int ondemand;
  int rc;              /* the handler's answer */
  uint32_t count;      /* entries handed out */
  uint32_t options;    /* out options */
  int free_called;     /* the free function was called (once) after a successful call */
  int decode_errors;   /* malformed entries skipped */
} hostos_scol_poll_rec;
HOSTOS_API size_t hostos_scol_polls(hostos_scol_poll_rec *out, size_t max);

/* One decoded record of a poll (source 0) or of a push (source 1): v[0..3] are the four counters of block 20,
 * the drops of blocks 3 (v[0] out @64, v[1] in @72) and 11 (v[0] in @32, v[1] out @48), the time of block 19, the
 * counter of block 2 (one record per counter, index its place in the array). raw holds the whole record of blocks
 * 3 (22 words) and 11 (the first 8), zero otherwise. */
typedef struct hostos_scol_record {
  int source;
  uint32_t stats_type;
  uint32_t id_type;
  uint32_t id;
  uint32_t block_type;
  uint32_t index;
  uint64_t v[4];
  uint32_t word;
  uint64_t raw[STATS_GENERIC_SIZE / 8];
} hostos_scol_record;
HOSTOS_API size_t hostos_scol_records(hostos_scol_record *out, size_t max);
HOSTOS_API void hostos_scol_records_clear(void);

/* ---- NetIO ---- */

HOSTOS_API size_t hostos_netio_bindings(void);
/* Makes the binding's descriptor readable (one byte), as NetIO does when it has news. */
HOSTOS_API int hostos_netio_notify(netio_handle *h);

/* ---- Collector: on-demand requests and decoded rows ---- */

/* Asks one on-demand poll of the registration with the test's request array (n entries, copied): the handler fills
 * the copy in place and answers how many of its first entries hold the answer; the collector decodes those and
 * frees once. 0, 22 for an unknown or ended registration, one without an on-demand handler, or an empty request. */
HOSTOS_API int hostos_scol_poll_request(scol_cb_handle *cbh, uint32_t n, const stats_type_td *request);

/* A decoded drop report of a poll: the generic (3) and basic (11) records as (type, ifh, input, output). */
typedef struct hostos_scol_row {
  uint32_t stats_type;
  uint32_t ifh;
  uint32_t in_delta;
  uint32_t out_delta;
} hostos_scol_row;
/* The drop rows of the polls since the reset or hostos_scol_records_clear, in order; the number there is in all. */
HOSTOS_API size_t hostos_scol_rows(hostos_scol_row *out, size_t max);

/* ---- Read hook ---- */

/* Runs fn(arg) inside reads of op (HOSTOS_STATS_OP_SRM_READ or HOSTOS_STATS_OP_SRM_VOQ_READ) with key (the
 * handle, key or VOQ base as for the faults; HOSTOS_CTL_ANY: any), on the reading thread before the read takes its
 * answer and with no lock of the stand-in held, so fn may block: skip such reads first, then count of them (0:
 * every one until removed). A NULL fn removes the hook; the reset removes it too. 0, or EINVAL for another op or a
 * negative skip or count. */
HOSTOS_API int hostos_stats_ctl_read_hook(int op, uint64_t key, int skip, int count, void (*fn)(void *arg),
                                          void *arg);
/* ---- Collector: push model ----
 * Type answers: while held, scol_register_stats_type keeps its answer (the ids assigned) until the test delivers
 * it on the bound manager, as registered, cut to count entries (count 0: all), or replaced by count given entries
 * (the array handed to the callback has exactly count entries). Id registrations: every scol_register_id call is
 * logged (one entry per type and id, with its result), including repeated ones; hostos_stats_ctl_fail of
 * HOSTOS_STATS_OP_SCOL_REGISTER_ID takes the first id as its key, so one interface can be made to fail. Releases:
 * while held, a periodic poll's answer is read at once but its free function is kept until hostos_scol_release_now
 * posts it to the bound manager (so the code under test keeps whatever the answer holds meanwhile). */
HOSTOS_API void hostos_scol_types_hold(int hold);
HOSTOS_API size_t hostos_scol_types_pending(void);
/* 0, or 22 when no answer is held. */
HOSTOS_API int hostos_scol_types_deliver(uint32_t count, const scol_stats_type *types);
HOSTOS_API void hostos_scol_release_hold(int hold);
HOSTOS_API size_t hostos_scol_releases_held(void);
HOSTOS_API int hostos_scol_release_now(void);
typedef struct hostos_scol_reg_call {
  scol_cb_handle *cbh;
  uint32_t type;
  uint32_t id;
  uint32_t op;
  int rc;
} hostos_scol_reg_call;
HOSTOS_API size_t hostos_scol_reg_log(hostos_scol_reg_call *out, size_t max);
HOSTOS_API void hostos_scol_reg_log_clear(void);
/* The push-model answers of the polls since the reset or hostos_scol_records_clear, one row per reported
 * descriptor (its timestamp block opens it), with its counter entries at counters[first .. first + count). Returns
 * the rows there are in all; the counters beyond max_counters are not written. */
typedef struct hostos_scol_push_counter {
  uint32_t id;
  uint32_t mask;
  uint64_t c[4];
} hostos_scol_push_counter;
typedef struct hostos_scol_push_row {
  uint32_t stats_type;
  uint32_t ifh;
  uint64_t timestamp;
  uint32_t first;
  uint32_t count;
} hostos_scol_push_row;
HOSTOS_API size_t hostos_scol_push_rows(hostos_scol_push_row *rows, size_t max_rows,
                                        hostos_scol_push_counter *counters, size_t max_counters);

/* ---- Collector: the entries as handed over, and the handlers' contract ----
 * Every entry an answer (source 0) or a push (source 1) handed over, words as read: answers numbered from 0 in
 * poll order (polls), pushes in call order (pushes); slot is the entry's place in its array. Cleared with the
 * records. */
typedef struct hostos_scol_entry {
  int source;
  uint32_t seq;
  uint32_t slot;
  uint32_t stats_type;
  uint32_t id_type;
  uint32_t id;
  uint32_t nblocks;
  uint32_t word16;
  int has_blocks;
} hostos_scol_entry;
HOSTOS_API size_t hostos_scol_entries(hostos_scol_entry *out, size_t max);

/* What a producer's handler broke, as the collector saw it: an answer of 0 without a free function (the collector
 * could never release it), an answer with more entries than asked or a count without entries, a failed call that
 * left the producer's lock held (the probe below, run on another thread after each failed call, said so), or a
 * poll asked while an earlier answer was still unreleased (not run). Kept until the reset; a fixture checks none
 * at its end. */
enum {
  HOSTOS_SCOL_V_NO_FREE = 1,
  HOSTOS_SCOL_V_BAD_ANSWER,
  HOSTOS_SCOL_V_HELD_ON_FAILURE,
  HOSTOS_SCOL_V_BEFORE_FREE,
};
typedef struct hostos_scol_violation {
  scol_cb_handle *cbh;
  int ondemand;
  int kind;
  int rc;
} hostos_scol_violation;
HOSTOS_API size_t hostos_scol_violations(hostos_scol_violation *out, size_t max);
/* The test's probe of the producer's lock: probe(arg) answers non-zero when the lock is free. NULL removes it; the
 * reset keeps it (a fixture installs it once per case). */
HOSTOS_API void hostos_scol_ctl_lock_probe(int (*probe)(void *arg), void *arg);

HOSTOS_END_DECLS

#endif
