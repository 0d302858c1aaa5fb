// Prints frames built by the injection builders, one per line as "<dst> <vlan> <inner type> <frame hex>": the
// 18-byte recycle header followed by a 20-byte IPv4 or 40-byte IPv6 header of zeros (version nibble set), and
// last a carrier towards the NPU (vlan and inner type 0).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "punthdr/punthdr.h"

namespace {

void print(const char *dst, unsigned vlan, unsigned inner, const std::vector<uint8_t> &frame) {
  std::printf("%s %u %u ", dst, vlan, inner);
  for (uint8_t b : frame) std::printf("%02x", b);
  std::printf("\n");
}

int recycle_frame(unsigned vlan, unsigned inner) {
  const uint8_t dst[6] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e};
  const uint8_t type_bytes[2] = {uint8_t(inner >> 8), uint8_t(inner)};
  uint16_t type = 0;
  std::memcpy(&type, type_bytes, 2);  // the caller's network-order inner type
  std::vector<uint8_t> frame(18 + (inner == 0x0800 ? 20 : 40), 0);
  if (int rc = dnx_fwd_recycle_vrf_vlan_hdr_init(frame.data(), 0, dst, uint16_t(vlan), type)) return rc;
  frame[18] = inner == 0x0800 ? 0x45 : 0x60;
  print("00:1b:21:3c:4d:5e", vlan, inner, frame);
  return 0;
}

}  // namespace

int main() {
  char dir[] = "/tmp/punthdr_probe_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("HOSTOS_ROOT", dir, 1);  // the default card
  for (unsigned vlan : {0x123u, 1u, 0xFFFu, 0xFFFFu})
    for (unsigned inner : {0x0800u, 0x86DDu})
      if (recycle_frame(vlan, inner) != 0) return 1;
  std::vector<uint8_t> carrier(14 + 20, 0);
  if (dnx_fwd_npu_vlan_hdr_init(carrier.data(), 2) != 0) return 1;
  print("02:41:4d:00:00:02", 0, 0, carrier);
  return 0;
}
