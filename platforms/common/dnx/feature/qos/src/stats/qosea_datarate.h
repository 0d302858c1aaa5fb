// Data rates of one interface record: the 30-second reading of every class of its policy (policer, match, ECN and
// VOQ counters), the fold into each class's since-clear and cumulative blocks, the roll-up of the leaves into their
// parents, the twelve rates per class, the interface's total drops for its collection tree and the per-queue drops
// of PFC-enabled ports for the watchdog.
#pragma once

#include <stdint.h>

#include "qosea_hw.h"

struct if_qos;
struct class_info;
struct npu_ctx;

// The statistics pass calls it with the NPU mutex held; the de-programming calls it on the event thread once the
// record has left its NPU's list. Either way the NPU mutex is taken here (it is recursive), so both are serialised.
// report: the collection trees' current drops were cleared for this pass (the ingress total goes to the tree).
void dpa_qosea_update_data_rate(if_qos *rec, npu_ctx *ctx, uint32_t report);

// One class: its reading (leaves) or its children's sums (parents), its place in the accumulators and its rates.
// voq_entry: the class's queue counters (or none); seen: a second class of an already-met queue, whose counters
// reach no accumulator.
void dpa_qosea_calculate_datarates(if_qos *rec, class_info *cls, const dpa_qosea_voq_raw_stats *voq_entry,
                                   uint64_t voq_ts, class_info_stats *acc_since, class_info_stats *acc_cum,
                                   uint32_t seen);

// The policer-based reading of a leaf on platforms whose resource manager is not in the SDK. 0, or the code that
// ended the reading (the class then keeps its previous counters).
uint32_t dpa_qosea_class_policer_stats_read(if_qos *rec, class_info *leaf, class_info_stats *acc_since,
                                            class_info_stats *acc_cum);

// ECN-marked counts of an egress class into the fifth and sixth counters of its three WRED groups.
void dpa_qosea_ecn_stats_read(if_qos *rec, class_info *cls);

// The data-rate kind and period the statistics thread gives the rate function.
constexpr uint32_t QOSEA_RATE_KIND = 0;
constexpr uint32_t QOSEA_RATE_PERIOD_S = 30;
