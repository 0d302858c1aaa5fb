// Module initialisation workers of a controller update.
#include "optics_module_init.h"

#include "optics_sysdb_cfg.h"

extern "C" {

void *optics_controller_module_init_thread(void *arg) {
  if (arg == nullptr) {
    OPTICS_TRACE_ERROR("optics_controller_module_init_thread: args NULL\n");
    return nullptr;
  }
  optics_ctx *p = static_cast<optics_port_thread_arg *>(arg)->port;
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
  if (req->op_type == OP_TYPE_SPEED_CHG) return 1;
  return req->op_type == OP_TYPE_OIR && p->is_speed_changed ? 1 : 0;
}

void optics_module_init_set_speed(const optics_driver_controller_update_type *req, optics_ctx *p) {
  const auto *vi = static_cast<const optics_cfg_item *>(req->verify_info);
  if (req->op_type == OP_TYPE_SPEED_CHG && vi != nullptr && (vi->whichevent & OPTICS_CFG_EVENT_DELETE) != 0) return;
  auto set_speed = optics_pd_port_op_set_speed(p->pd_port_ops);
  if (set_speed == nullptr || p->controller == nullptr || p->controller->card == nullptr) return;
  (void)set_speed(OPTICS_PD_KEY(p->controller->idx, p->controller->card->slot), p->port, p->config_speed,
                  req->verify_info);
}

}  // extern "C"
