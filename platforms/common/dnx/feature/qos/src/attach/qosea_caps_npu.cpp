// Attach and detach of one policy on one NPU, the steps the interface attach and the bundle code share: the
// shared instance of a shared sub-interface policy joined and released, the per-NPU attach that keeps a record which
// survived a restart sane or builds, verifies and programs a fresh one, and the per-NPU detach.
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_caps_npu.h"
#include "qosea_im.h"
#include "qosea_stats.h"
#include "qosea_program.h"
#include "qosea_tp.h"
#include "qosea_policy.h"

// Joins a sub-interface to the shared instance its init data names. A lookup by name first refuses
// a clash with another parent; the add then takes the reference, and the first user fills the
// instance in while a later one must bring the same policy. On success with a non-zero id the
// caller holds one reference, which dpa_qosea_caps_remove_process_spi gives back. Both outputs
// stay 0 on failure.
uint32_t dpa_qosea_caps_add_process_spi(uint32_t parent_ifh, uint32_t ea_intf_type, uint32_t direction,
                                        const void *init_data, uint64_t pdatahd, uint64_t *spi_id,
                                        uint32_t *first_instance) {
  if (spi_id == nullptr || first_instance == nullptr || init_data == nullptr) return QOSEA_NULL_POINTER;
  *spi_id = 0;
  *first_instance = 0;
  // One byte longer than the name field, so a name that fills the field still has room for its
  // NUL.
  char spi_name[QOSEA_INIT_DATA_SIZE - QOSEA_INIT_DATA_SPI_NAME + 1];
  qosea_caps_name(init_data, QOSEA_INIT_DATA_SPI_NAME, QOSEA_INIT_DATA_SIZE - QOSEA_INIT_DATA_SPI_NAME, spi_name);
  if (spi_name[0] == 0) {
    QOSEA_DBG(SPI, __LINE__, "Not shared instance");
    return 0;
  }
  const uint32_t spi_type = ea_intf_type == DNX_QOSEA_L3_SUB_IF || ea_intf_type == DNX_QOSEA_L2_SUB_IF ? 0 : 1;
  if_qos *inst = nullptr;
  uint32_t err = instance_manager_get_instance_if_qos_by_name(spi_name, spi_type, direction, &inst);
  // Two answers do not stop the join: an unknown name, which the add below can then introduce, and
  // a name that is also configured in the other direction.
  if (err == QOSEA_SPI_OTHER_DIR) {
    QOSEA_DBG(SPI, __LINE__, "SPI %s is also configured on other dir", spi_name);
  } else if (err != 0 && err != QOSEA_SPI_NAME_UNKNOWN) {
    QOSEA_DBG(ERR, __LINE__, "instance_manager_get_instance_if_qos_by_name() failed rc: 0x%x (%s)", err,
              cerr_strerror(err));
    return err;
  }
  // An instance belongs to one parent. An ifh of 0 means no owner is recorded yet, so it cannot
  // clash. If the instance is owned by 0x20, a join from parent 0x30 is refused and another one
  // from 0x20 goes on.
  if (inst != nullptr && inst->ifh != 0 && inst->ifh != parent_ifh) {
    QOSEA_DBG(ERR, __LINE__, "same spi name already used by ifh: 0x%x", inst->ifh);
    return 30;
  }
  // The id goes in as 0 and is read back from info after the add. The -1 and QOSEA_SPI_ANY tie
  // this reference to no particular NPU or member, unlike the references join_instance takes.
  spi_info info{spi_name, -1, QOSEA_SPI_ANY, 0};
  if_qos *other = nullptr;
  uint32_t first = 0;
  // Cleared so that the null test after the add judges the add's own result and not what the
  // lookup left behind.
  inst = nullptr;
  err =
      instance_manager_add_subint(&info, direction, spi_type, qosea_caps_u16(init_data, 24), 0, &inst, &other, &first);
  if (err != 0 || inst == nullptr) {
    if (err == 0) err = QOSEA_NULL_POINTER;
    QOSEA_DBG(ERR, __LINE__, "instance_manager_add_subint() failed: %s (%d)", cerr_strerror(err), (int)err);
    return err;
  }
  char policy[QOSEA_INIT_DATA_SPI_NAME - QOSEA_INIT_DATA_POLICY_NAME + 1] = {};
  const char *pname = plwkr_pmap_get_name(reinterpret_cast<void *>(pdatahd), 0);
  // The buffer starts zeroed and the copy stops one byte short, so the result is terminated at any
  // length. A policy without a name is compared as an empty string.
  if (pname != nullptr) strncpy(policy, pname, sizeof policy - 1);
  // The first user records the owner and the policy name that later joins are held to. The handle
  // stored is the parent's, not the sub-interface's, and the release compares against that same
  // handle.
  if (first != 0) {
    inst->ifh = parent_ifh;
    inst->ea_intf_type = ea_intf_type;
    strncpy(inst->policy_name, policy, sizeof inst->policy_name - 1);
    inst->policy_name[sizeof inst->policy_name - 1] = 0;
  } else if (strncmp(inst->policy_name, policy, 65) != 0) {
    QOSEA_DBG(ERR, __LINE__, "instance %s policy name %s expect %s", spi_name, policy, inst->policy_name);
    // This join did not take; give its reference back so the instance count stays true.
    uint32_t last = 0;
    instance_manager_remove_subint(info.id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, direction, &last);
    return QOSEA_SPI_POLICY_MISMATCH;
  }
  *spi_id = info.id;
  *first_instance = first;
  return 0;
}

namespace {

// The parent and sub-interface conflicts of a non-member attach: 0, or the refusal.
uint32_t parent_conflict(const dpa_qosea_intf_view &view, uint32_t parent_ifh, npu_ctx *ctx, uint32_t ea_intf_type,
                         uint32_t direction, uint32_t marking, uint64_t spi_id) {
  const uint32_t ifh = view.ifh;
  const bool sub = dnx_qosea_is_subif_type(ea_intf_type) != 0;
  const uint32_t assoc = sub ? parent_ifh : ifh;
  // A sub-interface's parent as the front door described it; a parent it did not is asked about as before.
  uint32_t found = 0;
  if (dpa_qosea_check_policy_on_parent_subintf_view(ctx, view, sub ? parent_ifh : 0, ea_intf_type, direction, &found,
                                                    marking) != 0)
    return QOSEA_INVALID_INPUT;
  // There are two grounds for refusal. Where main interface and sub-interface policies may not
  // coexist, a found value of 1 refuses in both directions. On egress a non-zero found refuses
  // unless HQoS or ETM is enabled or the policy is a marking one. So a found value of 2 passes on
  // ingress, but is refused on egress with none of those exceptions.
  const bool both_refused = syspro_qosea_get_is_mainif_subif_policy_allowed() == 0 && found == 1;
  const bool egress_refused = direction == 1 && found != 0 &&
                              !(dpa_is_hqos_enabled() != 0 || dpa_qosea_is_etm_enabled(ifh) != 0) && marking == 0;
  if (!both_refused && !egress_refused) return 0;
  QOSEA_DBG(ERR, __LINE__,
            "Found an existing policy on an associated parent/sub_interface. ifh 0x%x parent_ifh 0x%x spi_id "
            "0x%lx",
            ifh, assoc, (unsigned long)spi_id);
  QOSEA_TRC_ERR(qosea::tp::caps_err_caps_add_cmn_10, ifh, assoc, spi_id, direction, found, QOSEA_PARENT_POLICER);
  return QOSEA_PARENT_POLICER;
}

// A member's attach first checks the bundle's own record, dropping it when a restart left it unfit.
void member_bundle_check(npu_ctx *ctx, if_qos *bndl, const dpa_qosea_intf_view &view, uint64_t pmaphd,
                         uint64_t pdatahd, const uint8_t *checksum, uint64_t spi_id) {
  if (bndl == nullptr) {
    QOSEA_DBG(CAPS, __LINE__, "Bndl_if_qos is NULL for ifh 0x%x spi_id 0x%x. Hence Skipping if_qos_sane check",
              view.ifh, (unsigned)spi_id);
    return;
  }
  int remove_policy = 0, dirty = 0;
  // Dirty is tested first because a dirty record has its own way of removal. With neither flag set
  // the record stays. The removal results are dropped, so the member's attach goes on in each of
  // these cases.
  if (dpa_qosea_if_qos_sane(bndl, pmaphd, pdatahd, checksum, &remove_policy, &dirty) != 0) {
    if (dirty != 0)
      dpa_qosea_dirty_if_qos_remove(ctx, bndl);
    else if (remove_policy != 0)
      dpa_qosea_policy_remove(ctx, bndl, 0);
  }
}

// A record found for the attach: kept when it is still right after a restart (*kept), removed when it is not.
uint32_t found_record(npu_ctx *ctx, if_qos *&found, if_qos **rec, uint64_t pmaphd, uint64_t pdatahd,
                      const uint8_t *checksum, bool *kept) {
  *kept = false;
  dpa_qosea_if_qos_print(ctx, found);
  int remove_policy = 0, dirty = 0;
  if (dpa_qosea_if_qos_sane(found, pmaphd, pdatahd, checksum, &remove_policy, &dirty) == 0) {
    // Programmed before the restart and still right: keep the hardware as it is.
    *kept = true;
    return 0;
  }
  // Unfit, but with no removal asked for: the record stays in found while kept is false, so
  // build_and_program initialises it again in place instead of allocating a new one.
  if (dirty == 0 && remove_policy == 0) return 0;
  const uint32_t err = dirty != 0 ? dpa_qosea_dirty_if_qos_remove(ctx, found) : dpa_qosea_policy_remove(ctx, found, 0);
  if (err != 0) return err;
  // The record is gone, so both pointers to it must go. A null found is what makes
  // build_and_program allocate, and a stale *rec would hand the caller a removed record.
  if (*rec == found) *rec = nullptr;
  found = nullptr;
  return 0;
}

// A bundle record (per NPU) or a member's record joins the shared instance on its NPU; the record takes the id.
uint32_t join_instance(npu_ctx *ctx, if_qos *rec, bool fresh, uint32_t ul_ifh, const void *init_data,
                       uint32_t ea_intf_type, uint32_t direction, uint64_t spi_id, uint32_t first_instance) {
  const bool member = ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF;
  const bool bundle_kind = dnx_qosea_is_bundle_type(ea_intf_type) != 0;
  // Two cases take a further reference, tied to this NPU: a member, and a newly allocated bundle
  // record with ul_ifh 0. A plain sub-interface was already joined in
  // dpa_qosea_caps_add_process_spi, so it just takes over the id and first flag passed in. A
  // bundle record rebuilt in place takes no second reference, because fresh is false.
  if (member || (bundle_kind && ul_ifh == 0 && fresh)) {
    char spi_name[QOSEA_INIT_DATA_SIZE - QOSEA_INIT_DATA_SPI_NAME + 1];
    qosea_caps_name(init_data, QOSEA_INIT_DATA_SPI_NAME, sizeof spi_name - 1, spi_name);
    // The reference is keyed by NPU, and for a member by ul_ifh too. dpa_qosea_caps_remove_cmn
    // releases with the same keys, so the two must change together.
    spi_info info{spi_name, static_cast<int32_t>(ctx->npu_id), member ? ul_ifh : QOSEA_SPI_ANY, spi_id};
    if_qos *inst = nullptr, *other = nullptr;
    uint32_t first = 0;
    uint32_t err = instance_manager_add_subint(&info, direction, dpa_qosea_ea_intf_type_to_spi_intf_type(ea_intf_type),
                                               qosea_caps_u16(init_data, 24), 0, &inst, &other, &first);
    if (err != 0) {
      if (member)
        QOSEA_DBG(ERR, __LINE__, "per-member instance_manager_add_subint failed: %s (%d)", cerr_strerror(err),
                  (int)err);
      else
        QOSEA_DBG(ERR, __LINE__, "per-NPU instance_manager_add_subint failed: %s (%d)", cerr_strerror(err), (int)err);
      return err;
    }
    first_instance = first;
  }
  rec->spi_id = spi_id;
  rec->instance_flags = 1;
  // This field holds the first-user flag on attach; dpa_qosea_caps_remove_cmn overwrites it with
  // the last-user flag on detach.
  rec->instance_first_last = static_cast<uint8_t>(first_instance);
  return 0;
}

// Verification of the policy on the record, then its programming.
uint32_t verify_and_program(npu_ctx *ctx, if_qos *rec, uint32_t walk_flags, const dpa_qosea_pol_type_info *pti,
                            qos_client_target *target) {
  // The verification reads the record and not the attach's arguments, so the record must be
  // initialised before this is called. Programming starts only once the verification has passed;
  // an error from either comes back the same way, and the caller removes the policy for both.
  verify_ctx vctx;
  memset(&vctx, 0, sizeof vctx);
  vctx.pmaphd = reinterpret_cast<void *>(rec->pmaphd);
  vctx.policy_name = rec->policy_name;
  vctx.intf_type = rec->intf_type;
  vctx.ea_intf_type = rec->ea_intf_type;
  vctx.bw = dpa_qosea_bndl_kbps_u32(rec->intf_kbps);
  vctx.walk_flags = walk_flags;
  vctx.intf_flags = rec->intf_flags;
  vctx.sha_pol_per_class_stats = rec->sha_pol_class_stats;
  vctx.queuing = pti != nullptr ? pti->queueing : 0;
  vctx.is_cem = rec->is_cem;
  vctx.cem_ifh = rec->is_cem != 0 ? rec->ifh : 0;
  uint32_t err = dpa_qosea_policy_verify(&vctx, target);
  if (err == 0) err = dpa_qosea_policy_add(ctx, rec, walk_flags, 0);
  return err;
}

// What a fresh (or rebuilt) record of the attach is made from.
struct fresh_record {
  // The pointers are borrowed for the length of one attach; the struct owns and frees nothing.
  npu_ctx *ctx;
  uint32_t ifh, cem_ifh, ul_ifh;
  const void *init_data;
  qos_client_target *target;
  uint64_t pmaphd, pdatahd;
  const uint8_t *checksum;
  uint32_t ea_intf_type;
  uint64_t kbps;
  // The parent handle is 0 for a bundle member and non-zero for the other types, which the attach
  // checks before it fills this in.
  uint32_t direction, parent_ifh;
  uint16_t parent_type;
  uint32_t walk_flags;
  dpa_qosea_pol_type_info *pti;
  dpa_qosea_ifh_core_npu *per_core;
  uint64_t spi_id;
  uint32_t first_instance;
};

// The record (found unfit, or taken fresh) initialised, joined to its shared instance, verified and programmed; a
// failure removes what the step made.
uint32_t build_and_program(const fresh_record &f, if_qos *&found, if_qos **rec) {
  uint32_t err = 0;
  bool fresh = false;
  // A null found means that no usable record exists. The fresh flag then marks the record as
  // allocated here, which decides whether an early failure may free it and whether a bundle record
  // takes an instance reference.
  if (found == nullptr) {
    if ((err = dpa_qosea_if_qos_alloc(&found)) != 0) return err;
    fresh = true;
  }
  char name[QOSEA_INIT_DATA_SPI_NAME - QOSEA_INIT_DATA_POLICY_NAME];
  qosea_caps_name(f.init_data, QOSEA_INIT_DATA_POLICY_NAME, sizeof name - 1, name);
  const dpa_qosea_accounting acct{qosea_caps_u32(f.init_data, 12), qosea_caps_u32(f.init_data, 16)};
  // A local copy, because the initialisation gets its address and may change it; verification and
  // programming must use the value it leaves.
  uint32_t walk_flags = f.walk_flags;
  err = dpa_qosea_if_qos_init(found, f.direction, f.target->ma_caps, f.pmaphd, f.pdatahd, f.ifh, f.cem_ifh,
                              qosea_caps_u16(f.init_data, 24), f.ea_intf_type, f.kbps, f.ul_ifh, f.parent_ifh,
                              f.parent_type, f.ctx->npu_id, f.checksum, name, qosea_caps_u32(f.init_data, 20),
                              qosea_caps_u16(f.init_data, 10), &acct, f.pti, f.target, &walk_flags, f.per_core);
  // The join comes after the initialisation, so that the id and flags it writes are not
  // overwritten, and before the programming, which gets the record with them in place.
  if (err == 0 && qosea_spi_applies(f.spi_id, f.direction, f.pti))
    err = join_instance(f.ctx, found, fresh, f.ul_ifh, f.init_data, f.ea_intf_type, f.direction, f.spi_id,
                        f.first_instance);
  // Nothing is programmed at this point, so freeing is enough for a record allocated here. One
  // that was handed in is not freed.
  if (err != 0) {
    if (fresh) dpa_qosea_if_qos_free(found);
    return err;
  }
  if ((err = verify_and_program(f.ctx, found, walk_flags, f.pti, f.target)) != 0) {
    QOSEA_DBG(ERR, __LINE__, "The policy will be removed on ifh 0x%x spi_id 0x%lx dir %s, because of Err=%s", f.ifh,
              (unsigned long)f.spi_id, dpa_qosea_dir_str(f.direction), cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_add_cmn_10, f.ifh, 0, f.spi_id, f.direction, 0, err);
    // The programming may have been partly done by now, so a failure goes through the full policy
    // removal instead of a plain free, for a reused record as well as a fresh one.
    dpa_qosea_policy_remove(f.ctx, found, 0);
    if (*rec == found) *rec = nullptr;
  }
  return err;
}

}  // namespace

// Entry for callers that have a bare handle and no view: it wraps the handle and takes the same
// path as the view form.
uint32_t dpa_qosea_caps_add_cmn(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, const void *init_data,
                                qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum,
                                npu_ctx *ctx, uint32_t ea_intf_type, uint64_t kbps, uint32_t direction, if_qos **rec,
                                uint32_t walk_flags, dpa_qosea_pol_type_info *pti, dpa_qosea_ifh_core_npu *per_core,
                                uint64_t spi_id, uint32_t first_instance) {
  return dpa_qosea_caps_add_cmn_view(dpa_qosea_intf_view_bare(ifh), cem_ifh, ul_ifh, init_data, target, pmaphd,
                                     pdatahd, checksum, ctx, ea_intf_type, kbps, direction, rec, walk_flags, pti,
                                     per_core, spi_id, first_instance);
}

// The attach on one NPU: refuse conflicts, search for a record, keep it or build one, then
// register its statistics. The slot rec must exist, but *rec may be null on entry; on success it
// then holds the record used. The conflict test comes before the search and the removals, so a
// refused attach does not drop a record found for this interface.
uint32_t dpa_qosea_caps_add_cmn_view(const dpa_qosea_intf_view &view, uint32_t cem_ifh, uint32_t ul_ifh,
                                     const void *init_data, qos_client_target *target, uint64_t pmaphd,
                                     uint64_t pdatahd, const uint8_t *checksum, npu_ctx *ctx, uint32_t ea_intf_type,
                                     uint64_t kbps, uint32_t direction, if_qos **rec, uint32_t walk_flags,
                                     dpa_qosea_pol_type_info *pti, dpa_qosea_ifh_core_npu *per_core, uint64_t spi_id,
                                     uint32_t first_instance) {
  const uint32_t ifh = view.ifh;
  if (pdatahd == 0 || pmaphd == 0 || init_data == nullptr || target == nullptr || ctx == nullptr || rec == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: init_data %p qos_target %p npu_ctx %p pmaphd %p pdatahd %p out_if_qos %p",
              init_data, (void *)target, (void *)ctx, (void *)pmaphd, (void *)pdatahd, (void *)rec);
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_add_cmn_5, ifh, ul_ifh, direction, QOSEA_NULL_POINTER);
    return QOSEA_NULL_POINTER;
  }
  const uint32_t marking = pti != nullptr ? pti->marking : 0;
  const bool member = ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF;
  // A member carries no parent. It also skips the parent conflict test, and has the bundle's own
  // record checked after the search instead.
  const uint32_t parent_ifh = member ? 0 : qosea_caps_u32(init_data, 4);
  const uint16_t parent_type = member ? 0 : qosea_caps_u16(init_data, 8);
  // The interface manager names a main interface as its own parent; with none, the attachment could never be
  // removed again (the remove finds the parent by the interface).
  if (!member && parent_ifh == 0) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: ifh 0x%x ul_ifh 0x%x names no parent", ifh, ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_add_cmn_5, ifh, ul_ifh, direction, QOSEA_INVALID_INPUT);
    return QOSEA_INVALID_INPUT;
  }
  uint32_t err = 0;
  if (!member && (err = parent_conflict(view, parent_ifh, ctx, ea_intf_type, direction, marking, spi_id)) != 0)
    return err;

  if_qos *found = *rec, *bndl = nullptr;
  if ((err = dpa_qosea_if_qos_search_attach(ctx, view, cem_ifh, ul_ifh, direction, pti, member, &found, &bndl)) != 0)
    return err;
  if (member) member_bundle_check(ctx, bndl, view, pmaphd, pdatahd, checksum, spi_id);
  bool kept = false;
  if (found != nullptr && (err = found_record(ctx, found, rec, pmaphd, pdatahd, checksum, &kept)) != 0) return err;
  // False both when no record was found and when the one found is unfit. build_and_program tells
  // these apart by whether found is null.
  if (!kept) {
    const fresh_record f{ctx, ifh, cem_ifh, ul_ifh, init_data, target, pmaphd, pdatahd, checksum, ea_intf_type, kbps,
                         direction, parent_ifh, parent_type, walk_flags, pti, per_core, spi_id, first_instance};
    if ((err = build_and_program(f, found, rec)) != 0) return err;
  }
  // The statistics registration, one step whether the record was kept across a restart or built now.
  if ((err = dpa_qosea_stats_attach_register_view(view, ul_ifh, found, kept)) != 0) {
    QOSEA_DBG(ERR, __LINE__, "Statsd registration failed ifh 0x%x ul_ifh 0x%x. Err:%s", ifh, ul_ifh,
              cerr_strerror(err));
    return err;
  }
  // Fills a slot that came in null, or that found_record cleared because the old record was
  // removed.
  if (*rec == nullptr) *rec = found;
  return 0;
}

// Gives back the reference that dpa_qosea_caps_add_process_spi took. The owner is compared before
// the removal, so a call with the wrong parent leaves the instance's count alone.
uint32_t dpa_qosea_caps_remove_process_spi(uint32_t parent_ifh, uint64_t spi_id, uint32_t direction, uint32_t,
                                           uint32_t *last_instance) {
  if_qos *inst = nullptr;
  uint32_t err = instance_manager_get_instance_if_qos(spi_id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, direction, &inst);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "instance_manager_get_instance_if_qos() failed %d", (int)err);
    return err;
  }
  // No instance under this id counts as success, and last_instance is then not written, so a
  // caller that reads it must set it beforehand.
  if (inst == nullptr) return 0;
  if (inst->ifh != parent_ifh) {
    QOSEA_DBG(ERR, __LINE__, "ifh of the instance mismatch 0x%x 0x%x", inst->ifh, parent_ifh);
    return 32;
  }
  uint32_t last = 0;
  err = instance_manager_remove_subint(spi_id, QOSEA_SPI_ANY, QOSEA_SPI_ANY, direction, &last);
  if (last_instance != nullptr) *last_instance = last;
  return err;
}

// The detach on one NPU: find the record, copy out what the caller asked for, release this NPU's
// instance reference, then remove the policy. The copies have to come first, because the record
// must not be used after the removal.
uint32_t dpa_qosea_caps_remove_cmn(npu_ctx *ctx, uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint32_t direction,
                                   uint32_t *pp_index, dpa_qosea_caps_rem_ctx rctx) {
  if (ctx == nullptr || ifh == 0) {
    QOSEA_DBG(ERR, __LINE__, "Invalid input: npu_ctx %p ifh 0x%x spi_id 0x%lx", (void *)ctx, ifh,
              (unsigned long)rctx.spi_id);
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_remove_cmn_15, ifh, direction, QOSEA_NULL_POINTER);
    return QOSEA_NULL_POINTER;
  }
  if_qos *rec = nullptr, *sibling = nullptr;
  uint32_t err = dpa_qosea_if_qos_search_detach(ctx, ifh, cem_ifh, ul_ifh, direction, rctx.pti, &rec, &sibling);
  if (err != 0) return err;
  // Reported as an error and not as success, so the caller can tell that nothing was attached
  // here.
  if (rec == nullptr) {
    QOSEA_DBG(CAPS, __LINE__, "if qos is null for ifh 0x%x direction %s spi_id 0x%lx", ifh,
              dpa_qosea_dir_str(direction), (unsigned long)rctx.spi_id);
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_remove_cmn_16, ifh, direction, rctx.spi_id);
    return QOSEA_NO_POLICY;
  }
  if (rctx.pti != nullptr && rctx.pti->dual_policy == 1)
    rec->accounting_value = sibling != nullptr ? sibling->accounting_value : 0;
  if (rctx.pti != nullptr) {
    // The copy takes the destination's full size and may not include a NUL, so the last byte is
    // set by hand.
    memcpy(rctx.pti->policy_name, rec->policy_name, sizeof rctx.pti->policy_name);
    rctx.pti->policy_name[sizeof rctx.pti->policy_name - 1] = 0;
  }
  if (pp_index != nullptr) *pp_index = rec->pp_index;
  // The same test that guards the join in build_and_program, so the release follows the condition
  // under which the reference was taken.
  if (qosea_spi_applies(rctx.spi_id, direction, rctx.pti)) {
    // Starts from the caller's value and keeps it for a plain sub-interface, whose reference is
    // not released here but in dpa_qosea_caps_remove_process_spi. For a member or a bundle record
    // it goes to the instance manager to be set.
    uint32_t last = rctx.last_instance;
    if (rec->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) {
      err = instance_manager_remove_subint(rctx.spi_id, ctx->npu_id, rec->ul_ifh, direction, &last);
      // A failed release ends the detach with the policy still in place, so the record does not
      // disappear while the instance may still count it.
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__,
                  "per-member instance_manager_remove_subint failed: ifh: 0x%x, spi_id: 0x%lx, rc: %s (0x%x)", ifh,
                  (unsigned long)rctx.spi_id, cerr_strerror(err), err);
        return err;
      }
    } else if (dnx_qosea_is_bundle_type(rec->ea_intf_type) && rec->ul_ifh == 0) {
      // The counterpart of the bundle case in join_instance: the reference was taken for the NPU
      // with no member named, so it is released with QOSEA_SPI_ANY.
      err = instance_manager_remove_subint(rctx.spi_id, ctx->npu_id, QOSEA_SPI_ANY, direction, &last);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__,
                  "per-NPU instance_manager_remove_subint failed: ifh: 0x%x, spi_id: 0x%lx, rc: %s (0x%x)", ifh,
                  (unsigned long)rctx.spi_id, cerr_strerror(err), err);
        return err;
      }
    }
    // Written before the removal below, which is handed the record and so can see whether this was
    // the instance's last user.
    rec->instance_first_last = static_cast<uint8_t>(last);
    QOSEA_DBG(SPI, __LINE__, "%s", last != 0 ? "Last shared instance" : "Not last shared instance");
  }
  return dpa_qosea_policy_remove(ctx, rec, 0);
}
