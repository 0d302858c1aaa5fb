// STAND-IN for the optics configuration, events and client-server code: the least of each service that the core
// calls, with the exact names and contracts. The configuration/events/servers code replaces this file.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "optics_neighbour_cfg.h"
#include "optics_neighbour_cfg_ctl.h"
#include "optics_neighbour_ctl.h"
#include "optics_lookup.h"
#include "optics_op_queue.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_CFG_OP_COUNT>;
// Never destroyed: the dying-gasp thread may still call in while the process exits. The ops of calls without a
// code to return are only counted.
Control &g_ctl =
    *new Control{{OPTICS_NEIGHBOUR_CFG_OP_DYING_GASP_THREAD, OPTICS_NEIGHBOUR_CFG_OP_SRV_SEND_DRIVER_STATE,
                  OPTICS_NEIGHBOUR_CFG_OP_SRV_SEND_OIR_EVENT_TO_STANDBY,
                  OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, OPTICS_NEIGHBOUR_CFG_OP_SRV_SEND_OP_TYPE_TO_STANDBY,
                  OPTICS_NEIGHBOUR_CFG_OP_SRV_CARD_DOWN_REPLY, OPTICS_NEIGHBOUR_CFG_OP_DG_VRF_COMPLETE,
                  OPTICS_NEIGHBOUR_CFG_OP_SRV_CLEAR_CARD_CMD_PENDING}};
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

int enter(optics_neighbour_cfg_op op) { return g_ctl.enter(op); }

}  // namespace

extern "C" {

void optics_srv_send_oir_event_to_standby(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                                          uint32_t notify) {
  // No standby client is connected until the rack service lands.
  record(OPTICS_NEIGHBOUR_CFG_OP_SRV_SEND_OIR_EVENT_TO_STANDBY, nullptr, {card_idx, port, ctrl_idx, speed_chg, notify});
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

int optics_srv_init(void *evm, uint32_t scope) {
  (void)evm;
  keep(OPTICS_NEIGHBOUR_CFG_OP_SRV_INIT, nullptr, {scope});
  const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_SRV_INIT);
  if (rc != 0) return rc;
  if (scope != 1 && scope != 3) OPTICS_TRACE_ERROR("Optics srv : scope %d is unsupported", (int)scope);
  return 0;
}

void *optics_dying_gasp_thread(void *driver_ctx) {
  (void)driver_ctx;
  g_ctl.note(OPTICS_NEIGHBOUR_CFG_OP_DYING_GASP_THREAD);
  return nullptr;
}

int optics_inv_connect(void *levm) {
  (void)levm;
  if (const int rc = enter(OPTICS_NEIGHBOUR_CFG_OP_INV_CONNECT)) return rc;
  return OPTICS_EINVAL;
}

void optics_srv_send_driver_state(uint32_t state) {
  g_ctl.note(OPTICS_NEIGHBOUR_CFG_OP_SRV_SEND_DRIVER_STATE);
  (void)state;  // no driver-state client can register until the request server lands
}

void optics_srv_resume_proxy_sysdb(optics_sysdb_info *rec) {
  // The record stays the caller's here: no requesting client exists until the request server lands.
  if (rec != nullptr)
    OPTICS_TRACE("Resume proxy sysdb. whichevent 0x%x options 0x%x\n", rec->event, rec->options);
  record(OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, rec);
}

void optics_srv_send_op_type_to_standby(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type,
                                        uint32_t ifh_count, uint32_t bo_in_progress) {
  record(OPTICS_NEIGHBOUR_CFG_OP_SRV_SEND_OP_TYPE_TO_STANDBY, nullptr,
         {port, ctrl_idx, op_type, bo_type, ifh_count, bo_in_progress != 0 ? 1u : 0u});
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

// STAND-IN until the dying-gasp service lands: the completion's calls are recorded (result, index, opcode).
void optics_dg_vrf_complete(uint32_t result, uint8_t index, uint8_t opcode) {
  record(OPTICS_NEIGHBOUR_CFG_OP_DG_VRF_COMPLETE, nullptr, {result, index, opcode});
}

// STAND-IN until the request server lands: recorded for the tests.
void optics_srv_clear_card_cmd_pending(void) { record(OPTICS_NEIGHBOUR_CFG_OP_SRV_CLEAR_CARD_CMD_PENDING, nullptr); }

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_cfg, optics_neighbour_cfg_ctl_reset)
