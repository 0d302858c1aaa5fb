// The interface, bundle and class show: the steps the terminal handlers of those paths share.
#pragma once

#include <stdint.h>

#include "hostos/sysdb/sysdb.h"

// The policy details of an interface (ul_ifh: a bundle member, or 0) into a get reply or a datalist (one of the two
// non-null). 0 or the show's result code.
uint32_t dpa_qosea_fill_show_bag_ifqos(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, const char *dir_text,
                                       sysdb_edm_reply_t *get, sysdb_edm_reply_t *datalist);
// Every class of the interface's policy as a datalist entry.
uint32_t dpa_qosea_fill_show_bag(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, const char *dir_text,
                                 sysdb_edm_reply_t *reply);
// The class named by names[0..level-1] (top-level first) as a get reply.
uint32_t dpa_qosea_edm_get_class_internal(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                          uint32_t level, const char *const *names, sysdb_edm_reply_t *reply);
// The entry names of every class of the interface's policy as a list.
uint32_t dpa_qosea_edm_list_class_internal(uint32_t ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                           sysdb_edm_reply_t *reply);
// 0 when the interface is on this node's slot (or its slot is the shared 16, or it is no main interface), else
// 0x40828600.
uint32_t dpa_qosea_check_ifh_is_present(uint32_t ifh);

// Test hook: forget this node's slot (read once).
void qosea_edm_intf_reset_for_test(void);
