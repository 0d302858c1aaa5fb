/* Checkpoint tables: records kept by the platform's checkpoint service for a process, under a 32-bit key and a
 * 64-bit object id the service hands out, replicated from the active instance of an application to its standby.
 *
 * Results are 0 or a code of hostos/cerr/cerr.h: CERR_CHKPT_ALREADY_INITIALISED (chkpt_init of an application
 * that is already initialised: success), CERR_CHKPT_NOT_READY (handler registration: retry later),
 * CERR_CHKPT_NO_RECORD (no record under that key or object id); 22 for bad input or a stale handle, 11 before
 * chkpt_init, 1 for a write on a standby, 17 for a second create of one key, CERR_POSIX_ENOMEM out of memory
 * (the call changed nothing: no record, file, standby copy or callback).
 *
 * Tables persist under the run directory, so a restarted process finds its records when it registers the
 * table again. On the standby the service first hands over every table (initial-data callback, once per table,
 * then once with table and value all ones and no handle), then calls the new-data callback once per record the
 * active saves or deletes. */
#ifndef HOSTOS_CHKPT_H
#define HOSTOS_CHKPT_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef uint64_t chkpt_handle_t;  /* a registered table; 0 is never a handle */
typedef uint64_t chkpt_iter_t;    /* an iteration; 0 is never an iterator */

#define CHKPT_APP_NAME_LEN 24
#define CHKPT_TRANSLATOR_LEN 32
#define CHKPT_MAX_RECORD 65535u

/* New-data notification operations. */
enum {
    CHKPT_NDT_OP_OTHER = 1,  /* an object was created (no data yet) */
    CHKPT_NDT_OP_SAVE = 5,
    CHKPT_NDT_OP_DELETE = 6  /* data: the record as it was before the delete */
};

/* Initial-data callback: the table (number) is ready on this standby under `handle`. Table and value both all
 * ones with handle 0: the initial transfer is complete. */
typedef int (*chkpt_idt_cb_t)(uint32_t table, uint32_t value, chkpt_handle_t handle);

/* One record the active saved or deleted; data and len valid during the call only. */
typedef struct chkpt_ndt_info {
    uint32_t op;            /* CHKPT_NDT_OP_* */
    uint32_t table;
    uint32_t value;         /* handed on to the initial-data callback when this comes first */
    uint32_t reserved;
    chkpt_handle_t handle;  /* the table on this standby */
    uint64_t objid;
    uint32_t key;
    uint32_t reserved2;
    void *data;
    uint16_t len;
} chkpt_ndt_info_t;

typedef int (*chkpt_ndt_cb_t)(chkpt_ndt_info_t *info);

/* Application descriptor (chkpt_appdesc_init fills the defaults: zero, empty names). */
typedef struct chkpt_appdesc {
    uint32_t replicated;     /* 1: the application has a standby */
    uint32_t mode;           /* 3 replicated, 1 local */
    uint32_t sync_mode;      /* 2 replicated, 0 local */
    uint32_t reserved;
    chkpt_idt_cb_t idt_cb;
    chkpt_ndt_cb_t ndt_cb;
    char translator[CHKPT_TRANSLATOR_LEN];
    uint32_t component;
    char app_name[CHKPT_APP_NAME_LEN];  /* NUL-terminated, letters, digits and '_' */
} chkpt_appdesc_t;

/* Table descriptor (chkpt_tbldesc_init fills the defaults: zero, max_record_size 0 = CHKPT_MAX_RECORD). */
typedef struct chkpt_tbldesc {
    uint32_t table;            /* 1.. */
    uint32_t persistent;
    uint32_t max_record_size;  /* larger saves are refused */
    uint32_t by_key;
    uint32_t multi_record;
    uint32_t local_only;       /* 1: never replicated */
} chkpt_tbldesc_t;

HOSTOS_API void chkpt_appdesc_init(chkpt_appdesc_t *desc);
HOSTOS_API void chkpt_tbldesc_init(chkpt_tbldesc_t *desc);

/* flags: 0. A second init of the process gives CERR_CHKPT_ALREADY_INITIALISED. */
HOSTOS_API uint32_t chkpt_init(uint32_t flags, const chkpt_appdesc_t *desc);
/* This process becomes the active instance of its application; tables it held as standby stay registered. */
HOSTOS_API uint32_t chkpt_go_primary_active(void);

/* Registers a table (never on a standby). *existing is non-zero when the table already holds records (found in
 * the run directory after a restart). size_value is the caller's sizing hint. */
HOSTOS_API uint32_t chkpt_register(const chkpt_tbldesc_t *desc, uint32_t size_value, int *existing,
                                   chkpt_handle_t *handle);
/* Standby: callbacks of one table (flags: 2). The service then sends the table's initial data. */
HOSTOS_API uint32_t chkpt_register_tbl_handlers(uint32_t table, uint32_t flags, chkpt_idt_cb_t idt_cb,
                                                chkpt_ndt_cb_t ndt_cb);
HOSTOS_API uint32_t chkpt_unregister(chkpt_handle_t handle);

/* A new empty object under key; *objid gets its id (non-zero). */
HOSTOS_API uint32_t chkpt_create(chkpt_handle_t handle, uint32_t key, uint64_t *objid);
HOSTOS_API uint32_t chkpt_save(chkpt_handle_t handle, uint64_t objid, const void *rec, uint32_t size);
HOSTOS_API uint32_t chkpt_save_bykey(chkpt_handle_t handle, uint32_t key, const void *rec, uint32_t size);
HOSTOS_API uint32_t chkpt_getsize_bykey(chkpt_handle_t handle, uint32_t key, uint16_t *size);
/* *len: buffer size in, record size out. A record larger than the buffer: 22, *len its size, nothing copied. */
HOSTOS_API uint32_t chkpt_get(chkpt_handle_t handle, uint64_t objid, uint32_t flags, void *buf, uint16_t *len);
HOSTOS_API uint32_t chkpt_delete(chkpt_handle_t handle, uint64_t objid);

/* Iteration in object-id order over the records present at the start. chkpt_iterate_next gives the next record;
 * at the end *objid is 0 and the result 0. A record larger than the buffer (*len in) is not copied: *len gets
 * its size, key and object id are given, so the caller can skip it. */
HOSTOS_API uint32_t chkpt_iterate_start(chkpt_handle_t handle, chkpt_iter_t *it);
HOSTOS_API uint32_t chkpt_iterate_next(chkpt_iter_t it, uint32_t *key, uint64_t *objid, void *buf, uint16_t *len);
HOSTOS_API uint32_t chkpt_iterate_end(chkpt_iter_t it);

HOSTOS_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(chkpt_ndt_info_t) == 56, "notification record");
static_assert(offsetof(chkpt_ndt_info_t, handle) == 16 && offsetof(chkpt_ndt_info_t, objid) == 24 &&
                  offsetof(chkpt_ndt_info_t, key) == 32 && offsetof(chkpt_ndt_info_t, data) == 40 &&
                  offsetof(chkpt_ndt_info_t, len) == 48,
              "notification record");
#endif

#endif
