// A bulk create whose copies or entries run out of memory part-way: every failed enqueue leaves no entry, no
// pending bit and no started operation behind, and the enqueue that finally succeeds queues one entry a port.
#include <gtest/gtest.h>

#include "tests/support/calloc_fail.h"
#include "queue_fixture.h"
#include "optics_events.h"

namespace queuetest {
namespace {

class QueueAllocTest : public QueueTest {};

TEST_F(QueueAllocTest, ABulkCreateThatRunsOutOfMemoryPartWayLeavesNothingBehind) {
  start(card_text(4));
  int failures = 0;
  for (int n = 0; n < 200; ++n) {
    optics_driver_controller_create_type *r = create_req({0, 1, 2});
    const size_t sent = sends(OPTICS_IM_ATTR_CREATE);
    calloc_fail_after(n);
    const uint32_t rc = add_create_req_to_list(r, 0);
    const bool hit = !calloc_fail_pending();
    calloc_fail_after(-1);
    if (!hit) {
      ASSERT_EQ(0u, rc);
      for (uint32_t q = 0; q < 3; ++q) EXPECT_EQ(1u, queue_len(q)) << "port " << q;
      EXPECT_EQ(sent + 1, sends(OPTICS_IM_ATTR_CREATE)) << "sent once, from one entry";
      break;
    }
    if (rc == 0) {  // the failure fell after the request went out: that is a success, drain it
      complete({0, 1, 2}, 1);
    } else {
      ++failures;
      SCOPED_TRACE(n);
      for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, queue_len(q)) << "port " << q;
      EXPECT_EQ(0u, card()->controller[0].op_pending[0]);
      EXPECT_TRUE(leaves().empty());
    }
  }
  EXPECT_GE(failures, 3) << "the copies of all three ports were failed in turn";
}

TEST_F(QueueAllocTest, AReferenceEntryThatCannotBeMadeIsRefused) {
  start(card_text(4));
  port_op_req *ref = nullptr;
  calloc_fail_after(0);
  EXPECT_EQ(CERR_POSIX_ENOMEM, optics_ref_op_create(nullptr, &ref));
  calloc_fail_after(-1);
  EXPECT_EQ(nullptr, ref);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Failed to create reference intf op. no mem"));
}

}  // namespace
}  // namespace queuetest
