// Interface field updates: the tunnelling ethertype of a port and its sub-interfaces, the l2port flags, the
// extended LIFs' wide data, the bundle MTU follow and the interface-manager queries.
#include <cstring>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "vlanea_fixture.h"

namespace {

using vlanea_test::records_of;
using vlanea_test::VlaneaTest;

constexpr uint32_t kQPort = 0x03000100;
constexpr uint32_t kQSub1 = 0x03000101, kQSub2 = 0x03000102, kQSubL3 = 0x03000103;

// Starts each case with one port that has an interface-manager entry, a PIDB record with a LIF,
// and an l2port object. Sub-interfaces are added by the cases themselves, since their kind decides
// which path an update takes.
class FieldUpdate : public VlaneaTest {
 protected:
  void SetUp() override {
    VlaneaTest::SetUp();
    // The agent's message records keep their rate-limit state for the process: an earlier case that raised the same
    // message would hide it here.
    syslog_ctl_set_rate_limit(0);
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
    const uint32_t param = IMC_DB_SELECTOR_AGENT;
    ASSERT_EQ(0, imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx));
    evm_ = hostos_evm_new("field_upd_test");
    // Registers the agent's own producer callback, so that the updates of sub-interfaces can send
    // the messages that hostos_portmapper_sent counts.
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm_, dnx_vlan_ea_pm_producer_cb, nullptr};
    ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
    // The interface and its PIDB record come first, then the LIF in that record. The l2port starts
    // without flags.
    add(kQPort, 0, 0);
    ASSERT_EQ(0, dpa_pidb_set_lif(kQPort, 0x100));
    l2port(kQPort, 0);
  }
  void TearDown() override {
    // The connection context is a global of the agent. It is unbound and set back to null so that
    // the next case's SetUp binds a new one instead of inheriting a stale pointer.
    imc_db_unbind(g_imc_conn_ctx, 0);
    g_imc_conn_ctx = nullptr;
    VlaneaTest::TearDown();
  }
  static void add(uint32_t ifh, uint32_t parent, uint32_t flags) {
    hostos_im_intf r{};
    r.ifh = ifh;
    r.parent = parent;
    ASSERT_EQ(0, hostos_im_add(&r));
    ASSERT_EQ(0, hostos_pidb_seed(ifh));
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    // The flags are ORed into the seeded record and the whole record is written back, which keeps
    // whatever else the seeding filled in.
    e.info.flags |= flags;
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
  static void l2port(uint32_t ifh, uint32_t contains) {
    dpa_l2port *o = dpa_l2port_ctor();
    dpa_l2port_set_key(o, ifh);
    dpa_l2port_set_l2_port_contains(o, contains);
    // A start value that differs from both 0x88A8 and 0x9200, so the cases that expect those can
    // tell a write from an untouched field.
    dpa_l2port_set_port_tpid_1(o, 0x9100);
    ASSERT_EQ(0, dpa_l2port_create(o));
    dpa_l2port_dtor(o);
  }
  // A double-tagged L2 sub-interface with outer TPID `tpid` and a rewrite that pops one tag.
  static void dot1q_sub(uint32_t ifh, uint32_t tpid) {
    add(ifh, kQPort, PIDB_IF_L2);
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    dpa_l2intf_set_match_criteria(o, 4);
    l2intf_match_encap_list outer{}, inner{};
    for (uint32_t i = 0; i < 2; i++) {
      const uint16_t vlan = static_cast<uint16_t>(10 + i);
      // An entry takes 12 bytes, with the 16-bit VLAN at offset 0 and the 32-bit TPID at offset 8.
      // The second entry thus has VLAN 11 at byte 12 and its TPID at byte 20. outer_tpids reads
      // with the same layout, so both must change together.
      memcpy(&outer.entries[i * 12], &vlan, 2);
      memcpy(&outer.entries[i * 12 + 8], &tpid, 4);
    }
    outer.count = 2;
    // The inner list gets one VLAN and leaves its TPID bytes zero; only the outer tags carry the
    // TPID under test.
    const uint16_t iv = 20;
    memcpy(&inner.entries[0], &iv, 2);
    inner.count = 1;
    dpa_l2intf_set_match_encap_list(o, outer);
    dpa_l2intf_set_match_encap_list_inner(o, inner);
    ofa_rewrite_info rw{};
    rw.op = 0x10;  // pop 1
    rw.tpid = tpid;
    dpa_l2intf_set_rewrite_info_ingress(o, rw);
    dpa_l2intf_set_rewrite_info_egress(o, rw);
    ASSERT_EQ(0, dpa_l2intf_create(o));
    dpa_l2intf_dtor(o);
    // The low byte of the handle keeps the LIFs distinct: 0x501 for kQSub1 and 0x502 for kQSub2.
    // Having an L2 LIF is what brings a sub-interface into the ethertype update; one without it is
    // skipped.
    ASSERT_EQ(0, dpa_pidb_set_l2_lif(ifh, 0x500 + (ifh & 0xff), 1, 2, 3));
  }
  static eth_intf_policy_ext_type plcy(uint16_t etype, bool valid = true) {
    eth_intf_policy_ext_type p{};
    // Bit 0x800 makes the ethertype count. The other choice is a non-zero mask without that bit,
    // so the policy carries an ethertype that has to be ignored.
    p.valid_mask = valid ? 0x800 : 0x1;
    p.tunnel_etype = etype;
    return p;
  }
  static uint64_t l2port_field(uint32_t ifh, const char *f) {
    // A recognisable start value, so that a failed read cannot pass for a field that is 0.
    uint64_t v = 0xdead;
    EXPECT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2PORT, &ifh, sizeof ifh, f, 0, 0, &v)) << f;
    return v;
  }
  static std::vector<uint32_t> outer_tpids(uint32_t ifh) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    dpa_l2intf_set_key(o, ifh);
    EXPECT_EQ(0, dpa_l2intf_get(o));
    l2intf_match_encap_list l{};
    dpa_l2intf_get_match_encap_list(o, &l);
    dpa_l2intf_dtor(o);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < l.count; i++) {
      uint32_t t = 0;
      memcpy(&t, &l.entries[i * 12 + 8], 4);
      out.push_back(t);
    }
    return out;
  }
  static bool logged(const char *mnemonic, const std::string &text) {
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m;
      // The whole text has to match, not a part of it, so a change of wording or spacing in the
      // agent's message breaks the cases that use this.
      if (syslog_ctl_get(i, &m) == 0 && std::string(m.mnemonic) == mnemonic && text == m.text) return true;
    }
    return false;
  }

  void *evm_ = nullptr;
};

TEST_F(FieldUpdate, TheDeltaRule) {
  // An ethertype of 0, or one without its valid bit, counts as the default 0x8100. So 0x8100 to 0
  // is no change, while an invalid 0x9100 followed by a valid 0x9100 is one.
  const struct {
    uint16_t old_etype, new_etype;
    bool old_valid, new_valid;
    int changed;
    uint32_t non_default;
    uint16_t etype;
  } rows[] = {
      {0x9100, 0x8100, true, true, 1, 0, 0x8100},  // back to the default
      {0x9100, 0, true, true, 1, 0, 0x8100},       // cleared
      {0, 0x9100, true, true, 1, 1, 0x9100},
      {0x9100, 0x9200, true, true, 1, 1, 0x9200},
      {0x9100, 0x9100, true, true, 0, 1, 0x9100},
      {0x8100, 0, true, true, 0, 0, 0x8100},
      {0x9100, 0x9100, false, true, 1, 1, 0x9100},  // the old one did not count
  };
  for (const auto &r : rows) {
    // Both outputs start at 7, a value no row expects, which proves that they are written even
    // when the function reports no change.
    uint32_t nd = 7;
    uint16_t et = 7;
    // The old policy comes first here and the new one second.
    // dnx_ether_ea_handle_qinq_etype_update takes them the other way round, new before old;
    // swapping them would still compile, as both have the same type.
    EXPECT_EQ(r.changed, dnx_ether_ea_dpa_eth_plcy_tunn_etype_delta_in(&nd, &et, plcy(r.old_etype, r.old_valid),
                                                                      plcy(r.new_etype, r.new_valid)))
        << std::hex << r.old_etype << "->" << r.new_etype;
    EXPECT_EQ(r.non_default, nd);
    EXPECT_EQ(r.etype, et);
  }
}

TEST_F(FieldUpdate, BackToDefaultResetsTpid1AndTheOuterTpidsOfDoubleTaggedSubs) {
  dot1q_sub(kQSub1, 0x9100);
  dot1q_sub(kQSub2, 0x9100);
  add(kQSubL3, kQPort, 0);  // no L2 LIF: skipped
  const size_t sent = hostos_portmapper_sent();
  // The default has two faces: the port's TPID 1 returns to 0x88A8, whereas the outer tags of the
  // sub-interfaces go to 0x8100.
  EXPECT_EQ(0u, dnx_ether_ea_handle_qinq_etype_update(kQPort, plcy(0x8100), plcy(0x9100)));
  EXPECT_EQ(0x88A8u, l2port_field(kQPort, "port_tpid_1"));
  EXPECT_EQ(8u, l2port_field(kQPort, "l2_port_update_op"));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kQPort, &e));
  EXPECT_EQ(0x88A8, e.info.etype);
  for (uint32_t sub : {kQSub1, kQSub2}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ((std::vector<uint32_t>{0x8100, 0x8100}), outer_tpids(sub));
    uint64_t op = 0, ref = 0;
    ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2INTF, &sub, sizeof sub, "l2_intf_update_op", 0, 0, &op));
    ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_L2INTF, &sub, sizeof sub, "l2port_refkey", 0, 0, &ref));
    EXPECT_EQ(3u, op);
    EXPECT_EQ(kQPort, ref);
    ASSERT_EQ(0, hostos_pidb_get(sub, &e));
    // The outer list holds VLANs 10 and 11, and the PIDB reference keeps the first. The inner
    // half-word has the VLAN in its low 12 bits and the TPID code above them: 20 + 4096 = 4116.
    EXPECT_EQ(10, e.vlan_ref.outer_vlan);
    EXPECT_EQ(20 | (1 << 12), e.vlan_ref.inner_vlan);  // TPID code 1: 0x8100
  }
  EXPECT_EQ(sent + 2, hostos_portmapper_sent()) << "operation 11 per sub-interface";
  // Two sub-interfaces in each of two writing passes give four.
  EXPECT_EQ(4u, successful_l2intf_updates);  // passes 2 and 3 (the check pass changes nothing)
}

TEST_F(FieldUpdate, APortWithA8021adSubRefusesAnyChange) {
  dot1q_sub(kQSub1, 0x9100);
  // The refusal depends on the port's counter of 802.1ad sub-interfaces. Raising it directly is
  // enough, although the only sub-interface here was built with TPID 0x9100.
  ASSERT_EQ(0, dpa_pidb_incr_dot1ad_subs(kQPort));
  syslog_ctl_clear();
  // The snapshot is taken after the setup, so an empty difference shows that the refused call left
  // the object tables as they were.
  const int snap = hostos_npuobj_ctl_snapshot();
  EXPECT_EQ(22u, dnx_ether_ea_handle_qinq_etype_update(kQPort, plcy(0x9200), plcy(0x9100)));
  char diff[256] = {};
  EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, diff, sizeof diff)) << diff;
  auto t = records_of("ether_ea/error", vlanea::tp::qinq_etype_refused);
  ASSERT_EQ(1u, t.size());
  // The trace carries the port and its count of 802.1ad sub-interfaces, 1 after the single
  // increment.
  EXPECT_EQ((std::vector<uint64_t>{kQPort, 1}), t[0].words);
  EXPECT_TRUE(logged("ERROR", "DNX VLAN-EA: Error: dot1q tunneling ethertype cannot be changed when dot1ad L2 subintf "
                              "configured on this port, 0x3000100 . Please unconfigure this command"));
}

TEST_F(FieldUpdate, APortWithoutL2SubsOnlyGetsTpid1AndThePidbEthertype) {
  // This sub-interface has neither the L2 flag nor an L2 LIF, so the port is updated and no l2intf
  // update is even attempted.
  add(kQSubL3, kQPort, 0);
  EXPECT_EQ(0u, dnx_ether_ea_handle_qinq_etype_update(kQPort, plcy(0x9200), plcy(0)));
  EXPECT_EQ(0x9200u, l2port_field(kQPort, "port_tpid_1"));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kQPort, &e));
  EXPECT_EQ(0x9200, e.info.etype);
  EXPECT_EQ(1u, e.etype_kind);
  EXPECT_EQ(0u, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE)));

  // Without the valid bit, or with no change, nothing is asked at all.
  const uint64_t calls = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2PORT, HOSTOS_NPUOBJ_UPDATE));
  EXPECT_EQ(0u, dnx_ether_ea_handle_qinq_etype_update(kQPort, plcy(0x9300, false), plcy(0)));
  EXPECT_EQ(0u, dnx_ether_ea_handle_qinq_etype_update(kQPort, plcy(0x9200), plcy(0x9200)));
  EXPECT_EQ(calls, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2PORT, HOSTOS_NPUOBJ_UPDATE)));
}

TEST_F(FieldUpdate, AnUnsupportedRewriteNamesItselfAndChangesNothing) {
  dot1q_sub(kQSub1, 0x8100);
  dot1q_sub(kQSub2, 0x8100);
  // Their pop-one rewrite cannot carry 0x9100 on two tags: the first one checked names itself.
  ASSERT_EQ(0, hostos_syspro_set_rw(2, 0, 1, 0x9100, 0x8100, 0, 0));
  syslog_ctl_clear();
  const int snap = hostos_npuobj_ctl_snapshot();
  const uint64_t tpid_calls = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2PORT, HOSTOS_NPUOBJ_UPDATE));
  EXPECT_EQ(22u, dnx_ether_ea_handle_qinq_etype_update(kQPort, plcy(0x9100), plcy(0)));
  char diff[256] = {};
  EXPECT_EQ(0, hostos_npuobj_ctl_diff(snap, diff, sizeof diff)) << diff;
  // The snapshot alone would miss a write that was later undone. The unchanged call count shows
  // that the port's TPID was not touched in the first place.
  EXPECT_EQ(tpid_calls, hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2PORT, HOSTOS_NPUOBJ_UPDATE)));
  EXPECT_TRUE(logged("CONFIG_ERROR", "pop 1 rewrite is not supported on this interface [ifh 0x3000101] with encap "
                                     "tpid 9100 matching 2 tags"));
}

TEST_F(FieldUpdate, AMissingL2intfIsSuccessAndAFailedUpdateIsCounted) {
  // The interface exists and has the L2 flag but no l2intf object. There is nothing to update, so
  // the call succeeds and leaves only a warning trace.
  add(kQSub1, kQPort, PIDB_IF_L2);
  EXPECT_EQ(0u, dnx_ether_ea_bcmdpa_update_intf_field(kQSub1, kQPort, 3, 1, 0x9100, 0));
  EXPECT_EQ(1u, records_of("ether_ea/warn", vlanea::tp::intf_field_no_l2intf).size());

  dot1q_sub(kQSub2, 0x8100);
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY,
                                      0x4f9c2200, 0, 1));
  // A real update error is passed on to the caller unchanged, and it raises the failure counter
  // besides the trace.
  EXPECT_EQ(0x4f9c2200u, dnx_ether_ea_bcmdpa_update_intf_field(kQSub2, kQPort, 3, 1, 0x9100, 0));
  EXPECT_EQ(1u, failed_l2intf_updates);
  EXPECT_EQ(1u, records_of("ether_ea/warn", vlanea::tp::intf_field_update_failed).size());
}

TEST_F(FieldUpdate, PortFieldOperationsTable) {
  // The rows show each operation on the flags: 4 sets 0x8 and 5 clears it, 6 sets 0x4 and 7 clears
  // it, and 9 leaves them alone. The other bits have to survive, as in 0xD to 0x9, where 0x8 and
  // 0x1 stay.
  const struct {
    uint32_t op, before, after;
  } rows[] = {{4, 0x4, 0xC}, {5, 0xC, 0x4}, {6, 0x8, 0xC}, {7, 0xD, 0x9}, {9, 0x5, 0x5}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.op);
    // Each row creates the port's l2port again, which works only once the earlier object is gone.
    hostos_npuobj_ctl_reset();
    l2port(kQPort, r.before);
    EXPECT_EQ(0u, dnx_ether_ea_bcmdpa_update_port_field(kQPort, r.op));
    EXPECT_EQ(r.after, l2port_field(kQPort, "l2_port_contains"));
    EXPECT_EQ(r.op, l2port_field(kQPort, "l2_port_update_op"));
  }
  syslog_ctl_clear();
  hostos_npuobj_ctl_reset();
  // After the reset there is no l2port to read, so the get fails before any flag is computed. The
  // message prints the code as a signed decimal, hence the cast to int in the expected text.
  EXPECT_EQ(DPA_RC_NOT_FOUND, dnx_ether_ea_bcmdpa_update_port_field(kQPort, 5));
  EXPECT_TRUE(logged("", "dnx_ether_ea_bcmdpa_update_port_field : bcmdpa_dnx_l2_port_get failed, rc = " +
                             std::to_string(static_cast<int>(DPA_RC_NOT_FOUND))));
}

TEST_F(FieldUpdate, WideDataGoesToEachNpuOfTheMask) {
  const uint64_t op = HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_EXTLIF, HOSTOS_NPUOBJ_UPDATE);
  // An empty NPU mask is a success without a single update.
  EXPECT_EQ(0u, dnx_ether_ea_bcmdpa_wide_data_update(kQSub1, 0, 1));
  EXPECT_EQ(0u, hostos_npuobj_ctl_calls(static_cast<int>(op)));
  for (uint32_t npu : {0u, 2u}) {
    const uint64_t k = (static_cast<uint64_t>(kQSub1) << 32) | npu;
    // 9 differs from the 2 written later, so the final reads tell which NPU was updated.
    const uint32_t t = 9;
    ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_EXTLIF, &k, sizeof k, "intf_type", 0, &t, sizeof t));
  }
  // NPU 0 fails; the loop still reaches NPU 2.
  const uint64_t k0 = static_cast<uint64_t>(kQSub1) << 32;
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(static_cast<int>(op), hostos_npuobj_ctl_key(DPA_TABLE_ID_EXTLIF, &k0, 8),
                                      0x4f9c2200, 0, 1));
  // The result is 0 although NPU 0 failed: this function does not hand a single NPU's error to its
  // caller. Both attempts are counted and traced, but only NPU 2 changes its value.
  EXPECT_EQ(0u, dnx_ether_ea_bcmdpa_wide_data_update(kQSub1, 0x5, 1));
  EXPECT_EQ(2u, hostos_npuobj_ctl_calls(static_cast<int>(op)));
  uint64_t v = 0;
  const uint64_t k2 = k0 | 2;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_EXTLIF, &k2, 8, "intf_type", 0, 0, &v));
  EXPECT_EQ(2u, v);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_EXTLIF, &k0, 8, "intf_type", 0, 0, &v));
  EXPECT_EQ(9u, v);
  EXPECT_EQ(2u, records_of("ether_ea/info", vlanea::tp::wide_data_update).size());

  // The injected failure was for one call and is used up, so this update runs over NPUs 0 and 2
  // again and traces both.
  EXPECT_EQ(0u, dnx_ether_ea_bcmdpa_sub_intf_wide_data_update(kQSub1, 0x5, 300));
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_EXTLIF, &k2, 8, "l2_rewrite_inner_vlan", 0, 0, &v));
  EXPECT_EQ(300u, v);
  EXPECT_EQ(2u, records_of("ether_ea/info", vlanea::tp::wide_data_inner_vlan).size());
}

TEST_F(FieldUpdate, TheBundleMtuFollowsItsLocalMemberOnSecondGenerationOnly) {
  constexpr uint32_t kQBundle = 0x03000800, kQMember = 0x03000200;
  add(kQBundle, 0, 0);
  // The follow starts from the bundle, takes its local member from the PIDB and reads the MTU from
  // that member's l1port. Both links have to be in place before the call.
  ASSERT_EQ(0, dpa_pidb_set_local_member(kQBundle, kQMember));
  const uint32_t mtu = 9000;
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &kQMember, 4, "mtu", 0, &mtu, 4));
  dpa_lagport *lag = dpa_lagport_ctor(64);
  dpa_lagport_set_key(lag, kQBundle);
  ASSERT_EQ(0, dpa_lagport_create(lag));
  dpa_lagport_dtor(lag);

  // On the first generation the call succeeds without updating the LAG object, even though an MTU
  // to follow is available.
  ASSERT_EQ(0, hostos_platform_set("gen2", "0"));
  const uint64_t op = HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_LAGPORT, HOSTOS_NPUOBJ_UPDATE);
  EXPECT_EQ(0u, dnx_eth_ea_parent_bundle_mtu_change(0x03000801, kQBundle));
  EXPECT_EQ(0u, hostos_npuobj_ctl_calls(static_cast<int>(op)));

  // The members' own MTUs (by member number) are not the LAG's: the follow leaves them as they were.
  const uint32_t member_mtu = 1514;
  // Member number 3 gets a value different from the 9000 to come. Together with the still zero
  // number 0 it shows that the update writes only the LAG's own MTU.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_LAGPORT, &kQBundle, 4, "member_mtu", 3, &member_mtu, 4));
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  EXPECT_EQ(0u, dnx_eth_ea_parent_bundle_mtu_change(0x03000801, kQBundle));
  uint64_t v = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &kQBundle, 4, "mtu", 0, 0, &v));
  EXPECT_EQ(9000u, v);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &kQBundle, 4, "member_mtu", 3, 0, &v));
  EXPECT_EQ(1514u, v);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &kQBundle, 4, "member_mtu", 0, 0, &v));
  EXPECT_EQ(0u, v);
  ASSERT_EQ(0, hostos_npuobj_ctl_get(DPA_TABLE_ID_LAGPORT, &kQBundle, 4, "flags", 0, 0, &v));
  EXPECT_EQ(2u, v);
  auto t = records_of("ether_ea/info", vlanea::tp::bundle_mtu);
  ASSERT_EQ(1u, t.size());
  // The last word is the sub-interface given to the call; the bundle, its member and the MTU come
  // before it.
  EXPECT_EQ((std::vector<uint64_t>{kQBundle, kQMember, 9000, 0x03000801}), t[0].words);

  // An unreadable member port is the call's result.
  hostos_npuobj_ctl_reset();
  EXPECT_EQ(DPA_RC_NOT_FOUND, dnx_eth_ea_parent_bundle_mtu_change(0x03000801, kQBundle));
}

TEST_F(FieldUpdate, InterfaceManagerQueries) {
  ASSERT_EQ(0, hostos_im_set_caps_state(kQPort, 21, 101));
  EXPECT_EQ(1, dnx_ether_ea_is_bundle_member(kQPort));
  EXPECT_EQ(0, dnx_ether_ea_has_sub_intf(kQPort));
  ASSERT_EQ(0, hostos_im_set_caps_state(kQPort, 24, 106));
  EXPECT_EQ(1, dnx_ether_ea_has_sub_intf(kQPort));
  // The same capability as at the start but in another state: the state decides membership, not
  // the capability's presence.
  ASSERT_EQ(0, hostos_im_set_caps_state(kQPort, 21, 100));
  EXPECT_EQ(0, dnx_ether_ea_is_bundle_member(kQPort));

  uint32_t mtu = 7;
  // Handle 0 succeeds without a query and leaves the caller's value alone, so a caller must set
  // the variable beforehand. An unknown handle, as in the last check, returns the interface
  // manager's error.
  EXPECT_EQ(0u, dnx_eth_ea_get_mtu(0, &mtu));
  EXPECT_EQ(7u, mtu);
  const uint32_t want = 1514;
  ASSERT_EQ(0, hostos_im_set_attr(kQPort, 2, &want, sizeof want));
  EXPECT_EQ(0u, dnx_eth_ea_get_mtu(kQPort, &mtu));
  EXPECT_EQ(1514u, mtu);
  EXPECT_EQ(static_cast<uint32_t>(IMC_ERR_ABSENT), dnx_eth_ea_get_mtu(0x0300ffff, &mtu));
}

}  // namespace
