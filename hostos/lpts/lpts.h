/* Local packet transport services: the L3 packet type of a trap qualifier.
 *
 * Synchronous, lock-free, callable from any packet thread; never fails. */
#ifndef HOSTOS_LPTS_H
#define HOSTOS_LPTS_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The packet type (1 IPv4, 2 IPv6, 3 MPLS, 20 other, ...) of an 8-bit trap qualifier. */
HOSTOS_API uint32_t lpts_l3_pkt_lookup(uint8_t qualifier);

HOSTOS_END_DECLS

#endif
