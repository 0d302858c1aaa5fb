// Refusals of the policy walk, the mark and police actions and the WRED curves, part of QOSEA_CODES
// (qosea_codes.h).
#pragma once

/* clang-format off */
#define QOSEA_WALK_CODES(X)                                                                                      \
  X(QOSEA_WALK_RESTORE_MISMATCH,   0x4f9a8600u, "class actions not restored after a restart")                     \
  X(QOSEA_WALK_NON_MONOTONIC,      0x4f9ae200u, "traffic class priorities not monotonic")                         \
  X(QOSEA_WALK_4Q_CLASS,           0x4f9aee00u, "traffic class not available in four-queue mode")                 \
  X(QOSEA_WALK_DC_MATCH_QUEUING,   0x4f9b7a00u, "discard-class match in a queueing policy")                       \
  X(QOSEA_WRED_MIN_ABOVE_MAX,      0x4f9b4200u, "WRED minimum threshold above the maximum")                       \
  X(QOSEA_MARK_NATIVE_DSCP_QOSG,   0x4f84ac00u, "DSCP and qos-group values differ in native mode")               \
  X(QOSEA_MARK_ETM_NO_TC,          0x4f84d000u, "ETM leaf class without a traffic-class mark")                    \
  X(QOSEA_MARK_ETM_PARENT_TC,      0x4f84d200u, "ETM traffic-class mark in a parent class")
/* clang-format on */
