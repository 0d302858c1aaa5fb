// The WRED side of a class record: the random-detect action copied into the class (`cfg_wred`), the maximum
// threshold that sizes its queue, and the four hardware curves (one per value 0..3) programmed in its rate profile.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea.h"
#include "qosea_core.h"

struct if_qos;
struct class_info;

// One hardware curve (`wred_hw_profile` of qosea.h): thresholds in bytes, drop probability in percent.
static_assert(sizeof(wred_hw_profile) == 12, "hardware WRED curve");

constexpr uint32_t QOSEA_WRED_HW_CURVES = 4;
constexpr uint32_t QOSEA_WRED_MAX_PROFILES = 3;
constexpr uint32_t QOSEA_WRED_TYPE_VALUES = 3;        // a per-value curve
constexpr uint32_t QOSEA_WRED_TYPE_DEFAULT_CFG = 5;   // default curve with its own thresholds
constexpr uint32_t QOSEA_WRED_TYPE_DEFAULT = 6;       // default curve on the platform lengths
constexpr uint32_t QOSEA_WRED_TYPE_NONE = 9;          // no default curve
constexpr uint32_t QOSEA_WRED_FLAG_PROFILES = 0x1;    // at least one per-value curve
constexpr uint32_t QOSEA_WRED_MIN_MAX_OF_ALL = 4608;  // bytes
constexpr uint32_t QOSEA_WRED_DEFAULT_PROB = 10;      // percent

// A per-value curve (40 bytes): bit v of `values` = the curve applies to value v.
struct dpa_qosea_wred_profile {
  uint32_t type;
  uint32_t pad;
  uint64_t values;
  dpa_qosea_val_unit min;
  dpa_qosea_val_unit max;
  dpa_qosea_val_unit prob;
};
static_assert(sizeof(dpa_qosea_wred_profile) == 40, "per-value WRED curve");

// The class's copy of its random-detect action (168 bytes at `class_info::cfg_wred`).
struct cfg_wred {
  uint32_t wred_flags;                                        // 0
  uint8_t num_profiles;                                       // 4
  uint8_t pad5[3];
  dpa_qosea_wred_profile profiles[QOSEA_WRED_MAX_PROFILES];   // 8
  uint32_t default_type;                                      // 128
  uint32_t ecn;                                               // 132
  dpa_qosea_val_unit default_min;                             // 136
  dpa_qosea_val_unit default_max;                             // 144
  dpa_qosea_val_unit max_of_all;                              // 152: bytes
  dpa_qosea_val_unit default_prob;                            // 160
};
static_assert(sizeof(cfg_wred) == 168, "cfg_wred size");
static_assert(offsetof(cfg_wred, num_profiles) == 4 && offsetof(cfg_wred, profiles) == 8 &&
                  offsetof(cfg_wred, default_type) == 128 && offsetof(cfg_wred, ecn) == 132 &&
                  offsetof(cfg_wred, default_min) == 136 && offsetof(cfg_wred, default_max) == 144 &&
                  offsetof(cfg_wred, max_of_all) == 152 && offsetof(cfg_wred, default_prob) == 160,
              "cfg_wred layout");

// The class record's WRED block as a cfg_wred.
cfg_wred *dpa_qosea_class_cfg_wred(class_info *cls);
const cfg_wred *dpa_qosea_class_cfg_wred(const class_info *cls);

// Fills the class's cfg_wred from the random-detect action data of the policy walker. 0; 0x4f9b3c00 for a curve
// type other than 3, 5 and 6; 0x4f9ba000 for null arguments or more per-value curves than the block holds.
uint32_t dpa_qosea_copy_wred_pi_data(const void *action_data, class_info *cls, uint32_t ecn);
// The class's WRED maximum threshold in bytes (`max_of_all`), bounded and rounded. 0 or the conversion's code.
uint32_t dpa_qosea_wred_max_threshold(dpa_qosea_val_unit ref, cfg_wred *wred);
// One configured curve to hardware against the reference rate. 0, 0x4f9b4200 (min above max), 0x4f848c00 (a
// threshold outside the platform range) or the conversion's code.
uint32_t dpa_qosea_compute_cfg_to_hw_profile(dpa_qosea_val_unit min, dpa_qosea_val_unit max, dpa_qosea_val_unit prob,
                                             wred_hw_profile *out, dpa_qosea_val_unit ref);
// The class's four hardware curves: the default curve everywhere, then each per-value curve on its values 0..3.
uint32_t dpa_qosea_compute_hw_params_wred(if_qos *rec, class_info *cls);
