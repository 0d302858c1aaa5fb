// Policy add and remove on one if_qos (one interface, direction and NPU): the programming chain in its fixed
// order (rate resolution, database insert, policy walk, resources, feature-manager results, the NPU's list, the
// parent/child entry) and its reverse, and the keep-or-discard decision for records found after a restart.
#pragma once

#include <stdint.h>

struct if_qos;
struct npu_ctx;

// modify: a policy modify's remove and add. On an ETM-enabled egress interface the record then stays in the
// database and the list across both, and keeps its resources.
uint32_t dpa_qosea_policy_add(npu_ctx *ctx, if_qos *rec, uint32_t walk_flags, int modify);
uint32_t dpa_qosea_policy_remove(npu_ctx *ctx, if_qos *rec, int modify);
// The feature manager's compile of the policy, then its results.
uint32_t dpa_qosea_fm_program(if_qos *rec, uint32_t walk_flags);
// The hardware half of remove; the first error of its steps.
uint32_t dpa_qosea_hw_deprogram(npu_ctx *ctx, if_qos *rec, int modify);
// A record left dirty by an earlier process: unlinked, removed and freed without touching hardware.
uint32_t dpa_qosea_dirty_if_qos_remove(npu_ctx *ctx, if_qos *rec);
// Whether a record found after a restart can be kept for the policy (handles and checksum) being attached: 0, or
// 0x4f9ba000 with *dirty (discard it) or *remove_policy (remove and add again) set.
uint32_t dpa_qosea_if_qos_sane(if_qos *rec, uint64_t pmaphd, uint64_t pdatahd, const uint8_t checksum[16],
                               int *remove_policy, int *dirty);
void dpa_qosea_if_qos_policy_hds_check_and_update(if_qos *rec, uint64_t pmaphd, uint64_t pdatahd);
