// POSIX option parsing with explicit state, so the trace-show library can parse a command line again without
// touching the caller's optind.
#pragma once

#include <cstddef>

namespace hostos::ltrace {

struct OptState {
  int optind = 1;
  int optopt = 0;
  char *optarg = nullptr;
  bool opterr = true;
  // The element being taken apart ("-abc") and the next letter in it; pos 0 = between elements. optind already
  // points past that element, so optind 1 can only mean "from the start".
  int cur = 0;
  size_t pos = 0;
};

int next_option(OptState &st, int argc, char *const argv[], const char *optstring);

}  // namespace hostos::ltrace
