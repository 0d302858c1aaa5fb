// Policy verification: the checks a policy passes before anything of it is programmed. The policy client walks
// the policy and calls the five verifiers of `dpa_qosea_policy_verifiers` for every action, mark entry, match
// criterion, police action and WRED curve; `dpa_qosea_policy_verify` then applies its own checks over what the
// verifiers collected in the `verify_ctx`. Runs on the agent's event thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/policy/policy.h"
#include "qosea.h"

struct npu_ctx;
struct dpa_qosea_intf_view;

// A bandwidth-remaining parameter as the walker hands it (value, unit).
struct dpa_qosea_bwr_param {
  uint32_t value;
  uint32_t unit;
};

// One verification. The caller zeroes it and fills the inputs; the verifiers fill the collected fields.
struct verify_ctx {
  void *pmaphd;                   // 0: the policy client's policy-map handle
  const char *policy_name;        // 8: for texts
  uint16_t intf_type;             // 16: interface manager's type (DNX_IFH_TYPE_VIRTUAL: virtual)
  uint32_t ea_intf_type;          // 20
  uint32_t bw;                    // 24: kbps
  uint32_t walk_flags;            // 28: bit 0 enables the parent bandwidth-remaining checks
  uint32_t intf_flags;            // 32: bits 0 and 1 are read
  uint8_t match_flags;            // 36: collected: traffic classes matched (bit n = class n)
  uint32_t is_tc_range;           // 40: collected: a multi-value egress traffic-class match was accepted
  uint8_t parent_bwr[16];         // 44: collected: the parent's bandwidth-remaining data before the client call
  dpa_qosea_bwr_param new_parent_bwr;  // 60: collected: the top level's bandwidth remaining
  uint32_t sha_pol_per_class_stats;    // 68
  uint32_t mark_types;            // 72: collected: bit (1 << mark type) per mark entry seen
  uint64_t marked_dscp_mask;      // 80: collected: DSCP code points marked
  uint32_t match_discard_class;   // 88: collected
  uint32_t drop_action;           // 92: collected
  uint32_t queuing;               // 96: the attach is an egress queueing policy
  uint32_t is_cem;                // 100
  uint32_t cem_ifh;               // 104: used instead of the target's handle when is_cem is set
};
static_assert(sizeof(verify_ctx) == 112, "verify_ctx size");
static_assert(offsetof(verify_ctx, intf_type) == 16 && offsetof(verify_ctx, ea_intf_type) == 20 &&
                  offsetof(verify_ctx, bw) == 24 && offsetof(verify_ctx, walk_flags) == 28 &&
                  offsetof(verify_ctx, intf_flags) == 32 && offsetof(verify_ctx, match_flags) == 36 &&
                  offsetof(verify_ctx, is_tc_range) == 40 && offsetof(verify_ctx, parent_bwr) == 44 &&
                  offsetof(verify_ctx, new_parent_bwr) == 60 && offsetof(verify_ctx, sha_pol_per_class_stats) == 68 &&
                  offsetof(verify_ctx, mark_types) == 72 && offsetof(verify_ctx, marked_dscp_mask) == 80 &&
                  offsetof(verify_ctx, match_discard_class) == 88 && offsetof(verify_ctx, drop_action) == 92 &&
                  offsetof(verify_ctx, queuing) == 96 && offsetof(verify_ctx, is_cem) == 100 &&
                  offsetof(verify_ctx, cem_ifh) == 104,
              "verify_ctx layout");
static_assert(sizeof(qos_client_verify_params) == 16 && offsetof(qos_client_verify_params, encap_type) == 4 &&
                  offsetof(qos_client_verify_params, dir) == 12,
              "qos_client_verify_params layout");

// Verification flags handed to the client.
constexpr uint32_t QOSEA_VER_FLAGS_BASE = 0x12;
constexpr uint32_t QOSEA_VER_FLAGS_BUNDLE_RM_SDK = 0x92;
constexpr uint32_t QOSEA_VER_FLAGS_BUNDLE = 0x2012;
constexpr uint32_t QOSEA_VER_FLAGS_ALWAYS = 0x5000;
constexpr uint32_t QOSEA_VER_FLAGS_TCAM = 0xc00;
constexpr uint32_t QOSEA_VER_FLAGS_L2 = 0x400;
constexpr uint32_t QOSEA_VER_FLAGS_L3 = 0x800;

// Verifies the policy of ctx->pmaphd for the target: 0, or the first refusal. The verifiers' packets-per-second
// state starts from nothing on every call. Called by capability add, policy modify and the policy walk's fuzz
// target; the caller zeroes ctx and fills its inputs.
uint32_t dpa_qosea_policy_verify(verify_ctx *ctx, qos_client_target *target);

// The police-category check of one police action list: 0, or 0x4f9bae00 when it holds more actions than the
// platform takes (one with policer marking, else two).
uint32_t dpa_qosea_multi_police_actns_check(const plwkr_police_list_t *list);

// Whether a policy already exists on the parent (for a sub-interface type) or on the sub-interfaces (any other
// type) of parent_ifh in direction dir; marking asks about the egress marking policies instead. The answer goes
// to *found (1 found, 0 when the parent has no entry, untouched otherwise). 0 always.
uint32_t dpa_qosea_check_policy_on_parent_subintf(npu_ctx *ctx, uint32_t parent_ifh, uint32_t ea_intf_type,
                                                  uint32_t dir, uint32_t *found, uint32_t marking);
// The same from the attach's view of its interface: the parent is sub_parent_ifh as that view knows it, or the
// interface itself when 0; a virtual flag the view holds is not asked again.
uint32_t dpa_qosea_check_policy_on_parent_subintf_view(npu_ctx *ctx, const dpa_qosea_intf_view &intf,
                                                       uint32_t sub_parent_ifh, uint32_t ea_intf_type, uint32_t dir,
                                                       uint32_t *found, uint32_t marking);

// The QoS IPv6 short-ETM profile of the NPU global object, read once (asked again while it cannot be read).
int dpa_is_qos_ipv6_short_etm_enabled(void);
// Test hook: forget the cached profile (a new process).
void qosea_verify_reset_for_test(void);
