// The L2 core's platform shared memory: the platform block and the core's arena in the window "l2fib_brg_shm", at
// the window's fixed address, so that a process of the next life finds both, and every pointer kept in them, where
// the last one left them.
#include <cstring>
#include <mutex>

#include "hostos/common/c_entry.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/shm/shm.h"
#include "hostos/sim/l2fib/l2fib_internal.h"

extern "C" {
dnx_l2fib_shm_platf_ctx_type *platf_ctx = nullptr;
}

namespace {

// The core's part of the window's user header (the rest is left to its other users).
struct core_header {
  uint64_t magic;
  dnx_l2fib_shm_platf_ctx_type *block;
};
static_assert(sizeof(core_header) <= L2FIB_SHM_HEADER_SIZE);
constexpr uint64_t kCoreMagic = 0x4c32464942534d31ull;  // "L2FIBSM1"

struct window {
  std::mutex mu;
  bool open = false;
  uint32_t id = 0;
  core_header *hdr = nullptr;
  dnx_l2fib_shm_platf_ctx_type *set = nullptr;  // l2fib_shm_set_platform_info
};

window &win() {
  static window *w = new window;
  return *w;
}

bool open_window(window &w) {
  if (w.open) return true;
  void *base = nullptr;
  if (shmwin_platform_info(L2FIB_SHM_WINDOW, &base, nullptr) != 0) return false;
  void *hdr = nullptr;
  if (shmwin_open_win(L2FIB_SHM_WINDOW, SHMWIN_OPT_SHARED, base, 0, L2FIB_SHM_HEADER_SIZE, &hdr, &w.id) != 0)
    return false;
  w.hdr = static_cast<core_header *>(hdr);
  w.open = true;
  return true;
}

// The block the window holds, made (zeroed) on the first use of the window.
dnx_l2fib_shm_platf_ctx_type *window_block(window &w) {
  if (!open_window(w)) return nullptr;
  if (w.hdr->magic == kCoreMagic && shmwin_block_size(w.hdr->block, nullptr) == 0) return w.hdr->block;
  void *p = nullptr;
  if (shmwin_malloc(w.id, sizeof(dnx_l2fib_shm_platf_ctx_type), &p) != 0) return nullptr;
  std::memset(p, 0, sizeof(dnx_l2fib_shm_platf_ctx_type));
  w.hdr->block = static_cast<dnx_l2fib_shm_platf_ctx_type *>(p);
  w.hdr->magic = kCoreMagic;
  return w.hdr->block;
}

}  // namespace

namespace hostos::l2fib::internal {

void close_window() {
  window &w = win();
  std::lock_guard lock(w.mu);
  if (w.open) shmwin_close(w.id, 0);
  w.open = false;
  w.hdr = nullptr;
  w.set = nullptr;
  platf_ctx = nullptr;
}

}  // namespace hostos::l2fib::internal

extern "C" {

dnx_l2fib_shm_platf_ctx_type *l2fib_shm_get_platform_info(void) {
  return hostos::c_entry([&]() -> dnx_l2fib_shm_platf_ctx_type * {
    window &w = win();
    std::lock_guard lock(w.mu);
    dnx_l2fib_shm_platf_ctx_type *b = w.set != nullptr ? w.set : window_block(w);
    platf_ctx = b;
    return b;
  });
}

void l2fib_shm_set_platform_info(dnx_l2fib_shm_platf_ctx_type *p) {
  window &w = win();
  std::lock_guard lock(w.mu);
  w.set = p;
  platf_ctx = p;
}

void *l2fib_shm_alloc(size_t size) {
  return hostos::c_entry([&]() -> void * {
    if (size == 0) return nullptr;
    if (hostos::l2fib::internal::st().ctl.enter(HOSTOS_L2FIB_OP_SHM_ALLOC)) return nullptr;
    window &w = win();
    std::lock_guard lock(w.mu);
    void *p = nullptr;
    if (!open_window(w) || shmwin_malloc(w.id, size, &p) != 0) return nullptr;
    std::memset(p, 0, size);
    return p;
  });
}

void l2fib_shm_free(void *p) {
  if (p != nullptr) shmwin_free(p);
}

uint32_t dnx_l2fib_get_shm_entry_info(uint32_t index, uint32_t *first, uint32_t *second, uint32_t *third,
                                      void **summary) {
  return hostos::c_entry([&]() -> uint32_t {
    if (index >= L2FIB_SHM_POOL_ENTRIES || first == nullptr || second == nullptr || third == nullptr ||
        summary == nullptr)
      return L2FIB_ERR_INVALID;
    dnx_l2fib_shm_platf_ctx_type *b = l2fib_shm_get_platform_info();
    if (b == nullptr) return L2FIB_ERR_NOT_FOUND;
    const dnx_l2fib_shm_entry &e = b->pool[index];
    *first = e.state;
    *second = e.msg_type;
    *third = e.notif_num;
    std::memcpy(summary, e.summary, sizeof *summary);
    return 0;
  });
}

}  // extern "C"
