// The side code a C caller hands an exported function. The enumeration has a fixed underlying type in C++
// (vega/vega_regs.h), so any integer the caller passed is a value the library may read; what is not one of the
// four sides is refused here, at the boundary, instead of being taken for one.
#pragma once

#include <stdint.h>

#include "core/ops.h"
#include "vega/vega_regs.h"

namespace VEGA_NS {

// True for LRX, LTX, HRX and HTX; otherwise reports "<name>: [CRITICAL]intf <value> is not LRX (1), LTX (2),
// HRX (4) or HTX (8)" through the log callback and answers false.
bool intf_ok(uint32_t intf, const char *name);

// True for an interface's first HRX channel 0..7; otherwise reports "<name>: [CRITICAL]hrx_channel cannot exceed
// maximum number of channels." through the log callback and answers false.
bool hrx_channel_ok(uint32_t hrx_channel, const char *name);

}  // namespace VEGA_NS

// First line of an exported function that takes a side: refuses a value outside the enumeration with `fail`
// (nothing for a void function), before any lock or register access.
#define VEGA_INTF_GUARD(intf, ...) \
  if (!::VEGA_NS::intf_ok(static_cast<uint32_t>(intf), __func__)) return __VA_ARGS__
