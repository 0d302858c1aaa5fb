// Statistics-collection trees and the agent's side of the statistics collector: per interface with a policy, a
// node in the window that keeps the QoS drops counted by the statistics passes and what the collector was last
// given; one tree per NPU (npu_ctx.scol_tree) and one for bundles (the window header's agg_scol_tree).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/stats/stats.h"
#include "qosea.h"
#include "qosea_core.h"

// The collector's statistics types and id type the agent registers.
inline constexpr uint32_t QOSEA_SCOL_STATS_GENERIC = 2;
inline constexpr uint32_t QOSEA_SCOL_STATS_BASIC = 6;
inline constexpr uint32_t QOSEA_SCOL_ID_IFH = 1;

struct if_qos;
struct dpa_qosea_oper_ctx;

// What a poll hands the collector to give back through dpa_qosea_scol_free_fn (process heap).
struct dpa_qosea_scol_free_ctx {
  uint32_t count;
  stats_type_td *stats_type_td_arr;
  stats_block_td *stats_block_td_arr;
  stats_ifstats_generic *ifstats_generic_ptr;
  stats_ifstats_basic *ifstats_basic_ptr;
  uint32_t *pending_ifh_array;
};

// Trees (the window's creation and restart checks).
uint32_t dpa_qosea_scol_tree_init(dpa_qosea_scol_tree *tree);
uint32_t dpa_qosea_scol_tree_reinit(dpa_qosea_scol_tree *tree);
uint32_t dpa_qosea_scol_tree_sanity_check(dpa_qosea_scol_tree *tree);
// The statistics-collection trees' region of the window (start-up's table of regions): every NPU's tree and the
// aggregate tree with their mutexes, built, their stored addresses checked, re-installed on a re-attach.
uint32_t dpa_qosea_scol_region_build(void);
uint32_t dpa_qosea_scol_region_check(void);
uint32_t dpa_qosea_scol_region_restore(void);
int dpa_qosea_scol_avl_node_compare(const void *a, const void *b);
void *dpa_qosea_scol_avl_alloc(size_t size);
void dpa_qosea_scol_avl_free(void *block);
// 0 with the node or null when there is none.
uint32_t dpa_qosea_scol_interface_lookup(uint32_t ifh, dpa_qosea_scol_tree *tree, scol_data **found);

// Membership (policy attach, detach and modify).
uint32_t dpa_qosea_scol_interface_add(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type);
uint32_t dpa_qosea_scol_interface_add_npu(uint32_t ifh, uint8_t npu_id, uint32_t direction, uint32_t ea_intf_type);
// The same for the interface of an attach's view (view.ifh).
uint32_t dpa_qosea_scol_interface_add_npu_view(const dpa_qosea_intf_view &view, uint8_t npu_id, uint32_t direction,
                                               uint32_t ea_intf_type);
uint32_t dpa_qosea_scol_interface_remove(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type);
uint32_t dpa_qosea_scol_interface_remove_npu(uint32_t ifh, uint8_t npu_id, uint32_t direction, uint32_t ea_intf_type);

// Counters (statistics passes and clear requests).
uint32_t dpa_qosea_scol_update_stats(if_qos *rec, uint64_t drops);
uint32_t dpa_qosea_scol_clear_stats(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type);
uint32_t dpa_qosea_scol_clear_all_current_cum_drop(void);
// dpa_qosea_scol_clear_current_cum_drop (exported): qosea.h.

// Collector side.
uint32_t dpa_qosea_scol_init(dpa_qosea_oper_ctx *octx);
int dpa_qosea_scol_periodic_hdlr(void *ctx, void *unused, uint32_t *out_options, uint32_t *count, void **data,
                                 scol_free_fn *free_fn, void **free_fn_ctx);
int dpa_qosea_scol_ondemand_hdlr(void *ctx, void *unused, uint32_t *out_options, uint32_t *count, void **data,
                                 scol_free_fn *free_fn, void **free_fn_ctx);
void dpa_qosea_scol_free_fn(void *free_ctx, uint32_t count, void *entries);
// One node's report into a request entry, a block entry and a generic or basic record.
void dpa_qosea_scol_fill_data(scol_data *node, stats_type_td *entry, stats_block_td *block,
                              stats_ifstats_generic *generic, stats_ifstats_basic *basic, int is_l2);

// Push-model handlers and the type registration answer: qosea_statsd_db.h.

// Test hooks: node allocations of the trees fail while fail is set; the next count locks of a tree answer code
// (count 0: none); a process-wide hook called while tree_update_in_progress is set (null: none).
void qosea_scol_alloc_fail(int fail);
void qosea_scol_lock_fail(const dpa_qosea_scol_tree *tree, uint32_t code, int count);
void qosea_scol_set_update_hook(void (*hook)(void));
