// Test control of the objects' handles: an object that answers without one.
#include <errno.h>
#include <string.h>

#include <mutex>

#include "hostos/sim/npuobj/npuobj_store.h"

using namespace npuobj;

// Zeroes the object's handle in memory and drops its by_hdl entry, so a call by the old handle
// finds nothing while the key still works. No journal record is written here, so a reload brings
// back the handle that was last journaled.
int hostos_npuobj_ctl_drop_hdl(uint32_t table_id, const void *key, size_t len) {
  std::lock_guard lock(S().mu);
  ensure_loaded();
  const int t = table_id != 0 ? table_by_id(table_id) : -1;
  if (t < 0 || key == nullptr) return EINVAL;
  if (desc(t).scalar_key ? (len < 1 || len > 8) : len != desc(t).key_size) return EINVAL;
  std::string raw;
  if (desc(t).scalar_key) {
    uint64_t v = 0;
    memcpy(&v, key, len);
    raw = raw_key(t, &v, 8);
  } else {
    raw = raw_key(t, key, len);
  }
  table_state &st = S().tables[static_cast<size_t>(t)];
  auto it = st.objs.find(sort_key(t, raw));
  if (it == st.objs.end()) return ENOENT;
  st.by_hdl.erase(it->second.hdl);
  it->second.hdl = 0;
  return 0;
}
