// A CoherentDSP create completion that runs out of memory for its update ends there: it sends no update and the
// manager goes on (the completion's own allocations fail in turn through the calloc hook).
#include <algorithm>
#include <string>

#include "coh_fixture.h"
#include "optics_queue.h"
#include "tests/support/calloc_fail.h"

namespace cohtest {
namespace {

using CohAlloc = CohTest;

size_t err_lines_with(const std::string &text) {
  const std::vector<std::string> lines = optest::trace_lines("optics_err");
  return (size_t)std::count_if(lines.begin(), lines.end(),
                               [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

TEST_F(CohAlloc, CreateCompletionWithoutMemoryForItsUpdateSendsNoUpdate) {
  build_coh("0-1");
  const std::string kNoUpdate = "No mem for intf update resync data";
  const std::string kNoWrapper = "wrapper_bw alloc failed";
  bool hit = true;
  for (int n = 0; hit && n < 64; ++n) {
    SCOPED_TRACE(n);
    optics_driver_controller_create_type *req = optics_create_req_alloc(2, 0);
    ASSERT_NE(nullptr, req);
    for (uint32_t p = 0; p < 2; ++p) {
      optics_coh_dsp_fill_create_req(0, port(0, p), p, req);
      req->intf_attr_array[p].ifh = 0x7000 + p;
    }
    const size_t no_update = err_lines_with(kNoUpdate), no_wrapper = err_lines_with(kNoWrapper);
    const std::string before = sends();
    calloc_fail_after(n);
    optics_driver_coh_dsp_controller_create_done(req);  // consumed
    hit = !calloc_fail_pending();
    calloc_fail_after(-1);
    run();
    if (err_lines_with(kNoUpdate) > no_update || err_lines_with(kNoWrapper) > no_wrapper) {
      EXPECT_EQ(before, sends()) << "no update goes out without its request";
    }
  }
  EXPECT_FALSE(hit) << "the completion makes fewer than 64 C allocations";
  EXPECT_GE(err_lines_with(kNoUpdate), 1u);
  EXPECT_GE(err_lines_with(kNoWrapper), 1u);
}

}  // namespace
}  // namespace cohtest
