// Restart memory: the marker segment that tells a restart from a first start, the EA segment of breakout flags,
// the restart data block, and the refusal of segments someone else could have forged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_core.h"
#include "optics_shmem_internal.h"
#include "opticsmgr_test.h"

namespace {

// The segment's file in the run directory (its parent made, as a planter would).
std::string linux_name(const char *platform) {
  char buf[PATH_MAX];
  EXPECT_EQ(0, hostos_shm_name(platform, buf, sizeof buf));
  std::string path(buf);
  std::error_code ec;
  std::filesystem::create_directories(path.substr(0, path.rfind('/')), ec);
  return path;
}

// A segment made behind the manager's back, as another process (or user) could.
void plant(const char *platform, size_t size, mode_t mode, uint64_t first_word = 0, uid_t owner = 0) {
  const std::string n = linux_name(platform);
  const int fd = open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << n;
  ASSERT_EQ(0, ftruncate(fd, (off_t)size));
  if (size >= sizeof first_word) {
    ASSERT_EQ((ssize_t)sizeof first_word, pwrite(fd, &first_word, sizeof first_word, 0));
  }
  ASSERT_EQ(0, fchmod(fd, mode));
  if (owner != 0) {
    ASSERT_EQ(0, fchown(fd, owner, owner));
  }
  close(fd);
}

bool segment_stat(const char *platform, struct stat *st) {
  const std::string n = linux_name(platform);
  const int fd = open(n.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = fstat(fd, st) == 0;
  close(fd);
  return ok;
}

std::vector<uint8_t> segment_bytes(const char *platform) {
  struct stat st;
  if (!segment_stat(platform, &st)) return {};
  std::vector<uint8_t> out((size_t)st.st_size);
  const int fd = open(linux_name(platform).c_str(), O_RDONLY);
  EXPECT_EQ((ssize_t)out.size(), pread(fd, out.data(), out.size(), 0));
  close(fd);
  return out;
}

class ShmemTest : public optest::OpticsMgrTest {
 protected:
  void TearDown() override {
    optics_shmem_release_local();
    OpticsMgrTest::TearDown();
  }

  // A new process of the same instance: the records and mappings go, the segments stay.
  void restart_process() {
    optics_shmem_release_local();
    optics_driver_ctx_reset_records();
    ctx_->trace[OPTICS_TRACE_MAIN] = saved_trace(0);
    ctx_->trace[OPTICS_TRACE_ERR] = saved_trace(1);
  }
  ctrace_handle_t saved_trace(int which) {
    ctrace_handle_t h = nullptr;
    ctrace_open_internal(&h, which == 0 ? "optics" : "optics_err", 65536, 0xb02, "optics_driver_ctrace_dir", optest::kTraceFmt, 0);
    return h;
  }


};

constexpr char kMarker0[] = "/dev/optics_0_shmem";
constexpr char kEa0[] = "/dev/optics_0_ea_shmem";

TEST_F(ShmemTest, FirstStartCreatesBothSegmentsPrivateAndWritesTheMarker) {
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(0u, ctx_->restart_flag);
  ASSERT_NE(nullptr, ctx_->restart_data);
  ASSERT_NE(nullptr, ctx_->ea_shmem);
  EXPECT_GE(optics_shmem_restart_fd(), 0);

  for (const char *seg : {kMarker0, kEa0}) {
    struct stat st;
    ASSERT_TRUE(segment_stat(seg, &st)) << seg;
    EXPECT_EQ(0600u, st.st_mode & 0777) << seg;
    EXPECT_EQ(geteuid(), st.st_uid) << seg;
  }
  const std::vector<uint8_t> marker = segment_bytes(kMarker0);
  EXPECT_EQ((std::vector<uint8_t>{0x53, 0x43, 0x49, 0x54, 0x50, 0x4f, 0x00, 0x00}), marker);
  EXPECT_EQ(std::vector<uint8_t>(128, 0), segment_bytes(kEa0));
  EXPECT_TRUE(optest::has_trace_line("optics", "Creating the EA shmem the first time"));
  EXPECT_TRUE(optest::has_trace_line("optics", "Creating the shmem the first time"));
}

TEST_F(ShmemTest, EaSegmentBytesArePerPortAndSurviveARestart) {
  ASSERT_EQ(0, optics_shmem_init());
  ctx_->ea_shmem[0] = 1;
  ctx_->ea_shmem[17] = 1;
  ctx_->ea_shmem[127] = 1;
  std::vector<uint8_t> want(128, 0);
  want[0] = want[17] = want[127] = 1;
  EXPECT_EQ(want, segment_bytes(kEa0));  // another process sees the flags as they are written

  restart_process();
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(1u, ctx_->restart_flag);
  EXPECT_TRUE(optest::has_trace_line("optics", "EA shmem already exists"));
  EXPECT_TRUE(optest::has_trace_line("optics", "restart_flag=true"));
  EXPECT_EQ(want, std::vector<uint8_t>(ctx_->ea_shmem, ctx_->ea_shmem + 128));  // kept, not zeroed
}

TEST_F(ShmemTest, MarkerSegmentWithAnotherValueCountsAsFirstStart) {
  plant(kMarker0, 8, 0600, 0);  // created but the marker never written
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(0u, ctx_->restart_flag);
  EXPECT_EQ((std::vector<uint8_t>{0x53, 0x43, 0x49, 0x54, 0x50, 0x4f, 0x00, 0x00}), segment_bytes(kMarker0));
  EXPECT_TRUE(optest::has_trace_line("optics", "Mapped to the existing shmem"));
}

TEST_F(ShmemTest, SecondInitInOneProcessChangesNothing) {
  ASSERT_EQ(0, optics_shmem_init());
  optics_restart_data *block = ctx_->restart_data;
  uint8_t *ea = ctx_->ea_shmem;
  ctx_->restart_flag = 0;
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(block, ctx_->restart_data);
  EXPECT_EQ(ea, ctx_->ea_shmem);
  EXPECT_EQ(0u, ctx_->restart_flag);
  for (const char *t : {"EA shared mem already opened", "shared mem restart already opened", "shared mem already opened"})
    EXPECT_TRUE(optest::has_trace_line("optics", t)) << t;
}

TEST_F(ShmemTest, SegmentOthersCouldWriteOrAnotherUserOwnsIsRefused) {
  struct Case {
    const char *seg;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {kMarker0, 0666, 0},      // anyone could plant the marker
      {kMarker0, 0620, 0},      // group-writable
      {kEa0, 0602, 0},          // others could set breakout flags
      {kMarker0, 0600, 12345},  // another user's segment
      {kEa0, 0600, 12345},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.seg) + " mode " + std::to_string(c.mode) + " owner " + std::to_string(c.owner));
    hostos_shm_unlink_all();
    hostos_ctrace_ctl_reset();
    restart_process();
    const uint64_t forged = OPTICS_RESTART_MAGIC;
    plant(c.seg, std::strcmp(c.seg, kEa0) == 0 ? 128 : 8, c.mode, forged, c.owner);

    EXPECT_EQ(-1, optics_shmem_init());
    EXPECT_EQ(0u, ctx_->restart_flag);
    EXPECT_TRUE(optest::has_trace_line("optics_err", "shared mem open failed"));
    struct stat st;
    ASSERT_TRUE(segment_stat(c.seg, &st));  // left alone: neither reused, repaired nor removed
    EXPECT_EQ(c.mode, st.st_mode & 0777);
    EXPECT_EQ(c.owner == 0 ? geteuid() : c.owner, st.st_uid);
  }
}

TEST_F(ShmemTest, CorrectPreexistingMarkerIsReusedAsRestart) {
  plant(kEa0, 128, 0600, 0);
  plant(kMarker0, 8, 0600, OPTICS_RESTART_MAGIC);
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(1u, ctx_->restart_flag);
}

TEST_F(ShmemTest, OpenFailuresAreTracedAndLeaveNothingMapped) {
  struct Case {
    const char *name;
    bool plant_marker;
    size_t size;
    hostos_shm_fault fault;  // HOSTOS_SHM_FAULT_COUNT: none
    const char *err_line;
    bool outputs_reset;
    bool segment_stays;
  } cases[] = {
      {"fstat", true, 8, HOSTOS_SHM_FAULT_FSTAT, "fstat failed", true, true},
      {"ftruncate new", false, 0, HOSTOS_SHM_FAULT_FTRUNCATE, "ftruncate failed", true, false},
      {"mmap new", false, 0, HOSTOS_SHM_FAULT_MMAP, "mmap failed", true, false},
      {"open new", false, 0, HOSTOS_SHM_FAULT_OPEN, "shared mem open failed", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_shm_unlink_all();
    hostos_ctrace_ctl_reset();
    restart_process();
    if (c.plant_marker) plant(kMarker0, c.size, 0600, 0);
    if (c.fault != HOSTOS_SHM_FAULT_COUNT) hostos_shm_ctl_fail(c.fault, HOSTOS_CTL_ANY, EIO, 0, 1);
    int fd = 77;
    void *map = reinterpret_cast<void *>(0x1);
    int created = -1;
    EXPECT_EQ(-1, optics_shmem_open_or_create(kMarker0, 8, &fd, &map, &created));
    EXPECT_TRUE(optest::has_trace_line("optics_err", c.err_line));
    if (c.outputs_reset) {
      EXPECT_EQ(-1, fd);
      EXPECT_EQ(nullptr, map);
    } else {
      EXPECT_EQ(77, fd);
      EXPECT_EQ(reinterpret_cast<void *>(0x1), map);
    }
    EXPECT_EQ(-1, created);
    struct stat st;
    EXPECT_EQ(c.segment_stays, segment_stat(kMarker0, &st));
    if (c.fault != HOSTOS_SHM_FAULT_COUNT) hostos_shm_ctl_fail(c.fault, HOSTOS_CTL_ANY, 0, 0, 0);
  }
}

// What a crash or a full disk part-way through making a segment leaves (and bytes no run writes): the segment is
// moved aside for diagnosis and made afresh, the start is a first start and says the memory was damaged, and the
// start after it finds its marker as after any crash.
TEST_F(ShmemTest, ADamagedSegmentIsMovedAsideAndTheNextStartIsNormal) {
  struct Case {
    const char *name;
    const char *seg;
    size_t size;
    uint64_t first_word;
    const char *says;  // the syslog line
    bool aside;              // the damaged bytes kept as "<segment>.damaged"
  } cases[] = {
      {"empty marker", kMarker0, 0, 0,
       "optics_driver: restart segment /dev/optics_0_shmem damaged (empty); moved aside to "
       "/dev/optics_0_shmem.damaged",
       true},
      {"grown marker", kMarker0, 16, OPTICS_RESTART_MAGIC,
       "optics_driver: restart segment /dev/optics_0_shmem damaged (16 bytes where 8 are expected); moved aside to "
       "/dev/optics_0_shmem.damaged",
       true},
      {"half-written EA segment", kEa0, 64, 0,
       "optics_driver: restart segment /dev/optics_0_ea_shmem damaged (64 bytes where 128 are expected); moved "
       "aside to /dev/optics_0_ea_shmem.damaged",
       true},
      {"marker of random bytes", kMarker0, 8, 0x8899aabbccddeeffull,
       "optics_driver: restart segment /dev/optics_0_shmem damaged (holds 0x8899aabbccddeeff, neither 0 nor the "
       "marker); overwritten",
       false},
  };
  const std::string marker_aside = std::string(kMarker0) + ".damaged";
  const std::string ea_aside = std::string(kEa0) + ".damaged";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_shm_unlink_all();
    std::filesystem::remove(linux_name(marker_aside.c_str()));
    std::filesystem::remove(linux_name(ea_aside.c_str()));
    restart_process();
    plant(c.seg, c.size, 0600, c.first_word);
    syslog_ctl_clear();
    ASSERT_EQ(0, optics_shmem_init());
    EXPECT_EQ(1, optics_shmem_damaged());
    EXPECT_EQ(0u, ctx_->restart_flag) << "a first start, never a restart read from damaged memory";
    ASSERT_EQ(1u, syslog_ctl_count());
    syslog_ctl_msg m;
    ASSERT_EQ(0, syslog_ctl_get(0, &m));
    EXPECT_EQ(0, std::strncmp(c.says, m.text, std::strlen(c.says))) << m.text;
    EXPECT_EQ(3, m.severity);
    const std::string aside = c.seg == kEa0 ? ea_aside : marker_aside;
    struct stat st;
    EXPECT_EQ(c.aside, segment_stat(aside.c_str(), &st));
    if (c.aside) {
      EXPECT_EQ((off_t)c.size, st.st_size) << "kept as it was found";
    }
    EXPECT_EQ(OPTICS_RESTART_MAGIC, *reinterpret_cast<const uint64_t *>(segment_bytes(kMarker0).data()));
    if (c.seg == kEa0) {
      EXPECT_EQ(std::vector<uint8_t>(128, 0), segment_bytes(kEa0)) << "made afresh";
    }

    restart_process();  // as after a crash
    ASSERT_EQ(0, optics_shmem_init());
    EXPECT_EQ(0, optics_shmem_damaged());
    EXPECT_EQ(1u, ctx_->restart_flag);
  }
}

TEST_F(ShmemTest, DeleteRemovesTheMarkerAndClearsTheEaFlags) {
  // Never opened: only the EA content would be cleared, and there is none.
  optics_shmem_delete();
  EXPECT_EQ(0u, ctrace_ctl_line_count("optics"));

  ASSERT_EQ(0, optics_shmem_init());
  ctx_->ea_shmem[3] = 1;
  optics_shmem_delete();
  struct stat st;
  EXPECT_FALSE(segment_stat(kMarker0, &st));
  EXPECT_EQ(-1, optics_shmem_restart_fd());
  EXPECT_TRUE(optest::has_trace_line("optics", "Unmmaped restart_magic_p"));
  EXPECT_TRUE(optest::has_trace_line("optics", "Deleted restart_magic_p"));
  EXPECT_EQ(std::vector<uint8_t>(128, 0), segment_bytes(kEa0));  // the EA segment stays, emptied

  restart_process();
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(0u, ctx_->restart_flag);  // after a clean shutdown the next start is a first start
}

TEST_F(ShmemTest, SegmentNamesFollowTheInstance) {
  ctx_->instance_valid = 1;
  ctx_->instance = 7;
  ASSERT_EQ(0, optics_shmem_init());
  struct stat st;
  EXPECT_TRUE(segment_stat("/dev/optics_7_shmem", &st));
  EXPECT_TRUE(segment_stat("/dev/optics_7_ea_shmem", &st));
  EXPECT_FALSE(segment_stat(kMarker0, &st));
}

}  // namespace
