// Process-wide setting caches. A cache is re-read while it still holds its not-yet-read value, so a setting that
// reads back as that value is simply asked again; concurrent first reads write the same value.
#include "settings.h"

#include <atomic>

#include "env.h"

namespace portcodes::settings {

namespace {

int64_t cached_int(std::atomic<int64_t> &slot, int64_t unread, const char *key, int64_t fallback) {
  int64_t v = slot.load(std::memory_order_relaxed);
  if (v == unread) {
    v = env::setting_int64(key, fallback);
    slot.store(v, std::memory_order_relaxed);
  }
  return v;
}

std::atomic<int64_t> nsfp{-1};
std::atomic<int64_t> per_unit{0};
std::atomic<int64_t> lcs{0};
std::atomic<int64_t> units{0};
std::atomic<int64_t> chassis{0};
std::atomic<int> ext_nif{-1};

}  // namespace

int64_t nsfpports() { return cached_int(nsfp, -1, "tarvo.eqo.kq.portmap.nsfpports", 0); }
int64_t max_sysports_per_unit() {
  return cached_int(per_unit, 0, "tarvo.eqo.kq.portmap.max_sysports_per_unit", 144);
}
int64_t max_num_lcs_per_lcc() { return cached_int(lcs, 0, "tarvo.eqo.kq.portmap.max_num_lcs_per_lcc", 1); }
int64_t max_units_per_slot() { return cached_int(units, 0, "tarvo.eqo.kq.portmap.max_units_per_slot", 1); }

bool multichassis() {
  int64_t v = chassis.load(std::memory_order_relaxed);
  if (v == 0) {
    v = env::setting_str("tarvo.eqo.kq.multichassis", "") == "1" ? 48 : 1;
    chassis.store(v, std::memory_order_relaxed);
  }
  return v == 48;
}

bool extended_nif_enabled() {
  int v = ext_nif.load(std::memory_order_relaxed);
  if (v == -1) {
    v = env::setting_bool("tarvo.eqo.kq.portmap.extended_nif_enabled", false) ? 1 : 0;
    ext_nif.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

}  // namespace portcodes::settings
