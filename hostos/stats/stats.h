/* Statistics services of the NPU side: the statistics collector (scol_*), which polls producers' counters through
 * their handlers or takes them pushed; the NPU statistics resource manager (srm_dpa_*), which reads and clears the
 * hardware counters; and NetIO's software interface counters (netio_*).
 *
 * Results: 0 or a code; SCOL_ERR_BAD_ARG / SRM_ERR_BAD_ARG / NETIO_ERR_BAD_ARG (22) for a NULL or out-of-range
 * argument or a handle that is not (or no longer) bound, ENOMEM. Collector callbacks (type ids, polls) run on the
 * thread of the event manager given to scol_bind, never inside a call. The srm and NetIO calls are synchronous
 * from any thread. Counter timestamps are nanoseconds of the hostos clock's monotonic time. */
#ifndef HOSTOS_STATS_H
#define HOSTOS_STATS_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#ifdef __cplusplus
#define STATS_ASSERT static_assert
#else
#define STATS_ASSERT _Static_assert
#endif

#define SCOL_ERR_BAD_ARG 22
#define SRM_ERR_BAD_ARG 22
#define NETIO_ERR_BAD_ARG 22

/* ---- Collector ---- */

typedef struct scol_handle scol_handle;
typedef struct scol_cb_handle scol_cb_handle;

/* {kind 1 or 2, event manager}. */
typedef struct scol_bind_info {
  uint32_t kind;
  uint32_t pad;
  void *evm;
} scol_bind_info;

/* A poll handler: ctx, a value not to be read, out options, count (in: the most entries the collector takes,
 * out: the entries handed out), out the array of stats_type_td, out the free function and its context. 0 when
 * entries were handed out; the collector then reads them and calls free_fn(free_ctx, count, data) exactly once,
 * before it calls any handler again, on the same thread (never after a failed call). An on-demand poll hands the
 * handler the collector's request array in data (count entries) to fill in place. */
typedef void (*scol_free_fn)(void *free_ctx, uint32_t count, void *entries);
typedef int (*scol_handler_fn)(void *ctx, void *unused, uint32_t *out_options, uint32_t *count, void **data,
                               scol_free_fn *free_fn, void **free_ctx);

/* The callback record, in 8-byte words: periodic handler, a word not read, its context, on-demand handler, a word
 * not read, its context, then the period in seconds. */
typedef struct scol_callback_info {
  scol_handler_fn periodic;
  uint64_t unused0;
  void *periodic_ctx;
  scol_handler_fn ondemand;
  uint64_t unused1;
  void *ondemand_ctx;
  uint32_t period_s;
  uint32_t pad;
} scol_callback_info;
STATS_ASSERT(sizeof(scol_callback_info) == 56, "callback record is 56 bytes");

/* The 72-byte stats type: daemon name, type name, a word, and the id the collector assigns at byte 68. */
typedef struct scol_stats_type {
  char daemon[32];
  char type[32];
  uint32_t word64;
  uint32_t id;
} scol_stats_type;
STATS_ASSERT(sizeof(scol_stats_type) == 72, "stats type is 72 bytes");
STATS_ASSERT(offsetof(scol_stats_type, id) == 68, "assigned id at 68");

/* Answer to scol_register_stats_type, on the bound manager: the types as given, each with its id. */
typedef void (*scol_stats_type_cb)(void *ctx, uint32_t count, scol_stats_type *types);

/* Entries handed to the collector (pull handlers and scol_update_stats). */
typedef struct stats_block_td {
  uint32_t block_type; /* STATS_BLOCK_* */
  uint32_t count;      /* records behind data */
  void *data;
} stats_block_td;
typedef struct stats_type_td {
  uint32_t stats_type;  /* 2 generic, 6 basic, or a registered type id */
  uint32_t id_type;     /* 1: interface handle */
  uint32_t id;
  uint32_t nblocks;     /* blocks behind blocks */
  uint32_t word16;      /* 100 */
  uint32_t pad;
  stats_block_td *blocks;
} stats_type_td;
STATS_ASSERT(sizeof(stats_block_td) == 16, "block is 16 bytes");
STATS_ASSERT(sizeof(stats_type_td) == 32, "stats type entry is 32 bytes");
STATS_ASSERT(offsetof(stats_type_td, blocks) == 24, "blocks at 24");

#define STATS_BLOCK_U64 2u       /* an array of 64-bit counters, count of them */
#define STATS_BLOCK_GENERIC 3u   /* 176-byte generic record: out drops @64, in drops @72 */
#define STATS_BLOCK_BASIC 11u    /* 64-byte basic record: in drops @32, out drops @48 */
#define STATS_BLOCK_TIMESTAMP 19u
#define STATS_BLOCK_COUNTERS 20u /* 40-byte counter entries */
#define STATS_GENERIC_SIZE 176u
#define STATS_BASIC_SIZE 64u

/* A counter entry of block 20: four counters and a word (id bits 0-7, valid mask bits 8-11). */
typedef struct stats_counter_entry {
  uint64_t c[4];
  uint32_t word;
  uint32_t pad;
} stats_counter_entry;
STATS_ASSERT(sizeof(stats_counter_entry) == 40, "counter entry is 40 bytes");

/* 0, or 22 for a NULL record, manager or output, or a kind other than 1 and 2. */
HOSTOS_API int scol_bind(const scol_bind_info *info, uint32_t flags, scol_handle **out);
/* Ends the binding and every callback registration of it; polls not yet run are dropped. */
HOSTOS_API int scol_unbind(scol_handle *h, uint32_t flags);
/* option: kept as given (0, 0x40, 0x1002, 52). 22 without a handler. */
HOSTOS_API int scol_specify_callback(scol_handle *h, const scol_callback_info *info, uint32_t option,
                                     scol_cb_handle **out);
HOSTOS_API int scol_unspecify_callback(scol_handle *h, scol_cb_handle *cbh, uint32_t flags);
/* Registers count types (1..64); the ids arrive later through cb on the bound manager, in a copy of the types.
 * The caller's array is not kept. */
HOSTOS_API int scol_register_stats_type(scol_handle *h, uint32_t count, const scol_stats_type *types,
                                        scol_stats_type_cb cb, void *ctx, uint32_t flags);
/* Registration of ids under types: op 1 registers, 2 and 0x402 unregister, 9 binds the types (no ids). Key kind
 * (id_type) 4, ids under a type the collector assigned, takes the operation + 0x100 (0x101, 0x102). */
HOSTOS_API int scol_register_id(scol_handle *h, scol_cb_handle *cbh, uint32_t ntypes, const uint32_t *types,
                                uint32_t id_type, uint32_t nids, const uint32_t *ids, uint32_t op);
/* Push model: n entries, read during the call (blocks 19 and 20, or 3 and 11). */
HOSTOS_API int scol_update_stats(scol_handle *h, scol_cb_handle *cbh, uint32_t flags, uint32_t n,
                                 const stats_type_td *entries);

/* ---- NPU statistics resource manager ---- */

#define SRM_TYPE_POLICER 27u
#define SRM_TYPE_VOQ 28u
#define SRM_TYPE_GENERIC 30u
#define SRM_TYPE_ECN 56u
/* Queues behind one VOQ base, each read as 12 counters: tx bytes, tx packets, drop bytes, drop packets, then the
 * same four for drop precedences 1 and 2. */
#define SRM_VOQ_QUEUES 8u
#define SRM_VOQ_COUNTERS 12u
#define SRM_RMON_DEFS_SIZE 304u

/* Non-zero when the type's counters exist on the NPU. */
HOSTOS_API int srm_dpa_is_supported(uint32_t type, uint32_t npu);
/* Counters of a type on an NPU (0: none). */
HOSTOS_API uint32_t srm_dpa_get_num_counters(uint32_t type, uint32_t npu);
HOSTOS_API uint32_t srm_dpa_get_generic_num_counters(uint32_t type);
/* The 304-byte RMON value definitions. */
HOSTOS_API int srm_dpa_get_rmon_stats_val_defs(void *defs, uint32_t len);
/* pairs pairs of u64 (bytes, then packets) of the handle. */
HOSTOS_API int srm_dpa_dpc_stats_read(uint32_t type, uint32_t npu, uint64_t handle, uint64_t *buf, uint32_t flags,
                                      uint32_t pairs);
/* The generic counters (srm_dpa_get_generic_num_counters of type) of the handle and their timestamp; mode kept. */
HOSTOS_API int srm_dpa_dpc_stats_read_with_ts(uint32_t type, uint32_t npu, uint64_t handle, uint64_t *raw,
                                              uint32_t one, uint32_t mode, uint64_t *ts_ns);
/* Four pairs (green, non-green, green dropped, non-green dropped) of a key record (type 27: srm_policer_stats_key);
 * clear: zero them after the read. */
HOSTOS_API int srm_dpa_dpc_stats_read_by_keys_with_ts(uint32_t type, uint32_t npu, const void *keys, uint64_t *buf,
                                                      uint32_t clear, uint32_t flags, uint64_t *ts_ns);
HOSTOS_API int srm_dpa_dpc_stats_clear(uint32_t type, uint32_t npu, uint64_t handle, uint32_t flags);
HOSTOS_API int srm_dpa_dpc_stats_clear_by_keys(uint32_t type, uint32_t npu, const void *keys, uint32_t flags);
/* SRM_VOQ_QUEUES x SRM_VOQ_COUNTERS u64 from voq_base on (npu, core), and the newest timestamp among them. */
HOSTOS_API int srm_dpa_dpc_voq_stats_read_with_ts(uint32_t voq_base, uint32_t npu, uint32_t core, uint64_t *entries,
                                                  uint32_t a, uint32_t b, uint64_t *ts_ns);
HOSTOS_API int srm_dpa_dpc_voq_stats_clear(uint32_t voq_base, uint32_t npu, uint32_t core, uint32_t flags);
/* Bits per second over elapsed_ns from two byte counts: (cur - last) * 8 * 10^9 / elapsed_ns in 128-bit
 * arithmetic (a counter that went back wrapped at 2^64); last_rate when no time passed; saturated at 0xffffffff. */
HOSTOS_API uint32_t srm_dpa_compute_data_rate(uint32_t a, uint64_t cur, uint64_t last, uint32_t last_rate,
                                              uint32_t period_s, uint64_t elapsed_ns);

/* The key of a class's policer counters (type 27): the target interface (0 when an SPI id is set) or the shared
 * policy instance, the NPU, the type and the counter id. */
typedef struct srm_policer_stats_key {
  uint32_t tgt_ifh;
  uint32_t pad4;
  uint64_t spi_id;
  uint8_t npu_id;
  uint8_t pad17[3];
  uint32_t stats_type;
  uint32_t counter_id;
  uint32_t pad28;
} srm_policer_stats_key;
STATS_ASSERT(sizeof(srm_policer_stats_key) == 32, "policer statistics key is 32 bytes");
STATS_ASSERT(offsetof(srm_policer_stats_key, spi_id) == 8 && offsetof(srm_policer_stats_key, npu_id) == 16 &&
                 offsetof(srm_policer_stats_key, stats_type) == 20 && offsetof(srm_policer_stats_key, counter_id) == 24,
             "policer statistics key layout");

/* ---- NetIO ---- */

typedef struct netio_handle netio_handle;
typedef struct netio_bind_info {
  uint32_t kind; /* 1 */
  uint32_t pad;
  const char *name; /* "vether_stats" */
  void *evm;
} netio_bind_info;
/* {ifh array, 0} and {176-byte results}. */
typedef struct netio_ifh_list {
  const uint32_t *ifhs;
  uint64_t zero;
} netio_ifh_list;
typedef struct netio_results {
  void *records;
} netio_results;

HOSTOS_API int netio_bind(const netio_bind_info *info, uint32_t flags, netio_handle **out);
HOSTOS_API int netio_unbind(netio_handle *h, uint32_t flags);
/* The descriptor the caller watches (readable when NetIO has news); valid until the unbind. */
HOSTOS_API int netio_get_conn_fd(netio_handle *h, int *fd);
/* n interfaces' generic counters (kind 3) into 176-byte records. */
HOSTOS_API int netio_api_get_generic_stats(netio_handle *h, uint32_t n, const netio_ifh_list *ifhs, uint32_t kind,
                                           netio_results *out);

/* ---- Collector records of the pull model ----
 * What a poll handler hands out behind a stats_type_td: the generic interface record (block 3) and the basic one
 * (block 11); only the drop words are the producers', the rest stays zero. The free function above is called
 * with the free context, the count and the data array of the answer it releases. */
typedef struct stats_ifstats_generic {
  uint8_t head[64];
  uint32_t out_drops; /* 64 */
  uint32_t pad0;
  uint32_t in_drops;  /* 72 */
  uint8_t tail[STATS_GENERIC_SIZE - 76];
} stats_ifstats_generic;
STATS_ASSERT(sizeof(stats_ifstats_generic) == STATS_GENERIC_SIZE, "generic record is 176 bytes");
STATS_ASSERT(offsetof(stats_ifstats_generic, out_drops) == 64, "generic output drops at 64");
STATS_ASSERT(offsetof(stats_ifstats_generic, in_drops) == 72, "generic input drops at 72");
typedef struct stats_ifstats_basic {
  uint8_t head[32];
  uint32_t in_drops;  /* 32 */
  uint8_t mid[12];
  uint32_t out_drops; /* 48 */
  uint8_t tail[STATS_BASIC_SIZE - 52];
} stats_ifstats_basic;
STATS_ASSERT(sizeof(stats_ifstats_basic) == STATS_BASIC_SIZE, "basic record is 64 bytes");
STATS_ASSERT(offsetof(stats_ifstats_basic, in_drops) == 32, "basic input drops at 32");
STATS_ASSERT(offsetof(stats_ifstats_basic, out_drops) == 48, "basic output drops at 48");
STATS_ASSERT(offsetof(stats_type_td, id_type) == 4 && offsetof(stats_type_td, id) == 8 &&
                 offsetof(stats_type_td, nblocks) == 12 && offsetof(stats_type_td, word16) == 16,
             "request entry words");
STATS_ASSERT(offsetof(stats_block_td, count) == 4 && offsetof(stats_block_td, data) == 8, "block entry words");
STATS_ASSERT(offsetof(scol_stats_type, type) == 32, "type name at 32");

HOSTOS_END_DECLS

#endif
