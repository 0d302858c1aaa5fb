// Test support shared by every suite: a fixture with a fresh run directory and the virtual clock, and a helper
// that runs a named child entry of the same test program in a new process (fork + exec), for restart tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lctest {

// Fresh $HOSTOS_ROOT per test (removed afterwards) and the virtual clock switched on.
class HostosTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string &root() const { return root_; }

 private:
  std::string root_;
  std::string outer_root_;  // the program's own root, back in place after the case
};

using ChildFn = int (*)(const std::vector<std::string> &args);

// Registers a child entry; use LC_CHILD below.
struct ChildRegistrar {
  ChildRegistrar(const char *name, ChildFn fn);
};

// Runs the child entry `name` of this program in a fresh process (fork + exec of /proc/self/exe), with the same
// environment (so the same $HOSTOS_ROOT). Returns its exit status, or -1 if it died by a signal or could not start.
int run_child(const std::string &name, const std::vector<std::string> &args = {});

}  // namespace lctest

// LC_CHILD(name) { ... return exit_code; }   (args: const std::vector<std::string>&)
#define LC_CHILD(name)                                                                        \
  static int lc_child_##name(const std::vector<std::string> &args);                           \
  static ::lctest::ChildRegistrar lc_child_reg_##name(#name, &lc_child_##name);               \
  static int lc_child_##name([[maybe_unused]] const std::vector<std::string> &args)
