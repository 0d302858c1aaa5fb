// Named bits of the interface record's two status words. Every reader and writer of `misc_status_flags` and
// `hw_status_flag` uses these names; the values are stored in the window and survive a restart.
#pragma once

#include <stdint.h>

// misc_status_flags
enum : uint32_t {
  QOSEA_MISC_OUT_OF_SYNC_A = 0x01,        // with 0x10: not yet confirmed by the interface manager's replay
  QOSEA_MISC_MODIFY_RESET = 0x04,         // reset by a policy modify
  QOSEA_MISC_IN_STATS_LL = 0x08,          // linked in the NPU's statistics list
  QOSEA_MISC_OUT_OF_SYNC_B = 0x10,        // with 0x01 (per-class pointers to restore after a restart)
  QOSEA_MISC_SUBIF_BW_COUNTED = 0x20,     // sub-interface bandwidth counted in the parent entry
  QOSEA_MISC_HIGH_PRI_Q = 0x40,           // high_pri_q
  QOSEA_MISC_BNDL_MBR_CLEARED = 0x80,     // cleared for bundle members
  QOSEA_MISC_MODIFY_IN_PROGRESS = 0x100,  // modify in progress, passed to the feature manager
  QOSEA_MISC_MODIFY_READD = 0x200,        // in the hash table; also set around a modify's re-add
  QOSEA_MISC_HP_NO_POLICER = 0x400,       // a high-priority class without a policer
  QOSEA_MISC_MARKING_CHILD = 0x800,       // counted as a marking-only child in the parent entry
};
// Both bits together mark a record out of sync.
constexpr uint32_t QOSEA_MISC_OUT_OF_SYNC = QOSEA_MISC_OUT_OF_SYNC_A | QOSEA_MISC_OUT_OF_SYNC_B;
// The record is in its NPU's hash table (the same bit a modify sets around its re-add).
constexpr uint32_t QOSEA_MISC_IN_HASH = QOSEA_MISC_MODIFY_READD;

// hw_status_flag
enum : uint32_t {
  QOSEA_HW_RESOURCES_PROGRAMMED = 0x01,
  QOSEA_HW_RESULTS_ATTACHED = 0x02,
  QOSEA_HW_PROGRAMMING_COMPLETE = 0x04,
};
