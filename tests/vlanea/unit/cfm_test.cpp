// CFM maintenance points: the capability query, the non-offloaded points after an l2intf change, the offloaded MEPs
// after an encapsulation change or a delete, and the NPU mask after a membership change. The tests seed the points
// as the CFM feature would.
#include <cstring>
#include <string>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "vlanea_fixture.h"

namespace {

using vlanea_test::records_of;
using vlanea_test::VlaneaTest;

// The expected debug text in AFailedBitmapWriteIsTraced spells this handle out as 0x2201, so the
// two must change together.
constexpr uint32_t kSub = 0x2201;

// Packs a point's key into one integer: handle in bits 0 to 31, level from bit 32, direction from
// bit 40. Level 3, direction 1 on 0x2201 gives 0x0000010300002201. Both casts are needed because
// shifting a 32-bit value by 32 or more is undefined.
uint64_t cfm_key(uint32_t ifh, uint32_t level, uint32_t dir) {
  return (static_cast<uint64_t>(level) << 32) | (static_cast<uint64_t>(dir) << 40) | ifh;
}

// The l2intf helpers go through the dpa_l2intf calls, while the seeds and field() address the
// store directly by raw key. A test can therefore place a point, run one agent routine and read
// single fields back.
class Cfm : public VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  }
  static void make_l2intf(uint32_t ifh, uint32_t bm) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    dpa_l2intf_set_cfm_mp_bm(o, bm);
    ASSERT_EQ(0, dpa_l2intf_create(o));
    dpa_l2intf_dtor(o);
  }
  // Reads the bitmap back from the store. EXPECT is used because ASSERT cannot return from a
  // function that yields a value; 0xdead then shows up as a mismatch if nothing was read.
  static uint32_t bitmap(uint32_t ifh) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    uint32_t bm = 0xdead;
    EXPECT_EQ(0, dpa_l2intf_get(o));
    dpa_l2intf_get_cfm_mp_bm(o, &bm);
    dpa_l2intf_dtor(o);
    return bm;
  }
  static void seed_nonoff(uint32_t ifh, uint32_t level, uint32_t dir, uint32_t type) {
    const uint64_t k = cfm_key(ifh, level, dir);
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_CFMNONOFF, &k, sizeof k, "type", 0, &type, sizeof type));
  }
  // The outer VLAN 7 is a marker: a test that still reads 7 knows the MEP's tags were not
  // rewritten.
  static void seed_lmep(uint32_t ifh, uint32_t level, uint32_t dir) {
    const uint64_t k = cfm_key(ifh, level, dir);
    const uint16_t v = 7;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_CFMOFFLMEP, &k, sizeof k, "outer_vlan", 0, &v, sizeof v));
  }
  // The object must exist, since a failed read fails the test and names the field. This makes it
  // unsuitable for checking that a point is absent.
  static uint64_t field(uint32_t table, uint64_t k, const char *f) {
    uint64_t v = 0xdead;
    EXPECT_EQ(0, hostos_npuobj_ctl_get(table, &k, sizeof k, f, 0, 0, &v)) << f;
    return v;
  }
  // Keys of the cfmnonoff updates logged since the reset, in call order.
  static std::vector<uint64_t> nonoff_updates() {
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0) break;
      // Calls logged under the client name "seed" are skipped so that only the agent's own updates
      // are compared. An update of a key that has no object is listed too.
      if (c.table_id != DPA_TABLE_ID_CFMNONOFF || c.oper != HOSTOS_NPUOBJ_UPDATE || strcmp(c.client, "seed") == 0)
        continue;
      uint64_t k = 0;
      memcpy(&k, c.key, sizeof k);
      keys.push_back(k);
    }
    return keys;
  }
};

TEST_F(Cfm, AnUnreadableL2intfTouchesNoMaintenancePoint) {
  seed_nonoff(kSub, 2, 0, 1);
  // Counted after the seeding, so that only updates made by the call under test could change the
  // number.
  const size_t calls = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_CFMNONOFF, HOSTOS_NPUOBJ_UPDATE));
  dnx_cfmnonoff_update_mp_entries(kSub, 0);
  EXPECT_EQ(calls, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_CFMNONOFF, HOSTOS_NPUOBJ_UPDATE)));
  auto t = records_of("ether_ea/warn", vlanea::tp::cfm_l2intf_read_failed);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ((std::vector<uint64_t>{kSub, 0, DPA_RC_NOT_FOUND}), t[0].words);
}

TEST_F(Cfm, WithNoPointConfiguredAllSixteenKeysAreOfferedAndTheBitmapStays) {
  // Bit 2 stands for a MEP at level 2, direction 0, yet the bitmap does not narrow the search when
  // the second argument is 0: each level and direction is tried.
  make_l2intf(kSub, 0x4);
  dnx_cfmnonoff_update_mp_entries(kSub, 0);
  std::vector<uint64_t> want;
  for (uint32_t level = 0; level < 8; level++)
    for (uint32_t dir = 0; dir < 2; dir++) want.push_back(cfm_key(kSub, level, dir));
  EXPECT_EQ(want, nonoff_updates());
  // An update aimed at a missing key must not create the point.
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(DPA_TABLE_ID_CFMNONOFF));
  EXPECT_EQ(0x4u, bitmap(kSub));
}

TEST_F(Cfm, ThePointsThatExistAreToldAndRecordedInTheBitmap) {
  make_l2intf(kSub, 0);
  seed_nonoff(kSub, 3, 0, 0);  // MIP at level 3
  seed_nonoff(kSub, 1, 1, 1);  // MEP at level 1, direction 1
  seed_nonoff(kSub, 5, 0, 1);  // MEP at level 5, direction 0
  dnx_cfmnonoff_update_mp_entries(kSub, 0);
  // A MEP's bit is direction * 8 + level and a MIP's is 16 + level. So the MIP at level 3 gives
  // bit 19, the MEP at level 1, direction 1 gives bit 9, and the MEP at level 5, direction 0 gives
  // bit 5.
  EXPECT_EQ((1u << 19) | (1u << 9) | (1u << 5), bitmap(kSub));
  EXPECT_EQ(1u, field(DPA_TABLE_ID_CFMNONOFF, cfm_key(kSub, 3, 0), "l2intf_update_done"));
  EXPECT_EQ(0u, field(DPA_TABLE_ID_CFMNONOFF, cfm_key(kSub, 3, 0), "deleted_by_l2"));

  // Going away: only the listed points are told, with the deleted flag; the bitmap is left as it is.
  hostos_npuobj_ctl_reset();
  make_l2intf(kSub, (1u << 19) | (1u << 9));
  seed_nonoff(kSub, 3, 0, 0);
  seed_nonoff(kSub, 3, 1, 0);
  seed_nonoff(kSub, 1, 1, 1);
  dnx_cfmnonoff_update_mp_entries(kSub, 1);
  // Two bits lead to three updates, in rising level order. Bit 9 names one key, but bit 19 holds
  // no direction, so the MIP at level 3 is told under both.
  EXPECT_EQ((std::vector<uint64_t>{cfm_key(kSub, 1, 1), cfm_key(kSub, 3, 0), cfm_key(kSub, 3, 1)}), nonoff_updates());
  EXPECT_EQ(1u, field(DPA_TABLE_ID_CFMNONOFF, cfm_key(kSub, 1, 1), "deleted_by_l2"));
  EXPECT_EQ((1u << 19) | (1u << 9), bitmap(kSub));
}

TEST_F(Cfm, AFailedBitmapWriteIsTraced) {
  make_l2intf(kSub, 0);
  // Armed after make_l2intf, to fail the first l2intf update once. No point is seeded, which shows
  // that the update is issued even when none of the sixteen keys exists.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY,
                                      0x4f9c2200, 0, 1));
  enable_debug({4});
  dnx_cfmnonoff_update_mp_entries(kSub, 0);
  auto t = records_of("ether_ea/warn", vlanea::tp::cfm_bitmap_update_failed);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ(0x4f9c2200u, t[0].words[2]);
  // Level 8 and direction 2 are one past the last valid values, because the bitmap is written
  // after all the keys have been tried.
  EXPECT_TRUE(printed("dnx_cfmnonoff_update_mp_entries: Failed to Update CFM Bitmapifh=0x2201, level=8, dir=2 "
                      "rc=0x4f9c2200\n dpa_trans_id,0"));
}

TEST_F(Cfm, OffloadedMepsFollowAnEncapsulationChangeButNotToVlan0) {
  seed_lmep(kSub, 2, 1);
  seed_lmep(kSub, 6, 0);
  // An outer VLAN of 0 stops the change before any MEP is touched: the marker 7 stays and nothing
  // is traced.
  dpa_cfm_lmep_reconfig_on_encap_chg(kSub, 0, 0x8100, 20, 0x8100);
  EXPECT_EQ(7u, field(DPA_TABLE_ID_CFMOFFLMEP, cfm_key(kSub, 2, 1), "outer_vlan"));
  EXPECT_TRUE(records_of("ether_ea/info", vlanea::tp::cfm_lmep_reconfig).empty());

  dpa_cfm_lmep_reconfig_on_encap_chg(kSub, 10, 0x88a8, 20, 0x8100);
  for (const auto &[level, dir] : {std::pair{2u, 1u}, std::pair{6u, 0u}}) {
    const uint64_t k = cfm_key(kSub, level, dir);
    EXPECT_EQ(10u, field(DPA_TABLE_ID_CFMOFFLMEP, k, "outer_vlan"));
    EXPECT_EQ(0x88a8u, field(DPA_TABLE_ID_CFMOFFLMEP, k, "outer_tpid"));
    EXPECT_EQ(20u, field(DPA_TABLE_ID_CFMOFFLMEP, k, "inner_vlan"));
    EXPECT_EQ(0x8100u, field(DPA_TABLE_ID_CFMOFFLMEP, k, "inner_tpid"));
    // Re-tagging a MEP also raises its deleted flag, so this flag alone does not tell an
    // encapsulation change from a removed interface.
    EXPECT_EQ(1u, field(DPA_TABLE_ID_CFMOFFLMEP, k, "deleted_by_l2"));
  }
  // One record for each MEP found, not for each key tried.
  EXPECT_EQ(2u, records_of("ether_ea/info", vlanea::tp::cfm_lmep_reconfig).size());
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(DPA_TABLE_ID_CFMOFFLMEP)) << "no MEP made where none was";
}

TEST_F(Cfm, ADeletedInterfaceMarksItsOffloadedMeps) {
  seed_lmep(kSub, 0, 0);
  dnx_cfm_mark_lmep_deleted(kSub);
  EXPECT_EQ(1u, field(DPA_TABLE_ID_CFMOFFLMEP, cfm_key(kSub, 0, 0), "deleted_by_l2"));
  // Marking sets the flag but keeps the tags.
  EXPECT_EQ(7u, field(DPA_TABLE_ID_CFMOFFLMEP, cfm_key(kSub, 0, 0), "outer_vlan"));
  auto t = records_of("ether_ea/info", vlanea::tp::cfm_lmep_deleted);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ(0u, t[0].words[2]);
}

TEST_F(Cfm, AMipAtLevel3IsUpdatedUnderBothDirectionKeys) {
  seed_nonoff(kSub, 3, 0, 0);
  seed_nonoff(kSub, 3, 1, 0);
  seed_nonoff(kSub, 4, 1, 1);
  const uint32_t bm = (1u << 19) | (1u << 12);  // MIP level 3, MEP level 4 direction 1
  dnx_cfm_update_npu_mask_nonoff_bdl(kSub, 0x30, bm, 1, 1);
  // Bit 19 expands to both direction keys of level 3, while bit 12 (8 + 4) names only level 4,
  // direction 1.
  EXPECT_EQ((std::vector<uint64_t>{cfm_key(kSub, 3, 0), cfm_key(kSub, 3, 1), cfm_key(kSub, 4, 1)}), nonoff_updates());
  for (uint64_t k : {cfm_key(kSub, 3, 0), cfm_key(kSub, 3, 1), cfm_key(kSub, 4, 1)})
    EXPECT_EQ(0x30u, field(DPA_TABLE_ID_CFMNONOFF, k, "npu_mask"));
  EXPECT_EQ(1u, field(DPA_TABLE_ID_CFMNONOFF, cfm_key(kSub, 4, 1), "l2intf_update_done"));
  EXPECT_EQ(0u, field(DPA_TABLE_ID_CFMNONOFF, cfm_key(kSub, 3, 0), "type"));

  // Without a valid mask the NPU mask is left alone.
  dnx_cfm_update_npu_mask_nonoff_bdl(kSub, 0xff, bm, 0, 0);
  // With the last two arguments 0, the new mask 0xff is not written over 0x30, but the points are
  // still updated: l2intf_update_done goes back from 1 to 0.
  EXPECT_EQ(0x30u, field(DPA_TABLE_ID_CFMNONOFF, cfm_key(kSub, 3, 1), "npu_mask"));
  EXPECT_EQ(0u, field(DPA_TABLE_ID_CFMNONOFF, cfm_key(kSub, 4, 1), "l2intf_update_done"));
}

TEST_F(Cfm, TheCapabilityQuerySetsOnePerAnsweredHandle) {
  const uint32_t param = IMC_DB_SELECTOR_AGENT;
  ASSERT_EQ(0, imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx));
  for (uint32_t ifh : {0x10u, 0x11u, 0x12u}) {
    hostos_im_intf r{};
    r.ifh = ifh;
    ASSERT_EQ(0, hostos_im_add(&r));
  }
  ASSERT_EQ(0, hostos_im_set_caps_state(0x10, 0xb00028, 3));
  // States 3 and 1 both have to give a found value of 1: what counts is that the capsulation is
  // there, not its state.
  ASSERT_EQ(0, hostos_im_set_caps_state(0x12, 0xb00028, 1));
  ASSERT_EQ(0, hostos_im_set_caps_state(0x11, 0xb00029, 1));  // another capsulation
  // Handle 0x13 was not added to the interface manager, and 0x11 has only the other capsulation.
  // Both must yield 0, not an error.
  const uint32_t ifhs[] = {0x10, 0x11, 0x12, 0x13};
  // Filled with 9 so that a slot the query failed to write cannot pass for a 0 or a 1.
  uint32_t found[4] = {9, 9, 9, 9};
  EXPECT_EQ(0u, dnx_ether_ea_get_cfm_caps_bulk(ifhs, 4, found));
  EXPECT_EQ((std::vector<uint32_t>{1, 0, 1, 0}), std::vector<uint32_t>(found, found + 4));
  auto t = records_of("ether_ea/info", vlanea::tp::cfm_caps_query);
  ASSERT_EQ(1u, t.size());
  EXPECT_EQ((std::vector<uint64_t>{4, 2, 2}), t[0].words);

  // A failed query leaves the output as it was and returns its code.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_STATE_QUERY, HOSTOS_CTL_ANY, IMC_ERR_NOT_BOUND, 0, 1));
  uint32_t kept[4] = {9, 9, 9, 9};
  EXPECT_EQ(static_cast<uint32_t>(IMC_ERR_NOT_BOUND), dnx_ether_ea_get_cfm_caps_bulk(ifhs, 4, kept));
  EXPECT_EQ((std::vector<uint32_t>{9, 9, 9, 9}), std::vector<uint32_t>(kept, kept + 4));
  // The connection is a global that this fixture's SetUp does not bind, so the test releases and
  // clears it itself to leave none behind for the next one.
  imc_db_unbind(g_imc_conn_ctx, 0);
  g_imc_conn_ctx = nullptr;
}

}  // namespace
