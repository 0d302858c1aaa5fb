// MCU mode resets, the wait for the application and the IRAM checksum.
#include "core/fw_image.h"
#include "core/mbox.h"
#include "core/internal.h"
#include "vega/vega_interface.h"

namespace VEGA_NS {
namespace {

// Restarts the MCU in a chosen boot mode, waits for its application and checks the IRAM checksum.
// The reset entries all end in vega_mcu_reset_into_mode, which stalls the MCU, prepares its
// registers and lets it run; the upgrade entry also saves some memory words around it.
// vega_mcu_block_application_mode repeats poll_mode until the application runs, the boot fails or
// the limit is reached. For the checksum, one call asks the firmware to calculate and another
// reads the result registers; verification only reads, so a calculation must come first.
enum Mode { application = 1, boot_upgrade = 2, boot_eeprom = 3 };

// Ten polls of 500 ms give the firmware about 5 seconds to write its mode word.
constexpr int start_polls = 10;
constexpr uint32_t start_poll_ms = 500;
// Counted in polls of 50 ms, so an upgrade boot gets about 12.5 seconds.
constexpr int upgrade_poll_limit = 250;
constexpr uint32_t upgrade_poll_ms = 50;
constexpr uint32_t poll_ms = 1;
constexpr int progress_every = 10;
constexpr uint32_t eeprom_retry_limit = 3;
// Firmware below this level is not sent the checksum request.
constexpr uint32_t min_crc_level = 12;

// Boot loader status bits.
constexpr uint16_t boot_complete = 0x8000;
constexpr uint16_t boot_in_progress = 0x0100;
// The retry count is in bits 4 to 7: status 0x0130 gives 3, which reaches eeprom_retry_limit.
uint32_t boot_retries(uint16_t st) { return (st >> 4) & 0xfu; }

// Words the boot loader may overwrite; read in this order, written back with the first one last.
constexpr uint32_t kept_words[] = {0x5ff84000, 0x5ffa0000, 0x5ffb0000, 0x5ffc0000, 0x5ffd0000};
constexpr size_t kept_count = sizeof(kept_words) / sizeof(kept_words[0]);

// Only bits 15, 14 and 1 are touched. From 0x4002, EEPROM boot gives 0xc000, upgrade gives 0x8002
// and application gives 0xc002. A mode value outside the enum is handled like application.
uint16_t boot_config_for(int mode, uint16_t v) {
  switch (mode) {
    case boot_eeprom: return static_cast<uint16_t>((v & 0x3ffd) | 0xc000);
    case boot_upgrade: return static_cast<uint16_t>((v | 0x8000) & 0xbfff);
    default: return static_cast<uint16_t>(v | 0x8000);
  }
}

// Mode word still 0 after the reset: up to ten 500 ms polls for any non-zero value.
int wait_for_mode_word(uint32_t die) {
  // The reset cleared this word, so a non-zero value comes from the newly started firmware.
  uint16_t mode = vega_reg_read(die, reg::fw_mode);
  if (mode) return 0;
  for (int i = 0; i < start_polls; ++i) {
    mode = vega_reg_read(die, reg::fw_mode);
    ZERUD_MDELAY(start_poll_ms);
    if (mode) return 0;
  }
  ZERUD_LOG("vega_mcu_reset_into_mode",
            "%s: [CRITICAL]Timed-out waiting for firmware to start, die = %x, fw_mode = %x\n", die, mode);
  return -1;
}

// running ends the wait with success, failed ends it at once, and wait goes on to the limit check.
enum class Poll { running, failed, wait };

// One look at the mode word; sleeps as the mode asks. limit may drop to the boot-upgrade bound.
Poll poll_mode(uint32_t die, int r, int &limit) {
  const uint16_t mode = vega_reg_read(die, reg::fw_mode);
  if (mode == mode_application) return Poll::running;
  if (mode == mode_boot_upgrade) {
    const uint16_t lo = vega_reg_read(die, reg::pc_lo);
    const uint16_t hi = vega_reg_read(die, reg::pc_hi);
    // Only ever lowers the limit, and the caller keeps the lower value even if the mode changes
    // later. A timeout of 10000 becomes 250 and one of 100 stays; if r is already past 250, this
    // poll is the last.
    if (limit > upgrade_poll_limit) limit = upgrade_poll_limit;
    if (r % progress_every == 0)
      ZERUD_PRINTF("vega_mcu_block_application_mode",
                   "%3d: Firmware still in boot upgrade mode on die %x. Waiting for the application code to start "
                   "(PC=%04x_%04x)\n",
                   r, die, hi, lo);
    ZERUD_MDELAY(upgrade_poll_ms);
    return Poll::wait;
  }
  if (mode == mode_boot_eeprom) {
    const uint16_t st = vega_reg_read(die, reg::boot_status);
    // Gives up early only while the boot is unfinished, marked as in progress and at its third
    // retry or later.
    if (!(st & boot_complete) && (st & boot_in_progress) && boot_retries(st) >= eeprom_retry_limit) {
      ZERUD_LOG("vega_mcu_block_application_mode",
                "%s: [CRITICAL]Too many retry attempts booting from EEPROM, aborting the attempt\n");
      return Poll::failed;
    }
    if (older_build && !(st & boot_complete)) {
      ZERUD_MDELAY(poll_ms);
      if (r % progress_every == 0 && vega_show_progress()) ZERUD_PRINTF("vega_mcu_block_application_mode", ".");
      return Poll::wait;
    }
  }
  // Also reached with a mode word of 0 or one not handled above, so an MCU that has not reported
  // yet is simply polled again.
  ZERUD_MDELAY(poll_ms);
  return Poll::wait;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_reset_into_mode(uint32_t die, int mode, bool wait) {
  const uint16_t saved_a = vega_reg_read(die, reg::mcu_scratch_a);
  const uint16_t saved_b = vega_reg_read(die, reg::mcu_scratch_b);
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The MCU stays stalled until the last write of the sequence, so it cannot run while its mailbox
  // and boot settings change.
  vega_reg_rmw(die, reg::mcu_control, mcu_bit::stall, mcu_bit::stall);
  vega_reg_write(die, reg::mcu_scratch_a, 0);
  vega_reg_write(die, reg::mcu_scratch_b, 0);
  vega_mcu_flush_tx_mailbox(die);  // stale replies of the old firmware; nothing to do when it stays full
  vega_reg_write(die, reg::boot_config, boot_config_for(mode, vega_reg_read(die, reg::boot_config)));
  vega_reg_rmw(die, reg::mcu_control, 0, mcu_bit::iram_erase);
  vega_reg_rmw(die, reg::mcu_control, 0, mcu_bit::ctl_bit1);
  vega_reg_write(die, reg::boot_version, 0);
  // Must be cleared before the start: a value left by the previous firmware would end
  // wait_for_mode_word at once.
  vega_reg_write(die, reg::fw_mode, 0);
  // Sets the bit for application and clears it for both boot modes, so an earlier reset leaves no
  // trace.
  vega_reg_rmw(die, reg::mcu_control, mode == application ? mcu_bit::app_start : 0, mcu_bit::app_start);
  vega_reg_rmw(die, reg::mcu_run, 1, 1);
  vega_reg_rmw(die, reg::mcu_control, 0, mcu_bit::stall);
  // Without wait, 0 means only that the start sequence ran, not that firmware came up.
  int rc = wait ? wait_for_mode_word(die) : 0;
  // The scratch registers read 0 during the start and the optional wait, and get their old values
  // back even after a timeout.
  vega_reg_write(die, reg::mcu_scratch_a, saved_a);
  vega_reg_write(die, reg::mcu_scratch_b, saved_b);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_reset_into_application(uint32_t die, bool wait) { return vega_mcu_reset_into_mode(die, application, wait); }

int vega_mcu_reset_into_boot_from_eeprom(uint32_t die, bool wait) {
  return vega_mcu_reset_into_mode(die, boot_eeprom, wait);
}

int vega_mcu_reset_into_boot_upgrade(uint32_t die, bool wait) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Zeroed before the nested reset saves them: both registers end at 0.
  vega_reg_write(die, reg::mcu_scratch_a, 0);
  vega_reg_write(die, reg::mcu_scratch_b, 0);
  uint32_t kept[kept_count] = {};
  int rc = 0;
  for (size_t i = 0; i < kept_count; ++i) rc |= vega_mcu_pif_read(die, kept_words[i], &kept[i], 1);
  // If any word could not be read there is no reset, since the boot loader could then destroy a
  // word that has no copy.
  if (rc == 0) {
    rc = vega_mcu_reset_into_mode(die, boot_upgrade, wait);
    // Runs even when the reset timed out, because the boot loader may have overwritten the words
    // by then. Indexes 1 to 4 go first and 0 follows.
    for (size_t i = 1; i < kept_count; ++i) rc |= vega_mcu_pif_write(die, kept_words[i], &kept[i], 1);
    rc |= vega_mcu_pif_write(die, kept_words[0], &kept[0], 1);
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_block_application_mode(uint32_t die, int timeout) {
  if (timeout < 0) {
    ZERUD_LOG("vega_mcu_block_application_mode", "%s: [CRITICAL]timeout needs to be >= 0\n");
    return -1;
  }
  DieLock lock(die);
  if (!lock.held()) return -1;
  // Turns on program-counter sampling, because poll_mode prints the counter during an upgrade
  // boot.
  vega_reg_rmw(die, reg::mcu_control, mcu_bit::pc_sample, mcu_bit::pc_sample);
  int limit = timeout;
  int rc = -1;
  for (int r = 0;; ++r) {
    const Poll p = poll_mode(die, r, limit);
    if (p == Poll::running) {
      rc = 0;
      break;
    }
    if (p == Poll::failed) break;
    // Tested after the poll, so a timeout of 0 still looks once and a timeout of 5 looks six
    // times.
    if (r >= limit) {
      ZERUD_PRINTF("vega_mcu_block_application_mode", "\n");
      ZERUD_LOG("vega_mcu_block_application_mode",
                "%s: [CRITICAL]Timed-out waiting for MCU to run Application code, timeout=%d (ms)\n", limit);
      break;
    }
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_crc_iram_calculate(uint32_t die, uint32_t first, uint32_t bytes) {
  return with_die_lock(die, [&] {
    // Older firmware gets no request, yet the result is 0, so success does not prove that a
    // checksum was calculated.
    return fw_level(die) < min_crc_level ? 0 : vega_mcu_msg_iram_crc_request(die, first, bytes);
  });
}

int vega_mcu_msg_iram_crc_request(uint32_t die, uint32_t first, uint32_t bytes) {
  // Both arguments travel in the head array, so the length of 3 counts them with the header and
  // the separate payload is empty. The low 24 bits of the header are 0x3a0003, and the reply must
  // have type 0x3b.
  const uint32_t head[] = {msg_header(0x3a, 3), first, bytes};
  uint32_t reply[2] = {};
  Reply r;
  // The reply words are dropped; the checksum itself is read with vega_crc_iram_query.
  return exchange(die, "vega_mcu_msg_iram_crc_request", head, 3, nullptr, 0, reply, 2, &r);
}

uint32_t vega_crc_iram_query(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return 0xffffffffu;
  const uint32_t v = static_cast<uint32_t>(vega_reg_read(die, reg::iram_crc_hi)) << 16 |
                     vega_reg_read(die, reg::iram_crc_lo);
  // A failed release is not reported, because the value has already been read.
  lock.release();
  return v;
}

int vega_crc_iram_verify_with_checksum(uint32_t die, uint32_t *expected, uint32_t *calculated) {
  if (!expected || !calculated) return -1;
  *expected = builtin_iram_crc.expected;
  *calculated = vega_crc_iram_query(die);
  // Both outputs are filled before the comparison, so the caller can show them after a mismatch
  // too.
  if (*expected == *calculated) return 0;
  ZERUD_LOG("vega_crc_iram_verify_with_checksum",
            "%s: [CRITICAL]Calculated checksum differs from expected, calculated=0x%x, expected=0x%x\n",
            *calculated, *expected);
  return -1;
}

}  // extern "C"
