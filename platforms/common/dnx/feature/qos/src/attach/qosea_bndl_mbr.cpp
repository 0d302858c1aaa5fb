// Members joining and leaving a bundle that carries policies: the member information of an interface-manager entry,
// the members add and remove with their per-policy programming on every NPU concerned.
#include "qosea_bndl_mbr.h"

#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_bndl_caps.h"
#include "qosea_core.h"
#include "qosea_im.h"
#include "qosea_caps.h"
#include "qosea_tp.h"
#include "qosea_policy.h"

namespace {

// Turns an interface-manager entry into an mbr_info array, one attribute record per member, and
// uses it to reprogram the policies of a bundle whose membership changes. Adding and removing
// share the bundle context, whose per-NPU slots hold each member's handle, bandwidth and active
// state. On a join the context is updated first and the policies are programmed after; on a leave
// the policies come off first, because their removal still reads the slots. A join that fails part
// way is undone through the leave path. dpa_qosea_per_policy_bndl_update changes no membership and
// only pushes the context's current bandwidth into attached records.
constexpr uint8_t kMemberActiveState = 3;

const char *dir_tag(uint32_t direction) { return direction == 0 ? "IN" : "OUT"; }

bool is_main_interface(uint32_t ifh) {
  uint32_t parent = 0;
  // A failing parent lookup means a main interface and is no failure of its own.
  return ifh_2_local_parent_ifh(ifh, &parent) != 0 || parent == 0;
}

// Collects the NPUs of the valid members as a bit mask: valid members on NPUs 0, 2 and 2 give 0x5.
// Pruned members do not count, and the bound of 64 keeps the shift within the width of the mask.
uint64_t valid_member_npus(const mbr_info *info) {
  uint64_t mask = 0;
  for (uint16_t i = 0; i < info->count; ++i)
    if (info->attr[i].valid != 0 && info->attr[i].npu_id < 64) mask |= 1ull << info->attr[i].npu_id;
  return mask;
}

// The 176-byte caps init data the attach would have had, rebuilt from an interface's record.
void init_data_from(const dpa_qosea_intf_info &info, uint8_t out[QOSEA_INIT_DATA_SIZE]) {
  // Cleared first, so bytes that no copy below writes reach the per-NPU add as zero. No copy
  // starts at QOSEA_INIT_DATA_SPI_NAME; the shared instance is handed to the add separately, as
  // rec->spi_id.
  memset(out, 0, QOSEA_INIT_DATA_SIZE);
  memcpy(out + 4, &info.parent_ifh, 4);
  memcpy(out + 8, &info.par_intf_type, 2);
  memcpy(out + 10, &info.im_caps_type, 2);
  memcpy(out + 12, &info.accounting_type, 4);
  memcpy(out + 16, &info.accounting_value, 4);
  memcpy(out + 20, &info.intf_flags, 4);
  memcpy(out + 24, &info.intf_type, 2);
  memcpy(out + QOSEA_INIT_DATA_POLICY_NAME, info.policy_name, sizeof info.policy_name);
}

// Members the manager holds active in a bundle's member list.
uint32_t mark_active_members(uint32_t ifh, mbr_info *info) {
  imc_vimi_list *states = nullptr;
  const uint32_t err = dpa_qosea_bndl_mbrs_state_query(ifh, &states);
  if (err != 0) return err;
  // Matches by handle, not by position. A member without a match keeps the 0 that calloc gave its
  // active flag, and a null list returned without an error leaves them all inactive.
  for (uint16_t i = 0; states != nullptr && i < info->count; ++i)
    for (uint16_t k = 0; k < states->count; ++k)
      if (states->members[k].ifh == info->mbr_ifh[i] && states->members[k].state == kMemberActiveState)
        info->attr[i].active = 1;
  if (states != nullptr) imc_attr_vimi_decode_cleanup(states);
  return 0;
}

// Member i's slot, NPU and bandwidth. With prune_ctx (a delete), a member the bundle no longer holds there is left
// not valid.
uint32_t member_fill(uint32_t ifh, const dpa_qosea_bndl_ctx *prune_ctx, bool bundle_type, mbr_info *info, uint16_t i) {
  mbr_info_attr &a = info->attr[i];
  const uint32_t mbr = info->mbr_ifh[i];
  uint16_t mbr_id = 0;
  int rc = ifh_2_spa_id(mbr, nullptr, &mbr_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_2_spa_id failed for ifh 0x%x reason: %s", mbr,
              cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_mbr_info_process_1c1, mbr, rc);
    return static_cast<uint32_t>(rc);
  }
  uint32_t npu = 0;
  rc = ifh_2_npu_id(mbr, &npu);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_2_npu_id_and_npu_ctx failed for ifh 0x%x reason: %s", mbr,
              cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::bndl_err_mbr_info_process_1c2, mbr, rc);
    return static_cast<uint32_t>(rc);
  }
  // The ids index the member slots: refuse what the slots cannot hold.
  if (mbr_id >= dnx_qosea_lag_profile.max_members || npu >= oper_ctx.num_oper_npu_ctx) {
    QOSEA_DBG(ERR, __LINE__, "member ifh 0x%x: member id %u or npu %u out of range", mbr, mbr_id, npu);
    QOSEA_TRC_ERR(qosea::tp::bndl_err_mbr_info_process_1c2, mbr, QOSEA_INVALID_INPUT);
    return QOSEA_INVALID_INPUT;
  }
  a.mbr_idx = mbr_id;
  a.npu_id = static_cast<uint8_t>(npu);
  // No state query has run for a non-bundle type, so its members count as active. For a bundle
  // type the flag set by mark_active_members stands.
  if (!bundle_type) a.active = 1;
  a.valid = 1;
  if (prune_ctx != nullptr) {
    // dpa_qosea_bndl_per_npu_mbr_rem detaches whatever handle the slot holds, so a delete whose
    // slot now carries another handle has to be dropped here. The pruned member returns success
    // before the bandwidth query, with kbps still 0.
    const bundle_npu_ctx &p = prune_ctx->npu[a.npu_id];
    if (p.member_array == nullptr || p.member_array[a.mbr_idx].mbr_ifh != mbr) {
      a.valid = 0;
      QOSEA_DBG(BNDL, __LINE__, "Bundle member %s event, mbr_info pruned for ifh 0x%x on mbr_ifh 0x%x", "Delete", ifh,
                mbr);
      QOSEA_TRC_EVT(qosea::tp::bndl_mbr_info_process_1c1, 1, ifh, mbr);
      return 0;
    }
  }
  const uint32_t err = dpa_qosea_intf_bw_get(mbr, a.npu_id, DNX_QOSEA_BUNDLE_MEMBER_IF, &a.kbps, nullptr, nullptr);
  if (err != 0)
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_intf_bw_get failed for ifh 0x%x rc: %d reason: %s", mbr, (int)err,
              cerr_strerror(err));
  return err;
}

}  // namespace

uint32_t dpa_qosea_mbr_info_process(uint32_t ifh, const void *entry, uint32_t remove, dpa_qosea_bndl_ctx **ctx_out,
                                    mbr_info *info, const dpa_qosea_pol_type_info *pti) {
  if (entry == nullptr || info == nullptr) return QOSEA_NULL_POINTER;
  // Cleared before any step that can fail after the null check, so attr and status are null until
  // allocated and dpa_qosea_mbr_info_free can take a partly built info.
  memset(info, 0, sizeof *info);
  const auto *e = static_cast<const uint8_t *>(entry);
  uint32_t repl_type = 0;
  memcpy(&repl_type, e + QOSEA_UL_ENTRY_REPL_TYPE, sizeof repl_type);
  memcpy(&info->count, e + QOSEA_UL_ENTRY_MBR_COUNT, sizeof info->count);
  // Copies the address of the handle array, not the handles. info->mbr_ifh keeps pointing at the
  // sender's memory, which must outlive info and is not released by dpa_qosea_mbr_info_free.
  memcpy(&info->mbr_ifh, e + QOSEA_UL_ENTRY_MBR_ARRAY, sizeof info->mbr_ifh);
  if (info->count == 0 || info->mbr_ifh == nullptr) {
    QOSEA_DBG(ERR, __LINE__,
              "Member interface count 0 received from IM during caps add for bundle ifh: 0x%x, repl type: %u", ifh,
              repl_type);
    QOSEA_TRC_ERR(qosea::tp::bndl_err_mbr_info_process_1c0, ifh, repl_type);
    return QOSEA_NO_MEMBERS;
  }
  dpa_qosea_bndl_ctx *ctx = nullptr;
  if (ctx_out != nullptr) {
    *ctx_out = nullptr;
    uint32_t err = dpa_qosea_bndl_ctx_find(ifh, &ctx, pti);
    // A bundle without a context is an accepted result: *ctx_out stays null and the build goes on
    // without pruning. Any other lookup error ends the call before anything is allocated.
    if (err == QOSEA_BUNDLE_NO_CTX) {
      ctx = nullptr;
    } else if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_ctx_find failed rc: %d, reason: %s", (int)err, cerr_strerror(err));
      return err;
    }
    *ctx_out = ctx;
  }
  uint32_t type = 0;
  uint32_t err = dpa_qosea_ifh_2_ea_intf_type(ifh, &type);
  if (err != 0) return err;
  info->status = static_cast<uint32_t *>(calloc(info->count, sizeof(uint32_t)));
  if (info->status == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Failed to calloc for member status array forbundle ifh 0x%x member count %u", ifh,
              info->count);
    return QOSEA_MBR_INFO_NO_MEMORY;
  }
  info->attr = static_cast<mbr_info_attr *>(calloc(info->count, sizeof(mbr_info_attr)));
  if (info->attr == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Failed to calloc for member info attr forbundle ifh 0x%x member count %u", ifh,
              info->count);
    return QOSEA_MBR_INFO_NO_MEMORY;
  }
  const bool bundle_type = dnx_qosea_is_bundle_type(type);
  if (bundle_type && (err = mark_active_members(ifh, info)) != 0) return err;
  // Pruning needs a delete, a caller that asked for the context, and a context that was found.
  // Bundle sub-interfaces are left out, so their members stay valid whatever the slots hold.
  const bool prune = ctx_out != nullptr && remove != 0 && ctx != nullptr && type != DNX_QOSEA_BUNDLE_SUB_IF &&
                     type != DNX_QOSEA_L2_BUNDLE_SUB_IF;
  for (uint16_t i = 0; i < info->count; ++i) {
    // The first member that fails ends the build: its error is stored in its own status entry and
    // returned, while later members stay not valid with status 0.
    if ((err = member_fill(ifh, prune ? ctx : nullptr, bundle_type, info, i)) != 0) return info->status[i] = err;
    if (info->attr[i].valid != 0) info->valid_count++;
  }
  QOSEA_DBG(BNDL, __LINE__, "Received IM_REPL_TYPE_UL_INTF with info for %d members", info->count);
  QOSEA_TRC_EVT(qosea::tp::bndl_mbr_info_process_1c0, info->count);
  return 0;
}

void dpa_qosea_mbr_info_free(mbr_info *info) {
  if (info == nullptr) return;
  free(info->attr);
  free(info->status);
  // Nulled so that a second call on the same info frees nothing.
  info->attr = nullptr;
  info->status = nullptr;
}

// Programs an attached policy in one direction on the NPUs of npu_mask, rebuilding the attach
// inputs (target, init data, handles, checksum) from the stored record. It stops at the first NPU
// that fails and leaves the earlier ones programmed; dpa_qosea_im_members_add does the undo.
uint32_t dpa_qosea_im_per_policy_mbr_add(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info, uint32_t direction,
                                         uint64_t npu_mask, dpa_qosea_pol_type_info *pti) {
  if_qos *rec = nullptr;
  dpa_qosea_intf_info intf{};
  dpa_qosea_hdl_rec hdl{};
  uint32_t err = dpa_qosea_caps_info_extract(ifh, 0, direction, ctx, &rec, &intf, &hdl, pti);
  if (err != 0) {
    // On a dual-policy platform a failed extract on egress counts as nothing to program and
    // returns success. On ingress the same failure is reported.
    if (direction == 1 && syspro_qosea_get_is_dual_policy_supported()) return 0;
    QOSEA_TRC_ERR(qosea::tp::bndl_err_im_per_policy_mbr_add_188, err);
    return err;
  }
  qos_client_target target{};
  target.target_type = hdl.zero;
  target.ifh = hdl.ifh;
  target.ma_caps = hdl.ma_caps;
  uint32_t first = 0;
  if (pti != nullptr && dpa_is_ecn_marking_stats_enabled()) {
    dpa_qosea_pol_type_info kind{};
    err = dpa_qosea_walk_get_policy_type(rec->pmaphd, &target, &kind, 0);
    // A failed type query does not stop the programming; the type falls back to 0. Its error is
    // returned only when npu_mask is 0, otherwise the per-NPU results alone decide.
    pti->policy_type = err == 0 ? kind.policy_type : 0;
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_im_per_policy_mbr_add: get policy type failed rc 0x%x", err);
      QOSEA_TRC_ERR(qosea::tp::bndl_err_im_per_policy_mbr_add_188, err);
      if (npu_mask == 0) first = err;
    }
  }
  uint8_t init[QOSEA_INIT_DATA_SIZE];
  init_data_from(intf, init);
  QOSEA_DBG(BNDL, __LINE__, "dpa_qosea_bndl_caps_add_per_npu, npu_mask 0x%lx", (unsigned long)npu_mask);
  // Bits at or above num_oper_npu_ctx are ignored: with four operational NPUs, a mask of 0x15
  // programs NPUs 0 and 2 but not 4.
  for (uint32_t npu = 0; npu < 64 && npu < oper_ctx.num_oper_npu_ctx; ++npu) {
    if (((npu_mask >> npu) & 1) == 0) continue;
    err = dpa_qosea_bndl_caps_add_per_npu(ifh, ctx, info, static_cast<uint8_t>(npu), init, &target, rec->pmaphd,
                                          rec->pdatahd, rec->pol_checksum, direction, rec->ea_intf_type, 0, 1, pti,
                                          rec->spi_id);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_caps_add_per_npu failed rc: %d, reason: %s for npu_id %d", (int)err,
                cerr_strerror(err), (int)npu);
      return err;
    }
  }
  return first;
}

uint32_t dpa_qosea_im_members_add(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info,
                                  dpa_qosea_pol_type_info *pti) {
  if (ctx == nullptr || info == nullptr) return QOSEA_NULL_POINTER;
  uint64_t gained = 0;
  // The context must take the members first, since the policy steps below work from it and gained,
  // filled here, selects the NPUs for a main interface.
  uint32_t err = dpa_qosea_bndl_mbrs_add(info, ctx, &gained, 0);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_mbrs_add on member add failed rc: %d, reason: %s", (int)err,
              cerr_strerror(err));
    dpa_qosea_bndl_mbrs_rem(info, ctx, pti);
    return err;
  }
  // Decides the NPUs to program: a main interface uses only those in gained, a sub-interface uses
  // the bundle's whole npu_mask. A direction without a policy is skipped in both cases.
  const bool main_if = is_main_interface(ifh);
  for (uint32_t dir = 0; dir < 2; ++dir) {
    uint32_t rc = 0;
    if (main_if) {
      if (ctx->main_caps[dir] == 0) {
        QOSEA_DBG(BNDL, __LINE__, "No policy is set on this dir  - %s", dir_tag(dir));
        continue;
      }
      rc = dpa_qosea_im_per_policy_mbr_add(ifh, ctx, info, dir, gained, pti);
    } else {
      if (dpa_qosea_bndl_ctx_subif_find(ifh, dir, ctx) == nullptr) continue;
      QOSEA_DBG(BNDL, __LINE__, "Programming sub interface %x in directionmask %x", ifh, dir);
      rc = dpa_qosea_im_per_policy_mbr_add(ifh, ctx, info, dir, ctx->npu_mask, pti);
    }
    if (rc != 0) {
      // A failure in one direction takes the members out of both directions and out of the
      // context. The rollback's own result is dropped, so the caller sees the original error.
      dpa_qosea_im_members_rem(ctx, info, pti);
      return rc;
    }
  }
  return 0;
}

// Detaches the leaving members from one policy, NPU by NPU, then adjusts or removes the bundle's
// own entry there. An error ends the work on its NPU only; the others are still handled and the
// first error is returned.
uint32_t dpa_qosea_bndl_per_npu_mbr_rem(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info, uint32_t direction,
                                        uint64_t npu_mask, dpa_qosea_pol_type_info *pti) {
  uint32_t first = 0;
  const uint32_t max = dnx_qosea_lag_profile.max_members;
  for (uint32_t npu = 0; npu < 64 && npu < oper_ctx.num_oper_npu_ctx; ++npu) {
    if (((npu_mask >> npu) & 1) == 0) continue;
    if_qos *rec = nullptr;
    npu_ctx *nctx = nullptr;
    uint32_t result = dpa_qosea_bndl_if_qos_get(ifh, static_cast<uint8_t>(npu), direction, &rec, &nctx, pti);
    // Success without a record means the policy is not present on this NPU, which is skipped and
    // not reported as an error.
    if (result == 0 && rec == nullptr) {
      QOSEA_DBG(BNDL, __LINE__, "No bundle if qos found for corresponding bundle ifh 0x%x dir %s", ifh,
                qosea_dir_name(direction));
      QOSEA_TRC_EVT(qosea::tp::bndl_bndl_if_qos_pre_120, ifh, direction);
    } else if (result == 0) {
      bundle_npu_ctx &p = ctx->npu[npu];
      // Working copies: this function leaves the context's totals alone, so line-by-line results
      // can be compared with the old values after the loop, and the next policy on the bundle
      // starts from the same figures.
      uint64_t total = p.intf_kbps;
      uint32_t count = p.num_mbrs, active = p.active_mbrs;
      for (uint16_t i = 0; i < info->count && result == 0; ++i) {
        const mbr_info_attr &a = info->attr[i];
        if (a.npu_id != npu || a.valid == 0 || a.mbr_idx >= max || p.member_array == nullptr) continue;
        const bundle_member &slot = p.member_array[a.mbr_idx];
        if (slot.mbr_ifh == 0) {
          QOSEA_DBG(BNDL, __LINE__, "Member ifh 0x%x not present in bundle ctx", info->mbr_ifh[i]);
          QOSEA_TRC_EVT(qosea::tp::bndl_per_npu_mbr_rem_1d0, info->mbr_ifh[i]);
          continue;
        }
        const dpa_qosea_caps_rem_ctx rctx{pti, rec->spi_id, 0};
        uint32_t rc = dpa_qosea_caps_remove_cmn(nctx, ifh, 0, slot.mbr_ifh, direction, nullptr, rctx);
        if (rc != 0) {
          if (info->status != nullptr) info->status[i] = rc;
          result = rc;
          continue;
        }
        if (slot.mbr_active != 0 && active > 0) {
          active--;
          // The rate drops only while another active member remains. Two active members of
          // 10000000 kbps give a total of 20000000; removing one leaves 10000000, and removing the
          // second keeps 10000000, so the last active member's departure does not take the rate to
          // 0.
          if (active > 0) {
            uint8_t core = 0;
            int crc = dpa_fwdlib_get_core_from_ifh(slot.mbr_ifh, &core);
            if (crc != 0) {
              QOSEA_TRC_ERR(qosea::tp::bndl_err_dpa_fwdlib_get_core_from_ifh_514, slot.mbr_ifh, npu, crc);
              result = static_cast<uint32_t>(crc);
              break;
            }
            QOSEA_DBG(BNDL, __LINE__, "caps remove npu_id %u, core_id %u, new ifkbps %u", npu, core,
                      (unsigned)(total - (slot.kbps < total ? slot.kbps : total)));
            // Subtracts at most what is left, since the unsigned total would otherwise wrap to a
            // huge rate.
            total -= slot.kbps < total ? slot.kbps : total;
          }
        }
        if (count > 0) count--;
        result = 0;
      }
      // Nothing is done if no member was detached or one failed. With members left, the policy is
      // resolved again only if the rate changed; with none left, the bundle's own entry is
      // removed, using member handle 0.
      if (result == 0 && count != p.num_mbrs) {
        if (count > 0 && total != p.intf_kbps) {
          QOSEA_DBG(BNDL, __LINE__, "mbrs removed - update caps for bundle interface  0x%x , npu_id %d, dir %s pmap %s",
                    ifh, (int)npu, qosea_dir_name(direction), rec->policy_name);
          result = dpa_qosea_bndl_main_caps_update(rec, nctx, dpa_qosea_bndl_kbps_u32(total), 0);
          if (result != 0)
            QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_main_caps_update failed for bundle ifh 0x%x rc: %d, reason: %s",
                      ifh, (int)result, cerr_strerror(result));
        } else if (count == 0) {
          QOSEA_DBG(BNDL, __LINE__, "Caps remove for bundle interface 0x%x npu_id %d, dir %s pmap %s", ifh, (int)npu,
                    qosea_dir_name(direction), rec->policy_name);
          result = dpa_qosea_caps_remove_cmn(nctx, ifh, 0, 0, direction, nullptr, {pti, rec->spi_id, 0});
        }
      }
    }
    if (result != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_bndl_per_npu_mbr_remfailed rc: %d, reason: %s for npu_id %d", (int)result,
                cerr_strerror(result), (int)npu);
      if (first == 0) first = result;
    }
  }
  return first;
}

uint32_t dpa_qosea_im_members_rem(dpa_qosea_bndl_ctx *ctx, mbr_info *info, dpa_qosea_pol_type_info *pti) {
  if (ctx == nullptr || info == nullptr) return QOSEA_NULL_POINTER;
  uint32_t first = 0;
  const uint64_t mask = valid_member_npus(info);
  for (uint32_t dir = 0; dir < 2; ++dir) {
    queue_type &subs = ctx->sub_if_list[dir];
    if (ctx->main_caps[dir] == 0 && subs.count == 0) {
      QOSEA_DBG(BNDL, __LINE__, "No policy is set on this dir  - %s", dir_tag(dir));
      continue;
    }
    uint32_t rc = 0;
    // The main interface's policy is handled only when the direction has no sub-interfaces listed.
    if (subs.count != 0) {
      // Each node is used again to reach its successor, so the per-policy removal must not free
      // nodes of this list.
      for (void *e = queue_get_next(&subs, nullptr); e != nullptr; e = queue_get_next(&subs, e)) {
        uint32_t r = dpa_qosea_bndl_per_npu_mbr_rem(static_cast<bundle_subif_node *>(e)->ifh, ctx, info, dir, mask,
                                                    pti);
        if (rc == 0) rc = r;
      }
    } else {
      rc = dpa_qosea_bndl_per_npu_mbr_rem(ctx->bndl_ifh, ctx, info, dir, mask, pti);
    }
    if (first == 0) first = rc;
  }
  // Runs even after a failed detach, so the context is asked to drop the members in every case. A
  // detach error takes precedence over this result.
  const uint32_t err = dpa_qosea_bndl_mbrs_rem(info, ctx, pti);
  return first != 0 ? first : err;
}

void dpa_qosea_per_policy_bndl_update(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, uint32_t direction, uint64_t change_mask,
                                      dpa_qosea_pol_type_info *pti) {
  for (uint32_t npu = 0; npu < 64 && npu < oper_ctx.num_oper_npu_ctx; ++npu) {
    if (((change_mask >> npu) & 1) == 0) continue;
    if_qos *rec = nullptr;
    npu_ctx *nctx = nullptr;
    if (dpa_qosea_bndl_if_qos_get(ifh, static_cast<uint8_t>(npu), direction, &rec, &nctx, pti) != 0 || rec == nullptr)
      continue;
    const bundle_npu_ctx &p = ctx->npu[npu];
    // The per-core rates go into the record before dpa_qosea_bndl_main_caps_update receives it;
    // the NPU total travels as its 32-bit argument.
    rec->ifh_core_npu.ifh = 0;
    rec->ifh_core_npu.npu_id = static_cast<uint8_t>(npu);
    for (int c = 0; c < 2; ++c) {
      rec->ifh_core_npu.ifh_core[c].ifh_kbps = p.core_intf_kbps[c];
      rec->ifh_core_npu.core_bw_valid[c] = p.core_bw_valid[c];
    }
    QOSEA_DBG(BNDL, __LINE__,
              "ifh %u, npu_id %u ifh_core[0] %lu ifh_core[1] %lu bndl->npu[npu_id].intf_kbps %lu", ifh, npu,
              (unsigned long)p.core_intf_kbps[0], (unsigned long)p.core_intf_kbps[1], (unsigned long)p.intf_kbps);
    // The result is not passed on, so a failure on one NPU does not keep the remaining ones from
    // being updated.
    dpa_qosea_bndl_main_caps_update(rec, nctx, dpa_qosea_bndl_kbps_u32(p.intf_kbps), 0);
  }
}
