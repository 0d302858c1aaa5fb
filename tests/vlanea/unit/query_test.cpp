// Interface-type names and predicates, the policy readers and the interface-manager queries.
#include <cstring>
#include <memory>

#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "vlanea_fixture.h"

namespace {

using vlanea_test::VlaneaTest;
using Predicates = VlaneaTest;

TEST_F(Predicates, TypeNames) {
  const struct {
    uint32_t type;
    const char *name;
  } named[] = {{1, "Physical"}, {2, "L2 Sub-if over Physical"}, {3, "L3 Sub-if over Physical"}, {4, "Bundle"},
               {5, "L2 Sub-if over Bundle"}, {6, "L3 Sub-if over Bundle"}, {7, "Interflex"}, {10, "BVI"},
               {11, "PseudoWire Headend"}, {14, "L2 Sub-if over PseudoWire Headend"},
               {15, "L3 Sub-if over PseudoWire Headend"}, {16, "Satellite Ethernet"},
               {17, "L2 Sub-if over Sat-Ether"}, {18, "L3 Sub-if over Sat-Ether"}, {20, "Mgmt Ethernet"},
               {25, "CPRIoE"}, {26, "CemoHundredGigE"}};
  // Each name is checked as an exact string, and the type number is printed on a mismatch because
  // several names differ in a single word, such as types 14 and 15.
  for (const auto &n : named) EXPECT_STREQ(n.name, dnx_eth_ea_intf_type_string(n.type)) << n.type;
  // Together with the named list these values cover each number from 0 to 27, so giving a name to
  // a type in one of the gaps fails here until the type moves to the list above. 1000 and
  // 0xffffffff check that values far beyond the last named type also end in "Unknown".
  for (uint32_t t : {0u, 8u, 9u, 12u, 13u, 19u, 21u, 22u, 23u, 24u, 27u, 1000u, 0xffffffffu})
    EXPECT_STREQ("Unknown", dnx_eth_ea_intf_type_string(t)) << t;
}

TEST_F(Predicates, EachPredicateOverEveryType) {
  struct row {
    const char *name;
    bool (*fn)(uint32_t);
    // The types for which the predicate must answer true. The loop below expects false for the
    // other types from 0 to 30, so a row pins down both sides of the answer.
    std::set<uint32_t> yes;
  };
  // The sub-interface predicates cover physical ports and bundles only: 14 and 15 (over a
  // pseudowire headend) and 17 and 18 (over Sat-Ether) are sub-interfaces by name, yet they are
  // false for "subintf", "l2_subintf" and "l3_subintf". Having a name does not make a type valid
  // either: 7 and 14 to 18 are named but missing from the "valid" row.
  const row rows[] = {
      {"physical", dnx_eth_plcy_physical_check, {1, 2, 3}},
      {"physical_subintf", dnx_eth_plcy_physical_subintf_check, {2, 3}},
      {"bndl", dnx_eth_plcy_bndl_check, {4, 5, 6}},
      {"bundle", dnx_eth_plcy_bundle_check, {4, 5, 6}},
      {"bundle_subintf", dnx_eth_plcy_bundle_subintf_check, {5, 6}},
      {"subintf", dnx_eth_plcy_subintf_check, {2, 3, 5, 6}},
      {"l2_subintf", dnx_eth_plcy_l2_subintf_check, {2, 5}},
      {"l3_subintf", dnx_eth_plcy_l3_subintf_check, {3, 6}},
      {"pwhe", dnx_eth_plcy_pwhe_check, {11, 14, 15}},
      {"etm", dnx_eth_plcy_etm_mode_support_check, {1, 2, 3, 4, 5, 6}},
      {"valid", dnx_vlan_ea_valid_intfc_type, {1, 2, 3, 4, 5, 6, 10, 11, 20, 25, 26}},
  };
  // Going up to 30 takes in four numbers above the highest named type, 26, so a predicate written
  // as an open-ended comparison such as "type >= 11" would fail here.
  for (const row &r : rows)
    for (uint32_t t = 0; t <= 30; t++) EXPECT_EQ(r.yes.count(t) == 1, r.fn(t)) << r.name << " type " << t;
  EXPECT_FALSE(dnx_vlan_ea_valid_intfc_type(0xffffffffu));
}

TEST_F(Predicates, PolicyValidFwdProtoAndJ2) {
  eth_intf_policy_ext_type p;
  std::memset(&p, 0, sizeof p);
  EXPECT_FALSE(dnx_eth_plcy_valid(p));
  // The record is otherwise zero, so this one bit of the mask is what turns the answer from false
  // to true.
  p.valid_mask = 0x80000000u;
  EXPECT_TRUE(dnx_eth_plcy_valid(p));

  // The word gains 0x400 when flag 0x10 is set and the protocol byte has one of its low three
  // bits. The bit is ORed in: 0x3 becomes 0x403, and a word that already holds 0x400 stays the
  // same. Protocol 0xf8 has none of the low bits, and in the fourth row the flag is missing
  // although all three are there; both leave the word alone.
  const struct {
    uint32_t flags;
    uint8_t proto;
    uint16_t before, after;
  } protos[] = {{0x10, 0x1, 0, 0x400}, {0x10, 0x4, 0x3, 0x403}, {0x10, 0xf8, 0, 0}, {0x0, 0x7, 0, 0},
                {0x10, 0x2, 0x400, 0x400}};
  for (const auto &r : protos) {
    p.l2_proto = r.proto;
    uint16_t w = r.before;
    dnx_eth_ea_get_l2intf_fwd_proto(r.flags, &p, &w);
    EXPECT_EQ(r.after, w) << r.flags << " " << int(r.proto);
  }

  // The platform setting is changed twice within one test, so the generation has to be read again
  // on each call. An answer remembered from the first call would fail the second check.
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  EXPECT_TRUE(dnx_ether_ea_is_j2());
  ASSERT_EQ(0, hostos_platform_set("gen2", "0"));
  EXPECT_FALSE(dnx_ether_ea_is_j2());
}

// Records on the heap at their exact size, so a read past the two tag entries is caught by the sanitizers.
std::unique_ptr<eth_intf_policy_ext_type> encap(uint8_t flag, uint8_t tags, eth_vlan_tag_type outer,
                                                eth_vlan_tag_type inner) {
  auto p = std::make_unique<eth_intf_policy_ext_type>();
  std::memset(p.get(), 0, sizeof *p);
  p->encap = flag;
  // The count is stored as given, even when it is 3 or 200, while the record has two tag entries
  // filled. The comparison has to check the count before it uses it as a loop bound.
  p->tag_count = tags;
  p->tags[0] = outer;
  p->tags[1] = inner;
  return p;
}

TEST_F(Predicates, EncapsulationComparison) {
  const eth_vlan_tag_type q100{0x8100, 100}, q200{0x8100, 200}, ad100{0x88a8, 100}, none{0, 0};
  // "changed" is 1 when the two encapsulations differ. Bit 0 of the flag counts and bit 0x20 does
  // not, so 0x21 equals 0x01. Tags are compared up to the count: with one tag the inner entry is
  // ignored, and with none the outer one is too. A count above two gives 1 even for identical
  // records, so a record that cannot be compared is treated as changed and not as equal.
  const struct {
    const char *what;
    uint8_t flag_a, tags_a;
    eth_vlan_tag_type outer_a, inner_a;
    uint8_t flag_b, tags_b;
    eth_vlan_tag_type outer_b, inner_b;
    int changed;
  } rows[] = {
      {"same single tag", 1, 1, q100, none, 1, 1, q100, none, 0},
      {"tag count differs", 1, 1, q100, none, 1, 2, q100, q200, 1},
      {"present bit differs", 1, 1, q100, none, 0, 1, q100, none, 1},
      {"other flag bits ignored", 0x21, 1, q100, none, 0x01, 1, q100, none, 0},
      {"outer VLAN differs", 1, 1, q100, none, 1, 1, q200, none, 1},
      {"outer TPID differs", 1, 1, q100, none, 1, 1, ad100, none, 1},
      {"inner differs", 1, 2, ad100, q100, 1, 2, ad100, q200, 1},
      {"inner beyond the count ignored", 1, 1, q100, q100, 1, 1, q100, q200, 0},
      {"no tags", 1, 0, q100, none, 1, 0, q200, none, 0},
      {"tag count 200 in both", 1, 200, q100, q100, 1, 200, q100, q100, 1},
      {"tag count 3 in both", 1, 3, q100, q100, 1, 3, q100, q100, 1},
  };
  for (const auto &r : rows) {
    auto a = encap(r.flag_a, r.tags_a, r.outer_a, r.inner_a);
    auto b = encap(r.flag_b, r.tags_b, r.outer_b, r.inner_b);
    EXPECT_EQ(r.changed, dnx_eth_ea_sub_intf_check_encap_changed(a.get(), b.get())) << r.what;
    // The same pair the other way round: the answer must not depend on which record is the old
    // one, for example when the counts are 1 and 2.
    EXPECT_EQ(r.changed, dnx_eth_ea_sub_intf_check_encap_changed(b.get(), a.get())) << r.what;
  }
}

// Interface-manager queries on the agent's binding.
class Queries : public VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    // The selector is handed over as a plain 32-bit word behind the bind-info pointer, so it has
    // to be a variable that lives through the call.
    const uint32_t param = IMC_DB_SELECTOR_AGENT;
    // The queries take their connection from this global, so the bind has to come before the first
    // query of a test.
    ASSERT_EQ(0, imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx));
    // Several tests below read back trace records, so tracing is started before any query can
    // write one.
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  }
  // The checks here run after each test of the fixture, so a query that keeps an attribute value
  // on one of its error roads fails even if the test itself looked at nothing but return codes.
  void TearDown() override {
    EXPECT_EQ(0u, hostos_im_attr_values_held());  // every value the service handed out went back
    EXPECT_EQ(0u, hostos_im_attr_bad_frees());
    imc_db_unbind(g_imc_conn_ctx, 0);
    // The global outlives the fixture object; clearing it keeps the closed connection from being
    // seen by the next test.
    g_imc_conn_ctx = nullptr;
    VlaneaTest::TearDown();
  }
  // Registers one interface with the simulated interface manager. The ASSERT leaves only this
  // helper when it fails, so the test is marked as failed but still runs on. A null name is stored
  // as an empty one, and a name too long for the field is cut and still terminated.
  static void add(uint32_t ifh, uint32_t parent = 0, const char *name = nullptr, uint8_t remote = 0) {
    hostos_im_intf r{};
    r.ifh = ifh;
    r.parent = parent;
    r.remote = remote;
    std::snprintf(r.name, sizeof r.name, "%s", name != nullptr ? name : "");
    ASSERT_EQ(0, hostos_im_add(&r));
  }
};

TEST_F(Queries, MacBulkMarksOnlyTheHandleWithoutAMac) {
  const uint8_t mac1[6] = {0, 1, 2, 3, 4, 5}, mac3[6] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf};
  for (uint32_t ifh : {0x100u, 0x200u, 0x300u}) add(ifh);
  ASSERT_EQ(0, hostos_im_set_attr(0x100, HOSTOS_IM_ATTR_MAC, mac1, 6));
  ASSERT_EQ(0, hostos_im_set_attr(0x300, HOSTOS_IM_ATTR_MAC, mac3, 6));
  const uint32_t ifhs[] = {0x100, 0x200, 0x300};
  // Six bytes for each handle, so entry i starts at 6 * i: the third MAC is at offset 12, and
  // bytes 6 to 11 belong to the handle without one.
  uint8_t macs[18];
  // The filling differs from the bytes of both MACs and from zero, so an entry that was written by
  // mistake can be told from one left alone.
  std::memset(macs, 0xee, sizeof macs);
  uint32_t codes[3] = {};
  EXPECT_EQ(0u, dnx_ether_ea_get_ifh_mac_bulk(3, ifhs, macs, codes));
  EXPECT_EQ(0, std::memcmp(macs, mac1, 6));
  EXPECT_EQ(0, std::memcmp(macs + 12, mac3, 6));
  EXPECT_EQ(0xee, macs[6]);
  // The call as a whole returns 0 although one handle failed; a caller has to look at the code of
  // each entry before using its MAC.
  EXPECT_EQ((std::vector<uint32_t>{0, 22, 0}), std::vector<uint32_t>(codes, codes + 3));

  // Each of the three arrays is required, and a null one is answered with 22.
  EXPECT_EQ(22u, dnx_ether_ea_get_ifh_mac_bulk(3, nullptr, macs, codes));
  EXPECT_EQ(22u, dnx_ether_ea_get_ifh_mac_bulk(3, ifhs, nullptr, codes));
  EXPECT_EQ(22u, dnx_ether_ea_get_ifh_mac_bulk(3, ifhs, macs, nullptr));
  // A query failure that is not tied to a handle becomes the return value of the bulk. The failure
  // tied to 0x300 further down goes to the code of that entry instead, and the bulk still returns
  // 0.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, IMC_ERR_ABSENT, 0, 1));
  EXPECT_EQ(static_cast<uint32_t>(IMC_ERR_ABSENT), dnx_ether_ea_get_ifh_mac_bulk(3, ifhs, macs, codes));
  // A per-handle failure marks that handle and gives the others' values back.
  codes[0] = codes[1] = codes[2] = 0;
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_VALUE_ALLOC, 0x100, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(0u, dnx_ether_ea_get_ifh_mac_bulk(3, ifhs, macs, codes));
  // The code is 22 and not the out-of-memory code that was injected: the MAC bulk does not pass on
  // why an entry failed.
  EXPECT_EQ((std::vector<uint32_t>{22, 22, 0}), std::vector<uint32_t>(codes, codes + 3));
  // Cleared again because the previous call left 22 in the first two entries, which would hide
  // whether this call sets them.
  codes[0] = codes[1] = codes[2] = 0;
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, 0x300, 0x409a1000, 0, 1));
  EXPECT_EQ(0u, dnx_ether_ea_get_ifh_mac_bulk(3, ifhs, macs, codes));
  EXPECT_EQ((std::vector<uint32_t>{0, 22, 22}), std::vector<uint32_t>(codes, codes + 3));
}

TEST_F(Queries, SingleMacTracesEachOutcome) {
  const uint8_t mac[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  add(0x100);
  add(0x200);
  ASSERT_EQ(0, hostos_im_set_attr(0x100, HOSTOS_IM_ATTR_MAC, mac, 6));
  uint8_t out[6] = {};
  EXPECT_EQ(0u, dnx_ether_ea_get_ifh_mac(0x100, out));
  EXPECT_EQ(0, std::memcmp(out, mac, 6));
  // One event with seven words: the handle, then each byte of the MAC in a word of its own.
  auto ev = vlanea_test::records_of("ether_ea/event", vlanea::tp::ifh_mac);
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ((std::vector<uint64_t>{0x100, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}), ev[0].words);

  // The handle without a MAC: the interface manager answers absent for its entry, which is that entry's code.
  uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(static_cast<uint32_t>(IMC_ERR_ABSENT), dnx_ether_ea_get_ifh_mac(0x200, untouched));
  // On failure the caller's buffer keeps its contents, so the return code is the sign that no MAC
  // was delivered.
  EXPECT_EQ(9, untouched[0]);
  auto err = vlanea_test::records_of("ether_ea/error", vlanea::tp::ifh_mac_failed);
  ASSERT_EQ(1u, err.size());
  EXPECT_EQ(static_cast<uint64_t>(IMC_ERR_ABSENT), err[0].words[0]);
}

TEST_F(Queries, MtuAndBviDataBulk) {
  for (uint32_t ifh : {0x100u, 0x200u}) add(ifh);
  const uint32_t mtu = 9000;
  ASSERT_EQ(0, hostos_im_set_attr(0x200, HOSTOS_IM_ATTR_MTU, &mtu, 4));
  const uint32_t ifhs[] = {0x100, 0x200};
  // The MTU bulk has no array of codes. The entry keeping its old value is the one sign of a
  // missing MTU, so a caller has to preset the array with a value it can recognise.
  uint32_t mtus[2] = {1, 2};
  EXPECT_EQ(0u, dnx_ether_ea_get_mtu_bulk(2, ifhs, mtus));
  EXPECT_EQ(1u, mtus[0]);  // no MTU: left as it was
  EXPECT_EQ(9000u, mtus[1]);
  EXPECT_EQ(22u, dnx_ether_ea_get_mtu_bulk(2, ifhs, nullptr));

  // A 32-byte record with the bridge domain at offset 4, the interface at 8 and the FGID at 28.
  // The fields are copied in with memcpy because the byte array has no alignment guarantee for
  // 32-bit stores.
  uint8_t bvi[32] = {};
  uint32_t bd = 77, intf = 12, fgid = 0x5000;
  std::memcpy(bvi + 4, &bd, 4);
  std::memcpy(bvi + 8, &intf, 4);
  std::memcpy(bvi + 28, &fgid, 4);
  ASSERT_EQ(0, hostos_im_set_attr(0x100, 4133, bvi, 32));
  uint8_t records[64];
  std::memset(records, 0, sizeof records);
  uint32_t codes[2] = {};
  EXPECT_EQ(0u, dnx_ether_ea_get_bvi_data_bulk(2, ifhs, records, codes));
  // The record is handed over byte for byte, with entry i at 32 * i. The second handle has none:
  // its code is 22 and its handle is in the one error trace.
  EXPECT_EQ(0, std::memcmp(records, bvi, 32));
  EXPECT_EQ((std::vector<uint32_t>{0, 22}), std::vector<uint32_t>(codes, codes + 2));
  auto absent = vlanea_test::records_of("ether_ea/error", vlanea::tp::bvi_data_absent);
  ASSERT_EQ(1u, absent.size());
  EXPECT_EQ(0x200u, absent[0].words[0]);
}

// A value too short for its record is refused as one that is not there, never filled up with zeros: the MAC
// and BVI bulk mark the handle with 22, the MTU bulk leaves its entry, the single MAC leaves the MAC untouched. A
// longer value gives its first bytes.
TEST_F(Queries, ValuesTooShortForTheirRecordAreRefused) {
  for (uint32_t ifh : {0x100u, 0x200u}) add(ifh);
  const uint8_t bytes[40] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const uint32_t ifhs[] = {0x100, 0x200};
  // For each attribute, a length below the size of its record and that size itself. 5 of 6 and 31
  // of 32 are one byte short, so a check that is off by one shows up.
  const struct {
    uint16_t attr;
    size_t short_len, record;
  } rows[] = {{HOSTOS_IM_ATTR_MAC, 5, 6}, {HOSTOS_IM_ATTR_MTU, 2, 4}, {4133, 31, 32}};
  for (const auto &r : rows) {
    ASSERT_EQ(0, hostos_im_set_attr(0x100, r.attr, bytes, r.short_len)) << r.attr;
    // Two bytes more than the record, so the second handle shows the cutting: the MAC is given 8
    // bytes, of which the first 6 are delivered.
    ASSERT_EQ(0, hostos_im_set_attr(0x200, r.attr, bytes, r.record + 2)) << r.attr;
    uint8_t out[64];
    std::memset(out, 0xee, sizeof out);
    uint32_t codes[2] = {};
    uint32_t rc = 0;
    if (r.attr == HOSTOS_IM_ATTR_MAC) rc = dnx_ether_ea_get_ifh_mac_bulk(2, ifhs, out, codes);
    if (r.attr == HOSTOS_IM_ATTR_MTU) rc = dnx_ether_ea_get_mtu_bulk(2, ifhs, reinterpret_cast<uint32_t *>(out));
    if (r.attr == 4133) rc = dnx_ether_ea_get_bvi_data_bulk(2, ifhs, out, codes);
    ASSERT_EQ(0u, rc) << r.attr;
    // No byte of the first entry may change. A partial copy would show the leading bytes of the
    // value, and a filled-up one would show zeros at the end.
    for (size_t k = 0; k < r.record; k++) EXPECT_EQ(0xee, out[k]) << r.attr << " byte " << k;
    // The second entry starts right after the first, at offset 6, 4 or 32 depending on the
    // attribute.
    EXPECT_EQ(0, std::memcmp(out + r.record, bytes, r.record)) << r.attr;
    // The MTU bulk takes no codes array, so there is nothing to compare for it.
    if (r.attr != HOSTOS_IM_ATTR_MTU) {
      EXPECT_EQ((std::vector<uint32_t>{22, 0}), std::vector<uint32_t>(codes, codes + 2)) << r.attr;
    }
  }
  uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
  // 0x100 still has the 5-byte MAC from the loop. The single query returns 0 for it and not an
  // error, unlike for a handle without a MAC, where it returns the absent code. The untouched
  // buffer and the separate trace are what tell the two results apart from success.
  EXPECT_EQ(0u, dnx_ether_ea_get_ifh_mac(0x100, mac));
  EXPECT_EQ((std::vector<uint8_t>{9, 9, 9, 9, 9, 9}), std::vector<uint8_t>(mac, mac + 6));
  EXPECT_EQ(1u, vlanea_test::records_of("ether_ea/error", vlanea::tp::ifh_mac_absent).size());
}

TEST_F(Queries, EtmModeAsksEachInterfaceOnceAndSpreadsItsAnswer) {
  const uint8_t etm_on = 1, etm_off = 0;
  add(0x1000);
  add(0x2000);
  add(0x1001, 0x1000);
  add(0x1002, 0x1000);
  add(0x2001, 0x2000);
  ASSERT_EQ(0, hostos_im_set_attr(0x1000, HOSTOS_IM_ATTR_ETM, &etm_on, 1));
  ASSERT_EQ(0, hostos_im_set_attr(0x2000, HOSTOS_IM_ATTR_ETM, &etm_off, 1));
  const uint32_t subs[] = {0x1001, 0x1002, 0x2001};
  eth_intf_policy_ext_type plcys[3];
  std::memset(plcys, 0, sizeof plcys);
  // Entries are grouped by the parent in their policy record: 0x1001 and 0x1002 share 0x1000, and
  // 0x2001 stands alone under 0x2000.
  plcys[0].parent = plcys[1].parent = 0x1000;
  plcys[2].parent = 0x2000;
  uint32_t etm[3] = {0, 0, 0}, codes[3] = {};
  // The counter keeps running, so the checks work on the difference from this value.
  const uint64_t before = hostos_im_ctl_calls(HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP);
  EXPECT_EQ(0u, dnx_ether_ea_get_etm_mode_bulk(2, 3, subs, plcys, nullptr, etm, codes));
  // Two lookups serve three entries: one for each parent and not one for each sub-interface.
  EXPECT_EQ(2u, hostos_im_ctl_calls(HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP) - before);
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 0}), std::vector<uint32_t>(etm, etm + 3));

  // Types outside 1-6 ask nothing.
  EXPECT_EQ(0u, dnx_ether_ea_get_etm_mode_bulk(10, 3, subs, plcys, nullptr, etm, codes));
  EXPECT_EQ(2u, hostos_im_ctl_calls(HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP) - before);

  // A failing answer goes to the entries that share it, with a trace each.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP, 0x1000, 0x409a1000, 0, 1));
  etm[0] = etm[1] = etm[2] = 0;
  EXPECT_EQ(0u, dnx_ether_ea_get_etm_mode_bulk(3, 3, subs, plcys, nullptr, etm, codes));
  // The interface manager's own code is handed through here, unlike in the MAC bulk, which turns
  // it into 22. The entry under 0x2000 is not affected, and the bulk itself still returns 0.
  EXPECT_EQ((std::vector<uint32_t>{0x409a1000, 0x409a1000, 0}), std::vector<uint32_t>(codes, codes + 3));
  EXPECT_EQ(2u, vlanea_test::records_of("ether_ea/error", vlanea::tp::etm_mode_failed).size());
}

TEST_F(Queries, EtmModeOfBundlesAsksTheFirstLocalMember) {
  const uint8_t etm_on = 1;
  add(0x3000, 0, nullptr, 1);  // remote member
  add(0x4000);                 // local member, on an ETM port
  ASSERT_EQ(0, hostos_im_set_attr(0x4000, HOSTOS_IM_ATTR_ETM, &etm_on, 1));
  const uint32_t bundles[] = {0x9000, 0x9100};
  const uint32_t members[] = {0x3000, 0x4000};
  // The second bundle has no members, with a null list to go with its count of zero, so the list
  // must not be read before the count.
  const eth_ea_ul_mbrs_type mbrs[] = {{2, members}, {0, nullptr}};
  uint32_t etm[2] = {}, codes[2] = {};
  // Bundles are asked through their members, so the policy array may be null for type 4.
  EXPECT_EQ(0u, dnx_ether_ea_get_etm_mode_bulk(4, 2, bundles, nullptr, mbrs, etm, codes));
  // 0x9000 gets its 1 from 0x4000, the second member, as the first one is remote. The bundle
  // without members has nobody to ask; that counts as mode 0 with code 0 and not as a failure.
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), std::vector<uint32_t>(etm, etm + 2));
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), std::vector<uint32_t>(codes, codes + 2));
}

TEST_F(Queries, InterfaceNameInItsExternalForm) {
  add(0x100, 0, "GigabitEthernet0_0_0_1");
  char name[64];
  dnx_eth_ea_get_ifh_name(0x100, name);
  // The interface manager holds the name with underscores, and the query turns them into slashes.
  EXPECT_STREQ("GigabitEthernet0/0/0/1", name);
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_SERVER_BIND, HOSTOS_CTL_ANY, 0x409a1000, 0, 1));
  // The buffer still holds the name from the first call. A failed bind has to empty it, since the
  // function is used without a return code and stale text would pass for an answer.
  dnx_eth_ea_get_ifh_name(0x100, name);
  EXPECT_STREQ("", name);
  auto recs = vlanea_test::records_of("ether_ea/warn", vlanea::tp::ifh_name_bind_failed);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ((std::vector<uint64_t>{0x100, 0x409a1000}), recs[0].words);
  // Neither the good call nor the failed one may leave a server connection open.
  EXPECT_EQ(0u, hostos_im_server_connections());
}

}  // namespace
