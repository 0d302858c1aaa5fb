// The dispatcher's answers when memory runs out. The allocation-failure kit replaces operator new for the whole
// program, which the sanitizer builds do not take: a program of its own, plain builds only.
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "alloc_fail.h"
#include "dispatch_fixture.h"
#include "optics_queue.h"

namespace disptest {
namespace {

class AllocTest : public DispatchTest {};

// Out of memory anywhere on the way (the client's side, the message layer, the peer policy, the dispatcher's request
// buffers), a request is answered 12 (1 where the policy fails closed) or not delivered: never a crash, a wrong status
// or half its work. An operation
// completion refused for memory leaves the operation queued; port properties refused for memory carry no records.
TEST_F(AllocTest, OutOfMemoryRequestsAreAnswered12AndChangeNothing) {
  ASSERT_EQ(0u, add_update_req_to_list(update_req({1})));
  const port_op_req *queued = p(1)->op_list;
  ASSERT_NE(nullptr, queued);
  struct Row {
    const char *what;
    uint32_t code;
    Req req;
  } rows[] = {{"operation complete", DISPATCH_OP_COMPLETE, lists({1}, 0)},
              {"operation type", DISPATCH_OP_TYPE_INFO, lists({1}, 0)},
              {"port properties", DISPATCH_PORT_PROP,
               Req{}.u32(20, 2).u16(24, 1).u16(26, 0).u16(32, kSlot).u16(36, 2).u16(38, 0).u16(44, kSlot).size(48)}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    size_t twelves = 0;
    // The n-th allocation of the request fails, for n = 0, 1, ... until the request makes fewer; a client of its
    // own each time, as a failure in the message layer may cost the connection.
    int n = 0;
    for (; n < 400; ++n) {
      optest::DispatchClient c(evm_);
      ASSERT_TRUE(c.ok());
      Answer a;
      lctest::fail_allocation_after(n);
      try {
        a = ask(c, r.code, r.req);
      } catch (const std::bad_alloc &) {  // the test client's own buffers: nothing was sent
        a.rc = -2;
      }
      const bool made_fewer = lctest::allocation_failure_pending();
      lctest::fail_allocation_after(-1);
      if (made_fewer) break;
      if (a.rc != 0) continue;  // not delivered, or its answer lost: the client knows
      if (a.status == 0 && r.code == DISPATCH_OP_COMPLETE) break;  // the failure hit after the work was done
      if (a.status == 0) continue;  // the failure hit beside the work (a trace line): answered in full
      // The peer policy refuses when it runs out of memory (1): fail closed, and nothing done either.
      EXPECT_TRUE(a.status == 12 || a.status == PEER_POLICY_REFUSED) << "allocation " << n << ": " << a.status;
      if (r.code == DISPATCH_OP_COMPLETE) {
        EXPECT_EQ(queued, p(1)->op_list) << "the operation stays queued";
      }
      if (a.status != 12) continue;
      ++twelves;
      if (r.code == DISPATCH_PORT_PROP) {
        EXPECT_TRUE(a.data.empty()) << "no records with 12";
      }
    }
    EXPECT_LT(n, 400);
    EXPECT_GT(twelves, 0u) << "some failure reached the dispatcher's own buffers";
  }
  EXPECT_EQ(0, ask(DISPATCH_OP_COMPLETE, lists({1}, 0)).status) << "served again once memory is back";
  EXPECT_EQ(nullptr, p(1)->op_list);
}

}  // namespace
}  // namespace disptest
