// Port-mode changes after their first half: re-creation after a port-mode delete, the neighbours' follow-up and
// the removal of intermediate port-mode deletes.
#include "optics_queue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "optics_cfg_item.h"
#include "optics_coherent.h"
#include "optics_done_internal.h"
#include "optics_driver_lib.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_op_internal.h"
#include "optics_req_rec.h"

namespace {

using optics_done::G;
using optics_done::neighbour;

// Bounds the traced queue text: it starts with the 5 characters of "List:" and grows to at most
// 49, so up to 44 entries are shown.
constexpr size_t kQueueTextSize = 50;

// Breakouts for which a change to mode 1 asks the card how many ports are involved, and for which
// the last neighbour keeps its batch handles.
bool bo_keeps_main(uint32_t bo) {
  return bo == OPTICS_BO_GAUI_2X100 || bo == OPTICS_BO_4X100 || bo == OPTICS_BO_1X100 || bo == OPTICS_BO_3X100;
}

// The breakout a port re-created in port mode 3, 8, 9 or 10 receives, and the entries its request is given.
struct ModeBreakout {
  // entries is only the size the request is allocated with; recreate_breakout fills a single
  // element and sets bulk_count to 1.
  uint32_t mode, bo, entries;
};
constexpr ModeBreakout kModeBreakouts[] = {{3, OPTICS_BO_GAUI_2X100, 2},
                                           {8, OPTICS_BO_1X100, 1},
                                           {9, OPTICS_BO_3X100, 3},
                                           {10, OPTICS_BO_4X100, 4}};
// Null for a mode outside the table, in which case the caller creates no request.
const ModeBreakout *mode_breakout(uint32_t mode) {
  for (const ModeBreakout &m : kModeBreakouts)
    if (m.mode == mode) return &m;
  return nullptr;
}

// The card's port-mode port count, or `otherwise` when the card has no such operation.
uint32_t mode_port_count(const optics_card_ctx *card, uint32_t ctrl, uint32_t port, uint32_t mode, uint32_t bo,
                         uint32_t otherwise) {
  // The count comes from the card's own operation, so callers check the last port it implies, or
  // clamp it, before they index by it.
  auto count = optics_pd_card_op_port_mode_port_count(card->card_ops);
  return count != nullptr ? count(optics_done::key_of(card, ctrl), port, mode, bo) : otherwise;
}

void coh_and_inv(uint32_t ctrl, optics_ctx *p) {
  optics_coh_hwinfo_default_update(ctrl, p);
  optics_inv_register_fru((uint8_t)ctrl, p);
}

// ---- Follow-up of a completed port-mode request ----

class Followup {
 public:
  // Lives for one run only. Card, controller, port and batch handles are borrowed; the update
  // request is the only thing it owns.
  Followup(optics_card_ctx *card, uint32_t card_idx, Optics_Ctrl_ctx *ctrl, optics_ctx *p, uint32_t op_type,
           void *vi, void *si)
      : card_(card), k_(card_idx), ctrl_(ctrl), p_(p), op_type_(op_type), vi_(vi), si_(si) {}
  // Frees an update that was allocated but never queued, as on an early return. After queue_update
  // the member is null, because the queue has taken the request over.
  ~Followup() { optics_free_update_req(u_); }
  // A copy would hold the same update request, and both destructors would free it.
  Followup(const Followup &) = delete;
  Followup &operator=(const Followup &) = delete;

  void run();

 private:
  bool forty_hundred();
  bool port_before(uint32_t speed, bool led);
  bool port_after();
  void recreate_breakout();
  // One update entry for a neighbour running at `speed`.
  void fill(uint32_t i, optics_ctx *q, uint32_t speed, const char *fail_fmt);
  uint32_t neighbour_speed(optics_ctx *q);
  void queue_update();
  void clear_neighbour_handles(uint32_t n, uint32_t bo_before);

  optics_card_ctx *card_;
  uint32_t k_;
  Optics_Ctrl_ctx *ctrl_;
  optics_ctx *p_;
  uint32_t op_type_;
  void *vi_;
  void *si_;
  optics_driver_controller_update_type *u_ = nullptr;
};

// Picks the port's own speed. If the card reports it as unsupported, the port's default speed
// replaces it; a card without such a check gets the own speed as it is.
uint32_t Followup::neighbour_speed(optics_ctx *q) {
  uint32_t speed = optics_get_port_speed(card_->board_type, q);
  auto supported = optics_pd_card_op_speed_supported(card_->card_ops);
  if (supported != nullptr && supported(optics_done::key_of(card_, ctrl_->idx), q->port, speed, card_->slot) == 0) {
    if (auto get_default = optics_pd_port_op_get_default_speed(q->pd_port_ops))
      (void)get_default(optics_done::key_of(card_, ctrl_->idx), q->port, &speed);
  }
  return speed;
}

// Fills element i of the update and moves the port record to the new speed at once, before the
// update is carried out. Failed capabilities are only traced, and the element stays in the
// request.
void Followup::fill(uint32_t i, optics_ctx *q, uint32_t speed, const char *fail_fmt) {
  u_->ifhandle_array[i] = q->ifhandles[0];
  u_->controller_state_array[i] = 1;
  vexl_optics_icpe_intf_capabilities_data &caps = u_->capabilities_array[i];
  if (optics_fill_port_hw_status(q, &caps, 1) != 0) OPTICS_TRACE_ERROR(fail_fmt, (int)q->port);
  // Comes after the hardware status is read, so that the requested speed stands in the
  // capabilities and not whatever was filled in there.
  vexl_optics_icpe_intf_capabilities_data_set_speed(&caps, speed);
  u_->controller_num_optics_update_type[i] = ctrl_->idx;
  u_->optics_num_optics_update_type[i] = q->port;
  u_->slot_num_optics_update_type[i] = card_->slot;
  q->speed = q->if_speed = speed;
}

// Mode 1: the ports after the configured one take their own speed again.
bool Followup::forty_hundred() {
  const uint32_t port = p_->port;
  // Kept because bo_type is cleared below, while clear_neighbour_handles still has to know the
  // former breakout.
  const uint32_t bo_before = p_->bo_type;
  // The number of ports including the configured one, so 2 means a single neighbour.
  uint32_t n = 2;
  if (bo_keeps_main(bo_before)) n = mode_port_count(card_, ctrl_->idx, port, 1, bo_before, 2);
  OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x\n", 1, (int)port, p_->ifhandles[0]);
  // Checking the furthest port is enough for the direct indexing in the loop. With port 8 and n 4,
  // port 11 is checked and ports 9, 10 and 11 are used.
  if (n >= 2 && neighbour(ctrl_, (int64_t)port + n - 1, "optics_port_mode_change_handler") == nullptr) return false;
  p_->bo_type = 0;
  coh_and_inv(ctrl_->idx, p_);
  // With fewer than two ports no neighbour is left to update. The configured port's breakout has
  // been reset by then all the same.
  if (n < 2 || (u_ = optics_update_req_alloc(n)) == nullptr) return false;
  for (uint32_t i = 1; i < n; ++i) {
    optics_ctx *q = &ctrl_->optics[port + i];
    q->bo_type = 0;
    const uint32_t speed = neighbour_speed(q);
    OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x speed %d\n", 1, (int)q->port, q->ifhandles[0],
                 (int)speed);
    fill(i - 1, q, speed, "Failed to populate capabilities array during port_mode chg 40_100 for port %d\n");
    optics_check_port_speed_supported(k_, ctrl_->idx, port);
    coh_and_inv(ctrl_->idx, q);
  }
  // The configured port has no element of its own: n of 4 fills elements 0 to 2 and gives a
  // bulk_count of 3.
  u_->bulk_count = (int32_t)(n - 1);
  queue_update();
  // Only after queueing, because it looks for the neighbours' copies at the tails of their queues.
  clear_neighbour_handles(n, bo_before);
  return true;
}

// Modes 2 and 12: the port before the configured one runs at the given speed.
bool Followup::port_before(uint32_t speed, bool led) {
  OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x\n", (int)p_->port_mode, (int)p_->port - 1,
               p_->port > 0 ? ctrl_->optics[p_->port - 1].ifhandles[0] : 0u);
  // The signed 64-bit sum turns port 0 into -1, where unsigned arithmetic would wrap to a huge
  // port number.
  optics_ctx *q = neighbour(ctrl_, (int64_t)p_->port - 1, "optics_port_mode_change_handler");
  if (q == nullptr || (u_ = optics_update_req_alloc(1)) == nullptr) return false;
  fill(0, q, speed, "Failed to populate capabilities array during port_mode chg 400G for port %d\n");
  optics_check_port_speed_supported(k_, ctrl_->idx, q->port);
  coh_and_inv(ctrl_->idx, q);
  // Set for mode 2 only. The LED addressed is that of the configured port, not of the port before
  // it.
  if (led) {
    if (auto set_led = optics_pd_ctrl_op_set_led_status(ctrl_->pd_ctrl_ops)) {
      (void)set_led(card_->slot, p_->port, 0);
      OPTICS_TRACE("Set Led Status for slot %d ctrl %d port %d\n ", (int)card_->slot, (int)ctrl_->idx, (int)p_->port);
    }
  }
  u_->bulk_count = 1;
  queue_update();
  return true;
}

// Mode 13: the port after the configured one takes its own speed again.
bool Followup::port_after() {
  OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x\n", 13, (int)p_->port, p_->ifhandles[0]);
  coh_and_inv(ctrl_->idx, p_);
  optics_ctx *q = neighbour(ctrl_, (int64_t)p_->port + 1, "optics_port_mode_change_handler");
  if (q == nullptr || (u_ = optics_update_req_alloc(2)) == nullptr) return false;
  const uint32_t speed = neighbour_speed(q);
  OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x speed %d\n", 13, (int)q->port, q->ifhandles[0],
               (int)speed);
  fill(0, q, speed, "Failed to populate capabilities array during port_mode chg NONE for port %d\n");
  optics_check_port_speed_supported(k_, ctrl_->idx, p_->port);
  coh_and_inv(ctrl_->idx, q);
  // Room for two was allocated, but only the port after the configured one is filled in.
  u_->bulk_count = 1;
  queue_update();
  // A count of 2 covers just the port after the configured one. The breakout argument has no
  // effect here, since it is consulted in mode 1 only.
  clear_neighbour_handles(2, p_->bo_type);
  return true;
}

// Modes 3, 8, 9, 10: the breakout of the group's port is created again.
void Followup::recreate_breakout() {
  const uint32_t port = p_->port;
  const uint32_t mode = p_->port_mode;
  OPTICS_TRACE("Processing port_mode %d  for port %d ifhdl 0x%x\n", (int)mode, (int)port, p_->ifhandles[0]);
  // Set when the breakout has to be rebuilt for this port; at 0 the port's part ends here and
  // nothing is queued.
  if (p_->port_mode_recreate_bo == 0) {
    OPTICS_TRACE("Skip Port mode chng handling for port %d, mode %d\n", (int)port, (int)mode);
    return;
  }
  const uint32_t count = mode_port_count(card_, ctrl_->idx, port, mode, p_->bo_type, 0);
  // Finds the port that carries the group's breakout. A count of 3 or 4 means port 0, any other
  // count the port just before: port 5 with a count of 2 gives port 4.
  const int64_t r = count == 3 || count == 4 ? 0 : (int64_t)port - 1;
  optics_ctx *rp = neighbour(ctrl_, r, "optics_port_mode_change_handler");
  if (rp == nullptr) return;
  optics_driver_controller_create_type *n = nullptr;
  // The breakout follows the mode stored on the group's port, which need not be the configured
  // port's. With mode 10 it becomes OPTICS_BO_4X100, with room for 4 entries and one filled.
  if (const ModeBreakout *mb = mode_breakout(rp->port_mode)) {
    rp->bo_type = mb->bo;
    n = optics_create_req_alloc(mb->entries, ctrl_->idx);
    if (n != nullptr) {
      (void)optics_fill_port_capabilities(n, 0, rp, rp->bo_type, op_type_, ctrl_->idx);
      n->bulk_count = 1;
    }
  }
  coh_and_inv(ctrl_->idx, rp);
  optics_check_port_speed_supported(k_, ctrl_->idx, port);
  // Checked late on purpose: the group's port registers with the inventory and has its speed
  // checked even when no create follows.
  if (n == nullptr) return;
  // The create carries the batch handles onward, so the batch is settled when it completes.
  n->verify_info = vi_;
  n->sysdb_info = si_;
  (void)add_create_req_to_list(n, 0);
}

void Followup::queue_update() {
  u_->state_valid = 1;
  u_->capabilities_valid = 1;
  u_->verify_info = vi_;
  u_->sysdb_info = si_;
  u_->op_type = op_type_;
  u_->is_port_mode_chg = 0;
  optics_driver_controller_update_type *u = u_;
  // Cleared before the request is handed to the queue, so that the destructor does not free what
  // the queue now owns.
  u_ = nullptr;
  (void)add_update_req_to_list(u);
}

// The neighbours' queued copies of the request must not settle the batch: the configured port's copy does.
void Followup::clear_neighbour_handles(uint32_t n, uint32_t bo_before) {
  const uint32_t mode = p_->port_mode;
  // Applies to modes 1 and 13, the two whose update goes to the ports after the configured one.
  // Without any batch handle there is nothing to clear.
  if ((mode != 1 && mode != 13) || n < 2 || (vi_ == nullptr && si_ == nullptr)) return;
  for (uint32_t i = 1; i < n; ++i) {
    optics_ctx *q = neighbour(ctrl_, (int64_t)p_->port + i, "optics_port_mode_change_handler");
    if (q == nullptr) return;
    if (q->port_mode != 1 && q->port_mode != 13) continue;
    // After one of these breakouts the last neighbour keeps its handles. With port 8 and n 4,
    // ports 9 and 10 lose theirs and port 11 does not.
    if (i == n - 1 && mode == 1 && bo_keeps_main(bo_before)) continue;
    // The update was queued just before, so this port's copy is the last entry of its queue.
    port_op_req *tail = q->op_list;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    optics_driver_controller_update_type *u = tail != nullptr ? tail->update_req : nullptr;
    // One matching handle is enough to recognise the copy, and both are then cleared. Any other
    // request at the tail is left alone.
    if (u == nullptr || (u->verify_info != vi_ && u->sysdb_info != si_)) continue;
    u->verify_info = nullptr;
    u->sysdb_info = nullptr;
  }
}

// Chooses the neighbours' treatment by the port's current mode; modes not listed need none. The
// results are dropped, as a helper that returns false has queued no update.
void Followup::run() {
  switch (p_->port_mode) {
    case 1: (void)forty_hundred(); break;
    case 2: (void)port_before(400 * G, true); break;
    case 12: (void)port_before(50 * G, false); break;
    case 13: (void)port_after(); break;
    case 3: case 8: case 9: case 10: recreate_breakout(); break;
    default: break;
  }
}

// ---- Re-creation after a port-mode delete ----

struct Recreate {
  const optics_driver_controller_delete_type *r;
  int k = -1;
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  optics_ctx *p0 = nullptr;
  // Owned here until it is queued. Still null after a mode function has run, it means that there
  // is nothing to create.
  optics_driver_controller_create_type *n = nullptr;
  // Number of elements filled in so far. It becomes the request's bulk_count, which may be smaller
  // than the allocated size.
  uint32_t count = 0;
  optics_ctx *last = nullptr;    // L
  uint32_t last_ctrl = 0;        // cL
  uint32_t count_port = 0;       // q
  bool count_port_ok = true;

  bool alloc(uint32_t entries) {
    n = optics_create_req_alloc(entries, ctrl->idx);
    return n != nullptr;
  }
  // For modes in which all elements belong to one controller. mode_non_strict fills its elements
  // directly, since its ports may lie on several controllers.
  void fill(uint32_t i, optics_ctx *p, uint32_t bo) {
    (void)optics_fill_port_capabilities(n, i, p, bo, OP_TYPE_PORT_MODE_CHG, ctrl->idx);
  }
  bool peer_board() const { return card->board_type == optics_done::kPeerPortBoard; }

  void mode_none(uint32_t m);
  void mode_forty_hundred();
  void mode_quad(uint32_t m);
  void mode_four();
  int mode_non_strict();
  void register_ports();
};

// One element for the port itself, and on a peer board a second for its partner. If the partner
// does not exist, the request still goes out with one element.
void Recreate::mode_none(uint32_t m) {
  OPTICS_TRACE("Handling %s, %d\n", m == 0 ? "OPTICS_PORTMODE_NONE" : "OPTICS_PORTMODE_4x10_4x25G", (int)m);
  if (!alloc(2)) return;
  fill(0, p0, 0);
  p0->bo_type = 0;
  count = 1;
  last = p0;
  count_port = p0->port;
  if (!peer_board()) return;
  const uint32_t peer = optics_portmode_peer_port(p0->port);
  optics_ctx *rp = neighbour(ctrl, peer, "optics_port_mode_recreate");
  if (rp == nullptr) return;
  fill(1, rp, 0);
  rp->bo_type = 0;
  count = 2;
  last = rp;
  count_port = peer;
}

void Recreate::mode_forty_hundred() {
  OPTICS_TRACE(" Handling port_mode %d for port %d BO_type %d \n", 1, (int)p0->port, (int)p0->bo_type);
  const uint32_t bo = p0->bo_type;
  // With any other breakout the change is handed to optics_port_mode_change_handler, which queues
  // its own request. n stays null, so optics_port_mode_recreate then stops without queueing a
  // second one.
  if (bo != OPTICS_BO_4X10 && bo != OPTICS_BO_4X25 && bo != OPTICS_BO_2X100) {
    optics_port_mode_change_handler((uint32_t)k, ctrl->idx, p0->port, r->is_port_mode_chg, r->op_type, r->verify_info,
                                    r->sysdb_info);
    return;
  }
  optics_ctx *p1 = neighbour(ctrl, (int64_t)p0->port + 1, "optics_port_mode_recreate");
  // The neighbour is checked before anything is allocated or changed, so a missing one leaves the
  // port's breakout type as it was.
  if (p1 == nullptr || !alloc(2)) return;
  if ((p0->port & 1u) == 0) optics_remove_intermediate_reqs(r);
  p0->bo_type = 0;
  fill(0, p0, 0);
  p1->bo_type = 0;
  fill(1, p1, 0);
  count = 2;
  last = p1;
  count_port = p0->port + 2;
}

// Two elements for each port of the group, the port itself and then its breakout. From port 4 with
// k4 of 2, elements 0 and 1 describe port 4, 2 and 3 port 5; count is 4, last is port 5 and
// count_port is 6.
void Recreate::mode_four() {
  const uint32_t k4 = mode_port_count(card, ctrl->idx, p0->port, 4, p0->bo_type, 0);
  if (k4 == 0) return;
  // Once the last port of the group is known to exist, those before it can be indexed directly.
  if (neighbour(ctrl, (int64_t)p0->port + k4 - 1, "optics_port_mode_recreate") == nullptr || !alloc(2 * k4)) return;
  for (uint32_t j = 0; j < k4; ++j) {
    optics_ctx *pj = &ctrl->optics[p0->port + j];
    pj->bo_type = OPTICS_BO_2X100;
    fill(2 * j, pj, 0);
    fill(2 * j + 1, pj, OPTICS_BO_2X100);
  }
  count = 2 * k4;
  last = &ctrl->optics[p0->port + k4 - 1];
  count_port = p0->port + k4;
}

void Recreate::mode_quad(uint32_t m) {
  p0->bo_type = m == 5 ? OPTICS_BO_4X10 : OPTICS_BO_4X25;
  if (!alloc(5)) return;
  OPTICS_TRACE("Handling OPTICS_PORTMODE %d controller %d port %d\n", (int)m, (int)ctrl->idx, (int)p0->port);
  fill(0, p0, 0);
  // The second element describes the same port with its breakout, so only two of the five
  // allocated elements are used.
  fill(1, p0, p0->bo_type);
  count = 2;
  last = p0;
  count_port = p0->port;
}

// 400G non-strict: every port of the request that still has interfaces of its own in its mode is created again.
int Recreate::mode_non_strict() {
  OPTICS_TRACE("Port Mode Change, 400G Non Strict\n");
  // Computed in 64 bits, so that doubling cannot wrap and yield too small an allocation. A
  // bulk_count of 4 asks for 8 elements. It is at least 1 here, as optics_port_mode_recreate has
  // checked.
  const uint64_t want = 2ull * (uint32_t)r->bulk_count;
  n = want <= UINT32_MAX ? optics_create_req_alloc((uint32_t)want, ctrl->idx) : nullptr;
  if (n == nullptr) {
    OPTICS_TRACE_ERROR("Port Mode Change, 400G Non Strict. Failed to allocate a create ptr\n");
    return CERR_POSIX_ENOMEM;
  }
  n->intf_type = OPTICS_INTF_TYPE_OPTICS;
  optics_op::Place prev;
  last = p0;
  last_ctrl = ctrl->idx;
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    optics_op::Place pl;
    const int found = optics_op::place_of(r->slot_num_optics_delete_type[i], r->controller_num_optics_delete_type[i],
                                          r->optics_num_optics_delete_type[i], "optics_port_mode_recreate", pl);
    if (found < 0)
      OPTICS_TRACE_ERROR("Port Mode Change, 400G Non Strict. Can't find card idx from del req. slot %d index %d\n",
                         (int)r->slot_num_optics_delete_type[i], (int)i);
    if (found != 0) continue;
    // Noted before the checks below, so a port skipped there still counts: register_ports works
    // from the last port that was resolved, not the last one created.
    last = pl.rec;
    last_ctrl = pl.ctrl;
    const optics_card_ctx *pc = &optics_get_driver_ctx()->card[pl.card];
    // Ports that do not exist in their present mode get no create.
    if (optics_pd_port_deleted_in_mode((uint32_t)pl.card, pc->controller[pl.ctrl].board_type, pl.rec->port_mode,
                                       pl.ctrl, pl.port)) {
      OPTICS_TRACE("Port Mode Change, 400G Non Strict. Handling skip check port %d,port_mode %d\n ", (int)pl.port,
                   (int)pl.rec->port_mode);
      continue;
    }
    // Collapses neighbouring interfaces of the same port, so a broken-out port is created once and
    // not once per interface.
    if (pl.same(prev)) continue;
    prev = pl;
    // Unlike fill, this passes the delete's own operation type and the controller the port was
    // found on.
    const int rc = optics_fill_port_capabilities(n, count, pl.rec, 0, r->op_type, pl.ctrl);
    ++count;
    if (rc != 0)
      OPTICS_TRACE_ERROR("Port Mode Change, 400G Non Strict. create fill failed for Controller :%d optics:%d, "
                         "rc:%d\n",
                         (int)pl.ctrl, (int)pl.port, rc);
  }
  count_port = last->port;
  return 0;
}

// The ports of the group register with the inventory again.
void Recreate::register_ports() {
  Optics_Ctrl_ctx *lc = &card->controller[last_ctrl];
  uint32_t t = 1;
  // In mode 2 only the first port registers. Otherwise the card's count decides, or the size of
  // the delete request if the card offers none.
  if (last->port_mode != 2) {
    // The port must be checked because count_port can point just past the group, for example port
    // 4 plus 2, and so beyond the controller.
    if (optics_pd_card_op_port_mode_port_count(card->card_ops) != nullptr && optics_done::port_in_ctrl(lc, count_port))
      t = mode_port_count(card, last_ctrl, count_port, last->port_mode, last->bo_type, 0);
    else
      t = (uint32_t)r->bulk_count;
  }
  optics_ctx *first = neighbour(lc, p0->port, "optics_port_mode_recreate");
  if (first == nullptr) return;
  optics_coh_hwinfo_default_update(last_ctrl, first);
  // A count from outside never walks beyond the controller's ports.
  if (t > lc->num_ports) t = lc->num_ports;
  int64_t q = p0->port;
  for (uint32_t i = 0; i < t; ++i) {
    // On a peer board each step after the first leads to the partner port; elsewhere ports follow
    // one another. From port 4 that is 4 then 25, or else 4, 5, 6.
    if (i > 0) q = peer_board() ? (int64_t)optics_portmode_peer_port(p0->port) : q + 1;
    optics_ctx *pq = neighbour(lc, q, "optics_port_mode_recreate");
    if (pq == nullptr) return;
    optics_inv_register_fru((uint8_t)last_ctrl, pq);
  }
}

// Whether another entry of the controller's queues still carries the batch handle.
bool handle_in_queues(const Optics_Ctrl_ctx *ctrl, const void *vi, const void *si) {
  const uint32_t end = (uint32_t)ctrl->start_port + ctrl->num_ports;
  // Each entry counts, heads included, so an entry whose handles are being judged must be unlinked
  // beforehand. A null argument is not compared, which lets the caller ask about one handle at a
  // time.
  for (uint32_t q = ctrl->start_port; q < end && q < OPTICS_MAX_PORTS; ++q)
    for (const port_op_req *e = ctrl->optics[q].op_list; e != nullptr; e = e->next) {
      const void *evi = e->create_req ? e->create_req->verify_info
                        : e->delete_req ? e->delete_req->verify_info
                        : e->update_req ? e->update_req->verify_info : nullptr;
      const void *esi = e->create_req ? e->create_req->sysdb_info
                        : e->delete_req ? e->delete_req->sysdb_info
                        : e->update_req ? e->update_req->sysdb_info : nullptr;
      if ((vi != nullptr && evi == vi) || (si != nullptr && esi == si)) return true;
    }
  return false;
}

// A dropped delete may be the last holder of a suspended batch: it is resumed so that the batch is not left to
// the database's timeout.
void settle_dropped(const Optics_Ctrl_ctx *ctrl, port_op_req *e) {
  // Call it only after the entry has left its queue; otherwise the search would find the entry
  // itself and the batch would never be resumed.
  optics_driver_controller_delete_type *d = e->delete_req;
  if (d->verify_info != nullptr && !handle_in_queues(ctrl, d->verify_info, nullptr))
    optics_sysdb_resume(static_cast<optics_cfg_item *>(d->verify_info));
  if (d->sysdb_info != nullptr && !handle_in_queues(ctrl, nullptr, d->sysdb_info)) {
    optics_op_proxy_resume(d->sysdb_info);
    d->sysdb_info = nullptr;
  }
}

// Accepts null, which lets the removal loop stop at the end of the queue without a test of its
// own.
bool port_mode_delete(const port_op_req *e) {
  return e != nullptr && e->delete_req != nullptr && e->delete_req->is_port_mode_chg != 0;
}

}  // namespace

extern "C" {

void optics_port_mode_change_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t flag,
                                     uint32_t op_type, void *verify_info, void *sysdb_info) {
  optics_ctx *p = optics_op::port_rec((int)card_idx, ctrl_idx, port, "optics_port_mode_change_handler");
  if (p == nullptr || p->controller == nullptr || p->controller->card == nullptr) return;
  OPTICS_TRACE("handling port_mode for ctrl %d, port %d, mode %d, op %d, port_mode_hdling %d \n", (int)ctrl_idx,
               (int)port, (int)p->port_mode, (int)op_type, (int)flag);
  if (flag == 0) {
    OPTICS_TRACE("Skip Port mode chng handling for port %d and mode %d \n", (int)port, (int)p->port_mode);
    return;
  }
  // The temporary lives until the end of this statement, and its destructor then frees an update
  // that was not queued.
  Followup(p->controller->card, card_idx, p->controller, p, op_type, verify_info, sysdb_info).run();
}

// On each port of the delete, drops the port-mode deletes standing directly behind a port-mode
// delete at the head. A queue D D D C shrinks to D C; with D C D nothing goes, since the create
// ends the run.
void optics_remove_intermediate_reqs(const optics_driver_controller_delete_type *r) {
  if (r == nullptr || r->slot_num_optics_delete_type == nullptr || r->controller_num_optics_delete_type == nullptr ||
      r->optics_num_optics_delete_type == nullptr)
    return;
  for (int32_t i = 0; i < r->bulk_count; ++i) {
    optics_op::Place pl;
    const int found = optics_op::place_of(r->slot_num_optics_delete_type[i], r->controller_num_optics_delete_type[i],
                                          r->optics_num_optics_delete_type[i], "optics_remove_intermediate_reqs", pl);
    if (found < 0)
      OPTICS_TRACE("Can't find card idx from del req. slot %d index %d\n", (int)r->slot_num_optics_delete_type[i],
                   (int)i);
    if (found != 0) continue;
    port_op_req *h = pl.rec->op_list;
    // The head itself is never dropped, since it may already be running. As it stays, the queue
    // cannot become empty here.
    if (!port_mode_delete(h)) continue;
    std::string list = "List:";
    for (const port_op_req *e = h->next; e != nullptr && list.size() < kQueueTextSize - 1; e = e->next)
      list += e->create_req != nullptr ? 'C' : 'D';
    OPTICS_TRACE("Current queue for port %d: %s\n", (int)pl.port, list.c_str());
    uint32_t removed = 0;
    while (port_mode_delete(h->next)) {
      port_op_req *e = h->next;
      h->next = e->next;
      if (e->next != nullptr) e->next->prev = h;
      e->next = e->prev = nullptr;
      // The order matters: the entry is unlinked, then its batch is settled while the request is
      // still readable, then its timer is released, and only then is it freed.
      settle_dropped(pl.rec->controller, e);
      optics_op_timer_release(e);
      optics_op_req_free(e);
      ++removed;
    }
    if (h->next != nullptr && h->create_req != nullptr)
      OPTICS_TRACE("Unexpected create followed by :%s for port %d\n", h->next->create ? "Create" : "Delete",
                   (int)pl.port);
    if (removed != 0) OPTICS_TRACE("Removed intermediate requests,count:%d for port %d\n", (int)removed, (int)pl.port);
  }
}

// Queues the create that follows a port-mode delete. The first element of the delete selects the
// port, whose current mode decides what is created; only a failed allocation in mode 11 is
// reported to the caller.
int optics_port_mode_recreate(const optics_driver_controller_delete_type *r) {
  if (r == nullptr || r->bulk_count < 1) return 0;
  optics_op::Place pl;
  const int found = optics_op::place_of(r->slot_num_optics_delete_type[0], r->controller_num_optics_delete_type[0],
                                        r->optics_num_optics_delete_type[0], "optics_port_mode_recreate", pl);
  if (found < 0)
    OPTICS_TRACE_ERROR("Can't find card idx from del req. slot %d index %d\n", (int)r->slot_num_optics_delete_type[0],
                       0);
  if (found != 0 || pl.rec->controller == nullptr) return 0;
  Recreate rc{r};
  rc.k = pl.card;
  rc.card = &optics_get_driver_ctx()->card[pl.card];
  rc.ctrl = &rc.card->controller[pl.ctrl];
  rc.p0 = pl.rec;
  // A default for the modes that stay on one controller; mode_non_strict replaces it with the
  // controller of the last port it resolved.
  rc.last_ctrl = pl.ctrl;
  OPTICS_TRACE("%d/%d: Handling OP_TYPE_PORT_MODE_CHG\n", (int)pl.port, (int)pl.ctrl);
  const uint32_t m = rc.p0->port_mode;
  switch (m) {
    case 0: case 7: rc.mode_none(m); break;
    case 1: rc.mode_forty_hundred(); break;
    case 4: rc.mode_four(); break;
    case 5: case 6: rc.mode_quad(m); break;
    case 11:
      if (rc.mode_non_strict() != 0) return CERR_POSIX_ENOMEM;
      break;
    default: return 0;
  }
  // Either the mode had nothing to create or another function queued it already, so neither the
  // handles nor the registration below apply.
  if (rc.n == nullptr) return 0;
  rc.n->bulk_count = (int32_t)rc.count;
  // The delete leaves these handles unsettled when it completes, and the new create takes over the
  // duty to resume the batch.
  rc.n->verify_info = r->verify_info;
  rc.n->sysdb_info = r->sysdb_info;
  (void)add_create_req_to_list(rc.n, 0);
  // The queue owns the request from here on. register_ports needs only the recorded ports and
  // counts.
  rc.n = nullptr;
  rc.register_ports();
  return 0;
}

// Frees the three values but not the record itself. The pointers are cleared, so a second call
// does no harm.
void optics_port_mode_info_clear(optics_port_mode_info *rec) {
  if (rec == nullptr) return;
  free(rec->del_value);
  free(rec->old_value);
  free(rec->new_value);
  rec->del_value = rec->old_value = rec->new_value = nullptr;
}

uint32_t optics_port_num_is_odd(uint32_t board_type, uint32_t port) {
  (void)board_type;
  return port & 1u;
}

// Changes between odd and even: port 3 gives 22, port 4 gives 25. It is not its own inverse, as
// port 22 gives 43 and not 3.
uint32_t optics_portmode_peer_port(uint32_t port) { return (port & 1u) != 0 ? port + 19 : port + 21; }

}  // extern "C"
