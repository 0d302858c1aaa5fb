// Settings changes through the library's exported entry point from a thread of the test while the test's own
// thread runs the main event manager: the lane skip, transceiver disable and enable inline and with workers, the
// firmware-upgrade refusal, the power budget and the tunable module's channel and power.
#include <algorithm>
#include <atomic>
#include <thread>

#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hwinfo_fixture.h"
#include "optics_admin.h"
#include "optics_inventory.h"
#include "optics_lib_table.h"

namespace hwinfotest {
namespace {

constexpr uint64_t kXcvrChanged = 0x40000000ull;

class Settings : public HwInfoTest {
 protected:
  void SetUp() override {
    HwInfoTest::SetUp();
    ctx_->evh = event_manager_create(0, "/dev/optics_driver_0", 22, nullptr);
    ASSERT_NE(nullptr, ctx_->evh);
    ctx_->xcvr_disable_supported = 1;
    table_ = optics_driver_lib_callbacks{};
    optics_driver_lib_callbacks_init(&table_);
    saved_ = g_callbacks;
    g_callbacks = &table_;
  }
  void TearDown() override {
    g_callbacks = saved_;
    event_manager_destroy(ctx_->evh);
    ctx_->evh = nullptr;
    HwInfoTest::TearDown();
  }

  // optics_driver_set_hw_info from another thread; this thread dispatches the main event manager meanwhile.
  int set_from_thread(std::vector<uint32_t> handles, std::vector<optics_hw_settings_rec> recs,
                      std::vector<uint64_t> masks) {
    std::atomic<bool> done{false};
    int rc = -1;
    void *evh = ctx_->evh;
    std::thread caller([&] {
      rc = optics_driver_set_hw_info(static_cast<uint32_t>(handles.size()), handles.data(), recs.data(), masks.data());
      done = true;
      hostos_evm_post(evh, [](void *) {}, nullptr);
    });
    while (!done) hostos_evm_run_one(evh, -1);
    caller.join();
    return rc;
  }
  static optics_hw_settings_rec xcvr(uint32_t disable, uint32_t valid = 1) {
    optics_hw_settings_rec r{};
    r.xcvr_disable_valid = valid;
    r.xcvr_disable = disable;
    return r;
  }
  // What the insertion/removal handling did for configuration requests, in order: the "disabled" (a removal)
  // and "enabled" (an insertion) messages it raises for them, each with the interface it names.
  struct GateCall {
    bool inserted;
    std::string text;
  };
  static std::vector<GateCall> gate_calls() {
    std::vector<GateCall> out;
    for (const porttest::Syslog &l : syslogs()) {
      if (l.mnemonic == "TRANSCEIVER_DISABLED") out.push_back({false, l.text});
      if (l.mnemonic == "TRANSCEIVER_ENABLED") out.push_back({true, l.text});
    }
    return out;
  }
  // The port's restart record as last checkpointed (its transceiver byte), or -1 when never.
  static int checkpointed_disable(const optics_ctx *p) {
    for (size_t i = 0; i < chkpt_ctl_records(0, OPTICS_CHKPT_TBL_RESTART); ++i) {
      uint64_t objid = 0;
      uint32_t key = 0;
      std::vector<uint8_t> buf(4096);
      size_t len = buf.size();
      if (chkpt_ctl_record(0, OPTICS_CHKPT_TBL_RESTART, i, &key, &objid, buf.data(), &len) != 0) continue;
      optics_chkpt_restart_shmem_rec rec{};
      if (objid != p->restart_rec->chkpt_objid || len < sizeof rec) continue;
      memcpy(&rec, buf.data(), sizeof rec);
      if (rec.hdr.type == RESTART_TYPE_SHMEM_DATA && rec.hdr.inst == p->port) return rec.transceiver_disable;
    }
    return -1;
  }

  optics_driver_lib_callbacks table_{};
  optics_driver_lib_callbacks *saved_ = nullptr;
};

TEST_F(Settings, ALaneHandleIsSkippedInBothPasses) {
  make();
  lanes(0, OPTICS_BO_4X25, 4);
  port(0, 0)->optics_type = 765;
  EXPECT_EQ(0, set_from_thread({ifh(0, 1)}, {xcvr(1)}, {kXcvrChanged}));
  size_t skips = 0;
  for (const std::string &l : optest::trace_lines("optics_err")) skips += l == "ctrl 0 port 0: skip hw update " ? 1 : 0;
  EXPECT_EQ(2u, skips);
  EXPECT_EQ(0u, port(0, 0)->restart_rec->transceiver_disable);
  EXPECT_TRUE(gate_calls().empty());
}

TEST_F(Settings, ADisableWithoutWorkersRunsTheRemovalInlineOnce) {
  make();
  optics_ctx *p = port(0, 1);
  ASSERT_EQ(OPTICS_STATE_PRESENT, p->state);
  EXPECT_EQ(0, set_from_thread({ifh(1)}, {xcvr(1)}, {kXcvrChanged}));
  EXPECT_EQ(1u, p->restart_rec->transceiver_disable);
  EXPECT_EQ(1, checkpointed_disable(p));
  EXPECT_EQ(OPTICS_STATE_XCVR_DISABLED, p->state);
  auto g = gate_calls();
  ASSERT_EQ(1u, g.size());
  EXPECT_FALSE(g[0].inserted) << "a removal from configuration";
  EXPECT_NE(std::string::npos, g[0].text.find("/0/1 ")) << g[0].text;
  // The same request again changes nothing.
  EXPECT_EQ(0, set_from_thread({ifh(1)}, {xcvr(1)}, {kXcvrChanged}));
  EXPECT_EQ(1u, gate_calls().size());
  // Enabling brings the module up as if inserted.
  EXPECT_EQ(0, set_from_thread({ifh(1)}, {xcvr(0)}, {kXcvrChanged}));
  EXPECT_EQ(0u, p->restart_rec->transceiver_disable);
  EXPECT_EQ(0, checkpointed_disable(p));
  g = gate_calls();
  ASSERT_EQ(2u, g.size());
  EXPECT_TRUE(g[1].inserted) << "an insertion";
}

TEST_F(Settings, IgnoredDisableRequests) {
  struct Case {
    const char *name;
    uint64_t mask;
    uint32_t valid;
    uint32_t role, supported;
  } cases[] = {
      {"changed bit without the valid word", kXcvrChanged, 0, OPTICS_HA_ROLE_ACTIVE, 1},
      {"valid word without the changed bit", 0x1, 1, OPTICS_HA_ROLE_ACTIVE, 1},
      {"on a standby", kXcvrChanged, 1, OPTICS_HA_ROLE_STANDBY, 1},
      {"platform without transceiver disable", kXcvrChanged, 1, OPTICS_HA_ROLE_ACTIVE, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    syslog_ctl_clear();
    make();
    ctx_->ha_role = c.role;
    ctx_->xcvr_disable_supported = c.supported;
    EXPECT_EQ(0, set_from_thread({ifh(2)}, {xcvr(1, c.valid)}, {c.mask}));
    EXPECT_EQ(0u, port(0, 2)->restart_rec->transceiver_disable);
    EXPECT_EQ(OPTICS_STATE_PRESENT, port(0, 2)->state);
    EXPECT_TRUE(gate_calls().empty());
    ctx_->ha_role = OPTICS_HA_ROLE_ACTIVE;
  }
}

TEST_F(Settings, ADisableDuringAFirmwareUpgradeRaisesTheSyslogAndWaits) {
  ctx_->rack = 0;
  make();
  optics_ctx *p = port(0, 3);
  p->fw_upgrade_in_progress = 1;
  syslog_ctl_clear();
  EXPECT_EQ(0, set_from_thread({ifh(3)}, {xcvr(1)}, {kXcvrChanged}));
  EXPECT_EQ(1u, p->xcvr_disable_pending);
  EXPECT_EQ(0u, p->restart_rec->transceiver_disable);
  EXPECT_EQ(-1, checkpointed_disable(p));
  EXPECT_TRUE(gate_calls().empty());
  const auto logs = syslogs();
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("QDD_TRANS_DISB_FAILED", logs[0].mnemonic);
  EXPECT_EQ(3, logs[0].severity);
  EXPECT_EQ("FW Upgrade is currently running for Optics0/3/0/3.Transceiver Disable config will be delayed until "
            "firmware upgrade completes",
            logs[0].text);
}

// A firmware upgrade resets the module from its own thread while this thread, the main event thread, handles a
// disable of the same port: the configuration only records the disable while the upgrade runs, and the reset
// takes it here once the module is back and carries it out (the thread sanitizer sees every shared field
// touched on this thread only).
TEST_F(Settings, AModuleResetRacingADisableOfThePortCarriesTheDisableOut) {
  ctx_->rack = 0;
  make();
  optics_ctx *p = port(0, 3);
  ASSERT_EQ(OPTICS_STATE_PRESENT, p->state);
  __atomic_store_n(&p->fw_upgrade_in_progress, 1u, __ATOMIC_RELEASE);
  syslog_ctl_clear();
  std::atomic<bool> done{false};
  void *evh = ctx_->evh;
  std::thread upgrade([&] {
    optics_fw_upgrade_module_reset(p, 0);
    done = true;
    hostos_evm_post(evh, [](void *) {}, nullptr);
  });
  uint32_t handle = ifh(3);
  optics_hw_settings_rec rec = xcvr(1);
  uint64_t mask = kXcvrChanged;
  EXPECT_EQ(0, optics_update_hw_info_cb(1, &handle, &rec, &mask));
  while (!done) hostos_evm_run_one(evh, -1);
  upgrade.join();
  __atomic_store_n(&p->fw_upgrade_in_progress, 0u, __ATOMIC_RELEASE);
  EXPECT_EQ(0u, p->xcvr_disable_pending) << "taken by the reset";
  EXPECT_EQ(1u, p->restart_rec->transceiver_disable);
  EXPECT_EQ(OPTICS_STATE_XCVR_DISABLED, p->state);
  std::vector<std::string> mnemonics;
  for (const porttest::Syslog &l : syslogs()) mnemonics.push_back(l.mnemonic);
  EXPECT_EQ(1, std::count(mnemonics.begin(), mnemonics.end(), "QDD_TRANS_DISB_FAILED"));
  const auto g = gate_calls();
  ASSERT_EQ(1u, g.size()) << "one removal for the configuration, after the reset's own";
  EXPECT_FALSE(g[0].inserted);
}

TEST_F(Settings, WorkersPerPortAndThePowerBudget) {
  struct Case {
    const char *name;
    uint32_t pol_factor;
    float max_power;
    uint32_t want_units;
  } cases[] = {
      {"factor 3: ceil(5 x 100 / 3)", 3, 5.9f, 167},
      {"factor 0: the unscaled units, traced", 0, 5.9f, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    syslog_ctl_clear();
    make("threads=1 power_budget=1 pol_factor=" + std::to_string(c.pol_factor));
    for (uint32_t q : {0u, 2u}) {
      hw_id_block b = identity();
      b.max_power = c.max_power;
      set_identity(port(0, q), b);
      // The insertion that an enable runs reads the module's identity from the platform again.
      ASSERT_EQ(0, hostos_card_set_port_blocks(0, q, nullptr, &b, nullptr));
    }
    optics_hw_settings_rec on = xcvr(0);
    // Disabled first (workers), then enabled again: the enable asks for power for both ports.
    EXPECT_EQ(0, set_from_thread({ifh(0), ifh(2)}, {xcvr(1), xcvr(1)}, {kXcvrChanged, kXcvrChanged}));
    EXPECT_EQ(OPTICS_STATE_XCVR_DISABLED, port(0, 0)->state);
    EXPECT_EQ(OPTICS_STATE_XCVR_DISABLED, port(0, 2)->state);
    EXPECT_TRUE(optest::has_trace_line("optics", "Transceiver Cfg thread start for card 0 controller 0 port 2 disable 1"));
    EXPECT_TRUE(optest::has_trace_line("optics", "Transceiver Cfg thread end for card 0 controller 0 port 0 disable 1"));
    EXPECT_EQ(0, set_from_thread({ifh(0), ifh(2)}, {on, on}, {kXcvrChanged, kXcvrChanged}));
    const auto g = gate_calls();
    ASSERT_EQ(4u, g.size());
    EXPECT_TRUE(g[2].inserted && g[3].inserted) << "insertions";
    EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0: power unit factor 0, asking for 500 unscaled units") ==
                (c.pol_factor == 0));
    for (uint32_t q : {0u, 2u})
      EXPECT_TRUE(optest::has_trace_line("optics", "ctrl 0 port " + std::to_string(q) + ": power budget request " +
                                                       std::to_string(c.want_units) + " units"));
  }
}

TEST_F(Settings, ATunableModuleGetsItsChannelAndPower) {
  make("", "hw_update=1");
  optics_ctx *p = port(0, 1);
  p->optics_type = 765;
  optics_hw_settings_rec r{};
  r.channel = 0x10034;  // the low 16 bits are the channel
  r.channel_valid = 1;
  r.tx_power = -150;
  r.tx_power_valid = 1;
  EXPECT_EQ(0, set_from_thread({ifh(1), ifh(2)}, {r, r}, {0, 0}));
  ASSERT_EQ(1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_UPDATE_HW_INFO)) << "only the tunable module";
  hostos_card_call call{};
  for (size_t i = 0; i < hostos_card_log_size(); ++i) {
    hostos_card_log_get(i, &call);
    if (call.kind == HOSTOS_CARD_PORT_OP && call.op == OPTICS_PD_OP_UPDATE_HW_INFO) break;
  }
  EXPECT_EQ(1, call.port);
  EXPECT_EQ(uint64_t{0x34} << 32 | static_cast<uint32_t>(-150), call.arg);
  EXPECT_EQ(uint64_t{1} << 32 | 1u, call.out);
  EXPECT_TRUE(optest::has_trace_line("optics", "update hwinfo ctrl 0 port 1: channel num 65588(valid 1), tx_power -150(valid 1)"));
  EXPECT_TRUE(optest::has_trace_line("optics", "Port 1 hwinfo update sucessful"));
}

// Settings changes, ready names and admin work from three threads on one port: every change runs on the main
// thread, so each caller's last change is what stays, and nothing deadlocks while transceiver workers run.
TEST_F(Settings, ConcurrentCallersEndInTheirSerialOrder) {
  make("threads=1");
  optics_ctx *p = port(0, 1);
  constexpr int kRounds = 20;
  std::atomic<int> running{3};
  void *evh = ctx_->evh;
  auto finish = [&] {
    running--;
    hostos_evm_post(evh, [](void *) {}, nullptr);
  };
  std::thread settings([&] {
    for (int k = 0; k < kRounds; ++k) {
      uint32_t h = ifh(1);
      optics_hw_settings_rec r = xcvr(k % 2 == 0 ? 1 : 0);
      uint64_t m = kXcvrChanged;
      optics_driver_set_hw_info(1, &h, &r, &m);
    }
    finish();
  });
  std::thread names([&] {
    for (int k = 0; k < kRounds; ++k) {
      char n[1][OPTICS_IFNAME_SIZE] = {"Optics0_3_0_1"};
      uint32_t h = ifh(1);  // the same handle: the settings thread keeps finding the port by it
      optics_driver_set_controller_ready_info(1, &h, n);
    }
    finish();
  });
  std::thread admin([&] {
    for (int k = 0; k < kRounds; ++k)
      optics_run_on_main_thread(
          [](void *arg) {
            static_cast<optics_ctx *>(arg)->display_power_mw++;
            return 0;
          },
          p);
    finish();
  });
  while (running.load() > 0) hostos_evm_run_one(evh, -1);
  settings.join();
  names.join();
  admin.join();
  EXPECT_EQ(0u, p->restart_rec->transceiver_disable) << "the last request enabled it";
  EXPECT_EQ(ifh(1), p->ifhandles[0]);
  size_t ready = 0;
  for (const std::string &l : optest::trace_lines("optics"))
    ready += l.rfind("received controller ready for ifname Optics0_3_0_1, ifhandle 0x3010", 0) == 0 ? 1 : 0;
  EXPECT_EQ(static_cast<size_t>(kRounds), ready);
  EXPECT_EQ(static_cast<uint32_t>(kRounds), p->display_power_mw);
}

TEST_F(Settings, RefusedArguments) {
  make();
  uint32_t h = ifh(0);
  uint64_t m = 0;
  optics_hw_settings_rec r{};
  EXPECT_EQ(0, optics_update_hw_info_cb(1, &h, nullptr, &m));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid i/p params in update hw info cb fn"));
  EXPECT_EQ(0, optics_update_hw_info_cb(0, &h, &r, &m));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid count 0 in update hw cb"));
  h = 0x9999;
  EXPECT_EQ(0, optics_update_hw_info_cb(1, &h, &r, &m));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Fetch port number failed err 0xe"));
}

}  // namespace
}  // namespace hwinfotest
