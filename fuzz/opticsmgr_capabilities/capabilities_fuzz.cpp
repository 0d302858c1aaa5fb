// The capability block from a module's readings: the twenty floats come from the platform layer (outside input),
// as do the module type, the port state and the bytes the FEC class is read from. Every value must give a defined
// member (no undefined float conversion, no index beyond a table) and the result must stay one of the mapping's.
//
// Input: twenty little-endian floats (80 bytes), optics type (4), state (1), fec_supported (1), byte 171 of
// hw_info (1), nominal speed (4), main interface (1), transceiver disabled (1); missing bytes are zero.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hostos/sim/card/card_ctl.h"
#include "optics_core.h"
#include "optics_queue.h"
#include "optics_startup.h"
#include "vexl_optics.h"

namespace {

constexpr char kCard[] =
    "card slot=3 board_type=0x10 board_rev=1 coherent=1 lane_display=1\n"
    "ctrl 0 start=0 ports=2\n"
    "port 0 0-1 speed=400000000\n"
    "module 0 0 type=208 speed=400000000\n";

optics_ctx *g_port;

void setup_once() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  if (g_port != nullptr) return;
  char err[128];
  if (hostos_card_select_text(kCard, sizeof kCard - 1, err, sizeof err) != 0) abort();
  auto *out = static_cast<optics_pd_init_output *>(calloc(1, sizeof(optics_pd_init_output)));
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  ctx->restart_data = static_cast<optics_restart_data *>(calloc(1, sizeof(optics_restart_data)));
  ctx->slot = 3;
  optics_pd_init_input in{};
  if (out == nullptr || ctx->restart_data == nullptr || optics_driver_pd_init(&in, out) != 0 ||
      optics_driver_ctx_build(out) != 0)
    abort();
  free(out);
  g_port = &ctx->card[0].controller[0].optics[0];
  if (g_port->controller == nullptr || g_port->coh_cfg == nullptr) abort();
}

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  uint8_t in[93] = {};
  memcpy(in, data, size < sizeof in ? size : sizeof in);
  std::vector<uint8_t> status(OPTICS_PD_HW_STATUS_SIZE, 0);
  memcpy(status.data() + 0x8c, in, OPTICS_PD_HW_READINGS * sizeof(float));
  if (hostos_card_set_port_blocks(0, 0, status.data(), nullptr, nullptr) != 0) abort();
  optics_ctx &p = *g_port;
  p.optics_type = le32(in + 80);
  p.state = in[84] & 3;
  p.fec_supported = in[85];
  p.hw_info[171] = in[86];
  p.nominal_speed = le32(in + 87);
  p.restart_rec->transceiver_disable = in[92] & 1;
  vexl_optics_icpe_intf_capabilities_data caps;
  memset(&caps, 0, sizeof caps);
  const int rc = optics_fill_port_hw_status(&p, &caps, in[91] & 1);
  if (rc != 0 && rc != CERR_POSIX_EINVAL) abort();
  if (caps.module_present != (p.state != OPTICS_STATE_NO_MODULE ? 1 : 0)) abort();
  return 0;
}
