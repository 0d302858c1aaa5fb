// Syslog: catalogue records, plain messages, the recorder, the log file and rate limiting.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/syslog/syslog.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos_test.h"

namespace {

// Records in the catalogues' own shape (nine words, severity shifted by 16).
eqo_msg_limit_type g_sync_limit = {1, 0, 0, 0, 0};
// With no limit record, repeats of this message are never held back; the rate-limit test depends
// on that.
const eqo_msg_rec_type kInitFailed = {0, "Optics Initialization failed Port %s ", nullptr, "OPTICS", "L2",
                                      "INIT_FAILED", 3u << 16, 0, 0x188a0006};
const eqo_msg_rec_type kStandbySync = {0,    "Failed to synchronize data on the standby - restarting.  Error: %d - %s",
                                       &g_sync_limit, "OPTICS", "L2", "STANDBY_DATA_SYNC", 3u << 16, 0, 0x188a001a};
// The limit records are not const because the logger keeps its running state in them, while the
// message records that point to them are. The first field is the interval, here 60 seconds.
eqo_msg_limit_type g_shmwin_limit = {60, 0, 0, 0, 0};
const eqo_msg_rec_type kShmwin = {0,     "Shared memory window critical error: %s", &g_shmwin_limit, "DPA_QOSEA",
                                  "QOS", "SHMWIN_CRITICAL_ERROR", 2u << 16, 0, 0x1909000d};
// The low half of the severity word holds a flag value beside the severity 3 in the upper half, so
// reading the level has to separate the two.
const eqo_msg_rec_type kMacsec = {0,    "Hw-module macsec-mode config not supported on this LC", nullptr, "OPTICS", "L2",
                                  "MACSEC_MODE_CFG_NOT_SUPPORTED", (3u << 16) | 2, 0, 0x188a000a};

class SyslogTest : public lctest::HostosTest {
 protected:
  // The limit records are globals changed by the logger. Without fresh ones, a message sent in one
  // test could be held back, or the suppressed count be wrong, in the next.
  void SetUp() override {
    lctest::HostosTest::SetUp();
    g_sync_limit = {1, 0, 0, 0, 0};
    g_shmwin_limit = {60, 0, 0, 0, 0};
  }
  // Returns a copy; an index without a message fails the expectation and yields a zeroed record.
  static syslog_ctl_msg msg(size_t i) {
    syslog_ctl_msg m{};
    EXPECT_EQ(syslog_ctl_get(i, &m), 0);
    return m;
  }
  // Reads the whole file below the test's own root, and gives an empty string when it cannot be
  // opened.
  std::string log() const {
    std::ifstream in(root() + "/var/log/messages");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Views the record as an array of 64-bit words, so word n lies at byte offset 8 * n. The format
// pointer is thus expected at offset 8 and the id at 64. Moving or resizing a field of the record
// type breaks this test.
TEST(SyslogLayout, RecordWordsAreWhereTheCataloguesPutThem) {
  const uint64_t *w = reinterpret_cast<const uint64_t *>(&kShmwin);
  EXPECT_EQ(w[1], (uint64_t)(uintptr_t)kShmwin.format);
  EXPECT_EQ(w[2], (uint64_t)(uintptr_t)&g_shmwin_limit);
  EXPECT_EQ(w[3], (uint64_t)(uintptr_t)kShmwin.facility);
  EXPECT_EQ(w[5], (uint64_t)(uintptr_t)kShmwin.mnemonic);
  // Word 6 is the severity shifted by 16, so severity 2 reads as 0x20000.
  EXPECT_EQ(w[6], 2u << 16);
  EXPECT_EQ(w[8], 0x1909000du);
  EXPECT_EQ(EQO_MSG_SEVERITY(&kMacsec), 3);  // the flag value stays out of the level
  // A limit record written as four words {60, 0, 0, 0} reads 60 seconds.
  const uint64_t words[4] = {60, 0, 0, 0};
  // The copy takes the size of the type from the 32 bytes of words, so the type may not grow
  // beyond them.
  eqo_msg_limit_type l;
  memcpy(&l, words, sizeof l);
  EXPECT_EQ(l.interval_s, 60u);
}

// Sends three catalogue messages and two plain ones and reads them back in order. Severity 42 for
// kMacsec is replaced by the record's own 3.
TEST_F(SyslogTest, MessagesCarryTheirRecordsFieldsAndRenderedText) {
  EXPECT_EQ(eqo_errmsg(&kInitFailed, 3, "0/1/0/3"), 0);
  EXPECT_EQ(eqo_errmsg(&kStandbySync, 3, 22, "Invalid argument"), 0);
  EXPECT_EQ(eqo_errmsg(&kMacsec, 42), 0);  // out-of-range severity: the record's own
  EXPECT_EQ(kq_syslog(6, "port_ctx NULL\n"), 0);
  EXPECT_EQ(kq_syslog(0, "%s: Failed to initiate err ltrace buffer: %s", "dpa_veea_ltrace_init", "No memory"), 0);

  ASSERT_EQ(syslog_ctl_count(), 5u);
  struct Want {
    uint64_t id;
    const char *facility, *category, *mnemonic;
    int severity;
    const char *text;
  } want[] = {
      {0x188a0006, "OPTICS", "L2", "INIT_FAILED", 3, "Optics Initialization failed Port 0/1/0/3 "},
      {0x188a001a, "OPTICS", "L2", "STANDBY_DATA_SYNC", 3,
       "Failed to synchronize data on the standby - restarting.  Error: 22 - Invalid argument"},
      {0x188a000a, "OPTICS", "L2", "MACSEC_MODE_CFG_NOT_SUPPORTED", 3,
       "Hw-module macsec-mode config not supported on this LC"},
      {0, "", "", "", 6, "port_ctx NULL\n"},
      {0, "", "", "", 0, "dpa_veea_ltrace_init: Failed to initiate err ltrace buffer: No memory"},
  };
  // Plain messages have no record, so their id is 0 and the three names are empty strings rather
  // than null. Their text is kept as rendered, including the trailing newline of "port_ctx NULL".
  for (size_t i = 0; i < std::size(want); ++i) {
    syslog_ctl_msg m = msg(i);
    EXPECT_EQ(m.id, want[i].id) << i;
    EXPECT_STREQ(m.facility, want[i].facility) << i;
    EXPECT_STREQ(m.category, want[i].category) << i;
    EXPECT_STREQ(m.mnemonic, want[i].mnemonic) << i;
    EXPECT_EQ(m.severity, want[i].severity) << i;
    EXPECT_STREQ(m.text, want[i].text) << i;
  }

  syslog_ctl_clear();
  EXPECT_EQ(syslog_ctl_count(), 0u);
  // With the recorder empty, index 0 is already out of range.
  EXPECT_EQ(syslog_ctl_get(0, nullptr), -1);
  // A null record or a null format is refused and leaves no message behind, as the count
  // afterwards shows.
  EXPECT_EQ(eqo_errmsg(nullptr, 3), -1);
  EXPECT_EQ(kq_syslog(3, nullptr), -1);
  EXPECT_EQ(syslog_ctl_count(), 0u);
}

// A catalogue message is tagged with category, facility, severity and mnemonic, a plain one with
// its severity alone. Both follow a time stamp with milliseconds, the program name and the process
// id.
TEST_F(SyslogTest, LogFileHoldsOneLinePerMessage) {
  eqo_errmsg(&kInitFailed, 3, "0/1/0/3");
  kq_syslog(6, "port_ctx NULL\n");
  const std::string text = log();
  const std::string pid = std::to_string(getpid());
  // The pattern is split in two so that the process id can be inserted; the pieces are raw strings
  // to keep the backslashes readable.
  std::regex line1(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[)" + pid +
                   R"(\]: %L2-OPTICS-3-INIT_FAILED : Optics Initialization failed Port 0/1/0/3 \n)");
  std::regex line2(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[)" + pid + R"(\]: 6: port_ctx NULL\n)");
  // Everything after the first newline must match the second pattern as a whole. The plain text
  // already ends in a newline, so this shows that the logger does not add another, while the first
  // message gets the one it lacks.
  size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(std::regex_match(text.substr(0, nl + 1), line1)) << text;
  EXPECT_TRUE(std::regex_match(text.substr(nl + 1), line2)) << text;
  struct stat st;
  ASSERT_EQ(stat((root() + "/var/log/messages").c_str(), &st), 0);
  // Masking with 0777 drops the file type bits; what remains is read and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Plants a symbolic link where the log file belongs. The logger must not write through it, but the
// failure concerns the file only: both calls return 0 and both messages are in the recorder.
TEST_F(SyslogTest, AFileThatIsNotOursIsNeverWrittenAndMessagesAreStillRecorded) {
  const std::string target = root() + "/elsewhere";
  { std::ofstream(target) << "keep"; }
  // The directories and the link must exist before the first message, which is when the logger
  // would otherwise create the file.
  ASSERT_EQ(mkdir((root() + "/var").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root() + "/var/log").c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), (root() + "/var/log/messages").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(eqo_errmsg(&kInitFailed, 3, "0/1/0/3"), 0);
  EXPECT_EQ(eqo_errmsg(&kInitFailed, 3, "0/1/0/4"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(syslog_ctl_count(), 2u);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
  EXPECT_NE(err.find("syslog: cannot open"), std::string::npos);
  // The first and last occurrence are at the same place, so two failed messages produced one
  // complaint.
  EXPECT_EQ(err.find("syslog: cannot open"), err.rfind("syslog: cannot open"));  // said once
}

// By default, opening a FIFO for writing waits until some process opens it for reading, and here
// none does. A logger that opened the path that way would hang the test.
TEST_F(SyslogTest, APlantedFifoDoesNotBlockTheLogger) {
  ASSERT_EQ(mkdir((root() + "/var").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root() + "/var/log").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((root() + "/var/log/messages").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kq_syslog(3, "still here"), 0);
  // Ends the capture and drops the text, since the complaint itself is checked in the test above.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(syslog_ctl_count(), 1u);
  EXPECT_STREQ(msg(0).text, "still here");
}

// The first of three copies is recorded and the other two are counted, both in total and in the
// message's own limit record. A return of 1 means held back and 0 means sent.
TEST_F(SyslogTest, LimitRecordsHoldBackRepeatsWithinTheirInterval) {
  for (int i = 0; i < 3; ++i) eqo_errmsg(&kShmwin, 2, "lock failed");
  EXPECT_EQ(syslog_ctl_count(), 1u);
  EXPECT_EQ(syslog_ctl_suppressed(), 2u);
  EXPECT_EQ(g_shmwin_limit.suppressed, 2u);
  // 59999 ms is one short of the 60 s interval, so "again" is held back. The next millisecond
  // completes it and "after a minute" goes out.
  hostos_clock_advance_ms(59999);
  EXPECT_EQ(eqo_errmsg(&kShmwin, 2, "again"), 1);
  hostos_clock_advance_ms(1);
  EXPECT_EQ(eqo_errmsg(&kShmwin, 2, "after a minute"), 0);
  ASSERT_EQ(syslog_ctl_count(), 2u);
  EXPECT_STREQ(msg(1).text, "Shared memory window critical error: after a minute");

  // A record without a limit is never held back; limits are per record.
  for (int i = 0; i < 3; ++i) eqo_errmsg(&kInitFailed, 3, "x");
  eqo_errmsg(&kStandbySync, 3, 1, "a");
  // Two window messages, three without a limit and one standby message make six. The standby
  // message is not affected by the limit of the window message.
  EXPECT_EQ(syslog_ctl_count(), 6u);

  // Switched off, every copy goes out and the limit records stay as they were.
  syslog_ctl_set_rate_limit(0);
  // A snapshot taken after the switch, so the comparison at the end covers exactly the three
  // messages of the burst, which raise the count from 6 to 9.
  const eqo_msg_limit_type before = g_shmwin_limit;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(eqo_errmsg(&kShmwin, 2, "burst"), 0);
  EXPECT_EQ(syslog_ctl_count(), 9u);
  EXPECT_EQ(memcmp(&before, &g_shmwin_limit, sizeof before), 0);
}

}  // namespace
