// The VLANs of sub-interfaces through slots 4, 5 and 6 of the loaded libvlanea.so: VLAN ranges belong to the
// sub-interface that made them (a refused or deleted neighbour never takes them away), every VLAN id and range is
// checked against what its encapsulation can match before anything is written, and a port's tunnelling ethertype
// that goes back to the default leaves the port as it was made.
#include <cstring>
#include <string>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "tests/vlanea/slots_fixture.h"

namespace sub_intf_vlans_cases {

using namespace vlanea_slots;
using vlanea_world::has_object;
using vlanea_world::range_obj;
using vlanea_world::range_objects;
using vlanea_world::store_diff;

constexpr uint16_t kAny = 0x2001;

class SubIntfVlans : public Slots {
 protected:
  // A sub-interface record: one tag (outer VLAN only) or two, with its ranges.
  static hostos::ethea::policy_desc sub(uint32_t type, uint32_t parent, uint16_t outer,
                                        std::vector<eth_vlan_range_type> outer_ranges = {}, int tags = 1,
                                        uint16_t inner = 0, std::vector<eth_vlan_range_type> inner_ranges = {}) {
    hostos::ethea::policy_desc d = sub_desc(type, parent, outer);
    d.tag_count = static_cast<uint8_t>(tags);
    if (tags == 2) d.inner = {0x8100, inner};
    d.outer_ranges = std::move(outer_ranges);
    d.inner_ranges = std::move(inner_ranges);
    return d;
  }
  // The first VLAN of the outer and inner match lists of an l2intf in the store.
  static std::pair<uint16_t, uint16_t> first_vlans(uint32_t ifh) {
    std::pair<uint16_t, uint16_t> out{0xffff, 0xffff};
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    if (dpa_l2intf_get(o) == 0) {
      l2intf_match_encap_list outer{}, inner{};
      dpa_l2intf_get_match_encap_list(o, &outer);
      dpa_l2intf_get_match_encap_list_inner(o, &inner);
      std::memcpy(&out.first, outer.entries, 2);
      std::memcpy(&out.second, inner.entries, 2);
    }
    dpa_l2intf_dtor(o);
    return out;
  }
  static bool in_pidb(uint32_t ifh) {
    hostos_pidb_entry e{};
    return hostos_pidb_get(ifh, &e) == 0;
  }
  // The range objects an interface owns.
  static std::vector<range_obj> owned_by(uint32_t ifh) {
    std::vector<range_obj> out;
    for (const range_obj &r : range_objects())
      if (r.owner == ifh) out.push_back(r);
    return out;
  }
};

// Two sub-interfaces of one port never share or overlap a range: the second is refused before anything is
// written, the first keeps its objects and its match, and the refused one's delete and the first one's delete
// both answer success and leave the store as it was before either.
TEST_F(SubIntfVlans, ARangeTakenOnThePortIsRefusedAndTheRefusalTakesNothingAway) {
  struct row {
    const char *what;
    bool same_batch, other_port;
    std::vector<eth_vlan_range_type> outer;
    std::vector<eth_vlan_range_type> inner;  // two tags (outer VLAN 20) when not empty
    uint32_t status;
  };
  const row rows[] = {
      {"the same range, later", false, false, {{100, 200}}, {}, 22},
      {"the same range, in the same batch", true, false, {{100, 200}}, {}, 22},
      {"an overlapping range", false, false, {{150, 250}}, {}, 22},
      {"a range inside it, in the same batch", true, false, {{120, 130}}, {}, 22},
      {"a range next to it", false, false, {{201, 300}}, {}, 0},
      {"the same range on another port", false, true, {{100, 200}}, {}, 0},
      {"the same VLANs as an inner range", false, false, {}, {{100, 200}}, 0},
  };
  uint32_t k = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    k++;
    const uint32_t p = kBase + 0x200 * k, other = p + 0x100, a = p + 1, b = (r.other_port ? other : p) + 2;
    port(p, 1, static_cast<uint8_t>(2 * k), 0x2, true);
    port(other, 1, static_cast<uint8_t>(2 * k + 1), 0x2, true);
    child(a, p);
    child(b, r.other_port ? other : p);
    const int before_both = hostos_npuobj_ctl_snapshot();
    const hostos::ethea::policy_desc da = sub(2, p, 10, {{100, 200}});
    const hostos::ethea::policy_desc db = r.inner.empty() ? sub(2, r.other_port ? other : p, 11, r.outer)
                                                          : sub(2, p, 20, {}, 2, 0, r.inner);
    batch ba = make(2, {{a, da}}), bb = make(2, {{b, db}});
    int after_a = -1;
    if (r.same_batch) {
      batch both = make(2, {{a, da}, {b, db}});
      ASSERT_EQ(0u, create(both));
      EXPECT_EQ((std::vector<uint32_t>{0, r.status}), both.status);
    } else {
      ASSERT_EQ(0u, create(ba));
      ASSERT_EQ(0u, ba.status[0]);
      after_a = hostos_npuobj_ctl_snapshot();
      const size_t pm0 = hostos_portmapper_sent();
      ASSERT_EQ(0u, create(bb));
      EXPECT_EQ(r.status, bb.status[0]);
      if (r.status != 0) {
        EXPECT_EQ("", store_diff(after_a)) << "neither the first one's objects nor the refused one's";
        EXPECT_EQ(pm0, hostos_portmapper_sent());
      }
    }
    // The first one still matches its range, on its port, as its own.
    EXPECT_EQ((std::vector<range_obj>{{p, 100, 200, 0, a}}), owned_by(a));
    EXPECT_EQ(100u, first_vlans(a).first);
    if (r.status != 0) {
      EXPECT_FALSE(has_object(DPA_TABLE_ID_L2INTF, b));
      EXPECT_FALSE(in_pidb(b));
      EXPECT_TRUE(owned_by(b).empty());
    } else {
      EXPECT_EQ(r.outer.empty() ? 1u : r.outer.size(), owned_by(b).size());
    }
    // The host deletes the refused one all the same: it answers success and takes none of the first one's.
    ASSERT_EQ(0u, remove(bb));
    EXPECT_EQ(0u, bb.status[0]);
    EXPECT_EQ(1u, bb.ok);
    if (after_a >= 0) {
      EXPECT_EQ("", store_diff(after_a));
    }
    EXPECT_EQ((std::vector<range_obj>{{p, 100, 200, 0, a}}), owned_by(a));
    ASSERT_EQ(0u, remove(ba));
    EXPECT_EQ(0u, ba.status[0]);
    EXPECT_EQ(1u, ba.ok);
    EXPECT_EQ("", store_diff(before_both));
  }
}

// Every boundary of what an encapsulation can match, on L2 and L3 sub-interfaces: single tags, double tags and
// ranges. A refused one leaves nothing anywhere; an accepted one carries exactly its VLANs to the store and is
// deleted without a trace.
TEST_F(SubIntfVlans, VlanIdsAndRangesAreCheckedBeforeAnythingIsWritten) {
  struct row {
    const char *what;
    uint32_t type;
    int tags;
    uint16_t outer, inner;
    std::vector<eth_vlan_range_type> outer_ranges, inner_ranges;
    uint32_t status;
  };
  const row rows[] = {
      {"L2 VLAN 0 (priority tagged)", 2, 1, 0, 0, {}, {}, 0},
      {"L2 VLAN 1", 2, 1, 1, 0, {}, {}, 0},
      {"L2 VLAN 4094", 2, 1, 4094, 0, {}, {}, 0},
      {"L2 VLAN 4095", 2, 1, 4095, 0, {}, {}, 22},
      {"L2 VLAN 4096", 2, 1, 4096, 0, {}, {}, 22},
      {"L2 VLAN 65535", 2, 1, 65535, 0, {}, {}, 22},
      {"L2 any VLAN", 2, 1, kAny, 0, {}, {}, 0},
      {"L3 VLAN 0", 3, 1, 0, 0, {}, {}, 22},
      {"L3 VLAN 1", 3, 1, 1, 0, {}, {}, 0},
      {"L3 VLAN 4094", 3, 1, 4094, 0, {}, {}, 0},
      {"L3 VLAN 4095", 3, 1, 4095, 0, {}, {}, 22},
      {"L3 VLAN 4096", 3, 1, 4096, 0, {}, {}, 22},
      {"L3 VLAN 65535", 3, 1, 65535, 0, {}, {}, 22},
      {"L2 two tags 4094/4094", 2, 2, 4094, 4094, {}, {}, 0},
      {"L2 two tags, inner 0", 2, 2, 10, 0, {}, {}, 0},
      {"L2 two tags, inner any", 2, 2, 10, kAny, {}, {}, 0},
      {"L2 two tags, outer 4095", 2, 2, 4095, 10, {}, {}, 22},
      {"L2 two tags, outer any", 2, 2, kAny, 10, {}, {}, 22},
      {"L2 two tags, inner 4095", 2, 2, 10, 4095, {}, {}, 22},
      {"L2 two tags, inner 4096", 2, 2, 10, 4096, {}, {}, 22},
      {"L3 two tags 1/4094", 3, 2, 1, 4094, {}, {}, 0},
      {"L3 two tags, outer 0", 3, 2, 0, 10, {}, {}, 22},
      {"L3 two tags, inner 65535", 3, 2, 10, 65535, {}, {}, 22},
      {"L2 range 100-200", 2, 1, 10, 0, {{100, 200}}, {}, 0},
      {"L2 range 1-4094", 2, 1, 10, 0, {{1, 4094}}, {}, 0},
      {"L2 ranges apart", 2, 1, 10, 0, {{100, 200}, {201, 300}}, {}, 0},
      {"L2 single VLAN as a range", 2, 1, 10, 0, {{300, 300}}, {}, 0},
      {"L2 range reversed", 2, 1, 10, 0, {{200, 100}}, {}, 22},
      {"L2 range from 0", 2, 1, 10, 0, {{0, 10}}, {}, 22},
      {"L2 range to 4095", 2, 1, 10, 0, {{4000, 4095}}, {}, 22},
      {"L2 range of 4095 alone", 2, 1, 10, 0, {{4095, 4095}}, {}, 22},
      {"L2 ranges that overlap", 2, 1, 10, 0, {{100, 200}, {150, 160}}, {}, 22},
      {"L2 good range after a bad outer tag", 2, 1, 4096, 0, {{100, 200}}, {}, 22},
      {"L2 inner range 10-20", 2, 2, 10, 0, {}, {{10, 20}}, 0},
      {"L2 inner range reversed", 2, 2, 10, 0, {}, {{20, 10}}, 22},
      {"L2 inner range past 4094", 2, 2, 10, 0, {}, {{4090, 4100}}, 22},
      {"L3 range 100-200", 3, 1, 10, 0, {{100, 200}}, {}, 0},
      {"L3 single VLAN 0 as a range", 3, 1, 10, 0, {{0, 0}}, {}, 22},
  };
  uint32_t k = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    k++;
    const uint32_t p = kBase + 0x100 * k, s = p + 1;
    port(p, 1, static_cast<uint8_t>(k), 0x2, true);
    child(s, p);
    batch b = make(r.type, {{s, sub(r.type, p, r.outer, r.outer_ranges, r.tags, r.inner, r.inner_ranges)}});
    const int snap = hostos_npuobj_ctl_snapshot();
    const size_t pm0 = hostos_portmapper_sent();
    ASSERT_EQ(0u, create(b));
    EXPECT_EQ(r.status, b.status[0]);
    if (r.status != 0) {
      EXPECT_EQ(0u, b.ok);
      EXPECT_EQ("", store_diff(snap));
      EXPECT_FALSE(in_pidb(s));
      EXPECT_EQ(pm0, hostos_portmapper_sent());
    } else {
      EXPECT_EQ(1u, b.ok);
      const std::pair<uint16_t, uint16_t> got = first_vlans(s);
      // What the store matches is the VLAN as given (a range list starts with its first range).
      if (!r.outer_ranges.empty()) {
        EXPECT_EQ(r.outer_ranges[0].low, got.first);
      } else if (r.outer != kAny) {
        EXPECT_EQ(r.outer, got.first);
      }
      if (r.tags == 2 && r.inner != kAny) {
        EXPECT_EQ(r.inner_ranges.empty() ? r.inner : r.inner_ranges[0].low, got.second);
      }
    }
    ASSERT_EQ(0u, remove(b));
    EXPECT_EQ(0u, b.status[0]);
    EXPECT_EQ("", store_diff(snap));
  }
}

// A changed encapsulation is checked as a new one: the update is refused for its entry and nothing moves.
TEST_F(SubIntfVlans, AnUpdateToVlansNoEncapsulationMatchesIsRefused) {
  const uint32_t p = kBase, a = p + 1, b = p + 2;
  port(p, 1, 1, 0x2, true);
  child(a, p);
  child(b, p);
  const int before = hostos_npuobj_ctl_snapshot();
  batch ba = make(2, {{a, sub(2, p, 10, {{100, 200}})}});
  ASSERT_EQ(0u, create(ba));
  batch bb = make(2, {{b, sub(2, p, 11)}});
  ASSERT_EQ(0u, create(bb));
  const int created = hostos_npuobj_ctl_snapshot();
  struct row {
    const char *what;
    hostos::ethea::policy_desc now;
  };
  const row rows[] = {
      {"VLAN 4096", sub(2, p, 4096)},
      {"a reversed range", sub(2, p, 11, {{300, 250}})},
      {"the neighbour's range", sub(2, p, 11, {{150, 160}})},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    batch u = make(2, {{b, sub(2, p, 11)}});
    ASSERT_EQ(0u, update(u, {r.now}));
    EXPECT_EQ(22u, u.status[0]);
    EXPECT_EQ(0u, u.ok);
    EXPECT_EQ("", store_diff(created));
  }
  // Its own range moved within what it held is no clash.
  ASSERT_EQ(0u, update(ba, {sub(2, p, 10, {{150, 250}})}));
  EXPECT_EQ(0u, ba.status[0]);
  EXPECT_EQ((std::vector<range_obj>{{p, 150, 250, 0, a}}), owned_by(a));
  ASSERT_EQ(0u, remove(ba));
  ASSERT_EQ(0u, remove(bb));
  EXPECT_EQ((std::vector<uint32_t>{0}), ba.status);
  EXPECT_EQ((std::vector<uint32_t>{0}), bb.status);
  EXPECT_EQ("", store_diff(before));
}

// A port's tunnelling ethertype set and then back to the default: the PIDB holds again what the create wrote, and
// a dot1ad sub-interface is as welcome as on a port that never changed.
TEST_F(SubIntfVlans, ATunnellingEthertypeBackToTheDefaultLeavesThePortAsMade) {
  struct row {
    uint16_t etype;
    uint32_t kind;   // the PIDB's ethertype kind while it is set
    uint16_t tpid1;  // and the port's TPID 1
  };
  const row rows[] = {{0x8100, 0, 0x88a8}, {0x88a8, 0, 0x88a8}, {0x9100, 1, 0x9100}, {0x9200, 1, 0x9200}};
  const int before = hostos_npuobj_ctl_snapshot();
  const uint32_t never = kBase;
  port(never, 0, 1, 0x1);
  batch untouched = make(1, {{never, main_desc(1, true)}});
  ASSERT_EQ(0u, create(untouched));
  ASSERT_EQ(0u, untouched.status[0]);
  hostos_pidb_entry made{};
  ASSERT_EQ(0, hostos_pidb_get(never, &made));
  EXPECT_EQ(0u, made.etype_kind);
  EXPECT_EQ(0x88a8u, made.info.etype);
  const auto dot1ad = [](uint32_t parent) {
    hostos::ethea::policy_desc d = sub(2, parent, 30);
    d.outer = {0x88a8, 30};
    return d;
  };
  uint32_t k = 0;
  std::vector<batch> ports;
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.etype);
    k++;
    const uint32_t p = kBase + 0x100 * k;
    port(p, 0, static_cast<uint8_t>(k + 1), 0x1);
    batch &b = ports.emplace_back(make(1, {{p, main_desc(1, true)}}));
    ASSERT_EQ(0u, create(b));
    ASSERT_EQ(0u, b.status[0]);
    hostos::ethea::policy_desc set = main_desc(1, true);
    set.tunnel_etype = r.etype;
    ASSERT_EQ(0u, update(b, {set}));
    ASSERT_EQ(0u, b.status[0]);
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(p, &e));
    EXPECT_EQ(r.kind, e.etype_kind);
    EXPECT_EQ(r.tpid1, e.info.etype);
    ASSERT_EQ(0u, update(b, {main_desc(1, true)}));
    ASSERT_EQ(0u, b.status[0]);
    ASSERT_EQ(0, hostos_pidb_get(p, &e));
    EXPECT_EQ(made.etype_kind, e.etype_kind);
    EXPECT_EQ(made.info.etype, e.info.etype);
    child(p + 1, p);
    batch s = make(2, {{p + 1, dot1ad(p)}});
    ASSERT_EQ(0u, create(s));
    EXPECT_EQ(0u, s.status[0]);
    ASSERT_EQ(0u, remove(s));
    EXPECT_EQ(0u, s.status[0]);
  }
  // The port that never changed takes one too.
  child(never + 1, never);
  batch s = make(2, {{never + 1, dot1ad(never)}});
  ASSERT_EQ(0u, create(s));
  EXPECT_EQ(0u, s.status[0]);
  ASSERT_EQ(0u, remove(s));
  ports.push_back(std::move(untouched));
  for (batch &b : ports) {
    ASSERT_EQ(0u, remove(b));
    EXPECT_EQ(0u, b.status[0]);
  }
  EXPECT_EQ("", store_diff(before));
}

}  // namespace sub_intf_vlans_cases
