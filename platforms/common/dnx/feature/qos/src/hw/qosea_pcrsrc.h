// Per-class resources of a record: what each class of a walked policy needs (marks, a policer id and its
// programming, a leaf queue's rate profile and scheduler entry, a parent or grandparent shaper) and their removal.
// The class-list walk of the resource programming calls the two callbacks; the leaf queues' scheduler values are
// gathered in the resource context and programmed there in one update.
#pragma once

#include <stdint.h>

#include "qosea.h"
#include "qosea_core.h"

struct if_qos;
struct dpa_qosea_rsrc_ctx;
struct dpa_qosea_policer_create_req;

// Class-walk callbacks. user: the dpa_qosea_rsrc_ctx of the call (cfg), or anything whose first word is the
// record (uncfg). 0x4f9b8200 for null arguments.
uint32_t dpa_qosea_per_class_rsrc_cfg(class_info *cls, void *user);
uint32_t dpa_qosea_per_class_rsrc_uncfg(class_info *cls, void *user);

// The class's policer: created (policers in the SDK, or peering mode) or re-programmed (else), and its id.
uint32_t dpa_qosea_policer_resource_cfg(if_qos *rec, class_info *cls);
// The id of the class's policer into its policer-id slot (0 when the read fails); *index gets the policer index.
uint32_t dpa_qosea_policer_id_assign(if_qos *rec, class_info *cls, uint32_t *index);
// Forward words and discard-class values of the three categories from the class's police actions.
void dpa_qosea_set_policer_actions(const class_info *cls, dpa_qosea_policer_create_req *req);

// A leaf queue's rate profile and its scheduler entry (queue_id 0..7), as the class asks for them; the entry's
// priority also goes into the record's cos_prio_bmap.
intf_rate_profile dpa_qosea_leaf_rate_profile(const if_qos *rec, const class_info *cls);
void dpa_qosea_leaf_cosq_params(if_qos *rec, const class_info *cls, dpa_qosea_sched_params *sched);
uint32_t dpa_qosea_tm_cfg_leaf(if_qos *rec, class_info *cls, dpa_qosea_rsrc_ctx *ctx);
uint32_t dpa_qosea_tm_cfg_parent(if_qos *rec, class_info *cls);
uint32_t dpa_qosea_tm_cfg_grandparent(if_qos *rec, class_info *cls);
void dpa_qosea_tm_uncfg_leaf(if_qos *rec, class_info *cls);

// Police actions take over the class's discard-class mark (policers in the SDK): a TRANSMIT becomes a MARK of
// the discard class, and the mark entry records that a policer sets it. 0x4f9ba000 for null arguments.
uint32_t dpa_qosea_merge_mark_police_actns(dpa_qosea_police_act *first, dpa_qosea_mark_rec *marks);
uint32_t dpa_qosea_merge_mark_police(class_info *cls);

// The queue limit of a policed class without a configured one, by interface rate and priority.
uint32_t qosea_policed_qlimit_bytes(uint64_t intf_kbps, bool level1_priority);
