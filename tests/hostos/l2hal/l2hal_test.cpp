// The L2 hardware-abstraction recorder: a call's log holds the contexts as they stood, scripted results and outputs
// come back exactly where asked, and an installed effect changes the context as the real layer would.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "hostos/l2hal/l2hal.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "tests/support/hostos_test.h"

namespace {

namespace hal = hostos::l2hal;
using hostos::l2fib::builder;

class L2halRecorder : public lctest::HostosTest {
 protected:
  uint8_t *pd_of(uint32_t type, uint32_t id) {
    void *o = builder::object(type, id);
    uint8_t *pd = nullptr;
    EXPECT_EQ(0u, l2fib_access_field(type, o, 0, &pd));
    return pd;
  }
};

TEST_F(L2halRecorder, LogHoldsTheContextAsItWasAtTheCall) {
  uint8_t *brg = pd_of(11, 1);
  brg[20] = 0x2a;  // the bridge id's low byte
  void *obj = reinterpret_cast<void *>(0x77);
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_brg_create(brg, obj));
  brg[20] = 0x2b;  // changed after the call: the log keeps what the layer saw
  const auto calls = hal::calls("dnx_l2fib_hal_vpls_brg_create");
  ASSERT_EQ(1u, calls.size());
  ASSERT_EQ(2u, calls[0].args.size());
  EXPECT_EQ(brg, calls[0].args[0].block);
  ASSERT_EQ(1024u, calls[0].args[0].snapshot.size());
  EXPECT_EQ(0x2a, calls[0].args[0].snapshot[20]);
  EXPECT_EQ(0x77u, calls[0].args[1].value);
  // A pointer inside the block snapshots the whole block it lies in.
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_brg_delete(brg + 100));
  EXPECT_EQ(brg, hal::calls("dnx_l2fib_hal_vpls_brg_delete").at(0).args[0].block);
  // A record of a given size.
  void *handles[5] = {reinterpret_cast<void *>(0x1000), nullptr, nullptr, nullptr, reinterpret_cast<void *>(0x5000)};
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_debug_init(handles));
  const auto dbg = hal::calls("dnx_l2fib_hal_vpls_debug_init");
  ASSERT_EQ(40u, dbg.at(0).args[0].snapshot.size());
  EXPECT_EQ(0, std::memcmp(handles, dbg[0].args[0].snapshot.data(), 40));
}

TEST_F(L2halRecorder, ScriptedResultsComeBackWhereAsked) {
  uint8_t *a = pd_of(11, 1);
  uint8_t *b = pd_of(11, 2);
  hal::script("dnx_l2fib_hal_vpls_brg_modify", 5);
  hal::script_nth("dnx_l2fib_hal_vpls_brg_modify", 2, 6);
  hal::script_key("dnx_l2fib_hal_vpls_brg_modify", b, 7);
  EXPECT_EQ(5u, dnx_l2fib_hal_vpls_brg_modify(a, nullptr));
  EXPECT_EQ(6u, dnx_l2fib_hal_vpls_brg_modify(a, nullptr));  // the second call
  EXPECT_EQ(7u, dnx_l2fib_hal_vpls_brg_modify(b, nullptr));  // the key wins over the default
  EXPECT_EQ(5u, dnx_l2fib_hal_vpls_brg_modify(a, nullptr));
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_brg_create(a, nullptr));  // another call keeps its own default

  // Answers by default: an XID belongs to this card, a type is supported.
  EXPECT_EQ(1u, dnx_l2fib_hal_is_xid_valid(0x1234));
  EXPECT_EQ(1u, dnx_l2fib_hal_object_type_supported(33));
  hal::script_nth("dnx_l2fib_hal_is_xid_valid", 2, 0);
  EXPECT_EQ(0u, dnx_l2fib_hal_is_xid_valid(0x1234));
  EXPECT_EQ(1u, dnx_l2fib_hal_is_xid_valid(0x1234));

  uint8_t *pw = pd_of(3, 1);
  uint8_t flag = 0;
  EXPECT_EQ(0u, dnx_l2fib_is_hal_atom_pw_modify_required(3, 1, nullptr, pw, &flag));
  EXPECT_EQ(0, flag);  // nothing scripted: untouched
  hal::script_output("dnx_l2fib_is_hal_atom_pw_modify_required", 1);
  EXPECT_EQ(0u, dnx_l2fib_is_hal_atom_pw_modify_required(3, 1, nullptr, pw, &flag));
  EXPECT_EQ(1, flag);
}

TEST_F(L2halRecorder, EffectChangesTheContextAsTheLayerWould) {
  uint8_t *ac = pd_of(2, 1);
  hal::effect("dnx_l2fib_hal_vpls_ac_create", [](const std::vector<uint64_t> &args) {
    auto *flags = reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(args[0]) + 92);
    *flags |= 1u << 24;
  });
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_ac_create(ac));
  uint32_t flags = 0;
  std::memcpy(&flags, ac + 92, 4);
  EXPECT_EQ(1u << 24, flags);
  // The snapshot is taken before the effect.
  EXPECT_EQ(0, hal::calls("dnx_l2fib_hal_vpls_ac_create").at(0).args[0].snapshot[95]);
  hostos_l2hal_ctl_reset();
  EXPECT_TRUE(hal::log().empty());
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_ac_create(ac));
  std::memcpy(&flags, ac + 92, 4);
  EXPECT_EQ(1u << 24, flags);  // no effect after the reset: the bit stays as the first call left it
}


// Every call the four libraries make of the layer, by the name they bind to.
const char *const kLayerCalls[] = {
    "dnx_l2fib_hal_vpls_init", "dnx_l2fib_hal_vpls_debug_init", "dnx_l2fib_hal_vpls_sec_debug_init",
    "dnx_l2fib_hal_vpls_ltrace_init", "dnx_l2fib_hal_vpls_efp_sec_init", "dnx_l2fib_hal_vpls_brg_create",
    "dnx_l2fib_hal_vpls_brg_modify", "dnx_l2fib_hal_vpls_brg_delete", "dnx_l2fib_hal_vpls_bridge_ptree_modify",
    "dnx_l2fib_hal_bridge_flush", "dnx_l2fib_hal_evpn_ole_upd", "dnx_l2fib_hal_evpn_leaf_upd",
    "dnx_l2fib_hal_object_type_supported", "dnx_l2fib_hal_is_xid_valid", "dnx_l2fib_hal_bport_create",
    "dnx_l2fib_hal_bport_ac_create", "dnx_l2fib_hal_bport_ac_modify", "dnx_l2fib_hal_bport_ac_delete",
    "dnx_l2fib_hal_bport_pw_mac_flush", "dnx_l2fib_hal_bport_mac_flush", "dnx_l2fib_l2frr_create_update_label_encap",
    "dnx_l2fib_l2frr_delete_label_encap", "dnx_l2fib_hal_evpn_bport_create_encap",
    "dnx_l2fib_hal_evpn_bport_delete_encap", "dnx_l2fib_hal_vpls_pw_create", "dnx_l2fib_hal_vpls_pw_delete",
    "dnx_l2fib_hal_vpls_pw_bind", "dnx_l2fib_hal_vpls_pw_modify", "dnx_l2fib_hal_vpls_pw_unbind",
    "dnx_l2fib_hal_vpls_ac_validation", "dnx_l2fib_hal_vpls_ac_create", "dnx_l2fib_hal_vpls_ac_delete",
    "dnx_l2fib_hal_vpls_ac_bind", "dnx_l2fib_hal_vpls_phy_set_properties", "dnx_l2fib_hal_vpls_pwhe_set_properties",
    "dnx_l2fib_hal_bud_ptree_update_ac", "dnx_l2fib_hal_vpls_mac_create", "dnx_l2fib_hal_vpls_mac_delete",
    "dnx_l2fib_hal_vpls_mac_move_modify", "dnx_l2fib_hal_vpls_mac_count", "dnx_l2fib_hal_update_bvi_mac",
    "dnx_l2fib_hal_bvi_bport_v4_fec_create", "dnx_l2fib_hal_bvi_bport_v4_fec_delete",
    "dnx_l2fib_hal_bvi_bport_v6_fec_create", "dnx_l2fib_hal_bvi_bport_v6_fec_delete", "dnx_l2fib_hal_vpls_msti_create",
    "dnx_l2fib_hal_vpls_msti_modify", "dnx_l2fib_hal_vpls_msti_delete", "dnx_l2fib_hal_vpls_msti_flush",
    "dnx_l2fib_hal_evpn_sfa_mac_flushflood", "dnx_l2fib_hal_mac_learn_reenable", "dnx_l2fib_hal_vpls_dhcp_add",
    "dnx_l2fib_hal_vpls_dhcp_del", "dnx_l2fib_hal_vpls_dhcp_show_handler", "dnx_l2fib_l2evpnactlocalshl_create",
    "dnx_l2fib_l2evpnactlocalshl_update", "dnx_l2fib_l2evpnactlocalshl_delete", "dnx_l2fib_l2evpnactremotepeerid_create",
    "dnx_l2fib_l2evpnactremotepeerid_delete", "dnx_l2fib_l2evpnactremoteshl_create",
    "dnx_l2fib_l2evpnactremoteshl_update", "dnx_l2fib_l2evpnactremoteshl_delete",
    "dnx_l2fib_l2evpnactremote_ves_shl_update", "dnx_l2fib_evpn_fetch_lb_mode", "dnx_l2fib_storm_control_program_hw",
    "dnx_l2fib_propagate_bridge_sc_to_bp", "dnx_l2fib_hal_atom_init", "dnx_l2fib_hal_atom_ltrace_init",
    "dnx_l2fib_hal_atom_debug_init", "dnx_l2fib_hal_l2xc_atom_create", "dnx_l2fib_hal_l2xc_atom_modify",
    "dnx_l2fib_hal_l2xc_atom_delete", "dnx_l2fib_hal_ple_bind", "dnx_l2fib_hal_ple_unbind",
    "dnx_l2fib_hal_atom_pw_validation", "dnx_l2fib_is_hal_atom_pw_modify_required", "dnx_l2fib_hal_atom_pwe_port_create",
    "dnx_l2fib_hal_atom_pwe_port_modify", "dnx_l2fib_hal_atom_pwe_port_destroy", "dnx_l2fib_hal_fxs_locsw_bind",
    "dnx_l2fib_hal_fxs_locsw_modify", "dnx_l2fib_hal_fxs_locsw_unbind", "dnx_l2fib_hal_query_nhop_data_size",
};

TEST_F(L2halRecorder, EveryCallTheLibrariesMakeIsListedAndExported) {
  const std::vector<std::string> listed = hal::names();
  for (const char *name : kLayerCalls) {
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), name)) << name << " is not in the call list";
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name << " is not exported";
  }
}

TEST_F(L2halRecorder, RecordsAndContextsOfOneCallAreSnapshotInOrder) {
  uint8_t *bport = pd_of(13, 1);
  uint8_t *brg = pd_of(11, 1);
  uint8_t work[200] = {};
  uint8_t image[80] = {};
  work[20] = 0x00, work[21] = 0x11, work[25] = 0x55;  // the MAC address at 20
  work[199] = 0xee;
  image[68] = 6;  // destination type: local port
  bport[20] = 0x31;
  EXPECT_EQ(0u, dnx_l2fib_hal_vpls_mac_create(1, bport, brg, work, image, 1, 0x99));
  const auto c = hal::calls("dnx_l2fib_hal_vpls_mac_create").at(0);
  ASSERT_EQ(7u, c.args.size());
  EXPECT_EQ(1u, c.args[0].value);
  EXPECT_EQ(bport, c.args[1].block);
  EXPECT_EQ(0x31, c.args[1].snapshot.at(20));
  EXPECT_EQ(brg, c.args[2].block);
  ASSERT_EQ(200u, c.args[3].snapshot.size());
  EXPECT_EQ(0, std::memcmp(work, c.args[3].snapshot.data(), 200));
  ASSERT_EQ(80u, c.args[4].snapshot.size());
  EXPECT_EQ(6, c.args[4].snapshot[68]);
  EXPECT_EQ(1u, c.args[5].value);
  EXPECT_EQ(0x99u, c.args[6].value);

  // The widest call: nine arguments, each where the caller put it.
  uint8_t *mainport = pd_of(15, 1);
  void *rec = reinterpret_cast<void *>(0x5150);
  EXPECT_EQ(0u, dnx_l2fib_hal_bvi_bport_v6_fec_create(rec, mainport, 0x2000, 0x3000, 0x4000, 1, 1, 0, 0x77));
  const auto fec = hal::calls("dnx_l2fib_hal_bvi_bport_v6_fec_create").at(0);
  ASSERT_EQ(9u, fec.args.size());
  const uint64_t want[] = {0x5150, reinterpret_cast<uintptr_t>(mainport), 0x2000, 0x3000, 0x4000, 1, 1, 0, 0x77};
  for (size_t i = 0; i < 9; i++) EXPECT_EQ(want[i], fec.args[i].value) << "argument " << i;
  EXPECT_EQ(mainport, fec.args[1].block);
}

TEST_F(L2halRecorder, AContextPassedAsNoneIsNoKey) {
  // A bridge's storm-control profile has no bridge port: the bridge context keys the call.
  uint8_t *brg = pd_of(11, 1);
  uint8_t *bport = pd_of(13, 1);
  const uint32_t profile[4] = {1000, 2000, 3000, 0x15};
  hal::script_key("dnx_l2fib_storm_control_program_hw", brg, 0x4b629200);
  EXPECT_EQ(0x4b629200u, dnx_l2fib_storm_control_program_hw(2, 3, nullptr, brg, profile, 0, 5));
  EXPECT_EQ(0u, dnx_l2fib_storm_control_program_hw(1, 1, bport, nullptr, profile, 1, 6));
  EXPECT_EQ(0u, dnx_l2fib_storm_control_program_hw(1, 2, bport, brg, profile, 0, 7));  // the bridge port keys it
  const auto c = hal::calls("dnx_l2fib_storm_control_program_hw");
  ASSERT_EQ(3u, c.size());
  EXPECT_EQ(nullptr, c[0].args[2].block);
  EXPECT_TRUE(c[0].args[2].snapshot.empty());
  ASSERT_EQ(16u, c[0].args[4].snapshot.size());
  EXPECT_EQ(0, std::memcmp(profile, c[0].args[4].snapshot.data(), 16));
}

TEST_F(L2halRecorder, AnswersComeBackAsScripted) {
  struct answer {
    const char *name;
    std::function<uint32_t()> call;
  };
  uint8_t *mainport = pd_of(16, 1);
  const answer rows[] = {
      {"dnx_l2fib_hal_vpls_mac_count", [] { return dnx_l2fib_hal_vpls_mac_count(nullptr, 12, nullptr); }},
      {"dnx_l2fib_hal_query_nhop_data_size", [] { return dnx_l2fib_hal_query_nhop_data_size(); }},
      {"dnx_l2fib_evpn_fetch_lb_mode", [&] { return dnx_l2fib_evpn_fetch_lb_mode(mainport); }},
      {"dnx_l2fib_hal_object_type_supported", [] { return dnx_l2fib_hal_object_type_supported(33); }},
  };
  uint32_t value = 40;
  for (const answer &a : rows) {
    hal::script(a.name, value);
    EXPECT_EQ(value, a.call()) << a.name;
    value++;
  }
}

// Label and peer-id objects exist from an answered create until an answered delete; a refused call changes
// nothing, an update changes only an object that exists, and the VES update's action 2 removes.
TEST_F(L2halRecorder, EvpnObjectsFollowTheAnsweredCalls) {
  uint8_t *mp = pd_of(16, 1);
  const uint32_t mp_label = 5000, mp_ifh = 0x3001;
  std::memcpy(mp + 36, &mp_label, 4);
  std::memcpy(mp + 40, &mp_ifh, 4);
  hal::script_nth("dnx_l2fib_l2evpnactlocalshl_create", 1, 9);
  EXPECT_EQ(9u, dnx_l2fib_l2evpnactlocalshl_create(0, mp));
  EXPECT_TRUE(hal::local_shl_objects().empty());
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactlocalshl_create(0, mp));
  ASSERT_EQ(1u, hal::local_shl_objects().size());
  EXPECT_EQ(mp, hal::local_shl_objects()[0].record);
  EXPECT_EQ(5000u, hal::local_shl_objects()[0].label);
  EXPECT_EQ(0x3001u, hal::local_shl_objects()[0].ifh);
  const uint32_t next = 6000;
  std::memcpy(mp + 36, &next, 4);
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactlocalshl_update(1, mp));
  EXPECT_EQ(6000u, hal::local_shl_objects().at(0).label);
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactlocalshl_delete(2, mp));
  EXPECT_TRUE(hal::local_shl_objects().empty());
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactlocalshl_update(1, mp));  // no object to change
  EXPECT_TRUE(hal::local_shl_objects().empty());

  uint8_t *shg = pd_of(34, 2);
  const uint32_t peer = 0x0a000001, label = 7000, ifh = 0x5100;
  std::memcpy(shg + 20, &peer, 4);
  std::memcpy(shg + 24, &label, 4);
  std::memcpy(shg + 28, &ifh, 4);
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremotepeerid_create(0, peer, 1));
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremotepeerid_create(0, peer, 2));
  EXPECT_EQ(2u, hal::peer_id_objects().at(peer));
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremoteshl_create(0, shg));
  ASSERT_EQ(1u, hal::remote_shl_objects().size());
  EXPECT_EQ(peer, hal::remote_shl_objects()[0].peer);
  EXPECT_EQ(7000u, hal::remote_shl_objects()[0].label);
  EXPECT_EQ(0x5100u, hal::remote_shl_objects()[0].ifh);
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremoteshl_delete(1, shg));
  EXPECT_TRUE(hal::remote_shl_objects().empty());
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremote_ves_shl_update(0, shg));
  EXPECT_EQ(1u, hal::remote_shl_objects().size());
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremote_ves_shl_update(2, shg));
  EXPECT_TRUE(hal::remote_shl_objects().empty());
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremotepeerid_delete(0, peer, 3));
  EXPECT_EQ(1u, hal::peer_id_objects().at(peer));
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremotepeerid_delete(0, peer, 4));
  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremotepeerid_delete(0, peer, 5));  // none left: stays none
  EXPECT_TRUE(hal::peer_id_objects().empty());

  EXPECT_EQ(0u, dnx_l2fib_l2evpnactremotepeerid_create(0, peer, 6));
  hostos_l2hal_ctl_reset();
  EXPECT_TRUE(hal::peer_id_objects().empty());
}

// The cheapest mode: answers and effects as scripted, nothing logged; the reset turns logging back on.
TEST_F(L2halRecorder, LoggingOffStillAnswers) {
  int effects = 0;
  hal::script("dnx_l2fib_hal_query_nhop_data_size", 24);
  hal::effect("dnx_l2fib_hal_query_nhop_data_size", [&](const std::vector<uint64_t> &) { effects++; });
  hal::set_logging(false);
  EXPECT_EQ(24u, dnx_l2fib_hal_query_nhop_data_size());
  EXPECT_EQ(1, effects);
  EXPECT_TRUE(hal::log().empty());
  hal::set_logging(true);
  EXPECT_EQ(24u, dnx_l2fib_hal_query_nhop_data_size());
  EXPECT_EQ(1u, hal::calls("dnx_l2fib_hal_query_nhop_data_size").size());
  hal::set_logging(false);
  hostos_l2hal_ctl_reset();
  dnx_l2fib_hal_query_nhop_data_size();
  EXPECT_EQ(1u, hal::log().size());
}

}  // namespace

namespace {

// The cross-connect state the recorder keeps: programmed by BIND, refreshed by MODIFY, removed by UNBIND and by the
// entry's delete, untouched by a call that failed; the AC takes the PW's XID and the PW counts its ACs.
TEST_F(L2halRecorder, CrossConnectAndLocalSwitchingStateFollowTheCallsThatSucceed) {
  uint8_t *ac = pd_of(2, 1), *ac2 = pd_of(2, 2), *pw = pd_of(3, 1), *pw2 = pd_of(3, 2);
  const uint32_t xid = 0x12345, xid2 = 0x777;
  std::memcpy(pw + 28, &xid, 4);
  std::memcpy(pw2 + 28, &xid2, 4);
  auto count = [](const uint8_t *p) {
    uint16_t n = 0;
    std::memcpy(&n, p + 72, 2);
    return n;
  };
  auto pw_xid = [](const uint8_t *a) {
    uint32_t v = 0;
    std::memcpy(&v, a + 96, 4);
    return v;
  };
  hal::xc_entry e{};
  EXPECT_FALSE(hal::xc_of(ac, &e));
  EXPECT_EQ(0u, dnx_l2fib_hal_l2xc_atom_modify(2, 1, 1, ac, pw, 0, 9));  // MODIFY programs nothing new
  EXPECT_FALSE(hal::xc_of(ac, nullptr));
  EXPECT_EQ(0u, dnx_l2fib_hal_l2xc_atom_modify(2, 3, 0, ac, pw, 0, 9));
  EXPECT_EQ(0u, dnx_l2fib_hal_l2xc_atom_modify(2, 3, 1, ac2, pw, 0, 9));
  ASSERT_TRUE(hal::xc_of(ac, &e));
  EXPECT_EQ(pw, e.pw);
  EXPECT_EQ(0u, e.local_switching);
  EXPECT_EQ(xid, pw_xid(ac));
  EXPECT_EQ(2u, count(pw));
  // A refresh toward another PW moves the AC and its count.
  EXPECT_EQ(0u, dnx_l2fib_hal_l2xc_atom_modify(2, 1, 1, ac, pw2, 0, 9));
  ASSERT_TRUE(hal::xc_of(ac, &e));
  EXPECT_EQ(pw2, e.pw);
  EXPECT_EQ(1u, e.local_switching);
  EXPECT_EQ(xid2, pw_xid(ac));
  EXPECT_EQ(1u, count(pw));
  EXPECT_EQ(1u, count(pw2));
  // A failing UNBIND leaves it; one that succeeds, and the entry's delete, remove it.
  hal::script_key("dnx_l2fib_hal_l2xc_atom_modify", ac, 0x4b62f000u);
  EXPECT_EQ(0x4b62f000u, dnx_l2fib_hal_l2xc_atom_modify(2, 4, 0, ac, nullptr, 0, 9));
  EXPECT_TRUE(hal::xc_of(ac, nullptr));
  hal::script_key("dnx_l2fib_hal_l2xc_atom_modify", ac, 0);
  EXPECT_EQ(0u, dnx_l2fib_hal_l2xc_atom_modify(2, 4, 0, ac, nullptr, 0, 9));
  EXPECT_FALSE(hal::xc_of(ac, nullptr));
  EXPECT_EQ(0u, count(pw2));
  EXPECT_EQ(0u, dnx_l2fib_hal_l2xc_atom_delete(ac2));
  EXPECT_FALSE(hal::xc_of(ac2, nullptr));
  EXPECT_EQ(0u, count(pw));

  // Local switching: bind and modify set the peer, unbind removes it; a failing call changes nothing.
  EXPECT_EQ(nullptr, hal::locsw_peer_of(ac));
  EXPECT_EQ(0u, dnx_l2fib_hal_fxs_locsw_bind(ac, ac2, 9));
  EXPECT_EQ(ac2, hal::locsw_peer_of(ac));
  EXPECT_EQ(0u, dnx_l2fib_hal_fxs_locsw_modify(ac, pw));
  EXPECT_EQ(pw, hal::locsw_peer_of(ac));
  hal::script("dnx_l2fib_hal_fxs_locsw_unbind", 0x4b62f000u);
  EXPECT_EQ(0x4b62f000u, dnx_l2fib_hal_fxs_locsw_unbind(ac, 9));
  EXPECT_EQ(pw, hal::locsw_peer_of(ac));
  hal::script("dnx_l2fib_hal_fxs_locsw_unbind", 0);
  EXPECT_EQ(0u, dnx_l2fib_hal_fxs_locsw_unbind(ac, 9));
  EXPECT_EQ(nullptr, hal::locsw_peer_of(ac));

  // The reset forgets the state.
  EXPECT_EQ(0u, dnx_l2fib_hal_l2xc_atom_modify(2, 3, 0, ac, pw, 0, 9));
  hostos_l2hal_ctl_reset();
  EXPECT_FALSE(hal::xc_of(ac, nullptr));
}

}  // namespace
