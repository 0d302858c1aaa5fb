// Statistics of one interface for requests: gathered over its local and remote instances into one array of
// class records, handed out raw or encoded as the QoS client library's statistics bag; and the clear of one
// interface's statistics.
#pragma once

#include <stdint.h>

#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "qosea_hw.h"

// Command codes: the statistics scope of a request.
enum qosea_stats_cmd : uint32_t {
  QOSEA_STATS_CMD_INTF = 0,
  QOSEA_STATS_CMD_SPI_VLAN = 1,
  QOSEA_STATS_CMD_BNDL_MBR = 2,
  QOSEA_STATS_CMD_SPI_BNDL_MBR = 4,
  QOSEA_STATS_CMD_BNDL_MBR2 = 7,
  QOSEA_STATS_CMD_BNDL = 9,
  QOSEA_STATS_CMD_VLAN = 11,
  QOSEA_STATS_CMD_RAW = 15,
};

// Class records of a gather: the agent's class limit per policy + 1, index = class id.
uint32_t qosea_stats_class_slots(void);

// The walk context of the bag walk.
struct dpa_qosea_stats_walk_ctx {
  uint32_t ifh;
  uint32_t ul_ifh;
  platform_stats_entry *platform_stats;
  uint32_t class_id;     // next class id, from 1
  uint32_t num_classes;  // class count + 1
  uint32_t use_ul_ifh;
  uint64_t min_ts;
  uint64_t reported_ts;
  uint32_t direction;
};

// out: with command code 15 the caller's area of qosea_stats_class_slots() records; else a void ** that takes
// the encoded bag (the caller frees it) and *bag_len its length.
uint32_t dpa_qosea_common_fill_stats(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint32_t direction,
                                     uint32_t cmd_code, uint32_t is_local, uint32_t *bag_len, void *out,
                                     uint32_t counter_set, const char *policy_name);
uint32_t dpa_qosea_common_process_clear_stats_req(uint32_t ifh, uint32_t direction, uint32_t cmd_code,
                                                  uint32_t is_local);

// Callbacks of the statistics walk (user data: the library's qos_stats_walk_arg around the walk context).
int dpa_qosea_common_fill_class_stats_sol(plwkr_walk_stack_t *stack, uint32_t depth, void *arg);
int dpa_qosea_common_fill_class_stats(plwkr_walk_stack_t *stack, uint32_t depth, void *arg);
int dpa_qosea_common_fill_class_stats_eol(plwkr_walk_stack_t *stack, uint32_t depth, void *arg);

// The bag parts of one gathered record.
void dpa_qosea_common_copy_gen_stats(const class_info_stats *stats, cbag_gen_stats *gen);
void dpa_qosea_common_copy_queue_stats(const platform_stats_entry *stats, cbag_queue_stats *queue);
void dpa_qosea_common_copy_police_stats(const class_info_stats *stats, cbag_police_stats *police);
// entries: one more than the action's profiles with match values.
void dpa_qosea_common_copy_wred_stats(const class_info_stats *stats, cbag_wred_stats *entries,
                                      const plwkr_wred_data_t *action);

// limit bytes x 8 / class word (kbps) in milliseconds: truncated, saturated at 32 bits, 0 for a class word of 0.
uint32_t qosea_stats_qlimit_ms(uint32_t limit_bytes, uint32_t class_word);
