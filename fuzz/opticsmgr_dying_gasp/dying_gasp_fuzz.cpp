// The dying-gasp service fed a sequence of what its clients and the forwarding client may send: IPv4 and IPv6
// write requests (every field and the payload from the bytes) and VRF completions (result, index, opcode), with
// clean and erroring disconnections between them. Nothing may write beyond a slot or the frame buffer, and no
// write request is answered twice. The forwarding client is registered with the dispatcher, so a write that passes
// its checks is stored and a completion builds its frame.
//
// Input: a sequence of records, each a selector byte (low 2 bits: 0 IPv4 write, 1 IPv6 write, 2 completion,
// 3 disconnection of the writer (bit 2: with an error) and a new connection) and its fields: a write takes
// index, opcode, VRF id (4 bytes), payload length (2 bytes, up to 600) and that many payload bytes (or what is
// left); a completion takes result, index and opcode bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/private_root.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/sim/dying_gasp/dying_gasp_ctl.h"
#include "optics_core.h"
#include "optics_events.h"
#include "optics_servers.h"
#include "optics_startup.h"

namespace {

void *g_evm = nullptr;
hostos_msg_client_t *g_forwarder = nullptr;

// The forwarding client registers under its name (request 1), as its process does.
void register_forwarder() {
  g_forwarder = hostos_msg_client_open("/dev/optics_driver_0", g_evm, 5000);
  if (g_forwarder == nullptr) abort();
  const size_t name_off = OPTICS_DISPATCH_NAME_OFF - OPTICS_DISPATCH_HDR;
  std::vector<uint8_t> body(name_off + sizeof OPTICS_DYING_GASP_CLIENT_NAME, 0);
  hostos_msg_client_sigev(g_forwarder, 1, body.data() + (OPTICS_DISPATCH_SIGEV_OFF - OPTICS_DISPATCH_HDR));
  memcpy(body.data() + name_off, OPTICS_DYING_GASP_CLIENT_NAME, sizeof OPTICS_DYING_GASP_CLIENT_NAME - 1);
  int32_t status = -1;
  uint8_t reply[4];
  size_t len = 0;
  if (hostos_msg_client_call(g_forwarder, OPTICS_DISPATCH_MSG_TYPE(DISPATCH_CLIENT_REGISTER), body.data(),
                             body.size(), &status, reply, sizeof reply, &len, 5000) != 0 ||
      status != 0)
    abort();
}

void setup() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  static bool done = false;
  if (done) return;
  done = true;
  fuzzsupport::use_private_root("dg_fuzz");
  // The manager's main event manager serves the dispatcher's channel.
  g_evm = event_manager_create(0, "/dev/optics_driver_0", 0, nullptr);
  if (g_evm == nullptr) abort();
  optics_get_driver_ctx()->evh = g_evm;
  if (optics_dispatch_init(g_evm, 0) != 0) abort();
  register_forwarder();
}

// Each input meets a new service with no writer, slot or answer left from the one before (the stand-in keeps
// every client and answer until it is reset, which would grow the process from input to input).
void start_service() {
  hostos_dying_gasp_ctl_reset();
  optics_dg_reset();
  if (optics_dg_capi_server_init(event_manager_levm_get(g_evm)) != 0) abort();
}

struct Reader {
  const uint8_t *p;
  size_t left;
  uint32_t bytes(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n && left > 0; ++i, ++p, --left) v = v << 8 | *p;
    return v;
  }
};

uint32_t connect_writer() {
  const peer_identity_t peer{PEER_LOCAL, (uint32_t)getuid(), 1, 0};
  const uint32_t c = hostos_dying_gasp_ctl_connect(&peer, 0);
  hostos_evm_run_until_idle(g_evm);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  start_service();
  uint32_t client = connect_writer();
  Reader r{data, size};
  while (r.left > 0) {
    const uint32_t sel = r.bytes(1);
    switch (sel & 3u) {
      case 0:
      case 1: {
        const uint32_t index = r.bytes(1), op = r.bytes(1), vrf = r.bytes(4);
        uint32_t len = r.bytes(2) % 601;
        if (len > r.left) len = (uint32_t)r.left;
        std::vector<uint8_t> payload(r.p, r.p + len);
        r.p += len;
        r.left -= len;
        if ((sel & 3u) == 0) {
          dying_gasp_dg_write_reg w{0x0100000a, 0x0200000a, 1000, 162, vrf, op, index, len, payload.data()};
          hostos_dying_gasp_ctl_write(client, &w, nullptr);
        } else {
          dying_gasp_dg_write_v6_reg w{};
          w.sip[0] = 0x20;
          w.dip[0] = 0x30;
          w.sport = 1000;
          w.dport = 162;
          w.vrf_id = vrf;
          w.op_code = op;
          w.index = index;
          w.payload_length = len;
          w.payload = payload.data();
          hostos_dying_gasp_ctl_write_v6(client, &w, nullptr);
        }
        hostos_evm_run_until_idle(g_evm);
        break;
      }
      case 2: {
        const uint32_t result = r.bytes(1), index = r.bytes(1), op = r.bytes(1);
        optics_dg_vrf_complete(result, (uint8_t)index, (uint8_t)op);
        break;
      }
      default:
        hostos_dying_gasp_ctl_disconnect(client, (sel & 4u) != 0 ? 5 : 0);
        hostos_evm_run_until_idle(g_evm);
        client = connect_writer();
        break;
    }
  }
  std::vector<hostos_dying_gasp_answer> a(hostos_dying_gasp_ctl_answers(nullptr, 0));
  a.resize(hostos_dying_gasp_ctl_answers(a.data(), a.size()));
  std::map<uint32_t, int> per_request;
  for (const auto &x : a)
    if (++per_request[x.req_id] > 1) abort();
  // The forwarding client reads its events (a round trip brings in every one sent before), so its connection
  // never fills up over a long run.
  int32_t status = 0;
  uint8_t reply[8];
  size_t len = 0;
  hostos_msg_client_call(g_forwarder, OPTICS_DISPATCH_MSG_TYPE(DISPATCH_ADMIN_EVM_REQ), nullptr, 0, &status, reply,
                         sizeof reply, &len, 5000);
  uint32_t code = 0, value = 0;
  while (hostos_msg_client_wait_event(g_forwarder, &code, &value, 0) == 0) {
  }
  return 0;
}
