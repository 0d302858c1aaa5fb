// STAND-IN for the optics configuration, events and client-server code: the least of each service that the core
// calls, with the exact names and contracts. The configuration/events/servers code replaces this file.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "optics_neighbour_cfg.h"
#include "optics_neighbour_cfg_ctl.h"
#include "optics_srv.h"
#include "optics_neighbour_ctl.h"
#include "optics_lookup.h"
#include "optics_op_queue.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_CFG_OP_COUNT>;
// Never destroyed: the dying-gasp thread may still call in while the process exits. The ops of calls without a
// code to return are only counted.
Control &g_ctl =
    *new Control{{OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_PORTMODE_CLIENT, OPTICS_NEIGHBOUR_CFG_OP_SRV_CARD_DOWN_REPLY,
                  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_SPEED_CHANGE, OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_CARD_OIR,
                  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_MEDIA_TYPE, OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS}};
// Calls the queue makes, for the tests to read (main event thread only, as the calls).
std::vector<optics_neighbour_cfg_rec> &g_records = *new std::vector<optics_neighbour_cfg_rec>;

// Keeps a call's arguments for the tests without counting it (a call that enter() already counted).
void keep(optics_neighbour_cfg_op op, const void *handle, std::initializer_list<uint32_t> args = {}) {
  optics_neighbour_cfg_rec r{};
  r.op = op;
  r.handle = handle;
  size_t i = 0;
  for (uint32_t a : args)
    if (i < 6) r.arg[i++] = a;
  g_records.push_back(r);
}

void record(optics_neighbour_cfg_op op, const void *handle, std::initializer_list<uint32_t> args = {}) {
  g_ctl.note(op);
  keep(op, handle, args);
}

int enter(optics_neighbour_cfg_op op) { return g_ctl.enter(op); }

int g_2x_answer = 1;

// An insertion or removal call: recorded with its arguments; 0 or an injected failure.
int oir_call(optics_neighbour_cfg_op op, std::initializer_list<uint32_t> args) {
  const int rc = enter(op);
  keep(op, nullptr, args);
  return rc;
}

// Every platform-layer event names its card by the key's slot half; an unknown one is refused.
int pd_event(optics_pd_ctrl_id key, uint32_t port, const char *what) {
  if (const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_PD_CB)) return rc;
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


int optics_dispatch_init(void *evm, uint32_t use_admin_evm) {
  const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_DISPATCH_INIT);
  if (rc != 0) return rc;
  if (evm == nullptr) return OPTICS_EINVAL;
  (void)use_admin_evm;
  OPTICS_TRACE("Optics dispatch init success\n");
  return 0;
}

int optics_phy_edm_init(void *evm) {
  (void)evm;
  keep(OPTICS_NEIGHBOUR_CFG_OP_PHY_EDM_INIT, nullptr);
  return enter(OPTICS_NEIGHBOUR_CFG_OP_PHY_EDM_INIT);
}

int optics_internal_show_edm_init(void *evm) {
  (void)evm;
  return enter(OPTICS_NEIGHBOUR_CFG_OP_INTERNAL_SHOW_EDM_INIT);
}



int optics_inv_connect(void *levm) {
  (void)levm;
  if (const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_INV_CONNECT)) return rc;
  return OPTICS_EINVAL;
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
  if (const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_PD_CB)) return rc;
  OPTICS_TRACE("%s\n", text != nullptr ? text : "");
  return 0;
}
int optics_pd_syslog_error_cb(const char *text) {
  if (const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_PD_CB)) return rc;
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

void optics_srv_resume_proxy_sysdb(optics_sysdb_info *rec) {
  // The record stays the caller's here: no requesting client exists until the request server lands.
  if (rec != nullptr)
    OPTICS_TRACE("Resume proxy sysdb. whichevent 0x%x options 0x%x SP %d EP %d Ctrl %d\n", rec->event, rec->options,
                 (int)rec->start_port, (int)rec->end_port, (int)rec->ctrl);
  record(OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, rec);
}


void optics_notify_portmode_client(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create) {
  record(OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_PORTMODE_CLIENT, nullptr, {slot, port, instance, is_create});
}

void optics_srv_card_down_reply(void) { record(OPTICS_NEIGHBOUR_CFG_OP_SRV_CARD_DOWN_REPLY, nullptr); }

int optics_ref_op_create(port_op_req *ref, port_op_req **out) {
  port_op_req *e = nullptr;
  if (enter(OPTICS_NEIGHBOUR_CFG_OP_REF_OP_CREATE) == 0)
    e = static_cast<port_op_req *>(calloc(1, sizeof(port_op_req)));
  if (e == nullptr || out == nullptr) {
    free(e);
    OPTICS_TRACE_ERROR("Failed to create reference intf op. no mem\n");
    return OPTICS_ENOMEM;
  }
  e->reference = ref;
  *out = e;
  return 0;
}

// STAND-IN until the breakout-event code lands: the 2x handling is left to the caller unless a test says otherwise.
int optics_breakout_2x_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t *err, uint32_t,
                               uint32_t, void *verify_info) {
  const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_BREAKOUT_2X_HANDLER);
  g_records.push_back({OPTICS_NEIGHBOUR_CFG_OP_BREAKOUT_2X_HANDLER, verify_info, {card_idx, ctrl_idx, port}});
  if (rc != 0 && err != nullptr) *err = (uint32_t)rc;
  return g_2x_answer;
}

// STAND-IN until the port-mode code lands (its real rule).
uint32_t optics_portmode_peer_port(uint32_t port) { return (port & 1u) != 0 ? port + 19 : port + 21; }

// STAND-IN until the port-mode code lands (its real rule).
uint32_t optics_port_num_is_odd(uint32_t board_type, uint32_t port) {
  (void)board_type;
  return port & 1u;
}

// STAND-IN until the client notifications land: no client can register yet, the call is only recorded.
void optics_notify_clients_media_type(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t flag) {
  record(OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_MEDIA_TYPE, nullptr, {slot, port, ctrl_idx, flag});
}

void optics_neighbour_cfg_ctl_set_2x_answer(int answer) { g_2x_answer = answer; }

size_t optics_neighbour_cfg_ctl_records(optics_neighbour_cfg_rec *out, size_t max) {
  for (size_t i = 0; i < max && i < g_records.size(); ++i) out[i] = g_records[i];
  return g_records.size();
}

int optics_neighbour_cfg_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return g_ctl.fail(op, key, err, skip, count);
}
uint64_t optics_neighbour_cfg_ctl_calls(int op) { return g_ctl.calls(op); }
void optics_neighbour_cfg_ctl_reset(void) {
  g_ctl.reset();
  g_records.clear();
  g_2x_answer = 1;
}

// STAND-IN until the configuration/events/servers code lands: the two client notifications recorded for the tests
// (no client can register yet).

void optics_notify_clients_speed_change(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t flag,
                                        uint8_t inserted) {
  record(OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_SPEED_CHANGE, nullptr, {slot, port, ctrl_idx, flag, inserted});
}

void optics_notify_clients_card_oir(uint32_t slot, uint32_t ctrl_idx, uint32_t inserted) {
  record(OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_CARD_OIR, nullptr, {slot, ctrl_idx, inserted});
}

// STAND-IN until the client notifications and the request server land: recorded for the tests.
void optics_notify_clients(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t speed_chg, uint8_t inserted,
                           uint32_t msg_type, const char *name_filter) {
  record(OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS, name_filter, {slot, port, ctrl_idx, speed_chg, inserted, msg_type});
}

// STAND-IN until the insertion and removal handling lands: the gate and the handler of a port, recorded; 0 or an
// injected failure.
int optics_oir_disable_filter(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted, uint32_t kind,
                              uint32_t sim_speed, int from_config) {
  (void)from_config;
  return oir_call(OPTICS_NEIGHBOUR_CFG_OP_OIR_DISABLE_FILTER,
                  {card_idx, ctrl_idx, port, (uint32_t)inserted, kind, sim_speed});
}
int optics_module_oir_process(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted, uint32_t kind,
                              uint32_t sim_speed, int from_config) {
  (void)from_config;
  return oir_call(OPTICS_NEIGHBOUR_CFG_OP_MODULE_OIR_PROCESS,
                  {card_idx, ctrl_idx, port, (uint32_t)inserted, kind, sim_speed});
}

// STAND-IN until the dispatcher's client notifications land: the dying-gasp value to the forwarding client,
// recorded; 0 or an injected failure.
int optics_notify_dying_gasp_client(uint32_t opcode, uint32_t index, uint32_t vrf_id) {
  const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_DYING_GASP_CLIENT);
  keep(OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_DYING_GASP_CLIENT, nullptr, {opcode, index, vrf_id});
  return rc;
}

// STAND-IN until the debug, firmware and card commands of the request server land: each request is answered once
// with "not supported" (95; status 1 for the debug request, which has no result field).
void optics_srv_upgrade_device_cb(optics_srv_client_handle_t *client, const vexl_upgrade_device *msg,
                                  uint32_t req_id) {
  vexl_upgrade_device_done resp{};
  vexl_upgrade_device_done_set_device(&resp, msg->device);
  vexl_upgrade_device_done_set_status(&resp, OPTICS_ENOTSUP);
  optics_srv_upgrade_device_done(client, &resp, 1, 0, req_id);
}
void optics_srv_furia_debug_cb(optics_srv_client_handle_t *client, const vexl_furia_debug *msg, uint32_t req_id) {
  (void)msg;
  vexl_furia_debug_resp resp{};
  vexl_furia_debug_resp_set_status(&resp, 1);
  optics_srv_furia_debug_resp(client, &resp, 1, 0, req_id);
}
void optics_srv_phy_cb(optics_srv_client_handle_t *client, const vexl_phy *msg, uint32_t req_id) {
  (void)msg;
  vexl_phy_resp resp{};
  vexl_phy_resp_set_rc(&resp, OPTICS_ENOTSUP);
  optics_srv_phy_resp(client, &resp, 1, 0, req_id);
}
void optics_srv_optics_cb(optics_srv_client_handle_t *client, const vexl_optics *msg, uint32_t req_id) {
  (void)msg;
  vexl_optics_resp resp{};
  vexl_optics_resp_set_rc(&resp, OPTICS_ENOTSUP);
  optics_srv_optics_resp(client, &resp, 1, 0, req_id);
}
void optics_srv_card_cmd_msg_cb(optics_srv_client_handle_t *client, const vexl_card_cmd_msg *msg, uint32_t req_id) {
  vexl_card_cmd_msg_resp resp{};
  vexl_card_cmd_msg_resp_set_cmd(&resp, msg->cmd);
  vexl_card_cmd_msg_resp_set_rc(&resp, OPTICS_ENOTSUP);
  optics_srv_card_cmd_msg_resp(client, &resp, 1, 0, req_id);
}

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_cfg, optics_neighbour_cfg_ctl_reset)
