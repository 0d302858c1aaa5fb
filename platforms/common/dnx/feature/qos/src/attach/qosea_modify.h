// Policy modify: the policy client's Verify / Apply / Rollback callback, the change of one interface's policy on
// every NPU and bundle member that carries it (remove and add, or the in-place egress change that keeps the TM
// objects), the clean-up of a failed rollback, and the re-application of a policy at a new interface bandwidth.
// Everything runs on the agent's event thread; records are linked, unlinked and rebuilt under their NPU mutex.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/policy/policy.h"
#include "qosea_core.h"

struct class_info;
struct npu_ctx;

// One target's modification, handed to every per-NPU step. Process memory.
struct modify_req {
  uint32_t action;            // 0 Verify, 2 Apply, 3 Rollback
  qos_client_target target;   // type, handle (after the CEM mapping), caps type
  dpa_qosea_intf_info caps;   // the existing record's interface attributes, for a re-created record
  uint64_t pmaphd;
  uint64_t pdatahd;
  char policy_name[64];
  uint32_t walk_flags;
  uint8_t pol_checksum[16];   // zero for Verify
  uint64_t spi_id;            // set while a shared instance is modified
  uint32_t instance_pol_mod_count;
  uint32_t bw_modify;         // a bandwidth change
  uint32_t new_intf_kbps;
};

// The modify actions and their names in texts.
constexpr uint32_t QOSEA_MOD_VERIFY = 0, QOSEA_MOD_APPLY = 2, QOSEA_MOD_ROLLBACK = 3;
const char *dpa_qosea_modify_action_str(uint32_t action);

// ---- the policy client's callback ----
int dpa_qosea_modify_policy_handler(uint32_t tid, qos_client_target_info *info, uint32_t action, char *error_str);
uint32_t dpa_qosea_policy_mod_notify_remote(uint32_t count, const uint32_t *ifh, const uint32_t *ea_intf_type);

// ---- one interface ----
uint32_t dpa_qosea_policy_modify(uint32_t ifh, uint32_t cem_ifh, uint32_t direction, modify_req *req,
                                 dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_ingress_policy_modify(uint32_t ifh, uint32_t cem_ifh, uint32_t direction, modify_req *req,
                                         dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_egress_policy_modify(uint32_t ifh, modify_req *req, dpa_qosea_pol_type_info *pti);

// ---- per-NPU steps, in the form dpa_qosea_intf_action calls (actx: the modify_req) ----
uint32_t dpa_qosea_modify_verify(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                 void *req, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_old_policy_remove(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                     uint32_t direction, void *req, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_new_policy_add(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id, uint32_t direction,
                                  void *req, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_egress_old_class_list_remove(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                                uint32_t direction, void *req, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_egress_new_class_list_add(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                             uint32_t direction, void *req, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_modify_rollback_err_hndlr(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                             uint32_t direction, void *req, const dpa_qosea_pol_type_info *pti);

// ---- helpers of the steps ----
// The verification context of a record's policy at a rate (match flags 0, no CEM).
struct verify_ctx;
verify_ctx dpa_qosea_modify_verify_ctx(const if_qos *rec, uint64_t pmaphd, const char *policy_name, uint32_t kbps,
                                       uint32_t walk_flags);
uint32_t dpa_qosea_modify_verify_internal(if_qos *rec, uint64_t intf_kbps, uint32_t verify_only, modify_req *req);
// 0x4f9aa200 when a bundle kind has no record on the NPU, 0x4f9ba000 for any other kind.
uint32_t dpa_qosea_if_qos_and_bw_get(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint8_t npu_id,
                                     uint32_t direction, if_qos **rec, uint64_t *intf_kbps,
                                     const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_modify_rollback_cleanup(npu_ctx *ctx, if_qos *rec);
void dpa_qosea_if_qos_reset(if_qos *rec);
// Class-list walk callback: the class's hardware fields back to "nothing programmed".
uint32_t dpa_qosea_class_info_reset(class_info *cls, void *user);

// ---- the in-place egress change's hardware half ----
// Class-list walk callback of the update: gathers the class's queue parameters into the update context.
uint32_t dpa_qosea_per_class_cosq_cfg_gather(class_info *cls, void *user);
uint32_t dpa_qosea_egress_policy_mod_resource_update(if_qos *rec);

// ---- a new interface bandwidth (the bundle code calls it for its members' NPUs) ----
// kbps above 32 bits saturates at 0xFFFFFFFF.
uint32_t dpa_qosea_policy_bw_modify(if_qos *rec, uint32_t ul_ifh, uint8_t npu_id, uint64_t kbps,
                                    const dpa_qosea_pol_type_info *pti);

// A 64-bit rate as the 32-bit one the policy client and the TM objects take: saturates (and traces) instead of
// wrapping.
uint32_t dpa_qosea_kbps_sat32(uint64_t kbps);

// Bandwidth-failure flags of a record (bw_fail_flags).
enum : uint32_t {
  QOSEA_BW_FAIL_1C00 = 0x01,  // refused with 0x4fe91c00
  QOSEA_BW_FAIL_1E00 = 0x02,  // refused with 0x4fe91e00
};
