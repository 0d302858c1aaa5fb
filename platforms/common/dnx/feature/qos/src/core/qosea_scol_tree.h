// The statistics-collection tree and its nodes as the window stores them: one tree per NPU (npu_ctx.scol_tree) and
// one for bundles (the window header's agg_scol_tree); the trees' code is the statistics part's (qosea_scol.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea_lock.h"

struct avl_tree;
struct scol_data;

// Stored in the window (168 bytes); tree_update_in_progress brackets every insert and delete, so a restart can
// tell a tree torn by a process that died inside one.
struct dpa_qosea_scol_tree {
  uint32_t tree_update_in_progress;  // 0
  uint32_t pad;
  qosea_mutex_slot mutex;            // 8: recursive, guards the tree and every node
  avl_tree *tree;                    // 144
  scol_data *search_node;            // 152: the key of every search and delete
  uint32_t tree_size;                // 160
  uint32_t pad2;
};
static_assert(sizeof(dpa_qosea_scol_tree) == 168, "scol tree record is 168 bytes");
static_assert(offsetof(dpa_qosea_scol_tree, mutex) == 8 && offsetof(dpa_qosea_scol_tree, tree) == 144 &&
                  offsetof(dpa_qosea_scol_tree, search_node) == 152 && offsetof(dpa_qosea_scol_tree, tree_size) == 160,
              "scol tree record offsets");

enum : uint32_t {
  SCOL_CLEANUP_PENDING = 1,
  SCOL_HAS_INGRESS_POLICY = 2,
  SCOL_HAS_EGRESS_POLICY = 4,
};

// A node, keyed by ifh (window memory through the tree's allocation callbacks).
struct scol_data {
  uint32_t ifh;
  uint32_t ea_intf_type;
  uint64_t in_current_cum_drop;  // counted by the current statistics pass
  uint64_t out_current_cum_drop;
  uint64_t in_last_cum_drop;     // the current count as last reported
  uint64_t out_last_cum_drop;
  uint32_t in_unreported_delta;  // kept for the next report (removed or cleared policy)
  uint32_t out_unreported_delta;
  uint32_t flags;                // SCOL_*
  uint32_t pad;
};
static_assert(sizeof(scol_data) == 56 && offsetof(scol_data, in_current_cum_drop) == 8 &&
                  offsetof(scol_data, in_unreported_delta) == 40 && offsetof(scol_data, flags) == 48,
              "scol node layout");
