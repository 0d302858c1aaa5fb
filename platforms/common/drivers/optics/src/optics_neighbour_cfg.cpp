// STAND-IN for the optics configuration, events and client-server code: the least of each service that the core
// calls, with the exact names and contracts. The configuration/events/servers code replaces this file.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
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
    *new Control{{OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, OPTICS_NEIGHBOUR_CFG_OP_SRV_CARD_DOWN_REPLY}};
// Calls the core makes, for the tests to read. Transceiver workers reach some of them from threads of their
// own, so the record list takes a lock.
std::vector<optics_neighbour_cfg_rec> &g_records = *new std::vector<optics_neighbour_cfg_rec>;
std::mutex &g_records_mu = *new std::mutex;

// Keeps a call's arguments for the tests without counting it (a call that enter() already counted).
void keep(optics_neighbour_cfg_op op, const void *handle, std::initializer_list<uint32_t> args = {}) {
  optics_neighbour_cfg_rec r{};
  r.op = op;
  r.handle = handle;
  size_t i = 0;
  for (uint32_t a : args)
    if (i < 6) r.arg[i++] = a;
  std::lock_guard<std::mutex> lock(g_records_mu);
  g_records.push_back(r);
}

void record(optics_neighbour_cfg_op op, const void *handle, std::initializer_list<uint32_t> args = {}) {
  g_ctl.note(op);
  keep(op, handle, args);
}

}  // namespace

extern "C" {

void optics_srv_resume_proxy_sysdb(optics_sysdb_info *rec) {
  // The record stays the caller's here: no requesting client exists until the request server lands.
  if (rec != nullptr)
    OPTICS_TRACE("Resume proxy sysdb. whichevent 0x%x options 0x%x\n", rec->event, rec->options);
  record(OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, rec);
}

void optics_srv_card_down_reply(void) { record(OPTICS_NEIGHBOUR_CFG_OP_SRV_CARD_DOWN_REPLY, nullptr); }

size_t optics_neighbour_cfg_ctl_records(optics_neighbour_cfg_rec *out, size_t max) {
  std::lock_guard<std::mutex> lock(g_records_mu);
  for (size_t i = 0; i < max && i < g_records.size(); ++i) out[i] = g_records[i];
  return g_records.size();
}

int optics_neighbour_cfg_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return g_ctl.fail(op, key, err, skip, count);
}
uint64_t optics_neighbour_cfg_ctl_calls(int op) { return g_ctl.calls(op); }
void optics_neighbour_cfg_ctl_reset(void) {
  g_ctl.reset();
  {
    std::lock_guard<std::mutex> lock(g_records_mu);
    g_records.clear();
  }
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
