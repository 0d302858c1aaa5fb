// Port-mode configuration: the "port_config/" items and their verification and apply, the operating-mode
// variants, the countdown of the pre-configured port-mode items and the small port rules of port-mode groups.
//
// Main event thread only. Start port, end port and controller come from the database (or a card command): each is
// checked against the records before any record is indexed with it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "optics_config.h"
#include "optics_cfg_item_loc.h"
#include "optics_lookup.h"
#include "optics_port_mode_internal.h"

namespace optics_pm {

// Binds the group to one controller of one card. The other members read ctrl and key without a
// test, so they may be used only after this returned true; on false, ctrl, key and both indices
// are left as they were. The key for platform calls is built from the card's slot, not from its
// index.
bool Group::open(uint32_t card_idx, uint32_t ctrl_idx) {
  card = optics_card_by_idx((int)card_idx);
  if (card == nullptr || ctrl_idx >= OPTICS_MAX_CTRL) return false;
  k = (int)card_idx;
  c = ctrl_idx;
  ctrl = &card->controller[ctrl_idx];
  key = OPTICS_PD_KEY(ctrl_idx, card->slot);
  return true;
}

// The sum is formed in 64 bits, so a large start_port plus num_ports cannot wrap around and let a
// low port through. With start_port 0 and num_ports 36, port 35 passes and 36 does not. The last
// bound keeps the port inside the record table whatever the controller claims.
bool Group::in_range(uint64_t p) const {
  return p >= ctrl->start_port && p < (uint64_t)ctrl->start_port + ctrl->num_ports && p < OPTICS_MAX_PORTS;
}

}  // namespace optics_pm

namespace {

using optics_pm::Group;

// Size of the text buffer lent to the platform's port-mode check, which is told this size as well.
constexpr size_t kPdMsgSize = 64;

struct ModeName {
  const char *name;
  uint32_t mode;
};
// Looked up in this order: the first name the text begins (over its own length) wins.
constexpr ModeName kModeNames[] = {
    {"none", OPTICS_PORTMODE_NONE},     {"40-100", OPTICS_PORTMODE_40_100},      {"400", OPTICS_PORTMODE_400G},
    {"2x100", OPTICS_PORTMODE_2x100},   {"2x100-PAM4", OPTICS_PORTMODE_2x100_PAM4}, {"4x10", OPTICS_PORTMODE_4x10},
    {"4x25", OPTICS_PORTMODE_4x25},     {"4x10-4x25", OPTICS_PORTMODE_4x10_4x25G}, {"1x100", OPTICS_PORTMODE_1x100},
    {"3x100", OPTICS_PORTMODE_3x100},   {"4x100", OPTICS_PORTMODE_4x100},       {"50", OPTICS_PORTMODE_50G},
    {"25", OPTICS_PORTMODE_25G}};

// The item's value of the kind as an owned text (NULL without one).
char *value_text(const sysdb_value_t &v) {
  // Only missing data gives NULL. A value that is present with length 0 becomes an empty text, and
  // optics_port_mode_from_str treats the two differently.
  if (v.data == nullptr) return nullptr;
  // The database value is counted by length and need not end in a NUL, so one extra byte is
  // reserved for the terminator that the text comparisons rely on.
  char *t = static_cast<char *>(malloc((size_t)v.length + 1));
  if (t == nullptr) return nullptr;
  memcpy(t, v.data, v.length);
  t[v.length] = '\0';
  return t;
}

// The three texts become owned copies, so each filled record has to be released with
// optics_port_mode_info_clear. Only these five members are written; callers start from a zeroed
// record.
void fill_record(const sysdb_vrfn_item_t *item, optics_port_mode_info &rec) {
  rec.event = item->whichevent;
  rec.options = item->options;
  rec.del_value = value_text(item->del_value);
  rec.old_value = value_text(item->old_value);
  rec.new_value = value_text(item->new_value);
}

// Fetches the keys in the fixed order start port, end port, controller. memcpy makes no demand on
// the alignment of the key pointers. With any key missing it returns false and leaves the outputs
// untouched.
bool read_keys(void **keys, uint32_t &start, uint32_t &end, uint32_t &ctrl) {
  if (keys == nullptr || keys[0] == nullptr || keys[1] == nullptr || keys[2] == nullptr) return false;
  memcpy(&start, keys[0], sizeof start);
  memcpy(&end, keys[1], sizeof end);
  memcpy(&ctrl, keys[2], sizeof ctrl);
  return true;
}

// The "port_config/" keys name no slot, so their handlers act on the lowest-indexed card that is
// present; -1 means there is none.
int first_present_card() {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (int k = 0; k < OPTICS_MAX_CARDS; ++k)
    if (ctx->card[k].present) return k;
  return -1;
}

using optics::cfgitem::refuse;

// Accepts without touching the message (the verification's own "accepted" steps).
int accept(uint32_t *accepted) {
  if (accepted != nullptr) *accepted = 1;
  return 0;
}

// The port's mode without configuration: 0 when the port has no such operation. The platform's code on failure.
int default_mode(const Group &g, uint32_t port, uint32_t *out) {
  *out = 0;
  // The output is already 0 here, so a port without the operation reports success with mode 0.
  // Where that must be told apart from a real default of 0, has_default_mode is asked first.
  auto get = optics_pd_port_op_get_default_port_mode(g.port(port)->pd_port_ops);
  if (get == nullptr) return 0;
  return get(g.key, port, out);
}

bool has_default_mode(const Group &g, uint32_t port) {
  return optics_pd_port_op_get_default_port_mode(g.port(port)->pd_port_ops) != nullptr;
}

// The quad of the start port, as its quad speed index (0: none). An index beyond the controller's quad table is
// outside input and counts as no quad.
uint32_t start_quad(const Group &g, uint32_t port) {
  auto quad = optics_pd_card_op_port_quad(g.card->card_ops);
  if (quad == nullptr) return 0;
  const int q = quad(g.key, port);
  // Zero and negative answers both mean no quad, so entry 0 of the speed table is never consulted.
  if (q <= 0) return 0;
  if (q >= OPTICS_MAX_QUADS) {
    OPTICS_TRACE_ERROR("Port %d: quad index %d outside the controller's quads, taken as no quad\n", (int)port, q);
    return 0;
  }
  return (uint32_t)q;
}

// Indexes the quad table without a test; idx must be a value that start_quad returned.
bool quad_is_25g(const Optics_Ctrl_ctx *ctrl, uint32_t idx) {
  // A quad never configured keeps the 25G default.
  return ctrl->quad_speed[idx] == 0 || ctrl->quad_speed[idx] == OPTICS_QUAD_SPEED_25G;
}

// Reads both port records directly, so the ports must have passed in_range first.
bool both_in_mode(const Group &g, uint32_t start, uint32_t end, uint32_t mode) {
  return g.port(start)->port_mode == mode && g.port(end)->port_mode == mode;
}

// The "port_config/" verification tolerates an existing 2x100 breakout, the operating-mode
// verification does not; allow_2x100 carries that difference.
bool no_breakout(const optics_ctx *p, bool allow_2x100) {
  return p->bo_type == 0 || (allow_2x100 && p->bo_type == OPTICS_BO_2X100);
}

bool mode_in(uint32_t mode, std::initializer_list<uint32_t> set) {
  for (uint32_t m : set)
    if (m == mode) return true;
  return false;
}

constexpr char kDefaultConflict[] =
    "Cannot configure new port as port_mode is already applied.Please remove old port_mode before configuring new "
    "port mode";
constexpr char kBreakoutGuard[] =
    "Cannot configure port mode when breakout/xponder is already configured.Please remove any breakout before "
    "configuring port mode";

// The verification after its card is known; the caller lowers the pending count on a refusal.
int verify_on_card(int k, const optics_port_mode_info *rec, uint32_t start, uint32_t end, uint32_t ctrl_idx,
                   char **message, uint32_t *accepted, bool *counted) {
  optics_card_ctx *card = optics_card_by_idx(k);
  const uint32_t old_mode = optics_port_mode_from_str(rec->old_value, 0);
  const uint32_t new_mode = optics_port_mode_from_str(rec->new_value, 0);
  // A delete is judged as a change to no mode; the item's new text then plays no part in the
  // requested mode.
  const bool is_delete = (rec->event & SYSDB_EVENT_DELETE) != 0;
  const uint32_t mode = is_delete ? OPTICS_PORTMODE_NONE : new_mode;
  // Text that matches no known name parses to 15 and is refused here, as is anything else outside
  // 1 to 13.
  if (rec->new_value != nullptr && !is_delete && (mode < 1 || mode > 13))
    return refuse(message, accepted, "Invalid port mode selected");
  Group g;
  const bool ctrl_ok = g.open((uint32_t)k, ctrl_idx);
  // The controller's port range is tested only further down, so at this point the start port is
  // held just to the size of the port table before the platform is asked for its quad.
  if (ctrl_ok && start < OPTICS_MAX_PORTS) {
    const uint32_t q = start_quad(g, start);
    if (q != 0 && !quad_is_25g(g.ctrl, q)) return refuse(message, accepted, "quad is already configured for this port");
  }
  auto check = optics_pd_card_op_pd_port_mode_check(card->card_ops);
  if (check == nullptr) return refuse(message, accepted, "Configuration not supported on this card");
  if (!ctrl_ok) return refuse(message, accepted, "Not a MPA supported board.Use CLI without instance parameter.");
  // With the adapter absent, such an item is accepted ahead of the range and platform checks, and
  // group_ok relaxes its bounds to match when the change is applied. The event is compared as a
  // whole value here, not as a bit.
  if (optics_pm::adapter_absent(g) && ((rec->options & SYSDB_ITEM_OPT_INSERTION) != 0 || rec->event == 2)) {
    OPTICS_TRACE("MPA Case controller %d, options 0x%x, which_event 0x%x, mpa_present %d \n", (int)ctrl_idx,
                 rec->options, rec->event, (int)g.ctrl->present);
    return accept(accepted);
  }
  // An end before the start names no group.
  if (!g.in_range(start) || !g.in_range(end) || end < start)
    return refuse(message, accepted, "Not a valid port within range");
  char text[kPdMsgSize] = {};
  // The platform check answers 0 for a refusal, the reverse of the return codes used in this code,
  // and its text becomes the message shown to the user.
  if (check(g.key, 0, start, end, mode, old_mode, text, kPdMsgSize, ctrl_idx) == 0) {
    // The platform may have filled the buffer to its last byte; the terminator is forced before
    // the text is read as a string.
    text[kPdMsgSize - 1] = '\0';
    return refuse(message, accepted, text);
  }
  // Accepted is raised now because the plain returns of 0 below depend on it. The later refusals
  // hand the flag to refuse, and the one exit that bypasses refuse lowers it by hand.
  accept(accepted);
  optics_ctx *sp = g.port(start);
  optics_ctx *ep = g.port(end);
  // A repeat of the mode both ports already have ends here, before the default-mode and breakout
  // tests could refuse it.
  if (both_in_mode(g, start, end, mode)) {
    OPTICS_TRACE("start_port %d start_port_portmode %d ,end port %d end_port_portmode %d,new_portmode %d.Portmode "
                 "already applied.\n",
                 (int)start, (int)sp->port_mode, (int)end, (int)ep->port_mode, (int)mode);
    return 0;
  }
  // Items replayed before the controller finished its initialisation skip the comparison with the
  // default mode.
  if (g.ctrl->init_done && has_default_mode(g, start)) {
    uint32_t def = 0;
    if (const int rc = default_mode(g, start, &def)) {
      OPTICS_TRACE_ERROR("_get_default_port_mode failed for port %d\n", (int)start);
      if (accepted != nullptr) *accepted = 0;
      *counted = true;
      optics_port_mode_pending_done((uint32_t)k);
      return rc;
    }
    OPTICS_TRACE("SP port mode %d default_port_mode %d\n", (int)sp->port_mode, (int)def);
    // A port has to return to its default before it takes another mode. With default 0, a port in
    // mode 5 asked for 8 is refused, while a port still in 0 may go to 8.
    if (mode != def && mode != 0 && sp->port_mode != def) return refuse(message, accepted, kDefaultConflict);
  }
  // A change whose old text names one of these modes skips the breakout test. Otherwise neither
  // the start port nor the end port may have a breakout other than 2x100.
  if (!mode_in(old_mode, {3, 4, 5, 6, 8, 9, 10}) && !(no_breakout(sp, true) && no_breakout(ep, true)))
    return refuse(message, accepted, kBreakoutGuard);
  if (is_delete && new_mode == OPTICS_PORTMODE_4x10_4x25G && sp->bo_type != 0)
    return refuse(message, accepted,
                  "Cannot revert port mode config when breakout is already configured.Remove breakout on start port "
                  "before configuring port mode");
  // A delete has to match the real state: both ports must be in the mode the item is removing.
  if (is_delete && !both_in_mode(g, start, end, old_mode)) {
    OPTICS_TRACE("port mode %d, not configured on either sp=%d or ep=%d, sp portmode %d, ep portmode %d\n",
                 (int)old_mode, (int)start, (int)end, (int)sp->port_mode, (int)ep->port_mode);
    return refuse(message, accepted, "port mode not already configured.");
  }
  OPTICS_TRACE("verifier called with sp=%d, ep=%d, port_mode=%d\n", (int)start, (int)end, (int)mode);
  return 0;
}

// Steps 4 to 6 of the apply: which change runs for the event. mode7: whether mode 7 has its own change.
int run_change(const Group &g, uint32_t start, uint32_t end, uint32_t new_mode, uint32_t old_mode, uint32_t def,
               const optics_pm::Origin &o, bool mode7, bool *done_early) {
  // The event bits are tested in the order set, delete, modify, and the first one found decides.
  // An event with none of them changes nothing and returns 0.
  const uint32_t ev = o.event();
  const uint32_t k = (uint32_t)g.k;
  if ((ev & SYSDB_EVENT_SET) != 0) {
    // A set to the default needs no work, because the ports are taken to be in that mode already.
    if (new_mode == def) {
      OPTICS_TRACE("Port mode default create: %d\n", (int)new_mode);
      *done_early = true;
      return 0;
    }
    if (mode7 && new_mode == OPTICS_PORTMODE_4x10_4x25G)
      return optics_port_mode7_change(k, start, end, new_mode, old_mode, o.item, o.rec);
    // The default stands in as the old mode: for a set, the general change treats the ports as
    // leaving their unconfigured state.
    return optics_port_mode_change(k, start, end, new_mode, def, o.item, o.rec, g.c);
  }
  if ((ev & SYSDB_EVENT_DELETE) != 0) {
    // Removing the item returns the ports to their default, so the default is passed as the new
    // mode. With default 0, deleting "4x25" runs a change from the 4x25 mode to 0; if the removed
    // mode was the default itself, nothing is left to do.
    if (old_mode == def) return 0;
    // Leaving the mixed mode goes to no mode, not to the port's default as in the general case.
    if (mode7 && old_mode == OPTICS_PORTMODE_4x10_4x25G)
      return optics_port_mode7_change(k, start, end, OPTICS_PORTMODE_NONE, old_mode, o.item, o.rec);
    return optics_port_mode_change(k, start, end, def, old_mode, o.item, o.rec, g.c);
  }
  if ((ev & SYSDB_EVENT_MODIFY) != 0) {
    if (mode7 && new_mode == OPTICS_PORTMODE_4x10_4x25G)
      return optics_port_mode7_change(k, start, end, new_mode, old_mode, o.item, o.rec);
    // An old text that is absent or unknown parses as invalid; the ports are then assumed to come
    // from the default.
    return optics_port_mode_change(k, start, end, new_mode, old_mode == OPTICS_PORTMODE_INVALID ? def : old_mode,
                                   o.item, o.rec, g.c);
  }
  return 0;
}

// The texts of the item (owned copies) or of the record.
struct Values {
  // Holds copies only when the change came from an item. For a record, v points at the caller's
  // own record and this stays empty.
  optics_port_mode_info own{};
  const optics_port_mode_info *v = nullptr;
  explicit Values(const optics_pm::Origin &o) {
    if (o.item != nullptr) {
      fill_record(o.item, own);
      v = &own;
    } else {
      v = o.rec;
    }
  }
  // Clears only the copies. A caller's record may have been handed on to the requests by then and
  // must not be released here.
  ~Values() { optics_port_mode_info_clear(&own); }
  // Copying is barred because two objects would release the same texts, and the copy's v would
  // still point into the first object.
  Values(const Values &) = delete;
  Values &operator=(const Values &) = delete;
};

// Decides whether the port records may be indexed during the apply. With the adapter absent, only
// the table bounds and the order of the ports are held, as the verification accepted such a group
// without the controller's range.
bool group_ok(const Group &g, uint32_t start, uint32_t end) {
  if (optics_pm::adapter_absent(g)) return start < OPTICS_MAX_PORTS && end < OPTICS_MAX_PORTS && end >= start;
  return g.in_range(start) && g.in_range(end) && end >= start;
}

}  // namespace

extern "C" {

uint32_t optics_port_mode_from_str(const char *text, uint32_t opermode) {
  if (text == nullptr) return OPTICS_PORTMODE_INVALID;
  const size_t len = strlen(text);
  for (const ModeName &m : kModeNames) {
    // Comparing over the text's length makes abbreviations match the first fitting entry: "4"
    // gives the mode of "40-100". Longer names are not caught by shorter ones: "4x100" differs
    // from "4x10" at its fifth character, where the table name has ended, and goes on to its own
    // entry. Reordering the table changes what abbreviations mean.
    if (strncmp(text, m.name, len) != 0) continue;
    if (m.mode == OPTICS_PORTMODE_400G && optics_get_driver_ctx()->non_strict_400g != 0)
      return OPTICS_PORTMODE_400G_NON_STRICT;
    if (opermode != 0 && m.mode == OPTICS_PORTMODE_2x100) return OPTICS_PORTMODE_2x100_PAM4;
    return m.mode;
  }
  return OPTICS_PORTMODE_INVALID;
}

void optics_port_mode_pending_done(uint32_t card_idx) {
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  // Surplus calls stop at a count of 0, so the count cannot wrap and the initialisation is not
  // started again. From a count of 2, the first call leaves 1, the second reaches 0 and runs
  // deferred_init, and a third does nothing.
  if (card == nullptr || card->pending_cfg_count == 0) return;
  if (--card->pending_cfg_count != 0) return;
  if (card->deferred_init != nullptr) {
    OPTICS_TRACE("All port mode config replayed. continue with init. idx %d\n", (int)card_idx);
    // Runs within the verify or apply call that settled the last item, before that call returns.
    card->deferred_init(card_idx);
  } else {
    OPTICS_TRACE("All port mode config replayed. No CB to continue with init. idx %d\n", (int)card_idx);
  }
}

int optics_port_mode_verify(const optics_port_mode_info *rec, uint32_t start_port, uint32_t end_port,
                            uint32_t ctrl_idx, char **message, uint32_t *accepted) {
  if (message != nullptr) *message = nullptr;
  if (rec == nullptr) return refuse(nullptr, accepted, nullptr);
  const int k = first_present_card();
  // No card is known yet, so there is no pending count to lower.
  if (k < 0) return refuse(message, accepted, "Invalid node/slot selected");
  bool counted = false;
  // A local flag is used because the caller may pass no accepted pointer, yet the result is needed
  // below to settle the count.
  uint32_t acc = 0;
  const int rc = verify_on_card(k, rec, start_port, end_port, ctrl_idx, message, &acc, &counted);
  if (accepted != nullptr) *accepted = acc;
  // A refused item is not applied, so its share of the pending count is given back here; an
  // accepted one is settled by optics_port_mode_applier. Missing this would keep the card's
  // deferred initialisation waiting.
  if (rc != 0 && acc == 0 && !counted) optics_port_mode_pending_done((uint32_t)k);
  return rc;
}

int optics_cfg_port_mode_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                void **keys) {
  (void)unused;
  uint32_t start = 0, end = 0, ctrl = 0;
  if (item == nullptr || !read_keys(keys, start, end, ctrl)) {
    // The common verification, which normally resets both outputs, is not reached on this path.
    if (message != nullptr) *message = nullptr;
    if (accepted != nullptr) *accepted = 0;
    return CERR_POSIX_EINVAL;
  }
  optics_port_mode_info rec{};
  fill_record(item, rec);
  const int rc = optics_port_mode_verify(&rec, start, end, ctrl, message, accepted);
  optics_port_mode_info_clear(&rec);
  return rc;
}

int optics_cfg_port_mode_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  uint32_t start = 0, end = 0, ctrl = 0;
  if (item == nullptr || !read_keys(keys, start, end, ctrl)) return CERR_POSIX_EINVAL;
  OPTICS_TRACE("Port config item %s: event 0x%x options 0x%x sp %u ep %u ctrl %u\n",
               item->name != nullptr ? item->name : "", item->whichevent, item->options, start, end, ctrl);
  return optics_port_mode_applier(start, end, ctrl, item, nullptr);
}

int optics_port_mode_applier(uint32_t start_port, uint32_t end_port, uint32_t ctrl_idx, sysdb_vrfn_item_t *item,
                             optics_port_mode_info *rec) {
  if (item == nullptr && rec == nullptr) {
    OPTICS_TRACE_ERROR("start_port %d end_port %d controller %d NULL inputs\n", (int)start_port, (int)end_port,
                       (int)ctrl_idx);
    return CERR_POSIX_EINVAL;
  }
  const int k = first_present_card();
  if (k < 0) {
    OPTICS_TRACE_ERROR("Failed to find card. num of cards %d\n", (int)optics_get_driver_ctx()->num_cards);
    return CERR_POSIX_EINVAL;
  }
  Group g;
  if (!g.open((uint32_t)k, ctrl_idx) || !group_ok(g, start_port, end_port)) {
    OPTICS_TRACE_ERROR("start_port %d end_port %d controller %d: no such group on the card\n", (int)start_port,
                       (int)end_port, (int)ctrl_idx);
    // From here on the card is known, so each exit lowers the pending count exactly once, failures
    // included; otherwise the deferred initialisation would never start.
    optics_port_mode_pending_done((uint32_t)k);
    return CERR_POSIX_EINVAL;
  }
  uint32_t def = 0;
  if (const int rc = default_mode(g, start_port, &def)) {
    OPTICS_TRACE_ERROR("_get_default_port_mode failed for port %d\n", (int)start_port);
    optics_port_mode_pending_done((uint32_t)k);
    return rc;
  }
  // Exactly one source is passed on: when an item is given, a record given with it is ignored.
  const optics_pm::Origin o{item, item != nullptr ? nullptr : rec};
  const Values vals(o);
  const uint32_t new_mode = optics_port_mode_from_str(vals.v->new_value, 0);
  const uint32_t old_mode = optics_port_mode_from_str(vals.v->old_value, 0);
  OPTICS_TRACE("applier called with sp=%d, ep=%d, port_mode=%d, old_port_mode=%d\n", (int)start_port, (int)end_port,
               (int)new_mode, (int)old_mode);
  bool early = false;
  const int rc = run_change(g, start_port, end_port, new_mode, old_mode, def, o, true, &early);
  // Lowered only after the change has run, because reaching 0 starts the deferred initialisation,
  // which should follow the change. A failed change counts as settled too.
  optics_port_mode_pending_done((uint32_t)k);
  return rc;
}

int optics_opermode_port_mode_verify(uint32_t ctrl_idx, uint32_t start_port, uint32_t slot, sysdb_vrfn_item_t *item,
                                     char **message, uint32_t *accepted) {
  if (message != nullptr) *message = nullptr;
  if (item == nullptr) return refuse(nullptr, accepted, nullptr);
  const int k = optics_get_card_idx_from_slot(slot);
  if (k < 0) return refuse(message, accepted, "Invalid node/slot selected");
  optics_port_mode_info rec{};
  fill_record(item, rec);
  const uint32_t old_mode = optics_port_mode_from_str(rec.old_value, 1);
  const uint32_t new_mode = optics_port_mode_from_str(rec.new_value, 1);
  // Remembered before the texts are released. Clearing the record this early means none of the
  // many returns below has to do it.
  const bool has_new = rec.new_value != nullptr;
  optics_port_mode_info_clear(&rec);
  const bool is_delete = (item->whichevent & SYSDB_EVENT_DELETE) != 0;
  const uint32_t mode = is_delete ? OPTICS_PORTMODE_NONE : new_mode;
  // This path takes a narrower set of modes than the 1 to 13 of the "port_config/" items.
  if (has_new && !is_delete && !mode_in(mode, {2, 3, 8, 9, 10, 11}))
    return refuse(message, accepted, "Invalid port mode selected");
  optics_card_ctx *card = optics_card_by_idx(k);
  auto check = optics_pd_card_op_pd_port_mode_check(card->card_ops);
  auto end_of = optics_pd_card_op_port_mode_end_port(card->card_ops);
  if (check == nullptr || end_of == nullptr) return refuse(message, accepted, "Configuration not supported on this card");
  Group g;
  if (!g.open((uint32_t)k, ctrl_idx))
    return refuse(message, accepted, "Controller number exceeds maximum supported controllers");
  if (optics_pm::adapter_absent(g) && ((item->options & SYSDB_ITEM_OPT_INSERTION) != 0 || item->whichevent == 2)) {
    OPTICS_TRACE("MPA Case controller %d, options 0x%x, which_event 0x%x, mpa_present %d \n", (int)ctrl_idx,
                 item->options, item->whichevent, (int)g.ctrl->present);
    return accept(accepted);
  }
  // Only the start port is configured; the platform derives the end port from the mode. It is
  // asked only for a start port within the controller, and the 0 used otherwise is never reached
  // as an end port because the start test refuses first.
  const uint32_t end = g.in_range(start_port) ? end_of(g.key, start_port, mode) : 0;
  if (!g.in_range(start_port) || !g.in_range(end) || end < start_port) {
    char text[96];
    snprintf(text, sizeof text, "Not a valid port within range, supported range %d - %d", (int)g.ctrl->start_port,
             (int)g.ctrl->start_port + (int)g.ctrl->num_ports);
    return refuse(message, accepted, text);
  }
  optics_ctx *sp = g.port(start_port);
  optics_ctx *ep = g.port(end);
  if (both_in_mode(g, start_port, end, mode)) return accept(accepted);
  uint32_t def = 0;
  if (const int rc = default_mode(g, start_port, &def)) {
    // Called for its message and the lowered flag only; the caller gets the platform's own error
    // code.
    refuse(message, accepted, "Error in verifying port mode by the platform");
    return rc;
  }
  OPTICS_TRACE("default_port_mode2 %d\n", (int)def);
  if (mode != def && mode != 0 && sp->port_mode != def) return refuse(message, accepted, kDefaultConflict);
  // Stricter than the "port_config/" rule: fewer old modes are exempt, and a 2x100 breakout blocks
  // the change as well.
  if (!mode_in(old_mode, {3, 8, 9, 10}) && !(no_breakout(sp, false) && no_breakout(ep, false)))
    return refuse(message, accepted, kBreakoutGuard);
  char text[kPdMsgSize] = {};
  // Here the platform has the last word, after the local rules have passed; as above, 0 means
  // refused.
  if (check(g.key, 0, start_port, end, mode, old_mode, text, kPdMsgSize, ctrl_idx) == 0) {
    text[kPdMsgSize - 1] = '\0';
    return refuse(message, accepted, text);
  }
  return accept(accepted);
}

int optics_opermode_port_mode_apply(uint32_t ctrl_idx, uint32_t start_port, uint32_t slot, sysdb_vrfn_item_t *item) {
  if (item == nullptr) return CERR_POSIX_EINVAL;
  const int k = optics_get_card_idx_from_slot(slot);
  if (k < 0) {
    OPTICS_TRACE_ERROR("Failed to find card with slot %d: num of cards %d\n", (int)slot,
                       (int)optics_get_driver_ctx()->num_cards);
    return CERR_POSIX_EINVAL;
  }
  Group g;
  if (!g.open((uint32_t)k, ctrl_idx) || !g.in_range(start_port)) return CERR_POSIX_EINVAL;
  uint32_t def = 0;
  if (const int rc = default_mode(g, start_port, &def)) {
    OPTICS_TRACE_ERROR("_get_default_port_mode failed for port %d\n", (int)start_port);
    return rc;
  }
  const optics_pm::Origin o{item, nullptr};
  const Values vals(o);
  const uint32_t new_mode = optics_port_mode_from_str(vals.v->new_value, 1);
  const uint32_t old_mode = optics_port_mode_from_str(vals.v->old_value, 1);
  auto end_of = optics_pd_card_op_port_mode_end_port(g.card->card_ops);
  if (end_of == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t end = end_of(g.key, start_port, new_mode);
  // The end port is the platform's answer and is tested like outside input before the change
  // indexes any record with it.
  if (!g.in_range(end) || end < start_port) {
    OPTICS_TRACE_ERROR("Opermode: end port %u of start port %u outside the controller\n", end, start_port);
    return CERR_POSIX_EINVAL;
  }
  bool early = false;
  // The mixed 4x10/4x25 mode has no special change on this path. The pending count is left alone
  // too, as it belongs to the "port_config/" items and card commands.
  return run_change(g, start_port, end, new_mode, old_mode, def, o, false, &early);
}

}  // extern "C"
