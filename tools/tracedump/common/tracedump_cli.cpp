/*
 * Recognises a request for help before any option parsing and prints the usage text from a
 * program's description.
 */
#include "tracedump_cli.h"

#include <cstring>

#include "hostos/ltrace/ltrace.h"

namespace tracedump {

// Stops at "--", so "prog -- --help" counts as no request; argv[0] is skipped.
bool help_requested(int argc, char *const argv[]) {
  for (int i = 1; argv && i < argc && argv[i]; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
}

void print_usage(FILE *out, const usage &u) {
  std::fprintf(out, "Usage: %s\n%s\n", u.synopsis, u.purpose);
  if (u.options) std::fprintf(out, "\nOptions:\n%s", u.options);
  if (u.common_options) std::fprintf(out, "\nCommon options:\n%s", ltrace_options_usage());
  std::fprintf(out, "  --help       this text\n\nExit status:\n%s", u.exit_statuses);
}

}  // namespace tracedump
