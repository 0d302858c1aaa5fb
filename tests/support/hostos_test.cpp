#include "hostos_test.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "hostos/clock/clock.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/msgserver/msgserver_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "hostos/time/time_ctl.h"

namespace lctest {

std::map<std::string, ChildFn> &child_registry() {
  static std::map<std::string, ChildFn> reg;
  return reg;
}

ChildRegistrar::ChildRegistrar(const char *name, ChildFn fn) { child_registry()[name] = fn; }

void HostosTest::SetUp() {
  char tmpl[] = "/tmp/lctest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  setenv("HOSTOS_ROOT", root_.c_str(), 1);
  hostos_root_reset();
  hostos_clock_set_virtual(1);
}

void HostosTest::TearDown() {
  // Leave nothing for the next case: channels, process-manager state, windows and segments of this root.
  hostos_msg_ctl_reset();
  hostos_procmgr_ctl_reset();
  shmwin_ctl_close_all();
  hostos_shm_inject_clear();
  hostos_shm_unlink_all();
  hostos_platform_reset();
  hostos_ptp_reset();
  hostos_card_reset();
  hostos_im_reset();
  hostos_msgserver_reset();
  hostos_ptah_reset();
  chkpt_ctl_reset();
  hostos_clock_set_virtual(0);
  hostos_root_reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  unsetenv("HOSTOS_ROOT");
}

int run_child(const std::string &name, const std::vector<std::string> &args) {
  std::vector<std::string> argv_s{"lc-child", "--lc-child=" + name};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Called from main before GoogleTest starts: runs a child entry when asked to.
bool maybe_run_child(int argc, char **argv, int *rc) {
  if (argc < 2) return false;
  std::string a = argv[1];
  const std::string flag = "--lc-child=";
  if (a.rfind(flag, 0) != 0) return false;
  auto it = child_registry().find(a.substr(flag.size()));
  if (it == child_registry().end()) {
    *rc = 126;
    return true;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  *rc = it->second(args);
  return true;
}

}  // namespace lctest
