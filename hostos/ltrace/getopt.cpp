#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "hostos/ltrace/getopt_state.h"
#include "hostos/ltrace/ltrace.h"

namespace hostos::ltrace {

int next_option(OptState &st, int argc, char *const argv[], const char *optstring) {
  st.optarg = nullptr;
  const char *os = optstring ? optstring : "";
  while (*os == '+' || *os == '-') ++os;  // GNU ordering prefixes: we never permute anyway
  const bool quiet = (*os == ':');
  if (quiet) ++os;
  const char *prog = (argc > 0 && argv && argv[0]) ? argv[0] : "";

  if (st.pos == 0) {
    if (!argv || st.optind < 1 || st.optind >= argc) return -1;
    const char *a = argv[st.optind];
    if (!a || a[0] != '-' || a[1] == '\0') return -1;
    if (a[1] == '-' && a[2] == '\0') {
      ++st.optind;
      return -1;
    }
    st.cur = st.optind++;
    st.pos = 1;
  }

  const char *a = argv[st.cur];
  const char c = a[st.pos++];
  const bool at_end = (a[st.pos] == '\0');
  const char *decl = (c == ':') ? nullptr : strchr(os, c);
  if (!decl) {
    st.optopt = (unsigned char)c;
    if (at_end) st.pos = 0;
    if (st.opterr && !quiet) fprintf(stderr, "%s: invalid option -- '%c'\n", prog, c);
    return '?';
  }
  if (decl[1] != ':') {
    if (at_end) st.pos = 0;
    return (unsigned char)c;
  }
  const bool optional = (decl[2] == ':');  // GNU "x::": only an attached value counts
  const size_t value_at = st.pos;
  st.pos = 0;
  if (!at_end) {
    st.optarg = const_cast<char *>(a + value_at);
    return (unsigned char)c;
  }
  if (optional) return (unsigned char)c;
  if (st.optind < argc && argv[st.optind]) {
    st.optarg = argv[st.optind++];
    return (unsigned char)c;
  }
  st.optopt = (unsigned char)c;
  if (st.opterr && !quiet) fprintf(stderr, "%s: option requires an argument -- '%c'\n", prog, c);
  return quiet ? ':' : '?';
}

namespace {
OptState g_state;
char *const *g_argv = nullptr;
int g_left_optind = 1;
}  // namespace

}  // namespace hostos::ltrace

extern "C" int _getopt(int argc, char *const argv[], const char *optstring) {
  using hostos::ltrace::g_argv;
  using hostos::ltrace::g_left_optind;
  using hostos::ltrace::g_state;
  // A caller that moved optind (1 or 0 to start over, anything else to skip) or changed argv gets a fresh
  // parse from there; glibc only starts over on 0 and keeps its place inside an option cluster otherwise.
  if (optind <= 1 || optind != g_left_optind || argv != g_argv || g_state.cur >= argc) {
    g_state.pos = 0;
    g_state.cur = 0;
    if (optind <= 0) optind = 1;
  }
  g_argv = argv;
  g_state.optind = optind;
  g_state.opterr = (opterr != 0);
  int c = hostos::ltrace::next_option(g_state, argc, argv, optstring);
  optind = g_state.optind;
  optarg = g_state.optarg;
  optopt = g_state.optopt;
  g_left_optind = optind;
  return c;
}
