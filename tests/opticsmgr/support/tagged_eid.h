// Entity ids that say where they came from: two levels (tag, n), in the inventory form and converted to the
// admin-plane form, and the admin-plane text of an inventory id (the simulated inventory service names ids by it).
#pragma once

#include <string>

#include "hostos/invutil/invutil.h"

namespace optest {

inline inv_eid tagged_inv_eid(uint32_t tag, uint32_t n) {
  inv_eid e{};
  e.level_count = 2;
  const uint32_t w[2] = {tag, n << 8};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) e.level[i][b] = (uint8_t)(w[i] >> (24 - 8 * b));
  return e;
}

// The caller releases the id's levels (inv_util_free_morl_tsi).
inline morl_eid tagged_morl_eid(uint32_t tag, uint32_t n) {
  const inv_eid e = tagged_inv_eid(tag, n);
  morl_eid m{};
  inv_util_convert_eid_to_morl_eid(&e, &m);
  return m;
}

// "" for an id that does not convert.
inline std::string morl_text(const inv_eid &e) {
  morl_eid m{};
  if (inv_util_convert_eid_to_morl_eid(&e, &m) != INV_UTIL_OK) return "";
  std::string t = inv_util_dump_morl_eid_to_string(&m);
  inv_util_free_morl_tsi(&m);
  return t;
}

}  // namespace optest
