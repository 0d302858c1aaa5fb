// Platform calls written in C++ run their bodies through hostos::c_entry: an allocation that fails inside one
// ends as the call's documented answer, leaves nothing half done, and the next call works (the settings getters
// are shown in their own suite).
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "alloc_fail.h"
#include "hostos/common/c_entry.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/debug/debug.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/syslog/syslog.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos_test.h"

namespace {

constexpr const char *kFormatId = "0123456789abcdefABCDEF0123456789";

using CEntryTest = lctest::HostosTest;

// The guard itself: the codes of an int result, the zero value of others, named fallbacks.
TEST(CEntry, ExceptionsBecomeTheDocumentedFallbacks) {
  EXPECT_EQ(12, hostos::c_entry([]() -> int { throw std::bad_alloc(); }));
  EXPECT_EQ(14, hostos::c_entry([]() -> int { throw std::runtime_error("x"); }));
  EXPECT_EQ(14, hostos::c_entry([]() -> int { throw 7; }));
  EXPECT_EQ(3, hostos::c_entry([]() -> int { return 3; }));
  EXPECT_EQ(nullptr, hostos::c_entry([]() -> const char * { throw std::bad_alloc(); }));
  EXPECT_EQ(-1, hostos::c_entry_or(-1, -2, []() -> int { throw std::bad_alloc(); }));
  EXPECT_EQ(-2, hostos::c_entry_or(-1, -2, []() -> int { throw std::logic_error("x"); }));
  bool ran = false;
  hostos::c_entry([&] {
    ran = true;
    throw std::bad_alloc();
  });
  EXPECT_TRUE(ran);
}

TEST_F(CEntryTest, DebugRegistrationOutOfMemoryRegistersNothing) {
  static uint64_t table[3] = {};
  const char *path = "/debug/fwdlib/api/";
  const int allocations = lctest::fail_each_allocation(
      [&] { return debug_register(path, table, nullptr, 0, 0, 0, 0); },
      [&](int rc) {
        EXPECT_EQ(ENOMEM, rc);
        EXPECT_EQ(nullptr, debug_ctl_table(path));
      });
  EXPECT_GT(allocations, 0);
  EXPECT_EQ(table, debug_ctl_table(path)) << "the call that reached no armed allocation registered";

  debug_event_rec r{};
  r.enabled = 9;
  EXPECT_GT(lctest::fail_each_allocation([&] { return debug_init_event(&r, table, 1, 7, "errors", 1); },
                                         [&](int rc) {
                                           EXPECT_EQ(ENOMEM, rc);
                                           EXPECT_EQ(9u, r.enabled) << "record untouched";
                                         }),
            0);
  EXPECT_STREQ("errors", r.name);

  EXPECT_GT(lctest::fail_each_allocation([&] { return debug_cleanup(path); },
                                         [&](int rc) {
                                           EXPECT_EQ(ENOMEM, rc);
                                           EXPECT_EQ(table, debug_ctl_table(path));
                                         }),
            0);
  EXPECT_EQ(nullptr, debug_ctl_table(path));

  // A print that cannot be recorded printed nothing.
  r.enabled = 1;
  EXPECT_GT(lctest::fail_each_allocation([&] { return buginf(&r, 0, 1, "%s", "a line longer than a short string"); },
                                         [&](int n) {
                                           EXPECT_EQ(0, n);
                                           EXPECT_EQ(0u, debug_ctl_output_count());
                                         }),
            0);
  EXPECT_EQ(1u, debug_ctl_output_count());
}

// A message is sent whole or not at all (-1); only its line in the log file may be skipped for lack of memory.
TEST_F(CEntryTest, SyslogOutOfMemoryIsNotSent) {
  static const eqo_msg_rec_type rec = {0, "Port %s down", nullptr, "OPTICS", "L2", "DOWN", 3u << 16, 0, 0x188a0006};
  size_t sent = 0;
  int refused = 0;
  const auto check = [&](int rc) {
    if (rc == 0) {
      ++sent;  // the allocation that failed was the log file's
    } else {
      EXPECT_EQ(-1, rc);
      ++refused;
    }
    EXPECT_EQ(sent, syslog_ctl_count());
  };
  lctest::fail_each_allocation([&] { return eqo_errmsg(&rec, -1, "0/1/0/1"); }, check);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(sent + 1, syslog_ctl_count());
  sent = syslog_ctl_count();
  refused = 0;
  lctest::fail_each_allocation([&] { return kq_syslog(3, "plain %d", 1); }, check);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(sent + 1, syslog_ctl_count());
}

TEST_F(CEntryTest, TraceBufferOutOfMemoryIsNotOpenAndLinesStayWhole) {
  ctrace_handle_t h = nullptr;
  const auto open = [&] { return ctrace_open_internal(&h, "optics", 4096, 0xb02, "trace_dir", kFormatId, 0); };
  EXPECT_GT(lctest::fail_each_allocation(
                open,
                [&](int rc) {
                  EXPECT_EQ(ENOMEM, rc);
                  EXPECT_EQ(nullptr, h);
                  EXPECT_FALSE(ctrace_ctl_is_open("optics"));
                }),
            0);
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(ctrace_ctl_is_open("optics"));

  // A line that cannot be kept is dropped whole; the buffer's accounting still drops the oldest lines right.
  EXPECT_GT(lctest::fail_each_allocation(
                [&] {
                  ctrace_internal(h, 1, "a trace line longer than a short string %d", 1);
                  return 0;
                },
                [&](int) { EXPECT_EQ(0u, ctrace_ctl_line_count("optics")); }),
            0);
  EXPECT_EQ(1u, ctrace_ctl_line_count("optics"));
  const std::string long_text(1000, 'x');
  for (int i = 0; i < 20; ++i) ctrace_internal(h, 2, "%s", long_text.c_str());
  EXPECT_EQ(4u, ctrace_ctl_line_count("optics")) << "4096 bytes hold four lines of 1001";

  EXPECT_GT(lctest::fail_each_allocation(
                [&] {
                  epm_trace(1, "boot milestone longer than a short string");
                  return 0;
                },
                [&](int) { EXPECT_EQ(0u, ctrace_ctl_epm_count()); }),
            0);
  EXPECT_EQ(1u, ctrace_ctl_epm_count());
}

}  // namespace
