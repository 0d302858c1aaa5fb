/* The L2 forwarding core: the platform-independent half of the L2 services.
 *
 * The core owns the L2 objects (bridges, bridge ports, ACs, PWs, MAC entries, ...), keeps their PI fields and
 * their platform (PD) blocks, hands every service library the one common context `dnx_l2fib_global_ctx` and calls
 * the handlers the services put in its slots, one request at a time, on the core's event manager. Results are 0 or
 * an error code of the platform scheme (cerr.h); the accessors answer L2FIB_ERR_* of their own. */
#ifndef HOSTOS_L2FIB_H
#define HOSTOS_L2FIB_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/syslog/syslog.h"

HOSTOS_BEGIN_DECLS

/* ---- Common context ---- */

/* Slots of one service record in use (0-47); a record spans 52 slot widths, the last record only its 48. */
#define L2FIB_SLOTS 48
#define L2FIB_RECORD_SLOTS 52
#define L2FIB_SERVICES 4

/* Service records, by index. */
#define L2FIB_SVC_ATOM 0
#define L2FIB_SVC_LOCAL_SW 1
#define L2FIB_SVC_VPLS 2
#define L2FIB_SVC_SNOOP 3

typedef void (*l2fib_slot_fn)(void);

typedef struct dnx_l2fib_common_ctx_type {
  void *evm;                                    /*    0: the core's event manager */
  uint8_t reserved0[48];
  l2fib_slot_fn svc[L2FIB_SERVICES - 1][L2FIB_RECORD_SLOTS]; /* 56 + 416 s */
  l2fib_slot_fn snoop_svc[L2FIB_SLOTS];        /* 1304: the last record */
  uint8_t reserved1[4];
  uint32_t rfec_disable;                        /* 1692: non-zero disables recursive PW FECs */
  void *platf_ctx;                              /* 1696: the platform shared-memory block */
  uint8_t reserved2[52];
  uint32_t trans_id;                            /* 1756: source of transaction ids, atomic */
} dnx_l2fib_common_ctx_type;

/* Slot k of service record s (0-3), as the services see the record: 8-byte slots from 56 + 416 s. */
static inline l2fib_slot_fn *l2fib_service_record(dnx_l2fib_common_ctx_type *c, unsigned s) {
  return (l2fib_slot_fn *)((uint8_t *)c + 56 + 416 * s);
}

#ifdef __cplusplus
static_assert(offsetof(dnx_l2fib_common_ctx_type, evm) == 0, "event manager at 0");
static_assert(offsetof(dnx_l2fib_common_ctx_type, svc) == 56, "service records from 56");
static_assert(offsetof(dnx_l2fib_common_ctx_type, snoop_svc) == 56 + 416 * 3, "record 3 at 1304");
static_assert(offsetof(dnx_l2fib_common_ctx_type, rfec_disable) == 1692, "recursive-FEC word at 1692");
static_assert(offsetof(dnx_l2fib_common_ctx_type, platf_ctx) == 1696, "platform context at 1696");
static_assert(offsetof(dnx_l2fib_common_ctx_type, trans_id) == 1756, "transaction counter at 1756");
static_assert(sizeof(dnx_l2fib_common_ctx_type) == 1760, "common context size");
#endif

/* The core's common context; the core fills it before any service init. */
HOSTOS_API extern dnx_l2fib_common_ctx_type dnx_l2fib_global_ctx;

/* ---- Slots ---- */

/* Show reply: the core frees `data` after the show when bit 0 of flags is set. */
typedef struct l2fib_show_reply {
  void *data;
  uint64_t len;
  uint8_t flags;
} l2fib_show_reply;
#define L2FIB_SHOW_FREE_DATA 0x1u

/* service init(common context) */
typedef uint32_t (*l2fib_init_fn)(dnx_l2fib_common_ctx_type *ctx);
/* terminate / init callback (common context) */
typedef uint32_t (*l2fib_ctx_fn)(dnx_l2fib_common_ctx_type *ctx);
/* object handler(platform context, common context, object type, action, PI object) */
typedef uint32_t (*l2fib_handler_fn)(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                     void *obj);
/* show(non-null context argument, object type, PI object, not read, reply, transaction id) */
typedef uint32_t (*l2fib_show_fn)(void *arg, uint32_t type, void *obj, void *unused, l2fib_show_reply *reply,
                                  uint32_t trans_id);
/* statistics clear(context argument, ignored, PI object, ignored) */
typedef uint32_t (*l2fib_stats_clear_fn)(void *arg, void *ignored, void *obj, void *ignored2);
/* PD size of an object type(ignored, object type, ignored, out size) */
typedef uint32_t (*l2fib_pd_size_fn)(void *ignored, uint32_t type, void *ignored2, uint32_t *size);
/* no-argument answer (the group handler and the snooping service's placeholders) */
typedef uint32_t (*l2fib_void_fn)(void);

/* X(position, member, accessor, function type): every slot a service of this card fills or clears. The core and
 * the services reach a slot only through its typed accessor l2fib_slot_<accessor>(record). */
#define L2FIB_SLOT_TABLE(X)                                   \
  X(0, init, init, l2fib_init_fn)                             \
  X(1, init_callback, init_callback, l2fib_ctx_fn)            \
  X(2, terminate, terminate, l2fib_ctx_fn)                    \
  X(4, ac, ac_handler, l2fib_handler_fn)                      \
  X(5, pw, pw_handler, l2fib_handler_fn)                      \
  X(6, bridge, bridge_handler, l2fib_handler_fn)              \
  X(7, bridge_port, bridge_port_handler, l2fib_handler_fn)    \
  X(8, bridge_mac, bridge_mac_handler, l2fib_handler_fn)      \
  X(10, mcast_table, mcast_table_handler, l2fib_handler_fn)   \
  X(11, mcast_leaf, mcast_leaf_handler, l2fib_handler_fn)     \
  X(12, mcast_xid, mcast_xid_handler, l2fib_handler_fn)       \
  X(13, msti, msti_handler, l2fib_handler_fn)                 \
  X(14, bridge_main_port, bridge_main_port_handler, l2fib_handler_fn) \
  X(15, evpn_shg, evpn_shg_handler, l2fib_handler_fn)         \
  X(16, vni, vni_handler, l2fib_handler_fn)                   \
  X(17, nhop, nhop_handler, l2fib_handler_fn)                 \
  X(20, dhcp, dhcp_handler, l2fib_handler_fn)                 \
  X(21, none21, none21, l2fib_void_fn)                        \
  X(23, evpn, evpn_handler, l2fib_handler_fn)                 \
  X(27, ac_show, ac_show, l2fib_show_fn)                      \
  X(28, bridge_show, bridge_show, l2fib_show_fn)              \
  X(29, show29, show29, l2fib_show_fn)                        \
  X(30, pw_show, pw_show, l2fib_show_fn)                      \
  X(31, snoop_show, snoop_show, l2fib_show_fn)                \
  X(32, dhcp_show, dhcp_show, l2fib_show_fn)                  \
  X(36, show36, show36, l2fib_show_fn)                        \
  X(40, none40, none40, l2fib_void_fn)                        \
  X(41, nop_a, nop_a, l2fib_void_fn)                          \
  X(42, stats_clear, stats_clear, l2fib_stats_clear_fn)       \
  X(43, nop_b, nop_b, l2fib_void_fn)                          \
  X(44, pd_size, pd_size, l2fib_pd_size_fn)                   \
  X(45, none45, none45, l2fib_void_fn)                        \
  X(47, group, group_handler, l2fib_void_fn)

#define L2FIB_SLOT_ENUM_(pos, member, acc, type) L2FIB_SLOT_##member = pos,
enum l2fib_slot { L2FIB_SLOT_TABLE(L2FIB_SLOT_ENUM_) };
#undef L2FIB_SLOT_ENUM_

#define L2FIB_SLOT_ACCESSOR_(pos, member, acc, type)                                                     \
  static inline type l2fib_slot_##acc(l2fib_slot_fn *rec) { return (type)rec[pos]; }                     \
  static inline void l2fib_set_slot_##acc(l2fib_slot_fn *rec, type fn) { rec[pos] = (l2fib_slot_fn)fn; }
L2FIB_SLOT_TABLE(L2FIB_SLOT_ACCESSOR_)
#undef L2FIB_SLOT_ACCESSOR_

/* ---- Accessors and walks ---- */

/* Errors of the core's own (the platform scheme's facility of the core). */
#define L2FIB_ERR_NOT_FOUND 0x4b600200u  /* no such object, parent, field or registration */
#define L2FIB_ERR_INVALID 0x4b600400u    /* a null argument or an object of another type */
#define L2FIB_ERR_NO_MEMORY 0x4b600600u  /* a PD block or a shared-memory block cannot be allocated */

/* One entry of a field table: the field to read and where its value goes in the caller's record. A 32-bit
 * field fills 4 bytes, a 64-bit or pointer field 8, a byte block its own size. */
typedef struct l2fib_field_place {
  uint32_t field;
  uint32_t offset;
} l2fib_field_place;

/* Walk callback: (child type, child, data, answer out). Answer 1 stops the walk; 0 and 2 go on. */
typedef uint32_t (*l2fib_walk_fn)(uint32_t type, void *child, void *data, uint32_t *answer);

/* Reads one PI field into out (4, 8 or the block's bytes). Field 0 is the PD block's address, allocated at the
 * size dnx_l2fib_get_obj_data_size gives on its first read. */
HOSTOS_API uint32_t l2fib_access_field(uint32_t type, void *obj, uint32_t field, void *out);
/* Reads `count` fields of the table into `record`; the first that fails goes to *failed (may be null) and its
 * error is returned, the fields before it stay read. */
HOSTOS_API uint32_t dnx_l2fib_get_pi_data(uint32_t type, uint32_t action, void *obj, const l2fib_field_place *table,
                                          void *record, uint32_t count, uint32_t *failed);
HOSTOS_API uint32_t l2fib_get_parent_by_type(uint32_t type, void *obj, uint32_t parent_type, void **parent);
/* The first parent of the object (its type and handle). */
HOSTOS_API uint32_t l2fib_get_parent(uint32_t type, void *obj, uint32_t reserved, uint32_t *parent_type,
                                     void **parent);
/* The attachment object (segment 1) of a bridge port (segment 2). */
HOSTOS_API uint32_t l2fib_get_seg1_by_seg2(uint32_t type, void *obj, uint32_t *seg1_type, void **seg1);
/* The children of one type, in the order they were added; child type 1 (ALL) visits every child. */
HOSTOS_API uint32_t l2fib_walk_children_by_type(uint32_t parent_type, uint32_t child_type, void *parent,
                                                l2fib_walk_fn fn, void *data);
HOSTOS_API uint32_t l2fib_walk_children(uint32_t type, void *obj, l2fib_walk_fn fn, void *data);
/* Every object of a type, in the order the core made them (the bridges' resync and ageing walks). */
HOSTOS_API uint32_t l2fib_walk_all_objects_by_type(uint32_t type, l2fib_walk_fn fn, void *data);
/* The flexible cross-connect ACs of a PW: the ACs whose field 16 names it, each once, in the core's own order;
 * `data` is the caller's (the cross-connect service hands its transaction id). The callback's non-zero result
 * ends the walk and is returned; an answer of 1 ends it with 0. */
HOSTOS_API uint32_t l2fib_walk_fxs_acs_from_pw(void *pw, l2fib_walk_fn fn, void *data);
/* The PD block of the object of (type, id); NULL when none is registered. */
HOSTOS_API void *l2fib_get_plat_ctx_by_id(uint32_t type, uint32_t id);
/* The PD block of the bridge port whose sub-interface handle is ifh; NULL when none. */
HOSTOS_API void *l2fib_get_plat_bridge_port_by_subifh_ctx(uint32_t ifh);
/* PD block size of an object type; the snooping service's types are asked from its slot 44. */
HOSTOS_API uint32_t dnx_l2fib_get_obj_data_size(uint32_t type, uint32_t reserved);

/* ---- Platform shared memory ---- */

/* The window of the platform block and the core's arena, and the user header it is opened with. */
#define L2FIB_SHM_WINDOW "l2fib_brg_shm"
#define L2FIB_SHM_HEADER_SIZE 584

#define L2FIB_SHM_POOL_ENTRIES 102400u
#define L2FIB_SHM_POOL_ENTRY_SIZE 32u

/* The platform's CEM programming callback: its user data and the request of the engine library. */
typedef uint32_t (*l2fib_cem_cb_fn)(void *data, const void *request);

typedef struct dnx_l2fib_shm_entry {
  uint32_t reserved;
  uint8_t summary[8];    /*  4: the OLE summary's absolute address in the window, stored unaligned */
  uint32_t state;        /* 12: 0 free, 1 in use, 2 in use while its list is rewritten */
  uint32_t msg_type;     /* 16 */
  uint32_t notif_num;    /* 20 */
  uint16_t counts[4];    /* 24: own index, OLEs, forwarding OLEs, forwarding EVPN OLEs */
} dnx_l2fib_shm_entry;

typedef struct dnx_l2fib_shm_platf_ctx_type {
  dnx_l2fib_shm_entry pool[L2FIB_SHM_POOL_ENTRIES]; /* 0 */
  uint8_t reserved0[72];
  void *desc;                                         /* 3,276,872 */
  uint8_t reserved1[8];
  uint32_t lb_option;                                 /* 3,276,888 */
  uint8_t reserved2[20];
  uint32_t next_free;                                 /* 3,276,912 */
  uint8_t reserved3[4];
  uint32_t olp_on_rp;                                 /* 3,276,920 */
  uint8_t reserved4[12];
  l2fib_cem_cb_fn cem_cb;                             /* 3,276,936 */
  void *cem_data;                                     /* 3,276,944 */
  uint8_t flags;                                      /* 3,276,952 */
  uint8_t reserved5[3];
  uint8_t area[4004];                                 /* 3,276,956 */
} dnx_l2fib_shm_platf_ctx_type;

#ifdef __cplusplus
static_assert(sizeof(dnx_l2fib_shm_entry) == L2FIB_SHM_POOL_ENTRY_SIZE, "pool entry size");
static_assert(offsetof(dnx_l2fib_shm_entry, summary) == 4 && offsetof(dnx_l2fib_shm_entry, state) == 12 &&
                  offsetof(dnx_l2fib_shm_entry, msg_type) == 16 && offsetof(dnx_l2fib_shm_entry, notif_num) == 20,
              "pool entry layout");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, desc) == 3276872, "descriptor at 3,276,872");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, lb_option) == 3276888, "load-balance option at 3,276,888");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, next_free) == 3276912, "next-free hint at 3,276,912");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, olp_on_rp) == 3276920, "OLP-on-RP flag at 3,276,920");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, cem_cb) == 3276936, "CEM callback at 3,276,936");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, cem_data) == 3276944, "CEM data at 3,276,944");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, flags) == 3276952, "flag byte at 3,276,952");
static_assert(offsetof(dnx_l2fib_shm_platf_ctx_type, area) == 3276956, "area from 3,276,956");
#endif

/* The core's pointer to the platform block (NULL until the core has opened its window). */
HOSTOS_API extern dnx_l2fib_shm_platf_ctx_type *platf_ctx;

/* The platform block, or NULL when the window cannot be opened. */
HOSTOS_API dnx_l2fib_shm_platf_ctx_type *l2fib_shm_get_platform_info(void);
/* Stores `p` as the block the core hands out (NULL: back to the window's own). */
HOSTOS_API void l2fib_shm_set_platform_info(dnx_l2fib_shm_platf_ctx_type *p);
/* size bytes of the core's arena in the window (16-byte aligned, zeroed); NULL when none is left. */
HOSTOS_API void *l2fib_shm_alloc(size_t size);
HOSTOS_API void l2fib_shm_free(void *p);
/* What the pool entry `index` holds: its state, message type, notification number and summary pointer. 0, or
 * L2FIB_ERR_INVALID for an index past the pool or a null output, L2FIB_ERR_NOT_FOUND without the block. */
HOSTOS_API uint32_t dnx_l2fib_get_shm_entry_info(uint32_t index, uint32_t *first, uint32_t *second, uint32_t *third,
                                                 void **summary);

/* ---- Core variables and queues ---- */

HOSTOS_API extern uint32_t is_npu_j2_comp_mode;
HOSTOS_API extern uint32_t is_npu_j2_family;
HOSTOS_API extern uint32_t is_npu_native_mode;
HOSTOS_API extern uint32_t mac_event_log_debugging;
HOSTOS_API extern void *dnx_l2fib_im_conn_gdp;
HOSTOS_API extern void *dnx_l2fib_im_db_conn_ldp;

/* A flush message (56 bytes) on the core's list; the flush thread takes the list under the lock and frees them. */
typedef struct dnx_l2fib_flush_msg {
  struct dnx_l2fib_flush_msg *next;
  uint8_t body[48];
} dnx_l2fib_flush_msg;
#ifdef __cplusplus
static_assert(sizeof(dnx_l2fib_flush_msg) == 56, "flush message size");
#endif
HOSTOS_API extern dnx_l2fib_flush_msg *dnx_l2fib_msg_queue;
HOSTOS_API extern pthread_mutex_t dnx_l2fib_flush_msg_mutex;
HOSTOS_API void dnx_l2fib_wake_up_msg_flush_thread(void);

/* The MAC event logger's queue (event_queue_create): 72-byte records, freed by the logger. */
#define L2FIB_MAC_EVENT_SIZE 72
HOSTOS_API extern void *dnx_l2fib_mac_event_logger_queue;

/* ---- Core services ---- */

/* Opens "dnx-l2fib/<prefix>/errors|events|detail|critical" for a module (1 common, 2 nhop, 3 atom, 4 local-sw,
 * 5 vpls, 6 l2mc-snoop, 9 l2tp, 10 vpls_mac). 0, CERR_POSIX_EINVAL for another module or a null output, or the
 * trace library's error (the handles opened before it stay open). */
HOSTOS_API uint32_t dnx_l2fib_ltrace_init(uint32_t module, ltrace_handle_t *errors, ltrace_handle_t *events,
                                          ltrace_handle_t *detail, ltrace_handle_t *critical);
/* Fills `array` (960 bytes: five 192-byte category records) and registers it under path on evm. The handles are
 * the array plus 192 i. 0, CERR_POSIX_EINVAL without a manager, path or array, or the debug service's error. */
#define L2FIB_DEBUG_CATEGORIES 5
#define L2FIB_DEBUG_RECORD_SIZE 192
HOSTOS_API uint32_t dnx_l2fib_debug_init(void *evm, const char *path, void *array);
/* Binds the interface manager on evm into dnx_l2fib_im_conn_gdp and dnx_l2fib_im_db_conn_ldp. */
HOSTOS_API uint32_t dnx_l2fib_imc_init(void *evm);
HOSTOS_API void dnx_l2fib_imc_cleanup(void);
HOSTOS_API uint32_t dnx_l2fib_store_my_slot_num_and_chassis_type(void);
/* This card's slot (the node id's slot byte). */
HOSTOS_API uint32_t dnx_l2fib_get_my_slot_number(void);
HOSTOS_API uint32_t dnx_l2fib_default_terminate(dnx_l2fib_common_ctx_type *ctx);
HOSTOS_API uint32_t dnx_l2fib_vpls_vni_handler(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type,
                                               uint32_t action, void *obj);
HOSTOS_API uint32_t dnx_l2fib_default_show_handler(void *arg, uint32_t type, void *obj, void *unused,
                                                   l2fib_show_reply *reply, uint32_t trans_id);
/* Hands a service's buffers and debug record to the core's shared routines. */
HOSTOS_API uint32_t dnx_l2fib_vpls_exports_init(ltrace_handle_t errors, ltrace_handle_t events,
                                                ltrace_handle_t detail, void *debug);
/* The MAC table's software ageing pulse: given the pulse's event arguments (event_async_handler_t). */
HOSTOS_API int dnx_l2fib_pulse_mac_table(void *evm, void *ctx, int code, int value);
/* Programs the card-wide MAC ageing time. */
HOSTOS_API uint32_t dnx_l2fib_hw_update_mac_aging_time(uint32_t seconds);
/* A 48-byte hardware event record to the core. */
HOSTOS_API uint32_t l2fib_hw_event_update_send(const void *rec);
typedef struct l2fib_mac_learning_distr_info {
  void *evm;
  uint32_t version;   /* 1 */
  void (*throttle)(uint32_t on);
} l2fib_mac_learning_distr_info;
HOSTOS_API uint32_t l2fib_mac_learning_distr_init_3(const l2fib_mac_learning_distr_info *info);
/* Whether a MAC seen moving onto the object xcid is to be reported to the EFP security service: non-zero to report. */
HOSTOS_API uint32_t dnx_efp_sec_validate_notify_to_pi(uint32_t xcid);
/* Reports a MAC moving onto xcid (value, the MAC and a 6-byte area) to the EFP security service. 0 or the service's
 * code. */
HOSTOS_API uint32_t dnx_efp_sec_notify_pi(uint32_t xcid, uint32_t value, const uint8_t *mac, const uint8_t *area);
/* 32-byte IRB notifications. */
HOSTOS_API uint32_t l2fib_notify_mroute_data(const void *msg);
HOSTOS_API uint32_t l2fib_notify_mroute_flood_data(const void *msg);
HOSTOS_API uint32_t l2fib_my_nodeid(void);
/* The core's load-balance hash: FNV-1a (32-bit) over the key's bytes, folded to 16 bits (high ^ low). */
HOSTOS_API uint32_t dnx_l2fib_lb_hash(const void *key, uint32_t len);
/* The walk record of a main port's MSTI MAIN PORT children: the walk action first (0 create, 1 modify), then the
 * main port's PD record. */
typedef struct dnx_l2fib_mport_walk_rec {
  uint32_t action;
  uint32_t reserved;
  void *mport_pd;
} dnx_l2fib_mport_walk_rec;
HOSTOS_API uint32_t dnx_l2fib_msti_mport_children_walker(uint32_t type, void *child, void *data, uint32_t *answer);
/* Reprograms the spanning-tree instances under an EVPN SHG's parent (parent object, SHG PD record, walk action 0
 * create, 1 update, 2 delete, reserved 0). */
HOSTOS_API uint32_t dnx_l2fib_shg_msti_walk_update(void *parent, void *shg_pd, uint32_t action, uint32_t reserved);
/* Whether the adjacency record of AC field 170 says remote (its word 0 bit 0). */
HOSTOS_API uint32_t dnx_l2fib_get_is_adj_remote(void *ac, uint32_t *remote);
/* An MPLS nexthop key {u32 address, u32 label} as address << 32 | label. */
HOSTOS_API uint64_t l2fib_mplsnh_key_to_uint64(const void *key);
/* The older trace id form: argc << 32 | module << 16 | point. */
HOSTOS_API uint64_t l2fib_legacy_trace_id(uint32_t argc, uint32_t module, uint32_t point);
HOSTOS_API const eqo_msg_rec_type *eqo_msg_rec_plat_l2fib_fxs_second_tag_any_normalization_vlan_err_getfn(void);

/* ---- Bundle service ---- */

/* The bundle database is not there. */
#define L2FIB_ERR_NO_BUNDLE_DB 0x44024600u

/* A bundle: its interface handle, then the member count at byte 8. */
typedef struct l2fib_bundle {
  uint32_t ifh;
  uint32_t id;
  uint32_t member_count;
  uint32_t reserved;
} l2fib_bundle;

HOSTOS_API uint32_t dnx_l2fib_bundle_get(uint32_t ifh, l2fib_bundle **bundle, uint32_t *id);
/* The member of a hash: member (hash % local member count) among the local members in order; the include-all
 * form counts every member. */
HOSTOS_API uint32_t dnx_l2fib_bundle_get_hash_member_ifhandle(l2fib_bundle *b, uint32_t hash, uint32_t *member,
                                                              uint32_t *npu, uint32_t *is_local);
HOSTOS_API uint32_t dnx_l2fib_bundle_get_hash_member_info_include_all_mbrs(l2fib_bundle *b, uint32_t hash,
                                                                           uint32_t *member, uint32_t *npu,
                                                                           uint32_t *is_local);
HOSTOS_API uint32_t dnx_l2fib_bundle_member_present(l2fib_bundle *b, uint32_t member);
HOSTOS_API uint32_t dnx_l2fib_bundle_get_local_member_cnt(l2fib_bundle *b, uint32_t *count);

HOSTOS_END_DECLS

#endif
