// Small records shared by the agent's stored formats and its callers.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Which of the two policies of one interface and direction a call is about. A caller record, 92 bytes.
struct dpa_qosea_pol_type_info {
  uint32_t marking;
  uint32_t queueing;
  uint32_t dual_policy;
  uint32_t policy_type;  // fourth word (the ECN-statistics word of the policy walk)
  char policy_name[64];
  uint32_t l2_marking;   // @80
  uint32_t exp_marking;  // @84
  uint32_t reserved;
};
static_assert(sizeof(dpa_qosea_pol_type_info) == 92, "pol_type_info size");
static_assert(offsetof(dpa_qosea_pol_type_info, policy_name) == 16, "pol_type_info name");
static_assert(offsetof(dpa_qosea_pol_type_info, l2_marking) == 80 && offsetof(dpa_qosea_pol_type_info, exp_marking) == 84,
              "pol_type_info marking flags");

// A bundle's bandwidth split over the two cores of one NPU (stored in the interface record at 1080).
struct dpa_qosea_ifh_core {
  uint64_t ifh_kbps;
};
struct dpa_qosea_ifh_core_npu {
  uint32_t ifh;  // 0 for bundles, 0xdeadffff for any other interface
  uint8_t npu_id;
  uint8_t pad[3];
  dpa_qosea_ifh_core ifh_core[2];
  uint32_t core_bw_valid[2];
};
static_assert(sizeof(dpa_qosea_ifh_core_npu) == 32 && offsetof(dpa_qosea_ifh_core_npu, ifh_core) == 8 &&
                  offsetof(dpa_qosea_ifh_core_npu, core_bw_valid) == 24,
              "per-core record layout");
constexpr uint32_t QOSEA_IFH_CORE_NONE = 0xdeadffffu;
constexpr uint8_t QOSEA_NPU_NONE = 0xFF;

// The direction word of an interface record, a policy attach and a statistics key.
constexpr uint32_t kIngress = 0;
constexpr uint32_t kEgress = 1;
inline const char *egress_or_ingress(uint32_t direction) { return direction == kEgress ? "egress" : "ingress"; }

// A rate or size as value and unit (unit 6: kbit/s).
struct dpa_qosea_val_unit {
  uint32_t value;
  uint32_t unit;
};
constexpr uint32_t QOSEA_UNIT_KBPS = 6;

// One policer's rates, 68 bytes (whole interface and per core in a class record).
struct dpa_qosea_policer_rates {
  uint32_t policer_type;
  dpa_qosea_val_unit conform_rate;
  dpa_qosea_val_unit peak_rate;
  dpa_qosea_val_unit burst_conform;
  dpa_qosea_val_unit burst_excess;
  dpa_qosea_val_unit policer_rate;
  dpa_qosea_val_unit policer_rate_hw;
  dpa_qosea_val_unit police_max_rate;
  uint16_t cfg_conform;
  uint16_t cfg_peak;
  uint16_t packets;
  uint16_t reserved;
};
static_assert(sizeof(dpa_qosea_policer_rates) == 68, "policer rates size");

// The agent's result codes are named once, with their texts, in qosea_codes.h (qosea_core.h brings both).
