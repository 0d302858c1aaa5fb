// _getopt against glibc's getopt in POSIX mode ("+"), and the restart that glibc does not do on optind = 1.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostos/ltrace/ltrace.h"

namespace {

// One return of the parser, with the globals it set copied at once, because the next call
// overwrites them.
struct Step {
  int c;
  std::string arg;  // "(none)" when optarg is NULL
  int opt;          // optopt for '?' and ':'
  bool operator==(const Step &o) const { return c == o.c && arg == o.arg && opt == o.opt; }
};

// The steps up to the -1, and the index at which the parser left off, which is where the operands
// begin.
struct Parse {
  std::vector<Step> steps;
  int optind_after;
};

using Parser = int (*)(int, char *const[], const char *);

// Runs either parser over its own copy of the arguments. The restart value differs: glibc starts
// afresh, and reads the "+" again, on optind = 0, while _getopt is restarted with 1.
Parse run(Parser p, std::vector<std::string> args, const char *os, int reset_value) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = reset_value;
  opterr = 0;
  Parse r;
  int c;
  while ((c = p((int)args.size(), argv.data(), os)) != -1) {
    // optopt has a meaning only after '?' or ':'. For other returns it may be left from an earlier
    // error, so 0 is stored instead.
    Step s{c, optarg ? optarg : "(none)", (c == '?' || c == ':') ? optopt : 0};
    r.steps.push_back(s);
    // A parser that never returns -1 ends here after 51 steps and fails the comparison instead of
    // hanging.
    if (r.steps.size() > 50) break;
  }
  r.optind_after = optind;
  return r;
}

// Comparing text makes a failure readable. For "p -abx" with "+ab:" it gives "a[(none)]0 b[x]0
// optind=2".
std::string describe(const Parse &r) {
  std::string s;
  for (const auto &st : r.steps) s += std::string(1, (char)st.c) + "[" + st.arg + "]" + std::to_string(st.opt) + " ";
  return s + "optind=" + std::to_string(r.optind_after);
}

TEST(Getopt, BehavesAsPosixGetopt) {
  struct Case {
    std::vector<std::string> args;
    const char *os;
  } cases[] = {
      {{"p", "-a", "-b", "x", "rest"}, "+ab:"},
      {{"p", "-abx"}, "+ab:"},
      {{"p", "-ab", "x", "-a"}, "+ab:"},
      {{"p", "-a", "--", "-b"}, "+ab:"},
      {{"p", "-", "-a"}, "+ab:"},
      {{"p", "rest", "-a"}, "+ab:"},
      {{"p", "-z", "-a"}, "+ab:"},
      {{"p", "-azb"}, "+ab:"},
      {{"p", "-a", "-b"}, "+ab:"},
      {{"p", "-a", "-b"}, "+:ab:"},
      {{"p", "-c", "-cval"}, "+c::"},
      {{"p", "-aaa"}, "+a"},
      {{"p"}, "+a"},
      {{"p", "-i", "0/1/CPU0", "-E", "-3"}, "+i:n:tAEI"},
      {{"p", "-:"}, "+:a"},
  };
  for (const auto &c : cases) {
    // glibc's answer is the expected value, so the table needs no results of its own. The "+"
    // stops glibc from moving operands behind options.
    Parse want = run(getopt, c.args, c.os, 0);
    Parse got = run(_getopt, c.args, c.os, 1);
    EXPECT_EQ(describe(got), describe(want)) << c.os << " " << c.args.size();
  }
}

TEST(Getopt, OptindOneRestartsEvenInsideACluster) {
  std::vector<std::string> args = {"p", "-abc", "-d"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  opterr = 0;
  optind = 1;
  // The parser now has a place inside "-abc" that optind does not show. Setting optind to 1 has to
  // discard it: going on from there would give "bcd", not "abcd".
  ASSERT_EQ(_getopt(3, argv.data(), "abcd"), 'a');  // stop inside "-abc"
  optind = 1;
  std::string seen;
  int c;
  while ((c = _getopt(3, argv.data(), "abcd")) != -1) seen += (char)c;
  EXPECT_EQ(seen, "abcd");
  EXPECT_EQ(optind, 3);

  // A second command line, as a plug-in entry called twice in one process sees it.
  std::vector<std::string> args2 = {"show", "-E"};
  std::vector<char *> argv2;
  for (auto &a : args2) argv2.push_back(a.data());
  argv2.push_back(nullptr);
  // The parse before left optind at 3, past the end of this two-word line, so without the restart
  // -E would not be seen.
  optind = 1;
  EXPECT_EQ(_getopt(2, argv2.data(), "i:AEI"), 'E');
  EXPECT_EQ(_getopt(2, argv2.data(), "i:AEI"), -1);
}

TEST(Getopt, ComplainsOnStandardErrorUnlessTold) {
  std::vector<std::string> args = {"prog", "-z", "-b"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 1;
  opterr = 1;
  testing::internal::CaptureStderr();
  // Both errors return '?', and only the messages, which begin with argv[0], tell them apart.
  EXPECT_EQ(_getopt(3, argv.data(), "ab:"), '?');
  EXPECT_EQ(_getopt(3, argv.data(), "ab:"), '?');
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "prog: invalid option -- 'z'\nprog: option requires an argument -- 'b'\n");

  optind = 1;
  testing::internal::CaptureStderr();
  // A leading ':' silences the messages although opterr is still 1, and turns a missing argument
  // into ':'. An unknown option stays '?'.
  EXPECT_EQ(_getopt(3, argv.data(), ":ab:"), '?');
  EXPECT_EQ(_getopt(3, argv.data(), ":ab:"), ':');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  opterr = 0;
}

}  // namespace
