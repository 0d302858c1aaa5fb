// The porting layer's table and its print entry.
#include "core/ops.h"

#include <atomic>

namespace VEGA_NS {
namespace {

int none_read(uint32_t, uint32_t, uint16_t *) { return 0; }
int none_write(uint32_t, uint32_t, uint16_t) { return 0; }
bool none_rmw(uint32_t, uint32_t, uint32_t, uint32_t) { return false; }
int none_lock(uint32_t) { return 0; }
void none_delay(uint64_t) {}
bool none_print(const char *, const char *, va_list) { return false; }
zerud_log_fn none_log() { return nullptr; }

constexpr HostOps none = {none_read, none_write, none_rmw, none_lock, none_lock, none_delay, none_print, none_log};

// Constant-initialised, so it holds a table before any code of the library runs.
std::atomic<const HostOps *> g_ops{&none};

}  // namespace

const HostOps &host_ops() { return *g_ops.load(std::memory_order_acquire); }

void install_host_ops(const HostOps *ops) { g_ops.store(ops ? ops : &none, std::memory_order_release); }

bool print_to_sink(const char *name, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const bool taken = host_ops().print(name, fmt, ap);
  va_end(ap);
  return taken;
}

}  // namespace VEGA_NS
