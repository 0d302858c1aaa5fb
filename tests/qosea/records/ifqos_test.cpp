// Interface records: keys, the two indexes, the lookups and the lifecycle.
#include <string.h>

#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_bndl.h"
#include "qosea_class.h"
#include "qosea_classify.h"
#include "qosea_codes.h"
#include "qosea_fixture.h"
#include "qosea_types.h"
#include "qosea_world.h"

namespace ifqos_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kEth = 0x1000, kVirt = 0x5000, kBundle = 0x6000, kMbrA = 0x6100, kMbrB = 0x6200;

class QoseaIfQos : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    world_intf(kEth, "HundredGigE0/0/0/0", 1, 0);
    world_intf(kVirt, "tunnel-te1", HOSTOS_IM_TYPE_VIRTUAL, 0);
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
};

dpa_qosea_pol_type_info ifqos_pti(uint32_t marking, uint32_t queueing, uint32_t dual) {
  dpa_qosea_pol_type_info p{};
  p.marking = marking;
  p.queueing = queueing;
  p.dual_policy = dual;
  strcpy(p.policy_name, dual ? "dual-name" : "ignored");
  return p;
}

TEST_F(QoseaIfQos, MarkingAndQueueingRecordsAreTwoKeysOnlyWithDualPolicies) {
  ASSERT_EQ(world_up(), 0u);
  npu_ctx *ctx = world_npu(0);
  for (uint32_t dual : {1u, 0u}) {
    SCOPED_TRACE(dual);
    dpa_qosea_pol_type_info q = ifqos_pti(0, 1, dual), m = ifqos_pti(1, 0, dual);
    if_qos *rq = world_record(kEth, 1, 0, DNX_QOSEA_L3_MAIN_IF, &q);
    if_qos *rm = world_record(kEth, 1, 0, DNX_QOSEA_L3_MAIN_IF, &m);
    ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rq), 0u);
    ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rm), 0u);
    if_qos *found = nullptr;
    ASSERT_EQ(dpa_qosea_if_qos_search(ctx, kEth, 0, 0, 1, &found, &m), 0u);
    // One key without dual policies: the older record is found for both.
    EXPECT_EQ(found, dual ? rm : rq);
    ASSERT_EQ(dpa_qosea_if_qos_search(ctx, kEth, 0, 0, 1, &found, &q), 0u);
    EXPECT_EQ(found, rq);
    EXPECT_STREQ(rm->policy_name, dual ? "dual-name" : "pmap");
    EXPECT_EQ(rm->misc_status_flags & QOSEA_MISC_IN_HASH, QOSEA_MISC_IN_HASH);
    EXPECT_EQ(dpa_qosea_if_qos_remove_from_db(ctx, rm), 0u);
    EXPECT_EQ(rm->misc_status_flags & QOSEA_MISC_IN_HASH, 0u);
    EXPECT_EQ(dpa_qosea_if_qos_remove_from_db(ctx, rq), 0u);
    EXPECT_EQ(dpa_qosea_if_qos_remove_from_db(ctx, rq), 0u);  // a missing key is no error
    dpa_qosea_if_qos_free(rq);
    dpa_qosea_if_qos_free(rm);
  }
}

// A detach finds its record and, for a dual policy, the other kind's record beside it in one step; a single policy
// or a missing record looks for no sibling.
TEST_F(QoseaIfQos, ADetachFindsItsRecordAndTheDualSibling) {
  ASSERT_EQ(world_up(), 0u);
  npu_ctx *ctx = world_npu(0);
  dpa_qosea_pol_type_info q = ifqos_pti(0, 1, 1), m = ifqos_pti(1, 0, 1), single = ifqos_pti(1, 0, 0);
  if_qos *rec = nullptr, *sibling = nullptr;
  ASSERT_EQ(dpa_qosea_if_qos_search_detach(ctx, kEth, 0, 0, 1, &m, &rec, &sibling), 0u);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(sibling, nullptr);
  if_qos *rq = world_record(kEth, 1, 0, DNX_QOSEA_L3_MAIN_IF, &q);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rq), 0u);
  // The marking record is not there, so its queueing sibling is not looked for.
  ASSERT_EQ(dpa_qosea_if_qos_search_detach(ctx, kEth, 0, 0, 1, &m, &rec, &sibling), 0u);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(sibling, nullptr);
  if_qos *rm = world_record(kEth, 1, 0, DNX_QOSEA_L3_MAIN_IF, &m);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rm), 0u);
  ASSERT_EQ(dpa_qosea_if_qos_search_detach(ctx, kEth, 0, 0, 1, &m, &rec, &sibling), 0u);
  EXPECT_EQ(rec, rm);
  EXPECT_EQ(sibling, rq);
  ASSERT_EQ(dpa_qosea_if_qos_search_detach(ctx, kEth, 0, 0, 1, &q, &rec, &sibling), 0u);
  EXPECT_EQ(rec, rq);
  EXPECT_EQ(sibling, rm);
  sibling = rq;
  ASSERT_EQ(dpa_qosea_if_qos_search_detach(ctx, kEth, 0, 0, 1, &single, &rec, &sibling), 0u);
  EXPECT_NE(rec, nullptr);
  EXPECT_EQ(sibling, nullptr);
  EXPECT_EQ(dpa_qosea_if_qos_search_detach(nullptr, kEth, 0, 0, 1, &q, &rec, &sibling), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_if_qos_remove_from_db(ctx, rm), 0u);
  EXPECT_EQ(dpa_qosea_if_qos_remove_from_db(ctx, rq), 0u);
  dpa_qosea_if_qos_free(rq);
  dpa_qosea_if_qos_free(rm);
}

// An attach finds its own record (unless it holds one already) and, for a member, the record of its bundle (the
// same handle without an underlying one) in one step.
TEST_F(QoseaIfQos, AnAttachFindsItsRecordAndAMembersBundleRecord) {
  ASSERT_EQ(world_up(), 0u);
  npu_ctx *ctx = world_npu(0);
  constexpr uint32_t kMember = 0x77;
  if_qos *mine = world_record(kEth, 1, 0, DNX_QOSEA_L3_MAIN_IF, nullptr, kMember);
  if_qos *whole = world_record(kEth, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, mine), 0u);
  const dpa_qosea_intf_view view = dpa_qosea_intf_view_bare(kEth);
  if_qos *own = nullptr, *bundle = mine;
  ASSERT_EQ(dpa_qosea_if_qos_search_attach(ctx, view, 0, kMember, 1, nullptr, true, &own, &bundle), 0u);
  EXPECT_EQ(own, mine);
  EXPECT_EQ(bundle, nullptr);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, whole), 0u);
  own = nullptr;
  ASSERT_EQ(dpa_qosea_if_qos_search_attach(ctx, view, 0, kMember, 1, nullptr, true, &own, &bundle), 0u);
  EXPECT_EQ(own, mine);
  EXPECT_EQ(bundle, whole);
  // A record the attach holds is kept; no bundle record for an attach that is not a member's.
  own = whole;
  ASSERT_EQ(dpa_qosea_if_qos_search_attach(ctx, view, 0, kMember, 1, nullptr, false, &own, &bundle), 0u);
  EXPECT_EQ(own, whole);
  EXPECT_EQ(bundle, nullptr);
  own = nullptr;
  EXPECT_EQ(dpa_qosea_if_qos_search_attach(nullptr, view, 0, kMember, 1, nullptr, true, &own, &bundle),
            QOSEA_INVALID_INPUT);
  EXPECT_EQ(bundle, nullptr);
  EXPECT_EQ(dpa_qosea_if_qos_remove_from_db(ctx, mine), 0u);
  EXPECT_EQ(dpa_qosea_if_qos_remove_from_db(ctx, whole), 0u);
  dpa_qosea_if_qos_free(mine);
  dpa_qosea_if_qos_free(whole);
}

TEST_F(QoseaIfQos, AVirtualInterfaceHasOneRecordPerNpu) {
  ASSERT_EQ(world_up(), 0u);
  if_qos *r0 = world_record(kVirt, 0, 0, DNX_QOSEA_L3_MAIN_IF);
  if_qos *r3 = world_record(kVirt, 0, 3, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), r0), 0u);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(3), r3), 0u);
  if_qos *found = nullptr;
  ASSERT_EQ(dpa_qosea_if_qos_search(world_npu(3), kVirt, 0, 0, 0, &found, nullptr), 0u);
  EXPECT_EQ(found, r3);
  ASSERT_EQ(dpa_qosea_if_qos_search(world_npu(0), kVirt, 0, 0, 0, &found, nullptr), 0u);
  EXPECT_EQ(found, r0);
  // Not virtual: the key has no NPU, so another NPU's record under the same key is reported.
  if_qos *eth = world_record(kEth, 0, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(2), eth), 0u);
  EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(2), kEth, 0, 0, 0, &found, nullptr), QOSEA_INCONSISTENT_DB);
  EXPECT_EQ(found, eth);
}

// A view's facts are taken as they stand, without asking the interface manager again; a bare view asks as the
// handle forms do. kEth is a port for the manager: marked virtual in a view, its key carries the NPU.
TEST_F(QoseaIfQos, AViewAnswersForItsHandle) {
  ASSERT_EQ(world_up(), 0u);
  if_qos *eth = world_record(kEth, 0, 2, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(2), eth), 0u);
  dpa_qosea_intf_view as_virtual = dpa_qosea_intf_view_bare(kEth);
  as_virtual.is_virtual = true;
  as_virtual.known = QOSEA_VIEW_VIRTUAL;
  const dpa_qosea_intf_view bare = dpa_qosea_intf_view_bare(kEth);
  struct {
    const dpa_qosea_intf_view *view;
    uint8_t npu;
    uint32_t code;
    if_qos *found;
  } cases[] = {
      {&bare, 2, 0, eth},            // a port's key has no NPU: the record stored as a port's
      {&as_virtual, 2, 0, nullptr},  // the key names NPU 2, the record was stored without one
      {&bare, 3, 0, nullptr},        // another NPU's table
  };
  for (const auto &c : cases) {
    if_qos *found = reinterpret_cast<if_qos *>(1);
    EXPECT_EQ(dpa_qosea_if_qos_search_view(world_npu(c.npu), *c.view, 0, 0, 0, &found, nullptr), c.code)
        << int(c.npu) << (c.view == &bare ? " bare" : " virtual");
    EXPECT_EQ(found, c.found) << int(c.npu) << (c.view == &bare ? " bare" : " virtual");
  }
  uint32_t exists = 7;
  EXPECT_EQ(dpa_qosea_does_if_qos_exist_view(bare, 0, 0, 1u << 2, 0, nullptr, &exists), 0u);
  EXPECT_EQ(exists, 1u);
  EXPECT_EQ(dpa_qosea_does_if_qos_exist_view(as_virtual, 0, 0, 1u << 2, 0, nullptr, &exists), 0u);
  EXPECT_EQ(exists, 0u);

  // Bandwidth: a virtual interface counts 100 Gbit/s (104857600 kbit/s) whatever its port says.
  uint64_t kbps = 0;
  ASSERT_EQ(dpa_qosea_intf_bw_get_view(as_virtual, 0, DNX_QOSEA_L3_MAIN_IF, &kbps, nullptr, nullptr), 0u);
  EXPECT_EQ(kbps, 104857600u);
  // This world gives the port no bandwidth: asked by handle or through a bare view, the lookup fails alike.
  const uint32_t by_handle = dpa_qosea_intf_bw_get(kEth, 0, DNX_QOSEA_L3_MAIN_IF, &kbps, nullptr, nullptr);
  EXPECT_NE(by_handle, 0u);
  EXPECT_EQ(dpa_qosea_intf_bw_get_view(bare, 0, DNX_QOSEA_L3_MAIN_IF, &kbps, nullptr, nullptr), by_handle);

  // The bundle flag: kept in the view, else the manager's (kEth is no bundle).
  dpa_qosea_intf_view as_bundle = bare;
  as_bundle.is_bundle = true;
  as_bundle.known = QOSEA_VIEW_BUNDLE;
  uint32_t flag = 9;
  ASSERT_EQ(dpa_qosea_view_is_bundle(as_bundle, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(dpa_qosea_view_is_bundle(bare, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(dpa_qosea_view_is_virtual(bare), 0);
  EXPECT_EQ(dpa_qosea_view_is_virtual(dpa_qosea_intf_view_bare(kVirt)), 1);
}

// The front door asks once whether a sub-interface's parent is virtual; the parent check takes the answer from the
// view for that parent alone and asks nothing more. Another parent is asked about as before.
TEST_F(QoseaIfQos, ASubInterfacesViewDescribesItsParent) {
  ASSERT_EQ(world_up(), 0u);
  constexpr uint32_t kSub = 0x1010;
  const auto asked = [] { return hostos_pidb_ctl_calls(HOSTOS_PIDB_OP_INTERFACE_TYPE); };
  const struct {
    uint32_t parent, other;
    bool is_virtual;
  } rows[] = {{kVirt, kEth, true}, {kEth, kVirt, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.parent);
    dpa_qosea_intf_view v = dpa_qosea_intf_view_bare(kSub);
    v.parent_ifh = r.parent;
    v.known = QOSEA_VIEW_PARENT;
    const uint64_t before = asked();
    dpa_qosea_intf_view_parent_classify(&v);
    EXPECT_EQ(asked(), before + 1);
    ASSERT_NE(v.known & QOSEA_VIEW_PARENT_VIRTUAL, 0u);
    EXPECT_EQ(v.parent_virtual, r.is_virtual);
    const dpa_qosea_intf_view parent = dpa_qosea_intf_view_parent(v, r.parent);
    EXPECT_EQ(parent.ifh, r.parent);
    EXPECT_EQ(dpa_qosea_view_is_virtual(parent), r.is_virtual ? 1 : 0);
    EXPECT_EQ(asked(), before + 1);
    const dpa_qosea_intf_view other = dpa_qosea_intf_view_parent(v, r.other);
    EXPECT_EQ(other.known, 0u);
    EXPECT_EQ(dpa_qosea_view_is_virtual(other), r.is_virtual ? 0 : 1);
    EXPECT_EQ(asked(), before + 2);
  }
  // A view without a parent (a main interface, or a parent the lookup did not find) has nothing to ask.
  dpa_qosea_intf_view main_view = dpa_qosea_intf_view_bare(kEth);
  const uint64_t before = asked();
  dpa_qosea_intf_view_parent_classify(&main_view);
  EXPECT_EQ(main_view.known, 0u);
  EXPECT_EQ(asked(), before);
}

TEST_F(QoseaIfQos, ExistenceSearchFollowsTheMask) {
  ASSERT_EQ(world_up(), 0u);
  if_qos *r = world_record(kEth, 0, 2, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(2), r), 0u);
  // Records of one handle on another NPU would be reported as inconsistent: search only NPU 2 and empty masks.
  uint32_t exists = 7;
  EXPECT_EQ(dpa_qosea_does_if_qos_exist(kEth, 0, 0, 0, 0, nullptr, &exists), 0u);
  EXPECT_EQ(exists, 0u);
  EXPECT_EQ(dpa_qosea_does_if_qos_exist(kEth, 0, 0, 1u << 2, 0, nullptr, &exists), 0u);
  EXPECT_EQ(exists, 1u);
  EXPECT_EQ(dpa_qosea_does_if_qos_exist(kEth, 0, 0, 1u << 2, 1, nullptr, &exists), 0u);
  EXPECT_EQ(exists, 0u);
  EXPECT_EQ(dpa_qosea_does_if_qos_exist(kEth, 0, 0, 1ull << 9, 0, nullptr, &exists), QOSEA_INVALID_INPUT);
}

TEST_F(QoseaIfQos, UnlinkingTheRecordUnderTheCursorMovesTheCursorOn) {
  ASSERT_EQ(world_up(), 0u);
  npu_ctx *ctx = world_npu(0);
  if_qos *r[3];
  for (auto &x : r) {
    x = world_record(kEth, 0, 0, DNX_QOSEA_L3_MAIN_IF);
    ASSERT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(x, ctx), 0u);
    EXPECT_EQ(x->misc_status_flags & QOSEA_MISC_IN_STATS_LL, QOSEA_MISC_IN_STATS_LL);
  }
  EXPECT_EQ(dpa_qosea_first_if_qos_get_by_npu_id(0), r[0]);
  ctx->stats_ll_cursor = r[1];
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(r[1], ctx);
  EXPECT_EQ(ctx->stats_ll_cursor, r[2]);
  EXPECT_EQ(r[0]->ll_next, r[2]);
  EXPECT_EQ(r[2]->ll_prev, r[0]);
  EXPECT_EQ(r[1]->misc_status_flags & QOSEA_MISC_IN_STATS_LL, 0u);
  EXPECT_EQ(ctx->stats_ll_count, 2u);
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(r[2], ctx);
  EXPECT_EQ(ctx->stats_ll_tail, r[0]);
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(r[0], ctx);
  EXPECT_EQ(ctx->stats_ll_head, nullptr);
  EXPECT_EQ(ctx->stats_ll_count, 0u);
  EXPECT_EQ(ctx->stats_ll_dirty, 0u);
  EXPECT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(nullptr, ctx), QOSEA_INVALID_INPUT);
}

TEST_F(QoseaIfQos, InitFillsTheRecord) {
  ASSERT_EQ(world_up(), 0u);
  world_intf(0x7000, "CEM0_0_1_2", 1, 0);
  struct Row {
    uint32_t ifh;
    uint32_t cem_value;
    uint32_t is_cem, key;
  } rows[] = {{kEth, 55, 0, 0}, {0x7000, 55, 1, 55}};
  for (const Row &row : rows) {
    if_qos *rec = nullptr;
    ASSERT_EQ(dpa_qosea_if_qos_alloc(&rec), 0u);
    const uint8_t sum[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    dpa_qosea_accounting acct{3, 24};
    ASSERT_EQ(dpa_qosea_if_qos_init(rec, 1, 1, 0x11, 0x22, row.ifh, row.cem_value, 7, DNX_QOSEA_L3_MAIN_IF, 5000, 0,
                                    0x99, 8, 0, sum, "pm", 0x40, 166, &acct, nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(rec->is_cem, row.is_cem);
    EXPECT_EQ(rec->cem_value, row.key);
    EXPECT_EQ(rec->ifh_core_npu.ifh, 0xdeadffffu);
    EXPECT_EQ(rec->ifh_core_npu.npu_id, 0xFF);
    EXPECT_EQ(memcmp(rec->pol_checksum, sum, 16), 0);
    EXPECT_STREQ(rec->policy_name2, "pm");
    EXPECT_EQ(rec->accounting_type, 3u);
    EXPECT_EQ(rec->accounting_value, 24u);
    EXPECT_EQ(rec->im_caps_type, 166);
    EXPECT_EQ(rec->intf_flags, 0x40u);
    EXPECT_EQ(rec->class_list.maximum, oper_ctx.board.max_classes_per_lc);
    rec->is_tc_range = 1;
    rec->num_classes = 4;
    const uint8_t sum2[16] = {1};
    EXPECT_EQ(dpa_qosea_if_qos_update(rec, 0x33, 0x44, 7000, sum2), 0u);
    EXPECT_EQ(rec->pmaphd, 0x33u);
    EXPECT_EQ(rec->intf_kbps, 7000u);
    EXPECT_EQ(rec->num_classes, 0u);
    EXPECT_EQ(rec->is_tc_range, 0u);
    EXPECT_EQ(dpa_qosea_if_qos_free(rec), 0u);
  }
  EXPECT_EQ(dpa_qosea_if_qos_alloc(nullptr), QOSEA_NULL_POINTER);
  EXPECT_EQ(dpa_qosea_if_qos_free(nullptr), QOSEA_NULL_POINTER);
}

TEST_F(QoseaIfQos, CemNamesAreRecognised) {
  struct Row {
    const char *name;
    int cem;
  } rows[] = {{"CEM0_0_1_2", 1}, {"CemoHun0_0_1_2", 1}, {"Cem0/1", 0}, {"HundredGigE0/0/0/0", 0}};
  ASSERT_EQ(world_contexts(), 0u);  // the agent's interface-manager connection
  uint32_t ifh = 0x8000;
  for (const Row &r : rows) {
    world_intf(++ifh, r.name, 1, 0);
    EXPECT_EQ(dpa_qosea_is_cem_interface(ifh), r.cem) << r.name;
  }
  EXPECT_EQ(dpa_qosea_is_cem_interface(0x9999), 0);
}

// A bundle on NPU 1 with two members; the record is kept under its first member.
class QoseaIfQosBundle : public QoseaIfQos {
 protected:
  void SetUp() override {
    QoseaIfQos::SetUp();
    world_intf(kMbrA, "HundredGigE0/0/1/0", 1, 1);
    world_intf(kMbrB, "HundredGigE0/0/1/1", 1, 1);
  }
  // Members A and B in slots 0 and 1 of NPU 1.
  dpa_qosea_bndl_ctx *bundle() {
    dpa_qosea_bndl_ctx *b = nullptr;
    EXPECT_EQ(dpa_qosea_bundle_ctx_create(kBundle, &b, nullptr), 0u);
    uint32_t ifh[2] = {kMbrA, kMbrB};
    mbr_info_attr attr[2] = {{0, 0, 1, 0, 1}, {1, 0, 1, 0, 1}};
    uint32_t status[2] = {};
    mbr_info info{ifh, attr, status, 2, 2};
    EXPECT_EQ(dpa_qosea_bndl_mbrs_add(&info, b, nullptr, 0), 0u);
    EXPECT_EQ(b->npu_mask, 1u << 1);
    return b;
  }
};

TEST_F(QoseaIfQosBundle, OnlyTheFirstListedMemberIsTried) {
  ASSERT_EQ(world_up(), 0u);
  world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 1);
  dpa_qosea_bndl_ctx *b = bundle();
  npu_ctx *ctx = world_npu(1);
  if_qos *rb = world_record(kBundle, 1, 1, DNX_QOSEA_BUNDLE_MEMBER_IF, nullptr, kMbrB);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, rb), 0u);
  if_qos *out = nullptr;
  EXPECT_EQ(dpa_qosea_get_bndl_mbr_if_qos(b, 1, ctx, kBundle, 1, &out, nullptr), QOSEA_NO_MBR_IF_QOS);
  EXPECT_EQ(out, nullptr);
  b->npu[1].member_array[0].mbr_ifh = 0;  // a member slot with handle 0 is skipped
  EXPECT_EQ(dpa_qosea_get_bndl_mbr_if_qos(b, 1, ctx, kBundle, 1, &out, nullptr), 0u);
  EXPECT_EQ(out, rb);
  EXPECT_EQ(dpa_qosea_get_bndl_mbr_if_qos(b, 0, world_npu(0), kBundle, 1, &out, nullptr), QOSEA_NO_MBR_IF_QOS);
}

TEST_F(QoseaIfQosBundle, CapsInfoComesFromTheBundleOrItsMember) {
  ASSERT_EQ(world_up(), 0u);
  world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 1);
  bundle();
  if_qos *rb = world_record(kBundle, 1, 1, DNX_QOSEA_BUNDLE_MEMBER_IF, nullptr, kMbrA);
  ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(1), rb), 0u);
  if_qos *out = nullptr;
  dpa_qosea_intf_info info{};
  dpa_qosea_hdl_rec hdl{};
  ASSERT_EQ(dpa_qosea_caps_info_extract(kBundle, 0, 1, nullptr, &out, &info, &hdl, nullptr), 0u);
  EXPECT_EQ(out, rb);
  EXPECT_EQ(hdl.ifh, kBundle);
  EXPECT_STREQ(info.policy_name, "pmap");
  EXPECT_EQ(info.accounting_value, 20u);
  // A plain interface without a record.
  EXPECT_EQ(dpa_qosea_caps_info_extract(kEth, 0, 0, nullptr, &out, &info, nullptr, nullptr), QOSEA_NO_IF_QOS);
  // A bundle without a context.
  world_intf(0x6800, "Bundle-Ether2", HOSTOS_IM_TYPE_BUNDLE, 0);
  EXPECT_EQ(dpa_qosea_caps_info_extract(0x6800, 0, 0, nullptr, &out, &info, nullptr, nullptr), QOSEA_BUNDLE_NO_CTX);
}

TEST_F(QoseaIfQosBundle, ABundleRecordCarriesItsPerCoreBlock) {
  ASSERT_EQ(world_up(), 0u);
  world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 1);
  dpa_qosea_ifh_core_npu pc{};
  pc.ifh = kBundle;
  pc.npu_id = 1;
  pc.ifh_core[0].ifh_kbps = 100;
  pc.ifh_core[1].ifh_kbps = 200;
  pc.core_bw_valid[1] = 1;
  if_qos *rec = nullptr;
  ASSERT_EQ(dpa_qosea_if_qos_alloc(&rec), 0u);
  ASSERT_EQ(dpa_qosea_if_qos_init(rec, 1, 1, 0, 0, kBundle, 0, 1, DNX_QOSEA_BUNDLE_IF, 300, 0, 0, 0, 1, nullptr, "b",
                                  0, 166, nullptr, nullptr, nullptr, nullptr, &pc),
            0u);
  EXPECT_EQ(rec->ifh_core_npu.ifh, 0u);
  EXPECT_EQ(rec->ifh_core_npu.npu_id, 1);
  EXPECT_EQ(rec->ifh_core_npu.ifh_core[1].ifh_kbps, 200u);
  EXPECT_EQ(rec->ifh_core_npu.core_bw_valid[1], 1u);
}

}  // namespace

}  // namespace ifqos_test
