// Verification of whole policies through the policy client: what the client is handed, the refusals before it is
// called, the checks over what the verifiers collected, and state that must not carry from one policy to the next.
#include <algorithm>

#include "hostos/ltrace/ltrace_ctl.h"
#include "qosea_debug.h"
#include "qosea_tp.h"
#include "verify_support.h"

namespace verify_policy_test {

namespace {

using namespace qoseaverify;
using hostos_policy::action_bw_remaining;
using hostos_policy::action_plain;
using hostos_policy::action_wred;
using hostos_policy::Match;
using hostos_policy::match_bytes;
using hostos_policy::match_u8_ranges;
using hostos_policy::WredCurveDef;

// Builds small policy maps, sends them through dpa_qosea_policy_verify, mostly by way of the
// fixture's verify helper, and compares the returned code with the expected one, where 0 means
// accepted. Before verifying, a test sets the switches and platform values its rule depends on;
// afterwards it may read what the client recorded or what the verifiers left in the context. The
// last part runs in a child and checks the trace rows of a refusal.
class VerifyPolicy : public VerifyTest {};

PolicyMapDef plain_policy(const std::string &name) { return pmap(name, {klass("class-default", {})}); }

// The code alone cannot show who refused, so the client's VERIFY counter is compared too: a target
// refused early leaves it unchanged, and an accepted one raises it by exactly 1.
TEST_F(VerifyPolicy, TargetTypeAndEgressOnVirtualAreRefusedBeforeTheClient) {
  struct Row {
    const char *what;
    uint32_t target_type, dir;
    uint16_t intf_type;
    uint32_t code;
    bool client_called;
  } rows[] = {
      {"a target that is not an interface", 2, kIn, 15, 0x4f9aaa00u, false},
      {"egress on a virtual interface", 0, kEg, DNX_IFH_TYPE_VIRTUAL, 0x4f9aaa00u, false},
      {"ingress on a virtual interface", 0, kIn, DNX_IFH_TYPE_VIRTUAL, 0, true},
      {"egress on a port", 0, kEg, 15, 0, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const uint64_t before = hostos_policy_ctl_calls(HOSTOS_POLICY_OP_VERIFY);
    verify_ctx c = ctx_for(plain_policy("p"));
    c.intf_type = r.intf_type;
    qos_client_target t = target(kMain, r.dir, r.target_type);
    EXPECT_EQ(dpa_qosea_policy_verify(&c, &t), r.code);
    EXPECT_EQ(hostos_policy_ctl_calls(HOSTOS_POLICY_OP_VERIFY) - before, r.client_called ? 1u : 0u);
  }
}

TEST_F(VerifyPolicy, ClientGetsTheTargetParametersVerifiersAndFlags) {
  constexpr uint32_t main_if = DNX_QOSEA_L3_MAIN_IF, bundle = DNX_QOSEA_BUNDLE_IF;
  struct Row {
    uint32_t ea_type;
    bool rm_in_sdk, tcam;
    uint32_t intf_flags, walk_flags;
    // In these rows 0x5012 is always present. The TCAM switch or a non-zero intf_flags adds 0x400;
    // 0x800 is missing just for intf_flags 2 without the switch; walk flag bit 0 is copied to bit
    // 0. Bundle types add 0x2000, or 0x80 when the resource manager is in the SDK. The bundle
    // member row thus gives 0x5012 + 0x400 + 0x80 + 0x1 = 0x5493.
    uint32_t ver_flags;
  } rows[] = {
      {main_if, false, false, 0, 0, 0x5812},
      {main_if, false, true, 0, 0, 0x5c12},
      {main_if, false, false, 2, 0, 0x5412},
      {main_if, false, true, 2, 0, 0x5c12},
      {main_if, false, false, 1, 0, 0x5c12},
      {main_if, false, false, 0, 1, 0x5813},
      {main_if, false, false, 0, 2, 0x5812},
      {main_if, true, false, 0, 0, 0x5812},
      {bundle, false, false, 0, 0, 0x7812},
      {bundle, true, false, 0, 0, 0x5892},
      {DNX_QOSEA_BUNDLE_SUB_IF, false, false, 0, 0, 0x7812},
      {DNX_QOSEA_BUNDLE_MEMBER_IF, true, false, 2, 1, 0x5493},
      {DNX_QOSEA_L2_BUNDLE_SUB_IF, false, true, 0, 0, 0x7c12},
      {DNX_QOSEA_L2_BUNDLE_IF, true, false, 1, 0, 0x5c92},
      {DNX_QOSEA_L2_MAIN_IF, true, false, 0, 0, 0x5812},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.ea_type << " rm " << r.rm_in_sdk << " tcam " << r.tcam
                                    << " intf_flags " << r.intf_flags << " walk " << r.walk_flags);
    set_syspro("qosea_get_is_rm_in_sdk", r.rm_in_sdk);
    set_syspro("qosea_get_tcam_based_classification", r.tcam);
    verify_ctx c = ctx_for(plain_policy("p"), r.ea_type);
    c.intf_flags = r.intf_flags;
    c.walk_flags = r.walk_flags;
    c.bw = 40000;
    qos_client_target t = target(kMain, kEg);
    ASSERT_EQ(dpa_qosea_policy_verify(&c, &t), 0u);
    hostos_policy_verify_call call{};
    ASSERT_EQ(hostos_policy_ctl_last_verify(&call), 0);
    EXPECT_EQ(call.ver_flags, r.ver_flags);
    EXPECT_EQ(call.policy_hd, c.pmaphd);
    EXPECT_EQ(call.target.ifh, kMain);
    EXPECT_EQ(call.target.ma_caps, kEg);
    EXPECT_EQ(call.params.bw, 40000u);
    EXPECT_EQ(call.params.encap_type, 4u);
    EXPECT_EQ(call.params.reserved, 0u);
    EXPECT_EQ(call.params.dir, kEg);
    EXPECT_EQ(call.with_verifiers, 1);
    // The client must carry the caller's own context, not a copy, because the verifiers collect
    // into it and the results are read from there afterwards.
    EXPECT_EQ(call.ctx, &c);
  }
  // The client direction of any capability type above egress is "other".
  verify_ctx c = ctx_for(plain_policy("p"));
  qos_client_target t = target(kMain, 5);
  ASSERT_EQ(dpa_qosea_policy_verify(&c, &t), 0u);
  hostos_policy_verify_call call{};
  ASSERT_EQ(hostos_policy_ctl_last_verify(&call), 0);
  EXPECT_EQ(call.params.dir, 2u);
}

TEST_F(VerifyPolicy, TheTableHandsEachItemToItsOwnVerifier) {
  EXPECT_EQ(dpa_qosea_policy_verifiers.action, &dpa_qosea_action_type_verify);
  EXPECT_EQ(dpa_qosea_policy_verifiers.mark, &dpa_qosea_mark_type_verify);
  EXPECT_EQ(dpa_qosea_policy_verifiers.match, &dpa_qosea_match_type_verify);
  EXPECT_EQ(dpa_qosea_policy_verifiers.police_action, &dpa_qosea_police_action_type_verify);
  EXPECT_EQ(dpa_qosea_policy_verifiers.wred, &dpa_qosea_wred_verify);
  // One of each kind of item reaches its slot, and a refusal of each ends the verification with its code.
  const auto def = pmap("all", {klass("a", {mark(PLWKR_MARK_DSCP, 10), police(kbps(1000))},
                                      {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{3, 0}})}),
                                klass("class-default", {})});
  ASSERT_EQ(hostos_policy::define(def), 0);
  // The counts below show the slots: 0 for actions, 1 for marks, 2 for matches, 3 for police
  // actions. A mark passes through slot 0 and then slot 1.
  const uint64_t before[5] = {hostos_policy_ctl_verifier_calls(0), hostos_policy_ctl_verifier_calls(1),
                              hostos_policy_ctl_verifier_calls(2), hostos_policy_ctl_verifier_calls(3),
                              hostos_policy_ctl_verifier_calls(4)};
  // An accepting egress run needs both switches: without the first the policer is refused with
  // 0x4f9ab000, without the second the DSCP mark with 0x4f9bc400, and the counts would fall short.
  set_syspro("qosea_get_is_subif_egress_qos_supported", 1);
  set_syspro("qosea_get_is_rm_in_sdk", 1);
  EXPECT_EQ(verify(def, kEg), 0u);
  EXPECT_EQ(hostos_policy_ctl_verifier_calls(0) - before[0], 2u);  // mark, police
  EXPECT_EQ(hostos_policy_ctl_verifier_calls(1) - before[1], 1u);
  EXPECT_EQ(hostos_policy_ctl_verifier_calls(2) - before[2], 1u);
  EXPECT_EQ(hostos_policy_ctl_verifier_calls(3) - before[3], 2u);  // conform and exceed
  // On ingress the traffic-class match is refused by the match verifier.
  EXPECT_EQ(verify(def, kIn), 0x4f9bc200u);
}

// Ingress policers: packets per second all the way down or not at all.
TEST_F(VerifyPolicy, PacketsPerSecondPolicersKeepToTheirTopLevelsUnit) {
  struct Row {
    const char *what;
    // two_levels takes the top level's actions first and the child's second. Mixed units fail
    // either way round with one code, and a pps child with no policer above it fails the same way,
    // so a missing parent policer does not count as pps.
    PolicyMapDef def;
    uint32_t code;
  } rows[] = {
      {"pps under pps", two_levels("pp", {police(pps(1000))}, {police(pps(500))}), 0},
      {"pps under kbps", two_levels("kp", {police(kbps(1000))}, {police(pps(500))}), 0x4f84ca00u},
      {"kbps under pps", two_levels("pk", {police(pps(1000))}, {police(kbps(500))}), 0x4f84ca00u},
      {"kbps under kbps", two_levels("kk", {police(kbps(1000))}, {police(kbps(500))}), 0},
      {"pps with no top-level policer", two_levels("np", {}, {police(pps(500))}), 0x4f84ca00u},
      {"a top-level pps policer alone", pmap("tp", {klass("class-default", {police(pps(10))})}), 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(verify(r.def, kIn), r.code);
  }
}

// Policy A leaves par_pps_configured at 1. If that survived, B's pps child, which has no policer
// above it, would look as if it sat under a pps parent and would pass. B is therefore verified
// alone first, and its code must be the same after A.
TEST_F(VerifyPolicy, APolicyIsNotJudgedByWhatAnEarlierOneLeft) {
  const PolicyMapDef a = pmap("A", {klass("class-default", {police(pps(1000))})});
  const PolicyMapDef b = two_levels("B", {}, {police(pps(500))});
  const uint32_t b_alone = verify(b, kIn);
  EXPECT_EQ(b_alone, 0x4f84ca00u);
  ASSERT_EQ(verify(a, kIn), 0u);
  EXPECT_EQ(par_pps_configured, 1u);
  EXPECT_EQ(verify(b, kIn), b_alone);
  // And the other way round: a kbps child after a pps policy.
  const PolicyMapDef c = two_levels("C", {}, {police(kbps(500))});
  // C's code is not fixed here; it just has to be the same before and after A. A leftover flag
  // would turn C into the refused case of kbps under pps.
  const uint32_t c_alone = verify(c, kIn);
  ASSERT_EQ(verify(a, kIn), 0u);
  EXPECT_EQ(verify(c, kIn), c_alone);
}

TEST_F(VerifyPolicy, QosGroupWithDscpMarkingNeedsTheConfiguredMap) {
  const auto marks = [](std::vector<ActionDef> a) { return pmap("qd", {klass("class-default", std::move(a))}); };
  const auto qg_dscp = marks({mark(PLWKR_MARK_QOS_GROUP, 1), mark(PLWKR_MARK_DSCP, 10)});
  const auto qg_prec = marks({mark(PLWKR_MARK_QOS_GROUP, 1), mark(PLWKR_MARK_PREC, 3)});
  struct Row {
    const char *what;
    PolicyMapDef def;
    // Bit n stands for DSCP code point n. A precedence becomes a code point by multiplying by 8,
    // so precedence 3 needs bit 24, and having bit 3 set does not help. An empty map has its own
    // code, apart from that of a map lacking the marked code point.
    uint64_t map;
    uint32_t intf_flags;
    bool native;
    uint32_t code;
  } rows[] = {
      {"no map", qg_dscp, 0, 0, false, 0x4f84a400u},
      {"DSCP 10 in the map", qg_dscp, 1ull << 10, 0, false, 0},
      {"DSCP 10 outside the map", qg_dscp, 1ull << 11, 0, false, 0x4f84a600u},
      {"precedence 3 is code point 24", qg_prec, 1ull << 24, 0, false, 0},
      {"precedence 3 outside the map", qg_prec, 1ull << 3, 0, false, 0x4f84a600u},
      {"an L2 interface is not checked", qg_dscp, 0, 2, false, 0},
      {"native mode is not checked", qg_dscp, 0, 0, true, 0},
      {"qos-group alone", marks({mark(PLWKR_MARK_QOS_GROUP, 1)}), 0, 0, false, 0},
      {"DSCP alone", marks({mark(PLWKR_MARK_DSCP, 10)}), 0, 0, false, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    set_feature("dpa_qosea_get_qosg_dscp_mark_map", r.map);
    // Written for each row, on or off, so that the row with native mode does not switch the check
    // off for the rows after it.
    ASSERT_EQ(hostos_platform_set("native_mode", r.native ? "1" : "0"), 0);
    verify_ctx base{};
    base.intf_flags = r.intf_flags;
    EXPECT_EQ(verify(r.def, kIn, kMain, &base), r.code);
  }
}

constexpr uint32_t kMatchDiscardClass = 41;

// The drop and the match sit in different classes, so neither item shows the conflict by itself.
// The verifiers note them in the context as drop_action and match_discard_class, and the pair is
// judged over the whole policy; either one alone is accepted.
TEST_F(VerifyPolicy, DropAndDiscardClassMatchInOnePolicyAreRefused) {
  const Match dc = match_bytes(kMatchDiscardClass, {1});
  const auto both = pmap("dd", {klass("a", {}, {dc}), klass("b", {action_plain(PLWKR_ACTION_DROP)}),
                                klass("class-default", {})});
  EXPECT_EQ(verify(both, kEg), 0x4f84c600u);
  EXPECT_EQ(verify(pmap("d1", {klass("a", {}, {dc}), klass("class-default", {})}), kEg), 0u);
  EXPECT_EQ(verify(pmap("d2", {klass("b", {action_plain(PLWKR_ACTION_DROP)}), klass("class-default", {})}), kEg), 0u);
}

// An egress sub-interface policy whose parent level's bandwidth remaining changes in place.
TEST_F(VerifyPolicy, ParentBandwidthRemainingChangedInPlaceOnASubInterface) {
  // Without this switch the action verifier would refuse bandwidth remaining at the parent level
  // with 0x4f84c200, and the comparison would not be reached.
  set_syspro("qosea_get_is_parent_bw_br_supported", 1);
  const auto policy = [](uint32_t top) {
    return two_levels("brr", {action_bw_remaining(pct(top))}, {action_bw_remaining(pct(50))});
  };
  // The base context works both ways: verify takes the interface type and walk flags from it, and
  // the test reads the collected bandwidth back from it.
  verify_ctx base{};
  base.ea_intf_type = DNX_QOSEA_L3_SUB_IF;
  base.walk_flags = 1;
  EXPECT_EQ(verify(policy(10), kEg, kSub, &base), 0u);
  EXPECT_EQ(base.new_parent_bwr.value, 10u);
  EXPECT_EQ(base.new_parent_bwr.unit, PLWKR_UNIT_PERCENT);
  // The client verifies the changed definition while the walker still reads the committed one.
  ASSERT_EQ(hostos_policy::set_proposed(policy(20)), 0);
  base = verify_ctx{};
  base.ea_intf_type = DNX_QOSEA_L3_SUB_IF;
  base.walk_flags = 1;
  EXPECT_EQ(verify(policy(10), kEg, kSub, &base), 0x4f9afa00u);
  uint32_t parent = 0;
  // Copies the leading 32-bit value, the committed 10 percent. new_parent_bwr holds the proposed
  // 20, and the difference between them is what gets refused.
  memcpy(&parent, base.parent_bwr, sizeof parent);
  EXPECT_EQ(parent, 10u);
  EXPECT_EQ(base.new_parent_bwr.value, 20u);
  // Without walk flag bit 0, or on a main interface, nothing is compared.
  ASSERT_EQ(hostos_policy::set_proposed(policy(20)), 0);
  base = verify_ctx{};
  base.ea_intf_type = DNX_QOSEA_L3_SUB_IF;
  EXPECT_EQ(verify(policy(10), kEg, kSub, &base), 0u);
  // Supported by the platform: no check either.
  set_syspro("qosea_get_is_parent_ipm_brr_for_subif_supported", 1);
  // Proposed again so that there is still a difference between 10 and 20 to pass over; without
  // one, being accepted would prove nothing.
  ASSERT_EQ(hostos_policy::set_proposed(policy(20)), 0);
  base = verify_ctx{};
  base.ea_intf_type = DNX_QOSEA_L3_SUB_IF;
  base.walk_flags = 1;
  EXPECT_EQ(verify(policy(10), kEg, kSub, &base), 0u);
}

// Class b is judged against the values class a left in the context. Where two multi-value classes
// both contain 0, the code is 0x4f9ae400 and not the 0x4f9ad800 of a repeated value, so the second
// such match is refused before its values are compared.
TEST_F(VerifyPolicy, EgressTrafficClassMatchesAcrossClasses) {
  // A range is a first and a last value; a last value of 0 means the first value alone, so {3, 0}
  // is 3.
  const auto tc = [](std::vector<plwkr_match_u8_range_t> v) { return match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, v); };
  struct Row {
    const char *what;
    PolicyMapDef def;
    uint32_t code;
  } rows[] = {
      {"two classes on one value", pmap("t1", {klass("a", {}, {tc({{3, 0}})}), klass("b", {}, {tc({{3, 0}})}),
                                               klass("class-default", {})}),
       0x4f9ad800u},
      {"two classes on two values", pmap("t2", {klass("a", {}, {tc({{3, 0}})}), klass("b", {}, {tc({{4, 0}})}),
                                                klass("class-default", {})}),
       0},
      {"several values without 0", pmap("t3", {klass("a", {}, {tc({{1, 0}, {2, 0}})}), klass("class-default", {})}),
       0x4f9ae400u},
      {"several values with 0", pmap("t4", {klass("a", {}, {tc({{0, 0}, {2, 0}})}), klass("class-default", {})}), 0},
      {"a second multi-value class", pmap("t5", {klass("a", {}, {tc({{0, 0}, {2, 0}})}),
                                                 klass("b", {}, {tc({{0, 0}, {3, 0}})}), klass("class-default", {})}),
       0x4f9ae400u},
      {"traffic class 8", pmap("t6", {klass("a", {}, {tc({{8, 0}})}), klass("class-default", {})}), 0x4f9ae400u},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(verify(r.def, kEg), r.code);
  }
}

TEST_F(VerifyPolicy, PolicerActionListsAndTypes) {
  const auto t = pact(PLWKR_POLICE_TRANSMIT), d = pact(PLWKR_POLICE_DROP), m = pact(PLWKR_POLICE_MARK);
  struct Row {
    const char *what;
    // With policer marking one conform action is the limit, without it two. A mark action needs
    // the support; type 4 is refused even with it.
    bool marking;
    std::vector<plwkr_police_action_t> conform, exceed;
    uint32_t code;
  } rows[] = {
      {"one conform action with policer marking", true, {t}, {d}, 0},
      {"two conform actions with policer marking", true, {m, t}, {d}, 0x4f9bae00u},
      {"two conform actions without", false, {t, t}, {d}, 0},
      {"three conform actions without", false, {t, t, t}, {d}, 0x4f9bae00u},
      {"three exceed actions without", false, {t}, {d, d, d}, 0x4f9bae00u},
      {"a mark action without policer marking", false, {m}, {d}, 0x4f9bce00u},
      {"a mark action with policer marking", true, {m}, {d}, 0},
      {"an unknown action type", true, {pact(4)}, {d}, 0x4f9bce00u},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    set_syspro("qosea_get_is_policer_marking_supported", r.marking);
    EXPECT_EQ(verify(pmap("pa", {klass("class-default", {police(kbps(1000), r.conform, r.exceed)})}), kIn), r.code);
  }
}

TEST_F(VerifyPolicy, WredCurvesOnEgress) {
  const auto wred = [](plwkr_param_t prob, std::vector<plwkr_wred_range_t> ranges) {
    WredCurveDef c{3, std::move(ranges), {1000, PLWKR_UNIT_BYTES}, {20000, PLWKR_UNIT_BYTES}, prob};
    return pmap("w", {klass("a", {action_wred({c})}), klass("class-default", {})});
  };
  struct Row {
    const char *what;
    plwkr_param_t prob;
    // A range passes when it stays within 0 to 3 and does not run backwards, an end of 0 meaning a
    // single value: {3, 0} passes, {4, 0} is too large, {3, 2} ends before it starts. The last row
    // shows that ranges after a good one are checked too.
    std::vector<plwkr_wred_range_t> ranges;
    uint32_t code;
  } rows[] = {
      {"probability in percent", pct(10), {{0, 0}}, 0},
      {"no probability", {0, 0}, {{2, 3}}, 0},
      {"probability in kbps", kbps(10), {{0, 0}}, 0x4f84d400u},
      {"a range 0-5", pct(10), {{0, 5}}, 0x4f84d400u},
      {"a range 3-2", pct(10), {{3, 2}}, 0x4f84d400u},
      {"the single value 3", pct(10), {{3, 0}}, 0},
      {"the single value 4", pct(10), {{4, 0}}, 0x4f84d400u},
      {"a good range then a bad one", pct(10), {{0, 1}, {2, 7}}, 0x4f84d400u},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(verify(wred(r.prob, r.ranges), kEg), r.code);
  }
  // On ingress the WRED action itself is a queueing action the ingress refuses.
  EXPECT_EQ(verify(wred(pct(10), {{0, 0}}), kIn), 0x4f9baa00u);
}

// The trace rows of a verification: VRFY 4 (2 words, word 0 text) to the events, VRFY-ERR 20 (6 words, words 3
// and 4 text) to the errors when the client refuses; the client's code is the result.
LC_CHILD(qosea_verify_traces) {
  qoseatest::use_card();
  fwdlib_imc_attr_conn = nullptr;
  // Each step returns its own number, so the result seen by the parent test tells which step
  // failed; 0 means all held.
  if (qoseatest::world_up() != 0 || dpa_qosea_ltrace_init() != 0) return 1;
  if (hostos_syspro_set("qosea_get_is_subif_egress_qos_supported", 0) != 0) return 2;
  const auto def = pmap("ep", {klass("class-default", {police(kbps(1000))})});
  if (VerifyTest::verify(def, kEg) != 0x4f9ab000u) return 3;
  const std::vector<uint64_t> evts{0x10203000004ull};
  // The low part of an id is the row number, above it comes the word count, and the top part is a
  // mask of the text words: 0x180604000014 is row 0x14 = 20 with 6 words and mask 0x18, words 3
  // and 4. Lists are compared whole, so an extra or reordered row fails too.
  const std::vector<uint64_t> errs{0x304000028ull, 0x180604000014ull};
  if (qoseatest::trace_ids("qos_ea/int_evts") != evts) return 4;
  if (qoseatest::trace_ids("qos_ea/errors") != errs) return 5;
  qoseatest::world_down();
  return 0;
}

TEST_F(VerifyPolicy, AClientRefusalIsTracedAndKept) {
  EXPECT_EQ(qosea::tp::vrfy_policy_verify, 0x10203000004ull);
  EXPECT_EQ(qosea::tp::vrfy_err_client_verify, 0x180604000014ull);
  EXPECT_EQ(qoseatest::run_child_apart("qosea_verify_traces"), 0);
}

}  // namespace

}  // namespace verify_policy_test
