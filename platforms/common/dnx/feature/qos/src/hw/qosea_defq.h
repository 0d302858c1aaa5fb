// Default queues of an interface: its TM port (eight VOQs, eight default rate profiles), the class schedulers with
// port defaults and, where needed, a parent scheduler; the extra hierarchies of local VOQ switching and of the
// recycle (ETM) path; their drain and removal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/qosclient/qosclient.h"

// The VOQ create request: one 48-byte entry of the bulk interface create message, also the port information of the
// node-to-node VOQ messages; the record is the QoS client library's (agg_ifh completes the key, npu is the unit,
// max_bw_kbps the port speed, sys_port the system port, parent_flag marks a sub-interface, credit_size is the
// remote credit value, cpri_intf is carried only).
static_assert(sizeof(dpa_qosea_voq_create_req) == 48 && offsetof(dpa_qosea_voq_create_req, agg_ifh) == 4 &&
                  offsetof(dpa_qosea_voq_create_req, parent_ifh) == 8 && offsetof(dpa_qosea_voq_create_req, npu) == 20 &&
                  offsetof(dpa_qosea_voq_create_req, core) == 21 &&
                  offsetof(dpa_qosea_voq_create_req, max_bw_kbps) == 24 &&
                  offsetof(dpa_qosea_voq_create_req, port) == 28 &&
                  offsetof(dpa_qosea_voq_create_req, sys_port) == 30 &&
                  offsetof(dpa_qosea_voq_create_req, pp_port) == 32 &&
                  offsetof(dpa_qosea_voq_create_req, parent_flag) == 34 &&
                  offsetof(dpa_qosea_voq_create_req, credit_size) == 36 &&
                  offsetof(dpa_qosea_voq_create_req, cpri_intf) == 40 &&
                  offsetof(dpa_qosea_voq_create_req, local_voq_switching) == 44,
              "VOQ create request");

// The PP port of the recycle hierarchy: 154 + core, + 2 when bit 3 of the PP port is set.
uint16_t dpa_qosea_recycle_pp_port(uint16_t pp_port, uint8_t core);
// The handle the shared instance's objects live under: ifh with an aggregate, else parent_ifh.
uint32_t dpa_qosea_get_spi_ifh_from_voq_create_req(const dpa_qosea_voq_create_req *req);

// The default queues of one request (with local switching also the recycle hierarchy of a main interface). The
// request is changed while it runs and given back as it came. 0, 17 (the TM port existed: voq_base and conn are
// the stored ones, conn the raw connection map) or the failing code.
uint32_t dpa_qosea_default_queue_create(dpa_qosea_voq_create_req *req, uint32_t *voq_base, uint32_t *conn,
                                        uint64_t spi_id, int32_t first_instance);
uint32_t dpa_qosea_default_queue_create_common(dpa_qosea_voq_create_req *req, uint32_t *voq_base, uint32_t *conn,
                                               uint64_t spi_id, int32_t first_instance, int32_t for_etm_rcy,
                                               int32_t local_voq_switching);
// The TM port with its default rate profiles. conn_map and voq_base: in for a remote port, out (voq_base x 8).
// 0, 17 (exists), 0x4f9b9600, 0x4f9af600 (no room in the hardware) or the failing code.
uint32_t dpa_qosea_tm_intf_create(const dpa_qosea_voq_create_req *req, int32_t is_local, uint32_t *conn_map,
                                  uint32_t *voq_base, uint64_t spi_id, int32_t first_instance, int32_t for_etm_rcy,
                                  int32_t local_voq_switching);
// The if_qos VOQ base of an egress interface when physical interfaces are configured as virtual.
void dpa_qosea_tm_ifqos_voqbase_update(uint8_t unit, uint32_t ifh, uint32_t voq_base);
// Drains (or not) the TM port's VOQs and stops its TC matching. The update's code.
uint32_t dpa_qosea_disable_voq_enqueue(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                       uint32_t drain);
// Removes the default queues (both hierarchies where the recycle port exists). 0, 0x4f9b9600 or the plain
// deletion's code.
uint32_t dpa_qosea_default_queue_del(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                     int32_t is_local);
// One hierarchy's removal; never stops half-way. 0, or 0x4f9b9600 when no TM port object can be made.
uint32_t dpa_qosea_default_queue_del_common(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                            int32_t is_local, int32_t for_etm_rcy, int32_t local_voq_switching);
