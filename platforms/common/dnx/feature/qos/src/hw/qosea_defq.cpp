// Default queues and TM port creation (see qosea_defq.h). Every object goes through the NPU object client; each
// client object is released on every path.
#include "qosea_defq.h"

#include <string.h>

#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_destmap.h"
#include "qosea_voq_attr.h"
#include "qosea_rate_profile.h"
#include "qosea_sched.h"
#include "qosea_tp.h"

namespace {

constexpr uint16_t kRecyclePpBase = 154;
constexpr uint16_t kRecyclePpHigh = 2;
constexpr uint16_t kPpPortHighBit = 8;
constexpr uint32_t kCosPrioBmap = 0xC0;  // COS 6 and 7
constexpr uint32_t kAllTcMatch = 0xFF;
constexpr uint32_t kNoVoqBase = 0xFFFFFFFFu;

// Before the TM port: the interface's destination map sends to its own (or its instance's) queues again.
uint32_t destmap_reset(const dpa_qosea_voq_create_req *req, const dpa_tmport_key &key, uint64_t spi_id) {
  const ofa::object<dpa_destmap> dm_owner;
  dpa_destmap *dm = dm_owner.get();
  if (dm == nullptr) return QOSEA_NO_MEMORY;
  dpa_destmap_set_key(dm, destmap_key(req->ifh, req->agg_ifh));
  dpa_destmap_set_tc_match_flags(dm, 0);
  // For a shared instance the map must name the instance's own interface, taken from the port key,
  // together with its id; otherwise both fields are left unset.
  if (spi_id != 0) {
    dpa_destmap_set_default_voq_intf_or_spi_intf(dm, key.intf);
    dpa_destmap_set_spi_id(dm, spi_id);
  }
  // This is an update and not a create. The caller gives up only on QOSEA_NO_MEMORY; other errors
  // are logged here and do not stop the port from being created.
  const uint32_t rc = static_cast<uint32_t>(dpa_destmap_update(dm));
  if (rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::int_err_defq_destmap_update, req->ifh, req->agg_ifh, rc);
    QOSEA_DBG(ERR, __LINE__, "dpa_destmap_update failed ifh 0x%x aggr 0x%x Err:%s", req->ifh, req->agg_ifh,
              cerr_strerror(rc));
  }
  return rc;
}

// With local switching a shared instance's interface reaches the instance's queues through an ETM destination map.
uint32_t etm_spi_destmap_create(const dpa_qosea_voq_create_req *req, uint64_t spi_id, uint32_t spi_ifh) {
  const ofa::object<dpa_destmap> dm_owner;
  dpa_destmap *dm = dm_owner.get();
  if (dm == nullptr) return QOSEA_NO_MEMORY;
  uint32_t spi_voq_base = 0;
  // Looked up by instance, so every interface sharing it gets a map to the same queues.
  dpa_qosea_get_voq_base(req->ifh, req->agg_ifh, spi_id, spi_ifh, &spi_voq_base);
  dpa_destmap_set_key(dm, destmap_key(req->ifh, req->agg_ifh));
  dpa_destmap_set_unit(dm, req->npu);
  dpa_destmap_set_core(dm, req->core);
  dpa_destmap_set_pp_port(dm, req->pp_port);
  dpa_destmap_set_voq_base(dm, spi_voq_base);
  dpa_destmap_set_default_voq_intf_or_spi_intf(dm, spi_ifh);
  dpa_destmap_set_for_etm_spi(dm, 1);
  uint32_t rc = static_cast<uint32_t>(dpa_destmap_create(dm));
  // Both "exists" codes count as success, so repeating the creation for the same interface pair is
  // harmless to the caller.
  if (rc == DPA_RC_EXISTS || rc == DPA_RC_EXISTS_ALT) rc = 0;
  if (rc != 0)
    QOSEA_DBG(ERR, __LINE__, "ETM SPI dpa_destmap_create failed ifh 0x%x spi_id 0x%lx Err:%s", req->ifh,
              (unsigned long)spi_id, cerr_strerror(rc));
  return rc;
}

// Writes its outputs only on success. The base comes back in groups, not as a queue number, so
// callers multiply it by QOSEA_VOQ_GROUP before using it.
uint32_t port_read(const dpa_tmport_key &key, uint32_t *voq_base, uint32_t *conn_map) {
  ofa::object<dpa_tmport> rd;
  if (rd.get() == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmport_set_key(rd.get(), key);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmport_get(rd.get()));
  if (rc == 0) {
    dpa_tmport_get_voq_base(rd.get(), voq_base);
    dpa_tmport_get_conn_map(rd.get(), conn_map);
  }
  return rc;
}

// The TM port's fields of a new interface (steps that differ for local and remote ports).
void port_fields(dpa_tmport *port, const dpa_qosea_voq_create_req *req, int32_t is_local, uint32_t conn_map,
                 uint32_t voq_base, uint64_t spi_id, int32_t for_etm_rcy, int32_t local_voq_switching) {
  dpa_tmport_set_voq_compensation(port, syspro_qosea_get_ingress_voq_packet_len_adjust());
  // The port of a shared instance belongs to no single interface, hence 0; the instance is
  // identified through the key.
  dpa_tmport_set_ifh(port, spi_id != 0 ? 0 : req->ifh);
  dpa_tmport_set_rack(port, req->rack);
  dpa_tmport_set_slot(port, req->slot);
  dpa_tmport_set_unit(port, req->npu);
  dpa_tmport_set_core(port, req->core);
  dpa_tmport_set_port(port, req->port);
  dpa_tmport_set_system_port(port, req->sys_port);
  dpa_tmport_set_cos_prio_bmap(port, kCosPrioBmap);
  dpa_tmport_set_port_speed(port, req->max_bw_kbps);
  // The port shaper and traffic-class match a policy's remove writes back: unshaped (the port's speed), every class.
  dpa_tmport_set_port_shaper(port, req->max_bw_kbps);
  dpa_tmport_set_tc_match_flags(port, kAllTcMatch);
  dpa_tmport_set_is_local(port, static_cast<uint8_t>(is_local != 0));
  dpa_tmport_set_remote_credit_np2(port, req->credit_size);
  if (is_local) {
    dpa_tmport_set_local_voq_switching(port, static_cast<uint8_t>(local_voq_switching));
    if (local_voq_switching) {
      // Local switching brings its own queues: no grid allocation.
      dpa_tmport_set_grid_alloc(port, 0);
      dpa_tmport_set_voq_base(port, kNoVoqBase);
    } else {
      dpa_tmport_set_grid_alloc(port, 1);
    }
    // The recycle port is identified by its own pp_port, which the caller has already swapped into
    // the request. Other local ports refer to a layer 1 port instead, and a sub-interface uses its
    // parent's.
    if (for_etm_rcy) {
      dpa_tmport_set_for_etm_rcy(port, 1);
      dpa_tmport_set_pp_port(port, req->pp_port);
    } else {
      dpa_tmport_set_l1port_refkey(port, req->parent_flag ? req->parent_ifh : req->ifh);
    }
  } else {
    dpa_tmport_set_grid_alloc(port, 1);
    // Converts a queue number into a group number, the reverse of the multiplication done after
    // the port is read back. The base should therefore be a multiple of QOSEA_VOQ_GROUP: a
    // remainder is lost here and shows up as a mismatch in dpa_qosea_tm_intf_create.
    dpa_tmport_set_voq_base(port, voq_base / QOSEA_VOQ_GROUP);
    dpa_tmport_set_conn_map(port, conn_map);
    dpa_tmport_set_pp_port(port, req->pp_port);
    dpa_tmport_set_orphan_flag(port, 1);
  }
  if (req->parent_flag) dpa_tmport_set_is_subinterface(port, 1);
}

// Destination maps of aggregates that still send to the port's queues (they keep the port from going).
void destmaps_using_port_delete(uint32_t ifh, uint32_t port_voq_base) {
  // Keys are gathered first and deleted after the walk, so that deleting does not disturb the
  // get-next iteration.
  std::vector<uint64_t> found;
  const ofa::object<dpa_destmap> walk_owner;
  dpa_destmap *walk = walk_owner.get();
  if (walk == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_defq_destmap_list, ifh);
    return;
  }
  dpa_destmap_set_key(walk, 0);
  for (int rc = dpa_destmap_get_first(walk); rc == 0; rc = dpa_destmap_get_next(walk)) {
    uint32_t intf = 0, aggr = 0, base = 0;
    uint64_t key = 0;
    dpa_destmap_get_intf(walk, &intf);
    dpa_destmap_get_aggr_intf(walk, &aggr);
    dpa_destmap_get_voq_base(walk, &base);
    dpa_destmap_get_key(walk, &key);
    // A map without an aggregate is the interface's own and is not touched here.
    if (aggr == 0 || intf != ifh) continue;
    // The map holds a queue number and the port a group number, so the port's value is scaled
    // before comparing. A different base means the aggregate sends to other queues and does not
    // hold this port.
    if (base != port_voq_base * QOSEA_VOQ_GROUP) {
      QOSEA_TRC_EVT(qosea::tp::int_defq_destmap_kept, intf, aggr, base);
      continue;
    }
    // Growing the vector can throw when memory runs out. The walk then ends early, but the keys
    // found so far are still deleted.
    try {
      found.push_back(key);
    } catch (...) {
      QOSEA_TRC_ERR(qosea::tp::int_err_defq_destmap_list, ifh);
      break;
    }
  }
  for (uint64_t key : found) {
    const ofa::object<dpa_destmap> dm_owner;
    dpa_destmap *dm = dm_owner.get();
    if (dm == nullptr) break;
    dpa_destmap_set_key(dm, key);
    const uint32_t rc = static_cast<uint32_t>(dpa_destmap_delete(dm));
    if (rc == 0)
      QOSEA_TRC_EVT(qosea::tp::int_defq_destmap_deleted, static_cast<uint32_t>(key), key >> 32, port_voq_base);
    else
      QOSEA_TRC_ERR(qosea::tp::int_err_destmap_delete, static_cast<uint32_t>(key), key >> 32, rc);
  }
}

// The per-LAG default queues of a main interface's port, and their destination maps.
void lag_queues_delete(uint32_t ifh, uint64_t spi_id, uint32_t spi_ifh, int32_t is_local) {
  const ofa::object<dpa_lagport> walk_owner(1);
  dpa_lagport *walk = walk_owner.get();
  if (walk == nullptr) return;
  dpa_lagport_set_key(walk, 0);
  std::vector<uint32_t> lags;
  for (int rc = dpa_lagport_get_first(walk); rc == 0; rc = dpa_lagport_get_next(walk)) {
    uint32_t lag = 0;
    dpa_lagport_get_key(walk, &lag);
    lags.push_back(lag);
  }
  // Every LAG known to the client is tried, whether or not this interface has queues on it. The
  // nested call passes a nonzero aggregate, which is what stops it from walking the LAGs again.
  for (uint32_t lag : lags) {
    dpa_qosea_default_queue_del(ifh, lag, spi_id, spi_ifh, is_local);
    const ofa::object<dpa_destmap> dm_owner;
    dpa_destmap *dm = dm_owner.get();
    if (dm == nullptr) continue;
    dpa_destmap_set_key(dm, destmap_key(ifh, lag));
    // Since all LAGs are tried, a map that does not exist is an expected result and is not logged
    // as an error.
    const uint32_t rc = static_cast<uint32_t>(dpa_destmap_delete(dm));
    if (rc == 0)
      QOSEA_DBG(INT, __LINE__, "dpa_destmap_delete success ifh 0x%x lag 0x%x", ifh, lag);
    else if (rc != DPA_RC_DESTMAP_NOT_FOUND)
      QOSEA_DBG(ERR, __LINE__, "dpa_destmap_delete failed ifh 0x%x lag 0x%x Err:%s", ifh, lag, cerr_strerror(rc));
  }
}

}  // namespace

// The high half is chosen by testing a bit, not by comparing sizes. Port 3 on core 1 gives 154 + 1
// = 155, and port 9 on core 1 gives 154 + 1 + 2 = 157, while port 16 has the bit clear and counts
// as low. Results are distinct for cores 0 and 1 only: core 2 without the bit gives 156, the same
// as core 0 with it.
uint16_t dpa_qosea_recycle_pp_port(uint16_t pp_port, uint8_t core) {
  return static_cast<uint16_t>(kRecyclePpBase + core + ((pp_port & kPpPortHighBit) ? kRecyclePpHigh : 0));
}

// With an aggregate the request's ifh is already the main interface; without one the parent is
// used. So ifh 0x80 with agg_ifh 0x90 gives 0x80, and ifh 0x90 with agg_ifh 0 and parent 0x80
// gives 0x80 as well. Create and delete must use the same value, because it goes into the TM port
// key.
uint32_t dpa_qosea_get_spi_ifh_from_voq_create_req(const dpa_qosea_voq_create_req *req) {
  if (req == nullptr) return 0;
  return req->agg_ifh != 0 ? req->ifh : req->parent_ifh;
}

// Without local switching this makes one port. With it, a main interface gets two: a
// local-switching port and a recycle port, created in that order through the same common function.
// The request is altered for each step and put back afterwards, so it must not be used elsewhere
// during the call.
uint32_t dpa_qosea_default_queue_create(dpa_qosea_voq_create_req *req, uint32_t *voq_base, uint32_t *conn,
                                        uint64_t spi_id, int32_t first_instance) {
  if (req == nullptr || voq_base == nullptr || conn == nullptr) return QOSEA_INVALID_INPUT;
  if (!req->local_voq_switching) {
    const uint32_t rc = dpa_qosea_default_queue_create_common(req, voq_base, conn, spi_id, first_instance, 0, 0);
    if (rc != 0 && rc != QOSEA_TM_EXISTS)
      QOSEA_DBG(ERR, __LINE__, "default queue create failed ifh 0x%x Err:%s", req->ifh, cerr_strerror(rc));
    return rc;
  }
  const uint16_t own_system_port = req->sys_port;
  // The local system port is an offset from a configured start: start 500 and pp_port 12 give 512.
  // The sum is cut to 16 bits.
  req->sys_port = static_cast<uint16_t>(syspro_qosea_get_local_sys_pointer_start() + req->pp_port);
  uint32_t rc = dpa_qosea_default_queue_create_common(req, voq_base, conn, spi_id, first_instance, 0, 1);
  // Restored before the result is examined, so the early returns below also hand back the caller's
  // own value.
  req->sys_port = own_system_port;
  if (rc != 0) {
    if (rc != QOSEA_TM_EXISTS)
      QOSEA_DBG(ERR, __LINE__, "local switching default queue create failed ifh 0x%x Err:%s", req->ifh,
                cerr_strerror(rc));
    return rc;
  }
  // Sub-interfaces get no recycle port of their own; dpa_qosea_default_queue_del relies on the
  // same rule.
  if (req->parent_flag) return 0;
  const uint16_t own_pp_port = req->pp_port;
  req->pp_port = dpa_qosea_recycle_pp_port(own_pp_port, req->core);
  const uint16_t rcy_pp_port = req->pp_port;
  // Writes voq_base and conn again, so after a full success the caller holds the recycle port's
  // values and not those of the first port.
  rc = dpa_qosea_default_queue_create_common(req, voq_base, conn, spi_id, first_instance, 1, 0);
  req->pp_port = own_pp_port;
  if (rc != 0 && rc != QOSEA_TM_EXISTS)
    QOSEA_DBG(ERR, __LINE__, "recycle default queue create failed ifh 0x%x pp_port %u rcy pp_port %u Err:%s",
              req->ifh, own_pp_port, rcy_pp_port, cerr_strerror(rc));
  return rc;
}

// Builds the TM port first, then the ETM map where needed, then the schedulers, which need the
// queue base and connection map the port was given. For a new port *conn is the connection map
// divided by fia_hal_get_max_fapid(); for an existing one it comes from the lookup.
uint32_t dpa_qosea_default_queue_create_common(dpa_qosea_voq_create_req *req, uint32_t *voq_base, uint32_t *conn,
                                               uint64_t spi_id, int32_t first_instance, int32_t for_etm_rcy,
                                               int32_t local_voq_switching) {
  if (req == nullptr || voq_base == nullptr || conn == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_voq_create_req(req);
  dpa_qosea_sched_params params;
  dpa_qosea_port_default_scheduler_init(&params, req->max_bw_kbps);
  params.for_etm_rcy = static_cast<uint32_t>(for_etm_rcy);
  params.local_voq_switching = static_cast<uint32_t>(local_voq_switching);
  uint32_t rc = dpa_qosea_tm_intf_create(req, 1, &params.conn_map, voq_base, spi_id, first_instance, for_etm_rcy,
                                         local_voq_switching);
  // Nothing new is built for an existing port, but the caller still receives its queue base and
  // connection, so QOSEA_TM_EXISTS can be treated as usable.
  if (rc == QOSEA_TM_EXISTS) {
    dpa_qosea_get_voq_base_conn_map(req->ifh, req->agg_ifh, voq_base, conn, spi_id, spi_ifh);
    return QOSEA_TM_EXISTS;
  }
  if (rc != 0) return rc;
  if (spi_id != 0 && local_voq_switching)
    if ((rc = etm_spi_destmap_create(req, spi_id, spi_ifh)) != 0) return rc;
  // Only the first instance of a shared policy owns the schedulers.
  if (spi_id != 0 && !first_instance) return 0;
  // Can only be filled in now: the port creation above is what determined the base.
  params.voq_base = *voq_base;
  rc = dpa_qosea_tm_scheduler_create(req->npu, req->ifh, req->agg_ifh, req->parent_ifh, req->pp_port, &params,
                                     req->parent_flag, spi_id, spi_ifh);
  // 17: schedulers that were there already serve the new port.
  if (rc != 0 && rc != QOSEA_TM_EXISTS) {
    // The port's default profiles would otherwise keep a use nobody releases.
    ofa::object<dpa_tmport> rd;
    // The port is read back because releasing the profiles works from the port's own fields. This
    // has to happen before the port is deleted, as nothing could be read afterwards.
    if (rd.get() != nullptr) {
      dpa_tmport_set_key(rd.get(), dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(req->ifh, req->agg_ifh, spi_id, spi_ifh,
                                                                           0, for_etm_rcy ? 1 : 0)));
      if (dpa_tmport_get(rd.get()) == 0) dpa_qosea_default_intf_rate_prof_delete(req->ifh, rd.get());
    }
    dpa_qosea_tm_intf_delete(req->ifh, req->agg_ifh, spi_id, spi_ifh, static_cast<uint8_t>(for_etm_rcy != 0));
    return rc;
  }
  *conn = params.conn_map / fia_hal_get_max_fapid();
  QOSEA_TRC_EVT(qosea::tp::int_defq_created, req->ifh, req->agg_ifh, spi_id, *voq_base, params.conn_map);
  return 0;
}

// conn_map and voq_base work both ways: for a remote port they bring in the values to use, and
// after a creation they hold what was read back. When the port already existed they are left
// unchanged, and QOSEA_TM_EXISTS tells the caller to look them up.
uint32_t dpa_qosea_tm_intf_create(const dpa_qosea_voq_create_req *req, int32_t is_local, uint32_t *conn_map,
                                  uint32_t *voq_base, uint64_t spi_id, int32_t first_instance, int32_t for_etm_rcy,
                                  int32_t local_voq_switching) {
  if (req == nullptr || conn_map == nullptr || voq_base == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t spi_ifh = dpa_qosea_get_spi_ifh_from_voq_create_req(req);
  const dpa_tmport_key key = dpa_qosea_tm_port_key(
      dpa_qosea_tm_key_build(req->ifh, req->agg_ifh, spi_id, spi_ifh, 0, for_etm_rcy ? 1 : 0));
  uint32_t dm_rc = 0;
  // Skipped for the recycle and local-switching ports, so the map is reset only for an ordinary
  // port.
  if (!for_etm_rcy && !local_voq_switching) {
    dm_rc = destmap_reset(req, key, spi_id);
    if (dm_rc == QOSEA_NO_MEMORY) return dm_rc;
  }
  // Only the first instance creates the shared port. A later one stops here and passes on the
  // result of its map update.
  if (spi_id != 0 && !first_instance) return dm_rc;
  ofa::object<dpa_tmport> port;
  if (port.get() == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmport_set_key(port.get(), key);
  // Runs before the port is created because it works on the object that is then submitted. It
  // takes uses of the default profiles, so each outcome below in which the port does not adopt
  // them has to give them back.
  if (uint32_t rc = dpa_qosea_default_intf_rate_prof_create(req->ifh, req->max_bw_kbps, port.get())) {
    QOSEA_DBG(ERR, __LINE__, "default rate profiles of ifh 0x%x failed Err:%s", req->ifh, cerr_strerror(rc));
    return rc;
  }
  // Kept because *voq_base is overwritten by the read-back, and the comparison below needs the
  // original.
  const uint32_t remote_voq_base = *voq_base;
  port_fields(port.get(), req, is_local, *conn_map, *voq_base, spi_id, for_etm_rcy, local_voq_switching);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmport_create(port.get()));
  // The alternative "exists" code is handled as a success and returns 0 with the port's values,
  // whereas DPA_RC_EXISTS further down ends in QOSEA_TM_EXISTS.
  if (rc == 0 || rc == DPA_RC_EXISTS_ALT) {
    if (rc != 0) dpa_qosea_default_intf_rate_prof_delete(req->ifh, port.get());  // the port keeps its own profiles
    uint32_t base = 0, conn = 0;
    if (uint32_t get_rc = port_read(key, &base, &conn)) {
      QOSEA_TRC_ERR(qosea::tp::int_err_defq_port_get, req->ifh, req->agg_ifh, spi_id, get_rc);
      QOSEA_DBG(ERR, __LINE__, "dpa_tmport_get failed ifh 0x%x Err:%s", req->ifh, cerr_strerror(get_rc));
      return get_rc;
    }
    *voq_base = base * QOSEA_VOQ_GROUP;
    *conn_map = conn;
    // A difference is only reported; the value read from the port is what the caller gets. A
    // remote base of 0 means there was nothing to compare with.
    if (!is_local && remote_voq_base != 0 && remote_voq_base != *voq_base) {
      QOSEA_TRC_ERR(qosea::tp::int_err_defq_grid_voq, *voq_base, remote_voq_base, req->ifh);
      QOSEA_DBG(ERR, __LINE__, "grid allocated voq %d not same as voq obtained from remote lc %d, ifh 0x%x",
                (int)*voq_base, (int)remote_voq_base, req->ifh);
    }
    if (is_local && req->parent_flag) dpa_qosea_tm_ifqos_voqbase_update(req->npu, req->ifh, *voq_base);
    return 0;
  }
  if (rc == DPA_RC_EXISTS) {
    // The existing port keeps its profiles; the uses taken for this attempt go back.
    dpa_qosea_default_intf_rate_prof_delete(req->ifh, port.get());
    uint32_t base = 0, conn = 0;
    // Even for an existing port the sub-interface's QoS record is brought up to date. If the read
    // fails, the record keeps its old base.
    if (req->parent_flag && port_read(key, &base, &conn) == 0)
      dpa_qosea_tm_ifqos_voqbase_update(req->npu, req->ifh, base * QOSEA_VOQ_GROUP);
    return QOSEA_TM_EXISTS;
  }
  QOSEA_TRC_ERR(qosea::tp::int_err_defq_port_create, req->ifh, req->agg_ifh, rc);
  QOSEA_DBG(ERR, __LINE__, "dpa_tmport_create failed ifh 0x%x aggr 0x%x Err:%s", req->ifh, req->agg_ifh,
            cerr_strerror(rc));
  dpa_qosea_default_intf_rate_prof_delete(req->ifh, port.get());
  // Running out of TM port resources gets its own code, so callers can tell a refusal from other
  // errors, which pass through unchanged.
  return rc == QOSEA_TMPORT_NO_RESOURCE ? QOSEA_TMPORT_CREATE_REFUSED : rc;
}

// Returns silently when the platform does not treat physical interfaces as virtual on this unit,
// or when the unit's context or the interface's egress record is not found. Only the stored base
// changes; no hardware call is made here.
void dpa_qosea_tm_ifqos_voqbase_update(uint8_t unit, uint32_t ifh, uint32_t voq_base) {
  if (!platform_is_physical_interfaces_cfged_as_virtual(unit)) return;
  npu_ctx *ctx = nullptr;
  if (dpa_qosea_npu_context_get(unit, &ctx) != 0 || ctx == nullptr) return;
  if_qos *rec = nullptr;
  if (dpa_qosea_if_qos_search(ctx, ifh, 0, 0, kEgress, &rec, nullptr) != 0 || rec == nullptr) return;
  QOSEA_TRC_EVT(qosea::tp::int_defq_voqbase_update, ifh, unit, rec->voq_base, voq_base);
  rec->voq_base = voq_base;
}

// Returns the update's error, but dpa_qosea_default_queue_del_common carries on without looking at
// it, so a failed drain does not block a deletion.
uint32_t dpa_qosea_disable_voq_enqueue(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                       uint32_t drain) {
  ofa::object<dpa_tmport> port;
  if (port.get() == nullptr) return QOSEA_NO_MEMORY;
  dpa_tmport_set_key(port.get(), dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, 0)));
  dpa_tmport_clear_tc_match_flags(port.get());
  dpa_tmport_set_drain_voq(port.get(), static_cast<uint8_t>(drain));
  dpa_tmport_set_tc_match_flags(port.get(), kAllTcMatch);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmport_update(port.get()));
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "dpa_tmport_update (drain) failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
  return rc;
}

// Works out which ports the create side made and removes those. A port under the recycle key means
// there was a local-switching pair; otherwise a single ordinary port is deleted. Only that single
// case returns its error; with a pair, errors are logged and the result is 0.
uint32_t dpa_qosea_default_queue_del(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                     int32_t is_local) {
  bool found = false;
  {
    ofa::object<dpa_tmport> probe;
    if (probe.get() == nullptr) return QOSEA_NO_MEMORY;
    dpa_tmport_set_key(probe.get(),
                       dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, 1)));
    found = dpa_tmport_get(probe.get()) == 0;
  }
  const uint32_t asked = aggr_intf != 0 ? aggr_intf : ifh;
  uint32_t sub = 0;
  // The probe cannot recognise a local-switching sub-interface, which has no recycle port, so the
  // ETM port check replaces its answer. If the classification itself fails, the interface is
  // treated as a main one and the probe's answer stands.
  if (ifh_is_subinterface(asked, &sub) != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh_is_subinterface failed ifh 0x%x", asked);
    QOSEA_TRC_ERR(qosea::tp::int_err_default_queue_del);
    sub = 0;
  } else if (sub) {
    found = dpa_qosea_is_etm_port(asked) != 0;
  }
  if (!found) {
    const uint32_t rc = dpa_qosea_default_queue_del_common(ifh, aggr_intf, spi_id, spi_ifh, is_local, 0, 0);
    if (rc != 0) QOSEA_DBG(ERR, __LINE__, "default queue delete failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
    return rc;
  }
  if (is_local)
    if (uint32_t rc = dpa_qosea_default_queue_del_common(ifh, aggr_intf, spi_id, spi_ifh, is_local, 0, 1))
      QOSEA_DBG(ERR, __LINE__, "local switching queue delete failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
  // The matching recycle port was never created for a sub-interface, so there is nothing further
  // to delete.
  if (sub) return 0;
  if (uint32_t rc = dpa_qosea_default_queue_del_common(ifh, aggr_intf, spi_id, spi_ifh, is_local, 1, 0))
    QOSEA_DBG(ERR, __LINE__, "recycle queue delete failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
  return 0;
}

// The order matters: enqueueing is handled first, then the port is read, then its profiles,
// schedulers and per-LAG queues go, and the port itself follows. Apart from running out of memory
// for the client objects, failures are logged and the result is 0.
uint32_t dpa_qosea_default_queue_del_common(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                            int32_t is_local, int32_t for_etm_rcy, int32_t local_voq_switching) {
  if (ifh == 0) {
    QOSEA_DBG(ERR, __LINE__, "default queue delete of ifh 0 skipped");
    return 0;
  }
  dpa_qosea_disable_voq_enqueue(ifh, aggr_intf, spi_id, spi_ifh, 1);
  ofa::object<dpa_tmport> read;
  // Two objects share one key: the first is filled by the read and supplies the port's attributes,
  // while the second carries nothing but the key into the delete.
  ofa::object<dpa_tmport> del;
  if (read.get() == nullptr || del.get() == nullptr) return QOSEA_NO_MEMORY;
  const uint8_t rcy = for_etm_rcy ? 1 : 0;
  const dpa_tmport_key key =
      dpa_qosea_tm_port_key(dpa_qosea_tm_key_build(ifh, aggr_intf, spi_id, spi_ifh, 0, rcy));
  dpa_tmport_set_key(read.get(), key);
  dpa_tmport_set_ifh(read.get(), ifh);
  dpa_tmport_set_key(del.get(), key);
  const bool hqos = dpa_is_hqos_enabled() != 0;
  // If the port cannot be read, its deletion is skipped, yet the parent scheduler cleanup at the
  // end still runs.
  if (uint32_t rc = static_cast<uint32_t>(dpa_tmport_get(read.get()))) {
    QOSEA_TRC_ERR(qosea::tp::int_err_defq_del_get, ifh, rc);
    QOSEA_DBG(ERR, __LINE__, "dpa_tmport_get failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
  } else {
    if (uint32_t prc = dpa_qosea_default_intf_rate_prof_delete(ifh, read.get()))
      QOSEA_DBG(ERR, __LINE__, "default rate profile delete failed ifh 0x%x Err:%s", ifh, cerr_strerror(prc));
    if (is_local) dpa_qosea_tm_scheduler_delete(ifh, aggr_intf, spi_id, spi_ifh, for_etm_rcy);
    // Taken from the read-back and not from the arguments: port_local can differ from is_local,
    // and it is what the per-LAG deletions receive.
    uint8_t port_sub = 0, port_local = 0;
    uint32_t port_voq_base = 0;
    dpa_tmport_get_is_subinterface(read.get(), &port_sub);
    dpa_tmport_get_is_local(read.get(), &port_local);
    dpa_tmport_get_voq_base(read.get(), &port_voq_base);
    // Only the port without an aggregate owns per-LAG queues; a LAG port's own deletion must not walk again.
    if ((local_voq_switching || for_etm_rcy || hqos) && !port_sub && aggr_intf == 0)
      lag_queues_delete(ifh, spi_id, spi_ifh, port_local);
    if (uint32_t rc = static_cast<uint32_t>(dpa_tmport_delete(del.get()))) {
      QOSEA_TRC_ERR(qosea::tp::int_err_defq_del_port, ifh, rc);
      QOSEA_DBG(ERR, __LINE__, "dpa_tmport_delete failed ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
      // A refusal because of references comes from maps that still point at this port's queues.
      // Removing them clears the way for the second attempt below.
      if (rc == DPA_RC_TMPORT_REFERENCED && hqos && !port_sub) destmaps_using_port_delete(ifh, port_voq_base);
      // Runs after any first failure, not just a reference one; a second failure is logged and not
      // returned.
      if (uint32_t again = static_cast<uint32_t>(dpa_tmport_delete(del.get())))
        QOSEA_DBG(ERR, __LINE__, "dpa_tmport_delete failed even after destmap cleanup ifh 0x%x %s", ifh,
                  cerr_strerror(again));
    }
  }
  // Comes last, after the port and its own schedulers, and only for local ports. Any one of the
  // four conditions is enough, so physical HQoS triggers it even for an ordinary port.
  if (is_local && (local_voq_switching || for_etm_rcy || hqos || dpa_is_physical_hqos_enabled()))
    dpa_qosea_tm_parent_scheduler_delete(ifh, aggr_intf, spi_id, spi_ifh, rcy);
  return 0;
}
