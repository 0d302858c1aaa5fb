// The traffic manager's start-up, the cached platform queries the resolver, verifier and resource code ask many
// times, and the reaction to a changed interface bandwidth.
#pragma once

#include <stdint.h>

// DNX_QOSEA_MAX_WEIGHT_RATIO is exported (qosea.h).

// The CPU port's VOQ statistics objects on every NPU, and the weight ratio of the scheduler mode. 0 always.
uint32_t dpa_qosea_tm_init(void);
// The global object's stats_counter_profile, read once; 0 while it cannot be read (asked again then). Bit 1
// (value 2) selects the enhanced QoS mode's resource counts.
uint8_t dpa_qosea_get_counter_mode(void);
// 1 when the ingress QoS model is 1 (peering). A model of 0 is asked again on every call; an unreadable global
// object answers "no" from then on.
int dpa_qosea_is_peering_acl_enabled(void);
// The largest QPPB qos-group value: 32 for TCAM type 2, 16 for type 3, else 0; cached once the NPU object reads.
uint32_t dpa_qosea_get_qppb_gos_group_max_value(void);
// 1 for TCAM type 2 or 3, else 0; cached once the NPU object reads.
int dpa_qosea_is_qppb_supported(void);
// A new interface bandwidth: with sched_update the parent and class schedulers' max_bw, else the TM port's
// port_speed (written only when it differs). 0 or the failing code.
uint32_t dpa_qosea_tm_intf_update(uint32_t aggr_intf, uint32_t ifh, uint32_t new_bw, int32_t sched_update);

// Test hook: forget the caches (a new process).
void qosea_tm_reset_for_test(void);
