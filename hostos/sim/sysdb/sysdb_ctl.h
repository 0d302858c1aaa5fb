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

HOSTOS_END_DECLS

#endif
