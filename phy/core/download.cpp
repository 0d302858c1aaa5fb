// Firmware download: the built-in images, the common write body, read-back, the broadcast writer, the text file
// and the external reader, and the start sequence.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "core/fw_image.h"
#include "core/host_file.h"
#include "core/internal.h"

namespace VEGA_NS {
namespace {

// Loads firmware into a die's MCU memory from a built-in image, a caller's word array, a text file
// or a word-by-word reader. Each route stalls the MCU, clears the version registers, writes blocks
// of words to their addresses and can compare them by reading back. The array routes share one
// body and differ in the writer passed to it. Some routes then start the application, while the
// others leave the MCU stalled, which vega_mcu_verify_image needs. A failed write or comparison
// ends the load before the start sequence.
constexpr uint32_t rev_b_chip_id = 0x76500210;
constexpr uint32_t mode_application_held = 0xACDD;  // marks a running application as going away
constexpr uint32_t erase_strobe_value = 0x8000;
constexpr uint32_t erase_ms = 2;
constexpr uint32_t readback_chunk = 64;
constexpr uint32_t max_burst_words = 0xffff;  // the window's word counter is 16 bits
constexpr int builtin_start_polls = 2000;
constexpr int file_start_polls = 2000;
constexpr int external_start_polls = 500;
constexpr uint32_t bcast_ctrl_a = 0xC081;
constexpr uint32_t bcast_ctrl_b = 0x0400;
// The older broadcast writer puts the high halves here; the current one writes both halves to reg::pif_wdata.
// The older firmware needs a second before it is polled.
constexpr uint32_t builtin_start_pause_ms = per_build(0u, 1000u);
// Bounds both the lines of a batch and the words held for it: a line adds at most one word, so
// pending cannot overflow.
constexpr int file_batch_lines = 32;
constexpr int file_line_bytes = 255;

enum class Stall { read_write, rmw };

// Stall, clear the version registers, optionally retire a running application, and pulse the IRAM erase (the
// older firmware's loader has none: it is written over).
void stall_and_erase(uint32_t die, const char *name, Stall how, bool retire_app) {
  // The stall comes first so that the running firmware is stopped before its version, mode and
  // memory change.
  if (how == Stall::rmw)
    vega_reg_rmw(die, reg::mcu_control, mcu_bit::stall, mcu_bit::stall);
  else
    vega_reg_write(die, reg::mcu_control, vega_reg_read(die, reg::mcu_control) | mcu_bit::stall);
  vega_reg_write(die, reg::fw_build, 0);
  vega_reg_write(die, reg::fw_major_minor, 0);
  // Without this the mode register would go on reporting a running application while its memory is
  // replaced. Another mode is left as it is.
  if (retire_app && vega_reg_read(die, reg::fw_mode) == mode_application)
    vega_reg_write(die, reg::fw_mode, mode_application_held);
  if constexpr (older_build) return;
  ZERUD_PRINTF(name, "Erasing IRAM of die %x\n", die);
  // The scratch register is borrowed for the erase: it holds the strobe value before the erase bit
  // rises and gets its old value back only after the 2 ms wait.
  const uint16_t saved = vega_reg_read(die, reg::mcu_scratch_a);
  vega_reg_write(die, reg::mcu_scratch_a, erase_strobe_value);
  vega_reg_rmw(die, reg::mcu_control, mcu_bit::iram_erase, mcu_bit::iram_erase);
  vega_reg_rmw(die, reg::mcu_control, 0, mcu_bit::iram_erase);
  ZERUD_MDELAY(erase_ms);
  vega_reg_write(die, reg::mcu_scratch_a, saved);
}

// The start sequence, an optional pause, then the wait for the application.
int start_application(uint32_t die, int polls, uint32_t pause_ms = 0) {
  // The third argument is the value and the fourth the mask. The stall bit is cleared last, so
  // both start bits are in place when the core is released.
  vega_reg_rmw(die, reg::mcu_control, mcu_bit::app_start, mcu_bit::app_start);
  vega_reg_rmw(die, reg::mcu_run, 1, 1);
  vega_reg_rmw(die, reg::mcu_control, 0, mcu_bit::stall);
  if (pause_ms) ZERUD_MDELAY(pause_ms);
  return vega_mcu_block_application_mode(die, polls);
}

// A damaged built-in image is never written.
bool builtin_intact(const char *name, const BuiltinImage &img) {
  // The CRC covers the record addresses and counts as well as the data.
  if (crc32_words(0, img.words, img.count) == img.crc32) return true;
  ZERUD_LOG(name, "%s: [CRITICAL]Built-in firmware image is damaged (CRC mismatch)\n");
  return false;
}

void report_mismatch(const char *name, uint32_t addr, uint32_t programmed, uint32_t read) {
  ZERUD_PRINTF(name, "Data at address %x does not match (programmed=%x, read=%x)!\n", addr, programmed, read);
}

// Reads n words at addr back in 64-word chunks; a difference names its chunk's first address. The read's own
// status does not count: a failed read shows as a difference.
bool readback_equal(uint32_t die, const char *name, uint32_t addr, const uint32_t *words, uint32_t n) {
  uint32_t buf[readback_chunk];
  // For 150 words the chunks are 64, 64 and 22. A difference in word 70 is reported at the start
  // address plus 256 bytes.
  for (uint32_t done = 0; done < n; done += readback_chunk, addr += readback_chunk * 4) {
    const uint32_t k = std::min(readback_chunk, n - done);
    std::fill(buf, buf + k, 0);
    vega_mcu_pif_read(die, addr, buf, k);
    for (uint32_t i = 0; i < k; ++i) {
      if (buf[i] != words[done + i]) {
        report_mismatch(name, addr, words[done + i], buf[i]);
        return false;
      }
    }
  }
  return true;
}

// A null image passes only with a count of 0. This has to run before a loop over the records,
// since those loops index headers and data without tests of their own.
bool check_records(const char *name, const uint32_t *image, uint32_t count) {
  if ((!image && count) || !records_fit(image, count)) {
    ZERUD_LOG(name, "%s: [CRITICAL]Image records run past the image's %u words\n", count);
    return false;
  }
  return true;
}

// The text file's line kinds.
bool is_comment(const char *line) { return line[0] == '#' || line[0] == '/'; }
// Parsing stops at the first character that is no hex digit and gives 0 when no digits lead, so a
// bare "@" line ends as address 0, which file_batch refuses.
uint32_t parse_hex(const char *text) { return static_cast<uint32_t>(strtoull(text, nullptr, 16)); }

// State of one firmware text file download.
struct FileLoad {
  uint32_t die;
  bool verify;
  uint32_t block = 0;
  uint32_t offset = 0;
  uint32_t pending[file_batch_lines] = {};
  uint32_t k = 0;

  // Writes the pending words at block + offset, reading them back with verify.
  int flush() {
    if (k == 0) return 0;
    const uint32_t addr = block + offset;
    // The offset is not moved here: file_batch advances it after the flush or resets it at a new
    // block.
    int rc = vega_mcu_pif_write(die, addr, pending, k);
    if (verify) {
      uint32_t back[file_batch_lines] = {};
      // Either status stops the load even when the words agree. A difference returns at once and
      // names the batch's first address.
      rc |= vega_mcu_pif_read(die, addr, back, k);
      for (uint32_t i = 0; i < k; ++i) {
        if (back[i] != pending[i]) {
          report_mismatch("vega_mcu_download_firmware_from_file", addr, pending[i], back[i]);
          return -1;
        }
      }
    }
    return rc;
  }
};

enum class Batch { more, end, failed };

// One batch of up to 32 lines, or up to the next "@" line.
Batch file_batch(FILE *f, FileLoad &st, int &rc) {
  st.k = 0;
  char line[file_line_bytes];
  // Comment lines use up the budget without adding a word: 30 data lines and 2 comments write 30
  // words and move the offset by 120 bytes. An "@" line ends the batch early.
  for (int lines = file_batch_lines; lines > 0;) {
    // End of file and a read error both land here, and ferror below tells them apart. At the end
    // of the file the words gathered so far are still flushed.
    if (!fgets(line, sizeof line, f)) break;
    if (line[0] == '@') {
      // The pending words belong to the old block, so they go out before block and offset change.
      rc = st.flush();
      const uint32_t addr = parse_hex(line + 1);
      if (addr == 0) {
        ZERUD_LOG("vega_mcu_download_firmware_from_file",
                  "%s: [CRITICAL]Block address is zero. Something wrong with the input image\n");
        rc = -1;
        return Batch::failed;
      }
      st.block = addr;
      st.offset = 0;
      return rc ? Batch::failed : Batch::more;
    }
    --lines;
    if (line[0] == '\0' || is_comment(line)) continue;
    st.pending[st.k++] = parse_hex(line);
  }
  // A read error does not set feof, so without this exit the caller's loop would go on asking for
  // batches.
  if (ferror(f)) {
    rc = -1;
    return Batch::failed;
  }
  rc = st.flush();
  st.offset += 4 * st.k;
  return rc ? Batch::failed : Batch::more;
}

}  // namespace

bool chip_is_rev_b(uint32_t die) {
  const uint32_t id = static_cast<uint32_t>(vega_reg_read(die, reg::chip_id_hi)) << 16 | vega_reg_read(die, reg::chip_id_lo);
  return id == rev_b_chip_id;
}

// Image A serves every chip ID other than revision B's.
const BuiltinImage &builtin_image(uint32_t die) { return chip_is_rev_b(die) ? builtin_image_b : builtin_image_a; }

// Walks the records by their headers: an address word, a count word, then the data. A count of 3
// needs 5 words, so it fits an image of 5 and runs past one of 4. A lone last word fails, and an
// empty image fits.
bool records_fit(const uint32_t *image, uint32_t count) {
  // 64 bits keep a huge count word from wrapping the sum back inside the image.
  uint64_t i = 0;
  while (i < count) {
    if (i + 1 >= count) return false;
    i += 2 + static_cast<uint64_t>(image[i + 1] & record_count_mask);
    if (i > count) return false;
  }
  return true;
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Leaves the MCU stalled, so the caller has to start the application. A null writer or records
// that do not fit are refused before the die is touched.
int vega_mcu_direct_download_image_impl(uint32_t die, const uint32_t *image, uint32_t count, bool verify,
                                        vega_fw_word_writer_fn writer) {
  static const char name[] = "vega_mcu_direct_download_image_impl";
  if (!writer || !check_records(name, image, count)) return -1;
  {
    // This lock covers the stall and erase only. vega_mcu_download_firmware holds its own around
    // the whole call, so the lock has to nest.
    DieLock lock(die);
    if (!lock.held()) return -1;
    stall_and_erase(die, name, Stall::read_write, true);
    if (lock.release()) return -1;
  }
  ZERUD_PRINTF(name, "Writing FW image directly to die %x\n", die);
  // check_records has shown that each header and its data lie inside the image, so the walk needs
  // no bounds tests.
  for (uint32_t i = 0; i < count;) {
    const uint32_t addr = image[i];
    const uint32_t n = image[i + 1] & record_count_mask;
    const uint32_t *data = image + i + 2;
    const int st = writer(die, addr, data, n);
    if (st) return st;
    if (verify && !readback_equal(die, name, addr, data, n)) return -1;
    i += n + 2;
  }
  ZERUD_PRINTF(name, " - Done!\n");
  return 0;
}

int vega_mcu_direct_download_image(uint32_t die, const uint32_t *image, uint32_t count, bool verify) {
  return vega_mcu_direct_download_image_impl(die, image, count, verify, vega_mcu_pif_write);
}

int vega_mcu_download_firmware(uint32_t die, bool verify) {
  static const char name[] = "vega_mcu_download_firmware";
  // Held from the choice of the image to the last check, so no other holder of the lock gets
  // between load and start.
  DieLock lock(die);
  if (!lock.held()) return -1;
  const BuiltinImage &img = builtin_image(die);
  int rc = builtin_intact(name, img) ? 0 : -1;
  // A failed or partial download is never started: the MCU stays stalled.
  if (rc == 0) rc = vega_mcu_direct_download_image_impl(die, img.words, img.count, verify, vega_mcu_pif_write);
  if (rc == 0) rc = start_application(die, builtin_start_polls, builtin_start_pause_ms);
  // The older firmware has no IRAM checksum: the read-back verify is the check after loading.
  if (!older_build && rc == 0 && fw_level(die) >= 12) {
    uint32_t expected = 0, calculated = 0;
    // Comes after the start, so an error here is returned with the application already running.
    rc = vega_crc_iram_calculate(die, builtin_iram_crc.first, builtin_iram_crc.bytes);
    if (rc == 0) rc = vega_crc_iram_verify_with_checksum(die, &expected, &calculated);
  }
  if (lock.release()) rc = -1;
  return rc;
}

// Sends each word through the register window as two 16-bit halves, the low one first. With a
// count of 0 the loop body still runs once and opens and closes an empty burst.
int vega_mcu_pif_write_bcast(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count) {
  if (!words && count) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  uint32_t done = 0;
  do {
    // 70000 words go as bursts of 65535 and 4465, the second starting 262140 bytes further on. The
    // address is set anew for each.
    const uint32_t n = std::min(count - done, max_burst_words);
    const uint32_t addr = mcu_addr + done * 4u;
    vega_reg_write(die, reg::pif_ctrl_a, bcast_ctrl_a);
    vega_reg_write(die, reg::pif_ctrl_b, bcast_ctrl_b);
    vega_reg_write(die, reg::pif_addr_lo, addr & 0xffff);
    vega_reg_write(die, reg::pif_addr_hi, addr >> 16);
    vega_reg_write(die, reg::pif_burst, 1);
    for (uint32_t i = 0; i < n; ++i) {
      vega_reg_write(die, reg::pif_wdata, words[done + i] & 0xffff);
      vega_reg_write(die, older_build ? reg::pif_wdata_hi : reg::pif_wdata, words[done + i] >> 16);
    }
    vega_reg_write(die, reg::pif_burst, 0);
    done += n;
  } while (done < count);
  return lock.release() ? -1 : 0;
}

// Hands out the built-in table itself, not a copy, so the caller has nothing to free.
int vega_mcu_get_inline_firmware(uint32_t die, const uint32_t **image, uint32_t *count) {
  if (!image || !count) return -1;
  const BuiltinImage &img = builtin_image(die);
  *image = img.words;
  *count = img.count;
  return 0;
}

uint32_t vega_mcu_get_inline_firmware_version(uint32_t die) { return builtin_image(die).version; }

// The fetch runs before the die is touched. There is no read-back, but the MCU stays stalled, so
// vega_mcu_verify_image can check the die afterwards.
int vega_mcu_direct_download_image_bcast(uint32_t die, vega_fw_image_fetch_fn fetch) {
  if (!fetch) return -1;
  const uint32_t *image = nullptr;
  uint32_t count = 0;
  // What a failed fetch left in its outputs is not an image.
  const int st = fetch(die, &image, &count);
  if (st) return st;
  return vega_mcu_direct_download_image_impl(die, image, count, false, vega_mcu_pif_write_bcast);
}

int vega_mcu_direct_download_image_bcast_inline(uint32_t die) {
  const BuiltinImage &img = builtin_image(die);
  if (older_build && !builtin_intact("vega_mcu_direct_download_image_bcast_inline", img)) return -1;
  return vega_mcu_direct_download_image_impl(die, img.words, img.count, false, vega_mcu_pif_write_bcast);
}

int vega_mcu_verify_image(uint32_t die, const uint32_t *image, uint32_t count) {
  static const char name[] = "vega_mcu_verify_image";
  DieLock lock(die);
  if (!lock.held()) return -1;
  ZERUD_PRINTF(name, "Verifying FW image on die %x\n", die);
  int rc = 0;
  // A running program can change its own memory, so the comparison means something only while the
  // core is held.
  if (!(vega_reg_read(die, reg::mcu_control) & mcu_bit::stall)) {
    ZERUD_PRINTF(name, "Firmware must remain stalled before verification\n");
    rc = -1;
  } else if (!check_records(name, image, count)) {
    rc = -1;
  } else {
    for (uint32_t i = 0; i < count && rc == 0;) {
      const uint32_t n = image[i + 1] & record_count_mask;
      if (n && !readback_equal(die, name, image[i], image + i + 2, n)) rc = -1;
      i += n + 2;
    }
  }
  if (rc)
    ZERUD_PRINTF(name, " - Firmware was not downloaded correctly\n");
  else
    ZERUD_PRINTF(name, " - Image is good!\n");
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_download_firmware_from_file(uint32_t die, const char *path, bool verify) {
  static const char name[] = "vega_mcu_download_firmware_from_file";
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  FILE *f = open_read_only(path);
  if (!f) {
    ZERUD_LOG(name, "%s: [CRITICAL]Failed accessing the firmware [%s] to download to the module\n",
              path ? path : "(null)");
    rc = -1;
  } else {
    rewind(f);
    // The file is already open at this point: a wrong path leaves the running firmware alone.
    stall_and_erase(die, name, Stall::rmw, false);
    ZERUD_PRINTF(name, "Writing FW image directly to die %x\n", die);
    // Batches run until the file ends or one fails. A failed one leaves its error in rc and the
    // MCU stalled.
    FileLoad st{die, verify};
    Batch b = Batch::more;
    while (b == Batch::more && !feof(f)) b = file_batch(f, st, rc);
    if (b != Batch::failed) {
      ZERUD_PRINTF(name, "Starting App Code on die %x\n", die);
      rc = start_application(die, file_start_polls);
    }
    fclose(f);
  }
  if (lock.release()) return -1;
  ZERUD_PRINTF(name, " - Done!\n");
  return rc;
}

// Uses the record layout of the array download but asks for each word by its index, so the image
// need not be in memory as a whole. The reader is called with the die lock held.
int vega_mcu_download_firmware_from_external_memory(uint32_t die, vega_fw_image_reader_fn reader, uint32_t count,
                                                    bool verify, void *user) {
  static const char name[] = "vega_mcu_download_firmware_from_external_memory";
  if (!reader) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_reg_write(die, reg::mcu_control, vega_reg_read(die, reg::mcu_control) | mcu_bit::stall);
  vega_reg_write(die, reg::fw_build, 0);
  vega_reg_write(die, reg::fw_major_minor, 0);
  ZERUD_PRINTF(name, "Writing FW image directly to die %x\n", die);
  int rc = 0;
  for (uint64_t i = 0; i < count && rc == 0;) {
    // A record running past the count is refused before its first word.
    if (i + 1 >= count) {
      ZERUD_LOG(name, "%s: [CRITICAL]Image records run past the image's %u words\n", count);
      rc = -1;
      break;
    }
    uint32_t addr = reader(static_cast<uint32_t>(i), user);
    // The product stays in 32 bits, so the count word's two top bits drop out: 0x80000005 gives 20
    // bytes and n = 5.
    const uint32_t bytes = reader(static_cast<uint32_t>(i + 1), user) * 4u;
    const uint32_t n = bytes / 4;
    if (i + 2 + n > count) {
      ZERUD_LOG(name, "%s: [CRITICAL]Image records run past the image's %u words\n", count);
      rc = -1;
      break;
    }
    ZERUD_PRINTF(name, "Programming %d bytes at %x\n", static_cast<int>(bytes), addr);
    for (uint32_t j = 0; j < n && rc == 0; ++j, addr += 4) {
      const uint32_t w = reader(static_cast<uint32_t>(i + 2 + j), user);
      // Words are written and checked one at a time, so a difference is reported at its exact
      // address.
      rc |= vega_mcu_pif_write(die, addr, &w, 1);
      if (rc || !verify) continue;
      uint32_t back = 0;
      rc = vega_mcu_pif_read(die, addr, &back, 1);
      if (back != w) {
        report_mismatch(name, addr, w, back);
        rc = -1;
      }
    }
    i += 2 + n;
  }
  if (rc == 0) rc = start_application(die, external_start_polls);
  if (lock.release()) return -1;
  ZERUD_PRINTF(name, " - Done!\n");
  return rc;
}

}  // extern "C"
