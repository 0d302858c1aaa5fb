// Store keys of the resource manager's key records: the counters of a key record are kept under one 64-bit id.
#include <cstring>

#include "hostos/sim/stats/stats_ctl.h"

namespace {

uint64_t fnv1a(uint64_t h, const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; i++) {
    h ^= b[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

uint64_t hostos_stats_key_of(uint32_t type, const void *keys) {
  if (keys == nullptr) return 0;
  if (type == SRM_TYPE_POLICER) {
    srm_policer_stats_key k;
    std::memcpy(&k, keys, sizeof k);
    // Field by field: the padding of a caller's record is not part of the key.
    uint64_t h = 0xcbf29ce484222325ull;
    h = fnv1a(h, &k.tgt_ifh, sizeof k.tgt_ifh);
    h = fnv1a(h, &k.spi_id, sizeof k.spi_id);
    h = fnv1a(h, &k.stats_type, sizeof k.stats_type);
    return fnv1a(h, &k.counter_id, sizeof k.counter_id);
  }
  uint64_t v;
  std::memcpy(&v, keys, sizeof v);
  return v;
}
