// The update slot of libmainportea.so driven through the main-port host: what each change word writes on the port
// object and its watchdog, the PFC and flow-control rules, and what the vether server and the MAC-port plug-in hear.
#include <set>
#include <sstream>

#include "hostos/syslog/syslog_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "mainport_fixture.h"

namespace {

using mainport_test::kL1port;
using mainport_test::kWatchdog;
using mainport_test::MainPortCreate;

// Sends changed settings of one port to the agent and checks what became of them in the object
// store, the syslog, the vether server and the plug-in. update() builds every request from the
// settings the interface was created with, while the stored port keeps what earlier updates wrote.
// log_from_ marks the end of the object-store log just before an update, so written() sees that
// update alone and has to be asked before the next one. Where rows of a table share the port, the
// state they depend on is put back between them.
constexpr uint32_t kIfh = 0x1000;

class MainPortUpdate : public MainPortCreate {
 protected:
  // The base SetUp has already run when this one unloads the agent and resets the host, so the
  // order below matters: the plug-in is installed before the world is set up again, and the
  // interface is created only after both. The create is checked twice, once for the call and once
  // for the interface's own status. learn_cid needs the local port that the create hands back, and
  // the syslog is cleared last so that no message of the set-up is counted by a test.
  void SetUp() override {
    MainPortCreate::SetUp();
    hostos_ethea_unload(0);
    hostos_ctl_reset_all();
    install_mac_port();
    SetUp_world(true);
    syslog_ctl_set_rate_limit(0);
    base_ = intf(kIfh, "HundredGigE0_0_0_1");
    base_.settings.fc = 0;  // no flow control, no PFC: each rule starts from a clean port
    hostos_ethea_mp_result out{};
    ASSERT_EQ(0, hostos_ethea_mp_create(&base_, 1, 0, &out));
    ASSERT_EQ(0u, out.status);
    learn_cid(kIfh, out.local_port);
    syslog_ctl_clear();
  }

  // One interface's update from the created settings; its status.
  uint32_t update(uint64_t flags, void (*change)(eth_intf_ea_plat_port_cfg_type &) = nullptr) {
    // The change is made on a copy, so base_ stays as created and goes along as the old settings.
    // Flags and settings are independent here: a test may change a setting without flagging it, or
    // flag one that is unchanged. Since change is a plain function pointer, a lambda passed for it
    // cannot capture anything.
    hostos_ethea_mp_change c{};
    c.intf = base_;
    if (change != nullptr) change(c.intf.settings);
    c.old_settings = base_.settings;
    c.change_flags = flags;
    // Taken right before the call, so that objects put or updated earlier do not count as this
    // update's work.
    log_from_ = hostos_npuobj_ctl_log_size();
    uint32_t status = 0;
    EXPECT_EQ(0, hostos_ethea_mp_update(&c, 1, 0, &status));
    return status;
  }

  // The fields the update's calls on table wrote (empty set and false when it made none).
  bool written(uint32_t table, std::set<std::string> &fields) const {
    // Emptied first, so a caller can use one set for several tables; the fields of the previous
    // query are lost.
    fields.clear();
    bool found = false;
    for (size_t i = log_from_; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      // The key is not compared: an update of any interface in this table would count. That is
      // enough as long as a test works on a single interface.
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != table || c.oper != HOSTOS_NPUOBJ_UPDATE) continue;
      found = true;
      std::stringstream in(c.fields);
      // The log keeps the field names as one comma-separated string, so "mtu,flags" adds two
      // entries. Several updates of the same table are merged into one set.
      for (std::string f; std::getline(in, f, ',');) fields.insert(f);
    }
    return found;
  }

  // Writes the two fields straight into the store, without the agent, so a test can start from
  // combinations that no update has to produce first. The assertions return from this helper only;
  // the calling test goes on after a failure.
  static void put_port(uint8_t pfc, uint32_t fc) {
    ASSERT_EQ(0, hostos_npuobj_ctl_put(kL1port, &kIfh, 4, "pfc", 0, &pfc, 1));
    ASSERT_EQ(0, hostos_npuobj_ctl_put(kL1port, &kIfh, 4, "flowcontrol", 0, &fc, 4));
  }

  // Mnemonics of the syslog messages since the clear, in order, and the texts.
  static std::vector<std::string> messages(std::vector<syslog_ctl_msg> *all = nullptr) {
    std::vector<std::string> out;
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m{};
      // Messages of other facilities are left out of both lists, which keeps the returned
      // mnemonics and the entries of all at the same index.
      if (syslog_ctl_get(i, &m) != 0 || std::string(m.facility) != "VEEA") continue;
      out.push_back(m.mnemonic);
      if (all != nullptr) all->push_back(m);
    }
    return out;
  }

  // The port's watchdog as a peer reads it: its five configuration words and its flags.
  static bool watchdog(pfc_watchdog_intf_cfg &cfg, uint32_t &flags) {
    dpa_pfc_watchdog *wd = dpa_pfc_watchdog_ctor();
    dpa_pfc_watchdog_set_key(wd, kIfh);
    // Both values are read out even when the get fails, so that the object is always destroyed;
    // the caller must check the result before it uses cfg or flags.
    const bool ok = dpa_pfc_watchdog_get(wd) == 0;
    dpa_pfc_watchdog_get_intf_cfg(wd, &cfg);
    dpa_pfc_watchdog_get_flags(wd, &flags);
    dpa_pfc_watchdog_dtor(wd);
    return ok;
  }

  // Modify records the vether server holds of the port.
  static size_t modifies() {
    size_t n = 0;
    // Only the count is asked for, hence the null pointers for the rest.
    EXPECT_EQ(0, hostos_vether_intf_get(kIfh, nullptr, &n, nullptr));
    return n;
  }

  hostos_ethea_mp_intf base_{};
  size_t log_from_ = 0;
};

// Fields every port update writes besides the changes: where the port is and the two flag words.
const std::set<std::string> kAlways = {"device", "npu_mask", "pp_port_id", "orflags", "flags"};

// The rows run one after the other on the same port. "flags" must show the bits of the latest
// update alone, while "orflags" collects them: if it held 0x1 before the txdisable row, the row
// expects 0x2 in "flags" and 0x3 in "orflags".
TEST_F(MainPortUpdate, EachChangeFlagWritesItsSettersAndRaisesItsBit) {
  // The flag in the request and the bit on the port are numbered differently: flow control is
  // asked with 0x40 and raises 0x10, and loopback is asked with 0x400 and raises 0x200. A bit of 0
  // means that the change is written without being flagged on the port.
  struct Row {
    const char *name;
    uint64_t flag;
    void (*change)(eth_intf_ea_plat_port_cfg_type &);
    std::set<std::string> fields;
    uint32_t bit;
    const char *field;
    uint64_t value;  // of `field` after the update, by the update's mapping of the new setting
  };
  // Some flags write more than their own setting: admin and txdisable also write the speed, and
  // autoneg and fec write each other and the speed. PFC and watchdog flags come with the group
  // flag 0x1000. The watchdog row lists no port field, because its setting goes to the watchdog
  // object, yet the port still gets the bit 0x8000.
  const Row rows[] = {
      {"admin", 0x1, [](auto &s) { s.admin_up = 0, s.speed = 40000; }, {"enabled", "speed"}, 0x1, "enabled", 0},
      {"txdisable", 0x2, [](auto &s) { s.txdisable = 1; }, {"tx_disabled", "speed"}, 0x2, "tx_disabled", 1},
      {"speed", 0x4, [](auto &s) { s.speed = 40000; }, {"speed"}, 0x4, "speed", 40000},
      {"mtu", 0x8, [](auto &s) { s.mtu = 9000; }, {"mtu"}, 0x8, "mtu", 9000},
      {"mac", 0x10, [](auto &s) { s.mac[5] = 0x66; }, {"pause_mac"}, 0, nullptr, 0},
      {"autoneg 5", 0x20, [](auto &s) { s.an = 5, s.fec = 1; }, {"speed", "autoneg", "fec"}, 0x20, "autoneg", 2},
      {"autoneg 3", 0x20, [](auto &s) { s.an = 3; }, {"speed", "autoneg", "fec"}, 0x20, "autoneg", 0},
      {"flow control", 0x40, [](auto &s) { s.fc = 2; }, {"flowcontrol"}, 0x10, "flowcontrol", 1},
      {"preemption", 0x200000, [](auto &s) { s.frame_preemption = 1; }, {"frame_preemption"}, 0x80000000u,
       "frame_preemption", 1},
      {"pfc", 0x9000, [](auto &s) { s.pfc = 1; }, {"pfc"}, 0x4000, "pfc", 1},
      {"watchdog", 0x11000, [](auto &s) { s.pfc_wd = 2; }, {}, 0x8000, nullptr, 0},
      {"duplex", 0x200, [](auto &s) { s.dplx = 1; }, {"duplex"}, 0, "duplex", 1},
      {"loopback", 0x400, [](auto &s) { s.lb = 1; }, {"loopback"}, 0x200, "loopback", 1},
      {"fec", 0x800, [](auto &s) { s.fec = 2, s.an = 1; }, {"fec", "speed", "autoneg"}, 0x1000, "fec", 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    put_port(0, 0);  // neither PFC nor flow control from an earlier row
    syslog_ctl_clear();
    // Read before the update, because the bits of earlier rows are still in it.
    const uint64_t orflags_before = l1(kIfh, "orflags");
    ASSERT_EQ(0u, update(r.flag, r.change));
    std::set<std::string> got;
    ASSERT_TRUE(written(kL1port, got));
    std::set<std::string> want = kAlways;
    want.insert(r.fields.begin(), r.fields.end());
    // The sets are compared whole, so a field written without need fails the row just as a missing
    // one does.
    EXPECT_EQ(want, got);
    EXPECT_EQ(r.bit, l1(kIfh, "flags"));
    EXPECT_EQ(orflags_before | r.bit, l1(kIfh, "orflags"));
    if (r.field != nullptr) {
      EXPECT_EQ(r.value, l1(kIfh, r.field));
    }
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(MainPortUpdate, ANothingChangedWordStillUpdatesThePortAndTellsTheServerAndThePlugin) {
  const uint64_t orflags = 0x20;
  // A bit set by hand makes a lost history visible: 0x20 combined with no new bits has to stay
  // 0x20.
  ASSERT_EQ(0, hostos_npuobj_ctl_put(kL1port, &kIfh, 4, "orflags", 0, &orflags, 4));
  ASSERT_EQ(0u, update(0));
  std::set<std::string> got;
  ASSERT_TRUE(written(kL1port, got));
  EXPECT_EQ(kAlways, got);
  EXPECT_EQ(0u, l1(kIfh, "flags"));
  EXPECT_EQ(0x20u, l1(kIfh, "orflags"));
  EXPECT_EQ(1u, modifies());
  // Hook 1 is the plug-in's update hook.
  EXPECT_EQ(1u, hostos_ethea_mp_plugin_calls(1));
}

// The vether server gets the whole change; the plug-in the port, the name, the new settings and the low word.
TEST_F(MainPortUpdate, TheServerRecordAndThePluginEventCarryTheChange) {
  // Bit 40 lies outside the low word, so it tells the two receivers apart: the server's record
  // must still have it, and the plug-in's event must not.
  const uint64_t flags = (uint64_t{1} << 40) | ETH_INTF_EA_CHG_MTU;
  ASSERT_EQ(0u, update(flags, [](auto &s) { s.mtu = 9000; }));
  hostos_pidb_entry pidb{};
  ASSERT_EQ(0, hostos_pidb_get(kIfh, &pidb));
  // Offsets in the record: the handle at 0, the channel byte at 32, the new settings at 40, the
  // old ones at 152 and the 64-bit change word at 264. That leaves 112 bytes for each settings
  // block. The values are copied out because the buffer is a plain byte array with no alignment of
  // its own.
  uint8_t rec[280] = {};
  ASSERT_EQ(0, hostos_vether_intf_modify_get(kIfh, 0, rec));
  uint32_t ifh = 0;
  std::memcpy(&ifh, rec, 4);
  EXPECT_EQ(kIfh, ifh);
  EXPECT_EQ(pidb.info.ilkn_channel, rec[32]);
  eth_intf_ea_plat_port_cfg_type fresh{}, old{};
  std::memcpy(&fresh, rec + 40, sizeof fresh);
  std::memcpy(&old, rec + 152, sizeof old);
  EXPECT_EQ(9000, fresh.mtu);
  EXPECT_EQ(1514, old.mtu);
  uint64_t sent_flags = 0;
  std::memcpy(&sent_flags, rec + 264, 8);
  EXPECT_EQ(flags, sent_flags);

  vee_mac_port_event_type ev{};
  // The returned length is compared too, so an event of another size fails before its fields are
  // read.
  ASSERT_EQ(static_cast<int64_t>(sizeof ev), hostos_ethea_mp_plugin_call_get(1, 0, &ev, sizeof ev));
  EXPECT_EQ(1u, ev.port);
  EXPECT_STREQ("HundredGigE0_0_0_1", ev.name);
  EXPECT_EQ(9000, ev.settings.mtu);
  EXPECT_EQ(uint32_t{ETH_INTF_EA_CHG_MTU}, ev.change_flags);
}

// The plug-in's and the server's answers do not change the status.
TEST_F(MainPortUpdate, TheServerAndPluginAnswersDoNotChangeTheStatus) {
  // Both listeners answer with an error, 77 from the update hook and 5 from the server's modify;
  // the new MTU must be on the port all the same.
  ASSERT_EQ(0, hostos_ethea_mp_plugin_script(1, 77, 0, 1));
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_MODIFY, HOSTOS_CTL_ANY, 5, 0, 1));
  EXPECT_EQ(0u, update(ETH_INTF_EA_CHG_MTU, [](auto &s) { s.mtu = 9000; }));
  EXPECT_EQ(9000u, l1(kIfh, "mtu"));
}

// A request for both is refused as a whole, and a request for one is refused while the other is
// on; each refusal leaves the port as it was and raises one warning. Switching one off while the
// other is on is also ignored, but silently, so the two rows that start with both on end with both
// on. A setting that the port already has raises no bit: flow control 1 on a port holding 2 gives
// 0, on a port holding 0 it gives 0x10.
TEST_F(MainPortUpdate, PfcAndFlowControlAreNeverBothOnAPort) {
  constexpr uint64_t kFc = ETH_INTF_EA_CHG_FC, kPfc = 0x9000;
  struct Row {
    const char *name;
    uint64_t flags;
    uint32_t fc_setting;  // the host's fc (1 maps to 2 on the port, 0 to none)
    uint32_t pfc_setting;
    uint8_t port_pfc;
    uint32_t port_fc;
    uint8_t want_pfc;
    uint32_t want_fc;
    uint32_t want_bits;  // of 0x4000 | 0x10
    const char *message;
  };
  const Row rows[] = {
      {"both asked, neither on", kFc | kPfc, 1, 1, 0, 0, 0, 0, 0, "BCMDPA_L1_PORT_PFC_LLFC_UNSUPPORTED_COEXIST"},
      {"both asked, PFC on", kFc | kPfc, 1, 1, 1, 0, 1, 0, 0, "BCMDPA_L1_PORT_PFC_LLFC_UNSUPPORTED_COEXIST"},
      {"flow control on a PFC port", kFc, 1, 0, 1, 0, 1, 0, 0,
       "BCMDPA_L1_PORT_UNSUPPORTED_LLFC_ON_PFC_ENABLED_INTF"},
      {"flow control off on a PFC port", kFc, 0, 0, 1, 2, 1, 2, 0, nullptr},
      {"PFC on a flow-control port", kPfc, 0, 1, 0, 2, 0, 2, 0,
       "BCMDPA_L1_PORT_UNSUPPORTED_PFC_ON_LLFC_ENABLED_INTF"},
      {"PFC off on a flow-control port", kPfc, 0, 0, 1, 2, 1, 2, 0, nullptr},
      {"PFC on a clean port", kPfc, 0, 1, 0, 0, 1, 0, 0x4000, nullptr},
      {"PFC as it is", kPfc, 0, 1, 1, 0, 1, 0, 0, nullptr},
      {"flow control on a clean port", kFc, 1, 0, 0, 0, 0, 2, 0x10, nullptr},
      {"flow control as it is", kFc, 1, 0, 0, 2, 0, 2, 0, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    put_port(r.port_pfc, r.port_fc);
    syslog_ctl_clear();
    // Static, because the lambda has to convert to a function pointer and so cannot capture the
    // row. They are assigned separately, since an initialiser would run for the first row only.
    static uint32_t fc, pfc;
    fc = r.fc_setting, pfc = r.pfc_setting;
    ASSERT_EQ(0u, update(r.flags, [](auto &s) { s.fc = fc, s.pfc = pfc; }));
    EXPECT_EQ(r.want_pfc, l1(kIfh, "pfc"));
    EXPECT_EQ(r.want_fc, l1(kIfh, "flowcontrol"));
    EXPECT_EQ(r.want_bits, l1(kIfh, "flags") & 0x4010u);
    std::vector<syslog_ctl_msg> all;
    const std::vector<std::string> got = messages(&all);
    if (r.message == nullptr) {
      EXPECT_TRUE(got.empty());
      // Leaves before all[0] is read, which does not exist when there is no message.
      continue;
    }
    ASSERT_EQ(std::vector<std::string>{r.message}, got);
    EXPECT_EQ(4, all[0].severity);
    EXPECT_NE(std::string::npos, std::string(all[0].text).find("HundredGigE0_0_0_1")) << all[0].text;
  }
}

// HQoS and 2-priority mode force PFC off and keep the watchdog as it is, each saying why twice; a platform without
// PFC ignores the whole group silently, and the group flag alone changes nothing.
TEST_F(MainPortUpdate, PfcTheQosSetUpForbidsIsProgrammedOff) {
  // The group flag, the PFC flag and the watchdog state flag together, 0x19000.
  constexpr uint64_t kAsk = 0x1000 | 0x8000 | 0x10000;
  struct Row {
    const char *name;
    void (*arrange)();
    uint64_t flags;
    bool pfc_written;
    const char *message;  // raised twice
  };
  const Row rows[] = {
      {"HQoS", [] { hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", 1); }, kAsk, true,
       "BCMDPA_L1_PFC_UNSUPPORTED_HQOS_MODE"},
      {"2 priorities", [] { hostos_qosclient_ctl_use_profile("default"); }, kAsk, true,
       "BCMDPA_L1_PFC_UNSUPPORTED_HW_PROFILE"},
      {"no PFC on the platform", [] { hostos_syspro_set("config_get_is_pfc_supported", 0); }, kAsk, false, nullptr},
      {"group flag alone", [] {}, 0x1000, false, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const uint8_t on = 1;
    // PFC starts on in every row, so that programming it off (1 becomes 0) can be told from
    // leaving it alone (1 stays 1).
    ASSERT_EQ(0, hostos_npuobj_ctl_put(kL1port, &kIfh, 4, "pfc", 0, &on, 1));
    r.arrange();
    syslog_ctl_clear();
    ASSERT_EQ(0u, update(r.flags, [](auto &s) { s.pfc = 1, s.pfc_wd = 2; }));
    std::set<std::string> got;
    ASSERT_TRUE(written(kL1port, got));
    EXPECT_EQ(r.pfc_written, got.count("pfc") == 1);
    EXPECT_EQ(r.pfc_written ? 0u : 1u, l1(kIfh, "pfc"));
    // This call empties got, so the port's fields have to be judged before it.
    EXPECT_FALSE(written(kWatchdog, got)) << "the watchdog fields are not applied";
    EXPECT_EQ(0u, l1(kIfh, "flags") & 0x8000u);
    const std::vector<std::string> msgs = messages();
    if (r.message == nullptr) {
      EXPECT_TRUE(msgs.empty());
    } else {
      EXPECT_EQ((std::vector<std::string>{r.message, r.message}), msgs);
    }
    // All three are put back whichever one the row changed, so that the next row meets its own
    // condition only.
    hostos_qosclient_ctl_set_feature("dpa_is_hqos_enabled", 0);
    hostos_qosclient_ctl_use_profile("8p");
    hostos_syspro_set("config_get_is_pfc_supported", 1);
  }
}

TEST_F(MainPortUpdate, WatchdogWordsGoToTheWatchdogWithTheFlagsSoFar) {
  // Each watchdog flag appears on the port one bit lower: 0x10000 becomes 0x8000, and 0x100000
  // becomes 0x80000. With the MTU's 0x8 the sum is 0xf8008. The watchdog carries the MTU bit as
  // well, which shows that it receives the flags gathered up to then and not just its own.
  const uint64_t flags = ETH_INTF_EA_CHG_MTU | 0x1000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000;
  ASSERT_EQ(0u, update(flags, [](auto &s) {
              s.mtu = 9000, s.pfc_wd = 2, s.pfc_wd_intvl = 200, s.pfc_wd_shut_mult = 3, s.pfc_wd_auto_mult = 4,
              s.pfc_wd_fixed_mult = 5;
            }));
  pfc_watchdog_intf_cfg cfg{};
  uint32_t wd_flags = 0;
  ASSERT_TRUE(watchdog(cfg, wd_flags));
  EXPECT_EQ((std::vector<uint32_t>{2, 200, 3, 4, 5}),
            (std::vector<uint32_t>{cfg.state, cfg.interval, cfg.shut_mult, cfg.auto_mult, cfg.fixed_mult}));
  EXPECT_EQ(0x8u | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000, wd_flags);
  EXPECT_EQ(0x8u | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000, l1(kIfh, "flags"));

  // Only the flagged words: the others are 0.
  ASSERT_EQ(0u, update(0x1000 | 0x20000, [](auto &s) { s.pfc_wd = 1, s.pfc_wd_intvl = 300; }));
  ASSERT_TRUE(watchdog(cfg, wd_flags));
  EXPECT_EQ((std::vector<uint32_t>{0, 300, 0, 0, 0}),
            (std::vector<uint32_t>{cfg.state, cfg.interval, cfg.shut_mult, cfg.auto_mult, cfg.fixed_mult}));
}

TEST_F(MainPortUpdate, AFailedWatchdogUpdateEndsTheInterfaceWithThePortUnchanged) {
  const uint64_t key = hostos_npuobj_ctl_key(kWatchdog, &kIfh, 4);
  // The failure is tied to this interface's watchdog key and to updates, so the port's own update
  // would still succeed if the agent got that far.
  ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(kWatchdog, HOSTOS_NPUOBJ_UPDATE), key, 0x4f9b1234, 0, 1));
  EXPECT_EQ(0x4f9b1234u, update(ETH_INTF_EA_CHG_MTU | 0x1000 | 0x10000, [](auto &s) { s.mtu = 9000, s.pfc_wd = 2; }));
  std::set<std::string> got;
  // The watchdog is updated ahead of the port, so its failure also holds back the MTU that came in
  // the same request, and neither the server nor the plug-in is told.
  EXPECT_FALSE(written(kL1port, got));
  EXPECT_EQ(1514u, l1(kIfh, "mtu"));
  EXPECT_EQ(0u, modifies());
  EXPECT_EQ(0u, hostos_ethea_mp_plugin_calls(1));
}

// The MTU message only for the port's MTU refusal of an MTU change; the status is the port's code either way.
TEST_F(MainPortUpdate, APortUpdateFailureRaisesTheMtuMessageOnlyForAnMtuRefusal) {
  struct Row {
    const char *name;
    uint32_t code;
    uint64_t flags;
    bool message;
  };
  const Row rows[] = {{"MTU refused", 0x4f9c1400, ETH_INTF_EA_CHG_MTU, true},
                      {"other code", 0x4f9c0a00, ETH_INTF_EA_CHG_MTU, false},
                      {"no MTU change", 0x4f9c1400, ETH_INTF_EA_CHG_SPEED, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    syslog_ctl_clear();
    ASSERT_EQ(0, hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(kL1port, HOSTOS_NPUOBJ_UPDATE),
                                        hostos_npuobj_ctl_key(kL1port, &kIfh, 4), static_cast<int>(r.code), 0, 1));
    // Every row changes both the MTU and the speed; the flag alone decides which one is asked for.
    // The last row therefore gets the MTU refusal code without an MTU change, and no message.
    EXPECT_EQ(r.code, update(r.flags, [](auto &s) { s.mtu = 9300, s.speed = 40000; }));
    std::vector<syslog_ctl_msg> all;
    const std::vector<std::string> got = messages(&all);
    if (!r.message) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(std::vector<std::string>{"INVALID_MTU"}, got);
    EXPECT_EQ(1, all[0].severity);
    // The message shows the name with slashes where the handed-in name has underscores, and the
    // handle in hex.
    EXPECT_STREQ("Wrong MTU 9300 is configured on the interface HundredGigE0/0/0/1 (0x1000). Reconfigure with valid MTU.",
                 all[0].text);
  }
  // Counted over all rows: a port update that failed is never passed on to the server.
  EXPECT_EQ(0u, modifies());
}

TEST_F(MainPortUpdate, MissingArraysFailEveryInterface) {
  const uint32_t arrays[] = {HOSTOS_ETHEA_MP_NULL_HANDLES, HOSTOS_ETHEA_MP_NULL_SETTINGS, HOSTOS_ETHEA_MP_NULL_OLD,
                             HOSTOS_ETHEA_MP_NULL_FLAGS};
  // Both entries describe the same interface; two are needed to see that the whole status array is
  // filled and not just its first element.
  hostos_ethea_mp_change c[2]{};
  for (auto &one : c) {
    one.intf = base_;
    one.old_settings = base_.settings;
    one.change_flags = ETH_INTF_EA_CHG_MTU;
  }
  for (uint32_t mask : arrays) {
    SCOPED_TRACE(mask);
    // Starts at 0, the value for success, so the error code can only come from the call.
    uint32_t status[2] = {};
    // These calls bypass update(), so the log position has to be set by hand.
    log_from_ = hostos_npuobj_ctl_log_size();
    ASSERT_EQ(0, hostos_ethea_mp_update(c, 2, mask, status));
    EXPECT_EQ(0x4c208400u, status[0]);
    EXPECT_EQ(0x4c208400u, status[1]);
    std::set<std::string> got;
    EXPECT_FALSE(written(kL1port, got));
  }
  // Without a status array or a request nothing can be answered, and nothing is done.
  for (uint32_t mask : {HOSTOS_ETHEA_MP_NULL_STATUS, HOSTOS_ETHEA_MP_NULL_REQUEST}) {
    log_from_ = hostos_npuobj_ctl_log_size();
    ASSERT_EQ(0, hostos_ethea_mp_update(c, 2, mask, nullptr));
    std::set<std::string> got;
    EXPECT_FALSE(written(kL1port, got));
  }
}

}  // namespace
