// Member delete of L3 sub-interfaces whose l3intf step cannot allocate its copy of the status array (allocation
// failure replaces operator new for the whole program: plain builds only).
#include "alloc_fail.h"
#include "member_world.h"
#include "vlanea_tp.h"

namespace member_alloc_cases {

using namespace member_world;
using MemberAlloc = World;

TEST_F(MemberAlloc, L3SubInterfaceDeleteWhoseL3intfCopyFailsTouchesNoL2intfAndNoExtendedLif) {
  const std::string L3 = [] {
    char b[16];
    snprintf(b, sizeof b, "%x", kL3Sub);
    return std::string(b);
  }();
  bool seen = false;
  for (int n = 0; n < 64 && !seen; n++) {
    call a(6, {kL3Sub}, {{kP1}}, {{kP0a, kP1}});
    ASSERT_EQ(0u, add(a));
    ASSERT_TRUE(has_extlif(kL3Sub, 1));
    const size_t l3_0 = records_of("ether_ea/error", vlanea::tp::mbr_del_l3sub_l3intf_failed).size();
    const size_t log0 = hostos_npuobj_ctl_log_size();
    call d(6, {kL3Sub}, {{kP1}}, {{kP0a}});
    hostos_ethea_member_args args_d = args(d);
    uint32_t rc = 0;
    bool pending = false;
    on_host([&] {
      lctest::fail_allocation_after(n);
      rc = ops_->delete_member(args_d.conn, 6, 1, d.status.data(), &d.ok, d.ifhs.data(), args_d.idb_ptr_array,
                               d.affected.data(), d.new_ul.data(), d.affected_base.data(), d.new_base.data(), nullptr,
                               nullptr);
      pending = lctest::allocation_failure_pending();
      lctest::fail_allocation_after(-1);
    });
    if (pending) break;  // the call made fewer allocations than the armed one
    const auto l3 = records_of("ether_ea/error", vlanea::tp::mbr_del_l3sub_l3intf_failed);
    if (l3.size() == l3_0) continue;
    seen = true;
    EXPECT_EQ(12u, rc);
    EXPECT_EQ(0u, d.ok);
    EXPECT_EQ((std::vector<uint64_t>{12}), l3.back().words);
    EXPECT_TRUE(has_extlif(kL3Sub, 1));
    for (const auto &w : writes_since(log0)) {
      EXPECT_NE("l2intf:update:" + L3, w);
      EXPECT_NE("extlif:delete:" + L3, w);
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace member_alloc_cases
