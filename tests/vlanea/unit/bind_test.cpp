// Bind, its steps and their failures, the forwarder connection thread and its notifier, unbind, a second bind, and
// the remote-status slot.
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <cstring>
#include <thread>

#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "bind_fixture.h"
#include "planted_files.h"

namespace {

using vlanea_test::Bind;

TEST_F(Bind, SuccessOpensEveryServiceAndStartsTheForwarderThread) {
  ASSERT_EQ(0u, bind());
  EXPECT_EQ(&dnx_vlan_ea_plat_conn, conn_);
  EXPECT_EQ(evm_, dnx_vlan_ea_plat_conn.evm);
  uint32_t nodeid = 0;
  ASSERT_EQ(0, platform_get_my_nodeid(&nodeid));
  EXPECT_EQ(nodeid, dnx_vlan_ea_plat_conn.nodeid);
  EXPECT_NE(nullptr, dnx_ether_ea_get_eve_ltrace());
  EXPECT_NE(nullptr, g_imc_conn_ctx);

  uint32_t mode = 0;
  void *pidb_evm = nullptr;
  EXPECT_EQ(1u, hostos_pidb_opens(&mode, &pidb_evm));
  EXPECT_EQ(2u, mode);
  EXPECT_EQ(evm_, pidb_evm);

  char name[64] = "";
  void *bound_evm = nullptr;
  ASSERT_EQ(1u, hostos_npuobj_ctl_bindings());
  ASSERT_EQ(0, hostos_npuobj_ctl_binding(0, name, sizeof name, &bound_evm));
  EXPECT_STREQ("VLAN EA", name);
  EXPECT_EQ(evm_, bound_evm);
  uint32_t flags = 0;
  ASSERT_EQ(0, hostos_npuobj_ctl_binding_tables(0, name, sizeof name, &flags));
  EXPECT_STREQ("l3intf", name);  // a distributed platform
  EXPECT_EQ(24u, flags);

  void *pm_evm = nullptr;
  ASSERT_EQ(0, hostos_portmapper_producer(name, sizeof name, &pm_evm));
  EXPECT_STREQ("dnx_vlan_ea", name);
  EXPECT_EQ(evm_, pm_evm);
  EXPECT_EQ(1, hostos_qosclient_ctl_registered("Eth_EA"));

  // VRRP contexts: one zeroed block per NPU of the system.
  EXPECT_EQ(1u, dnx_vrrp_ctx.initialised);
  ASSERT_NE(nullptr, dnx_vrrp_ctx.npu_ctx);
  size_t nonzero = 0;
  for (size_t i = 0; i < 3 * VLANEA_VRRP_CTX_SIZE; i++) nonzero += dnx_vrrp_ctx.npu_ctx[i] != 0;
  EXPECT_EQ(0u, nonzero);
  auto ready = vlanea_test::records_of("ether_ea/event", vlanea::tp::vrrp_ready);
  ASSERT_EQ(1u, ready.size());
  EXPECT_EQ(3u, ready[0].words[0]);

  // The node trace carries the node's name as a string.
  char node_name[32] = "";
  ASSERT_EQ(0, nodeid_to_str_external(nodeid, node_name, sizeof node_name));
  auto node = vlanea_test::records_of("ether_ea/event", vlanea::tp::bind_node);
  ASSERT_EQ(1u, node.size());
  EXPECT_EQ(nodeid, node[0].words[0]);
  EXPECT_EQ(node_name, node[0].strings[1]);
  EXPECT_EQ(1u, vlanea_test::records_of("ether_ea/event", vlanea::tp::bind_trace_ready).size());
  EXPECT_EQ(2, dnx_ether_ea_get_rack());
  EXPECT_TRUE(printed("ether ea trace init completed\n"));

  ASSERT_TRUE(eventually(fwd_registered));
  void *fwd_evm = nullptr;
  hostos_fwd_registered("DNX VLAN EA", &fwd_evm);
  EXPECT_STREQ("/dev/dnx_eth_ea_plat", hostos_evm_name(fwd_evm));

  // The forwarder thread runs with both real-time signals blocked; this (host) thread's mask is unchanged.
  const uint64_t rt = (1ull << (SIGRTMIN + 6 - 1)) | (1ull << (SIGRTMIN + 10 - 1));
  EXPECT_EQ(rt, forwarder_blocked() & rt);
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_EQ(0, sigismember(&own, SIGRTMIN + 6));
  EXPECT_EQ(0, sigismember(&own, SIGRTMIN + 10));
}

TEST_F(Bind, CentralizedPlatformBindsBothTables) {
  ASSERT_EQ(0, hostos_syspro_set("config_get_is_platform_centralized", 1));
  ASSERT_EQ(0u, bind());
  char tables[64] = "";
  ASSERT_EQ(0, hostos_npuobj_ctl_binding_tables(0, tables, sizeof tables, nullptr));
  EXPECT_STREQ("l3intf,l2port", tables);
}

TEST_F(Bind, NullArgumentsFailAfterTheTraceBuffersOpened) {
  EXPECT_EQ(0x4C210400u, dnx_eth_ea_plat_bind(nullptr, &conn_));
  EXPECT_EQ(0x4C210400u, dnx_eth_ea_plat_bind(evm_, nullptr));
  EXPECT_NE(nullptr, dnx_ether_ea_get_error_ltrace());
  EXPECT_EQ(nullptr, conn_);
  EXPECT_TRUE(printed("dnx_eth_ea_plat_bind: Invalid input parm!\n"));
  EXPECT_EQ(0u, hostos_pidb_opens(nullptr, nullptr));
}

struct step_case {
  const char *step;
  void (*arm)();
  uint32_t code;
  uint64_t trace;       // 0: none
  const char *text;     // category-4 print, or null
  uint64_t pidb_opens;  // earlier steps stay: the PIDB was opened when the step comes after it
};

TEST_F(Bind, EachStepsFailureGivesItsCodeAndTraceAndKeepsTheEarlierSteps) {
  const step_case cases[] = {
      {"pidb", [] { hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_OPEN, HOSTOS_CTL_ANY, 22, 0, 1); }, 22,
       vlanea::tp::bind_pidb_failed, "dpa_pidb_ea_open failed rc: 0x16\n", 0},
      {"thread", [] { hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, EAGAIN, 0, 1); }, EAGAIN, 0,
       "Not able to create fwd conn thread, rc:11", 1},
      {"object client",
       [] { hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BIND), HOSTOS_CTL_ANY, EIO, 0, 1); }, EIO,
       vlanea::tp::bind_ofa_failed, nullptr, 1},
      {"producer",
       [] { hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_PRODUCER_INIT, HOSTOS_CTL_ANY, 22, 0, 1); }, 22,
       vlanea::tp::bind_pm_failed, nullptr, 1},
      {"node id",
       [] { hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_my_nodeid"), HOSTOS_CTL_ANY, EIO, 0, 1); },
       EIO, vlanea::tp::bind_nodeid_failed, nullptr, 1},
      {"board type",
       [] {
         hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_hw_board_type"), HOSTOS_CTL_ANY, EIO, 0, 1);
       },
       EIO, vlanea::tp::bind_board_failed, nullptr, 1},
      {"node fields",
       [] { hostos_platform_ctl_fail(hostos_platform_ctl_op("nodeid_extract_fields2"), HOSTOS_CTL_ANY, EIO, 0, 1); },
       EIO, vlanea::tp::bind_fields_failed, nullptr, 1},
      {"qos", [] { hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_REGISTER, HOSTOS_CTL_ANY, 5, 0, 1); }, 5,
       vlanea::tp::bind_qos_failed, nullptr, 1},
      {"interface manager", [] { hostos_im_ctl_fail(HOSTOS_IM_CALL_DB_BIND, HOSTOS_CTL_ANY, 0x409a1000, 0, 1); },
       0x409a1000, 0, nullptr, 1},
  };
  for (const step_case &c : cases) {
    SCOPED_TRACE(c.step);
    // A fresh library life for each case.
    dnx_ether_ea_lib_threads_stop();
    dnx_ether_ea_ltrace_close();
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_platform_set("npus", "3"));
    ASSERT_EQ(0, hostos_syspro_set("config_get_max_num_npus", 3));
    vlanea_test::prints().clear();
    c.arm();
    conn_ = nullptr;
    EXPECT_EQ(c.code, bind());
    EXPECT_EQ(&dnx_vlan_ea_plat_conn, conn_);  // the handle is given before the first service step
    EXPECT_EQ(c.pidb_opens, hostos_pidb_opens(nullptr, nullptr));
    if (c.trace != 0) {
      const char *buffer = "ether_ea/error";
      auto recs = vlanea_test::records_of(buffer, c.trace);
      ASSERT_EQ(1u, recs.size());
      EXPECT_EQ(c.code, recs[0].words[0]);
    }
    if (c.text != nullptr) {
      EXPECT_TRUE(printed(c.text)) << c.text;
    }
    if (c.code != 0x409a1000) {
      EXPECT_EQ(0u, dnx_vrrp_ctx.initialised);
    }
    EXPECT_EQ(nullptr, g_imc_conn_ctx);
    // The next bind goes on from the failed step and succeeds.
    EXPECT_EQ(0u, bind());
    EXPECT_EQ(1u, hostos_pidb_opens(nullptr, nullptr));
    EXPECT_EQ(1u, dnx_vrrp_ctx.initialised);
    imc_db_unbind(g_imc_conn_ctx, 0);
    g_imc_conn_ctx = nullptr;
  }
}

TEST_F(Bind, NodeFieldFailureTracesTheCodeAndTheNodeId) {
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("nodeid_extract_fields2"), HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(static_cast<uint32_t>(EIO), bind());
  auto recs = vlanea_test::records_of("ether_ea/error", vlanea::tp::bind_fields_failed);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(dnx_vlan_ea_plat_conn.nodeid, recs[0].words[1]);
  EXPECT_NE(0u, dnx_vlan_ea_plat_conn.nodeid);
}

TEST_F(Bind, ForwarderEventsSetAndClearTheConnectedFlag) {
  ASSERT_EQ(0u, bind());
  ASSERT_TRUE(eventually(fwd_registered));
  auto flag = [] { return vlanea::fwd_connected().load(); };
  const struct {
    uint32_t event;
    uint32_t before, after;
  } steps[] = {{0x1000, 0, 1}, {0x2000, 1, 0}, {0x1000, 0, 1}, {0x4000, 1, 0}, {0x1000, 0, 1}, {0x8000, 1, 1}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.event);
    ASSERT_EQ(s.before, flag());
    ASSERT_EQ(0, hostos_fwd_deliver("DNX VLAN EA", s.event));
    if (s.before != s.after) {
      EXPECT_TRUE(eventually([&] { return flag() == s.after; }));
    } else {
      // An event the notifier ignores: wait for a marker event behind it, then look.
      ASSERT_EQ(0, hostos_fwd_deliver("DNX VLAN EA", 0x1000));
      EXPECT_TRUE(eventually([] {
        return vlanea_test::records_of("ether_ea/event", vlanea::tp::fwd_connected).size() == 4;
      }));
      EXPECT_EQ(s.after, flag());
    }
  }
  EXPECT_EQ(2u, vlanea_test::records_of("ether_ea/event", vlanea::tp::fwd_disconnected).size());
}

TEST_F(Bind, QosNotifierTracesItsStatus) {
  ASSERT_EQ(0u, bind());
  ASSERT_EQ(0, hostos_qosclient_ctl_notify("Eth_EA", 0x77));
  hostos_evm_run_until_idle(evm_);
  auto recs = vlanea_test::records_of("ether_ea/event", vlanea::tp::qos_conn_status);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(0x77u, recs[0].words[0]);
}

TEST_F(Bind, UnbindAndASecondBindKeepOneForwarderThreadAndTheVrrpState) {
  ASSERT_EQ(0u, bind());
  ASSERT_TRUE(eventually(fwd_registered));
  uint8_t *vrrp = dnx_vrrp_ctx.npu_ctx;
  vrrp[100] = 0xab;  // state a road wrote

  // A second bind while bound: the same handle, nothing started or allocated again.
  eth_ea_plat_conn_h_type again = nullptr;
  ASSERT_EQ(0u, dnx_eth_ea_plat_bind(evm_, &again));
  EXPECT_EQ(conn_, again);

  enable_debug({5});
  EXPECT_EQ(0u, dnx_eth_ea_plat_unbind(&conn_));
  EXPECT_EQ(nullptr, conn_);
  EXPECT_EQ(nullptr, g_imc_conn_ctx);
  EXPECT_EQ(nullptr, dnx_ether_ea_get_error_ltrace());
  EXPECT_EQ(nullptr, dnx_ether_ea_get_info_ltrace());
  EXPECT_EQ(0u, hostos_im_live_connections());
  EXPECT_TRUE(printed("enter dnx_eth_ea_plat_unbind\n"));

  ASSERT_EQ(0u, bind());
  EXPECT_EQ(&dnx_vlan_ea_plat_conn, conn_);
  EXPECT_EQ(vrrp, dnx_vrrp_ctx.npu_ctx);
  EXPECT_EQ(0xab, dnx_vrrp_ctx.npu_ctx[100]);
  EXPECT_NE(nullptr, dnx_ether_ea_get_info_ltrace());
  EXPECT_NE(nullptr, g_imc_conn_ctx);
  EXPECT_EQ(1u, hostos_fwd_ctl_calls(HOSTOS_FWD_OP_REGISTER));
  EXPECT_EQ(1u, hostos_pidb_opens(nullptr, nullptr));
  EXPECT_EQ(1u, hostos_npuobj_ctl_bindings());
  EXPECT_EQ(1, hostos_qosclient_ctl_registered("Eth_EA"));

  // The connection still follows the forwarder.
  ASSERT_EQ(0, hostos_fwd_deliver("DNX VLAN EA", 0x1000));
  EXPECT_TRUE(eventually([] { return vlanea::fwd_connected().load() == 1; }));

  // Unbind without a handle to clear still closes.
  EXPECT_EQ(0u, dnx_eth_ea_plat_unbind(nullptr));
  EXPECT_EQ(nullptr, dnx_ether_ea_get_eve_ltrace());
}

// ---- Trace buffers the agent cannot open, and ones cut short under it ----

std::string buffer_file(const char *name) {
  char path[4096] = {};
  return ltrace_ctl_buffer_path(name, path, sizeof path) == 0 ? path : "";
}

// Something else where the warning buffer goes: the bind goes on without that buffer (without all four when their
// directory is what was planted), says so on standard error and in syslog at error severity or above, and leaves
// what was planted as it was.
TEST_F(Bind, ATraceBufferThatCannotBeOpenedIsSaidAndTheBindGoesOn) {
  namespace fs = std::filesystem;
  const std::string outside = root() + ".outside";
  const std::string path = buffer_file("ether_ea/warn");
  const std::string said = "dnx_ether_ea_ltrace_init: Failed to initiate warning ltrace buffer: ";
  for (const lctest::planted_case &c : lctest::planted_cases()) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": making another user's file needs root\n";
      continue;
    }
    // A fresh library life on a fresh buffer directory.
    dnx_ether_ea_lib_threads_stop();
    dnx_ether_ea_ltrace_close();
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_platform_set("npus", "3"));
    ASSERT_EQ(0, hostos_syspro_set("config_get_max_num_npus", 3));
    std::error_code ec;
    fs::remove_all(fs::path(path).parent_path(), ec);
    fs::remove_all(outside, ec);
    fs::create_directories(outside);
    ASSERT_TRUE(lctest::plant(c.kind, path, outside));
    vlanea_test::prints().clear();

    testing::internal::CaptureStderr();
    const uint32_t rc = bind();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, rc);
    EXPECT_NE(std::string::npos, err.find("ltrace: /tmp/ltrace/ether_ea/warn: not opened: ")) << err;
    bool logged = false;
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m;
      ASSERT_EQ(0, syslog_ctl_get(i, &m));
      if (std::string(m.text).rfind(said, 0) == 0) logged = m.severity <= 3;
    }
    EXPECT_TRUE(logged) << "a line naming the warning buffer at error severity or above";
    EXPECT_EQ(nullptr, dnx_ether_ea_get_warn_ltrace());
    EXPECT_EQ(c.kind == lctest::planted::linked_parent, dnx_ether_ea_get_info_ltrace() == nullptr);
    // Every later step ran.
    EXPECT_EQ(1u, hostos_pidb_opens(nullptr, nullptr));
    EXPECT_EQ(1u, dnx_vrrp_ctx.initialised);
    EXPECT_NE(nullptr, g_imc_conn_ctx);
    EXPECT_EQ("", lctest::untouched(c.kind, path, outside));
    imc_db_unbind(g_imc_conn_ctx, 0);
    g_imc_conn_ctx = nullptr;
  }
  std::error_code ec;
  fs::remove_all(outside, ec);
}

// args: the length the four buffer files are cut to. Binds, cuts the files under the running agent, and has it
// trace: the writes end in a clear error, not SIGBUS; a bind after an unbind maps the files afresh.
LC_CHILD(vlanea_trace_cut_short) {
  hostos_ctl_reset_all();
  if (hostos_platform_set("npus", "3") != 0 || hostos_syspro_set("config_get_max_num_npus", 3) != 0) return 90;
  void *evm = event_manager_create(0, "/dev/vlanea_host", 0, nullptr);
  eth_ea_plat_conn_h_type conn = nullptr;
  if (dnx_eth_ea_plat_bind(evm, &conn) != 0) return 1;
  const off_t at = std::stoll(args.at(0));
  syslog_ctl_clear();
  testing::internal::CaptureStderr();  // the agent's own threads may meet the cut first
  for (const char *b : {"ether_ea/error", "ether_ea/event", "ether_ea/warn", "ether_ea/info"})
    if (truncate(buffer_file(b).c_str(), at) != 0) return 2;
  int untouched = 5;
  // Past the first page of slots, wherever the agent's writes stood.
  for (int i = 0; i < 40; i++) dnx_eth_ea_propagate_remote_status(nullptr, 4, 0x4400, &untouched, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  if (err.find("ltrace: /tmp/ltrace/ether_ea/info: file cut short under the writer; its records are dropped\n") ==
      std::string::npos) {
    fprintf(stderr, "%s", err.c_str());
    return 3;
  }
  bool logged = false;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m;
    if (syslog_ctl_get(i, &m) == 0 && strstr(m.text, "ether_ea/info: file cut short") != nullptr)
      logged = m.severity == 3;
  }
  if (!logged) return 4;
  if (dnx_eth_ea_plat_unbind(&conn) != 0 || dnx_eth_ea_plat_bind(evm, &conn) != 0) return 5;
  dnx_eth_ea_propagate_remote_status(nullptr, 7, 0x4400, &untouched, 2);
  const auto recs = vlanea_test::records_of("ether_ea/info", vlanea::tp::remote_status);
  if (recs.size() != 1 || recs[0].words.at(0) != 7) return 6;
  if (g_imc_conn_ctx != nullptr) imc_db_unbind(g_imc_conn_ctx, 0);
  g_imc_conn_ctx = nullptr;
  dnx_ether_ea_lib_threads_stop();
  dnx_ether_ea_ltrace_close();
  return 0;
}

TEST_F(Bind, TraceFilesCutShortUnderTheAgentEndInAClearErrorNotSigbus) {
  // Empty, inside the header, and after the first page (the agent's next slots lie beyond it).
  for (const char *at : {"0", "64", "4096"}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(0, lctest::run_child("vlanea_trace_cut_short", {at}));
  }
}

TEST_F(Bind, RemoteStatusOnlyTraces) {
  ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  int untouched = 5;
  EXPECT_EQ(0u, dnx_eth_ea_propagate_remote_status(nullptr, 4, 0x4400, &untouched, 2));
  EXPECT_EQ(5, untouched);
  auto recs = vlanea_test::records_of("ether_ea/info", vlanea::tp::remote_status);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ((std::vector<uint64_t>{4, 0x4400, 2}), recs[0].words);
  EXPECT_TRUE(printed("enter dnx_eth_ea_propagate_remote_status\n"));
}

}  // namespace
