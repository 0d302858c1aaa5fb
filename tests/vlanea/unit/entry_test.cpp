// The plug-in entry, its table, the debug gate, the thread starter and the library's debug registration.
#include <signal.h>

#include <cstring>

#include "hostos/debug/debug.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "vlanea_fixture.h"

namespace {

using vlanea_test::VlaneaTest;

// Fixture for the entry tests. The host table `table_` comes from the base class; this class adds
// the other inputs of the entry and a helper that can null out chosen arguments. The four trace
// words differ from one another, so a handle copied into the wrong variable shows up as a wrong
// value.
class Entry : public VlaneaTest {
 protected:
  // Bit i of `null_mask` turns argument i into null and 0 passes them all: `1u << 3` is 8, which
  // nulls `conn_` alone. Bit 4 nulls `out` itself, so the entry then has no way to reach the
  // caller's variable.
  uint32_t call(uint32_t null_mask, const eth_ea_plat_ops_type **out) {
    // `auto *p` binds to function and object pointers alike, and the return type keeps the
    // argument's own type, so one lambda serves all five positions.
    auto pick = [null_mask](int i, auto *p) -> decltype(p) { return (null_mask & (1u << i)) ? nullptr : p; };
    return eth_ea_plat_lib_init_7(pick(0, &vlanea_test::record_print), pick(1, static_cast<void *>(table_)),
                                  pick(2, static_cast<void *>(trace_table_)), pick(3, static_cast<void *>(conn_)),
                                  pick(4, out));
  }
  uint64_t trace_table_[4] = {0xa1, 0xb2, 0xc3, 0xd4};
  uint64_t conn_[2] = {};
  // A non-null marker that is compared but never dereferenced. Starting `out` from it reveals a
  // stray write of null as well as a write of the real table.
  const eth_ea_plat_ops_type *const untouched_ = reinterpret_cast<const eth_ea_plat_ops_type *>(uintptr_t{0x77});
};

TEST_F(Entry, NullArgumentInEachPositionLeavesTheTableButStillReadsTheSlotAndStartsTheDebugThread) {
  ASSERT_EQ(0, hostos_platform_set("slot", "7"));
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    // Ends the thread of the previous round before the ready count is sampled; otherwise a late
    // ready call could be counted in this round.
    dnx_ether_ea_lib_threads_stop();
    const uint64_t ready_before = hostos_procmgr_ctl_calls(HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY);
    const eth_ea_plat_ops_type *out = untouched_;
    EXPECT_EQ(VLANEA_ERR_INVALID_ARG, call(1u << i, &out));
    EXPECT_EQ(untouched_, out);
    EXPECT_EQ(7, dnx_ether_ea_get_slot());
    ASSERT_NE(pthread_t{}, ether_ea_interface_debug_thread);
    dnx_ether_ea_lib_threads_stop();  // the placeholder thread has run to its end
    EXPECT_EQ(ready_before + 1, hostos_procmgr_ctl_calls(HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY));
  }
}

TEST_F(Entry, SuccessGivesTheConstantTableAndCopiesTheTraceHandles) {
  // Element 121 (5 * 24 + 1) is the gate of category 5: records are 24 elements apart and the
  // second element switches printing. The "enter" lines of the no-op slots, checked below, depend
  // on it.
  table_[5 * 24 + 1] = 1;
  const eth_ea_plat_ops_type *out = untouched_;
  ASSERT_EQ(0u, call(0, &out));
  // An ASSERT, because the lines below read through `out`. Comparing addresses shows that the
  // caller gets the constant table itself and not a copy.
  ASSERT_EQ(&dnx_eth_ea_plat_ops, out);
  EXPECT_EQ(0xa1u, DNX_ETH_TRACE_BUF_EVENT);
  EXPECT_EQ(0xb2u, DNX_ETH_TRACE_BUF_DETAIL);
  EXPECT_EQ(0xc3u, DNX_ETH_TRACE_BUF_PERIODIC);
  EXPECT_EQ(0xd4u, DNX_ETH_TRACE_BUF_UNBULKED);
  EXPECT_EQ(nullptr, out->slot13);
  EXPECT_EQ(nullptr, out->slot14);
  EXPECT_EQ(nullptr, out->slot15);
  EXPECT_EQ(&dnx_eth_ea_policy_create_v2, out->policy_create);
  EXPECT_EQ(&dnx_eth_ea_policy_delete_v2, out->policy_delete);
  EXPECT_EQ(&dnx_eth_ea_state_v2, out->state);
  EXPECT_TRUE(printed("eth_ea_plat_lib_init_7: Entered\n"));
  EXPECT_TRUE(printed("eth_ea_plat_lib_init_7: Exiting Process DNX VLAN EA(rc " + std::string(cerr_strerror(0)) +
                      ")\n"));

  // The no-op slots touch nothing they are given.
  uint8_t arg[3][16];
  std::memset(arg, 0x5a, sizeof arg);
  uint8_t copy[3][16];
  std::memcpy(copy, arg, sizeof arg);
  // The list compiles because the three slots share one function type, so one call shape covers
  // them.
  for (eth_ea_mac_acc_fn slot : {out->mac_acc_entry_add, out->mac_acc_entry_remove, out->mac_acc_free_entries_get})
    EXPECT_EQ(0u, slot(arg[0], arg[1], arg[2]));
  EXPECT_EQ(0, std::memcmp(copy, arg, sizeof arg));
  for (const char *name : {"dnx_eth_ea_mac_acc_entry_add", "dnx_eth_ea_mac_acc_entry_remove",
                           "dnx_eth_ea_mac_acc_free_entries_get"})
    EXPECT_TRUE(printed(std::string("enter ") + name + "\n")) << name;

  uint32_t props = 0;
  // The property value comes back through the second argument; the other three may be null.
  EXPECT_EQ(0u, out->get_lib_props(nullptr, &props, nullptr, nullptr));
  EXPECT_EQ(0x6Cu, props);
}

TEST_F(Entry, PrintsFollowTheCategoryRecordsOfTheHostTable) {
  uint32_t props = 0;
  enable_debug({1});
  ASSERT_EQ(0u, dnx_eth_ea_plat_get_lib_props(nullptr, &props, nullptr, nullptr));
  ASSERT_EQ(2u, vlanea_test::prints().size());
  EXPECT_EQ(1u, vlanea_test::prints()[0].category);
  EXPECT_EQ("dnx_eth_ea_plat_get_lib_props: Entered\n", vlanea_test::prints()[0].text);
  EXPECT_EQ("dnx_eth_ea_plat_get_lib_props: prop 0x6c\n", vlanea_test::prints()[1].text);

  // Category 5 only: the property prints stay quiet, the no-op slots print.
  vlanea_test::prints().clear();
  // Closes category 1, which `enable_debug` opened above. The property call then adds nothing, so
  // the single print expected below must come from the no-op slot.
  table_[1 * 24 + 1] = 0;
  table_[5 * 24 + 1] = 7;
  ASSERT_EQ(0u, dnx_eth_ea_plat_get_lib_props(nullptr, &props, nullptr, nullptr));
  ASSERT_EQ(0u, dnx_eth_ea_mac_acc_entry_add(nullptr, nullptr, nullptr));
  ASSERT_EQ(1u, vlanea_test::prints().size());
  EXPECT_EQ(5u, vlanea_test::prints()[0].category);

  // A table below 4096 counts as none; so does a missing print function.
  vlanea_test::prints().clear();
  // 4095 is the highest value still treated as no table. The gate has to refuse it before reading
  // a record, since nothing is mapped there for the test to read.
  dnx_eth_debug_table = reinterpret_cast<void *>(uintptr_t{4095});
  EXPECT_FALSE(dnx_eth_debug_enabled(5));
  dnx_eth_debug_table = reinterpret_cast<void *>(uintptr_t{0x800});
  ASSERT_EQ(0u, dnx_eth_ea_mac_acc_entry_add(nullptr, nullptr, nullptr));
  // Puts the valid table back, with category 5 still open at 7, so the null print function is the
  // one thing left to silence the call.
  dnx_eth_debug_table = table_;
  dnx_eth_debug_fn = nullptr;
  ASSERT_EQ(0u, dnx_eth_ea_mac_acc_entry_add(nullptr, nullptr, nullptr));
  EXPECT_TRUE(vlanea_test::prints().empty());
}

TEST_F(Entry, UnreadableNodeIdGivesSlotMinusOne) {
  ASSERT_EQ(0, hostos_platform_set("slot", "3"));
  const eth_ea_plat_ops_type *out = nullptr;
  ASSERT_EQ(0u, call(0, &out));
  EXPECT_EQ(3, dnx_ether_ea_get_slot());
  EXPECT_EQ(3u, platform_get_my_slot());
  // Reading the slot takes two steps, fetching the node id and extracting its fields, and a
  // failure in either must give the same result.
  for (const char *getter : {"platform_get_my_nodeid", "nodeid_extract_fields2"}) {
    SCOPED_TRACE(getter);
    dnx_ether_ea_lib_threads_stop();
    ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op(getter), HOSTOS_CTL_ANY, EIO, 0, 1));
    // The entry still returns 0 when the slot can't be read; the failure shows in the stored slot,
    // 0xff, the low byte of the 0xffffffff that the direct getter returns.
    ASSERT_EQ(0u, call(0, &out));
    EXPECT_EQ(0xff, dnx_ether_ea_get_slot());
    // Armed afresh for the direct getter, because the entry's own read has used up the first
    // failure.
    ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op(getter), HOSTOS_CTL_ANY, EIO, 0, 1));
    EXPECT_EQ(0xffffffffu, platform_get_my_slot());
  }
}

TEST_F(Entry, DebugThreadThatCannotStartIsTracedAndTheEntryStillSucceeds) {
  // Tracing has to be up before the entry runs, or the error record looked up below would have
  // nowhere to go.
  ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
  ASSERT_EQ(0, hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, EAGAIN, 0, 1));
  // Zeroed first, so the later check proves that a failed create leaves no handle behind.
  ether_ea_interface_debug_thread = 0;
  const eth_ea_plat_ops_type *out = nullptr;
  EXPECT_EQ(0u, call(0, &out));
  EXPECT_EQ(&dnx_eth_ea_plat_ops, out);
  EXPECT_EQ(pthread_t{}, ether_ea_interface_debug_thread);
  const auto recs = vlanea_test::records_of("ether_ea/error", 0x20000015cull);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ((std::vector<uint64_t>{EAGAIN, EAGAIN}), recs[0].words);
}

// The started thread runs with both real-time signals blocked; the caller keeps its own mask.
sigset_t started_mask;
// With a null set, `pthread_sigmask` changes nothing and just reports the current mask, here that
// of the new thread.
void *record_mask(void *) {
  pthread_sigmask(SIG_BLOCK, nullptr, &started_mask);
  return nullptr;
}

TEST_F(Entry, ThreadStarterBlocksTheRealTimeSignalsInTheNewThreadOnly) {
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  // Precondition: if the caller already blocked this signal, the new thread would inherit that and
  // the test would prove nothing.
  ASSERT_EQ(0, sigismember(&before, SIGRTMIN + 6));
  pthread_t id{};
  ASSERT_EQ(0, dnx_ether_ea_thread_create(&id, record_mask));
  // The join must precede the reads of `started_mask`; it orders the thread's write before them,
  // so no lock is needed.
  pthread_join(id, nullptr);
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(1, sigismember(&started_mask, SIGRTMIN + 6));
  EXPECT_EQ(1, sigismember(&started_mask, SIGRTMIN + 10));
  EXPECT_EQ(0, sigismember(&after, SIGRTMIN + 6));
  EXPECT_EQ(0, sigismember(&after, SIGRTMIN + 10));
  // Without a place for the id the thread still starts.
  EXPECT_EQ(0, dnx_ether_ea_thread_create(nullptr, [](void *) -> void * {
              pthread_detach(pthread_self());  // nobody has its id to join it
              return nullptr;
            }));
}

TEST_F(Entry, SignalSetFailureIsFatal) {
  // The statement runs in a child process, so the armed failure and the abort don't reach the
  // other tests. The pattern is matched against the child's error output, here the text of the
  // failed check.
  EXPECT_DEATH(
      {
        hostos_thread_ctl_fail(HOSTOS_THREAD_OP_SIGMASK, HOSTOS_CTL_ANY, EINVAL, 0, -1);
        pthread_t id{};
        dnx_ether_ea_thread_create(&id, record_mask);
      },
      "rc == 0");
}

TEST_F(Entry, DebugRegistrationAndItsFailureCodes) {
  ASSERT_EQ(0u, dnx_ether_ea_lib_debug_init());
  EXPECT_EQ(_dnx_ether_ea_lib_fatal, debug_ctl_table("/debug/dnx_ether_ea_lib/"));
  // The event symbols are raw storage that registration fills in, so they are viewed as
  // `debug_event_rec` to read the name and index.
  const auto *events = reinterpret_cast<const debug_event_rec *>(_dnx_ether_ea_lib_error);
  EXPECT_STREQ("error", events->name);
  EXPECT_EQ(1u, events->index);
  EXPECT_STREQ("info", reinterpret_cast<const debug_event_rec *>(_dnx_ether_ea_lib_info)->name);
  EXPECT_EQ(0u, dnx_ether_ea_lib_debug_cleanup());
  EXPECT_EQ(nullptr, debug_ctl_table("/debug/dnx_ether_ea_lib/"));
  // A second cleanup finds nothing registered and reports that with its own code instead of
  // succeeding quietly.
  EXPECT_EQ(VLANEA_ERR_DEBUG_CLEANUP, dnx_ether_ea_lib_debug_cleanup());

  ASSERT_EQ(0, hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_INIT_EVENT, HOSTOS_CTL_ANY, ENOMEM, 1, 1));
  EXPECT_EQ(VLANEA_ERR_DEBUG_EVENT, dnx_ether_ea_lib_debug_init());
  // An init that fails at an event must not leave its table registered.
  EXPECT_EQ(nullptr, debug_ctl_table("/debug/dnx_ether_ea_lib/"));
  ASSERT_EQ(0, hostos_debug_ctl_fail(HOSTOS_DEBUG_OP_REGISTER, HOSTOS_CTL_ANY, ENOMEM, 0, 1));
  EXPECT_EQ(VLANEA_ERR_DEBUG_REGISTER, dnx_ether_ea_lib_debug_init());
}

}  // namespace
