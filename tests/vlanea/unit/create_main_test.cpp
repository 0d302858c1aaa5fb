// Interface create of main interfaces and the delete routines that undo it: the argument check and the
// forwarder wait, the physical, bundle, PWHE and BVI sequences, the undo of what failed (per interface and for a
// whole batch), the member moves, and create-then-delete leaving the object store as it was.
#include <cstdlib>

#include "builders_fixture.h"
#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "tests/vlanea/vlanea_world.h"

namespace create_main_cases {

using vlanea_test::BuildersTest;
using vlanea_test::records_of;
using vlanea_world::has_object;
using vlanea_world::pm_since;
using vlanea_world::store_diff;

constexpr uint32_t kPortA = 0x01000100, kPortB = 0x01000200, kPortC = 0x01000300;
constexpr uint32_t kBundle = 0x02000100, kBvi = 0x05000100, kBvi2 = 0x05000200, kPwhe = 0x06000100;

class CreateMain : public BuildersTest {
 protected:
  void SetUp() override {
    BuildersTest::SetUp();
    vlanea::fwd_connected().store(1);
    evm_ = hostos_evm_new("create_main_test");
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm_, dnx_vlan_ea_pm_producer_cb, nullptr};
    ASSERT_EQ(0, dpa_port_mapper_producer_init(&info));
  }
  void TearDown() override {
    for (auto idb : idbs_) {
      void *ctx = nullptr;
      if (eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) {
        free(ctx);
        eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
      }
    }
    vlanea::fwd_connected().store(0);
    BuildersTest::TearDown();
  }

  static hostos::ethea::policy_desc main_desc(uint32_t type, bool l2) { return vlanea_world::main_record(type, l2); }
  // One batch as the host hands it over.
  using batch = vlanea_world::host_batch;
  batch make(uint32_t type, const std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> &rows) {
    batch b = vlanea_world::make_batch(type, rows, 0);
    idbs_.insert(idbs_.end(), b.idbs.begin(), b.idbs.end());
    return b;
  }
  static uint32_t create(batch &b, const uint32_t *attr_counts = nullptr,
                         const eth_ea_attr_type *const *attrs = nullptr) {
    return dnx_eth_ea_policy_create_v2(&dnx_vlan_ea_plat_conn, b.type, static_cast<uint32_t>(b.ifhs.size()),
                                       b.status.data(), &b.ok, b.ifhs.data(), b.idbs.data(), b.plcys.data(),
                                       b.mbrs.empty() ? nullptr : b.mbrs.data(), nullptr, 0, nullptr, nullptr,
                                       attr_counts, attrs);
  }
  // The decoded records of a batch, as the delete road reads them.
  static std::vector<eth_intf_policy_ext_type> decoded(const batch &b) {
    std::vector<eth_intf_policy_ext_type> out(b.ifhs.size());
    for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(0, eth_if_plcy_decode(b.plcys[i], 0xefffd, &out[i], nullptr));
    return out;
  }
  // A port as the platform leaves it before the agent creates anything on it.
  static void bare_port(uint32_t ifh, uint8_t unit, uint8_t pp, uint64_t mask) {
    port(ifh, unit, pp, 0, mask, 0, false);
  }
  // A BVI the interface manager knows, with its bridge data; its PIDB record is the create's to make.
  static void bvi(uint32_t ifh, uint16_t bd, uint32_t id) {
    hostos_im_intf r{};
    r.ifh = ifh;
    ASSERT_EQ(0, hostos_im_add(&r));
    uint8_t a[32] = {};
    memcpy(a + 4, &bd, 2);
    memcpy(a + 8, &id, 4);
    ASSERT_EQ(0, hostos_im_set_attr(ifh, 4133, a, 32));
  }
  // The ETM flag inside an object's TM port reference (hex bytes of the key in the store's dump).
  static std::string etm_of(const std::string &dump_text) {
    const size_t at = dump_text.find("tmport_refkey=");
    const size_t pos = at + 14 + offsetof(dpa_tmport_key, for_etm_rcy) * 2;
    return at == std::string::npos || pos + 2 > dump_text.size() ? "" : dump_text.substr(pos, 2);
  }
  static std::string dump(uint32_t table, uint32_t ifh) {
    std::vector<char> text(1 << 16);
    if (hostos_npuobj_ctl_dump(table, &ifh, 4, text.data(), text.size()) < 0) return "";
    return text.data();
  }
  static uint8_t ctx_byte(eth_ea_idb_h_type idb) {
    uint8_t b[4] = {0xff, 0xff, 0xff, 0xff};
    return hostos_ethea_db_ctx(idb, b) != nullptr ? b[0] : 0xff;
  }

  void *evm_ = nullptr;
  std::vector<eth_ea_idb_h_type> idbs_;
};

TEST_F(CreateMain, ArgumentCheckInOrder) {
  bare_port(kPortA, 0, 1, 0x1);
  batch b = make(1, {{kPortA, main_desc(1, false)}});
  uint32_t st = 0, ok = 0;
  eth_ea_plat_conn_h_type foreign = &ok;
  struct row {
    const char *what;
    eth_ea_plat_conn_h_type conn;
    uint32_t type, size;
    bool status, ok, handles, idbs, plcys;
    uint32_t rc;
    uint64_t point;
  };
  const row rows[] = {
      {"foreign conn, bad type too", foreign, 7, 1, true, true, true, true, true, 22, vlanea::tp::check_foreign_conn},
      {"interflex", &dnx_vlan_ea_plat_conn, 7, 1, true, true, true, true, true, 95, vlanea::tp::check_type_invalid},
      {"satellite", &dnx_vlan_ea_plat_conn, 16, 1, true, true, true, true, true, 95, vlanea::tp::check_type_invalid},
      {"no status", &dnx_vlan_ea_plat_conn, 1, 1, false, true, true, true, true, 0x4c211400,
       vlanea::tp::check_no_status},
      {"zero batch", &dnx_vlan_ea_plat_conn, 1, 0, true, true, true, true, true, 0x4c211000,
       vlanea::tp::check_zero_batch},
      {"no ok count", &dnx_vlan_ea_plat_conn, 1, 1, true, false, true, true, true, 0x4c211600,
       vlanea::tp::check_no_ok_count},
      {"no handles", &dnx_vlan_ea_plat_conn, 1, 1, true, true, false, true, true, 0x4c211800,
       vlanea::tp::check_no_handles},
      {"no idbs", &dnx_vlan_ea_plat_conn, 1, 1, true, true, true, false, true, 0x4c211a00, vlanea::tp::check_no_idbs},
      {"no policies", &dnx_vlan_ea_plat_conn, 1, 1, true, true, true, true, false, 0x4c211c00,
       vlanea::tp::check_no_policies},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const size_t points = records_of("ether_ea/error", r.point).size();
    const auto failed0 = records_of("ether_ea/error", vlanea::tp::create_check_failed).size();
    const size_t log = hostos_npuobj_ctl_log_size();
    ok = 0xdead;
    const uint32_t rc = dnx_eth_ea_policy_create_v2(
        r.conn, r.type, r.size, r.status ? &st : nullptr, r.ok ? &ok : nullptr, r.handles ? b.ifhs.data() : nullptr,
        r.idbs ? b.idbs.data() : nullptr, r.plcys ? b.plcys.data() : nullptr, nullptr, nullptr, 0, nullptr, nullptr,
        nullptr, nullptr);
    EXPECT_EQ(r.rc, rc);
    EXPECT_EQ(points + 1, records_of("ether_ea/error", r.point).size());
    const auto failed = records_of("ether_ea/error", vlanea::tp::create_check_failed);
    ASSERT_EQ(failed0 + 1, failed.size());
    EXPECT_EQ(r.rc, failed.back().words[0]);
    EXPECT_EQ(0xdeadu, ok);
    EXPECT_EQ(log, hostos_npuobj_ctl_log_size());
  }
  // Management Ethernet: accepted, nothing programmed, nothing counted.
  ok = 0xdead;
  const size_t log = hostos_npuobj_ctl_log_size();
  EXPECT_EQ(0u, dnx_eth_ea_policy_create_v2(&dnx_vlan_ea_plat_conn, 20, 1, &st, &ok, b.ifhs.data(), b.idbs.data(),
                                            b.plcys.data(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0xdeadu, ok);
  EXPECT_EQ(log, hostos_npuobj_ctl_log_size());
  EXPECT_EQ(nullptr, hostos_ethea_db_ctx(b.idbs[0], nullptr));
  EXPECT_EQ(0u, dnx_ether_ea_show_edm_init());
  EXPECT_EQ(0u, dnx_ether_ea_svr_init());
}

// The forwarder connects while the check sleeps: a listener on the virtual clock counts the sleeps.
struct wait_probe {
  int sleeps = 0;
  int connect_at = 0;
};
void on_clock(void *ctx) {
  auto *p = static_cast<wait_probe *>(ctx);
  if (++p->sleeps == p->connect_at) vlanea::fwd_connected().store(1);
}

TEST_F(CreateMain, ForwarderWait) {
  bare_port(kPortA, 0, 1, 0x1);
  batch b = make(20, {{kPortA, main_desc(20, false)}});
  hostos_clock_set_virtual(1);
  for (const int connect_at : {3, 0}) {
    SCOPED_TRACE(connect_at);
    const size_t waits0 = records_of("ether_ea/error", vlanea::tp::create_fwd_wait).size();
    vlanea::fwd_connected().store(0);
    wait_probe probe{0, connect_at};
    ASSERT_EQ(0, hostos_clock_listen(on_clock, &probe));
    const uint64_t t0 = hostos_clock_mono_ms();
    const uint32_t rc = create(b);
    const uint64_t waited = hostos_clock_mono_ms() - t0;
    hostos_clock_unlisten(on_clock, &probe);
    auto waits = records_of("ether_ea/error", vlanea::tp::create_fwd_wait);
    waits.erase(waits.begin(), waits.begin() + static_cast<long>(waits0));
    if (connect_at == 3) {
      EXPECT_EQ(0u, rc);
      EXPECT_EQ(3000u, waited);
      ASSERT_EQ(3u, waits.size());
      EXPECT_EQ(0u, records_of("ether_ea/error", vlanea::tp::check_fwd_gave_up).size());
    } else {
      EXPECT_EQ(11u, rc);
      EXPECT_EQ(10000u, waited);
      ASSERT_EQ(10u, waits.size());
      EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::check_fwd_gave_up).size());
    }
    for (size_t k = 0; k < waits.size(); k++) EXPECT_EQ(k, waits[k].words[0]);
  }
  hostos_clock_set_virtual(0);
}

TEST_F(CreateMain, PhysicalPortsL2AndL3) {
  bare_port(kPortA, 0, 1, 0x1);
  bare_port(kPortB, 0, 2, 0x1);
  bare_port(kPortC, 1, 3, 0x2);
  auto l2 = main_desc(1, true);
  l2.flags |= 0x4;
  l2.xconnect_id = 0x77;
  batch b = make(1, {{kPortA, l2}, {kPortB, main_desc(1, false)}, {kPortC, main_desc(1, false)}});
  // The second policy does not decode.
  ASSERT_EQ(0, hostos_ethea_ctl_fail(HOSTOS_ETHEA_OP_DECODE, reinterpret_cast<uintptr_t>(b.plcys[1]), 0x1234, 0, 1));
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0u, create(b));
  EXPECT_EQ((std::vector<uint32_t>{0, 0x1234, 0}), b.status);
  EXPECT_EQ(2u, b.ok);
  const auto pm = pm_since(pm0);
  ASSERT_EQ(1u, pm.size());
  EXPECT_EQ(1u, pm[0].first);
  EXPECT_EQ((std::vector<uint32_t>{kPortA, kPortC}), pm[0].second);
  // The L2 port: l2port, l2intf, its LIF from the PIDB, the L2 flag and cross-connect id, bit 0 of its context.
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L2PORT, kPortA));
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L2INTF, kPortA));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L3INTF, kPortA));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kPortA, &e));
  EXPECT_EQ(e.info.lif, field(DPA_TABLE_ID_L2PORT, kPortA, 4, "lif"));
  EXPECT_NE(0u, e.info.flags & PIDB_IF_L2);
  EXPECT_EQ(0x77u, e.info.l2_xconnect_id);
  EXPECT_EQ(1u, ctx_byte(b.idbs[0]));
  // The L3 port: l3intf and l2port, a clear context; the one that did not decode has none and no objects.
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L3INTF, kPortC));
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L2PORT, kPortC));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L2INTF, kPortC));
  EXPECT_EQ(0u, ctx_byte(b.idbs[2]));
  EXPECT_EQ(nullptr, hostos_ethea_db_ctx(b.idbs[1], nullptr));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L2PORT, kPortB));
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::create_decode_failed).size());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::physical_failed_count).size());
  const auto done = records_of("ether_ea/event", vlanea::tp::create_done);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(2u, done[0].words[0]);
}

TEST_F(CreateMain, CpriFlagOnlyForCprioe) {
  for (const uint32_t type : {25u, 26u}) {
    SCOPED_TRACE(type);
    const uint32_t ifh = type == 25 ? kPortA : kPortB;
    bare_port(ifh, 0, static_cast<uint8_t>(type), 0x1);
    batch b = make(type, {{ifh, main_desc(type, false)}});
    ASSERT_EQ(0u, create(b));
    EXPECT_EQ(0u, b.status[0]);
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    EXPECT_EQ(type == 25, (e.info.flags & PIDB_IF_CPRI) != 0);
  }
}

TEST_F(CreateMain, EtmModeFromAttributes) {
  bare_port(kPortA, 0, 1, 0x1);
  bare_port(kPortB, 0, 2, 0x1);
  batch b = make(1, {{kPortA, main_desc(1, false)}, {kPortB, main_desc(1, false)}});
  const uint8_t on = 1;
  // A record with no value and a list that is not there are skipped, not read.
  eth_ea_attr_type a0[2]{};
  a0[0].id = 0x83;
  a0[0].value = nullptr;
  a0[1].id = 0x83;
  a0[1].value = &on;
  const eth_ea_attr_type *lists[] = {a0, nullptr};
  const uint32_t counts[] = {2, 5};
  ASSERT_EQ(0u, create(b, counts, lists));
  EXPECT_EQ(2u, b.ok);
  // The ETM flag reaches the objects' TM port reference.
  EXPECT_EQ("01", etm_of(dump(DPA_TABLE_ID_L3INTF, kPortA))) << dump(DPA_TABLE_ID_L3INTF, kPortA);
  EXPECT_EQ("00", etm_of(dump(DPA_TABLE_ID_L3INTF, kPortB))) << dump(DPA_TABLE_ID_L3INTF, kPortB);
}

TEST_F(CreateMain, OneFailedPortIsUndoneAlone) {
  bare_port(kPortA, 0, 1, 0x1);
  bare_port(kPortB, 0, 2, 0x1);
  batch b = make(1, {{kPortA, main_desc(1, false)}, {kPortB, main_desc(1, false)}});
  const int snap = hostos_npuobj_ctl_snapshot();
  // Port B's l2port create fails after its l3intf and extended LIF were made.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2PORT, HOSTOS_NPUOBJ_CREATE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_L2PORT, &kPortB, 4), 0x4f9c0001, 0, 1));
  ASSERT_EQ(0u, create(b));
  EXPECT_EQ(0u, b.status[0]);
  EXPECT_EQ(0x4f9c0001u, b.status[1]);
  EXPECT_EQ(1u, b.ok);
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L3INTF, kPortB));
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L3INTF, kPortA));
  // Only port A's objects are new.
  const std::string d = store_diff(snap);
  EXPECT_EQ(std::string::npos, d.find(std::to_string(kPortB))) << d;
  const auto tp = records_of("ether_ea/error", vlanea::tp::physical_l3_l2port_failed);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ((std::vector<uint64_t>{kPortB, 0x4f9c0001}), tp[0].words);
}

TEST_F(CreateMain, BviWholeBatchFailureUndoesEveryInterface) {
  bvi(kBvi, 0x45, 0x101);
  bvi(kBvi2, 0x46, 0x102);
  batch b = make(10, {{kBvi, main_desc(10, false)}, {kBvi2, main_desc(10, false)}});
  const int snap = hostos_npuobj_ctl_snapshot();
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD, HOSTOS_CTL_ANY, 0x26f61099, 0, 1));
  EXPECT_EQ(0u, create(b));
  EXPECT_EQ((std::vector<uint32_t>{0x26f61099, 0x26f61099}), b.status);
  EXPECT_EQ(0u, b.ok);
  EXPECT_EQ(pm0, hostos_portmapper_sent());
  EXPECT_EQ("", store_diff(snap));
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::bvi_pidb_failed).size());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::bvi_whole_rollback).size());
}

TEST_F(CreateMain, BviEntryRefusedUndoesOnlyThatBvi) {
  bvi(kBvi, 0x45, 0x101);
  bvi(kBvi2, 0x46, 0x102);
  batch b = make(10, {{kBvi, main_desc(10, false)}, {kBvi2, main_desc(10, false)}});
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD_ENTRY, kBvi2, 0x26f61033, 0, 1));
  const uint64_t sends0 = hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND);
  EXPECT_EQ(0u, create(b));
  EXPECT_EQ((std::vector<uint32_t>{0, 0x26f61033}), b.status);
  EXPECT_EQ(1u, b.ok);
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L3INTF, kBvi));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L3INTF, kBvi2));
  // One message to the port mapper, for the BVI left (the stand-in's own checks of a BVI record aside).
  EXPECT_EQ(sends0 + 1, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND));
  EXPECT_EQ(0u, records_of("ether_ea/warn", vlanea::tp::pm_nothing_sent).size());
}

TEST_F(CreateMain, CreateThenDeleteLeavesTheStoreAsItWas) {
  struct row {
    uint32_t type;
    bool l2;
  };
  for (const row r : {row{1, true}, row{1, false}, row{11, false}, row{10, false}}) {
    SCOPED_TRACE(testing::Message() << r.type << (r.l2 ? " L2" : " L3"));
    const uint32_t ifh = r.type == 10 ? kBvi : r.type == 11 ? kPwhe : r.l2 ? kPortA : kPortB;
    if (r.type == 1)
      bare_port(ifh, 0, r.l2 ? 1 : 2, 0x1);
    else if (r.type == 10)
      bvi(ifh, 0x45, 0x101);
    else
      record(ifh, 0x1);
    if (r.type == 11) bare_port(kPortC, 0, 3, 0x1);
    batch b = make(r.type, {{ifh, main_desc(r.type, r.l2)}});
    if (r.type == 11) {
      static const uint32_t members[] = {kPortC};
      b.mbrs = {{1, members}};
    }
    const int snap = hostos_npuobj_ctl_snapshot();
    ASSERT_EQ(0u, create(b));
    ASSERT_EQ(0u, b.status[0]);
    EXPECT_NE("", store_diff(snap));
    auto ext = decoded(b);
    std::vector<uint32_t> st(1, 0);
    uint32_t rc = 0;
    switch (r.type) {
      case 1: rc = physical_intf_delete(1, 1, b.ifhs.data(), ext.data(), st.data(), 0); break;
      case 10: rc = bvi_intf_delete(10, 1, b.ifhs.data(), ext.data(), st.data(), 0); break;
      default: rc = pwhe_intf_delete(11, 1, b.ifhs.data(), ext.data(), st.data(), 0); break;
    }
    EXPECT_EQ(0u, rc);
    EXPECT_EQ(0u, st[0]);
    EXPECT_EQ("", store_diff(snap));
  }
}

TEST_F(CreateMain, BundleMembersJoinAndLeave) {
  record(kBundle, 0x3);
  bare_port(kPortA, 0, 1, 0x1);
  bare_port(kPortB, 1, 2, 0x2);
  // The members are L3 ports already.
  batch ports = make(1, {{kPortA, main_desc(1, false)}, {kPortB, main_desc(1, false)}});
  ASSERT_EQ(0u, create(ports));
  ASSERT_EQ(2u, ports.ok);
  hostos_platform_set("gen2", "1");
  static const uint32_t members[] = {kPortA, kPortB};
  auto d = main_desc(4, false);
  d.valid |= 0x40000 | 0x20;
  d.mac = {0, 1, 2, 3, 4, 5};
  d.l3_mtu = 0;  // no MTU of its own: a placeholder in the lagport batch
  batch b = make(4, {{kBundle, d}});
  b.mbrs = {{2, members}};
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0u, create(b));
  ASSERT_EQ(0u, b.status[0]);
  for (uint32_t m : members) {
    EXPECT_EQ(11u, field(DPA_TABLE_ID_L2PORT, m, 4, "l2_port_update_op"));
    EXPECT_EQ(kBundle, field(DPA_TABLE_ID_L2PORT, m, 4, "lagport_refkey"));
    EXPECT_EQ(4095u, field(DPA_TABLE_ID_L2PORT, m, 4, "initial_vlan"));
    EXPECT_EQ(1u, field(DPA_TABLE_ID_L3INTF, m, 4, "l3intf_update_op"));
  }
  EXPECT_EQ(0u, records_of("ether_ea/event", vlanea::tp::bundle_lagport_mtu_queued).size());
  const auto pm = pm_since(pm0);
  ASSERT_EQ(2u, pm.size());
  EXPECT_EQ(2u, pm[0].first);
  EXPECT_EQ(5u, pm[1].first);
  // The bundle goes: its objects first, then each member leaves it.
  auto ext = decoded(b);
  uint32_t st = 0;
  EXPECT_EQ(0u, bdl_intf_delete(4, 1, &kBundle, ext.data(), b.mbrs.data(), &st, 0));
  EXPECT_EQ(0u, st);
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L2PORT, kBundle));
  for (uint32_t m : members) {
    EXPECT_EQ(13u, field(DPA_TABLE_ID_L2PORT, m, 4, "l2_port_update_op"));
    EXPECT_EQ(2u, field(DPA_TABLE_ID_L3INTF, m, 4, "l3intf_update_op"));
  }
  // A member that cannot be released marks the bundle, not itself, and the others are still released.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L3INTF, HOSTOS_NPUOBJ_UPDATE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_L3INTF, &kPortA, 4), 0x4f9c0004, 0, 1));
  const size_t log = hostos_npuobj_ctl_log_size();
  st = 0;
  EXPECT_EQ(0u, bdl_intf_delete(4, 1, &kBundle, ext.data(), b.mbrs.data(), &st, 0));
  EXPECT_EQ(0x4f9c0004u, st);
  const auto tp = records_of("ether_ea/error", vlanea::tp::bundle_delete_member_failed);
  ASSERT_EQ(1u, tp.size());
  EXPECT_EQ(0x4f9c0004u, tp[0].words[0]);
  bool b_released = false;
  for (size_t i = log; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call c{};
    uint32_t k = 0;
    if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != DPA_TABLE_ID_L2PORT ||
        c.oper != HOSTOS_NPUOBJ_UPDATE)
      continue;
    memcpy(&k, c.key, sizeof k);
    b_released |= k == kPortB;
  }
  EXPECT_TRUE(b_released);
}

TEST_F(CreateMain, BundleDuringReplayAndFailingMember) {
  record(kBundle, 0x3);
  bare_port(kPortA, 0, 1, 0x1);
  static const uint32_t members[] = {kPortA};
  // A replay: no member moves, the marks cleared, the records still published.
  REPLAY_FLAG = 1;
  auto d = main_desc(4, false);
  d.valid |= 0x20;
  d.mac = {0, 1, 2, 3, 4, 5};
  batch b = make(4, {{kBundle, d}});
  b.mbrs = {{1, members}};
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0u, create(b));
  EXPECT_EQ(0u, b.status[0]);
  EXPECT_EQ(2u, pm_since(pm0).size());
  EXPECT_EQ(~0ull, field(DPA_TABLE_ID_L2PORT, kPortA, 4, "l2_port_update_op"));
  REPLAY_FLAG = 0;
  // Outside a replay the member has no l3intf to move: the bundle fails and is undone.
  constexpr uint32_t kBundle2 = 0x02000200;
  record(kBundle2, 0x3);
  bare_port(kPortB, 0, 2, 0x1);
  static const uint32_t members2[] = {kPortB};
  batch c = make(4, {{kBundle2, d}});
  c.mbrs = {{1, members2}};
  ASSERT_EQ(0u, create(c));
  EXPECT_NE(0u, c.status[0]);
  EXPECT_EQ(0u, c.ok);
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::bundle_member_failed).size());
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L2PORT, kBundle2));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L3INTF, kBundle2));
}

TEST_F(CreateMain, MemberMoveFieldsByParent) {
  bare_port(kPortA, 0, 1, 0x1);
  batch ports = make(1, {{kPortA, main_desc(1, false)}});
  ASSERT_EQ(0u, create(ports));
  struct row {
    uint32_t parent_type, add, lif_valid;
    uint64_t l2op, l3op, pwhe, lif;
  };
  const row rows[] = {
      {11, 1, 0, 29, 3, kPwhe, ~0ull},
      {11, 0, 0, 30, 4, kPwhe, ~0ull},
      {4, 0, 1, 13, 2, ~0ull, 0x4567},
      {4, 1, 0, 11, 1, ~0ull, ~0ull},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.parent_type << "/" << r.add);
    bdl_member_update_req req{};
    req.parent_ifh = r.parent_type == 11 ? kPwhe : kBundle;
    req.add = r.add;
    req.parent_type = r.parent_type;
    req.bundle_lif = 0x4567;
    req.bundle_lif_valid = r.lif_valid;
    const size_t log = hostos_npuobj_ctl_log_size();
    ASSERT_EQ(0u, bdl_member_update(kPortA, &req));
    EXPECT_EQ(r.l2op, field(DPA_TABLE_ID_L2PORT, kPortA, 4, "l2_port_update_op"));
    EXPECT_EQ(r.l3op, field(DPA_TABLE_ID_L3INTF, kPortA, 4, "l3intf_update_op"));
    // The write of this move, from the store's call log.
    std::string fields;
    for (size_t i = log; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) == 0 && c.table_id == DPA_TABLE_ID_L2PORT) fields = c.fields;
    }
    EXPECT_EQ(r.pwhe != ~0ull, fields.find("curr_pwhe_intf") != std::string::npos) << fields;
    EXPECT_EQ(r.lif != ~0ull, fields.find("bundle_lif") != std::string::npos) << fields;
  }
  // A move that fails at the l3intf stops there.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L3INTF, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, 0x4f9c0002, 0, 1));
  bdl_member_update_req req{};
  req.parent_ifh = kBundle;
  req.add = 1;
  req.parent_type = 4;
  EXPECT_EQ(0x4f9c0002u, bdl_member_update(kPortA, &req));
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::member_l3intf_failed).size());
}

TEST_F(CreateMain, DeleteListSplitsWithResultsAtTheirIndex) {
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(2));
  std::vector<uint32_t> ifhs;
  std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> rows;
  for (uint32_t k = 0; k < 5; k++) {
    const uint32_t ifh = kPortA + k * 0x100;
    bare_port(ifh, 0, static_cast<uint8_t>(k + 1), 0x1);
    ifhs.push_back(ifh);
    rows.push_back({ifh, main_desc(1, false)});
  }
  batch b = make(1, rows);
  ASSERT_EQ(0u, create(b));
  ASSERT_EQ(5u, b.ok);
  auto ext = decoded(b);
  ext[1].valid_mask = 0;  // nothing to delete for the second
  const uint32_t bad = ifhs[3];
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L3INTF, HOSTOS_NPUOBJ_DELETE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_L3INTF, &bad, 4), 0x4f9c0003, 0, 1));
  std::vector<uint32_t> st(5, 0);
  dnx_ether_ea_l3intf_batch_delete(5, ifhs.data(), ext.data(), st.data());
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0x4f9c0003, 0}), st);
  for (uint32_t k = 0; k < 5; k++) EXPECT_EQ(k == 1 || k == 3, has_object(DPA_TABLE_ID_L3INTF, ifhs[k])) << k;
  // An earlier failure of an interface survives a later step that succeeds for it.
  st = {0, 0, 0, 0x99, 0};
  dnx_ether_ea_l2port_batch_delete(5, ifhs.data(), ext.data(), st.data());
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0x99, 0}), st);
}

// The delete operation: what it refuses, what it leaves alone, a port that is still in a bundle, and the contexts it
// always ends.
class DeleteOp : public CreateMain {
 protected:
  // Sub-interfaces the interface manager knows; their PIDB records are the create's to make.
  static void children(uint32_t parent, std::initializer_list<uint32_t> ifhs) {
    for (uint32_t ifh : ifhs) {
      hostos_im_intf r{};
      r.ifh = ifh;
      r.parent = parent;
      ASSERT_EQ(0, hostos_im_add(&r));
    }
  }
  // An L3 sub-interface of a port with one dot1q tag.
  static hostos::ethea::policy_desc l3_sub(uint32_t parent, uint16_t vlan) {
    return vlanea_world::sub_record(3, parent, vlan);
  }
  static uint32_t remove(batch &b, const std::vector<const eth_if_plcy_enc_type *> &plcys) {
    return dnx_eth_ea_policy_delete_v2(&dnx_vlan_ea_plat_conn, b.type, static_cast<uint32_t>(b.ifhs.size()),
                                       b.status.data(), &b.ok, b.ifhs.data(), b.idbs.data(), plcys.data(),
                                       b.mbrs.empty() ? nullptr : b.mbrs.data(), nullptr, 0);
  }
};

TEST_F(DeleteOp, RefusedAndManagementTypesTouchNothing) {
  bare_port(kPortA, 0, 1, 0x1);
  batch b = make(1, {{kPortA, main_desc(1, false)}});
  ASSERT_EQ(0u, create(b));
  for (const uint32_t type : {20u, 7u, 16u}) {
    SCOPED_TRACE(type);
    const size_t log = hostos_npuobj_ctl_log_size();
    const size_t events = vlanea_test::records("ether_ea/event").size();
    b.type = type;
    b.ok = 0xdead;
    EXPECT_EQ(type == 20 ? 0u : 95u, remove(b, b.plcys));
    EXPECT_EQ(0xdeadu, b.ok);
    EXPECT_EQ(log, hostos_npuobj_ctl_log_size());
    EXPECT_EQ(events, vlanea_test::records("ether_ea/event").size());
    EXPECT_NE(nullptr, hostos_ethea_db_ctx(b.idbs[0], nullptr));
  }
}

TEST_F(DeleteOp, CreateThenDeleteOfPortsLeavesNothing) {
  bare_port(kPortA, 0, 1, 0x1);
  bare_port(kPortB, 0, 2, 0x1);
  bare_port(kPortC, 0, 3, 0x1);
  batch b = make(1, {{kPortA, main_desc(1, true)}, {kPortB, main_desc(1, false)}, {kPortC, main_desc(1, false)}});
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_EQ(0u, create(b));
  ASSERT_EQ(3u, b.ok);
  // Port C has no policy this time: it keeps its objects and still counts.
  std::vector<const eth_if_plcy_enc_type *> plcys = b.plcys;
  plcys[2] = nullptr;
  const size_t pm0 = hostos_portmapper_sent();
  EXPECT_EQ(0u, remove(b, plcys));
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), b.status);
  EXPECT_EQ(3u, b.ok);
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L3INTF, kPortC));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L3INTF, kPortB));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L2INTF, kPortA));
  EXPECT_EQ(0u, hostos_ethea_db_ctx_held());
  const auto pm = pm_since(pm0);
  ASSERT_FALSE(pm.empty());
  EXPECT_EQ(12u, pm.back().first);
  // The rest goes too, and the store is as it was.
  b.ifhs = {kPortC};
  b.idbs = {b.idbs[2]};
  b.status = {0};
  EXPECT_EQ(0u, remove(b, {b.plcys[2]}));
  EXPECT_EQ("", store_diff(snap));
}

TEST_F(DeleteOp, APortStillInABundleLeavesItFirst) {
  record(kBundle, 0x1);
  bare_port(kPortA, 0, 1, 0x1);
  batch b = make(1, {{kPortA, main_desc(1, false)}});
  ASSERT_EQ(0u, create(b));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kPortA, &e));
  e.info.bundle_ifh = kBundle;
  ASSERT_EQ(0, hostos_pidb_put(&e));
  const size_t log = hostos_npuobj_ctl_log_size();
  const uint64_t sends = hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND);
  EXPECT_EQ(0u, remove(b, b.plcys));
  EXPECT_EQ(0u, b.status[0]);
  // Released (l2port operation 13, initial VLAN 4095), then deleted.
  std::vector<int> l2port_ops;
  for (size_t i = log; i < hostos_npuobj_ctl_log_size(); i++) {
    hostos_npuobj_call c{};
    if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != DPA_TABLE_ID_L2PORT) continue;
    if (c.oper != HOSTOS_NPUOBJ_UPDATE && c.oper != HOSTOS_NPUOBJ_DELETE) continue;  // reads
    l2port_ops.push_back(c.oper);
    if (c.oper == HOSTOS_NPUOBJ_UPDATE) {
      EXPECT_NE(std::string::npos, std::string(c.fields).find("initial_vlan")) << c.fields;
    }
  }
  EXPECT_EQ((std::vector<int>{HOSTOS_NPUOBJ_UPDATE, HOSTOS_NPUOBJ_DELETE}), l2port_ops);
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L2PORT, kPortA));
  // Operation 7 for the member, then 12 for the batch.
  EXPECT_EQ(sends + 2, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND));
}

TEST_F(DeleteOp, AFailedCfmReadDeletesNothingButEndsTheContexts) {
  bare_port(kPortA, 0, 1, 0x1);
  batch b = make(1, {{kPortA, main_desc(1, false)}});
  ASSERT_EQ(0u, create(b));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_STATE_QUERY, HOSTOS_CTL_ANY, 0x409a0700, 0, 1));
  EXPECT_EQ(0x409a0700u, remove(b, b.plcys));
  EXPECT_EQ(0u, b.ok);
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L3INTF, kPortA));
  EXPECT_EQ(0u, hostos_ethea_db_ctx_held());
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::delete_cfm_caps_failed).size());
}

TEST_F(DeleteOp, L2SubInterfacesCreatedAndDeleted) {
  port(kPortA, 1, 7, 1, 0x2, 0x77);
  constexpr uint32_t kSubA = kPortA + 1, kSubB = kPortA + 2;
  children(kPortA, {kSubA, kSubB});
  auto desc = [](uint16_t vlan, bool xc) {
    hostos::ethea::policy_desc d = vlanea_world::sub_record(2, kPortA, vlan);
    d.flags = xc ? 0x6 : 0x2;
    d.xconnect_id = 0x55;
    return d;
  };
  const int snap = hostos_npuobj_ctl_snapshot();
  // A whole-batch step that fails: the code comes back, nothing is left and nothing published.
  batch w = make(2, {{kSubA, desc(10, true)}, {kSubB, desc(11, false)}});
  const size_t pm0 = hostos_portmapper_sent();
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_ADD, HOSTOS_CTL_ANY, 0x26f61099, 0, 1));
  EXPECT_EQ(0x26f61099u, create(w));
  EXPECT_EQ(0u, w.ok);
  EXPECT_EQ(pm0, hostos_portmapper_sent());
  EXPECT_EQ("", store_diff(snap));
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::l2sub_whole_rollback).size());
  // Created: the cross-connect id only where the policy has one, no PIC list without hierarchical QoS.
  batch b = make(2, {{kSubA, desc(10, true)}, {kSubB, desc(11, false)}});
  eth_ea_pic_list_type lists[2] = {};
  ASSERT_EQ(0u, dnx_eth_ea_policy_create_v2(&dnx_vlan_ea_plat_conn, 2, 2, b.status.data(), &b.ok, b.ifhs.data(),
                                            b.idbs.data(), b.plcys.data(), nullptr, nullptr, 0, lists, nullptr,
                                            nullptr, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), b.status);
  EXPECT_EQ(2u, b.ok);
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L2INTF, kSubA));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kSubA, &e));
  EXPECT_EQ(0x55u, e.info.l2_xconnect_id);
  ASSERT_EQ(0, hostos_pidb_get(kSubB, &e));
  EXPECT_EQ(0u, e.info.l2_xconnect_id);
  EXPECT_EQ(0u, lists[0].count);
  EXPECT_EQ(nullptr, lists[0].pics);
  EXPECT_EQ(1u, ctx_byte(b.idbs[0]));
  // Deleted: the store as before, the PIDB records and the contexts gone.
  EXPECT_EQ(0u, remove(b, b.plcys));
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), b.status);
  EXPECT_EQ(2u, b.ok);
  EXPECT_EQ("", store_diff(snap));
  EXPECT_NE(0, hostos_pidb_get(kSubA, &e));
  EXPECT_EQ(0u, hostos_ethea_db_ctx_held());
}

TEST_F(DeleteOp, L3SubInterfacesRefuseReservedVlansAndRoundTrip) {
  port(kPortA, 1, 7, 1, 0x2, 0x77);
  constexpr uint32_t kSubA = kPortA + 1, kSubB = kPortA + 2, kSubC = kPortA + 3;
  children(kPortA, {kSubA, kSubB, kSubC});
  auto desc = [](uint16_t vlan) {
    hostos::ethea::policy_desc d = l3_sub(kPortA, vlan);
    d.xconnect_id = 0x55;
    d.flags = 0x4;  // a cross-connect id an L3 sub-interface never records
    return d;
  };
  const int snap = hostos_npuobj_ctl_snapshot();
  batch b = make(3, {{kSubA, desc(0)}, {kSubB, desc(20)}, {kSubC, desc(4095)}});
  eth_ea_pic_list_type lists[3] = {};
  ASSERT_EQ(0u, dnx_eth_ea_policy_create_v2(&dnx_vlan_ea_plat_conn, 3, 3, b.status.data(), &b.ok, b.ifhs.data(),
                                            b.idbs.data(), b.plcys.data(), nullptr, nullptr, 0, lists, nullptr,
                                            nullptr, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{22, 0, 22}), b.status);
  EXPECT_EQ(1u, b.ok);
  const auto refused = records_of("ether_ea/error", vlanea::tp::l3sub_invalid_outer_vlan);
  ASSERT_EQ(2u, refused.size());
  EXPECT_EQ(kSubA, refused[0].words[0]);
  EXPECT_EQ(kSubC, refused[1].words[0]);
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L3INTF, kSubB));
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L2INTF, kSubB));
  EXPECT_TRUE(has_object(DPA_TABLE_ID_FHRP, kSubB));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L3INTF, kSubA));
  hostos_pidb_entry e{};
  ASSERT_EQ(0, hostos_pidb_get(kSubB, &e));
  EXPECT_EQ(0u, e.info.l2_xconnect_id);
  // The PIC list of an L3 sub-interface of a port is filled without hierarchical QoS too.
  EXPECT_NE(0u, lists[1].count);
  EXPECT_EQ(0u, lists[0].count);
  free(lists[1].pics);
  // The refused ones keep their contexts until the host deletes them; then the store is as before.
  EXPECT_EQ(3u, hostos_ethea_db_ctx_held());
  b.status = {0, 0, 0};
  EXPECT_EQ(0u, remove(b, b.plcys));
  EXPECT_EQ(0u, b.status[1]);
  EXPECT_EQ("", store_diff(snap));
  EXPECT_EQ(0u, hostos_ethea_db_ctx_held());
}

// The lagport MTU batch of a bundle exists only on the second generation; a bundle without an MTU of its own is a
// placeholder there, never an object.
TEST_F(CreateMain, LagportMtuOnlyOnTheSecondGeneration) {
  struct row {
    const char *gen2;
    uint16_t mtu;
    uint64_t queued;
  };
  const row rows[] = {{"0", 1500, 0}, {"1", 1500, 1}, {"1", 0, 0}};
  uint32_t k = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "gen2 " << r.gen2 << " mtu " << r.mtu);
    k++;
    const uint32_t bundle = kBundle + 0x100 * k;
    record(bundle, 0x3);
    ASSERT_EQ(0, hostos_platform_set("gen2", r.gen2));
    auto d = main_desc(4, false);
    d.valid |= 0x40000 | 0x20;
    d.mac = {0, 1, 2, 3, 4, 5};
    d.l3_mtu = r.mtu;
    batch b = make(4, {{bundle, d}});
    b.mbrs = {{0, nullptr}};
    const uint64_t enq = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_LAGPORT, HOSTOS_NPUOBJ_BATCH_ENQ));
    const size_t points = records_of("ether_ea/event", vlanea::tp::bundle_lagport_mtu_queued).size();
    ASSERT_EQ(0u, create(b));
    // A queued MTU update reaches a lagport this world never made; the store's answer to that is not the point.
    if (r.queued == 0) {
      EXPECT_EQ(0u, b.status[0]);
    }
    EXPECT_EQ(enq + r.queued,
              hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_LAGPORT, HOSTOS_NPUOBJ_BATCH_ENQ)));
    const auto queued = records_of("ether_ea/event", vlanea::tp::bundle_lagport_mtu_queued);
    ASSERT_EQ(points + r.queued, queued.size());
    if (r.queued != 0) {
      EXPECT_EQ((std::vector<uint64_t>{r.mtu + 14u, bundle}), queued.back().words);
    }
  }
}

// A list that fills up in the middle of a batch: the first part is sent, the rest goes on a new list from the
// interface that did not fit, and every result lands at its own index.
TEST_F(DeleteOp, AListFillingMidBatchKeepsEveryResultAtItsIndex) {
  ASSERT_EQ(0, hostos_npuobj_ctl_set_batch_capacity(2));
  port(kPortA, 1, 7, 1, 0x2, 0x77);
  std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> rows;
  for (uint32_t i = 0; i < 5; i++) {
    const uint32_t ifh = kPortA + 1 + i;
    children(kPortA, {ifh});
    hostos::ethea::policy_desc d;
    d.valid = 0xefffd & ~0x20u;
    d.intf_type = 2;
    d.flags = 0x2;
    d.encap = 1;
    d.tag_count = 1;
    d.outer = {0x8100, static_cast<uint16_t>(10 + i)};
    d.parent = kPortA;
    d.admin_up = 1;
    rows.push_back({ifh, d});
  }
  batch b = make(2, rows);
  const uint32_t bad = kPortA + 1 + 2;
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_L2INTF, HOSTOS_NPUOBJ_CREATE),
                                      hostos_npuobj_ctl_key(DPA_TABLE_ID_L2INTF, &bad, 4), 0x4f9c0005, 0, 1));
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_EQ(0u, create(b));
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0x4f9c0005, 0, 0}), b.status);
  EXPECT_EQ(4u, b.ok);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(i != 2, has_object(DPA_TABLE_ID_L2INTF, kPortA + 1 + i)) << i;
  EXPECT_EQ(0u, remove(b, b.plcys));
  EXPECT_EQ("", store_diff(snap));
}

// Interfaces that all failed before an NPU step: the step sends nothing, not even a list of placeholders.
TEST_F(DeleteOp, ABatchThatFailedBeforeAStepSendsNothingForIt) {
  port(kPortA, 1, 7, 1, 0x2, 0x77);
  constexpr uint32_t kSubA = kPortA + 1, kSubB = kPortA + 2;
  children(kPortA, {kSubA, kSubB});
  auto desc = [](uint16_t vlan) { return l3_sub(kPortA, vlan); };
  batch b = make(3, {{kSubA, desc(0)}, {kSubB, desc(4095)}});
  const size_t log0 = hostos_npuobj_ctl_log_size();
  // Creates of a table from the store's call log since the start of the call.
  auto creates = [log0](uint32_t table) {
    size_t n = 0;
    for (size_t i = log0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) == 0 && c.table_id == table && c.oper == HOSTOS_NPUOBJ_CREATE) n++;
    }
    return n;
  };
  EXPECT_EQ(0u, create(b));
  EXPECT_EQ((std::vector<uint32_t>{22, 22}), b.status);
  EXPECT_EQ(0u, b.ok);
  EXPECT_EQ(0u, creates(DPA_TABLE_ID_L3INTF));
  EXPECT_EQ(0u, creates(DPA_TABLE_ID_L2INTF));
  EXPECT_EQ(0u, creates(DPA_TABLE_ID_FHRP));
}

// On the second generation a bundle sub-interface's VLAN ranges live on the bundle itself: the create makes them
// there and the delete releases them there, never on the members.
TEST_F(DeleteOp, BundleSubInterfaceRangesGoWithTheBundleOnTheSecondGeneration) {
  ASSERT_EQ(0, hostos_platform_set("gen2", "1"));
  constexpr uint32_t kM1 = kPortB, kM2 = kPortC, kSub = kBundle + 1;
  port(kM1, 0, 3, 0, 0x1);
  port(kM2, 1, 4, 0, 0x2);
  record(kBundle, 0x3);
  const uint32_t contains = 2;
  ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &kBundle, 4, "l2_port_contains", 0, &contains, 4));
  record(kSub, 0x3, 0, 0x157, kBundle);
  hostos::ethea::policy_desc d;
  d.valid = 0xefffd & ~0x20u;
  d.intf_type = 5;
  d.flags = 0x2;
  d.encap = 1;
  d.tag_count = 1;
  d.outer = {0x8100, 100};
  d.outer_ranges = {{100, 200}};
  d.parent = kBundle;
  d.admin_up = 1;
  batch b = make(5, {{kSub, d}});
  static const uint32_t members[] = {kM1, kM2};
  const eth_ea_ul_mbrs_type base[] = {{2, members}};
  auto range_on = [](uint32_t member) {
    dpa_l2vlanrange_key k{};
    k.range = (100ull << 32) | (200ull << 48) | member;
    uint64_t hdl = 0;
    uint32_t uses = 0;
    return hostos_npuobj_ctl_object(DPA_TABLE_ID_L2VLANRANGE, &k, sizeof k, &hdl, &uses) == 0;
  };
  const int snap = hostos_npuobj_ctl_snapshot();
  auto ext = decoded(b);
  uint32_t st = 0;
  ASSERT_EQ(0u, l2intf_create(5, 1, &kSub, ext.data(), base, nullptr, &st));
  ASSERT_EQ(0u, st);
  EXPECT_TRUE(range_on(kBundle));
  EXPECT_FALSE(range_on(kM1));
  EXPECT_FALSE(range_on(kM2));
  ASSERT_EQ(0u, l2intf_delete(5, 1, &kSub, ext.data(), base, &st));
  EXPECT_EQ(0u, st);
  EXPECT_FALSE(range_on(kBundle));
  EXPECT_EQ("", store_diff(snap));
}

// The l2intf step of an L3 batch failing as a whole: the whole batch is undone with the L3 sub-interface delete,
// every interface gets the step's code, nothing is published and the code comes back.
TEST_F(DeleteOp, AFailingL2intfStepOfAnL3BatchUndoesTheWholeBatch) {
  port(kPortA, 1, 7, 1, 0x2, 0x77);
  constexpr uint32_t kSubA = kPortA + 1, kSubB = kPortA + 2, kSubC = kPortA + 3, kSubD = kPortA + 4;
  children(kPortA, {kSubA, kSubB, kSubC, kSubD});
  auto desc = [](uint16_t vlan) { return l3_sub(kPortA, vlan); };
  // A good batch first, which stays.
  batch good = make(3, {{kSubA, desc(10)}, {kSubB, desc(11)}});
  ASSERT_EQ(0u, create(good));
  ASSERT_EQ(2u, good.ok);

  batch b = make(3, {{kSubC, desc(12)}, {kSubD, desc(13)}});
  const int snap = hostos_npuobj_ctl_snapshot();
  const uint64_t sends = hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND);
  // Six attribute queries of the batch come before the l2intf step's lookup of the parents' cores (counted on a
  // good batch); the trace point below shows the failure hit that step.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0x409a0900, 6, 1));
  EXPECT_EQ(0x409a0900u, create(b));
  EXPECT_EQ((std::vector<uint32_t>{0x409a0900, 0x409a0900}), b.status);
  EXPECT_EQ(0u, b.ok);
  EXPECT_EQ(sends, hostos_portmapper_ctl_calls(HOSTOS_PORTMAPPER_OP_PRODUCER_SEND));
  EXPECT_EQ("", store_diff(snap));
  EXPECT_FALSE(has_object(DPA_TABLE_ID_L3INTF, kSubC));
  EXPECT_TRUE(has_object(DPA_TABLE_ID_L3INTF, kSubA));
  const auto failed = records_of("ether_ea/error", vlanea::tp::l3sub_l2intf_failed);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(0x409a0900u, failed[0].words[0]);
  EXPECT_EQ(1u, records_of("ether_ea/error", vlanea::tp::l3sub_whole_rollback).size());
}

}  // namespace create_main_cases
