// Views of the MCU: the status snapshot, the program-counter trace and the firmware's debug log.
#include <stdlib.h>

#include <algorithm>

#include "core/internal.h"
#include "core/mcu_status.h"
#include "variant/mcu_status_members.h"

namespace VEGA_NS {
namespace {

// Reads the MCU's state through its registers and its memory window, and returns it or prints it.
// read_mcu_status fills a record that print_mcu_status formats without another register access.
// The log functions first find the log's address through the firmware info block with log_address,
// then work on the area laid out by the log_ constants; an info offset of 0 stops them. The
// program-counter functions and the log dump hold the die lock from start to end, while the filter
// and mask functions rely on the lock that each memory window transfer takes.
constexpr uint32_t loop_gap_ms = per_build(100u, 1000u);
// The older log is linear: offset bytes written from the start of the text, read in bursts of eight words.
constexpr uint32_t log_chunk_words = 8;
constexpr uint32_t us_per_s = 1000000;

// Debug-log area at log_addr: filter, write offset, length, then the text; the continuous flag and the channel
// mask follow the text.
constexpr uint32_t log_filter = 0;
// The dump reads filter, offset and length in one transfer as hdr[0] to hdr[2], so these three
// words must stay adjacent and in this order.
constexpr uint32_t log_offset = 4;
constexpr uint32_t log_length = 8;
constexpr uint32_t log_text = 12;
// Added to log_addr together with the text length: 12 bytes of header plus 4 for the continuous
// flag. With a text of 0x1000 bytes the flag lies at log_addr + 0x100c and the mask at log_addr +
// 0x1010.
constexpr uint32_t log_mask_after_text = 16;
constexpr uint32_t log_burst_words = 16;
// The firmware's header is not trusted: the dump prints at most this much under the die lock.
constexpr uint32_t max_log_bytes = 65536;

// Reported by the current build when the firmware leaves the API version registers at 0 (1.63.1873).
constexpr uint32_t unset_api_version = per_build(0x13f0751u, 0u);
// read_mcu_status fills the record's own array with this many samples, so that array must have at
// least as many entries.
constexpr int pc_samples = 10;

// The register pair hi << 16 | lo, high half read first.
uint32_t reg_pair(uint32_t die, uint32_t hi, uint32_t lo) {
  // A statement of its own fixes the read order: within one expression the compiler may evaluate
  // either side of the | first.
  const uint32_t h = vega_reg_read(die, hi);
  return h << 16 | vega_reg_read(die, lo);
}

// The %s takes the function name that ZERUD_LOG passes. A format held in a variable works there,
// but not in ZERUD_PRINTF, which joins its prefix to a literal.
const char *const info_erased_dump = "%s: [CRITICAL]FW info spare has been erased, not fetching the log\n";

int read_word(uint32_t die, uint32_t addr, uint32_t *w) { return vega_mcu_pif_read(die, addr, w, 1); }

// The debug-log address from the info block; false when the block is absent (offset 0).
bool log_address(uint32_t die, uint32_t *log_addr, int *rc) {
  // Register value 0 marks an erased info block; any other value is added to fw_info_base.
  const uint16_t offset = vega_reg_read(die, reg::fw_info_offset);
  if (offset == 0) return false;
  // Word 1 of the block is the log address. A failed read still returns true and leaves the
  // address at 0, so the failure shows only in rc, which is merged and never cleared here.
  uint32_t info[3] = {};
  *rc |= vega_mcu_pif_read(die, fw_info_base + offset, info, 3);
  *log_addr = info[1];
  return true;
}

// Prints count bytes of the linear text, every byte as it is.
int print_linear_log_text(uint32_t die, uint32_t text_addr, uint32_t count) {
  int rc = 0;
  // Each step reads a full 32 bytes, even for the last piece, and the inner loop stops at count.
  // For count 40 the second chunk is read whole but only its first 8 bytes are printed.
  for (uint32_t at = 0; at < count; at += log_chunk_words * 4) {
    uint32_t chunk[log_chunk_words] = {};
    // A failed chunk does not end the dump: its unread words stay 0 and the error is kept for the
    // return value.
    rc |= vega_mcu_pif_read(die, text_addr + at, chunk, log_chunk_words);
    for (uint32_t k = 0; k < log_chunk_words * 4 && at + k < count; ++k)
      ZERUD_PRINTF("vega_mcu_debug_log_query_dump", "%c", static_cast<char>(chunk[k / 4] >> (8 * (k % 4))));
  }
  return rc;
}

// Prints length bytes of the circular text from position start, reading 64-byte bursts at word boundaries; a zero
// byte shows as "/".
int print_log_text(uint32_t die, uint32_t text_addr, uint32_t length, uint32_t start) {
  // Needs start < length, which the caller ensures. With length 100 and start 70 it prints bytes
  // 70 to 99, wraps, then prints 0 to 63 and 64 to 69, which is 100 bytes in three bursts.
  int rc = 0;
  uint32_t pos = start;
  for (uint32_t left = length; left > 0;) {
    uint32_t burst[log_burst_words] = {};
    // The window delivers whole words, so the burst starts at the word that holds pos, and k below
    // skips the bytes in front of it. For pos 70 the burst starts at 68 and k begins at 2.
    const uint32_t aligned = pos & ~3u;
    rc |= vega_mcu_pif_read(die, text_addr + aligned, burst, log_burst_words);
    // The burst may reach past the end of the text; this bound keeps the flag and mask words
    // behind it out of the output.
    const uint32_t burst_end = std::min(aligned + log_burst_words * 4, length);
    for (; pos < burst_end && left > 0; ++pos, --left) {
      const uint32_t k = pos - aligned;
      const char c = static_cast<char>(burst[k / 4] >> (8 * (k % 4)));
      ZERUD_PRINTF("vega_mcu_debug_log_query_dump", "%c", c ? c : '/');
    }
    if (pos >= length) pos = 0;  // the oldest bytes wrapped to the front
  }
  return rc;
}

// The caller holds the die lock and supplies info_addr for display only. Read errors are merged
// into the result while printing goes on.
int dump_log_locked(uint32_t die, uint32_t log_addr, uint32_t info_addr) {
  static const char name[] = "vega_mcu_debug_log_query_dump";
  ZERUD_PRINTF(name, "MCU Debug Log\n");
  ZERUD_PRINTF(name, "=============\n");
  ZERUD_PRINTF(name, "addr.fwinfo: %x\n", info_addr);
  ZERUD_PRINTF(name, "addr.log:    %x\n", log_addr);
  uint32_t hdr[3] = {};
  int rc = vega_mcu_pif_read(die, log_addr, hdr, 3);
  if constexpr (older_build) {
    ZERUD_PRINTF(name, "offset:      %d\n", static_cast<int>(hdr[1]));
    ZERUD_PRINTF(name, "length:      %d\n", static_cast<int>(hdr[2]));
    ZERUD_PRINTF(name, "filter:      %x\n", hdr[0]);
    ZERUD_PRINTF(name, "log:\n\n");
    // The header is the firmware's: at most the text it says it holds, and never more than one bounded area.
    const uint32_t count = std::min({hdr[1], hdr[2], max_log_bytes});
    // Printing starts at the first text byte and stops at the smallest of offset, length and the
    // bound, so an empty log prints nothing.
    if (count) rc |= print_linear_log_text(die, log_addr + log_text, count);
  } else {
    ZERUD_PRINTF(name, "filter:       %x\n", hdr[0]);
    ZERUD_PRINTF(name, "offset:       %d\n", static_cast<int>(hdr[1]));
    ZERUD_PRINTF(name, "length:       %d\n", static_cast<int>(hdr[2]));
    uint32_t tail[2] = {};
    // The flag and the mask sit behind the full text, so their address uses the length as the
    // firmware gives it, not the bounded one below.
    rc |= vega_mcu_pif_read(die, log_addr + log_text + hdr[2], tail, 2);
    ZERUD_PRINTF(name, "continuous capture: %d\n", static_cast<int>(tail[0]));
    ZERUD_PRINTF(name, "channel_mask:   0x%08x\n", tail[1]);
    ZERUD_PRINTF(name, "log:\n\n");
    const uint32_t length = std::min(hdr[2], max_log_bytes);
    // The write offset is where the oldest byte of a circular log lies, so printing begins there.
    // An offset at or past the bounded length falls back to 0, which keeps print_log_text's
    // precondition.
    const uint32_t start = hdr[1] < length ? hdr[1] : 0;
    if (length) rc |= print_log_text(die, log_addr + log_text, length, start);
  }
  ZERUD_PRINTF(name, "\n");
  return rc;
}

}  // namespace

int read_mcu_status(uint32_t die, bool measure, vega_mcu_status_t &st) {
  using M = McuStatusMembers;
  // Clearing the whole record first leaves the loop fields at 0 when nothing is measured.
  st = vega_mcu_status_t{};
  st.*M::mode = vega_mcu_decode_bootver(vega_reg_read(die, reg::fw_mode));
  st.*M::mode_text = vega_dbg_translate_fw_mode(static_cast<int32_t>(st.*M::mode));
  st.mdio_addr_error = reg_pair(die, reg::mdio_error_hi, reg::mdio_error_lo);
  // One 32-bit version word is split into major (top byte), minor (next byte) and build (low 16
  // bits), and the API version below is split the same way.
  st.app_version = reg_pair(die, reg::fw_major_minor, reg::fw_build);
  st.app_major = static_cast<uint8_t>(st.app_version >> 24);
  st.app_minor = static_cast<uint8_t>(st.app_version >> 16);
  st.*M::app_build = static_cast<uint16_t>(st.app_version);
  st.api_version = reg_pair(die, reg::api_major_minor, reg::api_build);
  // Substituted before the split, so the parts agree with the whole: 0x13f0751 gives major 0x01,
  // minor 0x3f = 63 and build 0x0751 = 1873. On the older build the substitute is 0 and changes
  // nothing.
  if (st.api_version == 0) st.api_version = unset_api_version;
  st.api_major = static_cast<uint8_t>(st.api_version >> 24);
  st.api_minor = static_cast<uint8_t>(st.api_version >> 16);
  st.api_build = static_cast<uint16_t>(st.api_version);
  st.runstall = vega_reg_read(die, reg::mcu_control) & mcu_bit::stall;
  // Measuring costs two sleeps of loop_gap_ms, which is 200 ms on the current build and 2 s on the
  // older one.
  if (measure) {
    st.loop_count_start = vega_reg_read(die, reg::loop_counter);
    ZERUD_MDELAY(loop_gap_ms);
    st.loop_count_end = vega_reg_read(die, reg::loop_counter);
    ZERUD_MDELAY(loop_gap_ms);
    const uint32_t loops = static_cast<uint32_t>(abs(static_cast<int>(st.loop_count_end - st.loop_count_start)));
    st.*M::loops = loops;
    // A counter that did not move gives a duration of 0 instead of a division by zero.
    st.loop_duration_us = loops ? us_per_s / loops : 0;
  }
  // The sampler takes the die lock itself. Its result is the only one returned, and the fields
  // above are already filled when it fails.
  return vega_mcu_pc_log_query(die, st.*M::pc, pc_samples);
}

void print_mcu_status(const char *name, uint32_t die, const vega_mcu_status_t &st, bool loops) {
  using M = McuStatusMembers;
  // The mode text may be null for a mode without a name, and a null must not reach %s.
  const char *mode_text = st.*M::mode_text;
  ZERUD_PRINTF(name,
               "MCU Status (die=0x%x)\n=========================\n  Mode:          %s\n  Runstall:      %s\n  "
               "Application Version:\n    %x = %d.%d.%d\n  API Version:\n    %x = %d.%d.%d\n  MDIO Address Error:\n  "
               "  %x\n  Loop count:\n",
               die, mode_text ? mode_text : "UNKNOWN", st.runstall ? "Yes" : "No", st.app_version, st.app_major,
               st.app_minor, st.*M::app_build, st.api_version, st.api_major, st.api_minor, st.api_build,
               st.mdio_addr_error);
  if (loops) {
    ZERUD_PRINTF(name, "    %d\n", static_cast<int>(st.loop_count_start));
    ZERUD_PRINTF(name, "    %d\n", static_cast<int>(st.loop_count_end));
    ZERUD_PRINTF(name, "  Loop duration: %dus\n", static_cast<int>(st.loop_duration_us));
    // The label differs between the builds, and the print macro needs a literal format, so each
    // build has its own call.
    if constexpr (older_build)
      ZERUD_PRINTF(name, "  Number loops:: %d\n", static_cast<int>(st.*M::loops));
    else
      ZERUD_PRINTF(name, "  Number loops:  %d\n", static_cast<int>(st.*M::loops));
  }
  ZERUD_PRINTF(name, "  Program Counter:\n");
  for (uint32_t pc : st.*M::pc) ZERUD_PRINTF(name, "    0x%x\n", pc);
  ZERUD_PRINTF(name, "\n");
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// A null buffer is accepted only when count is 0 or less; then the sampling bit is set and nothing
// is stored.
int vega_mcu_pc_log_query(uint32_t die, uint32_t *samples, int count) {
  if (!samples && count > 0) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Set before the first sample and left set afterwards.
  vega_reg_rmw(die, reg::mcu_control, mcu_bit::pc_sample, mcu_bit::pc_sample);
  for (int i = 0; i < count; ++i) {
    const uint32_t lo = vega_reg_read(die, reg::pc_lo);
    const uint32_t hi = vega_reg_read(die, reg::pc_hi);
    // The halves join as hi 0x1234 and lo 0x5678 to 0x12345678.
    samples[i] = hi << 16 | lo;
  }
  return lock.release() ? -1 : 0;
}

int vega_mcu_pc_log_query_dump(uint32_t die, int count) {
  // Checked before the lock is taken, so a refused count touches no register. 1024 passes and 1025
  // is refused; zero or a negative count prints the heading alone.
  if (count > 0 && uint32_t(count) > pc_log_max_entries) {
    ZERUD_PRINTF("vega_mcu_pc_log_query_dump", VEGA_PC_LOG_RANGE_ERR, uint32_t(count), pc_log_max_entries);
    return -1;
  }
  DieLock lock(die);
  if (!lock.held()) return -1;
  vega_reg_rmw(die, reg::mcu_control, mcu_bit::pc_sample, mcu_bit::pc_sample);
  ZERUD_PRINTF("vega_mcu_pc_log_query_dump", "MCU PC Trace:\n");
  ZERUD_PRINTF("vega_mcu_pc_log_query_dump", "=============\n");
  for (int i = 0; i < count; ++i) {
    const uint32_t lo = vega_reg_read(die, reg::pc_lo);
    const uint32_t hi = vega_reg_read(die, reg::pc_hi);
    // Each entry is printed as it is read, so no buffer is needed, but the die lock is held during
    // the output.
    ZERUD_PRINTF("vega_mcu_pc_log_query_dump", "  %x\n", hi << 16 | lo);
  }
  return lock.release() ? -1 : 0;
}

int vega_mcu_debug_log_query_dump(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Keeps the stall bit as found, so that both ways out can write the same value back.
  const uint16_t stall = vega_reg_read(die, reg::mcu_control) & mcu_bit::stall;
  int rc = 0;
  uint32_t log_addr = 0;
  // log_address reads this register for itself; this copy serves only to show the info block's
  // address.
  const uint16_t offset = vega_reg_read(die, reg::fw_info_offset);
  if (!log_address(die, &log_addr, &rc)) {
    vega_reg_rmw(die, reg::mcu_control, stall, mcu_bit::stall);
    ZERUD_LOG("vega_mcu_debug_log_query_dump", info_erased_dump);
    // The result is already -1, so a failed release changes nothing.
    lock.release();
    return -1;
  }
  rc |= dump_log_locked(die, log_addr, fw_info_base + offset);
  vega_reg_rmw(die, reg::mcu_control, stall, mcu_bit::stall);
  // A failed release outranks the gathered read errors, though the text has been printed by then.
  if (lock.release()) return -1;
  return rc;
}

uint32_t vega_mcu_debug_log_filter_get(uint32_t die) {
  int rc = 0;
  uint32_t log_addr = 0, filter = 0;
  if (!log_address(die, &log_addr, &rc)) {
    ZERUD_LOG("vega_mcu_debug_log_filter_get", "%s: [CRITICAL]FW info spare has been erased, can't fetch the log fitler");
    // All ones means that there is no info block, so a caller cannot tell it from a filter with
    // every bit set.
    return 0xffffffffu;
  }
  read_word(die, log_addr + log_filter, &filter);
  return filter;
}

int vega_mcu_debug_log_filter_set(uint32_t die, uint32_t filter) {
  int rc = 0;
  uint32_t log_addr = 0;
  if (!log_address(die, &log_addr, &rc)) {
    ZERUD_LOG("vega_mcu_debug_log_filter_set", "%s: [CRITICAL]FW info spare has been erased, can't set the log fitler");
    return -1;
  }
  // Reports a failure of either the info block read or this write.
  return rc | vega_mcu_pif_write(die, log_addr + log_filter, &filter, 1);
}

uint32_t vega_mcu_debug_log_channel_mask_get(uint32_t die) {
  int rc = 0;
  uint32_t log_addr = 0, length = 0, mask = 0;
  if (!log_address(die, &log_addr, &rc)) {
    ZERUD_LOG("vega_mcu_debug_log_channel_mask_get",
              "%s: [CRITICAL]FW info spare has been erased, can't set the log fitler");
    return 0xffffffffu;
  }
  // The mask has no fixed place: the text length must be read first to find it.
  read_word(die, log_addr + log_length, &length);
  read_word(die, log_addr + length + log_mask_after_text, &mask);
  return mask;
}

int vega_mcu_debug_log_channel_mask_set(uint32_t die, uint32_t mask) {
  int rc = 0;
  uint32_t log_addr = 0, length = 0;
  if (!log_address(die, &log_addr, &rc)) {
    ZERUD_LOG("vega_mcu_debug_log_channel_mask_set",
              "%s: [CRITICAL]FW info spare has been erased, can't set the log fitler");
    return -1;
  }
  // The length is read anew for each call, so the mask follows the text size that the firmware
  // reports now.
  read_word(die, log_addr + log_length, &length);
  return rc | vega_mcu_pif_write(die, log_addr + length + log_mask_after_text, &mask, 1);
}

}  // extern "C"
