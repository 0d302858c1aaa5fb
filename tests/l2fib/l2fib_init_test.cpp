// The bridging service's init as the core runs it: the core driver loads the four shipped libraries and calls the
// inits on the core's thread. Each scenario runs in a process of its own: the once flags live as long as it.
#include <dlfcn.h>
#include <pthread.h>

#include <sched.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_child.h"
#include "tests/support/hostos_test.h"

namespace {

namespace l2 = hostos::l2fib;

constexpr uint32_t kNoCtx = 0x4b628e00u;
constexpr uint32_t kInjected = 0x4b62f000u;

bool load(bool with_inits) {
  std::string why;
  l2::init_results r;
  const int rc = with_inits ? l2::driver_start(L2FIB_LIB_DIR, &r, &why) : l2::driver_load(L2FIB_LIB_DIR, &why);
  if (rc != 0) std::fprintf(stderr, "driver: %s\n", why.c_str());
  return rc == 0;
}

l2fib_slot_fn *vpls_record() { return l2fib_service_record(&dnx_l2fib_global_ctx, L2FIB_SVC_VPLS); }

void *core_sym(const char *name) { return dlsym(RTLD_DEFAULT, name); }

using l2test::threads_named;

// The last syslog message with this mnemonic (empty text when none).
syslog_ctl_msg last_syslog(const char *mnemonic) {
  syslog_ctl_msg out{};
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, mnemonic) == 0) out = m;
  }
  return out;
}

struct trace_rec {
  uint64_t id;
  uint64_t word0;
};
std::vector<trace_rec> records(const char *buffer) {
  std::vector<trace_rec> out;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        static_cast<std::vector<trace_rec> *>(ctx)->push_back({r->id, r->nwords > 0 ? r->words[0] : 0});
        return 0;
      },
      &out);
  return out;
}

// The bridging record's slots by name; every other slot is the core's.
struct slot_name {
  unsigned slot;
  const char *name;
};
const slot_name kVplsSlots[] = {
    {0, "dnx_l2fib_vpls_init"},
    {2, "dnx_l2fib_default_terminate"},
    {4, "dnx_l2fib_vpls_ac_handler"},
    {5, "dnx_l2fib_vpls_pw_handler"},
    {6, "dnx_l2fib_vpls_brg_handler"},
    {7, "dnx_l2fib_vpls_bport_handler"},
    {8, "dnx_l2fib_vpls_mac_handler"},
    {13, "dnx_l2fib_vpls_msti_handler"},
    {14, "dnx_l2fib_evpn_mainport_handler"},
    {15, "dnx_l2fib_evpn_shg_handler"},
    {16, "dnx_l2fib_vpls_vni_handler"},
    {20, "dnx_l2fib_vpls_dhcp_handler"},
    {23, "dnx_l2fib_vpls_evpn_handler"},
    {27, "dnx_l2fib_ac_show_handler"},
    {28, "dnx_l2fib_vpls_brg_show_handler"},
    {29, "dnx_l2fib_default_show_handler"},
    {30, "dnx_l2fib_pw_show_handler"},
    {32, "dnx_l2fib_vpls_dhcp_show_handler"},
    {36, "dnx_l2fib_default_show_handler"},
};
const unsigned kUntouched[] = {3, 9, 18, 19, 22, 24, 25, 26, 33, 34, 35, 37, 38, 39, 46};

// The core's own marks in the slots no service of this card writes, and in slot 40, which the bridging service
// clears; 0 elsewhere.
void mark_core_slots() {
  l2fib_slot_fn *rec = vpls_record();
  for (unsigned s : kUntouched) rec[s] = reinterpret_cast<l2fib_slot_fn>(0x1000u + s);
  rec[40] = reinterpret_cast<l2fib_slot_fn>(0x1040u);
}

// The slots are exactly the table's, the core's marks stand, slot 40 is empty and nothing else was written.
int slots_as_table() {
  l2fib_slot_fn *rec = vpls_record();
  bool named[L2FIB_SLOTS] = {};
  for (const slot_name &s : kVplsSlots) {
    void *want = l2::driver_symbol(s.name) != nullptr ? l2::driver_symbol(s.name) : core_sym(s.name);
    CHILD_CHECK(want != nullptr);
    CHILD_CHECK(reinterpret_cast<void *>(rec[s.slot]) == want);
    named[s.slot] = true;
  }
  for (unsigned s : kUntouched) {
    CHILD_CHECK(rec[s] == reinterpret_cast<l2fib_slot_fn>(0x1000u + s));
    named[s] = true;
  }
  CHILD_CHECK(rec[40] == nullptr);
  named[40] = true;
  for (unsigned s = 0; s < L2FIB_SLOTS; s++)
    if (!named[s]) CHILD_CHECK(rec[s] == nullptr);
  return 0;
}

LC_CHILD(vpls_init_twice) {
  CHILD_CHECK(load(false));
  mark_core_slots();
  const uint64_t debug0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT);
  const uint64_t trace0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT);
  const unsigned libc0 = hostos_loader_init_count();
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_VPLS) == 0);
  if (int rc = slots_as_table()) return rc;
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT) == debug0 + 2);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT) == trace0 + 1);
  CHILD_CHECK(hostos_loader_init_count() == libc0 + 1);
  CHILD_CHECK(hostos_pidb_ctl_calls(HOSTOS_PIDB_OP_OPEN) == 1);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_IMC_INIT) == 1);

  // The five handles of each registration: valid addresses 192 bytes apart, under the path the core registered,
  // and the record handed to the hardware-abstraction layer as it stood.
  for (const char *name : {"dnx_l2fib_vpls_debug", "dnx_l2fib_vpls_sec_debug"}) {
    auto *h = static_cast<uint8_t **>(l2::driver_symbol(name));
    CHILD_CHECK(h != nullptr);
    for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++) {
      CHILD_CHECK(reinterpret_cast<uintptr_t>(h[i]) >= 4096);
      CHILD_CHECK(h[i] == h[0] + 192 * i);
    }
  }
  auto *vpls_debug = static_cast<uint8_t **>(l2::driver_symbol("dnx_l2fib_vpls_debug"));
  CHILD_CHECK(debug_ctl_table("vpls/") == vpls_debug[0]);
  CHILD_CHECK(debug_ctl_table("vpls/sec/") != nullptr);
  const auto hal = hostos::l2hal::calls("dnx_l2fib_hal_vpls_debug_init");
  CHILD_CHECK(hal.size() == 1 && hal[0].args.size() == 1 && hal[0].args[0].snapshot.size() == 40);
  CHILD_CHECK(std::memcmp(hal[0].args[0].snapshot.data(), vpls_debug, 40) == 0);
  // Its trace buffers are the four of "dnx-l2fib/vpls/", handed to the layer too.
  char path[512];
  for (const char *b : {"dnx-l2fib/vpls/errors", "dnx-l2fib/vpls/events", "dnx-l2fib/vpls/detail",
                        "dnx-l2fib/vpls/critical"})
    CHILD_CHECK(ltrace_ctl_buffer_path(b, path, sizeof path) == 0 && access(path, F_OK) == 0);
  const auto lt = hostos::l2hal::calls("dnx_l2fib_hal_vpls_ltrace_init");
  CHILD_CHECK(lt.size() == 1 && lt[0].args[0].value == reinterpret_cast<uint64_t>(
                                                           *static_cast<void **>(l2::driver_symbol("dnx_l2fib_vpls_err_ltrace"))));
  CHILD_CHECK(*static_cast<dnx_l2fib_common_ctx_type **>(l2::driver_symbol("dnx_l2fib_vpls_global_ctx")) ==
              &dnx_l2fib_global_ctx);

  // Again: nothing with a once flag runs twice, the slots are filled again, the database opened again.
  for (unsigned s = 0; s < L2FIB_SLOTS; s++) vpls_record()[s] = nullptr;
  mark_core_slots();
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_VPLS) == 0);
  if (int rc = slots_as_table()) return rc;
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT) == debug0 + 2);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT) == trace0 + 1);
  CHILD_CHECK(hostos_loader_init_count() == libc0 + 1);
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_vpls_debug_init").size() == 1);
  CHILD_CHECK(hostos_pidb_ctl_calls(HOSTOS_PIDB_OP_OPEN) == 2);
  l2::driver_stop();
  return 0;
}

LC_CHILD(vpls_init_null_ctx) {
  CHILD_CHECK(load(false));
  CHILD_CHECK(l2::driver_init_with(L2FIB_SVC_VPLS, nullptr) == kNoCtx);
  for (unsigned s = 0; s < L2FIB_SLOTS; s++) CHILD_CHECK(vpls_record()[s] == nullptr);
  const syslog_ctl_msg m = last_syslog("INIT_INFO");
  CHILD_CHECK(std::strcmp(m.text, "Platform VPLS initialization called with NULL common context") == 0);
  CHILD_CHECK(m.severity == 6 && std::strcmp(m.facility, "PLAT_L2FIB_VPLS") == 0);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT) == 1);  // the driver's common record only
  // Once the buffers are open, the refusal is traced too: point 617 with the code.
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_VPLS) == 0);
  CHILD_CHECK(l2::driver_init_with(L2FIB_SVC_VPLS, nullptr) == kNoCtx);
  auto recs = records("dnx-l2fib/vpls/errors");
  // The MAC-learn reader the first init started gives up on this card without an OLP interface, traced as well.
  std::erase_if(recs, [](const trace_rec &r) { return static_cast<uint32_t>(r.id) == 1206; });
  CHILD_CHECK(recs.size() == 1 && recs[0].id == ((1ull << 32) | 617) && recs[0].word0 == kNoCtx);
  l2::driver_stop();
  return 0;
}

LC_CHILD(vpls_init_no_evm) {
  CHILD_CHECK(load(false));
  dnx_l2fib_global_ctx.evm = nullptr;
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_VPLS) == kNoCtx);
  const syslog_ctl_msg m = last_syslog("DEBUG_INFO");
  const std::string want = std::string("Failed to init Platform L2FIB vpls debug module - vpls/: ") +
                           cerr_strerror(kNoCtx) + " (4b628e00)";
  CHILD_CHECK(want == m.text);
  CHILD_CHECK(vpls_record()[0] == nullptr);
  dnx_l2fib_global_ctx.evm = l2::driver_evm();
  l2::driver_stop();
  return 0;
}

// One failing step per child: args[0] names it.
LC_CHILD(vpls_init_step_fails) {
  CHILD_CHECK(load(false));
  const std::string step = args.at(0);
  uint32_t want = kInjected;
  if (step == "debug")
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_DEBUG_INIT, hostos_ctl_key_name("vpls/"), kInjected, 0, -1);
  else if (step == "sec_debug")
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_DEBUG_INIT, hostos_ctl_key_name("vpls/sec/"), kInjected, 0, -1);
  else if (step == "trace")
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_LTRACE_INIT, 5, kInjected, 0, -1);
  else if (step == "imc")
    hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_IMC_INIT, HOSTOS_CTL_ANY, kInjected, 0, -1);
  else if (step == "hal")
    hostos::l2hal::script("dnx_l2fib_hal_vpls_init", kInjected);
  else if (step == "pidb")
    hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_OPEN, HOSTOS_CTL_ANY, want = CERR_POSIX_EIO, 0, -1);
  else if (step == "efp")
    hostos::l2hal::script("dnx_l2fib_hal_vpls_efp_sec_init", kInjected);
  else
    return 1;
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_VPLS) == want);
  const std::string code = cerr_strerror(kInjected) + std::string(" (4b62f000)");
  if (step == "debug")
    CHILD_CHECK(std::string("Failed to init Platform L2FIB vpls debug module - vpls/: ") + code ==
                last_syslog("DEBUG_INFO").text);
  if (step == "sec_debug")
    CHILD_CHECK(std::string("Failed to init Platform L2FIB vpls-sec debug module - vpls/sec/: ") + code ==
                last_syslog("DEBUG_INFO").text);
  if (step == "trace")
    CHILD_CHECK(std::string("Failed to init Platform L2FIB ltrace module - 5: ") + code ==
                last_syslog("LTRACE_INFO").text);
  // The interface-manager client is cleaned up only when its own init fails.
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_IMC_CLEANUP) == (step == "imc" ? 1u : 0u));
  // The slots are filled from the interface-manager step on.
  const bool filled = step == "hal" || step == "pidb" || step == "efp";
  CHILD_CHECK((vpls_record()[0] != nullptr) == filled);
  if (step == "pidb") {
    const auto recs = records("dnx-l2fib/vpls/errors");
    CHILD_CHECK(recs.size() == 1);
    // Point 618 with one word: the no-context code, not the database's.
    CHILD_CHECK(recs[0].id == ((1ull << 32) | 618) && recs[0].word0 == kNoCtx);
  }
  l2::driver_stop();
  return 0;
}

// The trace init fails on its last buffer: the errors buffer is open and takes point 610 with the code.
LC_CHILD(vpls_trace_init_partly) {
  CHILD_CHECK(load(false));
  hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("dnx-l2fib/vpls/critical"), CERR_POSIX_EROFS, 0,
                         -1);
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_VPLS) == CERR_POSIX_EROFS);
  const auto recs = records("dnx-l2fib/vpls/errors");
  CHILD_CHECK(recs.size() == 1 && recs[0].id == ((1ull << 32) | 610) && recs[0].word0 == CERR_POSIX_EROFS);
  const std::string want = std::string("Failed to init Platform L2FIB ltrace module - 5: ") +
                           cerr_strerror(CERR_POSIX_EROFS) + " (0000001e)";
  CHILD_CHECK(want == last_syslog("LTRACE_INFO").text);
  l2::driver_stop();
  return 0;
}

LC_CHILD(vpls_unload_hook) {
  CHILD_CHECK(load(true));
  auto fini = reinterpret_cast<void (*)()>(l2::driver_symbol("dnx_l2fib_vpls_dll_fini"));
  auto init = reinterpret_cast<void (*)()>(l2::driver_symbol("dnx_l2fib_vpls_dll_init"));
  CHILD_CHECK(fini != nullptr && init != nullptr);
  unsetenv(HOSTOS_NO_DLLMAIN_ENV);
  const unsigned before = hostos_loader_in_dlclose_count();
  init();
  CHILD_CHECK(hostos_loader_in_dlclose_count() == before);
  fini();
  CHILD_CHECK(hostos_loader_in_dlclose_count() == before + 1);
  setenv(HOSTOS_NO_DLLMAIN_ENV, "1", 1);
  fini();
  CHILD_CHECK(hostos_loader_in_dlclose_count() == before + 1);
  unsetenv(HOSTOS_NO_DLLMAIN_ENV);
  l2::driver_stop();
  return 0;
}

// Each library alone, with immediate binding and local scope, in an order against the link order: its peers come
// in through its needed list and every name resolves.
LC_CHILD(load_alone) {
  const std::string path = std::string(L2FIB_LIB_DIR) + "/" + args.at(0);
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(h != nullptr);
  CHILD_CHECK(dlclose(h) == 0);
  return 0;
}

class L2VplsInit : public lctest::HostosTest {};

TEST_F(L2VplsInit, FillsTheSlotsOnceAndAgainWithoutRepeatingOnceSteps) { EXPECT_EQ(0, lctest::run_child("vpls_init_twice")); }

TEST_F(L2VplsInit, WithoutCommonContextFillsNothing) { EXPECT_EQ(0, lctest::run_child("vpls_init_null_ctx")); }

TEST_F(L2VplsInit, DebugInitWithoutManagerRefuses) { EXPECT_EQ(0, lctest::run_child("vpls_init_no_evm")); }

TEST_F(L2VplsInit, EachFailingStepReturnsItsCode) {
  for (const char *step : {"debug", "sec_debug", "trace", "imc", "hal", "pidb", "efp"}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(0, lctest::run_child("vpls_init_step_fails", {step}));
  }
}

TEST_F(L2VplsInit, TraceInitFailureTracesIntoWhatOpened) { EXPECT_EQ(0, lctest::run_child("vpls_trace_init_partly")); }

TEST_F(L2VplsInit, UnloadHookHonoursNoDllMain) { EXPECT_EQ(0, lctest::run_child("vpls_unload_hook")); }

TEST_F(L2VplsInit, DriverLoadsAllFourAndRunsTheInits) {
  std::string why;
  l2::init_results r;
  ASSERT_EQ(0, l2::driver_start(L2FIB_LIB_DIR, &r, &why)) << why;
  EXPECT_EQ(0u, r.vpls);
  EXPECT_EQ(0u, r.atom);
  EXPECT_EQ(0u, r.snoop);
  // The common module's buffers went into the engine library's handles.
  for (const char *h : {"dnx_l2fib_err_ltrace", "G_dnx_l2fib_nhop_evt_ltrace", "dnx_l2fib_vpls_mac_det_ltrace"})
    EXPECT_NE(nullptr, *static_cast<void **>(l2::driver_symbol(h))) << h;
  auto *common = static_cast<uint8_t **>(l2::driver_symbol("dnx_l2fib_debug"));
  ASSERT_NE(nullptr, common);
  EXPECT_EQ(common[0] + 4 * 192, common[4]);
  // A slot call runs on the core's manager and answers what the handler answers.
  // (The bridge handler cannot read a null object's PI fields: the core's answer comes back.)
  EXPECT_EQ(L2FIB_ERR_INVALID,
            l2::driver_call(L2FIB_SVC_VPLS, L2FIB_SLOT_bridge, l2fib::OBJ_BRIDGE, l2fib::ACT_CREATE, nullptr));
  EXPECT_EQ(L2FIB_ERR_NOT_FOUND, l2::driver_call(L2FIB_SVC_VPLS, 40, l2fib::OBJ_BRIDGE, l2fib::ACT_CREATE, nullptr));
  // The MAC event logger's queue: records the libraries queue are taken as the core's logger takes them.
  ASSERT_NE(nullptr, dnx_l2fib_mac_event_logger_queue);
  for (uint8_t tag : {1, 2}) {
    auto *ev = static_cast<uint8_t *>(std::calloc(1, L2FIB_MAC_EVENT_SIZE));
    ev[0] = tag;
    ev[71] = tag;
    ASSERT_EQ(0, event_queue_enqueue(dnx_l2fib_mac_event_logger_queue, ev));
  }
  const auto events = l2::drain_mac_events();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(1, events[0][0]);
  EXPECT_EQ(2, events[1][71]);
  std::string text;
  EXPECT_EQ(0u, l2::driver_show(L2FIB_SVC_VPLS, L2FIB_SLOT_show29, l2fib::OBJ_BRIDGE, nullptr, 1, &text));
  // The library runs on the core's own thread, never on the caller's.
  std::string ran_on;
  hostos::l2hal::effect("dnx_l2fib_hal_vpls_init", [&](const std::vector<uint64_t> &) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    ran_on = name;
  });
  EXPECT_EQ(0u, l2::driver_init(L2FIB_SVC_VPLS));
  EXPECT_EQ("l2fib_core", ran_on);
  // The threads the core starts (the snooping trace thread) carry their own names from the start.
  EXPECT_EQ(1, threads_named("l2fib_core"));
  l2::driver_stop();
  EXPECT_EQ(nullptr, l2::driver_evm());
  // A joined thread can stay listed for a moment: the kernel wakes the joiner before it drops the task.
  for (int i = 0; i < 2000 && threads_named("l2fib_core") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(0, threads_named("l2fib_core"));  // joined before the libraries went
}

TEST_F(L2VplsInit, EachLibraryLoadsAloneWithImmediateBinding) {
  for (const char *lib : {"libl2xconplat.so", "libl2vplsplat.so", "libl2engineplat.so", "libl2snoopplat.so"}) {
    SCOPED_TRACE(lib);
    EXPECT_EQ(0, lctest::run_child("load_alone", {lib}));
  }
}

}  // namespace
