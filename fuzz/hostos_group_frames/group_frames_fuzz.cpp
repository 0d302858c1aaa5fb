// The group bus's frame reader over arbitrary bytes from a peer, fed in pieces as a socket hands them over: every
// frame it hands out is whole and within the maximum, and after a malformed header it takes nothing more.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/sim/group/group_frame_internal.h"

namespace g = hostos::group;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hostos_ctl_reset_all();
  if (size == 0) return 0;
  // The first byte picks the piece size (1..256 bytes), so frames split at every offset get exercised.
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  data++;
  size--;
  constexpr uint32_t kMax = 4096;
  g::frame_reader reader(kMax);
  size_t frames = 0, bytes = 0;
  bool closed = false;
  for (size_t off = 0; off < size; off += piece) {
    const size_t n = size - off < piece ? size - off : piece;
    const auto st = reader.feed(data + off, n, [&](g::frame &&f) {
      if (f.payload.empty() || f.payload.size() > kMax) abort();
      frames++;
      bytes += f.payload.size() + g::frame_header;
    });
    if (closed && st != g::frame_reader::status::malformed) abort();  // a closed link stays closed
    if (st == g::frame_reader::status::malformed) closed = true;
  }
  if (bytes > size) abort();  // never more than was fed
  return 0;
}
