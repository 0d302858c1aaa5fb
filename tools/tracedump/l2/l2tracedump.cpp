/*
 * Runs the L2 trace program and decodes its records. l2fib_trace_show_main fills a selection from
 * the options, turns it into a null-terminated list of buffer names, and calls ltrace_show with
 * l2fib_trace_decode_callback to turn records into lines. The callback routes a record by its
 * trace point, and decode_in looks up the row for the whole id and prints it. Names are made from
 * the module table, so the options must be read first, and the names stay allocated until the show
 * has returned.
 */
#include "l2tracedump.h"

#include <safe_str_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tracedump_cli.h"

// Entries are found both by row and by module index, so row m must describe module m wherever a
// row names m. Rows 7, 8 and 11 borrow: -6 selects row 8, whose module 5 leads to row 5 and the
// prefix dnx-l2fib/vpls/. Row 0 is a placeholder that the loops skip by starting at 1.
const l2fib_trace_module l2fib_trace_module_table[kL2fibTraceModules] = {
    {0, 0, nullptr, '\0'},
    {1, 1, "dnx-l2fib/common/", '0'},
    {2, 2, "dnx-l2fib/nhop/", '5'},
    {3, 3, "dnx-l2fib/atom/", '1'},
    {4, 4, "dnx-l2fib/local-sw/", '2'},
    {5, 5, "dnx-l2fib/vpls/", '3'},
    {6, 6, "dnx-l2fib/l2mc-snoop/", '4'},
    {5, 5, nullptr, '\0'},
    {5, 5, nullptr, '6'},
    {9, 9, "dnx-l2fib/l2tp/", '7'},
    {10, 10, "dnx-l2fib/vpls_mac/", '8'},
    {9, 9, nullptr, '9'},
};

l2fib_trace_alloc_plan l2fib_trace_alloc_test;

void *l2fib_trace_alloc(size_t bytes) {
  // The option string, when the library has common options, is call 1 and the buffer names follow
  // it.
  if (++l2fib_trace_alloc_test.calls == l2fib_trace_alloc_test.fail_at) return nullptr;
  return std::malloc(bytes);
}

namespace {

constexpr size_t kNameSize = 257;
// The table has eight distinct selectable modules, and four kinds of each make exactly 32 names.
constexpr size_t kMaxNames = 32;
constexpr const char *kKinds[] = {"errors", "events", "detail", "critical"};

struct selection {
  bool row[kL2fibTraceModules] = {};
  bool kind[4] = {};  // errors, events, detail, critical
  bool location = false;
  // Indexed by module, not by row, so rows sharing a module add its names once.
  bool listed[kL2fibTraceModules] = {};
};

void take_option(selection &s, int c) {
  switch (c) {
    case 'R': s.kind[0] = true; return;
    case 'E': case 'U': s.kind[1] = true; return;
    case 'T': case 'V': s.kind[2] = true; return;
    case 'C': s.kind[3] = true; return;
    // A buffer file copied off a card needs no line card.
    case 'i': case 'f': s.location = true; return;
    default: break;
  }
  // Options add up: a match sets its row, and a letter with no row leaves the selection unchanged.
  for (size_t r = 1; r < kL2fibTraceModules; ++r)
    if (l2fib_trace_module_table[r].option == c) s.row[r] = true;
}

// The common options joined before the own letters; false when that memory cannot be had.
bool read_options(selection &s, int argc, char **argv) {
  const char *common = ltrace_options();
  char *joined = nullptr;
  if (common) {
    // sizeof counts the literal's NUL, so it is taken off and one is added back for the joined
    // string.
    const size_t n = std::strlen(common) + (sizeof kL2fibTraceOwnOptions - 1) + 1;
    joined = static_cast<char *>(l2fib_trace_alloc(n));
    if (!joined) return false;
    std::snprintf(joined, n, "%s%s", common, kL2fibTraceOwnOptions);
  }
  const int saved_opterr = opterr;
  opterr = 0;  // letters this program does not know are ignored, not complained about
  optind = 1;
  for (int c; (c = _getopt(argc, argv, joined ? joined : kL2fibTraceOwnOptions)) != -1;) take_option(s, c);
  opterr = saved_opterr;
  // Null when the library has no common options, which free accepts.
  std::free(joined);
  return true;
}

void free_names(char **names) {
  for (size_t i = 0; names[i]; ++i) std::free(names[i]);
}

// One name per selected kind of each selected module, rows in table order, each module once; false (the names
// made so far kept in the list for freeing) when a name cannot be allocated.
bool build_names(selection &s, char *(&names)[kMaxNames + 1]) {
  size_t n = 0;
  names[0] = nullptr;
  for (size_t r = 1; r < kL2fibTraceModules; ++r) {
    if (!s.row[r]) continue;
    const uint32_t m = l2fib_trace_module_table[r].module;
    if (s.listed[m]) continue;
    s.listed[m] = true;
    const char *prefix = l2fib_trace_module_table[l2fib_trace_module_table[m].prefix_row].prefix;
    for (size_t k = 0; k < 4; ++k) {
      if (!s.kind[k] || n == kMaxNames) continue;
      char *name = static_cast<char *>(l2fib_trace_alloc(kNameSize));
      if (!name) return false;
      std::memset(name, 0, kNameSize);
      strncpy_s(name, kNameSize, prefix, kNameSize - 1);
      strncat_s(name, kNameSize, kKinds[k], kNameSize - 1 - std::strlen(name));
      names[n++] = name;
      // Ending the list after every name lets free_names run on a partly built one.
      names[n] = nullptr;
    }
  }
  return true;
}

const tracedump::usage kUsage{
    "l2tracedump [OPTION]...",
    "Shows the trace buffers of the L2 forwarding libraries.",
    "  -0           module common (dnx-l2fib/common/)\n"
    "  -1           module atom (dnx-l2fib/atom/)\n"
    "  -2           module local-sw (dnx-l2fib/local-sw/)\n"
    "  -3, -6       module vpls (dnx-l2fib/vpls/)\n"
    "  -4           module l2mc-snoop (dnx-l2fib/l2mc-snoop/)\n"
    "  -5           module nhop (dnx-l2fib/nhop/)\n"
    "  -7, -9       module l2tp (dnx-l2fib/l2tp/)\n"
    "  -8           module vpls_mac (dnx-l2fib/vpls_mac/)\n"
    "  -R           the errors buffers of the modules chosen\n"
    "  -E, -U       their events buffers\n"
    "  -T, -V       their detail buffers\n"
    "  -C           their critical buffers\n",
    true,
    "  0   shown\n"
    "  1   the show failed (its code is said on standard error)\n"
    "  12  not enough memory\n"
    "  22  no line-card location (-i) and no buffer file (-f)\n"};

int decode_in(const ltrace_show_record *rec, char *out, int size, uint32_t low, uint32_t high) {
  const uint32_t point = l2fib_trace_id::point(rec->id);
  // The callback has already checked the range, but the two decoders can also be called directly.
  if (point < low || point > high) return -1;
  const tracedump::row *row = l2fib_dec::find(rec->id);
  if (!row) return -1;
  l2fib_trace_format(out, size, *row, rec->words);
  // The line's length is dropped: the callback contract wants 0 for a printed record, even a cut
  // one.
  return 0;
}

}  // namespace

int l2fib_trace_format(char *out, int size, const tracedump::row &row, const uint64_t words[LTRACE_MAX_WORDS]) {
  return tracedump::format_row(row, words, out, size);
}

int l2fib_trace_decode_tp(const ltrace_show_record *rec, char *out, int size) { return decode_in(rec, out, size, 1, 1000); }

int l2fib_trace_decode_snoop_tp(const ltrace_show_record *rec, char *out, int size) {
  return decode_in(rec, out, size, 1001, 1138);
}

int l2fib_trace_decode_callback(const ltrace_show_record *rec, void *, char *out, int size) {
  const uint32_t point = l2fib_trace_id::point(rec->id);
  if (point >= 1 && point <= 1000) return l2fib_trace_decode_tp(rec, out, size);
  if (point >= 1001 && point <= 1138) return l2fib_trace_decode_snoop_tp(rec, out, size);
  return -1;
}

int l2fib_trace_show_main(int argc, char **argv) {
  if (tracedump::help_requested(argc, argv)) {
    tracedump::print_usage(stdout, kUsage);
    return std::fflush(stdout) == 0 ? tracedump::kExitShown : tracedump::kExitShowFailed;
  }
  selection s;
  if (!read_options(s, argc, argv)) {
    std::fprintf(stderr, "Not enough memory for option processing.\n");
    return tracedump::kExitNoMemory;
  }
  char *names[kMaxNames + 1] = {};
  if (!build_names(s, names)) {
    std::fprintf(stderr, "Can't malloc memory for trace names\n");
    free_names(names);
    return tracedump::kExitNoMemory;
  }
  int status = tracedump::kExitShown;
  // Checked after the names are built, so a failed allocation exits with 12 even when the location
  // is missing too.
  if (!s.location) {
    std::fprintf(stderr, "Please specify linecard location.\n");
    status = tracedump::kExitNoLocation;
  } else {
    // Gets only the own letters; the joined string was for the parse and is already freed.
    const int rc = ltrace_show(argc, argv, kL2fibTraceOwnOptions, nullptr, l2fib_trace_decode_callback, names);
    if (rc != 0) std::fprintf(stderr, "ltrace_show failed, 0x%x\n", static_cast<unsigned>(rc));
    status = tracedump::show_exit_status(rc);
  }
  free_names(names);
  return status;
}
