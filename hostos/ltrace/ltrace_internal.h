// What the writer and the reader of the trace buffers share inside libhostos: the stand-in's one control (its
// injections and call counts) and the record of the show calls, both cleared by the stand-in's reset.
#pragma once

#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"

namespace hostos::ltrace {

// One ltrace_show call as its caller made it.
struct show_call {
  bool own_given = false;  // own_opts was not NULL
  std::string own;
  std::vector<std::string> names;
};

// The last calls kept for the tests.
inline constexpr size_t kShowCallsKept = 16;

hostos::ctl::control &control();
hostos::ctl::call_log<show_call> &show_calls();

}  // namespace hostos::ltrace
