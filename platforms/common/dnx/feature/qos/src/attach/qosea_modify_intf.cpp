// The change of one interface's policy (see qosea_modify.h): remove and add for ingress and egress marking
// policies, the two halves of the in-place change for egress queueing policies, and the clean-up of a failed
// rollback. Runs on the event thread inside one modify call or bandwidth change.
#include <string.h>

#include <stdio.h>

#include "hostos/cerr/cerr.h"
#include "hostos/featmgr/featmgr.h"
#include "hostos/pidb/pidb.h"
#include "hostos/syslog/syslog.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_hw.h"
#include "qosea_modify.h"
#include "qosea_stats.h"
#include "qosea_program.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

namespace {


// Casts the untyped context of a step back to the request. A null pointer stays null, so every
// step tests the result before using it.
modify_req *req_of(void *actx) { return static_cast<modify_req *>(actx); }
bool is_member_type(uint32_t t) { return t == DNX_QOSEA_BUNDLE_MEMBER_IF; }
// The removal half and the add half of the in-place change ask this same question, so an
// unregister under this model is matched by a register later.
bool stats_registration_on() { return dpa_qosea_oper_context_get()->qos_stats_model == 1; }

// The rate a step resolves against: the new one of a bandwidth change, else the interface's.
uint64_t step_rate(const modify_req *req, uint64_t intf_kbps) {
  // A bandwidth change from 10000000 to 5000000 kbps resolves at 5000000 even while the interface
  // still reports 10000000. With bw_modify zero, new_intf_kbps is ignored.
  return req->bw_modify ? req->new_intf_kbps : intf_kbps;
}

// The name of ul_ifh (a member visit) or else ifh, for syslog texts.
void syslog_name(uint32_t ifh, uint32_t ul_ifh, char *name, size_t len, uint32_t *named) {
  *named = ul_ifh != 0 ? ul_ifh : ifh;
  // The buffer is a valid string even before the lookup. If the lookup fails, the handle itself is
  // printed, so handle 0x1a0 gives the text "0x1a0" and the message still names its target.
  name[0] = 0;
  if (dpa_qosea_ifh_name(*named, name, len) != 0) snprintf(name, len, "0x%x", *named);
}

// Looks the record up under its own key, with the policy kinds rebuilt from the record. The
// pointer comparison matters: a different record stored under the same key does not count as this
// one being in the table.
bool in_db(npu_ctx *ctx, const if_qos *rec) {
  dpa_qosea_pol_type_info pti{};
  pti.marking = rec->marking;
  pti.queueing = rec->queueing;
  pti.dual_policy = rec->dual_policy;
  if_qos *found = nullptr;
  return dpa_qosea_if_qos_search(ctx, rec->ifh, rec->cem_value, rec->ul_ifh, rec->direction, &found, &pti) == 0 &&
         found == rec;
}

// Walks the NPU's linked list by pointer. This is separate from in_db because a record can be
// missing from the table and still be reachable through the list.
bool in_list(npu_ctx *ctx, const if_qos *rec) {
  for (if_qos *p = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); p != nullptr; p = p->ll_next)
    if (p == rec) return true;
  return false;
}

// What a failed re-add leaves: the record stays findable for the rollback's clean-up, never twice in the
// table, and is freed only when nothing can reach it any more.
uint32_t readd_failed(npu_ctx *ctx, if_qos *rec, uint32_t ifh, uint32_t ul_ifh, uint32_t direction, uint32_t err) {
  // An add can fail after it has already put the record in the table. Inserting it again would
  // duplicate it, so the record is left alone and the add's error goes back.
  if (in_db(ctx, rec)) return err;
  const uint32_t ierr = dpa_qosea_if_qos_insert_to_db(ctx, rec);
  // The caller gets the error of the failed add, not the result of this insert, because the add's
  // error tells why the modify failed.
  if (ierr == 0) return err;
  char name[64];
  uint32_t named = 0;
  syslog_name(ifh, ul_ifh, name, sizeof name, &named);
  QOSEA_SYSLOG(failure_during_modify, name, named, qosea_dir_name(direction), cerr_strerror(ierr));
  QOSEA_TRC_ERR(qosea::tp::pmod_err_new_policy_add, __LINE__, ifh, ierr);
  // Freeing a record that is still linked would leave the list with a dangling pointer, so the
  // list is checked before the free.
  if (!in_list(ctx, rec)) dpa_qosea_if_qos_free(rec);
  return err;
}

// The start of both removal halves: the NPU's record (none: nothing to do on this NPU of a bundle), and the new
// policy verified and resolved into the NPU's cache before anything is taken away.
uint32_t removal_start(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                       modify_req *req, const dpa_qosea_pol_type_info *pti, npu_ctx **ctx, if_qos **rec) {
  // Callers must stop on an error and also on a null record. A null record with result 0 means
  // that this NPU has nothing to remove.
  uint32_t err = dpa_qosea_npu_context_get(npu_id, ctx);
  if (err != 0) return err;
  uint64_t kbps = 0;
  err = dpa_qosea_if_qos_and_bw_get(ifh, cem_ifh, ul_ifh, npu_id, direction, rec, &kbps, pti);
  // An NPU that carries no record of a bundle is normal here. The special code becomes success so
  // that the change can go on with the other NPUs.
  if (err == QOSEA_MOD_NO_BNDL_IF_QOS) {
    *rec = nullptr;
    return 0;
  }
  if (err != 0) return err;
  // verify_only is 0, so the new policy is really resolved and not just tested. A policy that
  // cannot be resolved fails here while the old one is still in place.
  return dpa_qosea_modify_verify_internal(*rec, step_rate(req, kbps), 0, req);
}

}  // namespace

// Values other than 0, 2 and 3, including 1, give "invalid". The result is never null, so it can
// go straight into a %s.
const char *dpa_qosea_modify_action_str(uint32_t action) {
  switch (action) {
    case QOSEA_MOD_VERIFY: return "Verify";
    case QOSEA_MOD_APPLY: return "Apply";
    case QOSEA_MOD_ROLLBACK: return "Rollback";
    default: return "invalid";
  }
}

// ---- helpers ----

verify_ctx dpa_qosea_modify_verify_ctx(const if_qos *rec, uint64_t pmaphd, const char *policy_name, uint32_t kbps,
                                       uint32_t walk_flags) {
  verify_ctx v;
  // Fields not set below must read as zero, among them the CEM and queueing ones, which
  // dpa_qosea_modify_verify_internal fills in afterwards.
  memset(&v, 0, sizeof v);
  v.pmaphd = reinterpret_cast<void *>(static_cast<uintptr_t>(pmaphd));
  // The context keeps the caller's pointer and does not copy the text, so the name must outlive
  // the context. In a modify it points into the request.
  v.policy_name = policy_name;
  v.intf_type = rec->intf_type;
  v.ea_intf_type = rec->ea_intf_type;
  v.bw = kbps;
  v.walk_flags = walk_flags;
  v.intf_flags = rec->intf_flags;
  v.sha_pol_per_class_stats = rec->sha_pol_class_stats;
  return v;
}

// Finds the record and then the rate it must be resolved at. Three outcomes are told apart: a
// record with its rate, no record on an NPU of a bundle, and no record where one was required.
// *rec is null in the last two.
uint32_t dpa_qosea_if_qos_and_bw_get(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                     uint32_t direction, if_qos **rec, uint64_t *intf_kbps,
                                     const dpa_qosea_pol_type_info *pti) {
  if (rec == nullptr || intf_kbps == nullptr) return QOSEA_NULL_POINTER;
  *rec = nullptr;
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(npu_id, &ctx);
  if (err != 0) return err;
  // The search can succeed and still find nothing, which is why the pointer is tested separately
  // below.
  if ((err = dpa_qosea_if_qos_search(ctx, ifh, cem_ifh, ul_ifh, direction, rec, pti)) != 0) return err;
  if (*rec != nullptr)
    return dpa_qosea_intf_bw_get(ul_ifh != 0 ? ul_ifh : ifh, npu_id, (*rec)->ea_intf_type, intf_kbps, nullptr,
                                 nullptr);
  QOSEA_DBG(PMOD, __LINE__, "no if_qos found for ifh 0x%x, ul_ifh 0x%x,", ifh, ul_ifh);
  uint32_t type = 0;
  // The kind is taken from ifh, not ul_ifh, because the question is whether the parent is a
  // bundle. If the kind cannot be read, the missing record is treated as an error.
  if (dpa_qosea_ifh_2_ea_intf_type(ifh, &type) == 0 && qosea_ea_is_bundle_kind(type)) return QOSEA_MOD_NO_BNDL_IF_QOS;
  return QOSEA_NULL_POINTER;
}

// Verification and resolution share one path for the Verify action and for the removal steps;
// verify_only separates them. The record supplies the interface attributes, while the policy
// handles and the name come from the request.
uint32_t dpa_qosea_modify_verify_internal(if_qos *rec, uint64_t intf_kbps, uint32_t verify_only, modify_req *req) {
  if (rec == nullptr || req == nullptr) return QOSEA_INVALID_INPUT;
  QOSEA_DBG(PMOD, __LINE__, "policy-map %s walk_flags 0x%x new_intf_kbps %lu", req->policy_name, req->walk_flags,
            (unsigned long)intf_kbps);
  QOSEA_STRC_EVT(qosea::tp::pmod_modify_verify_internal, req->policy_name, req->walk_flags, intf_kbps);
  // Verification gets the rate cut to 32 bits, resolution further down the full one. At 5000000000
  // kbps the verifier sees 4294967295 and the resolver 5000000000.
  verify_ctx v = dpa_qosea_modify_verify_ctx(rec, req->pmaphd, req->policy_name, dpa_qosea_kbps_sat32(intf_kbps),
                                             req->walk_flags);
  // The shared context builder leaves CEM out, so it is added here. For a CEM record, rec->ifh
  // serves as the CEM handle; otherwise the handle is 0.
  v.is_cem = rec->is_cem;
  v.cem_ifh = rec->is_cem ? rec->ifh : 0;
  // As at the attach: an ETM port's queueing policy marks the traffic class its classes queue on, which egress
  // verification takes only from a queueing policy.
  v.queuing = rec->queueing;
  const uint32_t err = dpa_qosea_policy_verify(&v, &req->target);
  // A new bandwidth must be taken whatever the policy says of it; only its resolution can stop the change.
  if (err != 0 && !req->bw_modify) return err;
  // This result decides the step. During a bandwidth change, an error from the verification above
  // is dropped and does not reach the caller.
  return dpa_qosea_policy_resolve(rec, intf_kbps, req->pdatahd, 0, 0, verify_only, req->walk_flags, req->bw_modify);
}

// The bulk clear runs from hw_min_bw up to, but not including, queue_kind. A field added between
// those two is therefore cleared as well, and moving either of them changes what a reset wipes.
uint32_t dpa_qosea_class_info_reset(class_info *c, void *) {
  if (c == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::pmod_err_class_info_reset);
    return QOSEA_NULL_POINTER;
  }
  // The hardware queue parameters, then the queue id with the word before it and the two after it.
  memset(&c->hw_min_bw, 0, offsetof(class_info, queue_kind) - offsetof(class_info, hw_min_bw));
  c->queue_kind = 0;
  // Zero could be taken for a real queue id, so the cleared value is all ones.
  c->queue_id = 0xFFFFFFFFu;
  c->ll_profile = 0;
  c->sched_word = 0;
  // The extra block stays attached to the class and only its first 40 bytes are zeroed, so a later
  // programming can use the same block.
  if (c->extra != nullptr) memset(c->extra, 0, 40);
  memset(c->per_core_res, 0, sizeof c->per_core_res);
  c->tmp = nullptr;
  const uint32_t none = 0xFFFFFFFFu;
  // This writes all ones into the last four bytes of the structure by position, not by field name.
  // Adding a field at the end of class_info moves the bytes that are hit.
  memcpy(reinterpret_cast<uint8_t *>(c) + sizeof(class_info) - sizeof none, &none, sizeof none);
  return 0;
}

// Takes a record back to the state before programming without freeing it or its classes, and
// without unlinking it. A null record is traced and otherwise ignored.
void dpa_qosea_if_qos_reset(if_qos *rec) {
  if (rec == nullptr) {
    QOSEA_TRC_EVT(qosea::tp::pmod_if_qos_reset, __LINE__, 0, 0);
    return;
  }
  rec->hw_status_flag = 0;
  // With the checksum cleared, the record no longer claims to hold the policy it was programmed
  // with.
  memset(rec->pol_checksum, 0, sizeof rec->pol_checksum);
  const uint32_t err = dpa_qosea_class_list_walk(rec, dpa_qosea_class_info_reset, nullptr);
  // A failed walk is logged but does not end the reset, so the flag below is set in either case.
  if (err != 0) {
    char name[64];
    uint32_t named = 0;
    syslog_name(rec->ifh, rec->ul_ifh, name, sizeof name, &named);
    QOSEA_SYSLOG(database_reset_failure, name, named, qosea_dir_name(rec->direction), cerr_strerror(err));
  }
  rec->misc_status_flags |= QOSEA_MISC_MODIFY_RESET;
}

// Takes the policy out of hardware first and resets the record second. The order matters because
// the reset wipes the queue ids and hardware parameters that describe what was programmed.
uint32_t dpa_qosea_modify_rollback_cleanup(npu_ctx *ctx, if_qos *rec) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  QOSEA_DBG(PMOD, __LINE__, "policy: %s on ifh 0x%x, dir %s", rec->policy_name, rec->ifh, qosea_dir_name(rec->direction));
  QOSEA_STRC_EVT(qosea::tp::pmod_modify_rollback_cleanup, rec->policy_name, rec->ifh, rec->direction);
  const uint32_t err = dpa_qosea_hw_deprogram(ctx, rec, 0);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "hw_deprogram failed on ifh 0x%x dir %s with error: %s", rec->ifh,
              qosea_dir_name(rec->direction), cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pmod_err_modify_rollback_cleanup, rec->ifh, rec->direction, err);
  } else {
    QOSEA_DBG(PMOD, __LINE__, "Removed policy from hw on interface, ifh 0x%x, dir %s", rec->ifh,
              qosea_dir_name(rec->direction));
  }
  // The reset runs even after a failed deprogram, so the record does not go on describing a
  // half-removed policy. The deprogram error is still returned.
  dpa_qosea_if_qos_reset(rec);
  return err;
}

// ---- per-NPU steps ----

uint32_t dpa_qosea_modify_verify(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                 void *actx, const dpa_qosea_pol_type_info *pti) {
  // The Verify step changes nothing in hardware: it looks up the record and its rate, then
  // verifies and resolves with verify_only set to 1.
  modify_req *req = req_of(actx);
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  QOSEA_DBG(PMOD, __LINE__, "ifh 0x%x cem_ifh 0x%x ul_ifh 0x%x dir %s", ifh, cem_ifh, ul_ifh, qosea_dir_name(direction));
  QOSEA_TRC_EVT(qosea::tp::pmod_modify_verify, ifh, cem_ifh, ul_ifh, direction);
  if_qos *rec = nullptr;
  uint64_t kbps = 0;
  const uint32_t err = dpa_qosea_if_qos_and_bw_get(ifh, cem_ifh, ul_ifh, npu_id, direction, &rec, &kbps, pti);
  // Unlike the removal steps, this one passes the code for a bundle without a record on the NPU
  // back to its caller.
  if (err != 0) return err;
  return dpa_qosea_modify_verify_internal(rec, step_rate(req, kbps), 1, req);
}

// First half of remove and add. The new policy is resolved before the old one is touched, so a bad
// policy leaves the interface as it was.
uint32_t dpa_qosea_old_policy_remove(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                     uint32_t direction, void *actx, const dpa_qosea_pol_type_info *pti) {
  modify_req *req = req_of(actx);
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  QOSEA_DBG(PMOD, __LINE__, "ifh 0x%x cem_ifh 0x%x ul_ifh 0x%x dir %s", ifh, cem_ifh, ul_ifh, qosea_dir_name(direction));
  npu_ctx *ctx = nullptr;
  if_qos *rec = nullptr;
  uint32_t err = removal_start(ifh, cem_ifh, ul_ifh, npu_id, direction, req, pti, &ctx, &rec);
  if (err != 0 || rec == nullptr) return err;
  // Must be set before the removal, which works on this record. It is 1 for the first target of a
  // shared instance in this round and 0 for the later ones.
  if (req->spi_id != 0) rec->instance_first_last = req->instance_pol_mod_count == 1 ? 1 : 0;
  QOSEA_STRC_EVT(qosea::tp::pmod_old_policy_remove, req->policy_name, req->target.target_type, ifh, direction,
                 req->action, req->walk_flags);
  rec->misc_status_flags |= QOSEA_MISC_MODIFY_IN_PROGRESS;
  // A record whose add stopped half-way (a failed re-add kept for the rollback) lacks pieces that its removal
  // then reports missing; it is gone all the same, and the add that follows is what puts a whole policy back.
  const bool whole = (rec->misc_status_flags & QOSEA_MISC_IN_STATS_LL) != 0;
  // The state was sampled above because it must describe the record as the removal found it. The
  // record is not touched again after this call.
  err = dpa_qosea_policy_remove(ctx, rec, 1);
  if (err != 0 && !whole) {
    QOSEA_DBG(PMOD, __LINE__, "removal of the half-added record of ifh 0x%x reported: %s", ifh, cerr_strerror(err));
    err = 0;
  }
  if (err != 0) {
    // Adding the new policy on top of a half-removed one would leave both in hardware: the failure stops here.
    QOSEA_DBG(ERR, __LINE__, "Removal of ingerss old policy on target: %s failed for modify action: %s, error: %s",
              "(type: interface)", dpa_qosea_modify_action_str(req->action), cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pmod_err_old_policy_remove, ifh, ul_ifh, direction, req->action, err);
  }
  return err;
}

// Second half of remove and add, building on what dpa_qosea_old_policy_remove left. An egress ETM
// interface reuses its record, and other targets get a new one filled from the attributes saved in
// the request before the removal.
uint32_t dpa_qosea_new_policy_add(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                  void *actx, const dpa_qosea_pol_type_info *pti) {
  modify_req *req = req_of(actx);
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(npu_id, &ctx);
  if (err != 0) return err;
  // A visit with ul_ifh set is a member by definition, so the type is looked up only when ul_ifh
  // is 0.
  uint32_t type = DNX_QOSEA_BUNDLE_MEMBER_IF;
  if (ul_ifh == 0 && (err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type)) != 0) return err;
  uint64_t kbps = 0;
  dpa_qosea_ifh_core_npu per_core{};
  if ((err = dpa_qosea_intf_bw_get(ul_ifh != 0 ? ul_ifh : ifh, npu_id, type, &kbps, nullptr, &per_core)) != 0)
    return err;
  QOSEA_TRC_EVT(qosea::tp::pmod_new_policy_add, ifh, ul_ifh, npu_id, direction);
  if_qos *rec = nullptr;
  if (direction == kEgress && dpa_qosea_is_etm_enabled(ifh)) {
    // The ETM removal keeps the record, so one must be found here. A missing record is an error
    // and does not lead to a new allocation.
    if ((err = dpa_qosea_if_qos_search(ctx, ifh, cem_ifh, ul_ifh, 1, &rec, pti)) != 0) return err;
    if (rec == nullptr) return QOSEA_NULL_POINTER;
    rec->intf_kbps = kbps;
    // The removal kept the record with its classes; the add walks the new policy into an empty class list. The
    // statistics thread reads the classes of every listed record under the NPU mutex.
    const uint32_t lerr = dpa_qosea_npu_ctx_lock(ctx);
    // Unlocking depends on the lock having been taken, so a failed lock call is not followed by an
    // unlock.
    err = dpa_qosea_class_list_free(rec);
    if (lerr == 0) dpa_qosea_npu_ctx_unlock(ctx);
    if (err != 0) return err;
  } else {
    if ((err = dpa_qosea_if_qos_alloc(&rec)) != 0) return err;
    const dpa_qosea_intf_info &caps = req->caps;
    const dpa_qosea_accounting acct{caps.accounting_type, caps.accounting_value};
    // The old record is gone by now, so its attributes come from req->caps. The per-core rates are
    // passed on for bundle kinds and are null for the rest.
    err = dpa_qosea_if_qos_init(rec, direction, req->target.ma_caps, req->pmaphd, req->pdatahd, ifh, cem_ifh,
                                caps.intf_type, type, kbps, ul_ifh, caps.parent_ifh, caps.par_intf_type, npu_id,
                                req->pol_checksum, caps.policy_name, caps.intf_flags, caps.im_caps_type, &acct, pti,
                                nullptr, nullptr, qosea_ea_is_bundle_kind(type) ? &per_core : nullptr);
    if (err != 0) {
      // The record is not yet in the table or the list at this point, so it can be freed directly.
      dpa_qosea_if_qos_free(rec);
      return err;
    }
  }
  if (req->spi_id != 0) {
    // A newly allocated record knows nothing of the shared instance. The link is restored before
    // the add, which works from the record.
    rec->spi_id = req->spi_id;
    rec->instance_flags = 1;
    rec->instance_first_last = req->instance_pol_mod_count == 1 ? 1 : 0;
  }
  // Both bits are set before the add, so that the add can see it is part of a modify. A successful
  // add clears the in-progress bit; a failed one leaves it set.
  rec->misc_status_flags |= QOSEA_MISC_MODIFY_IN_PROGRESS | QOSEA_MISC_MODIFY_READD;
  err = dpa_qosea_policy_add(ctx, rec, req->walk_flags, 1);
  if (err == 0) {
    rec->misc_status_flags &= ~QOSEA_MISC_MODIFY_IN_PROGRESS;
    // The bit also tells that the record is in the table: it ends this step saying so.
    if (!in_db(ctx, rec)) rec->misc_status_flags &= ~QOSEA_MISC_MODIFY_READD;
    if (stats_registration_on()) dpa_qosea_statsd_register_ifh(ifh, ul_ifh, rec, nullptr);
    return 0;
  }
  // After this call the record may have been freed, so it must not be used again here.
  err = readd_failed(ctx, rec, ifh, ul_ifh, direction, err);
  return err;
}

// First half of the in-place egress change: the record stays and only its class list goes. The
// links, traffic class settings and statistics that depend on the classes are undone first, and
// the list is freed last.
uint32_t dpa_qosea_egress_old_class_list_remove(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                                uint32_t direction, void *actx, const dpa_qosea_pol_type_info *pti) {
  modify_req *req = req_of(actx);
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  npu_ctx *ctx = nullptr;
  if_qos *rec = nullptr;
  uint32_t err = removal_start(ifh, cem_ifh, ul_ifh, npu_id, direction, req, pti, &ctx, &rec);
  if (err != 0 || rec == nullptr) return err;
  rec->misc_status_flags |= QOSEA_MISC_MODIFY_IN_PROGRESS;
  QOSEA_DBG(PMOD, __LINE__, "Modifying EGRESS policy: %s on target: %s with action: %s, walk flags: 0x%x",
            req->policy_name, "(type: interface)", dpa_qosea_modify_action_str(req->action), req->walk_flags);
  QOSEA_STRC_EVT(qosea::tp::pmod_old_class_list_remove, req->policy_name, req->target.target_type, ifh, direction,
                 req->action);
  // Members are left out here, and dpa_qosea_egress_new_class_list_add skips them in the same way,
  // so each entry removed is matched by one added back.
  if (!is_member_type(rec->ea_intf_type)) dpa_qosea_par_child_info_entry_upd_remove(ctx, rec);
  if (rec->direction == kEgress && rec->is_tc_range && !syspro_qosea_get_is_rm_in_sdk()) {
    const uint32_t aggr = dpa_qosea_tm_get_aggr_intf(ifh, ul_ifh);
    const uint32_t target = ul_ifh != 0 ? ul_ifh : ifh;
    // The zero arguments clear the old policy's traffic class setup. A failure is logged and the
    // change goes on, as it does for the inherit call below.
    uint32_t e = dpa_qosea_cos_tc_config(target, aggr, rec->spi_id, dpa_qosea_get_spi_ifh_from_if_qos(rec), 0, 0,
                                         ul_ifh, 0, 0);
    if (e != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_cos_tc_config failed ifh 0x%x rc: %s", target, cerr_strerror(e));
    uint32_t sub = 0, mbr = 0, asub = 0;
    // Each answer counts only if its query succeeded, so a failed query reads as "no". For a
    // target that is neither a subinterface nor a member, an aggregate that is a subinterface is
    // still enough to inherit.
    if ((ifh_is_subinterface(target, &sub) == 0 && sub) || (ifh_is_bundle_member(target, &mbr) == 0 && mbr) ||
        (aggr != 0 && ifh_is_subinterface(aggr, &asub) == 0 && asub)) {
      e = dpa_qosea_cos_tc_inherit(target, aggr, 0, 0, ul_ifh, nullptr, 0);
      if (e != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_cos_tc_inherit failed ifh 0x%x rc: %s", target, cerr_strerror(e));
    }
  }
  rec->hw_status_flag = 0;
  // The record stays marked dirty until the new class list has been walked successfully in the add
  // half. A change that stops in between leaves the mark in place.
  rec->dirty = 1;
  uint32_t result = 0;
  if (rec->direction == kEgress && stats_registration_on()) {
    // Statistics must let go of the interface before the classes are freed. A failure is
    // remembered while the rest of the removal goes on.
    result = dpa_qosea_statsd_unregister_ifh(ifh, ul_ifh, rec, nullptr);
    if (result != 0) QOSEA_DBG(STATS, __LINE__, "statsd unregister failed ifh 0x%x rc: %s", ifh, cerr_strerror(result));
  }
  // The statistics thread reads the classes of every listed record under the NPU mutex.
  const uint32_t lerr = dpa_qosea_npu_ctx_lock(ctx);
  const uint32_t ferr = dpa_qosea_class_list_free(rec);
  if (lerr == 0) dpa_qosea_npu_ctx_unlock(ctx);
  if (ferr != 0) {
    QOSEA_DBG(ERR, __LINE__, "Removal of class list in old policy on target: %s failed for modify action: %s, error: %s",
              "(type: interface)", dpa_qosea_modify_action_str(req->action), cerr_strerror(ferr));
    QOSEA_TRC_ERR(qosea::tp::pmod_err_egress_old_class_list_remove, ifh, ul_ifh, direction, req->action, ferr);
  }
  return result;
}

// Second half of the in-place change. It updates the record, resolves the policy and builds the
// classes under the NPU mutex, then applies the queue resources and finally restores the links and
// statistics that the first half took away.
uint32_t dpa_qosea_egress_new_class_list_add(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                             uint32_t direction, void *actx, const dpa_qosea_pol_type_info *pti) {
  modify_req *req = req_of(actx);
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(npu_id, &ctx);
  if (err != 0) return err;
  if_qos *rec = nullptr;
  uint64_t kbps = 0;
  if ((err = dpa_qosea_if_qos_and_bw_get(ifh, cem_ifh, ul_ifh, npu_id, direction, &rec, &kbps, pti)) != 0) return err;
  const uint64_t rate = step_rate(req, kbps);
  QOSEA_TRC_EVT(qosea::tp::pmod_egress_new_class_list_add, ifh, ul_ifh, rate);
  // The new class list is built while the statistics thread may walk this NPU's records.
  const uint32_t lerr = dpa_qosea_npu_ctx_lock(ctx);
  // Each stage runs only if the one before it succeeded. The mutex is released at a single place
  // below, whichever stage failed.
  if ((err = dpa_qosea_if_qos_update(rec, req->pmaphd, req->pdatahd, rate, req->pol_checksum)) == 0) {
    rec->hw_status_flag = 0;
    err = dpa_qosea_policy_resolve(rec, rate, req->pdatahd, 1, 0, 0, req->walk_flags, 0);
    if (err == 0) {
      // Set before the walk so that the walk already sees the new type. Without type information
      // it is 0, and the feature manager is then not programmed below.
      rec->policy_type = pti != nullptr ? pti->policy_type : 0;
      err = dpa_qosea_policy_walk(0, rec, req->walk_flags);
      if (err == 0) rec->dirty = 0;
    }
  }
  if (lerr == 0) dpa_qosea_npu_ctx_unlock(ctx);
  // Runs after the unlock, since it needs the finished class list and no longer builds it.
  if (err == 0) err = dpa_qosea_egress_policy_mod_resource_update(rec);
  if (err == 0) {
    if (!is_member_type(rec->ea_intf_type)) {
      if ((err = dpa_qosea_par_child_info_entry_upd_add(ctx, rec)) != 0) {
        // This early return skips the common end of the function, so the temporary data must be
        // released here too.
        dpa_qosea_tmp_free(rec);
        return err;
      }
      if (rec->policy_type) dpa_qosea_fm_program(rec, req->walk_flags);
    }
    if (rec->is_etm_enabled) rec->hw_status_flag |= QOSEA_HW_RESULTS_ATTACHED;
    if (rec->direction == kEgress && stats_registration_on()) {
      err = dpa_qosea_statsd_register_ifh(ifh, ul_ifh, rec, nullptr);
      if (err != 0) QOSEA_DBG(ERR, __LINE__, "statsd register failed ifh 0x%x rc: %s", ifh, cerr_strerror(err));
    }
  }
  // Reached after success and after a failed stage alike, so temporary data of a half-built class
  // list is released as well.
  dpa_qosea_tmp_free(rec);
  return err;
}

// Does nothing and reports success for any action but Rollback, since a failed Apply is still to
// be answered by a rollback.
uint32_t dpa_qosea_modify_rollback_err_hndlr(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                             uint32_t direction, void *actx, const dpa_qosea_pol_type_info *pti) {
  modify_req *req = req_of(actx);
  if (req == nullptr || req->action != QOSEA_MOD_ROLLBACK) return 0;
  QOSEA_TRC_EVT(qosea::tp::pmod_modify_rollback_err_hndlr, ifh, cem_ifh, ul_ifh, npu_id);
  npu_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_npu_context_get(npu_id, &ctx);
  if (err != 0) return err;
  if_qos *rec = nullptr;
  if ((err = dpa_qosea_if_qos_search(ctx, ifh, cem_ifh, ul_ifh, direction, &rec, pti)) != 0) return err;
  err = dpa_qosea_modify_rollback_cleanup(ctx, rec);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Removal of new policy on target: %s failed for modify action: %s, error: %s",
              "(type: interface)", dpa_qosea_modify_action_str(req->action), cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pmod_err_modify_rollback_err_hndlr, ifh, cem_ifh, ul_ifh, direction, err);
  }
  return err;
}

// ---- one interface ----

uint32_t dpa_qosea_ingress_policy_modify(uint32_t ifh, uint32_t cem_ifh, uint32_t direction, modify_req *req,
                                         dpa_qosea_pol_type_info *pti) {
  // Remove and add for one interface on all its NPUs. Despite the name it also serves egress:
  // marking policies, and the first pass of an ETM interface's queueing policy. The order is
  // removal, scol removal, add, scol add.
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  QOSEA_TRC_EVT(qosea::tp::pmod_ingress_policy_modify, ifh, cem_ifh);
  if_qos *rec = nullptr;
  // Must come before the removal: it saves the old record's attributes in the request, from which
  // dpa_qosea_new_policy_add fills a new record.
  uint32_t err = dpa_qosea_caps_info_extract(ifh, cem_ifh, direction, nullptr, &rec, &req->caps, nullptr, pti);
  if (err != 0) return err;
  // Copied out because the record must not be read once the removal has run.
  uint32_t type = rec->ea_intf_type;
  if_qos *inst = nullptr;
  if (rec->spi_id != 0) {
    if ((err = instance_manager_get_instance_if_qos(rec->spi_id, 0xFFFFFFFFu, 0xFFFFFFFFu, rec->direction, &inst)) != 0)
      return err;
    // The instance went away under us: this target has nothing left to change.
    if (inst == nullptr) return 0;
    QOSEA_DBG(PMOD, __LINE__, "Begin mod for SPI instance: spi_id: 0x%lx, instance_count: %d, instance_pol_mod_count: %d",
              (unsigned long)rec->spi_id, (int)inst->instance_count, (int)inst->instance_pol_mod_count);
    // Counts the targets of a shared instance that this round has reached. With instance_count 3
    // the count goes 1, 2, 3, and only the first target gets instance_first_last set to 1.
    ++inst->instance_pol_mod_count;
    req->spi_id = rec->spi_id;
    req->instance_pol_mod_count = inst->instance_pol_mod_count;
    rec->instance_first_last = inst->instance_pol_mod_count == 1 ? 1 : 0;
    QOSEA_STRC_EVT(qosea::tp::pmod_spi_mod, "Begin", req->spi_id, inst->instance_count, inst->instance_pol_mod_count);
  }
  uint32_t rm = 0;
  if (is_member_type(type)) {
    rm = dpa_qosea_intf_action(ifh, cem_ifh, direction, 1, dpa_qosea_old_policy_remove, req, pti);
    // The record's type said "member", but the scol steps need the type of ifh itself, so it is
    // read again.
    if ((err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type)) != 0) return err;
  } else {
    rm = dpa_qosea_intf_action(ifh, cem_ifh, direction, 0, dpa_qosea_old_policy_remove, req, pti);
  }
  if (rm != 0)
    QOSEA_DBG(ERR, __LINE__, "Unable to remove old policy on ifh 0x%x, spi_id 0x%lx dir: %s, Error: %s", ifh,
              (unsigned long)req->spi_id, qosea_dir_name(direction), cerr_strerror(rm));
  const bool scol = type != DNX_QOSEA_BUNDLE_MEMBER_IF && type != DNX_QOSEA_FAB_IF;
  // Tried even when the policy removal failed, and its own failure is only logged. The removal's
  // error is returned after it.
  if (scol && (err = dpa_qosea_scol_interface_remove(ifh, direction, type)) != 0)
    QOSEA_DBG(ERR, __LINE__,
              "Unable to remove scol interface ifh 0x%x, spi_id 0x%lx dir: %s, ea_intf_type: %s, Error: %s", ifh,
              (unsigned long)req->spi_id, qosea_dir_name(direction), dpa_qosea_ea_intf_type_str(type), cerr_strerror(err));
  // Stops before the add, because the new policy must not go on top of one that is still partly
  // there.
  if (rm != 0) return rm;
  if ((err = dpa_qosea_intf_action(ifh, cem_ifh, direction, 1, dpa_qosea_new_policy_add, req, pti)) != 0) return err;
  if (scol && (err = dpa_qosea_scol_interface_add(ifh, direction, type)) != 0) return err;
  if (req->spi_id != 0 && inst != nullptr) {
    QOSEA_DBG(PMOD, __LINE__, "End mod for SPI instance: spi_id: 0x%lx, instance_count: %d, instance_pol_mod_count: %d",
              (unsigned long)req->spi_id, (int)inst->instance_count, (int)inst->instance_pol_mod_count);
    QOSEA_STRC_EVT(qosea::tp::pmod_spi_mod, "End", req->spi_id, inst->instance_count, inst->instance_pol_mod_count);
    // The last target ends the round: with 3 targets the count reaches 3 and returns to 0, so the
    // next modify starts again with a first target.
    if (inst->instance_pol_mod_count == inst->instance_count) inst->instance_pol_mod_count = 0;
  }
  return 0;
}

// Runs the in-place change for one interface: the old class lists are removed on its NPUs, then
// the new ones are added. An error in the removal ends the change before the add.
uint32_t dpa_qosea_egress_policy_modify(uint32_t ifh, modify_req *req, dpa_qosea_pol_type_info *pti) {
  if (req == nullptr) return QOSEA_INVALID_INPUT;
  QOSEA_TRC_EVT(qosea::tp::pmod_egress_policy_modify, ifh, req->action);
  if_qos *rec = nullptr;
  uint32_t err = dpa_qosea_caps_info_extract(ifh, 0, 1, nullptr, &rec, &req->caps, nullptr, pti);
  if (err != 0) return err;
  if (is_member_type(rec->ea_intf_type)) {
    err = dpa_qosea_intf_action(ifh, 0, 1, 1, dpa_qosea_egress_old_class_list_remove, req, pti);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "Unable to remove old class list on ifh 0x%x,dir: %s, Error: %s", ifh, qosea_dir_name(1),
                cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::pmod_err_egress_policy_modify, ifh, 1, err);
      return err;
    }
  } else {
    // Must precede the class list removal, since it works on the record while the old classes are
    // still there.
    if (rec->policy_type) dpa_qosea_results_program(1, rec);
    if (rec->fm_policy_handle == 0) {
      const uint16_t h = dpa_fm_get_policymap_handle(rec->policy_name, 0);
      // The policy map is deleted by name only if it has a handle and nobody refers to it. One
      // with a reference count of 1 or more stays for its other users.
      if (h != 0 && dpa_fm_get_policymap_ref_count(h) == 0) dpa_fm_delete_policymap(rec->policy_name, h);
    }
    err = dpa_qosea_intf_action(ifh, 0, 1, 0, dpa_qosea_egress_old_class_list_remove, req, pti);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "Unable to remove old class list  on ifh 0x%x, dir: %s, Error: %s", ifh, qosea_dir_name(1),
                cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::pmod_err_egress_policy_modify_21, ifh, 1, err);
      return err;
    }
  }
  err = dpa_qosea_intf_action(ifh, 0, 1, 1, dpa_qosea_egress_new_class_list_add, req, pti);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to add new class list to ifh 0x%x, dir: %s, Error: %s", ifh, qosea_dir_name(1),
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pmod_err_egress_policy_modify_22, ifh, 1, err);
    return err;
  }
  return 0;
}

// Chooses the way to change the policy. Ingress and egress marking take remove and add, and egress
// queueing takes the in-place change, preceded by a remove and add on an ETM interface.
uint32_t dpa_qosea_policy_modify(uint32_t ifh, uint32_t cem_ifh, uint32_t direction, modify_req *req,
                                 dpa_qosea_pol_type_info *pti) {
  QOSEA_DBG(PMOD, __LINE__, "ifh 0x%x cem_ifh 0x%x dir %s", ifh, cem_ifh, qosea_dir_name(direction));
  dpa_qosea_pol_type_info none{};
  // A caller without type information gets an all-zero one, so its egress policy counts as
  // queueing. The local object outlives the calls below that use it.
  if (pti == nullptr) pti = &none;
  if (direction == kEgress && !pti->marking) {
    if (dpa_qosea_is_etm_enabled(ifh)) {
      const uint32_t err = dpa_qosea_ingress_policy_modify(ifh, cem_ifh, 1, req, pti);
      // On an ETM interface the in-place change relies on the records left by this pass, so it is
      // not started if the pass failed.
      if (err != 0) return err;
    }
    return dpa_qosea_egress_policy_modify(ifh, req, pti);
  }
  return dpa_qosea_ingress_policy_modify(ifh, cem_ifh, direction, req, pti);
}
