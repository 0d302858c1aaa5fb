// The class show record: one class of one interface's policy as the show encodes it, configured values from the
// class and interface records, hardware values read back from the NPU. The record owns what the fill allocates
// until dpa_qosea_show_class_free releases it.
#pragma once

#include <stdint.h>

#include "dnx_intf_types.h"
#include "hostos/policy/policy.h"
#include "qosea.h"
#include "qosea_show_bags.h"

inline bool is_bundle_type(uint32_t t) { return dnx_qosea_type_in(t, DNX_QOSEA_BUNDLE_TYPES); }

struct if_qos;
struct class_info;

// Fills rec for cls of the interface record r; sched: the scheduler values of r's queues, or null. 0 or the
// failing step's code (the record stays partly filled; free it either way). unused is not read.
uint32_t dpa_qosea_fill_show_bag_for_class(if_qos *r, class_info *cls, void *unused, dpa_qosea_show_class_st *rec,
                                           const dpa_qosea_sched_params *sched);
// The values of a class without a queue, from its parent scheduler.
uint32_t dpa_qosea_fill_parent_schedtree(dpa_qosea_show_class_st *rec, const dpa_qosea_parent_sched_params *pp);
// One police action list into an action record (marks: at most four).
uint32_t dpa_qosea_fill_show_policer_action(const plwkr_police_list_t *list, dpa_qosea_show_action_st *out);
// A WRED curve type as the record shows it: the type below 7, else 7.
uint32_t dpa_qosea_xlate_wred_type_2_show_wred_type(uint32_t type);
// Releases everything the fill allocated and zeroes the record.
void dpa_qosea_show_class_free(dpa_qosea_show_class_st *rec);

// Test hook: the n-th next allocation of the show fill (0: the next one) fails; -1 disarms.
void qosea_show_fail_alloc_after(int n);
// The show fill's allocator: zeroed, or null with the agent's print naming the caller and line.
void *qosea_show_zalloc(const char *fn, uint32_t line, size_t size);
