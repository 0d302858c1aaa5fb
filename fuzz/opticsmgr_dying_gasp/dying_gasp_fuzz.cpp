// The dying-gasp service fed a sequence of what its clients and the forwarding client may send: IPv4 and IPv6
// write requests (every field and the payload from the bytes) and VRF completions (result, index, opcode), with
// clean and erroring disconnections between them. Nothing may write beyond a slot or the frame buffer, and no
// write request is answered twice.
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
#include "hostos/sim/dying_gasp/dying_gasp_ctl.h"
#include "optics_core.h"
#include "optics_dying_gasp.h"

namespace {

void *g_evm = nullptr;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzzsupport::use_private_root("dg_fuzz");
  g_evm = hostos_evm_new("dg_fuzz");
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
  optics_dg_reset();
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
  return 0;
}
