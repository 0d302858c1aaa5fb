// Process-wide setting caches. A slot is re-read while it still holds its not-yet-read value; concurrent first
// reads write the same value. The data-file tables are kept under a lock, as they are larger than a word.
#include "settings.h"

#include <atomic>
#include <mutex>

#include "env.h"
#include "hostos/common/c_entry.h"

namespace portcodes::settings {

namespace {

struct int_slot {
  const char *key;
  int64_t fallback;
  int64_t unread;
  std::atomic<int64_t> value;
};

int_slot s_nports{"tarvo.eqo.kq.portmap.nports", 54, 0, {0}};
int_slot s_nsfp{"tarvo.eqo.kq.portmap.nsfpports", 0, -1, {-1}};
int_slot s_lanes{"tarvo.eqo.kq.portmap.lanes_per_quad", 8, 0, {0}};
int_slot s_per_unit{"tarvo.eqo.kq.portmap.max_sysports_per_unit", 144, 0, {0}};
int_slot s_lcs{"tarvo.eqo.kq.portmap.max_num_lcs_per_lcc", 1, 0, {0}};
int_slot s_units{"tarvo.eqo.kq.portmap.max_units_per_slot", 1, 0, {0}};

int64_t cached(int_slot &s) {
  int64_t v = s.value.load(std::memory_order_relaxed);
  if (v == s.unread) {
    v = env::setting_int64(s.key, s.fallback);
    s.value.store(v, std::memory_order_relaxed);
  }
  return v;
}

// 0 unread, else value + 1 (the unsigned setting may be any 64-bit value but the maximum).
std::atomic<uint64_t> npu_ports{0};
std::atomic<int64_t> chassis{0};
std::atomic<int> ext_nif{-1};
std::atomic<int> cfm{-1};

int cached_bool(std::atomic<int> &slot, const char *key) {
  int v = slot.load(std::memory_order_relaxed);
  if (v == -1) {
    v = env::setting_bool(key, false) ? 1 : 0;
    slot.store(v, std::memory_order_relaxed);
  }
  return v;
}

struct table_cache {
  std::mutex lock;
  bool loaded = false;
  std::vector<uint32_t> rows;
};
table_cache sfp_table, core_table;

table_answer lookup(table_cache &t, const char *key, int64_t rows, uint32_t cols, uint32_t row, uint32_t col,
                    uint32_t *value) {
  // Built on first use inside exported calls: a table that cannot be held is unavailable, read again next time.
  return hostos::c_entry_or(table_answer::unavailable, table_answer::unavailable, [&] {
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.loaded) {
      if (rows <= 0 || rows > max_table_rows) return table_answer::unavailable;
      std::vector<uint32_t> v(static_cast<size_t>(rows) * cols);
      if (env::data_table(data_file, key, static_cast<uint32_t>(rows), cols, v.data()) != 0)
        return table_answer::unavailable;
      t.rows = std::move(v);
      t.loaded = true;
    }
    if (col >= cols || row >= t.rows.size() / cols) return table_answer::out_of_range;
    *value = t.rows[static_cast<size_t>(row) * cols + col];
    return table_answer::value;
  });
}

}  // namespace

int64_t nports() { return cached(s_nports); }
uint64_t nnpuports() {
  uint64_t v = npu_ports.load(std::memory_order_relaxed);
  if (v == 0) {
    uint64_t read = env::setting_uint64("tarvo.eqo.kq.portmap.nnpuports", 0);
    v = read == UINT64_MAX ? read : read + 1;
    npu_ports.store(v, std::memory_order_relaxed);
  }
  return v == UINT64_MAX ? v : v - 1;
}
int64_t nsfpports() { return cached(s_nsfp); }
int64_t lanes_per_quad() { return cached(s_lanes); }
int64_t max_sysports_per_unit() { return cached(s_per_unit); }
int64_t max_num_lcs_per_lcc() { return cached(s_lcs); }
int64_t max_units_per_slot() { return cached(s_units); }

bool multichassis() {
  int64_t v = chassis.load(std::memory_order_relaxed);
  if (v == 0) {
    // The setting's text is copied: out of memory, a single chassis this once and the setting read again later.
    const int64_t read = hostos::c_entry_or<int64_t>(0, 0, [] {
      return env::setting_str("tarvo.eqo.kq.multichassis", "") == "1" ? 48 : 1;
    });
    if (read == 0) return false;
    v = read;
    chassis.store(v, std::memory_order_relaxed);
  }
  return v == 48;
}

bool extended_nif_enabled() { return cached_bool(ext_nif, "tarvo.eqo.kq.portmap.extended_nif_enabled") == 1; }
bool cfm_dm_sw_ts_reqd() { return cached_bool(cfm, "tarvo.eqo.kq.platform.cfm_dm_sw_ts_reqd") == 1; }

table_answer sfp_port_subport(uint32_t port, uint32_t *value) {
  return lookup(sfp_table, "tarvo.eqo.kq.portmap.sfp_port_subport", nsfpports(), 1, port, 0, value);
}
table_answer nif_to_core_unit(uint32_t unit, uint32_t nif, uint32_t *value) {
  return lookup(core_table, "tarvo.eqo.kq.portmap.nif_to_core_unit", max_units_per_slot(), nif_to_core_cols, unit,
                nif, value);
}

void reset_for_tests() {
  for (int_slot *s : {&s_nports, &s_nsfp, &s_lanes, &s_per_unit, &s_lcs, &s_units})
    s->value.store(s->unread, std::memory_order_relaxed);
  npu_ports.store(0);
  chassis.store(0);
  ext_nif.store(-1);
  cfm.store(-1);
  for (table_cache *t : {&sfp_table, &core_table}) {
    std::lock_guard<std::mutex> guard(t->lock);
    t->loaded = false;
    t->rows.clear();
  }
}

}  // namespace portcodes::settings
