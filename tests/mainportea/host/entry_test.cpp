// libmainportea.so loaded by the main-port host harness: the entry's binding order and its failures, the slots it
// fills, and the MAC-port plug-in it loads from the plug-in folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostos/debug/debug_ctl.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/vether/vether_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos_test.h"
#include "mainportea/mac_port.h"

// The statistics collector stand-in keeps a type registration posted to the statistics thread's manager until that
// manager runs it; an agent unloaded right after its start destroys the manager first, and the job is dropped.
extern "C" const char *__lsan_default_suppressions() { return "leak:scol_register_stats_type\n"; }

namespace {

namespace fs = std::filesystem;

// A record the host pre-fills so that what the agent leaves alone shows.
eth_intf_ea_plat_ops_type prefilled() {
  // The memset gives fields and padding one known pattern, so a record the agent never touched can
  // be compared whole with memcmp. in_init gets 7, which neither outcome of a start writes: the
  // tests below expect 0 after a completed start and 1 after a failed step.
  eth_intf_ea_plat_ops_type o{};
  std::memset(&o, 0x5a, sizeof o);
  o.in_init = 7;
  return o;
}

// Each test calls load(), then start(), and judges the agent by the record start() returns, the
// call counters, the captured debug text and the trace ids. Failure injections and plug-in files
// have to be in place before start(), since the binding and the plug-in load happen there.
class MainPortEntry : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    hostos_ctl_reset_all();
    // Set after the reset, in the order the row loops below repeat, so that the tests can look for
    // the agent's debug text.
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[0], 1);
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[1], 1);
  }
  // The agent is unloaded before the base fixture tears down. The result is ignored because
  // several tests have already unloaded it themselves by this point.
  void TearDown() override {
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }
  // ASSERT_EQ in a helper returns from the helper only. A failed load is recorded, but the calling
  // test still carries on to its next line.
  void load() { ASSERT_EQ(0, hostos_ethea_load(MAINPORTEA_PATH, 0)) << hostos_ethea_last_error(); }
  // Runs the agent's init against a pre-filled record and returns a copy of what the record holds
  // afterwards. In null_mask, 1 withholds the input record and 2 the output record. The init call
  // is expected to return 0 even when the agent fails a step, so success has to be read from
  // in_init.
  eth_intf_ea_plat_ops_type start(uint32_t null_mask = 0) {
    const eth_intf_ea_plat_ops_type pre = prefilled();
    EXPECT_EQ(0, hostos_ethea_mp_init(&pre, null_mask));
    eth_intf_ea_plat_ops_type o{};
    hostos_ethea_mp_ops(&o);
    return o;
  }

  // The plug-in folder under the run directory (0755) with `lib` installed under the MAC-port file name.
  static std::string plugin_dir() {
    // The path is worked out afresh on each call, so it follows a change of HOSTOS_ROOT made
    // during a test.
    char dir[4096];
    EXPECT_EQ(0, hostos_path("/pkg/lib/vether/", dir, sizeof dir));
    return dir;
  }
  // Both modes are set with chmod, so the umask has no say in them. Each call also puts the folder
  // back to 0755, so a test that wants another folder mode must change it after installing.
  static std::string install(const char *lib, const char *as = "libdnx_vether_mac_port.so", mode_t mode = 0755) {
    const std::string dir = plugin_dir();
    fs::create_directories(dir);
    chmod(dir.c_str(), 0755);
    const std::string to = dir + "/" + as;
    fs::copy_file(lib, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
    return to;
  }

  static std::vector<std::string> debug_texts() {
    std::vector<std::string> out;
    for (size_t i = 0; i < debug_ctl_output_count(); i++) {
      char text[512];
      debug_ctl_output(i, text, sizeof text);
      out.emplace_back(text);
    }
    return out;
  }
  // Searches everything captured since the last reset or clear, by substring. A test that must tie
  // a message to one particular call clears the output first.
  static bool printed(const std::string &text) {
    for (const std::string &t : debug_texts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  // The callback is a plain function pointer and the lambda can capture nothing, so the vector
  // travels through the context argument.
  static std::vector<uint64_t> trace_ids(const char *buffer) {
    std::vector<uint64_t> ids;
    ltrace_ctl_records(
        buffer,
        [](const ltrace_show_record *r, void *c) {
          static_cast<std::vector<uint64_t> *>(c)->push_back(r->id);
          return 0;
        },
        &ids);
    return ids;
  }
  // These counters include calls that were made to fail: a bind with an injected failure still
  // counts as 1.
  static uint64_t bind_calls() { return hostos_vether_ctl_calls(HOSTOS_VETHER_OP_BIND); }
  static uint64_t pidb_opens() { return hostos_pidb_ctl_calls(HOSTOS_PIDB_OP_OPEN); }
  static uint64_t qos_registers() { return hostos_qosclient_ctl_calls(HOSTOS_QOSCLIENT_OP_REGISTER); }
  // The operation is a pair, index 0 with the bind operation. The failure table below builds the
  // same pair to inject its fault, so the two must stay in step.
  static uint64_t dpa_binds() { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BIND)); }
};

TEST_F(MainPortEntry, NullRecordsReturnAtOnceWithNothingBoundOrTraced) {
  load();
  for (uint32_t mask : {1u, 2u}) {
    const eth_intf_ea_plat_ops_type o = start(mask);
    const eth_intf_ea_plat_ops_type pre = prefilled();
    EXPECT_EQ(0, std::memcmp(&pre, &o, sizeof o)) << mask;
    EXPECT_TRUE(printed(mask == 1 ? "Null Input Pointer Encountered." : "Null Output Pointer Encountered.")) << mask;
  }
  // Nothing is reset between the two masks, so these zeros cover both calls.
  EXPECT_EQ(0u, hostos_debug_ctl_calls(HOSTOS_DEBUG_OP_REGISTER));
  EXPECT_EQ(0u, hostos_ltrace_ctl_calls(HOSTOS_LTRACE_OP_INIT));
  EXPECT_EQ(0u, bind_calls());
}

TEST_F(MainPortEntry, StartBindsEveryServiceOnTheHostManagerAndFillsTheSlots) {
  load();
  const eth_intf_ea_plat_ops_type o = start();
  const eth_intf_ea_plat_ops_type pre = prefilled();
  EXPECT_EQ(0, o.in_init);
  // host_slot4 still holds the 0x5a fill, which is also what an unwritten slot would hold.
  // Differing from it therefore shows that the agent stored something in the slot.
  for (void *f : {reinterpret_cast<void *>(o.cleanup), reinterpret_cast<void *>(o.intf_create),
                  reinterpret_cast<void *>(o.intf_update), reinterpret_cast<void *>(o.intf_delete),
                  reinterpret_cast<void *>(o.get_oper_data), reinterpret_cast<void *>(o.replay_end),
                  reinterpret_cast<void *>(o.get_pfc_mib_data)})
    EXPECT_TRUE(f != nullptr && f != pre.host_slot4);
  // The host's own three words are left as they were.
  EXPECT_EQ(pre.host_slot4, o.host_slot4);
  EXPECT_EQ(pre.host_slot5, o.host_slot5);
  EXPECT_EQ(pre.host_slot6, o.host_slot6);

  // The handle the host passed in is read back from the agent's own variable, looked up by symbol
  // name.
  EXPECT_EQ(HOSTOS_ETHEA_MP_PD_HDL, *static_cast<void **>(hostos_ethea_sym("vee_pd_hdl")));
  EXPECT_STREQ("dnx_vether_ea", hostos_vether_bound_name());
  EXPECT_EQ(1u, pidb_opens());
  EXPECT_EQ(1, hostos_qosclient_ctl_registered("dnx_vether_ea"));
  EXPECT_EQ(1u, dpa_binds());
  // The getters are looked up by name and called through a cast, so their signature here must
  // match the agent's: no arguments, returning a trace handle.
  for (const char *getter : {"dpa_veea_get_error_ltrace", "dpa_veea_get_eve_ltrace"})
    EXPECT_NE(nullptr, reinterpret_cast<ltrace_handle_t (*)()>(hostos_ethea_sym(getter))()) << getter;
  EXPECT_NE(nullptr, debug_ctl_table("/debug/vether_ea/"));
  EXPECT_TRUE(printed("vEther EA DLL: eth_intf_ea_plat_init "));  // the reporting function and its line lead
  EXPECT_TRUE(printed(" - Vee init enter "));
  EXPECT_TRUE(printed(" - vether ea init completed"));

  // The cleanup slot releases nothing and says so.
  debug_ctl_output_clear();
  // The slot is called through the host harness rather than directly from the test. const_cast is
  // needed only because the context is a void pointer; the lambda just reads the slot.
  ASSERT_EQ(0, hostos_ethea_on_host([](void *p) { static_cast<eth_intf_ea_plat_ops_type *>(p)->cleanup(); },
                                    const_cast<eth_intf_ea_plat_ops_type *>(&o)));
  EXPECT_TRUE(printed("EA Ethernet PD DLL cleanup"));

  // The QoS connection notifier, posted on the agent's manager, traces the state.
  ASSERT_EQ(0, hostos_qosclient_ctl_notify("dnx_vether_ea", 3));
  ASSERT_EQ(0, hostos_ethea_on_host([](void *) {}, nullptr));  // runs after the posted notice
  const std::vector<uint64_t> events = trace_ids("veea/event");
  // The id has 1 in its upper half and the point number in its lower half, here 4294967296 + 10 =
  // 4294967306. It is searched for anywhere in the buffer, so other events may surround it.
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), (1ull << 32) | 10u));
}

// The start runs its steps in a fixed order and stops at the first failure. The slots stay filled,
// so in_init is what tells the host that the start did not complete.
TEST_F(MainPortEntry, AFailingStepStopsTheStartWithItsMessageAndLeavesTheSlotsFilled) {
  struct Row {
    const char *what;
    void (*inject)();
    const char *message;
    uint64_t trace_id;  // 0: none
    uint64_t binds, opens, registers, dpa;
  };
  // Rows follow the binding order, and the four counts encode it: the failing step counts once and
  // the later ones stay at 0. For the QoS row that is 1, 1, 1, 0: bind, open and register were
  // called, the DPA bind was not. Moving a step in the agent means changing these rows.
  const Row rows[] = {
      {"vether bind", [] { hostos_vether_ctl_fail(HOSTOS_VETHER_OP_BIND, HOSTOS_CTL_ANY, 0x4c000011, 0, 1); },
       " -  vether server bind failed ", (1ull << 32) | 3u, 1, 0, 0, 0},
      {"pidb open", [] { hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_OPEN, HOSTOS_CTL_ANY, 0x4c000012, 0, 1); },
       " -  pidb open failed ", (1ull << 32) | 4u, 1, 1, 0, 0},
      {"qos register",
       [] { hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_REGISTER, HOSTOS_CTL_ANY, 0x4c000013, 0, 1); },
       " -  QOS EA register failed ", (1ull << 32) | 5u, 1, 1, 1, 0},
      {"dpa bind",
       [] { hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BIND), HOSTOS_CTL_ANY, 0x4c000014, 0, 1); },
       " -  DPA BIND failed ", (1ull << 32) | 6u, 1, 1, 1, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The expected counts are per row, so the counters must start again from zero. Otherwise the
    // second row would see two binds instead of one.
    hostos_ctl_reset_all();
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[0], 1);
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[1], 1);
    load();
    // Injected after the reset and the load, so the fault meets the start rather than the load.
    r.inject();
    const eth_intf_ea_plat_ops_type o = start();
    EXPECT_EQ(1, o.in_init);
    EXPECT_NE(nullptr, reinterpret_cast<void *>(o.intf_create));
    EXPECT_NE(nullptr, reinterpret_cast<void *>(o.intf_delete));
    EXPECT_TRUE(printed(r.message));
    EXPECT_FALSE(printed("vether ea init completed"));
    EXPECT_EQ(r.binds, bind_calls());
    EXPECT_EQ(r.opens, pidb_opens());
    EXPECT_EQ(r.registers, qos_registers());
    EXPECT_EQ(r.dpa, dpa_binds());
    const std::vector<uint64_t> errors = trace_ids("veea/error");
    EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), r.trace_id));
    ASSERT_EQ(0, hostos_ethea_unload(0));
  }
}

TEST_F(MainPortEntry, RouterType17LeavesThePfcMibSlotToTheHost) {
  // Set before the load, so the value is in place whenever the agent reads it.
  ASSERT_EQ(0, hostos_platform_set("router_type", "17"));
  load();
  const eth_intf_ea_plat_ops_type o = start();
  // The slot still holds the pre-filled pattern, so the agent did not even clear it.
  EXPECT_EQ(prefilled().get_pfc_mib_data, o.get_pfc_mib_data);
  EXPECT_NE(nullptr, reinterpret_cast<void *>(o.get_oper_data));
  EXPECT_EQ(0, o.in_init);
}

TEST_F(MainPortEntry, DebugOrTraceSetUpFailureReportsAndLeavesTheHostRecordAlone) {
  struct Row {
    const char *what;
    void (*inject)();
    const char *syslog_text;
  };
  // The first row fails a debug registration under any key; the second fails only the trace buffer
  // named veea/error. Both come before the first bind, hence the zero bind count below.
  const Row rows[] = {
      {"debug registration",
       [] { hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, HOSTOS_CTL_ANY, ENOMEM, 0, 1); },
       "Failed to register debug flags"},
      {"error buffer",
       [] { hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("veea/error"), ENOSPC, 0, 1); },
       "Failed to initialize ltrace"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_ctl_reset_all();
    load();
    r.inject();
    const eth_intf_ea_plat_ops_type o = start();
    const eth_intf_ea_plat_ops_type pre = prefilled();
    EXPECT_EQ(0, std::memcmp(&pre, &o, sizeof o));  // in_init as the host set it, no slot filled
    EXPECT_EQ(0u, bind_calls());
    bool said = false;
    // The whole log is scanned and one match is enough, so other messages may come before or after
    // it. The debug output is not used here, as this loop does not switch the debug entries on
    // after its reset.
    for (size_t i = 0; i < syslog_ctl_count(); i++) {
      syslog_ctl_msg m{};
      syslog_ctl_get(i, &m);
      said = said || std::strstr(m.text, r.syslog_text) != nullptr;
    }
    EXPECT_TRUE(said);
    ASSERT_EQ(0, hostos_ethea_unload(0));
  }
}

// ---- The MAC-port plug-in ----

TEST_F(MainPortEntry, TheMacPortPluginIsLoadedFromItsFolderAndHandedTheReplayCallback) {
  install(MP_PLUGIN_OK);
  load();
  start();
  // Counter 5 is the plug-in's init call: the init_calls column of the next test is compared with
  // the same counter.
  ASSERT_EQ(1u, hostos_ethea_mp_plugin_calls(5));
  vee_mac_port_in_type in{};
  // The call returns the size of the recorded argument, so equality with sizeof shows that the
  // plug-in and this test agree on the record's size before its fields are read.
  ASSERT_EQ(static_cast<int64_t>(sizeof in), hostos_ethea_mp_plugin_call_get(5, 0, &in, sizeof in));
  EXPECT_NE(nullptr, reinterpret_cast<void *>(in.replay_cb));
  EXPECT_NE(nullptr, in.lib_handle);
  // The plug-in may ask for a replay through what it was given (run on the host thread).
  EXPECT_EQ(0, hostos_ethea_mp_plugin_replay());
}

TEST_F(MainPortEntry, AMissingOrFailingPluginLeavesTheAgentRunning) {
  struct Row {
    const char *lib;  // null: none installed
    size_t init_calls;
    uint64_t error_point;  // 0: no error trace
  };
  // The rows go one stage further each time: no file, a file without the entry (no init call,
  // point 12), an init that is called and fails (point 13), and an init that succeeds but gives
  // null hooks, which is no error. In all four the start must still complete with in_init at 0.
  const Row rows[] = {
      {nullptr, 0, 0},
      {MP_PLUGIN_NOENTRY, 0, (1ull << 32) | 12u},
      {MP_PLUGIN_INITFAIL, 1, (1ull << 32) | 13u},
      {MP_PLUGIN_NULLHOOKS, 1, 0},
  };
  // Kept because the loop points HOSTOS_ROOT at a folder per row; the original is put back at the
  // end, before the base fixture tears down.
  const std::string outer = root();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.lib != nullptr ? r.lib : "none");
    hostos_ethea_unload(0);
    // A run directory per row: a plug-in once loaded stays loaded under its path.
    const std::string own = outer + "/row" + std::to_string(&r - rows);
    // The row's index, from the pointer difference, names the folder: row0 to row3.
    fs::create_directories(own);
    chmod(own.c_str(), 0700);
    // The variable and the root reset come before plugin_dir() and install(), so that both work
    // under this row's folder.
    setenv("HOSTOS_ROOT", own.c_str(), 1);
    hostos_root_reset();
    hostos_ctl_reset_all();
    debug_ctl_set_entry(&dnx_vee_dbg_event_types[1], 1);
    fs::remove_all(plugin_dir());
    if (r.lib != nullptr) install(r.lib);
    load();
    const eth_intf_ea_plat_ops_type o = start();
    EXPECT_EQ(0, o.in_init);
    EXPECT_TRUE(printed(" - vether ea init completed"));
    EXPECT_EQ(r.init_calls, hostos_ethea_mp_plugin_calls(5));
    if (r.error_point != 0) {
      const std::vector<uint64_t> errors = trace_ids("veea/error");
      EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), r.error_point));
    }
    ASSERT_EQ(0, hostos_ethea_unload(0));
  }
  // Without this, later code in the process would go on using the last row's folder as its root.
  setenv("HOSTOS_ROOT", outer.c_str(), 1);
  hostos_root_reset();
}

TEST_F(MainPortEntry, APluginAnyoneCouldHavePlantedIsNeverLoaded) {
  // A group-writable file, and a folder writable by others, are refused.
  install(MP_PLUGIN_OK, "libdnx_vether_mac_port.so", 0775);
  load();
  start();
  // A zero init count is the evidence in all three parts of this test. The message is checked only
  // here, because the later resets are not followed by switching the debug entries on again.
  EXPECT_EQ(0u, hostos_ethea_mp_plugin_calls(5));
  EXPECT_TRUE(printed("refused plug-in"));
  ASSERT_EQ(0, hostos_ethea_unload(0));

  hostos_ctl_reset_all();
  const std::string file = install(MP_PLUGIN_OK);
  // install() has just set the file and the folder to 0755, undoing the 0775 file above, so the
  // folder's mode is now the only thing wrong. It has to be changed after install(), which would
  // otherwise set it back.
  chmod(plugin_dir().c_str(), 0777);
  load();
  start();
  EXPECT_EQ(0u, hostos_ethea_mp_plugin_calls(5));
  ASSERT_EQ(0, hostos_ethea_unload(0));

  // The same base name on the library path or in the working directory is never what gets loaded.
  hostos_ctl_reset_all();
  fs::remove_all(plugin_dir());
  const fs::path elsewhere = fs::path(root()) / "planted";
  fs::create_directories(elsewhere);
  fs::copy_file(MP_PLUGIN_OK, elsewhere / "libdnx_vether_mac_port.so");
  const char *old_path = std::getenv("LD_LIBRARY_PATH");
  // Copied because the setenv below may invalidate the pointer from getenv. After that old_path is
  // only compared with null, to tell a variable that was unset from one that was empty.
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("LD_LIBRARY_PATH", elsewhere.c_str(), 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(elsewhere);
  load();
  start();
  // The working directory and the variable belong to the whole process, so both are restored
  // before the final check and do not carry over into other tests.
  fs::current_path(cwd);
  if (old_path != nullptr)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(0u, hostos_ethea_mp_plugin_calls(5));
}

}  // namespace
