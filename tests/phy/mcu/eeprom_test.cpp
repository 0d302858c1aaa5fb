// The SPI EEPROM: direct programming from a text file, the firmware's checksum, the metadata text, block
// transfers through the staging buffer, and the boot loader's boot from the programmed image.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"
#include <gtest/gtest.h>

namespace {

using vegatest::VegaTest;

// Checks the library's EEPROM paths against a simulated device whose bytes the tests can read and
// write behind the library's back. A text file is byte-reversed, programmed in 128-byte blocks and
// then verified by the firmware's checksum; on failure header word 0 is erased so that nothing
// boots. Block transfers go through a staging buffer in mailbox requests, which the tests read
// back from the recorded traffic. The firmware mode, the log and the simulated clock persist
// within a test, so looped cases restore the mode or count from a snapshot. EepromTest and
// EepromV0 cover two builds that differ in padding, delays and messages.
class EepromTest : public VegaTest {
 protected:
  std::string write_file(const char *name, const std::string &text) {
    const std::string path = root() + "/" + name;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed open is only
    // recorded and the guard below keeps fputs off a null stream.
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f) {
      fputs(text.c_str(), f);
      fclose(f);
    }
    return path;
  }
  std::vector<uint8_t> eeprom(uint32_t addr, size_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_EQ(hostos_retimer_eeprom_peek(0, addr, b.data(), n), 0);
    return b;
  }
  // Bytes 78 56 34 12 read back as 0x78563412. The cast on the first byte keeps a value of 0x80 or
  // more from being shifted into the sign bit of an int.
  uint32_t eeprom_word(uint32_t addr) {
    const auto b = eeprom(addr, 4);
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  }
  std::vector<uint8_t> image(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, uint32_t version,
                             const char *meta) {
    // Built in two passes: with a null buffer the builder only returns the size, and the second
    // call, given the same arguments, fills the vector. Section lengths are narrowed to 16 bits,
    // so a section must stay below 65536 words.
    std::vector<uint8_t> out(hostos_retimer_eeprom_image_build(a.data(), static_cast<uint16_t>(a.size()), b.data(),
                                                               static_cast<uint16_t>(b.size()), version, meta,
                                                               nullptr, 0));
    hostos_retimer_eeprom_image_build(a.data(), static_cast<uint16_t>(a.size()), b.data(),
                                      static_cast<uint16_t>(b.size()), version, meta, out.data(), out.size());
    return out;
  }
  // Requests of one type the firmware received from request index from on, in order.
  static std::vector<std::vector<uint32_t>> requests(uint8_t type, size_t from = 0) {
    return vegatest::mbox_requests(type, from);
  }
  vega_bootloader_status_t boot_status() {
    vega_bootloader_status_t st{};
    EXPECT_EQ(vega_bootloader_status_query(0, &st), 0);
    return st;
  }
  std::vector<uint32_t> section(size_t n, uint32_t seed) {
    std::vector<uint32_t> w(n);
    // Unsigned arithmetic wraps by definition. The seed shifts every word of the section, so two
    // images of equal size but different seeds differ in each section word, which makes a page
    // that was not written visible.
    for (size_t i = 0; i < n; ++i) w[i] = seed * 2654435761u + static_cast<uint32_t>(i) * 40503u;
    return w;
  }
};

VEGA_CURRENT_TEST_F(EepromTest, TextFileProgramsBlocksOf128BytesWithTheirPrintout) {
  std::string text = "# forty words\n12345678\n\n@100\n/ comment\n";
  // The decimal digits are read as hexadecimal, so 33 becomes 0x33. With 0x12345678 at index 0 and
  // zeros at 1 and 2, the value made from i lands at index i - 1, which gives 40 words; 0x33 is
  // index 32 and opens the second block.
  for (int i = 4; i <= 40; ++i) text += "0x" + std::to_string(i) + "\n";
  const std::string path = write_file("ee.txt", text);
  capture_stream();
  hostos_retimer_log_enable(1);
  // Section sizes 0 and a CRC word 0: the firmware's checksum agrees.
  EXPECT_EQ(vega_mcu_download_eeprom_from_file(0, path.c_str()), 0);
  const std::string out = stream_text();
  EXPECT_NE(out.find("\nProgramming EEPROM block at offset 0\n  0x78563412  0x00000000  0x00000000"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nProgramming EEPROM block at offset 128\n  0x33000000"), std::string::npos) << out;
  EXPECT_EQ(out.find("offset 256"), std::string::npos);
  EXPECT_NE(out.find("  0x40000000\n  Calculated checksum: 0\n  Expected checksum:   0\n"), std::string::npos);
  // The first data entry went out low half first.
  std::vector<uint16_t> tx;
  for (size_t i = 0; i < hostos_retimer_log_size(); ++i) {
    hostos_retimer_access e{};
    hostos_retimer_log_get(i, &e);
    if (e.write && (e.addr == vreg::spi_tx_fifo || e.addr == vreg::spi_tx_fifo + 1)) tx.push_back(e.value);
  }
  // 0x12345678 is reversed to 0x78563412 first and then sent as two 16-bit halves, 0x3412 before
  // 0x7856.
  const std::vector<uint16_t> first_data = {0x3412, 0x7856};
  EXPECT_NE(std::search(tx.begin(), tx.end(), first_data.begin(), first_data.end()), tx.end());
  // Words 4 onwards of the second block: 0x28 ("0x40") is the last; "@100" and the blank line stored 0.
  EXPECT_EQ(eeprom_word(4), 0u);
  EXPECT_EQ(eeprom_word(8), 0u);
  EXPECT_EQ(eeprom_word(128 + 7 * 4), 0x40000000u);
  // Byte 160 is word 40, the first one past the file. It stays erased because the second block is
  // programmed with only its eight words and no padding.
  EXPECT_EQ(eeprom_word(160), 0xffffffffu);
  EXPECT_EQ(eeprom_word(0), 0x78563412u);
}

VEGA_CURRENT_TEST_F(EepromTest, BuiltImageProgrammedFromItsTextFileBootsAndShowsItsMetadata) {
  const auto bytes = image(section(300, 1), section(45, 2), 0x01402001, "Build 7\\nboard X");
  const std::string path = root() + "/image.txt";
  ASSERT_EQ(hostos_retimer_eeprom_text_file(path.c_str(), bytes.data(), bytes.size()), 0);
  const uint64_t t0 = hostos_clock_mono_ns();
  EXPECT_EQ(vega_mcu_download_eeprom_from_file(0, path.c_str()), 0);
  // Rounds up to whole pages. Header and sections alone are 36 + 4 * 345 = 1416 bytes, which makes
  // 12 pages and at least 120 ms on the simulated clock.
  const uint64_t blocks = (bytes.size() + 127) / 128;
  EXPECT_GE(hostos_clock_mono_ns() - t0, blocks * 10000000u);  // 10 ms after every page write
  EXPECT_EQ(eeprom(0, bytes.size()), bytes);
  uint32_t calc = 0, exp = 0;
  EXPECT_EQ(vega_mcu_eeprom_verify_with_checksum(0, 0, &calc, &exp), 0);
  EXPECT_EQ(calc, exp);

  char meta[252];
  // Filling with x shows which bytes the call writes: the last byte must come back 0 although the
  // text ends long before it.
  memset(meta, 'x', sizeof meta);
  EXPECT_EQ(vega_mcu_eeprom_read_metadata(0, meta, sizeof meta), 0);
  // The image carries a backslash followed by the letter n. The reader turns those two characters
  // into a space and a real newline, so the length is unchanged.
  EXPECT_STREQ(meta, "Build 7 \nboard X");
  EXPECT_EQ(meta[251], 0);

  EXPECT_EQ(vega_mcu_reset_into_boot_from_eeprom(0, true), 0);
  EXPECT_EQ(vega_mcu_block_application_mode(0, 100), 0);
  // The version is split over two 16-bit registers, 0x0140 and 0x2001, and matching it shows that
  // the running firmware is the one from the EEPROM.
  EXPECT_EQ(hostos_retimer_peek(0, vreg::fw_major_minor) << 16 | hostos_retimer_peek(0, vreg::fw_build), 0x01402001u);
  const auto st = boot_status();
  EXPECT_EQ(st.status_code, 1u);
  EXPECT_EQ(st.retries, 0u);
}

// A half-programmed or unreadable file leaves header word 0 erased, so the loader finds an empty EEPROM.
TEST_F(EepromTest, FailedProgrammingLeavesTheImageUnbootable) {
  const auto bytes = image(section(200, 3), section(10, 4), 0x01402001, "meta");
  // Same section lengths as the new image but other seeds, so a page left over from it cannot
  // match what the file asks for.
  const auto older = image(section(200, 13), section(10, 14), 0x01402001, "meta");
  const std::string path = root() + "/image.txt";
  ASSERT_EQ(hostos_retimer_eeprom_text_file(path.c_str(), bytes.data(), bytes.size()), 0);
  struct Case {
    const char *name;
    std::string path;
    uint32_t drop;  // page program the device ignores
  };
  const Case cases[] = {
      {"a page inside the sections dropped", path, 3},
      {"the file cannot be read", root(), 0},  // a directory opens but every read fails
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A bootable image of other sections first: a dropped page keeps its bytes, and the invalidation shows.
    hostos_retimer_eeprom_poke(0, 0, older.data(), older.size());
    hostos_retimer_eeprom_fail_program(0, c.drop);
    EXPECT_NE(vega_mcu_download_eeprom_from_file(0, c.path.c_str()), 0);
    EXPECT_EQ(eeprom_word(0), 0xffffffffu);
    char meta[252];
    // An erased header is not an error for the metadata reader: it returns 0 and an empty string,
    // so callers have to look at the text itself.
    EXPECT_EQ(vega_mcu_eeprom_read_metadata(0, meta, sizeof meta), 0);
    EXPECT_EQ(meta[0], 0);
    EXPECT_EQ(vega_mcu_reset_into_boot_from_eeprom(0, true), 0);
    EXPECT_EQ(vega_mcu_block_application_mode(0, 1000), -1);
    const auto st = boot_status();
    EXPECT_EQ(st.eeprom_empty, 1);
    EXPECT_EQ(st.eeprom_boot_abort, 1);
    // The aborted boot leaves the die without running firmware; the next case needs the
    // application back before it can start.
    hostos_retimer_run_application(0, 20);
  }
  // The log is not cleared between the two cases, so these counts cover both. Each case reads the
  // metadata once, which accounts for exactly two empty messages.
  EXPECT_GE(log_count("Too many retry attempts booting from EEPROM"), 2u);
  EXPECT_EQ(log_count("EEPROM is empty"), 2u);
}

TEST_F(EepromTest, BootFromEepromRetriesThreeTimesThenAborts) {
  auto bytes = image(section(20, 5), {}, 0x01402001, "m");
  // Sections start after the 36-byte header, so byte 40 is the first byte of the second section
  // word. The header itself stays valid and the loader gets as far as comparing the CRC.
  bytes[40] ^= 1;  // a section byte: the header's CRC no longer matches
  hostos_retimer_eeprom_poke(0, 0, bytes.data(), bytes.size());
  EXPECT_EQ(vega_mcu_reset_into_boot_from_eeprom(0, false), 0);
  hostos_clock_advance_ms(5);  // the first attempt
  auto st = boot_status();
  EXPECT_EQ(st.corrupt_image, 1);
  EXPECT_EQ(st.status_code, 6u);
  EXPECT_STREQ(vega_dbg_translate_bootloader_status(static_cast<int32_t>(st.status_code)), "Boot CRC Fail");
  EXPECT_EQ(st.retries, 1u);
  EXPECT_EQ(st.boot_in_progress, 1);
  // Waiting lets the remaining attempts run out: retries goes from 1 to 3 and the abort flag
  // appears. boot_in_progress still reads 1 after the abort, so it cannot tell a boot that is
  // running from one that was given up.
  EXPECT_EQ(vega_mcu_block_application_mode(0, 1000), -1);
  st = boot_status();
  EXPECT_EQ(st.retries, 3u);
  EXPECT_EQ(st.eeprom_boot_abort, 1);
  EXPECT_EQ(st.boot_in_progress, 1);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::fw_mode), 0xBCEEu);
}

TEST_F(EepromTest, EraseThenMetadataReadsEmpty) {
  const auto bytes = image(section(4, 6), section(4, 7), 1, "text");
  hostos_retimer_eeprom_poke(0, 0, bytes.data(), bytes.size());
  // The call returns before the device has finished, so the clock has to move on before the bytes
  // are looked at; 20 ms is enough here.
  EXPECT_EQ(vega_spi_eeprom_erase(0), 0);
  hostos_clock_advance_ns(20000000);  // the erase runs on
  const auto after = eeprom(0, 4096);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0xff), 4096);
  char meta[300];
  memset(meta, 'x', sizeof meta);
  EXPECT_EQ(vega_mcu_eeprom_read_metadata(0, meta, sizeof meta), 0);
  // All 300 bytes are zeroed, not just the first, even though the call only asks for 252.
  EXPECT_EQ(std::count(meta, meta + sizeof meta, 0), 300);
  EXPECT_EQ(log_count("vega_mcu_eeprom_read_metadata: [CRITICAL]EEPROM is empty"), 1u);

  // Too small a buffer is refused and zeroed.
  char small[251];
  // One byte short of the minimum, which is 251 characters of text plus a terminator.
  memset(small, 'x', sizeof small);
  EXPECT_EQ(vega_mcu_eeprom_read_metadata(0, small, sizeof small), -1);
  EXPECT_EQ(std::count(small, small + sizeof small, 0), 251);
  EXPECT_EQ(log_count("Please allocate at least 252 bytes"), 1u);
}

TEST_F(EepromTest, MetadataPastTheDeviceWithoutATerminatorStaysBounded) {
  // Section sizes that put the metadata past the end: the read wraps inside the device; the text is cut at 251.
  std::vector<uint8_t> hdr(36, 0);
  // Keeps header word 0 from looking erased, which would end the read early. The four 0xff bytes
  // below set both section lengths to 0xffff, the largest 16-bit value.
  hdr[0] = 0x56;
  hdr[18] = hdr[19] = 0xff;
  hdr[22] = hdr[23] = 0xff;
  hostos_retimer_eeprom_poke(0, 0, hdr.data(), hdr.size());
  std::vector<uint8_t> fill(4096, 'A');
  // 36 + 4 * 131070 = 524316, which wraps to 28 in a device of 262144 bytes. The fill therefore
  // overwrites the tail of the header but leaves the length fields at bytes 18 to 23 alone.
  ASSERT_EQ(hostos_retimer_eeprom_poke(0, (36 + 4 * (0xffff + 0xffff)) % (256 * 1024), fill.data(), fill.size()), 0);
  char meta[252];
  EXPECT_EQ(vega_mcu_eeprom_read_metadata(0, meta, sizeof meta), 0);
  EXPECT_EQ(strlen(meta), 251u);
}

VEGA_CURRENT_TEST_F(EepromTest, ReadTimeOutsCountTheirStatusReads) {
  struct Case {
    const char *name;
    int (*op)();
    uint64_t reads;
  };
  const Case cases[] = {
      {"word read", [] { uint32_t w; return vega_spi_read_word(0, &w); }, 1001},
      {"fifo poll", [] { return vega_spi_poll_rx_fifo(0); }, 10001},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The stall outlasts both limits, so each operation ends by its own count and not because data
    // arrived. It is set again for each case since the status reads of the case before may have
    // used part of it.
    hostos_retimer_spi_rx_stall(0, 20000);
    const uint64_t before = hostos_retimer_addr_count(0, vreg::spi_status, 0);
    EXPECT_EQ(c.op(), -1);
    EXPECT_EQ(hostos_retimer_addr_count(0, vreg::spi_status, 0) - before, c.reads);
  }
}

VEGA_CURRENT_TEST_F(EepromTest, GetMovesChunksOfTheStagingSizeAndMatchesTheDirectRead) {
  const auto bytes = image(section(100, 8), section(20, 9), 2, "x");
  hostos_retimer_eeprom_poke(0, 0, bytes.data(), bytes.size());
  // Staging holds 40 words, so 100 words move as 40, 40 and 20. All three requests name the same
  // staging address, so each chunk has to be fetched before the next one overwrites it.
  hostos_retimer_mbox_staging(0, 0x20010000, 40 * 4);
  std::vector<uint32_t> via_fw(100), direct(100);
  EXPECT_EQ(vega_mcu_eeprom_get(0, 36, via_fw.data(), 100), 0);
  EXPECT_EQ(vega_spi_read_data_block(0, 36, direct.data(), 100, 5), 0);
  EXPECT_EQ(via_fw, direct);
  EXPECT_EQ(direct, section(100, 8));
  const auto reads = requests(0x06);
  ASSERT_EQ(reads.size(), 3u);
  const uint32_t sizes[] = {160, 160, 80};
  for (size_t i = 0; i < 3; ++i) {
    // The first request word packs the id 0xDA, the type 0x06 and, in its low 16 bits, a length of
    // 4 that matches the four words checked here. The source address grows by 160 bytes: 36, 196,
    // 356.
    EXPECT_EQ(reads[i][0], 0xDA060004u);
    EXPECT_EQ(reads[i][1], 36 + 160 * i);
    EXPECT_EQ(reads[i][2], 0x20010000u);
    EXPECT_EQ(reads[i][3], sizes[i]);
  }
}

TEST_F(EepromTest, SetWritesEveryWordInChunksTheHeaderCanCarry) {
  // 65537 words take 262148 bytes, 4 more than the 256 KiB device used elsewhere could hold.
  hostos_retimer_eeprom_config(0, 512 * 1024, 256, 5000, 8);
  // Chunks of 252 words: a dash whenever a chunk starts a new sixteenth, and one in "- Done!".
  struct Case {
    uint32_t count;
    bool bar;
    long dashes;
  };
  // For 1000 words the marks, words done * 16 / 1000, reach 4, 8 and 12 after the first three
  // chunks, so three dashes plus the closing one make 4. 251 words fit in one chunk and show only
  // the closing dash. At 250 words or fewer there is no bar at all.
  const Case cases[] = {{250, false, 0}, {251, true, 1}, {1000, true, 4}, {65537, true, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    // The previous case left the firmware in boot upgrade, so it is brought back to the
    // application to give every count the same start.
    hostos_retimer_run_application(0, 20);
    const size_t seen = hostos_retimer_mbox_request_count(0);
    const auto words = section(c.count, c.count);
    capture_stream();
    EXPECT_EQ(vega_mcu_eeprom_set(0, 0, words.data(), c.count), 0);
    EXPECT_EQ(hostos_retimer_peek(0, vreg::fw_mode), 0xBCDDu);  // left in boot upgrade
    const std::string out = stream_text();
    if (c.bar) {
      EXPECT_EQ(out.rfind("Writing image to EEPROM on die 0\n|0    50    100|\n", 0), 0u) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '-'), c.dashes) << out;
      EXPECT_NE(out.find("- Done!\n"), std::string::npos);
    } else {
      EXPECT_EQ(out, "");
    }
    // Every write request carries at most 252 words and together they cover the count.
    uint64_t bytes = 0;
    for (const auto &w : requests(0x04, seen)) {
      EXPECT_LE(w[3], 252u * 4);
      // The target address must equal the bytes already sent. With the total below, this rules out
      // gaps, overlaps and chunks out of order.
      EXPECT_EQ(w[2], bytes);
      bytes += w[3];
    }
    EXPECT_EQ(bytes, 4ull * c.count);
    // The header count is the data plus 3 words, so 252 is the largest chunk that keeps it at 255.
    for (const auto &m : requests(0x00, seen)) EXPECT_LE(m[0] & 0xffff, 255u);
    // The words as the MCU holds them, little-endian in the EEPROM.
    const auto stored = eeprom(4 * (c.count - 1), 4);
    EXPECT_EQ(static_cast<uint32_t>(stored[0]) | stored[1] << 8 | stored[2] << 16 |
                  static_cast<uint32_t>(stored[3]) << 24,
              words.back());
    std::vector<uint32_t> back(c.count);
    EXPECT_EQ(vega_mcu_eeprom_get(0, 0, back.data(), c.count), 0);
    // Set stores each word low byte first while get takes the first byte as the most significant,
    // so a plain round trip returns every word reversed.
    for (auto &w : back) w = __builtin_bswap32(w);
    EXPECT_EQ(back, words);
  }
}

TEST_F(EepromTest, StagingBufferOfNoWholeWordFails) {
  // Two bytes hold no whole word, so a chunk would be 0 words long and a transfer loop would never
  // advance. Both directions must return -1 without sending a block request.
  hostos_retimer_mbox_staging(0, 0x20010000, 2);
  const uint64_t t0 = hostos_clock_mono_ns();
  uint32_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(vega_mcu_eeprom_set(0, 0, words, 4), -1);
  EXPECT_EQ(vega_mcu_eeprom_get(0, 0, words, 4), -1);
  // The bound is on simulated time and catches a call that keeps retrying. The ull suffix matters
  // because ten billion does not fit in 32 bits.
  EXPECT_LT(hostos_clock_mono_ns() - t0, 10ull * 1000000000u);
  EXPECT_EQ(requests(0x04).size(), 0u);
  EXPECT_EQ(requests(0x06).size(), 0u);
}

TEST_F(EepromTest, VerifySwitchesOldFirmwareIntoBootUpgrade) {
  const auto bytes = image(section(8, 1), section(8, 2), 3, "v");
  hostos_retimer_eeprom_poke(0, 0, bytes.data(), bytes.size());
  struct Case {
    uint32_t version;
    uint16_t mode_after;
  };
  // The threshold lies between two neighbouring values: 0x000F028E still verifies in application
  // mode, while 0x000F028D and below switch to boot upgrade first.
  const Case cases[] = {{0x013F0826, 0xACC0}, {0x000F028E, 0xACC0}, {0x000F028D, 0xBCDD}, {0x000F028C, 0xBCDD}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    hostos_retimer_run_application(0, 20);
    hostos_retimer_set_versions(0, c.version, 0x1105);
    // The outputs start unequal, so finding them equal afterwards shows that the call wrote them.
    uint32_t calc = 0, exp = 1;
    EXPECT_EQ(vega_mcu_eeprom_verify_with_checksum(0, 0, &calc, &exp), 0);
    EXPECT_EQ(calc, exp);
    EXPECT_EQ(hostos_retimer_peek(0, vreg::fw_mode), c.mode_after);
  }
}

VEGA_CURRENT_TEST_F(EepromTest, VerifyReportsEachFailure) {
  const auto bytes = image(section(8, 1), section(8, 2), 3, "v");
  struct Case {
    const char *name;
    int kind;
    uint32_t arg;
    uint32_t flip;  // EEPROM byte whose bit 0 is flipped (0: none)
    const char *log;
    uint32_t calc;  // 1: as the firmware computes it
  };
  // A reply that came from the right request still delivers its checksum, even with a failing
  // status, whereas a foreign id or type leaves calc at 0xffffffff. A status of 0 counts as
  // failure here.
  const Case cases[] = {
      {"header erased", 0, 0, 0xffff, "EEPROM header is invalid", 0xffffffff},
      {"checksum differs", 0, 0, 40, "Calculated checksum differs from expected", 1},
      {"status", HOSTOS_RETIMER_MBOX_STATUS, 0, 0, "Return code from the verify command indicated failure: rc=0x0", 1},
      {"type", HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x0d, 0, "expect_resp_type = 11, resp_type = 13", 0xffffffff},
      {"id", HOSTOS_RETIMER_MBOX_WRONG_ID, 0x11, 0, "req_id=218, resp_id=17, resp_type=11, exp_resp_type=11",
       0xffffffff},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto img = bytes;
    // 0xffff is a marker, not an offset: it erases header bytes 8 to 11 while word 0 stays intact,
    // so the header check must look beyond its first word.
    if (c.flip == 0xffff)
      memset(img.data() + 8, 0xff, 4);
    else if (c.flip)
      img[c.flip] ^= 1;
    hostos_retimer_eeprom_poke(0, 0, img.data(), img.size());
    if (c.kind) hostos_retimer_mbox_fault(0, 0x0a, c.kind, c.arg, 1);
    uint32_t calc = 0, exp = 0;
    EXPECT_EQ(vega_mcu_eeprom_verify_with_checksum(0, 0, &calc, &exp), -1);
    // Nothing clears the log between cases, so a count of 1 also relies on each expected text
    // belonging to a single case.
    EXPECT_EQ(log_count(c.log), 1u);
    if (c.calc != 1) {
      EXPECT_EQ(calc, c.calc);
    } else {
      EXPECT_NE(calc, 0xffffffffu);
    }
  }
}

VEGA_CURRENT_TEST_F(EepromTest, BlockRequestsReportRepliesThatDoNotMatch) {
  struct Case {
    const char *name;
    int kind;
    uint32_t arg;
    const char *read_log;   // text of the read request (empty: silent)
    const char *write_log;  // text of the write request
  };
  const Case cases[] = {
      {"status", HOSTOS_RETIMER_MBOX_STATUS, 0, "", ""},
      {"id", HOSTOS_RETIMER_MBOX_WRONG_ID, 0x11, "Response ID does not match", ""},
      {"type", HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x09, "Response message does not match, expect_resp_type = 7",
       "Response message does not match, expect_resp_type = 5"},
      {"silence", HOSTOS_RETIMER_MBOX_SILENCE, 0, "Failed receiving response message from the MCU", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case because the status case demands an entirely empty log.
    hostos_phyhost_log_clear();
    hostos_retimer_mbox_fault(0, 0x06, c.kind, c.arg, 1);
    hostos_retimer_mbox_fault(0, 0x04, c.kind, c.arg, 1);
    // Both calls take the source address before the destination, so the staging address changes
    // place: third argument for the read, second for the write. Any non-zero result counts as
    // failure here, since the exact code is left open.
    EXPECT_NE(vega_mcu_eeprom_read_block(0, 0, 0x20010000, 4), 0);
    EXPECT_NE(vega_mcu_eeprom_write_block(0, 0x20010000, 0, 4), 0);
    if (*c.read_log) {
      EXPECT_EQ(log_count(std::string("vega_mcu_eeprom_read_block: [CRITICAL]") + c.read_log), 1u);
    }
    if (*c.write_log) {
      EXPECT_EQ(log_count(std::string("vega_mcu_eeprom_write_block: [CRITICAL]") + c.write_log), 1u);
    }
    if (!*c.read_log && !*c.write_log) {
      EXPECT_EQ(logs().size(), 0u);
    }
  }
}

// ---- The older build's cases ----
// The older build's EEPROM: the text file written in whole 32-word blocks, the firmware's checksum verdicts, the
// invalidation after a failed programming, block writes through the staging buffer, and the SPI poll bound.

using vegatest::VegaTest;


using vegatest::mbox_requests;

// Fixture for the older build's rules. Its images have a second section of five words, seed to
// seed + 4, and a fixed version, so tests choose only the length of the first section and the
// seed.
class EepromV0 : public VegaTest {
 protected:
  // An EEPROM word as the library reads it (most significant byte first).
  uint32_t eeprom_word(uint32_t addr) {
    // A failed peek is recorded without ending the test, and the zeroed buffer then makes the
    // result 0 instead of stray stack bytes.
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
    // On a little-endian host 1 becomes 0x01000000 and is written as 1000000, without a prefix or
    // leading zeros. Eight digits, the newline and the terminator need at most 10 of the 16 bytes.
    snprintf(line, sizeof line, "%x\n", static_cast<unsigned>(ZERUD_NTOHL(static_cast<uint32_t>(i))));
    text += line;
  }
  return text;
}

VEGA_OLDER_TEST_F(EepromV0, TextFileLastBlockIsWrittenWhole) {
  struct Case {
    const char *name;
    int words;
    std::vector<std::pair<uint32_t, uint32_t>> expect;  // EEPROM byte address, word read there
    std::string printed;
  };
  // One 32-word buffer serves every block and is not cleared in between. After 40 words the second
  // block holds 0x21 to 0x28 in places 0 to 7, and place 8 still holds 0x9 from the first. With 5
  // words the rest is the buffer's initial zeros. The printout lists only words taken from the
  // file, so the checksum line directly follows the 5.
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
    // Covers four blocks, so words left by the previous case cannot pass for padding and byte 256
    // can show that no third block was written.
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

VEGA_OLDER_TEST_F(EepromV0, ProgrammedImageVerifiesAndDroppedPageInvalidates) {
  const auto bytes = image(200, 3);
  const std::string path = root() + "/image.txt";
  ASSERT_EQ(hostos_retimer_eeprom_text_file(path.c_str(), bytes.data(), bytes.size()), 0);
  const uint64_t t0 = hostos_clock_mono_ns();
  capture_stream();
  EXPECT_EQ(vega_mcu_download_eeprom_from_file(0, path.c_str()), 0);
  const uint64_t blocks = (bytes.size() + 127) / 128;
  // The two bounds bracket the delay. Header and sections alone are 36 + 4 * 205 = 856 bytes or 7
  // pages, which would put the run between 42 and 70 ms of simulated time; any other waiting has
  // to fit in the 4 ms a page between them.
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

VEGA_OLDER_TEST_F(EepromV0, VerifyVerdicts) {
  auto good = image(20, 7);
  auto bad = good;
  bad[40] ^= 1;  // a section byte: the firmware's sum differs from the header's
  // The second constant is the highest version that still has to switch to boot upgrade: the cases
  // use it as it is and expect 0xBCDD, then plus 1 and expect the mode to stay 0xACC0.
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
    // Two different start values that match neither outcome. The call must replace both, either
    // with the words of the reply or with 0xffffffff and 0 when no usable reply came.
    uint32_t calc = 0x1234, exp = 0x5678;
    EXPECT_EQ(vega_mcu_eeprom_verify_with_checksum(0, 0, &calc, &exp), c.rc);
    if (c.outputs_set) {
      EXPECT_NE(calc, 0xffffffffu);
      // The bad status case uses the good image, so its two sums agree although the call returns
      // -1. Callers have to test the return code and not just compare the outputs.
      EXPECT_EQ(calc == exp, c.eeprom == &good);
    } else {
      EXPECT_EQ(calc, 0xffffffffu);
      EXPECT_EQ(exp, 0u);
    }
    if (c.logged.empty())
      EXPECT_TRUE(logs().empty()) << logs().front();
    else
      EXPECT_EQ(log_count(c.logged), 1u);
    EXPECT_EQ(hostos_retimer_peek(0, vegatest::kMcuMode), c.mode_after);
    hostos_retimer_mbox_fault(0, 0x0a, 0, 0, 0);
  }
}

TEST_F(EepromV0, EepromSetThroughTheStagingBuffer) {
  // Room for 1024 words, far more than a chunk ever uses, so the 252-word limit seen below comes
  // from the message format and not from the staging size.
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
    // The four bytes of the factor differ, so a missing or doubled byte reversal does not go
    // unnoticed. Larger products wrap, which is well defined for unsigned values.
    for (uint32_t i = 0; i < c.count; ++i) words[i] = 0x01020304u * (i + 1);
    const size_t from = hostos_retimer_mbox_request_count(0);
    capture_stream();
    ASSERT_EQ(vega_mcu_eeprom_set(0, 0x1000, words.data(), c.count), 0);
    const auto sets = mbox_requests(0x00, from), blocks = mbox_requests(0x04, from);
    ASSERT_EQ(blocks.size(), c.chunks.size());
    uint32_t done = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
      EXPECT_EQ(sets[k][0] & 0xffff, c.chunks[k] + 3) << "memory write header count";
      // Addresses continue where the last chunk ended: after 252 words the second block goes to
      // 0x1000 + 1008 = 0x13f0.
      EXPECT_EQ(blocks[k][2], 0x1000 + 4 * done);
      EXPECT_EQ(blocks[k][3], 4 * c.chunks[k]);
      done += c.chunks[k];
    }
    std::vector<uint32_t> back(c.count);
    ASSERT_EQ(vega_mcu_eeprom_get(0, 0x1000, back.data(), c.count), 0);
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(ZERUD_NTOHL(back[i]), words[i]) << i;
    // Taken after the read back as well, so the exact match also requires that vega_mcu_eeprom_get
    // prints nothing.
    EXPECT_EQ(stream_text(), c.printed);
  }
  EXPECT_EQ(hostos_retimer_peek(0, vegatest::kMcuMode), 0xBCDD) << "left in boot upgrade";
}

TEST_F(EepromV0, EepromSetEdgeCounts) {
  // A staging buffer of no whole word: refused before any block moves.
  hostos_retimer_mbox_staging(0, 0x5ffd0000, 3);
  std::vector<uint32_t> words(65537);
  // The multiplier is odd, so all 65537 words are distinct modulo 2^32 and a chunk stored in the
  // wrong place cannot match by chance.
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
  // The last word sits at byte 262144, the first address past 256 KiB, which is why the device was
  // enlarged. It was stored low byte first, so the big-endian read sees it reversed.
  EXPECT_EQ(eeprom_word(4 * 65536), ZERUD_NTOHL(words[65536]));
}

VEGA_OLDER_TEST_F(EepromV0, SpiPollGivesUpAfterItsHundredAndFirstRead) {
  hostos_retimer_spi_rx_stall(0, 1000);
  const uint64_t reads = hostos_retimer_addr_count(0, vreg::spi_status, 0);
  EXPECT_EQ(vega_spi_poll_rx_fifo(0), -1);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::spi_status, 0) - reads, 101u);
  // The data register is never read when the poll gives up, so no stale word can be taken for a
  // reply.
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::spi_rx_fifo, 0), 0u);
}

VEGA_OLDER_TEST_F(EepromV0, WriteSetupLeavesTheDirectionWordClear) {
  // Setting a bit beforehand makes the later 0 proof of a write, since an untouched register would
  // still read 0x8000. The length register takes the word count less one, so 5 words give 4.
  hostos_retimer_poke(0, vreg::spi_setup_dir + 1, 0x8000);
  EXPECT_EQ(vega_spi_write_init(0, 5), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::spi_setup_dir + 1), 0u);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::spi_setup_a), 1u);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::spi_setup_len), 4u);
}

VEGA_OLDER_TEST_F(EepromV0, BlockRequestsAnswerFailuresAsTheOlderFirmwareDoes) {
  hostos_retimer_mbox_staging(0, 0x5ffd0000, 1024 * 4);
  // The write goes first because its check needs an empty log, which the read failures below would
  // fill.
  hostos_retimer_mbox_fault(0, 0x04, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x09, 1);
  EXPECT_EQ(vega_mcu_eeprom_write_block(0, 0x5ffd0000, 0, 4), -1);
  EXPECT_TRUE(logs().empty()) << "the block write fails silently";
  hostos_retimer_mbox_fault(0, 0x06, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x09, 1);
  EXPECT_EQ(vega_mcu_eeprom_read_block(0, 0, 0x5ffd0000, 4), -1);
  // The newline directly after the text is part of the check: this build ends the message there
  // and does not append the expected and received types.
  EXPECT_EQ(log_count("vega_mcu_eeprom_read_block: [CRITICAL]Response message does not match\n"), 1u);
  hostos_retimer_mbox_fault(0, 0x06, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x33, 1);
  EXPECT_EQ(vega_mcu_eeprom_read_block(0, 0, 0x5ffd0000, 4), -1);
  EXPECT_EQ(log_count("vega_mcu_eeprom_read_block: [CRITICAL]Response ID does not match\n"), 1u);
}

}  // namespace
