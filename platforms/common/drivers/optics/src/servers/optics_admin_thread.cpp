// Admin-state thread: its own event manager for the admin-state requests of local clients; every record change
// it makes is handed to the main event thread (core/optics_admin.cpp).
#include "optics_servers.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <mutex>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/thread/thread.h"
#include "optics_admin.h"
#include "optics_core.h"

namespace {

constexpr const char *kThreadFn = "optics_driver_admin_state_handler_thread";

// Start-up waits until the thread has its event manager and dispatcher, so that admin_state_evh is stable (and
// seen by the main thread) once the start returns.
struct StartSync {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
};
StartSync g_start;

void signal_ready() {
  std::lock_guard<std::mutex> lock(g_start.mu);
  g_start.ready = true;
  g_start.cv.notify_all();
}

}  // namespace

extern "C" void *optics_driver_admin_state_handler_thread(void *) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Linux keeps 15 bytes of the name; hostos keeps the full one for traces.
  set_thread_name(pthread_self(), OPTICS_ADMIN_THREAD_NAME);

  char evm_name[OPTICS_ADMIN_EVM_NAME_LEN];
  int instance = ctx->instance_valid ? static_cast<int>(ctx->instance) : 0;
  snprintf(evm_name, sizeof evm_name, OPTICS_ADMIN_EVM_NAME_FMT, instance);
  uint32_t create_out = 0;
  ctx->admin_state_evh = event_manager_create(0, evm_name, 22, &create_out);
  if (ctx->admin_state_evh == nullptr) fprintf(stderr, "%s: ctx->admin_state_evh is NULL\n", kThreadFn);

  if (optics_dispatch_admin_init(ctx->admin_state_evh) != 0)
    OPTICS_TRACE_ERROR("Failed to init admin state dispatch");

  // The message buffer is on this thread's stack and lives as long as its loop (thread-local storage would be
  // zeroed at every thread start of the process).
  char msg_buf[OPTICS_ADMIN_MSG_BUF_SIZE];
  memset(&ctx->admin_evblock, 0, sizeof ctx->admin_evblock);
  ctx->admin_evblock.evm = ctx->admin_state_evh;
  ctx->admin_evblock.buffer = msg_buf;
  ctx->admin_evblock.size = sizeof msg_buf;
  OPTICS_TRACE("%s started on %s\n", OPTICS_ADMIN_THREAD_NAME, evm_name);
  signal_ready();

  (void)hostos::evm_dispatch(ctx->admin_evblock);
  OPTICS_TRACE_ERROR("Fatal error, admin dispatch thread exiting");
  ctx->admin_evblock.buffer = nullptr;
  ctx->admin_evblock.size = 0;
  return nullptr;
}

extern "C" int optics_admin_state_thread_start(pthread_t *handle) {
  optics_main_thread_is_this();
  {
    std::lock_guard<std::mutex> lock(g_start.mu);
    g_start.ready = false;
  }
  int rc = osag_pthread_create(handle, optics_driver_admin_state_handler_thread, nullptr);
  if (rc != 0) return rc;
  std::unique_lock<std::mutex> lock(g_start.mu);
  g_start.cv.wait(lock, [] { return g_start.ready; });
  return 0;
}

