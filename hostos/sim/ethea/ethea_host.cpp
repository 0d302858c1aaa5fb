// Ethernet execution-agent host stand-in, the harness: loads a plug-in, hands its entry a recording print
// function, a debug table, a trace table and a connection object, and runs calls on the host's own thread.
#include <dlfcn.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/ethea/plugin_loader.h"
#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"

// Runs one plug-in at a time against a simulated host. Loading stores its entry points in one
// process-wide state; init then calls the VLAN entry on the host thread and keeps the ops table it
// hands back, which the slot drivers fetch. Work for that thread goes through
// hostos_ethea_on_host, which posts a job and waits for it. Init and unload run plug-in code with
// the state's mutex free, because that code may print and record_print takes the same mutex.
void hostos_ethea_db_reset();
void hostos_ethea_mp_reset();
void hostos_ethea_mp_drain();

namespace {

constexpr size_t debug_categories = 16;

struct print_rec {
  uint64_t category;
  std::string text;
};

struct host_state {
  std::mutex mu;
  void *lib = nullptr;
  eth_ea_plat_lib_init_fn entry = nullptr;
  eth_intf_ea_plat_init_fn mp_entry = nullptr;
  std::string error;
  // Keeps the unset marker until an init stores what the entry wrote, so a table never written can
  // be told from a null one.
  const eth_ea_plat_ops_type *ops = HOSTOS_ETHEA_OPS_UNSET;
  // The debug table the plug-in reads: written only between calls, read by the plug-in on the host thread.
  alignas(8) uint8_t debug_table[debug_categories * ETH_EA_DEBUG_REC_SIZE] = {};
  uint64_t trace_table[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  uint64_t conn_object[4] = {};
  std::vector<print_rec> prints;

  std::once_flag host_once;
  void *evm = nullptr;
  std::thread::id host_id;
};

host_state &hs() {
  static host_state *s = new host_state;  // never destroyed: the host thread runs to the end of the process
  return *s;
}

// The first caller starts the thread and waits until it has published evm and host_id; callers
// that race it block in call_once. Both fields are written before call_once returns, so later
// reads need no lock. If no event manager could be created, evm stays null and the thread ends.
void start_host() {
  host_state &s = hs();
  std::call_once(s.host_once, [&s] {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread([&] {
      void *evm = event_manager_create(0, "/dev/ethea_host", 0, nullptr);
      {
        // Notified under the lock: the starter's condition variable ends as soon as it sees ready.
        std::lock_guard l(m);
        s.evm = evm;
        s.host_id = std::this_thread::get_id();
        ready = true;
        cv.notify_one();
      }
      while (evm != nullptr && hostos_evm_run_one(evm, -1) >= 0) {
      }
    }).detach();
    std::unique_lock l(m);
    cv.wait(l, [&] { return ready; });
  });
}

// Text is cut at 511 characters, but the return value is vsnprintf's full length: a 600-character
// message is stored as 511 and returns 600.
int record_print(uint64_t category, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt != nullptr ? fmt : "", ap);
  va_end(ap);
  return hostos::c_entry_or<int>(-1, -1, [&] {
    std::lock_guard l(hs().mu);
    hs().prints.push_back(print_rec{category, buf});
    return n;
  });
}


// Sets or unsets the variable for one dlopen or dlclose, then puts back what was there. The old
// value is copied, because getenv's pointer may go stale once setenv runs; had_ keeps an absent
// variable apart from an empty one.
struct env_scope {
  explicit env_scope(int set) : set_(set != 0) {
    const char *old = std::getenv(HOSTOS_NO_DLLMAIN_ENV);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (set_)
      setenv(HOSTOS_NO_DLLMAIN_ENV, "1", 1);
    else
      unsetenv(HOSTOS_NO_DLLMAIN_ENV);
  }
  ~env_scope() {
    if (had_)
      setenv(HOSTOS_NO_DLLMAIN_ENV, old_.c_str(), 1);
    else
      unsetenv(HOSTOS_NO_DLLMAIN_ENV);
  }
  bool set_;
  bool had_ = false;
  std::string old_;
};

struct init_call {
  uint32_t null_mask;
  int low_table;
  uint32_t rc = 0;
};

void run_init(void *ctx) {
  auto *c = static_cast<init_call *>(ctx);
  host_state &s = hs();
  const eth_ea_plat_ops_type *ops = HOSTOS_ETHEA_OPS_UNSET;
  // Bit i of null_mask turns argument i into null: 0x12 has bits 1 and 4, so the entry gets no
  // debug table and no place to write its ops, and s.ops ends up unset.
  auto pick = [c](int i, auto *p) -> decltype(p) { return (c->null_mask & (1u << i)) != 0 ? nullptr : p; };
  void *table = c->low_table ? reinterpret_cast<void *>(uintptr_t{0x800}) : static_cast<void *>(s.debug_table);
  c->rc = s.entry(pick(0, &record_print), pick(1, table), pick(2, static_cast<void *>(s.trace_table)),
                  pick(3, static_cast<void *>(s.conn_object)), pick(4, &ops));
  std::lock_guard l(s.mu);
  s.ops = ops;
}

}  // namespace


namespace hostos::sim {

void *plugin_open(const char *path, int no_dllmain, std::string &error) {
  void *lib;
  {
    // The scope has to cover dlopen itself, since the library's constructors run inside it.
    // RTLD_NOW makes an unresolved function fail here and not at its first call.
    env_scope env(no_dllmain);
    lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  }
  if (lib == nullptr) {
    const char *e = dlerror();
    error = e != nullptr ? e : "dlopen failed";
  }
  return lib;
}

int plugin_close(void *lib, int no_dllmain, std::string &error) {
  env_scope env(no_dllmain);
  hostos_loader_set_in_dlclose(1);
  const int rc = dlclose(lib);
  hostos_loader_set_in_dlclose(0);
  if (rc != 0) {
    const char *e = dlerror();
    error = e != nullptr ? e : "dlclose failed";
    return EIO;
  }
  return 0;
}

}  // namespace hostos::sim

extern "C" {

int hostos_ethea_load(const char *path, int no_dllmain) {
  host_state &s = hs();
  {
    std::lock_guard l(s.mu);
    if (s.lib != nullptr) return EBUSY;
  }
  // Without the lock: the load hook may run plug-in code that prints.
  std::string error;
  void *lib = hostos::sim::plugin_open(path, no_dllmain, error);
  std::lock_guard l(s.mu);
  if (lib == nullptr) {
    s.error = error;
    return ENOENT;
  }
  // A plug-in of either host: the VLAN agent's entry or the main-port agent's.
  auto entry = reinterpret_cast<eth_ea_plat_lib_init_fn>(dlsym(lib, ETH_EA_PLAT_LIB_INIT_NAME));
  auto mp_entry = reinterpret_cast<eth_intf_ea_plat_init_fn>(dlsym(lib, ETH_INTF_EA_PLAT_INIT_NAME));
  // Two loads can both pass the first check while the mutex is free, so s.lib is tested again and
  // the later one gives up with EBUSY.
  if ((entry == nullptr && mp_entry == nullptr) || s.lib != nullptr) {
    s.error = s.lib != nullptr ? "loaded twice at once" : "no " ETH_EA_PLAT_LIB_INIT_NAME " or " ETH_INTF_EA_PLAT_INIT_NAME;
    dlclose(lib);
    return s.lib != nullptr ? EBUSY : ENOENT;
  }
  s.lib = lib;
  s.entry = entry;
  s.mp_entry = mp_entry;
  s.ops = HOSTOS_ETHEA_OPS_UNSET;
  return 0;
}

int hostos_ethea_unload(int no_dllmain) {
  host_state &s = hs();
  // Work the plug-in queued on the host thread (a replay it asked for) runs before its code goes.
  hostos_ethea_mp_drain();
  void *lib;
  {
    std::lock_guard l(s.mu);
    if (s.lib == nullptr) return ENOENT;
    lib = s.lib;
    // Cleared before the library closes, so a lookup made meanwhile finds no plug-in. A failed
    // dlclose does not put the handle back: a second unload returns ENOENT.
    s.lib = nullptr;
    s.entry = nullptr;
    s.mp_entry = nullptr;
    s.ops = HOSTOS_ETHEA_OPS_UNSET;
  }
  // Without the lock: the unload hook waits for the plug-in's threads, which may still print.
  std::string error;
  if (hostos::sim::plugin_close(lib, no_dllmain, error) != 0) {
    std::lock_guard l(s.mu);
    s.error = error;
    return EIO;
  }
  return 0;
}

const char *hostos_ethea_last_error(void) { return hs().error.c_str(); }

eth_intf_ea_plat_init_fn hostos_ethea_mp_entry(void) {
  std::lock_guard l(hs().mu);
  return hs().mp_entry;
}

void *hostos_ethea_sym(const char *name) {
  std::lock_guard l(hs().mu);
  return hs().lib != nullptr && name != nullptr ? dlsym(hs().lib, name) : nullptr;
}

uint32_t hostos_ethea_init(uint32_t null_mask, int low_table) {
  // Also the answer for a plug-in that has just the main-port entry, which hostos_ethea_mp_init
  // calls instead.
  if (hs().entry == nullptr) return ENOENT;
  init_call c{null_mask, low_table};
  if (hostos_ethea_on_host(run_init, &c) != 0) return EIO;
  return c.rc;
}

const eth_ea_plat_ops_type *hostos_ethea_ops(void) {
  std::lock_guard l(hs().mu);
  return hs().ops;
}

void hostos_ethea_set_trace_table(const uint64_t handles[4]) {
  std::lock_guard l(hs().mu);
  // The size is taken from the table: handles is a pointer here, so its own sizeof would not cover
  // the four words.
  std::memcpy(hs().trace_table, handles, sizeof hs().trace_table);
}

void hostos_ethea_debug_enable(uint32_t category, int on) {
  if (category >= debug_categories) return;
  std::lock_guard l(hs().mu);
  const uint64_t word = on ? 1 : 0;
  std::memcpy(hs().debug_table + category * ETH_EA_DEBUG_REC_SIZE + 8, &word, 8);
}

size_t hostos_ethea_prints(void) {
  std::lock_guard l(hs().mu);
  return hs().prints.size();
}

// Returns the stored length even when the copy is cut: a 10-character text with cap 4 yields 3
// characters and returns 10. A null text just asks for the length.
int hostos_ethea_print_get(size_t index, uint64_t *category, char *text, size_t cap) {
  std::lock_guard l(hs().mu);
  if (index >= hs().prints.size()) return -1;
  const print_rec &p = hs().prints[index];
  if (category != nullptr) *category = p.category;
  if (text != nullptr && cap > 0) std::snprintf(text, cap, "%s", p.text.c_str());
  return static_cast<int>(p.text.size());
}

void *hostos_ethea_host_evm(void) {
  start_host();
  return hs().evm;
}

int hostos_ethea_is_host_thread(void) {
  start_host();
  return std::this_thread::get_id() == hs().host_id ? 1 : 0;
}

// Returns after fn has finished, so ctx may live on the caller's stack. On the host thread fn is
// called in place, since waiting there for a posted job would block the one thread that can run
// it.
int hostos_ethea_on_host(void (*fn)(void *ctx), void *ctx) {
  return hostos::c_entry([&]() -> int {
    start_host();
    if (hostos_ethea_is_host_thread()) {
      fn(ctx);
      return 0;
    }
    struct job {
      void (*fn)(void *);
      void *ctx;
      std::mutex m{};
      std::condition_variable cv{};
      bool done = false;
    } j{fn, ctx, {}, {}, false};
    auto run = [](void *p) {
      auto *jj = static_cast<job *>(p);
      jj->fn(jj->ctx);
      // The job sits on the waiting caller's stack and goes away once done is seen, so the notify
      // comes before the mutex is released.
      std::lock_guard l(jj->m);
      jj->done = true;
      jj->cv.notify_one();
    };
    if (hs().evm == nullptr || hostos_evm_post(hs().evm, run, &j) != 0) return EIO;
    std::unique_lock l(j.m);
    j.cv.wait(l, [&] { return j.done; });
    return 0;
  });
}

// Leaves the library, its entries, its ops and the host thread as they are, so a plug-in can stay
// loaded across resets.
void hostos_ethea_ctl_reset(void) {
  hostos_ethea_db_reset();
  hostos_ethea_mp_reset();
  host_state &s = hs();
  std::lock_guard l(s.mu);
  std::memset(s.debug_table, 0, sizeof s.debug_table);
  const uint64_t handles[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  std::memcpy(s.trace_table, handles, sizeof handles);
  s.prints.clear();
  s.error.clear();
}

}  // extern "C"

HOSTOS_CTL_REGISTER(ethea, hostos_ethea_ctl_reset)
