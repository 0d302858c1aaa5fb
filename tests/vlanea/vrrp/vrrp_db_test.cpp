// The virtual-MAC database: classification of virtual MACs, one change at a time on interfaces over several NPUs,
// the card-wide limit, the HSRP refusals, bundles reaching and leaving NPUs, and its invariants under random
// sequences.
#include <functional>
#include <random>

#include "vrrp_fixture.h"

namespace vrrp_test {
namespace {

using vlanea_test::records_of;

// Plain TEST without the fixture: the two functions work from the six bytes alone. The rows pair
// valid formats with near misses that differ in the fifth byte, such as 0xFA against 0xEA, where
// the high nibble decides.
TEST(VirtualMac, ClassifiesByTheRfcFormatsAndGivesTheConfiguredVrid) {
  struct row {
    const char *what;
    std::array<uint8_t, 6> mac;
    int virt;
    uint8_t fhrp, ip, ver;
    uint32_t cfg;
  } rows[] = {
      {"VRRP IPv4", {0x00, 0x00, 0x5E, 0x00, 0x01, 0x0A}, 1, 0x20, 1, 0, 10},
      {"VRRP IPv6", {0x00, 0x00, 0x5E, 0x00, 0x02, 0xFF}, 1, 0x20, 2, 0, 255},
      {"HSRP version 1", {0x00, 0x00, 0x0C, 0x07, 0xAC, 0x05}, 1, 0x10, 1, 4, 5},
      {"HSRP version 2 group 0xABC", {0x00, 0x00, 0x0C, 0x9F, 0xFA, 0xBC}, 1, 0x10, 1, 8, 0xABC},
      {"HSRP version 2 group 0", {0x00, 0x00, 0x0C, 0x9F, 0xF0, 0x00}, 1, 0x10, 1, 8, 0},
      {"HSRP IPv6, fifth byte 0x0F", {0x00, 0x05, 0x73, 0xA0, 0x0F, 0xFF}, 1, 0x10, 2, 8, 0xFFF},
      {"HSRP IPv6, fifth byte 0x00", {0x00, 0x05, 0x73, 0xA0, 0x00, 0x01}, 1, 0x10, 2, 8, 1},
      {"HSRP version 2 prefix, fifth byte 0xEA", {0x00, 0x00, 0x0C, 0x9F, 0xEA, 0xBC}, 0, 0, 1, 0, 0},
      {"HSRP IPv6 prefix, fifth byte 0x10", {0x00, 0x05, 0x73, 0xA0, 0x10, 0x00}, 0, 0, 1, 0, 0},
      {"ordinary unicast", {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}, 0, 0, 1, 0, 0},
      {"VRRP prefix, third family byte", {0x00, 0x00, 0x5E, 0x00, 0x03, 0x01}, 0, 0, 1, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // 0x77 is a value no row expects, so an output the classifier leaves unwritten shows up as a
    // mismatch. A refused MAC must still set the family to 1 and the version to 0.
    uint8_t fhrp = 0x77, ip = 0x77, ver = 0x77;
    EXPECT_EQ(r.virt, dnx_fhrp_mac_type(r.mac.data(), &fhrp, &ip, &ver));
    EXPECT_EQ(r.ip, ip);
    EXPECT_EQ(r.ver, ver);
    // For a refused MAC the protocol output and the configured VRID are not compared; only the
    // return value, family and version are checked.
    if (r.virt == 0) continue;
    EXPECT_EQ(r.fhrp, fhrp);
    // The version selects how the VRID is read. With 8 it is 12 bits wide: bytes 0xFA 0xBC give
    // 0xA from the low nibble and 0xBC below it, 0xABC. With 0 or 4 the last byte alone counts, so
    // 0x0A gives 10.
    EXPECT_EQ(r.cfg, dnx_fhrp_cfg_vrid(r.mac.data(), ver));
  }
}

// These tests need the fixture because its SetUp initialises the trace that records_of reads back.
class VirtualMacTrace : public VrrpTest {};

TEST_F(VirtualMacTrace, EachRefusalHasItsPoint) {
  // The first four bytes match HSRP version 2, but the fifth has high nibble 0xE where the format
  // needs 0xF.
  const std::array<uint8_t, 6> hsrp2_low = {0x00, 0x00, 0x0C, 0x9F, 0xEA, 0xBC};
  // The first four bytes match HSRP IPv6, but the fifth has high nibble 1 where the format needs
  // 0.
  const std::array<uint8_t, 6> hsrp6_high = {0x00, 0x05, 0x73, 0xA0, 0x10, 0x00};
  const std::array<uint8_t, 6> plain = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
  uint8_t f, i, v;
  dnx_fhrp_mac_type(hsrp2_low.data(), &f, &i, &v);
  dnx_fhrp_mac_type(hsrp6_high.data(), &f, &i, &v);
  dnx_fhrp_mac_type(plain.data(), &f, &i, &v);
  // One MAC was classified per rule, so exactly one record at each point also proves that no
  // refusal is traced under a second rule.
  const auto a = records_of("ether_ea/info", vlanea::tp::fhrp_mac_not_hsrp2);
  const auto b = records_of("ether_ea/info", vlanea::tp::fhrp_mac_not_hsrp_v6);
  const auto c = records_of("ether_ea/info", vlanea::tp::fhrp_mac_not_virtual);
  ASSERT_EQ(1u, a.size());
  ASSERT_EQ(1u, b.size());
  ASSERT_EQ(1u, c.size());
  // Each says which rule refused the MAC by its point alone.
  EXPECT_TRUE(a[0].words.empty());
  EXPECT_TRUE(b[0].words.empty());
  EXPECT_TRUE(c[0].words.empty());
}

// ---- Change sequences ----

struct world {
  // Kept in the order of sequence::intfs, because a step names its interface by its index here.
  std::vector<intf> intfs;
};
// One call of intf::apply: the index of the interface in world::intfs, the change, the MAC with
// its permit flag, and the code the call must return. Refusals are ordinary steps with a nonzero
// code.
struct step {
  size_t intf;
  uint32_t change;
  fhrp_mac_entry mac;
  uint32_t rc;
};
// A table-driven case for Changes::run: the two settings, the interfaces to create, the steps to
// apply, and a final check. The check gets the interfaces by reference, so it can apply further
// changes, but run verifies no invariants after those.
struct sequence {
  const char *what;
  bool scale;
  bool gen2;
  std::vector<std::pair<uint32_t, uint64_t>> intfs;  // handle, NPU mask
  std::function<std::vector<step>()> steps;
  std::function<void(world &)> check;
};

class Changes : public VrrpTest {
 protected:
  // Applies the steps in order and verifies the database after each one, so a broken invariant is
  // reported at the step that caused it. A fatal failure returns from here without calling the
  // check, since its expectations assume that all steps went as planned.
  void run(const sequence &s) {
    SCOPED_TRACE(s.what);
    // Also makes the agent forget its state, so each run starts from an empty card and reads the
    // scale setting anew. It must come before the first step.
    set_scale(s.scale);
    set_gen2(s.gen2);
    world w;
    for (auto [h, m] : s.intfs) {
      w.intfs.emplace_back(h, m);
      // The number is the low byte of the handle: 0x100 and 0x200 both become Bundle-Ether0. The
      // syslog texts expected below therefore tell interfaces apart by the handle in parentheses.
      name(h, ("Bundle-Ether" + std::to_string(h & 0xff)).c_str());
    }
    size_t n = 0;
    for (const step &st : s.steps()) {
      SCOPED_TRACE(n++);
      ASSERT_EQ(st.rc, w.intfs[st.intf].apply(st.change, st.mac));
      ASSERT_EQ("", dnx_vrrp_db_check());
      // Checks all interfaces, not just the one that changed, so a change that spills into another
      // interface's table is caught too.
      for (const intf &i : w.intfs) ASSERT_EQ("", dnx_vrrp_array_check(i.array, i.ref_cnt));
    }
    s.check(w);
  }
};

// One permit step per VRID, both ends included: 1 to 254 gives 254 steps. Keep the range within 0
// to 255, because vrrp4 stores only the low byte and larger values would repeat earlier VRIDs.
std::vector<step> distinct_vrids(size_t intf, uint32_t from, uint32_t to) {
  std::vector<step> out;
  for (uint32_t v = from; v <= to; v++) out.push_back({intf, FHRP_OFF_TO_PERMIT, vrrp4(v), 0});
  return out;
}

TEST_F(Changes, CardWideLimitRefusesOnlyANewVridPastTheLast) {
  run({"255 distinct VRIDs, then a 256th; a VRID held and a change 1 still pass",
       false,
       false,
       {{0x100, 0x3}, {0x200, 0x1}},
       [] {
         // VRID 0 is reserved, not permitted, and still counts: with the 254 VRIDs that follow,
         // the card holds 255.
         std::vector<step> s = {{0, FHRP_OFF_TO_RSVD, vrrp4(0, 0), 0}};
         for (const step &st : distinct_vrids(0, 1, 254)) s.push_back(st);
         // The 256th distinct VRID gets code 28. The two steps after it must still pass: VRID 7 is
         // already counted for the card, and moving VRID 0 from reserved to permitted takes no new
         // place.
         s.push_back({0, FHRP_OFF_TO_PERMIT, vrrp4(255), 28});
         s.push_back({1, FHRP_OFF_TO_PERMIT, vrrp4(7), 0});
         s.push_back({0, FHRP_RSVD_TO_PERMIT, vrrp4(0), 0});
         return s;
       },
       [](world &w) {
         EXPECT_EQ(255, dnx_vrrp_global.global_cnt);
         EXPECT_FALSE(card_holds(255));
         EXPECT_EQ(FHRP_VRID_FREE, w.intfs[0].array.cfg_vrid[255]);
         EXPECT_EQ(255, w.intfs[0].ref_cnt);
         // Both interfaces reach NPU 0 and permit VRID 7 there. NPU 1 is reached by the first
         // interface only.
         EXPECT_EQ(2, entry(0, 7).permit_cnt);
         EXPECT_EQ(VRRP_MODE_PERMIT, entry(1, 0).mode);
       }});
  const auto msgs = syslogs();
  // Exactly one message for the whole sequence: neither the 255th VRID nor the two steps after the
  // refusal may log.
  ASSERT_EQ(1u, msgs.size());
  EXPECT_STREQ("MAX_VRRP", msgs[0].mnemonic);
  EXPECT_STREQ("Only 255 VRRP sessions can be configured under a main interface Bundle-Ether0 (0x100).", msgs[0].text);
  const auto refused = records_of("ether_ea/error", vlanea::tp::vrrp_add_max_vrrp);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ((std::vector<uint64_t>{0, 255, 0x100}), refused[0].words);
}

TEST_F(Changes, WithVrrpScaleEachInterfaceAllocatesItsOwnInternalVrids) {
  run({"two interfaces, one configured VRID, different internal VRIDs; 0 never used",
       true,
       false,
       {{0x100, 0x1}, {0x200, 0x1}},
       [] {
         return std::vector<step>{{0, FHRP_OFF_TO_PERMIT, vrrp4(100), 0},
                                  {0, FHRP_OFF_TO_PERMIT, hsrp2(0xABC), 0},
                                  {1, FHRP_OFF_TO_PERMIT, hsrp2(0xABC), 0}};
       },
       [](world &w) {
         // Internal VRIDs are handed out from 1 upwards per interface, so group 0xABC sits at 2 on
         // the first interface, after VRID 100, and at 1 on the second.
         EXPECT_EQ(1, w.intfs[0].slot_of(100));
         EXPECT_EQ(2, w.intfs[0].slot_of(0xABC));
         EXPECT_EQ(1, w.intfs[1].slot_of(0xABC));
         EXPECT_EQ(FHRP_VRID_FREE, w.intfs[0].array.cfg_vrid[0]);
         // The type byte combines the classifier's outputs for HSRP version 2: protocol 0x10,
         // family 1 and version 8, together 0x19. It is stored under the internal VRID 2, not
         // under the group number.
         EXPECT_EQ(0x10 | 1 | 8, w.intfs[0].v4.type[2]);
         EXPECT_TRUE(rec_bit(w.intfs[0].v4.bmap, 2));
         // The NPU database is indexed by the configured VRID, so both interfaces meet in one
         // entry although their internal VRIDs differ.
         EXPECT_EQ(2, entry(0, 0xABC).permit_cnt);
         // The card-wide reference counts NPUs that hold the VRID, not interfaces: two uses on NPU
         // 0 make 1.
         EXPECT_EQ(1, dnx_vrrp_global.ref[0xABC]);
       }});
}

TEST_F(Changes, WithVrrpScaleInternalVrid255IsTheLast) {
  run({"255 internal VRIDs in use, the next new one has none",
       true,
       false,
       {{0x100, 0x1}},
       [] {
         std::vector<step> s;
         for (uint32_t g = 1; g <= 255; g++) s.push_back({0, FHRP_OFF_TO_PERMIT, hsrp2(0x100 + g), 0});
         // Groups 0x101 to 0x1FF have filled internal VRIDs 1 to 255. Slot 0 is still free but
         // must not be given out, so the new group gets 22.
         s.push_back({0, FHRP_OFF_TO_RSVD, hsrp2(0x800, 0), 22});
         return s;
       },
       [](world &w) {
         EXPECT_EQ(255, w.intfs[0].slot_of(0x1FF));
         EXPECT_EQ(255, w.intfs[0].ref_cnt);
         EXPECT_EQ(FHRP_VRID_FREE, w.intfs[0].array.cfg_vrid[0]);
         // The refused group must leave no trace card-wide, or it would occupy a place that no
         // interface could give back.
         EXPECT_FALSE(card_holds(0x800));
         EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::vrrp_add_no_int_vrid).size());
       }});
}

TEST_F(Changes, PermitToOffPassesOnAnOffEntryAndFailsOnAReservedOne) {
  run({"Off entry passes; Rsvd entry with no permitted use fails and changes nothing",
       false,
       false,
       {{0x100, 0x1}},
       [] {
         // The repeated removal of VRID 5 expects 0, so removing twice is harmless. VRID 6 is only
         // reserved: a permit removal there has no permitted use to take away and must not consume
         // the reservation.
         return std::vector<step>{{0, FHRP_OFF_TO_PERMIT, vrrp4(5), 0},
                                  {0, FHRP_PERMIT_TO_OFF, vrrp4(5), 0},
                                  {0, FHRP_PERMIT_TO_OFF, vrrp4(5), 0},
                                  {0, FHRP_OFF_TO_RSVD, vrrp4(6, 0), 0},
                                  {0, FHRP_PERMIT_TO_OFF, vrrp4(6), 22}};
       },
       [](world &w) {
         EXPECT_EQ(VRRP_MODE_OFF, entry(0, 5).mode);
         EXPECT_FALSE(npu_holds(0, 5));
         EXPECT_EQ(VRRP_MODE_RSVD, entry(0, 6).mode);
         EXPECT_EQ(1, entry(0, 6).rsvd_cnt);
         EXPECT_TRUE(npu_holds(0, 6));
         // Without VRRP scale the internal VRID equals the configured one, so VRID 6 sits in slot
         // 6.
         EXPECT_EQ(6, w.intfs[0].array.cfg_vrid[6]);
         // Only the refusal on VRID 6 is traced here; the repeated removal of VRID 5 leaves no
         // record at this point.
         EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::vrrp_del_p2o_no_permit).size());
       }});
}

TEST_F(Changes, LastUseOnItsLastNpuReleasesTheVridCardWide) {
  run({"two interfaces over NPUs {0,1} and {0}",
       false,
       false,
       {{0x100, 0x3}, {0x200, 0x1}},
       [] {
         return std::vector<step>{{0, FHRP_OFF_TO_PERMIT, vrrp4(9), 0}, {1, FHRP_OFF_TO_PERMIT, vrrp4(9), 0},
                                  {0, FHRP_PERMIT_TO_OFF, vrrp4(9), 0}};
       },
       [](world &w) {
         // The reference was 2, for NPUs 0 and 1. The first interface's removal empties NPU 1,
         // while the second interface still uses NPU 0, so 1 remains and the card keeps the VRID.
         EXPECT_EQ(1, dnx_vrrp_global.ref[9]);
         EXPECT_TRUE(card_holds(9));
         EXPECT_FALSE(npu_holds(1, 9));
         EXPECT_EQ(0, w.intfs[0].ref_cnt);
         EXPECT_EQ(0u, w.intfs[1].apply(FHRP_PERMIT_TO_OFF, vrrp4(9)));
         EXPECT_EQ(0, dnx_vrrp_global.global_cnt);
         EXPECT_FALSE(card_holds(9));
         EXPECT_EQ("", dnx_vrrp_db_check());
       }});
}

TEST_F(Changes, BothFamiliesOfOneVrrpVridShareOneInternalVrid) {
  run({"IPv4 and IPv6 MAC of VRID 20, removed one after the other",
       true,
       false,
       {{0x100, 0x5}},
       [] {
         return std::vector<step>{{0, FHRP_OFF_TO_PERMIT, vrrp4(20), 0}, {0, FHRP_OFF_TO_PERMIT, vrrp6(20), 0},
                                  {0, FHRP_PERMIT_TO_OFF, vrrp4(20), 0}};
       },
       [](world &w) {
         intf &i = w.intfs[0];
         // The VRID keeps its slot and counts once in ref_cnt while either family uses it.
         // Removing IPv4 clears only that family's bit; removing IPv6 as well frees the slot and
         // the card-wide entry.
         EXPECT_EQ(1, i.slot_of(20));
         EXPECT_FALSE(i.family(1, false));
         EXPECT_TRUE(i.family(1, true));
         EXPECT_EQ(1, i.ref_cnt);
         EXPECT_EQ(0u, i.apply(FHRP_PERMIT_TO_OFF, vrrp6(20)));
         EXPECT_EQ(-1, i.slot_of(20));
         EXPECT_EQ(0, i.ref_cnt);
         EXPECT_FALSE(card_holds(20));
         EXPECT_EQ(VRRP_MODE_OFF, entry(2, 20).mode);
       }});
}

TEST_F(Changes, ReservedThenPermittedThenReservedThenGone) {
  run({"changes 0, 1, 4, 5 on one MAC over two NPUs",
       false,
       false,
       {{0x100, 0x6}},
       [] {
         return std::vector<step>{{0, FHRP_OFF_TO_RSVD, vrrp4(30, 0), 0},
                                  {0, FHRP_RSVD_TO_PERMIT, vrrp4(30), 0},
                                  {0, FHRP_PERMIT_TO_RSVD, vrrp4(30), 0},
                                  {0, FHRP_RSVD_TO_OFF, vrrp4(30, 0), 0}};
       },
       [](world &w) {
         for (uint32_t n : {1u, 2u}) {
           EXPECT_EQ(VRRP_MODE_OFF, entry(n, 30).mode);
           EXPECT_EQ(0, entry(n, 30).rsvd_cnt);
           EXPECT_EQ(0, entry(n, 30).permit_cnt);
         }
         EXPECT_EQ(0, w.intfs[0].ref_cnt);
         EXPECT_FALSE(rec_bit(w.intfs[0].rsvd.bmap, 30));
         EXPECT_FALSE(rec_bit(w.intfs[0].v4.bmap, 30));
         // The interface copy never clears these flags between steps, so 1 says that one of the
         // four changes set it, even though the table ended up empty again.
         EXPECT_EQ(1, w.intfs[0].rsvd_changed);
         EXPECT_EQ(1, w.intfs[0].is_prgm_hw);
       }});
}

TEST_F(Changes, HsrpRefusalsAndTheVrrpHsrpClash) {
  // The last step of each row is the refused one. The second-generation row turns scale on, so
  // that the missing scale setting cannot be the reason for its refusal.
  struct row {
    const char *what;
    bool scale, gen2;
    std::vector<step> steps;
    const char *mnemonic;
    const char *text;
  } rows[] = {
      {"HSRP on a second-generation ASIC", true, true, {{0, FHRP_OFF_TO_PERMIT, hsrp1(3), 95}}, "HSRP_NO_SUPPORT",
       "HSRP is not supported on this platform"},
      {"HSRP without VRRP scale", false, false, {{0, FHRP_OFF_TO_PERMIT, hsrp2(0x123), 95}}, "HSRP_SUPPORT",
       "configure - hw-module vrrpscale enable - to support HSRP"},
      {"HSRP on an id VRRP holds",
       true,
       false,
       {{0, FHRP_OFF_TO_PERMIT, vrrp4(10), 0}, {0, FHRP_OFF_TO_PERMIT, hsrp1(10), 28}},
       "VRRP_HSRP",
       "Same ID for VRRP & HSRP not supported for intf. ID:10 already configured for interface "
       "Bundle-Ether0 (0x100). "},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the messages of the previous row, since each row expects exactly one.
    syslog_ctl_clear();
    dnx_ether_ea_lib_threads_stop();  // a fresh database for each row
    // Same setup as in the fixture, repeated because stopping the library released the contexts.
    // It must precede run, whose steps use them; the last row's allocation is left for TearDown.
    dnx_vrrp_ctx.npu_ctx = static_cast<uint8_t *>(std::calloc(kNpus, VLANEA_VRRP_CTX_SIZE));
    dnx_vrrp_ctx.initialised = 1;
    std::vector<uint32_t> before;
    run({r.what, r.scale, r.gen2, {{0x100, 0x3}},
         [&] {
           // Everything before the refused step happens; the image is taken just before it.
           std::vector<step> s(r.steps.begin(), r.steps.end() - 1);
           return s;
         },
         [&](world &w) {
           before = db_image();
           // A copy by value, so the interface's own table can be compared as well: a refusal must
           // alter neither the database nor the VRID array nor its count.
           const intf copy = w.intfs[0];
           EXPECT_EQ(r.steps.back().rc, w.intfs[0].apply(r.steps.back().change, r.steps.back().mac));
           EXPECT_EQ(before, db_image());
           EXPECT_EQ(0, std::memcmp(&copy.array, &w.intfs[0].array, sizeof copy.array));
           EXPECT_EQ(copy.ref_cnt, w.intfs[0].ref_cnt);
         }});
    const auto msgs = syslogs();
    ASSERT_EQ(1u, msgs.size());
    EXPECT_STREQ(r.mnemonic, msgs[0].mnemonic);
    EXPECT_STREQ(r.text, msgs[0].text);
  }
}

TEST_F(Changes, AChangeThatFailsOnALaterNpuLeavesTheEarlierOnesUntouched) {
  set_scale(false);
  intf a(0x100, 0x1), b(0x200, 0x3);
  ASSERT_EQ(0u, a.apply(FHRP_OFF_TO_RSVD, vrrp4(40, 0)));
  // b's change 1 finds the VRID reserved on NPU 0 only.
  const std::vector<uint32_t> before = db_image();
  // Fills in b's table by hand, as if b held VRID 40. A real reservation by b would cover both
  // NPUs, and the change would then not fail on NPU 1.
  b.array.cfg_vrid[40] = 40;
  b.ref_cnt = 1;
  EXPECT_EQ(22u, b.apply(FHRP_RSVD_TO_PERMIT, vrrp4(40)));
  // NPU 0 could have accepted the change, as a's reservation is there. An equal image proves that
  // nothing was applied before NPU 1 refused.
  EXPECT_EQ(before, db_image());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::vrrp_add_r2p_not_rsvd).size());
}

TEST_F(Changes, MissingInputsAreRefusedWithoutTouchingTheDatabase) {
  set_scale(false);
  intf a(0x100, 0x1);
  const std::vector<uint32_t> before = db_image();
  const fhrp_mac_entry m = vrrp4(4);
  // Calls the wrapper directly because intf::apply cannot pass these inputs. Here the change is 6,
  // one past the last valid value; the next two calls leave out the new MAC and the IPv4 record.
  EXPECT_EQ(22u, dnx_eth_ea_fhrp_wrapper(6, &m, &m, a.ifh, a.mask, &a.is_v4, &a.v4, &a.is_v6, &a.v6, &a.is_prgm_hw,
                                         &a.rsvd, &a.rsvd_changed, &a.array_changed, &a.array, &a.ref_cnt));
  EXPECT_EQ(22u, dnx_eth_ea_fhrp_wrapper(FHRP_OFF_TO_PERMIT, nullptr, &m, a.ifh, a.mask, &a.is_v4, &a.v4, &a.is_v6,
                                         &a.v6, &a.is_prgm_hw, &a.rsvd, &a.rsvd_changed, &a.array_changed, &a.array,
                                         &a.ref_cnt));
  EXPECT_EQ(22u, dnx_eth_ea_fhrp_wrapper(FHRP_OFF_TO_PERMIT, &m, nullptr, a.ifh, a.mask, &a.is_v4, nullptr, &a.is_v6,
                                         &a.v6, &a.is_prgm_hw, &a.rsvd, &a.rsvd_changed, &a.array_changed, &a.array,
                                         &a.ref_cnt));
  // An NPU beyond the card's contexts.
  intf far(0x300, 1ull << 9);
  EXPECT_EQ(22u, far.apply(FHRP_OFF_TO_PERMIT, vrrp4(4)));
  // A MAC that is not virtual is no error and changes nothing.
  EXPECT_EQ(0u, a.apply(FHRP_OFF_TO_PERMIT, plain_mac(4)));
  EXPECT_EQ(0, a.array_changed);
  EXPECT_EQ(before, db_image());
  // Takes the contexts away to reach the refusals for a missing database. The image is compared
  // before this because db_image reads the contexts, and the pointer is reset so that TearDown
  // does not free it again.
  std::free(dnx_vrrp_ctx.npu_ctx);
  dnx_vrrp_ctx = {};
  EXPECT_EQ(22u, a.apply(FHRP_OFF_TO_PERMIT, vrrp4(4)));
  EXPECT_EQ(22u, a.apply(FHRP_PERMIT_TO_OFF, vrrp4(4)));
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::vrrp_add_no_ctx).size());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::vrrp_del_no_ctx).size());
}

// ---- Bundles reaching and leaving NPUs ----

TEST_F(Changes, BundleJoinAndLeaveCyclesGiveBackWhatTheyTook) {
  set_scale(false);
  intf bundle(0x100, 0x1);
  // Odd VRIDs are permitted and even ones reserved, so joining and leaving must carry over both
  // kinds of use.
  for (uint32_t v = 1; v <= 10; v++) ASSERT_EQ(0u, bundle.apply(v % 2 ? FHRP_OFF_TO_PERMIT : FHRP_OFF_TO_RSVD,
                                                                  v % 2 ? vrrp4(v) : vrrp4(v, 0)));
  for (int cycle = 0; cycle < 40; cycle++) {
    SCOPED_TRACE(cycle);
    // The new mask comes first, then the old one: this call adds NPU 1 and the one below removes
    // it. bundle.mask stays 0x1, which is right again after each full cycle, so later changes
    // reach the proper NPU.
    dnx_vrrp_update_bndl(bundle.ifh, 0x3, 0x1, &bundle.v4, &bundle.v6, &bundle.rsvd, &bundle.array);
    ASSERT_EQ("", dnx_vrrp_db_check());
    ASSERT_TRUE(npu_holds(1, 3));
    // One reference each for NPUs 0 and 1. A reference left behind by a leave would make this 3 in
    // the next cycle.
    ASSERT_EQ(2, dnx_vrrp_global.ref[3]);
    dnx_vrrp_update_bndl(bundle.ifh, 0x1, 0x3, &bundle.v4, &bundle.v6, &bundle.rsvd, &bundle.array);
    ASSERT_EQ("", dnx_vrrp_db_check());
    ASSERT_FALSE(npu_holds(1, 3));
    ASSERT_EQ(VRRP_MODE_OFF, entry(1, 4).mode);
  }
  EXPECT_EQ(10, dnx_vrrp_global.global_cnt);
  EXPECT_EQ(0, dnx_vrrp_npu(1)->rsvd_permit_cnt);
  // 245 more distinct VRIDs fit; once the bundle lets its ten go, the card is down to those 245.
  intf other(0x200, 0x2);
  // VRIDs 11 to 255 are 245 new ones, which with the bundle's ten reach the limit of 255 exactly.
  // A single place lost in the cycles would make the last one fail.
  for (uint32_t v = 11; v <= 255; v++) ASSERT_EQ(0u, other.apply(FHRP_OFF_TO_PERMIT, vrrp4(v))) << v;
  EXPECT_EQ(255, dnx_vrrp_global.global_cnt);
  for (uint32_t v = 1; v <= 10; v++)
    ASSERT_EQ(0u, bundle.apply(v % 2 ? FHRP_PERMIT_TO_OFF : FHRP_RSVD_TO_OFF, v % 2 ? vrrp4(v) : vrrp4(v, 0)));
  EXPECT_EQ(245, dnx_vrrp_global.global_cnt);
  EXPECT_EQ(0u, syslog_ctl_count());
}

TEST_F(Changes, ABundleLeavingAnNpuKeepsTheReservationsOfOtherInterfaces) {
  set_scale(false);
  intf bundle(0x100, 0x3), port(0x200, 0x2);
  ASSERT_EQ(0u, bundle.apply(FHRP_OFF_TO_RSVD, vrrp4(50, 0)));
  ASSERT_EQ(0u, port.apply(FHRP_OFF_TO_RSVD, vrrp4(50, 0)));
  // Both hold a reservation on NPU 1, so its count is 2. The bundle leaving may take back only its
  // own, which leaves 1 and keeps the entry reserved.
  dnx_vrrp_update_bndl(bundle.ifh, 0x1, 0x3, &bundle.v4, &bundle.v6, &bundle.rsvd, &bundle.array);
  EXPECT_EQ(1, entry(1, 50).rsvd_cnt);
  EXPECT_EQ(VRRP_MODE_RSVD, entry(1, 50).mode);
  EXPECT_TRUE(npu_holds(1, 50));
  EXPECT_EQ("", dnx_vrrp_db_check());
  // The port can still give its reservation back.
  EXPECT_EQ(0u, port.apply(FHRP_RSVD_TO_OFF, vrrp4(50, 0)));
  EXPECT_FALSE(npu_holds(1, 50));
}

TEST_F(Changes, BundleMaskChangeMovesTheVridTableAndKeepsTheOldMask) {
  set_scale(false);
  const uint32_t key = 0x100;
  const uint64_t mask = 0x1;
  // The row must exist before the bundle moves, because the update rewrites its masks and fails
  // for a handle without one, as 0x999 shows at the end.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &key, 4, "npu_mask", 0, &mask, 8));
  intf bundle(key, 0x1);
  ASSERT_EQ(0u, bundle.apply(FHRP_OFF_TO_PERMIT, vrrp4(8)));
  EXPECT_EQ(0u, dnx_vrrp_update_bndl(key, 0x5, 0x1, &bundle.v4, &bundle.v6, &bundle.rsvd, &bundle.array));
  uint64_t now = 0, old = 0, type = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &key, 4, "npu_mask", 0, 0, &now));
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &key, 4, "old_npu_mask", 0, 0, &old));
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &key, 4, "updt_type", 0, 0, &type));
  EXPECT_EQ(0x5u, now);
  EXPECT_EQ(0x1u, old);
  EXPECT_EQ(2u, type);
  // The same call also carries the bundle's permitted VRID to NPU 2, which the new mask 0x5 adds.
  EXPECT_EQ(VRRP_MODE_PERMIT, entry(2, 8).mode);
  const auto done = records_of("ether_ea/info", vlanea::tp::vrrp_bndl_fhrp_update);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(0u, done[0].words[2]);
  // Same masks: nothing sent. No table: the object's code comes back.
  const uint64_t updates = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, HOSTOS_NPUOBJ_UPDATE));
  EXPECT_EQ(0u, dnx_vrrp_update_bndl(key, 0x5, 0x5, &bundle.v4, &bundle.v6, &bundle.rsvd, &bundle.array));
  EXPECT_EQ(updates, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, HOSTOS_NPUOBJ_UPDATE)));
  EXPECT_NE(0u, dnx_vrrp_update_bndl(0x999, 0x1, 0x0, nullptr, nullptr, nullptr, &bundle.array));
}

TEST_F(Changes, VrrpScaleIsReadUntilAReadSucceedsThenKept) {
  // Writes the setting directly: set_scale would also make the agent forget what it read, and the
  // test is about what it keeps.
  const uint32_t key = 0, on = 1, off = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_GLOBAL, HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, 5, 0,
                                      1));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, 4, "vrrp_scale_enable", 0, &on, 4));
  // The injected failure hits this first read: the answer is false but is not kept, so the next
  // call reads again and finds 1.
  EXPECT_FALSE(dnx_ether_ea_vrrp_scale_is_enable());
  EXPECT_TRUE(dnx_ether_ea_vrrp_scale_is_enable());
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, 4, "vrrp_scale_enable", 0, &off, 4));
  EXPECT_TRUE(dnx_ether_ea_vrrp_scale_is_enable());
  // Two reads, one failed and one successful. The last call answered from the kept value, which is
  // why the later 0 has no effect.
  EXPECT_EQ(2u, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_GLOBAL, HOSTOS_NPUOBJ_GET)));
}

// ---- Invariants under random sequences ----

TEST_F(Changes, RandomChangesAndBundleMovesKeepEveryInvariant) {
  for (bool scale : {false, true}) {
    SCOPED_TRACE(scale);
    dnx_ether_ea_lib_threads_stop();
    dnx_vrrp_ctx.npu_ctx = static_cast<uint8_t *>(std::calloc(kNpus, VLANEA_VRRP_CTX_SIZE));
    dnx_vrrp_ctx.initialised = 1;
    set_scale(scale);
    // Fixed seeds make a failing walk repeatable: the traced scale setting and iteration number
    // identify the step.
    std::mt19937 rng(scale ? 7 : 3);
    std::vector<intf> intfs = {{0x100, 0x3}, {0x200, 0x1}, {0x300, 0x6}};
    std::vector<fhrp_mac_entry> pool;
    // A few VRIDs in both families, shared by three interfaces with overlapping NPUs, so that
    // shared entries and last uses come up often.
    for (uint32_t v : {1u, 2u, 3u, 200u}) {
      pool.push_back(vrrp4(v));
      pool.push_back(vrrp6(v));
    }
    // Without scale each HSRP change would just be refused. Group 2 equals a VRRP VRID in the
    // pool, which also brings up the clash between the two protocols.
    if (scale) {
      pool.push_back(hsrp1(2));
      pool.push_back(hsrp2(0x7FF));
    }
    size_t accepted = 0;
    for (int i = 0; i < 4000; i++) {
      SCOPED_TRACE(i);
      intf &it = intfs[rng() % intfs.size()];
      if (rng() % 10 == 0) {
        // The bundle (the first interface) moves to another NPU set.
        const uint64_t next = 1 + rng() % 15;
        dnx_vrrp_update_bndl(intfs[0].ifh, static_cast<uint32_t>(next), static_cast<uint32_t>(intfs[0].mask),
                             &intfs[0].v4, &intfs[0].v6, &intfs[0].rsvd, &intfs[0].array);
        // The stored mask must follow the move: later changes apply to the NPUs in it, and the
        // next move passes it as the old mask.
        intfs[0].mask = next;
      } else {
        fhrp_mac_entry m = pool[rng() % pool.size()];
        const uint32_t change = rng() % 6;
        // The flag has to suit the change: reserving and dropping a reservation carry 0, the
        // others 1. For the two changes between reserved and permitted, intf::apply derives the
        // opposite entry itself.
        m.permit = (change == FHRP_OFF_TO_RSVD || change == FHRP_RSVD_TO_OFF) ? 0 : 1;
        // The return code is only counted, not asserted, since a random change often does not fit
        // the current state. A refused change must keep the invariants just as an accepted one
        // does.
        accepted += it.apply(change, m) == 0 ? 1 : 0;
      }
      ASSERT_EQ("", dnx_vrrp_db_check());
      for (const intf &x : intfs) ASSERT_EQ("", dnx_vrrp_array_check(x.array, x.ref_cnt));
    }
    EXPECT_GT(accepted, 400u);  // the walk went through the paths that change things, not only refusals
  }
}

}  // namespace
}  // namespace vrrp_test
