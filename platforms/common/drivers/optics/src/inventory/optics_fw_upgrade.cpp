// Module firmware upgrade over CDB: requests and queries, the per-port upgrade thread with its download poller,
// the steps' states and messages, the progress query, and the module reset after an upgrade.
#include "optics_inventory.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "hostos/clock/clock.h"
#include "hostos/fpd/fpd.h"
#include "hostos/syslog/syslog.h"
#include "hostos/thread/thread.h"
#include "optics_admin.h"
#include "optics_syslog_catalogue.h"

namespace {

std::atomic<optics_fw_module_event_fn> g_module_event{nullptr};

int module_event(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted, int from_config) {
  const optics_fw_module_event_fn fn = g_module_event.load(std::memory_order_acquire);
  return fn != nullptr ? fn(card_idx, ctrl_idx, port, inserted, from_config) : 0;
}

constexpr uint64_t kBusRetryMs = 5000;
constexpr uint64_t kPollMs = 5000;
constexpr uint64_t kPollSliceMs = 100;
constexpr uint64_t kEndSleepMs = 1000;
constexpr uint64_t kResetMs = 10000;
constexpr const char kQueuedText[] = "Management Bus Busy. FW Upgrade request is queued\ndownload::[0], commit::[0]\n";

// A step's outcome and the poller's "download started" exclude each other: a late announcement would otherwise
// clear the failure text the step's syslog is about to print, or mark an ended download running again. The lock
// also guards every port's error text, which the upgrade thread, the poller and the callers' queries all touch.
std::mutex g_step_mu;

#define FW_TRACE(...) optics_trace(OPTICS_TRACE_MAIN, __VA_ARGS__)
#define FW_ERR(...) optics_trace(OPTICS_TRACE_ERR, __VA_ARGS__)

int ctrl_of(const optics_ctx &p) { return p.controller != nullptr ? p.controller->idx : 0; }

optics_pd_ctrl_id key_of(const optics_ctx &p) {
  if (p.controller == nullptr || p.controller->card == nullptr) return 0;
  return optics_pd_key(p.controller->card, p.controller->idx);
}

bool present(const optics_ctx &p) { return OPTICS_STATE_IS_PRESENT(p.state); }

// Bounded copy into the port's error text; put_err for a caller holding g_step_mu.
void put_err(optics_ctx &p, const char *text) { snprintf(p.fw_err_str, sizeof p.fw_err_str, "%s", text); }
void set_err(optics_ctx &p, const char *text) {
  std::lock_guard<std::mutex> lk(g_step_mu);
  put_err(p, text);
}

// The download state is read by the poller and by queries on other threads while the upgrade thread moves it.
uint32_t dl_state(const optics_ctx &p) { return __atomic_load_n(&p.fw_download_state, __ATOMIC_ACQUIRE); }
void set_dl_state(optics_ctx &p, uint32_t state) { __atomic_store_n(&p.fw_download_state, state, __ATOMIC_RELEASE); }

void location(const optics_ctx &p, char *out, size_t size) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const optics_card_ctx *card = p.controller != nullptr ? p.controller->card : nullptr;
  snprintf(out, size, "Optics%d/%d/%d/%d", (int)(card != nullptr ? card->rack : ctx->rack),
           (int)(card != nullptr ? card->slot : ctx->slot), ctrl_of(p), (int)p.port);
}

uint32_t running_state(uint32_t op) {
  return op == OPTICS_FW_OP_DOWNLOAD ? OPTICS_FW_DL_RUNNING : op == OPTICS_FW_OP_RUN ? OPTICS_FW_RUN_RUNNING : OPTICS_FW_CMT_RUNNING;
}

void release(optics_fw_upgrade_req *req) {
  if (req == nullptr) return;
  free(req->msg);
  free(req);
}

optics_fw_upgrade_req *alloc_req(optics_ctx &p, uint32_t op, const char *image) {
  auto *req = static_cast<optics_fw_upgrade_req *>(calloc(1, sizeof(optics_fw_upgrade_req)));
  if (req == nullptr) return nullptr;
  req->msg = static_cast<char *>(calloc(1, OPTICS_FW_MSG_SIZE));
  if (req->msg == nullptr) {
    free(req);
    return nullptr;
  }
  req->port = &p;
  req->cdb.op = op;
  if (image != nullptr) snprintf(req->image_name, sizeof req->image_name, "%s", image);
  req->cdb.image_name = req->image_name;
  req->cdb.msg = req->msg;
  req->cdb.msg_size = OPTICS_FW_MSG_SIZE;
  req->cdb.msg_len = &req->msg_len;
  return req;
}

// The platform's message of the last command, terminated within the buffer whatever length it claims.
const char *platform_msg(optics_fw_upgrade_req &req) {
  if (req.msg_len == 0) return nullptr;
  const uint32_t at = req.msg_len < OPTICS_FW_MSG_SIZE ? req.msg_len : OPTICS_FW_MSG_SIZE - 1;
  req.msg[at] = '\0';
  return req.msg;
}

int bus(optics_ctx &p, uint32_t take, uint32_t *granted) {
  auto fn = reinterpret_cast<optics_pd_mgmt_bus_fn>(p.pd_port_ops[OPTICS_PD_OP_MGMT_BUS]);
  return fn != nullptr ? fn(key_of(p), p.port, take, granted) : 0;
}
bool has_bus(const optics_ctx &p) { return p.pd_port_ops[OPTICS_PD_OP_MGMT_BUS] != nullptr; }

int platform_progress(optics_ctx &p, uint32_t *dl, uint32_t *commit) {
  auto fn = reinterpret_cast<optics_pd_fw_progress_fn>(p.pd_port_ops[OPTICS_PD_OP_FW_PROGRESS]);
  return fn != nullptr ? fn(key_of(p), p.port, dl, nullptr, commit) : CERR_POSIX_EINVAL;
}

// The configuration sets the pending disable on the main event thread; the firmware thread reads it there too.
int disable_pending(void *arg) { return static_cast<optics_ctx *>(arg)->xcvr_disable_pending != 0 ? 1 : 0; }

void report_to_fpd(optics_ctx &p, int rc);

// Ends an upgrade thread: the port's firmware fields back to idle, the request released. Whatever the thread tells
// the port (the error text, the FPD outcome) is done before the port reads idle, so neither a query nor the next
// request on the port meets a late write of this thread. A disable that came while the upgrade ran is carried out
// now (a later one finds the upgrade over and runs as usual). The thread handle is cleared last, unless a newer
// upgrade already holds the port.
void end_upgrade(optics_ctx &p, optics_fw_upgrade_req *req, int rc) {
  if (p.fw_upgrade_by_fpd != 0) report_to_fpd(p, rc);
  const uint64_t self = (uint64_t)pthread_self();
  {
    std::lock_guard<std::mutex> lk(g_step_mu);
    p.fw_poll_thread_id = 0;
    set_dl_state(p, OPTICS_FW_IDLE);
    __atomic_store_n(&p.fw_upgrade_in_progress, 0u, __ATOMIC_RELEASE);
  }
  if (optics_run_on_main_thread(disable_pending, &p) == 1) optics_fw_upgrade_module_reset(&p, 1);
  release(req);
  uint64_t mine = self;
  __atomic_compare_exchange_n(&p.fw_thread_id, &mine, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}


void *upgrade_entry(void *arg) { return optics_fw_upgrade_thread(arg); }
void *poll_entry(void *arg) { return optics_fw_download_poll_thread(arg); }

// On the main event thread, after the reset: takes the pending disable and, when the port is to be disabled,
// marks its restart record (the configuration reads and writes both there).
struct DisableTake {
  optics_ctx *port;
  int asked;
};
int take_disable(void *arg) {
  auto *t = static_cast<DisableTake *>(arg);
  optics_ctx &p = *t->port;
  const bool wanted = t->asked != 0 || p.xcvr_disable_pending != 0;
  p.xcvr_disable_pending = 0;
  if (!wanted || p.restart_rec == nullptr || p.restart_rec->transceiver_disable != 0) return 0;
  p.restart_rec->transceiver_disable = 1;
  return 1;
}

struct StateChange {
  optics_ctx *port;
  optics_port_event event;
};
int set_state(void *arg) {
  auto *c = static_cast<StateChange *>(arg);
  (void)port_event(c->port, c->event);
  return 0;
}

// The FPD device of the port and its download status callback.
optics_fpd_data *fpd_of(const optics_ctx &p, uint32_t *dev, fpd_drv_status_fn *status) {
  *dev = optics_fpd_devtype_by_port((uint32_t)ctrl_of(p), p.port);
  const optics_card_ctx *card = p.controller != nullptr ? p.controller->card : nullptr;
  optics_fpd_data *d = optics_get_fpd_data_by_slot_devtype(card != nullptr ? card->slot : 0, *dev);
  *status = d != nullptr ? reinterpret_cast<fpd_drv_status_fn>(d->status_cb) : nullptr;
  return d;
}

// Tells the FPD driver service that its upgrade started: from the upgrade thread, so it always comes before the
// outcome.
void report_start_to_fpd(const optics_ctx &p) {
  uint32_t dev = 0;
  fpd_drv_status_fn status = nullptr;
  optics_fpd_data *d = fpd_of(p, &dev, &status);
  if (d != nullptr && status != nullptr) status(d->drv_handle, d, FPD_STATE_UPGRADING, "Starting the upgrade");
}

// Reports the outcome of an FPD-started upgrade to the FPD driver service.
void report_to_fpd(optics_ctx &p, int rc) {
  const int ctrl = ctrl_of(p);
  uint32_t dev = 0;
  fpd_drv_status_fn status = nullptr;
  optics_fpd_data *d = fpd_of(p, &dev, &status);
  if (rc == 0) {
    // The new firmware changes what the module reports: read its identity again.
    memset(p.hw_info, 0, sizeof p.hw_info);
    memset(p.hw_info2, 0, sizeof p.hw_info2);
    if (auto hw = optics_pd_port_op_get_hw_info(p.pd_port_ops)) {
      optics_driver_ctx *ctx = optics_get_driver_ctx();
      const optics_pd_ctrl_id key = (optics_pd_ctrl_id)ctrl << 32 | ctx->card[0].slot;
      hw(key, p.port, p.hw_info, p.hw_info2, 0);
    }
    if (d != nullptr && status != nullptr) status(d->drv_handle, d, FPD_STATE_RLOAD_REQ, "Programming Done");
    FW_TRACE("Inst %d, port %d device %d, firmware upgrade success callback sent \n", ctrl, (int)p.port, (int)dev);
    eqo_errmsg(eqo_msg_rec_optics_qdd_powercycle_getfn(), OPTICS_SYSLOG_INFO, ctrl, (int)p.port);
  } else {
    FW_ERR("Inst %d, port %d device %d, firmware upgrade failed \n", ctrl, (int)p.port, (int)dev);
    if (d != nullptr && status != nullptr) status(d->drv_handle, d, FPD_STATE_UPGD_FAIL, "Upgrade failed");
    char text[32];
    snprintf(text, sizeof text, "rc = %d \n", rc);
    eqo_errmsg(eqo_msg_rec_optics_qdd_fpd_fw_upgrade_failed_getfn(), OPTICS_SYSLOG_ERR, ctrl, (int)p.port, text);
  }
  p.fw_upgrade_by_fpd = 0;
}

// Waits for the management bus: 0 once granted, else the platform's refusal.
int take_bus(optics_ctx &p) {
  for (;;) {
    uint32_t granted = 0;
    const int rc = bus(p, 1, &granted);
    if (rc == CERR_POSIX_EBUSY) {
      set_dl_state(p, OPTICS_FW_QUEUED);
    } else if (rc != 0) {
      FW_ERR("Inst %d, port %d firmware operation trigger request failed, rc %d \n", ctrl_of(p), (int)p.port, rc);
      return rc;
    }
    hostos_sleep_ms(kBusRetryMs);
    if (rc == 0 && granted != 0) return 0;
  }
}

const char *step_name(uint32_t op) {
  return op == OPTICS_FW_OP_DOWNLOAD ? "download" : op == OPTICS_FW_OP_RUN ? "run" : "commit";
}

int request(optics_ctx *port, uint32_t op, const char *image, char *out, uint32_t out_size, uint32_t *out_len,
            bool by_fpd) {
  if (port == nullptr) return CERR_POSIX_EINVAL;
  optics_ctx &p = *port;
  const int ctrl = ctrl_of(p);
  if (!present(p)) {
    FW_ERR("Inst %d, port %dNo module on port skip firmware operations \n", ctrl, (int)p.port);
    set_err(p, "Missing/Disabled optics on port for upgrade\n");
    return CERR_POSIX_EINVAL;
  }
  auto cdb = optics_pd_port_op_cdb_cmd(p.pd_port_ops);
  if (cdb == nullptr) {
    FW_ERR("Inst %d, port %d skip firmware operations, PD not capable \n", ctrl, (int)p.port);
    return CERR_POSIX_EINVAL;
  }
  // An upgrade claims the port in one step: requests from the request server and the FPD upgrade may race.
  const bool upgrade = op != OPTICS_FW_OP_QUERY;
  uint32_t idle = 0;
  if (upgrade ? !__atomic_compare_exchange_n(&p.fw_upgrade_in_progress, &idle, 1u, false, __ATOMIC_ACQ_REL,
                                             __ATOMIC_ACQUIRE)
              : __atomic_load_n(&p.fw_upgrade_in_progress, __ATOMIC_ACQUIRE) != 0) {
    FW_ERR("Inst %d, port %d skip firmware operations, firmware upgrade going on \n", ctrl, (int)p.port);
    set_err(p, "Firmware upgrade already running\n");
    return CERR_POSIX_EBUSY;
  }
  optics_fw_upgrade_req *req = alloc_req(p, op, image);
  if (req == nullptr) {
    FW_ERR("Inst %d, port %d skip firmware operations, memory alloc failed \n", ctrl, (int)p.port);
    if (upgrade) __atomic_store_n(&p.fw_upgrade_in_progress, 0u, __ATOMIC_RELEASE);
    set_err(p, "Out of memory\n");
    return CERR_POSIX_ENOMEM;
  }
  if (upgrade) {
    set_err(p, "");
    p.fw_upgrade_by_fpd = by_fpd ? 1 : 0;
    const int rc = optics_work_post([](void *r) { (void)upgrade_entry(r); }, req);
    if (rc != 0) {
      // Nothing runs: the port takes the next request.
      FW_ERR("Inst %d, port %d firmware upgrade thread start failed, rc %d \n", ctrl, (int)p.port, rc);
      p.fw_upgrade_by_fpd = 0;
      __atomic_store_n(&p.fw_upgrade_in_progress, 0u, __ATOMIC_RELEASE);
      release(req);
      return rc;
    }
    return 0;
  }
  const int rc = cdb(key_of(p), p.port, &req->cdb);
  FW_TRACE("Inst %d, port %d CDB command QUERY return code %d \n", ctrl, (int)p.port, rc);
  if (out != nullptr && out_len != nullptr) {
    *out_len = 0;
    if (out_size > 0) out[0] = '\0';
    const char *msg = platform_msg(*req);
    if (out_size > 0 && msg != nullptr) {
      const size_t n = strnlen(msg, out_size - 1);
      memcpy(out, msg, n);
      out[n] = '\0';
      *out_len = (uint32_t)n;
    }
  }
  release(req);
  return rc;
}

}  // namespace

extern "C" {

int optics_fw_upgrade_request(optics_ctx *port, uint32_t op, const char *image, char *out, uint32_t out_size,
                              uint32_t *out_len) {
  return request(port, op, image, out, out_size, out_len, false);
}

int optics_fw_upgrade_request_by_fpd(optics_ctx *port, uint32_t op, const char *image) {
  return request(port, op, image, nullptr, 0, nullptr, true);
}

int optics_fw_upgrade_state_report(optics_fw_upgrade_req *req, uint32_t op) {
  if (req == nullptr || req->port == nullptr ||
      (op != OPTICS_FW_OP_DOWNLOAD && op != OPTICS_FW_OP_RUN && op != OPTICS_FW_OP_COMMIT))
    return CERR_POSIX_EINVAL;
  optics_ctx &p = *req->port;
  const int ctrl = ctrl_of(p);
  const uint32_t running = running_state(op);
  set_dl_state(p, running);
  req->cdb.op = op;
  req->msg_len = 0;
  auto cdb = optics_pd_port_op_cdb_cmd(p.pd_port_ops);
  const int rc = cdb != nullptr ? cdb(key_of(p), p.port, &req->cdb) : CERR_POSIX_EINVAL;
  char reason[OPTICS_FW_ERR_STR_SIZE];
  {
    std::lock_guard<std::mutex> lk(g_step_mu);
    if (const char *msg = platform_msg(*req)) {
      put_err(p, msg);
      FW_TRACE("Inst %d, port %d msg [%s] rc %d \n", ctrl, (int)p.port, p.fw_err_str, rc);
    }
    if (rc != 0 && has_bus(p) && p.fw_err_str[0] == '\0') put_err(p, "Firmware upgrade not supported\n");
    if (rc == 0 && op == OPTICS_FW_OP_COMMIT && has_bus(p)) p.fw_err_str[0] = '\0';
    snprintf(reason, sizeof reason, "%s", p.fw_err_str);
    set_dl_state(p, rc != 0 ? running + 1 : running + 2);
  }
  char where[64];
  location(p, where, sizeof where);
  if (rc != 0) {
    if (has_bus(p)) {
      uint32_t dl = 0, commit = 0;
      platform_progress(p, &dl, &commit);
      eqo_errmsg(eqo_msg_rec_optics_qdd_fw_upgrade_failed_getfn(), OPTICS_SYSLOG_ERR, where, (int)dl, (int)commit,
                 reason);
      optics_fw_upgrade_module_reset(&p, 0);
    }
  } else {
    if (op == OPTICS_FW_OP_COMMIT && has_bus(p)) {
      eqo_errmsg(eqo_msg_rec_optics_qdd_fw_upgrade_done_getfn(), OPTICS_SYSLOG_CRIT, where);
      optics_fw_upgrade_module_reset(&p, 0);
    }
  }
  FW_TRACE("Inst %d, port %d FW update state %d, rc %d \n", ctrl, (int)p.port, (int)dl_state(p), rc);
  return rc;
}

void *optics_fw_upgrade_thread(void *arg) {
  auto *req = static_cast<optics_fw_upgrade_req *>(arg);
  if (req == nullptr || req->port == nullptr) {
    release(req);
    return nullptr;
  }
  optics_ctx &p = *req->port;
  __atomic_store_n(&p.fw_thread_id, (uint64_t)pthread_self(), __ATOMIC_RELEASE);
  const int ctrl = ctrl_of(p);
  const uint32_t op = req->cdb.op;
  if (p.fw_upgrade_by_fpd != 0) report_start_to_fpd(p);
  if (has_bus(p)) {
    if (const int brc = take_bus(p); brc != 0) {
      end_upgrade(p, req, brc);
      return nullptr;
    }
  }
  char name[32];
  snprintf(name, sizeof name, "opt_fw_update_port_%d", (int)p.port);
  set_thread_name(pthread_self(), name);
  int rc = 0;
  auto step = [&](uint32_t code) {
    rc = optics_fw_upgrade_state_report(req, code);
    if (rc != 0)
      FW_ERR("Inst %d, port %d firmware operation %s failed, rc %d \n", ctrl, (int)p.port, step_name(code), rc);
    else
      FW_TRACE("Inst %d, port %d firmware operation %s success \n", ctrl, (int)p.port, step_name(code));
    return rc == 0;
  };
  bool ok = true;
  optics_work_ticket poller{};
  bool polling = false;
  if (op == OPTICS_FW_OP_DOWNLOAD || op == OPTICS_FW_OP_ALL) {
    if (has_bus(p)) {
      __atomic_store_n(&p.fw_poll_stop, 0u, __ATOMIC_RELEASE);
      if (optics_work_start_now(&poller, poll_entry, &p) == 0) {
        polling = true;
        p.fw_poll_thread_id = (uint64_t)(uintptr_t)&poller;  // no thread of its own: marks a poller running
      }
    }
    ok = step(OPTICS_FW_OP_DOWNLOAD);
    // The poller reads the port record: it ends here, before this thread lets the port go idle (after which the
    // records may be reset).
    if (polling) {
      __atomic_store_n(&p.fw_poll_stop, 1u, __ATOMIC_RELEASE);
      optics_work_wait(&poller);
      polling = false;
    }
  }
  if (ok && (op == OPTICS_FW_OP_RUN || op == OPTICS_FW_OP_ALL)) ok = step(OPTICS_FW_OP_RUN);
  if (ok && (op == OPTICS_FW_OP_COMMIT || op == OPTICS_FW_OP_ALL)) ok = step(OPTICS_FW_OP_COMMIT);
  hostos_sleep_ms(kEndSleepMs);
  if (has_bus(p)) {
    uint32_t granted = 0;
    if (const int brc = bus(p, 0, &granted); brc != 0) {
      FW_ERR("Inst %d, port %d firmware operation end request failed, rc %d \n", ctrl, (int)p.port, brc);
      if (rc == 0) rc = brc;
    }
  }
  if (rc != 0) {
    if (const char *msg = platform_msg(*req)) set_err(p, msg);
  }
  end_upgrade(p, req, rc);
  return nullptr;
}

void *optics_fw_download_poll_thread(void *arg) {
  auto *port = static_cast<optics_ctx *>(arg);
  if (port == nullptr) {
    FW_ERR("Optics fw upgrade download poller input is null\n");
    return nullptr;
  }
  optics_ctx &p = *port;
  const int ctrl = ctrl_of(p);
  char name[40];
  snprintf(name, sizeof name, "opt_fw_download_poll_port_%d", (int)p.port);
  set_thread_name(pthread_self(), name);
  FW_TRACE("Optics fw upgrade download poller started for port %d\n", (int)p.port);
  if (p.state == OPTICS_STATE_NO_MODULE) {
    FW_ERR("port %d No module on port skip polling \n", (int)p.port);
    char text[48];
    snprintf(text, sizeof text, "Missing optics for polling on port \n %d ", (int)p.port);
    set_err(p, text);
    return nullptr;
  }
  uint32_t dl = 0;
  int rc = 0;
  auto go_on = [&p] {
    return __atomic_load_n(&p.fw_upgrade_in_progress, __ATOMIC_ACQUIRE) != 0 &&
           __atomic_load_n(&p.fw_poll_stop, __ATOMIC_ACQUIRE) == 0;
  };
  while (go_on()) {
    rc = dl_state(p) == OPTICS_FW_DL_RUNNING ? optics_fw_upgrade_progress(&p, &dl, nullptr, nullptr)
                                             : platform_progress(p, &dl, nullptr);
    if (rc != 0 && rc != CERR_POSIX_EBUSY) break;
    if (dl != 0) {
      std::lock_guard<std::mutex> lk(g_step_mu);
      if (__atomic_load_n(&p.fw_upgrade_in_progress, __ATOMIC_ACQUIRE) == 0 || dl_state(p) != OPTICS_FW_DL_RUNNING)
        break;  // the download step has ended: its outcome and text stand
      char where[64];
      location(p, where, sizeof where);
      eqo_errmsg(eqo_msg_rec_optics_qdd_fw_upgrade_started_getfn(), OPTICS_SYSLOG_INFO, where);
      p.fw_err_str[0] = '\0';
      FW_TRACE("Optics fw upgrade download started for Inst %d, port %d dwl_prog %d\n", ctrl, (int)p.port, (int)dl);
    }
    // In slices, so that the upgrade thread's stop is seen soon.
    for (uint64_t slept = 0; slept < kPollMs && go_on(); slept += kPollSliceMs) hostos_sleep_ms(kPollSliceMs);
    if (dl != 0) break;
  }
  FW_TRACE("Optics fw upgrade download poller ended for Inst %d, port %d dwl_prog %d rc %d\n", ctrl, (int)p.port,
           (int)dl, rc);
  return nullptr;
}

void optics_fw_err_copy(const optics_ctx *port, char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (port == nullptr) return;
  std::lock_guard<std::mutex> lk(g_step_mu);
  snprintf(out, size, "%.*s", (int)sizeof port->fw_err_str, port->fw_err_str);
}

int optics_fw_upgrade_progress(optics_ctx *port, uint32_t *download, uint32_t *run, uint32_t *commit) {
  if (port == nullptr) return CERR_POSIX_EINVAL;
  optics_ctx &p = *port;
  const int ctrl = ctrl_of(p);
  if (p.pd_port_ops[OPTICS_PD_OP_FW_PROGRESS] == nullptr) {
    FW_ERR("Inst %d, port %d skip get firmware update progress, PD not capable \n", ctrl, (int)p.port);
    return CERR_POSIX_EINVAL;
  }
  const bool running = __atomic_load_n(&p.fw_upgrade_in_progress, __ATOMIC_ACQUIRE) != 0;
  if (!running) {
    std::lock_guard<std::mutex> lk(g_step_mu);
    if (p.fw_err_str[0] != '\0' && strstr(p.fw_err_str, "Firmware Activation Success") == nullptr) {
      FW_TRACE("Inst %d, port %d QUERY return str: %s \n", ctrl, (int)p.port, p.fw_err_str);
      return 14;
    }
  }
  const bool asked_all = download != nullptr && run != nullptr && commit != nullptr && *download == 0 && *run == 0 &&
                         *commit == 0;
  const bool asked_dl_commit = download != nullptr && commit != nullptr && *download == 0 && *commit == 0;
  if ((asked_all || asked_dl_commit) && (__atomic_load_n(&p.fw_thread_id, __ATOMIC_ACQUIRE) == 0 || !running)) {
    FW_TRACE("Inst %d, port %d FW upgrade not running\n", ctrl, (int)p.port);
    return CERR_POSIX_EINVAL;
  }
  const uint32_t state = dl_state(p);
  if (state == OPTICS_FW_QUEUED) {
    set_err(p, kQueuedText);
    return CERR_POSIX_EBUSY;
  }
  int rc = 0;
  if (download != nullptr) {
    if (state >= OPTICS_FW_DL_DONE)
      *download = 100;
    else if (state == OPTICS_FW_DL_FAILED)
      *download = 0;
    else
      rc = platform_progress(p, download, nullptr);
  }
  if (rc == 0 && commit != nullptr) {
    if (state == OPTICS_FW_CMT_RUNNING)
      rc = platform_progress(p, nullptr, commit);
    else if (state == OPTICS_FW_CMT_DONE)
      *commit = 100;
    else if (state == OPTICS_FW_CMT_FAILED)
      *commit = 0;
  }
  if (rc != 0) {
    FW_ERR("Inst %d, port %d get firmware update progress failed \n", ctrl, (int)p.port);
    if (!present(p)) set_err(p, "Check device init status");
    return rc;
  }
  if (download != nullptr) FW_TRACE("Inst %d, port %d firmware download progress[%d] \n", ctrl, (int)p.port, (int)*download);
  if (run != nullptr) FW_TRACE("Inst %d, port %d firmware run progress[%d] \n", ctrl, (int)p.port, (int)*run);
  if (commit != nullptr) FW_TRACE("Inst %d, port %d firmware activate progress[%d] \n", ctrl, (int)p.port, (int)*commit);
  return 0;
}

void optics_fw_set_module_event(optics_fw_module_event_fn fn) { g_module_event.store(fn, std::memory_order_release); }
optics_fw_module_event_fn optics_fw_get_module_event(void) { return g_module_event.load(std::memory_order_acquire); }

void optics_fw_upgrade_module_reset(optics_ctx *port, int disable) {
  if (port == nullptr) return;
  optics_ctx &p = *port;
  const int ctrl = ctrl_of(p);
  const optics_card_ctx *card = p.controller != nullptr ? p.controller->card : nullptr;
  const uint32_t card_idx = card != nullptr ? card->idx : 0;
  // Removal and insertion go through the filter, which hands them to the main event thread.
  module_event(card_idx, (uint32_t)ctrl, p.port, 0, 0);
  FW_TRACE("Inst %d, port %d optics reset set triggered \n", ctrl, (int)p.port);
  hostos_sleep_ms(kResetMs);
  module_event(card_idx, (uint32_t)ctrl, p.port, 1, 0);
  FW_TRACE("Inst %d, port %d optics reset clear triggered \n", ctrl, (int)p.port);
  // A disable asked by the caller or configured during the upgrade (the configuration only records it then).
  DisableTake take{&p, disable};
  if (optics_run_on_main_thread(take_disable, &take) != 1) return;
  hostos_sleep_ms(kResetMs);
  module_event(card_idx, (uint32_t)ctrl, p.port, 0, 1);
  StateChange c{&p, OPTICS_PORT_EV_FW_RESET};
  optics_run_on_main_thread(set_state, &c);
  FW_TRACE("Inst %d, port %d transceiver disable triggered \n", ctrl, (int)p.port);
}

}  // extern "C"
