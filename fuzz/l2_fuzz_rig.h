// The L2 libraries loaded through the core driver once for a whole fuzzing run: loading them per input would cost
// more than the input. Inputs leave the stand-ins as they found them.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_reader.h"
#include "hostos/common/ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"

namespace l2fuzz {

// True when every other thread of the process is asleep.
inline bool others_asleep() {
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return true;
  const long self = syscall(SYS_gettid);
  bool asleep = true;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) continue;  // ended meanwhile
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char *state = got ? std::strrchr(line, ')') : nullptr;  // "pid (name) S ..."
    if (state != nullptr && state[1] == ' ' && state[2] != 'S') asleep = false;
  }
  closedir(d);
  return asleep;
}

// Waits (at most 2 s) until the threads the libraries started are asleep in their loops: the leak check after the
// first input stops the world, and a thread still setting up its dynamic TLS shows the leak scan a range that is not
// yet there (a fault in the scan).
inline void wait_threads_settled() {
  int quiet = 0;
  for (int i = 0; i < 1000 && quiet < 3; i++) {
    quiet = others_asleep() ? quiet + 1 : 0;
    usleep(2000);
  }
}

inline void start_once() {
  static const bool started = [] {
    hostos_ctl_reset_all();
    std::string why;
    hostos::l2fib::init_results res;
    fuzzsupport::check(hostos::l2fib::driver_start(L2FIB_LIB_DIR, &res, &why) == 0 && res.atom == 0, "l2 driver start",
                       __LINE__);
    std::atexit([] { hostos::l2fib::driver_stop(); });
    wait_threads_settled();
    return true;
  }();
  (void)started;
}

}  // namespace l2fuzz
