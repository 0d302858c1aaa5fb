// The WRED copy of a class, its maximum threshold and the four hardware curves.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/policy/policy.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"
#include "qosea_class.h"
#include "qosea_fixture.h"
#include "qosea_resolve.h"
#include "qosea_wred.h"
#include "qosea_world.h"
#include "resolve_support.h"
#include "hostos/sim/im/im_ctl.h"
#include "portcodes/portcodes.h"

namespace wred_test {

namespace {

using namespace qoseatest;

// Checks how a random-detect action turns into hardware curves, first on one class and then
// through a whole policy resolution. The first fixture builds curves, copies them into a zeroed
// class and lets the tests read the copied block. A test must call copy() before computing
// hardware parameters or the maximum threshold, because both work from that block and from the
// class's reference rate. The second fixture brings up a simulated interface and resolves a
// two-class policy on it, so the ECN rules and the queue limit are seen as a caller gets them.
class QoseaWred : public QoseaTest {
 protected:
  // A random-detect action of the given curves copied into cls_.
  uint32_t copy(std::vector<plwkr_wred_curve_t> curves) {
    // The curves move into a member because the action below holds only a pointer to the array,
    // which therefore stays alive after this call returns.
    curves_ = std::move(curves);
    plwkr_wred_data_t d{static_cast<uint32_t>(curves_.size()), 0, curves_.data()};
    memset(&cls_, 0, sizeof(cls_));
    // Set after the memset, which would otherwise clear it. The rate is what turns thresholds in
    // milliseconds into bytes.
    cls_.qlimit_ref_rate = {1000000, QOSEA_UNIT_KBPS};
    return dpa_qosea_copy_wred_pi_data(&d, &cls_, 1);
  }
  // Stores a pointer to the caller's ranges, not a copy, so the vector must outlive copy(); the
  // tests keep theirs in named locals. A null pointer leaves the range count at 0, as the default
  // curve needs.
  static plwkr_wred_curve_t curve(uint32_t type, const std::vector<plwkr_wred_range_t> *ranges, uint32_t min,
                                  uint32_t max, plwkr_param_t prob = {0, 0}) {
    plwkr_wred_curve_t c{};
    c.type = type;
    if (ranges != nullptr) {
      c.range_count = static_cast<uint32_t>(ranges->size());
      c.ranges = ranges->data();
    }
    c.min = {min, PLWKR_UNIT_BYTES};
    c.max = {max, PLWKR_UNIT_BYTES};
    c.mark_prob = prob;
    return c;
  }
  cfg_wred *w() { return dpa_qosea_class_cfg_wred(&cls_); }
  std::vector<plwkr_wred_curve_t> curves_;
  class_info cls_{};
};

TEST_F(QoseaWred, DefaultCurveFillsAllFourHardwareCurves) {
  ASSERT_EQ(copy({curve(6, nullptr, 0, 0)}), 0u);
  // Type 6 is the curve without ranges. Its zero minimum and maximum are replaced by the
  // platform's default lengths, kept in milliseconds until the hardware step.
  EXPECT_EQ(w()->default_type, 6u);
  EXPECT_EQ(w()->num_profiles, 0u);
  EXPECT_EQ(w()->ecn, 1u);
  EXPECT_EQ(w()->default_min.value, syspro_qosea_get_default_min_queue_len_ms());
  EXPECT_EQ(w()->default_max.value, syspro_qosea_get_default_queue_len_ms());
  EXPECT_EQ(w()->default_min.unit, QOSEA_UNIT_MS);
  ASSERT_EQ(dpa_qosea_compute_hw_params_wred(nullptr, &cls_), 0u);
  // 1 Gbit/s: 1,000,000 kbps x ms / 8 bytes.
  const uint32_t lo = syspro_qosea_get_default_min_queue_len_ms() * 125000u;
  // No value has a curve of its own, so all four entries must match. With no probability
  // configured, the drop probability is 10.
  for (const auto &c : cls_.hw_wred_curves) {
    EXPECT_EQ(c.min, lo);
    EXPECT_EQ(c.drop_prob, 10u);
    EXPECT_EQ(c.max, cls_.hw_wred_curves[0].max);
  }
}

TEST_F(QoseaWred, PerValueCurvesTakeTheirValuesAndTheRestKeepTheDefault) {
  const std::vector<plwkr_wred_range_t> r1{{0, 0}}, r2{{2, 3}};
  ASSERT_EQ(copy({curve(3, &r1, 20000, 40000, {30, PLWKR_UNIT_PERCENT}),
                  curve(3, &r2, 60000, 80000, {5, PLWKR_UNIT_PACKETS})}),
            0u);
  // With no type 6 curve in the action, the default type reads 9.
  EXPECT_EQ(w()->default_type, 9u);
  EXPECT_EQ(w()->wred_flags, 1u);
  ASSERT_EQ(w()->num_profiles, 2u);
  // Value v is bit v of the bitmap: range 0-0 gives 0x1, and range 2-3 gives bits 2 and 3, 0xC.
  EXPECT_EQ(w()->profiles[0].values, 0x1u);
  EXPECT_EQ(w()->profiles[1].values, 0xCu);
  ASSERT_EQ(dpa_qosea_compute_hw_params_wred(nullptr, &cls_), 0u);
  EXPECT_EQ(cls_.hw_wred_curves[0].min, 20000u);
  EXPECT_EQ(cls_.hw_wred_curves[0].drop_prob, 30u);
  // No default curve configured: value 1 gets the platform's default lengths (1 ms and 10 ms at 1 Gbit/s).
  EXPECT_EQ(cls_.hw_wred_curves[1].min, syspro_qosea_get_default_min_queue_len_ms() * 125000u);
  EXPECT_EQ(cls_.hw_wred_curves[1].max, syspro_qosea_get_default_queue_len_ms() * 125000u);
  EXPECT_EQ(cls_.hw_wred_curves[1].drop_prob, 10u);
  for (int v : {2, 3}) {
    EXPECT_EQ(cls_.hw_wred_curves[v].min, 60000u);
    EXPECT_EQ(cls_.hw_wred_curves[v].max, 80000u);
    EXPECT_EQ(cls_.hw_wred_curves[v].drop_prob, 10u);  // not in percent
  }
}

TEST_F(QoseaWred, ValuesPastTheBitmapOrInvertedRangesSetNothing) {
  // A zero end means a single value, so {1, 0} sets bit 1, while {200, 0} lies past the 64-bit
  // map. {5, 2} is inverted and sets nothing, and {60, 70} is cut to bits 60-63.
  const std::vector<plwkr_wred_range_t> r{{5, 2}, {60, 70}, {200, 0}, {1, 0}};
  ASSERT_EQ(copy({curve(3, &r, 20000, 40000)}), 0u);
  EXPECT_EQ(w()->profiles[0].values, (0xFull << 60) | 0x2u);
  ASSERT_EQ(dpa_qosea_compute_hw_params_wred(nullptr, &cls_), 0u);
  EXPECT_EQ(cls_.hw_wred_curves[1].min, 20000u);
  // A fourth per-value curve does not fit the block.
  EXPECT_EQ(copy({curve(3, &r, 1, 2), curve(3, &r, 1, 2), curve(3, &r, 1, 2), curve(3, &r, 1, 2)}), QOSEA_NULL_POINTER);
  EXPECT_EQ(copy({curve(4, nullptr, 1, 2)}), QOSEA_RES_WRED_TYPE);
}

TEST_F(QoseaWred, MaximumThresholdBoundsAndRounding) {
  const uint32_t top = syspro_qosea_get_max_queue_limit();
  // Input and expected maximum. In between, the result is the nearest multiple of 1024: 9700 + 512
  // = 10212, which rounds down to 9216. 3000 is raised to 4608, which is not itself a multiple of
  // 1024, and anything above the top limit is held at it.
  const uint32_t rows[][2] = {{3000, 4608}, {10000, 10240}, {9700, 9216}, {top, top}, {top + 5000, top}};
  const std::vector<plwkr_wred_range_t> r{{0, 0}};
  for (auto &row : rows) {
    ASSERT_EQ(copy({curve(3, &r, 1000, row[0])}), 0u);
    ASSERT_EQ(dpa_qosea_wred_max_threshold(cls_.qlimit_ref_rate, w()), 0u);
    EXPECT_EQ(w()->max_of_all.value, row[1]) << row[0];
    EXPECT_EQ(w()->max_of_all.unit, QOSEA_UNIT_BYTES);
  }
}

TEST_F(QoseaWred, CurveRefusals) {
  wred_hw_profile hw{};
  const dpa_qosea_val_unit ref{1000000, QOSEA_UNIT_KBPS};
  const dpa_qosea_val_unit pct{20, QOSEA_UNIT_PERCENT};
  EXPECT_EQ(dpa_qosea_compute_cfg_to_hw_profile({9000, 1}, {8000, 1}, pct, &hw, ref), QOSEA_WRED_MIN_ABOVE_MAX);
  const uint32_t qmin = syspro_qosea_get_min_queue_limit();
  // With a lowest limit of 0, qmin - 1 would wrap to the largest unsigned value and test the upper
  // bound instead.
  if (qmin > 0) {
    EXPECT_EQ(dpa_qosea_compute_cfg_to_hw_profile({qmin - 1, 1}, {8000, 1}, pct, &hw, ref), 0x4f848c00u);
  }
  const uint32_t top = syspro_qosea_get_max_queue_limit();
  // With the property at 0 a maximum over the limit is cut to it. Here that makes minimum and
  // maximum equal, which is accepted; only a minimum above the maximum is refused.
  ASSERT_EQ(hostos_syspro_set("qosea_get_return_error_on_exceed_ql_max", 0), 0);
  ASSERT_EQ(dpa_qosea_compute_cfg_to_hw_profile({top, 1}, {top + 1, 1}, pct, &hw, ref), 0u);
  EXPECT_EQ(hw.min_threshold, top);
  EXPECT_EQ(hw.max_threshold, top);
  EXPECT_EQ(hw.drop_probability, 20u);
  // With the property at 1 the same excess is refused, with the code also used for a minimum below
  // the lowest limit.
  ASSERT_EQ(hostos_syspro_set("qosea_get_return_error_on_exceed_ql_max", 1), 0);
  EXPECT_EQ(dpa_qosea_compute_cfg_to_hw_profile({8000, 1}, {top + 1, 1}, pct, &hw, ref), 0x4f848c00u);
}

// The resolution's random-detect rules read the copied block: default RED, the curve count, the maximum threshold.
class QoseaWredResolve : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    ASSERT_EQ(world_up(), 0u);
    world_intf(0x3000, "HundredGigE0/0/0/1", 1, 0);
    ASSERT_EQ(hostos_im_set_pic(0x3000, 0x10), 0);
    qosea_resolve_forget_rack();
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // Resolves a policy whose class "a" carries the curves beside a 10 percent remaining bandwidth,
  // followed by a default class. A missing record returns 1, so a case expecting 0 fails instead
  // of dereferencing null.
  uint32_t resolve(const std::string &name, std::vector<hostos_policy::WredCurveDef> curves, bool ecn) {
    using namespace qosearesolve;
    const PolicyMapDef def =
        pmap(name, {klass("a", {hostos_policy::action_bw_remaining(pct(10)), hostos_policy::action_wred(curves, ecn)}),
                    cdef()});
    if_qos *rec = world_record(0x3000, 1, 0, 0);
    if (rec == nullptr) return 1;
    rec->ifh_core_npu = {};
    name_record(rec, def.name);
    return dpa_qosea_policy_resolve(rec, 100000000, handle_of(def), 1, 0, 0, 0, 0);
  }
  // A type 3 curve for value 0 with a fixed 1000-byte minimum; only the maximum and the mark
  // probability vary between cases.
  static hostos_policy::WredCurveDef c3(uint32_t max, plwkr_param_t prob = {0, 0}) {
    return {3, {{0, 0}}, {1000, PLWKR_UNIT_BYTES}, {max, PLWKR_UNIT_BYTES}, prob};
  }
};

TEST_F(QoseaWredResolve, EcnAndMarkProbabilityRules) {
  struct row {
    const char *name;
    std::vector<hostos_policy::WredCurveDef> curves;
    bool ecn, pfc;
    uint32_t want;
  };
  const hostos_policy::WredCurveDef red{6, {}, {}, {}, {}};
  // ECN needs at least one curve, and a per-value curve may not be joined by the default one. A
  // mark probability needs both ECN and PFC support, and each missing half has its own code.
  const row rows[] = {
      {"ecn0", {}, true, false, QOSEA_RES_ECN_CURVES},
      {"ecn2", {c3(40000), red}, true, false, QOSEA_RES_ECN_RED_WRED},
      {"ecn1", {c3(40000)}, true, false, 0},
      {"ecnred", {red}, true, false, 0},
      {"prob_pfc", {c3(40000, {5, PLWKR_UNIT_PERCENT})}, false, true, QOSEA_RES_WRED_ECN_PFC},
      {"prob_nopfc", {c3(40000, {5, PLWKR_UNIT_PERCENT})}, true, false, QOSEA_RES_WRED_ECN_NO_PFC},
      {"prob_ok", {c3(40000, {5, PLWKR_UNIT_PERCENT})}, true, true, 0},
  };
  for (const row &r : rows) {
    // Set for every row, so that no row inherits the PFC setting of the one before.
    ASSERT_EQ(hostos_syspro_set("config_get_is_pfc_supported", r.pfc ? 1 : 0), 0);
    EXPECT_EQ(resolve(r.name, r.curves, r.ecn), r.want) << r.name;
  }
}

TEST_F(QoseaWredResolve, QueueLimitFollowsTheMaximumThreshold) {
  class_info *img = nullptr;
  // Twice the rounded WRED maximum when the default queue is shorter.
  const uint32_t m = 500000000;
  ASSERT_EQ(resolve("twice", {c3(m)}, false), 0u);
  ASSERT_EQ(dpa_qosea_resolver_per_class_rates_get(0, 1, &img), 0u);
  // 500000000 + 512 rounded down to a multiple of 1024 is 499999744; doubled it is 999999488,
  // which still fits 32 bits.
  const uint32_t rounded = (m + 512) & ~1023u;
  EXPECT_EQ(img->queue_limit.value, 2 * rounded);
  EXPECT_EQ(img->queue_limit.unit, QOSEA_UNIT_BYTES);
  EXPECT_EQ(dpa_qosea_class_cfg_wred(img)->max_of_all.value, rounded);
  // A small maximum is raised to the lowest limit first.
  ASSERT_EQ(resolve("small", {c3(3000)}, false), 0u);
  // Fetched again after the second resolution, so the check reads the new policy's class and not
  // the earlier pointer.
  ASSERT_EQ(dpa_qosea_resolver_per_class_rates_get(0, 1, &img), 0u);
  EXPECT_EQ(dpa_qosea_class_cfg_wred(img)->max_of_all.value, 4608u);
}

}  // namespace

}  // namespace wred_test
