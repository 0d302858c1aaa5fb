// L2 interfaces of sub-interfaces: the encapsulation as match criteria and VLAN match lists, the VLAN rewrite as
// ingress and egress rewrite records, the per-port VLAN-range objects of a range encapsulation, and the l2intf
// objects of the create road.
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

// Turns the decoded policy of each sub-interface into hardware-facing l2intf objects and the
// VLAN-range objects they rely on. l2intf_create first collects port data, rewrite records and
// match lists into one l2intf_work per entry, then creates the ranges, then submits all objects in
// one batch. An entry whose status becomes nonzero drops out of the later steps but keeps its
// index. Range objects are keyed by port, VLAN bounds and inner flag, not by sub-interface, so
// creation and release compare the recorded owner. Match-list entries are written and read as raw
// bytes, which is why the layouts are asserted here.
static_assert(sizeof(l2intf_match_encap_list) == 772 && offsetof(l2intf_match_encap_list, count) == 768 &&
                  offsetof(l2intf_match_encap_list, any_range) == 769,
              "match list: 64 entries of 12 bytes, count at 768, any-range byte at 769");
static_assert(sizeof(ofa_rewrite_info) == 12 && offsetof(ofa_rewrite_info, vlan1) == 2 &&
                  offsetof(ofa_rewrite_info, vlan2) == 4 && offsetof(ofa_rewrite_info, tpid) == 8,
              "rewrite record: code, VLAN 1 at 2, VLAN 2 at 4, TPID at 8");
static_assert(sizeof(dpa_tmport_key) == 24 && offsetof(dpa_tmport_key, for_etm_rcy) == 16,
              "TM-port key: ifh, 0, 0, ETM flag at 16");

namespace {

using namespace vlanea;

constexpr uint32_t kRwNotSupported = 95;
constexpr uint32_t kEncapPresent = 0x1, kEncapVlan4095 = 0x4, kEncapExact = 0x20;
constexpr uint32_t kValidL2Proto = 0x10, kValidRewrite = 0x100;
constexpr uint32_t kEtypeDot1qTunnel = 1;
constexpr uint32_t kListEntries = 64;

bool replaying() { return REPLAY_FLAG != 0; }
bool l2_flag(const eth_intf_policy_ext_type &p) { return (p.flags & 0x2) != 0; }

// One entry of a match list: {low, high, range flag, TPID}.
void put_entry(l2intf_match_encap_list &l, uint32_t i, uint16_t low, uint16_t high, uint32_t range, uint32_t tpid) {
  // Entry i starts at byte i * 12, so entry 2 fills bytes 24 to 35: low at 0, high at 2, range
  // flag at 4 and TPID at 8 within it. The index is not checked here, so callers must keep it
  // below 64.
  uint8_t *e = &l.entries[i * 12];
  memcpy(e, &low, 2);
  memcpy(e + 2, &high, 2);
  memcpy(e + 4, &range, 4);
  memcpy(e + 8, &tpid, 4);
}
uint64_t entry_range_arg(const l2intf_match_encap_list &l, uint32_t i) {
  uint64_t v = 0;
  // Reads low, high and the range flag as one word. On a little-endian host low lands in bits
  // 0-15, high in 16-31 and the flag from 32 up, so 100-200 with the flag set gives
  // 0x0000000100C80064.
  memcpy(&v, &l.entries[i * 12], 8);
  return v;
}
uint32_t entry_tpid(const l2intf_match_encap_list &l, uint32_t i) {
  uint32_t v = 0;
  memcpy(&v, &l.entries[i * 12 + 8], 4);
  return v;
}

void single_entry(l2intf_match_encap_list &l, uint16_t vlan, uint32_t tpid) {
  // High and the range flag are 0, so each_range passes over such an entry and no range object is
  // made for it. any_range is not written, so the list must arrive zeroed.
  put_entry(l, 0, vlan, 0, 0, tpid);
  l.count = 1;
}

// The list of a sub-interface's ranges (the caller has checked the count against the list).
void range_list(l2intf_match_encap_list &l, const eth_vlan_range_type *ranges, uint32_t n, uint32_t tpid) {
  bool any = false;
  for (uint32_t i = 0; i < n; i++) {
    // A range whose ends are equal counts as a single VLAN. For 100-100 and 200-299 the flags are
    // 0 and 1 and any_range becomes 1, so just the second gets a range object.
    const bool range = ranges[i].low != ranges[i].high;
    put_entry(l, i, ranges[i].low, ranges[i].high, range ? 1 : 0, tpid);
    any = any || range;
  }
  l.count = static_cast<uint8_t>(n);
  l.any_range = any ? 1 : 0;
}

// A dot1ad outer tag under a port that tunnels dot1q cannot be told apart from the port's own tag.
uint32_t dot1ad_check(uint32_t ifh, const eth_intf_policy_ext_type &p, uint32_t kind, uint16_t tunnel) {
  // Looks at the first tag alone, so the caller must already know that there is at least one tag.
  if (kind != kEtypeDot1qTunnel || p.tags[0].tpid != kTpidDot1ad) return 0;
  VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][dot1ad is not supported when dot1q 0x%x already there]",
               "dnx_ether_ea_get_encap_info", static_cast<unsigned long>(ifh), tunnel);
  eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_error, 3, "dot1ad is not supported when tunneling dot1q ethertype",
             static_cast<unsigned>(tunnel), "is already there. Please unconfigure this failed conf");
  return CERR_POSIX_EINVAL;
}

// The parts of a range argument {low, high, range flag}.
struct range_parts {
  uint16_t low, high;
  uint32_t flag;
  // Callers unpack this with structured bindings, so the declaration order low, high, flag must
  // stay. The argument 0x0000000100C80064 gives 100, 200 and 1.
  explicit range_parts(uint64_t range)
      : low(range & 0xffff), high((range >> 16) & 0xffff), flag(static_cast<uint32_t>(range >> 32)) {}
};

uint64_t range_key(uint64_t range, uint32_t member) {
  // Repacks the range for the object key: member in bits 0-31, low in 32-47, high in 48-63. Low
  // 100, high 200 and member 0x10 give 0x00C8006400000010. The range flag is dropped, so it does
  // not matter whether a caller set it.
  const uint64_t low = range & 0xffff, high = (range >> 16) & 0xffff;
  return (low << 32) | (high << 48) | member;
}

// One immediate l2vlanrange call; the transaction id of the write into *trans. A create records its owner.
uint32_t range_object(uint32_t member, uint64_t npu_mask, uint64_t range, uint32_t inner, uint32_t owner,
                      bool with_fields, int (*call)(dpa_l2vlanrange *), uint64_t *trans) {
  ofa::object<dpa_l2vlanrange> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2vlanrange_key key{};
  key.range = range_key(range, member);
  key.inner = static_cast<uint8_t>(inner);
  dpa_l2vlanrange_set_key(o.get(), key);
  // A delete passes false here and sends the key alone. Create and update also need the mask and
  // the port reference.
  if (with_fields) {
    dpa_l2vlanrange_set_npu_mask(o.get(), npu_mask);
    dpa_l2vlanrange_set_l2port_refkey(o.get(), member);
    // Owner 0 means that no owner is written, which is what an update passes because it changes
    // just the mask.
    if (owner != 0) dpa_l2vlanrange_set_owner_intf(o.get(), owner);
  }
  const uint32_t rc = static_cast<uint32_t>(call(o.get()));
  *trans = 0;
  // The transaction id is fetched whether or not the call succeeded, so that failures can be
  // traced with it too. It stays 0 when the object supplies none.
  dpa_l2vlanrange_get_trans_id(o.get(), trans);
  return rc;
}

bool exists_rc(uint32_t rc) { return rc == DPA_RC_EXISTS || rc == DPA_RC_EXISTS_ALT; }

// Calls f(inner flag, range argument, TPID word) for each entry of the two lists that is a range, outer list first,
// until f answers false; false when it did.
template <class F>
bool each_range(const l2intf_match_encap_list *outer, const l2intf_match_encap_list *inner, F &&f) {
  // The index in this array doubles as the inner flag handed to f: 0 for the outer list, 1 for the
  // inner.
  const l2intf_match_encap_list *lists[2] = {outer, inner};
  for (uint32_t in = 0; in < 2; in++) {
    const l2intf_match_encap_list *l = lists[in];
    if (l == nullptr || l->any_range == 0) continue;
    // The count is a byte and could exceed the array, so it is capped at the 64 entries the list
    // holds.
    const uint32_t n = l->count < kListEntries ? l->count : kListEntries;
    for (uint32_t e = 0; e < n; e++) {
      const uint64_t range = entry_range_arg(*l, e);
      // The upper 32 bits are the range flag, so single VLANs mixed in with the ranges are passed
      // over.
      if ((range >> 32) != 0 && !f(in, range, entry_tpid(*l, e))) return false;
    }
  }
  return true;
}

}  // namespace

// Decides on which ports a range must exist. False means that there is none, which the callers
// take as nothing to do and not as an error; out is then left unchanged.
bool vlanea_range_members(uint32_t intf_type, uint32_t parent, const eth_ea_ul_mbrs_type *mbrs,
                          std::vector<uint32_t> &out) {
  // Here the parent itself is the one key, even for a bundle, so a change of bundle members does
  // not change which range objects exist.
  if (intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || dnx_ether_ea_is_j2()) {
    out.assign(1, parent);
    return true;
  }
  // Otherwise a bundle needs one object per member port. With no members there is nothing to key a
  // range by.
  if (intf_type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE && mbrs != nullptr && mbrs->count != 0 && mbrs->ifhs != nullptr) {
    out.assign(mbrs->ifhs, mbrs->ifhs + mbrs->count);
    return true;
  }
  return false;
}

// A zero return with *owner at 0 means that the range exists but names no owner. A nonzero return
// means that the lookup failed, and *owner is 0 then as well, so callers must test the return
// value first.
uint32_t vlanea_range_owner(uint32_t member, uint64_t range, uint32_t inner, uint32_t *owner) {
  *owner = 0;
  ofa::object<dpa_l2vlanrange> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2vlanrange_key key{};
  key.range = range_key(range, member);
  key.inner = static_cast<uint8_t>(inner);
  dpa_l2vlanrange_set_key(o.get(), key);
  if (const int rc = dpa_l2vlanrange_get(o.get()); rc != 0) return static_cast<uint32_t>(rc);
  dpa_l2vlanrange_get_owner_intf(o.get(), owner);
  return 0;
}

void vlanea_range_wanted(uint32_t intf_type, uint32_t parent, const l2intf_match_encap_list *outer,
                         const l2intf_match_encap_list *inner, const eth_ea_ul_mbrs_type *mbrs,
                         std::vector<vlanea_range_ref> &out) {
  // Cleared before the member check, so a sub-interface without ranges yields an empty list
  // instead of the previous caller's entries.
  out.clear();
  std::vector<uint32_t> members;
  if (!vlanea_range_members(intf_type, parent, mbrs, members)) return;
  each_range(outer, inner, [&](uint32_t in, uint64_t range, uint32_t) {
    const range_parts r(range);
    // One reference per range and member: two ranges on a bundle of three members give six when
    // ranges are keyed by member port.
    for (uint32_t m : members) out.push_back({m, r.low, r.high, static_cast<uint8_t>(in), 0});
    return true;
  });
}

// Not every path writes every output. The caller must pass zeroed lists and preset the criteria
// and the interface type, because some tag cases leave them as they came. collect_one presets
// criteria 0 and type 1.
uint32_t dnx_ether_ea_get_encap_info(uint32_t ifh, const eth_intf_policy_ext_type *plcy,
                                     l2intf_match_encap_list *outer, l2intf_match_encap_list *inner,
                                     uint32_t *criteria, uint32_t *inner_any, uint32_t *exact, uint32_t *l2_intf_type,
                                     uint32_t port_update) {
  static constexpr const char *kFn = "dnx_ether_ea_get_encap_info";
  if (plcy == nullptr || outer == nullptr || inner == nullptr || criteria == nullptr || inner_any == nullptr ||
      exact == nullptr || l2_intf_type == nullptr)
    return CERR_POSIX_EINVAL;
  const eth_intf_policy_ext_type &p = *plcy;
  // The counts come from the host's decoder: a list holds 64 entries, and an outer list built from ranges may
  // need one more for the VLAN-4095 entry.
  const uint32_t n_outer = p.outer_range_count, n_inner = p.inner_range_count;
  // Checked before any list is written, because range_list does no bounds check. A nonzero count
  // also needs its array.
  if (n_outer > VLANEA_MAX_RANGES || n_inner > VLANEA_MAX_RANGES || (n_outer != 0 && p.outer_ranges == nullptr) ||
      (n_inner != 0 && p.inner_ranges == nullptr)) {
    trace<tp::vlan_range_count_refused>(ifh, n_outer, n_inner);
    return CERR_POSIX_EINVAL;
  }
  uint32_t kind = 0;
  uint16_t tunnel = 0;
  if (int rc = ifh_2_etype(p.parent, &kind, &tunnel); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to get etype]", kFn, static_cast<unsigned long>(ifh));
    trace<tp::encap_etype_failed>(p.parent, rc);
    return CERR_POSIX_EINVAL;
  }
  // Without an encapsulation the function ends here, with the lists, inner_any and exact still as
  // the caller set them.
  if ((p.encap & kEncapPresent) == 0) {
    *l2_intf_type = 0;
    *criteria = 0;
    return 0;
  }
  // The parent's port field is written just when the caller asks for it and no replay is running.
  // The other outputs do not depend on this.
  const bool touch_port = port_update != 0 && !replaying();
  // The tag count picks the criteria: no tags give 2, one tag of the default TPID gives 8, one
  // specific VLAN gives 3 and two tags give 4. Criteria 3 and 4 are the values that have their
  // match lists built further down.
  switch (p.tag_count) {
    case 0:
      if (touch_port)
        if (uint32_t rc = dnx_ether_ea_bcmdpa_update_port_field(p.parent, 4); rc != 0) return rc;
      *l2_intf_type = 3;
      *criteria = 2;
      break;
    case 1:
      if (p.tags[0].tpid == kTpidDefault) {
        if (touch_port)
          if (uint32_t rc = dnx_ether_ea_bcmdpa_update_port_field(p.parent, 6); rc != 0) return rc;
        *l2_intf_type = 2;
        *criteria = 8;
        put_entry(*outer, 0, 0, 0, 0, 0xffff);
      } else if (p.tags[0].vlan == VLANEA_VLAN_ANY) {
        // The criteria keep the caller's preset. With collect_one's 0 neither list-building branch
        // below runs.
        trace<tp::encap_vlan_any>(ifh);
      } else {
        *criteria = 3;
      }
      if (uint32_t rc = dot1ad_check(ifh, p, kind, tunnel); rc != 0) return rc;
      break;
    case 2:
      // Checked before the criteria are set, so a refused pair of tags leaves them at the preset.
      if (uint32_t rc = dot1ad_check(ifh, p, kind, tunnel); rc != 0) return rc;
      *criteria = 4;
      break;
    default:
      break;
  }
  *exact = ((p.encap & kEncapExact) != 0 || !l2_flag(p)) ? 1 : 0;

  bool outer_from_ranges = false;
  if (*criteria == 4) {
    // With two tags, a tunnel ethertype on the port replaces the TPID of the outer tag. With one
    // tag, the branch for criteria 3 keeps the tag's own TPID.
    const uint32_t outer_tpid = kind != 0 ? tunnel : p.tags[0].tpid;
    if (n_outer == 0 && n_inner == 0) {
      single_entry(*outer, p.tags[0].vlan, outer_tpid);
      single_entry(*inner, p.tags[1].vlan, p.tags[1].tpid);
    } else if (n_inner == 0) {
      range_list(*outer, p.outer_ranges, n_outer, outer_tpid);
      single_entry(*inner, p.tags[1].vlan, p.tags[1].tpid);
      // Remembered because the VLAN-4095 entry is added just to an outer list that was built from
      // ranges.
      outer_from_ranges = true;
    } else if (n_outer == 0) {
      single_entry(*outer, p.tags[0].vlan, outer_tpid);
      range_list(*inner, p.inner_ranges, n_inner, p.tags[1].tpid);
    }
  } else if (*criteria == 3) {
    if (n_outer == 0) {
      single_entry(*outer, p.tags[0].vlan, p.tags[0].tpid);
    } else {
      range_list(*outer, p.outer_ranges, n_outer, p.tags[0].tpid);
      outer_from_ranges = true;
    }
  }
  // The extra entry goes behind the last range: with three outer ranges it takes index 3 and the
  // count becomes 4. The count test keeps the write inside the 64 entries.
  if (outer_from_ranges && (p.encap & kEncapVlan4095) != 0 && outer->count < kListEntries) {
    put_entry(*outer, outer->count, 4095, 0, 0, 0xffff);
    outer->count++;
    if (touch_port)
      if (uint32_t rc = dnx_ether_ea_bcmdpa_update_port_field(p.parent, 6); rc != 0) {
        trace<tp::encap_port_update_failed>(ifh, rc);
        return rc;
      }
  }
  *inner_any = (p.tag_count == 2 && p.tags[1].vlan == VLANEA_VLAN_ANY) ? 1 : 0;
  return 0;
}

uint32_t dnx_eth_ea_sub_intf_get_rw_profile(uint32_t ifh, const eth_intf_policy_ext_type *plcy,
                                            ofa_rewrite_info *ingress, ofa_rewrite_info *egress) {
  if (plcy == nullptr || ingress == nullptr || egress == nullptr) return CERR_POSIX_EINVAL;
  *ingress = ofa_rewrite_info{};
  *egress = ofa_rewrite_info{};
  const eth_intf_policy_ext_type &p = *plcy;
  // No rewrite configured is a success with both records zeroed, so the caller can put them into
  // the object unchanged.
  if ((p.valid_mask & kValidRewrite) == 0) return 0;
  uint32_t kind = 0;
  uint16_t tunnel = 0;
  if (ifh_2_etype(p.parent, &kind, &tunnel) != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to get etype]", "dnx_eth_ea_sub_intf_get_rw_profile",
                 static_cast<unsigned long>(ifh));
    return CERR_POSIX_EINVAL;
  }
  // Here just the dot1q tunnel kind replaces the TPID, whereas the two-tag match list takes the
  // tunnel value for any nonzero kind.
  const uint32_t match_tpid = kind == kEtypeDot1qTunnel ? tunnel : p.tags[0].tpid;
  const uint32_t exact =
      (p.tag_count == 1 && p.tags[0].tpid == kTpidDefault) ? 1 : ((p.encap & kEncapExact) != 0 ? 1 : 0);
  const uint32_t pops = p.rewrite_pops, pushes = p.rewrite_pushes;
  // The code holds the tags removed in the high four bits and the tags added in the low four. Pop
  // 1 and push 2 give 0x12 on ingress.
  ingress->op = static_cast<uint8_t>((pops << 4) | pushes);
  if (pushes != 0) {
    ingress->vlan1 = p.push_tags[0].vlan;
    ingress->tpid = p.push_tags[0].tpid;
    if (pushes == 2) ingress->vlan2 = p.push_tags[1].vlan;
  }
  // Egress reverses ingress, so the counts change places and 0x12 becomes 0x21. What ingress
  // popped must be pushed back, hence the VLANs and TPID come from the matched tags and not from
  // push_tags.
  egress->op = static_cast<uint8_t>((pushes << 4) | pops);
  if (pops != 0) {
    egress->vlan1 = p.tags[0].vlan;
    egress->tpid = match_tpid;
    if (pops == 2) egress->vlan2 = p.tags[1].vlan;
  }
  // Nonzero means that the platform supports the combination. Both records are already filled by
  // now, so on a refusal the return code is what tells the caller not to use them.
  if (syspro_config_get_is_rw_supported(p.tag_count, pushes, pops, tunnel, ingress->tpid, exact) != 0) return 0;
  char name[32];
  dnx_eth_ea_rewrite_type_string(name, ingress->op, static_cast<uint16_t>(ingress->tpid));
  char text[1024];
  snprintf(text, sizeof text,
           "%s rewrite is not supported on this interface [ifh 0x%x] with encap tpid %x matching %d tags, [exact %d]. "
           "Please revert this config",
           name, ifh, match_tpid, p.tag_count, exact);
  eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_config_error, 3, text);
  return kRwNotSupported;
}

uint32_t vlan_range_upd(uint32_t member, uint64_t npu_mask, uint16_t low, uint16_t high, uint32_t inner) {
  // Zero is no valid value for any of these four, so nothing is sent when one of them is missing.
  if (member == 0 || npu_mask == 0 || low == 0 || high == 0) {
    trace<tp::vlan_range_upd_bad_args>(member, npu_mask, low, high, inner);
    return CERR_POSIX_EINVAL;
  }
  uint64_t trans = 0;
  // Packs the bounds the way range_key expects them, so 100 and 200 give 0xC80064. The range flag
  // stays 0 because the key ignores it.
  const uint64_t range = static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 16);
  const uint32_t rc = range_object(member, npu_mask, range, inner, 0, true, dpa_l2vlanrange_update, &trans);
  trace<tp::vlan_range_updated>(member, npu_mask, low, high, inner, trans, rc);
  return rc;
}

// Tries every member even after a failure and returns the first error. If the second of three
// ports fails, the third is still attempted and the second's code comes back. *made counts just
// the objects this call newly created.
uint32_t dnx_eth_ea_vlan_range_handle_create(const uint32_t *members, uint32_t count, uint64_t range, uint32_t tpid,
                                             uint32_t update, uint64_t npu_mask, uint32_t inner, uint32_t owner,
                                             uint32_t *made) {
  (void)tpid;
  // Cleared ahead of the early return, so the caller never reads a stale count.
  if (made != nullptr) *made = 0;
  if (members == nullptr || count == 0) return 0;
  const auto [low, high, flag] = range_parts(range);
  const bool gen2 = dnx_ether_ea_is_j2();
  uint32_t first = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t member = members[i];
    trace<tp::vlan_range_create>(member, low, high, flag);
    uint64_t mask = npu_mask;
    if (!gen2) {
      // The passed mask is not used on this path; each member's own is looked up. It starts at 0,
      // so a failed lookup that leaves it there is refused by the argument check below.
      mask = 0;
      if (int rc = ifh_2_npu_mask(member, &mask); rc != 0) trace<tp::vlan_range_mask_failed>(i, member, rc);
    } else if (update != 0) {
      if (uint32_t rc = vlan_range_upd(member, mask, low, high, inner); rc != 0) {
        trace<tp::vlan_range_upd_failed>(member, rc, inner);
        if (first == 0) first = rc;
      }
      // An update changes the mask of an object that exists already. It creates nothing and does
      // not raise *made, so a later undo does not delete that object.
      continue;
    }
    // Stands as the result when the arguments are refused below.
    uint32_t rc = CERR_POSIX_EINVAL;
    if (low != 0 && high != 0 && member != 0 && mask != 0) {
      uint64_t trans = 0;
      // When the range exists and already belongs to owner, the error is cleared but *made is not
      // raised. An undo then leaves the older object in place. Owner 0 never matches in this way.
      rc = range_object(member, mask, range, inner, owner, true, dpa_l2vlanrange_create, &trans);
      trace<tp::vlan_range_created>(member, mask, low, high, inner, trans, rc);
      // The port already holds the range: done when it is this interface's own (made before a restart), refused
      // when another's.
      if (uint32_t holder = 0; exists_rc(rc) && vlanea_range_owner(member, range, inner, &holder) == 0 &&
                               holder == owner && owner != 0)
        rc = 0;
      else if (rc == 0 && made != nullptr)
        (*made)++;
    } else {
      trace<tp::vlan_range_bad_args>(member, mask, low, high, inner);
    }
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

uint32_t dnx_eth_ea_vlan_range_handle_delete(const uint32_t *members, uint32_t count, uint64_t range, uint32_t tpid,
                                             uint32_t update, uint64_t npu_mask, uint32_t inner, uint32_t owner) {
  (void)tpid;
  // Null members count as nothing to release, so the call succeeds.
  if (members == nullptr) return 0;
  const auto [low, high, flag] = range_parts(range);
  const bool gen2 = dnx_ether_ea_is_j2();
  uint32_t first = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t member = members[i];
    trace<tp::vlan_range_delete>(member, low, high, flag);
    if (gen2 && update != 0) {
      // A failed mask update is traced but does not reach the return value. The object itself
      // stays, since this path changes just its mask.
      if (uint32_t rc = vlan_range_upd(member, npu_mask, low, high, inner); rc != 0)
        trace<tp::vlan_range_del_upd_failed>(member, rc, inner);
      continue;
    }
    // No object can have been made for such a range (the create refuses it): nothing to release.
    if (low == 0 || high == 0 || member == 0) {
      trace<tp::vlan_range_del_bad_args>(member, low, high, inner);
      continue;
    }
    // Ranges are keyed by port: the same key may be another sub-interface's, which only its owner releases (one
    // that names no owner was made before owners were recorded, and goes).
    uint32_t holder = 0;
    // The delete is held back just when the lookup succeeds and names another owner. If the lookup
    // fails, the delete is still sent and its own result decides.
    if (const uint32_t rc = vlanea_range_owner(member, range, inner, &holder);
        rc == 0 && holder != 0 && holder != owner) {
      trace<tp::vlan_range_not_owned>(member, low, high, inner, holder);
      continue;
    }
    uint64_t trans = 0;
    const uint32_t rc = range_object(member, npu_mask, range, inner, 0, false, dpa_l2vlanrange_delete, &trans);
    trace<tp::vlan_range_deleted>(member, low, high, inner, rc);
    // ofa::delete_rc decides which results count as failures. The first of these is kept while the
    // loop goes on, so one bad port does not keep the others from being released.
    if (const uint32_t counted = ofa::delete_rc(rc); counted != 0 && first == 0) first = counted;
  }
  return first;
}

uint32_t sub_intf_vlan_range_create(uint32_t intf_type, uint32_t ifh, uint32_t parent,
                                    const l2intf_match_encap_list *outer, const l2intf_match_encap_list *inner,
                                    const eth_ea_ul_mbrs_type *mbrs, uint32_t update, uint64_t npu_mask) {
  std::vector<uint32_t> members;
  // No ports to key by means no range objects are needed, which counts as success.
  if (!vlanea_range_members(intf_type, parent, mbrs, members)) return 0;
  // What this call created, so that a failure takes back exactly that, newest first.
  struct made {
    uint32_t member;
    uint64_t range;
    uint32_t tpid;
    uint32_t inner;
  };
  std::vector<made> created;
  uint32_t failed = 0, failed_inner = 0;
  each_range(outer, inner, [&](uint32_t in, uint64_t range, uint32_t tpid) {
    for (uint32_t member : members) {
      // Members are passed one at a time so that made_now tells exactly which port gained an
      // object. A single call for all members would return just a total.
      uint32_t made_now = 0;
      const uint32_t rc =
          dnx_eth_ea_vlan_range_handle_create(&member, 1, range, tpid, update, npu_mask, in, ifh, &made_now);
      if (rc != 0) {
        failed = rc;
        failed_inner = in;
        // Stops the whole walk: later members, later ranges and the inner list are not tried,
        // since everything made so far is about to be taken back.
        return false;
      }
      // Zero for updates and for ranges this interface already owned, so neither is undone. If
      // port A gets 100-200 and port B then fails, just A's object is in the list.
      if (made_now != 0) created.push_back({member, range, tpid, in});
    }
    return true;
  });
  if (failed == 0) return 0;
  if (failed_inner == 0)
    trace<tp::vlan_range_outer_failed>(ifh, failed);
  else
    trace<tp::vlan_range_inner_failed>(ifh, failed);
  if (failed == VLANEA_RC_NO_MORE_RANGES) {
    char text[512];
    snprintf(text, sizeof text,
             "vlan-range configured exceeded the supported limit, please revert the config of ifh:0x%x to recover "
             "and ensure vlan-range configured is within supported limit",
             ifh);
    eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_config_error, 3, text);
  }
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    // Update is passed as 0 so that the objects are deleted and not just given a new mask. A
    // failed undo is traced, and the caller still receives the error that started it.
    if (uint32_t rc = dnx_eth_ea_vlan_range_handle_delete(&it->member, 1, it->range, it->tpid, 0, npu_mask, it->inner,
                                                          ifh);
        rc != 0) {
      if (it->inner == 0)
        trace<tp::vlan_range_outer_undo_failed>(ifh, rc);
      else
        trace<tp::vlan_range_inner_undo_failed>(ifh, rc);
    }
  }
  return failed;
}

namespace {

// What l2intf_create collects per sub-interface before it builds any object.
struct l2intf_work {
  // The unit, core and pp_port are filled for physical sub-interfaces; for the others they stay 0.
  uint8_t unit = 0, core = 0;
  uint16_t pp_port = 0;
  // Starting zeroed matters: the list builders do not reset every field, any_range among them.
  l2intf_match_encap_list outer{}, inner{};
  ofa_rewrite_info ingress{}, egress{};
  uint32_t criteria = 0, inner_any = 0, exact = 0, l2_intf_type = 1;
  uint64_t parent_mask = 0;
  uint32_t parent_gport = 0;
  uint16_t sys_port = 0, vsi = 0;
};

bool physical_sub(uint32_t t) { return t == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || t == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL; }

// Step 2 for one sub-interface: its first failure is its status.
uint32_t collect_one(uint32_t intf_type, uint32_t ifh, const eth_intf_policy_ext_type &p, l2intf_work &w) {
  // Used for two lookups: the parent gives the NPU mask and gport, the sub-interface its own
  // system port and VSI.
  dpa_pidb_ifinfo info{};
  if (int rc = dpa_ifh_2_ifinfo(p.parent, 0, 0, &info); rc != 0) {
    trace<tp::l2intf_parent_pidb_failed>(p.parent, rc);
    return static_cast<uint32_t>(rc);
  }
  w.parent_mask = info.npu_mask;
  w.parent_gport = info.gport;
  // Reset so that nothing from the parent's answer can pass for the sub-interface's own.
  info = dpa_pidb_ifinfo{};
  if (int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
    trace<tp::l2intf_pidb_failed>(ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  w.sys_port = static_cast<uint16_t>(dpa_ifinfo_sys_port_id(&info));
  // Just the low 16 bits of rif are kept, so 0x12345 becomes 0x2345.
  w.vsi = static_cast<uint16_t>(info.rif & 0xffff);
  if (uint32_t rc = dnx_eth_ea_sub_intf_get_rw_profile(ifh, &p, &w.ingress, &w.egress); rc != 0) {
    trace<tp::l2intf_rewrite_failed>(ifh, rc);
    return rc;
  }
  w.criteria = 0;
  w.l2_intf_type = 1;
  // The final 1 lets this call write the parent's port field, so collecting is not a read-only
  // step. It follows the rewrite check so that an unsupported rewrite is refused before the port
  // is touched.
  if (uint32_t rc = dnx_ether_ea_get_encap_info(ifh, &p, &w.outer, &w.inner, &w.criteria, &w.inner_any, &w.exact,
                                                &w.l2_intf_type, 1);
      rc != 0) {
    trace<tp::l2intf_encap_failed>(ifh, rc);
    return rc;
  }
  // Overrides whatever type the encapsulation gave. It must follow the call above, which may write
  // the type itself.
  if (intf_type == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL || intf_type == ETHER_INTF_TYPE_L3_SUBIF_BUNDLE) w.l2_intf_type = 5;
  return 0;
}

// Builds one object from the collected data without further lookups of the interface. Returns null
// when the object cannot be allocated; otherwise the object goes to the caller, which hands it to
// the batch.
dpa_l2intf *l2intf_object(uint32_t intf_type, uint32_t ifh, const eth_intf_policy_ext_type &p, const l2intf_work &w,
                          uint32_t etm) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  if (o == nullptr) return nullptr;
  dpa_l2intf_set_key(o, ifh);
  dpa_l2intf_set_grid_alloc(o, 1);
  // The two L2 sub-interface types have levels of their own; all other types share the last one.
  const uint32_t rid = intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL        ? syspro_grid_get_l2_intf_subintf_lif_rid_level()
                       : intf_type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE ? syspro_grid_get_bdl_lif_rid_level()
                                                                 : syspro_grid_get_l2_lif_rid_level();
  dpa_l2intf_set_gport_id_lif_rid_level(o, rid);
  dpa_l2intf_set_npu_id(o, w.unit);
  dpa_l2intf_set_npu_mask(o, w.parent_mask);
  dpa_l2intf_set_parent_intf(o, p.parent);
  // The port id has two meanings: for a physical sub-interface it is the pp_port, accompanied by
  // the system port; for the others it is the parent's gport.
  if (physical_sub(intf_type)) {
    dpa_l2intf_set_l2_port_id(o, w.pp_port);
    dpa_l2intf_set_sys_port_id(o, w.sys_port);
  } else {
    dpa_l2intf_set_l2_port_id(o, w.parent_gport);
  }
  dpa_l2intf_set_core(o, w.core);
  dpa_l2intf_set_vsi(o, w.vsi);
  dpa_l2intf_set_match_encap_list(o, w.outer);
  dpa_l2intf_set_match_encap_list_inner(o, w.inner);
  dpa_l2intf_set_rewrite_info_ingress(o, w.ingress);
  dpa_l2intf_set_rewrite_info_egress(o, w.egress);
  dpa_l2intf_set_match_criteria(o, w.criteria);
  dpa_l2intf_set_l2_intf_type(o, w.l2_intf_type);
  dpa_l2intf_set_admin_up(o, p.admin_up);
  // Needs both the valid bit and at least one of the low three bits of l2_proto; otherwise the
  // forwarding protocol is left unset.
  if ((p.valid_mask & kValidL2Proto) != 0 && (p.l2_proto & 0x7) != 0) dpa_l2intf_set_l2intf_fwd_proto(o, 0x400);
  dpa_l2intf_set_exact_match(o, static_cast<uint8_t>(w.exact));
  dpa_l2intf_set_inner_any(o, static_cast<uint8_t>(w.inner_any));
  dpa_l2intf_set_efp_present(o, p.encap & kEncapPresent);
  dpa_l2intf_set_l2port_refkey(o, p.parent);
  // Exactly one of the two is set: create_opt for a physical sub-interface on this platform
  // outside a replay, l2port_ready in all other cases.
  if (dnx_ether_ea_is_j2() && !replaying() && physical_sub(intf_type))
    dpa_l2intf_set_create_opt(o, 1);
  else
    dpa_l2intf_set_l2port_ready(o, 1);
  if (intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL) {
    dpa_tmport_key key{};
    key.intf = p.parent;
    key.for_etm_rcy = static_cast<uint8_t>(etm);
    dpa_l2intf_set_tmport_refkey(o, key);
  }
  dpa_l2intf_set_gport_id_lif_v4uc(o, kNoGportLif);
  dpa_l2intf_set_gport_id_lif_v6uc(o, kNoGportLif);
  dpa_l2intf_set_gport_id_lif_l2frr(o, kNoGportLif);
  dpa_l2intf_set_free_grid_res(o, 1);
  return o;
}

// A sub-interface sent again in a replay may come with other ranges than it had before the restart: what it owns
// and its new lists no longer ask for goes (all it owns when it failed), so that no range outlives its config.
void replay_settle_ranges(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                          const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                          const std::vector<l2intf_work> &work, const uint32_t *status) {
  std::vector<vlanea_range_ref> objects, keep;
  // Listed once for the whole batch, after the ranges were created, so this batch's new ranges are
  // in it as well. They survive because keep names them.
  if (vlanea_range_objects(objects) != 0 || objects.empty()) return;
  for (uint32_t i = 0; i < count; i++) {
    if (!dnx_eth_plcy_valid(plcys[i])) continue;  // a record that did not decode touches nothing
    keep.clear();
    // For a failed entry keep stays empty, so nothing it owns is spared.
    if (status[i] == 0)
      vlanea_range_wanted(intf_type, plcys[i].parent, &work[i].outer, &work[i].inner,
                          base_mbrs != nullptr ? &base_mbrs[i] : nullptr, keep);
    vlanea_range_release(ifhs[i], objects, keep);
  }
}

}  // namespace

// status is both input and output: entries that arrive nonzero are passed over, and each entry's
// first failure is stored there. The return value covers failures of the whole batch and the
// result of the extended-LIF update, so 0 does not mean that every entry succeeded.
uint32_t l2intf_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       const uint32_t *etm, uint32_t *status) {
  if (count == 0) return 0;
  if (ifhs == nullptr || plcys == nullptr || status == nullptr) return CERR_POSIX_EINVAL;
  std::vector<l2intf_work> work;
  std::vector<uint32_t> parents(count);
  try {
    // Each element carries two 772-byte match lists, so a large batch needs real memory. Failing
    // here leaves ports, ranges and objects untouched.
    work.resize(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < count; i++) parents[i] = plcys[i].parent;

  if (physical_sub(intf_type)) {
    std::vector<uint8_t> units(count), cores(count);
    std::vector<uint16_t> pp(count);
    std::vector<int32_t> rcs(count, 0), core_rcs(count, 0);
    // Holds pointers into the vectors above, which must keep their size until the call returns.
    dpa_fwdlib_unit_pp_bulk up{units.data(), pp.data(), rcs.data()};
    if (int rc = dpa_fwdlib_get_unit_pp_port_id_from_ifh_bulk(count, parents.data(), &up); rc != 0) {
      trace<tp::l2intf_unit_pp_failed>(rc);
      trace<tp::l2intf_collect_failed>(rc);
      return static_cast<uint32_t>(rc);
    }
    dpa_fwdlib_core_bulk cb{cores.data(), core_rcs.data()};
    if (int rc = dpa_fwdlib_get_core_from_ifh_bulk(count, parents.data(), &cb); rc != 0) {
      trace<tp::l2intf_core_failed>(rc);
      trace<tp::l2intf_collect_failed>(rc);
      return static_cast<uint32_t>(rc);
    }
    // A bulk call can succeed while single parents fail, so the per-entry codes are checked too.
    // An earlier status is kept, and the values copied for a failed entry are not used to build an
    // object.
    for (uint32_t i = 0; i < count; i++) {
      // A parent without port information fails its sub-interface.
      if (status[i] == 0 && (rcs[i] != 0 || core_rcs[i] != 0)) status[i] = CERR_POSIX_EINVAL;
      work[i].unit = units[i];
      work[i].pp_port = pp[i];
      work[i].core = cores[i];
    }
  }

  for (uint32_t i = 0; i < count; i++)
    if (status[i] == 0) status[i] = collect_one(intf_type, ifhs[i], plcys[i], work[i]);

  // Runs after every entry has been collected, since it needs the match lists and the parent's
  // mask. A range failure affects just its own entry.
  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0) continue;
    const eth_ea_ul_mbrs_type *mbrs = base_mbrs != nullptr ? &base_mbrs[i] : nullptr;
    if (uint32_t rc = sub_intf_vlan_range_create(intf_type, ifhs[i], parents[i], &work[i].outer, &work[i].inner,
                                                 mbrs, 0, work[i].parent_mask);
        rc != 0) {
      trace<tp::l2intf_vlan_range_failed>(ifhs[i], rc);
      status[i] = rc;
    }
  }
  // Placed before the batch, so it judges by the statuses as they stand after range creation; a
  // later object failure does not count here.
  if (replaying()) replay_settle_ranges(intf_type, count, ifhs, plcys, base_mbrs, work, status);

  {
    batch_builder b(0, ifhs, plcys, status);
    for (uint32_t i = 0; i < count; i++) {
      if (status[i] != 0) {
        // A failed entry still takes its place in the batch; without it the results of later
        // entries would land on the wrong status.
        b.skip();
        continue;
      }
      b.add(l2intf_object(intf_type, ifhs[i], plcys[i], work[i], etm != nullptr ? etm[i] : 0), OFA_BATCH_OP_CREATE);
    }
    // Must come before the extended-LIF update, which is handed the same status array and needs
    // the batch results in it.
    b.finish();
  }

  if ((intf_type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || intf_type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE) &&
      syspro_config_get_extended_lif_supported(dnx_ether_ea_get_rack(), 0) != 0) {
    std::vector<uint64_t> masks(count);
    std::vector<ofa_rewrite_info> ingress(count);
    for (uint32_t i = 0; i < count; i++) {
      // Copied for failed entries too, so that index i means the same sub-interface in all the
      // arrays passed on.
      masks[i] = work[i].parent_mask;
      ingress[i] = work[i].ingress;
    }
    return dnx_ether_ea_sub_intf_extlif_update(count, ifhs, status, masks.data(), ingress.data());
  }
  return 0;
}

// Counterpart of sub_intf_vlan_range_create without an undo: what was released before a failure
// stays released.
uint32_t sub_intf_vlan_range_delete(uint32_t intf_type, uint32_t ifh, uint32_t parent,
                                    const l2intf_match_encap_list *outer, const l2intf_match_encap_list *inner,
                                    const eth_ea_ul_mbrs_type *mbrs, uint32_t update, uint64_t npu_mask) {
  std::vector<uint32_t> members;
  if (!vlanea_range_members(intf_type, parent, mbrs, members)) return 0;
  uint32_t failed = 0;
  each_range(outer, inner, [&](uint32_t in, uint64_t range, uint32_t tpid) {
    // All members go in one call, so a failing port does not stop the others for this range. The
    // ranges after it are not tried: if the first of three fails, the other two stay.
    failed = dnx_eth_ea_vlan_range_handle_delete(members.data(), static_cast<uint32_t>(members.size()), range, tpid,
                                                 update, npu_mask, in, ifh);
    if (failed == 0) return true;
    if (in == 0)
      trace<tp::vlan_range_outer_release_failed>(ifh, failed);
    else
      trace<tp::vlan_range_inner_release_failed>(ifh, failed);
    return false;
  });
  return failed;
}
