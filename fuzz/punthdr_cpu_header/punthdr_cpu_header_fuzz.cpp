// The CPU-header conversion on exactly 64 bytes (other sizes are not a CPU header): the copy converts in place to
// the same bytes, and the bytes kept as they stand are kept.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "punthdr/punthdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size != DNX_FWD_CPU_HDR_SIZE) return 0;
  auto in = std::make_unique<uint8_t[]>(size);  // exactly the header's bytes
  std::memcpy(in.get(), data, size);
  uint8_t out[64];
  dnx_fwd_parse_punt_cpu_header_iov(in.get(), out);
  if (std::memcmp(out + 44, data + 44, 20) != 0 || std::memcmp(out + 12, data + 12, 4) != 0) std::abort();
  dnx_fwd_parse_punt_cpu_header_iov(in.get(), in.get());
  if (std::memcmp(in.get(), out, 64) != 0) std::abort();
  return 0;
}
