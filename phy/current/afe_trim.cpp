// The per-channel AFE trim getter of the current record (the older record keeps one trim per side).
#include <string.h>

#include "core/intf_arg.h"
#include "core/fields.h"
#include "core/internal.h"
#include "vega/vega_interface.h"
#include "vega/vega_rules.h"
#include "vega/vega_tx.h"

using namespace VEGA_NS;

extern "C" {

VEGA_AFE_TRIM vega_diag_get_afe_trim(uint32_t die, uint32_t ch, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, VEGA_AFE_TRIM_UNKNOWN);
  vega_rules r;
  memset(&r, 0, sizeof r);
  vega_interface_rules_query(die, ch, &r);  // a refused channel leaves it zeroed
  VEGA_AFE_TRIM zero;
  set_raw(zero, 0);
  if (ch > 7) return zero;
  return (intf == VEGA_INTF_LRX ? r.lrx : r.hrx).afe_trim_array[ch];
}

}  // extern "C"
