// SPI flash operations against the simulated flash: the result of every operation code, image files (plain,
// gzip, short, badly named), dumps, the final reply and progress messages at the request server's reply path,
// FPD requests end to end through the FPD driver service, the upgrade queue and the flash thread, and the
// progress callback's percents and time-out extensions.
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <thread>

#include "fpd_files.h"
#include "fpd_fixture.h"
#include "hostos/clock/clock.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_inventory.h"
#include "qsfp/qsfp_cmis.h"

namespace {

using fpdtest::FpdDevTest;
using fpdtest::syslogs;
using invtest::traced;

// 0x40000 is 256 KiB, a quarter of the 1 MiB flash. The 1 MiB test images are therefore longer
// than one region, and checks of the flash contents compare just the first 256 KiB of an image.
constexpr uint32_t kRegion = 0x40000;  // the simulated regions' size
constexpr uint32_t kBackupStart = 0x80000;

// A flash-layout image of our own format: `size` bytes of a pattern followed by the CRC-32 trailer.
std::vector<uint8_t> image(uint32_t size, uint8_t seed, bool good_crc = true) {
  // The size argument leaves out the trailer, so image(1u << 20, 3) returns 1048580 bytes.
  std::vector<uint8_t> v(size);
  // The cast keeps the low byte, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, the pattern
  // runs through 256 different bytes before it repeats, and a different seed changes the byte at
  // each offset.
  for (uint32_t i = 0; i < size; ++i) v[i] = (uint8_t)(i * 7 + seed);
  uint32_t crc = (uint32_t)crc32(0L, v.data(), (uInt)v.size());
  // Flipping one bit of the trailer makes a certain mismatch while the pattern itself stays
  // intact, so a refusal can come from the CRC and not from the contents.
  if (!good_crc) crc ^= 1;
  const uint8_t *c = reinterpret_cast<const uint8_t *>(&crc);
  // The four trailer bytes go in as they lie in memory, in the byte order of the host.
  v.insert(v.end(), c, c + 4);
  return v;
}

std::string under_root(const std::string &platform_path) {
  char out[1024];
  return hostos_path_mkparents(platform_path.c_str(), out, sizeof out) == 0 ? out : "";
}

void put_file(const std::string &name, const std::vector<uint8_t> &bytes) {
  // A failed assertion here leaves this helper only. The calling test goes on and then fails again
  // at whatever needed the file.
  ASSERT_TRUE(optest::put_run_file(std::string(OPTICS_FW_IMAGE_DIR "/") + name, bytes.data(), bytes.size()));
}

void put_gz(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = under_root(std::string(OPTICS_FW_IMAGE_DIR "/") + name);
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, gz);
  // gzwrite returns the count of uncompressed bytes it took, or 0 on an error, so the comparison
  // is with the size of the input and not with the file's size.
  ASSERT_EQ((int)bytes.size(), gzwrite(gz, bytes.data(), (unsigned)bytes.size()));
  // Closing flushes the pending data and writes the gzip trailer, so the file is complete only
  // from here on.
  gzclose(gz);
}

std::vector<uint8_t> flash(uint32_t chip, uint32_t at, uint32_t n) {
  size_t size = 0;
  const uint8_t *f = hostos_card_fpd_flash(chip, &size);
  // The bytes are copied, so a result kept by a test does not change with later flash operations.
  // The caller must keep at + n within the chip's current size.
  return std::vector<uint8_t>(f + at, f + at + n);
}

size_t files_in(const char *platform_dir) { return optest::dir_entries(platform_dir); }

// A message a flash operation sent its request-server client, decoded: the final reply (count 1) or progress.
struct Done {
  // The decoded message keeps its plain number fields only: upgrade_replies clears its pointers
  // once the texts are copied to the strings below, so a Done can be moved and kept freely.
  vexl_upgrade_device_done msg{};
  uint32_t count = 0, request_id = 0;
  std::string errmsg, progress, flash_info, meta_text;
};

// A size of 0 still allocates one byte, so a null result means that memory ran out and not that a
// field was empty.
void *heap_alloc(uint64_t size, void *) { return calloc(1, size == 0 ? 1 : size); }
void heap_free(void *p, void *) { free(p); }

// The upgrade replies the server sent the client from message index `from` on.
std::vector<Done> upgrade_replies(uint32_t client, size_t from) {
  // The first call, without a buffer, gives the number of messages to make room for, and the
  // second fills the records. The index of a record is also the index by which its bytes are
  // fetched below.
  std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
  m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
  std::vector<Done> out;
  for (size_t i = from; i < m.size(); ++i) {
    // Messages to other clients, other request kinds and messages that are not replies are passed
    // over, so the result holds this client's upgrade replies in the order they were sent.
    if (m[i].client != client || m[i].kind != HOSTOS_OPTICS_SRV_REQ_upgrade_device || m[i].is_reply == 0) continue;
    std::vector<uint8_t> b(m[i].len);
    hostos_optics_srv_ctl_msg_bytes(i, b.data(), b.size());
    Done d;
    // The decoder takes memory for the variable-length fields through heap_alloc. It has to be
    // given back with the matching heap_free below, after the texts are copied out.
    EXPECT_EQ(0, vexl_upgrade_device_done_decode_ext(&d.msg, b.data(), b.size(), heap_alloc, nullptr, 0));
    d.count = m[i].count;
    d.request_id = m[i].req_id;
    for (auto [text, field] : {std::pair{&d.errmsg, d.msg.errmsg}, std::pair{&d.progress, d.msg.progress},
                               std::pair{&d.flash_info, d.msg.flash_info}, std::pair{&d.meta_text, d.msg.meta_text}})
      if (field != nullptr) *text = field;
    vexl_upgrade_device_done_free_ext(&d.msg, heap_free, nullptr, 0);
    // The free call above released what these pointers refer to. Clearing them keeps a moved or
    // copied Done from carrying dangling addresses.
    d.msg.errmsg = d.msg.progress = d.msg.flash_info = d.msg.meta_text = nullptr;
    d.msg.data = nullptr;
    out.push_back(std::move(d));
  }
  return out;
}

class FlashTest : public FpdDevTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it prepares the card and its operation sets, which the
    // tests use together with the client made here.
    FpdDevTest::SetUp();
    srv_ = std::make_unique<optest::SrvClient>(OPTICS_SRV_SCOPE_NODE);
    client_ = srv_->handle();
    ASSERT_NE(nullptr, client_);
  }
  void TearDown() override {
    // The client goes before the fixture beneath it is taken down. client_ was obtained from srv_
    // and must not be used after this.
    srv_.reset();
    FpdDevTest::TearDown();
  }
  // Runs one request-server operation on the test's thread (the thread body returns when it ends) and gives its
  // final reply.
  Done run(uint32_t dev, uint32_t op, const char *name, uint32_t flags = 0) {
    flash_cb *cb = optics_fpga_inst_get(card_->slot, dev);
    // The block has to be free before it is overwritten: a nonzero op marks an operation in
    // progress, and clearing the block under it would lose that operation's state.
    EXPECT_EQ(0, optics_fpga_flash_busy(card_->slot, dev, client_));
    // Clearing the whole block drops the percents, flags and image path of an earlier run, so each
    // call starts from the same state.
    memset(cb, 0, sizeof *cb);
    cb->client = client_;
    cb->request_id = 77;
    cb->dev = dev;
    cb->slot = card_->slot;
    cb->op = op;
    cb->flags = flags;
    // Without a name image_path stays null from the memset, which is how the tests reach the "No
    // ... filename provided" replies. Otherwise it points into the block's own path buffer.
    if (name != nullptr) {
      snprintf(cb->path, sizeof cb->path, "%s", name);
      cb->image_path = cb->path;
    }
    // The thread body below runs on this thread and returns when the operation ends, so the
    // messages for this client from this index on belong to this operation.
    const size_t before = hostos_optics_srv_ctl_msgs(nullptr, 0);
    optics_spi_flash_thread(cb);
    EXPECT_EQ(0u, cb->op) << "the block is idle again";
    Done last;
    size_t finals = 0;
    for (Done &d : upgrade_replies(srv_->id(), before)) {
      EXPECT_EQ(77u, d.request_id);
      // A count of 0 marks a progress message and any other count a final reply. Finals are
      // counted instead of stopping at the first one, so a second final reply would fail the check
      // below.
      if (d.count != 0) {
        ++finals;
        last = std::move(d);
      } else {
        // Progress texts pile up over successive runs. A test that looks at one operation's
        // progress, or expects none, clears progress_ before that run.
        progress_.push_back(d.progress);
      }
    }
    EXPECT_EQ(1u, finals) << "one final reply to the requesting client";
    EXPECT_EQ(dev, last.msg.device);
    EXPECT_EQ(op, last.msg.cmd);
    return last;
  }
  bool progressed(const std::string &text) const {
    // The text may be part of a longer message, and messages are not joined, so a text split over
    // two of them is not found.
    for (const std::string &p : progress_)
      if (p.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> progress_;
  std::unique_ptr<optest::SrvClient> srv_;
  optics_srv_client_handle_t *client_ = nullptr;
};

TEST_F(FlashTest, ProgrammingChecksTheImageAndReportsEachOutcome) {
  const std::vector<uint8_t> good = image(1u << 20, 3);
  put_file("good.bin", good);
  put_file("badcrc.bin", image(1u << 20, 3, false));
  put_file("short.bin", image(0x1000, 3));
  struct Row {
    const char *what, *file;
    uint32_t check_status, flags;
    int inject;  // program failure
    uint32_t status;
    const char *text;
    bool programmed;
  };
  // Flag 1 turns image check results 4 and 21 from a refusal into a programmed image, while result
  // 9 goes on without it. The injected error 5 is reported as status 2, with its cause in the
  // message text.
  const Row rows[] = {
      {"plain", "good.bin", 0, 0, 0, 0, "", true},
      {"CRC failure", "badcrc.bin", 0, 0, 0, 1, "image CRC check failed", false},
      {"invalid", "good.bin", 8, 0, 0, 8, "image is invalid", false},
      {"not for this device", "good.bin", 4, 0, 0, 4, "", false},
      {"not for this device, forced", "good.bin", 4, 1, 0, 0, "", true},
      {"older image goes on", "good.bin", 9, 0, 0, 0, "", true},
      {"up to date", "good.bin", 21, 0, 0, 21, "MIFPGA image is up to date, skipping upgrade ...", false},
      {"up to date, forced", "good.bin", 21, 1, 0, 0, "", true},
      {"programming error", "good.bin", 0, 0, 5, 2, "MIFPGA image programing error: injected program failure", false},
      {"short image", "short.bin", 0, 0, 0, 4, "File size mismatch", false},
      {"no name", nullptr, 0, 0, 0, 4, "No MIFPGA image filename provided for programming image", false},
      {"missing file", "none.bin", 0, 0, 0, 5, "Failed to open 'none.bin'", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Erasing before each row keeps the image programmed by an earlier row from being taken for
    // this row's work, which matters for the rows that expect no programming.
    memset(hostos_card_fpd_flash(0, nullptr), 0xff, 1u << 20);
    hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_CHECK_IMAGE, r.check_status);
    if (r.inject != 0) {
      // The last argument limits the failure to one call, so the rows that follow and the
      // verification after the loop run without it.
      ASSERT_EQ(0, hostos_card_fpd_ctl_fail(5, HOSTOS_CTL_ANY, r.inject, 0, 1));
    }
    progress_.clear();
    const Done d = run(0, OPTICS_FLASH_OP_PROGRAM, r.file, r.flags);
    EXPECT_EQ(r.status, d.msg.status);
    EXPECT_EQ(2u, d.msg.cmd);
    EXPECT_EQ(1u, d.msg.slot);
    EXPECT_EQ(1u, d.msg.image_running) << "device 0 and no backup loaded";
    EXPECT_NE(std::string::npos, d.errmsg.find(r.text)) << d.errmsg;
    // Both directions are checked with one comparison: the region must equal the start of the
    // image when the row programs, and must differ from it when the row is refused or fails.
    EXPECT_EQ(r.programmed, flash(0, 0, kRegion) == std::vector<uint8_t>(good.begin(), good.begin() + kRegion));
    if (r.inject != 0) {
      EXPECT_TRUE(progressed(" [FAILED!]\n"));
    }
  }
  // Verification after programming compares the region read back.
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_CHECK_IMAGE, 0);
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_PROGRAM, "good.bin", OPTICS_FLASH_FLAG_VERIFY).msg.status);
  EXPECT_TRUE(traced("optics", "MIFPGA image compare successful"));
}

// The card's reset gives erased flash of the chip's own size whatever wrote it since the last one: a program, a
// write through the flash's address, a chip set to another size.
TEST_F(FlashTest, TheCardsResetErasesTheFlashAgain) {
  put_file("good.bin", image(1u << 20, 3));
  const std::vector<uint8_t> erased(kRegion, 0xff);
  struct Row {
    const char *what;
    std::function<void()> write;
  };
  const Row rows[] = {
      {"programmed", [&] { EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_PROGRAM, "good.bin").msg.status); }},
      {"written through its address", [] { memset(hostos_card_fpd_flash(0, nullptr), 0x5a, kRegion); }},
      {"set to another size", [] { ASSERT_EQ(0, hostos_card_fpd_set_chip(0, 0x20, 0xba, 16, 0x1c, 0x1c)); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // This first reset gives each row the same start whatever the row before it did. The
    // simulation is then switched on and the operation sets taken again, as the fixture's set-up
    // does.
    hostos_card_ctl_reset();
    hostos_card_fpd_sim(1);
    take_ops();
    r.write();
    hostos_card_ctl_reset();
    size_t size = 0;
    ASSERT_NE(nullptr, hostos_card_fpd_flash(0, &size));
    // The third row sets a size exponent of 16, or 64 KiB, in place of 20, or 1 MiB. A size that
    // survived the reset would be smaller than the 256 KiB read below, so the size is checked as
    // well as the contents.
    EXPECT_EQ(size_t{1} << 20, size);
    EXPECT_EQ(erased, flash(0, 0, kRegion));
  }
}

// A compare reads the flash a block at a time: the read's progress still runs once over the whole region, in
// order, to 100 % once; a difference in a later block is reported at its offset in the region.
TEST_F(FlashTest, CompareReadsBlockByBlockWithProgressOverTheRegion) {
  constexpr uint32_t kBig = 1u << 20;  // the whole chip: four compare blocks
  // The region is widened from 256 KiB to the whole chip so that one compare spans several blocks.
  // With a single block, progress that restarted in each block would go unnoticed.
  ASSERT_EQ(0, hostos_card_fpd_set_region(0, "MIFPGA", 0, kBig));
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_CHUNK, 64u << 10);
  const std::vector<uint8_t> img = image(kBig, 11);
  put_file("img.bin", img);
  // Only the kBig pattern bytes are copied. The four trailer bytes of the file would not fit the 1
  // MiB chip and are no part of the comparison.
  memcpy(hostos_card_fpd_flash(0, nullptr), img.data(), kBig);
  static std::vector<std::pair<uint32_t, uint32_t>> reads;  // done, total of each read progress
  // The list is static because the callback is a lambda without captures, and it keeps its
  // contents between runs, so it is emptied before each use.
  reads.clear();
  optics_pd_fpd_input in{};
  in.progress_cb = [](void *cb, uint32_t phase, uint32_t done, uint32_t total) {
    // The regular callback runs first because it updates read_pct, which the next lines record. In
    // the other order each entry would hold the percent of the step before.
    optics_fpd_flash_progress_cb(cb, phase, done, total);
    const flash_cb *f = static_cast<const flash_cb *>(cb);
    if (phase == 2) reads.emplace_back(f->read_pct, 0);
  };
  optics_pd_fpd_output out{};
  // This call is made for the callback it installs. The returned operation sets are not stored,
  // and take_ops at the end of the test puts the regular callback back.
  ASSERT_EQ(0, optics_driver_pd_fpd_init(&in, &out));
  progress_.clear();
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_COMPARE, "img.bin", OPTICS_FLASH_FLAG_VERBOSE).msg.status);
  ASSERT_EQ(16u, reads.size()) << "one progress per 64 KiB chunk of the platform's reads";
  // The division drops the fraction: 1 * 100 / 16 is 6, then 12, 18 and 25 after the fourth chunk,
  // which ends the first 256 KiB block. Percents counted per block would show 100 there.
  for (size_t i = 0; i < reads.size(); ++i)
    EXPECT_EQ((uint32_t)((i + 1) * 100 / 16), reads[i].first) << "percent over the region, read " << i;
  size_t hundred = 0;
  for (const std::string &p : progress_) hundred += p.find("Read progress = 100%") != std::string::npos;
  EXPECT_EQ(1u, hundred) << "the region is read to its end once";
  EXPECT_TRUE(progressed("Image read progress = 50%"));

  // Offset 0x80001 is the second byte of the third 256 KiB block. Reading stops after that block,
  // which gives three blocks of four 64 KiB chunks, or 12 progress calls instead of 16.
  hostos_card_fpd_flash(0, nullptr)[0x80001] ^= 0x5a;
  reads.clear();
  const Done d = run(0, OPTICS_FLASH_OP_COMPARE, "img.bin");
  EXPECT_EQ(1u, d.msg.status);
  char want[128];
  // The image byte here is (0x80001 * 7 + 11) cut to 8 bits, which is 0x12, and the flash holds
  // 0x12 ^ 0x5a = 0x48. The offset in the message counts from the start of the region, not of the
  // block.
  snprintf(want, sizeof want, "Image verification failed at offset 0x80001, flash value = 0x%x, image value = 0x%x",
           img[0x80001] ^ 0x5a, img[0x80001]);
  EXPECT_NE(std::string::npos, d.errmsg.find(want)) << d.errmsg;
  EXPECT_EQ(12u, reads.size()) << "the read ends with the block that differs";
  take_ops();
}

TEST_F(FlashTest, GzipImagesGiveTheSameFlashAndLeaveNoTemporaryFile) {
  // Within the 1 MiB flash once decompressed (the layout and its trailer).
  const std::vector<uint8_t> img = image(1u << 19, 9);
  put_gz("img.bin.gz", img);
  put_gz("bad.bin.gz", image(1u << 19, 9, false));
  // A gzip stream starts with the bytes 0x1f 0x8b. This file has the first one right and the
  // second wrong, so it is named like a compressed image without being one.
  put_file("corrupt.gz", std::vector<uint8_t>(100, 0x1f));
  // One byte more than the chip holds. Zeros compress to a tiny file, so the size of the
  // compressed file cannot give the excess away and the limit has to act on the decompressed data.
  put_gz("huge.gz", std::vector<uint8_t>((1u << 20) + 1, 0));  // beyond the 1 MiB flash
  // A link planted in the temporary directory is never followed or touched.
  const std::string planted = under_root(OPTICS_FPD_TMP_DIR "/img.bin.1");
  // The link is dangling, and it must still be a link at the end of the test. Its name is close to
  // that of the decompressed image, and it counts as the one directory entry expected after each
  // run.
  ASSERT_EQ(0, symlink("/nonexistent/target", planted.c_str()));
  struct Row {
    const char *file;
    uint32_t status;
  };
  for (const Row r : {Row{"img.bin.gz", 0}, Row{"bad.bin.gz", 1}, Row{"corrupt.gz", 5}, Row{"huge.gz", 5}}) {
    SCOPED_TRACE(r.file);
    EXPECT_EQ(r.status, run(0, OPTICS_FLASH_OP_PROGRAM, r.file).msg.status);
    EXPECT_EQ(1u, files_in(OPTICS_FPD_TMP_DIR)) << "only the planted link is left";
  }
  // While it programs, the decompressed image is a regular file of mode 0600 beside the planted link.
  static std::string tmp_dir;
  // The results are static because the progress callback takes no captures. It is called while the
  // operation runs, which is the moment at which the temporary file can be seen.
  static std::vector<unsigned> modes;
  tmp_dir = planted.substr(0, planted.rfind('/'));
  modes.clear();
  optics_pd_fpd_input in{};
  in.progress_cb = [](void *cb, uint32_t phase, uint32_t done, uint32_t total) {
    if (DIR *d = opendir(tmp_dir.c_str())) {
      while (const dirent *e = readdir(d)) {
        struct stat st;
        // lstat looks at the entry itself and not at a link's target, so the planted link is not a
        // regular file and adds no mode to the list.
        if (e->d_name[0] != '.' && lstat((tmp_dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
          modes.push_back(st.st_mode & 0777);
      }
      closedir(d);
    }
    optics_fpd_flash_progress_cb(cb, phase, done, total);
  };
  optics_pd_fpd_output out{};
  ASSERT_EQ(0, optics_driver_pd_fpd_init(&in, &out));
  // The loop above has already programmed this same image, so without the erase the comparison
  // after this run could pass on old contents.
  memset(hostos_card_fpd_flash(0, nullptr), 0xff, 1u << 20);
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_PROGRAM, "img.bin.gz").msg.status);
  take_ops();
  EXPECT_EQ(flash(0, 0, kRegion), std::vector<uint8_t>(img.begin(), img.begin() + kRegion));
  ASSERT_FALSE(modes.empty()) << "a temporary file while programming";
  // The temporary file is sampled at each progress step, so the mode has to be 0600 throughout the
  // operation and not just at its end.
  EXPECT_EQ(std::vector<unsigned>(modes.size(), 0600u), modes);
  EXPECT_EQ(1u, files_in(OPTICS_FPD_TMP_DIR)) << "and gone after";
  struct stat st;
  ASSERT_EQ(0, lstat(planted.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  struct stat dir;
  // The file name x only serves to get a path in the temporary directory. Cutting it at the last
  // slash of the planted link's path leaves the directory itself, since both lie in the same
  // place.
  ASSERT_EQ(0, stat(under_root(OPTICS_FPD_TMP_DIR "/x").substr(0, planted.rfind('/')).c_str(), &dir));
  EXPECT_EQ(0700u, dir.st_mode & 0777);
}

TEST_F(FlashTest, NamesOutsideTheImageDirectoryAreRefusedAndNothingRuns) {
  put_file("good.bin", image(1u << 20, 1));
  const std::string real = under_root(OPTICS_FW_IMAGE_DIR "/good.bin");
  // The link points to a valid image inside the same directory, so its refusal with 22 comes from
  // its being a link and not from what it leads to.
  ASSERT_EQ(0, symlink(real.c_str(), under_root(OPTICS_FW_IMAGE_DIR "/link.bin").c_str()));
  struct Row {
    const char *name;
    uint32_t status;
  };
  // A bare name with shell characters is only a file name: no such file.
  for (const Row r : {Row{"a.gz; touch X", 5}, Row{"../good.bin", 22}, Row{"/etc/passwd", 22},
                      Row{"sub/good.bin", 22}, Row{"", 22}, Row{"link.bin", 22}, Row{"..", 22}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.status, run(0, OPTICS_FLASH_OP_PROGRAM, r.name).msg.status);
  }
  // access returns 0 when the file exists, which the conditional turns into 1 and so into a
  // failure.
  EXPECT_EQ(0, access(under_root("X").c_str(), F_OK) == 0 ? 1 : 0) << "nothing was executed";
  EXPECT_EQ(std::vector<uint8_t>(kRegion, 0xff), flash(0, 0, kRegion));
}

TEST_F(FlashTest, TheOtherOperations) {
  const std::vector<uint8_t> img = image(1u << 20, 5);
  put_file("img.bin", img);
  // The rows below verify and compare device 0 against this image, so the test stops here if it
  // was not programmed. Device 1 stays erased, hence the 0xff found at its offset 0.
  ASSERT_EQ(0u, run(0, OPTICS_FLASH_OP_PROGRAM, "img.bin").msg.status);
  struct Row {
    const char *what;
    uint32_t dev, op;
    const char *file;
    uint32_t status;
    const char *text;
  };
  const Row rows[] = {
      {"verify", 0, OPTICS_FLASH_OP_VERIFY, nullptr, 0, ""},
      {"compare equal", 0, OPTICS_FLASH_OP_COMPARE, "img.bin", 0, ""},
      {"compare other region", 1, OPTICS_FLASH_OP_COMPARE, "img.bin", 1, "Image verification failed at offset 0x0, flash value = 0xff"},
      {"compare without name", 0, OPTICS_FLASH_OP_COMPARE, nullptr, 4, "No MIFPGA image filename provided for comparing image"},
      {"op 6", 0, 6, nullptr, 4, "Unsupported command of 6 received for SPI operation"},
      {"op 9", 0, 9, nullptr, 4, "Unsupported command of 9 received for SPI operation"},
      {"op 10", 0, OPTICS_FLASH_OP_WRITE_ALL, nullptr, 4, "Unsupported command of 10 received for SPI operation"},
      {"no region", 5, OPTICS_FLASH_OP_VERIFY, nullptr, 18, "not supported for SPI flash map"},
      {"device action", 0, OPTICS_FLASH_OP_DEVICE_ACTION, nullptr, 0, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const Done d = run(r.dev, r.op, r.file);
    EXPECT_EQ(r.status, d.msg.status);
    EXPECT_NE(std::string::npos, d.errmsg.find(r.text)) << d.errmsg;
  }
  // A backup image behind an open DIP switch: the write-protect compare says so, the plain one does not.
  hostos_card_fpd_set_word(1, HOSTOS_CARD_FPD_W_DIP_POS, 1);
  // The same mismatch gives two results: 37 from the write-protect compare when the switch is
  // open, and plain 1 from the ordinary compare on the next line.
  EXPECT_EQ(37u, run(1, OPTICS_FLASH_OP_COMPARE_WP, "img.bin").msg.status);
  EXPECT_EQ(1u, run(1, OPTICS_FLASH_OP_COMPARE, "img.bin").msg.status);
  hostos_card_fpd_set_word(1, HOSTOS_CARD_FPD_W_WRITE_PROTECT, 1);
  const Done wp = run(1, OPTICS_FLASH_OP_PROGRAM, "img.bin");
  EXPECT_EQ(2u, wp.msg.status);
  EXPECT_EQ("Flash is hardware protected: as DIP Switch is OPEN", wp.errmsg);
  EXPECT_EQ(0u, wp.msg.image_running) << "device 1 is the backup, not running";

  // Erase, and its failure.
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_ERASE, nullptr).msg.status);
  EXPECT_EQ(std::vector<uint8_t>(kRegion, 0xff), flash(0, 0, kRegion));
  // The injected error is 5 but the reply carries 12, so a failed erase is reported under its own
  // status and does not pass the platform's error through.
  ASSERT_EQ(0, hostos_card_fpd_ctl_fail(6, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(12u, run(0, OPTICS_FLASH_OP_ERASE, nullptr).msg.status);

  // Device action: its error, and 95 without the operation.
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_ACTION_RC, 7);
  EXPECT_EQ(7u, run(0, OPTICS_FLASH_OP_DEVICE_ACTION, nullptr).msg.status);
  hostos_card_fpd_drop(0, 23);
  // The fixture holds copies of the operation sets. Without taking them again, the dropped
  // operation would still be present in the copy.
  take_ops();
  EXPECT_EQ(95u, run(0, OPTICS_FLASH_OP_DEVICE_ACTION, nullptr).msg.status);
}

TEST_F(FlashTest, MetadataShowInfoAndDumps) {
  // Three different values are used so that a reply with two of its fields swapped would not pass.
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_MD_V1, 11);
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_MD_V2, 22);
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_MD_V3, 33);
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_MD_FLAG, 1);
  hostos_card_fpd_set_text(0, 1, "built today");
  const Done md = run(0, OPTICS_FLASH_OP_GET_METADATA, nullptr);
  EXPECT_EQ(0u, md.msg.status);
  EXPECT_EQ(11u, md.msg.meta_first);
  EXPECT_EQ(22u, md.msg.meta_second);
  EXPECT_EQ(33u, md.msg.meta_third);
  EXPECT_EQ(1u, md.msg.meta_flag);
  EXPECT_EQ("built today", md.meta_text);
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_MD_STATUS, 15);
  EXPECT_EQ(15u, run(0, OPTICS_FLASH_OP_GET_METADATA, nullptr).msg.status);

  struct Info {
    uint8_t sr, mask;
    const char *line;
  };
  // The mask selects the protection bits of the status register. With mask 0x1c, 0x00 has none of
  // them set and means disabled, 0x1c has them all and means enabled, and 0x0c has two of three
  // and is called a wrong configuration. Mask 0 means not supported.
  for (const Info i : {Info{0x00, 0x00, "Block Protection: Disabled (Not Supported)"},
                       Info{0x00, 0x1c, "Block Protection: Disabled \n"},
                       Info{0x1c, 0x1c, "Block Protection: Enabled \n"},
                       Info{0x0c, 0x1c, "Block Protection: Enabled (wrong block protection config of 0xc)"}}) {
    SCOPED_TRACE(i.line);
    // The size exponent 20 stands for 2^20 bytes, which the information text shows as 1 MB.
    hostos_card_fpd_set_chip(0, 0x20, 0xba, 20, i.sr, i.mask);
    const Done d = run(0, OPTICS_FLASH_OP_SHOW_INFO, nullptr);
    EXPECT_EQ(0u, d.msg.status);
    EXPECT_NE(std::string::npos, d.flash_info.find(i.line)) << d.flash_info;
    EXPECT_NE(std::string::npos, d.flash_info.find("Device Size: 1 MB"));
    EXPECT_NE(std::string::npos, d.flash_info.find("DIP Switch Position: CLOSE"));
  }

  // Dumps go to new files of the dump directory only.
  memset(hostos_card_fpd_flash(0, nullptr), 0x5a, kRegion);
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_DUMP, "region.bin").msg.status);
  const std::string dumped = under_root(OPTICS_FW_DUMP_DIR "/region.bin");
  struct stat st;
  ASSERT_EQ(0, stat(dumped.c_str(), &st));
  EXPECT_EQ((off_t)kRegion, st.st_size);
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // This must follow the successful dump above, since it is that dump's file which makes the name
  // taken.
  EXPECT_EQ(5u, run(0, OPTICS_FLASH_OP_DUMP, "region.bin").msg.status) << "an existing name is refused";
  EXPECT_EQ(22u, run(0, OPTICS_FLASH_OP_DUMP, "../escape.bin").msg.status);
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_DUMP_ALL, "all.bin").msg.status);
  ASSERT_EQ(0, stat(under_root(OPTICS_FW_DUMP_DIR "/all.bin").c_str(), &st));
  EXPECT_EQ((off_t)(1u << 20), st.st_size);
  // An exponent of 32 means 4294967296 bytes, one more than the largest 32-bit number, so the size
  // would become 0 if it were cut to 32 bits.
  hostos_card_fpd_set_chip(0, 0x20, 0xba, 32, 0, 0);
  EXPECT_EQ(16u, run(0, OPTICS_FLASH_OP_DUMP_ALL, "big.bin").msg.status) << "a size the records cannot hold";
  EXPECT_EQ(4u, run(0, OPTICS_FLASH_OP_DUMP, nullptr).msg.status);
}

TEST_F(FlashTest, ProgressMessagesAndTheFinishedLine) {
  put_file("img.bin", image(1u << 20, 2));
  // Chunks of 64 KiB split the 256 KiB region into four callbacks, so the percents are 25, 50, 75
  // and 100.
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_CHUNK, 0x10000);
  run(0, OPTICS_FLASH_OP_PROGRAM, "img.bin", OPTICS_FLASH_FLAG_VERBOSE);
  EXPECT_TRUE(progressed(" > Programming MIFPGA image into SPI flash \n"));
  EXPECT_TRUE(progressed(" > Program progress = 25%\n"));
  EXPECT_TRUE(progressed(" > Program progress = 100%\n"));
  EXPECT_FALSE(progressed("finished in")) << "less than a second on the virtual clock";
  progress_.clear();
  run(0, OPTICS_FLASH_OP_ERASE, nullptr);
  EXPECT_TRUE(progressed(".")) << "plain progress is one character per callback";
  EXPECT_TRUE(progressed(" [DONE]\n"));
  progress_.clear();
  run(0, OPTICS_FLASH_OP_ERASE, nullptr, OPTICS_FLASH_FLAG_QUIET);
  EXPECT_TRUE(progress_.empty());

  // An operation of a whole second or more says how long it took: each chunk here takes 300 ms.
  optics_pd_fpd_input in{};
  in.progress_cb = [](void *cb, uint32_t phase, uint32_t done, uint32_t total) {
    // The clock moves before the regular callback runs. Four chunks add up to 1200 ms, which the
    // message gives as 1 second, the fraction being dropped.
    hostos_clock_advance_ms(300);
    optics_fpd_flash_progress_cb(cb, phase, done, total);
  };
  optics_pd_fpd_output out{};
  ASSERT_EQ(0, optics_driver_pd_fpd_init(&in, &out));
  progress_.clear();
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_PROGRAM, "img.bin", OPTICS_FLASH_FLAG_VERBOSE).msg.status);
  EXPECT_TRUE(progressed(" > Operation to program image finished in 1 seconds\n")) << "four chunks of 300 ms";
  take_ops();

  // Reads report on every 256th step only.
  flash_cb cb{};
  cb.client = client_;
  cb.request_id = 5;
  cb.flags = OPTICS_FLASH_FLAG_VERBOSE;
  const size_t before = hostos_optics_srv_ctl_msgs(nullptr, 0);
  // Of 1024 steps, 256 is 25 % and 512 is 50 %, and these two are multiples of 256. Steps 100, 255
  // and 257 send nothing but still update the percent in the block.
  for (uint32_t done : {100u, 255u, 256u, 257u, 512u}) optics_fpd_flash_progress_cb(&cb, 2, done, 1024);
  std::vector<std::string> reads;
  for (const Done &d : upgrade_replies(srv_->id(), before)) reads.push_back(d.progress);
  EXPECT_EQ((std::vector<std::string>{" > Image read progress = 25%\n", " > Image read progress = 50%\n"}), reads);
  EXPECT_EQ(50u, cb.read_pct) << "the percent follows every step";
}

// Programming reads the installed version and the cold-reset need of the device again.
TEST_F(FlashTest, ProgrammingRefreshesTheDevicesVersion) {
  usual_card();
  put_file("img.bin", image(1u << 20, 6));
  optics_fpd_data *f = dev(0);
  // The unread marker is set first, so the values 7 and 3 can only have come from a read made
  // after this point.
  f->installed_version[0] = f->installed_version[1] = OPTICS_FPD_VERSION_UNREAD;
  hostos_card_fpd_set_installed(0, 7, 3);
  hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_COLD_RESET, 1);
  EXPECT_EQ(0u, run(0, OPTICS_FLASH_OP_PROGRAM, "img.bin").msg.status);
  EXPECT_EQ(7u, f->installed_version[0]);
  EXPECT_EQ(3u, f->installed_version[1]);
  EXPECT_EQ(1u, f->cold_reset_needed);
}

// A module registering with the FPD driver service while a flash operation runs leaves that operation's block
// alone: the operation completes and answers its client.
TEST_F(FlashTest, AModuleRegisteredDuringAFlashOperationLeavesItsBlockAlone) {
  usual_card();
  put_file("img.bin", image(1u << 20, 8));
  // The block is filled by hand and not through run(), because the module has to register between
  // the filling of the block and the start of the operation.
  flash_cb *cb = optics_fpga_inst_get(card_->slot, 0);
  memset(cb, 0, sizeof *cb);
  cb->client = client_;
  cb->request_id = 77;
  cb->slot = card_->slot;
  snprintf(cb->path, sizeof cb->path, "img.bin");
  cb->image_path = cb->path;
  cb->op = OPTICS_FLASH_OP_PROGRAM;
  const flash_cb before = *cb;
  ASSERT_EQ(0, optics_fpd_port_enable(0, &ctrl_->optics[0]));
  // Without this check the comparison below would prove nothing, as a registration that never took
  // place leaves the block untouched too.
  ASSERT_NE(0u, dev(4)->drv_handle) << "the module registered";
  EXPECT_EQ(0, memcmp(&before, cb, sizeof before));
  const size_t from = hostos_optics_srv_ctl_msgs(nullptr, 0);
  optics_spi_flash_thread(cb);
  const std::vector<Done> replies = upgrade_replies(srv_->id(), from);
  ASSERT_FALSE(replies.empty());
  // The final reply is sent last, after the progress messages, so the last entry carries the
  // outcome.
  EXPECT_EQ(0u, replies.back().msg.status);
  EXPECT_EQ(1u, replies.back().count);
}

// The progress callback on its own: 64-bit percents on a large image, the extensions it asks for, and the FPD
// percent with the read-back weighting.
TEST_F(FlashTest, ProgressPercentsAndExtensionsOfALargeImage) {
  optics_fpd_data d{};
  fpd_drv_reg rec{};
  uint64_t handle = 0;
  ASSERT_EQ(0, fpd_drv_init(&rec, &handle));
  d.drv_handle = handle;
  d.upgrade_timeout = 600;
  flash_cb cb{};
  cb.fpd_request = 1;
  cb.fpd = &d;
  cb.flags = OPTICS_FLASH_FPD_FLAGS;
  // At 64 MiB, done * 100 reaches 6710886400, beyond the 32-bit limit of 4294967296. A 32-bit
  // product would wrap from 41 MiB on and make the percent fall, which the comparison with the
  // last value in the loop catches.
  const uint32_t total = 64u << 20;
  uint32_t last = 0;
  for (uint32_t done = 1u << 20; done <= total; done += 1u << 20) {
    optics_fpd_flash_progress_cb(&cb, 0, done, total);
    EXPECT_GE(cb.program_pct, last);
    last = cb.program_pct;
  }
  EXPECT_EQ(100u, cb.program_pct);
  // Programming counts for three quarters of the FPD percent and reading back for the rest, so 100
  // % programmed shows as 75. The full read reported below brings it to 100.
  EXPECT_EQ(75u, d.progress) << "programmed, not read back";
  uint32_t seconds = 0;
  EXPECT_EQ(3u, hostos_fpd_extensions(handle, &seconds)) << "at 20 %, at 50 % and at the end";
  EXPECT_EQ(600u, seconds);
  optics_fpd_flash_progress_cb(&cb, 2, total, total);
  EXPECT_EQ(100u, d.progress);
  optics_fpd_flash_progress_cb(&cb, 0, 5, 0);
  EXPECT_EQ(100u, d.progress) << "total 0 changes nothing";
  EXPECT_TRUE(traced("optics_err", "Flash progress CB, block is size is zero"));

  // A busy service is asked again at once, up to ten times.
  ASSERT_EQ(0, hostos_fpd_ctl_fail(HOSTOS_FPD_OP_EXTEND_TIMEOUT, HOSTOS_CTL_ANY, 11, 0, 3));
  optics_fpd_extend_timeout(&cb);
  EXPECT_EQ(4u, hostos_fpd_extensions(handle, nullptr));
  ASSERT_EQ(0, hostos_fpd_ctl_fail(HOSTOS_FPD_OP_EXTEND_TIMEOUT, HOSTOS_CTL_ANY, 11, 0, 10));
  optics_fpd_extend_timeout(&cb);
  EXPECT_EQ(4u, hostos_fpd_extensions(handle, nullptr));
  EXPECT_TRUE(traced("optics_err", "FPD::Failed to extend timeout for"));

  // A request-server operation never changes the FPD percent, nor sends an FPD request's progress to a client.
  cb.fpd_request = 0;
  // Step 1 of 2 would be 50 % of the programming. The percent staying at 7 shows that the callback
  // looks at fpd_request and not merely at whether an FPD record is attached.
  d.progress = 7;
  optics_fpd_flash_progress_cb(&cb, 0, 1, 2);
  EXPECT_EQ(7u, d.progress);
}

// An FPD request end to end: the service's download reaches the flash thread through the FPD client thread and
// the upgrade queue, and the outcome comes back through the download status callback.
TEST_F(FlashTest, AnFpdDownloadIsQueuedProgrammedAndReported) {
  usual_card();
  put_file("mifpga.bin", image(1u << 20, 4));
  optics_fpd_threads_start();
  ASSERT_NE(nullptr, optics_fpd_evm());
  optics_fpd_data *f = dev(0);
  // The state and the presence mark have to be set before the card initialisation, as the
  // fixture's registered_fpga does, for the device to be registered. The handle obtained there is
  // needed for the downloads.
  f->init_state = OPTICS_FPD_INIT_READY;
  optics_fpd_devs()->fpga_inst[0].present = 1;
  optics_fpd_card_init(ctx_);
  ASSERT_NE(0u, f->drv_handle);
  struct Row {
    const char *file;
    uint32_t check, state;
    int crc_status;  // the image check's status: 30, 33 and 34 say the upgrade is not needed
  };
  size_t reports = 0;
  for (const Row r : {Row{"mifpga.bin", 0, FPD_STATE_RLOAD_REQ, 0}, Row{"mifpga.bin", 21, FPD_STATE_UPGD_SKIP, 0},
                      Row{"missing.bin", 0, FPD_STATE_UPGD_FAIL, 0}, Row{"mifpga.bin", 0, FPD_STATE_UPGD_SKIP, 30},
                      Row{"mifpga.bin", 0, FPD_STATE_UPGD_SKIP, 33}, Row{"mifpga.bin", 0, FPD_STATE_UPGD_SKIP, 34},
                      Row{"mifpga.bin", 0, FPD_STATE_UPGD_FAIL, 31}}) {
    SCOPED_TRACE(testing::Message() << r.state << " " << r.crc_status);
    hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_CHECK_IMAGE, r.check);
    if (r.crc_status != 0) {
      // The failure is limited to one call, so it affects this row's image check and leaves the
      // next row's alone.
      ASSERT_EQ(0, hostos_card_fpd_ctl_fail(8, HOSTOS_CTL_ANY, r.crc_status, 0, 1));
    }
    ASSERT_EQ(0, hostos_fpd_download(f->drv_handle, r.file, 600, 2, 0, 0, 0));
    const size_t want = reports + (r.file[1] == 'i' ? 2 : 1);  // "Programming SPI Flash" first when it opens
    ASSERT_EQ(1, hostos_fpd_wait_statuses(want + (r.check == 21 ? 0 : 0), 5000));
    while (__atomic_load_n(&optics_fpga_inst_get(0, 0)->op, __ATOMIC_ACQUIRE) != 0) std::this_thread::yield();
    // The count is taken after the block has become idle, so the newest status, at index n - 1, is
    // the outcome and not the message sent at the start.
    const size_t n = hostos_fpd_statuses();
    uint32_t state = 0;
    ASSERT_EQ(0, hostos_fpd_status(n - 1, nullptr, &state, nullptr, 0));
    EXPECT_EQ(r.state, state);
    reports = n;
  }
  uint32_t first = 0;
  char text[64];
  ASSERT_EQ(0, hostos_fpd_status(0, nullptr, &first, text, sizeof text));
  EXPECT_EQ((uint32_t)FPD_STATE_UPGRADING, first);
  EXPECT_STREQ("Programming SPI Flash", text);
  EXPECT_EQ(0u, hostos_optics_srv_ctl_msgs(nullptr, 0)) << "FPD requests never message a request-server client";

  // No flash thread: aborted, and the block is idle for the next request.
  optics_workers_stop();  // the worker of the downloads above ends: this one needs a thread start
  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 0, 1));
  ASSERT_EQ(0, hostos_fpd_download(f->drv_handle, "mifpga.bin", 600, 2, 0, 0, 0));
  ASSERT_EQ(1, hostos_fpd_wait_statuses(reports + 1, 5000));
  ASSERT_EQ(0, hostos_fpd_status(reports, nullptr, &first, text, sizeof text));
  EXPECT_EQ((uint32_t)FPD_STATE_ABORT, first);
  EXPECT_STREQ("Failed to start SPI flash upgrade thread", text);
  EXPECT_EQ(0u, __atomic_load_n(&optics_fpga_inst_get(0, 0)->op, __ATOMIC_ACQUIRE));
  EXPECT_EQ(nullptr, optics_fpga_inst_get(0, 0)->image_path);

  // While an operation holds the block, a download is refused at once; one queued before the block became busy is
  // refused by the upgrade thread, and the running operation keeps its block.
  flash_cb *blk = optics_fpga_inst_get(0, 0);
  // Storing a nonzero op is enough to make the block look busy, and no operation has to run. The
  // release store pairs with the acquire loads of other threads.
  __atomic_store_n(&blk->op, (uint32_t)OPTICS_FLASH_OP_VERIFY, __ATOMIC_RELEASE);
  const size_t n = hostos_fpd_statuses();
  EXPECT_EQ(16, hostos_fpd_download(f->drv_handle, "mifpga.bin", 600, 2, 0, 0, 0));
  // The request is built by hand and put in the queue directly, because a download through the
  // service would be refused with 16 before it got there. This reaches the second check, in the
  // upgrade thread.
  flash_cb queued{};
  queued.fpd_request = 1;
  queued.op = OPTICS_FLASH_OP_PROGRAM;
  queued.flags = OPTICS_FLASH_FPD_FLAGS;
  queued.slot = card_->slot;
  queued.image_path = f->image_path;
  queued.fpd = f;
  const mqd_t q = osag_mq_open("/optics_fpd_upg", O_RDWR);
  ASSERT_NE((mqd_t)-1, q);
  // The queue carries a copy of the whole block, so the local variable may go away. The addresses
  // inside it still have to be valid when the upgrade thread reads them, which holds for f as it
  // lies in the device table.
  ASSERT_EQ(0, osag_mq_send(q, reinterpret_cast<const char *>(&queued), sizeof queued, 0));
  osag_mq_close(q);
  ASSERT_EQ(1, hostos_fpd_wait_statuses(n + 1, 5000));
  ASSERT_EQ(0, hostos_fpd_status(n, nullptr, &first, text, sizeof text));
  EXPECT_EQ((uint32_t)FPD_STATE_UPGD_FAIL, first);
  EXPECT_STREQ("Upgrade failed: flash operation busy", text);
  EXPECT_EQ((uint32_t)OPTICS_FLASH_OP_VERIFY, __atomic_load_n(&blk->op, __ATOMIC_ACQUIRE));
  // The block is made idle again by hand, because no operation is running that would do so at its
  // end.
  __atomic_store_n(&blk->op, 0u, __ATOMIC_RELEASE);

  uint32_t state = 0, progress = 0;
  EXPECT_EQ(0, hostos_fpd_state_get(f->drv_handle, &state, &progress));
  EXPECT_EQ(OPTICS_FPD_INIT_DONE, f->init_state);
}

TEST(FlashNames, OperationNames) {
  EXPECT_STREQ("get meta data", optics_fpga_op_name(1));
  EXPECT_STREQ("write entire flash image", optics_fpga_op_name(10));
  EXPECT_STREQ("compare image", optics_fpga_op_name(12));
  EXPECT_STREQ("unknown command", optics_fpga_op_name(13));
  // Codes 0 and 13 lie just outside the named range at either end, and both get the same fallback
  // text instead of a null pointer.
  EXPECT_STREQ("unknown command", optics_fpga_op_name(0));
  EXPECT_STREQ(QSFP_DD_CDB_IMAGE_DIR, OPTICS_FW_IMAGE_DIR) << "one image directory for modules and FPGAs";
}

}  // namespace

namespace {

TEST_F(FlashTest, ThreadsStartOnlyWithTheirQueueAndEventManager) {
  // The manager is process-wide: an earlier test of this program may have started it.
  void *const before = optics_fpd_evm();
  // The failure is tied to the key of this one event manager and to a single call, so the next
  // start-up attempt is not held up by it.
  ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("optics-fpd-levm"), ENOMEM, 0, 1));
  optics_fpd_threads_start();
  EXPECT_EQ(before, optics_fpd_evm()) << "no event manager: no threads";
  EXPECT_TRUE(traced("optics_err", "Failed to create Optics driver FPD LEVM"));
  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_MQ_OPEN, HOSTOS_CTL_ANY, EINVAL, 0, 1));
  optics_fpd_threads_start();
  EXPECT_EQ(before, optics_fpd_evm()) << "no new event manager and no threads without the queue";
  EXPECT_TRUE(traced("optics_err", "Failed to open message queue /optics_fpd_upg"));
  // A request left in the queue by an earlier run is dropped when the queue is made again.
  mq_attr attr{};
  // The attributes are the ones the start-up is expected to use, as the checks further down show:
  // 38 messages of the size of one flash block.
  attr.mq_maxmsg = 38;
  attr.mq_msgsize = OPTICS_FLASH_CB_SIZE;
  const mqd_t old = osag_mq_open("/optics_fpd_upg", O_RDWR | O_CREAT, 0770, &attr);
  ASSERT_NE((mqd_t)-1, old);
  flash_cb stale{};
  ASSERT_EQ(0, osag_mq_send(old, reinterpret_cast<const char *>(&stale), sizeof stale, 0));
  osag_mq_close(old);
  optics_fpd_threads_start();
  ASSERT_NE(nullptr, optics_fpd_evm());
  // Both threads are up (and done with their start-up traces) before the test's records are reset.
  while (!traced("optics", "Optics Driver FPD done. Blocking on levm") ||
         !traced("optics", "Thread FPD-Upgrade started"))
    std::this_thread::yield();
  const mqd_t q = osag_mq_open("/optics_fpd_upg", O_RDWR);
  mq_attr now{};
  ASSERT_EQ(0, osag_mq_getattr(q, &now));
  EXPECT_EQ(0, now.mq_curmsgs);
  EXPECT_EQ(38, now.mq_maxmsg);
  EXPECT_EQ((long)OPTICS_FLASH_CB_SIZE, now.mq_msgsize);
  osag_mq_close(q);
  struct rlimit files {};
  // The soft limit on open files must be 4096 after the threads start, or equal the hard limit
  // where the two are the same.
  getrlimit(RLIMIT_NOFILE, &files);
  EXPECT_TRUE(files.rlim_cur == 4096 || files.rlim_cur == files.rlim_max);
}

TEST(FlashNames, ThreadNamesKeepFifteenCharactersAndTraceWithDashes) {
  std::string os, traced_name;
  // The name is set on a thread of its own, so the thread that runs the remaining tests keeps its
  // name.
  std::thread t([&] {
    optics_set_thread_name("FPD Client Thread 20");
    char full[64];
    if (hostos_thread_full_name(pthread_self(), full, sizeof full) == 0) os = full;
    traced_name = optics_fpd_trace_thread_name();
  });
  // The strings are written by the other thread, so they may be read only after the join. The 20
  // characters given are cut to 15, as Linux holds a thread name in 16 bytes including the
  // terminator.
  t.join();
  EXPECT_EQ("FPD Client Thre", os);
  EXPECT_EQ("FPD-Client-Thre", traced_name);
}

}  // namespace
