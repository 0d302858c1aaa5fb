/* NPU data-plane object client: typed hardware objects named by a key (or a handle), created, updated, read,
 * walked and deleted through per-table accessors; batch lists; bindings with asynchronous notifications.
 *
 * One store serves every NPU-side component. Its tables, keys and fields come from the schema files under
 * hostos/sim/npuobj/schema/ through tools/codegen/npuobjgen.py, which writes the accessors' prototypes and the
 * opaque client types into npuobj_gen.h (included below). A component that needs a new table adds a schema file;
 * one that needs more fields of an existing table (dpa_l2port, dpa_l2intf, dpa_extlif, dpa_lagport, dpa_global,
 * ...) adds an `extend` block under its own area. Nobody writes a second store, engine or test API, and no accessor
 * is written by hand.
 *
 * Per table X (dpa_X, key type dpa_X_key for a key record, else the scalar), every call synchronous, on any thread:
 *   dpa_X_ctor ()                   a client object, NULL when it cannot be made (tables with slots take the slot
 *                                   count, 1..the schema's maximum); dpa_X_dtor releases it (NULL ignored)
 *   dpa_X_init (obj)                forgets key, marks and read values
 *   dpa_X_set_key / _get_key        names the object; dpa_X_set_hdl names it by handle instead
 *   dpa_X_set_<f> (obj, [slot,] v)  marks field f for the next write; _clear_<f> drops the mark; _is_set_<f> is 1
 *                                   when f is marked or was read, 0 when not, -EINVAL for bad arguments
 *   dpa_X_get_<f> (obj, [slot,] &v) the value after a get (or as set); 0 or EINVAL (null, wrong slot, wrong length)
 *   dpa_X_create                    writes the marked fields; an existing key answers DPA_RC_EXISTS (or 17 where a
 *                                   table is switched to it), both meaning the object is there
 *   dpa_X_update                    changes the marked fields only; DPA_RC_NOT_FOUND for a missing object
 *   dpa_X_delete                    DPA_RC_DEL_NOT_FOUND for a missing object (destmap DPA_RC_DESTMAP_NOT_FOUND,
 *                                   lagport DPA_RC_LAGPORT_NOT_FOUND)
 *   dpa_X_get                       fills the client object; DPA_RC_NOT_FOUND for a missing object
 *   dpa_X_get_first / _get_next     the first object at or after / after the client's key, in key order (keys
 *                                   compare member by member, as numbers); DPA_RC_NOT_FOUND at the end
 *   dpa_X_set_getopt (8)            reads give the programmed (hardware) values; dpa_X_set_db_oper (1) the
 *                                   database copy; the two differ only where a test makes them
 *   dpa_X_get_trans_id              id of the client object's last write (ids count up per table);
 *                                   _get_create_trans_id that of the object's creation
 *   dpa_X_get_hdl                   the object's handle after a create or get
 *   dpa_X_replay_start / _end       a replay window of the table (objects written inside it are marked refreshed)
 *   dpa_X_get_item_formatted        the client object as one line of text ("X{key=...; f=v ...}")
 * A bad argument (null object or output, an object of another table or already released, a slot beyond the
 * object's count, a value of the wrong length) answers EINVAL, never a crash.
 *
 * The store keeps its objects across a restart of the process that wrote them (the hardware keeps them): every
 * successful write goes to a journal under the run directory (NPUOBJ_JOURNAL_PATH) that the next process replays
 * on first use. */
#ifndef HOSTOS_NPUOBJ_H
#define HOSTOS_NPUOBJ_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "npuobj_gen.h"

HOSTOS_BEGIN_DECLS

#define NPUOBJ_JOURNAL_PATH "/var/run/npuobj/store.journal"

/* ---- Codes ---- */
#define DPA_RC_OK 0u
#define DPA_RC_EXISTS 0x4f908011u             /* create: the object exists (success for the callers) */
#define DPA_RC_EXISTS_ALT 17u                 /* the same, where a table is switched to it */
#define DPA_RC_NOT_FOUND 0x2f908002u          /* update/get of a missing object; end of a walk */
#define DPA_RC_DEL_NOT_FOUND 0x4f9c1400u      /* delete found nothing */
#define DPA_RC_DESTMAP_NOT_FOUND 0x2f90cc02u  /* destmap delete found nothing */
#define DPA_RC_LAGPORT_NOT_FOUND 0x4f90cc11u  /* lagport delete found nothing */
#define DPA_RC_TMPORT_REFERENCED 0x4f9c0e00u  /* TM port delete while a destination map uses its queues */
#define DPA_RC_BATCH_FULL 0x4f909269u         /* batch list full: the object stays the caller's */
#define DPA_RC_ALLOC_EXHAUSTED 0x4f909e1au    /* ours: a pool (VOQ base, system port, LAG id, handle) is empty */
/* Answered only by injection (the real service's conditions behind them are not modelled). */
#define DPA_RC_TMPORT_NO_RESOURCE 0x4f9c2200u
#define DPA_RC_STATS_END 0x4f9c005fu
#define DPA_RC_QOS_2400 0x4f9c2400u
#define DPA_RC_QOS_0A00 0x4f9c0a00u
#define DPA_RC_QOS_CE1C 0x4f90ce1cu
#define DPA_RC_COMPID_NOT_FOUND 0x4f90a002u /* ours: an IPv6 L2 multicast route names a compid not made */
#define DPA_RC_OLIST_PASSWORD 0x4f90a004u   /* ours: an outgoing-list update with another list's password */

#define DPA_GETOPT_HW 8u
#define DPA_DB_OPER_DB 1u

/* ---- Batch lists ----
 * Operations of an enqueued object. */
#define OFA_BATCH_OP_CREATE 1u
#define OFA_BATCH_OP_DELETE 2u
#define OFA_BATCH_OP_UPDATE 4u
#define OFA_BATCH_LIST_CAPACITY 256u

/* A list (capacity OFA_BATCH_LIST_CAPACITY unless a test sets another), NULL when it cannot be made. */
HOSTOS_API ofa_batch_list *ofa_batch_list_ctor(void);
/* ofa_client_<table>_batch_enq (list, obj, op): the list takes the object (released by ofa_batch_list_dtor_all);
 * DPA_RC_BATCH_FULL when full and EINVAL for a bad list, object or op: a refused object stays the caller's. */
/* 1: a failing object does not stop the send. 0 or EINVAL. */
HOSTOS_API int ofa_batch_list_set_continue_on_error(ofa_batch_list *list, uint32_t on);
/* Runs the objects in enqueue order; 0 when each went through, else the first failure's code (without continue-on-
 * error the objects after it are not run and yield no result). */
HOSTOS_API int ofa_batch_list_send(ofa_batch_list *list);
/* The results of the last send in enqueue order, one per call, then NULL. */
HOSTOS_API ofa_client_base *ofa_batch_list_iterate(ofa_batch_list *list);
/* A result's table id, code and operation; 0 for a NULL result. ofa_<table>_get_obj_from_base gives its object
 * (NULL when the result is of another table). */
HOSTOS_API uint32_t ofa_client_base_get_table_id(const ofa_client_base *base);
HOSTOS_API uint32_t ofa_client_base_get_rc(const ofa_client_base *base);
HOSTOS_API uint32_t ofa_client_base_get_table_op(const ofa_client_base *base);
/* Releases the list with every object it holds (NULL ignored). */
HOSTOS_API void ofa_batch_list_dtor_all(ofa_batch_list *list);

/* The grid id of an L3 interface (dpa_l3intf_set_gid): the interface id in bits 0-31 and the grid type (the
 * callers' 0) above it, so that no id is lost. */
HOSTOS_API uint64_t ofa_l3intf_grid_encode(uint32_t intf_id, uint32_t type);

/* ---- Bindings and notifications ---- */
typedef struct dpa_bind_opt dpa_bind_opt;
/* Notification types (first u32 of a message). */
#define DPA_NOTIFY_RESYNC 3u
#define DPA_NOTIFY_NPU_MASK 4u
#define DPA_NOTIFY_NPU_UP 7u
#define DPA_NOTIFY_NPU_DOWN 8u
#define DPA_NOTIFY_21 21u
/* A notification: {u32 type, u32 npu id, u64 npu mask, then the table name (32 bytes, NUL-padded)}. */
typedef struct dpa_notify_msg {
  uint32_t type;
  uint32_t npu_id;
  uint64_t npu_mask;
  char table[32];
} dpa_notify_msg;
static_assert(sizeof(dpa_notify_msg) == 48, "dpa_notify_msg is 48 bytes");
typedef void (*dpa_notif_cb)(void *ctx, const dpa_notify_msg *msg);

HOSTOS_API dpa_bind_opt *dpa_bind_opt_ctor(void);
HOSTOS_API void dpa_bind_opt_dtor(dpa_bind_opt *opt);
/* Setters: 0, or EINVAL for a NULL option object (or name). The names are copied. */
HOSTOS_API int dpa_bind_opt_set_evm(dpa_bind_opt *opt, void *evm);
HOSTOS_API int dpa_bind_opt_set_client_name(dpa_bind_opt *opt, const char *name);
HOSTOS_API int dpa_bind_opt_set_interested_tables(dpa_bind_opt *opt, const char *const *tables, uint32_t count);
/* cb may be NULL (no notifications); flags kept as given (the callers pass 24). */
HOSTOS_API int dpa_bind_opt_set_notif_cb(dpa_bind_opt *opt, dpa_notif_cb cb, uint32_t flags);
HOSTOS_API int dpa_bind_opt_set_ctx(dpa_bind_opt *opt, void *ctx);
/* Binds: notifications then run on the options' event manager, never inside the call that causes them. 0, or
 * EINVAL (NULL options, no client name, an interested table the store does not have, a callback without an event
 * manager). */
HOSTOS_API int dpa_bind(dpa_bind_opt *opt);
/* The NPU mask (type 4) or NPU id (types 7, 8) of a message; 0 for NULL. */
HOSTOS_API uint64_t dpa_notify_msg_get_npu_mask(const dpa_notify_msg *msg);
HOSTOS_API uint32_t dpa_notify_msg_get_npu_id(const dpa_notify_msg *msg);
/* The statistics client: 0 (the store serves statistics objects without it). */
HOSTOS_API int dpa_stats_client_init(void);

/* Binds a client to tables: (client name, table count, table names, out handle, event manager, flags). 0, or
 * EINVAL for a NULL name, names or output, a zero count or an unknown table. */
HOSTOS_API int ofa_table_bind(const char *client, uint32_t count, const char *const *tables, uint64_t *handle,
                              void *evm, uint32_t flags);
/* The global context: first byte this card's rack; the rest zero. */
typedef struct ofa_global_ctx {
  uint8_t rack;
  uint8_t reserved[63];
} ofa_global_ctx;
static_assert(sizeof(ofa_global_ctx) == 64, "ofa_global_ctx is 64 bytes");
/* NULL only when the platform identity cannot be read. */
HOSTOS_API const ofa_global_ctx *ofa_get_global_ctx(void);

/* The PFC watchdog object's VSQ state (dpa_pfc_watchdog_get_tm_vsq_tc / _tm_vsq_core read the arrays whole). */
typedef struct dpa_pfc_watchdog_vsq_tc {
  uint32_t id, xoff_thr, xon_thr, headroom;
  uint32_t shared_pool_bds, headroom_bds, shared_pool_bytes, headroom_bytes;
} dpa_pfc_watchdog_vsq_tc;
typedef struct dpa_pfc_watchdog_vsq_core {
  uint32_t ocb_buff, mnmc_buff, fmc_buff, ocb_buff_percent, mnmc_buff_percent, fmc_buff_percent;
  uint64_t reject[2];
} dpa_pfc_watchdog_vsq_core;
#define DPA_PFC_WATCHDOG_VSQ_TCS 8
#define DPA_PFC_WATCHDOG_VSQ_CORES 2
static_assert(sizeof(dpa_pfc_watchdog_vsq_tc) == 32 && sizeof(dpa_pfc_watchdog_vsq_core) == 40,
              "PFC watchdog VSQ records");

HOSTOS_END_DECLS

#endif
