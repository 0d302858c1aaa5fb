// Helpers shared by the FPD sources: the operation sets, typed slot access and traces.
#pragma once

#include <stdint.h>

#include "optics_core.h"
#include "optics_inventory.h"

namespace optics_fpd {

#define FPD_TRACE(...) optics_trace(OPTICS_TRACE_MAIN, __VA_ARGS__)
#define FPD_ERR(...) optics_trace(OPTICS_TRACE_ERR, __VA_ARGS__)
// The device records and their entity ids belong to the inventory's buffers.
#define INV_TRACE_FPD(...) optics_trace(OPTICS_TRACE_INV, __VA_ARGS__)
#define INV_ERR_FPD(...) optics_trace(OPTICS_TRACE_INV_ERR, __VA_ARGS__)

// Slots of an FPD operation set (counted from 1, as the platform numbers them).
enum Slot : uint32_t {
  kGetFlashId = 1,
  kGetStatusReg,
  kFlashRead,
  kFlashVerify,
  kFlashProgram,
  kFlashErase,
  kGetBackupStatus,
  kCheckImageCrc,
  kCheckImage,
  kGetColdReset,
  kGetMetadata,
  kGetImageVersion,
  kGetRunningVersion,
  kGetRegion,
  kGetFlashMap,
  kGetInstance,
  kGetInstanceCount,
  kGetLocationId,
  kGetProtectedRegion,
  kGetDipSwitch,
  kUnused21,
  kOirUpgradeSupported,
  kDeviceAction
};

// The operation set of a device type: set 1 for module devices, else set 0.
inline const optics_fpd_ops &set_of(uint32_t dev_type) {
  return optics_fpd_devs()->fpd_info[optics_fpd_flash_cb_set(dev_type)];
}
// Typed slot, or nullptr when the platform left it empty.
template <class Fn>
Fn op(const optics_fpd_ops &set, Slot slot) {
  return reinterpret_cast<Fn>(set.ops[slot - 1]);
}

inline const char *node_location() { return optics_get_node_location(0); }

// The FPGA instance of a device type: its set's get_instance, 0 without it; -1 outside the instance records.
int instance_of(uint32_t dev_type);

// A read the manager makes a block at a time reports its progress over the whole region: while a block is read
// for the control block, the platform's read progress for it is moved on by the bytes before the block and
// counted against the region. The platform reports on the thread that reads, so the window is the thread's own.
struct ReadWindow {
  const void *cb = nullptr;
  uint32_t base = 0, total = 0;
};
ReadWindow &read_window();

}  // namespace optics_fpd
