// What the NPU object store holds of an interface's TM objects, read through its test control: fields, handles,
// use counts, counts per table and a whole-store diff. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"

namespace qoseatest {

inline uint32_t tm_table(const char *name) { return hostos_npuobj_ctl_table_id(name); }
inline size_t tm_count(const char *table) { return hostos_npuobj_ctl_count(tm_table(table)); }

inline dpa_tmport_key port_key(uint32_t intf, uint32_t aggr = 0, uint64_t spi = 0, uint8_t rcy = 0) {
  dpa_tmport_key k;
  memset(&k, 0, sizeof k);
  k.intf = intf;
  k.aggr_intf = aggr;
  k.spi_id = spi;
  k.for_etm_rcy = rcy;
  return k;
}
inline dpa_tmcos_key cos_key(uint32_t intf, uint32_t cos, uint32_t aggr = 0, uint64_t spi = 0, uint8_t rcy = 0) {
  dpa_tmcos_key k;
  memset(&k, 0, sizeof k);
  k.intf = intf;
  k.aggr_intf = aggr;
  k.spi_id = spi;
  k.for_etm_rcy = rcy;
  k.cos = cos;
  return k;
}

// A numeric field of the object with that key (configured, or programmed with hw); ~0 when absent.
template <class K>
uint64_t tm_field(const char *table, const K &key, const char *field, bool hw = false) {
  uint64_t v = 0;
  if (hostos_npuobj_ctl_get(tm_table(table), &key, sizeof key, field, 0, hw ? 1 : 0, &v) != 0) return ~0ull;
  return v;
}
inline uint64_t destmap_field(uint32_t intf, uint32_t aggr, const char *field) {
  const uint64_t key = (static_cast<uint64_t>(aggr) << 32) | intf;
  return tm_field("destmap", key, field);
}
template <class K>
bool tm_exists(const char *table, const K &key) {
  uint64_t hdl = 0;
  uint32_t uses = 0;
  return hostos_npuobj_ctl_object(tm_table(table), &key, sizeof key, &hdl, &uses) == 0;
}
template <class K>
uint64_t tm_handle(const char *table, const K &key) {
  uint64_t hdl = 0;
  uint32_t uses = 0;
  return hostos_npuobj_ctl_object(tm_table(table), &key, sizeof key, &hdl, &uses) == 0 ? hdl : 0;
}
// Use count of the rate profile with that handle; 0 when no profile has it.
inline uint32_t profile_uses(uint64_t hdl) {
  dpa_tmrateprofile *p = dpa_tmrateprofile_ctor();
  dpa_tmrateprofile_set_hdl(p, hdl);
  uint32_t uses = 0;
  if (dpa_tmrateprofile_get(p) == 0) {
    dpa_tmrateprofile_key k;
    dpa_tmrateprofile_get_key(p, &k);
    uint64_t h = 0;
    hostos_npuobj_ctl_object(tm_table("tmrateprofile"), &k, sizeof k, &h, &uses);
  }
  dpa_tmrateprofile_dtor(p);
  return uses;
}
inline dpa_tmrateprofile_key profile_key(uint64_t hdl) {
  dpa_tmrateprofile_key k;
  memset(&k, 0xff, sizeof k);
  dpa_tmrateprofile *p = dpa_tmrateprofile_ctor();
  dpa_tmrateprofile_set_hdl(p, hdl);
  if (dpa_tmrateprofile_get(p) == 0) dpa_tmrateprofile_get_key(p, &k);
  dpa_tmrateprofile_dtor(p);
  return k;
}
// The lines of the store's diff against a snapshot ("" when equal).
inline std::string store_diff(int snapshot) {
  static char buf[65536];
  buf[0] = 0;
  EXPECT_GE(hostos_npuobj_ctl_diff(snapshot, buf, sizeof buf), 0);
  return buf;
}
// Calls of one operation on one table since the reset.
inline uint64_t tm_calls(const char *table, int oper) {
  return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(tm_table(table), oper));
}

}  // namespace qoseatest
