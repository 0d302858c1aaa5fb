// Remote-interface, shared-policy-instance, inconsistency and hardware-module show: the steps behind the terminal
// handlers (declared with the path tables in qosea_edm.h) that tests and the fuzz target reach directly.
#pragma once

#include <stdint.h>

#include "hostos/policy/policy.h"
#include "hostos/sysdb/sysdb.h"

struct if_info;
struct dpa_qosea_show_remote_if_info_st;

// The record of one remote interface: policy name, counts, PFC, and one class element per class id 0..count
// (names from the policy's class walk, queue values from the node and its rate profiles). 0 or the failing
// step's code, with nothing left allocated; on success the caller frees it with the function below.
uint32_t dpa_qosea_edm_copy_remote_if_info(const if_info *node, dpa_qosea_show_remote_if_info_st *rec);
void dpa_qosea_show_remote_if_bag_free(dpa_qosea_show_remote_if_info_st *rec);
// The class callback of that walk: names the element of the class's id; 0x4f9ba000 for an id beyond the elements.
int dpa_qosea_edm_remote_pwalk_process_class(plwkr_walk_stack_t *stack, uint32_t depth, void *data);
// The get reply of the remote interface ifh; 0x40818600 when it is unknown or has no classes.
uint32_t dpa_qosea_fill_show_remote_if_bag(sysdb_edm_reply_t *reply, uint32_t ifh);
// One list entry ("0x%x") or datalist entry (the encoded record under that name) of a remote interface.
uint32_t dpa_qosea_remote_interface_list_add(const if_info *node, sysdb_edm_list_t *list);
uint32_t dpa_qosea_remote_interface_datal_add(const if_info *node, sysdb_edm_datalist_t *list);
// The list or datalist of remote interfaces from the key's handle on, in tree order, at most 64 entries (or the
// request's entry limit) and then the more flag.
uint32_t dpa_qosea_remote_interface_walk(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req, bool datalist);
// The inconsistency summary (four counters of flag bits 0-3) or detail (one element per record), each record
// counted once per (handle, underlying handle, direction). 12 when memory runs out.
uint32_t dpa_qosea_fill_show_bag_inc(sysdb_edm_reply_t *reply, bool detail);
