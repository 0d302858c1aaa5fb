// Writes the dying-gasp frames the manager builds for a set of requests to a pcap file (Ethernet link type), and
// one manifest line per frame: family, payload length, request VRF id and whether the payload was chosen so that
// the UDP sum computes to zero.
//
// Usage: dying_gasp_frame_probe <pcap file> <manifest file>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/dying_gasp/dying_gasp_ctl.h"
#include "hostos/time/hostos_time.h"
#include "optics_core.h"
#include "optics_events.h"
#include "optics_servers.h"
#include "optics_startup.h"
#include "tests/opticsmgr/support/dispatch_client.h"

namespace {

void *g_evm = nullptr;
uint32_t g_client = 0;

std::vector<uint8_t> frame_of(bool v6, uint32_t vrf, const std::vector<uint8_t> &payload) {
  if (v6) {
    dying_gasp_dg_write_v6_reg w{};
    const uint8_t sip[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t dip[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    memcpy(w.sip, sip, 16);
    memcpy(w.dip, dip, 16);
    w.sport = 49152;
    w.dport = 162;
    w.vrf_id = vrf;
    w.op_code = 1;
    w.index = 1;
    w.payload_length = (uint32_t)payload.size();
    w.payload = payload.data();
    hostos_dying_gasp_ctl_write_v6(g_client, &w, nullptr);
  } else {
    const uint8_t sip[4] = {192, 0, 2, 1}, dip[4] = {198, 51, 100, 7};
    dying_gasp_dg_write_reg w{};
    memcpy(&w.sip, sip, 4);
    memcpy(&w.dip, dip, 4);
    w.sport = 49152;
    w.dport = 162;
    w.vrf_id = vrf;
    w.op_code = 1;
    w.index = 0;
    w.payload_length = (uint32_t)payload.size();
    w.payload = payload.data();
    hostos_dying_gasp_ctl_write(g_client, &w, nullptr);
  }
  hostos_evm_run_until_idle(g_evm);
  const uint8_t index = v6 ? 1 : 0;
  optics_dg_vrf_complete(0, index, 1);
  uint8_t buf[600];
  uint32_t op = 0;
  const int n = hostos_card_dgasp_get(index, buf, sizeof buf, &op);
  if (n <= 0) {
    fprintf(stderr, "no frame stored\n");
    exit(1);
  }
  return std::vector<uint8_t>(buf, buf + n);
}

void put32(FILE *f, uint32_t v) { fwrite(&v, 4, 1, f); }
void put16(FILE *f, uint16_t v) { fwrite(&v, 2, 1, f); }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <pcap> <manifest>\n", argv[0]);
    return 2;
  }
  char dir[] = "/tmp/dg_probe_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("HOSTOS_ROOT", dir, 1);
  optics_wire_parts();  // the dispatcher's client walks carry the stored frame's event, as after start-up
  // The manager's main event manager serves the dispatcher, where the forwarding client registers: a write is
  // only kept once that client has been told of it.
  g_evm = event_manager_create(0, "/dev/optics_driver_0", 0, nullptr);
  if (g_evm == nullptr) return 1;
  optics_get_driver_ctx()->evh = g_evm;
  if (optics_dispatch_init(g_evm, 0) != 0) return 1;
  optest::DispatchClient forwarder(g_evm);
  if (forwarder.register_as(OPTICS_DYING_GASP_CLIENT_NAME) != 0) return 1;
  if (optics_dg_capi_server_init(event_manager_levm_get(g_evm)) != 0) return 1;
  const peer_identity_t peer{PEER_LOCAL, (uint32_t)getuid(), 1, 0};
  g_client = hostos_dying_gasp_ctl_connect(&peer, 0);
  hostos_evm_run_until_idle(g_evm);

  struct Case {
    bool v6;
    uint32_t vrf;
    size_t len;
    bool zero_sum;
  };
  const uint32_t dflt = rsi_c_vrf_id_dflt();
  const Case cases[] = {{false, 7, 4, false},          {false, 7, 5, false},  {false, dflt | 0x123, 100, false},
                        {false, 0xabc, 466, false},     {false, 9, 2, true},   {true, 7, 4, false},
                        {true, 7, 5, false},            {true, dflt | 0x5, 200, false}, {true, 0xfff, 446, false},
                        {true, 9, 2, true}};
  FILE *pcap = fopen(argv[1], "wb");
  FILE *manifest = fopen(argv[2], "w");
  if (pcap == nullptr || manifest == nullptr) return 1;
  put32(pcap, 0xa1b2c3d4);
  put16(pcap, 2);
  put16(pcap, 4);
  put32(pcap, 0);
  put32(pcap, 0);
  put32(pcap, 65535);
  put32(pcap, 1);
  uint32_t ts = 1;
  for (const Case &c : cases) {
    std::vector<uint8_t> payload(c.len);
    for (size_t i = 0; i < c.len; ++i) payload[i] = (uint8_t)(i * 7 + 3);
    std::vector<uint8_t> f = frame_of(c.v6, c.vrf, payload);
    if (c.zero_sum) {
      // The checksum of the frame with this payload word, used as the payload word, brings the sum to all ones.
      const size_t udp = c.v6 ? 58 : 38;
      payload = {0, 0};
      f = frame_of(c.v6, c.vrf, payload);
      payload = {f[udp + 6], f[udp + 7]};
      f = frame_of(c.v6, c.vrf, payload);
    }
    put32(pcap, ts++);
    put32(pcap, 0);
    put32(pcap, (uint32_t)f.size());
    put32(pcap, (uint32_t)f.size());
    fwrite(f.data(), 1, f.size(), pcap);
    fprintf(manifest, "%d %zu %u %d\n", c.v6 ? 6 : 4, payload.size(), c.vrf, c.zero_sum ? 1 : 0);
  }
  fclose(pcap);
  fclose(manifest);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
