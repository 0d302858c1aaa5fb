// PFC watchdog configuration and operator actions, on the agent's thread: the global watchdog settings, the
// per-interface PFC mode and watchdog notifications, the once-per-process check of the global settings after a
// restart, and the queue reset and statistics clears an operator asks for.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "qosea_core.h"
#include "qosea_pfcwd.h"
#include "qosea_tp.h"

namespace {

// Set at the end of the re-sync even when its bind or its NPU update failed, so it means "ran",
// not "succeeded".
bool g_global_resync_done = false;  // under the table lock

// Scope lock on the table: the handlers' early returns release it too. The handlers open an inner
// block around it so that the lock is dropped before they switch polling or send to other nodes.
struct cfg_table_guard {
  cfg_table_guard() { pthread_mutex_lock(qosea_pfcwd_table_lock()); }
  ~cfg_table_guard() { pthread_mutex_unlock(qosea_pfcwd_table_lock()); }
  cfg_table_guard(const cfg_table_guard &) = delete;
  cfg_table_guard &operator=(const cfg_table_guard &) = delete;
};

const char *state_name(uint32_t state) {
  switch (state) {
    case ETHER_PFC_WD_NOT_CFG:
      return "not configured";
    case ETHER_PFC_WD_OFF:
      return "off";
    case ETHER_PFC_WD_ON:
      return "on";
    default:
      return "unknown";
  }
}

// Updates the global NPU watchdog object with the flagged settings. The NPU's code, or 0.
int update_global(uint32_t flags, const pfcwd_global_cfg &cfg) {
  const ofa::object<dpa_pfc_watchdog> wd_owner;
  dpa_pfc_watchdog *wd = wd_owner.get();
  // A failed allocation comes back as an ordinary error code, so callers log it in the same way as
  // an update the NPU rejected.
  if (wd == nullptr) return CERR_POSIX_ENOMEM;
  dpa_pfc_watchdog_set_key(wd, 0);
  // The flags say which fields of cfg count. The change handler leaves the fields it was not given
  // at zero, so a flag must be set only for a field that was really filled in.
  dpa_pfc_watchdog_set_flags(wd, flags);
  dpa_pfc_watchdog_set_global_cfg(wd, cfg);
  const int rc = dpa_pfc_watchdog_update(wd);
  return rc;
}

// An operation on an interface's NPU watchdog object (queue reset or statistics clear).
int update_interface(uint32_t ifh, uint32_t flags, uint32_t tc) {
  const ofa::object<dpa_pfc_watchdog> wd_owner;
  dpa_pfc_watchdog *wd = wd_owner.get();
  if (wd == nullptr) return CERR_POSIX_ENOMEM;
  dpa_pfc_watchdog_set_key(wd, ifh);
  dpa_pfc_watchdog_set_flags(wd, flags);
  // The field is 8 bits wide, so the mask would turn 0x103 into class 3. Callers therefore run
  // action_refused first.
  dpa_pfc_watchdog_set_traffic_class(wd, static_cast<uint8_t>(tc & 0xFF));
  const int rc = dpa_pfc_watchdog_update(wd);
  return rc;
}

// What a delivery may set: a state the configuration names, an interval of at least 1, a multiplier below the
// all-ones value (interval times multiplier is the watchdog's time).
bool state_ok(uint32_t v) { return v == ETHER_PFC_WD_NOT_CFG || v == ETHER_PFC_WD_OFF || v == ETHER_PFC_WD_ON; }
bool interval_ok(uint32_t v) { return v != 0; }
// All ones is the value kResyncItems uses for an unset multiplier, so a delivery cannot store it
// as a real one.
bool mult_ok(uint32_t v) { return v != 0xFFFFFFFFu; }

// A refused setting changes nothing of its own; the delivery's other settings go on.
void refuse_setting(uint64_t mask, uint32_t value) {
  QOSEA_DBG(ERR, __LINE__, "global watchdog setting 0x%llx: value %u refused, Err=%s",
            static_cast<unsigned long long>(mask), value, cerr_strerror(QOSEA_INVALID_INPUT));
  QOSEA_TRC_ERR(qosea::tp::pfcwd_err_gl_refused, mask, value, QOSEA_INVALID_INPUT);
}

// Polling needs all three settings to be exactly 1: with pfc 1, pfc_wd 1 and pfc_wd_gl 0 the
// result is 0. The entry's valid field is a stored copy, so it must be recomputed under the same
// lock whenever one of the three changes.
uint32_t valid_of(const pfc_intf_entry &e) { return e.pfc == 1 && e.pfc_wd == 1 && e.pfc_wd_gl == 1 ? 1 : 0; }

// A notification's 32-bit value, or `absent` when the item was removed.
uint32_t notified_value(const sysdb_notification_t *n, uint32_t absent) {
  // The caller picks what a removed item means: the PFC mode falls back to 0, the interface
  // watchdog to 1.
  if (n == nullptr || n->value == nullptr || (n->event & SYSDB_EVENT_DELETE) != 0) return absent;
  uint32_t v = 0;
  // The copy is bounded by both sizes: a longer item is cut at four bytes, and a shorter one
  // leaves the remaining bytes of v at zero.
  memcpy(&v, n->value, n->length < sizeof v ? n->length : sizeof v);
  return v;
}

// One global setting of the re-sync: its item, its absent value, its update flag and its texts.
struct resync_item {
  const char *item;
  // A pointer to member lets one loop read, compare and reset every setting without a branch for
  // each.
  uint32_t pfcwd_global_cfg::*field;
  // Serves twice: an NPU value equal to it is skipped as unset, and it is the value written back
  // when the configuration item is gone.
  uint32_t absent;
  uint32_t flag;
  // Fixed number printed in the message in place of the real source line, so moving code does not
  // alter the text.
  int get_line;
  const char *get_text;
  qosea::trace_point<1> get_tp;
  int change_line;
  const char *change_text;
  qosea::trace_point<2> change_tp;
};
// The state's absent value is 0, the others use all ones. The fixed multiplier has no row, so the
// re-sync neither checks nor flags it.
const resync_item kResyncItems[] = {
    {"pfc/pfc-wd", &pfcwd_global_cfg::state, 0, QOSEA_PFCWD_UPD_STATE, 432,
     "dpa_qosea_global_pfcwd_cfg_resync sysdb wd_state get failed rc %d", qosea::tp::pfcwd_err_gl_state_get, 499,
     "global state change: old %d new %d", qosea::tp::pfcwd_gl_resync_state},
    {"pfc/pfc-wd-intvl", &pfcwd_global_cfg::interval, 0xFFFFFFFFu, QOSEA_PFCWD_UPD_INTERVAL, 449,
     "dpa_qosea_global_pfcwd_cfg_resync sysdb wd_intvl get failed rc %d", qosea::tp::pfcwd_err_gl_intvl_get, 505,
     "global interval change: old %d new %d", qosea::tp::pfcwd_gl_resync_interval},
    {"pfc/pfc-wd-shut-mult", &pfcwd_global_cfg::shut_mult, 0xFFFFFFFFu, QOSEA_PFCWD_UPD_SHUT_MULT, 466,
     "dpa_qosea_global_pfcwd_cfg_resync sysdb wd_shut_intvl get failed rc %d", qosea::tp::pfcwd_err_gl_shut_get, 514,
     "global shut mult changed: old %d new %d", qosea::tp::pfcwd_gl_resync_shut},
    {"pfc/pfc-wd-auto-mult", &pfcwd_global_cfg::auto_mult, 0xFFFFFFFFu, QOSEA_PFCWD_UPD_AUTO_MULT, 483,
     "dpa_qosea_global_pfcwd_cfg_resync sysdb wd_auto_mult get failed rc %d", qosea::tp::pfcwd_err_gl_auto_get, 523,
     "global auto mult changed: old %d new %d", qosea::tp::pfcwd_gl_resync_auto},
};

// A changed global setting of a delivery: its mask bit, update flag, field and texts.
struct change_item {
  uint64_t mask;
  uint32_t flag;
  // Source field in the delivery; the member below is its destination in the NPU settings. The two
  // must name the same setting in each row.
  uint32_t ether_gl_pfc_cfg::*from;
  uint32_t pfcwd_global_cfg::*to;
  int line;
  const char *text;
  qosea::trace_point<1> tp;
  bool (*ok)(uint32_t);
};
// The state has no row here because it also changes every port's entry and polling, which the
// handler does separately before this table is walked.
const change_item kChangeItems[] = {
    {ETHER_PFC_GL_CHG_INTERVAL, QOSEA_PFCWD_UPD_INTERVAL, &ether_gl_pfc_cfg::wd_interval, &pfcwd_global_cfg::interval,
     1608, "global interval change: %d", qosea::tp::pfcwd_gl_interval, interval_ok},
    {ETHER_PFC_GL_CHG_SHUT_MULT, QOSEA_PFCWD_UPD_SHUT_MULT, &ether_gl_pfc_cfg::wd_shut_mult,
     &pfcwd_global_cfg::shut_mult, 1615, "global shut mult changed: %d", qosea::tp::pfcwd_gl_shut_mult, mult_ok},
    {ETHER_PFC_GL_CHG_AUTO_MULT, QOSEA_PFCWD_UPD_AUTO_MULT, &ether_gl_pfc_cfg::wd_auto_mult,
     &pfcwd_global_cfg::auto_mult, 1623, "global auto mult changed: %d", qosea::tp::pfcwd_gl_auto_mult, mult_ok},
    {ETHER_PFC_GL_CHG_FIXED_MULT, QOSEA_PFCWD_UPD_FIXED_MULT, &ether_gl_pfc_cfg::wd_fixed_mult,
     &pfcwd_global_cfg::fixed_mult, 1631, "global fixed mult changed: %d", qosea::tp::pfcwd_gl_fixed_mult, mult_ok},
};

// Prints with the line the message has always carried.
#define PFCWD_INT(line, fmt, ...)                                                                          \
  do {                                                                                                   \
    if (qosea_debug_on(QOSEA_CAT_INT))                                                                   \
      buginf(&dnx_qosea_debug_flags[QOSEA_CAT_INT], 0, 1, "INT: %s:%d:" fmt, __func__, line, __VA_ARGS__); \
  } while (0)
// fmt is joined to the prefix at compile time, so it must be a string literal. Texts that come
// from the tables are formatted into a buffer first and passed through "%s". __func__ expands at
// the place of use, so the message names the function that contains the macro.
#define PFCWD_ERR(line, fmt, ...)                                                                          \
  do {                                                                                                   \
    if (qosea_debug_on(QOSEA_CAT_ERR))                                                                   \
      buginf(&dnx_qosea_debug_flags[QOSEA_CAT_ERR], 0, 1, "ERR: %s:%d:" fmt, __func__, line, __VA_ARGS__); \
  } while (0)

}  // namespace

bool qosea_pfcwd_global_resync_done(void) { return g_global_resync_done; }

void qosea_pfcwd_forget_global_resync(void) {
  cfg_table_guard g;
  g_global_resync_done = false;
}

// Accepted settings gather in values and flags, then go to the NPU in a single update. For
// example, a delivery with interval 0 and auto multiplier 5 has its interval refused, leaves flags
// at 0x40000 and updates the auto multiplier alone. A state change reaches the port table and the
// polling before that update.
void dpa_qosea_pfc_watchdog_global_cfg_change_handler(const ether_gl_pfc_cfg *cfg) {
  if (cfg == nullptr) return;
  QOSEA_DBG(INT, __LINE__, "dpa_qosea_pfc_watchdog_global_cfg_change_handler changed=0x%llx",
            static_cast<unsigned long long>(cfg->change_mask));
  QOSEA_TRC_EVT(qosea::tp::pfcwd_gl_changed, cfg->change_mask);
  pfcwd_global_cfg values{};
  uint32_t flags = 0;
  // A refused state skips only the port table and polling work; the loop over the other settings
  // still runs.
  if ((cfg->change_mask & ETHER_PFC_GL_CHG_STATE) && !state_ok(cfg->wd_state)) {
    refuse_setting(ETHER_PFC_GL_CHG_STATE, cfg->wd_state);
  } else if (cfg->change_mask & ETHER_PFC_GL_CHG_STATE) {
    QOSEA_DBG(INT, __LINE__, "global state changed: %s", state_name(cfg->wd_state));
    QOSEA_TRC_EVT(qosea::tp::pfcwd_gl_state, cfg->wd_state);
    values.state = cfg->wd_state;
    flags |= QOSEA_PFCWD_UPD_STATE;
    struct poll {
      uint32_t ifh, valid;
    };
    // Holds interface handles rather than entry pointers, because entries can move to another slot
    // once the lock is released.
    std::vector<poll> polls;
    {
      cfg_table_guard g;
      // The table may not have been made; the state then still goes to the NPU through the update
      // at the end.
      if (oper_ctx.pfcwd_info != nullptr && oper_ctx.pfc_intf_arr != nullptr) {
        for (uint32_t i = 0; i < oper_ctx.pfcwd_info->count; ++i) {
          pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
          // Only "off" turns the ports off. "Not configured" counts as on here, so a port with pfc
          // 1 and pfc_wd 1 gets valid 1 in that state.
          e.pfc_wd_gl = cfg->wd_state == ETHER_PFC_WD_OFF ? 0 : 1;
          e.valid = valid_of(e);
          polls.push_back({e.ifh, e.valid});
        }
        dpa_qosea_pfcwd_table_display(&oper_ctx);
      }
    }
    // Runs after the lock is released, for each entry in the table, including those whose valid
    // value did not change.
    for (const poll &p : polls) dpa_qosea_pfcwd_poll_enable_disable(p.ifh, p.valid);
  }
  for (const change_item &c : kChangeItems) {
    if (!(cfg->change_mask & c.mask)) continue;
    if (!c.ok(cfg->*c.from)) {
      refuse_setting(c.mask, cfg->*c.from);
      continue;
    }
    char text[96];
    snprintf(text, sizeof text, c.text, static_cast<int>(cfg->*c.from));
    PFCWD_INT(c.line, "%s", text);
    values.*c.to = cfg->*c.from;
    flags |= c.flag;
    qosea::trace_rows::write(c.tp, cfg->*c.from);
  }
  // Nothing was flagged or everything was refused, so the NPU object is left alone.
  if (flags == 0) return;
  // A failure is only logged; the port table and polling changes made above stay in place.
  if (const int rc = update_global(flags, values); rc != 0) {
    PFCWD_ERR(1653, "dpa_pfc_watchdog_update failed rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_gl_update, rc);
  }
}

namespace {

// A notification's entry changes (PFC mode or interface watchdog); the handlers find it by interface, since an
// entry may have moved to another slot since it registered, and do nothing once it is gone.
struct notified {
  bool found = false;
  // Copy of the entry taken under the lock, so the later calls and messages never touch an entry
  // that may have moved or gone.
  uint32_t ifh = 0, aggr_ifh = 0, pfc = 0, pfc_wd = 0, valid = 0;
};

}  // namespace

void dpa_qosea_pfc_sysdb_notif_hdlr(const sysdb_notification_t *notification, void *ctx) {
  // The context is the interface handle itself stored in the pointer, not an address, so it must
  // not be dereferenced.
  const auto ifh = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
  notified n;
  {
    cfg_table_guard g;
    pfc_intf_entry *e = qosea_pfcwd_find(ifh, nullptr);
    if (e == nullptr) return;
    // A removed item reads as mode 0, which makes valid 0 and so turns the port's polling off.
    e->pfc = notified_value(notification, 0);
    e->valid = valid_of(*e);
    n = notified{true, e->ifh, e->aggr_ifh, e->pfc, e->pfc_wd, e->valid};
  }
  dpa_qosea_pfcwd_poll_enable_disable(n.ifh, n.valid);
  // The mode goes to the other nodes whatever valid says, since it concerns PFC itself and not
  // just the watchdog.
  dpa_qosea_pfc_distrib_enable_disable(n.ifh, n.aggr_ifh, static_cast<uint8_t>(n.pfc));
  PFCWD_INT(839, "dpa_qosea_pfc_sysdb_notif_hdlr ifh 0x%x pfc_mode %d valid %d", n.ifh, n.pfc, n.valid);
  QOSEA_TRC_EVT(qosea::tp::pfcwd_pfc_notif, n.ifh, n.pfc, n.valid);
  // The lock is taken afresh for the display, which therefore shows the table as it is now,
  // possibly changed since the copy was made.
  cfg_table_guard g;
  dpa_qosea_pfcwd_table_display(&oper_ctx);
}

// Follows the same steps as the PFC mode handler, except that nothing is sent to the other nodes.
void dpa_qosea_pfcwd_sysdb_notif_hdlr(const sysdb_notification_t *notification, void *ctx) {
  const auto ifh = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
  notified n;
  {
    cfg_table_guard g;
    pfc_intf_entry *e = qosea_pfcwd_find(ifh, nullptr);
    if (e == nullptr) return;
    // Removal yields 1, so a port without its own setting follows the other two: with pfc 1 and
    // pfc_wd_gl 1, deleting the item gives valid 1.
    e->pfc_wd = notified_value(notification, 1);
    e->valid = valid_of(*e);
    n = notified{true, e->ifh, e->aggr_ifh, e->pfc, e->pfc_wd, e->valid};
  }
  dpa_qosea_pfcwd_poll_enable_disable(n.ifh, n.valid);
  PFCWD_INT(875, "dpa_qosea_pfcwd_sysdb_notif_hdlr ifh 0x%x pfc_wd_intf %d valid %d", n.ifh, n.pfc_wd, n.valid);
  QOSEA_TRC_EVT(qosea::tp::pfcwd_wd_notif, n.ifh, n.pfc_wd, n.valid);
  cfg_table_guard g;
  dpa_qosea_pfcwd_table_display(&oper_ctx);
}

// Looks for settings the NPU still holds although their configuration item is gone, and puts those
// back to absent. If the NPU has interval 100 and the item cannot be read, now.interval becomes
// 0xFFFFFFFF, flag 0x10000 is set and one update is sent. An item that is present is not compared
// with the NPU's value.
void dpa_qosea_global_pfcwd_cfg_resync(void) {
  pfcwd_global_cfg old{};
  const ofa::object<dpa_pfc_watchdog> wd_owner;
  dpa_pfc_watchdog *wd = wd_owner.get();
  if (wd != nullptr) {
    dpa_pfc_watchdog_set_key(wd, 0);
    dpa_pfc_watchdog_set_getopt(wd, 8);
    // If the read fails, old stays all zero. The state then equals its absent value and is
    // skipped, while the other three rows do not and are still looked up.
    if (dpa_pfc_watchdog_get(wd) == 0) dpa_pfc_watchdog_get_global_cfg(wd, &old);
  }
  pfcwd_global_cfg now = old;
  sysdb_binding_t *b = nullptr;
  const int brc = _sysdb_bind(&b, "/cfg/gl/ether/", 0);
  if (brc != 0) {
    PFCWD_ERR(399, "dpa_qosea_global_pfcwd_cfg_resync sysdb bind failed rc 0x%x", brc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_gl_bind, brc);
    // Clearing b makes both the item reads and the unbind below be skipped; the bind's code then
    // serves as each read's result.
    b = nullptr;
  }
  for (const resync_item &r : kResyncItems) {
    if (old.*r.field == r.absent) continue;  // the NPU holds it unset: nothing to check
    uint32_t value = 0, length = sizeof value, type = 0;
    const int rc = b != nullptr ? sysdb_item_get(b, r.item, &value, &length, &type, 0) : brc;
    if (rc == 0) continue;  // the item is there: the NPU's value stays
    now.*r.field = r.absent;
    char text[120];
    snprintf(text, sizeof text, r.get_text, rc);
    PFCWD_ERR(r.get_line, "%s", text);
    qosea::trace_rows::write(r.get_tp, rc);
  }
  if (b != nullptr) {
    const int urc = _sysdb_unbind(b);
    PFCWD_INT(490, "sysdb unbind rc0x%x", urc);
    QOSEA_TRC_EVT(qosea::tp::pfcwd_gl_unbind, urc);
  }
  uint32_t flags = 0;
  // Flags come from comparing the two copies, so only settings that the first loop really altered
  // are sent.
  for (const resync_item &r : kResyncItems) {
    if (now.*r.field == old.*r.field) continue;
    char text[96];
    // The casts match %d, so an all-ones absent value prints as -1, for example "old 100 new -1".
    snprintf(text, sizeof text, r.change_text, static_cast<int>(old.*r.field), static_cast<int>(now.*r.field));
    PFCWD_INT(r.change_line, "%s", text);
    qosea::trace_rows::write(r.change_tp, old.*r.field, now.*r.field);
    flags |= r.flag;
  }
  if (flags != 0) {
    if (const int rc = update_global(flags, now); rc != 0) {
      PFCWD_ERR(544, "dpa_pfc_watchdog_update failed rc %d", rc);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_gl_resync_update, rc);
    }
  }
  // Marked done whatever happened above, and under the lock because readers of the flag hold it.
  cfg_table_guard g;
  g_global_resync_done = true;
}

// Accepts 0 to 7 and 255; 8, 254 and 256 are all refused.
bool qosea_pfcwd_action_tc_ok(uint32_t tc) { return tc < QOSEA_PFC_TCS || tc == QOSEA_PFC_TC_ALL; }

namespace {

// One rule for the three actions: a class the NPU would read as another (0x1FF as 255, all eight) touches nothing.
bool action_refused(const char *action, uint32_t ifh, uint32_t tc) {
  // True means refused and already logged, so the caller has only to return.
  if (qosea_pfcwd_action_tc_ok(tc)) return false;
  QOSEA_DBG(ERR, __LINE__, "%s ifh 0x%x: traffic class %u refused, Err=%s", action, ifh, tc,
            cerr_strerror(QOSEA_INVALID_INPUT));
  QOSEA_TRC_ERR(qosea::tp::pfcwd_err_action_tc, ifh, tc, QOSEA_INVALID_INPUT);
  return true;
}

}  // namespace

void dpa_qosea_pfc_watchdog_reset_queue(void *, uint32_t ifh, uint32_t tc) {
  PFCWD_INT(1675, "dpa_qosea_pfc_watchdog_reset_queue ifh=0x%08x tc=%d", ifh, tc);
  QOSEA_TRC_EVT(qosea::tp::pfcwd_reset_queue, ifh, tc);
  // Checked after the request is logged and traced, so a refused request still leaves a record of
  // what was asked.
  if (action_refused(__func__, ifh, tc)) return;
  if (const int rc = update_interface(ifh, QOSEA_PFCWD_UPD_RESET_QUEUE, tc); rc != 0) {
    PFCWD_ERR(1694, "dpa_pfc_watchdog_update failed rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_reset_queue_update, rc);
  }
}

// Clears through the NPU watchdog object only; the per-node drop records in the table belong to
// dpa_qosea_pfc_clear_if_stats.
void dpa_qosea_pfc_clear_wd_stats(void *, uint32_t ifh, uint32_t tc) {
  PFCWD_INT(1814, "dpa_qosea_pfc_clear_wd_stats ifh=0x%08x, tc=%d", ifh, tc);
  QOSEA_TRC_EVT(qosea::tp::pfcwd_clear_wd_stats, ifh, tc);
  if (action_refused(__func__, ifh, tc)) return;
  if (const int rc = update_interface(ifh, QOSEA_PFCWD_UPD_CLEAR_STATS, tc); rc != 0) {
    PFCWD_ERR(1833, "dpa_pfc_watchdog_update failed rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_clear_wd_update, rc);
  }
}

// Clears in two places: the counters of the NPU's L1 port, then the table's per-node records,
// whose new baseline is pushed at once. The two parts are independent, so a failed port update or
// allocation does not stop the second.
void dpa_qosea_pfc_clear_if_stats(void *, uint32_t ifh, uint32_t tc) {
  if (action_refused(__func__, ifh, tc)) {
    PFCWD_ERR(1729, " tc %d is invalid for clear pfc drops", tc);
    return;
  }
  const ofa::object<dpa_l1port> port_owner;
  dpa_l1port *port = port_owner.get();
  if (port != nullptr) {
    dpa_l1port_set_key(port, ifh);
    dpa_l1port_set_flags(port, QOSEA_PFCWD_UPD_CLEAR_STATS);
    dpa_l1port_set_traffic_class(port, static_cast<uint8_t>(tc & 0xFF));
    const int rc = dpa_l1port_update(port);
    if (rc != 0) {
      PFCWD_ERR(1789, "dpa_l1port_update failed rc %d", rc);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_l1port_update, rc);
    }
  }
  cfg_table_guard g;
  if (oper_ctx.pfcwd_info == nullptr || oper_ctx.pfc_intf_arr == nullptr) return;
  // The push below takes a slot index, which stays right only while the table cannot shift, so the
  // lock is held from the lookup through the push.
  uint32_t at = 0;
  pfc_intf_entry *e = qosea_pfcwd_find(ifh, &at);
  if (e == nullptr) return;
  for (uint32_t j = 0; j < e->node_drop_count; ++j) {
    // The reported totals are kept and only the baseline moves. With drops[3] at 500, clearing
    // class 3 sets last_cleared[3] to 500; if the node later reports 520, the difference is 20.
    // Other classes keep their baseline unless tc is 255.
    dpa_qosea_pfc_node_drop_st &d = e->node_drops[j];
    for (uint32_t c = 0; c < QOSEA_PFC_TCS; ++c)
      if (tc == QOSEA_PFC_TC_ALL || c == tc) d.last_cleared[c] = d.drops[c];
  }
  dpa_qosea_pfcwd_qospfcstats_send(at, QOSEA_PFCWD_PUSH_DROPS, 0);
}

void dpa_qosea_pfc_distrib_enable_disable(uint32_t tgt_ifh, uint32_t aggr_ifh, uint8_t pfc) {
  if (dpa_qosea_distrib_sender_disabled(VOQ_PFC_PROG)) return;
  // Header space followed by one entry. Zeroing it all means the header bytes after the operation
  // code, and the entry's reserved bytes, go out as zeros and not as leftover stack contents.
  uint8_t msg[QOSEA_DISTRIB_HDR + sizeof(dpa_qosea_distrib_pfc_data_st)] = {};
  const uint32_t oper = VOQ_PFC_PROG;
  dpa_qosea_distrib_pfc_data_st e{};
  e.tgt_ifh = tgt_ifh;
  e.aggr_ifh = aggr_ifh;
  e.pfc = pfc;
  // Copied with memcpy because a byte array has no guaranteed alignment for wider fields. Values
  // go out in this host's byte order.
  memcpy(msg, &oper, sizeof oper);
  memcpy(msg + QOSEA_DISTRIB_HDR, &e, sizeof e);
  // A failed send is logged and not repeated here, and the caller is not told, since the function
  // returns nothing.
  if (dpa_qosea_distrib_send(QOSEA_DISTRIB_ALL_NODES, sizeof msg, msg) != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_distrib_send failed for PFC PROG msg ifh 0x%x aggr_ifh 0x%x ", tgt_ifh,
              aggr_ifh);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_pfc_prog_send, tgt_ifh, aggr_ifh);
  }
}
