// The policy walk and the smaller walks over a policy (restore after a restart, policy kind, QoS-group marks), and
// the mark of the policy whose feature-manager map a modify rebuilds.
#include "qosea_walk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/featmgr/featmgr.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_match.h"
#include "qosea_mark.h"
#include "qosea_police.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"
#include "qosea_wred.h"

namespace {

// Builds an interface's class tree from its policy, restores action pointers in an existing tree,
// and works out whether a policy marks or queues. dpa_qosea_policy_walk hands one context to the
// policy walker, whose callbacks open a class list at each depth, then allocate, fill and link one
// class at a time. The parent's entry in cur_class ties a child level to its class, so a parent
// has to be processed before its children. Per-class results also collect in the context (numbers,
// traffic class profile), and the walk checks them once all classes are in. Failed walks and
// check-only walks release the whole tree before returning.
constexpr size_t kPolicerStatsSize = 40;
constexpr uint32_t kMatchQosGroup = 39;
constexpr uint32_t kMatchTrafficClass = 40;
constexpr uint32_t kMatchDiscardClass = 41;

dpa_qosea_pwalk_ctx *walk_ctx_of(void *p) { return static_cast<dpa_qosea_pwalk_ctx *>(p); }

// Leaf status comes from the class flags: a check walk sets it itself in process_class, while an
// add walk takes it from the resolver's copy, so it is only meaningful after that step.
bool is_leaf(const class_info *c) { return (c->class_flags & QOSEA_CF_LEAF) != 0; }
bool egress_queueing(const if_qos *rec) { return rec->direction == 1 && rec->queueing != 0; }

// The count of police actions lives in the first byte of the class's scratch memory, so tmp must
// be non-null before this is called. It returns a reference, which lets callers both read and
// increase the count.
uint8_t &policer_count(class_info *c) { return *static_cast<uint8_t *>(c->tmp); }

// Decides once per walk whether classmap processing should also add the classes to the feature
// manager; 1 means add. The tests go from records that never add to the question whether the
// policy's map is already there.
uint32_t fm_add_class_get(const if_qos *rec, uint32_t walk_flags) {
  // A bundle member's record is never compiled into the feature manager: classes it added would land in the
  // bundle's own map when that is compiled, one set per member.
  if (rec->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) return 0;
  // A queueing record that neither classifies on egress nor runs on ETM has no use for feature
  // manager classes.
  const bool no_fm = rec->egress_classification == 0 && rec->is_etm_enabled == 0;
  if (rec->queueing != 0 && no_fm) return 0;
  if (!syspro_qosea_get_is_dual_policy_supported() && rec->direction == 1 && rec->egress_classification == 0) return 0;
  // This must precede the handle lookup: during a rebuild the old map can still have a handle, and
  // the lookup alone would then answer that nothing needs adding.
  if (qosea_fm_rebuild_pending(rec->policy_name)) return 1;
  return dpa_fm_get_policymap_handle(rec->policy_name, walk_flags) == 0 ? 1 : 0;
}

// Releases everything a walk hung on the record. The scratch memory goes first, while the classes
// that point to it still exist. The default-class pointer and the class count are then reset,
// because both would otherwise describe classes that are gone.
void tree_release(if_qos *rec) {
  dpa_qosea_tmp_free(rec);
  dpa_qosea_policy_mem_free(rec, &rec->class_list);
  rec->direct_class_default = nullptr;
  rec->num_classes = 0;
}

// For a class that is not linked into any list yet. Its scratch memory is ordinary heap memory and
// is freed here, while the class record goes back through its own release function.
void class_release(class_info *cls) {
  free(cls->tmp);
  cls->tmp = nullptr;
  dpa_qosea_class_info_free(cls);
}

// Runs only in an add walk, before classmap processing and the hardware parameters. It goes
// through the class's actions and does the work each one needs early; a non-zero result from an
// action handler fails the class.
uint32_t preprocess_action(dpa_qosea_pwalk_ctx *ctx, plwkr_walk_stack_t *stack, uint32_t depth, class_info *cls) {
  if_qos *rec = ctx->rec;
  if (cls->tmp == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x ul_ifh 0x%x has NULL class_info->tmp", rec->ifh, rec->ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_preprocess_action_4, rec->ifh, rec->ul_ifh);
    return QOSEA_NULL_POINTER;
  }
  QOSEA_STRC_EVT(qosea::tp::pwalk_preprocess_action, rec->ifh, rec->ul_ifh, rec->policy_name, cls->class_name);
  return qosea_for_each_action(stack->level[depth].pclass_hd, 0, [&](uint32_t type, void *, uint32_t) -> uint32_t {
    switch (type) {
      case PLWKR_ACTION_POLICE: {
        // The count may already include the parent's policers when this is a class-default below
        // the top level. With one policer on the parent and one here, n becomes 2 and passes; one
        // more gives 3, which exceeds QOSEA_PWALK_MAX_POLICERS and is refused.
        const uint32_t n = ++policer_count(cls);
        if (n > QOSEA_PWALK_MAX_POLICERS) {
          QOSEA_DBG(ERR, __LINE__, "Policers (%d) is greater then MAX allowed (%d)", (int)n,
                    (int)QOSEA_PWALK_MAX_POLICERS);
          QOSEA_TRC_ERR(qosea::tp::pwalk_err_preprocess_action_5, n, QOSEA_PWALK_MAX_POLICERS);
          return QOSEA_NULL_POINTER;
        }
        if (syspro_qosea_get_is_rm_in_sdk()) return dpa_qosea_police_action_process(ctx, cls);
        return 0;
      }
      case PLWKR_ACTION_PRIORITY:
        // The flag is set on the interface record, not on the class, so a single priority class
        // anywhere in the policy is enough to raise it.
        rec->misc_status_flags |= QOSEA_MISC_HIGH_PRI_Q;
        return 0;
      case PLWKR_ACTION_WRED:
        return dpa_qosea_compute_hw_params_wred(rec, cls);
      case PLWKR_ACTION_MARK:
        // ETM leaves resolve their marks (and queue) now; the others when their resources are programmed.
        if (rec->is_etm_enabled != 0 && rec->direction == 1 && is_leaf(cls)) return dpa_qosea_mark_action_process(cls);
        return 0;
      default:
        return 0;
    }
  });
}

// Looks for the first action of the wanted type and returns 1 from the callback to end the search
// there. The caller's data pointer is written only on a match, so it should be initialised
// beforehand.
bool has_action(plwkr_walk_stack_t *stack, uint32_t depth, uint32_t wanted, void **data = nullptr) {
  bool found = false;
  qosea_for_each_action(stack->level[depth].pclass_hd, 0, [&](uint32_t type, void *d, uint32_t) -> uint32_t {
    if (type != wanted) return 0;
    found = true;
    if (data != nullptr) *data = d;
    return 1;
  });
  return found;
}

// Records which traffic class a leaf uses and at what priority, for the checks that run after the
// walk. It does nothing for parents, for classes without a traffic class, or when neither the
// monotonic rule nor 8p mode applies.
uint32_t queueing_profile(dpa_qosea_pwalk_ctx *ctx, plwkr_walk_stack_t *stack, uint32_t depth, class_info *cls) {
  if_qos *rec = ctx->rec;
  if (!is_leaf(cls) || cls->tc_val < 0) return 0;
  const bool monotonic = syspro_qosea_get_only_monotonic_priority_supported() != 0 && rec->queueing != 0;
  const bool eight_p = dpa_qosea_is_8p_mode() != 0 && egress_queueing(rec);
  if (!monotonic && !eight_p) return 0;
  const uint32_t t = static_cast<uint32_t>(cls->tc_val);
  // The profile has eight traffic classes; a larger one is refused rather than indexed.
  if (t >= QOSEA_PWALK_TRAFFIC_CLASSES) {
    QOSEA_DBG(ERR, __LINE__, "class %s traffic class %u out of range", cls->class_name, t);
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_pwalk_process_class_8, t);
    return QOSEA_NULL_POINTER;
  }
  void *pd = nullptr;
  const bool prio = has_action(stack, depth, PLWKR_ACTION_PRIORITY, &pd);
  // A priority action without data counts as level 0, the same value as no priority at all.
  const uint32_t level = prio && pd != nullptr ? static_cast<const plwkr_priority_data_t *>(pd)->level : 0;
  if (monotonic) {
    ctx->tc_profile[t].in_use = 1;
    // Levels outside 1 to 7 are stored as 0, which the later check reads as normal priority.
    ctx->tc_profile[t].priority = level >= 1 && level <= 7 ? level : 0;
    QOSEA_DBG(PWALK, __LINE__, "traffic class %d in use with priority %d", (int)t, (int)ctx->tc_profile[t].priority);
  }
  // In 8p mode a priority class must have the level that mirrors its traffic class: class 7 needs
  // level 1 and class 6 needs level 2. Level 3 on class 6 sets the flag, since 8 - 6 is 2. The
  // flag only ever goes up here; the walk clears it before it starts.
  if (eight_p && prio && level != 8 - t) rec->non_monotonic_prio = 1;
  return 0;
}

// A resolved pair's value when it is in the unit the hardware word takes, else the word's default.
uint32_t value_in(const dpa_qosea_val_unit &v, uint32_t unit, uint32_t otherwise) {
  return v.unit == unit ? v.value : otherwise;
}

// Fills one class and links it to its list as the very last step. Nothing can return an error
// after the link, so a caller that sees an error may free the class without unlinking it.
uint32_t process_class(dpa_qosea_pwalk_ctx *ctx, plwkr_walk_stack_t *stack, uint32_t depth, class_info *cls) {
  if_qos *rec = ctx->rec;
  void *cmap = stack->level[depth].cmap_hd;
  if (ctx->policy_oper == QOSEA_PWALK_OPER_CHECK) {
    // A check walk has no resolved rates to copy, so it works out leaf status from the policy
    // itself: a class whose first action is a child service policy is a parent, and anything else,
    // including a class without actions, is a leaf.
    cls->class_flags |= QOSEA_CF_LEAF;
    uint32_t first = 0;
    void *data = nullptr;
    uint32_t extra = 0;
    if (plwkr_pclass_get_next_paction_data(stack->level[depth].pclass_hd, nullptr, 0, &first, &data, &extra) !=
            nullptr &&
        first == PLWKR_ACTION_SERVICE_POLICY)
      cls->class_flags &= ~QOSEA_CF_LEAF;
  } else {
    // In an add walk the resolver has already worked out this class, found by its class id, and
    // its whole record is copied over the new one.
    class_info *img = nullptr;
    uint32_t err = dpa_qosea_resolver_per_class_rates_get(rec->npu_id, stack->level[depth].class_id, &img);
    if (err != 0) return err;
    // The copy overwrites every field, so the scratch pointer allocated with this class is saved
    // and put back. The image's extra and next pointers are cleared because this class has no
    // statistics block and no list neighbour yet.
    void *tmp = cls->tmp;
    memcpy(static_cast<void *>(cls), img, sizeof(*cls));
    cls->tmp = tmp;
    cls->extra = nullptr;
    cls->next = nullptr;
  }
  const bool police = has_action(stack, depth, PLWKR_ACTION_POLICE);
  // On ingress a class gets a policer statistics block. When the SDK manages resources, only
  // classes with a police action need one; otherwise every ingress class gets one.
  if (rec->direction == 0 && (!syspro_qosea_get_is_rm_in_sdk() || police)) {
    uint32_t err = dpa_qosea_shmwin_alloc(&cls->extra, kPolicerStatsSize);
    if (err != 0) return err;
    // Cleared so that the statistics start from zero.
    memset(cls->extra, 0, kPolicerStatsSize);
  }
  cls->level = depth;
  cls->class_id = stack->level[depth].class_id;
  // -1 means no traffic class. It has to be set after the image copy and before classmap
  // processing, since the queue choice and the priority profile further down both test for a
  // negative value.
  cls->tc_val = -1;
  cls->marked_tc = -1;
  cls->is_etm_enabled = rec->is_etm_enabled;
  cls->is_ple = rec->is_cem;
  cls->qos_group_set = rec->qos_group_set;
  // Leaves are numbered from 0 in walk order and parents take no number. Both entries of leaf_num
  // start out the same.
  if (is_leaf(cls)) cls->leaf_num[0] = cls->leaf_num[1] = ctx->next_leaf_id++;
  // Published before any child level starts, because the start-level callback and the children
  // find their parent through this entry.
  ctx->cur_class[depth] = cls;
  // Empties whatever child list came with the image; the start-level callback refuses a list that
  // already has a head or a count.
  queue_init(&cls->child_list, ctx->oper_ctx->board.max_classes_per_policy);
  cls->parent = depth > 0 ? ctx->cur_class[depth - 1] : nullptr;
  memset(cls->class_name, 0, sizeof(cls->class_name));
  const char *name = plwkr_cmap_get_name(cmap, 0);
  // Copies at most one byte less than the field holds, so the cleared last byte always ends the
  // name, however long the configured one is.
  if (name != nullptr) memcpy(cls->class_name, name, strnlen(name, sizeof(cls->class_name) - 1));
  policer_count(cls) = 0;
  if (plwkr_cmap_is_class_default(cmap, ctx->walk_flags)) {
    // A top-level default is remembered on the record. A nested one starts from its parent's
    // policer count instead of 0, so that the limit covers both levels together.
    if (depth == 0) {
      rec->direct_class_default = cls;
    } else {
      if (cls->parent == nullptr) {
        QOSEA_DBG(ERR, __LINE__, "NULL parent class_info ptr: depth %d", (int)depth);
        return QOSEA_NULL_POINTER;
      }
      policer_count(cls) = cls->parent->tmp != nullptr ? policer_count(cls->parent) : 0;
    }
    cls->class_flags |= QOSEA_CF_DEFAULT;
  }
  // Policing leaves and other leaves are numbered in two separate sequences, both from 0. Three
  // leaves with police, no police and police get 0, 0 and 1. Egress leaves are numbered only when
  // the record marks.
  if (is_leaf(cls) && (rec->direction == 0 || rec->marking != 0))
    cls->meter_offset = police ? ctx->meter_offset++ : ctx->match_offset++;
  uint32_t err = 0;
  // The order of these steps matters: the actions come first, then the class map, and only then
  // the hardware parameters and the priority profile, which both read the class's traffic class.
  // The first and third steps need resolved values and are left out of a check walk.
  if (ctx->policy_oper == QOSEA_PWALK_OPER_ADD && (err = preprocess_action(ctx, stack, depth, cls)) != 0) return err;
  if ((err = dpa_qosea_classmap_process(cmap, rec, cls, ctx->walk_flags, ctx->fm_add_class)) != 0) return err;
  if (ctx->policy_oper == QOSEA_PWALK_OPER_ADD && (err = dpa_qosea_class_hw_params_fill(rec, cls)) != 0) return err;
  if ((err = queueing_profile(ctx, stack, depth, cls)) != 0) return err;
  QOSEA_STRC_EVT(qosea::tp::pwalk_pwalk_process_class_3, cls->class_name, depth, cls->class_id, cls->leaf_num[0]);
  // The dirty mark is up exactly while the list is being changed, so a record found with it set
  // may hold a half-linked class.
  rec->dirty = 1;
  queue_enqueue(ctx->class_list[depth], cls);
  rec->dirty = 0;
  // Counts linked classes only; an add walk compares it with the record's class count at the end.
  ++ctx->walk_idx;
  return 0;
}

// Reports one broken rule and the general message, and returns the same code for every rule. The
// detail is formatted only when error output is on, and text longer than the buffer is cut off.
// Arguments the format does not use may be left out.
uint32_t monotonic_fail(const char *fmt, int a = 0, int b = 0, int c = 0, int d = 0) {
  if (qosea_debug_on(QOSEA_CAT_ERR)) {
    char line[192];
    snprintf(line, sizeof(line), fmt, a, b, c, d);
    QOSEA_DBG(ERR, __LINE__, "%s", line);
  }
  QOSEA_DBG(ERR, __LINE__, "The queueing policy does not have monotonically increasing traffic class priority settings");
  QOSEA_TRC_ERR(qosea::tp::pwalk_err_non_monotonic);
  return QOSEA_WALK_NON_MONOTONIC;
}

}  // namespace

// Depends on the action bits, resolved rates and traffic class already being in place. Every
// output is written on each call before the queue is chosen, so no old values remain, and the only
// failure after the null checks is a queued class without a usable traffic class.
uint32_t dpa_qosea_class_hw_params_fill(const if_qos *rec, class_info *cls) {
  if (rec == nullptr || cls == nullptr) return QOSEA_NULL_POINTER;
  const uint32_t m = cls->mqc_action;
  const bool dc_limits = (m & QOSEA_AF_DC_QLIMIT) != 0;
  // Rates and sizes are taken only in the unit the hardware word expects. A minimum rate in
  // another unit becomes 0, meaning no guarantee, whereas a shape rate in another unit becomes
  // unlimited, so the class is not shaped down to nothing.
  cls->hw_min_bw = value_in(cls->min_bw, QOSEA_UNIT_KBPS, 0);
  cls->hw_excess_ratio = cls->bw_rem_percent;
  cls->hw_excess_kbps = cls->bw_rem_kbps;
  cls->hw_max_bw = value_in(cls->shape_pir, QOSEA_UNIT_KBPS, QOSEA_RATE_UNLIMITED);
  cls->hw_shaper_burst = value_in(cls->shape_burst, QOSEA_UNIT_BYTES, 0);
  cls->hw_qlimit_cfg = (m & (QOSEA_AF_QLIMIT | QOSEA_AF_DC_QLIMIT)) != 0 ? 1 : 0;
  // With a limit per discard class the queue holds up to the larger one, discard class 0's.
  cls->hw_qlimit = dc_limits ? value_in(cls->dc_limit[0], QOSEA_UNIT_BYTES, 0) : value_in(cls->queue_limit, QOSEA_UNIT_BYTES, 0);
  cls->hw_priority = (m & QOSEA_AF_PRIORITY) != 0 ? cls->prio_level : 0;
  // A shared bucket's role (1 refers to it, 2 defines it) and name, as the programming and statistics look them up.
  const bool shared = cls->shared_bucket_type == 1 || cls->shared_bucket_type == 2;
  // The role and name are rewritten for unshared classes too, which clears whatever the copied
  // image carried. The copy takes the full width of the destination, so the source field must be
  // at least that long.
  cls->shared_pol_role = shared ? cls->shared_bucket_type : 0;
  memset(cls->shared_pol_name, 0, sizeof(cls->shared_pol_name));
  if (shared) memcpy(cls->shared_pol_name, cls->shared_bucket_name, sizeof(cls->shared_pol_name));
  // Stays in place for ingress classes, classes without a queue and ETM ports, which all return
  // below without choosing one.
  cls->queue_id = QOSEA_NO_QUEUE;
  const bool queued = cls->queue_kind == 1 || cls->queue_kind == 2;
  // An ETM port takes its queues from the marked traffic classes when its resources are programmed.
  if (rec->direction != 1 || !queued || rec->is_etm_enabled != 0) return 0;
  if ((cls->class_flags & QOSEA_CF_DEFAULT) != 0) {
    cls->queue_id = 0;
  } else if (cls->tc_val >= 0 && cls->tc_val < static_cast<int32_t>(QOSEA_PWALK_TRAFFIC_CLASSES)) {
    cls->queue_id = static_cast<uint32_t>(cls->tc_val);
  } else {
    QOSEA_DBG(ERR, __LINE__, "policy: %s class: %s has a queue but no traffic class to put it on", rec->policy_name,
              cls->class_name);
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_class_no_queue, rec->ifh, cls->class_id, cls->tc_val);
    return QOSEA_RES_QUEUE_ACT_NO_QUEUE;
  }
  return 0;
}

// Opens the list for the classes of one depth: the record's own list at depth 0, otherwise the
// child list of the class last processed one level up. Without such a parent the walk fails.
int dpa_qosea_pwalk_start_level(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  dpa_qosea_pwalk_ctx *ctx = walk_ctx_of(p);
  if (depth >= QOSEA_PWALK_MAX_DEPTH || stack == nullptr || ctx == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: stack 0x%p ctx 0x%p depth %d", (void *)stack, p, (int)depth);
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_pwalk_start_level_3, depth);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  QOSEA_TRC_EVT(qosea::tp::pwalk_pwalk_start_level, stack->level[depth].class_id, depth, ctx->walk_idx);
  // Forgets the last class of this depth left by an earlier branch, so that a deeper level cannot
  // attach to it by mistake.
  ctx->cur_class[depth] = nullptr;
  queue_type *list = nullptr;
  if (depth == 0) {
    list = &ctx->rec->class_list;
  } else if (ctx->cur_class[depth - 1] != nullptr) {
    list = &ctx->cur_class[depth - 1]->child_list;
  } else {
    QOSEA_DBG(ERR, __LINE__, "Parent class_info is NULL");
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_pwalk_parent_class_info_get);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  // A list that already holds classes (a second child policy under one class, or a tree not yet released) would
  // lose them to a fresh initialisation: refused instead.
  if (list->count != 0 || list->head != nullptr) {
    QOSEA_DBG(ERR, __LINE__, "class list of depth %d already holds %u classes", (int)depth, list->count);
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_pwalk_start_level_3, depth);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  ctx->class_list[depth] = list;
  queue_init(list, ctx->oper_ctx->board.max_classes_per_policy);
  return 0;
}

int dpa_qosea_pwalk_end_level(plwkr_walk_stack_t *, uint32_t, void *) { return 0; }

// Owns the new class until process_class has linked it. On an error it drops the two pointers that
// may already refer to the class, then frees it; classes linked earlier remain for the tree
// release at the end of the walk.
int dpa_qosea_pwalk_process_class(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  dpa_qosea_pwalk_ctx *ctx = walk_ctx_of(p);
  if (depth >= QOSEA_PWALK_MAX_DEPTH || stack == nullptr || ctx == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_pwalk_process_class_7);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  if (ctx->class_list[depth] == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "NULL ptr: usr_data->class_list");
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_pwalk_process_class_9, depth);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  class_info *cls = nullptr;
  uint32_t err = dpa_qosea_class_info_alloc(&cls, 1);
  if (err != 0) return static_cast<int>(err);
  err = process_class(ctx, stack, depth, cls);
  if (err != 0) {
    if (ctx->cur_class[depth] == cls) ctx->cur_class[depth] = nullptr;
    if (ctx->rec->direct_class_default == cls) ctx->rec->direct_class_default = nullptr;
    class_release(cls);
    QOSEA_DBG(ERR, __LINE__, "returns Err=%s", cerr_strerror(err));
  }
  return static_cast<int>(err);
}

// Checks the profile collected during the walk. The traffic classes in use must run without a gap
// up to 7, and from the first priority class upwards each must have level 8 minus its number.
// Classes 5, 6 and 7 with levels 0, 2 and 1 pass; with levels 0, 3 and 1 they fail at class 6,
// which needs 2.
uint32_t dpa_qosea_pwalk_verify_monotonic_priority(const dpa_qosea_pwalk_ctx *ctx) {
  auto c = [&](uint32_t t) { return ctx->tc_profile[t].in_use != 0; };
  auto p = [&](uint32_t t) { return ctx->tc_profile[t].priority; };
  uint32_t start = 0;
  if (c(1)) {
    if (!c(2)) return monotonic_fail("traffic class %d must be configured", 2);
    start = 1;
  } else {
    // Without class 1 the run may begin at any higher class, and the lowest one in use becomes the
    // start. If only class 7 is in use, the loop below has nothing to do and just the checks on 7
    // and 0 remain.
    for (uint32_t t = 2; t < QOSEA_PWALK_TRAFFIC_CLASSES && start == 0; ++t)
      if (c(t)) start = t;
    if (start == 0) return monotonic_fail("traffic-class 7 must be configured");
  }
  for (uint32_t t = start; t <= 6; ++t) {
    if (!c(t + 1)) return monotonic_fail("traffic class %d must be configured", (int)t + 1);
    if (p(t) != 0) {
      // Once a class has priority, the next higher one must have it too, with a level that is no
      // larger.
      if (p(t + 1) == 0 || p(t + 1) > p(t))
        return monotonic_fail(
            "traffic class %d and %d must be normal  or traffic class %d priority must be less than or equal to "
            "traffic class %d",
            (int)t, (int)t + 1, (int)t + 1, (int)t);
      if (p(t) != 8 - t) return monotonic_fail("traffic class %d normal or have priority %d", (int)t, (int)(8 - t));
    }
  }
  if (p(7) == 0) return monotonic_fail("traffic class 7 must be priority 1");
  if (p(7) != 1) return monotonic_fail("traffic class %d normal or have priority %d", 7, 1);
  if (p(0) != 0) return monotonic_fail("class-default priority not normal");
  return 0;
}

// In this mode traffic classes 1 to 4 have no place, and the first one found in use fails the
// policy. Class 0 and classes 5 to 7 pass.
uint32_t dpa_qosea_pwalk_verify_valid_4q_class(const dpa_qosea_pwalk_ctx *ctx) {
  for (uint32_t t = 1; t <= 4; ++t) {
    if (ctx->tc_profile[t].in_use == 0) continue;
    QOSEA_DBG(ERR, __LINE__, "Invalid class in 4 queue mode: %d", (int)t);
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_policy_walk_15, t);
    return QOSEA_WALK_4Q_CLASS;
  }
  return 0;
}

// Builds the tree for an attach, or builds, checks and frees it again. For an add the record's
// class count must already be set, because it is compared with the number of classes walked. After
// a check the count is 0 even on success, since the release resets it.
uint32_t dpa_qosea_policy_walk(uint32_t policy_oper, if_qos *rec, uint32_t walk_flags) {
  if (rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: if_qos is NULL");
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_policy_walk_10);
    return QOSEA_INVALID_INPUT;
  }
  QOSEA_DBG(PWALK, __LINE__, "policy_oper %u policy_name %s ifh 0x%x ul_ifh 0x%x walk_flags 0x%x", policy_oper,
            rec->policy_name, rec->ifh, rec->ul_ifh, walk_flags);
  QOSEA_STRC_EVT(qosea::tp::pwalk_policy_walk, policy_oper, rec->policy_name, rec->ifh, rec->ul_ifh, walk_flags);
  // Zeroed, so all numbering starts from 0 and no traffic class counts as in use.
  dpa_qosea_pwalk_ctx ctx{};
  ctx.policy_oper = policy_oper;
  ctx.rec = rec;
  ctx.walk_flags = walk_flags;
  ctx.oper_ctx = dpa_qosea_oper_context_get();
  rec->non_monotonic_prio = 0;
  ctx.fm_add_class = fm_add_class_get(rec, walk_flags);
  if (policy_oper != QOSEA_PWALK_OPER_ADD && policy_oper != QOSEA_PWALK_OPER_CHECK) {
    QOSEA_DBG(ERR, __LINE__, "Policy operation not supported : %u", policy_oper);
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_policy_walk_12, policy_oper);
    rec->num_classes = 0;
    return QOSEA_NULL_POINTER;
  }
  uint32_t err = static_cast<uint32_t>(
      plwkr_policy_map_do_for_all_classes(reinterpret_cast<void *>(rec->pdatahd), dpa_qosea_pwalk_start_level,
                                          dpa_qosea_pwalk_process_class, dpa_qosea_pwalk_end_level, &ctx,
                                          walk_flags | QOSEA_WALK_LEVELS));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "plwkr_policy_map_do_for_all_classes() failed. Error: %s", cerr_strerror(err));
  } else {
    if (policy_oper == QOSEA_PWALK_OPER_ADD && ctx.walk_idx != rec->num_classes) {
      QOSEA_DBG(ERR, __LINE__, "if_qos->num_classes %d not equal context.walk_idx %d", (int)rec->num_classes,
                (int)ctx.walk_idx);
      QOSEA_TRC_ERR(qosea::tp::pwalk_err_policy_walk_14, rec->num_classes, ctx.walk_idx);
      err = QOSEA_NULL_POINTER;
    }
    // These checks look at the policy as a whole and so need every class first. They all run even
    // when an earlier one failed, and the last failure decides the code returned.
    uint32_t e = 0;
    if (syspro_qosea_get_only_monotonic_priority_supported() && egress_queueing(rec) &&
        (e = dpa_qosea_pwalk_verify_monotonic_priority(&ctx)) != 0)
      err = e;
    if (egress_queueing(rec) && dpa_qosea_get_queues_per_intf() < syspro_qosea_get_max_queues_per_policy() &&
        (e = dpa_qosea_pwalk_verify_valid_4q_class(&ctx)) != 0)
      err = e;
    if (syspro_qosea_get_is_rm_in_sdk() && rec->direction == 0) {
      // The meter sequence moved on once for each policing leaf, so its end value is the number of
      // meters the policy needs.
      rec->num_policer = ctx.meter_offset;
      QOSEA_DBG(PWALK, __LINE__, "Total number of policers needed for ingress policy : %d", (int)ctx.meter_offset);
    }
    if (dpa_qosea_is_8p_mode() && rec->non_monotonic_prio != 0) {
      QOSEA_DBG(ERR, __LINE__,
                "The queueing policy does not have monotonically increasing traffic class priority settings");
      QOSEA_TRC_ERR(qosea::tp::pwalk_err_non_monotonic);
      err = QOSEA_WALK_NON_MONOTONIC;
    }
  }
  // After an error the classes linked so far are still on the record and must go, or the next walk
  // would find a list that is not empty and refuse it.
  if (err != 0 || policy_oper == QOSEA_PWALK_OPER_CHECK) tree_release(rec);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "returns Err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_policy_walk_13, err);
  }
  return err;
}

namespace {

// What the restore callback needs: the record for its messages, and the existing classes indexed
// by class id. The array is borrowed from dpa_qosea_policy_pi_cfg_restore, which frees it after
// the walk.
struct restore_ctx {
  if_qos *rec;
  class_info **array;
  uint32_t size;
};

// Points one existing class at the policy's current mark and police action data again. The class
// must exist in the array, and the kinds of action found must match those recorded in its action
// bits.
int restore_class(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  auto *r = static_cast<restore_ctx *>(p);
  if (stack == nullptr || r == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return static_cast<int>(QOSEA_NULL_POINTER);
  const uint32_t id = stack->level[depth].class_id;
  if (id >= r->size) {
    QOSEA_DBG(ERR, __LINE__, "class_id (%u) is invalid.  class_array size is %u", id, r->size);
    QOSEA_STRC_ERR(qosea::tp::pwalk_err_policy_pi_cfg_restore_class_11, r->rec->policy_name, "", id, r->size, depth);
    return static_cast<int>(QOSEA_NULL_POINTER);
  }
  class_info *cls = r->array[id];
  if (cls == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "class_info is NULL for class_id %u", id);
    QOSEA_STRC_ERR(qosea::tp::pwalk_err_policy_pi_cfg_restore_class_16, r->rec->policy_name, "", id, depth);
    return static_cast<int>(QOSEA_INCONSISTENT_DB);
  }
  // Only these two kinds keep pointers into the policy here. A class with neither returns at once,
  // with its pointers untouched.
  const uint32_t target = cls->mqc_action & (QOSEA_AF_MARK | QOSEA_AF_POLICE);
  if (target == 0) return 0;
  uint32_t restored = 0;
  // The old mark pointers are cleared first, so that the marks kept below fill empty slots instead
  // of adding to stale ones.
  cls->mark_action = nullptr;
  for (void *&slot : cls->extra_marks) slot = nullptr;
  qosea_for_each_action(stack->level[depth].pclass_hd, 0, [&](uint32_t type, void *data, uint32_t) -> uint32_t {
    if (type == PLWKR_ACTION_MARK) {
      qosea_class_mark_action_keep(cls, data);
      restored |= QOSEA_AF_MARK;
    } else if (type == PLWKR_ACTION_POLICE) {
      cls->police_action = data;
      restored |= QOSEA_AF_POLICE;
    }
    return 0;
  });
  // The comparison works both ways: a recorded police action missing from the policy fails, and so
  // does a mark in the policy that the class never recorded.
  if (restored != target) {
    QOSEA_DBG(ERR, __LINE__,
              "policy: %s class: %s depth: %u walk_stack[%u].class_id %utarget_mqc_actions 0x%x restored_mqc_actions "
              "0x%x",
              r->rec->policy_name, cls->class_name, depth, depth, id, target, restored);
    QOSEA_STRC_ERR(qosea::tp::pwalk_err_policy_pi_cfg_restore_class_17, r->rec->policy_name, cls->class_name, depth,
                   depth, id, target, restored);
    return static_cast<int>(QOSEA_WALK_RESTORE_MISMATCH);
  }
  return 0;
}

}  // namespace

// Reconnects an existing class tree to the policy without building it anew. It gathers the classes
// into a temporary array, lets the walk look each one up by id, and clears the out-of-sync flag
// only when every class was restored.
uint32_t dpa_qosea_policy_pi_cfg_restore(if_qos *rec) {
  if (rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "if_qos is NULL ");
    QOSEA_TRC_ERR(qosea::tp::pwalk_err_policy_pi_cfg_restore_18);
    return QOSEA_NULL_POINTER;
  }
  if (rec->num_classes == 0) return 0;
  // One slot more than there are classes, so ids from 0 up to the class count fit. With 3 classes
  // the size is 4, and id 4 is refused.
  const uint32_t size = rec->num_classes + 1;
  // Zeroed memory lets the callback tell an id without a class from a real entry.
  auto **array = static_cast<class_info **>(calloc(size, sizeof(class_info *)));
  if (array == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Policy name %s : Unable to alloc class_array of %zd bytes", rec->policy_name,
              (ssize_t)(size * sizeof(class_info *)));
    QOSEA_STRC_ERR(qosea::tp::pwalk_err_policy_pi_cfg_restore_19, rec->policy_name, size);
    return QOSEA_NO_MEMORY;
  }
  QOSEA_STRC_EVT(qosea::tp::pwalk_policy_pi_cfg_restore, rec->policy_name, rec->ifh, rec->num_classes);
  uint32_t err = dpa_qosea_classes_extract(rec, array, size);
  if (err == 0) {
    restore_ctx r{rec, array, size};
    err = static_cast<uint32_t>(plwkr_policy_map_do_for_all_classes(reinterpret_cast<void *>(rec->pdatahd), nullptr,
                                                                    restore_class, nullptr, &r, QOSEA_WALK_LEVELS));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "Policy %s: plwkr_policy_map_do_for_all_classes failed: Err=%s", rec->policy_name,
                cerr_strerror(err));
      QOSEA_STRC_ERR(qosea::tp::pwalk_err_policy_pi_cfg_restore_20, rec->policy_name, err);
    }
  }
  free(array);
  if (err == 0) {
    rec->misc_status_flags &= ~QOSEA_MISC_OUT_OF_SYNC_B;
    QOSEA_STRC_EVT(qosea::tp::pwalk_policy_pi_cfg_restore_6, rec->policy_name, rec->ifh, rec->num_classes,
                   rec->misc_status_flags);
  }
  return err;
}

namespace {

// Carries the result through the walk. All classes write to the same one, so the flags add up over
// the whole policy and are never lowered.
struct type_walk {
  dpa_qosea_pol_type_info *pti;
};

// The mark type can be a policy variable, so its value is looked up for the current place in the
// walk.
uint32_t mark_var_type(const plwkr_mark_entry_t &e, plwkr_walk_stack_t *stack, uint32_t depth) {
  return plwkr_get_var_uint32_val(e.type, stack, depth);
}

// Adds one class's share to the policy's kind. Matches and actions set the flags directly; a class
// that gives no sign of marking then counts as queueing.
int policy_type_class(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  auto *w = static_cast<type_walk *>(p);
  if (stack == nullptr || w == nullptr || depth >= PLWKR_WALK_MAX_DEPTH) return static_cast<int>(QOSEA_NULL_POINTER);
  dpa_qosea_pol_type_info *pti = w->pti;
  void *cmap = stack->level[depth].cmap_hd;
  const bool cdef = plwkr_cmap_is_class_default(cmap, 0) != 0;
  bool dc_match = false, marks = false;
  // The default class has no match criteria worth reading, so only its actions count.
  if (!cdef) {
    void *prev = nullptr;
    uint32_t mtype = 0, mflags = 0;
    void *mval = nullptr;
    while ((prev = plwkr_cmap_get_next_cmatch_data(cmap, prev, 0, &mtype, &mval, &mflags)) != nullptr) {
      if (mtype == kMatchTrafficClass) pti->queueing = 1;
      if (mtype == kMatchQosGroup) pti->marking = 1;
      if (mtype == kMatchDiscardClass) dc_match = true;
    }
  }
  qosea_for_each_action(stack->level[depth].pclass_hd, 0, [&](uint32_t type, void *data, uint32_t flags) -> uint32_t {
    switch (type) {
      case PLWKR_ACTION_MARK: {
        const auto *set = static_cast<const plwkr_mark_data_t *>(data);
        const uint32_t n = set != nullptr && set->entries != nullptr ? set->count : 0;
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t mt = mark_var_type(set->entries[i], stack, depth);
          const uint32_t mv = plwkr_get_var_uint8_val(set->entries[i].value, stack, depth);
          if (mt == PLWKR_MARK_DSCP || mt == PLWKR_MARK_PREC) {
            pti->marking = 1;
            marks = true;
          } else if (mt == PLWKR_MARK_MPLS_EXP_TOPMOST || mt == PLWKR_MARK_MPLS_EXP_IMPOSITION) {
            pti->marking = pti->exp_marking = 1;
            marks = true;
          } else if (mt == PLWKR_MARK_COS || mt == PLWKR_MARK_DEI) {
            pti->marking = pti->l2_marking = 1;
            marks = true;
          }
          QOSEA_DBG(PWALK, __LINE__, "mark_type %d mark_value %d is_marking %d", (int)mt, (int)mv, (int)pti->marking);
        }
        break;
      }
      case PLWKR_ACTION_WRED:
        pti->queueing = 1;
        // The ECN bit is passed on only while ECN marking statistics are enabled.
        if (dpa_is_ecn_marking_stats_enabled()) pti->policy_type |= (flags & PLWKR_ACTION_FLAG_ECN);
        break;
      case PLWKR_ACTION_PRIORITY:
      case PLWKR_ACTION_BW_REMAINING:
      case PLWKR_ACTION_MIN_BW:
      case PLWKR_ACTION_QUEUE_LIMIT:
      case PLWKR_ACTION_SHAPE:
      case PLWKR_ACTION_SERVICE_POLICY:
        pti->queueing = 1;
        break;
      case PLWKR_ACTION_DROP:
        // Dropping counts as marking, so a class that only drops does not turn the policy into a
        // queueing one.
        pti->marking = 1;
        marks = true;
        break;
      default:
        break;
    }
    return 0;
  });
  // A named class needs a mark listed above or a drop of its own to avoid being counted as
  // queueing; one that only polices is therefore queueing. The default class is judged by the
  // whole policy so far: after a class that sets DSCP, an empty default adds nothing.
  if ((cdef && pti->marking == 0) || (!cdef && !marks)) pti->queueing = 1;
  // A discard-class match cannot be combined with queueing, and the error ends the classification.
  if (dc_match && pti->queueing != 0) return static_cast<int>(QOSEA_WALK_DC_MATCH_QUEUING);
  return 0;
}

}  // namespace

// Clears the result first, as the callback only ever raises flags. When the walk fails, the result
// may hold the flags of the classes visited before the error, so callers must look at the return
// code first.
uint32_t dpa_qosea_walk_get_policy_type(uint64_t pmaphd, qos_client_target *target, dpa_qosea_pol_type_info *pti,
                                        uint32_t walk_flags) {
  if (pti == nullptr) return QOSEA_NULL_POINTER;
  memset(pti, 0, sizeof(*pti));
  type_walk w{pti};
  return static_cast<uint32_t>(plwkr_policy_map_do_for_all_classes2(
      reinterpret_cast<void *>(pmaphd), nullptr, policy_type_class, nullptr, target, &w,
      walk_flags | QOSEA_WALK_LEVELS));
}

namespace {
std::string g_rebuild;  // the policy whose map a modify rebuilds; empty when none
}  // namespace

// Only one policy can be pending at a time; a second call replaces the first name, and a null name
// leaves nothing pending. The name is copied, so the caller's string need not outlive the call.
void qosea_fm_rebuild_begin(const char *policy_name) { g_rebuild = policy_name != nullptr ? policy_name : ""; }
bool qosea_fm_rebuild_pending(const char *policy_name) {
  return !g_rebuild.empty() && policy_name != nullptr && g_rebuild == policy_name;
}
void qosea_fm_rebuild_end(void) { g_rebuild.clear(); }
