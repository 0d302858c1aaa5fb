// The update slot: per interface only the flagged changes reach its NPU port object, in one update; watchdog
// changes go to its PFC watchdog; PFC and link-level flow control are never both left on a port. The vether server
// and the MAC-port plug-in hear of each update that went through.
#include <cstring>
#include <iterator>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "hostos/vether/vether.h"
#include "mainportea.h"
#include "mainportea_port.h"
#include "portcodes/portcodes.h"

namespace mainportea {

namespace {

// The port object's answer to an MTU it cannot take.
constexpr cerrno kBadMtu = 0x4f9c1400;
// The change word's PFC group: PFC state and watchdog words are read only with it.
constexpr uint64_t kPfcGroup = ETH_INTF_EA_CHG_PFC_GROUP;
// The table rows raise these two bits and pfc_fc_rules takes them back, so both places must use
// the same constants.
constexpr uint32_t kPfcBit = 0x4000;
constexpr uint32_t kFcBit = 0x10;

// Working state of one interface's update. The setters stage values on the port object or in wd,
// while flags collects the bits that tell the objects which values changed. It holds a reference
// to the new settings, so those must outlive it.
struct update_ctx {
  uint32_t ifh;
  const eth_intf_ea_plat_port_cfg_type &n;
  // The caller's request in its own 64-bit numbering. It is never altered here, unlike flags,
  // which uses the port object's numbering and can lose bits again.
  uint64_t f;
  bool pfc_supported;
  // Null until vee_dpa_port_update has made the object; no port setter may run before that.
  dpa_l1port *port = nullptr;
  uint32_t flags = 0;
  // The flow-control value after map_fc. 0 covers both "not part of this update" and a setting
  // that maps to 0, so pfc_fc_rules also looks at kFcBit to tell them apart.
  uint32_t fc_asked = 0;
  uint8_t pfc_asked = 0;
  // Starts zeroed and receives only the words whose change flag is set; the bits raised with them
  // mark which ones were filled.
  pfc_watchdog_intf_cfg wd{};
};

// 1 stays 1 and 5 becomes 2; any other value, 0 included, gives 0.
uint8_t map_an(uint8_t an) { return an == 1 ? 1 : an == 5 ? 2 : 0; }

// The speed is staged along with the admin state, yet only the admin bit is raised for this row.
// An admin-only change thus ends with flags 0x1, not 0x5.
void set_admin(update_ctx &c) {
  dpa_l1port_set_enabled(c.port, c.n.admin_up != 0 ? 1 : 0);
  dpa_l1port_set_speed(c.port, c.n.speed);
}
void set_txdisable(update_ctx &c) {
  dpa_l1port_set_tx_disabled(c.port, c.n.txdisable);
  dpa_l1port_set_speed(c.port, c.n.speed);
}
void set_speed(update_ctx &c) { dpa_l1port_set_speed(c.port, c.n.speed); }
void set_mtu(update_ctx &c) { dpa_l1port_set_mtu(c.port, static_cast<uint32_t>(c.n.mtu)); }
void set_mac(update_ctx &c) { dpa_l1port_set_pause_mac(c.port, c.n.mac, sizeof c.n.mac); }
// Stages the same three values as set_fec. The two differ in the bit their row raises, 0x20 here
// and 0x1000 there, and in their phase.
void set_link(update_ctx &c) {
  dpa_l1port_set_speed(c.port, c.n.speed);
  dpa_l1port_set_autoneg(c.port, map_an(c.n.an));
  dpa_l1port_set_fec(c.port, map_fec(c.n.fec));
}
// Provisional: pfc_fc_rules may later overwrite this with the port's current value and drop the
// bit.
void set_fc(update_ctx &c) { dpa_l1port_set_flowcontrol(c.port, map_fc(c.n.fc)); }
void set_preemption(update_ctx &c) { dpa_l1port_set_frame_preemption(c.port, c.n.frame_preemption); }
void set_duplex(update_ctx &c) { dpa_l1port_set_duplex(c.port, c.n.dplx); }
void set_loopback(update_ctx &c) { dpa_l1port_set_loopback(c.port, map_lb(c.n.lb)); }
void set_fec(update_ctx &c) {
  dpa_l1port_set_fec(c.port, map_fec(c.n.fec));
  dpa_l1port_set_speed(c.port, c.n.speed);
  dpa_l1port_set_autoneg(c.port, map_an(c.n.an));
}

// The first reason the QoS set-up forbids PFC (its syslog message raised, its debug line printed); null: allowed.
const char *pfc_refused() {
  // HQoS is tested first, so when both conditions forbid PFC only the HQoS message is raised. This
  // is more than a query: each call that refuses raises a syslog message.
  if (dpa_is_hqos_enabled() != 0) {
    eqo_errmsg(eqo_msg_rec_veea_bcmdpa_l1_pfc_unsupported_hqos_mode_getfn(), 4);
    return "PFC is not supported in HQoS profile";
  }
  if (dpa_qosea_is_8p_mode() == 0) {
    eqo_errmsg(eqo_msg_rec_veea_bcmdpa_l1_pfc_unsupported_hw_profile_getfn(), 4);
    return "PFC is not supported without hw-module profile priority-flow-control";
  }
  return nullptr;
}

void set_pfc(update_ctx &c) {
  // Only 1 turns PFC on; any other setting counts as off.
  uint8_t value = c.n.pfc == 1 ? 1 : 0;
  if (const char *why = pfc_refused(); why != nullptr) {
    VEE_EVT("%s\n", why);
    // A refusal stages PFC as off instead of skipping the change, and the row still raises
    // kPfcBit.
    value = 0;
  }
  dpa_l1port_set_pfc(c.port, value);
}
void wd_state(update_ctx &c) { c.wd.state = c.n.pfc_wd; }
void wd_interval(update_ctx &c) { c.wd.interval = c.n.pfc_wd_intvl; }
void wd_shut(update_ctx &c) { c.wd.shut_mult = c.n.pfc_wd_shut_mult; }
void wd_auto(update_ctx &c) { c.wd.auto_mult = c.n.pfc_wd_auto_mult; }
void wd_fixed(update_ctx &c) { c.wd.fixed_mult = c.n.pfc_wd_fixed_mult; }

// When a change is applied: with the port settings first, as the PFC state, as a watchdog word, or after them.
enum class phase { port, pfc, watchdog, late };

// One table row ties a request flag to its setter, to the bit the port object expects and to the
// phase it belongs to. A new change needs a row here, or apply will never see its flag.
struct change_row {
  uint64_t flag;
  void (*apply)(update_ctx &);
  uint32_t bit;  // raised in the flags word; 0: none
  phase when;
};

// Every change the update knows, in the order it applies them.
constexpr change_row kChanges[] = {
    {ETH_INTF_EA_CHG_ADMIN, set_admin, 0x1, phase::port},
    {ETH_INTF_EA_CHG_TXDISABLE, set_txdisable, 0x2, phase::port},
    {ETH_INTF_EA_CHG_SPEED, set_speed, 0x4, phase::port},
    {ETH_INTF_EA_CHG_MTU, set_mtu, 0x8, phase::port},
    {ETH_INTF_EA_CHG_MAC, set_mac, 0, phase::port},
    {ETH_INTF_EA_CHG_AN, set_link, 0x20, phase::port},
    {ETH_INTF_EA_CHG_FC, set_fc, kFcBit, phase::port},
    {ETH_INTF_EA_CHG_FRAME_PREEMPTION, set_preemption, 0x80000000u, phase::port},
    {ETH_INTF_EA_CHG_PFC, set_pfc, kPfcBit, phase::pfc},
    {ETH_INTF_EA_CHG_PFC_WD, wd_state, 0x8000, phase::watchdog},
    {ETH_INTF_EA_CHG_PFC_WD_INTVL, wd_interval, 0x10000, phase::watchdog},
    {ETH_INTF_EA_CHG_PFC_WD_SHUT, wd_shut, 0x20000, phase::watchdog},
    {ETH_INTF_EA_CHG_PFC_WD_AUTO, wd_auto, 0x40000, phase::watchdog},
    {ETH_INTF_EA_CHG_PFC_WD_FIXED, wd_fixed, 0x80000, phase::watchdog},
    {ETH_INTF_EA_CHG_DPLX, set_duplex, 0, phase::late},
    {ETH_INTF_EA_CHG_LB, set_loopback, 0x200, phase::late},
    {ETH_INTF_EA_CHG_FEC, set_fec, 0x1000, phase::late},
};

// The rows of one phase whose flag is set; whether any was.
bool apply(update_ctx &c, phase p) {
  bool any = false;
  for (const change_row &r : kChanges) {
    // Rows of other phases are passed over, so table order counts only within a phase.
    if (r.when != p || (c.f & r.flag) == 0) continue;
    r.apply(c);
    // Bits add up across phases. With MTU and MAC flagged, the port phase leaves 0x8: the MAC
    // setter ran, but its row has bit 0.
    c.flags |= r.bit;
    any = true;
  }
  return any;
}

// The watchdog words that changed, on the port's watchdog object: 0 or the object's code.
cerrno update_watchdog(update_ctx &c) {
  // When PFC is forbidden the watchdog words are dropped without an error, and none of their bits
  // is raised, so the rest of the port update goes on.
  if (const char *why = pfc_refused(); why != nullptr) {
    VEE_EVT("%s\n", why);
    return 0;
  }
  // With no watchdog word flagged, no watchdog object is made at all.
  if (!apply(c, phase::watchdog)) return 0;
  ofa::object<dpa_pfc_watchdog> wd;
  if (!wd) return CERR_POSIX_ENOMEM;
  dpa_pfc_watchdog_set_key(wd.get(), c.ifh);
  // The word also carries bits raised by the port and PFC phases before this, but none from the
  // late phase, which has not run yet.
  dpa_pfc_watchdog_set_flags(wd.get(), c.flags);
  dpa_pfc_watchdog_set_intf_cfg(wd.get(), c.wd);
  const int rc = dpa_pfc_watchdog_update(wd.get());
  // The transaction id is fetched whatever the result, because the failure trace reports it.
  uint64_t trans = 0;
  dpa_pfc_watchdog_get_trans_id(wd.get(), &trans);
  if (rc == 0) return 0;
  VEE_ERR("pfc_watchdog update failed IFH(0x%x) %s", c.ifh, cerr_strerror(static_cast<uint32_t>(rc)));
  trace<tp::update_wd_failed>(c.ifh, static_cast<uint32_t>(rc), trans);
  return static_cast<cerrno>(rc);
}

// What the port holds now (all 0 and no name when it cannot be read).
struct current_port {
  // Change bits of earlier updates; the next update adds its own to them.
  uint32_t orflags = 0;
  uint8_t pfc = 0;
  uint32_t fc = 0;
  char name[65] = {};
};

current_port read_current(uint32_t ifh) {
  current_port cur;
  // A separate object is used for reading, so the values staged on the context's port object are
  // not disturbed.
  ofa::object<dpa_l1port> o;
  if (!o) return cur;
  dpa_l1port_set_key(o.get(), ifh);
  // On failure the zeroed record makes the port look as if neither PFC nor flow control were on,
  // and pfc_fc_rules then decides on that basis.
  if (dpa_l1port_get(o.get()) != 0) return cur;
  dpa_l1port_get_orflags(o.get(), &cur.orflags);
  dpa_l1port_get_pfc(o.get(), &cur.pfc);
  dpa_l1port_get_flowcontrol(o.get(), &cur.fc);
  dpa_l1port_get_intf_name(o.get(), reinterpret_cast<uint8_t *>(cur.name), sizeof cur.name);
  // Forces an end to the name even if it filled all 65 bytes.
  cur.name[sizeof cur.name - 1] = '\0';
  return cur;
}

// PFC and link-level flow control never both: a request for one while the other is on keeps the port as it is.
void pfc_fc_rules(update_ctx &c, const current_port &cur) {
  // Both asked for in one update: neither wins. The current values are staged again and both bits
  // dropped, so flags 0x4018 becomes 0x8 and an MTU change in the same update still goes through.
  if (c.fc_asked != 0 && c.pfc_asked != 0) {
    dpa_l1port_set_pfc(c.port, cur.pfc);
    dpa_l1port_set_flowcontrol(c.port, cur.fc);
    eqo_errmsg(eqo_msg_rec_veea_bcmdpa_l1_port_pfc_llfc_unsupported_coexist_getfn(), 4, cur.name);
    trace<tp::update_pfc_llfc_coexist>(cur.name, c.ifh);
    c.flags &= ~(kPfcBit | kFcBit);
  } else if ((c.flags & kFcBit) != 0) {
    // Flow control is judged before PFC. Say PFC is on and one update turns it off while asking
    // for flow control: flags 0x4010 becomes 0x4000, so PFC goes off but flow control stays as it
    // was and must be asked for again.
    if (cur.pfc != 0) {
      dpa_l1port_set_flowcontrol(c.port, cur.fc);
      c.flags &= ~kFcBit;
      // Only a request to turn flow control on earns the syslog message; a request that maps to 0
      // is dropped with just the trace.
      if (c.fc_asked != 0)
        eqo_errmsg(eqo_msg_rec_veea_bcmdpa_l1_port_unsupported_llfc_on_pfc_enabled_intf_getfn(), 4, cur.name);
      trace<tp::update_llfc_on_pfc>(cur.name, c.ifh, c.fc_asked);
    } else if (cur.fc == c.fc_asked) {
      // The port already holds the value asked for, so the change is not announced.
      c.flags &= ~kFcBit;
    }
  } else if ((c.flags & kPfcBit) != 0) {
    // The mirror case, reached only when kFcBit is not raised. If one update turns flow control
    // off and PFC on, the branch above handles it and leaves kPfcBit alone.
    if (cur.fc != 0) {
      dpa_l1port_set_pfc(c.port, cur.pfc);
      c.flags &= ~kPfcBit;
      if (c.pfc_asked != 0)
        eqo_errmsg(eqo_msg_rec_veea_bcmdpa_l1_port_unsupported_pfc_on_llfc_enabled_intf_getfn(), 4, cur.name);
      trace<tp::update_pfc_on_llfc>(cur.name, c.ifh, uint32_t{c.pfc_asked});
    } else if (cur.pfc == c.pfc_asked) {
      c.flags &= ~kPfcBit;
    }
  }
}

// The port's external name for the MTU message; empty when the interface manager does not know it.
void external_name(uint32_t ifh, char (&out)[64]) {
  // The caller's buffer is uninitialised, so it must be a valid empty string before the early
  // return below.
  out[0] = '\0';
  char name[64] = {};
  if (ifh_2_interface_name(ifh, name, sizeof name) != 0) return;
  // Clears the buffer again, so nothing a failed conversion may have written reaches the message.
  if (interface_to_external_name(name, out, sizeof out) != 0) out[0] = '\0';
}

// The port object with the flagged changes (and the watchdog's): 0 or the failing code.
cerrno vee_dpa_port_update(update_ctx &c, uint8_t unit, uint16_t pp_port) {
  ofa::object<dpa_l1port> port;
  if (!port) return CERR_POSIX_ENOMEM;
  // The setters reach the object through the context, so this must come before the first apply.
  c.port = port.get();
  dpa_l1port_set_key(c.port, c.ifh);
  dpa_l1port_set_device(c.port, unit);
  // One bit per NPU: unit 2 gives mask 0x4.
  dpa_l1port_set_npu_mask(c.port, uint64_t{1} << unit);
  dpa_l1port_set_pp_port_id(c.port, pp_port);
  apply(c, phase::port);
  if ((c.f & kPfcGroup) != 0 && c.pfc_supported) {
    VEE_EVT("PFC values changed: change flags 0%x", static_cast<uint32_t>(c.f));
    apply(c, phase::pfc);
    // The watchdog is updated before the port object, so a failure here returns with none of the
    // staged port changes sent.
    if (cerrno rc = update_watchdog(c); rc != 0) return rc;
  }
  apply(c, phase::late);
  // Read before the update is sent, since the rules and the merged word below need the state the
  // port had until now.
  const current_port cur = read_current(c.ifh);
  if ((c.f & (ETH_INTF_EA_CHG_FC | kPfcGroup)) != 0) pfc_fc_rules(c, cur);

  // Earlier bits are kept and this update's added: 0x9 held with 0x4 new gives 0xd. It has to
  // follow pfc_fc_rules, or a refused change would be recorded too.
  const uint32_t orflags = cur.orflags | c.flags;
  dpa_l1port_set_orflags(c.port, orflags);
  dpa_l1port_set_flags(c.port, c.flags);
  // Sent even when flags is 0, as with a MAC-only change, whose row raises no bit.
  const int rc = dpa_l1port_update(c.port);
  uint64_t trans = 0;
  dpa_l1port_get_trans_id(c.port, &trans);
  trace<tp::update_port_result>(c.ifh, c.flags, orflags, static_cast<uint32_t>(rc), trans);
  if (rc == 0) {
    VEE_EVT("dpa l1 port update success, ifh 0x%x flags 0x%x orflags 0x%x mtu %d trans_id,%u", c.ifh, c.flags, orflags,
            c.n.mtu, static_cast<uint32_t>(trans));
    return 0;
  }
  VEE_ERR("dpa l1 port update failed, ifh 0x%x flags 0x%x orflags 0x%x mtu %d rc %s trans_id,%u", c.ifh, c.flags,
          orflags, c.n.mtu, cerr_strerror(static_cast<uint32_t>(rc)), static_cast<uint32_t>(trans));
  // The operator message needs both the MTU flag and this exact code; other failures are only
  // logged and returned.
  if ((c.f & ETH_INTF_EA_CHG_MTU) != 0 && static_cast<cerrno>(rc) == kBadMtu) {
    char name[64];
    external_name(c.ifh, name);
    eqo_errmsg(eqo_msg_rec_veea_invalid_mtu_getfn(), 1, c.n.mtu, name, c.ifh);
  }
  return static_cast<cerrno>(rc);
}

void print_settings(const char *which, const eth_intf_ea_plat_port_cfg_type &s) {
  VEE_EVT("%s SET: parent IFH(0x%x) admin %u txdisable %u speed %u mtu %d an %u fc %u dplx %u lb %u fec %u pfc %u "
          "pfc_wd %u/%u/%u/%u/%u fp %u",
          which, s.parent_ifh, s.admin_up, s.txdisable, s.speed, s.mtu, s.an, s.fc, s.dplx, s.lb, s.fec, s.pfc,
          s.pfc_wd, s.pfc_wd_intvl, s.pfc_wd_shut_mult, s.pfc_wd_auto_mult, s.pfc_wd_fixed_mult, s.frame_preemption);
}

cerrno dpa_vee_update_intf(uint32_t idx, uint32_t ifh, const eth_intf_ea_plat_port_cfg_type &n,
                           const eth_intf_ea_plat_port_cfg_type &o, uint64_t f, bool pfc_supported) {
  print_settings("OLD", o);
  print_settings("NEW", n);
  trace<tp::update_flags>(ifh, static_cast<uint32_t>(f), static_cast<uint32_t>(f >> 32));
  trace<tp::update_settings>(ifh, n.speed, static_cast<uint32_t>(n.mtu), uint32_t{n.admin_up});

  vee_mac_port_event_type ev{};
  uint8_t rack = 0, slot = 0, instance = 0, port = 0, subport = 0, speed = 0;
  int32_t has_subport = 0;
  // Both lookups that can end the update come before anything is programmed, so their failure
  // leaves the port untouched. This one also fills the event's name.
  if (int rc = dpa_fwdlib_get_rack_slot_port_subport_from_ifh(ifh, &rack, &slot, &instance, &port, &subport,
                                                              &has_subport, ev.name, &speed);
      rc != 0) {
    trace<tp::update_location_failed>(ifh, static_cast<uint32_t>(rc));
    return static_cast<cerrno>(rc);
  }
  ev.port = port;
  dpa_pidb_ifinfo info{};
  // Not fatal: the zeroed record just yields Interlaken channel 0 in the server's record.
  if (dpa_ifh_2_ifinfo(ifh, 0, 0, &info) != 0) info = dpa_pidb_ifinfo{};
  uint8_t unit = 0;
  uint16_t pp_port = 0;
  if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(ifh, &unit, &pp_port); rc != 0) {
    trace<tp::update_unit_failed>(ifh, static_cast<uint32_t>(rc));
    return static_cast<cerrno>(rc);
  }

  update_ctx c{ifh, n, f, pfc_supported};
  c.fc_asked = (f & ETH_INTF_EA_CHG_FC) != 0 ? map_fc(n.fc) : 0;
  // PFC counts as asked for only if the group flag and the PFC flag are both set, the platform
  // supports it and the new value is 1. Turning PFC off therefore leaves this at 0.
  c.pfc_asked = (f & kPfcGroup) != 0 && (f & ETH_INTF_EA_CHG_PFC) != 0 && pfc_supported && n.pfc == 1 ? 1 : 0;
  if (cerrno rc = vee_dpa_port_update(c, unit, pp_port); rc != 0) {
    VEE_ERR("dpa port update failed ifh=0x%x idx=%d rc=%s ", ifh, static_cast<int>(idx), cerr_strerror(rc));
    return rc;
  }

  // Reached only after the port update succeeded, so the server is not told of settings the port
  // rejected. Its own result is ignored.
  vee_modify_rec rec{};
  rec.ifh = ifh;
  rec.ilkn_channel = static_cast<uint8_t>(info.ilkn_channel);
  rec.new_settings = n;
  rec.old_settings = o;
  rec.change_flags = f;
  (void)vether_interface_modify(1, &rec);
  if (vee_mac_port_intf_fn hook = state().mac_ops.intf_update; hook != nullptr) {
    ev.settings = n;
    // The plug-in gets only the low 32 bits of the change flags, while the server's record carries
    // all 64.
    ev.change_flags = static_cast<uint32_t>(f);
    // The plug-in's answer is traced but does not change the interface's status.
    trace<tp::update_mac_port_result>(ifh, hook(ev));
  }
  return 0;
}

}  // namespace

}  // namespace mainportea

extern "C" void dpa_vether_ea_intf_update(eth_intf_ea_plat_update_req_type *req) {
  using namespace mainportea;
  // Without a request there is no status array to answer in, so the log line is the only sign.
  if (req == nullptr) {
    VEE_ERR("Null Pointer Encountered!");
    return;
  }
  if (req->handles == nullptr || req->new_settings == nullptr || req->old_settings == nullptr ||
      req->change_flags == nullptr || req->status == nullptr) {
    VEE_ERR("Invalid NULL parameter");
    // If the status array itself is present, the batch is still answered with kBadBatch, so the
    // caller does not read stale results.
    if (req->status != nullptr && req->count > 0)
      dpa_vee_set_status(req->status, kBadBatch, 0, static_cast<uint32_t>(req->count));
    return;
  }
  VEE_EVT("update intf count %u\n", static_cast<uint32_t>(req->count));
  // The count is signed; a negative one becomes 0 instead of a huge unsigned loop bound.
  const uint32_t count = req->count > 0 ? static_cast<uint32_t>(req->count) : 0;
  // This pass only logs and traces the MTU changes, ahead of any programming.
  for (uint32_t i = 0; i < count; i++) {
    if ((req->change_flags[i] & ETH_INTF_EA_CHG_MTU) == 0) continue;
    VEE_EVT("mtu %d changed for ifh=0x%x idx=%d", req->new_settings[i].mtu, req->handles[i], static_cast<int>(i));
    trace<tp::update_mtu_changed>(req->handles[i], i);
  }
  // Read once, so the whole batch is judged by the same answer.
  const bool pfc_supported = syspro_config_get_is_pfc_supported() != 0;
  for (uint32_t i = 0; i < count; i++) {
    // Each interface gets its own status, and a failure does not stop those after it.
    req->status[i] = dpa_vee_update_intf(i, req->handles[i], req->new_settings[i], req->old_settings[i],
                                         req->change_flags[i], pfc_supported);
    if (req->status[i] == 0) continue;
    trace<tp::update_intf_failed>(req->handles[i], req->status[i]);
    VEE_ERR("intf update failed rc: 0x%x, idx %u  intf count %d", req->status[i], i, req->count);
  }
}
