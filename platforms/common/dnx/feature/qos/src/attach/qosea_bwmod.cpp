// A new interface bandwidth under an attached policy (see qosea_modify.h): egress records rebuild their class list
// in place on the one NPU given, ingress records verify the policy at the new rate and are removed and added
// again. Nothing goes to the policy client; a failure marks the interface inconsistent.
#include <stdio.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/policy/policy.h"
#include "qosea_core.h"
#include "qosea_modify.h"
#include "qosea_tp.h"
#include "qosea_policy.h"

namespace {

// Moves an attached policy to a new rate by packing the record's own policy handles, name and
// checksum into a modify request marked as a bandwidth change. The record's direction then selects
// the path. Egress swaps the class list through two calls that share the request, while ingress
// must pass verification before its modify starts. Failures of the egress swap and of the
// verification meet at the end, where the interface is reported.
constexpr uint32_t kRefused1C00 = 0x4FE91C00u;
constexpr uint32_t kRefused1E00 = 0x4FE91E00u;
constexpr uint32_t kVerifyFlags = 0xC13;
constexpr uint32_t kEncapInterface = 4;

void inconsistency(const if_qos *rec) {
  char name[IMC_IFNAME_SIZE] = "", display[IMC_IFNAME_SIZE] = "";
  imc_s_interface_name(static_cast<imc_conn *>(dpa_qosea_oper_context_get()->caps_chan), rec->ifh, 0, name);
  imc_display_namestring(name, display);
  QOSEA_SYSLOG(inconsistency, display);
}

// The old list has to come off before the new one is added, and both steps use the same req. If
// the removal fails, the add is not tried.
uint32_t egress_change(if_qos *rec, uint32_t ul_ifh, uint8_t npu_id, modify_req *req,
                       const dpa_qosea_pol_type_info *pti) {
  uint32_t err = dpa_qosea_egress_old_class_list_remove(rec->ifh, 0, ul_ifh, npu_id, rec->direction, req, pti);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_egress_old_class_list_remove failed rc:%d Reason:%s", (int)err,
              cerr_strerror(err));
    return err;
  }
  err = dpa_qosea_egress_new_class_list_add(rec->ifh, 0, ul_ifh, npu_id, rec->direction, req, pti);
  if (err != 0)
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_egress_new_class_list_add failed rc:%d Reason:%s", (int)err, cerr_strerror(err));
  return err;
}

}  // namespace

uint32_t dpa_qosea_policy_bw_modify(if_qos *rec, uint32_t ul_ifh, uint8_t npu_id, uint64_t kbps,
                                    const dpa_qosea_pol_type_info *pti) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t new_kbps = dpa_qosea_kbps_sat32(kbps);
  dpa_qosea_pol_type_info none{};
  if (pti == nullptr) pti = &none;
  modify_req req;
  memset(&req, 0, sizeof req);
  req.action = QOSEA_MOD_APPLY;
  req.target.ifh = rec->ifh;
  req.target.ma_caps = rec->direction != 0 ? 1 : 0;
  req.pmaphd = rec->pmaphd;
  req.pdatahd = rec->pdatahd;
  snprintf(req.policy_name, sizeof req.policy_name, "%s", rec->policy_name);
  memcpy(req.pol_checksum, rec->pol_checksum, sizeof req.pol_checksum);
  req.bw_modify = 1;
  req.new_intf_kbps = new_kbps;
  // Reset on each attempt, so a flag left from an earlier refused rate does not outlive it.
  rec->bw_fail_flags = 0;

  uint32_t err = 0;
  if (rec->direction != 0) {
    err = egress_change(rec, ul_ifh, npu_id, &req, pti);
  } else {
    // Verification comes before any change, so a rate the policy cannot meet leaves the existing
    // attachment in place.
    verify_ctx v = dpa_qosea_modify_verify_ctx(rec, rec->pmaphd, rec->policy_name, new_kbps, 0);
    qos_client_verify_params params{};
    params.bw = new_kbps;
    params.encap_type = kEncapInterface;
    params.dir = dpa_qosea_ma_caps_type_2_client_dir(0);
    char err_str[QOS_CLIENT_ERR_STR_SIZE] = "";
    err = static_cast<uint32_t>(qos_client_verify_policy(v.pmaphd, &req.target, &params, err_str, nullptr,
                                                         kVerifyFlags, &v));
    if (err == 0) {
      // The removal half may free the record: nothing of it is read after this.
      dpa_qosea_pol_type_info ing = *pti;
      // Copied out beforehand because the log line after the modify still needs the handle.
      const uint32_t ifh = rec->ifh, direction = rec->direction;
      err = dpa_qosea_ingress_policy_modify(ifh, 0, direction, &req, &ing);
      if (err != 0) QOSEA_DBG(ERR, __LINE__, "dpa_qosea_ingress_policy_modify failed for ifh:0x%x", ifh);
      // Returns here and does not fall through, since the shared ending reads the record.
      return err;
    }
    QOSEA_DBG(ERR, __LINE__, "qos_client_verify_policy failed: bw %d dir %d policy %s err_str=%s Err=%s", (int)new_kbps,
              (int)rec->direction, rec->policy_name, err_str, cerr_strerror(err));
    QOSEA_STRC_ERR(qosea::tp::pmod_err_bw_verify, new_kbps, rec->direction, rec->policy_name, err_str, err);
    // Only these two refusal codes are remembered in the record; other verification errors are
    // just returned.
    if (err == kRefused1E00) rec->bw_fail_flags |= QOSEA_BW_FAIL_1E00;
    if (err == kRefused1C00) rec->bw_fail_flags |= QOSEA_BW_FAIL_1C00;
  }
  if (err != 0) inconsistency(rec);
  return err;
}
