// Updates of an L2 interface (the l2intf_ops hook) as the NPU applies the bridging service's operation word: the
// fields a set carries are written as any update writes them; removing the BVI clears it and its two unicast LIFs,
// removing the L2 fast-reroute LIF clears that one. Removing one the object does not hold is refused.
#include "hostos/npuobj/npuobj.h"
#include "npuobj_engine.h"
#include "npuobj_store.h"

namespace npuobj {
namespace {

constexpr uint64_t kRemoveBvi = 0x400, kRemoveL2frr = 0x10000;

uint64_t op_of(int t, const client &c) {
  const int f = field_index(t, "l2_intf_update_op");
  if (f < 0 || c.marked[layout_of(t).elem[f]] == 0) return 0;
  return field_num(t, f, c.vals, 0);
}

uint64_t held(int t, const object &o, const char *name) {
  const int f = field_index(t, name);
  return f < 0 ? 0 : field_num(t, f, o.hw, 0);
}

void clear(int t, object &o, const char *name) {
  const int f = field_index(t, name);
  if (f < 0) return;
  set_field_num(t, f, o.cfg, 0, 0);
  set_field_num(t, f, o.hw, 0, 0);
}

}  // namespace

int l2intf_check_update(int t, const object &o, const client &c) {
  const uint64_t op = op_of(t, c);
  if ((op & kRemoveBvi) != 0 && held(t, o, "bvi_intf") == 0) return static_cast<int>(DPA_RC_NOT_FOUND);
  if ((op & kRemoveL2frr) != 0 && held(t, o, "gport_id_lif_l2frr") == 0) return static_cast<int>(DPA_RC_ALLOC_EXHAUSTED);
  return 0;
}

void l2intf_apply_update(int t, object &o, const client &c) {
  const uint64_t op = op_of(t, c);
  if ((op & kRemoveBvi) != 0) {
    for (const char *name : {"bvi_intf", "gport_id_lif_v4uc", "gport_id_lif_v6uc"}) clear(t, o, name);
  }
  if ((op & kRemoveL2frr) != 0) clear(t, o, "gport_id_lif_l2frr");
}

}  // namespace npuobj
