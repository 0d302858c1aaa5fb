/* libsfpdrv: the SFF-8472 decoders that complete the ones in sfpdrv.h: tunable (SFF-8690) records, identity
 * strings of a module image and the long status/control text. */
#ifndef SFP_DECODE_H
#define SFP_DECODE_H

#include <stdint.h>

#include "sfp/sfpdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SFP_USER_EEPROM_RECORDS 26
#define SFP_NO_DDM_RECORDS 8

/* Tunable state (SFF-8690 A2h page 02h values), 16-bit numbers in host order. */
typedef struct sfp_tunable_state {
  uint8_t rsvd0[4];
  uint16_t first_freq_thz;   /* 4 */
  uint16_t first_freq_ghz;   /* 6: units of 0.1 GHz */
  uint16_t last_freq_thz;    /* 8 */
  uint16_t last_freq_ghz;    /* 10 */
  uint8_t rsvd1[4];
  uint16_t channel;          /* 16 */
} sfp_tunable_state;

/* Writes the five tunable words into the user-EEPROM image (A2h byte 128 onward: bytes 109, 111, 113, 115 and
 * 118, low byte first as that decoder reads them) and, unless the first frequency is 0, makes records 19-22 and
 * 24 of the user-EEPROM array (not cleared first). 0; 22 on a null pointer. */
SFP_API int sfp_xcvr_decode_a2_02_eeprom(const sfp_tunable_state *state, uint8_t *a2_upper,
                                         xcvr_decoded_field *records);

/* Identity string `selector` (0 vendor name, 1 vendor p/n, 2 vendor s/n, 3 CLEI, 4 product id, 5 part number,
 * 6 version) of a 512-byte module image (A0h then A2h), read as a space-padded ASCII field (a byte outside
 * 20h-7Eh shows as '?', trailing blanks dropped, an unprogrammed field empty). The text is cleared over its size
 * first. 0, or 22 for a null pointer, a selector above 6 or a size below the selector's width + 1. */
SFP_API int32_t sfp_xcvr_get_string(const uint8_t *image, uint32_t selector, char *text, int32_t size);

/* Eight "<name>: Set\n" / "<name>: Clear\n" lines, one a state bit of the status/control byte (the high byte of
 * the big-endian word at A2h 110-111), bit 7 first. */
SFP_API void sfp_id_operationStatusControl_to_long_string(uint16_t word, char *text, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
