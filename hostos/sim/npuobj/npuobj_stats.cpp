// Statistics tables (stats_db hook): the hardware keeps the live counters, the database a copy of them taken at
// the last update with the hardware-update flag, and the baselines. Live fields are those named *_sdk and the
// timestamp; every other field (baselines, settings) is written to the database only.
#include <cstring>
#include <string>

#include "npuobj_engine.h"
#include "npuobj_store.h"

namespace npuobj {

namespace {

constexpr const char *kHwUpdateField = "hw_update";

bool ends_with(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void copy_field(int t, int f, std::vector<uint8_t> &to, const std::vector<uint8_t> &from, uint32_t slots) {
  const field_desc &fd = desc(t).fields[f];
  const uint32_t n = fd.slot ? slots : 1;
  std::memcpy(&to[layout_of(t).offset[f]], &from[layout_of(t).offset[f]], static_cast<size_t>(fd.size) * n);
}

}  // namespace

bool stats_live_field(int t, int f) {
  const std::string name = desc(t).fields[f].name;
  return name == "timestamp" || ends_with(name, "_sdk");
}

void stats_apply_update(int t, object &o, const client &c) {
  const int hf = field_index(t, kHwUpdateField);
  if (hf < 0) return;
  const layout &l = layout_of(t);
  if (!c.marked[l.elem[hf]] || field_num(t, hf, c.vals, 0) != 1) return;
  const table_desc &d = desc(t);
  for (uint32_t f = 0; f < d.nfields; f++) {
    if (!stats_live_field(t, static_cast<int>(f))) continue;
    copy_field(t, static_cast<int>(f), o.cfg, o.hw, o.slots);
    const uint32_t n = d.fields[f].slot ? o.slots : 1;
    for (uint32_t i = 0; i < n; i++) o.present[l.elem[f] + i] = 1;
  }
}

std::vector<uint8_t> stats_read_image(int t, const object &o, const client &c) {
  std::vector<uint8_t> v = o.cfg;
  if (c.db_oper == DPA_DB_OPER_DB) return v;
  const table_desc &d = desc(t);
  for (uint32_t f = 0; f < d.nfields; f++)
    if (stats_live_field(t, static_cast<int>(f))) copy_field(t, static_cast<int>(f), v, o.hw, o.slots);
  return v;
}

}  // namespace npuobj
