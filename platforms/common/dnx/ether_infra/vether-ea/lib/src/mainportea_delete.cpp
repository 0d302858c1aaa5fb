// The delete slot, the port and PIDB removals it shares with the create's roll-back, and the port-property callback.
#include <cstring>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/vether/vether.h"
#include "mainportea.h"
#include "mainportea_port.h"
#include "portstats/front.h"
#include "xcvr/xcvr_module_types.h"

void vee_dpa_port_delete(uint32_t ifh, uint8_t unit, uint16_t pp_port) {
  using namespace mainportea;
  {
    ofa::object<dpa_l1port> o;
    if (o) {
      dpa_l1port_set_key(o.get(), ifh);
      dpa_l1port_set_device(o.get(), unit);
      dpa_l1port_set_npu_mask(o.get(), uint64_t{1} << (unit & 63));
      dpa_l1port_set_pp_port_id(o.get(), pp_port);
      const int rc = dpa_l1port_delete(o.get());
      uint64_t trans = 0;
      dpa_l1port_get_trans_id(o.get(), &trans);
      if (rc != 0) {
        VEE_ERR("dpa l1 port delete failed IFH(0x%x) %si, trans_id,%u", ifh, cerr_strerror(static_cast<uint32_t>(rc)),
                static_cast<uint32_t>(trans));
        trace<tp::port_delete_failed>(ifh, unit, pp_port, static_cast<uint32_t>(rc), trans);
      } else {
        VEE_EVT("dpa l1 port delete IFH(0x%x) response=s trans_id,%u", ifh, static_cast<uint32_t>(trans));
        trace<tp::port_delete_done>(ifh, unit, pp_port, trans);
      }
    }
  }
  if (dpa_qosea_is_8p_mode() == 0) return;
  ofa::object<dpa_pfc_watchdog> wd;
  if (!wd) return;
  dpa_pfc_watchdog_set_key(wd.get(), ifh);
  if (int rc = dpa_pfc_watchdog_delete(wd.get()); rc != 0) {
    VEE_ERR("dpa pfc_watchdog delete failed IFH(0x%x) %s", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    trace<tp::wd_delete_failed>(ifh, static_cast<uint32_t>(rc));
  }
  VEE_EVT("dpa pfc_watchdog delete IFH(0x%x) response=s", ifh);
  trace<tp::wd_delete_done>(ifh);
}

cerrno main_intf_pidb_delete(uint32_t ifh) {
  using namespace mainportea;
  uint32_t status = 0, ok = 0;
  if (int rc = dpa_pidb_if_entry_bulk_delete(&ifh, 1, &status, &ok); rc != 0) {
    VEE_ERR("Failed to delete pidb ifh: 0x%x %s\n", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    trace<tp::pidb_delete_failed>(ifh, static_cast<uint32_t>(rc));
    return static_cast<cerrno>(rc);
  }
  if (status == 0 && ok == 1) return 0;
  VEE_ERR("status 0x%x ok_count %u, error pidb deletion\n", status, ok);
  return status;
}

namespace mainportea {

void intf_delete(eth_intf_ea_plat_delete_req_type *req) {
  if (req == nullptr) {
    VEE_ERR("NULL pointer in intf_delete API");
    return;
  }
  VEE_EVT("received request to delete %d main interfaces\n", req->count);
  if (req->count == 0) return;
  if (req->handles == nullptr) return;  // nothing names the interfaces
  for (uint32_t i = 0; i < req->count; i++) {
    const uint32_t ifh = req->handles[i];
    const eth_intf_ea_plat_port_cfg_type *cfg = req->settings != nullptr ? &req->settings[i] : nullptr;
    dpa_pidb_ifinfo info{};
    if (int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
      VEE_ERR("Failed to retreive ifh for 0x%x, error: %s", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
      info = dpa_pidb_ifinfo{};
    }
    uint64_t stat_handle = 0;
    if (int rc = ifh_2_ether_stat_handle(ifh, &stat_handle); rc != 0)
      VEE_ERR("Failed to retreive stat_handle for ifh 0x%x, error: %s", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
    char name[64] = {};
    if (int rc = ifh_2_interface_name(ifh, name, sizeof name); rc != 0)
      trace<tp::delete_name_failed>(ifh, static_cast<uint32_t>(rc));

    vether_intf_delete_rec rec{};
    rec.ifh = ifh;
    rec.parent_ifh = cfg != nullptr ? cfg->parent_ifh : 0;
    rec.ilkn_channel = static_cast<uint8_t>(info.ilkn_channel);
    if (int rc = vether_interface_delete(1, &rec); rc != 0) {
      VEE_ERR("vether delete failed for ifh 0x%x, error: %s", ifh, cerr_strerror(static_cast<uint32_t>(rc)));
      trace<tp::delete_vether_failed>(ifh, static_cast<uint32_t>(rc));
    } else {
      VEE_EVT("vether delete completed for ifh 0x%x\n", ifh);
    }
    int32_t voq_result = 0;
    const int voq_rc = dpa_qosea_lib_delete_if_default_voq(&ifh, 1, &voq_result);
    VEE_EVT("qos delete completed for ifh 0x%x: %s :  %s\n", ifh, cerr_strerror(static_cast<uint32_t>(voq_rc)),
            cerr_strerror(static_cast<uint32_t>(voq_result)));
    vether_plat_intf_stats_delete(1, &ifh, &stat_handle);

    uint8_t unit = 0;
    uint16_t pp_port = 0;
    if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(ifh, &unit, &pp_port); rc != 0) {
      trace<tp::delete_unit_failed>(ifh, static_cast<uint32_t>(rc));
      continue;
    }
    vee_dpa_port_delete(ifh, unit, pp_port);
    if (cerrno rc = main_intf_pidb_delete(ifh); rc != 0)
      VEE_ERR("failed to delete pidb for ifh: 0x%x rc 0x%x\n", ifh, rc);
    else
      VEE_EVT("pidb delete completed for ifh 0x%x\n", ifh);
    if (unit < kUnits && pp_port < kPpPorts && state().ifh_table[unit][pp_port] == ifh)
      state().ifh_table[unit][pp_port] = 0;
    trace<tp::delete_intf_done>(ifh, i, req->count, unit, pp_port);

    vee_mac_port_intf_fn hook = state().mac_ops.intf_delete;
    if (hook == nullptr) continue;
    uint8_t port = 0;
    if (int rc = dpa_fwdlib_decode_port_ifname(name, nullptr, nullptr, nullptr, &port, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
        rc != 0) {
      trace<tp::delete_decode_failed>(ifh, static_cast<uint32_t>(rc));
      continue;
    }
    vee_mac_port_event_type ev{};
    ev.port = port;
    std::memcpy(ev.name, name, sizeof ev.name);
    if (cfg != nullptr) ev.settings = *cfg;
    trace<tp::delete_mac_port_result>(ifh, hook(ev));
  }
}

}  // namespace mainportea

int dpa_vee_port_properties_change_cb(uint8_t unit, uint16_t pp_port, velkor_fwdlib_port_props props) {
  using namespace mainportea;
  VEE_EVT("Port properties update cb, unit:%d pp_port_id:%d\n", unit, pp_port);
  const uint32_t ifh = unit < kUnits && pp_port < kPpPorts ? state().ifh_table[unit][pp_port] : 0;
  if (ifh == 0) {
    VEE_ERR("Null ifhandle for unit:%d, pp_port_id:%d\n", unit, pp_port);
    trace<tp::props_no_intf>(unit, pp_port, 2u);
    return 2;
  }
  trace<tp::props_port>(ifh, unit, pp_port);
  trace<tp::props_words>(props.optics_type, props.npu_position, props.inserted, props.fec_line_side);

  const bool present = props.inserted != 0;
  bool have_previous = false;
  uint32_t previous_type = 0;
  uint32_t orflags = 0x1400;
  {
    ofa::object<dpa_l1port> port, current;
    if (port && current) {
      dpa_l1port_set_key(port.get(), ifh);
      dpa_l1port_set_device(port.get(), unit);
      dpa_l1port_set_npu_mask(port.get(), uint64_t{1} << unit);
      dpa_l1port_set_pp_port_id(port.get(), pp_port);
      dpa_l1port_set_port_properties(port.get(), reinterpret_cast<const uint8_t *>(&props), sizeof props);
      dpa_l1port_set_key(current.get(), ifh);
      if (dpa_l1port_get(current.get()) == 0) {
        uint32_t cur = 0;
        dpa_l1port_get_orflags(current.get(), &cur);
        orflags = cur | 0x1400;
        velkor_fwdlib_port_props cur_props{};
        dpa_l1port_get_port_properties(current.get(), reinterpret_cast<uint8_t *>(&cur_props), sizeof cur_props);
        previous_type = cur_props.optics_type;
        have_previous = true;
      }
      if (present) {
        uint32_t fec = 0;
        if (props.fec_line_side != 0 || props.fec_supported != 0) dpa_l1port_get_fec(current.get(), &fec);
        dpa_l1port_set_fec(port.get(), fec);
      }
      uint32_t speed = 0;
      dpa_l1port_get_speed(current.get(), &speed);
      dpa_l1port_set_speed(port.get(), speed);
      dpa_l1port_set_orflags(port.get(), orflags);
      dpa_l1port_set_flags(port.get(), 0x1400);
      const int rc = dpa_l1port_update(port.get());
      uint64_t trans = 0;
      dpa_l1port_get_trans_id(port.get(), &trans);
      if (rc != 0)
        VEE_ERR("dpa l1 port prop update failed, ifh 0x%xflags 0x%x orflags 0x%x rc %s trans_id,%u", ifh, 0x1400u,
                orflags, cerr_strerror(static_cast<uint32_t>(rc)), static_cast<uint32_t>(trans));
      else
        VEE_EVT("dpa l1 port prop update success, ifh 0x%x flags 0x%x orflags 0x%x trans_id,%u", ifh, 0x1400u, orflags,
                static_cast<uint32_t>(trans));
      trace<tp::props_update_result>(ifh, 0x1400u, orflags, static_cast<uint32_t>(rc), trans);
    }
  }
  const bool l2cp = present ? xcvr_module_type_l2cp(props.optics_type) != 0
                            : have_previous && xcvr_module_type_l2cp(previous_type) != 0;
  if (l2cp) {
    ofa::object<dpa_l2port> l2;
    if (l2) {
      dpa_l2port_set_key(l2.get(), ifh);
      dpa_l2port_set_l2cp_proto(l2.get(), present ? 1 : 0);
      dpa_l2port_set_l2cp_proto_update(l2.get(), 0);
      dpa_l2port_set_l2_port_update_op(l2.get(), 31);
      const int rc = dpa_l2port_update(l2.get());
      uint64_t trans = 0;
      dpa_l2port_get_trans_id(l2.get(), &trans);
      trace<tp::props_l2cp_result>(ifh, static_cast<uint32_t>(rc), trans);
    }
  }
  const vether_oir_rec oir{ifh, static_cast<uint8_t>(present ? 1 : 0), {}};
  vether_oir_notify(&oir);
  return 0;
}
