// Restart memory: the marker segment that tells a restart from a first start, the EA segment of breakout flags,
// the restart data block, and the refusal of segments someone else could have forged.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// A segment as a sound run of the manager leaves it: the payload's first word, the rest zero, the header behind.
std::vector<uint8_t> sound_segment(size_t payload, uint64_t first_word = 0) {
  std::vector<uint8_t> seg(OPTICS_SHMEM_SEG_SIZE(payload), 0);
  memcpy(seg.data(), &first_word, std::min(sizeof first_word, payload));
  optics_shmem_hdr_fill(seg.data(), payload);
  return seg;
}

// A header with any fields, its check made as the layout makes it (CRC-32 of the first 12 bytes).
std::vector<uint8_t> with_header(size_t payload, uint32_t magic, uint16_t version, uint32_t payload_field,
                                 uint64_t first_word = 0) {
  std::vector<uint8_t> seg(OPTICS_SHMEM_SEG_SIZE(payload), 0);
  memcpy(seg.data(), &first_word, std::min(sizeof first_word, payload));
  optics_shmem_hdr h{magic, version, 16, payload_field, 0};
  h.check = (uint32_t)crc32(0L, reinterpret_cast<const Bytef *>(&h), 12);
  memcpy(seg.data() + OPTICS_SHMEM_HDR_OFF(payload), &h, sizeof h);
  return seg;
}

void plant_bytes(const char *platform, const std::vector<uint8_t> &bytes) {
  const std::string n = linux_name(platform);
  const int fd = open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << n;
  ASSERT_EQ((ssize_t)bytes.size(), pwrite(fd, bytes.data(), bytes.size(), 0));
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
  // The marker keeps its 8 bytes at offset 0; the header follows it, as it follows the EA segment's 128 bytes.
  const std::vector<uint8_t> marker = segment_bytes(kMarker0);
  ASSERT_EQ(24u, marker.size());
  EXPECT_EQ((std::vector<uint8_t>{0x53, 0x43, 0x49, 0x54, 0x50, 0x4f, 0x00, 0x00}),
            std::vector<uint8_t>(marker.begin(), marker.begin() + 8));
  EXPECT_EQ(sound_segment(8, OPTICS_RESTART_MAGIC), marker);
  EXPECT_EQ((std::vector<uint8_t>{'O', 'O', 'S', 'R', 1, 0, 16, 0, 8, 0, 0, 0}),
            std::vector<uint8_t>(marker.begin() + 8, marker.begin() + 20));
  EXPECT_EQ(sound_segment(128), segment_bytes(kEa0));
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
  std::vector<uint8_t> seen = segment_bytes(kEa0);
  seen.resize(128);
  EXPECT_EQ(want, seen);  // another process sees the flags at their offsets as they are written

  restart_process();
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(1u, ctx_->restart_flag);
  EXPECT_TRUE(optest::has_trace_line("optics", "EA shmem already exists"));
  EXPECT_TRUE(optest::has_trace_line("optics", "restart_flag=true"));
  EXPECT_EQ(want, std::vector<uint8_t>(ctx_->ea_shmem, ctx_->ea_shmem + 128));  // kept, not zeroed
}

TEST_F(ShmemTest, MarkerSegmentWithAnotherValueCountsAsFirstStart) {
  plant_bytes(kMarker0, sound_segment(8, 0));  // made whole but the marker never written
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(0u, ctx_->restart_flag);
  EXPECT_EQ(0, optics_shmem_damaged());
  EXPECT_EQ(sound_segment(8, OPTICS_RESTART_MAGIC), segment_bytes(kMarker0));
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

// The restart data block is zeroed memory of its own whose end meets an inaccessible page: the last byte can be
// written, the next one faults; a release unmaps it all.
TEST_F(ShmemTest, RestartDataBlockEndsAtAFenceAndGoesWithTheRelease) {
  ASSERT_EQ(0, optics_shmem_init());
  optics_restart_data *block = ctx_->restart_data;
  ASSERT_NE(nullptr, block);
  volatile uint8_t *first = reinterpret_cast<uint8_t *>(block);
  volatile uint8_t *last = first + sizeof *block - 1;
  EXPECT_EQ(0u, first[0] | first[sizeof *block / 2] | *last);
  *last = 0xa5;
  EXPECT_EQ(0xa5, *last);
  EXPECT_DEATH(last[1] = 1, "");

  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t first_page = (uintptr_t)first & ~(page - 1);
  const uintptr_t fence = ((uintptr_t)last + page) & ~(page - 1);
  unsigned char r;
  optics_shmem_release_local();
  EXPECT_EQ(nullptr, ctx_->restart_data);
  for (uintptr_t at : {first_page, fence}) {  // no longer mapped: mincore refuses the address
    errno = 0;
    EXPECT_EQ(-1, mincore(reinterpret_cast<void *>(at), page, &r));
    EXPECT_EQ(ENOMEM, errno);
  }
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
  plant_bytes(kEa0, sound_segment(128));
  plant_bytes(kMarker0, sound_segment(8, OPTICS_RESTART_MAGIC));
  ASSERT_EQ(0, optics_shmem_init());
  EXPECT_EQ(1u, ctx_->restart_flag);
  EXPECT_EQ(0, optics_shmem_damaged());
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

// What a crash or a full disk part-way through making a segment leaves, what an older layout or another program
// leaves, and bytes no run writes: the segment is moved aside for diagnosis and made afresh (a marker of a sound
// segment holding a value no run writes is overwritten), the start is a first start and says the memory was
// damaged, and the start after it finds its marker as after any crash.
TEST_F(ShmemTest, ADamagedSegmentIsMovedAsideAndTheNextStartIsNormal) {
  std::vector<uint8_t> torn = sound_segment(8, OPTICS_RESTART_MAGIC);
  torn[8 + 12] ^= 0x01;  // the check's low byte: one flipped bit of what was written
  std::vector<uint8_t> half_header = sound_segment(8);
  std::fill(half_header.begin() + 8 + 8, half_header.end(), 0);  // magic and version written, the rest not
  std::vector<uint8_t> foreign(24);
  for (size_t i = 0; i < foreign.size(); ++i) foreign[i] = (uint8_t)(i * 37 + 11);
  std::vector<uint8_t> grown = sound_segment(8, OPTICS_RESTART_MAGIC);
  grown.resize(32, 0);
  std::vector<uint8_t> old_marker(8);
  const uint64_t magic = OPTICS_RESTART_MAGIC;
  memcpy(old_marker.data(), &magic, 8);
  const char *const kAside = "; moved aside to /dev/optics_0_";
  struct Case {
    const char *name;
    const char *seg;
    std::vector<uint8_t> bytes;
    std::string says;  // the syslog line
    bool aside;        // the damaged bytes kept as "<segment>.damaged"
  } cases[] = {
      {"empty marker", kMarker0, {}, std::string("damaged (empty)") + kAside + "shmem.damaged", true},
      {"grown marker", kMarker0, grown, std::string("damaged (32 bytes where 24 are expected)") + kAside + "shmem",
       true},
      {"half-written EA segment", kEa0, std::vector<uint8_t>(64, 1),
       std::string("damaged (64 bytes where 144 are expected)") + kAside + "ea_shmem.damaged", true},
      {"marker of the layout without a header", kMarker0, old_marker,
       std::string("damaged (8 bytes without a header (an older layout))") + kAside + "shmem", true},
      {"EA segment of the layout without a header", kEa0, std::vector<uint8_t>(128, 0),
       std::string("damaged (128 bytes without a header (an older layout))") + kAside + "ea_shmem", true},
      {"sized but the header never written", kMarker0, std::vector<uint8_t>(24, 0),
       std::string("damaged (no header of ours (0x00000000 where 0x52534f4f is expected))") + kAside + "shmem",
       true},
      {"header written half", kMarker0, half_header, "damaged (header check 0x00000000 fails (torn or forged))",
       true},
      {"torn header", kMarker0, torn, "fails (torn or forged)", true},
      {"another program's bytes", kMarker0, foreign, "damaged (no header of ours (0x", true},
      {"another layout version", kMarker0, with_header(8, OPTICS_SHMEM_HDR_MAGIC, 2, 8, OPTICS_RESTART_MAGIC),
       "damaged (layout version 2 (header of 16 bytes) where 1 is expected)", true},
      {"EA header of another payload", kEa0, with_header(128, OPTICS_SHMEM_HDR_MAGIC, 1, 136),
       "damaged (header gives 136 bytes where 128 are expected)", true},
      {"marker of random bytes", kMarker0, sound_segment(8, 0x8899aabbccddeeffull),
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
    plant_bytes(c.seg, c.bytes);
    syslog_ctl_clear();
    ASSERT_EQ(0, optics_shmem_init());
    EXPECT_EQ(1, optics_shmem_damaged());
    EXPECT_EQ(0u, ctx_->restart_flag) << "a first start, never a restart read from damaged memory";
    ASSERT_EQ(1u, syslog_ctl_count());
    syslog_ctl_msg m;
    ASSERT_EQ(0, syslog_ctl_get(0, &m));
    const std::string text(m.text);
    EXPECT_EQ(0u, text.find(std::string("optics_driver: restart segment ") + c.seg + " damaged (")) << text;
    EXPECT_NE(std::string::npos, text.find(c.says)) << text;
    EXPECT_EQ(3, m.severity);
    const std::string aside = c.seg == kEa0 ? ea_aside : marker_aside;
    EXPECT_EQ(c.aside, std::filesystem::exists(linux_name(aside.c_str())));
    if (c.aside) {
      EXPECT_EQ(c.bytes, segment_bytes(aside.c_str())) << "kept as it was found";
    }
    EXPECT_EQ(sound_segment(8, OPTICS_RESTART_MAGIC), segment_bytes(kMarker0));
    EXPECT_EQ(sound_segment(128), segment_bytes(kEa0)) << "made afresh, or kept sound";

    restart_process();  // as after a crash
    ASSERT_EQ(0, optics_shmem_init());
    EXPECT_EQ(0, optics_shmem_damaged());
    EXPECT_EQ(1u, ctx_->restart_flag);
  }
}

// Whatever bytes a header has, the check names what is wrong or accepts exactly the header the layout writes.
TEST_F(ShmemTest, TheHeaderCheckAcceptsOnlyTheLayoutsOwnHeader) {
  for (size_t payload : {size_t{8}, size_t{OPTICS_EA_SHMEM_SIZE}, size_t{5}}) {
    SCOPED_TRACE(payload);
    std::vector<uint8_t> seg = sound_segment(payload);
    char why[128] = "x";
    EXPECT_EQ(1, optics_shmem_hdr_check(seg.data(), seg.size(), payload, why, sizeof why));
    EXPECT_STREQ("", why);
    for (size_t bit = 0; bit < 16 * 8; ++bit) {  // every single-bit change of the header is refused
      std::vector<uint8_t> bad = seg;
      bad[OPTICS_SHMEM_HDR_OFF(payload) + bit / 8] ^= (uint8_t)(1u << (bit % 8));
      EXPECT_EQ(0, optics_shmem_hdr_check(bad.data(), bad.size(), payload, why, sizeof why)) << bit;
      EXPECT_NE(0u, strlen(why));
    }
    EXPECT_EQ(0, optics_shmem_hdr_check(seg.data(), seg.size() - 1, payload, why, sizeof why));
    EXPECT_EQ(0, optics_shmem_hdr_check(seg.data(), seg.size(), payload + 8, why, sizeof why));
  }
  char tiny[4];
  EXPECT_EQ(0, optics_shmem_hdr_check(nullptr, 0, 8, tiny, sizeof tiny));
  EXPECT_STREQ("emp", tiny);
  EXPECT_EQ(0, optics_shmem_hdr_check(nullptr, 24, 8, nullptr, 0));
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
  EXPECT_EQ(sound_segment(128), segment_bytes(kEa0));  // the EA segment stays, emptied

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
