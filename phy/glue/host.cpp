// Host registration: the context and the host's callbacks, the print sink, and the table of the porting layer
// that hands them to the chip layer.
#include <stdarg.h>
#include <stdio.h>

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "glue/sink.h"
#include "hostos/clock/clock.h"

namespace VEGA_NS {
namespace {
// Process-wide and replaced as a whole by each registration; relaxed is enough since the host registers before
// it uses the library from other threads.
std::atomic<zerud_sdk_ctx *> g_ctx{nullptr};
std::atomic<zerud_reg_read_fn> g_read{nullptr};
std::atomic<zerud_reg_write_fn> g_write{nullptr};
std::atomic<vega_lock_fn> g_lock{nullptr};
std::atomic<vega_lock_fn> g_unlock{nullptr};
std::atomic<vega_rmw_fn> g_rmw{nullptr};

// The buffer sink: every print into it, and every attach and detach, runs under this lock, so two threads never
// push the counter past the size and no print lands in a buffer after its detach. While a buffer is attached
// through print_attach only its thread writes into it; a buffer the host set itself takes any thread's prints.
std::mutex g_sink_mutex;
bool g_sink_owned = false;
pthread_t g_sink_owner;
// Bytes of the texts an attached buffer refused: reported once, by whoever detaches, not once a print.
uint64_t g_sink_refused = 0;

// Under g_sink_mutex: whether this thread may write into the context's buffer.
bool may_use_buffer() { return !g_sink_owned || pthread_equal(g_sink_owner, pthread_self()); }

bool sink_print(const char *name, const char *fmt, va_list ap) {
  zerud_sdk_ctx *ctx = g_ctx.load(std::memory_order_relaxed);
  if (!ctx) return false;
  va_list aq;
  if (ctx->print_file) {
    va_copy(aq, ap);
    vfprintf(ctx->print_file, fmt, aq);
    va_end(aq);
    fflush(ctx->print_file);
    return true;
  }
  std::lock_guard<std::mutex> g(g_sink_mutex);
  if (!ctx->print_buf || !may_use_buffer()) return false;
  // A host that hands over a used count past the size has no room left, not about 4 GB of it.
  uint32_t room = ctx->print_buf_used < ctx->print_buf_size ? ctx->print_buf_size - ctx->print_buf_used : 0;
  va_copy(aq, ap);
  int len = vsnprintf(room ? ctx->print_buf + ctx->print_buf_used : nullptr, room, fmt, aq);
  va_end(aq);
  uint32_t n = len < 0 ? 0 : static_cast<uint32_t>(len);
  if constexpr (older_build) {
    // The whole text, also when the buffer could not take it (then the mirror formats it itself).
    va_copy(aq, ap);
    mirror_print(name, n < room ? ctx->print_buf + ctx->print_buf_used : nullptr, n, fmt, aq);
    va_end(aq);
  }
  if (n < room) {
    ctx->print_buf_used += n;
    if (ctx->print_buf_used >= ctx->print_buf_size && ctx->log_cb)
      ctx->log_cb("%s: ERR: log size(%d) <= bytes logged(%d)\n", name, static_cast<int>(ctx->print_buf_size),
                  static_cast<int>(ctx->print_buf_used));
  } else if (g_sink_owned) {
    g_sink_refused += n;  // the command's one report comes at the detach
  } else if (ctx->log_cb) {
    ctx->log_cb("%s: ERR: bytes(%d) >= remaining(%d)\n", name, static_cast<int>(n), static_cast<int>(room));
  }
  return true;
}

zerud_log_fn sink_log() {
  zerud_sdk_ctx *ctx = g_ctx.load(std::memory_order_relaxed);
  return ctx ? ctx->log_cb : nullptr;
}

int host_read(uint32_t die, uint32_t addr, uint16_t *val) {
  zerud_reg_read_fn rd = g_read.load(std::memory_order_relaxed);
  return rd ? rd(die, addr, val) : 0;
}

int host_write(uint32_t die, uint32_t addr, uint16_t val) {
  zerud_reg_write_fn wr = g_write.load(std::memory_order_relaxed);
  return wr ? wr(die, addr, val) : 0;
}

bool host_rmw(uint32_t die, uint32_t addr, uint32_t value, uint32_t mask) {
  vega_rmw_fn hook = g_rmw.load(std::memory_order_relaxed);
  if (hook) hook(die, addr, value, mask);
  return hook != nullptr;
}

int host_lock(uint32_t die) {
  vega_lock_fn hook = g_lock.load(std::memory_order_relaxed);
  return hook ? hook(die) : 0;
}

int host_unlock(uint32_t die) {
  vega_lock_fn hook = g_unlock.load(std::memory_order_relaxed);
  return hook ? hook(die) : 0;
}

void host_delay(uint64_t us) { hostos_sleep_us(us); }

constexpr HostOps glue_ops = {host_read, host_write, host_rmw,  host_lock,
                              host_unlock, host_delay, sink_print, sink_log};

// Every entry reads the host's registrations afresh, so the table goes in once, when the library is loaded:
// the exported hooks and delays work before the first registration as after it.
const bool glue_ops_installed = (install_host_ops(&glue_ops), true);
}  // namespace

void print_attach(zerud_sdk_ctx *ctx, char *buf, uint32_t size) {
  std::lock_guard<std::mutex> g(g_sink_mutex);
  ctx->print_buf = buf;
  ctx->print_buf_size = size;
  ctx->print_buf_used = 0;
  g_sink_owned = true;
  g_sink_owner = pthread_self();
  g_sink_refused = 0;
  if constexpr (older_build) mirror_recheck();
}

uint32_t print_detach(zerud_sdk_ctx *ctx, uint64_t *needed) {
  std::lock_guard<std::mutex> g(g_sink_mutex);
  const uint32_t used = ctx->print_buf_used;
  if (needed) *needed = g_sink_refused ? used + g_sink_refused + 1 : 0;
  ctx->print_buf = nullptr;
  g_sink_owned = false;
  g_sink_refused = 0;
  return used;
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

void zerud_sdk_register_cb(zerud_sdk_ctx *ctx, zerud_reg_read_fn rd, zerud_reg_write_fn wr) {
  g_ctx.store(ctx, std::memory_order_relaxed);
  g_read.store(rd, std::memory_order_relaxed);
  g_write.store(wr, std::memory_order_relaxed);
  install_host_ops(&glue_ops);
}

zerud_sdk_ctx *zerud_device_ctx(void) { return g_ctx.load(std::memory_order_relaxed); }

int vega_reg_get(uint32_t die, uint32_t addr, uint16_t *val) { return host_read(die, addr, val); }

int vega_reg_set(uint32_t die, uint32_t addr, uint16_t val) { return host_write(die, addr, val); }

void vega_set_callback_for_lock(vega_lock_fn fn) { g_lock.store(fn, std::memory_order_relaxed); }
void vega_set_callback_for_unlock(vega_lock_fn fn) { g_unlock.store(fn, std::memory_order_relaxed); }
void vega_set_callback_for_rmw(vega_rmw_fn fn) { g_rmw.store(fn, std::memory_order_relaxed); }

uint32_t za115050_generate_die(uint32_t instance, uint32_t port) { return instance << 8 | (port & ~2u); }

}  // extern "C"
