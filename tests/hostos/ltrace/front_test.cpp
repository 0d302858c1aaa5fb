// The trace-show front end (its library call and its program), the trace tools' command-line helper, and the
// test support that runs a built program.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_front.h"
#include "hostos_test.h"
#include "run_program.h"
#include "tracedump_cli.h"

namespace ltrace_front_test {

using Front = lctest::HostosTest;

// The build supplies both paths as string literals, which lets the tables below join them to other
// text at compile time.
const char *const kPlugin = LT_FRONT_PLUGIN;
const char *const kProgram = LT_FRONT_PROGRAM;
// The function in front_plugin.c that prints its call count and arguments.
const char *const kEntry = "lt_front_test_entry";

// Calls the front end in this process and returns what the plug-in printed. The arguments are
// taken by value so that argv can point at writable strings that outlive the call. Capturing works
// because the plug-in flushes stdout before it returns.
std::string run_in_process(std::vector<std::string> args, int *rc, int *result) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  // The null is not counted in argc. The plug-in prints "unterminated" when argv[argc] is anything
  // else, so the exact comparisons of output also check the terminator.
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  *rc = ltrace_front_run(kPlugin, kEntry, (int)args.size(), argv.data(), result);
  return testing::internal::GetCapturedStdout();
}

TEST_F(Front, TheEntrySeesEachCommandLineAndKeepsItsStateBetweenCalls) {
  int rc = -1, result = -1;
  std::string out = run_in_process({"show_ltrace", "-A", "-i", "0/1/CPU0"}, &rc, &result);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(result, 0);
  // The count goes on from whatever earlier cases of this program left: the plug-in stays loaded.
  const auto colon = out.find(':');
  ASSERT_NE(colon, std::string::npos) << out;
  // The number starts after the five characters of "call ". With "call 12:" the colon is at 7, so
  // two characters are read and first is 12.
  const int first = std::stoi(out.substr(5, colon - 5));
  EXPECT_EQ(out.substr(colon), ": [show_ltrace] [-A] [-i] [0/1/CPU0]\n");

  out = run_in_process({"show_ltrace", "-E", "rc=7"}, &rc, &result);
  EXPECT_EQ(rc, 0);
  // Two separate answers: the return value says whether the entry could be called, and result
  // carries what the entry returned. An entry that returns 7 is still a successful run.
  EXPECT_EQ(result, 7);
  EXPECT_EQ(out, "call " + std::to_string(first + 1) + ": [show_ltrace] [-E] [rc=7]\n");
}

TEST_F(Front, BadArgumentsAndLoadFailures) {
  int result = 0;
  char a0[] = "p";
  char *argv[] = {a0, nullptr};
  // Each call spoils one argument and leaves the others valid, so an EINVAL can be traced to a
  // single check.
  EXPECT_EQ(ltrace_front_run(nullptr, kEntry, 1, argv, &result), EINVAL);
  EXPECT_EQ(ltrace_front_run(kPlugin, "", 1, argv, &result), EINVAL);
  EXPECT_EQ(ltrace_front_run(kPlugin, kEntry, -1, argv, &result), EINVAL);
  EXPECT_EQ(ltrace_front_run(kPlugin, kEntry, 1, nullptr, &result), EINVAL);
  EXPECT_EQ(ltrace_front_run(kPlugin, kEntry, 1, argv, nullptr), EINVAL);

  testing::internal::CaptureStderr();
  // A library that does not load and an entry that is not in it give the same code; only the
  // messages tell them apart.
  EXPECT_EQ(ltrace_front_run("/nonexistent/libnothing.so", kEntry, 1, argv, &result), ELIBACC);
  EXPECT_EQ(ltrace_front_run(kPlugin, "no_such_entry", 1, argv, &result), ELIBACC);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ltrace_front: cannot load '/nonexistent/libnothing.so': "), std::string::npos) << err;
  EXPECT_NE(err.find("ltrace_front: no entry 'no_such_entry': "), std::string::npos) << err;
  // Searches from the inside out: "no entry", then the first ": " behind it, then the name once
  // more. The front end's own quoted name lies before that colon, so the hit has to be in the
  // loader's text.
  EXPECT_NE(err.find("no_such_entry", err.find(": ", err.find("no entry"))), std::string::npos)
      << "the loader's own message: " << err;
}

// Each run is a new process, so the plug-in's count is always 1 here. Status 0 means the entry
// returned 0, 1 that it returned anything else, and 2 that it was never reached. The entry sees
// the program's path as argv[0], and a --help after the entry's name is passed on to it.
TEST_F(Front, TheProgramPassesTheArgumentsAfterTheEntryAndMapsResultsToExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *out;  // NULL: not checked
    const char *err;  // a part of standard error
  } cases[] = {
      {{kPlugin, kEntry, "-A", "-i", "0/RP0/CPU0", "--", "--help"},
       0,
       "call 1: [" LT_FRONT_PROGRAM "] [-A] [-i] [0/RP0/CPU0] [--] [--help]\n",
       ""},
      {{kPlugin, kEntry}, 0, "call 1: [" LT_FRONT_PROGRAM "]\n", ""},
      {{kPlugin, kEntry, "-E", "rc=5"}, 1, nullptr, "ltrace_front: lt_front_test_entry returned 5\n"},
      {{kPlugin, kEntry, "rc=-3"}, 1, nullptr, "ltrace_front: lt_front_test_entry returned -3\n"},
      {{"/nonexistent/libnothing.so", kEntry}, 2, "", "ltrace_front: cannot load '/nonexistent/libnothing.so'"},
      {{kPlugin, "no_such_entry"}, 2, "", "ltrace_front: no entry 'no_such_entry'"},
      {{kPlugin}, 2, "", "Usage: ltrace_front [--help] PLUGIN ENTRY [ARGUMENT...]"},
      {{}, 2, "", "ltrace_front: a plug-in and an entry are needed\n"},
  };
  for (const auto &c : cases) {
    const lctest::ProgramRun run = lctest::run_program(kProgram, c.args);
    // back() on an empty vector is undefined, and one case has no arguments.
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
    if (c.out) {
      EXPECT_EQ(run.out, c.out) << what;
    }
    // An empty expected part is found in any text, so this check alone proves nothing for the
    // successful runs. The test below adds that their standard error is empty.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << what << "\n" << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "") << what;
    }
  }
}

TEST_F(Front, HelpPrintsTheUsageWithTheCommonOptionsAndDoesNothingElse) {
  // A valid plug-in and entry follow --help, so the absence of "call " in the output shows that
  // help wins over running them.
  const lctest::ProgramRun run = lctest::run_program(kProgram, {"--help", kPlugin, kEntry});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("call "), std::string::npos) << "the entry ran";
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the usage line.
  EXPECT_EQ(run.out.rfind("Usage: ltrace_front [--help] PLUGIN ENTRY [ARGUMENT...]\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(ltrace_options_usage()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  2  bad usage, or the plug-in or its entry cannot be loaded\n"), std::string::npos);
  // One line per common option, each named by its letter.
  const std::string usage = ltrace_options_usage();
  for (const char *opt : {"  -f FILE", "  -i LOCATION", "  -n COUNT", "  -t "})
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
  // Four newlines for the four letters checked above: an option added to the usage text without a
  // change here fails the test.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 4);
}

// The search skips argv[0], ends at "--" and wants the whole word, so neither -h nor --helpme
// counts. Other options and their values before --help do not hide it.
TEST(TracedumpCli, HelpCountsOnlyBeforeALoneDoubleDash) {
  struct Case {
    std::vector<const char *> argv;
    bool help;
  } cases[] = {
      {{"l2tracedump", "--help"}, true},
      {{"l2tracedump", "-i", "0/1/CPU0", "-3", "--help"}, true},
      {{"ethtracedump", "--", "--help"}, false},
      {{"ethtracedump", "-h"}, false},
      {{"ethtracedump", "--helpme"}, false},
      {{"--help"}, false},  // the program's own name
      {{"ethtracedump"}, false},
  };
  for (const auto &c : cases) {
    // The table holds literals, and the cast only fits them to main's argument type; the called
    // function must not write to them.
    std::vector<char *> argv;
    for (const char *a : c.argv) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    EXPECT_EQ(tracedump::help_requested((int)c.argv.size(), argv.data()), c.help) << c.argv.back();
  }
  EXPECT_EQ(tracedump::show_exit_status(0), 0);
  EXPECT_EQ(tracedump::show_exit_status(0x4b62b800), 1);  // would read as 0 in 8 bits
  EXPECT_EQ(tracedump::show_exit_status(ENOENT), 1);
}

TEST(RunProgram, ReportsStatusOutputAndErrorsAndDeathBySignal) {
  // Both streams well past a pipe's capacity, written one after the other: neither may block the other.
  lctest::ProgramRun run = lctest::run_program(
      "/bin/sh", {"-c", "head -c 200000 /dev/zero | tr '\\0' o; head -c 150000 /dev/zero | tr '\\0' e >&2; exit 3"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, std::string(200000, 'o'));
  EXPECT_EQ(run.err, std::string(150000, 'e'));

  // A death by signal has no exit status and is reported as -1. What the program wrote before it
  // died is still returned.
  run = lctest::run_program("/bin/sh", {"-c", "echo partial; kill -KILL $$"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out, "partial\n");

  run = lctest::run_program("/nonexistent/program");
  // 127 is also what a shell answers for a command it cannot find, so the status alone does not
  // tell the two apart.
  EXPECT_EQ(run.status, 127);
}

}  // namespace ltrace_front_test
