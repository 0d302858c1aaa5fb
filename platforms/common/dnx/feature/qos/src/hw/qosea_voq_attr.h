// Single attributes of an interface's TM port (compensation, priority-COS bitmap, rate-profile references, TC
// match flags, VOQ base), the existence test of a TM port, and the COS/TC inheritance that copies a main
// interface's traffic-class match flags to the destination maps of its sub-interfaces.
#pragma once

#include <stdint.h>

#include "qosea.h"
#include "qosea_core.h"

inline constexpr uint32_t QOSEA_TC_MATCH_TM_PORT_REFUSED = 0x4f9c0a00u;  // the object client's answer, reported as QOSEA_TC_MATCH_REFUSED
// Match-flag arguments with a meaning of their own.
inline constexpr uint8_t QOSEA_TC_MATCH_FROM_PARENT = 0xFE;
inline constexpr uint8_t QOSEA_TC_MATCH_CLEAR_ALL = 0xFF;
// A TM port counts its VOQ base in groups of eight queues.
inline constexpr uint32_t QOSEA_VOQ_GROUP = 8;

// Each updates one attribute of the TM port named by the tm key (spi_ifh with spi_id, else ifh with aggr_intf);
// the code of dpa_tmport_update, 0x4f9b9600 when no client object can be made.
uint32_t dpa_qosea_intf_voq_compensation_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                             int32_t compensation);
uint32_t dpa_qosea_intf_voq_ips_profile_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                            uint8_t bmap);
// COS 1..7 names tmrateprofile_refhdl2..8, any other COS refhdl1.
uint32_t dpa_qosea_intf_rate_profile_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                         uint32_t cos, uint64_t handle);
uint32_t dpa_qosea_intf_rate_profile_obj_handle_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                    uint32_t spi_ifh, uint32_t cos, uint64_t *handle,
                                                    uint32_t *port_speed);
// The VOQ base as a queue number (eight times the port's value); outputs written only when the port reads.
void dpa_qosea_get_voq_base(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, uint32_t *voq_base);
void dpa_qosea_get_voq_base_conn_map(uint32_t ifh, uint32_t aggr_intf, uint32_t *voq_base, uint32_t *conn_map,
                                     uint64_t spi_id, uint32_t spi_ifh);
// The statistics key of an interface's VOQs; 0x4f9b8200 when the port's VOQ base is 0.
uint32_t dpa_qosea_voq_stats_key_get(uint32_t ifh, uint32_t ul_ifh, uint64_t spi_id, uint32_t spi_ifh,
                                     uint32_t *voq_base);
// Non-zero when a TM port keyed by the interface alone (no aggregate, no instance) can be read.
int dpa_qosea_is_tm_intf_exist(uint32_t ifh);

// Sets the TM port's TC match flags, then (main interfaces only, unless skipped) passes them on to the
// sub-interfaces. The port update's code (0x4f9c0a00 reported as 0x4f9aea00), else 0 or the code of the
// sub-interface query that ended it before the inheritance.
uint32_t dpa_qosea_cos_tc_config(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                 uint32_t is_tc_range, uint8_t match_flags, uint32_t ul_ifh, int32_t skip_inherit,
                                 int32_t is_main_if_del);
// Programs (dist 0) or records into rec (dist 1) the flags of the interface's and its sub-interfaces'
// destination maps. 0 or the code of the failure that stopped it.
uint32_t dpa_qosea_cos_tc_inherit(uint32_t ifh, uint32_t aggr_intf, uint32_t is_tc_range, uint8_t match_flags,
                                  uint32_t ul_ifh, sub_ifhs_data *rec, int32_t dist);
// Applies a received inheritance record on this card. 0 with no sub-interfaces, else the code of the last
// destination-map update; 0x4f9b8200 for a record whose count is beyond its table (nothing programmed).
uint32_t dpa_qosea_distrib_cos_tc_inherit(uint32_t ifh, uint32_t aggr_intf, uint8_t match_flags, uint32_t ul_ifh,
                                          const sub_ifhs_data *rec);
