// STAND-IN for the inventory, sensor and firmware-upgrade code: the least of each service that the core calls,
// with the exact names and contracts. The inventory/sensor/FPD code replaces this file.
#include "optics_neighbour_ctl.h"
#include "optics_neighbour_inv.h"
#include "optics_neighbour_inv_ctl.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_INV_OP_COUNT>;
// Never destroyed: threads may still call in while the process exits. The ops of calls without a code to return
// are only counted.
Control &g_ctl = *new Control{{OPTICS_NEIGHBOUR_INV_OP_FPD_FLASH_PROGRESS, OPTICS_NEIGHBOUR_INV_OP_FPGA_INSTANCES_INIT,
                               OPTICS_NEIGHBOUR_INV_OP_FPD_THREADS_START,
                               OPTICS_NEIGHBOUR_INV_OP_FPD_BACKUP_IMAGE_CHECK, OPTICS_NEIGHBOUR_INV_OP_CPMI_INIT,
                               OPTICS_NEIGHBOUR_INV_OP_ENV_INIT, OPTICS_NEIGHBOUR_INV_OP_ENV_INV_POLLER}};

int enter(optics_neighbour_inv_op op) { return g_ctl.enter(op); }
void count(optics_neighbour_inv_op op) { g_ctl.note(op); }

}  // namespace

extern "C" {

int optics_inv_unregister_fru_all(optics_pd_ctrl_id key, uint32_t port) {
  if (const int rc = enter(OPTICS_NEIGHBOUR_INV_OP_UNREGISTER_FRU_ALL)) return rc;
  if (optics_get_card_idx_by_slot(key) < 0) {
    OPTICS_TRACE_ERROR("Slot %d Inst %d Port %d found invalid card idx\n", (int)OPTICS_PD_KEY_SLOT(key),
                       (int)OPTICS_PD_KEY_CTRL(key), (int)port);
    return OPTICS_EINVAL;
  }
  return 0;  // nothing is registered with inventory until the inventory code lands
}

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

int optics_driver_parse_lc_xml_file(uint32_t card_idx, uint32_t ctrl_idx) {
  (void)card_idx;
  (void)ctrl_idx;
  return enter(OPTICS_NEIGHBOUR_INV_OP_PARSE_LC_XML_FILE);
}

void *optics_inv_cpmi_init(void *citc_handle) {
  (void)citc_handle;
  count(OPTICS_NEIGHBOUR_INV_OP_CPMI_INIT);
  return nullptr;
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
void optics_neighbour_inv_ctl_reset(void) { g_ctl.reset(); }

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_inv, optics_neighbour_inv_ctl_reset)
