// The bind's one allocation of its own, the VRRP contexts, failing (calloc replaced for the whole program).
#include "bind_fixture.h"
#include "alloc_fail.h"
#include "calloc_fail.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"

namespace {

using vlanea_test::Bind;

TEST_F(Bind, VrrpContextsThatCannotBeAllocatedGiveTwelve) {
  // The QoS step fails first, so that the next bind's only allocation is the VRRP contexts'.
  ASSERT_EQ(0, hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_REGISTER, HOSTOS_CTL_ANY, 5, 0, 1));
  ASSERT_EQ(5u, bind());
  calloc_fail_after(0);
  EXPECT_EQ(12u, bind());
  calloc_fail_after(-1);
  auto alloc = vlanea_test::records_of("ether_ea/error", vlanea::tp::vrrp_alloc_failed);
  ASSERT_EQ(1u, alloc.size());
  EXPECT_EQ(3u, alloc[0].words[0]);
  auto failed = vlanea_test::records_of("ether_ea/error", vlanea::tp::bind_vrrp_failed);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(12u, failed[0].words[0]);
  EXPECT_EQ(0u, dnx_vrrp_ctx.initialised);
  EXPECT_EQ(nullptr, g_imc_conn_ctx);
}

TEST_F(Bind, OptionsRecordThatCannotBeMadeEndsTheBindWithTwelve) {
  // The object-client step fails first, so that the next bind starts at it.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BIND), HOSTOS_CTL_ANY, EIO, 0, 1));
  ASSERT_EQ(static_cast<uint32_t>(EIO), bind());
  // Fail the bind's allocations one after the other until the options record's is the one: any allocation
  // failure ends the bind with 12, that one with its trace besides.
  bool options_failed = false;
  for (int n = 0; n < 32 && !options_failed; n++) {
    lctest::fail_allocation_after(n);
    const uint32_t rc = bind();
    const bool pending = lctest::allocation_failure_pending();
    lctest::fail_allocation_after(-1);
    ASSERT_FALSE(pending) << "the bind went through before the options record";
    EXPECT_EQ(12u, rc) << n;
    options_failed = !vlanea_test::records_of("ether_ea/error", vlanea::tp::bind_opt_failed).empty();
  }
  ASSERT_TRUE(options_failed);
  EXPECT_EQ(0u, hostos_npuobj_ctl_bindings());
  EXPECT_EQ(0u, dnx_vrrp_ctx.initialised);  // none of the later steps
  EXPECT_EQ(0u, bind());
  EXPECT_EQ(1u, dnx_vrrp_ctx.initialised);
  EXPECT_EQ(1u, hostos_npuobj_ctl_bindings());
}

}  // namespace
