// The older build's register-dump mirror: off unless the platform setting asks, whole texts appended from the
// buffer sink only, the platform's path rules on the file, and its size cap.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "older/dump_mirror.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

class MirrorV0 : public vegatest::VegaTest {
 protected:
  static std::string dump_path() { return vegatest::dump_mirror_path(); }
  static std::string read_file(const std::string &path) { return vegatest::file_text(path); }
  static void turn_on() { ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.platform.zerud.register_dump_log", "true"), 0); }
  static void print_trace() { vega_mcu_pc_log_query_dump(0, 0); }
  static constexpr const char *trace = "MCU PC Trace:\n=============\n";
};

// Descriptors of this process open on path.
size_t open_count(const std::string &path) {
  size_t n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (dirent *e = readdir(d)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0) continue;
    target[len] = '\0';
    n += path == target;
  }
  closedir(d);
  return n;
}

TEST_F(MirrorV0, FileStaysOpenWhileOnAndIsReopenedWhenSwitchedBackOn) {
  turn_on();
  capture_buffer(4096);
  print_trace();
  const std::string path = dump_path();
  EXPECT_EQ(open_count(path), 1u);
  print_trace();
  EXPECT_EQ(open_count(path), 1u);
  ASSERT_EQ(hostos_settings_set("tarvo.eqo.kq.platform.zerud.register_dump_log", "false"), 0);
  print_trace();
  EXPECT_EQ(open_count(path), 0u);
  EXPECT_EQ(read_file(path), std::string(trace) + trace);
  // Switched back on after the file was moved away: a new file at the path takes what follows.
  ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
  turn_on();
  print_trace();
  EXPECT_EQ(open_count(path), 1u);
  EXPECT_EQ(read_file(path), trace);
  EXPECT_EQ(read_file(path + ".old"), std::string(trace) + trace);
}

TEST_F(MirrorV0, OffByDefault) {
  capture_buffer(1024);
  print_trace();
  EXPECT_EQ(buffer_text(), trace);
  struct stat st;
  EXPECT_NE(stat(dump_path().c_str(), &st), 0);
}

TEST_F(MirrorV0, BufferedTextsAppendedWholeAndOnlyThose) {
  turn_on();
  capture_buffer(1024);
  print_trace();
  print_trace();
  EXPECT_EQ(read_file(dump_path()), std::string(trace) + trace);

  // A text the buffer cannot take is still mirrored whole; the buffer's count stays.
  capture_buffer(8);
  print_trace();
  EXPECT_EQ(ctx_.print_buf_used, 0u);
  EXPECT_EQ(read_file(dump_path()), std::string(trace) + trace + trace);

  // The stream and the log callback are not mirrored.
  capture_stream();
  print_trace();
  ctx_.print_file = nullptr;
  ctx_.print_buf = nullptr;
  print_trace();
  EXPECT_EQ(log_count("MCU PC Trace:"), 1u);
  EXPECT_EQ(read_file(dump_path()), std::string(trace) + trace + trace);
}

TEST_F(MirrorV0, PlantedLinkOrSharedFileIsNotWrittenThrough) {
  turn_on();
  const std::string target = root() + "/victim";
  { std::ofstream(target) << "keep"; }
  const std::string path = dump_path();
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  capture_buffer(1024);
  print_trace();
  print_trace();
  EXPECT_EQ(buffer_text(), std::string(trace) + trace);  // the print goes on
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(log_count("[WARNING]register dump log not written: "), 1u);  // once per process

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(link(target.c_str(), path.c_str()), 0);  // a second name of another file
  print_trace();
  EXPECT_EQ(read_file(target), "keep");
}

TEST_F(MirrorV0, CapStopsGrowth) {
  turn_on();
  const std::string path = dump_path();
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(vega_v0::dump_log_cap - 5)), 0);
    close(fd);
  }
  capture_buffer(1024);
  print_trace();
  print_trace();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), vega_v0::dump_log_cap);
  EXPECT_EQ(buffer_text(), std::string(trace) + trace);
}

}  // namespace
