// Refusals of policy verification and of the class-map match data, part of QOSEA_CODES (qosea_codes.h). The
// verifiers also answer 0x4f9bc400 and 0x4f9bc800, named with the rate resolution's codes.
#pragma once

/* clang-format off */
#define QOSEA_VERIFY_CODES(X)                                                                                    \
  X(QOSEA_VRFY_TARGET,             0x4f9aaa00u, "policy not supported on this target")                           \
  X(QOSEA_VRFY_PPS_MIX,            0x4f84ca00u, "packets-per-second policer mixed with other rate units")        \
  X(QOSEA_VRFY_POLICE_ACTIONS,     0x4f9bae00u, "too many policer actions in one category")                      \
  X(QOSEA_VRFY_WRED_VALUES,        0x4f84d400u, "WRED mark probability or values not supported")                 \
  X(QOSEA_VRFY_WRED_INGRESS,       0x4f9bb200u, "WRED not supported on ingress")                                 \
  X(QOSEA_VRFY_QOS_GROUP_MARK,     0x4f9ade00u, "qos-group mark value above 7")                                  \
  X(QOSEA_VRFY_QOSG_DSCP_NO_MAP,   0x4f84a400u, "qos-group with DSCP marking needs the qosg-dscp-mark map")      \
  X(QOSEA_VRFY_QOSG_DSCP_OUTSIDE,  0x4f84a600u, "DSCP marked outside the qosg-dscp-mark map")                    \
  X(QOSEA_VRFY_DROP_DISCARD_MATCH, 0x4f84c600u, "drop and discard-class match in one policy")                    \
  X(QOSEA_VRFY_PARENT_BRR_CHANGED, 0x4f9afa00u, "parent bandwidth remaining changed in place on a sub-interface") \
  X(QOSEA_VRFY_TC_MATCHED_TWICE,   0x4f9ad800u, "traffic class matched twice")                                   \
  X(QOSEA_VRFY_TC_MATCH,           0x4f9ae400u, "traffic-class match not supported")                             \
  X(QOSEA_VRFY_PARENT_BRR_MAINIF,  0x4f9b2a00u, "parent bandwidth remaining not supported on a main interface")  \
  X(QOSEA_VRFY_PARENT_BW,          0x4f84c200u, "parent bandwidth not supported")                                \
  X(QOSEA_VRFY_EGRESS_POLICE,      0x4f9ab000u, "egress policer not supported")                                  \
  X(QOSEA_VRFY_INGRESS_QUEUEING,   0x4f9baa00u, "queueing action not supported on ingress")                      \
  X(QOSEA_VRFY_CEM_ACTION,         0x4f84e600u, "action not supported on a CEM interface")                       \
  X(QOSEA_VRFY_POLICE_ACTION_TYPE, 0x4f9bce00u, "policer action type not supported")                             \
  X(QOSEA_VRFY_MARK_PEERING,       0x4f9bc600u, "mark not supported in this mode")                               \
  X(QOSEA_VRFY_MATCH_UNCLASSIFIED, 0x4f9bc000u, "match not supported without TCAM classification")              \
  X(QOSEA_VRFY_MATCH_INGRESS,      0x4f9bc200u, "match type not supported on ingress")                           \
  X(QOSEA_VRFY_MATCH_SUBIF,        0x4f9bbe00u, "inner match not supported on this sub-interface")               \
  X(QOSEA_VRFY_MATCH_SHORT_ETM,    0x4f84ce00u, "traffic-class match needs the IPv6 short-ETM profile")          \
  X(QOSEA_VRFY_MATCH_PREFIX,       0x4f84da00u, "destination IPv6 prefix longer than 64")                        \
  X(QOSEA_VRFY_MATCH_EGRESS,       0x4f9bba00u, "match type not supported on egress")                            \
  X(QOSEA_VRFY_MATCH_ZERO,         0x4f9ab800u, "match on value 0 not supported")                                \
  X(QOSEA_VRFY_MATCH_QOSG_RANGE,   0x4f9aec00u, "egress qos-group match takes one value")                        \
  X(QOSEA_VRFY_MATCH_QOSG_VALUE,   0x4f9adc00u, "egress qos-group match value above 7")                          \
  X(QOSEA_VRFY_MATCH_TC_SINGLE,    0x4f9aba00u, "egress traffic-class match takes one value")                    \
  X(QOSEA_CMAP_TOO_MANY_VALUES,    0x4f9ad400u, "match criterion with more values than allowed")                 \
  X(QOSEA_CMAP_TOO_MANY_MATCHES,   0x4f9a9400u, "class map with more match entries than allowed")                \
  X(QOSEA_CMAP_MATCH_TYPE,         0x4f9bd600u, "unexpected match type")                                         \
  X(QOSEA_CMAP_MODE,               0x4f9bd200u, "unknown class-map mode")                                        \
  X(QOSEA_CMAP_MATCH_ALL,          0x4f9bd400u, "match-all not supported for these match types")                 \
  X(QOSEA_CMAP_TC_MATCH_ALL,       0x4f9b7600u, "traffic-class match not supported with match-all")              \
  X(QOSEA_CMAP_DROP_DISCARD,       0x4f848400u, "drop in a class that matches on discard-class")
/* clang-format on */
