// ltrace_front [--help] PLUGIN ENTRY [ARGUMENT...]: the entry gets the program's name and the arguments after
// ENTRY, unchanged.
#include "front_cli.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "hostos/ltrace/ltrace_front.h"
#include "tracedump_cli.h"

namespace {

const tracedump::usage kFrontUsage{
    "ltrace_front [--help] PLUGIN ENTRY [ARGUMENT...]",
    "Loads the trace decoder plug-in PLUGIN and calls its entry ENTRY with the arguments after it.",
    nullptr,
    true,
    "  0  the entry answered 0\n"
    "  1  the entry answered another result (said on standard error)\n"
    "  2  bad usage, or the plug-in or its entry cannot be loaded\n"};

}  // namespace

int ltrace_front_main(int argc, char **argv) {
  // Only the first argument is tested, so a --help after ENTRY reaches the plug-in.
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    tracedump::print_usage(stdout, kFrontUsage);
    // Help that cannot be flushed, say to a full disk, must not exit as success.
    return std::fflush(stdout) == 0 ? tracedump::kExitShown : tracedump::kExitUsage;
  }
  if (argc < 3) {
    std::fprintf(stderr, "ltrace_front: a plug-in and an entry are needed\n");
    tracedump::print_usage(stderr, kFrontUsage);
    return tracedump::kExitUsage;
  }
  const char *plugin = argv[1], *entry = argv[2];
  // "ltrace_front p.so show -n 5" gives the entry {"ltrace_front", "-n", "5"}, so its option
  // parsing starts at index 1 as usual.
  std::vector<char *> args{argv[0]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  // Keeps argv[argc] null as in main; the terminator is not counted, hence size() - 1 below.
  args.push_back(nullptr);
  int result = 0;
  // Non-zero here means the entry never ran; its own answer arrives separately in result.
  if (ltrace_front_run(plugin, entry, (int)args.size() - 1, args.data(), &result) != 0)
    return tracedump::kExitUsage;  // the loader's message is out
  if (result != 0) {
    std::fprintf(stderr, "ltrace_front: %s returned %d\n", entry, result);
    // An exit status keeps only the low 8 bits: a raw 256 would read as 0.
    return tracedump::show_exit_status(result);
  }
  return tracedump::kExitShown;
}
