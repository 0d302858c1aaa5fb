/* Test control of the NPU object store (hostos/npuobj/npuobj.h).
 *
 * Tables are named by their id (DPA_TABLE_ID_<NAME>); keys as the accessors take them: a key record of the
 * table's size, or a scalar of 1..8 bytes (little-endian, as a uintN_t in memory).
 *
 * Ops of the control kit: HOSTOS_NPUOBJ_OP(table id, oper) with the opers below (the constructor has no key);
 * HOSTOS_NPUOBJ_OP(0, ...) the calls that name no table. Keys: hostos_npuobj_ctl_key of the object's key (a call
 * by handle has the key of the object the handle names), or HOSTOS_CTL_ANY. A failed call answers err (the
 * constructor NULL) and changes nothing.
 *
 * Stand-in decisions: handles are (table id << 32) | n, n counting from 1 per table; VOQ bases are granted in
 * groups of 8 queues from HOSTOS_NPUOBJ_VOQ_FIRST per unit, the connection map is (index + 1) * max FAP id; system
 * ports from HOSTOS_NPUOBJ_SYSPORT_FIRST per rack; LAG ids from 1, gport 0x0c000000 | LAG id. A store without a
 * journal (a fresh run directory, or after the reset) starts with the default profile: the global object (key 0:
 * max_trunks 1024, stats_counter_profile 2, the others 0) and the NPU object (0, 0) with tcam_type 2. */
#ifndef HOSTOS_SIM_NPUOBJ_CTL_H
#define HOSTOS_SIM_NPUOBJ_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/npuobj/npuobj.h"

HOSTOS_BEGIN_DECLS

enum hostos_npuobj_oper {
  HOSTOS_NPUOBJ_CREATE,
  HOSTOS_NPUOBJ_UPDATE,
  HOSTOS_NPUOBJ_DELETE,
  HOSTOS_NPUOBJ_GET,
  HOSTOS_NPUOBJ_GET_FIRST,
  HOSTOS_NPUOBJ_GET_NEXT,
  HOSTOS_NPUOBJ_CTOR,
  HOSTOS_NPUOBJ_BATCH_ENQ,
  HOSTOS_NPUOBJ_REPLAY_START, /* dpa_X_replay_start: counted and logged (no key), never failed */
  HOSTOS_NPUOBJ_REPLAY_END,   /* dpa_X_replay_end, the same */
};
/* Table id 0: */
enum hostos_npuobj_global_oper {
  HOSTOS_NPUOBJ_BIND,        /* dpa_bind, key hostos_ctl_key_name(client name) */
  HOSTOS_NPUOBJ_TABLE_BIND,  /* ofa_table_bind, same key */
  HOSTOS_NPUOBJ_BATCH_CTOR,  /* ofa_batch_list_ctor (NULL) */
  HOSTOS_NPUOBJ_BATCH_SEND,  /* ofa_batch_list_send, nothing runs */
};
#define HOSTOS_NPUOBJ_OP(table_id, oper) ((int)(((uint32_t)(table_id) << 4) | (uint32_t)(oper)))

#define HOSTOS_NPUOBJ_VOQ_FIRST 32u
#define HOSTOS_NPUOBJ_SYSPORT_FIRST 1024u

HOSTOS_API int hostos_npuobj_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_npuobj_ctl_calls(int op);
/* Empties the store and removes its journal, forgets injections, logs, bindings, lists' settings (the next call
 * starts from the default profile). */
HOSTOS_API void hostos_npuobj_ctl_reset(void);
/* A new process: forgets what is in memory (injections and logs too); the next call replays the journal. */
HOSTOS_API void hostos_npuobj_ctl_restart(void);

/* The control-kit key of an object's key; HOSTOS_CTL_ANY for an unknown table or a key of the wrong length. */
HOSTOS_API uint64_t hostos_npuobj_ctl_key(uint32_t table_id, const void *key, size_t len);
/* The id of a table by name ("tmport" or "dpa_tmport"); 0 when unknown. */
HOSTOS_API uint32_t hostos_npuobj_ctl_table_id(const char *name);

/* ---- Objects ----
 * Each returns 0, EINVAL (unknown table or field, key of the wrong length, slot out of range, value of the wrong
 * length, NULL output) or ENOENT (no such object). */
/* Objects in a table (0 for an unknown table). */
HOSTOS_API size_t hostos_npuobj_ctl_count(uint32_t table_id);
/* Client objects constructed and not yet destroyed, of one table (0: of every table). Live objects outlive the
 * reset: they belong to their callers. */
HOSTOS_API size_t hostos_npuobj_ctl_live_clients(uint32_t table_id);
/* The slot count the last constructor of a table was asked for, refused or not (0: none since the reset). */
HOSTOS_API uint32_t hostos_npuobj_ctl_last_ctor_slots(uint32_t table_id);
/* Writes a field of an object (made when missing, without allocation), configured and programmed alike, and marks
 * it present. For seeding (logged with the client "seed"). */
HOSTOS_API int hostos_npuobj_ctl_put(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot,
                                     const void *value, size_t vlen);
/* The programmed value only (what a read with get option 8 gives). */
HOSTOS_API int hostos_npuobj_ctl_set_hw(uint32_t table_id, const void *key, size_t len, const char *field,
                                        uint32_t slot, const void *value, size_t vlen);
/* A numeric field of an object, configured (hw 0) or programmed (hw 1). */
HOSTOS_API int hostos_npuobj_ctl_get(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot,
                                     int hw, uint64_t *value);
/* Adds delta to a numeric field (a statistics counter moving), configured and programmed. */
HOSTOS_API int hostos_npuobj_ctl_add(uint32_t table_id, const void *key, size_t len, const char *field, uint32_t slot,
                                     uint64_t delta);
/* Handle and use count of an object. */
HOSTOS_API int hostos_npuobj_ctl_object(uint32_t table_id, const void *key, size_t len, uint64_t *hdl, uint32_t *uses);
/* The transaction id of the object's last write, as its reads answer it from now on. */
HOSTOS_API int hostos_npuobj_ctl_set_trans_id(uint32_t table_id, const void *key, size_t len, uint64_t trans_id);
/* The handle the object's reads answer from now on (0: an NPU that answers an object without one). */
HOSTOS_API int hostos_npuobj_ctl_set_handle(uint32_t table_id, const void *key, size_t len, uint64_t hdl);
/* One object as text "<table> <key>: f=v ..." / a whole table, one line per object in key order. Returns the
 * length of the whole text (like snprintf), or -1 for an unknown table or object. */
HOSTOS_API int hostos_npuobj_ctl_dump(uint32_t table_id, const void *key, size_t len, char *buf, size_t size);
HOSTOS_API int hostos_npuobj_ctl_dump_table(uint32_t table_id, char *buf, size_t size);

/* ---- Snapshot and diff of the whole store ---- */
/* A snapshot id (>= 0). */
HOSTOS_API int hostos_npuobj_ctl_snapshot(void);
/* Objects that differ between snapshot id and now; each as a line "+ <table> <key>" (new), "- ..." (gone) or
 * "~ ..." (changed) into buf. -1 for an unknown snapshot. */
HOSTOS_API int hostos_npuobj_ctl_diff(int id, char *buf, size_t size);

/* ---- Behaviour switches ---- */
/* The code a create of an existing key answers in this table (0x4f908011 or 17). 0 or EINVAL. */
HOSTOS_API int hostos_npuobj_ctl_set_exists_code(uint32_t table_id, uint32_t code);
/* The next TM port create that brings its own voq_base gets this base (groups of 8 queues) instead. */
HOSTOS_API void hostos_npuobj_ctl_grant_voq(uint32_t voq_base);
/* Capacity of lists made from now on (1..4096; EINVAL otherwise). */
HOSTOS_API int hostos_npuobj_ctl_set_batch_capacity(uint32_t capacity);
/* Batch results misbehaving from now on: 0 none, 1 every result names a wrong table id, 2 the last result is
 * missing, 3 the last result comes twice (one result too many). EINVAL otherwise. */
HOSTOS_API int hostos_npuobj_ctl_batch_misbehave(int mode);
/* Objects of a table not written inside its last replay window. */
HOSTOS_API size_t hostos_npuobj_ctl_stale(uint32_t table_id);
/* Capacity of a group of a table with the capacity hook (l2vlanrange): objects with this NPU mask and this value of
 * the key's second member (the inner flag). A create beyond it answers DPA_RC_TMPORT_NO_RESOURCE (0x4f9c2200, "no
 * more VLAN ranges"); a group without a capacity has no limit. Kept until the reset. 0 or EINVAL. */
HOSTOS_API int hostos_npuobj_ctl_set_capacity(uint32_t table_id, uint64_t npu_mask, uint64_t member,
                                              uint32_t capacity);

/* ---- Notifications ---- */
/* Posts a notification to every binding with a callback (and, when table is not NULL, interested in it) on its
 * event manager; it runs there, never inside this call. Returns the bindings it was posted to. */
HOSTOS_API int hostos_npuobj_ctl_notify(uint32_t type, uint32_t npu_id, uint64_t npu_mask, const char *table);
/* Bindings made since the reset; name of binding i (0 or ENOENT). */
HOSTOS_API size_t hostos_npuobj_ctl_bindings(void);
HOSTOS_API int hostos_npuobj_ctl_binding(size_t i, char *name, size_t size, void **evm);
/* The interested tables of binding i, joined with ',' in the order given (cut to size), and its notification
 * setting. 0 or ENOENT. */
HOSTOS_API int hostos_npuobj_ctl_binding_tables(size_t i, char *tables, size_t size, uint32_t *flags);

/* ---- Call log ---- */
typedef struct hostos_npuobj_call {
  uint64_t seq;
  char client[32];   /* the caller's binding name, "unbound" or "seed" */
  uint32_t table_id;
  int oper;          /* hostos_npuobj_oper */
  uint8_t key[96];
  uint32_t key_len;
  char fields[256];  /* names of the fields written, comma-separated (slots as name[i]) */
  uint32_t rc;
  uint64_t trans_id; /* of the write, 0 when none */
} hostos_npuobj_call;
/* Calls logged since the reset (the last 4096 kept). */
HOSTOS_API size_t hostos_npuobj_ctl_log_size(void);
HOSTOS_API int hostos_npuobj_ctl_log_entry(size_t i, hostos_npuobj_call *out);

/* ---- Field writers ---- */
/* Writes by a binding name count as writes of this area (beyond the schema's client lines). 0 or EINVAL. */
HOSTOS_API int hostos_npuobj_ctl_set_client_area(const char *client, const char *area);
/* Areas that wrote a field, comma-separated into buf; returns how many, -1 for an unknown table or field. */
HOSTOS_API int hostos_npuobj_ctl_writers(uint32_t table_id, const char *field, char *buf, size_t size);
/* Writes of fields by an area that does not own them ("<table>.<field> by <area>" lines); returns how many. Writes
 * by unbound callers and seeds are not judged. */
HOSTOS_API int hostos_npuobj_ctl_check_writers(char *buf, size_t size);

/* ---- Handles ----
 * The object answers its gets without a handle (dpa_X_get_hdl gives 0), as a platform object whose resource was
 * never bound does; until the store is reset or the process restarts. 0, EINVAL (unknown table, key of the wrong
 * length) or ENOENT. */
HOSTOS_API int hostos_npuobj_ctl_drop_hdl(uint32_t table_id, const void *key, size_t len);

HOSTOS_END_DECLS

#endif
