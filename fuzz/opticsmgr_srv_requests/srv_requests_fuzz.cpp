// The request server fed what a client may send: byte 0 picks the request type (modulo the server's request
// kinds), the rest is the encoded body as the client would send it. The optics service stand-in decodes it into
// the real handlers over a simulated card (four ports of controller 0 with modules). Nothing may crash or write
// outside the records, and every delivered request has exactly one reply (a started FPGA flash is answered by its
// thread: the run waits for the thread to give its block back).
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/private_root.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"

#include "optics_core.h"
#include "optics_inventory.h"
#include "optics_servers.h"
#include "optics_startup.h"

namespace {

void *g_evm = nullptr;
uint32_t g_client = 0;

void setup() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  static bool done = false;
  if (done) return;
  done = true;
  fuzzsupport::use_private_root("srv_fuzz");
  static const char card[] =
      "card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
      "module 0 0-3 speed=100000000\n";
  char err[160];
  if (hostos_card_select_text(card, sizeof card - 1, err, sizeof err) != 0) abort();
  optics_get_driver_ctx()->slot = 3;  // the card's slot, as start-up learns it
  static auto out = std::make_unique<optics_pd_init_output>();
  optics_pd_init_input in{};
  if (optics_driver_pd_init(&in, out.get()) != 0 || optics_driver_ctx_build(out.get()) != 0) abort();
  for (uint32_t p = 0; p < 4; ++p) optics_get_driver_ctx()->card[0].controller[0].optics[p].state = 2;
  g_evm = hostos_evm_new("srv_fuzz");
  optics_srv_init(g_evm, 3);
  const peer_identity_t peer{PEER_LOCAL, 0, 1, 0};
  g_client = hostos_optics_srv_ctl_client_connect(3, &peer, 0);
  hostos_evm_run_until_idle(g_evm);
  if (g_client == 0) abort();
}

// Waits until no flash block is held by a running operation (a started flash thread has answered).
void wait_for_flash_threads() {
  for (uint32_t dev = 0; dev < OPTICS_FPD_MAX_DEVICES; ++dev) {
    const flash_cb *cb = optics_fpga_inst_get(0, dev);
    while (__atomic_load_n(&cb->op, __ATOMIC_ACQUIRE) != 0) sched_yield();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size < 1) return 0;
  const int kind = data[0] % HOSTOS_OPTICS_SRV_REQ_COUNT;
  if (kind == HOSTOS_OPTICS_SRV_REQ_driver_state_resp)
    hostos_optics_srv_ctl_driver_state_resp(g_client, data + 1, size - 1, 0, 0);
  else
    hostos_optics_srv_ctl_request(g_client, kind, data + 1, size - 1, nullptr);
  hostos_evm_run_until_idle(g_evm);
  wait_for_flash_threads();
  if (hostos_optics_srv_ctl_unanswered() != 0 || hostos_optics_srv_ctl_answered_twice() != 0) abort();
  // The counts above are all a run needs; the replies themselves would grow the process without bound.
  hostos_optics_srv_ctl_msgs_clear();
  return 0;
}
