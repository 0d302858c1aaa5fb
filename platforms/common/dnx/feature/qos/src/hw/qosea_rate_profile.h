// Rate profiles of an interface's queues: one dpa_tmrateprofile per distinct record (the object client shares
// equal ones and counts their users), eight per TM port, one per COS. A profile behind a COS is never changed in
// place: the new one is created, the port pointed at it, and only then the old one released. The record,
// intf_rate_profile, is in qosea.h.
#pragma once

#include <stdint.h>

#include "hostos/npuobj/npuobj.h"
#include "qosea.h"
#include "qosea_core.h"

static_assert(sizeof(dpa_tmrateprofile_key) == 76 && offsetof(dpa_tmrateprofile_key, wred_array) == 16 &&
                  offsetof(dpa_tmrateprofile_key, ecn) == 64 && offsetof(dpa_tmrateprofile_key, cos) == 68 &&
                  offsetof(dpa_tmrateprofile_key, zero) == 72,
              "rate-profile key: sizes, descriptors, curves, ecn, cos, one zero byte");

// The least descriptor count a replaced profile gets.
constexpr uint32_t QOSEA_RATE_PROF_MIN_DESC = 512;
// A TM port create the hardware has no room for (the agent reports QOSEA_TMPORT_CREATE_REFUSED).
constexpr uint32_t QOSEA_TMPORT_NO_RESOURCE = 0x4f9c2200u;
// A rate profile the hardware has no room for (the agent reports QOSEA_RATE_PROF_REFUSED).
constexpr uint32_t QOSEA_RATE_PROF_NO_RESOURCE = 0x4f90ce1cu;

// A TM port object's rate-profile reference of COS cos: 1..7 name refhdl2..refhdl8, anything else refhdl1.
int dpa_qosea_port_rate_ref_set(dpa_tmport *port, uint32_t cos, uint64_t handle);
int dpa_qosea_port_rate_ref_get(const dpa_tmport *port, uint32_t cos, uint64_t *handle);
// The key of the profile of a record.
dpa_tmrateprofile_key dpa_qosea_rate_prof_key(const intf_rate_profile &rec);
// Default queue size of a COS at a port speed: (kbps x ms) >> 3 in 64 bits, truncated to 32 (COS 7 takes the
// priority queue length).
uint32_t dpa_qosea_default_queue_size(uint32_t cos, uint32_t port_speed);

// A profile for the record (handle 0: by key; else by that handle) into *handle. 0 (also when it existed),
// 0x4f9b9600, 0x4f9af400 for a hardware without room, or the create's code.
uint32_t dpa_qosea_rate_prof_create(uint64_t *handle, intf_rate_profile rec);
// Drops one user of the profile; handle 0 does nothing. The delete's code.
uint32_t dpa_qosea_rate_prof_delete(uint64_t handle);
// The eight default profiles of a new TM port, set as the port object's references; a failure releases those made.
uint32_t dpa_qosea_default_intf_rate_prof_create(uint32_t ifh, uint32_t port_speed, dpa_tmport *port);
// Releases the eight profiles the port object references; the COS 7 deletion's result.
uint32_t dpa_qosea_default_intf_rate_prof_delete(uint32_t ifh, const dpa_tmport *port);
// Replaces the profile behind one COS (use_default: the default size at the port's speed).
uint32_t dpa_qosea_intf_rate_profile_update_cosq(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                                 uint32_t cos, int32_t use_default, intf_rate_profile rec);
// The default sizes of the port's queues (port_speed left 0).
uint32_t dpa_qosea_intf_rate_profiles_init(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                           intf_rate_profile set[8]);
// COS 0..7 replaced in order; the first failure ends it.
uint32_t dpa_qosea_intf_rate_profiles_update(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                             const intf_rate_profile set[8]);
