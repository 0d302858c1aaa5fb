// Process manager out of memory: each call of the notification client fails whole (ENOMEM) and the next one works.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "all_or_nothing.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos_test.h"

namespace {

// Walks one notification client through its life from a table: create, connect, register, report,
// destroy. Ordinary rows run under expect_all_or_nothing, while rows named in parentheses run once
// to drain the event manager or raise a role change. The rows share one handle and one manager,
// and later rows need what earlier ones set up, so their order matters.
class ProcmgrOutOfMemory : public lctest::HostosTest {
 protected:
  void TearDown() override {
    hostos_procmgr_ctl_reset();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = event_manager_create(0, "/dev/procmgr_oom", 22, nullptr);
};

TEST_F(ProcmgrOutOfMemory, EachCallChangesNothingOrEverything) {
  processmgr_handle_t *h = nullptr;
  processmgr_reg_info_t reg{};
  processmgr_proc_info_t rec{};
  // What a call may change: the handle handed out, the handles, the log, the callbacks waiting on the manager.
  const auto state = [&] {
    // The handle's address is part of the state, so a failed create that still wrote to h is
    // noticed even if the handle count is unchanged.
    return std::vector<uint64_t>{(uintptr_t)h, hostos_procmgr_ctl_handles(), hostos_procmgr_ctl_log(nullptr, 0),
                                 (uint64_t)hostos_evm_ctl_pending(evm_)};
  };
  const struct {
    const char *call;
    std::function<int()> run;
  } calls[] = {
      {"handle_create", [&] { return processmgr_handle_create(&h, event_manager_levm_get(evm_), 0); }},
      {"connect", [&] { return processmgr_connect(h, 0); }},
      {"(connected)", [&] { return hostos_evm_run_until_idle(evm_) > 0 ? 0 : -1; }},
      {"register",
       [&] {
         reg.reg_type = PROCESSMGR_REG_ROLE_CHANGE;
         reg.ctx = 0x504d0001ull;
         return processmgr_register(h, &reg);
       }},
      {"(registered once)", [] { return hostos_procmgr_ctl_role_change(PROCESSMGR_ROLE_ACTIVE) == 1 ? 0 : -1; }},
      {"proc_ready", [&] { return processmgr_proc_ready(h, &rec, 7); }},
      {"shutdown_completed", [&] { return processmgr_proc_shutdown_completed(h, &rec); }},
      {"sysmgr_proc_ready", [] { return sysmgr_proc_ready(); }},
      {"(answers run)", [&] { return hostos_evm_run_until_idle(evm_) > 0 ? 0 : -1; }},
      {"handle_destroy",
       [&] {
         const int rc = processmgr_handle_destroy(h);
         // Cleared on success alone: after a failed destroy the same handle must still be valid
         // for the next attempt, and the snapshot must not change.
         if (rc == 0) h = nullptr;
         return rc;
       }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.call);
    // The leading parenthesis marks a step that runs once without failed allocations, because
    // repeating it would find the queue already empty.
    if (c.call[0] == '(') {
      ASSERT_EQ(0, c.run());
      continue;
    }
    lctest::expect_all_or_nothing(c.run, state, ENOMEM, 0);
  }
  EXPECT_EQ(0u, hostos_procmgr_ctl_handles());
}

}  // namespace
