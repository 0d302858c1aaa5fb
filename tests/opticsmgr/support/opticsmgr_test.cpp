#include "opticsmgr_test.h"

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "optics_chkpt.h"
#include "optics_dispatcher.h"
#include "optics_env.h"
#include "optics_shmem_internal.h"

namespace optest {

namespace {

// The manager's own state; the neighbour stand-ins registered their resets, which HostosTest runs.
void reset_manager() {
  optics_env_reset();
  optics_driver_ctx_reset_records();
  optics_chkpt_reset();
  optics_dispatch_clients_reset();
}

}  // namespace

void OpticsMgrTest::SetUp() {
  HostosTest::SetUp();
  hostos_ctrace_ctl_reset();
  reset_manager();
  ctx_ = optics_get_driver_ctx();
  ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_MAIN], "optics", 65536, 0xb02,
                                    "optics_driver_ctrace_dir", kTraceFmt, 0));
  ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_ERR], "optics_err", 65536, 0xb02,
                                    "optics_driver_ctrace_dir", kTraceFmt, 0));
}

void OpticsMgrTest::TearDown() {
  reset_manager();
  HostosTest::TearDown();
}

std::vector<std::string> trace_lines(const char *buf) {
  std::vector<std::string> out;
  const size_t n = ctrace_ctl_line_count(buf);
  for (size_t i = 0; i < n; ++i) {
    char line[512];
    ctrace_ctl_line(buf, i, line, sizeof line);
    out.emplace_back(line);
  }
  return out;
}

bool has_trace_line(const char *buf, const std::string &text) {
  for (const std::string &l : trace_lines(buf))
    if (l == text) return true;
  return false;
}

std::vector<optics_neighbour_cfg_rec> neighbour_cfg_records(int op) {
  std::vector<optics_neighbour_cfg_rec> all(optics_neighbour_cfg_ctl_records(nullptr, 0));
  all.resize(optics_neighbour_cfg_ctl_records(all.data(), all.size()));
  std::vector<optics_neighbour_cfg_rec> out;
  for (const auto &r : all)
    if (r.op == op) out.push_back(r);
  return out;
}

}  // namespace optest
