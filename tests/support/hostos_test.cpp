#include "hostos_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/rundir/rundir.h"

namespace lctest {

std::map<std::string, ChildFn> &child_registry() {
  static std::map<std::string, ChildFn> reg;
  return reg;
}

// Suites of several folders share a program, each in a namespace of its own, so the compiler no longer sees two
// children of the same name: one would silently run the other's code.
ChildRegistrar::ChildRegistrar(const char *name, ChildFn fn) {
  if (!child_registry().emplace(name, fn).second) {
    fprintf(stderr, "LC_CHILD(%s) is defined twice in this program\n", name);
    abort();
  }
}

void HostosTest::SetUp() {
  const char *outer = getenv("HOSTOS_ROOT");
  outer_root_ = outer != nullptr ? outer : "";
  char tmpl[] = "/tmp/lctest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  setenv("HOSTOS_ROOT", root_.c_str(), 1);
  hostos_root_reset();
  hostos_clock_set_virtual(1);
  // Stand-ins whose reset leaves something in the run directory (the configuration database's client library)
  // lay it out in this root; the root is then forgotten again, so that the case's own first use resolves it.
  hostos_ctl_reset_all();
  hostos_root_reset();
}

void HostosTest::TearDown() {
  // Leave nothing for the next case: every stand-in that registered its reset gets it, then this root goes.
  hostos_ctl_reset_all();
  hostos_clock_set_virtual(0);
  hostos_root_reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  if (outer_root_.empty())
    unsetenv("HOSTOS_ROOT");
  else
    setenv("HOSTOS_ROOT", outer_root_.c_str(), 1);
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
