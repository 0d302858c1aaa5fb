// CDB command engine on the CMIS module simulator.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "../cmis/cmis_fixture.h"
#include "hostos/rundir/rundir.h"

namespace cmistest {
namespace {

// Starts each test with a port on a default module and an empty access log. run() sends one
// command through the driver's public entry, and the other helpers show what came of it: the
// caller's text, the command ids the module received and the step log on disk.
class CdbTest : public CmisTest {
 protected:
  void SetUp() override {
    CmisTest::SetUp();
    build();
    create();
    // Drops the accesses made while the port was created, so that log checks see the test's own
    // traffic.
    hostos_module_log_clear(mem());
  }

  std::string image_path(const std::string &name) {
    char p[512];
    EXPECT_EQ(hostos_path_mkparents((std::string(QSFP_DD_CDB_IMAGE_DIR) + "/" + name).c_str(), p, sizeof p), 0);
    return p;
  }
  // Writes an image and returns its bytes for comparison. With i * 7 alone the pattern would
  // repeat every 256 bytes and all 2048-byte blocks would look alike; i / 251 tells them apart:
  // byte 0 is 0, byte 2048 is 8. The temporary stream closes at the end of its statement, so the
  // file is complete on return.
  std::vector<uint8_t> put_image(const std::string &name, size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(i * 7 + i / 251);
    std::ofstream(image_path(name), std::ios::binary).write(reinterpret_cast<const char *>(v.data()), long(v.size()));
    return v;
  }

  // Resets the text and its length, so each call reports only its own messages. The record points
  // into text_ and len_, which is why they are members. file stays null for commands that need no
  // image.
  int run(uint32_t command, const char *file = nullptr) {
    text_.assign(4096, '\0');
    len_ = 0;
    info_ = cdb_cmd_info{};
    info_.command = command;
    info_.file_name = file;
    info_.result = text_.data();
    info_.result_size = uint32_t(text_.size());
    info_.result_len = &len_;
    return qsfp_module_cdb_cmd_execute(port, &info_);
  }
  std::string text() const { return std::string(text_.data(), len_); }
  std::vector<uint16_t> commands() {
    std::vector<uint16_t> ids(4096);
    // Cuts the vector to the number of ids the simulator returned.
    ids.resize(hostos_cmis_cdb_commands(mod, ids.data(), ids.size()));
    return ids;
  }
  // Gives an empty string if the log can't be opened, so a check for a message then fails instead
  // of crashing.
  std::string step_log() {
    char p[512];
    hostos_path(QSFP_DD_CDB_LOG_FILE, p, sizeof p);
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

  std::vector<char> text_;
  uint32_t len_ = 0;
  cdb_cmd_info info_{};
};

// The code is the ones' complement of the byte sum: 0x01 + 0x09 + 0x04 = 0x0E, inverted 0xF1.
TEST(CdbCheckCode, RunCommandIsF1) {
  cdb_cmd_block b{};
  b.cmd_id = 0x0109;
  b.lpl_len = 4;
  EXPECT_EQ(qsfp_dd_cdb_check_code(&b), 0xF1);
}

// Pins the record's layout for 64-bit pointers: the pointer after result_size at 32 is aligned to
// 40. A member added or moved before it shows up here.
TEST(CdbRecord, Layout) {
  EXPECT_EQ(offsetof(cdb_cmd_info, file_name), 16u);
  EXPECT_EQ(offsetof(cdb_cmd_info, result), 24u);
  EXPECT_EQ(offsetof(cdb_cmd_info, result_size), 32u);
  EXPECT_EQ(offsetof(cdb_cmd_info, result_len), 40u);
}

TEST_F(CdbTest, QueryReportsUnlocked) {
  EXPECT_EQ(run(0), 0);
  EXPECT_EQ(text(), "Firmware Download Feature Unlocked.Success, CDB query.CDB operation SUCCESS.");
  EXPECT_EQ(commands(), std::vector<uint16_t>{0x0000});
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(mod, &s);
  EXPECT_EQ(s.bad_checks, 0u);
  EXPECT_TRUE(has(step_log(), "Port 3 Success, CDB query."));
  EXPECT_TRUE(has(step_log(), "usec-"));
  EXPECT_TRUE(traced("cdb - CDB operation SUCCESS."));
}

TEST_F(CdbTest, QueryLongReplyClampedToPage) {
  // The first byte claims a 200-byte reply, more than the page can hold from offset 137 on.
  const uint8_t reply[3] = {200, 0, 0};
  hostos_cmis_cdb_set_query_reply(mod, reply, 3);
  EXPECT_EQ(run(0), 0);
  EXPECT_TRUE(has(text(), "Firmware Download Feature locked."));
  bool saw = false;
  for (size_t i = 0; i < hostos_module_log_size(mem()); ++i) {
    hostos_module_access a{};
    hostos_module_log_get(mem(), i, &a);
    if (a.dir == HOSTOS_MODULE_READ && a.page == 0x9F && a.offset == 137) {
      // 256 - 137 = 119 bytes are left up to the end of the page.
      EXPECT_EQ(a.len, 119u);
      saw = true;
    }
    if (a.dir == HOSTOS_MODULE_READ) {
      EXPECT_LE(a.offset + a.len, 256u);
    }
  }
  // Without this the test would pass even if the reply had never been read.
  EXPECT_TRUE(saw);
}

TEST_F(CdbTest, DownloadRunCommitReadsBackIdentical) {
  // A 16-byte vendor header, then 5000 bytes that go out as blocks of 2048, 2048 and 904 (0x388).
  auto img = put_image("fw.bin", 16 + 5000);
  EXPECT_EQ(run(406, "fw.bin"), 0) << text();
  // Called with a null buffer, the simulator returns the size; the second call fills the vector.
  std::vector<uint8_t> got(hostos_cmis_cdb_image(mod, nullptr, 0));
  hostos_cmis_cdb_image(mod, got.data(), got.size());
  EXPECT_EQ(got, std::vector<uint8_t>(img.begin() + 16, img.end()));
  std::vector<uint8_t> hdr(hostos_cmis_cdb_header(mod, nullptr, 0));
  hostos_cmis_cdb_header(mod, hdr.data(), hdr.size());
  EXPECT_EQ(hdr, std::vector<uint8_t>(img.begin(), img.begin() + 16));
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(mod, &s);
  EXPECT_EQ(s.image_size, img.size());
  EXPECT_EQ(s.blocks, 3u);
  EXPECT_EQ(s.complete, 1);
  EXPECT_EQ(s.runs, 1u);
  EXPECT_EQ(s.commits, 1u);
  EXPECT_EQ(s.bad_checks, 0u);
  // The order matters: 0x0101 starts the download, one 0x0104 goes out per block, 0x0107 completes
  // it, and only then come run (0x0109) and commit (0x010A).
  const std::vector<uint16_t> want{0x0041, 0x0100, 0x0102, 0x0101, 0x0104, 0x0104, 0x0104, 0x0107, 0x0109, 0x010A};
  EXPECT_EQ(commands(), want);
  EXPECT_TRUE(has(text(), "Last epl block download success.CDB command run executed.CDB command commit executed."
                          "CDB operation SUCCESS."));
  auto log = step_log();
  EXPECT_TRUE(has(log, "[Start] Port 3, epl_blk_addr 0x00000800, data_len 0x800"));
  EXPECT_TRUE(has(log, "[End] Port 3, epl_blk_addr 0x00001000, data_len 0x388"));
  EXPECT_TRUE(has(log, "a-major[2], a-minor[3], a-bld[0], a-bld[42]"));
  EXPECT_TRUE(traced("firmware download-run-cmt success cmd-id:406"));
  // The page select is back where the sequence found it.
  EXPECT_EQ(hostos_module_page_select(mem()), port->cur_page);
}

TEST_F(CdbTest, DownloadOnlyDoesNotRun) {
  // Exactly one full block after the header: no empty block may follow it.
  put_image("fw.bin", 16 + 2048);
  EXPECT_EQ(run(400, "fw.bin"), 0);
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(mod, &s);
  EXPECT_EQ(s.blocks, 1u);
  EXPECT_EQ(s.runs, 0u);
  EXPECT_EQ(s.complete, 1);
}

// With nothing after the header the download still goes through start and complete, and command
// 404 still runs the image.
TEST_F(CdbTest, ImageOfOnlyHeaderSendsNoBlock) {
  put_image("hdr.bin", 16);
  EXPECT_EQ(run(404, "hdr.bin"), 0) << text();
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(mod, &s);
  EXPECT_EQ(s.blocks, 0u);
  EXPECT_TRUE(has(text(), "Last epl block download success."));
  EXPECT_EQ(s.runs, 1u);
}

// All blocks arrive, but the module rejects the complete command. Run and commit must then not be
// sent, or the module would be told to start an image it did not accept.
TEST_F(CdbTest, FailedCompleteIsNeverRunOrCommitted) {
  put_image("fw.bin", 16 + 3000);
  hostos_cmis_cdb_fail(mod, 0x0107, 0x46, 0, 1);
  EXPECT_EQ(run(406, "fw.bin"), 22);
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(mod, &s);
  EXPECT_EQ(s.runs, 0u);
  EXPECT_EQ(s.commits, 0u);
  EXPECT_TRUE(has(text(), "Unable to send cdb complete download.CDB operation FAILED."));
}

TEST_F(CdbTest, FailedBlockStopsTheDownload) {
  put_image("fw.bin", 16 + 5000);
  // The third argument lets one 0x0104 pass before the failure. The image needs three blocks, so
  // seeing two shows that the driver stopped at the failed one.
  hostos_cmis_cdb_fail(mod, 0x0104, 0x46, 1, 1);
  EXPECT_EQ(run(406, "fw.bin"), 22);
  auto ids = commands();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0104), 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0107), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0109), 0);
  EXPECT_TRUE(has(text(), "CDB status not set.Failed, blk status unknown.Unable to download EPL.Unable to download epl "
                          "data.CDB operation FAILED."));
}

// text is the reason expected in the caller's buffer, ahead of the closing failure message.
struct FileCase {
  const char *name;
  const char *text;
};
class CdbFile : public CdbTest, public ::testing::WithParamInterface<FileCase> {};

// Every case gets the same set of files and asks for one of them by name.
TEST_P(CdbFile, Refused) {
  put_image("empty.bin", 0);
  put_image("real.bin", 100);
  // A link in the image directory to a real image is not followed.
  symlink(image_path("real.bin").c_str(), image_path("link.bin").c_str());
  // A FIFO is refused at once (a download that waited for a writer would hold its port for ever); so is an image
  // larger than any module's, before a byte of it is read (sparse: it costs the disk nothing).
  ASSERT_EQ(0, mkfifo(image_path("fifo.bin").c_str(), 0600));
  const int big = open(image_path("big.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(big, 0);
  // One byte over the limit.
  ASSERT_EQ(0, ftruncate(big, off_t{QSFP_DD_CDB_IMAGE_MAX} + 1));
  close(big);
  EXPECT_EQ(run(406, GetParam().name), 22);
  EXPECT_EQ(text(), std::string(GetParam().text) + "CDB operation FAILED.");
  // The file is judged before the module receives any CDB command.
  EXPECT_TRUE(commands().empty());
}

// A null name has its own message, while an empty one gets as far as the open and fails there.
// Files that open but have a size out of range report the size instead.
INSTANTIATE_TEST_SUITE_P(Cdb, CdbFile,
                         ::testing::Values(FileCase{nullptr, "File name unknown."}, FileCase{"", "File open error."},
                                           FileCase{"..", "File open error."},
                                           FileCase{"../optics_fw/real.bin", "File open error."},
                                           FileCase{"/etc/passwd", "File open error."},
                                           FileCase{"missing.bin", "File open error."},
                                           FileCase{"link.bin", "File open error."},
                                           FileCase{"fifo.bin", "File open error."},
                                           FileCase{"big.bin", "Invalid image size."},
                                           FileCase{"empty.bin", "Invalid image size."}));

// Each refusal of the file says why in the trace and the step log; the caller's text keeps its words.
TEST_F(CdbTest, ARefusedImageSaysWhyInTheStepLog) {
  put_image("real.bin", 100);
  symlink(image_path("real.bin").c_str(), image_path("link.bin").c_str());
  ASSERT_EQ(0, mkfifo(image_path("fifo.bin").c_str(), 0600));
  put_image("empty.bin", 0);
  for (const auto &[name, why] : std::vector<std::pair<std::string, std::string>>{
           {"link.bin", "a symbolic link"}, {"fifo.bin", "not a regular file"},
           {"empty.bin", "shorter than the least it may be"}, {"missing.bin", "No such file or directory"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(400, name.c_str()), 22);
    // The log is read whole and holds the earlier cases too, so the file name in the searched text
    // ties each reason to its own image.
    EXPECT_TRUE(has(step_log(), "Port 3 image " + name + " refused: " + why)) << step_log();
    EXPECT_TRUE(traced("cdb firmware image " + name + " refused: " + why, qsfp::os::kErr));
  }
}

// An image shorter than the vendor header the module asks for is refused before the download starts.
TEST_F(CdbTest, AnImageShorterThanTheVendorHeaderStartsNothing) {
  put_image("short.bin", 10);  // the module's header is 16 bytes
  EXPECT_EQ(run(406, "short.bin"), 22);
  // Unlike a refused file, this one may cost some commands, because the header length comes from
  // the module. So the test looks only for the start command and for stored image bytes.
  const std::vector<uint16_t> ids = commands();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0101), 0) << "no start";
  EXPECT_TRUE(has(text(), "Unable to read vendor payload.CDB operation FAILED."));
  EXPECT_EQ(hostos_cmis_cdb_image(mod, nullptr, 0), 0u);
}

// Another process rewrites the image in place (cuts it, then writes something shorter) once the download has
// begun: what reaches the module is the image as it was read, whole, and the download completes.
struct Rewrite {
  std::string path;
  // Counts selects of page 0xA0. Only the first one rewrites the file.
  int hooks = 0;
};

void rewrite_hook(void *ctx, uint8_t offset, uint32_t len, const uint8_t *buf) {
  auto *r = static_cast<Rewrite *>(ctx);
  if (offset != 127 || len != 1 || buf[0] != 0xA0 || r->hooks++ != 0) return;  // the first EPL page select
  // Cuts the same file instead of replacing it, so a reader that still had it open would see the
  // change.
  ASSERT_EQ(0, truncate(r->path.c_str(), 0));
  std::ofstream(r->path, std::ios::binary | std::ios::app) << "a newer image, much shorter";
}

TEST_F(CdbTest, AnImageRewrittenDuringTheDownloadIsWrittenAsItWasRead) {
  // Four blocks, the last of 9 bytes: the rewrite comes at the first, so the others are sent after
  // the file has changed.
  auto img = put_image("fw.bin", 16 + 3 * 2048 + 9);
  Rewrite r{image_path("fw.bin")};
  hostos_cmis_set_write_hook(mod, rewrite_hook, &r);
  const int rc = run(406, "fw.bin");
  // Cleared before the ASSERT below, which may leave the test early, because the hook points at r
  // on this stack.
  hostos_cmis_set_write_hook(mod, nullptr, nullptr);
  // Shows that the rewrite really took place during the download.
  ASSERT_GT(r.hooks, 0);
  EXPECT_EQ(rc, 0) << text();
  std::vector<uint8_t> got(hostos_cmis_cdb_image(mod, nullptr, 0));
  hostos_cmis_cdb_image(mod, got.data(), got.size());
  EXPECT_EQ(got, std::vector<uint8_t>(img.begin() + 16, img.end()));
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(mod, &s);
  EXPECT_EQ(s.image_size, img.size());
  EXPECT_EQ(s.complete, 1);
}

class CdbHeader : public CdbTest, public ::testing::WithParamInterface<int> {};

// The 300-byte file is longer than any length tried, so the refusal comes from the header length
// and not from a short image. Every access in the log, read or write, must also end within the 256
// bytes.
TEST_P(CdbHeader, TooLongRefusedWithinPage) {
  put_image("fw.bin", 300);
  hostos_cmis_cdb_set_header_len(mod, uint8_t(GetParam()));
  EXPECT_EQ(run(404, "fw.bin"), 22);
  auto ids = commands();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0101), 0);
  for (size_t i = 0; i < hostos_module_log_size(mem()); ++i) {
    hostos_module_access a{};
    hostos_module_log_get(mem(), i, &a);
    EXPECT_LE(a.offset + a.len, 256u);
  }
}

// 113 is the first length that doesn't fit, and 120 and 121 lie on either side of the LPL's own
// limit. With the 8 bytes that precede the header, 248 and 255 would wrap in a byte to 0 and 7 and
// could pass for short.
INSTANTIATE_TEST_SUITE_P(Cdb, CdbHeader, ::testing::Values(113, 120, 121, 248, 255));

TEST_F(CdbTest, LongestHeaderThatFitsWorks) {
  // The start command's LPL holds 120 bytes, 8 of them ahead of the vendor header, which leaves
  // 112.
  auto img = put_image("fw.bin", 112 + 500);
  hostos_cmis_cdb_set_header_len(mod, 112);
  EXPECT_EQ(run(404, "fw.bin"), 0) << text();
  std::vector<uint8_t> hdr(hostos_cmis_cdb_header(mod, nullptr, 0));
  hostos_cmis_cdb_header(mod, hdr.data(), hdr.size());
  EXPECT_EQ(hdr, std::vector<uint8_t>(img.begin(), img.begin() + 112));
}

TEST_F(CdbTest, SendRefusesLongLpl) {
  cdb_cmd_block b{};
  b.cmd_id = 0x0101;
  // One more than the 120 bytes an LPL can hold; the block must be refused before the module sees
  // a command.
  b.lpl_len = 121;
  EXPECT_EQ(qsfp_dd_cdb_cmd_send(port, &b, nullptr), 22);
  EXPECT_TRUE(commands().empty());
}

TEST_F(CdbTest, CheckCodeStatusReported) {
  hostos_cmis_cdb_fail(mod, 0x0109, 0x45, 0, 1);
  EXPECT_EQ(run(402), 22);
  // Each level adds its own message, from the status check out to the whole operation.
  EXPECT_EQ(text(), "CDB status not set.CheckCode error.Error, CDB command run not executed.CDB operation FAILED.");
}

TEST_F(CdbTest, NeverCompletingCommandCostsFiftySeconds) {
  hostos_cmis_cdb_fail(mod, 0x010A, 0, 0, 1);
  uint64_t t0 = hostos_clock_mono_ms();
  EXPECT_EQ(run(403), 22);
  // Compared for equality, so a change to the driver's number of polls or the wait between them
  // shows here.
  EXPECT_EQ(hostos_clock_mono_ms() - t0, 50000u);
  EXPECT_TRUE(has(text(), "CDB complete flag not set."));
  // 266 is 0x010A, the commit command, in decimal.
  EXPECT_TRUE(traced("CDB-ID 266,complete flag not set reg=0x0", qsfp::os::kErr));
}

TEST_F(CdbTest, SlowCompletionStillSucceeds) {
  hostos_cmis_cdb_set_delay(mod, 30000);
  EXPECT_EQ(run(402), 0);
}

// Messages are added whole or not at all. The 13 bytes already there and the next 25 make 38,
// which fits in 40 with the terminator; 22 more would not. A message that is left out doesn't
// change the return code.
TEST_F(CdbTest, NearlyFullResultBufferKeepsEarlierText) {
  char buf[40];
  std::memset(buf, 0, sizeof buf);
  std::strcpy(buf, "earlier text;");
  // The length goes in as well as out: the driver appends after the text it counts.
  uint32_t len = uint32_t(std::strlen(buf));
  cdb_cmd_info info{};
  info.command = 402;
  info.result = buf;
  info.result_size = sizeof buf;
  info.result_len = &len;
  EXPECT_EQ(qsfp_module_cdb_cmd_execute(port, &info), 0);
  // "CDB command run executed." (25) fits; "CDB operation SUCCESS." (22) does not.
  EXPECT_STREQ(buf, "earlier text;CDB command run executed.");
  EXPECT_EQ(len, std::strlen(buf));
}

TEST_F(CdbTest, UnknownCommandAndNullRecord) {
  EXPECT_EQ(run(999), 22);
  EXPECT_EQ(text(), "CDB operation FAILED.");
  // With no record there is nowhere to put a message, so only the return code tells of the
  // refusal.
  EXPECT_EQ(qsfp_module_cdb_cmd_execute(port, nullptr), 22);
}

// Monitoring reads on another thread move the page select all through a download; the image must still land
// on the EPL pages it was meant for.
TEST_F(CdbTest, DownloadWithInterleavedPollsReadsBackIdentical) {
  // 25 blocks, which gives the polls many page selects to fall between.
  auto img = put_image("fw.bin", 16 + 24 * 2048 + 77);
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    uint8_t b[8];
    while (!stop) {
      if (qsfp_port_read(port, 128, 0x11, 8, b) == 0) ++polls;
      if (qsfp_port_read(port, 128, 0x01, 8, b) == 0) ++polls;
      std::this_thread::yield();
    }
  });
  while (polls.load() == 0) std::this_thread::yield();
  // Taken once the poller is known to run, so that the difference below leaves out the reads made
  // before the download.
  int before = polls.load();
  int rc = run(406, "fw.bin");
  int during = polls.load() - before;
  stop = true;
  // Joined before the locals the thread uses go away.
  poller.join();
  EXPECT_EQ(rc, 0) << text();
  // If no poll got through, the comparison below would prove nothing about interleaving.
  EXPECT_GT(during, 0);
  std::vector<uint8_t> got(hostos_cmis_cdb_image(mod, nullptr, 0));
  hostos_cmis_cdb_image(mod, got.data(), got.size());
  EXPECT_EQ(got, std::vector<uint8_t>(img.begin() + 16, img.end()));
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(mod, &s);
  EXPECT_EQ(s.bad_checks, 0u);
}

// Deterministic twin: right after each EPL page select the simulator hands over to another thread that reads
// page 11h through the port's wrapper, and waits a while for it. Unless the download holds the port lock over
// its page select and writes, that read moves the page under the download.
struct Interleave {
  qsfp_port_ctx *port;
  // The hook raises request and the poller raises done after its read; equal counts mean no read
  // is outstanding.
  std::atomic<int> request{0}, done{0};
  std::atomic<bool> stop{false};
  // Needs no atomic: the poller doesn't touch it.
  int hooks = 0;
};

void interleave_hook(void *ctx, uint8_t offset, uint32_t len, const uint8_t *buf) {
  auto *x = static_cast<Interleave *>(ctx);
  // Takes selects of pages 0xA0 to 0xAF only, and at most 24 of them, to bound the time spent
  // waiting.
  if (offset != 127 || len != 1 || buf[0] < 0xA0 || buf[0] > 0xAF || x->hooks >= 24) return;
  if (x->done.load() != x->request.load()) return;  // the previous read is still waiting for the lock
  ++x->hooks;
  // fetch_add returns the old count, so adding 1 gives the number of this request.
  int want = x->request.fetch_add(1) + 1;
  // The wait must have an end. While the download holds the port lock the poller can't finish its
  // read, and the download can't go on until this hook returns.
  for (int i = 0; i < 20000 && x->done.load() < want; ++i) std::this_thread::yield();
}

TEST_F(CdbTest, DownloadWithPollAfterEachPageSelectReadsBackIdentical) {
  auto img = put_image("fw.bin", 16 + 6 * 2048 + 5);
  Interleave x;
  x.port = port;
  std::thread poller([&x] {
    uint8_t b[8];
    while (!x.stop) {
      if (x.done.load() < x.request.load()) {
        qsfp_port_read(x.port, 128, 0x11, 8, b);
        // Raised only after the read has returned, since the hook takes it as proof that the page
        // select has been moved.
        ++x.done;
      }
      std::this_thread::yield();
    }
  });
  hostos_cmis_set_write_hook(mod, interleave_hook, &x);
  int rc = run(404, "fw.bin");
  // Removed while x and the poller still exist, so no later write can call a hook with a dead
  // context.
  hostos_cmis_set_write_hook(mod, nullptr, nullptr);
  x.stop = true;
  poller.join();
  EXPECT_EQ(rc, 0) << text();
  // Makes sure at least one read was requested right after a page select.
  EXPECT_GT(x.hooks, 0);
  std::vector<uint8_t> got(hostos_cmis_cdb_image(mod, nullptr, 0));
  hostos_cmis_cdb_image(mod, got.data(), got.size());
  EXPECT_EQ(got, std::vector<uint8_t>(img.begin() + 16, img.end()));
}

}  // namespace
}  // namespace cmistest
