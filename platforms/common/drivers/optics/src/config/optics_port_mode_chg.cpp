// Port-mode change processing: the ports of a group take their new mode in the records and the platform layer,
// and the interfaces that no longer fit are deleted or updated at the interface manager (the core's completions
// re-create what the new mode brings back).
//
// Main event thread only. Every port a change touches is checked against the controller's range first; a port
// the platform names (a serdes-sharing port) outside it is skipped with a trace.
#include <stdlib.h>

#include <vector>

#include "optics_breakout.h"
#include "optics_coherent.h"
#include "optics_config.h"
#include "optics_events.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_hooks.h"
#include "optics_port_mode_internal.h"
#include "optics_queue.h"
#include "xcvr/xcvr_module_types.h"

namespace {

using optics_pm::Group;
using optics_pm::Origin;

// This result means the request has been taken and its batch waits. It must not be handled as an
// error: failed() lets it pass, and combine() ranks it above 0 but below a real failure.
constexpr uint32_t kSuspend = OPTICS_BATCH_SUSPENDED;
constexpr uint32_t kIntfTypeOptics = 122;
constexpr uint32_t kModuleNonStrict = QSFP_TYPE_DD_400G_PASSIVE_LB;
constexpr uint32_t kSpeed400G = 400000000;
constexpr uint32_t kFaultUnsupported = 4;
constexpr uint32_t kLastOpOirDelete = 3;
// Minimum capacities handed to build_delete(), not entry counts. The first covers a whole request
// for one port, the second is multiplied by the number of sharing ports, so three sharing ports
// give 24 slots.
constexpr uint32_t kPortIntfDeleteSize = 9;
constexpr uint32_t kSharingDeleteSize = 8;

// Both the settled and the still initialising state count as present, so a module that is only
// coming up is shut and checked for a speed mismatch too.
bool present(const optics_ctx *p) { return p->state == OPTICS_STATE_PRESENT || p->state == OPTICS_STATE_PRESENT_INIT; }
bool standby() { return optics_get_driver_ctx()->ha_role == 2; }
bool failed(uint32_t rc) { return rc != 0 && rc != kSuspend; }

// Several ports' results as one: the first failure stands; the suspend result only when none failed.
uint32_t combine(uint32_t acc, uint32_t rc) {
  // The order of the tests sets the ranking: 5 then 7 gives 5, suspend then 5 gives 5, suspend
  // then 0 gives suspend, and 0 then 0 gives 0.
  if (failed(acc)) return acc;
  if (failed(rc)) return rc;
  return acc == kSuspend || rc == kSuspend ? kSuspend : 0;
}

// With the insertion option set, a delete carries no batch handle and goes out as insertion/removal.
void carry(optics_driver_controller_delete_type *d, const Origin &o, uint32_t op_type) {
  // Interface type and rollback flag are set for either route. The early return in the insertion
  // case leaves verify_info and sysdb_info as the allocator left them, so no batch is tied to the
  // request.
  d->intf_type = kIntfTypeOptics;
  d->rollback_flag = o.rollback();
  if (o.as_insertion()) {
    d->op_type = OP_TYPE_OIR;
    return;
  }
  d->op_type = op_type;
  d->verify_info = o.item;
  d->sysdb_info = o.rec;
}

// A missing hook means there is nothing to do, and an error from the hook is only traced. Callers
// get no result, so a refusal by the platform does not stop the change.
void tell_platform(const Group &g, uint32_t port, uint32_t mode, uint32_t start, uint32_t end, uint32_t old_mode,
                   uint32_t ev) {
  auto set = optics_pd_card_op_set_port_mode(g.card->card_ops);
  if (set == nullptr) return;
  const int rc = set(g.key, port, mode);
  if (rc != 0)
    OPTICS_TRACE_ERROR("start_port %d end_port %d new_port_mode %d old_port_mode %d whichevent 0x%x. PD port mode cfg "
                       "err. 0x%x\n",
                       (int)start, (int)end, (int)mode, (int)old_mode, ev, (unsigned)rc);
}

// The by-name hook is preferred, and the general admin-state hook, which also takes the new mode,
// is used only when the first is absent. With neither, rc stays 0 and nothing is reported.
void shut(const Group &g, optics_ctx *q, uint32_t mode) {
  int rc = 0;
  if (auto by_name = optics_pd_port_op_admin_state_by_ifname(q->pd_port_ops))
    rc = by_name(g.key, q->port, 1, 0, 0, 0);
  else if (auto admin = optics_pd_port_op_admin_state(q->pd_port_ops))
    rc = admin(g.key, q->port, 1, 0, 255, 0, 0, mode);
  if (rc != 0)
    OPTICS_TRACE_ERROR("%d/%d/%d: admin state shut failed. rc 0x%x\n", (int)g.card->slot, (int)g.c, (int)q->port,
                       (unsigned)rc);
}

void phy_disable(const Group &g, optics_ctx *q) {
  if (auto off = optics_pd_port_op_port_phy_disable(q->pd_port_ops)) {
    OPTICS_TRACE("%d/%d/%d: invoke _port_phy_disable for disabled port\n", (int)g.card->slot, (int)g.c, (int)q->port);
    (void)off(g.key, q->port);
  }
}

// Percent steps of the module's power above what the port may draw without a request.
uint32_t extra_power(const Group &g, const optics_ctx *p) {
  return optics::extra_power_percent(*g.ctrl, p->port, optics::module_power(*p), optics_port_get_power_draw(p));
}

// A port without a restart record counts as not granted, so callers may ask about it without
// testing the pointer first.
bool granted(const optics_ctx *p) { return p->restart_rec != nullptr && p->restart_rec->power_budget_granted != 0; }

void give_power_back(const Group &g, optics_ctx *p) {
  // Power goes back to the budget only when the module draws more than the port's free allowance
  // and a grant is on record. In the other cases nothing was taken from the budget, and clearing
  // the grant flag is enough.
  if (optics::module_power(*p) > optics_port_get_power_draw(p) && granted(p)) {
    const uint32_t c = g.c, port = p->port, pct = extra_power(g, p);
    (void)optics_pwr_budget_release(g.card->slot, (uint32_t)g.k, &c, &port, &pct, 1);
  } else {
    optics_set_port_power_granted(p, 0);
  }
}

void ask_power_again(const Group &g, optics_ctx *p) {
  // A request is made only if the budget check returns 0 and the module needs more than the
  // default draw. Otherwise the port needs no answer from the budget, so it gets its INIT event
  // here and is marked granted at once.
  if (optics_power_budget_check((uint32_t)g.k, g.c, p->port) == 0 &&
      optics::module_power(*p) > optics_port_get_power_draw(p)) {
    const uint32_t c = g.c, port = p->port, pct = extra_power(g, p);
    (void)optics_pwr_budget_request(g.card->slot, (uint32_t)g.k, &c, &port, &pct, 1);
    return;
  }
  OPTICS_TRACE("Optics operating at default power port %d power %d\n", (int)p->port, (int)optics::module_power(*p));
  (void)port_event(p, OPTICS_PORT_EV_INIT);
  optics_set_port_power_granted(p, 1);
}

// The associated ports wait for the delete through reference entries on their own queues.
void associate(const Group &g, port_op_req *entry, const uint32_t *ports, uint32_t count, int *last_rc) {
  for (uint32_t i = 0; i < count; ++i) {
    // A port outside the controller is skipped before its number is used, because q indexes both
    // the bitmap and the per-port queues.
    const uint32_t q = ports[i];
    if (!g.in_range(q)) {
      OPTICS_TRACE_ERROR("Associated port %u outside controller %d, skipped\n", q, (int)g.c);
      continue;
    }
    // The bitmap uses 64 ports per word: port 70 sets bit 6 of word 1. The shift needs the 64-bit
    // constant, since a plain int would not reach the upper bits.
    entry->asso_port_bm[q / 64] |= 1ull << (q % 64);
    port_op_req *ref = nullptr;
    const int rc = optics_ref_op_create(entry, &ref);
    // The caller sees the result of the last port handled. If all ports were skipped, last_rc
    // keeps the value the caller put there.
    if (last_rc != nullptr) *last_rc = rc;
    if (rc == 0) add_pending_op_req_to_per_port_list((uint32_t)g.k, q, g.c, ref);
  }
}

// One delete entry per interface handle (the port record holds at most OPTICS_MAX_IFH).
struct DelEntry {
  // The interface handle, the breakout type to report for it and the port that owns it.
  // build_delete() spreads these three over the parallel arrays of the request.
  uint32_t ifh, bo, port;
};
// Starting at from = 1 keeps the port's first interface and deletes the others. bo_first applies
// to handle 0 only, so with from = 1 it has no effect and the entries get bo_rest.
void add_handles(std::vector<DelEntry> &v, const optics_ctx *p, uint32_t from, uint32_t bo_first, uint32_t bo_rest,
                 uint32_t mode) {
  // The count is capped at the array size, so a record with a larger count cannot make the loop
  // read past ifhandles.
  const uint32_t n = p->ifh_count < OPTICS_MAX_IFH ? p->ifh_count : OPTICS_MAX_IFH;
  for (uint32_t i = from; i < n; ++i) {
    OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x\n", (int)mode, (int)p->port, p->ifhandles[i]);
    v.push_back(DelEntry{p->ifhandles[i], i == 0 ? bo_first : bo_rest, p->port});
  }
}

// A delete request sized by its entries, never below the size the change expects.
optics_driver_controller_delete_type *build_delete(const Group &g, const std::vector<DelEntry> &v, uint32_t size) {
  // The larger of the two numbers is allocated, so the array writes below stay within the request.
  // With size 9 and 3 entries, 9 slots are allocated and bulk_count becomes 3; with 12 entries, 12
  // slots are allocated.
  const uint32_t n = (uint32_t)v.size() > size ? (uint32_t)v.size() : size;
  optics_driver_controller_delete_type *d = optics_delete_req_alloc(n);
  if (d == nullptr) return nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    OPTICS_TRACE("Added ifhandle 0x%x to del_ptr\n", v[i].ifh);
    d->ifhandle_array[i] = v[i].ifh;
    d->brkt_delete_type[i] = v[i].bo;
    d->slot_num_optics_delete_type[i] = g.card->slot;
    d->controller_num_optics_delete_type[i] = g.c;
    d->optics_num_optics_delete_type[i] = v[i].port;
  }
  // bulk_count gives the filled entries, not the capacity, and is 0 when the ports had no handles.
  // The request is still returned in that case, and the caller owns it until it is queued.
  d->bulk_count = (int32_t)v.size();
  OPTICS_TRACE("Delete cnt is %d\n", (int)d->bulk_count);
  return d;
}

// The speed a port runs at in its group: the platform's port speed, or the port's default speed where the card
// refuses it.
uint32_t port_speed(const Group &g, optics_ctx *p) {
  uint32_t speed = optics_get_port_speed(g.card->board_type, p);
  auto supported = optics_pd_card_op_speed_supported(g.card->card_ops);
  // A return of 0 from the hook means the card refuses this speed. Without a support hook the
  // platform speed stands, and without a default-speed hook even a refused speed is returned as it
  // is.
  if (supported != nullptr && supported(g.key, p->port, speed, g.card->slot) == 0) {
    if (auto get_default = optics_pd_port_op_get_default_speed(p->pd_port_ops)) (void)get_default(g.key, p->port, &speed);
  }
  return speed;
}

// Update entry i: the port's first handle in controller state 1, at its speed or at speed 0 (speed-none byte set).
void fill_update(const Group &g, optics_driver_controller_update_type *u, uint32_t i, optics_ctx *p, bool at_speed) {
  // The handle, port, controller, slot and capabilities in the parallel arrays must share index i,
  // because the request ties them together by position alone.
  u->ifhandle_array[i] = p->ifhandles[0];
  u->controller_state_array[i] = 1;
  u->controller_num_optics_update_type[i] = g.c;
  u->optics_num_optics_update_type[i] = p->port;
  u->slot_num_optics_update_type[i] = g.card->slot;
  vexl_optics_icpe_intf_capabilities_data &caps = u->capabilities_array[i];
  if (optics_fill_port_hw_status(p, &caps, 1) != 0)
    OPTICS_TRACE_ERROR("Failed to populate capabilities array during port change for port %d\n", (int)p->port);
  // The speed is written after the hardware status has been filled in, so the value chosen here is
  // the one that stands. It is also written when that fill failed, as the failure is only traced.
  vexl_optics_icpe_intf_capabilities_data_set_speed(&caps, at_speed ? port_speed(g, p) : 0);
  if (!at_speed) {
    caps.f112 = 1;  // speed none
    // The presence bit goes together with the value, so that the optional field is marked as set
    // in the message.
    vexl_set(caps.vexl_present, vexl_optics_icpe_intf_capabilities_data__bit_f112);
  }
}

uint32_t ports_in_mode(const Group &g, uint32_t start, uint32_t mode, uint32_t selector) {
  // Without a platform hook the group counts as two ports. The selector is passed through
  // untouched; callers choose it from the old mode, or pass 0 when coming from mode 1.
  auto count = optics_pd_card_op_port_mode_port_count(g.card->card_ops);
  return count != nullptr ? count(g.key, start, mode, selector) : 2;
}

// ---- The general change ----

class Change {
 public:
  // One object handles one change. run() picks the path; the general path lets build() write the
  // new mode to the records and prepare a request, which send() then queues. The group and the
  // origin are held by reference, so both must outlive the object.
  Change(const Group &g, uint32_t start, uint32_t end, uint32_t new_mode, uint32_t old_mode, const Origin &o)
      : g_(g), s_(start), e_(end), new_(new_mode), old_(old_mode), o_(o) {}
  // send() clears each pointer before it queues the request, so only a request that was built but
  // not queued is freed here. Copying is disabled because two objects would free the same
  // requests.
  ~Change() {
    optics_free_delete_req(del_);
    optics_free_update_req(upd_);
  }
  Change(const Change &) = delete;
  Change &operator=(const Change &) = delete;

  int run();

 private:
  // Port numbers computed from the start port can run past the controller, so the range is tested
  // here and a stray port is traced instead of written. The callers can then loop without their
  // own test.
  void set_mode(uint32_t p) {
    if (g_.in_range(p)) g_.port(p)->port_mode = new_;
    else OPTICS_TRACE_ERROR("Port %u outside controller %d keeps its mode\n", p, (int)g_.c);
  }
  void record_only();
  void coherent_reset();
  void build();
  void from_forty_hundred();
  void updates(const std::vector<std::pair<uint32_t, bool>> &ports, uint32_t size);
  void sub_intf_delete(bool with_first, uint32_t size);
  void deletes(const std::vector<DelEntry> &v, uint32_t size);
  int send();
  int serdes_sharing();
  int serdes_port(uint32_t p, uint32_t carried, bool *stop);

  const Group &g_;
  uint32_t s_, e_, new_, old_;
  const Origin &o_;
  // Number of ports the change covers. It stays 2 unless build() asks the platform, and send()
  // uses it to choose the ports for the mismatch alarm.
  uint32_t n_ = 2;
  // Both requests are owned by this object until send() queues them. build() prepares at most one
  // of the two for a given old mode.
  optics_driver_controller_delete_type *del_ = nullptr;
  optics_driver_controller_update_type *upd_ = nullptr;
};

void Change::record_only() {
  // With one or two ports, start and end are the whole group; for a single port the same record is
  // simply written twice.
  if (e_ < s_ + 2) {
    set_mode(s_);
    set_mode(e_);
  } else if (new_ == OPTICS_PORTMODE_3x100 || new_ == OPTICS_PORTMODE_4x100) {
    // The 3x100 and 4x100 modes mark the full range, so ports 4 to 7 all change. In other modes a
    // range this long changes only ports 4 and 5, and the rest keep their mode.
    for (uint32_t p = s_; p <= e_; ++p) set_mode(p);
  } else {
    set_mode(s_);
    set_mode(s_ + 1);
  }
}

void Change::coherent_reset() {
  // The reset applies to a move between mode 1 and one of the modes 3, 8, 9 and 10, in either
  // direction. The upper bound covers the whole bracket: a move from 1 to 12 passes new_ >= 8 but
  // fails new_ <= 10, so nothing is reset.
  const bool mode_1_peer = old_ == 1 ? (new_ == 3 || new_ >= 8) && new_ <= 10 : false;
  const bool to_1 = new_ == 1 && (old_ == 3 || (old_ >= 8 && old_ <= 10));
  if (!mode_1_peer && !to_1) return;
  // The structure starts zeroed and only the validity flags are raised, so the merge receives an
  // admin state of zero for each coherent client and sees no other field marked by this code.
  optics_shmem_data upd{};
  for (uint32_t i = 0; i < OPTICS_COH_CLIENTS; ++i) upd.is_valid_client_admin_state[i] = 1;
  optics_coh_hw_data_merge(g_.c, g_.port(s_), &upd);
}

void Change::updates(const std::vector<std::pair<uint32_t, bool>> &ports, uint32_t size) {
  upd_ = optics_update_req_alloc(size);
  if (upd_ == nullptr) return;
  uint32_t i = 0;
  for (const auto &[p, at_speed] : ports) {
    // A port outside the controller takes no slot, since i advances only for ports that are
    // filled. The entries stay contiguous, and bulk_count may end below the allocated size.
    if (!g_.in_range(p)) continue;
    fill_update(g_, upd_, i++, g_.port(p), at_speed);
  }
  upd_->bulk_count = (int32_t)i;
}

void Change::deletes(const std::vector<DelEntry> &v, uint32_t size) {
  del_ = build_delete(g_, v, size);
  if (del_ == nullptr) OPTICS_TRACE_ERROR("Failed to %d allocate deletes\n", (int)size);
}

void Change::from_forty_hundred() {
  // For modes 2, 3, 8, 9 and 10 the first port keeps its interface, and the ports behind it are
  // updated to speed none rather than deleted. Modes 9 and 10 ask the platform for the port count;
  // the others use 2.
  if (new_ == 2 || new_ == 3 || (new_ >= 8 && new_ <= 10)) {
    n_ = new_ == 9 || new_ == 10 ? ports_in_mode(g_, s_, new_, 0) : 2;
    set_mode(s_);
    OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x\n", (int)new_, (int)s_, g_.port(s_)->ifhandles[0]);
    // With a single port in the mode no follower needs an update. The first port's mode has been
    // recorded, and send() will find no request.
    if (n_ < 2) return;
    std::vector<std::pair<uint32_t, bool>> ports;
    // The sum is formed in 64 bits so that it cannot wrap back into the valid range. With start
    // port 8 and n_ = 4, ports 9, 10 and 11 are collected.
    for (uint32_t i = 1; i < n_ && g_.in_range((uint64_t)s_ + i); ++i) {
      set_mode(s_ + i);
      ports.emplace_back(s_ + i, false);
      // Only the last port of the group is flagged, port 11 in the case of start 8 and four ports.
      // Mode 2 leaves the flag alone.
      if (i == n_ - 1 && new_ != 2) g_.port(s_ + i)->end_of_group = 1;
    }
    updates(ports, n_ - 1);
    return;
  }
  std::vector<DelEntry> v;
  // Any other new mode deletes the first interface of each port in the range. A port without
  // interfaces takes the new mode but adds no entry, because its first handle would not be valid.
  for (uint32_t p = s_; p <= e_; ++p) {
    set_mode(p);
    OPTICS_TRACE("Processing port_mode %d for port %d\n", (int)new_, (int)p);
    optics_ctx *q = g_.port(p);
    if (q->ifh_count != 0) v.push_back(DelEntry{q->ifhandles[0], 0, p});
  }
  deletes(v, 2);
}

// Leaves a mode whose interfaces hang on the start port. With with_first false, handle 0 survives
// and only the handles after it are deleted; with true, all of them go. The size is a minimum
// capacity only.
void Change::sub_intf_delete(bool with_first, uint32_t size) {
  optics_ctx *sp = g_.port(s_);
  set_mode(s_);
  OPTICS_TRACE("Processing port_mode %d  for port %d ifhcount %d ifhdl 0x%x\n", (int)new_, (int)s_,
               (int)sp->ifh_count, sp->ifhandles[0]);
  std::vector<DelEntry> v;
  add_handles(v, sp, with_first ? 0 : 1, 0, 0, new_);
  set_mode(e_);
  // Old modes 9 and 10 can span more ports than start and end, so the ports between must take the
  // new mode as well. The count is kept in n_, which also widens the alarm check in send().
  if (old_ == 9 || old_ == 10) {
    n_ = ports_in_mode(g_, s_, new_, old_ == 10 ? 9 : 12);
    for (uint32_t i = 1; n_ >= 2 && i < n_; ++i) set_mode(s_ + i);
  }
  deletes(v, size);
}

void Change::build() {
  // The old mode decides what has to be removed or updated; the new mode matters only for old
  // modes 0, 1 and 13 and for platform port counts. A case that prepares nothing leaves both
  // pointers null, which send() handles.
  switch (old_) {
    case 1: from_forty_hundred(); break;
    // The start port gets a real speed again through an update of its first interface, so there is
    // nothing to delete. The second port only has its record changed.
    case 2:
      set_mode(s_);
      set_mode(s_ + 1);
      updates({{s_, true}}, 1);
      break;
    case 3: sub_intf_delete(false, 2); break;
    case 4: {
      n_ = ports_in_mode(g_, s_, new_, 8);
      std::vector<DelEntry> v;
      // If the platform counts one port for the new mode, only the start port loses its
      // interfaces; otherwise the whole range does. The first handle is reported with breakout
      // type 0 and the later ones as 2x100.
      const uint32_t last = n_ == 1 ? s_ : e_;
      for (uint32_t p = s_; p <= last; ++p) {
        set_mode(p);
        add_handles(v, g_.port(p), 0, 0, OPTICS_BO_2X100, new_);
      }
      // This matters when n_ is 1: the loop then stops at the start port, and the end port would
      // otherwise keep the old mode.
      set_mode(e_);
      // Three slots per port are reserved, so n_ = 2 asks for 6; build_delete() enlarges this if
      // the ports hold more handles.
      deletes(v, 3 * n_);
      break;
    }
    case 5: case 6: sub_intf_delete(true, 5); break;
    case 8: sub_intf_delete(false, 1); break;
    case 9: sub_intf_delete(false, 3); break;
    case 10: sub_intf_delete(false, 4); break;
    case 12:
      set_mode(s_);
      set_mode(s_ + 1);
      updates({{s_, true}}, 2);
      break;
    case 13:
      // Only the move to 50G is handled. It is the second port that goes to speed none here, while
      // the start port keeps its interface untouched.
      if (new_ != OPTICS_PORTMODE_50G) break;
      set_mode(s_);
      set_mode(s_ + 1);
      updates({{s_ + 1, false}}, 1);
      break;
    case 0:
      if (new_ != OPTICS_PORTMODE_4x10 && new_ != OPTICS_PORTMODE_4x25) break;
      {
        const uint32_t bo = new_ == OPTICS_PORTMODE_4x10 ? OPTICS_BO_4X10 : OPTICS_BO_4X25;
        std::vector<DelEntry> v;
        // Only the two end ports are handled, not the ports between them. The first interface of
        // each is reported with the breakout type of the new mode, and a port without interfaces
        // only has its mode recorded.
        for (uint32_t p : {s_, e_}) {
          set_mode(p);
          optics_ctx *q = g_.port(p);
          if (q->ifh_count != 0) v.push_back(DelEntry{q->ifhandles[0], bo, p});
        }
        deletes(v, 2);
      }
      break;
    case 11:
      // Nothing would fill its update: no request, nothing changes.
      OPTICS_TRACE("start_port %d end_port %d: old mode 11 without serdes sharing, no request\n", (int)s_, (int)e_);
      break;
    default: break;
  }
}

int Change::send() {
  OPTICS_TRACE("Port mode forstart_port %d end_port %d controller %d new_port_mode %d old_port_mode %d del_ptr: %s "
               "update_ptr %s num_of_ports_for_port_mode %d\n",
               (int)s_, (int)e_, (int)g_.c, (int)new_, (int)old_, del_ != nullptr ? "EXIST" : "NULL",
               upd_ != nullptr ? "EXIST" : "NULL", (int)n_);
  // With no request prepared the platform is not told here and no alarm is checked. A group that
  // had no mode before may still have sharing ports to remove, which the sharing delete handles,
  // including its own calls to the platform.
  if (del_ == nullptr && upd_ == nullptr) {
    if (old_ == OPTICS_PORTMODE_NONE)
      return optics_port_mode_sharing_delete((uint32_t)g_.k, s_, e_, new_, o_.item, o_.rec, g_.c);
    return 0;
  }
  const uint32_t ev = o_.event();
  // The platform hears of the new mode before the request is queued, for the full range of the
  // change. A refusal is traced inside tell_platform() and does not hold back the request.
  for (uint32_t p = s_; p <= e_; ++p) tell_platform(g_, p, new_, s_, e_, old_, ev);
  if (auto emp = optics_pd_card_op_emp_data_update(g_.card->card_ops)) {
    if (emp(g_.key, s_, g_.port(s_)->an_info) != 0)
      OPTICS_TRACE_ERROR("Failed to get updated emp data for port %d\n", (int)s_);
  }
  uint32_t rc = 0;
  if (del_ != nullptr) {
    carry(del_, o_, OP_TYPE_PORT_MODE_CHG);
    del_->is_port_mode_chg = 1;
    // Ownership moves to the queue with this call. The member is cleared first so that the
    // destructor cannot free a request that the queue now holds.
    optics_driver_controller_delete_type *d = del_;
    del_ = nullptr;
    rc = add_delete_req_to_list(d, nullptr, 0);
  }
  if (upd_ != nullptr) {
    optics_driver_controller_update_type *u = upd_;
    upd_ = nullptr;
    u->state_valid = 1;
    u->capabilities_valid = 1;
    u->intf_type = kIntfTypeOptics;
    u->rollback_flag = o_.rollback();
    u->is_port_mode_chg = 1;
    u->op_type = o_.as_insertion() ? OP_TYPE_OIR : OP_TYPE_PORT_MODE_CHG;
    // As with carry(), the batch handles are attached only when the change is not handled as an
    // insertion.
    if (!o_.as_insertion()) {
      u->verify_info = o_.item;
      u->sysdb_info = o_.rec;
    }
    rc = add_update_req_to_list(u);
  }
  // The module speeds of the group's own ports settle the mismatch alarm.
  const uint32_t last = n_ < 3 ? e_ : s_ + n_ - 1;
  for (uint32_t p = s_; p <= last; ++p) {
    // With fewer than three ports only the two end ports are checked, even if the range is wider:
    // for start 4, end 7 and n_ = 2 these are ports 4 and 7. With n_ = 4 all ports from 4 to 7 are
    // checked.
    if (n_ < 3 && p != s_ && p != e_) continue;
    if (!g_.in_range(p) || !present(g_.port(p))) continue;
    optics_ctx *q = g_.port(p);
    // If the platform has no speed hook, the alarm check runs with speed 0.
    uint32_t speed = 0;
    if (auto get = optics_pd_port_op_get_optics_speed(q->pd_port_ops)) (void)get(g_.key, p, &speed);
    optics_port_mode_mismatch_alarm(q, speed);
  }
  return (int)rc;
}

// Handles one port that leaves a 400G mode: it records the mode, tells the platform, removes the
// port's own interface if its speed is no longer supported, and queues the creation of the sharing
// ports. carried is the result of the ports before it; setting stop ends the loop in
// serdes_sharing().
int Change::serdes_port(uint32_t p, uint32_t carried, bool *stop) {
  optics_ctx *pp = g_.port(p);
  pp->port_mode = new_;
  uint32_t *list = nullptr;
  uint32_t count = 0;
  if (auto sharing = optics_pd_port_op_serdes_sharing_ports(pp->pd_port_ops)) {
    const int rc = sharing(g_.key, p, &list, &count);
    if (rc != 0) {
      OPTICS_TRACE_ERROR("%d/%d/%d: Failed to get serdes sharing ports. rc 0x%x\n", (int)g_.card->slot, (int)g_.c,
                         (int)p, (unsigned)rc);
      // The platform's list is released with free() on the failure path too. Resetting list and
      // count then makes the port go on as one without sharing ports, so the query error does not
      // fail the change.
      free(list);
      list = nullptr;
      count = 0;
    }
  }
  std::vector<uint32_t> share;
  for (uint32_t i = 0; list != nullptr && i < count; ++i) {
    if (g_.in_range(list[i])) share.push_back(list[i]);
    else OPTICS_TRACE_ERROR("Serdes sharing port %u of port %d outside controller %d, skipped\n", list[i], (int)p, (int)g_.c);
  }
  free(list);
  tell_platform(g_, p, new_, s_, e_, old_, o_.event());
  OPTICS_TRACE("%d/%d/%d: if_speed: %d speed %d ifh_count %d state %d breakout_type %d num_ports_to_create %d\n",
               (int)g_.card->slot, (int)g_.c, (int)p, (int)pp->if_speed, (int)pp->speed, (int)pp->ifh_count,
               (int)pp->state, (int)pp->bo_type, (int)share.size());
  // The platform's mode configuration is run only when the old mode is the non-strict 400G mode.
  // It is shared by the standby and the active path so that both program the port under the same
  // condition.
  auto mode_config = [&](optics_ctx *q) {
    auto cfg = optics_pd_port_op_port_mode_config(q->pd_port_ops);
    if (old_ != OPTICS_PORTMODE_400G_NON_STRICT || cfg == nullptr) return;
    const int rc = cfg(g_.key, q->port, q->bo_type, g_.card);
    if (rc != 0) OPTICS_TRACE_ERROR("Ctrl %d Port %d: Port BO %d failed, 0x%x\n", (int)g_.c, (int)q->port, (int)q->bo_type, (unsigned)rc);
  };
  // A standby only brings its records and the platform in line. It queues no delete or create and
  // asks for no power, so the result so far is passed on unchanged.
  if (standby()) {
    for (uint32_t q : share) {
      optics_ctx *qp = g_.port(q);
      qp->port_mode = new_;
      qp->deleted_in_mode = 0;
      OPTICS_TRACE("port %d ,optics bo %d , port_mode %d\n", (int)q, (int)qp->bo_type, (int)qp->port_mode);
      if (old_ == OPTICS_PORTMODE_400G_NON_STRICT)
        OPTICS_TRACE("port %d ,optics BO %d, port_mode %d, PHY _port_mode_config()\n", (int)q, (int)qp->bo_type,
                     (int)qp->port_mode);
      mode_config(qp);
    }
    return (int)carried;
  }
  uint32_t result = carried;
  auto supported = optics_pd_card_op_speed_supported(g_.card->card_ops);
  if (supported != nullptr && supported(g_.key, p, pp->speed, g_.card->slot) == 0) {
    // The recorded default speed is the starting value, and the platform's own default replaces it
    // if there is a hook.
    uint32_t to = pp->default_speed;
    if (auto get_default = optics_pd_port_op_get_default_speed(pp->pd_port_ops)) (void)get_default(g_.key, p, &to);
    if (pp->restart_rec != nullptr) {
      // The restart data is saved before the delete, so a restart in between finds both speeds.
      // With a move from 400000000 to 100000000 it holds that pair during the delete, and
      // 100000000 twice once the delete has been accepted.
      pp->restart_rec->old_speed = pp->speed;
      pp->restart_rec->new_speed = to;
      (void)optics_chkpt_save_port_restart_data(pp);
    }
    // optics_port_intf_delete() stamps the port's breakout type on each entry, so it has to be
    // cleared before that call.
    pp->bo_type = 0;
    // The batch handles belong to one request. If sharing ports follow, the create request below
    // carries them and the delete goes without; if none follow, the delete is the last request and
    // takes them itself.
    const bool alone = share.empty();
    const int rc = optics_port_intf_delete((uint32_t)g_.k, g_.c, p, share.data(), (uint32_t)share.size(),
                                           alone ? o_.item : nullptr, alone ? o_.rec : nullptr);
    result = combine(carried, (uint32_t)rc);
    // Suspend is not a failure here, so the work goes on with the sharing ports. A real error
    // stops the loop before anything is created, and the restart data keeps the differing old and
    // new speeds.
    if (failed(result)) {
      OPTICS_TRACE_ERROR("Controller delete failed for port %d, err %u\n", (int)p, result);
      *stop = true;
      return (int)result;
    }
    if (pp->restart_rec != nullptr) {
      pp->restart_rec->old_speed = pp->restart_rec->new_speed;
      (void)optics_chkpt_save_port_restart_data(pp);
    }
  }
  if (g_.ctrl->power_budget_feature_enabled != 0) {
    // The three vectors are parallel and lead to one request for all ports. A port is left out if
    // it already has a grant, if the budget check returns non-zero, or if its module fits within
    // the default draw.
    std::vector<uint32_t> ctrls, ports, pcts;
    for (uint32_t q : share) {
      optics_ctx *qp = g_.port(q);
      if (granted(qp) || optics_power_budget_check((uint32_t)g_.k, g_.c, q) != 0 ||
          optics::module_power(*qp) <= optics_port_get_power_draw(qp))
        continue;
      OPTICS_TRACE("Adding port %d with power %d to power budget request\n", (int)q, (int)optics::module_power(*qp));
      ctrls.push_back(g_.c);
      ports.push_back(q);
      pcts.push_back(extra_power(g_, qp));
    }
    if (!ports.empty())
      (void)optics_pwr_budget_request(g_.card->slot, (uint32_t)g_.k, ctrls.data(), ports.data(), pcts.data(),
                                      (uint32_t)ports.size());
  }
  // No sharing port means nothing to create, so the result of the delete, or the carried one,
  // stands.
  if (share.empty()) return (int)result;
  OPTICS_TRACE("Port %d num_ports_to_create %d\n", (int)p, (int)share.size());
  optics_driver_controller_create_type *cr = optics_create_req_alloc(2 * (uint32_t)share.size(), g_.c);
  if (cr == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller create\n");
    *stop = true;
    return CERR_POSIX_ENOMEM;
  }
  cr->intf_type = kIntfTypeOptics;
  uint32_t i = 0;
  for (uint32_t q : share) {
    optics_ctx *qp = g_.port(q);
    qp->port_mode = new_;
    // The port is coming back, so the mark that it was removed by a port mode is cleared along
    // with the mode change.
    qp->deleted_in_mode = 0;
    (void)optics_fill_port_capabilities(cr, i++, qp, 0, OP_TYPE_PORT_MODE_CHG, g_.c);
    mode_config(qp);
  }
  cr->bulk_count = (int32_t)i;
  cr->verify_info = o_.item;
  cr->sysdb_info = o_.rec;
  cr->rollback_flag = o_.rollback();
  uint32_t rc = add_create_req_to_list(cr, 0);
  // Queueing only starts the creation. Turning 0 into the suspend result tells the caller that the
  // change is still pending rather than finished.
  if (rc == 0) {
    OPTICS_TRACE("Create Deleted Ports: Override sysdb rc to suspend\n");
    rc = kSuspend;
  }
  return (int)rc;
}

int Change::serdes_sharing() {
  OPTICS_TRACE("card idx %d start port %d end port %d new mode %d old mode %d ctrl %d\n", g_.k, (int)s_, (int)e_,
               (int)new_, (int)old_, (int)g_.c);
  // An empty range is reported as success without touching a record.
  if (e_ < s_) return 0;
  uint32_t result = 0;
  for (uint32_t p = s_; p <= e_; ++p) {
    bool stop = false;
    result = (uint32_t)serdes_port(p, result, &stop);
    if (stop) break;
  }
  return (int)result;
}

// Chooses between three paths: records only, the serdes-sharing change, or build() followed by
// send(). The order of the tests matters, since the later paths queue requests and rely on port
// records that the first path does not need.
int Change::run() {
  const uint32_t ev = o_.event();
  // A modify event, or an adapter that is not there, must not lead to update requests for the
  // group. This test comes before the comparison of the modes, so the records are written even
  // when old and new mode are equal.
  if (ev == SYSDB_EVENT_MODIFY || optics_pm::adapter_absent(g_)) {
    record_only();
    OPTICS_TRACE("Port mode for start_port %d end_port %d controller %d new_port_mode %d old_port_mode %d whichevent "
                 "0x%x options 0x%x. %s case\n",
                 (int)s_, (int)e_, (int)g_.c, (int)new_, (int)old_, ev, o_.options(), g_.c != 0 ? "MPA" : "SET");
    if (old_ == OPTICS_PORTMODE_NONE)
      return optics_port_mode_sharing_delete((uint32_t)g_.k, s_, e_, new_, o_.item, o_.rec, g_.c);
    return 0;
  }
  if (new_ == old_) return 0;
  OPTICS_TRACE("Port mode for start_port %d end_port %d controller %d new_port_mode %d old_port_mode %d whichevent "
               "0x%x options 0x%x. %s case\n",
               (int)s_, (int)e_, (int)g_.c, (int)new_, (int)old_, ev, o_.options(), g_.c != 0 ? "MPA" : "SET");
  coherent_reset();
  // Only the two 400G modes have sharing ports to bring back, and only when the driver has the
  // feature on. With it off, these old modes go through build() like the others.
  if ((old_ == OPTICS_PORTMODE_400G || old_ == OPTICS_PORTMODE_400G_NON_STRICT) &&
      optics_get_driver_ctx()->serdes_sharing != 0)
    return serdes_sharing();
  build();
  return send();
}

// The sharing ports of p the platform names on the controller (others skipped); false when p has none to ask.
bool sharing_ports(const Group &g, uint32_t p, std::vector<uint32_t> &out) {
  // False covers both a missing hook and a failed query, while true may still come with an empty
  // list. Callers that need ports have to test the vector as well. The platform's list is freed on
  // both paths.
  auto sharing = optics_pd_port_op_serdes_sharing_ports(g.port(p)->pd_port_ops);
  if (sharing == nullptr) return false;
  uint32_t *list = nullptr;
  uint32_t count = 0;
  const int rc = sharing(g.key, p, &list, &count);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("%d/%d/%d: Failed to get serdes sharing ports. rc 0x%x\n", (int)g.card->slot, (int)g.c,
                       (int)p, (unsigned)rc);
    free(list);
    return false;
  }
  for (uint32_t i = 0; list != nullptr && i < count; ++i) {
    if (g.in_range(list[i])) out.push_back(list[i]);
    else OPTICS_TRACE_ERROR("Serdes sharing port %u of port %d outside controller %d, skipped\n", list[i], (int)p, (int)g.c);
  }
  free(list);
  return true;
}

// Whether p's module must change speed for the 400G non-strict mode.
bool non_strict_speed_change(const Group &g, optics_ctx *p, uint32_t *module_speed) {
  auto get = optics_pd_port_op_get_optics_speed(p->pd_port_ops);
  if (get == nullptr || get(g.key, p->port, module_speed) != 0) {
    OPTICS_TRACE_ERROR("Failed to read optics speed for port %d\n", (int)p->port);
    return false;
  }
  const uint32_t speed = *module_speed;
  // This module type needs the change whatever its speed is, so it is tested before the speed
  // comparison.
  if (p->optics_type == kModuleNonStrict) {
    OPTICS_TRACE("Ctrl %d Port %d Optics Speed %d, PORT_MODE_400G_NON_STRICT %d, need to delete ifspeed %d\n", (int)g.c,
                 (int)p->port, (int)speed, (int)OPTICS_PORTMODE_400G_NON_STRICT, (int)p->if_speed);
    return true;
  }
  // For other modules the speed must lie above the interface speed and not exceed 400G. With an
  // interface at 100000000, a module at 200000000 changes speed, one at 100000000 does not, and
  // one at 800000000 does not either.
  if (speed > kSpeed400G || speed <= p->if_speed) {
    OPTICS_TRACE("No Speed Change: Ctrl %d Port %d Optics Speed %d, BO type %d, ifspeed %d\n", (int)g.c, (int)p->port,
                 (int)speed, (int)p->bo_type, (int)p->if_speed);
    return false;
  }
  return true;
}

// The bulk delete of the sharing ports' interfaces (op type 7); p waits for it when it changes speed after.
uint32_t sharing_bulk_delete(const Group &g, optics_ctx *p, const std::vector<uint32_t> &share, const Origin &o,
                             bool speed_change) {
  if (share.empty()) {
    OPTICS_TRACE_ERROR("Bulk Intf: Invalid inputs. Port list %s, Num Ports %d\n", "Not NULL", 0);
    return CERR_POSIX_EINVAL;
  }
  std::vector<DelEntry> v;
  for (uint32_t q : share) {
    optics_ctx *qp = g.port(q);
    // The port's own breakout type is passed for the first and the later handles alike, so all
    // entries of a port are reported the same way.
    add_handles(v, qp, 0, qp->bo_type, qp->bo_type, qp->port_mode);
    if (g.ctrl->power_budget_feature_enabled != 0) give_power_back(g, qp);
  }
  optics_driver_controller_delete_type *d = build_delete(g, v, kSharingDeleteSize * (uint32_t)share.size());
  if (d == nullptr) {
    OPTICS_TRACE_ERROR("Bulk Intf Delete: Failed to allocate controller\n");
    return CERR_POSIX_EINVAL;
  }
  carry(d, o, OP_TYPE_DELETE_ASSO_PORT);
  if (speed_change) {
    // p's own speed change carries the batch instead.
    d->verify_info = nullptr;
    d->sysdb_info = nullptr;
  }
  port_op_req *entry = nullptr;
  const uint32_t rc = add_delete_req_to_list(d, &entry, 0);
  // The delete covers the sharing ports, not p itself. The reference entry on p's own queue lets
  // its speed change, which is queued afterwards, wait until this delete is done. A request that
  // returned no entry cannot be waited for.
  if (speed_change && entry != nullptr) {
    const uint32_t self = p->port;
    int ref_rc = 0;
    associate(g, entry, &self, 1, &ref_rc);
    OPTICS_TRACE("Success Enqueue Bulk Delete, and associate port %d. rc 0x%x\n", (int)self, (unsigned)ref_rc);
  } else {
    OPTICS_TRACE("Success Enqueue Bulk Delete\n");
  }
  return rc;
}

// p changes speed: its restart data keeps the old and new speed around the re-creation or delete.
uint32_t sharing_speed_change(const Group &g, optics_ctx *p, uint32_t module_speed, const Origin &o) {
  // The data is saved before the request, so that both speeds are on record while the change is
  // under way. The old speed follows the new one once the request has been made, whatever its
  // result.
  if (p->restart_rec != nullptr) {
    p->restart_rec->old_speed = p->speed;
    p->restart_rec->new_speed = module_speed;
    (void)optics_chkpt_save_port_restart_data(p);
  }
  int rc;
  // The module type decides what the port becomes: 2x100 types, a closed range of type values, and
  // the two 2x200 types get breakout interfaces, while for any other type the present interface is
  // deleted.
  if (p->optics_type >= QSFP_TYPE_DD_2X100G_SR4 && p->optics_type <= QSFP_TYPE_DD_2X100G_LR4) {
    OPTICS_TRACE("Creating 2x100 BO interface for port %d.  New speed: %d\n", (int)p->port, (int)module_speed);
    rc = optics_breakout_create((uint32_t)g.k, g.c, p->port, OPTICS_BO_2X100, o.item, o.rec, 1);
  } else if (p->optics_type == QSFP_TYPE_DD_PLATFORM_212 || p->optics_type == QSFP_TYPE_DD_PLATFORM_213) {
    OPTICS_TRACE("Creating 2x200 BO interface for port %d.  New speed: %d\n", (int)p->port, (int)module_speed);
    rc = optics_breakout_create((uint32_t)g.k, g.c, p->port, OPTICS_BO_2X200, o.item, o.rec, 1);
  } else {
    OPTICS_TRACE("Deleting interface for port %d.  New speed: %d\n", (int)p->port, (int)module_speed);
    rc = optics_port_intf_delete((uint32_t)g.k, g.c, p->port, nullptr, 0, o.item, o.rec);
  }
  uint32_t result = (uint32_t)rc;
  // An accepted request is only queued, so 0 is reported as suspend and the batch stays pending. A
  // suspend result passes through both tests unchanged.
  if (result == 0) {
    OPTICS_TRACE("Override sysdb rc to suspend\n");
    result = kSuspend;
  } else if (failed(result)) {
    OPTICS_TRACE_ERROR("Port %d Speed Change Oper failed, err 0x%x\n", (int)p->port, result);
  }
  if (p->restart_rec != nullptr) {
    p->restart_rec->old_speed = p->restart_rec->new_speed;
    (void)optics_chkpt_save_port_restart_data(p);
  }
  auto supported = optics_pd_card_op_speed_supported(g.card->card_ops);
  // Here a non-zero answer means that the card supports the module's speed. The fault is cleared
  // only if it is declared, so a port without alarm flags or without the fault causes no call.
  if (supported != nullptr && supported(g.key, p->port, module_speed, g.card->slot) != 0 && p->alarm_flags != nullptr &&
      p->alarm_flags[kFaultUnsupported].declared != 0) {
    const int frc = optics_pfm_declare_fault((uint32_t)g.k, g.c, kFaultUnsupported, "CLEAR", 0, p->port);
    OPTICS_TRACE("Cleared Unsupported optics fault. port %d. RC 0x%x\n", (int)p->port, (unsigned)frc);
  }
  return result;
}

// Opens the group and checks both end ports, so the callers can fetch these records right after
// it. On failure g must not be used; what names the caller in the trace.
bool open_group(Group &g, uint32_t card_idx, uint32_t ctrl_idx, uint32_t start, uint32_t end, const char *what) {
  if (g.open(card_idx, ctrl_idx) && g.in_range(start) && g.in_range(end)) return true;
  OPTICS_TRACE_ERROR("%s: card %u controller %u ports %u-%u not on the records\n", what, card_idx, ctrl_idx, start,
                     end);
  return false;
}

}  // namespace

extern "C" {

// Queues the delete of all interfaces of one port and lets the associated ports wait behind it.
// The result is that of the queueing, and may be the suspend result, so callers test it with
// failed(). A null port list or a count of 0 means that no other port waits.
int optics_port_intf_delete(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const uint32_t *asso_ports,
                            uint32_t asso_count, sysdb_vrfn_item_t *item, optics_port_mode_info *rec) {
  Group g;
  if (!open_group(g, card_idx, ctrl_idx, port, port, "optics_port_intf_delete")) return CERR_POSIX_EINVAL;
  optics_ctx *p = g.port(port);
  // While a removal is the port's last breakout operation, a second delete is refused. The
  // breakout type is cleared even so, so the record does not keep the old type.
  if (optics_get_last_breakout_op(card_idx, ctrl_idx, port) == kLastOpOirDelete) {
    p->bo_type = 0;
    OPTICS_TRACE_ERROR("Delete oir in progress for port %d. Cannot proceed with breakout delete\n", (int)port);
    return CERR_POSIX_EINVAL;
  }
  std::vector<DelEntry> v;
  const uint32_t n = p->ifh_count < OPTICS_MAX_IFH ? p->ifh_count : OPTICS_MAX_IFH;
  for (uint32_t i = 0; i < n; ++i) v.push_back(DelEntry{p->ifhandles[i], p->bo_type, port});
  optics_driver_controller_delete_type *d = build_delete(g, v, kPortIntfDeleteSize);
  if (d == nullptr) {
    OPTICS_TRACE_ERROR("Failed to %d allocate deletes\n", (int)kPortIntfDeleteSize);
    return CERR_POSIX_ENOMEM;
  }
  const Origin o{item, rec};
  d->intf_type = kIntfTypeOptics;
  d->op_type = OP_TYPE_PORT_MODE_CHG;
  d->rollback_flag = o.rollback();
  // The operation type stays a port-mode change even for an insertion, unlike in carry(); only the
  // batch handles are left out.
  if (!o.as_insertion()) {
    d->verify_info = item;
    d->sysdb_info = rec;
  }
  if (g.ctrl->power_budget_feature_enabled != 0) {
    // The grant for the old interfaces is handed back first, and only then is power asked for
    // again, so the port does not hold two shares of the budget.
    give_power_back(g, p);
    ask_power_again(g, p);
  }
  port_op_req *entry = nullptr;
  const uint32_t rc = add_delete_req_to_list(d, &entry, 1);
  // Waiting ports can be attached only after the queueing, since the queue entry they refer to is
  // created there.
  if (asso_ports != nullptr && asso_count != 0 && entry != nullptr) associate(g, entry, asso_ports, asso_count, nullptr);
  return (int)rc;
}

int optics_port_mode_change(uint32_t card_idx, uint32_t start_port, uint32_t end_port, uint32_t new_mode,
                            uint32_t old_mode, sysdb_vrfn_item_t *item, optics_port_mode_info *rec,
                            uint32_t ctrl_idx) {
  Group g;
  // The group must be open before the adapter can be tested, and the short-circuit keeps that
  // order. With the adapter absent, ports outside the controller are accepted, because that path
  // only writes records and set_mode() tests each port; the limit on end_port still holds.
  if (!g.open(card_idx, ctrl_idx) || end_port < start_port || end_port >= OPTICS_MAX_PORTS ||
      (!optics_pm::adapter_absent(g) && (!g.in_range(start_port) || !g.in_range(end_port)))) {
    OPTICS_TRACE_ERROR("optics_port_mode_change: card %u controller %u ports %u-%u not on the records\n", card_idx,
                       ctrl_idx, start_port, end_port);
    return CERR_POSIX_EINVAL;
  }
  const Origin o{item, rec};
  // The object lives until the end of this statement, so a request that run() did not queue is
  // freed before the function returns.
  return Change(g, start_port, end_port, new_mode, old_mode, o).run();
}

// Handles a mode in which the end port gives way to the start port. A set event deletes the end
// port's interfaces, a delete event creates its interface again, and a modify event only updates
// records and platform. The group is always opened on controller 0.
int optics_port_mode7_change(uint32_t card_idx, uint32_t start_port, uint32_t end_port, uint32_t new_mode,
                             uint32_t old_mode, sysdb_vrfn_item_t *item, optics_port_mode_info *rec) {
  Group g;
  if (!open_group(g, card_idx, 0, start_port, end_port, "optics_port_mode7_change")) return CERR_POSIX_EINVAL;
  optics_ctx *sp = g.port(start_port);
  optics_ctx *ep = g.port(end_port);
  const Origin o{item, rec};
  const uint32_t ev = o.event();
  auto tell = [&] {
    for (uint32_t p = start_port; p <= end_port; ++p) tell_platform(g, p, new_mode, start_port, end_port, old_mode, ev);
  };
  // Both records are saved to the checkpoint before any request goes out. The deleted mark is set
  // on the end port alone, as it is the one that loses its interface.
  auto record = [&](uint8_t deleted) {
    sp->port_mode = ep->port_mode = new_mode;
    ep->deleted_in_mode = deleted;
    (void)optics_chkpt_save_port(sp);
    (void)optics_chkpt_save_port(ep);
  };
  // Both ports must already have the mode. If only one has it, the change runs again in full and
  // brings the other in line.
  if (sp->port_mode == new_mode && ep->port_mode == new_mode) {
    OPTICS_TRACE("start_port %d start_port_portmode %d ,end port %d end_port_portmode %d,new_portmode %d  Skipping the "
                 "request\n",
                 (int)start_port, (int)sp->port_mode, (int)end_port, (int)ep->port_mode, (int)new_mode);
    return 0;
  }
  // The standby takes over the mode in its records only; it sends no request, does not call the
  // platform and saves no checkpoint.
  if (standby()) {
    sp->port_mode = ep->port_mode = new_mode;
    return 0;
  }
  if ((ev & SYSDB_EVENT_SET) != 0) {
    record(1);
    // With no interfaces and no operation pending on the end port there is nothing to delete, and
    // the platform can be told at once. A pending operation may still bring an interface, so the
    // delete is then issued even at a count of 0.
    if (ep->ifh_count == 0 && ep->op_list == nullptr) {
      OPTICS_TRACE("end_port %d: IFH count is ZERO. op_list: 0x%p ctrl init done: %d Skip delete\n", (int)end_port,
                   (void *)ep->op_list, (int)g.ctrl->init_done);
      tell();
      return 0;
    }
    OPTICS_TRACE("end_port %d: IFH count is %d\n", (int)end_port, (int)ep->ifh_count);
    const uint32_t release = g.ctrl->power_budget_feature_enabled != 0 && granted(ep) ? 1u : 0u;
    const int rc = optics_breakout_delete(card_idx, 0, end_port, start_port, OP_TYPE_DELETE_ASSO_PORT, item, rec,
                                          nullptr, release);
    // The end port is shut and its PHY disabled even if the delete was refused. The platform's
    // mode is changed only after the failure test, so a refused delete leaves it as it was.
    if (present(ep)) shut(g, ep, new_mode);
    phy_disable(g, ep);
    if (failed((uint32_t)rc)) return rc;
    tell();
    return rc;
  }
  if ((ev & SYSDB_EVENT_DELETE) != 0) {
    record(0);
    // The end port comes back into use, so its power is arranged before the create request is
    // queued.
    if (g.ctrl->power_budget_feature_enabled != 0) ask_power_again(g, ep);
    optics_driver_controller_create_type *cr = optics_create_req_alloc(1, 0);
    if (cr == nullptr) {
      OPTICS_TRACE_ERROR("Mem alloc failed for create ptr for port %d\n", (int)end_port);
      return CERR_POSIX_EINVAL;
    }
    (void)optics_fill_port_capabilities(cr, 0, ep, 0, OP_TYPE_PORT_MODE_CHG, 0);
    cr->bulk_count = 1;
    cr->verify_info = item;
    cr->sysdb_info = rec;
    cr->rollback_flag = o.rollback();
    OPTICS_TRACE("Creating port %d\n", (int)end_port);
    const uint32_t rc = add_create_req_to_list(cr, 0);
    // The platform is told only when the create was accepted or suspended, in the same way as for
    // the set event.
    if (failed(rc)) return (int)rc;
    tell();
    return (int)rc;
  }
  if ((ev & SYSDB_EVENT_MODIFY) != 0) {
    record(1);
    OPTICS_TRACE("start_port %d end_port %d new_port_mode %d old_port_mode %d whichevent 0x%x. SET event\n",
                 (int)start_port, (int)end_port, (int)new_mode, (int)old_mode, ev);
    tell();
    return 0;
  }
  OPTICS_TRACE_ERROR("start_port %d end_port %d new_port_mode %d old_port_mode %d whichevent 0x%x. Unsupported "
                     "event\n",
                     (int)start_port, (int)end_port, (int)new_mode, (int)old_mode, ev);
  return CERR_POSIX_EINVAL;
}

int optics_port_mode_sharing_delete(uint32_t card_idx, uint32_t start_port, uint32_t end_port, uint32_t new_mode,
                                    sysdb_vrfn_item_t *item, optics_port_mode_info *rec, uint32_t ctrl_idx) {
  // No new mode, or an empty range, leaves no sharing port to remove, and this counts as success.
  if (new_mode == OPTICS_PORTMODE_NONE || end_port < start_port) return 0;
  Group g;
  if (!open_group(g, card_idx, ctrl_idx, start_port, end_port, "optics_port_mode_sharing_delete"))
    return CERR_POSIX_EINVAL;
  const Origin o{item, rec};
  const uint32_t ev = o.event();
  OPTICS_TRACE("card idx %d start port %d end port %d new mode %d old mode %d ctrl %d\n", (int)card_idx,
               (int)start_port, (int)end_port, (int)new_mode, (int)g.port(start_port)->port_mode, (int)ctrl_idx);
  uint32_t result = 0;
  for (uint32_t port = start_port; port <= end_port; ++port) {
    optics_ctx *p = g.port(port);
    std::vector<uint32_t> share;
    bool speed_change = false;
    uint32_t module_speed = 0;
    // A port whose platform names no sharing port has nothing to delete (not a failure of the change).
    if (sharing_ports(g, port, share) && !share.empty()) {
      OPTICS_TRACE("Port %d num_ports_to_delete %d\n", (int)port, (int)share.size());
      // The sharing ports are marked before the initialisation test, so their records are right
      // even when no delete request can be made yet.
      for (uint32_t q : share) {
        g.port(q)->port_mode = new_mode;
        g.port(q)->deleted_in_mode = 1;
      }
      // Before the controller is initialised, or on a standby, no request is queued. The platform
      // still learns the mode, except for a modify event, and the loop goes on with the next port.
      if (!g.ctrl->init_done || standby()) {
        if (ev != SYSDB_EVENT_MODIFY) tell_platform(g, port, new_mode, start_port, end_port, p->port_mode, ev);
        p->port_mode = new_mode;
        OPTICS_TRACE("Port %d Ctrl Not Yet Init\n", (int)port);
        continue;
      }
      // The sharing ports are shut and their PHYs disabled before their interfaces are deleted. A
      // modify event leaves the hardware alone but still goes on to the bulk delete.
      if (ev != SYSDB_EVENT_MODIFY)
        for (uint32_t q : share) {
          if (present(g.port(q))) shut(g, g.port(q), new_mode);
          phy_disable(g, g.port(q));
        }
      if (new_mode == OPTICS_PORTMODE_400G_NON_STRICT && present(p))
        speed_change = non_strict_speed_change(g, p, &module_speed);
      result = sharing_bulk_delete(g, p, share, o, speed_change);
    }
    if (ev != SYSDB_EVENT_MODIFY) tell_platform(g, port, new_mode, start_port, end_port, p->port_mode, ev);
    // The record is changed only after the call above, because that call passes the port's present
    // mode as the old one.
    p->port_mode = new_mode;
    // This comes after the bulk delete, whose reference entry on this port makes the speed change
    // wait. It also carries the batch handles that the bulk delete left out.
    if (speed_change) result = sharing_speed_change(g, p, module_speed, o);
  }
  return (int)result;
}

}  // extern "C"
