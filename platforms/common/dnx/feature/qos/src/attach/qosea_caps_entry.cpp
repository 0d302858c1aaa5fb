// Attach of one policy to one interface and direction on all its NPUs: the checks of the policy as a whole, then by
// the interface's kind the per-NPU attach of each of its NPUs (undone on the NPUs done when one fails) or the bundle
// attach.
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "qosea_core.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_program.h"
#include "qosea_stats.h"
#include "qosea_tp.h"

namespace {

// Whether the attach of a plain sub-interface joins a shared instance (its init data names one).
bool shared_entry(uint32_t ea_intf_type, const void *init_data) {
  // The two plain sub-interface types are the ones whose instance is joined here; a bundle type
  // that names an instance answers false and goes to the bundle attach. The first byte of the name
  // field settles it, since a NUL there means an empty name.
  return (ea_intf_type == DNX_QOSEA_L3_SUB_IF || ea_intf_type == DNX_QOSEA_L2_SUB_IF) &&
         static_cast<const char *>(init_data)[QOSEA_INIT_DATA_SPI_NAME] != 0;
}

}  // namespace

// Attaches the policy NPU by NPU and records each success in done. The result is all or nothing:
// the first failure stops the walk, the NPUs in done are detached again, and an instance reference
// taken here is given back. The entry must have been collected for the same interface, direction
// and type, because its view, mask and failure mark are used without asking again.
uint32_t dpa_qosea_caps_add_int(uint32_t cem_ifh, uint32_t ea_intf_type, uint32_t direction, void *init_data,
                                qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum,
                                dpa_qosea_pol_type_info *pti, const dpa_qosea_attach_entry &entry) {
  const dpa_qosea_intf_view &iv = entry.view;
  const uint32_t ifh = iv.ifh;
  // Without the NPU lookup there is no mask to walk, so this ends the attach before anything is
  // taken. The parent and exists failures are tested further down, because they matter only to a
  // shared entry.
  if (entry.failed == QOSEA_ENTRY_FAILED_NPUS) return entry.err;
  const uint64_t mask = entry.npu_mask;
  uint32_t err = 0;
  QOSEA_TRC_EVT(qosea::tp::caps_caps_add_int, ifh, direction, mask);

  uint64_t spi_id = 0;
  uint32_t first = 0;
  const uint32_t parent = entry.parent_ifh;
  bool spi_taken = false;
  if (shared_entry(ea_intf_type, init_data)) {
    if (entry.failed == QOSEA_ENTRY_FAILED_PARENT) {
      err = entry.err;
      QOSEA_DBG(ERR, __LINE__, "ifh_2_local_parent_ifh failed: %s (%d)", cerr_strerror(err), (int)err);
      return err;
    }
    if (entry.failed == QOSEA_ENTRY_FAILED_EXISTS) {
      err = entry.err;
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_does_ifqos_exist failed: %s (%d)", cerr_strerror(err), (int)err);
      return err;
    }
    // The instance is joined once for the interface, ahead of the NPU walk, and not at all when a
    // record already exists, so a repeated attach takes no second reference. Ingress joins
    // whatever the policy holds; egress joins only for a queueing policy, and otherwise goes on
    // with spi_id 0.
    if (entry.exists == 0 && (direction == 0 || (direction == 1 && pti != nullptr && pti->queueing != 0))) {
      err = dpa_qosea_caps_add_process_spi(parent, ea_intf_type, direction, init_data, pdatahd, &spi_id, &first);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "dpa_qosea_caps_add_process_spi failed: %s (%d)", cerr_strerror(err), (int)err);
        return err;
      }
      spi_taken = spi_id != 0;
    }
  }

  uint64_t done = 0;
  // One bit of the mask stands for one NPU. With mask 0x5, NPUs 0 and 2 are attached and 1 is
  // skipped; if 2 fails, NPU 0 alone is undone. The undo counts on this rising order. An empty
  // mask attaches nothing and returns 0.
  for (uint8_t npu = 0; npu < 64; ++npu) {
    if ((mask & (1ull << npu)) == 0) continue;
    npu_ctx *ctx = nullptr;
    err = dpa_qosea_npu_context_get(npu, &ctx);
    uint64_t kbps = 0;
    dpa_qosea_ifh_core_npu per_core{QOSEA_IFH_CORE_NONE, QOSEA_NPU_NONE, {}, {}, {}};
    if (err == 0) err = dpa_qosea_intf_bw_get_view(iv, npu, ea_intf_type, &kbps, nullptr, &per_core);
    // Null at the start of each round, so no record carries over from the previous NPU. The attach
    // fills it in, and the failure branch below needs it to remove the policy.
    if_qos *rec = nullptr;
    if (err == 0)
      err = dpa_qosea_caps_add_cmn_view(iv, cem_ifh, 0, init_data, target, pmaphd, pdatahd, checksum, ctx,
                                        ea_intf_type, kbps, direction, &rec, 0, pti, &per_core, spi_id, first);
    if (err == 0) {
      err = dpa_qosea_scol_interface_add_npu_view(iv, npu, direction, ea_intf_type);
      if (err != 0) {
        QOSEA_DBG(ERR, __LINE__, "The policy will be removed on ifh 0x%x dir %s, because of Err=%s", ifh,
                  dpa_qosea_dir_str(direction), cerr_strerror(err));
        // This NPU's bit is not in done yet, so the undo loop below will not reach it and its
        // policy has to be removed here.
        if (rec != nullptr) dpa_qosea_policy_remove(ctx, rec, 0);
      }
    }
    if (err != 0) {
      QOSEA_TRC_ERR(qosea::tp::caps_err_caps_add_int, ifh, npu, err);
      // Undo the NPUs done before this one, as the detach does them.
      for (uint8_t d = 0; d < npu; ++d) {
        if ((done & (1ull << d)) == 0) continue;
        npu_ctx *dctx = nullptr;
        // An NPU whose context cannot be had is passed over, and the results of the calls below
        // are dropped, so the other NPUs are still undone and err keeps the failure that started
        // it.
        if (dpa_qosea_npu_context_get(d, &dctx) != 0) continue;
        dpa_qosea_caps_remove_cmn(dctx, ifh, cem_ifh, 0, direction, nullptr, {pti, 0, 0});
        dpa_qosea_scol_interface_remove_npu(ifh, d, direction, ea_intf_type);
      }
      // The parent is the one the front door found; the instance was taken under it.
      uint32_t last = 0;
      if (spi_taken) dpa_qosea_caps_remove_process_spi(parent, spi_id, direction, 0, &last);
      return err;
    }
    // Set after both the attach and the interface registration succeeded, so a bit here means that
    // both have to be undone.
    done |= 1ull << npu;
  }
  return 0;
}

// Refuses what is wrong with the policy as a whole, collects what the attach needs from the
// records in one lookup, and then dispatches by interface type. Programming begins after the
// dispatch, so the early returns have nothing to undo.
uint32_t dpa_qosea_caps_add(uint32_t ifh, uint32_t cem_ifh, uint32_t ea_intf_type, uint32_t direction, void *init_data,
                            qos_client_target *target, uint64_t pmaphd, mbr_info *info, dpa_qosea_pol_type_info *pti) {
  if (init_data == nullptr || target == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Input is invalid: init_data %p qos_target %p", init_data, (void *)target);
    QOSEA_TRC_ERR(qosea::tp::caps_err_caps_add_12, ifh, QOSEA_NULL_POINTER);
    return QOSEA_NULL_POINTER;
  }
  char name[QOSEA_INIT_DATA_SPI_NAME - QOSEA_INIT_DATA_POLICY_NAME];
  qosea_caps_name(init_data, QOSEA_INIT_DATA_POLICY_NAME, sizeof name - 1, name);
  QOSEA_STRC_EVT(qosea::tp::caps_caps_add, ifh, cem_ifh, ea_intf_type, direction, name);
  const uint64_t pdatahd = reinterpret_cast<uint64_t>(qos_client_get_policy_data(reinterpret_cast<void *>(pmaphd)));
  if (pdatahd == 0) {
    QOSEA_DBG(ERR, __LINE__, "qos_client_get_policy_data failed. pmaphd %p", (void *)pmaphd);
    return QOSEA_MOD_NO_POLICY_DATA;
  }
  if (plwkr_pmap_get_max_hierarchy(reinterpret_cast<void *>(pdatahd), 0) == 0) return QOSEA_RES_BAD_HIERARCHY;
  if (static_cast<const char *>(init_data)[QOSEA_INIT_DATA_SPI_NAME] != 0 && !dnx_qosea_is_subif_type(ea_intf_type)) {
    QOSEA_DBG(ERR, __LINE__, "SPI is not supported on main interfaces");
    return QOSEA_SPI_MAIN_IF;
  }
  uint8_t sum[16] = {};
  int rc = plwkr_pmap_get_chk_sum_dep_obj(reinterpret_cast<void *>(pdatahd), sum, 0);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "Could not compute checksum for policy %s on ifh 0x%x, Error: %s", name, ifh,
              cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  // What the attach asks of the records before it programs anything, in one step.
  const bool plain = ea_intf_type == DNX_QOSEA_L3_MAIN_IF || ea_intf_type == DNX_QOSEA_L3_SUB_IF ||
                     ea_intf_type == DNX_QOSEA_L2_MAIN_IF || ea_intf_type == DNX_QOSEA_L2_SUB_IF;
  // The lookup goes as deep as the type needs. An L3 sub-interface that names an instance asks for
  // the shared set, the same one without a name asks for the NPUs, and a bundle asks for the view
  // alone.
  const uint32_t ask = !plain                                            ? QOSEA_ENTRY_VIEW
                       : shared_entry(ea_intf_type, init_data) ? QOSEA_ENTRY_SHARED
                                                                          : QOSEA_ENTRY_NPUS;
  const dpa_qosea_attach_entry entry = dpa_qosea_attach_entry_get(ifh, cem_ifh, direction, ask, pti);
  switch (ea_intf_type) {
    case DNX_QOSEA_L3_MAIN_IF:
    case DNX_QOSEA_L3_SUB_IF:
    case DNX_QOSEA_L2_MAIN_IF:
    case DNX_QOSEA_L2_SUB_IF:
      return dpa_qosea_caps_add_int(cem_ifh, ea_intf_type, direction, init_data, target, pmaphd, pdatahd, sum, pti,
                                    entry);
    case DNX_QOSEA_BUNDLE_IF:
    case DNX_QOSEA_BUNDLE_SUB_IF:
    case DNX_QOSEA_L2_BUNDLE_SUB_IF:
    case DNX_QOSEA_L2_BUNDLE_IF:
      return dpa_qosea_caps_add_bndl_view(entry.view, info, init_data, target, pmaphd, pdatahd, sum, ea_intf_type,
                                          direction, 0, pti);
    default:
      QOSEA_TRC_ERR(qosea::tp::caps_err_caps_add_13, ea_intf_type);
      return QOSEA_NULL_POINTER;
  }
}
