// Media type change: phase 1 tears the old module state down, phases 2 and 3 come from a client.
#include "optics_queue.h"

#include <stdio.h>
#include <string.h>

#include "optics_cfg_item.h"
#include "optics_done_internal.h"
#include "optics_driver_lib.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_notify.h"
#include "optics_port_place.h"
#include "optics_req_rec.h"
#include "optics_syslog_catalogue.h"

namespace {

using optics::PortPlace;

constexpr size_t kSyslogTextSize = 256;  // the text is cut to 255 bytes
constexpr int kMediaPresenceWords = 3;

// The change ends: its batch is resumed, the head goes and the port's next operation starts.
void end_change(const PortPlace &pp) {
  optics_media_type_batch_resume(pp.port);
  // Phase 1 can also run with another operation at the head, so only a head that is a media type
  // change is removed. The batch above hangs on the port, not on the entry, and is resumed in both
  // cases.
  if (optics_media_type_is_change(pp.port->op_list)) {
    remove_req_from_op_list(pp.card->idx, pp.port->port, pp.ctrl->idx);
    optics_start_next_op(pp.port, pp.ctrl->idx);
  }
}

// fail_fmt must hold exactly two int conversions, the port and then the code. A fault that cannot
// be raised is only traced, so the bring-up goes on.
void raise(const PortPlace &pp, uint32_t fault, const char *fail_fmt) {
  const int rc = optics::raise_fault_once(pp, fault);
  if (rc != 0) OPTICS_TRACE_ERROR(fail_fmt, (int)pp.port->port, rc);
}

// Unknown is kept apart from absent because phase_two ends the change on kAbsent but carries on
// after kUnknown with a CLEAR event. A failed read therefore does not pass for an empty cage.
enum class Presence { kAbsent, kPresent, kUnknown };

// What the controller reports for the port; a presence operation that fails or is missing tells nothing.
Presence module_presence(const PortPlace &pp) {
  auto presence = optics_pd_ctrl_op_presence_get(pp.ctrl->pd_ctrl_ops);
  if (presence == nullptr) return Presence::kUnknown;
  uint64_t words[kMediaPresenceWords] = {0, 0, 0};
  const int rc = presence(pp.key, 0, words);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Controller %d: Optics Presence Get failed. rc 0x%x\n", (int)pp.ctrl->idx, (unsigned)rc);
    return Presence::kUnknown;
  }
  // Starts at 0 and the check's return code is dropped, so the port counts as present only when
  // the check itself sets a nonzero value.
  uint32_t present = 0;
  (void)optics_driver_pd_chk_optics_present(pp.key, pp.port->port, &present, words);
  return present != 0 ? Presence::kPresent : Presence::kAbsent;
}

// No step here stops the next: after a failed init the type, the hardware information and the port
// mode are still handled. Each problem is reported in its own way, as a syslog message, a fault or
// a trace, and the caller gets no result.
void bring_up(const PortPlace &pp) {
  optics_ctx &p = *pp.port;
  char loc[OPTICS_PORT_LOCATION_SIZE];
  optics_port_location(pp.card, pp.ctrl, p.port, loc, sizeof loc);
  // A platform without an init operation leaves this at 0, so the port gets its INSERT or INIT
  // event as if init had succeeded.
  int init_rc = 0;
  if (auto init = optics_pd_port_op_port_init(p.pd_port_ops)) init_rc = init(pp.key, p.port, p.an_info);
  if (init_rc == 0) {
    (void)port_event(&p, pp.ctrl->power_budget_feature_enabled ? OPTICS_PORT_EV_INSERT : OPTICS_PORT_EV_INIT);
    if (p.state == OPTICS_STATE_PRESENT)
      OPTICS_TRACE(" setting optics state to   %d for port %d\n", (int)p.state, (int)p.port);
    else
      OPTICS_TRACE(" setting optics state to   %d for port %d \n", (int)p.state, (int)p.port);
  } else {
    char text[kSyslogTextSize];
    snprintf(text, sizeof text, "Port %s, medta-type init failed, err %u\n", loc, (unsigned)init_rc);
    eqo_errmsg(eqo_msg_rec_optics_init_failed_getfn(), OPTICS_SYSLOG_ERR, text);
  }
  // Preset to a failure code so that a platform without get_type ends up at the type fault, just
  // like a failed read. phase_two zeroed optics_type before, so a read that succeeds without
  // finding a type is caught by the second half of the test.
  int type_rc = CERR_POSIX_EOPNOTSUPP;
  if (auto get_type = optics_pd_port_op_get_optics_type(p.pd_port_ops))
    type_rc = get_type(pp.key, p.port, &p.optics_type, p.optics_type_str, OPTICS_TYPE_STR_SIZE - 1,
                       &p.optics_type_ext, &p.unknown_type);
  if (type_rc != 0 || p.optics_type == 0)
    raise(pp, OPTICS_FM_FAULT_TYPE, "Failed to raise fault for type OPTICS_FM_FAULT_TYPE for port %d with rc %d\n");
  if (p.unknown_type != 0)
    raise(pp, OPTICS_FM_FAULT_UNKNOWN_TYPE,
          "Failed to raise fault for type OPTICS_FM_FAULT_UNKNOWN_TYPEfor port %d with rc %d\n");
  (void)optics::read_hw_info(pp);
  if (init_rc == CERR_POSIX_EOPNOTSUPP)
    raise(pp, OPTICS_FM_FAULT_UNSUPPORTED,
          "Failed to rasie fault for type OPTICS_FM_FAULT_UNSUPPORTED for port %d with rc %d\n");
  if (auto mode_config = optics_pd_port_op_port_mode_config(p.pd_port_ops)) {
    const int rc = mode_config(pp.key, p.port, p.bo_type, pp.card);
    if (rc != 0)
      OPTICS_TRACE_ERROR("Controller %d Port %d: Port mode config failed 0x%x\n", (int)pp.ctrl->idx, (int)p.port,
                         (unsigned)rc);
  }
}

// The port's main interface gets its new capabilities straight away: the change holds the port's queue head.
void send_update(const PortPlace &pp) {
  optics_ctx &p = *pp.port;
  optics_driver_controller_update_type *u = optics_update_req_alloc(optics_done::ifh_used(&p));
  if (u == nullptr) {
    OPTICS_TRACE_ERROR("Mem allocation failed in controller update during media type chg for port %d\n", (int)p.port);
    return;
  }
  // The arrays were allocated for the handles in use, but only entry 0 is filled; the count of 1
  // says so to whoever walks the request.
  u->bulk_count = 1;
  u->ifhandle_array[0] = p.ifhandles[0];
  u->controller_state_array[0] = 1;
  vexl_optics_icpe_intf_capabilities_data &caps = u->capabilities_array[0];
  if (optics_fill_port_hw_status(&p, &caps, 1) != 0)
    OPTICS_TRACE_ERROR("Failed to populate capabilities array during media type chg for port %d\n", (int)p.port);
  // Set after the fill, so that p.speed is the value sent whatever the fill stored; it is also set
  // when the fill failed, since the update goes out regardless.
  vexl_optics_icpe_intf_capabilities_data_set_speed(&caps, p.speed);
  u->state_valid = 1;
  u->capabilities_valid = 1;
  u->slot_num_optics_update_type[0] = pp.card->slot;
  u->controller_num_optics_update_type[0] = pp.ctrl->idx;
  u->optics_num_optics_update_type[0] = p.port;
  const int rc = optics_driver_controller_update(u);
  if (rc != 0)
    OPTICS_TRACE_ERROR("Optics controller update failed during OIR insertion for port %d, err %u\n", (int)p.port,
                       (unsigned)rc);
  // The request is released on success and failure alike: it was never queued, so no completion
  // would free it.
  optics_free_update_req(u);
}

// Runs in a fixed order: media type to the platform, presence, state event, bring-up, update,
// inventory, clients, checkpoint. Except for an absent module, the change stays at the queue head
// afterwards, until the client's done request or the timer ends it.
void phase_two(const PortPlace &pp) {
  optics_ctx &p = *pp.port;
  if (auto set_media = optics_pd_port_op_set_media_type(p.pd_port_ops)) (void)set_media(pp.key, p.port, p.media_type);
  p.optics_type = 0;
  memset(p.optics_type_str, 0, sizeof p.optics_type_str);
  OPTICS_TRACE("port: %d instance: %d media_type %d\n", (int)p.port, (int)pp.ctrl->idx, (int)p.media_type);
  const Presence present = module_presence(pp);
  // With no module there is nothing to bring up, so the change ends here without an update or a
  // notification to the clients. A done request arriving later is ignored if the head is no longer
  // a media type change.
  if (present == Presence::kAbsent) {
    end_change(pp);
    return;
  }
  (void)port_event(&p, present == Presence::kPresent ? OPTICS_PORT_EV_INSERT : OPTICS_PORT_EV_CLEAR);
  OPTICS_TRACE(" setting optics state to   %d for port %d \n", (int)p.state, (int)p.port);
  // The state left by the event decides, not the presence value. When the state is not a present
  // one, bring_up is skipped but the update, the inventory registration and the notification still
  // follow.
  if (OPTICS_STATE_IS_PRESENT(p.state)) bring_up(pp);
  send_update(pp);
  optics_inv_register_fru((uint8_t)pp.ctrl->idx, &p);
  // The last argument tells the two notifications apart: phase 1 sends 0 after the teardown, this
  // one sends 1 after the bring-up.
  optics_notify_clients_media_type(pp.card->slot, p.port, pp.ctrl->idx, 1);
  // Kept last so that the saved record holds the state and type the steps above arrived at.
  optics_chkpt_save_port(&p);
}

}  // namespace

extern "C" {

// Accepts NULL so that callers can pass the op_list of an empty queue directly. Entries holding a
// create or delete have no update_req and give 0.
int optics_media_type_is_change(const port_op_req *e) {
  return e != nullptr && e->update_req != nullptr &&
                 (e->update_req->media_type_chg != 0 || e->update_req->op_type == OP_TYPE_MEDIA_TYPE_CHG)
             ? 1
             : 0;
}

void optics_media_type_batch_resume(optics_ctx *p) {
  if (p == nullptr || p->media_type_sysdb_batch == nullptr) return;
  optics_sysdb_resume(static_cast<optics_cfg_item *>(p->media_type_sysdb_batch));
  // Forgetting the pointer makes a second call do nothing, so a batch cannot be resumed twice
  // through this port.
  p->media_type_sysdb_batch = nullptr;
}

uint32_t optics_driver_preconfig_media_type(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port) {
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_driver_preconfig_media_type", pp)) return CERR_POSIX_EINVAL;
  optics_ctx &p = *pp.port;
  // The clients get a bounded time for phases 2 and 3; the timer's completion ends the change. Another
  // operation at the head keeps its own timer.
  port_op_req *head = p.op_list;
  // The 40 seconds count from here, not from the start of the update that carried the change. The
  // old timer is released before the new one is stored, since op_timer has room for just one and
  // overwriting it would lose the old handle.
  if (optics_media_type_is_change(head)) {
    if (head->op_timer != nullptr) {
      OPTICS_TRACE("[optics_driver_preconfig_media_type] Stop timer since op is done\n");
      optics_op_timer_release(head);
    }
    head->op_timer = optics_op_timer_setup_secs(head, OPTICS_MEDIA_TYPE_TIMEOUT_SEC);
  }
  // A port without alarm_flags skips the whole loop. Only declared faults are cleared, and one
  // that fails to clear does not keep the others from being tried.
  for (uint32_t f = 0; f < OPTICS_MAX_FAULTS && p.alarm_flags != nullptr; ++f) {
    if (p.alarm_flags[f].declared == 0) continue;
    const int rc = optics_pfm_declare_fault(card_idx, ctrl_idx, f, "CLEAR", 0, port);
    if (rc != 0) OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to clear alarm type %d with rc %d\n", (int)f, rc);
  }
  // Remains 0 when the platform has no uninit operation, which is then treated as a successful
  // teardown.
  int rc = 0;
  if (auto uninit = optics_pd_port_op_port_uninit(p.pd_port_ops)) rc = uninit(pp.key, port);
  // On this path the module type and the inventory registration stay as they were; both are
  // dropped only after a successful uninit.
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Controller %d Port %d, delete failed, err %u\n", (int)ctrl_idx, (int)port, (unsigned)rc);
    // No client will be told, so no phase 2 comes: the change ends here.
    end_change(pp);
    return (uint32_t)rc;
  }
  p.optics_type = 0;
  memset(p.optics_type_str, 0, sizeof p.optics_type_str);
  optics_inv_unregister_fru((uint8_t)ctrl_idx, &p);
  optics_notify_clients_media_type(pp.card->slot, port, ctrl_idx, 0);
  return 0;
}

void optics_media_type_change_handler(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t done) {
  // A negative index means an unknown slot. It must be caught before the cast to unsigned below,
  // where -1 would turn into 4294967295.
  const int k = optics_get_card_idx_from_slot(slot);
  if (k < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from card slot %d port %d instance %d media_type_chg_done %d\n",
                       (int)slot, (int)port, (int)ctrl_idx, (int)done);
    return;
  }
  PortPlace pp;
  if (!optics::port_place((uint32_t)k, ctrl_idx, port, "optics_media_type_change_handler", pp)) return;
  OPTICS_TRACE("port: %d instance: %d media_type_chg_done: %d media_type %d\n", (int)port, (int)ctrl_idx, (int)done,
               (int)pp.port->media_type);
  // A late or repeated request must never remove another operation.
  if (!optics_media_type_is_change(pp.port->op_list)) {
    OPTICS_TRACE_ERROR("Port %d instance %d: no media type change at the queue head, request ignored\n", (int)port,
                       (int)ctrl_idx);
    return;
  }
  // Any nonzero flag ends the change. With 0 the entry stays at the head, so a client that repeats
  // the request has phase 2 run again.
  if (done != 0) {
    end_change(pp);
    return;
  }
  phase_two(pp);
}

}  // extern "C"
