/* Value-to-text helpers shared by the transceiver libraries: page dumps, fixed-width strings, bit-pattern tables,
 * and the digital-diagnostics conversions (temperature, supply voltage, laser bias, optical power) to text, to
 * floats and to the whole-number units of the environment-monitoring sensors.
 *
 * Text helpers append one piece (at most 79 characters) to the caller's NUL-terminated text of `size` bytes,
 * as much of it as fits. Monitoring words are 16-bit values already in host order, widened to 32 bits
 * (temperature sign-extended). */
#ifndef XCVR_HELPERS_H
#define XCVR_HELPERS_H

#include <stddef.h>
#include <stdint.h>

#define XCVR_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a bit-pattern table: matches a field when (field & mask) == value. */
typedef struct xcvr_decode_entry {
  uint32_t value;
  uint32_t mask;
  const char *text;
} xcvr_decode_entry;

/* One decoded field of a memory map; arrays of these are exchanged as raw memory (259 bytes a record). */
typedef struct xcvr_decoded_field {
  char name[33];
  char value[161];
  char raw[65];
} xcvr_decoded_field;

#define XCVR_DECODED_FIELD_SIZE 259

XCVR_API int32_t sfp_eeprom_page_to_ascii(const uint8_t *image, uint32_t start, char *text, int32_t size,
                                          uint32_t length);
XCVR_API int32_t plug_eeprom_page_to_ascii(const uint8_t *image, uint32_t start, char *text, int32_t size,
                                           uint32_t length);
XCVR_API const char *sfp_eeprom_get_cmn_str_name(uint32_t selector);
/* A space-padded ASCII identity field of `width` bytes, appended to dst (which needs room for width + 1 more):
 * bytes outside 20h-7Eh show as '?', trailing blanks are dropped, an unprogrammed field (all FFh or all 00h)
 * appends nothing. 0; 22 for a null pointer or a width of 0. */
XCVR_API int32_t sfp_eeprom_get_n_trim_str(char *dst, const uint8_t *src, uint16_t width);

XCVR_API void xcvr_oui_to_string(const uint8_t *oui, char *text, uint32_t size);
XCVR_API void xcvr_decode_uint8_to_string(uint8_t field, char *text, uint32_t size, int32_t rows,
                                          const xcvr_decode_entry *table);
XCVR_API void xcvr_decode_uint16_to_string(uint16_t field, char *text, uint32_t size, int32_t rows,
                                           const xcvr_decode_entry *table);
XCVR_API void xcvr_decode_uint32_to_string(uint32_t field, char *text, uint32_t size, int32_t rows,
                                           const xcvr_decode_entry *table);

XCVR_API void xcvr_id_temp_to_string(int32_t temp, char *text, uint32_t size);
XCVR_API uint32_t xcvr_id_signed_fixed_point16_to_float(uint16_t word, float *out);
XCVR_API uint32_t xcvr_id_unsigned_fixed_point16_to_float(uint16_t word, float *out);
XCVR_API void xcvr_id_signed_fixed_point16_to_string(uint16_t word, char *text, uint32_t size);
XCVR_API void xcvr_id_unsigned_fixed_point16_to_string(uint16_t word, char *text, uint32_t size);

XCVR_API void xcvr_curr_bias_uint16_to_string(uint32_t bias, char *text, uint32_t size);
XCVR_API void xcvr_curr_bias_uint16_to_value(uint32_t bias, float *ma);
XCVR_API void xcvr_voltage_to_string(uint32_t vcc, char *text, uint32_t size);
XCVR_API void xcvr_voltage_to_value(uint32_t vcc, float *volts);
XCVR_API void xcvr_id_power_to_string(uint32_t power, char *text, uint32_t size);
/* The dBm text: defined by each library (the QSFP library works in double precision, the SFP library takes the
 * logarithm in single precision). */
XCVR_API void xcvr_pwr_uint16_to_dbm_string(uint32_t power, char *text, uint32_t size);
XCVR_API void xcvr_pwr_uint16_to_dbm_value(uint32_t power, float *dbm);

XCVR_API int32_t sfp_convert_temp_to_envmon(int32_t temp);
XCVR_API uint32_t sfp_convert_vcc_to_envmon(uint32_t vcc);
XCVR_API uint32_t sfp_convert_bias_to_envmon(uint32_t bias);
XCVR_API uint32_t sfp_convert_pwr_to_envmon(uint32_t power);

#ifdef __cplusplus
}
#endif

#endif
