// Policy add and remove (see qosea_policy.h). Runs on the event thread. The statistics thread walks each NPU's
// record list under the NPU mutex, so a record is linked and unlinked under that mutex and freed only once
// unlinked.
#include "qosea_core.h"
#include "qosea_program.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/featmgr/featmgr.h"
#include "hostos/policy/policy.h"
#include "hostos/syspro/syspro.h"
#include "qosea_stats.h"
#include "qosea_hw.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {


// Programs, removes and vets the policy held by one record. An add stops at its first failing
// step, while the remove paths run on after a failure and report one error at the end, normally
// freeing the record. The programming-complete bit in hw_status_flag links the paths: adding sets
// it on some branches, deprogramming can clear it, and the restart check needs it to keep a
// record. A modify on an ETM egress interface is the exception throughout, since its record and
// resources outlive the remove.
const char *dir_str(uint32_t d) { return d == 0 ? "ingress" : d == kEgress ? "egress" : "unknown"; }
bool is_member(const if_qos *r) { return r->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF; }

// A modify on an ETM egress interface keeps the record in the database and the list.
bool modify_keeps_record(const if_qos *r, int modify) {
  // An ingress record, or an egress one without ETM, gives false even in a modify, so it is
  // removed and freed as in a plain remove.
  return modify && r->direction == kEgress && dpa_qosea_is_etm_enabled(r->ifh);
}

// Both list changes take the NPU mutex the statistics thread walks under, announcing the wait so that it lets go
// between two records.
uint32_t list_link(npu_ctx *ctx, if_qos *r) {
  const uint32_t lerr = dpa_qosea_npu_ctx_lock(ctx);
  // Without the lock nothing is inserted and the add fails with the lock's error, whereas
  // list_unlink goes on without it.
  if (lerr != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu_ctx lock failed for ifh 0x%x rc: %s", r->ifh, cerr_strerror(lerr));
    return lerr;
  }
  const uint32_t err = dpa_qosea_insert_if_qos_to_list_by_npu_ctx(r, ctx);
  dpa_qosea_npu_ctx_unlock(ctx);
  return err;
}

uint32_t list_unlink(npu_ctx *ctx, if_qos *r) {
  // The flag stands for list membership. A record whose add failed before list_link returns 0 here
  // without taking the lock.
  if ((r->misc_status_flags & QOSEA_MISC_IN_STATS_LL) == 0) return 0;
  const uint32_t lerr = dpa_qosea_npu_ctx_lock(ctx);
  if (lerr != 0) QOSEA_DBG(ERR, __LINE__, "npu_ctx lock failed for ifh 0x%x rc: %s", r->ifh, cerr_strerror(lerr));
  // Unlinked even without the lock: a record left in the list would be read after it is freed.
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(r, ctx);
  if (lerr == 0) dpa_qosea_npu_ctx_unlock(ctx);
  // The lock's error is reported although the record has been unlinked.
  return lerr;
}

// Keeps the earlier error: first(3, 5) is 3 and first(0, 5) is 5. Both arguments are evaluated
// before the call, so a step passed as b runs even when a already holds an error; the remove paths
// rely on this to carry on.
uint32_t first(uint32_t a, uint32_t b) { return a != 0 ? a : b; }

// The sibling of a dual-policy record lends its accounting value while the resources are programmed.
uint32_t dual_policy_sibling(npu_ctx *ctx, if_qos *r, if_qos **sibling) {
  *sibling = nullptr;
  if (r->dual_policy != 1) return 0;
  dpa_qosea_pol_type_info pti{};
  pti.dual_policy = 1;
  // The search asks for the opposite kind: a marking record looks for the queueing one, and a
  // queueing record without an accounting value looks for the marking one. A queueing record that
  // has its own value needs no loan and returns 0 with no sibling.
  if (r->marking)
    pti.queueing = 1;
  else if (r->queueing && r->accounting_value == 0)
    pti.marking = 1;
  else
    return 0;
  return dpa_qosea_if_qos_search(ctx, r->ifh, r->cem_value, r->ul_ifh, r->direction, sibling, &pti);
}

// A failing step returns at once and leaves the completed ones standing. For example, when the
// policy walk fails, a newly inserted record is still in the database, and nothing in this
// function takes it out.
uint32_t policy_add(npu_ctx *ctx, if_qos *r, uint32_t walk_flags, int modify) {
  const bool keep = modify_keeps_record(r, modify);
  uint32_t err = dpa_qosea_policy_resolve(r, r->intf_kbps, r->pdatahd, 1, 0, 0, walk_flags, modify ? 1 : 0);
  if (err != 0) return err;
  // A kept record never left the database during the modify's remove, so it must not be inserted a
  // second time.
  if (!keep && (err = dpa_qosea_if_qos_insert_to_db(ctx, r)) != 0) return err;
  if ((err = dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, r, walk_flags)) != 0) return err;
  if_qos *sibling = nullptr;
  if ((err = dual_policy_sibling(ctx, r, &sibling)) != 0) return err;
  // Mirrors the ETM case in dpa_qosea_hw_deprogram, which left these resources in place during the
  // modify's remove.
  if (!(modify && r->direction == kEgress && r->is_etm_enabled)) {
    const uint32_t own = r->accounting_value;
    if (sibling != nullptr && sibling->accounting_value != 0) r->accounting_value = sibling->accounting_value;
    err = dpa_qosea_resource_program(0, r);
    // Restored before the result is examined, so no error return leaves the borrowed value behind.
    // With an own value of 0 and a sibling value of 20, programming sees 20 and the record ends
    // with 0 again.
    r->accounting_value = own;
    // Exhausted resources get a code of their own, so that callers can tell this case from other
    // programming failures.
    if (err == CERR_DPA_RESOURCE_UNAVAILABLE) return QOSEA_POLICY_ADD_RSRC;
    if (err != 0) return err;
  }
  if (r->is_cem && (err = static_cast<uint32_t>(dpa_qosea_check_ple_exp_tc_mapping(r->ifh, r->ple_exp, r->ple_tc))) != 0) {
    QOSEA_DBG(ERR, __LINE__, "%s: exp-tc mapping failed: ifhandle: 0x%x, rc: %d (%s)", __func__, r->ifh, (int)err,
              cerr_strerror(err));
    return err;
  }
  // There are three endings. A bundle member is only flagged, since it has no results of its own
  // to program. Other records go through the feature manager, except an egress record with no
  // marking, no policy_type and no ETM, which needs just the completion bit.
  if (is_member(r)) {
    r->misc_status_flags &= ~QOSEA_MISC_BNDL_MBR_CLEARED;
    r->hw_status_flag |= QOSEA_HW_RESULTS_ATTACHED | QOSEA_HW_PROGRAMMING_COMPLETE;
  } else if (r->direction != kEgress || r->marking || r->policy_type || r->is_etm_enabled) {
    if ((err = dpa_qosea_fm_program(r, walk_flags)) != 0) return err;
    r->misc_status_flags &= ~QOSEA_MISC_MODIFY_RESET;
  } else {
    r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
  }
  // Linked only after resources and results are done, so the statistics thread does not meet the
  // record while it is being programmed.
  if (!keep && (err = list_link(ctx, r)) != 0) return err;
  if (!is_member(r) && (err = dpa_qosea_par_child_info_entry_upd_add(ctx, r)) != 0) return err;
  QOSEA_DBG(CAPS, __LINE__, "ifh 0x%x ul_ifh 0x%x hw_status_flag 0x%x", r->ifh, r->ul_ifh, r->hw_status_flag);
  QOSEA_STRC_EVT(qosea::tp::caps_policy_add, r->ifh, r->ul_ifh, r->direction, r->npu_id, r->policy_name,
                 r->hw_status_flag, r->misc_status_flags);
  return 0;
}

void invalid_input(npu_ctx *ctx, if_qos *r) {
  QOSEA_DBG(ERR, __LINE__, "invalid input: npu_ctx %p if_qos %p", (void *)ctx, (void *)r);
}

}  // namespace

uint32_t dpa_qosea_fm_program(if_qos *r, uint32_t walk_flags) {
  if (r == nullptr) return QOSEA_INVALID_INPUT;
  // The compile stores its handle in the record, where dpa_qosea_hw_deprogram later tests it for
  // zero.
  const uint32_t err = static_cast<uint32_t>(
      dpa_fm_compile_policymap(r->policy_name, dpa_qosea_dir_2_fm_dir(r->direction), walk_flags, &r->fm_policy_handle));
  // A failed compile returns before a pending rebuild of the map is ended and before any results
  // are programmed.
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_fm_compile_policymap() failed with Err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::caps_err_fm_program, err);
    return err;
  }
  QOSEA_STRC_EVT(qosea::tp::caps_fm_program, r->ifh, r->fm_policy_handle, r->policy_name);
  if (qosea_fm_rebuild_pending(r->policy_name)) qosea_fm_rebuild_end();  // the map holds the new classes now
  return dpa_qosea_results_program(0, r);
}

uint32_t dpa_qosea_policy_add(npu_ctx *ctx, if_qos *r, uint32_t walk_flags, int modify) {
  if (ctx == nullptr || r == nullptr) {
    invalid_input(ctx, r);
    return QOSEA_NULL_POINTER;
  }
  const uint32_t err = policy_add(ctx, r, walk_flags, modify);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "policy %s on ifh 0x%x %s failed: %s", r->policy_name, r->ifh, dir_str(r->direction),
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::caps_err_policy_add, r->ifh, r->direction, err);
  }
  // Reached after failure as well as success, so what it releases does not outlive the add. Only
  // the null-input return skips it.
  dpa_qosea_tmp_free(r);
  return err;
}

uint32_t dpa_qosea_hw_deprogram(npu_ctx *ctx, if_qos *r, int modify) {
  if (ctx == nullptr || r == nullptr) {
    invalid_input(ctx, r);
    return QOSEA_NULL_POINTER;
  }
  const bool keep = modify_keeps_record(r, modify);
  // Unlinked before anything else: the record may be freed after this call whatever else it holds.
  uint32_t lerr = keep ? 0 : list_unlink(ctx, r);
  // Without classes the remaining steps are skipped, and the only error left to report is that of
  // the list lock.
  if (r->num_classes == 0) return lerr;
  QOSEA_STRC_EVT(qosea::tp::caps_hw_deprogram, r->ifh, r->direction, r->policy_name);
  uint32_t rerr = 0;
  if (!is_member(r)) rerr = dpa_qosea_results_program(1, r);
  // With no handle in the record, the map may still exist under the policy's name. It is deleted
  // only at a reference count of 0, so other users of the same policy keep theirs.
  if (r->fm_policy_handle == 0) {
    const uint16_t h = dpa_fm_get_policymap_handle(r->policy_name, 0);
    if (h != 0 && dpa_fm_get_policymap_ref_count(h) == 0) dpa_fm_delete_policymap(r->policy_name, h);
  }
  if (!is_member(r) && r->ea_intf_type != DNX_QOSEA_FAB_IF) dpa_qosea_update_data_rate(r, ctx, 1);
  // An egress policy on a bundle parent has no resources to release, except a marking policy when
  // the syspro setting is on: that one goes on to dpa_qosea_resource_program below.
  const bool bundle_parent_egress = qosea_ea_is_bundle_parent(r->ea_intf_type) && r->direction == kEgress &&
                                    !(syspro_qosea_get_is_rm_in_sdk() && r->marking);
  const bool etm_modify = modify && r->direction == kEgress && r->is_etm_enabled;
  if (bundle_parent_egress || etm_modify) {
    if (bundle_parent_egress)
      QOSEA_DBG(CAPS, __LINE__, "NO resource de-programming needed for bundle parent on egress");
    else
      QOSEA_DBG(CAPS, __LINE__, "NO resource de-programming needed for ETM on egress");
    // The resource step is skipped here, so the bit is cleared by hand; left set, it would let
    // dpa_qosea_if_qos_sane take the record for fully programmed.
    r->hw_status_flag &= ~QOSEA_HW_PROGRAMMING_COMPLETE;
    return first(rerr, lerr);
  }
  const uint32_t perr = dpa_qosea_resource_program(1, r);
  // The results error outranks the lock error, although the unlink ran first, and the resource
  // error comes last: 0, 5 and 7 in that order give 5.
  return first(first(rerr, lerr), perr);
}

// Unless the record is kept for an ETM modify, it is freed here even when a step failed, so the
// caller must not use the pointer afterwards.
uint32_t dpa_qosea_policy_remove(npu_ctx *ctx, if_qos *r, int modify) {
  if (ctx == nullptr || r == nullptr) {
    invalid_input(ctx, r);
    return QOSEA_NULL_POINTER;
  }
  QOSEA_STRC_EVT(qosea::tp::caps_policy_remove, r->ifh, r->ul_ifh, r->direction, r->npu_id, r->policy_name,
                 r->hw_status_flag, r->misc_status_flags);
  uint32_t err = 0;
  if (!is_member(r)) err = dpa_qosea_par_child_info_entry_upd_remove(ctx, r);
  err = first(err, dpa_qosea_hw_deprogram(ctx, r, modify));
  // Comes before the free because the statistics side is handed the record's pointer to
  // unregister.
  if (dpa_qosea_oper_context_get()->qos_stats_model == 1) dpa_qosea_statsd_unregister_ifh(r->ifh, r->ul_ifh, r, nullptr);
  if (modify_keeps_record(r, modify)) return err;
  // Out of the database before the free, or a later search could return a freed record.
  err = first(err, dpa_qosea_if_qos_remove_from_db(ctx, r));
  err = first(err, dpa_qosea_if_qos_free(r));
  return err;
}

uint32_t dpa_qosea_dirty_if_qos_remove(npu_ctx *ctx, if_qos *r) {
  if (ctx == nullptr || r == nullptr) {
    invalid_input(ctx, r);
    return QOSEA_NULL_POINTER;
  }
  QOSEA_STRC_EVT(qosea::tp::caps_dirty_if_qos_remove, r->ifh, r->ul_ifh, r->direction, r->npu_id, r->policy_name,
                 r->hw_status_flag, r->misc_status_flags);
  // Its class list cannot be trusted: dropped unwalked.
  r->num_classes = 0;
  r->class_list.head = r->class_list.tail = nullptr;
  r->class_list.count = 0;
  // The unlink, database and free steps keep the order of a normal remove, each running whatever
  // the previous one returned.
  uint32_t err = list_unlink(ctx, r);
  err = first(err, dpa_qosea_if_qos_remove_from_db(ctx, r));
  return first(err, dpa_qosea_if_qos_free(r));
}

// Bad input returns the same code as a rejected record, but then neither output is written, so
// callers should set both to 0 beforehand. The tests are ordered: a dirty record is reported as
// dirty even if its checksum also differs, because its classes must not be walked by a normal
// remove.
uint32_t dpa_qosea_if_qos_sane(if_qos *r, uint64_t pmaphd, uint64_t pdatahd, const uint8_t checksum[16],
                               int *remove_policy, int *dirty) {
  if (r == nullptr || pmaphd == 0 || pdatahd == 0 || remove_policy == nullptr || dirty == nullptr ||
      checksum == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: if_qos %p pmaphd %p pdatahd %p remove_policy %p", (void *)r,
              (void *)pmaphd, (void *)pdatahd, (void *)remove_policy);
    QOSEA_TRC_ERR(qosea::tp::caps_err_if_qos_sane_6, r, pmaphd, pdatahd, remove_policy);
    return QOSEA_NULL_POINTER;
  }
  *remove_policy = 0;
  *dirty = 0;
  r->misc_status_flags &= ~QOSEA_MISC_OUT_OF_SYNC_A;
  const char *dir = dir_str(r->direction);
  if (r->dirty == 1) {
    QOSEA_DBG(CAPS, __LINE__, "if_qos (policy %s ifh 0x%x direction %s) is dirty, need to remove existing policy and reprogram ",
              r->policy_name, r->ifh, dir);
    QOSEA_STRC_ERR(qosea::tp::caps_err_if_qos_sane_7, r->policy_name, r->ifh, r->direction);
    *dirty = 1;
    return QOSEA_NULL_POINTER;
  }
  // A different checksum means the policy now being attached is not the one that was programmed.
  if (plwkr_compare_chk_sum(checksum, r->pol_checksum) != 0) {
    QOSEA_DBG(CAPS, __LINE__,
              "Checksum for policy %s on ifh 0x%x, direction %s does not match with the existing checksum, removing "
              "programmed policy",
              r->policy_name, r->ifh, dir);
    QOSEA_STRC_ERR(qosea::tp::caps_err_if_qos_sane_8, r->policy_name, r->ifh, r->direction);
    *remove_policy = 1;
    return QOSEA_NULL_POINTER;
  }
  // Unset when an add stopped partway or a deprogram cleared it, so the hardware state cannot be
  // assumed to match the record.
  if ((r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE) == 0) {
    QOSEA_DBG(CAPS, __LINE__,
              "if_qos (policy %s ifh 0x%x direction %s hw_status 0x%x misc_status 0x%x) is in inconsistent state, "
              "need to remove existing policy and reprogram ",
              r->policy_name, r->ifh, dir, r->hw_status_flag, r->misc_status_flags);
    QOSEA_STRC_ERR(qosea::tp::caps_err_if_qos_sane_9, r->policy_name, r->ifh, r->direction, r->hw_status_flag,
                   r->misc_status_flags);
    *remove_policy = 1;
    return QOSEA_NULL_POINTER;
  }
  QOSEA_DBG(CAPS, __LINE__, "Skipping hw param computation and hw programmingfor ifh: 0x%x, direction: %s", r->ifh,
            dir);
  QOSEA_STRC_EVT(qosea::tp::caps_if_qos_sane, r->ifh, r->direction, r->hw_status_flag, r->misc_status_flags,
                 r->policy_name);
  // An equal checksum does not imply equal handles, so a kept record takes over the ones it is now
  // attached with.
  dpa_qosea_if_qos_policy_hds_check_and_update(r, pmaphd, pdatahd);
  return 0;
}

void dpa_qosea_if_qos_policy_hds_check_and_update(if_qos *r, uint64_t pmaphd, uint64_t pdatahd) {
  // One differing handle is enough to replace both; an unchanged pair returns without logging.
  if (r == nullptr || (r->pmaphd == pmaphd && r->pdatahd == pdatahd)) return;
  QOSEA_DBG(CAPS, __LINE__, "ifh 0x%x: policy handles 0x%lx/0x%lx become 0x%lx/0x%lx", r->ifh,
            (unsigned long)r->pmaphd, (unsigned long)r->pdatahd, (unsigned long)pmaphd, (unsigned long)pdatahd);
  QOSEA_TRC_EVT(qosea::tp::caps_if_qos_policy_hds_check_and_update, r->ifh, r->direction, r->npu_id, r->pmaphd,
                r->pdatahd, pmaphd, pdatahd);
  r->pmaphd = pmaphd;
  r->pdatahd = pdatahd;
}
