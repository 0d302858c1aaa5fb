// Policers on the object client: rate tuning, burst limits, modes, reads, the default configuration and the
// per-core update of a bundle class; police actions normalised and completed with their defaults.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_fixture.h"
#include "qosea_police.h"
#include "qosea_resolve.h"
#include "qosea_world.h"

namespace police_test {

// C linkage makes this declaration name the platform's own variable although it stands inside a
// namespace. Setting it changes how many cores the per-core update loops over.
extern "C" uint8_t sys_plat_core_cnt;

namespace {

using namespace qoseatest;

class QoseaPolicer : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    // Create compares a request's CIR with this board value, so it is pinned to 64 to make the
    // tuned rates below computable.
    oper_ctx.board.min_cir = min_cir_;
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // The policer object as stored under the key the requests name.
  static uint64_t field(const dpa_policer_key &key, const char *name) {
    // A failed lookup is recorded as a test failure and yields 0, so the caller's comparison still
    // runs. The key is passed as raw bytes, so its fields must match the stored key in full.
    uint64_t v = 0;
    EXPECT_EQ(hostos_npuobj_ctl_get(hostos_npuobj_ctl_table_id("policer"), &key, sizeof(key), name, 0, 0, &v), 0)
        << name;
    return v;
  }
  static dpa_qosea_policer_create_req create_req(uint32_t cir, uint32_t pir) {
    // Fields not set here stay 0, among them policer_type, is_parent and spi_id. The bursts are
    // stored in units of 128: 12800 becomes 100 and 25600 becomes 200.
    dpa_qosea_policer_create_req r{};
    r.ifh = 0x3000;
    r.npu_id = 0;
    r.policer_id = 7;
    r.offset = 3;
    r.cir_kbps = cir;
    r.pir_kbps = pir;
    r.cir_burst = 12800;
    r.pir_burst = 25600;
    return r;
  }
  uint32_t min_cir_ = 64;
};

// The interface and offset of create_req. The policer id 7 is not part of the key, so update, get
// and delete find the object from ifh and offset alone.
const dpa_policer_key kKey{0x3000, 0, 0, 0, 3};

TEST_F(QoseaPolicer, CreateTunesRatesOnlyAwayFromTheMinimumCir) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_asic_qax", 1), 0);
  struct row {
    uint32_t cir, pir, want_cir, want_pir;
  };
  // The scale is 0.985: 10000 gives 9850 and 40000 gives 39400. In the second row both rates fall
  // to 9850, so the PIR is raised by the minimum CIR of 64 to 9914.
  const row rows[] = {
      {min_cir_, min_cir_, min_cir_, min_cir_},   // at the minimum: untouched
      {10000, 10000, 9850, 9850 + min_cir_},      // scaled, then PIR kept min_cir above CIR
      {10000, 40000, 9850, 39400},                // both scaled, far enough apart
  };
  for (const row &r : rows) {
    dpa_qosea_policer_create_req req = create_req(r.cir, r.pir);
    ASSERT_EQ(dpa_qosea_policer_create(&req), 0u);
    // Create writes the tuned rates back into the request, so the caller sees what was programmed.
    // The stored object must hold the same two numbers.
    EXPECT_EQ(req.cir_kbps, r.want_cir) << r.cir;
    EXPECT_EQ(req.pir_kbps, r.want_pir) << r.cir;
    EXPECT_EQ(field(kKey, "cir"), r.want_cir);
    EXPECT_EQ(field(kKey, "pir"), r.want_pir);
    // Each row creates under the same key, so the object has to go before the next row starts.
    dpa_qosea_policer_req del{};
    del.ifh = 0x3000;
    del.offset = 3;
    ASSERT_EQ(dpa_qosea_policer_delete(&del), 0u);
  }
}

TEST_F(QoseaPolicer, BurstLimitAtCreateButNotAtUpdate) {
  dpa_qosea_policer_create_req req = create_req(20000, 40000);
  // 5000000 / 128 is 39062 after rounding down. Create cuts that to 32768, while the update
  // further down stores 39062 as it is.
  req.cir_burst = 5000000;
  ASSERT_EQ(dpa_qosea_policer_create(&req), 0u);
  EXPECT_EQ(field(kKey, "cir_burst"), 32768u);
  EXPECT_EQ(field(kKey, "pir_burst"), 25600u >> 7);
  EXPECT_EQ(field(kKey, "pp_port"), 0xFFFFu);  // no parent interface
  EXPECT_EQ(field(kKey, "npu_mask"), 1u);
  dpa_qosea_policer_update_req up{};
  up.ifh = 0x3000;
  up.offset = 3;
  up.cir_kbps = 20000;
  up.pir_kbps = 40000;
  up.cir_burst = 5000000;
  // QOSEA_POLICER_NO_CORE stands for an update that is not tied to a core. The later call passes 1
  // instead, and that number ends up in the object's core field.
  ASSERT_EQ(dpa_qosea_policer_update(&up, QOSEA_POLICER_NO_CORE), 0u);
  EXPECT_EQ(field(kKey, "cir_burst"), 39062u);
  // Above the platform's maximum CIR: maximum CIR and maximum burst.
  up.cir_kbps = syspro_qosea_get_max_cir() + 1;
  up.pir_kbps = up.cir_kbps;
  ASSERT_EQ(dpa_qosea_policer_update(&up, 1), 0u);
  EXPECT_EQ(field(kKey, "cir"), syspro_qosea_get_max_cir());
  // The stored burst is a count of 128-unit steps held in 22 bits, hence the shift and the mask.
  EXPECT_EQ(field(kKey, "cir_burst"), (syspro_qosea_get_max_burst() >> 7) & 0x3FFFFF);
  EXPECT_EQ(field(kKey, "core"), 1u);
}

TEST_F(QoseaPolicer, ModesTypesAndReadBack) {
  // The two mappings are not inverses. Types 3, 4 and 7 all become mode 3, and modes 3 and 4 both
  // read back as type 5, so a policer created with type 7 is reported as type 5.
  const uint32_t modes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {4, 3}};
  for (auto &m : modes) EXPECT_EQ(dpa_qosea_policer_type_2_policer_mode(m[0]), m[1]);
  const uint32_t types[][2] = {{0, 0}, {2, 2}, {3, 5}, {4, 5}};
  for (auto &t : types) EXPECT_EQ(dpa_qosea_policer_mode_2_policer_type(t[0]), t[1]);
  dpa_qosea_policer_create_req req = create_req(20000, 40000);
  req.policer_type = 7;
  ASSERT_EQ(dpa_qosea_policer_create(&req), 0u);
  EXPECT_EQ(field(kKey, "mode"), 3u);
  const uint32_t four = 4;
  ASSERT_EQ(hostos_npuobj_ctl_set_hw(hostos_npuobj_ctl_table_id("policer"), &kKey, sizeof(kKey), "mode", 0, &four,
                                     sizeof(four)),
            0);
  dpa_qosea_policer_req rd{};
  rd.ifh = 0x3000;
  rd.offset = 3;
  dpa_qosea_policer_resp resp{};
  ASSERT_EQ(dpa_qosea_policer_get(&rd, &resp), 0u);
  EXPECT_EQ(resp.policer_type, 5u);
  EXPECT_EQ(resp.policer_id, 7u);
  EXPECT_EQ(resp.cir_kbps, 20000u);
  // The burst is scaled back on a read: the stored 100 becomes 12800 again.
  EXPECT_EQ(resp.cir_burst, 12800u);
  // A missing policer: the code, and the response untouched.
  rd.offset = 4;
  // The response still holds the values of the successful read, so a failing get that cleared or
  // partly filled it would show in the comparison.
  dpa_qosea_policer_resp before = resp;
  EXPECT_EQ(dpa_qosea_policer_get(&rd, &resp), DPA_RC_NOT_FOUND);
  EXPECT_EQ(memcmp(&before, &resp, sizeof(resp)), 0);
  EXPECT_STREQ(dpa_qosea_police_actn_to_str(1), "TRANSMIT");
  EXPECT_STREQ(dpa_qosea_police_actn_to_str(3), "MARK");
  EXPECT_STREQ(dpa_qosea_police_actn_to_str(9), "NONE");
}

TEST_F(QoseaPolicer, ParentPolicerKeyAndSpiKey) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 1), 0);
  // A parent policer does not use the offset of its request. It sits at the leaf limit, here 900,
  // just past leaf offsets 0 to 899, and its key holds the spi_id with interface 0 instead of the
  // ifh.
  oper_ctx.board.max_leaf_policers_per_policy = 900;
  dpa_qosea_policer_create_req req = create_req(20000, 40000);
  req.is_parent = 1;
  req.spi_id = 0x10002;
  ASSERT_EQ(dpa_qosea_policer_create(&req), 0u);
  const dpa_policer_key key{0, 0, 0x10002, 0, 900};
  EXPECT_EQ(field(key, "policer_id"), 7u);
}

TEST_F(QoseaPolicer, ObjectFailuresAreReturned) {
  const int op = HOSTOS_NPUOBJ_OP(hostos_npuobj_ctl_table_id("policer"), HOSTOS_NPUOBJ_CREATE);
  // The object layer's create is made to fail with a chosen code, which has to reach the caller
  // unchanged.
  ASSERT_EQ(hostos_npuobj_ctl_fail(op, HOSTOS_CTL_ANY, 0x4f9c2400, 0, 1), 0);
  dpa_qosea_policer_create_req req = create_req(20000, 40000);
  EXPECT_EQ(dpa_qosea_policer_create(&req), 0x4f9c2400u);
  dpa_qosea_policer_req del{};
  // Nothing was created, so the zero key finds no object. Delete has its own code for this,
  // different from the DPA_RC_NOT_FOUND that get returns.
  EXPECT_EQ(dpa_qosea_policer_delete(&del), DPA_RC_DEL_NOT_FOUND);
}

TEST_F(QoseaPolicer, ClassReprogrammingPerCoreAndBackToDefault) {
  world_intf(0x3100, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  if_qos *rec = world_record(0x3100, 0, 0, 2);
  ASSERT_NE(rec, nullptr);
  // The class refers to its policer id through a pointer, so slot has to outlive cls. A null
  // pointer means the class has no policer to program.
  uint32_t slot = 21;
  class_info cls{};
  cls.policer_id_slot = &slot;
  cls.mqc_action = QOSEA_AF_POLICE;
  cls.class_flags = QOSEA_CF_LEAF;
  cls.tc_val = 5;
  // The class rate of 30000 is split over two cores as 15000 each. The per-core rates are what an
  // update for a single core works from.
  cls.rates.conform_rate = {30000, QOSEA_UNIT_KBPS};
  cls.rates_per_core[0].conform_rate = {15000, QOSEA_UNIT_KBPS};
  cls.rates_per_core[0].peak_rate = {20000, QOSEA_UNIT_KBPS};
  cls.rates_per_core[1].conform_rate = {15000, QOSEA_UNIT_KBPS};
  // Offset 5 is the class's traffic class: the class update finds its object through tc_val, so
  // the policer created by hand must use the same offset.
  const dpa_policer_key key{0x3100, 0, 0, 0, 5};
  dpa_qosea_policer_create_req req = create_req(1000, 2000);
  req.ifh = 0x3100;
  req.offset = 5;
  ASSERT_EQ(dpa_qosea_policer_create(&req), 0u);
  const int update = HOSTOS_NPUOBJ_OP(hostos_npuobj_ctl_table_id("policer"), HOSTOS_NPUOBJ_UPDATE);
  // The call counter is cumulative, so the checks below compare it with this starting value.
  const uint64_t before = hostos_npuobj_ctl_calls(update);
  // With two cores the class update issues two object updates, core 0 first and core 1 last. Both
  // write the same key, so the object afterwards shows what core 1 received.
  sys_plat_core_cnt = 2;
  rec->ifh_core_npu.core_bw_valid[0] = 1;
  rec->ifh_core_npu.core_bw_valid[1] = 0;
  ASSERT_EQ(dpa_qosea_policer_resource_update(rec, &cls), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_calls(update) - before, 2u);
  EXPECT_EQ(rec->has_policer, 1u);
  // Core 1 has no valid bandwidth: it was programmed last, at the maximum CIR.
  EXPECT_EQ(field(key, "core"), 1u);
  EXPECT_EQ(field(key, "cir"), syspro_qosea_get_max_cir());
  // A class without the police bit is not touched.
  cls.mqc_action = 0;
  ASSERT_EQ(dpa_qosea_policer_resource_update(rec, &cls), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_calls(update) - before, 2u);
  ASSERT_EQ(dpa_qosea_policer_resource_cfg_default(rec, &cls), 0u);
  // The default CIR is capped by what the platform can do, so the smaller of the two is expected.
  const uint32_t want = syspro_qosea_get_max_cir() < QOSEA_POLICER_DEFAULT_CIR ? syspro_qosea_get_max_cir()
                                                                                : QOSEA_POLICER_DEFAULT_CIR;
  EXPECT_EQ(field(key, "cir"), want);
  EXPECT_EQ(field(key, "pir"), 0u);
  EXPECT_EQ(field(key, "cir_burst"), (oper_ctx.board.max_burst >> 7) & 0x3FFFFF);
  cls.policer_id_slot = nullptr;
  EXPECT_EQ(dpa_qosea_policer_resource_cfg_default(rec, &cls), 0u);
  // Two updates for the cores and one for the default. Neither the class without the police bit
  // nor the one with a null slot added a call.
  EXPECT_EQ(hostos_npuobj_ctl_calls(update) - before, 3u);
}

dpa_qosea_police_cat cat(std::initializer_list<uint32_t> types) {
  dpa_qosea_police_cat c{};
  // Writes the types in the order given and counts as it goes, without a bounds check, so callers
  // keep to the four actions a category may have.
  for (uint32_t t : types) c.act[c.count++].type = t;
  return c;
}

TEST(QoseaPoliceActions, NormaliseKeepsOrderAndDropsOnlyARedundantTransmit) {
  constexpr uint32_t T = PLWKR_POLICE_TRANSMIT, D = PLWKR_POLICE_DROP, M = PLWKR_POLICE_MARK;
  struct row {
    dpa_qosea_police_cat in;
    std::vector<uint32_t> out;
  };
  // A transmit is redundant beside a mark, since a marked packet is sent anyway: {M, T, M} becomes
  // {M, M}. Beside a drop, or alone, it stays.
  const row rows[] = {
      {cat({M, T}), {M}}, {cat({T, M}), {M}}, {cat({T, D}), {T, D}}, {cat({M, T, M}), {M, M}},
      {cat({T}), {T}},    {cat({}), {}},
  };
  for (const row &r : rows) {
    // The function edits the category in place, so each row works on a copy.
    dpa_qosea_police_cat c = r.in;
    ASSERT_EQ(dpa_qosea_normalize_police_actions(&c), 0u);
    ASSERT_EQ(c.count, r.out.size());
    for (size_t i = 0; i < r.out.size(); ++i) EXPECT_EQ(c.act[i].type, r.out[i]);
  }
  EXPECT_EQ(dpa_qosea_normalize_police_actions(nullptr), QOSEA_NULL_POINTER);
}

TEST(QoseaPoliceActions, DefaultsFillTheMissingCategories) {
  constexpr uint32_t T = PLWKR_POLICE_TRANSMIT, D = PLWKR_POLICE_DROP, M = PLWKR_POLICE_MARK;
  const plwkr_police_action_t mark{M, PLWKR_MARK_DSCP, 0, 10, 0};
  const plwkr_police_action_t drop{D, 0, 0, 0, 0};
  struct row {
    std::vector<plwkr_police_action_t> conform, exceed, violate;
    uint32_t want[3];  // first action type of each category
  };
  // A missing conform becomes transmit. A missing exceed takes the violate action if there is one
  // and is otherwise drop. In the last row the three categories are given, so nothing is filled
  // in.
  const row rows[] = {
      {{}, {drop}, {}, {T, D, D}},      // only exceed
      {{}, {}, {mark}, {T, M, M}},      // only violate: exceed copies it
      {{}, {}, {}, {T, D, D}},          // nothing
      {{mark}, {mark}, {drop}, {M, M, D}},
  };
  for (const row &r : rows) {
    plwkr_police_data_t pd{};
    // The action lists are borrowed from the row's vectors, which must live until the extraction
    // has copied them into police_blk, where 0 is conform, 1 exceed and 2 violate.
    pd.conform = {static_cast<uint32_t>(r.conform.size()), 0, r.conform.data()};
    pd.exceed = {static_cast<uint32_t>(r.exceed.size()), 0, r.exceed.data()};
    pd.violate = {static_cast<uint32_t>(r.violate.size()), 0, r.violate.data()};
    class_info cls{};
    cls.police_action = &pd;
    ASSERT_EQ(dpa_qosea_policer_action_extract(&cls, cls.police_blk), 0u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cls.police_blk[i].count, 1u);
      EXPECT_EQ(cls.police_blk[i].act[0].type, r.want[i]) << i;
    }
  }
  // A category longer than four actions is refused before anything is copied.
  const std::vector<plwkr_police_action_t> five(5, drop);
  plwkr_police_data_t pd{};
  pd.conform = {5, 0, five.data()};
  class_info cls{};
  cls.police_action = &pd;
  // The same code as for a null pointer, so a caller cannot tell an over-long category from a
  // missing one.
  EXPECT_EQ(dpa_qosea_policer_action_extract(&cls, cls.police_blk), QOSEA_NULL_POINTER);
  EXPECT_EQ(cls.police_blk[0].count, 0u);
}

TEST(QoseaPoliceActions, PrintNamesEveryAction) {
  dpa_qosea_police_cat c = cat({PLWKR_POLICE_TRANSMIT, PLWKR_POLICE_MARK, 9});
  c.act[1].mark_type = PLWKR_MARK_COS;
  c.act[1].value = 3;
  char buf[512];
  // Actions are numbered from 0, and the mark is the one that adds its type and value. A type
  // without a name, here 9, prints as unknown rather than ending the list.
  dpa_qosea_police_action_format(&c, "exceed", buf, sizeof(buf));
  EXPECT_STREQ(buf, "3 exceed actions: Action (0) transmit Action (1) mark mark type cos value 3 Action (2) unknown ");
  dpa_qosea_police_action_format(nullptr, "x", buf, sizeof(buf));
  EXPECT_STREQ(buf, "NULL ptr");
  dpa_qosea_police_cat empty{};
  dpa_qosea_police_action_format(&empty, "x", buf, sizeof(buf));
  EXPECT_STREQ(buf, "actions->num == 0");
}

TEST(QoseaPoliceActions, ChildAndParentPolicersOfAClass) {
  const plwkr_police_action_t drop{PLWKR_POLICE_DROP, 0, 0, 0, 0};
  plwkr_police_data_t near{}, far{};
  near.exceed = {1, 0, &drop};
  far.violate = {1, 0, &drop};
  class_info k{}, p1{}, p2{}, top{};
  // k has no policer itself, so the search goes up through p1, p2 and top. The nearest and the
  // farthest policed class become child and parent; p2 in between is in neither place.
  k.parent = &p1;
  p1.parent = &p2;
  p2.parent = &top;
  p1.mqc_action = p2.mqc_action = top.mqc_action = QOSEA_AF_POLICE;
  p1.police_action = &near;
  p2.police_action = &far;
  top.police_action = &far;
  ASSERT_EQ(dpa_qosea_police_action_process(nullptr, &k), 0u);
  EXPECT_EQ(k.mark_rec.has_policer, 1u);
  // The record points at the ancestor's own block and holds no copy, so the ancestors must outlive
  // k's mark record.
  EXPECT_EQ(k.mark_rec.child_blk, p1.police_blk);  // the nearest policed class
  EXPECT_EQ(k.mark_rec.parent_blk, top.police_blk);  // the farthest one
  EXPECT_EQ(p1.police_blk[1].act[0].type, PLWKR_POLICE_DROP);
  EXPECT_EQ(p1.police_blk[2].act[0].type, PLWKR_POLICE_DROP);  // violate defaulted
  EXPECT_EQ(top.police_blk[1].act[0].type, PLWKR_POLICE_DROP);  // exceed copied from violate
  class_info alone{};
  // A leftover 1, which must be cleared when neither the class nor an ancestor polices.
  alone.mark_rec.has_policer = 1;
  ASSERT_EQ(dpa_qosea_police_action_process(nullptr, &alone), 0u);
  EXPECT_EQ(alone.mark_rec.has_policer, 0u);
  EXPECT_EQ(alone.mark_rec.child_blk, nullptr);
  // A policed class without its police data is refused.
  class_info bare{};
  bare.mqc_action = QOSEA_AF_POLICE;
  EXPECT_EQ(dpa_qosea_police_action_process(nullptr, &bare), QOSEA_NULL_POINTER);
}

}  // namespace

}  // namespace police_test
