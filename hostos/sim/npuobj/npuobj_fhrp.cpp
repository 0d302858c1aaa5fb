// Updates of a VRID table (tables with the fhrp_update hook) as the NPU applies them. Update type 1 programs the
// new IPv4 and IPv6 VRID records as the terminated ones (the current records) when the update carries them; the
// reserved record, VRID array and reference count it carries are stored as written. Update type 2 moves the table
// to another NPU mask and keeps the mask it had as the old one.
#include <cstring>

#include "npuobj_engine.h"
#include "npuobj_store.h"

namespace npuobj {
namespace {

void copy_bytes(int t, object &o, const char *from, const char *to) {
  const int f = field_index(t, from), g = field_index(t, to);
  if (f < 0 || g < 0) return;
  const layout &l = layout_of(t);
  const uint32_t size = desc(t).fields[f].size;
  if (size != desc(t).fields[g].size) return;
  memcpy(&o.cfg[l.offset[g]], &o.cfg[l.offset[f]], size);
  memcpy(&o.hw[l.offset[g]], &o.hw[l.offset[f]], size);
  o.present[l.elem[g]] = 1;
}

void put_num(int t, object &o, const char *name, uint64_t v) {
  const int f = field_index(t, name);
  if (f < 0) return;
  set_field_num(t, f, o.cfg, 0, v);
  set_field_num(t, f, o.hw, 0, v);
  o.present[layout_of(t).elem[f]] = 1;
}

}  // namespace

void fhrp_apply_update(int t, object &o, const client &c, uint64_t mask_before) {
  const int type_f = field_index(t, "updt_type");
  if (type_f < 0) return;
  const uint64_t type = field_num(t, type_f, o.cfg, 0);
  const layout &l = layout_of(t);
  auto carried = [&](const char *name) {
    const int f = field_index(t, name);
    return f >= 0 && c.marked[l.elem[f]] != 0;
  };
  if (type == 1) {
    if (carried("new_v4_vrid_bmap")) copy_bytes(t, o, "new_v4_vrid_bmap", "current_v4_vrid_bmap");
    if (carried("new_v6_vrid_bmap")) copy_bytes(t, o, "new_v6_vrid_bmap", "current_v6_vrid_bmap");
  } else if (type == 2 && carried("npu_mask")) {
    put_num(t, o, "old_npu_mask", mask_before);
  }
}

}  // namespace npuobj
