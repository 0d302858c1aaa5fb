// Platform hooks with constant answers: this platform has no NPU configuration client, no standby preparation, no
// PHY sensor command, and a power budget that always grants.
#include "optics_hooks.h"

extern "C" {

int optics_npu_cfg_client_init(optics_driver_ctx *) { return 0; }

int optics_standby_prepare(optics_driver_ctx *) { return 0; }

int optics_phy_cmd_hook(uint32_t, uint32_t, uint32_t, const void *) { return -1; }

int optics_pwr_budget_request(uint32_t, uint32_t, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t) {
  return 0;
}

int optics_pwr_budget_release(uint32_t, uint32_t, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t) {
  return 0;
}

float optics_port_get_power_draw(const optics_ctx *) { return 0.0f; }

void optics_env_poll_hook(uint32_t, uint32_t) {}

}  // extern "C"
