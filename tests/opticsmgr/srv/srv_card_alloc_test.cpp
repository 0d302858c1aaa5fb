// A PORT MODE APPLY whose proxy record cannot be allocated: every allocation of the request's path failed in turn
// (the program's calloc is the failing one: plain builds only). Each delivered request is answered once; where the
// proxy record is the allocation that failed, the answer is 12 and nothing is applied.
#include "tests/support/calloc_fail.h"
#include "srv_card_fixture.h"

namespace cardcmd {
namespace {

TEST_F(CardCmdTest, ApplyWithoutMemoryForItsRecordAnswers12AndAppliesNothing) {
  begin();
  give(0, {0x100, 0x101, 0x102});
  give(1, {0x110});
  bool refused = false;
  for (int n = 0; n < 40 && !refused; ++n) {
    SCOPED_TRACE(n);
    p(0)->port_mode = p(1)->port_mode = 9;
    clear_queues();
    calloc_fail_after(n);
    const uint32_t id = send(mode_msg(OPTICS_CARD_CMD_PORT_MODE_APPLY, SYSDB_EVENT_DELETE, "3x100", nullptr));
    const bool hit = !calloc_fail_pending();
    calloc_fail_after(-1);
    const auto a = answers(id);
    if (!hit || a.empty()) continue;  // nothing failed, or the request never reached the server
    ASSERT_EQ(1u, a.size());
    if (a[0]->rec.rc == CERR_POSIX_ENOMEM && p(0)->op_list == nullptr && p(0)->port_mode == 9) refused = true;
  }
  EXPECT_TRUE(refused) << "some failed allocation was the proxy record's, answered 12 with nothing applied";
  clear_queues();
}

}  // namespace
}  // namespace cardcmd
