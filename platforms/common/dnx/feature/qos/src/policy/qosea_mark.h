// Mark actions: the unconditional marks of a leaf and its ancestors resolved into the leaf's mark record, indexed
// by platform (PD) mark type, and the tables between the policy's mark types and the platform's.
#pragma once

#include <stdint.h>

struct class_info;

constexpr uint32_t QOSEA_PD_MARK_DSCP = 1;
constexpr uint32_t QOSEA_PD_MARK_PREC = 2;
constexpr uint32_t QOSEA_PD_MARK_EXP_TOPMOST = 3;
constexpr uint32_t QOSEA_PD_MARK_QOS_GROUP = 5;
constexpr uint32_t QOSEA_PD_MARK_TRAFFIC_CLASS = 12;
constexpr uint32_t QOSEA_PD_MARK_FORWARD_CLASS = 13;

uint32_t dpa_qosea_mark_action_process(class_info *leaf);
void dpa_qosea_mark_entry_set(class_info *leaf, uint32_t pd_type, uint32_t value);
const char *dpa_qosea_mark_type_to_str(int32_t type);
int32_t dpa_qosea_mark_type_to_pd(int32_t type);
const char *dpa_qosea_pd_mark_type_2_str(int32_t pd_type);
// The lower-case name of a policy mark type, as the police-action print writes it ("dscp ").
const char *dpa_qosea_mark_type_to_lower_str(int32_t type);
