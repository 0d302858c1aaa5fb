// Per-interface modify: the in-place egress change that keeps the interface's TM objects, its hardware half, the
// helpers of the steps and the class reset.
#include <stdio.h>

#include <sstream>

#include "modify_world.h"
#include "qosea_rsrc.h"

namespace intf_test {

namespace {

using namespace modifytest;

class ModifyIntf : public ModifyWorld {
 protected:
  static std::vector<std::string> diff_lines(int snap) {
    std::vector<std::string> out;
    std::istringstream in(store_diff(snap));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(l);
    return out;
  }
};

TEST_F(ModifyIntf, InPlaceEgressChangeKeepsTheTmObjects) {
  default_queues(kMain);
  if_qos *r = attach(egress("eq", 3), kMain, kEgress);
  ASSERT_NE(r, nullptr);
  const uint32_t voq_base = r->voq_base;
  PolicyMapDef next = egress("eq", 4, 15);
  ASSERT_EQ(hostos_policy::define(next), 0);
  const int snap = hostos_npuobj_ctl_snapshot();
  std::string err;
  ASSERT_EQ(modify(QOSEA_MOD_APPLY, "eq", {target(kMain, 1)}, &err), 0) << err;
  // The same record, rebuilt: the new class list, whole again.
  EXPECT_EQ(find(kMain, kEgress), r);
  EXPECT_EQ(r->num_classes, 4u);
  EXPECT_NE(find_class(r, "q2"), nullptr);
  EXPECT_EQ(r->dirty, 0u);
  EXPECT_EQ(r->hw_status_flag & (QOSEA_HW_RESOURCES_PROGRAMMED | QOSEA_HW_PROGRAMMING_COMPLETE),
            QOSEA_HW_RESOURCES_PROGRAMMED | QOSEA_HW_PROGRAMMING_COMPLETE);
  EXPECT_EQ(r->voq_base, voq_base);
  EXPECT_EQ(tm_field("tmport", port_key(kMain), "voq_base") * 8, voq_base);
  for (class_info *c : classes(r)) EXPECT_EQ(c->tmp, nullptr) << c->class_name;
  // No TM object came or went but rate profiles, and the VOQ data went to the other node as VOQ_MOD.
  for (const std::string &l : diff_lines(snap)) {
    SCOPED_TRACE(l);
    if (l.rfind("~ ", 0) != 0) {
      EXPECT_NE(l.find("tmrateprofile"), std::string::npos);
    }
  }
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(voq_opers(), std::vector<uint32_t>{2});
}

// The hardware half on a record whose classes carry queues: the schedulers and the traffic-class range follow the
// classes, the TM port stays.
TEST_F(ModifyIntf, ResourceUpdateFollowsTheClasses) {
  default_queues(kMain);
  if_qos *r = attach(egress("ru", 3), kMain, kEgress);
  ASSERT_NE(r, nullptr);
  const std::vector<class_info *> cs = classes(r);
  ASSERT_EQ(cs.size(), 3u);
  // q0 becomes a priority queue 3 shaped at 2 Gbit/s over a traffic-class range; q1 queue 5 with a weight.
  cs[0]->queue_id = 3;
  cs[0]->class_flags |= QOSEA_CF_LEAF;
  cs[0]->mqc_action = QOSEA_AF_PRIORITY | QOSEA_AF_SHAPE;
  cs[0]->hw_priority = 1;
  cs[0]->hw_max_bw = 2000000;
  cs[0]->is_tc_range = 1;
  cs[0]->match_flags = 0x0C;
  cs[1]->queue_id = 5;
  cs[1]->class_flags |= QOSEA_CF_LEAF;
  cs[1]->mqc_action = 0;
  cs[1]->hw_excess_ratio = 3;
  const uint64_t voq = tm_field("tmport", port_key(kMain), "voq_base");
  r->hw_status_flag = 0;
  ASSERT_EQ(dpa_qosea_egress_policy_mod_resource_update(r), 0u);
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_RESOURCES_PROGRAMMED | QOSEA_HW_PROGRAMMING_COMPLETE);
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 3), "max_bw"), 2000000u);
  EXPECT_EQ(tm_field("tmcos", cos_key(kMain, 3), "priority_level"), 1u);
  EXPECT_EQ(r->cos_prio_bmap & 0x08, 0x08);
  EXPECT_EQ(r->is_tc_range, 1u);
  EXPECT_EQ(r->match_flags, 0x0Cu);
  EXPECT_EQ(tm_field("tmport", port_key(kMain), "voq_base"), voq);
  // The range class is gone in the next change: the record's range goes with it (the port's flags are set to 0).
  cs[0]->is_tc_range = 0;
  cs[0]->match_flags = 0;
  ASSERT_EQ(dpa_qosea_egress_policy_mod_resource_update(r), 0u);
  EXPECT_EQ(r->is_tc_range, 0u);
  EXPECT_EQ(r->match_flags, 0u);
}

TEST_F(ModifyIntf, BundleParentOnlyBecomesComplete) {
  if_qos *r = world_record(0x7000, kEgress, 0, DNX_QOSEA_BUNDLE_IF);
  ASSERT_NE(r, nullptr);
  r->hw_status_flag = 0;
  const int snap = hostos_npuobj_ctl_snapshot();
  EXPECT_EQ(dpa_qosea_egress_policy_mod_resource_update(r), 0u);
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_PROGRAMMING_COMPLETE);
  EXPECT_EQ(store_diff(snap), "");
  dpa_qosea_if_qos_free(r);
}

TEST_F(ModifyIntf, NoRecordAnswersByKind) {
  constexpr uint32_t kBundle = 0x7000;
  world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  if_qos *r = reinterpret_cast<if_qos *>(1);
  uint64_t kbps = 1;
  EXPECT_EQ(dpa_qosea_if_qos_and_bw_get(kBundle, 0, 0, 0, kEgress, &r, &kbps, nullptr), QOSEA_MOD_NO_BNDL_IF_QOS);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(dpa_qosea_if_qos_and_bw_get(kMain, 0, 0, 0, kEgress, &r, &kbps, nullptr), QOSEA_NULL_POINTER);
  // Removal steps take a bundle NPU without a record as nothing to do; the in-place add does not.
  modify_req req{};
  EXPECT_EQ(dpa_qosea_old_policy_remove(kBundle, 0, 0, 0, kEgress, &req, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_egress_old_class_list_remove(kBundle, 0, 0, 0, kEgress, &req, nullptr), 0u);
  EXPECT_EQ(dpa_qosea_egress_new_class_list_add(kBundle, 0, 0, 0, kEgress, &req, nullptr), QOSEA_MOD_NO_BNDL_IF_QOS);
  EXPECT_EQ(dpa_qosea_old_policy_remove(kMain, 0, 0, 0, kEgress, &req, nullptr), QOSEA_NULL_POINTER);
}

// What the rollback clean-up leaves of a class: the hardware parts as for a class with nothing programmed.
TEST_F(ModifyIntf, ClassResetGivesTheUnprogrammedClass) {
  std::vector<uint8_t> cls(sizeof(class_info), 0xA5), stats(40, 0x5A);
  auto *c = reinterpret_cast<class_info *>(cls.data());
  c->extra = stats.data();
  std::vector<uint8_t> want = cls;
  auto fill = [&](size_t at, size_t n, uint8_t v) { memset(want.data() + at, v, n); };
  fill(840, 32, 0);     // the hardware queue parameters
  fill(872, 4, 0);      // the word before the queue id
  fill(876, 4, 0xFF);   // the queue id
  fill(880, 8, 0);      // the two words after it
  fill(976, 24, 0);     // the per-core block
  fill(1720, 8, 0);     // the transient pointer
  fill(1860, 4, 0xFF);  // the last word
  ASSERT_EQ(dpa_qosea_class_info_reset(c, nullptr), 0u);
  for (size_t i = 0; i < cls.size(); ++i) ASSERT_EQ(cls[i], want[i]) << "byte " << i;
  EXPECT_EQ(stats, std::vector<uint8_t>(40, 0));
  EXPECT_EQ(dpa_qosea_class_info_reset(nullptr, nullptr), QOSEA_NULL_POINTER);
}

TEST_F(ModifyIntf, WideRatesSaturate) {
  const std::pair<uint64_t, uint32_t> cases[] = {
      {0, 0}, {100000000, 100000000}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {0x100000000ull, 0xFFFFFFFFu},
      {12ull * 400000000ull, 0xFFFFFFFFu}, {~0ull, 0xFFFFFFFFu}};
  for (const auto &c : cases) EXPECT_EQ(dpa_qosea_kbps_sat32(c.first), c.second) << c.first;
}

}  // namespace

}  // namespace intf_test
