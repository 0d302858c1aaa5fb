// Restart memory and windows out of memory: a segment is opened whole or not at all, and a window is made,
// mapped and listed whole or not at all (never left mapped at its fixed address unlisted), or closed whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "all_or_nothing.h"
#include "hostos/rundir/rundir.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos_test.h"

namespace {

using lctest::open_descriptors;

bool exists(const char *platform_path) {
  char path[4096];
  return hostos_path(platform_path, path, sizeof path) == 0 && access(path, F_OK) == 0;
}

class ShmOutOfMemory : public lctest::HostosTest {
 protected:
  void TearDown() override {
    shmwin_ctl_close_all();
    HostosTest::TearDown();
  }
};

TEST_F(ShmOutOfMemory, SegmentsAndWindowsAreWholeOrNothing) {
  constexpr const char *kSegment = "/dev/optics_7_shmem";
  int fd = -1;
  const auto segment = [&] { return std::to_string(open_descriptors()) + (exists("/dev/shm/optics_7_shmem") ? " made" : ""); };
  lctest::expect_all_or_nothing(
      [&] {
        fd = hostos_shm_open(kSegment, O_CREAT | O_RDWR, 0777);
        return fd >= 0 ? 0 : errno;
      },
      segment, ENOMEM, 0);
  close(fd);

  constexpr const char *kWindow = "hostos_test_small";
  void *base = nullptr;
  size_t max = 0;
  ASSERT_EQ(0, shmwin_platform_info(kWindow, &base, &max));
  // Mapped: a page of the window's address answers msync.
  const auto window = [&] {
    const bool mapped = msync(base, (size_t)sysconf(_SC_PAGESIZE), MS_ASYNC) == 0;
    return std::to_string(mapped) + (exists("/dev/shmwin/hostos_test_small") ? " backed " : " ") +
           std::to_string(open_descriptors());
  };
  void *hdr = nullptr;
  uint32_t id = 0;
  lctest::expect_all_or_nothing([&] { return shmwin_open_win(kWindow, 0, base, max, 64, &hdr, &id); }, window,
                                ENOMEM, 0);
  ASSERT_NE(nullptr, hdr);
  lctest::expect_all_or_nothing([&] { return shmwin_close(id, SHMWIN_CLOSE_REMOVE); }, window, ENOMEM, 0);
  EXPECT_EQ("0 " + std::to_string(open_descriptors()), window());
}

}  // namespace
