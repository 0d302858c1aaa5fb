// The remote-interface tree's records and its look-ups: every interface of another node whose VOQs this card
// programs, keyed by (ifh, aggr_ifh). The records live in the shared-memory window; the mutex is process memory
// (oper_ctx). Changes to the tree, and what they set off, are the distribution's (qosea_iftree.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/qosclient/qosclient.h"
#include "qosea.h"
#include "qosea_shm.h"

// status_flags of a remote interface.
inline constexpr uint32_t QOSEA_RIF_PROGRAMMED = 0x1;
inline constexpr uint32_t QOSEA_RIF_STALE = 0x2;
inline constexpr uint32_t QOSEA_RIF_WAIT_L3 = 0x4;
// The only tree type: remote interfaces.
inline constexpr uint32_t QOSEA_IF_TREE_REMOTE = 1;
// Offset of a queue's tail-drop counter inside a class slot.
inline constexpr size_t QOSEA_RCLASS_TAILDROP_OFFSET = 656;

// One class slot (976 bytes): what the owning node sent of one class, and the statistics of its queue.
struct dpa_qosea_rclass {
  uint32_t valid;             // 0
  uint32_t class_id;          // 4
  uint32_t cosq;              // 8
  uint32_t queue_limit;       // 12
  uint32_t queue_limit_low;   // 16
  uint8_t rsvd20[8];
  uint32_t mqc_action;        // 28
  uint32_t policer_type;      // 32
  wred_hw_profile hw_wred_curves[4];  // 36
  uint8_t rsvd84[4];
  uint8_t cfg_wred[168];      // 88
  uint8_t stats[704];         // 256: the statistics code's; tail-drop u64 at 656
  uint32_t ts_tc;             // 960
  uint8_t tc_match;           // 964
  uint8_t tc_class_id;        // 965
  uint8_t rsvd966[2];
  uint32_t ecn;               // 968
  uint8_t rsvd972[4];
};
static_assert(sizeof(dpa_qosea_rclass) == 976, "class slot size");
static_assert(offsetof(dpa_qosea_rclass, class_id) == 4 && offsetof(dpa_qosea_rclass, cosq) == 8 &&
                  offsetof(dpa_qosea_rclass, queue_limit) == 12 && offsetof(dpa_qosea_rclass, queue_limit_low) == 16 &&
                  offsetof(dpa_qosea_rclass, mqc_action) == 28 && offsetof(dpa_qosea_rclass, policer_type) == 32 &&
                  offsetof(dpa_qosea_rclass, hw_wred_curves) == 36 && offsetof(dpa_qosea_rclass, cfg_wred) == 88 &&
                  offsetof(dpa_qosea_rclass, stats) == 256 && offsetof(dpa_qosea_rclass, ts_tc) == 960 &&
                  offsetof(dpa_qosea_rclass, tc_match) == 964 && offsetof(dpa_qosea_rclass, tc_class_id) == 965 &&
                  offsetof(dpa_qosea_rclass, ecn) == 968,
              "class slot layout");

// What a node sent of one remote interface (the union member of tree type 1).
struct dpa_qosea_remote_info {
  char policy_name[64];            // 32
  uint32_t ea_intf_type;           // 96: as sent, for the statistics gather
  uint32_t voq_base;               // 100
  uint32_t num_voqs;               // 104
  uint32_t num_classes;            // 108
  uint32_t max_levels;             // 112
  uint8_t rsvd116[4];
  dpa_qosea_rclass *rclass_array;  // 120: num_classes + 1 slots, index = class id
  uint32_t status_flags;           // 128
  uint32_t conn_map;               // 132
  dpa_qosea_voq_create_req port_info;  // 136
  uint8_t pfc;                     // 184
  uint8_t rsvd185[7];
};

// A node of the tree (192 bytes).
struct if_info {
  uint32_t ifh;             // 0: first key
  uint32_t bndl_ifh;        // 4
  uint32_t aggr_ifh;        // 8: second key
  uint8_t rsvd12[4];
  uint64_t spi_id;          // 16
  uint32_t is_etm_enabled;  // 24
  uint32_t nodeid;          // 28
  union {
    dpa_qosea_remote_info remote_info;
    uint32_t word;
  } u;                      // 32
};
static_assert(sizeof(if_info) == 192, "if_info size");
static_assert(offsetof(if_info, aggr_ifh) == 8 && offsetof(if_info, spi_id) == 16 &&
                  offsetof(if_info, is_etm_enabled) == 24 && offsetof(if_info, nodeid) == 28 &&
                  offsetof(if_info, u.remote_info.policy_name) == 32 && offsetof(if_info, u.remote_info.voq_base) == 100 &&
                  offsetof(if_info, u.remote_info.num_voqs) == 104 &&
                  offsetof(if_info, u.remote_info.num_classes) == 108 &&
                  offsetof(if_info, u.remote_info.max_levels) == 112 &&
                  offsetof(if_info, u.remote_info.rclass_array) == 120 &&
                  offsetof(if_info, u.remote_info.status_flags) == 128 &&
                  offsetof(if_info, u.remote_info.conn_map) == 132 &&
                  offsetof(if_info, u.remote_info.port_info) == 136 && offsetof(if_info, u.remote_info.pfc) == 184,
              "if_info layout");

using dpa_qosea_if_tree_cb = uint32_t (*)(if_info *node, void *data);

// The tree's control block in the window header; null while no window is open.
dpa_qosea_if_tree_rec *dpa_qosea_if_tree_ctl(void);
uint32_t dpa_qosea_if_tree_mutex_lock(void);
uint32_t dpa_qosea_if_tree_mutex_unlock(void);

// Lookups: not found is 0 with *out null; ifh 0, a null output or no tree is 0x4f9b8200. The internal one runs
// without the mutex (the caller holds it).
uint32_t dpa_qosea_if_tree_interface_lookup_internal_by_ifh(uint32_t ifh, uint32_t aggr_ifh,
                                                            dpa_qosea_if_tree_rec *ctl, if_info **out);
uint32_t dpa_qosea_if_tree_interface_lookup(uint32_t ifh, uint32_t aggr_ifh, uint32_t unused, void **out);
