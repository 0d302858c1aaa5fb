// A port's speed, the port-speed fault and the completion of a configured speed change.
#include "optics_queue.h"

#include <string.h>


#include "optics_coherent.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_port_place.h"
#include "xcvr/xcvr_module_types.h"

namespace {

using optics::PortPlace;

// Decides whether a port's module speed fits the port, raises or clears the port-speed fault
// accordingly, and finishes a configured speed change. Two comparisons feed the one fault: against
// the configured speed once a speed change is flagged on the port, otherwise against the highest
// speed the platform allows. The completion path copies the configured speed into the interface
// speed, re-evaluates the fault, then refreshes hardware data and saves the checkpoint. Each entry
// point first resolves its port through port_place and does nothing when that fails.
constexpr uint32_t k400G = 400000000;

bool present(const optics_ctx &p) { return OPTICS_STATE_IS_PRESENT(p.state); }

// ---- the port-speed fault ----

void declare_speed_fault(const PortPlace &pp, bool raise) {
  // A failure is only traced, for a clear as well as a raise, so callers carry on regardless.
  const int rc = optics_pfm_declare_fault(pp.card->idx, pp.ctrl->idx, OPTICS_FM_FAULT_PORT_SPEED_UNSUP,
                                          raise ? "RAISE" : "CLEAR", raise ? 1 : 0, pp.port->port);
  if (rc != 0)
    OPTICS_TRACE_ERROR("Failed to raise fault for type OPTICS_FM_FAULT_PORT_SPEED_UNSUP for port %d with rc %d\n",
                       (int)pp.port->port, rc);
}

// Without an alarm flag array the fault counts as not raised, so clear_speed_fault then declares
// nothing.
bool speed_fault_raised(const optics_ctx &p) {
  return p.alarm_flags != nullptr && p.alarm_flags[OPTICS_FM_FAULT_PORT_SPEED_UNSUP].declared != 0;
}

void clear_speed_fault(const PortPlace &pp) {
  if (speed_fault_raised(*pp.port)) declare_speed_fault(pp, false);
}

// A port value from the platform; 0 when the operation is missing or fails (traced).
uint32_t read_port_value(const PortPlace &pp, optics_pd_port_u32_out_fn op, const char *what) {
  uint32_t v = 0;
  if (op == nullptr) return 0;
  const int rc = op(pp.key, pp.port->port, &v);
  if (rc == 0) return v;
  OPTICS_TRACE_ERROR("Port %d: %s read failed, rc %d\n", (int)pp.port->port, what, rc);
  return 0;
}

// A faster module is fine where the port runs it at its interface speed, as 4x100 (400G), or as one of the
// coherent 2x100/1x100/3x100 breakouts.
bool speed_exempt(const optics_ctx &p, uint32_t speed) {
  // Example: a module speed of 400000000 on a 4x100 port passes for any module type, while on a
  // 1x100 port it passes only for the two coherent types below, unless it equals one of the port's
  // own speeds.
  if (speed == p.if_speed || speed == p.speed) return true;
  if (speed == k400G && p.bo_type == OPTICS_BO_4X100) return true;
  const bool coherent_400g = p.optics_type == QSFP_TYPE_DD_400G_ZRP || p.optics_type == QSFP_TYPE_DD_400G_KRV_ZRP;
  return coherent_400g && (p.bo_type == OPTICS_BO_GAUI_2X100 || p.bo_type == OPTICS_BO_1X100 ||
                           p.bo_type == OPTICS_BO_3X100);
}

void unsup_alarm(const PortPlace &pp, const optics_cfg_item *verify_info) {
  const optics_ctx &p = *pp.port;
  if (!present(p)) return;
  const uint32_t speed =
      read_port_value(pp, optics_pd_port_op_get_optics_speed(p.pd_port_ops), "optics speed");
  auto compatible = optics_pd_port_op_speed_compatible(p.pd_port_ops);
  // Equality is tested first, so the platform is asked only when the speeds differ; without that
  // operation only an exact match clears the fault.
  if (speed == p.config_speed || (compatible != nullptr && compatible(pp.key, p.port, speed, p.config_speed) == 1)) {
    clear_speed_fault(pp);
    return;
  }
  // A delete-only item leaves the fault as it stands. A null item, as passed by
  // optics_check_port_speed_supported, goes on to raise.
  if (verify_info != nullptr &&
      (verify_info->whichevent & (OPTICS_CFG_EVENT_SET | OPTICS_CFG_EVENT_MODIFY)) == 0)
    return;
  declare_speed_fault(pp, true);
}

}  // namespace

extern "C" {

void optics_port_speed_unsup_alarm(optics_ctx *port, const optics_cfg_item *verify_info) {
  PortPlace pp;
  if (!optics::port_place(port, "optics_port_speed_unsup_alarm", pp)) return;
  unsup_alarm(pp, verify_info);
}

void optics_check_port_speed_supported(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port) {
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_check_port_speed_supported", pp)) return;
  const optics_ctx &p = *pp.port;
  if (!present(p)) return;
  // With the unsupported-module fault already declared, the speed fault is left untouched, neither
  // raised nor cleared.
  if (p.alarm_flags != nullptr && p.alarm_flags[OPTICS_FM_FAULT_UNSUPPORTED].declared) return;
  if (p.is_speed_changed == 1) {
    unsup_alarm(pp, nullptr);
    return;
  }
  // A configured breakout that the platform supports settles the matter here, so the speed limit
  // below is not applied to it.
  if (auto bo_supported = optics_pd_port_op_is_breakout_cfg_spprtd(p.pd_port_ops)) {
    uint8_t flag = 0;
    if (bo_supported(pp.key, p.port, &flag) == 0 && flag != 0 && p.bo_type != OPTICS_BO_NONE) {
      clear_speed_fault(pp);
      return;
    }
  }
  const uint32_t dflt = read_port_value(pp, optics_pd_port_op_get_default_speed(p.pd_port_ops), "default speed");
  const uint32_t speed = read_port_value(pp, optics_pd_port_op_get_optics_speed(p.pd_port_ops), "optics speed");
  auto get_max = optics_pd_port_op_get_max_allowed_speed(p.pd_port_ops);
  // Without a max-speed operation the default speed is the limit: with a default of 100000000, a
  // module at 400000000 exceeds it and raises the fault unless speed_exempt accepts it.
  const uint32_t max = get_max != nullptr ? read_port_value(pp, get_max, "max allowed speed") : dflt;
  OPTICS_TRACE("For Port %d, controller %d default_speed %d, max_allowed_speed %d, optics_speed %d, optics->if_speed "
               "%d optics->speed %d optics->breakout_type %d\n",
               (int)p.port, (int)pp.ctrl->idx, (int)dflt, (int)max, (int)speed, (int)p.if_speed, (int)p.speed,
               (int)p.bo_type);
  if (speed > max && !speed_exempt(p, speed)) {
    if (!speed_fault_raised(p)) declare_speed_fault(pp, true);
  } else {
    clear_speed_fault(pp);
  }
}

void optics_speed_set_complete(uint32_t ctrl_idx, uint32_t port, optics_ctx *p, const optics_cfg_item *verify_info) {
  PortPlace pp;
  if (!optics::port_place(p, "optics_speed_set_complete", pp)) return;
  // The record decides which port is meant; the caller's indexes must agree with it, because
  // ctrl_idx is also used for the coherent defaults below.
  if (pp.ctrl->idx != ctrl_idx || p->port != port) {
    OPTICS_TRACE_ERROR("optics_speed_set_complete: controller %d port %d is not the record's %d/%d\n", (int)ctrl_idx,
                       (int)port, (int)pp.ctrl->idx, (int)p->port);
    return;
  }
  // The operation is not called here, its presence is just the condition for the rest; without it
  // even the checkpoint is skipped.
  if (optics_pd_port_op_set_speed(p->pd_port_ops) == nullptr) {
    OPTICS_TRACE("Optics speed set is not implemented by PD\n");
    return;
  }
  if (!present(*p)) {
    OPTICS_TRACE("Controller %d Port %d Skipping optics access operations\n", (int)ctrl_idx, (int)port);
    return;
  }
  // The flag stays set here, so later support checks that find it at 1 keep comparing with the
  // configured speed.
  if (p->is_speed_changed) {
    p->if_speed = p->config_speed;
    unsup_alarm(pp, verify_info);
  }
  optics_coh_hwinfo_default_update(ctrl_idx, p);
  optics::read_hw_info(pp);
  if (auto mode_config = optics_pd_port_op_port_mode_config(p->pd_port_ops)) {
    const int rc = mode_config(pp.key, p->port, p->bo_type, pp.card);
    if (rc != 0)
      OPTICS_TRACE_ERROR("Controller %d Port %d: Port mode config failed 0x%x\n", (int)ctrl_idx, (int)port,
                         (unsigned)rc);
  }
  // Saved last so the checkpoint holds the new interface speed; a failed port-mode configuration
  // does not prevent it.
  optics_chkpt_save_port(p);
}

}  // extern "C"
