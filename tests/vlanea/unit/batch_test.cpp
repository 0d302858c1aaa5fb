// The batch send engine through the builder every road uses: results at their entries, the PIDB follow-ups,
// counters and traces, full lists and refusals, and results of the object client that do not fit the list.
#include <cstring>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "vlanea_batch.h"
#include "vlanea_fixture.h"

namespace {

using vlanea_test::records_of;
using vlanea_test::VlaneaTest;

// Parent handle that SetUp registers for each test; the sub-interface helpers below point at it,
// and the 802.1ad tests read the sub-interface count from its PIDB record.
constexpr uint32_t kParent = 0x1000;
constexpr uint32_t kFail = 0x4f9c2200;

// Gives each test a seeded parent and helpers that build objects, policy records and failure keys.
// Tests fill a batch_builder over parallel arrays of handles, optional policies and results, call
// finish(), then compare the results with the PIDB, the counters and the traces.
class Batch : public VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
    intf(kParent, 0);
  }
  // An interface known to the interface manager with its PIDB record.
  static void intf(uint32_t ifh, uint32_t parent) {
    // The parent goes into the interface manager's record alone; the PIDB seed is given just the
    // handle.
    hostos_im_intf r{};
    r.ifh = ifh;
    r.parent = parent;
    ASSERT_EQ(0, hostos_im_add(&r));
    ASSERT_EQ(0, hostos_pidb_seed(ifh));
  }
  // Returns a copy, so a test must call it again to see what a later batch changed.
  static hostos_pidb_entry pidb(uint32_t ifh) {
    hostos_pidb_entry e{};
    EXPECT_EQ(0, hostos_pidb_get(ifh, &e));
    return e;
  }
  // Objects handed to the builder's add() are not destroyed by the tests afterwards; objects used
  // directly, as in the read-backs, need their dtor call.
  static dpa_l2port *l2port(uint32_t ifh) {
    dpa_l2port *o = dpa_l2port_ctor();
    dpa_l2port_set_key(o, ifh);
    return o;
  }
  // An l2intf of a sub-interface with its first outer and inner match and an ingress rewrite.
  static dpa_l2intf *l2intf(uint32_t ifh, uint16_t outer_tpid, uint32_t l2_type = 1) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    dpa_l2intf_set_parent_intf(o, kParent);
    dpa_l2intf_set_l2_intf_type(o, l2_type);
    dpa_l2intf_set_npu_mask(o, 0x6);
    // The NPU id selects which local out-LIF ends up in the PIDB; the 802.1ad create test reads
    // slot 2 for this reason.
    dpa_l2intf_set_npu_id(o, 2);
    l2intf_match_encap_list outer{}, inner{};
    const uint16_t vlan = 100, inner_vlan = 200;
    // Widened to 32 bits because the copy below takes four bytes, which would run past a 16-bit
    // variable.
    const uint32_t tpid = outer_tpid;
    memcpy(&outer.entries[0], &vlan, 2);
    memcpy(&outer.entries[8], &tpid, 4);
    outer.count = 1;
    // The inner match gets a VLAN but no TPID, so the tag type recorded in the PIDB has to come
    // from elsewhere.
    memcpy(&inner.entries[0], &inner_vlan, 2);
    inner.count = 1;
    dpa_l2intf_set_match_encap_list(o, outer);
    dpa_l2intf_set_match_encap_list_inner(o, inner);
    ofa_rewrite_info rw{};
    rw.op = 0x21;
    rw.vlan1 = 300;
    dpa_l2intf_set_rewrite_info_ingress(o, rw);
    return o;
  }
  // The outer TPID decides whether the 802.1ad count is touched. A valid_mask of zero would mark
  // the record as absent, which the delete test relies on.
  static eth_intf_policy_ext_type sub_plcy(uint16_t outer_tpid, uint32_t type = 2) {
    eth_intf_policy_ext_type p{};
    p.valid_mask = 0xefffd;
    p.intf_type = type;
    p.tags[0].tpid = outer_tpid;
    p.parent = kParent;
    return p;
  }
  // The control-kit key of an object of a table keyed by handle.
  static uint64_t key(const char *table, uint32_t ifh) {
    // Narrows an injected failure to a single object, so that its neighbours in the same list
    // still succeed.
    return hostos_npuobj_ctl_key(hostos_npuobj_ctl_table_id(table), &ifh, sizeof ifh);
  }
  // Every stand-in and trace buffer as a new test finds them.
  static void fresh() {
    // Lets a test run several independent rounds. It does not register kParent again, so a round
    // that needs the parent must call intf() itself.
    dnx_ether_ea_ltrace_close();
    hostos_ctl_reset_all();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  }
  static int op(const char *table, int oper) { return HOSTOS_NPUOBJ_OP(hostos_npuobj_ctl_table_id(table), oper); }
};

// Results go by position, so skip() has to use up index 1. Without it the code of 0x102 would land
// in results[1] and overwrite the caller's 0x77.
TEST_F(Batch, APlaceholderKeepsTheCallersValueAndItsNeighboursGetTheirCodes) {
  for (uint32_t ifh : {0x100u, 0x102u}) intf(ifh, 0);
  // The last two arguments are how many matching calls to let pass and how many to fail: here none
  // pass first, and one fails.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(op("l2port", HOSTOS_NPUOBJ_CREATE), key("l2port", 0x102), kFail, 0, 1));
  const uint32_t ifhs[] = {0x100, 0x101, 0x102};
  uint32_t results[] = {0, 0x77, 0};
  vlanea::batch_builder b(0, ifhs, nullptr, results);
  b.add(l2port(0x100), OFA_BATCH_OP_CREATE);
  b.skip();
  b.add(l2port(0x102), OFA_BATCH_OP_CREATE);
  b.finish();
  EXPECT_EQ((std::vector<uint32_t>{0, 0x77, kFail}), std::vector<uint32_t>(results, results + 3));
  EXPECT_EQ(1u, b.lists_sent());

  // The created port's LIF went to its PIDB record; the success counter is not advanced for a create.
  dpa_l2port *o = l2port(0x100);
  // The LIF is assigned on creation, so the test fetches the object again by key to learn which
  // value the PIDB should hold.
  ASSERT_EQ(0, dpa_l2port_get(o));
  uint32_t lif = 0;
  dpa_l2port_get_lif(o, &lif);
  dpa_l2port_dtor(o);
  EXPECT_NE(0u, lif);
  EXPECT_EQ(lif, pidb(0x100).info.lif);
  EXPECT_EQ(0u, successful_l2port_creates);
  EXPECT_EQ(1u, failed_l2port_creates);
  auto t = records_of("ether_ea/error", vlanea::tp::batch_l2port_create_failed);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ(0x102u, t[0].words[0]);
  EXPECT_EQ(kFail, t[0].words[2]);
}

// The object's own create is not made to fail here. The PIDB write that follows it is, and that
// code becomes the entry's result.
TEST_F(Batch, AnL2portWhoseLifCannotBeRecordedFailsItsEntry) {
  intf(0x100, 0);
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SET, 0x100, 0x26f61012, 0, 1));
  const uint32_t ifhs[] = {0x100};
  uint32_t results[] = {0};
  vlanea::batch_builder b(0, ifhs, nullptr, results);
  b.add(l2port(0x100), OFA_BATCH_OP_CREATE);
  b.finish();
  EXPECT_EQ(0x26f61012u, results[0]);
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::batch_pidb_lif_failed).size());
}

// Follows one successful create through its whole chain: the parent's count, the VLAN reference,
// the rewrite VLAN and the L2 LIF record.
TEST_F(Batch, AnL2intfCreatedWith8021adRaisesTheParentsCountAndRecordsItsVlanData) {
  intf(0x201, kParent);
  const uint32_t ifhs[] = {0x201};
  const eth_intf_policy_ext_type plcys[] = {sub_plcy(0x88A8)};
  uint32_t results[] = {0};
  vlanea::batch_builder b(0, ifhs, plcys, results);
  b.add(l2intf(0x201, 0x88A8), OFA_BATCH_OP_CREATE);
  b.finish();
  EXPECT_EQ(0u, results[0]);
  EXPECT_EQ(1u, pidb(kParent).info.dot1ad_subs);
  const hostos_pidb_entry e = pidb(0x201);
  ASSERT_TRUE(e.has_vlan_ref);
  EXPECT_EQ(100, e.vlan_ref.outer_vlan);
  // The low 12 bits hold the VLAN and the bits above them the tag type: 200 + 2 * 4096 = 8392.
  EXPECT_EQ(200 | (2 << 12), e.vlan_ref.inner_vlan);  // TPID code 2: 0x88a8
  EXPECT_EQ(300, e.info.rw_outer_vlan);
  // The L2 LIF record: gport LIF, encap and physical gport of the object, the local out-LIF of its NPU (2).
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, 0x201);
  ASSERT_EQ(0, dpa_l2intf_get(o));
  uint32_t gport = 0, encap = 0;
  uint8_t out[256];
  dpa_l2intf_get_gport_lif(o, &gport);
  dpa_l2intf_get_encap_id(o, &encap);
  dpa_l2intf_get_local_out_lif(o, out, sizeof out);
  dpa_l2intf_dtor(o);
  uint32_t out2 = 0;
  // The out-LIFs are four bytes each and indexed by NPU, so NPU 2 starts at byte 2 * 4 = 8.
  memcpy(&out2, &out[8], 4);
  EXPECT_NE(0u, gport);
  EXPECT_NE(0u, out2);
  EXPECT_EQ(gport, e.l2_lif);
  EXPECT_EQ(encap, e.l2_encap_id);
  EXPECT_EQ(out2, e.info.local_outlif);
  // Unlike the l2port counter, this success counter does advance on a create.
  EXPECT_EQ(1u, successful_l2intf_creates);
}

// The parent's count is raised before anything is written for the sub-interface, so a failure
// there leaves the record of 0x201 as it was seeded.
TEST_F(Batch, AFailedDot1adRaiseSkipsTheRestOfTheChain) {
  intf(0x201, kParent);
  // The write that fails is the parent's, yet the code and the trace belong to 0x201, the entry
  // being processed.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SET, kParent, 0x26f61012, 0, 1));
  const uint32_t ifhs[] = {0x201};
  const eth_intf_policy_ext_type plcys[] = {sub_plcy(0x88A8)};
  uint32_t results[] = {0};
  vlanea::batch_builder b(0, ifhs, plcys, results);
  b.add(l2intf(0x201, 0x88A8), OFA_BATCH_OP_CREATE);
  b.finish();
  EXPECT_EQ(0x26f61012u, results[0]);
  const hostos_pidb_entry e = pidb(0x201);
  EXPECT_FALSE(e.has_vlan_ref);
  EXPECT_EQ(0u, e.info.rw_outer_vlan);
  // All ones is the value of an L2 LIF that has not been recorded, not zero.
  EXPECT_EQ(0xffffffffu, e.l2_lif);
  auto t = records_of("ether_ea/error", vlanea::tp::batch_dot1ad_incr_failed);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ(0x201u, t[0].words[0]);
}

TEST_F(Batch, TaggedL2InterfaceTypeRecordsTagType6WhateverItsTpid) {
  intf(0x201, kParent);
  intf(0x202, kParent);
  const uint32_t ifhs[] = {0x201, 0x202};
  const eth_intf_policy_ext_type plcys[] = {sub_plcy(0x8100), sub_plcy(0x8100)};
  uint32_t results[] = {0, 0};
  vlanea::batch_builder b(0, ifhs, plcys, results);
  // Both entries use TPID 0x8100 and differ in the L2 interface type: type 3 gives tag type 6,
  // type 1 gives the 1 that belongs to the TPID.
  b.add(l2intf(0x201, 0x8100, 3), OFA_BATCH_OP_CREATE);
  b.add(l2intf(0x202, 0x8100, 1), OFA_BATCH_OP_CREATE);
  b.finish();
  EXPECT_EQ(6, pidb(0x201).vlan_ref.inner_vlan >> 12);
  EXPECT_EQ(1, pidb(0x202).vlan_ref.inner_vlan >> 12);
  // Neither TPID is 0x88A8, so the parent's count stays at zero.
  EXPECT_EQ(0u, pidb(kParent).info.dot1ad_subs);
}

TEST_F(Batch, L2intfDeleteClearsThePidbVlanDataAndLowersTheCountOnlyWithA8021adRecord) {
  for (uint32_t ifh : {0x201u, 0x202u}) intf(ifh, kParent);
  // Starts the parent's count at one, so that a single lowering brings it to zero although two
  // sub-interfaces are deleted.
  ASSERT_EQ(0, dpa_pidb_incr_dot1ad_subs(kParent));
  for (uint32_t ifh : {0x201u, 0x202u}) {
    dpa_l2intf *o = l2intf(ifh, 0x88A8);
    ASSERT_EQ(0, dpa_l2intf_create(o));
    dpa_l2intf_dtor(o);
    // Stores VLAN data in both records first; otherwise the zeros checked after the delete would
    // prove nothing.
    ASSERT_EQ(0u, dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(ifh, 100, 200, 0x88A8, nullptr));
  }
  const uint32_t ifhs[] = {0x201, 0x202};
  eth_intf_policy_ext_type plcys[] = {sub_plcy(0x88A8), sub_plcy(0x88A8)};
  plcys[1].valid_mask = 0;  // absent
  uint32_t results[] = {0, 0};
  vlanea::batch_builder b(0, ifhs, plcys, results);
  for (uint32_t ifh : ifhs) {
    // The delete objects carry just their key, and the two entries differ only in the policy's
    // valid_mask, so that mask is what decides whether the count is lowered.
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    b.add(o, OFA_BATCH_OP_DELETE);
  }
  b.finish();
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), std::vector<uint32_t>(results, results + 2));
  for (uint32_t ifh : ifhs) {
    const hostos_pidb_entry e = pidb(ifh);
    EXPECT_EQ(0, e.vlan_ref.outer_vlan);
    EXPECT_EQ(0, e.vlan_ref.inner_vlan);
    EXPECT_EQ(0u, e.subif_flags.untagged + e.subif_flags.is_default + e.subif_flags.priority);
  }
  EXPECT_EQ(0u, pidb(kParent).info.dot1ad_subs) << "lowered once: by the present record only";
  // Both deletes count as successes, including the one whose policy record is absent.
  EXPECT_EQ(2u, successful_l2intf_deletes);
}

TEST_F(Batch, LagportCreateOrDeleteFailuresWriteTheirCodeWithoutATrace) {
  const struct {
    uint32_t op;
    int oper;
    size_t traces;
  } cases[] = {{OFA_BATCH_OP_CREATE, HOSTOS_NPUOBJ_CREATE, 0},
               {OFA_BATCH_OP_DELETE, HOSTOS_NPUOBJ_DELETE, 0},
               {OFA_BATCH_OP_UPDATE, HOSTOS_NPUOBJ_UPDATE, 1}};
  // Running total, because the trace buffer is not cleared between cases: it expects 0 after the
  // create, 0 after the delete and 1 after the update.
  size_t traces = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    ASSERT_EQ(0, hostos_npuobj_ctl_fail(op("lagport", c.oper), HOSTOS_CTL_ANY, kFail, 0, 1));
    const uint32_t ifhs[] = {0x400};
    uint32_t results[] = {0};
    vlanea::batch_builder b(0, ifhs, nullptr, results);
    dpa_lagport *o = dpa_lagport_ctor(64);
    dpa_lagport_set_key(o, 0x400);
    b.add(o, c.op);
    b.finish();
    EXPECT_EQ(kFail, results[0]);
    traces += c.traces;
    EXPECT_EQ(traces, records_of("ether_ea/error", vlanea::tp::batch_lagport_update_failed).size());
  }
}

TEST_F(Batch, ABviL3InterfaceGetsItsRifAndLocalPortIdInThePidbAndAtTheForwarder) {
  intf(0x300, 0);
  intf(0x301, 0);
  const uint32_t ifhs[] = {0x300, 0x301};
  uint32_t results[] = {0, 0};
  vlanea::batch_builder b(0, ifhs, nullptr, results);
  for (uint32_t ifh : ifhs) {
    dpa_l3intf *o = dpa_l3intf_ctor();
    dpa_l3intf_set_key(o, ifh);
    // Just 0x300 is a BVI. 0x301 is the control: it gets a RIF too, but no local port id and no
    // forwarder entry.
    dpa_l3intf_set_is_bvi_l3(o, ifh == 0x300 ? 1 : 0);
    b.add(o, OFA_BATCH_OP_CREATE);
  }
  b.finish();
  EXPECT_EQ(0u, results[0] | results[1]);
  const hostos_pidb_entry bvi = pidb(0x300), plain = pidb(0x301);
  EXPECT_NE(0u, bvi.info.rif);
  EXPECT_NE(0u, plain.info.rif);
  // The local port id is derived from the RIF by a fixed offset; a RIF of 5, for example, gives
  // 0x805.
  EXPECT_EQ(0x800u + bvi.info.rif, bvi.info.local_port_id);
  EXPECT_EQ(0u, plain.info.local_port_id);
  ASSERT_EQ(1u, hostos_fwd_plim_count());
  // Flags start at 1 so that the zero checked below must have been written by the call.
  uint32_t ifh = 0, flags = 1;
  uint16_t lp = 0;
  ASSERT_EQ(0, hostos_fwd_plim_get(0, &ifh, &lp, &flags));
  EXPECT_EQ(0x300u, ifh);
  EXPECT_EQ(bvi.info.local_port_id, lp);
  EXPECT_EQ(0u, flags);

  // A forwarder that refuses: the entry carries its code.
  intf(0x302, 0);
  // The create is not made to fail; the forwarder's refusal afterwards is enough to fail the
  // entry, with code 11 passed on unchanged.
  ASSERT_EQ(0, hostos_fwd_ctl_fail(HOSTOS_FWD_OP_SPECIFY_PLIM, HOSTOS_CTL_ANY, 11, 0, 1));
  const uint32_t ifhs2[] = {0x302};
  uint32_t results2[] = {0};
  vlanea::batch_builder b2(0, ifhs2, nullptr, results2);
  dpa_l3intf *o = dpa_l3intf_ctor();
  dpa_l3intf_set_key(o, 0x302);
  dpa_l3intf_set_is_bvi_l3(o, 1);
  b2.add(o, OFA_BATCH_OP_CREATE);
  b2.finish();
  EXPECT_EQ(11u, results2[0]);
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::batch_plim_failed).size());
}

TEST_F(Batch, CountersFollowTableAndOutcome) {
  // These handles are never registered through intf(), and the create of 0x500 still succeeds:
  // fhrp entries need no PIDB record.
  const uint32_t ifhs[] = {0x500, 0x501, 0x502, 0x503};
  uint32_t results[4] = {};
  // fhrp: create ok, create failing, update of a missing object, delete of a missing object.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(op("fhrp", HOSTOS_NPUOBJ_CREATE), key("fhrp", 0x501), kFail, 0, 1));
  vlanea::batch_builder b(0, ifhs, nullptr, results);
  const uint32_t ops[] = {OFA_BATCH_OP_CREATE, OFA_BATCH_OP_CREATE, OFA_BATCH_OP_UPDATE, OFA_BATCH_OP_DELETE};
  for (int i = 0; i < 4; i++) {
    dpa_fhrp *o = dpa_fhrp_ctor();
    dpa_fhrp_set_key(o, ifhs[i]);
    b.add(o, ops[i]);
  }
  b.finish();
  EXPECT_EQ(0u, results[0]);
  EXPECT_EQ(kFail, results[1]);
  // A missing object gives a different code for an update than for a delete. Both reach the caller
  // unchanged and count as failures here, so the builder does not treat an absent object as done.
  EXPECT_EQ(DPA_RC_NOT_FOUND, results[2]);
  EXPECT_EQ(DPA_RC_DEL_NOT_FOUND, results[3]);
  EXPECT_EQ(1u, successful_fhrp_creates);
  EXPECT_EQ(1u, failed_fhrp_creates);
  EXPECT_EQ(1u, failed_fhrp_updates);
  EXPECT_EQ(1u, failed_fhrp_deletes);
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::batch_fhrp_create_failed).size());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::batch_fhrp_update_failed).size());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::batch_fhrp_delete_failed).size());
}

// Results of the object client that do not fit the list are refused entry by entry; the process goes on.
TEST_F(Batch, MisbehavingResultsGiveTheRightEntries5) {
  // Code 5 marks an entry without a usable result. With a bad table id even the real failure of
  // 0x601 is replaced by 5; with a missing result just the last entry gets it; an extra result is
  // traced and changes no entry.
  const struct {
    int mode;
    std::vector<uint32_t> results;
    uint64_t tp;
  } cases[] = {
      {1, {5, 5, 5}, vlanea::tp::batch_bad_table_id},
      {2, {0, kFail, 5}, vlanea::tp::batch_missing_result},
      {3, {0, kFail, 0}, vlanea::tp::batch_extra_result},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    // Drops the previous case's injected failures and traces, so that a trace found below belongs
    // to this mode.
    fresh();
    ASSERT_EQ(0, hostos_npuobj_ctl_batch_misbehave(c.mode));
    ASSERT_EQ(0, hostos_npuobj_ctl_fail(op("fhrp", HOSTOS_NPUOBJ_CREATE), key("fhrp", 0x601), kFail, 0, 1));
    const uint32_t ifhs[] = {0x600, 0x601, 0x602};
    uint32_t results[3] = {};
    vlanea::batch_builder b(0, ifhs, nullptr, results);
    for (uint32_t ifh : ifhs) {
      dpa_fhrp *o = dpa_fhrp_ctor();
      dpa_fhrp_set_key(o, ifh);
      b.add(o, OFA_BATCH_OP_CREATE);
    }
    b.finish();
    EXPECT_EQ(c.results, std::vector<uint32_t>(results, results + 3));
    EXPECT_FALSE(records_of("ether_ea/error", c.tp).empty());
  }
}

// The builder: a full list mid-batch, a list that refuses its first entry, and another refusal.
TEST_F(Batch, TheBuilderKeepsEveryStatusAtItsInterfacesIndex) {
  // Differs from kFail so that a refused enqueue can be told from a failed create in the results.
  constexpr uint32_t kOther = 0x4f9c0a00;
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(2));
  // Entry 5 is refused once with another code (the seventh enqueue of an fhrp, counting the full refusals).
  const int enq = op("fhrp", HOSTOS_NPUOBJ_BATCH_ENQ);
  // Six enqueues pass first: 0, 1, 2 refused as full, 2 again, 4 refused as full, 4 again. The
  // seventh is entry 5. The placeholder at index 3 takes a place in the list but is not an fhrp
  // enqueue.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(enq, HOSTOS_CTL_ANY, kOther, 6, 1));
  const uint32_t ifhs[] = {0x700, 0x701, 0x702, 0x703, 0x704, 0x705, 0x706};
  uint32_t results[7] = {};
  results[3] = 0x99;  // failed before: a placeholder
  for (uint32_t ifh : {0x701u, 0x706u})
    ASSERT_EQ(0, hostos_npuobj_ctl_fail(op("fhrp", HOSTOS_NPUOBJ_CREATE), key("fhrp", ifh), kFail, 0, 1));
  vlanea::batch_builder b(0, ifhs, nullptr, results);
  for (uint32_t i = 0; i < 7; i++) {
    if (i == 3) {
      b.skip();
      continue;
    }
    dpa_fhrp *o = dpa_fhrp_ctor();
    dpa_fhrp_set_key(o, ifhs[i]);
    b.add(o, OFA_BATCH_OP_CREATE);
  }
  b.finish();
  // Lists: {0, 1}, then 2 refused as full, {2, 3}, 4 refused as full, {4} closed by the refusal of 5, {6}.
  EXPECT_EQ((std::vector<uint32_t>{0, kFail, 0, 0x99, 0, kOther, kFail}), std::vector<uint32_t>(results, results + 7));
  EXPECT_EQ(4u, b.lists_sent());
  // Entries 0, 2 and 4 succeed, while 1 and 6 fail. Entry 5 never reaches a list, so it appears in
  // neither counter.
  EXPECT_EQ(3u, successful_fhrp_creates) << "no object sent twice";
  EXPECT_EQ(2u, failed_fhrp_creates);
  auto t = records_of("ether_ea/error", vlanea::tp::batch_enq_refused);
  // The two refusals for a full list leave no trace here, since they are part of normal filling.
  // The traced word is the entry's index, 5, not its handle 0x705.
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ(5u, t[0].words[0]);

  // A list that refuses its very first entry as full: that entry fails, the next goes on a fresh list.
  fresh();
  // With nothing in the list, sending it would free no room, so the builder gives up on the entry
  // instead of retrying it.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(enq, HOSTOS_CTL_ANY, static_cast<int>(DPA_RC_BATCH_FULL), 0, 1));
  uint32_t results2[2] = {};
  vlanea::batch_builder b2(0, ifhs, nullptr, results2);
  for (uint32_t i = 0; i < 2; i++) {
    dpa_fhrp *o = dpa_fhrp_ctor();
    dpa_fhrp_set_key(o, ifhs[i]);
    b2.add(o, OFA_BATCH_OP_CREATE);
  }
  b2.finish();
  EXPECT_EQ(DPA_RC_BATCH_FULL, results2[0]);
  EXPECT_EQ(0u, results2[1]);
  // One object exists, that of the second entry; the refused one was not created later.
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_FHRP));

  // Placeholders alone are never sent.
  const uint64_t sends = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND));
  uint32_t results3[2] = {3, 4};
  vlanea::batch_builder b3(0, ifhs, nullptr, results3);
  b3.skip();
  b3.skip();
  b3.finish();
  EXPECT_EQ(sends, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND)));
  EXPECT_EQ(3u, results3[0]);
  EXPECT_EQ(4u, results3[1]);
}

}  // namespace
