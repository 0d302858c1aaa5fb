/* Test control of the checkpoint service.
 *
 * The service holds two instances of the application side by side, 0 and 1, so one process can play both the
 * active and the standby. Every chkpt_* call acts on the selected instance (0 at start). When one instance is
 * active and the other has registered a table's handlers, the standby's copy of that table follows every create,
 * save and delete at once, and the callbacks (initial data, then one new-data notification per save or delete)
 * are queued; they run when a test delivers them, or on the event manager chosen with chkpt_ctl_set_evm. */
#ifndef HOSTOS_CHKPT_CTL_H
#define HOSTOS_CHKPT_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/chkpt/chkpt.h"
#include "hostos/common/ctl.h"
#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define CHKPT_CTL_INSTANCES 2

/* Operations, for call counts and failure injection (ctl.h); none has a key. */
typedef enum chkpt_ctl_op {
    CHKPT_CTL_OP_INIT,
    CHKPT_CTL_OP_GO_ACTIVE,
    CHKPT_CTL_OP_REGISTER,
    CHKPT_CTL_OP_REGISTER_HANDLERS,
    CHKPT_CTL_OP_UNREGISTER,
    CHKPT_CTL_OP_CREATE,
    CHKPT_CTL_OP_SAVE,
    CHKPT_CTL_OP_SAVE_BYKEY,
    CHKPT_CTL_OP_GETSIZE_BYKEY,
    CHKPT_CTL_OP_GET,
    CHKPT_CTL_OP_DELETE,
    CHKPT_CTL_OP_ITERATE_START,
    CHKPT_CTL_OP_ITERATE_NEXT,
    CHKPT_CTL_OP_ITERATE_END,
    CHKPT_CTL_OP_COUNT
} chkpt_ctl_op;

typedef enum chkpt_ctl_role {
    CHKPT_CTL_ROLE_NONE,     /* not initialised */
    CHKPT_CTL_ROLE_INIT,     /* initialised, neither active nor standby */
    CHKPT_CTL_ROLE_ACTIVE,
    CHKPT_CTL_ROLE_STANDBY
} chkpt_ctl_role;

/* Forgets everything held in memory (instances, tables, handles, queued callbacks, injections, counts), as a
 * process exit would; what the tables wrote to the run directory stays. Selects instance 0. */
HOSTOS_API void hostos_chkpt_ctl_reset(void);

/* Instance that the chkpt_* calls act on. 0, or 22 for an instance out of range. */
HOSTOS_API int chkpt_ctl_select(int instance);
HOSTOS_API int chkpt_ctl_selected(void);
HOSTOS_API chkpt_ctl_role chkpt_ctl_role_of(int instance);
/* The descriptor given to chkpt_init by an instance; 0, or 22 when it has none. */
HOSTOS_API int chkpt_ctl_appdesc(int instance, chkpt_appdesc_t *out);
/* The descriptor and size value given to chkpt_register for a table; 0, or 22 when it is not registered. */
HOSTOS_API int chkpt_ctl_tbldesc(int instance, uint32_t table, chkpt_tbldesc_t *out, uint32_t *size_value);
/* Handle of a table on an instance, 0 when not registered or handed over. */
HOSTOS_API chkpt_handle_t chkpt_ctl_handle(int instance, uint32_t table);

/* Failure injection and call counts with the meaning of ctl.h (key: HOSTOS_CTL_ANY). A failing call returns err
 * and changes nothing; err 0 lets it through. */
HOSTOS_API int hostos_chkpt_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_chkpt_ctl_calls(int op);

/* Contents of a table of an instance, in object-id order. Records: how many; record `index` (its key, object
 * id, and bytes into buf: *len in = buffer size, out = record size; 22 when it does not fit or no such record). */
HOSTOS_API size_t chkpt_ctl_records(int instance, uint32_t table);
HOSTOS_API int chkpt_ctl_record(int instance, uint32_t table, size_t index, uint32_t *key, uint64_t *objid,
                                void *buf, size_t *len);
/* Record under key: as above; CERR_CHKPT_NO_RECORD when there is none. */
HOSTOS_API int chkpt_ctl_record_bykey(int instance, uint32_t table, uint32_t key, uint64_t *objid, void *buf,
                                      size_t *len);
/* 1 when the table holds the same records (key, object id, bytes) on both instances, else 0. */
HOSTOS_API int chkpt_ctl_tables_equal(uint32_t table);
/* One line per record, "objid key size hexbytes...", into out (truncated to outlen). Returns the full length. */
HOSTOS_API size_t chkpt_ctl_dump(int instance, uint32_t table, char *out, size_t outlen);
/* Plants a record of any size (up to CHKPT_MAX_RECORD) in a registered table of an instance, bypassing the
 * size limit and replication: an outside record the reader must cope with. objid 0: a new id. 0 or 22. */
HOSTOS_API int chkpt_ctl_put(int instance, uint32_t table, uint32_t key, uint64_t objid, const void *data,
                             size_t len);

/* Callbacks waiting for delivery. */
HOSTOS_API size_t chkpt_ctl_pending(void);
/* Runs up to max waiting callbacks (max < 0: all, including those they queue) on the calling thread. Returns how
 * many ran. */
HOSTOS_API int chkpt_ctl_deliver(int max);
/* From now on each queued callback is posted to evm (NULL: back to chkpt_ctl_deliver). */
HOSTOS_API void chkpt_ctl_set_evm(void *evm);
/* On: a table's initial-data callback waits until its first new-data notification has been queued, and runs
 * after it. */
HOSTOS_API void chkpt_ctl_ndt_before_idt(int on);
/* Callbacks run since the reset: initial-data (completion calls included) and new-data. */
HOSTOS_API size_t chkpt_ctl_idt_count(void);
HOSTOS_API size_t chkpt_ctl_ndt_count(void);

/* Files of the run directory that could not be read back as records when a table was loaded. */
HOSTOS_API size_t chkpt_ctl_load_rejects(void);

HOSTOS_END_DECLS

#endif
