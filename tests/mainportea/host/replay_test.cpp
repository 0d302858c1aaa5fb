// Replay, delete-all, NPU state and show requests of libmainportea.so, driven as they arrive on a card: the vether
// server's callbacks and the object store's notifications on the host's manager, the host's own replay of what it
// holds, and the show slots.
#include <algorithm>
#include <array>

#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "mainport_fixture.h"

namespace {

using mainport_test::kL1port;
using mainport_test::MainPortCreate;

constexpr uint32_t kA = 0x1000, kB = 0x2000, kC = 0x3000;
constexpr uint32_t kShowUnavailable = 0x58410200;

class MainPortReplay : public MainPortCreate {
 protected:
  void SetUp() override {
    MainPortCreate::SetUp();
    fresh();
  }

  // A new agent with the MAC-port plug-in, three ports created (C's parent 0x777) and known to the interface
  // manager by their connection ids; `known` of them (from the first) get theirs.
  // The agent starts outside an ISSU (role 0) unless the test says otherwise: role 1 counts as a resync.
  void fresh(size_t known = 3, int issu_role = 0) {
    hostos_ethea_unload(0);
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_platform_set("issu_role", std::to_string(issu_role).c_str()));
    // Copied once per run directory: a loaded plug-in stays mapped, and a copy over it would corrupt it.
    if (!mac_port_installed_) install_mac_port();
    mac_port_installed_ = true;
    SetUp_world(true);
    intfs_ = {intf(kA, "HundredGigE0_0_0_1"), intf(kB, "HundredGigE0_0_0_2"), intf(kC, "HundredGigE0_0_0_3")};
    intfs_[2].settings.parent_ifh = 0x777;
    std::vector<hostos_ethea_mp_result> out(3);
    ASSERT_EQ(0, hostos_ethea_mp_create(intfs_.data(), 3, 0, out.data()));
    for (size_t i = 0; i < 3; i++) {
      ASSERT_EQ(0u, out[i].status);
      if (i < known) learn_cid(intfs_[i].ifh, out[i].local_port);
    }
    settle();
  }

  // Lets what the host thread has queued (a callback, a replay the agent asked for, its end) run to the end.
  static void settle() {
    for (int i = 0; i < 4; i++) ASSERT_EQ(0, hostos_ethea_on_host([](void *) {}, nullptr));
  }

  static bool vether_has(uint32_t ifh) { return hostos_vether_intf_get(ifh, nullptr, nullptr, nullptr) == 0; }
  static uint64_t calls(int op) { return hostos_vether_ctl_calls(op); }

  // Handles the vether server was asked to delete since index `from` of its recording, in order, with parents.
  static std::vector<std::pair<uint32_t, uint32_t>> vether_deletes(size_t from = 0) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = from; i < hostos_vether_recorded(); i++) {
      int op = -1;
      vether_intf_delete_rec rec{};
      if (hostos_vether_recorded_get(i, &op, &rec, sizeof rec) < 0 || op != HOSTOS_VETHER_OP_DELETE) continue;
      out.emplace_back(rec.ifh, rec.parent_ifh);
    }
    return out;
  }

  // Port creates since log entry `from`: all of them, and the tolerant ones (a replay's take-over).
  static std::pair<size_t, size_t> port_creates(size_t from) {
    std::pair<size_t, size_t> n{0, 0};
    for (size_t i = from; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) != 0 || c.table_id != kL1port || c.oper != HOSTOS_NPUOBJ_CREATE) continue;
      n.first++;
      if (std::string(c.fields).find("create_opt") != std::string::npos) n.second++;
    }
    return n;
  }

  static size_t log_count(int oper) {
    size_t n = 0;
    for (size_t i = 0; i < hostos_npuobj_ctl_log_size(); i++) {
      hostos_npuobj_call c{};
      if (hostos_npuobj_ctl_log_entry(i, &c) == 0 && c.table_id == kL1port && c.oper == oper) n++;
    }
    return n;
  }

  std::vector<hostos_ethea_mp_intf> intfs_;
  bool mac_port_installed_ = false;
};

TEST_F(MainPortReplay, TheHostsCreatesKeepWhatItHoldsAndTheEndSweepsTheRest) {
  hostos_ethea_mp_forget(kC);
  const size_t recorded = hostos_vether_recorded();
  const uint64_t starts = log_count(HOSTOS_NPUOBJ_REPLAY_START), ends = log_count(HOSTOS_NPUOBJ_REPLAY_END);
  const uint64_t server_ends = calls(HOSTOS_VETHER_OP_REPLAY_END);
  const size_t log_from = hostos_npuobj_ctl_log_size();
  ASSERT_EQ(0, hostos_vether_request_replay());
  settle();
  EXPECT_EQ((std::pair<size_t, size_t>{2, 2}), port_creates(log_from));

  // The host created A and B again over their objects: tolerant, no second object.
  std::vector<hostos_ethea_mp_result> results(8);
  ASSERT_EQ(2u, hostos_ethea_mp_replay_results(results.data(), results.size()));
  EXPECT_EQ(0u, results[0].status);
  EXPECT_EQ(0u, results[1].status);
  EXPECT_EQ(2u, hostos_npuobj_ctl_count(kL1port));
  for (uint32_t ifh : {kA, kB}) {
    SCOPED_TRACE(ifh);
    EXPECT_TRUE(l1_present(ifh));
    EXPECT_TRUE(wd_present(ifh));
    EXPECT_TRUE(pidb_present(ifh));
    EXPECT_TRUE(voq_present(ifh));
    EXPECT_TRUE(vether_has(ifh));
  }
  // C is gone everywhere; the server's delete names its parent from the PIDB.
  EXPECT_FALSE(l1_present(kC));
  EXPECT_FALSE(wd_present(kC));
  EXPECT_FALSE(pidb_present(kC));
  EXPECT_FALSE(voq_present(kC));
  EXPECT_FALSE(vether_has(kC));
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{kC, 0x777}}), vether_deletes(recorded));
  // The replay was opened and closed at the store, ended at the server, and the plug-in heard its start and end but
  // no per-interface delete.
  EXPECT_EQ(starts + 1, log_count(HOSTOS_NPUOBJ_REPLAY_START));
  EXPECT_EQ(ends + 1, log_count(HOSTOS_NPUOBJ_REPLAY_END));
  EXPECT_EQ(server_ends + 1, calls(HOSTOS_VETHER_OP_REPLAY_END));
  // The start's own replay began before the plug-in was loaded, and ended after.
  EXPECT_EQ(1u, hostos_ethea_mp_plugin_calls(3));
  EXPECT_EQ(2u, hostos_ethea_mp_plugin_calls(4));
  EXPECT_EQ(0u, hostos_ethea_mp_plugin_calls(2));
}

TEST_F(MainPortReplay, AStaleInterfaceWithoutAUnitKeepsItsPortObjectOnly) {
  fresh(2);  // C's connection id never arrives
  hostos_ethea_mp_forget(kC);
  ASSERT_EQ(0, hostos_vether_request_replay());
  settle();
  EXPECT_TRUE(l1_present(kC));
  EXPECT_FALSE(pidb_present(kC));
  EXPECT_FALSE(voq_present(kC));
  EXPECT_FALSE(vether_has(kC));
}

TEST_F(MainPortReplay, AReplayThatSweepsNothingStillEndsEverywhere) {
  const uint64_t ends = log_count(HOSTOS_NPUOBJ_REPLAY_END), server_ends = calls(HOSTOS_VETHER_OP_REPLAY_END);
  const size_t recorded = hostos_vether_recorded();
  // The MAC-port plug-in asks this time, and the server refuses the end: the others still end.
  ASSERT_EQ(0, hostos_vether_ctl_fail(HOSTOS_VETHER_OP_REPLAY_END, HOSTOS_CTL_ANY, 5, 0, 1));
  ASSERT_EQ(0, hostos_ethea_mp_plugin_replay());
  settle();
  EXPECT_TRUE(vether_deletes(recorded).empty());
  EXPECT_EQ(3u, hostos_npuobj_ctl_count(kL1port));
  EXPECT_EQ(ends + 1, log_count(HOSTOS_NPUOBJ_REPLAY_END));
  EXPECT_EQ(server_ends + 1, calls(HOSTOS_VETHER_OP_REPLAY_END));
  EXPECT_EQ(2u, hostos_ethea_mp_plugin_calls(4));
}

// No listed interface: no tree, so the host's creates are plain creates and nothing is swept.
TEST_F(MainPortReplay, AnEmptyListingBuildsNoTree) {
  hostos_pidb_ctl_script_phy(nullptr, 0, 1);
  const size_t log_from = hostos_npuobj_ctl_log_size();
  ASSERT_EQ(0, hostos_vether_request_replay());
  settle();
  std::vector<hostos_ethea_mp_result> results(8);
  ASSERT_EQ(3u, hostos_ethea_mp_replay_results(results.data(), results.size()));
  EXPECT_EQ((std::pair<size_t, size_t>{3, 0}), port_creates(log_from));
  for (uint32_t ifh : {kA, kB, kC}) EXPECT_TRUE(pidb_present(ifh)) << ifh;
}

// A handle listed twice gets one node: both held interfaces come through the replay, nothing is swept.
TEST_F(MainPortReplay, AHandleListedTwiceIsOneNode) {
  hostos_ethea_mp_forget(kC);
  const uint32_t listed[] = {kA, kB, kA};
  hostos_pidb_ctl_script_phy(listed, 3, 1);
  const size_t recorded = hostos_vether_recorded();
  ASSERT_EQ(0, hostos_vether_request_replay());
  settle();
  EXPECT_TRUE(vether_deletes(recorded).empty());
  EXPECT_TRUE(l1_present(kA));
  EXPECT_TRUE(l1_present(kB));
  std::vector<hostos_ethea_mp_result> results(8);
  ASSERT_EQ(2u, hostos_ethea_mp_replay_results(results.data(), results.size()));
  EXPECT_EQ(0u, results[0].status);
  EXPECT_EQ(0u, results[1].status);
}

// A start whose host never replays leaves its tree; the next start drops it and builds its own.
TEST_F(MainPortReplay, ANewStartDropsTheTreeOfTheLastOne) {
  hostos_ethea_mp_fail_replay(5);
  ASSERT_EQ(0, hostos_vether_request_replay());
  settle();
  hostos_ethea_mp_fail_replay(0);
  hostos_ethea_mp_forget(kB);
  const size_t recorded = hostos_vether_recorded();
  ASSERT_EQ(0, hostos_vether_request_replay());
  settle();
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{kB, 0}}), vether_deletes(recorded));
  EXPECT_TRUE(l1_present(kA));
  EXPECT_FALSE(l1_present(kB));
  EXPECT_TRUE(l1_present(kC));
}

// The three requests of a delete-all, in any order: it runs when the last arrives and deletes at the vether server
// only what lives on the announced NPUs, then replays (the host's creates bring the records back).
TEST_F(MainPortReplay, DeleteAllRunsWhenAllThreeHaveArrivedInAnyOrder) {
  enum { server, resync, mask };
  std::array<int, 3> order = {server, resync, mask};
  do {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    fresh();
    // B lives on NPU 1 as far as its PIDB record says.
    hostos_pidb_entry e{};
    ASSERT_EQ(0, hostos_pidb_get(kB, &e));
    e.info.npu_mask = 2;
    ASSERT_EQ(0, hostos_pidb_put(&e));
    const size_t recorded = hostos_vether_recorded();
    const size_t replays = hostos_ethea_mp_replays();
    for (size_t i = 0; i < 3; i++) {
      ASSERT_TRUE(vether_deletes(recorded).empty()) << "ran after " << i << " of 3";
      const int posted = order[i] == server ? (hostos_vether_request_delete_all() == 0 ? 1 : 0)
                         : order[i] == resync ? hostos_npuobj_ctl_notify(DPA_NOTIFY_RESYNC, 0, 0, "l1port")
                                              : hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 1, "l1port");
      ASSERT_EQ(1, posted);
      settle();
    }
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{kA, 0}, {kC, 0x777}}), vether_deletes(recorded));
    EXPECT_EQ(replays + 1, hostos_ethea_mp_replays());
    for (uint32_t ifh : {kA, kB, kC}) EXPECT_TRUE(vether_has(ifh)) << ifh;  // created again by the replay
  } while (std::next_permutation(order.begin(), order.end()));

  // A start in ISSU role 1 is a resync already: the server and the mask suffice.
  fresh(3, 1);
  const size_t recorded = hostos_vether_recorded();
  ASSERT_EQ(0, hostos_vether_request_delete_all());
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 1, "l1port"));
  settle();
  EXPECT_EQ(3u, vether_deletes(recorded).size());
}

TEST_F(MainPortReplay, DeleteAllNeedsANonZeroMaskAndRunsAgainOnTheNextResync) {
  const size_t recorded = hostos_vether_recorded();
  ASSERT_EQ(0, hostos_vether_request_delete_all());
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_RESYNC, 0, 0, "l1port"));
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 0, "l1port"));
  settle();
  EXPECT_TRUE(vether_deletes(recorded).empty()) << "a mask of 0 never lets it run";
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 1, "l1port"));
  settle();
  EXPECT_EQ(3u, vether_deletes(recorded).size());
  // The server's request and the mask's arrival stay remembered: a resync and a mask run it again.
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_RESYNC, 0, 0, "l1port"));
  settle();
  EXPECT_EQ(3u, vether_deletes(recorded).size()) << "the replay's end cleared the mask";
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 1, "l1port"));
  settle();
  EXPECT_EQ(6u, vether_deletes(recorded).size());
}

// A handle whose PIDB record cannot be read is left at the server; the others of the NPU go, and the replay follows.
TEST_F(MainPortReplay, DeleteAllSkipsAHandleWhoseRecordCannotBeRead) {
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_IFINFO, kB, 5, 0, 1));
  const size_t recorded = hostos_vether_recorded();
  const size_t replays = hostos_ethea_mp_replays();
  ASSERT_EQ(0, hostos_vether_request_delete_all());
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_RESYNC, 0, 0, "l1port"));
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 1, "l1port"));
  settle();
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{kA, 0}, {kC, 0x777}}), vether_deletes(recorded));
  EXPECT_EQ(replays + 1, hostos_ethea_mp_replays());
}

// While an NPU mask is announced (its replay not ended), a port of another NPU gets its port object only.
TEST_F(MainPortReplay, WhileAMaskIsSetPortsOfOtherNpusStopAfterThePortObject) {
  hostos_ethea_mp_fail_replay(5);
  ASSERT_EQ(0, hostos_vether_request_delete_all());
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_RESYNC, 0, 0, "l1port"));
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_MASK, 0, 2, "l1port"));
  settle();
  hostos_ethea_mp_intf d = intf(0x4000, "HundredGigE0_0_0_4");
  hostos_ethea_mp_result out{};
  ASSERT_EQ(0, hostos_ethea_mp_create(&d, 1, 0, &out));
  EXPECT_EQ(0u, out.status);
  EXPECT_TRUE(l1_present(0x4000));
  EXPECT_FALSE(voq_present(0x4000));
  EXPECT_FALSE(pidb_present(0x4000));
  EXPECT_FALSE(vether_has(0x4000));
}

// ---- NPU state ----

class MainPortNpuState : public MainPortReplay {
 protected:
  // The FIA state of each port's notices since the counts in `before`, in port order; -1 for none.
  std::vector<int> states(const std::vector<size_t> &before) {
    std::vector<int> out;
    for (size_t i = 0; i < 3; i++) {
      size_t n = 0;
      hostos_vether_intf_get(intfs_[i].ifh, nullptr, &n, nullptr);
      if (n == before[i]) {
        out.push_back(-1);
        continue;
      }
      uint8_t rec[280] = {};
      hostos_vether_intf_modify_get(intfs_[i].ifh, n - 1, rec);
      eth_intf_ea_plat_port_cfg_type s{};
      std::memcpy(&s, rec + 40, sizeof s);
      uint64_t flags = 0;
      std::memcpy(&flags, rec + 264, 8);
      EXPECT_EQ(uint64_t{ETH_INTF_EA_CHG_FIA_STATE}, flags);
      out.push_back(s.fia_state);
    }
    return out;
  }
  std::vector<size_t> counts() {
    std::vector<size_t> out;
    for (const auto &i : intfs_) {
      size_t n = 0;
      hostos_vether_intf_get(i.ifh, nullptr, &n, nullptr);
      out.push_back(n);
    }
    return out;
  }
  static void port_fia(uint32_t ifh, uint8_t v) {
    ASSERT_EQ(0, hostos_npuobj_ctl_put(kL1port, &ifh, 4, "fia_state", 0, &v, 1));
  }
};

TEST_F(MainPortNpuState, UpAndDownSetTheFabricStateOfEveryPortOfTheNpu) {
  port_fia(kA, 1), port_fia(kB, 0), port_fia(kC, 1);
  struct Row {
    const char *name;
    uint32_t type, npu;
    int role;
    bool reads_role;
    std::vector<int> want;
  };
  const Row rows[] = {
      {"down reads no role", DPA_NOTIFY_NPU_DOWN, 0, 1, false, {0, 0, 0}},
      {"up on role 2", DPA_NOTIFY_NPU_UP, 0, 2, true, {1, 1, 1}},
      {"up takes the port's own", DPA_NOTIFY_NPU_UP, 0, 1, true, {1, 0, 1}},
      {"another NPU", DPA_NOTIFY_NPU_DOWN, 1, 1, false, {-1, -1, -1}},
      {"an id past the NPUs", DPA_NOTIFY_NPU_DOWN, 8, 1, false, {-1, -1, -1}},
      {"an id whose low byte is NPU 0", DPA_NOTIFY_NPU_DOWN, 0x100, 1, false, {-1, -1, -1}},
      {"type 21 only traces", DPA_NOTIFY_21, 0, 1, false, {-1, -1, -1}},
      {"a type the agent does not handle", 99, 0, 1, false, {-1, -1, -1}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    hostos_procmgr_ctl_set_node_role(r.role);
    const std::vector<size_t> before = counts();
    const uint64_t role_reads = hostos_procmgr_ctl_calls(HOSTOS_PROCMGR_OP_NODE_ROLE);
    ASSERT_EQ(1, hostos_npuobj_ctl_notify(r.type, r.npu, 0, "l1port"));
    settle();
    EXPECT_EQ(r.want, states(before));
    EXPECT_EQ(r.reads_role, hostos_procmgr_ctl_calls(HOSTOS_PROCMGR_OP_NODE_ROLE) > role_reads);
  }
}

TEST_F(MainPortNpuState, AFailedRoleQueryEndsTheWalk) {
  ASSERT_EQ(0, hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_NODE_ROLE, HOSTOS_CTL_ANY, 5, 1, 1));
  const std::vector<size_t> before = counts();
  ASSERT_EQ(1, hostos_npuobj_ctl_notify(DPA_NOTIFY_NPU_UP, 0, 0, "l1port"));
  settle();
  const std::vector<int> got = states(before);
  // The walk goes in handle order: A told, B's query fails, C never reached.
  EXPECT_NE(-1, got[0]);
  EXPECT_EQ(-1, got[1]);
  EXPECT_EQ(-1, got[2]);
}

TEST_F(MainPortNpuState, TheExportedNoticeGoesOutEvenWithoutThePidbRecord) {
  auto fn = reinterpret_cast<int (*)(uint32_t, uint8_t)>(hostos_ethea_sym("dpa_vee_fia_update_intf"));
  ASSERT_NE(nullptr, fn);
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_IFINFO, HOSTOS_CTL_ANY, 2, 0, 1));
  struct call {
    int (*fn)(uint32_t, uint8_t);
    int rc;
  } c{fn, -1};
  ASSERT_EQ(0, hostos_ethea_on_host([](void *p) {
              auto *k = static_cast<call *>(p);
              k->rc = k->fn(kB, 1);
            }, &c));
  EXPECT_EQ(0, c.rc);
  size_t n = 0;
  ASSERT_EQ(0, hostos_vether_intf_get(kB, nullptr, &n, nullptr));
  ASSERT_EQ(1u, n);
  uint8_t rec[280] = {};
  ASSERT_EQ(0, hostos_vether_intf_modify_get(kB, 0, rec));
  uint32_t ifh = 0;
  std::memcpy(&ifh, rec, 4);
  EXPECT_EQ(kB, ifh);
  EXPECT_EQ(0u, rec[32]) << "no record, channel 0";
  eth_intf_ea_plat_port_cfg_type zero{}, got{};
  zero.fia_state = 1;
  std::memcpy(&got, rec + 40, sizeof got);
  EXPECT_EQ(0, std::memcmp(&zero, &got, sizeof got)) << "new settings all zero but the state";
}

// ---- Show requests ----

class MainPortShow : public MainPortCreate {
 protected:
  static void install_show(const char *lib) { install_plugin(lib, "libdnx_vether_show.so"); }
};

TEST_F(MainPortShow, RequestsReachThePluginLoadedOnce) {
  install_show(SHOW_PLUGIN);
  ASSERT_EQ(0, hostos_ethea_mp_plugin_script(6, 0x55, 0, -1));
  const unsigned loads = hostos_loader_dlopen_count();
  int req = 0, a4 = 0, a5 = 0;
  for (int i = 0; i < 100; i++) {
    uint32_t result = 0;
    ASSERT_EQ(0, hostos_ethea_mp_oper(0, &req, reinterpret_cast<void *>(2), reinterpret_cast<void *>(3), &a4, &a5,
                                      &result));
    ASSERT_EQ(0x55u, result);
  }
  EXPECT_EQ(loads + 1, hostos_loader_dlopen_count());
  ASSERT_EQ(100u, hostos_ethea_mp_plugin_calls(6));
  void *words[5] = {};
  ASSERT_EQ(static_cast<int64_t>(sizeof words), hostos_ethea_mp_plugin_call_get(6, 99, words, sizeof words));
  EXPECT_EQ(&req, words[0]);
  EXPECT_EQ(HOSTOS_ETHEA_MP_PD_HDL, words[1]);
  EXPECT_EQ(hostos_ethea_host_evm(), words[2]);
  EXPECT_EQ(&a4, words[3]);
  EXPECT_EQ(&a5, words[4]);
  uint32_t result = 0;
  ASSERT_EQ(0, hostos_ethea_mp_oper(1, &req, nullptr, nullptr, &a4, &a5, &result));
  EXPECT_EQ(1u, hostos_ethea_mp_plugin_calls(7));
  EXPECT_EQ(loads + 1, hostos_loader_dlopen_count()) << "the PFC MIB request reuses the handle";
}

TEST_F(MainPortShow, ARequestThePluginCannotServeIsAnsweredWithTheError) {
  int req = 0;
  for (int i = 0; i < 2; i++) {
    uint32_t result = 0;
    ASSERT_EQ(0, hostos_ethea_mp_oper(0, &req, nullptr, nullptr, nullptr, nullptr, &result));
    EXPECT_EQ(kShowUnavailable, result) << "no plug-in";
  }
  install_show(SHOW_PLUGIN_NOPFC);
  uint32_t result = 0;
  ASSERT_EQ(0, hostos_ethea_mp_oper(1, &req, nullptr, nullptr, nullptr, nullptr, &result));
  EXPECT_EQ(kShowUnavailable, result) << "no PFC MIB filler";
  ASSERT_EQ(0, hostos_ethea_mp_oper(0, &req, nullptr, nullptr, nullptr, nullptr, &result));
  EXPECT_EQ(0u, result);
  EXPECT_EQ(1u, hostos_ethea_mp_plugin_calls(6));
  EXPECT_EQ(0u, hostos_ethea_mp_plugin_calls(7));
}

}  // namespace
