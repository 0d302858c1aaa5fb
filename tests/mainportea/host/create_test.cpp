// The create and delete slots of libmainportea.so driven through the main-port host: what reaches the object store,
// the PIDB, the QoS client, the vether server and the MAC-port plug-in, interface by interface.
#include "mainport_fixture.h"

namespace {

using mainport_test::MainPortCreate;
using mainport_test::kL1port;
using mainport_test::kWatchdog;

// The PIC's fields (type, speed code, system port, PP port, unit, VOQ base / 8, connection map, core).
struct pic_fields {
  uint64_t type, speed, sysport, pp, unit, voq8, conn;
};
pic_fields split_pic(uint64_t p) {
  return {p & 7, (p >> 3) & 7, (p >> 6) & 0x7fff, (p >> 21) & 0xff, (p >> 29) & 0xf, (p >> 33) & 0x3fff,
          (p >> 47) & 0xfff};
}

TEST_F(MainPortCreate, ABatchCreatesEachPortWithItsRecords) {
  std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1"), intf(0x2000, "TenGigE0_0_0_2"),
                                             intf(0x3000, "CPRIoE0_0_0_3"), intf(0x4000, "CemoHun0_0_0_4")};
  // The settings' values and what the port object takes for them.
  struct Row {
    uint32_t fec, fc, lb, want_fec, want_fc, want_lb;
  };
  const Row rows[] = {{1, 1, 1, 1, 2, 1}, {2, 2, 2, 2, 1, 4}, {3, 3, 0, 4, 4, 0}, {7, 0, 9, 0, 0, 0}};
  for (size_t i = 0; i < batch.size(); i++) {
    batch[i].settings.fec = rows[i].fec;
    batch[i].settings.fc = rows[i].fc;
    batch[i].settings.lb = rows[i].lb;
    batch[i].settings.admin_up = i % 2 == 0 ? 1 : 0;
  }
  // An ETM attribute: bit 0 sets ETM mode, the last entry's value goes to the VOQ request.
  const uint32_t etm_first = 1, etm_last = 6;
  eth_ea_attr_type attrs[2] = {};
  attrs[0].id = ETH_INTF_EA_ATTR_ETM;
  attrs[0].value = &etm_first;
  attrs[1].id = ETH_INTF_EA_ATTR_ETM;
  attrs[1].value = &etm_last;
  batch[0].settings.attr_count = 2;
  batch[0].settings.attrs = attrs;
  batch[1].settings.attr_count = 5;  // a count without entries: ignored
  std::vector<hostos_ethea_mp_result> out(batch.size());
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), static_cast<int32_t>(batch.size()), 0, out.data()));

  const uint32_t want_type[] = {73, 30, 30, 230};
  const uint64_t want_speed[] = {6, 2, 2, 6};
  const uint32_t want_rate[] = {100000000, 10000000, 10000000, 100000000};
  for (size_t i = 0; i < batch.size(); i++) {
    SCOPED_TRACE(batch[i].name);
    const uint32_t ifh = batch[i].ifh;
    ASSERT_EQ(0u, out[i].status);
    EXPECT_EQ(rows[i].want_fec, l1(ifh, "fec"));
    EXPECT_EQ(rows[i].want_fc, l1(ifh, "flowcontrol"));
    EXPECT_EQ(rows[i].want_lb, l1(ifh, "loopback"));
    EXPECT_EQ(i % 2 == 0 ? 1u : 0u, l1(ifh, "enabled"));
    EXPECT_EQ(1514u, l1(ifh, "mtu"));
    EXPECT_EQ(100000u, l1(ifh, "speed"));
    EXPECT_EQ(2u, l1(ifh, "duplex"));
    EXPECT_EQ(2u, l1(ifh, "num_priorities"));
    EXPECT_EQ(0u, l1(ifh, "base_q_pair"));
    EXPECT_FALSE(wd_present(ifh));  // 2-priority mode: no watchdog

    // The PIC from the VOQ the QoS client gave, the PIDB record and the local port id agree.
    uint32_t voq_base = 0, conn = 0;
    ASSERT_EQ(1, hostos_qosclient_ctl_default_voq(ifh, &voq_base, &conn));
    const pic_fields p = split_pic(out[i].pic);
    EXPECT_EQ(1u, p.type);
    EXPECT_EQ(want_speed[i], p.speed);
    EXPECT_EQ(voq_base / 8, p.voq8);
    EXPECT_EQ(conn & 0xfff, p.conn);
    EXPECT_EQ(l1(ifh, "pp_port_id"), p.pp);
    EXPECT_EQ(l1(ifh, "device"), p.unit);
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(ifh, &e));
    EXPECT_EQ(want_type[i], e.info.intf_type);
    EXPECT_EQ(2u, e.dplx);
    EXPECT_EQ(out[i].local_port, e.info.port_word & 0xffff);
    EXPECT_EQ(p.sysport, (e.info.port_word >> 16) & 0x7fff);
    EXPECT_EQ(voq_base & 0x1ffff, (e.info.voq_word >> 7) & 0x1ffff);  // the store keeps the base in bits 7-23
    EXPECT_EQ(uint64_t{1} << l1(ifh, "device"), e.info.npu_mask);
    EXPECT_EQ(l1(ifh, "pp_port_id") | l1(ifh, "device") << 8, out[i].local_port);
    EXPECT_NE(0u, e.ether_stat_handle);

    // The vether server's record: location, the settings with the fabric state, the name.
    vether_intf_create_rec v{};
    ASSERT_EQ(0, hostos_vether_intf_get(ifh, &v, nullptr, nullptr));
    EXPECT_EQ(i + 1, v.port);
    EXPECT_STREQ(batch[i].name, v.name);
    eth_intf_ea_plat_port_cfg_type sent{};
    std::memcpy(&sent, v.settings, sizeof sent);
    eth_intf_ea_plat_port_cfg_type want = batch[i].settings;
    want.fia_state = sent.fia_state;
    EXPECT_EQ(0, std::memcmp(&want, &sent, sizeof want));
    (void)want_rate;
  }
  // ETM mode from the first attribute; the VOQ requests' CPRIoE word and rate (the last request: CemoHun, 100G).
  EXPECT_EQ(1u, l1(0x1000, "is_etm_mode"));
  dpa_qosea_voq_create_req last{};
  ASSERT_EQ(sizeof last, hostos_qosclient_ctl_last_request(HOSTOS_QOSCLIENT_OP_VOQ_CREATE, &last, sizeof last));
  EXPECT_EQ(0x4000u, last.ifh);
  EXPECT_EQ(100000000u, last.max_bw_kbps);
  EXPECT_EQ(4u, last.port);
  EXPECT_EQ(0u, last.cpri_intf);
}

TEST_F(MainPortCreate, EightPriorityModeCreatesTheWatchdogFirstAndAnExistingOneIsFine) {
  restart(true);
  // A watchdog already there (a restart): the store's "exists" is a success.
  const uint32_t ifh = 0x2000;
  const pfc_watchdog_intf_cfg cfg{};
  ASSERT_EQ(0, hostos_npuobj_ctl_put(kWatchdog, &ifh, 4, "intf_cfg", 0, &cfg, sizeof cfg));
  std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1"), intf(ifh, "HundredGigE0_0_0_2")};
  std::vector<hostos_ethea_mp_result> out(2);
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 2, 0, out.data()));
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(0u, out[i].status);
    EXPECT_TRUE(wd_present(batch[i].ifh));
    EXPECT_EQ(8u, l1(batch[i].ifh, "num_priorities"));
  }
}

TEST_F(MainPortCreate, AFailedStepFailsItsInterfaceOnlyAndTakesBackWhatItsRowSays) {
  struct Row {
    const char *step;
    bool eight;
    void (*inject)(uint32_t ifh);
    uint32_t code;
    bool port, wd, voq, pidb;  // what the failed interface keeps
    const char *name = nullptr;  // the failed interface's name, where the name makes the step fail
  };
  const Row rows[] = {
      {"name decode", true, nullptr, 22, false, false, false, false, "Bogus0_0_0_3"},
      // A port the card's port tables do not hold.
      {"port construction", true, nullptr, 22, false, false, false, false, "HundredGigE0_0_0_200"},
      // The handle format is read once per interface, by the port step: the first two interfaces read it fine.
      {"rack/slot read", true,
       [](uint32_t) { hostos_im_ctl_fail(HOSTOS_IM_CALL_GET_FORMAT, HOSTOS_CTL_ANY, 0x0c000008, 2, 1); },
       0x0c000008, false, false, false, false},
      {"watchdog create", true,
       [](uint32_t ifh) { hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(kWatchdog, HOSTOS_NPUOBJ_CREATE), hostos_npuobj_ctl_key(kWatchdog, &ifh, 4), 0x4f900001, 0, 1); },
       0x4f900001, false, false, false, false},
      {"port create", true,
       [](uint32_t ifh) { hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(kL1port, HOSTOS_NPUOBJ_CREATE), hostos_npuobj_ctl_key(kL1port, &ifh, 4), 0x4f900002, 0, 1); },
       0x4f900002, false, false, false, false},
      {"port create, 2P", false,
       [](uint32_t ifh) { hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(kL1port, HOSTOS_NPUOBJ_CREATE), hostos_npuobj_ctl_key(kL1port, &ifh, 4), 0x4f900002, 0, 1); },
       0x4f900002, false, false, false, false},
      {"default VOQ", true,
       [](uint32_t) { hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_VOQ_CREATE, HOSTOS_CTL_ANY, 0x19000003, 2, 1); },
       0x19000003, false, false, false, false},
      {"PIDB create", true,
       [](uint32_t) { hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_CREATE, HOSTOS_CTL_ANY, 0x26f60004, 2, 1); },
       0x26f60004, false, false, false, false},
      {"vether create", true,
       [](uint32_t ifh) { hostos_vether_ctl_fail(HOSTOS_VETHER_OP_CREATE, ifh, 0x4c000005, 0, 1); },
       0x4c000005, true, true, true, true},
      {"statistics create", true,
       [](uint32_t ifh) {
         const uint64_t key = ifh | uint64_t{30} << 32;
         hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(444, HOSTOS_NPUOBJ_GET), hostos_npuobj_ctl_key(444, &key, 8), 0x2f908002, 0, -1);
       },
       0x2f908002, true, true, true, true},
      {"statistics handle store", true,
       [](uint32_t ifh) { hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SET, ifh, 0x26f60006, 0, 1); },
       0x26f60006, true, true, true, true},
      {"MAC-port hook", true, [](uint32_t) { hostos_ethea_mp_plugin_script(0, 0x4c000007, 2, 1); }, 0x4c000007, true, true,
       true, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.step);
    restart(r.eight);
    std::vector<hostos_ethea_mp_intf> batch = five();
    if (r.name != nullptr) std::snprintf(batch[2].name, sizeof batch[2].name, "%s", r.name);
    if (std::string(r.step) == "MAC-port hook") {
      hostos_ethea_unload(0);
      install_mac_port();
      ASSERT_EQ(0, hostos_ethea_load(MAINPORTEA_PATH, 0));
      ASSERT_EQ(0, hostos_ethea_mp_init(nullptr, 0));
    }
    if (r.inject != nullptr) r.inject(batch[2].ifh);
    std::vector<hostos_ethea_mp_result> out(5);
    ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 5, 0, out.data()));
    for (size_t i = 0; i < 5; i++) {
      SCOPED_TRACE(i);
      const uint32_t ifh = batch[i].ifh;
      const bool failed = i == 2;
      EXPECT_EQ(failed ? r.code : 0u, out[i].status);
      EXPECT_EQ(failed ? r.port : true, l1_present(ifh));
      EXPECT_EQ(failed ? r.wd && r.eight : r.eight, wd_present(ifh));
      EXPECT_EQ(failed ? r.voq : true, voq_present(ifh));
      EXPECT_EQ(failed ? r.pidb : true, pidb_present(ifh));
    }
  }
}

TEST_F(MainPortCreate, MissingArraysSetEveryStatusAndNoStatusArrayReportsNothing) {
  std::vector<hostos_ethea_mp_intf> batch = five();
  for (uint32_t mask : {HOSTOS_ETHEA_MP_NULL_HANDLES, HOSTOS_ETHEA_MP_NULL_NAMES, HOSTOS_ETHEA_MP_NULL_SETTINGS,
                        HOSTOS_ETHEA_MP_NULL_PICS, HOSTOS_ETHEA_MP_NULL_LOCAL_PORTS}) {
    std::vector<hostos_ethea_mp_result> out(5);
    ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 5, mask, out.data()));
    for (const auto &o : out) EXPECT_EQ(0x4c208400u, o.status) << mask;
  }
  std::vector<hostos_ethea_mp_result> out(5);
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 5, HOSTOS_ETHEA_MP_NULL_STATUS, out.data()));
  for (const auto &o : out) EXPECT_EQ(HOSTOS_ETHEA_MP_UNWRITTEN, o.status);
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(kL1port));
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 5, HOSTOS_ETHEA_MP_NULL_REQUEST, out.data()));
  ASSERT_EQ(0, hostos_ethea_mp_create(nullptr, -1, 0, nullptr));
  EXPECT_EQ(0u, hostos_npuobj_ctl_count(kL1port));
}

TEST_F(MainPortCreate, DeleteTakesBackEveryRecordWhateverTheStepsBeforeGave) {
  for (bool eight : {false, true}) {
    SCOPED_TRACE(eight ? "8P" : "2P");
    restart(eight);
    std::vector<hostos_ethea_mp_intf> batch = five();
    batch[1].settings.parent_ifh = 0x777;
    std::vector<hostos_ethea_mp_result> out(5);
    ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 5, 0, out.data()));
    ASSERT_EQ(5u, hostos_npuobj_ctl_count(kL1port));
    // The interface manager learns each port's connection id (its local port id) once it is up; the last one's
    // never arrives, so its unit lookup fails.
    for (size_t i = 0; i < 4; i++) {
      hostos_im_intf im{};
      ASSERT_EQ(0, hostos_im_get(batch[i].ifh, &im));
      im.has_cid = 1;
      im.cid = out[i].local_port;
      ASSERT_EQ(0, hostos_im_remove(batch[i].ifh));
      ASSERT_EQ(0, hostos_im_add(&im));
    }
    // The vether server refuses one: its VOQ, statistics, port object and PIDB record go all the same.
    ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_DELETE, batch[3].ifh, 0x4c000009, 0, 1));
    ASSERT_EQ(0, hostos_ethea_mp_delete(batch.data(), 5, 0));
    for (size_t i = 0; i < 5; i++) {
      SCOPED_TRACE(i);
      const uint32_t ifh = batch[i].ifh;
      const bool no_unit = i == 4;  // keeps its port object, watchdog and PIDB record
      EXPECT_FALSE(voq_present(ifh));
      EXPECT_EQ(no_unit, l1_present(ifh));
      EXPECT_EQ(no_unit && eight, wd_present(ifh));
      EXPECT_EQ(no_unit, pidb_present(ifh));
    }
    EXPECT_EQ(0, hostos_vether_intf_get(batch[3].ifh, nullptr, nullptr, nullptr));  // the server still holds it
    // The delete records: handle, parent, ILKN channel.
    bool saw = false;
    for (size_t i = 0; i < hostos_vether_recorded(); i++) {
      int op = -1;
      vether_intf_delete_rec d{};
      if (hostos_vether_recorded_get(i, &op, &d, sizeof d) != sizeof d || op != HOSTOS_VETHER_OP_DELETE) continue;
      if (d.ifh == batch[1].ifh) saw = d.parent_ifh == 0x777;
    }
    EXPECT_TRUE(saw);
  }
}

// New properties of a port, as the optics manager reports them after a module was inserted or removed.
TEST_F(MainPortCreate, APropertyChangeUpdatesThePortAndTellsTheServer) {
  std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1")};
  std::vector<hostos_ethea_mp_result> out(1);
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 1, 0, out.data()));
  ASSERT_EQ(0u, out[0].status);
  ASSERT_EQ(4u, l1(0x1000, "fec"));
  // The VLAN agent's L2 port of the interface.
  const uint32_t ifh = 0x1000;
  const uint8_t zero = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_put(36, &ifh, 4, "l2cp_proto", 0, &zero, 1));
  const optics_port_prop created = l1_props(ifh);
  ASSERT_NE(0xffffu, created.flags);

  struct Row {
    const char *what;
    uint32_t type;
    uint8_t present, keep_byte;
    uint32_t keep_word;
    uint64_t want_fec;    // FEC the port is left with
    uint64_t want_l2cp;   // L2 control protocols afterwards (UINT64_MAX: never touched so far)
  };
  const Row rows[] = {
      {"keep word", 0x11, 1, 0, 5, 4, 0},  // the FEC of the create (3 → 4) is kept
      {"keep byte", 0x11, 1, 1, 0, 4, 0},
      {"inserted, nothing kept", 0x11, 1, 0, 0, 0, 0},
      {"537 inserted", 537, 1, 0, 0, 0, 1},
      {"537 removed", 0x22, 0, 0, 0, 0, 0},
      {"598 inserted", 598, 1, 0, 0, 0, 1},
      {"598 removed", 0x22, 0, 0, 0, 0, 0},
  };
  size_t oirs = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    optics_port_prop props{};
    props.optics_type = r.type;
    props.inserted = r.present;
    props.fec_line_side = r.keep_word;
    props.fec_supported = r.keep_byte;
    props.flags = 0xffff;  // the forwarding library's word: what the manager leaves there is not what the port gets
    ASSERT_EQ(0, hostos_optics_dispatch_set_props(1, 0, reinterpret_cast<const uint8_t *>(&props)));
    ASSERT_GE(hostos_optics_dispatch_event(1, 0, r.present, 0), 1);
    ASSERT_EQ(0, hostos_ethea_on_host([](void *) {}, nullptr));  // after the posted event
    EXPECT_EQ(r.want_fec, l1(ifh, "fec"));
    EXPECT_EQ(100000u, l1(ifh, "speed"));  // always the current speed
    EXPECT_EQ(0x1400u, l1(ifh, "orflags"));
    EXPECT_EQ(0x1400u, l1(ifh, "flags"));
    EXPECT_EQ(r.want_l2cp, l1_l2cp(ifh));
    // The port object keeps the record whole: the manager's fields as sent (a removal clears them), the library's
    // port flags as the create had them.
    const optics_port_prop kept = l1_props(ifh);
    EXPECT_EQ(r.present != 0 ? r.type : 0u, kept.optics_type);
    EXPECT_EQ(r.present, kept.inserted);
    EXPECT_EQ(r.present != 0 ? r.keep_word : 0u, kept.fec_line_side);
    EXPECT_EQ(r.present != 0 ? r.keep_byte : 0u, kept.fec_supported);
    EXPECT_EQ(created.flags, kept.flags);
    int present = -1;
    ASSERT_EQ(0, hostos_vether_intf_get(ifh, nullptr, nullptr, &present));
    EXPECT_EQ(r.present, present);
    EXPECT_EQ(++oirs, hostos_vether_ctl_calls(HOSTOS_VETHER_OP_OIR));
  }
  // A port update that fails still ends with the notice to the server.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(kL1port, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, 0x4f90000a, 0, 1));
  ASSERT_GE(hostos_optics_dispatch_event(1, 0, 1, 0), 1);
  ASSERT_EQ(0, hostos_ethea_on_host([](void *) {}, nullptr));
  EXPECT_EQ(++oirs, hostos_vether_ctl_calls(HOSTOS_VETHER_OP_OIR));
  EXPECT_EQ(0u, l1(ifh, "fec"));
  // The or-flags are the port's own with 0x1400 added; a port that cannot be read gets 0x1400 alone.
  const uint32_t own = 0x2;
  ASSERT_EQ(0, hostos_npuobj_ctl_put(kL1port, &ifh, 4, "orflags", 0, &own, sizeof own));
  ASSERT_GE(hostos_optics_dispatch_event(1, 0, 1, 0), 1);
  ASSERT_EQ(0, hostos_ethea_on_host([](void *) {}, nullptr));
  EXPECT_EQ(0x1402u, l1(ifh, "orflags"));
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(kL1port, HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, 0x4f90000b, 0, 1));
  ASSERT_GE(hostos_optics_dispatch_event(1, 0, 1, 0), 1);
  ASSERT_EQ(0, hostos_ethea_on_host([](void *) {}, nullptr));
  EXPECT_EQ(0x1400u, l1(ifh, "orflags"));
  // The property update and the L2 port's protocol fields have one owner each.
  char why[512] = {};
  EXPECT_EQ(0, hostos_npuobj_ctl_check_writers(why, sizeof why)) << why;
}

// The fabric state the vether server is told: taken as up on node role 2; while a resync is pending (an ISSU role 1
// start) read back from the port object (0 here: the NPU reported none); else up.
TEST_F(MainPortCreate, TheServersRecordCarriesTheFabricState) {
  struct Row {
    const char *issu_role;
    int node_role;
    uint8_t want;
    bool role_fails = false;  // the node-role query fails: taken as down
  };
  const Row rows[] = {{"1", 1, 0}, {"0", 1, 1}, {"1", 2, 1}, {"0", 2, 0, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.issu_role) + "/" + std::to_string(r.node_role) + (r.role_fails ? "/fails" : ""));
    hostos_ethea_unload(0);
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_platform_set("issu_role", r.issu_role));
    hostos_procmgr_ctl_set_node_role(r.node_role);
    SetUp_world(false);
    if (r.role_fails) {
      ASSERT_EQ(0, hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_NODE_ROLE, HOSTOS_CTL_ANY, 5, 0, -1));
    }
    std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1")};
    ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 1, 0, nullptr));
    vether_intf_create_rec v{};
    ASSERT_EQ(0, hostos_vether_intf_get(0x1000, &v, nullptr, nullptr));
    eth_intf_ea_plat_port_cfg_type sent{};
    std::memcpy(&sent, v.settings, sizeof sent);
    EXPECT_EQ(r.want, sent.fia_state);
  }
}

// A PIDB record that is there already (17) counts as made.
TEST_F(MainPortCreate, AnExistingPidbRecordIsASuccess) {
  std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1"), intf(0x2000, "HundredGigE0_0_0_2")};
  ASSERT_EQ(0, hostos_pidb_seed(0x2000));  // the record is there before the create
  std::vector<hostos_ethea_mp_result> out(2);
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 2, 0, out.data()));
  EXPECT_EQ(0u, out[0].status);
  EXPECT_EQ(0u, out[1].status);
  EXPECT_TRUE(voq_present(0x2000));
}

// The PIDB's "exists" in either form is a success, and a parent link it refuses is only reported: the interface
// goes on to its statistics, and its record keeps no parent.
TEST_F(MainPortCreate, PidbExistsAnswersAndARefusedParentLinkAreNoFailure) {
  std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1"), intf(0x2000, "HundredGigE0_0_0_2"),
                                             intf(0x3000, "HundredGigE0_0_0_3")};
  const uint32_t exists[] = {PIDB_ERR_EXISTS_POSIX, PIDB_ERR_EXISTS};
  for (size_t i = 0; i < 2; i++) {
    ASSERT_EQ(0, hostos_pidb_seed(batch[i].ifh));  // there from an earlier life
    ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_BULK_CREATE_ENTRY, batch[i].ifh, static_cast<int>(exists[i]), 0, 1));
  }
  batch[2].settings.parent_ifh = 0x777;
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_SET, batch[2].ifh, 0x26f60006, 0, 1));  // the parent link only
  std::vector<hostos_ethea_mp_result> out(3);
  ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 3, 0, out.data()));
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0u, out[i].status);
    EXPECT_TRUE(voq_present(batch[i].ifh));
    EXPECT_EQ(0, hostos_vether_intf_get(batch[i].ifh, nullptr, nullptr, nullptr));
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(batch[i].ifh, &e));
    EXPECT_NE(0u, e.ether_stat_handle) << "the statistics step ran";
    EXPECT_EQ(0u, e.info.parent_ifh);
  }
}

// Whatever became of the MAC-port plug-in, create and delete go on; only the hooks it filled are called.
TEST_F(MainPortCreate, OnlyTheFilledMacPortHooksAreCalled) {
  struct Row {
    const char *lib;
    size_t creates, deletes;
  };
  const Row rows[] = {{nullptr, 0, 0}, {MP_PLUGIN_NOENTRY, 0, 0}, {MP_PLUGIN_INITFAIL, 1, 1},
                      {MP_PLUGIN_NULLHOOKS, 0, 0}, {MP_PLUGIN_OK, 1, 1}};
  const std::string outer = root();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.lib != nullptr ? r.lib : "none");
    hostos_ethea_unload(0);
    // A run directory per row: a plug-in once loaded stays loaded under its path.
    const std::string own = outer + "/row" + std::to_string(&r - rows);
    std::filesystem::create_directories(own);
    chmod(own.c_str(), 0700);
    setenv("HOSTOS_ROOT", own.c_str(), 1);
    hostos_root_reset();
    hostos_ctl_reset_all();
    if (r.lib != nullptr) install_mac_port(r.lib);
    SetUp_world(false);
    std::vector<hostos_ethea_mp_intf> batch = {intf(0x1000, "HundredGigE0_0_0_1")};
    std::vector<hostos_ethea_mp_result> out(1);
    ASSERT_EQ(0, hostos_ethea_mp_create(batch.data(), 1, 0, out.data()));
    EXPECT_EQ(0u, out[0].status);
    hostos_im_intf im{};
    ASSERT_EQ(0, hostos_im_get(0x1000, &im));
    im.has_cid = 1;
    im.cid = out[0].local_port;
    ASSERT_EQ(0, hostos_im_remove(0x1000));
    ASSERT_EQ(0, hostos_im_add(&im));
    ASSERT_EQ(0, hostos_ethea_mp_delete(batch.data(), 1, 0));
    EXPECT_FALSE(l1_present(0x1000));
    EXPECT_EQ(r.creates, hostos_ethea_mp_plugin_calls(0));
    EXPECT_EQ(r.deletes, hostos_ethea_mp_plugin_calls(2));
    if (r.creates != 0) {
      vee_mac_port_event_type ev{};
      ASSERT_EQ(static_cast<int64_t>(sizeof ev), hostos_ethea_mp_plugin_call_get(0, 0, &ev, sizeof ev));
      EXPECT_EQ(1u, ev.port);
      EXPECT_STREQ("HundredGigE0_0_0_1", ev.name);
      EXPECT_EQ(0, std::memcmp(&batch[0].settings, &ev.settings, sizeof ev.settings));
      EXPECT_EQ(0u, ev.change_flags);
    }
    ASSERT_EQ(0, hostos_ethea_unload(0));
  }
  setenv("HOSTOS_ROOT", outer.c_str(), 1);
  hostos_root_reset();
}

}  // namespace
