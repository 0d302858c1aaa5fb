/* Configuration and operational database (SysDB) client: bindings, items, notifications, listing, verification
 * registrations, the generic backend dispatch and the batch calls, as the platform's configuration clients make
 * them; the external data providers of operational data with their backend, lists and datalists; and the
 * show-data records (bags) their answers carry.
 *
 * Paths are texts of elements separated by '/'; a binding holds a path that ends in '/', and the names given to the
 * other calls are taken below it. A registered path element may end in ".*" (it matches every element that begins
 * with the text before it); a registered path that ends in '/' covers every item below it.
 *
 * Handlers (verify, apply, abort, notification) run on the event manager given at their registration, never inside
 * the call that caused them. Results: 0, or a code of hostos/cerr/cerr.h (CERR_SYSDB_*), or an errno value for a
 * malformed argument (EINVAL). Every call may be made from any thread. */
#ifndef HOSTOS_SYSDB_H
#define HOSTOS_SYSDB_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The system-database client library. Clients read whether this platform path is readable (through the run
 * directory, hostos/rundir/rundir.h) before their first bind; without it every bind fails with
 * CERR_SYSDB_LIB_NOT_PRESENT. */
#define SYSDB_CLIENT_LIB_PATH "/pkg/lib/libsysdb_client.so"

/* Data types of item values. */
#define SYSDB_DATATYPE_UINT32 1u /* a 32-bit number in host order, 4 bytes */
#define SYSDB_DATATYPE_STRING 2u /* text; the length counts its bytes, a NUL is not required */
#define SYSDB_DATATYPE_BYTES 3u

/* Event bits of an item in a commit and of a notification. */
#define SYSDB_EVENT_SET 1u
#define SYSDB_EVENT_MODIFY 2u
#define SYSDB_EVENT_DELETE 4u

/* Options byte of an item. */
#define SYSDB_ITEM_OPT_INSERTION 0x4u /* treat the change as an insertion or removal */
#define SYSDB_ITEM_OPT_ROLLBACK 0x8u

typedef struct sysdb_binding sysdb_binding_t;
typedef struct sysdb_list sysdb_list_t;

/* ---- Bindings ---- */

/* Binds *binding to path (flags 0). CERR_SYSDB_LIB_NOT_PRESENT without the client library; EINVAL for a NULL or
 * empty path. */
HOSTOS_API int _sysdb_bind(sysdb_binding_t **binding, const char *path, uint32_t flags);
/* Ends the binding with its registrations and notifications. EINVAL for an unknown binding. */
HOSTOS_API int _sysdb_unbind(sysdb_binding_t *binding);

/* ---- Items ---- */

/* Copies the value of the item name (below the binding) into value, at most *length bytes; *length becomes the
 * value's length and *type its data type. CERR_SYSDB_NOT_FOUND for an absent item. flags: 0. */
HOSTOS_API int sysdb_item_get(sysdb_binding_t *binding, const char *name, void *value, uint32_t *length,
                              uint32_t *type, uint32_t flags);

/* What a notification handler receives (valid during the call only). */
typedef struct sysdb_notification {
  const char *item;  /* the item's name below the binding */
  uint32_t datatype; /* SYSDB_DATATYPE_* */
  uint32_t event;    /* SYSDB_EVENT_* bits */
  const void *value; /* the new value (NULL after a delete) */
  uint32_t length;
} sysdb_notification_t;
typedef void (*sysdb_notification_fn)(const sysdb_notification_t *notification, void *ctx);

/* Notifies handler (on evm) of every change to the items matching pattern below the binding: (binding, pattern,
 * events, flags, handler, evm, reserved, context, scope, &id). The handler's second argument is the context (most
 * callers pass their evm again). The values pass as the caller gives them. CERR_SYSDB_INVALID_ARGUMENT when the
 * client library is absent. */
HOSTOS_API int _sysdb_register_notification(sysdb_binding_t *binding, const char *pattern, uint32_t events,
                                            uint32_t flags, sysdb_notification_fn handler, void *evm,
                                            uint32_t reserved, void *evm2, uint32_t scope, uint32_t *id);
HOSTOS_API int sysdb_notification_unregister(sysdb_binding_t *binding, uint32_t id);

/* ---- Listing ---- */

/* The items below the binding whose name begins with path (pattern: "" for all). *count gets their number and
 * *list a list (also for none) that the caller frees with sysdb_list_free. flags, reserved: 0. */
HOSTOS_API int sysdb_find(sysdb_binding_t *binding, const char *path, const char *pattern, uint32_t *count,
                          sysdb_list_t **list, uint32_t flags, uint32_t reserved);
/* Back to the first name. */
HOSTOS_API int sysdb_list_start(sysdb_list_t *list);
/* The next name (below the binding; valid until the list is freed), its data type and attributes (0).
 * CERR_SYSDB_NOT_FOUND past the last. */
HOSTOS_API int sysdb_list_next(sysdb_list_t *list, const char **name, uint32_t *datatype, uint32_t *attributes);
HOSTOS_API void sysdb_list_free(sysdb_list_t *list);

/* ---- Configuration items and verification ---- */

/* One value of an item. */
typedef struct sysdb_value {
  const void *data; /* NULL when the item has no such value */
  uint32_t length;
  uint32_t datatype;
} sysdb_value_t;

/* The configuration item the database hands to verify, apply and abort handlers. It stays valid while its batch
 * can still be resumed, and an operation that holds the batch keeps its address as its `verify_info`. */
typedef struct sysdb_vrfn_item {
  const char *name;        /*  0: the item's whole path */
  uint32_t whichevent;     /*  8: SYSDB_EVENT_* bits */
  uint32_t delete_resume;  /* 12: nonzero lets a delete completion resume the batch (set on every applied item) */
  sysdb_value_t old_value; /* 16 */
  sysdb_value_t new_value; /* 32 */
  sysdb_value_t del_value; /* 48 */
  uint8_t reserved64[84 - 64];
  uint8_t options;         /* 84: SYSDB_ITEM_OPT_* */
  uint8_t reserved85[3];
  uint32_t sequence_num;   /* 88: the batch (commit) number */
  uint32_t item_num;       /* 92: 1-based within the registration's items of the batch */
  uint32_t batch_size;     /* 96: the registration's items in the batch */
  uint32_t reserved100;
} sysdb_vrfn_item_t;

/* The value an item handler reads: the new value for set and modify events, the old one for a delete. */
HOSTOS_API const sysdb_value_t *sysdb_item_value(const sysdb_vrfn_item_t *item);

/* Registration handlers. ctx is the registration's descriptor (NULL for a registration without one). verify
 * answers 0 with *accepted 1, or a code with a message (malloc'd; the database frees it) and *accepted 0. apply
 * answers 0, a code, or CERR_SYSDB_BATCH_SUSPENDED to hold the batch until sysdb_resume_apply. */
typedef int (*sysdb_verify_fn)(void *ctx, sysdb_vrfn_item_t *item, char **message, uint32_t *accepted);
typedef int (*sysdb_apply_fn)(void *ctx, sysdb_vrfn_item_t *item);
typedef void (*sysdb_abort_fn)(sysdb_vrfn_item_t *item);

typedef struct sysdb_vrfn_fns {
  sysdb_verify_fn verify;
  sysdb_apply_fn apply;
  sysdb_abort_fn abort;
} sysdb_vrfn_fns_t;

/* A fresh set of functions (all empty). */
HOSTOS_API int sysdb_vrfn_fns_init(sysdb_vrfn_fns_t *fns);
HOSTOS_API int sysdb_vrfn_fns_verify_init(sysdb_vrfn_fns_t *fns, sysdb_verify_fn fn);
HOSTOS_API int sysdb_vrfn_fns_apply_init(sysdb_vrfn_fns_t *fns, sysdb_apply_fn fn);
HOSTOS_API int sysdb_vrfn_fns_abort_init(sysdb_vrfn_fns_t *fns, sysdb_abort_fn fn);

/* ---- Backend dispatch ----
 *
 * A descriptor is a constant tree of the path elements below the binding's path, element 0 first, with a list of
 * handler pairs. The backend walks the item's path below the binding, element by element among the siblings of
 * each level, and calls the pair of the leaf it ends on with the key record: one pointer per key element in path
 * order (to a 32-bit value for kind 5, an 8-bit value for kind 8, or to a record whose first member is the
 * NUL-terminated interface name for kind 3). Keys are written as hexadecimal text ("1f", "0x1f"). A path the
 * descriptor does not describe is refused with EINVAL. */
#define SYSDB_ELEM_LITERAL 1u
#define SYSDB_ELEM_IFNAME 3u
#define SYSDB_ELEM_KEY32 5u
#define SYSDB_ELEM_KEY8 8u
#define SYSDB_ELEM_NONE (-1)
#define SYSDB_BACKEND_MAX_KEYS 8
#define SYSDB_IFNAME_SIZE 64

typedef int (*sysdb_leaf_verify_fn)(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                    void **keys);
typedef int (*sysdb_leaf_apply_fn)(sysdb_vrfn_item_t *item, void *unused, void **keys);

typedef struct sysdb_backend_elem {
  uint32_t kind;        /* SYSDB_ELEM_* */
  const char *name;     /* a literal's text (NULL for the others) */
  int32_t first_child;  /* element index, or SYSDB_ELEM_NONE */
  int32_t next_sibling; /* element index, or SYSDB_ELEM_NONE */
  int32_t handler;      /* a leaf's pair index, or SYSDB_ELEM_NONE */
} sysdb_backend_elem_t;

typedef struct sysdb_backend_handler {
  uint32_t flags;
  sysdb_leaf_verify_fn verify;
  sysdb_leaf_apply_fn apply;
} sysdb_backend_handler_t;

typedef struct sysdb_backend_desc {
  const sysdb_backend_elem_t *elems;
  uint32_t num_elems;
  const sysdb_backend_handler_t *handlers;
  uint32_t num_handlers;
} sysdb_backend_desc_t;

/* The interface-name record of a kind-3 key. */
typedef struct sysdb_backend_ifname {
  char name[SYSDB_IFNAME_SIZE];
} sysdb_backend_ifname_t;

/* Walks desc for the item (ctx: passed to the leaf as its unused argument) and calls the leaf's verify or apply. */
HOSTOS_API int backend_verifyonly(const sysdb_backend_desc_t *desc, void *ctx, sysdb_vrfn_item_t *item,
                                  char **message, uint32_t *accepted);
HOSTOS_API int backend_apply(const sysdb_backend_desc_t *desc, void *ctx, sysdb_vrfn_item_t *item);
/* The generic functions of a registration that gives a descriptor: ctx is that descriptor. */
HOSTOS_API int backend_vrfn_verify(void *ctx, sysdb_vrfn_item_t *item, char **message, uint32_t *accepted);
HOSTOS_API int backend_vrfn_apply(void *ctx, sysdb_vrfn_item_t *item);

/* Registers fns for the items below the binding matching each of count paths: (binding, paths, count, kind,
 * fns, evm, NULL, first option, second option, &id). The kind and options pass as the caller gives them. */
HOSTOS_API int sysdb_register_verification4(sysdb_binding_t *binding, const char *const *paths, uint32_t count,
                                            uint32_t kind, const sysdb_vrfn_fns_t *fns, void *evm, const void *desc,
                                            uint32_t opt1, uint32_t opt2, uint32_t *id);
/* One path with a descriptor for the generic backend: (binding, path, kind, fns, evm, desc, first option, second
 * option, &id). */
HOSTOS_API int sysdb_register_verification3(sysdb_binding_t *binding, const char *path, uint32_t kind,
                                            const sysdb_vrfn_fns_t *fns, void *evm, const sysdb_backend_desc_t *desc,
                                            uint32_t opt1, uint32_t opt2, uint32_t *id);
HOSTOS_API int sysdb_verification_unregister(sysdb_binding_t *binding, uint32_t id);

/* ---- Batches ---- */

/* Resumes the batch held on item (flags 0). EINVAL when the item's batch is not held on exactly this item. */
HOSTOS_API int sysdb_resume_apply(sysdb_vrfn_item_t *item, uint32_t flags);
/* Moves the held item's apply time-out to `seconds` from now; asked from the item's own apply handler, the time-out
 * takes that length when the item goes on to hold the batch. EINVAL when the item is neither held nor applying. */
HOSTOS_API int sysdb_restart_timeout_apply2(sysdb_vrfn_item_t *item, uint32_t seconds);


/* ---- External data providers (operational data) ----
 *
 * A provider binds its operational path ("/oper/<name>/&&/": "&&" is the node element, matched by any one element
 * of a request path) and registers a handler record on the binding. A show request names a path below some
 * binding; the database hands it to the entry point of the request's kind (get, list, datalist) of every provider
 * registered on a binding that covers the path, in registration order, until one describes the path (so two
 * providers may share a binding path). Entry points run on the event manager given at registration. An entry
 * point hands its request to backend_edm_get / _list / _datalist with the provider's path description; the
 * backend walks it over the path and calls the terminal handler. */

/* Values passed as the providers give them. */
#define SYSDB_BIND_OPER 0x12u        /* bind flags of an operational node binding */
#define SYSDB_EDM_VALUE_BAG 7u       /* value kind of an encoded show record */
#define SYSDB_EDM_REQ_CONTINUE 0x20u /* request flags: a continuation of a cut list or datalist */

typedef struct sysdb_edm_list sysdb_edm_list_t;
typedef struct sysdb_edm_datalist sysdb_edm_datalist_t;

/* The reply context: what the handlers fill. get: kind, buffer (malloc'd; the database frees it) and length.
 * list: list and count. datalist: datalist. The database frees lists and datalists after answering. */
typedef struct sysdb_edm_reply {
  uint32_t kind;                  /*  0: SYSDB_EDM_VALUE_BAG for a get */
  uint32_t length;                /*  4 */
  void *buffer;                   /*  8 */
  sysdb_edm_list_t *list;         /* 16 */
  uint32_t count;                 /* 24: names in the list */
  uint32_t described;             /* 28: set by the backend when the provider's tree describes the path */
  sysdb_edm_datalist_t *datalist; /* 32 */
} sysdb_edm_reply_t;

/* A show request as the database hands it to an entry point. */
typedef struct sysdb_edm_request {
  const char *path;  /* below the binding's path, elements separated by '/' ("" for the binding itself) */
  uint32_t flags;    /* SYSDB_EDM_REQ_CONTINUE */
  uint16_t limit;    /* at most this many entries (0: no limit) */
  uint16_t reserved;
  const char *last;  /* a continuation: the last entry name of the previous reply, else NULL */
} sysdb_edm_request_t;

typedef int (*sysdb_edm_entry_fn)(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);

/* Handler record of a registration: nine slots, slot 1 get, 7 list, 8 datalist, the others empty. */
typedef struct sysdb_edm_handlers {
  void *slot0;
  sysdb_edm_entry_fn get; /* 1 */
  void *slot2[5];
  sysdb_edm_entry_fn list;     /* 7 */
  sysdb_edm_entry_fn datalist; /* 8 */
} sysdb_edm_handlers_t;

/* Path description of a provider: parse array, terminal array, terminal count, then a zero word. */
#define SYSDB_EDM_KIND_LITERAL 1u
#define SYSDB_EDM_KIND_TEXT 2u   /* text key */
#define SYSDB_EDM_KIND_IFNAME 3u /* interface-name text key */
#define SYSDB_EDM_KIND_KEY32 5u  /* 32-bit key, written "0x%x" */
#define SYSDB_EDM_KIND_KEY8 8u   /* 8-bit key, written "0x%x" */
#define SYSDB_EDM_SEP_NONE 0u    /* no child */
#define SYSDB_EDM_SEP_ELEM 1u    /* the child is the next path element ("/") */
#define SYSDB_EDM_SEP_COMMA 2u   /* the child follows in the same element after a comma */
#define SYSDB_EDM_NONE (-1)
#define SYSDB_EDM_MAX_KEYS 8

typedef struct sysdb_edm_parse {
  const char *name;      /*  0: a literal's text, NULL for a key */
  uint32_t reserved0;    /*  8 */
  uint32_t kind;         /* 12: SYSDB_EDM_KIND_* */
  int32_t first_child;   /* 16: parse index or SYSDB_EDM_NONE */
  int32_t next_sibling;  /* 20 */
  int32_t terminal;      /* 24: terminal index for a request that ends here, or SYSDB_EDM_NONE */
  uint32_t key_flag;     /* 28 */
  uint32_t separator;    /* 32: SYSDB_EDM_SEP_* */
  uint32_t reserved[3];  /* 36 */
} sysdb_edm_parse_t;

/* The parsed request a terminal handler gets: bit i of absent is set when the i-th key of the path (keys only,
 * path order) was not given; keys[i] points to a uint32_t (kind 5), a uint8_t (kind 8) or a NUL-terminated text
 * (kinds 2, 3), valid during the call. */
typedef struct sysdb_edm_parsed {
  uint32_t absent;
  uint32_t num_keys;
  const void *keys[SYSDB_EDM_MAX_KEYS];
  uint32_t flags;  /* the request's flags */
  uint16_t limit;  /* the request's entry limit */
  uint16_t reserved;
  const char *last; /* the request's continuation name */
} sysdb_edm_parsed_t;

typedef int (*sysdb_edm_term_fn)(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);

/* Terminal record: thirteen slots, slot 6 get, 11 list, 12 datalist. */
typedef struct sysdb_edm_term {
  void *slot0[6];
  sysdb_edm_term_fn get; /* 6 */
  void *slot7[4];
  sysdb_edm_term_fn list;     /* 11 */
  sysdb_edm_term_fn datalist; /* 12 */
} sysdb_edm_term_t;

typedef struct sysdb_edm_desc {
  const sysdb_edm_parse_t *parse;
  const sysdb_edm_term_t *terms;
  uint32_t num_terms;
  uint32_t zero;
} sysdb_edm_desc_t;

/* Registers handlers for the binding: (binding, relative path "", handlers, evm, 0, 0, 0, flags, &id). The three
 * zero arguments and the flags pass as given. EINVAL for an unknown binding or no handlers. */
HOSTOS_API int sysdb_register_edm(sysdb_binding_t *binding, const char *path, const sysdb_edm_handlers_t *handlers,
                                  void *evm, uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t flags,
                                  uint32_t *id);
/* EINVAL for an unknown binding or id. */
HOSTOS_API int sysdb_edm_unregister(sysdb_binding_t *binding, uint32_t id);
/* The connection id of the binding's database connection (non-negative), or -1. */
HOSTOS_API int sysdb_conn_to_coid(sysdb_binding_t *binding);

/* Walk desc over the request's path and call the matching slot of the terminal reached. A path the tree does not
 * describe (or a terminal without the slot) leaves reply->described 0 and answers CERR_EDM_BAD_REQUEST; otherwise
 * the terminal handler's result. A path that ends before a key element takes the following key elements as absent
 * until it reaches a terminal. Keys of kinds 5 and 8 are hexadecimal text ("0x1f" or "1f"). */
HOSTOS_API int backend_edm_get(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply,
                               const sysdb_edm_request_t *request);
HOSTOS_API int backend_edm_list(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply,
                                const sysdb_edm_request_t *request);
HOSTOS_API int backend_edm_datalist(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply,
                                    const sysdb_edm_request_t *request);

/* Lists of entry names (list replies) and of named values (datalist replies). EINVAL for NULL arguments. Adds
 * copy what they are given. */
HOSTOS_API int sysdb_edm_list_create(sysdb_edm_list_t **list);
HOSTOS_API int sysdb_edm_list_add(sysdb_edm_list_t *list, const char *name, uint32_t kind, uint32_t flags);
HOSTOS_API int sysdb_edm_list_set_more_flag(sysdb_edm_list_t *list);
HOSTOS_API void sysdb_edm_list_free(sysdb_edm_list_t *list);
HOSTOS_API int sysdb_edm_datalist_create(sysdb_edm_datalist_t **list);
HOSTOS_API int sysdb_edm_datalist_add(sysdb_edm_datalist_t *list, const char *name, uint32_t kind, uint32_t flags,
                                      const void *value, uint32_t length);
HOSTOS_API int sysdb_edm_datalist_set_more_flag(sysdb_edm_datalist_t *list);
HOSTOS_API void sysdb_edm_datalist_free(sysdb_edm_datalist_t *list);

/* ---- Show-data records (bags) ----
 *
 * A descriptor tells the show-data service the layout of a record type; groups of descriptors are registered
 * (start, one register per descriptor, end; abort abandons the whole group) and records are encoded against
 * their descriptor. Type texts: "$n=" then fields "{name}code" and ";"; codes "D" u32, "d" s32, "I" u16, "C" u8,
 * "H" u64, "b" 32-bit boolean, "e" 32-bit enumeration (optionally "[enum name]e"), "64s" pointer to a text of at
 * most 64 bytes, "s" pointer to a NUL-terminated text of any length, "32x%S" (or "32x") 32 characters inside the record,
 * "a(X)" counted array (32-bit count, pointer), "nA(X)" inline array of n X, "p(X)" optional X (pointer, absent
 * when NULL), "$n" inline sub-structure (described in the same text, or by a record of the same group registered
 * before it); a leading "P" leaves the layout unchanged. */

/* Layout record: the top structure, then num_subs sub-structure records right after it. Offsets are byte
 * offsets of the fields in type-text order; a counted array has two (count, pointer). */
typedef struct bag_layout_sub {
  uint64_t number; /* the n of "$n" */
  uint64_t size;
  const uint64_t *offsets;
} bag_layout_sub_t;
typedef struct bag_layout {
  uint64_t num_subs;
  uint64_t size; /* of the top structure */
  const uint64_t *offsets;
  /* followed by num_subs bag_layout_sub_t */
} bag_layout_t;

/* Descriptor (56 bytes). */
typedef struct bag_desc {
  uint64_t version;         /*  0: 1 */
  const char *name;         /*  8: the record name */
  uint32_t group;           /* 16 */
  uint32_t group_flag;      /* 20 */
  const char *library;      /* 24: the descriptor library that decodes the group */
  const bag_layout_t *layout; /* 32 */
  const char *named_type;   /* 40 */
  const char *type;         /* 48: named_type without the braced names */
} bag_desc_t;

typedef struct bag_registration bag_registration_t;

/* 0 or an error; on success *reg is open until end or abort. */
HOSTOS_API int bag_register_start(bag_registration_t **reg);
/* EINVAL for a malformed descriptor (version, texts, layout). */
HOSTOS_API int bag_register(bag_registration_t *reg, const bag_desc_t *desc);
/* Makes the group's descriptors registered; reg ends either way. */
HOSTOS_API int bag_register_end(bag_registration_t *reg);
/* Abandons reg: none of its descriptors is registered. */
HOSTOS_API int bag_register_abort(bag_registration_t *reg);
/* Encodes record against desc into a malloc'd *buffer of *length bytes (the caller, or the database it hands the
 * buffer to, frees it). EINVAL for a malformed descriptor or a text longer than its bound. */
HOSTOS_API int bag_encode(void **buffer, uint32_t *length, const void *record, const bag_desc_t *desc);

/* ---- Tuples ----
 *
 * An item of data type SYSDB_DATATYPE_TUPLE holds several numbers in one value. This platform's form: the format
 * text, one letter 'u' (a 32-bit number) per value and a NUL, then the values in format order, each 4 bytes in
 * host order. A reader asks for type 5 in sysdb_item_get, extracts the format, then unpacks the values it wants. */
#define SYSDB_DATATYPE_TUPLE 5u
#define SYSDB_TUPLE_MAX_VALUES 16u

/* Copies the format text of the tuple (length bytes) with its NUL into format (size bytes). 0, or
 * CERR_SYSDB_TUPLE_NO_FORMAT when the bytes hold no format (no NUL, no value, a letter other than 'u', more than
 * SYSDB_TUPLE_MAX_VALUES values) or it does not fit; EINVAL for NULL arguments. */
HOSTOS_API int tuple_extract_format(const void *tuple, uint32_t length, char *format, uint32_t size);
/* Unpacks the values of the tuple whose bit is set in mask (bit i: value i of format), lowest first, into values
 * (room for count). 0, or CERR_SYSDB_INVALID_ARGUMENT when format is not the tuple's, the value bytes do not hold
 * exactly its values, mask names a value the format lacks or more values than count; EINVAL for NULL arguments. */
HOSTOS_API int tuple_unpack_mask(const void *tuple, uint32_t length, const char *format, uint32_t mask,
                                 uint32_t *values, uint32_t count);

HOSTOS_END_DECLS

#ifdef __cplusplus
static_assert(offsetof(sysdb_vrfn_item_t, whichevent) == 8, "item event word");
static_assert(offsetof(sysdb_vrfn_item_t, delete_resume) == 12, "item resume word");
static_assert(offsetof(sysdb_vrfn_item_t, old_value) == 16 && sizeof(sysdb_value_t) == 16, "item values");
static_assert(offsetof(sysdb_vrfn_item_t, options) == 84, "item options byte");
static_assert(offsetof(sysdb_vrfn_item_t, sequence_num) == 88 && offsetof(sysdb_vrfn_item_t, item_num) == 92 &&
                  offsetof(sysdb_vrfn_item_t, batch_size) == 96,
              "item batch position");
static_assert(sizeof(sysdb_edm_parse_t) == 48 && offsetof(sysdb_edm_parse_t, kind) == 12 &&
                  offsetof(sysdb_edm_parse_t, separator) == 32,
              "parse entry");
static_assert(sizeof(sysdb_edm_term_t) == 13 * sizeof(void *) &&
                  offsetof(sysdb_edm_term_t, get) == 6 * sizeof(void *) &&
                  offsetof(sysdb_edm_term_t, list) == 11 * sizeof(void *) &&
                  offsetof(sysdb_edm_term_t, datalist) == 12 * sizeof(void *),
              "terminal record");
static_assert(sizeof(sysdb_edm_handlers_t) == 9 * sizeof(void *) &&
                  offsetof(sysdb_edm_handlers_t, get) == sizeof(void *) &&
                  offsetof(sysdb_edm_handlers_t, list) == 7 * sizeof(void *) &&
                  offsetof(sysdb_edm_handlers_t, datalist) == 8 * sizeof(void *),
              "handler record");
static_assert(sizeof(sysdb_edm_desc_t) == 24, "path description");
static_assert(sizeof(bag_desc_t) == 56 && offsetof(bag_desc_t, layout) == 32 && offsetof(bag_desc_t, type) == 48,
              "bag descriptor");
static_assert(sizeof(bag_layout_t) == 24 && sizeof(bag_layout_sub_t) == 24, "bag layout record");
#else
_Static_assert(offsetof(sysdb_vrfn_item_t, whichevent) == 8, "item event word");
_Static_assert(offsetof(sysdb_vrfn_item_t, options) == 84, "item options byte");
#endif

#endif
