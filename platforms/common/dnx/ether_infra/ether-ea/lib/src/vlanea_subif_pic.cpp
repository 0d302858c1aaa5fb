// Port information codes (PICs) of new sub-interfaces for the host: one sub-interface PIC over a physical port,
// one load-balancing PIC per NPU over a bundle; and the reserved VLAN.
#include <cstdlib>
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "portcodes/portcodes.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

}  // namespace

extern "C" {

// Turns a new sub-interface's database record and policy into port codes for the host. A physical
// sub-interface gets one code, built from its parent port's unit, port, core and speed; the other
// types go to the bundle builder, which makes one for each NPU set in the record's mask. Codes and
// their count land in arrays the caller provides, and a separate step copies such an array to the
// heap for the host's list. The reserved VLAN test stands apart from this path.
uint32_t dnx_ether_ea_is_reserved_vlan(uint32_t vlan) { return vlan == 4095 ? 1 : 0; }

// Walks the mask from bit 0 upwards and packs the codes without gaps: mask 0x5 puts NPU 0 at index
// 0 and NPU 2 at index 1. An empty mask gives a count of 0 and returns 0.
uint32_t dnx_ether_ea_bundle_sub_update_pic(uint64_t *pics, uint32_t *count, uint16_t lag_id, uint64_t npu_mask) {
  static constexpr const char *kFn = "dnx_ether_ea_bundle_sub_update_pic";
  if (pics == nullptr || count == nullptr) return CERR_POSIX_EINVAL;
  *count = 0;
  uint32_t result = 0;
  for (uint32_t npu = 0; npu < 64; npu++) {
    if (((npu_mask >> npu) & 1) == 0) continue;
    // The host's scratch holds 16 PICs: a bundle on more NPUs is refused, with the first 16 kept.
    if (*count == VLANEA_MAX_PICS) return CERR_POSIX_EINVAL;
    uint64_t pic = 0;
    if (dpa_fwdlib_construct_lb_pic(&pic, lag_id, static_cast<uint16_t>(npu), 0) != 0) {
      // One failed NPU does not stop the rest: later codes are still stored, so the caller can get
      // an error together with a nonzero count.
      result = CERR_POSIX_EINVAL;
      continue;
    }
    pics[(*count)++] = pic;
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "%s: npu[%d] npu_mask %#x lag_id %d bundle_pic %#x pic_cnt %d\n", kFn, npu,
                 static_cast<unsigned>(npu_mask), lag_id, static_cast<unsigned>(pic), *count);
  }
  return result;
}

uint32_t dnx_ether_ea_bcmdpa_sub_intf_get_pic(uint32_t ifh, uint64_t *pics, uint32_t *count,
                                              const dpa_pidb_ifinfo *info, const eth_intf_policy_ext_type *plcy) {
  if (pics == nullptr || count == nullptr || info == nullptr || plcy == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t type = plcy->intf_type;
  if (type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL) {
    uint8_t unit = 0, core = 0, speed = 0;
    uint16_t pp_port = 0;
    if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(plcy->parent, &unit, &pp_port); rc != 0) {
      trace<tp::sub_pic_unit_pp_failed>(ifh, rc);
      return static_cast<uint32_t>(rc);
    }
    if (int rc = dpa_fwdlib_get_core_from_ifh(plcy->parent, &core); rc != 0) {
      trace<tp::sub_pic_core_failed>(ifh, rc);
      return static_cast<uint32_t>(rc);
    }
    // Only the speed is wanted from this call, so the other outputs are passed as null.
    if (int rc = dpa_fwdlib_get_rack_slot_port_subport_from_ifh(plcy->parent, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, &speed);
        rc != 0) {
      trace<tp::sub_pic_speed_failed>(ifh, rc);
      return static_cast<uint32_t>(rc);
    }
    // The system port and VOQ come from the sub-interface's own record, the rest from the parent.
    // The count is written only after success; on a failure it keeps the caller's value.
    if (int rc = dpa_fwdlib_construct_sub_intf_pic(&pics[0], speed, dpa_ifinfo_sys_port_id(info), pp_port, core,
                                                   unit, dpa_ifinfo_voq(info), 0, 0, 0);
        rc != 0) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "Failed to construct PIC for ifh: (0x%x)", ifh);
      trace<tp::sub_pic_construct_failed>(ifh, rc);
      return static_cast<uint32_t>(rc);
    }
    *count = 1;
    return 0;
  }
  const uint32_t rc = dnx_ether_ea_bundle_sub_update_pic(pics, count, static_cast<uint16_t>(dpa_ifinfo_spa_id(info)),
                                                         info->npu_mask);
  if (rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "Failed to construct LB PIC for ifh: (0x%x)", ifh);
    trace<tp::sub_pic_lb_failed>(ifh, rc);
  }
  return rc;
}

// The list gets its own heap copy, so the caller may reuse its array afterwards. The list is
// changed only after the allocation has succeeded.
uint32_t dnx_ether_ea_update_pic_array(eth_ea_pic_list_type *list, const uint64_t *pics, uint32_t count) {
  if (list == nullptr || pics == nullptr) return CERR_POSIX_EINVAL;
  // The host owns an array once it is there; a later update must not replace (and leak) it.
  if (count == 0 || list->pics != nullptr) return 0;
  auto *a = static_cast<uint64_t *>(calloc(count, sizeof(uint64_t)));
  if (a == nullptr) return CERR_POSIX_ENOMEM;
  memcpy(a, pics, count * sizeof(uint64_t));
  list->pics = a;
  list->count = count;
  return 0;
}

}  // extern "C"
