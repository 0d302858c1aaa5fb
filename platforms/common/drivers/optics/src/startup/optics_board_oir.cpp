// Pluggable boards: insertion builds and initialises the board's controller, removal deletes its interfaces and
// forgets its checkpointed per-port state.
#include "optics_board_oir.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/chkpt/chkpt.h"
#include "hostos/platform/platform.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_ctrl_init.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "optics_startup.h"

namespace {

// Excludes the terminating null. The longest name built from it, "optics_driver_" plus a ten-digit
// instance, is 24 characters, so snprintf does not cut it.
constexpr size_t kPtahNameMax = 30;

// Insertion and removal index card.controller[] with this value without testing it again, so it
// has to pass here first.
bool board_position(uint32_t ctrl) { return ctrl >= OPTICS_BOARD_FIRST_CTRL && ctrl < OPTICS_MAX_CTRL; }

// ---- Removal ----

void chkpt_forget(uint64_t &objid) {
  // An object id of 0 means nothing is checkpointed for the record.
  if (objid == 0) return;
  if (chkpt_restart_tbl != 0) {
    const uint32_t rc = chkpt_delete(chkpt_restart_tbl, objid);
    if (rc != 0) OPTICS_TRACE_ERROR("CHKPT_DELETE chkpt_delete failed with rc 0x%x\n", rc);
  }
  // The id is dropped even when the delete failed or the table is not open, so a failed delete is
  // traced once and not tried again.
  objid = 0;
}

// Every fault flag and restart record of the controller's ports leaves the checkpoint and the restart data.
void forget_restart_state(optics_card_ctx &card, uint32_t ctrl) {
  optics_restart_card_slice *slice = card.restart_slice;
  if (slice == nullptr) return;
  // Walks every port slot rather than the controller's own port range, so the result does not
  // depend on start_port and num_ports.
  for (uint32_t p = 0; p < OPTICS_MAX_PORTS; ++p) {
    for (optics_pfm_alarm_flag &f : slice->port_alarm_flags[ctrl][p]) {
      // The checkpoint delete has to precede the memset: the object id lives inside the record and
      // would be lost with it.
      chkpt_forget(f.chkpt_objid);
      memset(&f, 0, sizeof f);
    }
    optics_port_restart_rec &rr = slice->port_restart[ctrl][p];
    chkpt_forget(rr.chkpt_objid);
    memset(static_cast<void *>(&rr), 0, sizeof rr);
  }
}

// Takes the controller out of service: clients hear of it first, then the interface deletes are
// queued, and the restart data goes last. The result of the interface delete is not passed on, so
// 0 means the removal was accepted.
int board_removed(optics_card_ctx &card, uint32_t ctrl_idx, uint32_t board_type) {
  Optics_Ctrl_ctx &ctrl = card.controller[ctrl_idx];
  OPTICS_TRACE("Board %d remove in %d is_present %d\n", (int)board_type, (int)ctrl_idx, (int)ctrl.present);
  if (!ctrl.present) return CERR_POSIX_EINVAL;
  optics_notify_clients_card_oir(card.slot, ctrl_idx, 0);
  // Cleared here as well as in optics_card_remove_intfs, which leaves the flag alone when it
  // cannot allocate its request. The board therefore counts as gone in that case too, and a later
  // insertion is accepted.
  ctrl.present = 0;
  OPTICS_TRACE("Trigger bulk delete of interfaces for slot %d\n", (int)card.slot);
  optics_card_remove_intfs(card.idx, ctrl_idx);
  ctrl.board_type = 0;
  // Set only when start_alarms_and_pm got through the PM engine's start, which is attempted for
  // coherent boards alone.
  if (ctrl.pm_engine_started) {
    OPTICS_TRACE("Cleaning up alarm simulation test infra for mpa slot %d\n", (int)ctrl_idx);
    optics_test_events_close(ctrl_idx);
    ctrl.pm_engine_started = 0;
  }
  forget_restart_state(card, ctrl_idx);
  return 0;
}

// ---- Insertion ----

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

// What an insertion allocates, released together whatever happens.
struct InsertRecords {
  optics_pd_init_input *in = nullptr;
  optics_pd_init_output *out = nullptr;
  optics_pd_board_rec *board = nullptr;
  // free accepts null, so build_board can return after any failed allocation without cleaning up.
  // The input points at the board record, so the two have to live equally long.
  ~InsertRecords() {
    free(in);
    free(board);
    free(out);
  }
};

// Both support flags must be set; one alone leaves the board on the non-coherent path, without
// coherent port records, alarm library or PM engine.
bool coherent_output(const optics_pd_init_output &out) {
  return out.coherent_support1 != 0 && out.coherent_support2 != 0;
}

// The input as at start-up (module insertion, module event, retimer interrupt, breakout and mode, NPU port and
// HI-BER callbacks, the main event manager) with the board record {slot, controller, board type}.
void fill_input(InsertRecords &r, const optics_card_ctx &card, uint32_t ctrl, uint32_t board_type) {
  r.in->oir_cb = optics_pd_oir_cb;
  r.in->module_event_cb = optics_pd_module_event_cb;
  r.in->retimer_isr_cb = optics_pd_retimer_isr_cb;
  r.in->get_port_bo_and_mode = optics_get_port_bo_and_mode;
  r.in->npu_port_notify_cb = optics_pd_npu_port_notify_cb;
  r.in->hi_ber_cb = optics_pd_hi_ber_isr_cb;
  r.in->evm = optics_get_driver_ctx()->evh;
  // Three 32-bit values, 12 bytes, are copied over the start of the zeroed board record.
  const optics_board_oir_rec rec{card.slot, ctrl, board_type};
  memcpy(static_cast<void *>(r.board), &rec, sizeof rec);
  r.in->board = r.board;
}

// The card the output describes: its node id's slot, or the process's own card when it names none.
int reported_card_idx(const optics_pd_init_output &out) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  // Without a node id the card is the process's instance number, or card 0 when the process has no
  // instance.
  if (out.card_nodeid == 0) return (int)(ctx->instance_valid ? ctx->instance : 0);
  uint32_t rack = 0, slot = 0;
  // A node id that cannot be split gives -1, which the caller only reports as a mismatch.
  if (nodeid_extract_fields2(out.card_nodeid, nullptr, &rack, nullptr, &slot, nullptr) != 0) return -1;
  return optics_get_card_idx_from_slot(slot);
}

// The controller joins the card's order once, whatever the number of insertions.
void add_to_order(optics_card_ctx &card, uint32_t ctrl) {
  // The count is capped before it bounds the search, so the loop stays inside ctrl_order. For
  // example, with order {0} and count 1, inserting controller 3 gives {0, 3} and count 2;
  // inserting 3 again finds it and changes nothing.
  const uint32_t n = card.num_controllers < OPTICS_MAX_CTRL ? card.num_controllers : OPTICS_MAX_CTRL;
  for (uint32_t i = 0; i < n; ++i)
    if (card.ctrl_order[i] == ctrl) return;
  if (n >= OPTICS_MAX_CTRL) return;
  card.ctrl_order[n] = (uint8_t)ctrl;
  card.num_controllers = (uint8_t)(n + 1);
}

// Relies on build_board having passed the same output block through ctrl_block_fits, since the
// port range copied here drives the later port loops.
void build_ctrl_record(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, uint32_t idx, uint32_t board_type,
                       const optics_pd_init_output &out) {
  // From here a second insertion is refused and a removal is accepted, even if build_board returns
  // early at a later step.
  ctrl.present = 1;
  ctrl.board_type = board_type;
  optics::copy_ctrl_block(card, ctrl, idx, out.ctrl[idx]);
  OPTICS_TRACE("Board type %d start port %d, num optics %d\n", (int)board_type, (int)ctrl.start_port,
               (int)ctrl.num_ports);
}

// The board's alarm library and PM engine, on the board's own node id.
void start_alarms_and_pm(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  char name[kPtahNameMax + 1];
  if (ctx->instance_valid) snprintf(name, sizeof name, "optics_driver_%u", ctx->instance);
  else snprintf(name, sizeof name, "optics_driver");
  // A failure here is only traced; the PM engine is still started.
  int rc = optics_ptah_init(card.idx, name, ctrl.idx);
  if (rc == 0) OPTICS_TRACE("Optics Ptah Init done\n");
  else OPTICS_TRACE_ERROR("Optics Ptah Alarm HW Init failed: rc%x\n", (unsigned)rc);
  uint32_t nodeid = 0;
  // The PM engine runs under a node id derived from the card's node id and the controller index,
  // so without one it is not started.
  if (nodeid_spa_nodeid_for_nodeid(card.nodeid, ctrl.idx, &nodeid) != 0) {
    OPTICS_TRACE_ERROR("Failed to extract nodeid for controller %d\n", (int)ctrl.idx);
    return;
  }
  rc = optics_pme_init(nodeid, name, ctrl.idx);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics pmengine init failed: rc%x\n", (unsigned)rc);
    return;
  }
  OPTICS_TRACE("Optics pmengine Init done\n");
  // Reached only on full success; board_removed reads the flag to decide whether the test events
  // need closing.
  ctrl.pm_engine_started = 1;
}

void build_ports(optics_card_ctx &card, Optics_Ctrl_ctx &ctrl, const optics_pd_init_output &out, bool coherent) {
  const optics_pd_ctrl_block &cb = out.ctrl[ctrl.idx];
  const bool restarted = optics_get_driver_ctx()->restart_flag != 0;
  // Ports are indexed by their number on the controller, not from zero: start port 4 with 8 ports
  // covers optics[4] to optics[11].
  for (uint32_t j = ctrl.start_port; j < (uint32_t)ctrl.start_port + ctrl.num_ports; ++j) {
    optics_ctx &p = ctrl.optics[j];
    optics::copy_port_block(ctrl, p, j, cb, coherent);
    // Modes 0 and 1 give way to the platform layer's mode; any other value already in the port
    // record is kept.
    if (p.port_mode == 0 || p.port_mode == 1) p.port_mode = cb.port[j].port_mode;
    optics::link_port_restart(card, ctrl, p);
    // Applies only when the process was restarted and the port has both its coherent and its DSP
    // records.
    if (restarted && p.coh_cfg != nullptr && p.dsp_cfg != nullptr) optics_coh_hwinfo_default_update(ctrl.idx, &p);
  }
}

// Everything of an insertion between the first checks and the clients' notice; failures are traced.
void build_board(optics_card_ctx &card, uint32_t ctrl_idx, uint32_t board_type) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (optics_shmem_init() != 0) OPTICS_TRACE_ERROR("Failed to initialize shared memory\n");
  // Its destructor releases all three allocations on every return below.
  InsertRecords r;
  r.out = static_cast<optics_pd_init_output *>(calloc(1, sizeof(optics_pd_init_output)));
  if (r.out == nullptr) {
    OPTICS_TRACE_ERROR("New Ctrlr Optics Driver No Mem pd output\n");
    return;
  }
  r.in = static_cast<optics_pd_init_input *>(calloc(1, sizeof(optics_pd_init_input)));
  r.board = static_cast<optics_pd_board_rec *>(calloc(1, sizeof(optics_pd_board_rec)));
  if (r.in == nullptr || r.board == nullptr) {
    OPTICS_TRACE_ERROR("New Ctrlr Optics Driver No Mem pd input\n");
    return;
  }
  fill_input(r, card, ctrl_idx, board_type);
  const int rc = optics_driver_controller_pd_init(r.in, r.out);
  if (rc != 0) {
    // Nothing trustworthy describes the board: it stays unbuilt.
    OPTICS_TRACE_ERROR("Optics Driver PD init failed.  rc 0x%x\n", (unsigned)rc);
    return;
  }
  const int reported = reported_card_idx(*r.out);
  // A mismatch does not stop the build: the card found from the event's key is the one used
  // throughout.
  if (reported != (int)card.idx)
    OPTICS_TRACE_ERROR("Card Idx mismatch. OIR CB: %d PD INIT: %d Assume OIR CB is correct\n", (int)card.idx,
                       reported);
  // Checked before anything is recorded, so a refused description leaves the controller absent and
  // out of the card's order.
  if (!optics::ctrl_block_fits(r.out->ctrl[ctrl_idx], ctrl_idx)) return;
  add_to_order(card, ctrl_idx);
  card.driver_ctx = ctx;
  Optics_Ctrl_ctx &ctrl = card.controller[ctrl_idx];
  build_ctrl_record(card, ctrl, ctrl_idx, board_type, *r.out);
  const bool coherent = coherent_output(*r.out);
  if (coherent) {
    // Has to succeed before build_ports runs with the coherent flag set.
    if (!optics::coherent_port_records(ctrl)) return;
    start_alarms_and_pm(card, ctrl);
  }
  build_ports(card, ctrl, *r.out, coherent);
  optics::build_phy_records(card, ctrl, r.out->ctrl[ctrl_idx]);
  // Needs the port range and port records filled above: it reads module presence, initialises the
  // ports and queues their bulk create. A failure is traced and the remaining registrations still
  // run.
  const int irc = optics_controllers_init(&ctrl);
  if (irc != 0) OPTICS_TRACE_ERROR("Controller %d: Init failed. rc 0x%x\n", (int)ctrl_idx, (unsigned)irc);
  optics_driver_parse_lc_xml_file(card.idx, ctrl_idx);
  optics_env_init(card.idx, ctrl_idx);
  optics_inv_register_all_eids(card.idx, (uint8_t)ctrl_idx);
}

int board_inserted(optics_card_ctx &card, uint32_t ctrl_idx, uint32_t board_type) {
  const Optics_Ctrl_ctx &ctrl = card.controller[ctrl_idx];
  OPTICS_TRACE("Board %d inserted in slot %d mpa slot %d is_present %d\n", (int)board_type, (int)card.slot,
               (int)ctrl_idx, (int)ctrl.present);
  if (ctrl.present) return CERR_POSIX_EINVAL;
  build_board(card, ctrl_idx, board_type);
  // Sent whatever the outcome of the build. The 0 returned says that the event was accepted, while
  // build failures show only in the trace.
  optics_notify_clients_card_oir(card.slot, ctrl_idx, 1);
  return 0;
}

}  // namespace

extern "C" {

int optics_card_oir_handler(optics_pd_ctrl_id key, uint32_t port, uint32_t event, uint32_t board_type) {
  const int k = optics_get_card_idx_by_slot(key);
  optics_card_ctx *card = optics_card_by_idx(k);
  const uint32_t ctrl = OPTICS_PD_KEY_CTRL(key);
  if (card == nullptr) {
    OPTICS_TRACE_ERROR("Slot %d Inst %d Port %d found invalid card idx\n", (int)OPTICS_PD_KEY_SLOT(key), (int)ctrl,
                       (int)port);
    return CERR_POSIX_EINVAL;
  }
  // Tested before the position, so an unknown event for controller 0 returns 0, whereas an
  // insertion or removal for controller 0 returns EINVAL.
  if (event != OPTICS_BOARD_INSERTED && event != OPTICS_BOARD_REMOVED) {
    OPTICS_TRACE("Board %d event %u for mpa slot %u ignored\n", (int)board_type, event, ctrl);
    return 0;
  }
  if (!board_position(ctrl)) {
    OPTICS_TRACE_ERROR("Board %d %s in mpa slot %u refused: not a board position\n", (int)board_type,
                       event == OPTICS_BOARD_INSERTED ? "insertion" : "removal", ctrl);
    return CERR_POSIX_EINVAL;
  }
  return event == OPTICS_BOARD_REMOVED ? board_removed(*card, ctrl, board_type)
                                       : board_inserted(*card, ctrl, board_type);
}

int optics_card_remove_intfs(uint32_t card_idx, uint32_t ctrl_idx) {
  optics_card_ctx *card = optics_card_by_idx((int)card_idx);
  if (card == nullptr || ctrl_idx >= OPTICS_MAX_CTRL) return CERR_POSIX_EINVAL;
  Optics_Ctrl_ctx &ctrl = card->controller[ctrl_idx];
  const uint32_t first = ctrl.start_port;
  // Caps the range at the end of the port records, so the loops below cannot index past optics[].
  const uint32_t end = first + ctrl.num_ports <= OPTICS_MAX_PORTS ? first + ctrl.num_ports : OPTICS_MAX_PORTS;
  optics_inv_unregister_fru_all(OPTICS_PD_KEY(ctrl_idx, card->slot), 0);
  // Every handle gets an element (a port holds up to nine); without any, one element per port.
  uint32_t handles = 0;
  for (uint32_t p = first; p < end; ++p)
    handles += ctrl.optics[p].ifh_count < OPTICS_MAX_IFH ? ctrl.optics[p].ifh_count : OPTICS_MAX_IFH;
  // Three ports holding 2, 1 and 0 handles need 3 elements; the same three ports without handles
  // also get 3, one per port with handle 0.
  const uint32_t elements = handles != 0 ? handles : end - first;
  if (elements == 0) {
    ctrl.present = 0;
    return 0;
  }
  optics_driver_controller_delete_type *req = optics_delete_req_alloc(elements);
  // Returns before any port record is touched, and without clearing the present flag.
  if (req == nullptr) {
    OPTICS_TRACE_ERROR("del ptr malloc failed\n");
    return CERR_POSIX_ENOMEM;
  }
  req->intf_type = OPTICS_INTF_TYPE_OPTICS;
  uint32_t i = 0;
  // Fills one element across the request's parallel arrays; the index must stay below the
  // allocated element count.
  auto put = [&](uint32_t at, uint32_t p, uint32_t ifh) {
    req->ifhandle_array[at] = ifh;
    req->slot_num_optics_delete_type[at] = card->slot;
    req->controller_num_optics_delete_type[at] = ctrl_idx;
    req->optics_num_optics_delete_type[at] = p;
    req->op_type = OP_TYPE_CARD_DELETE;
  };
  for (uint32_t p = first; p < end; ++p) {
    optics_ctx &port = ctrl.optics[p];
    OPTICS_TRACE("Delete for controller %d port %d\n", (int)ctrl_idx, (int)p);
    // Has to come before optics_type is zeroed further down, because the default-breakout tests
    // read it.
    if (port.port_mode == OPTICS_PORT_MODE_NONE &&
        (OPTICS_TYPE_DEFAULT_2X100(port.optics_type) || OPTICS_TYPE_DEFAULT_2X200(port.optics_type)))
      port.bo_type = OPTICS_BO_NONE;
    if (port.coh_cfg != nullptr) optics_coh_dsp_controller_delete(&port, ctrl_idx, OP_TYPE_CARD_DELETE);
    // Capped exactly as in the counting loop, so the elements written match the number allocated.
    const uint32_t count = port.ifh_count < OPTICS_MAX_IFH ? port.ifh_count : OPTICS_MAX_IFH;
    for (uint32_t x = 0; x < count; ++x) {
      put(i + x, p, port.ifhandles[x]);
      OPTICS_TRACE("Added ifhandle 0x%x to del_ptr\n", port.ifhandles[x]);
    }
    i += count;
    (void)port_event(&port, OPTICS_PORT_EV_CLEAR);
    OPTICS_TRACE(" setting optics state to   %d for port %d\n", (int)port.state, (int)p);
    // The module's identity is wiped only after the breakout reset and the DSP delete have been
    // given the port with it intact.
    port.optics_type = 0;
    memset(port.an_info, 0, sizeof port.an_info);
    memset(port.optics_type_str, 0, sizeof port.optics_type_str);
  }
  // No handle was written above, so i is still 0 and this loop fills the one-per-port elements.
  if (handles == 0)
    for (i = 0; i < elements; ++i) put(i, first + i, 0);
  // Equals the allocated element count on both paths: the sum of the handles, or the number of
  // ports.
  req->bulk_count = (int32_t)i;
  // The request is handed to the operation queue and is neither used nor freed here afterwards.
  add_delete_req_to_list(req, nullptr, 0);
  ctrl.present = 0;
  return 0;
}

}  // extern "C"
