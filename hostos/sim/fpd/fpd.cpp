// Simulated FPD driver service: a model of the registered devices and the service's side of their callbacks.
#include "hostos/sim/fpd/fpd_ctl.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"

namespace {

// Plays the service side of an FPD driver: it stores registrations and lets tests call the
// drivers' callbacks. The fpd_drv_ calls change the device list in the shared State under its
// mutex. The hostos_fpd_ calls that run a callback go through on_manager, which copies the
// registration, posts the work to the device's event manager and waits for the answer. A download
// also hands the driver status_cb, whose reports are stored in State and wake
// hostos_fpd_wait_statuses.
struct Device {
  fpd_drv_reg rec{};
  uint64_t handle = 0;
  uint32_t enabled = 1;
  uint32_t registered = 1;
  size_t extensions = 0;
  uint32_t last_extension = 0;
};

struct Status {
  uint64_t handle;
  uint32_t state;
  std::string text;
  bool has_text;
};

// mu guards the fields, and cv is signalled for each new status. Callbacks must run without mu
// held, since status_cb locks it.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Device> devices;
  std::vector<Status> statuses;
  uint64_t oir_enables = 0;
  int status_answer = 0;
};

// Never destroyed: the manager's threads may still report while the process exits.
State &g = *new State;
hostos::ctl::fault_plan &g_plan = *new hostos::ctl::fault_plan(HOSTOS_FPD_OP_COUNT);
hostos::ctl::call_log<> &g_calls = *new hostos::ctl::call_log<>(HOSTOS_FPD_OP_COUNT);

// Call with g.mu held and use the pointer only under that lock, because a new registration can
// move the vector's elements. Unregistered devices are not found.
Device *find(uint64_t handle) {
  for (Device &d : g.devices)
    if (d.handle == handle && d.registered != 0) return &d;
  return nullptr;
}

int status_cb(uint64_t handle, void *device, uint32_t state, const char *text) {
  (void)device;
  std::lock_guard lk(g.mu);
  g.statuses.push_back(Status{handle, state, text != nullptr ? text : "", text != nullptr});
  g.cv.notify_all();
  // The driver gets the answer a test has set, 0 by default; the report is stored whatever that
  // answer is.
  return g.status_answer;
}

// One callback run on the device's manager; the caller waits for its answer.
struct Call {
  std::function<int()> body;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = -1;
};

void run_call(void *arg) {
  auto *c = static_cast<Call *>(arg);
  // The body runs before the lock is taken, so a long callback does not keep the waiter from
  // timing out.
  const int rc = c->body();
  std::lock_guard lk(c->mu);
  c->rc = rc;
  c->done = true;
  // Notifying under the lock keeps the waiter from waking and deleting the call while notify_all
  // is still using it.
  c->cv.notify_all();
}

// The answer is the callback's own, or -1 when the device is unknown or unregistered, has no
// manager, the post fails or five seconds pass. A callback that itself returns -1 looks the same.
template <class Fn>
int on_manager(uint64_t handle, Fn fn) {
  fpd_drv_reg rec{};
  {
    std::lock_guard lk(g.mu);
    const Device *d = find(handle);
    if (d == nullptr || d->rec.evm == nullptr) return -1;
    // The copy lets the callback run without g.mu and stay unaffected by changes to the device
    // list.
    rec = d->rec;
  }
  // Shared with the posted event, which may outlive a timed-out wait.
  auto *c = new Call;
  c->body = [rec, fn] { return fn(rec); };
  if (hostos_evm_post(rec.evm, run_call, c) != 0) {
    delete c;
    return -1;
  }
  std::unique_lock lk(c->mu);
  // After a timeout the event may still run and write to the call, so it must not be deleted here.
  if (!c->cv.wait_for(lk, std::chrono::seconds(5), [&] { return c->done; })) return -1;  // leaks the call
  const int rc = c->rc;
  // Unlock first: lk would otherwise release a mutex that the delete has already destroyed.
  lk.unlock();
  delete c;
  return rc;
}

}  // namespace

extern "C" {

int fpd_drv_init(const fpd_drv_reg *rec, uint64_t *handle) {
  g_calls.note(HOSTOS_FPD_OP_INIT);
  // Bad arguments are counted as a call but are answered before the failure plan is asked.
  if (rec == nullptr || handle == nullptr) return EINVAL;
  if (auto err = g_plan.take(HOSTOS_FPD_OP_INIT)) return *err;
  std::lock_guard lk(g.mu);
  Device d;
  d.rec = *rec;
  // Devices are only flagged on unregister and stay in the list, so handles are unique until a
  // reset. The device at index 0 has handle 1, and 0 is free to mean none.
  d.handle = g.devices.size() + 1;
  g.devices.push_back(d);
  *handle = d.handle;
  return 0;
}

int fpd_drv_enable_fpd(uint64_t handle, uint32_t enable) {
  g_calls.note(HOSTOS_FPD_OP_ENABLE);
  if (auto err = g_plan.take(HOSTOS_FPD_OP_ENABLE, handle)) return *err;
  std::lock_guard lk(g.mu);
  Device *d = find(handle);
  if (d == nullptr) return ENOENT;
  d->enabled = enable != 0 ? 1 : 0;
  return 0;
}

int fpd_drv_unregister(uint64_t handle) {
  g_calls.note(HOSTOS_FPD_OP_UNREGISTER);
  if (auto err = g_plan.take(HOSTOS_FPD_OP_UNREGISTER, handle)) return *err;
  std::lock_guard lk(g.mu);
  Device *d = find(handle);
  if (d == nullptr) return ENOENT;
  // The entry stays readable by index, but find skips it, so a second unregister answers ENOENT.
  d->registered = 0;
  return 0;
}

int fpd_drv_extend_timeout(uint64_t handle, uint32_t seconds) {
  g_calls.note(HOSTOS_FPD_OP_EXTEND_TIMEOUT);
  if (auto err = g_plan.take(HOSTOS_FPD_OP_EXTEND_TIMEOUT, handle)) return *err;
  std::lock_guard lk(g.mu);
  Device *d = find(handle);
  if (d == nullptr) return ENOENT;
  // Only accepted requests count here, while g_calls counts failed ones too. Requests of 30 and
  // then 60 seconds leave 2 extensions and a last value of 60.
  d->extensions++;
  d->last_extension = seconds;
  return 0;
}

int fpd_oir_enable_upgrade(void) {
  g_calls.note(HOSTOS_FPD_OP_OIR_ENABLE);
  if (auto err = g_plan.take(HOSTOS_FPD_OP_OIR_ENABLE)) return *err;
  std::lock_guard lk(g.mu);
  g.oir_enables++;
  return 0;
}

// ---- Control ----

int hostos_fpd_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return g_plan.arm(op, key, err, skip, count);
}
uint64_t hostos_fpd_ctl_calls(int op) { return g_calls.calls(op); }
// Handles start at 1 again afterwards, so one kept from before the reset may name a different
// device.
void hostos_fpd_ctl_reset(void) {
  g_plan.clear();
  g_calls.clear();
  std::lock_guard lk(g.mu);
  g.devices.clear();
  g.statuses.clear();
  g.oir_enables = 0;
  g.status_answer = 0;
}

size_t hostos_fpd_devices(void) {
  std::lock_guard lk(g.mu);
  return g.devices.size();
}

int hostos_fpd_device(size_t i, fpd_drv_reg *rec, uint64_t *handle, uint32_t *enabled, uint32_t *registered) {
  std::lock_guard lk(g.mu);
  if (i >= g.devices.size()) return ENOENT;
  const Device &d = g.devices[i];
  if (rec != nullptr) *rec = d.rec;
  if (handle != nullptr) *handle = d.handle;
  if (enabled != nullptr) *enabled = d.enabled;
  if (registered != nullptr) *registered = d.registered;
  return 0;
}

uint64_t hostos_fpd_handle_by_name(const char *name) {
  if (name == nullptr) return 0;
  std::lock_guard lk(g.mu);
  // Searches from the newest, so a device registered again under the same name gives its latest
  // handle. The length limit covers a name that fills its field with no terminator.
  for (auto it = g.devices.rbegin(); it != g.devices.rend(); ++it)
    if (it->registered != 0 && strncmp(it->rec.name, name, sizeof it->rec.name) == 0) return it->handle;
  return 0;
}

size_t hostos_fpd_extensions(uint64_t handle, uint32_t *last_seconds) {
  std::lock_guard lk(g.mu);
  // Does not use find, so the count can still be read after the device is unregistered.
  for (const Device &d : g.devices)
    if (d.handle == handle) {
      if (last_seconds != nullptr) *last_seconds = d.last_extension;
      return d.extensions;
    }
  return 0;
}

uint64_t hostos_fpd_oir_enables(void) {
  std::lock_guard lk(g.mu);
  return g.oir_enables;
}

int hostos_fpd_get_version(uint64_t handle, uint32_t version[FPD_DRV_VERSION_WORDS]) {
  return on_manager(handle, [version](const fpd_drv_reg &r) {
    return r.image_get_version != nullptr ? r.image_get_version(&r.eid, version) : -1;
  });
}

int hostos_fpd_download(uint64_t handle, const char *image, uint32_t timeout_s, uint32_t major, uint32_t minor,
                        uint32_t value, int no_status_cb) {
  // The name is copied because the event may run after the caller has given up waiting. The
  // separate flag keeps a null image apart from an empty one.
  const std::string name = image != nullptr ? image : "";
  const bool has_name = image != nullptr;
  return on_manager(handle, [=](const fpd_drv_reg &r) {
    if (r.download_image == nullptr) return -1;
    // The request lives on the manager's stack, so a driver that goes on working after
    // download_image returns must copy what it needs.
    fpd_drv_download_req req{};
    req.eid = &r.eid;
    req.image_name = has_name ? name.c_str() : nullptr;
    req.timeout_s = timeout_s;
    req.major = major;
    req.minor = minor;
    req.value = value;
    req.status_cb = no_status_cb != 0 ? nullptr : status_cb;
    return r.download_image(&req);
  });
}

int hostos_fpd_set_attr(uint64_t handle, uint32_t attributes) {
  return on_manager(handle, [attributes](const fpd_drv_reg &r) {
    return r.image_set_attr != nullptr ? r.image_set_attr(&r.eid, attributes) : -1;
  });
}

int hostos_fpd_abort(uint64_t handle) {
  return on_manager(handle, [](const fpd_drv_reg &r) {
    if (r.abort_cb == nullptr) return -1;
    // This callback's result is not used; 0 only means that it ran.
    r.abort_cb(&r.eid);
    return 0;
  });
}

int hostos_fpd_state_set(uint64_t handle, uint32_t state) {
  return on_manager(handle,
                    [state](const fpd_drv_reg &r) { return r.state_set != nullptr ? r.state_set(&r.eid, state) : -1; });
}

int hostos_fpd_state_get(uint64_t handle, uint32_t *state, uint32_t *progress) {
  return on_manager(handle, [state, progress](const fpd_drv_reg &r) {
    return r.state_get != nullptr ? r.state_get(&r.eid, state, progress) : -1;
  });
}

void hostos_fpd_set_status_answer(int rc) {
  std::lock_guard lk(g.mu);
  g.status_answer = rc;
}

size_t hostos_fpd_statuses(void) {
  std::lock_guard lk(g.mu);
  return g.statuses.size();
}

int hostos_fpd_status(size_t i, uint64_t *handle, uint32_t *state, char *text, size_t text_size) {
  std::lock_guard lk(g.mu);
  if (i >= g.statuses.size()) return ENOENT;
  const Status &s = g.statuses[i];
  if (handle != nullptr) *handle = s.handle;
  if (state != nullptr) *state = s.state;
  if (text != nullptr && text_size > 0) {
    // Leaves room for the terminator: with a size of 8, a text of 20 characters gives 7 and a
    // zero.
    const size_t n = std::min(text_size - 1, s.text.size());
    memcpy(text, s.text.data(), n);
    text[n] = '\0';
  }
  return 0;
}

int hostos_fpd_wait_statuses(size_t n, int timeout_ms) {
  std::unique_lock lk(g.mu);
  // n is the total since the last reset, not the number of new reports. With 3 stored, waiting for
  // 2 more means passing 5. It returns at once if enough are there.
  return g.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [n] { return g.statuses.size() >= n; }) ? 1 : 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(fpd, hostos_fpd_ctl_reset)
