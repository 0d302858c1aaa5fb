// PLACEHOLDER until the VRRP/HSRP virtual-MAC database lands in vlanea_vrrp.cpp: remove this file then.
// It answers as the database does for an interface that holds no VRID: nothing to re-count.
#include "vlanea_internal.h"

void dnx_vrrp_update_bndl(uint32_t, uint32_t, uint32_t, const uint8_t *, const uint8_t *, const uint8_t *,
                          const uint8_t *) {}
