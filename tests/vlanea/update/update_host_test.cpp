// The update slot of libvlanea.so loaded by the host harness: its checks, what a batch without a change still
// announces, the mode change of ports and bundles between L2 and L3, and the sub-interfaces' L2 road, all through
// the slot driver on the host's thread.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "tests/vlanea/vlanea_world.h"

namespace update_host_cases {

// Runs the update slot of the loaded library on the host's thread, with policies encoded as the
// host would pass them. A test creates its interfaces, seeds the objects a port or bundle of that
// mode would own, builds a batch of new and old configurations and sends it through the slot. It
// then checks three outputs side by side: the object store, the PIDB together with the context
// byte, and the messages sent to the port mapper. Snapshots and message counts are taken after the
// preparation, so the comparisons show the effect of the update alone.
constexpr uint32_t kPort = 0x01000100, kPort2 = 0x01000200, kBundle = 0x02000100, kSub = 0x01000101;
// Fills the status array and the ok count before each call, so a test can tell an output that was
// left alone from one set to 0.
constexpr uint32_t kUnset = 0xdead;

class UpdateHost : public vlanea_host_test::HostSlots {
 protected:
  // One batch with each interface's new and old configuration, as the host hands it to the slot.
  struct batch {
    uint32_t type;
    std::vector<uint32_t> ifhs;
    std::vector<eth_ea_idb_h_type> idbs;
    // Owns the encoded policies; the two pointer lists below refer to them, so the batch must stay
    // alive until the slot has returned.
    std::vector<hostos::ethea::encoded> enc;
    std::vector<const eth_if_plcy_enc_type *> new_plcys, old_plcys;
    std::vector<eth_ea_ul_mbrs_type> mbrs;
    std::vector<uint32_t> status;
    uint32_t ok = kUnset;
  };
  static batch make(uint32_t type, std::vector<uint32_t> ifhs, std::vector<eth_ea_idb_h_type> idbs,
                    const std::vector<std::pair<hostos::ethea::policy_desc, hostos::ethea::policy_desc>> &changes) {
    batch b{type, std::move(ifhs), std::move(idbs), {}, {}, {}, {}, {}, kUnset};
    for (const auto &[n, o] : changes) {
      b.enc.push_back(hostos::ethea::encode(n));
      b.enc.push_back(hostos::ethea::encode(o));
    }
    // A second loop on purpose: pointers are taken once enc has stopped growing, because a
    // push_back can move its elements. New and old alternate, so change 1 has its new policy at
    // index 2 and its old one at index 3.
    for (size_t i = 0; i < changes.size(); i++) {
      b.new_plcys.push_back(b.enc[2 * i].policy());
      b.old_plcys.push_back(b.enc[2 * i + 1].policy());
    }
    // Each interface gets an empty member list, which still differs from passing no lists at all.
    b.mbrs.assign(changes.size(), eth_ea_ul_mbrs_type{0, nullptr});
    b.status.assign(changes.size(), kUnset);
    return b;
  }
  uint32_t update(batch &b, bool with_mbrs = true) {
    // Holds pointers into the batch, so the slot's results appear directly in b.status and b.ok.
    const hostos_ethea_update_batch u{{conn_, b.type, static_cast<uint32_t>(b.ifhs.size()), b.status.data(), &b.ok,
                                       b.ifhs.data(), b.idbs.data(), b.new_plcys.data(),
                                       with_mbrs ? b.mbrs.data() : nullptr, nullptr, 0},
                                      b.old_plcys.data(),
                                      nullptr};
    return hostos_ethea_update(&u);
  }
  // Two descriptions of the same type differ in flag 0x2 alone when l2 differs, so pairing them
  // yields a pure mode change.
  static hostos::ethea::policy_desc main_desc(uint32_t type, bool l2) {
    hostos::ethea::policy_desc d;
    d.valid = 0xefffd;
    d.intf_type = type;
    d.flags = l2 ? 0x2 : 0;
    d.mac = {0, 1, 2, 3, 4, 5};
    return d;
  }
  static std::vector<std::pair<uint8_t, std::vector<uint32_t>>> pm_since(size_t from) {
    // Takes the value of hostos_portmapper_sent() noted before the call and returns what was sent
    // after it, in order, as pairs of a message kind and the handles it names.
    return vlanea_world::pm_since(from);
  }
  // An empty string means that nothing in the store differs from the snapshot.
  static std::string diff(int snap) { return vlanea_world::store_diff(snap); }
  static bool has(uint32_t table, uint32_t ifh) { return vlanea_world::has_object(table, ifh); }
  static hostos_pidb_entry pidb(uint32_t ifh) {
    hostos_pidb_entry e{};
    EXPECT_EQ(0, hostos_pidb_get(ifh, &e));
    return e;
  }
  // An L3 port as the create road leaves it: its l2port pointing to its l3intf, with the attributes the mode
  // change carries.
  void l3_port(uint32_t ifh) {
    // The low two bits tell the mode: 1 for L3 here, 2 in l2_port(). The other values are distinct
    // and non-zero so that each can be recognised on the object that replaces this one.
    put(DPA_TABLE_ID_L2PORT, ifh, "l2_port_contains", 1, 4);
    put(DPA_TABLE_ID_L2PORT, ifh, "l2_port_id", 7, 4);
    put(DPA_TABLE_ID_L2PORT, ifh, "sys_port_id", 0x55, 4);
    put(DPA_TABLE_ID_L3INTF, ifh, "npu_mask", 0x1, 8);
    put(DPA_TABLE_ID_L3INTF, ifh, "core", 1, 4);
    put(DPA_TABLE_ID_L3INTF, ifh, "sampler_ref_hdl", 0xabc, 8);
    put(DPA_TABLE_ID_L3INTF, ifh, "nf_option", 3, 4);
    put(DPA_TABLE_ID_L3INTF, ifh, "ipv6_flow_enable", 1, 1);
    // Read, changed and written back, so the rest of the PIDB entry survives. The interface must
    // have been made with intf() first, since that seeds the entry. The non-zero rif lets a test
    // see it being cleared.
    hostos_pidb_entry e = pidb(ifh);
    e.info.rif = 0x33;
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
  void l2_port(uint32_t ifh) {
    put(DPA_TABLE_ID_L2PORT, ifh, "l2_port_contains", 2, 4);
    // This address differs from the one in main_desc(), which shows later where the l3intf's
    // address was taken from.
    put(DPA_TABLE_ID_L2PORT, ifh, "bia_mac", 0x665544332211ull, 8);
    put(DPA_TABLE_ID_L2PORT, ifh, "lif", 0x100077, 4);
    put(DPA_TABLE_ID_L2INTF, ifh, "npu_mask", 0x1, 8);
    put(DPA_TABLE_ID_L2INTF, ifh, "nf_enabled_intfs", 9, 4);
    put(DPA_TABLE_ID_L2INTF, ifh, "mpls_flow_enable", 1, 1);
  }
};

TEST_F(UpdateHost, ChecksComeFirstAndTouchNothing) {
  eth_ea_idb_h_type idb = intf(kPort, 1, true);
  put(DPA_TABLE_ID_L2INTF, kPort, "admin_up", 1, 1);
  hostos::ethea::policy_desc n = main_desc(1, true), o = n;
  // Gives the two policies a real difference, so a call that slipped past the checks would have
  // something to program.
  n.l2_proto = 1;
  uint64_t foreign[2] = {};
  struct row {
    const char *what;
    eth_ea_plat_conn_h_type conn;
    uint32_t type;
    uint32_t code;
  };
  const row rows[] = {
      {"foreign connection", foreign, 1, 22},
      {"satellite type", nullptr, 16, 95},
      {"bad type 8", nullptr, 8, 95},
      {"PWHE sub-interface", nullptr, 14, 95},
  };
  // One snapshot for the whole test: the comparison at the end covers the rejected calls and the
  // management batch together.
  const int snap = hostos_npuobj_ctl_snapshot();
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    batch b = make(r.type, {kPort}, {idb}, {{n, o}});
    // A null connection in the row stands for the fixture's good one; the foreign row supplies its
    // own address.
    const hostos_ethea_update_batch u{{r.conn != nullptr ? r.conn : conn_, r.type, 1, b.status.data(), &b.ok,
                                       b.ifhs.data(), b.idbs.data(), b.new_plcys.data(), nullptr, nullptr, 0},
                                      b.old_plcys.data(),
                                      nullptr};
    EXPECT_EQ(r.code, hostos_ethea_update(&u));
    EXPECT_EQ(kUnset, b.status[0]);
    EXPECT_EQ(kUnset, b.ok);
  }
  // The arrays, in their order.
  batch b = make(1, {kPort}, {idb}, {{n, o}});
  uint32_t *status = b.status.data(), *ok = &b.ok;
  const uint32_t *ifhs = b.ifhs.data();
  eth_ea_idb_h_type *idbs = b.idbs.data();
  const eth_if_plcy_enc_type *const *np = b.new_plcys.data(), *const *op = b.old_plcys.data();
  struct arr {
    const char *what;
    uint32_t size;
    bool status, ok, ifhs, idbs, np, op;
    uint32_t code;
  };
  // Each row takes away one argument. New and old policies share a code, so those two rows differ
  // in the missing array and not in the result.
  const arr arrays[] = {
      {"status", 1, false, true, true, true, true, true, 0x4c211400},
      {"batch size", 0, true, true, true, true, true, true, 0x4c211000},
      {"ok count", 1, true, false, true, true, true, true, 0x4c211600},
      {"handles", 1, true, true, false, true, true, true, 0x4c211800},
      {"records", 1, true, true, true, false, true, true, 0x4c211a00},
      {"new policies", 1, true, true, true, true, false, true, 0x4c211c00},
      {"old policies", 1, true, true, true, true, true, false, 0x4c211c00},
  };
  for (const arr &a : arrays) {
    SCOPED_TRACE(a.what);
    const hostos_ethea_update_batch u{{conn_, 1, a.size, a.status ? status : nullptr, a.ok ? ok : nullptr,
                                       a.ifhs ? ifhs : nullptr, a.idbs ? idbs : nullptr, a.np ? np : nullptr,
                                       nullptr, nullptr, 0},
                                      a.op ? op : nullptr,
                                      nullptr};
    EXPECT_EQ(a.code, hostos_ethea_update(&u));
    EXPECT_EQ(kUnset, b.ok);
  }
  // Management interfaces succeed without the count being written, whereas the state slot reports
  // the batch size for the same type.
  batch mgmt = make(20, {kPort}, {idb}, {{n, o}});
  EXPECT_EQ(0u, update(mgmt));
  EXPECT_EQ(kUnset, mgmt.ok) << "management interfaces are not ours";
  EXPECT_EQ("", diff(snap));
  EXPECT_EQ(1, ctx_byte(idb));
}

TEST_F(UpdateHost, NoChangeSendsNoObjectButL2PortsAndBundlesAreStillAnnounced) {
  struct row {
    const char *what;
    uint32_t type, ifh;
    bool l2;
    std::vector<std::pair<uint8_t, std::vector<uint32_t>>> pm;
  };
  const row rows[] = {
      {"L2 port", 1, kPort, true, {{8, {kPort}}}},
      {"L3 port", 1, kPort2, false, {}},
      {"L2 bundle", 4, kBundle, true, {{2, {kBundle}}}},
  };
  // Each round makes its interface first and takes the snapshot and the message count afterwards,
  // so the preparation stays out of both.
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    eth_ea_idb_h_type idb = intf(r.ifh, r.type, r.l2);
    const hostos::ethea::policy_desc d = main_desc(r.type, r.l2);
    // The same description serves as new and old, so whatever is still sent does not depend on a
    // difference.
    batch b = make(r.type, {r.ifh}, {idb}, {{d, d}});
    const int snap = hostos_npuobj_ctl_snapshot();
    const size_t sent = hostos_portmapper_sent();
    EXPECT_EQ(0u, update(b));
    EXPECT_EQ(0u, b.status[0]);
    EXPECT_EQ(1u, b.ok);
    EXPECT_EQ("", diff(snap));
    // The kind follows the interface: 8 for the L2 port, 2 for the L2 bundle and nothing for the
    // L3 port.
    EXPECT_EQ(r.pm, pm_since(sent));
  }
}

TEST_F(UpdateHost, AFailedModeReadTouchesNothing) {
  eth_ea_idb_h_type idb = intf(kBundle, 4, false);
  hostos::ethea::policy_desc n = main_desc(4, false), o = n;
  // The address and the MTU both change, so there is work that the failure must hold back.
  n.mac = {9, 9, 9, 9, 9, 9};
  n.l3_mtu = 9000;
  batch b = make(4, {kBundle}, {idb}, {{n, o}});
  const int snap = hostos_npuobj_ctl_snapshot();
  const size_t sent = hostos_portmapper_sent();
  // A bundle's mode is read from its members: without the member lists it cannot be.
  EXPECT_NE(0u, update(b, false));
  // The count is written as 0 here, unlike a failed argument check, which leaves it untouched.
  EXPECT_EQ(0u, b.ok);
  EXPECT_EQ("", diff(snap));
  EXPECT_EQ(sent, hostos_portmapper_sent());
}

TEST_F(UpdateHost, ARecordThatDoesNotDecodeKeepsItsFailure) {
  eth_ea_idb_h_type a = intf(kPort, 1, true), c = intf(kPort2, 1, true);
  // A marker that no update here writes: it stays where the update was skipped and is replaced
  // where one took place.
  for (uint32_t ifh : {kPort, kPort2}) put(DPA_TABLE_ID_L2INTF, ifh, "l2_intf_update_op", 0x77, 4);
  hostos::ethea::policy_desc n = main_desc(1, true), o = n;
  n.l2_proto = 0x3;
  batch b = make(1, {kPort, kPort2}, {a, c}, {{n, o}, {n, o}});
  // The fault is tied to the address of the first encoded new policy, so it can be set only once
  // the batch exists, and it hits that entry alone. The 5 is the result that must come back in
  // status[0].
  ASSERT_EQ(0, hostos_ethea_ctl_fail(HOSTOS_ETHEA_OP_DECODE, reinterpret_cast<uint64_t>(b.new_plcys[0]), 5, 0, 1));
  EXPECT_EQ(0u, update(b));
  EXPECT_EQ(5u, b.status[0]);
  EXPECT_EQ(0u, b.status[1]);
  EXPECT_EQ(1u, b.ok);
  EXPECT_EQ(0x77u, get(DPA_TABLE_ID_L2INTF, kPort, "l2_intf_update_op"));
  // The neighbour gets 0x20000 for its new protocol, without the 0x1 that accompanies it on a
  // sub-interface.
  EXPECT_EQ(0x20000u, get(DPA_TABLE_ID_L2INTF, kPort2, "l2_intf_update_op"));
  EXPECT_EQ(0x400u, get(DPA_TABLE_ID_L2INTF, kPort2, "l2intf_fwd_proto"));
}

TEST_F(UpdateHost, AnL3PortBecomesL2) {
  eth_ea_idb_h_type idb = intf(kPort, 1, false);
  l3_port(kPort);
  // The new policy comes first in the pair: L2 now, L3 before.
  batch b = make(1, {kPort}, {idb}, {{main_desc(1, true), main_desc(1, false)}});
  const size_t sent = hostos_portmapper_sent();
  ASSERT_EQ(0u, update(b));
  EXPECT_EQ(0u, b.status[0]);
  EXPECT_EQ(1u, b.ok);
  EXPECT_EQ(1, ctx_byte(idb) & 1);
  EXPECT_FALSE(has(DPA_TABLE_ID_L3INTF, kPort));
  ASSERT_TRUE(has(DPA_TABLE_ID_L2INTF, kPort));
  const hostos_pidb_entry e = pidb(kPort);
  // l3_port() had set this to 0x33, so 0 shows that the link to the removed l3intf was dropped.
  EXPECT_EQ(0u, e.info.rif);
  EXPECT_NE(0u, e.info.flags & PIDB_IF_L2);
  // The test cannot know the number in advance, so it compares the three places that hold it: the
  // l2intf, the PIDB and the l2port. They must agree.
  EXPECT_EQ(get(DPA_TABLE_ID_L2INTF, kPort, "gport_lif"), e.l2_lif);
  EXPECT_EQ(e.l2_lif, get(DPA_TABLE_ID_L2PORT, kPort, "lif"));
  EXPECT_EQ(2u, get(DPA_TABLE_ID_L2PORT, kPort, "l2_port_contains") & 3);
  // What the two objects share arrives on the new one.
  EXPECT_EQ(0xabcu, get(DPA_TABLE_ID_L2INTF, kPort, "sampler_ref_hdl"));
  EXPECT_EQ(3u, get(DPA_TABLE_ID_L2INTF, kPort, "nf_option"));
  EXPECT_EQ(1u, get(DPA_TABLE_ID_L2INTF, kPort, "ipv6_flow_enable"));
  EXPECT_EQ(0x1u, get(DPA_TABLE_ID_L2INTF, kPort, "npu_mask"));
  // This one was seeded on the l2port, whereas the values above it came from the deleted l3intf.
  EXPECT_EQ(7u, get(DPA_TABLE_ID_L2INTF, kPort, "l2_port_id"));
  // Not announced as a conversion: only the L2 port's own record.
  EXPECT_EQ((std::vector<std::pair<uint8_t, std::vector<uint32_t>>>{{8, {kPort}}}), pm_since(sent));
}

TEST_F(UpdateHost, AnL2PortBecomesL3AndALeftoverL3intfIsReplaced) {
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "with a leftover l3intf" : "clean");
    // A different port for each round, so the second does not start from what the first converted.
    const uint32_t ifh = leftover ? kPort2 : kPort;
    eth_ea_idb_h_type idb = intf(ifh, 1, true);
    l2_port(ifh);
    // An MTU that could survive only if the existing object were updated in place.
    if (leftover) put(DPA_TABLE_ID_L3INTF, ifh, "l3a_mtu", 1234, 4);
    batch b = make(1, {ifh}, {idb}, {{main_desc(1, false), main_desc(1, true)}});
    const size_t sent = hostos_portmapper_sent();
    ASSERT_EQ(0u, update(b));
    EXPECT_EQ(0u, b.status[0]);
    EXPECT_EQ(1u, b.ok);
    EXPECT_EQ(0, ctx_byte(idb) & 1);
    EXPECT_FALSE(has(DPA_TABLE_ID_L2INTF, ifh));
    ASSERT_TRUE(has(DPA_TABLE_ID_L3INTF, ifh));
    EXPECT_EQ(0u, get(DPA_TABLE_ID_L3INTF, ifh, "l3a_mtu")) << "the l3intf is a fresh one";
    const hostos_pidb_entry e = pidb(ifh);
    // The PIDB holds the low 16 bits of the l3intf's id, hence the mask; the l2port's rif is
    // compared in the same way below.
    EXPECT_EQ(get(DPA_TABLE_ID_L3INTF, ifh, "l3a_intf_id") & 0xffff, e.info.rif);
    EXPECT_EQ(0u, e.info.flags & PIDB_IF_L2);
    // Carried over from the lif that l2_port() put on the l2port.
    EXPECT_EQ(0x100077u, e.info.lif);
    EXPECT_EQ(1u, get(DPA_TABLE_ID_L2PORT, ifh, "l2_port_contains") & 3);
    EXPECT_EQ(e.info.rif, get(DPA_TABLE_ID_L2PORT, ifh, "rif") & 0xffff);
    // Comes from the l2port's bia_mac and not from the address in the new policy.
    EXPECT_EQ(0x665544332211u, get(DPA_TABLE_ID_L3INTF, ifh, "l3a_mac_addr"));
    EXPECT_EQ(9u, get(DPA_TABLE_ID_L3INTF, ifh, "nf_enabled_intfs"));
    EXPECT_EQ(1u, get(DPA_TABLE_ID_L3INTF, ifh, "mpls_flow_enable"));
    // Becoming L3 is announced with kind 1, while the opposite change sends kind 8.
    EXPECT_EQ((std::vector<std::pair<uint8_t, std::vector<uint32_t>>>{{1, {ifh}}}), pm_since(sent));
  }
}

TEST_F(UpdateHost, AMissingContextFailsTheChangeAfterThePidbFlags) {
  // The last argument leaves the record without a context, where the change of mode has to be
  // noted.
  eth_ea_idb_h_type idb = intf(kPort, 1, false, false);
  l3_port(kPort);
  batch b = make(1, {kPort}, {idb}, {{main_desc(1, true), main_desc(1, false)}});
  EXPECT_EQ(22u, update(b));
  // The single entry's status and the slot's own result carry the same code.
  EXPECT_EQ(22u, b.status[0]);
  EXPECT_EQ(0u, b.ok);
  const hostos_pidb_entry e = pidb(kPort);
  // These two pin the order of the steps: the PIDB is switched to L2 before the context is needed,
  // and the failure does not undo it. Moving the context lookup forward would change both values.
  EXPECT_EQ(0u, e.info.rif);
  EXPECT_NE(0u, e.info.flags & PIDB_IF_L2);
  EXPECT_TRUE(has(DPA_TABLE_ID_L3INTF, kPort)) << "nothing past the context was touched";
}

TEST_F(UpdateHost, ABundleWhoseL2FlagStaysIsAnnouncedNotConverted) {
  eth_ea_idb_h_type idb = intf(kBundle, 4, true);
  hostos::ethea::policy_desc n = main_desc(4, true), o = n;
  // Both policies keep the L2 flag, so the group counts as changed while the mode does not.
  n.xconnect_id = 6;  // same group as the L2 flag
  o.xconnect_id = 5;
  batch b = make(4, {kBundle}, {idb}, {{n, o}});
  const int snap = hostos_npuobj_ctl_snapshot();
  const size_t sent = hostos_portmapper_sent();
  ASSERT_EQ(0u, update(b));
  EXPECT_EQ(0u, b.status[0]);
  EXPECT_EQ("", diff(snap));
  // The sequence is part of the check: kind 10 for the change comes before kind 2, which an L2
  // bundle also gets without any change.
  EXPECT_EQ((std::vector<std::pair<uint8_t, std::vector<uint32_t>>>{{10, {kBundle}}, {2, {kBundle}}}),
            pm_since(sent));
}

TEST_F(UpdateHost, AnL2SubInterfaceTakesItsAdminStateAndIsAnnounced) {
  // The parent goes first because the sub-interface's row names it.
  intf(kPort, 1, true);
  // Created with context byte 0, so the L2 bit found at the end was set by the update.
  eth_ea_idb_h_type idb = intf(kSub, 2, false, true, kPort);
  put(DPA_TABLE_ID_L2INTF, kSub, "admin_up", 1, 1);
  hostos::ethea::policy_desc n;
  n.valid = 0xefffd;
  n.intf_type = 2;
  n.flags = 0x2;
  n.encap = 1;
  n.tag_count = 1;
  n.outer = {0x8100, 10};
  n.parent = kPort;
  // Copied once n is complete, so the admin state is the one difference between the policies.
  hostos::ethea::policy_desc o = n;
  o.admin_up = 1;
  batch b = make(2, {kSub}, {idb}, {{n, o}});
  const size_t sent = hostos_portmapper_sent();
  ASSERT_EQ(0u, update(b));
  EXPECT_EQ(0u, b.status[0]);
  EXPECT_EQ(1u, b.ok);
  EXPECT_EQ(0u, get(DPA_TABLE_ID_L2INTF, kSub, "admin_up"));
  // The bare 0x80 shows that the unchanged encapsulation was not sent again.
  EXPECT_EQ(0x80u, get(DPA_TABLE_ID_L2INTF, kSub, "l2_intf_update_op"));
  EXPECT_NE(0u, pidb(kSub).info.flags & PIDB_IF_L2);
  EXPECT_EQ(1, ctx_byte(idb) & 1);
  EXPECT_EQ((std::vector<std::pair<uint8_t, std::vector<uint32_t>>>{{11, {kSub}}}), pm_since(sent));
}

}  // namespace update_host_cases
