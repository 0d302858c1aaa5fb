// Runs the request server over a simulated card and writes the encoded replies of a few requests, as the optics
// service stand-in captured them, into a folder: write_reg (a port bit map), oir, port_enable (controller and
// enable only), dom.
//
// Usage: optics_srv_reply_probe <folder>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_core.h"
#include "optics_servers.h"
#include "optics_startup.h"

namespace {

void *g_evm = nullptr;
uint32_t g_client = 0;

// Encodes in two passes: the call with a null buffer returns the size, the second fills a buffer
// of that size. The manager then runs until idle, so the request has been worked through when this
// returns. The kind must match the encoder, since the bytes go out untyped.
template <class Rec>
void send(int kind, const Rec &rec,
          uint64_t (*enc)(const Rec *, uint8_t *, uint64_t, vexl_gather_entry *, uint32_t *, uint32_t)) {
  std::vector<uint8_t> b(enc(&rec, nullptr, 0, nullptr, nullptr, 0));
  enc(&rec, b.data(), b.size(), nullptr, nullptr, 0);
  if (hostos_optics_srv_ctl_request(g_client, kind, b.data(), b.size(), nullptr) != 0) exit(1);
  hostos_evm_run_until_idle(g_evm);
}

// Saves the newest captured message, so it must directly follow the send whose reply it names. The
// size is again asked for first with a null buffer.
void save_last(const std::string &dir, const char *name) {
  const size_t n = hostos_optics_srv_ctl_msgs(nullptr, 0);
  if (n == 0) exit(1);
  std::vector<uint8_t> b(hostos_optics_srv_ctl_msg_bytes(n - 1, nullptr, 0));
  hostos_optics_srv_ctl_msg_bytes(n - 1, b.data(), b.size());
  FILE *f = fopen((dir + "/" + name + ".bin").c_str(), "wb");
  if (f == nullptr) exit(1);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  char root[] = "/tmp/srv_probe_XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("HOSTOS_ROOT", root, 1);
  static const char card[] =
      "card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\n"
      "module 0 0-3 speed=100000000\n";
  char err[160];
  // The length leaves out the string's closing NUL. Slot 3 in this text must agree with the slot
  // given to the driver context, the server and the client connection below.
  if (hostos_card_select_text(card, sizeof card - 1, err, sizeof err) != 0) return 1;
  optics_get_driver_ctx()->slot = 3;  // the card's slot, as start-up learns it
  auto out = std::make_unique<optics_pd_init_output>();
  optics_pd_init_input in{};
  // The order matters: the context is built from the output that the first call fills, and ||
  // stops at the first failure.
  if (optics_driver_pd_init(&in, out.get()) != 0 || optics_driver_ctx_build(out.get()) != 0) return 1;
  // Set after the build, which would otherwise come later and could replace these values.
  for (uint32_t p = 0; p < 4; ++p) optics_get_driver_ctx()->card[0].controller[0].optics[p].state = 2;
  g_evm = hostos_evm_new("srv_probe");
  optics_srv_init(g_evm, 3);
  const peer_identity_t peer{PEER_LOCAL, (uint32_t)getuid(), 1, 0};
  g_client = hostos_optics_srv_ctl_client_connect(3, &peer, 0);
  // Lets the connection be handled before the first request is sent.
  hostos_evm_run_until_idle(g_evm);

  const std::string dir = argv[1];
  uint8_t data[2] = {1, 2};
  vexl_write_reg w{};
  vexl_write_reg_set_reg_addr1(&w, 100);
  vexl_write_reg_set_num_bytes(&w, 2);
  vexl_write_reg_set_data(&w, data, 2);
  vexl_write_reg_set_controller_num(&w, 0);
  // One bit per port: 0x3 selects ports 0 and 1, so one request covers two ports.
  vexl_write_reg_set_optics_bitmap(&w, 0x3);
  send(HOSTOS_OPTICS_SRV_REQ_optics_write_reg, w, vexl_write_reg_encode_ext);
  save_last(dir, "write_reg");

  vexl_oir o{};
  vexl_oir_set_optics_num(&o, 1);
  vexl_oir_set_controller_num(&o, 0);
  vexl_oir_set_oir_action(&o, 1);  // an occupied port: refused, still answered
  send(HOSTOS_OPTICS_SRV_REQ_optics_oir, o, vexl_oir_encode_ext);
  save_last(dir, "oir");

  // The braces zero the record, so fields other than the two set here are encoded from their empty
  // state.
  vexl_port_enable e{};
  vexl_port_enable_set_controller_num(&e, 0);
  vexl_port_enable_set_enable(&e, 1);
  send(HOSTOS_OPTICS_SRV_REQ_port_enable, e, vexl_port_enable_encode_ext);
  save_last(dir, "port_enable");

  vexl_dom d{};
  vexl_dom_set_optics_num(&d, 2);
  vexl_dom_set_controller_num(&d, 0);
  send(HOSTOS_OPTICS_SRV_REQ_optics_dom, d, vexl_dom_encode_ext);
  save_last(dir, "dom");
  // With an error_code, a failed clean-up does not throw, and the probe still returns 0 once the
  // replies are written.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
