// One class's record: the criteria of its class map in entry order, the rules that refuse a class, what the
// class record keeps, and the 1080 bytes the feature manager is handed.
#include "hostos/platform/platform_ctl.h"
#include "match_support.h"
#include "qosea_tp.h"

namespace match_class_test {

namespace {

using namespace qoseamatch;
using hostos_policy::ClassMapDef;
using hostos_policy::match_acl;
using hostos_policy::match_bytes;
using hostos_policy::match_dei;
using hostos_policy::match_mpls_disposition;
using hostos_policy::match_u16_ranges;
using hostos_policy::match_u8_ranges;

constexpr uint32_t kLeaf = QOSEA_CF_LEAF, kDefault = QOSEA_CF_DEFAULT;
// These numbers come back in the expected records as little-endian words from byte 976 on: 15
// appears as 0f000000, 27 as 1b000000 and 47 as 2f000000.
constexpr uint32_t kDscp = 15, kPrec = 16, kCos = 27, kDei = 29, kDiscard = 41, kAcl4 = 47;

class MatchClass : public MatchTest {
 protected:
  // Processes class `cname` of def into the feature manager (with add set) and answers the code.
  uint32_t process(const PolicyMapDef &def, const std::string &cname, uint32_t add = 1) {
    // A missing class is reported but does not end the helper: the null pointer goes on to the
    // call, which answers 0x4f9ba000, so both failures show up in the test.
    void *chd = cmap_of(def, cname);
    EXPECT_NE(chd, nullptr) << cname;
    return dpa_qosea_classmap_process(chd, rec, cls, 0, add);
  }
  // The record of class i of the policy as the feature manager keeps it once compiled.
  static std::vector<uint8_t> captured(const std::string &policy, size_t i) {
    // A processed class is first held as pending under its policy's name. Compiling that policy
    // yields the handle by which the stored record can be read, so the name must be the one given
    // to set_record.
    uint16_t handle = 0;
    EXPECT_EQ(dpa_fm_compile_policymap(policy.c_str(), 0, 0, &handle), 0);
    dpa_fm_match_data md{};
    uint32_t walk = 0;
    EXPECT_EQ(hostos_featmgr_ctl_class(handle, i, &md, &walk), 0);
    return bytes_of(md);
  }
  // Builds n separate criteria with one value each, not one criterion with n values, because each
  // criterion takes an entry of its own. The maximum of 0 is carried into the record as it stands.
  static std::vector<Match> dscp_values(size_t n) {
    std::vector<Match> m;
    for (size_t i = 0; i < n; ++i) m.push_back(match_u8_ranges(kDscp, {{static_cast<uint8_t>(i), 0}}));
    return m;
  }
};

TEST_F(MatchClass, EightCriteriaFillTheEightEntriesAndANinthIsRefused) {
  set_record("p8", 0);
  set_class("eight", 1, kLeaf);
  EXPECT_EQ(process(pmap("p8", {klass("eight", dscp_values(8)), klass("class-default", {})}), "eight"), 0u);
  // The layout the tests below share: policy name at 0, class name at 64, and at 129 the number
  // given to set_class, here 1.
  std::vector<std::pair<size_t, std::string>> want{{0, ascii_hex("p8")}, {64, ascii_hex("eight")},
                                                   {129, "01"}, {132, "01000000 00000000 00000000"}};
  // Eight entries of 104 bytes start at 144 and end at 144 + 832 = 976, where eight type words
  // begin. Eight more words follow at 1008 and another eight at 1040, and the last two words at
  // 1072 close the 1080 bytes. Entry 7, for example, lies at 144 + 728 = 872.
  for (size_t i = 0; i < 8; ++i) {
    char entry[32];
    snprintf(entry, sizeof entry, "01000000 %02zx00", i);
    // An entry starts with a four-byte count, here 1, followed by one byte each for the minimum
    // and maximum.
    want.push_back({144 + 104 * i, entry});
    want.push_back({976 + 4 * i, "0f000000"});
    want.push_back({1008 + 4 * i, "00000000"});
  }
  want.push_back({1072, "00000000 00000000"});
  EXPECT_EQ(captured("p8", 0), record_with(want));

  set_record("p9", 0);
  EXPECT_EQ(process(pmap("p9", {klass("nine", dscp_values(9)), klass("class-default", {})}), "nine"), 0x4f9a9400u);
  // The ninth criterion refuses the class as a whole: the eight that fit are not handed over
  // either.
  EXPECT_EQ(hostos_featmgr_ctl_pending("p9"), 0u);
}

TEST_F(MatchClass, AclNamesComeFirstThenTheNextCriterion) {
  set_record("acl", 0);
  set_class("web", 1, kLeaf);
  // One ACL criterion with three names uses three entries, each with type 47, so the DSCP
  // criterion lands in entry 3 at 144 + 3 * 104 = 456. Its 46 to 46 range reads 2e2e there.
  const auto def = pmap("acl", {klass("web", {match_acl(kAcl4, {"a1", "a2", "a3"}), match_u8_ranges(kDscp, {{46, 46}})}),
                                klass("class-default", {})});
  ASSERT_EQ(process(def, "web"), 0u);
  const std::vector<std::pair<size_t, std::string>> want{
      {0, ascii_hex("acl")},   {64, ascii_hex("web")}, {129, "01"}, {132, "01000000 00000000 00000000"},
      {144, ascii_hex("a1")},  {248, ascii_hex("a2")}, {352, ascii_hex("a3")}, {456, "01000000 2e2e"},
      {976, "2f000000 2f000000 2f000000 0f000000"},   {1008, "00000000 00000000 00000000 00000000"},
      {1072, "00000000 00000000"},
  };
  EXPECT_EQ(captured("acl", 0), record_with(want));
}

TEST_F(MatchClass, MatchAllWithoutTcamTakesOnlyCosAndDei) {
  struct Row {
    const char *what;
    bool tcam;
    std::vector<Match> matches;
    uint32_t code;
  } rows[] = {
      {"COS and DEI", false, {match_bytes(kCos, {3}), match_dei(kDei, 1)}, 0},
      {"COS, DEI and DSCP", false, {match_bytes(kCos, {3}), match_dei(kDei, 1), match_u8_ranges(kDscp, {{1, 0}})},
       0x4f9bd400u},
      {"DSCP with TCAM classification", true, {match_u8_ranges(kDscp, {{1, 0}})}, 0},
  };
  int n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Set anew for each row, because the property would otherwise keep the value of the row
    // before.
    ASSERT_EQ(hostos_syspro_set("qosea_get_tcam_based_classification", r.tcam), 0);
    // Each row has a policy name of its own, so the pending count below covers that row's class
    // alone.
    const std::string name = "ma" + std::to_string(n++);
    set_record(name, 0);
    set_class("all", 1, kLeaf);
    // The 1 given to klass is the class map's mode and makes it match-all. The rows of the other
    // tests that leave it out are not bound by the COS and DEI rule.
    EXPECT_EQ(process(pmap(name, {klass("all", r.matches, 1), klass("class-default", {})}), "all"), r.code);
    EXPECT_EQ(hostos_featmgr_ctl_pending(name.c_str()), r.code == 0 ? 1u : 0u);
  }
}

// Most refusals stand next to a row that differs in one input and passes: the direction for two
// qos-group values, the action bits for discard class, the mode for traffic class. A change to one
// rule should keep its neighbour passing.
TEST_F(MatchClass, ClassRefusals) {
  ClassMapDef nested_cos{"inner", 0, {match_bytes(kCos, {1})}};
  struct Row {
    const char *what;
    uint32_t direction, mode, mqc_action;
    bool tcam_ctx;
    std::vector<Match> matches;
    uint32_t code;
  } rows[] = {
      {"egress qos-group with two values", 1, 0, 0, false,
       {match_u16_ranges(PLWKR_MATCH_QOS_GROUP, {{1, 0}, {2, 0}})}, 0x4f9ba000u},
      {"ingress qos-group with two values", 0, 0, 0, false,
       {match_u16_ranges(PLWKR_MATCH_QOS_GROUP, {{1, 0}, {2, 0}})}, 0},
      {"drop in a class matching discard class", 1, 0, 0x400, false, {match_bytes(kDiscard, {1})}, 0x4f848400u},
      {"discard class without drop", 1, 0, 0x1, false, {match_bytes(kDiscard, {1})}, 0},
      {"MPLS disposition with a COS criterion", 0, 0, 0, false, {match_mpls_disposition(nested_cos)}, 0x4f9bd600u},
      {"an unknown match type", 0, 0, 0, false, {match_bytes(50, {1})}, 0x4f9bd600u},
      {"class-map mode 2", 0, 2, 0, false, {match_bytes(kCos, {1})}, 0x4f9bd200u},
      {"traffic class with match-all and TCAM classification", 0, 1, 0, true,
       {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 0}})}, 0x4f9b7600u},
      {"traffic class with match-any and TCAM classification", 0, 0, 0, true,
       {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 0}})}, 0},
      {"a criterion past its entry", 0, 0, 0, false, {match_u8_ranges(kDscp, std::vector<plwkr_match_u8_range_t>(51))},
       0x4f9ad400u},
  };
  // With this property off, a match-all class with a criterion other than COS or DEI is refused
  // with 0x4f9bd400. Turning it on lets the match-all traffic-class row reach the rule it is meant
  // for.
  ASSERT_EQ(hostos_syspro_set("qosea_get_tcam_based_classification", 1), 0);
  int n = 0;
  // The last row overruns its entry by arithmetic: a four-byte count and 51 ranges of two bytes
  // make 106 bytes against the 104 of an entry, while 50 ranges would fill it exactly.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The board's flag is separate from the system property set above, and the traffic-class
    // refusal is tested with both on.
    oper_ctx.board.tcam_based_classification = r.tcam_ctx ? 1 : 0;
    const std::string name = "cr" + std::to_string(n++);
    set_record(name, r.direction);
    set_class("c", 1, kLeaf, r.mqc_action);
    EXPECT_EQ(process(pmap(name, {klass("c", r.matches, r.mode), klass("class-default", {})}), "c"), r.code);
    EXPECT_EQ(hostos_featmgr_ctl_pending(name.c_str()), r.code == 0 ? 1u : 0u);
  }
}

TEST_F(MatchClass, WhatTheClassRecordKeeps) {
  // A traffic-class criterion with 1 and 3: the mask holds both, the class's traffic class is 0.
  set_record("tc", 1);
  set_class("range", 1, kLeaf);
  // A start value of 7 makes the expected 0 meaningful: it shows that processing wrote the field.
  cls->tc_val = 7;
  ASSERT_EQ(process(pmap("tc", {klass("range", {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 0}, {3, 0}})}),
                                klass("class-default", {})}),
                    "range", 0),
            0u);
  // One bit per traffic class: 1 << 1 is 2 and 1 << 3 is 8, together 0x0a.
  EXPECT_EQ(cls->match_flags, 0x0a);
  EXPECT_EQ(cls->tc_val, 0);
  EXPECT_EQ(cls->is_tc_range, 1u);
  // One value is the class's traffic class.
  set_class("one", 1, kLeaf);
  ASSERT_EQ(process(pmap("tc1", {klass("one", {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{4, 0}})}),
                                 klass("class-default", {})}),
                    "one", 0),
            0u);
  EXPECT_EQ(cls->tc_val, 4);
  EXPECT_EQ(cls->is_tc_range, 0u);
  // An egress leaf class-default gets traffic class 0; an ingress one keeps what it had.
  set_class("class-default", 1, kLeaf | kDefault);
  // The record is still the one set up with direction 1 at the top, which makes this the egress
  // case. The call to set_record further down switches to direction 0.
  ASSERT_EQ(process(pmap("cd", {klass("class-default", {})}), "class-default", 0), 0u);
  EXPECT_EQ(cls->tc_val, 0);
  set_record("cd", 0);
  set_class("class-default", 1, kLeaf | kDefault);
  ASSERT_EQ(process(pmap("cd", {klass("class-default", {})}), "class-default", 0), 0u);
  // The -1 is what the field held before the call, so it must not be read as a value that
  // processing assigns.
  EXPECT_EQ(cls->tc_val, -1);
  // A qos-group criterion leaves its first minimum.
  set_class("qg", 1, kLeaf);
  ASSERT_EQ(process(pmap("qg", {klass("qg", {match_u16_ranges(PLWKR_MATCH_QOS_GROUP, {{6, 0}, {9, 0}})}),
                                klass("class-default", {})}),
                    "qg", 0),
            0u);
  // The first range starts at 6 and the 9 of the second is ignored. Two values pass here because
  // the record is ingress; an egress one would be refused.
  EXPECT_EQ(cls->qos_group_val, 6u);
}

TEST_F(MatchClass, NestedMplsDispositionCriteria) {
  // The two nested criteria are laid out after the disposition criterion as if they were further
  // criteria of the outer class, so the outer class ends up using four entries.
  ClassMapDef nested{"inner", 0, {match_u8_ranges(kDscp, {{10, 10}}), match_bytes(kPrec, {5})}};
  set_record("mp", 0, 1);
  set_class("mpls", 2, kLeaf);
  const auto def = pmap("mp", {klass("mpls", {match_bytes(kCos, {2}), match_mpls_disposition(nested)}),
                               klass("class-default", {})});
  ASSERT_EQ(process(def, "mpls"), 0u);
  EXPECT_EQ(cls->mpls_disp_match, 1u);
  // Nothing is listed at 248 because the disposition criterion has a type word, 24 or 0x18, but no
  // data. The words at 1040 tell the levels apart: ffffffff for the two outer criteria and 1 for
  // both nested ones. The two words at 1072, zero in the other records, are 1 here.
  const std::vector<std::pair<size_t, std::string>> want{
      {0, ascii_hex("mp")},
      {64, ascii_hex("mpls")},
      {129, "02"},
      {132, "01000000 00000000 00000000"},
      {144, "01000000 02"},              // COS
      {352, "01000000 0a0a"},            // nested DSCP, entry 2 (the disposition criterion keeps entry 1)
      {456, "01000000 05"},              // nested precedence
      {976, "1b000000 18000000 0f000000 10000000"},
      {1008, "00000000 00000000 00000000 00000000"},
      {1040, "ffffffff ffffffff 01000000 01000000"},
      {1072, "01000000 01000000"},
  };
  EXPECT_EQ(captured("mp", 0), record_with(want));
  // Nested criteria count against the eight entries.
  ClassMapDef seven{"seven", 0, {}};
  // Seven nested criteria fit by themselves, but COS and the disposition criterion take one entry
  // each, and 1 + 1 + 7 = 9 exceeds the eight.
  for (uint8_t i = 0; i < 7; ++i) seven.matches.push_back(match_u8_ranges(kDscp, {{i, 0}}));
  set_record("mq", 0);
  set_class("mq", 1, kLeaf);
  EXPECT_EQ(process(pmap("mq", {klass("mq", {match_bytes(kCos, {2}), match_mpls_disposition(seven)}),
                                klass("class-default", {})}),
                    "mq"),
            0x4f9a9400u);
}

TEST_F(MatchClass, MissingInputsAndFeatureManagerRefusals) {
  set_record("mi", 0);
  set_class("c", 1, kLeaf);
  const auto def = pmap("mi", {klass("c", {match_bytes(kCos, {1})}), klass("class-default", {})});
  void *chd = cmap_of(def, "c");
  ASSERT_NE(chd, nullptr);
  EXPECT_EQ(dpa_qosea_classmap_process(nullptr, rec, cls, 0, 1), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_classmap_process(chd, nullptr, cls, 0, 1), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_classmap_process(chd, rec, nullptr, 0, 1), 0x4f9ba000u);
  // The pointer is kept and put back after the check, since the later calls in this test need the
  // class's tmp buffer.
  void *tmp = cls->tmp;
  cls->tmp = nullptr;
  EXPECT_EQ(dpa_qosea_classmap_process(chd, rec, cls, 0, 1), 0x4f9ba000u);
  cls->tmp = tmp;
  dpa_fm_match_data md;
  EXPECT_EQ(dpa_qosea_cmap_data_copy(nullptr, &md, 0, 0, cls), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_cmap_data_copy(chd, nullptr, 0, 0, cls), 0x4f9ba000u);
  // The feature manager's refusal is the class's result.
  ASSERT_EQ(hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_ADD_CLASS, HOSTOS_CTL_ANY, 0x4f90f008, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_classmap_process(chd, rec, cls, 0, 1), 0x4f90f008u);
  EXPECT_EQ(hostos_featmgr_ctl_pending("mi"), 0u);
  EXPECT_EQ(dpa_qosea_classmap_process(chd, rec, cls, 0, 1), 0u);
  EXPECT_EQ(hostos_featmgr_ctl_pending("mi"), 1u);
}

TEST_F(MatchClass, NamesAreCutToSixtyThreeCharacters) {
  // One character more than fits: the field runs from byte 64 to 127 and keeps its last byte for
  // the terminator. The policy name, at 63 characters, just fits and stays whole.
  const std::string long_class(64, 'c');
  set_record(std::string(63, 'p'), 0);
  set_class(long_class, 0, kLeaf | kDefault);
  // The class is looked up by its full 64-character name, so the cut concerns the record alone.
  ASSERT_EQ(process(pmap(std::string(63, 'p'), {klass(long_class, {match_bytes(kCos, {1})})}), long_class), 0u);
  // The byte at 129 is 00 because set_class was given 0, and the second word at 132 is 1 where the
  // ordinary classes above have 0, as this class carries kDefault.
  const std::vector<std::pair<size_t, std::string>> want{
      {0, ascii_hex(std::string(63, 'p'))},
      {64, ascii_hex(std::string(63, 'c'))},
      {129, "00"},
      {132, "01000000 01000000 00000000"},
      {144, "01000000 01"},
      {976, "1b000000"},
      {1008, "00000000"},
      {1072, "00000000 00000000"},
  };
  EXPECT_EQ(captured(std::string(63, 'p'), 0), record_with(want));
}

// The ids the QoS trace decoder reads for the rows of class-map processing and verification.
TEST(MatchTraceIds, RowsOfTheDecoder) {
  namespace tp = qosea::tp;
  // The expected ids are written out as numbers, so a changed or reordered definition fails here
  // before its traces stop matching the decoder's rows.
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::cmap_classmap_process, 0x40b000000ull},   {tp::cmap_err_ipv4_dscp, 0x20c000001ull},
      {tp::cmap_err_vlan_inner, 0x20c000016ull},     {tp::cmap_err_data_copy_input, 0x20c00000dull},
      {tp::cmap_err_max_matches, 0x10c00000full},    {tp::cmap_err_match_type, 0x10c000010ull},
      {tp::cmap_err_mode, 0x3030c000012ull},         {tp::cmap_err_add_class, 0x3040c000013ull},
      {tp::cmap_err_returns, 0x10c000014ull},        {tp::cmap_err_tc_match_all, 0xc000017ull},
      {tp::vrfy_parent_check, 0x203000000ull},       {tp::vrfy_policy_verify, 0x10203000004ull},
      {tp::vrfy_err_client_verify, 0x180604000014ull}, {tp::vrfy_err_police_actions, 0x4000019ull},
      {tp::int_err_fm_init, 0x102000201ull},         {tp::int_err_fm_enable_lookup, 0x302000202ull},
  };
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

}  // namespace

}  // namespace match_class_test
