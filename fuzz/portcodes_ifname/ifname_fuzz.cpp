// Interface-name decoder on arbitrary bytes. A decoded name must re-encode to a name that decodes to the same
// numbers; names longer than the 64-byte buffer arrive without a NUL, as a full buffer from a peer would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "portcodes/portcodes.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exactly the bytes given; a terminating NUL only when they fit a name buffer.
  const bool fits = size < DPA_FWDLIB_IFNAME_SIZE;
  std::vector<char> name(fits ? size + 1 : DPA_FWDLIB_IFNAME_SIZE);
  if (size > 0) std::memcpy(name.data(), data, fits ? size : name.size());
  if (fits) name[size] = '\0';

  uint8_t rack = 0, slot = 0, inst = 0, port = 0, has_sub = 0, speed = 0;
  uint16_t sub = 0;
  int rc = dpa_fwdlib_decode_port_ifname(name.data(), &rack, &slot, &inst, &port, &has_sub, &sub, nullptr, nullptr,
                                         &speed);
  // The same name with no outputs at all must not fail differently on the numbers.
  int bare = dpa_fwdlib_decode_port_ifname(name.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
  if (rc == 0) check(bare == 0);
  if (rc != 0 || speed < 1 || speed > 8) return 0;

  char again[DPA_FWDLIB_IFNAME_SIZE];
  const uint8_t sub8 = has_sub && sub < DPA_FWDLIB_NO_SUBPORT ? static_cast<uint8_t>(sub) : DPA_FWDLIB_NO_SUBPORT;
  check(dpa_fwdlib_encode_port_ifname(again, rack, slot, inst, port, sub8, 0, speed) == 0);
  check(std::memchr(again, '\0', sizeof again) != nullptr);

  uint8_t r2 = 0, s2 = 0, i2 = 0, p2 = 0, h2 = 0, sp2 = 0;
  uint16_t sub2 = 0;
  check(dpa_fwdlib_decode_port_ifname(again, &r2, &s2, &i2, &p2, &h2, &sub2, nullptr, nullptr, &sp2) == 0);
  check(r2 == rack && s2 == slot && i2 == inst && p2 == port && sp2 == speed);
  check(h2 == (sub8 != DPA_FWDLIB_NO_SUBPORT ? 1 : 0));
  if (h2) check(sub2 == sub8);
  return 0;
}
