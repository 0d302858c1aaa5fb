// The agent's statistics records and the counter reads, folds and aggregations every statistics user shares: the
// class counter block, the gathered-statistics entry, the raw VOQ and policer sets the NPU gives, the policer
// statistics record of a class, and the NPU statistics objects (match, policer, VOQ) read on SDK platforms.
// Stored formats (the class blocks live in the window): every size and offset is asserted; never move one.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hostos/stats/stats.h"
#include "qosea.h"

struct if_qos;
struct class_info;

// One WRED discard-class group: transmitted, dropped, and a fifth and sixth counter (packets then bytes each).
struct dpa_qosea_wred_dc_stats {
  uint64_t tx_pkts;
  uint64_t tx_bytes;
  uint64_t drop_pkts;
  uint64_t drop_bytes;
  uint64_t w4_pkts;
  uint64_t w5_bytes;
};
static_assert(sizeof(dpa_qosea_wred_dc_stats) == 48, "WRED discard-class group size");

// A class's counter block: since-clear and cumulative blocks of a class, the gathered entry, the record slots.
struct class_info_stats {
  uint64_t tx_pkts;                   // 0
  uint64_t tx_bytes;                  // 8
  uint64_t match_pkts;                // 16: printed as "prepolicy"
  uint64_t match_bytes;               // 24
  uint64_t total_drop_pkts;           // 32: tail plus police drops
  uint64_t total_drop_bytes;          // 40
  uint64_t tail_drop_pkts;            // 48
  uint64_t tail_drop_bytes;           // 56
  uint64_t police_drop_pkts;          // 64
  uint64_t police_drop_bytes;         // 72
  uint64_t conform_pkts;              // 80
  uint64_t conform_bytes;             // 88
  uint64_t exceed_pkts;               // 96
  uint64_t exceed_bytes;              // 104
  uint64_t violate_pkts;              // 112
  uint64_t violate_bytes;             // 120
  uint64_t parent_police_drop_pkts;   // 128
  uint64_t parent_police_drop_bytes;  // 136
  uint32_t tx_rate;                   // 144
  uint32_t tail_drop_rate;            // 148
  uint32_t police_drop_rate;          // 152
  uint32_t conform_rate;              // 156
  uint32_t exceed_rate;               // 160
  uint32_t violate_rate;              // 164
  uint32_t qlimit_first;              // 168: bytes
  uint32_t qlimit_third;              // 172
  uint32_t qlimit_second;             // 176
  uint32_t qlimit_hw;                 // 180: from the VOQ rate profile, 0 until read
  uint64_t policer_ts;                // 184
  uint64_t queue_ts;                  // 192
  dpa_qosea_wred_dc_stats wred[3];    // 200, 248, 296
};
constexpr size_t QOSEA_STATS_COUNTERS = 18;
static_assert(sizeof(class_info_stats) == 344, "class_info_stats size");
// Clears the counters of a block and keeps its rates.
inline void zero_counters(class_info_stats *s) { memset(s, 0, offsetof(class_info_stats, tx_rate)); }
static_assert(offsetof(class_info_stats, match_pkts) == 16 && offsetof(class_info_stats, total_drop_pkts) == 32 &&
                  offsetof(class_info_stats, tail_drop_pkts) == 48 && offsetof(class_info_stats, police_drop_pkts) == 64 &&
                  offsetof(class_info_stats, conform_pkts) == 80 && offsetof(class_info_stats, exceed_pkts) == 96 &&
                  offsetof(class_info_stats, violate_pkts) == 112 &&
                  offsetof(class_info_stats, parent_police_drop_pkts) == 128 &&
                  offsetof(class_info_stats, parent_police_drop_bytes) == 136,
              "class_info_stats counters");
static_assert(offsetof(class_info_stats, tx_rate) == 144 && offsetof(class_info_stats, violate_rate) == 164 &&
                  offsetof(class_info_stats, qlimit_first) == 168 && offsetof(class_info_stats, qlimit_third) == 172 &&
                  offsetof(class_info_stats, qlimit_second) == 176 && offsetof(class_info_stats, qlimit_hw) == 180 &&
                  offsetof(class_info_stats, policer_ts) == 184 && offsetof(class_info_stats, queue_ts) == 192 &&
                  offsetof(class_info_stats, wred) == 200 && offsetof(class_info_stats, wred[1]) == 248 &&
                  offsetof(class_info_stats, wred[2]) == 296,
              "class_info_stats rates, limits, timestamps and WRED groups");

// An entry of the gathered `platform_stats` array: the class's counters, its class word and its VOQ (-1: none).
struct platform_stats_entry {
  class_info_stats stats;  // 0
  uint32_t class_word;     // 344
  int32_t voq;             // 348
};
static_assert(sizeof(platform_stats_entry) == 352 && offsetof(platform_stats_entry, class_word) == 344 &&
                  offsetof(platform_stats_entry, voq) == 348,
              "platform_stats entry layout");

// The counters of one queue as the NPU gives them: totals, then drop precedence 1, then drop precedence 2.
struct dpa_qosea_voq_raw_stats {
  uint64_t tx_bytes;
  uint64_t tx_pkts;
  uint64_t drop_bytes;
  uint64_t drop_pkts;
  uint64_t dp1_tx_bytes;
  uint64_t dp1_tx_pkts;
  uint64_t dp1_drop_bytes;
  uint64_t dp1_drop_pkts;
  uint64_t dp2_tx_bytes;
  uint64_t dp2_tx_pkts;
  uint64_t dp2_drop_bytes;
  uint64_t dp2_drop_pkts;
};
static_assert(sizeof(dpa_qosea_voq_raw_stats) == 96 && sizeof(dpa_qosea_voq_raw_stats) == SRM_VOQ_COUNTERS * 8 &&
                  offsetof(dpa_qosea_voq_raw_stats, dp1_tx_bytes) == 32 &&
                  offsetof(dpa_qosea_voq_raw_stats, dp2_tx_bytes) == 64,
              "raw VOQ set layout");
constexpr uint32_t QOSEA_VOQ_SETS = 8;

// The counters of one policer as the NPU gives them.
struct dpa_qosea_policer_raw_stats {
  uint64_t conform_bytes;
  uint64_t conform_pkts;
  uint64_t drop_bytes;
  uint64_t drop_pkts;
};
static_assert(sizeof(dpa_qosea_policer_raw_stats) == 32 && offsetof(dpa_qosea_policer_raw_stats, drop_bytes) == 16,
              "raw policer set layout");

// The policer statistics record of a policed class: the policer id its slot points at, then the key. It sits in
// the class record (the slot points at `policer_id`), so the key survives a restart with it.
struct dpa_qosea_policer_stats_rec {
  uint32_t policer_id;
  uint32_t pad4;
  srm_policer_stats_key key;
};
static_assert(sizeof(dpa_qosea_policer_stats_rec) == 40 && offsetof(dpa_qosea_policer_stats_rec, key) == 8,
              "policer statistics record layout");

// The class policer reading: green, yellow and red pairs (bytes, then packets); a fourth pair is not written.
constexpr uint32_t QOSEA_POLICER_READING_WORDS = 6;

// Match statistics object creation and deletion (the creator's second handle is not kept).
struct dpa_qosea_match_stats_req {
  uint32_t ifh;
  uint8_t npu_id;
  uint32_t direction;
  uint32_t counters;
};

// The since-clear ([0]) and cumulative ([1]) blocks of a class, made in the window on first use; 0 or the window
// allocator's code (0x4f9ba000 for a null argument).
uint32_t dpa_qosea_class_stats_blocks(class_info *cls, class_info_stats **since_clear, class_info_stats **cumulative);

// ---- NPU statistics objects ----

uint32_t dpa_qosea_fill_policer_stats_key(if_qos *rec, class_info *cls);
uint32_t dpa_qosea_match_stats_create(const dpa_qosea_match_stats_req *req);
uint32_t dpa_qosea_match_stats_delete(const dpa_qosea_match_stats_req *req);
uint32_t dpa_qosea_ofa_match_stats_clear(if_qos *rec);
uint32_t dpa_qosea_ofa_class_match_stats_read(if_qos *rec, class_info *cls, uint64_t *ts_out);
// reading: QOSEA_POLICER_READING_WORDS words written (or none); a failed get answers its code and writes nothing.
uint32_t dpa_qosea_ofa_class_policer_stats_read(if_qos *rec, class_info *cls, uint64_t *reading, uint64_t *ts_out,
                                                uint32_t clear);
void dpa_qosea_ofa_policer_stats_read(if_qos *rec, class_info *leaf, class_info_stats *parent_since_clear,
                                      class_info_stats *parent_cumulative);
// npu 9: every NPU (core 0). records: QOSEA_VOQ_SETS raw sets, of which the first four counters are added to.
uint32_t dpa_qosea_ofa_voq_stats_read(uint32_t voq_id, uint8_t npu, uint8_t core, dpa_qosea_voq_raw_stats *records,
                                      uint32_t clear, uint32_t refresh, uint64_t *ts_out);

// ---- Reads, folds and aggregation ----

uint32_t dpa_qosea_common_compute_rate(uint32_t ifh, uint32_t ul_ifh, uint32_t kind, uint64_t cum_bytes_now,
                                       uint64_t cum_bytes_last, uint32_t last_rate, uint32_t interval,
                                       uint64_t elapsed_ns);
uint32_t dpa_qosea_common_stats_read_with_ts(uint32_t stats_type, uint8_t npu_id, const void *keys, uint64_t *values,
                                             uint64_t *ts_out, uint32_t clear_after_read);
uint32_t dpa_qosea_common_stats_clear(uint32_t stats_type, uint8_t npu_id, const void *stats_obj);
uint32_t dpa_qosea_common_voq_stats_read(uint32_t ifh, uint32_t ul_ifh, uint32_t voq_base,
                                         dpa_qosea_voq_raw_stats *sets, uint32_t count, uint64_t *ts_out);
void dpa_qosea_common_copy_voq_stats(class_info_stats *since_clear, class_info_stats *cumulative,
                                     const dpa_qosea_voq_raw_stats *raw, uint64_t ts);
void dpa_qosea_common_copy_egress_police_stats(class_info_stats *since_clear, class_info_stats *cumulative,
                                               uint32_t color_mode, const dpa_qosea_policer_raw_stats *raw,
                                               uint64_t ts);
bool dpa_qosea_common_is_wred_supported(void);
void dpa_qosea_common_aggregate_non_hier_class_stats(uint32_t ifh, uint32_t ul_ifh, uint32_t class_id,
                                                     class_info_stats *since_clear, class_info_stats *cumulative,
                                                     class_info_stats *since_clear_acc,
                                                     class_info_stats *cumulative_acc);
void dpa_qosea_common_aggregate_hier_class_stats(uint32_t ifh, uint32_t ul_ifh, uint32_t class_id,
                                                 class_info_stats *since_clear, class_info_stats *cumulative,
                                                 const class_info_stats *since_clear_acc,
                                                 const class_info_stats *cumulative_acc);
void dpa_qosea_common_copy_add_stats(uint32_t ifh, uint32_t ul_ifh, uint64_t spi_id, uint32_t spi_ifh,
                                     uint32_t direction, uint32_t ea_intf_type, uint32_t class_id, int32_t queue_id,
                                     class_info_stats *src, class_info_stats *dst, uint32_t first_member);
// Test hook: forget the cached WRED-statistics flag (it is computed again on the next use).
void qosea_stats_wred_supported_forget(void);

// ---- Gathering one interface's statistics over its instances ----

struct npu_ctx;
struct if_info;

// What a gather or clear over an interface's instances (local NPUs and remote nodes) carries between calls.
struct gather_ctx {
  platform_stats_entry *platform_stats;  // class limit + 1 entries, index = class id
  uint32_t use_ul_ifh;                   // the request names an underlying handle (or a bundle member)
  uint32_t is_bundle;
  uint32_t num_classes;                  // class count + 1; 0 until the first instance fills it
  void *policy_data;                     // of the policy map; null until the first instance fills it
  uint32_t counter_set;                  // 1: cumulative counters, else since the last clear
  uint32_t copy_enabled;                 // 1 at start
  if_info *remote_node;                  // set: use this remote node instead of looking one up
};

// Called once per instance of an interface; `ctx` is null for remote instances. `first_member` is 1 only for the
// first bundle member visited on an NPU.
typedef uint32_t (*intf_func)(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                              const char *policy_name, gather_ctx *gctx, uint32_t first_member);

extern "C" {
// Reads and clears the VOQ's statistics on each NPU of the interface (of the parent when given), each under its
// NPU mutex; the first failure is the result, and an NPU whose mutex cannot be taken is skipped and reported.
int dpa_qosea_tm_stats_clear(uint32_t voq, uint32_t ifh, uint32_t parent_ifh);
}
