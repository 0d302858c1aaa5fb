// The platform's rules that depend on where a class sits in the hierarchy: leaf or not, class-default or not,
// and what its ancestors already mark and police. The tallies of depth d describe the path to the class in hand.
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_resolve.h"
#include "qosea_core.h"
#include "qosea_tp.h"

namespace {

// Decides whether the actions of one class are allowed at its place in a policy hierarchy. The
// entry point at the end copies the parent's tallies into the class's own depth, then scan_actions
// goes through the actions, setting per-class flags in hier_check and adding to the tallies. Three
// rule sets then judge the result: the class alone, the path from the root, and egress limits. The
// first non-zero code ends the check. Because depth d starts from depth d-1, a parent must be
// checked before its children.
constexpr uint32_t kMaxWredCurves = 4;
// Counted along the whole path: a parent and a child with one policer each make 2 and pass, while
// a third one below them is refused.
constexpr uint32_t kMaxPolicersOnPath = 2;
// Mark types above this are skipped without an error, whereas a type up to it that the table lacks
// is refused.
constexpr uint32_t kMaxMarkTypeValue = 29;
constexpr uint32_t kMaxPrioLevelSubif = 4;

// Mark type -> its bit in mark_type_flags and which of the two counts it adds to.
struct mark_rule {
  uint32_t type;
  uint32_t bit;
  // Adds to num_ip_marks_array, which path_rules holds against max_mark_types1.
  bool count1;
  // Adds to num_mpls_marks_array, which path_rules holds against max_mark_types2.
  bool count2;
};
// Each type needs a bit of its own, because a set bit is what stops a type from being counted
// twice. A type may add to either count or to both.
constexpr mark_rule kMarkRules[] = {
    {PLWKR_MARK_DSCP, 0x1, true, false},
    {PLWKR_MARK_PREC, 0x2, true, false},
    {PLWKR_MARK_MPLS_EXP_TOPMOST, 0x4, false, true},
    {PLWKR_MARK_MPLS_EXP_IMPOSITION, 0x8, true, true},
    {PLWKR_MARK_QOS_GROUP, 0x10, true, true},
    {PLWKR_MARK_DISCARD_CLASS, 0x20, true, false},
    {PLWKR_MARK_COS, 0x40, true, true},
    {PLWKR_MARK_COS_INNER, 0x80, true, true},
    {PLWKR_MARK_DEI, 0x400, true, true},
    {PLWKR_MARK_FORWARD_CLASS, 0x1000, true, true},
    {PLWKR_MARK_TRAFFIC_CLASS, 0x800, true, true},
};
// These repeat bits of the table above for the conflict rules, so the two must be changed
// together.
constexpr uint32_t kBitDscp = 0x1, kBitPrec = 0x2, kBitExpImp = 0x8, kBitQosGroup = 0x10, kBitDiscard = 0x20;

const mark_rule *mark_rule_of(uint32_t type) {
  for (const mark_rule &m : kMarkRules)
    if (m.type == type) return &m;
  return nullptr;
}


// Working state for one class. The entry point fills the members up to cname by position, so their
// order here must match that initializer; the flags after them start out false.
struct hier_check {
  plwkr_walk_stack_t *stack;
  uint32_t depth;
  uint32_t walk_flags;
  uint32_t direction;
  uint32_t ea_type;
  // Borrowed from the caller and kept between calls; this is how marks and policers of ancestors
  // reach their descendants.
  dpa_qosea_hier_ctx *t;
  uint32_t etm_egress;
  uint32_t etm_port;
  const char *pname;
  const char *cname;
  bool cdef = false;
  // per-class flags of the action scan
  bool priority = false, not_leaf = false, bandwidth = false, qlimit = false, drop = false, llp = false;
  bool police = false, mark = false, pfc = false, shaper_burst = false, ecn = false, red_curve = false;
  uint32_t wred_curves = 0;
};

// Folds the class's marks into the path tallies. A null or empty list adds nothing, yet the class
// still counts as marking.
uint32_t mark_actions(hier_check &h, const plwkr_mark_data_t *m) {
  dpa_qosea_hier_ctx *t = h.t;
  const uint32_t d = h.depth;
  for (uint32_t i = 0; m != nullptr && i < m->count && m->entries != nullptr; ++i) {
    const uint32_t type = plwkr_get_var_uint32_val(m->entries[i].type, h.stack, h.depth);
    if (type > kMaxMarkTypeValue) continue;
    const mark_rule *rule = mark_rule_of(type);
    if (rule == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "Policy: %s class: %s mark type %u not supported", h.pname, h.cname, type);
      QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_mark_type, type);
      return QOSEA_RES_MARK_TYPE;
    }
    // If a parent sets DSCP, the flags are 0x1 and the first count is 1. A child setting DSCP
    // again changes nothing; a child adding COS makes the flags 0x41, the first count 2 and the
    // second 1.
    if ((t->mark_type_flags_array[d] & rule->bit) != 0) continue;  // counted once per path
    t->mark_type_flags_array[d] |= rule->bit;
    if (rule->count1) ++t->num_ip_marks_array[d];
    if (rule->count2) ++t->num_mpls_marks_array[d];
  }
  h.mark = true;
  // Catches a policer that came earlier in the action list than the mark; police_action holds the
  // matching test for the other order.
  if (h.police && (t->mark_type_flags_array[d] & kBitDiscard) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s class: %s Policer and discard-class is not supported under same class.",
              h.pname, h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_policer_discard, h.pname, h.cname);
    return QOSEA_RES_POLICER_DISCARD;
  }
  return 0;
}

// Null data counts as zero curves. The count and the ECN flag are kept in hier_check, because
// class_rules needs them once all actions are known.
uint32_t wred_action(hier_check &h, const plwkr_wred_data_t *w, uint32_t flags) {
  const uint32_t n = w != nullptr ? w->count : 0;
  if (n > kMaxWredCurves) {
    QOSEA_DBG(ERR, __LINE__,
              "Received %d WRED profiles from QoSMA for class %s, maximum # of configurable WRED profiles supported "
              "per class is %d",
              (int)n, h.cname, (int)kMaxWredCurves);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_wred_count, n, h.cname, kMaxWredCurves);
    return QOSEA_RES_WRED_CURVES;
  }
  h.wred_curves = n;
  h.ecn = (flags & PLWKR_ACTION_FLAG_ECN) != 0;
  if (h.ecn && dpa_qosea_is_peering_acl_enabled()) {
    QOSEA_DBG(ERR, __LINE__, "ECN not supported in Peering Mode");
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_ecn_peering);
    return QOSEA_RES_ECN_PEERING;
  }
  uint32_t ecn_dc = 0;
  for (uint32_t i = 0; i < n && w->curves != nullptr; ++i) {
    const plwkr_wred_curve_t &c = w->curves[i];
    // Types 5 and 6 only note that such a curve exists. Type 3 is counted when ECN is on and at
    // least one threshold is non-zero; any other type is refused.
    if (c.type == 5 || c.type == 6) {
      h.red_curve = true;
    } else if (c.type == 3) {
      if (h.ecn && (c.min.value != 0 || c.max.value != 0)) ++ecn_dc;
    } else {
      QOSEA_DBG(ERR, __LINE__, "WRED type not supported for pmap %s and cmap %s", h.pname, h.cname);
      QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_wred_type, c.type);
      return QOSEA_RES_WRED_TYPE;
    }
  }
  // With ECN on, one type 5 curve alone passes, but a type 5 and a type 3 curve together make n 2
  // and are refused.
  if (n >= 2 && h.red_curve && h.ecn) {
    QOSEA_DBG(ERR, __LINE__, "ECN is not supported with RED + WREDfor pmap %s and cmap %s", h.pname, h.cname);
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_ecn_red_wred);
    return QOSEA_RES_ECN_RED_WRED;
  }
  // Two type 3 curves with non-zero thresholds are refused under ECN; a second one whose min and
  // max are both 0 is not counted and passes.
  if (ecn_dc >= 2) {
    QOSEA_DBG(ERR, __LINE__, "In ECN Only one WRED discard-class supportedfor pmap %s and cmap %s num dc'c %d", h.pname,
              h.cname, (int)ecn_dc);
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_ecn_dc);
    return QOSEA_RES_ECN_DISCARD_CLASSES;
  }
  // The full four curves are accepted only if at least one is of type 5 or 6. Three type 3 curves
  // without ECN pass, four do not.
  if (n == kMaxWredCurves && !h.red_curve) {
    QOSEA_DBG(ERR, __LINE__,
              "Policy: %s Class: %s Error in WRED profiles. num_wred_curves reached max of %u but this is not a "
              "red_user_min_max_class",
              h.pname, h.cname, kMaxWredCurves);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_wred_count, n, h.cname, kMaxWredCurves);
    return QOSEA_RES_WRED_CURVES;
  }
  return 0;
}

// Class-default is refused whatever the level. Null data is tolerated and simply skips the level
// limit.
uint32_t priority_action(hier_check &h, const plwkr_priority_data_t *p) {
  if (h.cdef) {
    QOSEA_DBG(ERR, __LINE__, "priority action is not supported in class-default, depth %u", h.depth);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_prio_cdef, h.pname, h.depth, p != nullptr ? p->level : 0);
    return QOSEA_RES_PRIO_CDEF;
  }
  h.priority = true;
  // With this support the level limit does not apply at all, so the mode checks below are skipped.
  if (syspro_qosea_get_is_8pq_hqos_supported()) return 0;
  const bool hier = dpa_is_hqos_enabled() || h.etm_egress != 0 || syspro_qosea_get_is_subif_egress_qos_supported();
  // Level 4 still passes and level 5 is refused, but only when one of the three modes above is
  // active.
  if (hier && p != nullptr && p->level > kMaxPrioLevelSubif) {
    QOSEA_DBG(ERR, __LINE__, "priority level greater than 4 notsupported in sub interface hier");
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_prio_level);
    return QOSEA_RES_PRIO_LEVEL_SUBIF;
  }
  return 0;
}

uint32_t police_action(hier_check &h, const plwkr_police_data_t *p) {
  dpa_qosea_hier_ctx *t = h.t;
  const uint32_t d = h.depth;
  // Incremented before the test, so the number includes this policer as well as those inherited
  // from the ancestors.
  if (++t->num_policers_array[d] > kMaxPolicersOnPath) {
    QOSEA_DBG(ERR, __LINE__,
              "policy: %s : Total number of policers configured is %u in a hierachy.  Max number of policers allowed "
              "per hierarchy is %u",
              h.pname, t->num_policers_array[d], kMaxPolicersOnPath);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_policers, h.pname, h.cname, t->num_policers_array[d]);
    return QOSEA_RES_POLICER_COUNT;
  }
  if (p != nullptr && (p->child_conform_aware & 1u) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s class: %s has unsupported child-conform-aware policer", h.pname, h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_child_conform, h.pname, h.cname);
    return QOSEA_RES_CHILD_CONFORM_AWARE;
  }
  // Covers a mark listed before the policer. The flags hold the whole path, so a discard-class
  // mark set by an ancestor refuses the policer too.
  if ((t->mark_type_flags_array[d] & kBitDiscard) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s class: %s Policer and discard-class is not supported under same class.",
              h.pname, h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_policer_discard, h.pname, h.cname);
    return QOSEA_RES_POLICER_DISCARD;
  }
  // Set only once the policer has passed the checks above; mark_actions and the sub-interface
  // priority rule depend on it.
  h.police = true;
  // A bucket is looked at only when it has both a name and a non-zero type.
  if (p == nullptr || p->shared_bucket_name == nullptr || p->shared_bucket_type == 0) return 0;
  // The name seen at depth 0 is kept outside the tallies, in par_sbuck_name, and classes at every
  // lower depth are compared with it, not with their direct parent.
  if (d == 0) {
    memset(par_sbuck_name, 0, sizeof(par_sbuck_name));
    // Copying one byte less than the buffer keeps the terminator from the memset. The comparison
    // below uses the same length, so a name cut short here still matches itself.
    strncpy(par_sbuck_name, p->shared_bucket_name, sizeof(par_sbuck_name) - 1);
  } else if (strncmp(p->shared_bucket_name, par_sbuck_name, sizeof(par_sbuck_name) - 1) == 0) {
    QOSEA_DBG(ERR, __LINE__,
              "Policy: %s class: %s sbuck_name: %s Shared Policer not supported when parent and child share same "
              "bucket",
              h.pname, h.cname, p->shared_bucket_name);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_shared_bucket, d, h.cname, p->shared_bucket_name);
    return QOSEA_RES_SHARED_BUCKET_SAME;
  }
  return 0;
}

// HQoS mode needs eight-queue support on top of general PFC support. It is tested first, so a
// platform lacking both reports the HQoS code.
uint32_t pfc_action(hier_check &h) {
  if (dpa_is_hqos_enabled() && !syspro_config_get_is_eight_queue_hqos_supported()) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s class: %s has unsupported PFC action in HQoS mode", h.pname, h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_pfc, h.pname, h.cname);
    return QOSEA_RES_PFC_HQOS;
  }
  h.pfc = true;
  if (!syspro_config_get_is_pfc_supported()) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s class: %s has unsupported PFC action", h.pname, h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_pfc, h.pname, h.cname);
    return QOSEA_RES_PFC_UNSUPPORTED;
  }
  return 0;
}

// Collects facts first: most rules on combinations wait for class_rules and later, since the
// outcome must not depend on the order in which actions are listed.
uint32_t scan_actions(hier_check &h) {
  void *pclass = h.stack->level[h.depth].pclass_hd;
  return qosea_for_each_action(pclass, h.walk_flags, [&](uint32_t type, void *data, uint32_t flags) -> uint32_t {
    QOSEA_DBG(VRFY, __LINE__, "policy: %s class: %s action %u", h.pname, h.cname, type);
    uint32_t err = 0;
    switch (type) {
      case PLWKR_ACTION_MARK:
        err = mark_actions(h, static_cast<const plwkr_mark_data_t *>(data));
        break;
      case PLWKR_ACTION_WRED:
        err = wred_action(h, static_cast<const plwkr_wred_data_t *>(data), flags);
        break;
      case PLWKR_ACTION_PRIORITY:
        err = priority_action(h, static_cast<const plwkr_priority_data_t *>(data));
        break;
      // Both bandwidth forms share one flag, because the priority rule refuses either of them
      // alike.
      case PLWKR_ACTION_BW_REMAINING:
      case PLWKR_ACTION_MIN_BW:
        h.bandwidth = true;
        break;
      case PLWKR_ACTION_QUEUE_LIMIT:
        h.qlimit = true;
        break;
      case PLWKR_ACTION_DROP:
        h.drop = true;
        break;
      case PLWKR_ACTION_LLP:
        h.llp = true;
        break;
      case PLWKR_ACTION_POLICE:
        err = police_action(h, static_cast<const plwkr_police_data_t *>(data));
        break;
      case PLWKR_ACTION_SHAPE:
        // A shaper by itself is fine on any node; only a non-zero burst matters, and class_rules
        // later limits that to leaf nodes.
        if (data != nullptr && static_cast<const plwkr_shape_data_t *>(data)->burst.value != 0) h.shaper_burst = true;
        break;
      case PLWKR_ACTION_SERVICE_POLICY:
        // An attached service policy means there is another policy level below, so this class is
        // not a leaf.
        h.not_leaf = true;
        break;
      case PLWKR_ACTION_PFC:
        err = pfc_action(h);
        break;
      // An action type without a rule here is refused instead of being let through unchecked.
      default:
        QOSEA_DBG(ERR, __LINE__, "Unexpected action_type %u in policy: %s class: %s", type, h.pname, h.cname);
        QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_action_type, h.pname, h.cname);
        err = QOSEA_RES_ACTION_TYPE;
        break;
    }
    return err;
  });
}

// Judges the flags of this class alone, ancestors left out, and so must run after the whole scan.
// The leaf-only rules need no priority case, as a priority class that is not a leaf is already
// refused.
uint32_t class_rules(hier_check &h) {
  if (h.priority) {
    const char *why = nullptr;
    uint32_t err = 0;
    // The tests form a chain, so a class that breaks several rules reports only the first: a
    // non-leaf priority class with bandwidth gets QOSEA_RES_PRIO_NOT_LEAF.
    if (h.not_leaf) {
      why = "Priority class has to be a leaf node.";
      err = QOSEA_RES_PRIO_NOT_LEAF;
    } else if (h.bandwidth) {
      why = "min-bw/bw-rem configuration is not allowed in a priority class";
      err = QOSEA_RES_PRIO_BW;
    } else if (h.direction == 1 && dnx_qosea_type_in(h.ea_type, DNX_QOSEA_SUBIF_TYPES) && !h.police &&
               !syspro_qosea_get_is_sub_with_priority_without_policer_supported()) {
      why = "Priority class in an egress policy on sub interfaces must have a policer configured.";
      err = QOSEA_RES_PRIO_SUBIF_NO_POL;
    } else if (h.wred_curves != 0 && !h.ecn) {
      why = "Only WRED with ECN supported in priority class.";
      err = QOSEA_RES_WRED_TYPE;
    }
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "%s", why);
      QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_prio_class);
      return err;
    }
  } else if (h.not_leaf) {
    // The choice affects only the logged text; all four cases return QOSEA_RES_LEAF_ONLY. A class
    // with both a queue limit and WRED reports the queue limit.
    const char *why = h.qlimit             ? "Q-Limit is only supported on a leaf node"
                      : h.wred_curves != 0 ? "WRED is only supported on a leaf node"
                      : h.pfc              ? "pause buffer config is only supported on a leaf node"
                      : h.shaper_burst     ? "Shaper burst is only supported on a leaf node"
                                           : nullptr;
    if (why != nullptr) {
      QOSEA_DBG(ERR, __LINE__, "%s", why);
      QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_leaf_only, h.pname, h.cname);
      return QOSEA_RES_LEAF_ONLY;
    }
  }
  return 0;
}

// Reads the tallies, which include the ancestors, so a conflict between a parent's mark and a
// child's is found when the child is checked.
uint32_t path_rules(hier_check &h) {
  const dpa_qosea_hier_ctx *t = h.t;
  const uint32_t d = h.depth;
  const uint32_t f = t->mark_type_flags_array[d];
  // A parent setting DSCP (0x1) and a child setting precedence (0x2) give 0x3 here, and the child
  // is refused although each class sets just one of them.
  if ((f & kBitDscp) != 0 && (f & kBitPrec) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s both dscp or precedence or cos are being set in the hierarchy",
              h.pname, h.cname);
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_dscp_prec);
    return QOSEA_RES_DSCP_PREC;
  }
  // Applies in native mode only; otherwise DSCP together with qos-group gets past this test.
  if (platform_is_npu_in_native_mode() == 1 && (f & kBitDscp) != 0 && (f & kBitQosGroup) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s both DSCP and qos-group are being set in the hierarchy", h.pname,
              h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_dscp_qos_group, h.pname, h.cname);
    return QOSEA_RES_DSCP_QOS_GROUP;
  }
  // Reaching the limit is allowed, exceeding it is not: with a limit of 2, a third distinct mark
  // type in this count fails. The second count has its own limit below.
  if (t->num_ip_marks_array[d] > oper_ctx.max_mark_types1) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s - Number of mark types exceeds limit in the hierarchy", h.pname,
              h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_mark_count1, h.pname, h.cname);
    return QOSEA_RES_MARK_TYPES_LIMIT;
  }
  if (t->num_mpls_marks_array[d] > oper_ctx.max_mark_types2) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s - Number of mark types exceeds limit in the hierarchy", h.pname,
              h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_mark_count2, h.pname, h.cname);
    return QOSEA_RES_MARK_TYPES_LIMIT;
  }
  // Peering mode lifts this restriction, so the same pair of marks can pass or fail depending on
  // the mode.
  if ((f & kBitExpImp) != 0 && (f & kBitQosGroup) != 0 && !dpa_qosea_is_peering_acl_enabled()) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s both qos-group and exp are being set in the hierarchy", h.pname,
              h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_qos_group_exp, h.pname, h.cname);
    return QOSEA_RES_QOS_GROUP_EXP;
  }
  return 0;
}

// Direction 1 is egress; any other value skips all of these rules.
uint32_t egress_rules(hier_check &h) {
  if (h.direction != 1) return 0;
  // Both flags belong to this class alone, so a mark in a parent does not conflict with a drop in
  // its child.
  if (h.drop && h.mark) {
    QOSEA_DBG(ERR, __LINE__, "Both mark and drop actions can not be used together in the same class");
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_mark_drop);
    return QOSEA_RES_MARK_AND_DROP;
  }
  // On sub-interfaces a drop needs HQoS to be enabled and no ETM port; ETM is tested first and so
  // decides which code is returned. Other interface types are not limited here.
  if (h.drop && dnx_qosea_type_in(h.ea_type, DNX_QOSEA_SUBIF_TYPES)) {
    if (h.etm_port != 0) {
      QOSEA_DBG(ERR, __LINE__, "Policy with drop action(s) is not supported on ETM enabled sub-interfaces.");
      QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_drop_etm);
      return QOSEA_RES_DROP_ETM_SUBIF;
    }
    if (!dpa_is_hqos_enabled()) {
      QOSEA_DBG(ERR, __LINE__, "Policy with drop action(s) can be applied on sub-intfs only if hqos is enabled");
      QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_drop_subif);
      return QOSEA_RES_DROP_SUBIF_NO_HQOS;
    }
  }
  // Link-level pause style actions flagged as llp pass only on the two main-interface types; every
  // other type is refused.
  if (h.llp && h.ea_type != DNX_QOSEA_L3_MAIN_IF && h.ea_type != DNX_QOSEA_L2_MAIN_IF) {
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_hier_llp);
    return QOSEA_RES_LLP_NOT_PHYSICAL;
  }
  return 0;
}

}  // namespace

// Checks the class at the given depth and returns 0 or the code of the first broken rule. The
// caller owns the tallies and must keep them unchanged while it descends, since each level reads
// the one above.
uint32_t dpa_qosea_verify_actions_in_hierarchy(plwkr_walk_stack_t *stack, uint32_t depth, uint32_t walk_flags,
                                               uint32_t direction, uint32_t ea_intf_type, dpa_qosea_hier_ctx *tally,
                                               uint32_t etm_egress, uint32_t etm_port, uint32_t cem) {
  // The tallies are indexed by depth: a deeper walk than they have room for is refused, never indexed.
  if (stack == nullptr || tally == nullptr || depth >= PLWKR_WALK_MAX_DEPTH || depth >= tally->levels ||
      tally->mark_type_flags_array == nullptr || tally->num_ip_marks_array == nullptr ||
      tally->num_mpls_marks_array == nullptr || tally->num_policers_array == nullptr)
    return QOSEA_RES_BAD_HIERARCHY;
  hier_check h{stack, depth, walk_flags, direction, ea_intf_type, tally, etm_egress, etm_port,
               qosea_resolve_pname(stack, depth, walk_flags), qosea_resolve_cname(stack, depth, walk_flags)};
  QOSEA_DBG(VRFY, __LINE__, "policy: %s class: %s depth: %u", h.pname, h.cname, depth);
  // Must be known before the scan, because priority_action refuses class-default on the strength
  // of it.
  h.cdef = plwkr_cmap_is_class_default(stack->level[depth].cmap_hd, walk_flags) != 0;
  // A non-zero cem allows class-default only. This returns before the tallies of this depth are
  // written, so they are not valid for children after a refusal.
  if (cem != 0 && !h.cdef) {
    QOSEA_DBG(ERR, __LINE__, "No user defined class supported for CEMfor pmap %s and cmap %s", h.pname, h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_cem, h.pname, h.cname);
    return QOSEA_RES_CEM_USER_CLASS;
  }
  // Starting afresh from the parent keeps siblings apart: with one policer in the parent, two
  // children with one policer each both reach 2, not 2 and 3. At depth 0 everything starts from
  // zero.
  tally->mark_type_flags_array[depth] = depth > 0 ? tally->mark_type_flags_array[depth - 1] : 0;
  tally->num_ip_marks_array[depth] = depth > 0 ? tally->num_ip_marks_array[depth - 1] : 0;
  tally->num_mpls_marks_array[depth] = depth > 0 ? tally->num_mpls_marks_array[depth - 1] : 0;
  tally->num_policers_array[depth] = depth > 0 ? tally->num_policers_array[depth - 1] : 0;
  const auto *pclass = static_cast<const plwkr_pclass_t *>(stack->level[depth].pclass_hd);
  // Only bit 0 of the flags is tested, and a null class handle skips the test.
  if (pclass != nullptr && (pclass->flags & 1u) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s class: %s has color-aware policer", h.pname, h.cname);
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_hier_color_aware, h.pname, h.cname);
    return QOSEA_RES_COLOR_AWARE;
  }
  // The scan must come first, since it fills the flags and tallies that the three rule sets read.
  // Each later step runs only if the ones before it returned 0.
  uint32_t err = scan_actions(h);
  if (err == 0) err = class_rules(h);
  if (err == 0) err = path_rules(h);
  if (err == 0) err = egress_rules(h);
  return err;
}
