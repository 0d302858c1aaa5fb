// Registration of the card's FPD devices with the FPD driver service and the callbacks the service calls on the
// FPD event manager: versions, attributes, abort and states.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <errno.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "hostos/fpd/fpd.h"
#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"
#include "hostos/syslog/syslog.h"
#include "hostos/thread/thread.h"
#include "optics_fpd_internal.h"
#include "optics_inventory.h"
#include "optics_syslog_catalogue.h"

using namespace optics_fpd;

namespace {

// Hands a device's identity and a set of callbacks to the FPD driver service, then answers the
// service from the device record found by entity id. Attributes and states the service sets are
// kept in that record and passed on to the inventory report. A download request is only checked
// here and copied into a queue message; the upgrade thread receives it and works on the device's
// flash control block, whose nonzero op marks it busy. The queue descriptor must be stored before
// a download request can succeed.
constexpr uint32_t kFlagUnknownRunning = 0xffff0001u;
constexpr uint32_t kFlagBad = 0x40;
constexpr size_t kCardNameMax = 20;

// Indexed by the low 16 bits of a state, so the order of the names is part of the interface:
// inserting one shifts the text of those after it.
const char *const kStateNames[] = {"NOT READY", "CURRENT",   "IN QUEUE", "UPGRADING", "DNLD DONE", "RLOAD REQ",
                                   "UPGD FAIL", "TIMEOUT",   "MISMATCH", "NEED UPGD", "NO RESOUR", "ABORT",
                                   "UPGD PREP", "UPGD SKIP", "BACK IMG", "UNKNOWN"};

// Atomic because the value is stored by the thread that starts the FPD threads and may be loaded
// from others; null until then.
std::atomic<void *> g_evm{nullptr};

// strnlen bounds the scan, so a name that fills the array without a terminator is still read
// correctly.
std::string fpd_device_name(const optics_fpd_data &d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

// Both words must hold the unknown marker; a version with only one such word counts as known.
bool unknown(const uint32_t v[2]) { return v[0] == OPTICS_FPD_VERSION_UNKNOWN && v[1] == OPTICS_FPD_VERSION_UNKNOWN; }

const char *yes_no(bool b) { return b ? "yes" : "no"; }
const char *YES_NO(bool b) { return b ? "YES" : "NO"; }

void *cpmi_handle(const optics_driver_ctx &ctx) { return reinterpret_cast<void *>((uintptr_t)ctx.cpmi_handle); }

// The device of a callback's entity id, traced when there is none.
optics_fpd_data *device_of(const inv_eid *eid, const char *fn) {
  // Tests eid before the lookup, so a null id takes the same traced path as an id without a
  // record, and callers need only one null check.
  optics_fpd_data *d = eid != nullptr ? optics_get_fpd_data_by_inv_eid(eid) : nullptr;
  if (d == nullptr) FPD_ERR("%s(): Cannot find FPD data for EID %s", fn, eid != nullptr ? inv_util_dump_inv_eid_to_string(eid) : "(null)");
  return d;
}

// Backup-image state of an FPGA device: raise BACKUP_FPGA_LOADED once per change to backup.
void note_backup(optics_fpd_data &d) {
  // Other device types have no backup image to report and leave the latch untouched.
  if (d.dev_type != OPTICS_FPD_DEV_MAIN_FPGA && d.dev_type != OPTICS_FPD_DEV_DC_FPGA) return;
  const int inst = instance_of(d.dev_type);
  if (inst < 0) return;
  const optics_fpga_inst_info &fi = optics_fpd_devs()->fpga_inst[inst];
  // backup_loaded is a latch: the first call that sees a backup image logs, later calls stay
  // silent, and a call that sees the normal image clears it so that the next change logs again.
  if (fi.backup != 0 && d.backup_loaded == 0) {
    d.backup_loaded = 1;
    eqo_errmsg(eqo_msg_rec_optics_backup_fpga_loaded_getfn(), OPTICS_SYSLOG_ERR, node_location(), fi.backup_text);
  } else if (fi.backup == 0) {
    d.backup_loaded = 0;
  }
}

}  // namespace

extern "C" {

int optics_fpd_image_get_version_cb(const inv_eid *eid, uint32_t version[FPD_DRV_VERSION_WORDS]);
int optics_fpd_image_set_attr_cb(const inv_eid *eid, uint32_t attributes);
void optics_fpd_abort_cb(const inv_eid *eid);
int optics_fpd_state_set_cb(const inv_eid *eid, uint32_t state);
int optics_fpd_state_get_cb(const inv_eid *eid, uint32_t *state, uint32_t *progress);
int optics_fpd_stub_cb(void);
int optics_fpd_download_image_cb(const fpd_drv_download_req *req);

void *optics_fpd_evm(void) { return g_evm.load(); }

void optics_fpd_set_evm(void *evm) { g_evm.store(evm); }

const char *optics_fpd_state_name(uint32_t state) {
  // The upper half of the state is ignored: 0x00010003 gives index 3, "UPGRADING". An index past
  // the table, such as 16, gives "UNKNOWN" instead of reading beyond it.
  const uint32_t s = state & 0xffffu;
  return s < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[s] : "UNKNOWN";
}

// Builds one registration record and calls the service with it. The returned value is the
// service's own, or EINVAL when an argument is null or the entity id cannot be copied. Since
// drv_handle is cleared first and set only on success, a zero handle marks a device that is not
// registered, and status_of() in the upgrade code sends nothing for it.
int optics_fpd_drv_init(optics_fpd_data *fpd, optics_driver_ctx *ctx, void *evm) {
  if (fpd == nullptr || ctx == nullptr) return CERR_POSIX_EINVAL;
  fpd_drv_reg rec;
  // Zeroing the whole record keeps the fields that are not filled below, such as location_name,
  // from carrying stack contents into the service or the traces.
  memset(&rec, 0, sizeof rec);
  // Only this device's handle is cleared: flash operations of the other devices keep their blocks.
  fpd->drv_handle = 0;
  const std::string name = fpd_device_name(*fpd);
  if (inv_util_copy_eid_to_eid(&fpd->eid, &rec.eid, sizeof rec.eid) != INV_UTIL_OK) {
    FPD_ERR("%s(): Copy inv eid %s failed", "optics_fpd_drv_init", name.c_str());
    return CERR_POSIX_EINVAL;
  }
  const optics_card_ctx &card = ctx->card[0];
  // The size given to snprintf counts the terminator, so at most 20 characters of the card name
  // are kept.
  snprintf(rec.card_name, kCardNameMax + 1, "%s", card.card_name);
  rec.card_type = card.board_type;
  auto loc_id = op<optics_pd_fpd_get_location_id_fn>(set_of(fpd->dev_type), kGetLocationId);
  // A platform without a location operation falls back to the node id itself.
  rec.location_id = loc_id != nullptr ? loc_id(ctx->nodeid) : ctx->nodeid;
  // Starts empty so that the traces below still have a valid string if the conversion fails; that
  // failure does not stop the registration.
  char node[32] = "";
  if (nodeid_to_str_external(rec.location_id, node, sizeof node) != 0)
    FPD_ERR("nodeid_to_str_external failed for location id 0x%x", rec.location_id);
  snprintf(rec.name, sizeof rec.name, "%s", name.c_str());
  // Measured on the copy, so the length agrees with rec.name even when the device name was cut to
  // fit.
  rec.name_len = (uint32_t)strlen(rec.name);
  rec.hw_major = fpd->hw_version[0];
  rec.hw_minor = fpd->hw_version[1];
  // A null event manager is traced but not refused: the record goes to the service with evm null,
  // and the service's result decides.
  if (evm == nullptr) FPD_ERR("NULL_LEVM");
  rec.evm = evm;
  rec.image_get_version = optics_fpd_image_get_version_cb;
  rec.download_image = optics_fpd_download_image_cb;
  rec.image_set_attr = optics_fpd_image_set_attr_cb;
  rec.abort_cb = optics_fpd_abort_cb;
  rec.state_set = optics_fpd_state_set_cb;
  rec.state_get = optics_fpd_state_get_cb;
  rec.stub = optics_fpd_stub_cb;
  uint64_t handle = 0;
  const int rc = fpd_drv_init(&rec, &handle);
  if (rc == 0) {
    fpd->drv_handle = handle;
    FPD_TRACE("FPD driver init done for %s on %s: cardname = %s, cardtype=(0x%x), hw_ver=%d.%d, state_set = %s, "
              "rc = 0x%x loc %d loc_name %s, %s",
              name.c_str(), node_location(), rec.card_name, rec.card_type, (int)rec.hw_major, (int)rec.hw_minor,
              optics_fpd_state_name(fpd->fpd_state), (unsigned)rc, (int)rec.location_id, rec.location_name, node);
  } else {
    FPD_ERR("FPD driver init failed for %s on %s: cardname = %s, cardtype=(0x%x), hw_ver=%d.%d, state_set = %s, "
            "rc = 0x%x loc %d loc_name %s, %s",
            name.c_str(), node_location(), rec.card_name, rec.card_type, (int)rec.hw_major, (int)rec.hw_minor,
            optics_fpd_state_name(fpd->fpd_state), (unsigned)rc, (int)rec.location_id, rec.location_name, node);
  }
  // Runs whether or not the registration succeeded, so a backup image is logged in both cases.
  note_backup(*fpd);
  return rc;
}

// ---- Callbacks of the FPD driver service (FPD client thread) ----

int optics_fpd_image_get_version_cb(const inv_eid *eid, uint32_t version[FPD_DRV_VERSION_WORDS]) {
  // Fills six words: running major and minor with their flag, then installed major and minor with
  // theirs. The words are written even if the version query returns an error, which is then passed
  // on as the result; only a null argument or an unknown device leaves them untouched.
  if (eid == nullptr || version == nullptr) {
    FPD_ERR("%s(): fpd_eid == NULL || image_ver == NULL", "optics_fpd_image_get_version_cb");
    return CERR_POSIX_EINVAL;
  }
  optics_fpd_data *d = device_of(eid, "optics_fpd_image_get_version_cb");
  if (d == nullptr) return CERR_POSIX_EINVAL;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const int rc = optics_fpd_version_get(d, ctx);
  // An unknown running version takes precedence over a failed signature, because the two
  // conditions share one flag word.
  uint32_t running_flag = unknown(d->running_version) ? kFlagUnknownRunning : d->signature_failed != 0 ? kFlagBad : 0;
  uint32_t download_flag = 0;
  // An unknown installed version marks both halves. With a known running version and a good
  // signature the flags become 0x40 and 0x40; with both versions unknown the running flag stays
  // 0xffff0001 and only the download flag is 0x40.
  if (unknown(d->installed_version)) {
    download_flag = kFlagBad;
    // Raised only from 0, so the more specific unknown-running flag is not overwritten.
    if (running_flag == 0) running_flag = kFlagBad;
  } else if (d->signature_failed != 0 && d->pending_cold_reset == 0) {
    download_flag = kFlagBad;
  }
  version[0] = d->running_version[0];
  version[1] = d->running_version[1];
  version[2] = running_flag;
  version[3] = d->installed_version[0];
  version[4] = d->installed_version[1];
  version[5] = download_flag;
  bool backup = false;
  if (d->dev_type == OPTICS_FPD_DEV_MAIN_FPGA || d->dev_type == OPTICS_FPD_DEV_DC_FPGA) {
    // instance_of() may answer -1, so it is tested before it indexes the instance records. The
    // result serves the trace only and does not change the reported words.
    const int inst = instance_of(d->dev_type);
    backup = inst >= 0 && optics_fpd_devs()->fpga_inst[inst].backup != 0;
  }
  FPD_TRACE("Reporting versions for %s on %s: running %d.%d (0x%x), download %d.%d (0x%x), backup loaded: %s, "
            "signature failed: %s, cold reset pending: %s",
            fpd_device_name(*d).c_str(), node_location(), (int)version[0], (int)version[1], version[2], (int)version[3],
            (int)version[4], version[5], YES_NO(backup), YES_NO(d->signature_failed != 0),
            YES_NO(d->pending_cold_reset != 0));
  return rc;
}

// Adds attributes to the device record and reports the device again. Bits accumulate: a call with
// GOLDEN followed by one with SECURE leaves both set, and nothing here clears them. The result is
// that of the report, unlike in the state callback.
int optics_fpd_image_set_attr_cb(const inv_eid *eid, uint32_t attributes) {
  optics_fpd_data *d = device_of(eid, "optics_fpd_image_set_attr_cb");
  if (d == nullptr) return CERR_POSIX_EINVAL;
  // Attribute bits outside this mask are dropped before they reach attr_flags; the trace below
  // still shows the value as received.
  const uint8_t known = OPTICS_FPD_ATTR_GOLDEN | OPTICS_FPD_ATTR_SECURE | OPTICS_FPD_ATTR_PROTECTED |
                        OPTICS_FPD_ATTR_HIDDEN;
  d->attr_flags |= (uint8_t)(attributes & known);
  FPD_TRACE("Setting FPD attribute for %s on %s: Attr: (0x%x), is_golden: %s, is_secure: %s, is_protected: %s, "
            "is_hidden: %s",
            fpd_device_name(*d).c_str(), node_location(), attributes, yes_no(attributes & OPTICS_FPD_ATTR_GOLDEN),
            yes_no(attributes & OPTICS_FPD_ATTR_SECURE), yes_no(attributes & OPTICS_FPD_ATTR_PROTECTED),
            yes_no(attributes & OPTICS_FPD_ATTR_HIDDEN));
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  return optics_inv_cpmi_report_fpd_data(cpmi_handle(*ctx), ctx, d);
}

void optics_fpd_abort_cb(const inv_eid *eid) {
  // A running flash or module operation cannot be interrupted safely: the abort is only noted.
  optics_fpd_data *d = eid != nullptr ? optics_get_fpd_data_by_inv_eid(eid) : nullptr;
  FPD_TRACE("Receiving FPD upgrade ABORT command for %s on %s", d != nullptr ? fpd_device_name(*d).c_str() : "(unknown)",
            node_location());
}

// Stores the state before reporting, so the report is made from the updated record. The result of
// the report is ignored: the service gets 0 as soon as the state is stored.
int optics_fpd_state_set_cb(const inv_eid *eid, uint32_t state) {
  optics_fpd_data *d = device_of(eid, "optics_fpd_state_set_cb");
  if (d == nullptr) return CERR_POSIX_EINVAL;
  d->fpd_state = state;
  FPD_TRACE("Setting FPD state for %s on %s: state = %s  \n(0x%x)", fpd_device_name(*d).c_str(), node_location(),
            optics_fpd_state_name(state), state);
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_inv_cpmi_report_fpd_data(cpmi_handle(*ctx), ctx, d);
  return 0;
}

int optics_fpd_state_get_cb(const inv_eid *eid, uint32_t *state, uint32_t *progress) {
  optics_fpd_data *d = device_of(eid, "optics_fpd_state_get_cb");
  // The state is written before the progress is worked out, so a later error return still leaves
  // the current state and a progress of 0 in the caller's variables.
  if (d == nullptr || state == nullptr || progress == nullptr) return CERR_POSIX_EINVAL;
  *state = d->fpd_state;
  int rc = 0;
  // The map lookup applies to FPGAs as well: a device type without a map entry is an error even
  // though its own progress field could be read.
  const int idx = optics_fpd_map_index_by_devtype(d->dev_type);
  if (idx < 0) {
    FPD_ERR("Get instance fail for device type = %d", (int)d->dev_type);
    *progress = 0;
    rc = CERR_POSIX_EINVAL;
  } else if (d->dev_type >= OPTICS_FPD_DEV_FIRST_MODULE && d->dev_type <= OPTICS_FPD_DEV_LAST_MODULE) {
    // A module's firmware is downloaded by the module upgrade: its download percent is the device's progress.
    const optics_fpd_map_entry &e = optics_fpd_map()[idx];
    // commit is fetched but does not enter the reported percentage.
    uint32_t download = 0, commit = 0;
    optics_ctx *p = optics_port_by_idx(0, e.ctrl, e.port);
    if (p == nullptr || optics_fw_upgrade_progress(p, &download, nullptr, &commit) != 0) {
      *progress = 0;
      rc = CERR_POSIX_EINVAL;
    } else {
      *progress = download;
    }
  } else {
    *progress = d->progress;
  }
  FPD_TRACE("Reporting upgrade status for %s on %s: state = %s (0x%x), progress = %d%%", fpd_device_name(*d).c_str(),
            node_location(), optics_fpd_state_name(*state), *state, (int)*progress);
  return rc;
}

int optics_fpd_stub_cb(void) { return 0; }

// Both outputs are optional, and the type word is also the return value. EINVAL stands for an
// index beyond the map or a port that has no record.
int optics_fpd_port_info_cb(uint32_t map_index, uint32_t *first, uint32_t *second) {
  if (map_index >= OPTICS_FPD_MAP_SIZE) return CERR_POSIX_EINVAL;
  const optics_fpd_map_entry &e = optics_fpd_map()[map_index];
  const optics_ctx *p = optics_port_by_idx(0, e.ctrl, e.port);
  if (p == nullptr) return CERR_POSIX_EINVAL;
  if (first != nullptr) *first = p->optics_type;
  if (second != nullptr) *second = p->optics_type_word;
  return (int)p->optics_type_word;
}

}  // extern "C"

// ---- Flash control blocks and the download request ----

namespace {

// One control block per device number. A nonzero op means an operation owns the block, and counter
// supplies the request numbers.
struct Blocks {
  flash_cb cb[OPTICS_FPD_MAX_DEVICES];
  std::atomic<uint32_t> counter{0};
};
Blocks &blocks() {
  // Created on first use and not destroyed at exit, so a thread still working on a block then does
  // not lose it. The braces zero the blocks, so each starts with op 0, idle.
  static Blocks *b = new Blocks{};
  return *b;
}
// -1 means that no queue is open. The download callback tests for it and refuses the request
// instead of sending to an invalid descriptor.
std::atomic<mqd_t> g_queue{(mqd_t)-1};

}  // namespace

extern "C" {

void optics_fpd_set_queue(int q) { g_queue.store((mqd_t)q); }

// Returns null for a device number outside the blocks, so callers must test the result. The slot
// plays no part in the choice.
flash_cb *optics_fpga_inst_get(uint32_t slot, uint32_t dev) {
  (void)slot;
  return dev < OPTICS_FPD_MAX_DEVICES ? &blocks().cb[dev] : nullptr;
}

// Looks at all blocks, not just dev's, which is only range-checked: one client's block for device
// 0 makes device 1 busy for another client. A block held by the same client does not count unless
// an operation runs on it. An invalid device number also answers busy.
int optics_fpga_flash_busy(uint32_t slot, uint32_t dev, void *client) {
  (void)slot;
  if (dev >= OPTICS_FPD_MAX_DEVICES) return 1;
  for (const flash_cb &b : blocks().cb)
    if (__atomic_load_n(&b.op, __ATOMIC_ACQUIRE) != 0 || (b.client != nullptr && b.client != client)) return 1;
  return 0;
}

// Refuses an empty name, one containing a slash, and the two directory entries "." and "..", so
// the name joined to a directory cannot lead out of it by its text.
int optics_fpd_bare_name_ok(const char *name) {
  return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

// Extends the bare-name test with a look at the file itself. 0 refuses the name, 1 accepts it.
int optics_fpd_image_name_ok(const char *name) {
  if (!optics_fpd_bare_name_ok(name)) return 0;
  const std::string platform = std::string(OPTICS_FW_IMAGE_DIR "/") + name;
  char real[4096];
  if (hostos_path(platform.c_str(), real, sizeof real) != 0) return 0;
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link, so a symbolic link is
  // refused. A failing lstat, as for a file that does not exist, still returns 1: this is not a
  // test that the image exists.
  return lstat(real, &st) == 0 && S_ISLNK(st.st_mode) ? 0 : 1;
}

// Validates the request, records its details in the device record and queues a message for the
// upgrade thread. A return of 0 therefore means queued, not programmed; the outcome comes later
// through status_cb.
int optics_fpd_download_image_cb(const fpd_drv_download_req *req) {
  if (req == nullptr || req->eid == nullptr || req->image_name == nullptr || req->status_cb == nullptr) {
    FPD_ERR("%s(): Null pointer received", "optics_fpd_download_image_cb");
    return CERR_POSIX_EINVAL;
  }
  optics_fpd_data *d = optics_get_fpd_data_by_inv_eid(req->eid);
  if (d == nullptr) {
    FPD_ERR("%s(): Cannot find FPD data for EID %s to perform image upgrade", "optics_fpd_download_image_cb",
            inv_util_dump_inv_eid_to_string(req->eid));
    return CERR_POSIX_EINVAL;
  }
  // Images come only from the image directory, by bare name.
  if (!optics_fpd_image_name_ok(req->image_name) || strlen(req->image_name) >= sizeof d->image_path) {
    FPD_ERR("%s(): Refusing image name for %s: not a bare file name", "optics_fpd_download_image_cb",
            fpd_device_name(*d).c_str());
    return CERR_POSIX_EINVAL;
  }
  // An early answer for the caller only. The block may become busy between this test and the
  // receipt of the message, so the upgrade thread tests op again.
  const flash_cb *busy = optics_fpga_inst_get(0, d->dev_type);
  if (busy == nullptr || __atomic_load_n(&busy->op, __ATOMIC_ACQUIRE) != 0) {
    FPD_ERR("%s(): Flash operation already running for %s", "optics_fpd_download_image_cb", fpd_device_name(*d).c_str());
    return CERR_POSIX_EBUSY;
  }
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  // The record is filled before the message is sent, because the upgrade thread may receive it at
  // once and reads the callback, time-out and path through the record.
  d->status_cb = reinterpret_cast<void *>(req->status_cb);
  d->req_version[0] = req->major;
  d->req_version[1] = req->minor;
  // Cannot cut the name: its length was checked against this array above.
  snprintf(d->image_path, sizeof d->image_path, "%s", req->image_name);
  d->upgrade_timeout = req->timeout_s;
  d->download_value = req->value;
  flash_cb m;
  memset(&m, 0, sizeof m);
  m.fpd_request = 1;
  m.op = OPTICS_FLASH_OP_PROGRAM;
  m.flags = OPTICS_FLASH_FPD_FLAGS;
  m.dev = d->dev_type;
  m.slot = ctx->card[0].slot;
  // Points at the copy in the device record, not at the request's string, because the message is
  // used after this callback has returned. The pointers in the message are meaningful only because
  // the receiver is a thread of the same process.
  m.image_path = d->image_path;
  m.fpd = d;
  // The first request gets number 1, so 0 from optics_fpd_last_request() means that none was
  // handled yet. A failed send still uses up its number.
  m.req_num = ++blocks().counter;
  const mqd_t q = g_queue.load();
  if (q == (mqd_t)-1 || osag_mq_send(q, reinterpret_cast<const char *>(&m), sizeof m, 0) != 0) {
    FPD_ERR("Unable to send the upgrade request to the Optics Driver FPD Upgrade Message Queue - %s",
            q == (mqd_t)-1 ? "queue not open" : strerror(errno));
    return CERR_POSIX_EINVAL;
  }
  FPD_TRACE("Enqueued %s image upgrade request on %s with request number %d", fpd_device_name(*d).c_str(), node_location(),
            (int)m.req_num);
  return 0;
}

}  // extern "C"
