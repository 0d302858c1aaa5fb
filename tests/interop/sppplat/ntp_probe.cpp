// IPv4/UDP/NTP client packets sent through the inject node with a transmit stamp asked at the NTP transmit field
// (offset 82 of the Ethernet frame): prints "<seconds> <nanoseconds> <frame hex>" a line, the clock's time of
// day beside the frame the node stamped. Two clock readings: one early in a second, one late.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "sppplat_internal.h"

namespace {

std::vector<uint8_t> ntp_frame() {
  std::vector<uint8_t> f = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00,
                            // IPv4, 76 bytes, UDP, 10.0.0.1 -> 10.0.0.2 (no checksum: tshark does not verify it)
                            0x45, 0x00, 0x00, 76, 0x00, 0x01, 0x00, 0x00, 64, 17, 0x00, 0x00, 10, 0, 0, 1, 10, 0, 0, 2,
                            // UDP 123 -> 123, 56 bytes
                            0x00, 123, 0x00, 123, 0x00, 56, 0x00, 0x00};
  f.push_back(0x23);  // version 4, client
  f.resize(f.size() + 47, 0);
  return f;
}

int stamp_one(uint64_t advance_ns) {
  hostos_clock_advance_ns(advance_ns);
  std::vector<uint8_t> f = ntp_frame();
  spp_ctx *c = hostos_spp_ctx_new(f.data(), uint32_t(f.size()), 0);
  if (c == nullptr) return 1;
  c->punt_decode_key = 0x03000000;
  ctx_set_u8(c, SPP_ITEM_TS_IN_DATA, 1);
  ctx_set_u32(c, SPP_ITEM_TS_OFFSET, 14 + 20 + 8 + 40);
  struct timespec now;
  hostos_clock_wall_ts(&now);
  if (hostos_spp_post(6, &c, 1) != 0 || hostos_spp_deliver() != 1) return 1;
  hostos_spp_dispatch_round();
  const size_t n = hostos_spp_sink_count("socket/tx");
  if (n == 0 || hostos_spp_sink_ctx("socket/tx", n - 1) != c) return 1;
  std::printf("%lld %ld ", static_cast<long long>(now.tv_sec), now.tv_nsec);
  for (uint32_t i = 0; i < c->data_len; i++) std::printf("%02x", c->data[i]);
  std::printf("\n");
  return 0;
}

}  // namespace

int main() {
  char dir[] = "/tmp/sppplat_ntp_probe_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("HOSTOS_ROOT", dir, 1);
  hostos_clock_set_virtual(1);
  if (register_thyself(&hostos_spp_lookup) != 0) return 1;
  struct timespec now;
  hostos_clock_wall_ts(&now);
  // To 0.000000123 past the next second, then to 0.999999999 in the one after.
  const uint64_t to_next = 1000000000ull - uint64_t(now.tv_nsec) + 123;
  if (stamp_one(to_next) != 0 || stamp_one(999999876) != 0)
    return 1;
  deregister_thyself();
  return 0;
}
