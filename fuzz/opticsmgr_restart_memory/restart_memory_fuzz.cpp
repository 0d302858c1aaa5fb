// The restart segments' header check over any bytes a file may hold: it reads nothing outside the segment, and it
// accepts a segment only when its header is exactly the one the layout writes for that payload.
//
// Input: the first byte picks the payload (even: the marker's 8 bytes, odd: the EA segment's 128); the rest is the
// segment file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "optics_core.h"
#include "optics_shmem_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t payload = (data[0] & 1) != 0 ? OPTICS_EA_SHMEM_SIZE : 8;
  // An exact copy, so that a read past the segment is one past the sanitizers' bounds.
  const std::vector<uint8_t> seg(data + 1, data + size);
  char why[128];
  const int ok = optics_shmem_hdr_check(seg.empty() ? nullptr : seg.data(), seg.size(), payload, why, sizeof why);
  if (ok != 0) {
    std::vector<uint8_t> made(seg);
    optics_shmem_hdr_fill(made.data(), payload);
    if (made != seg || why[0] != '\0') __builtin_trap();
  } else if (why[0] == '\0') {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
