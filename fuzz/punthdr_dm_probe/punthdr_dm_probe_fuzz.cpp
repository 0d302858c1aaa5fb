// The delay-measurement timestamp offset over a NetIO packet of exactly the input's length: the first byte puts
// the header position, the rest is the packet; both probe kinds and the packet types with a label walk or an IPv4
// header. The label walk and the IHL stay inside the packet, so the added bytes never exceed it.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "hostos/sim/pak/pak_ctl.h"
#include "punthdr/punthdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint32_t len = uint32_t(size - 1);
  netio_pak *p = hostos_pak_new(data + 1, len, data[0]);
  if (p == nullptr) std::abort();
  const uint32_t head = uint32_t(p->head - p->start);
  for (uint16_t kind : {100, 200})
    for (uint8_t type : {1, 2, 3, 14}) {
      const uint32_t r = dnx_dm_probe_ts_offset_compute(p, type, kind, 7);
      const uint32_t extra = r - 7 - (kind == 200 ? head : (type == 2 ? 48u : 28u));
      // Labels are whole inside the packet; an IPv4 header adds at most 15 x 4 + 4.
      if (type == 3 || type == 14) {
        if (extra > len - head) std::abort();
      } else if (extra > 64) {
        std::abort();
      }
    }
  hostos_pak_free(p);
  return 0;
}
