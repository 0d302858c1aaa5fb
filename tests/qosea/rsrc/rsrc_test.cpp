// Resource programming of one record: what an egress queueing, marking or ingress policy leaves in the NPU object
// store, the order in which a failure stops it, and what de-programming gives back.
#include <stdint.h>
#include <string.h>

#include "hostos/platform/platform.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_classify.h"
#include "qosea_defq.h"
#include "qosea_fixture.h"
#include "qosea_flags.h"
#include "qosea_ifqos.h"
#include "qosea_rsrc.h"
#include "qosea_tm.h"
#include "qosea_tm_store.h"
#include "qosea_world.h"
#include "rsrc_world.h"

namespace rsrc_test {

namespace {

using namespace qoseatest;

// Programs and de-programs one if_qos record at a time through dpa_qosea_resource_program, then
// checks the return code, the record's hw_status_flag and the objects in the simulated NPU store.
// The fixture supplies two main ports and a sub-interface; default_queues gives an interface its
// TM port, which egress queueing on a main port needs first, and record builds the policy record.
// Operation 0 programs and 1 de-programs. Where nothing may change, a test takes a snapshot of the
// store and expects an empty store_diff against it.
constexpr uint32_t kMain = 0x3000, kSub = 0x3001, kMain2 = 0x3010;
// With the accounting value below, a programmed egress port must show a compensation of 24 - 20 =
// 4, and a de-programmed one 24 again.
constexpr int32_t kAdjust = 24;
constexpr uint32_t kAccounting = 20;  // the records' accounting value

class RsrcTest : public rsrctest::RsrcWorld {
 protected:
  void SetUp() override {
    RsrcWorld::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the interfaces would be added to a world that did not come up.
    if (HasFatalFailure()) return;
    world_intf(kMain, "HundredGigE0/0/0/1", 1, 0);
    world_intf(kMain2, "HundredGigE0/0/0/2", 1, 0);
    world_intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    // The schedulers take the port's unit from its local port id (unit in bits 8-10).
    hostos_im_intf row{};
    ASSERT_EQ(hostos_im_get(kMain, &row), 0);
    row.has_cid = 1;
    // 0x205 has the value 2 in bits 8-10, so the port lies on unit 2; the sub-interface test
    // expects that unit. The row is read, changed, removed and added again.
    row.cid = 0x205;
    ASSERT_EQ(hostos_im_remove(kMain), 0);
    ASSERT_EQ(hostos_im_add(&row), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_ingress_voq_packet_len_adjust", kAdjust), 0);
  }
  // The default queues an interface has before any policy reaches it.
  static void default_queues(uint32_t ifh) {
    dpa_qosea_voq_create_req r;
    memset(&r, 0, sizeof r);
    r.ifh = ifh;
    r.slot = 3;
    r.max_bw_kbps = 100000000;
    r.port = 5;
    r.sys_port = 77;
    r.pp_port = 8;
    uint32_t voq = 0, conn = 0;
    ASSERT_EQ(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1), 0u);
  }
  // A non-zero marking clears queueing, so a record carries one policy kind. The accounting value
  // is checked here because the compensation checks rest on it. EXPECT does not stop the test, so
  // callers assert the pointer again before they use it.
  static if_qos *record(uint32_t ifh, uint32_t dir, uint32_t ea_type, uint32_t marking = 0, uint32_t parent = 0) {
    dpa_qosea_pol_type_info pti{};
    pti.marking = marking;
    pti.queueing = marking ? 0 : 1;
    if_qos *r = world_record(ifh, dir, 0, ea_type, &pti, 0, parent);
    EXPECT_NE(r, nullptr);
    if (r != nullptr) { EXPECT_EQ(r->accounting_value, kAccounting); }
    return r;
  }
  // Fields come back as unsigned 64-bit values, so a caller that reads the signed voq_compensation
  // must cast it to int32_t first.
  static uint64_t port(uint32_t ifh, const char *f) { return tm_field("tmport", port_key(ifh), f); }
};

TEST_F(RsrcTest, OperationsOtherThanProgramAndDeprogramAreRefusedUntouched) {
  default_queues(kMain);
  if_qos *r = record(kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  // Both bits are set beforehand (together 0x05), so a refused operation that cleared or set
  // either one would show up in the check after the call.
  r->hw_status_flag = QOSEA_HW_RESOURCES_PROGRAMMED | QOSEA_HW_PROGRAMMING_COMPLETE;
  const int snap = hostos_npuobj_ctl_snapshot();
  for (uint32_t oper : {2u, 3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(dpa_qosea_resource_program(oper, r), 0x4F9B4400u) << oper;
    EXPECT_EQ(r->hw_status_flag, 0x05u) << oper;
  }
  EXPECT_EQ(store_diff(snap), "");
}

TEST_F(RsrcTest, AggregateInterfaceIsASubInterfaceUnderAnUnderlyingInterface) {
  const struct {
    uint32_t ifh, flag, want;
  } rows[] = {{kSub, 1, kSub}, {kSub, 0, 0}, {kMain, 1, 0}, {kMain, 0, 0}};
  for (const auto &c : rows) EXPECT_EQ(dpa_qosea_tm_get_aggr_intf(c.ifh, c.flag), c.want) << c.ifh << " " << c.flag;
}

TEST_F(RsrcTest, PortShaperWritesTheRateWithEveryTrafficClassMatched) {
  default_queues(kMain);
  // The main port has a TM port from default_queues while kMain2 has none, which is what makes the
  // same call fail for kMain2 further down.
  ASSERT_EQ(dnx_qosea_tm_config_port_shaper(kMain, 0, 40000), 0u);
  EXPECT_EQ(port(kMain, "port_shaper"), 40000u);
  EXPECT_EQ(port(kMain, "tc_match_flags"), 0xFFu);
  // A port that is not there is reported, not created.
  EXPECT_NE(dnx_qosea_tm_config_port_shaper(kMain2, 0, 40000), 0u);
  EXPECT_FALSE(tm_exists("tmport", port_key(kMain2)));
}

TEST_F(RsrcTest, EgressQueueingPolicyProgramsThePortAndDeprogramGivesItBack) {
  default_queues(kMain);
  hostos_stats_set_num_counters(28, 0, 1);
  if_qos *r = record(kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  const uint64_t clears = hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_CLEAR);
  ASSERT_EQ(dpa_qosea_resource_program(0, r), 0u);
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_RESOURCES_PROGRAMMED, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_EQ(static_cast<int32_t>(port(kMain, "voq_compensation")), kAdjust - static_cast<int32_t>(kAccounting));
  EXPECT_EQ(port(kMain, "cos_prio_bmap"), 0xC0u);
  EXPECT_EQ(r->cos_prio_bmap, 0xC0u);
  EXPECT_NE(port(kMain, "voq_base"), 0u);
  // The record counts in single queues and the store in groups of eight: a stored base of 3 would
  // be 24 in the record.
  EXPECT_EQ(r->voq_base, port(kMain, "voq_base") * 8);
  EXPECT_EQ(hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_CLEAR), clears + 1);

  // The test sets the complete bit by hand, so that de-programming has both bits to clear.
  r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
  ASSERT_EQ(dpa_qosea_resource_program(1, r), 0u);
  EXPECT_EQ(r->hw_status_flag & (QOSEA_HW_RESOURCES_PROGRAMMED | QOSEA_HW_PROGRAMMING_COMPLETE), 0u);
  EXPECT_EQ(static_cast<int32_t>(port(kMain, "voq_compensation")), kAdjust);
  EXPECT_EQ(port(kMain, "cos_prio_bmap"), 0xC0u);
  // Without HQoS the port's own shaper goes back to the interface rate.
  EXPECT_EQ(port(kMain, "port_shaper"), r->intf_kbps);
  EXPECT_EQ(port(kMain, "tc_match_flags"), 0xFFu);
}

TEST_F(RsrcTest, AFailingSchedulerUpdateKeepsCompensationAndProfileAndTheProgrammedBit) {
  default_queues(kMain);
  if_qos *r = record(kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  // Error 5 is injected into the tmcos updates whatever their key. Compensation and cos_prio_bmap
  // are written before the schedulers and therefore stay, while voq_base comes after them and
  // keeps its earlier value. The injected code reaches the caller unchanged.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("tmcos"), HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, 5, 0, -1),
            0);
  const uint32_t base_before = r->voq_base;
  EXPECT_EQ(dpa_qosea_resource_program(0, r), 5u);
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_RESOURCES_PROGRAMMED, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_EQ(static_cast<int32_t>(port(kMain, "voq_compensation")), kAdjust - static_cast<int32_t>(kAccounting));
  EXPECT_EQ(port(kMain, "cos_prio_bmap"), 0xC0u);
  EXPECT_EQ(r->voq_base, base_before);  // the steps after the scheduler did not run
}

TEST_F(RsrcTest, AMissingTmPortEndsProgrammingWithItsCodeAndKeepsTheProgrammedBit) {
  // No default queues: the attribute writes find no port.
  if_qos *r = record(kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(dpa_qosea_resource_program(0, r), 0u);
  // The bit stands after a failure too, so it means that programming was begun, not that it
  // succeeded.
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_RESOURCES_PROGRAMMED, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_FALSE(tm_exists("tmport", port_key(kMain)));
}

TEST_F(RsrcTest, AnEgressMarkingPolicyLeavesTheStoreAlone) {
  default_queues(kMain);
  if_qos *r = record(kMain, 1, DNX_QOSEA_L3_MAIN_IF, 1);
  ASSERT_NE(r, nullptr);
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_EQ(dpa_qosea_resource_program(0, r), 0u);
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_EQ(store_diff(snap), "");
  // Outside the SDK's resource management de-program only drops the complete bit.
  r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
  ASSERT_EQ(dpa_qosea_resource_program(1, r), 0u);
  // Unlike the egress queueing case, the programmed bit stays set after a successful de-program
  // here.
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_EQ(store_diff(snap), "");
}

TEST_F(RsrcTest, AnIngressPolicyTakesItsCascadeEntryButNoTmSetting) {
  default_queues(kMain);
  const uint32_t key = kMain, zero = 0;
  // Puts the l2port row in place with entry 0, so that programming has a row to write to and a
  // non-zero entry afterwards can only come from it.
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("l2port"), &key, sizeof key, "policer_cascade_entry", 0, &zero, sizeof zero),
            0);
  if_qos *r = record(kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  // The counts are taken after default_queues and the record exist, so the later comparisons see
  // just the writes that programming and de-programming make.
  const uint64_t port_writes = tm_calls("tmport", HOSTOS_NPUOBJ_UPDATE), cos_writes = tm_calls("tmcos", HOSTOS_NPUOBJ_UPDATE);
  ASSERT_EQ(dpa_qosea_resource_program(0, r), 0u);
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_NE(r->policer_cascade_entry, 0u);
  EXPECT_EQ(tm_field("l2port", key, "policer_cascade_entry"), r->policer_cascade_entry);
  EXPECT_EQ(tm_calls("tmport", HOSTOS_NPUOBJ_UPDATE), port_writes);
  EXPECT_EQ(tm_calls("tmcos", HOSTOS_NPUOBJ_UPDATE), cos_writes);
  ASSERT_EQ(dpa_qosea_resource_program(1, r), 0u);
  EXPECT_EQ(r->hw_status_flag, 0u);
  EXPECT_EQ(hostos_qosclient_ctl_policer_entry_count(), 0u);
  EXPECT_EQ(tm_field("l2port", key, "l2_port_update_op"), 10u);
  EXPECT_EQ(tm_calls("tmport", HOSTOS_NPUOBJ_UPDATE), port_writes);
}

TEST_F(RsrcTest, ALaterInstanceOfAnUnknownSharedPolicyFailsWithTheProgrammedBitSet) {
  if_qos *r = record(kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  r->spi_id = 0x70005;
  r->instance_flags = 1;
  r->instance_first_last = 0;
  // 11 and 12 are marker values: they must come back unchanged, which shows that the failed lookup
  // of shared policy 0x70005 assigned no bases to the record.
  r->policer_base = 11;
  r->stats_base = 12;
  const int snap = hostos_npuobj_ctl_snapshot();
  EXPECT_NE(dpa_qosea_resource_program(0, r), 0u);
  // No undo: the caller's remove de-programs what the bit says.
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_EQ(r->policer_base, 11u);
  EXPECT_EQ(r->stats_base, 12u);
  EXPECT_EQ(store_diff(snap), "");
}

TEST_F(RsrcTest, DeprogramWithoutProgrammedResourcesOnlyClearsTheCompleteBit) {
  default_queues(kMain);
  if_qos *r = record(kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  // 1234 differs from the interface rate. A de-program that ran its TM steps would put the shaper
  // back to intf_kbps, so finding 1234 at the end proves that those steps were skipped.
  ASSERT_EQ(dnx_qosea_tm_config_port_shaper(kMain, 0, 1234), 0u);
  r->hw_status_flag = QOSEA_HW_PROGRAMMING_COMPLETE;
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_EQ(dpa_qosea_resource_program(1, r), 0u);
  EXPECT_EQ(r->hw_status_flag, 0u);
  EXPECT_EQ(store_diff(snap), "");
  EXPECT_EQ(port(kMain, "port_shaper"), 1234u);
}

TEST_F(RsrcTest, SubInterfaceUnderHqosGetsItsOwnQueueGroupAndLosesItOnDeprogram) {
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("hqos"), 0);
  ASSERT_EQ(hostos_im_set_pic(kMain, (1ull << 59) | 1), 0);  // core 1
  ASSERT_EQ(hostos_im_set_bandwidth(kMain, 100000000), 0);
  hostos_pidb_entry e{};
  e.info.ifh = kSub;
  // The word is 0x12340021: the upper half comes back as system_port 0x1234 and the lower half as
  // port 0x21.
  e.info.port_word = (0x1234u << 16) | 0x21;  // system port, port
  ASSERT_EQ(hostos_pidb_put(&e), 0);
  default_queues(kMain);
  if_qos *r = record(kSub, 1, DNX_QOSEA_L3_SUB_IF, 0, kMain);
  ASSERT_NE(r, nullptr);
  // Taken after the parent's default queues and the record exist but before programming, so the
  // empty difference at the end covers exactly one round of program and de-program.
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_FALSE(tm_exists("tmport", port_key(kSub)));
  ASSERT_EQ(dpa_qosea_resource_program(0, r), 0u);
  ASSERT_TRUE(tm_exists("tmport", port_key(kSub)));
  EXPECT_EQ(port(kSub, "is_subinterface"), 1u);
  EXPECT_EQ(port(kSub, "core"), 1u);   // the port facts are the parent's
  EXPECT_EQ(port(kSub, "unit"), 2u);
  EXPECT_EQ(port(kSub, "l1port_refkey"), kMain);
  EXPECT_EQ(port(kSub, "port_speed"), 100000000u);
  EXPECT_EQ(port(kSub, "port"), 0x21u);
  EXPECT_EQ(port(kSub, "system_port"), 0x1234u);
  EXPECT_EQ(r->voq_base, port(kSub, "voq_base") * 8);
  EXPECT_EQ(static_cast<int32_t>(port(kSub, "voq_compensation")), kAdjust - static_cast<int32_t>(kAccounting));
  ASSERT_EQ(dpa_qosea_resource_program(1, r), 0u);
  EXPECT_FALSE(tm_exists("tmport", port_key(kSub)));
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_RESOURCES_PROGRAMMED, 0u);
  EXPECT_EQ(store_diff(snap), "");
}

}  // namespace

}  // namespace rsrc_test
