// CEM EXP-to-TC map and the CEM interface-name parse.
#include "qosea_cem.h"

#include <ctype.h>
#include <string.h>

namespace {
constexpr int kBadExp = 22;
}

// An unmapped EXP has tc -1 and no references, the state qosea_ple_map_clear restores when the
// last reference goes.
void qosea_ple_map_init(dpa_qosea_ple_exp_tc_map *map) {
  map->pmod_cem_tgts = 0;
  map->pmod_cem_tgts_tm = 0;
  for (auto &m : map->mapping) {
    m.tc = -1;
    m.ref_cnt = 0;
  }
}

int qosea_ple_map_check(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc) {
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  uint32_t releasing = 0;
  // Each check uses up one pending target, and up to the remaining number of references may hold
  // another TC: from 3, the first call leaves 2 and accepts a ref_cnt of 2.
  if (map->pmod_cem_tgts_tm != 0) releasing = --map->pmod_cem_tgts_tm;
  const auto &m = map->mapping[exp];
  if (m.tc == static_cast<int32_t>(tc) || m.ref_cnt <= releasing) return 0;
  return static_cast<int>(QOSEA_ERR_CEM_EXP_MAPPED);
}

int qosea_ple_map_set(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc, uint32_t *ref_cnt) {
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  auto &m = map->mapping[exp];
  // Nothing is written until the checks have counted the pending targets down to 0; then one call
  // adds all pmod_cem_tgts references at once. The TC is overwritten unconditionally, so conflicts
  // must be caught by qosea_ple_map_check first.
  if (map->pmod_cem_tgts_tm == 0) {
    uint32_t n = 1;
    if (map->pmod_cem_tgts != 0) {
      n = map->pmod_cem_tgts;
      map->pmod_cem_tgts = 0;
    }
    m.tc = static_cast<int32_t>(tc);
    m.ref_cnt += n;
  }
  if (ref_cnt) *ref_cnt = m.ref_cnt;
  return 0;
}

int qosea_ple_map_clear(dpa_qosea_ple_exp_tc_map *map, uint32_t exp, uint32_t tc, uint32_t *ref_cnt) {
  if (exp >= QOSEA_CEM_EXP_COUNT) return kBadExp;
  auto &m = map->mapping[exp];
  // A different TC leaves the entry untouched and still returns 0.
  if (m.tc == static_cast<int32_t>(tc) && m.ref_cnt > 0 && --m.ref_cnt == 0) m.tc = -1;
  if (ref_cnt) *ref_cnt = m.ref_cnt;
  return 0;
}

bool qosea_is_cem_name(const char *name) {
  if (!name) return false;
  const size_t n = strnlen(name, QOSEA_IFNAME_MAX);
  return (n >= 4 && memcmp(name, "Cemo", 4) == 0) || (n >= 3 && memcmp(name, "CEM", 3) == 0);
}

int qosea_cem_name_parse(const char *name, uint32_t numbers[4]) {
  if (!name || !numbers) return -1;
  const size_t n = strnlen(name, QOSEA_IFNAME_MAX);
  size_t i = 0;
  while (i < n && isalpha(static_cast<unsigned char>(name[i]))) i++;
  uint32_t out[4];
  for (int k = 0; k < 4; k++) {
    if (k > 0) {
      if (i >= n || name[i] != '_') return -1;
      i++;
    }
    if (i >= n || !isdigit(static_cast<unsigned char>(name[i]))) return -1;
    uint64_t v = 0;
    while (i < n && isdigit(static_cast<unsigned char>(name[i]))) {
      v = v * 10 + static_cast<uint64_t>(name[i] - '0');
      // Testing after every digit keeps v far from 64-bit overflow; 4294967296 is refused.
      if (v > 0xFFFFFFFFull) return -1;
      i++;
    }
    out[k] = static_cast<uint32_t>(v);
  }
  // Copied only after all four numbers parse, so a failure leaves the caller's array unchanged.
  // "CEM0_1_2_3" gives 0, 1, 2, 3.
  memcpy(numbers, out, sizeof out);
  return 0;
}
