// Adjacency-base stand-in, the VRF table store: table records seeded per table id.
#include <cerrno>
#include <map>
#include <mutex>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/aib/aib.h"
#include "hostos/sim/aib/aib_ctl.h"

namespace {

struct ital_state {
  std::mutex mu;
  std::map<uint32_t, uint32_t> vrfs;  // table id -> VRF id
  uint64_t lookups = 0;
};

ital_state &ital_st() {
  static ital_state *s = new ital_state;  // never destroyed: lookups may run while the process exits
  return *s;
}

void ital_reset() {
  ital_state &s = ital_st();
  std::lock_guard l(s.mu);
  s.vrfs.clear();
  s.lookups = 0;
}

}  // namespace

HOSTOS_CTL_REGISTER(aib_ital, ital_reset)

extern "C" {

int ital_shm_lookup_tbl(uint32_t tbl_id, ital_tbl_info *out) {
  ital_state &s = ital_st();
  std::lock_guard l(s.mu);
  s.lookups++;
  if (out == nullptr) return EINVAL;
  auto it = s.vrfs.find(tbl_id);
  if (it == s.vrfs.end()) return ENOENT;
  *out = ital_tbl_info{tbl_id, it->second};
  return 0;
}

int hostos_aib_ital_add(uint32_t tbl_id, uint32_t vrf_id) {
  return hostos::c_entry([&]() -> int {
    ital_state &s = ital_st();
    std::lock_guard l(s.mu);
    s.vrfs[tbl_id] = vrf_id;
    return 0;
  });
}

uint64_t hostos_aib_ital_lookups(void) {
  ital_state &s = ital_st();
  std::lock_guard l(s.mu);
  return s.lookups;
}

}  // extern "C"
