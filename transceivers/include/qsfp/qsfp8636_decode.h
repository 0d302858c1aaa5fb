/* libqsfpdrv: SFF-8636 memory-map decoders and the module show text.
 *
 * The decoders turn areas of a QSFP/QSFP28 memory image into arrays of xcvr_decoded_field records (name, value
 * text, hex of the bytes covered). Module image: lower page at 0-127, upper page 00h at 128-255, page 02h at
 * 384-511, page 03h at 512-639 (640 bytes, as the driver reads it). Each decoder reads only its own 128-byte
 * area (the identity decoder also reads byte 224 of upper page 00h) and zeroes its record array first.
 *
 * Text helpers append to the caller's NUL-terminated text of `size` bytes, as much as fits. */
#ifndef QSFP8636_DECODE_H
#define QSFP8636_DECODE_H

#include <stdint.h>

#include "qsfp/qsfpdrv.h"
#include "xcvr/xcvr_helpers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Record counts of the decoders' arrays. */
#define QSFP8636_STATUS_RECORDS 51
#define QSFP8636_ID_RECORDS 38
#define QSFP8636_TARVO_RECORDS 26
#define QSFP8636_THRESHOLD_RECORDS 22
#define QSFP28_STATUS_RECORDS 10

/* Offsets of the module image areas. */
#define QSFP8636_IMG_LOWER 0
#define QSFP8636_IMG_UPPER0 128
#define QSFP8636_IMG_PAGE2 384
#define QSFP8636_IMG_PAGE3 512
#define QSFP8636_IMG_SIZE 640

/* Per-lane monitor texts: received power, transmitted power and laser bias of up to 8 lanes (3865 bytes). */
typedef struct qsfp8636_dom_lane_text {
  uint8_t lanes;
  char rx_power[8][161];
  char tx_power[8][161];
  char bias[8][161];
} qsfp8636_dom_lane_text;

/* The printers' accumulator: the text and the budget left (the caller's text size at the start); 9008 bytes. */
#define XCVR_SHOW_TEXT_SIZE 9000
typedef struct xcvr_show_text {
  char text[XCVR_SHOW_TEXT_SIZE];
  uint32_t budget;
  uint32_t reserved;
} xcvr_show_text;

/* Product id whose module and lane section the paged show text leaves out (a 40G active copper cable of the
 * platform's catalogue that reports no usable lane monitors); compared over its 16 characters. */
#define QSFP8636_NO_LANE_SECTION_PID "TV-QSFP40G-ACU10"

/* ---- Decoders: 0, or 22 for a null pointer (the identity decoder returns 0 and does nothing then) ---- */
QSFP_API int32_t qsfp8636_xcvr_decode_qsfp8636_status(const uint8_t *lower, xcvr_decoded_field *records);
QSFP_API int32_t qsfp8636_xcvr_decode_qsfp8636_id(const uint8_t *upper0, xcvr_decoded_field *records);
QSFP_API int32_t qsfp8636_xcvr_decode_qsfp8636_tarvo_info(const uint8_t *page2, xcvr_decoded_field *records);
QSFP_API int32_t qsfp8636_xcvr_decode_qsfp8636_threshold(const uint8_t *page3, xcvr_decoded_field *records);
QSFP_API int32_t qsfp28_xcvr_decode_qsfp28_status(const uint8_t *lower, xcvr_decoded_field *records);
/* Lane texts from the hardware-status record (its module_kind member is the lane count; at most 8 are
 * written). Returns the lane count as given, 0 for a null pointer. */
QSFP_API int32_t qsfp8636_xcvr_decode_qsfp8636_dom_lane_info(const qsfp_port_hw_status_rec *status,
                                                             qsfp8636_dom_lane_text *lanes);

/* ---- Value helpers ---- */
QSFP_API const char *get_xcvr_connector_type_str(uint8_t code);
/* Identifier name of an SFF-8024 identifier code ("Unknown" above 0x17). */
QSFP_API const char *qsfp8636_identifier_str(uint8_t code);
QSFP_API void qsfp8636_id_bitRate_to_string(uint8_t rate, char *text, uint32_t size);
QSFP_API void qsfp8636_id_length_to_string(uint8_t length, int32_t multiplier, const char *unit, char *text,
                                           uint32_t size);
QSFP_API void qsfp8636_waveLength_to_string(int32_t value, int32_t divisor, char *text, uint32_t size);
QSFP_API void qsfp8636_date_code_to_string(const uint8_t *date, char *text, uint32_t size);
QSFP_API void qsfp8636_id_temp_threshold_to_string(uint16_t temp, char *text, uint32_t size);

/* ---- Whole-module show text ----
 * Decodes `image` (640 bytes) into `text` (text_size bytes, at most 9000 characters used). 0; 22 for a null
 * pointer or a size below 1, or from a decoder (nothing copied); 12 when memory runs out; -1 when the text
 * outgrew the size (the lines that fitted are copied, terminated). Runs under the port lock held by the caller;
 * calls the port's hardware-status and hardware-info slots for the paged text. */
QSFP_API int32_t qsfp_drv_qsfp8636_get_eeprom_str(qsfp_port_ctx *port, char *text, int32_t text_size,
                                                  const uint8_t *image);

#ifdef __cplusplus
}
#endif

#endif
