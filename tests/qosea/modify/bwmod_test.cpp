// The bandwidth modify of an attached policy: the egress in-place rebuild at the new rate, the ingress
// verification and remove-and-add, the failure flags and the inconsistency report.
#include "modify_world.h"

namespace bwmod_test {

namespace {

using namespace modifytest;

class BwModify : public ModifyWorld {
 protected:
  static const dpa_qosea_pol_type_info *none() {
    static const dpa_qosea_pol_type_info p{};
    return &p;
  }
  static const std::string kInconsistent;
};
const std::string BwModify::kInconsistent =
    "Inconsistency in HundredGigE0/0/0/1 interface. Please run the \"show qos inconsistency ...\" CLI for more "
    "information";

TEST_F(BwModify, RefusedRatesSetTheirFlagAndALaterChangeClearsThem) {
  if_qos *r = attach(ingress("bw", 3), kMain, kIngress);
  ASSERT_NE(r, nullptr);
  struct Case {
    uint32_t kbps, code, flags;
  };
  const Case cases[] = {{40000000, 0x4FE91C00u, 0x1}, {30000000, 0x4FE91E00u, 0x2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kbps);
    ASSERT_EQ(hostos_policy_ctl_set_verify_result("bw", c.kbps, c.code), 0);
    syslog_ctl_clear();
    EXPECT_EQ(dpa_qosea_policy_bw_modify(r, 0, 0, c.kbps, none()), c.code);
    EXPECT_EQ(r->bw_fail_flags, c.flags);
    // Nothing was removed: the same record still carries the policy.
    EXPECT_EQ(find(kMain, kIngress), r);
    EXPECT_EQ(r->hw_status_flag, 0x07u);
    EXPECT_EQ(syslogs("INCONSISTENCY"), std::vector<std::string>{kInconsistent});
  }
  hostos_policy_verify_call v{};
  ASSERT_EQ(hostos_policy_ctl_last_verify(&v), 0);
  EXPECT_EQ(v.ver_flags, 0xC13u);
  EXPECT_EQ(v.params.encap_type, 4u);
  EXPECT_EQ(v.params.dir, 0u);
  EXPECT_EQ(v.target.ifh, kMain);
  // An accepted rate re-applies the policy: a whole new record, without failure flags.
  syslog_ctl_clear();
  EXPECT_EQ(dpa_qosea_policy_bw_modify(r, 0, 0, 20000000, none()), 0u);
  if_qos *now = find(kMain, kIngress);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->bw_fail_flags, 0u);
  EXPECT_EQ(now->hw_status_flag, 0x07u);
  EXPECT_TRUE(syslogs("INCONSISTENCY").empty());
  EXPECT_EQ(table().size(), 1u);
}

TEST_F(BwModify, IngressRemoveAndAddFailureIsReturnedWithoutTheReport) {
  if_qos *r = attach(ingress("bx", 3), kMain, kIngress);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_DETACH, HOSTOS_CTL_ANY, 0x4f9b1200, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_policy_bw_modify(r, 0, 0, 40000000, none()), 0x4f9b1200u);
  EXPECT_TRUE(syslogs("INCONSISTENCY").empty());
}

TEST_F(BwModify, EgressRebuildsInPlaceAtTheNewRate) {
  default_queues(kMain);
  if_qos *r = attach(egress("be", 3), kMain, kEgress);
  ASSERT_NE(r, nullptr);
  const uint32_t voq = r->voq_base;
  dpa_qosea_pol_type_info q{};
  q.queueing = 1;
  EXPECT_EQ(dpa_qosea_policy_bw_modify(r, 0, 0, 50000000, &q), 0u);
  EXPECT_EQ(find(kMain, kEgress), r);
  EXPECT_EQ(r->intf_kbps, 50000000u);
  EXPECT_EQ(r->dirty, 0u);
  EXPECT_EQ(r->voq_base, voq);
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE, QOSEA_HW_PROGRAMMING_COMPLETE);
  EXPECT_TRUE(syslogs("INCONSISTENCY").empty());
  // Without a record on the NPU given, the change fails and says so.
  EXPECT_NE(dpa_qosea_policy_bw_modify(r, 0, 1, 50000000, &q), 0u);
  EXPECT_EQ(syslogs("INCONSISTENCY").size(), 1u);
}

TEST_F(BwModify, WideRatesReachTheClientSaturated) {
  if_qos *r = attach(ingress("bs", 3), kMain, kIngress);
  ASSERT_NE(r, nullptr);
  // A bundle of 12 members of 400 Gbit/s on one NPU.
  ASSERT_EQ(hostos_policy_ctl_set_verify_result("bs", 0xFFFFFFFFu, 0x4FE91C00u), 0);
  EXPECT_EQ(dpa_qosea_policy_bw_modify(r, 0, 0, 12ull * 400000000ull, none()), 0x4FE91C00u);
  hostos_policy_verify_call v{};
  ASSERT_EQ(hostos_policy_ctl_last_verify(&v), 0);
  EXPECT_EQ(v.params.bw, 0xFFFFFFFFu);
}

}  // namespace

}  // namespace bwmod_test
