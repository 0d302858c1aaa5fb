// First resolution pass: per class, the hierarchy rules, the class's entry, its traffic-class marks, shaper and
// policers, the references of priority classes and the priority rates propagated to the ancestors.
#include <stdio.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kMaxShaperBurst = 65535;
// In bytes; used when the shaper's configured burst has no valid unit.
constexpr uint32_t kDefaultShaperBurst = 32768;
constexpr uint32_t kMaxPpsConform = 66000000;
constexpr uint32_t kDefaultBurstMs = 10;
// Size of the per-core policer array in a class entry, and so the bound for every core index used
// here.
constexpr uint32_t kPerCoreRecords = 2;
constexpr uint32_t kBundleCoreTypes = DNX_QOSEA_BUNDLE_TYPES | DNX_QOSEA_TYPE_BIT(DNX_QOSEA_BUNDLE_MEMBER_IF);


// Adds without wrapping. For a = 4294967290 and b = 10 the threshold is 4294967285, a lies above
// it, and the result is 0xFFFFFFFF.
uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// A walker-stored mark value may name a level variable.
uint32_t mark_value(const plwkr_mark_entry_t &e, const plwkr_walk_stack_t *stack, uint32_t depth) {
  // Bit 15 marks a variable reference, which is looked up for the walk's current depth. Without
  // the bit the stored number is the mark itself.
  if ((e.value & 0x8000u) != 0) return plwkr_get_var_uint8_val(e.value, stack, depth);
  return e.value;
}

// Working state for one class of the walk. initial_class builds it, and the scan and resolve
// helpers share it; it borrows its pointers and must not outlive the callback.
struct class_scan {
  resolver_ctx *r;
  plwkr_walk_stack_t *stack;
  uint32_t depth;
  class_info *ci;
  const char *pname;
  const char *cname;
  bool marked_tc = false;
  uint32_t mark_actions = 0;  // a class record keeps its first and QOSEA_CLASS_EXTRA_MARKS more
};

// Checks one mark against the class's place in the policy. class-default may mark only 0, and
// other classes only nonzero values. A qos-group mark passes through the same leaf and zero rules
// but is not entered in the usage table.
uint32_t tc_mark_check(class_scan &s, uint32_t type, uint32_t value) {
  resolver_ctx *r = s.r;
  class_info *ci = s.ci;
  const bool cdef = (ci->class_flags & QOSEA_CF_DEFAULT) != 0;
  uint32_t err = 0;
  if ((ci->class_flags & QOSEA_CF_LEAF) == 0) {
    QOSEA_DBG(ERR, __LINE__, "mark of traffic-class is only allowed in leaf classes");
    err = QOSEA_RES_TC_MARK_NOT_LEAF;
  } else if (cdef && value != 0) {
    QOSEA_DBG(ERR, __LINE__, "Only CLASS-DEFAULT may mark traffic-class 0");
    err = QOSEA_RES_TC_MARK_CDEF;
  } else if (!cdef && value == 0) {
    QOSEA_DBG(ERR, __LINE__, "mark of traffic-class 0 is reserved for class-default");
    err = QOSEA_RES_TC_MARK_ZERO;
  } else if (type == PLWKR_MARK_TRAFFIC_CLASS) {
    // Matches the size that the prep clears: with 9 class slots the array has 8 words and takes
    // values 0 to 7.
    const uint32_t size = r->num_class_slots > 0 ? r->num_class_slots - 1 : 0;
    // The usage array has one word per value it can hold; a larger value must not index it.
    if (value >= size) {
      QOSEA_DBG(ERR, __LINE__, "mark of traffic-class value %u is out of range (%u)", value, size);
      err = QOSEA_RES_TC_MARK_RANGE;
    } else if (r->traffic_class_usage_array[value] != 0) {
      QOSEA_DBG(ERR, __LINE__, "mark of traffic-class value %u was already used by another class", value);
      err = QOSEA_RES_TC_MARK_USED;
    } else {
      // The class id doubles as the in-use sign, with 0 meaning free. A second mark of the same
      // value is therefore refused even within one class.
      r->traffic_class_usage_array[value] = ci->class_id;
      ++r->traffic_class_usage_count;
    }
  }
  if (err != 0) {
    QOSEA_STRC_ERR(qosea::tp::rate_err_initial_class_tc_mark, s.pname, s.cname, value);
    return err;
  }
  // Also reached for an accepted qos-group mark, which thus satisfies the mandatory-mark rule that
  // initial_class applies after the scan.
  s.marked_tc = true;
  return 0;
}

uint32_t mark_scan(class_scan &s, const plwkr_mark_data_t *m) {
  resolver_ctx *r = s.r;
  // With resource management in the SDK the marks are not checked here at all.
  if (m == nullptr || syspro_qosea_get_is_rm_in_sdk()) return 0;
  const bool etm_q = r->is_egress_q_on_etm != 0;
  // Without ETM queues, marks are checked only in a direction other than 1 and on an NPU that is
  // not TCAM based.
  if (!etm_q && !(r->direction != 1 && !dpa_qosea_is_tcam_based_npu())) return 0;
  for (uint32_t i = 0; i < m->count && m->entries != nullptr; ++i) {
    // The type may itself be a variable, so it is resolved before it is compared.
    const uint32_t type = plwkr_get_var_uint32_val(m->entries[i].type, s.stack, s.depth);
    if (type != PLWKR_MARK_TRAFFIC_CLASS && type != PLWKR_MARK_QOS_GROUP) continue;
    // With queues on the ETM a traffic-class mark only sets a flag on the class; its value is
    // neither checked nor counted as used.
    if (etm_q) {
      if (type == PLWKR_MARK_TRAFFIC_CLASS) s.ci->mqc_action |= QOSEA_AF_TC_MARK_ETM;
      continue;
    }
    uint32_t err = tc_mark_check(s, type, mark_value(m->entries[i], s.stack, s.depth));
    if (err != 0) return err;
  }
  return 0;
}

uint32_t shape_resolve(class_scan &s, const plwkr_shape_data_t *shape) {
  resolver_ctx *r = s.r;
  class_info *ci = s.ci;
  if (shape == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s : shape_info is NULL", s.pname, s.cname);
    QOSEA_STRC_ERR(qosea::tp::rate_err_shape_resolve_input, s.pname, s.cname);
    return QOSEA_NULL_POINTER;
  }
  // Refuses a shaper in a flat sub-interface policy or in the lower level of a two-level one. With
  // two levels, the shaper at depth 0 is still accepted.
  if (!syspro_qosea_get_is_subif_queue_shape_supported() && dnx_qosea_type_in(r->ea_intf_type, DNX_QOSEA_SUBIF_TYPES) &&
      (r->num_levels == 1 || (r->num_levels == 2 && s.depth > 0))) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_shape_resolve(): Queue shaping not supported for sub-interfaces.");
    QOSEA_STRC_ERR(qosea::tp::rate_err_shape_resolve_input, s.pname, s.cname);
    return QOSEA_RES_SUBIF_QUEUE_SHAPE;
  }
  // Ids have to stay within the number of classes counted so far, the same rule the entry lookup
  // uses.
  if (ci->class_id > r->num_classes) {
    QOSEA_DBG(ERR, __LINE__, "too many classes, num_classes: %u", r->num_classes);
    return QOSEA_NULL_POINTER;
  }
  dpa_qosea_val_unit ref{};
  char label[QOSEA_REF_LABEL_SIZE];
  // The nearest usable parent rate, or the interface rate, serves twice: as the base for relative
  // rates and as the upper limit for the result.
  uint32_t err = dpa_qosea_parent_max_ref_rate_get(r, s.stack, s.depth, &ref, label);
  if (err != 0) return err;
  plwkr_param_t rate{0, QOSEA_UNIT_KBPS};
  if (dpa_qosea_param_2_new_unit(qosea_pack(shape->rate), qosea_pack(ref), &rate) != 0) {
    QOSEA_STRC_ERR(qosea::tp::rate_err_shape_resolve_convert, s.pname, s.cname, shape->rate.value, shape->rate.unit);
    return QOSEA_RES_RATE_CONVERT;
  }
  // Equal to the parent is allowed. Against a parent of 100000 kbps, a shaper of 150000 is refused
  // and bit 0x8 records the cause, which ends up in the interface record.
  if (rate.value > ref.value) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s shape bw rate (%u) greater than parent %s rate (%u)", s.pname,
              s.cname, rate.value, label, ref.value);
    QOSEA_STRC_ERR(qosea::tp::rate_err_shape_resolve_parent, s.pname, s.cname, rate.value, label, ref.value);
    r->rate_inc_bitmap |= 0x8;
    return QOSEA_RES_SHAPE_ABOVE_PARENT;
  }
  // A rate that converts to 0 is raised to 1 kbps, so a configured shaper always has a nonzero
  // rate.
  if (rate.value == 0) rate.value = 1;
  ci->shape_pir = {rate.value, QOSEA_UNIT_KBPS};
  const plwkr_param_t burst_cfg =
      qosea_unit_valid(shape->burst.unit) ? shape->burst : plwkr_param_t{kDefaultShaperBurst, QOSEA_UNIT_BYTES};
  plwkr_param_t burst{0, QOSEA_UNIT_BYTES};
  // Needs shape_pir set first, since a burst given as time is converted against that rate. The
  // final 0 selects 256 bytes a packet: 100 packets become 25600 bytes, while 300 become 76800 and
  // fail the limit below.
  err = dpa_qosea_params_convert(qosea_pack(burst_cfg), qosea_pack(ci->shape_pir), &burst, 0);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_params_convert() failed for shaper burst_peak to BYTES conversion, Err=%s",
              cerr_strerror(err));
    return err;
  }
  // A burst that is too large is refused, not clamped as policer bursts are, and it returns the
  // same code as a rate above the parent.
  if (burst.value > kMaxShaperBurst) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s shaper burst (%u) greater than supported burst (%u)", s.pname,
              s.cname, burst.value, kMaxShaperBurst);
    QOSEA_STRC_ERR(qosea::tp::rate_err_shape_resolve_burst, s.pname, s.cname, burst.value, kMaxShaperBurst);
    return QOSEA_RES_SHAPE_ABOVE_PARENT;
  }
  ci->shape_burst = {burst.value, QOSEA_UNIT_BYTES};
  return 0;
}

// Collects the actions of the class into its entry. Shapers are resolved on the spot, whereas a
// policer is only noted and resolved by police_resolve after the scan.
uint32_t action_scan(class_scan &s) {
  resolver_ctx *r = s.r;
  class_info *ci = s.ci;
  return qosea_for_each_action(s.stack->level[s.depth].pclass_hd, r->walk_flags, [&](uint32_t type, void *data,
                                                                                       uint32_t) -> uint32_t {
    uint32_t err = 0;
    switch (type) {
      case PLWKR_ACTION_MARK:
        // Counts mark actions, not the entries inside them, because the class record has room for
        // one plus QOSEA_CLASS_EXTRA_MARKS.
        if (++s.mark_actions > 1 + QOSEA_CLASS_EXTRA_MARKS) {
          QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s has more than %u mark actions", s.pname, s.cname,
                    static_cast<unsigned>(1 + QOSEA_CLASS_EXTRA_MARKS));
          QOSEA_STRC_ERR(qosea::tp::rate_err_mark_actions, s.pname, s.cname, s.depth);
          err = QOSEA_RES_MARK_ACTIONS;
          break;
        }
        err = mark_scan(s, static_cast<const plwkr_mark_data_t *>(data));
        break;
      case PLWKR_ACTION_PRIORITY:
        ci->mqc_action |= QOSEA_AF_PRIORITY;
        // Without data the level keeps the 0 from the prep, which priority_settle treats as
        // outside levels 1 to 7.
        if (data != nullptr) ci->prio_level = static_cast<const plwkr_priority_data_t *>(data)->level;
        break;
      case PLWKR_ACTION_BW_REMAINING:
        ci->mqc_action |= QOSEA_AF_BW_REM;
        break;
      case PLWKR_ACTION_MIN_BW:
        ci->mqc_action |= QOSEA_AF_MIN_BW;
        break;
      case PLWKR_ACTION_LLP:
        ci->ll_profile = 1;
        break;
      case PLWKR_ACTION_POLICE: {
        const auto *p = static_cast<const plwkr_police_data_t *>(data);
        // The entry borrows the walker's pointer rather than copying the action, so it is usable
        // only as long as the walker's data lives.
        ci->police_action = data;
        ci->mqc_action |= QOSEA_AF_POLICE;
        // At depth 0 there is no ancestor to take a percentage of, only the interface rate, and on
        // a virtual interface that is refused.
        if (p != nullptr && s.depth == 0 && r->is_virtual != 0 &&
            (p->conform_rate.unit == QOSEA_UNIT_PERCENT || p->peak_rate.unit == QOSEA_UNIT_PERCENT)) {
          QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s percent policer on a virtual interface", s.pname, s.cname);
          QOSEA_STRC_ERR(qosea::tp::rate_err_initial_class_virtual, s.pname, s.cname, s.depth);
          err = QOSEA_RES_VIRT_PERCENT_POL;
        }
        break;
      }
      case PLWKR_ACTION_SHAPE: {
        const auto *sh = static_cast<const plwkr_shape_data_t *>(data);
        err = shape_resolve(s, sh);
        // The shape flag and the configured values are stored only after the shaper resolved.
        // shape_resolve refuses null data, so sh can be dereferenced here.
        if (err == 0) {
          ci->mqc_action |= QOSEA_AF_SHAPE;
          ci->cfg_shape_pir = {sh->rate.value, sh->rate.unit};
          ci->cfg_shape_burst = {sh->burst.value, sh->burst.unit};
        }
        break;
      }
      case PLWKR_ACTION_SERVICE_POLICY:
        // A child policy makes this class a parent. initial_class sets the leaf flag beforehand
        // and tests it again after the scan.
        ci->class_flags &= ~QOSEA_CF_LEAF;
        break;
      default:
        break;
    }
    return err;
  });
}

uint32_t class_limit(const resolver_ctx *r, uint32_t depth) {
  const uint32_t max = oper_ctx.board.max_classes_per_policy;
  // For direction 1 or a centralized platform, the top level gets one class less than the board
  // maximum: with a maximum of 64, depth 0 is limited to 63 and deeper classes to 64.
  if (r->direction == 1 || syspro_config_get_is_platform_centralized())
    return depth == 0 && max > 0 ? max - 1 : max;
  if (dpa_qosea_is_peering_acl_enabled()) return max;
  // A hierarchical policy gets one extra class, which leaves room for its single top-level class
  // beside the class maps.
  return dpa_qosea_get_max_classmaps_per_policy(0) + (r->num_levels > 1 ? 1 : 0);
}

// Resolves the class's policer for the whole interface and then, for a bundle in direction 0, once
// per core against that core's bandwidth.
uint32_t police_resolve(class_scan &s) {
  resolver_ctx *r = s.r;
  class_info *ci = s.ci;
  memset(&ci->rates, 0, sizeof(ci->rates));
  const auto *police = static_cast<const plwkr_police_data_t *>(ci->police_action);
  // A shared bucket of this type leaves the zeroed rates, whose unit 0 marks them as unset.
  if (police != nullptr && police->shared_bucket_type == 1) return 0;  // the bucket's owner resolves it
  uint32_t err = dpa_qosea_policer_rates_get(r, s.pname, s.cname, police, s.stack, s.depth, &ci->rates, 0, 0xFF);
  if (err != 0) return err;
  const dpa_qosea_ifh_core_npu &pc = r->per_core_npu;
  // The prep stores the NONE markers for anything that is not a bundle, so such interfaces stop
  // after the whole-interface result.
  if (pc.ifh == QOSEA_IFH_CORE_NONE || pc.npu_id == QOSEA_NPU_NONE || r->direction != 0 ||
      !dnx_qosea_type_in(r->ea_intf_type, kBundleCoreTypes))
    return 0;
  // The class record has two per-core policers: a larger core count never indexes past them.
  for (uint32_t core = 0; core < sys_plat_core_cnt && core < kPerCoreRecords; ++core) {
    const uint32_t kbps = static_cast<uint32_t>(pc.ifh_core[core].ifh_kbps);
    // A core without bandwidth is skipped and its record stays zeroed from the prep.
    if (kbps == 0) continue;
    err = dpa_qosea_policer_rates_get(r, s.pname, s.cname, police, s.stack, s.depth, &ci->rates_per_core[core], kbps,
                                      static_cast<uint8_t>(core));
    if (err != 0) return err;
  }
  return 0;
}

// Fixes the rates of a priority class by precedence: the shaper if there is one, else the
// policer's maximum, else the parent's rate. It must run after police_resolve, whose result it
// reads and may replace.
uint32_t priority_settle(class_scan &s) {
  resolver_ctx *r = s.r;
  class_info *ci = s.ci;
  const bool police = (ci->mqc_action & QOSEA_AF_POLICE) != 0;
  const bool shape = (ci->mqc_action & QOSEA_AF_SHAPE) != 0;
  // resolve_finish turns this into the record's status flag; it does not fail the resolution.
  if (!police && !shape) r->hp_without_policer = 1;
  dpa_qosea_val_unit ref{};
  char label[QOSEA_REF_LABEL_SIZE];
  uint32_t err = dpa_qosea_parent_max_ref_rate_get(r, s.stack, s.depth, &ref, label);
  if (err != 0) return err;
  // An unpoliced priority class is taken to use up to its parent's rate, and that value is also
  // what gets propagated to the ancestors.
  if (!police) ci->rates.police_max_rate = ref;
  ci->service_rate = ref;
  ci->qlimit_ref_rate = ref;
  // Levels 1 to 7 map to indexes 0 to 6. The unit is valid here only for a configured shaper,
  // because the unlimited default is filled in after this function returns.
  if (syspro_qosea_get_only_monotonic_priority_supported() && ci->prio_level >= 1 && ci->prio_level <= 7 &&
      qosea_unit_valid(ci->shape_pir.unit))
    r->prio_shape[ci->prio_level - 1] = ci->shape_pir.value;
  if (shape) {
    ci->service_rate = ci->shape_pir;
    ci->qlimit_ref_rate = ci->shape_pir;
    ci->rates.police_max_rate = ci->shape_pir;
  }
  // An invalid unit means that the policer sets no finite maximum, for example because its violate
  // action transmits. A shaper has already replaced the value above, so such a class passes.
  if (!qosea_unit_valid(ci->rates.police_max_rate.unit) && r->direction == 1) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s depth: %u priority with no/infinite policer", s.pname, s.cname,
              s.depth);
    QOSEA_STRC_ERR(qosea::tp::rate_err_initial_class_prio, s.pname, s.cname, s.depth, QOSEA_RES_PRIO_NO_POLICER);
    return QOSEA_RES_PRIO_NO_POLICER;
  }
  return 0;
}

uint32_t initial_class(plwkr_walk_stack_t *stack, uint32_t depth, resolver_ctx *r) {
  // Has to come before the entry lookup, which returns null for an id above the number of classes
  // seen so far.
  ++r->num_classes;
  const char *pname = qosea_resolve_pname(stack, depth, r->walk_flags);
  const char *cname = qosea_resolve_cname(stack, depth, r->walk_flags);
  const uint32_t limit = class_limit(r, depth);
  if (r->num_classes > limit) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s total classes (%u) exceeds max_classes_per_policy (%u)", pname,
              r->num_classes, limit);
    QOSEA_STRC_ERR(qosea::tp::rate_err_initial_class_count, pname, cname, r->num_classes);
    return QOSEA_RES_TOO_MANY_CLASSES;
  }
  // The platform rules come before the entry is filled, and hier_ctx carries their tallies from
  // one class to the next.
  uint32_t err = dpa_qosea_verify_actions_in_hierarchy(stack, depth, r->walk_flags, r->direction, r->ea_intf_type,
                                                       &r->hier_ctx, r->is_egress_q_on_etm, r->is_etm_port, r->is_cem);
  if (err != 0) return err;
  class_info *ci = qosea_resolve_class_entry(r, stack, depth);
  if (ci == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s depth: %u per_class_rates is NULL", pname, cname, depth);
    QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_initial_class_null, pname, cname, depth);
    return QOSEA_NULL_POINTER;
  }
  ci->class_id = stack->level[depth].class_id;
  memset(ci->class_name, 0, sizeof(ci->class_name));
  // Copying one byte less than the size into a zeroed buffer keeps a long class name terminated.
  strncpy(ci->class_name, cname, sizeof(ci->class_name) - 1);
  if (plwkr_cmap_is_class_default(stack->level[depth].cmap_hd, r->walk_flags)) ci->class_flags |= QOSEA_CF_DEFAULT;
  // Every class starts as a leaf; action_scan takes the flag away when it meets a child policy.
  ci->class_flags |= QOSEA_CF_LEAF;
  memset(ci->cfg_wred, 0, sizeof(uint32_t));

  class_scan s{r, stack, depth, ci, pname, cname};
  if ((err = action_scan(s)) != 0) return err;
  const bool leaf = (ci->class_flags & QOSEA_CF_LEAF) != 0;
  const bool cdef = (ci->class_flags & QOSEA_CF_DEFAULT) != 0;
  // Direction 0 on an NPU that is not TCAM based requires an accepted mark in each leaf class
  // other than class-default. It is tested after the scan, when both the leaf flag and marked_tc
  // are final.
  if (r->direction == 0 && leaf && !cdef && !dpa_qosea_is_tcam_based_npu() && !s.marked_tc) {
    QOSEA_DBG(ERR, __LINE__, "mark of traffic-class is mandatory on all leaf classes except class-default");
    QOSEA_STRC_ERR(qosea::tp::rate_err_initial_class_tc_mandatory, pname, cname, depth);
    return QOSEA_RES_TC_MARK_MANDATORY;
  }
  if ((ci->mqc_action & QOSEA_AF_POLICE) != 0 && (err = police_resolve(s)) != 0) return err;
  const bool prio = (ci->mqc_action & QOSEA_AF_PRIORITY) != 0;
  if (prio && (err = priority_settle(s)) != 0) return err;
  // Runs after priority_settle, so for a priority class police_max_rate may already be the
  // shaper's rate. A 50000 kbps policer with a 30000 kbps shaper gives 30000 here, while without
  // priority the same class gets the policer's maximum.
  if (r->direction == 1 && (ci->mqc_action & QOSEA_AF_POLICE) != 0) {
    ci->service_rate = ci->rates.police_max_rate;
    ci->qlimit_ref_rate = ci->rates.police_max_rate;
  }
  // Unlimited stands for no shaper. Filling it in before priority_settle would record 0xFFFFFFFF
  // as a real priority shaper rate.
  if ((ci->mqc_action & QOSEA_AF_SHAPE) == 0) ci->shape_pir = {QOSEA_RATE_UNLIMITED, QOSEA_UNIT_KBPS};
  if (r->direction == 1 && leaf && prio && depth > 0) {
    // Adds the rate of a priority leaf to every ancestor up to depth 0. Two such leaves of 20000
    // and 30000 kbps under one parent leave 50000 in the parent's prop_min_bw_kbps.
    for (uint32_t a = depth; a-- > 0;) {
      class_info *anc = qosea_resolve_class_entry(r, stack, a);
      if (anc != nullptr) anc->prop_min_bw_kbps = sat_add(anc->prop_min_bw_kbps, ci->rates.police_max_rate.value);
    }
  }
  return 0;
}

}  // namespace

int dpa_qosea_resolve_initial_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) {
  auto *r = static_cast<resolver_ctx *>(ctx);
  // The depth indexes the stack's level array in everything called below, so it is bounded before
  // first use.
  if (r == nullptr || stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return static_cast<int>(QOSEA_NULL_POINTER);
  const uint32_t err = initial_class(stack, depth, r);
  if (err != 0) {
    const char *pname = qosea_resolve_pname(stack, depth, r->walk_flags);
    QOSEA_DBG(RATE, __LINE__, "returns with Err=%s", cerr_strerror(err));
    QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_initial_class_err, pname, depth, err);
  }
  return static_cast<int>(err);
}

namespace {

// Deciding type of a police action list: its last transmit, drop or mark entry (0: none).
uint32_t deciding_type(const plwkr_police_list_t &l) {
  // The last matching entry wins: a mark followed by a drop counts as a drop, and types outside
  // the transmit-to-mark range are ignored.
  uint32_t t = 0;
  for (uint32_t i = 0; i < l.count && l.actions != nullptr; ++i)
    if (l.actions[i].type >= PLWKR_POLICE_TRANSMIT && l.actions[i].type <= PLWKR_POLICE_MARK) t = l.actions[i].type;
  return t;
}

// Entries of type 0 do not count, so a list with a nonzero count can still be treated as empty.
bool list_has_action(const plwkr_police_list_t &l) {
  for (uint32_t i = 0; i < l.count && l.actions != nullptr; ++i)
    if (l.actions[i].type != 0) return true;
  return false;
}

// 2: the violate action sends; 1: the exceed action sends; -1: the conform action drops; 0 otherwise.
int max_rate_category(const plwkr_police_data_t *p) {
  // Tested from the violate action down, since the least restrictive action that still sends
  // decides how much traffic can pass.
  const uint32_t v = deciding_type(p->violate);
  if (list_has_action(p->violate) && (v == PLWKR_POLICE_TRANSMIT || v == PLWKR_POLICE_MARK)) return 2;
  const uint32_t e = deciding_type(p->exceed);
  // With no deciding exceed action, a policer without a peak rate is taken to drop the excess, and
  // one with a peak rate to send it.
  const bool exceed_drop = e == 0 ? !qosea_unit_valid(p->peak_rate.unit) : e == PLWKR_POLICE_DROP;
  if (!exceed_drop) return 1;
  if (deciding_type(p->conform) == PLWKR_POLICE_DROP) return -1;
  return 0;
}

// The first ancestor whose policer of this core has a finite maximum, else the core's bandwidth.
void per_core_ref_get(resolver_ctx *r, plwkr_walk_stack_t *stack, uint32_t depth, uint8_t core, uint64_t core_kbps,
                      dpa_qosea_val_unit *ref, char *label) {
  // Goes from the direct parent to depth 0. At depth 0 the loop body never runs and the core's
  // bandwidth is used. The ancestors' per-core rates must already be resolved for this to find
  // them.
  for (uint32_t a = depth; a-- > 0;) {
    const class_info *anc = qosea_resolve_class_entry(r, stack, a);
    if (anc == nullptr || !qosea_unit_valid(anc->rates_per_core[core].police_max_rate.unit)) continue;
    *ref = anc->rates_per_core[core].police_max_rate;
    snprintf(label, QOSEA_REF_LABEL_SIZE, "Policy: %s Class: %s police_max_rate",
             qosea_resolve_pname(stack, a, r->walk_flags), qosea_resolve_cname(stack, a, r->walk_flags));
    return;
  }
  *ref = {qosea_kbps_u32(core_kbps), QOSEA_UNIT_KBPS};
  snprintf(label, QOSEA_REF_LABEL_SIZE, "Interface");
}

// A burst without a valid unit becomes 10 ms at the given rate. The final 1 selects 128 bytes a
// packet, so 100 packets are 12800 bytes here against 25600 for a shaper.
uint32_t burst_bytes(const plwkr_param_t &cfg, uint32_t rate_kbps, plwkr_param_t *out) {
  const plwkr_param_t b = qosea_unit_valid(cfg.unit) ? cfg : plwkr_param_t{kDefaultBurstMs, QOSEA_UNIT_MS};
  *out = {0, QOSEA_UNIT_BYTES};
  return dpa_qosea_params_convert(qosea_pack(b), PLWKR_PARAM_PACK(rate_kbps, QOSEA_UNIT_KBPS), out, 1);
}

// What one policer resolves to: rates in kbps, bursts in bytes.
struct policer_calc {
  plwkr_param_t conform{0, QOSEA_UNIT_KBPS};
  uint32_t conform_cfg = 0;  // as configured, before the minimum CIR raised it
  // Unit 0 in the excess burst means that none is set. clamp_bursts relies on that to leave the
  // burst of a single-rate policer without excess alone.
  plwkr_param_t bc{}, be{}, peak{0, 0};
};

// Names of the policer in the refusals, and the parent rate it is held to.
struct policer_ref {
  // Borrows the strings, and label points into the caller's stack buffer, so the struct is good
  // only for the duration of that call.
  const char *pname, *cname;
  dpa_qosea_val_unit ref;
  const char *label;
};

// The conform rate against the parent's: converted, checked in packets, raised to the minimum CIR.
uint32_t conform_get(resolver_ctx *r, const plwkr_police_data_t *p, const policer_ref &w,
                     dpa_qosea_policer_rates *out, policer_calc *c) {
  // Relative rates are taken of w.ref, which is the parent's rate or, in a per-core call, that
  // core's reference.
  if (dpa_qosea_params_convert(qosea_pack(p->conform_rate), qosea_pack(w.ref), &c->conform, 1) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_params_convert() failed for conform_rate to KBITSPS conversion. Err=%s",
              cerr_strerror(QOSEA_RES_CONFORM_CONVERT));
    QOSEA_STRC_ERR(qosea::tp::rate_err_policer_rates_get_conform, w.pname, w.cname);
    return QOSEA_RES_CONFORM_CONVERT;
  }
  if (p->conform_rate.unit == QOSEA_UNIT_PPS) {
    out->packets = 1;
    if (c->conform.value > kMaxPpsConform) {
      QOSEA_DBG(ERR, __LINE__, "policer conform PPS rate is greater than max value supported conversion. Err=%s",
                cerr_strerror(QOSEA_RES_CONFORM_CONVERT));
      QOSEA_TRC_ERR(qosea::tp::rate_err_policer_rates_get_pps, c->conform.value);
      return QOSEA_RES_CONFORM_CONVERT;
    }
  }
  // The peak is judged against the conform rate as configured; the minimum CIR only raises what is programmed.
  const board_based_info &b = oper_ctx.board;
  // With a min_cir of 64, a configured 10 kbps is kept as 10 in conform_cfg while conform becomes
  // 64. A configured 0 is not raised.
  c->conform_cfg = c->conform.value;
  if (c->conform.value != 0 && c->conform.value < b.min_cir) {
    QOSEA_DBG(ERR, __LINE__, "conform_rate %d KBITSPS is less than Min rate %d", (int)c->conform.value,
              (int)b.min_cir);
    c->conform.value = b.min_cir;
  }
  // Compared after the increase, so a parent slower than the minimum CIR refuses any nonzero
  // policer beneath it. Bit 0x1 records the cause.
  if (c->conform.value > w.ref.value) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s policer conform rate (%u) greater than parent %s rate (%u)",
              w.pname, w.cname, c->conform.value, w.label, w.ref.value);
    QOSEA_STRC_ERR(qosea::tp::rate_err_policer_rates_get_conform_parent, w.pname, w.cname, c->conform.value, w.label,
                   w.ref.value);
    r->rate_inc_bitmap |= 0x1;
    return QOSEA_RES_CONFORM_ABOVE;
  }
  return 0;
}

// A two-rate policer's peak: converted, at or above the conform rate as configured, at least the minimum CIR above
// it, within the parent's rate; then its burst.
uint32_t peak_get(resolver_ctx *r, const plwkr_police_data_t *p, const policer_ref &w, policer_calc *c) {
  const board_based_info &b = oper_ctx.board;
  c->peak = {0, QOSEA_UNIT_KBPS};
  if (dpa_qosea_params_convert(qosea_pack(p->peak_rate), qosea_pack(w.ref), &c->peak, 1) != 0) {
    QOSEA_STRC_ERR(qosea::tp::rate_err_policer_rates_get_peak, w.pname, w.cname, p->peak_rate.value,
                   QOSEA_RES_PEAK_CONVERT);
    return QOSEA_RES_PEAK_CONVERT;
  }
  // Uses the configured conform rate, so a small policer is not refused merely because the minimum
  // CIR raised its programmed rate above the peak.
  if (c->peak.value < c->conform_cfg) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s policer conform rate (%u) > than peak rate (%u)", w.pname,
              w.cname, c->conform_cfg, c->peak.value);
    QOSEA_STRC_ERR(qosea::tp::rate_err_policer_rates_get_peak_low, w.pname, w.cname, c->conform_cfg, c->peak.value);
    return QOSEA_RES_PEAK_BELOW_CONFORM;
  }
  if (c->peak.value < b.min_cir) c->peak.value = b.min_cir;
  // The subtraction cannot wrap because the peak is already known to be at least conform_cfg. With
  // min_cir 64, conform 1000 and peak 1000 the gap is 0, so the peak becomes 1064.
  if (c->peak.value - c->conform_cfg < b.min_cir) c->peak.value = sat_add(c->conform_cfg, b.min_cir);
  // Judged on the raised peak: the 1064 above would be refused under a parent of 1000 kbps even
  // though the configured 1000 fits. Bit 0x2 records it.
  if (c->peak.value > w.ref.value) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s policer peak rate (%u) greater than parent %s rate (%u)", w.pname,
              w.cname, c->peak.value, w.label, w.ref.value);
    QOSEA_STRC_ERR(qosea::tp::rate_err_policer_rates_get_peak_parent, w.pname, w.cname, c->peak.value, w.label,
                   w.ref.value);
    r->rate_inc_bitmap |= 0x2;
    return QOSEA_RES_PEAK_ABOVE;
  }
  // The excess burst of a two-rate policer is measured at the peak rate, whereas the single-rate
  // case uses the conform rate.
  const uint32_t err = burst_bytes(p->peak_burst, c->peak.value, &c->be);
  if (err != 0) QOSEA_TRC_ERR(qosea::tp::rate_err_policer_rates_get_peak_burst, err);
  return err;
}

// Bursts within the board's limits (an unset excess burst stays unset).
void clamp_bursts(policer_calc *c) {
  const board_based_info &b = oper_ctx.board;
  if (qosea_unit_valid(c->bc.unit) && c->bc.value > b.max_burst) c->bc.value = b.max_burst;
  // A policer with a conform rate of 0 keeps a conform burst below the board minimum, zero
  // included.
  if (c->conform.value != 0 && c->bc.value < b.min_burst) c->bc.value = b.min_burst;
  if (qosea_unit_valid(c->be.unit)) {
    if (c->be.value < b.min_burst)
      c->be.value = b.min_burst;
    else if (c->be.value > b.max_burst)
      c->be.value = b.max_burst;
  }
}

// The highest rate the policer lets through, by what its actions send.
dpa_qosea_val_unit max_rate_of(int category, uint32_t type, const policer_calc &c) {
  switch (category) {
    case 0:
      return {c.conform.value, QOSEA_UNIT_KBPS};
    case 1:
      // When the exceed action sends, a two-rate policer is bounded by its peak and type 1 by its
      // conform rate. Type 0 has no further bound, so the empty pair says there is no finite
      // maximum.
      if (type == 2) return {c.peak.value, QOSEA_UNIT_KBPS};
      if (type == 1) return {c.conform.value, QOSEA_UNIT_KBPS};
      return {};
    case -1:
      // A policer that drops conforming traffic passes nothing. The valid unit keeps this 0 apart
      // from the empty pair, which means no limit.
      return {0, QOSEA_UNIT_KBPS};
    default:
      // Category 2 lands here: violating traffic is sent, so no rate bounds the class. Users of
      // the result detect this by the invalid unit.
      return {};
  }
}

}  // namespace

uint32_t dpa_qosea_policer_rates_get(resolver_ctx *r, const char *pname, const char *cname,
                                     const plwkr_police_data_t *p, plwkr_walk_stack_t *stack, uint32_t depth,
                                     dpa_qosea_policer_rates *out, uint64_t core_kbps, uint8_t core) {
  if (p == nullptr || r == nullptr || out == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s error police_info is NULL", pname, cname);
    QOSEA_STRC_ERR(qosea::tp::rate_err_policer_rates_get_null, pname, cname);
    return QOSEA_NULL_POINTER;
  }
  // Decided from the action lists alone and applied in max_rate_of once the rates are known.
  const int category = max_rate_category(p);
  dpa_qosea_val_unit ref{};
  char label[QOSEA_REF_LABEL_SIZE];
  uint32_t err = dpa_qosea_parent_max_ref_rate_get(r, stack, depth, &ref, label);
  if (err != 0) {
    QOSEA_TRC_ERR(qosea::tp::rate_err_policer_rates_get_ref, err, __LINE__);
    return err;
  }
  // The per-core reference replaces the one just found. A core index of 0xFF or a core_kbps of 0
  // keeps the whole-interface reference.
  if (core_kbps != 0 && core < kPerCoreRecords) per_core_ref_get(r, stack, depth, core, core_kbps, &ref, label);
  const policer_ref w{pname, cname, ref, label};

  policer_calc c;
  if ((err = conform_get(r, p, w, out, &c)) != 0) return err;
  const bool peak_valid = qosea_unit_valid(p->peak_rate.unit);
  // Type 2 has a peak rate, type 1 has a violate action or a peak burst but no peak rate, and type
  // 0 has none of these. The type selects how the excess burst and maximum rate are derived.
  const uint32_t type = peak_valid ? 2 : (list_has_action(p->violate) || qosea_unit_valid(p->peak_burst.unit)) ? 1 : 0;
  if (type == 1 && p->conform_rate.value == 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s peak-burst is not valid whenpolicier conform rate is (%u) ", pname,
              cname, p->conform_rate.value);
    QOSEA_TRC_ERR(qosea::tp::rate_err_policer_rates_get_sr3c, p->conform_rate.value);
    return QOSEA_RES_SR3C_ZERO_CONFORM;
  }
  // Uses the conform rate after the minimum CIR was applied, so the burst fits the rate that is
  // programmed.
  if ((err = burst_bytes(p->conform_burst, c.conform.value, &c.bc)) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_params_convert() failed for burst_conform to BYTES conversion, Err=%s",
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::rate_err_policer_rates_get_burst, err);
    return err;
  }
  if (type == 2) {
    if ((err = peak_get(r, p, w, &c)) != 0) return err;
  } else if (type == 1) {
    if (!qosea_unit_valid(p->peak_burst.unit)) {
      // Without its own peak burst, type 1 takes over the conform burst before clamping, and each
      // is then clamped by its own rule.
      c.be = c.bc;
    } else if ((err = burst_bytes(p->peak_burst, c.conform.value, &c.be)) != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_params_convert() failed for peak_burst (%u, %u) to BYTES conversion",
                p->peak_burst.value, p->peak_burst.unit);
      QOSEA_TRC_ERR(qosea::tp::rate_err_policer_rates_get_peak_burst, err);
      return err;
    }
  }
  clamp_bursts(&c);
  // Taken after all increases, so the maximum reflects the programmed rates rather than the
  // configured ones.
  const dpa_qosea_val_unit max_rate = max_rate_of(category, type, c);
  const plwkr_param_t &conform = c.conform, &peak = c.peak, &bc = c.bc, &be = c.be;
  // The results are written only once nothing can fail any more. On a refusal, the packets flag
  // from conform_get is the only field that may have changed.
  out->policer_type = type;
  out->conform_rate = {conform.value, QOSEA_UNIT_KBPS};
  out->peak_rate = type == 2 ? dpa_qosea_val_unit{peak.value, QOSEA_UNIT_KBPS} : dpa_qosea_val_unit{};
  out->burst_conform = {bc.value, QOSEA_UNIT_BYTES};
  // Type 0 reports an empty pair with unit 0, so an absent excess burst differs from one of 0
  // bytes.
  out->burst_excess = type != 0 ? dpa_qosea_val_unit{be.value, QOSEA_UNIT_BYTES} : dpa_qosea_val_unit{};
  out->police_max_rate = max_rate;
  out->policer_rate = max_rate;
  out->policer_rate_hw = {};
  out->cfg_conform = static_cast<uint16_t>(p->conform_rate.value);
  out->cfg_peak = static_cast<uint16_t>(p->peak_rate.value);
  return 0;
}
