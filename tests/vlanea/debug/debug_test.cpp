// The interface-debug thread: its start, its set-up failures (the process and the plug-in live on), the interface
// dump and the statistics dump read through the database as a show command would, and the two key helpers.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "../unit/vlanea_fixture.h"

namespace {

using vlanea_test::VlaneaTest;

// The trace point's key: 2 in the upper 32 bits and 880 in the lower. The widening to 64 bits has
// to come before the shift, as an int cannot be shifted by 32. Its records carry the failed step
// in word 0 and the error code in word 1.
constexpr uint64_t kSetupFailedPoint = (uint64_t{2} << 32) | 880;

// The count is cumulative, so callers compare it with a value taken earlier and not with a fixed
// number.
uint64_t ready_calls() { return hostos_procmgr_ctl_calls(HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY); }

// Waits until cond holds; the bound only keeps a broken run from hanging (sanitizer builds on a loaded machine are
// slow).
template <class F>
bool eventually(F cond) {
  // The steady clock keeps the bound unaffected by changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the deadline: the thread may have slept past it while the condition became
  // true.
  return cond();
}

// Starting the thread is left out of SetUp so that a test can first fill the databases and arm
// failures, and the thread then meets them from its first step.
class DebugService : public VlaneaTest {
 protected:
  // The base fixture comes first, then the trace, from which the failure tests read their records.
  // 4 is also the category by which printed_prefix filters the printed texts.
  void SetUp() override {
    VlaneaTest::SetUp();
    ASSERT_EQ(0u, dnx_ether_ea_ltrace_init());
    enable_debug({4, 5});
  }

  // The plug-in entry, which starts the debug thread; returns once the thread declared the process ready.
  void start() {
    // Taken before the plug-in entry is called, since the new thread may declare the process ready
    // before that call returns.
    const uint64_t before = ready_calls();
    const eth_ea_plat_ops_type *ops = nullptr;
    ASSERT_EQ(0u, eth_ea_plat_lib_init_7(vlanea_test::record_print, table_, trace_table_, conn_, &ops));
    ops_ = ops;
    // A thread whose set-up failed declares readiness as well, so this wait also ends in the
    // failure tests. Success here says nothing about the debug service being up.
    ASSERT_TRUE(eventually([&] { return ready_calls() == before + 1; }));
  }

  // A get through the database, answered on the debug thread.
  hostos_sysdb_show_result get(const std::string &path) {
    // The request borrows the characters of path, which stay alive because this function waits for
    // the answer before it returns.
    hostos_sysdb_show_req req{HOSTOS_SYSDB_SHOW_GET, path.c_str(), 0, 0, nullptr};
    const uint64_t id = hostos_sysdb_ctl_show(&req);
    hostos_sysdb_show_result r{};
    EXPECT_NE(0u, id);
    // Waits for an answer of either kind. The handler's own result is in r.rc and is left to the
    // caller, because some tests expect it to be non-zero.
    EXPECT_TRUE(eventually([&] { return hostos_sysdb_ctl_show_result(id, &r) == 0 && r.answered != 0; })) << path;
    return r;
  }

  // A text is empty both when the dump had nothing to say and when the request failed, so tests
  // check rc before they read anything into an empty text.
  struct dump {
    int rc = -1;
    std::string l2intf, l2port, l3intf, extlif, pidb, pmdb;
  };
  // Asks for one interface by handle and splits the answer into its six texts, so that a test can
  // compare each source of the dump by itself.
  dump interface(uint32_t ifh) {
    char path[96];
    // The handle is the last part of the path, in hex: 0x1000 ends it with
    // interface_handle/0x1000. The longest path is 54 characters, well within the buffer.
    std::snprintf(path, sizeof path, "/oper/ether_ea_debug/node0/interface_handle/0x%x", ifh);
    const hostos_sysdb_show_result r = get(path);
    dump d;
    d.rc = r.rc;
    // A refused request carries no record to decode, so the result goes back with its code and six
    // empty texts.
    if (r.rc != 0 || r.value == nullptr) return d;
    EXPECT_EQ(SYSDB_EDM_VALUE_BAG, r.kind);
    const struct {
      const char *field;
      std::string *out;
    } texts[] = {{"l2intf_debug_string", &d.l2intf}, {"l2port_debug_string", &d.l2port},
                 {"l3intf_debug_string", &d.l3intf}, {"extlif_debug_string", &d.extlif},
                 {"pidb_debug_string", &d.pidb},     {"pmdb_debug_string", &d.pmdb}};
    // On the heap because of its size: the port-mapper text alone can come close to 20,000,000
    // bytes.
    std::vector<char> buf(r.length + 1);  // no text is longer than the record
    for (const auto &t : texts) {
      const long n =
          hostos_sysdb_ctl_bag_text(r.value, r.length, &interface_debug_dump_bag, t.field, buf.data(), buf.size());
      // ASSERT cannot be used in a function that returns a value, so a field that fails to decode
      // is reported here and its text stays empty.
      EXPECT_GE(n, 0) << t.field;
      if (n >= 0) t.out->assign(buf.data(), static_cast<size_t>(n));
    }
    return d;
  }

  // Set by start() and used afterwards to check that the plug-in still answers. The two arrays
  // below are members too, so that the memory handed to the plug-in outlasts start().
  const eth_ea_plat_ops_type *ops_ = nullptr;
  uint64_t trace_table_[4] = {};
  uint64_t conn_[2] = {};
};

// ---- Start ----

TEST_F(DebugService, StartsOnItsManagerBindsRegistersTheFiveBagsAndDeclaresTheProcessReady) {
  // A fatal failure inside start() leaves just that function; this wrapper is what makes the test
  // stop as well.
  ASSERT_NO_FATAL_FAILURE(start());
  void *evm = hostos_evm_find("/ether_ea_debug");
  ASSERT_NE(nullptr, evm);

  // Room for more than the one expected registration, so a second one shows up in the count. The
  // count is asserted before regs[0] is read.
  hostos_sysdb_edm_info regs[4];
  ASSERT_EQ(1u, hostos_sysdb_ctl_edm_registrations(regs, 4));
  EXPECT_STREQ("/oper/ether_ea_debug/&&/", regs[0].binding_path);
  EXPECT_EQ(16u, regs[0].bind_flags);
  EXPECT_EQ(512u, regs[0].flags);
  EXPECT_EQ(evm, regs[0].evm);
  // Of the three handlers looked at, get is the one provided; list and datalist requests have
  // none.
  EXPECT_NE(nullptr, regs[0].handlers.get);
  EXPECT_EQ(nullptr, regs[0].handlers.list);
  EXPECT_EQ(nullptr, regs[0].handlers.datalist);
  EXPECT_EQ(1, regs[0].active);

  uint32_t group = 0, first_group = 0;
  // The first bag's group is the reference the other four are compared with. Five names in one
  // group count as a single registration, which is why the total checked below is 1 and not 5.
  ASSERT_EQ(1, hostos_sysdb_ctl_bag_registered("interface_debug_dump_bag", &first_group));
  for (const char *name : {"table_entry_bag", "op_entry_bag", "op_stats_info_bag", "interface_debug_stats_dump_bag"}) {
    EXPECT_EQ(1, hostos_sysdb_ctl_bag_registered(name, &group)) << name;
    EXPECT_EQ(first_group, group) << name;
  }
  EXPECT_EQ(1u, hostos_sysdb_ctl_bag_registrations());

  // The answer comes from the debug thread, not from the caller's.
  const hostos_sysdb_show_result r = get("/oper/ether_ea_debug/node0/interface_stats");
  EXPECT_EQ(0, r.rc);
  // Handlers run on the debug thread, so whatever they read is shared with the thread that records
  // it.
  EXPECT_NE(static_cast<uint64_t>(gettid()), r.thread);

  // The unload ends the loop and the provider's binding with it.
  dnx_ether_ea_lib_threads_stop();
  // Stopping joins the thread, so the manager's name can be looked up at once without waiting.
  EXPECT_EQ(nullptr, hostos_evm_find("/ether_ea_debug"));
  // An ended registration stays in the list with active set to 0. Checks for a lost provider must
  // therefore look at active and not at the count.
  ASSERT_EQ(1u, hostos_sysdb_ctl_edm_registrations(regs, 4));
  EXPECT_EQ(0, regs[0].active);
}

// An interrupted block is retried; any other failure of the block ends the loop and the provider with it.
TEST_F(DebugService, LoopRetriesAnInterruptedBlockAndEndsOnAnyOtherFailure) {
  ASSERT_NO_FATAL_FAILURE(start());
  void *evm = hostos_evm_find("/ether_ea_debug");
  ASSERT_NE(nullptr, evm);
  // The failure is keyed by the manager's address, so blocks on other event managers are not
  // touched.
  const uint64_t key = reinterpret_cast<uintptr_t>(evm);
  // The thread waits inside a block already: the first answer wakes it into the interrupted ones.
  ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, key, EINTR, 0, 2));
  // An answered request proves that the loop survived. A loop that ended on EINTR would leave one
  // of these two waiting until the bound.
  EXPECT_EQ(0, get("/oper/ether_ea_debug/node0/interface_stats").rc);
  EXPECT_EQ(0, get("/oper/ether_ea_debug/node0/interface_stats").rc);

  // The thread may be back in its block or still finishing the last answer when the failure is armed: skipping one
  // block and sending one more request makes it answer and then meet the failure either way.
  ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, key, EIO, 1, 1));
  EXPECT_EQ(0, get("/oper/ether_ea_debug/node0/interface_stats").rc);
  // Sent without waiting for its result, because the loop may be gone before it is answered; get()
  // would then wait for the full bound and report a failure.
  const hostos_sysdb_show_req wake{HOSTOS_SYSDB_SHOW_GET, "/oper/ether_ea_debug/node0/interface_stats", 0, 0, nullptr};
  hostos_sysdb_ctl_show(&wake);
  EXPECT_TRUE(eventually([] { return hostos_evm_find("/ether_ea_debug") == nullptr; }));
  hostos_sysdb_edm_info reg{};
  ASSERT_EQ(1u, hostos_sysdb_ctl_edm_registrations(&reg, 1));
  // Waited for separately from the manager's name: this thread may see one of the two disappear
  // before the other.
  EXPECT_TRUE(eventually([&] { return hostos_sysdb_ctl_edm_registrations(&reg, 1) == 1 && reg.active == 0; }));
}

// The type strings are the layout that readers of the data decode by, so a renamed, reordered or
// resized field has to change this table as well. The bags nest: five op_stats of bag 4, each with
// 50 entries of bag 3, each with 7 entries of bag 2, which makes 250 batches and 1,750 table
// timings in one statistics record.
TEST_F(DebugService, TheGettersGiveTheFiveDescriptorsWithTheirTexts) {
  const struct {
    const bag_desc_t *(*getfn)(void);
    const bag_desc_t *desc;
    const char *name;
    const char *named;
  } rows[] = {
      {interface_debug_dump_bag_getfn, &interface_debug_dump_bag, "interface_debug_dump_bag",
       "$1={l2intf_debug_string}s{l2port_debug_string}s{l3intf_debug_string}s{extlif_debug_string}s{pidb_debug_"
       "string}s{pmdb_debug_string}s;"},
      {table_entry_bag_getfn, &table_entry_bag, "table_entry_bag", "$2={table_type}C{processing_time}D{valid}b;"},
      {op_entry_bag_getfn, &op_entry_bag, "op_entry_bag",
       "$3={time_stamp}32x%S{op_type}C{intf_type}C{batch_size}D{processing_time}D{valid}b{table}7A($2);"},
      {op_stats_info_bag_getfn, &op_stats_info_bag, "op_stats_info_bag", "$4={op}50A($3){iter}C;"},
      {interface_debug_stats_dump_bag_getfn, &interface_debug_stats_dump_bag, "interface_debug_stats_dump_bag",
       "$5={op_stats}5A($4){failed_l3intf_creates}D{failed_l3intf_updates}D{failed_l3intf_deletes}D{successful_"
       "l3intf_creates}D{successful_l3intf_updates}D{successful_l3intf_deletes}D{failed_l2port_updates}D{failed_"
       "l2port_creates}D{failed_l2port_deletes}D{successful_l2port_updates}D{successful_l2port_creates}D{successful_"
       "l2port_deletes}D{failed_l2intf_updates}D{failed_l2intf_creates}D{failed_l2intf_deletes}D{successful_l2intf_"
       "updates}D{successful_l2intf_creates}D{successful_l2intf_deletes}D;"},
  };
  for (const auto &r : rows) {
    // Compares addresses: a getter has to hand out the shared descriptor itself, not a copy with
    // the same contents.
    EXPECT_EQ(r.desc, r.getfn()) << r.name;
    EXPECT_STREQ(r.name, r.desc->name);
    EXPECT_STREQ(r.named, r.desc->named_type) << r.name;
  }
}

// ---- Set-up failures ----

// The debug service is lost, nothing else: the thread says why, the process is declared ready, the plug-in works.
class DebugSetupFailure : public DebugService {
 protected:
  // Runs one failed start from beginning to end and checks what is lost and what stays. The caller
  // arms the failure first. Steps, as the tests expect them: 2 is the event manager and 3 is the
  // database set-up, which covers the library, the binding and the bags, so within step 3 the code
  // is what tells the causes apart.
  void expect_lost_service(uint64_t step, uint64_t code) {
    // Records pile up over a test, and the bag test comes through here five times, so the new one
    // is found by comparing with the count before.
    const size_t before = vlanea_test::records_of("ether_ea/error", kSetupFailedPoint).size();
    ASSERT_NO_FATAL_FAILURE(start());
    // The thread ended by itself: the join returns at once.
    dnx_ether_ea_lib_threads_stop();
    const auto recs = vlanea_test::records_of("ether_ea/error", kSetupFailedPoint);
    // Exactly one more record, which makes back() the record of this start and not one left by an
    // earlier round.
    ASSERT_EQ(before + 1, recs.size());
    EXPECT_EQ(step, recs.back().words[0]);
    EXPECT_EQ(code, recs.back().words[1]);
    EXPECT_TRUE(printed_prefix("ether_ea_interface_debug_thread_main: debug service set-up failed"));
    // No provider is left answering for the path.
    hostos_sysdb_edm_info regs[8];
    // The returned count may exceed the array, hence the second bound in the loop. Earlier rounds
    // may have left entries behind, so each one is checked for being inactive instead of expecting
    // an empty list.
    const size_t n = hostos_sysdb_ctl_edm_registrations(regs, 8);
    for (size_t i = 0; i < n && i < 8; ++i) EXPECT_EQ(0, regs[i].active);
    // The plug-in's slots still answer.
    ASSERT_NE(nullptr, ops_);
    uint32_t props = 0;
    EXPECT_EQ(0u, ops_->get_lib_props(nullptr, &props, nullptr, nullptr));
    EXPECT_EQ(0x6Cu, props);
  }
  // Matches the start of the text and ignores the rest, so callers need not know how the step and
  // the code are printed.
  static bool printed_prefix(const std::string &prefix) {
    // The list of prints is filled from the debug thread too, so it is walked under its lock.
    std::lock_guard l(vlanea_test::prints_mu());
    for (const auto &p : vlanea_test::prints())
      if (p.category == 4 && p.text.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

TEST_F(DebugSetupFailure, NoEventManager) {
  // Keyed by the manager's name, so creating any other event manager still works.
  ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("/ether_ea_debug"), ENOMEM, 0, 1));
  expect_lost_service(2, ENOMEM);
  // Without a manager there is nothing to bind with, so not even an inactive registration may
  // appear.
  EXPECT_EQ(0u, hostos_sysdb_ctl_edm_registrations(nullptr, 0));
}

TEST_F(DebugSetupFailure, LibraryAbsentGivesItsCodeAndNoBinding) {
  ASSERT_EQ(0, hostos_sysdb_ctl_set_lib_present(0));
  expect_lost_service(3, CERR_SYSDB_LIB_NOT_PRESENT);
  EXPECT_EQ(0u, hostos_sysdb_ctl_edm_registrations(nullptr, 0));
  char paths[4][HOSTOS_SYSDB_PATH_SIZE];
  // Registrations and bindings are listed separately; a binding left behind would not show in the
  // count above.
  EXPECT_EQ(0u, hostos_sysdb_ctl_bindings(paths, 4));
}

TEST_F(DebugSetupFailure, BindRefused) {
  // The same step as a missing library but with the injected code, which shows that the database's
  // own error reaches the record unchanged.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BIND, hostos_ctl_key_name("/oper/ether_ea_debug/&&/"), EIO, 0, 1));
  expect_lost_service(3, EIO);
  EXPECT_EQ(0u, hostos_sysdb_ctl_edm_registrations(nullptr, 0));
}

// The bags register in their order and the first refusal is the set-up's result: the later ones are not tried.
TEST_F(DebugSetupFailure, EachBagRefusedInTurn) {
  // The order is part of the check: it gives the number of calls expected in each round as well as
  // the names.
  const char *order[] = {"interface_debug_dump_bag", "table_entry_bag", "op_entry_bag", "op_stats_info_bag",
                         "interface_debug_stats_dump_bag"};
  for (uint64_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(order[i]);
    // Read again in each round because the counter keeps growing through the test.
    const uint64_t calls = hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_BAG_REGISTER);
    ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER, hostos_ctl_key_name(order[i]), EBADMSG, 0, 1));
    expect_lost_service(3, EBADMSG);
    // In round i the bags before i are accepted and bag i is refused, which makes i + 1 calls. For
    // op_entry_bag, i = 2, that is two accepted and one refused: 3 calls.
    EXPECT_EQ(calls + i + 1, hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_BAG_REGISTER));
    // Covers the bags accepted earlier in the same round as well: a refusal part-way must not
    // leave some of the five registered.
    for (const char *name : order) EXPECT_EQ(0, hostos_sysdb_ctl_bag_registered(name, nullptr)) << name;
  }
}

TEST_F(DebugService, SetUpWithoutTheLibraryAnswersItsCodeDirectly) {
  // The set-up is called here on the test's own thread with a manager of its own, so its return
  // value can be seen directly and not through a trace record.
  void *evm = event_manager_create(6, "/ether_ea_debug_direct", 0, nullptr);
  ASSERT_NE(nullptr, evm);
  ASSERT_EQ(0, hostos_sysdb_ctl_set_lib_present(0));
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_LIB_NOT_PRESENT), dnx_ether_ea_interface_debug_edm_init(evm));
  // The library is put back before the manager is destroyed, so what follows runs with the
  // database present.
  ASSERT_EQ(0, hostos_sysdb_ctl_set_lib_present(1));
  event_manager_destroy(evm);
}

// ---- Interface dumps ----

struct seeded {
  // The pattern of these helpers: build an object, fill it, create the table entry from it and
  // drop the object. The entry outlives the object, as the later dumps show. Fields left unset
  // matter as well: the inner VLAN, RIF and second TPID are not set here, and the dump prints
  // dashes for them.
  static void l2port(uint32_t ifh, uint64_t mask) {
    dpa_l2port *o = dpa_l2port_ctor();
    ASSERT_NE(nullptr, o);
    dpa_l2port_set_key(o, ifh);
    dpa_l2port_set_pp_port_id(o, 3);
    dpa_l2port_set_bia_mac(o, 0x0011223344aaull);
    dpa_l2port_set_lif(o, 0x4001);
    dpa_l2port_set_sys_port_id(o, 17);
    dpa_l2port_set_npu_mask(o, mask);
    dpa_l2port_set_port_tpid_1(o, 0x8100);
    ASSERT_EQ(0, dpa_l2port_create(o));
    dpa_l2port_dtor(o);
  }
  // Here an unset field does not look the same everywhere: the second TPID and the V6UC port are
  // printed as zeros, the inner VLAN and the match as dashes.
  static void l2intf(uint32_t ifh, uint64_t mask, uint32_t parent) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    ASSERT_NE(nullptr, o);
    dpa_l2intf_set_key(o, ifh);
    dpa_l2intf_set_l2_port_id(o, 5);
    dpa_l2intf_set_gport_lif(o, 0x44001);
    dpa_l2intf_set_gport_id_lif_v4uc(o, 0x44002);
    dpa_l2intf_set_parent_intf(o, parent);
    dpa_l2intf_set_tpid1(o, 0x8100);
    dpa_l2intf_set_npu_mask(o, mask);
    dpa_l2intf_set_intf_id(o, 9);
    dpa_l2intf_set_vsi(o, 300);
    ASSERT_EQ(0, dpa_l2intf_create(o));
    dpa_l2intf_dtor(o);
  }
  // An extended LIF exists once for each NPU, so one interface may need several calls.
  static void extlif(uint32_t ifh, uint32_t npu, uint32_t lif) {
    dpa_extlif *o = dpa_extlif_ctor();
    ASSERT_NE(nullptr, o);
    // The handle goes in the upper half of the key and the NPU in the lower: handle 0x1000 on NPU
    // 1 gives 0x0000100000000001. The handle must be widened before the shift or it would be lost.
    dpa_extlif_set_key(o, (uint64_t{ifh} << 32) | npu);
    dpa_extlif_set_npu_id(o, npu);
    dpa_extlif_set_ifh(o, ifh);
    dpa_extlif_set_lif(o, lif);
    dpa_extlif_set_qos_id(o, 12);
    ASSERT_EQ(0, dpa_extlif_create(o));
    dpa_extlif_dtor(o);
  }
  // IPv4 is the one protocol enabled here, so the dump shows 1 for it and dashes for IPv6 and
  // MPLS.
  static void l3intf(uint32_t ifh) {
    dpa_l3intf *o = dpa_l3intf_ctor();
    ASSERT_NE(nullptr, o);
    dpa_l3intf_set_key(o, ifh);
    // The address is a 48-bit number with the first byte on top, so this one prints as
    // 02:00:00:00:bb:01.
    dpa_l3intf_set_l3a_mac_addr(o, 0x02000000bb01ull);
    dpa_l3intf_set_l3a_ttl(o, 255);
    dpa_l3intf_set_l3a_mtu(o, 1514);
    dpa_l3intf_set_vrf_id(o, 7);
    dpa_l3intf_set_npu_mask(o, 0xff);
    dpa_l3intf_set_l3a_intf_id(o, 0x20);
    dpa_l3intf_set_ipv4_enable(o, 1);
    ASSERT_EQ(0, dpa_l3intf_create(o));
    dpa_l3intf_dtor(o);
  }
  // A mapper record with the fields the dump names (producer byte offsets, as the producer lays them out).
  static dpa_pm_ifh_rec mapper(uint32_t port, uint32_t sub, uint32_t bundle) {
    // Cleared first, so the fields not set below appear as 0 in the dump.
    dpa_pm_ifh_rec r{};
    r.port_key = port;
    r.sub_ifh = sub;
    r.bundle_ifh = bundle;
    r.lif = 0x4001;
    // The producer's offsets are 8 higher than those in this structure, hence the subtraction:
    // producer offset 28 is byte 20 here. Copying bytes avoids alignment trouble when a field is
    // not on its natural boundary.
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(reinterpret_cast<uint8_t *>(&r) + off - 8, &v, 2); };
    auto put32 = [&](size_t off, uint32_t v) { std::memcpy(reinterpret_cast<uint8_t *>(&r) + off - 8, &v, 4); };
    put32(28, 0x77);       // l2_encap
    put32(36, 0x1234);     // xid
    put16(48, 17);         // src_sys_port
    put16(50, 17);         // dst_sys_port
    // Two numbers share this word: 5 | 2 << 10 is 5 + 2048 = 0x805, which the dump takes apart
    // into spa_id 0x5 and spa_member_id 0x2.
    put16(58, 5 | 2 << 10);  // spa id 5, member 2
    put32(68, 0x321);      // node id
    put32(72, 0x800);      // voq
    // The dump prints these bytes without leading zeros, as 0:11:22:33:44:aa, unlike the padded
    // address in the L2 port text.
    const uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0xaa};
    std::memcpy(reinterpret_cast<uint8_t *>(&r) + 76 - 8, mac, 6);
    reinterpret_cast<uint8_t *>(&r)[88 - 8] = 1;  // unit
    reinterpret_cast<uint8_t *>(&r)[91 - 8] = 1;  // high scale
    // The shifts bind tighter than the ors: 1 + 2 + 1600 = 0x643. The dump reads back is_l2 0x1,
    // eth_type 0x1 and outer_vlan 0x64.
    put16(98, 1 | 1 << 1 | 100 << 4);  // L2, eth type 1, outer VLAN 100
    // The inner VLAN starts at bit 4 as well: 200 << 4 | 1 is 0xc81, shown as inner_vlan 0xc8.
    r.sub_word = static_cast<uint16_t>(1 | 200 << 4);
    return r;
  }
  // The interface handle is in the entry's result and not in its key. Callers that add several
  // entries for one interface vary the system port, which gives each entry a key of its own.
  static void punt(uint32_t ifh, uint32_t sysport, uint16_t lif) {
    dpa_pmdb_punt_entry e{};
    e.key = {3, sysport, lif, 0, 0};
    e.result.ifh_a = ifh;
    ASSERT_EQ(0, hostos_portmapper_punt_add(&e));
  }
  // The values set here are fixed so that the expected text can be written out; the flags, the
  // parent and the bundle are what the tests vary.
  static void pidb(uint32_t ifh, uint32_t flags, uint32_t parent, uint32_t bundle) {
    hostos_pidb_entry e{};
    e.info.ifh = ifh;
    dpa_ifinfo_set_port_id(&e.info, 4);
    dpa_ifinfo_set_sys_port_id(&e.info, 17);
    dpa_ifinfo_set_spa_id(&e.info, 5);
    dpa_ifinfo_set_voq(&e.info, 0x800);
    e.info.parent_ifh = parent;
    e.info.bundle_ifh = bundle;
    e.info.lif = 0x4001;
    e.info.intf_type = 1;
    e.info.npu_mask = 0x6;
    e.info.flags = flags;
    ASSERT_EQ(0, hostos_pidb_put(&e));
  }
};

constexpr uint32_t kPort = 0x1000;

// Fills every source a physical L2 port can have and compares the whole texts, so a change to any
// label, column width or number format has to be made here too.
TEST_F(DebugService, PhysicalL2PortDump) {
  seeded::l2port(kPort, 0x6);
  seeded::l2intf(kPort, 0x6, 0);
  // Mask 0x6 has bits 1 and 2 set, so NPU 1 is the one shown. The entry for NPU 2 has another LIF,
  // 0x4002, which would give the choice away if it were picked.
  seeded::extlif(kPort, 1, 0x4001);  // the lowest NPU of the mask
  seeded::extlif(kPort, 2, 0x4002);
  seeded::pidb(kPort, PIDB_IF_PHYSICAL | PIDB_IF_L2 | PIDB_IF_LOCAL, 0, 0);
  const dpa_pm_ifh_rec rec = seeded::mapper(kPort, PM_REC_MAPPED, 0);
  ASSERT_EQ(0, hostos_portmapper_set(kPort, &rec));
  seeded::punt(kPort, 17, 0);
  seeded::punt(kPort, 18, 0);
  ASSERT_NO_FATAL_FAILURE(start());

  const dump d = interface(kPort);
  ASSERT_EQ(0, d.rc);
  // TPID1 is printed in decimal: 0x8100 is 33024.
  EXPECT_EQ(
      "\tIFH                  : 0x00001000\n"
      "\tPPPORT               : 3\n"
      "\tIN_VLAN              : -----\n"
      "\tBIA_MAC              : 00:11:22:33:44:aa\n"
      "\tRIF                  : -----\n"
      "\tLIF                  : 0x00004001\n"
      "\tSYSPORT              : 17\n"
      "\tNPUMASK              : 0x00000006\n"
      "\tTPID1                : 33024\n"
      "\tTPID2                : -----------\n",
      d.l2port);
  EXPECT_EQ(
      "\tIFH                  : 0x00001000\n"
      "\tL2_PORT_ID           : 5\n"
      "\tGPORT_ID_LIF         : 0x00044001\n"
      "\tGPORT_ID_LIF_V4UC    : 0x00044002\n"
      "\tGPORT_ID_LIF_V6UC    : 0x00000000\n"
      "\tPARENT               : 0x00000000\n"
      "\tTPID1                : 33024\n"
      "\tTPID2                : 0\n"
      "\tNPUMASK              : 0x00000006\n"
      "\tINTF_ID              : 9\n"
      "\tVLAN_DOMAIN          : 300\n"
      "\tIN_VLAN              : -----\n"
      "\tMATCH                : ---\n",
      d.l2intf);
  // The LIF is decimal in this text, 16385 for 0x4001, although the L2 port text shows the same
  // number in hex.
  EXPECT_EQ(
      "\tnpu_id               : 1\n"
      "\tIFH                  : 0x00001000\n"
      "\tIFH_TYPE             : ---\n"
      "\tLIF                  : 16385\n"
      "\tQOS_ID               : 12\n"
      "\tPOLICER              : 0\n"
      "\tL2_RW_IV             : 0\n"
      "\tV4_ACL               : 0\n"
      "\tV6_ACL               : 0\n"
      "\tL2_ACL               : 0\n"
      "\tQOS_CONFIG           : 0\n"
      "\tSTATS_ID             : 0\n"
      "\tBVI_QOS_ID           : 0\n",
      d.extlif);
  EXPECT_EQ("", d.l3intf);
  // The parent handle is expected twice because the dump prints it twice. The three flags seeded
  // above are the three lines that say TRUE.
  EXPECT_EQ(
      "\tifinfo->bundle_ifh                       : 0x0\n"
      "\tifinfo->parent_ifh                       : 0x0\n"
      "\tifinfo->local_port_id                    : 4\n"
      "\tifinfo->sys_port_id                      : 17\n"
      "\tifinfo->ilkn_channel                     : 0\n"
      "\tifinfo->spa_id                           : 5\n"
      "\tifinfo->spa_member_id                    : 0\n"
      "\tifinfo->voq                              : 0x800\n"
      "\tifinfo->intf_type                        : 1\n"
      "\tifinfo->rif                              : 0x0\n"
      "\tifinfo->lif                              : 0x4001\n"
      "\tifinfo->local_outlif                     : 0x0\n"
      "\tifinfo->l2_encap                         : 0x0\n"
      "\tifinfo->phy_gport_id                     : 0x0\n"
      "\tifinfo->npu_mask                         : 0x6\n"
      "\tifinfo->virtual_id                       : 0\n"
      "\tifinfo->vlan_id_inner                    : 0\n"
      "\tifinfo->etype                            : 0x0\n"
      "\tifinfo->vlan_q_in_any                    : 0\n"
      "\tifinfo->gport                            : 0x0\n"
      "\tifinfo->parent_ifh                       : 0x0\n"
      "\tifinfo->fgid                             : 0x0\n"
      "\tifinfo->rw_num_tag_psh                   : 0\n"
      "\tifinfo->rw_num_tag_pop                   : 0\n"
      "\tifinfo->rw_outer_etype                   : 0x0\n"
      "\tifinfo->rw_outer_vlan                    : 0\n"
      "\tifinfo->rw_inner_vlan                    : 0\n"
      "\tifinfo->is_bundle_intf                   : FALSE\n"
      "\tifinfo->is_l2_intf                       : TRUE\n"
      "\tifinfo->is_physical_intf                 : TRUE\n"
      "\tifinfo->is_sub_intf                      : FALSE\n"
      "\tifinfo->is_local                         : TRUE\n"
      "\tifinfo->is_bundle_sub_intf               : FALSE\n"
      "\tifinfo->is_default                       : FALSE\n"
      "\tifinfo->is_untagged                      : FALSE\n"
      "\tifinfo->is_priority                      : FALSE\n"
      "\tifinfo->is_member                        : FALSE\n",
      d.pidb);
  // The numbers follow the printf alternate form: zero is a bare 0 and anything else has the 0x
  // prefix. PM_REC_MAPPED shows up as 0xffffffff in the sub_ifh line. The state is Green, and no
  // timestamp line follows it.
  const std::string record =
      "\tpm_info_l->intf_info.port_ifh            : 0x1000\n"
      "\tpm_info_l->intf_info.sub_ifh             : 0xffffffff\n"
      "\tpm_info_l->intf_info.bundle_ifh          : 0\n"
      "\tpm_info_l->intf_info.lif                 : 0x4001\n"
      "\tpm_info_l->intf_info.l2_encap            : 0x77\n"
      "\tpm_info_l->intf_info.phy_gport_id        : 0\n"
      "\tpm_info_l->intf_info.xid                 : 0x1234\n"
      "\tpm_info_l->intf_info.src_sys_port        : 0x11\n"
      "\tpm_info_l->intf_info.dst_sys_port        : 0x11\n"
      "\tpm_info_l->intf_info.local_port_id       : 0\n"
      "\tpm_info_l->intf_info.pp_port_id          : 0\n"
      "\tpm_info_l->intf_info.rif                 : 0\n"
      "\tpm_info_l->intf_info.spa_id              : 0x5\n"
      "\tpm_info_l->intf_info.spa_member_id       : 0x2\n"
      "\tpm_info_l->intf_info.nodeid              : 0x321\n"
      "\tpm_info->is_high_scale                   : TRUE\n"
      "\tpm_info_l->intf_info.un.voq              : 0x800\n"
      "\tpm_info_l->intf_info.ing_mc_id           : 0\n"
      "\tpm_info_l->intf_info.recycle_lif         : 0\n"
      "\tpm_info_l->intf_info.unit                : 0x1\n"
      "\tpm_info->oor_state                       : Green\n"
      "\tpm_info_l->intf_info.oor_yellow_mem_count : 0\n"
      "\tpm_info_l->intf_info.oor_red_mem_count   : 0\n"
      "\tpm_info_l->intf_info.oor_change_count    : 0\n"
      "\tpm_info->src_mac : 0:11:22:33:44:aa\n"
      "\tpm_info->unit_mac : 0:0:0:0:0:0\n"
      "\tpm_info_l->intf_info.is_l2               : 0x1\n"
      "\tpm_info_l->intf_info.eth_type            : 0x1\n"
      "\tpm_info_l->intf_info.outer_vlan          : 0x64\n"
      "\tpm_info_l->intf_info.inner_vlan          : 0xc8\n"
      "\tpm_info_l->ital_info.ifh                 : 0\n"
      "\tpm_info_l->ital_info.vrf_id              : 0\n"
      "\tpm_info->ital_table_id[0][0]             : 0\n"
      "\tpm_info->ital_table_id[0][1]             : 0\n"
      "\tpm_info->ital_table_id[1][0]             : 0\n"
      "\tpm_info->ital_table_id[1][1]             : 0\n";
  // One record text serves three times: each punt entry is followed by the mapper record of the
  // interface, so the entries differ just in the system port of their heading, 17 as 0x11 and 18
  // as 0x12.
  EXPECT_EQ("PUNT Entry[0] : 0x11\n" + record + "PUNT Entry[1] : 0x12\n" + record + "IFH entry : 0x1000\n" + record,
            d.pmdb);
}

TEST_F(DebugService, BviDumpShowsItsL3InterfaceAndRecord) {
  constexpr uint32_t kBvi = 0x2000;
  seeded::l3intf(kBvi);
  // The record is stored under the BVI's handle but names port 0x1000, so the test can tell the
  // handle asked for from the handle inside the record.
  dpa_pm_ifh_rec rec = seeded::mapper(0x1000, PM_REC_MAPPED, 0);
  rec.oor_state = IM_HW_OOR_YELLOW;
  rec.change_count = 2;
  // The timestamp line appears for this Yellow record, while the Green one of the physical port
  // has none.
  rec.oor_timestamp = 1700000000;  // 2023-11-14 22:13:20 UTC
  ASSERT_EQ(0, hostos_portmapper_set(kBvi, &rec));
  ASSERT_NO_FATAL_FAILURE(start());

  const dump d = interface(kBvi);
  ASSERT_EQ(0, d.rc);
  EXPECT_EQ(
      "\tIFH                  : 0x00002000\n"
      "\tMAC                  : 02:00:00:00:bb:01\n"
      "\tTTL                  : 255\n"
      "\tMTU                  : 1514\n"
      "\tPP_PORT              : 0\n"
      "\tVRF                  : 7\n"
      "\tNPU_MASK             : 0x000000ff\n"
      "\tINTF_ID              : 0x00000020\n"
      "\tIPv4                 : 1\n"
      "\tIPv6                 : ---\n"
      "\tMPLS                 : ---\n",
      d.l3intf);
  EXPECT_EQ("", d.l2port);
  EXPECT_EQ("", d.l2intf);
  EXPECT_EQ("", d.extlif);
  EXPECT_EQ("", d.pidb);
  // Position 0 means that the text begins with this heading, so no punt entry comes before it. A
  // missing heading would give npos and fail as well.
  EXPECT_EQ(0u, d.pmdb.find("IFH entry : 0x2000\n\tpm_info_l->intf_info.port_ifh            : 0x1000\n")) << d.pmdb;
  EXPECT_NE(std::string::npos, d.pmdb.find("\tpm_info->oor_state                       : Yellow\n"));
  EXPECT_NE(std::string::npos, d.pmdb.find("\tpm_info->oor_timestamp: 2023.Nov.14 22:13:20\n"));
}

TEST_F(DebugService, L2SubInterfaceOverABundleShowsMembersPlusOnePuntEntriesAndTheReplicationLine) {
  constexpr uint32_t kBundle = 0x3000, kSub = 0x3001;
  dpa_pm_ifh_rec bundle = seeded::mapper(kBundle, PM_REC_MAPPED, kBundle);
  ASSERT_EQ(0, hostos_portmapper_set(kBundle, &bundle));
  for (uint32_t m = 0; m < 3; ++m) {  // three members
    dpa_pm_ifh_rec member = seeded::mapper(0x1100 + m, PM_REC_MAPPED, kBundle);
    // Members are recognised by this mark together with the bundle handle in their record; their
    // number sets how many punt entries the dump shows.
    member.is_member = 1;
    ASSERT_EQ(0, hostos_portmapper_set(0x1100 + m, &member));
  }
  const dpa_pm_ifh_rec sub = seeded::mapper(kBundle, kSub, kBundle);
  ASSERT_EQ(0, hostos_portmapper_set(kSub, &sub));
  // Six entries, with system ports 40 to 45, so that a limit of four visibly drops the last two.
  for (uint32_t k = 0; k < 6; ++k) seeded::punt(kSub, 40 + k, static_cast<uint16_t>(0x50 + k));  // more than 3 + 1
  ASSERT_NO_FATAL_FAILURE(start());

  const dump d = interface(kSub);
  ASSERT_EQ(0, d.rc);
  std::vector<std::string> punts;
  // Collects the heading of each punt entry, up to its line end. Going on from at + 1 steps past
  // the match just taken; without it the loop would find the same one for ever.
  for (size_t at = d.pmdb.find("PUNT Entry["); at != std::string::npos; at = d.pmdb.find("PUNT Entry[", at + 1))
    punts.push_back(d.pmdb.substr(at, d.pmdb.find('\n', at) - at));
  // Three members plus one make four entries, 0x28 to 0x2b; 0x2c and 0x2d were seeded but must not
  // appear.
  EXPECT_EQ((std::vector<std::string>{"PUNT Entry[0] : 0x28", "PUNT Entry[1] : 0x29", "PUNT Entry[2] : 0x2a",
                                      "PUNT Entry[3] : 0x2b"}),
            punts);
  EXPECT_NE(std::string::npos, d.pmdb.find("IFH entry : 0x3001\n"));
  // Searched as one string so that the replication line has to follow the bundle line directly.
  EXPECT_NE(std::string::npos,
            d.pmdb.find("\tpm_info_l->intf_info.bundle_ifh          : 0x3000\n\tpm_info_l->node_repl\n"));
}

TEST_F(DebugService, BundleWithoutMembersShowsNoPuntEntriesAndNoRecord) {
  constexpr uint32_t kBundle = 0x3000;
  const dpa_pm_ifh_rec bundle = seeded::mapper(kBundle, PM_REC_MAPPED, kBundle);
  ASSERT_EQ(0, hostos_portmapper_set(kBundle, &bundle));
  // Present in the punt table on purpose: with no members it has to stay out of the dump, and so
  // does the bundle's own record.
  seeded::punt(kBundle, 40, 0);
  seeded::pidb(kBundle, PIDB_IF_BUNDLE, 0, kBundle);
  ASSERT_NO_FATAL_FAILURE(start());
  const dump d = interface(kBundle);
  ASSERT_EQ(0, d.rc);
  EXPECT_EQ("", d.pmdb);
  // The interface database still answers, so the empty port-mapper text comes from the missing
  // members and not from a failed dump.
  EXPECT_NE(std::string::npos, d.pidb.find("\tifinfo->is_bundle_intf                   : TRUE\n"));
}

TEST_F(DebugService, HandleThatNamesNothingAnswersWithEmptyTexts) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Zero, an arbitrary handle and the all-ones value: an unknown interface is an empty answer and
  // not an error.
  for (uint32_t ifh : {0x0u, 0xdeadu, 0xffffffffu}) {
    SCOPED_TRACE(ifh);
    const dump d = interface(ifh);
    EXPECT_EQ(0, d.rc);
    for (const std::string *t : {&d.l2intf, &d.l2port, &d.l3intf, &d.extlif, &d.pidb, &d.pmdb}) EXPECT_EQ("", *t);
  }
  // A path the tree does not describe, and a handler failure, answer as the database expects.
  EXPECT_NE(0, get("/oper/ether_ea_debug/node0/interface_handle/zz").rc);
  // The bag is encoded even when its six texts are empty, so the failure can be met without
  // seeding the port. The requester gets the database's internal error and not the injected
  // ENOMEM.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_ENCODE, hostos_ctl_key_name("interface_debug_dump_bag"),
                                     ENOMEM, 0, 1));
  EXPECT_EQ(static_cast<int>(CERR_EDM_INTERNAL_ERROR), interface(kPort).rc);
}

// Reads that fail leave their text empty; the dump still answers.
TEST_F(DebugService, FailedReadsLeaveTheirTextsEmpty) {
  // Mask 0x1 makes NPU 0 the lowest, and nothing is seeded for it, which is why the extended LIF
  // text is empty further down without any injected failure.
  seeded::l2port(kPort, 0x1);
  seeded::pidb(kPort, PIDB_IF_PHYSICAL, 0, 0);
  const dpa_pm_ifh_rec rec = seeded::mapper(kPort, PM_REC_MAPPED, 0);
  ASSERT_EQ(0, hostos_portmapper_set(kPort, &rec));
  ASSERT_NO_FATAL_FAILURE(start());
  // Both failures are keyed by the handle and fail one call each. The L2 port text, which has no
  // failure armed, shows that the dump carried on.
  ASSERT_EQ(0, hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_IFH_MAPPER, kPort, EIO, 0, 1));
  ASSERT_EQ(0, hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_IFINFO, kPort, EIO, 0, 1));
  const dump d = interface(kPort);
  EXPECT_EQ(0, d.rc);
  EXPECT_EQ("", d.pmdb);
  EXPECT_EQ("", d.pidb);
  EXPECT_NE("", d.l2port);
  EXPECT_EQ("", d.extlif);  // no extended LIF on NPU 0
}

// ---- Buffer bound ----

// 12,999 members make a sub-interface key count of 13,000, and every entry is shown with the whole record: far more
// than the 20,000,000-byte text holds. The text stops one byte short of the bound (its NUL) and nothing is written
// beyond it (ASan); the dump still answers.
TEST_F(DebugService, PortMapperTextIsCutAtItsBound) {
  // The bound is passed once an entry takes about 1,539 bytes, as 20,000,000 / 13,000 is a little
  // over 1,538. The 36 lines of a record are more than that, so a much shorter record or fewer
  // members would stop this test from reaching the cut.
  constexpr uint32_t kBundle = 0x30000, kSub = 0x30001, kMembers = 12999;
  const dpa_pm_ifh_rec bundle = seeded::mapper(kBundle, PM_REC_MAPPED, kBundle);
  ASSERT_EQ(0, hostos_portmapper_set(kBundle, &bundle));
  for (uint32_t m = 0; m < kMembers; ++m) {
    dpa_pm_ifh_rec member = seeded::mapper(0x40000 + m, PM_REC_MAPPED, kBundle);
    member.is_member = 1;
    ASSERT_EQ(0, hostos_portmapper_set(0x40000 + m, &member));
  }
  const dpa_pm_ifh_rec sub = seeded::mapper(kBundle, kSub, kBundle);
  ASSERT_EQ(0, hostos_portmapper_set(kSub, &sub));
  // One entry more than there are members, so the table can supply the full count of 13,000 and
  // the text is ended by its bound and not by a lack of entries.
  for (uint32_t k = 0; k < kMembers + 1; ++k) seeded::punt(kSub, 1000 + k, 1);
  ASSERT_NO_FATAL_FAILURE(start());
  const dump d = interface(kSub);
  ASSERT_EQ(0, d.rc);
  EXPECT_EQ(sizeof pmdb_info_buffer - 1, d.pmdb.size());
  EXPECT_EQ(0, d.pmdb.compare(0, 21, "PUNT Entry[0] : 0x3e8"));
  // The interface's own record is written after the punt entries, so it is the part that falls
  // beyond the cut.
  EXPECT_EQ(std::string::npos, d.pmdb.find("IFH entry"));
}

// ---- Statistics ----

TEST_F(DebugService, StatisticsDumpCarriesTheRingsAndTheEighteenCounters) {
  // The time stamps in the dump are local time. The zone is set before the thread starts, so the
  // expected text does not depend on the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // A create of 4 physical ports with two timed phases, an update, a delete and a member add.
  const timeval t0{1700000000, 250000}, t1{1700000000, 262000}, t2{1700000001, 0};
  // The order is that of a real batch: clear the operation's table timings, record each phase,
  // then record the batch, which carries the timings gathered so far into its ring entry.
  dnx_ether_ea_clear_table_stats(0);
  dnx_ether_ea_update_table_stats(0, 1, &t0, &t1, 0);
  dnx_ether_ea_update_table_stats(0, 3, &t1, &t2, 0);
  dnx_ether_ea_update_op_stats(0, 1, 4, &t0, &t2);
  // Operation i is given interface type i + 1, so a dump that mixed up the two fields would not
  // pass.
  dnx_ether_ea_update_op_stats(1, 2, 1, &t1, &t2);
  dnx_ether_ea_update_op_stats(2, 3, 2, &t0, &t1);
  dnx_ether_ea_update_op_stats(3, 4, 3, &t1, &t1);
  for (int i = 0; i < 4; ++i) successful_create_l2port_number_update();
  failed_create_l2intf_number_update();
  successful_delete_l3intf_number_update();
  successful_create_fhrp_number_update();  // not part of the show data
  ASSERT_NO_FATAL_FAILURE(start());

  const hostos_sysdb_show_result r = get("/oper/ether_ea_debug/node0/interface_stats");
  ASSERT_EQ(0, r.rc);
  // Large enough for every field: a batch has 6 of its own and 7 * 3 for its tables, 27 in all; 50
  // batches and iter make 1,351, five operations 6,755, and the 18 counters bring it to 6,773.
  std::vector<hostos_sysdb_bag_field> f(20000);
  const long n = hostos_sysdb_ctl_bag_decode(r.value, r.length, &interface_debug_stats_dump_bag, f.data(), f.size());
  ASSERT_GT(n, 0);
  // Looks a field up by its full path in the record. A missing name is reported here, and the null
  // result turns into all ones in num and an empty string in text, so the comparison fails too
  // instead of crashing.
  auto field = [&](const std::string &name) -> const hostos_sysdb_bag_field * {
    for (long i = 0; i < n; ++i)
      if (name == f[static_cast<size_t>(i)].name) return &f[static_cast<size_t>(i)];
    ADD_FAILURE() << "no field " << name;
    return nullptr;
  };
  auto num = [&](const std::string &name) { return field(name) ? field(name)->value : ~0ull; };
  auto text = [&](const std::string &name) { return field(name) ? std::string(field(name)->text) : ""; };

  EXPECT_EQ("Nov 14 22:13:20.250", text("op_stats[0].op[0].time_stamp"));
  EXPECT_EQ(0u, num("op_stats[0].op[0].op_type"));
  EXPECT_EQ(1u, num("op_stats[0].op[0].intf_type"));
  EXPECT_EQ(4u, num("op_stats[0].op[0].batch_size"));
  EXPECT_EQ(750u, num("op_stats[0].op[0].processing_time"));
  EXPECT_EQ(1u, num("op_stats[0].op[0].valid"));
  EXPECT_EQ(1u, num("op_stats[0].op[0].table[1].table_type"));
  EXPECT_EQ(12u, num("op_stats[0].op[0].table[1].processing_time"));
  EXPECT_EQ(1u, num("op_stats[0].op[0].table[1].valid"));
  EXPECT_EQ(738u, num("op_stats[0].op[0].table[3].processing_time"));
  // Table 2 lies between the two that were timed and was not touched, so its entry must not be
  // marked valid.
  EXPECT_EQ(0u, num("op_stats[0].op[0].table[2].valid"));
  // One batch was recorded, so iter is 1 and the slot after the first is still unused.
  EXPECT_EQ(1u, num("op_stats[0].iter"));
  EXPECT_EQ(0u, num("op_stats[0].op[1].valid"));
  const struct {
    int op;
    uint64_t type, size, ms;
  } batches[] = {{1, 2, 1, 738}, {2, 3, 2, 12}, {3, 4, 3, 0}};
  // The last of these batches starts and ends at the same moment: its time is 0 ms and it is valid
  // all the same, so the valid mark and not the time tells a used slot from an empty one.
  for (const auto &b : batches) {
    const std::string e = "op_stats[" + std::to_string(b.op) + "].op[0].";
    EXPECT_EQ(static_cast<uint64_t>(b.op), num(e + "op_type"));
    EXPECT_EQ(b.type, num(e + "intf_type"));
    EXPECT_EQ(b.size, num(e + "batch_size"));
    EXPECT_EQ(b.ms, num(e + "processing_time"));
    EXPECT_EQ(1u, num(e + "valid"));
  }
  EXPECT_EQ(0u, num("op_stats[4].op[0].valid"));
  const struct {
    const char *name;
    uint64_t value;
  } counters[] = {{"successful_l2port_creates", 4}, {"failed_l2intf_creates", 1}, {"successful_l3intf_deletes", 1},
                  {"failed_l3intf_creates", 0},     {"successful_l2intf_deletes", 0}};
  for (const auto &c : counters) EXPECT_EQ(c.value, num(c.name)) << c.name;
  // The eighteen counters end the record, in the bag's order.
  EXPECT_STREQ("failed_l3intf_creates", f[static_cast<size_t>(n - 18)].name);
  EXPECT_STREQ("successful_l2intf_deletes", f[static_cast<size_t>(n - 1)].name);
}

// Batches recorded on the host's thread while the debug thread copies the statistics (TSan watches the pair).
TEST_F(DebugService, BatchesDuringTheStatisticsDump) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Lets the host thread stop early once the dumps are finished; its loop is bounded in any case.
  std::atomic<bool> done{false};
  std::thread host([&] {
    const timeval a{100, 0}, b{100, 5000};
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      // Cycles through the five operations so that each ring is written while it is being copied.
      dnx_ether_ea_clear_table_stats(static_cast<uint32_t>(i % 5));
      dnx_ether_ea_update_table_stats(static_cast<uint32_t>(i % 5), 2, &a, &b, 1);
      dnx_ether_ea_update_op_stats(static_cast<uint32_t>(i % 5), 1, 1, &a, &b);
      successful_create_l2intf_number_update();
    }
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, get("/oper/ether_ea_debug/node0/interface_stats").rc);
  done = true;
  // Joined before the last request, so the counter stands still and can be compared with the dump.
  host.join();
  const hostos_sysdb_show_result r = get("/oper/ether_ea_debug/node0/interface_stats");
  ASSERT_EQ(0, r.rc);
  std::vector<hostos_sysdb_bag_field> f(20000);
  const long n = hostos_sysdb_ctl_bag_decode(r.value, r.length, &interface_debug_stats_dump_bag, f.data(), f.size());
  ASSERT_GT(n, 0);
  // The second field from the end is successful_l2intf_creates. It is compared with the live
  // counter and not with 2000, as the loop may have been cut short.
  EXPECT_EQ(uint64_t{successful_l2intf_creates}, f[static_cast<size_t>(n - 2)].value);
}

// ---- Key helpers ----

TEST(DebugKeys, PuntKeyLayout) {
  // Bit 15 is set by any non-zero kind, bit 14 is the lowest bit of the second argument, and the
  // other 14 bits hold the plain value or low | high << 8. For the second row 0x0a12 plus 0x8000
  // gives 0x8a12; for the last 0xffff is cut to 0x3fff and becomes 0xbfff.
  const struct {
    uint32_t kind, bit, low, high, plain;
    uint16_t key;
  } rows[] = {
      {0, 0, 0xff, 0xff, 0x123, 0x0123},  // plain value, low and high ignored
      {1, 0, 0x12, 0x0a, 0x999, 0x8a12},  // low | high << 8
      {1, 1, 0x01, 0x00, 0, 0xc001},
      {0, 1, 0, 0, 0x3fff, 0x7fff},
      {0, 3, 0, 0, 0xffff, 0x7fff},       // one bit of the field, fourteen of the value
      {5, 0, 0xff, 0xff, 0, 0xbfff},      // any kind flag sets bit 15; high past bit 13 is cut
  };
  for (const auto &r : rows) {
    // Starts from a pattern and not from zero, so a bit that the helper leaves unwritten shows up
    // in the result.
    uint16_t key = 0x5555;
    dpa_pmdb_prep_punt_key(&key, r.kind, r.bit, r.low, r.high, r.plain);
    EXPECT_EQ(r.key, key) << r.kind << " " << r.bit << " " << r.low << " " << r.high << " " << r.plain;
  }
  dpa_pmdb_prep_punt_key(nullptr, 1, 1, 1, 1, 1);  // nothing to write to
}

TEST(DebugKeys, SwapOfTheFirstAndThirdWords) {
  // Bytes 0 and 1 change places with bytes 4 and 5, byte 6 is cleared, and bytes 2, 3 and 7 stay.
  // The result is the old first word with its low byte first: 1, 2 gives 0x0201.
  const struct {
    uint8_t in[8];
    uint8_t out[8];
    uint16_t old;
  } rows[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 3, 4, 1, 2, 0, 8}, 0x0201},
      {{0xff, 0xee, 0, 0, 0, 0, 0xaa, 0xbb}, {0, 0, 0, 0, 0xff, 0xee, 0, 0xbb}, 0xeeff},
      {{0, 0, 9, 9, 0, 0, 0, 0}, {0, 0, 9, 9, 0, 0, 0, 0}, 0},
  };
  for (const auto &r : rows) {
    uint8_t rec[8];
    // The swap works in place, so it is given a copy and the row keeps its input.
    std::memcpy(rec, r.in, 8);
    EXPECT_EQ(r.old, swt_func(rec));
    EXPECT_EQ(0, std::memcmp(rec, r.out, 8));
  }
  EXPECT_EQ(0u, swt_func(nullptr));
}

}  // namespace
