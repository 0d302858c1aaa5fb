// The VLANs of new sub-interface encapsulations, checked before anything is written, and the VLAN-range objects
// as a set: the ranges a port already holds, and the release of those a sub-interface owns but no longer wants.
// A range object is keyed by port and VLANs, so two sub-interfaces of one port can never share or overlap a range;
// the owner recorded on the object says whose it is.
#include <algorithm>
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

constexpr uint16_t kVlanLast = 4094;  // 4095 is reserved
constexpr uint32_t kEncapPresent = 0x1;

// Where a refused VLAN sits, as the trace names it.
enum vlan_place : uint32_t { kOuterTag = 0, kInnerTag = 1, kOuterRange = 2, kInnerRange = 3 };

// What an encapsulation matches: the tags the sub-interface is known by and the ranges its lists are built from
// (as the encapsulation reader builds them; counts it refuses are left to it).
struct matched {
  bool outer = false, inner = false;
  uint16_t outer_vlan = 0, inner_vlan = 0;
  const eth_vlan_range_type *ranges[2] = {};
  uint32_t counts[2] = {};
};

matched matched_of(const eth_intf_policy_ext_type &p) {
  matched m;
  if ((p.encap & kEncapPresent) == 0) return m;
  if (p.tag_count == 1) {
    // The default encapsulation and "any VLAN" match no VLAN of their own.
    if (p.tags[0].tpid == kTpidDefault || p.tags[0].vlan == VLANEA_VLAN_ANY) return m;
    m.outer = true;
    m.outer_vlan = p.tags[0].vlan;
    m.ranges[0] = p.outer_ranges;
    m.counts[0] = p.outer_range_count;
  } else if (p.tag_count == 2) {
    m.outer = m.inner = true;
    m.outer_vlan = p.tags[0].vlan;
    m.inner_vlan = p.tags[1].vlan;
    // Outer and inner ranges together build no list.
    if (p.outer_range_count == 0 || p.inner_range_count == 0) {
      m.ranges[0] = p.outer_ranges;
      m.counts[0] = p.outer_range_count;
      m.ranges[1] = p.inner_ranges;
      m.counts[1] = p.inner_range_count;
    }
  }
  for (uint32_t k = 0; k < 2; k++)
    if (m.counts[k] > VLANEA_MAX_RANGES || m.ranges[k] == nullptr) m.counts[k] = 0;
  return m;
}

// A VLAN one tag can match: a routed sub-interface needs a real VLAN on its outer tag (not the priority tag 0),
// and the inner tag may be "any".
bool tag_ok(uint16_t vlan, vlan_place where, bool routed) {
  if (where == kInnerTag && vlan == VLANEA_VLAN_ANY) return true;
  if (vlan > kVlanLast) return false;
  return vlan != 0 || !(routed && (where == kOuterTag || where == kOuterRange));
}

bool range_ok(const eth_vlan_range_type &r, vlan_place where, bool routed) {
  if (r.low == r.high) return tag_ok(r.low, where, routed);
  return r.low != 0 && r.low < r.high && r.high <= kVlanLast;
}

bool overlap(uint16_t a_low, uint16_t a_high, uint16_t b_low, uint16_t b_high) {
  return a_low <= b_high && b_low <= a_high;
}

bool routed_type(uint32_t t) { return dnx_eth_plcy_l3_subintf_check(t); }

// The first VLAN of the record that no encapsulation allows, traced; false when there is none.
bool refused_vlan(uint32_t ifh, const matched &m, bool routed) {
  if (m.outer && !tag_ok(m.outer_vlan, kOuterTag, routed)) {
    // The reserved and priority VLANs of a routed sub-interface keep the point they always had.
    if (routed && (m.outer_vlan == 0 || dnx_ether_ea_is_reserved_vlan(m.outer_vlan) != 0))
      trace<tp::l3sub_invalid_outer_vlan>(ifh);
    else
      trace<tp::vlan_refused>(ifh, kOuterTag, m.outer_vlan, m.outer_vlan);
    return true;
  }
  if (m.inner && !tag_ok(m.inner_vlan, kInnerTag, routed)) {
    trace<tp::vlan_refused>(ifh, kInnerTag, m.inner_vlan, m.inner_vlan);
    return true;
  }
  for (uint32_t k = 0; k < 2; k++) {
    const vlan_place where = k == 0 ? kOuterRange : kInnerRange;
    for (uint32_t e = 0; e < m.counts[k]; e++) {
      const eth_vlan_range_type &r = m.ranges[k][e];
      if (range_ok(r, where, routed)) continue;
      trace<tp::vlan_refused>(ifh, where, r.low, r.high);
      return true;
    }
  }
  return false;
}

// Two entries of one list that match the same VLAN, traced; false when the list's entries are apart.
bool overlaps_itself(uint32_t ifh, const matched &m) {
  for (uint32_t k = 0; k < 2; k++) {
    std::vector<eth_vlan_range_type> sorted(m.ranges[k], m.ranges[k] + m.counts[k]);
    std::sort(sorted.begin(), sorted.end(),
              [](const eth_vlan_range_type &a, const eth_vlan_range_type &b) { return a.low < b.low; });
    for (size_t e = 1; e < sorted.size(); e++) {
      if (sorted[e].low > sorted[e - 1].high) continue;
      trace<tp::vlan_range_overlap>(ifh, k, sorted[e].low, sorted[e].high, ifh);
      return true;
    }
  }
  return false;
}

// The range objects of the store and of the batch's earlier sub-interfaces, listed once when a range asks.
class taken_ranges {
 public:
  // The object another owner holds on one of the members that overlaps one of the record's ranges, traced;
  // false when there is none.
  bool clash(uint32_t ifh, const matched &m, const std::vector<uint32_t> &members) {
    for (uint32_t k = 0; k < 2; k++)
      for (uint32_t e = 0; e < m.counts[k]; e++) {
        const eth_vlan_range_type &r = m.ranges[k][e];
        if (r.low == r.high) continue;  // a single VLAN makes no range object
        load();
        for (const vlanea_range_ref &t : refs_) {
          if (t.inner != k || t.owner == ifh || !overlap(t.low, t.high, r.low, r.high)) continue;
          if (std::find(members.begin(), members.end(), t.member) == members.end()) continue;
          trace<tp::vlan_range_overlap>(ifh, k, r.low, r.high, t.owner);
          return true;
        }
      }
    return false;
  }
  // The record's ranges as the batch's later sub-interfaces see them.
  void take(uint32_t ifh, const matched &m, const std::vector<uint32_t> &members) {
    for (uint32_t k = 0; k < 2; k++)
      for (uint32_t e = 0; e < m.counts[k]; e++) {
        const eth_vlan_range_type &r = m.ranges[k][e];
        if (r.low == r.high) continue;
        for (uint32_t member : members)
          refs_.push_back({member, r.low, r.high, static_cast<uint8_t>(k), ifh});
      }
  }

 private:
  void load() {
    if (loaded_) return;
    loaded_ = true;
    std::vector<vlanea_range_ref> stored;
    vlanea_range_objects(stored);
    refs_.insert(refs_.begin(), stored.begin(), stored.end());
  }
  bool loaded_ = false;
  std::vector<vlanea_range_ref> refs_;
};

}  // namespace

void vlanea_vlan_check(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       const uint8_t *which, uint32_t *status) {
  if (!dnx_eth_plcy_subintf_check(intf_type) || ifhs == nullptr || plcys == nullptr || status == nullptr) return;
  const bool routed = routed_type(intf_type);
  taken_ranges taken;
  std::vector<uint32_t> members;
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0 || (which != nullptr && which[i] == 0) || !dnx_eth_plcy_valid(plcys[i])) continue;
    const matched m = matched_of(plcys[i]);
    if (refused_vlan(ifhs[i], m, routed) || overlaps_itself(ifhs[i], m)) {
      status[i] = CERR_POSIX_EINVAL;
      continue;
    }
    if (!vlanea_range_members(intf_type, plcys[i].parent, base_mbrs != nullptr ? &base_mbrs[i] : nullptr, members))
      continue;
    if (taken.clash(ifhs[i], m, members)) {
      status[i] = CERR_POSIX_EINVAL;
      continue;
    }
    taken.take(ifhs[i], m, members);
  }
}

uint32_t vlanea_range_objects(std::vector<vlanea_range_ref> &out) {
  out.clear();
  ofa::object<dpa_l2vlanrange> o;
  if (!o) return CERR_POSIX_ENOMEM;
  int rc = dpa_l2vlanrange_get_first(o.get());
  for (; rc == 0; rc = dpa_l2vlanrange_get_next(o.get())) {
    dpa_l2vlanrange_key key{};
    vlanea_range_ref r{};
    dpa_l2vlanrange_get_key(o.get(), &key);
    dpa_l2vlanrange_get_owner_intf(o.get(), &r.owner);
    r.member = static_cast<uint32_t>(key.range & 0xffffffff);
    r.low = static_cast<uint16_t>(key.range >> 32);
    r.high = static_cast<uint16_t>(key.range >> 48);
    r.inner = key.inner;
    try {
      out.push_back(r);
    } catch (const std::bad_alloc &) {
      rc = CERR_POSIX_ENOMEM;
      break;
    }
  }
  if (static_cast<uint32_t>(rc) == DPA_RC_NOT_FOUND) return 0;
  trace<tp::range_walk_failed>(rc, out.size());
  return static_cast<uint32_t>(rc);
}

void vlanea_range_release(uint32_t owner, const std::vector<vlanea_range_ref> &objects,
                          const std::vector<vlanea_range_ref> &keep) {
  for (const vlanea_range_ref &r : objects) {
    if (r.owner != owner || owner == 0) continue;
    const auto same = [&r](const vlanea_range_ref &k) {
      return k.member == r.member && k.low == r.low && k.high == r.high && k.inner == r.inner;
    };
    if (std::any_of(keep.begin(), keep.end(), same)) continue;
    const uint64_t range = static_cast<uint64_t>(r.low) | (static_cast<uint64_t>(r.high) << 16) | (1ull << 32);
    const uint32_t rc = dnx_eth_ea_vlan_range_handle_delete(&r.member, 1, range, 0, 0, 0, r.inner, owner);
    trace<tp::range_released>(owner, r.member, (static_cast<uint32_t>(r.high) << 16) | r.low, r.inner, rc);
  }
}
