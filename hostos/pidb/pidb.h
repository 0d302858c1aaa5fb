/* Port-interface database (PIDB) of the NPU object family, and the interface-handle helpers (ifh_2_*, ifh_is_*,
 * ifh_cnt_*) that answer from it and from the interface manager's table.
 *
 * Every call is synchronous, may be made from any thread and returns 0 or a code. Codes: PIDB_ERR_BAD_ARG (22)
 * for a NULL output or an out-of-range argument, PIDB_ERR_NOT_FOUND for a handle the database holds no record of
 * (the helpers: IMC_ERR_ABSENT for a handle the interface manager does not know), PIDB_ERR_EXISTS for a record
 * that is already there (callers replaying their state take it, or 17, as "exists"), ENOMEM when memory runs
 * out. A failed call changes nothing. No callbacks. */
#ifndef HOSTOS_PIDB_H
#define HOSTOS_PIDB_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/im/im.h"

HOSTOS_BEGIN_DECLS

#define PIDB_ERR_BAD_ARG 22
#define PIDB_ERR_EXISTS_POSIX 17
#define PIDB_ERR_EXISTS 0x26f61011
#define PIDB_ERR_NOT_FOUND 0x26f61012

/* Interface types the records carry. */
#define PIDB_INTF_SUBINTF 25u
#define PIDB_INTF_BUNDLE 28u
#define PIDB_INTF_BVI 0x4eu
#define PIDB_INTF_BVI_ALT 82u

/* The interface record read with dpa_ifh_2_ifinfo (120 bytes). Packed words are read through the accessors
 * below; the plain members are whole words. */
typedef struct dpa_pidb_ifinfo {
  uint32_t ifh;            /* 0 */
  uint32_t port_word;      /* 4: bits 0-15 local port id, bits 16-30 system port id */
  uint32_t spa_word;       /* 8: bits 0-6 spa member id, bits 8-17 spa id */
  uint32_t voq_word;       /* 12: bits 7-23 VOQ base */
  uint32_t bundle_ifh;     /* 16 */
  uint32_t parent_ifh;     /* 20 */
  uint32_t rif;            /* 24: low 16 bits */
  uint32_t lif;            /* 28 */
  uint32_t local_outlif;   /* 32 */
  uint32_t l2_encap;       /* 36 */
  uint32_t phy_gport_id;   /* 40 */
  uint32_t local_port_id;  /* 44 */
  uint32_t fgid;           /* 48 */
  uint32_t intf_type;      /* 52 */
  uint32_t virtual_id;     /* 56 */
  uint32_t ilkn_channel;   /* 60 */
  uint64_t npu_mask;       /* 64 */
  uint16_t vlan_id_outer;  /* 72 */
  uint16_t vlan_id_inner;  /* 74 */
  uint16_t etype;          /* 76 */
  uint16_t vlan_q_in_any;  /* 78 */
  uint32_t l2_xconnect_id; /* 80 */
  uint32_t vpls_bd_id;     /* 84 */
  uint32_t gport;          /* 88 */
  uint8_t rw_num_tag_psh;  /* 92 */
  uint8_t rw_num_tag_pop;  /* 93 */
  uint16_t rw_outer_etype; /* 94 */
  uint16_t rw_outer_vlan;  /* 96 */
  uint16_t rw_inner_vlan;  /* 98 */
  uint32_t flags;          /* 100: PIDB_IF_* */
  uint32_t vpls_fgid;      /* 104 */
  uint32_t dot1ad_subs;    /* 108 */
  uint32_t reserved[2];    /* 112 */
} dpa_pidb_ifinfo;

#define PIDB_IF_BUNDLE 0x1u
#define PIDB_IF_L2 0x2u
#define PIDB_IF_PHYSICAL 0x4u
#define PIDB_IF_SUB 0x8u
#define PIDB_IF_LOCAL 0x10u
#define PIDB_IF_BUNDLE_SUB 0x20u
#define PIDB_IF_DEFAULT 0x40u
#define PIDB_IF_UNTAGGED 0x80u
#define PIDB_IF_PRIORITY 0x100u
#define PIDB_IF_MEMBER 0x200u
#define PIDB_IF_CPRI 0x400u
#define PIDB_IF_DELETE_PENDING 0x800u

static inline uint32_t dpa_ifinfo_port_id(const dpa_pidb_ifinfo *r) { return r->port_word & 0xffffu; }
static inline uint32_t dpa_ifinfo_sys_port_id(const dpa_pidb_ifinfo *r) { return (r->port_word >> 16) & 0x7fffu; }
static inline uint32_t dpa_ifinfo_spa_member_id(const dpa_pidb_ifinfo *r) { return r->spa_word & 0x7fu; }
static inline uint32_t dpa_ifinfo_spa_id(const dpa_pidb_ifinfo *r) { return (r->spa_word >> 8) & 0x3ffu; }
static inline uint32_t dpa_ifinfo_voq(const dpa_pidb_ifinfo *r) { return (r->voq_word >> 7) & 0x1ffffu; }
static inline void dpa_ifinfo_set_port_id(dpa_pidb_ifinfo *r, uint32_t v) {
  r->port_word = (r->port_word & ~0xffffu) | (v & 0xffffu);
}
static inline void dpa_ifinfo_set_sys_port_id(dpa_pidb_ifinfo *r, uint32_t v) {
  r->port_word = (r->port_word & 0x8000ffffu) | ((v & 0x7fffu) << 16);
}
static inline void dpa_ifinfo_set_spa_member_id(dpa_pidb_ifinfo *r, uint32_t v) {
  r->spa_word = (r->spa_word & ~0x7fu) | (v & 0x7fu);
}
static inline void dpa_ifinfo_set_spa_id(dpa_pidb_ifinfo *r, uint32_t v) {
  r->spa_word = (r->spa_word & ~(0x3ffu << 8)) | ((v & 0x3ffu) << 8);
}
static inline void dpa_ifinfo_set_voq(dpa_pidb_ifinfo *r, uint32_t v) {
  r->voq_word = (r->voq_word & ~(0x1ffffu << 7)) | ((v & 0x1ffffu) << 7);
}

#ifdef __cplusplus
#define PIDB_ASSERT static_assert
#else
#define PIDB_ASSERT _Static_assert
#endif
PIDB_ASSERT(sizeof(dpa_pidb_ifinfo) == 120, "ifinfo is 120 bytes");
PIDB_ASSERT(offsetof(dpa_pidb_ifinfo, port_word) == 4, "port word at 4");
PIDB_ASSERT(offsetof(dpa_pidb_ifinfo, voq_word) == 12, "VOQ word at 12");
PIDB_ASSERT(offsetof(dpa_pidb_ifinfo, rif) == 24, "RIF at 24");
PIDB_ASSERT(offsetof(dpa_pidb_ifinfo, lif) == 28, "LIF at 28");
PIDB_ASSERT(offsetof(dpa_pidb_ifinfo, npu_mask) == 64, "NPU mask at 64");
PIDB_ASSERT(offsetof(dpa_pidb_ifinfo, gport) == 88, "gport at 88");
PIDB_ASSERT(offsetof(dpa_pidb_ifinfo, flags) == 100, "flags at 100");

/* ---- Opening ---- */

/* {event manager, open mode}: 1 writer (main-port agent), 2 (VLAN agent), 6 (L2 libraries). */
typedef struct dpa_pidb_ea_open_info {
  void *evm;
  uint32_t mode;
} dpa_pidb_ea_open_info;
/* 0, or 22 for a NULL record or manager or a mode outside 1..6. Opening again is allowed. */
HOSTOS_API int dpa_pidb_ea_open(const dpa_pidb_ea_open_info *info);

/* Copies the handle's record into *out (a and b: 0). PIDB_ERR_NOT_FOUND when there is none. */
HOSTOS_API int dpa_ifh_2_ifinfo(uint32_t ifh, uint32_t a, uint32_t b, dpa_pidb_ifinfo *out);

/* ---- Bulk calls ---- */

/* The main-port agent's create request (80 bytes): count entries, each with its handle, name, result, unit,
 * the PIDB id handed back and its 88-byte port record. */
typedef struct dpa_pidb_port_rec {
  uint32_t reserved0;
  uint32_t port_word;     /* 4: bits 0-15 local port id, bits 16-30 system port id */
  uint8_t ilkn_channel;   /* 8 */
  uint8_t pad[3];
  uint32_t voq_base;      /* 12: bits 0-16 */
  uint32_t intf_type;     /* 16 */
  uint8_t reserved1[52];
  uint64_t npu_mask;      /* 72 */
  uint32_t dplx;          /* 80 */
  uint32_t reserved2;
} dpa_pidb_port_rec;
PIDB_ASSERT(sizeof(dpa_pidb_port_rec) == 88, "port record is 88 bytes");
PIDB_ASSERT(offsetof(dpa_pidb_port_rec, npu_mask) == 72, "port record NPU mask at 72");

typedef struct dpa_pidb_bulk_create_req {
  uint32_t count;                      /* 0 */
  uint32_t pad0;
  const uint32_t *ifhs;                /* 8 */
  const char *const *names;            /* 16 */
  uint32_t *results;                   /* 24 */
  uint32_t one;                        /* 32 */
  uint32_t pad1;
  const uint32_t *one_word;            /* 40 */
  const uint8_t *units;                /* 48 */
  uint32_t *pidb_ids;                  /* 56 */
  const dpa_pidb_port_rec *records;    /* 64 */
  uint64_t reserved;                   /* 72 */
} dpa_pidb_bulk_create_req;
PIDB_ASSERT(sizeof(dpa_pidb_bulk_create_req) == 80, "bulk create request is 80 bytes");
PIDB_ASSERT(offsetof(dpa_pidb_bulk_create_req, records) == 64, "port records at 64");

/* Creates one physical-port record per entry; each entry's result is 0 or PIDB_ERR_EXISTS_POSIX (the record was
 * there; it is left as it was). The call answers 0 (per-entry results say the rest) or 22 for a malformed
 * request. a, b: 0. */
HOSTOS_API int dpa_pidb_bulk_create(dpa_pidb_bulk_create_req *req, uint32_t a, uint32_t b);

/* The VLAN agent's bulk add record, in its sub-interface form (kind 25, 100-byte header, 56-byte entries) and its
 * BVI form (kind 0x4e, 84-byte header, 48-byte entries). */
typedef struct dpa_pidb_if_entry_bulk_rec {
  uint32_t version;          /* 0: 2 sub-interfaces, 4 BVIs */
  uint32_t pad0;
  const uint32_t *ifhs;      /* 8 */
  uint64_t *words;           /* 16 */
  uint32_t *results;         /* 24 */
  uint32_t count;            /* 32 */
  uint32_t pad1;
  uint32_t *tail;            /* 40 */
  uint8_t reserved[16];      /* 48 */
  uint32_t kind;             /* 64: 25 or 0x4e */
  uint32_t word68;           /* 68: 1 (sub-interfaces) or the available NPU mask in the low 16 bits (BVIs) */
  const void *arr72;         /* 72: parent handles (sub-interfaces) or the entries (BVIs) */
  uint64_t reserved80;       /* 80 */
  const void *entries88;     /* 88: the entries (sub-interfaces only) */
} dpa_pidb_if_entry_bulk_rec;
PIDB_ASSERT(offsetof(dpa_pidb_if_entry_bulk_rec, kind) == 64, "kind at 64");
PIDB_ASSERT(offsetof(dpa_pidb_if_entry_bulk_rec, arr72) == 72, "array at 72");
PIDB_ASSERT(offsetof(dpa_pidb_if_entry_bulk_rec, entries88) == 88, "entries at 88");

typedef struct dpa_pidb_subif_entry {
  uint32_t kind;           /* 0: 25 */
  uint8_t l2;              /* 4: bit 0 */
  uint8_t pad[7];
  uint16_t outer_vlan;     /* 12 */
  uint16_t inner_vlan;     /* 14 */
  uint16_t outer_tpid;     /* 16 */
  uint8_t reserved[22];
  uint32_t bundle_sub;     /* 40 */
  uint32_t untagged;       /* 44 */
  uint32_t default_encap;  /* 48 */
  uint32_t outer_vlan0;    /* 52 */
} dpa_pidb_subif_entry;
PIDB_ASSERT(sizeof(dpa_pidb_subif_entry) == 56, "sub-interface entry is 56 bytes");
PIDB_ASSERT(offsetof(dpa_pidb_subif_entry, bundle_sub) == 40, "flags at 40");

typedef struct dpa_pidb_bvi_entry {
  uint32_t kind;           /* 0: 0x4e */
  uint16_t zero;           /* 4 */
  uint8_t reserved[30];
  uint16_t npu_mask;       /* 36 */
  uint8_t mac[6];          /* 38 */
  uint8_t pad[4];
} dpa_pidb_bvi_entry;
PIDB_ASSERT(sizeof(dpa_pidb_bvi_entry) == 48, "BVI entry is 48 bytes");
PIDB_ASSERT(offsetof(dpa_pidb_bvi_entry, npu_mask) == 36, "BVI NPU mask at 36");

/* Adds one record per entry (sub-interfaces: parent, VLANs, L2 and encapsulation flags; BVIs: type 0x4e and the
 * entry's NPU mask); each entry's result is 0, PIDB_ERR_EXISTS (left as it was) or the entry's own failure. The
 * call answers 0, or 22 for a malformed record (nothing added). */
HOSTOS_API int dpa_pidb_if_entry_bulk_add(dpa_pidb_if_entry_bulk_rec *rec);
/* Deletes n records; status[i] is 0 or PIDB_ERR_EXISTS (there was no record: nothing to do), *ok_count the
 * records deleted. 22 for NULL arrays. */
HOSTOS_API int dpa_pidb_if_entry_bulk_delete(const uint32_t *ifhs, uint32_t n, uint32_t *status, uint32_t *ok_count);
/* Marks n records delete-pending (PIDB_IF_DELETE_PENDING); status as for the delete. */
HOSTOS_API int dpa_pidb_if_entry_bulk_mark_delete_pending(const uint32_t *ifhs, uint32_t n, uint32_t *status,
                                                         uint32_t *ok_count);

/* ---- Setters: 0, PIDB_ERR_NOT_FOUND, or 22 for a NULL record ---- */

/* VLAN reference (8 bytes): outer and inner VLAN, TPID code 1-6, valid flag, tag count. */
typedef struct pidb_vlan_ref {
  uint16_t outer_vlan;
  uint16_t inner_vlan;
  uint16_t tpid;
  uint8_t valid;
  uint8_t tags;
} pidb_vlan_ref;
/* VLAN rewrite (8 bytes). */
typedef struct pidb_vlan_rewrite {
  uint8_t num_tag_push;
  uint8_t num_tag_pop;
  uint16_t outer_etype;
  uint16_t outer_vlan;
  uint16_t inner_vlan;
} pidb_vlan_rewrite;
/* Sub-interface flags (12 bytes): untagged, default, priority. */
typedef struct pidb_subif_flags {
  uint32_t untagged;
  uint32_t is_default;
  uint32_t priority;
} pidb_subif_flags;
/* The 12-byte port attributes of ifh_2_port_attrs. */
typedef struct pidb_port_attrs {
  uint32_t intf_type;
  uint32_t parent;
  uint32_t is_l2;
} pidb_port_attrs;
PIDB_ASSERT(sizeof(pidb_vlan_ref) == 8 && sizeof(pidb_vlan_rewrite) == 8, "8-byte VLAN records");
PIDB_ASSERT(sizeof(pidb_subif_flags) == 12 && sizeof(pidb_port_attrs) == 12, "12-byte records");

HOSTOS_API int dpa_pidb_set_lif(uint32_t ifh, uint32_t lif);
HOSTOS_API int dpa_pidb_set_l2_lif(uint32_t ifh, uint32_t gport_lif, uint32_t encap_id, uint32_t phy_gport,
                                   uint32_t local_outlif);
HOSTOS_API int dpa_pidb_set_rif(uint32_t ifh, uint32_t rif);
HOSTOS_API int dpa_pidb_set_local_port_id(uint32_t ifh, uint32_t local_port_id);
HOSTOS_API int dpa_pidb_set_l2_flag(uint32_t ifh, uint32_t on);
HOSTOS_API int dpa_pidb_set_l2_xconnect_id(uint32_t ifh, uint32_t id);
HOSTOS_API int dpa_pidb_set_is_cpri_flag(uint32_t ifh, uint32_t on);
/* kind 1: dot1q tunnelling; tpid the ethertype. */
HOSTOS_API int dpa_pidb_set_etype(uint32_t ifh, uint32_t kind, uint16_t tpid);
HOSTOS_API int dpa_pidb_set_vpls_fgid(uint32_t ifh, uint32_t fgid);
HOSTOS_API int dpa_pidb_set_vpls_bd_id(uint32_t ifh, uint32_t bd_id);
HOSTOS_API int dpa_pidb_set_sys_port_id(uint32_t ifh, uint32_t sys_port_id);
HOSTOS_API int dpa_pidb_set_spa_id_gport(uint32_t ifh, uint32_t spa_id, uint32_t gport);
HOSTOS_API int dpa_pidb_set_npu_mask(uint32_t ifh, uint64_t npu_mask);
/* The bundle's local member (0 for none). */
HOSTOS_API int dpa_pidb_set_local_member(uint32_t bundle, uint32_t member);
/* ctx: the caller's, not kept. 22 for a TPID code outside 0..6. */
HOSTOS_API int dpa_pidb_set_vlan_ref(uint32_t ifh, const pidb_vlan_ref *ref, void *ctx);
HOSTOS_API int dpa_pidb_set_vlan_rewrite(uint32_t ifh, const pidb_vlan_rewrite *rw);
HOSTOS_API int dpa_pidb_set_subif_flags(uint32_t ifh, const pidb_subif_flags *flags);
HOSTOS_API int dpa_pidb_set_parent(uint32_t ifh, uint32_t parent);
HOSTOS_API int dpa_pidb_set_ether_stat_handle(uint32_t ifh, uint64_t handle);
/* The count of dot1ad sub-interfaces of a port; a decrement below 0 is refused with 22. */
HOSTOS_API int dpa_pidb_incr_dot1ad_subs(uint32_t ifh);
HOSTOS_API int dpa_pidb_decr_dot1ad_subs(uint32_t ifh);

/* ---- Listings: counts, and handles in ascending order (*count in: capacity, out: handles written; 22 when
 * the capacity is short, nothing written but *count set to the number needed) ---- */

HOSTOS_API int pidb_get_cnt_all_ifh(uint32_t *count);
HOSTOS_API int pidb_get_all_ifh(uint32_t *ifhs, uint32_t *count);
/* Physical ports (bulk-created) whose NPU mask shares a bit with npu_mask. */
HOSTOS_API int pidb_get_cnt_phy_ifh_specific_npus(uint64_t npu_mask, uint32_t *count);
HOSTOS_API int pidb_get_phy_ifh_specific_npus(uint64_t npu_mask, uint32_t *ifhs, uint32_t *count);
HOSTOS_API int pidb_get_cnt_bvi_ifh(uint32_t *count);
HOSTOS_API int pidb_get_all_bvi_ifh(uint32_t *ifhs, uint32_t *count);
HOSTOS_API int pidb_get_cnt_phy_ifh(uint32_t *count);
HOSTOS_API int pidb_get_all_phy_ifh(uint32_t *ifhs, uint32_t *count);

/* ---- Interface-handle helpers: 0 or a code (IMC_ERR_ABSENT for an unknown handle, IMC_ERR_BAD_ARG for a NULL
 * output); the answer goes through the outputs. Topology (type, parent, bundle, NPU, port, locality) comes from
 * the interface manager's table; LIFs, VLAN data, etype and counters from the PIDB record. ---- */

/* The parent of a sub-interface, 0 for an interface without one. */
HOSTOS_API int ifh_2_local_parent_ifh(uint32_t ifh, uint32_t *parent);
/* The bundle the interface is a member of, 0 for none. */
HOSTOS_API int ifh_2_bundle_parent(uint32_t ifh, uint32_t *bundle);
/* The interface manager's type (78 virtual, 28 bundle, 25 sub-interface, ...). */
HOSTOS_API int ifh_2_interface_type(uint32_t ifh, uint32_t *type);
/* The NPU unit and the local port (either output may be NULL, not both). */
HOSTOS_API int ifh_2_port_id(uint32_t ifh, uint32_t *unit, uint32_t *port);
/* The spa id (of the interface's bundle for a member) and the member id (the member's slot in its bundle, 0 for
 * anything else); either output may be NULL, not both. */
HOSTOS_API int ifh_2_spa_id(uint32_t ifh, uint16_t *spa_id, uint16_t *member_id);
HOSTOS_API int ifh_2_npu_id(uint32_t ifh, uint32_t *npu);
/* The record's NPU mask, else the NPU's bit. */
HOSTOS_API int ifh_2_npu_mask(uint32_t ifh, uint64_t *npu_mask);
/* 0 when the call worked; *result then 0 with the record, or PIDB_ERR_NOT_FOUND when the interface has no VLAN
 * reference (the record is zeroed). */
HOSTOS_API int ifh_2_vlan_ref(uint32_t ifh, pidb_vlan_ref *ref, int32_t *result);
/* Sub-interfaces of parent in ascending order; *count in: capacity (at most 4096 are written), out: written.
 * 22 when the capacity is short (*count then the number there is). */
HOSTOS_API int ifh_2_all_sub_ints(uint32_t parent, uint32_t *list, uint32_t *count);
/* Sub-interfaces of parent whose record has the L2 flag. */
HOSTOS_API int ifh_cnt_l2_sub_ints(uint32_t parent, uint32_t *count);
HOSTOS_API int ifh_2_local_member(uint32_t bundle, uint32_t *member);
HOSTOS_API int ifh_2_dot1ad_subs_count(uint32_t ifh, uint32_t *count);
/* kind 1: dot1q tunnelling; 0 with tpid 0 when none was set. */
HOSTOS_API int ifh_2_etype(uint32_t ifh, uint32_t *kind, uint16_t *tpid);
/* 0xffffffff when none was set. */
HOSTOS_API int ifh_2_l2_lif(uint32_t ifh, uint32_t *l2_lif);
HOSTOS_API int ifh_2_lif(uint32_t ifh, uint32_t *lif);
HOSTOS_API int ifh_2_port_attrs(uint32_t ifh, pidb_port_attrs *attrs);
HOSTOS_API int ifh_2_ether_stat_handle(uint32_t ifh, uint64_t *handle);
/* The interface's name as the interface manager holds it, NUL-terminated into name (size bytes, at least 1).
 * 0, an interface-manager code (no such interface, bad argument), or an injected failure. */
HOSTOS_API int ifh_2_interface_name(uint32_t ifh, char *name, size_t size);
/* *answer 1 or 0. */
HOSTOS_API int ifh_is_subinterface(uint32_t ifh, uint32_t *answer);
HOSTOS_API int ifh_is_bundle_member(uint32_t ifh, uint32_t *answer);
HOSTOS_API int ifh_is_local_interface(uint32_t ifh, uint32_t *answer);

HOSTOS_END_DECLS

#endif
