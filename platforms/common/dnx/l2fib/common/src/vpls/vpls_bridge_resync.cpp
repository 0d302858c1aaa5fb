// Around the bridge handlers: flush messages for the core's flush thread (and its MAC event log), the walks over
// bridges and their bridge ports that replay, refresh and find the largest ageing time, and the MAC ager pulse,
// the timer that ages MACs in software on a first-generation card.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/thread/thread.h"
#include "hostos/time/hostos_time.h"
#include "l2fib/l2fib_engine.h"
#include "vpls_bridge.h"
#include "vpls_bridging.h"
#include "vpls_internal.h"
#include "vpls_msgs.h"

extern "C" {
// Queues flush messages, runs reason-driven walks and keeps one ageing time for the whole card. A
// walk's reason travels in l2fib_walk_data: the bridge callback acts on it or hands it down to the
// bridge ports, which act on it in turn. The ageing step creates the timer on first use, lets such
// a walk collect the largest value in dnx_l2fib_vpls_new_mac_ager_value, and programs it if it
// differs from dnx_l2fib_vpls_mac_ager_value. dnx_l2fib_brg_init sets up the mutex that guards the
// flush queue, so it must run before the first message is queued.
uint32_t dnx_l2fib_vpls_mac_ager_value = 0;
// Working maximum of an ageing walk, in seconds. It becomes the programmed value only after the
// walk has ended.
uint32_t dnx_l2fib_vpls_new_mac_ager_value = 0;
// Holds a usable id only once timer_created is true.
timer_t dnx_l2fib_vpls_mac_timerid = {};
}

namespace {

using namespace l2fib;

constexpr int kAsyncPulse = 128;
constexpr uint32_t kPulseParts = 6;  // the table is pulsed six times per ageing period
constexpr uint64_t kWalkCbBridgePortResync = 5;
constexpr int kEnqueueLine = 193;
// Set after attachment, signal event and timer have all succeeded, and not cleared afterwards.
// Until then each ageing step tries the set-up again and the start routine refuses to arm.
bool timer_created = false;

// Takes the core's flush lock, telling the mutex monitor when it has to wait. False when it cannot be had.
bool lock_flush_queue() {
  // Trying first keeps the mutex monitor out of the uncontended case. The mutex is of the
  // error-checking type, so a thread that already holds it gets EBUSY here and then an error from
  // the blocking lock, which returns false instead of hanging.
  const int rc = pthread_mutex_trylock(&dnx_l2fib_flush_msg_mutex);
  if (rc == 0) return true;
  if (rc != EBUSY) return false;
  ptd_set_mutex_block(&dnx_l2fib_flush_msg_mutex, "dnx_l2fib_enqueue_mac_msg_to_pi", kEnqueueLine);
  const int locked = pthread_mutex_lock(&dnx_l2fib_flush_msg_mutex);
  // Cleared before the result is looked at, so a failed lock does not leave this thread marked as
  // waiting.
  ptd_unset_mutex_block();
  return locked == 0;
}

void log_mac_event(uint32_t op, uint32_t second, uint32_t bridge_id, const uint8_t *mac) {
  auto *rec = static_cast<mac_log_rec *>(std::calloc(1, sizeof(mac_log_rec)));
  // Logging is best effort: without memory the event is lost, but the flush message is already
  // queued.
  if (rec == nullptr) return;
  if (mac != nullptr) std::memcpy(rec->mac, mac, sizeof rec->mac);
  // Wall-clock nanoseconds cut down to whole seconds: 5,900,000,000 ns is stored as 5.
  rec->entry.time = static_cast<int64_t>(hostos_clock_wall_ns() / 1000000000u);
  rec->entry.xcid = bridge_id;
  rec->entry.flags = second;
  rec->entry.event = dnx_l2fib_convert_l2fib_local_op_type_to_mac_event(op);
  rec->entry.result = 0;
  // Once queued, the record belongs to the queue. It is freed here only when the queue refuses it.
  if (event_queue_enqueue(dnx_l2fib_mac_event_logger_queue, rec) != 0) std::free(rec);
}

void enqueue(uint32_t op, uint32_t second, uint32_t bridge_id, uint32_t key, const uint8_t *mac, uint32_t sixth,
             uint32_t no_wake) {
  const bool log = mac_event_log_debugging != 0;
  auto *m = static_cast<flush_msg *>(std::calloc(1, sizeof(flush_msg)));
  if (m == nullptr) return;  // the flush thread learns of it no other way; the message is dropped
  m->op = op;
  if (mac != nullptr) std::memcpy(m->mac, mac, sizeof m->mac);
  // The arguments change places for this operation. With second 7 and bridge_id 9, the message has
  // bridge 7 and own_bridge 9, and key is not stored. For other operations it has bridge 9 and
  // second 7, and sixth is not stored.
  if (op == FLUSH_MAC_OWN) {
    m->own_bridge = bridge_id;
    m->own_sixth = sixth;
    m->bridge = second;
  } else {
    m->bridge = bridge_id;
    m->second = second;
    m->key = key;
  }
  // Without the lock the list cannot be touched, so the message is dropped, with no wake-up and no
  // log entry.
  if (!lock_flush_queue()) {
    std::free(m);
    return;
  }
  // Walks to the end so that messages keep their order of arrival; the time under the lock grows
  // with the backlog. The new message ends the list because calloc left its link null.
  dnx_l2fib_flush_msg **tail = &dnx_l2fib_msg_queue;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = reinterpret_cast<dnx_l2fib_flush_msg *>(m);
  pthread_mutex_unlock(&dnx_l2fib_flush_msg_mutex);
  // Waking after the unlock spares the flush thread a wait for this lock. With no_wake set, the
  // message stays queued until something else wakes the thread.
  if (no_wake == 0) dnx_l2fib_wake_up_msg_flush_thread();
  if (log) log_mac_event(op, second, bridge_id, mac);
}

uint32_t bridge_resync(uint32_t type, void *child, void *data, uint32_t *answer) {
  const char *fn = "dnx_l2fib_vpls_bridge_resync";
  // answer is required here, whereas the bridge-port callback accepts a null one.
  if (child == nullptr || answer == nullptr) return ERR_ARG_OR_STATE;
  dnx_l2fib_brg_ctx_type *brg = nullptr;
  const uint32_t rc = l2fib_access_field(type, child, 0, &brg);
  // A bridge without a context is logged and passed over with 0, so it does not report an error to
  // the walk.
  if (rc != 0 || brg == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed to get bridge_ctx, error: %s", fn, cerr_strerror(rc));
    *answer = 0;
    return 0;
  }
  const uint32_t reason = data != nullptr ? static_cast<const l2fib_walk_data *>(data)->reason : 0;
  VPLS_DEBUG(vpls::DBG_DETAIL, "%s: Walking bridge, bridge_id: %d, objecttype: %s, ctxp: %p, data_ptr: %p", fn,
             brg->bridge_id, obj_type_name(type), static_cast<void *>(brg), data);
  vpls::trace<tp::vpls_bridge_resync_451>(uint64_t{brg->bridge_id}, uint64_t{reason}, uint64_t{0},
                                          uint64_t{brg->trans_id});
  uint32_t result = 0;
  switch (reason) {
    case WALK_AGING:
      // Only folds this bridge's ageing time into the running maximum; result stays 0.
      dnx_l2fib_hw_vpls_config_refresh_mac_age_time_handler(brg);
      break;
    case WALK_MAC_REFRESH:
      result = dnx_l2fib_hw_vpls_config_mac_refresh(brg, 0);
      break;
    // The ports go first, so their ACs are back in the MAC-learn table before the bridge's MACs
    // are refreshed. The result of the port walk is dropped, and the refresh decides what is
    // returned.
    case WALK_REPLAY:
      (void)l2fib_walk_children_by_type(OBJ_BRIDGE, OBJ_BRIDGE_PORT, child, dnx_l2fib_vpls_bridge_port_resync, data);
      result = dnx_l2fib_hw_vpls_config_mac_refresh(brg, 1);
      break;
    // Other reasons go down to the ports with the same data; of these, the port callback acts on
    // WALK_XID.
    default:
      result = l2fib_walk_children_by_type(OBJ_BRIDGE, OBJ_BRIDGE_PORT, child, dnx_l2fib_vpls_bridge_port_resync,
                                           data);
      break;
  }
  *answer = 0;
  return result;
}

// Replay: the AC behind the bridge port goes back into the MAC-learn table.
uint32_t replay_port(dnx_l2fib_bport_ctx_type *bp, uint32_t seg_type, void *seg) {
  vpls::trace<tp::vpls_bridge_port_resync_385>(uint64_t{bp->xid}, uint64_t{bp->bridge_id});
  // Only an AC has an entry to put back; a port with another kind of segment counts as done.
  if (seg_type != OBJ_AC) return 0;
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  if (uint32_t rc = l2fib_access_field(OBJ_AC, seg, 0, &ac)) return rc;
  // The lookup may succeed and still yield no context, in which case the port is skipped without
  // an error.
  if (ac != nullptr) dnx_l2fib_mac_learn_insert_entry(ac, bp, 0);
  return 0;
}

// The multicast XID of a bridge port whose bridge snoops or takes XIDs.
uint32_t xid_port(void *child, dnx_l2fib_bport_ctx_type *bp, uint32_t *answer) {
  *answer = 2;
  // The feature bits tested below come from a freshly read record, not from the port's context. A
  // failed read is returned with *answer already at 2.
  l2fib_bridge_port rec{};
  if (uint32_t rc = dnx_l2fib_vpls_bport_get_pi_data(OBJ_BRIDGE_PORT, ACT_MODIFY, child, &rec, 2, 0)) {
    vpls::trace<tp::vpls_bridge_port_resync_384>(uint64_t{bp->bridge_id}, uint64_t{bp->xid}, uint64_t{rc},
                                                 uint64_t{rc}, uint64_t{0}, uint64_t{bp->trans_id});
    return rc;
  }
  // One of the two bits is enough; with neither, the port has no XID to update.
  if ((rec.bridge_feature.head.flags_b & (FB_XID_13 | FB_SNOOP_17)) == 0) return 0;
  void *bp_obj = child;
  void *brg_obj = nullptr;
  (void)l2fib_get_parent_by_type(OBJ_BRIDGE_PORT, child, OBJ_BRIDGE, &brg_obj);
  // The global context may be unset, so its platform context is read only after a null check.
  dnx_l2fib_common_ctx_type *ctx = dnx_l2fib_vpls_global_ctx;
  (void)dnx_l2fib_vpls_update_l2mc_xid(ctx != nullptr ? ctx->platf_ctx : nullptr, ctx, ACT_MODIFY, bp, &bp_obj,
                                       &brg_obj);
  // The outcome of the XID update is not passed on, so the port reports success to the walk.
  return 0;
}

uint32_t bridge_port_resync(uint32_t type, void *child, void *data, uint32_t *answer) {
  const char *fn = "dnx_l2fib_vpls_bridge_port_resync";
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s: entered", fn);
  *answer = 0;
  if (type != OBJ_BRIDGE_PORT) {
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: Object type is not bridge port", fn);
    return 0;
  }
  // Without walk data there is no reason to act on, so this is an error and not a skip.
  if (data == nullptr) {
    vpls::trace<tp::vpls_bridge_port_resync_381>(kWalkCbBridgePortResync, uint64_t{1});
    *answer = 1;
    return ERR_NO_COMMON_CTX;
  }
  dnx_l2fib_bport_ctx_type *bp = nullptr;
  uint32_t rc = l2fib_access_field(type, child, 0, &bp);
  // Callers see ERR_NO_BPORT_CTX whichever way the context is missing; the real code is in the
  // debug message.
  if (rc != 0 || bp == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed access fieldtype %d objtype %d upd-ctx %p (%s) ", fn, 0, type,
               static_cast<void *>(bp), cerr_strerror(rc));
    vpls::trace<tp::vpls_bridge_port_resync_382>(kWalkCbBridgePortResync, child);
    return ERR_NO_BPORT_CTX;
  }
  uint32_t seg_type = 0;
  void *seg = nullptr;
  // Runs before the reason is looked at, so a port whose other segment cannot be found fails for
  // every reason, even those that do not use the segment.
  if ((rc = l2fib_get_seg1_by_seg2(type, child, &seg_type, &seg)) != 0) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: l2fib_get_seg1_by_seg2 failed - Action (%s) Object(%s) for XID (0x%x) : %s", fn,
               "MODIFY", "BRIDGE PORT", bp->xid, cerr_strerror(rc));
    vpls::trace<tp::vpls_bridge_port_resync_383>(ACT_MODIFY, OBJ_BRIDGE_PORT, uint64_t{bp->xid}, uint64_t{1},
                                                 uint64_t{rc}, uint64_t{rc}, uint64_t{bp->trans_id});
    return rc;
  }
  const uint32_t reason = static_cast<const l2fib_walk_data *>(data)->reason;
  if (reason == WALK_REPLAY) return replay_port(bp, seg_type, seg);
  if (reason == WALK_XID) return xid_port(child, bp, answer);
  // Any other reason needs nothing from a bridge port.
  return 0;
}

void program_aging(uint32_t value) {
  // Stored first, because the timer start below works out its period from this global and not from
  // an argument.
  dnx_l2fib_vpls_mac_ager_value = value;
  (void)dnx_l2fib_hw_update_mac_aging_time(value);
  eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_age_timer_info_getfn(), 6, value);
  // An arm that fails is traced there; the card keeps its ageing time.
  (void)dnx_l2fib_vpls_mac_ager_pulse_start_timer();
}

}  // namespace

namespace vpls {

uint32_t update_mac_age_time(dnx_l2fib_common_ctx_type *ctx, const dnx_l2fib_brg_ctx_type &brg, bool raise,
                             bool reevaluate) {
  // Creation waits for the first ageing step. If it fails, the step returns before anything is
  // programmed.
  if (!timer_created) {
    if (uint32_t rc = dnx_l2fib_vpls_mac_ager_pulse_init_timer(ctx != nullptr ? ctx->evm : nullptr, ctx)) return rc;
  }
  if (reevaluate) {
    VPLS_DEBUG(DBG_DETAIL, "%s: selecting highest mac aging time among all bridges ",
               "dpa_l2fib_vpls_update_mac_age_time");
    // The walk can only raise this value, so without the reset an earlier, larger maximum would
    // survive the removal of its bridge.
    dnx_l2fib_vpls_new_mac_ager_value = 0;
    l2fib_walk_data walk{0, OBJ_BRIDGE, WALK_AGING, 0};
    (void)l2fib_walk_all_objects_by_type(OBJ_BRIDGE, dnx_l2fib_vpls_bridge_resync, &walk);
    // Bridges at 300, 600 and 120 seconds give 600. If 600 is already in force, nothing is
    // programmed and the running timer keeps its phase; if 300 is, the card changes to 600.
    if (dnx_l2fib_vpls_new_mac_ager_value == dnx_l2fib_vpls_mac_ager_value) return 0;
    program_aging(dnx_l2fib_vpls_new_mac_ager_value);
  } else if (raise) {
    // This bridge's time is programmed as it stands, without comparing it with the current one;
    // that decision is the caller's. When reevaluate is also set, the walk takes precedence and
    // raise has no effect.
    program_aging(brg.feature.head.word[2]);
  }
  return 0;
}

}  // namespace vpls

extern "C" {

void dnx_l2fib_enqueue_mac_msg_to_pi(uint32_t op, uint32_t second, uint32_t bridge_id, uint32_t key,
                                     const uint8_t *mac, uint32_t sixth, uint32_t no_wake) {
  hostos::c_entry([&] { enqueue(op, second, bridge_id, key, mac, sixth, no_wake); });
}

uint32_t dnx_l2fib_bridge_flush(dnx_l2fib_brg_ctx_type *brg, void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    if (brg == nullptr || obj == nullptr) return ERR_ARG_OR_STATE;
    // The message is queued without a wake-up, ahead of the hardware flush. enqueue returns
    // nothing, so a dropped message does not hold back the flush below.
    enqueue(FLUSH_BRIDGE, 1, brg->bridge_id, 0, nullptr, FLUSH_MAC_DELETE, 1);
    vpls::trace<tp::vpls_l2fib_bridge_flush_459>(OBJ_BRIDGE, ACT_MAC_FLUSH, uint64_t{brg->bridge_id},
                                                 uint64_t{brg->pool_index}, uint64_t{0}, uint64_t{brg->trans_id});
    return dnx_l2fib_hal_bridge_flush(brg, obj);
  });
}

uint32_t dnx_l2fib_vpls_bridge_resync(uint32_t type, void *child, void *data, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t { return bridge_resync(type, child, data, answer); });
}

uint32_t dnx_l2fib_vpls_bridge_port_resync(uint32_t type, void *child, void *data, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t {
    // Takes the answer when the caller gives no place for it, so the handler can write to it
    // unconditionally.
    uint32_t ignored = 0;
    return bridge_port_resync(type, child, data, answer != nullptr ? answer : &ignored);
  });
}

uint32_t dnx_l2fib_vpls_all_bridge_resync(void *, l2fib_walk_data *data) {
  return hostos::c_entry([&]() -> uint32_t {
    VPLS_DEBUG(vpls::DBG_ENTRY, "%s: entered", "dnx_l2fib_vpls_all_bridge_resync");
    vpls::trace<tp::vpls_all_bridge_resync_452>();
    // data reaches the callback for each bridge unchanged, so the reason set by the caller selects
    // the work done there.
    return l2fib_walk_all_objects_by_type(OBJ_BRIDGE, dnx_l2fib_vpls_bridge_resync, data);
  });
}

uint32_t dnx_l2fib_hw_vpls_config_refresh_mac_age_time_handler(dnx_l2fib_brg_ctx_type *brg) {
  // A deleted bridge is left out, so its old ageing time cannot keep the maximum up.
  if (brg == nullptr || brg->state == kStateDeleted) return 0;
  const uint32_t aging = brg->feature.head.word[2];
  VPLS_DEBUG(vpls::DBG_DETAIL, "%s(): current aging time %d Bridge: %d  mac aging time %d  ",
             "dnx_l2fib_hw_vpls_config_refresh_mac_age_time_handler", dnx_l2fib_vpls_new_mac_ager_value,
             brg->bridge_id, aging);
  if (aging > dnx_l2fib_vpls_new_mac_ager_value) dnx_l2fib_vpls_new_mac_ager_value = aging;
  return 0;
}

uint32_t dnx_l2fib_vpls_resync_handler(void) {
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s: entered", "dnx_l2fib_vpls_resync_handler");
  return 0;
}

uint32_t dnx_l2fib_vpls_mac_ager_pulse_init_timer(void *evm, dnx_l2fib_common_ctx_type *ctx) {
  return hostos::c_entry([&]() -> uint32_t {
    const char *fn = "dnx_l2fib_vpls_mac_ager_pulse_init_timer";
    // The returned code ties the parts together: the signal event is built from it, the timer from
    // that event, so an expiry reaches the callback with ctx. The three steps must keep this
    // order.
    const int code = event_async_attach(evm, kAsyncPulse, dnx_l2fib_vpls_mac_ager_pulse_timer_cb, ctx);
    if (code == -1) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: event_async_attach failed: %d", fn, errno);
      return ERR_TIMER;
    }
    struct sigevent sev {};
    // A set-up that fails lets its attachment go: the next ageing change attaches again.
    if (event_init_sigevent(code, &sev) == -1) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: event_init_sigevent failed: %d", fn, errno);
      event_async_detach(evm, code);
      return ERR_TIMER;
    }
    if (hostos_timer_create(CLOCK_REALTIME, &sev, &dnx_l2fib_vpls_mac_timerid) != 0) {
      // errno is logged before the detach, which could overwrite it.
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Couldn't create timer :%s", fn, std::strerror(errno));
      event_async_detach(evm, code);
      return ERR_TIMER;
    }
    timer_created = true;
    VPLS_DEBUG(vpls::DBG_INIT, "%s: Timer created at %llu", fn,
               static_cast<unsigned long long>(fts_get_stamp_fast()));
    return 0;
  });
}

uint32_t dnx_l2fib_vpls_mac_ager_pulse_start_timer(void) {
  return hostos::c_entry([&]() -> uint32_t {
    // Whole seconds by integer division: an ageing time of 300 gives a pulse every 50 seconds, and
    // 100 gives one every 16.
    const time_t period = static_cast<time_t>(dnx_l2fib_vpls_mac_ager_value / kPulseParts);
    struct itimerspec its {};
    its.it_value.tv_sec = period;
    // The same value serves as first delay and as interval, so the pulses repeat without being
    // armed again.
    its.it_interval.tv_sec = period;
    // The flag is tested first so that an id that was never created does not reach the timer call.
    if (!timer_created || hostos_timer_settime(dnx_l2fib_vpls_mac_timerid, 0, &its, nullptr) != 0) {
      vpls::trace<tp::vpls_mac_ager_pulse_start_timer_461>(uint64_t{dnx_l2fib_vpls_mac_ager_value},
                                                           uint64_t{static_cast<uint32_t>(errno)});
      return ERR_TIMER;
    }
    return 0;
  });
}

int dnx_l2fib_vpls_mac_ager_pulse_timer_cb(void *evm, void *ctx, int code, int value) {
  // The pulse itself is done by the engine library; ctx is the pointer given when the event was
  // attached.
  return dnx_l2fib_pulse_mac_table(evm, ctx, code, value);
}

uint32_t dnx_l2fib_brg_init(void) {
  // Wipes whatever the mutex held, so this must not run while a thread holds the lock or waits for
  // it.
  std::memset(&dnx_l2fib_flush_msg_mutex, 0, sizeof dnx_l2fib_flush_msg_mutex);
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  // Failures are returned as plain pthread error numbers, not as this library's ERR_ codes.
  if (rc != 0) return static_cast<uint32_t>(rc);
  // With this type a second lock by the owning thread returns an error, which lock_flush_queue
  // turns into false; a default mutex could deadlock there.
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutex_init(&dnx_l2fib_flush_msg_mutex, &attr);
  // The attributes are needed only while the mutex is initialised, so they are released whether or
  // not that worked.
  pthread_mutexattr_destroy(&attr);
  return static_cast<uint32_t>(rc);
}

}  // extern "C"
