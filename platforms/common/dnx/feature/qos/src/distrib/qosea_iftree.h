// The remote-interface tree's changes: its set-up in the window, adds and removals (with the statistics
// registration they set off), walks, and the distribution's sweeps over it. Records and look-ups: qosea_rif.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/qosclient/qosclient.h"
#include "qosea.h"
#include "qosea_core.h"

struct if_qos;

// The statistics registration of remote interfaces, handed down by the statistics floor at its start
// (dpa_qosea_stats_init); each call has the signature and codes of the statistics call it stands for. Until then
// adds and removals register nothing.
struct dpa_qosea_if_tree_stats_ops {
  uint32_t (*register_after_restart)(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
  uint32_t (*register_ifh)(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
  uint32_t (*unregister_ifh)(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
};
void dpa_qosea_if_tree_stats_subscribe(const dpa_qosea_if_tree_stats_ops *ops);
// The subscribed calls while the statistics push model is on (oper_ctx.qos_stats_model 1), else null.
const dpa_qosea_if_tree_stats_ops *dpa_qosea_if_tree_stats(void);

// Window set-up: a fresh tree, or the one a restart found (callbacks again), its check.
uint32_t dpa_qosea_if_tree_init(uint32_t type);
uint32_t dpa_qosea_if_tree_reinit(uint32_t type);
uint32_t dpa_qosea_if_tree_sanity_check(uint32_t type);
// The remote-interface tree's region of the window (start-up's table of regions): built, its stored address and
// interrupted-change mark checked, re-installed and its entries marked stale on a re-attach.
uint32_t dpa_qosea_if_tree_region_build(void);
uint32_t dpa_qosea_if_tree_region_check(void);
uint32_t dpa_qosea_if_tree_region_restore(void);

// Adds the source's key, or with replace updates it (in place when queues, classes and levels keep their counts).
// 0, 0x4f9ab200 (exists, no replace), 0x4f9b8e00 (no class slots) or the tree's or registration's code.
uint32_t dpa_qosea_if_tree_interface_add(uint32_t type, const if_info *src, uint32_t replace);
// A missing key is no error.
uint32_t dpa_qosea_if_tree_interface_remove(uint32_t type, uint32_t ifh, uint32_t aggr_ifh);
// Removal for the PIC handler: unregisters the statistics and hands the policy back first.
uint32_t dpa_qosea_if_tree_interface_lookup_n_remove(uint32_t type, uint32_t ifh, uint32_t aggr_ifh);
// Runs cb on the node under the mutex; not found: 0 without a call.
uint32_t dpa_qosea_if_tree_interface_process(uint32_t type, uint32_t ifh, uint32_t aggr_ifh, dpa_qosea_if_tree_cb cb,
                                             void *data);
uint32_t dpa_qosea_if_tree_walk(uint32_t type, dpa_qosea_if_tree_cb cb, void *data);
uint32_t dpa_qosea_if_tree_size_get(void);
void *dpa_qosea_if_tree_node_alloc(size_t size);
void dpa_qosea_if_tree_node_free(void *block);
void dpa_qosea_if_tree_info_copy(uint32_t type, if_info *dst, const if_info *src);
int dpa_qosea_if_tree_avl_node_compare_ifh(const void *n1, const void *n2);

// Marking and sweeping of the entries of a node (0xFFFF: marking every entry), and the pending programming of a
// recorded interface once its TM interface exists.
uint32_t dpa_qosea_distrib_consumer_mark_entries(uint32_t type, uint32_t node_id);
uint32_t dpa_qosea_distrib_consumer_mark_one_entry(if_info *node, void *node_id);
uint32_t dpa_qosea_distrib_consumer_remove_entries(uint32_t type, uint32_t node_id, uint32_t only_marked);
uint32_t dpa_qosea_distrib_nodeid_walk_fn(if_info *node, void *sweep);
uint32_t dpa_qosea_distrib_consumer_pending_intf_voq_prog(if_info *node, void *unused);

// The 25 ms retry of sub-interfaces whose L3 interface did not exist when their data arrived.
uint32_t dpa_qosea_distrib_consumer_delayed_l3if_timer_create(void *evm);
void dpa_qosea_distrib_consumer_delayed_l3if_timer_start(void);
void dpa_qosea_distrib_consumer_delayed_l3if_hdlr(void *leaf, void *ctx);
void dpa_qosea_distrib_consumer_process_pending_l3if_create(uint32_t *still_waiting);
uint32_t dpa_qosea_distrib_pending_l3if_walk_fn(if_info *node, void *still_waiting);
// The L3 interface of a handle can be read (false also when no client object can be made).
bool dpa_qosea_distrib_l3if_exists(uint32_t ifh);
// Test view of the timer: 1 while armed.
int dpa_qosea_distrib_delayed_l3if_timer_running(void);
// Process-wide timer state back to "not created" (the leaf belongs to an event manager a test ends).
void qosea_distrib_timer_reset_for_test(void);
