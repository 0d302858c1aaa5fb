/* The Ethernet execution-agent host: the process that loads an Ethernet agent plug-in, calls its entry once and
 * then drives it through the operations table the entry hands back. This contract holds what the host offers its
 * plug-ins (the policy decoder and comparer, the interface database) and the records and slot shapes both sides
 * share.
 *
 * Threads: the host calls the entry and every slot on its own event-manager thread, one call at a time; the
 * decoder, comparer and database calls below are made by the plug-in from inside those calls, on that thread. */
#ifndef HOSTOS_ETHEA_H
#define HOSTOS_ETHEA_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* ---- Records ---- */

/* One VLAN range of a decoded policy. */
typedef struct eth_vlan_range_type {
  uint16_t low;
  uint16_t high;
} eth_vlan_range_type;

/* One tag of a decoded policy: the TPID field and the VLAN (0x2001: any VLAN). */
typedef struct eth_vlan_tag_type {
  uint16_t tpid;
  uint16_t vlan;
} eth_vlan_tag_type;

/* Valid-mask bits of the decoded policy (bit n of the mask a decode is asked for). */
#define ETH_PLCY_VALID_L2_FLAGS 0x4u       /* flags byte and cross-connect id */
#define ETH_PLCY_VALID_L2_PROTO 0x10u      /* L2 forwarding-protocol bits */
#define ETH_PLCY_VALID_MAC 0x20u
#define ETH_PLCY_VALID_ENCAP 0x80u         /* encapsulation byte, tag count, tags, ranges */
#define ETH_PLCY_VALID_REWRITE 0x100u      /* pops, pushes, push tags */
#define ETH_PLCY_VALID_ADMIN 0x200u
#define ETH_PLCY_VALID_TUNNEL_ETYPE 0x800u
#define ETH_PLCY_VALID_L3_MTU 0x40000u
/* The mask the agents decode with. */
#define ETH_PLCY_DECODE_MASK 0xefffdu

/* Decoded interface policy (376 bytes). Filled by eth_if_plcy_decode; the range pointers point into the encoded
 * policy and stay valid while the host keeps it (during the slot call that handed it in). */
typedef struct eth_intf_policy_ext_type {
  uint32_t valid_mask;                    /* 0: record not valid */
  uint32_t intf_type;                     /* ether_intf_type */
  uint8_t flags;                          /* bit 1 L2 interface, bit 2 cross-connect id present */
  uint8_t mac[6];
  uint8_t reserved15;
  uint32_t xconnect_id;
  uint8_t reserved20[8];
  uint8_t l2_proto;                       /* low three bits: L2 forwarding-protocol bits */
  uint8_t reserved29[3];
  uint8_t encap;                          /* bit 0 present, bit 2 extra VLAN-4095 entry, bit 5 exact match */
  uint8_t tag_count;
  uint8_t rewrite_pops;
  uint8_t rewrite_pushes;
  uint8_t reserved36[6];
  eth_vlan_tag_type tags[2];              /* outer then inner: TPID field (1: default) and VLAN */
  eth_vlan_tag_type push_tags[2];         /* rewrite push tag 1 TPID and VLAN, push tag 2 (VLAN at 56) */
  uint8_t reserved58[270];
  uint16_t outer_range_count;
  uint16_t inner_range_count;
  uint8_t reserved332[4];
  const eth_vlan_range_type *outer_ranges;
  const eth_vlan_range_type *inner_ranges;
  uint32_t parent;                        /* parent interface handle */
  uint8_t admin_up;
  uint8_t reserved357[3];
  uint16_t tunnel_etype;
  uint8_t reserved362[2];
  uint16_t l3_mtu;
  uint8_t reserved366[10];
} eth_intf_policy_ext_type;

/* Members of a bundle or PWHE (16 bytes). */
typedef struct eth_ea_ul_mbrs_type {
  uint32_t count;
  const uint32_t *ifhs;
} eth_ea_ul_mbrs_type;

/* Attribute record handed to create (48 bytes): attribute id and a pointer to its value. */
typedef struct eth_ea_attr_type {
  uint16_t id;
  uint8_t reserved2[14];
  const void *value;
  uint8_t reserved24[24];
} eth_ea_attr_type;

/* PIC list (16 bytes): the agent fills count and an array it allocates for the host. */
typedef struct eth_ea_pic_list_type {
  uint32_t count;
  uint64_t *pics;
} eth_ea_pic_list_type;

#ifdef __cplusplus
#define ETHEA_ASSERT_(c, m) static_assert(c, m)
#else
#define ETHEA_ASSERT_(c, m) _Static_assert(c, m)
#endif
ETHEA_ASSERT_(sizeof(eth_intf_policy_ext_type) == 376, "decoded policy is 376 bytes");
ETHEA_ASSERT_(offsetof(eth_intf_policy_ext_type, intf_type) == 4 && offsetof(eth_intf_policy_ext_type, flags) == 8 &&
                  offsetof(eth_intf_policy_ext_type, mac) == 9 &&
                  offsetof(eth_intf_policy_ext_type, xconnect_id) == 16 &&
                  offsetof(eth_intf_policy_ext_type, l2_proto) == 28 &&
                  offsetof(eth_intf_policy_ext_type, encap) == 32 &&
                  offsetof(eth_intf_policy_ext_type, tag_count) == 33 &&
                  offsetof(eth_intf_policy_ext_type, rewrite_pops) == 34 &&
                  offsetof(eth_intf_policy_ext_type, rewrite_pushes) == 35,
              "decoded policy: head fields");
ETHEA_ASSERT_(offsetof(eth_intf_policy_ext_type, tags) == 42 && offsetof(eth_intf_policy_ext_type, push_tags) == 50 &&
                  offsetof(eth_intf_policy_ext_type, outer_range_count) == 328 &&
                  offsetof(eth_intf_policy_ext_type, inner_range_count) == 330 &&
                  offsetof(eth_intf_policy_ext_type, outer_ranges) == 336 &&
                  offsetof(eth_intf_policy_ext_type, inner_ranges) == 344 &&
                  offsetof(eth_intf_policy_ext_type, parent) == 352 &&
                  offsetof(eth_intf_policy_ext_type, admin_up) == 356 &&
                  offsetof(eth_intf_policy_ext_type, tunnel_etype) == 360 &&
                  offsetof(eth_intf_policy_ext_type, l3_mtu) == 364,
              "decoded policy: tags, ranges and tail");
ETHEA_ASSERT_(sizeof(eth_ea_ul_mbrs_type) == 16 && offsetof(eth_ea_ul_mbrs_type, ifhs) == 8, "member list");
ETHEA_ASSERT_(sizeof(eth_ea_attr_type) == 48 && offsetof(eth_ea_attr_type, value) == 16, "attribute record");
ETHEA_ASSERT_(sizeof(eth_ea_pic_list_type) == 16 && offsetof(eth_ea_pic_list_type, pics) == 8, "PIC list");

/* ---- Policy decoder and comparer ----
 * An encoded policy is the host's own form of an interface's configuration (the stand-in documents its form in
 * docs/hostos.md); the plug-in only passes it on. */
typedef struct eth_if_plcy_enc eth_if_plcy_enc_type;

/* Decodes `enc` into *out (all 376 bytes written; the valid mask is the policy's masked by `mask`). reserved:
 * NULL. 0, EINVAL (null policy or out, or a policy the decoder cannot read), or the decoder's code. */
HOSTOS_API int eth_if_plcy_decode(const eth_if_plcy_enc_type *enc, uint32_t mask, eth_intf_policy_ext_type *out,
                                  void *reserved);
/* The groups that differ between two policies: bit n set when the fields of valid-mask bit n differ (within
 * `mask`; a group valid in only one of them differs). A null policy has no valid group. flags: 0. */
HOSTOS_API uint32_t eth_if_plcy_compare(const eth_if_plcy_enc_type *new_plcy, const eth_if_plcy_enc_type *old_plcy,
                                        uint32_t mask, uint32_t flags);

/* ---- Interface database ----
 * One host record per interface (its handle, type, children and the 4-byte platform context the plug-in
 * stores). The plug-in owns the context it stores and frees it. */
typedef struct eth_ea_idb *eth_ea_idb_h_type;

/* The stored context into *ctx (NULL when none). 0, EINVAL (null record or out). */
HOSTOS_API int eth_ea_db_get_plat_ctx_ptr(eth_ea_idb_h_type idb, void **ctx);
/* Stores ctx (may be NULL) with the record, replacing the earlier pointer (not freed: the plug-in's). 0, EINVAL. */
HOSTOS_API int eth_ea_db_set_plat_ctx_ptr(eth_ea_idb_h_type idb, void *ctx);
/* Number of children (sub-interfaces) of the record into *count. 0, EINVAL. */
HOSTOS_API int eth_ea_db_count_children(eth_ea_idb_h_type idb, uint32_t *count);
/* Calls fn(child, ctx) for each child in order; a non-zero result of fn stops the walk and is returned. flags: 1
 * (the callers' value). 0, EINVAL (null record or function). Runs on the calling thread. */
typedef int (*eth_ea_db_child_fn)(eth_ea_idb_h_type child, void *ctx);
HOSTOS_API int eth_ea_db_iterate_children(eth_ea_idb_h_type idb, eth_ea_db_child_fn fn, void *ctx, uint32_t flags);
/* The record after `prev` in the database (NULL prev: the first), NULL after the last. */
HOSTOS_API eth_ea_idb_h_type eth_ea_db_get_next(eth_ea_idb_h_type prev);
/* The record's interface handle, 0 for a null record. */
HOSTOS_API uint32_t eth_ea_db_get_if_handle(eth_ea_idb_h_type idb);

/* ---- Plug-in entry and operations table ---- */

typedef void *eth_ea_plat_conn_h_type;

/* Debug print function of the host: the category, then a printf format and its arguments. */
typedef int (*eth_ea_debug_fn_type)(uint64_t category, const char *fmt, ...);

/* Host debug table: category c is the 192-byte record at byte c * 192; enabled when its second 64-bit word is
 * non-zero. */
#define ETH_EA_DEBUG_REC_SIZE 192u

/* The eighteen slots, in table order. Results are platform error codes (0 success). */
typedef uint32_t (*eth_ea_bind_fn)(void *evm, eth_ea_plat_conn_h_type *conn_out);
typedef uint32_t (*eth_ea_unbind_fn)(eth_ea_plat_conn_h_type *conn);
typedef uint32_t (*eth_ea_replay_notif_fn)(eth_ea_plat_conn_h_type conn, uint32_t flags, void *ctx, uint32_t options);
typedef uint32_t (*eth_ea_get_lib_props_fn)(eth_ea_plat_conn_h_type conn, uint32_t *props, void *a3, void *a4);
typedef uint32_t (*eth_ea_policy_create_fn)(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                            uint32_t *status_array, uint32_t *status_ok_count,
                                            const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                            const eth_if_plcy_enc_type *const *policy_array,
                                            const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                            const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options,
                                            eth_ea_pic_list_type *pic_list_array, void *unused13,
                                            const uint32_t *attr_count_array,
                                            const eth_ea_attr_type *const *attr_list_array);
typedef uint32_t (*eth_ea_policy_update_fn)(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                            uint32_t *status_array, uint32_t *status_ok_count,
                                            const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                            const eth_if_plcy_enc_type *const *new_policy_array,
                                            const eth_if_plcy_enc_type *const *old_policy_array,
                                            const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                            const eth_ea_ul_mbrs_type *base_ul_mbrs_array, void *unused12,
                                            uint32_t options);
typedef uint32_t (*eth_ea_policy_delete_fn)(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                            uint32_t *status_array, uint32_t *status_ok_count,
                                            const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                            const eth_if_plcy_enc_type *const *policy_array,
                                            const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                            const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options);
typedef uint32_t (*eth_ea_member_fn)(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array, const eth_ea_ul_mbrs_type *affected_ul_mbrs,
                                     const eth_ea_ul_mbrs_type *new_ul_mbrs,
                                     const eth_ea_ul_mbrs_type *affected_base_ul_mbrs,
                                     const eth_ea_ul_mbrs_type *new_base_ul_mbrs, void *unused12,
                                     eth_ea_pic_list_type *pic_list);
typedef uint32_t (*eth_ea_state_fn)(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                    uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                    eth_ea_idb_h_type *idb_ptr_array, const uint32_t *if_state_array);
typedef uint32_t (*eth_ea_remote_status_fn)(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t first_ifh,
                                            void *a4, uint32_t status);
/* Slots 11, 12 and 16: three arguments the plug-in does not look at. */
typedef uint32_t (*eth_ea_mac_acc_fn)(void *a1, void *a2, void *a3);
typedef uint32_t (*eth_ea_mac_update_fn)(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                         uint32_t *status_array, uint32_t *status_ok_count,
                                         const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                         const uint32_t *new_counts, const uint8_t *const *new_lists,
                                         const uint32_t *old_counts, const uint8_t *const *old_lists,
                                         uint32_t best_effort);

typedef struct eth_ea_plat_ops_type {
  eth_ea_bind_fn bind;                         /* 0 */
  eth_ea_unbind_fn unbind;                     /* 1 */
  eth_ea_replay_notif_fn replay_notif;         /* 2 */
  eth_ea_get_lib_props_fn get_lib_props;       /* 3 */
  eth_ea_policy_create_fn policy_create;       /* 4 */
  eth_ea_policy_update_fn policy_update;       /* 5 */
  eth_ea_policy_delete_fn policy_delete;       /* 6 */
  eth_ea_member_fn add_member;                 /* 7 */
  eth_ea_member_fn delete_member;              /* 8 */
  eth_ea_state_fn state;                       /* 9 */
  eth_ea_remote_status_fn remote_status;       /* 10 */
  eth_ea_mac_acc_fn mac_acc_entry_add;         /* 11 */
  eth_ea_mac_acc_fn mac_acc_entry_remove;      /* 12 */
  void (*slot13)(void);                        /* 13-15: empty */
  void (*slot14)(void);
  void (*slot15)(void);
  eth_ea_mac_acc_fn mac_acc_free_entries_get;  /* 16 */
  eth_ea_mac_update_fn intf_mac_update;        /* 17 */
} eth_ea_plat_ops_type;
ETHEA_ASSERT_(sizeof(eth_ea_plat_ops_type) == 18 * sizeof(void *), "eighteen slots");

/* The plug-in's entry, found by name in the loaded library: stores *ops_out and returns 0, or 0x4C210400 when an
 * argument is null (then *ops_out is not written). */
typedef uint32_t (*eth_ea_plat_lib_init_fn)(eth_ea_debug_fn_type debug_fn, void *debug_table, void *trace_table,
                                            void *conn, const eth_ea_plat_ops_type **ops_out);
#define ETH_EA_PLAT_LIB_INIT_NAME "eth_ea_plat_lib_init_7"

/* ---- The main-port host ----
 * The host of the main-port agent loads it, calls eth_intf_ea_plat_init once with its event manager, its platform
 * handle and an operations record for the agent to fill, and then calls the filled slots on that manager's thread
 * with one batch at a time. Every array of a batch holds one element per interface, in the same order; the agent
 * writes only the output arrays. */

typedef struct eth_intf_ea_plat_handles_type {
  void *evm;       /* 0: every service the agent binds is bound on it */
  void *pd_hdl;    /* 8: the platform handle, handed back to eth_intf_ea_replay */
} eth_intf_ea_plat_handles_type;

/* Settings of one main interface (112 bytes). The agent copies the whole record where it hands settings on. */
typedef struct eth_intf_ea_plat_port_cfg_type {
  uint32_t parent_ifh;           /* 0: 0 when there is none */
  uint8_t admin_up;              /* 4 */
  uint8_t txdisable;             /* 5 */
  uint8_t fia_state;             /* 6: written by the agent into the copies it gives the vether server */
  uint8_t reserved7;
  uint32_t speed;                /* 8 */
  int32_t mtu;                   /* 12 */
  uint8_t mac[6];                /* 16 */
  uint8_t an;                    /* 22 */
  uint8_t reserved23;
  uint32_t fc;                   /* 24: 1, 2 or 3, other values none */
  uint32_t cd;                   /* 28: carrier delay */
  uint8_t reserved32[4];
  uint32_t dplx;                 /* 36 */
  uint32_t lb;                   /* 40: 1 or 2, other values none */
  uint8_t reserved44[16];
  uint32_t fec;                  /* 60: 1, 2 or 3, other values none */
  uint32_t pfc;                  /* 64: 1 on */
  uint32_t pfc_wd;               /* 68: 1 off, 2 on, other values not configured */
  uint32_t pfc_wd_intvl;         /* 72 */
  uint32_t pfc_wd_shut_mult;     /* 76 */
  uint32_t pfc_wd_auto_mult;     /* 80 */
  uint32_t pfc_wd_fixed_mult;    /* 84 */
  uint8_t reserved88;
  uint8_t frame_preemption;      /* 89 */
  uint8_t reserved90[2];
  uint32_t attr_count;           /* 92 */
  const eth_ea_attr_type *attrs; /* 96: attr_count entries; the agent reads only type 131 (ETM) */
  uint8_t reserved104[8];
} eth_intf_ea_plat_port_cfg_type;

/* The ETM attribute: bit 0 of its 32-bit value sets ETM mode. */
#define ETH_INTF_EA_ATTR_ETM 131u

/* Change flags of an update (one 64-bit word per interface). */
#define ETH_INTF_EA_CHG_ADMIN 0x1u
#define ETH_INTF_EA_CHG_TXDISABLE 0x2u
#define ETH_INTF_EA_CHG_SPEED 0x4u
#define ETH_INTF_EA_CHG_MTU 0x8u
#define ETH_INTF_EA_CHG_MAC 0x10u
#define ETH_INTF_EA_CHG_AN 0x20u
#define ETH_INTF_EA_CHG_FC 0x40u
#define ETH_INTF_EA_CHG_DPLX 0x200u
#define ETH_INTF_EA_CHG_LB 0x400u
#define ETH_INTF_EA_CHG_FEC 0x800u
#define ETH_INTF_EA_CHG_PFC_GROUP 0x1000u
#define ETH_INTF_EA_CHG_FIA_STATE 0x2000u
#define ETH_INTF_EA_CHG_PFC 0x8000u
#define ETH_INTF_EA_CHG_PFC_WD 0x10000u
#define ETH_INTF_EA_CHG_PFC_WD_INTVL 0x20000u
#define ETH_INTF_EA_CHG_PFC_WD_SHUT 0x40000u
#define ETH_INTF_EA_CHG_PFC_WD_AUTO 0x80000u
#define ETH_INTF_EA_CHG_PFC_WD_FIXED 0x100000u
#define ETH_INTF_EA_CHG_FRAME_PREEMPTION 0x200000u

typedef struct eth_intf_ea_plat_create_req_type {
  uint64_t reserved0;
  int32_t count;                                   /* 8 */
  uint32_t reserved12;
  const uint32_t *handles;                         /* 16 */
  const char (*names)[64];                         /* 24: 64-byte name slots */
  const eth_intf_ea_plat_port_cfg_type *settings;  /* 32 */
  uint64_t *pics;                                  /* 40: output */
  uint32_t *status;                                /* 48: output */
  uint32_t *local_ports;                           /* 56: output */
} eth_intf_ea_plat_create_req_type;

typedef struct eth_intf_ea_plat_update_req_type {
  uint64_t reserved0;
  uint32_t reserved8;
  int32_t count;                                       /* 12 */
  const uint32_t *handles;                             /* 16 */
  const eth_intf_ea_plat_port_cfg_type *new_settings;  /* 24 */
  const eth_intf_ea_plat_port_cfg_type *old_settings;  /* 32 */
  const uint64_t *change_flags;                        /* 40 */
  uint32_t *status;                                    /* 48: output */
} eth_intf_ea_plat_update_req_type;

typedef struct eth_intf_ea_plat_delete_req_type {
  uint64_t reserved0;
  uint32_t count;                                  /* 8: unsigned */
  uint32_t reserved12;
  const uint32_t *handles;                         /* 16 */
  const eth_intf_ea_plat_port_cfg_type *settings;  /* 24: only parent_ifh is read */
} eth_intf_ea_plat_delete_req_type;

/* Operational-data and PFC MIB requests are the host's own records; the agent hands them on to its show plug-in. */
typedef struct eth_intf_ea_plat_oper_req eth_intf_ea_plat_oper_req_type;

typedef void (*eth_intf_ea_cleanup_fn)(void);
typedef void (*eth_intf_ea_create_fn)(eth_intf_ea_plat_create_req_type *req);
typedef void (*eth_intf_ea_update_fn)(eth_intf_ea_plat_update_req_type *req);
typedef void (*eth_intf_ea_delete_fn)(eth_intf_ea_plat_delete_req_type *req);
/* Operational data and PFC MIB data: the request first; the second and third words are the host's own, the rest
 * goes to the show plug-in unchanged. */
typedef uint32_t (*eth_intf_ea_oper_fn)(void *req, void *a2, void *a3, void *a4, void *a5);
typedef void (*eth_intf_ea_replay_end_fn)(void *arg);

/* The operations record (eleven 8-byte words): the agent fills the slots it serves and leaves the rest. */
typedef struct eth_intf_ea_plat_ops_type {
  eth_intf_ea_cleanup_fn cleanup;          /* 0 */
  eth_intf_ea_create_fn intf_create;       /* 8 */
  eth_intf_ea_update_fn intf_update;       /* 16 */
  eth_intf_ea_delete_fn intf_delete;       /* 24 */
  void *host_slot4;                        /* 32, 40, 48: the host's own */
  void *host_slot5;
  void *host_slot6;
  eth_intf_ea_oper_fn get_oper_data;       /* 56 */
  eth_intf_ea_replay_end_fn replay_end;    /* 64 */
  eth_intf_ea_oper_fn get_pfc_mib_data;    /* 72 */
  int32_t in_init;                         /* 80: 1 while the agent binds */
  uint32_t reserved84;
} eth_intf_ea_plat_ops_type;

/* The agent's entry, found by name. */
typedef void (*eth_intf_ea_plat_init_fn)(eth_intf_ea_plat_handles_type *handles, eth_intf_ea_plat_ops_type *ops);
#define ETH_INTF_EA_PLAT_INIT_NAME "eth_intf_ea_plat_init"

/* Asks the host to create again every interface it holds (then it calls the replay_end slot). pd_hdl: the handle
 * the entry was given. 0, or the host's code. */
HOSTOS_API uint32_t eth_intf_ea_replay(void *pd_hdl);

ETHEA_ASSERT_(sizeof(eth_intf_ea_plat_handles_type) == 16 && offsetof(eth_intf_ea_plat_handles_type, pd_hdl) == 8,
              "main-port handles record");
ETHEA_ASSERT_(sizeof(eth_intf_ea_plat_port_cfg_type) == 112, "port settings are 112 bytes");
ETHEA_ASSERT_(offsetof(eth_intf_ea_plat_port_cfg_type, admin_up) == 4 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, txdisable) == 5 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, fia_state) == 6 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, speed) == 8 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, mtu) == 12 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, mac) == 16 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, an) == 22 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, fc) == 24 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, cd) == 28 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, dplx) == 36 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, lb) == 40,
              "port settings: head");
ETHEA_ASSERT_(offsetof(eth_intf_ea_plat_port_cfg_type, fec) == 60 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, pfc) == 64 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, pfc_wd) == 68 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, pfc_wd_intvl) == 72 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, pfc_wd_shut_mult) == 76 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, pfc_wd_auto_mult) == 80 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, pfc_wd_fixed_mult) == 84 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, frame_preemption) == 89 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, attr_count) == 92 &&
                  offsetof(eth_intf_ea_plat_port_cfg_type, attrs) == 96,
              "port settings: FEC, PFC and attributes");
ETHEA_ASSERT_(sizeof(eth_intf_ea_plat_create_req_type) == 64 &&
                  offsetof(eth_intf_ea_plat_create_req_type, count) == 8 &&
                  offsetof(eth_intf_ea_plat_create_req_type, handles) == 16 &&
                  offsetof(eth_intf_ea_plat_create_req_type, names) == 24 &&
                  offsetof(eth_intf_ea_plat_create_req_type, settings) == 32 &&
                  offsetof(eth_intf_ea_plat_create_req_type, pics) == 40 &&
                  offsetof(eth_intf_ea_plat_create_req_type, status) == 48 &&
                  offsetof(eth_intf_ea_plat_create_req_type, local_ports) == 56,
              "create batch");
ETHEA_ASSERT_(offsetof(eth_intf_ea_plat_update_req_type, count) == 12 &&
                  offsetof(eth_intf_ea_plat_update_req_type, handles) == 16 &&
                  offsetof(eth_intf_ea_plat_update_req_type, new_settings) == 24 &&
                  offsetof(eth_intf_ea_plat_update_req_type, old_settings) == 32 &&
                  offsetof(eth_intf_ea_plat_update_req_type, change_flags) == 40 &&
                  offsetof(eth_intf_ea_plat_update_req_type, status) == 48,
              "update batch");
ETHEA_ASSERT_(offsetof(eth_intf_ea_plat_delete_req_type, count) == 8 &&
                  offsetof(eth_intf_ea_plat_delete_req_type, handles) == 16 &&
                  offsetof(eth_intf_ea_plat_delete_req_type, settings) == 24,
              "delete batch");
ETHEA_ASSERT_(sizeof(eth_intf_ea_plat_ops_type) == 88 && offsetof(eth_intf_ea_plat_ops_type, intf_delete) == 24 &&
                  offsetof(eth_intf_ea_plat_ops_type, get_oper_data) == 56 &&
                  offsetof(eth_intf_ea_plat_ops_type, replay_end) == 64 &&
                  offsetof(eth_intf_ea_plat_ops_type, get_pfc_mib_data) == 72 &&
                  offsetof(eth_intf_ea_plat_ops_type, in_init) == 80,
              "main-port operations record: eleven words");

HOSTOS_END_DECLS

#endif
