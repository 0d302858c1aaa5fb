// The VOQ show provider: its connection, path table and datalist entry point, and the VOQ usage datalist of the
// TM ports and destination maps the NPU object client holds.
#include <stdio.h>
#include <stdlib.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_edm.h"
#include "qosea_show_bags.h"

namespace {

constexpr uint32_t kVoqBindFlags = 0x10;
constexpr uint32_t kVoqRegFlags = 0x200;
constexpr const char *kVoqBindPoint = "/oper/dpa_qosea/voq/&&/";

// The provider's connection state: the database binding and registration, this node's id text and whether the
// client library has been found.
sysdb_binding_t *sysdb_connid_bcmdpa_oper_base = nullptr;
uint32_t g_voq_reg = 0;
event_conn_t *g_voq_conn = nullptr;
char nodeid_str[32];
bool g_voq_lib_present = false;

// The connection code asks this before it binds or drops an old binding. The flag handed over
// keeps the state between calls.
bool voq_lib_present() { return qosea_edm_lib_present(&g_voq_lib_present); }

// The provider serves datalist requests and nothing else; the other handler slots stay empty.
const sysdb_edm_handlers_t kVoqHandlers = {nullptr, nullptr, {}, nullptr, dpa_qosea_voq_edm_datalist};

// One encoded record added to the datalist under the next running number.
uint32_t add_entry(sysdb_edm_datalist_t *list, uint32_t *count, const dpa_qosea_voq_intf_port &rec) {
  void *buf = nullptr;
  uint32_t len = 0;
  // A failed encoding returns before the counter moves, so the entry names stay consecutive.
  const int rc = bag_encode(&buf, &len, &rec, &dpa_qosea_voq_intf_port_bag);
  if (rc != 0) return static_cast<uint32_t>(rc);
  // Counting up before the name is built makes the first entry "1". The counter is shared by the
  // port and destination map entries of one reply, which keeps their names distinct.
  ++*count;
  char name[16];
  snprintf(name, sizeof name, "%u", *count);
  const int arc = sysdb_edm_datalist_add(list, name, SYSDB_EDM_VALUE_BAG, 0, buf, len);
  // The encoder allocated this buffer and it is released here whether or not the add succeeded.
  free(buf);
  return static_cast<uint32_t>(arc);
}

// Each attribute is optional: a getter that fails leaves its field at 0 and the port is still
// listed. Only a failure to encode or add the record is returned.
uint32_t dpa_qosea_voq_fill_intf_data(sysdb_edm_datalist_t *list, uint32_t *count, const dpa_tmport *port, uint8_t asic) {
  dpa_qosea_voq_intf_port rec{};
  uint32_t v = 0;
  uint8_t b = 0;
  rec.is_inuse = 1;
  // The getters deliver 32 bits and the record holds 8, so just the low byte is kept.
  if (dpa_tmport_get_rack(port, &v) == 0) rec.rack_num = static_cast<uint8_t>(v);
  if (dpa_tmport_get_slot(port, &v) == 0) rec.slot_num = static_cast<uint8_t>(v);
  if (dpa_tmport_get_unit(port, &v) == 0) rec.npu_num = static_cast<uint8_t>(v);
  if (dpa_tmport_get_core(port, &v) == 0) rec.npu_core = static_cast<uint8_t>(v);
  if (dpa_tmport_get_port(port, &v) == 0) rec.port_num = static_cast<uint8_t>(v);
  dpa_tmport_get_ifh(port, &rec.ifhandle);
  dpa_tmport_get_spi_id(port, &rec.spi_id);
  dpa_tmport_get_system_port(port, &rec.sysport);
  dpa_tmport_get_pp_port(port, &rec.pp_port);
  dpa_tmport_get_port_speed(port, &rec.port_speed);
  // The port's base is multiplied by 8 for the show: 100 becomes 800. The destination map's base
  // is stored as read, so the two must not be scaled alike.
  if (dpa_tmport_get_voq_base(port, &v) == 0) rec.voq_base = v * 8;
  dpa_tmport_get_connector_id(port, &rec.connector_id);
  if (dpa_tmport_get_is_local(port, &b) == 0) rec.is_local_port = b;
  const uint32_t rc = add_entry(list, count, rec);
  if (rc != 0)
    QOSEA_DBG(ERR, 106, "intf_handle 0x%x spi_id 0x%lx asic instance %d datalist add failed (%s)", rec.ifhandle,
              static_cast<unsigned long>(rec.spi_id), asic, err_text(rc));
  return rc;
}

// A destination map supplies fewer attributes than a port, so rack, slot, port number and speed
// stay 0 in its entry.
uint32_t fill_destmap_data(sysdb_edm_datalist_t *list, uint32_t *count, const dpa_destmap *map) {
  dpa_qosea_voq_intf_port rec{};
  uint32_t v = 0;
  rec.is_inuse = 1;
  if (dpa_destmap_get_unit(map, &v) == 0) rec.npu_num = static_cast<uint8_t>(v);
  if (dpa_destmap_get_core(map, &v) == 0) rec.npu_core = static_cast<uint8_t>(v);
  dpa_destmap_get_intf(map, &rec.ifhandle);
  dpa_destmap_get_sys_port_id(map, &rec.sysport);
  dpa_destmap_get_voq_base(map, &rec.voq_base);
  return add_entry(list, count, rec);
}

// Every TM port, or those whose aggregate interface is ifh (ifh 0: every port). The end of the table is success.
uint32_t walk_ports(dpa_tmport *walker, uint32_t ifh, bool only_aggr, sysdb_edm_datalist_t *list, uint32_t *count,
                    uint8_t asic) {
  // An all-zero key starts the walk at the beginning of the table.
  dpa_tmport_set_key(walker, dpa_tmport_key{});
  uint32_t rc = static_cast<uint32_t>(dpa_tmport_get_first(walker));
  while (rc == 0) {
    // Cleared for each port, so a failing getter cannot leave the previous port's aggregate in
    // place.
    uint32_t aggr = 0;
    dpa_tmport_get_aggr_intf(walker, &aggr);
    // The choice between all ports and one aggregate rests on only_aggr; ifh is compared only when
    // that is set.
    if (!only_aggr || aggr == ifh) {
      rc = dpa_qosea_voq_fill_intf_data(list, count, walker, asic);
      if (rc != 0) return rc;
    }
    rc = static_cast<uint32_t>(dpa_tmport_get_next(walker));
  }
  // An empty table ends here too, because the first read already reports not found.
  return rc == DPA_RC_NOT_FOUND ? 0 : rc;
}

// The destination map of ifh, or else the maps whose aggregate interface is ifh. Failures are only printed.
void destmaps_of(const char *fn, uint32_t ifh, uint8_t asic, sysdb_edm_datalist_t *list, uint32_t *count) {
  const ofa::object<dpa_destmap> map_owner;
  dpa_destmap *map = map_owner.get();
  if (map == nullptr) {
    QOSEA_DBG_AS(ERR, fn, 132, "obj alloc failed for intf_handle 0x%x", ifh);
    return;
  }
  dpa_destmap_set_key(map, ifh);
  uint32_t rc = static_cast<uint32_t>(dpa_destmap_get(map));
  if (rc == 0) {
    rc = fill_destmap_data(list, count, map);
    if (rc != 0)
      QOSEA_DBG_AS(ERR, fn, 225, "intf_handle 0x%x asic instance %d datalist add failed (%s)", ifh, asic, err_text(rc));
    // When the interface has a map of its own, the maps of an aggregate are not searched, even if
    // adding the entry failed.
    return;
  }
  // Any failure of the direct read, not just a missing map, is printed and followed by the search
  // over aggregates.
  QOSEA_DBG_AS(ERR, fn, 140, "intf_handle 0x%x destmap get failed (%s)", ifh, err_text(rc));
  const ofa::object<dpa_destmap> walker_owner;
  dpa_destmap *walker = walker_owner.get();
  if (walker == nullptr) {
    QOSEA_DBG_AS(ERR, fn, 144, "obj alloc failed for intf_handle 0x%x", ifh);
    return;
  }
  // Keys put the map's own interface in the low word and its aggregate in the high word, so every map of the
  // aggregate ifh lies after ifh itself.
  dpa_destmap_set_key(walker, ifh);
  for (rc = static_cast<uint32_t>(dpa_destmap_get_first(walker)); rc == 0;
       rc = static_cast<uint32_t>(dpa_destmap_get_next(walker))) {
    uint32_t aggr = 0;
    dpa_destmap_get_aggr_intf(walker, &aggr);
    if (aggr != ifh) continue;
    // A failure stops the walk, but entries already added stay in the list and the caller still
    // reports success.
    rc = fill_destmap_data(list, count, walker);
    if (rc != 0) {
      QOSEA_DBG_AS(ERR, fn, 183, "intf_handle 0x%x asic instance %d datalist add failed (%s)", ifh, asic, err_text(rc));
      break;
    }
  }
}

}  // namespace

// "voq_usage"/ifh/asic instance and "voq_usage_info"/key.
const sysdb_edm_parse_t dnx_qosea_voq_edm_parse_arr[5] = {
    {"voq_usage", 0, SYSDB_EDM_KIND_LITERAL, 2, 1, QOSEA_EDM_NONE, 0, SYSDB_EDM_SEP_ELEM, {}},
    {"voq_usage_info", 0, SYSDB_EDM_KIND_LITERAL, 4, QOSEA_EDM_NONE, QOSEA_EDM_NONE, 0, SYSDB_EDM_SEP_ELEM, {}},
    {nullptr, 0, SYSDB_EDM_KIND_KEY32, 3, QOSEA_EDM_NONE, QOSEA_EDM_NONE, 0, SYSDB_EDM_SEP_ELEM, {}},
    {nullptr, 0, SYSDB_EDM_KIND_KEY32, QOSEA_EDM_NONE, QOSEA_EDM_NONE, 0, 0, SYSDB_EDM_SEP_NONE, {}},
    {nullptr, 0, SYSDB_EDM_KIND_KEY32, QOSEA_EDM_NONE, QOSEA_EDM_NONE, 1, 0, SYSDB_EDM_SEP_NONE, {}},
};
// The last two parse rows carry 0 and 1, the positions in this table: the path through "voq_usage"
// ends at the first term and "voq_usage_info" at the second. Reordering one table means changing
// the other.
const sysdb_edm_term_t dnx_qosea_voq_edm_term_arr[2] = {
    {{}, nullptr, {}, nullptr, dpa_qosea_voq_edm_voq_usage_datalist},
    {{}, nullptr, {}, nullptr, dpa_qosea_voq_edm_total_voq_usage_datalist},
};
const sysdb_edm_desc_t dnx_qosea_voq_edm_bgen_data = {dnx_qosea_voq_edm_parse_arr, dnx_qosea_voq_edm_term_arr, 2, 0};

// The helper reports through step which stage failed, 1 for the node id and 2 for the connection,
// so that the matching message is printed. It receives dpa_qosea_voq_edm_conn_open to open the
// connection.
uint32_t dpa_qosea_voq_edm_init(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return QOSEA_INVALID_INPUT;
  int step = 0;
  const uint32_t rc = qosea_edm_conn_start(octx, dpa_qosea_voq_edm_conn_open, &g_voq_conn, nodeid_str, &step);
  if (rc != 0 && step == 1) QOSEA_DBG(ERR, 551, "platform_get_my_nodeid failed. rc=%s", err_text(rc));
  if (rc != 0 && step == 2) QOSEA_DBG(ERR, 565, "event_conn_create failed. rc=%s", err_text(rc));
  return rc;
}

// Drops a binding left from an earlier call, then binds, registers the handlers and the record
// types, and returns the connection id. The result is -1 when the connection cannot be used.
int dpa_qosea_voq_edm_conn_open(void *evm) {
  if (sysdb_connid_bcmdpa_oper_base != nullptr) {
    if (voq_lib_present()) _sysdb_unbind(sysdb_connid_bcmdpa_oper_base);
    sysdb_connid_bcmdpa_oper_base = nullptr;
  }
  // The library test comes first so that no bind is tried without it. The pointer is cleared on
  // failure, so the next call does not unbind something that was never bound.
  if (!voq_lib_present() || _sysdb_bind(&sysdb_connid_bcmdpa_oper_base, kVoqBindPoint, kVoqBindFlags) != 0) {
    sysdb_connid_bcmdpa_oper_base = nullptr;
    QOSEA_DBG(ERR, 507, "SysDB bind failed");
    return -1;
  }
  if (sysdb_register_edm(sysdb_connid_bcmdpa_oper_base, "", &kVoqHandlers, evm, 0, 0, 0, kVoqRegFlags, &g_voq_reg) != 0)
    return -1;
  // The VOQ show encodes its records only once the service knows them.
  const uint32_t err = bag_register_all_dpa_qosea_voq_bags();
  // A failed registration of the record types is printed and the connection stays open.
  if (err != 0) QOSEA_DBG(ERR, __LINE__, "register dpa_qosea_voq bags failed, err=%s", err_text(err));
  const int coid = sysdb_conn_to_coid(sysdb_connid_bcmdpa_oper_base);
  if (coid < 0) {
    // Without a connection id the binding is of no use, so it is undone before the failure is
    // returned.
    _sysdb_unbind(sysdb_connid_bcmdpa_oper_base);
    sysdb_connid_bcmdpa_oper_base = nullptr;
    return -1;
  }
  return coid;
}

int dpa_qosea_voq_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request) {
  const uint32_t rc = static_cast<uint32_t>(backend_edm_datalist(&dnx_qosea_voq_edm_bgen_data, reply, request));
  // Success, no data and a suspended batch reach the client unchanged; every other code is folded
  // into one internal error.
  if (rc == 0 || rc == CERR_EDM_NO_DATA || rc == CERR_SYSDB_BATCH_SUSPENDED) return static_cast<int>(rc);
  return static_cast<int>(CERR_EDM_INTERNAL_ERROR);
}

int dpa_qosea_voq_edm_voq_usage_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *req) {
  // Any request flag other than continue is answered with no data.
  if ((req->flags & ~SYSDB_EDM_REQ_CONTINUE) != 0) return static_cast<int>(CERR_EDM_NO_DATA);
  // The keys come from outside: a request without the interface key names nothing to show.
  if (req->num_keys < 1 || req->keys[0] == nullptr) return static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT);
  const uint32_t ifh = *static_cast<const uint32_t *>(req->keys[0]);
  // The instance key is optional and defaults to 0. It appears in the prints and does not filter
  // the ports or maps listed.
  const uint8_t asic = req->num_keys > 1 && req->keys[1] != nullptr ? *static_cast<const uint8_t *>(req->keys[1]) : 0;
  QOSEA_DBG(EDM, 357, "intf_handle 0x%x asic instance %d", ifh, asic);

  const ofa::object<dpa_tmport> intf_obj_owner;
  dpa_tmport *intf_obj = intf_obj_owner.get();
  if (intf_obj == nullptr) {
    QOSEA_DBG(ERR, 264, "intf_obj alloc failed for intf_handle 0x%x asic instance %d failed", ifh, asic);
    return static_cast<int>(QOSEA_NO_MEMORY);
  }
  // The walk gets an object of its own, separate from the one used for the direct lookup. Both are
  // obtained before the datalist exists, so these early returns have no list to release.
  const ofa::object<dpa_tmport> get_obj_owner;
  dpa_tmport *get_obj = get_obj_owner.get();
  if (get_obj == nullptr) {
    QOSEA_DBG(ERR, 273, "get_obj alloc failed for intf_handle 0x%x asic instance %d failed", ifh, asic);
    return static_cast<int>(QOSEA_NO_MEMORY);
  }
  uint32_t rc = static_cast<uint32_t>(sysdb_edm_datalist_create(&reply->datalist));
  if (rc != 0) {
    QOSEA_DBG(ERR, 282, "intf_handle 0x%x asic instance %d datalist created failed (%s)", ifh, asic, err_text(rc));
    reply->datalist = nullptr;
    return static_cast<int>(rc);
  }
  QOSEA_DBG(EDM, 253, "intf_handle 0x%x asic instance %d", ifh, asic);
  uint32_t count = 0;
  // Interface 0 asks for every port. Destination maps are added only for a specific interface.
  if (ifh == 0) {
    rc = walk_ports(get_obj, 0, false, reply->datalist, &count, asic);
  } else {
    dpa_tmport_key k{};
    k.intf = ifh;
    dpa_tmport_set_key(intf_obj, k);
    // The interface is first tried as a port of its own. If that lookup fails, it is taken as an
    // aggregate and its member ports are listed.
    if (dpa_tmport_get(intf_obj) == 0)
      rc = dpa_qosea_voq_fill_intf_data(reply->datalist, &count, intf_obj, asic);
    else
      rc = walk_ports(get_obj, ifh, true, reply->datalist, &count, asic);
    if (rc == 0) destmaps_of(__func__, ifh, asic, reply->datalist, &count);
  }
  // A failure in the port part discards the whole list, so a failed reply carries no partial
  // result.
  if (rc != 0) {
    sysdb_edm_datalist_free(reply->datalist);
    reply->datalist = nullptr;
  }
  return static_cast<int>(rc);
}

int dpa_qosea_voq_edm_total_voq_usage_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *) {
  // The reply is a newly created list without entries.
  return sysdb_edm_datalist_create(&reply->datalist);
}

// Forgets the connection state without unbinding or unregistering anything.
void qosea_voq_edm_reset_for_test(void) {
  sysdb_connid_bcmdpa_oper_base = nullptr;
  g_voq_reg = 0;
  g_voq_conn = nullptr;
  nodeid_str[0] = '\0';
  g_voq_lib_present = false;
}
