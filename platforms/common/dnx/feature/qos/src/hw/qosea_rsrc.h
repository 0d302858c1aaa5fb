// Resource programming of one if_qos (one interface, direction and NPU): the egress queue group, the policer base,
// match statistics, the per-class resources and the egress interface-level TM settings, and their removal.
// The derived values every programming step uses are computed here once (qosea_rsrc_ids).
#pragma once

#include <stdint.h>

#include "dnx_intf_types.h"
#include "hostos/syspro/syspro.h"
#include "qosea.h"

// Whether the SDK manages the policers and counters (this agent then only asks it).
inline bool rm_in_sdk() { return syspro_qosea_get_is_rm_in_sdk() != 0; }

struct if_qos;
struct class_info;
struct dpa_qosea_bndl_ctx;

// Groups of EA interface types (dnx_intf_types.h).
bool qosea_ea_is_bundle_kind(uint32_t t);
bool qosea_ea_is_bundle_parent(uint32_t t);
bool qosea_ea_is_subif_kind(uint32_t t);
bool qosea_ea_is_queue_group_kind(uint32_t t);


// The interfaces a record's programming is keyed by.
struct qosea_rsrc_ids {
  uint32_t target;  // ul_ifh, else ifh
  uint32_t aggr;    // ifh when it is a sub-interface under an ul_ifh, else 0
  uint32_t spi_ifh; // names the shared policy instance
};
qosea_rsrc_ids qosea_rsrc_ids_of(const if_qos *rec);

// The handle naming a record's shared policy instance: ul_ifh for the bundle kinds, else parent_ifh.
uint32_t dpa_qosea_get_spi_ifh_from_if_qos(const if_qos *rec);

// Handed to every per-class callback for one call; lives on the caller's stack.
struct dpa_qosea_rsrc_ctx {
  if_qos *rec;
  dpa_qosea_sched_params sched;
  uint32_t gp_reset_done;
  class_info *queue_class[8];  // the class that owns each queue id, to check that sharers agree
  dpa_qosea_bndl_ctx *bctx;    // bundle kinds only
};

// 0 programs, 1 de-programs; anything else is refused with 0x4f9b4400.
uint32_t dpa_qosea_resource_program(uint32_t oper, if_qos *rec);
// The port shaper of a TM port at rate_kbps with every traffic class matched.
uint32_t dnx_qosea_tm_config_port_shaper(uint32_t target, uint32_t aggr, uint32_t rate_kbps);

// Policer base and statistics ids of an ingress record. create 1 reserves, 0 releases; 0 where the mechanism does
// not apply. The statistics-id variant attaches a policer cascade entry to the interface's NPU object; its delete
// never fails its caller.
uint32_t dpa_qosea_policer_base_create(if_qos *rec, uint32_t create);
uint32_t dpa_qosea_policer_base_stat_id_create(if_qos *rec);
uint32_t dpa_qosea_policer_base_stat_id_delete(if_qos *rec);
