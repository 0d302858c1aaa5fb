#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

class RundirTest : public lctest::HostosTest {};

TEST_F(RundirTest, PlatformPathsResolveUnderTheRoot) {
  struct Case {
    const char *in;
    const char *rel;
  } cases[] = {{"/dev/optics_driver_0", "dev/optics_driver_0"},
               {"/tmp/phy_line_port.txt", "tmp/phy_line_port.txt"},
               {"//misc/config/x", "misc/config/x"},
               {"pkg/lib", "pkg/lib"}};
  for (const auto &c : cases) {
    char out[512];
    ASSERT_EQ(hostos_path(c.in, out, sizeof out), 0) << c.in;
    EXPECT_EQ(std::string(out), root() + "/" + c.rel);
  }
}

TEST_F(RundirTest, RefusesClimbingOutAndOverlongResults) {
  char out[512];
  for (const char *bad : {"/tmp/../etc/passwd", "..", "/a/b/../../.."}) {
    errno = 0;
    EXPECT_EQ(hostos_path(bad, out, sizeof out), -1) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
  char small[8];
  EXPECT_EQ(hostos_path("/dev/optics_driver_0", small, sizeof small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // "..." and names containing dots are ordinary names
  EXPECT_EQ(hostos_path("/tmp/.../a..b", out, sizeof out), 0);
}

TEST_F(RundirTest, RootIsPrivate) {
  struct stat st;
  ASSERT_EQ(stat(hostos_root(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RundirTest, CreatedFilesArePrivateAndParentsAreMade) {
  int fd = hostos_open_file("/tmp/sub/dir/file.txt", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
}

TEST_F(RundirTest, NeverWritesThroughASymlinkOrAForeignFile) {
  std::string target = root() + "/target";
  { std::ofstream(target) << "keep"; }
  char link[512];
  ASSERT_EQ(hostos_path_mkparents("/tmp/phy_line_port.txt", link, sizeof link), 0);
  ASSERT_EQ(symlink(target.c_str(), link), 0);
  EXPECT_EQ(hostos_open_file("/tmp/phy_line_port.txt", O_WRONLY | O_CREAT | O_APPEND), -1);
  std::ifstream in(target);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");

  if (geteuid() == 0) {
    char foreign[512];
    ASSERT_EQ(hostos_path("/tmp/foreign.txt", foreign, sizeof foreign), 0);
    { std::ofstream(foreign) << "theirs"; }
    ASSERT_EQ(chown(foreign, 65534, 65534), 0);
    errno = 0;
    EXPECT_EQ(hostos_open_file("/tmp/foreign.txt", O_WRONLY | O_APPEND), -1);
    EXPECT_EQ(errno, EPERM);
  }
}

TEST_F(RundirTest, AFifoUnderTheNameIsRefusedWithoutBlocking) {
  char path[512];
  ASSERT_EQ(hostos_path_mkparents("/tmp/fifo", path, sizeof path), 0);
  ASSERT_EQ(mkfifo(path, 0600), 0);
  for (int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_RDWR}) {
    errno = 0;
    EXPECT_EQ(hostos_open_file("/tmp/fifo", flags), -1) << flags;
    EXPECT_TRUE(errno == EPERM || errno == ENXIO) << errno;
  }
  int fd = hostos_open_file("/tmp/plain", O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);
}

TEST_F(RundirTest, WritesStopAtTheCap) {
  int fd = hostos_open_file("/tmp/capped.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hostos_write_capped(fd, "0123456789", 10, 16), 10);
  EXPECT_EQ(hostos_write_capped(fd, "0123456789", 10, 16), 6);
  errno = 0;
  EXPECT_EQ(hostos_write_capped(fd, "x", 1, 16), -1);
  EXPECT_EQ(errno, EFBIG);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 16);
  close(fd);
}

}  // namespace
