// Runs a built program to its end, for tests of the programs themselves (a program that keeps running has
// tests/opticsmgr/support's optest::Program).
#pragma once

#include <string>
#include <vector>

namespace lctest {

// What a program that ran to its end did.
struct ProgramRun {
  int status = -1;  // exit status; -1 when it died by a signal or could not be waited for
  std::string out;  // its standard output
  std::string err;  // its standard error
};

// Runs `path` (fork + exec, argv[0] = path) with this process's environment (so the same $HOSTOS_ROOT) and
// collects its exit status and both output streams, read together so that neither pipe fills. A program that
// cannot be started exits 127.
ProgramRun run_program(const std::string &path, const std::vector<std::string> &args = {});

}  // namespace lctest
