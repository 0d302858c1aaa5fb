// A module firmware request whose request record or message buffer cannot be allocated (the program's calloc is
// the failing one: plain builds only): refused with 12 and traced, the port left free for the next request.
#include <gtest/gtest.h>

#include "optics_inventory.h"
#include "tests/opticsmgr/support/opticsmgr_test.h"
#include "tests/support/calloc_fail.h"

namespace {

int g_cdb_calls = 0;
int answering_cdb(optics_pd_ctrl_id, uint32_t, void *) {
  ++g_cdb_calls;
  return 0;
}

class FwAllocTest : public optest::OpticsMgrTest {};

TEST_F(FwAllocTest, ARequestWithoutMemoryIsRefusedAndTheNextOneRuns) {
  optics_ctx p{};
  p.state = OPTICS_STATE_PRESENT;
  p.pd_port_ops[OPTICS_PD_OP_CDB_CMD] = reinterpret_cast<optics_pd_fn>(answering_cdb);
  for (uint32_t op : {OPTICS_FW_OP_QUERY, OPTICS_FW_OP_RUN}) {
    for (int n : {0, 1}) {  // the request record, then its message buffer
      SCOPED_TRACE(testing::Message() << op << " " << n);
      calloc_fail_after(n);
      EXPECT_EQ(CERR_POSIX_ENOMEM, optics_fw_upgrade_request(&p, op, "fw.bin", nullptr, 0, nullptr));
      EXPECT_FALSE(calloc_fail_pending()) << "the failing allocation was the request's";
      calloc_fail_after(-1);
      EXPECT_STREQ("Out of memory\n", p.fw_err_str);
      EXPECT_EQ(0u, p.fw_upgrade_in_progress) << "the port takes the next request";
      EXPECT_EQ(0, g_cdb_calls) << "nothing reached the module";
    }
  }
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Inst 0, port 0 skip firmware operations, memory alloc failed "));
  EXPECT_EQ(0, optics_fw_upgrade_request(&p, OPTICS_FW_OP_QUERY, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(1, g_cdb_calls);
}

}  // namespace
