// The create slot: per interface, its identifiers from its name, its NPU port object (and watchdog), default VOQ,
// PIC, PIDB record, vether record, statistics and MAC-port notice. Each interface gets its own status; a failed step
// takes back what the steps before it made, as far as its row of the step table says.
#include <cerrno>
#include <cstring>
#include <iterator>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "hostos/vether/vether.h"
#include "mainportea.h"
#include "mainportea_port.h"
#include "portcodes/portcodes.h"
#include "portstats/front.h"

namespace mainportea {

namespace {

// Everything one interface's create derives and makes.
struct create_ctx {
  eth_intf_ea_plat_create_req_type *req;
  uint32_t i;
  uint32_t ifh;
  char name[65];  // the 64-byte slot and a zero byte
  const eth_intf_ea_plat_port_cfg_type *cfg;
  uint8_t rack = 0, slot = 0, instance = 0, port = 0, has_subport = 0, speed = 0, unit = 0;
  uint16_t subport = 0;
  uint16_t sysport = 0, local_port = 0, pp_port = 0;
  uint8_t core = 0, nif = 0, nif_type = 0, lanes = 0;
  uint64_t npu_bitmap = 0;
  uint16_t channel = 0;
  uint32_t lane_bitmap = 0;
  velkor_fwdlib_port_props props{};
  uint32_t etm = 0;
  bool tolerant = false;
  dpa_qosea_lib_result voq{};
  uint64_t stat_handle = 0;
};

bool is_cemo(const char *name) { return std::strncmp(name, "CemoHun", 7) == 0; }
bool is_cprioe(const char *name) { return std::strncmp(name, "CPRIoE", 6) == 0; }

// Port rate of the default VOQ (kbit/s) by speed code 1..8.
constexpr uint32_t kRateBySpeed[] = {1000000, 10000000, 25000000, 40000000, 50000000, 100000000, 200000000, 400000000};
uint32_t port_rate(uint8_t speed) {
  return speed >= 1 && speed <= std::size(kRateBySpeed) ? kRateBySpeed[speed - 1] : 100000000;
}

uint32_t decode_name(create_ctx &c) {
  const int rc = dpa_fwdlib_decode_port_ifname(c.name, &c.rack, &c.slot, &c.instance, &c.port, &c.has_subport,
                                               &c.subport, nullptr, nullptr, &c.speed);
  if (rc != 0)
    VEE_ERR("failed to decode for intf %s (ifh:0x%x) %s ", c.name, c.ifh, cerr_strerror(static_cast<uint32_t>(rc)));
  return static_cast<uint32_t>(rc);
}

uint32_t port_ids(create_ctx &c) {
  dpa_fwdlib_get_unit(c.slot, c.instance, c.port, static_cast<uint8_t>(c.subport), &c.unit);
  const int rc = dpa_fwdlib_construct_port_id(&c.sysport, &c.local_port, &c.pp_port, &c.core, &c.npu_bitmap, &c.nif,
                                              &c.nif_type, &c.channel, &c.lanes, &c.lane_bitmap, &c.props,
                                              dpa_vee_port_properties_change_cb, state().evm, c.rack, c.slot,
                                              c.instance, c.port, c.has_subport, &c.subport, c.speed);
  if (rc != 0) {
    VEE_ERR("failed construct Port ID intf %s (ifh:0x%x) %s", c.name, c.ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  // The location the agent's table is indexed by comes from outside: refuse what it cannot hold.
  if (c.unit >= kUnits || c.pp_port >= kPpPorts) {
    trace<tp::create_bad_location>(c.ifh, c.unit, c.pp_port);
    return CERR_POSIX_EINVAL;
  }
  const replay_hit hit = replay_tree_take(c.ifh);
  if (hit != replay_hit::no_tree) {
    VEE_EVT("ifh_tree_root is not null..it's a replay case");
    if (hit == replay_hit::held) {
      VEE_EVT("ifh_node found..clearing mark flag for ifh 0x%x", c.ifh);
      c.tolerant = true;
    } else {
      VEE_EVT("ifh_node NOT found for ifh 0x%x", c.ifh);
    }
  }
  return 0;
}

void set_port_fields(const create_ctx &c, dpa_l1port *o) {
  const eth_intf_ea_plat_port_cfg_type &s = *c.cfg;
  dpa_l1port_set_intf(o, c.ifh);
  dpa_l1port_set_intf_name(o, reinterpret_cast<const uint8_t *>(c.name), sizeof c.name);
  dpa_l1port_set_device(o, c.unit);
  dpa_l1port_set_npu_mask(o, uint64_t{1} << c.unit);
  dpa_l1port_set_pp_port_id(o, c.pp_port);
  dpa_l1port_set_nif_id(o, c.nif);
  dpa_l1port_set_nif_type(o, c.nif_type);
  dpa_l1port_set_nif_num_lanes(o, c.lanes);
  dpa_l1port_set_core(o, c.core);
  dpa_l1port_set_mtu(o, static_cast<uint32_t>(s.mtu));
  dpa_l1port_set_enabled(o, s.admin_up != 0 ? 1 : 0);
  dpa_l1port_set_nif_lane_bitmap(o, c.lane_bitmap);
  dpa_l1port_set_flags(o, 0);
  dpa_l1port_set_orflags(o, 0);
  dpa_l1port_set_tm_port(o, static_cast<uint8_t>(syspro_config_get_tm_port(c.rack, c.unit, c.pp_port, c.unit)));
  dpa_l1port_set_base_q_pair(o, 0);
  dpa_l1port_set_port_properties(o, reinterpret_cast<const uint8_t *>(&c.props), sizeof c.props);
  dpa_l1port_set_speed(o, s.speed);
  dpa_l1port_set_fec(o, map_fec(s.fec));
  dpa_l1port_set_loopback(o, map_lb(s.lb));
  dpa_l1port_set_autoneg(o, s.an);
  dpa_l1port_set_pause_mac(o, s.mac, sizeof s.mac);
  dpa_l1port_set_duplex(o, s.dplx);
  dpa_l1port_set_ilkn_channel(o, static_cast<uint8_t>(c.channel));
  dpa_l1port_set_flowcontrol(o, map_fc(s.fc));
}

// The NPU port object and, in 8-priority mode, its PFC watchdog first.
uint32_t port_create(create_ctx &c) {
  ofa::object<dpa_l1port> port;
  ofa::object<dpa_pfc_watchdog> wd;
  if (!port || !wd) return CERR_POSIX_ENOMEM;
  dpa_l1port_set_key(port.get(), c.ifh);
  uint8_t rack = 0, slot = 0;
  if (int rc = dpa_fwdlib_get_rack_slot_from_ifh(c.ifh, &rack, &slot, nullptr, nullptr); rc != 0)
    return static_cast<uint32_t>(rc);
  // The ETM attribute: any entry with bit 0 sets ETM mode; the last entry's value goes to the VOQ request.
  if (c.cfg->attrs != nullptr) {
    for (uint32_t a = 0; a < c.cfg->attr_count; a++) {
      const eth_ea_attr_type &attr = c.cfg->attrs[a];
      if (attr.id != ETH_INTF_EA_ATTR_ETM || attr.value == nullptr) continue;
      uint32_t v;
      std::memcpy(&v, attr.value, sizeof v);
      if ((v & 1u) != 0) dpa_l1port_set_is_etm_mode(port.get(), 1);
      trace<tp::create_etm_attr>(c.ifh, v);
      c.etm = v;
    }
  }
  set_port_fields(c, port.get());
  uint32_t queue = 0;
  if (dnx_fwdlib_is_internal_fc_supported_port(c.name, &queue, static_cast<uint16_t>(c.props.flags)) != 0)
    dpa_l1port_set_pfc_cosq(port.get(), static_cast<uint8_t>(queue));
  const bool eight = dpa_qosea_is_8p_mode() != 0;
  if (eight) {
    VEE_EVT("dpa l1 port create in 8P mode for IFH(0x%x)", c.ifh);
    dpa_l1port_set_num_priorities(port.get(), 8);
    dpa_pfc_watchdog_set_key(wd.get(), c.ifh);
    const int rc = dpa_pfc_watchdog_create(wd.get());
    if (rc != 0 && static_cast<uint32_t>(rc) != DPA_RC_EXISTS) {
      VEE_ERR("pfc_watchdog create failed IFH(0x%x) %s", c.ifh, cerr_strerror(static_cast<uint32_t>(rc)));
      return static_cast<uint32_t>(rc);
    }
  } else {
    VEE_EVT("dpa l1 port create in 2P mode for IFH(0x%x)", c.ifh);
    dpa_l1port_set_num_priorities(port.get(), 2);
  }
  if (c.tolerant) {
    dpa_l1port_set_create_opt(port.get(), 1);
    VEE_ERR("table_create_opt_tolenrant explicitly set for replay cases");
  }
  dpa_l1port_set_npu_refkey(port.get(), l1port_npu_refkey{uint64_t{1} << c.unit, uint32_t{rack} << 8 | slot, {}});
  const int rc = dpa_l1port_create(port.get());
  uint64_t trans = 0;
  dpa_l1port_get_trans_id(port.get(), &trans);
  if (rc != 0) {
    eqo_errmsg(eqo_msg_rec_veea_bcmdpa_l1_port_creation_failure_getfn(), 3, c.name, c.unit);
    VEE_ERR("dpa l1 port create failed IFH(0x%x) %s trans_id,%u", c.ifh, cerr_strerror(static_cast<uint32_t>(rc)),
            static_cast<uint32_t>(trans));
    if (eight) dpa_pfc_watchdog_delete(wd.get());
    return static_cast<uint32_t>(rc);
  }
  VEE_EVT("dpa l1 port create IFH(0x%x) success trans_id,%u", c.ifh, static_cast<uint32_t>(trans));
  trace<tp::create_port_done>(c.ifh, c.unit, c.pp_port);
  return 0;
}

uint32_t default_voq(create_ctx &c) {
  dpa_qosea_voq_create_req r{};
  r.ifh = c.ifh;
  r.rack = c.rack;
  r.slot = c.slot;
  r.npu = c.unit;
  r.core = c.core;
  r.max_bw_kbps = port_rate(c.speed);
  r.port = c.port;
  r.sys_port = c.sysport & 0x7fff;
  r.pp_port = c.pp_port;
  r.cpri_intf = is_cprioe(c.name) ? 1 : 0;
  r.local_voq_switching = c.etm;
  int rc = dpa_qosea_lib_create_if_default_voq(&r, 1, &c.voq);
  if (rc == 0) rc = c.voq.rc;
  if (rc != 0)
    VEE_ERR("%s: qosea if create failed %s (ifh:0x%x): %s", __func__, c.name, c.ifh,
            cerr_strerror(static_cast<uint32_t>(rc)));
  return static_cast<uint32_t>(rc);
}

uint32_t pic(create_ctx &c) {
  const uint32_t single_core = syspro_config_get_num_cores(c.rack, c.unit) == 1 ? 1 : 0;
  const uint32_t gen2 = platform_lib_is_asic_family_gen2(c.unit) != 0 ? 1 : 0;
  const int rc = dpa_fwdlib_construct_port_pic(&c.req->pics[c.i], c.speed, c.sysport, c.voq.out1 & 0x1ffff,
                                               c.voq.out2, c.pp_port, c.core, c.unit, single_core, gen2);
  if (rc != 0)
    VEE_ERR("%s: Failed to construct PIC %s (ifh:0x%x) %s", __func__, c.name, c.ifh,
            cerr_strerror(static_cast<uint32_t>(rc)));
  return static_cast<uint32_t>(rc);
}

uint32_t pidb_create(create_ctx &c) {
  dpa_pidb_port_rec rec{};
  rec.port_word = c.local_port | (static_cast<uint32_t>(c.sysport & 0x7fff) << 16);
  rec.ilkn_channel = static_cast<uint8_t>(c.channel);
  rec.voq_base = c.voq.out1 & 0x1ffff;
  rec.intf_type = is_cemo(c.name) ? 230 : dpa_vee_speed_2_pfi_iftype(c.speed);
  rec.npu_mask = c.npu_bitmap;
  rec.dplx = c.cfg->dplx;
  const char *name = c.name;
  uint32_t result = 0, one = 1, pidb_id = 0;
  dpa_pidb_bulk_create_req req{};
  req.count = 1;
  req.ifhs = &c.ifh;
  req.names = &name;
  req.results = &result;
  req.one = 1;
  req.one_word = &one;
  req.units = &c.unit;
  req.pidb_ids = &pidb_id;
  req.records = &rec;
  if (int rc = dpa_pidb_bulk_create(&req, 0, 0); rc != 0) {
    VEE_ERR("dpa_pidb_bulk_create failed, ifh 0x%x %s\n", c.ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  if (result == 0) {
    VEE_EVT("pidb 0x%x created for intf %s (ifh: 0x%x)\n", pidb_id, c.name, c.ifh);
  } else if (result == 17 || result == 0x26f61011) {
    VEE_EVT("pidb exists for ifh 0x%x, name %s\n", c.ifh, c.name);
  } else {
    VEE_ERR("failed create pidb:  %s (ifh:0x%x) %s", c.name, c.ifh, cerr_strerror(result));
    return result;
  }
  if (c.cfg->parent_ifh != 0 && platform_get_router_type() != kRouterTypeNoPfcMib &&
      dpa_pidb_set_parent(c.ifh, c.cfg->parent_ifh) != 0)
    VEE_ERR("failed to set parent for ifh %#x", c.ifh);
  trace<tp::create_intf_done>(c.ifh, c.voq.out1 & 0x1ffff, c.req->pics[c.i]);
  c.req->local_ports[c.i] = c.local_port;
  return 0;
}

uint8_t fia_state_for_ifh(uint32_t ifh) {
  int role = 0;
  if (int rc = sysmgr_get_node_role(&role); rc != 0) {
    trace<tp::create_node_role_failed>(ifh, static_cast<uint32_t>(rc));
    return 0;
  }
  if (role == 2) return 1;
  if (!state().resync_pending) return 1;
  ofa::object<dpa_l1port> o;
  if (!o) return 0;
  dpa_l1port_set_key(o.get(), ifh);
  uint8_t fia = 0;
  if (int rc = dpa_l1port_get(o.get()); rc != 0) {
    VEE_ERR("fia state get failed IFH(0x%x) %s", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    return 0;
  }
  dpa_l1port_get_fia_state(o.get(), &fia);
  return fia;
}

uint32_t vether_create(create_ctx &c) {
  vether_intf_create_rec r{};
  r.ifh = c.ifh;
  r.rack = c.rack;
  r.slot = c.slot;
  r.instance = c.instance;
  r.port = c.port;
  r.subport_low = static_cast<uint8_t>(c.subport);
  r.subport_flag = c.has_subport;
  r.subport = c.subport;
  r.ilkn_channel = static_cast<uint8_t>(c.channel);
  eth_intf_ea_plat_port_cfg_type cfg = *c.cfg;
  cfg.fia_state = fia_state_for_ifh(c.ifh);
  std::memcpy(r.settings, &cfg, sizeof cfg);
  std::memcpy(r.name, c.name, sizeof r.name);
  const int rc = vether_interface_create(1, &r);
  if (rc != 0)
    VEE_ERR("%s: Vether Server intf create Failed %s (ifh:0x%x) %s", __func__, c.name, c.ifh,
            cerr_strerror(static_cast<uint32_t>(rc)));
  return static_cast<uint32_t>(rc);
}

uint32_t stats_create(create_ctx &c) {
  if (uint32_t rc = vether_plat_intf_stats_create(1, &c.ifh, nullptr, nullptr, &c.stat_handle, nullptr); rc != 0) {
    VEE_ERR("failed to alloc stats region for ifh: %#x", c.ifh);
    return rc;
  }
  VEE_EVT("alloc stat handle 0x%p for ifh: 0x%x", reinterpret_cast<void *>(c.stat_handle), c.ifh);
  if (int rc = dpa_pidb_set_ether_stat_handle(c.ifh, c.stat_handle); rc != 0) {
    VEE_ERR("failed to store stat handle in pidb for ifh: %#x %s", c.ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    return static_cast<uint32_t>(rc);
  }
  state().ifh_table[c.unit][c.pp_port] = c.ifh;
  return 0;
}

uint32_t mac_port_create(create_ctx &c) {
  vee_mac_port_intf_fn hook = state().mac_ops.intf_create;
  if (hook == nullptr) return 0;
  vee_mac_port_event_type ev{};
  ev.port = c.port;
  std::memcpy(ev.name, c.name, sizeof ev.name);
  ev.settings = *c.cfg;
  const uint32_t rc = hook(ev);
  if (rc != 0) trace<tp::create_mac_port_failed>(c.port, rc);
  return rc;
}

// What a failed step takes back: nothing, the fwdlib port, the port object too, the default VOQ too.
enum class undo { none, fwdlib_port, port, voq };

void roll_back(const create_ctx &c, undo u) {
  if (u == undo::voq) {
    int32_t result = 0;
    const int rc = dpa_qosea_lib_delete_if_default_voq(&c.ifh, 1, &result);
    VEE_EVT("cleanup:qos delete completed for ifh 0x%x: %s : %s\n", c.ifh, cerr_strerror(static_cast<uint32_t>(rc)),
            cerr_strerror(static_cast<uint32_t>(result)));
  }
  if (u == undo::voq || u == undo::port) {
    vee_dpa_port_delete(c.ifh, c.unit, c.pp_port);
    VEE_EVT("cleanup: Dpa port delete for ifh 0x%x \n", c.ifh);
  }
  if (u != undo::none) {
    const int rc = dpa_fwdlib_port_delete(c.ifh, c.rack, c.slot, c.port);
    VEE_EVT("cleanup: ILKN port delete for ifh 0x%x, return: %s\n", c.ifh, cerr_strerror(static_cast<uint32_t>(rc)));
  }
}

struct create_step {
  uint32_t (*run)(create_ctx &);
  undo on_failure;
  bool npu_local;  // skipped for a port of an NPU outside the announced mask
};

const create_step kCreateSteps[] = {
    {decode_name, undo::none, false},     {port_ids, undo::none, false},
    {port_create, undo::fwdlib_port, false}, {default_voq, undo::port, true},
    {pic, undo::voq, true},               {pidb_create, undo::voq, true},
    {vether_create, undo::none, true},    {stats_create, undo::none, true},
    {mac_port_create, undo::none, true},
};

uint32_t create_intf(eth_intf_ea_plat_create_req_type *req, uint32_t i) {
  create_ctx c{req, i, req->handles[i], {}, &req->settings[i]};
  std::memcpy(c.name, req->names[i], 64);  // a full slot is a 64-character name; the zero byte ends it
  for (const create_step &s : kCreateSteps) {
    if (s.npu_local && state().npu_mask != 0 && (state().npu_mask & c.npu_bitmap) == 0) return 0;
    const uint32_t rc = s.run(c);
    if (rc == 0) continue;
    if (s.run == port_create)
      VEE_ERR("VEE dpa port create failed IFH(0x%x) %s", c.ifh, cerr_strerror(rc));
    trace<tp::create_intf_failed>(c.ifh, rc);
    roll_back(c, s.on_failure);
    return rc;
  }
  return 0;
}

}  // namespace

void intf_create(eth_intf_ea_plat_create_req_type *req) {
  if (req == nullptr) {
    VEE_ERR(" Null args Pointer Encountered.");
    return;
  }
  if (req->handles == nullptr || req->names == nullptr || req->settings == nullptr || req->pics == nullptr ||
      req->status == nullptr || req->local_ports == nullptr) {
    VEE_ERR("Null arg parameters ");
    if (req->status != nullptr && req->count > 0)
      dpa_vee_set_status(req->status, kBadBatch, 0, static_cast<uint32_t>(req->count));
    return;
  }
  VEE_EVT("vee create %d interfaces ", req->count);
  for (int32_t i = 0; i < req->count; i++) {
    const uint32_t idx = static_cast<uint32_t>(i);
    req->status[idx] = create_intf(req, idx);
    if (req->status[idx] != 0)
      VEE_ERR("intf create failed rc: 0x%x, idx %u  intf count %d", req->status[idx], idx, req->count);
  }
}

}  // namespace mainportea
