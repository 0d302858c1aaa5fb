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
                               OPTICS_NEIGHBOUR_INV_OP_FPD_BACKUP_IMAGE_CHECK, OPTICS_NEIGHBOUR_INV_OP_FPD_CARD_INIT,
                               OPTICS_NEIGHBOUR_INV_OP_FPD_PORT_ENABLE, OPTICS_NEIGHBOUR_INV_OP_FPD_PORT_DISABLE}};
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

int optics_fpd_register_eids(optics_driver_ctx *ctx) {
  (void)ctx;
  return enter(OPTICS_NEIGHBOUR_INV_OP_FPD_REGISTER_EIDS);
}

// ---- Stand-in until the FPD devices land: lookups over the driver context's device records (tests fill them),
// the registration of one device's entity id and the card init ----

optics_fpd_data *optics_get_fpd_data_by_inv_eid(const inv_eid *eid) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (eid == nullptr) return nullptr;
  for (uint32_t i = 0; i < ctx->fpd_count && i < OPTICS_FPD_MAX_DEVICES; ++i)
    if (inv_eid_compare(&ctx->fpd_data[i].eid, eid) == 0) return &ctx->fpd_data[i];
  return nullptr;
}

int optics_fpd_map_index_by_devtype(uint32_t dev_type) {
  if (dev_type == OPTICS_FPD_DEV_MAIN_FPGA) return 0;
  if (dev_type == OPTICS_FPD_DEV_DC_FPGA) return 1;
  if (dev_type >= OPTICS_FPD_DEV_FIRST_MODULE && dev_type <= OPTICS_FPD_DEV_LAST_MODULE) return (int)dev_type - 2;
  return -1;
}

int optics_inv_register_fpd_eid(optics_fpd_data *fpd, const char *name) {
  (void)name;
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_FPD_REGISTER_EID,
             {fpd == nullptr ? 0u : fpd->dev_type, fpd == nullptr ? 0u : fpd->rereg_count, 0, 0});
  return enter(OPTICS_NEIGHBOUR_INV_OP_FPD_REGISTER_EID);
}

void optics_fpd_card_init(optics_driver_ctx *ctx) {
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_FPD_CARD_INIT, {ctx == nullptr ? 0u : ctx->fpd_count, 0, 0, 0});
  count(OPTICS_NEIGHBOUR_INV_OP_FPD_CARD_INIT);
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

// STAND-IN until the FPD code lands: the module FPD's coming and going is only recorded.
void optics_fpd_port_enable(uint32_t ctrl_idx, uint32_t port) {
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_FPD_PORT_ENABLE, {ctrl_idx, port, 0, 0});
  count(OPTICS_NEIGHBOUR_INV_OP_FPD_PORT_ENABLE);
}
void optics_fpd_port_disable(uint32_t ctrl_idx, uint32_t port) {
  g_log.note(OPTICS_NEIGHBOUR_INV_OP_FPD_PORT_DISABLE, {ctrl_idx, port, 0, 0});
  count(OPTICS_NEIGHBOUR_INV_OP_FPD_PORT_DISABLE);
}

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_inv, optics_neighbour_inv_ctl_reset)
