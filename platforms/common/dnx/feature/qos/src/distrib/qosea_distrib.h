// Node-to-node VOQ distribution: the agents of all nodes meet in one group; the owner of an egress queueing
// interface sends its VOQ programming, the others program remote VOQs and record the interface. The records
// below are a wire format between agents of different nodes: every size and offset is fixed, fields are in the
// sending host's byte order (all nodes run the same build on the same architecture), reserved bytes are zero.
// What the distribution offers the other folders: this header, with the remote-interface tree's (qosea_iftree.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_iftree.h"
#include "qosea_pfcwd.h"

// A build for another byte order would speak another wire format to the other nodes: refuse it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the node-to-node VOQ records are little-endian");

inline constexpr const char *QOSEA_VOQ_GROUP_NAME = "DNX_QOSEA_VOQ_GROUP";
inline constexpr uint32_t QOSEA_VOQ_GROUP_ATTR = 0x00010004u;
inline constexpr uint32_t QOSEA_VOQ_GROUP_NOTIFY = 0x4115u;
inline constexpr uint32_t QOSEA_DISTRIB_MAX_VOQS = 8;
// A class list with more queues than an entry carries.
inline constexpr uint32_t QOSEA_DISTRIB_TOO_MANY_VOQS = QOSEA_INCONSISTENT_DB;

// One queue of an interface (256 bytes).
struct dpa_qosea_distrib_dclass {
  uint16_t class_id;          // 0
  uint8_t rsvd2[2];
  uint32_t cosq;              // 4
  uint32_t queue_limit;       // 8
  uint32_t queue_limit_low;   // 12
  uint32_t mqc_action;        // 16
  uint32_t policer_type;      // 20
  wred_hw_profile hw_wred_curves[4];  // 24
  uint8_t cfg_wred[168];      // 72
  uint8_t rsvd240[8];
  uint32_t ecn;               // 248
  uint8_t rsvd252[4];
};
static_assert(sizeof(dpa_qosea_distrib_dclass) == 256, "dclass entry size");
static_assert(offsetof(dpa_qosea_distrib_dclass, cosq) == 4 && offsetof(dpa_qosea_distrib_dclass, queue_limit) == 8 &&
                  offsetof(dpa_qosea_distrib_dclass, queue_limit_low) == 12 &&
                  offsetof(dpa_qosea_distrib_dclass, mqc_action) == 16 &&
                  offsetof(dpa_qosea_distrib_dclass, policer_type) == 20 &&
                  offsetof(dpa_qosea_distrib_dclass, hw_wred_curves) == 24 &&
                  offsetof(dpa_qosea_distrib_dclass, cfg_wred) == 72 && offsetof(dpa_qosea_distrib_dclass, ecn) == 248,
              "dclass entry layout");

// Operations 1-3: one egress queueing interface, or one port-information entry of a parent (18648 bytes).
struct dpa_qosea_distrib_data_st {
  uint32_t ifh;                    // 0
  uint32_t ul_ifh;                 // 4
  uint8_t rsvd8[4];
  char policy_name[64];            // 12
  uint32_t ea_intf_type;           // 76
  dpa_qosea_distrib_dclass dclass_array[8];  // 80
  uint32_t num_voqs;               // 2128
  uint8_t rsvd2132[4];
  uint32_t voq_base;               // 2136
  uint32_t conn_map;               // 2140
  dpa_qosea_voq_create_req port_info;  // 2144
  uint32_t accounting_value;       // 2192
  uint32_t ts_tc;                  // 2196
  uint8_t tc_match;                // 2200
  uint8_t tc_class_id;             // 2201
  uint8_t rsvd2202[2];
  uint32_t port_info_only;         // 2204
  ::sub_ifhs_data sub_ifhs_data;    // 2208
  uint64_t spi_id;                 // 18616
  uint32_t first_instance;         // 18624
  uint8_t cos_prio_bmap;           // 18628
  uint8_t rsvd18629[3];
  uint32_t queue_id_bitmap;        // 18632
  uint32_t is_etm_enabled;         // 18636
  uint8_t pfc;                     // 18640
  uint8_t rsvd18641[7];
};
static_assert(sizeof(dpa_qosea_distrib_data_st) == 18648, "VOQ data entry size");
static_assert(offsetof(dpa_qosea_distrib_data_st, ul_ifh) == 4 && offsetof(dpa_qosea_distrib_data_st, policy_name) == 12 &&
                  offsetof(dpa_qosea_distrib_data_st, ea_intf_type) == 76 &&
                  offsetof(dpa_qosea_distrib_data_st, dclass_array) == 80 &&
                  offsetof(dpa_qosea_distrib_data_st, num_voqs) == 2128 &&
                  offsetof(dpa_qosea_distrib_data_st, voq_base) == 2136 &&
                  offsetof(dpa_qosea_distrib_data_st, conn_map) == 2140 &&
                  offsetof(dpa_qosea_distrib_data_st, port_info) == 2144 &&
                  offsetof(dpa_qosea_distrib_data_st, accounting_value) == 2192 &&
                  offsetof(dpa_qosea_distrib_data_st, ts_tc) == 2196 &&
                  offsetof(dpa_qosea_distrib_data_st, tc_match) == 2200 &&
                  offsetof(dpa_qosea_distrib_data_st, tc_class_id) == 2201 &&
                  offsetof(dpa_qosea_distrib_data_st, port_info_only) == 2204 &&
                  offsetof(dpa_qosea_distrib_data_st, sub_ifhs_data) == 2208 &&
                  offsetof(dpa_qosea_distrib_data_st, spi_id) == 18616 &&
                  offsetof(dpa_qosea_distrib_data_st, first_instance) == 18624 &&
                  offsetof(dpa_qosea_distrib_data_st, cos_prio_bmap) == 18628 &&
                  offsetof(dpa_qosea_distrib_data_st, queue_id_bitmap) == 18632 &&
                  offsetof(dpa_qosea_distrib_data_st, is_etm_enabled) == 18636 &&
                  offsetof(dpa_qosea_distrib_data_st, pfc) == 18640,
              "VOQ data entry layout");
static_assert(sizeof(sub_ifhs_data) == 16408 && offsetof(sub_ifhs_data, is_tc_range) == 4 &&
                  offsetof(sub_ifhs_data, is_bun_subif) == 8 && offsetof(sub_ifhs_data, p_match) == 12 &&
                  offsetof(sub_ifhs_data, match) == 13 && offsetof(sub_ifhs_data, count) == 16 &&
                  offsetof(sub_ifhs_data, sub_ifhs) == 20 && offsetof(sub_ifhs_data, parent_ifh) == 16404,
              "COS/TC inheritance record layout");
static_assert(sizeof(dpa_qosea_voq_create_req) == 48 && offsetof(dpa_qosea_voq_create_req, rack) == 12 &&
                  offsetof(dpa_qosea_voq_create_req, slot) == 16,
              "port information layout");

// Operation 4: one interface whose remote VOQs go (16448 bytes).
struct dpa_qosea_distrib_reset_data_st {
  uint32_t tgt_ifh;                // 0
  uint32_t aggr_intf;              // 4
  uint32_t is_subif;               // 8
  uint16_t sys_port_id;            // 12
  uint8_t rsvd14[2];
  uint32_t voq;                    // 16
  ::sub_ifhs_data sub_ifhs_data;    // 20
  uint8_t rsvd16428[4];
  uint64_t spi_id;                 // 16432
  uint32_t spi_ifh;                // 16440
  uint32_t last_instance;          // 16444
};
static_assert(sizeof(dpa_qosea_distrib_reset_data_st) == 16448, "VOQ reset entry size");
static_assert(offsetof(dpa_qosea_distrib_reset_data_st, is_subif) == 8 &&
                  offsetof(dpa_qosea_distrib_reset_data_st, sys_port_id) == 12 &&
                  offsetof(dpa_qosea_distrib_reset_data_st, voq) == 16 &&
                  offsetof(dpa_qosea_distrib_reset_data_st, sub_ifhs_data) == 20 &&
                  offsetof(dpa_qosea_distrib_reset_data_st, spi_id) == 16432 &&
                  offsetof(dpa_qosea_distrib_reset_data_st, spi_ifh) == 16440 &&
                  offsetof(dpa_qosea_distrib_reset_data_st, last_instance) == 16444,
              "VOQ reset entry layout");

// Operation 6: tail-drop counters of one remote interface, dpa_qosea_distrib_pfc_drop_st (qosea_pfcwd.h).

// ---- group and send ----
uint32_t dpa_qosea_distrib_init(void);
void dpa_qosea_distrib_gsp_msg_handler(void *msg, uint32_t type, uint32_t len, uint32_t gid, uint32_t flags,
                                       uint32_t tag, uint32_t sender);
const char *dpa_qosea_distrib_voq_oper_2_str(uint32_t oper);

// ---- producer ----
void dpa_qosea_distrib_producer_replicate(uint32_t count, const uint32_t *ifh_array, const uint32_t *ul_ifh_array,
                                          uint32_t *status_array, uint32_t voq_oper, uint16_t dest);
uint32_t dpa_qosea_distrib_producer_replay(uint16_t node_id);
int dpa_qosea_par_ifh_compare_func(const void *n1, const void *n2);
int dpa_qosea_spi_node_compare_func(const void *n1, const void *n2);
struct class_info;
// Class-list walk: fills the next queue of the entry; 0x4f9b9800 past eight queues.
uint32_t dpa_qosea_distrib_producer_class_walk_cb(class_info *cls, void *entry);
// Parent-tree walk: one port-information entry per parent whose TM port reads; always 0.
uint32_t dpa_qosea_par_ifh_walk_cb(uint32_t *parent, void *walk_ctx);

// ---- consumer ----
// 0, 0x4f9ab600 for a refused message, or for a replay the marking's or sweep's result.
uint32_t dpa_qosea_distrib_consumer_process_msg(uint64_t len, const void *msg, uint16_t sender);
void dpa_qosea_distrib_consumer_intf_voq_reset_msg(uint32_t tgt_ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                   uint32_t spi_ifh, uint32_t last_instance, uint32_t is_subif,
                                                   uint16_t sys_port_id, const sub_ifhs_data *rec);
struct if_info;
uint32_t dpa_qosea_distrib_consumer_intf_voq_reset(if_info *node, void *unused);
uint32_t dpa_qosea_distrib_consumer_pfc_set_cb(if_info *node, void *pfc);
uint32_t dpa_qosea_distrib_consumer_get_pmap_info(uint32_t ifh, if_info *node);
void dpa_qosea_distrib_consumer_free_policy(const char *policy_name, qos_client_target *target);
// The egress policy-client target of a remote interface.
qos_client_target dpa_qosea_distrib_egress_target(uint32_t ifh);
// The node that owns an interface handle, (rack << 8) | slot; false when its rack and slot cannot be read.
bool dpa_qosea_distrib_ifh_node(uint32_t ifh, uint16_t *node);
