/*
 * Runs the Ethernet trace program: it answers a help request, parses the options to learn which
 * buffers are wanted, and hands their names and the decoder callback to ltrace_show. The joined
 * option string serves both the parse here and the show, so it is released only after the show
 * returns.
 */
#include "ethtracedump.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tracedump_cli.h"

namespace ethtracedump {

option_memory &memory() {
  // Built on first use and returned by reference, so a replaced alloc or release stays in effect
  // for later calls.
  static option_memory m{std::malloc, std::free};
  return m;
}

}  // namespace ethtracedump

namespace {

const char kOwnOptions[] = "EV";

const tracedump::usage kUsage{
    "ethtracedump [-V] [-E] [OPTION]...",
    "Shows the trace buffers of the VLAN Ethernet agent as text.",
    "  -V           the event and info buffers (ether_ea/event, ether_ea/info)\n"
    "  -E           the error and warning buffers (ether_ea/error, ether_ea/warn)\n",
    true,
    "  0   shown\n"
    "  1   the show failed (its code is said on standard error)\n"
    "  12  no memory for option processing\n"};

}  // namespace

int ethtracedump_main(int argc, char **argv) {
  if (tracedump::help_requested(argc, argv)) {
    tracedump::print_usage(stdout, kUsage);
    return std::fflush(stdout) == 0 ? tracedump::kExitShown : tracedump::kExitShowFailed;
  }

  // Common letters first, then the program's own.
  const char *opts = kOwnOptions;
  char *joined = nullptr;
  if (const char *common = ltrace_options(); common != nullptr) {
    const size_t n = std::strlen(common) + std::strlen(kOwnOptions) + 1;
    joined = static_cast<char *>(ethtracedump::memory().alloc(n));
    if (joined == nullptr) {
      std::fputs("Not enough memory for option processing.\n", stderr);
      return tracedump::kExitNoMemory;
    }
    std::snprintf(joined, n, "%s%s", common, kOwnOptions);
    opts = joined;
  }

  // Only -V and -E are ours; the library reads the rest and says what is wrong with it.
  bool events = false, errors = false;
  const int saved_opterr = opterr;
  opterr = 0;
  // Starts the scan at the first argument, whatever an earlier parse left in optind.
  optind = 1;
  for (int c; (c = _getopt(argc, argv, opts)) != -1;) {
    if (c == 'V') events = true;
    if (c == 'E') errors = true;
  }
  opterr = saved_opterr;

  // Room for both pairs and the closing nullptr; with neither option the list is empty and the
  // show still runs.
  const char *names[5];
  size_t n = 0;
  if (events) {
    names[n++] = "ether_ea/event";
    names[n++] = "ether_ea/info";
  }
  if (errors) {
    names[n++] = "ether_ea/error";
    names[n++] = "ether_ea/warn";
  }
  names[n] = nullptr;

  const int rc = ltrace_show(argc, argv, opts, nullptr, ether_ea_ltrace_decode, names);
  if (rc != 0) std::fprintf(stderr, "ltrace_show failed, 0x%x\n", static_cast<unsigned>(rc));
  if (joined != nullptr) ethtracedump::memory().release(joined);
  return tracedump::show_exit_status(rc);
}
