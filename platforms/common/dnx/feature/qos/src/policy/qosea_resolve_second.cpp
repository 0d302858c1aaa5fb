// Second resolution pass: at the start of each egress level the classes of the level together (minimum
// bandwidth, priorities, shares, the level's excess and service-rate factor), then per class the excess share,
// the queue limits in bytes and the queue type. Also the parent references every pass uses.
#include <stdio.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"
#include "qosea_wred.h"

namespace {

constexpr uint32_t kPiclassWalkFlags = 0x6;
constexpr uint32_t kMinQueueBytes = 1522;
constexpr uint32_t kPercentToUs = 400;
// The offset and length describe a byte range inside the cfg_wred storage of a class, wiped by
// dpa_qosea_resolve_class on failure. They are tied to that storage's layout, so a change to the
// cfg_wred record has to be matched here.
constexpr size_t kWredClearOffset = 8;
constexpr size_t kWredClearBytes = 120;

// Sums clamp at 0xFFFFFFFF instead of wrapping. The test compares a with the room left above b, so
// it can't overflow itself. A wrapped sum would look small and, for shares, could pass the "at
// most 99 percent" test in resolve_sol.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

dpa_qosea_val_unit if_bw_of(const resolver_ctx *r) { return {r->if_bw.value, r->if_bw.unit}; }

// Labels are optional: callers that only want the rate pass null. The format must take exactly two
// strings, policy name then class name, and longer text is cut at QOSEA_REF_LABEL_SIZE, so the
// buffer needs at least that size.
void label_set(char *label, const char *fmt, const char *pname, const char *cname) {
  if (label != nullptr) snprintf(label, QOSEA_REF_LABEL_SIZE, fmt, pname, cname);
}

// Entries are indexed by depth alone, so child policies under different parents share one entry.
// The values are therefore valid only between the start of a level and the next start at the same
// depth.
dpa_qosea_level_rates *level_of(resolver_ctx *r, uint32_t depth) {
  return r->per_level_rates_array != nullptr && depth < r->depth ? &r->per_level_rates_array[depth] : nullptr;
}

}  // namespace

// Finds the rate ceiling a class lives under: the nearest ancestor with a police_max_rate or a
// finite shaper decides, using the smaller of the two, and the interface rate applies when no
// ancestor has either. Farther ancestors are not compared. Unlike the other two parent lookups it
// can fail, so callers must check the result before using out.
uint32_t dpa_qosea_parent_max_ref_rate_get(resolver_ctx *r, plwkr_walk_stack_t *stack, uint32_t depth,
                                           dpa_qosea_val_unit *out, char *label) {
  if (r == nullptr || out == nullptr) return QOSEA_NULL_POINTER;
  // The loop visits depth - 1 down to 0. Depth 0, or a depth beyond the walk stack, gives no
  // iterations and falls through to the interface rate.
  for (uint32_t a = depth < PLWKR_WALK_MAX_DEPTH ? depth : 0; a-- > 0;) {
    const class_info *anc = qosea_resolve_class_entry(r, stack, a);
    if (anc == nullptr) continue;
    const dpa_qosea_val_unit &pmr = anc->rates.police_max_rate;
    const dpa_qosea_val_unit &shape = anc->shape_pir;
    // An unlimited shaper counts as no shaper; otherwise it would end the search here and hide a
    // real limit higher up.
    const bool shape_finite = qosea_unit_valid(shape.unit) && shape.value != QOSEA_RATE_UNLIMITED;
    const char *pname = qosea_resolve_pname(stack, a, r->walk_flags);
    const char *cname = qosea_resolve_cname(stack, a, r->walk_flags);
    if (qosea_unit_valid(pmr.unit)) {
      if (!shape_finite) {
        *out = pmr;
        label_set(label, "Policy: %s Class: %s police_max_rate", pname, cname);
        return 0;
      }
      int32_t cmp = 0;
      // The two rates may carry different units, so the raw values can't be compared directly. A
      // result of zero or more means police_max_rate is not the smaller one, and a tie reports the
      // shaper.
      const int rc = plwkr_params_compare(qosea_pack(pmr), qosea_pack(shape), 0, &cmp);
      if (rc != 0) {
        QOSEA_STRC_ERR(qosea::tp::rate_err_parent_max_ref_rate_get, pname, cname, pmr.value, pmr.unit, shape.value,
                       shape.unit, rc);
        return static_cast<uint32_t>(rc);
      }
      if (cmp >= 0) {
        *out = shape;
        label_set(label, "Policy: %s Class: %s Shape", pname, cname);
      } else {
        *out = pmr;
        label_set(label, "Policy: %s Class: %s police_max_rate", pname, cname);
      }
      return 0;
    }
    if (shape_finite) {
      *out = shape;
      label_set(label, "Policy: %s Class: %s Shape", pname, cname);
      return 0;
    }
  }
  *out = if_bw_of(r);
  if (label != nullptr) snprintf(label, QOSEA_REF_LABEL_SIZE, "Interface");
  return 0;
}

// Finds the guarantee that a class's minimum bandwidth has to fit into. For each ancestor, nearest
// first, a configured minimum takes precedence over the service rate, and the interface rate is
// the last resort.
void dpa_qosea_parent_min_ref_bw_get(resolver_ctx *r, plwkr_walk_stack_t *stack, uint32_t depth,
                                     dpa_qosea_val_unit *out, char *label) {
  for (uint32_t a = depth < PLWKR_WALK_MAX_DEPTH ? depth : 0; a-- > 0;) {
    const class_info *anc = qosea_resolve_class_entry(r, stack, a);
    if (anc == nullptr) continue;
    // The configured value only decides whether this ancestor counts; the rate handed out is
    // min_bw, the kbps value minbw_resolve stored when the ancestor's own level started. Parents
    // must therefore be resolved before their children.
    if (qosea_unit_valid(anc->cfg_min_bw.unit)) {
      *out = anc->min_bw;
      label_set(label, "Policy: %s Class: %s cfg_min_bw ", qosea_resolve_pname(stack, a, r->walk_flags),
                qosea_resolve_cname(stack, a, r->walk_flags));
      return;
    }
    if (qosea_unit_valid(anc->service_rate.unit)) {
      *out = anc->service_rate;
      label_set(label, "Policy: %s Class: %s Service Rate", qosea_resolve_pname(stack, a, r->walk_flags),
                qosea_resolve_cname(stack, a, r->walk_flags));
      return;
    }
  }
  *out = if_bw_of(r);
  if (label != nullptr) snprintf(label, QOSEA_REF_LABEL_SIZE, "Interface");
}

void dpa_qosea_parent_service_rate_get(resolver_ctx *r, plwkr_walk_stack_t *stack, uint32_t depth,
                                       dpa_qosea_val_unit *out, char *label) {
  // Looks at the immediate parent only, with no search further up. Its service_rate comes from
  // excess_bw_resolve in the class pass, or from the priority handling in sol_actions, so the
  // parent class must be finished before its child level starts.
  const class_info *parent = depth > 0 ? qosea_resolve_class_entry(r, stack, depth - 1) : nullptr;
  if (parent == nullptr) {
    *out = if_bw_of(r);
    if (label != nullptr) snprintf(label, QOSEA_REF_LABEL_SIZE, "Interface");
    return;
  }
  *out = parent->service_rate;
  label_set(label, "Policy: %s Class: %s service_rate ", qosea_resolve_pname(stack, depth - 1, r->walk_flags),
            qosea_resolve_cname(stack, depth - 1, r->walk_flags));
}

// Walk callback that collects the classes of one policy into piclass_array. resolve_sol has to
// reset the count and set piclass_last_class_id before starting the walk.
int dpa_qosea_same_level_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) {
  auto *r = static_cast<resolver_ctx *>(ctx);
  if (r == nullptr || stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return static_cast<int>(QOSEA_NULL_POINTER);
  // The id from this inner walk is offset by the id of the parent class, giving an index into the
  // per-class array. With parent id 3, class 2 of the child policy becomes 5; at depth 0 the
  // offset is 0. The sum is 64 bits wide so that it can't wrap past the range check.
  const uint64_t derived = static_cast<uint64_t>(stack->level[depth].class_id) + r->piclass_last_class_id;
  if (derived > r->num_classes || derived == 0 || r->piclass_count >= r->piclass_capacity) {
    const char *pname = qosea_resolve_pname(stack, depth, r->walk_flags);
    const char *cname = qosea_resolve_cname(stack, depth, r->walk_flags);
    QOSEA_DBG(ERR, __LINE__,
              "policy: %s class: %s depth %u pclass_hd %p - Invalid class_id %u.  It needs to be <= "
              "resolver_ctx->num_classes (%u) ",
              pname, cname, depth, stack->level[depth].pclass_hd, (uint32_t)derived, r->num_classes);
    QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_class_id, pname, cname, derived, r->num_classes);
    return static_cast<int>(QOSEA_INCONSISTENT_DB);
  }
  dpa_qosea_piclass &e = r->piclass_array[r->piclass_count++];
  e.pclass_hd = reinterpret_cast<uint64_t>(stack->level[depth].pclass_hd);
  e.class_id = static_cast<uint32_t>(derived);
  return 0;
}

// The return value tells whether the range lookup applies, not whether a range was found. A caller
// needs both a non-zero return and a non-zero id: 0 with id 255 means the lookup is switched off,
// 1 with id 0 means no collected class has a range. The first match in piclass_array wins.
int dpa_qosea_is_tc_range(resolver_ctx *r, uint32_t *class_id) {
  if (syspro_qosea_get_is_rm_in_sdk()) {
    if (class_id != nullptr) *class_id = 255;
    return 0;
  }
  uint32_t id = 0;
  for (uint32_t i = 0; r != nullptr && i < r->piclass_count; ++i) {
    const uint32_t cid = r->piclass_array[i].class_id;
    if (cid < r->num_class_slots && r->per_class_rates_array[cid].is_tc_range != 0) {
      id = cid;
      break;
    }
  }
  if (class_id != nullptr) *class_id = id;
  return 1;
}

namespace {


// Working state for one level, built by resolve_sol and passed to each of its classes. The two
// references are the same for all siblings, so they are looked up once, while min_bw_sum grows as
// classes are resolved and is stored in the level entry at the end.
struct sol_ctx {
  resolver_ctx *r;
  plwkr_walk_stack_t *stack;
  uint32_t depth;
  dpa_qosea_level_rates *lvl;
  dpa_qosea_val_unit min_ref;
  dpa_qosea_val_unit max_ref;
  const char *pname;
  uint32_t min_bw_sum = 0;
};

// Settles the class minimum in kbps as the larger of the configured value and prop_min_bw_kbps. If
// the configured value converts to 100000 and the other is 150000, the class gets 150000. The
// result is added to the level sum, which later decides the excess and the scaling factor.
uint32_t minbw_resolve(sol_ctx &s, class_info *ci, const char *cname) {
  resolver_ctx *r = s.r;
  // Capping here means that only a configured minimum can fail the parent check further down; a
  // prop_min_bw_kbps above the parent is reduced with a trace event instead of rejecting the
  // policy.
  if (ci->prop_min_bw_kbps > s.min_ref.value) {
    QOSEA_STRC_EVT(qosea::tp::rate_resolve_sol_prop_cap, s.pname, cname, s.depth, ci->prop_min_bw_kbps,
                   s.min_ref.value);
    ci->prop_min_bw_kbps = s.min_ref.value;
  }
  dpa_qosea_val_unit ref{};
  char label[QOSEA_REF_LABEL_SIZE];
  dpa_qosea_parent_min_ref_bw_get(r, s.stack, s.depth, &ref, label);
  plwkr_param_t result{0, QOSEA_UNIT_KBPS};
  if (qosea_unit_valid(ci->cfg_min_bw.unit) &&
      dpa_qosea_param_2_new_unit(qosea_pack(ci->cfg_min_bw), qosea_pack(ref), &result) != 0) {
    QOSEA_STRC_ERR(qosea::tp::rate_err_minbw_resolve_convert, s.pname, cname);
    return QOSEA_RES_RATE_CONVERT;
  }
  if (ci->prop_min_bw_kbps > result.value) result.value = ci->prop_min_bw_kbps;
  if (result.value > ref.value) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s min-bw rate (%u) greater than parent %s rate (%u)", s.pname, cname,
              result.value, label, ref.value);
    QOSEA_STRC_ERR(qosea::tp::rate_err_minbw_resolve_parent, s.pname, cname, result.value, label, ref.value);
    r->rate_inc_bitmap |= 0x4;
    return QOSEA_RES_MINBW_ABOVE_PARENT;
  }
  // On a centralized platform a finite shaper value replaces the minimum. This happens after the
  // parent check, so the check sees the original minimum, while min_bw and the level sum take the
  // shaper value.
  if (syspro_config_get_is_platform_centralized() && qosea_unit_valid(ci->shape_pir.unit) &&
      ci->shape_pir.value != QOSEA_RATE_UNLIMITED)
    result.value = ci->shape_pir.value;
  ci->min_bw = {result.value, QOSEA_UNIT_KBPS};
  s.min_bw_sum = saturating_add(s.min_bw_sum, result.value);
  return 0;
}

// Step 3.2 of a class of the level: its actions.
uint32_t sol_actions(sol_ctx &s, class_info *ci, void *pclass, const char *cname, bool *is_prio) {
  resolver_ctx *r = s.r;
  dpa_qosea_level_rates *lvl = s.lvl;
  return qosea_for_each_action(pclass, r->walk_flags, [&](uint32_t type, void *data, uint32_t) -> uint32_t {
    // Depends on cdef_flag, which sol_class sets before calling this method. The result is kept
    // per level because the range check needs to know about class-default while looking at other
    // classes.
    if (type != 0 && ci->cdef_flag != 0) lvl->has_cdef_action = 1;
    switch (type) {
      case PLWKR_ACTION_PRIORITY: {
        const uint32_t level = data != nullptr ? static_cast<const plwkr_priority_data_t *>(data)->level : 0;
        if (level == 1)
          ++lvl->num_prio1_classes;
        else
          ++lvl->num_prio_other_classes;
        *is_prio = true;
        // Level n sets bit n - 1, so level 3 gives 0x4. The range test keeps the shift inside the
        // eight bits of the map and leaves out a missing level, which reads as 0.
        if (level >= 1 && level <= 8) r->prio_level_bmap |= static_cast<uint8_t>(1u << (level - 1));
        // A priority class gets what the higher levels leave of the parent ceiling, at most its
        // own shape. With a ceiling of 1000 and shapes of 600, 300 and 200, level 3 finds 900
        // taken and gets 100 rather than 200. If the higher levels already use up the ceiling, it
        // gets 0.
        if (syspro_qosea_get_only_monotonic_priority_supported() && level >= 1 && level <= 7) {
          uint64_t sum = 0;
          for (uint32_t i = 0; i + 1 < level; ++i) sum += r->prio_shape[i];
          const uint32_t own = r->prio_shape[level - 1];
          uint32_t v = 0;
          if (sum < s.max_ref.value) {
            const uint64_t room = s.max_ref.value - sum;
            v = room < own ? static_cast<uint32_t>(room) : own;
          }
          ci->service_rate.value = v;
        }
        break;
      }
      case PLWKR_ACTION_BW_REMAINING: {
        if (data == nullptr) break;
        const plwkr_param_t bw = static_cast<const plwkr_bw_data_t *>(data)->bw;
        lvl->has_bw_rem = 1;
        // A unit of 0 means no share has been seen yet, so the first class with bandwidth
        // remaining fixes the unit for the level. Percent and ratio can't be added into one sum,
        // which is why a second unit is an error.
        if (lvl->bw_rem_unit != 0 && lvl->bw_rem_unit != bw.unit) {
          QOSEA_DBG(ERR, __LINE__, "policy %s has both bw-rem percent & ratio at this level. Only one is supported",
                    s.pname);
          QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_bwr_units, s.pname, cname);
          return QOSEA_RES_BWR_MIXED_UNITS;
        }
        // The weight limit applies to ratios only, and the interface type selects the
        // sub-interface or the main-interface maximum. An interface type in neither group skips
        // the check.
        if (bw.unit == QOSEA_UNIT_RATIO && syspro_qosea_get_is_mainif_subif_max_wt_different()) {
          const bool sub = dnx_qosea_type_in(r->ea_intf_type, DNX_QOSEA_SUBIF_TYPES);
          const bool main = r->ea_intf_type == 0 || r->ea_intf_type == 2 || r->ea_intf_type == 6 || r->ea_intf_type == 9;
          const uint32_t max = sub ? syspro_qosea_get_subif_max_wt() : syspro_qosea_get_mainif_max_wt();
          if ((sub || main) && bw.value > max) {
            QOSEA_DBG(ERR, __LINE__, "bw-rem ration of %d exceeds max weight %d for %s interface", (int)bw.value,
                      (int)max, sub ? "sub" : "main");
            QOSEA_TRC_ERR(qosea::tp::rate_err_resolve_sol_weight, bw.value, max, r->ea_intf_type, __LINE__);
            return QOSEA_RES_BWR_WEIGHT;
          }
        }
        lvl->cfg_bw_rem_sum = saturating_add(lvl->cfg_bw_rem_sum, bw.value);
        lvl->bw_rem_unit = bw.unit;
        break;
      }
      case PLWKR_ACTION_MIN_BW: {
        if (data == nullptr) break;
        lvl->has_min_bw = 1;
        // A minimum is accepted at the top level or on a leaf; a class in between is rejected. The
        // value is stored in its configured unit, and sol_class calls minbw_resolve afterwards to
        // turn it into kbps.
        if (s.depth == 0 || (ci->class_flags & QOSEA_CF_LEAF) != 0) {
          const plwkr_param_t bw = static_cast<const plwkr_bw_data_t *>(data)->bw;
          ci->cfg_min_bw = {bw.value, bw.unit};
        } else {
          QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s depth %u class_id %u - min-bw config not allowed in this level.",
                    s.pname, cname, s.depth, ci->class_id);
          QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_minbw_level, s.pname, cname, s.depth, ci->class_id);
          return QOSEA_RES_MINBW_LEVEL;
        }
        break;
      }
      case PLWKR_ACTION_SERVICE_POLICY:
        lvl->has_cdef_action = 0;
        break;
      default:
        break;
    }
    return 0u;
  });
}

void sol_matches(resolver_ctx *r, class_info *ci, void *cmap) {
  void *prev = nullptr;
  uint32_t type = 0, flags = 0;
  void *value = nullptr;
  while ((prev = plwkr_cmap_get_next_cmatch_data(cmap, prev, r->walk_flags, &type, &value, &flags)) != nullptr) {
    if (type != PLWKR_MATCH_TRAFFIC_CLASS || value == nullptr) continue;
    // A match on more than one traffic class value marks the class as a range.
    // dpa_qosea_is_tc_range searches for this mark to find the class whose results class-default
    // will copy.
    if (static_cast<const plwkr_match_values_t *>(value)->count > 1) {
      ci->is_tc_range = 1;
      ci->tc_range_class_id = static_cast<uint8_t>(ci->class_id);
    }
  }
}

// Runs one class of the level through its actions, its matches, the range rules, the minimum and
// finally the share bookkeeping. The order matters: each step reads flags or values the previous
// ones stored in the class or level entry.
uint32_t sol_class(sol_ctx &s, const dpa_qosea_piclass &e) {
  resolver_ctx *r = s.r;
  class_info *ci = e.class_id < r->num_class_slots ? &r->per_class_rates_array[e.class_id] : nullptr;
  if (ci == nullptr) return QOSEA_INCONSISTENT_DB;
  void *pclass = reinterpret_cast<void *>(e.pclass_hd);
  void *cmap = plwkr_pclass_get_cmap_data_hd(pclass, r->walk_flags);
  const char *cname = plwkr_cmap_get_name(cmap, r->walk_flags);
  if (cname == nullptr) cname = "";
  // Must come before sol_actions, which notes an action on class-default only when this flag is
  // already set.
  if ((ci->class_flags & QOSEA_CF_LEAF) != 0 && strcmp(cname, "class-default") == 0 && !syspro_qosea_get_is_rm_in_sdk())
    ci->cdef_flag = 1;
  bool is_prio = false;
  uint32_t err = sol_actions(s, ci, pclass, cname, &is_prio);
  if (err != 0) return err;
  sol_matches(r, ci, cmap);
  uint32_t range_id = 0;
  // With a range on the level, class-default takes over the range class's rates, so an action on
  // class-default would conflict with them. The range class itself can't be a priority class
  // either.
  if (dpa_qosea_is_tc_range(r, &range_id) != 0 && range_id != 0) {
    if (s.lvl->has_cdef_action != 0) {
      QOSEA_DBG(ERR, __LINE__, "policy %s class-def canot have action when we have TC range.", s.pname);
      QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_tc_range_cdef, s.pname);
      return QOSEA_RES_TC_RANGE_CDEF;
    }
    if (is_prio && range_id == ci->class_id) {
      QOSEA_DBG(ERR, __LINE__, "policy %s class-def canot have action when we have TC range.", s.pname);
      QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_tc_range_prio, s.pname, cname, ci->class_id, s.depth);
      return QOSEA_RES_TC_RANGE_PRIO;
    }
  }
  // The mqc_action bits must already be present when the level starts, because class_action_scan
  // runs later, once per class. If they were missing here, a priority class would be counted as a
  // fair-share class and its rate left out of priority_sum_kbps.
  const bool prio_flag = (ci->mqc_action & QOSEA_AF_PRIORITY) != 0;
  if (!prio_flag && (qosea_unit_valid(ci->cfg_min_bw.unit) || ci->prop_min_bw_kbps != 0) &&
      (err = minbw_resolve(s, ci, cname)) != 0)
    return err;
  if (prio_flag) {
    s.lvl->priority_sum_kbps += ci->rates.police_max_rate.value;
  } else if ((ci->mqc_action & QOSEA_AF_BW_REM) == 0) {
    // Without a configured share, a class joins the even split if it has a child policy, is the
    // default class, or has a minimum, a shaper or the QOSEA_AF_TC_MARK_ETM action. The others are
    // flagged as having no share, which also exempts them from the missing-bandwidth error in
    // resolve_class.
    const bool fair = (ci->class_flags & QOSEA_CF_LEAF) == 0 ||
                      (ci->mqc_action & (QOSEA_AF_MIN_BW | QOSEA_AF_SHAPE | QOSEA_AF_TC_MARK_ETM)) != 0 ||
                      (ci->class_flags & QOSEA_CF_DEFAULT) != 0;
    if (fair) {
      ci->class_flags |= QOSEA_CF_FAIR_SHARE;
      ++s.lvl->num_fair_share;
    } else {
      ci->class_flags |= QOSEA_CF_NO_FAIR_SHARE;
    }
  }
  return 0;
}

// Prepares the level entry that the class pass divides up. It clears old values, fetches the
// parent references, collects the classes, resolves them one by one, and only then computes the
// excess and the factor, since both need the complete sums.
uint32_t resolve_sol(plwkr_walk_stack_t *stack, uint32_t depth, resolver_ctx *r) {
  dpa_qosea_level_rates *lvl = level_of(r, depth);
  if (lvl == nullptr) return QOSEA_NULL_POINTER;
  // The counters and sums of a level are built up by adding, so the entry has to be empty first.
  // Otherwise a sibling policy at the same depth would inherit the previous policy's classes and
  // bandwidth.
  uint32_t err = dpa_qosea_resolver_per_level_rates_clear(r->npu_id, depth);
  if (err != 0) return err;
  sol_ctx s{r, stack, depth, lvl, {}, {}, qosea_resolve_pname(stack, depth, r->walk_flags)};
  dpa_qosea_parent_min_ref_bw_get(r, stack, depth, &s.min_ref, nullptr);
  if ((err = dpa_qosea_parent_max_ref_rate_get(r, stack, depth, &s.max_ref, nullptr)) != 0) return err;

  memset(r->piclass_array, 0, (size_t)r->piclass_capacity * sizeof(dpa_qosea_piclass));
  r->piclass_count = 0;
  r->piclass_last_class_id = depth > 0 ? stack->level[depth - 1].class_id : 0;
  // Only the class callback does work here. Collecting the whole level before resolving it lets
  // dpa_qosea_is_tc_range search among the siblings, which a class-by-class walk could not offer.
  const int rc = plwkr_policy_map_do_for_all_classes(stack->level[depth].pmap_hd, qosea_walk_noop, dpa_qosea_same_level_class,
                                                     qosea_walk_noop, r, r->walk_flags | kPiclassWalkFlags);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "plwkr_policy_map_do_for_all_classes failed: Err=%s", cerr_strerror((uint32_t)rc));
    QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_piclass, s.pname);
    return static_cast<uint32_t>(rc);
  }
  // One is the share of a class without a configured value when shares are ratios, or when the
  // configured percentages already reach 100. Percent levels with room left replace it further
  // down.
  lvl->per_class_fair_share_ratio = 1;
  for (uint32_t i = 0; i < r->piclass_count; ++i)
    if ((err = sol_class(s, r->piclass_array[i])) != 0) return err;

  uint32_t range_id = 0;
  // class-default copies the range class's share in excess_bw_resolve instead of taking its own,
  // so the even split must count the pair once.
  if (dpa_qosea_is_tc_range(r, &range_id) != 0 && range_id != 0 && lvl->num_fair_share > 0) --lvl->num_fair_share;
  if ((dpa_is_hqos_enabled() || syspro_qosea_get_is_subif_egress_qos_supported() || dpa_qosea_is_8p_mode()) &&
      lvl->has_min_bw != 0 && lvl->has_bw_rem != 0) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s bw: %d excess bw: %d: ", s.pname, (int)r->if_bw.value,
              (int)lvl->excess_bw_kbps);
    QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_minbw_bwr, s.pname, r->if_bw.value, lvl->excess_bw_kbps);
    return QOSEA_RES_MINBW_AND_BWR;
  }
  lvl->min_bw_sum = {s.min_bw_sum, QOSEA_UNIT_KBPS};
  if (lvl->bw_rem_unit == 0) lvl->bw_rem_unit = QOSEA_UNIT_PERCENT;
  const uint64_t if_bw = r->if_bw.value;
  // Only the top level reports bandwidth used on the interface, capped at the interface rate.
  // Minimums count there only when the policy has more than one level; priority rates are included
  // either way.
  if (depth == 0) {
    uint64_t used = lvl->priority_sum_kbps + (r->num_levels > 1 ? s.min_bw_sum : 0);
    r->bw_used_kbps = used > if_bw ? if_bw : used;
  }
  uint64_t used = lvl->priority_sum_kbps + s.min_bw_sum;
  if (used > if_bw) used = if_bw;
  lvl->excess_bw_kbps = 0;
  // The percentage left over is split evenly among the fair-share classes. With 40 configured and
  // 3 such classes, each gets 60 / 3 = 20. With 98 configured and 5 classes the division gives 0,
  // which is raised to 1 so that no class ends up without a share.
  if (lvl->bw_rem_unit == QOSEA_UNIT_PERCENT && lvl->num_fair_share != 0 && lvl->cfg_bw_rem_sum <= 99) {
    lvl->per_class_fair_share_ratio = (100 - lvl->cfg_bw_rem_sum) / lvl->num_fair_share;
    if (lvl->per_class_fair_share_ratio == 0) lvl->per_class_fair_share_ratio = 1;
  }
  dpa_qosea_val_unit parent{};
  dpa_qosea_parent_service_rate_get(r, stack, depth, &parent, nullptr);
  const uint64_t p = parent.value;
  // Three outcomes follow. Room under the parent becomes excess with a factor of 1.0. Priorities
  // above the parent leave nothing for the rest. Otherwise the minimums shrink to fit: with a
  // parent of 1000000, priorities of 200000 and minimums of 1000000, the factor is 0.8.
  if (used < p) {
    lvl->excess_bw_kbps = p - used;
    lvl->service_rate_factor = 1.0;
  } else if (lvl->priority_sum_kbps > p) {
    QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_sol_prio_sum, s.pname, depth, lvl->priority_sum_kbps, p);
    lvl->service_rate_factor = 0.0;
  } else if (s.min_bw_sum == 0) {
    // Nothing to scale: the priorities take the whole parent rate and no class has a minimum.
    lvl->service_rate_factor = 0.0;
  } else {
    lvl->service_rate_factor = static_cast<double>(p - lvl->priority_sum_kbps) / static_cast<double>(s.min_bw_sum);
  }
  // This is the divisor for the excess, and the real total may differ from 100: 98 configured plus
  // five shares of 1 gives 103. A level with no shares at all gets 100, so the divisor is not left
  // at zero.
  const uint64_t total = static_cast<uint64_t>(lvl->per_class_fair_share_ratio) * lvl->num_fair_share + lvl->cfg_bw_rem_sum;
  lvl->total_bw_rem_sum = total == 0 ? 100 : (total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total));
  return 0;
}

}  // namespace

int dpa_qosea_resolve_sol(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) {
  auto *r = static_cast<resolver_ctx *>(ctx);
  if (r == nullptr || stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return static_cast<int>(QOSEA_NULL_POINTER);
  // Other directions succeed without touching the level entry, so their classes see no divided
  // excess.
  if (r->direction != 1) return 0;
  const uint32_t err = resolve_sol(stack, depth, r);
  if (err != 0) QOSEA_DBG(RATE, __LINE__, "returns with Err=%s", cerr_strerror(err));
  return static_cast<int>(err);
}

namespace {

// Working state for one class. A class is assumed to be a leaf without a queue until
// class_action_scan finds a child policy or a queueing action, so these flags may be read only
// after that scan.
struct class_pass {
  resolver_ctx *r;
  plwkr_walk_stack_t *stack;
  uint32_t depth;
  class_info *ci;
  const char *pname;
  const char *cname;
  bool has_queue = false;
  bool leaf = true;
  bool qlimit_cfg = false;
  bool default_red = false;
  bool single_curve = false;
};

uint32_t wred_scan(class_pass &c, const void *data, uint32_t flags) {
  class_info *ci = c.ci;
  ci->mqc_action |= QOSEA_AF_WRED;
  const bool ecn = (flags & PLWKR_ACTION_FLAG_ECN) != 0;
  if (ecn) ci->mqc_action |= QOSEA_AF_ECN;
  const auto *w = static_cast<const plwkr_wred_data_t *>(data);
  if (w != nullptr) {
    // A curve with a mark probability is accepted only if the action has ECN set and the platform
    // supports PFC. The error code tells which condition is missing. Curves whose probability has
    // no unit are skipped.
    for (uint32_t i = 0; i < w->count && w->curves != nullptr; ++i) {
      if (w->curves[i].mark_prob.unit == 0) continue;
      const bool pfc = syspro_config_get_is_pfc_supported() != 0;
      if (!ecn || !pfc) return pfc ? QOSEA_RES_WRED_ECN_PFC : QOSEA_RES_WRED_ECN_NO_PFC;
    }
  }
  uint32_t err = dpa_qosea_copy_wred_pi_data(data, ci, ecn ? 1 : 0);
  if (err != 0) return err;
  // Read only after the copy, which fills this record. resolve_class uses the two flags to reject
  // default RED next to a queue limit, and ECN with several curves.
  const cfg_wred *cw = dpa_qosea_class_cfg_wred(ci);
  c.default_red = cw->default_type == QOSEA_WRED_TYPE_DEFAULT_CFG || cw->default_type == QOSEA_WRED_TYPE_DEFAULT;
  c.single_curve = cw->num_profiles == 1;
  return 0;
}

uint32_t qlimit_scan(class_pass &c, const plwkr_qlimit_data_t *q) {
  class_info *ci = c.ci;
  if (q == nullptr || q->entries == nullptr) return QOSEA_RES_QLIMIT_COUNT;
  if (q->count == 1) {
    if (q->entries[0].type == 1) {
      QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s - Both discard-classes 0 and 1 must be configured simultaneously",
                c.pname, c.cname);
      return QOSEA_RES_QLIMIT_DC_PAIR;
    }
    ci->cfg_queue_limit = {q->entries[0].limit.value, q->entries[0].limit.unit};
    ci->queue_limit = ci->cfg_queue_limit;
    ci->mqc_action |= QOSEA_AF_QLIMIT;
    c.qlimit_cfg = true;
    return 0;
  }
  if (q->count != 2) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s - Illegal queue-limit configuration", c.pname, c.cname);
    return QOSEA_RES_QLIMIT_COUNT;
  }
  dpa_qosea_val_unit dc[2] = {{0, QOSEA_UNIT_MS}, {0, QOSEA_UNIT_MS}};
  for (uint32_t i = 0; i < 2; ++i) {
    const plwkr_qlimit_entry_t &e = q->entries[i];
    // The discard class, not the order of the entries, picks the slot, so either configuration
    // order gives the same result. A missing discard class counts as 0, and a slot that no entry
    // names stays at 0 ms.
    const bool one = e.discard_class != nullptr && *e.discard_class != 0;
    dc[one ? 1 : 0] = {e.limit.value, e.limit.unit};
  }
  const uint32_t t0 = q->entries[0].type, t1 = q->entries[1].type;
  if (t0 != t1) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s - Illegal queue-limit configuration", c.pname, c.cname);
    return QOSEA_RES_QLIMIT_ILLEGAL;
  }
  if (t0 == 1) {
    ci->cfg_dc_limit[0] = dc[0];
    ci->cfg_dc_limit[1] = dc[1];
    ci->mqc_action |= QOSEA_AF_DC_QLIMIT;
  }
  c.qlimit_cfg = true;
  return 0;
}

uint32_t class_action_scan(class_pass &c) {
  resolver_ctx *r = c.r;
  class_info *ci = c.ci;
  return qosea_for_each_action(c.stack->level[c.depth].pclass_hd, r->walk_flags, [&](uint32_t type, void *data,
                                                                                       uint32_t flags) -> uint32_t {
    uint32_t err = 0;
    switch (type) {
      case PLWKR_ACTION_MARK:
        ci->mqc_action |= QOSEA_AF_MARK;
        qosea_class_mark_action_keep(ci, data);
        break;
      case PLWKR_ACTION_WRED:
        err = wred_scan(c, data, flags);
        break;
      case PLWKR_ACTION_PRIORITY:
        // A priority class gets a queue in direction 1 only, whereas bandwidth and shape actions
        // give one in any direction.
        if (r->direction == 1) c.has_queue = true;
        ci->mqc_action |= QOSEA_AF_PRIORITY;
        if (data != nullptr) ci->prio_level = static_cast<const plwkr_priority_data_t *>(data)->level;
        break;
      case PLWKR_ACTION_BW_REMAINING:
        // Saved in its configured form; excess_bw_resolve later uses it in place of the even share
        // of the level.
        if (data != nullptr) {
          const plwkr_param_t bw = static_cast<const plwkr_bw_data_t *>(data)->bw;
          ci->cfg_bw_rem = {bw.value, bw.unit};
        }
        ci->mqc_action |= QOSEA_AF_BW_REM;
        c.has_queue = true;
        break;
      case PLWKR_ACTION_MIN_BW:
      case PLWKR_ACTION_SHAPE:
        c.has_queue = true;
        break;
      case PLWKR_ACTION_QUEUE_LIMIT:
        err = qlimit_scan(c, static_cast<const plwkr_qlimit_data_t *>(data));
        break;
      case PLWKR_ACTION_DROP:
        ci->mqc_action |= QOSEA_AF_DROP;
        break;
      case PLWKR_ACTION_POLICE: {
        const auto *p = static_cast<const plwkr_police_data_t *>(data);
        if (p == nullptr || p->shared_bucket_type == 0) break;
        if (dpa_qosea_is_peering_acl_enabled()) {
          QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s - Shared Policer and peering not supported together.",
                    c.pname, c.cname);
          err = QOSEA_RES_SHARED_POL_PEERING;
          break;
        }
        ci->shared_bucket_type = p->shared_bucket_type;
        // Clearing the whole array first removes the tail of a longer earlier name. The copy
        // length is bounded by the array, so an overlong name is cut.
        memset(ci->shared_bucket_name, 0, sizeof(ci->shared_bucket_name));
        if (p->shared_bucket_name != nullptr)
          memcpy(ci->shared_bucket_name, p->shared_bucket_name,
                 strnlen(p->shared_bucket_name, sizeof(ci->shared_bucket_name)));
        break;
      }
      case PLWKR_ACTION_SERVICE_POLICY:
        c.leaf = false;
        break;
      default:
        break;
    }
    return err;
  });
}

void excess_bw_resolve_copy(class_info *ci, const class_info &from) {
  ci->cfg_bw_rem = from.cfg_bw_rem;
  ci->bw_rem_percent = from.bw_rem_percent;
  ci->bw_rem_kbps = from.bw_rem_kbps;
  ci->cfg_shape_pir = from.cfg_shape_pir;
  ci->cfg_shape_burst = from.cfg_shape_burst;
  ci->shape_pir = from.shape_pir;
  ci->shape_burst = from.shape_burst;
  ci->rates.police_max_rate = from.rates.police_max_rate;
  ci->service_rate = from.service_rate;
  ci->qlimit_ref_rate = from.qlimit_ref_rate;
}

// Turns the class's share of the level's excess into a service rate: share of the excess plus the
// minimum, times the level factor, limited by the class shaper and the ancestor ceiling. It needs
// the level entry as resolve_sol left it.
uint32_t excess_bw_resolve(class_pass &c) {
  resolver_ctx *r = c.r;
  class_info *ci = c.ci;
  if (ci->class_id > r->num_classes) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s class_id %u too many classes, num_classes: %u", c.pname, c.cname,
              ci->class_id, r->num_classes);
    QOSEA_STRC_ERR(qosea::tp::rate_err_excess_class_id, __LINE__, c.pname, c.cname, ci->class_id, r->num_classes);
    return QOSEA_NULL_POINTER;
  }
  dpa_qosea_val_unit ref{};
  uint32_t err = dpa_qosea_parent_max_ref_rate_get(r, c.stack, c.depth, &ref, nullptr);
  if (err != 0) return err;
  uint32_t range_id = 0;
  // A leaf class-default beside a range takes over the range class's finished values. The range
  // class must have been through this method before, or the copy would carry rates that are not
  // yet set.
  if (c.leaf && strcmp(ci->class_name, "class-default") == 0 && dpa_qosea_is_tc_range(r, &range_id) != 0 &&
      range_id != 0 && range_id < r->num_class_slots) {
    excess_bw_resolve_copy(ci, r->per_class_rates_array[range_id]);
    return 0;
  }
  const dpa_qosea_level_rates *lvl = level_of(r, c.depth);
  if (lvl == nullptr) return QOSEA_NULL_POINTER;
  // A configured share wins over the even one. With a share of 20, a level total of 100 and an
  // excess of 500000 kbps, the class receives 100000 kbps.
  const uint32_t share = qosea_unit_valid(ci->cfg_bw_rem.unit) ? ci->cfg_bw_rem.value : lvl->per_class_fair_share_ratio;
  ci->bw_rem_percent = share;
  // A level the start-of-level pass never divided (ingress) has no excess to share.
  const uint64_t part = lvl->total_bw_rem_sum != 0 ? static_cast<uint64_t>(share) * lvl->excess_bw_kbps / lvl->total_bw_rem_sum : 0;
  if (part > 0xFFFFFFFFull)
    QOSEA_TRC_ERR(qosea::tp::rate_err_excess_bw_resolve_large, lvl->excess_bw_kbps, share, part >> 32,
                  part & 0xFFFFFFFFull);
  ci->bw_rem_kbps = static_cast<uint32_t>(part);
  // Added in 64 bits, so a large share plus a large minimum can't wrap before scaling. With 100000
  // excess, a minimum of 50000 and a factor of 0.8, the class gets 120000, unless the shaper or
  // the ceiling below is lower.
  const double scaled = static_cast<double>(static_cast<uint64_t>(ci->bw_rem_kbps) + ci->min_bw.value) *
                        lvl->service_rate_factor;
  uint32_t service = scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
  if (qosea_unit_valid(ci->shape_pir.unit) && ci->shape_pir.value < service) service = ci->shape_pir.value;
  if (qosea_unit_valid(ref.unit) && ref.value < service) service = ref.value;
  ci->service_rate = {service, QOSEA_UNIT_KBPS};
  ci->qlimit_ref_rate = ci->service_rate;
  // A time-based queue limit needs a non-zero rate to give any bytes. A class left with nothing is
  // therefore measured against one percent of the ancestor ceiling, and at least 1: a ceiling of
  // 50000 gives 500, a ceiling of 99 gives 1.
  if (service == 0) ci->qlimit_ref_rate.value = ref.value < 100 ? 1 : ref.value / 100;
  return 0;
}

// The queue limit in bytes: time against the class's reference, percent as 400 us per percent of the interface.
uint32_t qlimit_bytes(class_pass &c, dpa_qosea_val_unit limit, plwkr_param_t *out) {
  resolver_ctx *r = c.r;
  class_info *ci = c.ci;
  dpa_qosea_val_unit ref = ci->qlimit_ref_rate;
  if (limit.unit == QOSEA_UNIT_US || limit.unit == QOSEA_UNIT_MS) {
    // A time can't be turned into bytes against a missing or unlimited rate, so the ancestor
    // ceiling stands in.
    if (!qosea_unit_valid(ref.unit) || ref.value == QOSEA_RATE_UNLIMITED) {
      uint32_t err = dpa_qosea_parent_max_ref_rate_get(r, c.stack, c.depth, &ref, nullptr);
      if (err != 0) return err;
    }
  } else if (limit.unit == QOSEA_UNIT_PERCENT) {
    // A limit of 25 percent becomes 10000 us, measured at the interface rate even if the class
    // itself is much slower. The product is computed in 64 bits and clamped so that a huge
    // percentage can't wrap into a short time.
    const uint64_t us = static_cast<uint64_t>(limit.value) * kPercentToUs;
    limit = {us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(us), QOSEA_UNIT_US};
    ref = if_bw_of(r);
  }
  *out = {0, QOSEA_UNIT_BYTES};
  uint32_t err = dpa_qosea_params_convert(qosea_pack(limit), qosea_pack(ref), out, 0);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s converting queue-limit to KBytes failed.  %u %u ref_rate %u %u Error: %s",
              c.pname, c.cname, limit.value, limit.unit, ref.value, ref.unit, cerr_strerror(err));
    QOSEA_STRC_ERR(qosea::tp::rate_err_qlimit_resolve_convert, c.pname, c.cname, limit.value, limit.unit, ref.value,
                   ref.unit, err);
  }
  return err;
}

uint32_t dqlimit_resolve(class_pass &c) {
  class_info *ci = c.ci;
  if (ci->cfg_dc_limit[0].unit != ci->cfg_dc_limit[1].unit) {
    QOSEA_DBG(ERR, __LINE__, "Policy: %s Class: %s Both queue-limits for disard-classes require same unit", c.pname,
              c.cname);
    return QOSEA_RES_QLIMIT_DC_UNIT;
  }
  plwkr_param_t b0{}, b1{};
  uint32_t err = qlimit_bytes(c, ci->cfg_dc_limit[0], &b0);
  if (err == 0) err = qlimit_bytes(c, ci->cfg_dc_limit[1], &b1);
  if (err != 0) return err;
  // Discard class 1 must have the strictly smaller limit. Because of this, testing class 1 against
  // the minimum and class 0 against the maximum covers both values.
  if (b1.value >= b0.value) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s - Illegal queue-limit configuration", c.pname, c.cname);
    return QOSEA_RES_QLIMIT_DC_ORDER;
  }
  const uint32_t min = syspro_qosea_get_min_queue_limit(), max = syspro_qosea_get_max_queue_limit();
  if (b1.value < min) {
    QOSEA_DBG(ERR, __LINE__, "Queue limit (%u bytes) lesser than allowed minimum (%u bytes).", b1.value, min);
    return QOSEA_RES_QLIMIT_RANGE;
  }
  if (b0.value > max) {
    if (c.qlimit_cfg) {
      QOSEA_DBG(ERR, __LINE__, "Class0 Queue Limit (%u bytes) greater than MAX (%u bytes).", b0.value, max);
      return QOSEA_RES_QLIMIT_RANGE;
    }
    b0.value = max;
  }
  ci->dc_limit[0] = {b0.value, QOSEA_UNIT_BYTES};
  ci->dc_limit[1] = {b1.value, QOSEA_UNIT_BYTES};
  return 0;
}

// Converts the class limit to bytes and fits it to the platform range. Values below the platform
// minimum are errors, not raised, and this holds for default limits as well as configured ones.
uint32_t qlimit_resolve(class_pass &c) {
  resolver_ctx *r = c.r;
  class_info *ci = c.ci;
  plwkr_param_t b{};
  uint32_t err = qlimit_bytes(c, ci->queue_limit, &b);
  if (err != 0) return err;
  const uint32_t min = syspro_qosea_get_min_queue_limit(), max = syspro_qosea_get_max_queue_limit();
  if (b.value < min) {
    QOSEA_DBG(ERR, __LINE__, "Queue limit (%u bytes) lesser than allowed minimum (%u bytes).", b.value, min);
    return QOSEA_RES_QLIMIT_RANGE;
  }
  // A second floor applies after the platform minimum has been passed. With a platform minimum of
  // 1000, a limit of 1200 bytes is accepted and then raised to 1522.
  if (b.value < kMinQueueBytes) {
    QOSEA_STRC_EVT(qosea::tp::rate_qlimit_resolve_raised, c.pname, c.cname, b.value, kMinQueueBytes);
    b.value = kMinQueueBytes;
  }
  const bool bundle_parent = syspro_qosea_get_is_rm_in_sdk() && dnx_qosea_type_in(r->ea_intf_type, DNX_QOSEA_BUNDLE_TYPES);
  if (bundle_parent) {
    QOSEA_DBG(RATE, __LINE__, "skip max check for bundle parent");
  } else if (b.value > max) {
    // Exceeding the maximum is an error only for a configured limit, and only where the platform
    // asks for it. Otherwise the value is cut to the maximum. Bundle parents handled in the SDK
    // keep their value uncut.
    if (c.qlimit_cfg && syspro_qosea_get_return_error_on_exceed_ql_max()) {
      QOSEA_DBG(ERR, __LINE__, "Queue Limit (%u bytes) greater than allowed MAX (%u bytes).", b.value, max);
      return QOSEA_RES_QLIMIT_RANGE;
    }
    b.value = max;
  }
  ci->queue_limit = {b.value, QOSEA_UNIT_BYTES};
  return 0;
}

// Sizes the queue of a class that has RED but no configured limit, so that its curves fit below
// tail drop. A platform-wide fixed threshold, if set, replaces the calculation. Without a valid
// maximum threshold the default limit stays as it is.
uint32_t red_qlimit(class_pass &c) {
  class_info *ci = c.ci;
  cfg_wred *pi = dpa_qosea_class_cfg_wred(ci);
  uint32_t err = dpa_qosea_wred_max_threshold(ci->qlimit_ref_rate, pi);
  if (err != 0 || !qosea_unit_valid(pi->max_of_all.unit)) return err;
  const uint32_t fixed = syspro_qosea_get_fixed_tail_drop_thresh_for_red();
  if (fixed != 0) {
    ci->queue_limit = {fixed, QOSEA_UNIT_BYTES};
    return 0;
  }
  plwkr_param_t b{0, QOSEA_UNIT_BYTES};
  err = dpa_qosea_params_convert(qosea_pack(ci->queue_limit), qosea_pack(ci->qlimit_ref_rate), &b, 0);
  if (err != 0) return err;
  // With a largest threshold of 400000 bytes, a limit of 500000 becomes 800000, while one of
  // 900000 stays in its original unit. Doubling in 64 bits keeps the comparison right for large
  // thresholds.
  const uint64_t twice = 2ull * pi->max_of_all.value;
  if (b.value < twice) {
    QOSEA_DBG(RATE, __LINE__, "queue limit %u bytes now set to 2 times CFG WRED/RED max threshold", b.value);
    ci->queue_limit = {twice > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(twice), QOSEA_UNIT_BYTES};
  }
  return 0;
}

uint32_t resolve_class(class_pass &c) {
  resolver_ctx *r = c.r;
  class_info *ci = c.ci;
  // Reset before the scan, which may overwrite it with a configured limit. If the scan leaves
  // QOSEA_AF_QLIMIT unset, a default length in milliseconds is filled in afterwards, with separate
  // values for priority and other classes.
  ci->queue_limit = {0, QOSEA_UNIT_MS};
  uint32_t err = class_action_scan(c);
  if (err != 0) return err;
  const bool prio = (ci->mqc_action & QOSEA_AF_PRIORITY) != 0;
  if (c.default_red && c.qlimit_cfg) {
    QOSEA_DBG(ERR, __LINE__,
              "policy: %s class: %s has RED default and Q-limitconfigured together. Only one of them is allowed.",
              c.pname, c.cname);
    return QOSEA_RES_RED_AND_QLIMIT;
  }
  if ((ci->mqc_action & QOSEA_AF_ECN) != 0 && !c.default_red && !c.single_curve) return QOSEA_RES_ECN_CURVES;
  if ((ci->mqc_action & QOSEA_AF_QLIMIT) == 0)
    ci->queue_limit = {prio ? syspro_qosea_get_prio_default_queue_len_ms() : syspro_qosea_get_default_queue_len_ms(),
                       QOSEA_UNIT_MS};
  // The default class has a queue in direction 1 even without a queueing action. This must be
  // settled before the next check, which would otherwise reject random-detect or queue-limit on
  // it.
  if ((ci->class_flags & QOSEA_CF_DEFAULT) != 0 && r->direction == 1) c.has_queue = true;
  const uint32_t queue_actions = QOSEA_AF_WRED | QOSEA_AF_QLIMIT | QOSEA_AF_DC_QLIMIT;
  if (!c.has_queue && (ci->mqc_action & queue_actions) != 0) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s has queue related action (queue-limit/random-detect) but no queue",
              c.pname, c.cname);
    return QOSEA_RES_QUEUE_ACT_NO_QUEUE;
  }
  if (!prio && ((ci->class_flags & QOSEA_CF_FAIR_SHARE) != 0 || (ci->mqc_action & QOSEA_AF_BW_REM) != 0) &&
      (err = excess_bw_resolve(c)) != 0)
    return err;
  // Runs after excess_bw_resolve because that sets bw_rem_percent. An egress class that is neither
  // priority nor flagged as having no share must by now have a minimum or a share.
  if (r->direction == 1 && !prio && (ci->class_flags & QOSEA_CF_NO_FAIR_SHARE) == 0 && ci->min_bw.value == 0 &&
      ci->bw_rem_percent == 0) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s level %u has no explicit/implicit min_bw/bw_rem values", c.pname,
              c.cname, c.depth);
    return QOSEA_RES_NO_MINBW_BWR;
  }
  // The comparison is true only when RED is the sole queue action, so a configured queue limit is
  // never enlarged. It runs before qlimit_resolve, which then applies the platform bounds to the
  // enlarged value in direction 1.
  if ((ci->mqc_action & queue_actions) == QOSEA_AF_WRED && (err = red_qlimit(c)) != 0) return err;
  if (r->direction == 1) {
    if ((ci->mqc_action & QOSEA_AF_DC_QLIMIT) != 0 && (err = dqlimit_resolve(c)) != 0) return err;
    if ((err = qlimit_resolve(c)) != 0) return err;
  }
  // Kind 0 has no queue, 1 is an ordinary queue, 2 a priority queue, and 3 an egress class that
  // carries a child policy. Only kinds 1 and 2 add to num_queues.
  ci->queue_kind = 0;
  if (c.leaf && c.has_queue) {
    ci->queue_kind = prio ? 2 : 1;
    ++r->num_queues;
  } else if (!c.leaf && r->direction == 1) {
    ci->queue_kind = 3;
  }
  return 0;
}

}  // namespace

int dpa_qosea_resolve_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) {
  auto *r = static_cast<resolver_ctx *>(ctx);
  if (r == nullptr || stack == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return static_cast<int>(QOSEA_NULL_POINTER);
  const char *pname = qosea_resolve_pname(stack, depth, r->walk_flags);
  const char *cname = qosea_resolve_cname(stack, depth, r->walk_flags);
  class_info *ci = qosea_resolve_class_entry(r, stack, depth);
  if (ci == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s depth: %u per_class_rates is NULL", pname, cname, depth);
    QOSEA_TRC_ERR(qosea::tp::rate_err_resolve_class_null, depth);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  class_pass c{r, stack, depth, ci, pname, cname};
  const uint32_t err = resolve_class(c);
  if (err != 0) {
    // The scan may have copied RED data before a later check failed. Wiping it keeps the curves of
    // a rejected class from being used; the first eight bytes of the storage are left as they are.
    memset(ci->cfg_wred + kWredClearOffset, 0, kWredClearBytes);
    QOSEA_DBG(RATE, __LINE__, "returns with Err=%s", cerr_strerror(err));
    QOSEA_STRC_ERR(qosea::tp::rate_err_resolve_class_err, pname, cname);
  }
  return static_cast<int>(err);
}
