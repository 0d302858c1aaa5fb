// The L2 libraries loaded through the core driver once for a whole fuzzing run: loading them per input would cost
// more than the input. Inputs leave the stand-ins as they found them.
#pragma once

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_reader.h"
#include "hostos/common/ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"

namespace l2fuzz {

inline void start_once() {
  static const bool started = [] {
    hostos_ctl_reset_all();
    std::string why;
    hostos::l2fib::init_results res;
    fuzzsupport::check(hostos::l2fib::driver_start(L2FIB_LIB_DIR, &res, &why) == 0 && res.atom == 0, "l2 driver start",
                       __LINE__);
    std::atexit([] { hostos::l2fib::driver_stop(); });
    return true;
  }();
  (void)started;
}

}  // namespace l2fuzz
