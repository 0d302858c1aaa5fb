// STAND-IN for the optics configuration, events and client-server code: the least of each service that the core
// calls, with the exact names and contracts. The configuration/events/servers code replaces this file.
#include <string.h>

#include "hostos/common/ctl_kit.h"
#include "optics_neighbour_cfg.h"

namespace {

enum Svc { kDispatch, kSysdb, kPhyEdm, kShowEdm, kSrv, kDyingGasp, kInvConnect, kDriverState, kPdCb, kOirStandby, kSvcCount };
constexpr const char *kSvcName[kSvcCount] = {
    "optics_dispatch_init", "optics_sysdb_cfg_init", "optics_phy_edm_init", "optics_internal_show_edm_init",
    "optics_srv_init",      "optics_dying_gasp_thread", "optics_inv_connect", "optics_srv_send_driver_state",
    "optics_pd_cb",         "optics_srv_send_oir_event_to_standby",
};
// Never destroyed: the dying-gasp thread may still call in while the process exits.
hostos::ctl::control &g_ctl = *new hostos::ctl::control{kSvcCount};

int svc_index(const char *name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kSvcCount; ++i)
    if (strcmp(name, kSvcName[i]) == 0) return i;
  return -1;
}

int enter(Svc s) { return g_ctl.enter(s).value_or(0); }

// Every platform-layer event names its card by the key's slot half; an unknown one is refused.
int pd_event(optics_pd_ctrl_id key, uint32_t port, const char *what) {
  g_ctl.calls.note(kPdCb);
  const int k = optics_get_card_idx_by_slot(key);
  if (k < 0) {
    OPTICS_TRACE_ERROR("Slot %d Inst %d Port %d found invalid card idx\n", (int)OPTICS_PD_KEY_SLOT(key),
                       (int)OPTICS_PD_KEY_CTRL(key), (int)port);
    return OPTICS_EINVAL;
  }
  OPTICS_TRACE("Card %d Controller %d port_num %d: %s event\n", k, (int)OPTICS_PD_KEY_CTRL(key), (int)port, what);
  return 0;
}

}  // namespace

extern "C" {

int optics_dispatch_admin_init(void *admin_evm) {
  if (admin_evm == nullptr) return OPTICS_EINVAL;
  OPTICS_TRACE("Optics dispatch admin init success\n");
  return 0;
}

int optics_pd_port_deleted_in_mode(uint32_t card_idx, uint32_t board_type, uint32_t port_mode, uint32_t ctrl_idx,
                                   uint32_t port) {
  const optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  if (card == nullptr) return 0;
  auto deleted = optics_pd_card_op_port_deleted_in_mode(card->card_ops);
  if (deleted == nullptr) return 0;
  if (deleted(OPTICS_PD_KEY(ctrl_idx, card->slot), port, board_type, port_mode) != 0) {
    OPTICS_TRACE_ERROR("PD CALL RETRUN TRUE for board 0x%x port %d, port_mode %d\n", board_type, (int)port,
                       (int)port_mode);
    return 1;
  }
  OPTICS_TRACE_ERROR("PD CALL RETURN FALSE for board 0x%x port %d, port_mode %d\n", board_type, (int)port,
                     (int)port_mode);
  return 0;
}

void optics_srv_send_oir_event_to_standby(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                                          uint32_t notify) {
  (void)card_idx;
  (void)port;
  (void)ctrl_idx;
  (void)speed_chg;
  (void)notify;
  g_ctl.calls.note(kOirStandby);  // no standby client is connected until the rack service lands
}

int optics_dispatch_init(void *evm, uint32_t use_admin_evm) {
  const int rc = enter(kDispatch);
  if (rc != 0) return rc;
  if (evm == nullptr) return OPTICS_EINVAL;
  (void)use_admin_evm;
  OPTICS_TRACE("Optics dispatch init success\n");
  return 0;
}

int optics_sysdb_cfg_init(void *evm) {
  (void)evm;
  return enter(kSysdb);
}

int optics_phy_edm_init(void *evm) {
  (void)evm;
  return enter(kPhyEdm);
}

int optics_internal_show_edm_init(void *evm) {
  (void)evm;
  return enter(kShowEdm);
}

int optics_srv_init(void *evm, uint32_t scope) {
  (void)evm;
  const int rc = enter(kSrv);
  if (rc != 0) return rc;
  if (scope != 1 && scope != 3) OPTICS_TRACE_ERROR("Optics srv : scope %d is unsupported", (int)scope);
  return 0;
}

void *optics_dying_gasp_thread(void *driver_ctx) {
  (void)driver_ctx;
  enter(kDyingGasp);
  return nullptr;
}

int optics_inv_connect(void *levm) {
  (void)levm;
  enter(kInvConnect);
  return OPTICS_EINVAL;
}

void optics_srv_send_driver_state(uint32_t state) {
  enter(kDriverState);
  (void)state;  // no driver-state client can register until the request server lands
}

int optics_pd_oir_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t state) {
  (void)state;
  return pd_event(key, port, "OIR");
}
int optics_pd_module_event_cb(optics_pd_ctrl_id key, uint32_t port, int code, uint8_t *data) {
  (void)code;
  (void)data;
  return pd_event(key, port, "MODULE");
}
int optics_pd_retimer_isr_cb(optics_pd_ctrl_id key, uint32_t phy, int code, uint8_t *data) {
  (void)code;
  (void)data;
  return pd_event(key, phy, "RETIMER");
}
int optics_pd_npu_port_notify_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t code) {
  (void)code;
  return pd_event(key, port, "NPU PORT");
}
int optics_pd_hi_ber_isr_cb(optics_pd_ctrl_id key, uint32_t port) { return pd_event(key, port, "HI-BER"); }
int optics_pd_link_state_cb(optics_pd_ctrl_id key, uint32_t port, uint8_t link_state, uint32_t fault_reason) {
  (void)link_state;
  (void)fault_reason;
  return pd_event(key, port, "LINK STATE");
}
int optics_pd_syslog_notify_cb(const char *text) {
  g_ctl.calls.note(kPdCb);
  OPTICS_TRACE("%s\n", text != nullptr ? text : "");
  return 0;
}
int optics_pd_syslog_error_cb(const char *text) {
  g_ctl.calls.note(kPdCb);
  OPTICS_TRACE_ERROR("%s\n", text != nullptr ? text : "");
  return 0;
}

int optics_phy_timing_cb(void *port_desc, uint32_t value) {
  (void)value;
  if (port_desc == nullptr) return OPTICS_EINVAL;
  uint32_t words[2];
  memcpy(words, port_desc, sizeof words);
  const uint32_t port = words[1];
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (const optics_card_ctx &card : ctx->card) {
    if (card.present != 1) continue;
    for (uint32_t c = 0; c < card.num_controllers && c < OPTICS_MAX_CTRL; ++c) {
      const Optics_Ctrl_ctx &ctrl = card.controller[c];
      if (port >= ctrl.start_port && port < (uint32_t)ctrl.start_port + ctrl.num_ports) return 0;
    }
  }
  OPTICS_TRACE_ERROR("Timing callback for port %u in no controller's range\n", port);
  return OPTICS_EINVAL;
}

int optics_neighbour_cfg_fail(const char *name, int rc) {
  const int i = svc_index(name);
  if (i < 0) return OPTICS_EINVAL;
  return g_ctl.faults.arm(i, HOSTOS_CTL_ANY, rc, 0, rc != 0 ? HOSTOS_CTL_UNTIL_CLEARED : 0);
}

int optics_neighbour_cfg_calls(const char *name) {
  const int i = svc_index(name);
  return i < 0 ? -1 : static_cast<int>(g_ctl.calls.calls(i));
}

void optics_neighbour_cfg_reset(void) { g_ctl.reset(); }

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_cfg, optics_neighbour_cfg_reset)
