// Controller replay after an interface-manager restart, and the shutdown of every controller.
#include "optics_ctrl_replay.h"

#include <errno.h>

#include "optics_ctrl_init.h"
#include "optics_driver_lib.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "optics_im.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "optics_servers.h"

namespace {

// Replay and shutdown work on the same cards and controllers in opposite directions: one queues a
// bulk create for the ports of initialised controllers, the other takes controllers offline and
// clears init_done, so they no longer replay. Replay walks the controllers twice, first to size
// the request and then to fill it. Shutdown runs on the first notification; if operations stay
// queued it arms a timer, and it ends through optics_driver_shutdown_check or at the time-out. The
// count below and g_wait carry its state between calls.
uint32_t g_shutdown_count = 0;

// The time-out of a shutdown that waits for queued work, on the main event manager.
struct ShutdownWait {
  void *evm = nullptr;
  void *leaf = nullptr;
};
ShutdownWait g_wait;

// May be called with no timer armed: the null check skips the leaf, and the reset leaves g_wait
// empty, so a second call frees nothing twice.
void release_wait() {
  if (g_wait.leaf != nullptr) {
    mgd_timer_leaf_stop(g_wait.leaf);
    mgd_timer_leaf_free(g_wait.leaf);
  }
  g_wait = ShutdownWait{};
}

// The timer goes first so that it cannot fire for a shutdown that has already ended. rc is the
// answer to the card-down request: 0 when the work drained, ETIMEDOUT from the timer.
void shutdown_end(uint32_t rc) {
  release_wait();
  optics_chkpt_unregister();
  optics_shmem_delete();
  optics_srv_card_down_reply_rc(rc);
}

void shutdown_timed_out(void *, void *) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // A driver initialised again, or work that has drained, leaves nothing to time out: the timer is
  // released, with no teardown and no reply.
  if (ctx->initialized || !optics_driver_work_pending()) {
    release_wait();
    return;
  }
  for (const optics_card_ctx &card : ctx->card)
    for (const Optics_Ctrl_ctx &ctrl : card.controller)
      if ((ctrl.op_pending[0] | ctrl.op_pending[1] | ctrl.op_pending[2]) != 0)
        OPTICS_TRACE_ERROR("Shutdown timed out after %d s: card %d controller %d still has queued operations "
                           "(0x%lx %lx %lx)\n",
                           OPTICS_SHUTDOWN_TIMEOUT_SEC, (int)card.idx, (int)ctrl.idx,
                           (unsigned long)ctrl.op_pending[0], (unsigned long)ctrl.op_pending[1],
                           (unsigned long)ctrl.op_pending[2]);
  shutdown_end(CERR_POSIX_ETIMEDOUT);
}

// Arms the shutdown's time-out on the main event manager; without one the wait has no end but its work's.
void arm_wait(void *evm) {
  release_wait();
  // A null manager gives id -1 and so a null leaf, which lets one test below cover a missing
  // manager, a failed attach and a failed allocation.
  const int id = evm != nullptr ? event_timer_attach(evm, 0, shutdown_timed_out, nullptr) : -1;
  void *leaf = id >= 0 ? event_timer_leaf_new(evm, id, nullptr) : nullptr;
  if (leaf == nullptr) {
    OPTICS_TRACE_ERROR("Shutdown waits for queued operations without a time-out: no timer\n");
    return;
  }
  mgd_timer_leaf_start(leaf, mgd_timer_interval_t{OPTICS_SHUTDOWN_TIMEOUT_SEC, 0});
  g_wait.evm = evm;
  g_wait.leaf = leaf;
}

// Controllers of a present card, in the card's controller order; only valid indexes.
template <class Fn>
void for_each_ordered_ctrl(optics_card_ctx &card, Fn fn) {
  for (uint32_t i = 0; i < card.num_controllers && i < OPTICS_MAX_CTRL; ++i) {
    // i is the position and q the index: with ctrl_order {2, 0} and two controllers, fn gets (0,
    // controller[2]) and then (1, controller[0]). An out-of-range index is passed over, so fn may
    // run fewer than num_controllers times.
    const uint32_t q = card.ctrl_order[i];
    if (q < OPTICS_MAX_CTRL) fn(i, card.controller[q]);
  }
}

// Both passes of the replay use this test, so the controllers filled are the ones counted. The
// range's end is exclusive, so a sum equal to OPTICS_MAX_PORTS still fits.
bool replayable(const Optics_Ctrl_ctx &q) {
  return q.present && q.init_done && (uint32_t)q.start_port + q.num_ports <= OPTICS_MAX_PORTS;
}

// A port with a module and no breakout takes its module's default breakout, where its port mode allows one.
void default_breakout(optics_ctx *port) {
  const Optics_Ctrl_ctx *q = port->controller;
  const optics_card_ctx *card = q->card;
  if (!OPTICS_STATE_IS_PRESENT(port->state) || port->bo_type != OPTICS_BO_NONE) return;
  // In a port mode the platform decides: a missing check or an answer of 0 leaves the port without
  // a breakout.
  if (port->port_mode != OPTICS_PORT_MODE_NONE) {
    auto bo_check = optics_pd_card_op_port_mode_bo_check(card->card_ops);
    if (bo_check == nullptr || bo_check(optics_pd_key(card, q->idx), port->port, q->board_type, port->port_mode) == 0)
      return;
  }
  if (OPTICS_TYPE_DEFAULT_2X100(port->optics_type) && !optics_get_driver_ctx()->no_default_2x100) {
    port->bo_type = OPTICS_BO_2X100;
    OPTICS_TRACE("Update breakout type 2x100\n");
  } else if (OPTICS_TYPE_DEFAULT_2X200(port->optics_type)) {
    port->bo_type = OPTICS_BO_2X200;
    OPTICS_TRACE("Update breakout type 2x200\n");
  }
}

// Entries of every port of one initialised controller.
int replay_ctrl_entries(optics_driver_controller_create_type *req, uint32_t *n, optics_card_ctx &card, uint32_t pos,
                        Optics_Ctrl_ctx &q) {
  // default_breakout runs between a port's two entries, so a breakout it sets is already in place
  // when the breakout entry is decided. skip_flags is off, hence the separate pd_skip_port test in
  // the loop.
  const optics::EntryRules rules{true, false, false, true, default_breakout};
  const uint32_t end = (uint32_t)q.start_port + q.num_ports;
  for (uint32_t p = q.start_port; p < end; ++p) {
    optics_ctx &port = q.optics[p];
    if (port.pd_skip_port) continue;
    const bool deleted = optics_pd_port_deleted_in_mode(card.idx, q.board_type, port.port_mode, q.idx, p) != 0;
    const int rc = optics::add_port_entries(req, n, &port, q.idx, deleted, rules);
    if (rc != 0) return rc;
  }
  OPTICS_TRACE("Optics controller create successful during resync i: %d, j: %d, card_idx: %d num_controllers: %d\n",
               (int)pos, (int)end, (int)card.idx, (int)card.num_controllers);
  return 0;
}

// Drops what is queued on the controller's ports; a started operation's timer goes first.
void drop_queued_ops(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl) {
  const uint32_t end = (uint32_t)ctrl.start_port + ctrl.num_ports;
  for (uint32_t p = ctrl.start_port; p < end && p < OPTICS_MAX_PORTS; ++p) {
    optics_ctx &port = ctrl.optics[p];
    // The loop relies on each removal shortening the list. The timer is reached through the head
    // operation, so it is released before that operation is removed.
    while (port.op_list != nullptr) {
      if (port.op_list->op_timer != nullptr) {
        OPTICS_TRACE("[CONTROLLER UNINIT] Controller %d Port %d Stopping timer\n", (int)ctrl.idx, (int)p);
        optics_op_timer_release(port.op_list);
      }
      remove_req_from_op_list(card.idx, p, ctrl.idx);
    }
  }
}

// Takes the card's controllers offline: the OR of the failed ctrl_uninit results.
int uninit_card(optics_card_ctx &card, uint32_t keep) {
  int failed = 0;
  for (uint32_t i = 0; i < card.num_controllers && i < OPTICS_MAX_CTRL; ++i) {
    Optics_Ctrl_ctx &ctrl = card.controller[i];
    OPTICS_TRACE("Controller %d: Uninit started\n", (int)i);
    OPTICS_TRACE("Controller %d ports %d phys %d STOP\n", (int)ctrl.idx, (int)ctrl.num_ports, (int)ctrl.num_phys);
    // Cleared before the platform call, so even a controller whose uninit fails is no longer
    // replayable.
    ctrl.init_done = 0;
    if (auto uninit = optics_pd_ctrl_op_ctrl_uninit(ctrl.pd_ctrl_ops)) {
      const int rc = uninit(optics_pd_key(&card, ctrl.idx), 0);
      if (rc != 0) {
        OPTICS_TRACE_ERROR("Controller %d: Optics Uninit failed. rc 0x%x\n", (int)ctrl.idx, (unsigned)rc);
        OPTICS_TRACE_ERROR("Controller %d: Uninit failed. rc2 0x%x\n", (int)i, (unsigned)rc);
        // Codes are merged bit by bit, so the result just tells zero from non-zero: 12 and 22
        // together give 30.
        failed |= rc;
        continue;  // still online: its queued operations stay
      }
      optics::boot_trace("Slot %d Ctrl %d is taking offline\n", (int)card.slot, (int)ctrl.idx);
    }
    if (keep == 0) drop_queued_ops(card, ctrl);
  }
  return failed;
}

}  // namespace

extern "C" {

int optics_controllers_replay(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  uint32_t counted = 0;
  uint32_t total = 0;
  for (optics_card_ctx &card : ctx->card) {
    if (!card.present) continue;
    uint32_t on_card = 0;
    for_each_ordered_ctrl(card, [&](uint32_t i, Optics_Ctrl_ctx &q) {
      if (replayable(q)) {
        OPTICS_TRACE("Ctrl %d: init done with %d optics\n", (int)i, (int)q.num_ports);
        ++on_card;
        // Room for a main and a breakout entry per port: controllers of 16 and 8 ports reserve 48.
        total += 2u * q.num_ports;
      } else {
        OPTICS_TRACE("Ctrl %d: present: %d init_done %d\n", (int)i, (int)q.present, (int)q.init_done);
      }
    });
    if (on_card == 0) OPTICS_TRACE("card %d Nothing to replay as no ctrls init are done\n", (int)card.idx);
    counted += on_card;
  }
  if (counted == 0 || total == 0) {
    OPTICS_TRACE("No cards found.\n");
    return 0;
  }
  optics_driver_controller_create_type *req = optics_create_req_alloc(total, 0);
  if (req == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller create\n");
    return CERR_POSIX_ENOMEM;
  }
  req->intf_type = OPTICS_INTF_TYPE_OPTICS;
  uint32_t n = 0;
  int rc = 0;
  for (optics_card_ctx &card : ctx->card) {
    if (!card.present || rc != 0) continue;
    for_each_ordered_ctrl(card, [&](uint32_t i, Optics_Ctrl_ctx &q) {
      // The lambda cannot break off the walk, so testing rc here turns the remaining controllers
      // into no-ops after a failure.
      if (rc == 0 && replayable(q)) rc = replay_ctrl_entries(req, &n, card, i, q);
    });
  }
  if (rc != 0 || n == 0) {
    // Nothing to ask (or an entry that could not be filled): no request, and no resync marked for one.
    if (rc != 0) OPTICS_TRACE_ERROR("Controller replay entries failed, rc %d\n", rc);
    optics_free_create_req(req);
    return rc == CERR_POSIX_ENOMEM ? CERR_POSIX_ENOMEM : 0;
  }
  // n may be below the reserved total, as skipped ports and ports without a breakout use fewer
  // entries.
  req->bulk_count = (int32_t)n;
  if (optics_verify_if_in_im(req->intf_attr_array, n) != 0) {
    optics_set_replay_in_progress();
    req->is_resync = 1;
    OPTICS_TRACE("IM resync case, interfaces present in dbhence reducing timer to 40 sec\n");
  }
  add_create_req_to_list(req, 0);
  return 0;
}

void optics_driver_uninit(uint32_t keep) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (g_shutdown_count != 0) {
    OPTICS_TRACE("Ignore duplicated shutdown notification, cnt %d\n", (int)(g_shutdown_count + 1));
    ++g_shutdown_count;
    return;
  }
  OPTICS_TRACE("Start shutdown handling, mark optics driver uninitialized\n");
  // Cleared before any waiting starts, because the check and the time-out both end a shutdown only
  // while this is 0.
  ctx->initialized = 0;
  for (optics_card_ctx &card : ctx->card) {
    if (card.present != 1) continue;
    optics_set_driver_state(&card, OPTICS_DRIVER_STATE_UNINIT_IN_PROG);
    const int failed = uninit_card(card, keep);
    if (failed != 0) {
      OPTICS_TRACE_ERROR("Card %d: controllers uninit failed, rc 0x%x\n", (int)card.idx, (unsigned)failed);
      optics_set_driver_state(&card, OPTICS_DRIVER_STATE_UNINIT_FAILURE);
    } else {
      optics_set_driver_state(&card, OPTICS_DRIVER_STATE_UNINIT_SUCCESS);
    }
    card.present = keep;
  }
  ++g_shutdown_count;
  // With nothing queued this returns without ending the shutdown, which is left to
  // optics_driver_shutdown_check.
  if (optics_driver_work_pending()) {
    OPTICS_TRACE("Shutdown waits for the queued operations, at most %d s\n", OPTICS_SHUTDOWN_TIMEOUT_SEC);
    arm_wait(ctx->evh);
  }
}

// Cards that are not present are searched too: after keep 0, a controller whose uninit failed
// still holds its queued operations on such a card. The three words are ORed, so a bit in one of
// them, as in {0, 4, 0}, is enough.
int optics_driver_work_pending(void) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (const optics_card_ctx &card : ctx->card)
    for (const Optics_Ctrl_ctx &ctrl : card.controller)
      if ((ctrl.op_pending[0] | ctrl.op_pending[1] | ctrl.op_pending[2]) != 0) return 1;
  return 0;
}

void optics_driver_shutdown_check(void) {
  if (optics_get_driver_ctx()->initialized || optics_driver_work_pending()) return;
  shutdown_end(0);
}

uint32_t optics_driver_shutdown_count(void) { return g_shutdown_count; }
// With the count back at 0, the next optics_driver_uninit runs in full instead of being counted as
// a duplicate.
void optics_driver_shutdown_count_reset(void) {
  g_shutdown_count = 0;
  release_wait();
}

}  // extern "C"
