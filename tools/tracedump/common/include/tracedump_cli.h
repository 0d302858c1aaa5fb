// Command-line conventions of the trace tools: --help, the usage text, the exit statuses. Data lines go to standard
// output, every diagnostic to standard error.
#pragma once

#include <cstdio>

namespace tracedump {

// Exit statuses.
inline constexpr int kExitShown = 0;
inline constexpr int kExitShowFailed = 1;   // ltrace_show answered a code; the tool says it on standard error
inline constexpr int kExitUsage = 2;        // the front end's own usage and load errors
inline constexpr int kExitNoMemory = 12;
inline constexpr int kExitNoLocation = 22;  // l2tracedump only

// An exit status keeps 8 bits: a show's code (0x4b62b800 and the like) would read as success.
inline int show_exit_status(int show_rc) { return show_rc == 0 ? kExitShown : kExitShowFailed; }

struct usage {
  const char *synopsis;       // "ethtracedump [OPTION]..."
  const char *purpose;        // one line
  const char *options;        // the tool's own options, one line each ("  -V  ...\n"); NULL: none
  bool common_options;        // the trace-show library's common options apply
  const char *exit_statuses;  // one line each ("  0  ...\n")
};

// "--help" among the arguments before a lone "--".
bool help_requested(int argc, char *const argv[]);

// Synopsis, purpose, the tool's options, the common options (from the library, never spelled here) and the exit
// statuses.
void print_usage(FILE *out, const usage &u);

}  // namespace tracedump
