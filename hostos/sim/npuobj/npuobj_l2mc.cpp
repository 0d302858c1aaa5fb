// The L2 multicast tables' rules: IPv6 routes name a compid the store made for them, and an outgoing list is made
// by its first update and guarded by its password afterwards.
#include <cstring>

#include "npuobj_engine.h"
#include "npuobj_store.h"

namespace npuobj {
namespace {

// A number the client wrote, and whether it wrote it.
uint64_t written(int t, const client &c, const char *name, bool *marked) {
  const int f = field_index(t, name);
  *marked = false;
  if (f < 0) return 0;
  *marked = c.marked[layout_of(t).elem[static_cast<size_t>(f)]] != 0;
  return field_num(t, f, c.vals, 0);
}

}  // namespace

int l2mc_compid_create(int t, const client &c) {
  bool has_compid = false, has_make = false;
  const auto compid = static_cast<uint32_t>(written(t, c, "compid", &has_compid));
  const bool make = written(t, c, "create_del_compid", &has_make) != 0 && has_make;
  if (make) {
    S().compids.insert(compid);
    return 0;
  }
  return S().compids.count(compid) != 0 ? 0 : static_cast<int>(DPA_RC_COMPID_NOT_FOUND);
}

void l2mc_compid_delete(int t, const client &c) {
  bool has_compid = false, has_drop = false;
  const auto compid = static_cast<uint32_t>(written(t, c, "compid", &has_compid));
  if (written(t, c, "create_del_compid", &has_drop) != 0 && has_drop) S().compids.erase(compid);
}

int l2mc_olist_update(int t, const client &c, const object *o, bool *make) {
  bool has_change = false, has_pw = false;
  const bool change = written(t, c, "password_change", &has_change) != 0 && has_change;
  const uint64_t pw = written(t, c, "password", &has_pw);
  *make = o == nullptr && change;
  if (o == nullptr || change) return 0;
  const int f = field_index(t, "password");
  const uint64_t held = f < 0 ? 0 : field_num(t, f, o->cfg, 0);
  return has_pw && pw != held ? static_cast<int>(DPA_RC_OLIST_PASSWORD) : 0;
}

}  // namespace npuobj
