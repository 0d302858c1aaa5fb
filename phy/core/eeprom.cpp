// The EEPROM image: programming from a text file, the firmware's checksum, the metadata text, and block
// transfers through the firmware's staging buffer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/host_file.h"
#include "core/mbox.h"
#include "core/spi.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Programs, reads and checks the EEPROM image along two paths. File programming, header reads and
// the metadata text go over SPI directly, while the set and get calls move words in chunks through
// a staging buffer in MCU memory and ask the firmware by mailbox to copy each chunk. The firmware
// also computes the checksum, for which it may first have to be switched to boot upgrade mode.
// Header word 0 doubles as a validity mark: once it is erased, the checksum call rejects the image
// and the metadata read reports it empty.
constexpr uint8_t req_write_block = 0x04;
constexpr uint8_t req_read_block = 0x06;
constexpr uint8_t req_verify = 0x0a;
constexpr uint32_t staging_buffer_id = 1;
// The length field of a request header is formed in 8 bits: a block request moves at most this many words.
constexpr uint32_t max_chunk_words = 252;
// Block size of the file programming over SPI, independent of the staging path's chunk size.
constexpr uint32_t block_words = 32;
constexpr uint32_t block_bytes = block_words * 4;
constexpr int line_bytes = 255;
constexpr uint32_t erased_word = 0xffffffff;
// Firmware at or below 0.15.653 checksums the EEPROM only from boot upgrade.
constexpr uint32_t last_version_needing_upgrade = 0x000F028D;
constexpr uint32_t metadata_bytes = 252;
constexpr uint32_t metadata_words = metadata_bytes / 4;
// Byte offset of the metadata when both section counts are 0. Each counted section moves it on by
// 4.
constexpr uint32_t metadata_base = 36;
constexpr uint32_t progress_from = 251;
constexpr uint64_t progress_steps = 16;

// Prints one block of the file programming: its header line, then the words eight to a line (the older build:
// one word a line).
void print_block(uint32_t offset, const uint32_t *words, uint32_t k) {
  static const char name[] = "vega_mcu_download_eeprom_from_file";
  if constexpr (older_build) {
    ZERUD_PRINTF(name, "Programming EEPROM block at offset %d\n", static_cast<int>(offset));
    for (uint32_t i = 0; i < k; ++i) ZERUD_PRINTF(name, "  %x\n", words[i]);
    return;
  }
  // In this layout newlines come before the lines, so vega_mcu_download_eeprom_from_file prints a
  // closing one after the last block.
  ZERUD_PRINTF(name, "\nProgramming EEPROM block at offset %d", static_cast<int>(offset));
  for (uint32_t i = 0; i < k; ++i) {
    if (i % 8 == 0) ZERUD_PRINTF(name, "\n");
    ZERUD_PRINTF(name, "  0x%08x", words[i]);
  }
}
// The older build writes a last partial block whole: behind the file's last word stand the previous block's
// words (zeros when there was none).
constexpr bool last_block_whole = older_build;

// Reads the file into 32-word blocks, writing each as it fills; the last partial block at the end. Returns the
// last write's status, or -1 when the stream fails.
int program_file(uint32_t die, FILE *f) {
  // Not cleared between blocks, which the older build's whole last block depends on.
  uint32_t block[block_words] = {};
  uint32_t k = 0, offset = 0;
  char line[line_bytes];
  while (!feof(f)) {
    // At the end of the file the loop's feof test ends it. A read error does not set feof, so it
    // has to leave here.
    if (!fgets(line, sizeof line, f)) {
      if (ferror(f)) return -1;
      continue;
    }
    if (line[0] == '/' || line[0] == '#') continue;
    // The digits are taken as big-endian: on a little-endian host "12345678" is stored as
    // 0x78563412.
    block[k++] = ZERUD_NTOHL(static_cast<uint32_t>(strtoull(line, nullptr, 16)));
    if (k < block_words) continue;
    print_block(offset, block, k);
    const int st = vega_spi_write_data_block(die, offset, block, k, spi_field);
    k = 0;
    offset += block_bytes;
    if (st) return st;
  }
  if (ferror(f)) return -1;
  // Nothing is left when the word count is a multiple of 32. A file of 40 words leaves 8 for
  // offset 128, where the older build writes 32.
  if (k == 0) return 0;
  print_block(offset, block, k);
  return vega_spi_write_data_block(die, offset, block, last_block_whole ? block_words : k, spi_field);
}

// Leaves the image unbootable: header word 0 erased.
void invalidate_image(uint32_t die) {
  // The write's status is dropped because the caller is already returning an error.
  const uint32_t erased = erased_word;
  vega_spi_write_data_block(die, 0, &erased, 1, spi_field);
}

// The firmware must serve the checksum: newer firmware in any mode, older only in boot upgrade.
int ready_for_verify(uint32_t die) {
  // The lowest build bit is masked off. Version 0.15.653 compares as 0x000F028C, within the limit,
  // and 0.15.654 as 0x000F028E, the first that passes in any mode.
  const uint32_t version = static_cast<uint32_t>(vega_reg_read(die, reg::fw_major_minor)) << 16 |
                           (vega_reg_read(die, reg::fw_build) & 0xfffeu);
  if (version > last_version_needing_upgrade || vega_reg_read(die, reg::fw_mode) == mode_boot_upgrade) return 0;
  // Done only when needed, since it takes the die out of its present mode and nothing here
  // switches it back.
  if (vega_mcu_reset_into_boot_upgrade(die, true) == 0) return 0;
  ZERUD_LOG("vega_mcu_eeprom_verify_with_checksum", "%s: [CRITICAL]Failed switching to boot upgrade mode\n");
  return -1;
}

// The staging buffer in whole words, capped to what one request moves. -1 when the firmware reports none.
int staging_chunk(uint32_t die, const char *name, uint32_t *addr, uint32_t *chunk) {
  // The size comes back in words: 1024 is capped to 252, while 100 stays 100. On failure the chunk
  // is not set, so callers test the status before using it.
  uint16_t size_words = 0;
  const int st = vega_mcu_get_buffer_address(die, staging_buffer_id, addr, &size_words);
  if (st) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed fetching the staging buffer address\n");
    return st;
  }
  if (size_words == 0) {
    // A chunk of nothing would never finish.
    ZERUD_LOG(name, "%s: [CRITICAL]The staging buffer holds no whole word\n");
    return -1;
  }
  *chunk = std::min<uint32_t>(size_words, max_chunk_words);
  return 0;
}

// The progress bar of vega_mcu_eeprom_set: sixteen dashes over the count, computed in 64 bits.
struct Progress {
  // With the bar on, count must not be 0, since step divides by it. eeprom_set_locked turns it on
  // only from 251 words.
  bool on;
  uint64_t count;
  uint64_t shown = 0;
  void step(uint64_t done) {
    if (!on) return;
    // Percent first, then sixteenths: with 504 of 6300 words done, 8 percent gives 128 / 100 = 1,
    // the first dash. done stays below count, so the top is 99 percent, which gives 15, and the
    // dash before "Done!" is the last.
    const uint64_t s = done * 100 / count * progress_steps / 100;
    if (s <= shown) return;
    ZERUD_PRINTF("vega_mcu_eeprom_set", "-");
    shown = s;
  }
};

// Runs under the caller's die lock, which keeps other holders off the staging buffer between its
// filling and the firmware's copy. After an error the earlier chunks are already in the EEPROM.
int eeprom_set_locked(uint32_t die, uint32_t eeprom_addr, const uint32_t *words, uint32_t count) {
  static const char name[] = "vega_mcu_eeprom_set";
  int st = 0;
  if (vega_reg_read(die, reg::fw_mode) != mode_boot_upgrade) st = vega_mcu_reset_into_boot_upgrade(die, true);
  if constexpr (older_build) st = 0;  // goes on whatever the switch gave: the buffer request shows whether the firmware answers
  uint32_t staging = 0, chunk = 0;
  // In the current build a failed switch stays in st through the OR, so no data is written after
  // it.
  st |= staging_chunk(die, name, &staging, &chunk);
  if (st) return st;
  Progress bar{count >= progress_from, count};
  if (bar.on) {
    ZERUD_PRINTF(name, "Writing image to EEPROM on die %x\n", die);
    ZERUD_PRINTF(name, "|0    50    100|\n");
  }
  for (uint32_t done = 0; done < count;) {
    bar.step(done);
    // 600 words with a chunk of 252 go as 252, 252 and 96, at byte offsets 0, 1008 and 2016.
    const uint32_t n = std::min(chunk, count - done);
    st = vega_mcu_memory_set(die, staging, words + done, n);
    // Every chunk reuses the same buffer, so the reply to the copy request has to be in before the
    // next fill.
    if (st == 0) st = vega_mcu_eeprom_write_block(die, staging, eeprom_addr + 4 * done, n);
    if (st) return st;
    done += n;
  }
  if (bar.on) ZERUD_PRINTF(name, "- Done!\n");
  return 0;
}

// The reverse path: the firmware copies a chunk into the staging buffer, and it is then read from
// MCU memory. No mode switch is made. After an error the output keeps the chunks read so far.
int eeprom_get_locked(uint32_t die, uint32_t eeprom_addr, uint32_t *words, uint32_t count) {
  uint32_t staging = 0, chunk = 0;
  const int st = staging_chunk(die, "vega_mcu_eeprom_get", &staging, &chunk);
  if (st) return st;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(chunk, count - done);
    const int rc = vega_mcu_eeprom_read_block(die, eeprom_addr, staging, n);
    if (rc) return rc;
    if (vega_mcu_memory_get(die, staging, words + done, n)) return -1;
    // Converts from big-endian to host order in place, once for each word.
    for (uint32_t i = 0; i < n; ++i) words[done + i] = ZERUD_NTOHL(words[done + i]);
    eeprom_addr += 4 * n;
    done += n;
  }
  return 0;
}

// The buffer must hold 252 bytes and be zeroed beforehand. vega_mcu_eeprom_read_metadata sees to
// both, so an empty EEPROM can return success with an empty string.
int read_metadata_locked(uint32_t die, char *buffer) {
  static const char name[] = "vega_mcu_eeprom_read_metadata";
  uint32_t first = 0;
  int st = vega_spi_read_data_block(die, 0, &first, 1, spi_field);
  if (st) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed reading EEPROM header");
    return st;
  }
  if (first == erased_word) {
    ZERUD_LOG(name, "%s: [CRITICAL]EEPROM is empty");
    return 0;
  }
  uint32_t header[5] = {};  // bytes 4-23
  st = vega_spi_read_data_block(die, 4, header, 5, spi_field);
  if (st) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed reading EEPROM header");
    return st;
  }
  // The counts are the low halves of the words at bytes 16 and 20. Counts of 2 and 1 put the text
  // at byte 36 + 4 * 3 = 48.
  const uint32_t sections = (header[3] & 0xffffu) + (header[4] & 0xffffu);
  uint32_t text[metadata_words] = {};
  // The status is held back to the end, so the buffer is filled and terminated even when this read
  // fails.
  st = vega_spi_read_data_block(die, metadata_base + 4 * sections, text, metadata_words, spi_field);
  memcpy(buffer, text, metadata_bytes);  // each word in host byte order
  // A backslash and an n become a space and a newline, so the text keeps its length and nothing
  // moves. The last pair tested is bytes 249 and 250, since byte 251 becomes the terminator.
  for (uint32_t i = 0; i + 1 < metadata_bytes - 1; ++i) {
    if (buffer[i] == '\\' && buffer[i + 1] == 'n') {
      buffer[i] = ' ';
      buffer[i + 1] = '\n';
    }
  }
  buffer[metadata_bytes - 1] = '\0';
  if (st) ZERUD_LOG(name, "%s: [CRITICAL]Failed reading the EEPROM metadata\n");
  return st;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_download_eeprom_from_file(uint32_t die, const char *path) {
  FILE *f = open_read_only(path);
  if (!f) {
    ZERUD_LOG("vega_mcu_download_eeprom_from_file", "%s: [CRITICAL]Input file %s not found\n",
              path ? path : "(null)");
    return -1;
  }
  const int write_status = program_file(die, f);
  if constexpr (!older_build) ZERUD_PRINTF("vega_mcu_download_eeprom_from_file", "\n");
  fclose(f);
  uint32_t calculated = 0, expected = 0;
  // Runs even after a failed write, so the checksums are printed either way. The result is nonzero
  // when either step failed.
  const int verify = vega_mcu_eeprom_verify_with_checksum(die, 0, &calculated, &expected);
  ZERUD_PRINTF("vega_mcu_download_eeprom_from_file", "  Calculated checksum: %x\n", calculated);
  ZERUD_PRINTF("vega_mcu_download_eeprom_from_file", "  Expected checksum:   %x\n", expected);
  // A half-written or unverified image must not boot: the loader and the metadata read then see it empty.
  if (write_status || verify) invalidate_image(die);
  return write_status | verify;
}

// Returns 0 only when the firmware reports status 1 and both checksums agree. The die may be left
// in boot upgrade mode, as ready_for_verify can switch it.
int vega_mcu_eeprom_verify_with_checksum(uint32_t die, uint32_t addr, uint32_t *calculated, uint32_t *expected) {
  static const char name[] = "vega_mcu_eeprom_verify_with_checksum";
  // The outputs start out different from each other, so an early failure cannot look like a match.
  if (!calculated || !expected) return -1;
  *calculated = erased_word;
  *expected = 0;
  uint32_t header[3] = {};
  if (vega_spi_read_data_block(die, addr, header, 3, spi_field)) {
    ZERUD_LOG(name, "%s: [CRITICAL]Reading from EEPROM failure\n");
    return -1;
  }
  // One erased word among the three is enough to refuse, which also catches an image marked by
  // invalidate_image.
  if (std::find(header, header + 3, erased_word) != header + 3) {
    ZERUD_LOG(name, "%s: [CRITICAL]EEPROM header is invalid\n");
    return -1;
  }
  if (ready_for_verify(die)) return -1;
  // The length counts the header word as well as the arguments. The reply's type is the request's
  // plus one, here 0x0b.
  const uint32_t head[2] = {msg_header(req_verify, 2), addr};
  uint32_t reply[4] = {};
  Reply r;
  if constexpr (older_build) {
    // A reply that does not answer the request fails silently; only the verdict is reported.
    if (exchange(die, nullptr, head, 2, nullptr, 0, reply, 4, &r) || r.id != r.sent_id || r.type != req_verify + 1)
      return -1;
    *calculated = reply[0];
    *expected = reply[1];
    // The outputs are already filled here, so the caller can show both checksums on a failure.
    if (r.status != 1) {
      ZERUD_LOG(name,
                "%s: [CRITICAL]Return code from the verify command indicated failure: status=0x%x, calc_checksum=0x%x, "
                "exp_checksum=0x%x\n",
                r.status, *calculated, *expected);
      return -1;
    }
    if (*calculated != *expected) {
      ZERUD_LOG(name, "%s: [CRITICAL]Calculated checksum differs from expected, calculated=0x%x, expected=0x%x\n",
                *calculated, *expected);
      return -1;
    }
    return 0;
  }
  // Held across send and receive so that no other holder's request comes between them.
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_msg_send(die, head, 2, nullptr, 0);
  if (rc == 0) {
    r.rc = vega_msg_recv(die, reply, 4, &r.id, &r.type, &r.length, &r.status);
    if (r.rc || r.id != header_id(head[0])) {
      ZERUD_LOG(name, "%s: [CRITICAL]die=%d, status=%d, req_id=%d, resp_id=%d, resp_type=%d, exp_resp_type=%d\n",
                static_cast<int>(die), r.rc, static_cast<int>(header_id(head[0])), r.id, r.type, req_verify + 1);
      rc = -1;
    } else if (r.type != req_verify + 1) {
      ZERUD_LOG(name, "%s: [CRITICAL]Response message does not match, expect_resp_type = %d, resp_type = %d\n",
                req_verify + 1, r.type);
      rc = -1;
    } else {
      *calculated = reply[0];
      *expected = reply[1];
      if (r.status != 1) {
        ZERUD_LOG(name,
                  "%s: [CRITICAL]Return code from the verify command indicated failure: rc=0x%x, calc_checksum=0x%x, "
                  "exp_checksum=0x%x\n",
                  r.status, *calculated, *expected);
        rc = -1;
      } else if (*calculated != *expected) {
        ZERUD_LOG(name, "%s: [CRITICAL]Calculated checksum differs from expected, calculated=0x%x, expected=0x%x\n",
                  *calculated, *expected);
        rc = -1;
      }
    }
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_eeprom_read_metadata(uint32_t die, char *buffer, uint32_t size) {
  if (!buffer) return -1;
  // Cleared before the checks that follow, so a failed lock or a short buffer still leaves no old
  // text behind.
  memset(buffer, 0, size);
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = -1;
  if (size < metadata_bytes)
    ZERUD_LOG("vega_mcu_eeprom_read_metadata",
              "%s: [CRITICAL]Please allocate at least 252 bytes to retrieve the EEPROM metadata information\n");
  else
    rc = read_metadata_locked(die, buffer);
  if (lock.release()) rc = -1;
  return rc;
}

// The arguments run from source to destination: the EEPROM address comes first here and second in
// vega_mcu_eeprom_write_block. count is in words and is sent in bytes, 252 as 1008.
int vega_mcu_eeprom_read_block(uint32_t die, uint32_t eeprom_addr, uint32_t mcu_addr, uint32_t count) {
  static const char name[] = "vega_mcu_eeprom_read_block";
  const uint32_t head[4] = {msg_header(req_read_block, 4), eeprom_addr, mcu_addr, count * 4};
  DieLock lock(die);
  if (!lock.held()) return -1;
  uint32_t reply[4] = {};
  Reply r;
  // Each test relies on the one before it: ID, type and status mean something only after a good
  // receive. rc is assigned inside the condition, so a receive error is returned as it came.
  int rc = vega_msg_send(die, head, 4, nullptr, 0);
  if (rc) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed sending message to the f/w to read the EEPROM\n");
  } else if ((rc = vega_msg_recv(die, reply, 4, &r.id, &r.type, &r.length, &r.status)) != 0) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed receiving response message from the MCU\n");
  } else if (r.id != header_id(head[0])) {
    ZERUD_LOG(name, "%s: [CRITICAL]Response ID does not match\n");
    rc = -1;
  } else if (r.type != req_read_block + 1) {
    if constexpr (older_build)
      ZERUD_LOG(name, "%s: [CRITICAL]Response message does not match\n");
    else
      ZERUD_LOG(name, "%s: [CRITICAL]Response message does not match, expect_resp_type = %d, resp_type = %d\n",
                req_read_block + 1, r.type);
    rc = -1;
  } else if (r.status != 1) {
    rc = -1;
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_eeprom_write_block(uint32_t die, uint32_t mcu_addr, uint32_t eeprom_addr, uint32_t count) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The number is taken under the lock.
  const uint32_t head[4] = {msg_header(req_write_block, 4), mcu_addr, eeprom_addr, count * 4};
  uint32_t reply[4] = {};
  Reply r;
  int rc = vega_msg_send(die, head, 4, nullptr, 0);
  if (rc == 0) {
    // A receive error becomes -1 here, while a send error keeps its own code.
    if (vega_msg_recv(die, reply, 4, &r.id, &r.type, &r.length, &r.status) || r.id != header_id(head[0])) {
      rc = -1;
    } else if (r.type != req_write_block + 1) {
      if constexpr (!older_build)
        ZERUD_LOG("vega_mcu_eeprom_write_block",
                  "%s: [CRITICAL]Response message does not match, expect_resp_type = %d, resp_type = %d\n",
                  req_write_block + 1, r.type);
      rc = -1;
    } else if (r.status != 1) {
      rc = -1;
    }
  }
  if (lock.release()) rc = -1;
  return rc;
}

// A count of 0 takes the lock and succeeds without a request to the firmware, and words may then
// be null.
int vega_mcu_eeprom_get(uint32_t die, uint32_t eeprom_addr, uint32_t *words, uint32_t count) {
  if (!words && count) return -1;
  return with_die_lock(die, [&] { return count ? eeprom_get_locked(die, eeprom_addr, words, count) : 0; });
}

// A count of 0 writes nothing but still goes through the mode switch and the staging buffer
// request, so it can fail.
int vega_mcu_eeprom_set(uint32_t die, uint32_t eeprom_addr, const uint32_t *words, uint32_t count) {
  if (!words && count) return -1;
  return with_die_lock(die, [&] { return eeprom_set_locked(die, eeprom_addr, words, count); });
}

}  // extern "C"
