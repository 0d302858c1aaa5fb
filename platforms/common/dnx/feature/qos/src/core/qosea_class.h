// Class records: the tree of a policy's classes below its interface record, stored in the window (1864 bytes
// each), each with a transient part on the process heap. The fixed offsets are a stored format; the named fields
// of the policy walk and the rate resolution sit in the ranges the list code leaves free (docs/qosea-records.md).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/queue/queue.h"
#include "hostos/stats/stats.h"
#include "qosea_types.h"

struct if_qos;
struct class_info_stats;

// One per-level queueing entry of a class (40 bytes).
struct dpa_qosea_level_q {
  uint32_t w0;
  uint32_t pad;
  uint64_t v;
  uint32_t w[4];
  uint8_t rsvd[8];
};
static_assert(sizeof(dpa_qosea_level_q) == 40, "level entry size");

// One category of police actions: a count and four 16-byte actions.
struct dpa_qosea_police_act {
  uint32_t type;
  uint32_t mark_type;
  uint32_t reserved;
  uint16_t value;
  uint16_t pad;
};
struct dpa_qosea_police_cat {
  uint32_t count;
  dpa_qosea_police_act act[4];
};
static_assert(sizeof(dpa_qosea_police_cat) == 68, "police category size");

// One mark of a leaf by platform mark type (12 bytes).
struct dpa_qosea_mark_entry {
  uint32_t is_set;
  uint32_t set_by_policer;
  uint32_t value;
};
constexpr uint32_t QOSEA_PD_MARK_TYPES = 14;
// The mark/police record of a class (200 bytes): which police-action blocks apply to it and its marks.
struct dpa_qosea_mark_rec {
  uint32_t has_policer;                   // 0
  uint32_t pad4;
  dpa_qosea_police_cat *child_blk;        // 8: the nearest policed class's block
  dpa_qosea_police_cat *parent_blk;       // 16: the farthest policed ancestor's block, or none
  uint32_t uncond_mark;                   // 24
  uint32_t pad28;
  dpa_qosea_mark_entry entries[QOSEA_PD_MARK_TYPES];  // 32
};
static_assert(sizeof(dpa_qosea_mark_rec) == 200 && offsetof(dpa_qosea_mark_rec, entries) == 32, "mark record");

// Mark actions a class keeps beyond its first (each its own list of marks in the policy).
constexpr size_t QOSEA_CLASS_EXTRA_MARKS = 4;

struct dpa_qosea_wred_curve {
  uint32_t min;
  uint32_t max;
  uint32_t drop_prob;
};

struct class_info {
  class_info *next;              // 0: queue link to the next sibling
  class_info *parent;            // 8
  queue_type child_list;         // 16: count at 32, maximum at 36
  char class_name[65];           // 40
  uint8_t cdef_flag;             // 105
  uint8_t match_flags;           // 106
  uint8_t tc_range_class_id;     // 107
  uint32_t level;                // 108
  uint32_t class_flags;          // 112
  uint32_t class_id;             // 116
  uint32_t mqc_action;           // 120
  uint32_t ecn;                  // 124
  int32_t tc_val;                // 128
  uint32_t qos_group_val;        // 132
  uint32_t mpls_disp_match;      // 136
  uint32_t prio_level;           // 140
  uint32_t q_word_144;           // 144: compared by a modify
  uint8_t num_level_q;           // 148
  uint8_t pad149[3];
  dpa_qosea_level_q level_q[3];  // 152
  uint32_t q_words_272[2];       // 272
  void *mark_action;             // 280
  void *police_action;           // 288
  uint32_t *policer_id_slot;     // 296
  uint32_t is_tc_range;          // 304
  int32_t marked_tc;             // 308
  uint32_t resolved_words[21];   // 312..395: copied from the resolver
  uint32_t q_words_396[2];       // 396
  uint32_t policer_index;        // 404
  uint32_t stats_index;          // 408
  uint32_t leaf_num[2];          // 412
  uint8_t meter_offset;          // 420
  uint8_t ple_exp;               // 421
  uint8_t pad422[2];
  uint32_t is_ple;               // 424
  uint32_t q_word_428;           // 428
  dpa_qosea_policer_rates rates;               // 432
  dpa_qosea_policer_rates rates_per_core[2];   // 500, 568
  dpa_qosea_police_cat police_blk[3];          // 636
  uint32_t hw_min_bw;            // 840
  uint32_t hw_excess_ratio;
  uint32_t hw_excess_kbps;
  uint32_t hw_max_bw;
  uint32_t hw_shaper_burst;
  uint32_t hw_qlimit_cfg;
  uint32_t hw_qlimit;
  uint32_t hw_priority;
  uint32_t queue_kind;           // 872: `queue_type` of the policy code (0 none, 1 queue, 2 priority, 3 egress non-leaf)
  uint32_t queue_id;
  uint32_t ll_profile;
  uint32_t sched_word;
  uint32_t etm_queue;
  uint32_t bw_rem_percent;       // 892
  uint32_t bw_rem_kbps;          // 896
  uint8_t resolved_u64[16];      // 900: two u64 resolved values (unaligned in the stored record)
  uint32_t shared_pol_role;      // 916
  uint32_t shared_bucket_type;   // 920
  uint32_t prop_min_bw_kbps;     // 924
  dpa_qosea_wred_curve hw_wred_curves[4];  // 928
  uint8_t per_core_res[24];      // 976
  void *extra;                   // 1000: policer-statistics record, freed with the class
  uint8_t cfg_wred[168];         // 1008
  dpa_qosea_val_unit cfg_min_bw; // 1176
  dpa_qosea_val_unit min_bw;
  dpa_qosea_val_unit cfg_bw_rem;
  dpa_qosea_val_unit cfg_shape_pir;
  dpa_qosea_val_unit cfg_shape_burst;
  dpa_qosea_val_unit shape_pir;
  dpa_qosea_val_unit shape_burst;
  dpa_qosea_val_unit cfg_queue_limit;
  dpa_qosea_val_unit queue_limit;
  dpa_qosea_val_unit cfg_dc_limit[2];
  dpa_qosea_val_unit dc_limit[2];
  dpa_qosea_val_unit service_rate;
  dpa_qosea_val_unit qlimit_ref_rate;  // ..1295
  char shared_pol_name[64];      // 1296
  char shared_bucket_name[64];   // 1360
  dpa_qosea_mark_rec mark_rec;   // 1424
  class_info_stats *stats_blocks;  // 1624: since-clear and cumulative counter blocks (window), made on first use
  void *extra_marks[QOSEA_CLASS_EXTRA_MARKS];  // 1632: the class's mark actions after the first, in walker order
  uint8_t reserved1664[56];      // 1664
  void *tmp;                     // 1720: transient part (process heap), meaningless after a restart
  uint32_t policer_id;           // 1728: where the policer-id slot of a policed class points
  uint32_t pad1732;              // 1732
  srm_policer_stats_key pol_stats_key;  // 1736: with policer_id, the policer statistics record
  uint8_t reserved1768[76];      // 1768
  uint32_t qos_group_set;        // 1844: stamped by every walk
  uint32_t is_etm_enabled;       // 1848: stamped by every walk
  uint8_t reserved1852[12];
};

static_assert(sizeof(class_info) == 1864, "class_info size");
static_assert(offsetof(class_info, child_list) == 16 && offsetof(class_info, class_id) == 116, "class_info tree");
static_assert(offsetof(class_info, q_word_144) == 144 && offsetof(class_info, num_level_q) == 148 &&
                  offsetof(class_info, level_q) == 152 && offsetof(class_info, q_words_272) == 272 &&
                  offsetof(class_info, resolved_words) == 312 && offsetof(class_info, q_words_396) == 396 &&
                  offsetof(class_info, q_word_428) == 428,
              "class_info queueing words");
static_assert(offsetof(class_info, rates) == 432 && offsetof(class_info, rates_per_core) == 500 &&
                  offsetof(class_info, rates_per_core[1]) == 568 && offsetof(class_info, resolved_u64) == 900,
              "class_info resolved blocks");
static_assert(offsetof(class_info, extra) == 1000 && offsetof(class_info, tmp) == 1720 &&
                  offsetof(class_info, policer_id) == 1728 &&
                  offsetof(class_info, qos_group_set) == 1844 && offsetof(class_info, is_etm_enabled) == 1848,
              "class_info pointers and stamps");
static_assert(offsetof(class_info, stats_blocks) == 1624 && offsetof(class_info, pol_stats_key) == 1736 &&
                  offsetof(class_info, reserved1768) == 1768,
              "class_info statistics fields");
static_assert(offsetof(class_info, cfg_min_bw) == 1176 && offsetof(class_info, shared_pol_name) == 1296 &&
                  offsetof(class_info, mark_rec) == 1424 && offsetof(class_info, extra_marks) == 1632 &&
                  offsetof(class_info, reserved1664) == 1664,
              "class_info later fields");

constexpr size_t QOSEA_CLASS_TMP_SIZE = 200;

// The extraction walk's context.
struct walk_ctx {
  uint32_t size;
  class_info **class_array;
};

using dpa_qosea_class_cb = uint32_t (*)(class_info *cls, void *user);

// Keeps one of the class's mark actions: the first in mark_action, the next ones in extra_marks. False when full.
bool qosea_class_mark_action_keep(class_info *cls, void *data);
uint32_t dpa_qosea_class_info_alloc(class_info **out, int with_tmp);
void dpa_qosea_class_info_free(class_info *cls);
uint32_t dpa_qosea_tmp_alloc(class_info *cls);
uint32_t dpa_qosea_tmp_class_info_rebuild(class_info *cls);
void dpa_qosea_tmp_free(if_qos *rec);
uint32_t dpa_qosea_class_list_walk(if_qos *rec, dpa_qosea_class_cb cb, void *user);
uint32_t dpa_qosea_class_list_walk_internal(queue_type *q, dpa_qosea_class_cb cb, void *user, uint32_t qos_group_set,
                                            uint32_t is_etm_enabled);
uint32_t dpa_qosea_policy_mem_free(if_qos *rec, queue_type *q);
uint32_t dpa_qosea_classes_extract(if_qos *rec, class_info **class_array, uint32_t size);
int dpa_qosea_compare_class_info_queuing_params(const class_info *a, const class_info *b);
