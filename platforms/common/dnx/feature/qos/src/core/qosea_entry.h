// What the attach of one interface asks of the records at its front door, gathered in one step.
#pragma once

#include <stdint.h>

#include "qosea_classify.h"
#include "qosea_types.h"

// The interface's view (the one the front door put in scope, else one that knows only its handle), its NPUs and,
// for a shared sub-interface instance, its local parent and whether a record of the policy exists on those NPUs.
// The first lookup that fails ends the step with its code (`err`, `failed`), so the attach fails where and with the
// code it always did.
struct dpa_qosea_attach_entry {
  dpa_qosea_intf_view view;
  uint64_t npu_mask = 0;
  uint32_t parent_ifh = 0;
  uint32_t exists = 0;
  uint32_t err = 0;
  uint32_t failed = 0;  // QOSEA_ENTRY_FAILED_* of the failed lookup
};
// What the step asks; each asks what the ones before it ask.
enum : uint32_t {
  QOSEA_ENTRY_VIEW = 0,    // the view only (a bundle's attach)
  QOSEA_ENTRY_NPUS = 1,    // and the NPUs (an interface's attach)
  QOSEA_ENTRY_SHARED = 2,  // and the parent and the existence of a record (a shared sub-interface instance)
};
enum : uint32_t { QOSEA_ENTRY_FAILED_NPUS = 1, QOSEA_ENTRY_FAILED_PARENT, QOSEA_ENTRY_FAILED_EXISTS };

dpa_qosea_attach_entry dpa_qosea_attach_entry_get(uint32_t ifh, uint32_t cem_ifh, uint32_t direction, uint32_t ask,
                                                  const dpa_qosea_pol_type_info *pti);
