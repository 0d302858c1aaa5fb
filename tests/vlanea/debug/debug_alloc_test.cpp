// The debug thread's context that cannot be allocated: the thread says why, declares the process ready and ends;
// the plug-in works without its debug service. The thread's body runs on the test's thread, where the allocation
// failure is armed.
#include <cerrno>

#include "calloc_fail.h"
#include "hostos/evm/evm.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "../unit/vlanea_fixture.h"

namespace {

using DebugAlloc = vlanea_test::VlaneaTest;

TEST_F(DebugAlloc, NoContextLosesTheDebugServiceOnly) {
  ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  enable_debug({4});
  const uint64_t ready = hostos_procmgr_ctl_calls(HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY);
  calloc_fail_after(0);
  EXPECT_EQ(nullptr, ether_ea_interface_debug_thread_main(nullptr));
  EXPECT_FALSE(calloc_fail_pending());
  EXPECT_EQ(ready + 1, hostos_procmgr_ctl_calls(HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY));
  EXPECT_EQ(nullptr, hostos_evm_find("/ether_ea_debug"));
  EXPECT_EQ(0u, hostos_sysdb_ctl_edm_registrations(nullptr, 0));
  const auto recs = vlanea_test::records_of("ether_ea/error", (uint64_t{2} << 32) | 880);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(1u, recs[0].words[0]);
  EXPECT_EQ(static_cast<uint64_t>(ENOMEM), recs[0].words[1]);

  const eth_ea_plat_ops_type *ops = nullptr;
  uint64_t trace_table[4] = {}, conn[2] = {};
  ASSERT_EQ(0u, eth_ea_plat_lib_init_7(vlanea_test::record_print, table_, trace_table, conn, &ops));
  uint32_t props = 0;
  EXPECT_EQ(0u, ops->get_lib_props(nullptr, &props, nullptr, nullptr));
  EXPECT_EQ(0x6Cu, props);
}

}  // namespace
