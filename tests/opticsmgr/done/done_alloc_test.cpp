// Completions that run out of memory part-way: the create completion still completes every port whose head holds
// its create; a delete completion whose re-creation cannot be allocated ends
// without queueing anything.
#include <gtest/gtest.h>

#include "done_fixture.h"
#include "tests/support/calloc_fail.h"

namespace donetest {
namespace {

class DoneAllocTest : public DoneTest {};

// Every round queues the same create at ports 0 and 1 and completes a copy of it with a later
// allocation failing, so the early exit is tried at successive points.
TEST_F(DoneAllocTest, ACreateCompletionThatRunsOutOfMemoryLeavesNoPortBusy) {
  start(queuetest::card_text(4));
  int failed = 0;
  for (int n = 0; n < 200; ++n) {
    SCOPED_TRACE(n);
    queue_create({0, 1});
    const Entry a = one(0, 0x40, 1);
    const Entry b = one(1, 0x41, 1);
    // Built before the failure is armed, so the helper's own allocations cannot use it up.
    optics_driver_controller_create_type *copy = create_copy({a, b});
    calloc_fail_after(n);
    optics_driver_controller_create_done(copy);
    const bool hit = !calloc_fail_pending();
    calloc_fail_after(-1);
    EXPECT_EQ(0u, queue_len(0) + queue_len(1)) << "every port whose head held the create is done";
    // The failure was still pending when the completion returned, so it made no further allocation
    // to fail and a larger n would add nothing.
    if (!hit) break;
    failed += lines_with("optics_err", "ended early, completing its ports") > 0 ? 1 : 0;
    // queue_create held the replies; letting them go and running clears this round's outstanding
    // work before the next create is queued.
    hostos_im_hold_replies(0);
    hostos_im_release_replies();
    run();
  }
  EXPECT_GE(failed, 1) << "the update request and the inventory records were failed in turn";
}

TEST_F(DoneAllocTest, ADeleteWhoseRecreationCannotBeAllocatedQueuesNothing) {
  start(queuetest::card_text(4));
  for (uint32_t op : {(uint32_t)OP_TYPE_OIR, (uint32_t)OP_TYPE_QUAD_RECONFIG}) {
    SCOPED_TRACE(op);
    optics_driver_controller_delete_type *d = delete_copy({0, 1}, op);
    calloc_fail_after(0);
    optics_controller_delete_done_cb(d);
    calloc_fail_after(-1);
    EXPECT_EQ(0u, queue_len(0) + queue_len(1));
  }
  // One line for each of the two operation types in the loop.
  EXPECT_EQ(2u, lines_with("optics_err", "Failed to allocate a create ptr"));
  EXPECT_EQ(0u, lines_with("optics", "Skipping controller create and updating the inventory"))
      << "the refresh is skipped as the completion ends";
}

}  // namespace
}  // namespace donetest
