// Capacities of tables with the capacity hook: a hardware resource (VLAN ranges of a port) holds only so many
// objects per group. The group of an object is its NPU mask and the key's second member (the inner flag of a
// VLAN range); a test sets a group's capacity, and a group without one has no limit.
#include <cstring>
#include <map>
#include <tuple>

#include "hostos/common/c_entry.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "npuobj_engine.h"
#include "npuobj_store.h"

namespace npuobj {
namespace {

using group = std::tuple<int, uint64_t, uint64_t>;  // table, NPU mask, second key member

std::map<group, uint32_t> &caps() {
  static std::map<group, uint32_t> c;
  return c;
}

uint64_t second_member(int t, const std::string &raw) {
  const table_desc &d = desc(t);
  if (d.nmembers < 2) return 0;
  const member_desc &m = d.members[1];
  uint64_t v = 0;
  if (m.offset + m.size <= raw.size()) memcpy(&v, raw.data() + m.offset, m.size < 8 ? m.size : 8);
  return v;
}

uint64_t mask_of(int t, const object &o) {
  const int f = field_index(t, "npu_mask");
  return f < 0 ? 0 : field_num(t, f, o.cfg, 0);
}

}  // namespace

int capacity_admit(int t, const object &o) {
  const uint64_t mask = mask_of(t, o);
  const uint64_t member = second_member(t, o.key);
  auto cap = caps().find({t, mask, member});
  if (cap == caps().end()) return 0;
  uint32_t held = 0;
  for (const auto &[k, other] : S().tables[static_cast<size_t>(t)].objs)
    if (mask_of(t, other) == mask && second_member(t, other.key) == member) held++;
  return held >= cap->second ? static_cast<int>(DPA_RC_TMPORT_NO_RESOURCE) : 0;
}

void capacity_forget() { caps().clear(); }

}  // namespace npuobj

int hostos_npuobj_ctl_set_capacity(uint32_t table_id, uint64_t npu_mask, uint64_t member, uint32_t capacity) {
  return hostos::c_entry([&]() -> int {
    const int t = npuobj::table_by_id(table_id);
    if (t < 0 || (npuobj::desc(t).hooks & npuobj::HOOK_CAPACITY) == 0) return EINVAL;
    std::lock_guard lock(npuobj::S().mu);
    npuobj::caps()[{t, npu_mask, member}] = capacity;
    return 0;
  });
}
