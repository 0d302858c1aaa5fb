/*
 * Screens the side code and first HRX channel a caller passes in; a refused value is logged under
 * the caller's name and answered with false.
 */
#include "core/intf_arg.h"

namespace VEGA_NS {

bool intf_ok(uint32_t intf, const char *name) {
  switch (intf) {
    case VEGA_INTF_LRX:
    case VEGA_INTF_LTX:
    case VEGA_INTF_HRX:
    case VEGA_INTF_HTX: return true;
    default: break;
  }
  ZERUD_LOG(name, "%s: [CRITICAL]intf %u is not LRX (1), LTX (2), HRX (4) or HTX (8)\n", intf);
  return false;
}

bool hrx_channel_ok(uint32_t hrx_channel, const char *name) {
  if (hrx_channel <= 7) return true;
  ZERUD_LOG(name, "%s: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n");
  return false;
}

}  // namespace VEGA_NS
