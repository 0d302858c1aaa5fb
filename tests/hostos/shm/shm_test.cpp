// Restart memory: the platform's segment names as files of the run directory, private exclusive creation, a marker that survives
// into the next process, and the injectable faults the restart logic must handle.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "shm_fixture.h"

namespace {

// In little-endian memory this value is the bytes 53 43 49 54 50 4f 00 00, which the marker test
// writes out one by one, so the two must change together.
constexpr uint64_t kMarker = 0x4f5054494353ULL;
constexpr const char *kRestart = "/dev/optics_0_shmem";

using ShmTest = ShmFixture;

// A failed mapping returns text with the errno in it, which equals no path, so a comparison fails
// and shows the reason. The buffer holds the whole path, root included, in at most 256 characters
// and the terminator.
std::string mapped(const char *platform) {
  char out[NAME_MAX + 2];
  if (hostos_shm_name(platform, out, sizeof out) != 0) return "<error " + std::to_string(errno) + ">";
  return out;
}

TEST_F(ShmTest, PlatformNamesMapToOneFilePerRunDirectory) {
  struct Case {
    const char *platform;
    const char *body;
  } cases[] = {
      {"/dev/optics_0_shmem", "optics_0_shmem"},
      {"dev/optics_0_shmem", "optics_0_shmem"},
      {"/dev/optics_3_ea_shmem", "optics_3_ea_shmem"},
      {"/optics_fpd_upg", "optics_fpd_upg"},
      {"/dev/a/b/c", "a_b_c"},
      {"//dev//x", "x"},
      {"/tmp/dev/y", "tmp_dev_y"},
  };
  // The rows fix the mapping: leading and repeated slashes count for nothing, one leading "dev"
  // component is dropped, and each slash left between components becomes an underscore. A "dev"
  // further in is kept, so "/tmp/dev/y" gives "tmp_dev_y".
  for (const auto &c : cases) {
    SCOPED_TRACE(c.platform);
    // A file of the run directory, where no other user can make a name.
    EXPECT_EQ(mapped(c.platform), root() + "/dev/shm/" + c.body);
  }
}

TEST_F(ShmTest, BadNamesAreRefused) {
  char out[NAME_MAX + 2];
  // Each of these has nothing left once the slashes and the leading "dev" are gone. errno is
  // cleared on every pass so that the EINVAL of the pass before cannot satisfy the check.
  for (const char *bad : {"", "/", "//", "/dev/", "dev/", "/dev//"}) {
    errno = 0;
    EXPECT_EQ(hostos_shm_name(bad, out, sizeof out), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  EXPECT_EQ(hostos_shm_name(nullptr, out, sizeof out), -1);
  // The body alone is 255 characters, so with "/dev/shm/" and the root before it the path cannot
  // fit the 257-byte buffer.
  std::string longname = "/dev/" + std::string(NAME_MAX, 'x');
  EXPECT_EQ(hostos_shm_name(longname.c_str(), out, sizeof out), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Without any root, "/dev/shm/optics_0_shmem" is already 23 characters, so 20 bytes are too few
  // and the name must be refused, not cut.
  char small[20];
  EXPECT_EQ(hostos_shm_name(kRestart, small, sizeof small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(hostos_shm_open("/dev/", O_RDWR | O_CREAT, 0600), -1);
}

TEST_F(ShmTest, SegmentsAreCreatedPrivateAndExclusive) {
  int fd = hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0777);
  ASSERT_GE(fd, 0) << strerror(errno);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  std::string on_disk = mapped(kRestart);
  ASSERT_EQ(stat(on_disk.c_str(), &st), 0) << on_disk;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fd);

  // O_EXCL is not passed, yet a second creation fails: the service itself makes O_CREAT exclusive.
  // Reopening an existing segment therefore needs plain O_RDWR, as below.
  errno = 0;
  EXPECT_EQ(hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0777), -1) << "creation is exclusive";
  EXPECT_EQ(errno, EEXIST);
  fd = hostos_shm_open(kRestart, O_RDWR, 0);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST_F(ShmTest, ExistingSegmentOthersCouldWriteIsRefusedAndOneOthersCouldReadIsClosed) {
  // This descriptor stays open so that fchmod and fstat reach the same file directly, whatever the
  // service answers about its name.
  int raw = hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0600);
  ASSERT_GE(raw, 0);
  for (mode_t m : {0666, 0620, 0602}) {
    ASSERT_EQ(fchmod(raw, m), 0);
    EXPECT_EQ(hostos_shm_open(kRestart, O_RDWR, 0), -1) << std::oct << m;
    EXPECT_EQ(errno, EPERM);
    struct stat st;
    ASSERT_EQ(fstat(raw, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, m) << "a refused segment is left as it is";
  }
  // Read permission for others is treated more mildly than write permission: the open succeeds and
  // narrows 0644 to 0600 on the file itself, which the fstat through the first descriptor shows.
  ASSERT_EQ(fchmod(raw, 0644), 0);
  int fd = hostos_shm_open(kRestart, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(raw, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fd);
  close(raw);
}

// Someone else's content reached through a link is never mapped as ours: a symlink or a second hard link at the
// segment's name, or a symlinked directory on the way to it.
TEST_F(ShmTest, SegmentsReachedThroughALinkAreRefusedAndLeftAlone) {
  const std::string outside = root() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  const std::string target = outside + "/precious";
  {
    int f = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(f, 0);
    // Eight bytes give the file a size that the last check can compare, so a truncation through a
    // link would show.
    ASSERT_EQ(ftruncate(f, 8), 0);
    close(f);
  }
  const std::string seg = mapped(kRestart);
  const std::string dir = root() + "/dev/shm";
  struct Case {
    const char *name;
    std::function<void()> plant;
  } cases[] = {
      {"symlink", [&] { ASSERT_EQ(symlink(target.c_str(), seg.c_str()), 0); }},
      {"hard link", [&] { ASSERT_EQ(link(target.c_str(), seg.c_str()), 0); }},
      {"symlinked directory", [&] {
         // This case must come last. It needs the directory empty for rmdir, replaces it with a
         // link and renames the target to the segment's own name, so that only the linked
         // directory gives the file away.
         ASSERT_EQ(rmdir(dir.c_str()), 0);
         ASSERT_EQ(symlink(outside.c_str(), dir.c_str()), 0);
         ASSERT_EQ(rename(target.c_str(), (outside + "/optics_0_shmem").c_str()), 0);
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    mkdir((root() + "/dev").c_str(), 0700);
    ASSERT_EQ(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST, true);
    c.plant();
    // Both ways in are tried. Either errno is accepted, since with O_CREAT the exclusive creation
    // can already stop at the taken name.
    for (int flags : {O_RDWR, O_RDWR | O_CREAT}) {
      errno = 0;
      EXPECT_EQ(hostos_shm_open(kRestart, flags, 0600), -1);
      EXPECT_TRUE(errno == EPERM || errno == EEXIST) << strerror(errno);
    }
    struct stat ds;
    // Clears the planted entry so that the next case finds the name free. lstat does not follow
    // links: once the directory is itself a link, unlinking the segment's path would delete the
    // outside file.
    if (lstat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode)) unlink(seg.c_str());  // never through the link
  }
  struct stat st;
  EXPECT_EQ(stat((outside + "/optics_0_shmem").c_str(), &st), 0) << "the outside file stays";
  EXPECT_EQ(st.st_size, 8);
}

TEST_F(ShmTest, RunDirectoriesDoNotShareSegments) {
  int fd = hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string first = mapped(kRestart);

  std::string other = root() + "/other-root";
  // The new root takes effect for the names mapped after hostos_root_reset, so each setenv in this
  // test is followed by that call.
  setenv("HOSTOS_ROOT", other.c_str(), 1);
  hostos_root_reset();
  EXPECT_NE(mapped(kRestart), first);
  errno = 0;
  EXPECT_EQ(hostos_shm_open(kRestart, O_RDWR, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  fd = hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0600);
  EXPECT_GE(fd, 0) << "the same platform name is free under another root";
  close(fd);
  // One segment exists under each root. A count of 1 here and 1 again after switching back shows
  // that unlink_all stays within the current root.
  EXPECT_EQ(hostos_shm_unlink_all(), 1);

  setenv("HOSTOS_ROOT", root().c_str(), 1);
  hostos_root_reset();
  EXPECT_EQ(mapped(kRestart), first);
  EXPECT_EQ(hostos_shm_unlink_all(), 1);
}

// The next incarnation finds the marker that the previous one left behind.
LC_CHILD(read_restart_marker) {
  // Each failing step has its own exit code. Code 10, a missing segment, is the one the parent
  // expects after the unlink.
  int fd = hostos_shm_open(kRestart, O_RDWR, 0);
  if (fd < 0) return errno == ENOENT ? 10 : 11;
  struct stat st;
  // The size is checked before the mapping is read, because touching a page wholly past the end of
  // a file raises SIGBUS.
  if (hostos_shm_fstat(fd, &st) != 0 || st.st_size != 8) return 12;
  void *p = hostos_shm_mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return 13;
  uint64_t v;
  memcpy(&v, p, sizeof v);
  munmap(p, 8);
  close(fd);
  return v == kMarker ? 0 : 14;
}

TEST_F(ShmTest, RestartMarkerSurvivesIntoTheNextProcessUntilUnlinked) {
  int fd = hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0777);
  ASSERT_GE(fd, 0);
  // A new segment is empty, so it has to be given its size before the mapping is written.
  ASSERT_EQ(hostos_shm_ftruncate(fd, 8), 0);
  void *p = hostos_shm_mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(p, MAP_FAILED);
  const unsigned char le[8] = {0x53, 0x43, 0x49, 0x54, 0x50, 0x4f, 0, 0};
  memcpy(p, le, sizeof le);
  munmap(p, 8);
  close(fd);  // an abnormal end: the segment stays

  EXPECT_EQ(lctest::run_child("read_restart_marker"), 0);
  ASSERT_EQ(hostos_shm_unlink(kRestart), 0);  // a clean shutdown
  EXPECT_EQ(lctest::run_child("read_restart_marker"), 10);
}

TEST_F(ShmTest, InjectedFaultsFailOnceWithTheirError) {
  int fd = hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(hostos_shm_ftruncate(fd, 8), 0);
  struct Case {
    hostos_shm_fault fault;
    int err;
    std::function<int()> call;  // -1 with errno on failure
  } cases[] = {
      {HOSTOS_SHM_FAULT_OPEN, EMFILE,
       [] {
         int f = hostos_shm_open(kRestart, O_RDWR, 0);
         if (f >= 0) close(f);
         return f < 0 ? -1 : 0;
       }},
      {HOSTOS_SHM_FAULT_FSTAT, EIO,
       [fd] {
         struct stat st;
         return hostos_shm_fstat(fd, &st);
       }},
      {HOSTOS_SHM_FAULT_FTRUNCATE, ENOSPC, [fd] { return hostos_shm_ftruncate(fd, 8); }},
      {HOSTOS_SHM_FAULT_MMAP, ENOMEM,
       [fd] {
         void *p = hostos_shm_mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
         if (p == MAP_FAILED) return -1;
         munmap(p, 8);
         return 0;
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.fault);
    // The last argument is how often the fault fires: 1 is a single failure, -1 lasts until
    // cleared and 0 clears it, as the size test below shows. The second call proves that the
    // descriptor still works.
    hostos_shm_ctl_fail(c.fault, HOSTOS_CTL_ANY, c.err, 0, 1);
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(c.call(), 0) << "one shot only";
  }
  close(fd);
}

TEST_F(ShmTest, SizeFaultReportsAWrongSizeWithoutFailingTheCall) {
  int fd = hostos_shm_open(kRestart, O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(hostos_shm_ftruncate(fd, 8), 0);
  // This fault has no error to return. The call succeeds and reports one byte more than the truth,
  // 9 for 8, so only a caller that compares sizes can notice.
  hostos_shm_ctl_fail(HOSTOS_SHM_FAULT_SIZE, HOSTOS_CTL_ANY, 0, 0, -1);
  struct stat st;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(hostos_shm_fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 9) << "until cleared";
  }
  hostos_shm_ctl_fail(HOSTOS_SHM_FAULT_SIZE, HOSTOS_CTL_ANY, 0, 0, 0);
  ASSERT_EQ(hostos_shm_fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 8);
  close(fd);
}

}  // namespace
