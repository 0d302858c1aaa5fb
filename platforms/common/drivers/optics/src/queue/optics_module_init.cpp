// Module initialisation workers of a controller update, and the re-initialisation of a port at a new speed.
#include "optics_queue.h"

#include "optics_cfg_item.h"

namespace {

using optics::PortPlace;

// The module is made again for a speed the platform cannot switch to in place; each failure is only traced.
void reinit_module(const PortPlace &pp, uint32_t speed) {
  optics_ctx &p = *pp.port;
  // The order of the tests matters: an empty port is never asked to set a speed. Only an answer of
  // 0 leads on to the uninit and init below; any other code, including 95 when the operation is
  // missing, leaves the module running as it is.
  if (!OPTICS_STATE_IS_PRESENT(p.state) || optics::port_set_speed(pp, speed, &p) != 0) return;
  const int ctrl = (int)pp.ctrl->idx, port = (int)p.port;
  // A failed uninit does not stop the init, and the type is read again whatever either of them
  // returned.
  if (auto del = optics_pd_port_op_port_uninit(p.pd_port_ops))
    if (const int rc = del(pp.key, p.port))
      OPTICS_TRACE_ERROR("Controller %d Port %d, module uninit failed, err %u\n", ctrl, port, (unsigned)rc);
  if (auto init = optics_pd_port_op_port_init(p.pd_port_ops))
    if (const int rc = init(pp.key, p.port, p.an_info))
      OPTICS_TRACE_ERROR("Controller %d Port %d, module init failed, err %u\n", ctrl, port, (unsigned)rc);
  if (auto get_type = optics_pd_port_op_get_optics_type(p.pd_port_ops))
    if (const int rc = get_type(pp.key, p.port, &p.optics_type, p.optics_type_str, OPTICS_TYPE_STR_SIZE - 1,
                                &p.optics_type_ext, &p.unknown_type))
      OPTICS_TRACE_ERROR("get_optics_type failed during controller update for port %d, error 0x%x\n", port,
                         (unsigned)rc);
}

}  // namespace

namespace optics {

int port_set_speed(const PortPlace &pp, uint32_t speed, void *item) {
  auto op = optics_pd_port_op_set_speed(pp.port->pd_port_ops);
  return op != nullptr ? op(pp.key, pp.port->port, speed, item) : CERR_POSIX_EOPNOTSUPP;
}

// Update entry i: the port's first interface up at the speed (speed 0 with the speed-none byte when asked), the
// module re-initialised first when the platform needs it.
void speed_update_entry(optics_driver_controller_update_type *u, uint32_t i, const PortPlace &pp, uint32_t speed,
                        bool mark_none) {
  optics_ctx &p = *pp.port;
  // Comes before the capabilities are filled, so that they describe the port after any
  // re-initialisation.
  reinit_module(pp, speed);
  u->ifhandle_array[i] = p.ifhandles[0];
  u->controller_state_array[i] = 1;
  u->controller_num_optics_update_type[i] = pp.ctrl->idx;
  u->optics_num_optics_update_type[i] = p.port;
  u->slot_num_optics_update_type[i] = pp.card->slot;
  vexl_optics_icpe_intf_capabilities_data &caps = u->capabilities_array[i];
  if (const int rc = optics_fill_port_hw_status(&p, &caps, 1))
    OPTICS_TRACE_ERROR("Failed to populate capabilities array for port %d, err 0x%x\n", (int)p.port, (unsigned)rc);
  // Written after the fill so that the requested speed replaces whatever the fill stored, even
  // when the fill failed.
  vexl_optics_icpe_intf_capabilities_data_set_speed(&caps, speed);
  // With mark_none, speed 0 goes out together with f112 set to 1; without it, the 0 goes out
  // alone. A nonzero speed such as 100000000 never gets the mark. The value and its presence bit
  // are set together, as a field without its bit does not count as present.
  if (mark_none && speed == 0) {
    caps.f112 = 1;  // speed none
    vexl_set(caps.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_f112);
  }
}

}  // namespace optics

extern "C" {

int optics_port_reinit_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t speed) {
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_port_reinit_update", pp)) return CERR_POSIX_EINVAL;
  optics_ctx &p = *pp.port;
  // Left before anything is allocated and before the module is touched: with no interface there is
  // no handle to put in the update.
  if (p.ifh_count == 0) return 0;
  optics_driver_controller_update_type *u = optics_update_req_alloc(p.ifh_count);
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller update for port %d\n", (int)port);
    return CERR_POSIX_ENOMEM;
  }
  // The module work is done right here, before the update is queued, so a wait in the queue does
  // not delay it. The false means that speed 0 is sent without the speed-none mark.
  optics::speed_update_entry(u, 0, pp, speed, false);
  u->bulk_count = 1;
  u->state_valid = 1;
  u->capabilities_valid = 1;
  // With this type, optics_module_init_qualifies accepts the port again only if its
  // is_speed_changed flag is set, whereas a SPEED_CHG update would qualify without it.
  u->op_type = OP_TYPE_OIR;
  u->speed_chg = 1;
  // No configuration item stands behind this update, so checks that look for a delete event in the
  // item find none.
  u->verify_info = nullptr;
  u->rollback_flag = 0;
  return (int)add_update_req_to_list(u);
}


// Has the shape of a thread start routine but may also be called directly. Failures are only
// traced, and the NULL result tells the starter nothing about them. The speed has to be pushed
// beforehand, as this body does not set it.
void *optics_controller_module_init_thread(void *arg) {
  if (arg == nullptr) {
    OPTICS_TRACE_ERROR("optics_controller_module_init_thread: args NULL\n");
    return nullptr;
  }
  optics_ctx *p = static_cast<optics_port_thread_arg *>(arg)->port;
  // The whole chain is checked because the platform key needs the controller's index and the
  // card's slot.
  if (p == nullptr || p->controller == nullptr || p->controller->card == nullptr) {
    OPTICS_TRACE_ERROR("optics_controller_module_init_thread: args NULL\n");
    return nullptr;
  }
  const uint32_t ctrl = p->controller->idx;
  OPTICS_TRACE("START INIT THREAD: Controller %d Optics %d\n", (int)ctrl, (int)p->port);
  if (OPTICS_STATE_IS_PRESENT(p->state)) {
    const optics_pd_ctrl_id key = OPTICS_PD_KEY(ctrl, p->controller->card->slot);
    if (auto uninit = optics_pd_port_op_port_uninit(p->pd_port_ops)) {
      const int rc = uninit(key, p->port);
      if (rc != 0)
        OPTICS_TRACE_ERROR("Controller %d Port %d, module uninit failed, err %u\n", (int)ctrl, (int)p->port,
                           (unsigned)rc);
    }
    // Tried even when the uninit above failed.
    if (auto init = optics_pd_port_op_port_init(p->pd_port_ops)) {
      const int rc = init(key, p->port, p->an_info);
      if (rc != 0)
        OPTICS_TRACE_ERROR("Controller %d Port %d, module init failed, err %u\n", (int)ctrl, (int)p->port,
                           (unsigned)rc);
    }
  }
  OPTICS_TRACE("END INIT THREAD: Controller %d Optics %d\n", (int)ctrl, (int)p->port);
  return nullptr;
}

int optics_module_init_qualifies(const optics_driver_controller_update_type *req, const optics_ctx *p) {
  if (req == nullptr || p == nullptr || optics_pd_port_op_set_speed(p->pd_port_ops) == nullptr) return 0;
  // A configured speed change qualifies whatever is_speed_changed says, while an OIR update needs
  // that flag. Any other operation type gives 0.
  if (req->op_type == OP_TYPE_SPEED_CHG) return 1;
  return req->op_type == OP_TYPE_OIR && p->is_speed_changed ? 1 : 0;
}

// Reads req and p without a null check, so call it only for a pair that
// optics_module_init_qualifies has accepted.
void optics_module_init_set_speed(const optics_driver_controller_update_type *req, optics_ctx *p) {
  const auto *vi = static_cast<const optics_cfg_item *>(req->verify_info);
  // The delete test applies to configured speed changes alone: an OIR update pushes config_speed
  // even if its item carries the delete bit. A null item counts as no delete.
  if (req->op_type == OP_TYPE_SPEED_CHG && vi != nullptr && (vi->whichevent & OPTICS_CFG_EVENT_DELETE) != 0) return;
  auto set_speed = optics_pd_port_op_set_speed(p->pd_port_ops);
  if (set_speed == nullptr || p->controller == nullptr || p->controller->card == nullptr) return;
  (void)set_speed(OPTICS_PD_KEY(p->controller->idx, p->controller->card->slot), p->port, p->config_speed,
                  req->verify_info);
}

}  // extern "C"
