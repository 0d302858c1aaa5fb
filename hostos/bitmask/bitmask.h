/* Bit maps of the platform: bit n lives in byte n / 8 at bit n % 8; a set bit is in use. */
#ifndef HOSTOS_BITMASK_H
#define HOSTOS_BITMASK_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The first clear bit of the map's `nbits` bits at or after `start`, or -1 when there is none (or a null map, or a
 * start at or past nbits). */
HOSTOS_API int32_t bitmask_find_first_clear_hint(const uint8_t *map, uint32_t nbits, uint32_t start);

HOSTOS_END_DECLS

#endif
