// Statistics of the remote interfaces (the VOQs this card keeps for interfaces of other nodes): the periodic walk
// that reads their counters, computes their rates and gathers and sends their PFC drops, the gather and clear of
// one remote interface for the statistics requests, and the clear of every node.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <bit>

#include "qosea_distrib.h"
#include "qosea_hw.h"

// The statistics area of a class slot: the since-clear and cumulative blocks, each followed by the queue-drop
// bytes (total drop less police drops) of the previous pass, against which the tail-drop rate is computed. The
// watchdog and the PFC show read the cumulative tail-drop packets at their fixed offset in the slot.
struct dpa_qosea_rclass_stats {
  class_info_stats since_clear;  // 0
  uint64_t since_clear_qdrop_last;  // 344
  class_info_stats cumulative;   // 352
  uint64_t cumulative_qdrop_last;  // 696
};
static_assert(sizeof(dpa_qosea_rclass_stats) == sizeof(dpa_qosea_rclass{}.stats), "statistics area size");
static_assert(offsetof(dpa_qosea_rclass, stats) + offsetof(dpa_qosea_rclass_stats, cumulative) +
                      offsetof(class_info_stats, tail_drop_pkts) ==
                  QOSEA_RCLASS_TAILDROP_OFFSET,
              "cumulative tail drops at the slot's tail-drop offset");

// The statistics area of a slot.
dpa_qosea_rclass_stats *dpa_qosea_rclass_stats_of(dpa_qosea_rclass *slot);

// The operation-6 message: the operation word, then the drop records. Node-to-node payloads are in host order,
// and every node of the system is little-endian.
static_assert(std::endian::native == std::endian::little, "node-to-node payloads are little-endian");
constexpr size_t QOSEA_PFC_DROPS_MSG_HDR = 4;

// Called by the statistics pass when the egress poll is due: 0 or the tree walk's code (12 when the message
// cannot be allocated).
uint32_t dpa_qosea_remote_stats_walk(void);
uint32_t dpa_qosea_remote_stats_walk_fn(if_info *node, void *unused);
// One class of a remote interface: a leaf from its counter set (or none), a parent from the accumulators.
void dpa_qosea_calculate_remote_datarates(uint32_t ifh, uint32_t ul_ifh, dpa_qosea_rclass *cls,
                                          const dpa_qosea_voq_raw_stats *set, uint64_t ts,
                                          class_info_stats *since_clear_acc, class_info_stats *cumulative_acc,
                                          uint32_t leaf);

// Clears every node's VOQ counters and since-clear blocks; failures are passed over. Always 0.
uint32_t dpa_qosea_remote_stats_clear_all(void);
uint32_t dpa_qosea_remote_stats_clear_fn(if_info *node, void *unused);

// Calls fn once for the interface, or for each member node of a bundle (gctx->is_bundle), under the tree's
// mutex. 0x4f9ba000 without fn, else the lock's, the walk's or the call's code.
uint32_t dpa_qosea_remote_stats_intf_manage(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn,
                                            const char *policy_name, gather_ctx *gctx);
uint32_t dpa_qosea_manage_remote_bndl_mbrs_stats_walk_fn(if_info *node, void *walk);

// The two per-interface functions of the remote instances (ctx is not read).
uint32_t dpa_qosea_copy_stats_from_remote_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                                    const char *policy_name, gather_ctx *gctx,
                                                    uint32_t first_member);
uint32_t dpa_qosea_remote_clear_stats_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                                const char *policy_name, gather_ctx *gctx, uint32_t first_member);
