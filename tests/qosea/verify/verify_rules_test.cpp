// The verifiers' rules, one table per verifier, each row called as the policy client calls it: the switches the
// rule reads, the item, and the answer with its code.
#include "qosea_ctx.h"
#include "verify_support.h"

namespace verify_rules_test {

namespace {

using namespace qoseaverify;

// The switches a rule may read.
struct Env {
  // The defaults describe an ingress rule with every switch off. Rows also fill this struct by
  // position, for example Env{kIn, false, false, false, false, true} for CEM or Env{2} for another
  // direction. The order of the fields is therefore part of the tables: swapping two of the bools
  // would still compile and quietly change what those rows test.
  uint32_t dir = kIn;
  bool rm_in_sdk = false;
  bool centralized = false;
  bool peering = false;
  bool etm = false;  // an egress queueing policy on an ETM port
  bool cem = false;
  bool sha_stats = false;
  bool hybrid = false;
  bool tcam = false;
};

// Holds the context, target and parameters that the client would hand to a verifier. apply()
// rebuilds them for a row, and the call helpers run one verifier directly and reduce its answer
// and status to one code. The context lives on between calls until the next apply(), which lets a
// test build up a sequence of items.
class VerifyRules : public VerifyTest {
 protected:
  verify_ctx ctx{};
  qos_client_target tgt{};
  qos_client_verify_params params{};

  // The ASSERTs in here leave this function, not the test that called it. After a failed platform
  // setting the rest of the set-up is skipped while the caller carries on with its row.
  void apply(const Env &e, uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    set_syspro("qosea_get_is_rm_in_sdk", e.rm_in_sdk);
    set_syspro("qosea_get_hybrid_classification", e.hybrid);
    set_syspro("qosea_get_tcam_based_classification", e.tcam);
    ASSERT_EQ(hostos_platform_set("centralized", e.centralized ? "1" : "0"), 0);
    ASSERT_EQ(hostos_platform_set("gen2", e.etm ? "1" : "0"), 0);
    ASSERT_EQ(hostos_platform_set("native_mode", e.etm ? "1" : "0"), 0);
    qosea_tm_reset_for_test();
    put_global("ingress_qos_model", e.peering ? 1 : 0);
    // The verifiers add to mark_types, match_flags and is_tc_range as they go, so a row that kept
    // the old context would be judged by its predecessor's items.
    ctx = verify_ctx{};
    ctx.ea_intf_type = ea_type;
    ctx.queuing = e.etm ? 1 : 0;
    ctx.is_cem = e.cem ? 1 : 0;
    ctx.cem_ifh = kMain;
    ctx.sha_pol_per_class_stats = e.sha_stats ? 1 : 0;
    tgt = target(e.etm ? kEtmMain : kMain, e.dir);
    params = qos_client_verify_params{1000000, 4, 0, e.dir};
  }
  // The verifier's answer as the client sees it: 0 accepted, else the code it wrote (the answer must be 1 then).
  static uint32_t outcome(int answer, uint32_t status) {
    // An accepting answer with a non-zero status becomes 0xdead, a value no row expects, so a
    // verifier that accepts but leaves a code behind fails its row. An answer that is neither
    // accept nor refuse is folded into 0xbad0000; 22, for example, would come out as 0xbad0016. In
    // both cases the failure message shows what went wrong.
    if (answer == QOS_CLIENT_VERIFY_ACCEPT) return status == 0 ? 0 : 0xdeadu;
    return answer == QOS_CLIENT_VERIFY_REFUSE ? status : 0xbad0000u | static_cast<uint32_t>(answer);
  }
  uint32_t mark_call(uint32_t type, uint16_t value) {
    plwkr_mark_entry_t e{type, 0, value, 0};
    // Starts at a non-zero value so that an accepting verifier has to clear it; otherwise
    // outcome() turns the 0x77 into 0xdead. The match and action helpers do the same.
    uint32_t status = 0x77;
    const int answer = dpa_qosea_mark_type_verify(&tgt, &params, nullptr, &e, &status, &ctx);
    return outcome(answer, status);
  }
  uint32_t match_call(uint32_t type, plwkr_match_values_t *mv) {
    uint32_t status = 0x77;
    const int answer = dpa_qosea_match_type_verify(&tgt, &params, nullptr, type, nullptr, mv, &status, &ctx);
    return outcome(answer, status);
  }
  uint32_t action_call(uint32_t level, uint32_t type, void *data) {
    uint32_t status = 0x77;
    const int answer = dpa_qosea_action_type_verify(&tgt, &params, level, type, nullptr, data, &status, &ctx);
    return outcome(answer, status);
  }
  // The first traffic class too large to mark, taken from resolver context 0 as its number of
  // class slots minus 1, so the rows follow the real limit. Without a context it returns 0, which
  // the ASSERT_GT in the mark test then stops.
  static uint32_t tc_usage_size() {
    resolver_ctx *r = nullptr;
    EXPECT_EQ(dpa_qosea_resolver_context_get(0, &r), 0u);
    return r != nullptr ? r->num_class_slots - 1 : 0;
  }
};

TEST_F(VerifyRules, MarkTypes) {
  Env in, eg, eg_rm, eg_central, eg_etm, in_peer, eg_peer, cem_eg, cem_in, in_sha, other;
  eg.dir = eg_rm.dir = eg_central.dir = eg_etm.dir = eg_peer.dir = cem_eg.dir = kEg;
  eg_rm.rm_in_sdk = true;
  eg_central.centralized = true;
  eg_etm.etm = true;
  in_peer.peering = eg_peer.peering = true;
  cem_eg.cem = cem_in.cem = true;
  in_sha.sha_stats = true;
  other.dir = 2;
  const uint32_t size = tc_usage_size();
  ASSERT_GT(size, 1u);
  const uint16_t big_tc = static_cast<uint16_t>(size);
  struct Row {
    const char *what;
    Env env;
    uint32_t type;
    uint16_t value;
    // The codes tell the reasons apart. 0x4f9bc400 is the refusal on egress, and also that of a
    // traffic class at the limit; 0x4f9bc600 comes from peering or shared-policer statistics on
    // ingress; 0x4f9bc800 means an unsupported type; 0x4f84e600 is a type CEM does not take.
    // Qos-groups on ingress stop at 7, with 0x4f9ade00 for 8.
    uint32_t code;
  } rows[] = {
      {"DSCP on ingress", in, PLWKR_MARK_DSCP, 10, 0},
      {"DSCP on egress", eg, PLWKR_MARK_DSCP, 10, 0x4f9bc400u},
      {"DSCP on egress, resource manager in the SDK", eg_rm, PLWKR_MARK_DSCP, 10, 0},
      {"precedence on egress", eg, PLWKR_MARK_PREC, 3, 0x4f9bc400u},
      {"EXP topmost on egress, distributed", eg, PLWKR_MARK_MPLS_EXP_TOPMOST, 1, 0x4f9bc400u},
      {"EXP topmost on egress, centralized", eg_central, PLWKR_MARK_MPLS_EXP_TOPMOST, 1, 0},
      {"EXP topmost on ingress with peering", in_peer, PLWKR_MARK_MPLS_EXP_TOPMOST, 1, 0x4f9bc600u},
      {"EXP topmost on egress ETM", Env{kEg, true, false, false, true}, PLWKR_MARK_MPLS_EXP_TOPMOST, 1, 0x4f9bc400u},
      {"EXP imposition on egress, resource manager in the SDK", eg_rm, PLWKR_MARK_MPLS_EXP_IMPOSITION, 1,
       0x4f9bc400u},
      {"EXP imposition on egress with peering", eg_peer, PLWKR_MARK_MPLS_EXP_IMPOSITION, 1, 0x4f9bc400u},
      {"EXP imposition on ingress with peering", in_peer, PLWKR_MARK_MPLS_EXP_IMPOSITION, 1, 0},
      {"EXP imposition on egress ETM", eg_etm, PLWKR_MARK_MPLS_EXP_IMPOSITION, 1, 0x4f9bc400u},
      {"EXP imposition on egress", eg, PLWKR_MARK_MPLS_EXP_IMPOSITION, 1, 0},
      {"qos-group on egress", eg, PLWKR_MARK_QOS_GROUP, 1, 0x4f9bc400u},
      {"qos-group 7 on ingress", in, PLWKR_MARK_QOS_GROUP, 7, 0},
      {"qos-group 8 on ingress", in, PLWKR_MARK_QOS_GROUP, 8, 0x4f9ade00u},
      {"qos-group 9 in another direction", other, PLWKR_MARK_QOS_GROUP, 9, 0},
      {"discard class on egress", eg, PLWKR_MARK_DISCARD_CLASS, 1, 0x4f9bc400u},
      {"discard class on egress ETM", eg_etm, PLWKR_MARK_DISCARD_CLASS, 1, 0},
      {"discard class on ingress with peering", in_peer, PLWKR_MARK_DISCARD_CLASS, 1, 0x4f9bc600u},
      {"discard class on ingress", in, PLWKR_MARK_DISCARD_CLASS, 1, 0},
      {"COS on ingress with peering", in_peer, PLWKR_MARK_COS, 1, 0x4f9bc600u},
      {"COS on egress ETM", eg_etm, PLWKR_MARK_COS, 1, 0x4f9bc400u},
      {"inner COS on egress", eg, PLWKR_MARK_COS_INNER, 1, 0},
      {"DEI on ingress", in, PLWKR_MARK_DEI, 1, 0},
      {"forward class on egress", eg, PLWKR_MARK_FORWARD_CLASS, 1, 0x4f9bc400u},
      {"forward class with shared-policer statistics", in_sha, PLWKR_MARK_FORWARD_CLASS, 1, 0x4f9bc600u},
      {"forward class on ingress", in, PLWKR_MARK_FORWARD_CLASS, 1, 0},
      {"traffic class on egress", eg, PLWKR_MARK_TRAFFIC_CLASS, 1, 0x4f9bc400u},
      {"traffic class on egress ETM", eg_etm, PLWKR_MARK_TRAFFIC_CLASS, 1, 0},
      {"traffic class at the usage array's size", in, PLWKR_MARK_TRAFFIC_CLASS, big_tc, 0x4f9bc400u},
      {"traffic class just below it", in, PLWKR_MARK_TRAFFIC_CLASS, static_cast<uint16_t>(size - 1), 0},
      {"DSCP tunnel", in, PLWKR_MARK_DSCP_TUNNEL, 1, 0x4f9bc800u},
      {"an unknown type below 32", in, 31, 1, 0x4f9bc800u},
      {"type 40", in, 40, 1, 0x4f9bc800u},
      {"a walker variable as the type", in, PLWKR_VAR_U32(1), 1, 0x4f9bc800u},
      {"CEM: EXP topmost follows its rule", Env{kEg, false, true, false, false, true}, PLWKR_MARK_MPLS_EXP_TOPMOST, 1,
       0},
      {"CEM: EXP topmost on egress, distributed", cem_eg, PLWKR_MARK_MPLS_EXP_TOPMOST, 1, 0x4f9bc400u},
      {"CEM: traffic class on egress", cem_eg, PLWKR_MARK_TRAFFIC_CLASS, 1, 0x4f9bc400u},
      {"CEM: traffic class on ingress", cem_in, PLWKR_MARK_TRAFFIC_CLASS, 1, 0},
      {"CEM: COS", cem_in, PLWKR_MARK_COS, 1, 0x4f84e600u},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    apply(r.env);
    EXPECT_EQ(mark_call(r.type, r.value), r.code);
    // Every type the mark_types word has a bit for is recorded, refused or not; a larger one touches nothing.
    EXPECT_EQ(ctx.mark_types, r.type < 32 ? 1u << r.type : 0u);
  }
}

TEST_F(VerifyRules, MarksCollectTheirTypesAndDscpCodePoints) {
  apply(Env{});
  EXPECT_EQ(mark_call(PLWKR_MARK_DSCP, 10), 0u);
  // Collected as a DSCP code point, 3 * 8 = 24, so bit 24 of marked_dscp_mask is set, while
  // mark_types still records it as a precedence mark.
  EXPECT_EQ(mark_call(PLWKR_MARK_PREC, 3), 0u);
  EXPECT_EQ(mark_call(PLWKR_MARK_DSCP, 70), 0u);  // taken modulo 64
  EXPECT_EQ(mark_call(PLWKR_MARK_QOS_GROUP, 2), 0u);
  EXPECT_EQ(ctx.mark_types, (1u << PLWKR_MARK_DSCP) | (1u << PLWKR_MARK_PREC) | (1u << PLWKR_MARK_QOS_GROUP));
  EXPECT_EQ(ctx.marked_dscp_mask, (1ull << 10) | (1ull << 24) | (1ull << 6));
  // Without a verification context the mark verifier answers 22 and writes status 0.
  plwkr_mark_entry_t e{PLWKR_MARK_DSCP, 0, 1, 0};
  // Starts at 5 so that the check for 0 proves the verifier wrote the status even though it had no
  // context to work with.
  uint32_t status = 5;
  EXPECT_EQ(dpa_qosea_mark_type_verify(&tgt, &params, nullptr, &e, &status, nullptr), 22);
  EXPECT_EQ(status, 0u);
}

TEST_F(VerifyRules, IngressMatchTypes) {
  // Each entry is a first and a last value, with a last value of 0 for a single one; {40, 0} is
  // qos-group 40.
  plwkr_match_u16_range_t qg1[] = {{1, 0}}, qg0[] = {{0, 0}}, qg40[] = {{40, 0}};
  plwkr_match_u8_range_t tc1[] = {{1, 0}}, tc2[] = {{1, 0}, {2, 0}};
  // The second list puts a good prefix of 48 before the 65, so its row passes its check only if
  // entries after the first are looked at too.
  plwkr_match_ipv6_t v6ok[] = {{{0x20, 0x01}, 64, 0}}, v6long[] = {{{0x20, 0x01}, 48, 0}, {{0x20, 0x01}, 65, 0}};
  plwkr_match_values_t none{0, 0, nullptr};
  plwkr_match_values_t mqg1{1, 0, qg1}, mqg0{1, 0, qg0}, mqg40{1, 0, qg40};
  plwkr_match_values_t mtc1{1, 0, tc1}, mtc2{2, 0, tc2};
  plwkr_match_values_t mv6ok{1, 0, v6ok}, mv6long{2, 0, v6long};
  Env in, in_peer, in_tcam, etm, other;
  in_peer.peering = true;
  in_tcam.tcam = true;
  etm.dir = kEg;
  etm.etm = true;
  other.dir = 2;
  constexpr uint32_t l3 = DNX_QOSEA_L3_MAIN_IF, l3sub = DNX_QOSEA_L3_SUB_IF, l2 = DNX_QOSEA_L2_MAIN_IF,
                     bundle = DNX_QOSEA_BUNDLE_IF;
  struct Row {
    const char *what;
    Env env;
    uint32_t ea_type;
    uint32_t type;
    plwkr_match_values_t *mv;
    uint32_t tcam_type;   // the NPU object's TCAM type (2: QPPB with qos-groups below 32)
    // An ETM traffic-class match passes two gates. Without the short profile even a single value
    // gets 0x4f84ce00; with it one value is accepted, and the two values 1 and 2 get 0x4f9ae400.
    bool short_etm;
    bool l2_dest;
    // For qos-groups the rows differ in one condition at a time. With TCAM type 2 an L3 port or a
    // bundle accepts group 1, while the bundle refuses 0 and 40 and an L2 port refuses 1 as well.
    // With peering, group 0 passes although the TCAM type is 0.
    uint32_t code;
  } rows[] = {
      {"DSCP on an L3 port", in, l3, 15, &none, 0, false, false, 0},
      {"DSCP on an L2 port without TCAM", in, l2, 15, &none, 0, false, false, 0x4f9bc000u},
      {"IPv4 DSCP on an L2 port with TCAM", in_tcam, l2, 1, &none, 0, false, false, 0},
      {"EXP on an L2 port with peering", in_peer, l2, 20, &none, 0, false, false, 0},
      {"an ACL on an L2 port without TCAM", in, l2, 47, &none, 0, false, false, 0x4f9bc000u},
      {"an ACL with peering", in_peer, l3, 48, &none, 0, false, false, 0x4f9bc200u},
      {"an ACL", in, l3, 47, &none, 0, false, false, 0},
      {"MPLS disposition", in, l3, 24, &none, 0, false, false, 0},
      {"VLAN on an L3 sub-interface", in, l3sub, 31, &none, 0, false, false, 0x4f9bbe00u},
      {"inner DEI on a bundle sub-interface", in, DNX_QOSEA_BUNDLE_SUB_IF, 30, &none, 0, false, false, 0x4f9bbe00u},
      {"inner COS with peering", in_peer, l3, 28, &none, 0, false, false, 0x4f9bc200u},
      {"inner VLAN on an L2 sub-interface", in, DNX_QOSEA_L2_SUB_IF, 32, &none, 0, false, false, 0},
      {"COS with peering", in_peer, l3, 27, &none, 0, false, false, 0x4f9bc200u},
      {"protocol", in, l3, 17, &none, 0, false, false, 0},
      {"qos-group with peering", in_peer, l3, 39, &mqg0, 0, false, false, 0},
      {"qos-group 0 on a bundle", in, bundle, 39, &mqg0, 2, false, false, 0x4f9bc200u},
      {"qos-group 1 on a bundle", in, bundle, 39, &mqg1, 2, false, false, 0},
      {"qos-group 40 on a bundle", in, bundle, 39, &mqg40, 2, false, false, 0x4f9bc200u},
      {"qos-group 1 on a port without QPPB", in, l3, 39, &mqg1, 0, false, false, 0x4f9bc200u},
      {"qos-group 1 on a port with QPPB", in, l3, 39, &mqg1, 2, false, false, 0},
      {"qos-group 1 on an L2 port", in, l2, 39, &mqg1, 2, false, false, 0x4f9bc200u},
      {"traffic class on ingress", in, l3, 40, &mtc1, 0, false, false, 0x4f9bc200u},
      {"traffic class, ETM without short ETM", etm, l3, 40, &mtc1, 0, false, false, 0x4f84ce00u},
      {"traffic class, ETM, one value", etm, l3, 40, &mtc1, 0, true, false, 0},
      {"traffic class, ETM, two values", etm, l3, 40, &mtc2, 0, true, false, 0x4f9ae400u},
      {"destination IPv4 without the L2 feature", in, l3, 63, &none, 0, false, false, 0x4f9bc200u},
      {"destination IPv4", in, l3, 63, &none, 0, false, true, 0},
      {"destination IPv6 prefix 64", in, l3, 65, &mv6ok, 0, false, true, 0},
      {"destination IPv6 prefix 65", in, l3, 65, &mv6long, 0, false, true, 0x4f84da00u},
      {"match any", in, l3, 98, &none, 0, false, false, 0},
      {"an unknown type", in, l3, 50, &none, 0, false, false, 0x4f9bc200u},
      {"another direction takes the ingress rules", other, l3, 50, &none, 0, false, false, 0x4f9bc200u},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    apply(r.env, r.ea_type);
    put_tcam_type(r.tcam_type);
    put_global("qos_ipv6_short_etm_profile", r.short_etm ? 1 : 0);
    // Placed after the row's globals and before the call, so that anything the verifiers set up
    // anew is set up from this row's values.
    qosea_verify_reset_for_test();
    set_feature("dpa_qosea_is_l2_match_dest_addr_v4v6_enabled", r.l2_dest);
    EXPECT_EQ(match_call(r.type, r.mv), r.code);
  }
  // Destination addresses are refused on a second-generation ASIC.
  apply(in);
  set_feature("dpa_qosea_is_l2_match_dest_addr_v4v6_enabled", 1);
  // Has to follow apply(), which writes gen2 itself from the etm switch and would undo this. The
  // feature is switched on as well, so the refusal can come from the ASIC generation alone.
  ASSERT_EQ(hostos_platform_set("gen2", "1"), 0);
  EXPECT_EQ(match_call(63, &none), 0x4f9bc200u);
}

TEST_F(VerifyRules, EgressMatchTypes) {
  // An egress qos-group match must be one single value from 1 to 7. Group 0 and an empty list
  // share 0x4f9ab800, the range 3-5 and the two entries 3 and 4 share 0x4f9aec00, and group 8 is
  // over the limit with 0x4f9adc00.
  plwkr_match_u16_range_t qg0[] = {{0, 0}}, qg3[] = {{3, 0}}, qg35[] = {{3, 5}}, qg8[] = {{8, 0}},
                          qg34[] = {{3, 0}, {4, 0}};
  plwkr_match_values_t none{0, 0, nullptr};
  plwkr_match_values_t mqg0{1, 0, qg0}, mqg3{1, 0, qg3}, mqg35{1, 0, qg35}, mqg8{1, 0, qg8}, mqg34{2, 0, qg34};
  Env eg, eg_hybrid;
  eg.dir = eg_hybrid.dir = kEg;
  eg_hybrid.hybrid = true;
  struct Row {
    const char *what;
    Env env;
    uint32_t type;
    plwkr_match_values_t *mv;
    uint32_t code;
  } rows[] = {
      {"DSCP without hybrid classification", eg, 15, &none, 0x4f9bba00u},
      {"precedence with hybrid classification", eg_hybrid, 16, &none, 0},
      {"EXP with hybrid classification", eg_hybrid, 20, &none, 0},
      {"qos-group 0", eg, 39, &mqg0, 0x4f9ab800u},
      {"qos-group with no value", eg, 39, &none, 0x4f9ab800u},
      {"qos-group range 3-5", eg, 39, &mqg35, 0x4f9aec00u},
      {"two qos-groups", eg, 39, &mqg34, 0x4f9aec00u},
      {"qos-group 8", eg, 39, &mqg8, 0x4f9adc00u},
      {"qos-group 3", eg, 39, &mqg3, 0},
      {"discard class with hybrid classification", eg_hybrid, 41, &none, 0x4f9bba00u},
      {"discard class", eg, 41, &none, 0},
      {"match any", eg, 98, &none, 0},
      {"COS", eg, 27, &none, 0x4f9bba00u},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    apply(r.env);
    EXPECT_EQ(match_call(r.type, r.mv), r.code);
    // The flag is set for an accepted discard class and stays 0 for one refused under hybrid
    // classification, unlike mark_types, which records refused marks as well.
    EXPECT_EQ(ctx.match_discard_class, r.type == 41 && r.code == 0 ? 1u : 0u);
  }
}

// Egress traffic-class matches, several criteria in one verification: match_flags and is_tc_range carry.
TEST_F(VerifyRules, EgressTrafficClassSequences) {
  using R = std::vector<plwkr_match_u8_range_t>;
  struct Step {
    R values;
    uint32_t code;
  };
  struct Row {
    const char *what;
    bool centralized;
    std::vector<Step> steps;
    // Bit n stands for traffic class n, so 3 and 5 give 0x08 | 0x20 = 0x28. A refused single value
    // adds nothing, but a multi-value match records its values one by one until it is refused: {0,
    // 6} leaves 0x41, {0, 200} just 0x01, and {0, 2} after an earlier 2 adds bit 0 and then stops,
    // leaving 0x05. A second multi-value criterion is turned away before it records anything, so
    // 0x03 stays as it was.
    uint8_t flags;
    // Becomes 1 once a distributed system sees a match with several values, even if that match is
    // then refused. On a centralized one such a match is refused first and leaves it 0.
    uint32_t tc_range;
  } rows[] = {
      {"single values", false, {{{{3, 0}}, 0}, {{{5, 0}}, 0}}, 0x28, 0},
      {"the same value twice", false, {{{{3, 0}}, 0}, {{{3, 0}}, 0x4f9ad800u}}, 0x08, 0},
      {"value 0 alone", false, {{{{0, 0}}, 0x4f9ab800u}}, 0, 0},
      {"value 8 alone", false, {{{{8, 0}}, 0x4f9ae400u}}, 0, 0},
      {"value 255 alone", false, {{{{255, 0}}, 0x4f9ae400u}}, 0, 0},
      {"several values with 0", false, {{{{0, 0}, {1, 0}, {2, 0}}, 0}}, 0x07, 1},
      {"several values without 0", false, {{{{1, 0}, {2, 0}}, 0x4f9ae400u}}, 0x06, 1},
      {"several values reaching 6", false, {{{{0, 0}, {6, 0}}, 0x4f9ae400u}}, 0x41, 1},
      {"several values with 200", false, {{{{0, 0}, {200, 0}}, 0x4f9ae400u}}, 0x01, 1},
      {"a second multi-value criterion", false, {{{{0, 0}, {1, 0}}, 0}, {{{0, 0}, {2, 0}}, 0x4f9ae400u}}, 0x03, 1},
      {"a value matched before", false, {{{{2, 0}}, 0}, {{{0, 0}, {2, 0}}, 0x4f9ad800u}}, 0x05, 1},
      {"centralized: one value", true, {{{{2, 0}}, 0}}, 0x04, 0},
      {"centralized: value 0", true, {{{{0, 0}}, 0x4f9ab800u}}, 0, 0},
      {"centralized: two values", true, {{{{2, 0}, {3, 0}}, 0x4f9aba00u}}, 0, 0},
      {"centralized: a range", true, {{{{2, 4}}, 0x4f9aba00u}}, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Env e;
    e.dir = kEg;
    e.centralized = r.centralized;
    // Called once for the row and not for each step, because the steps must share one context for
    // duplicates and repeated ranges to be noticed.
    apply(e);
    for (const Step &s : r.steps) {
      R values = s.values;
      plwkr_match_values_t mv{static_cast<uint32_t>(values.size()), 0, values.data()};
      EXPECT_EQ(match_call(PLWKR_MATCH_TRAFFIC_CLASS, &mv), s.code);
    }
    EXPECT_EQ(ctx.match_flags, r.flags);
    EXPECT_EQ(ctx.is_tc_range, r.tc_range);
  }
}

TEST_F(VerifyRules, ActionTypes) {
  // A two-level policy (the parent rules look at the depth), and its single-level twin.
  const PolicyMapDef two = two_levels("two", {}, {});
  const PolicyMapDef one = pmap("one", {klass("class-default", {})});
  // Both must be defined before the loop, since the rows look them up by name to get the handle
  // that goes into the context.
  ASSERT_EQ(hostos_policy::define(two), 0);
  ASSERT_EQ(hostos_policy::define(one), 0);
  plwkr_bw_data_t bwr{pct(30)};
  plwkr_police_data_t police{};
  police.conform_rate = kbps(100);
  plwkr_police_data_t pps_police = police;
  pps_police.conform_rate = pps(100);
  struct Row {
    const char *what;
    Env env;
    const char *policy;
    uint32_t ea_type;
    const char *syspro;  // a switch set to 1 for the row
    // Level 0 is the parent and level 1 the child. Parent bandwidth remaining meets two gates in
    // turn: on a main interface or bundle it gets 0x4f9b2a00 unless the main-interface switch is
    // on, and then 0x4f84c200 unless parent bandwidth is supported. The row with just the first
    // switch on therefore moves from the first code to the second, while a sub-interface starts at
    // the second gate. Child and single-level rows meet neither.
    uint32_t level, type;
    void *data;
    uint32_t code;
  } rows[] = {
      {"ingress WRED", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_WRED, nullptr, 0x4f9baa00u},
      {"ingress priority", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_PRIORITY, nullptr, 0x4f9baa00u},
      {"ingress bandwidth remaining", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_BW_REMAINING, &bwr, 0x4f9baa00u},
      {"ingress minimum bandwidth", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_MIN_BW, &bwr, 0x4f9baa00u},
      {"ingress queue limit", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_QUEUE_LIMIT, nullptr, 0x4f9baa00u},
      {"ingress shape", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_SHAPE, nullptr, 0x4f9baa00u},
      {"ingress PFC", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_PFC, nullptr, 0x4f9baa00u},
      {"ingress mark", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_MARK, nullptr, 0},
      {"ingress type 200", Env{}, "one", 0, nullptr, 0, 200, nullptr, 0},
      {"ingress police on CEM", Env{kIn, false, false, false, false, true}, "one", 0, nullptr, 0,
       PLWKR_ACTION_POLICE, &police, 0x4f84e600u},
      {"ingress police", Env{}, "one", 0, nullptr, 0, PLWKR_ACTION_POLICE, &police, 0},
      {"egress bandwidth remaining, one level", Env{kEg}, "one", 0, nullptr, 0, PLWKR_ACTION_BW_REMAINING, &bwr, 0},
      {"egress parent bandwidth remaining on a main interface", Env{kEg}, "two", DNX_QOSEA_L3_MAIN_IF, nullptr, 0,
       PLWKR_ACTION_BW_REMAINING, &bwr, 0x4f9b2a00u},
      {"egress parent bandwidth remaining on a bundle", Env{kEg}, "two", DNX_QOSEA_L2_BUNDLE_IF, nullptr, 0,
       PLWKR_ACTION_BW_REMAINING, &bwr, 0x4f9b2a00u},
      {"egress parent bandwidth remaining, supported on main interfaces", Env{kEg}, "two", DNX_QOSEA_L3_MAIN_IF,
       "qosea_get_is_parent_brr_for_mainif_supported", 0, PLWKR_ACTION_BW_REMAINING, &bwr, 0x4f84c200u},
      {"egress parent bandwidth remaining on a sub-interface", Env{kEg}, "two", DNX_QOSEA_L3_SUB_IF, nullptr, 0,
       PLWKR_ACTION_BW_REMAINING, &bwr, 0x4f84c200u},
      {"egress parent bandwidth remaining, parent bandwidth supported", Env{kEg}, "two", DNX_QOSEA_L3_SUB_IF,
       "qosea_get_is_parent_bw_br_supported", 0, PLWKR_ACTION_BW_REMAINING, &bwr, 0},
      {"egress child bandwidth remaining", Env{kEg}, "two", DNX_QOSEA_L3_MAIN_IF, nullptr, 1,
       PLWKR_ACTION_BW_REMAINING, &bwr, 0},
      {"egress parent minimum bandwidth", Env{kEg}, "two", DNX_QOSEA_L3_MAIN_IF, nullptr, 0, PLWKR_ACTION_MIN_BW,
       &bwr, 0x4f84c200u},
      {"egress parent minimum bandwidth, supported", Env{kEg}, "two", DNX_QOSEA_L3_MAIN_IF,
       "qosea_get_is_parent_bw_br_supported", 0, PLWKR_ACTION_MIN_BW, &bwr, 0},
      {"egress minimum bandwidth, one level", Env{kEg}, "one", 0, nullptr, 0, PLWKR_ACTION_MIN_BW, &bwr, 0},
      {"egress police unsupported", Env{kEg}, "one", 0, nullptr, 0, PLWKR_ACTION_POLICE, &police, 0x4f9ab000u},
      {"egress police supported", Env{kEg}, "one", 0, "qosea_get_is_subif_egress_qos_supported", 0,
       PLWKR_ACTION_POLICE, &pps_police, 0},
      {"egress shape", Env{kEg}, "one", 0, nullptr, 0, PLWKR_ACTION_SHAPE, nullptr, 0},
      {"police in another direction", Env{2}, "one", 0, nullptr, 1, PLWKR_ACTION_POLICE, &pps_police, 0},
      {"WRED in another direction", Env{2}, "one", 0, nullptr, 0, PLWKR_ACTION_WRED, nullptr, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    apply(r.env, r.ea_type);
    // apply() does not touch these three switches, so they are cleared here for each row. The
    // row's own switch is turned on after that, or it would be cleared again.
    set_syspro("qosea_get_is_parent_brr_for_mainif_supported", 0);
    set_syspro("qosea_get_is_parent_bw_br_supported", 0);
    set_syspro("qosea_get_is_subif_egress_qos_supported", 0);
    if (r.syspro != nullptr) set_syspro(r.syspro, 1);
    ctx.pmaphd = hostos_policy::policy_handle(r.policy);
    EXPECT_EQ(action_call(r.level, r.type, r.data), r.code);
  }
  // A drop on egress is collected.
  apply(Env{kEg});
  // apply() has just replaced the context, and the policy handle with it, so the handle must be
  // set again before the action is verified.
  ctx.pmaphd = hostos_policy::policy_handle("one");
  EXPECT_EQ(action_call(0, PLWKR_ACTION_DROP, nullptr), 0u);
  EXPECT_EQ(ctx.drop_action, 1u);
}

TEST_F(VerifyRules, WredCurvesAndPoliceActionsDirectly) {
  plwkr_wred_range_t ranges[] = {{0, 3}};
  plwkr_wred_curve_t curve{};
  curve.type = 3;
  curve.range_count = 1;
  curve.ranges = ranges;
  curve.mark_prob = pct(5);
  uint32_t status = 9;
  apply(Env{});
  // Captures by reference, so later changes to curve, such as the missing ranges below, are seen
  // by the next call without building it again.
  const auto wred = [&]() {
    const int answer = dpa_qosea_wred_verify(&tgt, &params, nullptr, &curve, &status);
    return outcome(answer, status);
  };
  // Called directly, the WRED verifier has an ingress refusal of its own. In a whole policy the
  // action verifier answers first with 0x4f9baa00, so this code is not the one seen there.
  EXPECT_EQ(wred(), 0x4f9bb200u);
  apply(Env{kEg});
  EXPECT_EQ(wred(), 0u);
  curve.ranges = nullptr;  // a count without its ranges is no curve to read
  EXPECT_EQ(wred(), 0x4f9ba000u);
  // Police actions: the status is cleared before the answer.
  plwkr_police_action_t pa{PLWKR_POLICE_DROP, 0, 0, 0, 0};
  // Made non-zero again, since the check below could not tell a cleared status from one that was
  // already 0.
  status = 9;
  EXPECT_EQ(dpa_qosea_police_action_type_verify(&tgt, &params, nullptr, nullptr, &pa, &status),
            QOS_CLIENT_VERIFY_ACCEPT);
  EXPECT_EQ(status, 0u);
  pa.type = 0;
  EXPECT_EQ(dpa_qosea_police_action_type_verify(&tgt, &params, nullptr, nullptr, &pa, &status),
            QOS_CLIENT_VERIFY_REFUSE);
  EXPECT_EQ(status, 0x4f9bce00u);
}

}  // namespace

}  // namespace verify_rules_test
