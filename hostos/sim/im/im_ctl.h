/* Test control of the interface-manager simulator: the interface table, its attributes, failure injection and
 * inspection. One table serves every interface-manager call of the stand-in. */
#ifndef HOSTOS_SIM_IM_CTL_H
#define HOSTOS_SIM_IM_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/im/im.h"

HOSTOS_BEGIN_DECLS

/* Database kinds an interface is visible on (bits of hostos_im_intf.dbs). */
#define HOSTOS_IM_DB_4 0x1u
#define HOSTOS_IM_DB_8 0x2u
#define HOSTOS_IM_DB_ALL 0x3u

/* Attributes with a meaning in the simulator. */
#define HOSTOS_IM_ATTR_MTU 2u
#define HOSTOS_IM_ATTR_MAC 10u
#define HOSTOS_IM_ATTR_BW_KBPS 28u   /* 32-bit kbps, as notified */
#define HOSTOS_IM_ATTR_PIC 60u       /* 64-bit PIC, read through imc_pic_get_node */
#define HOSTOS_IM_ATTR_BUNDLE_MEMBERS 82u /* the bundle's members as the manager encodes them; kept by the table */
#define HOSTOS_IM_ATTR_BW 128u       /* 64-bit bandwidth, as queried */
#define HOSTOS_IM_ATTR_ETM 131u      /* byte 0 bit 0: the interface is on an ETM port */
#define HOSTOS_IM_ATTR_MAX_LEN 64u

/* Interface types the stand-in gives a meaning. */
#define HOSTOS_IM_TYPE_SUBINTF 25u
#define HOSTOS_IM_TYPE_BUNDLE 28u
#define HOSTOS_IM_TYPE_VIRTUAL 78u

#define HOSTOS_IM_MAX_MEMBERS 64u

/* One row of the table. Fields the database calls do not read (EA type, NPU, spa id, local port id, L2 and
 * virtual flags, bundle members) are there for the control-server calls. */
typedef struct hostos_im_intf {
  uint32_t ifh;
  char name[IMC_IFNAME_SIZE];
  uint16_t im_type;
  uint16_t ea_type;
  uint32_t parent;       /* control parent, 0 for none */
  uint32_t dbs;          /* HOSTOS_IM_DB_* bits; 0 means HOSTOS_IM_DB_ALL */
  uint8_t npu;
  uint8_t core;
  uint16_t spa_id;
  uint32_t pic_node;     /* node reported with the PIC */
  uint8_t has_cid;
  uint32_t cid;
  uint32_t local_port_id;
  uint8_t created_as_l2;
  uint8_t is_virtual;
  uint32_t flags;
  uint8_t remote;        /* the interface lives on another card (the handle helpers' ifh_is_local_interface) */
  uint32_t type_status;  /* the status the multi-handle imc_interface_get_type reports for it (0: typed) */
} hostos_im_intf;

/* Empties the table, forgets failures and counters, sets the default handle format and drops every
 * connection (connections handed out before become invalid). */
HOSTOS_API void hostos_im_ctl_reset(void);

/* Adds or replaces the row of intf->ifh (handle 0 is refused: 22). */
HOSTOS_API int hostos_im_add(const hostos_im_intf *intf);
/* 0, or 2 (ENOENT) when absent. Attributes and memberships go with the row. */
HOSTOS_API int hostos_im_remove(uint32_t ifh);
/* Copies the row out; 2 when absent. */
HOSTOS_API int hostos_im_get(uint32_t ifh, hostos_im_intf *out);
HOSTOS_API size_t hostos_im_count(void);
/* Copies at most cap handles of the table in ascending order; returns how many there are. */
HOSTOS_API size_t hostos_im_handles(uint32_t *out, size_t cap);

/* Attribute values (1 to HOSTOS_IM_ATTR_MAX_LEN bytes); 22 for a bad length, 2 for an unknown handle. */
HOSTOS_API int hostos_im_set_attr(uint32_t ifh, uint16_t attr, const void *value, size_t len);
HOSTOS_API int hostos_im_clear_attr(uint32_t ifh, uint16_t attr);
/* Copies up to len bytes; returns the value's length, or -1 when absent. */
HOSTOS_API int hostos_im_get_attr(uint32_t ifh, uint16_t attr, void *value, size_t len);
/* An attribute of another group than 0 (imc_s_attr_query); group 0 is the plain attribute space above. Same
 * results as hostos_im_set_attr. */
HOSTOS_API int hostos_im_set_group_attr(uint32_t ifh, uint32_t group, uint16_t attr, const void *value, size_t len);
/* A capability of an interface in a state (imc_state_query, imc_s_state_query); goes with the row. 2 for an unknown
 * handle. The clear removes it (0 or 2). */
HOSTOS_API int hostos_im_set_caps_state(uint32_t ifh, uint32_t caps, uint32_t state);
HOSTOS_API int hostos_im_clear_caps_state(uint32_t ifh, uint32_t caps);
/* Convenience: attribute 60 (the PIC). */
HOSTOS_API int hostos_im_set_pic(uint32_t ifh, uint64_t pic);
/* Bandwidth in kbps, served both as attribute 128 (64-bit) and attribute 28 (32-bit, saturated). */
HOSTOS_API int hostos_im_set_bandwidth(uint32_t ifh, uint64_t kbps);

/* Bundle members and their states (3 = active). Adding a present member updates its state. */
HOSTOS_API int hostos_im_bundle_add_member(uint32_t bundle, uint32_t member, uint8_t state);
HOSTOS_API int hostos_im_bundle_remove_member(uint32_t bundle, uint32_t member);
/* Copies at most cap members; returns the number of members, or -1 for an unknown bundle. */
HOSTOS_API int hostos_im_bundle_members(uint32_t bundle, uint32_t *members, uint8_t *states, size_t cap);
/* The first bundle (in handle order) that has member, and the member's slot there; 2 when none has it. */
HOSTOS_API int hostos_im_bundle_of(uint32_t member, uint32_t *bundle, uint32_t *slot);
/* Copies at most cap handles of the rows whose control parent is parent (non-zero) in ascending order; returns
 * how many there are (0 for parent 0). */
HOSTOS_API size_t hostos_im_children(uint32_t parent, uint32_t *out, size_t cap);

/* The handle format imc_ifhandle_get_format reports (default: rack 8 bits at 24, slot 8 at 16, instance 4 at
 * 12). Each width must be 1 to 31 and width + shift at most 32 (else 22). */
HOSTOS_API int hostos_im_set_format(const imc_ifh_format *fmt);

/* The v1 form imc_issu_map_ifh_v2_to_v1 answers for a v2 handle (v1 == v2 forgets it); a handle without one
 * answers itself, as between releases that keep the handle format. imc_issu_map_ifh_v1_to_v2 answers the same
 * pairs the other way. Kept until the reset. */
HOSTOS_API void hostos_im_set_issu_map(uint32_t v2, uint32_t v1);

/* Calls of the stand-in: the ops of hostos_im_ctl_fail / _calls. */
typedef enum hostos_im_call {
  HOSTOS_IM_CALL_DB_BIND = 0,
  HOSTOS_IM_CALL_DB_UNBIND,
  HOSTOS_IM_CALL_GET_TYPE,
  HOSTOS_IM_CALL_PARENT_LOOKUP,
  HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP,
  HOSTOS_IM_CALL_ATTR_QUERY,
  HOSTOS_IM_CALL_PIC_GET_NODE,
  HOSTOS_IM_CALL_GET_FORMAT,
  HOSTOS_IM_CALL_TO_CID,
  HOSTOS_IM_CALL_IFNAME,
  HOSTOS_IM_CALL_SERVER_BIND,     /* key: the bind type */
  HOSTOS_IM_CALL_SERVER_UNBIND,
  HOSTOS_IM_CALL_CONNID,
  HOSTOS_IM_CALL_REGISTER,
  HOSTOS_IM_CALL_UNREGISTER,
  HOSTOS_IM_CALL_ATTR_REGISTER,
  HOSTOS_IM_CALL_SEND_BY_NAME,    /* key: the attribute */
  HOSTOS_IM_CALL_SEND_BY_HANDLE,  /* key: the attribute, or 0x100 + op for a resync operation */
  HOSTOS_IM_CALL_INTERFACE_FIND,
  HOSTOS_IM_CALL_LIST_ALL,        /* imc_interface_list_all; no key */
  HOSTOS_IM_CALL_INTERFACE_NAME,  /* interface_name (answers NULL); key: the handle */
  HOSTOS_IM_CALL_S_ATTR_QUERY,    /* imc_s_attr_query; key: the handle */
  HOSTOS_IM_CALL_DEBUG_IF_NAME,   /* imc_i_debug_if_name; key: the handle */
  HOSTOS_IM_CALL_S_GET_TYPE,      /* imc_s_interface_get_type; key: the handle */
  HOSTOS_IM_CALL_S_PARENT_LOOKUP, /* imc_s_control_parent_interface_lookup; key: the handle */
  HOSTOS_IM_CALL_CREATED_AS_L2,   /* imc_ifhandle_created_as_l2; key: the handle */
  HOSTOS_IM_CALL_I_INTERFACE_NAME, /* imc_i_interface_name; key: the handle */
  HOSTOS_IM_CALL_ATTR_VALUE_ALLOC, /* the value block of one flag-1 entry: its entry gets err, no block; key: the
                                      handle (counted per value) */
  HOSTOS_IM_CALL_STATE_QUERY,      /* imc_state_query; key: the first record's handle */
  HOSTOS_IM_CALL_S_STATE_QUERY,    /* imc_s_state_query; key: the handle */
  HOSTOS_IM_CALL_ATTR_ENTRY,       /* one entry of imc_attr_register: its status gets err, the call still answers
                                      0; key: the attribute */
  HOSTOS_IM_CALL_VIMI_DECODE,      /* imc_attr_vimi_decode; no key */
  HOSTOS_IM_CALL_VIMI_COMPARE,     /* imc_attr_vimi_compare_ul_intfs; no key */
  HOSTOS_IM_CALL_PIC_GET_COUNT,    /* imc_pic_get_count; no key */
  HOSTOS_IM_CALL_EA_REPLY,         /* imc_ea_notif_reply; no key */
  HOSTOS_IM_CALL_EA_DPC,           /* imc_ea_dpc; no key */
  HOSTOS_IM_CALL_S_GET_FLAGS,      /* imc_s_interface_get_flags; key: the handle */
  HOSTOS_IM_CALL_IMC_INTERFACE_NAME, /* imc_interface_name; key: the handle */
  HOSTOS_IM_CALL_IS_VIRTUAL,       /* imc_ifhandle_is_virtual; key: the handle */
  HOSTOS_IM_CALL_ISSU_MAP,         /* imc_issu_map_ifh_v2_to_v1; key: the first handle */
  HOSTOS_IM_CALL_ISSU_MAP_ENTRY,   /* one entry of it: its status gets err, its handle stays; key: the handle */
  HOSTOS_IM_CALL_ISSU_MAP_V2,      /* imc_issu_map_ifh_v1_to_v2; key: the first handle */
  HOSTOS_IM_CALL_ISSU_MAP_V2_ENTRY, /* one entry of it: its status gets err, its handle stays; key: the handle */
  HOSTOS_IM_CALL_COUNT_ /* not a call */
} hostos_im_call;

/* Failure injection and call counts with the meaning of ctl.h; err is never 0 (EINVAL). The key is the handle
 * for per-handle calls (the first handle of a multi-handle call, or any of them for imc_attr_query with flag 1,
 * where only that handle's entry fails), the kind for imc_db_bind, as noted above for the others; calls
 * without one match only HOSTOS_CTL_ANY. */
HOSTOS_API int hostos_im_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_im_ctl_calls(int op);

/* Answer bytes a test chooses for an attribute query, in place of the table's value (whether or not the table holds
 * the handle or the attribute); without one every query answers from the table. The ops that take one:
 *   HOSTOS_IM_CALL_ATTR_QUERY          imc_attr_query: flag 1, the handle's entry gets status 0 and a block of exactly
 *                                      these bytes (node: the row's PIC node, 0 without a row); flag 0, the bytes
 *                                      zero-padded or cut to value_size
 *   HOSTOS_IM_CALL_S_ATTR_QUERY        imc_s_attr_query (any group): zero-padded or cut to count x size
 *   HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP  imc_control_parent_attr_lookup: the handle's own value, cut to buffer_len
 * key: the handle (HOSTOS_CTL_ANY: every handle); attr: the attribute (HOSTOS_IM_ANY_ATTR: every one). A call uses
 * the answer for its exact handle before one for any handle, and for its exact attribute before one for any. The
 * answer serves the next `count` uses (HOSTOS_CTL_UNTIL_CLEARED: until cleared or reset; one per handle answered);
 * a later answer for the same op, key and attr replaces it; count 0 clears it, and key HOSTOS_CTL_ANY with attr
 * HOSTOS_IM_ANY_ATTR and count 0 clears every answer of the op. len 0 is an empty value. Injected failures come
 * first. 0, or EINVAL for another op, NULL bytes with len > 0, len above HOSTOS_IM_ANSWER_MAX or count < -1. */
#define HOSTOS_IM_ANY_ATTR 0xffffffffu
#define HOSTOS_IM_ANSWER_MAX 65536u
HOSTOS_API int hostos_im_ctl_answer(int op, uint64_t key, uint32_t attr, const void *bytes, size_t len, int count);
/* Value blocks of imc_attr_query handed out and not given back with imc_attr_value_free, and give-backs of a
 * pointer that was not (or no longer) handed out. The reset forgets the blocks (it frees none: the caller may
 * still hold them). */
HOSTOS_API size_t hostos_im_attr_values_held(void);
HOSTOS_API uint64_t hostos_im_attr_bad_frees(void);

/* Successful binds of a database kind since the reset, and connections bound now. */
HOSTOS_API uint64_t hostos_im_binds(uint32_t kind);
HOSTOS_API size_t hostos_im_live_connections(void);

/* ---- Control-server side ---- */

/* Successful control-server binds of a bind type since the reset. */
HOSTOS_API uint64_t hostos_im_server_binds(uint32_t bind_type);
/* Live control-server connections. */
HOSTOS_API size_t hostos_im_server_connections(void);

/* A registered notification callback. */
typedef struct hostos_im_registration {
  uint32_t cb_handle;
  uint32_t flags;
  void *evm;
  char client_name[IMC_IFNAME_SIZE];
  uint32_t msg_class[3];
  int connid;        /* the connection it was registered on */
  uint32_t bind_type;
  int last_rc;       /* what its handler answered to the last notification (-1: none yet) */
  uint64_t handled;  /* notifications its handler ran */
} hostos_im_registration;
/* Copies at most max registrations (in registration order); returns how many there are. */
HOSTOS_API size_t hostos_im_registrations(hostos_im_registration *out, size_t max);
/* Copies at most max attribute registrations of live callbacks; returns how many there are. */
HOSTOS_API size_t hostos_im_attr_registrations(imc_attr_reg *out, size_t max);
/* The same with the mode and the channel of each entry, in registration order. */
typedef struct hostos_im_attr_registration {
  imc_attr_reg reg;
  uint32_t mode;
  int connid;
  uint32_t bind_type;
} hostos_im_attr_registration;
HOSTOS_API size_t hostos_im_attr_registrations_ex(hostos_im_attr_registration *out, size_t max);

/* One recorded owner-channel send. */
#define HOSTOS_IM_SEND_BY_NAME 1u
#define HOSTOS_IM_SEND_BY_HANDLE 2u
typedef struct hostos_im_send {
  uint32_t how;       /* HOSTOS_IM_SEND_* */
  uint32_t attr;
  uint32_t op;
  uint32_t cb_handle;
  uint64_t count;
  uint64_t at_ns;     /* clock reading of the send */
} hostos_im_send;
/* Sends recorded since the reset or the last hostos_im_sends_clear (failed calls are not recorded). */
HOSTOS_API size_t hostos_im_sends(void);
HOSTOS_API int hostos_im_send_get(size_t index, hostos_im_send *out);
/* Interface intf of send index: its name (by name; "" otherwise), type and handle (by handle; 0 otherwise).
 * 22 for a bad index. */
HOSTOS_API int hostos_im_send_intf(size_t index, size_t intf, char name[IMC_IFNAME_SIZE], uint16_t *intf_type,
                                   uint32_t *ifh);
/* Copies at most cap bytes of the data sent for interface intf; returns its length, or -1 (bad index). */
HOSTOS_API int64_t hostos_im_send_data(size_t index, size_t intf, void *buf, size_t cap);
HOSTOS_API void hostos_im_sends_clear(void);

/* Encodes a create reply (the interface's handle, and its second value when has_second) into buf (cap bytes)
 * and returns the full length. By default (and after a reset, or when fn is NULL) a successful create carries
 * the interface manager's own reply: field 1 the handle, field 2 the second value when it has one, as the client
 * library decodes it. A test that wants other bytes installs its encoder, or scripts an answer (no_data, raw). */
typedef uint64_t (*hostos_im_reply_encoder)(uint32_t handle, uint32_t second, uint8_t has_second, uint8_t *buf,
                                            uint64_t cap);
HOSTOS_API void hostos_im_set_create_reply_encoder(hostos_im_reply_encoder fn);
/* While on, a successful create that no script answers carries no reply data (the client library then fails the
 * create), as a manager that answers without its message; the reset turns it off. */
HOSTOS_API void hostos_im_set_creates_without_data(int on);

/* Called on the sending thread after every successful owner-channel send, once its reply is on its way (it may
 * already be handled on another thread). key: the attribute, or 0x100 + op for a resync operation. NULL removes
 * it; the reset removes it too. */
typedef void (*hostos_im_send_hook)(uint32_t key, void *ctx);
HOSTOS_API void hostos_im_set_send_hook(hostos_im_send_hook fn, void *ctx);
/* Scripted answer for one interface of a send. */
typedef struct hostos_im_answer {
  int32_t error;        /* per-interface error; nothing changes in the table */
  uint32_t handle;      /* create: the handle to give (0: the one it has, else a new one) */
  uint32_t second;      /* create: the reply's second value */
  uint8_t has_second;
  uint8_t no_data;      /* create: success without reply data */
  const uint8_t *raw;   /* create: these reply bytes instead of the encoder's (copied) */
  uint32_t raw_len;
} hostos_im_answer;
/* The next `times` sends that name this interface (times < 0: until cleared) get the answer. */
HOSTOS_API int hostos_im_script_name(const char *name, const hostos_im_answer *answer, int times);
HOSTOS_API int hostos_im_script_ifh(uint32_t ifh, const hostos_im_answer *answer, int times);
HOSTOS_API void hostos_im_script_clear(void);
/* The next `times` replies (times < 0: every one) carry the overall error; the table is not changed. */
HOSTOS_API int hostos_im_reply_error(int32_t error, int times);

/* Reply fates: the next `times` replies are lost; or delivered delay_ms later on the clock. */
HOSTOS_API int hostos_im_drop_replies(int times);
HOSTOS_API int hostos_im_delay_replies(uint64_t delay_ms, int times);
/* While held, replies wait; release hands every waiting reply to its manager. Returns how many. */
HOSTOS_API void hostos_im_hold_replies(int on);
HOSTOS_API size_t hostos_im_release_replies(void);
/* Replies built and not yet handed to a reply handler (waiting, delayed or posted). */
HOSTOS_API size_t hostos_im_replies_pending(void);

/* Notification layout: records end to end from the notification's first byte, each {length @0, handle @20,
 * state @28, error @48}; the notification's type is the 16-bit word at byte 4 and its record count the 32-bit
 * word at byte 12 (inside the first record). */
#define HOSTOS_IM_NOTIF_REC_MIN 52u
#define HOSTOS_IM_NOTIF_STATE 20u
#define HOSTOS_IM_NOTIF_RESTART 22u
typedef struct hostos_im_state_rec {
  uint32_t ifh;
  uint32_t state;
  uint32_t error;
} hostos_im_state_rec;
/* Lays out a notification of type with count records of rec_len bytes (at least HOSTOS_IM_NOTIF_REC_MIN; 0
 * records give one header-sized record). Returns the length, written only when it fits in cap. */
HOSTOS_API size_t hostos_im_format_notification(uint16_t type, const hostos_im_state_rec *recs, uint32_t count,
                                                uint32_t rec_len, uint8_t *buf, size_t cap);
/* Delivers a copy of the notification to every registered callback, on its manager. Returns how many. */
HOSTOS_API size_t hostos_im_notify(const void *notif, size_t len);
/* Encodes a bundle-member list as attribute 82 carries it (see im.h); returns the length, written only when it
 * fits in cap. */
HOSTOS_API size_t hostos_im_encode_members(const uint32_t *members, const uint8_t *states, uint32_t count,
                                           uint8_t *buf, size_t cap);
/* Decoded lists handed out by imc_attr_vimi_decode and not given back. */
HOSTOS_API size_t hostos_im_vimi_lists_held(void);
/* Delivers a copy only to the callbacks of one channel kind (bind type 4: the capability channel, 8: the PIC
 * channel), on their managers, never inside this call. Returns how many. */
HOSTOS_API size_t hostos_im_notify_kind(uint32_t bind_type, const void *notif, size_t len);

/* ---- EA messages of the capability and PIC channels ----
 * A message is built whole by one function per message type and owns what its entries point to (init-data records,
 * member arrays) until hostos_im_ea_free. Entry layout (HOSTOS_IM_EA_ENTRY_LEN bytes unless edited): entry length
 * u32 @0, message type u16 @4 and batch count u32 @12 (first entry), interface handle u32 @20, words u16 @24 and
 * @26 (the caps id: 165 ingress, 166 egress), policy reference pointer @104, init-data pointer @112, replication
 * type u32 @144, member count u16 @216, member-handle array pointer @224, init-data update command u32 @488.
 * Messages 9 and 21 are one bare entry; message 20 is the 16-byte header and attribute records (im.h). */
#define HOSTOS_IM_EA_ENTRY_LEN 496u
#define HOSTOS_IM_EA_INIT_DATA_LEN 176u
typedef struct hostos_im_ea hostos_im_ea;
/* The init-data record (176 bytes): parent handle u32 @4, parent type u16 @8, im_caps_type u16 @10, accounting
 * type u32 @12 and value u32 @16, interface flags u32 @20, interface type u16 @24, policy name @32, SPI name @96. */
typedef struct hostos_im_ea_init {
  uint32_t parent_ifh;
  uint16_t parent_type;
  uint16_t im_caps_type;
  uint32_t acct_type;
  uint32_t acct_value;
  uint32_t intf_flags;
  uint16_t intf_type;
  const char *policy_name; /* NULL: empty; at most 63 characters kept */
  const char *spi_name;
} hostos_im_ea_init;
typedef struct hostos_im_ea_entry {
  uint32_t ifh;
  uint16_t w24;
  uint16_t caps_id;
  const void *policy_ref;          /* carried as it is */
  const hostos_im_ea_init *init;   /* NULL: no init-data record */
  uint32_t replication_type;
  const uint32_t *members;         /* member_count handles (copied) */
  uint16_t member_count;
  uint32_t init_data_cmd;
} hostos_im_ea_entry;
/* Attribute of a type-20 record: with data, value becomes the offset of a copy of data appended to the record
 * (and old_value that of old_data); without, value and old_value are carried as they are. */
typedef struct hostos_im_ea_attr {
  uint32_t attr;
  uint32_t value;
  uint32_t changed;
  uint32_t old_value;
  const void *data;
  uint32_t data_len;
  const void *old_data;
  uint32_t old_data_len;
} hostos_im_ea_attr;
typedef struct hostos_im_ea_attr_rec {
  uint32_t ifh;
  uint16_t intf_type;
  const hostos_im_ea_attr *attrs;
  uint32_t count;
} hostos_im_ea_attr_rec;

HOSTOS_API hostos_im_ea *hostos_im_ea_resync_end(void);                                        /* 9 */
HOSTOS_API hostos_im_ea *hostos_im_ea_attrs(const hostos_im_ea_attr_rec *recs, uint32_t n);   /* 20 */
HOSTOS_API hostos_im_ea *hostos_im_ea_attr_end(void);                                         /* 21 */
HOSTOS_API hostos_im_ea *hostos_im_ea_caps_add(const hostos_im_ea_entry *e, uint32_t n);       /* 26 */
HOSTOS_API hostos_im_ea *hostos_im_ea_caps_remove(const hostos_im_ea_entry *e, uint32_t n);    /* 27 */
HOSTOS_API hostos_im_ea *hostos_im_ea_ul_add(const hostos_im_ea_entry *e, uint32_t n);         /* 28 */
HOSTOS_API hostos_im_ea *hostos_im_ea_ul_remove(const hostos_im_ea_entry *e, uint32_t n);      /* 29 */
HOSTOS_API hostos_im_ea *hostos_im_ea_dpc(const hostos_im_ea_entry *e, uint32_t n);            /* 31 */
HOSTOS_API hostos_im_ea *hostos_im_ea_init_data_update(const hostos_im_ea_entry *e, uint32_t n); /* 32 */
HOSTOS_API void hostos_im_ea_free(hostos_im_ea *m);
/* The message's bytes and length (valid until the next edit or the free). */
HOSTOS_API const uint8_t *hostos_im_ea_bytes(const hostos_im_ea *m, size_t *len);
/* Byte offset of entry (or, in a type-20 message, record) index; -1 when there is none. */
HOSTOS_API int64_t hostos_im_ea_entry_at(const hostos_im_ea *m, uint32_t index);
/* Raw edits of the bytes at offset `at` of entry index (any value, the length word included: lengths of 0,
 * shorter than the fields or past the end make malformed batches). 22 for a write outside the message. */
HOSTOS_API int hostos_im_ea_put16(hostos_im_ea *m, uint32_t index, uint32_t at, uint16_t v);
HOSTOS_API int hostos_im_ea_put32(hostos_im_ea *m, uint32_t index, uint32_t at, uint32_t v);
HOSTOS_API int hostos_im_ea_put64(hostos_im_ea *m, uint32_t index, uint32_t at, uint64_t v);
/* Delivers a deep copy per receiver (the init-data records, member arrays and DPC parameter blocks its entries point
 * to are copied with it, so the message may be freed at once): a type-20 message whose records carry attribute 60
 * to the PIC channel's callbacks, every other message to the callbacks registered with a message class on the
 * capability channel; on their managers, never inside this call. Returns how many. */
HOSTOS_API size_t hostos_im_ea_deliver(const hostos_im_ea *m);
/* Encodes PIC records as attribute 60's value block {length u64, then count IMC_PIC_REC_SIZE records}; returns the
 * length, written only when it fits in cap. */
typedef struct hostos_im_pic {
  uint64_t pic;
  uint32_t node;
  uint8_t present;
} hostos_im_pic;
HOSTOS_API size_t hostos_im_encode_pics(const hostos_im_pic *pics, uint32_t count, uint8_t *buf, size_t cap);

/* While on, changing an attribute in the table produces the matching type-20 notification for the attribute
 * registrations that cover the interface (its type or 0xffff, and its parent when the registration names one):
 * hostos_im_set_bandwidth (28: new and old kbps), hostos_im_bundle_add_member / _remove_member (82: new and old
 * lists), hostos_im_set_pic and hostos_im_clear_attr of 60 (60: the PIC, present or not, on the row's node).
 * Off after the reset. */
HOSTOS_API void hostos_im_set_attr_notify(int on);

/* Replies recorded by imc_ea_notif_reply since the reset or the clear, deep copies. */
typedef struct hostos_im_ea_reply {
  int connid;
  uint16_t type;
  uint32_t reg;
  uint32_t count;
  uint16_t w16;
  uint16_t w18;
} hostos_im_ea_reply;
HOSTOS_API size_t hostos_im_ea_replies(void);
HOSTOS_API int hostos_im_ea_reply_get(size_t index, hostos_im_ea_reply *out);
/* Entry i of reply index: handle and status (0 when the reply carried no array), and at most cap member statuses;
 * *member_count gets how many the reply carried for it (0 without). 22 for a bad index. */
HOSTOS_API int hostos_im_ea_reply_entry(size_t index, uint32_t i, uint32_t *ifh, int32_t *status, int32_t *members,
                                        uint32_t cap, uint32_t *member_count);
/* The 64 bytes of reply index as the agent handed them over (its pointer words point into the agent's memory and
 * are valid only during the call: compare them with zero, never follow them). 22 for a bad index. */
HOSTOS_API int hostos_im_ea_reply_bytes(size_t index, uint8_t out[IMC_EA_REPLY_SIZE]);
HOSTOS_API void hostos_im_ea_replies_clear(void);

/* ---- Data-path control (DPC) messages and their replies ----
 * A type-31 message of HOSTOS_IM_DPC_REC_LEN-byte command records: record length u32 @0, message type u16 @4 and
 * command count u32 @12 (first record), interface handle u32 @20, tag u16 @26, command type u32 @492 (0 get,
 * 1 clear, 5 clear all), parameter length u64 @496, parameter block pointer @504. The parameter block (owned by
 * the message, HOSTOS_IM_DPC_PARAM_LEN bytes or param_len when larger) holds its words in network byte order:
 * @0 w0, @4 interface type, @8 MA capability type, @12 command code, @16 underlying handle, @20..55 the SPI name
 * (at most 36 bytes copied; a name of 36 or more has no NUL), @56 counter-set selector. The raw edits of the EA
 * messages apply. */
#define HOSTOS_IM_DPC_REC_LEN 512u
#define HOSTOS_IM_DPC_PARAM_LEN 60u
typedef struct hostos_im_dpc_cmd {
  uint32_t ifh;
  uint16_t tag;
  uint32_t type;
  int with_params;    /* 0: no parameter block (length 0, null pointer) */
  uint32_t param_len; /* 0: HOSTOS_IM_DPC_PARAM_LEN */
  uint32_t w0;
  uint32_t intf_type;
  uint32_t ma_caps;
  uint32_t cmd_code;
  uint32_t ul_ifh;
  const char *spi_name;
  uint32_t counter_set;
} hostos_im_dpc_cmd;
HOSTOS_API hostos_im_ea *hostos_im_ea_dpc_cmds(const hostos_im_dpc_cmd *cmds, uint32_t n);
/* The parameter block of record index (NULL when it has none), for edits after the build. */
HOSTOS_API uint8_t *hostos_im_ea_dpc_params(hostos_im_ea *m, uint32_t index);

/* Replies recorded by imc_ea_dpc since the reset or the clear (a failed call records nothing): copies of the
 * 40-byte reply and what it points to. */
typedef struct hostos_im_dpc_reply {
  int connid;
  uint32_t count;
  uint32_t reg_id;
  uint32_t ifh;       /* 0 when the pointer was null */
  uint16_t w16;
  uint16_t tag;
  uint32_t kind;
  int has_result;
  uint32_t result;
  int has_data;       /* the imc_dpc_data pointer was set */
  uint8_t flags;
  int has_len;        /* data_len_array set */
  uint64_t data_len;
  int has_ptr;        /* data_ptr_array set and its pointer non-null */
} hostos_im_dpc_reply;
HOSTOS_API size_t hostos_im_dpc_replies(void);
HOSTOS_API int hostos_im_dpc_reply_get(size_t index, hostos_im_dpc_reply *out);
/* The response bytes of reply index (data_len of them): copies at most cap, returns how many it has. */
HOSTOS_API size_t hostos_im_dpc_reply_data(size_t index, uint8_t *buf, size_t cap);
HOSTOS_API void hostos_im_dpc_replies_clear(void);

HOSTOS_END_DECLS

#endif
