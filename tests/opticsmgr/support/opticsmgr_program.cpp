/*
 * Runs a program as a child with stdout and stderr joined in one pipe, and collects its output.
 * The constructor forks and execs, read_until moves complete lines from partial_ to text, and
 * wait_exit drains the pipe before reaping. The destructor kills a child that has not been reaped.
 */
#include "opticsmgr_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace optest {
namespace {

// Silence this long means the program hangs; generous for a loaded machine and a sanitizer build.
constexpr int kQuietLimitMs = 120000;

}  // namespace

const char *opticsmgr_bin() { return OPTICSMGR_BIN; }
const char *run_script() { return LC_SOURCE_DIR "/scripts/run"; }

Program::Program(const ProgramSetup &setup) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so just 1 and 2 survive the exec.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    for (const auto &[k, v] : setup.env) setenv(k.c_str(), v.c_str(), 1);
    sigset_t set;
    sigemptyset(&set);
    if (setup.term_pending) {
      // Blocking must come before raise, or SIGTERM would act on the child at once; a pending
      // signal and the mask both survive exec.
      sigaddset(&set, SIGTERM);
      sigprocmask(SIG_BLOCK, &set, nullptr);
      raise(SIGTERM);
    } else {
      sigprocmask(SIG_SETMASK, &set, nullptr);
    }
    std::vector<char *> argv{const_cast<char *>(setup.name.c_str())};
    for (const std::string &a : setup.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    setenv("OPTICSMGR", OPTICSMGR_BIN, 1);
    execv(setup.exe.empty() ? OPTICSMGR_BIN : setup.exe.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of output.
  close(fds[1]);
  fd_ = fds[0];
}

Program::~Program() {
  if (pid > 0) stop(SIGKILL);
  if (fd_ >= 0) close(fd_);
}

bool Program::read_until(const char *what) {
  char buf[4096];
  for (;;) {
    size_t nl;
    // Lines already buffered are used before polling, since the program may write nothing more.
    while ((nl = partial_.find('\n')) != std::string::npos) {
      std::string line = partial_.substr(0, nl + 1);
      partial_.erase(0, nl + 1);
      text += line;
      if (line.find(what) != std::string::npos) return true;
    }
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, kQuietLimitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      text += "[no output for " + std::to_string(kQuietLimitMs / 1000) + " s]\n";
      return false;
    }
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without a newline is kept in text but not compared with what.
      text += partial_;
      partial_.clear();
      close(fd_);
      fd_ = -1;
      return false;
    }
    partial_.append(buf, (size_t)n);
  }
}

int Program::wait_exit() {
  // Draining comes first because a child blocked on a full pipe could not exit. A line that
  // matches just continues the loop.
  while (read_until("\x01")) {
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared so that a later stop or the destructor cannot signal a reused pid.
  pid = -1;
  return status;
}

int Program::stop(int sig) {
  if (pid > 0) kill(pid, sig);
  return wait_exit();
}

void Program::close_console() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace optest
