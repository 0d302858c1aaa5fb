/* The outside QoS client library: platform QoS feature queries, the policer library, the client side of the QoS
 * client messages that the Ethernet agents send to the QoS agent, the fabric-policy and utility registrations,
 * the statistics class walk, and the table the CEM driver QoS client fills.
 *
 * Calls are synchronous from any thread. Registered callbacks (connection notifier, fabric policy, utilities) run
 * on the event manager they were registered with. Results: 0 or an error code of the platform's scheme; each
 * entry of a batch carries its own code in the caller's result array. */
#ifndef HOSTOS_QOSCLIENT_H
#define HOSTOS_QOSCLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/policy/policy.h"

HOSTOS_BEGIN_DECLS

/* ---- Feature queries (from the QoS feature profile of the card) ----
 * Yes/no queries give 1 or 0; a query that cannot be answered gives 0. */
HOSTOS_API int dpa_is_hqos_enabled(void);
HOSTOS_API int dpa_is_physical_hqos_enabled(void);
HOSTOS_API int dpa_qosea_is_8p_mode(void);
HOSTOS_API int dpa_qosea_is_tcam_based_npu(void);
HOSTOS_API int dpa_qosea_is_l2_match_dest_addr_v4v6_enabled(void);
HOSTOS_API int dpa_is_ecn_marking_stats_enabled(void);
HOSTOS_API int dpa_is_wred_stats_enabled(void);
HOSTOS_API int dpa_is_sha_pol_per_class_stats_enabled(void);
/* arg: the callers' 0. */
HOSTOS_API uint32_t dpa_qosea_get_max_classmaps_per_policy(uint32_t arg);
/* 64000, 48000 or another scale. */
HOSTOS_API uint32_t dpa_qosea_get_max_qos_policer_scale(void);
/* The DSCP code points that may be marked together with a QoS group (bit n = code point n); 0 when none. */
HOSTOS_API uint64_t dpa_qosea_get_qosg_dscp_mark_map(void);
HOSTOS_API uint32_t dpa_qosea_get_queues_per_intf(void);
/* 1: the push (statistics-daemon) model. */
HOSTOS_API uint32_t dpa_get_qos_stats_model(void);
HOSTOS_API uint32_t dpa_qosea_get_counter_grp_size(void);
HOSTOS_API uint32_t dpa_qosea_get_last_rsvd_voq(void);
/* The offset of queue `queue_id` from an interface's VOQ base. */
HOSTOS_API uint32_t dpa_qosea_get_queues_offset(uint32_t queue_id);

/* ---- Policer library ---- */

/* Reserves a policer block of `size` for (ifh, spi_id, npu): *base in is the first id the caller reserved, or 0 to
 * have one allocated; out the block's first id. EEXIST when the triple has a block, EINVAL (null base, size 0). */
HOSTOS_API int dpa_qosea_lib_policer_group_create(uint32_t ifh, uint64_t spi_id, uint32_t parent_ifh, uint8_t npu_id,
                                                  uint32_t *base, uint32_t size, uint32_t is_bundle);
/* Releases it. ENOENT none, EINVAL another size. */
HOSTOS_API int dpa_qosea_lib_policer_group_delete(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t size);
/* Allocates a policer cascade entry for (ifh, spi_id, npu) into *entry (> 0). EEXIST, EINVAL (null entry). */
HOSTOS_API int dpa_qosea_lib_policer_create(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t zero1,
                                            uint32_t zero2, uint32_t parent_ifh, uint32_t *entry);
/* Releases it. ENOENT none. */
HOSTOS_API int dpa_qosea_lib_policer_delete(uint32_t ifh, uint64_t spi_id, uint8_t npu_id);

/* ---- QoS client messages (Ethernet agents to the QoS agent) ---- */

#define DPA_QOSEA_MSG_REGISTER 0x19098000u
#define DPA_QOSEA_MSG_UNREGISTER 0x19098001u
#define DPA_QOSEA_MSG_BULK_INTF_CREATE 0x19098002u
#define DPA_QOSEA_MSG_BULK_INTF_DELETE 0x19098003u
#define DPA_QOSEA_MSG_BULK_DESTMAP_CREATE 0x19098006u
#define DPA_QOSEA_MSG_BULK_DESTMAP_DELETE 0x19098007u
#define DPA_QOSEA_MSG_BULK_DESTINATION 0x19098008u
/* A request as the QoS agent's handler receives it: the message layer's 20-byte header, this library's 20-byte
 * header, then the body from byte 40: the client name (register), or a u32 entry count with the entries from
 * byte 44 (interface create and delete) or from byte 48 (the three destination requests). */
#define DPA_QOSEA_MSG_BODY_OFFSET 40u
typedef struct dpa_qosea_lib_hdr {
  uint32_t magic;   /* DPA_QOSEA_LIB_MAGIC */
  uint32_t msg_id;  /* the message identifier again */
  uint32_t seq;     /* per process, from 1 */
  uint32_t pid;     /* the sender */
  uint32_t reserved;
} dpa_qosea_lib_hdr;
#define DPA_QOSEA_LIB_MAGIC 0x514c4942u /* "BILQ" */

/* VOQ interface request (`dpa_qosea_voq_create_req`), 48 bytes. */
typedef struct dpa_qosea_voq_create_req {
  uint32_t ifh;          /* 0 */
  uint32_t agg_ifh;      /* 4 */
  uint32_t parent_ifh;   /* 8 */
  uint32_t rack;         /* 12 */
  uint32_t slot;         /* 16 */
  uint8_t npu;           /* 20 */
  uint8_t core;          /* 21 */
  uint16_t reserved22;
  uint32_t max_bw_kbps;  /* 24 */
  uint16_t port;         /* 28 */
  uint16_t sys_port;     /* 30 */
  uint16_t pp_port;      /* 32 */
  uint8_t parent_flag;   /* 34 */
  uint8_t reserved35;
  uint32_t credit_size;  /* 36 */
  uint32_t cpri_intf;    /* 40 */
  uint32_t local_voq_switching; /* 44 */
} dpa_qosea_voq_create_req;
/* Destination-map request, 24 bytes. */
typedef struct dpa_qosea_destmap_req {
  uint32_t ifh;        /* 0 */
  uint32_t agg_ifh;    /* 4 */
  uint32_t parent_ifh; /* 8: default-VOQ or SPI interface */
  uint32_t reserved12;
  uint64_t spi_id;     /* 16 */
} dpa_qosea_destmap_req;
/* Destination-map delete record, 16 bytes. */
typedef struct dpa_qosea_destmap_del {
  uint32_t ifh;
  uint32_t agg_ifh;
  uint64_t spi_id;
} dpa_qosea_destmap_del;
/* Destination request, 40 bytes. */
typedef struct dpa_qosea_destination_req {
  uint32_t ifh0;       /* 0 */
  uint32_t ifh;        /* 4 */
  uint32_t parent_ifh; /* 8 */
  uint8_t reserved12[12];
  uint32_t op;         /* 24: 3 LAG port create or update, ... */
  uint32_t reserved28;
  uint16_t lag_id;     /* 32 */
  uint8_t reserved34[6];
} dpa_qosea_destination_req;
/* Result of one entry of a create request, 12 bytes: the code, then the outputs (VOQ base and connection id;
 * system port id in the low 16 bits; SPA id and gport). */
typedef struct dpa_qosea_lib_result {
  int32_t rc;
  uint32_t out1;
  uint32_t out2;
} dpa_qosea_lib_result;

/* Connection notifier: the connection's status (0 up, else the failure). Its result is not used. */
typedef int (*dpa_qosea_lib_notify_fn)(uint32_t status);

/* Registers an agent ("Eth_EA", "dnx_vether_ea", ...) with the QoS agent; the notifier runs on evm. 0, 11 (the
 * QoS agent asks the client to register again later), or an error code. */
HOSTOS_API int dpa_qosea_lib_register(const char *name, void *evm, dpa_qosea_lib_notify_fn notify, void *reserved);
/* Batches: n entries in, n results out (12-byte results for creates, one code per entry for deletes). The call's
 * result is the transport's (or a delete batch's first failing code); the entries' codes are in the results. */
HOSTOS_API int dpa_qosea_lib_create_destmap(const dpa_qosea_destmap_req *reqs, uint32_t n,
                                            dpa_qosea_lib_result *results);
HOSTOS_API int dpa_qosea_lib_create_delete_destination(const dpa_qosea_destination_req *reqs, uint32_t n,
                                                       dpa_qosea_lib_result *results);
HOSTOS_API int dpa_qosea_lib_delete_destmap(const dpa_qosea_destmap_del *recs, uint32_t n, int32_t *results);
HOSTOS_API int dpa_qosea_lib_create_if_default_voq(const dpa_qosea_voq_create_req *reqs, uint32_t n,
                                                   dpa_qosea_lib_result *results);
HOSTOS_API int dpa_qosea_lib_delete_if_default_voq(const uint32_t *ifhs, uint32_t n, int32_t *results);
/* The interface's default policer. */
HOSTOS_API int dpa_qosea_lib_default_policer_delete(uint32_t ifh);
HOSTOS_API int dpa_qosea_lib_default_policer_update(uint32_t ifh, uint32_t npu_mask);
/* The base resource id of a shared policy instance's policers (0 when none). */
HOSTOS_API int dpa_qosea_lib_policer_get_base_rm_id(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t *base);

/* ---- Fabric policy, utilities, statistics walk ---- */

/* Fabric-policy callback: (the registration's argument, the client's 256-byte text buffer) -> code. */
typedef int (*qos_client_fab_fn)(void *arg, char *text);
HOSTOS_API int qos_client_fab_register(void *evm, qos_client_fab_fn cb, void *arg);

/* Utility request record handed to a utility callback (owned by the utility service). */
typedef struct qos_client_util_req {
  uint32_t *util_ifh_arr;       /* 0 */
  uint32_t util_batch_size;     /* 8 */
  uint8_t reserved12[20];
  int32_t *util_status_array;   /* 32 */
  void **util_result;           /* 40 */
  uint8_t reserved48[8];
  uint32_t *util_result_size;   /* 56 */
  uint32_t ma_caps;             /* 64 */
  uint32_t reserved68;
  uint32_t *cmd_codes;          /* 72 */
  uint32_t *ul_ifh_arr;         /* 80 */
  uint32_t counter_set;         /* 88 */
  uint32_t reserved92;
  char (*pname_arr)[64];        /* 96 */
} qos_client_util_req;
typedef int (*qos_client_util_fn)(qos_client_util_req *req);
/* Registration entry, 24 bytes: {type, callback, 8 zero bytes}; types 0 statistics, 1 clear. */
typedef struct qos_client_util_entry {
  uint32_t type;
  uint32_t reserved4;
  qos_client_util_fn cb;
  uint64_t reserved16;
} qos_client_util_entry;
HOSTOS_API int qos_client_util_reg(void *evm, const qos_client_util_entry *table, uint32_t count);

/* The statistics bag of one policy on one interface: the library's record, encoded with bag_encode against
 * qos_client_stats_bag_desc(). The class elements are filled by the caller's class callback; every pointer in
 * them (name, queue, police and WRED arrays, WRED match pairs) is the caller's malloc'ed memory, which the
 * library frees after encoding. */
typedef struct qos_stats_val_unit {
  uint32_t value;
  uint32_t unit; /* policy_param_unit_type_: 1 bytes, 12 milliseconds */
} qos_stats_val_unit;
typedef struct qos_stats_qlimit {
  uint32_t count; /* 2 */
  qos_stats_val_unit limit[2];
} qos_stats_qlimit;
typedef struct cbag_gen_stats {
  uint64_t tx_pkts;          /* 0 */
  uint64_t tx_bytes;         /* 8 */
  uint64_t total_drop_pkts;  /* 16 */
  uint64_t total_drop_bytes; /* 24 */
  uint32_t drop_rate;        /* 32 */
  uint32_t match_rate;       /* 36 */
  uint32_t tx_rate;          /* 40 */
  uint32_t reserved44;
  uint64_t match_pkts;       /* 48 */
  uint64_t match_bytes;      /* 56 */
} cbag_gen_stats;
typedef struct cbag_queue_stats {
  uint32_t queue_id;         /* 0 */
  uint32_t reserved4;
  uint64_t tail_drop_pkts;   /* 8 */
  uint64_t tail_drop_bytes;  /* 16 */
  qos_stats_qlimit qlimit[3]; /* 24 */
  uint32_t hw_qlimit;        /* 84 */
} cbag_queue_stats;
typedef struct cbag_police_stats {
  uint64_t counters[10]; /* police drop, conform, exceed, violate, parent police drop: packets then bytes */
  uint32_t conform_rate; /* 80 */
  uint32_t exceed_rate;  /* 84 */
  uint32_t violate_rate; /* 88 */
  uint32_t reserved92;
} cbag_police_stats;
typedef struct cbag_wred_match {
  uint32_t match_type;
  uint8_t value;
  uint8_t reserved[3];
} cbag_wred_match;
typedef struct cbag_wred_stats {
  char name[50];             /* 0 */
  uint8_t reserved50[2];
  uint32_t match_count;      /* 52 */
  cbag_wred_match *matches;  /* 56 */
  uint64_t tx_pkts;          /* 64 */
  uint64_t tx_bytes;         /* 72 */
  uint64_t drop_pkts;        /* 80 */
  uint64_t drop_bytes;       /* 88 */
  uint64_t zero[2];          /* 96 */
  uint64_t w4_pkts;          /* 112 */
  uint64_t w5_bytes;         /* 120 */
} cbag_wred_stats;
typedef struct qos_stats_bag_class {
  uint64_t flags;                      /* 0 */
  char *class_name;                    /* 8 */
  uint8_t class_default;               /* 16 */
  uint8_t reserved17[7];
  cbag_gen_stats gen;                  /* 24 */
  uint32_t queue_count;                /* 88 */
  uint32_t police_count;               /* 92 */
  cbag_queue_stats *queue;             /* 96 */
  cbag_police_stats *police;           /* 104 */
  uint32_t wred_count;                 /* 112 */
  uint32_t reserved116;
  cbag_wred_stats *wred;               /* 120 */
} qos_stats_bag_class;
typedef struct qos_stats_bag {
  uint64_t timestamp;                  /* 0: set by the end-of-level callback at depth 0 */
  uint32_t class_count;                /* 8 */
  uint32_t reserved12;
  qos_stats_bag_class *classes;        /* 16 */
} qos_stats_bag;
/* What every callback of the statistics walk gets as its user data: the caller's context, the class element to
 * fill (zeroed; class callback only, else NULL) and the bag being built. */
typedef struct qos_stats_walk_arg {
  void *ctx;
  qos_stats_bag_class *cbag;
  qos_stats_bag *bag;
} qos_stats_walk_arg;
struct bag_desc;
/* The descriptor the library encodes its statistics bag with. */
HOSTOS_API const struct bag_desc *qos_client_stats_bag_desc(void);

/* Walks the policy behind a policy-data handle like plwkr_policy_map_do_for_all_classes (walk flags 0) with the
 * caller's callbacks, each given a qos_stats_walk_arg (above), then encodes the statistics bag of the classes
 * (one class element per class callback) and hands it back (malloc'ed, the caller frees it). The first non-zero
 * callback result ends the walk and is returned, without a bag; so is a failed encoding. walk_key is kept as
 * given. */
HOSTOS_API int qos_client_stats_do_for_all_classes_2(void *policy_data, void *walk_key, plwkr_walk_fn sol,
                                                     plwkr_walk_fn class_fn, plwkr_walk_fn eol, void **bag,
                                                     uint32_t *bag_len, void *ctx);

/* ---- CEM driver QoS client ----
 * A library loaded by name (dlopen) whose `qos_client_to_cem_driver_server_fvt_init` fills this table. */
typedef struct qos_client_cem_driver_ops {
  void (*start)(void);
  int (*exp_set)(uint32_t ifh, uint32_t exp, uint32_t rack, uint32_t slot, uint32_t instance, uint32_t port);
  uint32_t (*internal_ifh)(uint32_t instance, uint32_t port);
} qos_client_cem_driver_ops;
typedef int (*qos_client_cem_driver_init_fn)(qos_client_cem_driver_ops *ops);
#define QOS_CLIENT_CEM_DRIVER_INIT_SYM "qos_client_to_cem_driver_server_fvt_init"

HOSTOS_END_DECLS

#ifdef __cplusplus
#define HOSTOS_QOSCLIENT_ASSERT_(c, m) static_assert(c, m)
#else
#define HOSTOS_QOSCLIENT_ASSERT_(c, m) _Static_assert(c, m)
#endif
HOSTOS_QOSCLIENT_ASSERT_(sizeof(dpa_qosea_lib_hdr) == 20, "library header");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(dpa_qosea_voq_create_req) == 48, "VOQ create request");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(dpa_qosea_voq_create_req, max_bw_kbps) == 24, "VOQ bandwidth");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(dpa_qosea_voq_create_req, parent_flag) == 34, "VOQ parent flag");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(dpa_qosea_voq_create_req, local_voq_switching) == 44, "VOQ local switching");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(dpa_qosea_destmap_req) == 24, "destination-map request");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(dpa_qosea_destmap_req, spi_id) == 16, "destination-map SPI id");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(dpa_qosea_destmap_del) == 16, "destination-map delete record");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(dpa_qosea_destination_req) == 40, "destination request");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(dpa_qosea_destination_req, op) == 24, "destination operation");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(dpa_qosea_destination_req, lag_id) == 32, "destination LAG id");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(dpa_qosea_lib_result) == 12, "entry result");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(qos_client_util_entry) == 24, "utility registration entry");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(qos_client_util_req, util_status_array) == 32, "utility status array");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(qos_client_util_req, util_result_size) == 56, "utility result sizes");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(qos_client_util_req, ma_caps) == 64, "utility caps");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(qos_client_util_req, counter_set) == 88, "utility counter set");
HOSTOS_QOSCLIENT_ASSERT_(offsetof(qos_client_util_req, pname_arr) == 96, "utility policy names");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(cbag_gen_stats) == 64 && sizeof(cbag_queue_stats) == 88 &&
                             sizeof(cbag_police_stats) == 96 && sizeof(cbag_wred_stats) == 128,
                         "statistics bag parts");
HOSTOS_QOSCLIENT_ASSERT_(sizeof(qos_stats_bag_class) == 128 && offsetof(qos_stats_bag_class, gen) == 24 &&
                             offsetof(qos_stats_bag_class, wred) == 120,
                         "statistics bag class element");
#undef HOSTOS_QOSCLIENT_ASSERT_

#endif
