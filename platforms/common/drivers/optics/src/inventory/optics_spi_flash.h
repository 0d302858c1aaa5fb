/* SPI flash operations on the card's FPGA images: one operation per flash control block, run on a short-lived
 * thread, with the image file handling (bare names in the image directory, gzip images decompressed in-process
 * into a private temporary file), and the result reported to the FPD driver service or the request server's
 * client. */
#ifndef OPTICS_SPI_FLASH_H
#define OPTICS_SPI_FLASH_H

#include <stddef.h>
#include <stdint.h>

#include "optics_fpd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Images are read only from here and dumps written only there, both under the run directory, by bare name. The
 * image directory is the module drivers' one. */
#define OPTICS_FW_IMAGE_DIR "/misc/disk1/optics_fw"
#define OPTICS_FW_DUMP_DIR "/misc/disk1/optics_dump"
/* Private directory (0700) of the decompressed temporary images. */
#define OPTICS_FPD_TMP_DIR "/tmp/optics_fpd"
/* Uncompressed images are capped at the device's flash size, or this without one. */
#define OPTICS_FPD_MAX_IMAGE (256ull << 20)
#define OPTICS_FPD_ERR_SIZE 512

/* Flash operation codes. */
enum optics_flash_op {
  OPTICS_FLASH_OP_GET_METADATA = 1,
  OPTICS_FLASH_OP_VERIFY = 3,
  OPTICS_FLASH_OP_COMPARE = 4,
  OPTICS_FLASH_OP_SHOW_INFO = 5,
  OPTICS_FLASH_OP_DUMP = 7,
  OPTICS_FLASH_OP_DUMP_ALL = 8,
  OPTICS_FLASH_OP_WRITE_ALL = 10,
  OPTICS_FLASH_OP_ERASE = 11,
  OPTICS_FLASH_OP_COMPARE_WP = 12,
  OPTICS_FLASH_OP_DEVICE_ACTION = 13
};

/* Thread body of one flash operation (the argument is the block); always ends the thread. */
void *optics_spi_flash_thread(void *flash_cb);
/* Opens the block's image: 0 with the descriptor, a read-only mapping and its length; 22 for a name that is not
 * a bare file name (nothing opened); 5 when it cannot be opened, examined, mapped or decompressed (temporary file
 * removed). err: OPTICS_FPD_ERR_SIZE bytes. */
int optics_fpd_image_open(flash_cb *cb, int *fd, const uint8_t **map, uint64_t *len, char *err);
/* Compares size bytes of the image (already offset to the region) with the device's region: 0, 1 mismatch, 3, 4
 * size mismatch, 11 read failure. */
int optics_fpd_image_compare(flash_cb *cb, uint32_t size, const uint8_t *image, char *err);
/* Compares the block's image file with the region; with dip_check a backup-image failure behind an open DIP
 * switch gives 37. */
int optics_fpd_flash_compare(flash_cb *cb, char *err, int dip_check);
/* Reads the device's region: 0 with a buffer the caller frees and its length, 3 or 11. */
int optics_spi_flash_read(flash_cb *cb, uint8_t **buf, uint32_t *len, char *err);
/* Removes the block's temporary uncompressed image, if any. */
void optics_fpd_tmp_file_remove(flash_cb *cb);
/* The device's region name, or "(Unknown Device %d)"; a buffer of the calling thread. */
const char *optics_fpd_dev_name(uint32_t slot, uint32_t dev);
/* Name of a flash operation code ("unknown command" outside 1..12). */
const char *optics_fpga_op_name(uint32_t op);

#ifdef __cplusplus
}
#endif

#endif
