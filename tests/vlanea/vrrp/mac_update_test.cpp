// Slot 17, the interface MAC update: its checks, the VRID table's life, the L3 sub-interface copy, best effort and
// the roll-back of the database when the NPU refuses or the comparison fails.
#include <array>
#include <deque>

#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "vrrp_fixture.h"

namespace vrrp_test {
namespace {

using vlanea_test::records_of;

// One interface of a batch. The lists are the host's before and after views of its MACs, so a
// removal is written as an entry in old_list that new_list lacks.
struct slot_intf {
  uint32_t ifh;
  eth_ea_idb_h_type idb;
  std::vector<fhrp_mac_entry> new_list, old_list;
  // Goes in as well as out: the slot skips an entry whose status is already non-zero, so a test
  // that reuses a failed entry has to set this back to 0 first.
  uint32_t status = 0;
};

class MacUpdate : public VrrpTest {
 protected:
  void SetUp() override {
    VrrpTest::SetUp();
    // First generation is the default here because the copy to L3 sub-interfaces does not happen
    // on the second; a test that wants the other case switches it after this.
    set_gen2(false);
  }

  // A main interface in the host's database with its platform context, PIDB record and name.
  eth_ea_idb_h_type main_intf(uint32_t ifh, uint32_t type, uint64_t mask, bool l2 = false) {
    // No parent is given, which is what makes this a main interface; sub_intf passes this handle
    // on as the parent.
    eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, type, nullptr);
    EXPECT_NE(nullptr, idb);
    give_ctx(idb, l2);
    name(ifh, "HundredGigE0/0/0/1");
    const int seeded = hostos_pidb_seed(ifh);
    // 17 is EEXIST on Linux: a PIDB record that is already there is as good as a new one.
    EXPECT_TRUE(seeded == 0 || seeded == 17);
    hostos_pidb_entry e{};
    EXPECT_EQ(0, hostos_pidb_get(ifh, &e));
    // One bit for each NPU, so 0x3 puts the interface on NPUs 0 and 1. The record is read first
    // and written back whole, which keeps its other fields as seeded.
    e.info.npu_mask = mask;
    EXPECT_EQ(0, hostos_pidb_put(&e));
    return idb;
  }
  // A sub-interface (with its VRID table as the create road makes it when it is an L3 one).
  eth_ea_idb_h_type sub_intf(uint32_t ifh, eth_ea_idb_h_type parent, bool l2, bool with_ctx = true) {
    // Host type 2 is the L2 sub-interface and 3 the L3 one. The parent handle ties the child to
    // the main interface whose update may be copied to it.
    eth_ea_idb_h_type idb = hostos_ethea_db_add(ifh, l2 ? 2 : 3, parent);
    EXPECT_NE(nullptr, idb);
    if (with_ctx) give_ctx(idb, l2);
    const uint64_t mask = 0x1;
    // The table is put straight into the store, for L2 children too: current_v4 expects a table to
    // read, and the copy test reads the L2 child's to see that its bit stayed clear.
    EXPECT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &ifh, 4, "npu_mask", 0, &mask, 8));
    return idb;
  }
  // Returns void because ASSERT_EQ can only leave a void function; a failure ends this helper, not
  // the test that called it.
  void give_ctx(eth_ea_idb_h_type idb, bool l2) {
    // The first byte is the L2 mark the slot goes by: with 1 there, the interface is passed over
    // with status 0.
    ctxs_.push_back({static_cast<uint8_t>(l2 ? 1 : 0), 0, 0, 0});
    ASSERT_EQ(0, eth_ea_db_set_plat_ctx_ptr(idb, ctxs_.back().data()));
  }

  // Calls the slot for the batch; the statuses come back into the entries.
  uint32_t call(std::vector<slot_intf> &batch, uint32_t type = ETHER_INTF_TYPE_PHYSICAL, uint32_t best_effort = 0) {
    // The slot takes parallel arrays, where index i means the same interface in each one; they are
    // built here from the entries and live until the call returns.
    std::vector<uint32_t> status, ifhs, nc, oc;
    std::vector<eth_ea_idb_h_type> idbs;
    std::vector<const uint8_t *> nl, ol;
    for (const slot_intf &s : batch) {
      status.push_back(s.status);
      ifhs.push_back(s.ifh);
      idbs.push_back(s.idb);
      nc.push_back(static_cast<uint32_t>(s.new_list.size()));
      oc.push_back(static_cast<uint32_t>(s.old_list.size()));
      // The slot reads a list as raw bytes, six of MAC and one permit flag for each entry. An
      // empty vector may give a null pointer here, which is fine because its count is 0.
      nl.push_back(reinterpret_cast<const uint8_t *>(s.new_list.data()));
      ol.push_back(reinterpret_cast<const uint8_t *>(s.old_list.data()));
    }
    const uint32_t rc = dnx_eth_ea_intf_mac_update(&dnx_vlan_ea_plat_conn, type, static_cast<uint32_t>(batch.size()),
                                                   status.data(), &ok_, ifhs.data(), idbs.data(), nc.data(),
                                                   nl.data(), oc.data(), ol.data(), best_effort);
    // Copied back even when the call fails, so a test can look at each interface's own code beside
    // the return value, which follows the last entry only.
    for (size_t i = 0; i < batch.size(); i++) batch[i].status = status[i];
    return rc;
  }

  // Asks the store itself whether the object exists; the handle and use count have to be taken but
  // are not needed.
  static bool has_table(uint32_t ifh) {
    uint64_t hdl = 0;
    uint32_t uses = 0;
    return hostos_npuobj_ctl_object(DPA_TABLE_ID_FHRP, &ifh, 4, &hdl, &uses) == 0;
  }
  // What the NPU terminates for the interface (its current IPv4 record) and its VRID array.
  static fhrp_vrid_rec current_v4(uint32_t ifh) {
    // Starts at zero and uses EXPECT, since a function that returns a value cannot use ASSERT; a
    // missing table shows up as a failure of the get.
    fhrp_vrid_rec r{};
    ofa::object<dpa_fhrp> o;
    dpa_fhrp_set_key(o.get(), ifh);
    EXPECT_EQ(0, dpa_fhrp_get(o.get()));
    dpa_fhrp_get_current_v4_vrid_bmap(o.get(), reinterpret_cast<uint8_t *>(&r), sizeof r);
    return r;
  }
  // The configured VRIDs by slot: a slot holds its VRID or FHRP_VRID_FREE. Without VRRP scale VRID
  // 10 sits in slot 10.
  static fhrp_vrid_array table_array(uint32_t ifh) {
    fhrp_vrid_array a{};
    ofa::object<dpa_fhrp> o;
    dpa_fhrp_set_key(o.get(), ifh);
    EXPECT_EQ(0, dpa_fhrp_get(o.get()));
    dpa_fhrp_get_fhrp_vrid_array(o.get(), reinterpret_cast<uint8_t *>(&a), sizeof a);
    return a;
  }
  // A running total that the slot calls of one test add to, so a test that wants the calls of one
  // step has to save the value before it.
  static uint64_t fhrp_calls(int oper) { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, oper)); }

  // 77 is a value no batch here produces, which tells a count the slot never wrote from one it set
  // to 0.
  uint32_t ok_ = 77;
  // A deque because the host database keeps pointers into it: push_back on a deque leaves earlier
  // elements where they are, while a vector could move them.
  std::deque<std::array<uint8_t, 4>> ctxs_;
};

// These types return 0 before any interface is looked at: the host record is null, yet the status
// stays 0 and the good count is not written.
TEST_F(MacUpdate, SubInterfaceAndManagementBatchesReturnAtOnce) {
  for (uint32_t type : {2u, 3u, 5u, 6u, 20u}) {
    SCOPED_TRACE(type);
    std::vector<slot_intf> batch = {{0x500, nullptr, {vrrp4(1)}, {}}};
    ok_ = 77;
    EXPECT_EQ(0u, call(batch, type));
    EXPECT_EQ(77u, ok_);
    EXPECT_EQ(0u, batch[0].status);
  }
  EXPECT_EQ(0u, fhrp_calls(HOSTOS_NPUOBJ_GET));
  // Five types but four records: one of the types returns without leaving this one.
  EXPECT_EQ(4u, records_of("ether_ea/event", vlanea::tp::mac_op_sub_intf).size());
  EXPECT_EQ(0, dnx_vrrp_global.global_cnt);
}

// Each row spoils one argument of an otherwise good call, so its code can come only from the check
// on that argument. On Linux 22 is EINVAL and 95 EOPNOTSUPP.
TEST_F(MacUpdate, TheSlotChecksItsConnectionTypeAndArraysBeforeAnything) {
  eth_ea_idb_h_type idb = main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1);
  uint32_t status[1] = {0}, ok = 77, ifh[1] = {0x100}, nc[1] = {1}, oc[1] = {0};
  const fhrp_mac_entry mac = vrrp4(3);
  const uint8_t *nl[1] = {reinterpret_cast<const uint8_t *>(&mac)}, *ol[1] = {nullptr};
  eth_ea_idb_h_type idbs[1] = {idb};
  int foreign = 0;
  struct row {
    const char *what;
    eth_ea_plat_conn_h_type conn;
    uint32_t type, batch;
    uint32_t *status, *ok;
    const uint32_t *ifhs;
    eth_ea_idb_h_type *idbs;
    const uint32_t *nc;
    const uint8_t *const *nl;
    const uint32_t *oc;
    const uint8_t *const *ol;
    uint32_t rc;
  } rows[] = {
      {"foreign connection", &foreign, 1, 1, status, &ok, ifh, idbs, nc, nl, oc, ol, 22},
      {"invalid type", &dnx_vlan_ea_plat_conn, 99, 1, status, &ok, ifh, idbs, nc, nl, oc, ol, 95},
      {"no status array", &dnx_vlan_ea_plat_conn, 1, 1, nullptr, &ok, ifh, idbs, nc, nl, oc, ol, 0x4c211400},
      {"empty batch", &dnx_vlan_ea_plat_conn, 1, 0, status, &ok, ifh, idbs, nc, nl, oc, ol, 0x4c211000},
      {"no good count", &dnx_vlan_ea_plat_conn, 1, 1, status, nullptr, ifh, idbs, nc, nl, oc, ol, 0x4c211600},
      {"no handles", &dnx_vlan_ea_plat_conn, 1, 1, status, &ok, nullptr, idbs, nc, nl, oc, ol, 0x4c211800},
      {"no host records", &dnx_vlan_ea_plat_conn, 1, 1, status, &ok, ifh, nullptr, nc, nl, oc, ol, 0x4c211a00},
      {"no new counts", &dnx_vlan_ea_plat_conn, 1, 1, status, &ok, ifh, idbs, nullptr, nl, oc, ol, 0x4C210400},
      {"no new lists", &dnx_vlan_ea_plat_conn, 1, 1, status, &ok, ifh, idbs, nc, nullptr, oc, ol, 0x4C210400},
      {"no old counts", &dnx_vlan_ea_plat_conn, 1, 1, status, &ok, ifh, idbs, nc, nl, nullptr, ol, 0x4C210400},
      {"no old lists", &dnx_vlan_ea_plat_conn, 1, 1, status, &ok, ifh, idbs, nc, nl, oc, nullptr, 0x4C210400},
  };
  // Taken once before the loop: none of the rows may change the database, so one comparison at the
  // end covers them together.
  const std::vector<uint32_t> before = db_image();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.rc, dnx_eth_ea_intf_mac_update(r.conn, r.type, r.batch, r.status, r.ok, r.ifhs, r.idbs, r.nc, r.nl,
                                               r.oc, r.ol, 0));
    EXPECT_EQ(0u, status[0]);
    EXPECT_EQ(77u, ok);
  }
  EXPECT_EQ(before, db_image());
  // The counts are unsigned, so a sum of 0 means neither a read nor a create reached the store.
  EXPECT_EQ(0u, fhrp_calls(HOSTOS_NPUOBJ_GET) + fhrp_calls(HOSTOS_NPUOBJ_CREATE));
  EXPECT_TRUE(records_of("ether_ea/info", vlanea::tp::mac_op_start).empty());
  const auto foreign_rec = records_of("ether_ea/error", vlanea::tp::mac_check_foreign_conn);
  ASSERT_EQ(1u, foreign_rec.size());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&foreign), foreign_rec[0].words[0]);
}

// A MAC that carries no VRID still causes the table to be created, with its slots free, but there
// is nothing to terminate and so no update follows the create.
TEST_F(MacUpdate, OrdinaryMacsGetAnEmptyVridTableAndNothingElse) {
  std::vector<slot_intf> batch = {{0x100, main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1), {plain_mac(1)}, {}}};
  EXPECT_EQ(0u, call(batch));
  EXPECT_EQ(0u, batch[0].status);
  EXPECT_EQ(1u, ok_);
  ASSERT_TRUE(has_table(0x100));
  EXPECT_EQ(1u, fhrp_calls(HOSTOS_NPUOBJ_CREATE));
  EXPECT_EQ(0u, fhrp_calls(HOSTOS_NPUOBJ_UPDATE));
  const fhrp_vrid_array a = table_array(0x100);
  // ASSERT stops at the first slot that is not free instead of reporting the same fault for the
  // whole array.
  for (uint16_t v : a.cfg_vrid) ASSERT_EQ(FHRP_VRID_FREE, v);
  uint64_t mask = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &batch[0].ifh, 4, "npu_mask", 0, 0, &mask));
  EXPECT_EQ(0x1u, mask);
  EXPECT_EQ(1u, records_of("ether_ea/warn", vlanea::tp::mac_upd_nothing_to_send).size());
  EXPECT_EQ(1u, records_of("ether_ea/event", vlanea::tp::vrid_tbl_created).size());

  // The ordinary MAC leaves again: the table is read, still nothing to send.
  batch[0].old_list = batch[0].new_list;
  // One ordinary MAC replaces another: the table exists, so the create count stays at 1, and no
  // VRID changed, so the update count stays at 0.
  batch[0].new_list = {plain_mac(2)};
  EXPECT_EQ(0u, call(batch));
  EXPECT_EQ(0u, fhrp_calls(HOSTOS_NPUOBJ_UPDATE));
  EXPECT_EQ(1u, fhrp_calls(HOSTOS_NPUOBJ_CREATE));

  // Without a table and with nothing new: no table is made.
  std::vector<slot_intf> other = {{0x200, main_intf(0x200, ETHER_INTF_TYPE_PHYSICAL, 0x1), {}, {plain_mac(3)}}};
  // Only an old MAC and no table: the slot records the missing table as an error but still answers
  // 0.
  EXPECT_EQ(0u, call(other));
  EXPECT_FALSE(has_table(0x200));
  const auto missing = records_of("ether_ea/error", vlanea::tp::mac_upd_no_table);
  ASSERT_EQ(1u, missing.size());
  EXPECT_EQ(0x200u, missing[0].words[0]);
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::mac_upd_no_table_old).size());
}

// The life of a table from first to last VRID, on a bundle that spans two NPUs.
TEST_F(MacUpdate, AVirtualMacIsTerminatedAndTheLastOneTakesTheTableAway) {
  std::vector<slot_intf> batch = {{0x100, main_intf(0x100, ETHER_INTF_TYPE_BUNDLE, 0x3), {vrrp4(10)}, {}}};
  EXPECT_EQ(0u, call(batch, ETHER_INTF_TYPE_BUNDLE));
  EXPECT_EQ(0u, batch[0].status);
  EXPECT_EQ(1u, ok_);
  EXPECT_TRUE(rec_bit(current_v4(0x100).bmap, 10));
  EXPECT_EQ(10, table_array(0x100).cfg_vrid[10]);
  uint64_t ref = 0, lag = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &batch[0].ifh, 4, "vrid_ref_cnt", 0, 0, &ref));
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &batch[0].ifh, 4, "lagport_refkey", 0, 0, &lag));
  EXPECT_EQ(1u, ref);
  // For a bundle the table also carries the interface's own handle, 0x100, as its LAG reference
  // key.
  EXPECT_EQ(0x100u, lag);
  EXPECT_EQ(1, entry(0, 10).permit_cnt);
  EXPECT_EQ(1, entry(1, 10).permit_cnt);
  // Mask 0x3 gives VRID 10 an entry on NPU 0 and on NPU 1, each with one permit, but the global
  // count takes the VRID once.
  EXPECT_EQ(1, dnx_vrrp_global.global_cnt);

  batch[0].old_list = batch[0].new_list;
  // The former new list is now the old one and the new list is empty, which is how the host says
  // that the MAC has gone.
  batch[0].new_list.clear();
  EXPECT_EQ(0u, call(batch, ETHER_INTF_TYPE_BUNDLE));
  EXPECT_EQ(0u, batch[0].status);
  EXPECT_FALSE(has_table(0x100));
  EXPECT_EQ(1u, records_of("ether_ea/event", vlanea::tp::vrid_tbl_delete).size());
  EXPECT_EQ(0, dnx_vrrp_global.global_cnt);
  EXPECT_EQ(VRRP_MODE_OFF, entry(1, 10).mode);
}

// One good interface between three kinds that are passed over. Their statuses differ: no context
// gives 22, L2 stays 0, and a failed status from before is kept as it came.
TEST_F(MacUpdate, SkippedEntriesAndTheReturnValueOfTheLast) {
  eth_ea_idb_h_type good = main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1);
  eth_ea_idb_h_type bare = hostos_ethea_db_add(0x200, 1, nullptr);  // no platform context
  eth_ea_idb_h_type l2 = main_intf(0x300, ETHER_INTF_TYPE_PHYSICAL, 0x1, true);
  eth_ea_idb_h_type failed = main_intf(0x400, ETHER_INTF_TYPE_PHYSICAL, 0x1);
  std::vector<slot_intf> batch = {{0x100, good, {vrrp4(11)}, {}},
                                  {0x200, bare, {vrrp4(12)}, {}},
                                  {0x300, l2, {vrrp4(13)}, {}},
                                  {0x400, failed, {vrrp4(14)}, {}, 0x1234}};
  // The return value follows the last entry, here the skipped one with 0x1234, although the first
  // interface was programmed.
  EXPECT_EQ(0x1234u, call(batch));
  EXPECT_EQ((std::vector<uint32_t>{0, 22, 0, 0x1234}),
            (std::vector<uint32_t>{batch[0].status, batch[1].status, batch[2].status, batch[3].status}));
  // Only the first interface counts as good; the L2 one has status 0 but is not counted.
  EXPECT_EQ(1u, ok_);
  EXPECT_EQ(1, dnx_vrrp_global.global_cnt);
  EXPECT_TRUE(card_holds(11));
  EXPECT_FALSE(has_table(0x300));
  EXPECT_EQ(1u, records_of("ether_ea/info", vlanea::tp::mac_op_skip_status).size());
  EXPECT_EQ(1u, records_of("ether_ea/event", vlanea::tp::mac_op_no_ctx).size());
  EXPECT_EQ(1u, records_of("ether_ea/event", vlanea::tp::mac_op_l2_intf).size());

  // An L2 interface or one without context last: 0 comes back.
  std::vector<slot_intf> tail = {{0x400, failed, {vrrp4(14)}, {}, 0x1234}, {0x200, bare, {vrrp4(12)}, {}}};
  // The failed entry comes first this time and its 0x1234 is not returned. The good count is
  // written afresh, not added to the 1 of the call before.
  EXPECT_EQ(0u, call(tail));
  EXPECT_EQ(0u, ok_);
}

// VRIDs 0 to 254 take the 255 places of the database, so VRID 255 finds none. Best effort decides
// whether that fails the interface.
TEST_F(MacUpdate, BestEffortLeavesA256thVridOutWithoutFailingTheInterface) {
  std::vector<slot_intf> full = {{0x100, main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1), {}, {}}};
  for (uint32_t v = 0; v <= 254; v++) full[0].new_list.push_back(vrrp4(v));
  ASSERT_EQ(0u, call(full));
  ASSERT_EQ(255, dnx_vrrp_global.global_cnt);
  // On NPU 1 alone, while the full interface is on NPU 0: the limit is on the whole card's VRIDs,
  // not on those of one NPU.
  eth_ea_idb_h_type idb = main_intf(0x200, ETHER_INTF_TYPE_PHYSICAL, 0x2);
  const std::vector<uint32_t> before = db_image();
  const uint64_t updates = fhrp_calls(HOSTOS_NPUOBJ_UPDATE);

  std::vector<slot_intf> one = {{0x200, idb, {vrrp4(255)}, {}}};
  // The VRID is left out, yet the interface counts as good; with no other change there is no NPU
  // update and nothing to roll back.
  EXPECT_EQ(0u, call(one, ETHER_INTF_TYPE_PHYSICAL, 1));
  EXPECT_EQ(0u, one[0].status);
  EXPECT_EQ(1u, ok_);
  EXPECT_EQ(updates, fhrp_calls(HOSTOS_NPUOBJ_UPDATE));
  EXPECT_EQ(before, db_image());
  EXPECT_EQ(1u, records_of("ether_ea/warn", vlanea::tp::mac_upd_cmp_best_effort).size());
  EXPECT_TRUE(records_of("ether_ea/info", vlanea::tp::mac_upd_cmp_rollback).empty());

  // Without best effort the interface fails with the database's code.
  one[0].status = 0;
  // 28 is ENOSPC on Linux. The same request now fails the interface, and the database must still
  // match the image taken before both tries.
  EXPECT_EQ(28u, call(one));
  EXPECT_EQ(28u, one[0].status);
  EXPECT_EQ(0u, ok_);
  EXPECT_EQ(before, db_image());
  EXPECT_EQ(1u, records_of("ether_ea/warn", vlanea::tp::mac_upd_cmp_failed).size());
}

// The parent's termination goes to its L3 sub-interfaces only when a permitted VRID changed, VRRP
// scale is off and the ASIC is first generation. The first row meets all three; each other row
// breaks one.
TEST_F(MacUpdate, TerminationIsCopiedToL3SubInterfacesOnlyUnderItsThreeConditions) {
  struct row {
    const char *what;
    bool scale, gen2, permit;
    bool copied;
  } rows[] = {
      {"termination change, no VRRP scale, first generation", false, false, true, true},
      {"VRRP scale on", true, false, true, false},
      {"second-generation ASIC", false, true, true, false},
      {"reserved MAC only", false, false, false, false},
  };
  uint32_t ifh = 0x1000;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    set_scale(r.scale);
    set_gen2(r.gen2);
    // A new handle range for each row, wide enough for the parent and its three children, so no
    // table from an earlier row is read.
    ifh += 0x10;
    eth_ea_idb_h_type parent = main_intf(ifh, ETHER_INTF_TYPE_PHYSICAL, 0x1);
    sub_intf(ifh + 1, parent, false);
    sub_intf(ifh + 2, parent, true);
    // An L3 child without a platform context, which the copy has to pass over.
    sub_intf(ifh + 3, parent, false, false);
    std::vector<slot_intf> batch = {{ifh, parent, {vrrp4(40, r.permit ? 1 : 0)}, {}}};
    // Trace records pile up over the rows, so the copy is judged by the growth of their number.
    const size_t done_before = records_of("ether_ea/event", vlanea::tp::l3sub_fhrp_copy_done).size();
    EXPECT_EQ(0u, call(batch));
    EXPECT_EQ(0u, batch[0].status);
    // With VRRP scale the VRID no longer picks its own slot: VRID 40, alone in the database, lands
    // in slot 1 instead of 40.
    const uint32_t slot = r.scale ? 1 : 40;
    EXPECT_EQ(r.permit, rec_bit(current_v4(ifh).bmap, slot));
    EXPECT_EQ(r.copied, rec_bit(current_v4(ifh + 1).bmap, slot));
    EXPECT_FALSE(rec_bit(current_v4(ifh + 2).bmap, slot));
    const auto done = records_of("ether_ea/event", vlanea::tp::l3sub_fhrp_copy_done);
    ASSERT_EQ(done_before + (r.copied ? 1 : 0), done.size());
    if (r.copied) {
      // The parent, its three children and the one that got the copy: the L2 child and the one
      // without a context are left out.
      EXPECT_EQ((std::vector<uint64_t>{ifh, 3, 1}), done.back().words);
    }
    // Clean slate for the next row.
    batch[0].old_list = batch[0].new_list;
    // The VRID must go before the next row changes the scale setting, because the slot it sits in
    // depends on that setting.
    batch[0].new_list.clear();
    EXPECT_EQ(0u, call(batch));
    EXPECT_EQ(0, dnx_vrrp_global.global_cnt);
  }
}

// The parent is already programmed when the copy runs, so a refused copy is only recorded and the
// parent keeps status 0 and its place in the good count.
TEST_F(MacUpdate, AFailedCopyToAnL3SubInterfaceDoesNotFailTheParent) {
  eth_ea_idb_h_type parent = main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1);
  sub_intf(0x101, parent, false);
  const uint32_t sub = 0x101;
  // The refusal, code 5, is tied to the child's key, so the parent's update of the same table type
  // still goes through.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, HOSTOS_NPUOBJ_UPDATE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_FHRP, &sub, 4), 5, 0, 1));
  std::vector<slot_intf> batch = {{0x100, parent, {vrrp4(41)}, {}}};
  EXPECT_EQ(0u, call(batch));
  EXPECT_EQ(0u, batch[0].status);
  EXPECT_EQ(1u, ok_);
  EXPECT_TRUE(rec_bit(current_v4(0x100).bmap, 41));
  const auto failed = records_of("ether_ea/error", vlanea::tp::l3sub_fhrp_copy_failed);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ((std::vector<uint64_t>{0x101}), failed[0].words);  // the child whose copy failed
  EXPECT_EQ(95u, dnx_ether_ea_l3_sub_intf_fhrp_update(1, &sub, nullptr, 2, nullptr));
}

// The database is changed before the NPU is asked, so a refusal has to undo both the additions and
// the removals, or the counts would no longer match the tables.
TEST_F(MacUpdate, ARefusedNpuUpdateTakesTheDatabaseBackToWhatTheNpuHolds) {
  enable_debug({4});
  eth_ea_idb_h_type idb = main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x3);
  // What is already there: one VRID stays, one goes in the refused update (so the roll-back has to add it back).
  std::vector<slot_intf> batch = {{0x100, idb, {vrrp4(19), vrrp4(20)}, {}}};
  ASSERT_EQ(0u, call(batch));
  const std::vector<uint32_t> before = db_image();
  const fhrp_vrid_array array_before = table_array(0x100);
  const uint32_t key = 0x100;
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, HOSTOS_NPUOBJ_UPDATE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_FHRP, &key, 4), 5, 0, 1));
  batch[0].old_list = batch[0].new_list;
  // Against the old list 19 leaves, 20 stays, 21 arrives as permitted and IPv6 VRID 22 as reserved
  // only.
  batch[0].new_list = {vrrp4(20), vrrp4(21), vrrp6(22, 0)};
  EXPECT_EQ(5u, call(batch));
  EXPECT_EQ(5u, batch[0].status);
  EXPECT_EQ(before, db_image());
  const fhrp_vrid_array array_after = table_array(0x100);
  // The stored table must also be as before, byte for byte, with 19 still in its slot and 21 and
  // 22 absent.
  EXPECT_EQ(0, std::memcmp(&array_before, &array_after, sizeof array_before));
  const auto rb = records_of("ether_ea/info", vlanea::tp::mac_upd_npu_rollback);
  ASSERT_EQ(1u, rb.size());
  EXPECT_EQ((std::vector<uint64_t>{0x100, 0}), rb[0].words);
  bool printed_failure = false;
  for (const auto &p : vlanea_test::prints())
    printed_failure |= p.text.rfind("bcmdpa l3 mac update failed. ifh(0x100), v4(NO), v6(Yes). ERR: ", 0) == 0;
  EXPECT_TRUE(printed_failure);

  // The host sends the same change again: it goes through as if the first had never been tried.
  batch[0].status = 0;
  // The refusal was set for a single update, so this one is accepted; VRIDs left over from the
  // failed try would show in the counts below.
  EXPECT_EQ(0u, call(batch));
  EXPECT_EQ(0u, batch[0].status);
  // 20, 21 and 22 remain. VRID 22 came with permit 0, so it counts as reserved, on NPU 1 as well.
  EXPECT_EQ(3, dnx_vrrp_global.global_cnt);
  EXPECT_EQ(1, entry(1, 22).rsvd_cnt);
  EXPECT_FALSE(card_holds(19));
}

// Here the failure comes while the lists are compared, before anything is sent to the NPU, so only
// the database has something to undo.
TEST_F(MacUpdate, AFailedComparisonIsRolledBackAndMissingListsAreRefused) {
  enable_debug({4});
  eth_ea_idb_h_type idb = main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1);
  const std::vector<uint32_t> before = db_image();
  // The VRRP MAC sorts first and goes in; the HSRP IPv6 one after it is refused without VRRP scale.
  const fhrp_mac_entry hsrp6 = {{0x00, 0x05, 0x73, 0xA0, 0x01, 0x02}, 1};
  std::vector<slot_intf> batch = {{0x100, idb, {vrrp4(23), hsrp6}, {}}};
  EXPECT_EQ(95u, call(batch));
  EXPECT_EQ(95u, batch[0].status);
  // VRID 23 was already in when the second MAC was refused; an equal image shows that it was taken
  // out again.
  EXPECT_EQ(before, db_image());
  EXPECT_EQ(0u, fhrp_calls(HOSTOS_NPUOBJ_UPDATE));
  const auto rb = records_of("ether_ea/info", vlanea::tp::mac_upd_cmp_rollback);
  ASSERT_EQ(1u, rb.size());
  EXPECT_EQ(0u, rb[0].words[1]);
  EXPECT_TRUE(printed("Failed to program mac update for ifh(0x100). Err: " +
                      std::string(cerr_strerror(95))));

  // A list pointer missing for a non-zero count.
  uint32_t status = 0, ok = 0, ifh = 0x100, nc = 2, oc = 0;
  const uint8_t *nl = nullptr, *ol = nullptr;
  // Two new MACs are announced but their list is null, which must be refused before it is read.
  // The null old list is no fault, as its count is 0.
  EXPECT_EQ(22u, dnx_eth_ea_intf_mac_update(&dnx_vlan_ea_plat_conn, 1, 1, &status, &ok, &ifh, &idb, &nc, &nl, &oc,
                                            &ol, 0));
  EXPECT_EQ(22u, status);
  const auto missing = records_of("ether_ea/error", vlanea::tp::mac_cmp_list_missing);
  ASSERT_EQ(1u, missing.size());
  EXPECT_EQ((std::vector<uint64_t>{0, 2}), missing[0].words);
  EXPECT_EQ(before, db_image());
}

// The MAC stays in both lists and only its permit flag changes, so the slot must compare the flag
// as well as the address. Reserved keeps the VRID in the database without terminating it.
TEST_F(MacUpdate, PermitFlipsAreChangesOneAndFour) {
  std::vector<slot_intf> batch = {{0x100, main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1), {vrrp4(60, 0)}, {}}};
  ASSERT_EQ(0u, call(batch));
  EXPECT_EQ(VRRP_MODE_RSVD, entry(0, 60).mode);
  EXPECT_FALSE(rec_bit(current_v4(0x100).bmap, 60));
  batch[0].old_list = batch[0].new_list;
  batch[0].new_list = {vrrp4(60, 1)};
  ASSERT_EQ(0u, call(batch));
  EXPECT_EQ(VRRP_MODE_PERMIT, entry(0, 60).mode);
  EXPECT_TRUE(rec_bit(current_v4(0x100).bmap, 60));
  batch[0].old_list = batch[0].new_list;
  batch[0].new_list = {vrrp4(60, 0)};
  ASSERT_EQ(0u, call(batch));
  EXPECT_EQ(VRRP_MODE_RSVD, entry(0, 60).mode);
  EXPECT_FALSE(rec_bit(current_v4(0x100).bmap, 60));
  uint64_t ref = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_FHRP, &batch[0].ifh, 4, "vrid_ref_cnt", 0, 0, &ref));
  // Still one reference after both flips: a change of permit neither adds nor drops the table's
  // hold on the VRID.
  EXPECT_EQ(1u, ref);
  EXPECT_EQ(1u, records_of("ether_ea/info", vlanea::tp::mac_cmp_rsvd_to_permit).size());
  EXPECT_EQ(1u, records_of("ether_ea/info", vlanea::tp::mac_cmp_permit_to_rsvd).size());
}

// The second reservation only raises the count on the NPU from 1 to 2. The interface's own table
// must be written all the same, since each interface has its own bitmap.
TEST_F(MacUpdate, AReservationAnotherInterfaceAlreadyHoldsStillReachesThisTable) {
  std::vector<slot_intf> first = {{0x100, main_intf(0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1), {vrrp4(70, 0)}, {}}};
  std::vector<slot_intf> second = {{0x200, main_intf(0x200, ETHER_INTF_TYPE_PHYSICAL, 0x1), {vrrp4(70, 0)}, {}}};
  ASSERT_EQ(0u, call(first));
  ASSERT_EQ(0u, call(second));
  EXPECT_EQ(2, entry(0, 70).rsvd_cnt);
  for (uint32_t ifh : {0x100u, 0x200u}) {
    SCOPED_TRACE(ifh);
    fhrp_vrid_rec rsvd{};
    ofa::object<dpa_fhrp> o;
    dpa_fhrp_set_key(o.get(), ifh);
    ASSERT_EQ(0, dpa_fhrp_get(o.get()));
    // Reads the reserved bitmap, not the current one that current_v4 returns: with permit 0 the
    // VRID is not terminated and would be missing there.
    ASSERT_EQ(0, dpa_fhrp_get_rsvd_vrid_bmap(o.get(), reinterpret_cast<uint8_t *>(&rsvd), sizeof rsvd));
    EXPECT_TRUE(rec_bit(rsvd.bmap, 70));
  }
}

}  // namespace
}  // namespace vrrp_test
