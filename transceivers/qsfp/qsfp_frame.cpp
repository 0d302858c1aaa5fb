// Library frame: global and port contexts, creation and deletion, the two-level locking, paged register access
// and the exported wrappers that dispatch through a port's function-vector table.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qsfp_priv.h"
#include "xcvr_frame.h"

using namespace qsfp;

namespace {

// Keeps the list of known ports behind one global mutex and hands callers an opaque handle that is
// looked up again on entry. qsfp_port_create starts the library, links a port, reads its
// identifier byte and picks the matching function table. The wrappers then check the handle, trade
// the global lock for the port lock, call one slot of that table and put the page select back on
// the way out. Register traffic through qsfp_access records the page in cur_page, which the
// restore step depends on. Locks are taken global first, port second, and qsfp_port_delete unlinks
// a port before freeing it.
qsfp_lib_ctx g_ctx = {0, nullptr, PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, 0};

// Running timer expiries per port (guarded by the global mutex); deletion waits for them to end.
xcvr::expiry_tracker g_expiries;

int lock_mutex(pthread_mutex_t *m, const char *name, int number) { return xcvr::lock_announced(m, name, number); }

// The mutex is of the error-checking kind, so a thread that already holds it gets EDEADLK here
// instead of hanging. A callback run inside qsfp_port_create that calls back into a wrapper ends
// up in this branch.
int lock_global() {
  int rc = lock_mutex(&g_ctx.lock, "qsfp_context_lock", 123);
  if (rc) {
    QLIBERR("mutex_lock(3) failed, rc: %d, errno: %d\n", rc, errno);
    if (rc == EDEADLK) QLIBERR("locking leads to deadlock, need traceback\n");
  }
  return rc;
}

int unlock_global() {
  int rc = pthread_mutex_unlock(&g_ctx.lock);
  if (rc) QLIBERR("mutex_unlock(3) failed, rc: %d, errno: %d\n", rc, errno);
  return rc;
}

// Takes no lock itself: the caller must hold the global mutex, or the list can change during the
// walk. A null result means the handle is not linked, so its memory must not be touched.
qsfp_port_ctx *find_port(const void *handle) { return xcvr::find_port(g_ctx.ports, handle); }

const char *const kBufNames[] = {"qsfp_err", "qsfp_evt", "qsfp_periodic", "qsfp_alpm", "qsfp_port_periodic"};
// Indexed by the os::TraceBuf number in library_start, so the order of the lines has to follow
// that enum.
const char *const kBufFail[] = {"qsfp: ctrace creation failed for error.\n", "qsfp: ctrace creation failed for event.\n",
                                "qsfp: ctrace creation failed for periodic.\n", "qsfp: ctrace creation failed for alpm.\n",
                                "qsfp: ctrace creation failed for port periodic.\n"};

// Opens the trace buffers and the timer tree on the first creation. 0, 14, the ORed enable code or 22.
int library_start(void *evm) {
  // The slots follow the os::TraceBuf numbering: h[0] is the error buffer and h[4] the per-port
  // periodic one. The assignments below depend on that order, so a new buffer kind has to be added
  // in both places.
  void *h[os::kBufCount] = {};
  for (int i = 0; i < os::kBufCount; ++i) {
    h[i] = os::trace_open(static_cast<os::TraceBuf>(i));
    if (!h[i]) {
      std::fputs(kBufFail[i], stderr);
      return CERR_POSIX_EFAULT;
    }
  }
  (void)kBufNames;
  g_ctx.evm = evm;
  g_ctx.trc_err = h[0];
  g_ctx.trc_evt = h[1];
  g_ctx.trc_periodic = h[2];
  g_ctx.trc_alpm = h[3];
  g_ctx.trc_port_periodic = h[4];
  int rc = 0;
  if (evm) {
    int en = 0;
    // The enable codes are ORed so that one failing buffer is enough to make the sum nonzero. With
    // several failures the value is a mix of bits, for example 1 | 4 = 5, and not a single error
    // code.
    for (void *b : h) en |= os::trace_enable(b, evm);
    if (en) {
      std::fprintf(stderr, "qsfp: ctrace enable failed for evt, rc 0x%x\n", unsigned(en));
      return en;
    }
  } else {
    std::fputs("qsfp: NULL evm. Not enable to ctrace show command\n", stderr);
  }
  // The tree has to exist before a port is set up, because qsfp_port_create hangs the port's leaf
  // timer on it.
  g_ctx.timer_tree = os::timer_tree_new();
  if (!g_ctx.timer_tree) {
    QLIBERR("QSFP root timer init failed\n");
    rc = CERR_POSIX_EINVAL;
  } else if (os::timer_tree_attach(evm, g_ctx.timer_tree, qsfp_timer_tree_handler) < 0) {
    QLIBERR("levm attach tree timer failed");
    rc = CERR_POSIX_EINVAL;
  }
  QLIBEVT("QSFP DLL init done. rc 0x%x\n", unsigned(rc));
  g_ctx.initialised = 1;
  return rc;
}

// Puts the page select back where an operation found it.
class PageRestore {
 public:
  // Remembers the page at construction, so the object has to be created before the first register
  // access of the operation it covers.
  explicit PageRestore(qsfp_port_ctx *c) : c_(c), page_(c ? c->cur_page : 0) {}
  ~PageRestore() {
    // Nothing is written when the page did not move or when the module is flat and has no page
    // select, which saves a bus write on operations that stayed on one page.
    if (!c_ || c_->flat_mem || c_->cur_page == page_) return;
    int rc = qsfp_set_page(uint8_t(page_), c_);
    // cur_page changes only after the write succeeded. After a failed restore it still names the
    // page last used, so a later paged access to a different page writes the select again.
    if (rc == 0) c_->cur_page = page_;
  }
  PageRestore(const PageRestore &) = delete;
  PageRestore &operator=(const PageRestore &) = delete;

 private:
  qsfp_port_ctx *c_;
  uint32_t page_;
};

// Holds a checked and locked port for the length of one wrapper.
class PortLock {
 public:
  // The handle is cast before it is known to be good, which is harmless as long as ctx() is used
  // only after rc() has returned 0.
  PortLock(void *h, uint32_t site) : rc_(qsfp_check_and_lock_hdl(h, site)), c_(static_cast<qsfp_port_ctx *>(h)) {}
  ~PortLock() {
    // A failed check holds no port lock, so unlocking is tied to rc_ being 0.
    if (rc_ == 0) qsfp_port_unlock(c_);
  }
  PortLock(const PortLock &) = delete;
  PortLock &operator=(const PortLock &) = delete;
  int rc() const { return rc_; }
  qsfp_port_ctx *ctx() const { return c_; }

 private:
  int rc_;
  qsfp_port_ctx *c_;
};

constexpr const char *kReadFail = "qsfp port read check hdl failed \n";
constexpr const char *kWriteFail = "qsfp port write check hdl failed \n";
constexpr const char *kRateFail = "qsfp port rate check hdl failed \n";
// Shared by many wrappers that have nothing to do with the type query, such as mode, FEC and
// traffic configuration, so the text alone does not tell which call failed.
constexpr const char *kTypeFail = "qsfp port qsfp type check hdl failed, will be retried\n";
constexpr const char *kThrFail = "qsfp port qsfp hw thresholds check hdl failed \n";
constexpr const char *kStatusFail = "qsfp port qsfp hw status check hdl failed \n";
constexpr const char *kInfoFail = "qsfp port hw info check hdl failed \n";

// Locks the port, runs op on it with the page select restored afterwards, unlocks.
template <typename Op>
int dispatch(void *h, const char *fail_line, uint32_t site, Op op) {
  // site is the source line of the wrapper. It goes to qsfp_check_and_lock_hdl, which prints it
  // when the port is not initialised yet.
  PortLock lk(h, site);
  if (lk.rc()) {
    // A null fail_line keeps stderr quiet for wrappers that leave the reporting to their caller.
    // The lock code is returned either way.
    if (fail_line) std::fputs(fail_line, stderr);
    return lk.rc();
  }
  // Declared after the lock, so it is destroyed before it: the page select is written back while
  // the port is still locked. Swapping the two declarations would let another thread use the port
  // between unlock and restore.
  PageRestore pr(lk.ctx());
  return op(lk.ctx());
}

}  // namespace

void qsfp_trace(void *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  os::vtrace(buf, fmt, ap);
  va_end(ap);
}

namespace qsfp {

// Does no locking, so callers need the global mutex, and the answer holds only while they keep it.
bool port_in_list(qsfp_port_ctx *c) { return find_port(c) != nullptr; }

// Must be paired with handler_leave on the same port, both under the global mutex.
// qsfp_port_delete waits on this count, so a missing leave would keep a deletion waiting.
void handler_enter(qsfp_port_ctx *c) { g_expiries.enter(c); }

void handler_leave(qsfp_port_ctx *c) { g_expiries.leave(c); }

void sleep_ms(uint64_t ms) { hostos_sleep_ms(ms); }

}  // namespace qsfp

extern "C" {

qsfp_lib_ctx *qsfp_get_ctx(void) { return &g_ctx; }

// Maps the module's identifier byte to a rate in Gb/s. 0 stands for an unknown identifier, and
// qsfp_port_rate takes a stored 0 as a sign to read the module again.
uint32_t qsfp_port_get_rate(uint8_t identifier) {
  switch (identifier) {
    case 0x0D: return 40;
    case 0x11: return 100;
    case 0x18: return 400;
    default: return 0;
  }
}

// On success the port lock is held and the global mutex is free again, so the caller owes one
// qsfp_port_unlock. On the failure paths before the final unlock both locks have been released.
int qsfp_check_and_lock_hdl(void *handle, uint32_t call_site) {
  if (!handle) {
    QLIBERR("NULL Hdl passed in\n");
    return CERR_POSIX_EINVAL;
  }
  if (int rc = lock_global()) return rc;
  qsfp_port_ctx *c = find_port(handle);
  if (!c) {
    QLIBERR("Failed to find the port ctx\n");
    unlock_global();
    return CERR_POSIX_EINVAL;
  }
  // The port lock is taken while the global mutex is still held. qsfp_port_delete needs the global
  // mutex to unlink, so the port cannot be freed between the lookup and this lock. A port created
  // without a mutex skips the step.
  if (c->lock) {
    int rc = lock_mutex(c->lock, "qsfp_check_and_lock_hdl", 186);
    if (rc) {
      QLIBERR("Failed to lock port ctx, rc: %d, errno: %d\n", rc, errno);
      if (rc == EDEADLK) QLIBERR("Port ctx locking failed.  Deadlock!!\n");
      unlock_global();
      return rc;
    }
  }
  // Reached when creation gave up early and left the port linked but unfinished. EAGAIN tells the
  // caller to try later, unlike the EINVAL given for an unknown handle.
  if (!c->initialised) {
    QERR(c, "Controller %d Port %d: QSFP instance not fully initialized.  Hdl 0x%p  Opaque 0x%p at line %d\n",
         handle, c->opaque, int(call_site));
    if (c->lock) pthread_mutex_unlock(c->lock);
    unlock_global();
    return CERR_POSIX_EAGAIN;
  }
  return unlock_global();
}

// Does not look the handle up in the list, so it must be given only a handle that
// qsfp_check_and_lock_hdl accepted and locked.
int qsfp_port_unlock(void *handle) {
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (c && c->lock) pthread_mutex_unlock(c->lock);
  return 0;
}

// The caller's opaque value is the identity of a port: creating twice with the same opaque leads
// to the same context. The global mutex is held from the lookup to the return, so creations run
// one at a time, and the callbacks called from here must not enter the exported functions.
int qsfp_port_create(const qsfp_port_create_args *args, qsfp_port_create_result *result) {
  return hostos::c_entry([&]() -> int {
    // Outside input: a missing record or register callback is refused rather than followed.
    if (!args || !result || !args->read_fn || !args->write_fn) return CERR_POSIX_EINVAL;
    // Cleared up front so that the failure paths which set only rc leave a null handle behind.
    std::memset(result, 0, sizeof *result);
    if (int rc = lock_global()) return rc;
    if (!g_ctx.initialised) {
      int rc = library_start(args->evm);
      // Taken from the creation that starts the library; later creations leave the first value in
      // place.
      if (g_ctx.initialised) g_ctx.default_unknown = args->default_unknown;
      if (rc) {
        unlock_global();
        std::fputs("qsfp port create failed \n", stderr);
        result->rc = uint32_t(rc);
        return rc;
      }
    } else {
      QLIBEVT("QSFP DLL already initialized\n");
    }
    // The callback only logs each comparison; the match itself is made on opaque.
    qsfp_port_ctx *c = xcvr::find_opaque(g_ctx.ports, args->opaque, [&](const qsfp_port_ctx *p) {
      QLIBEVT("opaque = 0x%p  lpc->opaque = 0x%p\n", args->opaque, p->opaque);
    });
    if (!c) {
      QLIBEVT("Opaque 0x%p\nCan't find our port ctx.  Create one!\n", args->opaque);
      c = xcvr::link_new_port(&g_ctx.ports, args->opaque);
      if (!c) {
        QLIBERR("QSFP : unable to allocate memory for QSFP Port context.  opaque 0x%p\n", args->opaque);
        unlock_global();
        result->hw_init = args->hw_init;
        std::fprintf(stderr, "Unable to create a new QSFP port ctx. rc 0x%x\n", unsigned(CERR_POSIX_ENOMEM));
        return CERR_POSIX_ENOMEM;
      }
    }
    QLIBEVT("opaque 0x%p  END\n", args->opaque);
    result->hw_init = args->hw_init;
    // A finished port is returned as it stands. The other arguments of this call, callbacks and
    // signal settings included, are ignored, so changing them takes a delete followed by a new
    // create.
    if (c->initialised == 1) {
      result->handle = c;
      QEVT(c, "Controller %d Port %d: Port %d already initialized\n", c->port);
      unlock_global();
      result->rc = 0;
      return 0;
    }
    // The port stays in the list but is not initialised yet: wrappers answer 11 until creation is done. The
    // global mutex is held through the set-up so a racing delete cannot free it under us.
    xcvr::take_create_args(c, *args, g_ctx.trc_err, g_ctx.trc_evt);
    c->oper_mode = args->oper_mode;
    // The mutex belongs to the caller and only its address is kept. It has to stay valid until
    // qsfp_port_delete has returned, because that function unlocks it after freeing the context.
    c->lock = args->lock;
    c->bb_read_fn = args->bb_read_fn;
    c->init_done_fn = args->init_done_fn;
    c->update_func = args->update_func;
    c->skip_tx_eq = args->skip_tx_eq;
    c->skip_rx_eq = args->skip_rx_eq;
    c->si_rx_pre_set = args->si_rx_pre_set;
    c->si_rx_post_set = args->si_rx_post_set;
    c->fixed_eq = args->fixed_eq;
    c->is_direct_page_wr_support = args->is_direct_page_wr_support;
    c->is_direct_page_rd_support = args->is_direct_page_rd_support;
    c->retimer_port = args->retimer_port;
    c->admin_notify_fn = args->admin_notify_fn;
    c->multirate_port_speed = args->multirate_port_speed;
    c->trc_periodic = g_ctx.trc_periodic;
    c->trc_alpm = g_ctx.trc_alpm;
    c->trc_port_periodic = g_ctx.trc_port_periodic;
    QEVT(c, "Controller %d Port %d: is_direct_page_wr_support %d, is_direct_page_rd_support %d\n",
         c->is_direct_page_wr_support, c->is_direct_page_rd_support);
    c->pending_lanes = 0;
    c->cool_done = 0;
    // An earlier attempt may have left the port linked with its timer in place, so the leaf is
    // allocated only when it is missing.
    if (!c->cool_timer) c->cool_timer = os::timer_leaf_new(g_ctx.timer_tree, 1, c);
    if (!c->cool_timer) {
      QERR(c, "Controller %d Port %d: Unable to allocate leaf timer\n");
      // The port stays in the list with initialised still 0, so a later create with the same
      // opaque finds it and runs the set-up again.
      unlock_global();
      result->rc = CERR_POSIX_EINVAL;
      return CERR_POSIX_EINVAL;
    }
    c->cur_page = 0;
    // One default byte is spread over the whole array, so the lanes start out with the same
    // setting. The same goes for the four arrays below.
    std::memset(c->si_tx_eq, args->tx_eq, sizeof c->si_tx_eq);
    std::memset(c->si_rx_emph, args->rx_emph, sizeof c->si_rx_emph);
    std::memset(c->si_rx_pre, args->rx_pre, sizeof c->si_rx_pre);
    std::memset(c->si_rx_post, args->rx_post, sizeof c->si_rx_post);
    std::memset(c->si_rx_amp, args->rx_amp, sizeof c->si_rx_amp);

    QEVT(c, "Controller %d Port %d: Init Retimer Port = %d\n", c->retimer_port);
    uint8_t sel = 0;
    // Read through the raw callback because qsfp_access compares against cur_page, which is not
    // known yet. Byte 127 is the page select register and lies in the lower half, so it can be
    // read whatever page is selected.
    int rc = c->read_fn(c->opaque, 127, 0, 1, &sel);
    if (rc) {
      QERR(c, "Controller %d Port %d: Init: Can't read page select. rc 0x%x\n", unsigned(rc));
      // The module did not answer, yet the port is marked initialised and its handle returned, so
      // that wrappers accept it and the caller can delete it. EAGAIN tells that the module was not
      // identified.
      c->initialised = 1;
      result->handle = c;
      result->rc = CERR_POSIX_EAGAIN;
      unlock_global();
      return CERR_POSIX_EAGAIN;
    }
    c->cur_page = sel;
    QEVT(c, "Controller %d Port %d: Last page for Port = %d, page 0x%x \n", c->port, sel);

    uint8_t id = 0;
    // A failed read is folded into identifier 0, which no case matches, so an unreadable module
    // and an unknown one both end in the default branch.
    if (qsfp_access(c, 0, 1, 0, &id, 1) != 0) id = 0;
    switch (id) {
      case 0x0D:
        // Rate and function table are set before device_init runs, since the table supplies that
        // call and qsfp_access uses the rate to decide which pages are allowed.
        c->rate = 40;
        c->fvt = qsfp_fvt;
        QERR(c, "Controller %d Port %d: Init: Non Qsfp optics \n");
        break;
      case 0x11:
        c->rate = 100;
        c->fvt = qsfp_fvt;
        QEVT(c, "Controller %d Port %d: Init: Qsfp28 optics \n");
        break;
      case 0x18:
        c->rate = 400;
        c->fvt = qsfp_dd_fvt;
        QEVT(c, "Controller %d Port %d: Init: Qsfp-dd optics \n");
        break;
      default:
        c->rate = 0;
        // With an empty table the wrappers that need a slot answer -1, while qsfp_port_read and
        // qsfp_port_write fall back to plain qsfp_access and still work.
        std::memset(&c->fvt, 0, sizeof c->fvt);
        c->initialised = 1;
        result->handle = c;
        result->rc = CERR_POSIX_EAGAIN;
        unlock_global();
        return CERR_POSIX_EAGAIN;
    }
    {
      // The inner block ends the restore before the port is marked initialised and the mutex
      // released, so the first wrapper to get in sees the page select already put back.
      PageRestore pr(c);
      rc = c->fvt.device_init ? c->fvt.device_init(c, args->hw_init) : -1;
    }
    c->initialised = 1;
    // Here retry is 1 only when device_init answered EAGAIN. The handle is returned even when
    // device_init failed, so the caller keeps a way to delete the port.
    result->retry = rc == CERR_POSIX_EAGAIN;
    result->handle = c;
    QEVT(c, "Controller %d Port %d: Init done\n");
    result->rc = uint32_t(rc);
    unlock_global();
    return rc;
  });
}

// Takes the locks in the same order as the wrappers, global then port. The handle must not be used
// once this has started, and the caller's mutex may be destroyed only after it returns.
int qsfp_port_delete(void *handle) {
  if (!handle) {
    std::fputs("qsfp port delete failed \n", stderr);
    return CERR_POSIX_EINVAL;
  }
  if (int rc = lock_global()) return rc;
  qsfp_port_ctx *c = find_port(handle);
  if (!c) {
    std::fputs("qsfp port context find and delete : NULL port \n", stderr);
    unlock_global();
    return CERR_POSIX_EINVAL;
  }
  // Unlinked first: no wrapper and no timer expiry can reach the port any more; then wait for an expiry that
  // is already running on it.
  xcvr::unlink_port(&g_ctx.ports, c);
  // The global mutex is handed over with the port, as the expiry count it waits on is guarded by
  // that mutex.
  g_expiries.wait_idle(c, &g_ctx.lock);
  if (c->cool_timer && os::timer_leaf_running(c->cool_timer)) QEVT(c, "Controller %d Port %d: Stopping the timer\n");
  // Timers go before the port lock is taken and before the context is freed, because a leaf
  // carries the context pointer it was created with.
  os::timer_leaf_stop(c->cool_timer);
  os::timer_leaf_free(c->cool_timer);
  os::timer_leaf_stop(c->page20_timer);
  os::timer_leaf_free(c->page20_timer);
  c->cool_timer = c->page20_timer = nullptr;
  // Copied out because the context that holds the pointer is freed before the mutex is unlocked.
  pthread_mutex_t *plock = c->lock;
  bool locked = false;
  if (plock) {
    // A wrapper that passed its check before the unlinking may still be working on the port.
    // Taking its lock waits for that wrapper to finish.
    int rc = lock_mutex(plock, "qsfp_port_delete", 759);
    if (rc) QLIBERR("Failed to lock port ctx, rc: %d, errno: %d\n", rc, errno);
    locked = rc == 0;
  }
  // Runs while the context is still whole, so the module code can release what it hung on the
  // port.
  if (c->fvt.delete_device) c->fvt.delete_device(c);
  std::free(c);
  if (locked) pthread_mutex_unlock(plock);
  return unlock_global();
}

// Writes the select register at byte 127 but leaves cur_page alone. Callers update it themselves,
// as qsfp_access and PageRestore do; a caller that forgets makes the next access skip a page
// change it needs.
int qsfp_set_page(uint8_t page, void *handle) {
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (!c || !c->write_fn) return CERR_POSIX_EINVAL;
  if (c->flat_mem) {
    QERR(c, "Controller %d Port %d: Flat memory.  Skip setting the page register.\n");
    return CERR_POSIX_EINVAL;
  }
  int rc = c->write_fn(c->opaque, 127, 0, 1, &page);
  if (rc) {
    QERR(c, "Controller %d Port %d: Page update error. rc: 0x%x\n", unsigned(rc));
    QERR(c, "Controller %d Port %d: cannot set page. rc: 0x%x. page %d last page %d\n", unsigned(rc), page,
         c->cur_page);
  }
  return rc;
}

// The single route for checked register access. Offsets 0 to 127 are the lower half and 128 to 255
// the window onto the selected page. It takes no lock, so the caller must hold the port lock, or
// the global mutex during creation.
int qsfp_access(void *handle, uint32_t offset, uint32_t length, uint32_t page, uint8_t *buffer, uint32_t is_read) {
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (!c) {
    QLIBERR("NULL Qsfp Port\n");
    return CERR_POSIX_EINVAL;
  }
  if (!c->read_fn || !c->write_fn || !buffer) {
    QERR(c, "Controller %d Port %d: QSFP Access : Call with empty parameters\n");
    return CERR_POSIX_EINVAL;
  }
  // Only the value 1 means read; any other value is handled as a write.
  const bool rd = is_read == 1;
  // The callbacks take 8-bit offsets and pages: anything wider would wrap onto other registers.
  if (offset > 255 || page > 255 || length == 0 || offset + length > 256 + (rd ? 512u : 0u)) {
    QERR(c, "Controller %d Port %d: QSFP Access : Call with empty parameters\n");
    return CERR_POSIX_EINVAL;
  }
  // Direct page support means the callback gets the page as an argument and does the selection
  // itself. Without it this function has to write the select register first.
  const bool paged_read = rd && !c->is_direct_page_rd_support;
  if (paged_read) {
    // A paged read must stay within one half. Offset 120 with length 8 ends at 127 and passes;
    // length 9 would end at 128, in the paged window, and is refused.
    if (offset < 128 && offset + length - 1 > 127) {
      QERR(c, "Controller %d Port %d: QSFP Access : register address cross lower page boundary\n");
      return CERR_POSIX_EINVAL;
    }
    if (offset >= 128 && offset + length - 1 > 255) {
      QERR(c, "Controller %d Port %d: QSFP Access : register address cross upper page boundary\n");
      return CERR_POSIX_EINVAL;
    }
  }
  if (offset >= 128) {
    if (c->flat_mem && page != 0) {
      QERR(c, "Controller %d Port %d: QSFP Access : requested PAGE %d is beyond page 0 for this flat memory module\n",
           int(page));
      return CERR_POSIX_EINVAL;
    }
    // Pages 0 to 3, 32 and 33 (20h and 21h) are open to all paged modules. Higher pages need a
    // rate of 200 or 400 or the pages_20_21 flag, so page 16 on a 100G module without the flag
    // gives EINVAL.
    if (!c->pages_20_21 && page > 3 && page != 32 && page != 33 && c->rate != 200 && c->rate != 400) {
      QERR(c, "Controller %d Port %d: QSFP Access : requested PAGE %u is not a supported page\n", page);
      return CERR_POSIX_EINVAL;
    }
    if (!rd && (page == 1 || page == 2)) {
      QERR(c, "Controller %d Port %d: QSFP Access : Invalid access permission\n");
      return CERR_POSIX_EINVAL;
    }
  }
  // The select is written only when the page differs from cur_page, so a run of accesses to one
  // page costs one extra write. The test covers lower-half offsets too: reading offset 0 with page
  // 0 while page 2 is selected first switches to page 0.
  if (!c->flat_mem && (paged_read || (!rd && !c->is_direct_page_wr_support)) && page != c->cur_page) {
    int rc = qsfp_set_page(uint8_t(page), c);
    if (rc) return rc;
  }
  c->cur_page = page;
  int rc;
  if (rd) {
    // The buffer is cleared before the callback runs, so a failed read does not leave old bytes
    // that could pass for module data.
    std::memset(buffer, 0, length);
    rc = c->read_fn(c->opaque, uint8_t(offset), uint8_t(page), length, buffer);
  } else {
    rc = c->write_fn(c->opaque, uint8_t(offset), uint8_t(page), length, buffer);
  }
  if (rc)
    QERR(c, "Controller %d Port %d: access error. Reg 0x%x Sz %d page %d rw %d rc: 0x%x\n", offset, int(length),
         int(page), int(is_read), unsigned(rc));
  return rc;
}

int qsfp_port_read(void *handle, uint32_t offset, uint32_t page, uint32_t length, uint8_t *buffer) {
  return dispatch(handle, kReadFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    // A module family may bring its own access routine; qsfp_access is the fallback when the slot
    // is empty. The argument order changes here from page, length to length, page.
    if (c->fvt.reg_read_write) return c->fvt.reg_read_write(c, offset, length, page, buffer, 1);
    return qsfp_access(c, offset, length, page, buffer, 1);
  });
}

int qsfp_port_write(void *handle, uint32_t offset, uint32_t page, uint32_t length, uint8_t *buffer) {
  return dispatch(handle, kWriteFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    if (c->fvt.reg_read_write) return c->fvt.reg_read_write(c, offset, length, page, buffer, 0);
    return qsfp_access(c, offset, length, page, buffer, 0);
  });
}

int qsfp_port_rate(void *handle, int32_t *rate) {
  return dispatch(handle, kRateFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    if (!rate) return CERR_POSIX_EINVAL;
    // Rate 0 means creation did not recognise the module. The identifier is then taken from byte
    // 128, the first byte of upper page 0. A known value is stored for later calls, while an
    // unknown one leaves 0 and the next call reads again.
    if (c->rate == 0) {
      uint8_t up0[128];
      int rc = qsfp_access(c, 128, 128, 0, up0, 1);
      if (rc) {
        QERR(c, "Controller %d Port %d: Unable to read QSFP data\n");
        *rate = 0;
        return rc;
      }
      c->rate = qsfp_port_get_rate(up0[0]);
    }
    *rate = int32_t(c->rate);
    return 0;
  });
}

// Only validates the handle: the extra arguments are not read and no register is accessed. The
// port lock is not taken.
int qsfp_port_handle_event_irq(void *handle, ...) {
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  if (!c) {
    std::fputs("qsfp port irq handle : NULL hdl \n", stderr);
    return CERR_POSIX_EINVAL;
  }
  // Only a handle the library knows is looked at.
  if (lock_global()) return CERR_POSIX_EINVAL;
  // The lookup comes first so that initialised is read only from a port that is still in the list.
  bool ok = find_port(c) && c->initialised;
  unlock_global();
  if (!ok) {
    std::fputs("qsfp port irq handle : QSFP is not initialized \n", stderr);
    return CERR_POSIX_EINVAL;
  }
  return 0;
}

int qsfp_port_hw_thresholds(void *handle, qsfp_hw_thresholds_rec *out) {
  return dispatch(handle, kThrFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    if (!out) return CERR_POSIX_EINVAL;
    *out = c->thresholds;
    return 0;
  });
}

// Kinds 0 to 5 each pick one text slot and 6 joins the texts of slots 0 to 4. Higher kinds return
// 0 and leave buf as it was.
int qsfp_port_dom_info(void *handle, char *buf, uint32_t kind, int32_t size) {
  if (!buf || size <= 0) {
    QLIBERR("QSFP Dom NULL Paremeters \n");
    return CERR_POSIX_EINVAL;
  }
  PortLock lk(handle, __LINE__);
  if (lk.rc()) {
    std::fprintf(stderr, "%s : line = %d qsfp port dom check hdl failed \n", "qsfp_port_dom_info", __LINE__);
    return lk.rc();
  }
  qsfp_port_ctx *c = lk.ctx();
  PageRestore pr(c);
  int32_t len = 0;
  if (kind <= 5) {
    if (!c->fvt.dom_text[kind]) return CERR_POSIX_EOPNOTSUPP;
    return c->fvt.dom_text[kind](c, buf, &len, uint32_t(size));
  }
  if (kind != 6) return 0;
  uint32_t used = 0;
  int rc = 0;
  for (int s = 0; s < 5; ++s) {
    if (!c->fvt.dom_text[s]) continue;
    // Stops when there is no room for a character and its terminator. With size 100 and 60
    // characters used, the next slot gets buf + 60 and 40 bytes; with 99 used, 99 + 1 >= 100 ends
    // the loop.
    if (used + 1 >= uint32_t(size)) break;
    len = 0;
    rc = c->fvt.dom_text[s](c, buf + used, &len, uint32_t(size) - used);
    // The first failing slot ends the loop and its code is returned, but the text written before
    // it stays in buf.
    if (rc) break;
    used += uint32_t(len);
  }
  return rc;
}

// Acts on changes only: 1 to 0 disables, 0 to 1 enables, and equal values touch nothing and return
// 0. tx_only is passed on to the slot and also switches off the notification at the end.
static int admin_common(void *handle, uint32_t pre_admin, uint32_t state, uint8_t lanes, bool tx_only) {
  PortLock lk(handle, __LINE__);
  if (lk.rc()) {
    std::fputs(kTypeFail, stderr);
    return lk.rc();
  }
  qsfp_port_ctx *c = lk.ctx();
  int rc = 0;
  {
    // The block closes before the notification, so the page select is back in place when the
    // callback runs.
    PageRestore pr(c);
    if (c->hw_info.qsfp_type == QSFP_TYPE_100G_PLPBK) {
      QEVT(c,
           "Controller %d Port %d: QSFP admin state handler, pre %d, state %d, lane 0x%x.  100G Passive loopback.  "
           "Skip\n",
           pre_admin, state, lanes);
    } else if (pre_admin && !state) {
      rc = c->fvt.disable ? c->fvt.disable(c, lanes, tx_only) : -1;
    } else if (!pre_admin && state) {
      rc = c->fvt.enable ? c->fvt.enable(c, lanes, tx_only) : -1;
    }
    if (rc) {
      if (tx_only)
        QERR(c, "Controller %d Port %d: Failed qsfp_tx_disable, pre_admin %d, state %d, lane 0x%x, rc: 0x%x\n",
             pre_admin, state, lanes, unsigned(rc));
      else
        QERR(c, "Controller %d Port %d: Failed qsfp_admin_state, pre_admin %d, state %d, lane 0x%x, rc: 0x%x\n",
             pre_admin, state, lanes, unsigned(rc));
    }
  }
  // Called even when the change failed or nothing had to change. The port lock is still held, so
  // the callback runs inside it.
  if (!tx_only && c->admin_notify_fn) c->admin_notify_fn(c->controller, c->port, 1, nullptr);
  return rc;
}

int qsfp_port_admin_state(void *handle, uint32_t pre_admin, uint32_t state, uint8_t lanes) {
  return admin_common(handle, pre_admin, state, lanes, false);
}

int qsfp_port_tx_disable(void *handle, uint32_t pre_admin, uint32_t state, uint8_t lanes) {
  return admin_common(handle, pre_admin, state, lanes, true);
}

int qsfp_port_mode_config(void *handle, uint32_t mode) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.mode_config ? c->fvt.mode_config(c, mode) : -1;
  });
}

// Returns 1 for copper, 2 for anything else and 0 when the port could not be locked. The lambda
// answers with negative values because the lock codes are positive and could otherwise be mistaken
// for an answer.
int qsfp_get_module_type(void *handle) {
  int r = dispatch(handle, kTypeFail, __LINE__, [](qsfp_port_ctx *c) -> int { return c->is_copper ? -1 : -2; });
  return r == -1 ? 1 : r == -2 ? 2 : 0;
}

int qsfp_is_active_copper_type(void *handle) {
  int r = dispatch(handle, kTypeFail, __LINE__, [](qsfp_port_ctx *c) -> int {
    uint32_t t = c->hw_info.qsfp_type;
    const bool active = t == QSFP_TYPE_100G_ACU || (t >= QSFP_TYPE_4X10G_ACU_FIRST && t <= QSFP_TYPE_4X10G_ACU_LAST) ||
                        (t >= QSFP_TYPE_40G_ACU_FIRST && t <= QSFP_TYPE_40G_ACU_LAST);
    return active ? -1 : -2;
  });
  // A port that could not be locked gives 0, the same as a module that is not active copper.
  return r == -1 ? 1 : 0;
}

int qsfp_port_get_default_fec(void *handle, int32_t *on) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    if (!on) return CERR_POSIX_EINVAL;
    // Lists the 100G types that start with FEC on. A type left out stays off:
    // QSFP_TYPE_100G_CR4_NOFEC is not here, so it gives 0, while QSFP_TYPE_100G_CR4 gives 1.
    static const uint32_t fec100[] = {
        QSFP_TYPE_100G_AOC,    QSFP_TYPE_100G_SR4,       QSFP_TYPE_100G_ER4,           QSFP_TYPE_100G_SR10,
        QSFP_TYPE_100G_CWDM4_FEC, QSFP_TYPE_100G_PSM4,   QSFP_TYPE_100G_ACU,           QSFP_TYPE_100G_CR4,
        QSFP_TYPE_100G_AEC,    QSFP_TYPE_100G_PLPBK,     QSFP_TYPE_100G_ER4L,          QSFP_TYPE_100G_ACTIVE_LB,
        QSFP_TYPE_100G_PASSIVE_LB_DMI, QSFP_TYPE_100G_OCTOPUS_CU, QSFP_TYPE_100G_SM_SR, QSFP_TYPE_100G_ZR4_S};
    uint32_t t = c->hw_info.qsfp_type;
    *on = 0;
    if (c->rate == 100) {
      for (uint32_t v : fec100)
        if (v == t) *on = 1;
    } else if (c->rate == 200) {
      *on = t != QSFP_TYPE_DD_2X100G_LR4;
    } else if (c->rate == 400) {
      *on = 1;
    }
    return 0;
  });
}

int qsfp_port_get_default_autoneg(void *handle, int32_t *on) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    if (!on) return CERR_POSIX_EINVAL;
    uint32_t t = c->hw_info.qsfp_type;
    *on = 0;
    // Autonegotiation is on for the copper types named here. A rate outside 40, 100 and 400 keeps
    // the 0 set above, so a 200G module reports off.
    if (c->rate == 40)
      *on = (t >= QSFP_TYPE_40G_ACU_FIRST && t <= QSFP_TYPE_40G_ACU_LAST) || t == QSFP_TYPE_40G_CR4;
    else if (c->rate == 100)
      *on = t == QSFP_TYPE_100G_ACU || t == QSFP_TYPE_100G_CR4 || t == QSFP_TYPE_100G_CR4_NOFEC ||
            t == QSFP_TYPE_100G_OCTOPUS_CU;
    else if (c->rate == 400)
      *on = t == QSFP_TYPE_DD_400G_PASSIVE_CU;
    return 0;
  });
}

int qsfp_port_phy_reg_decode(void *handle, char **text, int32_t *len) {
  if (!text || !len) return CERR_POSIX_EINVAL;
  char *buf = static_cast<char *>(std::calloc(1, 9000));
  if (!buf) return CERR_POSIX_ENOMEM;
  // Records whether the decoder ran, since a return code alone cannot tell an empty slot from a
  // decoder that failed with -1.
  bool had_slot = false;
  int rc = dispatch(handle, kInfoFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    if (!c->fvt.reg_decode) return -1;
    had_slot = true;
    return c->fvt.reg_decode(c, text, len, buf);
  });
  // Without a decoder run the buffer is freed here and the caller's pointers stay unchanged. After
  // a run the buffer goes to the caller, who must free it even if rc is nonzero. The length counts
  // the terminator, so empty text gives 1.
  if (!had_slot) {
    std::free(buf);
    return rc;
  }
  *text = buf;
  *len = int32_t(strnlen(buf, 9000 - 1) + 1);
  return rc;
}

// The lane mask is cut to 8 bits, so 0x1FF reaches the slot as 0xFF. __LINE__ expands to the line
// where the macro is used, which keeps the logged call site different for each wrapper.
#define LANE_WRAPPER(name, slot)                                                              \
  int name(void *handle, uint32_t lanes, uint32_t enable) {                                   \
    return dispatch(handle, kReadFail, __LINE__, [&](qsfp_port_ctx *c) -> int {                      \
      return c->fvt.slot ? c->fvt.slot(c, uint8_t(lanes), enable) : -1;                       \
    });                                                                                       \
  }
LANE_WRAPPER(qsfp_port_lane_tx_enable, lane_tx_ena_dis)
LANE_WRAPPER(qsfp_port_lane_rx_enable, lane_rx_ena_dis)
LANE_WRAPPER(qsfp_port_lane_tx_cdr_enable, tx_cdr_ena_dis)
LANE_WRAPPER(qsfp_port_lane_rx_cdr_enable, rx_cdr_ena_dis)
#undef LANE_WRAPPER

int qsfp_port_type(void *handle, uint32_t *type, char *text, uint32_t size, int32_t *qualified, int32_t *defaulted) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.get_type ? c->fvt.get_type(c, type, text, size, qualified, defaulted) : -1;
  });
}

// Same shape as the lane wrappers, but with a pointer to the new values in place of an on/off
// flag.
#define SI_WRAPPER(name, slot)                                                                \
  int name(void *handle, uint32_t lanes, const uint8_t *value) {                              \
    return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {                      \
      return c->fvt.slot ? c->fvt.slot(c, uint8_t(lanes), value) : -1;                        \
    });                                                                                       \
  }
SI_WRAPPER(qsfp_modify_eq, set_tx_eq)
SI_WRAPPER(qsfp_modify_deemphasis, set_rx_emphasis)
SI_WRAPPER(qsfp_modify_amp, set_rx_amplitude)
#undef SI_WRAPPER

int qsfp_modify_si_values(void *handle, uint32_t l1, const uint8_t *v1, uint32_t l2, const uint8_t *v2, uint32_t l3,
                          const uint8_t *v3, uint32_t l4, const uint8_t *v4) {
  return dispatch(handle, nullptr, __LINE__, [&](qsfp_port_ctx *c) -> int {
    // Each lane mask travels with the value pointer that follows it, and the pairs must keep this
    // order because the slot tells them apart by position alone.
    return c->fvt.modify_si ? c->fvt.modify_si(c, uint8_t(l1), v1, uint8_t(l2), v2, uint8_t(l3), v3, uint8_t(l4), v4)
                            : -1;
  });
}

int qsfp_port_set_sim_alarms(void *handle, void *alarms) {
  return dispatch(handle, kThrFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.set_sim_alarms ? c->fvt.set_sim_alarms(c, alarms) : -1;
  });
}

int qsfp_port_hw_status(void *handle, qsfp_port_hw_status_rec *out) {
  return dispatch(handle, kStatusFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.get_hw_status ? c->fvt.get_hw_status(c, out) : -1;
  });
}

int qsfp_port_hw_info(void *handle, qsfp_port_hw_info_rec *out) {
  return dispatch(handle, kInfoFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.get_hw_info ? c->fvt.get_hw_info(c, out) : -1;
  });
}

int qsfp_module_config_traffic(void *handle, void *rec) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.config_traffic ? c->fvt.config_traffic(c, rec) : -1;
  });
}

int qsfp_module_config_perf_mon(void *handle, void *rec) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.config_perf_mon ? c->fvt.config_perf_mon(c, rec) : -1;
  });
}

int qsfp_module_config_update(void *handle, void *a, void *b) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.config_update ? c->fvt.config_update(c, a, b) : -1;
  });
}

int qsfp_module_cdb_cmd_execute(void *handle, void *cmd) {
  // Locks by hand instead of using dispatch, which would hold the port lock until the slot
  // returned and would also restore the page select.
  int rc = qsfp_check_and_lock_hdl(handle, __LINE__);
  if (rc) {
    std::fputs(kTypeFail, stderr);
    return rc;
  }
  auto *c = static_cast<qsfp_port_ctx *>(handle);
  // Read while the port is still locked, so the pointer comes from a checked context.
  auto slot = c->fvt.cdb_cmd;
  qsfp_port_unlock(handle);
  // A CDB command polls for seconds; it runs without the port lock.
  return slot ? slot(c, cmd) : -1;
}

int qsfp_module_get_debug_info(void *handle, char *buf, uint32_t size, int32_t *len) {
  return dispatch(handle, nullptr, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.debug_info ? c->fvt.debug_info(c, buf, size, len) : -1;
  });
}

int qsfp_port_get_firmware_update_progress(void *handle, void *a, void *b, void *cc) {
  return dispatch(handle, kTypeFail, __LINE__, [&](qsfp_port_ctx *c) -> int {
    return c->fvt.fw_update_progress ? c->fvt.fw_update_progress(c, a, b, cc) : -1;
  });
}

}  // extern "C"
