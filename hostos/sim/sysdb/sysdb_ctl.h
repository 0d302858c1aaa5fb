/* Test control of the configuration-database stand-in (hostos/sysdb/sysdb.h): the item tree, commits, what was
 * registered and called, failure injection. In-process: handlers run when the tests run their event managers
 * (hostos_evm_run_until_idle).
 *
 * Commits: hostos_sysdb_ctl_commit takes a table of items and returns at once. Each item goes to the registration
 * whose path covers it (items no registration covers are only stored). Item numbers and the batch size count the
 * items of one registration (1..n); the sequence number is the commit's (1, 2, ... since the reset). Every verify
 * runs first, in commit order; a refusal (a code, or accepted 0) rejects the commit with that code and text. Then
 * the applies run, one registration's items after the other. An apply that answers CERR_SYSDB_BATCH_SUSPENDED
 * holds the commit until sysdb_resume_apply for that item; any other error abandons it. Abandoning (an apply error,
 * the time-out of a held item, hostos_sysdb_ctl_abort) calls the abort handler of every registration that has one
 * once per item of that registration. A commit that ends well writes its items into the tree and notifies.
 * Each step runs on its registration's event manager; the steps of one commit run one after the other.
 *
 * The time-out of a held item is HOSTOS_SYSDB_HOLD_TIMEOUT_S seconds on the one clock, restarted by
 * sysdb_restart_timeout_apply2 (item, seconds; from the item's own apply, it sets the length of the hold that
 * follows); it is checked whenever the clock moves.
 *
 * Registration replay: a registration made while items exist below its path gets them as one commit of set
 * events.
 *
 * Keys in item paths are hexadecimal text (the backend's form). */
#ifndef HOSTOS_SIM_SYSDB_CTL_H
#define HOSTOS_SIM_SYSDB_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sysdb/sysdb.h"

HOSTOS_BEGIN_DECLS

#define HOSTOS_SYSDB_HOLD_TIMEOUT_S 300u
/* What a verify handler finds in its accepted flag; a handler that answers 0 and leaves it is "no verdict". */
#define HOSTOS_SYSDB_ACCEPTED_SENTINEL 0xa5a5a5a5u
#define HOSTOS_SYSDB_PATH_SIZE 256
#define HOSTOS_SYSDB_TEXT_SIZE 256

/* Failure injection (ctl.h): the call returns err and changes nothing. Keys: hostos_ctl_key_name of the text
 * named, or HOSTOS_CTL_ANY. */
enum hostos_sysdb_op {
  HOSTOS_SYSDB_OP_BIND,                  /* key: the path bound */
  HOSTOS_SYSDB_OP_UNBIND,                /* no key */
  HOSTOS_SYSDB_OP_ITEM_GET,              /* key: the item name */
  HOSTOS_SYSDB_OP_REGISTER_NOTIFICATION, /* key: the pattern */
  HOSTOS_SYSDB_OP_NOTIFICATION_UNREGISTER,
  HOSTOS_SYSDB_OP_FIND,                  /* key: the path searched */
  HOSTOS_SYSDB_OP_LIST_NEXT,             /* no key */
  HOSTOS_SYSDB_OP_FNS_INIT,              /* sysdb_vrfn_fns_init and its three setters; no key */
  HOSTOS_SYSDB_OP_REGISTER,              /* both registration calls; key: the registered path */
  HOSTOS_SYSDB_OP_UNREGISTER,
  HOSTOS_SYSDB_OP_RESUME,                /* a failure is recorded as a refused resume */
  HOSTOS_SYSDB_OP_RESTART_TIMEOUT,
  HOSTOS_SYSDB_OP_REGISTER_EDM,          /* key: the binding's path */
  HOSTOS_SYSDB_OP_EDM_UNREGISTER,        /* key: the binding's path */
  HOSTOS_SYSDB_OP_CONN_TO_COID,          /* key: the binding's path; the call answers -1 */
  HOSTOS_SYSDB_OP_EDM_LIST_CREATE,       /* sysdb_edm_list_create and sysdb_edm_datalist_create; no key */
  HOSTOS_SYSDB_OP_EDM_LIST_ADD,          /* sysdb_edm_list_add and sysdb_edm_datalist_add; key: the name */
  HOSTOS_SYSDB_OP_BAG_REGISTER_START,    /* no key */
  HOSTOS_SYSDB_OP_BAG_REGISTER,          /* key: the record name */
  HOSTOS_SYSDB_OP_BAG_REGISTER_END,      /* no key */
  HOSTOS_SYSDB_OP_BAG_ENCODE,            /* key: the record name */
  HOSTOS_SYSDB_OP_COUNT
};
HOSTOS_API int hostos_sysdb_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_sysdb_ctl_calls(int op);
/* Forgets everything (items, bindings, registrations, commits, logs, injections) and makes the client library
 * present. Items handed out before become invalid. */
HOSTOS_API void hostos_sysdb_ctl_reset(void);
/* Creates (1) or removes (0) the client library file in the run directory. */
HOSTOS_API int hostos_sysdb_ctl_set_lib_present(int present);

/* ---- Items ---- */

/* One value: data NULL means "none". */
typedef struct hostos_sysdb_val {
  uint32_t datatype;
  const void *data;
  uint32_t length;
} hostos_sysdb_val;

/* Stores or removes an item of the tree without calling any handler or notification. */
HOSTOS_API int hostos_sysdb_ctl_item_set(const char *path, uint32_t datatype, const void *data, uint32_t length);
HOSTOS_API int hostos_sysdb_ctl_item_delete(const char *path);
/* Stores an item and notifies its watchers (event: set when it was absent, modify otherwise). */
HOSTOS_API int hostos_sysdb_ctl_item_change(const char *path, uint32_t datatype, const void *data, uint32_t length);
/* Removes an item and notifies its watchers of the delete (no value). CERR_SYSDB_NOT_FOUND when absent. */
HOSTOS_API int hostos_sysdb_ctl_item_remove(const char *path);
/* 1 and the value (at most max bytes) when the item exists, else 0. */
HOSTOS_API int hostos_sysdb_ctl_item_value(const char *path, void *data, uint32_t max, uint32_t *length);

/* A configuration item made without a commit (for direct handler calls): its name is the path; it belongs to no
 * batch, so resuming it is refused. Valid until the reset. */
HOSTOS_API sysdb_vrfn_item_t *hostos_sysdb_ctl_item_build(const char *path, uint32_t event,
                                                          const hostos_sysdb_val *old_v, const hostos_sysdb_val *new_v,
                                                          const hostos_sysdb_val *del_v, uint8_t options,
                                                          uint32_t sequence_num, uint32_t item_num, uint32_t batch_size);

/* ---- Commits ---- */

typedef struct hostos_sysdb_commit_item {
  const char *path;
  uint32_t event; /* SYSDB_EVENT_* */
  hostos_sysdb_val old_v;
  hostos_sysdb_val new_v;
  hostos_sysdb_val del_v;
  uint8_t options;
} hostos_sysdb_commit_item;

/* The commit's id (> 0), or 0 for a bad table. The work runs on the registrations' event managers. */
HOSTOS_API uint64_t hostos_sysdb_ctl_commit(const hostos_sysdb_commit_item *items, size_t count);
/* Abandons a commit that is verifying, applying or held: 0, or EINVAL. */
HOSTOS_API int hostos_sysdb_ctl_abort(uint64_t commit);

enum hostos_sysdb_commit_state {
  HOSTOS_SYSDB_COMMIT_UNKNOWN,
  HOSTOS_SYSDB_COMMIT_VERIFYING,
  HOSTOS_SYSDB_COMMIT_APPLYING,
  HOSTOS_SYSDB_COMMIT_HELD,
  HOSTOS_SYSDB_COMMIT_DONE,
  HOSTOS_SYSDB_COMMIT_REJECTED,
  HOSTOS_SYSDB_COMMIT_ABANDONED
};
typedef struct hostos_sysdb_commit_info {
  int state;                  /* hostos_sysdb_commit_state */
  uint32_t sequence_num;
  uint32_t items;
  int32_t held_item;          /* index in the commit's table while held, else -1 */
  sysdb_vrfn_item_t *held;    /* the held item, or NULL */
  uint32_t code;              /* rejected or abandoned: the code */
  char text[HOSTOS_SYSDB_TEXT_SIZE]; /* rejected: the refusal's message ("" without one) */
} hostos_sysdb_commit_info;
HOSTOS_API int hostos_sysdb_ctl_commit_info(uint64_t commit, hostos_sysdb_commit_info *out);
/* The item record of entry i of a commit (NULL for none or for an item no registration took). */
HOSTOS_API sysdb_vrfn_item_t *hostos_sysdb_ctl_commit_item(uint64_t commit, size_t i);
/* The newest commit (also a replay), or 0. */
HOSTOS_API uint64_t hostos_sysdb_ctl_last_commit(void);

/* ---- What was registered ---- */

typedef struct hostos_sysdb_reg_info {
  uint32_t id;
  uint32_t call;          /* 3 or 4: which registration call */
  int active;             /* 0 once unregistered or its binding ended */
  char binding_path[HOSTOS_SYSDB_PATH_SIZE];
  char path[HOSTOS_SYSDB_PATH_SIZE];
  uint32_t count;         /* paths given (registration 4), 1 for registration 3 */
  uint32_t kind;          /* the 7 of the callers */
  uint32_t opt1, opt2;
  const void *desc;
  int has_abort;
  void *evm;
  sysdb_verify_fn verify;
  sysdb_apply_fn apply;
  sysdb_abort_fn abort;
} hostos_sysdb_reg_info;
/* Every registration made since the reset, oldest first: copies at most max, returns how many there are. */
HOSTOS_API size_t hostos_sysdb_ctl_registrations(hostos_sysdb_reg_info *out, size_t max);

typedef struct hostos_sysdb_notif_info {
  uint32_t id;
  int active;
  char binding_path[HOSTOS_SYSDB_PATH_SIZE];
  char pattern[HOSTOS_SYSDB_PATH_SIZE];
  uint32_t events, flags, reserved, scope;
  void *evm, *evm2;
} hostos_sysdb_notif_info;
HOSTOS_API size_t hostos_sysdb_ctl_notifications(hostos_sysdb_notif_info *out, size_t max);

/* Bindings open now, and the path of each (copies at most max). */
HOSTOS_API size_t hostos_sysdb_ctl_bindings(char (*paths)[HOSTOS_SYSDB_PATH_SIZE], size_t max);

/* ---- What was called ---- */

enum hostos_sysdb_call_kind {
  HOSTOS_SYSDB_CALL_VERIFY,
  HOSTOS_SYSDB_CALL_APPLY,
  HOSTOS_SYSDB_CALL_ABORT,
  HOSTOS_SYSDB_CALL_NOTIFY,
  HOSTOS_SYSDB_CALL_RESUME,         /* a sysdb_resume_apply, accepted or refused */
  HOSTOS_SYSDB_CALL_RESTART_TIMEOUT /* value: the seconds given */
};
typedef struct hostos_sysdb_call {
  int kind;               /* hostos_sysdb_call_kind */
  uint32_t reg;           /* the registration (notification id for NOTIFY), 0 for RESUME and RESTART_TIMEOUT */
  uint64_t commit;
  const sysdb_vrfn_item_t *item;
  char path[HOSTOS_SYSDB_PATH_SIZE];
  int rc;                 /* the handler's result; for RESUME the call's result */
  uint32_t accepted;      /* VERIFY */
  int no_verdict;         /* VERIFY: answered 0 and left the accepted flag as it found it */
  uint32_t value;         /* RESTART_TIMEOUT */
  uint64_t thread;        /* the thread the handler ran on (kernel thread id) */
} hostos_sysdb_call;
HOSTOS_API size_t hostos_sysdb_ctl_call_log(hostos_sysdb_call *out, size_t max);
/* Resumes accepted and refused since the reset. */
HOSTOS_API uint64_t hostos_sysdb_ctl_resumes(int accepted);

/* ---- Operational side: providers and show requests ----
 *
 * A show request names a whole path ("/oper/optics_driver_phy/node0/intf-stats/HundredGigE0_0_0_5"). The
 * database finds the bindings whose path covers it ("&&" matches any one element), and offers the rest of the
 * path to the entry point of the request's kind of each provider registered on them, oldest first, each on its
 * event manager, until one describes it (the backend sets reply->described). The answer's buffer, list or
 * datalist is then copied into the request's record and the reply's own storage freed, as the database does. */

typedef struct hostos_sysdb_edm_info {
  uint32_t id;
  int active;              /* 0 once unregistered or its binding ended */
  char binding_path[HOSTOS_SYSDB_PATH_SIZE];
  uint32_t bind_flags;
  char path[HOSTOS_SYSDB_PATH_SIZE]; /* the relative path given */
  sysdb_edm_handlers_t handlers;
  void *evm;
  uint32_t arg1, arg2, arg3, flags;
  int coid;                /* the binding's connection id */
} hostos_sysdb_edm_info;
/* Every provider registration since the reset, oldest first: copies at most max, returns how many there are. */
HOSTOS_API size_t hostos_sysdb_ctl_edm_registrations(hostos_sysdb_edm_info *out, size_t max);

enum hostos_sysdb_show_kind { HOSTOS_SYSDB_SHOW_GET, HOSTOS_SYSDB_SHOW_LIST, HOSTOS_SYSDB_SHOW_DATALIST };
typedef struct hostos_sysdb_show_req {
  int kind;          /* hostos_sysdb_show_kind */
  const char *path;  /* the whole path */
  uint32_t flags;    /* SYSDB_EDM_REQ_CONTINUE */
  uint16_t limit;
  const char *last;  /* continuation name or NULL */
} hostos_sysdb_show_req;
/* Posts the request: its id (> 0), or 0 for a bad request. It runs when the providers' managers run. */
HOSTOS_API uint64_t hostos_sysdb_ctl_show(const hostos_sysdb_show_req *req);

typedef struct hostos_sysdb_show_result {
  int answered;         /* 0 while providers are still to run */
  int rc;               /* the answering provider's result; CERR_SYSDB_NOT_FOUND when no provider described the
                           path (then the last provider's code is in last_rc) */
  int last_rc;
  uint32_t provider;    /* the registration that described the path, 0 for none */
  uint64_t thread;      /* the kernel thread the provider ran on */
  uint32_t kind;        /* get: the reply's value kind */
  uint32_t length;      /* get: the value's length */
  const void *value;    /* get: the value (valid until the reset), NULL without one */
  uint32_t count;       /* list: the count the reply gave */
  uint32_t entries;     /* list/datalist: entries in the list */
  int more;             /* list/datalist: the more flag was set */
} hostos_sysdb_show_result;
/* 0 and the result; EINVAL for an unknown id. */
HOSTOS_API int hostos_sysdb_ctl_show_result(uint64_t id, hostos_sysdb_show_result *out);

typedef struct hostos_sysdb_show_entry {
  char name[HOSTOS_SYSDB_PATH_SIZE];
  uint32_t kind;
  uint32_t flags;
  const void *value;  /* datalist: the value (valid until the reset) */
  uint32_t length;
} hostos_sysdb_show_entry;
/* Entry i of a list or datalist answer: 0, or EINVAL. */
HOSTOS_API int hostos_sysdb_ctl_show_entry(uint64_t id, size_t i, hostos_sysdb_show_entry *out);

/* ---- Show-data records ----
 *
 * Encoded form (this stand-in's own): "BAG1", the record name's length (u16) and bytes, then the top structure's
 * fields in type-text order, each little-endian of its width (booleans and enumerations 4 bytes); an optional
 * field is a presence byte (0/1) followed by the value when present; a counted array its count (u32) then the
 * elements; an inline array its elements; a text its length (u16, 0xffff for NULL) and bytes, a text without
 * bound ("s") its length as u32 (0xffffffff for NULL), characters inside the record ("nx%S") their length up to
 * the first NUL (u16) and bytes; a sub-structure its fields. A "$n" the descriptor's text does not describe is
 * taken from a record of the same group registered before it. Values are read from the record through the descriptor's layout offsets. */

/* Registration state of a record name: 1 registered (its group number in *group when given), 0 not. */
HOSTOS_API int hostos_sysdb_ctl_bag_registered(const char *name, uint32_t *group);
/* Completed registrations (bag_register_end that succeeded) since the reset. */
HOSTOS_API uint64_t hostos_sysdb_ctl_bag_registrations(void);

typedef struct hostos_sysdb_bag_field {
  char name[128];       /* "Field", "Field[2]", "Sub.Field", "Array[1].Field" */
  int is_text;
  int is_null;          /* a NULL text */
  uint64_t value;       /* numbers (signed values sign-extended) */
  char text[72];
} hostos_sysdb_bag_field;
/* Decodes an encoded record with the descriptor's named type text (absent optional fields give no entry): the
 * number of fields (copies at most max), or -1 for bytes that do not match the descriptor. */
HOSTOS_API long hostos_sysdb_ctl_bag_decode(const void *buffer, uint32_t length, const bag_desc_t *desc,
                                           hostos_sysdb_bag_field *out, size_t max);
/* The whole text of one text field of an encoded record ("Field", "Sub.Field[1]"; the decoder's entries keep only
 * the first 71 bytes): its length (a copy of at most cap - 1 bytes in out), or -1 for bytes that do not match the
 * descriptor or a field that is no text. */
HOSTOS_API long hostos_sysdb_ctl_bag_text(const void *buffer, uint32_t length, const bag_desc_t *desc,
                                          const char *field, char *out, size_t cap);

/* ---- Show requests with keys left out ----
 *
 * As hostos_sysdb_ctl_show, with the keys whose bit is set in missing (bit i: the i-th key of the path, keys only,
 * in path order) handed to the terminal handler as not given, whatever the path writes in their place; so a key
 * in the middle of a path can be left out ("interfaces/0x10,-/class/c1" with bit 1). */
HOSTOS_API uint64_t hostos_sysdb_ctl_show_missing(const hostos_sysdb_show_req *req, uint32_t missing);

/* ---- Tuple items ----
 *
 * Items of data type SYSDB_DATATYPE_TUPLE in the contract's tuple form, stored without handlers (as
 * hostos_sysdb_ctl_item_set). */

/* A well-formed tuple of count values (1..SYSDB_TUPLE_MAX_VALUES). 0 or EINVAL. */
HOSTOS_API int hostos_sysdb_ctl_item_set_tuple(const char *path, const uint32_t *values, uint32_t count);
/* A malformed tuple of count values: NO_FORMAT has no readable format (tuple_extract_format refuses it), NO_VALUES
 * a good format whose value bytes are one value short (tuple_unpack_mask refuses it). 0 or EINVAL. */
enum hostos_sysdb_bad_tuple { HOSTOS_SYSDB_TUPLE_NO_FORMAT = 1, HOSTOS_SYSDB_TUPLE_NO_VALUES = 2 };
HOSTOS_API int hostos_sysdb_ctl_item_set_bad_tuple(const char *path, int how, uint32_t count);

HOSTOS_END_DECLS

#endif
