// Prints, one line per argument, what the snooping library makes of it:
//   crc:<hex bytes>   calculate_crc32 of the bytes, as 8 hex digits
//   mask4:<length>    the IPv4 group mask of a prefix length, as 8 hex digits
//   mask6:<length>    the IPv6 group mask, as 32 hex digits
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snoop_internal.h"

namespace {

void hex(const uint8_t *b, size_t n) {
  for (size_t i = 0; i < n; i++) std::printf("%02x", b[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a.rfind("crc:", 0) == 0) {
      std::vector<uint8_t> bytes;
      for (size_t k = 4; k + 1 < a.size(); k += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(a.substr(k, 2), nullptr, 16)));
      std::printf("%08x\n", calculate_crc32(bytes.data(), static_cast<uint32_t>(bytes.size())));
    } else if (a.rfind("mask4:", 0) == 0 || a.rfind("mask6:", 0) == 0) {
      const size_t n = a[4] == '4' ? 4 : 16;
      uint8_t m[16] = {};
      snoop::prefix_mask(std::strtoull(a.c_str() + 6, nullptr, 10), m, n);
      hex(m, n);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  return 0;
}
