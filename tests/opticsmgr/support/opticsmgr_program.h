// The real optics manager in a child process: program name, environment and console chosen by the test, output
// read line by line, stopped by a signal. The run directory is the test's ($HOSTOS_ROOT is inherited).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace optest {

struct ProgramSetup {
  std::string name = "optics_driver_0";                       // argv[0], as exec -a gives it
  std::vector<std::pair<std::string, std::string>> env;       // set in the child before exec
  bool term_pending = false;  // SIGTERM raised and blocked in the child before exec: it arrives at the first
                              // instruction that unblocks it
  std::vector<std::string> args;  // after argv[0]
  std::string exe;                // the file run; empty: this build's opticsmgr
};

// This build's opticsmgr, and scripts/run of the source tree (told to run that opticsmgr).
const char *opticsmgr_bin();
const char *run_script();

class Program {
 public:
  explicit Program(const char *name) : Program(ProgramSetup{name, {}, false, {}, {}}) {}
  explicit Program(const ProgramSetup &setup);
  ~Program();
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  // Reads output until a line contains `what`; false once the output ends first. A program that stays silent for
  // a long time (a hang) also ends the wait with false, so a broken build fails instead of stalling the suite.
  bool read_until(const char *what);
  // Waits for the program to end on its own (output drained); the wait status.
  int wait_exit();
  // Sends sig, waits for the end; the wait status.
  int stop(int sig);
  // Closes the test's end of the console: later writes of the program meet a closed pipe.
  void close_console();

  pid_t pid = -1;
  std::string text;  // everything read so far (stdout and stderr in one stream)

 private:
  int fd_ = -1;
  std::string partial_;
};

// True when the wait status is a normal end with exit code `code`.
bool exited_with(int status, int code);

}  // namespace optest
