// Sub-interface L2 interfaces: encapsulation match lists, rewrites, VLAN ranges with their rollback, and the l2intf
// objects of the create road.
#include "builders_fixture.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"

namespace subif_l2intf_cases {

using vlanea_test::BuildersTest;
using vlanea_test::records_of;

constexpr uint32_t kPort = 0x01000100, kPort2 = 0x01000200;
constexpr uint32_t kSub = 0x01000101, kSub2 = 0x01000102, kSub3 = 0x01000103;

class SubifL2intf : public BuildersTest {
 protected:
  void SetUp() override {
    BuildersTest::SetUp();
    // These numbers come back in the fields of a created l2intf: NPU 1, port id 7, core 1 and NPU
    // mask 0x2.
    port(kPort, 1, 7, 1, 0x2, 0x77);
  }
  // What one call of the encapsulation reader gives back. The type starts at 1, which is also the
  // value a plain VLAN match ends with.
  struct encap {
    uint32_t rc, criteria = 0, inner_any = 0, exact = 0, type = 1;
    l2intf_match_encap_list outer{}, inner{};
  };
  // Reads the policy for kSub. With port_update at 1 the call may also change the parent port, so
  // tests that share a port between cases pass 0.
  static encap get(const eth_intf_policy_ext_type &p, uint32_t port_update = 1) {
    encap e{};
    e.rc = dnx_ether_ea_get_encap_info(kSub, &p, &e.outer, &e.inner, &e.criteria, &e.inner_any, &e.exact, &e.type,
                                       port_update);
    return e;
  }
  // The bits by which a port knows what kinds of sub-interface it carries; the tests below see 0x4
  // for a default or VLAN-4095 entry and 0x8 for an untagged one.
  static uint64_t contains(uint32_t ifh) { return field(DPA_TABLE_ID_L2PORT, ifh, 4, "l2_port_contains"); }
};

using entries_t = std::vector<BuildersTest::entry>;

TEST_F(SubifL2intf, EncapsulationKinds) {
  // Criteria are 3 for one tag, 4 for two, 2 for untagged, 8 for default and 0 for any VLAN. In a
  // policy, TPID 1 with VLAN 0 asks for the default encapsulation and VLAN 0x2001 asks for any
  // VLAN. An entry reads low VLAN, high VLAN, range flag, TPID, and a single VLAN leaves the high
  // one at 0. With two tags, an "any" inner VLAN is still listed as 0x2001 and is also reported
  // through inner_any.
  const struct {
    const char *name;
    eth_intf_policy_ext_type p;
    uint32_t criteria, type, exact, inner_any;
    entries_t outer, inner;
  } cases[] = {
      {"dot1q 10", sub(2, kPort, 1), 3, 1, 0, 0, {{10, 0, 0, 0x8100}}, {}},
      {"untagged", sub(2, kPort, 0), 2, 3, 0, 0, {}, {}},
      {"default", sub(2, kPort, 1, 1, 0), 8, 2, 0, 0, {}, {}},
      {"any VLAN", sub(2, kPort, 1, 0x8100, 0x2001), 0, 1, 0, 0, {}, {}},
      {"two tags", sub(2, kPort, 2, 0x88a8, 10, 0x8100, 20), 4, 1, 0, 0, {{10, 0, 0, 0x88a8}}, {{20, 0, 0, 0x8100}}},
      {"inner any", sub(2, kPort, 2, 0x8100, 10, 0x8100, 0x2001), 4, 1, 0, 1, {{10, 0, 0, 0x8100}},
       {{0x2001, 0, 0, 0x8100}}},
      {"L3 is exact", sub(3, kPort, 1), 3, 1, 1, 0, {{10, 0, 0, 0x8100}}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Port updates are off, so no case leaves bits on kPort that belong to another one.
    const encap e = get(c.p, 0);
    EXPECT_EQ(0u, e.rc);
    EXPECT_EQ(c.criteria, e.criteria);
    EXPECT_EQ(c.type, e.type);
    EXPECT_EQ(c.exact, e.exact);
    EXPECT_EQ(c.inner_any, e.inner_any);
    EXPECT_EQ(c.outer, entries(e.outer));
    EXPECT_EQ(c.inner, entries(e.inner));
  }
}

TEST_F(SubifL2intf, DefaultAndAnyMarkers) {
  const encap d = get(sub(2, kPort, 1, 1, 0));
  uint32_t tpid = 0;
  // An entry is 12 bytes long: two 16-bit VLANs, a 32-bit range flag, then the TPID at byte 8. The
  // default encapsulation reports an empty list, so its marker has to be read from the raw bytes.
  memcpy(&tpid, &d.outer.entries[8], 4);
  EXPECT_EQ(0xffffu, tpid);  // the TPID word of the default entry
  // 0x2 is on a port that no sub-interface has changed, as the replay case of the next test shows;
  // the default encapsulation adds 0x4.
  EXPECT_EQ(0x2u | 0x4u, contains(kPort));

  const encap any = get(sub(2, kPort, 1, 0x8100, 0x2001));
  EXPECT_EQ(0u, any.criteria);
  const auto tp = records_of("ether_ea/info", vlanea::tp::encap_vlan_any);
  ASSERT_EQ(1u, tp.size());
  // The first word of the trace is the sub-interface and not its port.
  EXPECT_EQ(kSub, tp[0].words[0]);
}

TEST_F(SubifL2intf, UntaggedTouchesTheParentOutsideAReplay) {
  const encap e = get(sub(2, kPort, 0));
  EXPECT_EQ(2u, e.criteria);
  EXPECT_EQ(3u, e.type);
  EXPECT_EQ(0x2u | 0x8u, contains(kPort));

  // A second port is needed because the call above has already put 0x8 on kPort.
  port(kPort2, 1, 8, 0, 0x2);
  REPLAY_FLAG = 1;
  const encap r = get(sub(2, kPort2, 0));
  // A replay skips only the port update; the match result for the sub-interface is the same as
  // before.
  EXPECT_EQ(2u, r.criteria);
  EXPECT_EQ(3u, r.type);
  EXPECT_EQ(0x2u, contains(kPort2));  // the port already has it from before the restart
}

TEST_F(SubifL2intf, Dot1adUnderADot1qTunnelIsRefused) {
  // The tunnelling ethertype is kept with the port, so it affects each sub-interface on it without
  // being part of their policies.
  ASSERT_EQ(0, dpa_pidb_set_etype(kPort, 1, 0x9100));
  const encap e = get(sub(2, kPort, 2, 0x88a8, 10));
  EXPECT_EQ(22u, e.rc);
  EXPECT_TRUE(logged("ERROR",
                     "DNX VLAN-EA: Error: dot1ad is not supported when tunneling dot1q ethertype 0x9100 is already "
                     "there. Please unconfigure this failed conf"));
  // The outer TPID of a good double tag follows the tunnelling ethertype.
  const encap q = get(sub(2, kPort, 2, 0x8100, 10));
  EXPECT_EQ(0u, q.rc);
  // The policy asked for 0x8100 and the entry carries the port's 0x9100; the VLAN stays 10.
  EXPECT_EQ((entries_t{{10, 0, 0, 0x9100}}), entries(q.outer));
}

TEST_F(SubifL2intf, RangeLists) {
  // The second range starts and ends at 300, so it is a single VLAN written as a range.
  const eth_vlan_range_type ranges[] = {{100, 200}, {300, 300}};
  auto p = sub(2, kPort, 1);
  p.outer_range_count = 2;
  p.outer_ranges = ranges;
  encap e = get(p);
  EXPECT_EQ(3u, e.criteria);
  // The ranges take the place of the tag's own VLAN 10. 300 to 300 gets range flag 0 but keeps its
  // high VLAN, unlike an entry made from a plain tag, where that is 0.
  EXPECT_EQ((entries_t{{100, 200, 1, 0x8100}, {300, 300, 0, 0x8100}}), entries(e.outer));
  // One real range in the list is enough to set this.
  EXPECT_EQ(1, e.outer.any_range);

  p.encap |= 0x4;  // the extra VLAN-4095 entry, and the port learns it has one
  e = get(p);
  EXPECT_EQ((entries_t{{100, 200, 1, 0x8100}, {300, 300, 0, 0x8100}, {4095, 0, 0, 0xffff}}), entries(e.outer));
  EXPECT_EQ(0x2u | 0x4u, contains(kPort));

  // Both lists given ranges: neither is filled.
  auto both = sub(2, kPort, 2);
  both.outer_range_count = both.inner_range_count = 2;
  both.outer_ranges = both.inner_ranges = ranges;
  e = get(both);
  EXPECT_EQ(4u, e.criteria);
  EXPECT_EQ(0u, e.outer.count);
  EXPECT_EQ(0u, e.inner.count);
  // Inner ranges only: the single outer entry, the inner list from the ranges.
  auto inner = sub(2, kPort, 2);
  inner.inner_range_count = 2;
  inner.inner_ranges = ranges;
  e = get(inner);
  EXPECT_EQ((entries_t{{10, 0, 0, 0x8100}}), entries(e.outer));
  EXPECT_EQ((entries_t{{100, 200, 1, 0x8100}, {300, 300, 0, 0x8100}}), entries(e.inner));
  EXPECT_EQ(1, e.inner.any_range);
}

TEST_F(SubifL2intf, RangeCountsBeyondTheListAreRefused) {
  // The storage holds 64 ranges, fewer than the 65535 one case claims, so the count has to be
  // refused before the list is read.
  std::vector<eth_vlan_range_type> r(64);
  for (uint16_t i = 0; i < 64; i++) r[i] = {static_cast<uint16_t>(100 + 2 * i), static_cast<uint16_t>(101 + 2 * i)};
  // 63 ranges and the VLAN-4095 entry make 64 entries. 64 ranges would make 65 and are refused, on
  // the inner side as well. 65535 is the count whose sum with one more entry is 0 in 16 bits, so a
  // check that wraps would let it through.
  const struct {
    uint16_t outer, inner;
    uint32_t rc;
    uint32_t outer_entries;
  } cases[] = {{63, 0, 0, 64}, {64, 0, 22, 0}, {0, 64, 22, 0}, {65535, 0, 22, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.outer << "/" << c.inner);
    auto p = sub(2, kPort, c.inner ? 2 : 1);
    p.encap |= 0x4;
    p.outer_range_count = c.outer;
    p.inner_range_count = c.inner;
    // Both pointers are set in each case; a count of 0 is what says that a list is not used.
    p.outer_ranges = p.inner_ranges = r.data();
    const encap e = get(p);
    EXPECT_EQ(c.rc, e.rc);
    // After a refusal the outer list is empty and not filled up to the limit.
    EXPECT_EQ(c.outer_entries, e.outer.count);
    // The extra entry comes last, behind the 63 ranges.
    if (c.rc == 0) {
      EXPECT_EQ(4095, entries(e.outer).back().low);
    }
  }
  EXPECT_EQ(3u, records_of("ether_ea/error", vlanea::tp::vlan_range_count_refused).size());
}

TEST_F(SubifL2intf, Rewrites) {
  auto p = sub(2, kPort, 2, 0x8100, 10, 0x8100, 20);
  // 0x100 marks the rewrite part of the policy as valid; without it the pops and pushes are not
  // looked at, as the second half shows.
  p.valid_mask |= 0x100;
  p.rewrite_pops = 2;
  p.rewrite_pushes = 1;
  p.push_tags[0] = {0x88a8, 300};
  ofa_rewrite_info in{}, eg{};
  ASSERT_EQ(0u, dnx_eth_ea_sub_intf_get_rw_profile(kSub, &p, &in, &eg));
  // The high digit of the operation is the number of tags popped and the low digit the number
  // pushed, so pop 2, push 1 is 0x21. Egress undoes it: 0x12 pops the one pushed tag and puts back
  // the two that were matched, 10 and 20.
  EXPECT_EQ(0x21, in.op);
  EXPECT_EQ(300, in.vlan1);
  EXPECT_EQ(0x88a8u, in.tpid);
  EXPECT_EQ(0x12, eg.op);
  EXPECT_EQ(10, eg.vlan1);
  EXPECT_EQ(20, eg.vlan2);
  EXPECT_EQ(0x8100u, eg.tpid);

  // Not valid: both records zero.
  p.valid_mask &= ~0x100u;
  // The two records still hold the first result, so they have to be cleared by the call and not
  // just left alone.
  ASSERT_EQ(0u, dnx_eth_ea_sub_intf_get_rw_profile(kSub, &p, &in, &eg));
  EXPECT_EQ(0, in.op);
  EXPECT_EQ(0, eg.op);
}

TEST_F(SubifL2intf, AnUnsupportedRewriteIsRefusedWithItsName) {
  auto p = sub(2, kPort, 1, 0x8100, 10);
  p.valid_mask |= 0x100;
  p.rewrite_pops = 1;
  ASSERT_EQ(0, hostos_syspro_set_rw(1, 0, 1, 0, 0, 0, 0));
  ofa_rewrite_info in{}, eg{};
  // The refusal is the return code 95, and the message names the handle, the TPID in hex, the
  // number of matched tags and the exact flag, so the operator can find the configuration it talks
  // about.
  EXPECT_EQ(95u, dnx_eth_ea_sub_intf_get_rw_profile(kSub, &p, &in, &eg));
  EXPECT_EQ("pop 1 rewrite is not supported on this interface [ifh 0x1000101] with encap tpid 8100 matching 1 tags, "
            "[exact 0]. Please revert this config",
            last_text("CONFIG_ERROR"));
}

// Feeds hand-built match lists straight to the range creation, without the policy reader in
// between.
class SubifRanges : public SubifL2intf {
 protected:
  // Packs each pair into the 12-byte entry layout: low VLAN, high VLAN, range flag, TPID. The flag
  // is set when the two ends differ, so {300, 300} becomes a single VLAN.
  static l2intf_match_encap_list list(std::initializer_list<std::pair<uint16_t, uint16_t>> rs) {
    l2intf_match_encap_list l{};
    uint32_t i = 0;
    for (auto [lo, hi] : rs) {
      const uint32_t flag = lo != hi, tpid = 0x8100;
      memcpy(&l.entries[i * 12], &lo, 2);
      memcpy(&l.entries[i * 12 + 2], &hi, 2);
      memcpy(&l.entries[i * 12 + 4], &flag, 4);
      memcpy(&l.entries[i * 12 + 8], &tpid, 4);
      i++;
    }
    l.count = static_cast<uint8_t>(i);
    // Set without looking at the entries, so whether an entry gets an object has to be decided
    // from the entry itself.
    l.any_range = 1;
    return l;
  }
  // Counts the range objects of the whole store, so ranges on other ports and of other
  // sub-interfaces are included.
  static size_t ranges() { return hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VLANRANGE); }
};

TEST_F(SubifRanges, OnlyRangesGetObjects) {
  const auto outer = list({{100, 200}, {300, 300}});
  const l2intf_match_encap_list inner{};
  ASSERT_EQ(0u, sub_intf_vlan_range_create(2, kSub, kPort, &outer, &inner, nullptr, 0, 0x2));
  // Two entries but one object: VLAN 300 is matched by the list alone.
  EXPECT_EQ(1u, ranges());
  EXPECT_TRUE(has_range(100, 200, kPort, 0));
  dpa_l2vlanrange_key k{};
  // The key packs the port into the low 32 bits, the low VLAN into bits 32 to 47 and the high VLAN
  // into bits 48 to 63. For 100 to 200 on this port that is 0x00c8006401000100.
  k.range = (100ull << 32) | (200ull << 48) | kPort;
  uint64_t mask = 0, ref = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2VLANRANGE, &k, sizeof k, "npu_mask", 0, 0, &mask));
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2VLANRANGE, &k, sizeof k, "l2port_refkey", 0, 0, &ref));
  EXPECT_EQ(0x2u, mask);
  EXPECT_EQ(kPort, ref);
}

TEST_F(SubifRanges, AFailureTakesBackExactlyThisCallsRanges) {
  // Another sub-interface's range on the same port stays whatever happens here.
  const auto other = list({{10, 20}});
  ASSERT_EQ(0u, sub_intf_vlan_range_create(2, kSub2, kPort, &other, nullptr, nullptr, 0, 0x2));
  // Room for three ranges on these NPUs, one of them already taken by kSub2. Of the three below,
  // two fit and the third fails.
  ASSERT_EQ(0, hostos_npuobj_ctl_set_capacity(DPA_TABLE_ID_L2VLANRANGE, 0x2, 0, 3));

  const auto outer = list({{100, 200}, {300, 400}, {500, 600}});
  EXPECT_EQ(0x4f9c2200u, sub_intf_vlan_range_create(2, kSub, kPort, &outer, nullptr, nullptr, 0, 0x2));
  // The one left is the range of the other sub-interface. The undo has to go by what this call
  // created and not by what the port carries.
  EXPECT_EQ(1u, ranges());
  EXPECT_TRUE(has_range(10, 20, kPort, 0));
  EXPECT_TRUE(logged("CONFIG_ERROR",
                     "vlan-range configured exceeded the supported limit, please revert the config of ifh:0x1000101 "
                     "to recover and ensure vlan-range configured is within supported limit"));
  const auto tp = records_of("ether_ea/error", vlanea::tp::vlan_range_outer_failed);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ((std::vector<uint64_t>{kSub, 0x4f9c2200u}), tp[0].words);
  // Removed newest first.
  std::vector<uint64_t> deleted;
  // The second word of the trace is the low VLAN. 500 is missing because its range was never made.
  for (const auto &r : records_of("ether_ea/info", vlanea::tp::vlan_range_deleted)) deleted.push_back(r.words[1]);
  EXPECT_EQ((std::vector<uint64_t>{300, 100}), deleted);
}

TEST_F(SubifRanges, AnInnerFailureLeavesNoOuterRange) {
  const auto outer = list({{100, 200}, {300, 400}});
  const auto inner = list({{1000, 1100}, {1200, 1300}});
  const uint64_t inner_create = HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2VLANRANGE, HOSTOS_NPUOBJ_CREATE);
  // The last two arguments let three creates pass and fail one. Both outer ranges and the first
  // inner one are made, and the second inner one, 1200 to 1300, fails.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(static_cast<int>(inner_create), HOSTOS_CTL_ANY, 0x4f9c2400, 3, 1));
  EXPECT_EQ(0x4f9c2400u, sub_intf_vlan_range_create(2, kSub, kPort, &outer, &inner, nullptr, 0, 0x2));
  // The inner range and both outer ranges are gone, so the undo reaches back over the list that
  // had been completed without an error.
  EXPECT_EQ(0u, ranges());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::vlan_range_inner_failed).size());
  // Nothing was left to fail on removal, and no config message for a code other than "no more ranges".
  EXPECT_TRUE(records_of("ether_ea/error", vlanea::tp::vlan_range_outer_undo_failed).empty());
  EXPECT_EQ("", last_text("CONFIG_ERROR"));
}

TEST_F(SubifRanges, TheSecondOfThreeFailing) {
  // One create passes and the next one fails, so 100 to 200 is made and then taken back, which is
  // the single deletion counted below.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2VLANRANGE, HOSTOS_NPUOBJ_CREATE), HOSTOS_CTL_ANY,
                                      0x4f9c0a00, 1, 1));
  const auto outer = list({{100, 200}, {300, 400}, {500, 600}});
  EXPECT_EQ(0x4f9c0a00u, sub_intf_vlan_range_create(2, kSub, kPort, &outer, nullptr, nullptr, 0, 0x2));
  EXPECT_EQ(0u, ranges());
  EXPECT_EQ(1u, records_of("ether_ea/info", vlanea::tp::vlan_range_deleted).size());
  // The third was never tried.
  EXPECT_EQ(2u, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2VLANRANGE, HOSTOS_NPUOBJ_CREATE)));
}

TEST_F(SubifRanges, MembersByGenerationAndType) {
  const uint32_t bundle = 0x02000100, m1 = 0x01000300, m2 = 0x01000400;
  // The two members sit on different NPUs, 0x1 and 0x2, while the bundle is called with their
  // union, 0x3.
  port(m1, 0, 3, 0, 0x1);
  port(m2, 1, 4, 0, 0x2);
  const uint32_t members[] = {m1, m2};
  const eth_ea_ul_mbrs_type mbrs{2, members};
  const auto outer = list({{100, 200}});
  // First generation: a bundle's L2 sub-interface has its ranges on every member, each on its own NPUs.
  ASSERT_EQ(0u, sub_intf_vlan_range_create(5, kSub, bundle, &outer, nullptr, &mbrs, 0, 0x3));
  EXPECT_TRUE(has_range(100, 200, m1, 0));
  EXPECT_TRUE(has_range(100, 200, m2, 0));
  // The object on the first member carries the member's own mask, not the 0x3 given to the call.
  // The value starts at 0, so a lookup that fails cannot pass for 0x1.
  EXPECT_EQ(0x1u, [&] {
    dpa_l2vlanrange_key k{};
    k.range = (100ull << 32) | (200ull << 48) | m1;
    uint64_t v = 0;
    hostos_npuobj_ctl_get(DPA_TABLE_ID_L2VLANRANGE, &k, sizeof k, "npu_mask", 0, 0, &v);
    return v;
  }());
  // L3 sub-interfaces on the first generation get none; a bundle sub-interface without members neither.
  ASSERT_EQ(0u, sub_intf_vlan_range_create(3, kSub2, kPort, &outer, nullptr, nullptr, 0, 0x2));
  ASSERT_EQ(0u, sub_intf_vlan_range_create(5, kSub3, bundle, &outer, nullptr, nullptr, 0, 0x3));
  // Still the two from the members: the last two calls returned 0 without creating anything.
  EXPECT_EQ(2u, ranges());
  // Second generation: the parent alone, with the given mask, whatever the type.
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  ASSERT_EQ(0u, sub_intf_vlan_range_create(6, kSub3, bundle, &outer, nullptr, nullptr, 0, 0x3));
  EXPECT_TRUE(has_range(100, 200, bundle, 0));
  // One object on the bundle itself joins the two from before. Type 6 is an L3 sub-interface and
  // has no member list here, and neither matters any more.
  EXPECT_EQ(3u, ranges());
}

class SubifL2intfCreate : public SubifL2intf {
 protected:
  void SetUp() override {
    SubifL2intf::SetUp();
    // The fourth value is the system port, which comes back as sys_port_id in the l2intf.
    record(kSub, 0, 0, 0x155, kPort);
    record(kSub2, 0, 0, 0x156, kPort);
    hostos_pidb_entry e{};
    // The entry is read first and written back with one field changed, so what the record helper
    // stored in it stays.
    ASSERT_EQ(0, hostos_pidb_get(kSub, &e));
    // The l2intf shows this as VSI 0x2345: the digit above the field is dropped.
    e.info.rif = 0x12345;
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
  // Reads one field of an l2intf. ~0 is the answer for an object that does not exist and also for
  // a field that was never set, so a test for absence uses a field that a created object has.
  static uint64_t l2f(uint32_t ifh, const char *name) { return field(DPA_TABLE_ID_L2INTF, ifh, 4, name); }
};

TEST_F(SubifL2intfCreate, OneDot1qSubInterface) {
  const eth_intf_policy_ext_type p[] = {sub(2, kPort, 1)};
  // The ETM array runs parallel to the handles; its 1 ends up as for_etm_rcy in the TM port key
  // below.
  const uint32_t ifhs[] = {kSub}, etm[] = {1};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, l2intf_create(2, 1, ifhs, p, nullptr, etm, status));
  EXPECT_EQ(0u, status[0]);
  const struct {
    const char *name;
    uint64_t value;
  } want[] = {{"grid_alloc", 1},       {"npu_id", 1},           {"npu_mask", 0x2},     {"parent_intf", kPort},
              {"l2_port_id", 7},       {"sys_port_id", 0x155},  {"core", 1},           {"vsi", 0x2345},
              {"match_criteria", 3},   {"l2_intf_type", 1},     {"admin_up", 1},       {"exact_match", 0},
              {"inner_any", 0},        {"efp_present", 1},      {"l2port_refkey", kPort},
              {"l2port_ready", 1},     {"gport_id_lif_v4uc", 0xffffffff}, {"gport_id_lif_l2frr", 0xffffffff},
              {"free_grid_res", 1}};
  for (const auto &w : want) EXPECT_EQ(w.value, l2f(kSub, w.name)) << w.name;
  // The match list, the TM port key and the create option are read through the object's own
  // getters, since they are not plain numbers like the fields above or, for the option, are
  // checked for not being set.
  l2intf_match_encap_list l{};
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, kSub);
  ASSERT_EQ(0, dpa_l2intf_get(o));
  dpa_l2intf_get_match_encap_list(o, &l);
  dpa_tmport_key tk{};
  dpa_l2intf_get_tmport_refkey(o, &tk);
  uint8_t opt_set = static_cast<uint8_t>(dpa_l2intf_is_set_create_opt(o));
  // The list, the key and the flag are in local variables by now, so the object can go before the
  // checks.
  dpa_l2intf_dtor(o);
  EXPECT_EQ((entries_t{{10, 0, 0, 0x8100}}), entries(l));
  EXPECT_EQ(kPort, tk.intf);
  EXPECT_EQ(1, tk.for_etm_rcy);
  EXPECT_EQ(0, opt_set);
}

TEST_F(SubifL2intfCreate, FailuresStayWithTheirSubInterface) {
  // The same range 64 times: the refusal is about the count, so the contents do not matter.
  std::vector<eth_vlan_range_type> r(64, eth_vlan_range_type{100, 200});
  const eth_vlan_range_type two[] = {{100, 200}, {300, 300}};
  eth_intf_policy_ext_type p[] = {sub(3, kPort, 1), sub(3, kPort, 1, 0x8100, 11), sub(3, kPort, 1)};
  p[0].outer_range_count = 64;
  p[0].outer_ranges = r.data();
  p[1].outer_range_count = 2;
  p[1].outer_ranges = two;
  p[2].parent = 0x01000900;  // no port information
  // The sub-interface has its own record, so the port information is the one thing missing when it
  // fails.
  record(kSub3, 0, 0, 0, 0x01000900);
  const uint32_t ifhs[] = {kSub, kSub2, kSub3};
  uint32_t status[] = {0, 0, 0};
  // The L3 sub-interface gets no range object on the first generation, but its list keeps the ranges.
  ASSERT_EQ(0u, l2intf_create(3, 3, ifhs, p, nullptr, nullptr, status));
  // The call returned 0, so the two failures show only in their own entries. The good
  // sub-interface stands between them and is still created.
  EXPECT_EQ((std::vector<uint32_t>{22, 0, 22}), std::vector<uint32_t>(status, status + 3));
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VLANRANGE));
  // A refused sub-interface leaves no object behind, not even a partly filled one.
  EXPECT_EQ(~0ull, l2f(kSub, "match_criteria"));
  // An L3 sub-interface with VLAN ranges gets type 5; the single-tag L2 sub-interface above has
  // type 1.
  EXPECT_EQ(5u, l2f(kSub2, "l2_intf_type"));
  EXPECT_EQ(~0ull, l2f(kSub3, "match_criteria"));
}

TEST_F(SubifL2intfCreate, RangesOfAGoodSubInterfaceAndSecondGeneration) {
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  const eth_vlan_range_type two[] = {{100, 200}, {300, 300}};
  eth_intf_policy_ext_type p[] = {sub(2, kPort, 1)};
  p[0].outer_range_count = 2;
  p[0].outer_ranges = two;
  const uint32_t ifhs[] = {kSub};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, l2intf_create(2, 1, ifhs, p, nullptr, nullptr, status));
  EXPECT_EQ(0u, status[0]);
  // 300 to 300 gets no object here either, so two entries again make one range.
  EXPECT_EQ(1u, hostos_npuobj_ctl_count(DPA_TABLE_ID_L2VLANRANGE));
  EXPECT_TRUE(has_range(100, 200, kPort, 0));
  // On the second generation the object is made with this option, which stays unset on the first
  // generation and during a replay.
  EXPECT_EQ(1u, l2f(kSub, "create_opt"));
  // During a replay the object waits for its port as on the first generation.
  REPLAY_FLAG = 1;
  const uint32_t ifhs2[] = {kSub2};
  eth_intf_policy_ext_type p2[] = {sub(2, kPort, 1, 0x8100, 12)};
  ASSERT_EQ(0u, l2intf_create(2, 1, ifhs2, p2, nullptr, nullptr, status));
  EXPECT_EQ(1u, l2f(kSub2, "l2port_ready"));
  // ~0 here means that the option was not set. The object does exist, as the check before it reads
  // one of its fields.
  EXPECT_EQ(~0ull, l2f(kSub2, "create_opt"));
}

TEST_F(SubifL2intfCreate, ExtendedLifsTakeTheInnerVlanOfTheRewrite) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_extended_lif_supported", 1));
  // The key of an extlif is the sub-interface in the upper 32 bits and an index in the lower ones,
  // here 0x0100010100000001.
  const uint64_t k = (static_cast<uint64_t>(kSub) << 32) | 1, mask = 0x2;
  // The create road updates an extlif that is already there, so one is put into the store first.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_EXTLIF, &k, 8, "npu_mask", 0, &mask, 8));
  eth_intf_policy_ext_type p[] = {sub(2, kPort, 1), sub(3, kPort, 1, 0x8100, 12)};
  p[0].valid_mask |= 0x100;
  p[0].rewrite_pushes = 2;
  // Of the two pushed tags the second is the inner one, so 301 and not 300 must arrive in the
  // extlif.
  p[0].push_tags[0] = {0x8100, 300};
  p[0].push_tags[1] = {0, 301};
  const uint32_t ifhs[] = {kSub};
  uint32_t status[] = {0};
  ASSERT_EQ(0u, l2intf_create(2, 1, ifhs, p, nullptr, nullptr, status));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(301u, field(DPA_TABLE_ID_EXTLIF, k, 8, "l2_rewrite_inner_vlan"));
  // L3 sub-interfaces have no extlif update.
  const uint32_t l3[] = {kSub2};
  ASSERT_EQ(0u, l2intf_create(3, 1, l3, &p[1], nullptr, nullptr, status));
  EXPECT_EQ(0u, status[0]);
  // The count is still the 1 from the L2 sub-interface; the L3 create added none, although the
  // platform supports extended lifs.
  EXPECT_EQ(1u, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_EXTLIF, HOSTOS_NPUOBJ_UPDATE)));
}

// The delete side: ranges released on the port they were made on, the l2intf gone with its PIDB VLAN data, the
// store back to where it was; an interface without a policy is not touched.
TEST_F(SubifL2intfCreate, DeleteReleasesRangesAndTheL2intf) {
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  const eth_vlan_range_type two[] = {{100, 200}, {300, 300}};
  eth_intf_policy_ext_type p[] = {sub(2, kPort, 1), sub(2, kPort, 1, 0x8100, 12)};
  p[0].outer_range_count = 2;
  p[0].outer_ranges = two;
  const uint32_t ifhs[] = {kSub, kSub2};
  uint32_t status[] = {0, 0};
  // Taken before the create, so that the comparison at the end covers what both the create and the
  // delete did.
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_EQ(0u, l2intf_create(2, 2, ifhs, p, nullptr, nullptr, status));
  ASSERT_EQ((std::vector<uint32_t>{0, 0}), std::vector<uint32_t>(status, status + 2));
  ASSERT_TRUE(has_range(100, 200, kPort, 0));
  // The second has no policy this time: it stays.
  eth_intf_policy_ext_type d[] = {p[0], eth_intf_policy_ext_type{}};
  ASSERT_EQ(0u, l2intf_delete(2, 2, ifhs, d, nullptr, status));
  // An entry that is skipped for want of a policy reports 0, the same as one that was deleted, so
  // the status alone does not tell a caller that an object is gone.
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), std::vector<uint32_t>(status, status + 2));
  EXPECT_FALSE(has_range(100, 200, kPort, 0));
  EXPECT_EQ(~0ull, l2f(kSub, "npu_mask"));
  EXPECT_NE(~0ull, l2f(kSub2, "npu_mask"));
  // Now with its policy, so the second one goes as well and the store can match the snapshot
  // again.
  ASSERT_EQ(0u, l2intf_delete(2, 1, &kSub2, &p[1], nullptr, status));
  std::vector<char> buf(1 << 16);
  ASSERT_GE(hostos_npuobj_ctl_diff(snap, buf.data(), buf.size()), 0);
  // The differences come as text; an empty text means that no object and no field was left over.
  EXPECT_STREQ("", buf.data());
}

TEST_F(SubifL2intfCreate, DestinationMapsGoOnlyForPhysicalSubInterfacesWithHqos) {
  struct row {
    uint32_t type;
    bool hqos;
    uint64_t calls;
  };
  // With HQoS the delete takes away one destination map for types 2 and 3, the sub-interfaces of
  // physical ports. Bundle sub-interfaces, 5 and 6, ask for none, and neither does type 2 under
  // the default profile.
  for (const row r : {row{2, false, 0}, row{2, true, 1}, row{5, true, 0}, row{3, true, 1}, row{6, true, 0}}) {
    SCOPED_TRACE(testing::Message() << r.type << (r.hqos ? " hqos" : ""));
    ASSERT_EQ(0, hostos_qosclient_ctl_use_profile(r.hqos ? "hqos" : "default"));
    const eth_intf_policy_ext_type p[] = {sub(r.type, kPort, 1)};
    uint32_t status[] = {0};
    // The counter runs on over the rows, so each row is judged by its own difference.
    const uint64_t before = hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_DESTMAP_DELETE);
    // Types 2 and 5 are the L2 ones and go through the L2 delete, 3 and 6 through the L3 one.
    // Nothing was created for kSub beforehand, so the number of calls is checked and not the
    // status.
    if (r.type == 2 || r.type == 5)
      l2_sub_intf_delete(r.type, 1, &kSub, p, nullptr, nullptr, status, 0);
    else
      l3_sub_intf_delete(r.type, 1, &kSub, p, nullptr, nullptr, status, 0);
    EXPECT_EQ(r.calls, hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_DESTMAP_DELETE) - before);
  }
}

}  // namespace subif_l2intf_cases
