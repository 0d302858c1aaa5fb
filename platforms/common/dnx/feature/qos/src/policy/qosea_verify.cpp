// Policy verification: the verifier callbacks the policy client calls per item, the checks over what they
// collected, and the question whether the parent or the sub-interfaces of an interface already carry a policy.
#include "qosea_verify.h"

#include <string.h>

#include <initializer_list>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_match.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"

namespace {

constexpr int kRefuse = QOS_CLIENT_VERIFY_REFUSE;
constexpr int kAccept = QOS_CLIENT_VERIFY_ACCEPT;
constexpr uint32_t kMaxQosGroupMark = 8;   // qos-group marks take 3 bits
constexpr uint32_t kMarkTypeBits = 32;     // mark_types has one bit per type below this
// Values 0 to 5 pass in a multi-value match.
constexpr uint32_t kTcRangeMax = 6;        // values of a multi-value egress traffic-class match stay below this
constexpr uint32_t kMaxEgressQosGroup = 8;
constexpr uint32_t kMaxIpv6Prefix = 64;
constexpr uint32_t kWredMaxValue = 3;      // WRED curves match discard classes 0-3


// The shared policy-client answers of one verifier call.
int refuse(uint32_t *status, uint32_t code) {
  *status = code;
  return kRefuse;
}
// Writes the status only on refusal, so each callback has to clear it before it runs its checks.
int answer(uint32_t *status, uint32_t code) { return code == 0 ? kAccept : refuse(status, code); }

// The target is asked about ETM only when the context has queuing set. Without queuing the policy
// follows the ordinary rules for its direction.
bool is_etm(const verify_ctx *ctx, const qos_client_target *target) {
  return ctx->queuing != 0 && dpa_qosea_is_etm_enabled(target->ifh) != 0;
}

// The NPU of the interface the checks are made for (NPU 0 when the port database does not know it).
uint32_t npu_of(const verify_ctx *ctx, const qos_client_target *target) {
  // For a CEM context the interface comes from the context and not from the target the client
  // passed in.
  const uint32_t ifh = ctx->is_cem != 0 ? ctx->cem_ifh : target->ifh;
  uint32_t npu = 0;
  // A non-virtual view already holds the NPU. A missing or virtual one falls through to the port
  // database lookup.
  const dpa_qosea_intf_view *v = dpa_qosea_intf_view_of(ifh, QOSEA_VIEW_NPU);
  if (v != nullptr && !v->is_virtual) {
    npu = v->npu_id;
  } else if (ifh_2_npu_id(ifh, &npu) != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_2_npu_id failed with ifh=0x%x", ifh);
    // Set again because the failed lookup was handed the address of npu and may have written to
    // it.
    npu = 0;
  }
  return npu;
}

uint32_t max_hierarchy(const verify_ctx *ctx) {
  return plwkr_pmap_get_max_hierarchy(qos_client_get_policy_data(ctx->pmaphd), ctx->walk_flags);
}

bool walk_bit0(const verify_ctx *ctx) { return (ctx->walk_flags & 1u) != 0; }

// ---- Action types ----

uint32_t police_category_check(const plwkr_police_data_t *p) {
  // Each of the three lists is held to the limit on its own, and the first one that breaks it
  // decides the error.
  for (const plwkr_police_list_t *list : {&p->conform, &p->exceed, &p->violate})
    if (uint32_t err = dpa_qosea_multi_police_actns_check(list)) return err;
  return 0;
}

// The unit of a top-level police action decides what its children may use: all in packets per second or none.
uint32_t pps_rule(uint32_t level, const plwkr_police_data_t *p) {
  // Only the conform rate's unit is looked at to tell whether the policer counts packets.
  const bool pps = p->conform_rate.unit == PLWKR_UNIT_PPS;
  if (level == 0) {
    // This choice outlives the call, so the level 0 policer must be verified before its children.
    // dpa_qosea_policy_verify clears it before each policy.
    par_pps_configured = pps ? 1 : 0;
    return 0;
  }
  // Parent and child must agree. A pps child under a kbps parent finds 0 here and is refused, and
  // so is a kbps child under a pps parent, which finds 1.
  if (pps ? par_pps_configured != 1 : par_pps_configured != 0) {
    QOSEA_DBG(ERR, __LINE__, "pps policer can only be configured with pps parent policer (level %u)", level);
    return QOSEA_VRFY_PPS_MIX;
  }
  return 0;
}

// Restricts bandwidth remaining on the top level of a policy that has children. Lower levels and
// flat policies pass before any platform question is asked.
uint32_t egress_bwr(verify_ctx *ctx, uint32_t level, const void *data) {
  if (level != 0) return 0;
  const uint32_t h = max_hierarchy(ctx);
  if (h < 2) return 0;
  // These are the conditions under which parent_bwr_read loads the other side of the comparison,
  // so dpa_qosea_policy_verify has both values when it looks for a changed parent share.
  if (!syspro_qosea_get_is_parent_ipm_brr_for_subif_supported() && dnx_qosea_is_subif_type(ctx->ea_intf_type) &&
      walk_bit0(ctx)) {
    if (data == nullptr) return QOSEA_NULL_POINTER;
    memcpy(&ctx->new_parent_bwr, data, sizeof ctx->new_parent_bwr);
  }
  const uint32_t t = ctx->ea_intf_type;
  const bool main_if = t == DNX_QOSEA_L3_MAIN_IF || t == DNX_QOSEA_BUNDLE_IF || t == DNX_QOSEA_L2_MAIN_IF ||
                       t == DNX_QOSEA_L2_BUNDLE_IF;
  // Main and bundle interfaces have a platform switch of their own, tested before the general one
  // so that the error names the narrower reason.
  if (!syspro_qosea_get_is_parent_brr_for_mainif_supported() && main_if) {
    QOSEA_DBG(ERR, __LINE__, "Parent bandwidth remaining is not supported on main interface policy %s",
              ctx->policy_name != nullptr ? ctx->policy_name : "");
    return QOSEA_VRFY_PARENT_BRR_MAINIF;
  }
  if (!syspro_qosea_get_is_parent_bw_br_supported()) return QOSEA_VRFY_PARENT_BW;
  return 0;
}

// Some cases only take notes in the context: a drop is legal by itself and becomes an error only
// together with a discard-class match, which is known after the whole policy was walked.
uint32_t egress_action(verify_ctx *ctx, uint32_t level, uint32_t type, const void *data) {
  switch (type) {
    case PLWKR_ACTION_BW_REMAINING:
      return egress_bwr(ctx, level, data);
    case PLWKR_ACTION_MIN_BW:
      // placeholder
      return level == 0 && max_hierarchy(ctx) >= 2 && !syspro_qosea_get_is_parent_bw_br_supported()
                 ? QOSEA_VRFY_PARENT_BW
                 : 0;
    case PLWKR_ACTION_DROP:
      ctx->drop_action = 1;
      return 0;
    case PLWKR_ACTION_POLICE:
      // The platform test comes before the data is looked at, so an unsupported egress policer
      // gets that code even when its data is null.
      if (!syspro_qosea_get_is_subif_egress_qos_supported()) return QOSEA_VRFY_EGRESS_POLICE;
      if (data == nullptr) return QOSEA_NULL_POINTER;
      return police_category_check(static_cast<const plwkr_police_data_t *>(data));
    default:
      return 0;
  }
}

// Queueing actions are refused at any level on ingress. Policing is the one action examined
// further, and other types pass.
uint32_t ingress_action(const verify_ctx *ctx, uint32_t level, uint32_t type, const void *data) {
  switch (type) {
    case PLWKR_ACTION_WRED:
    case PLWKR_ACTION_PRIORITY:
    case PLWKR_ACTION_BW_REMAINING:
    case PLWKR_ACTION_MIN_BW:
    case PLWKR_ACTION_QUEUE_LIMIT:
    case PLWKR_ACTION_SHAPE:
    case PLWKR_ACTION_PFC:
      QOSEA_DBG(ERR, __LINE__, "action type %u not supported on ingress", type);
      return QOSEA_VRFY_INGRESS_QUEUEING;
    case PLWKR_ACTION_POLICE: {
      if (ctx->is_cem != 0) return QOSEA_VRFY_CEM_ACTION;
      if (data == nullptr) return QOSEA_NULL_POINTER;
      const auto *p = static_cast<const plwkr_police_data_t *>(data);
      // The unit rule runs first because at level 0 it also records the parent's unit, which must
      // happen even if the action lists are then refused.
      if (uint32_t err = pps_rule(level, p)) return err;
      return police_category_check(p);
    }
    default:
      return 0;
  }
}

// ---- Mark types ----

struct mark_view {
  const verify_ctx *ctx;
  uint32_t dir;
  bool etm;
  bool peering;
  bool rm_in_sdk;
};

// Direction and ETM must both apply for a refusal: an egress mark without ETM passes here, and so
// does an ingress mark with it.
uint32_t etm_egress_rule(const mark_view &m) { return m.dir == kEgress && m.etm ? QOSEA_RES_TC_MARK_RANGE : 0; }

// Peering ACLs are considered on ingress only, and the remaining cases fall to the ETM egress
// rule.
uint32_t common_rule(const mark_view &m) {
  if (m.peering && m.dir == kIngress) return QOSEA_VRFY_MARK_PEERING;
  return etm_egress_rule(m);
}

// The traffic-class usage array of the NPU's resolver has one word per value: a larger value would index past it.
uint32_t tc_value_rule(uint32_t npu, uint32_t value) {
  resolver_ctx *r = nullptr;
  // When the NPU's own resolver is not available, the one of NPU 0 supplies the limit.
  if (dpa_qosea_resolver_context_get(static_cast<uint8_t>(npu), &r) != 0 &&
      dpa_qosea_resolver_context_get(0, &r) != 0)
    r = nullptr;
  // With 9 class slots the limit is 8 and values 0 to 7 pass. Without a resolver the limit is 0,
  // so every value is refused.
  const uint32_t size = r != nullptr && r->num_class_slots > 0 ? r->num_class_slots - 1 : 0;
  if (value >= size) {
    QOSEA_DBG(ERR, __LINE__, "traffic-class mark value %u out of range (%u)", value, size);
    return QOSEA_RES_TC_MARK_RANGE;
  }
  return 0;
}

uint32_t tc_mark(const mark_view &m, uint32_t npu, uint32_t value) {
  // The direction is settled before the value, so an egress mark without ETM never reaches the
  // range test.
  if (!m.etm && m.dir == kEgress) return QOSEA_RES_TC_MARK_RANGE;
  return tc_value_rule(npu, value);
}

// Decides one mark from its type, direction and the platform answers in m. Besides the verdict it
// collects the DSCP values that qosg_dscp_check compares after the walk.
uint32_t verify_mark_rule(verify_ctx *ctx, const mark_view &m, uint32_t npu, uint32_t type, uint32_t v) {
  const uint32_t dir = m.dir;
  switch (type) {
    case PLWKR_MARK_DSCP:
    case PLWKR_MARK_PREC:
      // A precedence covers the top three DSCP bits, so precedence 5 is noted as DSCP 40. The
      // modulo keeps the shift inside the 64-bit mask whatever value arrives.
      ctx->marked_dscp_mask |= 1ull << ((type == PLWKR_MARK_DSCP ? v : 8 * v) % 64);
      return m.rm_in_sdk || dir != kEgress ? 0 : QOSEA_RES_TC_MARK_RANGE;
    case PLWKR_MARK_MPLS_EXP_TOPMOST:
      // Egress topmost EXP needs either a centralized platform or the resource manager in the SDK.
      // When one of them holds, the common rule still has its say.
      if (!platform_is_centralized() && !m.rm_in_sdk && dir == kEgress) return QOSEA_RES_TC_MARK_RANGE;
      return common_rule(m);
    case PLWKR_MARK_MPLS_EXP_IMPOSITION:
      if (m.rm_in_sdk && dir == kEgress) return QOSEA_RES_TC_MARK_RANGE;
      // With peering ACLs on, the direction alone decides and the ETM rule is not consulted.
      if (m.peering) return dir == kEgress ? QOSEA_RES_TC_MARK_RANGE : 0;
      return etm_egress_rule(m);
    case PLWKR_MARK_QOS_GROUP:
      if (dir == kEgress) return QOSEA_RES_TC_MARK_RANGE;
      // A direction that is neither egress nor ingress passes without the range test, which
      // accepts groups 0 to 7.
      if (dir != kIngress) return 0;
      return v >= kMaxQosGroupMark ? QOSEA_VRFY_QOS_GROUP_MARK : 0;
    case PLWKR_MARK_DISCARD_CLASS:
      if (dir == kEgress && !m.etm) return QOSEA_RES_TC_MARK_RANGE;
      return m.peering && dir == kIngress ? QOSEA_VRFY_MARK_PEERING : 0;
    case PLWKR_MARK_COS:
    case PLWKR_MARK_COS_INNER:
    case PLWKR_MARK_DEI:
      return common_rule(m);
    case PLWKR_MARK_FORWARD_CLASS:
      if (dir == kEgress) return QOSEA_RES_TC_MARK_RANGE;
      // On the remaining directions a forward-class mark is refused only when the context asks for
      // per-class statistics on a shared policy.
      return ctx->sha_pol_per_class_stats != 0 ? QOSEA_VRFY_MARK_PEERING : 0;
    case PLWKR_MARK_TRAFFIC_CLASS:
      return tc_mark(m, npu, v);
    default:
      return QOSEA_RES_MARK_TYPE;
  }
}

// Narrows the types before using the shared rules: a CEM context may mark only topmost EXP and
// traffic class.
uint32_t cem_mark_rule(verify_ctx *ctx, const mark_view &m, uint32_t npu, uint32_t type, uint32_t v) {
  if (type == PLWKR_MARK_MPLS_EXP_TOPMOST) return verify_mark_rule(ctx, m, npu, type, v);
  if (type == PLWKR_MARK_TRAFFIC_CLASS) return tc_mark(m, npu, v);
  return QOSEA_VRFY_CEM_ACTION;
}

// ---- Match types ----

struct match_view {
  verify_ctx *ctx;
  const qos_client_target *target;
  uint32_t npu;
  bool peering;
  // Set when the NPU classifies by TCAM or the interface is not one of the L2 types. Matches on IP
  // and EXP fields depend on it.
  bool classifiable;
};

// Guards each read of the first element: a null list, a zero count and a null array all count as
// no value.
bool has_values(const plwkr_match_values_t *mv) { return mv != nullptr && mv->count > 0 && mv->values != nullptr; }

const plwkr_match_u8_range_t *u8_ranges(const plwkr_match_values_t *mv) {
  return static_cast<const plwkr_match_u8_range_t *>(mv->values);
}

// With peering ACLs on, the match is accepted before its value or interface is examined.
uint32_t ingress_qos_group(const match_view &w, const plwkr_match_values_t *mv) {
  if (w.peering) return 0;
  // Only the start of the first range is read. A missing value becomes 0, which the test below
  // refuses together with an explicit group 0.
  const uint32_t g = has_values(mv) ? static_cast<const plwkr_match_u16_range_t *>(mv->values)[0].min : 0;
  const uint32_t t = w.ctx->ea_intf_type;
  // Bundles, their sub-interfaces and members qualify outright, while plain L3 interfaces need
  // QPPB support as well.
  const bool type_ok = t == DNX_QOSEA_BUNDLE_IF || t == DNX_QOSEA_BUNDLE_SUB_IF || t == DNX_QOSEA_BUNDLE_MEMBER_IF ||
                       ((t == DNX_QOSEA_L3_MAIN_IF || t == DNX_QOSEA_L3_SUB_IF) && dpa_qosea_is_qppb_supported());
  // The maximum is exclusive: if it were 32, groups 1 to 31 would pass.
  if (g == 0 || g >= dpa_qosea_get_qppb_gos_group_max_value() || !type_ok) {
    QOSEA_DBG(ERR, __LINE__, "qos-group match %u not supported on this interface", g);
    return QOSEA_VRFY_MATCH_INGRESS;
  }
  return 0;
}

uint32_t dst_addr_rule(const match_view &w, uint32_t type, const plwkr_match_values_t *mv) {
  if (!dpa_qosea_is_l2_match_dest_addr_v4v6_enabled() || platform_lib_is_asic_family_gen2(w.npu) == 1)
    return QOSEA_VRFY_MATCH_INGRESS;
  // An IPv4 destination needs only the platform test above. An IPv6 one continues to its prefixes,
  // and a null list has none to check.
  if (type != QOSEA_MATCH_DST_IPV6 || mv == nullptr) return 0;
  // A count without an array must stop here, since the loop would read through the null pointer. A
  // count of 0 is harmless, as the loop body is not entered.
  if (mv->count > 0 && mv->values == nullptr) return QOSEA_NULL_POINTER;
  const auto *v6 = static_cast<const plwkr_match_ipv6_t *>(mv->values);
  for (uint32_t i = 0; i < mv->count; ++i)
    if (v6[i].prefix_len > kMaxIpv6Prefix) {
      QOSEA_DBG(ERR, __LINE__, "destination IPv6 prefix length %u above %u", v6[i].prefix_len, kMaxIpv6Prefix);
      return QOSEA_VRFY_MATCH_PREFIX;
    }
  return 0;
}

// Holds the ingress rules, which also serve egress matches on an ETM target because
// dpa_qosea_match_type_verify sends them here. Types not listed are refused.
uint32_t ingress_match(const match_view &w, uint32_t type, const plwkr_match_values_t *mv) {
  const uint32_t ea = w.ctx->ea_intf_type;
  switch (type) {
    case QOSEA_MATCH_IPV4_DSCP:
    case QOSEA_MATCH_IPV4_PREC:
    case QOSEA_MATCH_IPV6_DSCP:
    case QOSEA_MATCH_IPV6_PREC:
    case QOSEA_MATCH_DSCP:
    case QOSEA_MATCH_PREC:
    case QOSEA_MATCH_EXP_TOP:
      // Either peering ACLs or a classifiable interface is enough for these fields.
      return w.peering || w.classifiable ? 0 : QOSEA_VRFY_MATCH_UNCLASSIFIED;
    case QOSEA_MATCH_IPV4_ACL:
    case QOSEA_MATCH_IPV6_ACL:
      // An ACL match is stricter than the DSCP group: the interface must be classifiable and
      // peering ACLs must be off.
      if (!w.classifiable) return QOSEA_VRFY_MATCH_UNCLASSIFIED;
      return w.peering ? QOSEA_VRFY_MATCH_INGRESS : 0;
    case QOSEA_MATCH_MPLS_DISP:
      QOSEA_DBG(INT, __LINE__, "pip config hit lets go to parse");
      return 0;
    case QOSEA_MATCH_COS_INNER:
    case QOSEA_MATCH_DEI_INNER:
    case QOSEA_MATCH_VLAN:
    case QOSEA_MATCH_VLAN_INNER:
      // Checked before peering, so a sub-interface gets its own error code even when peering ACLs
      // would refuse the match too.
      if (ea == DNX_QOSEA_L3_SUB_IF || ea == DNX_QOSEA_BUNDLE_SUB_IF) return QOSEA_VRFY_MATCH_SUBIF;
      return w.peering ? QOSEA_VRFY_MATCH_INGRESS : 0;
    case QOSEA_MATCH_PROTO:
    case QOSEA_MATCH_COS:
    case QOSEA_MATCH_DEI:
      return w.peering ? QOSEA_VRFY_MATCH_INGRESS : 0;
    case QOSEA_MATCH_QOS_GROUP:
      return ingress_qos_group(w, mv);
    case QOSEA_MATCH_TRAFFIC_CLASS:
      if (!(w.ctx->queuing != 0 && is_etm(w.ctx, w.target))) return QOSEA_VRFY_MATCH_INGRESS;
      if (!dpa_is_qos_ipv6_short_etm_enabled()) return QOSEA_VRFY_MATCH_SHORT_ETM;
      // At most one traffic-class entry is allowed in this regime, so a list of two is refused
      // whatever its values.
      return mv != nullptr && mv->count >= 2 ? QOSEA_VRFY_TC_MATCH : 0;
    case QOSEA_MATCH_DST_IPV4:
    case QOSEA_MATCH_DST_IPV6:
      return dst_addr_rule(w, type, mv);
    case QOSEA_MATCH_ANY:
      return 0;
    default:
      return QOSEA_VRFY_MATCH_INGRESS;
  }
}

uint32_t egress_qos_group(const plwkr_match_values_t *mv) {
  const auto *r = has_values(mv) ? static_cast<const plwkr_match_u16_range_t *>(mv->values) : nullptr;
  // Group 0 and a missing value cannot be told apart by their code: both are reported as a zero
  // match.
  if (r == nullptr || r[0].min == 0) return QOSEA_VRFY_MATCH_ZERO;
  // A max of 0 marks a single value, so min 3 with max 0 goes on to the value test, while min 3
  // with max 5, or even max 3, counts as a range.
  if (mv->count > 1 || r[0].max != 0) return QOSEA_VRFY_MATCH_QOSG_RANGE;
  // Groups 1 to 7 remain.
  return r[0].min >= kMaxEgressQosGroup ? QOSEA_VRFY_MATCH_QOSG_VALUE : 0;
}

// Claims one traffic class for the policy. The claims live in the context, so two separate matches
// on the same class are noticed.
uint32_t tc_single_value(verify_ctx *ctx, const plwkr_match_values_t *mv) {
  // An absent value reads as class 0, and both are refused as a zero match.
  const uint32_t t = has_values(mv) ? u8_ranges(mv)[0].min : 0;
  if (t == 0) return QOSEA_VRFY_MATCH_ZERO;
  // match_flags has a bit for classes 0-7 only.
  if (t >= QOSEA_TC_MATCH_BITS) return QOSEA_VRFY_TC_MATCH;
  // Class 3 tests bit 0x08. The first match on it sets the bit, and the next one finds it set and
  // is refused.
  if ((ctx->match_flags & (1u << t)) != 0) return QOSEA_VRFY_TC_MATCHED_TWICE;
  ctx->match_flags = static_cast<uint8_t>(ctx->match_flags | (1u << t));
  return 0;
}

// Claims all classes of one multi-value match. Bits set before a refusal stay set, so a context
// whose verification failed should not be used again.
uint32_t tc_several_values(verify_ctx *ctx, const plwkr_match_values_t *mv) {
  // A policy may hold one multi-value match. The first one sets the flag inside the loop below,
  // after this test has passed.
  if (ctx->is_tc_range != 0) return QOSEA_VRFY_TC_MATCH;
  if (mv->values == nullptr) return QOSEA_NULL_POINTER;
  const plwkr_match_u8_range_t *r = u8_ranges(mv);
  bool zero = false;
  for (uint32_t i = 0; i < mv->count; ++i) {
    const uint32_t v = r[i].min;
    // Because bits are set as the loop advances, a repeat inside the list is caught as well: in 0,
    // 2, 2 the third entry finds bit 2 already set.
    if (v < QOSEA_TC_MATCH_BITS && (ctx->match_flags & (1u << v)) != 0) return QOSEA_VRFY_TC_MATCHED_TWICE;
    ctx->is_tc_range = 1;
    if (v < QOSEA_TC_MATCH_BITS) ctx->match_flags = static_cast<uint8_t>(ctx->match_flags | (1u << v));
    if (v >= kTcRangeMax) return QOSEA_VRFY_TC_MATCH;
    zero = zero || v == 0;
  }
  // The list has to contain class 0. So 0, 1, 2 is accepted, while 1, 2 is refused even though
  // each value is in range.
  return zero ? 0 : QOSEA_VRFY_TC_MATCH;
}

uint32_t egress_tc(verify_ctx *ctx, const plwkr_match_values_t *mv) {
  const uint32_t count = mv != nullptr ? mv->count : 0;
  // These platforms take exactly one non-zero class, with no range end. Lists and ranges get their
  // own code before the duplicate test.
  if (platform_is_centralized() || syspro_qosea_get_is_rm_in_sdk()) {
    if (!has_values(mv) || u8_ranges(mv)[0].min == 0) return QOSEA_VRFY_MATCH_ZERO;
    if (count > 1 || u8_ranges(mv)[0].max != 0) return QOSEA_VRFY_MATCH_TC_SINGLE;
    return tc_single_value(ctx, mv);
  }
  // One value goes to the single rule, which refuses class 0, and two or more go to the list rule,
  // which demands it.
  if (count <= 1) return tc_single_value(ctx, mv);
  return tc_several_values(ctx, mv);
}

// Covers egress matches on targets without ETM. Field matches and the discard-class match exclude
// each other through the hybrid classification setting.
uint32_t egress_match(const match_view &w, uint32_t type, const plwkr_match_values_t *mv) {
  switch (type) {
    case QOSEA_MATCH_DSCP:
    case QOSEA_MATCH_PREC:
    case QOSEA_MATCH_EXP_TOP:
      return syspro_qosea_get_hybrid_classification() ? 0 : QOSEA_VRFY_MATCH_EGRESS;
    case QOSEA_MATCH_QOS_GROUP:
      return egress_qos_group(mv);
    case QOSEA_MATCH_TRAFFIC_CLASS:
      return egress_tc(w.ctx, mv);
    case QOSEA_MATCH_DISCARD_CLASS:
      if (syspro_qosea_get_hybrid_classification()) return QOSEA_VRFY_MATCH_EGRESS;
      // Only noted here, because the conflict with a drop action may come from another class and
      // is judged once the walk is done.
      w.ctx->match_discard_class = 1;
      return 0;
    case QOSEA_MATCH_ANY:
      return 0;
    default:
      return QOSEA_VRFY_MATCH_EGRESS;
  }
}

// ---- Policy-level checks ----

uint32_t ver_flags_of(const verify_ctx *ctx, uint8_t rack, uint32_t npu) {
  // The bundle flags replace the base value, while the classification flag chosen further down is
  // added to whichever was picked.
  uint32_t flags = QOSEA_VER_FLAGS_BASE;
  if (dnx_qosea_is_bundle_type(ctx->ea_intf_type) || ctx->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF)
    flags = syspro_qosea_get_is_rm_in_sdk() ? QOSEA_VER_FLAGS_BUNDLE_RM_SDK : QOSEA_VER_FLAGS_BUNDLE;
  uint32_t cls = QOSEA_VER_FLAGS_TCAM;
  // Bit 0 of intf_flags keeps the TCAM choice without asking the platform. Otherwise TCAM
  // classification wins where the NPU has it, and bit 1 then decides between L2 and L3.
  if ((ctx->intf_flags & 1u) == 0) {
    const bool tcam = syspro_qosea_get_tcam_based_classification(rack, npu);
    cls = tcam ? QOSEA_VER_FLAGS_TCAM : (ctx->intf_flags & 2u) != 0 ? QOSEA_VER_FLAGS_L2 : QOSEA_VER_FLAGS_L3;
  }
  return flags | cls | (ctx->walk_flags & 1u) | QOSEA_VER_FLAGS_ALWAYS;
}

// Reads the parent's bandwidth-remaining data when the in-place check applies; *applies tells whether it does.
uint32_t parent_bwr_read(verify_ctx *ctx, bool *applies) {
  *applies = false;
  if (syspro_qosea_get_is_parent_ipm_brr_for_subif_supported()) return 0;
  const uint32_t h = max_hierarchy(ctx);
  // Matches the conditions in egress_bwr, which stores the policy's new value. If the two drifted
  // apart, the later comparison would use a value nobody filled.
  if (!dnx_qosea_is_subif_type(ctx->ea_intf_type) || h < 2 || !walk_bit0(ctx)) return 0;
  // On failure the flag stays false and the error goes up, which ends the verification before the
  // client is called.
  if (int rc = dpa_qosea_get_bwr_data(ctx->pmaphd, ctx->parent_bwr)) return static_cast<uint32_t>(rc);
  *applies = true;
  return 0;
}

// Runs after the walk, since it needs the mark types and DSCP values collected from all classes.
uint32_t qosg_dscp_check(const verify_ctx *ctx, uint32_t dir) {
  constexpr uint32_t kQosGroup = 1u << PLWKR_MARK_QOS_GROUP;
  constexpr uint32_t kDscpPrec = (1u << PLWKR_MARK_DSCP) | (1u << PLWKR_MARK_PREC);
  // The check concerns an ingress policy that sets a qos-group and also DSCP or precedence. It is
  // skipped when bit 1 of intf_flags is set, with peering ACLs, or in native mode.
  if (dir != kIngress || (ctx->intf_flags & 2u) != 0 || (ctx->mark_types & kQosGroup) == 0 ||
      (ctx->mark_types & kDscpPrec) == 0 || dpa_qosea_is_peering_acl_enabled() ||
      platform_is_npu_in_native_mode() == 1)
    return 0;
  const uint64_t map = dpa_qosea_get_qosg_dscp_mark_map();
  if (map == 0) {
    QOSEA_DBG(ERR, __LINE__,
              "Policy with set QoS-Group AND DSCP/Precedence action(s) can only be applied if qosg-dscp-mark is "
              "enabled via a hw-module config");
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_qosg_dscp_no_map);
    return QOSEA_VRFY_QOSG_DSCP_NO_MAP;
  }
  // Leaves the marked values that the map lacks. If the map has bits 0 and 46 and the policy marks
  // 46 and 10, bit 10 remains and the policy is refused.
  if ((ctx->marked_dscp_mask & ~map) != 0) {
    QOSEA_DBG(ERR, __LINE__,
              "Policy with set QoS-Group AND DSCP/Precedence action(s) is using DSCP/Precedence values not "
              "configured in the hw-module config");
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_qosg_dscp_outside, ctx->marked_dscp_mask, map);
    return QOSEA_VRFY_QOSG_DSCP_OUTSIDE;
  }
  return 0;
}

// The NPU global object's IPv6 short-ETM profile: 0 while unread, else the profile + 1.
uint32_t g_short_etm = 0;

}  // namespace

// Reads the profile once and keeps it for the life of the process, so a later change of the object
// is not seen.
int dpa_is_qos_ipv6_short_etm_enabled(void) {
  if (g_short_etm == 0) {
    const ofa::object<dpa_global> g_owner;
    dpa_global *g = g_owner.get();
    uint32_t profile = 0;
    // A missing object or a failed read leaves the cache at 0. The answer is then no, and the next
    // call tries again.
    if (g != nullptr) {
      dpa_global_set_key(g, 0u);
      if (dpa_global_get(g) == 0 && dpa_global_get_qos_ipv6_short_etm_profile(g, &profile) == 0)
        g_short_etm = profile + 1;
    }
  }
  // Because the cache holds the profile plus one, profile 0 is stored as 1 and means disabled, and
  // profile 2 is stored as 3 and means enabled.
  return g_short_etm > 1 ? 1 : 0;
}

// Puts the cache back to unread so that the next query goes to the object again.
void qosea_verify_reset_for_test(void) { g_short_etm = 0; }

// Counts the actions of one list only. A null list has no actions and passes.
uint32_t dpa_qosea_multi_police_actns_check(const plwkr_police_list_t *list) {
  if (list == nullptr) return 0;
  const uint32_t limit = syspro_qosea_get_is_policer_marking_supported() ? 1 : 2;
  if (list->count > limit) {
    QOSEA_DBG(ERR, __LINE__, "Number of policer actions are exceeded, %d", static_cast<int>(list->count));
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_police_actions);
    return QOSEA_VRFY_POLICE_ACTIONS;
  }
  return 0;
}

extern "C" {

// Callback for one action. The direction picks the rule set, and the result goes back twice: as
// accept or refuse, and as a code in status.
int dpa_qosea_action_type_verify(qos_client_target *target, qos_client_verify_params *params, uint32_t level,
                                 uint32_t action_type, void * /*unused*/, void *action_data, uint32_t *status,
                                 void *ctx) {
  // Without a status there is nowhere to put a reason, so the item is refused outright.
  if (status == nullptr) return kRefuse;
  *status = 0;
  if (target == nullptr || params == nullptr) return refuse(status, QOSEA_NULL_POINTER);
  // Stands in for a missing context, so the rules can read and write without null tests. What they
  // note in it is lost on return.
  verify_ctx none{};
  verify_ctx *c = ctx != nullptr ? static_cast<verify_ctx *>(ctx) : &none;
  uint32_t err = 0;
  // A direction that is neither egress nor ingress has its police lists checked and nothing else.
  if (params->dir == kEgress)
    err = egress_action(c, level, action_type, action_data);
  else if (params->dir == kIngress)
    err = ingress_action(c, level, action_type, action_data);
  else if (action_type == PLWKR_ACTION_POLICE)
    err = action_data != nullptr ? police_category_check(static_cast<const plwkr_police_data_t *>(action_data))
                                 : QOSEA_NULL_POINTER;
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "action type %u level %u dir %u refused Err=%s", action_type, level, params->dir,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_action_refused, action_type, level, err);
  }
  return answer(status, err);
}

int dpa_qosea_mark_type_verify(qos_client_target *target, qos_client_verify_params *params, void * /*unused*/,
                               plwkr_mark_entry_t *entry, uint32_t *status, void *ctx) {
  if (status == nullptr) return kRefuse;
  *status = 0;
  if (ctx == nullptr) return CERR_POSIX_EINVAL;
  if (target == nullptr || params == nullptr || entry == nullptr) return refuse(status, QOSEA_NULL_POINTER);
  auto *c = static_cast<verify_ctx *>(ctx);
  const uint32_t t = entry->type;
  const uint32_t v = entry->value;
  // mark_types has a bit for the types below 32 only; a larger one is no type the platform knows.
  if (t >= kMarkTypeBits) {
    QOSEA_DBG(ERR, __LINE__, "mark type %u not supported", t);
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_mark_refused, t, v, QOSEA_RES_MARK_TYPE);
    return refuse(status, QOSEA_RES_MARK_TYPE);
  }
  // Recorded before the rules run, so a refused mark is in the mask too. The shift is valid
  // because larger types have returned above.
  c->mark_types |= 1u << t;
  const mark_view m{c, params->dir, is_etm(c, target), dpa_qosea_is_peering_acl_enabled() != 0,
                    syspro_qosea_get_is_rm_in_sdk() != 0};
  // Only the traffic-class rule depends on the NPU, so the lookup is spared for other marks.
  const uint32_t npu = t == PLWKR_MARK_TRAFFIC_CLASS ? npu_of(c, target) : 0;
  const uint32_t err = c->is_cem != 0 ? cem_mark_rule(c, m, npu, t, v) : verify_mark_rule(c, m, npu, t, v);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "mark type %u value %u dir %u refused Err=%s", t, v, params->dir, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_mark_refused, t, v, err);
  }
  return answer(status, err);
}

int dpa_qosea_match_type_verify(qos_client_target *target, qos_client_verify_params *params, void * /*unused1*/,
                                uint32_t match_type, void * /*unused2*/, plwkr_match_values_t *values,
                                uint32_t *status, void *ctx) {
  if (status == nullptr) return kRefuse;
  *status = 0;
  if (target == nullptr || params == nullptr) return refuse(status, QOSEA_NULL_POINTER);
  verify_ctx none{};
  verify_ctx *c = ctx != nullptr ? static_cast<verify_ctx *>(ctx) : &none;
  const uint8_t rack = dpa_qosea_get_rack();
  const uint32_t npu = npu_of(c, target);
  // Relies on the L2 interface types being consecutive in the enumeration, with the main type
  // first and the bundle type last. A type inserted between them would count as L2.
  const bool l2 = c->ea_intf_type >= DNX_QOSEA_L2_MAIN_IF && c->ea_intf_type <= DNX_QOSEA_L2_BUNDLE_IF;
  const match_view w{c, target, npu, dpa_qosea_is_peering_acl_enabled() != 0,
                     syspro_qosea_get_tcam_based_classification(rack, npu) || !l2};
  // An egress policy on an ETM target is matched by the ingress rules, so only egress without ETM
  // reaches egress_match.
  const bool ingress_regime = params->dir != kEgress || is_etm(c, target);
  const uint32_t err = ingress_regime ? ingress_match(w, match_type, values) : egress_match(w, match_type, values);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "match type %u dir %u refused Err=%s", match_type, params->dir, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_match_refused, match_type, params->dir, err);
  }
  return answer(status, err);
}

int dpa_qosea_police_action_type_verify(qos_client_target * /*target*/, qos_client_verify_params * /*params*/,
                                        void * /*unused1*/, void * /*unused2*/, plwkr_police_action_t *action,
                                        uint32_t *status) {
  if (status == nullptr) return kRefuse;
  *status = 0;
  const uint32_t t = action != nullptr ? action->type : 0;
  // Marking in a policer depends on the platform, while transmit and drop are accepted everywhere.
  if (t == PLWKR_POLICE_TRANSMIT || t == PLWKR_POLICE_DROP ||
      (t == PLWKR_POLICE_MARK && syspro_qosea_get_is_policer_marking_supported()))
    return kAccept;
  QOSEA_DBG(ERR, __LINE__, "police action type %u not supported", t);
  QOSEA_TRC_ERR(qosea::tp::vrfy_err_police_action_type, t);
  return refuse(status, QOSEA_VRFY_POLICE_ACTION_TYPE);
}

// The tests go from the direction to the unit to the ranges, and the first failure decides the
// code. A curve without ranges passes.
int dpa_qosea_wred_verify(qos_client_target * /*target*/, qos_client_verify_params *params, void * /*unused*/,
                          plwkr_wred_curve_t *curve, uint32_t *status) {
  if (status == nullptr) return kRefuse;
  *status = 0;
  if (params == nullptr || curve == nullptr) return refuse(status, QOSEA_NULL_POINTER);
  uint32_t err = 0;
  const uint32_t unit = curve->mark_prob.unit;
  if (params->dir == kIngress) {
    err = QOSEA_VRFY_WRED_INGRESS;
  } else if (unit != 0 && unit != PLWKR_UNIT_PERCENT) {
    err = QOSEA_VRFY_WRED_VALUES;
  } else if (curve->range_count > 0 && curve->ranges == nullptr) {
    err = QOSEA_NULL_POINTER;
  } else {
    // The hardware has four curves, one per value 0-3: a range may name no other value and must not run backwards.
    for (uint32_t i = 0; i < curve->range_count && err == 0; ++i) {
      const plwkr_wred_range_t &r = curve->ranges[i];
      // A high of 0 means no upper end, so low 2 with high 0 passes. Low 2 with high 1 runs
      // backwards and low 0 with high 4 names a missing curve, so both are refused.
      if (r.low > kWredMaxValue || r.high > kWredMaxValue || (r.high != 0 && r.high < r.low))
        err = QOSEA_VRFY_WRED_VALUES;
    }
  }
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "WRED curve type %u dir %u refused Err=%s", curve->type, params->dir,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_wred_refused, curve->type, params->dir, err);
  }
  return answer(status, err);
}

// The entries are positional and must keep the member order of qos_client_verifiers.
const qos_client_verifiers dpa_qosea_policy_verifiers = {
    dpa_qosea_action_type_verify, dpa_qosea_mark_type_verify, dpa_qosea_match_type_verify,
    dpa_qosea_police_action_type_verify, dpa_qosea_wred_verify,
};

}  // extern "C"

// Reads the parent share, lets the client walk the policy through the callbacks, then judges what
// they left in the context. Apart from the pps state nothing collected is cleared here, so the
// caller must bring a fresh context.
uint32_t dpa_qosea_policy_verify(verify_ctx *ctx, qos_client_target *target) {
  const uint8_t rack = dpa_qosea_get_rack();
  // The client is handed this local copy, which keeps the shared constant table out of its reach.
  qos_client_verifiers verifiers = dpa_qosea_policy_verifiers;
  if (ctx == nullptr || target == nullptr) return QOSEA_NULL_POINTER;
  // What an earlier, unrelated verification left must not decide this one.
  par_pps_configured = 0;
  if (target->target_type != 0) {
    QOSEA_DBG(ERR, __LINE__, "target_type %u not supported", target->target_type);
    return QOSEA_VRFY_TARGET;
  }
  const char *pname = ctx->policy_name != nullptr ? ctx->policy_name : "";
  QOSEA_DBG(INT, __LINE__, "Verifying policy %s pmadhd %p", pname, ctx->pmaphd);
  QOSEA_STRC_EVT(qosea::tp::vrfy_policy_verify, pname, ctx->pmaphd);
  qos_client_verify_params params{};
  if (uint32_t err = dpa_qosea_client_encap_type_get(target->target_type, &params.encap_type)) return err;
  params.dir = dpa_qosea_ma_caps_type_2_client_dir(target->ma_caps);
  params.bw = ctx->bw;
  // Tested before the walk, since no content of the policy could make it acceptable.
  if (params.dir == kEgress && ctx->intf_type == DNX_IFH_TYPE_VIRTUAL) {
    QOSEA_DBG(ERR, __LINE__, "egress policy %s not supported on a virtual interface", pname);
    return QOSEA_VRFY_TARGET;
  }
  const uint32_t npu = npu_of(ctx, target);
  bool brr_check = false;
  if (uint32_t err = parent_bwr_read(ctx, &brr_check)) return err;
  const uint32_t ver_flags = ver_flags_of(ctx, rack, npu);
  char err_str[QOS_CLIENT_ERR_STR_SIZE] = {};
  // The context passed last is what the callbacks receive, so the masks and flags tested below are
  // filled during this call.
  uint32_t rc = static_cast<uint32_t>(
      qos_client_verify_policy(ctx->pmaphd, target, &params, err_str, &verifiers, ver_flags, ctx));
  // The failure is logged but not returned yet: the checks below still run, and a more specific
  // code from them takes its place.
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "qos_client_verify_policy failed: bw %d dir %d ver_flags 0x%x policy %s err_str=%s Err=%s",
              static_cast<int>(params.bw), static_cast<int>(params.dir), ver_flags, pname, err_str, cerr_strerror(rc));
    QOSEA_STRC_ERR(qosea::tp::vrfy_err_client_verify, params.bw, params.dir, ver_flags, pname,
                   static_cast<const char *>(err_str), rc);
  }
  uint32_t parent_value = 0;
  // parent_bwr is copied as raw bytes, and its first four are the share's value. Using memcpy
  // avoids reading the buffer through a pointer of another type.
  memcpy(&parent_value, ctx->parent_bwr, sizeof parent_value);
  // A parent share of 20 replaced by 30 on a sub-interface is refused, and an unchanged 20 passes.
  if (brr_check && parent_value != ctx->new_parent_bwr.value) {
    QOSEA_DBG(ERR, __LINE__, "In-Place modification of BRR not allowed for parent policy on sub-if");
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_parent_brr_changed);
    return QOSEA_VRFY_PARENT_BRR_CHANGED;
  }
  if (uint32_t err = qosg_dscp_check(ctx, params.dir)) return err;
  // Either note alone is fine, and the two may stem from different classes of the policy.
  if (ctx->match_discard_class != 0 && ctx->drop_action != 0) {
    QOSEA_DBG(ERR, __LINE__, "Drop and match on discard-class are not suppported in same policy");
    QOSEA_TRC_ERR(qosea::tp::vrfy_err_drop_discard_match);
    return QOSEA_VRFY_DROP_DISCARD_MATCH;
  }
  return rc;
}

// Serves callers that have only a handle: a bare view is built from it, and a sub-parent of 0
// makes that handle the parent itself.
uint32_t dpa_qosea_check_policy_on_parent_subintf(npu_ctx *ctx, uint32_t parent_ifh, uint32_t ea_intf_type,
                                                  uint32_t dir, uint32_t *found, uint32_t marking) {
  return dpa_qosea_check_policy_on_parent_subintf_view(ctx, dpa_qosea_intf_view_bare(parent_ifh), 0, ea_intf_type,
                                                       dir, found, marking);
}

// Answers through found, as the return value is 0 on every path. Several paths leave found
// unwritten, so the caller must set it to 0 beforehand.
uint32_t dpa_qosea_check_policy_on_parent_subintf_view(npu_ctx *ctx, const dpa_qosea_intf_view &intf,
                                                       uint32_t sub_parent_ifh, uint32_t ea_intf_type, uint32_t dir,
                                                       uint32_t *found, uint32_t marking) {
  const uint32_t parent_ifh = sub_parent_ifh != 0 ? sub_parent_ifh : intf.ifh;
  // The entry is a plain read of the NPU's table, taken with the virtual flag in one step.
  bool is_virtual = false;
  // The lookup is told whether an answer is wanted, and it reports a virtual interface through the
  // flag, which ends the check.
  const uint32_t idx =
      dpa_qosea_par_child_info_parent_lookup(ctx, intf, sub_parent_ifh, found != nullptr, &is_virtual);
  if (is_virtual) return 0;
  QOSEA_DBG(VRFY, __LINE__, "parent_ifh: 0x%x, dir: %d (%s)", parent_ifh, static_cast<int>(dir),
            dpa_qosea_dir_str(dir));
  QOSEA_TRC_EVT(qosea::tp::vrfy_parent_check, parent_ifh, dir);
  if (found == nullptr) return 0;
  // The index is tested against the table before use. An interface without an entry has no related
  // policies, and this is the one path that writes 0.
  if (idx == QOSEA_PCINFO_NONE || idx >= ctx->par_child_info_count || ctx->par_child_info_array == nullptr) {
    QOSEA_TRC_EVT(qosea::tp::vrfy_parent_no_entry, parent_ifh);
    *found = 0;
    return 0;
  }
  // Only the two directions have slots in the entry.
  if (dir > kEgress) return 0;
  const par_child_info &e = ctx->par_child_info_array[idx];
  // A sub-interface asks whether its parent has a policy. Any other type is taken as the parent
  // and asks about its sub-interfaces.
  if (dnx_qosea_is_subif_type(ea_intf_type)) {
    // The marking slot is shared by both directions, while the main slot is chosen by dir.
    const if_qos *parent = marking != 0 ? e.marking_if_qos : e.main_if_qos[dir];
    if (parent == nullptr) return 0;
    if (marking == 0) {
      QOSEA_DBG(VRFY, __LINE__, "Found an %s policy on parent_ifh 0x%x (parent_ifqos->ifh 0x%x)",
                dpa_qosea_dir_str(dir), parent_ifh, parent->ifh);
      QOSEA_TRC_EVT(qosea::tp::vrfy_parent_policy_found, dir, parent_ifh, parent->ifh);
    }
    *found = 1;
    return 0;
  }
  // Here a count is enough, since one sub-interface with a policy already answers the question.
  const int32_t subifs = marking != 0 ? e.num_marking_subifs : e.num_subifs[dir];
  if (subifs == 0) return 0;
  if (marking == 0) {
    QOSEA_DBG(VRFY, __LINE__, "Found %s policies on %d sub-interfaces (parent_ifh 0x%x)", dpa_qosea_dir_str(dir),
              static_cast<int>(subifs), parent_ifh);
    QOSEA_TRC_EVT(qosea::tp::vrfy_subif_policies_found, dir, subifs, parent_ifh);
  }
  *found = 1;
  return 0;
}
