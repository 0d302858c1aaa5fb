// Chip identity, versions, MCU mode, boot loader status, firmware health and the register dump.
#include <stdio.h>

#include "core/internal.h"

namespace VEGA_NS {
namespace {

// The API version each build reports (1.63.1873, 0.27.830) and the firmware it expects on revision B.
constexpr uint32_t api_build_number = per_build(1873u, 830u);
// The major number is in the high byte and the minor in the low byte: 0x01 and 0x3f, which is 63.
constexpr uint32_t api_major_minor_value = 0x13f;  // 1.63
// Holds the minor number alone; vega_init_api_version writes the zero major byte in a step of its
// own.
constexpr uint32_t older_api_minor_value = 27;     // 0.27
constexpr char api_version_text[] = "1.63.1873";
constexpr const char *version_text =
    per_build<const char *>("API Version 1.63.1873\nAPI Built on Feb 12, 2020 at 15:27:18\n",
                            "API Version 0.27.830\nAPI Built on Aug 27, 2018 at 14:10:39\n");
// Packed as major in bits 24-31, minor in bits 16-23 and build in the low 16 bits, the layout
// running_fw_version builds: 0x13f0826 splits into 0x01, 0x3f (63) and 0x0826 (2086).
constexpr uint32_t expected_fw_rev_b = per_build(0x13f0826u, 0x1b036eu);  // 1.63.2086, 0.27.878
constexpr uint32_t package_dual_die = 0x100;  // bit 8 of the package register
// The older package register: the code in the low 6 bits, no dual-die flag.
constexpr uint16_t package_code_mask = 0x3f;
uint32_t older_package_code(uint16_t v) { return v & package_code_mask; }
// Used by both builds, in the same packing: 0x13 is 19 and 0x02c9 is 713.
constexpr uint32_t expected_fw_rev_a = 0x1302c9;  // 0.19.713

// Tested in the MCU control register, whereas exception_bit belongs to the firmware status
// register.
constexpr uint16_t stall_bit = 0x1;
constexpr uint16_t exception_bit = 0x2;
// Together with the delay below this bounds the wait for a moving loop counter at 20 * 5 = 100 ms.
constexpr int health_polls = 20;
constexpr uint32_t health_poll_ms = 5;

// Joins two 16-bit registers. The cast comes before the shift so that the shift is done in 32-bit
// unsigned arithmetic.
uint32_t chip_id(uint32_t die) {
  return static_cast<uint32_t>(vega_reg_read(die, reg::chip_id_hi)) << 16 | vega_reg_read(die, reg::chip_id_lo);
}

// Gives the same layout as the expected_fw constants, so the two can be compared as plain numbers.
uint32_t running_fw_version(uint32_t die) {
  return static_cast<uint32_t>(vega_reg_read(die, reg::fw_major_minor)) << 16 | vega_reg_read(die, reg::fw_build);
}

// The boot loader's own names for its modes differ from the mode words it writes: a real boot-loader mode word
// prints the UNKNOWN line.
void print_mode_line(uint32_t mode) {
  constexpr const char *name = "vega_is_fw_running_ok";
  switch (mode) {
    case 0xACC0: ZERUD_PRINTF(name, "  - FW in APPLICATION (0xACC0) mode\n"); break;
    case 0xBCCD:
      ZERUD_PRINTF(name, "  - FW NOT in application mode, mode = Bootloader Direct Download (0XBCCD)\n");
      break;
    case 0xBCCE:
      ZERUD_PRINTF(name, "  - FW NOT in application mode, mode = Bootloader Boot from EEPROM (0XBCCE)\n");
      break;
    default: ZERUD_PRINTF(name, "  - FW NOT in application mode, mode = (UNKNOWN)0x%04x\n", mode); break;
  }
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

// Every chip id other than that of revision B is reported as revision A, unknown ids included.
uint32_t vega_hw_rev(uint32_t die) {
  return chip_id(die) == VEGA_CHIP_ID_REV_B ? VEGA_CHIP_ID_REV_B : VEGA_CHIP_ID_REV_A;
}

// Returns the register's code plus one, or unmapped. The older build accepts codes 0 to 2 as they
// are; the current one also wants the dual-die flag. There 0x101 gives 2, the reverse gearbox,
// while 0x001 without the flag is unmapped.
uint32_t vega_package_get_type(uint32_t die) {
  uint16_t v = vega_reg_read(die, reg::package);
  if constexpr (older_build) {
    const uint32_t code = older_package_code(v);
    return code <= 2 ? code + 1 : static_cast<uint32_t>(VEGA_PACKAGE_TYPE_UNMAPPED);
  }
  uint32_t t = v & 0x7fu;
  return (v & package_dual_die) && t <= 2 ? t + 1 : static_cast<uint32_t>(VEGA_PACKAGE_TYPE_UNMAPPED);
}

// Follows the same decoding as vega_package_get_type: codes 1 and 2 mean two dies, and code 0 or
// an unmapped package counts as one. In the current build 0x102 gives 2 and 0x002 gives 1.
uint32_t vega_package_get_num_dies(uint32_t die) {
  uint16_t v = vega_reg_read(die, reg::package);
  if constexpr (older_build) {
    const uint32_t code = older_package_code(v);
    return code == 1 || code == 2 ? 2 : 1;
  }
  uint32_t t = v & 0x7fu;
  return (v & package_dual_die) && (t == 1 || t == 2) ? 2 : 1;
}

// Dies are numbered in groups of four per package, so clearing the low two bits gives the first
// one: die 6 gives 4.
uint32_t vega_package_get_base_die(uint32_t die) { return die & ~3u; }

// 4, 8 and 12 are HRX, HTX and both together. On the host side of a reverse gearbox package
// channels start at 4, which with the maximum of 7 leaves 4 to 7; all other cases start at 0.
uint32_t vega_package_channel_min(uint32_t package, vega_intf_t intf) {
  const uint32_t i = static_cast<uint32_t>(intf);
  return package == VEGA_PACKAGE_TYPE_DUAL_DIE_REVERSE_GEARBOX && (i == 4 || i == 8 || i == 12) ? 4 : 0;
}

uint32_t vega_package_channel_max(uint32_t, vega_intf_t) { return 7; }
// Stores nothing: the type is ignored and the die number comes back unchanged.
uint32_t vega_package_type_set_in_die(uint32_t die, uint32_t) { return die; }
uint32_t vega_package_type_from_die(uint32_t) { return 1; }
uint32_t vega_package_discover_type(uint32_t die) { return die; }
uint32_t vega_package_query_efuse(uint32_t) { return 1; }

int vega_version(char *buf, uint32_t size) {
  // A size of 0 is an error in the current build, but the older build returns 0 and leaves the
  // buffer alone. Past these two checks size is at least 1, which the size - 1 below depends on.
  if (!buf || (!older_build && size == 0)) return -1;
  if (size == 0) return 0;  // the older build: nothing to copy into
  ZERUD_STRNCPY(buf, version_text, size);
  buf[size - 1] = '\0';  // a short buffer still ends in a terminator
  return 0;
}

// Mode and version registers are read under one lock, and the mode decides which of them is
// printed. Text longer than the buffer is cut by snprintf, which still terminates it.
int vega_version_firmware(uint32_t die, char *buf, uint32_t size) {
  if (!buf || size == 0) return -1;
  DieLock lock(die);
  if (!lock.held()) return -1;
  uint32_t boot = vega_reg_read(die, reg::boot_version);
  uint32_t mode = vega_reg_read(die, reg::fw_mode);
  uint32_t build = vega_reg_read(die, reg::fw_build);
  uint32_t major_minor = vega_reg_read(die, reg::fw_major_minor);
  // Both boot loader modes print the boot version word, with major in bits 12-15, minor in bits
  // 8-11 and build in the low byte: 0x1203 prints as 1.2.3. An unknown mode prints the raw words
  // in hex instead.
  if (mode == mode_boot_eeprom || mode == mode_boot_upgrade)
    snprintf(buf, size, "Bootloader Version (Major.Minor.Build) %d.%d.%d\n", (boot >> 12) & 0xf, (boot >> 8) & 0xf,
             boot & 0xff);
  else if (mode == mode_application)
    snprintf(buf, size, "Application Firmware Version (Major.Minor.Update) %d.%d.%d\n", major_minor >> 8,
             major_minor & 0xff, build);
  else
    snprintf(buf, size, "Firmware Unknown Mode (BOOTVER) %x, (FIRMWARE) %x\n", boot, (major_minor << 16) + build);
  // The text is already in buf at this point, even when a failed release turns the result into -1.
  return lock.release() ? -1 : 0;
}

int vega_version_eeprom(uint32_t, char *, uint32_t) { return -1; }

// An unlisted mode word is not an error; it becomes the UNKNOWN mode.
uint32_t vega_mcu_decode_bootver(uint32_t mode_word) {
  switch (mode_word) {
    case mode_application: return VEGA_FW_MODE_APPLICATION;
    case mode_boot_upgrade: return VEGA_FW_MODE_BOOT_UPGRADE;
    case mode_boot_eeprom: return VEGA_FW_MODE_BOOT_FROM_EEPROM;
    default: return VEGA_FW_MODE_UNKNOWN;
  }
}

// Takes no lock. Success means only that code was filled: an unrecognised mode word also returns
// 0.
int vega_mcu_fw_mode_query(uint32_t die, uint32_t *code) {
  if (!code) return -1;
  *code = vega_mcu_decode_bootver(vega_reg_read(die, reg::fw_mode));
  return 0;
}

int vega_bootloader_status_query(uint32_t die, vega_bootloader_status_t *st) {
  if (!st) {
    ZERUD_LOG("vega_bootloader_status_query", "%s: [CRITICAL]bootloader_status cannot be NULL!\n");
    return -1;
  }
  DieLock lock(die);
  if (!lock.held()) return -1;
  // fw_mode and stalled are filled before the release is checked, so a failed release returns -1
  // with these two members already changed and the others untouched.
  st->fw_mode = vega_mcu_decode_bootver(vega_reg_read(die, reg::fw_mode));
  st->stalled = vega_reg_read(die, reg::mcu_control) & stall_bit;
  uint16_t b = vega_reg_read(die, reg::boot_status);
  if (lock.release()) return -1;
  // Running application firmware proves that the boot finished, so bit 15 is consulted only in the
  // other modes.
  st->boot_complete = st->fw_mode == VEGA_FW_MODE_APPLICATION ? 1 : (b >> 15) & 1;
  st->eeprom_boot_failed = (b >> 14) & 1;
  st->eeprom_boot_abort = (b >> 13) & 1;
  st->eeprom_empty = (b >> 12) & 1;
  st->corrupt_image = (b >> 11) & 1;
  st->boot_in_progress = (b >> 8) & 1;
  // Worked example: 0x4135 has bit 14 set (EEPROM boot failed), bit 8 set (boot in progress), 3
  // retries and status code 5, "SPI Receive Timeout".
  st->retries = (b >> 4) & 0xf;
  st->status_code = b & 0xf;
  return 0;
}

int vega_bootloader_status_query_dump(uint32_t die) {
  constexpr const char *name = "vega_bootloader_status_query_dump";
  vega_bootloader_status_t st = {};  // a failed query prints zeros, never stale stack
  int rc = vega_bootloader_status_query(die, &st);
  ZERUD_PRINTF(name, "\nBootloader Status\n-----------------\n");
  ZERUD_PRINTF(name, "  Firmware mode:           %s\n", vega_dbg_translate_fw_mode(static_cast<int32_t>(st.fw_mode)));
  ZERUD_PRINTF(name, "  Stalled:                 %s\n", st.stalled ? "Yes" : "No");
  ZERUD_PRINTF(name, "  Boot complete:           %d\n", st.boot_complete);
  // In EEPROM boot mode the line is printed even for code 0, which has no text and shows as
  // "Unknown"; in other modes a 0 is left out.
  if (st.fw_mode == VEGA_FW_MODE_BOOT_FROM_EEPROM || st.status_code != 0)
    ZERUD_PRINTF(name, "  Bootloader status:       %s\n",
                 vega_dbg_translate_bootloader_status(static_cast<int32_t>(st.status_code)));
  // The EEPROM lines are left out in upgrade mode, though the query has filled those members.
  if (st.fw_mode != VEGA_FW_MODE_BOOT_UPGRADE) {
    ZERUD_PRINTF(name, "  Boot from EEPROM failed: %d\n", st.eeprom_boot_failed);
    ZERUD_PRINTF(name, "  Boot from EEPROM abort:  %d\n", st.eeprom_boot_abort);
    ZERUD_PRINTF(name, "  EEPROM Empty:            %d\n", st.eeprom_empty);
    ZERUD_PRINTF(name, "  Corrupt Image Detected:  %d\n", st.corrupt_image);
    ZERUD_PRINTF(name, "  Boot in Progress:        %d\n", st.boot_in_progress);
    ZERUD_PRINTF(name, "  Bootloader retries:      %d\n", st.retries);
  }
  return rc;
}

int vega_init_api_version(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  if constexpr (older_build) {
    // Field by field, each under the die lock again (the lock hook must let the holder in).
    vega_reg_rmw(die, reg::api_build, api_build_number, 0xffff);
    // The two bytes are set one after the other, each under its own mask, so the register ends as
    // 0x001b, which is 0.27.
    vega_reg_rmw(die, reg::api_major_minor, 0, 0xff00);
    vega_reg_rmw(die, reg::api_major_minor, older_api_minor_value, 0x00ff);
  } else {
    vega_reg_write(die, reg::api_build, api_build_number);
    vega_reg_write(die, reg::api_major_minor, api_major_minor_value);
  }
  return lock.release() ? -1 : 0;
}

int vega_soft_reset(uint32_t die) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  // The mask limits the write to bit 15 and keeps the other control bits. Nothing here waits for
  // the reset to finish.
  vega_reg_rmw(die, reg::top_control, 0x8000, 0x8000);
  return lock.release() ? -1 : 0;
}

// Only an exact match passes: firmware newer than the expected build is warned about just like an
// older one. The expected value depends on the chip revision.
int vega_check_firmware_version(uint32_t die) {
  constexpr const char *name = "vega_check_firmware_version";
  uint32_t running = running_fw_version(die);
  uint32_t expected = vega_hw_rev(die) == VEGA_CHIP_ID_REV_B ? expected_fw_rev_b : expected_fw_rev_a;
  if (running == expected) return 0;
  ZERUD_LOG(name, "%s: \n\n");
  if constexpr (older_build)
    ZERUD_LOG(name, "%s: [WARNING]MCU Firmware may not be compatible with API\n");
  else
    ZERUD_LOG(name, "%s: [WARNING]MCU Firmware may not be compatible with API %s\n", api_version_text);
  // Each version is printed whole and then split: 0x13f0826 shows as 1.63.2086.
  ZERUD_LOG(name,
            "%s: [WARNING]MCU Firmware running (major.minor.build) 0x%x (%d.%d.%d) but API expecting 0x%x "
            "(%d.%d.%d)\n",
            running, running >> 24, (running >> 16) & 0xff, running & 0xffff, expected, expected >> 24,
            (expected >> 16) & 0xff, expected & 0xffff);
  ZERUD_LOG(name, "%s: [WARNING]You can disable this warning by setting rules.fw_warn_if_mismatched = false\n");
  ZERUD_LOG(name, "%s: \n\n");
  return -1;
}

bool vega_is_fw_running_ok(uint32_t die) {
  constexpr const char *name = "vega_is_fw_running_ok";
  DieLock lock(die);
  if (!lock.held()) return false;  // it could not look, so it cannot vouch for the firmware
  uint32_t mode = vega_reg_read(die, reg::fw_mode);
  uint16_t status = vega_reg_read(die, reg::fw_status);
  // First sample of the loop counter; the polling below compares every later reading with this
  // one.
  uint16_t first = vega_reg_read(die, reg::loop_counter);
  uint16_t control = vega_reg_read(die, reg::mcu_control);
  const bool stalled = control & stall_bit;
  const bool exception = status & exception_bit;
  // Mode, stall and exception are sampled once, before the polling, so a change during the wait is
  // not seen here.
  const bool healthy = !stalled && !exception && mode == mode_application;
  bool moved = false;
  // Stops at the first change, so a running MCU costs few delays and a stuck one all 20. Testing
  // for a difference and not for an increase lets a counter that wraps to 0 count as moving. The
  // die lock is held throughout.
  for (int i = 0; i < health_polls && !moved; ++i) {
    ZERUD_MDELAY(health_poll_ms);
    moved = vega_reg_read(die, reg::loop_counter) != first;
  }
  // Both are needed: a moving counter does not excuse a stall, an exception or a mode other than
  // application. In this case nothing is printed.
  if (moved && healthy) {
    lock.release();
    return true;
  }
  ZERUD_PRINTF(name, "\nERROR: FW on die 0x%08x not running ok, dumping state:\n", die);
  print_mode_line(mode);
  if (exception)
    ZERUD_PRINTF(name, "  - FW hit an unrecoverable exception and cannot continue\n");
  else
    ZERUD_PRINTF(name, "  - FW hit NO unrecoverable exceptions\n");
  if (moved)
    ZERUD_PRINTF(name, "  - FW loop count incrementing\n");
  else
    ZERUD_PRINTF(name, "  - FW loop counter not incrementing, stuck at 0x%04x\n", first);
  if (stalled)
    ZERUD_PRINTF(name, "  - MCU is stalled\n");
  else
    ZERUD_PRINTF(name, "  - MCU is NOT stalled\n");
  ZERUD_PRINTF(name, "\n");
  lock.release();
  return false;
}

int vega_diags_register_dump(uint32_t die) {
  constexpr const char *name = "vega_diags_register_dump";
  // The heading is printed before the lock is taken, so it appears even when the lock fails and no
  // registers follow.
  ZERUD_PRINTF(name, "DIE %x\n-----------\n", die);
  DieLock lock(die);
  if (!lock.held()) return -1;
  for (uint32_t r = 0; r < dump_range_count; ++r)
    for (uint32_t a = dump_ranges[r].first; a <= dump_ranges[r].last; ++a)
      ZERUD_PRINTF(name, "0x%06x = 0x%04x\n", a, vega_reg_read(die, a));
  return lock.release();
}

// The older firmware: channels past 8 move to the next dies of the package, eight channels each. The current
// firmware numbers them itself.
int vega_channel_rebase_for_fw(uint32_t *die, uint32_t *channel) {
  // The current build leaves both values alone and returns 0 before looking at the pointers, so
  // null is refused only in the older build.
  if constexpr (!older_build) return 0;
  if (!die || !channel) return -1;
  *die &= ~3u;
  // Channels count from 1 here, so 8 is the last one that stays on the base die. The die number
  // was already cut to the package's first die above, whatever the channel: die 6 with channel 3
  // becomes die 4, channel 3.
  if (*channel >= 9) {
    *die |= 1u;
    *channel -= 8;
    // One die further for every eight channels left: die 5 with channel 20 is first cut to die 4,
    // moves to die 5 with channel 12, and ends here as die 6 with channel 4.
    while (*channel >= 9) {
      *die += 1;
      *channel -= 8;
    }
  }
  return 0;
}

}  // extern "C"
