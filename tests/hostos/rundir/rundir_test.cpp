/*
 * Checks that platform paths are mapped into a private run directory and that opening, locking,
 * writing and reading files there refuses whatever could lead outside it or block. Most tests
 * plant an obstacle with plain system calls, then go through the hostos function and compare its
 * result and error code. Where damage is possible they also read the planted file back. Cases that
 * need a file of another user run only as root, since only root may give files away.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

class RundirTest : public lctest::HostosTest {};

TEST_F(RundirTest, PlatformPathsResolveUnderTheRoot) {
  // Leading slashes, one, two or none, are dropped before the path is joined to the root, so each
  // result has exactly one slash there.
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
  // Any ".." component is refused, even where the path would stay inside: "/tmp/../etc/passwd"
  // never rises above the root, while "/a/b/../../.." does.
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

void make_dir(const std::string &d, mode_t mode) {
  ASSERT_EQ(0, mkdir(d.c_str(), mode));
  ASSERT_EQ(0, chmod(d.c_str(), mode));  // past the umask
}

// A run directory someone else made, or could fill, is refused with what is wrong with it, and left as it is; one
// of ours that others may only read is made private.
TEST_F(RundirTest, ARunDirectoryOfAnotherUserOrWritableByOthersIsRefused) {
  // The planted directories lie beside the run directory, not in it, because each of them is to
  // serve as a root itself.
  const std::string base = root() + ".roots";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  struct Case {
    const char *name;
    void (*plant)(const std::string &dir);
    const char *problem;  // null: accepted
    bool needs_root;
  } cases[] = {
      {"a symbolic link", [](const std::string &d) { ASSERT_EQ(0, symlink("/tmp", d.c_str())); },
       " is a symbolic link, not a directory", false},
      {"a regular file", [](const std::string &d) { std::ofstream(d) << "x"; }, " is not a directory", false},
      {"writable by others", [](const std::string &d) { make_dir(d, 0777); },
       " can be written by other users (mode 777)", false},
      {"writable by the group", [](const std::string &d) { make_dir(d, 0770); },
       " can be written by other users (mode 770)", false},
      {"another user's",
       [](const std::string &d) {
         ASSERT_EQ(0, mkdir(d.c_str(), 0700));
         ASSERT_EQ(0, chown(d.c_str(), 12345, 12345));
       },
       " is owned by uid 12345, not by this user (uid ", true},
      {"ours, readable by others", [](const std::string &d) { make_dir(d, 0755); }, nullptr, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Skipped before n is raised and anything is planted, because chown to another uid needs root.
    if (c.needs_root && geteuid() != 0) continue;
    const std::string dir = base + "/r" + std::to_string(n++);
    c.plant(dir);
    setenv("HOSTOS_ROOT", dir.c_str(), 1);
    // The root is remembered once found, so a new HOSTOS_ROOT counts only after this reset.
    hostos_root_reset();
    // The "x" shows that an accepted directory really empties the text and does not just leave it
    // alone.
    char why[512] = "x";
    const char *got = hostos_root();
    // Saved at once, since the calls that follow may change errno.
    const int err = errno;
    hostos_root_problem(why, sizeof why);
    struct stat st;
    // lstat looks at the planted name itself; stat would follow the symbolic link to /tmp.
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    if (c.problem == nullptr) {
      EXPECT_STREQ(dir.c_str(), got);
      EXPECT_STREQ("", why);
      EXPECT_EQ(0700u, st.st_mode & 0777);
      continue;
    }
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(EPERM, err);
    // Only the beginning is compared, because the message about another owner goes on with the uid
    // of whoever runs the test.
    EXPECT_EQ(dir + c.problem, std::string(why).substr(0, dir.size() + strlen(c.problem))) << why;
    // The letter 'c' picks the two rows whose text begins " can be written". Their group or other
    // write bits must still be set, which shows that a refusal does not repair the directory.
    if (S_ISDIR(st.st_mode) && c.problem[1] == 'c') {
      EXPECT_NE(0u, st.st_mode & 022) << "left as it was";
    }
  }
  // The test's own root is put back, so that nothing after this works on the last planted
  // directory.
  setenv("HOSTOS_ROOT", root().c_str(), 1);
  hostos_root_reset();
  ASSERT_STREQ(root().c_str(), hostos_root());
}

TEST_F(RundirTest, CreatedFilesArePrivateAndParentsAreMade) {
  int fd = hostos_open_file("/tmp/sub/dir/file.txt", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The caller did not ask for close-on-exec; the open function adds it, so child programs do not
  // inherit the file.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
}

TEST_F(RundirTest, NeverWritesThroughASymlinkOrAForeignFile) {
  std::string target = root() + "/target";
  { std::ofstream(target) << "keep"; }
  char link[512];
  // The parents are made here because symlink needs /tmp to exist under the root; the root-only
  // part below relies on the same directory.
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
  // A plain open of a FIFO for reading waits until a writer comes, which would hang the test. A
  // non-blocking open for writing with no reader fails with ENXIO, so that is accepted beside
  // EPERM.
  for (int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_RDWR}) {
    errno = 0;
    EXPECT_EQ(hostos_open_file("/tmp/fifo", flags), -1) << flags;
    EXPECT_TRUE(errno == EPERM || errno == ENXIO) << errno;
  }
  int fd = hostos_open_file("/tmp/plain", O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  // The descriptor handed out for an ordinary file must not carry O_NONBLOCK, which the caller did
  // not ask for.
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);
}

// A planted hard link or a symlinked directory on the way never lets a write (or a truncation) reach a file
// outside the run directory; nothing is created through the link either.
TEST_F(RundirTest, HardLinksAndSymlinkedDirectoriesOnTheWayAreRefused) {
  const std::string outside = root() + ".outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  const std::string precious = outside + "/precious";
  char tmp[512];
  // Makes /tmp under the root, which the hard link case needs before it can plant its link.
  ASSERT_EQ(hostos_path_mkparents("/tmp/x", tmp, sizeof tmp), 0);
  struct Case {
    const char *name;
    const char *platform;
    void (*plant)(const std::string &root, const std::string &outside);
  } cases[] = {
      {"hard link", "/tmp/trace.log",
       [](const std::string &r, const std::string &o) {
         ASSERT_EQ(link((o + "/precious").c_str(), (r + "/tmp/trace.log").c_str()), 0);
       }},
      {"symlinked directory", "/var/log/ctrace/trace.log",
       [](const std::string &r, const std::string &o) {
         ASSERT_EQ(mkdir((r + "/var").c_str(), 0700), 0);
         ASSERT_EQ(mkdir((r + "/var/log").c_str(), 0700), 0);
         ASSERT_EQ(symlink(o.c_str(), (r + "/var/log/ctrace").c_str()), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(precious) << "keep"; }
    c.plant(root(), outside);
    // The first set of flags would empty the file at open if O_TRUNC took effect before the
    // checks. "keep" is read back after all three tries.
    for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_APPEND, O_RDONLY}) {
      errno = 0;
      EXPECT_EQ(hostos_open_file(c.platform, flags), -1) << flags;
      EXPECT_EQ(errno, EPERM);
    }
    std::ifstream in(precious);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
  }
  struct stat st;
  // With O_CREAT, following the directory link would have left a new trace.log in the outside
  // directory.
  EXPECT_NE(stat((outside + "/trace.log").c_str(), &st), 0) << "nothing made through the link";
  std::string rm = "rm -rf '" + outside + "'";
  // The outside directory lies beside the run directory, so it is removed here by hand.
  EXPECT_EQ(system(rm.c_str()), 0);
}

// A lock another process holds delays the taker by at most the wait it names, on the hostos clock.
TEST_F(RundirTest, FileLocksAreTakenWithoutBlockingAndGiveUpAfterTheirWait) {
  const int mine = hostos_open_file("/tmp/locked", O_RDWR | O_CREAT);
  ASSERT_GE(mine, 0);
  char path[512];
  ASSERT_EQ(hostos_path("/tmp/locked", path, sizeof path), 0);
  const int theirs = open(path, O_RDONLY | O_CLOEXEC);  // a separate open: flock sees another holder
  ASSERT_GE(theirs, 0);
  ASSERT_EQ(flock(theirs, LOCK_EX), 0);
  const uint64_t t0 = hostos_clock_mono_ms();
  errno = 0;
  EXPECT_EQ(hostos_flock_bounded(mine, LOCK_EX, 500), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  const uint64_t waited = hostos_clock_mono_ms() - t0;
  EXPECT_GE(waited, 500u);  // virtual time: the retries' sleeps advance it, nothing waits in real time
  // The wait may run past 500 ms by part of a retry's sleep, but not by 100 ms.
  EXPECT_LT(waited, 600u);
  ASSERT_EQ(flock(theirs, LOCK_UN), 0);
  EXPECT_EQ(hostos_flock_bounded(mine, LOCK_EX, 500), 0);
  // flock belongs to the open file, so asking again through the same descriptor succeeds at once,
  // even with a wait of 0.
  EXPECT_EQ(hostos_flock_bounded(mine, LOCK_EX, 0), 0) << "taken again by its holder";
  close(theirs);
  close(mine);
}

TEST_F(RundirTest, WritesStopAtTheCap) {
  int fd = hostos_open_file("/tmp/capped.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  // The cap limits the size of the file, not of one call: 10 bytes fit, then 6 of the next 10,
  // which makes 16. At the cap a write fails with EFBIG instead of returning 0.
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

// Files the product must not read in place are read whole into memory of its own, and refused with a reason
// that names what is wrong: a link, a FIFO (at once), a directory, a size out of bounds, a missing file.
TEST_F(RundirTest, TheCheckedReaderReadsWholeFilesAndNamesEachRefusal) {
  char path[512];
  ASSERT_EQ(hostos_path_mkparents("/misc/img/ok.bin", path, sizeof path), 0);
  const std::string dir = std::string(path).substr(0, std::string(path).rfind('/'));
  std::string content(70000, '\0');
  // 13 is odd, so the pattern runs through all 256 byte values, zeros and newlines included. The
  // result is therefore compared by length and not as a C string.
  for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 13 + 1);
  { std::ofstream(dir + "/ok.bin", std::ios::binary) << content; }
  { std::ofstream(dir + "/short.bin", std::ios::binary) << "abc"; }
  ASSERT_EQ(symlink((dir + "/ok.bin").c_str(), (dir + "/link.bin").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo.bin").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/sub.bin").c_str(), 0700), 0);

  void *data = nullptr;
  size_t len = 0;
  ASSERT_EQ(hostos_read_file("/misc/img/ok.bin", 1, content.size(), &data, &len), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(data), len), content);
  // On success the caller owns the buffer and frees it.
  free(data);

  // The bounds are inclusive: ok.bin has 70000 bytes and was read with a cap of 70000 above, while
  // 69999 is one too few. short.bin has 3 bytes against a least size of 4. Rows with a null text
  // check the code only.
  struct Case {
    const char *name;
    size_t min, cap;
    int err;
    const char *text;
  } cases[] = {
      {"/misc/img/link.bin", 1, 1 << 20, ELOOP, "a symbolic link"},
      {"/misc/img/fifo.bin", 1, 1 << 20, EINVAL, "not a regular file"},
      {"/misc/img/sub.bin", 1, 1 << 20, EISDIR, "a directory, not a regular file"},
      {"/misc/img/short.bin", 4, 1 << 20, ENODATA, "shorter than the least it may be"},
      {"/misc/img/ok.bin", 1, 69999, EFBIG, "larger than the limit"},
      {"/misc/img/missing.bin", 1, 1 << 20, ENOENT, nullptr},
      {"/misc/img/../img/ok.bin", 1, 1 << 20, EINVAL, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Values no successful read would leave, so the checks below prove that a refusal sets the
    // pointer to null and the length to 0.
    data = reinterpret_cast<void *>(0x1);
    len = 7;
    EXPECT_EQ(hostos_read_file(c.name, c.min, c.cap, &data, &len), c.err);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    if (c.text != nullptr) {
      EXPECT_STREQ(hostos_read_file_error(c.err), c.text);
    }
  }
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir + "/short.bin").c_str(), 65534, 65534), 0);
    // Three bytes lie well within 1 to 100, so the owner is the only thing left to refuse.
    EXPECT_EQ(hostos_read_file("/misc/img/short.bin", 1, 100, &data, &len), EPERM);
  }
}

}  // namespace
