// STAND-IN for the request server's CAPI reply path (stand-in until the request server's CAPI server stand-in
// lands): optics_srv_upgrade_device_done records what a flash operation sends its client, so that tests read the
// progress messages and final replies.
#include <string.h>

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "optics_neighbour_ctl.h"
#include "optics_neighbour_inv.h"
#include "optics_neighbour_inv_ctl.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_INV_OP_COUNT>;
// Never destroyed: flash threads may still reply while the process exits.
Control &g_ctl = *new Control{std::initializer_list<int>{}};  // every op returns a code

struct Done {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<optics_neighbour_inv_done> list;
};
Done &g_done = *new Done;

void copy(char *dst, size_t size, const char *src) {
  if (src == nullptr) return;
  strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

}  // namespace

extern "C" {

int optics_srv_upgrade_device_done(void *client, const vexl_upgrade_device_done *msg, int final, int zero,
                                   uint32_t request_id) {
  if (const int rc = g_ctl.enter(OPTICS_NEIGHBOUR_INV_OP_SRV_UPGRADE_DONE)) return rc;
  if (msg == nullptr) return OPTICS_EINVAL;
  optics_neighbour_inv_done d{};
  d.client = client;
  d.msg = *msg;
  d.final = final;
  d.zero = zero;
  d.request_id = request_id;
  copy(d.errmsg, sizeof d.errmsg, msg->errmsg);
  copy(d.progress, sizeof d.progress, msg->progress);
  copy(d.flash_info, sizeof d.flash_info, msg->flash_info);
  copy(d.meta_text, sizeof d.meta_text, msg->meta_text);
  d.msg.errmsg = d.msg.progress = d.msg.flash_info = d.msg.meta_text = nullptr;
  d.msg.data = nullptr;
  std::lock_guard lk(g_done.mu);
  g_done.list.push_back(d);
  g_done.cv.notify_all();
  return 0;
}

int optics_neighbour_inv_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return g_ctl.fail(op, key, err, skip, count);
}
uint64_t optics_neighbour_inv_ctl_calls(int op) { return g_ctl.calls(op); }
void optics_neighbour_inv_ctl_reset(void) {
  g_ctl.reset();
  std::lock_guard lk(g_done.mu);
  g_done.list.clear();
}

size_t optics_neighbour_inv_ctl_done_count(void) {
  std::lock_guard lk(g_done.mu);
  return g_done.list.size();
}

int optics_neighbour_inv_ctl_done_get(size_t i, optics_neighbour_inv_done *out) {
  std::lock_guard lk(g_done.mu);
  if (i >= g_done.list.size() || out == nullptr) return -1;
  *out = g_done.list[i];
  return 0;
}

int optics_neighbour_inv_ctl_wait_final(size_t n, int timeout_ms) {
  std::unique_lock lk(g_done.mu);
  auto finals = [n] {
    size_t k = 0;
    for (const auto &d : g_done.list) k += d.final != 0 ? 1 : 0;
    return k >= n;
  };
  return g_done.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), finals) ? 1 : 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_inv, optics_neighbour_inv_ctl_reset)
