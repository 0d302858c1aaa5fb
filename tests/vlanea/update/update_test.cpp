// The update road's batched steps on main interfaces and BVIs: the forwarding protocol of L2 interfaces, the MAC
// of L3 interfaces with its port-mapper announcement, and the BVI's MTU and MAC.
#include "../unit/builders_fixture.h"
#include "hostos/evm/evm.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "tests/vlanea/vlanea_world.h"

namespace update_cases {

using vlanea_test::BuildersTest;

constexpr uint32_t kA = 0x01000100, kB = 0x01000200, kC = 0x01000300;

// Calls the batched steps directly instead of going through policy_update. Handles, records,
// change masks and statuses are parallel arrays, and a non-zero status on entry stands for an
// interface that an earlier step already failed.
class Update : public BuildersTest {
 protected:
  void SetUp() override {
    BuildersTest::SetUp();
    evm_ = hostos_evm_new("update_test");
    // Steps that announce MACs or ports send through the port mapper, so the producer is set up
    // before any test body runs.
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm_, dnx_vlan_ea_pm_producer_cb, nullptr};
    ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
  }
  // A main interface's record with the fields the steps read.
  static eth_intf_policy_ext_type rec(uint32_t type, uint8_t proto, uint8_t mac_last, uint16_t mtu) {
    // Value-initialised, so every field not set below is zero, including the cross-connect id.
    eth_intf_policy_ext_type p{};
    p.valid_mask = 0xefffd;
    p.intf_type = type;
    // 0x2 marks the interface as L2. Tests that need an L3 port clear the flags afterwards, and
    // those that need a cross-connect id use 0x6.
    p.flags = 0x2;
    p.l2_proto = proto;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, mac_last};
    memcpy(p.mac, mac, 6);
    p.l3_mtu = mtu;
    return p;
  }
  // A field that was never written reads as ~0. The tests rely on this to tell "no object was
  // sent" from "zero was written".
  static uint64_t l2intf(uint32_t ifh, const char *f) { return field(DPA_TABLE_ID_L2INTF, ifh, 4, f); }
  static uint64_t l3intf(uint32_t ifh, const char *f) { return field(DPA_TABLE_ID_L3INTF, ifh, 4, f); }
  // Creates both the interface record and a table entry. The entry must exist before a step
  // updates it, or the status becomes DPA_RC_NOT_FOUND. Only npu_mask is filled in, so the fields
  // under test still read ~0.
  static void seed(uint32_t table, uint32_t ifh) {
    record(ifh, 0x1);
    const uint64_t mask = 0x1;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(table, &ifh, 4, "npu_mask", 0, &mask, 8));
  }
  // Operation and handles of each port-mapper message sent since `from`.
  static std::vector<std::pair<uint8_t, std::vector<uint32_t>>> pm_since(size_t from) {
    std::vector<std::pair<uint8_t, std::vector<uint32_t>>> out;
    for (size_t i = from; i < hostos_portmapper_sent(); i++) {
      std::pair<uint8_t, std::vector<uint32_t>> msg{0, {}};
      for (const dpa_pm_producer_rec &r : vlanea_world::pm_records(i)) {
        msg.first = r.oper;
        msg.second.push_back(r.port_ifh);
      }
      out.push_back(msg);
    }
    return out;
  }

  void *evm_ = nullptr;
};

TEST_F(Update, ForwardingProtocolWordIsPerInterfaceAndFailedEntriesStayFailed) {
  for (uint32_t ifh : {kA, kB, kC}) seed(DPA_TABLE_ID_L2INTF, ifh);
  const uint32_t kD = 0x01000400, kE = 0x01000500;
  for (uint32_t ifh : {kD, kE}) seed(DPA_TABLE_ID_L2INTF, ifh);
  const std::vector<uint32_t> ifhs{kA, kB, kC, kD, kE};
  // A with protocol bits, B without (after A in the same batch), C unchanged, D failed before, E missing on the NPU.
  const std::vector<eth_intf_policy_ext_type> plcys{rec(1, 0x3, 1, 0), rec(1, 0, 2, 0), rec(1, 0x1, 3, 0),
                                                     rec(1, 0x1, 4, 0), rec(1, 0x1, 5, 0)};
  // Bit 0x10 selects the forwarding protocol change. C carries only 0x20, the MAC bit, so this
  // step must skip it even though its record has protocol bits.
  const std::vector<uint32_t> masks{0x10, 0x10, 0x20, 0x10, 0x10};
  std::vector<uint32_t> status{0, 0, 0, 0x4c211400, 0};
  const uint32_t kMissing = 0x01000600;
  std::vector<uint32_t> ifhs2 = ifhs;
  // This handle was never seeded, so the last entry fails on the NPU while the rest of the batch
  // goes through.
  ifhs2[4] = kMissing;
  main_l2intf_fwd_proto_update(5, ifhs2.data(), plcys.data(), masks.data(), status.data());
  // Protocol bits 0x3 give the word 0x400 with operation 0x20000. No bits give the word 0 with a
  // different operation, 0x40000, so setting and clearing are told apart by the operation too.
  EXPECT_EQ(0x400u, l2intf(kA, "l2intf_fwd_proto"));
  EXPECT_EQ(0x20000u, l2intf(kA, "l2_intf_update_op"));
  EXPECT_EQ(0u, l2intf(kB, "l2intf_fwd_proto")) << "the first interface's bit travelled";
  EXPECT_EQ(0x40000u, l2intf(kB, "l2_intf_update_op"));
  EXPECT_EQ(~0ull, l2intf(kC, "l2_intf_update_op"));
  EXPECT_EQ(~0ull, l2intf(kD, "l2_intf_update_op"));
  // D keeps the code it came in with and E gets its own error. The failure of one entry does not
  // spill over to its neighbours.
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0x4c211400, DPA_RC_NOT_FOUND}), status);
}

TEST_F(Update, MacUpdateProgramsTheMacAndAnnouncesTheGoodOnes) {
  for (uint32_t ifh : {kA, kB, kC}) seed(DPA_TABLE_ID_L3INTF, ifh);
  const std::vector<uint32_t> ifhs{kA, kB, kC};
  const std::vector<eth_intf_policy_ext_type> plcys{rec(4, 0, 0xa1, 0), rec(4, 0, 0xa2, 0), rec(4, 0, 0xa3, 0)};
  // Bit 0x20 selects the MAC change. B has the bit but comes in with status 0x16, and C has only
  // the protocol bit, which leaves A as the one entry to program.
  const std::vector<uint32_t> masks{0x20, 0x20, 0x10};
  std::vector<uint32_t> status{0, 0x16, 0};
  const size_t sent = hostos_portmapper_sent();
  ASSERT_EQ(0u, l3intf_mac_update(3, ifhs.data(), plcys.data(), masks.data(), status.data()));
  // The bytes 00 11 22 33 44 a1 are read as a little-endian number, so the last byte of the MAC
  // comes out on top.
  EXPECT_EQ(0xa144332211'00ull, l3intf(kA, "l3a_mac_addr"));
  EXPECT_EQ(1u, l3intf(kA, "mac_update"));
  EXPECT_EQ(~0ull, l3intf(kB, "mac_update")) << "a failed entry gets no object";
  EXPECT_EQ(~0ull, l3intf(kC, "mac_update"));
  EXPECT_EQ((std::vector<uint32_t>{0, 0x16, 0}), status);
  const auto pm = pm_since(sent);
  ASSERT_EQ(1u, pm.size());
  // Operation 25 is the MAC announcement. Its single message lists A alone, because B had failed
  // and C had no MAC change.
  EXPECT_EQ(25u, pm[0].first);
  EXPECT_EQ(std::vector<uint32_t>{kA}, pm[0].second);
}

TEST_F(Update, BviMtuAndMac) {
  struct row {
    const char *what;
    uint32_t mask;
    uint16_t mtu;
    uint32_t status_in;
    uint64_t l3_mtu, mac_update;
  };
  // 0x40000 selects the MTU, 0x20 the MAC, and 0x40020 both. An MTU is written with 14 added, so
  // 2000 gives 2014, but 1500 is written as 0 rather than 1514. A MAC change shows as mac_update
  // 1.
  const row rows[] = {
      {"MTU 9000", 0x40000, 9000, 0, 9014, ~0ull},
      {"MTU 1500", 0x40000, 1500, 0, 0, ~0ull},
      {"MAC", 0x20, 9000, 0, ~0ull, 1},
      {"both", 0x40020, 2000, 0, 2014, 1},
      {"neither", 0x10, 9000, 0, ~0ull, ~0ull},
      {"failed before", 0x40020, 9000, 0x16, ~0ull, ~0ull},
  };
  std::vector<uint32_t> ifhs, masks, status;
  std::vector<eth_intf_policy_ext_type> plcys;
  for (size_t i = 0; i < std::size(rows); i++) {
    // Each row gets its own handle in steps of 0x100, from 0x05000100 for the first to 0x05000600
    // for the sixth.
    const uint32_t ifh = 0x05000100 + static_cast<uint32_t>(i << 8);
    seed(DPA_TABLE_ID_L3INTF, ifh);
    ifhs.push_back(ifh);
    masks.push_back(rows[i].mask);
    status.push_back(rows[i].status_in);
    plcys.push_back(rec(10, 0, static_cast<uint8_t>(i), rows[i].mtu));
  }
  // All rows go in one call, so the test also shows that the MTU or MAC of one BVI does not leak
  // into the next.
  bvi_intf_update(static_cast<uint32_t>(ifhs.size()), ifhs.data(), plcys.data(), masks.data(), status.data());
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(rows[i].l3_mtu, l3intf(ifhs[i], "l3a_mtu"));
    EXPECT_EQ(rows[i].mac_update, l3intf(ifhs[i], "mac_update"));
    // The step adds no error of its own here: good rows stay at 0 and the row that failed before
    // keeps 0x16.
    EXPECT_EQ(rows[i].status_in, status[i]);
  }
}

TEST_F(Update, LagMtuOnlyOnTheSecondGenerationAsic) {
  const uint32_t kBdl = 0x02000100, kBdl2 = 0x02000200;
  const std::vector<uint32_t> ifhs{kBdl, kBdl2}, masks{0x40000, 0x40000};
  const std::vector<eth_intf_policy_ext_type> plcys{rec(4, 0, 1, 9000), rec(4, 0, 2, 9000)};
  for (uint32_t ifh : ifhs) {
    const uint32_t flags = 0;
    // The bundle's entry is created with flags 0 and no MTU. That lets the test see both that the
    // MTU was written and that a flag was set along with it.
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_LAGPORT, &ifh, 4, "flags", 0, &flags, 4));
  }
  ASSERT_EQ(0, hostos_platform_set("gen2", "0"));
  std::vector<uint32_t> status{0, 0};
  bdl_mtu_update(2, ifhs.data(), plcys.data(), masks.data(), status.data());
  // Although the mask asks for an MTU change, nothing is written while gen2 is "0".
  EXPECT_EQ(~0ull, field(DPA_TABLE_ID_LAGPORT, kBdl, 4, "mtu"));
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  // The second bundle now comes in as failed, so this one call covers both the write and the skip.
  status = {0, 0x16};
  bdl_mtu_update(2, ifhs.data(), plcys.data(), masks.data(), status.data());
  EXPECT_EQ(9014u, field(DPA_TABLE_ID_LAGPORT, kBdl, 4, "mtu"));
  // Writing the bundle's MTU also sets flag 2 in the entry, which started at 0.
  EXPECT_EQ(2u, field(DPA_TABLE_ID_LAGPORT, kBdl, 4, "flags"));
  EXPECT_EQ(~0ull, field(DPA_TABLE_ID_LAGPORT, kBdl2, 4, "mtu")) << "a failed bundle is left alone";
  EXPECT_EQ((std::vector<uint32_t>{0, 0x16}), status);
  const auto queued = vlanea_test::records_of("ether_ea/event", vlanea::tp::update_lag_mtu_queued);
  ASSERT_EQ(1u, queued.size());
  // The first word is the MTU as written, 9000 + 14, followed by the bundle's handle.
  EXPECT_EQ((std::vector<uint64_t>{9014, kBdl}), queued[0].words);
}

TEST_F(Update, L2PortsAreAnnouncedEvenWithoutAChange) {
  struct row {
    uint32_t type;
    uint8_t oper;
  };
  // The announced operation depends on the interface type: type 1 sends operation 8 and type 4
  // sends operation 2.
  for (const row r : {row{1, 8}, row{4, 2}}) {
    SCOPED_TRACE(r.type);
    // A: L2 with a cross-connect id, no change; B: L3 with a changed tunnelling ethertype; C: L3 unchanged;
    // D: L2 but failed before.
    const uint32_t kD = 0x01000400;
    // The masks choose who is announced among L3 ports: 0x800 is the ethertype change that brings
    // B in, while C's 0x20 is a MAC change and does not count for this step.
    const std::vector<uint32_t> ifhs{kA, kB, kC, kD}, masks{0, 0x800, 0x20, 0};
    std::vector<eth_intf_policy_ext_type> plcys{rec(r.type, 0, 1, 0), rec(r.type, 0, 2, 0), rec(r.type, 0, 3, 0),
                                                rec(r.type, 0, 4, 0)};
    // 0x4 on top of the L2 flag says that a cross-connect id is present. D keeps the plain 0x2
    // from rec.
    plcys[0].flags = 0x6;
    plcys[0].xconnect_id = 0x77;
    plcys[1].flags = plcys[2].flags = 0;
    for (uint32_t ifh : ifhs) record(ifh, 0x1);
    std::vector<uint32_t> status{0, 0, 0, 0x16};
    const size_t sent = hostos_portmapper_sent();
    // Batch sends are counted before and after the step. An equal count shows that the step only
    // touches the port database and the port mapper.
    const uint64_t lists = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND));
    ASSERT_EQ(0u, main_xconnect_pm_update(r.type, 4, ifhs.data(), plcys.data(), masks.data(), status.data()));
    EXPECT_EQ(lists, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND))) << "no NPU object";
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(kA, &e));
    // The id from the policy ends up in the port's own database record, even though A's change
    // mask is 0.
    EXPECT_EQ(0x77u, e.info.l2_xconnect_id);
    const auto pm = pm_since(sent);
    ASSERT_EQ(1u, pm.size());
    EXPECT_EQ(r.oper, pm[0].first);
    // A is listed because it is L2, B because of its ethertype. C has no change that matters here
    // and D failed earlier, so both stay out of the single message.
    EXPECT_EQ((std::vector<uint32_t>{kA, kB}), pm[0].second);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0x16}), status);
  }
}

TEST_F(Update, AFailedCrossConnectIdFailsThatPortAndKeepsItOutOfTheAnnouncement) {
  for (uint32_t ifh : {kA, kB}) record(ifh, 0x1);
  const std::vector<uint32_t> ifhs{kA, kB}, masks{0, 0};
  std::vector<eth_intf_policy_ext_type> plcys{rec(1, 0, 1, 0), rec(1, 0, 2, 0)};
  plcys[0].flags = plcys[1].flags = 0x6;
  // Makes the database write for A fail with this code. B's write is not affected.
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SET, kA, 0x26f61033, 0, 1));
  std::vector<uint32_t> status{0, 0};
  const size_t sent = hostos_portmapper_sent();
  // The step still returns 0. A port's failure is reported only in its own status slot, so a
  // caller has to look at the statuses as well as the return value.
  ASSERT_EQ(0u, main_xconnect_pm_update(1, 2, ifhs.data(), plcys.data(), masks.data(), status.data()));
  EXPECT_EQ((std::vector<uint32_t>{0x26f61033, 0}), status);
  const auto pm = pm_since(sent);
  ASSERT_EQ(1u, pm.size());
  // A is dropped from the message once its write has failed, and B is still announced.
  EXPECT_EQ(std::vector<uint32_t>{kB}, pm[0].second);
  const auto failed = vlanea_test::records_of("ether_ea/error", vlanea::tp::update_port_xconnect_failed);
  ASSERT_EQ(1u, failed.size());
  // The trace record names the port that failed and the code its database write returned.
  EXPECT_EQ((std::vector<uint64_t>{kA, 0x26f61033}), failed[0].words);
}

TEST_F(Update, PwheTakesItsMacAndNoPortRecordOfItsOwn) {
  const uint32_t kPw = 0x06000100;
  seed(DPA_TABLE_ID_L3INTF, kPw);
  const std::vector<uint32_t> ifhs{kPw}, masks{0x20};
  // The old and new records differ only in the last MAC byte, 0x01 against 0x5a, and the mask
  // selects just the MAC.
  const std::vector<eth_intf_policy_ext_type> plcys{rec(11, 0, 0x5a, 0)}, old{rec(11, 0, 0x01, 0)};
  std::vector<uint32_t> status{0};
  const size_t sent = hostos_portmapper_sent();
  ASSERT_EQ(0u, pwhe_intf_update(1, ifhs.data(), plcys.data(), old.data(), masks.data(), status.data()));
  EXPECT_EQ(0x5a4433221100ull, l3intf(kPw, "l3a_mac_addr"));
  EXPECT_EQ(0u, status[0]);
  const auto pm = pm_since(sent);
  // One message in all: a port announcement next to the MAC one would make it two.
  ASSERT_EQ(1u, pm.size());
  EXPECT_EQ(25u, pm[0].first) << "only the MAC announcement";
}

TEST_F(Update, L3SubInterfaceMtuAndItsEncapsulationChecks) {
  const uint32_t kParent = 0x01000100;
  record(kParent, 0x1);
  const uint32_t parent_mtu = 1514;
  // The first row depends on this value: 1514 less 14 is 1500, which equals that row's policy MTU,
  // so 0 is written.
  ASSERT_EQ(0, hostos_im_set_attr(kParent, HOSTOS_IM_ATTR_MTU, &parent_mtu, 4));
  struct row {
    const char *what;
    uint8_t tags;
    uint16_t outer_tpid, outer_vlan, inner_tpid;
    uint16_t mtu;
    uint32_t own_mtu, mask, status;
    uint64_t l3_mtu;
  };
  // The written MTU is the policy's plus 14 plus 4 for each tag: 9000 gives 9018 with one tag and
  // 9022 with two. An own MTU wins and is written as it stands, so 9100 stays 9100. Rows with a
  // bad encapsulation get status 22 and no write.
  const row rows[] = {
      {"parent's MTU less 14", 1, 0x8100, 10, 0x8100, 1500, 0, 0x40000, 0, 0},
      {"one tag", 1, 0x8100, 11, 0x8100, 9000, 0, 0x40000, 0, 9018},
      {"two tags", 2, 0x88A8, 12, 0x8100, 9000, 0, 0x40000, 0, 9022},
      {"own MTU first", 1, 0x8100, 13, 0x8100, 9000, 9100, 0x40000, 0, 9100},
      {"MTU 0", 1, 0x8100, 14, 0x8100, 0, 0, 0x40000, 0, 0},
      {"MTU unchanged", 1, 0x8100, 15, 0x8100, 9000, 0, 0x20, 0, ~0ull},
      {"bad TPIDs", 2, 0x8A88, 16, 0x9100, 9000, 0, 0x40000, 22, ~0ull},
      {"reserved VLAN", 1, 0x8100, 4095, 0x8100, 9000, 0, 0x40000, 22, ~0ull},
      {"VLAN 0", 1, 0x8100, 0, 0x8100, 9000, 0, 0x40000, 22, ~0ull},
  };
  std::vector<uint32_t> ifhs, masks, status;
  std::vector<eth_intf_policy_ext_type> plcys;
  for (size_t i = 0; i < std::size(rows); i++) {
    const row &r = rows[i];
    const uint32_t ifh = 0x03000100 + static_cast<uint32_t>(i << 8);
    seed(DPA_TABLE_ID_L3INTF, ifh);
    // 0 in the table means that the interface has no MTU attribute of its own, so none is set and
    // the policy's MTU is used.
    if (r.own_mtu != 0) {
      ASSERT_EQ(0, hostos_im_set_attr(ifh, HOSTOS_IM_ATTR_MTU, &r.own_mtu, 4));
    }
    eth_intf_policy_ext_type p = sub(3, kParent, r.tags, r.outer_tpid, r.outer_vlan, r.inner_tpid, 20);
    p.l3_mtu = r.mtu;
    ifhs.push_back(ifh);
    masks.push_back(r.mask);
    status.push_back(0);
    plcys.push_back(p);
  }
  // Three rows fail their encapsulation check and the step still returns 0. These errors belong to
  // single interfaces and do not stop the other rows.
  ASSERT_EQ(0u, l3_sub_intf_mtu_update(static_cast<uint32_t>(ifhs.size()), ifhs.data(), plcys.data(), masks.data(),
                                       status.data()));
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(rows[i].l3_mtu, l3intf(ifhs[i], "l3a_mtu"));
    EXPECT_EQ(rows[i].status, status[i]);
  }
  EXPECT_EQ(1u, vlanea_test::records_of("ether_ea/error", vlanea::tp::update_l3_bad_tpid).size());
  // Two records, one for VLAN 4095 and one for VLAN 0. The row with bad TPIDs is traced at a point
  // of its own.
  EXPECT_EQ(2u, vlanea_test::records_of("ether_ea/error", vlanea::tp::update_l3_bad_vlan).size());
}

TEST_F(Update, L3SubInterfaceMtuReadFailureFailsTheBatchAndSendsNothing) {
  const uint32_t kParent = 0x01000100, kSub = 0x03000100;
  record(kParent, 0x1);
  seed(DPA_TABLE_ID_L3INTF, kSub);
  eth_intf_policy_ext_type p = sub(3, kParent, 1);
  p.l3_mtu = 9000;
  const uint32_t mask = 0x40000;
  uint32_t st = 0;
  // The parent's MTU is read with an attribute query, so failing that query takes away a value the
  // step needs for its calculation.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0x26f61033, 0, 1));
  // Unlike a bad encapsulation, this failure is the return value of the whole step, and the
  // interface's status stays 0. A caller that looked only at the statuses would miss it.
  EXPECT_EQ(0x26f61033u, l3_sub_intf_mtu_update(1, &kSub, &p, &mask, &st));
  EXPECT_EQ(0u, st);
  // Still ~0, so no MTU was sent after the failed read.
  EXPECT_EQ(~0ull, l3intf(kSub, "l3a_mtu"));
  EXPECT_EQ(1u, vlanea_test::records_of("ether_ea/error", vlanea::tp::update_l3_parent_mtu_failed).size());
}

TEST_F(Update, MemberMtuGoesToTheBundlesLagByMemberNumber) {
  const uint32_t kBdl = 0x02000100, kM1 = 0x01000100, kM2 = 0x01000200, kAlone = 0x01000300;
  const uint32_t zero = 0;
  // Creates the bundle's entry with flags 0, so that the flag set by the step stands out later.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_LAGPORT, &kBdl, 4, "flags", 0, &zero, 4));
  for (uint32_t ifh : {kM1, kM2, kAlone}) record(ifh, 0x1);
  // Member numbers 3 and 5 differ from the batch positions 0 and 1, so an MTU stored by position
  // would land in the wrong slot.
  for (auto [ifh, member] : {std::pair{kM1, 3u}, std::pair{kM2, 5u}}) {
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    e.info.bundle_ifh = kBdl;
    dpa_ifinfo_set_spa_member_id(&e.info, member);
    // The entry was read into a local copy, so the bundle and member number reach the database
    // only with this put.
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
  const std::vector<uint32_t> ifhs{kM1, kM2, kAlone}, masks{0x40000, 0x40000, 0x40000};
  const std::vector<eth_intf_policy_ext_type> plcys{rec(1, 0, 1, 9000), rec(1, 0, 2, 4000), rec(1, 0, 3, 9000)};
  std::vector<uint32_t> status{0, 0, 0};
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  bdl_mem_mtu_update(3, ifhs.data(), plcys.data(), masks.data(), status.data());
  uint64_t v = 0;
  // The member number is the index into member_mtu, and the entry is the bundle's, not the port's.
  // Slot 3 gets 9000 + 14 and slot 5 gets 4000 + 14.
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &kBdl, 4, "member_mtu", 3, 0, &v));
  EXPECT_EQ(9014u, v);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &kBdl, 4, "member_mtu", 5, 0, &v));
  EXPECT_EQ(4014u, v);
  // Member MTUs set flag 8 in the bundle's entry, whereas the bundle's own MTU sets flag 2.
  EXPECT_EQ(8u, field(DPA_TABLE_ID_LAGPORT, kBdl, 4, "flags"));
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), status) << "a port outside a bundle has nothing to do";
  const auto queued = vlanea_test::records_of("ether_ea/event", vlanea::tp::update_member_mtu_queued);
  // Two records for three ports, because the port outside a bundle queues nothing.
  ASSERT_EQ(2u, queued.size());
  // The words are the member number, the MTU as written and the bundle's handle. The port's own
  // handle is not among them.
  EXPECT_EQ((std::vector<uint64_t>{3, 9014, kBdl}), queued[0].words);
}

}  // namespace update_cases
