// The debug shell through its entry: range and buffer checks, header and footer outside the buffer, the lock,
// command matching and parameters, each command group against the simulated retimer, and the bounds it puts on
// hrx and channel numbers. The older build's shell runs the same parser, texts and PRBS procedure inside the older
// frame (no header or footer, the monitor told line 420), its 20 commands with the leaner "interface rules",
// "kran status", "loopback", "snr" and "pcs", and every buffered line in the dump file.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_test.h"
#include "glue/debug.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "older/pcs_status.h"

namespace {

using debugtest::count;
using debugtest::Result;
using vegatest::intf_cfg_for_mode;

// Adds to the base fixture's run() a variant that proves a refusal by counting register traffic.
// The fixtures for rules, loopback, PRBS and the older shell derive from it, so a change here
// reaches them all.
class DebugShell : public debugtest::DebugTest {
 protected:
  // Runs line as run() does and expects it to have reached no register of the chip.
  static Result run_untouched(const std::string &line) {
    // The counters are compared as a difference, so traffic from earlier set-up or earlier
    // commands in the same test does not matter. The checks are EXPECT and not ASSERT because the
    // function returns a Result, and the caller still wants to check the text after a mismatch.
    const vegatest::Traffic before = vegatest::traffic();
    Result r = run(line);
    const vegatest::Traffic after = vegatest::traffic();
    EXPECT_EQ(after.reads, before.reads) << '"' << line << "\" reads the chip";
    EXPECT_EQ(after.writes, before.writes) << '"' << line << "\" writes the chip";
    return r;
  }
};

// Kept as the complete text because the tests compare it for equality when a command is unknown,
// empty or wrongly capitalised. It is also used as a prefix that a recognised command must not
// print. Adding or reordering a help entry in the shell therefore needs the same change here, for
// both builds.
const char *const help_text =
    "List of debug options:\nlink status\nbootloader status\nmcu pc log [entries 0..1024]\nmcu debug log\ninterface rules\ninterfaces\n"
    "hmux status\nkran status\ninterface link status\nchannel link status\ntx fir\nrx dsp ffe taps\ndsp hist\nfsm\n"
    "clkout\nloopback host\nloopback line\nloopback none\nprbs\nsnr\npcs\ndiag dump\n";

// ---- Entry and exit ----

TEST_F(DebugShell, InstanceOrPortOutOfRangeIsAnsweredOutsideTheBuffer) {
  // Instance 32 and port 2 are the first values past the 32 by 2 port table. The last row shows
  // that the instance is printed as a signed number: 0xffffffff appears as -1 although the
  // argument is unsigned.
  struct Case {
    uint32_t instance;
    uint8_t port;
    const char *line;
  } cases[] = {{32, 0, "zerud_phy_debug: Invalid inputs PHY Inst 32 port 0\n"},
               {0, 2, "zerud_phy_debug: Invalid inputs PHY Inst 0 port 2\n"},
               {0xffffffffu, 255, "zerud_phy_debug: Invalid inputs PHY Inst -1 port 255\n"}};
  for (const Case &c : cases) {
    hostos_phyhost_log_clear();
    char buf[64];
    // Filled with a visible character so that even a lone terminator written at buf[0] would show.
    // A buffer starting with zero could not tell an untouched buffer from an emptied one.
    memset(buf, 'X', sizeof buf);
    int32_t size = 64;
    EXPECT_EQ(zerud_phy_debug(c.instance, c.port, "fsm", buf, &size), 0);
    EXPECT_EQ(size, 64);
    EXPECT_EQ(buf[0], 'X');
    EXPECT_EQ(logs(), std::vector<std::string>{c.line});
    EXPECT_TRUE(mutex_free());
  }
}

TEST_F(DebugShell, MissingBufferSizeOrCommandIsRefusedBeforeTheHeader) {
  expect_bad_arguments_refused();
}

VEGA_CURRENT_TEST_F(DebugShell, HeaderAndFooterGoOutsideTheBufferAndSizeIsTheText) {
  const Result r = run("fsm", 0, 0);
  EXPECT_EQ(r.out.rfind("CMD fsm found \n", 0), 0u);
  EXPECT_TRUE(r.terminated);
  // The size reported back counts the text without its terminator, so it must equal the string
  // length exactly.
  EXPECT_EQ(static_cast<size_t>(r.size), r.out.size());
  EXPECT_EQ(r.out.find("PHY_INST"), std::string::npos);
  const std::vector<std::string> l = logs();
  // Two entries are needed for front() and back() to be separate lines. ASSERT stops the test
  // here, because calling either on an empty vector is undefined.
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l.front(), "zerud_phy_debug: \n[[[------------ PHY_INST:[0] PHY_PORT:[0] -----------\n");
  EXPECT_EQ(l.back(), "zerud_phy_debug: \n============ PHY_INST:[0] PHY_PORT:[0] ===========]]]\n");
  EXPECT_EQ(ctx_.print_buf, nullptr);
  EXPECT_TRUE(mutex_free());

  // A stream wins over the buffer for every print: the whole call lands there and the buffer stays empty.
  capture_stream();
  // With the stream installed the size comes back as 0, while the header, command text and footer
  // all arrive in the one stream. That is why this text starts with the header, whereas the buffer
  // above started with the CMD line.
  const Result s = run("fsm", 0, 0);
  EXPECT_EQ(s.size, 0);
  EXPECT_TRUE(s.terminated);
  const std::string text = stream_text();
  EXPECT_EQ(text.rfind("\n[[[------------ PHY_INST:[0] PHY_PORT:[0] -----------\nCMD fsm found \n", 0), 0u);
  const std::string footer = "\n============ PHY_INST:[0] PHY_PORT:[0] ===========]]]\n";
  EXPECT_EQ(text.substr(text.size() - footer.size()), footer);
}

VEGA_CURRENT_TEST_F(DebugShell, MutexAlreadyHeldByTheCallerGivesItsErrorAndNoFooter) {
  // An error-checking mutex returns EDEADLK when its owner locks it again. With a default mutex
  // the same call could simply hang the test, so the type has to be set before the lock below.
  errorcheck_mutex();
  ASSERT_EQ(pthread_mutex_lock(&ctx_.mutex), 0);
  char buf[64];
  int32_t size = 64;
  EXPECT_EQ(zerud_phy_debug(0, 0, "fsm", buf, &size), EDEADLK);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(ctx_.print_buf, nullptr);
  // One header and no footer fixes the order of steps: the header is printed before the lock is
  // tried, and a failed lock returns before the footer. The size stays 64 because nothing was
  // written to the buffer.
  EXPECT_EQ(log_count("[[[------------ PHY_INST:[0]"), 1u);
  EXPECT_EQ(log_count("===========]]]"), 0u);
  EXPECT_EQ(pthread_mutex_unlock(&ctx_.mutex), 0);
}

TEST_F(DebugShell, OutputIsCutToTheBufferAndStaysTerminated) {
  // Capacity 1 is the tightest case, as only the terminator fits and the size has to be 0. The
  // others cut the dump at different places in its text.
  for (int32_t capacity : {1, 7, 40, 300}) {
    const Result r = run("diag dump", 0, 0, capacity);
    EXPECT_LT(r.size, capacity);
    EXPECT_TRUE(r.terminated) << capacity;
    // Equality with strlen shows that the returned size describes the text really present, not the
    // text that was wanted, and that no terminator sits in the middle of it.
    EXPECT_EQ(strlen(r.out.c_str()), static_cast<size_t>(r.size));
  }
}

// ---- Matching and parsing ----

VEGA_CURRENT_TEST_F(DebugShell, KeywordsMatchByPrefixInTableOrder) {
  // Each row gives only the start of the expected output, since the rest may depend on the chip.
  // The rows \"interfaces\", \"interface rules\" and \"interface link status\" share a long
  // beginning, so they show that one keyword does not capture another's line.
  struct Case {
    const char *line;
    const char *starts;
  } cases[] = {
      {"interfaces all", "CMD interfaces found \n"},
      {"interfaces", "CMD interfaces found \n"},
      {"interface rules", "Did not find \"hrx\"\nCMD interface rules hrx 0 found \n"},
      {"interface link status", "CMD interface link status found \n"},
      {"link status", "CMD link status found \n"},
      {"channel link status", "CMD channel link status found \n"},
      {"bootloader status", "Unsupported in the current SDK\n"},
      {"hmux status", "Unsupported in the current SDK\n"},
      // Commands the help does not list.
      {"autoneg status", "CMD autoneg status found \nDid not find \"intf\"\nDid not find \"channel\"\n"
                         "intf = 1 channel = 0\n"},
      {"set mcu log", "Did not find \"filter\"\nCMD set mcu log found, DIE 0x0 log filer 0x8f00 \n"},
      {"set mcu channel", "Did not find \"filter\"\nCMD set mcu channel found, DIE 0x0 channel filer 0x0 \n"},
      {"histogram", "CMD histogram found \nHost Histogram\n"},
      // Parameters parse before the first line for these, after the CMD line for the others.
      {"mcu pc log", "Did not find \"entries\"\nentries = 16\n"},
      {"tx fir", "CMD tx fir found \nDid not find \"intf\"\nintf = 65535\n"},
      {"rx dsp ffe taps", "CMD rx dsp ffe taps found \nDid not find \"intf\"\nDid not find \"subch\"\n"
                          "intf = 65535    subch = 0\n"},
      {"dsp hist", "CMD dsp hist found \nDid not find \"intf\"\nDid not find \"error_gen\"\nDid not find "
                   "\"channel\"\nintf = 65535    error_gen = 3\n"},
      {"", help_text},
      {"Link status", help_text},
      {" fsm", help_text},
  };
  for (const Case &c : cases) {
    const Result r = run(c.line);
    // Comparing a cut copy instead of searching makes a mismatch print both texts. If the output
    // is shorter than the expected start, substr returns what there is and the comparison still
    // fails cleanly.
    EXPECT_EQ(r.out.substr(0, strlen(c.starts)), c.starts) << '"' << c.line << '"';
  }
  // Here the whole output is compared, not just its start: an unknown command prints the help and
  // nothing after it, and the result is still 0.
  EXPECT_EQ(run("no such thing").out, help_text);
  EXPECT_EQ(run("no such thing").rc, 0);
}

TEST_F(DebugShell, ParameterParser) {
  using VEGA_NS::za115050_parse_number_after_flag;
  // Values accumulate modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and 12345678901 minus 2 *
  // 4294967296 gives 3755744309. Parsing ends at the first non-digit, so 0x100 gives 0 and not the
  // default. A default comes back with a message when the flag is missing or followed by something
  // other than a blank or digit, but silently when blanks lead to a non-digit.
  struct Case {
    const char *text;
    const char *name;
    uint32_t def;
    uint32_t want;
    const char *message;  // what the parser printed
  } cases[] = {
      {"x hrx 3", "hrx", 0, 3, ""},
      {"x hrx3", "hrx", 0, 3, ""},
      {"x hrx \t 12", "hrx", 0, 12, ""},
      {"x hrx=3", "hrx", 5, 5, "Expected space or digit\n"},
      {"x hrx", "hrx", 5, 5, "Expected space or digit\n"},
      {"x hrx  y", "hrx", 5, 5, ""},
      {"x hrx -3", "hrx", 5, 5, ""},
      {"x y z", "hrx", 5, 5, "Did not find \"hrx\"\n"},
      {"filter 0x100", "filter", 9, 0, ""},
      {"v 4294967297", "v", 0, 1, ""},
      {"v 12345678901", "v", 0, 3755744309u, ""},
      // The first occurrence counts, inside any word, keyword included.
      {"channel link 2 channel 5", "channel", 9, 9, ""},
      {"hrxhrx 4", "hrx", 9, 9, "Expected space or digit\n"},
      {nullptr, "hrx", 9, 9, "NULL inputs.  Return 9\n"},
      {"hrx 1", nullptr, 9, 9, "NULL inputs.  Return 9\n"},
  };
  for (const Case &c : cases) {
    // A new capture for every row, so that the text compared below is the message of that one
    // call. Most rows expect an empty string, which would fail if an earlier message were still
    // there.
    capture_buffer(256);
    EXPECT_EQ(za115050_parse_number_after_flag(c.text, c.name, c.def), c.want) << (c.text ? c.text : "NULL");
    EXPECT_EQ(buffer_text(), c.message) << (c.text ? c.text : "NULL");
  }
}

TEST_F(DebugShell, TxFirInterfaceParameter) {
  // A missing, misparsed, wider or combined interface names no side: one line, and no dump is asked for.
  const std::string refused = "ERR: intf 65535 is not LRX (1), LTX (2), HRX (4) or HTX (8)\n";
  // Only the single values 1, 2, 4 and 8 name a side. 18 is 16 + 2 and 6 is 2 + 4, so both contain
  // valid bits and would pass a check that merely tested for a bit. An accepted side prints eight
  // headings, a refused one none.
  struct Case {
    const char *line;
    std::string message;
    const char *dump;  // each dump's heading
    size_t dumps;
  } cases[] = {
      {"tx fir", "Did not find \"intf\"\nintf = 65535\n" + refused, "FIR\n", 0},
      {"tx fir intf=2", "Expected space or digit\nintf = 65535\n" + refused, "FIR\n", 0},
      {"tx fir intf 18", "intf = 18\nERR: intf 18 is not LRX (1), LTX (2), HRX (4) or HTX (8)\n", "FIR\n", 0},
      {"tx fir intf 6", "intf = 6\nERR: intf 6 is not LRX (1), LTX (2), HRX (4) or HTX (8)\n", "FIR\n", 0},
      {"tx fir intf 2", "intf = 2\n", "\nLTX FIR\n", 8},
      {"tx fir intf 8", "intf = 8\n", "\nHTX FIR\n", 8},
      {"rx dsp ffe taps", "intf = 65535    subch = 0\n" + refused, "FFE Taps\n", 0},
      {"rx dsp ffe taps intf 4", "intf = 4    subch = 0\n", "FFE Taps\n", 8},
      {"dsp hist channel 1", "intf = 65535    error_gen = 3\n" + refused, "", 0},
  };
  for (const Case &c : cases) {
    const Result r = run(c.line);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.line << "\n" << r.out;
    // The \"dsp hist\" row has no heading to look for, so counting is skipped when the string is
    // empty.
    if (*c.dump) {
      EXPECT_EQ(count(r.out, c.dump), c.dumps) << c.line;
    }
    EXPECT_EQ(log_count("[CRITICAL]intf "), 0u) << c.line << ": the library is never asked with a bad side";
  }
}

// In 0x100 the digits end at the x, which leaves 0 and not the default filter 0x8f00 that a
// missing parameter gives. 4294967299 is 2^32 + 3 and wraps to 3.
VEGA_CURRENT_TEST_F(DebugShell, NumbersStopAtTheFirstNonDigitAndWrap) {
  EXPECT_NE(run("set mcu log filter 0x100").out.find("log filer 0x0 \n"), std::string::npos);
  EXPECT_NE(run("set mcu channel filter 4294967299").out.find("channel filer 0x3 \n"), std::string::npos);
}

// ---- Results ----

TEST_F(DebugShell, ResultsFollowTheCommandTable) {
  // The result each build's shell gives a line, current build first; `no` where that build's table is not asked.
  constexpr int no = INT_MIN;
  struct Case {
    const char *line;
    int current, older;
  } healthy[] = {
      {"kran status", -1, -1},     {"interface link status", -1, -1}, {"channel link status", -1, -1},
      {"bootloader status", 0, 0}, {"hmux status", 0, 0},            {"fsm", 0, 0},
      {"clkout", 0, 0},            {"link status", 0, 0},            {"pcs", 0, 0},
      {"diag dump", 0, 0},         {"set mcu log", 0, no},           {"set mcu channel", 0, no},
      {"autoneg status", 0, no},   {"dsp hist", 0, 0},               {"snr host", 0, 0},
      {"loopback", no, 0},         {"prbs", no, 0},                  {"interfaces", no, 0},
  };
  // Picks the column of the build under test and skips cells marked `no` without running the
  // command at all. The commands run in table order on the same fixture, and the line is the label
  // when a result differs.
  auto expect_results = [](const Case *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const int want = vegatest::per_build(cases[i].current, cases[i].older);
      if (want != no) { EXPECT_EQ(run(cases[i].line).rc, want) << cases[i].line; }
    }
  };
  // The healthy table runs before any failure is injected, so its -1 results belong to the
  // commands themselves. The three status queries answer -1 even though every lock succeeds.
  expect_results(healthy, std::size(healthy));

  // With every die lock refused: the commands that pass their call's result on fail, the others still 0.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 0, -1);
  // The zeros matter as much as the failures here: \"pcs\", \"diag dump\", \"dsp hist\" and the
  // two \"set mcu\" commands return 0 with every die lock refused, so a caller cannot detect a
  // lock failure from their result.
  const Case locked[] = {
      {"fsm", -1, -1},    {"clkout", -1, -1},          {"link status", -1, -1},    {"interfaces", -1, -1},
      {"tx fir intf 2", -1, no}, {"pcs", 0, 0},        {"diag dump", 0, 0},        {"dsp hist", 0, 0},
      {"set mcu log", 0, no},    {"set mcu channel", 0, no}, {"bootloader status", no, 0},
  };
  expect_results(locked, std::size(locked));
  // Ends the injected failure, so it covers just the locked table.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 0, 0, 0);
}

// The command prints its tables and nevertheless returns -1, the same result the table above
// expects from it on a healthy chip. The eight headings are counted by their fixed indentation, so
// a change of layout breaks this count.
VEGA_CURRENT_TEST_F(DebugShell, KranStatusPrintsTheLineSideTablesThenTheEmptySummary) {
  const Result r = run("kran status");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.out.rfind("CMD kran status found \n", 0), 0u);
  EXPECT_EQ(count(r.out, "+                                            LINE_"), 8u);
}

// ---- interface rules ----

class InterfaceRules : public DebugShell {
 protected:
  // The base set-up has to come first, because the port is placed in the fixture's context. Only
  // the port is made here; the rules cache stays for each test to fill.
  void SetUp() override {
    DebugShell::SetUp();
    make_port(0, 0);
  }
};

VEGA_CURRENT_TEST_F(InterfaceRules, ReportsTheChipAgainstTheCachedRecord) {
  // Allocated with calloc so that every field other than ref_clk compares as zero, and with the C
  // allocator because cached rules are released with free(), as the generator test does with this
  // same cache.
  vega_rules *slot = static_cast<vega_rules *>(calloc(1, sizeof(vega_rules)));
  slot->ref_clk = 0x2625a;
  ctx_.ports[0][0].rules_cache[2] = slot;
  const Result r = run("interface rules hrx 2");
  EXPECT_EQ(r.out.rfind("CMD interface rules hrx 2 found \n  **** start [hrx = 2] **** \n", 0), 0u);
  // The cached value stands left of the double colon, padded to eight hex digits, and the chip's
  // value right of it. Only the left side is fixed by the test, so the expected string stops at
  // 0x.
  EXPECT_NE(r.out.find("ref_clk = 0x0002625a::0x"), std::string::npos);
  EXPECT_EQ(r.out.find("Warning no data in cache"), std::string::npos);
  const std::string tail = "  **** end [hrx = 2] **** \n\n **** SNR config *****\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The chip's own dump of the interface's rules comes before the report.
  EXPECT_LT(r.out.find("[hrx = 2] **** \n"), r.out.find(" ***** User Programmed and HW Rules"));
}

VEGA_CURRENT_TEST_F(InterfaceRules, EmptySlotOrHrxPastTheCacheComparesAgainstZeros) {
  // A slot that exists past the eight must never be read.
  for (const char *line : {"interface rules hrx 3", "interface rules hrx 9", "interface rules hrx 4294967295"}) {
    const Result r = run(line);
    // Exactly one warning per run: the missing record is announced once and then every field is
    // compared with zero, instead of the report being dropped.
    EXPECT_EQ(count(r.out, "\n  **** Warning no data in cache **** \n"), 1u) << line;
    EXPECT_NE(r.out.find("ref_clk = 0x00000000::0x"), std::string::npos) << line;
    EXPECT_NE(r.out.find("advanced.reserved2 = 0::"), std::string::npos) << line;
  }
}

VEGA_CURRENT_TEST_F(InterfaceRules, FailingRulesDumpIsReportedAndTheComparisonStillRuns) {
  // The failure is switched on for just this one command and off again before the checks, so a
  // failing expectation cannot leave it active.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 0, -1);
  const Result r = run("interface rules hrx 1");
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 0, 0, 0);
  // The non-zero result has to survive the comparison that runs afterwards; the later steps must
  // not overwrite it with their own success.
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("**** Error API failed vega_interface_rules_query_dump \n"), std::string::npos);
  EXPECT_NE(r.out.find(" ***** User Programmed and HW Rules ******* \n"), std::string::npos);
  EXPECT_NE(r.out.find("\n **** SNR config *****\n"), std::string::npos);
}

// ---- loopback ----

class Loopback : public DebugShell {
 protected:
  // Prepares the record but makes no port, because the refusal test first needs a port that is not
  // initialised, and the other test needs a different list of records.
  void SetUp() override {
    DebugShell::SetUp();
    cfg_ = intf_cfg_for_mode(0, 0x0f);
  }
  // The port is given a pointer to this record, and the tests read test_mode back through the
  // member after the command. It must therefore outlive the port's use of it, which a member does.
  zerud_phy_intf_cfg cfg_;
};

VEGA_CURRENT_TEST_F(Loopback, RefusalsEndTheCommandWithZero) {
  // Messages that begin "Port" carry the instance.
  hostos_retimer_die_cfg die;
  hostos_retimer_die_cfg_default(&die);
  ASSERT_EQ(hostos_retimer_add_die(0x301, &die), 0);
  // This has to run before make_port, since the uninitialised answer can be seen only while
  // instance 3, port 1 has no port object. The 3 after \"Port\" in the text is the instance; the
  // port number here is 1.
  Result r = run("loopback host", 3, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "CMD loopback found \nERR: Port 3 is uninitialized:\n");

  make_port(3, 1, 0, {&cfg_});
  r = run("loopback host hrx 9", 3, 1);
  EXPECT_NE(r.out.find("ERR: Port 3.  No intf_cfg found\n"), std::string::npos);
  const auto pl = port_logs();
  // Guards the indexing below and also shows that the refusal is logged once through the port's
  // callback, in addition to the line in the output.
  ASSERT_EQ(pl.size(), 1u);
  EXPECT_EQ(pl[0].name, "zerud_phy_debug");
  EXPECT_EQ(pl[0].instance, 3);
  EXPECT_EQ(pl[0].port, 1);
  EXPECT_EQ(pl[0].text, "zerud_phy_debug: EVT Inst 3, Port 1:No intf_cfg found\n");

  // A non-zero mark set before the command, so that any write to test_mode would show, including
  // one that resets it to 0. HRX 1 belongs to this record, so the search succeeds and only the
  // missing option ends the command.
  cfg_.test_mode = 4;
  r = run("loopback hrx 1", 3, 1);
  EXPECT_NE(r.out.find("Port 3. No loopback option provided.\n"), std::string::npos);
  EXPECT_EQ(cfg_.test_mode, 4u);
}

VEGA_CURRENT_TEST_F(Loopback, HostLoopbackWithDownloadSetsTheTestModeAndBringsTheInterfaceUp) {
  zerud_phy_intf_cfg other = intf_cfg_for_mode(0, 0xf0);
  // The list makes the search do some work: entry 0 is null and must be skipped, entry 1 does not
  // hold the default HRX 0, and entry 2 does. The port log line \"intf_cfg 2 found\" below
  // confirms the index, and other.test_mode staying 0 confirms that the skipped record is left
  // alone.
  zerud_phy_port &p = make_port(0, 0, 0, {nullptr, &other, &cfg_});
  // Pins the starting value, so that the 1 found after the command can only come from its download
  // step.
  ASSERT_EQ(p.fw_downloaded, 0);
  const Result r = run("loopback host fwdl 1");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("Port 0. Configuring Host Loopback. FW DL: YES\n"), std::string::npos);
  EXPECT_EQ(cfg_.test_mode, static_cast<uint32_t>(ZERUD_TEST_MODE_HOST_LOOPBACK));
  EXPECT_EQ(other.test_mode, 0u);
  EXPECT_EQ(p.fw_downloaded, 1);  // action 1: download first
  // A filled cache slot is the visible trace of the bring-up; the fixture itself never fills it in
  // this test.
  EXPECT_NE(p.rules_cache[0], nullptr);
  EXPECT_EQ(port_log_count("intf_cfg 2 found\n"), 1u);

  // These run on the port the first command left behind, in this order, and each must replace the
  // previous mode. None passes fwdl, so the missing parameter has to read as no download.
  struct Case {
    const char *line;
    const char *message;
    uint32_t mode;
  } cases[] = {
      {"loopback line", "Port 0. Configuring Line Loopback. FW DL: NO\n", ZERUD_TEST_MODE_LINE_LOOPBACK},
      {"loopback none", "Port 0. Configuring no Loopback. FW DL: NO\n", ZERUD_TEST_MODE_NONE},
      // The first word in the order host, line, none decides.
      {"loopback none line", "Port 0. Configuring Line Loopback. FW DL: NO\n", ZERUD_TEST_MODE_LINE_LOOPBACK},
  };
  for (const Case &c : cases) {
    const Result l = run(c.line);
    EXPECT_NE(l.out.find(c.message), std::string::npos) << c.line;
    EXPECT_EQ(cfg_.test_mode, c.mode) << c.line;
  }
}

// ---- prbs ----

class ShellPrbs : public DebugShell {
 protected:
  // The order matters: the record is filled before the port takes its address, and the lanes are
  // brought up last, on a port that already exists.
  void SetUp() override {
    DebugShell::SetUp();
    cfg_ = intf_cfg_for_mode(0, 0x0f);
    make_port(0, 0, 0, {&cfg_});
    lanes_up();
  }
  zerud_phy_intf_cfg cfg_;
};

TEST_F(ShellPrbs, RefusalsEndTheCommandWithZero) {
  // Each row supplies just enough to pass the earlier checks and stop at the next one: side, then
  // generator or checker, then action, then the record for the HRX. That fixes the order in which
  // the shell asks, so moving a check changes which message a line gets.
  struct Case {
    const char *line;
    const char *message;
  } cases[] = {
      {"prbs gen on", "ERR: Port 0: Did not specify host or line PRBS\n"},
      {"prbs line stats", "ERR: Port 0: Did not specify PRBS generator or checker\n"},
      {"prbs line gen", "ERR: Port 0: Did not specify PRBS on, off, or stats\n"},
      {"prbs line gen stats", "ERR: Port 0: There is no stats of PRBS generator\n"},
      {"prbs host gen on hrx 9", "ERR: Port 0.  No intf_cfg found\n"},
  };
  for (const Case &c : cases) {
    // Only writes are compared, so a refusal may read the chip but must not change it. The count
    // is taken again for each row.
    const uint64_t writes = vegatest::traffic().writes;
    const Result r = run(c.line);
    EXPECT_EQ(r.rc, 0) << c.line;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.line;
    EXPECT_EQ(vegatest::traffic().writes, writes) << c.line;
    EXPECT_EQ(cfg_.test_mode, 0u) << c.line;
  }
  // An uninitialised port object: the CMD line only.
  ctx_.ports[0][0].valid = 0;
  EXPECT_EQ(run("prbs line gen on").out, "CMD prbs found \n");
}

VEGA_CURRENT_TEST_F(ShellPrbs, GeneratorOnAndOffRerunBringUpInTheSidesTestMode) {
  // Register logging has to be on before the command runs, because the control words are looked up
  // afterwards with writes_to().
  hostos_retimer_log_enable(1);
  const Result r = run("prbs line gen on");
  EXPECT_NE(r.out.find("Port 0: Channel 0 Line Generator ON hrx 0\n"), std::string::npos);
  EXPECT_EQ(cfg_.test_mode, static_cast<uint32_t>(ZERUD_TEST_MODE_LINE_PRBS));
  EXPECT_NE(ctx_.ports[0][0].rules_cache[0], nullptr);  // bring-up ran
  const std::vector<uint16_t> words = vegatest::writes_to(chan_addr(8, vreg::htx_prbs_control));
  // An empty list would make back() undefined, so the test stops here in that case. The last word
  // is the one examined because earlier writes to the same register may be intermediate steps.
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back() & 0x8800u, 0x8800u);  // enabled, separate MSB and LSB streams
  EXPECT_EQ(words.back() & 0xffu, 0u);         // PRBS31 in both pattern fields
  EXPECT_TRUE(vega_txd_test_pattern_generator_is_enabled(0, 0, VEGA_INTF_LTX));

  // Puts the record and the cache back to their state before bring-up, so that the values checked
  // after \"off\" can come only from the second command. Without this the leftovers of \"on\"
  // would satisfy both checks. The slot is freed before it is cleared, as nothing else would point
  // to it.
  cfg_.test_mode = 0;
  free(ctx_.ports[0][0].rules_cache[0]);
  ctx_.ports[0][0].rules_cache[0] = nullptr;
  run("prbs line gen off");
  // Switching the generator off does not return the interface to normal: it too goes through
  // bring-up in the PRBS test mode, and only the generator ends up disabled.
  EXPECT_EQ(cfg_.test_mode, static_cast<uint32_t>(ZERUD_TEST_MODE_LINE_PRBS));
  EXPECT_NE(ctx_.ports[0][0].rules_cache[0], nullptr);
  EXPECT_FALSE(vega_txd_test_pattern_generator_is_enabled(0, 0, VEGA_INTF_LTX));

  // The HRX picks the record and the channel picks the lane: HRX 2 still finds the record at index
  // 0, while the generator starts on channel 1.
  run("prbs host gen on hrx 2 channel 1");
  EXPECT_EQ(cfg_.test_mode, static_cast<uint32_t>(ZERUD_TEST_MODE_HOST_PRBS));
  EXPECT_TRUE(vega_txd_test_pattern_generator_is_enabled(0, 1, VEGA_INTF_HTX));
}

// Repeating a command is not an error but gets its own message, so each action is run twice. The
// \"is not enabled\" text has two blanks before \"checker\" and the \"already enabled\" text has
// one; both are matched exactly.
TEST_F(ShellPrbs, CheckerIsConfiguredOnceAndStoppedOnce) {
  Result r = run("prbs line check on channel 3");
  EXPECT_NE(r.out.find("Port 0: Channel 3 Line Checker ON hrx 0\n"), std::string::npos);
  EXPECT_TRUE(vega_rx_prbs_chk_is_enabled(0, 3, VEGA_INTF_LRX));
  EXPECT_EQ(cfg_.test_mode, 0u);  // the checker leaves the interface as it is
  r = run("prbs line check on channel 3");
  EXPECT_NE(r.out.find("Inst 0: die_instance 0: Ch 3 Line checker is already enabled\n"), std::string::npos);

  r = run("prbs line check off channel 3");
  EXPECT_FALSE(vega_rx_prbs_chk_is_enabled(0, 3, VEGA_INTF_LRX));
  r = run("prbs line check off channel 3");
  EXPECT_NE(r.out.find("Inst 0: die_instance 0: Ch 3 Line  checker is not enabled\n"), std::string::npos);
}

TEST_F(ShellPrbs, StatsSummariseAllEightAndPrintEachEnabledChecker) {
  // Two channels with a gap between them, so that the enabled list, the summary and the
  // per-channel status have to agree on which channels count, not merely on how many.
  run("prbs host check on channel 2");
  run("prbs host check on channel 6");
  const Result r = run("prbs host check stats");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("Port 0: Host Checker Stats\n\n"), std::string::npos);
  EXPECT_NE(r.out.find("Channel 2: Enabled HRX PRBS Checker\nChannel 6: Enabled HRX PRBS Checker\n\n"),
            std::string::npos);
  // The summary appears once for all channels, while the detailed status further down appears once
  // per enabled checker. With checkers on 2 and 6 that means one summary of eight rows and two
  // status blocks.
  EXPECT_EQ(count(r.out, "HRX PRBS Statistics"), 1u);
  // All eight rows; the channels without a checker show zeroed records.
  for (int ch : {0, 1, 3, 4, 5, 7})
    EXPECT_EQ(count(r.out, "|  " + std::to_string(ch) + " |MSB/LSB| Unlocked,  Errors (MSB = 0, LSB = 0)\n"), 1u) << ch;
  // For the two enabled channels only the presence of the row is checked, because its contents
  // depend on what the checker counted.
  EXPECT_EQ(count(r.out, "|  2 |"), 1u);
  EXPECT_EQ(count(r.out, "|  6 |"), 1u);
  EXPECT_EQ(count(r.out, "HRX PRBS Status for Channel "), 2u);
  EXPECT_NE(r.out.find("HRX PRBS Status for Channel 2\n"), std::string::npos);
  EXPECT_NE(r.out.find("HRX PRBS Status for Channel 6\n"), std::string::npos);
}

// ---- snr and histogram ----

VEGA_CURRENT_TEST_F(DebugShell, SnrTableMarksTwentyDbAndBelow) {
  make_port(0, 0);
  lanes_up();
  EXPECT_NE(run("snr").out.find("ERR: Port 0: Did not specify host, or line SNR\n"), std::string::npos);

  struct Case {
    const char *line;
    uint32_t side;  // whose partners set the firmware-kept SNR
    const char *heading;
  } cases[] = {
      {"snr host no rc", VEGA_INTF_HRX, "| HRX Receive Status\n+----+-------------------------------------------------------\n"
                             "|Ch# | SNR   | RC 1/None\n"},
      {"snr line post rc", VEGA_INTF_LRX, "| LRX Receive Status\n+----+-------------------------------------------------------\n"
                               "|Ch# | SNR   | RC 2/Post\n"},
      {"snr line", VEGA_INTF_LRX, "|Ch# | SNR   | RC 3/default\n"},
  };
  for (const Case &c : cases) {
    // The SNR is given in thousandths of a dB, so 25000 prints as 25.00. The ASSERT inside leaves
    // only this lambda when it fails, not the whole test.
    auto partner = [&](uint32_t ch, uint32_t snr_mdb) {
      hostos_retimer_partner_cfg p{1, 0, snr_mdb, 0};
      ASSERT_EQ(hostos_retimer_partner(0, c.side, ch, &p), 0);
    };
    // All eight channels are set again for each row, because the previous row left channel 5 at
    // 20000. The last two rows use the same side, so without the reset the check for no marks
    // would fail.
    for (uint32_t ch = 0; ch < 8; ++ch) partner(ch, 25000);
    Result r = run(c.line);
    EXPECT_NE(r.out.find(c.heading), std::string::npos) << c.line;
    EXPECT_NE(r.out.find("|   7| 25.00 |\n"), std::string::npos) << c.line;
    EXPECT_EQ(r.out.find("***"), std::string::npos) << c.line;

    // Exactly 20.00 is the boundary and gets the mark, although the note under the table says
    // \"below\". Channel 6 at 25.00 is matched directly after it to show that the mark stays on
    // its own row.
    partner(5, 20000);
    r = run(c.line);
    EXPECT_NE(r.out.find("|   5| 20.00 |     ***\n|   6| 25.00 |\n"), std::string::npos) << c.line;
    const std::string note = "*** means SNR is below 20dB, which is not good\n";
    EXPECT_EQ(r.out.substr(r.out.size() - note.size()), note) << c.line;
  }
}

VEGA_CURRENT_TEST_F(DebugShell, HistogramsFollowTheBoardVariant) {
  lanes_up();
  // Only the host side depends on the board: variant 1 gives four host histograms and variants 0
  // and 2 give eight, while the line side gives eight for each of them.
  struct Case {
    int32_t board;
    size_t host;
  } cases[] = {{1, 4}, {0, 8}, {2, 8}};
  for (const Case &c : cases) {
    make_port(0, 0, c.board);
    const Result r = run("histogram");
    EXPECT_EQ(count(r.out, "Host Histogram\n"), c.host) << c.board;
    EXPECT_EQ(count(r.out, "Line Histogram\n"), 8u) << c.board;
    EXPECT_LT(r.out.find("Host Histogram\n"), r.out.find("Line Histogram\n"));
  }
  // One failing capture makes the result non-zero.
  make_port(0, 0);
  // The clean run comes first as a baseline, so the non-zero result after the injected failure
  // cannot be put down to the set-up.
  EXPECT_EQ(run("histogram").rc, 0);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 1, 3, 1);
  EXPECT_NE(run("histogram").rc, 0);
}

// ---- Channel bounds ----

VEGA_CURRENT_TEST_F(DebugShell, ChannelsPastSevenAreRefusedWithoutAChipAccess) {
  // 4294967295 is printed as -1 but has to be refused like any other channel that is too large,
  // which requires the comparison to be unsigned or to check both ends.
  struct Case {
    const char *line;
    const char *message;
  } cases[] = {
      {"dsp hist channel 40", "ERR: channel 40 out of range 0..7\n"},
      {"autoneg status channel 9", "ERR: channel 9 out of range 0..7\n"},
      {"autoneg status channel 4294967295", "ERR: channel -1 out of range 0..7\n"},
  };
  for (const Case &c : cases) {
    const Result r = run_untouched(c.line);
    EXPECT_EQ(r.rc, 0) << c.line;
    // The message is compared with the end of the output, so nothing may be printed after the
    // refusal. The lines for defaulted parameters come before it and are not checked here.
    const std::string tail = r.out.substr(r.out.size() - strlen(c.message));
    EXPECT_EQ(tail, c.message) << c.line;
  }
  // Channel 7 is still served.
  EXPECT_NE(run("autoneg status channel 7").out.find("AN-FSM-STATE DECODE"), std::string::npos);
}

// The PC log reads two registers an entry under both locks: counts past what the command allows are refused
// before any chip access, with the bound named; the bound itself is served.
TEST_F(DebugShell, PcLogEntriesAreBounded) {
  // 1025 is the first count refused, and 2147483647 is the largest signed 32-bit value, where
  // computing a size or an address from the count could overflow. This refusal returns -1, whereas
  // the channel refusals above return 0.
  for (const char *line : {"mcu pc log entries 1025", "mcu pc log entries 2147483647"}) {
    const Result r = run_untouched(line);
    EXPECT_EQ(r.rc, -1) << line;
    EXPECT_NE(r.out.find("ERR: entries "), std::string::npos) << line;
    EXPECT_NE(r.out.find(" out of range 0..1024\n"), std::string::npos) << line;
    EXPECT_EQ(r.out.find("MCU PC Trace"), std::string::npos) << line;
  }
  const Result r = run("mcu pc log entries 1024");
  EXPECT_EQ(r.rc, 0);
  // Each entry's line is counted by its two-space indentation, so 1024 matches mean the largest
  // allowed count is served in full and no other line is indented that way.
  EXPECT_EQ(count(r.out, "\n  "), 1024u);
}

// A buffer too small for a command's output gives one report for the command, naming the size that would have
// held it all, instead of one per refused print.
TEST_F(DebugShell, SmallBufferIsReportedOncePerCommandWithTheSizeNeeded) {
  // The full-size run supplies the length that the second report is measured against, so the test
  // holds no fixed byte count. It must itself produce no report.
  const Result whole = run("mcu pc log entries 200");
  ASSERT_EQ(whole.rc, 0);
  ASSERT_EQ(log_count("too small"), 0u);
  const Result cut = run("mcu pc log entries 200", 0, 0, 64);
  EXPECT_LT(cut.size, 64);
  EXPECT_EQ(log_count("remaining("), 0u);
  EXPECT_EQ(log_count("too small"), 1u);
  // The size needed is the full text plus one byte for the terminator. The command is named by its
  // keyword alone, without the entries parameter that was typed.
  EXPECT_EQ(log_count("zerud_phy_debug: ERR: output buffer of 64 bytes too small for \"mcu pc log\", " +
                      std::to_string(whole.out.size() + 1) + " bytes needed\n"),
            1u);
  run("mcu pc log entries 2");  // a buffer large enough: no further report
  // The log is not cleared between these runs, so a count still at 1 means the last command added
  // nothing.
  EXPECT_EQ(log_count("too small"), 1u);
}

// The older shell: no header or footer, the monitor told line 420, the leaner per-build commands.
class OlderShell : public DebugShell {
 protected:
  // What a library call prints into a buffer of its own, outside the shell.
  std::string printed(const std::function<void()> &call) {
    // A megabyte of room so that the text is not cut. The tests compare it in full with the
    // shell's output, so a shortened reference would give a false mismatch.
    capture_buffer(1 << 20);
    call();
    const std::string text = buffer_text();
    // Detaches the capture once its text has been copied, so that later prints do not go on into
    // it.
    ctx_.print_buf = nullptr;
    return text;
  }
  static void lock_fails(bool on) {
    hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, on ? 1 : 0, 0, on ? -1 : 0);
  }
  // The boolean counterpart of run_untouched, for calls that go to zerud_phy_debug directly and
  // bring their own buffer.
  static bool untouched(const vegatest::Traffic &before) {
    const vegatest::Traffic now = vegatest::traffic();
    return now.reads == before.reads && now.writes == before.writes;
  }
};

// ---- The older shell: entry and exit ----

VEGA_OLDER_TEST_F(OlderShell, InstanceOrPortOutOfRangeIsRefusedBeforeAnythingRuns) {
  // Commands that pick the port object by instance and port are among them: none may reach past the 32 by 2.
  struct Case {
    uint32_t instance;
    uint8_t port;
    const char *command;
    const char *line;
  } cases[] = {{99, 0, "pcs", "zerud_phy_debug: Invalid inputs PHY Inst 99 port 0\n"},
               {32, 0, "loopback host", "zerud_phy_debug: Invalid inputs PHY Inst 32 port 0\n"},
               {0, 2, "snr host", "zerud_phy_debug: Invalid inputs PHY Inst 0 port 2\n"},
               {0xffffffffu, 255, "prbs host check stats", "zerud_phy_debug: Invalid inputs PHY Inst -1 port 255\n"}};
  for (const Case &c : cases) {
    hostos_phyhost_log_clear();
    const vegatest::Traffic before = vegatest::traffic();
    const uint64_t locks = hostos_phyhost_lock_calls(0);
    char buf[64];
    memset(buf, 'X', sizeof buf);
    int32_t size = 64;
    EXPECT_EQ(zerud_phy_debug(c.instance, c.port, c.command, buf, &size), 0) << c.command;
    EXPECT_EQ(size, 64) << c.command;
    EXPECT_EQ(buf[0], 'X') << c.command;
    EXPECT_EQ(logs(), std::vector<std::string>{c.line});
    EXPECT_TRUE(untouched(before)) << c.command;
    EXPECT_EQ(hostos_phyhost_lock_calls(0), locks) << c.command;
    EXPECT_TRUE(mutex_free());
  }
}

VEGA_OLDER_TEST_F(OlderShell, NoRegisteredContextIsRefused) {
  // Registers the same register callbacks with no context. The shell then answers -1, unlike the
  // range refusal above, which answers 0, and it must do so before touching the buffer or a lock.
  zerud_sdk_register_cb(nullptr, hostos_retimer_reg_read, hostos_retimer_reg_write);
  char buf[64];
  memset(buf, 'X', sizeof buf);
  int32_t size = 64;
  EXPECT_EQ(zerud_phy_debug(0, 0, "fsm", buf, &size), -1);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(hostos_phyhost_lock_calls(0), 0u);
}

VEGA_OLDER_TEST_F(OlderShell, NoHeaderOrFooterAndSizeIsTheTextWritten) {
  make_port(0, 0);
  // The list mixes commands that succeed, one that returns -1, an unsupported one and an unknown
  // one, so every way out of the shell has to terminate the text, report its length and release
  // print_buf. The result itself is deliberately left unchecked.
  for (const char *line : {"fsm", "clkout", "link status", "interfaces", "bootloader status", "kran status",
                           "mcu pc log entries 2", "tx fir intf 2", "pcs", "diag dump", "no such command"}) {
    hostos_phyhost_log_clear();
    const Result r = run(line);
    EXPECT_TRUE(r.terminated) << line;
    EXPECT_FALSE(r.out.empty()) << line;
    EXPECT_EQ(strlen(r.out.c_str()), static_cast<size_t>(r.size)) << line;
    EXPECT_EQ(r.out.find("PHY_INST"), std::string::npos) << line;
    EXPECT_EQ(log_count("PHY_INST"), 0u) << line;
    EXPECT_EQ(ctx_.print_buf, nullptr) << line;
  }
  // With a stream set, the whole call lands there and begins with the command's own first line.
  capture_stream();
  const Result s = run("fsm");
  EXPECT_EQ(s.size, 0);
  const std::string text = stream_text();
  EXPECT_EQ(text.rfind("CMD fsm found \n", 0), 0u);
  EXPECT_EQ(text.find("PHY_INST"), std::string::npos);
}

VEGA_OLDER_TEST_F(OlderShell, ABusyMutexIsAnnouncedWithTheOlderLine) { expect_busy_mutex_announced(420); }

VEGA_OLDER_TEST_F(OlderShell, MutexErrorIsReturnedWithNothingPrinted) {
  errorcheck_mutex();
  ASSERT_EQ(pthread_mutex_lock(&ctx_.mutex), 0);
  // Clears what set-up may have logged, so that the empty log below speaks for this call alone.
  // The current build would have logged its header by this point.
  hostos_phyhost_log_clear();
  char buf[64];
  memset(buf, 'X', sizeof buf);
  int32_t size = 64;
  EXPECT_EQ(zerud_phy_debug(0, 0, "fsm", buf, &size), EDEADLK);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(ctx_.print_buf, nullptr);
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(pthread_mutex_unlock(&ctx_.mutex), 0);
}

// ---- Command set ----

VEGA_OLDER_TEST_F(OlderShell, TheFourCurrentOnlyKeywordsPrintTheHelp) {
  make_port(0, 0, 1);
  // The rows with parameters show that nothing is parsed before the keyword is recognised: a
  // parser message in front of the help would break the exact comparison.
  for (const char *line : {"autoneg status", "autoneg status intf 1 channel 3", "set mcu log filter 256",
                           "set mcu channel filter 3", "histogram", "", "Link status", " fsm"}) {
    const Result r = run_untouched(line);
    EXPECT_EQ(r.rc, 0) << '"' << line << '"';
    EXPECT_EQ(r.out, help_text) << '"' << line << '"';
  }
}

VEGA_OLDER_TEST_F(OlderShell, KeywordsMatchByPrefixInTableOrderWithTheCurrentParser) {
  // Two rows show how wide the numbers are kept: 4294967298 is 2^32 + 2 and wraps to 2, while
  // subch 70000 is printed unchanged and not cut to 16 bits, which would give 4464.
  struct Case {
    const char *line;
    const char *starts;
  } cases[] = {
      {"link status", "CMD link status found \n"},
      {"bootloader status", "Unsupported in the current SDK\n"},
      {"mcu pc log", "Did not find \"entries\"\nentries = 16\n"},
      {"mcu pc log entries 3", "entries = 3\n"},
      {"mcu debug log", ""},
      {"interface rules", "Did not find \"hrx\"\nCMD interface rules hrx 0 found \n"},
      {"interface rules hrx=1", "Expected space or digit\nCMD interface rules hrx 0 found \n"},
      {"hmux status", "Unsupported in the current SDK\n"},
      {"kran status", "CMD kran status found \n"},
      {"interface link status", "CMD interface link status found \nDid not find \"intf\"\nintf = 65535\n"},
      {"interfaces all", "CMD interfaces found \n"},
      {"channel link status", "CMD channel link status found \n"},
      {"tx fir", "CMD tx fir found \nDid not find \"intf\"\nintf = 65535\n"},
      {"tx fir intf 4294967298", "CMD tx fir found \nintf = 2\n"},
      {"rx dsp ffe taps subch 70000", "CMD rx dsp ffe taps found \nDid not find \"intf\"\nintf = 65535    subch = 70000\n"},
      {"dsp hist", "CMD dsp hist found \nDid not find \"intf\"\nDid not find \"error_gen\"\nDid not find "
                   "\"channel\"\nintf = 65535    error_gen = 3\n"},
      {"fsm", "CMD fsm found \n"},
      {"clkout", "CMD clkout found \n"},
      {"loopback", "CMD loopback found \n"},
      {"prbs", "CMD prbs found \n"},
      {"snr", "CMD snr found \n"},
      {"pcs", "CMD pcs found \n"},
      {"diag dump", "CMD diag dump found \n"},
  };
  for (const Case &c : cases) {
    const Result r = run(c.line);
    EXPECT_EQ(r.out.substr(0, strlen(c.starts)), c.starts) << c.line;
    // Needed because \"mcu debug log\" has an empty expected start, which any output satisfies.
    // For that row this is the real check that the keyword was recognised.
    EXPECT_NE(r.out.substr(0, strlen(help_text)), help_text) << c.line;
  }
}

VEGA_OLDER_TEST_F(OlderShell, EmptyQueriesPrintOnlyTheirOwnLines) {
  // The current build's AN report is not part of "kran status" here; the three empty queries print nothing.
  struct Case {
    const char *line;
    const char *out;
  } cases[] = {
      {"kran status", "CMD kran status found \n"},
      {"interface link status intf 3", "CMD interface link status found \nintf = 3\n"},
      {"channel link status", "CMD channel link status found \n"},
  };
  for (const Case &c : cases) {
    const Result r = run_untouched(c.line);
    EXPECT_EQ(r.rc, -1) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
  }
}

VEGA_OLDER_TEST_F(OlderShell, InterfaceRulesPrintsItsLineAndTheOlderDumpOnly) {
  make_port(0, 0);
  for (uint32_t hrx : {2u, 0u, 9u}) {
    // The reference text comes from calling the library directly just before the shell does, so
    // the test pins the frame around the dump and not the dump's wording. HRX 9 is included to
    // show that the shell passes a large number on unchanged.
    const std::string dump = printed([&] { vega_interface_rules_query_dump(0, hrx); });
    ASSERT_FALSE(dump.empty());
    const Result r = run("interface rules hrx " + std::to_string(hrx));
    EXPECT_EQ(r.out, "CMD interface rules hrx " + std::to_string(hrx) + " found \n" + dump) << hrx;
    // The dump is called once more for its result only, which the command has to hand back as its
    // own.
    EXPECT_EQ(r.rc, vega_interface_rules_query_dump(0, hrx)) << hrx;
  }
  // A failing dump's result is the command's; no error line, report or heading of the current build follows.
  lock_fails(true);
  const Result r = run("interface rules hrx 1");
  lock_fails(false);
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.out.rfind("CMD interface rules hrx 1 found \n", 0), 0u);
  for (const char *absent : {"Error API failed", "**** start", "SNR config", "Warning no data in cache"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;
}

// ---- Port-object commands ----

VEGA_OLDER_TEST_F(OlderShell, LoopbackAlwaysAnswersThatNoRecordServesIt) {
  hostos_retimer_die_cfg die;
  hostos_retimer_die_cfg_default(&die);
  ASSERT_EQ(hostos_retimer_add_die(0x301, &die), 0);
  Result r = run("loopback host", 3, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "CMD loopback found \nERR: Port 3 is uninitialized:\n");

  // The record holds HRX 0 and the request asks for it: still no record, nothing changed, no bring-up.
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x0f);
  cfg.test_mode = 0;
  zerud_phy_port &p = make_port(3, 1, 0, {&cfg});
  // A \"Did not find\" line appears only for a parameter that is absent, so the four outputs also
  // show that hrx and fwdl are both parsed, in that order, before the record is looked up. Even a
  // line with no loopback option gets the missing-record answer.
  struct Case {
    const char *line;
    const char *out;
  } cases[] = {
      {"loopback host hrx 0", "CMD loopback found \nDid not find \"fwdl\"\nERR: Port 3.  No intf_cfg found\n"},
      {"loopback line hrx 0 fwdl 1", "CMD loopback found \nERR: Port 3.  No intf_cfg found\n"},
      {"loopback none", "CMD loopback found \nDid not find \"hrx\"\nDid not find \"fwdl\"\n"
                        "ERR: Port 3.  No intf_cfg found\n"},
      {"loopback", "CMD loopback found \nDid not find \"hrx\"\nDid not find \"fwdl\"\nERR: Port 3.  No intf_cfg found\n"},
  };
  for (const Case &c : cases) {
    // Cleared for each row because exactly one entry is expected per command. The traffic is read
    // from die 0x301, the one that goes with this port, and only its writes have to stay the same.
    hostos_phyhost_port_log_clear();
    const vegatest::Traffic before = vegatest::traffic(0x301);
    r = run(c.line, 3, 1);
    EXPECT_EQ(r.rc, 0) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
    const auto pl = port_logs();
    ASSERT_EQ(pl.size(), 1u) << c.line;
    EXPECT_EQ(pl[0].name, "zerud_phy_debug");
    EXPECT_EQ(pl[0].instance, 3);
    EXPECT_EQ(pl[0].port, 1);
    EXPECT_EQ(pl[0].text, "zerud_phy_debug: EVT Inst 3, Port 1:No intf_cfg found\n");
    EXPECT_EQ(cfg.test_mode, 0u) << c.line;
    EXPECT_EQ(vegatest::traffic(0x301).writes, before.writes) << c.line;
    EXPECT_EQ(p.fw_downloaded, 0) << c.line;
  }
}

VEGA_OLDER_TEST_F(OlderShell, SnrAndPcsEndAfterTheirLineOnAPortObjectNotSetUp) {
  zerud_phy_port &p = make_port(0, 0);
  p.valid = 0;
  for (const char *line : {"snr host", "snr line post rc", "snr", "pcs"}) {
    const Result r = run_untouched(line);
    EXPECT_EQ(r.rc, 0) << line;
    // The first letter of the line decides which keyword is expected, as all the snr variants
    // print the same CMD line. Nothing may follow it, not even the complaint about a missing side
    // that \"snr\" gives on a valid port.
    EXPECT_EQ(r.out, std::string("CMD ") + (line[0] == 's' ? "snr" : "pcs") + " found \n") << line;
  }
}

VEGA_OLDER_TEST_F(OlderShell, PcsPrintsTheRxPcsTablesOfThePortObject) {
  hostos_retimer_die_cfg die;
  hostos_retimer_die_cfg_default(&die);
  ASSERT_EQ(hostos_retimer_add_die(0x501, &die), 0);
  hostos_retimer_personality(0x501, HOSTOS_RETIMER_FW_OLDER);
  for (auto [instance, port] : {std::pair<uint8_t, uint8_t>{0, 0}, {5, 1}}) {
    zerud_phy_port &p = make_port(instance, port);
    // The older build alone defines the print; the current program never names it.
    std::string tables;
    // This is not a template, so the discarded branch is still compiled and needs the declaration
    // from the header, but it does not use the function in a way that requires a definition at
    // link time. A plain if would give no such guarantee.
    if constexpr (vegatest::older) tables = printed([&] { VEGA_NS::za115050_pcs_status(&p); });
    // Stops the comparison from passing on two empty texts, in case the capture received nothing.
    ASSERT_NE(tables, "");
    const Result r = run("pcs", instance, port);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "CMD pcs found \n" + tables) << int(instance);
  }
}

VEGA_OLDER_TEST_F(OlderShell, SnrTableOnASetUpPort) {
  make_port(0, 0);
  lanes_up();
  EXPECT_EQ(run("snr").out, "CMD snr found \nERR: Port 0: Did not specify host, or line SNR\n");
  struct Case {
    const char *line;
    const char *heading;
  } cases[] = {
      {"snr host no rc", "CMD snr found \n\n+------------------------------------------------------------\n"
                         "| HRX Receive Status\n+----+-------------------------------------------------------\n"
                         "|Ch# | SNR   | RC 1/None\n+----+-------+-----------------------------------------------\n"},
      {"snr line post rc", "CMD snr found \n\n+------------------------------------------------------------\n"
                           "| LRX Receive Status\n+----+-------------------------------------------------------\n"
                           "|Ch# | SNR   | RC 2/Post\n+----+-------+-----------------------------------------------\n"},
      {"snr line", "CMD snr found \n\n+------------------------------------------------------------\n"
                   "| LRX Receive Status\n+----+-------------------------------------------------------\n"
                   "|Ch# | SNR   | RC 3/default\n+----+-------+-----------------------------------------------\n"},
  };
  for (const Case &c : cases) {
    const Result r = run(c.line);
    EXPECT_EQ(r.rc, 0);
    // Has to be an ASSERT, since the substr below assumes that the heading is present and just
    // that long.
    ASSERT_EQ(r.out.rfind(c.heading, 0), 0u) << c.line;
    // Eight rows; a row is marked exactly when its value is 20.00 dB or less, and the note follows any mark.
    std::istringstream rows(r.out.substr(strlen(c.heading)));
    std::string row;
    int channel = 0;
    bool marked = false;
    // The channel count is tested before getline, so that after eight rows no further line is
    // consumed. With the operands swapped the loop would swallow the note and the check of the
    // remaining text would fail.
    while (channel < 8 && std::getline(rows, row)) {
      int ch = -1;
      double db = 0;
      ASSERT_EQ(sscanf(row.c_str(), "|%4d| %lf |", &ch, &db), 2) << row;
      EXPECT_EQ(ch, channel);
      // The mark is five blanks and three asterisks, eight characters in all. The length test
      // comes first because size() - 8 would wrap to a huge value on a shorter row.
      const bool mark = row.size() > 8 && row.compare(row.size() - 8, 8, "     ***") == 0;
      EXPECT_EQ(mark, db <= 20.0) << row;
      marked = marked || mark;
      ++channel;
    }
    EXPECT_EQ(channel, 8) << c.line;
    std::string rest;
    // With a NUL as delimiter getline takes everything left, line breaks included, so an
    // unexpected extra row would show up here as well as a missing note.
    std::getline(rows, rest, '\0');
    EXPECT_EQ(rest, marked ? "*** means SNR is below 20dB, which is not good\n" : "") << c.line;
  }
}

VEGA_OLDER_TEST_F(OlderShell, PrbsRunsTheCurrentProcedure) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x0f);
  make_port(0, 0, 0, {&cfg});
  lanes_up();
  Result r = run("prbs line check on channel 3");
  EXPECT_NE(r.out.find("Port 0: Channel 3 Line Checker ON hrx 0\n"), std::string::npos);
  EXPECT_TRUE(vega_rx_prbs_chk_is_enabled(0, 3, VEGA_INTF_LRX));
  EXPECT_EQ(cfg.test_mode, 0u);
  r = run("prbs line check on channel 3");
  EXPECT_NE(r.out.find("Inst 0: die_instance 0: Ch 3 Line checker is already enabled\n"), std::string::npos);
  // Channel 3 is still being checked at this point, so the statistics have to list two checkers in
  // channel order.
  run("prbs line check on channel 6");
  r = run("prbs line check stats");
  EXPECT_NE(r.out.find("Port 0: Line Checker Stats\n\nChannel 3: Enabled LRX PRBS Checker\n"
                       "Channel 6: Enabled LRX PRBS Checker\n\n"),
            std::string::npos);
  EXPECT_EQ(count(r.out, "LRX PRBS Statistics"), 1u);
  EXPECT_EQ(count(r.out, "LRX PRBS Status for Channel "), 2u);
  run("prbs line check off channel 3");
  EXPECT_FALSE(vega_rx_prbs_chk_is_enabled(0, 3, VEGA_INTF_LRX));
  r = run("prbs line check off channel 3");
  EXPECT_NE(r.out.find("Inst 0: die_instance 0: Ch 3 Line  checker is not enabled\n"), std::string::npos);

  // The generator brings the port up again in the side's PRBS test mode (the older bring-up), then runs.
  hostos_phyhost_port_log_clear();
  r = run("prbs host gen on channel 1");
  EXPECT_NE(r.out.find("Port 0: Channel 1 Host Generator ON hrx 0\n"), std::string::npos);
  EXPECT_EQ(cfg.test_mode, static_cast<uint32_t>(ZERUD_TEST_MODE_HOST_PRBS));
  EXPECT_EQ(port_log_count("FW D/L completed"), 1u);
  EXPECT_EQ(port_log_count("0th intf_cfg found\n"), 1u);
  EXPECT_TRUE(vega_txd_test_pattern_generator_is_enabled(0, 1, VEGA_INTF_HTX));

  // Refusals and an object not set up end with 0 and write nothing.
  for (const char *line : {"prbs gen on", "prbs host gen stats", "prbs line gen", "prbs host gen on hrx 9"}) {
    const uint64_t writes = vegatest::traffic().writes;
    r = run(line);
    EXPECT_EQ(r.rc, 0) << line;
    EXPECT_EQ(vegatest::traffic().writes, writes) << line;
  }
  // Comes last because the refusals above need the port to be valid. The exact comparison then
  // shows that the command stops right after its first line.
  ctx_.ports[0][0].valid = 0;
  EXPECT_EQ(run("prbs line gen on").out, "CMD prbs found \n");
}

VEGA_OLDER_TEST_F(OlderShell, DspHistChannelPastSevenIsRefusedWithoutAChipAccess) {
  // Channel 8 is the first one past the range. The second row adds a valid side, so the refusal is
  // due to the channel alone.
  for (const char *line : {"dsp hist channel 8", "dsp hist intf 4 channel 4294967295"}) {
    const Result r = run_untouched(line);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("ERR: channel "), std::string::npos) << line;
    EXPECT_NE(r.out.find(" out of range 0..7\n"), std::string::npos) << line;
  }
}

VEGA_OLDER_TEST_F(OlderShell, EveryCommandLeavesNoDieLockWhicheverLockFails) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x0f);
  make_port(0, 0, 0, {&cfg});
  std::vector<vegatest::LockOp> ops;
  // The list covers commands that lock dies in different ways, including a checker being switched
  // on before its statistics are read. Each closure captures the line by value, because the helper
  // runs them after this loop has ended; the pointer itself refers to a string literal and stays
  // valid.
  for (const char *line : {"link status", "interface rules hrx 0", "interfaces", "tx fir intf 2", "fsm", "clkout",
                           "snr host", "prbs line check on channel 2", "prbs line check stats",
                           "rx dsp ffe taps intf 1", "dsp hist intf 1 channel 1", "mcu debug log"})
    ops.push_back({line, [line] { run(line); }});
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {});
}

// ---- Dump-file mirror ----

class OlderShellMirror : public OlderShell {
 protected:
  static std::string dump_path() { return vegatest::dump_mirror_path(); }
  static std::string dump_file() { return vegatest::file_text(dump_path()); }
};

VEGA_OLDER_TEST_F(OlderShellMirror, EveryLineReachesTheDumpFileAlsoWhenTheBufferIsFull) {
  make_port(0, 0);
  // This first run serves twice: its text is the reference for the later comparisons, and the
  // missing file after it shows that nothing is mirrored until the setting is switched on.
  const std::string whole = run("clkout intf 1").out;  // the setting is off: no file yet
  EXPECT_EQ(access(dump_path().c_str(), F_OK), -1);
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.platform.zerud.register_dump_log", "true"), 0);

  Result r = run("clkout intf 1");
  EXPECT_EQ(r.out, whole);
  EXPECT_EQ(dump_file(), whole);

  // The file is removed before each step so that it holds only that step's text. The next run must
  // also create it again and not rely on one opened earlier.
  ASSERT_EQ(unlink(dump_path().c_str()), 0);
  r = run("clkout intf 1", 0, 0, 64);
  EXPECT_LT(r.out.size(), whole.size());  // the texts that fitted whole
  // The buffer was cut at 64 bytes but the file holds the full text, so mirroring must not depend
  // on whether a print fitted into the buffer.
  EXPECT_EQ(dump_file(), whole);

  // The older forms' lines and the help go there too (the port's own log callback is not a print).
  ASSERT_EQ(unlink(dump_path().c_str()), 0);
  // Collects the outputs of four commands in the order they ran. Equality with the one file shows
  // that later commands append to it and do not overwrite it.
  std::string all;
  for (const char *line : {"histogram", "loopback host", "kran status", "pcs"}) all += run(line).out;
  EXPECT_EQ(dump_file(), all);
}

}  // namespace
