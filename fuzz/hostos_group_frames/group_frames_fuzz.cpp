// The group bus's frame reader over arbitrary bytes from a peer, fed in pieces as a socket hands them over: every
// frame it hands out is whole and within the maximum, after a malformed header (or a frame over the budget) it
// takes nothing more, its unfinished frame never counts more than the budget, and what it counted is given back.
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
  // Less than the maximum, so that frames over the budget come up too.
  g::frame_budget budget(3000);
  size_t frames = 0, bytes = 0;
  {
    g::frame_reader reader(kMax, &budget);
    auto closed = g::frame_reader::status::ok;
    for (size_t off = 0; off < size; off += piece) {
      const size_t n = size - off < piece ? size - off : piece;
      const auto st = reader.feed(data + off, n, [&](g::frame &&f) {
        if (f.payload.empty() || f.payload.size() > kMax) abort();
        frames++;
        bytes += f.payload.size() + g::frame_header;
      });
      if (closed != g::frame_reader::status::ok && st != closed) abort();  // a closed link stays closed
      closed = st;
      if (budget.held() > 3000) abort();
    }
  }
  if (budget.held() != 0) abort();  // the link went: what it counted is free again
  if (bytes > size) abort();        // never more than was fed
  return 0;
}
