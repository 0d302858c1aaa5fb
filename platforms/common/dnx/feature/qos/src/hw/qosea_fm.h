// Feature-manager results of a record: one 40-byte result entry per leaf class (marks, policer and statistics
// offsets, drop and ECN flags) handed over with the policy map's attach, the detach and the delete of a map no
// longer used, and the EXP mapping of CEM interfaces. The entry and the descriptor are stored formats read by the
// feature manager.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/featmgr/featmgr.h"

struct if_qos;
struct class_info;

// Valid bits of a result entry: which fields the feature manager applies.
enum : uint16_t {
  QOSEA_RES_VALID_TC = 0x0001,
  QOSEA_RES_VALID_DISCARD_CLASS = 0x0002,
  QOSEA_RES_VALID_DSCP = 0x0004,  // DSCP or precedence
  QOSEA_RES_VALID_EXP_TOPMOST = 0x0008,
  QOSEA_RES_VALID_INNER_COS = 0x0010,
  QOSEA_RES_VALID_COS = 0x0020,
  QOSEA_RES_VALID_EXP_IMPOSITION = 0x0040,
  QOSEA_RES_VALID_DEI = 0x0080,
  QOSEA_RES_VALID_QOS_GROUP = 0x0100,
  QOSEA_RES_VALID_FORWARD_CLASS = 0x0200,
  QOSEA_RES_VALID_MPLS_DISP_DSCP = 0x0400,  // DSCP or precedence of a class matching MPLS disposition
  QOSEA_RES_VALID_SHARED_POLICER = 0x0800,  // the policer offset names a shared policer
  QOSEA_RES_VALID_ALWAYS = 0x1000,
};

// One class's result (40 bytes, little-endian).
struct dpa_qosea_result_entry {
  uint16_t valid;
  uint8_t policer_offset;
  uint8_t stats_offset;
  uint8_t qos_group;
  uint8_t traffic_class;
  uint8_t forward_class;
  uint8_t discard_class;
  uint8_t dscp;  // or precedence << 3
  uint8_t exp_topmost;
  uint8_t exp_imposition;
  uint8_t inner_cos;
  uint8_t cos;
  uint8_t dei;
  uint8_t rsvd14[2];
  uint32_t policer_id;  // peering mode, ingress
  uint8_t rsvd20[4];
  uint8_t meter_offset;  // policers in the SDK
  uint8_t police;        // policers in the SDK
  uint8_t rsvd26[2];
  uint32_t drop;
  uint32_t ecn;
  uint8_t max_hierarchy;
  uint8_t rsvd37[3];
};
static_assert(sizeof(dpa_qosea_result_entry) == DPA_FM_RESULT_ENTRY_SIZE, "result entry size");
static_assert(offsetof(dpa_qosea_result_entry, valid) == 0 && offsetof(dpa_qosea_result_entry, policer_offset) == 2 &&
                  offsetof(dpa_qosea_result_entry, stats_offset) == 3 &&
                  offsetof(dpa_qosea_result_entry, qos_group) == 4 &&
                  offsetof(dpa_qosea_result_entry, traffic_class) == 5 &&
                  offsetof(dpa_qosea_result_entry, forward_class) == 6 &&
                  offsetof(dpa_qosea_result_entry, discard_class) == 7 && offsetof(dpa_qosea_result_entry, dscp) == 8 &&
                  offsetof(dpa_qosea_result_entry, exp_topmost) == 9 &&
                  offsetof(dpa_qosea_result_entry, exp_imposition) == 10 &&
                  offsetof(dpa_qosea_result_entry, inner_cos) == 11 && offsetof(dpa_qosea_result_entry, cos) == 12 &&
                  offsetof(dpa_qosea_result_entry, dei) == 13 && offsetof(dpa_qosea_result_entry, rsvd14) == 14 &&
                  offsetof(dpa_qosea_result_entry, policer_id) == 16 &&
                  offsetof(dpa_qosea_result_entry, rsvd20) == 20 &&
                  offsetof(dpa_qosea_result_entry, meter_offset) == 24 &&
                  offsetof(dpa_qosea_result_entry, police) == 25 && offsetof(dpa_qosea_result_entry, rsvd26) == 26 &&
                  offsetof(dpa_qosea_result_entry, drop) == 28 && offsetof(dpa_qosea_result_entry, ecn) == 32 &&
                  offsetof(dpa_qosea_result_entry, max_hierarchy) == 36 &&
                  offsetof(dpa_qosea_result_entry, rsvd37) == 37,
              "result entry layout");
// The results descriptor is the feature manager's own record: {u8 max_hierarchy, u64 entry size, entries}.
static_assert(offsetof(dpa_fm_results, max_hierarchy) == 0 && offsetof(dpa_fm_results, entry_size) == 8 &&
                  offsetof(dpa_fm_results, entries) == 16 && sizeof(dpa_fm_results) == 24,
              "results descriptor layout");

// The class-walk context of the encoding.
struct dpa_qosea_results_ctx {
  if_qos *rec;
  uint64_t entry_size;
  dpa_qosea_result_entry *entries;  // num_classes of them
};

// 0 adds, 1 removes; anything else 0x4f9b4400.
uint32_t dpa_qosea_results_program(uint32_t oper, if_qos *rec);
uint32_t dpa_qosea_results_apply(if_qos *rec, const dpa_fm_results *results);
// A zeroed buffer of num_classes entries (free with free()); 0x4f9b6e00 when it cannot be had.
uint32_t dpa_qosea_results_buf_alloc(if_qos *rec, uint64_t *entry_size, void **buffer);
// Class-walk callback (context: dpa_qosea_results_ctx). Non-leaf classes are skipped.
uint32_t dpa_qosea_results_per_class_encode(class_info *cls, void *context);
