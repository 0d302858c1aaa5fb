// Capabilities of bundle interfaces: a policy is programmed per NPU where the bundle has members, on every member of
// that NPU first and then on the bundle interface, whose rates follow the bundle's bandwidth on the NPU.
#include "qosea_bndl_caps.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/pidb/pidb.h"
#include "qosea_core.h"
#include "qosea_policy.h"
#include "qosea_caps.h"
#include "qosea_stats.h"
#include "qosea_tp.h"

namespace {


// Decides two things during an attach: whether an SPI is looked at, and whether the attach is
// recorded as a node in the context's sub-interface list or as a main_caps flag. A type missing
// from this set is treated as the bundle main interface.
bool is_subif_type(uint32_t t) {
  return t == DNX_QOSEA_L3_SUB_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_L2_SUB_IF ||
         t == DNX_QOSEA_L2_BUNDLE_SUB_IF;
}

// init_data is an untyped block with the policy name at a fixed byte offset. A null block gives an
// empty string, so the result can go straight to a %s in the debug output.
const char *init_policy_name(const void *init_data) {
  return init_data != nullptr ? static_cast<const char *>(init_data) + QOSEA_INIT_DATA_POLICY_NAME : "";
}

// An SPI name whose first byte is NUL counts as absent, and so does a null init_data.
bool init_has_spi(const void *init_data) {
  return init_data != nullptr && static_cast<const char *>(init_data)[QOSEA_INIT_DATA_SPI_NAME] != '\0';
}

}  // namespace

// For callers that hold just the interface handle: wraps it in a bare view and forwards the rest
// unchanged.
uint32_t dpa_qosea_bndl_caps_add_per_npu(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info, uint8_t npu,
                                         const void *init_data, qos_client_target *target, uint64_t pmaphd,
                                         uint64_t pdatahd, const uint8_t *checksum, uint32_t direction,
                                         uint32_t ea_intf_type, uint32_t walk_flags, uint32_t new_members,
                                         dpa_qosea_pol_type_info *pti, uint64_t spi_id) {
  return dpa_qosea_bndl_caps_add_per_npu_view(dpa_qosea_intf_view_bare(ifh), ctx, info, npu, init_data, target, pmaphd,
                                              pdatahd, checksum, direction, ea_intf_type, walk_flags, new_members, pti,
                                              spi_id);
}

// Programs one NPU: its members first, then the bundle record, which is either updated in place or
// added. The first failure ends the call, and members already programmed stay so;
// dpa_qosea_caps_add_bndl_view undoes them through dpa_qosea_caps_remove_bndl.
uint32_t dpa_qosea_bndl_caps_add_per_npu_view(const dpa_qosea_intf_view &view, dpa_qosea_bndl_ctx *ctx,
                                              mbr_info *info, uint8_t npu, const void *init_data,
                                              qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd,
                                              const uint8_t *checksum, uint32_t direction, uint32_t ea_intf_type,
                                              uint32_t walk_flags, uint32_t new_members, dpa_qosea_pol_type_info *pti,
                                              uint64_t spi_id) {
  const uint32_t ifh = view.ifh;
  // npu indexes ctx->npu below, so it is checked against the number of operational NPUs before
  // use.
  if (ctx == nullptr || info == nullptr || ctx->npu == nullptr || npu >= oper_ctx.num_oper_npu_ctx)
    return QOSEA_INVALID_INPUT;
  npu_ctx *nctx = nullptr;
  if_qos *bundle_rec = nullptr;
  // bundle_rec can still be null after a zero return, which is why it is tested again before the
  // in-place update.
  uint32_t err = dpa_qosea_bndl_if_qos_get(ifh, npu, direction, &bundle_rec, &nctx, pti);
  if (err != 0) return err;
  for (uint16_t i = 0; i < info->count; ++i) {
    const mbr_info_attr &a = info->attr[i];
    // info describes members across NPUs, so entries of other NPUs and invalid ones are passed
    // over. With npu_id values 0, 1, 0, a call for NPU 1 programs index 1 alone.
    if (a.npu_id != npu || a.valid == 0) continue;
    // A member has no per-core split; its rate travels as a.kbps. The NONE markers are needed
    // because zeros would look like the bundle's own descriptor further down, which uses ifh 0
    // with a real NPU id, and 0 is a valid NPU.
    dpa_qosea_ifh_core_npu member_bw{};
    member_bw.ifh = QOSEA_IFH_CORE_NONE;
    member_bw.npu_id = QOSEA_NPU_NONE;
    if_qos *unused = nullptr;
    err = dpa_qosea_caps_add_cmn_view(view, 0, info->mbr_ifh[i], init_data, target, pmaphd, pdatahd, checksum, nctx,
                                      DNX_QOSEA_BUNDLE_MEMBER_IF, a.kbps, direction, &unused, walk_flags, pti,
                                      &member_bw, spi_id, 0);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_caps_add_cmn failed for memberifh 0x%x rc: %d, reason: %s",
                info->mbr_ifh[i], (int)err, cerr_strerror(err));
      QOSEA_TRC_EVT(qosea::tp::bndl_per_npu_caps_add_103, info->mbr_ifh[i], err);
      // Written on failure only; entries of members that succeeded keep what the caller put there.
      if (info->status != nullptr) info->status[i] = err;
      return err;
    }
  }
  const bundle_npu_ctx &p = ctx->npu[npu];
  // The caps calls take a 32-bit rate, which tops out at 4294967295 kbps, about 4.29 Tbps, so the
  // bundle's rate goes through the conversion helper first.
  const uint32_t kbps = dpa_qosea_bndl_kbps_u32(p.intf_kbps);
  // With new members and an existing record, the policy is already on the bundle and just its
  // bandwidth has changed, so the record is refreshed instead of added. If there are new members
  // but no record, control falls through to the full add.
  if (new_members != 0 && bundle_rec != nullptr) {
    QOSEA_DBG(BNDL, __LINE__, "New mbrs - update caps for bundle interface  0x%x , npu_id %d, dir %s pmap %s", ifh,
              npu, qosea_dir_name(direction), bundle_rec->policy_name);
    // The per-core rates must be in the record before dpa_qosea_bndl_main_caps_update runs, since
    // that function receives just the total as an argument.
    bundle_rec->ifh_core_npu.ifh = 0;
    bundle_rec->ifh_core_npu.npu_id = npu;
    for (int c = 0; c < 2; ++c) {
      bundle_rec->ifh_core_npu.ifh_core[c].ifh_kbps = p.core_intf_kbps[c];
      bundle_rec->ifh_core_npu.core_bw_valid[c] = p.core_bw_valid[c];
    }
    QOSEA_DBG(BNDL, __LINE__,
              "New mbrs - update flags for bundle interface  0x%x , npu_id %d, core0 bw_valid: %u core1 bw_valid: %u",
              ifh, npu, p.core_bw_valid[0], p.core_bw_valid[1]);
    err = dpa_qosea_bndl_main_caps_update(bundle_rec, nctx, kbps, walk_flags);
    if (err != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_main_caps_update failed for bundle ifh 0x%x rc: %d, reason: %s", ifh,
                (int)err, cerr_strerror(err));
    return err;
  }
  dpa_qosea_ifh_core_npu bundle_bw{};
  bundle_bw.ifh = 0;
  bundle_bw.npu_id = npu;
  for (int c = 0; c < 2; ++c) {
    bundle_bw.ifh_core[c].ifh_kbps = p.core_intf_kbps[c];
    bundle_bw.core_bw_valid[c] = p.core_bw_valid[c];
  }
  QOSEA_DBG(BNDL, __LINE__,
            "Caps add for bundle interface 0x%x npu_id %d dir %s pmap %s ifh_kbps %lu core:%u core0 bw valid:%u core1 "
            "bw valid: %u",
            ifh, npu, qosea_dir_name(direction), init_policy_name(init_data), (unsigned long)p.intf_kbps, 0u,
            p.core_bw_valid[0], p.core_bw_valid[1]);
  if_qos *rec = nullptr;
  // A member handle of 0 means the bundle interface itself; the member loop above passes the real
  // handle in the same position.
  err = dpa_qosea_caps_add_cmn_view(view, 0, 0, init_data, target, pmaphd, pdatahd, checksum, nctx, ea_intf_type,
                                    kbps, direction, &rec, walk_flags, pti, &bundle_bw, spi_id, 0);
  if (err != 0)
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_caps_add_cmn failed for bundle ifh 0x%x rc: %d, reason: %s", ifh, (int)err,
              cerr_strerror(err));
  return err;
}

uint32_t dpa_qosea_caps_add_bndl(uint32_t ifh, mbr_info *info, const void *init_data, qos_client_target *target,
                                 uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum, uint32_t ea_intf_type,
                                 uint32_t direction, uint32_t walk_flags, dpa_qosea_pol_type_info *pti) {
  return dpa_qosea_caps_add_bndl_view(dpa_qosea_intf_view_bare(ifh), info, init_data, target, pmaphd, pdatahd,
                                      checksum, ea_intf_type, direction, walk_flags, pti);
}

// Attaches a policy to a bundle or its sub-interface: get the context, add the members, take the
// SPI if needed, program each NPU in the mask, then record the attach. A failure from the NPU loop
// onwards is rolled back by dpa_qosea_caps_remove_bndl.
uint32_t dpa_qosea_caps_add_bndl_view(const dpa_qosea_intf_view &view, mbr_info *info, const void *init_data,
                                      qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd,
                                      const uint8_t *checksum, uint32_t ea_intf_type, uint32_t direction,
                                      uint32_t walk_flags, dpa_qosea_pol_type_info *pti) {
  const uint32_t ifh = view.ifh;
  // direction indexes two-entry arrays such as main_caps, so values above 1 are refused up front.
  if (info == nullptr || direction > 1) return QOSEA_INVALID_INPUT;
  dpa_qosea_bndl_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_bndl_ctx_find_or_create(ifh, &ctx, pti);
  if (err != 0) return err;
  // This comes before npu_mask is used, as the mask selects the NPUs for both the existence check
  // and the programming loop.
  err = dpa_qosea_bndl_mbrs_add(info, ctx, nullptr, 1);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_mbrs_add failed for bundle ifh 0x%x rc: %d, reason: %s", ifh, (int)err,
              cerr_strerror(err));
    // The context may have been found rather than created, and then other policies can depend on
    // it, so it is deleted only when nothing uses it.
    if (!dpa_qosea_bndl_ctx_in_use(ctx)) dpa_qosea_bundle_ctx_delete(ctx, pti);
    return err;
  }
  uint64_t spi_id = 0;
  if (is_subif_type(ea_intf_type) && init_has_spi(init_data)) {
    uint32_t exists = 0;
    err = dpa_qosea_does_if_qos_exist_view(view, 0, 0, ctx->npu_mask, direction, pti, &exists);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_does_ifqos_exist failed: %s (%d)", cerr_strerror(err), (int)err);
      return err;
    }
    // The SPI is processed on the first attach only, and in direction 1 only for a queueing
    // policy. The remove path tests the same direction and queueing condition, so the two must
    // change together. Otherwise spi_id stays 0, which the remove path reads as no SPI.
    if (exists == 0 && (direction == 0 || (pti != nullptr && pti->queueing != 0))) {
      uint32_t first = 0;
      err = dpa_qosea_caps_add_process_spi(ctx->bndl_ifh, ea_intf_type, direction, init_data, pdatahd, &spi_id,
                                           &first);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_qosea_caps_add_process_spi failed: %s (%d)", cerr_strerror(err), (int)err);
        return err;
      }
    }
  }
  // The mask has 64 bits, and shifting by 64 or more is undefined, hence the second bound. With
  // four NPUs and a mask of 0x5, NPUs 0 and 2 are programmed. The first error stops the loop.
  for (uint32_t npu = 0; npu < oper_ctx.num_oper_npu_ctx && npu < 64 && err == 0; ++npu) {
    if (((ctx->npu_mask >> npu) & 1) == 0) continue;
    QOSEA_DBG(BNDL, __LINE__, "dpa_qosea_bndl_caps_add_per_npu for npu (%d), core_id (%d), tmp_npu_mask %u", (int)npu,
              0, (unsigned)(ctx->npu_mask >> npu));
    err = dpa_qosea_bndl_caps_add_per_npu_view(view, ctx, info, static_cast<uint8_t>(npu), init_data, target, pmaphd,
                                               pdatahd, checksum, direction, ea_intf_type, walk_flags, 0, pti, spi_id);
    if (err != 0)
      QOSEA_DBG(ERR, __LINE__, "per_npu_caps_add failed for ifh  0x%x rc: %d, reason: %s", ifh, (int)err,
                cerr_strerror(err));
  }
  // The attach is recorded only after the NPU loop succeeds. These records are what the remove
  // path counts to find out whether another policy still needs the context.
  if (err == 0) {
    if (is_subif_type(ea_intf_type))
      err = dpa_qosea_bndl_ctx_subif_add(ifh, direction, ctx);
    else
      ctx->main_caps[direction] = 1;
  }
  if (err == 0) err = dpa_qosea_scol_interface_add_npu_view(view, 0, direction, ea_intf_type);
  if (err == 0) return 0;
  QOSEA_DBG(ERR, __LINE__, "caps_add for bundle intf 0x%x on dir  %s failed rc: %s", ifh, qosea_dir_name(direction),
            cerr_strerror(err));
  QOSEA_TRC_ERR(qosea::tp::bndl_err_caps_add_bndl_110, ifh, direction, err);
  // The result is dropped on purpose, so that the caller gets the error that caused the rollback.
  // Passing spi_id lets the SPI taken above be released too.
  dpa_qosea_caps_remove_bndl(ifh, spi_id, direction, pti);
  return err;
}

// Detaches one direction of a bundle or sub-interface. An SPI failure returns before the NPUs are
// touched; after that point errors no longer stop the work, so one failing NPU does not leave the
// others programmed.
uint32_t dpa_qosea_caps_remove_bndl(uint32_t ifh, uint64_t spi_id, uint32_t direction, dpa_qosea_pol_type_info *pti) {
  if (direction > 1) return QOSEA_INVALID_INPUT;
  dpa_qosea_bndl_ctx *ctx = nullptr;
  uint32_t err = dpa_qosea_bndl_ctx_find(ifh, &ctx, pti);
  if (err == QOSEA_BUNDLE_NO_CTX) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find returns BUNDLE_NO_CTX");
    return err;
  }
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", (int)err, cerr_strerror(err));
    return err;
  }
  if (spi_id != 0 && (direction == 0 || (pti != nullptr && pti->queueing != 0))) {
    uint32_t last = 0;
    err = dpa_qosea_caps_remove_process_spi(ctx->bndl_ifh, spi_id, direction, 0, &last);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_caps_remove_process_spi failed: IFH: 0x%x, SPI Id: 0x%lx, %s (%d)", ifh,
                (unsigned long)spi_id, cerr_strerror(err), (int)err);
      QOSEA_TRC_ERR(qosea::tp::bndl_err_dpa_qosea_caps_remove_process_spi_513, ifh, spi_id, err);
      return err;
    }
  }
  const bool is_main = ifh == ctx->bndl_ifh;
  // Whether this remove leaves the context without policies decides the NPU resets below.
  const bool last_policy = [&] {
    // Works on copies because the real records are cleared after the NPU loop. With main_caps {1,
    // 0} and one sub-interface in direction 1, removing the main policy in direction 0 leaves a
    // count of 1, so the result is false. A sub-interface that is not listed, as after a failed
    // attach, is not subtracted, which keeps the unsigned count from wrapping below zero.
    uint32_t caps[2] = {ctx->main_caps[0], ctx->main_caps[1]};
    uint32_t subs[2] = {ctx->sub_if_list[0].count, ctx->sub_if_list[1].count};
    if (is_main)
      caps[direction] = 0;
    else if (dpa_qosea_bndl_ctx_subif_find(ifh, direction, ctx) != nullptr)
      subs[direction]--;
    return caps[0] == 0 && caps[1] == 0 && subs[0] == 0 && subs[1] == 0;
  }();
  uint32_t first = 0;
  const uint32_t max = dnx_qosea_lag_profile.max_members;
  for (uint32_t npu = 0; npu < oper_ctx.num_oper_npu_ctx && npu < 64; ++npu) {
    if (((ctx->npu_mask >> npu) & 1) == 0) continue;
    QOSEA_DBG(BNDL, __LINE__, "dpa_qosea_bndl_per_npu_caps_rem for npu (%d)", (int)npu);
    npu_ctx *nctx = nullptr;
    uint32_t npu_err = dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &nctx);
    if (npu_err == 0) {
      const dpa_qosea_caps_rem_ctx rctx{pti, spi_id, 0};
      // Member handle 0 removes the bundle's own record, ahead of the members: the reverse of the
      // order used when adding.
      npu_err = dpa_qosea_caps_remove_cmn(nctx, ifh, 0, 0, direction, nullptr, rctx);
      const bundle_npu_ctx &p = ctx->npu[npu];
      // The walk is capped by the LAG profile's member limit even if the stored index is larger:
      // an index of 20 with a limit of 16 visits slots 0 to 15.
      const uint32_t end = p.max_mbr_idx < max ? p.max_mbr_idx : max;
      for (uint32_t s = 0; p.member_array != nullptr && s < end; ++s) {
        const uint32_t mbr = p.member_array[s].mbr_ifh;
        // An empty slot. Passing its 0 on would address the bundle's own record again.
        if (mbr == 0) continue;
        uint32_t rc = dpa_qosea_caps_remove_cmn(nctx, ifh, 0, mbr, direction, nullptr, rctx);
        if (rc != 0) {
          QOSEA_DBG(ERR, __LINE__, "dpa_qosea_caps_remove_cmn on  member remove failed rc: %d, reason: %s", (int)rc,
                    cerr_strerror(rc));
          if (npu_err == 0) npu_err = rc;
        }
      }
      // The reset has to follow the member walk, which reads its slots from this same per-NPU
      // context.
      if (last_policy) {
        QOSEA_DBG(BNDL, __LINE__, "Removing bundle context for ifh 0x%x ", ifh);
        dpa_qosea_bndl_npu_ctx_init(ctx, static_cast<uint8_t>(npu));
      }
    }
    if (npu_err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_per_npu_caps_rem on  member remove failed rc: %d, reason: %s",
                (int)npu_err, cerr_strerror(npu_err));
      if (first == 0) first = npu_err;
    }
  }
  const uint32_t scol_err = dpa_qosea_scol_interface_remove_npu(
      ifh, 0, direction, is_main ? DNX_QOSEA_BUNDLE_IF : DNX_QOSEA_BUNDLE_SUB_IF);
  if (is_main) {
    ctx->main_caps[direction] = 0;
  } else if (bundle_subif_node *node = dpa_qosea_bndl_ctx_subif_find(ifh, direction, ctx)) {
    // The busy mark covers just the unlinking. The node is freed once it is off the list, and
    // through the shared-memory window's own release function rather than free().
    ctx->sub_if_list_busy = 1;
    queue_unqueue(&ctx->sub_if_list[direction], node);
    ctx->sub_if_list_busy = 0;
    dpa_qosea_shmwin_free(node);
  }
  // Comes last because the steps above still read and write ctx, which must not be used after this
  // point.
  if (!dpa_qosea_bndl_ctx_in_use(ctx)) dpa_qosea_bundle_ctx_delete(ctx, pti);
  // An error from the interface removal takes precedence; otherwise the first NPU error is
  // returned, or 0.
  return scol_err != 0 ? scol_err : first;
}

// Applies a new bundle rate to an existing record. The caller fills in rec->ifh_core_npu
// beforehand. The record is taken out of the parent and child bandwidth totals before the policy
// is resolved again and put back afterwards, so the old share is withdrawn while the record still
// holds the old values.
uint32_t dpa_qosea_bndl_main_caps_update(if_qos *rec, npu_ctx *ctx, uint32_t kbps, uint32_t walk_flags) {
  if (rec == nullptr || ctx == nullptr) return QOSEA_NULL_POINTER;
  uint32_t err = dpa_qosea_par_child_info_aggr_bw_upd_remove(ctx, rec);
  if (err != 0) return err;
  err = dpa_qosea_policy_resolve_n_update(rec, kbps, 0, 1, walk_flags);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_policy_resolve failed for bundle ifh 0x%x rc: %d, reason: %s", rec->ifh,
              (int)err, cerr_strerror(err));
    return err;
  }
  return dpa_qosea_par_child_info_aggr_bw_upd_add(ctx, rec);
}
