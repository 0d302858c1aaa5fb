// The core driver: loads the four L2 libraries as the core does, hands them the common context and calls their
// slots on the core's own thread, which dispatches the core's event manager.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/sim/l2fib/l2fib_internal.h"

namespace {

// Engine first: the others bind to it; then bridging, cross-connect and snooping.
const char *const kLibraries[] = {"libl2engineplat.so", "libl2vplsplat.so", "libl2xconplat.so", "libl2snoopplat.so"};
constexpr size_t kLibs = sizeof kLibraries / sizeof kLibraries[0];

// On the core's thread: hands the new manager to the starter waiting in driver_load.
int core_ready(void *arg, void *evm, event_context_t &) {
  static_cast<std::promise<void *> *>(arg)->set_value(evm);
  return 0;
}
void core_no_manager(void *arg, int) { static_cast<std::promise<void *> *>(arg)->set_value(nullptr); }

// On the core's thread, while its manager still exists: the MAC event logger queue pulses that manager, so it goes
// first, with the records nobody read.
void core_teardown(void *, void *) {
  if (dnx_l2fib_mac_event_logger_queue == nullptr) return;
  hostos::l2fib::drain_mac_events();
  event_queue_destroy(dnx_l2fib_mac_event_logger_queue);
  dnx_l2fib_mac_event_logger_queue = nullptr;
}

struct driver {
  void *libs[kLibs] = {};
  hostos::agent_thread core{{"l2fib_core", 0, "l2fib_core", 0, {core_ready, nullptr, core_teardown, core_no_manager}}};
  pthread_t core_id{};
  void *evm = nullptr;
  uint8_t common_debug[L2FIB_DEBUG_CATEGORIES * L2FIB_DEBUG_RECORD_SIZE] = {};
};

driver &drv() {
  static driver *d = new driver;
  return *d;
}

// Runs fn on the core's thread and waits for it: every init, slot and show call runs there, as in the core.
void on_core(const std::function<void()> &fn) {
  driver &d = drv();
  if (d.evm == nullptr) return;
  if (pthread_equal(pthread_self(), d.core_id)) {
    fn();
    return;
  }
  struct job {
    const std::function<void()> *fn;
    std::promise<void> done;
  } j{&fn, {}};
  std::future<void> done = j.done.get_future();
  if (hostos_evm_post(d.evm, [](void *ctx) {
        auto *jb = static_cast<job *>(ctx);
        (*jb->fn)();
        jb->done.set_value();
      }, &j) != 0)
    return;
  done.wait();
}

template <class F>
F sym(const char *name) {
  return reinterpret_cast<F>(hostos::l2fib::driver_symbol(name));
}

// The common module's buffers go into the engine library's handles: (module, errors, events, detail).
struct engine_buffers {
  uint32_t module;
  const char *err, *evt, *det;
};
const engine_buffers kEngineBuffers[] = {
    {1, "dnx_l2fib_err_ltrace", "dnx_l2fib_evt_ltrace", "dnx_l2fib_det_ltrace"},
    {2, "G_dnx_l2fib_nhop_err_ltrace", "G_dnx_l2fib_nhop_evt_ltrace", "G_dnx_l2fib_nhop_det_ltrace"},
    {10, "dnx_l2fib_vpls_mac_err_ltrace", "dnx_l2fib_vpls_mac_evt_ltrace", "dnx_l2fib_vpls_mac_det_ltrace"},
};

const char *const kInits[L2FIB_SERVICES] = {"dnx_l2fib_atom_init", nullptr, "dnx_l2fib_vpls_init",
                                            "dnx_l2fib_snoop_init"};

}  // namespace

namespace hostos::l2fib {

void *driver_symbol(const char *name) {
  driver &d = drv();
  for (void *h : d.libs)
    if (h != nullptr)
      if (void *p = dlsym(h, name)) return p;
  return nullptr;
}

void *driver_evm() { return drv().evm; }

void driver_run(const std::function<void()> &fn) { on_core(fn); }

int driver_start(const std::string &dir, init_results *inits, std::string *why) {
  if (int rc = driver_load(dir, why)) return rc;
  init_results r;
  r.atom = driver_init(L2FIB_SVC_ATOM);
  r.vpls = driver_init(L2FIB_SVC_VPLS);
  r.snoop = driver_init(L2FIB_SVC_SNOOP);
  if (inits != nullptr) *inits = r;
  return 0;
}

int driver_load(const std::string &dir, std::string *why) {
  driver &d = drv();
  if (d.evm != nullptr) return EBUSY;
  for (size_t i = 0; i < kLibs; i++) {
    const std::string path = dir + "/" + kLibraries[i];
    d.libs[i] = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (d.libs[i] == nullptr) {
      if (why != nullptr) *why = dlerror();
      driver_stop();
      return ENOENT;
    }
  }
  std::promise<void *> ready;
  std::future<void *> manager = ready.get_future();
  if (int rc = d.core.start(&ready, &d.core_id)) {
    if (why != nullptr) *why = "the core's thread did not start";
    driver_stop();
    return rc;
  }
  d.evm = manager.get();
  if (d.evm == nullptr) {
    if (why != nullptr) *why = "the core's manager was not made";
    driver_stop();
    return ENOMEM;
  }
  dnx_l2fib_global_ctx.evm = d.evm;
  dnx_l2fib_global_ctx.platf_ctx = l2fib_shm_get_platform_info();
  int rc = 0;
  on_core([&] {
    for (const engine_buffers &b : kEngineBuffers) {
      ltrace_handle_t critical = nullptr;
      auto *err = sym<ltrace_handle_t *>(b.err), *evt = sym<ltrace_handle_t *>(b.evt),
           *det = sym<ltrace_handle_t *>(b.det);
      if (err == nullptr || evt == nullptr || det == nullptr) {
        if (why != nullptr) *why = std::string("engine library lacks ") + b.err;
        rc = ENOENT;
        return;
      }
      dnx_l2fib_ltrace_init(b.module, err, evt, det, &critical);
    }
    auto *common_debug = sym<void **>("dnx_l2fib_debug");
    if (dnx_l2fib_debug_init(d.evm, "common/", d.common_debug) == 0 && common_debug != nullptr)
      for (int i = 0; i < L2FIB_DEBUG_CATEGORIES; i++) common_debug[i] = d.common_debug + L2FIB_DEBUG_RECORD_SIZE * i;
    if (dnx_l2fib_mac_event_logger_queue == nullptr) {
      struct sigevent sev {};
      const int code = event_async_attach(d.evm, 0x80, nullptr, nullptr);
      if (code > 0 && event_init_sigevent(code, &sev) == 0)
        dnx_l2fib_mac_event_logger_queue = event_queue_create(&sev, 0);
    }
    if (auto save = sym<void (*)(dnx_l2fib_common_ctx_type *)>("dnx_l2fib_hw_save_g_ctx")) save(&dnx_l2fib_global_ctx);
  });
  if (rc != 0) driver_stop();
  return rc;
}

uint32_t driver_init(unsigned s) { return driver_init_with(s, &dnx_l2fib_global_ctx); }

uint32_t driver_init_with(unsigned s, dnx_l2fib_common_ctx_type *ctx) {
  if (s >= L2FIB_SERVICES || kInits[s] == nullptr) return L2FIB_ERR_INVALID;
  auto init = sym<l2fib_init_fn>(kInits[s]);
  if (init == nullptr) return L2FIB_ERR_NOT_FOUND;
  uint32_t rc = 0;
  on_core([&] { rc = init(ctx); });
  return rc;
}

uint32_t driver_call(unsigned s, unsigned slot, uint32_t type, uint32_t action, void *obj) {
  if (s >= L2FIB_SERVICES || slot >= L2FIB_SLOTS) return L2FIB_ERR_INVALID;
  auto fn = reinterpret_cast<l2fib_handler_fn>(l2fib_service_record(&dnx_l2fib_global_ctx, s)[slot]);
  if (fn == nullptr) return L2FIB_ERR_NOT_FOUND;
  uint32_t rc = 0;
  on_core([&] { rc = fn(dnx_l2fib_global_ctx.platf_ctx, &dnx_l2fib_global_ctx, type, action, obj); });
  return rc;
}

uint32_t driver_show(unsigned s, unsigned slot, uint32_t type, void *obj, uint32_t trans_id, std::string *text) {
  if (s >= L2FIB_SERVICES || slot >= L2FIB_SLOTS) return L2FIB_ERR_INVALID;
  auto fn = reinterpret_cast<l2fib_show_fn>(l2fib_service_record(&dnx_l2fib_global_ctx, s)[slot]);
  if (fn == nullptr) return L2FIB_ERR_NOT_FOUND;
  uint32_t rc = 0;
  on_core([&] {
    l2fib_show_reply reply{};
    rc = fn(&dnx_l2fib_global_ctx, type, obj, nullptr, &reply, trans_id);
    if (text != nullptr && reply.data != nullptr) text->assign(static_cast<const char *>(reply.data), reply.len);
    if ((reply.flags & L2FIB_SHOW_FREE_DATA) != 0) std::free(reply.data);
  });
  return rc;
}

void driver_stop() {
  driver &d = drv();
  on_core([] {});  // what was posted before the stop still runs
  d.core.stop();   // the thread is joined before the libraries and the core's records go
  d.evm = nullptr;
  d.core_id = pthread_t{};
  dnx_l2fib_global_ctx.evm = nullptr;
  for (size_t i = kLibs; i-- > 0;)
    if (d.libs[i] != nullptr) {
      dlclose(d.libs[i]);
      d.libs[i] = nullptr;
    }
}

}  // namespace hostos::l2fib
