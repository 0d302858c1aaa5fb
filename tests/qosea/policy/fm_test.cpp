// Feature-manager results: the 40-byte entry of a class as the feature manager receives it, the attach that
// happens once, the detach and the delete of a map its last user left, and the EXP of CEM interfaces.
#include "policy_world.h"
#include "qosea_cem.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_fm.h"
#include "qosea_program.h"

namespace fm_test {

namespace {

using namespace policytest;

// Filled by record_exp_set as one {interface handle, EXP} pair per call. It outlives a test, so a
// test that counts calls clears it first.
std::vector<std::vector<uint32_t>> g_exp_sets;
// Stands in for the CEM driver's callback, which is a plain function pointer and so cannot capture
// a fixture. It drops the last four arguments and returns 0, so the caller goes on as after a
// successful set.
int record_exp_set(uint32_t ifh, uint32_t exp, uint32_t, uint32_t, uint32_t, uint32_t) {
  g_exp_sets.push_back({ifh, exp});
  return 0;
}

// Most tests here skip the policy walk: encoding_record gives the record, leaf a class, set_mark
// its marks, and encode runs the per-class encoder on a local buffer. The later tests go through
// policy add and remove and ask the simulated feature manager what it holds.
class Results : public PolicyWorld {
 protected:
  // A record of four classes, one level, ready for encoding.
  if_qos *encoding_record() {
    if_qos *r = world_record(kMain, 0, 0, DNX_QOSEA_L3_MAIN_IF, nullptr, 0, kMain);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    // The class count bounds the valid class ids, 1 to 4, and is the base of the offsets in an
    // entry: offset = num_classes - index - 1.
    r->num_classes = 4;
    r->max_hierarchy = 1;
    return r;
  }
  // Returns a class the caller must release with dpa_qosea_class_info_free, or null once the
  // allocation has already been reported as a failure.
  static class_info *leaf(uint32_t id) {
    class_info *c = nullptr;
    EXPECT_EQ(dpa_qosea_class_info_alloc(&c, 0), 0u);
    if (c == nullptr) return nullptr;
    c->class_id = id;
    c->class_flags = QOSEA_CF_LEAF;
    // The two indexes differ so that their offsets do too, 4 - 1 - 1 = 2 for the policer and 4 - 2
    // - 1 = 1 for the statistics; an encoder that swapped them would be noticed.
    c->policer_index = 1;
    c->stats_index = 2;
    return c;
  }
  // Can be called repeatedly on one class: the action bit is or-ed in, so earlier actions stay,
  // and each platform mark type has its own entry in the mark record.
  static void set_mark(class_info *c, uint32_t pd, uint32_t value) {
    c->mqc_action |= QOSEA_AF_MARK;
    c->mark_rec.entries[pd] = {1, 0, value};
  }
  // The entry the class encodes into slot class_id - 1 of a four-entry buffer.
  static uint32_t encode(if_qos *r, class_info *c, dpa_qosea_result_entry out[4]) {
    // Tests reuse one buffer for many encodings. Clearing it first means that a non-zero valid
    // word can only come from this call, which the checks for untouched slots depend on.
    memset(out, 0, 4 * sizeof(dpa_qosea_result_entry));
    dpa_qosea_results_ctx ctx{r, sizeof(dpa_qosea_result_entry), out};
    return dpa_qosea_results_per_class_encode(c, &ctx);
  }
};

TEST_F(Results, MarksAreEncodedWithTheirValidBits) {
  if_qos *r = encoding_record();
  ASSERT_NE(r, nullptr);
  // Bits 0x1000 and 0x0001 are in each row's valid word, even without a traffic-class mark; the
  // marks add theirs. DSCP adds 0x4 and discard class 0x2, so both give 0x1007. Precedence 5
  // shares the DSCP byte as 5 << 3 = 40. QoS group 300 is 0x12C, whose low byte is 44. For a CEM
  // class the topmost EXP byte is still written, but its bit 0x8 stays off.
  const struct {
    const char *name;
    std::vector<std::pair<uint32_t, uint32_t>> marks;  // platform mark type, value
    uint32_t mpls_disp, ple;
    uint16_t valid;
    size_t offset;  // a byte to check
    uint8_t value;
  } rows[] = {
      {"dscp and discard class", {{1, 46}, {6, 2}}, 0, 0, 0x1007, 8, 46},
      {"discard class byte", {{1, 46}, {6, 2}}, 0, 0, 0x1007, 7, 2},
      {"precedence", {{2, 5}}, 0, 0, 0x1005, 8, 40},
      {"dscp under MPLS disposition", {{1, 10}}, 1, 0, 0x1405, 8, 10},
      {"EXP topmost", {{3, 4}}, 0, 0, 0x1009, 9, 4},
      {"EXP topmost of a CEM class", {{3, 4}}, 0, 1, 0x1001, 9, 4},
      {"EXP imposition", {{4, 6}}, 0, 0, 0x1041, 10, 6},
      {"QoS group", {{5, 300}}, 0, 0, 0x1101, 4, 44},  // the low byte
      {"COS", {{7, 3}}, 0, 0, 0x1021, 12, 3},
      {"inner COS", {{8, 2}}, 0, 0, 0x1011, 11, 2},
      {"DEI", {{11, 1}}, 0, 0, 0x1081, 13, 1},
      {"traffic class", {{12, 5}}, 0, 0, 0x1001, 5, 5},
      {"forward class", {{13, 7}}, 0, 0, 0x1201, 6, 7},
      {"tunnel marks are not the feature manager's", {{9, 12}, {10, 3}}, 0, 0, 0x1001, 8, 0},
  };
  for (const auto &row : rows) {
    // Class id 2 is neither the first nor the last slot, so a write one place too low or too high
    // lands in an entry that is checked below.
    class_info *c = leaf(2);
    ASSERT_NE(c, nullptr);
    for (const auto &m : row.marks) set_mark(c, m.first, m.second);
    c->mpls_disp_match = row.mpls_disp;
    c->is_ple = row.ple;
    dpa_qosea_result_entry e[4];
    ASSERT_EQ(encode(r, c, e), 0u) << row.name;
    EXPECT_EQ(e[1].valid, row.valid) << row.name;
    // Read by byte offset and not by field name, because the position of each value in the 40
    // bytes is what is being checked.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&e[1])[row.offset], row.value) << row.name;
    EXPECT_EQ(e[1].policer_offset, 2u) << row.name;  // 4 - 1 - 1
    EXPECT_EQ(e[1].stats_offset, 1u) << row.name;    // 4 - 2 - 1
    EXPECT_EQ(e[1].max_hierarchy, 1u) << row.name;
    // Only the class's own slot is written.
    for (int i : {0, 2, 3}) EXPECT_EQ(e[i].valid, 0u) << row.name;
    dpa_qosea_class_info_free(c);
  }
}

// One record and one class pass through all the modes, so the switches of a step are put back
// before the next one; a mode left on would add its bit to the valid words that follow.
TEST_F(Results, ModeFlagsDecideTheDefaultsPolicerFieldsAndFlags) {
  if_qos *r = encoding_record();
  ASSERT_NE(r, nullptr);
  class_info *c = leaf(1);
  ASSERT_NE(c, nullptr);
  dpa_qosea_result_entry e[4];

  r->qos_group_set = 1;  // QoS group 0 becomes valid outside the SDK
  ASSERT_EQ(encode(r, c, e), 0u);
  // 0x1001 plus 0x0100, the bit a QoS group mark sets, although this class has no mark at all.
  EXPECT_EQ(e[0].valid, 0x1101u);
  r->qos_group_set = 0;

  // A shared policer without per-class statistics is named by the statistics index.
  r->has_shared_policer = 1;
  // The offset now comes from the statistics index, 4 - 2 - 1 = 1, and bit 0x0800 is added. Once
  // per-class statistics are on, the policer index counts again, 4 - 1 - 1 = 2, and the bit is
  // gone.
  c->shared_pol_role = 1;
  ASSERT_EQ(encode(r, c, e), 0u);
  EXPECT_EQ(e[0].valid, 0x1801u);
  EXPECT_EQ(e[0].policer_offset, 1u);
  r->sha_pol_class_stats = 1;
  ASSERT_EQ(encode(r, c, e), 0u);
  EXPECT_EQ(e[0].valid, 0x1001u);
  EXPECT_EQ(e[0].policer_offset, 2u);
  r->has_shared_policer = r->sha_pol_class_stats = 0;
  c->shared_pol_role = 0;

  // Drop and random-detect with ECN mark the map.
  uint16_t handle = 0;
  // A compiled map is needed here because encoding drop and ECN also sets flags on the map behind
  // the record's handle, and those are read back below.
  ASSERT_EQ(dpa_fm_compile_policymap("flags", 0, 0, &handle), 0);
  r->fm_policy_handle = handle;
  c->mqc_action = QOSEA_AF_DROP | QOSEA_AF_WRED;
  c->ecn = 1;
  ASSERT_EQ(encode(r, c, e), 0u);
  EXPECT_EQ(e[0].drop, 1u);
  EXPECT_EQ(e[0].ecn, 1u);
  int tc_flag = 0, drop_flag = 0;
  ASSERT_EQ(hostos_featmgr_ctl_map(handle, nullptr, 0, nullptr, nullptr, &tc_flag, &drop_flag), 0);
  EXPECT_EQ(tc_flag, 1);
  EXPECT_EQ(drop_flag, 1);
  // Makes the feature manager refuse the drop flag with 7; the encoder has to hand that code back
  // unchanged.
  ASSERT_EQ(hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_SET_DROP, HOSTOS_CTL_ANY, 7, 0, 1), 0);
  EXPECT_EQ(encode(r, c, e), 7u);

  // Policers in the SDK: meter offset and police flag, no defaults.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);
  c->mqc_action = QOSEA_AF_POLICE;
  c->meter_offset = 9;
  ASSERT_EQ(encode(r, c, e), 0u);
  // Only 0x1000 is left: in this mode even the traffic-class bit 0x0001, present in the modes
  // before, is not set by default.
  EXPECT_EQ(e[0].valid, 0x1000u);
  EXPECT_EQ(e[0].meter_offset, 9u);
  EXPECT_EQ(e[0].police, 1u);
  dpa_qosea_class_info_free(c);
}

TEST_F(Results, StoredIndexesOutsideTheRecordAreRefused) {
  if_qos *r = encoding_record();
  ASSERT_NE(r, nullptr);
  dpa_qosea_result_entry e[4];
  // The slot is class_id - 1, so with four classes id 0 would wrap below the buffer, 5 is the
  // first one past it, and the last value is the extreme.
  for (uint32_t id : {0u, 5u, 0xFFFFFFFFu}) {
    class_info *c = leaf(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(encode(r, c, e), 0x4F9B8200u) << id;
    // The buffer was zeroed before the call, so zero valid words show that the refusal came before
    // any entry was marked valid.
    for (const auto &x : e) EXPECT_EQ(x.valid, 0u) << id;
    dpa_qosea_class_info_free(c);
  }
  // The peering policer id is read only inside the record's table.
  const uint32_t key = 0, one = 1;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("global"), &key, sizeof key, "ingress_qos_model", 0, &one, sizeof one), 0);
  qosea_tm_reset_for_test();
  std::vector<uint32_t> ids = {70, 71, 72, 73};
  // The table is read as consecutive 32-bit ids. It is the test's own vector, not the record's
  // memory, so the pointer is taken out again before the test ends.
  r->peering_pol_table = reinterpret_cast<dpa_qosea_pol_block *>(ids.data());
  class_info *c = leaf(1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(encode(r, c, e), 0u);
  // Policer index 1 of four classes gives table index 4 - 1 - 1 = 2, which holds 72.
  EXPECT_EQ(e[0].policer_id, 72u);
  // With four classes, index 3 is the last that fits; 4 would give 4 - 4 - 1 = -1, which wraps in
  // unsigned arithmetic.
  c->policer_index = 4;
  EXPECT_EQ(encode(r, c, e), 0x4F9B8200u);
  r->peering_pol_table = nullptr;
  EXPECT_EQ(encode(r, c, e), 0x4F9B8200u);
  dpa_qosea_class_info_free(c);
  EXPECT_EQ(dpa_qosea_results_per_class_encode(nullptr, nullptr), 0x4F9B8200u);
}

TEST_F(Results, TheFeatureManagerHoldsTheEntriesOfAnIngressPolicy) {
  // One mark action carries both marks.
  ClassDef gold = klass("gold", {police(kbps(2000000)),
                                 hostos_policy::action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, 3, 0},
                                                             plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 46, 0}})});
  gold.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{46, 46}})};
  const PolicyMapDef def = pmap("golden", {gold, cdef({police(kbps(500000)), tc(0), hostos_policy::action_plain(PLWKR_ACTION_DROP)})});
  npu_ctx *ctx = world_npu(0);
  if_qos *r = record(def, kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
  ASSERT_EQ(r->num_classes, 2u);
  ASSERT_EQ(r->max_hierarchy, 1u);
  uint8_t e[2][40];
  // The slot number is part of the query: slot 0 belongs to class id 1 and slot 1 to class id 2.
  for (size_t i = 0; i < 2; ++i)
    ASSERT_EQ(hostos_featmgr_ctl_result(kMain, 0, 0, 0, r->fm_policy_handle, 0, 0, i, e[i]), 0) << i;
  const class_info *g = find_class(r, "gold"), *d = find_class(r, "class-default");
  ASSERT_TRUE(g && d);
  ASSERT_EQ(g->class_id, 1u);
  // Computed from the indexes the walk gave the classes, with 2 - index - 1 for two classes, so
  // the test does not depend on which class got which index.
  const uint8_t gp = static_cast<uint8_t>(2 - g->policer_index - 1), gs = static_cast<uint8_t>(2 - g->stats_index - 1);
  const uint8_t dp = static_cast<uint8_t>(2 - d->policer_index - 1), ds = static_cast<uint8_t>(2 - d->stats_index - 1);
  // gold: traffic class 3 and DSCP 46 valid with the always bit; its offsets; one level.
  const uint8_t want_gold[40] = {0x05, 0x10, gp, gs, 0, 3, 0, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0,    0,    0,  0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // class-default: traffic class 0 valid, the drop word set.
  const uint8_t want_cdef[40] = {0x01, 0x10, dp, ds, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0,    0,    0,  0,  0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // Comparing all 40 bytes also catches values in fields the class should leave at zero. The valid
  // word is little-endian, so gold's 0x1005 appears as 0x05, 0x10; the drop word starts at byte 28
  // and the level count at byte 36.
  EXPECT_EQ(memcmp(e[0], want_gold, 40), 0);
  EXPECT_EQ(memcmp(e[1], want_cdef, 40), 0);
  int drop_flag = 0;
  ASSERT_EQ(hostos_featmgr_ctl_map(r->fm_policy_handle, nullptr, 0, nullptr, nullptr, nullptr, &drop_flag), 0);
  EXPECT_EQ(drop_flag, 1);
  EXPECT_EQ(dpa_qosea_policy_remove(ctx, r, 0), 0u);
}

TEST_F(Results, AttachHappensOnceAndTheMapGoesWithItsLastUser) {
  const PolicyMapDef def = ingress_policing("shared", 2);
  npu_ctx *ctx = world_npu(0);
  if_qos *a = record(def, kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  if_qos *b = record(def, kMain2, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(dpa_qosea_policy_add(ctx, a, 0, 0), 0u);
  ASSERT_EQ(dpa_qosea_policy_add(ctx, b, 0, 0), 0u);
  const uint16_t handle = a->fm_policy_handle;
  // The same map on a second interface is not compiled into a second handle; it takes another
  // reference, which is why the count below is 2.
  ASSERT_EQ(b->fm_policy_handle, handle);
  EXPECT_EQ(dpa_fm_get_policymap_ref_count(handle), 2u);

  // A second attach of the attached map changes nothing.
  const uint64_t attaches = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH);
  // Carries no entries at all. That is harmless only because the attached bit in the record ends
  // the call before anything is attached, as the unchanged call counter proves.
  const dpa_fm_results none{1, {}, 0, sizeof(dpa_qosea_result_entry), nullptr};
  EXPECT_EQ(dpa_qosea_results_apply(a, &none), 0u);
  EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH), attaches);

  ASSERT_EQ(dpa_qosea_policy_remove(ctx, a, 0), 0u);
  EXPECT_EQ(dpa_fm_get_policymap_handle("shared", 0), handle);
  EXPECT_EQ(dpa_fm_get_policymap_ref_count(handle), 1u);
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, b, 0), 0u);
  // Handle 0 means that no map of this name is known any more; the count went 2, 1, and then the
  // map was deleted.
  EXPECT_EQ(dpa_fm_get_policymap_handle("shared", 0), 0u);
}

TEST_F(Results, AFailedDetachStillClearsTheAttachedBitAndDeletesAnUnusedMap) {
  if_qos *r = record(ingress_policing("detach", 2), kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(dpa_qosea_policy_add(world_npu(0), r, 0, 0), 0u);
  const uint16_t handle = r->fm_policy_handle;
  // The map is no longer attached where the record says: the detach fails, the map has no user left.
  ASSERT_EQ(dpa_fm_detach_policymap(kMain, 0, 0, 0, handle, r->feature_name, 0, 0), 0);
  // Operation 1 is the removal. It reports the detach error but still finishes its cleanup, so the
  // record does not go on claiming an attachment and the map is not left behind without users.
  EXPECT_EQ(dpa_qosea_results_program(1, r), static_cast<uint32_t>(DPA_FM_RC_NOT_ATTACHED));
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_RESULTS_ATTACHED, 0u);
  EXPECT_EQ(dpa_fm_get_policymap_handle("detach", 0), 0u);
}

TEST_F(Results, OtherOperationsAreRefusedAndEgressQueueingHasNothingToRemove) {
  if_qos *r = encoding_record();
  ASSERT_NE(r, nullptr);
  for (uint32_t oper : {2u, 3u}) EXPECT_EQ(dpa_qosea_results_program(oper, r), 0x4F9B4400u) << oper;
  r->direction = 1;
  r->queueing = 1;
  // Set by hand although nothing is attached. If the bit is still there after the call, the egress
  // queueing case returned early instead of going through the detach, which would have cleared it.
  r->hw_status_flag = QOSEA_HW_RESULTS_ATTACHED;
  EXPECT_EQ(dpa_qosea_results_program(1, r), 0u);
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_RESULTS_ATTACHED);
  EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_DETACH), 0u);
}

TEST_F(Results, ACemInterfaceSetsItsExpMappingAndGivesBackExpFive) {
  constexpr uint32_t kCem = 0x3100;
  world_intf(kCem, "CEM0_0_0_1", 1, 0);
  ASSERT_EQ(hostos_im_set_pic(kCem, 0x10), 0);
  l2port(kCem);
  g_exp_sets.clear();
  // The operations table is global and outlives the test, so the hook is set back to null at the
  // end.
  oper_ctx.cem_driver_client_ops->exp_set = record_exp_set;
  const PolicyMapDef def = pmap("cemx", {cdef({tc(0), mark(PLWKR_MARK_MPLS_EXP_TOPMOST, 6)})});
  npu_ctx *ctx = world_npu(0);
  if_qos *r = record(def, kCem, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  r->is_cem = 1;
  // The CEM value becomes the first handle of the attachment key and the interface the second;
  // here both are the same number.
  r->cem_value = kCem;
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
  // Attached by the CEM handle with the interface as the second one, PLE flag set.
  hostos_featmgr_attachment a{};
  EXPECT_EQ(hostos_featmgr_ctl_attachment(kCem, kCem, 0, 0, r->fm_policy_handle, 0, 1, &a), 0);
  // EXP 6 now maps to the class's traffic class: another one is refused.
  EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(kCem, 6, r->ple_tc + 1u), static_cast<int>(QOSEA_CEM_EXP_MAPPED));
  ASSERT_EQ(g_exp_sets.size(), 1u);
  EXPECT_EQ(g_exp_sets[0], (std::vector<uint32_t>{kCem, 6}));
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, r, 0), 0u);
  ASSERT_EQ(g_exp_sets.size(), 2u);
  // Removal does not leave EXP 6 in the driver: it sets 5, the value the interface falls back to.
  EXPECT_EQ(g_exp_sets[1], (std::vector<uint32_t>{kCem, 5}));
  // Traffic class 7 is accepted for EXP 6 now, so the removal also released the mapping that had
  // refused another class above.
  EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(kCem, 6, 7), 0);
  oper_ctx.cem_driver_client_ops->exp_set = nullptr;
}

}  // namespace

}  // namespace fm_test
