/* Port mapper of the NPU object family: producers publish one record per interface, readers look interfaces up
 * by handle (the 320-byte mapper record) or by punt key (system port, LIF, RIF, slot).
 *
 * Calls are synchronous from any thread and return 0 or a code: PM_ERR_NOT_FOUND (0xa6f01602) for a punt key the
 * mapper holds nothing for, PM_ERR_BAD_ARG (22) for a NULL or malformed argument, PM_ERR_NO_PRODUCER for a send
 * before the producer's init, ENOMEM. A handle lookup answers PM_ERR_IS_BUNDLE (the same code) for a bundle that
 * has no record of its own and PM_ERR_UNKNOWN for a handle the mapper knows nothing of. The producer's resend request runs on the event manager given at init,
 * never inside a call. */
#ifndef HOSTOS_PORTMAPPER_H
#define HOSTOS_PORTMAPPER_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

#define PM_ERR_NOT_FOUND 0xa6f01602
#define PM_ERR_BAD_ARG 22
#define PM_ERR_NO_PRODUCER 0xa6f01605
#define PM_ERR_IS_BUNDLE 0xa6f01602
#define PM_ERR_UNKNOWN 0xa6f01603

#ifdef __cplusplus
#define PM_ASSERT static_assert
#else
#define PM_ASSERT _Static_assert
#endif

/* ---- Producer ---- */

/* The resend request: destination consumer (0xffff all) and the NPUs asked for (0: all). */
typedef void (*dpa_port_mapper_producer_cb)(uint16_t dest, uint64_t npu_mask, void *ctx);
typedef struct dpa_port_mapper_producer_info {
  const char *name; /* "dnx_vlan_ea" */
  void *evm;
  dpa_port_mapper_producer_cb cb;
  void *ctx;
} dpa_port_mapper_producer_info;
/* 0, or 22 for a NULL record, name, manager or callback. A second init replaces the first. */
HOSTOS_API int dpa_port_mapper_producer_init(const dpa_port_mapper_producer_info *info);

/* The producer record (272 bytes, little-endian). */
#define PM_PRODUCER_REC_SIZE 272u
#define PM_PRODUCER_OFF_OPER 0u
#define PM_PRODUCER_OFF_FLAGS 1u
#define PM_PRODUCER_OFF_PORT_IFH 8u
#define PM_PRODUCER_OFF_SUB_IFH 12u
#define PM_PRODUCER_OFF_BUNDLE_IFH 16u
#define PM_PRODUCER_OFF_LIF 20u
#define PM_PRODUCER_OFF_NODEID 68u
#define PM_PRODUCER_OFF_UNIT 88u
#define PM_PRODUCER_OFF_ENCAP 98u /* bit 0: L2 */
#define PM_PRODUCER_OFF_OUTLIFS 144u
/* Operations that remove the interface's record; 7 takes a member out of its bundle. */
#define PM_OPER_MEMBER_DELETE 7u
#define PM_OPER_DELETE_PHY 12u
#define PM_OPER_DELETE_BUNDLE 13u
#define PM_OPER_DELETE_BVI 14u
#define PM_OPER_DELETE_SUB 15u

/* The producer record, field by field (the mapper's "intf_info" from byte 8 on). */
typedef struct dpa_pm_producer_rec {
  uint8_t oper;             /* 0: the operation */
  uint8_t flags;            /* 1: bit 0 set */
  uint8_t pad2[6];
  uint32_t port_ifh;        /* 8 */
  uint32_t sub_ifh;         /* 12 */
  uint32_t bundle_ifh;      /* 16 */
  uint32_t lif;             /* 20 */
  uint32_t local_outlif;    /* 24 */
  uint32_t l2_encap;        /* 28 */
  uint32_t phy_gport_id;    /* 32 */
  uint32_t xid;             /* 36 */
  uint32_t ing_mc_id;       /* 40 */
  uint32_t recycle_lif;     /* 44 */
  uint16_t src_sys_port;    /* 48: 15 bits */
  uint16_t dst_sys_port;    /* 50: 15 bits */
  uint16_t local_port_id;   /* 52 */
  uint16_t pp_port_id;      /* 54 */
  uint16_t rif;             /* 56 */
  uint16_t spa;             /* 58: bits 0-9 spa id, 10-15 member id */
  uint16_t spa_mode;        /* 60: bits 0-1 */
  uint8_t itmh2;            /* 62 */
  uint8_t core;             /* 63 */
  uint32_t lb_capability;   /* 64 */
  uint32_t nodeid;          /* 68 */
  uint32_t voq;             /* 72: un.voq (VOQ, or a BVI's fgid) */
  uint8_t src_mac[6];       /* 76 */
  uint8_t unit_mac[6];      /* 82 */
  uint8_t unit;             /* 88 */
  uint8_t rack;             /* 89 */
  uint8_t slot;             /* 90 */
  uint8_t is_high_scale;    /* 91 */
  uint32_t node_slot;       /* 92 */
  uint16_t pidb_intf_type;  /* 96: BVIs */
  uint16_t encap;           /* 98: bit 0 is_l2, 1-3 eth_type, 4-15 outer VLAN */
  uint16_t sub_word;        /* 100: bit 0 set, 1 default, 2 untagged, 3 priority, 4-15 inner VLAN */
  uint8_t pad102[2];
  uint32_t rewrite;         /* 104 */
  uint8_t pad108[36];
  uint32_t out_lifs[32];    /* 144: local out-LIF by NPU */
} dpa_pm_producer_rec;
PM_ASSERT(sizeof(dpa_pm_producer_rec) == PM_PRODUCER_REC_SIZE, "producer record is 272 bytes");
PM_ASSERT(offsetof(dpa_pm_producer_rec, port_ifh) == PM_PRODUCER_OFF_PORT_IFH &&
              offsetof(dpa_pm_producer_rec, sub_ifh) == PM_PRODUCER_OFF_SUB_IFH &&
              offsetof(dpa_pm_producer_rec, bundle_ifh) == PM_PRODUCER_OFF_BUNDLE_IFH &&
              offsetof(dpa_pm_producer_rec, lif) == PM_PRODUCER_OFF_LIF &&
              offsetof(dpa_pm_producer_rec, src_sys_port) == 48 && offsetof(dpa_pm_producer_rec, spa) == 58 &&
              offsetof(dpa_pm_producer_rec, lb_capability) == 64 &&
              offsetof(dpa_pm_producer_rec, nodeid) == PM_PRODUCER_OFF_NODEID &&
              offsetof(dpa_pm_producer_rec, voq) == 72 && offsetof(dpa_pm_producer_rec, src_mac) == 76 &&
              offsetof(dpa_pm_producer_rec, unit_mac) == 82 &&
              offsetof(dpa_pm_producer_rec, unit) == PM_PRODUCER_OFF_UNIT &&
              offsetof(dpa_pm_producer_rec, node_slot) == 92 &&
              offsetof(dpa_pm_producer_rec, encap) == PM_PRODUCER_OFF_ENCAP &&
              offsetof(dpa_pm_producer_rec, sub_word) == 100 && offsetof(dpa_pm_producer_rec, rewrite) == 104 &&
              offsetof(dpa_pm_producer_rec, out_lifs) == PM_PRODUCER_OFF_OUTLIFS,
          "producer record layout");
/* The records go as the host keeps them: only a little-endian host writes the little-endian layout. */
PM_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "producer records are little-endian");

/* Sends len bytes of records (a whole number of 272-byte records, at least one) to consumer dest (0xffff:
 * all). Each record is applied to the mapper table: the sub-interface handle @12 when set, else the port @8,
 * else the bundle @16 names the interface. Creates and updates (operations 1-4, 8-11, 22, 25) put the interface,
 * deletes (12-15) remove it, members (5, 7) join or leave their bundle's member list. 22 for a malformed message
 * (a record without flag bit 0, of an unknown operation or naming no interface: nothing applied). */
HOSTOS_API int dpa_port_mapper_producer_send(uint16_t dest, uint32_t len, const void *records);

/* ---- Readers ---- */

/* The mapper record (320 bytes): bytes 0-263 are the producer record's bytes 8-271 except word 1, byte 92 and a
 * word 0 the producer left 0 (a bundle or its sub-interface: the bundle); the producer's sub-interface word moves
 * to 264; the mapper's own fields follow (kept while the interface stays mapped). */
typedef struct dpa_pm_ifh_rec {
  uint32_t port_key;    /* 0: the parent port of a sub-interface, else the interface itself */
  uint32_t sub_ifh;     /* 4: a sub-interface's own handle, PM_REC_MAPPED for any other mapped interface */
  uint32_t bundle_ifh;  /* 8: the bundle (of a bundle or a bundle member), else 0 */
  uint32_t lif;         /* 12 */
  uint32_t words[11];   /* 16: producer bytes 24-67 */
  uint32_t node_id;     /* 60 */
  uint8_t pad64[16];    /* 64: producer bytes 72-87 */
  uint8_t unit;         /* 80 */
  uint8_t pad81[9];     /* 81: producer bytes 89-97 */
  uint16_t l2;          /* 90: the producer's encap word (bit 0 L2) */
  uint8_t is_member;    /* 92: 1 for a bundle member */
  uint8_t pad93;        /* 93: producer byte 101 */
  uint16_t remote_bundle;  /* 94: non-zero for a bundle AC of another card; the mapper's own (the producer's
                              padding at 102 never fills it, so applying a producer record keeps it) */
  uint8_t pad96[4];     /* 96: producer bytes 104-107 (rewrite) */
  uint8_t recycle;      /* 100: non-zero for an interface reached through a recycle port; the mapper's own, in
                           the free bytes 100-135 (the producer's padding at 108-143), which applying a producer
                           record keeps as seeded */
  uint8_t pad101[35];   /* 101: free, kept like the recycle byte */
  uint8_t pad136[128];  /* 136: producer bytes 144-271 (out-LIFs) */
  uint16_t sub_word;    /* 264: the producer's sub-interface word */
  uint16_t member_count;    /* 266 */
  uint32_t sub_count;       /* 268 */
  uint32_t oor_state;       /* 272 */
  uint32_t yellow_count;    /* 276 */
  uint32_t red_count;       /* 280 */
  uint32_t change_count;    /* 284 */
  uint64_t oor_timestamp;   /* 288 */
  uint32_t ital_ifh;        /* 296 */
  uint32_t ital_vrf_id;     /* 300 */
  uint32_t ital_table_ids[2][2]; /* 304 */
} dpa_pm_ifh_rec;
#define PM_REC_MAPPED 0xffffffffu
/* Where a producer field lands in the mapper record. */
#define PM_REC_FROM_PRODUCER(off) ((off) - 8u)
PM_ASSERT(sizeof(dpa_pm_ifh_rec) == 320, "mapper record is 320 bytes");
PM_ASSERT(offsetof(dpa_pm_ifh_rec, sub_word) == 264 && offsetof(dpa_pm_ifh_rec, member_count) == 266 &&
              offsetof(dpa_pm_ifh_rec, oor_timestamp) == 288 && offsetof(dpa_pm_ifh_rec, ital_table_ids) == 304,
          "mapper's own fields");
PM_ASSERT(offsetof(dpa_pm_ifh_rec, node_id) == 60, "node id at word 15");
PM_ASSERT(offsetof(dpa_pm_ifh_rec, unit) == 80, "unit at byte 80");
PM_ASSERT(offsetof(dpa_pm_ifh_rec, l2) == 90, "L2 word at 90");
PM_ASSERT(offsetof(dpa_pm_ifh_rec, is_member) == 92, "member byte at 92");
#define PM_REC_OFF_RECYCLE 100u
#define PM_REC_FREE_OFF 100u
#define PM_REC_FREE_LEN 36u
PM_ASSERT(offsetof(dpa_pm_ifh_rec, recycle) == PM_REC_OFF_RECYCLE &&
              offsetof(dpa_pm_ifh_rec, pad136) == PM_REC_FREE_OFF + PM_REC_FREE_LEN &&
              PM_REC_FROM_PRODUCER(offsetof(dpa_pm_producer_rec, pad108)) == PM_REC_FREE_OFF &&
              sizeof(((dpa_pm_producer_rec *)0)->pad108) == PM_REC_FREE_LEN,
          "recycle flag in the bytes the producer leaves free");
PM_ASSERT(offsetof(dpa_pm_ifh_rec, remote_bundle) == 94 && sizeof(((dpa_pm_ifh_rec *)0)->remote_bundle) == 2,
          "remote-bundle flag word at 94");

/* handle: the caller's manager or mapper handle (any non-NULL value). 0, or 22 for NULL. */
HOSTOS_API int dpa_init_mapper(void *handle);
/* Fills *rec (320 bytes) for ifh. Record zeroed and PM_ERR_IS_BUNDLE when ifh has no record but is the bundle of
 * a mapped member, PM_ERR_UNKNOWN when the mapper knows nothing of it. */
HOSTOS_API int dpa_ifh_mapper(uint32_t ifh, dpa_pm_ifh_rec *rec);

/* A punt lookup's answer (64 bytes). */
typedef struct dpa_punt_map_result {
  uint32_t ifh_a;         /* 0 */
  uint32_t ifh_b;         /* 4 */
  uint32_t ifh_c;         /* 8 */
  uint16_t kind;          /* 12: 57, 78, ... */
  uint16_t vlan;          /* 14 */
  uint32_t fwd_domain;    /* 16: 18 bits */
  uint32_t handles[2];    /* 20 */
  uint32_t table_ids[2];  /* 28: IPv4, IPv6 */
  uint32_t reserved[7];   /* 36 */
} dpa_punt_map_result;
PM_ASSERT(sizeof(dpa_punt_map_result) == 64, "punt result is 64 bytes");

/* By (slot, system port, LIF, RIF): the entry with exactly that key (pkt_type is not part of it).
 * PM_ERR_NOT_FOUND when there is none, 22 for a NULL result. */
HOSTOS_API int dpa_punt_mapper(uint32_t sysport, uint16_t lif, uint16_t rif, uint32_t pkt_type, uint32_t slot,
                               dpa_punt_map_result *res);
/* As dpa_punt_mapper; double_header picks the entry seeded for a double-header packet when there is one. */
HOSTOS_API int dpa_2x_punt_mapper(uint32_t sysport, uint16_t lif, uint16_t rif, uint32_t pkt_type, uint32_t slot,
                                  uint32_t double_header, dpa_punt_map_result *res);
/* By (slot, unit, LIF); a and b: 0. */
HOSTOS_API int dpa_punt_mapper_oam(uint32_t slot, uint32_t unit, uint16_t lif, uint32_t a, uint32_t b,
                                   dpa_punt_map_result *res);

/* The punt key of the database readers. */
typedef struct dpa_pmdb_punt_key {
  uint32_t slot;
  uint32_t sysport;
  uint16_t lif;
  uint16_t rif;
  uint32_t double_header;
} dpa_pmdb_punt_key;
typedef struct dpa_pmdb_punt_entry {
  dpa_pmdb_punt_key key;
  dpa_punt_map_result result;
} dpa_pmdb_punt_entry;

/* Database readers (debug dump). Listings: *count in capacity, out entries written (22 with *count the number
 * there is when short). Port entries have LIF and RIF 0; sub-interface entries a LIF or RIF; both answer with
 * handle A equal to the interface. */
HOSTOS_API int dpa_pmdb_get_num_members(uint32_t bundle, uint32_t *count);
HOSTOS_API int dpa_pmdb_get_port_punt_entries(uint32_t port, dpa_pmdb_punt_entry *out, uint32_t *count);
HOSTOS_API int dpa_pmdb_get_sub_punt_entries(uint32_t sub, dpa_pmdb_punt_entry *out, uint32_t *count);
HOSTOS_API int dpa_pmdb_get_bundle_punt_entries(uint32_t bundle, dpa_pmdb_punt_entry *out, uint32_t *count);
HOSTOS_API int dpa_pmdb_get_bundle_sub_punt_entries(uint32_t sub, dpa_pmdb_punt_entry *out, uint32_t *count);
HOSTOS_API int dpa_pmdb_get_punt_entry_by_key(const dpa_pmdb_punt_key *key, dpa_pmdb_punt_entry *out);

/* Out-of-resource states of a mapper record (oor_state). */
#define IM_HW_OOR_GREEN 0u
#define IM_HW_OOR_YELLOW 1u
#define IM_HW_OOR_RED 2u
/* The state's name ("Green", "Yellow", "Red"; "Unknown" for any other value): a constant text. */
HOSTOS_API const char *im_hw_oor_state_to_string(uint32_t state);

HOSTOS_END_DECLS

#endif
