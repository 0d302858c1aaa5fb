// VOQ services, the CEM map per NPU and the queue/scheduler id chains on the agent's own contexts and window.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_cem.h"
#include "qosea_fixture.h"
#include "qosea_lock.h"
#include "qosea_stats_common.h"
#include "qosea_qid.h"
#include "qosea_world.h"

namespace voq_test {

namespace {

using namespace qoseatest;

// The handles are tied to the names registered in SetUp: the last number of a CEM name is its
// port, and cem_internal turns port 2 of instance 1 back into 0x5000. Changing a handle or a name
// alone breaks the driver-client case. 0x7777, used further down, is registered nowhere and stands
// for an unknown interface.
constexpr uint32_t kCemA = 0x5000, kCemB = 0x5001, kCemo = 0x5002, kCemBad = 0x5003, kGig = 0x6000,
                   kVirtual = 0x7000;

// Records what the agent asked of the CEM driver. The hooks are plain functions with no context
// argument, so the record has to be a global, and SetUp empties it for each case.
struct cem_calls {
  std::vector<std::vector<uint32_t>> exp_sets;
  int internal_asks = 0;
};
cem_calls g_cem;

int cem_exp_set(uint32_t ifh, uint32_t exp, uint32_t rack, uint32_t slot, uint32_t instance, uint32_t port) {
  g_cem.exp_sets.push_back({ifh, exp, rack, slot, instance, port});
  return 0;
}
// The internal handles of the CEM interfaces are the CEM interfaces themselves here.
uint32_t cem_internal(uint32_t instance, uint32_t port) {
  // Counted before the instance check, so a request that ends in handle 0 still shows up as asked.
  g_cem.internal_asks++;
  return instance == 1 ? 0x5000 + port - 2 : 0;
}

// The VOQ statistics object of a queue group on an NPU (core 0), with live counters in every queue.
dpa_tmportstats_key voq_stats_key(uint32_t voq, uint32_t npu) { return dpa_tmportstats_key{voq, 28, npu, 0}; }
// Slot n holds 1000 + n, so the 96 counters differ and a baseline copied from slot 0 must read
// exactly 1000.
void seed_voq_stats(uint32_t voq, uint32_t npu) {
  const dpa_tmportstats_key k = voq_stats_key(voq, npu);
  for (uint32_t slot = 0; slot < 96; slot++) {
    const uint64_t v = 1000 + slot;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k, "stats_val_sdk", slot, &v, sizeof v));
  }
}
// Reads of that object since the reset (from the store's call log).
uint32_t voq_stats_gets(uint32_t voq, uint32_t npu) {
  const dpa_tmportstats_key k = voq_stats_key(voq, npu);
  uint32_t n = 0;
  // The log runs on across calls within a case, so the expected numbers are running totals. The
  // key length is compared before the bytes, which keeps memcmp to entries of the same size.
  for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call c{};
    if (hostos_npuobj_ctl_log_entry(i, &c) == 0 && c.table_id == DPA_TABLE_ID_TMPORTSTATS &&
        c.oper == HOSTOS_NPUOBJ_GET && c.key_len == sizeof k && memcmp(c.key, &k, sizeof k) == 0)
      n++;
  }
  return n;
}

class QoseaVoqTest : public QoseaTest {
 protected:
  // The last number given to world_intf here is the NPU: kCemo is the one interface on NPU 1,
  // which lets the cases tell a map per NPU from a shared one. The hooks go in after world_up,
  // through the operations table the contexts point to.
  void SetUp() override {
    QoseaTest::SetUp();
    world_intf(kCemA, "CEM0_0_1_2", 1, 0);
    world_intf(kCemB, "CEM0_0_1_3", 1, 0);
    world_intf(kCemo, "CemoHun0_0_1_4", 1, 1);
    world_intf(kCemBad, "CEMx", 1, 0);
    world_intf(kGig, "HundredGigE0_0_0_0", 1, 0);
    world_intf(kVirtual, "Loopback0", HOSTOS_IM_TYPE_VIRTUAL, 0);
    ASSERT_EQ(world_up(), 0u);
    g_cem = {};
    oper_ctx.cem_driver_client_ops->exp_set = cem_exp_set;
    oper_ctx.cem_driver_client_ops->internal_ifh = cem_internal;
    qosea_local_voq_pool_forget();
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
};

// The first three rows reach unit 9 by HQoS, by platform and by a VOQ outside the pool. The last
// two pass 0x9000 without HQoS and expect 0/0, once for a virtual interface and once for an
// unregistered handle.
TEST_F(QoseaVoqTest, WithHqosOrOutsideTheLocalPoolEveryVoqBelongsToUnitNineCoreZero) {
  struct row {
    const char *platform;
    const char *qos;
    uint32_t ifh;
    uint32_t voq;
    uint8_t unit, core;
  };
  const row rows[] = {
      {"j2_gen2", "hqos", kGig, 0x9000, 9, 0},      {"default_lc", "default", kGig, 0x9000, 9, 0},
      {"j2_gen2", "default", kGig, 0x100, 9, 0},    {"j2_gen2", "default", kVirtual, 0x9000, 0, 0},
      {"j2_gen2", "default", 0x7777, 0x9000, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + r.qos + " " + std::to_string(r.ifh) + " " + std::to_string(r.voq));
    ASSERT_EQ(hostos_platform_use_profile(r.platform), 0);
    ASSERT_EQ(hostos_qosclient_ctl_use_profile(r.qos), 0);
    // Forgotten after the profiles change, so that a row is not answered from the pool of the row
    // before it.
    qosea_local_voq_pool_forget();
    // 77 is no expected value, so a call that leaves either output unwritten fails the row.
    uint8_t unit = 77, core = 77;
    dpa_qosea_voq_to_npu_core(r.ifh, r.voq, &unit, &core);
    EXPECT_EQ(unit, r.unit);
    EXPECT_EQ(core, r.core);
  }
}

TEST_F(QoseaVoqTest, StatisticsClearGoesOverEveryNpuAndKeepsTheFirstFailure) {
  for (uint32_t npu = 0; npu < 8; npu++) seed_voq_stats(0x100, npu);
  // The clear's second update of an NPU's object (after the refresh) writes the baseline.
  const auto fail_clear = [](uint32_t npu, int err) {
    const dpa_tmportstats_key k = voq_stats_key(0x100, npu);
    // The trailing 1, 1 let one matching update pass and fail the next one only. The refresh
    // therefore succeeds, the baseline write fails, and later calls are not affected.
    ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_TMPORTSTATS, HOSTOS_NPUOBJ_UPDATE),
                                        hostos_npuobj_ctl_key(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k), err, 1, 1));
  };
  // A virtual interface is on every NPU: NPU 0 fails, the others still clear.
  fail_clear(0, 0x4f9b9600);
  EXPECT_EQ(dpa_qosea_tm_stats_clear(0x100, kVirtual, 0), 0x4f9b9600);
  for (uint32_t npu = 0; npu < 8; npu++) EXPECT_EQ(voq_stats_gets(0x100, npu), 1u) << npu;
  // NPU 0 is left out because its baseline write was the one refused.
  for (uint32_t npu = 1; npu < 8; npu++) {
    const dpa_tmportstats_key k = voq_stats_key(0x100, npu);
    uint64_t base = 0;
    ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k, "stats_val_kq_ea", 0, 0, &base));
    EXPECT_EQ(base, 1000u) << "NPU " << npu << " cleared";
  }
  // NPU 1 failing: the last NPU's success does not hide it.
  fail_clear(1, 0x4f9b9800);
  EXPECT_EQ(dpa_qosea_tm_stats_clear(0x100, kVirtual, 0), 0x4f9b9800);
  EXPECT_EQ(dpa_qosea_tm_stats_clear(0x100, kGig, 0), 0);
  // Two clears through the virtual interface read each NPU once apiece; the port's clear adds a
  // third read on NPU 0 and leaves NPU 1 at two.
  EXPECT_EQ(voq_stats_gets(0x100, 0), 3u);
  EXPECT_EQ(voq_stats_gets(0x100, 1), 2u) << "a port is on its own NPU only";
}

TEST_F(QoseaVoqTest, OneTrafficClassPerExpOnAnNpuUntilTheFirstInterfaceClearsIt) {
  // kCemA and kCemB share NPU 0, so once EXP 5 is bound to class 2 there, class 3 is refused for
  // kCemB. The same request on kCemo looks in the map of NPU 1 and passes.
  ASSERT_EQ(dpa_qosea_set_ple_exp_tc_mapping(kCemA, 5, 2), 0);
  EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(kCemB, 5, 3), 0x4f84e400);
  EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(kCemo, 5, 3), 0) << "another NPU has its own map";
  ASSERT_EQ(dpa_qosea_clear_ple_exp_tc_mapping(kCemA, 5, 2), 0);
  EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(kCemB, 5, 3), 0);
  // EXP values run from 0 to 7; 8 is the first one past the map, and set, check and clear all have
  // to refuse it.
  for (uint32_t exp : {8u, 255u}) {
    EXPECT_EQ(dpa_qosea_set_ple_exp_tc_mapping(kCemA, exp, 1), 22);
    EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(kCemA, exp, 1), 22);
    EXPECT_EQ(dpa_qosea_clear_ple_exp_tc_mapping(kCemA, exp, 1), 22);
  }
  oper_npu_ctx *octx = nullptr;
  ASSERT_EQ(dpa_qosea_oper_npu_context_get(0, &octx), 0u);
  // -1 marks a free entry. Looking at the whole map also shows that the refused EXP values left
  // nothing behind.
  for (const auto &m : octx->ple.mapping) EXPECT_EQ(m.tc, -1);
  EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(0x7777, 1, 1), IMC_ERR_ABSENT) << "unknown interface";
}

TEST_F(QoseaVoqTest, CemDriverClientGetsOnlyNamesThatParse) {
  EXPECT_EQ(dpa_qosea_cem_internal_ifh_get(kCemA), kCemA);
  EXPECT_EQ(dpa_qosea_cem_internal_ifh_get(kCemBad), 0u);
  EXPECT_EQ(g_cem.internal_asks, 1) << "a name that does not parse asks nothing";
  // Only the low bits of the value reach the driver: 0x105 arrives as 5. Rack, slot, instance and
  // port 0, 0, 1, 4 come from the name CemoHun0_0_1_4.
  dpa_qosea_cem_exp_value_set(kCemo, 0x105);
  dpa_qosea_cem_exp_value_set(kCemBad, 5);
  ASSERT_EQ(g_cem.exp_sets.size(), 1u);
  EXPECT_EQ(g_cem.exp_sets[0], (std::vector<uint32_t>{kCemo, 5, 0, 0, 1, 4}));
  oper_ctx.cem_driver_client_ops->internal_ifh = nullptr;
  EXPECT_EQ(dpa_qosea_cem_internal_ifh_get(kCemA), 0u) << "no operation, no handle";
}

TEST_F(QoseaVoqTest, ModifyTargetCountsAndTheirResetKeepTheFirstFailure) {
  // kGig is in the list to show that a target that is not CEM is passed over without an error: NPU
  // 0 counts kCemA and kCemB, NPU 1 counts kCemo.
  const dpa_qosea_pmod_target list[] = {{0, kCemA, {}}, {0, kGig, {}}, {0, kCemo, {}}, {0, kCemB, {}}};
  ASSERT_EQ(dpa_qosea_ple_update_cem_targets(list, 4), 0);
  oper_npu_ctx *npu0 = nullptr, *npu1 = nullptr;
  ASSERT_EQ(dpa_qosea_oper_npu_context_get(0, &npu0), 0u);
  ASSERT_EQ(dpa_qosea_oper_npu_context_get(1, &npu1), 0u);
  EXPECT_EQ(npu0->ple.pmod_cem_tgts, 2u);
  EXPECT_EQ(npu0->ple.pmod_cem_tgts_tm, 2u);
  EXPECT_EQ(npu1->ple.pmod_cem_tgts, 1u);
  // The first CEM target's internal handle is unknown: its failure is the result, the others are still reset.
  const dpa_qosea_pmod_target reset[] = {{0, kCemBad, {}}, {0, kCemA, {}}, {0, kCemo, {}}};
  EXPECT_NE(dpa_qosea_ple_reset_cem_targets_count(reset, 3), 0);
  EXPECT_EQ(npu0->ple.pmod_cem_tgts, 0u);
  EXPECT_EQ(npu1->ple.pmod_cem_tgts_tm, 0u);
  // The same list gives the opposite outcome here: the reset went on past kCemBad, while the
  // update stops there and never counts kCemA, so NPU 0 stays at zero.
  EXPECT_NE(dpa_qosea_ple_update_cem_targets(reset, 3), 0) << "counting stops at the first failure";
  EXPECT_EQ(npu0->ple.pmod_cem_tgts, 0u);
}

TEST_F(QoseaVoqTest, ExportedQueueSchedulerIdChainsCreateFindAndDelete) {
  npu_ctx *ctx = world_npu(0);
  dpa_qosea_intf_default_qids *rec = nullptr, *found = nullptr;
  ASSERT_EQ(dpa_qosea_interface_qid_schid_create(ctx, 3, &rec), 0);
  ASSERT_NE(rec, nullptr);
  // The caller names the record after creating it; search and delete find it by this key together
  // with the index 3, and the same key under index 2 is not found.
  rec->key = 0xabc;
  ASSERT_EQ(dpa_qosea_interface_qid_schid_search(ctx, 0xabc, 3, &found), 0);
  EXPECT_EQ(found, rec);
  EXPECT_EQ(dpa_qosea_interface_qid_schid_search(ctx, 0xabc, 2, &found), static_cast<int>(0xFFFFFFFFu));
  dpa_qosea_interface_qid_schid_delete(ctx, 0xabc, 3);
  EXPECT_EQ(dpa_qosea_interface_qid_schid_search(ctx, 0xabc, 3, &found), static_cast<int>(0xFFFFFFFFu));
  oper_npu_ctx *octx = nullptr;
  ASSERT_EQ(dpa_qosea_oper_npu_context_get(0, &octx), 0u);
  // Indexes start at zero, so the port count itself is the first one out of range. A null context
  // gets the same code.
  EXPECT_EQ(dpa_qosea_interface_qid_schid_create(ctx, octx->max_phy_ports_cnt, &rec), 0x4f9b8200);
  EXPECT_EQ(dpa_qosea_interface_qid_schid_create(nullptr, 0, &rec), 0x4f9b8200);
}

}  // namespace

}  // namespace voq_test
