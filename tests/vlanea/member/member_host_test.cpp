// Bundle and PWHE member add and delete through the host harness: the argument checks, where extended LIFs
// appear and go per NPU, the bundle-parent check, PWHE and PWHE sub-interfaces, the PIC list, the order of the
// NPU changes, removed members the NPU lookup no longer knows, and the member lists as outside input.
#include <algorithm>

#include "portcodes/portcodes.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "member_world.h"
#include "vlanea_tp.h"
#include "tests/vlanea/vlanea_world.h"

namespace member_host_cases {

using namespace member_world;

// Port-mapper operations sent from `from` on, with the first record's handle.
std::vector<std::pair<uint8_t, uint32_t>> pm_since(size_t from) {
  // Callers take hostos_portmapper_sent() before the operation and pass it as `from`, so messages
  // left by earlier steps of a test stay out of the result.
  std::vector<std::pair<uint8_t, uint32_t>> out;
  for (size_t i = from; i < hostos_portmapper_sent(); i++) {
    // A message may carry several records, but only its first one is reported; a message without
    // records adds nothing to the list.
    const std::vector<dpa_pm_producer_rec> recs = vlanea_world::pm_records(i);
    if (recs.empty()) continue;
    const dpa_pm_producer_rec &r = recs.front();
    // The handle is the most specific one set: sub-interface, then port, then bundle. A member's
    // record is therefore listed under the port even if it also carries the bundle.
    out.emplace_back(r.oper, r.sub_ifh != 0 ? r.sub_ifh : r.port_ifh != 0 ? r.port_ifh : r.bundle_ifh);
  }
  return out;
}

using Member = World;

TEST_F(Member, ArgumentChecksInOrderWithTheirCodesAndPoints) {
  uint32_t st = 0, ok = 0, h = kBundle;
  eth_ea_idb_h_type idb = hostos_ethea_db_find(kBundle);
  // One list holding kP1 serves as all four member lists, since these rows only ask whether a list
  // pointer is there.
  const lists l(handle_lists{{kP1}});
  struct row {
    const char *what;
    bool foreign;
    uint32_t type, size;
    bool status, ok, handles, idbs, aff, aff_base, now, now_base;
    uint32_t rc;
    uint64_t point;
  };
  // The rows pin the order of the checks by breaking more than one thing at once. A foreign
  // connection wins over a zero batch, a missing status array wins over a zero batch, and a zero
  // batch wins over everything missing after it. Among the member lists the first absent one
  // decides the trace point, though all four share code 0x4c210400.
  const row rows[] = {
      {"foreign conn, zero batch too", true, 4, 0, true, true, true, true, true, true, true, true, 22,
       vlanea::tp::mbr_check_foreign_conn},
      {"interflex", false, 7, 1, true, true, true, true, true, true, true, true, 0x4c210400,
       vlanea::tp::mbr_check_bad_type},
      {"physical", false, 1, 1, true, true, true, true, true, true, true, true, 0x4c210400,
       vlanea::tp::mbr_check_bad_type},
      {"no status, zero batch too", false, 4, 0, false, true, true, true, true, true, true, true, 0x4c211400,
       vlanea::tp::mbr_check_no_status},
      {"zero batch, all else missing", false, 5, 0, true, false, false, false, false, false, false, false, 0x4c211000,
       vlanea::tp::mbr_check_zero_batch},
      {"no ok count", false, 6, 1, true, false, true, true, true, true, true, true, 0x4c211600,
       vlanea::tp::mbr_check_no_ok_count},
      {"no handles", false, 11, 1, true, true, false, true, true, true, true, true, 0x4c211800,
       vlanea::tp::mbr_check_no_handles},
      {"no idbs", false, 14, 1, true, true, true, false, true, true, true, true, 0x4c211a00,
       vlanea::tp::mbr_check_no_idbs},
      {"no affected", false, 15, 1, true, true, true, true, false, false, false, false, 0x4c210400,
       vlanea::tp::mbr_check_no_affected},
      {"no affected base", false, 4, 1, true, true, true, true, true, false, false, false, 0x4c210400,
       vlanea::tp::mbr_check_no_affected_base},
      {"no new", false, 4, 1, true, true, true, true, true, true, false, false, 0x4c210400,
       vlanea::tp::mbr_check_no_new},
      {"no new base", false, 4, 1, true, true, true, true, true, true, true, false, 0x4c210400,
       vlanea::tp::mbr_check_no_new_base},
  };
  // Add and delete share the checks, so each row must give the same code and the same check point
  // in both; only the closing failure point differs.
  for (bool adding : {true, false}) {
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.what) + (adding ? " (add)" : " (delete)"));
      const uint64_t done_point = adding ? vlanea::tp::mbr_add_check_failed : vlanea::tp::mbr_del_check_failed;
      const size_t points0 = records_of("ether_ea/error", r.point).size();
      const size_t failed0 = records_of("ether_ea/error", done_point).size();
      const size_t log0 = hostos_npuobj_ctl_log_size();
      // Both outputs start at 0x77, a value no check writes, so a refused call that touched either
      // of them would show below.
      st = 0x77;
      ok = 0x77;
      hostos_ethea_member_args a{};
      // The address of a local stands in for a foreign connection: it is not null, so the refusal
      // comes from its being different from conn_.
      a.conn = r.foreign ? static_cast<eth_ea_plat_conn_h_type>(&ok) : conn_;
      a.intf_type = r.type;
      a.batch_size = r.size;
      a.status_array = r.status ? &st : nullptr;
      a.status_ok_count = r.ok ? &ok : nullptr;
      a.handle_array = r.handles ? &h : nullptr;
      a.idb_ptr_array = r.idbs ? &idb : nullptr;
      a.affected_ul_mbrs = r.aff ? l.data() : nullptr;
      a.affected_base_ul_mbrs = r.aff_base ? l.data() : nullptr;
      a.new_ul_mbrs = r.now ? l.data() : nullptr;
      a.new_base_ul_mbrs = r.now_base ? l.data() : nullptr;
      EXPECT_EQ(r.rc, adding ? hostos_ethea_member_add(&a) : hostos_ethea_member_delete(&a));
      // One refused call leaves exactly one record at the check's own point and one at the
      // operation's failure point, whose first word is the code returned.
      EXPECT_EQ(points0 + 1, records_of("ether_ea/error", r.point).size());
      const auto failed = records_of("ether_ea/error", done_point);
      ASSERT_EQ(failed0 + 1, failed.size());
      EXPECT_EQ(r.rc, failed.back().words[0]);
      EXPECT_EQ(0x77u, st);
      EXPECT_EQ(0x77u, ok);
      EXPECT_EQ(std::vector<std::string>{}, writes_since(log0));
    }
  }
}

TEST_F(Member, TheFirstMemberOnAnNpuBringsOneExtendedLifAndTheLastOneTakesItAway) {
  // NPU masks here have one bit per NPU. The bundle starts with kP0a on NPU 0, hence 0x1; adding
  // kP1 on NPU 1 makes it 0x3.
  ASSERT_EQ(0x1u, extlif_npus(kBundle));
  const size_t pm0 = hostos_portmapper_sent();
  size_t log0 = hostos_npuobj_ctl_log_size();
  // The arguments of a call are the interface type, the interfaces, the members being added or
  // removed for each, and each one's complete member list after the change.
  call first(4, {kBundle}, {{kP1}}, {{kP0a, kP1}});
  ASSERT_EQ(0u, add(first));
  EXPECT_EQ(0u, first.status[0]);
  EXPECT_EQ(1u, first.ok);
  EXPECT_EQ(0x3u, extlif_npus(kBundle));
  // An extended LIF is keyed by the interface handle in the upper 32 bits and the NPU in the lower
  // ones, so this is the bundle's LIF on NPU 1.
  const uint64_t key = (static_cast<uint64_t>(kBundle) << 32) | 1;
  uint64_t v = 0;
  // The LIF's own npu_mask names just its NPU, 1 << 1 = 0x2, unlike the bundle's L3 and L2 port
  // objects below, which carry the mask of all its NPUs, 0x3.
  const struct {
    const char *name;
    uint64_t value;
  } fields[] = {{"ifh_type", 1}, {"npu_mask", 0x2}, {"orphan_flag", 1}, {"lif", 0}, {"lldp", 1}, {"ipv4_acl_id", 0}};
  for (const auto &f : fields) {
    ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_EXTLIF, &key, sizeof key, f.name, 0, 0, &v)) << f.name;
    EXPECT_EQ(f.value, v) << f.name;
  }
  EXPECT_EQ(0x3u, field(DPA_TABLE_ID_L3INTF, kBundle, "npu_mask"));
  EXPECT_EQ(0x3u, field(DPA_TABLE_ID_L2PORT, kBundle, "npu_mask"));
  EXPECT_EQ(kBundle, field(DPA_TABLE_ID_L2PORT, kP1, "lagport_refkey"));
  // The member's record (operation 5) goes out before the bundle's (operation 9).
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{{5, kP1}, {9, kBundle}}), pm_since(pm0));

  // A second member on NPU 0 creates nothing.
  log0 = hostos_npuobj_ctl_log_size();
  call second(4, {kBundle}, {{kP0b}}, {{kP0a, kP1, kP0b}});
  ASSERT_EQ(0u, add(second));
  EXPECT_EQ(1u, second.ok);
  // The bundle is on NPU 0 already through kP0a, so adding kP0b must not write to the extended LIF
  // table at all, not even an update.
  for (const auto &w : writes_since(log0)) EXPECT_EQ(std::string::npos, w.find("extlif")) << w;
  EXPECT_EQ(0x3u, extlif_npus(kBundle));

  // Removing one of the two on NPU 0 deletes nothing; removing the only one on NPU 1 deletes its LIF there.
  call one_of_two(4, {kBundle}, {{kP0b}}, {{kP0a, kP1}});
  ASSERT_EQ(0u, del(one_of_two));
  EXPECT_EQ(1u, one_of_two.ok);
  EXPECT_EQ(0x3u, extlif_npus(kBundle));
  // A port taken out of the bundle gets initial_vlan 4095 even though its NPU stays in the
  // bundle's mask.
  EXPECT_EQ(4095u, field(DPA_TABLE_ID_L2PORT, kP0b, "initial_vlan"));
  call last(4, {kBundle}, {{kP1}}, {{kP0a}});
  ASSERT_EQ(0u, del(last));
  EXPECT_EQ(1u, last.ok);
  EXPECT_EQ(0x1u, extlif_npus(kBundle));
  // The masks of the bundle's own objects shrink together with the extended LIFs, from 0x3 back to
  // 0x1.
  EXPECT_EQ(0x1u, field(DPA_TABLE_ID_L3INTF, kBundle, "npu_mask"));
  EXPECT_EQ(0x1u, field(DPA_TABLE_ID_L2PORT, kBundle, "npu_mask"));
}

TEST_F(Member, APortOfAnotherBundleFailsOnlyItsEntry) {
  const size_t pm0 = hostos_portmapper_sent();
  // kP3 is a member of kBundle2, so asking for it in kBundle fails that entry with 22, while kP2
  // joins kBundle2 in the same call.
  call c(4, {kBundle, kBundle2}, {{kP3}, {kP2}}, {{kP0a, kP3}, {kP3, kP2}});
  // The call itself answers 0 although one entry failed; the failure is seen in the entry's status
  // and in the lower ok count.
  ASSERT_EQ(0u, add(c));
  EXPECT_EQ((std::vector<uint32_t>{22, 0}), c.status);
  EXPECT_EQ(1u, c.ok);
  const auto tp = records_of("ether_ea/error", vlanea::tp::mbr_add_other_bundle);
  ASSERT_EQ(1u, tp.size());
  // The trace names the bundle that asked, the port, the bundle that owns it and the code.
  EXPECT_EQ((std::vector<uint64_t>{kBundle, kP3, kBundle2, 22}), tp[0].words);
  EXPECT_EQ(0x1u, extlif_npus(kBundle));
  EXPECT_EQ(0x1u, field(DPA_TABLE_ID_L3INTF, kBundle, "npu_mask"));
  // kBundle2 now covers NPUs 3 and 2: 0x8 | 0x4 = 0xc.
  EXPECT_EQ(0xcu, extlif_npus(kBundle2));
  EXPECT_EQ(0xcu, field(DPA_TABLE_ID_L3INTF, kBundle2, "npu_mask"));
  // No port-mapper record goes out for the refused entry; the two sent belong to kP2 and kBundle2.
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{{5, kP2}, {9, kBundle2}}), pm_since(pm0));
}

TEST_F(Member, PwheHasNoBundleCheckAndNoPortMapperRecords) {
  const size_t pm0 = hostos_portmapper_sent();
  // kP3 belongs to the second bundle: a PWHE does not ask.
  call c(11, {kPwhe}, {{kP3}}, {{kP1, kP3}});
  ASSERT_EQ(0u, add(c));
  EXPECT_EQ(0u, c.status[0]);
  EXPECT_EQ(1u, c.ok);
  // kP1 and kP3 put the PWHE on NPUs 1 and 3, 0x2 | 0x8 = 0xa.
  EXPECT_EQ(0xau, extlif_npus(kPwhe));
  // The member port points back at the PWHE through curr_pwhe_intf, where a bundle's member uses
  // lagport_refkey.
  EXPECT_EQ(kPwhe, field(DPA_TABLE_ID_L2PORT, kP3, "curr_pwhe_intf"));
  EXPECT_TRUE(records_of("ether_ea/error", vlanea::tp::mbr_add_other_bundle).empty());
  call d(11, {kPwhe}, {{kP3}}, {{kP1}});
  ASSERT_EQ(0u, del(d));
  EXPECT_EQ(1u, d.ok);
  EXPECT_EQ(0x2u, extlif_npus(kPwhe));
  EXPECT_TRUE(pm_since(pm0).empty());
}

TEST_F(Member, PwheSubInterfacesProgramNothingAndCountWhatArrivedGood) {
  for (uint32_t type : {14u, 15u}) {
    for (bool adding : {true, false}) {
      SCOPED_TRACE(type);
      const size_t log0 = hostos_npuobj_ctl_log_size(), pm0 = hostos_portmapper_sent();
      call c(type, {0x07000100, 0x07000200, 0x07000300}, {{kP1}, {kP1}, {}}, {{kP1}, {kP1}, {}});
      // The second entry arrives already failed. Its code must survive the call and it must not be
      // counted, so two of the three are good.
      c.status = {0, 0x4c211000, 0};
      ASSERT_EQ(0u, adding ? add(c) : del(c));
      EXPECT_EQ(2u, c.ok);
      EXPECT_EQ((std::vector<uint32_t>{0, 0x4c211000, 0}), c.status);
      EXPECT_EQ(std::vector<std::string>{}, writes_since(log0));
      EXPECT_TRUE(pm_since(pm0).empty());
    }
  }
}

TEST_F(Member, ThePicListHoldsTheFirstInterfaceWithALagIdAndNpus) {
  // First: no members left, so no NPU; second: its LAG id cannot be read; third fills; fourth changes nothing.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SPA_ID, kL3Sub, 5, 0, -1));
  // The four entries use two interfaces twice, so that entries giving no PIC come both before and
  // after the one that fills the list.
  call c(6, {kL3Sub2, kL3Sub, kL3Sub2, kL3Sub}, {{kP3}, {kP1}, {kP2}, {kP1}},
         {{}, {kP0a, kP1}, {kP3, kP2}, {kP0a, kP1}});
  ASSERT_EQ(0u, add(c));
  uint64_t lb2 = 0, lb3 = 0;
  // The expected PICs are built from kL3Sub2's LAG id and the NPUs of kP2 and kP3. They come in
  // ascending NPU order, 2 then 3, although the entry lists kP3 first.
  ASSERT_EQ(0, dpa_fwdlib_construct_lb_pic(&lb2, kLagId + 1, 2, 0));
  ASSERT_EQ(0, dpa_fwdlib_construct_lb_pic(&lb3, kLagId + 1, 3, 0));
  ASSERT_EQ(2u, c.pic_count);
  EXPECT_EQ(lb2, c.pics[0]);
  EXPECT_EQ(lb3, c.pics[1]);
  const auto lag = records_of("ether_ea/error", vlanea::tp::mbr_pic_lag_id_failed);
  // The LAG id is read for the second and the fourth entry alike, and each failed read leaves a
  // trace with the handle and the injected code 5. Neither failure stops the third entry from
  // filling the list.
  ASSERT_EQ(2u, lag.size());
  EXPECT_EQ((std::vector<uint64_t>{kL3Sub, 5}), lag[0].words);
}

TEST_F(Member, NoPicListIsFine) {
  call c(6, {kL3Sub}, {{kP1}}, {{kP0a, kP1}});
  hostos_ethea_member_args a = args(c);
  // Without a list to fill, the PIC count stays 0 and the members are programmed as usual.
  a.no_pic_list = 1;
  ASSERT_EQ(0u, hostos_ethea_member_add(&a));
  EXPECT_EQ(1u, c.ok);
  EXPECT_EQ(0u, a.pic_count);
  EXPECT_EQ(0x3u, extlif_npus(kL3Sub));
}

TEST_F(Member, ChangesComeInTheOrderOfEachOperationAndType) {
  struct row {
    const char *what;
    bool add;
    uint32_t type;
    uint32_t ifh;
    std::vector<uint32_t> affected, now;
    // Each write is "table:operation:handle in hex". The whole vector is compared, so an extra
    // write fails a row just as a missing or misplaced one does.
    std::vector<std::string> writes;
  };
  // The handle is printed without 0x or leading zeros, the form used in the write log.
  auto hex = [](uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%x", v);
    return std::string(b);
  };
  const std::string B = hex(kBundle), P1 = hex(kP1), L2 = hex(kL2Sub), L3 = hex(kL3Sub);
  // Rows run in order on one world: each starts from what the one before left.
  const row rows[] = {
      {"add, bundle", true, 4, kBundle, {kP1}, {kP0a, kP1},
       {"extlif:create:" + B, "l3intf:update:" + B, "l2port:update:" + B, "l3intf:update:" + P1,
        "l2port:update:" + P1}},
      {"add, L2 sub-interfaces", true, 5, kL2Sub, {kP1}, {kP0a, kP1},
       {"extlif:create:" + L2, "l2intf:update:" + L2, "other:create:" + P1, "extlif:update:" + L2}},
      {"add, L3 sub-interfaces", true, 6, kL3Sub, {kP1}, {kP0a, kP1},
       {"fhrp:update:" + L3, "extlif:create:" + L3, "l3intf:update:" + L3, "l2intf:update:" + L3}},
      {"delete, L3 sub-interfaces", false, 6, kL3Sub, {kP1}, {kP0a},
       {"fhrp:update:" + L3, "l3intf:update:" + L3, "l2intf:update:" + L3, "extlif:delete:" + L3}},
      {"delete, L2 sub-interfaces", false, 5, kL2Sub, {kP1}, {kP0a},
       {"l2intf:update:" + L2, "other:delete:" + P1, "extlif:delete:" + L2}},
      {"delete, bundle", false, 4, kBundle, {kP1}, {kP0a},
       {"l3intf:update:" + P1, "l2port:update:" + P1, "l3intf:update:" + B, "l2port:update:" + B,
        "extlif:delete:" + B}},
  };
  // An add creates the extended LIF before the interface's masks are updated, and a delete removes
  // it after they have shrunk, as its last write. For a bundle the member's own objects come after
  // the bundle's on add and before them on delete.
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const size_t log0 = hostos_npuobj_ctl_log_size();
    call c(r.type, {r.ifh}, {r.affected}, {r.now});
    ASSERT_EQ(0u, r.add ? add(c) : del(c));
    EXPECT_EQ(1u, c.ok) << std::hex << c.status[0];
    EXPECT_EQ(r.writes, writes_since(log0));
  }
}

TEST_F(Member, SubInterfaceMasksReachThePidbOnAddOnly) {
  const size_t pm0 = hostos_portmapper_sent();
  call c(5, {kL2Sub}, {{kP1}}, {{kP0a, kP1}});
  ASSERT_EQ(0u, add(c));
  hostos_pidb_entry e{};
  // After the add the PIDB, the L2 interface object and the extended LIFs agree on NPUs 0 and 1,
  // and one record with operation 11 tells the port mapper.
  ASSERT_EQ(0, hostos_pidb_get(kL2Sub, &e));
  EXPECT_EQ(0x3u, e.info.npu_mask);
  EXPECT_EQ(0x3u, field(DPA_TABLE_ID_L2INTF, kL2Sub, "npu_mask"));
  EXPECT_EQ(0x3u, extlif_npus(kL2Sub));
  EXPECT_EQ((std::vector<std::pair<uint8_t, uint32_t>>{{11, kL2Sub}}), pm_since(pm0));
  call d(5, {kL2Sub}, {{kP1}}, {{kP0a}});
  ASSERT_EQ(0u, del(d));
  ASSERT_EQ(0, hostos_pidb_get(kL2Sub, &e));
  // The delete leaves the PIDB mask at 0x3 while the L2 interface object and the extended LIFs
  // drop to 0x1, so the PIDB mask is no measure of where the interface still is after a delete.
  EXPECT_EQ(0x3u, e.info.npu_mask);
  EXPECT_EQ(0x1u, field(DPA_TABLE_ID_L2INTF, kL2Sub, "npu_mask"));
  EXPECT_EQ(0x1u, extlif_npus(kL2Sub));
}

// The LAG object's local member slots, as the bundle's members put them there.
void lag_slot(uint32_t lag, uint32_t slot, uint32_t member, uint32_t npu, uint8_t local) {
  // An ASSERT in this helper ends only the helper; the calling test records the failure and runs
  // on.
  const uint32_t max = 64;
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_LAGPORT, &lag, 4, "max_member_count", 0, &max, 4));
  // The slot is the array index shared by the member's handle, its NPU and its local flag, so the
  // three describe one member only when written at the same index.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_LAGPORT, &lag, 4, "mifh", slot, &member, 4));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_LAGPORT, &lag, 4, "mbr_npu_id", slot, &npu, 4));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_LAGPORT, &lag, 4, "is_local", slot, &local, 1));
}

TEST_F(Member, ARemovedMemberTheLookupLostCountsWhereTheLagObjectHasIt) {
  struct row {
    const char *what;
    uint32_t type, ifh;
    bool in_lag;
    uint8_t local;
    // The NPU mask expected after the delete. Bit 2 is kP2's NPU: 0x1 means its extended LIF went,
    // while 0x5, or 0x6 for the PWHE with kP1 on NPU 1, means it stayed.
    uint64_t left;
  };
  const row rows[] = {
      {"bundle, local slot", 4, kBundle, true, 1, 0x1},
      {"bundle, remote slot only", 4, kBundle, true, 0, 0x5},
      {"bundle, not in the LAG object", 4, kBundle, false, 1, 0x5},
      {"L2 sub-interface, under its bundle's LAG", 5, kL2Sub, true, 1, 0x1},
      {"PWHE, no LAG object to ask", 11, kPwhe, true, 1, 0x6},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const size_t failed0 = records_of("ether_ea/error", vlanea::tp::mbr_extlif_mask_del_failed).size();
    // Each interface is given the member it starts with, kP1 for the PWHE and kP0a for the others.
    // Adding kP2 beside it and then removing it brings the list back to this one.
    const std::vector<uint32_t> before = r.type == 11 ? std::vector<uint32_t>{kP1} : std::vector<uint32_t>{kP0a};
    std::vector<uint32_t> with = before;
    with.push_back(kP2);
    call a(r.type, {r.ifh}, {{kP2}}, {with});
    ASSERT_EQ(0u, add(a));
    ASSERT_EQ(1u, a.ok);
    ASSERT_TRUE(has_extlif(r.ifh, 2));
    // A LAG object under the sub-interface's own handle must not be the one read.
    lag_slot(kL2Sub, 0, kP2, 1, 1);
    lag_slot(kBundle, 0, kP0a, 0, 1);
    // kP2 sits in slot 3, behind kP0a in slot 0, so a search that stopped at the first slot would
    // miss it. When the row wants kP2 absent, kP3 takes the slot.
    lag_slot(kBundle, 3, r.in_lag ? kP2 : kP3, 2, r.local);
    // This slot would give the right NPU for the PWHE, but its row expects the LIF to stay, which
    // shows that a PWHE's LAG object is not consulted.
    lag_slot(kPwhe, 0, kP2, 2, 1);
    // The NPU lookup of kP2 starts failing only here, after the add, which needed it to place the
    // extended LIF on NPU 2.
    ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_NPU_ID, kP2, 2, 0, -1));
    call d(r.type, {r.ifh}, {{kP2}}, {before});
    ASSERT_EQ(0u, del(d));
    EXPECT_EQ(r.left, extlif_npus(r.ifh));
    const auto failed = records_of("ether_ea/error", vlanea::tp::mbr_extlif_mask_del_failed);
    // Where the LIF on NPU 2 is left behind, the delete still answers 0 and reports the failed
    // mask in one trace; where the LAG object supplied the NPU, there is no trace.
    if ((r.left & 0x4) != 0) {
      ASSERT_EQ(failed0 + 1, failed.size());
      EXPECT_EQ((std::vector<uint64_t>{r.ifh, 2}), failed.back().words);
    } else {
      EXPECT_EQ(failed0, failed.size());
    }
    ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_NPU_ID, kP2, 2, 0, 0));
    // Leave the world as it was for the next row.
    call undo(r.type, {r.ifh}, {{kP2}}, {before});
    // With the lookup working again, the same delete removes the LIF that some rows left on NPU 2.
    // It must also succeed in the rows where that LIF is already gone.
    ASSERT_EQ(0u, del(undo));
  }
}

TEST_F(Member, MembersBeyondNpuSevenAndListsWithoutHandlesFailTheirEntryOnly) {
  struct row {
    const char *what;
    bool null_new_base;
    std::vector<uint32_t> now;
    uint32_t code;
  };
  // The two bad lists fail with different codes: 22 for an NPU above 7 and 0x4c210400 for a count
  // without a handle array.
  const row rows[] = {
      {"a member on NPU 9", false, {kP0a, kP9}, 22},
      {"a new list counted without handles", true, {}, 0x4c210400},
  };
  for (const row &r : rows) {
    for (bool adding : {true, false}) {
      SCOPED_TRACE(std::string(r.what) + (adding ? " (add)" : " (delete)"));
      const size_t log0 = hostos_npuobj_ctl_log_size();
      call c(4, {kBundle, kBundle2}, {{kP9}, {}}, {r.now, {kP3}});
      // The list claims three members but has no array; reading it by its count alone would go
      // through a null pointer.
      if (r.null_new_base) c.new_base.l[0] = {3, nullptr};
      // In both rows the affected base list of the first entry also has a count and no handles.
      // The first row still answers 22, so this list does not decide its code.
      c.affected_base.l[0] = {5, nullptr};
      ASSERT_EQ(0u, adding ? add(c) : del(c));
      EXPECT_EQ(r.code, c.status[0]);
      EXPECT_EQ(0u, c.status[1]);
      EXPECT_EQ(1u, c.ok);
      EXPECT_EQ(0x1u, extlif_npus(kBundle));
      EXPECT_EQ(0x1u, field(DPA_TABLE_ID_L3INTF, kBundle, "npu_mask"));
      // 2000100 is kBundle in hex: none of the failed entry's own objects may be updated, while
      // writes for the second bundle are allowed.
      for (const auto &w : writes_since(log0)) EXPECT_EQ(std::string::npos, w.find(":update:2000100")) << w;
    }
  }
  EXPECT_FALSE(records_of("ether_ea/error", vlanea::tp::member_list_without_handles).empty());
}

TEST_F(Member, DeleteWithoutPlatformContextFailsThatEntryAndTheOthersGoOn) {
  eth_ea_idb_h_type idb = hostos_ethea_db_find(kBundle2);
  void *ctx = nullptr;
  ASSERT_EQ(0, eth_ea_db_get_plat_ctx_ptr(idb, &ctx));
  // The context is released before the record's pointer is cleared, since nothing would hold it
  // afterwards. The record itself stays in the database, now without a context.
  std::free(ctx);
  ASSERT_EQ(0, eth_ea_db_set_plat_ctx_ptr(idb, nullptr));
  // kBundle gets a LIF on NPU 1 first, so that its half of the delete has something to remove and
  // can be seen to work after the other entry failed.
  call a(4, {kBundle}, {{kP1}}, {{kP0a, kP1}});
  ASSERT_EQ(0u, add(a));
  call d(4, {kBundle2, kBundle}, {{kP3}, {kP1}}, {{}, {kP0a}});
  ASSERT_EQ(0u, del(d));
  EXPECT_EQ((std::vector<uint32_t>{22, 0}), d.status);
  EXPECT_EQ(1u, d.ok);
  const auto tp = records_of("ether_ea/error", vlanea::tp::mbr_del_no_ctx);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ((std::vector<uint64_t>{kBundle2, 22}), tp[0].words);
  EXPECT_EQ(0x1u, extlif_npus(kBundle));
  // The refused entry asked for an empty member list, yet kBundle2 keeps its mask 0x8 for NPU 3.
  EXPECT_EQ(0x8u, field(DPA_TABLE_ID_L3INTF, kBundle2, "npu_mask"));
}

// An interface the agent never created (a host record without a context, or none at all) has nothing whose
// members could change: add and delete answer 22 for it with a trace naming it, and nothing is written or
// published for it, whatever its type; the created one beside it goes on.
TEST_F(Member, InterfacesTheAgentNeverCreatedAreRefusedOnBothSlots) {
  struct row {
    const char *what;
    uint32_t type, ifh, known;
    bool host_record;
  };
  const row rows[] = {
      {"bundle", 4, 0x02000300, kBundle, true},
      {"PWHE", 11, 0x06000200, kPwhe, true},
      {"L2 sub-interface of a bundle", 5, 0x02001300, kL2Sub, true},
      {"L3 sub-interface of a bundle", 6, 0x02001400, kL3Sub, false},
  };
  for (const bool adding : {true, false}) {
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.what) + (adding ? " (add)" : " (delete)"));
      // The rows run once for add and once for delete in the same world, so the host record made
      // in the first round is found again in the second.
      if (r.host_record && hostos_ethea_db_find(r.ifh) == nullptr) {
        ASSERT_NE(nullptr, hostos_ethea_db_add(r.ifh, r.type, nullptr));
      }
      const uint64_t point = adding ? vlanea::tp::mbr_add_no_ctx : vlanea::tp::mbr_del_no_ctx;
      const size_t points0 = records_of("ether_ea/error", point).size();
      const size_t log0 = hostos_npuobj_ctl_log_size(), pm0 = hostos_portmapper_sent();
      call c(r.type, {r.ifh}, {{kP2}}, {{kP2}});
      ASSERT_EQ(0u, adding ? add(c) : del(c));
      EXPECT_EQ((std::vector<uint32_t>{22}), c.status);
      EXPECT_EQ(0u, c.ok);
      EXPECT_EQ(std::vector<std::string>{}, writes_since(log0));
      EXPECT_TRUE(pm_since(pm0).empty());
      const auto tp = records_of("ether_ea/error", point);
      ASSERT_EQ(points0 + 1, tp.size());
      EXPECT_EQ((std::vector<uint64_t>{r.ifh, 22}), tp.back().words);
      // Beside a created one of the same type (its members as they are), only the unknown one is refused.
      const std::vector<uint32_t> now = r.type == 11 ? std::vector<uint32_t>{kP1} : std::vector<uint32_t>{kP0a};
      // The refused interface comes first, which shows that the loop goes on to the created one
      // after it. Neither entry has affected members, so the second one succeeds with its list
      // unchanged.
      call both(r.type, {r.ifh, r.known}, {{}, {}}, {{}, now});
      ASSERT_EQ(0u, adding ? add(both) : del(both));
      EXPECT_EQ((std::vector<uint32_t>{22, 0}), both.status);
      EXPECT_EQ(1u, both.ok);
    }
  }
}

TEST_F(Member, PerInterfaceL3intfFailuresOnlyMarkTheirEntries) {
  call a(6, {kL3Sub, kL3Sub2}, {{kP1}, {kP2}}, {{kP0a, kP1}, {kP3, kP2}});
  ASSERT_EQ(0u, add(a));
  ASSERT_EQ(2u, a.ok);
  // The failure is armed after the add and tied to the update of kL3Sub's L3 object, so the add
  // goes through and kL3Sub2's update in the same delete is not hit.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L3INTF, HOSTOS_NPUOBJ_UPDATE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_L3INTF, &kL3Sub, 4), 5, 0, 1));
  call d(6, {kL3Sub, kL3Sub2}, {{kP1}, {kP2}}, {{kP0a}, {kP3}});
  ASSERT_EQ(0u, del(d));
  EXPECT_EQ((std::vector<uint32_t>{5, 0}), d.status);
  EXPECT_EQ(1u, d.ok);
  // The failed entry's extended LIFs still go: their delete looks at every interface.
  EXPECT_EQ(0x1u, extlif_npus(kL3Sub));
  // kL3Sub2 had NPUs 2 and 3 and loses kP2, which leaves 0x8 in its extended LIFs and in its L3
  // object.
  EXPECT_EQ(0x8u, extlif_npus(kL3Sub2));
  EXPECT_EQ(0x8u, field(DPA_TABLE_ID_L3INTF, kL3Sub2, "npu_mask"));
}

TEST_F(Member, TheDefaultPolicerFollowsTheMaskUnlessPolicerStatisticsResourcesAreOn) {
  for (uint64_t rm : {0u, 1u}) {
    SCOPED_TRACE(rm);
    ASSERT_EQ(0, hostos_syspro_set("qosea_get_policer_stats_rm_enabled", rm));
    // The recorded policers are dropped on each pass; otherwise the one from the first pass would
    // still be found in the second, which expects none.
    hostos_qosclient_ctl_reset();
    call c(4, {kBundle}, {{kP2}}, {{kP0a, kP2}});
    ASSERT_EQ(0u, add(c));
    uint32_t mask = 0;
    // The query answers 1 and fills the mask when the bundle has a default policer, and 0 when it
    // has none. With kP0a and kP2 the mask is 0x1 | 0x4 = 0x5, and the delete below brings it back
    // to 0x1.
    EXPECT_EQ(rm == 0 ? 1 : 0, hostos_qosclient_ctl_default_policer(kBundle, &mask, nullptr));
    if (rm == 0) {
      EXPECT_EQ(0x5u, mask);
    }
    call d(4, {kBundle}, {{kP2}}, {{kP0a}});
    ASSERT_EQ(0u, del(d));
    if (rm == 0) {
      EXPECT_EQ(1, hostos_qosclient_ctl_default_policer(kBundle, &mask, nullptr));
      EXPECT_EQ(0x1u, mask);
    }
  }
}

class MemberDebug : public World {
 protected:
  void SetUp() override {
    // Category 5 is set before World::SetUp so that it is in place when the world is built; the
    // test looks for its message under this category.
    debug_ = {5};
    World::SetUp();
  }
};

TEST_F(MemberDebug, TheVrrpStateOfAnL3ParentWithAVridTableIsRecountedWithItsOldAndNewMasks) {
  // A VRID table of the bundle: the NPU mask it was last programmed with and its records' first words.
  const uint64_t old_mask = 0x1;
  // Each bitmap has a different bit in its first byte, so the trace would show it if two of the
  // tables were mixed up.
  uint8_t v4[288] = {}, v6[288] = {}, rsvd[288] = {};
  v4[0] = 0x02;
  v6[0] = 0x04;
  rsvd[0] = 0x08;
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &kBundle, 4, "old_npu_mask", 0, &old_mask, 8));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &kBundle, 4, "current_v4_vrid_bmap", 0, v4, sizeof v4));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &kBundle, 4, "current_v6_vrid_bmap", 0, v6, sizeof v6));
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &kBundle, 4, "rsvd_vrid_bmap", 0, rsvd, sizeof rsvd));
  // The second bundle has no VRID table: nothing to re-count there.
  call c(4, {kBundle, kBundle2}, {{kP2}, {kP1}}, {{kP0a, kP2}, {kP3, kP1}});
  ASSERT_EQ(0u, add(c));
  ASSERT_EQ(2u, c.ok);
  const auto tp = records_of("ether_ea/info", vlanea::tp::mbr_vrrp_updated);
  ASSERT_EQ(1u, tp.size());
  // The words are the bundle, the first words of the v4, v6 and reserved bitmaps, the new mask and
  // the old one. The new mask comes from kP0a and kP2, 0x1 | 0x4 = 0x5; the old one is the 0x1
  // stored in the table above.
  EXPECT_EQ((std::vector<uint64_t>{kBundle, 0x02, 0x04, 0x08, 0x5, 0x1}), tp[0].words);
  bool printed = false;
  for (size_t i = 0; i < hostos_ethea_prints(); i++) {
    uint64_t cat = 0;
    char text[256];
    hostos_ethea_print_get(i, &cat, text, sizeof text);
    // Other messages may be printed around it, so one match of both category and exact text among
    // all prints is enough.
    printed |= cat == 5 && std::string(text) ==
                               "Updated vrrp s/w state for ifh: (0x2000100)new_npu_mask: 0x5, old_npu_mask: 0x1";
  }
  EXPECT_TRUE(printed);
  // The member's NPU reaches the VRID table too, through the member move.
  EXPECT_EQ(2u, field(DPA_TABLE_ID_FHRP, kBundle, "mbr_npu_id"));
  EXPECT_EQ(kP2, field(DPA_TABLE_ID_FHRP, kBundle, "mbr_ifh"));
}

}  // namespace member_host_cases
