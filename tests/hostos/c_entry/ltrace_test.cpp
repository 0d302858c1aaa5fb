// Binary traces out of memory: a buffer is opened whole or not at all (no descriptor or mapping left), and a show
// prints nothing when it cannot gather its records.
#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "all_or_nothing.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"

namespace {

using lctest::open_descriptors;

// A file that cannot be opened counts as 0 lines; a last line without a newline still counts.
size_t count_lines(const char *file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n++;
  return n;
}

int decode(const ltrace_show_record *rec, void *, char *out, int size) {
  snprintf(out, (size_t)size, "word %llu", (unsigned long long)rec->words[0]);
  return 0;
}

class LtraceOutOfMemory : public lctest::HostosTest {
 protected:
  // The trace output is detached from `out_` before the file is closed, so that no later print
  // goes to a closed stream.
  void TearDown() override {
    ltrace_ctl_set_output(nullptr);
    if (out_) fclose(out_);
    HostosTest::TearDown();
  }
  FILE *out_ = tmpfile();
};

TEST_F(LtraceOutOfMemory, BuffersOpenWholeAndShowsPrintAllOrNothing) {
  constexpr const char *kName = "c_entry/out_of_memory/events";
  ltrace_handle_t h = nullptr;
  // Holds what a half-done open could leave: a handle set, a descriptor, or a mapping, which shows
  // as a further line in /proc/self/maps.
  const auto opened = [&] {
    return std::to_string((uintptr_t)h) + " " + std::to_string(open_descriptors()) + " " +
           std::to_string(count_lines("/proc/self/maps"));
  };
  lctest::expect_all_or_nothing([&] { return ltrace_init2(kName, 16, 0, 64, 0, 0, &h); }, opened, ENOMEM, 0);
  ASSERT_NE(nullptr, h);
  _ltrace_1(h, (1ull << 32) | 5, 42);

  ASSERT_NE(nullptr, out_);
  ltrace_ctl_set_output(out_);
  char arg0[] = "show";
  char *argv[] = {arg0, nullptr};
  const char *names[] = {kName, nullptr};
  // The stream position moves with each byte written, even while it is still buffered, so part of
  // a line from a failed show already changes it.
  const auto printed = [&] { return ftell(out_); };
  lctest::expect_all_or_nothing([&] { return ltrace_show(1, argv, "", nullptr, decode, names); }, printed, ENOMEM, 0);
  EXPECT_GT(ftell(out_), 0);
  ltrace_close(h);
}

}  // namespace
