/* libqsfpdrv: QSFP-DD (CMIS) memory-map decoders and the module show text.
 *
 * The decoders fill the value texts of xcvr_decoded_field records (names and raw hex stay empty, except the
 * wavelength-tolerance record of the revision 0.2 identity decoder, which is named "wavelengthTol"). Pages are
 * 128-byte buffers; offsets are CMIS byte numbers (an upper page's first byte is byte 128).
 *
 * Contiguous image: lower page at 0, upper pages 00h, 01h, 02h, 03h, 10h, 11h at 128, 256, 384, 512, 640, 768. */
#ifndef QSFPCMIS_DECODE_H
#define QSFPCMIS_DECODE_H

#include <stdint.h>

#include "qsfp/qsfp8636_decode.h"
#include "qsfp/qsfpdrv.h"
#include "xcvr/xcvr_helpers.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QSFPDD_STATUS_RECORDS 6
#define QSFPDD_ID_RECORDS 20
#define QSFPDD_TARVO_RECORDS 3
#define QSFPDD_THRESHOLD_RECORDS 20
#define QSFPDD_CHNL_RECORDS 24

#define QSFPDD_IMG_LOWER 0
#define QSFPDD_IMG_UPPER0 128
#define QSFPDD_IMG_PAGE1 256
#define QSFPDD_IMG_PAGE2 384
#define QSFPDD_IMG_PAGE3 512
#define QSFPDD_IMG_PAGE10 640
#define QSFPDD_IMG_PAGE11 768
#define QSFPDD_IMG_SIZE 896

/* Status: 0 module type ("QSFP-DD"), 4 temperature, 5 supply voltage (both left empty on a flat-memory port).
 * 0; 22 on a null page or array. */
QSFP_API int32_t qsfpdd_xcvr_decode_status(const uint8_t *lower, xcvr_decoded_field *records,
                                           const qsfp_port_ctx *port);
/* Identity: lower byte 1 chooses the layout (7: rev 0.2, 3: rev 0.3, 4: rev 0.4, else CMIS). Always 0; does
 * nothing when a pointer is null. */
QSFP_API int32_t qsfpdd_xcvr_decode_id(const uint8_t *lower, const uint8_t *upper0, xcvr_decoded_field *records);
QSFP_API int32_t qsfpdd_xcvr_v0_2_decode_id(const uint8_t *upper0, xcvr_decoded_field *records);
QSFP_API int32_t qsfpdd_xcvr_v0_3_decode_id(const uint8_t *upper0, xcvr_decoded_field *records);
QSFP_API int32_t qsfpdd_xcvr_v0_4_decode_id(const uint8_t *upper0, xcvr_decoded_field *records);
QSFP_API int32_t qsfpdd_xcvr_def_decode_id(const uint8_t *upper0, xcvr_decoded_field *records);
/* Maker's page 03h: 0 part number, 1 version id, 2 product id. Does not clear the array. 0; 22 on null. */
QSFP_API int32_t qsfpdd_xcvr_decode_tarvo_info(const uint8_t *page3, xcvr_decoded_field *records);
/* Page 02h thresholds: temperature, voltage, rx power, bias, tx power; four each (HA, LA, HW, LW). */
QSFP_API int32_t qsfpdd_xcvr_decode_threshold(const uint8_t *page2, xcvr_decoded_field *records);
/* Page 11h lane monitors: 0-7 rx power, 8-15 tx power, 16-23 bias, lane 1 first. */
QSFP_API int32_t qsfpdd_xcvr_decode_chnl_interrupt(const uint8_t *page11, xcvr_decoded_field *records);

/* Printer of the lower page and upper page 00h; 0, or -1 when a line no longer fits the budget. */
QSFP_API int32_t qsfpdd_drv_print_eeprom_str(const qsfp_port_ctx *port, xcvr_show_text *acc, const uint8_t *lower,
                                             const uint8_t *upper0, const xcvr_decoded_field *status,
                                             const xcvr_decoded_field *id);

/* Show text from the lower page and upper page 00h. 0; 12 out of memory; 22 null argument, size below 1 or
 * status decoder (nothing copied); -1 when the text outgrew the size (what fitted is copied, terminated). */
QSFP_API int32_t qsfp_drv_qsfpdd_get_eeprom_str(qsfp_port_ctx *port, char *text, int32_t text_size,
                                                const uint8_t *lower, const uint8_t *upper0);
/* Show text from the contiguous image (896 bytes). As above, but nothing is copied unless every step gave 0. */
QSFP_API int32_t qsfp_drv_op_qsfpdd_get_eeprom_str(qsfp_port_ctx *port, char *text, int32_t text_size,
                                                   const uint8_t *image);

#ifdef __cplusplus
}
#endif

#endif
