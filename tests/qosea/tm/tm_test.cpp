// TM start-up (the CPU port's statistics objects, the weight ratio), the cached platform queries and the bandwidth
// update, all against the NPU object store stand-in; each case starts from a fresh store and fresh caches.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea.h"
#include "qosea_fixture.h"
#include "qosea_tm.h"
#include "qosea_tp.h"

namespace tm_test {

namespace {

constexpr uint32_t kFatal = 0x4f9c005fu;

class QoseaTm : public qoseatest::QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    qosea_tm_reset_for_test();
  }
  void TearDown() override {
    qosea_tm_reset_for_test();
    QoseaTest::TearDown();
  }
  static uint32_t table(const char *name) { return hostos_npuobj_ctl_table_id(name); }
  static uint64_t calls(const char *name, int oper) {
    return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table(name), oper));
  }
  // The (VOQ, NPU) of every CPU statistics create in call order, and each created object's NPU mask.
  static std::vector<std::pair<uint32_t, uint32_t>> stats_creates() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    hostos_npuobj_call c;
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); ++i) {
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != table("tmportstats") ||
          c.oper != HOSTOS_NPUOBJ_CREATE)
        continue;
      dpa_tmportstats_key k;
      memcpy(&k, c.key, sizeof k);
      EXPECT_EQ(k.kind, 28u);
      EXPECT_EQ(k.core, 0u);
      out.emplace_back(k.voq, k.npu);
    }
    return out;
  }
  static bool stats_object(uint32_t voq, uint32_t npu) {
    const dpa_tmportstats_key k{voq, 28, npu, 0};
    uint64_t mask = 0;
    return hostos_npuobj_ctl_get(table("tmportstats"), &k, sizeof k, "npu_mask", 0, 0, &mask) == 0 &&
           mask == 1ull << npu;
  }
  static uint64_t stats_key(uint32_t voq, uint32_t npu) {
    const dpa_tmportstats_key k{voq, 28, npu, 0};
    return hostos_npuobj_ctl_key(table("tmportstats"), &k, sizeof k);
  }
};

using creates = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(QoseaTm, InitCreatesTheCpuPortStatisticsPerVoqAndNpuInOrder) {
  ASSERT_EQ(hostos_syspro_set("config_get_all_npu_mask", 0x5), 0);
  EXPECT_EQ(dpa_qosea_tm_init(), 0u);
  EXPECT_EQ(stats_creates(), (creates{{32, 0}, {32, 2}, {24, 0}, {24, 2}, {0, 0}, {0, 2},
                                      {1, 0}, {1, 2}, {2, 0}, {2, 2}, {3, 0}, {3, 2}}));
  EXPECT_EQ(hostos_npuobj_ctl_count(table("tmportstats")), 12u);
  for (uint32_t voq : {32u, 24u, 0u, 1u, 2u, 3u})
    for (uint32_t npu : {0u, 2u}) EXPECT_TRUE(stats_object(voq, npu)) << voq << " " << npu;
  // A second start-up finds them there and goes through every one again.
  EXPECT_EQ(dpa_qosea_tm_init(), 0u);
  EXPECT_EQ(stats_creates().size(), 24u);
  EXPECT_EQ(hostos_npuobj_ctl_count(table("tmportstats")), 12u);
}

TEST_F(QoseaTm, InitGoesOnAfterAFailureAndStopsAtTheFatalCode) {
  ASSERT_EQ(hostos_syspro_set("config_get_all_npu_mask", 0x5), 0);
  const int create = HOSTOS_NPUOBJ_OP(table("tmportstats"), HOSTOS_NPUOBJ_CREATE);
  ASSERT_EQ(hostos_npuobj_ctl_fail(create, stats_key(24, 0), 0x4f9c0001, 0, 1), 0);
  ASSERT_EQ(hostos_npuobj_ctl_fail(create, stats_key(0, 2), static_cast<int>(kFatal), 0, 1), 0);
  EXPECT_EQ(dpa_qosea_tm_init(), 0u);
  EXPECT_EQ(stats_creates(), (creates{{32, 0}, {32, 2}, {24, 0}, {24, 2}, {0, 0}, {0, 2}}));
  EXPECT_EQ(hostos_npuobj_ctl_count(table("tmportstats")), 4u);
  EXPECT_FALSE(stats_object(24, 0));
  EXPECT_TRUE(stats_object(24, 2));
  EXPECT_FALSE(stats_object(1, 0));
}

TEST_F(QoseaTm, InitWithAnEmptyMaskCreatesNothing) {
  ASSERT_EQ(hostos_syspro_set("config_get_all_npu_mask", 0), 0);
  EXPECT_EQ(dpa_qosea_tm_init(), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_count(table("tmportstats")), 0u);
  EXPECT_EQ(DNX_QOSEA_MAX_WEIGHT_RATIO, 4096);
}

TEST_F(QoseaTm, WeightRatioIs63WithHqosNativeModeOrPhysicalHqos) {
  struct row {
    const char *what;
    int hqos, native, physical;
    int32_t ratio;
  } rows[] = {{"none", 0, 0, 0, 4096}, {"hqos", 1, 0, 0, 63}, {"native", 0, 1, 0, 63}, {"physical", 0, 0, 1, 63}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    qosea_tm_reset_for_test();
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", r.hqos), 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_physical_hqos_enabled", r.physical), 0);
    ASSERT_EQ(hostos_platform_set("native_mode", r.native ? "1" : "0"), 0);
    EXPECT_EQ(dpa_qosea_tm_init(), 0u);
    EXPECT_EQ(DNX_QOSEA_MAX_WEIGHT_RATIO, r.ratio);
  }
}

void put_global(const char *field, uint32_t v) {
  const uint32_t key = 0;
  ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("global"), &key, sizeof key, field, 0, &v, sizeof v), 0);
}

TEST_F(QoseaTm, PeeringModelIsAskedAgainWhileZeroAndNeverAfterAnUnreadableGlobal) {
  const uint64_t gets0 = calls("global", HOSTOS_NPUOBJ_GET);
  EXPECT_EQ(dpa_qosea_is_peering_acl_enabled(), 0);  // the default model 0 is not an answer to keep
  EXPECT_EQ(dpa_qosea_is_peering_acl_enabled(), 0);
  EXPECT_EQ(calls("global", HOSTOS_NPUOBJ_GET), gets0 + 2);
  put_global("ingress_qos_model", 1);
  EXPECT_EQ(dpa_qosea_is_peering_acl_enabled(), 1);
  put_global("ingress_qos_model", 3);
  EXPECT_EQ(dpa_qosea_is_peering_acl_enabled(), 1);  // kept
  EXPECT_EQ(calls("global", HOSTOS_NPUOBJ_GET), gets0 + 3);

  qosea_tm_reset_for_test();
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("global"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_NOT_FOUND), 0, 1),
            0);
  put_global("ingress_qos_model", 1);
  EXPECT_EQ(dpa_qosea_is_peering_acl_enabled(), 0);
  EXPECT_EQ(dpa_qosea_is_peering_acl_enabled(), 0);  // readable now, but the answer stays
  EXPECT_EQ(calls("global", HOSTOS_NPUOBJ_GET), gets0 + 4);
}

TEST_F(QoseaTm, CounterModeIsReadOnceAndAskedAgainWhileUnknown) {
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("global"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_NOT_FOUND), 0, 1),
            0);
  EXPECT_EQ(dpa_qosea_get_counter_mode(), 0);
  EXPECT_EQ(dpa_qosea_get_counter_mode(), 2);  // the default profile's stats_counter_profile
  put_global("stats_counter_profile", 1);
  EXPECT_EQ(dpa_qosea_get_counter_mode(), 2);
}

void put_tcam_type(uint32_t type) {
  const dpa_npu_key key{0, 0};
  ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("npu"), &key, sizeof key, "tcam_type", 0, &type,
                                  sizeof type),
            0);
}

TEST_F(QoseaTm, QppbRangeAndSupportFollowTheTcamTypeAndAreCached) {
  struct row {
    uint32_t type, max;
    int supported;
  } rows[] = {{2, 32, 1}, {3, 16, 1}, {1, 0, 0}, {5, 0, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.type);
    qosea_tm_reset_for_test();
    put_tcam_type(r.type);
    EXPECT_EQ(dpa_qosea_get_qppb_gos_group_max_value(), r.max);
    EXPECT_EQ(dpa_qosea_is_qppb_supported(), r.supported);
    const uint64_t reads = calls("npu", HOSTOS_NPUOBJ_GET_FIRST);
    put_tcam_type(r.type == 2 ? 3 : 2);
    EXPECT_EQ(dpa_qosea_get_qppb_gos_group_max_value(), r.max);
    EXPECT_EQ(dpa_qosea_is_qppb_supported(), r.supported);
    EXPECT_EQ(calls("npu", HOSTOS_NPUOBJ_GET_FIRST), reads);
  }
}

TEST_F(QoseaTm, AFailedFirstNpuReadIsAskedAgain) {
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("npu"), HOSTOS_NPUOBJ_GET_FIRST), HOSTOS_CTL_ANY,
                                   static_cast<int>(DPA_RC_NOT_FOUND), 0, 2),
            0);
  EXPECT_EQ(dpa_qosea_get_qppb_gos_group_max_value(), 0u);
  EXPECT_EQ(dpa_qosea_is_qppb_supported(), 0);
  EXPECT_EQ(dpa_qosea_get_qppb_gos_group_max_value(), 32u);  // the default NPU object's TCAM type 2
  EXPECT_EQ(dpa_qosea_is_qppb_supported(), 1);
}

// A TM port (and optionally its schedulers) of an interface, as the TM interface creation leaves them.
struct tm_port {
  uint32_t ifh, aggr;
  dpa_tmport_key key() const {
    dpa_tmport_key k{};
    k.intf = ifh;
    k.aggr_intf = aggr;
    return k;
  }
  void put(const char *tbl, const void *k, size_t len, const char *field, uint64_t v, size_t vlen) const {
    ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id(tbl), k, len, field, 0, &v, vlen), 0);
  }
  void port(uint32_t speed) const {
    const dpa_tmport_key k = key();
    put("tmport", &k, sizeof k, "port_speed", speed, 4);
  }
  void scheduler(uint64_t bw) const {
    const dpa_tmport_key k = key();
    put("schedtree", &k, sizeof k, "max_bw", bw, 8);
  }
  void cos(uint32_t c, uint64_t bw) const {
    dpa_tmcos_key k{};
    k.intf = ifh;
    k.aggr_intf = aggr;
    k.cos = c;
    put("tmcos", &k, sizeof k, "max_bw", bw, 8);
  }
  uint64_t get(const char *tbl, const void *k, size_t len, const char *field) const {
    uint64_t v = ~0ull;
    EXPECT_EQ(hostos_npuobj_ctl_get(hostos_npuobj_ctl_table_id(tbl), k, len, field, 0, 0, &v), 0);
    return v;
  }
  uint64_t speed() const {
    const dpa_tmport_key k = key();
    return get("tmport", &k, sizeof k, "port_speed");
  }
  uint64_t cos_bw(uint32_t c) const {
    dpa_tmcos_key k{};
    k.intf = ifh;
    k.aggr_intf = aggr;
    k.cos = c;
    return get("tmcos", &k, sizeof k, "max_bw");
  }
};

TEST_F(QoseaTm, PortSpeedIsWrittenOnlyWhenItChanges) {
  const tm_port p{0x1000, 0};
  p.port(100000);
  const uint64_t updates = calls("tmport", HOSTOS_NPUOBJ_UPDATE);
  EXPECT_EQ(dpa_qosea_tm_intf_update(0, 0x1000, 100000, 0), 0u);
  EXPECT_EQ(calls("tmport", HOSTOS_NPUOBJ_UPDATE), updates);
  EXPECT_EQ(dpa_qosea_tm_intf_update(0, 0x1000, 400000, 0), 0u);
  EXPECT_EQ(calls("tmport", HOSTOS_NPUOBJ_UPDATE), updates + 1);
  EXPECT_EQ(p.speed(), 400000u);

  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(table("tmport"), HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY,
                                   0x4f9c0002, 0, 1),
            0);
  EXPECT_EQ(dpa_qosea_tm_intf_update(0, 0x1000, 10000, 0), 0x4f9c0002u);
  EXPECT_EQ(p.speed(), 400000u);
  EXPECT_EQ(dpa_qosea_tm_intf_update(0, 0x2000, 10000, 0), DPA_RC_NOT_FOUND);  // no TM port
}

TEST_F(QoseaTm, SchedulerPathUpdatesEveryClassAndLeavesThePortSpeed) {
  const tm_port p{0x1100, 0x77};
  p.port(100000);
  p.scheduler(100000);
  for (uint32_t c = 0; c < 8; ++c) p.cos(c, 100000);
  EXPECT_EQ(dpa_qosea_tm_intf_update(0x77, 0x1100, 50000, 1), 0u);
  const dpa_tmport_key k = p.key();
  EXPECT_EQ(p.get("schedtree", &k, sizeof k, "max_bw"), 50000u);
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(p.cos_bw(c), 50000u) << c;
  EXPECT_EQ(p.speed(), 100000u);
}

TEST_F(QoseaTm, SchedulerPathStopsAtTheFirstMissingObject) {
  const tm_port p{0x1200, 0};
  p.port(100000);
  p.scheduler(100000);
  p.cos(0, 100000);
  p.cos(1, 100000);  // no class scheduler 2 and up
  EXPECT_EQ(dpa_qosea_tm_intf_update(0, 0x1200, 50000, 1), DPA_RC_NOT_FOUND);
  EXPECT_EQ(p.cos_bw(1), 50000u);
  EXPECT_EQ(hostos_npuobj_ctl_count(table("tmcos")), 2u);
  EXPECT_EQ(p.speed(), 100000u);

  const tm_port bare{0x1300, 0};
  bare.port(100000);  // no parent scheduler at all
  const uint64_t cos_updates = calls("tmcos", HOSTOS_NPUOBJ_UPDATE);
  EXPECT_EQ(dpa_qosea_tm_intf_update(0, 0x1300, 50000, 1), DPA_RC_NOT_FOUND);
  EXPECT_EQ(calls("tmcos", HOSTOS_NPUOBJ_UPDATE), cos_updates);
  EXPECT_EQ(bare.speed(), 100000u);
}

// The ids the QoS trace decoder reads for the TM, class-id tree and shared-policy-instance rows.
TEST(QoseaTraceRows, TmRateAndSpiRowsKeepTheDecodersIds) {
  namespace tp = qosea::tp;
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::int_tm_init_done, 0x1000303ull},           {tp::int_err_tm_cpu_stats_ctor, 0x2000300ull},
      {tp::int_err_tm_cpu_stats_create, 0x402000301ull}, {tp::int_err_tm_intf_get, 0x302000302ull},
      {tp::int_err_tm_cos_update, 0x402000303ull},    {tp::int_err_tm_port_update, 0x402000306ull},
      {tp::rate_pcid_tree_init, 0x209000001ull},      {tp::rate_pcid_tree_empty, 0x109000002ull},
      {tp::rate_pcid_tree_reinit, 0x109000003ull},    {tp::rate_err_pcid_lookup_input, 0x30a000035ull},
      {tp::rate_err_pcid_lookup_search, 0x40a000036ull}, {tp::rate_err_pcid_lookup_null, 0x30a000037ull},
      {tp::rate_err_pcid_add_input, 0x20a000038ull},  {tp::rate_err_pcid_add_alloc, 0x30a000039ull},
      {tp::rate_err_pcid_add_insert, 0x40a00003aull}, {tp::rate_err_pcid_tree_init, 0x20a00003cull},
      {tp::rate_err_pcid_reinit_empty, 0x30a00003dull}, {tp::rate_err_pcid_reinit_key, 0x30a00003eull},
      {tp::rate_err_pcid_reinit_shutdown, 0x30a00003full}, {tp::rate_err_pcid_reinit_input, 0x20a000040ull},
      {tp::spi_get_instance_id, 0x1052b000000ull},    {tp::spi_add_subint_done, 0x72b000001ull},
      {tp::spi_add_subint, 0x3052b000002ull},         {tp::spi_remove_subint, 0x2042b000003ull},
      {tp::spi_get_instance_if_qos, 0x2042b000004ull}, {tp::spi_get_by_name, 0x3032b000005ull},
      {tp::spi_get_id_by_name, 0x3042b000006ull},     {tp::spi_err_list_full, 0x2c000000ull},
      {tp::spi_err_no_memory, 0x12c000001ull},        {tp::spi_err_hash_new, 0x12c000002ull},
      {tp::spi_err_null_input, 0x12c000003ull},       {tp::spi_err_bad_input, 0x12c000004ull},
      {tp::spi_err_name_search, 0x1042c000005ull},    {tp::spi_err_name_too_big, 0x1032c000006ull},
      {tp::spi_err_get_instance_id, 0x1032c000007ull}, {tp::spi_err_id_search, 0x52c000008ull},
      {tp::spi_err_corrupted, 0x2c000009ull},         {tp::spi_err_iname_null, 0x2c00000aull},
      {tp::spi_err_id_insert, 0x42c00000bull},        {tp::spi_err_name_insert, 0x42c00000cull},
      {tp::spi_err_id_remove, 0x52c00000dull},        {tp::spi_err_no_record, 0x42c00000eull},
      {tp::spi_err_no_dir_if_qos, 0x42c00000full},    {tp::spi_err_bad_count, 0x12c000010ull},
      {tp::spi_err_free_if_qos, 0x1012c000011ull},    {tp::spi_err_id_not_found, 0x32c000012ull},
      {tp::spi_err_name_remove, 0x1022c000013ull},    {tp::spi_err_name_not_found, 0x1012c000014ull},
      {tp::spi_err_id_by_name_missing, 0x1022c000015ull}, {tp::spi_err_by_name_failed, 0x1022c000016ull},
  };
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

}  // namespace

}  // namespace tm_test
