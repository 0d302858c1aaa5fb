// The bind's one allocation of its own, the VRRP contexts, failing (calloc replaced for the whole program).
#include "bind_fixture.h"
#include "calloc_fail.h"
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

}  // namespace
