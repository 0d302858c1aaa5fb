// Refusals of the rate resolution and of the hierarchy rules, part of QOSEA_CODES (qosea_codes.h).
#pragma once

/* clang-format off */
#define QOSEA_RESOLVE_CODES(X)                                                                                   \
  X(QOSEA_RES_LLP_NOT_PHYSICAL,    0x4f84d600u, "low-latency profile only on a physical interface")               \
  X(QOSEA_RES_DROP_ETM_SUBIF,      0x4f84d800u, "drop not supported on ETM sub-interfaces")                       \
  X(QOSEA_RES_ECN_RED_WRED,        0x4f84dc00u, "ECN not supported with RED and WRED")                            \
  X(QOSEA_RES_WRED_ECN_PFC,        0x4f84de00u, "random-detect entry needs ECN and PFC")                          \
  X(QOSEA_RES_WRED_ECN_NO_PFC,     0x4f84e000u, "random-detect entry needs PFC, not supported")                   \
  X(QOSEA_RES_CEM_USER_CLASS,      0x4f84e200u, "no user-defined class on a CEM interface")                       \
  X(QOSEA_RES_MARK_AND_DROP,       0x4f848000u, "mark and drop in one class")                                     \
  X(QOSEA_RES_DROP_SUBIF_NO_HQOS,  0x4f848200u, "drop on a sub-interface needs HQoS")                             \
  X(QOSEA_RES_PFC_HQOS,            0x4f848600u, "PFC action not supported in HQoS mode")                          \
  X(QOSEA_RES_PFC_UNSUPPORTED,     0x4f848a00u, "PFC action not supported")                                       \
  X(QOSEA_RES_QLIMIT_RANGE,        0x4f848c00u, "queue limit outside the platform range")                         \
  X(QOSEA_RES_ECN_CURVES,          0x4f848e00u, "ECN needs default RED or a single curve")                        \
  X(QOSEA_RES_QLIMIT_ILLEGAL,      0x4f849a00u, "illegal queue-limit configuration")                              \
  X(QOSEA_RES_QLIMIT_DC_UNIT,      0x4f849c00u, "discard-class queue limits need one unit")                       \
  X(QOSEA_RES_QLIMIT_DC_PAIR,      0x4f849e00u, "both discard-class queue limits needed")                         \
  X(QOSEA_RES_QLIMIT_DC_ORDER,     0x4f84a000u, "discard-class 1 limit must be below discard-class 0")            \
  X(QOSEA_RES_QLIMIT_COUNT,        0x4f84a200u, "queue-limit entry count not supported")                          \
  X(QOSEA_RES_SHARED_BUCKET_SAME,  0x4f84a800u, "parent and child share a policer bucket")                        \
  X(QOSEA_RES_SHARED_POL_PEERING,  0x4f84aa00u, "shared policer not supported with peering")                      \
  X(QOSEA_RES_DSCP_QOS_GROUP,      0x4f84ae00u, "DSCP and qos-group marked in one hierarchy")                     \
  X(QOSEA_RES_POLICER_DISCARD,     0x4f84c400u, "policer and discard-class in one class")                         \
  X(QOSEA_RES_NO_MINBW_BWR,        0x4f9a9200u, "egress class without minimum bandwidth or bandwidth remaining")  \
  X(QOSEA_RES_TOO_MANY_QUEUES,     0x4f9a9c00u, "queues of the policy above the platform maximum")                \
  X(QOSEA_RES_PRIO_SUBIF_NO_POL,   0x4f9aa800u, "egress sub-interface priority class needs a policer")            \
  X(QOSEA_RES_TC_MARK_NOT_LEAF,    0x4f9abc00u, "traffic-class mark only in leaf classes")                        \
  X(QOSEA_RES_TC_MARK_CDEF,        0x4f9abe00u, "only class-default may mark traffic-class 0")                    \
  X(QOSEA_RES_TC_MARK_USED,        0x4f9ac000u, "traffic-class value already marked by another class")            \
  X(QOSEA_RES_TC_MARK_MANDATORY,   0x4f9ac200u, "traffic-class mark mandatory on leaf classes")                   \
  X(QOSEA_RES_TC_MARK_ZERO,        0x4f9ac400u, "traffic-class 0 is reserved for class-default")                  \
  X(QOSEA_RES_PRIO_LEVEL_SUBIF,    0x4f9ace00u, "priority level above 4 in a sub-interface hierarchy")            \
  X(QOSEA_RES_TOP_LEVEL_CLASSES,   0x4f9ad000u, "hierarchical policy with more than class-default on top")        \
  X(QOSEA_RES_MINBW_AND_BWR,       0x4f9ad200u, "minimum bandwidth and bandwidth remaining at one level")         \
  X(QOSEA_RES_VIRT_PERCENT_POL,    0x4f9ad600u, "percent policer on top of a virtual interface")                  \
  X(QOSEA_RES_QOS_GROUP_EXP,       0x4f9ada00u, "qos-group and EXP marked in one hierarchy")                      \
  X(QOSEA_RES_TC_RANGE_CDEF,       0x4f9ae600u, "class-default action with a traffic-class range")                \
  X(QOSEA_RES_TC_RANGE_PRIO,       0x4f9ae800u, "priority on the traffic-class range class")                      \
  X(QOSEA_RES_SUBIF_QUEUE_SHAPE,   0x4f9af800u, "queue shaping not supported on sub-interfaces")                  \
  X(QOSEA_RES_BWR_WEIGHT,          0x4f9afc00u, "bandwidth-remaining ratio above the platform weight")            \
  X(QOSEA_RES_MINBW_ABOVE_PARENT,  0x4f9b0600u, "minimum bandwidth above the parent")                             \
  X(QOSEA_RES_MINBW_LEVEL,         0x4f9b0a00u, "minimum bandwidth not allowed at this level")                    \
  X(QOSEA_RES_SHAPE_ABOVE_PARENT,  0x4f9b1200u, "shape rate or burst above its limit")                            \
  X(QOSEA_RES_RATE_CONVERT,        0x4f9b1400u, "rate conversion failed")                                         \
  X(QOSEA_RES_CONFORM_CONVERT,     0x4f9b1800u, "policer conform rate conversion failed")                         \
  X(QOSEA_RES_CONFORM_ABOVE,       0x4f9b1a00u, "policer conform rate above the parent")                          \
  X(QOSEA_RES_PEAK_CONVERT,        0x4f9b1c00u, "policer peak rate conversion failed")                            \
  X(QOSEA_RES_PEAK_BELOW_CONFORM,  0x4f9b1e00u, "policer peak rate below the conform rate")                       \
  X(QOSEA_RES_PEAK_ABOVE,          0x4f9b2000u, "policer peak rate above the parent")                             \
  X(QOSEA_RES_SR3C_ZERO_CONFORM,   0x4f9b2200u, "peak burst without a conform rate")                              \
  X(QOSEA_RES_TOO_MANY_CLASSES,    0x4f9b2600u, "classes of the policy above the platform maximum")               \
  X(QOSEA_RES_BWR_MIXED_UNITS,     0x4f9b2800u, "bandwidth remaining in percent and ratio at one level")          \
  X(QOSEA_RES_QUEUE_ACT_NO_QUEUE,  0x4f9b2c00u, "queue action on a class without a queue")                        \
  X(QOSEA_RES_WRED_TYPE,           0x4f9b3c00u, "WRED type not supported")                                        \
  X(QOSEA_RES_RED_AND_QLIMIT,      0x4f9b7800u, "default RED and queue limit together")                           \
  X(QOSEA_RES_ECN_DISCARD_CLASSES, 0x4f9b7c00u, "ECN with more than one WRED discard class")                      \
  X(QOSEA_RES_ECN_PEERING,         0x4f9b7e00u, "ECN not supported in peering mode")                              \
  X(QOSEA_RES_ACTION_TYPE,         0x4f9bac00u, "unexpected action type")                                         \
  X(QOSEA_RES_TC_MARK_RANGE,       0x4f9bc400u, "traffic-class mark value out of range")                          \
  X(QOSEA_RES_MARK_TYPE,           0x4f9bc800u, "mark type not supported")                                        \
  X(QOSEA_RES_PACKETS_TOO_LARGE,   0x4f9bd800u, "packet count too large")                                         \
  X(QOSEA_RES_BAD_HIERARCHY,       0x4f9bde00u, "policy hierarchy not supported")                                 \
  X(QOSEA_RES_CHILD_CONFORM_AWARE, 0x4f9be000u, "child-conform-aware policer not supported")                      \
  X(QOSEA_RES_COLOR_AWARE,         0x4f9be200u, "color-aware policer not supported")                              \
  X(QOSEA_RES_PRIO_CDEF,           0x4f9be400u, "priority not supported in class-default")                        \
  X(QOSEA_RES_PRIO_NOT_LEAF,       0x4f9be800u, "priority class has to be a leaf")                                \
  X(QOSEA_RES_PRIO_BW,             0x4f9bea00u, "bandwidth not allowed in a priority class")                      \
  X(QOSEA_RES_POLICER_COUNT,       0x4f9bee00u, "too many policers in the hierarchy")                             \
  X(QOSEA_RES_PRIO_NO_POLICER,     0x4f9bf000u, "priority class with no or infinite policer")                     \
  X(QOSEA_RES_WRED_CURVES,         0x4f9bf200u, "WRED profiles above the class maximum")                          \
  X(QOSEA_RES_LEAF_ONLY,           0x4f9bf400u, "action only supported on a leaf")                                \
  X(QOSEA_RES_DSCP_PREC,           0x4f9bf600u, "DSCP and precedence marked in one hierarchy")                    \
  X(QOSEA_RES_MARK_TYPES_LIMIT,    0x4f9bf800u, "mark types above the hierarchy limit")                           \
  X(QOSEA_RES_MARK_ACTIONS,        0x4f9bfa00u, "more mark actions in one class than it keeps")
/* clang-format on */
