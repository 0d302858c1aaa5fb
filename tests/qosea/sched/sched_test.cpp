// Schedulers of an interface's TM port and the inverse ratios the hardware takes. The ratio tables come from
// ratio_oracle.py (exact integers and fractions); every other case asserts on the objects the store holds.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"
#include "qosea_sched.h"
#include "qosea_tm.h"
#include "qosea_tm_store.h"
#include "qosea_world.h"

// Checks the inverse-ratio arithmetic for weights and minimum bandwidths against reference tables,
// and the scheduler create, update, get and delete calls by the objects they leave in the
// simulated store. A hierarchy is eight tmcos classes, in some set-ups under a schedtree parent,
// and the fixture starts every case with fresh TM state. DNX_QOSEA_MAX_WEIGHT_RATIO is a global
// that the calculations read and an update in 8P mode lowers, so its value carries over from one
// call to the next. The trace rows are checked in a child process that reports the failing step by
// its return code.
extern "C" void *fwdlib_imc_attr_conn;

namespace {

using namespace qoseatest;

// One reference case for the weight calculation: the input weights of the eight classes, the ratio
// limit to put into the global, and the expected result. It has to be declared before
// ratio_oracle.inc, which supplies the table of these cases.
struct WeightCase {
  int32_t weights[8];
  int32_t big;
  bool wraps;
  int32_t expect[8];
};
// One reference case for the minimum-bandwidth ratios. The priority level is an input next to the
// minimum, so both are copied into the parameters before the calculation.
struct MinBwCase {
  uint32_t min_bw[8];
  uint32_t prio[8];
  int32_t big;
  bool wraps;
  uint64_t expect[8];
};
#include "ratio_oracle.inc"

namespace sched_test {

constexpr uint32_t kMain = 0x3000, kSub = 0x3001, kBundle = 0x3100;
constexpr uint32_t kNotFound = DPA_RC_NOT_FOUND;

class QoseaSched : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kMain, "HundredGigE0/0/0/1", 1, 0);
    world_intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    // The unit of a port comes from its local port id (unit in bits 8-10): unit 2, PP port 5.
    hostos_im_intf row{};
    ASSERT_EQ(hostos_im_get(kMain, &row), 0);
    row.has_cid = 1;
    // (0x205 >> 8) & 7 is 2 and the low byte is 5. The update test sees this unit again as
    // npu_mask 1 << 2.
    row.cid = 0x205;
    ASSERT_EQ(hostos_im_remove(kMain), 0);
    ASSERT_EQ(hostos_im_add(&row), 0);
  }
  // Undoes SetUp in reverse: the TM state goes while the world is still up, then the world, then
  // the base fixture.
  void TearDown() override {
    qosea_tm_reset_for_test();
    world_down();
    QoseaTest::TearDown();
  }
  // The rate becomes the max_bw of the classes and of the parent. The other defaults the tests
  // rely on are weight 1, priority level 2 for class 6, level 1 for class 7 and level 0 for the
  // rest.
  static dpa_qosea_sched_params defaults(uint32_t rate = 10000) {
    dpa_qosea_sched_params p;
    dpa_qosea_port_default_scheduler_init(&p, rate);
    return p;
  }
  // Takes the parameters by value, so what a create does to them stays hidden from the caller. The
  // 8 is the PP port, the place where the recycle test passes 157.
  static uint32_t create_main(dpa_qosea_sched_params p) {
    return dpa_qosea_tm_scheduler_create(0, kMain, 0, 0, 8, &p, 0, 0, 0);
  }
  // The failure is armed for a single hit on one class key. Calls for lower classes go through
  // first, which lets a test see what happens to work already done.
  static void fail_cos(int oper, uint32_t ifh, uint32_t cos, uint32_t err) {
    const dpa_tmcos_key k = cos_key(ifh, cos);
    ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("tmcos"), oper),
                                     hostos_npuobj_ctl_key(tm_table("tmcos"), &k, sizeof k), (int)err, 0, 1),
              0);
  }
};

TEST_F(QoseaSched, InverseWeightsMatchTheExactReference) {
  for (const WeightCase &c : kWeightOracle) {
    dpa_qosea_sched_params p{};
    // The calculation replaces the weights in place, so the same field is input here and result
    // below.
    for (int i = 0; i < 8; ++i) p.cosq_params[i].weight = c.weights[i];
    DNX_QOSEA_MAX_WEIGHT_RATIO = c.big;
    dpa_qosea_calculate_weight(&p, 0);
    // The case number in the message comes from pointer subtraction, so the reference table must
    // stay a plain array.
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(p.cosq_params[i].weight, c.expect[i]) << "case " << (&c - kWeightOracle) << " cos " << i;
    // Calculating weights must leave the limit alone; the tests see it change through an update in
    // 8P mode.
    EXPECT_EQ(DNX_QOSEA_MAX_WEIGHT_RATIO, c.big);
  }
}

TEST_F(QoseaSched, InverseMinimumBandwidthsMatchTheExactReference) {
  for (const MinBwCase &c : kMinBwOracle) {
    dpa_qosea_sched_params p{};
    for (int i = 0; i < 8; ++i) {
      p.cosq_params[i].min_bw = c.min_bw[i];
      p.cosq_params[i].priority_level = c.prio[i];
    }
    // The limit is set anew for each case, since the ratios depend on it and the previous case may
    // have left another value.
    DNX_QOSEA_MAX_WEIGHT_RATIO = c.big;
    dpa_qosea_calculate_min_bw_ratio(&p);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(p.cosq_params[i].min_bw_ratio, c.expect[i]) << "case " << (&c - kMinBwOracle) << " cos " << i;
  }
}

// With nothing configured a class gets the limit itself as its weight, 4096, and one less as its
// minimum ratio, 4095. The 8P-mode update shows the same pair at its lower limit: 256 and 255.
TEST_F(QoseaSched, RatiosWithoutWeightsOrMinimums) {
  dpa_qosea_sched_params p{};
  dpa_qosea_calculate_weight(&p, 0);
  dpa_qosea_calculate_min_bw_ratio(&p);
  for (const dpa_qosea_cosq_params &c : p.cosq_params) {
    EXPECT_EQ(c.weight, 4096);
    EXPECT_EQ(c.min_bw_ratio, 4095u);
  }
}

TEST_F(QoseaSched, CreateHangsEightClassesUnderTheParentScheduler) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 0), 0);
  dpa_qosea_sched_params p = defaults(40000);
  // Asks for a parent scheduler. With plain defaults a main interface gets its classes but no
  // schedtree row, as DeletionsByKey relies on.
  p.local_voq_switching = 1;
  // Set on class 0 only, and expected on the parent below: the parent takes its shaper burst from
  // the first class.
  p.cosq_params[0].shaper_burst = 900;
  ASSERT_EQ(create_main(p), 0u);
  const dpa_tmport_key pk = port_key(kMain);
  ASSERT_TRUE(tm_exists("schedtree", pk));
  EXPECT_EQ(tm_field("schedtree", pk, "max_bw"), 40000u);
  EXPECT_EQ(tm_field("schedtree", pk, "gp_max_bw"), 40000u);
  EXPECT_EQ(tm_field("schedtree", pk, "shaper_burst"), 900u);
  EXPECT_EQ(tm_field("schedtree", pk, "min_bw"), 0u);
  EXPECT_EQ(tm_field("schedtree", pk, "sched_type"), 1u);
  EXPECT_EQ(tm_field("schedtree", pk, "l1port_refkey"), kMain);
  EXPECT_EQ(tm_field("schedtree", pk, "npu_mask"), 1u);
  // The classes point to their parent by object handle, not by key, so the handle is read here and
  // compared with schedtree_refhdl of each class.
  const uint64_t parent = tm_handle("schedtree", pk);
  EXPECT_EQ(tm_count("tmcos"), 8u);
  for (uint32_t c = 0; c < 8; ++c) {
    const dpa_tmcos_key k = cos_key(kMain, c);
    EXPECT_EQ(tm_field("tmcos", k, "priority_level"), c == 6 ? 2u : c == 7 ? 1u : 0u) << c;
    EXPECT_EQ(tm_field("tmcos", k, "max_bw"), 40000u);
    EXPECT_EQ(tm_field("tmcos", k, "port_bw"), 40000u);
    EXPECT_EQ(tm_field("tmcos", k, "weight"), 1u);
    EXPECT_EQ(tm_field("tmcos", k, "schedtree_refhdl"), parent);
    EXPECT_EQ(tm_field("tmcos", k, "l1port_refkey"), kMain);
  }
}

TEST_F(QoseaSched, CreateOfTheRecycleAndSubInterfaceHierarchies) {
  dpa_qosea_sched_params p = defaults();
  p.for_etm_rcy = 1;
  ASSERT_EQ(dpa_qosea_tm_scheduler_create(0, kMain, 0, 0, 157, &p, 0, 0, 0), 0u);
  // The last argument marks the recycle key. The same interface can hold a normal and a recycle
  // hierarchy side by side, and creating one must not make rows under the other's key.
  const dpa_tmport_key rk = port_key(kMain, 0, 0, 1);
  EXPECT_EQ(tm_field("schedtree", rk, "pp_port"), 157u);
  EXPECT_EQ(tm_field("schedtree", rk, "for_etm_rcy"), 1u);
  EXPECT_FALSE(tm_exists("schedtree", port_key(kMain)));
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 3, 0, 0, 1), "pp_port"), 157u);
  dpa_qosea_sched_params s = defaults();
  ASSERT_EQ(dpa_qosea_tm_scheduler_create(0, kSub, 0, kMain, 8, &s, 1, 0, 0), 0u);
  // Classes of a sub-interface carry sched_type 2 and name the parent interface as their l1 port.
  // No schedtree row appears under the sub-interface's own key.
  EXPECT_EQ(tm_field("tmcos", cos_key(kSub, 0), "sched_type"), 2u);
  EXPECT_EQ(tm_field("tmcos", cos_key(kSub, 0), "l1port_refkey"), kMain);
  EXPECT_FALSE(tm_exists("schedtree", port_key(kSub)));
}

TEST_F(QoseaSched, CreateAnswers17WhenTheParentExistsAndTouchesNoClass) {
  const dpa_tmport_key pk = port_key(kMain);
  const uint32_t v = 1;
  // Plants a parent row before the create. The create must stop at it with 17, before the first
  // tmcos create call, which the call count at the end confirms.
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("schedtree"), &pk, sizeof pk, "unit", 0, &v, sizeof v), 0);
  dpa_qosea_sched_params p = defaults();
  p.local_voq_switching = 1;
  EXPECT_EQ(create_main(p), 17u);
  EXPECT_EQ(tm_count("tmcos"), 0u);
  EXPECT_EQ(tm_calls("tmcos", HOSTOS_NPUOBJ_CREATE), 0u);
}

TEST_F(QoseaSched, CreateAnswers17WhenTheLastClassExisted) {
  const dpa_tmcos_key k7 = cos_key(kMain, 7);
  const uint32_t v = 5;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("tmcos"), &k7, sizeof k7, "weight", 0, &v, sizeof v), 0);
  // The answer follows the last class created. With class 7 already there it is 17, although the
  // other seven are still made; with class 2 already there the later creates succeed and it is 0.
  EXPECT_EQ(create_main(defaults()), 17u);
  EXPECT_EQ(tm_count("tmcos"), 8u);
  // A class that existed earlier in the row does not change the answer.
  hostos_npuobj_ctl_reset();
  const dpa_tmcos_key k2 = cos_key(kMain, 2);
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("tmcos"), &k2, sizeof k2, "weight", 0, &v, sizeof v), 0);
  EXPECT_EQ(create_main(defaults()), 0u);
  EXPECT_EQ(tm_count("tmcos"), 8u);
}

TEST_F(QoseaSched, AFailingClassRemovesTheClassesAndLeavesTheParent) {
  // Classes 0 to 2 exist when class 3 fails, so a count of 0 shows that they were removed again.
  // The parent made before them stays.
  fail_cos(HOSTOS_NPUOBJ_CREATE, kMain, 3, 0x4f9c2400u);
  dpa_qosea_sched_params p = defaults();
  p.local_voq_switching = 1;
  EXPECT_EQ(create_main(p), 0x4f9c2400u);
  EXPECT_EQ(tm_count("tmcos"), 0u);
  EXPECT_TRUE(tm_exists("schedtree", port_key(kMain)));
}

TEST_F(QoseaSched, UpdateWritesInverseRatiosLagIdAndKeeps256After8PMode) {
  ASSERT_EQ(create_main(defaults()), 0u);
  dpa_qosea_sched_params p = defaults();
  p.cosq_params[0].weight = 1;
  // The default weight is 1, so the classes without a configured weight have to be zeroed by hand
  // to get the limit as their ratio.
  for (int c = 1; c < 8; ++c) p.cosq_params[c].weight = 0;
  p.cosq_params[1].weight = 2;
  // The last argument selects 8P mode, which lowers the limit to 256. A ratio is the largest
  // weight divided by the class's own: class 0 gets 2 / 1 = 2, class 1 gets 2 / 2 = 1, and the
  // zero weights get 256. Without a bundle lagid is 0xFFFFFFFF.
  ASSERT_EQ(dpa_qosea_tm_scheduler_update(kMain, 0, 0, 0, 0, &p, 1), 0u);
  EXPECT_EQ(DNX_QOSEA_MAX_WEIGHT_RATIO, 256);
  EXPECT_EQ(p.cosq_params[0].weight, 2);  // the caller sees what reached the hardware
  for (uint32_t c = 0; c < 8; ++c) {
    const dpa_tmcos_key k = cos_key(kMain, c);
    EXPECT_EQ(tm_field("tmcos", k, "weight"), c == 0 ? 2u : c == 1 ? 1u : 256u) << c;
    EXPECT_EQ(tm_field("tmcos", k, "lagid"), 0xFFFFFFFFu);
    EXPECT_EQ(tm_field("tmcos", k, "pmap_mode_in_cfg"), 1u);
    EXPECT_EQ(tm_field("tmcos", k, "min_bw_ratio"), 255u);
    EXPECT_EQ(tm_field("tmcos", k, "npu_mask"), 1u << 2);
  }
  // A later update outside 8P mode, under a bundle, still scales against 256.
  hostos_pidb_entry e{};
  e.info.ifh = kBundle;
  // The bundle's lagid is this id, read through the pidb entry, so the entry must be in place
  // before the update that names the bundle.
  dpa_ifinfo_set_spa_id(&e.info, 37);
  ASSERT_EQ(hostos_pidb_put(&e), 0);
  dpa_qosea_sched_params q = defaults();
  for (int c = 1; c < 8; ++c) q.cosq_params[c].weight = 0;
  ASSERT_EQ(dpa_qosea_tm_scheduler_update(kMain, 0, kBundle, 0, 0, &q, 0), 0u);
  EXPECT_EQ(DNX_QOSEA_MAX_WEIGHT_RATIO, 256);
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 5), "weight"), 256u);
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 5), "lagid"), 37u);
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 5), "pmap_mode_in_cfg"), 0u);
}

TEST_F(QoseaSched, AFailingClassUpdateEndsTheUpdate) {
  ASSERT_EQ(create_main(defaults()), 0u);
  // Classes are updated in rising order and nothing is rolled back: classes 0 and 1 keep the new
  // 777, while class 2 and those after it keep the 10000 they were created with.
  fail_cos(HOSTOS_NPUOBJ_UPDATE, kMain, 2, 0x4f9c2400u);
  dpa_qosea_sched_params p = defaults(777);
  EXPECT_EQ(dpa_qosea_tm_scheduler_update(kMain, 0, 0, 0, 0, &p, 0), 0x4f9c2400u);
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(tm_field("tmcos", cos_key(kMain, c), "max_bw"), c < 2 ? 777u : 10000u);
}

TEST_F(QoseaSched, GetReadsTheClassesBack) {
  ASSERT_EQ(create_main(defaults(5000)), 0u);
  // The parameters hold one conn_map for the whole hierarchy, and the value planted on class 7 is
  // the one that comes back.
  const dpa_tmcos_key k7 = cos_key(kMain, 7);
  const uint32_t conn = 4242;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("tmcos"), &k7, sizeof k7, "conn_map", 0, &conn, sizeof conn), 0);
  dpa_qosea_sched_params p{};
  ASSERT_EQ(dpa_qosea_tm_scheduler_get(kMain, 0, 0, 0, &p), 0u);
  EXPECT_EQ(p.conn_map, 4242u);
  EXPECT_EQ(p.cosq_params[6].priority_level, 2u);
  EXPECT_EQ(p.cosq_params[3].max_bw, 5000u);
  EXPECT_EQ(p.cosq_params[3].weight, 1);
  EXPECT_EQ(dpa_qosea_tm_scheduler_get(kMain, 0, 0, 0, nullptr), 0x4f9b8200u);
  // A missing class ends the read; the classes before it are filled.
  dpa_tmcos *c4 = dpa_tmcos_ctor();
  dpa_tmcos_set_key(c4, cos_key(kMain, 4));
  ASSERT_EQ(dpa_tmcos_delete(c4), 0);
  dpa_tmcos_dtor(c4);
  // Zeroed first, so a class the read did not reach shows max_bw 0. Class 4 is gone: class 3 reads
  // 5000 and class 5 stays 0.
  dpa_qosea_sched_params q{};
  EXPECT_EQ(dpa_qosea_tm_scheduler_get(kMain, 0, 0, 0, &q), kNotFound);
  EXPECT_EQ(q.cosq_params[3].max_bw, 5000u);
  EXPECT_EQ(q.cosq_params[5].max_bw, 0u);
}

TEST_F(QoseaSched, ParentGetReadsTheSchedulerOrThePortShaper) {
  const dpa_tmport_key pk = port_key(kMain);
  const uint32_t shaper = 123456;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("tmport"), &pk, sizeof pk, "port_shaper", 0, &shaper, sizeof shaper), 0);
  dpa_qosea_parent_sched_params pp;
  // The 0x5a fill makes fields that were left untouched visible: gp_max_bw and shaper_burst must
  // be written as 0, not merely skipped. Without the hqos profile the port shaper serves as both
  // maximum and minimum.
  memset(&pp, 0x5a, sizeof pp);
  ASSERT_EQ(dpa_qosea_tm_parent_scheduler_get(kMain, 0, 0, 0, &pp), 0u);
  EXPECT_EQ(pp.max_bw, shaper);
  EXPECT_EQ(pp.min_bw, shaper);
  EXPECT_EQ(pp.gp_max_bw, 0u);
  EXPECT_EQ(pp.shaper_burst, 0u);
  ASSERT_EQ(hostos_qosclient_ctl_use_profile("hqos"), 0);
  // Under the hqos profile the read goes to the schedtree row and no longer falls back to the port
  // shaper. The row does not exist until create_main runs below.
  EXPECT_EQ(dpa_qosea_tm_parent_scheduler_get(kMain, 0, 0, 0, &pp), 0x4f9b9600u);
  dpa_qosea_sched_params p = defaults(9000);
  ASSERT_EQ(create_main(p), 0u);
  // The last three values are the gp_ set, 200, 9 and 60, and come back from the read. The maximum
  // of 100 is not applied and the parent keeps 9000.
  const dpa_qosea_parent_sched_params upd{100, 7, 50, 200, 9, 60};
  ASSERT_EQ(dpa_qosea_tm_parent_scheduler_update(kMain, 0, 0, 0, &upd, 1, 0), 0u);
  EXPECT_EQ(tm_field("schedtree", pk, "max_bw"), 9000u);  // set_bw 0 leaves the parent's own values
  ASSERT_EQ(dpa_qosea_tm_parent_scheduler_get(kMain, 0, 0, 0, &pp), 0u);
  EXPECT_EQ(pp.gp_max_bw, 200u);
  EXPECT_EQ(pp.gp_min_bw, 60u);
  EXPECT_EQ(pp.gp_shaper_burst, 9u);
  EXPECT_EQ(pp.max_bw, 9000u);
}

TEST_F(QoseaSched, DeletionsByKey) {
  // ifh 0: nothing is asked of the store.
  const size_t calls = hostos_npuobj_ctl_log_size();
  EXPECT_EQ(dpa_qosea_tm_intf_delete(0, 0, 0, 0, 1), 0u);
  EXPECT_EQ(hostos_npuobj_ctl_log_size(), calls);
  // The recycle flag on a sub-interface deletes the classes whose key has none.
  dpa_qosea_sched_params s = defaults();
  ASSERT_EQ(dpa_qosea_tm_scheduler_create(0, kSub, 0, kMain, 8, &s, 1, 0, 0), 0u);
  EXPECT_EQ(dpa_qosea_tm_scheduler_delete(kSub, 0, 0, 0, 1), 0u);
  EXPECT_EQ(tm_count("tmcos"), 0u);
  // On a main interface it names the recycle hierarchy only.
  dpa_qosea_sched_params r = defaults();
  r.for_etm_rcy = 1;
  ASSERT_EQ(dpa_qosea_tm_scheduler_create(0, kMain, 0, 0, 157, &r, 0, 0, 0), 0u);
  ASSERT_EQ(create_main(defaults()), 0u);
  EXPECT_EQ(dpa_qosea_tm_scheduler_delete(kMain, 0, 0, 0, 1), 0u);
  // Sixteen rows stood before the delete, eight for each hierarchy. The eight left are those under
  // the normal key.
  EXPECT_EQ(tm_count("tmcos"), 8u);
  EXPECT_TRUE(tm_exists("tmcos", cos_key(kMain, 0)));
  EXPECT_EQ(dpa_qosea_tm_parent_scheduler_delete(kMain, 0, 0, 0, 1), 0u);
  EXPECT_EQ(tm_count("schedtree"), 0u);
  // A shared instance's objects live under its interface without aggregate.
  dpa_qosea_sched_params i = defaults();
  ASSERT_EQ(dpa_qosea_tm_scheduler_create(0, kSub, kBundle, kMain, 8, &i, 1, 0x77, 0x9000), 0u);
  EXPECT_TRUE(tm_exists("tmcos", cos_key(0x9000, 1, 0, 0x77)));
}

// The trace rows are the decoder's contract: a failed class read (TM-ERR 791, five words), each failed class
// delete (TM-ERR 786, three words) and the delete's event (TM-INT 778, two words).
LC_CHILD(qosea_sched_traces) {
  use_card();
  if (dpa_qosea_ltrace_init() != 0) return 1;
  if (world_up() != 0) return 2;
  world_intf(kMain, "HundredGigE0/0/0/1", 1, 0);
  // Start-up may already have written error rows, so the rows counted here are cut off before the
  // comparison.
  const size_t errs_before = trace_ids("qos_ea/errors").size();
  dpa_qosea_sched_params p{};
  if (dpa_qosea_tm_scheduler_get(kMain, 0, 0, 0, &p) != kNotFound) return 3;
  // The delete answers 0 although none of the classes exists; the misses appear only as trace
  // rows.
  if (dpa_qosea_tm_scheduler_delete(kMain, 0, 0, 0, 0) != 0) return 4;
  std::vector<uint64_t> errs = trace_ids("qos_ea/errors");
  errs.erase(errs.begin(), errs.begin() + static_cast<long>(errs_before));
  std::vector<uint64_t> want{0x502000317ull};
  // One row per class. In these ids the first digit is the word count and the low digits are the
  // number: 0x312 is 786 with three words, 0x317 is 791 with five.
  want.insert(want.end(), 8, 0x302000312ull);
  if (errs != want) return 5;
  const std::vector<uint64_t> evts = trace_ids("qos_ea/int_evts");
  if (evts.empty() || evts.back() != 0x20100030aull) return 6;
  return 0;
}

TEST_F(QoseaSched, FailuresAndDeletionsWriteTheirTraceRows) {
  // Any other value is the child's return code, 1 to 6, and tells which of its steps failed.
  EXPECT_EQ(run_child_apart("qosea_sched_traces"), 0);
}

}  // namespace

}  // namespace sched_test
