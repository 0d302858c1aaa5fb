// Run directory out of memory: an open fails with ENOMEM, leaks no descriptor and makes no file.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "all_or_nothing.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

using lctest::open_descriptors;

using RundirOutOfMemory = lctest::HostosTest;

TEST_F(RundirOutOfMemory, AnOpenIsWholeOrNothing) {
  constexpr const char *kFile = "/var/oom/one/file";
  char path[4096];
  ASSERT_EQ(0, hostos_path(kFile, path, sizeof path));
  const auto state = [&] { return std::to_string(open_descriptors()) + (access(path, F_OK) == 0 ? " made" : ""); };
  int fd = -1;
  lctest::expect_all_or_nothing(
      [&] {
        fd = hostos_open_file(kFile, O_WRONLY | O_CREAT);
        return fd >= 0 ? 0 : errno;
      },
      state, ENOMEM, 0);
  ASSERT_GE(fd, 0);
  close(fd);
}

}  // namespace
