// Interface lookups shared by the roads (card slot, parent LAG id, BVI mode) and the three PIDB writers, which the
// kit's writers do.
#include <cstring>

#include "eakit/pidb_writers.h"
#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "vlanea_internal.h"

namespace {

// The two BVI modes as read once from the global object. While valid is false the modes are 0 and
// the next query tries the read again.
struct bvi_mode_cache {
  uint8_t egress = 0;
  uint8_t ingress = 0;
  bool valid = false;
};
bvi_mode_cache bvi_mode;

}  // namespace

// Goes from the interface to its local parent, then to the parent's PIDB record, whose SPA id is
// the LAG id. *lag_id is written only on success.
uint32_t dnx_eth_ea_get_parent_lag_id(uint32_t ifh, uint16_t *lag_id) {
  if (lag_id == nullptr) return CERR_POSIX_EINVAL;
  uint32_t parent = 0;
  if (int rc = ifh_2_local_parent_ifh(ifh, &parent); rc != 0) {
    vlanea::trace<vlanea::tp::lag_no_local_parent>(ifh);
    return static_cast<uint32_t>(rc);
  }
  // The lookup can succeed and still give no parent; handle 0 is refused rather than looked up.
  if (parent == 0) {
    vlanea::trace<vlanea::tp::lag_parent_zero>(ifh);
    return CERR_POSIX_EINVAL;
  }
  dpa_pidb_ifinfo info;
  std::memset(&info, 0, sizeof info);
  if (int rc = dpa_ifh_2_ifinfo(parent, 0, 0, &info); rc != 0) {
    vlanea::trace<vlanea::tp::lag_parent_info_failed>(parent);
    return static_cast<uint32_t>(rc);
  }
  *lag_id = static_cast<uint16_t>(dpa_ifinfo_spa_id(&info));
  return 0;
}

// Direction 0 asks for egress, any other value for ingress. The first successful read fills the
// cache and later calls skip the client. If the read fails the answer is 0 and nothing is cached,
// so 0 means "not known yet".
uint8_t dnx_eth_ea_get_bvi_op_mode(uint32_t direction) {
  if (!bvi_mode.valid) {
    ofa::object<dpa_global> global;
    if (global && dpa_global_set_key(global.get(), 0) == 0 && dpa_global_get(global.get()) == 0) {
      uint32_t egress = 0, ingress = 0;
      (void)dpa_global_get_bvi_egress_1_pass(global.get(), &egress);
      (void)dpa_global_get_bvi_ingress_1_pass(global.get(), &ingress);
      // A zero, whether stored or left by a failed getter, is cached as 1: egress 0 and ingress 2
      // are kept as 1 and 2.
      bvi_mode.egress = egress != 0 ? static_cast<uint8_t>(egress) : 1;
      bvi_mode.ingress = ingress != 0 ? static_cast<uint8_t>(ingress) : 1;
      bvi_mode.valid = true;
    }
  }
  return direction == 0 ? bvi_mode.egress : bvi_mode.ingress;
}

// Empties the cache, so the next query reads the global object again. Needed for a changed BVI
// mode to be noticed.
void dnx_eth_ea_bvi_op_mode_forget(void) { bvi_mode = bvi_mode_cache{}; }

uint32_t dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(uint32_t ifh, uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid,
                                               void *ctx) {
  // tpid_code is applied for the trace only; the writer gets the TPID as it was passed.
  vlanea::trace<vlanea::tp::pidb_vlan_ref_set>(ifh, eakit::tpid_code(tpid), outer_vlan, inner_vlan);
  const int rc = eakit::write_vlan_ref(ifh, outer_vlan, inner_vlan, tpid, ctx);
  if (rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "[%s][IFH 0x%lx][VLAN ref set failed]", "dnx_ether_ea_bcmdpa_set_pidb_vlan_ref",
                 static_cast<unsigned long>(ifh));
    vlanea::trace<vlanea::tp::pidb_vlan_ref_failed>(ifh, rc);
  }
  return static_cast<uint32_t>(rc);
}

// The writer's code is returned unchanged; a failure is traced here, so callers need not trace it
// again.
uint32_t dnx_ether_ea_set_pidb_vlan_rewrite(uint32_t ifh, const ofa_rewrite_info *info) {
  const int rc = eakit::write_vlan_rewrite(ifh, info);
  if (rc != 0) vlanea::trace<vlanea::tp::pidb_vlan_rewrite_failed>(ifh, rc);
  return static_cast<uint32_t>(rc);
}

uint32_t dnx_ether_ea_set_pidb_sub_intf_flags(uint32_t ifh, const eth_intf_policy_ext_type *plcy) {
  const int rc = eakit::write_subif_flags(ifh, plcy);
  if (rc != 0) vlanea::trace<vlanea::tp::pidb_subif_flags_failed>(ifh, rc);
  return static_cast<uint32_t>(rc);
}
