// QSA adapter ports: the adapter's QSFP-style memory, and the SFP inside it driven as an inner SFP port through
// windows of that memory.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/clock/clock.h"
#include "hostos/thread/thread.h"
#include "sfp/qsadrv.h"
#include "sfp_priv.h"
#include "xcvr/sff8636_map.h"
#include "xcvr_check_codes.h"
#include "xcvr_frame.h"

namespace m8636 = xcvr::sff8636;

namespace {

// One instance serves all ports. Its mutex guards the port list and the one-time trace setup; each
// port has a mutex of its own, taken after this one.
qsa_lib_ctx g_qsa = {0, nullptr, PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};

// Codes name a memory area: 0xA0 is the lower half and 0xA00 plus the page number an upper page,
// so 0xA04 means page 4. qsa_access turns both forms into a page number.
constexpr uint32_t kLower = 0xA0;
constexpr uint32_t kPage0 = 0xA00;
// SYNTHETIC product ids of the two adapters.
constexpr const char *kPid10G = "TV-QSA-10G";
constexpr const char *kPid25G = "TV-QSA-25G";

// The library-wide buffer is passed along because some messages are logged with a null port.
void *qerr(const qsa_port_ctx *q) { return xcvr::trace_buf_of(q, &qsa_port_ctx::trc_err, g_qsa.trc_err); }
void *qevt(const qsa_port_ctx *q) { return xcvr::trace_buf_of(q, &qsa_port_ctx::trc_evt, g_qsa.trc_evt); }
#define QSA_ERR(q, fmt, ...) ::hostos::trace_text(qerr(q), 0, fmt, ##__VA_ARGS__)
#define QSA_EVT(q, fmt, ...) ::hostos::trace_text(qevt(q), 0, fmt, ##__VA_ARGS__)
// Reads through the pointer, so messages logged with a null port must not use it.
#define QP(q) static_cast<int>((q)->port)

int lock_g() {
  int rc = xcvr::lock_announced(&g_qsa.mutex, "qsa_context_lock", __LINE__);
  // Only the deadlock code is translated; other lock errors reach the caller unchanged.
  return rc == EDEADLK ? CERR_POSIX_EDEADLK : rc;
}
void unlock_g() { pthread_mutex_unlock(&g_qsa.mutex); }

// Releases the port mutex taken by qsa_check_and_lock_hdl.
struct PortLock {
  explicit PortLock(qsa_port_ctx *q) : guard(q ? &q->mutex : nullptr) {}
  xcvr::port_mutex_guard guard;
};

bool in_list(const void *hdl) { return xcvr::find_port(g_qsa.head, hdl) != nullptr; }

int read1(qsa_port_ctx *q, uint32_t off, uint32_t code, uint8_t *b) { return qsa_access(q, off, 1, code, b, 1); }
// v is a by-value copy, so its address can go to qsa_access, which takes one non-const buffer type
// for both directions.
int write1(qsa_port_ctx *q, uint32_t off, uint32_t code, uint8_t v) { return qsa_access(q, off, 1, code, &v, 0); }

// Asks the adapter to refresh its SFP window and waits for it (up to 75 x 1 ms on the clock).
void refresh(qsa_port_ctx *q, uint8_t sfp_page) {
  // SFP page 0 has its own request byte, 116; the other pages share 117. Writing 1 asks for the
  // refresh and the adapter shows completion by returning the byte to 0.
  uint32_t byte = sfp_page == 0 ? 116 : 117;
  write1(q, byte, kLower, 1);
  for (int i = 0; i < 75; ++i) {
    hostos_sleep_ms(1);
    uint8_t b = 1;
    // Both tests matter: qsa_access clears the buffer before reading, so after a failed read b may
    // be 0 and would otherwise pass for completion. Each unfinished round sleeps twice, so 75
    // rounds ask for 150 ms in all.
    if (read1(q, byte, kLower, &b) == 0 && b == 0) return;
    hostos_sleep_ms(1);
  }
  // A timeout is only logged. Callers get no result and go on with their access, which then works
  // on the window as it stands.
  QSA_ERR(q, "Port %d: Data read from page %d is not ready", QP(q), int(byte));
}

// SFP (page, offset) -> adapter (code, offset). Offsets are absolute per two-wire address: the lower half of a
// space sits at 128-255 of its first window page, the upper half at 128-255 of the next.
void sfp_window(uint8_t offset, uint8_t page, bool write, uint32_t *code, uint32_t *off) {
  // Page 0 offset 20 becomes code 0xA04 offset 148, and page 0 offset 200 becomes 0xA05 offset
  // 200. Other pages start at 0xA06, except that reads of page 6 go to 0xAAC; writes to page 6
  // still use 0xA06 and 0xA07.
  uint32_t c;
  if (page == 0)
    c = 0xA04;
  else if (page == 6 && !write)
    c = 0xAAC;
  else
    c = 0xA06;
  if (offset < 128) {
    *off = offset + 128u;
  } else {
    *off = offset;
    // 0xAAC is a single window page, so it has no following page for the upper half.
    if (c != 0xAAC) c += 1;
  }
  *code = c;
}

int qsa_sfp_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  auto *q = static_cast<qsa_port_ctx *>(opaque);
  uint32_t code, off;
  sfp_window(offset, page, false, &code, &off);
  // Offset 120 with length 8 ends at 128 and passes; length 9 is refused before any bus traffic.
  // Runs past 255 are caught later in qsa_access.
  if (offset < 128 && offset + len > 128) return CERR_POSIX_EINVAL;  // a read may not run across the two windows
  refresh(q, page);
  return qsa_access(q, off, len, code, buf, 1);
}

int qsa_sfp_write(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf) {
  auto *q = static_cast<qsa_port_ctx *>(opaque);
  uint32_t code, off;
  sfp_window(offset, page, true, &code, &off);
  // Same limit as for reads: the halves lie on different window pages, and one access can address
  // only one page.
  if (offset < 128 && offset + len > 128) return CERR_POSIX_EINVAL;
  QSA_EVT(q, "Port %d: Writing sfp eeprom from qsa page %d", QP(q), int(code - kPage0));
  refresh(q, page);
  // The cast is needed because qsa_access shares one buffer parameter; with read set to 0 it hands
  // the bytes to write_fn and doesn't modify them itself.
  return qsa_access(q, off, len, code, const_cast<uint8_t *>(buf), 0);
}

int qsa_sfp_phy_read(void *opaque, uint8_t, uint8_t reg, uint8_t *v) {
  auto *q = static_cast<qsa_port_ctx *>(opaque);
  // PHY registers 0 to 127 map to offsets 128 to 255 of the window page, so register 17 is read at
  // 145. The unnamed device address is ignored.
  if (reg >= 128) return CERR_POSIX_EINVAL;
  // Argument 0 selects request byte 116, although the data is then read from page code 0xAAC.
  refresh(q, 0);
  return qsa_access(q, reg + 128u, 1, 0xAAC, v, 1);
}

int qsa_sfp_phy_write(void *opaque, uint8_t, uint8_t reg, const uint8_t *v) {
  auto *q = static_cast<qsa_port_ctx *>(opaque);
  if (reg >= 128) return CERR_POSIX_EINVAL;
  // Writes go straight to the window with no refresh beforehand, unlike qsa_sfp_write.
  return qsa_access(q, reg + 128u, 1, 0xAAC, const_cast<uint8_t *>(v), 0);
}

// Returns a yes or no answer, not an error code: a failed read counts as an absent adapter, just
// like an identifier other than 0xF2.
int adapter_present(qsa_port_ctx *q) {
  uint8_t b = 0;
  if (read1(q, 222, kPage0, &b) != 0) {
    QSA_ERR(q, "Port %d: QSA present read failed : Read error", QP(q));
    return 0;
  }
  if (b != 0xF2) {
    QSA_ERR(q, "Port %d: Error: QSA is not present, Ext id :%u", QP(q), b);
    return 0;
  }
  return 1;
}

void tarvo_from_image(qsa_port_ctx *q, const uint8_t *vendor) {
  // Comparing five characters accepts a name padded with blanks or followed by more text, and the
  // field needs no terminating zero.
  q->tarvo_qualified = strncmp(reinterpret_cast<const char *>(vendor), "TARVO", 5) == 0;
  QSA_EVT(q, "Port %d: Is Tarvo Qualified optics is_tarvo_qualified_qsa = %d ", QP(q), q->tarvo_qualified);
}

// A kind other than 0 or 0x28 leaves both outputs untouched, which is why callers start pid at
// nullptr and test it. qsa_port_create stores only these two values.
void adapter_type(const qsa_port_ctx *q, uint32_t *type, const char **pid) {
  if (q->kind == 0) *type = SFP_TYPE_QSA_10G, *pid = kPid10G;
  if (q->kind == 0x28) *type = SFP_TYPE_QSA_25G, *pid = kPid25G;
}

void create_inner(qsa_port_ctx *q, uint32_t create_flag) {
  QSA_EVT(q, "Port %d: Reading sfp eeprom", QP(q));
  // Zeroed memory means that fields not set below, and EEPROM bytes beyond the 256 read here,
  // start at 0.
  auto *a = static_cast<sfp_port_create_args *>(calloc(1, sizeof(sfp_port_create_args)));
  if (!a) return;
  int rc = 0;
  // Window pages 4 and 5 hold the two halves of SFP page 0, each visible at offset 128; they land
  // at 0 and 128 of the image. The first error ends the loop.
  for (uint32_t half = 0; half < 2 && rc == 0; ++half) {
    refresh(q, 0);
    rc = qsa_access(q, 128, 128, 0xA04 + half, a->eeprom + 128 * half, 1);
  }
  if (rc == 0) {
    // The adapter port becomes the inner port's opaque pointer, so the four callbacks can cast it
    // back. They take no lock themselves and rely on the caller holding the port mutex.
    a->opaque = q;
    a->controller = 0;
    a->port = q->port;
    a->evm = g_qsa.evm;
    a->read_fn = qsa_sfp_read;
    a->write_fn = qsa_sfp_write;
    a->phy_read_fn = qsa_sfp_phy_read;
    a->phy_write_fn = qsa_sfp_phy_write;
    // The inner module is set up only for create_flag 0; a non-zero flag makes qsa_port_create
    // switch the transmitter off instead.
    a->init_module = create_flag == 0;
    a->is_direct_page_wr_support = g_qsa.is_direct_page_wr_support;
    a->is_direct_page_rd_support = g_qsa.is_direct_page_rd_support;
    a->eeprom_len = 512;
    a->phy_reg_pairs = 1;
    sfp_port_create_result r{};
    rc = sfp_port_create(a, &r);
    // The handle alone decides success: the inner port is kept if one was returned, even with a
    // non-zero rc.
    if (r.hdl) q->sfp = r.hdl;
  }
  free(a);
  if (q->sfp) {
    uint32_t tq = 0, td = 0;
    // The type is cached because qsa_port_get_state later uses inner_type to decide whether the
    // module has a state to read.
    sfp_port_get_type(q->sfp, &q->inner_type, q->inner_name, sizeof q->inner_name, &tq, &td);
    QSA_EVT(q, "Port %d: SFP port create done", QP(q));
  } else {
    // Not fatal for the adapter: q->sfp stays null and the port works as one without an SFP.
    QSA_ERR(q, "Port %d: SFP Port Create failed. rc 0x%x", QP(q), rc);
  }
}

}  // namespace

extern "C" {

qsa_lib_ctx *qsa_get_ctx(void) { return &g_qsa; }

// On 0 the caller owns the port mutex and must release it, normally by declaring a PortLock at
// once. On any other result no lock is held.
int qsa_check_and_lock_hdl(void *hdl, uint32_t line) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  if (!q) {
    QSA_ERR(nullptr, "NULL Hdl passed in");
    return CERR_POSIX_EINVAL;
  }
  int rc = lock_g();
  if (rc) return rc;
  // A stale handle is refused rather than followed.
  if (!in_list(q)) {
    unlock_g();
    QSA_ERR(nullptr, "NULL Hdl passed in");
    return CERR_POSIX_EINVAL;
  }
  // A port is linked into the list before its setup is done, so it can be found too early; EAGAIN
  // tells the caller to try again later.
  if (!q->initialised) {
    QSA_ERR(q, "Port %d: QSA instance not fully initialized. Hdl 0x%p  Opaque 0x%p at line %d", QP(q), hdl,
            q->opaque, int(line));
    unlock_g();
    return CERR_POSIX_EAGAIN;
  }
  // The port mutex is taken while the list lock is still held. Releasing the list first would let
  // qsa_port_delete free the port between the check and the lock.
  rc = pthread_mutex_lock(&q->mutex);
  unlock_g();
  if (rc == EDEADLK) {
    QSA_ERR(q, "Port %d: locking leads to deadlock, need traceback", QP(q));
    return CERR_POSIX_EDEADLK;
  }
  return rc;
}

// All adapter traffic goes through here, and last_page is correct only as long as that holds. It
// takes no lock and doesn't check the handle against the list, so callers must do both where
// needed.
int qsa_access(void *hdl, uint32_t offset, uint32_t len, uint32_t code, uint8_t *buf, uint32_t read) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  if (!q) {
    QSA_ERR(nullptr, "NULL Qsa Port");
    return CERR_POSIX_EINVAL;
  }
  if (!q->write_fn || !buf || !q->read_fn) {
    QSA_ERR(q, "Port %d: QSA Access : Call with empty parameters", QP(q));
    return CERR_POSIX_EINVAL;
  }
  // Offset 128 with length 128 ends at 255 and passes; offset 129 is refused. The separate length
  // test catches sums that wrap: offset 4 with length 0xFFFFFFFE gives 1 in the first test.
  if (offset + len - 1 >= 256 || len > 256) {
    QSA_ERR(q, "Port %d: QSA Access : register address cross upper page boundary", QP(q));
    return CERR_POSIX_EINVAL;
  }
  if (code != kLower && (code < kPage0 || code > kPage0 + 0xFF)) return CERR_POSIX_EINVAL;
  int real = code == kLower ? 0 : static_cast<int>(code - kPage0);
  // The presence byte and the two refresh bytes are polled repeatedly and would flood the event
  // trace.
  if (offset != 1 && offset != 116 && offset != 117)
    QSA_EVT(q, "Port %d: access  Reg %d Sz %d page %d rw %d last_page = %d real_page = %d", QP(q), int(offset),
            int(len), int(code), int(read), q->last_page, real);
  // With direct support for this direction the page number travels in the callback's arguments, so
  // no page is selected and last_page is left alone.
  uint32_t direct = read ? g_qsa.is_direct_page_rd_support : g_qsa.is_direct_page_wr_support;
  // Only accesses of the upper half see the selected page.
  if (!direct && offset + len > 128 && static_cast<int32_t>(code) != q->last_page) {
    // Refused before the page byte is written, so last_page still matches the adapter. The test
    // belongs to page switching and isn't made in direct mode.
    if (code > kLower && (real == 1 || real == 3)) {
      QSA_ERR(q, "Port %d: page %d does not have valid data", QP(q), real);
      return CERR_POSIX_EINVAL;
    }
    uint8_t p = static_cast<uint8_t>(real);
    // Byte 127 is the SFF-8636 page select. It is in the lower half and reachable whatever page is
    // selected, so write_fn is called directly.
    int rc = q->write_fn(q->opaque, 127, 0, 1, &p);
    if (rc) {
      QSA_ERR(q, "Port %d: cannot set page %d. rc: 0x%x", QP(q), real, rc);
      return rc;
    }
    // Recorded only after a successful select, so a failed one is tried again on the next access.
    // The full code is stored, 0xA04 and not 4, because the comparison above uses codes.
    q->last_page = static_cast<int32_t>(code);
  }
  int rc;
  if (read) {
    // Callers that ignore the result, such as qsa_port_hw_status, then see zeros instead of
    // leftover data, unless read_fn stored something before failing.
    memset(buf, 0, len);
    rc = q->read_fn(q->opaque, static_cast<uint8_t>(offset), static_cast<uint8_t>(real), len, buf);
  } else {
    rc = q->write_fn(q->opaque, static_cast<uint8_t>(offset), static_cast<uint8_t>(real), len, buf);
  }
  if (rc)
    QSA_ERR(q, "Port %d: access error. Reg %d Sz %d page %d rw %d rc: 0x%x", QP(q), int(offset), int(len), real,
            int(read), rc);
  return rc;
}

int qsa_is_sfp_instantiated(void *hdl) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  return q && q->sfp ? 1 : 0;
}

// Bit 0 of lower byte 1 is active low: 0x02 means inserted, 0x03 empty. A null handle or failed
// read counts as empty, so a bus error looks the same as a removed module.
int qsa_is_sfp_inserted(void *hdl) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  uint8_t b = 1;
  if (!q || read1(q, 1, kLower, &b) != 0) {
    if (q) QSA_ERR(q, "Port %d: QSA sfp present read failed : Read error", QP(q));
    return 0;
  }
  return (b & 1) == 0;
}

int is_qsa_inserted(void *hdl) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  return q ? adapter_present(q) : 0;
}

int qsa_port_tx_enable(void *hdl) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  if (!q) return CERR_POSIX_EINVAL;
  // Bit 0 of byte 86 is a disable bit, so 0 turns the transmitter on. The whole byte is written,
  // not just the bit, and no port lock is taken here.
  int rc = write1(q, 86, kLower, 0);
  if (rc) QSA_ERR(q, "Port %d: Error: Failed in QSA TX Diable register write", QP(q));
  return rc;
}

int qsa_port_tx_disable(void *hdl) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  if (!q) return CERR_POSIX_EINVAL;
  int rc = write1(q, 86, kLower, 1);
  if (rc) QSA_ERR(q, "Port %d: Error: Failed in QSA TX Diable register write", QP(q));
  return rc;
}

// The CDR and interrupt entry points accept the call and do nothing, so callers needn't treat the
// adapter specially.
int qsa_port_tx_cdr_enable(void *, uint32_t) { return 0; }
int qsa_port_rx_cdr_enable(void *, uint32_t) { return 0; }
int qsa_port_handle_event_irq(void *) { return 0; }
// These settings are refused with an error, in contrast to the silent successes above.
int qsa_port_ctle_ena_dis(void *, uint32_t) { return CERR_POSIX_EOPNOTSUPP; }
int qsa_port_high_power_class_ena_dis(void *, uint32_t) { return CERR_POSIX_EOPNOTSUPP; }
int qsa_port_rx_output_ena_dis(void *, uint32_t) { return CERR_POSIX_EOPNOTSUPP; }
int qsa_modify_eq(void *, ...) { return CERR_POSIX_EOPNOTSUPP; }
int qsa_modify_deemphasis(void *, ...) { return CERR_POSIX_EOPNOTSUPP; }
int qsa_modify_amp(void *, ...) { return CERR_POSIX_EOPNOTSUPP; }
int qsa_port_dom_info(void *) { return 1; }

int qsa_port_create(const qsa_port_create_args *a, qsa_port_create_result *res) {
  return hostos::c_entry([&]() -> int {
    if (!a) return CERR_POSIX_EINVAL;
    int rc = lock_g();
    if (rc) return rc;
    // Runs once, under the list lock, so two first creations can't both open the traces.
    if (!g_qsa.initialised) {
      g_qsa.evm = a->evm;
      void *e = sfp::trace_open("qsa_err");
      void *v = e ? sfp::trace_open("qsa_evt") : nullptr;
      if (!e || !v) {
        fprintf(stderr, e ? "qsa: ctrace creation failed for event." : "qsa: ctrace creation failed for error.");
        fprintf(stderr, "QSA: ctrace initialization failed");
        fprintf(stderr, "qsa port create failed ");
        unlock_g();
        if (res) res->rc = CERR_POSIX_EFAULT;
        return CERR_POSIX_EFAULT;
      }
      if (a->evm) {
        // The two results are combined with OR, so a non-zero value shows that something failed
        // but may match neither code.
        rc = sfp::trace_enable(e, a->evm) | sfp::trace_enable(v, a->evm);
        if (rc) {
          fprintf(stderr, "qsa: ctrace enable failed for evt, rc 0x%x", rc);
          unlock_g();
          if (res) res->rc = rc;
          return rc;
        }
      } else {
        fprintf(stderr, "qsa: NULL evm. Not enable to ctrace show command");
      }
      g_qsa.trc_err = g_qsa.port_trc_err = e;
      g_qsa.trc_evt = g_qsa.port_trc_evt = v;
      // Set only after the traces are stored; a failed attempt leaves it 0 and the next create
      // starts the setup again.
      g_qsa.initialised = 1;
      QSA_EVT(nullptr, "QSA DLL init done. rc 0x%x", 0);
    } else {
      QSA_EVT(nullptr, "QSA DLL already initialized");
    }
    // The opaque pointer identifies a port, so creating again with the same one reuses its
    // context. The lambda only traces the ports it is called with.
    qsa_port_ctx *q = xcvr::find_opaque(g_qsa.head, a->opaque, [&](const qsa_port_ctx *o) {
      QSA_EVT(nullptr, "opaque = 0x%p  lpc->opaque = 0x%p", a->opaque, o->opaque);
    });
    if (!q) {
      QSA_EVT(nullptr, "Opaque 0x%p\nCan't find our port ctx.  Create one!", a->opaque);
      q = xcvr::link_new_port(&g_qsa.head, a->opaque);
      if (!q) {
        QSA_ERR(nullptr, "QSA : unable to allocate memory for QSA Port context.  opaque 0x%p", a->opaque);
        unlock_g();
        fprintf(stderr, "qsa port init : port context find/add error ");
        if (res) res->rc = CERR_POSIX_ENOMEM;
        return CERR_POSIX_ENOMEM;
      }
      // No page code equals -1, so the first upper-half access has to select its page unless
      // direct access is on.
      q->last_page = -1;
      pthread_mutexattr_t at;
      pthread_mutexattr_init(&at);
      // oir_fn is called with this mutex held; a recursive type lets the same thread lock the port
      // again from inside the callback.
      pthread_mutexattr_settype(&at, PTHREAD_MUTEX_RECURSIVE);
      pthread_mutex_init(&q->mutex, &at);
      pthread_mutexattr_destroy(&at);
    }
    QSA_EVT(nullptr, "opaque 0x%p  END", a->opaque);
    // The port mutex is taken before the list lock is released so that a delete waits for the creation.
    pthread_mutex_lock(&q->mutex);
    unlock_g();
    // From here on, each return path gives the port mutex back through this object.
    PortLock hold(q);
    // Creating a finished port again returns the existing handle and touches no hardware; the new
    // arguments are ignored.
    if (q->initialised) {
      if (res) *res = qsa_port_create_result{q, a->create_flag, 0};
      return 0;
    }
    // These flags are library-wide, so the port set up last decides them for all ports.
    g_qsa.is_direct_page_wr_support = a->is_direct_page_wr_support;
    g_qsa.is_direct_page_rd_support = a->is_direct_page_rd_support;
    // Must precede the first access, since qsa_access refuses a port without its read and write
    // functions.
    xcvr::take_create_args(q, *a, g_qsa.port_trc_err, g_qsa.port_trc_evt);
    q->oir_fn = a->oir_fn;
    uint8_t kind = 0;
    rc = read1(q, 221, kPage0, &kind);
    // The context stays in the list with initialised at 0, so handle checks answer EAGAIN and a
    // later create with the same opaque resumes here.
    if (rc) {
      QSA_ERR(q, "Port %d: Failed to identify QSA adapter type", QP(q));
      fprintf(stderr, "qsa port init failed ");
      if (res) res->rc = rc;
      return rc;
    }
    // Any value other than 0x28, not just 0, is stored as 0 and later reported as the 10G adapter.
    q->kind = (kind == 0x28) ? 0x28 : 0;
    memcpy(q->image, a->image, sizeof q->image);
    // A failed write is logged but doesn't stop the creation.
    if (a->create_flag && write1(q, 86, kLower, 1) != 0) {
      QSA_ERR(q, "Port %d: Error: Failed in QSA TX Diable register write", QP(q));
      QSA_ERR(q, "Port %d: Error: Failed to disable QSA TX, rc:%d", QP(q), 1);
    }
    if (qsa_is_sfp_inserted(q)) create_inner(q, a->create_flag);
    QSA_EVT(q, "Port %d: QSA port dev init done", QP(q));
    // Set last: until then other callers get EAGAIN instead of a half-built port. The inner
    // creation above still works because qsa_access doesn't test this flag.
    q->initialised = 1;
    if (res) *res = qsa_port_create_result{q, a->create_flag, 0};
    QSA_EVT(q, "Port %d: Init done", QP(q));
    return 0;
  });
}

int qsa_port_delete(void *hdl) {
  if (!hdl) {
    fprintf(stderr, "qsa port delete failed ");
    return CERR_POSIX_EINVAL;
  }
  int rc = lock_g();
  if (rc) return rc;
  qsa_port_ctx *q = xcvr::find_port(g_qsa.head, hdl);
  if (!q) {
    unlock_g();
    fprintf(stderr, "qsa port context find and delete : NULL port ");
    return CERR_POSIX_ENOENT;
  }
  // Waits for a call in progress to finish. With the list lock held, no new caller can look the
  // port up meanwhile, and the lock order is the same as in qsa_check_and_lock_hdl.
  xcvr::lock_announced(&q->mutex, "qsa_port_context_find_and_delete", __LINE__);
  xcvr::unlink_port(&g_qsa.head, q);
  // The inner port goes first, since its callbacks point back to q.
  if (q->sfp) sfp_port_delete(q->sfp);
  q->sfp = nullptr;
  pthread_mutex_unlock(&q->mutex);
  unlock_g();
  // Callers wait for a port mutex only while holding the list lock, and q is already unlinked, so
  // nobody can be waiting for it now.
  pthread_mutex_destroy(&q->mutex);
  free(q);
  return 0;
}

// The argument order is offset, code, length, while qsa_access takes offset, length, code. Both
// are uint32_t, so a mix-up compiles.
int qsa_port_read(void *hdl, uint8_t offset, uint32_t code, uint32_t len, uint8_t *buf) {
  int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
  if (rc) {
    fprintf(stderr, "qsa port read check hdl failed ");
    return rc;
  }
  PortLock l(static_cast<qsa_port_ctx *>(hdl));
  return qsa_access(hdl, offset, len, code, buf, 1);
}

int qsa_port_write(void *hdl, uint8_t offset, uint32_t code, uint32_t len, const uint8_t *buf) {
  int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
  if (rc) return rc;
  PortLock l(static_cast<qsa_port_ctx *>(hdl));
  return qsa_access(hdl, offset, len, code, const_cast<uint8_t *>(buf), 0);
}

int qsa_port_read_reg(void *hdl, char **text, uint32_t *length) {
  int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
  if (rc) {
    fprintf(stderr, "qsa port read reg check hdl failed ");
    return rc;
  }
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  PortLock l(q);
  if (q->sfp && qsa_is_sfp_inserted(q)) return sfp_reg_access(q->sfp, text, length, 1);
  // Without a module this is still a success, with text and length left as the caller set them;
  // callers should preset both.
  return 0;
}

int qsa_port_rate(void *hdl, uint32_t *rate) {
  int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
  if (rc) {
    fprintf(stderr, "qsa port write check hdl failed ");
    return rc;
  }
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  PortLock l(q);
  uint8_t b = 0xFF;
  // The failed read may have left 0 in b, so 0xFF is put back to reach the default.
  if (read1(q, 21, kLower, &b) != 0) b = 0xFF;
  // 26 is the answer for everything not listed, a failed read included. Byte 33 gives 25, byte 2
  // gives 10, byte 7 gives 1 and byte 4 stays at 26.
  uint32_t r = 26;
  if (b >= 32 && b <= 35) r = 25;
  else if (b >= 1 && b <= 3) r = 10;
  else if (b == 5 || b == 7) r = 1;
  if (rate) *rate = r;
  return 0;
}

int qsa_port_is_tarvo_qualified(void *hdl, const uint8_t *upper0) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  if (!q) return CERR_POSIX_EINVAL;
  if (!upper0) {
    QSA_ERR(q, "Port %d: QSA TARVO qualified optics Null parameters", QP(q));
    return CERR_POSIX_EINVAL;
  }
  // The caller's buffer starts at the upper page, so the absolute offset is reduced: the name at
  // SFF-8636 byte 148 has index 148 - 128 = 20. q->image starts at byte 0 and needs no such step.
  tarvo_from_image(q, upper0 + (m8636::kVendorName - m8636::kUpperFirst));
  return 0;
}

// Describes the SFP if one is both instantiated and inserted, otherwise the adapter itself. It
// takes no lock; qsa_port_type is the locking form.
int qsa_port_get_type(void *hdl, uint32_t *type, char *name, uint32_t size, uint32_t *qualified, uint32_t *td) {
  return hostos::c_entry([&]() -> int {
    auto *q = static_cast<qsa_port_ctx *>(hdl);
    if (!q || !type || !name || !size || !qualified || !td) {
      if (q) QSA_ERR(q, "Port %d: QSA Get type Null parameters", QP(q));
      return CERR_POSIX_EINVAL;
    }
    if (q->sfp && qsa_is_sfp_inserted(q)) {
      int rc = sfp_port_type(q->sfp, type, name, size, qualified, td);
      *td = 0;
      return rc == 0 ? 0 : rc;
    }
    // Kind and image were saved at creation, so the adapter's presence is confirmed before that
    // stored data is reported.
    if (!adapter_present(q)) return CERR_POSIX_ENODEV;
    const char *pid = nullptr;
    adapter_type(q, type, &pid);
    if (pid) snprintf(name, size, "%s", pid);
    tarvo_from_image(q, q->image + m8636::kVendorName);
    *qualified = q->tarvo_qualified;
    *td = 0;
    return 0;
  });
}

int qsa_port_type(void *hdl, uint32_t *type, char *name, uint32_t size, uint32_t *qualified, uint32_t *td) {
  return hostos::c_entry([&]() -> int {
    int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
    if (rc) return rc;
    PortLock l(static_cast<qsa_port_ctx *>(hdl));
    return qsa_port_get_type(hdl, type, name, size, qualified, td);
  });
}

int qsa_port_admin_state(void *hdl, uint32_t lanes, uint32_t state) {
  int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
  if (rc) return rc;
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  PortLock l(q);
  // State 0 writes 1 and any other state writes 0, because the bit disables. The write happens
  // even with no SFP in the adapter.
  write1(q, 86, kLower, state == 0);
  if (q->sfp && qsa_is_sfp_inserted(q)) {
    if (write1(q, 86, kLower, state == 0) != 0)
      QSA_ERR(q, "Port %d: Error: Failed in QSA TX Diable register write", QP(q));
    // The adapter's transmitter bit is set first, then the inner port gets the state. Only an
    // error from the inner port reaches the caller; a failed adapter write is just logged.
    rc = sfp_port_admin_state(q->sfp, lanes, state);
    if (rc) {
      QSA_ERR(q, "Port %d: sfp HW admin_state failed. rc 0x%x", QP(q), rc);
      return rc;
    }
  }
  return 0;
}

int qsa_port_detect_sfp_oir(void *hdl) {
  return hostos::c_entry([&]() -> int {
    int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
    if (rc) {
      fprintf(stderr, "qsa port qsa type check hdl failed ");
      return rc;
    }
    auto *q = static_cast<qsa_port_ctx *>(hdl);
    PortLock l(q);
    if (!adapter_present(q)) return 0;
    bool inserted = qsa_is_sfp_inserted(q), instantiated = q->sfp != nullptr, swapped = false;
    if (instantiated && inserted) {
      // The window must be refreshed before the comparison, or it could still show the serial
      // number of the previous module.
      refresh(q, 0);
      char sn[17] = {0};
      // The serial number is at SFP bytes 68 to 83, so it appears at 68 + 128 = 196 in the window.
      // The 17th byte of sn stays 0 as terminator. A failed read doesn't count as a swap.
      if (qsa_access(q, 196, 16, 0xA04, reinterpret_cast<uint8_t *>(sn), 1) == 0 &&
          !sfp_vendor_sn_match(static_cast<sfp_port_ctx *>(q->sfp), sn, 16)) {
        QSA_EVT(q, "Port %d: SFP is Swapped, new sfp serial number read %10s", QP(q), sn);
        swapped = true;
      }
    }
    // Checked again because the adapter may have been pulled during the reads above, which would
    // make their results meaningless.
    if (!adapter_present(q)) return 0;
    auto tf = [](bool b) { return b ? "true" : "false"; };
    if (inserted && (!instantiated || swapped)) {
      if (q->oir_fn) {
        // A swap and a new insertion give the same pair of calls, 0 then 1. The port must outlive
        // them, as q is used again afterwards. q->sfp isn't changed here: an inner port is built
        // only in qsa_port_create, so the next poll reports again unless the port was deleted and
        // recreated.
        q->oir_fn(q->opaque, 0);
        q->oir_fn(q->opaque, 1);
      }
      QSA_EVT(q, "Port %d: OIR reported because qsa_is_sfp_inserted:%s,qsa_sfp_instantiated %s,qsa_sfp_swapped %s",
              QP(q), tf(inserted), tf(instantiated), tf(swapped));
      return 0;
    }
    // Presence is read afresh, so a module pulled since the first check is handled in this same
    // call.
    if (qsa_is_sfp_inserted(q) || !q->sfp) return 0;
    QSA_EVT(q, "Port %d: sfp is removed, OIR reported becauseqsa_is_sfp_inserted:%s, qsa_sfp_instantiated %s,"
               "qsa_sfp_swapped %s",
            QP(q), tf(inserted), tf(instantiated), tf(swapped));
    sfp_port_delete(q->sfp);
    // Clearing the pointer makes the next poll return early, so a removal is reported once.
    q->sfp = nullptr;
    if (write1(q, 86, kLower, 1) != 0) QSA_ERR(q, "Port %d: Error: Failed in QSA TX Diable register write", QP(q));
    if (q->oir_fn) {
      q->oir_fn(q->opaque, 0);
      q->oir_fn(q->opaque, 1);
    }
    return 0;
  });
}

int qsa_port_hw_status(void *hdl, sfp_port_hw_status_rec *r) {
  return hostos::c_entry([&]() -> int {
    int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
    if (rc) {
      fprintf(stderr, "qsa port qsa type check hdl failed ");
      return rc;
    }
    auto *q = static_cast<qsa_port_ctx *>(hdl);
    PortLock l(q);
    if (!r) return 0;
    // Slots that nothing fills read as 0, also when no SFP is present.
    memset(r, 0, sizeof *r);
    if (q->sfp && qsa_is_sfp_inserted(q)) {
      rc = sfp_port_hw_status(q->sfp, r);
      if (rc) {
        QSA_ERR(nullptr, "qsa port sfp read hw_status failed/invalid");
        return rc;
      }
    }
    uint8_t b = 0;
    read1(q, 86, kLower, &b);
    // Must follow the inner call, whose value for this slot it replaces with the adapter's own
    // disable bit. If the read fails, b normally stays 0 and the slot shows enabled.
    r->slot[SFP_HWS_TX_DISABLED].u = b & 1;
    return 0;
  });
}

// The return value is 0 in every case; the verdict is in *code, where a missing image gives 1.
int qsa_xcvr_check_compliance(const uint8_t *image, int32_t *code) {
  if (!code) return 0;
  if (!image) {
    *code = 1;
    return 0;
  }
  *code = xcvr::sff8636_check_codes(image);
  return 0;
}

int qsa_port_copy_hw_info(void *hdl, qsa_hw_info_rec *r) {
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  if (!q || !r) return CERR_POSIX_EINVAL;
  const char *pid = nullptr;
  adapter_type(q, &r->type, &pid);
  if (pid) snprintf(r->type_pid, sizeof r->type_pid, "%s", pid);
  auto text = [](char *dst, size_t size, const uint8_t *src, uint16_t w) {
    // The zeroed buffer supplies the terminator, so field widths must stay below 64; snprintf then
    // cuts the text to the destination's size.
    char tmp[64] = {0};
    sfp_eeprom_get_n_trim_str(tmp, src, w);
    snprintf(dst, size, "%s", tmp);
  };
  // The adapter's image: lower page, upper page 00h, then page 02h at 384 with the maker's VID (148) and PID (192).
  constexpr size_t kPage02 = 384 - m8636::kUpperFirst;
  // Page 02h bytes keep their 128 to 255 numbering, so the base is 384 - 128 = 256 and the VID is
  // at 256 + 148 = 404 in the image.
  constexpr size_t kMakerVid = 148, kMakerPid = 192;
  text(r->vendor_name, sizeof r->vendor_name, q->image + m8636::kVendorName, m8636::kVendorNameLen);
  text(r->vendor_rev, sizeof r->vendor_rev, q->image + m8636::kVendorRev, 2);
  text(r->vid, sizeof r->vid, q->image + kPage02 + kMakerVid, 4);
  text(r->pid, sizeof r->pid, q->image + kPage02 + kMakerPid, 18);
  text(r->vendor_pn, sizeof r->vendor_pn, q->image + m8636::kVendorPn, m8636::kVendorPnLen);
  text(r->vendor_sn, sizeof r->vendor_sn, q->image + m8636::kVendorSn, m8636::kVendorSnLen);
  memcpy(r->oui, q->image + m8636::kVendorOui, 3);
  int32_t code = 0;
  int rc = qsa_xcvr_check_compliance(q->image, &code);
  r->compliance = static_cast<uint32_t>(code);
  return rc;
}

// Either output may be null. Adapter data comes from the image saved at creation; sr is left
// untouched when no SFP is present, and the call still returns 0.
int qsa_port_hw_info(void *hdl, sfp_port_hw_info_rec *sr, qsa_hw_info_rec *qr) {
  return hostos::c_entry([&]() -> int {
    int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
    if (rc) {
      fprintf(stderr, "qsa port qsa type check hdl failed ");
      return rc;
    }
    auto *q = static_cast<qsa_port_ctx *>(hdl);
    PortLock l(q);
    if (qr) qsa_port_copy_hw_info(q, qr);
    if (sr && q->sfp && qsa_is_sfp_inserted(q)) sfp_port_hw_info(q->sfp, sr);
    return 0;
  });
}

int qsa_port_get_state(void *hdl, uint8_t *state) {
  int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
  if (rc) return rc;
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  PortLock l(q);
  // *state is written only for a 1000BASE-T module. In the other cases the call returns 0 and
  // leaves it alone, so callers need a preset value to tell them apart.
  if (!state || !q->sfp || !qsa_is_sfp_inserted(q) || q->inner_type != SFP_TYPE_1G_1000BASE_T) return 0;
  // Argument 6 selects request byte 117, and the data then comes from page code 0xAAC, as in
  // sfp_window for reads of page 6.
  refresh(q, 6);
  uint8_t b[2] = {0, 0};
  if (qsa_access(q, 162, 2, 0xAAC, b, 1) == 0) *state = (b[0] & 0x04) ? 1 : 0;
  return 0;
}

int qsa_port_set_sfp_phy_speed(void *hdl, uint32_t speed, uint32_t an) {
  int rc = qsa_check_and_lock_hdl(hdl, __LINE__);
  if (rc) return rc;
  auto *q = static_cast<qsa_port_ctx *>(hdl);
  PortLock l(q);
  if (q->sfp && qsa_is_sfp_inserted(q)) return sfp_port_set_phy_speed(q->sfp, speed, an);
  QSA_ERR(q, "Port %d: Failed to set PHY speed", QP(q));
  // A missing module is an error here, unlike in qsa_port_get_state, because the requested speed
  // could not be applied.
  return CERR_POSIX_EFAULT;
}

}  // extern "C"
