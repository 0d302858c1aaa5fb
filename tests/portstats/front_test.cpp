// The front through its exported calls: creates and deletes before and after the collector's answer, the flush,
// a restart between them, the NPU statistics handle, and the hardware counter read worked out from the store.
#include <cstring>

#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/vether/vether_ctl.h"
#include "portstats_fixture.h"

namespace {

using pstest::PortstatsTest;
using pstest::window_records;

constexpr uint32_t kTypeId = 0x4321;

uint64_t stats_key(uint32_t ifh) { return static_cast<uint64_t>(ifh) | (uint64_t{30} << 32); }

// The interface's NPU statistics object as the NPU side makes it: its handle comes from the store.
uint64_t seed_stats_object(uint32_t ifh, uint8_t npu) {
  dpa_l1portstats *o = dpa_l1portstats_ctor();
  dpa_l1portstats_set_key(o, stats_key(ifh));
  dpa_l1portstats_set_npu_id(o, npu);
  EXPECT_EQ(0, dpa_l1portstats_create(o));
  dpa_l1portstats_dtor(o);
  uint64_t hdl = 0;
  uint32_t uses = 0;
  const uint64_t key = stats_key(ifh);
  EXPECT_EQ(0, hostos_npuobj_ctl_object(hostos_npuobj_ctl_table_id("l1portstats"), &key, sizeof key, &hdl, &uses));
  EXPECT_NE(0u, hdl);
  return hdl;
}

uint64_t stats_field(uint32_t ifh, const char *field) {
  uint64_t v = 0;
  const uint64_t key = stats_key(ifh);
  hostos_npuobj_ctl_get(hostos_npuobj_ctl_table_id("l1portstats"), &key, sizeof key, field, 0, 0, &v);
  return v;
}

template <class T>
void set_stats_field(uint32_t ifh, const char *field, T value) {
  const uint64_t key = stats_key(ifh);
  ASSERT_EQ(0, hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("l1portstats"), &key, sizeof key, field, 0, &value,
                                     sizeof value));
}

// The collector's answer naming "Ether"/"Detailed" with kTypeId, delivered on the statistics manager.
void answer() {
  scol_stats_type t{};
  memcpy(t.daemon, "Ether", 5);
  memcpy(t.type, "Detailed", 8);
  t.id = kTypeId;
  ASSERT_EQ(0, hostos_scol_types_deliver(1, &t));
  hostos_evm_run_until_idle(velkor_eth_stat_ctx->evm);
}

std::vector<hostos_scol_reg_call> reg_log() {
  std::vector<hostos_scol_reg_call> log(64);
  log.resize(std::min<size_t>(hostos_scol_reg_log(log.data(), log.size()), log.size()));
  return log;
}

class Front : public PortstatsTest {
 protected:
  void SetUp() override {
    PortstatsTest::SetUp();
    start();
  }
  void start() {
    ASSERT_EQ(0, hostos_platform_use_profile("sim"));
    hostos_scol_types_hold(1);
    ASSERT_EQ(0u, vether_plat_stats_init(1));
    ed_ctl_set_printing(&portstats::debug, 1);
    ctx_ = velkor_eth_stat_ctx;
  }
  cerrno create(uint32_t ifh, vether_stat_handle_t *out) {
    return vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, out, nullptr);
  }
  cerrno remove(uint32_t ifh) { return vether_plat_intf_stats_delete(1, &ifh, nullptr); }
  scol_cb_handle *cbh() const { return ctx_->scol_cb_hdl; }
  eth_stats_ctx_t *ctx_ = nullptr;
};

TEST_F(Front, BeforeTheAnswerWorkWaitsInTheWindowAndTheAnswerFlushesIt) {
  const uint64_t hdl_a = seed_stats_object(0xa00, 1), hdl_b = seed_stats_object(0xb00, 0);
  vether_stat_handle_t out[2] = {};
  const uint32_t ifhs[2] = {0xb00, 0xa00};
  ASSERT_EQ(0u, vether_plat_intf_stats_create(2, ifhs, nullptr, nullptr, out, nullptr));
  EXPECT_EQ(hdl_b, out[0]);
  EXPECT_EQ(hdl_a, out[1]);
  EXPECT_EQ(1u, ctx_->stats_reg_unreg_pending);
  EXPECT_NE(nullptr, eth_db_phy_idb_find(ctx_, 0xa00));
  auto recs = window_records();
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ(1u, recs[0].pending_reg_type);
  EXPECT_EQ(1u, recs[1].pending_reg_type);
  EXPECT_TRUE(reg_log().empty()) << "nothing reaches the collector before its answer";

  // A delete before the answer only marks the record.
  ASSERT_EQ(0u, remove(0xa00));
  EXPECT_EQ(nullptr, eth_db_idb_find(ctx_, 0xa00));
  recs = window_records();
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ(0xa00u, recs[0].ifh);
  EXPECT_EQ(2u, recs[0].pending_reg_type);

  answer();
  EXPECT_EQ(1u, ctx_->stats_init_done);
  EXPECT_EQ(0u, ctx_->stats_reg_unreg_pending);
  for (const auto &r : window_records()) EXPECT_EQ(0u, r.pending_reg_type) << r.ifh;
  // In handle order: 0xa00 unregistered, then 0xb00 registered; types {2, 4} by handle, then the assigned type.
  const auto log = reg_log();
  struct Want {
    uint32_t type, id, op;
  } want[] = {{2, 0xa00, 2}, {4, 0xa00, 2}, {kTypeId, 0xa00, 0x102},
              {2, 0xb00, 1}, {4, 0xb00, 1}, {kTypeId, 0xb00, 0x101}};
  ASSERT_EQ(std::size(want), log.size());
  for (size_t i = 0; i < log.size(); i++) {
    EXPECT_EQ(want[i].type, log[i].type) << i;
    EXPECT_EQ(want[i].id, log[i].id) << i;
    EXPECT_EQ(want[i].op, log[i].op) << i;
    EXPECT_EQ(0, log[i].rc) << i;
  }
  EXPECT_EQ(1, hostos_scol_id_registered(cbh(), kTypeId, 0xb00));
  EXPECT_EQ(1, hostos_scol_id_registered(cbh(), 4, 0xb00));
}

TEST_F(Front, AfterTheAnswerCreateAndDeleteRegisterAtOnce) {
  answer();
  seed_stats_object(0xc00, 0);
  vether_stat_handle_t out = 0;
  ASSERT_EQ(0u, create(0xc00, &out));
  EXPECT_EQ(1, hostos_scol_id_registered(cbh(), 2, 0xc00));
  EXPECT_EQ(1, hostos_scol_id_registered(cbh(), kTypeId, 0xc00));
  ASSERT_EQ(1u, window_records().size());
  EXPECT_EQ(0u, window_records()[0].pending_reg_type);
  EXPECT_EQ(0u, ctx_->stats_reg_unreg_pending);

  ASSERT_EQ(0u, remove(0xc00));
  EXPECT_EQ(0, hostos_scol_id_registered(cbh(), 2, 0xc00));
  EXPECT_EQ(0, hostos_scol_id_registered(cbh(), kTypeId, 0xc00));
  EXPECT_TRUE(window_records().empty());

  // A registration the collector refuses is reported and not tried again; the create goes on.
  seed_stats_object(0xd00, 0);
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SCOL_REGISTER_ID, 0xd00, 5, 0, 1));
  hostos_scol_reg_log_clear();
  ASSERT_EQ(0u, create(0xd00, &out));
  EXPECT_NE(0u, out);
  const auto log = reg_log();
  ASSERT_EQ(2u, log.size()) << "one failed call of two types, no retry";
  EXPECT_EQ(5, log[0].rc);
  EXPECT_EQ(0, hostos_scol_id_registered(cbh(), kTypeId, 0xd00));
  EXPECT_EQ(0u, window_records()[0].pending_reg_type);
}

TEST_F(Front, TheStatisticsHandle) {
  // No object: the read's code and a zero handle.
  vether_stat_handle_t out = 77;
  EXPECT_EQ(CERR_DPA_NOT_FOUND, create(0xe00, &out));
  EXPECT_EQ(0u, out);
  // An object the NPU answers without a handle: an error, and nothing stored.
  seed_stats_object(0xf00, 1);
  const uint64_t key = stats_key(0xf00);
  ASSERT_EQ(0, hostos_npuobj_ctl_set_handle(hostos_npuobj_ctl_table_id("l1portstats"), &key, sizeof key, 0));
  out = 77;
  EXPECT_EQ(CERR_PORTSTATS_NO_STATS_HANDLE, create(0xf00, &out));
  EXPECT_EQ(77u, out);
  EXPECT_EQ(0u, vether_stats_mark_all_idbs());
  EXPECT_EQ(0u, vether_stats_sweep_all_idbs());
}

// Outside input never ends the process: a null array, a count of 0 or less.
TEST_F(Front, BadBatchesAreRefused) {
  const uint32_t ifh = 0x100;
  vether_stat_handle_t out = 0;
  EXPECT_EQ(22u, vether_plat_intf_stats_create(1, nullptr, nullptr, nullptr, &out, nullptr));
  EXPECT_EQ(22u, vether_plat_intf_stats_create(0, &ifh, nullptr, nullptr, &out, nullptr));
  EXPECT_EQ(22u, vether_plat_intf_stats_create(-3, &ifh, nullptr, nullptr, &out, nullptr));
  EXPECT_EQ(22u, vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(22u, vether_plat_intf_stats_delete(0, &ifh, nullptr));
  EXPECT_EQ(22u, vether_plat_intf_stats_delete(1, nullptr, nullptr));
  EXPECT_TRUE(window_records().empty());
  EXPECT_EQ(nullptr, ctx_->phy_idb_tree);
}

class FrontNoContext : public PortstatsTest {};

// A start that failed in the service leaves no usable context: delete and flush answer 22, the process lives.
TEST_F(FrontNoContext, DeleteAfterAFailedStart) {
  ASSERT_EQ(0, hostos_platform_use_profile("sim"));
  ASSERT_EQ(0, hostos_shm_ctl_fail(SHMWIN_FAULT_MMAP, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(5u, vether_plat_stats_init(1));
  const uint32_t ifh = 0x100;
  EXPECT_EQ(22u, vether_plat_intf_stats_delete(1, &ifh, nullptr));
  vether_stat_handle_t out = 0;
  EXPECT_EQ(22u, vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, &out, nullptr));
  EXPECT_EQ(22u, vether_stats_reg_pending_intfs());
}

// A create before the answer in one life; the next life's answer flushes it.
LC_CHILD(ps_front_first_life) {
  hostos_platform_use_profile("sim");
  hostos_scol_types_hold(1);
  hostos_procmgr_ctl_set_respawn_count(1);
  if (vether_plat_stats_init(1) != 0) return 10;
  seed_stats_object(0x900, 0);
  const uint32_t ifh = 0x900;
  vether_stat_handle_t out = 0;
  if (vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, &out, nullptr) != 0) return 11;
  const auto recs = window_records();
  return recs.size() == 1 && recs[0].pending_reg_type == 1 ? 0 : 12;
}

class FrontRestart : public PortstatsTest {};

TEST_F(FrontRestart, APendingRegistrationOutlivesTheProcess) {
  ASSERT_EQ(0, lctest::run_child("ps_front_first_life"));
  ASSERT_EQ(0, hostos_platform_use_profile("sim"));
  hostos_scol_types_hold(1);
  hostos_procmgr_ctl_set_respawn_count(2);
  ASSERT_EQ(0u, vether_plat_stats_init(1));
  ASSERT_EQ(1u, window_records().size());
  EXPECT_EQ(1u, window_records()[0].pending_reg_type);
  // The new life has not created the interface yet, so only the flag of a create would flush it: a record with
  // another type (7) found in the window is left alone by the flush.
  eth_stats_shm_info_type odd{0x901, 7};
  ASSERT_EQ(0u, velkor_eth_stats_insert_info(&odd, nullptr));
  velkor_eth_stat_ctx->stats_reg_unreg_pending = 1;
  answer();
  EXPECT_EQ(1, hostos_scol_id_registered(velkor_eth_stat_ctx->scol_cb_hdl, kTypeId, 0x900));
  EXPECT_EQ(0, hostos_scol_id_registered(velkor_eth_stat_ctx->scol_cb_hdl, 2, 0x901));
  const auto recs = window_records();
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ(0u, recs[0].pending_reg_type);
  EXPECT_EQ(7u, recs[1].pending_reg_type);
}

// The counter read: the store's raw counters through the mapping, the carrier transitions since the last read at
// byte 148 (0 when the total went below the stored base) and the total stored as the new base.
TEST_F(Front, HardwareCountersAndCarrierTransitions) {
  const uint64_t hdl = seed_stats_object(0x700, 3);
  for (uint32_t n : {0u, 17u, 18u, 113u}) ASSERT_EQ(0, hostos_stats_counter_set(30, 3, hdl, n, 1000 + n));
  unsigned char rec[ETH_HW_STATS_SIZE];
  uint64_t ts = 0;
  EXPECT_EQ(22u, eth_get_hw_stats(0x700, nullptr, 1, &ts));
  EXPECT_EQ(22u, eth_get_hw_stats(0x700, rec, 1, nullptr));

  struct Row {
    uint32_t total;      // the live count before the read
    uint32_t reported;   // at byte 148
  } rows[] = {{9, 9}, {9, 0}, {12, 3}, {4, 0}, {6, 2}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.total);
    set_stats_field(0x700, "carrier_transition_count", r.total);
    memset(rec, 0xee, sizeof rec);
    ASSERT_EQ(0u, eth_get_hw_stats(0x700, rec, 1, &ts));
    uint32_t carrier = 0;
    memcpy(&carrier, rec + 148, 4);
    EXPECT_EQ(r.reported, carrier);
    EXPECT_EQ(r.total, stats_field(0x700, "carrier_transition_count_kq"));
  }
  for (uint32_t n : {0u, 17u, 18u, 113u}) {
    uint64_t word = 0;
    memcpy(&word, rec + 8 * hostos_vether_rmon_word(n), 8);
    EXPECT_EQ(1000u + n, word) << n;
  }
  uint64_t untouched = 0;
  memcpy(&untouched, rec + 8 * hostos_vether_rmon_word(5), 8);
  EXPECT_EQ(0u, untouched) << "the record starts zeroed";

  // Each failing step answers its code (the raw buffer is freed on every path: LeakSanitizer watches).
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_READ, hdl, 5, 0, 1));
  EXPECT_EQ(5u, eth_get_hw_stats(0x700, rec, 1, &ts));
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_RMON_MAP, HOSTOS_CTL_ANY, 6, 0, 1));
  EXPECT_EQ(6u, eth_get_hw_stats(0x700, rec, 1, &ts));
  EXPECT_EQ(CERR_DPA_NOT_FOUND, eth_get_hw_stats(0x701, rec, 1, &ts));
}

}  // namespace

namespace {

// Each point's number lies in its file's range, and a point reaches the instance's buffer under the id form with
// its arguments as words.
TEST_F(Front, PointsAreWrittenWithTheInstancesIds) {
  struct Range {
    uint32_t file, first, last;
  } ranges[] = {{0, 0, 30}, {1, 31, 57}, {2, 58, 95}, {2, 96, 121}, {3, 122, 132}};
  for (const auto &p : portstats_tp::trace_points) {
    bool in_range = false;
    for (const Range &r : ranges) in_range |= p.file == r.file && p.point >= r.first && p.point <= r.last;
    EXPECT_TRUE(in_range) << p.name;
  }
  vether_stat_handle_t out = 0;
  EXPECT_EQ(CERR_DPA_NOT_FOUND, create(0xe10, &out));
  uint64_t words[7 * 4] = {};
  ASSERT_EQ(1u, ed_ctl_point_records(&portstats::debug, 0, 2, words, 4));
  EXPECT_EQ(0xe10u, words[0]);
  EXPECT_EQ(0x786800002ull, portstats_tp::instance_trace_id(portstats::debug.module, 2));
}

}  // namespace
