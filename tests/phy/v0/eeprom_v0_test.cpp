// The older build's EEPROM: the text file written in whole 32-word blocks, the firmware's checksum verdicts, the
// invalidation after a failed programming, block writes through the staging buffer, and the SPI poll bound.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

using vegatest::VegaTest;

constexpr uint32_t kMode = 0x1ee061;

using vegatest::mbox_requests;

class EepromV0 : public VegaTest {
 protected:
  // An EEPROM word as the library reads it (most significant byte first).
  uint32_t eeprom_word(uint32_t addr) {
    uint8_t b[4] = {};
    EXPECT_EQ(hostos_retimer_eeprom_peek(0, addr, b, 4), 0);
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  }
  // A bootable image of n + 5 section words.
  std::vector<uint8_t> image(uint32_t n, uint32_t seed) {
    std::vector<uint32_t> a(n), b(5);
    for (uint32_t i = 0; i < n; ++i) a[i] = seed * 2654435761u + i * 40503u;
    for (uint32_t i = 0; i < 5; ++i) b[i] = seed + i;
    std::vector<uint8_t> out(hostos_retimer_eeprom_image_build(a.data(), static_cast<uint16_t>(n), b.data(), 5,
                                                               0x00130300, "m", nullptr, 0));
    hostos_retimer_eeprom_image_build(a.data(), static_cast<uint16_t>(n), b.data(), 5, 0x00130300, "m", out.data(),
                                      out.size());
    return out;
  }
};

// File words 1..n in hexadecimal; each is byte-reversed on its way to the EEPROM, so it reads back as itself.
std::string numbered_words(int n) {
  std::string text = "# words\n";
  char line[16];
  for (int i = 1; i <= n; ++i) {
    snprintf(line, sizeof line, "%x\n", static_cast<unsigned>(ZERUD_NTOHL(static_cast<uint32_t>(i))));
    text += line;
  }
  return text;
}

TEST_F(EepromV0, TextFileLastBlockIsWrittenWhole) {
  struct Case {
    const char *name;
    int words;
    std::vector<std::pair<uint32_t, uint32_t>> expect;  // EEPROM byte address, word read there
    std::string printed;
  };
  const Case cases[] = {
      {"40 words: the second block repeats words 8-31 of the first",
       40,
       {{0, 0x1}, {31 * 4, 0x20}, {128, 0x21}, {128 + 7 * 4, 0x28}, {128 + 8 * 4, 0x9}, {128 + 31 * 4, 0x20},
        {256, 0xffffffff}},
       "Programming EEPROM block at offset 0\n  1\n  2\n"},
      {"5 words: zeros behind them", 5, {{0, 0x1}, {4 * 4, 0x5}, {5 * 4, 0}, {31 * 4, 0}, {128, 0xffffffff}},
       "Programming EEPROM block at offset 0\n  1\n  2\n  3\n  4\n  5\n  Calculated checksum:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> erased(512, 0xff);
    hostos_retimer_eeprom_poke(0, 0, erased.data(), erased.size());
    const std::string path = write_file("ee.txt", numbered_words(c.words));
    capture_stream();
    // Not an image the firmware can check: the verification fails and header word 0 is erased afterwards.
    EXPECT_EQ(vega_mcu_download_eeprom_from_file(0, path.c_str()), -1);
    for (const auto &[addr, word] : c.expect) {
      if (addr == 0) continue;  // invalidated
      EXPECT_EQ(eeprom_word(addr), word) << "at " << addr;
    }
    EXPECT_EQ(eeprom_word(0), 0xffffffffu);
    const std::string out = stream_text();
    EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
    EXPECT_EQ(out.find("0x"), std::string::npos) << "one plain hexadecimal word a line";
  }
}

TEST_F(EepromV0, ProgrammedImageVerifiesAndDroppedPageInvalidates) {
  const auto bytes = image(200, 3);
  const std::string path = root() + "/image.txt";
  ASSERT_EQ(hostos_retimer_eeprom_text_file(path.c_str(), bytes.data(), bytes.size()), 0);
  const uint64_t t0 = hostos_clock_mono_ns();
  capture_stream();
  EXPECT_EQ(vega_mcu_download_eeprom_from_file(0, path.c_str()), 0);
  const uint64_t blocks = (bytes.size() + 127) / 128;
  EXPECT_GE(hostos_clock_mono_ns() - t0, blocks * 6000000u);   // 6 ms after every page write
  EXPECT_LT(hostos_clock_mono_ns() - t0, blocks * 10000000u);  // not the current build's 10 ms
  std::vector<uint8_t> back(bytes.size());
  hostos_retimer_eeprom_peek(0, 0, back.data(), back.size());
  EXPECT_EQ(back, bytes);
  const std::string out = stream_text();
  EXPECT_NE(out.find("  Calculated checksum: "), std::string::npos);
  EXPECT_EQ(log_count("[CRITICAL]"), 0u);

  // One page program dropped by the device (over an image of other words): the image is left unbootable.
  const auto other = image(200, 13);
  hostos_retimer_eeprom_poke(0, 0, other.data(), other.size());
  hostos_retimer_eeprom_fail_program(0, 2);
  EXPECT_EQ(vega_mcu_download_eeprom_from_file(0, path.c_str()), -1);
  EXPECT_EQ(eeprom_word(0), 0xffffffffu);
  uint32_t calc = 0, exp = 1;
  EXPECT_EQ(vega_mcu_eeprom_verify_with_checksum(0, 0, &calc, &exp), -1);
  EXPECT_EQ(log_count("EEPROM header is invalid"), 1u);

  // A file that opens but cannot be read (a directory): -1, and a bootable image there is invalidated too.
  hostos_retimer_eeprom_poke(0, 0, bytes.data(), bytes.size());
  EXPECT_EQ(vega_mcu_download_eeprom_from_file(0, root().c_str()), -1);
  EXPECT_EQ(eeprom_word(0), 0xffffffffu);
}

TEST_F(EepromV0, VerifyVerdicts) {
  auto good = image(20, 7);
  auto bad = good;
  bad[40] ^= 1;  // a section byte: the firmware's sum differs from the header's
  constexpr uint32_t running = 0x001B036E, oldest_upgrade_only = 0x000f028d;
  struct Case {
    const char *name;
    const std::vector<uint8_t> *eeprom;  // NULL: erased
    uint32_t version;                    // of the running firmware
    int fault;                           // mailbox fault on the verify request, 0: none
    uint32_t arg;
    int rc;
    bool outputs_set;  // the outputs carry the reply's words
    std::string logged;
    uint16_t mode_after;
  };
  const Case cases[] = {
      {"equal", &good, running, 0, 0, 0, true, "", 0xACC0},
      {"unequal", &bad, running, 0, 0, -1, true, "Calculated checksum differs from expected, calculated=0x", 0xACC0},
      {"bad status", &good, running, HOSTOS_RETIMER_MBOX_STATUS, 3, -1, true,
       "Return code from the verify command indicated failure: status=0x3, calc_checksum=0x", 0xACC0},
      {"foreign id", &good, running, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x77, -1, false, "", 0xACC0},
      {"wrong type", &good, running, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x0c, -1, false, "", 0xACC0},
      {"erased", nullptr, running, 0, 0, -1, false,
       "vega_mcu_eeprom_verify_with_checksum: [CRITICAL]EEPROM header is invalid", 0xACC0},
      {"firmware just new enough", &good, oldest_upgrade_only + 1, 0, 0, 0, true, "", 0xACC0},
      {"older firmware checks from boot upgrade", &good, oldest_upgrade_only, 0, 0, 0, true, "", 0xBCDD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_retimer_run_application(0, 20);
    hostos_retimer_set_versions(0, c.version, 0x0101);
    std::vector<uint8_t> erased(good.size(), 0xff);
    const std::vector<uint8_t> &content = c.eeprom ? *c.eeprom : erased;
    hostos_retimer_eeprom_poke(0, 0, content.data(), content.size());
    if (c.fault) hostos_retimer_mbox_fault(0, 0x0a, c.fault, c.arg, 1);
    hostos_phyhost_log_clear();
    uint32_t calc = 0x1234, exp = 0x5678;
    EXPECT_EQ(vega_mcu_eeprom_verify_with_checksum(0, 0, &calc, &exp), c.rc);
    if (c.outputs_set) {
      EXPECT_NE(calc, 0xffffffffu);
      EXPECT_EQ(calc == exp, c.eeprom == &good);
    } else {
      EXPECT_EQ(calc, 0xffffffffu);
      EXPECT_EQ(exp, 0u);
    }
    if (c.logged.empty())
      EXPECT_TRUE(logs().empty()) << logs().front();
    else
      EXPECT_EQ(log_count(c.logged), 1u);
    EXPECT_EQ(hostos_retimer_peek(0, kMode), c.mode_after);
    hostos_retimer_mbox_fault(0, 0x0a, 0, 0, 0);
  }
}

TEST_F(EepromV0, EepromSetThroughTheStagingBuffer) {
  hostos_retimer_mbox_staging(0, 0x5ffd0000, 1024 * 4);
  struct Case {
    uint32_t count;
    std::vector<uint32_t> chunks;  // words per block write
    std::string printed;
  };
  const Case cases[] = {
      {250, {250}, ""},
      {251, {251}, "Writing image to EEPROM on die 0\n|0    50    100|\n- Done!\n"},
      // A dash before each chunk whose marks grew (4, 8, 12 of 16), then the closing "- Done!".
      {1000, {252, 252, 252, 244}, "Writing image to EEPROM on die 0\n|0    50    100|\n---- Done!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<uint32_t> words(c.count);
    for (uint32_t i = 0; i < c.count; ++i) words[i] = 0x01020304u * (i + 1);
    const size_t from = hostos_retimer_mbox_request_count(0);
    capture_stream();
    ASSERT_EQ(vega_mcu_eeprom_set(0, 0x1000, words.data(), c.count), 0);
    const auto sets = mbox_requests(0x00, from), blocks = mbox_requests(0x04, from);
    ASSERT_EQ(blocks.size(), c.chunks.size());
    uint32_t done = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
      EXPECT_EQ(sets[k][0] & 0xffff, c.chunks[k] + 3) << "memory write header count";
      EXPECT_EQ(blocks[k][2], 0x1000 + 4 * done);
      EXPECT_EQ(blocks[k][3], 4 * c.chunks[k]);
      done += c.chunks[k];
    }
    std::vector<uint32_t> back(c.count);
    ASSERT_EQ(vega_mcu_eeprom_get(0, 0x1000, back.data(), c.count), 0);
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(ZERUD_NTOHL(back[i]), words[i]) << i;
    EXPECT_EQ(stream_text(), c.printed);
  }
  EXPECT_EQ(hostos_retimer_peek(0, kMode), 0xBCDD) << "left in boot upgrade";
}

TEST_F(EepromV0, EepromSetEdgeCounts) {
  // A staging buffer of no whole word: refused before any block moves.
  hostos_retimer_mbox_staging(0, 0x5ffd0000, 3);
  std::vector<uint32_t> words(65537);
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = i * 2654435761u;
  size_t from = hostos_retimer_mbox_request_count(0);
  EXPECT_EQ(vega_mcu_eeprom_set(0, 0, words.data(), 4), -1);
  EXPECT_TRUE(mbox_requests(0x04, from).empty());

  // 65,537 words: every one written (no 16-bit wrap of the count).
  hostos_retimer_eeprom_config(0, 512 * 1024, 256, 5000, 8);
  hostos_retimer_mbox_staging(0, 0x5ffd0000, 1024 * 4);
  from = hostos_retimer_mbox_request_count(0);
  capture_stream();
  ASSERT_EQ(vega_mcu_eeprom_set(0, 0, words.data(), static_cast<uint32_t>(words.size())), 0);
  uint32_t total = 0;
  for (const auto &b : mbox_requests(0x04, from)) total += b[3] / 4;
  EXPECT_EQ(total, 65537u);
  EXPECT_EQ(eeprom_word(4 * 65536), ZERUD_NTOHL(words[65536]));
}

TEST_F(EepromV0, SpiPollGivesUpAfterItsHundredAndFirstRead) {
  hostos_retimer_spi_rx_stall(0, 1000);
  const uint64_t reads = hostos_retimer_addr_count(0, 0x1ef802, 0);
  EXPECT_EQ(vega_spi_poll_rx_fifo(0), -1);
  EXPECT_EQ(hostos_retimer_addr_count(0, 0x1ef802, 0) - reads, 101u);
  EXPECT_EQ(hostos_retimer_addr_count(0, 0x1ef810, 0), 0u);
}

TEST_F(EepromV0, WriteSetupLeavesTheDirectionWordClear) {
  hostos_retimer_poke(0, 0x1ef80d, 0x8000);
  EXPECT_EQ(vega_spi_write_init(0, 5), 0);
  EXPECT_EQ(hostos_retimer_peek(0, 0x1ef80d), 0u);
  EXPECT_EQ(hostos_retimer_peek(0, 0x1ef80a), 1u);
  EXPECT_EQ(hostos_retimer_peek(0, 0x1ef814), 4u);
}

TEST_F(EepromV0, BlockRequestsAnswerFailuresAsTheOlderFirmwareDoes) {
  hostos_retimer_mbox_staging(0, 0x5ffd0000, 1024 * 4);
  hostos_retimer_mbox_fault(0, 0x04, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x09, 1);
  EXPECT_EQ(vega_mcu_eeprom_write_block(0, 0x5ffd0000, 0, 4), -1);
  EXPECT_TRUE(logs().empty()) << "the block write fails silently";
  hostos_retimer_mbox_fault(0, 0x06, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x09, 1);
  EXPECT_EQ(vega_mcu_eeprom_read_block(0, 0, 0x5ffd0000, 4), -1);
  EXPECT_EQ(log_count("vega_mcu_eeprom_read_block: [CRITICAL]Response message does not match\n"), 1u);
  hostos_retimer_mbox_fault(0, 0x06, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x33, 1);
  EXPECT_EQ(vega_mcu_eeprom_read_block(0, 0, 0x5ffd0000, 4), -1);
  EXPECT_EQ(log_count("vega_mcu_eeprom_read_block: [CRITICAL]Response ID does not match\n"), 1u);
}

}  // namespace
