// The older build's debug shell: the current shell's parser, texts and PRBS procedure inside the older frame (no
// header or footer, the monitor told line 420, the same range and buffer checks), its 20 commands with the leaner
// "interface rules", "kran status", "loopback", "snr" and "pcs", and every buffered line in the dump file.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_test.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "older/pcs_status.h"

namespace {

using debugtest::count;
using debugtest::Result;
using vegatest::intf_cfg_for_mode;

// Drives zerud_phy_debug() with command lines and compares the returned code, the text, its size
// and the register traffic with what each command should do. Most tests go through run(), which
// hands back the result code, output, size and termination flag together; those on refused calls
// pass their own buffer to see that it stays untouched. Commands that work on a port need
// make_port() first, and clearing the object's valid flag gives the case of a port not set up. The
// last fixture adds the dump file that mirrors the printed lines. An unknown command is expected
// to print exactly the text below.
const char *const help_text =
    "List of debug options:\nlink status\nbootloader status\nmcu pc log [entries 0..1024]\nmcu debug log\ninterface rules\ninterfaces\n"
    "hmux status\nkran status\ninterface link status\nchannel link status\ntx fir\nrx dsp ffe taps\ndsp hist\nfsm\n"
    "clkout\nloopback host\nloopback line\nloopback none\nprbs\nsnr\npcs\ndiag dump\n";

class ShellV0 : public debugtest::DebugTest {
 protected:
  // What a library call prints into a buffer of its own, outside the shell.
  std::string printed(const std::function<void()> &call) {
    // One mebibyte, so that a long dump is not cut short and can serve as the reference for a
    // command's output.
    capture_buffer(1 << 20);
    call();
    const std::string text = buffer_text();
    // The buffer is detached again, because a later library call would otherwise go on printing
    // into it.
    ctx_.print_buf = nullptr;
    return text;
  }
  // Makes die locks fail on any die, or ends that again. The setting outlasts the call, so a test
  // that turns it on must turn it off before it expects normal results.
  static void lock_fails(bool on) {
    hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, on ? 1 : 0, 0, on ? -1 : 0);
  }
  // Compares the access counters with an earlier snapshot of the default die. Reads count as well
  // as writes, so a command that merely looks at the chip is noticed.
  static bool untouched(const vegatest::Traffic &before) {
    const vegatest::Traffic now = vegatest::traffic();
    return now.reads == before.reads && now.writes == before.writes;
  }
};

// ---- Entry and exit ----

TEST_F(ShellV0, InstanceOrPortOutOfRangeIsRefusedBeforeAnythingRuns) {
  // Commands that pick the port object by instance and port are among them: none may reach past the 32 by 2.
  struct Case {
    // Instances run from 0 to 31 and ports from 0 to 1, so 32 and 2 are the first values past each
    // end. The message prints the instance as signed, which turns 0xffffffff into -1.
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
    // The filler shows whether even a terminator was written to the buffer of a refused call.
    memset(buf, 'X', sizeof buf);
    int32_t size = 64;
    // The refusal returns 0, the same as success; it shows in the log line and the untouched
    // buffer, not in the result code.
    EXPECT_EQ(zerud_phy_debug(c.instance, c.port, c.command, buf, &size), 0) << c.command;
    EXPECT_EQ(size, 64) << c.command;
    EXPECT_EQ(buf[0], 'X') << c.command;
    // Comparing the entire log also rules out a second message.
    EXPECT_EQ(logs(), std::vector<std::string>{c.line});
    EXPECT_TRUE(untouched(before)) << c.command;
    EXPECT_EQ(hostos_phyhost_lock_calls(0), locks) << c.command;
    EXPECT_TRUE(mutex_free());
  }
}

TEST_F(ShellV0, MissingBufferSizeOrCommandIsRefused) {
  expect_bad_arguments_refused();
}

TEST_F(ShellV0, NoRegisteredContextIsRefused) {
  // The register callbacks stay valid and the context alone is missing, so the -1 can be pinned on
  // the context.
  zerud_sdk_register_cb(nullptr, hostos_retimer_reg_read, hostos_retimer_reg_write);
  char buf[64];
  memset(buf, 'X', sizeof buf);
  int32_t size = 64;
  EXPECT_EQ(zerud_phy_debug(0, 0, "fsm", buf, &size), -1);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(hostos_phyhost_lock_calls(0), 0u);
}

TEST_F(ShellV0, NoHeaderOrFooterAndSizeIsTheTextWritten) {
  // The port object lets "pcs" go past its check for a port that is set up.
  make_port(0, 0);
  for (const char *line : {"fsm", "clkout", "link status", "interfaces", "bootloader status", "kran status",
                           "mcu pc log entries 2", "tx fir intf 2", "pcs", "diag dump", "no such command"}) {
    hostos_phyhost_log_clear();
    const Result r = run(line);
    EXPECT_TRUE(r.terminated) << line;
    EXPECT_FALSE(r.out.empty()) << line;
    // Equality means that the size leaves out the terminator and that no zero byte sits inside the
    // text.
    EXPECT_EQ(strlen(r.out.c_str()), static_cast<size_t>(r.size)) << line;
    EXPECT_EQ(r.out.find("PHY_INST"), std::string::npos) << line;
    EXPECT_EQ(log_count("PHY_INST"), 0u) << line;
    // The caller's buffer must be detached when the command returns, since it may not live any
    // longer than the call.
    EXPECT_EQ(ctx_.print_buf, nullptr) << line;
  }
  // With a stream set, the whole call lands there and begins with the command's own first line.
  capture_stream();
  const Result s = run("fsm");
  // Nothing goes into the caller's buffer while a stream is set, so the reported size is 0.
  EXPECT_EQ(s.size, 0);
  const std::string text = stream_text();
  EXPECT_EQ(text.rfind("CMD fsm found \n", 0), 0u);
  EXPECT_EQ(text.find("PHY_INST"), std::string::npos);
}

TEST_F(ShellV0, OutputIsCutToTheBufferAndStaysTerminated) {
  // With a capacity of 1 there is room for the terminator alone, so the size has to be 0.
  for (int32_t capacity : {1, 7, 40, 300}) {
    const Result r = run("diag dump", 0, 0, capacity);
    EXPECT_LT(r.size, capacity);
    EXPECT_TRUE(r.terminated) << capacity;
    EXPECT_EQ(strlen(r.out.c_str()), static_cast<size_t>(r.size));
  }
}

TEST_F(ShellV0, ABusyMutexIsAnnouncedWithTheOlderLine) {
  hostos_ptd_log_clear();
  ASSERT_EQ(pthread_mutex_lock(&ctx_.mutex), 0);  // held here, so the command's thread finds it busy
  Result r{};
  // The result is written by the other thread and is read here only after join().
  std::thread cmd([&] { r = run("fsm"); });
  while (hostos_ptd_open_blocks() == 0) sched_yield();
  // The waiting command has not installed its buffer yet. That happens under the mutex, so the
  // output of a command already running cannot be diverted.
  EXPECT_EQ(ctx_.print_buf, nullptr);
  ASSERT_EQ(pthread_mutex_unlock(&ctx_.mutex), 0);
  cmd.join();
  EXPECT_EQ(r.out.rfind("CMD fsm found \n", 0), 0u);
  hostos_ptd_record rec[8];
  // Room for eight records, though two are expected, lets surplus ones show up in the count.
  ASSERT_EQ(hostos_ptd_log(rec, 8), 2u);
  EXPECT_EQ(rec[0].kind, HOSTOS_PTD_MUTEX_SET);
  EXPECT_EQ(rec[0].object, &ctx_.mutex);
  EXPECT_STREQ(rec[0].fn, "zerud_phy_debug");
  EXPECT_EQ(rec[0].line, 420);
  EXPECT_EQ(rec[1].kind, HOSTOS_PTD_MUTEX_UNSET);
  EXPECT_EQ(hostos_ptd_open_blocks(), 0);
}

TEST_F(ShellV0, MutexErrorIsReturnedWithNothingPrinted) {
  // An error-checking mutex answers a second lock from the same thread with EDEADLK, where a
  // normal one would hang the test.
  errorcheck_mutex();
  ASSERT_EQ(pthread_mutex_lock(&ctx_.mutex), 0);
  hostos_phyhost_log_clear();
  char buf[64];
  memset(buf, 'X', sizeof buf);
  int32_t size = 64;
  // The error from the mutex is passed on unchanged, and the size and buffer are left as they
  // were.
  EXPECT_EQ(zerud_phy_debug(0, 0, "fsm", buf, &size), EDEADLK);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(ctx_.print_buf, nullptr);
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(pthread_mutex_unlock(&ctx_.mutex), 0);
}

// ---- Command set ----

TEST_F(ShellV0, TheFourCurrentOnlyKeywordsPrintTheHelp) {
  make_port(0, 0, 1);
  // Besides the missing keywords, the list shows that matching is case-sensitive, does not skip a
  // leading space, and treats an empty line as unknown.
  for (const char *line : {"autoneg status", "autoneg status intf 1 channel 3", "set mcu log filter 256",
                           "set mcu channel filter 3", "histogram", "", "Link status", " fsm"}) {
    const vegatest::Traffic before = vegatest::traffic();
    const Result r = run(line);
    EXPECT_EQ(r.rc, 0) << '"' << line << '"';
    EXPECT_EQ(r.out, help_text) << '"' << line << '"';
    EXPECT_TRUE(untouched(before)) << '"' << line << '"';
  }
}

TEST_F(ShellV0, KeywordsMatchByPrefixInTableOrderWithTheCurrentParser) {
  struct Case {
    // The expected text is just the beginning of the output. Parameters not found take defaults,
    // such as 16 entries, interface 65535 or HRX 0.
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
  // The empty expectation for "mcu debug log" matches any output, so for that line the comparison
  // with the help text is the real check.
  for (const Case &c : cases) {
    // Number parsing wraps at 32 bits: 4294967298 is 2^32 + 2 and is read as interface 2. A
    // subchannel of 70000 is above 16 bits and still comes through whole.
    const Result r = run(c.line);
    EXPECT_EQ(r.out.substr(0, strlen(c.starts)), c.starts) << c.line;
    EXPECT_NE(r.out.substr(0, strlen(help_text)), help_text) << c.line;
  }
}

TEST_F(ShellV0, ResultsFollowTheCommandTable) {
  struct Case {
    const char *line;
    // The three status queries return -1 on a healthy die too, so their code does not signal a
    // lock failure.
    int rc;
  } healthy[] = {
      {"kran status", -1}, {"interface link status", -1}, {"channel link status", -1}, {"bootloader status", 0},
      {"hmux status", 0},  {"fsm", 0},                    {"clkout", 0},               {"link status", 0},
      {"pcs", 0},          {"diag dump", 0},              {"dsp hist", 0},             {"snr host", 0},
      {"loopback", 0},     {"prbs", 0},                   {"interfaces", 0},
  };
  for (const Case &c : healthy) EXPECT_EQ(run(c.line).rc, c.rc) << c.line;

  // With every die lock refused, the commands that pass their call's result on fail; the others stay 0.
  lock_fails(true);
  // "pcs", "diag dump" and "dsp hist" stay at 0 even here, so their result code cannot be used to
  // detect a failed read.
  const Case locked[] = {
      {"fsm", -1},  {"clkout", -1},   {"link status", -1}, {"interfaces", -1},
      {"pcs", 0},   {"diag dump", 0}, {"dsp hist", 0},     {"bootloader status", 0},
  };
  for (const Case &c : locked) EXPECT_EQ(run(c.line).rc, c.rc) << c.line;
  lock_fails(false);
}

TEST_F(ShellV0, EmptyQueriesPrintOnlyTheirOwnLines) {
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
    const vegatest::Traffic before = vegatest::traffic();
    const Result r = run(c.line);
    EXPECT_EQ(r.rc, -1) << c.line;
    EXPECT_EQ(r.out, c.out) << c.line;
    EXPECT_TRUE(untouched(before)) << c.line;
  }
}

TEST_F(ShellV0, InterfaceRulesPrintsItsLineAndTheOlderDumpOnly) {
  make_port(0, 0);
  for (uint32_t hrx : {2u, 0u, 9u}) {
    // The reference comes from calling the dump directly; the command must add its own line in
    // front and nothing else.
    const std::string dump = printed([&] { vega_interface_rules_query_dump(0, hrx); });
    ASSERT_FALSE(dump.empty());
    const Result r = run("interface rules hrx " + std::to_string(hrx));
    EXPECT_EQ(r.out, "CMD interface rules hrx " + std::to_string(hrx) + " found \n" + dump) << hrx;
    EXPECT_EQ(r.rc, vega_interface_rules_query_dump(0, hrx)) << hrx;
  }
  // A failing dump's result is the command's; no error line, report or heading of the current build follows.
  lock_fails(true);
  // The lock failure is ended right after the command, before the checks, so that a failed check
  // cannot leave it switched on for the lines that follow.
  const Result r = run("interface rules hrx 1");
  lock_fails(false);
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.out.rfind("CMD interface rules hrx 1 found \n", 0), 0u);
  for (const char *absent : {"Error API failed", "**** start", "SNR config", "Warning no data in cache"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;
}

// ---- Port-object commands ----

TEST_F(ShellV0, LoopbackAlwaysAnswersThatNoRecordServesIt) {
  hostos_retimer_die_cfg die;
  hostos_retimer_die_cfg_default(&die);
  // Instance 3, port 1 is served by die 0x301, which has to exist before the port is used.
  ASSERT_EQ(hostos_retimer_add_die(0x301, &die), 0);
  // Run before make_port(), this reaches the check for an uninitialized port. After it, the same
  // port gives the missing-record answer instead.
  Result r = run("loopback host", 3, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "CMD loopback found \nERR: Port 3 is uninitialized:\n");

  // The record holds HRX 0 and the request asks for it: still no record, nothing changed, no bring-up.
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x0f);
  // A known start value lets the loop below show that the loopback request did not change the
  // record's mode.
  cfg.test_mode = 0;
  zerud_phy_port &p = make_port(3, 1, 0, {&cfg});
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
    // Cleared for each line, so that the single port message counted below belongs to that
    // command.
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
    // Only writes are compared here, so a loopback request may read the chip but must not change
    // it.
    EXPECT_EQ(vegatest::traffic(0x301).writes, before.writes) << c.line;
    // A bring-up would have downloaded the firmware, so a zero flag shows that none took place.
    EXPECT_EQ(p.fw_downloaded, 0) << c.line;
  }
}

TEST_F(ShellV0, SnrAndPcsEndAfterTheirLineOnAPortObjectNotSetUp) {
  zerud_phy_port &p = make_port(0, 0);
  // The object exists and is merely marked invalid, which tests the flag and not a missing object.
  p.valid = 0;
  for (const char *line : {"snr host", "snr line post rc", "snr", "pcs"}) {
    const vegatest::Traffic before = vegatest::traffic();
    const Result r = run(line);
    EXPECT_EQ(r.rc, 0) << line;
    // The first letter is enough to tell the commands apart, as the list holds just "snr" forms
    // and "pcs".
    EXPECT_EQ(r.out, std::string("CMD ") + (line[0] == 's' ? "snr" : "pcs") + " found \n") << line;
    EXPECT_TRUE(untouched(before)) << line;
  }
}

TEST_F(ShellV0, PcsPrintsTheRxPcsTablesOfThePortObject) {
  hostos_retimer_die_cfg die;
  hostos_retimer_die_cfg_default(&die);
  // Instance 5, port 1 uses die 0x501. It is added with the older firmware's behaviour so that its
  // tables can be read the older way.
  ASSERT_EQ(hostos_retimer_add_die(0x501, &die), 0);
  hostos_retimer_personality(0x501, HOSTOS_RETIMER_FW_OLDER);
  for (auto [instance, port] : {std::pair<uint8_t, uint8_t>{0, 0}, {5, 1}}) {
    zerud_phy_port &p = make_port(instance, port);
    // The tables are printed from the port object directly and serve as the reference, so the test
    // holds no copy of their layout.
    const std::string tables = printed([&] { VEGA_NS::za115050_pcs_status(&p); });
    ASSERT_NE(tables, "");
    const Result r = run("pcs", instance, port);
    EXPECT_EQ(r.rc, 0);
    // Cast to int because a uint8_t would be streamed as a character in the failure message.
    EXPECT_EQ(r.out, "CMD pcs found \n" + tables) << int(instance);
  }
}

TEST_F(ShellV0, SnrTableOnASetUpPort) {
  make_port(0, 0);
  lanes_up();
  // Without "host" or "line" there is no side to measure, so the command ends with an error before
  // any table.
  EXPECT_EQ(run("snr").out, "CMD snr found \nERR: Port 0: Did not specify host, or line SNR\n");
  struct Case {
    // The wording picks the RC mode shown in the heading: "no rc" is 1, "post rc" is 2, and
    // leaving it out gives 3, the default.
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
    ASSERT_EQ(r.out.rfind(c.heading, 0), 0u) << c.line;
    // Eight rows; a row is marked exactly when its value is 20.00 dB or less, and the note follows any mark.
    std::istringstream rows(r.out.substr(strlen(c.heading)));
    std::string row;
    int channel = 0;
    bool marked = false;
    // The channel count is tested first, so a line after the eighth row is not consumed here and
    // remains for the note check below.
    while (channel < 8 && std::getline(rows, row)) {
      int ch = -1;
      double db = 0;
      ASSERT_EQ(sscanf(row.c_str(), "|%4d| %lf |", &ch, &db), 2) << row;
      EXPECT_EQ(ch, channel);
      // The length test comes first because size() is unsigned: on a row shorter than 8 characters
      // the subtraction would wrap to a huge position.
      const bool mark = row.size() > 8 && row.compare(row.size() - 8, 8, "     ***") == 0;
      // The limit belongs to the marked side: 20.00 gets the mark and 20.01 does not.
      EXPECT_EQ(mark, db <= 20.0) << row;
      marked = marked || mark;
      ++channel;
    }
    EXPECT_EQ(channel, 8) << c.line;
    std::string rest;
    // With a zero byte as the delimiter, this takes the whole remaining text, line breaks
    // included, so anything printed after the note would fail the comparison.
    std::getline(rows, rest, '\0');
    EXPECT_EQ(rest, marked ? "*** means SNR is below 20dB, which is not good\n" : "") << c.line;
  }
}

TEST_F(ShellV0, PrbsRunsTheCurrentProcedure) {
  // The port needs a record for HRX 0, since the PRBS command looks up the record that its channel
  // belongs to.
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x0f);
  make_port(0, 0, 0, {&cfg});
  lanes_up();
  Result r = run("prbs line check on channel 3");
  EXPECT_NE(r.out.find("Port 0: Channel 3 Line Checker ON hrx 0\n"), std::string::npos);
  EXPECT_TRUE(vega_rx_prbs_chk_is_enabled(0, 3, VEGA_INTF_LRX));
  // The checker starts without a new bring-up, so the record's test mode stays 0. The generator
  // further down does change it.
  EXPECT_EQ(cfg.test_mode, 0u);
  r = run("prbs line check on channel 3");
  EXPECT_NE(r.out.find("Inst 0: die_instance 0: Ch 3 Line checker is already enabled\n"), std::string::npos);
  // A second enabled channel shows that the statistics have one common heading but one status
  // block per channel, hence the counts of 1 and 2.
  run("prbs line check on channel 6");
  r = run("prbs line check stats");
  EXPECT_NE(r.out.find("Port 0: Line Checker Stats\n\nChannel 3: Enabled LRX PRBS Checker\n"
                       "Channel 6: Enabled LRX PRBS Checker\n\n"),
            std::string::npos);
  EXPECT_EQ(count(r.out, "LRX PRBS Statistics"), 1u);
  EXPECT_EQ(count(r.out, "LRX PRBS Status for Channel "), 2u);
  run("prbs line check off channel 3");
  EXPECT_FALSE(vega_rx_prbs_chk_is_enabled(0, 3, VEGA_INTF_LRX));
  // Turning off a checker that is already off is answered with a notice, the counterpart of
  // enabling it twice.
  r = run("prbs line check off channel 3");
  EXPECT_NE(r.out.find("Inst 0: die_instance 0: Ch 3 Line  checker is not enabled\n"), std::string::npos);

  // The generator brings the port up again in the side's PRBS test mode (the older bring-up), then runs.
  hostos_phyhost_port_log_clear();
  r = run("prbs host gen on channel 1");
  EXPECT_NE(r.out.find("Port 0: Channel 1 Host Generator ON hrx 0\n"), std::string::npos);
  // The test mode is kept in the caller's record, so later commands on this port see the host PRBS
  // mode.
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
  ctx_.ports[0][0].valid = 0;
  EXPECT_EQ(run("prbs line gen on").out, "CMD prbs found \n");
}

TEST_F(ShellV0, DspHistChannelPastSevenIsRefusedWithoutAChipAccess) {
  // 8 is the first channel past the range. 4294967295 is the largest 32-bit value and would pass
  // as -1 if the check were signed.
  for (const char *line : {"dsp hist channel 8", "dsp hist intf 4 channel 4294967295"}) {
    const vegatest::Traffic before = vegatest::traffic();
    const Result r = run(line);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("ERR: channel "), std::string::npos) << line;
    EXPECT_NE(r.out.find(" out of range 0..7\n"), std::string::npos) << line;
    EXPECT_TRUE(untouched(before)) << line;
  }
}

TEST_F(ShellV0, EveryCommandLeavesNoDieLockWhicheverLockFails) {
  // The record lets the PRBS lines get as far as their die locks instead of ending at a missing
  // record.
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x0f);
  make_port(0, 0, 0, {&cfg});
  std::vector<vegatest::LockOp> ops;
  for (const char *line : {"link status", "interface rules hrx 0", "interfaces", "tx fir intf 2", "fsm", "clkout",
                           "snr host", "prbs line check on channel 2", "prbs line check stats",
                           "rx dsp ffe taps intf 1", "dsp hist intf 1 channel 1", "mcu debug log"})
    ops.push_back({line, [line] { run(line); }});
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {});
}

// ---- Dump-file mirror ----

class ShellMirrorV0 : public ShellV0 {
 protected:
  std::string dump_path() {
    char path[4096];
    // The file is opened at the path handed back in the buffer, which need not be the one passed
    // in.
    EXPECT_EQ(hostos_path_mkparents("/tmp/register_dump.log", path, sizeof path), 0);
    return path;
  }
  std::string dump_file() {
    // A missing file gives an empty string, the same as an empty file, so the test for absence
    // uses access() instead.
    std::ifstream in(dump_path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(ShellMirrorV0, EveryLineReachesTheDumpFileAlsoWhenTheBufferIsFull) {
  make_port(0, 0);
  // This output is the reference for the comparisons that follow, so it is taken with a buffer
  // large enough for the full text.
  const std::string whole = run("clkout intf 1").out;  // the setting is off: no file yet
  EXPECT_EQ(access(dump_path().c_str(), F_OK), -1);
  // The next command already follows the new value; nothing is registered or set up again in
  // between.
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.platform.zerud.register_dump_log", "true"), 0);

  Result r = run("clkout intf 1");
  EXPECT_EQ(r.out, whole);
  EXPECT_EQ(dump_file(), whole);

  // Commands append to the file, so it is removed to leave just the next command's text in it.
  ASSERT_EQ(unlink(dump_path().c_str()), 0);
  // 64 bytes cut the caller's copy short, while the file must still receive the complete text.
  r = run("clkout intf 1", 0, 0, 64);
  EXPECT_LT(r.out.size(), whole.size());  // the texts that fitted whole
  EXPECT_EQ(dump_file(), whole);

  // The older forms' lines and the help go there too (the port's own log callback is not a print).
  ASSERT_EQ(unlink(dump_path().c_str()), 0);
  // The outputs are joined in the order the commands run, which has to match the order in which
  // they were appended to the file.
  std::string all;
  for (const char *line : {"histogram", "loopback host", "kran status", "pcs"}) all += run(line).out;
  EXPECT_EQ(dump_file(), all);
}

}  // namespace
