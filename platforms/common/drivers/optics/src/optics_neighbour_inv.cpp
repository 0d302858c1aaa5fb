// STAND-IN for the inventory, sensor and firmware-upgrade code: the least of each service that the core calls,
// with the exact names and contracts. The inventory/sensor/FPD code replaces this file.
#include <stdio.h>

#include <mutex>
#include <vector>

#include "optics_neighbour_ctl.h"
#include "optics_neighbour_inv.h"
#include "optics_neighbour_inv_ctl.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_INV_OP_COUNT>;
// Never destroyed: threads may still call in while the process exits. The ops of calls without a code to return
// are only counted.
Control &g_ctl = *new Control{{OPTICS_NEIGHBOUR_INV_OP_FPD_FLASH_PROGRESS, OPTICS_NEIGHBOUR_INV_OP_FPGA_INSTANCES_INIT,
                               OPTICS_NEIGHBOUR_INV_OP_FPD_THREADS_START,
                               OPTICS_NEIGHBOUR_INV_OP_FPD_BACKUP_IMAGE_CHECK, OPTICS_NEIGHBOUR_INV_OP_ENV_INIT, OPTICS_NEIGHBOUR_INV_OP_ENV_INV_POLLER,
                               OPTICS_NEIGHBOUR_INV_OP_ENV_PORT_BUF_FREE}};
// The arguments of the recorded calls, in order.
struct Call {
  uint32_t a, b, c, d;
  int op = 0;
};
struct Log {
  std::mutex mu;
  std::vector<Call> calls;
  void note(int op, Call c) {
    std::lock_guard lk(mu);
    c.op = op;
    calls.push_back(c);
  }
};
Log &g_log = *new Log;

int enter(optics_neighbour_inv_op op) { return g_ctl.enter(op); }
void count(optics_neighbour_inv_op op) { g_ctl.note(op); }

}  // namespace

extern "C" {

void optics_fpd_flash_progress_cb(void *progress, uint32_t kind, uint32_t percent, uint32_t value) {
  (void)progress;
  (void)kind;
  (void)percent;
  (void)value;
  count(OPTICS_NEIGHBOUR_INV_OP_FPD_FLASH_PROGRESS);
}

int optics_fpd_port_info_cb(uint32_t fpd_idx, uint32_t *out1, uint32_t *out2) {
  (void)fpd_idx;
  if (const int rc = enter(OPTICS_NEIGHBOUR_INV_OP_FPD_PORT_INFO)) return rc;
  if (out1 != nullptr) *out1 = 0;
  if (out2 != nullptr) *out2 = 0;
  return 0;
}

void optics_fpga_instances_init(optics_driver_ctx *ctx) {
  (void)ctx;
  count(OPTICS_NEIGHBOUR_INV_OP_FPGA_INSTANCES_INIT);
}

void optics_fpd_threads_start(void) { count(OPTICS_NEIGHBOUR_INV_OP_FPD_THREADS_START); }

void optics_fpd_backup_image_check(optics_driver_ctx *ctx) {
  (void)ctx;
  count(OPTICS_NEIGHBOUR_INV_OP_FPD_BACKUP_IMAGE_CHECK);
}

int optics_fpd_eids_from_xml(optics_driver_ctx *ctx, char *err, size_t err_size) {
  (void)ctx;
  const int rc = enter(OPTICS_NEIGHBOUR_INV_OP_FPD_EIDS_FROM_XML);
  if (err != nullptr && err_size > 0) snprintf(err, err_size, "%s", rc != 0 ? "injected FPD failure" : "");
  return rc;
}

uint32_t set_port_params(uint8_t ctrl, uint8_t port, optics_ctx *optics) {
  (void)optics;
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_SET_PORT_PARAMS, {ctrl, port, 0, 0});
  return (uint32_t)enter(OPTICS_NEIGHBOUR_INV_OP_SET_PORT_PARAMS);
}

int optics_fpd_register_eids(optics_driver_ctx *ctx) {
  (void)ctx;
  return enter(OPTICS_NEIGHBOUR_INV_OP_FPD_REGISTER_EIDS);
}

int optics_env_set_led_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port) {
  (void)id;
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_ENV_SET_LED_EID, {card, ctrl, port, 0});
  return enter(OPTICS_NEIGHBOUR_INV_OP_ENV_SET_LED_EID);
}

int optics_env_port_release(void *cpmi_handle, uint32_t card, uint32_t ctrl, uint32_t port) {
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_ENV_PORT_RELEASE, {card, ctrl, port, cpmi_handle != nullptr});
  return enter(OPTICS_NEIGHBOUR_INV_OP_ENV_PORT_RELEASE);
}

void optics_env_init(uint32_t card_idx, uint32_t ctrl_idx) {
  (void)card_idx;
  (void)ctrl_idx;
  count(OPTICS_NEIGHBOUR_INV_OP_ENV_INIT);
}

void optics_lib_env_inv_poller(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port) {
  (void)card_idx;
  (void)ctrl_idx;
  (void)port;
  count(OPTICS_NEIGHBOUR_INV_OP_ENV_INV_POLLER);
}

int optics_neighbour_inv_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return g_ctl.fail(op, key, err, skip, count);
}
uint64_t optics_neighbour_inv_ctl_calls(int op) { return g_ctl.calls(op); }
void optics_neighbour_inv_ctl_reset(void) {
  g_ctl.reset();
  std::lock_guard lk(g_log.mu);
  g_log.calls.clear();
}

size_t optics_neighbour_inv_ctl_log_size(void) {
  std::lock_guard lk(g_log.mu);
  return g_log.calls.size();
}

int optics_neighbour_inv_ctl_log_get(size_t i, int *op, uint32_t args[4]) {
  std::lock_guard lk(g_log.mu);
  if (i >= g_log.calls.size() || op == nullptr || args == nullptr) return -1;
  const Call &c = g_log.calls[i];
  *op = c.op;
  args[0] = c.a;
  args[1] = c.b;
  args[2] = c.c;
  args[3] = c.d;
  return 0;
}

// STAND-IN until the environment poller lands: no sensor buffer is kept yet, the call is only recorded.
int optics_env_port_buf_free(uint32_t card_idx, uint32_t ctrl_idx) {
  count(OPTICS_NEIGHBOUR_INV_OP_ENV_PORT_BUF_FREE);
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_ENV_PORT_BUF_FREE, Call{card_idx, ctrl_idx, 0, 0});
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_inv, optics_neighbour_inv_ctl_reset)
