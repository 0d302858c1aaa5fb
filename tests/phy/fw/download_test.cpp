// Built-in images and the image downloads, against the simulated MCU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"
#include <stdio.h>

namespace {

using vegatest::VegaTest;

using vegatest::kMcuControl;
using vegatest::kMcuMode;

const uint32_t kAddrs[13] = {0x5ff84000, 0x5ffa0000, 0x5ffa017c, 0x5ffa01a0, 0x5ffa01e0, 0x5ffa0220, 0x5ffa0260,
                             0x5ffa02a0, 0x5ffa02dc, 0x5ffa02f8, 0x5ffa031c, 0x5ffa0740, 0x5ffa0a20};
const uint32_t kCountsA[13] = {10174, 91, 2, 2, 2, 2, 3, 1, 2, 8, 2, 57, 25780};

// A caller's writer that counts its calls and the words of each, then writes them through the PIF.
int writer_calls;
std::vector<uint32_t> writer_counts;
int counting_writer(uint32_t die, uint32_t addr, const uint32_t *words, uint32_t count) {
  ++writer_calls;
  writer_counts.push_back(count);
  return vega_mcu_pif_write(die, addr, words, count);
}

class DownloadTest : public VegaTest {
 protected:
  // Downloads image directly through counting_writer (its counts reset) with the prints captured: the result. A
  // refused image writes nothing.
  int counted_download(const std::vector<uint32_t> &image) {
    writer_calls = 0;
    writer_counts.clear();
    capture_stream();
    const vegatest::Traffic before = vegatest::traffic();
    const int rc = vega_mcu_direct_download_image_impl(0, image.data(), static_cast<uint32_t>(image.size()), true,
                                                       counting_writer);
    if (rc) {
      EXPECT_EQ(vegatest::traffic().writes, before.writes) << "nothing touched";
    }
    return rc;
  }
};

// Each build's images: the same 13 record addresses, the build's word counts (the older revision B's last record
// is shorter) and the descriptor at record 2 with the build's version words.
TEST(BuiltinImages, ThirteenRecordsAtTheFixedAddresses) {
  const uint32_t last_b = vegatest::per_build(39085u, 36927u);
  const uint32_t counts_b[13] = {4448, 91, 2, 2, 2, 2, 3, 1, 2, 7, 2, 57, last_b};
  struct Case {
    const uint32_t *image;
    uint32_t length;
    uint32_t words;
    const uint32_t *counts;
    uint32_t version;  // descriptor word 1
  };
  const Case cases[] = {
      {vegaa_app_fw_image, vegaa_app_fw_image_length, 36152, kCountsA, 0x001302C9},
      {zidov_app_fw_image, zidov_app_fw_image_length, vegatest::per_build(43730u, 41572u), counts_b,
       vegatest::per_build(0x013F0826u, 0x001B036Eu)}};
  for (const auto &c : cases) {
    EXPECT_EQ(c.length, c.words);
    uint32_t i = 0;
    for (int r = 0; r < 13; ++r) {
      ASSERT_LT(i + 1, c.words);
      EXPECT_EQ(c.image[i], kAddrs[r]);
      EXPECT_EQ(c.image[i + 1], c.counts[r]) << "record " << r + 1;  // bits 30-31 clear
      if (r == 1) {
        EXPECT_EQ(c.image[i + 2], HOSTOS_RETIMER_FW_MAGIC);
        EXPECT_EQ(c.image[i + 3], c.version);
      }
      i += 2 + (c.image[i + 1] & 0x3fffffff);
    }
    EXPECT_EQ(i, c.words);
  }
  // The checksummed region holds the same words in both images.
  const uint32_t off_a = 36152 - (2 + 25780) - (2 + 57), off_b = cases[1].words - (2 + last_b) - (2 + 57);
  for (uint32_t k = 0; k < 59; ++k) EXPECT_EQ(vegaa_app_fw_image[off_a + k], zidov_app_fw_image[off_b + k]);
}

VEGA_CURRENT_TEST_F(DownloadTest, InlineImageAndVersionFollowTheChipId) {
  struct Case {
    bool rev_b;
    const uint32_t *image;
    uint32_t count;
    uint32_t version;
  };
  const Case cases[] = {{true, zidov_app_fw_image, 43730, 0x013F0826}, {false, vegaa_app_fw_image, 36152, 0x001302C9}};
  for (const auto &c : cases) {
    replace_die(c.rev_b);
    const uint32_t *image = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(vega_mcu_get_inline_firmware(0, &image, &count), 0);
    EXPECT_EQ(image, c.image);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(vega_mcu_get_inline_firmware_version(0), c.version);
  }
}

VEGA_CURRENT_TEST_F(DownloadTest, BuiltinDownloadReachesTheApplicationOnBothRevisions) {
  for (bool rev_b : {true, false}) {
    for (bool verify : {false, true}) {
      SCOPED_TRACE(testing::Message() << "rev_b " << rev_b << " verify " << verify);
      replace_die(rev_b);
      capture_stream();
      ASSERT_EQ(vega_mcu_download_firmware(0, verify), 0);
      EXPECT_EQ(vega_reg_read(0, kMcuMode), 0xACC0);
      const uint32_t running =
          static_cast<uint32_t>(vega_reg_read(0, vreg::fw_major_minor)) << 16 | vega_reg_read(0, vreg::fw_build);
      EXPECT_EQ(running, vega_mcu_get_inline_firmware_version(0));
      EXPECT_EQ(vega_check_firmware_version(0), 0);
      EXPECT_TRUE(vega_is_fw_running_ok(0));
      const std::string out = stream_text();
      EXPECT_NE(out.find("Erasing IRAM of die 0\nWriting FW image directly to die 0\n - Done!\n"), std::string::npos);
      EXPECT_EQ(hostos_retimer_mcu_faults(0), 0u);
    }
  }
}

VEGA_CURRENT_TEST_F(DownloadTest, BuiltinDownloadAccessCount) {
  const uint32_t words = 43730 - 2 * 13;
  for (bool verify : {false, true}) {
    const auto before = vegatest::traffic();
    const uint64_t busy_before = hostos_retimer_addr_count(0, vreg::pif_status, 0);
    ASSERT_EQ(vega_mcu_download_firmware(0, verify), 0);
    const auto after = vegatest::traffic();
    const uint64_t writes = after.writes - before.writes, reads = after.reads - before.reads;
    const uint64_t busy = hostos_retimer_addr_count(0, vreg::pif_status, 0) - busy_before;
    // Two data writes a word; a handful of set-up accesses per record, the erase, the start and the checksum.
    // The read-back adds two data reads and one busy read a word and a set-up per 64-word chunk.
    const uint64_t chunks = words / 64 + 13;
    EXPECT_GE(writes, 2ull * words);
    EXPECT_LE(writes, 2ull * words + 400 + (verify ? 6 * chunks : 0));
    if (verify) {
      EXPECT_GE(reads, 3ull * words);
      EXPECT_LE(reads, 3ull * words + 400 + 8 * chunks);
    } else {
      EXPECT_LE(busy, 13u + 20u) << "one busy look per record, none between words";
      EXPECT_LE(reads, 300u);
    }
    RecordProperty(verify ? "accesses_verify" : "accesses", std::to_string(reads + writes));
  }
}

TEST_F(DownloadTest, FailedWriteOrVerifyNeverStartsTheMcu) {
  struct Case {
    const char *name;
    bool verify;
    bool garble;      // the emulator stores one word's complement
    int refuse_lock;  // the lock call of the writer to refuse (-1: none)
  };
  const Case cases[] = {
      {"first record's window write refused", false, false, 0},
      {"a later record's window write refused", false, false, 3},
      {"read-back mismatch", true, true, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    replace_die(true);
    hostos_phyhost_ctl_reset();
    hostos_retimer_log_enable(1);
    hostos_retimer_log_clear();
    if (c.garble) hostos_retimer_fail_mcu_write(0, 0x5ffa0a20 + 4 * 100);
    if (c.refuse_lock >= 0) {
      // The lock calls before the first record's writer: the download's own and the body's prefix.
      const uint64_t calls0 = hostos_phyhost_lock_calls(0);
      ASSERT_EQ(vega_mcu_direct_download_image(0, nullptr, 0, false), 0);
      const int prefix = static_cast<int>(hostos_phyhost_lock_calls(0) - calls0) + 1;
      hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, prefix + c.refuse_lock, 1);
    }
    capture_stream();
    EXPECT_NE(vega_mcu_download_firmware(0, c.verify), 0);
    EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 1) << "left stalled";
    bool started = false;
    for (size_t i = 0; i < hostos_retimer_log_size(); ++i) {
      hostos_retimer_access e;
      hostos_retimer_log_get(i, &e);
      if (e.write && e.addr == kMcuControl && (e.value & 0x1000)) started = true;
    }
    EXPECT_FALSE(started);
    if (c.garble) {
      EXPECT_NE(stream_text().find("Data at address 5ffa0b20 does not match"), std::string::npos) << stream_text();
    }
    hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  }
}

VEGA_CURRENT_TEST_F(DownloadTest, CorruptionInsideTheCheckedRegionFailsAfterTheStart) {
  // Garbled while written, not verified: the application still starts; only the checksum finds it.
  hostos_retimer_fail_mcu_write(0, 0x5ffa0740 + 8);
  EXPECT_EQ(vega_mcu_download_firmware(0, false), -1);
  EXPECT_EQ(vega_reg_read(0, kMcuMode), 0xACC0);
  EXPECT_EQ(log_count("Calculated checksum differs from expected"), 1u);
}

TEST_F(DownloadTest, DirectImageWriteVerifyAndEdgeRecords) {
  // Two records: one empty, one of three words with bits 30-31 set in its count word.
  const uint32_t image[] = {0x20000000, 0, 0x20000100, 0xC0000003, 11, 22, 33};
  capture_stream();
  ASSERT_EQ(vega_mcu_direct_download_image(0, image, 7, false), 0);
  uint32_t w[3] = {};
  hostos_retimer_mcu_read(0, 0x20000100, w, 3);
  EXPECT_EQ(w[0], 11u);
  EXPECT_EQ(w[2], 33u);
  EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 1);
  EXPECT_EQ(vega_reg_read(0, kMcuMode), 0xACDD);  // a running application is marked as going away
  EXPECT_EQ(vega_mcu_verify_image(0, image, 7), 0);
  EXPECT_NE(stream_text().find("Verifying FW image on die 0\n - Image is good!\n"), std::string::npos);

  // A differing word: the chunk's first address is named.
  hostos_retimer_corrupt_mcu(0, 0x20000108, 1);
  EXPECT_EQ(vega_mcu_verify_image(0, image, 7), -1);
  EXPECT_NE(stream_text().find("Data at address 20000100 does not match (programmed=21, read=20)!\n - Firmware was "
                               "not downloaded correctly\n"),
            std::string::npos);

  // A running MCU is not verified.
  hostos_retimer_poke(0, kMcuControl, 0);
  EXPECT_EQ(vega_mcu_verify_image(0, image, 7), -1);
  EXPECT_NE(stream_text().find("Firmware must remain stalled before verification\n - Firmware was not downloaded "
                               "correctly\n"),
            std::string::npos);
}

TEST_F(DownloadTest, RecordTableIsCheckedBeforeAnyWrite) {
  struct Case {
    const char *name;
    std::vector<uint32_t> image;
    int rc;
    std::vector<uint32_t> counts;
  };
  const Case cases[] = {
      {"empty", {}, 0, {}},
      {"empty record", {0x20000000, 0}, 0, {0}},
      {"count past the end", {0x20000000, 2, 1, 0x20000010, 5, 1}, -1, {}},
      {"address without count", {0x20000000, 1, 7, 0x20000010}, -1, {}},
      {"huge count", {0x20000000, 0x3fffffff, 1}, -1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counted_download(c.image), c.rc);
    EXPECT_EQ(writer_counts, c.counts);
    if (c.rc) {
      EXPECT_EQ(vega_mcu_verify_image(0, c.image.data(), static_cast<uint32_t>(c.image.size())), -1);
    } else {
      EXPECT_NE(stream_text().find(" - Done!\n"), std::string::npos);
    }
  }
}

TEST_F(DownloadTest, BroadcastWriterWritesWholeValuesAndNeverPolls) {
  hostos_retimer_poke(0, vreg::pif_ctrl_a, 0x3f00);
  hostos_retimer_poke(0, vreg::pif_ctrl_b, 0x7000);
  const uint32_t words[] = {0xdeadbeef, 0x01234567};
  const uint64_t busy = hostos_retimer_addr_count(0, vreg::pif_status, 0);
  EXPECT_EQ(vega_mcu_pif_write_bcast(0, 0x20000200, words, 2), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::pif_ctrl_a), 0xC081);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::pif_ctrl_b), 0x0400);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::pif_burst), 0);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_status, 0), busy);
  uint32_t back[2] = {};
  hostos_retimer_mcu_read(0, 0x20000200, back, 2);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);

  // More than the 16-bit counter holds goes as two bursts, every word in place.
  std::vector<uint32_t> big(65537);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint32_t>(i * 7 + 1);
  EXPECT_EQ(vega_mcu_pif_write_bcast(0, 0, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1), 3u);
  uint32_t last = 0;
  hostos_retimer_mcu_read(0, 4 * 65536, &last, 1);
  EXPECT_EQ(last, big[65536]);
}

TEST_F(DownloadTest, BroadcastDownloadsLeaveTheImageStalled) {
  ASSERT_EQ(vega_mcu_direct_download_image_bcast_inline(0), 0);
  EXPECT_EQ(vega_mcu_verify_image(0, zidov_app_fw_image, zidov_app_fw_image_length), 0);
  ASSERT_EQ(vega_mcu_direct_download_image_bcast(0, vega_mcu_get_inline_firmware), 0);
  EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 1);
  auto failing_fetch = [](uint32_t, const uint32_t **, uint32_t *) { return 7; };
  EXPECT_EQ(vega_mcu_direct_download_image_bcast(0, failing_fetch), 7);
}

struct Reader {
  std::vector<uint32_t> image;
  std::vector<uint32_t> indexes;
};
uint32_t read_word(uint32_t index, void *user) {
  auto *r = static_cast<Reader *>(user);
  r->indexes.push_back(index);
  return index < r->image.size() ? r->image[index] : 0xEEEEEEEE;
}

TEST_F(DownloadTest, ExternalReaderInOrderAndBoundedByItsCount) {
  Reader r;
  r.image.assign(zidov_app_fw_image, zidov_app_fw_image + zidov_app_fw_image_length);
  capture_stream();
  ASSERT_EQ(vega_mcu_download_firmware_from_external_memory(0, read_word, zidov_app_fw_image_length, false, &r), 0);
  ASSERT_EQ(r.indexes.size(), zidov_app_fw_image_length);
  for (uint32_t i = 0; i < r.indexes.size(); ++i) ASSERT_EQ(r.indexes[i], i);
  EXPECT_EQ(vega_reg_read(0, kMcuMode), 0xACC0);
  EXPECT_NE(stream_text().find("Programming 17792 bytes at 5ff84000\n"), std::string::npos);

  // A record longer than the count given: stops before its first word, still " - Done!".
  Reader bad;
  bad.image = {0x20000000, 1, 5, 0x20000010, 4, 1, 2};
  capture_stream();
  const auto before = hostos_retimer_addr_count(0, vreg::pif_wdata, 1);
  EXPECT_EQ(vega_mcu_download_firmware_from_external_memory(0, read_word, 7, true, &bad), -1);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_wdata, 1) - before, 2u);  // the first record's one word
  EXPECT_NE(stream_text().find(" - Done!\n"), std::string::npos);
  EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 1);
}

// ---- The older build's cases ----
// The older build's firmware download: its own images, the writes without an IRAM erase, the one-second pause
// before the start wait, the record checks, the broadcast writer's second data register and the text file.

using vegatest::VegaTest;

constexpr uint32_t kControl = vreg::mcu_control;

using vegatest::mcu_word;

class DownloadV0 : public DownloadTest {
 protected:
  // Whether the MCU was let run (the control register written with the stall bit clear) since the log was
  // cleared.
  static bool start_written() {
    for (uint16_t v : vegatest::writes_to(kControl))
      if (!(v & 1)) return true;
    return false;
  }
  static uint64_t now_ms() { return hostos_clock_mono_ns() / 1000000u; }
};

VEGA_OLDER_TEST_F(DownloadV0, BuiltinDownloadStartsTheOlderFirmwareAfterASecond) {
  struct Case {
    bool rev_b;
    const uint32_t *image;
    uint32_t count;
    uint32_t running;  // what the started firmware reports
  };
  const Case cases[] = {{true, zidov_app_fw_image, 41572, 0x001B036E}, {false, vegaa_app_fw_image, 36152, 0x001302C9}};
  for (const auto &c : cases) {
    for (bool verify : {false, true}) {
      SCOPED_TRACE(testing::Message() << "rev_b " << c.rev_b << " verify " << verify);
      replace_die(c.rev_b);
      const uint32_t *image = nullptr;
      uint32_t count = 0;
      EXPECT_EQ(vega_mcu_get_inline_firmware(0, &image, &count), 0);
      EXPECT_EQ(image, c.image);
      EXPECT_EQ(count, c.count);
      capture_stream();
      const uint64_t t0 = now_ms();
      ASSERT_EQ(vega_mcu_download_firmware(0, verify), 0);
      EXPECT_GE(now_ms() - t0, 1000u) << "the pause before the wait";
      EXPECT_EQ(vega_reg_read(0, vegatest::kMcuMode), 0xACC0);
      const uint32_t running =
          static_cast<uint32_t>(vega_reg_read(0, vreg::fw_major_minor)) << 16 | vega_reg_read(0, vreg::fw_build);
      EXPECT_EQ(running, c.running);
      hostos_phyhost_log_clear();
      EXPECT_EQ(vega_check_firmware_version(0), 0);
      EXPECT_TRUE(logs().empty());
      const std::string out = stream_text();
      EXPECT_NE(out.find("Writing FW image directly to die 0\n - Done!\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("Erasing IRAM"), std::string::npos);
      EXPECT_EQ(hostos_retimer_addr_count(0, vreg::mcu_scratch_a, 1), 0u) << "no erase strobe";
      EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u) << "no checksum request";
    }
  }
}

VEGA_OLDER_TEST_F(DownloadV0, StartWaitTimesOutAfterThePause) {
  // The started image never becomes an application: its descriptor is garbled on the way in.
  hostos_retimer_fail_mcu_write(0, 0x5ffa0000);
  const uint64_t t0 = now_ms();
  EXPECT_EQ(vega_mcu_download_firmware(0, false), -1);
  EXPECT_GE(now_ms() - t0, 1000u + 2000u);
  EXPECT_LT(now_ms() - t0, 1000u + 2000u + 100u);
  EXPECT_EQ(log_count("Timed-out waiting for MCU to run Application code, timeout=2000 (ms)"), 1u);
}

TEST_F(DownloadV0, FailedWriteOrVerifyNeverStartsTheMcu) {
  struct Case {
    const char *name;
    bool verify;
    uint32_t garble;  // word the window stores complemented (0: none)
    bool refuse_writer_lock;
    std::string printed;
  };
  const Case cases[] = {
      {"read-back mismatch in the 70th word", true, 0x5ffa0a20 + 4 * 69, false,
       "Data at address 5ffa0b20 does not match"},
      {"window write refused", false, 0, true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    replace_die(true);
    hostos_phyhost_ctl_reset();
    hostos_retimer_log_enable(1);
    hostos_retimer_log_clear();
    if (c.garble) hostos_retimer_fail_mcu_write(0, c.garble);
    if (c.refuse_writer_lock) {
      // The lock calls before the first record's writer: the download's own and the write body's stall step.
      const uint64_t calls0 = hostos_phyhost_lock_calls(0);
      ASSERT_EQ(vega_mcu_direct_download_image(0, nullptr, 0, false), 0);
      const int prefix = static_cast<int>(hostos_phyhost_lock_calls(0) - calls0) + 1;
      hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, -1, prefix, 1);
    }
    capture_stream();
    EXPECT_NE(vega_mcu_download_firmware(0, c.verify), 0);
    EXPECT_TRUE(hostos_retimer_peek(0, kControl) & 1) << "left stalled";
    EXPECT_FALSE(start_written());
    if (!c.printed.empty()) {
      EXPECT_NE(stream_text().find(c.printed), std::string::npos) << stream_text();
    }
    hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  }
}

VEGA_OLDER_TEST_F(DownloadV0, ImageRecordsCheckedAndWritten) {
  struct Case {
    const char *name;
    std::vector<uint32_t> image;
    int rc;
    int writer_calls;
    std::string printed;
  };
  const Case cases[] = {
      {"empty image", {}, 0, 0, "Writing FW image directly to die 0\n - Done!\n"},
      {"count flags ignored", {0x20000100, 0xC0000003, 11, 22, 33}, 0, 1,
       "Writing FW image directly to die 0\n - Done!\n"},
      {"record past the end", {0x20000000, 2, 1, 2, 0x20000010, 5, 1}, -1, 0, ""},
      {"address without count", {0x20000000, 1, 7, 0x20000010}, -1, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counted_download(c.image), c.rc);
    EXPECT_EQ(writer_calls, c.writer_calls);
    EXPECT_EQ(stream_text(), c.printed);
  }
  EXPECT_EQ(mcu_word(0x20000100), 11u);
  EXPECT_EQ(mcu_word(0x20000108), 33u);
  EXPECT_EQ(mcu_word(0x2000010c), 0u) << "bits 30-31 are no part of the count";

  // A running MCU is not verified and its memory is not read.
  hostos_retimer_poke(0, kControl, 0);
  const uint32_t image[] = {0x20000100, 3, 11, 22, 33};
  capture_stream();
  const uint64_t reads = hostos_retimer_addr_count(0, vreg::pif_rdata, 0);
  EXPECT_EQ(vega_mcu_verify_image(0, image, 5), -1);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_rdata, 0), reads);
  EXPECT_EQ(stream_text(), "Verifying FW image on die 0\nFirmware must remain stalled before verification\n - Firmware "
                           "was not downloaded correctly\n");
}

VEGA_OLDER_TEST_F(DownloadV0, BroadcastWriterPutsHighHalvesInTheSecondDataRegister) {
  std::vector<uint32_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint32_t>(i * 0x10001u + 0x12345678u);
  const uint64_t lo = hostos_retimer_addr_count(0, vreg::pif_wdata, 1),
                 hi = hostos_retimer_addr_count(0, vreg::pif_wdata_hi, 1);
  const uint64_t busy = hostos_retimer_addr_count(0, vreg::pif_status, 0);
  ASSERT_EQ(vega_mcu_pif_write_bcast(0, 0x5ff84000, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_wdata, 1) - lo, big.size());
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_wdata_hi, 1) - hi, big.size());
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_status, 0), busy) << "never polls";
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::pif_addr_lo, 1), 2u) << "two transfers";
  std::vector<uint32_t> back(big.size());
  hostos_retimer_mcu_read(0, 0x5ff84000, back.data(), back.size());
  EXPECT_EQ(back, big);

  // The built-in image the same way, left stalled, verified in place.
  ASSERT_EQ(vega_mcu_direct_download_image_bcast_inline(0), 0);
  EXPECT_TRUE(hostos_retimer_peek(0, kControl) & 1);
  EXPECT_EQ(vega_mcu_verify_image(0, zidov_app_fw_image, zidov_app_fw_image_length), 0);
}

VEGA_OLDER_TEST_F(DownloadV0, TextFileBatchesAndFailures) {
  std::string forty = "@5ff84000\n# one comment uses a line of the batch\n";
  for (int i = 1; i <= 40; ++i) forty += std::to_string(1000 + i) + "\n";
  enum Source { text_file, missing, unreadable };
  struct Case {
    const char *name;
    Source source;
    std::string text;
    int rc;
    bool started;
    std::string logged;
  };
  const Case cases[] = {
      {"block, comment, 40 words", text_file, forty, 0, true, ""},
      {"block address zero", text_file, "00000005\n@0\n00000006\n", -1, false, "Block address is zero"},
      {"missing file", missing, "", -1, false, "Failed accessing the firmware ["},
      {"read error (a directory opens, every read fails)", unreadable, "", -1, false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    replace_die(true);
    // The file's words land outside the image; the application the die runs stays where it is.
    hostos_retimer_mcu_write(0, 0x5ffa0000, zidov_app_fw_image + 4452, 91);
    hostos_retimer_log_enable(1);
    hostos_retimer_log_clear();
    hostos_phyhost_log_clear();
    const std::string path = c.source == missing ? root() + "/absent.txt"
                             : c.source == unreadable ? root()
                                                      : write_file("fw.txt", c.text);
    capture_stream();
    EXPECT_EQ(vega_mcu_download_firmware_from_file(0, path.c_str(), true), c.rc);
    EXPECT_EQ(start_written(), c.started);
    const std::string out = stream_text();
    EXPECT_EQ(out.substr(out.size() - 9), " - Done!\n");
    EXPECT_EQ(out.find("Erasing IRAM"), std::string::npos);
    if (!c.logged.empty()) {
      EXPECT_EQ(log_count(c.logged), 1u);
    }
  }
  // Only the last case's file is absent; the first case's words: 31 in the first batch, 9 at +0x7c.
  replace_die(true);
  const std::string path = write_file("fw.txt", forty);
  hostos_retimer_mcu_write(0, 0x5ffa0000, zidov_app_fw_image + 4452, 91);
  hostos_retimer_log_enable(1);
  hostos_retimer_log_clear();
  ASSERT_EQ(vega_mcu_download_firmware_from_file(0, path.c_str(), false), 0);
  std::vector<uint32_t> burst_addrs;
  uint32_t lo = 0;
  for (size_t i = 0; i < hostos_retimer_log_size(); ++i) {
    hostos_retimer_access e{};
    hostos_retimer_log_get(i, &e);
    if (!e.write) continue;
    if (e.addr == vreg::pif_addr_lo) lo = e.value;
    if (e.addr == vreg::pif_addr_hi) burst_addrs.push_back(static_cast<uint32_t>(e.value) << 16 | lo);
  }
  EXPECT_EQ(burst_addrs, (std::vector<uint32_t>{0x5ff84000, 0x5ff8407c}));
  EXPECT_EQ(mcu_word(0x5ff84000), 0x1001u);
  EXPECT_EQ(mcu_word(0x5ff84000 + 30 * 4), 0x1031u);
  EXPECT_EQ(mcu_word(0x5ff8407c), 0x1032u);
  EXPECT_EQ(mcu_word(0x5ff8407c + 8 * 4), 0x1040u);
}

TEST_F(DownloadV0, ExternalReaderReadBackFailureShowsAtTheNextWord) {
  using vegatest::read_image_word;
  vegatest::ImageReader r;
  r.image.assign(zidov_app_fw_image, zidov_app_fw_image + zidov_app_fw_image_length);
  capture_stream();
  ASSERT_EQ(vega_mcu_download_firmware_from_external_memory(0, read_image_word, zidov_app_fw_image_length, false, &r), 0);
  ASSERT_EQ(r.indexes.size(), zidov_app_fw_image_length);
  for (uint32_t i = 0; i < r.indexes.size(); ++i) ASSERT_EQ(r.indexes[i], i);
  EXPECT_EQ(vega_reg_read(0, vegatest::kMcuMode), 0xACC0);
  EXPECT_NE(stream_text().find("Programming 17792 bytes at 5ff84000\n"), std::string::npos);

  // The second word reads back different: its address is named, the third word is never fetched, nothing is
  // started.
  vegatest::ImageReader small;
  small.image = {0x20000000, 3, 5, 6, 7};
  hostos_retimer_fail_mcu_write(0, 0x20000004);
  hostos_retimer_log_enable(1);
  hostos_retimer_log_clear();
  capture_stream();
  EXPECT_EQ(vega_mcu_download_firmware_from_external_memory(0, read_image_word, 5, true, &small), -1);
  EXPECT_EQ(small.indexes, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_NE(stream_text().find("Data at address 20000004 does not match (programmed=6, read=fffffff9)!\n - Done!\n"),
            std::string::npos)
      << stream_text();
  EXPECT_FALSE(start_written());
  EXPECT_EQ(mcu_word(0x20000000), 5u);
  EXPECT_EQ(mcu_word(0x20000008), 0u);
}

}  // namespace

namespace {

// Host accesses of the older build's bus-heavy paths, recorded as test properties for the figures: each must stay
// a small constant above the words it moves.
VEGA_OLDER_TEST_F(DownloadV0, AccessCounts) {
  const uint64_t words = 41572 - 2 * 13;
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify);
    const auto before = vegatest::traffic();
    ASSERT_EQ(vega_mcu_download_firmware(0, verify), 0);
    const auto after = vegatest::traffic();
    const uint64_t writes = after.writes - before.writes, reads = after.reads - before.reads;
    // Two data writes a word and a handful per record; the read-back two data reads and a busy look a word.
    EXPECT_GE(writes, 2 * words);
    EXPECT_LE(writes, 2 * words + 300 + (verify ? 6 * (words / 64 + 13) : 0));
    EXPECT_LE(reads, verify ? 3 * words + 8 * (words / 64 + 13) + 3000 : 3000u);
    RecordProperty(verify ? "download_verify_accesses" : "download_accesses", std::to_string(reads + writes));
  }

  // 1 KiB into the EEPROM through the firmware's staging buffer.
  hostos_retimer_mbox_staging(0, 0x5ffd0000, 1024 * 4);
  std::vector<uint32_t> kib(256, 0xA5A5A5A5u);
  hostos_retimer_set_versions(0, 0x001B036E, 0x0101);
  ASSERT_EQ(vega_mcu_reset_into_boot_upgrade(0, true), 0);  // already there: no switch in the count
  const auto before = vegatest::traffic();
  ASSERT_EQ(vega_mcu_eeprom_set(0, 0, kib.data(), 256), 0);
  const auto after = vegatest::traffic();
  const uint64_t accesses = after.reads + after.writes - before.reads - before.writes;
  EXPECT_GE(accesses, 2u * 256u);  // two 16-bit mailbox writes a word at least
  EXPECT_LE(accesses, 8u * 256u);
  RecordProperty("eeprom_1k_accesses", std::to_string(accesses));
}

}  // namespace
