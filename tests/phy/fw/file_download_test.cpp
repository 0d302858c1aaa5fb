// The firmware text file: block addresses, comments, batches of 32 lines, long lines, read errors.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "vega_test.h"

namespace {

using vegatest::VegaTest;

using vegatest::kMcuControl;

// Each test writes its firmware text under root(), downloads it to die 0, and then checks the
// result through the simulated device's hostos_ calls rather than through the driver's own return
// code alone.
class FileDownloadTest : public VegaTest {
 protected:
  // Opening with "w" truncates, so the table test can reuse one file name for every case. The
  // length comes from text.size(), so CRLF and non-ASCII bytes reach the file as given.
  std::string write_file(const std::string &name, const std::string &text) {
    const std::string path = root() + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
  }
  // Addresses are in bytes, so consecutive words of a block are 4 apart.
  uint32_t mcu(uint32_t addr) {
    uint32_t w = 0;
    hostos_retimer_mcu_read(0, addr, &w, 1);
    return w;
  }
};

// The built-in B image as a text file: every record an "@" line and one word per line.
std::string image_as_text(const uint32_t *image, uint32_t count) {
  // The image is a run of records: address, word count n, then n data words. Address lines end in
  // LF and data lines in CRLF, so the full image also exercises both line endings.
  std::string out = "# built-in image\n";
  char line[32];
  for (uint32_t i = 0; i < count;) {
    const uint32_t n = image[i + 1];
    snprintf(line, sizeof line, "@%x\n", image[i]);
    out += line;
    for (uint32_t k = 0; k < n; ++k) {
      snprintf(line, sizeof line, "%08x\r\n", image[i + 2 + k]);
      out += line;
    }
    // Skips the two header words and the n data words; a record with n = 3 at index 0 puts the
    // next one at 5.
    i += n + 2;
  }
  return out;
}

TEST_F(FileDownloadTest, ValidFileStartsTheApplication) {
  const std::string path = write_file("fw.txt", image_as_text(zidov_app_fw_image, zidov_app_fw_image_length));
  capture_stream();
  ASSERT_EQ(vega_mcu_download_firmware_from_file(0, path.c_str(), true), 0);
  EXPECT_EQ(vega_reg_read(0, vreg::fw_mode), 0xACC0);
  EXPECT_EQ(vega_check_firmware_version(0), 0);
  const std::string out = stream_text();
  EXPECT_NE(out.find("Starting App Code on die 0\n"), std::string::npos);
  // " - Done!\n" is 9 characters, so this demands that it be the very last output.
  EXPECT_EQ(out.substr(out.size() - 9), " - Done!\n");
}

struct FileCase {
  const char *name;
  std::string text;
  int rc;
  std::vector<std::pair<uint32_t, uint32_t>> words;  // MCU address, word expected
  uint64_t bursts;                                   // window address set-ups
  const char *log;
};

TEST_F(FileDownloadTest, LinesBlocksAndBatches) {
  // The digits are parsed as hex, so the last line, "32", is expected as 0x32. The comment plus 32
  // data lines make 33, one more than a batch holds: 31 words go out in the first burst and the
  // last word in a second.
  std::string batch = "# comment\n";
  for (int i = 0; i < 32; ++i) batch += std::to_string(i + 1) + "\n";
  // 8 digits and 292 spaces exceed one line read. The all-space remainder counts as a zero word,
  // which pushes the following 9 to offset 8.
  const std::string long_line = "12345678" + std::string(292, ' ') + "\n";
  const FileCase cases[] = {
      {"zero block address", "@0\n1\n", -1, {}, 0, "Block address is zero. Something wrong with the input image"},
      {"@ without digits", "@zz\n1\n", -1, {}, 0, "Block address is zero"},
      {"data before the first @", "a\nb\nc\n", -1, {{0, 0xa}, {4, 0xb}, {8, 0xc}}, 1, ""},
      {"blank line is a zero word", "@20000000\n5\n\n7\n", -1, {{0x20000000, 5}, {0x20000004, 0}, {0x20000008, 7}},
       1, ""},
      {"comments use batch lines", "@20000000\n" + batch, -1, {{0x20000000, 1}, {0x20000000 + 4 * 31, 0x32}}, 2, ""},
      {"a 300-character line is two", "@20000000\n" + long_line + "9\n", -1,
       {{0x20000000, 0x12345678}, {0x20000004, 0}, {0x20000008, 9}}, 1, ""},
      {"CRLF and 0x", "@0x20000100\r\n0x10\r\n", -1, {{0x20000100, 0x10}}, 1, ""},
      {"two blocks", "@20000000\n1\n2\n@20000100\n3\n", -1, {{0x20000004, 2}, {0x20000100, 3}}, 2, ""},
      {"binary bytes", std::string("@20000000\n\x01\xff\x80\n", 14), -1, {{0x20000000, 0}}, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_phyhost_ctl_reset();
    const std::string path = write_file("f.txt", c.text);
    // Taken after the reset and subtracted later, so only this case's address set-ups are counted.
    const uint64_t bursts = hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1);
    capture_stream();
    // Nothing here carries a descriptor, so a started MCU never reaches the application: -1 after the wait.
    EXPECT_EQ(vega_mcu_download_firmware_from_file(0, path.c_str(), false), c.rc);
    for (const auto &[addr, w] : c.words) EXPECT_EQ(mcu(addr), w) << std::hex << addr;
    EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1) - bursts, c.bursts);
    // An empty log means no message is checked. The first two cases both match "Block address is
    // zero", so a count of 1 relies on counting afresh for each case.
    if (*c.log) {
      EXPECT_EQ(log_count(c.log), 1u);
    }
    EXPECT_NE(stream_text().find(" - Done!\n"), std::string::npos);
  }
}

TEST_F(FileDownloadTest, CommentsOnlyWritesNothingAndStillStarts) {
  const std::string path = write_file("c.txt", "# one\n/ two\n");
  const uint64_t bursts = hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1);
  EXPECT_EQ(vega_mcu_download_firmware_from_file(0, path.c_str(), false), -1);  // no application in memory
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1), bursts);
  // After a start, bit 0x1000 is set and bit 0 is clear; the failed downloads below expect the
  // reverse.
  EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 0x1000);
  EXPECT_FALSE(hostos_retimer_peek(0, kMcuControl) & 1);
  EXPECT_EQ(log_count("Timed-out waiting for MCU to run Application code, timeout=2000 (ms)"), 1u);
}

TEST_F(FileDownloadTest, MissingFileAndReadErrorStopWithoutStarting) {
  capture_stream();
  const auto before = vegatest::traffic();
  EXPECT_EQ(vega_mcu_download_firmware_from_file(0, (root() + "/absent").c_str(), false), -1);
  EXPECT_EQ(vegatest::traffic().writes, before.writes) << "MCU untouched";
  EXPECT_EQ(log_count("Failed accessing the firmware [" + root() + "/absent] to download to the module"), 1u);
  // The closing text is printed even when the file can't be opened, and the exact comparison rules
  // out any start message.
  EXPECT_EQ(stream_text(), " - Done!\n");

  // A directory opens but every read fails: the stream's error state ends the download.
  const std::string dir = root() + "/dir";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(vega_mcu_download_firmware_from_file(0, dir.c_str(), false), -1);
  EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 1);
  EXPECT_FALSE(hostos_retimer_peek(0, kMcuControl) & 0x1000);
}

TEST_F(FileDownloadTest, VerifyMismatchNamesTheBurstAddress) {
  std::string text = "@20000000\n";
  for (int i = 0; i < 40; ++i) text += "11\n";
  const std::string path = write_file("v.txt", text);
  // Word 35 sits at 0x2000008c, in the second burst, which begins after 32 words at 0x20000080.
  // The message gives that burst start, not the failing word's address, and the value read back is
  // the complement of 0x11.
  hostos_retimer_fail_mcu_write(0, 0x20000000 + 4 * 35);
  capture_stream();
  EXPECT_EQ(vega_mcu_download_firmware_from_file(0, path.c_str(), true), -1);
  EXPECT_NE(stream_text().find("Data at address 20000080 does not match (programmed=11, read=ffffffee)!\n"),
            std::string::npos)
      << stream_text();
  EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 1);
}

}  // namespace
