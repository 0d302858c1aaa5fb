/* Interface-manager client: the database calls and the control-server calls of the interface manager, as its
 * clients make them.
 *
 * Every call is synchronous and may be made from any thread. Results: 0, or an IMC_ERR_* code (the interface
 * manager's own error family, never an errno value): IMC_ERR_NOT_BOUND for a connection that is not (or no longer)
 * bound, IMC_ERR_BAD_ARG for a NULL or malformed argument, IMC_ERR_ABSENT for an interface, attribute or parent the
 * manager does not hold. Heap blocks that a query hands out are the caller's, released with free(), except the
 * values of imc_attr_query, which go back through imc_attr_value_free.
 *
 * Connections: imc_db_bind hands out a connection of a database kind (4 and 8 are the two kinds the forwarding
 * library uses). An interface's type and control parent are registered on the kinds the manager keeps it in;
 * asked on another kind it has type 0 and no parent. Attributes and names are served on every kind. A connection
 * stays valid until it is unbound.
 *
 * Callbacks (notifications and owner-channel replies) run on the thread of the event manager given at
 * registration, never inside the call that caused them. */
#ifndef HOSTOS_IM_H
#define HOSTOS_IM_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Error codes of the interface manager. */
#define IMC_ERR_BAD_ARG 0x409a0200
#define IMC_ERR_NO_MEMORY 0x409a0300
#define IMC_ERR_NOT_BOUND 0x409a0400
#define IMC_ERR_ABSENT 0x409a0600 /* no such interface, attribute or parent */

/* Database selector of a bind record. */
#define IMC_DB_SELECTOR 12u
/* Selector of the agents' bind record: the selector word alone (4 bytes). */
#define IMC_DB_SELECTOR_AGENT 10u
/* Database kinds. */
#define IMC_DB_KIND_4 4u
#define IMC_DB_KIND_8 8u

/* The largest name, NUL included. */
#define IMC_IFNAME_SIZE 64

typedef struct imc_conn imc_conn;

/* Bind record: the database selector (IMC_DB_SELECTOR) and where the connection is stored. */
typedef struct imc_db_bind_info {
  uint32_t selector;
  imc_conn **conn;
} imc_db_bind_info;

/* Binds a connection of `kind` (4 or 8); stores it in *info->conn and in *out (either may be NULL, not both).
 * A record of selector IMC_DB_SELECTOR_AGENT is read as its selector word only: the connection goes to *out
 * (needed), sees the interfaces of every kind, and kind is recorded as given. IMC_ERR_BAD_ARG for another
 * selector or kind. */
HOSTOS_API int imc_db_bind(const imc_db_bind_info *info, uint32_t kind, imc_conn **out);
/* Ends a database connection; IMC_ERR_NOT_BOUND when it is not bound. flags: 0. */
HOSTOS_API int imc_db_unbind(imc_conn *conn, uint32_t flags);

/* Keys and results of the one-handle lookups: pointers to the caller's handle and outputs. */
typedef struct imc_ifh_key {
  const uint32_t *ifh;
} imc_ifh_key;

typedef struct imc_type_result {
  uint32_t *scratch;  /* the handle's own status (0: typed), where the caller wants it */
  uint16_t *type;
} imc_type_result;

typedef struct imc_parent_result {
  uint32_t *scratch;
  uint32_t *parent;
} imc_parent_result;

/* Types of count handles; an interface the connection's kind does not know has type 0. flags: 0. */
HOSTOS_API int imc_interface_get_type(imc_conn *conn, uint32_t count, const imc_ifh_key *keys, uint32_t flags,
                                      imc_type_result *results);
/* Control parents of count handles; IMC_ERR_ABSENT for an interface without one. mode: 2. */
HOSTOS_API int imc_control_parent_interface_lookup(imc_conn *conn, uint32_t count, const imc_ifh_key *keys,
                                                   uint32_t mode, imc_parent_result *results);

/* One attribute of one handle, looked up through its control parents (the interface's own value first).
 * The value is copied into buffer (at most buffer_len bytes); value is then buffer, or NULL when no interface
 * on the way up has the attribute (status 0 all the same). */
typedef struct imc_attr_lookup {
  uint32_t ifh;
  uint16_t attr;
  uint8_t *buffer;
  uint32_t buffer_len;
  const uint8_t *value;  /* out */
  uint32_t value_len;    /* out */
} imc_attr_lookup;
/* mode: 6. IMC_ERR_ABSENT when the handle itself is unknown. */
HOSTOS_API int imc_control_parent_attr_lookup(imc_conn *conn, uint32_t mode, imc_attr_lookup *req);

typedef struct imc_attr_req {
  const uint32_t *ifhs;
  uint16_t attr;
  uint32_t reserved; /* 0 */
} imc_attr_req;

/* Per-handle entry of a flag-1 query (16 bytes): a status, the node of the value, and a block (or NULL) the
 * service allocated: the value's 64-bit length, then the value (imc_attr_entry_value). The caller gives every
 * block back with imc_attr_value_free. */
typedef struct imc_attr_entry {
  int32_t status;
  uint32_t node;
  void *block;
} imc_attr_entry;
#ifdef __cplusplus
static_assert(sizeof(imc_attr_entry) == 16, "imc_attr_entry is 16 bytes");
#else
_Static_assert(sizeof(imc_attr_entry) == 16, "imc_attr_entry is 16 bytes");
#endif

/* The value of an entry and its length (NULL and 0 for an entry without one). */
static inline const void *imc_attr_entry_value(const imc_attr_entry *entry, uint64_t *len) {
  uint64_t n = 0;
  const void *value = 0;
  if (entry != 0 && entry->status == 0 && entry->block != 0) {
    n = *(const uint64_t *)entry->block;
    value = (const uint8_t *)entry->block + sizeof(uint64_t);
  }
  if (len != 0) *len = n;
  return value;
}
/* Gives back a block of a flag-1 entry (NULL: nothing). A pointer the service did not hand out, or one given back
 * already, is ignored (and counted by the stand-in), never freed twice. */
HOSTOS_API void imc_attr_value_free(void *block);

typedef struct imc_attr_result {
  void *values;      /* flag 1: count imc_attr_entry; flag 0: count values of value_size bytes each */
  int32_t *statuses; /* count per-handle statuses (may be NULL) */
  uint32_t value_size; /* flag 0 only */
} imc_attr_result;

/* One attribute of count handles. With flag 0 each value is copied (zero-padded or cut to value_size) and a
 * handle without it fails the whole query with IMC_ERR_ABSENT. With flag 1 each handle gets an entry and its own
 * code (in the entry and in statuses): IMC_ERR_ABSENT for a handle without the attribute, IMC_ERR_NO_MEMORY when
 * its value could not be allocated; the query itself answers 0. The agents' attributes: 2 the MTU (32-bit), 10
 * the MAC (6 bytes), 60 the PIC, 4133 a BVI's bridge-domain data (32 bytes: BD id @4, interface id @8, FGID
 * @28). */
HOSTOS_API int imc_attr_query(imc_conn *conn, uint32_t count, const imc_attr_req *req, uint32_t flag,
                              imc_attr_result *result);

/* The PIC in a flag-1 entry of attribute 60, or in the attribute-60 value of a notification (an entry the caller
 * makes with status 0, node 0 and block pointing at the value's block). The value is either the single 8-byte
 * PIC of a query (present, on the entry's node) or a list of 16-byte PIC records {PIC u64 @0, node u32 @8,
 * present u8 @12} (IMC_PIC_REC_SIZE); a value shorter than 8 bytes holds no PIC. */
typedef struct imc_pic_desc {
  uint8_t present;
  const uint64_t *pic; /* inside the entry's block */
} imc_pic_desc;
#define IMC_PIC_REC_SIZE 16u
/* How many PICs the value holds. IMC_ERR_ABSENT for an entry without a value, IMC_ERR_BAD_ARG for a null
 * argument or a length that is neither 8 nor a multiple of IMC_PIC_REC_SIZE. */
HOSTOS_API int imc_pic_get_count(const imc_attr_entry *entry, uint32_t *count);
/* The node and PIC number `index` of the value (the query callers pass 0); IMC_ERR_ABSENT for an entry without a
 * value, IMC_ERR_BAD_ARG for an index past the value's PICs (a value too short for a PIC answers index 0 with
 * present 0). */
HOSTOS_API int imc_pic_get_node(const imc_attr_entry *entry, uint32_t index, uint32_t *node, imc_pic_desc *desc);

/* Bit widths and shifts of the rack, slot and instance fields of a handle. */
typedef struct imc_ifh_format {
  uint8_t rack_width, rack_shift;
  uint8_t slot_width, slot_shift;
  uint8_t inst_width, inst_shift;
} imc_ifh_format;
HOSTOS_API int imc_ifhandle_get_format(imc_ifh_format *fmt);
/* ISSU: the older (v1) form of count newer (v2) handles. Each entry answers in status[i] (0, or the manager's
 * code with out[i] = in[i]); the call answers 0, IMC_ERR_NOT_BOUND or IMC_ERR_BAD_ARG (nothing written). */
HOSTOS_API int imc_issu_map_ifh_v2_to_v1(imc_conn *conn, uint32_t count, const uint32_t *in, uint32_t *out,
                                         int32_t *status);
/* The reverse: the newer (v2) form of count older (v1) handles, with the same answers. */
HOSTOS_API int imc_issu_map_ifh_v1_to_v2(imc_conn *conn, uint32_t count, const uint32_t *in, uint32_t *out,
                                         int32_t *status);
/* The CID of a handle; IMC_ERR_ABSENT for a handle without one. */
HOSTOS_API int imc_ifhandle_to_cid(uint32_t ifh, uint32_t *cid);
/* The name of a handle into name (IMC_IFNAME_SIZE bytes). flags: 0. */
HOSTOS_API int imc_s_interface_name(imc_conn *conn, uint32_t ifh, uint32_t flags, char name[IMC_IFNAME_SIZE]);

/* Attribute spaces and the attributes the agents read or register for. */
#define IMC_ATTR_GROUP_PLAIN 0u        /* the plain attribute space */
#define IMC_ATTR_GROUP_L2 30u          /* the layer-2 attribute space */
#define IMC_ATTR_MTU 2u                /* plain: the MTU (32-bit) */
#define IMC_ATTR_BANDWIDTH 28u         /* the bandwidth in kbps (32-bit) */
#define IMC_ATTR_L2_MAIN 58u           /* layer-2 space: the main interface's L2 flag (32-bit) */
#define IMC_ATTR_PIC 60u               /* the PIC of an interface */
#define IMC_ATTR_BUNDLE_MEMBERS 82u    /* a bundle's member list */
#define IMC_ATTR_ETM_MODE 131u         /* bit 0 of the first byte: the port runs in ETM mode */
#define IMC_ATTR_BVI_DATA 4133u        /* plain: a BVI's bridge-domain data */

/* One attribute of one handle read straight into the caller's value: count values of size bytes (the callers ask
 * for one). group 0 is the plain attribute space (2 the MTU, 4133 a BVI's bridge-domain data); another group is
 * an attribute space of its own (group 30 attribute 58: the main interface's L2 flag). The value is zero-padded or
 * cut to count * size. IMC_ERR_ABSENT when the handle or the attribute is not there (nothing written),
 * IMC_ERR_BAD_ARG for a null value, count or size 0. */
HOSTOS_API int imc_s_attr_query(imc_conn *conn, uint32_t ifh, uint32_t group, uint32_t attr, uint32_t count,
                                uint32_t size, void *value);
/* ---- Capability states ----
 * An interface's capabilities (a capsulation id such as 0xb00028, or a capability number) each in a state. */
typedef struct imc_state_query_rec {
  uint32_t ifh;
  uint32_t caps;
} imc_state_query_rec;
/* The states of count {handle, capability} records in one call: states[i] and codes[i] per record (code 0 with the
 * state, IMC_ERR_ABSENT when the interface lacks the capability). IMC_ERR_BAD_ARG for null arrays or count 0. */
HOSTOS_API int imc_state_query(imc_conn *conn, const imc_state_query_rec *recs, uint32_t count, uint32_t *states,
                               int32_t *codes);
/* Capabilities and states the agents ask about: a bundle member's membership, and a port's sub-interfaces. */
#define IMC_CAPS_BUNDLE_MEMBERSHIP 21u
#define IMC_STATE_BUNDLE_MEMBER 101u
#define IMC_CAPS_SUB_INTERFACES 24u
#define IMC_STATE_HAS_SUB_INTERFACES 106u
/* 0 with the state into *out when ifh has capability caps in state `state`; IMC_ERR_ABSENT otherwise. flags: 0. */
HOSTOS_API int imc_s_state_query(imc_conn *conn, uint32_t ifh, uint32_t caps, uint32_t state, uint32_t flags,
                                 uint32_t *out);

/* ---- Single-handle queries (the NPU agents') ----
 * Types and parents as the connection's kind sees them (a selector-10 connection sees every kind); a handle the
 * connection does not see is IMC_ERR_ABSENT here (the multi-handle imc_interface_get_type answers type 0). */

/* The interface manager's type of ifh into *type. IMC_ERR_BAD_ARG for a null type. */
HOSTOS_API int imc_s_interface_get_type(imc_conn *conn, uint32_t ifh, uint32_t *type);
/* The interface manager's flag word of ifh into *flags (bit 24: the interface stands for a port of its control
 * parent). IMC_ERR_BAD_ARG for a null output; IMC_ERR_ABSENT for a handle the connection does not see. */
HOSTOS_API int imc_s_interface_get_flags(imc_conn *conn, uint32_t ifh, uint32_t *flags);
/* The control parent of ifh into *parent; IMC_ERR_ABSENT for an interface without one (nothing written). */
HOSTOS_API int imc_s_control_parent_interface_lookup(imc_conn *conn, uint32_t ifh, uint32_t *parent);
/* Whether ifh was created as an L2 interface (1 or 0 into *created). Needs no connection. IMC_ERR_ABSENT for an
 * unknown handle, IMC_ERR_BAD_ARG for a null output. */
HOSTOS_API int imc_ifhandle_created_as_l2(uint32_t ifh, uint8_t *created);
/* Whether ifh is a virtual interface (one kept without a location, such as a bundle): 1 or 0 into *is_virtual.
 * Needs no connection. IMC_ERR_ABSENT for an unknown handle, IMC_ERR_BAD_ARG for a null output. */
HOSTOS_API int imc_ifhandle_is_virtual(uint32_t ifh, uint8_t *is_virtual);
/* The interface manager's name of ifh into name (size bytes, cut and NUL-terminated). IMC_ERR_BAD_ARG for a
 * null name or size 0; IMC_ERR_ABSENT for an unknown handle (name untouched). */
HOSTOS_API int imc_i_interface_name(imc_conn *conn, uint32_t ifh, char *name, uint32_t size);

/* The interface's name as the debug output shows it into name (IMC_IFNAME_SIZE bytes, NUL-terminated); form: the
 * callers' 1 or 4, both answer the interface manager's name. IMC_ERR_ABSENT for an unknown handle. */
HOSTOS_API int imc_i_debug_if_name(imc_conn *conn, uint32_t ifh, char name[IMC_IFNAME_SIZE], uint32_t form);
/* The external form of an interface name ('_' between the location numbers becomes '/': "Optics0_3_0_5" ->
 * "Optics0/3/0/5") into out of size bytes. 0, or EINVAL for a null name or out, or a result that does not fit. */
HOSTOS_API int interface_to_external_name(const char *name, char *out, uint32_t size);

/* ---- Control-server side: owner channel, notifications, lookups ----
 *
 * A control-server bind gives a connection like the database's (imc_conn). Owners register a notification
 * callback on an event manager; every reply to an owner-channel send and every notification is delivered
 * later, on that manager's thread, never inside the call. The client copies what it needs during a send: the
 * caller may free its arrays and encodings as soon as the call returns. */

/* Selector of a control-server bind record, and the bind types the optics library uses. */
#define IMC_SERVER_SELECTOR_OWNER 11u
#define IMC_BIND_TYPE_VIRTUAL 2u
#define IMC_BIND_TYPE_LOCAL 4u
#define IMC_BIND_TYPE_OWNER 8u

typedef struct imc_server_bind_info {
  uint32_t selector;
  uint32_t reserved;
} imc_server_bind_info;

/* Binds a control-server connection of bind_type into *out; only the record's selector word is read (the agents
 * pass a four-byte {10}). IMC_ERR_BAD_ARG for a NULL record or selector 0. */
HOSTOS_API int imc_control_server_bind(const imc_server_bind_info *info, uint32_t bind_type, imc_conn **out);
/* Unbinds *conn and clears it; its callbacks and attribute registrations end with it. flags: 0. */
HOSTOS_API int imc_control_server_unbind(imc_conn **conn, uint32_t flags);
/* The name of ifh over a control-server connection into name (size bytes, cut and NUL-terminated; the callers
 * pass 64). IMC_ERR_NOT_BOUND without a live control-server connection, IMC_ERR_BAD_ARG for a null name or size 0,
 * IMC_ERR_ABSENT for an unknown handle (name untouched). */
HOSTOS_API int imc_interface_name(imc_conn *conn, uint32_t ifh, char *name, uint32_t size);
/* The connection's id (non-negative). */
HOSTOS_API int imc_conn_ctx_to_connid(imc_conn *conn, int *connid);

/* Notification handler: the registration's context, the notification and its length in bytes. Returns 0, or
 * IMC_NOTIF_CONSUMED when it has taken the notification (the stand-in keeps the last answer). */
#define IMC_NOTIF_CONSUMED 2
typedef int (*imc_notif_handler_t)(void *ctx, const uint8_t *notif, uint32_t len);

typedef struct imc_callback_reg {
  void *evm;                   /* where notifications and replies run */
  const char *client_name;     /* at most IMC_IFNAME_SIZE - 1 characters are kept */
  imc_notif_handler_t handler; /* may be NULL: notifications are then dropped */
  void *ctx;
  uint32_t msg_class[3];       /* message class of the capability handler ({4, 10, 31}); zero for none */
} imc_callback_reg;
/* Registers a notification callback on conn; *cb_handle identifies it in sends and attribute registrations.
 * IMC_ERR_BAD_ARG when reg->evm is not an event manager. The handler runs on reg->evm's thread. flags: 0, or
 * 0x44 for a PIC handler; they are kept with the registration. */
HOSTOS_API int imc_register_callback(imc_conn *conn, const imc_callback_reg *reg, uint32_t flags, uint32_t *cb_handle);
/* IMC_ERR_ABSENT for a handle this connection did not register. Nothing is delivered to it afterwards. kind: the
 * channel kind it was bound with (4 or 8), or 0 (the optics client). */
HOSTOS_API int imc_unregister_callback(imc_conn *conn, uint32_t cb_handle, uint32_t kind);

/* One attribute registration: the callback, the interface type it covers (16 bits, then a match byte, 0xff =
 * every interface of that type) and the attribute. */
typedef struct imc_attr_key {
  uint16_t intf_type;
  uint8_t match;
} imc_attr_key;
typedef struct imc_attr_reg {
  uint32_t cb_handle;
  imc_attr_key key;
  uint32_t attr;
  uint32_t parent_ifh; /* 0, or only the interfaces of that type under this parent (sub-interfaces of a main) */
} imc_attr_reg;
/* Interface type of an attribute registration that covers every type. */
#define IMC_ATTR_ANY_TYPE 0xffffu
/* Registration modes: 0 or IMC_ATTR_MODE_ON registers, IMC_ATTR_MODE_OFF removes the matching registrations
 * (same callback, type, attribute and parent), IMC_ATTR_MODE_PIC registers on a PIC channel. */
#define IMC_ATTR_MODE_ON 1u
#define IMC_ATTR_MODE_OFF 2u
#define IMC_ATTR_MODE_PIC 17u
/* statuses (count entries) may be NULL; each entry gets its own status, the call answers 0 once it ran.
 * IMC_ERR_BAD_ARG for another mode. */
HOSTOS_API int imc_attr_register(imc_conn *conn, uint32_t count, const imc_attr_reg *regs, uint32_t mode,
                                 int32_t *statuses);

/* An attribute notification (message type 20, on the capability channel, or on the PIC channel for attribute 60):
 * after the 16-byte message header {entry length u32 @0, type u16 @4, batch count u32 @12}, records follow end to
 * end, each {record length u32 @0, interface handle u32 @4, attribute count u32 @8, interface type u16 @12} and
 * then count attributes. A 32-bit attribute (28, the bandwidth) carries its values in value and old_value; a list
 * attribute carries there the byte offsets, from the record's start, of its values inside the record (0: none):
 * 82, the bundle members, an encoded member list; 60, the PIC, a value block {length u64, then the value}. */
#define IMC_ATTR_NOTIF_REC_HDR 16u
typedef struct imc_attr_notif_attr {
  uint32_t attr;
  uint32_t value;
  uint32_t changed;   /* non-zero: value differs from old_value */
  uint32_t old_value;
} imc_attr_notif_attr;

/* ---- Bundle membership (attribute 82) ----
 * The attribute's value is the member list as the manager encodes it: u32 count, then count records of 8 bytes
 * {member handle u32, state u8, three zero bytes}. imc_attr_vimi_decode (value, IMC_VIMI_FORM, &list) gives a
 * decoded list the caller hands back with imc_attr_vimi_decode_cleanup. */
#define IMC_VIMI_FORM 2u
#define IMC_VIMI_STATE_ACTIVE 3u
typedef struct imc_vimi_member {
  uint32_t ifh;      /* @0 */
  uint8_t rsvd4[2];
  uint8_t state;     /* @6 */
  uint8_t rsvd7[17];
} imc_vimi_member;
typedef struct imc_vimi_list {
  uint32_t rsvd0;
  uint16_t count;             /* @4 */
  uint16_t rsvd6;
  imc_vimi_member *members;   /* @8 */
} imc_vimi_list;
#ifdef __cplusplus
static_assert(sizeof(imc_vimi_member) == 24 && sizeof(imc_vimi_list) == 16, "vimi layouts");
#endif
/* One change between two member lists. */
#define IMC_VIMI_OP_ADD 1u
#define IMC_VIMI_OP_UPDATED 2u
#define IMC_VIMI_OP_DELETE 3u
typedef struct imc_vimi_change {
  uint32_t op;
  uint32_t ifh;
  uint8_t old_state;
  uint8_t new_state;
  uint8_t rsvd[2];
} imc_vimi_change;
/* value: the encoded list (len bytes, the first u32 being the count). IMC_ERR_BAD_ARG for a bad form, a null
 * argument, or a count the value cannot hold. */
HOSTOS_API int imc_attr_vimi_decode(const void *value, uint32_t len, uint32_t form, imc_vimi_list **out);
/* Changes from old to new (members of new absent from old: ADD; of old absent from new: DELETE; in both with
 * another state: UPDATED); *changes is malloc'd (free() it), NULL when there is none. */
HOSTOS_API int imc_attr_vimi_compare_ul_intfs(const imc_vimi_list *new_list, const imc_vimi_list *old_list,
                                              uint32_t *count, imc_vimi_change **changes);
HOSTOS_API void imc_attr_vimi_decode_cleanup(imc_vimi_list *list);

/* Reply to an owner-channel send, as the reply handler receives it (valid during the call only). */
typedef struct imca_reply_info_type {
  uint32_t kind;     /* IMCA_REPLY_KIND_* */
  int32_t error;     /* overall error */
  uint64_t count;    /* interfaces */
  int32_t *errors;   /* count per-interface errors */
  uint32_t *lengths; /* count data lengths */
  uint8_t **data;    /* count data pointers (NULL: no data) */
} imca_reply_info_type;

#define IMCA_REPLY_KIND_SEND 17u
#define IMCA_REPLY_KIND_RESYNC 23u

typedef void (*imca_reply_handler_t)(imca_reply_info_type *reply, void *ctx);

typedef struct imca_per_intf_data {
  uint32_t *data_len_array;
  uint8_t **data_ptr_array;
} imca_per_intf_data;

/* Owner-channel attributes with a meaning in the interface manager. */
#define IMCA_ATTR_CREATE 0x80000004u
#define IMCA_ATTR_DELETE 0x80000005u
#define IMCA_ATTR_UPDATE 0x80000006u
/* Resync operations (a send of no interfaces). */
#define IMCA_OP_RESYNC_START 1u
#define IMCA_OP_RESYNC_END 2u

typedef struct imca_send_info {
  uint32_t cb_handle;                 /* the registered callback */
  uint32_t attr;
  uint32_t op;                        /* 0, or a resync operation */
  imca_reply_handler_t reply_handler; /* NULL: no reply is delivered */
  void *reply_ctx;
  const char *const *names;           /* by name: count names */
  const uint32_t *ifhandles;          /* by handle: count handles */
  const uint16_t *intf_types;         /* count interface types (may be NULL by handle) */
  imca_per_intf_data per_intf_data;   /* count lengths and pointers (both NULL: no data) */
  int32_t *status;                    /* count per-interface send statuses (may be NULL) */
} imca_send_info;

/* Sends count interfaces addressed by name (create, delete) or by handle (update, resync with count 0).
 * 0 when the send is accepted (per-interface statuses in info->status); the reply, if a handler is given, runs
 * later on the thread of the event manager the callback was registered with. IMC_ERR_BAD_ARG for an unknown
 * callback handle or a missing name/handle array. */
HOSTOS_API int imca_owner_chan_send_by_name_nb(imc_conn *conn, uint64_t count, imca_send_info *info);
HOSTOS_API int imca_owner_chan_send_nb(imc_conn *conn, uint64_t count, imca_send_info *info);

/* Looks count names up: errors[i] 0 and handles[i] the handle, or IMC_ERR_ABSENT and 0. */
HOSTOS_API int imc_interface_find(imc_conn *conn, uint32_t count, const char *const *names, int32_t *errors,
                                  uint32_t *handles);

/* Every interface of the table, for a control-server connection: (conn, filter 0xffff, flags 0x300, &result).
 * filter and flags pass as given. *result is one malloc'd block (the record and its handles); the caller frees it
 * with free(). IMC_ERR_NOT_BOUND for a connection that is not a live control-server bind. */
typedef struct imc_intf_list {
  uint32_t count;
  uint32_t reserved;
  uint32_t *handles; /* count handles, ascending */
} imc_intf_list;
HOSTOS_API int imc_interface_list_all(imc_conn *conn, uint32_t filter, uint32_t flags, imc_intf_list **result);
/* The name of a handle (form: 1 = the full name, as the optics server asks; 0, as the QoS agent asks, answers the
 * same), NULL for an unknown handle. The text stays valid until the
 * calling thread's next call. */
HOSTOS_API const char *interface_name(uint32_t ifh, uint32_t flags);

/* Reply of an EA agent to a capability message (a 64-byte record; the call copies what it points to): message type
 * u16 @0, the registration handle of the callback that got the message u32 @4, count interface handles @8, the
 * words @24 and @26 of the last entry u16 @16 and @18, count statuses (int32) @48, and @56 null or an array of count
 * pointers, each null or the int32 member statuses of that entry, as many as the entry's member count (@216) in the
 * message the callback got last. IMC_ERR_NOT_BOUND for a connection that is not a live control-server bind,
 * IMC_ERR_BAD_ARG for a null reply. */
#define IMC_EA_REPLY_SIZE 64u
/* The reply record; reply points at one. */
typedef struct imc_ea_notif_reply_rec {
  uint16_t type;              /* 0: the message type answered */
  uint16_t reserved2;
  uint32_t reg_id;            /* 4: the callback's registration handle */
  const uint32_t *ifhs;       /* 8: count interface handles */
  uint16_t w16;               /* 16: word @24 of the entry */
  uint16_t caps;              /* 18: word @26 (the capability) of the entry */
  uint8_t reserved20[20];
  uint32_t cmd;               /* 40: the command of an init-data update (type 32), else 0 */
  uint32_t reserved44;
  const uint32_t *statuses;   /* 48: count statuses */
  int32_t *const *members;    /* 56: null, or count pointers to member statuses */
} imc_ea_notif_reply_rec;
#ifdef __cplusplus
static_assert(sizeof(imc_ea_notif_reply_rec) == IMC_EA_REPLY_SIZE && offsetof(imc_ea_notif_reply_rec, reg_id) == 4 &&
                  offsetof(imc_ea_notif_reply_rec, ifhs) == 8 && offsetof(imc_ea_notif_reply_rec, w16) == 16 &&
                  offsetof(imc_ea_notif_reply_rec, caps) == 18 && offsetof(imc_ea_notif_reply_rec, cmd) == 40 &&
                  offsetof(imc_ea_notif_reply_rec, statuses) == 48 && offsetof(imc_ea_notif_reply_rec, members) == 56,
              "EA reply record layout");
#endif
HOSTOS_API int imc_ea_notif_reply(imc_conn *conn, uint32_t count, const void *reply);

/* Reply of an EA agent to a data-path control (DPC) command (40 bytes), and the data record a statistics reply
 * points to (40 bytes). The call copies what they point to (the response bytes included) before it returns.
 * IMC_ERR_NOT_BOUND for a connection that is not a live control-server bind, IMC_ERR_BAD_ARG for a null reply. */
typedef struct imc_dpc_data {
  uint8_t flags;            /* 0: 6 when statistics were produced */
  uint8_t reserved1[15];
  uint64_t *data_len_array; /* 16 */
  uint8_t reserved24[8];
  void **data_ptr_array;    /* 32 */
} imc_dpc_data;
typedef struct imc_ea_dpc_reply {
  uint32_t reg_id;          /* 0: the agent's callback registration */
  uint32_t reserved4;
  const uint32_t *ifh;      /* 8 */
  uint16_t w16;             /* 16: 0 */
  uint16_t tag;             /* 18: the request's tag */
  uint32_t kind;            /* 20: 0 statistics reply, 1 clear reply */
  const uint32_t *result;   /* 24 */
  imc_dpc_data *data;       /* 32: statistics reply only */
} imc_ea_dpc_reply;
HOSTOS_API int imc_ea_dpc(imc_conn *conn, const imc_ea_dpc_reply *reply, uint32_t count);
#ifdef __cplusplus
static_assert(sizeof(imc_dpc_data) == 40 && offsetof(imc_dpc_data, data_len_array) == 16 &&
                  offsetof(imc_dpc_data, data_ptr_array) == 32,
              "DPC reply data layout");
static_assert(sizeof(imc_ea_dpc_reply) == 40 && offsetof(imc_ea_dpc_reply, ifh) == 8 &&
                  offsetof(imc_ea_dpc_reply, w16) == 16 && offsetof(imc_ea_dpc_reply, tag) == 18 &&
                  offsetof(imc_ea_dpc_reply, kind) == 20 && offsetof(imc_ea_dpc_reply, result) == 24 &&
                  offsetof(imc_ea_dpc_reply, data) == 32,
              "DPC reply layout");
#endif

/* The display form of a manager name ('_' between the location numbers becomes '/': "HundredGigE0_0_0_1" ->
 * "HundredGigE0/0/0/1"; a name without a location is shown as it is) into out (IMC_IFNAME_SIZE bytes, cut and
 * NUL-terminated). IMC_ERR_BAD_ARG for a null name or out. */
HOSTOS_API int imc_display_namestring(const char *name, char out[IMC_IFNAME_SIZE]);

/* ---- Interface names ---- */

/* An interface name taken apart: "<type><rack>_<slot>_<instance>_<port>[_<sub-port>]" ('/' may stand for '_').
 * A virtual interface (one the interface manager keeps without a location, such as "Null0" or "Loopback1") has -1
 * in every number field. */
typedef struct imc_ifname_parsed {
  char type[IMC_IFNAME_SIZE];
  int32_t rack;
  int32_t slot;
  int32_t instance;
  int32_t port;
  int32_t subport; /* -1 without one */
  uint8_t is_virtual;
} imc_ifname_parsed;
/* flags: 0. IMC_ERR_BAD_ARG for a name that does not parse (or is longer than IMC_IFNAME_SIZE - 1). */
HOSTOS_API int imc_ifname_parse(const char *name, uint32_t flags, imc_ifname_parsed *parsed);

/* One name looked up: 0 and *ifh, IMC_ERR_ABSENT (and *ifh 0) for an unknown name, IMC_ERR_BAD_ARG for a NULL
 * name or output. */
HOSTOS_API int imc_s_interface_find(imc_conn *conn, const char *name, uint32_t *ifh);

HOSTOS_END_DECLS

#endif
