// The policy walk: a resolved policy becomes the interface's class tree in the window (one class record per class
// under its parent, with leaf, meter and match numbers and the per-class hardware parameters), and the smaller
// walks over a policy: the restore of per-class pointers after a restart, the policy's kind, its QoS-group marks.
#pragma once

#include <stdint.h>

#include "hostos/policy/policy.h"
#include "hostos/queue/queue.h"
#include "qosea.h"
#include "qosea_core.h"

struct if_qos;
struct class_info;
struct dpa_qosea_oper_ctx;

constexpr uint32_t QOSEA_PWALK_OPER_ADD = 0;    // build the class tree of an attach
constexpr uint32_t QOSEA_PWALK_OPER_CHECK = 3;  // build, check and free again
constexpr uint32_t QOSEA_PWALK_MAX_DEPTH = 4;
constexpr uint32_t QOSEA_PWALK_TRAFFIC_CLASSES = 8;
constexpr uint32_t QOSEA_PWALK_MAX_POLICERS = 2;  // per path, a class-default counting its parent's

struct dpa_qosea_tc_profile {
  uint8_t in_use;
  uint32_t priority;  // 0 normal
};

struct dpa_qosea_pwalk_ctx {
  uint32_t policy_oper;
  if_qos *rec;                                  // the interface record (`if_qos`)
  class_info *cur_class[QOSEA_PWALK_MAX_DEPTH];  // the class being processed per depth (`class_info`)
  queue_type *class_list[QOSEA_PWALK_MAX_DEPTH];
  uint32_t walk_idx;
  uint32_t walk_flags;
  dpa_qosea_oper_ctx *oper_ctx;
  uint32_t fm_add_class;
  uint32_t next_leaf_id;
  uint8_t meter_offset;
  uint8_t match_offset;
  dpa_qosea_tc_profile tc_profile[QOSEA_PWALK_TRAFFIC_CLASSES];
};

constexpr uint32_t QOSEA_NO_QUEUE = 0xFFFFFFFFu;

// dpa_qosea_policy_pi_cfg_restore is exported (qosea.h).
uint32_t dpa_qosea_policy_walk(uint32_t policy_oper, if_qos *rec, uint32_t walk_flags);
int dpa_qosea_pwalk_start_level(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);
int dpa_qosea_pwalk_process_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);
int dpa_qosea_pwalk_end_level(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);
// The values the per-class programming reads, from what rate resolution worked out: the hardware words (minimum
// and shape rates, share, burst, queue limit in bytes and whether one was configured, priority) and the queue. An
// egress leaf with a queue sits on the traffic class it matches, the class-default on queue 0; any other class
// has none (0xFFFFFFFF). A queued leaf with no traffic class is refused with the resolver's "queue action on a
// class without a queue" code. On an ETM port the programming puts leaves on their ETM queues instead. A class
// whose police action refers to (1) or defines (2) a shared bucket takes that role and the bucket's name.
uint32_t dpa_qosea_class_hw_params_fill(const if_qos *rec, class_info *cls);
uint32_t dpa_qosea_pwalk_verify_monotonic_priority(const dpa_qosea_pwalk_ctx *ctx);
uint32_t dpa_qosea_pwalk_verify_valid_4q_class(const dpa_qosea_pwalk_ctx *ctx);
uint32_t dpa_qosea_walk_get_policy_type(uint64_t pmaphd, qos_client_target *target, dpa_qosea_pol_type_info *pti,
                                        uint32_t walk_flags);

// A policy modify changes the classes of a map other interfaces share: between begin and end, the first record of
// the policy that uses the feature manager adds its classes again and the compile replaces the map's list, before
// any interface attaches with the new class count. Process memory, on the event thread.
void qosea_fm_rebuild_begin(const char *policy_name);
bool qosea_fm_rebuild_pending(const char *policy_name);
void qosea_fm_rebuild_end(void);
