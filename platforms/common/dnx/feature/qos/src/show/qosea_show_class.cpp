// The class show record of one class: name and level, marks, queue and scheduler values, queue limits, the
// policer with its actions, and the WRED curves.
#include "qosea_show_class.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "dnx_intf_types.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_policy.h"
#include "qosea_hw.h"

namespace {

// This queue id marks a class without a queue. The class fill sends such an egress class to the
// parent scheduler values instead of the queue values.
constexpr uint32_t kNoQueue = 0xFFFFFFFFu;
// The limit holds for each mark group of a class and for the mark list of one police action. It
// also sizes the stack table in fill_marks.
constexpr uint32_t kMaxMarks = 4;
// A set of 64 values breaks into at most 32 separate runs, reached when every other bit is set.
constexpr uint32_t kMaxRanges = 32;
// The comparison against this bound is strict: a connection map of 63487 shows LowShaperEnabled as
// 0, and 63488 shows it as 1.
constexpr uint32_t kLowShaperConnMap = 63487;
constexpr uint32_t kUnitRatio = 22, kUnitPercent = 16;
// These are the match types of the default WRED entry. The first is used while some hardware curve
// value is not claimed by a profile, the second when the profiles claim them all.
constexpr uint32_t kWredDefaultShown = 6, kWredAllUsed = 7;

// This counts down the allocations left before a forced failure. Armed with 2, two allocations
// succeed, the third fails and the counter returns to -1, so one arming gives one failure.
int g_fail_after = -1;

bool weight_inverted() { return syspro_qosea_get_is_weight_inverted_in_ea() != 0; }
// A class-default parent: the walk gives it no queue and the show sends nothing of its own below the name.
bool default_parent(const class_info *c) {
  // Both flags are needed: a default class that is also a leaf has values of its own and must not
  // be skipped.
  return (c->class_flags & QOSEA_CF_DEFAULT) != 0 && (c->class_flags & QOSEA_CF_LEAF) == 0;
}
// The scheduler, rate profile and policer reads all take their target from here, so they address
// the same interface. A nonzero ul_ifh takes precedence over the record's own ifh.
uint32_t target_ifh(const if_qos *r) { return r->ul_ifh != 0 ? r->ul_ifh : r->ifh; }

template <class T>
T *alloc_one(const char *fn, uint32_t line) {
  // The memory comes zeroed and no constructor runs, so T has to be a plain type that free() can
  // release.
  return static_cast<T *>(qosea_show_zalloc(fn, line, sizeof(T)));
}

#define SHOW_ALLOC(T, line) alloc_one<T>(__func__, line)

// An optional 32-bit field holding v.
bool put_u32(uint32_t *&slot, uint32_t v, const char *fn, uint32_t line) {
  // The pointer doubles as the presence flag of the field: null means not shown, while an
  // allocated 0 is a real value. The old pointer is overwritten without being freed, so the slot
  // must be null on entry.
  slot = alloc_one<uint32_t>(fn, line);
  // The slot is null after a failure, so a partly filled record can still go through
  // dpa_qosea_show_class_free.
  if (slot == nullptr) return false;
  *slot = v;
  return true;
}
bool put_param(dpa_qosea_show_param_st *&slot, dpa_qosea_val_unit v, const char *fn, uint32_t line) {
  // The contract is that of put_u32: a null slot on entry, and null again after a failed
  // allocation.
  slot = alloc_one<dpa_qosea_show_param_st>(fn, line);
  if (slot == nullptr) return false;
  slot->PolicyValue = v.value;
  slot->PolicyUnit = v.unit;
  return true;
}
bool put_param(dpa_qosea_show_param_st *&slot, plwkr_param_t v, const char *fn, uint32_t line) {
  // Police data carries plwkr_param_t and the class record carries dpa_qosea_val_unit. This
  // overload brings both to the same stored form.
  return put_param(slot, dpa_qosea_val_unit{v.value, v.unit}, fn, line);
}

// ---- marks ----

enum mark_group : int { kIp, kMpls, kCos, kDei, kTc, kDc, kQg, kGroups, kNoGroup = -1 };

// The group is an index into the counts, lists and allocation lines of fill_marks, which also
// treats kTc and the groups after it as single-valued. A new group therefore has to be placed with
// the enum order in mind.
int mark_group_of(uint32_t type) {
  switch (type) {
    case PLWKR_MARK_DSCP:
    case PLWKR_MARK_PREC:
    case PLWKR_MARK_DSCP_TUNNEL:
    case PLWKR_MARK_PREC_TUNNEL:
      return kIp;
    case PLWKR_MARK_MPLS_EXP_TOPMOST:
    case PLWKR_MARK_MPLS_EXP_IMPOSITION:
      return kMpls;
    case PLWKR_MARK_COS:
    case PLWKR_MARK_COS_INNER:
      return kCos;
    case PLWKR_MARK_DEI:
      return kDei;
    case PLWKR_MARK_TRAFFIC_CLASS:
      return kTc;
    case PLWKR_MARK_DISCARD_CLASS:
      return kDc;
    case PLWKR_MARK_QOS_GROUP:
      return kQg;
    default:
      // A type without a group is left out of the record and is not an error.
      return kNoGroup;
  }
}

// Allocation lines of the groups, in the record's order IP, MPLS, CoS, DEI, traffic class, discard class, QoS group.
constexpr uint32_t kMarkLines[kGroups] = {1189, 1204, 1219, 1236, 1253, 1270, 1287};

// Works in two passes: the marks are first sorted into a stack table by group, then each group
// that has marks gets an array of exactly its size. Groups without marks keep a null array and a
// count of 0.
uint32_t fill_marks(const class_info *cls, dpa_qosea_show_class_st *rec) {
  const auto *md = static_cast<const plwkr_mark_data_t *>(cls->mark_action);
  if (md == nullptr || md->count == 0 || md->entries == nullptr) return 0;
  dpa_qosea_show_mark_st groups[kGroups][kMaxMarks] = {};
  uint32_t counts[kGroups] = {};
  for (uint32_t i = 0; i < md->count; ++i) {
    const plwkr_mark_entry_t &e = md->entries[i];
    const int g = mark_group_of(e.type);
    if (g == kNoGroup) continue;
    // Traffic class, discard class and QoS group show one value each.
    const uint32_t cap = g >= kTc ? 1 : kMaxMarks;
    // Marks beyond the cap are dropped and the first ones win: with two QoS group entries of 5 and
    // 7, only 5 is shown.
    if (counts[g] < cap) groups[g][counts[g]++] = {e.type, e.value};
    // The fourth mark of an IP, MPLS, CoS or DEI group ends the scan of the whole list, including
    // entries of other groups that follow it.
    if (g < kTc && counts[g] == kMaxMarks) break;
  }
  // The order here must match the mark_group enum, because the same index g selects the count, the
  // list and the allocation line.
  dpa_qosea_show_mark_list *lists[kGroups] = {&rec->IPMark,       &rec->MPLSMark,     &rec->CosMark, &rec->DeiMark,
                                              &rec->TrafficClass, &rec->DiscardClass, &rec->QosGroup};
  for (int g = 0; g < kGroups; ++g) {
    if (counts[g] == 0) continue;
    auto *elems = static_cast<dpa_qosea_show_mark_st *>(
        qosea_show_zalloc("dpa_qosea_fill_show_bag_for_class", kMarkLines[g], counts[g] * sizeof(dpa_qosea_show_mark_st)));
    if (elems == nullptr) return QOSEA_NO_MEMORY;
    memcpy(elems, groups[g], counts[g] * sizeof(dpa_qosea_show_mark_st));
    // Count and array are set together after the allocation succeeded. If a later group fails, the
    // earlier ones already belong to the record and are released with it.
    lists[g]->count = counts[g];
    lists[g]->elems = elems;
  }
  return 0;
}

// ---- egress queue values ----

uint32_t dpa_qosea_fill_bandwidth_param(const if_qos *r, const class_info *cls, dpa_qosea_show_class_st *rec,
                                        const dpa_qosea_sched_params *sched) {
  // Queue ids beyond the eight scheduled COS have no scheduler entry to show.
  const uint32_t cos = dpa_qosea_get_queues_offset(cls->queue_id);
  // The offset is also the index into cosq_params, so this test has to come before the read. The
  // call still succeeds and leaves the scheduler fields of the record unset.
  if (cos >= 8) return 0;
  const dpa_qosea_cosq_params &q = sched->cosq_params[cos];
  if (!put_u32(rec->HardwareMaxRateKbps, q.max_bw, __func__, 448)) return QOSEA_NO_MEMORY;
  if (!put_u32(rec->HardwareShaperPeakBurstBytes, q.shaper_burst, __func__, 456)) return QOSEA_NO_MEMORY;
  // A priority class shows neither a minimum rate nor a weight. The class fill must have set
  // PriorityLevel before this point for the test to work.
  if (rec->PriorityLevel == nullptr) {
    if (!put_u32(rec->HardwareMinRateKbps, q.min_bw, __func__, 468)) return QOSEA_NO_MEMORY;
    // Both cases take the weight the scheduler read fills: the hardware keeps one weight word per queue.
    if (!put_u32(rec->HardwareExcessBandwidthWeight, static_cast<uint32_t>(q.weight), __func__, 477))
      return QOSEA_NO_MEMORY;
  }
  // The flag belongs to the interface record, so it suppresses the network minimum for each class
  // of the policy that reaches this point, not just for the priority class.
  if ((r->misc_status_flags & QOSEA_MISC_HP_NO_POLICER) != 0) {
    QOSEA_DBG(EDM, 493, "Policy has HP class without policer, hence no net_min_bw");
  } else if (!put_u32(rec->NetworkMinBandwidthKbps, cls->service_rate.value, __func__, 498)) {
    return QOSEA_NO_MEMORY;
  }
  rec->LowShaperEnabled = sched->conn_map > kLowShaperConnMap ? 1 : 0;
  return 0;
}

// Reads the parent scheduler afresh instead of using the queue scheduler values handed to the
// class fill. The class fill returns this result directly, so queue limits and WRED are not filled
// for such a class.
uint32_t parent_class_values(const if_qos *r, const class_info *cls, dpa_qosea_show_class_st *rec) {
  QOSEA_DBG_AS(EDM, "dpa_qosea_fill_show_bag_for_class", 1630, "class_name %s has no queue. queue_id %u. Adding to show bag as parent class.",
            cls->class_name, cls->queue_id);
  // This counts as success: the record keeps what the class fill has set so far, and no hardware
  // is read.
  if (default_parent(cls)) return 0;
  dpa_qosea_parent_sched_params pp{};
  uint32_t err = dpa_qosea_tm_parent_scheduler_get(target_ifh(r), dpa_qosea_tm_get_aggr_intf(r->ifh, r->ul_ifh),
                                                   r->spi_id, dpa_qosea_get_spi_ifh_from_if_qos(r), &pp);
  if (err != 0) {
    QOSEA_DBG_AS(EDM, "dpa_qosea_fill_show_bag_for_class", 1645, "Could not get parent scheduler params rc:%d (%s)", static_cast<int>(err), cerr_strerror(err));
    return err;
  }
  err = dpa_qosea_fill_parent_schedtree(rec, &pp);
  if (err != 0) QOSEA_DBG_AS(EDM, "dpa_qosea_fill_show_bag_for_class", 1654, "dpa_qosea_fill_bandwidth_param() failed with Err=%s", cerr_strerror(err));
  return err;
}

// Kinds 0 and 2 are shown unchanged and every other kind is shown as 1, so a kind of 3 also
// appears as 1.
uint32_t queue_type_of(const class_info *cls) {
  switch (cls->queue_kind) {
    case 0:
      return 0;
    case 2:
      return 2;
    default:
      // The class records carry no queue-type modifier, so a plain queue shows as one.
      return 1;
  }
}

// Fills the queue identity, the configured limits, the hardware limit and finally the scheduler
// values. The rate profile it reads is handed back through profile, because fill_wred takes the
// hardware curves from it.
uint32_t queue_values(const if_qos *r, const class_info *cls, dpa_qosea_show_class_st *rec,
                      const dpa_qosea_sched_params *sched, intf_rate_profile *profile, bool *have_profile) {
  const char *fn = "dpa_qosea_fill_show_bag_for_class";
  // The id shown is the interface's VOQ base plus the offset of the class queue: a base of 1024
  // and an offset of 3 give 1027.
  rec->EgressQueueID = alloc_one<int32_t>(fn, 1570);
  if (rec->EgressQueueID == nullptr) return QOSEA_NO_MEMORY;
  *rec->EgressQueueID = static_cast<int32_t>(r->voq_base + dpa_qosea_get_queues_offset(cls->queue_id));
  if (!put_u32(rec->QueueType, queue_type_of(cls), fn, 1575)) return QOSEA_NO_MEMORY;
  // A configured limit of 0 means none was configured, so the field stays null.
  if (cls->cfg_queue_limit.value != 0 && !put_param(rec->ConfigQueueLimit, cls->cfg_queue_limit, fn, 1580))
    return QOSEA_NO_MEMORY;
  // The discard-class limits are shown as a pair or not at all. The pair carries one unit, taken
  // from the first limit.
  if (cls->cfg_dc_limit[0].value != 0 && cls->cfg_dc_limit[1].value != 0) {
    rec->ConfigDQueueLimit = alloc_one<dpa_qosea_show_dql_st>(fn, 1585);
    if (rec->ConfigDQueueLimit == nullptr) return QOSEA_NO_MEMORY;
    *rec->ConfigDQueueLimit = {cls->cfg_dc_limit[0].value, cls->cfg_dc_limit[1].value, cls->cfg_dc_limit[0].unit};
  }
  if (!default_parent(cls)) {
    const uint32_t target = target_ifh(r), aggr = dpa_qosea_tm_get_aggr_intf(r->ifh, r->ul_ifh);
    const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_if_qos(r);
    // Both readers take the same arguments and fill the same structure, so the platform setting
    // changes the source of the profile and nothing after it.
    const uint32_t err =
        syspro_qosea_get_fixed_tail_drop_thresh_for_red() != 0
            ? dpa_qosea_hw_rate_profile_get(target, aggr, r->spi_id, spi_ifh, cls->queue_id, profile)
            : dpa_qosea_rate_profile_get(target, aggr, r->spi_id, spi_ifh, cls->queue_id, profile);
    const char *dir = r->direction == kEgress ? "egress" : "ingress";
    if (err != 0) {
      QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_for_class", 1595, "tgt_ifh 0x%x spi_id 0x%x: Couldn't read rate_profile: class:%s, queue_id:%d, dir:%s Err=%s",
                target, static_cast<uint32_t>(r->spi_id), cls->class_name, static_cast<int>(cls->queue_id), dir,
                cerr_strerror(err));
      return err;
    }
    *have_profile = true;
    // The reference rate is the divisor of the microsecond value below, so 0 has to be rejected
    // before the division. It is also the rate that WRED thresholds are converted against.
    const uint64_t ref = cls->qlimit_ref_rate.value;
    if (ref == 0) {
      QOSEA_DBG_AS(ERR, "dpa_qosea_fill_show_bag_for_class", 1611, "class:%s, queue_id:%d, dir:%s - service_rate is %u kbps qlimit_ref_kbps is 0",
                cls->class_name, static_cast<int>(cls->queue_id), dir, cls->service_rate.value);
      return QOSEA_INCONSISTENT_DB;
    }
    // For example, 1250000 bytes at a reference of 1000000 kbps give 10000 microseconds. Both
    // allocations are made before the check; if just one succeeds, the record owns it and releases
    // it later.
    rec->HardwareQueueLimitBytes = alloc_one<uint64_t>(fn, 1615);
    rec->HardwareQueueLimitMicroseconds = alloc_one<uint64_t>(fn, 1620);
    if (rec->HardwareQueueLimitBytes == nullptr || rec->HardwareQueueLimitMicroseconds == nullptr)
      return QOSEA_NO_MEMORY;
    *rec->HardwareQueueLimitBytes = profile->max_byte;
    // bytes * 8000 / kbps in 64 bits (a 32-bit product wraps above 536870 bytes), rounded to nearest.
    *rec->HardwareQueueLimitMicroseconds = (static_cast<uint64_t>(profile->max_byte) * 8000u + ref / 2) / ref;
  }
  // Without scheduler values the record simply lacks those fields, which is not a failure.
  if (sched != nullptr && !default_parent(cls)) {
    const uint32_t err = dpa_qosea_fill_bandwidth_param(r, cls, rec, sched);
    if (err != 0) {
      QOSEA_DBG_AS(EDM, "dpa_qosea_fill_show_bag_for_class", 1679, "dpa_qosea_fill_bandwidth_param() failed with Err=%s", cerr_strerror(err));
      return err;
    }
  }
  return 0;
}

// ---- ingress policer values ----

uint32_t policer_index_of(const if_qos *r, const class_info *cls) {
  // The index the policer programming used for the class, so the read finds the same policer.
  if (dpa_qosea_is_tcam_based_npu()) return r->num_classes - cls->policer_index - r->max_hierarchy;
  // With a TCAM the result above counts back from the number of classes: 5 classes, policer_index
  // 1 and max_hierarchy 1 give 3. Without one the index is tc_val, cut to its low byte when the
  // resource manager runs in the SDK, so 0x105 becomes 5.
  const uint32_t entry = static_cast<uint32_t>(cls->tc_val);
  return rm_in_sdk() ? (entry & 0xFFu) : entry;
}

// Needs one_rate_two_color_pol to be set already, as it decides whether there is a third action.
// Without police data the action records are still allocated but stay zeroed.
uint32_t fill_actions(const plwkr_police_data_t *pd, dpa_qosea_show_class_st *rec) {
  const char *fn = "dpa_qosea_fill_show_bag_for_policer";
  rec->ConformAction = alloc_one<dpa_qosea_show_action_st>(fn, 880);
  if (rec->ConformAction == nullptr) return QOSEA_NO_MEMORY;
  uint32_t err = dpa_qosea_fill_show_policer_action(pd != nullptr ? &pd->conform : nullptr, rec->ConformAction);
  if (err != 0) return err;
  rec->ExceedAction = alloc_one<dpa_qosea_show_action_st>(fn, 890);
  if (rec->ExceedAction == nullptr) return QOSEA_NO_MEMORY;
  err = dpa_qosea_fill_show_policer_action(pd != nullptr ? &pd->exceed : nullptr, rec->ExceedAction);
  // A policer with two colors has no violate color, so ViolateAction stays null. The same return
  // passes on a failed exceed action.
  if (err != 0 || rec->one_rate_two_color_pol != 0) return err;
  rec->ViolateAction = alloc_one<dpa_qosea_show_action_st>(fn, 900);
  if (rec->ViolateAction == nullptr) return QOSEA_NO_MEMORY;
  return dpa_qosea_fill_show_policer_action(pd != nullptr ? &pd->violate : nullptr, rec->ViolateAction);
}

// Combines three sources: ids from the class record, configured rates and bursts from its police
// data, and hardware values from the policer read. The color mode is settled from them before the
// actions are filled.
uint32_t dpa_qosea_fill_show_bag_for_policer(if_qos *r, class_info *cls, dpa_qosea_show_class_st *rec) {
  const char *fn = __func__;
  if (!rm_in_sdk()) {
    // When the class has a slot pointer, the id behind it is used in place of the class's own
    // copy.
    const uint32_t id = cls->policer_id_slot != nullptr ? *cls->policer_id_slot : cls->policer_id;
    if (!put_u32(rec->PolicerBucketID, id, fn, 756)) return QOSEA_NO_MEMORY;
    rec->PolicerStatsHandle = alloc_one<uint64_t>(fn, 764);
    if (rec->PolicerStatsHandle == nullptr) return QOSEA_NO_MEMORY;
  }
  if ((cls->mqc_action & QOSEA_AF_POLICE) == 0) return 0;
  // A class that defines a shared bucket is the one other classes refer to.
  rec->IsReferred = cls->shared_pol_role == 2 ? 1 : 0;
  // The request starts zeroed, so the fields not set below go out as 0.
  dpa_qosea_policer_req req{};
  req.ifh = target_ifh(r);
  req.spi_id = r->spi_id;
  req.offset = policer_index_of(r, cls);
  req.npu_id = r->npu_id;
  // A class that is not a leaf is read as a parent policer.
  req.is_parent = (cls->class_flags & QOSEA_CF_LEAF) == 0 ? 1 : 0;
  dpa_qosea_policer_resp resp{};
  const uint32_t err = dpa_qosea_policer_get(&req, &resp);
  if (err != 0) {
    QOSEA_DBG(EDM, 740, "dpa_qosea_policer_get() failed with Err=%s", cerr_strerror(err));
    return err;
  }
  // Here the id reported by the hardware read replaces the one stored from the class record.
  if (!dpa_qosea_is_tcam_based_npu()) {
    // The slot is still null when the resource manager runs in the SDK. The null test keeps an
    // earlier allocation from being overwritten and lost.
    if (rec->PolicerBucketID == nullptr && !put_u32(rec->PolicerBucketID, 0, fn, 775)) return QOSEA_NO_MEMORY;
    *rec->PolicerBucketID = resp.policer_id;
  }
  const auto *pd = static_cast<const plwkr_police_data_t *>(cls->police_action);
  // Stands in for absent police data: the optional fields then stay null and the average rate is
  // shown as 0.
  const plwkr_param_t none{};
  const plwkr_param_t cir = pd != nullptr ? pd->conform_rate : none, cbs = pd != nullptr ? pd->conform_burst : none;
  const plwkr_param_t pir = pd != nullptr ? pd->peak_rate : none, ebs = pd != nullptr ? pd->peak_burst : none;
  if (!put_param(rec->ConfigPolicerAverageRate, cir, fn, 790)) return QOSEA_NO_MEMORY;
  if (!put_u32(rec->HardwarePolicerAverageRateKbps, resp.cir_kbps, fn, 798)) return QOSEA_NO_MEMORY;
  // The configured peak rate also decides whether the hardware peak rate is shown. The average
  // rate above has no such condition and appears even when it is 0.
  if (pir.value != 0) {
    if (!put_param(rec->ConfigPolicerPeakRate, pir, fn, 810)) return QOSEA_NO_MEMORY;
    if (!put_u32(rec->HardwarePolicerPeakRateKbps, resp.pir_kbps, fn, 818)) return QOSEA_NO_MEMORY;
  }
  if (cbs.value != 0 && !put_param(rec->ConfigPolicerConformBurst, cbs, fn, 830)) return QOSEA_NO_MEMORY;
  if (!put_u32(rec->HardwarePolicerConformBurstBytes, resp.cir_burst, fn, 838)) return QOSEA_NO_MEMORY;
  // A peak rate, an excess burst or a policer type above 1 is each enough to leave the two-color
  // mode. With an excess burst and no peak rate, the excess burst is shown, the peak rate is not,
  // and the violate action is filled.
  if (pir.value != 0 || ebs.value != 0 || cls->rates.policer_type > 1) {
    rec->one_rate_two_color_pol = 0;
    if (ebs.value != 0 && !put_param(rec->ConfigPolicerExcessBurst, ebs, fn, 850)) return QOSEA_NO_MEMORY;
    if (!put_u32(rec->HardwarePolicerExcessBurstBytes, resp.pir_burst, fn, 858)) return QOSEA_NO_MEMORY;
  } else {
    rec->one_rate_two_color_pol = 1;
  }
  // This must come after the color mode is set, since fill_actions reads it.
  return fill_actions(pd, rec);
}

// ---- WRED ----

const wred_hw_profile kNoHw{};

// The hardware curve of a value; values above 3 have none in the profile (literal zeros).
const wred_hw_profile &hw_curve(const intf_rate_profile &p, uint32_t value) {
  // The reference points into the caller's profile or at the static zero curve, so it must not
  // outlive the profile.
  return value < QOSEA_WRED_HW_CURVES ? p.wred_array[value] : kNoHw;
}

// A threshold in bytes: converted against the queue-limit reference rate unless already bytes.
uint32_t to_bytes(dpa_qosea_val_unit v, dpa_qosea_val_unit ref, dpa_qosea_show_param_st *out) {
  // The configured value is stored first. Byte values are then already final, and a failed
  // conversion leaves the configured value and unit in place.
  out->PolicyValue = v.value;
  out->PolicyUnit = v.unit;
  if (v.unit == PLWKR_UNIT_BYTES) return 0;
  plwkr_param_t b{0, PLWKR_UNIT_BYTES};
  const uint32_t err = dpa_qosea_params_convert(qosea_pack(v), qosea_pack(ref), &b, 0);
  if (err != 0) return err;
  out->PolicyValue = b.value;
  out->PolicyUnit = b.unit;
  return 0;
}

void hw_into(dpa_qosea_show_wred_st &e, const wred_hw_profile &hw) {
  e.HardwareMinThresholdBytes = hw.min_threshold;
  e.HardwareMaxThresholdBytes = hw.max_threshold;
  e.HardwareDropProbability = hw.drop_probability;
}

// Produces one entry per profile with the default curve in the last slot: three profiles give four
// entries, the default at index 3. With ECN on, the default entry is the only one.
uint32_t fill_wred(const class_info *cls, dpa_qosea_show_class_st *rec, const intf_rate_profile &profile) {
  const cfg_wred *w = dpa_qosea_class_cfg_wred(cls);
  // Either the WRED configuration or the class itself can turn ECN on.
  rec->ECNEnabled = w->ecn != 0 || cls->ecn != 0 ? 1 : 0;
  // The clamp keeps the loop and the read of the last profile inside the profiles array.
  const uint32_t curves = w->num_profiles <= QOSEA_WRED_MAX_PROFILES ? w->num_profiles : QOSEA_WRED_MAX_PROFILES;
  const uint32_t n = rec->ECNEnabled != 0 ? 1 : curves + 1;
  auto *elems = static_cast<dpa_qosea_show_wred_st *>(
      qosea_show_zalloc("dpa_qosea_fill_show_bag_for_class", 1724, n * sizeof(dpa_qosea_show_wred_st)));
  if (elems == nullptr) return QOSEA_NO_MEMORY;
  // The array is attached before it is filled, so the error returns below leak nothing. Entries
  // not reached yet are zeroed and hold a null range pointer, which the release accepts.
  rec->WRED.elems = elems;
  rec->WRED.count = n;
  // Collects the values claimed by the listed profiles. With ECN on no profile is listed, so it
  // stays 0 and the default entry shows curve 0.
  uint64_t used = 0;
  // The last slot is left for the default entry. Since n is at least 1, writing the test as i + 1
  // < n gives no pass at all for a single entry.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const dpa_qosea_wred_profile &c = w->profiles[i];
    dpa_qosea_show_wred_st &e = elems[i];
    e.WREDMatchType = dpa_qosea_xlate_wred_type_2_show_wred_type(c.type);
    // Each run takes two bytes, its lowest and then its highest value. The set 1, 2, 3, 5 becomes
    // the pairs 1-3 and 5-5.
    uint8_t pairs[2 * kMaxRanges] = {};
    uint32_t runs = 0;
    dpa_qosea_bitmap_to_minmax(c.values, pairs, kMaxRanges, &runs);
    // Keeps the reads of pairs inside the array should a larger count be reported.
    if (runs > kMaxRanges) runs = kMaxRanges;
    if (runs != 0) {
      auto *ranges = static_cast<dpa_qosea_show_range_st *>(
          qosea_show_zalloc("dpa_qosea_fill_show_bag_for_class", 1895, runs * sizeof(dpa_qosea_show_range_st)));
      if (ranges == nullptr) return QOSEA_NO_MEMORY;
      for (uint32_t k = 0; k < runs; ++k) ranges[k] = {pairs[2 * k], pairs[2 * k + 1]};
      e.WREDMatchValue.elems = ranges;
      e.WREDMatchValue.count = runs;
    }
    used |= c.values;
    uint32_t err = to_bytes(c.min, cls->qlimit_ref_rate, &e.ConfigMinThreshold);
    if (err == 0) err = to_bytes(c.max, cls->qlimit_ref_rate, &e.ConfigMaxThreshold);
    if (err != 0) return err;
    // A profile's own drop probability counts only when it is a nonzero percentage; otherwise the
    // default probability is shown.
    const dpa_qosea_val_unit prob = c.prob.unit == kUnitPercent && c.prob.value != 0 ? c.prob : w->default_prob;
    e.ConfigDropProbability = {prob.value, prob.unit};
    // The lowest value of the first run picks the hardware curve: a profile for 2 and 3 shows
    // curve 2. A profile without values shows zeros.
    hw_into(e, runs != 0 ? hw_curve(profile, pairs[0]) : kNoHw);
  }
  dpa_qosea_show_wred_st &d = elems[n - 1];
  // Unless the default type is the configured default, the thresholds come from the last profile.
  // This looks at curves rather than n, so it also holds with ECN on, when that profile has no
  // entry of its own.
  const bool from_last = curves != 0 && w->default_type != QOSEA_WRED_TYPE_DEFAULT_CFG;
  const dpa_qosea_val_unit dmin = from_last ? w->profiles[curves - 1].min : w->default_min;
  const dpa_qosea_val_unit dmax = from_last ? w->profiles[curves - 1].max : w->default_max;
  uint32_t err = to_bytes(dmin, cls->qlimit_ref_rate, &d.ConfigMinThreshold);
  if (err == 0) err = to_bytes(dmax, cls->qlimit_ref_rate, &d.ConfigMaxThreshold);
  if (err != 0) return err;
  d.ConfigDropProbability = {w->default_prob.value, w->default_prob.unit};
  // Assume that no value is free; the loop corrects this at the first value no profile claims.
  // With profiles for 0 and 1, value 2 is free, so the type becomes 6 and curve 2 is shown. If
  // none is free, the hardware fields stay 0.
  d.WREDMatchType = kWredAllUsed;
  for (uint32_t v = 0; v < QOSEA_WRED_HW_CURVES; ++v) {
    if ((used & (1ull << v)) == 0) {
      d.WREDMatchType = kWredDefaultShown;
      hw_into(d, profile.wred_array[v]);
      break;
    }
  }
  return 0;
}

}  // namespace

void qosea_show_fail_alloc_after(int n) { g_fail_after = n; }

// Everything the record owns is allocated here with calloc, which is why the release can use plain
// free() throughout.
void *qosea_show_zalloc(const char *fn, uint32_t line, size_t size) {
  void *p = nullptr;
  // A forced failure leaves p null and so takes the same print and return path as a real one.
  if (g_fail_after == 0) {
    g_fail_after = -1;
  } else {
    if (g_fail_after > 0) --g_fail_after;
    p = calloc(1, size);
  }
  if (p == nullptr)
    QOSEA_DBG_AS(ERR, "qosea_show_zalloc", 76, "Unable to allocate memroy in funcion %s() line %u alloc_sz %zd", fn,
                 line, static_cast<ssize_t>(size));
  return p;
}

uint32_t dpa_qosea_xlate_wred_type_2_show_wred_type(uint32_t type) { return type < 7 ? type : 7; }

uint32_t dpa_qosea_fill_parent_schedtree(dpa_qosea_show_class_st *rec, const dpa_qosea_parent_sched_params *pp) {
  if (rec == nullptr || pp == nullptr) return QOSEA_INVALID_INPUT;
  if (!put_u32(rec->HardwareMaxRateKbps, pp->max_bw, __func__, 534)) return QOSEA_NO_MEMORY;
  if (!put_u32(rec->HardwareShaperPeakBurstBytes, pp->shaper_burst, __func__, 542)) return QOSEA_NO_MEMORY;
  // As with queue values, a priority class shows no minimum rate and no weight.
  if (rec->PriorityLevel == nullptr) {
    // All ones in the read-back is shown as a minimum rate of 0.
    const uint32_t min = pp->min_bw == 0xFFFFFFFFu ? 0 : pp->min_bw;
    if (!put_u32(rec->HardwareMinRateKbps, min, __func__, 554)) return QOSEA_NO_MEMORY;
    // The parent scheduler's read-back holds no weight: only inverted weights have a value to show (1).
    if (weight_inverted() && !put_u32(rec->HardwareExcessBandwidthWeight, 1, __func__, 569)) return QOSEA_NO_MEMORY;
  }
  return 0;
}

// The first action alone decides the type shown. Marks are collected only when that action is a
// mark, and out is overwritten without releasing marks it may already hold.
uint32_t dpa_qosea_fill_show_policer_action(const plwkr_police_list_t *list, dpa_qosea_show_action_st *out) {
  if (out == nullptr) return QOSEA_INVALID_INPUT;
  *out = {};
  // The buffer is taken at full size before the type is known, so even a transmit or drop action
  // fails when memory is short.
  auto *marks =
      static_cast<dpa_qosea_show_mark_st *>(qosea_show_zalloc(__func__, 599, kMaxMarks * sizeof(dpa_qosea_show_mark_st)));
  if (marks == nullptr) return QOSEA_NO_MEMORY;
  uint32_t copied = 0;
  if (list != nullptr && list->count != 0 && list->actions != nullptr) {
    const plwkr_police_action_t &a = list->actions[0];
    switch (a.type) {
      case PLWKR_POLICE_TRANSMIT:
      case PLWKR_POLICE_DROP:
        out->ActionType = a.type;
        break;
      case PLWKR_POLICE_MARK:
        out->ActionType = a.type;
        for (uint32_t i = 0; i < list->count && copied < kMaxMarks; ++i) {
          const plwkr_police_action_t &m = list->actions[i];
          // Entries without a mark type take no slot, so the marks shown stay contiguous.
          if (m.mark_type == 0) continue;
          marks[copied++] = {m.mark_type, m.value};
          QOSEA_DBG(EDM, 631, "Copied policer action type %u, mark type %u and mark value %u to show bag", a.type,
                    m.mark_type, static_cast<uint32_t>(m.value));
        }
        break;
      default:
        out->ActionType = 0;
        break;
    }
  }
  // Without marks the buffer is given back, so a count of 0 goes with a null array.
  if (copied == 0) {
    free(marks);
    return 0;
  }
  out->Mark.count = copied;
  out->Mark.elems = marks;
  return 0;
}

// Fills the record in dependent steps. Name, show flags, marks and configured values come first;
// then an egress class gets queue or parent scheduler values, while an ingress class with a police
// action gets its policer. WRED comes last because it needs the rate profile read with the queue
// values. An error returns at once and leaves what was filled so far in the record.
uint32_t dpa_qosea_fill_show_bag_for_class(if_qos *r, class_info *cls, void *, dpa_qosea_show_class_st *rec,
                                           const dpa_qosea_sched_params *sched) {
  if (r == nullptr || cls == nullptr || rec == nullptr) {
    QOSEA_DBG(ERR, 1028, "Invalid input: if_qos %p class %p", static_cast<void *>(r), static_cast<void *>(cls));
    return QOSEA_INCONSISTENT_DB;
  }
  // An interface record marked out of sync has its configuration restored first, since the values
  // below are read from it. If that fails, rec still holds its earlier content.
  if ((r->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC_B) != 0) {
    const uint32_t err = dpa_qosea_policy_pi_cfg_restore(r);
    if (err != 0) return err;
  }
  // This releases the result of an earlier fill, so rec must be zeroed or previously filled. An
  // uninitialized record would pass stray pointers to free().
  dpa_qosea_show_class_free(rec);
  rec->ClassLevel = cls->level;
  char *name = static_cast<char *>(qosea_show_zalloc(__func__, 1060, 64));
  if (name == nullptr) return QOSEA_NO_MEMORY;
  memcpy(name, cls->class_name, 63);  // 64-byte buffer, zeroed: at most 63 characters
  rec->ClassName = name;

  const bool egress = r->direction == kEgress;
  const bool bundle = is_bundle_type(r->ea_intf_type);
  // Such a class returns success with just its name and level; the show flags stay 0.
  if (egress && r->is_tc_range != 0 && cls->cdef_flag != 0 && strcmp(cls->class_name, "class-default") == 0 &&
      !rm_in_sdk()) {
    QOSEA_DBG(EDM, 1073, "TC range class-def cid: %s, Skip filling bag.", cls->class_name);
    return 0;
  }
  rec->show_min_rate = 1;
  rec->show_queuing = 1;
  if (rm_in_sdk()) {
    // With the resource manager in the SDK, an egress marking policy hides the queuing part and
    // keeps the minimum rate flag. Other policies do the reverse.
    if (egress && r->marking != 0) {
      rec->show_queuing = 0;
    } else {
      rec->show_queuing = 1;
      rec->show_min_rate = 0;
    }
  }
  uint32_t err = 0;
  if (r->ea_intf_type != DNX_QOSEA_BUNDLE_MEMBER_IF) {
    err = fill_marks(cls, rec);
    if (err != 0) return err;
  }
  // For a bundle the configured rates, queue values and WRED are left out, while marks and an
  // ingress policer can still be shown.
  if (!bundle) {
    if (cls->cfg_min_bw.value != 0 && !put_param(rec->ConfigMinRate, cls->cfg_min_bw, __func__, 1300))
      return QOSEA_NO_MEMORY;
    if (cls->cfg_shape_pir.value != 0 && !put_param(rec->ConfigMaxRate, cls->cfg_shape_pir, __func__, 1310))
      return QOSEA_NO_MEMORY;
    if (cls->cfg_shape_burst.value != 0 &&
        !put_param(rec->ConfigShaperPeakBurst, cls->cfg_shape_burst, __func__, 1320))
      return QOSEA_NO_MEMORY;
    if (cls->shape_burst.value != 0 && !put_param(rec->ResolvedShaperPeakBurst, cls->shape_burst, __func__, 1330))
      return QOSEA_NO_MEMORY;
    // Presence follows the action flag and not the value, so a configured 0 is shown here, unlike
    // the rates above.
    if ((cls->mqc_action & QOSEA_AF_BW_REM) != 0) {
      if (!put_u32(rec->ConfigExcessBandwidthPercent, cls->cfg_bw_rem.value, __func__, 1340)) return QOSEA_NO_MEMORY;
      // A unit of 22 is shown as 16 and any other unit as 15.
      const uint32_t unit = cls->cfg_bw_rem.unit == kUnitRatio ? kUnitPercent : 15;
      if (!put_u32(rec->ConfigExcessBandwidthUnit, unit, __func__, 1345)) return QOSEA_NO_MEMORY;
    }
    if ((cls->mqc_action & QOSEA_AF_PRIORITY) != 0) {
      // Levels 1 to 6 are shown as 0 to 5, and anything else as 6. This has to be stored before
      // the scheduler values are filled, because they test PriorityLevel for null.
      const uint32_t p = cls->prio_level >= 1 && cls->prio_level <= 6 ? cls->prio_level - 1 : 6;
      if (!put_u32(rec->PriorityLevel, p, __func__, 1360)) return QOSEA_NO_MEMORY;
    }
  }
  // Starts zeroed and is read only for classes with queue values, so WRED on other classes shows
  // hardware thresholds of 0.
  intf_rate_profile profile{};
  bool have_profile = false;
  if (egress && r->marking == 0 && !bundle) {
    if (cls->queue_id == kNoQueue) return parent_class_values(r, cls, rec);
    err = queue_values(r, cls, rec, sched, &profile, &have_profile);
    if (err != 0) return err;
  }
  // The policer-shown bit has no writer but this fill, so it does not gate the values: gating on it would hide
  // the policer of the first class ever shown.
  if (!egress && (cls->mqc_action & QOSEA_AF_POLICE) != 0 && r->ea_intf_type != DNX_QOSEA_BUNDLE_MEMBER_IF) {
    err = dpa_qosea_fill_show_bag_for_policer(r, cls, rec);
    if (err != 0) {
      QOSEA_DBG(ERR, 1696, "Fill policer parameters failed, error %s", cerr_strerror(err));
      return err;
    }
  }
  if (bundle) return 0;
  // The fill writes this mark into the interface record, so showing a class is not purely a read.
  r->pol_shown |= 1;
  if ((cls->mqc_action & QOSEA_AF_WRED) == 0) return 0;
  return fill_wred(cls, rec, profile);
}

namespace {
void free_marks(dpa_qosea_show_mark_list &l) {
  free(l.elems);
  l = {};
}
void free_action(dpa_qosea_show_action_st *a) {
  // The mark array hangs off the action record, so it has to be freed before the record itself.
  if (a != nullptr) free(a->Mark.elems);
  free(a);
}
}  // namespace

// Fields that were not filled are null, which free() accepts, so this works at any stage of the
// fill. The record is zeroed at the end and can then be filled or released again. A new pointer
// field must be added here or it leaks.
void dpa_qosea_show_class_free(dpa_qosea_show_class_st *rec) {
  if (rec == nullptr) return;
  free(const_cast<char *>(rec->ClassName));
  for (dpa_qosea_show_mark_list *l : {&rec->IPMark, &rec->CommonMark, &rec->MPLSMark, &rec->TrafficClass,
                                      &rec->DiscardClass, &rec->QosGroup, &rec->CosMark, &rec->DeiMark})
    free_marks(*l);
  free(rec->EgressQueueID);
  free(rec->QueueType);
  free(rec->PriorityLevel);
  free(rec->ConfigMaxRate);
  free(rec->HardwareMaxRateKbps);
  free(rec->ConfigMinRate);
  free(rec->HardwareMinRateKbps);
  free(rec->ConfigExcessBandwidthPercent);
  free(rec->ConfigExcessBandwidthUnit);
  free(rec->HardwareExcessBandwidthWeight);
  free(rec->NetworkMinBandwidthKbps);
  free(rec->ConfigQueueLimit);
  free(rec->ConfigDQueueLimit);
  free(rec->HardwareQueueLimitBytes);
  free(rec->HardwareQueueLimitMicroseconds);
  free(rec->PolicerBucketID);
  free(rec->PolicerStatsHandle);
  free(rec->ConfigPolicerAverageRate);
  free(rec->HardwarePolicerAverageRateKbps);
  free(rec->ConfigPolicerPeakRate);
  free(rec->HardwarePolicerPeakRateKbps);
  free(rec->ConfigPolicerConformBurst);
  free(rec->HardwarePolicerConformBurstBytes);
  free(rec->ConfigPolicerExcessBurst);
  free(rec->HardwarePolicerExcessBurstBytes);
  free_action(rec->ConformAction);
  free_action(rec->ExceedAction);
  free_action(rec->ViolateAction);
  // The range arrays are reachable only through the entries, so they go before the entry array.
  for (uint32_t i = 0; rec->WRED.elems != nullptr && i < rec->WRED.count; ++i) free(rec->WRED.elems[i].WREDMatchValue.elems);
  free(rec->WRED.elems);
  free(rec->ConfigShaperPeakBurst);
  free(rec->ResolvedShaperPeakBurst);
  free(rec->HardwareShaperPeakBurstBytes);
  *rec = {};
}
