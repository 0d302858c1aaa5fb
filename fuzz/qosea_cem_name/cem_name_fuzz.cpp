// The CEM interface-name test and parse on arbitrary bytes: names come from the interface manager in 64-byte
// buffers that need not end inside them. A parsed name, written again with a CEM prefix, parses to the same
// numbers; the parse keeps no state, so inputs need no reset between them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qosea_cem.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const bool fits = size < QOSEA_IFNAME_MAX;
  std::vector<char> name(fits ? size + 1 : QOSEA_IFNAME_MAX);
  if (size > 0) std::memcpy(name.data(), data, fits ? size : name.size());
  if (fits) name[size] = '\0';

  const bool cem = qosea_is_cem_name(name.data());
  check(cem == qosea_is_cem_name(name.data()));
  uint32_t n[4] = {1, 2, 3, 4};
  if (qosea_cem_name_parse(name.data(), n) != 0) {
    check(n[0] == 1 && n[1] == 2 && n[2] == 3 && n[3] == 4);  // a refused name writes nothing
    return 0;
  }
  char again[QOSEA_IFNAME_MAX];
  snprintf(again, sizeof again, "CEM%u_%u_%u_%u", n[0], n[1], n[2], n[3]);
  uint32_t m[4] = {};
  check(qosea_cem_name_parse(again, m) == 0);
  check(std::memcmp(n, m, sizeof n) == 0);
  check(qosea_is_cem_name(again));
  return 0;
}
