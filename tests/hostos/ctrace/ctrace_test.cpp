// Format-carrying trace buffers and the boot-time trace.
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos_test.h"

namespace {

// Checks that trace lines opened under a buffer name are rendered to text and can be read back by
// that name, and that a buffer's size limits both the lines held in memory and the bytes written
// to a file. A case opens a buffer, traces through the handle it gets, then reads back by name
// through the control calls. Bad arguments and injected faults are refused with an error code, and
// a separate boot-time trace keeps shortened texts of its own. The format id here is 32
// hexadecimal digits in mixed case, which the open accepts.
constexpr const char *kTraceFormatId = "0123456789abcdefABCDEF0123456789";

class CtraceTest : public lctest::HostosTest {
 protected:
  // The base set-up goes first, then the trace state is cleared, so a case starts without buffers.
  // This matters because names are reused: "sfp_evt" is opened with 65536 bytes in one case and
  // with 40 in another.
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_ctrace_ctl_reset();
  }
  // Reads a buffer back by index, oldest line first. A buffer with no lines gives an empty vector,
  // and a negative answer for an index below the count fails the test.
  static std::vector<std::string> lines(const char *name) {
    std::vector<std::string> out;
    for (size_t i = 0; i < ctrace_ctl_line_count(name); ++i) {
      char buf[8192];
      EXPECT_GE(ctrace_ctl_line(name, i, buf, sizeof buf), 0);
      out.emplace_back(buf);
    }
    return out;
  }
};

TEST_F(CtraceTest, TheOpticsManagersBuffersOpenAndKeepRenderedLines) {
  struct Buf {
    const char *name;
    size_t size;
  } bufs[] = {{"optics", 524288},        {"optics_err", 65536},     {"optics_inv", 524288},
              {"optics_inv_err", 65536}, {"optics_env", 65536},     {"optics_env_err", 65536},
              {"optics_periodic", 65536}, {"optics_alarms_pm", 65536}};
  ctrace_set_process_name("optics_driver_0");
  EXPECT_STREQ(ctrace_ctl_process_name(), "optics_driver_0");
  // Only the address of this variable matters: it is handed over at enabling and must come back as
  // the same pointer for each buffer.
  int levm_dummy = 0;
  std::vector<ctrace_handle_t> hs;
  for (const auto &b : bufs) {
    ctrace_handle_t h = nullptr;
    ASSERT_EQ(ctrace_open_internal(&h, b.name, b.size, 0xb02, "optics_driver_ctrace_dir", kTraceFormatId, 0), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ctrace_enable_configuration(h, &levm_dummy), 0);
    // Handles are kept in the order of the table, so hs[0] is "optics" and hs[1] is "optics_err"
    // in the traces below.
    hs.push_back(h);
  }
  for (const auto &b : bufs) {
    EXPECT_EQ(ctrace_ctl_size(b.name), b.size);
    EXPECT_EQ(ctrace_ctl_flags(b.name), 0xb02u);
    EXPECT_STREQ(ctrace_ctl_dir(b.name), "optics_driver_ctrace_dir");
    EXPECT_EQ(ctrace_ctl_levm(b.name), &levm_dummy);
  }
  // The line break at the end of the format is not kept in the stored line. The number before the
  // format is the tracepoint, which is stored with the line: index 1 of "optics" answers 8.
  ctrace_internal(hs[0], 7, "Tarvo Optics Driver Version\n");
  ctrace_internal(hs[0], 8, "Optics port %d, qsfp type %s breakout type %d speed %d\n", 3, "100G", 0, 100000000);
  ctrace_internal(hs[1], 9, "Optics dispatch init failed, rc = %d (%s)\n", 22, "Invalid argument");
  EXPECT_EQ(lines("optics"), (std::vector<std::string>{"Tarvo Optics Driver Version",
                                                       "Optics port 3, qsfp type 100G breakout type 0 speed 100000000"}));
  EXPECT_EQ(lines("optics_err"), (std::vector<std::string>{"Optics dispatch init failed, rc = 22 (Invalid argument)"}));
  EXPECT_EQ(ctrace_ctl_line_tracepoint("optics", 1), 8);
  // An open buffer that nothing was traced into has no lines; traces to its neighbours do not leak
  // into it.
  EXPECT_TRUE(lines("optics_env").empty());

  // The same name opened again is the same buffer.
  ctrace_handle_t again = nullptr;
  ASSERT_EQ(ctrace_open_internal(&again, "optics", 524288, 0xb02, "optics_driver_ctrace_dir", kTraceFormatId, 0), 0);
  EXPECT_EQ(again, hs[0]);
}

TEST_F(CtraceTest, OldestLinesGiveWayWhenTheBufferIsFull) {
  ctrace_handle_t h = nullptr;
  ASSERT_EQ(ctrace_open_internal(&h, "qsfp_evt", 64, 0x241, "qsfp_ctrace_dir", kTraceFormatId, 0), 0);
  for (int i = 0; i < 20; ++i) ctrace_internal(h, 1, "Controller %d Port %d: event", 0, i);  // 28 bytes a line
  // "Controller 0 Port 18: event" is 27 characters, 28 with its terminator. Two such lines take 56
  // of the 64 bytes and a third would need 84, so just the last two of the twenty remain.
  auto l = lines("qsfp_evt");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "Controller 0 Port 18: event");
  EXPECT_EQ(l[1], "Controller 0 Port 19: event");
}

TEST_F(CtraceTest, BadOpensAndInjectedFailuresAreRefused) {
  // Starts as a non-null value, so the null check after the first refused open proves that the
  // open cleared it.
  ctrace_handle_t h = reinterpret_cast<ctrace_handle_t>(1);
  struct Case {
    const char *name, *dir, *id;
    size_t size;
  } bad[] = {
      {"", "d", kTraceFormatId, 10},         {nullptr, "d", kTraceFormatId, 10},   {"a/b", "d", kTraceFormatId, 10},
      {"..", "d", kTraceFormatId, 10},       {"n", "", kTraceFormatId, 10},        {"n", "d/e", kTraceFormatId, 10},
      {"n", "d", kTraceFormatId, 0},         {"n", "d", "0123", 10},          {"n", "d", nullptr, 10},
      {"n", "d", "0123456789abcdef0123456789abcdeg", 10},
  };
  // The rows cover empty, null and path-like names and directories, a zero size, and ids that are
  // missing, too short, or 32 characters long with a "g" at the end. A refusal must also leave the
  // handle null.
  for (const auto &c : bad) {
    EXPECT_EQ(ctrace_open_internal(&h, c.name, c.size, 0, c.dir, c.id, 0), EINVAL) << (c.name ? c.name : "null");
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(ctrace_open_internal(nullptr, "n", 10, 0, "d", kTraceFormatId, 0), EINVAL);
  EXPECT_EQ(ctrace_enable_configuration(nullptr, nullptr), EINVAL);

  // The transceiver library's retry: a failed open succeeds on the next call once the cause is gone.
  hostos_ctrace_ctl_fail(HOSTOS_CTRACE_OP_OPEN, hostos_ctl_key_name("sfp_err"), 12, 0, HOSTOS_CTL_UNTIL_CLEARED);
  EXPECT_EQ(ctrace_open_internal(&h, "sfp_err", 65536, 0x10e, "sfp_ctrace_dir", kTraceFormatId, 0), 12);
  EXPECT_EQ(h, nullptr);
  // A failed open leaves no half-made buffer behind under the name.
  EXPECT_FALSE(ctrace_ctl_is_open("sfp_err"));
  ctrace_handle_t other = nullptr;
  // The fault is keyed by buffer name, so another name in the same directory still opens.
  EXPECT_EQ(ctrace_open_internal(&other, "sfp_evt", 65536, 0x10e, "sfp_ctrace_dir", kTraceFormatId, 0), 0);
  // Error 0 with a count of 0 takes the armed fault away again; it would otherwise stay until
  // cleared.
  hostos_ctrace_ctl_fail(HOSTOS_CTRACE_OP_OPEN, hostos_ctl_key_name("sfp_err"), 0, 0, 0);
  EXPECT_EQ(ctrace_open_internal(&h, "sfp_err", 65536, 0x10e, "sfp_ctrace_dir", kTraceFormatId, 0), 0);
  EXPECT_TRUE(ctrace_ctl_is_open("sfp_err"));

  ctrace_internal(nullptr, 1, "ignored %d", 1);  // a buffer that never opened
}

TEST_F(CtraceTest, LinesGoToAFileWhenAsked) {
  ctrace_ctl_set_file_output(1);
  ctrace_handle_t h = nullptr;
  // A size of 40 is chosen so that the cap falls inside the second line.
  ASSERT_EQ(ctrace_open_internal(&h, "sfp_evt", 40, 0x10e, "sfp_ctrace_dir", kTraceFormatId, 0), 0);
  ctrace_internal(h, 1, "first %s\n", "line");
  ctrace_internal(h, 2, "second line that no longer fits in the file");
  std::ifstream in(root() + "/var/log/ctrace/sfp_ctrace_dir/sfp_evt");
  std::stringstream ss;
  ss << in.rdbuf();
  // Capped at the buffer's size: what does not fit is dropped, nothing outside the cap is written.
  const std::string all = "first line\nsecond line that no longer fits in the file\n";
  // "first line" and its line break take 11 bytes, which leaves 29 for the second text: the file
  // ends in "second line that no longer fi".
  EXPECT_EQ(ss.str(), all.substr(0, 40));
}

TEST_F(CtraceTest, BootTimeTraceKeepsSixtyThreeCharacters) {
  epm_trace(1, "Slot 0 Ctrl 1 Initialized");
  epm_trace(4, "Slot 0 Ctrl 1 Initialized");
  std::string longtext(100, 'q');
  epm_trace(1, longtext.c_str());
  epm_trace(1, nullptr);
  // Four calls but three entries: the null text is dropped without taking an index, which is why
  // index 3 is out of range below.
  ASSERT_EQ(ctrace_ctl_epm_count(), 3u);
  int kind = 0;
  char buf[128];
  // The answer is the length of the text without its terminator, 25 here, and the kind passed to
  // the trace comes back beside it.
  EXPECT_EQ(ctrace_ctl_epm(1, &kind, buf, sizeof buf), 25);
  EXPECT_EQ(kind, 4);
  EXPECT_STREQ(buf, "Slot 0 Ctrl 1 Initialized");
  // The text of 100 characters is cut to 63, and the returned length is that of the cut text.
  EXPECT_EQ(ctrace_ctl_epm(2, &kind, buf, sizeof buf), 63);
  EXPECT_EQ(std::string(buf), std::string(63, 'q'));
  EXPECT_EQ(ctrace_ctl_epm(3, &kind, buf, sizeof buf), -1);
}

}  // namespace
