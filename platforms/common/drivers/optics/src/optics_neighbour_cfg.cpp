// STAND-IN for the optics configuration, events and client-server code: the least of each service that the core
// calls, with the exact names and contracts. The configuration/events/servers code replaces this file.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "optics_neighbour_cfg.h"
#include "optics_neighbour_cfg_ctl.h"
#include "optics_srv_cmd.h"
#include "optics_neighbour_ctl.h"
#include "optics_lookup.h"
#include "optics_op_queue.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_CFG_OP_COUNT>;
// Never destroyed: the dying-gasp thread may still call in while the process exits. The ops of calls without a
// code to return are only counted.
Control &g_ctl = *new Control{};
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

int enter(optics_neighbour_cfg_op op) { return g_ctl.enter(op); }

}  // namespace

extern "C" {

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

// STAND-IN until the operational data providers land: the inventory's card-down hook does nothing.
void optics_inv_card_down(optics_driver_ctx *ctx) { (void)ctx; }

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_cfg, optics_neighbour_cfg_ctl_reset)
