// The FPD client and upgrade threads with the upgrade queue, the flash progress callback, progress messages to
// the request server's clients and time-out extensions of the FPD driver service.
#include "optics_inventory.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>

#include "hostos/evm/evm.h"
#include "hostos/fpd/fpd.h"
#include "hostos/syslog/syslog.h"
#include "hostos/thread/thread.h"
#include "optics_fpd_internal.h"
#include "optics_syslog_catalogue.h"

using namespace optics_fpd;

namespace {

// Opens the upgrade queue, starts a client thread that serves the FPD event manager and an upgrade
// thread that takes requests from the queue one by one. A request is copied into its device's
// flash control block, then becomes either a flash job for an FPGA or a firmware upgrade for a
// module port. Flash jobs report through the progress callback, which updates the block and the
// device record, informs a request server's client and asks the service for more time. The queue
// and event manager must be stored before the threads start, since callbacks may use them at once.
constexpr size_t kReceiveSize = OPTICS_FLASH_CB_SIZE + 4;
constexpr int kExtendTries = 10;
constexpr uint32_t kReadReportMask = 0xff;  // reads report on every 256th step

// Each thread has its own name buffer, so traces can read it without a lock. It has the size of
// os_name below, which the memcpy relies on.
thread_local char t_trace_name[HOSTOS_THREAD_NAME_MAX + 1] = "";

// Does nothing without a record, a service handle or a stored callback, so failure paths can call
// it unconditionally, even for a device whose registration failed.
void status_of(optics_fpd_data *d, uint32_t state, const char *text) {
  if (d == nullptr || d->drv_handle == 0 || d->status_cb == nullptr) return;
  auto status = reinterpret_cast<fpd_drv_status_fn>(d->status_cb);
  if (const int rc = status(d->drv_handle, d, state, text); rc != 0)
    FPD_ERR("Error returned by the fpd_drv_image_download_cb routine (rc = 0x%x)", (unsigned)rc);
}

void *upgrade_thread_entry(void *arg) { return optics_fpd_upgrade_thread(arg); }
void *client_thread_entry(void *arg) { return optics_fpd_client_thread(arg); }

// A module device's request: the port's firmware upgrade, download, run and commit.
void module_request(optics_driver_ctx &ctx, flash_cb &cb) {
  optics_fpd_data *d = cb.fpd;
  const int idx = optics_fpd_map_index_by_devtype(cb.dev);
  if (idx < 0) {
    FPD_ERR("Get instancefailed for device type %d", (int)cb.dev);
    status_of(d, FPD_STATE_UPGD_FAIL, "Upgrade failed");
    return;
  }
  const optics_fpd_map_entry &e = optics_fpd_map()[idx];
  optics_ctx *port = optics_port_by_idx(0, e.ctrl, e.port);
  // A port whose platform offers no CDB command cannot take module firmware: the request is dropped.
  if (port == nullptr || optics_pd_port_op_cdb_cmd(port->pd_port_ops) == nullptr) return;
  // The upgrade's own thread tells the service that it started and how it ended.
  char *buf = static_cast<char *>(calloc(1, OPTICS_FPD_FW_BUFFER));
  const int rc =
      buf == nullptr ? CERR_POSIX_ENOMEM : optics_fw_upgrade_request_by_fpd(port, OPTICS_FW_OP_ALL, cb.image_path);
  if (rc != 0) {
    FPD_ERR("QDD firmware download failed for ctrl %d, port %d, rc = %d", (int)e.ctrl, (int)e.port, rc);
    // Only a busy port gets a syslog message as well; each failure is reported to the service by
    // the call below.
    if (rc == CERR_POSIX_EBUSY)
      eqo_errmsg(eqo_msg_rec_optics_qdd_fpd_fw_upgrade_failed_getfn(), OPTICS_SYSLOG_ERR, (int)e.ctrl, (int)e.port,
                 "Firmware upgrade already going on\n");
    status_of(d, FPD_STATE_UPGD_FAIL, "Upgrade failed");
  }
  free(buf);
  (void)ctx;
}

// An FPGA device's request: a flash job on the device's block.
void fpga_request(flash_cb &cb) {
  // Once posted, the block belongs to the job, so it must not be touched here after success.
  if (optics_work_post([](void *c) { (void)optics_spi_flash_thread(c); }, &cb) == 0) return;
  FPD_ERR("%s(): Failed to start SPI flash upgrade thread", "optics_fpd_upgrade_thread");
  cb.image_path = nullptr;
  // The release store comes last: a thread that loads op as 0 with acquire also sees the cleared
  // path. Without it the block would stay busy and later requests for the device would be refused.
  __atomic_store_n(&cb.op, 0u, __ATOMIC_RELEASE);
  status_of(cb.fpd, FPD_STATE_ABORT, "Failed to start SPI flash upgrade thread");
}

std::atomic<uint32_t> g_last_request{0};

}  // namespace

ReadWindow &optics_fpd::read_window() {
  // The reference is to the calling thread's own window; handing it to another thread would defeat
  // the separation.
  thread_local ReadWindow w;
  return w;
}

extern "C" {

const char *optics_fpd_trace_thread_name(void) { return t_trace_name; }

uint32_t optics_fpd_last_request(void) { return g_last_request.load(); }

// The system's thread name keeps its spaces, while the trace name gets dashes: "FPD Client"
// becomes "FPD-Client". A longer name is cut to HOSTOS_THREAD_NAME_MAX characters.
void optics_set_thread_name(const char *name) {
  if (name == nullptr) return;
  char os_name[HOSTOS_THREAD_NAME_MAX + 1];
  snprintf(os_name, sizeof os_name, "%s", name);
  set_thread_name(pthread_self(), os_name);
  for (char *c = os_name; *c != '\0'; ++c)
    if (*c == ' ' || *c == '\t') *c = '-';
  memcpy(t_trace_name, os_name, sizeof t_trace_name);
  FPD_TRACE("Thread %s started", t_trace_name);
}

void copy_flash_cb(flash_cb *dst, const flash_cb *src) {
  if (dst == nullptr || src == nullptr) return;
  memcpy(dst, src, sizeof *dst);
  // The queued path pointed into the device record, which outlives the block; a request server's path lives in
  // the block itself and must follow the copy.
  if (src->image_path == src->path) dst->image_path = dst->path;
}

void optics_fpd_threads_start(void) {
  struct rlimit nofile {};
  getrlimit(RLIMIT_NOFILE, &nofile);
  struct rlimit want = nofile;
  want.rlim_cur = OPTICS_FPD_NOFILE_SOFT;
  // setrlimit refuses a soft limit above the hard one, so the wanted value is lowered to the hard
  // limit. A failure is traced and the start goes on.
  if (want.rlim_max != RLIM_INFINITY && want.rlim_cur > want.rlim_max) want.rlim_cur = want.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &want) != 0)
    FPD_ERR("Failed to set RLIMIT_NOFILE soft limit to 4096 - %s (errno = %d)", strerror(errno), errno);
  // Opening an existing queue would ignore attr and keep its old messages, whose pointers belong
  // to an earlier process. It is therefore removed first; finding none is normal.
  if (osag_mq_unlink(OPTICS_FPD_QUEUE_NAME) != 0)
    FPD_TRACE("No earlier %s queue to remove - %s", OPTICS_FPD_QUEUE_NAME, strerror(errno));
  mq_attr attr{};
  attr.mq_maxmsg = OPTICS_FPD_QUEUE_DEPTH;
  attr.mq_msgsize = OPTICS_FLASH_CB_SIZE;
  const mqd_t q = osag_mq_open(OPTICS_FPD_QUEUE_NAME, O_RDWR | O_CREAT, 0770, &attr);
  if (q == (mqd_t)-1) {
    // Saved at once because the getrlimit calls may change errno before it is printed.
    const int e = errno;
    struct rlimit mq {};
    getrlimit(RLIMIT_MSGQUEUE, &mq);
    getrlimit(RLIMIT_NOFILE, &nofile);
    FPD_ERR("Failed to open message queue %s - %s (errno = %d, RLIMIT_MSGQUEUE: soft %d / hard %d, RLIMIT_NOFILE: "
            "soft %d / hard %d)",
            OPTICS_FPD_QUEUE_NAME, strerror(e), e, (int)mq.rlim_cur, (int)mq.rlim_max, (int)nofile.rlim_cur,
            (int)nofile.rlim_max);
    return;
  }
  void *evm = levm_create(OPTICS_FPD_LEVM_NAME);
  if (evm == nullptr) {
    FPD_ERR("Failed to create Optics driver FPD LEVM");
    osag_mq_close(q);
    return;
  }
  // Published only after both the queue and the event manager exist. On the earlier returns the
  // descriptor stays -1 and download requests are refused.
  optics_fpd_set_queue((int)q);
  optics_fpd_set_evm(evm);
  // Thread creation returns its error number instead of setting errno, hence strerror(rc). If this
  // thread fails, the upgrade thread is not started either.
  if (const int rc = osag_pthread_create(nullptr, nullptr, client_thread_entry, evm); rc != 0) {
    FPD_ERR("Failed to start FPD client thread - %s", strerror(rc));
    return;
  }
  if (const int rc = osag_pthread_create(nullptr, nullptr, upgrade_thread_entry, nullptr); rc != 0)
    FPD_ERR("Failed to start FPD upgrade thread - %s", strerror(rc));
}

void *optics_fpd_client_thread(void *arg) {
  optics_set_thread_name("FPD Client");
  FPD_TRACE("Optics Driver FPD done. Blocking on levm");
  // Serves the event manager passed as the argument; the service's callbacks run on this thread,
  // so a slow callback delays the others.
  levm_block(arg);
  return nullptr;
}

void *optics_fpd_upgrade_thread(void *arg) {
  (void)arg;
  optics_set_thread_name("FPD Upgrade");
  // Opens a descriptor of its own, so closing it at the end does not affect the one the download
  // callback sends on.
  const mqd_t q = osag_mq_open(OPTICS_FPD_QUEUE_NAME, O_RDWR);
  if (q == (mqd_t)-1) {
    FPD_ERR("Unable to open Optics Driver FPD Upgrade Message Queue - %s", strerror(errno));
    return nullptr;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (;;) {
    alignas(flash_cb) char buf[kReceiveSize];
    // A receive fails if the buffer is smaller than the queue's message size, so the buffer is
    // slightly larger than one control block.
    const ssize_t n = osag_mq_receive(q, buf, sizeof buf, nullptr);
    if (n < 0) {
      FPD_ERR("Unable to retrieve message from Optics Driver FPD Upgrade Message Queue - %s", strerror(errno));
      break;
    }
    // Only a message of exactly one control block is used; a shorter one would leave fields of msg
    // undefined.
    if ((size_t)n != sizeof(flash_cb)) {
      FPD_ERR("Dropping an upgrade request of %d bytes", (int)n);
      continue;
    }
    flash_cb msg;
    memcpy(&msg, buf, sizeof msg);
    optics_fpd_data *d = msg.fpd;
    FPD_TRACE("Upgrade requestrecieved for device type %d", (int)msg.dev);
    // Asks for the requested time before any work starts. A device without a handle or with a zero
    // time-out is skipped.
    if (d != nullptr && d->upgrade_timeout != 0 && d->drv_handle != 0)
      fpd_drv_extend_timeout(d->drv_handle, d->upgrade_timeout);
    flash_cb *cb = optics_fpga_inst_get(msg.slot, msg.dev);
    if (cb == nullptr) {
      status_of(d, FPD_STATE_UPGD_FAIL, "Upgrade failed");
      continue;
    }
    // A block that became busy since the request was queued keeps its running operation.
    if (__atomic_load_n(&cb->op, __ATOMIC_ACQUIRE) != 0) {
      FPD_ERR("Flash operation busy for device type %d, refusing request %d", (int)msg.dev, (int)msg.req_num);
      status_of(d, FPD_STATE_UPGD_FAIL, "Upgrade failed: flash operation busy");
      continue;
    }
    // The copy carries op, so from here the block counts as busy for the other threads.
    copy_flash_cb(cb, &msg);
    if (optics_fpd_flash_cb_set(msg.dev) != 0) {
      __atomic_store_n(&cb->op, 0u, __ATOMIC_RELEASE);  // module upgrades run on their own threads
      // Works from msg, not from the block, which has just been released and may be taken by
      // another operation.
      module_request(*ctx, msg);
    } else {
      fpga_request(*cb);
    }
    // Records requests that were passed on, even if starting them failed; those refused above by
    // continue do not change the number.
    if (msg.fpd_request != 0) g_last_request.store(msg.req_num);
  }
  osag_mq_close(q);
  return nullptr;
}

void optics_fpd_capi_progress(flash_cb *cb, const char *text, int verbose, int newline) {
  // Requests from the FPD service have no client to inform, and quiet operations want no text, so
  // both end here silently.
  if (cb == nullptr || text == nullptr || cb->fpd_request != 0 || (cb->flags & OPTICS_FLASH_FLAG_QUIET) != 0) return;
  char line[256];
  if (verbose != 0)
    snprintf(line, sizeof line, " > %s%s", text, newline != 0 ? "\n" : "");
  else
    snprintf(line, sizeof line, "%s", text);
  if (cb->client == nullptr) {
    FPD_ERR("CAPI client for %s no longer present to receive progress message", node_location());
    return;
  }
  vexl_upgrade_device_done m;
  memset(&m, 0, sizeof m);
  m.device = cb->dev;
  m.slot = cb->slot;
  m.progress = line;
  // The receiver reads a field only if its bit is set. Bit 10, for example, lies in byte 1 under
  // mask 0x04.
  for (int bit : {vexl_upgrade_device_done__bit_device, vexl_upgrade_device_done__bit_status,
                  vexl_upgrade_device_done__bit_slot, vexl_upgrade_device_done__bit_progress})
    m.vexl_present[bit / 8] |= (uint8_t)(1u << (bit % 8));
  optics_srv_upgrade_device_done(static_cast<optics_srv_client_handle_t *>(cb->client), &m, 0, 0, cb->request_id);
}

// Only requests from the FPD service have a timer to extend. EAGAIN is retried at once, up to ten
// times; any other error gives up immediately, and both ways end in the final trace. Failure is
// not returned, so the flash operation carries on.
void optics_fpd_extend_timeout(flash_cb *cb) {
  if (cb == nullptr) {
    FPD_ERR("Invalid Argument, NULL");
    return;
  }
  if (cb->fpd_request == 0) return;
  optics_fpd_data *d = cb->fpd;
  if (d == nullptr) {
    FPD_ERR("fpd_data == NULL");
    return;
  }
  const char *name = optics_fpd_dev_name(cb->slot, cb->dev);
  FPD_TRACE("FPD:: Extending timeout for %s by %ds", name, (int)d->upgrade_timeout);
  for (int attempt = 1; attempt <= kExtendTries; ++attempt) {
    const int rc = fpd_drv_extend_timeout(d->drv_handle, d->upgrade_timeout);
    if (rc == 0) return;
    if (rc != CERR_POSIX_EAGAIN) break;
    FPD_ERR("FAILED[%d] to extended timer for %s :%d times", rc, name, attempt);
  }
  FPD_ERR("FPD::Failed to extend timeout for %s by %ds", name, (int)d->upgrade_timeout);
}

void optics_fpd_flash_progress_cb(void *arg, uint32_t phase, uint32_t done, uint32_t total) {
  auto *cb = static_cast<flash_cb *>(arg);
  if (cb == nullptr) {
    FPD_ERR("Flash progress CB, context is null");
    return;
  }
  if (total == 0) {
    FPD_ERR("Flash progress CB, block is size is zero");
    return;
  }
  // Converts progress within a block to progress over the region: base 65536, done 32768 and total
  // 262144 give 98304 of 262144, 37 %. The cap at total keeps the percentage at 100 or below.
  if (const ReadWindow &w = read_window(); phase == 2 && w.cb == arg && w.total != 0) {
    done = w.base + done > w.total ? w.total : w.base + done;
    total = w.total;
  }
  // 64-bit: done * 100 overflows 32 bits for images above 42 MB.
  const uint8_t pct = (uint8_t)((uint64_t)done * 100 / total);
  const bool verbose = (cb->flags & OPTICS_FLASH_FLAG_VERBOSE) != 0;
  // Compares the counts, not the percentage, and after the window was applied, so the last step of
  // an inner block does not end the read.
  const bool end = done == total;
  const char *name = optics_fpd_dev_name(cb->slot, cb->dev);
  char text[64];
  switch (phase) {
    case 0: {
      // Read before it is overwritten, because the comparison below needs the previous percentage.
      // A step from 18 to 55 crosses both marks but makes one call.
      const uint8_t before = cb->program_pct;
      cb->program_pct = pct;
      snprintf(text, sizeof text, "Program progress = %d%%", pct);
      optics_fpd_capi_progress(cb, verbose ? text : ".", verbose, 1);
      FPD_TRACE("%s: program %d%%", name, pct);
      // Crossing 20 % and 50 % (chunks may step over the exact values) asks for more time once each.
      if ((before < 20 && pct >= 20 && !end) || (before < 50 && pct >= 50 && !end)) optics_fpd_extend_timeout(cb);
      // The final step extends the time here only: the test above excludes it, so a jump from 45
      // to 100 does not ask twice.
      if (end) {
        cb->program_pct = 100;
        optics_fpd_extend_timeout(cb);
        optics_fpd_capi_progress(cb, verbose ? "Program progress = 100%" : " [DONE]\n", verbose, 1);
      }
      break;
    }
    case 1:
      cb->erase_pct = pct;
      snprintf(text, sizeof text, "Erase progress = %d%%", pct);
      optics_fpd_capi_progress(cb, verbose ? text : ".", verbose, 1);
      FPD_TRACE("%s: erase %d%%", name, pct);
      // Erasing asks for more time only when it is complete, not at marks along the way.
      if (end) {
        optics_fpd_extend_timeout(cb);
        cb->erase_pct = 100;
        optics_fpd_capi_progress(cb, verbose ? "Erase progress = 100%" : " [DONE]\n", verbose, 1);
        FPD_TRACE("Erasing of %s image in %s complete", name, node_location());
      }
      break;
    case 2:
      cb->read_pct = pct;
      // Tests the low eight bits of done: 512 reports, 513 does not. A total that is no multiple
      // of 256 is still announced by the end branch below.
      if ((done & kReadReportMask) == 0) {
        snprintf(text, sizeof text, "Image read progress = %d%%", pct);
        optics_fpd_capi_progress(cb, verbose ? text : ".", verbose, 1);
        FPD_TRACE("%s: read %d%%", name, pct);
      }
      if (end) {
        cb->read_pct = 100;
        optics_fpd_capi_progress(cb, verbose ? "Read progress = 100%" : " [DONE]\n", verbose, 1);
        FPD_TRACE("Reading of %s image in %s complete", name, node_location());
      }
      break;
    default:
      // An unknown phase leaves the device's progress unchanged.
      return;
  }
  // This is the value the state callback reports for FPGAs. With verification, programming counts
  // for 75 points and reading back for 25: program 100 and read 40 give 75 + 10 = 85. Without it
  // the program percentage stands alone. Erasing does not enter either sum.
  if (cb->fpd_request != 0 && cb->fpd != nullptr)
    cb->fpd->progress = (cb->flags & OPTICS_FLASH_FLAG_VERIFY) != 0
                            ? (uint32_t)cb->program_pct * 75 / 100 + cb->read_pct / 4
                            : cb->program_pct;
}

}  // extern "C"
