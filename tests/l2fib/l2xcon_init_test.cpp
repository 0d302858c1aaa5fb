// The cross-connect service's init as the core runs it: the core driver loads the four shipped libraries and calls
// the init on the core's thread. Each scenario runs in a process of its own: the set-up flags live as long as it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/sim/l2hal/l2hal_ctl.h"
#include "hostos/syslog/syslog.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib_child.h"
#include "tests/support/hostos_test.h"

namespace xcon_init_test {

namespace l2 = hostos::l2fib;

constexpr uint32_t kNoCtx = 0x4b628e00u;
constexpr uint32_t kInjected = 0x4b62f000u;

bool load() {
  std::string why;
  if (l2::driver_load(L2FIB_LIB_DIR, &why) == 0) return true;
  std::fprintf(stderr, "driver: %s\n", why.c_str());
  return false;
}

l2fib_slot_fn *atom_record(dnx_l2fib_common_ctx_type *ctx = &dnx_l2fib_global_ctx) {
  return l2fib_service_record(ctx, L2FIB_SVC_ATOM);
}

struct slot_name {
  unsigned slot;
  const char *name;
};
const slot_name kAtomSlots[] = {
    {0, "dnx_l2fib_atom_init"},        {2, "dnx_l2fib_default_terminate"},
    {4, "dnx_l2fib_atom_ac_handler"},  {5, "dnx_l2fib_atom_pw_handler"},
    {17, "dnx_l2fib_common_nhop_handler"}, {27, "dnx_l2fib_ac_show_handler"},
    {30, "dnx_l2fib_pw_show_handler"}, {47, "dnx_l2fib_atom_grp_handler"},
};

// Every slot carries the core's own mark before init.
void mark_all(l2fib_slot_fn *rec) {
  for (unsigned s = 0; s < L2FIB_SLOTS; s++) rec[s] = reinterpret_cast<l2fib_slot_fn>(uintptr_t{0x1000u + s});
}
bool untouched(const l2fib_slot_fn *rec) {
  for (unsigned s = 0; s < L2FIB_SLOTS; s++)
    if (rec[s] != reinterpret_cast<l2fib_slot_fn>(uintptr_t{0x1000u + s})) return false;
  return true;
}

// Where a function of the cross-connect library lies: the handlers are not exported, so their places come from
// the library's full symbol table.
uint64_t local_offset(const char *name) {
  FILE *p = popen(NM_PATH " --defined-only " L2FIB_LIB_DIR "/libl2xconplat.so", "r");
  if (p == nullptr) return 0;
  char line[512];
  uint64_t off = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    unsigned long long v = 0;
    char kind = 0;
    char sym[400] = {};
    if (std::sscanf(line, "%llx %c %399s", &v, &kind, sym) == 3 && std::strcmp(sym, name) == 0) off = v;
  }
  pclose(p);
  return off;
}

// The eight slots hold the named functions; every other slot keeps the core's mark.
int slots_as_table(const l2fib_slot_fn *rec) {
  bool named[L2FIB_SLOTS] = {};
  for (const slot_name &s : kAtomSlots) {
    void *at = reinterpret_cast<void *>(rec[s.slot]);
    void *want = l2::driver_symbol(s.name) != nullptr ? l2::driver_symbol(s.name) : dlsym(RTLD_DEFAULT, s.name);
    if (want == nullptr) {
      Dl_info info{};
      CHILD_CHECK(dladdr(at, &info) != 0 && std::strstr(info.dli_fname, "libl2xconplat.so") != nullptr);
      const uint64_t off = local_offset(s.name);
      CHILD_CHECK(off != 0);
      want = static_cast<char *>(info.dli_fbase) + off;
    }
    if (at != want) {
      std::fprintf(stderr, "slot %u does not hold %s\n", s.slot, s.name);
      return __LINE__;
    }
    named[s.slot] = true;
  }
  for (unsigned s = 0; s < L2FIB_SLOTS; s++)
    if (!named[s]) CHILD_CHECK(rec[s] == reinterpret_cast<l2fib_slot_fn>(uintptr_t{0x1000u + s}));
  return 0;
}

size_t syslog_count(const char *mnemonic) {
  size_t n = 0;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, mnemonic) == 0) n++;
  }
  return n;
}
std::string last_text(const char *mnemonic) {
  std::string out;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, mnemonic) == 0) out = m.text;
  }
  return out;
}

LC_CHILD(xcon_init_twice) {
  CHILD_CHECK(load());
  mark_all(atom_record());
  const uint64_t debug0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT);
  const uint64_t trace0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT);
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == 0);
  if (int rc = slots_as_table(atom_record())) return rc;
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT) == debug0 + 1);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT) == trace0 + 1);
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_init").size() == 1);
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_init")[0].args[0].value ==
              reinterpret_cast<uint64_t>(&dnx_l2fib_global_ctx));

  // The five handles are entries 0, 12, 24, 36 and 48 of the 16-byte array, handed to the layer as they stand.
  auto *array = static_cast<uint8_t *>(l2::driver_symbol("dnx_l2fib_atom_debug_array"));
  auto *handles = static_cast<uint8_t **>(l2::driver_symbol("dnx_l2fib_atom_debug"));
  CHILD_CHECK(array != nullptr && handles != nullptr);
  for (unsigned i = 0; i < 5; i++) CHILD_CHECK(handles[i] == array + 192 * i);
  const auto dbg = hostos::l2hal::calls("dnx_l2fib_hal_atom_debug_init");
  CHILD_CHECK(dbg.size() == 1 && dbg[0].args[0].snapshot.size() == 40);
  CHILD_CHECK(std::memcmp(dbg[0].args[0].snapshot.data(), handles, 40) == 0);
  const auto lt = hostos::l2hal::calls("dnx_l2fib_hal_atom_ltrace_init");
  CHILD_CHECK(lt.size() == 1 && lt[0].args.size() == 3);
  const char *bufs[] = {"dnx_l2fib_atom_err_ltrace", "dnx_l2fib_atom_evt_ltrace", "dnx_l2fib_atom_det_ltrace"};
  for (int i = 0; i < 3; i++) {
    void *h = *static_cast<void **>(l2::driver_symbol(bufs[i]));
    CHILD_CHECK(h != nullptr && lt[0].args[i].value == reinterpret_cast<uint64_t>(h));
  }
  CHILD_CHECK(*static_cast<void **>(l2::driver_symbol("dnx_l2fib_atom_cri_ltrace")) != nullptr);

  // Again: no registration and no buffer a second time, the layer's init and the slots again.
  mark_all(atom_record());
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == 0);
  if (int rc = slots_as_table(atom_record())) return rc;
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT) == debug0 + 1);
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT) == trace0 + 1);
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_init").size() == 2);
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_debug_init").size() == 1);

  // Now the buffers are open: a null context is traced (56) and fills nothing.
  mark_all(atom_record());
  const size_t info0 = syslog_count("INIT_INFO");
  CHILD_CHECK(l2::driver_init_with(L2FIB_SVC_ATOM, nullptr) == kNoCtx);
  CHILD_CHECK(untouched(atom_record()));
  CHILD_CHECK(syslog_count("INIT_INFO") == info0 + 1);
  CHILD_CHECK(last_text("INIT_INFO") == "Platform ATOM initialization called with NULL common context");
  const auto p56 = l2test::points("dnx-l2fib/atom/errors", 56);
  CHILD_CHECK(p56.size() == 1 && p56[0].words == (std::vector<uint64_t>{kNoCtx, kNoCtx}));

  // The trivial exports.
  auto grp = reinterpret_cast<uint32_t (*)()>(l2::driver_symbol("dnx_l2fib_atom_grp_handler"));
  auto nhop_create = reinterpret_cast<uint32_t (*)(void *)>(l2::driver_symbol("dnx_l2fib_hal_nhop_create"));
  auto label_mask = reinterpret_cast<void (*)()>(l2::driver_symbol("dnx_l2fib_vpls_label_to_slot_mask"));
  CHILD_CHECK(grp != nullptr && nhop_create != nullptr && label_mask != nullptr);
  CHILD_CHECK(grp() == 0);
  l2fib::dnx_l2fib_nhop_ctx_type nh{};
  CHILD_CHECK(nhop_create(&nh) == 0);
  const l2fib::dnx_l2fib_nhop_ctx_type zero{};
  CHILD_CHECK(std::memcmp(&nh, &zero, sizeof nh) == 0);
  label_mask();
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_init_no_evm) {
  CHILD_CHECK(load());
  // A common context without an event manager: the debug set-up's code, no message, no slot.
  dnx_l2fib_common_ctx_type ctx = dnx_l2fib_global_ctx;
  ctx.evm = nullptr;
  mark_all(atom_record(&ctx));
  const size_t msgs = syslog_ctl_count();
  CHILD_CHECK(l2::driver_init_with(L2FIB_SVC_ATOM, &ctx) == kNoCtx);
  CHILD_CHECK(syslog_ctl_count() == msgs);
  CHILD_CHECK(untouched(atom_record(&ctx)));
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_init").empty());
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_set_up_failures) {
  CHILD_CHECK(load());
  mark_all(atom_record());
  // A trace set-up that fails: LTRACE_INFO with module 3 and the code; its flag stays clear.
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_LTRACE_INIT, 3, static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == kInjected);
  CHILD_CHECK(untouched(atom_record()));
  const std::string want = std::string("Failed to init Platform L2FIB ltrace module 3: ") + cerr_strerror(kInjected) +
                           " (4b62f000)";
  if (last_text("LTRACE_INFO") != want) {
    std::fprintf(stderr, "LTRACE_INFO: %s\n", last_text("LTRACE_INFO").c_str());
    return __LINE__;
  }
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_ltrace_init").empty());
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_init").empty());
  // The next init sets it up: the debug set-up, done the first time, is not repeated.
  const uint64_t debug0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT);
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == 0);
  if (int rc = slots_as_table(atom_record())) return rc;
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_DEBUG_INIT) == debug0);
  CHILD_CHECK(hostos::l2hal::calls("dnx_l2fib_hal_atom_ltrace_init").size() == 1);

  // A debug set-up that fails in a fresh library would raise DEBUG_INFO; here the flag is set, so only the
  // layer's init failing is left: its code, and no slot written.
  mark_all(atom_record());
  hostos::l2hal::script("dnx_l2fib_hal_atom_init", kInjected);
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == kInjected);
  CHILD_CHECK(untouched(atom_record()));
  l2::driver_stop();
  return 0;
}

LC_CHILD(xcon_debug_failure) {
  CHILD_CHECK(load());
  mark_all(atom_record());
  const uint64_t trace0 = hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT);
  hostos_l2fib_ctl_fail(HOSTOS_L2FIB_OP_DEBUG_INIT, hostos_ctl_key_name("atom/"), static_cast<int>(kInjected), 0, 1);
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == kInjected);
  CHILD_CHECK(untouched(atom_record()));
  const std::string want = std::string("Failed to init Platform L2FIB ATOM debug module - atom/: ") +
                           cerr_strerror(kInjected) + " (4b62f000)";
  if (last_text("DEBUG_INFO") != want) {
    std::fprintf(stderr, "DEBUG_INFO: %s\n", last_text("DEBUG_INFO").c_str());
    return __LINE__;
  }
  CHILD_CHECK(hostos_l2fib_ctl_calls(HOSTOS_L2FIB_OP_LTRACE_INIT) == trace0);
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == 0);
  if (int rc = slots_as_table(atom_record())) return rc;
  l2::driver_stop();
  return 0;
}

// The load hooks: the runtime's set-up on load and its unload step, both skipped under "NO_DLLMAIN".
LC_CHILD(xcon_load_hooks) {
  const bool off = args.size() > 0 && args[0] == "off";
  if (off) setenv("NO_DLLMAIN", "1", 1);
  const unsigned init0 = hostos_loader_init_count(), fini0 = hostos_loader_in_dlclose_count();
  void *h = dlopen(L2FIB_LIB_DIR "/libl2xconplat.so", RTLD_NOW | RTLD_LOCAL);
  CHILD_CHECK(h != nullptr);
  const unsigned init1 = hostos_loader_init_count();
  CHILD_CHECK(dlclose(h) == 0);
  const unsigned fini1 = hostos_loader_in_dlclose_count();
  // The peers the library pulled in have hooks of their own: count only what this library's load and unload add.
  CHILD_CHECK(init1 - init0 >= (off ? 0u : 1u));
  CHILD_CHECK(fini1 - fini0 >= (off ? 0u : 1u));
  if (off) CHILD_CHECK(init1 == init0 && fini1 == fini0);
  return 0;
}

struct record_row {
  const char *getter, *mnemonic, *format;
  int severity;
  uint64_t id;
};
const record_row kRecords[] = {
    {"eqo_msg_rec_plat_l2fib_atom_debug_info_getfn", "DEBUG_INFO", "%s - %s: %s (%08x)", 6, 0x18a10000},
    {"eqo_msg_rec_plat_l2fib_atom_init_info_getfn", "INIT_INFO", "Platform ATOM initialization %s", 6, 0x18a10001},
    {"eqo_msg_rec_plat_l2fib_atom_internal_error_getfn", "INTERNAL_ERROR", "%s", 4, 0x18a10002},
    {"eqo_msg_rec_plat_l2fib_atom_ltrace_info_getfn", "LTRACE_INFO", "%s %d: %s (%08x)", 6, 0x18a10003},
};

LC_CHILD(xcon_records) {
  CHILD_CHECK(load());
  for (const record_row &r : kRecords) {
    auto get = reinterpret_cast<const eqo_msg_rec_type *(*)()>(l2::driver_symbol(r.getter));
    CHILD_CHECK(get != nullptr);
    const eqo_msg_rec_type *m = get();
    CHILD_CHECK(m != nullptr && m == get());
    CHILD_CHECK(m->reserved0 == 0 && m->reserved1 == 0 && m->limit == nullptr);
    CHILD_CHECK(std::strcmp(m->format, r.format) == 0 && std::strcmp(m->mnemonic, r.mnemonic) == 0);
    CHILD_CHECK(std::strcmp(m->facility, "PLAT_L2FIB_ATOM") == 0 && std::strcmp(m->category, "PLATFORM") == 0);
    CHILD_CHECK(m->severity == (uint64_t{static_cast<uint32_t>(r.severity)} << 16) && m->id == r.id);
  }
  // The library's codes have texts of their own.
  CHILD_CHECK(l2::driver_init(L2FIB_SVC_ATOM) == 0);
  for (uint32_t code : {0x4b628800u, 0x4b629200u, 0x4b62c400u, 0x4b62d600u})
    CHILD_CHECK(std::strncmp(cerr_strerror(code), "unknown error", 13) != 0);
  l2::driver_stop();
  return 0;
}

}  // namespace xcon_init_test

class L2XconInit : public lctest::HostosTest {};
TEST_F(L2XconInit, InitFillsItsSlotsAndSetsUpOnce) { EXPECT_EQ(0, lctest::run_child("xcon_init_twice")); }
TEST_F(L2XconInit, NoEventManagerFailsQuietly) { EXPECT_EQ(0, lctest::run_child("xcon_init_no_evm")); }
TEST_F(L2XconInit, FailedTraceSetUpIsRetried) { EXPECT_EQ(0, lctest::run_child("xcon_set_up_failures")); }
TEST_F(L2XconInit, FailedDebugSetUpIsReportedAndRetried) { EXPECT_EQ(0, lctest::run_child("xcon_debug_failure")); }
TEST_F(L2XconInit, LoadHooksHonourNoDllMain) {
  EXPECT_EQ(0, lctest::run_child("xcon_load_hooks"));
  EXPECT_EQ(0, lctest::run_child("xcon_load_hooks", {"off"}));
}
TEST_F(L2XconInit, SyslogRecordsAndCodeTexts) { EXPECT_EQ(0, lctest::run_child("xcon_records")); }
