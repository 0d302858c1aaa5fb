// libvlanea.so loaded by the Ethernet EA host harness: load and unload hooks, the entry and the slots, called
// on the host's thread as the real host calls them.
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "hostos/debug/debug_ctl.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "hostos_test.h"

namespace {

// Loads the library into the host harness and drives it as a host would: load, call the entry,
// take the operations table it hands back, then call its slots on the host's thread. The tests
// judge the results by return codes, by the text the harness recorded and by the state of the
// simulated debug and forwarder services. The table belongs to the loaded library, so each load
// needs a new entry call and a new fetch of the table.
class Host : public lctest::HostosTest {
 protected:
  // Unloads before the base class tears down, and ignores the result because several tests have
  // already unloaded by then. A test that stops early on an ASSERT still gets its library removed.
  void TearDown() override {
    hostos_ethea_unload(0);
    lctest::HostosTest::TearDown();
  }
  // With 0 the library's load hook runs, with 1 it is skipped. The ASSERT returns from this helper
  // only, so a failed load is recorded but the calling test carries on.
  void load(int no_dllmain = 0) { ASSERT_EQ(0, hostos_ethea_load(VLANEA_PATH, no_dllmain)) << hostos_ethea_last_error(); }

  static std::vector<std::pair<uint64_t, std::string>> prints() {
    std::vector<std::pair<uint64_t, std::string>> out;
    for (size_t i = 0; i < hostos_ethea_prints(); i++) {
      uint64_t cat = 0;
      char text[512];
      hostos_ethea_print_get(i, &cat, text, sizeof text);
      out.emplace_back(cat, text);
    }
    return out;
  }
  static bool printed(uint64_t cat, const std::string &text) {
    for (const auto &p : prints())
      if (p.first == cat && p.second == text) return true;
    return false;
  }

  // Runs a callable on the host thread.
  template <class F>
  static void on_host(F f) {
    // The harness takes a plain function and a context pointer, so a lambda without captures casts
    // the pointer back to the callable. f lives in this frame and callers read their results
    // straight afterwards, so the call has to finish before this returns.
    ASSERT_EQ(0, hostos_ethea_on_host([](void *c) { (*static_cast<F *>(c))(); }, &f));
  }
};

constexpr const char *debug_path = "/debug/dnx_ether_ea_lib/";

TEST_F(Host, LoadRegistersTheDebugEventsAndUnloadInsideDlcloseRemovesThem) {
  // The counter runs on across loads, so the tests compare it with a starting value instead of a
  // fixed number.
  const unsigned inits = hostos_loader_init_count();
  load();
  EXPECT_EQ(inits + 1, hostos_loader_init_count());
  void *fatal = hostos_ethea_sym("_dnx_ether_ea_lib_fatal");
  ASSERT_NE(nullptr, fatal);
  // The address of the fatal event is also the address of the registered table, so that record has
  // to stay first in it.
  EXPECT_EQ(fatal, debug_ctl_table(debug_path));
  EXPECT_STREQ("info", static_cast<const debug_event_rec *>(hostos_ethea_sym("_dnx_ether_ea_lib_info"))->name);
  ASSERT_EQ(0, hostos_ethea_unload(0));
  EXPECT_EQ(nullptr, debug_ctl_table(debug_path));
}

TEST_F(Host, NoDllMainRegistersAndRemovesNothing) {
  const unsigned inits = hostos_loader_init_count();
  load(1);
  EXPECT_EQ(inits, hostos_loader_init_count());
  EXPECT_EQ(nullptr, debug_ctl_table(debug_path));
  // A registration made by someone else stays through an unload with the setting.
  static uint8_t other[192];
  // Puts a foreign table under the library's own path. If the unload below ran the removal hook,
  // this entry would go. The array is static because the registration outlives the test body.
  ASSERT_EQ(0, debug_register(debug_path, other, nullptr, 0, 0, 0, 0));
  ASSERT_EQ(0, hostos_ethea_unload(1));
  EXPECT_EQ(other, debug_ctl_table(debug_path));
}

TEST_F(Host, RegistrationFailuresLeaveTheLibraryWorking) {
  for (int op : {HOSTOS_DEBUG_OP_INIT_EVENT, HOSTOS_DEBUG_OP_REGISTER}) {
    SCOPED_TRACE(op);
    // Fails one step of the registration per pass with ENOMEM. The debug table then stays empty,
    // yet the entry returns 0 and hands over its operations.
    ASSERT_EQ(0, hostos_debug_ctl_fail(op, HOSTOS_CTL_ANY, ENOMEM, 0, 1));
    load();
    EXPECT_EQ(nullptr, debug_ctl_table(debug_path));
    EXPECT_EQ(0u, hostos_ethea_init(0, 0));
    EXPECT_NE(HOSTOS_ETHEA_OPS_UNSET, hostos_ethea_ops());
    ASSERT_EQ(0, hostos_ethea_unload(0));
  }
}

TEST_F(Host, EntryWithANullArgumentInEachPosition) {
  load();
  for (uint32_t i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    // Bit i makes argument i null: 1 for the first, 0x10 for the fifth. The unset marker shows
    // that the entry refused before it wrote the table.
    EXPECT_EQ(0x4C210400u, hostos_ethea_init(1u << i, 0));
    EXPECT_EQ(HOSTOS_ETHEA_OPS_UNSET, hostos_ethea_ops());
  }
}

TEST_F(Host, EntryHandsTheTableAndItsNoOpSlotsAnswer) {
  load();
  // Categories and trace handles are set before the entry because it prints and reads the handles
  // while it runs. The third handle, 9, is the one expected in the periodic buffer variable.
  hostos_ethea_debug_enable(1, 1);
  hostos_ethea_debug_enable(5, 1);
  const uint64_t handles[4] = {7, 8, 9, 10};
  hostos_ethea_set_trace_table(handles);
  ASSERT_EQ(0u, hostos_ethea_init(0, 0));
  const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
  ASSERT_NE(HOSTOS_ETHEA_OPS_UNSET, ops);
  ASSERT_NE(nullptr, ops);
  EXPECT_EQ(nullptr, ops->slot13);
  EXPECT_EQ(nullptr, ops->slot14);
  EXPECT_EQ(nullptr, ops->slot15);
  EXPECT_EQ(9u, *static_cast<uint64_t *>(hostos_ethea_sym("DNX_ETH_TRACE_BUF_PERIODIC")));
  EXPECT_TRUE(printed(5, "eth_ea_plat_lib_init_7: Entered\n"));

  // The codes start at 1 so that a 0 proves the slot returned it. The arguments 11, 12 and 13 must
  // come back unchanged.
  uint32_t rc[3] = {1, 1, 1}, props = 0, props_rc = 1;
  int args[3] = {11, 12, 13};
  on_host([&] {
    rc[0] = ops->mac_acc_entry_add(&args[0], &args[1], &args[2]);
    rc[1] = ops->mac_acc_entry_remove(&args[0], &args[1], &args[2]);
    rc[2] = ops->mac_acc_free_entries_get(&args[0], &args[1], &args[2]);
    props_rc = ops->get_lib_props(nullptr, &props, nullptr, nullptr);
  });
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), std::vector<uint32_t>(rc, rc + 3));
  EXPECT_EQ((std::vector<int>{11, 12, 13}), std::vector<int>(args, args + 3));
  EXPECT_EQ(0u, props_rc);
  EXPECT_EQ(0x6Cu, props);
  EXPECT_TRUE(printed(1, "dnx_eth_ea_plat_get_lib_props: prop 0x6c\n"));
  EXPECT_TRUE(printed(5, "enter dnx_eth_ea_mac_acc_free_entries_get\n"));
}

TEST_F(Host, PrintsOnlyForEnabledCategoriesAndNeverWithALowTable) {
  load();
  hostos_ethea_debug_enable(1, 1);
  ASSERT_EQ(0u, hostos_ethea_init(0, 0));
  const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
  uint32_t props = 0;
  on_host([&] { ops->get_lib_props(nullptr, &props, nullptr, nullptr); });
  for (const auto &p : prints()) EXPECT_EQ(1u, p.first) << p.second;
  EXPECT_EQ(2u, prints().size());

  ASSERT_EQ(0, hostos_ethea_unload(0));
  // Clears the harness between the halves, since the final count of 0 would otherwise include the
  // two prints from the first. The second entry call passes 1 for the low table, and nothing
  // prints even with all 16 categories on.
  hostos_ethea_ctl_reset();
  load();
  for (uint32_t c = 0; c < 16; c++) hostos_ethea_debug_enable(c, 1);
  ASSERT_EQ(0u, hostos_ethea_init(0, 1));
  ops = hostos_ethea_ops();
  on_host([&] { ops->get_lib_props(nullptr, &props, nullptr, nullptr); });
  EXPECT_EQ(0x6Cu, props);
  EXPECT_EQ(0u, hostos_ethea_prints());
}

// Polls for about two seconds at least, then tests once more. It takes a plain function pointer,
// so conditions can't capture locals.
bool eventually(bool (*cond)()) {
  for (int i = 0; i < 2000 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cond();
}

TEST_F(Host, BindOnTheHostThreadFollowsTheForwarderAndASecondBindStartsNothingNew) {
  load();
  ASSERT_EQ(0u, hostos_ethea_init(0, 0));
  const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
  auto *conn_rec = hostos_ethea_sym("dnx_vlan_ea_plat_conn");
  auto *connected = static_cast<const uint32_t *>(hostos_ethea_sym("vlan_ea_fwd_connected"));
  ASSERT_NE(nullptr, connected);

  eth_ea_plat_conn_h_type conn = nullptr;
  uint32_t rc = 1;
  on_host([&] { rc = ops->bind(hostos_ethea_host_evm(), &conn); });
  ASSERT_EQ(0u, rc);
  EXPECT_EQ(conn_rec, conn);
  EXPECT_EQ(1, hostos_qosclient_ctl_registered("Eth_EA"));
  ASSERT_TRUE(eventually([] { return hostos_fwd_registered("DNX VLAN EA", nullptr) == 1; }));

  ASSERT_EQ(0, hostos_fwd_deliver("DNX VLAN EA", 0x1000));
  // Static so that the lambdas without captures can reach it. It is assigned separately to pick up
  // this load's address, and read atomically because another thread changes the flag.
  static const uint32_t *flag;
  flag = connected;
  EXPECT_TRUE(eventually([] { return __atomic_load_n(flag, __ATOMIC_SEQ_CST) == 1; }));

  // Unbind, bind again: the same handle, still one forwarder registration; the flag still follows it.
  on_host([&] { rc = ops->unbind(&conn); });
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(nullptr, conn);
  on_host([&] { rc = ops->bind(hostos_ethea_host_evm(), &conn); });
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(conn_rec, conn);
  // Still one registration after two binds: unbinding clears the caller's handle but leaves the
  // forwarder connection running. Message 0x1000 raised the flag to 1, and 0x4000 must bring it
  // back to 0.
  EXPECT_EQ(1u, hostos_fwd_ctl_calls(HOSTOS_FWD_OP_REGISTER));
  ASSERT_EQ(0, hostos_fwd_deliver("DNX VLAN EA", 0x4000));
  EXPECT_TRUE(eventually([] { return __atomic_load_n(flag, __ATOMIC_SEQ_CST) == 0; }));

  on_host([&] { rc = ops->remote_status(conn, 3, 0x1234, nullptr, 1); });
  EXPECT_EQ(0u, rc);
  // The unload stops the forwarder thread before the library's code goes.
  ASSERT_EQ(0, hostos_ethea_unload(0));
  EXPECT_EQ(ENOENT, hostos_fwd_deliver("DNX VLAN EA", 0x1000));  // its manager is gone with the thread
}

}  // namespace
