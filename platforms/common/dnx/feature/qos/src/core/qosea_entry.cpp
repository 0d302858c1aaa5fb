// The attach's front-door lookups in one step: what the interface is, where it is programmed and, for a shared
// instance, its parent and whether the policy is already there.
#include "qosea_entry.h"

#include "qosea_ifqos.h"

dpa_qosea_attach_entry dpa_qosea_attach_entry_get(uint32_t ifh, uint32_t cem_ifh, uint32_t direction, uint32_t ask,
                                                  const dpa_qosea_pol_type_info *pti) {
  const dpa_qosea_intf_view *scoped = dpa_qosea_intf_view_of(ifh, 0);
  const dpa_qosea_intf_view view = scoped != nullptr ? *scoped : dpa_qosea_intf_view_bare(ifh);
  dpa_qosea_attach_entry e;
  e.view = view;
  if (ask < QOSEA_ENTRY_NPUS) return e;
  // The mask and the parent answer from the view in scope when it holds them, else they are asked.
  if ((e.err = dpa_qosea_ifh_2_npu_mask(ifh, &e.npu_mask)) != 0) {
    e.failed = QOSEA_ENTRY_FAILED_NPUS;
    return e;
  }
  if (ask < QOSEA_ENTRY_SHARED) return e;
  if ((e.err = dpa_qosea_get_parent_ifh(ifh, &e.parent_ifh)) != 0) {
    e.failed = QOSEA_ENTRY_FAILED_PARENT;
    return e;
  }
  if ((e.err = dpa_qosea_does_if_qos_exist_view(view, cem_ifh, 0, e.npu_mask, direction, pti, &e.exists)) != 0)
    e.failed = QOSEA_ENTRY_FAILED_EXISTS;
  return e;
}
