// NEIGHBOUR STAND-INS of the VOQ attribute code (see qosea_nb_voq.h). Replace entries, do not work around them.
#include "qosea_nb_voq.h"

#include "hostos/npuobj/npuobj.h"
#include "qosea_codes.h"
#include "qosea_rate_profile.h"
#include "qosea_sched.h"

namespace {

// Reads and writes single attributes of one TM port through a short-lived NPU object keyed by
// interface and SPI. The readers share port_read and copy fields out only when its read returned
// 0; the writer fills a keyed object and sends it with dpa_tmport_update. Each object is destroyed
// by the public function that asked for it, so none outlives a call.
constexpr uint32_t kAllTcMatch = 0xFF;
constexpr uint32_t kVoqGroup = 8;

// Null comes back only with rc set to QOSEA_NO_MEMORY. A failed read still returns the object with
// the failing code in rc, so the caller must destroy any non-null result whatever rc says.
dpa_tmport *port_read(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, int *rc) {
  dpa_tmport *port = dpa_tmport_ctor();
  if (port == nullptr) {
    *rc = static_cast<int>(QOSEA_NO_MEMORY);
    return nullptr;
  }
  dpa_tmport_set_key(port, dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, 0)));
  *rc = dpa_tmport_get(port);
  return port;
}

}  // namespace

uint32_t dpa_qosea_intf_rate_profile_set(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                         uint32_t cos, uint64_t handle) {
  dpa_tmport *port = dpa_tmport_ctor();
  if (port == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmport_set_key(port, dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, 0)));
  dpa_tmport_clear_tc_match_flags(port);
  dpa_qosea_port_rate_ref_set(port, cos, handle);
  dpa_tmport_set_tc_match_flags(port, kAllTcMatch);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmport_update(port));
  dpa_tmport_dtor(port);
  return rc;
}

uint32_t dpa_qosea_intf_rate_profile_obj_handle_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                    uint32_t spi_ifh, uint32_t cos, uint64_t *handle,
                                                    uint32_t *port_speed) {
  int rc = 0;
  dpa_tmport *port = port_read(ifh, aggr_intf, spi_id, spi_ifh, &rc);
  if (port == nullptr) return static_cast<uint32_t>(rc);
  if (rc == 0) {
    if (handle != nullptr) dpa_qosea_port_rate_ref_get(port, cos, handle);
    if (port_speed != nullptr) dpa_tmport_get_port_speed(port, port_speed);
  }
  dpa_tmport_dtor(port);
  return static_cast<uint32_t>(rc);
}

void dpa_qosea_get_voq_base(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, uint32_t *voq_base) {
  dpa_qosea_get_voq_base_conn_map(ifh, aggr_intf, voq_base, nullptr, spi_id, spi_ifh);
}

void dpa_qosea_get_voq_base_conn_map(uint32_t ifh, uint32_t aggr_intf, uint32_t *voq_base, uint32_t *conn_map,
                                     uint64_t spi_id, uint32_t spi_ifh) {
  int rc = 0;
  dpa_tmport *port = port_read(ifh, aggr_intf, spi_id, spi_ifh, &rc);
  // Here and after a failed read the outputs stay untouched and no code is returned, so a caller
  // has to preset them to notice the failure.
  if (port == nullptr) return;
  if (rc == 0) {
    uint32_t base = 0, conn = 0;
    dpa_tmport_get_voq_base(port, &base);
    dpa_tmport_get_conn_map(port, &conn);
    // The port holds the base in units of kVoqGroup: a stored 5 is handed out as 40.
    if (voq_base != nullptr) *voq_base = base * kVoqGroup;
    if (conn_map != nullptr) *conn_map = conn;
  }
  dpa_tmport_dtor(port);
}
