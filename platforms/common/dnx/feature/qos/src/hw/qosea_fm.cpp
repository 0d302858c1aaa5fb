// Feature-manager results (see qosea_fm.h). Runs on the event thread inside policy add, remove and modify.
#include "qosea_fm.h"

#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {

// The EXP value a CEM interface gets back once its policy has been removed without a detach error.
constexpr uint32_t kCemDefaultExp = 5;

// Where each platform mark type goes in the entry. Tunnel marks are not the feature manager's.
struct mark_slot {
  // Since 0 doubles as the "none" sign, a field at the very start of the entry could not be
  // reached through this table.
  size_t offset;  // 0: not encoded
  uint16_t valid;
};
// Indexed by the platform mark type, so the rows must keep the order of those types. DSCP and PREC
// share one field and one valid bit; if a class sets both, the later row wins because encode_marks
// walks upwards.
constexpr mark_slot kMarkSlots[QOSEA_PD_MARK_TYPES] = {
    {0, 0},                                                                     // NONE
    {offsetof(dpa_qosea_result_entry, dscp), QOSEA_RES_VALID_DSCP},            // DSCP
    {offsetof(dpa_qosea_result_entry, dscp), QOSEA_RES_VALID_DSCP},            // PREC (value << 3)
    {offsetof(dpa_qosea_result_entry, exp_topmost), QOSEA_RES_VALID_EXP_TOPMOST},
    {offsetof(dpa_qosea_result_entry, exp_imposition), QOSEA_RES_VALID_EXP_IMPOSITION},
    {offsetof(dpa_qosea_result_entry, qos_group), QOSEA_RES_VALID_QOS_GROUP},
    {offsetof(dpa_qosea_result_entry, discard_class), QOSEA_RES_VALID_DISCARD_CLASS},
    {offsetof(dpa_qosea_result_entry, cos), QOSEA_RES_VALID_COS},
    {offsetof(dpa_qosea_result_entry, inner_cos), QOSEA_RES_VALID_INNER_COS},
    {0, 0},                                                                     // DSCP_TUNNEL
    {0, 0},                                                                     // PREC_TUNNEL
    {offsetof(dpa_qosea_result_entry, dei), QOSEA_RES_VALID_DEI},
    {offsetof(dpa_qosea_result_entry, traffic_class), QOSEA_RES_VALID_TC},
    {offsetof(dpa_qosea_result_entry, forward_class), QOSEA_RES_VALID_FORWARD_CLASS},
};

// Serves the log message for rejected operations only; 0 and 1 are handled before it is called.
const char *oper_name(uint32_t oper) { return oper == 2 ? "Policy Modification" : "Invalid"; }

void fm_intfs(const if_qos *r, uint32_t *intf, uint32_t *intf2) {
  // A CEM interface is attached by its CEM handle, with the interface itself as the second one.
  *intf = r->is_cem ? r->cem_value : r->ifh;
  *intf2 = r->is_cem ? r->ifh : 0;
}

// Copies a class's marks into its result entry, guided by kMarkSlots. Valid bits are only added,
// so the bits the caller has already set survive, while a mark's value replaces any default
// written earlier.
void encode_marks(const if_qos *r, const class_info *c, dpa_qosea_result_entry *e) {
  auto *bytes = reinterpret_cast<uint8_t *>(e);
  // Starts at 1 because type 0 stands for no mark.
  for (uint32_t pd = 1; pd < QOSEA_PD_MARK_TYPES; ++pd) {
    const dpa_qosea_mark_entry &m = c->mark_rec.entries[pd];
    const mark_slot &slot = kMarkSlots[pd];
    if (m.is_set == 0 || slot.offset == 0) continue;
    uint32_t value = m.value;
    uint16_t valid = slot.valid;
    // Precedence is the upper three bits of the six-bit DSCP, so precedence 5 is stored as 5 << 3
    // = 40.
    if (pd == QOSEA_PD_MARK_PREC) value <<= 3;
    if ((pd == QOSEA_PD_MARK_DSCP || pd == QOSEA_PD_MARK_PREC) && c->mpls_disp_match) valid |= QOSEA_RES_VALID_MPLS_DISP_DSCP;
    // A CEM class's EXP is carried by the CEM client, not applied by the feature manager.
    if (pd == QOSEA_PD_MARK_EXP_TOPMOST && c->is_ple) valid = 0;
    // One byte is written whatever the mark type, so only the low eight bits of the value are
    // kept. The CEM EXP value is stored too, but without its valid bit.
    bytes[slot.offset] = static_cast<uint8_t>(value);
    e->valid |= valid;
  }
  (void)r;
}

}  // namespace

// Gives one zeroed entry per class, and the caller must free the buffer. The outputs are written
// only on success, so they keep their old values after an error.
uint32_t dpa_qosea_results_buf_alloc(if_qos *r, uint64_t *entry_size, void **buffer) {
  if (r == nullptr || entry_size == nullptr || buffer == nullptr) return QOSEA_INVALID_INPUT;
  // At least one entry is asked for, since calloc of zero elements may return null, which would
  // look like a lack of memory.
  const size_t n = r->num_classes != 0 ? r->num_classes : 1;
  void *b = calloc(n, sizeof(dpa_qosea_result_entry));
  if (b == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "calloc of results for ifh 0x%x pmap %s size %d lookup_flag %s failed", r->ifh,
              r->policy_name, (int)(n * sizeof(dpa_qosea_result_entry)), "none");
    QOSEA_STRC_ERR(qosea::tp::actn_err_results_buf_alloc, r->ifh, r->policy_name, n * sizeof(dpa_qosea_result_entry));
    return QOSEA_SHPOL_NO_MEMORY;
  }
  *entry_size = sizeof(dpa_qosea_result_entry);
  *buffer = b;
  return 0;
}

// Callback of the class list walk in results_add; the context carries the policy record and the
// buffer. It fills the entry of one leaf class, first with offsets and defaults, then with marks,
// and last with the ECN and drop flags. The order matters because later steps overwrite or extend
// earlier ones.
uint32_t dpa_qosea_results_per_class_encode(class_info *c, void *context) {
  auto *ctx = static_cast<dpa_qosea_results_ctx *>(context);
  if (c == nullptr || ctx == nullptr || ctx->rec == nullptr || ctx->entries == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid args in %s class_info - 0x%x context - 0x%x ", __func__,
              (unsigned)(uintptr_t)c, (unsigned)(uintptr_t)ctx);
    return QOSEA_INVALID_INPUT;
  }
  // Classes that are not leaves write nothing and do not count as an error.
  if ((c->class_flags & QOSEA_CF_LEAF) == 0) return 0;
  if_qos *r = ctx->rec;
  // The class id comes from a stored record: its entry must lie inside the buffer.
  if (c->class_id < 1 || c->class_id > r->num_classes) {
    QOSEA_DBG(ERR, __LINE__, "class %s: class id %u outside 1..%u", c->class_name, c->class_id, r->num_classes);
    QOSEA_TRC_ERR(qosea::tp::actn_err_results_class_id, r->ifh, c->class_id, r->num_classes);
    return QOSEA_INVALID_INPUT;
  }
  dpa_qosea_result_entry *e = &ctx->entries[c->class_id - 1];
  const bool shared_index = r->has_shared_policer && !r->sha_pol_class_stats;
  // Offsets run opposite to the indexes: with 10 classes, a hierarchy of 2 and policer index 3 the
  // offset is 10 - 3 - 2 = 5, and index 4 gives 4. With a shared policer and no per-class
  // statistics for it, the statistics index is used instead, so both offsets come out equal.
  const uint32_t pol_index = r->num_classes - (shared_index ? c->stats_index : c->policer_index) - r->max_hierarchy;
  // A plain assignment that starts the mask afresh, so it has to stand before every step that adds
  // bits.
  e->valid = QOSEA_RES_VALID_ALWAYS;
  e->policer_offset = static_cast<uint8_t>(pol_index);
  e->stats_offset = static_cast<uint8_t>(r->num_classes - c->stats_index - r->max_hierarchy);
  if (shared_index && c->shared_pol_role != 0) e->valid |= QOSEA_RES_VALID_SHARED_POLICER;
  // Where the SDK does the resource management, the entry carries a meter offset and a police
  // flag. Otherwise it carries default marks and, for ingress with peering ACLs, a policer id.
  if (syspro_qosea_get_is_rm_in_sdk()) {
    e->meter_offset = c->meter_offset;
    e->police = (c->mqc_action & QOSEA_AF_POLICE) ? 1 : 0;
  } else {
    // A zero traffic class marked as valid is the default. It is set before encode_marks, so a
    // class with its own traffic class mark replaces it.
    e->traffic_class = 0;
    e->valid |= QOSEA_RES_VALID_TC;
    // If the policy sets a QoS group anywhere, classes without that mark get an explicit 0.
    if (r->qos_group_set) {
      e->qos_group = 0;
      e->valid |= QOSEA_RES_VALID_QOS_GROUP;
    }
    if (dpa_qosea_is_peering_acl_enabled() && r->direction == 0) {
      const uint32_t idx = r->num_classes - c->policer_index - r->max_hierarchy;
      // The index is unsigned, so a subtraction below zero wraps and is caught by the same upper
      // check: 4 classes, policer index 3 and hierarchy 2 give 4294967295, which is refused before
      // the table is read.
      if (r->peering_pol_table == nullptr || idx >= r->num_classes) {
        QOSEA_DBG(ERR, __LINE__, "class %s: peering policer index %u outside the table of %u", c->class_name, idx,
                  r->num_classes);
        QOSEA_TRC_ERR(qosea::tp::actn_err_results_policer_index, r->ifh, idx, r->num_classes);
        return QOSEA_INVALID_INPUT;
      }
      e->policer_id = reinterpret_cast<const uint32_t *>(r->peering_pol_table)[idx];
    }
  }
  // Unconditional marks are encoded even when the class has no mark action flag.
  if ((c->mqc_action & QOSEA_AF_MARK) || c->mark_rec.uncond_mark) encode_marks(r, c, e);
  e->max_hierarchy = static_cast<uint8_t>(r->max_hierarchy);
  uint32_t rc = 0;
  if ((c->mqc_action & QOSEA_AF_WRED) && c->ecn) {
    e->ecn = 1;
    rc = static_cast<uint32_t>(dpa_fm_set_policymap_tc_flag(r->fm_policy_handle));
  }
  if (c->mqc_action & QOSEA_AF_DROP) {
    e->drop = 1;
    // Besides the entry's own drop field, the policy map as a whole is flagged through its handle.
    // A failure here ends the encoding with that code.
    const uint32_t err = static_cast<uint32_t>(dpa_fm_set_policymap_drop_flag(r->fm_policy_handle));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_fm_set_policymap_drop_flag() failed. policy_name %s ifh 0x%x Err=%s",
                r->policy_name, r->ifh, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::actn_err_set_drop_flag, r->ifh, err);
      return err;
    }
    return 0;
  }
  return rc;
}

// Attaches the policy map together with the encoded results. The results are only passed through,
// so they stay the property of the caller.
uint32_t dpa_qosea_results_apply(if_qos *r, const dpa_fm_results *res) {
  if (r == nullptr || res == nullptr) return QOSEA_INVALID_INPUT;
  if (r->direction > 1) {
    QOSEA_DBG(ERR, __LINE__, "Invalid QOS dir %d", (int)r->direction);
    return QOSEA_INVALID_INPUT;
  }
  uint32_t intf = 0, intf2 = 0;
  fm_intfs(r, &intf, &intf2);
  const uint32_t dir = dpa_qosea_dir_2_fm_dir(r->direction);
  // An existing attachment of this map on the same interface, unit and direction is success, which
  // makes a repeated call harmless, but the new results are then not handed over.
  if (dpa_fm_is_policymap_attached(intf, r->npu_id, dir, r->fm_policy_handle, r->is_etm_enabled)) return 0;
  QOSEA_DBG(MISC, __LINE__, "attach policy %s feature %s ifh 0x%x etm %u ple %u", r->policy_name, r->feature_name,
            r->ifh, r->is_etm_enabled, r->is_cem);
  const uint32_t err = static_cast<uint32_t>(dpa_fm_attach_policymap(
      intf, intf2, r->npu_id, dir, r->fm_policy_handle, r->misc_status_flags & QOSEA_MISC_MODIFY_IN_PROGRESS, res,
      r->policer_base, r->stats_base, r->feature_name, r->is_etm_enabled, r->is_cem));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_fm_attach_policymap() failed. policy_name %s ifh 0x%x is_etm_enabled %d rc 0x%x (%s)",
              r->policy_name, r->ifh, (int)r->is_etm_enabled, err, cerr_strerror(err));
    QOSEA_STRC_ERR(qosea::tp::actn_err_results_apply, r->ifh, r->policy_name, cerr_strerror(err));
  }
  return err;
}

namespace {

// Encodes all classes into a temporary buffer, attaches it, then finishes the CEM settings. The
// attach is skipped as soon as one class fails to encode.
uint32_t results_add(if_qos *r) {
  // Set before any work is done, so that results_remove still tries the detach after an add that
  // failed half-way.
  r->hw_status_flag |= QOSEA_HW_RESULTS_ATTACHED;
  QOSEA_STRC_EVT(qosea::tp::actn_results_add, r->ifh, r->policy_name);
  uint64_t size = 0;
  void *buf = nullptr;
  uint32_t err = dpa_qosea_results_buf_alloc(r, &size, &buf);
  if (err != 0) return err;
  dpa_qosea_results_ctx ctx{r, size, static_cast<dpa_qosea_result_entry *>(buf)};
  err = dpa_qosea_class_list_walk(r, dpa_qosea_results_per_class_encode, &ctx);
  if (err == 0) {
    // This only points at the buffer, so the buffer has to live until the apply returns.
    const dpa_fm_results res{static_cast<uint8_t>(r->max_hierarchy), {}, r->num_classes, size, buf};
    err = dpa_qosea_results_apply(r, &res);
  }
  // Reached on success and on failure alike, so there is a single place that frees the buffer.
  free(buf);
  if (err != 0) return err;
  r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
  if (r->is_cem) {
    // The mapping goes first; if it fails, the interface's EXP value is left unchanged.
    if ((err = static_cast<uint32_t>(dpa_qosea_set_ple_exp_tc_mapping(r->ifh, r->ple_exp, r->ple_tc))) != 0) {
      QOSEA_DBG(ERR, __LINE__, "Setting PLE exp-tc mapping failed rc=%s", cerr_strerror(err));
      return err;
    }
    dpa_qosea_cem_exp_value_set(r->cem_value, r->ple_exp);
  }
  return 0;
}

uint32_t results_remove(if_qos *r) {
  // An egress policy with no marking, no policy type, no ETM and no CEM ends here, with its flags
  // and policy map left as they are.
  if (r->direction == kEgress && !r->marking && !r->policy_type && !r->is_etm_enabled && !r->is_cem) return 0;
  QOSEA_STRC_EVT(qosea::tp::actn_results_remove, r->ifh, r->policy_name);
  uint32_t detach_err = 0;
  if (r->hw_status_flag & QOSEA_HW_RESULTS_ATTACHED) {
    if (r->is_cem) {
      const int err = dpa_qosea_clear_ple_exp_tc_mapping(r->ifh, r->ple_exp, r->ple_tc);
      // Only logged: the detach below has to go on even when the mapping could not be cleared.
      if (err != 0)
        QOSEA_DBG(ERR, __LINE__, "Clearing PLE EXP-TC mapping failed for ifh: 0x%x Err: %s", r->ifh,
                  cerr_strerror(err));
    }
    uint32_t intf = 0, intf2 = 0;
    fm_intfs(r, &intf, &intf2);
    QOSEA_DBG(MISC, __LINE__, "detach policy %s feature %s ifh 0x%x etm %u ple %u", r->policy_name, r->feature_name,
              r->ifh, r->is_etm_enabled, r->is_cem);
    // The error is kept and returned only after the flag and the policy map have been dealt with,
    // so a failed detach does not stop the cleanup.
    detach_err = static_cast<uint32_t>(dpa_fm_detach_policymap(intf, intf2, r->npu_id, dpa_qosea_dir_2_fm_dir(r->direction),
                                                               r->fm_policy_handle, r->feature_name,
                                                               r->is_etm_enabled, r->is_cem));
    if (detach_err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_fm_detach_policymap() failed. policy_name %s ifh 0x%x Err=%s", r->policy_name,
                r->ifh, cerr_strerror(detach_err));
      QOSEA_STRC_ERR(qosea::tp::actn_err_results_remove, r->ifh, r->policy_name, r->npu_id, r->direction,
                     r->fm_policy_handle, detach_err);
    }
    // Cleared even when the detach failed, so a second removal does not try to detach again.
    r->hw_status_flag &= ~QOSEA_HW_RESULTS_ATTACHED;
  }
  // An unreferenced map goes even after a failed detach: nothing else would remove it.
  if (r->fm_policy_handle != 0 && dpa_fm_get_policymap_ref_count(r->fm_policy_handle) == 0)
    dpa_fm_delete_policymap(r->policy_name, r->fm_policy_handle);
  // After a failed detach the default EXP value is not restored.
  if (detach_err != 0) return detach_err;
  if (r->is_cem) dpa_qosea_cem_exp_value_set(r->cem_value, kCemDefaultExp);
  return 0;
}

}  // namespace

// Entry point for both directions of change: 0 adds and 1 removes. Every other value, including 2
// for a modification, is logged and refused without touching the record.
uint32_t dpa_qosea_results_program(uint32_t oper, if_qos *r) {
  if (r == nullptr) return QOSEA_INVALID_INPUT;
  if (oper == 0) return results_add(r);
  if (oper == 1) return results_remove(r);
  QOSEA_DBG(ERR, __LINE__, "ifh 0x%x pmap - %s, policy operation not supported : %s", r->ifh, r->policy_name,
            oper_name(oper));
  return QOSEA_POL_OPER_INVALID;
}
