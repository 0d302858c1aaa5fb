/* Identity of a die: chip revision, package, API and firmware versions, MCU mode, boot loader status, firmware
 * health, and the register dump. */
#ifndef VEGA_IDENTITY_H
#define VEGA_IDENTITY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_regs.h"

VEGA_BEGIN_DECLS

#define VEGA_CHIP_ID_REV_B 0x76500210u
#define VEGA_CHIP_ID_REV_A 0x76400210u

typedef struct vega_bootloader_status_t {
  uint32_t fw_mode;           /* code of the mode word (vega_fw_mode) */
  uint8_t stalled;            /* MCU stalled */
  uint8_t boot_complete;      /* forced to 1 in application mode */
  uint8_t eeprom_boot_failed;
  uint8_t eeprom_boot_abort;
  uint8_t eeprom_empty;
  uint8_t corrupt_image;
  uint8_t boot_in_progress;
  uint8_t retries;            /* bits 4-7 of the boot status */
  uint32_t status_code;       /* bits 0-3: vega_dbg_translate_bootloader_status */
} vega_bootloader_status_t;
VEGA_STATIC_ASSERT(offsetof(vega_bootloader_status_t, stalled) == 4, "boot status layout");
VEGA_STATIC_ASSERT(offsetof(vega_bootloader_status_t, retries) == 11, "boot status layout");
VEGA_STATIC_ASSERT(offsetof(vega_bootloader_status_t, status_code) == 12, "boot status layout");
VEGA_STATIC_ASSERT(sizeof(vega_bootloader_status_t) == 16, "boot status size");

/* VEGA_CHIP_ID_REV_B when the chip id registers read 0x76500210, else VEGA_CHIP_ID_REV_A. */
VEGA_API uint32_t vega_hw_rev(uint32_t die);

/* Package code of register 0x1e0004 (vega_package_type_t). */
VEGA_API uint32_t vega_package_get_type(uint32_t die);
/* 2 for the dual-die packages, else 1. */
VEGA_API uint32_t vega_package_get_num_dies(uint32_t die);
/* The die word with bits 0-1 cleared. */
VEGA_API uint32_t vega_package_get_base_die(uint32_t die);
/* 4 for package code 2 on the host side (HRX, HTX or both), else 0. */
VEGA_API uint32_t vega_package_channel_min(uint32_t package, vega_intf_t intf);
/* 7. */
VEGA_API uint32_t vega_package_channel_max(uint32_t package, vega_intf_t intf);
/* The die word unchanged. */
VEGA_API uint32_t vega_package_type_set_in_die(uint32_t die, uint32_t package);
/* 1. */
VEGA_API uint32_t vega_package_type_from_die(uint32_t die);
/* The die word unchanged. */
VEGA_API uint32_t vega_package_discover_type(uint32_t die);
/* 1. */
VEGA_API uint32_t vega_package_query_efuse(uint32_t die);

/* The API version text, cut to size - 1 characters and always terminated. 0; -1 for NULL or size 0. */
VEGA_API int vega_version(char *buf, uint32_t size);
/* The running firmware's version text under the die lock. 0; -1 on NULL, size 0 (no register access) or a
 * lock failure. */
VEGA_API int vega_version_firmware(uint32_t die, char *buf, uint32_t size);
/* Not provided: -1 always. */
VEGA_API int vega_version_eeprom(uint32_t die, char *buf, uint32_t size);

/* *code = code of the mode word 0x1ee061 (no lock). 0; -1 for NULL. */
VEGA_API int vega_mcu_fw_mode_query(uint32_t die, uint32_t *code);
/* Code of a mode word: 0xACC0 1, 0xBCDD 2, 0xBCEE 3, else 0. */
VEGA_API uint32_t vega_mcu_decode_bootver(uint32_t mode_word);

/* Fills st under the die lock. 0; -1 for NULL or a lock failure. */
VEGA_API int vega_bootloader_status_query(uint32_t die, vega_bootloader_status_t *st);
/* Runs the query and prints the record; the query's result. */
VEGA_API int vega_bootloader_status_query_dump(uint32_t die);

/* Writes the API version (1873, 0x13f) for the firmware. 0 or -1. */
VEGA_API int vega_init_api_version(uint32_t die);
/* Pulses the self-clearing soft reset bit 15 of 0x80000. 0 or -1 (lock). */
VEGA_API int vega_soft_reset(uint32_t die);
/* 0 when the running firmware is the API's companion, else the warning lines and -1. */
VEGA_API int vega_check_firmware_version(uint32_t die);
/* True when the application runs unstalled, without exception, with a moving loop counter; otherwise prints
 * the state dump and gives false. A failing lock hook gives false: it could not look. */
VEGA_API bool vega_is_fw_running_ok(uint32_t die);
/* Prints every register of the dump list under one lock. 0; -1 on lock failure; the unlock hook's value. */
VEGA_API int vega_diags_register_dump(uint32_t die);
/* Firmware-side rebase of the older build; does nothing here. The result carries no meaning. */
VEGA_API int vega_channel_rebase_for_fw(uint32_t *die, uint32_t *channel);

VEGA_END_DECLS

#endif
