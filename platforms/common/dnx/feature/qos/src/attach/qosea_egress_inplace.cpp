// The hardware half of an in-place egress policy change: the queues, VOQs, destination maps and policers stay; the
// rate profiles, the schedulers and the interface-level TM settings follow the new class list.
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_modify.h"
#include "qosea_hw.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {

// Size of the profile set, and so the bound a class's queue_id must pass before it may index that
// set.
constexpr uint32_t kQueues = 8;
constexpr uint32_t kVoqStatsCounters = 28;
// Bits 7 and 6 set. An egress update puts this value in the record before the class walk, and the
// VOQ ips profile call later programs whatever the record then holds.
constexpr uint8_t kDefaultPrioBmap = 0xC0;

// Lives on the updater's stack for one update.
struct egress_update_ctx {
  // Borrowed from the caller. The class walk writes to it too, so it carries the traffic-class
  // range from the classes back to the update.
  if_qos *rec;
  qosea_rsrc_ids ids;
  // Filled leaf by leaf during the walk and handed to the hardware in one call near the end of the
  // update.
  dpa_qosea_sched_params sched;
  // Indexed by queue_id. The whole set is written at once, so a queue that no class touches keeps
  // what the profile init gave it.
  intf_rate_profile profiles[kQueues];
  uint32_t gp_reset_done;
};

bool has(const class_info *c, uint32_t bit) { return (c->mqc_action & bit) != 0; }
bool is_leaf(const class_info *c) { return (c->class_flags & QOSEA_CF_LEAF) != 0; }

// Puts the grandparent shaper back to the full interface rate. The flag it sets limits this to one
// reset per update, however many classes the walk visits.
void grandparent_reset(egress_update_ctx *u) {
  if_qos *r = u->rec;
  QOSEA_DBG(ACTION, __LINE__,
            "Grand Parent shaper is being reset for ifh 0x%x ul_ifh 0x%x tgt_ifh 0x%x aggr_intf 0x%x spi_id 0x%lx "
            "spi_ifh 0x%x",
            r->ifh, r->ul_ifh, u->ids.target, u->ids.aggr, (unsigned long)r->spi_id, u->ids.spi_ifh);
  dpa_qosea_parent_sched_params pp{};
  pp.gp_max_bw = dpa_qosea_kbps_sat32(r->intf_kbps);
  dpa_qosea_tm_parent_scheduler_update(u->ids.target, u->ids.aggr, r->spi_id, u->ids.spi_ifh, &pp, 1, 0);
  u->gp_reset_done = 1;
}

// The leaf's queue: its profile in the set and its scheduler entry, as the first programming fills them.
void leaf_gather(egress_update_ctx *u, class_info *c) {
  intf_rate_profile &prof = u->profiles[c->queue_id];
  const intf_rate_profile leaf = dpa_qosea_leaf_rate_profile(u->rec, c);
  prof.max_byte = leaf.max_byte;
  prof.max_desc = dpa_qosea_get_qdesc_from_qsize(leaf.max_byte);
  // Without WRED on the class, the ECN and WRED fields keep their values from the profile init.
  if (has(c, QOSEA_AF_WRED)) {
    prof.ecn = leaf.ecn;
    memcpy(prof.wred_array, leaf.wred_array, sizeof prof.wred_array);
  }
  dpa_qosea_leaf_cosq_params(u->rec, c, &u->sched);
}

}  // namespace

// Clamps instead of truncating: 4294967296 kbps would wrap to 0 in a plain cast, but comes back as
// 4294967295 with a trace row.
uint32_t dpa_qosea_kbps_sat32(uint64_t kbps) {
  if (kbps <= 0xFFFFFFFFull) return static_cast<uint32_t>(kbps);
  QOSEA_TRC_EVT(qosea::tp::pmod_kbps_saturated, kbps);
  return 0xFFFFFFFFu;
}

// Callback for each class of the walk. Leaves are only collected into the context for the later
// bulk writes, while the parent and grandparent calls are made at once, during the walk. A nonzero
// return reports the class as failed.
uint32_t dpa_qosea_per_class_cosq_cfg_gather(class_info *c, void *user) {
  auto *u = static_cast<egress_update_ctx *>(user);
  if (c == nullptr || u == nullptr || u->rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid args in %s class_info - 0x%x context - 0x%x ", __func__,
              (unsigned)(uintptr_t)c, (unsigned)(uintptr_t)u);
    return QOSEA_INVALID_INPUT;
  }
  if_qos *r = u->rec;
  // Must come before the queue_id range check below, since that check and the profile index use
  // the replaced value.
  if (r->queueing && r->is_etm_enabled) c->queue_id = c->etm_queue;
  if (!syspro_qosea_get_is_rm_in_sdk()) {
    if (c->is_tc_range) {
      r->is_tc_range = c->is_tc_range;
      r->match_flags = c->match_flags;
      r->class_id = static_cast<uint8_t>(c->class_id & 0xFF);
    }
    // Once a range class has set the record's flag, class-default is left out, and its queue keeps
    // the initial profile. This relies on the range class being visited before class-default.
    if ((c->is_tc_range || r->is_tc_range) && strcmp(c->class_name, "class-default") == 0) {
      QOSEA_DBG(ACTION, __LINE__, "Skip programming is_tc_range %u match_flag %u class-name: %s", r->is_tc_range,
                r->match_flags, c->class_name);
      return 0;
    }
  }
  if (r->direction != kEgress) return 0;
  if (!r->marking) {
    // With one level and one class on a main interface, the class's own shaper goes to the
    // grandparent. Other policies on such an interface get the grandparent reset instead. Marking
    // policies and sub-interfaces change neither.
    if (r->max_hierarchy == 1 && r->num_classes == 1 && !qosea_ea_is_subif_kind(r->ea_intf_type)) {
      if (has(c, QOSEA_AF_SHAPE)) dpa_qosea_tm_cfg_grandparent(r, c);
    } else if (!qosea_ea_is_subif_kind(r->ea_intf_type) && !u->gp_reset_done) {
      grandparent_reset(u);
    }
  }
  // The bound protects the eight-entry profile array from an out-of-range index.
  if (is_leaf(c) && c->queue_id < kQueues) {
    leaf_gather(u, c);
    return 0;
  }
  const uint32_t err = dpa_qosea_tm_cfg_parent(r, c);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Parent cfg failed class_name %s ifh 0x%x rc 0x%x", c->class_name, r->ifh, err);
    return err;
  }
  return 0;
}

// Runs in three stages: defaults for the profiles and scheduler, a class walk that overlays the
// new policy, then the interface-level writes. An error return leaves the complete flag unset by
// this call, though earlier writes stay in place.
uint32_t dpa_qosea_egress_policy_mod_resource_update(if_qos *r) {
  if (r == nullptr) return QOSEA_INVALID_INPUT;
  if (qosea_ea_is_bundle_parent(r->ea_intf_type)) {
    // A bundle parent has nothing to program here, yet it must still be marked complete.
    r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
    QOSEA_DBG(ACTION, __LINE__, "No resource mod-update needed for bundle parent");
    return 0;
  }
  egress_update_ctx u;
  // The grandparent flag has to start at zero, or the reset would be skipped.
  memset(&u, 0, sizeof u);
  u.rec = r;
  u.ids = qosea_rsrc_ids_of(r);
  dpa_qosea_policy_scheduler_init(&u.sched, dpa_qosea_kbps_sat32(r->intf_kbps));
  uint32_t err = dpa_qosea_intf_rate_profiles_init(u.ids.target, u.ids.aggr, r->spi_id, u.ids.spi_ifh, u.profiles);
  if (err != 0) return err;
  if (r->direction == kEgress) r->cos_prio_bmap = kDefaultPrioBmap;
  // The traffic-class range is taken afresh from the new classes.
  const uint32_t old_tc_range = r->is_tc_range;
  // The walk only ever sets these fields. Without the clearing, a range that the new policy
  // dropped would stay in force and class-default would still be skipped.
  r->is_tc_range = 0;
  r->match_flags = 0;
  if ((err = dpa_qosea_class_list_walk(r, dpa_qosea_per_class_cosq_cfg_gather, &u)) != 0) {
    r->is_tc_range = old_tc_range;
    return err;
  }
  // Ingress ends after the walk; everything below is egress only, including both status flags.
  if (r->direction != kEgress) return 0;
  if (!syspro_qosea_get_is_rm_in_sdk()) {
    if (r->is_tc_range) {
      err = dpa_qosea_cos_tc_config(u.ids.target, u.ids.aggr, r->spi_id, u.ids.spi_ifh, r->is_tc_range, r->match_flags,
                                    r->ul_ifh, 0, 0);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update failed ifh 0x%x spi_id 0x%lx spi_ifh 0x%x rc:%d (%s)",
                  u.ids.target, (unsigned long)r->spi_id, u.ids.spi_ifh, (int)err, cerr_strerror(err));
        return err;
      }
    } else {
      QOSEA_DBG(ACTION, __LINE__, "Remove case:set all TC to 0");
      err = dpa_qosea_cos_tc_config(u.ids.target, u.ids.aggr, r->spi_id, u.ids.spi_ifh, 0, 0, r->ul_ifh, 0, 0);
      if (err != 0)
        QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update failed ifh 0x%x spi_id 0x%lx spi_ifh 0x%x rc:%d (%s)",
                  u.ids.target, (unsigned long)r->spi_id, u.ids.spi_ifh, (int)err, cerr_strerror(err));
    }
  }
  // Signed arithmetic, because the result may be negative: an adjust of 20 with an accounting
  // value of 24 gives -4.
  const int32_t adjust = static_cast<int32_t>(syspro_qosea_get_ingress_voq_packet_len_adjust());
  if ((err = dpa_qosea_intf_voq_compensation_set(u.ids.target, u.ids.aggr, r->spi_id, u.ids.spi_ifh,
                                                  adjust - static_cast<int32_t>(r->accounting_value))) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_intf_voq_compensation_set failed for ifh 0x%x rc %d ", u.ids.target, (int)err);
    return err;
  }
  if ((err = dpa_qosea_intf_voq_ips_profile_set(u.ids.target, u.ids.aggr, r->spi_id, u.ids.spi_ifh,
                                                 r->cos_prio_bmap)) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_intf_voq_ips_profile_set failed for ifh 0x%x rc %d ", u.ids.target, (int)err);
    return err;
  }
  r->hw_status_flag |= QOSEA_HW_RESOURCES_PROGRAMMED;
  if ((err = dpa_qosea_intf_rate_profiles_update(u.ids.target, u.ids.aggr, r->spi_id, u.ids.spi_ifh, u.profiles)) != 0)
    return err;
  // Three cases: a sub-interface with an aggregate looks up the local parent of that aggregate,
  // one without an aggregate uses the record's own ifh, and with no ul_ifh the parent stays 0.
  uint32_t parent = 0;
  if (u.ids.aggr != 0 && r->ul_ifh != 0) {
    const int perr = ifh_2_local_parent_ifh(u.ids.aggr, &parent);
    if (perr != 0) {
      QOSEA_DBG(ERR, __LINE__, "ifh_2_local_parent_ifh failed for SUB IFH(0x%x)", u.ids.aggr);
      return static_cast<uint32_t>(perr);
    }
  } else if (r->ul_ifh != 0) {
    parent = r->ifh;
  }
  // Unlike the first programming, the 8-priority mode applies to sub-interfaces as well.
  if ((err = dpa_qosea_tm_scheduler_update(u.ids.target, u.ids.aggr, parent, r->spi_id, u.ids.spi_ifh, &u.sched,
                                            dpa_qosea_is_8p_mode())) != 0) {
    QOSEA_DBG(ERR, __LINE__, "tm_scheduler_update failed for ifh 0x%x ul_ ifh 0x%x pmap %s npu_id %d dir %s rc: %s",
              r->ifh, r->ul_ifh, r->policy_name, r->npu_id, "egress", cerr_strerror(err));
    QOSEA_STRC_ERR(qosea::tp::actn_err_egress_policy_mod_resource_update, r->ifh, r->ul_ifh, r->policy_name, r->npu_id,
                   r->direction, err);
    return err;
  }
  uint32_t voq = 0;
  // The VOQ survives the policy change, so its counters would carry over from the old policy. They
  // are cleared only after the scheduler update has succeeded.
  if ((err = dpa_qosea_voq_stats_key_get(u.ids.target, r->ul_ifh, r->spi_id, u.ids.spi_ifh, &voq)) != 0) return err;
  uint8_t unit = 0, core = 0;
  dpa_qosea_voq_to_npu_core(u.ids.target, voq, &unit, &core);
  srm_dpa_dpc_voq_stats_clear(voq, unit, core, 0);
  r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
  return 0;
}
