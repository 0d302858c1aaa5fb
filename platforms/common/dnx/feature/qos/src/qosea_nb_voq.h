// NEIGHBOUR STAND-INS: the single-attribute reads and writes of a TM port that the VOQ attribute code owns, as the
// rate-profile and default-queue code call them. Final names, arguments and results; they read and write the TM
// port through the NPU object client as the real code does. The VOQ attribute code replaces this file.
#pragma once

#include <stdint.h>

// The rate-profile reference of COS cos (1..7: refhdl2..refhdl8, anything else refhdl1) = handle, with the TM
// port's match flags cleared and set to 0xFF. 0x4f9b9600 when no object can be made, else the update's code.
uint32_t dpa_qosea_intf_rate_profile_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                         uint32_t cos, uint64_t handle);
// The reference of COS cos (same mapping) and the port's port_speed (plain read). 0x4f9b9600 or the read's code.
uint32_t dpa_qosea_intf_rate_profile_obj_handle_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                    uint32_t spi_ifh, uint32_t cos, uint64_t *handle,
                                                    uint32_t *port_speed);
// The TM port's voq_base x 8 (and its connection map); the outputs are written only when the port reads.
void dpa_qosea_get_voq_base(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, uint32_t *voq_base);
void dpa_qosea_get_voq_base_conn_map(uint32_t ifh, uint32_t aggr_intf, uint32_t *voq_base, uint32_t *conn_map,
                                     uint64_t spi_id, uint32_t spi_ifh);
