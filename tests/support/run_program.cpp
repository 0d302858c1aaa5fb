/*
 * Runs a program with its two output streams on pipes, drains both in one poll loop until each
 * reaches end of file, then reaps the child. The result starts with status -1 and keeps it when a
 * pipe or the fork fails.
 */
#include "run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lctest {

ProgramRun run_program(const std::string &path, const std::vector<std::string> &args) {
  ProgramRun run;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  std::vector<std::string> argv_s{path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so descriptors 1 and 2 survive the execv while the
    // four pipe ends close.
    if (dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) _exit(127);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // The parent has to drop its write ends, or the reads below would not reach end of file and the
  // loop would hang.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid > 0) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *into[2] = {&run.out, &run.err};
    int open_ends = 2;
    while (open_ends > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          into[i]->append(buf, (size_t)n);
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;  // poll skips it from now on
          --open_ends;
        }
      }
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    run.status = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return run;
}

}  // namespace lctest
