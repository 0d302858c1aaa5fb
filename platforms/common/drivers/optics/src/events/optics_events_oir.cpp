// Module insertion and removal: the OIR-disabled gate, the handler's insertion and removal paths, the syslog
// interface names.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "optics_admin.h"
#include "optics_breakout.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_events.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_hooks.h"
#include "optics_inventory.h"
#include "optics_lookup.h"
#include "optics_queue.h"
#include "optics_syslog_catalogue.h"

namespace {

using optics::PortPlace;

// Three 64-bit words give one presence bit for each of the ports 0 to 191 of a controller.
constexpr int kPresenceWords = 3;
constexpr size_t kInitFailedTextSize = 255;  // at most 254 characters reach the message
constexpr size_t kModeWordAt = 260;          // block A: 2 = fixed amplifier and equaliser setting
constexpr uint32_t kFixedAmpEq = 2;
constexpr size_t kSerialAt = 150;
constexpr size_t kSerialSize = OPTICS_HW_INFO_SIZE - kSerialAt;  // a serial without NUL ends with its block
constexpr size_t kBlockSelectorAt = 256;
constexpr uint32_t kSelectSecond = 3;
constexpr uint32_t kMediaRj45 = 1;
constexpr uint32_t kPortMode400 = 2;
constexpr uint32_t kEventOir = 0;

// Insertions and removals of a marked thread run in place.
thread_local bool t_direct = false;

// The syslog suffix of each kind.
constexpr const char *kKindSuffix[] = {"", "(Simulated Regular OIR)", "(Simulated Speed change OIR)"};

// The cast to unsigned turns a negative kind into a huge index, so one comparison rejects values
// on both sides of the table; such a kind gets the empty suffix.
const char *kind_suffix(optics_oir_type_t kind) {
  return (uint32_t)kind < sizeof kKindSuffix / sizeof kKindSuffix[0] ? kKindSuffix[kind] : "";
}

int level_of(const eqo_msg_rec_type *rec) { return EQO_MSG_SEVERITY(rec); }

// A port without an alarm table counts as having nothing declared, so raise_traced() still sends
// the fault for it.
bool declared(const optics_ctx &p, uint32_t fault) {
  return p.alarm_flags != nullptr && p.alarm_flags[fault].declared == 1;
}

// An operation the insertion relies on that the platform left empty: a call that failed with 95, outputs 0.
int missing_op(const PortPlace &pp, const char *name) {
  OPTICS_TRACE_ERROR("Controller %d Port %d: platform operation %s is empty\n", (int)pp.ctrl->idx,
                     (int)pp.port->port, name);
  return CERR_POSIX_EOPNOTSUPP;
}

// The four numbers of the location text: rack, slot, instance, port.
void location_of(const PortPlace &pp, uint32_t loc[4]) {
  // The platform call may overwrite instance and port with its own numbering. Element 0 is not
  // used afterwards, because the rack comes from the card.
  uint32_t out[3] = {0, pp.ctrl->idx, pp.port->port};
  if (auto location = optics_pd_ctrl_op_port_location_get(pp.ctrl->pd_ctrl_ops)) {
    if (location(pp.key, pp.port->port, out) != 0) {
      // A failed call may have written part of the array, so both numbers return to the driver's
      // own indexes.
      out[1] = pp.ctrl->idx;
      out[2] = pp.port->port;
    }
  }
  loc[0] = pp.card->rack;
  loc[1] = pp.card->slot;
  loc[2] = out[1];
  loc[3] = out[2];
}

// The serial number of the module: block B's when its selector says so, else block A's; never read past the block.
void serial_of(const optics_ctx &p, char *out, size_t size) {
  // The selector is copied out with memcpy because the block is a byte array and need not be
  // aligned for a 32-bit read.
  uint32_t selector = 0;
  memcpy(&selector, p.hw_info2 + kBlockSelectorAt, sizeof selector);
  const uint8_t *block = selector == kSelectSecond ? p.hw_info2 : p.hw_info;
  const char *text = reinterpret_cast<const char *>(block + kSerialAt);
  size_t n = strnlen(text, kSerialSize);
  // The size must be at least 1, as one byte is kept for the NUL. Callers pass kSerialSize + 1, so
  // even a serial that fills the block to its end is copied whole.
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// Presence of the port's module as the controller reports it; a missing or failing report counts as present.
bool presence_bit(const PortPlace &pp, bool save) {
  auto presence = optics_pd_ctrl_op_presence_get(pp.ctrl->pd_ctrl_ops);
  if (presence == nullptr) {
    OPTICS_TRACE_ERROR("Controller %d: No Port Presence Fn", (int)pp.ctrl->idx);
    return true;
  }
  uint64_t words[kPresenceWords] = {0, 0, 0};
  const int rc = presence(pp.key, 0, words);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Controller %d: Optics Presence Get failed. rc 0x%x", (int)pp.ctrl->idx, (unsigned)rc);
    return true;
  }
  // Saving is a side task: its failure is traced, but the answer still comes from the words just
  // read.
  if (save) {
    const int src = optics_chkpt_save_port_presence(pp.ctrl, words);
    if (src != 0)
      OPTICS_TRACE_ERROR("Controller %d: Optics Presence Save failed. rc 0x%x", (int)pp.ctrl->idx, (unsigned)src);
  }
  // Port 70, for example, is bit 6 of word 1 (70 / 64 = 1, 70 % 64 = 6). The port must be below
  // 192 to stay inside the words.
  const uint32_t port = pp.port->port;
  return ((words[port / 64] >> (port % 64)) & 1u) != 0;
}

// One controller update for every interface of the port with the controller state; the texts name the direction.
struct UpdateTexts {
  const char *alloc_fail;
  const char *fill_fail;
  const char *send_fail;
  bool send_names_ctrl;  // the send failure names the controller before the error
};

// Builds one bulk request with an entry per interface, sends it and frees it. Nothing is returned:
// each failure is traced and the insertion or removal carries on. The texts are printf formats and
// may consume fewer arguments than are passed, since surplus arguments are ignored.
void send_state_update(const PortPlace &pp, uint32_t state, bool removal, const UpdateTexts &t) {
  optics_ctx &p = *pp.port;
  // The request arrays are filled up to this count, so it is held to OPTICS_MAX_IFH. A port
  // without interfaces asks for no memory and leaves through the same exit as a failed allocation.
  const uint32_t n = p.ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : p.ifh_count;
  optics_driver_controller_update_type *u = n != 0 ? optics_update_req_alloc(n) : nullptr;
  if (u == nullptr) {
    OPTICS_TRACE_ERROR(t.alloc_fail, (int)p.port, (int)pp.ctrl->idx);
    return;
  }
  u->bulk_count = (int32_t)n;
  for (uint32_t i = 0; i < n; ++i) {
    u->ifhandle_array[i] = p.ifhandles[i];
    u->slot_num_optics_update_type[i] = pp.card->slot;
    u->controller_state_array[i] = state;
    // A failed fill does not drop the entry; the interface still gets its controller state in the
    // same request.
    const int rc = optics_fill_port_hw_status(&p, &u->capabilities_array[i], i == 0 ? 1 : 0);
    if (rc != 0) OPTICS_TRACE_ERROR(t.fill_fail, (int)p.port, (int)pp.ctrl->idx, (unsigned)rc);
    // This must follow the fill, which writes the same structure. The flag comes from the port
    // state as it is now: remove() posts its event before this call, except for a removal by
    // configuration, where the state was left as it was.
    if (removal) u->capabilities_array[i].module_present = p.state != OPTICS_STATE_NO_MODULE ? 1 : 0;
  }
  u->state_valid = 1;
  u->capabilities_valid = 1;
  const int rc = optics_driver_controller_update(u);
  // The two formats differ in their second argument, controller or error. Passing the wrong list
  // would print the controller index as the error, so the flag picks the matching call.
  if (rc != 0 && t.send_names_ctrl) OPTICS_TRACE_ERROR(t.send_fail, (int)p.port, (int)pp.ctrl->idx, (unsigned)rc);
  if (rc != 0 && !t.send_names_ctrl) OPTICS_TRACE_ERROR(t.send_fail, (int)p.port, (unsigned)rc);
  // The request stays owned by this function, whether or not the update succeeded.
  optics_free_update_req(u);
}

constexpr UpdateTexts kInsertFirst = {
    "Mem allocation failed in controller update during OIR insertion for port %d, controller %d",
    "Failed to populate capabilities array during OIR insertion for port %d, controller %d",
    "Optics controller update failed during OIR insertion for port %d, controller %d , err %u", true};
constexpr UpdateTexts kInsertSecond = {"Mem allocation failed in controller update during OIR insertion for port %d",
                                       "Failed to populate capabilities array during OIR insertion for port %d",
                                       "Optics controller update failed during OIR insertion for port %d, err %u",
                                       false};
constexpr UpdateTexts kRemoval = {
    "Mem allocation failed in controller update during OIR removal for port %d",
    "Failed to populate capabilities array during OIR removal for port %d, instance %d , err 0x%x",
    "Optics controller update failed during OIR removal for port %d, err %u", false};

// Tells the registered clients about the event, unless the current port mode has deleted the port;
// then just the caller's text is traced.
void notify(const PortPlace &pp, uint32_t speed_changed, uint32_t inserted, const char *deleted_text) {
  const optics_ctx &p = *pp.port;
  if (optics_pd_port_deleted_in_mode(pp.card->idx, pp.ctrl->board_type, p.port_mode, pp.ctrl->idx, p.port) != 0) {
    OPTICS_TRACE("%s", deleted_text);
    return;
  }
  optics_notify_clients((uint8_t)pp.card->slot, p.port, (uint8_t)pp.ctrl->idx, (uint8_t)speed_changed,
                        (uint8_t)inserted, kEventOir, nullptr);
}

// Raises a fault once: one that is already declared is left alone. The format must take the port
// and then the return code, both as int.
void raise_traced(const PortPlace &pp, uint32_t fault, const char *fail_fmt) {
  if (declared(*pp.port, fault)) return;
  const int rc = optics_pfm_declare_fault(pp.card->idx, pp.ctrl->idx, fault, "RAISE", 1, pp.port->port);
  if (rc != 0) OPTICS_TRACE_ERROR(fail_fmt, (int)pp.port->port, rc);
}

// Everything insert() and remove() need about one event, filled by process() and then passed on as
// const. The pointers inside pp still lead to the live port, so the steps change the port through
// a const Event.
struct Event {
  PortPlace pp;
  uint32_t loc[4];
  char loc_text[OPTICS_PORT_LOCATION_SIZE];
  optics_oir_type_t kind;
  uint32_t sim_speed;
  int from_config;
  const char *suffix;
  float default_draw;
};

// The buffer must hold OPTICS_OIR_NAME_SIZE bytes. The speed is a parameter because insertion
// names the port by its new speed and removal by the speed the port has.
void intf_name(const Event &ev, uint32_t speed, bool at_insertion, char *out) {
  const optics_ctx &p = *ev.pp.port;
  const int odd = optics_port_num_is_odd(ev.pp.ctrl->board_type, p.port) != 0 ? 1 : 0;
  optics_oir_intf_name(speed, p.bo_type, p.port_mode, odd, at_insertion ? 1 : 0, ev.loc, out, OPTICS_OIR_NAME_SIZE);
}

// Power budget at insertion: grant at once at default power, else ask for the extra.
void insert_power(const Event &ev) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  // A nonzero result means that no request is to be made for this port, so neither the high power
  // enable nor the granted flag is touched.
  if (optics_power_budget_check(pp.card->idx, pp.ctrl->idx, p.port) != 0) {
    OPTICS_TRACE("Skip power budget request for port %d", (int)p.port);
    return;
  }
  const float power = optics::module_power(p);
  // A module that fits in the default draw needs no budget decision. With a default of 15, a
  // module of 15 is enabled here and one of 15.5 goes on to the request.
  if (power <= ev.default_draw) {
    OPTICS_TRACE("Optics operating at default power port %d power %d", (int)p.port, (int)ceilf(power));
    optics_port_high_power_enable(&p);
    optics_set_port_power_granted(&p, 1);
    return;
  }
  // The request takes parallel arrays with a count, so a single port is passed as arrays of one.
  uint32_t ctrls[1] = {pp.ctrl->idx}, ports[1] = {p.port};
  uint32_t pct[1] = {optics::extra_power_percent(*pp.ctrl, p.port, power, ev.default_draw)};
  OPTICS_TRACE("Power budget request for port %d: %u percent", (int)p.port, (unsigned)pct[0]);
  // The granted flag is not set on this path, not even when the request call returns 0.
  const int rc = optics_pwr_budget_request(optics_get_driver_ctx()->slot, pp.card->idx, ctrls, ports, pct, 1);
  if (rc != 0) OPTICS_TRACE_ERROR("Power budget request failed for port %d, err %d", (int)p.port, rc);
}

// Step 6: module initialisation; false when the module turned out to be absent (the call is over).
bool insert_init(const Event &ev, int &init_rc) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  auto init = optics_pd_port_op_port_init(p.pd_port_ops);
  // An empty operation gives init_rc the value CERR_POSIX_EOPNOTSUPP, which insert_speed_check()
  // later turns into the unsupported fault.
  init_rc = init != nullptr ? init(pp.key, p.port, p.an_info) : missing_op(pp, "optics_oir_init");
  // With the power budget feature enabled the port gets INSERT once more after a good
  // initialisation; otherwise it gets INIT.
  if (init_rc == 0) {
    (void)port_event(&p, pp.ctrl->power_budget_feature_enabled ? OPTICS_PORT_EV_INSERT : OPTICS_PORT_EV_INIT);
    return true;
  }
  // Presence is asked for only after a failed init, to tell a module that was pulled out again
  // from one that does not work. The words are also saved to the checkpoint. If presence cannot be
  // read the module counts as present and the insertion goes on.
  const bool present = presence_bit(pp, true);
  OPTICS_TRACE_ERROR("Controller %d: Port %d Optics Init failed on a port that is %s", (int)pp.ctrl->idx,
                     (int)p.port, present ? "present" : "not present");
  OPTICS_TRACE_ERROR("Controller %d Port %d, oir insert init failed, real error %s err %u", (int)pp.ctrl->idx,
                     (int)p.port, present ? "TRUE" : "FALSE", (unsigned)init_rc);
  // A false insertion is undone: the platform's port data is deleted, CLEAR takes back the INSERT
  // event that insert() posted, and the port is saved. The false result makes insert() end with 0.
  if (!present) {
    auto del = optics_pd_port_op_port_uninit(p.pd_port_ops);
    const int rc = del != nullptr ? del(pp.key, p.port) : missing_op(pp, "optics_delete");
    if (rc != 0)
      OPTICS_TRACE_ERROR("Controller %d Port %d, false optics insertion, optics delete failed, err %u",
                         (int)pp.ctrl->idx, (int)p.port, (unsigned)rc);
    (void)port_event(&p, OPTICS_PORT_EV_CLEAR);
    optics_chkpt_save_port(&p);
    return false;
  }
  char text[kInitFailedTextSize];
  // Both formats take the same two arguments, so only the wording depends on where the insertion
  // came from.
  snprintf(text, sizeof text,
           ev.from_config ? "%s, power on init failed, err %u\n" : "%s, oir insert init failed, err %u\n",
           ev.loc_text, (unsigned)init_rc);
  const eqo_msg_rec_type *rec = eqo_msg_rec_optics_init_failed_getfn();
  eqo_errmsg(rec, level_of(rec), text);
  // A module that is present but failed its init is still identified and announced by the later
  // steps; init_rc carries the failure on to them.
  return true;
}

// Step 14: whether the new speed is accepted; raises the speed faults.
bool insert_speed_check(const Event &ev, uint32_t new_speed, int init_rc) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  uint32_t default_speed = 0;
  auto get_default = optics_pd_port_op_get_default_speed(p.pd_port_ops);
  const int drc = get_default != nullptr ? get_default(pp.key, p.port, &default_speed)
                                         : missing_op(pp, "optics_default_speed");
  // A failed call may have left something in the output, and 0 switches the check below off.
  if (drc != 0) default_speed = 0;
  bool supported = true;
  // A port whose speed was changed, or whose default speed is unknown, is accepted without asking
  // the card.
  if (!p.is_speed_changed && default_speed != 0) {
    auto first = optics_pd_card_op_speed_supported(pp.card->card_ops);
    // The first operation can only raise a doubt, and the second decides. Without the first the
    // speed is accepted; if the first returns 0, the speed is refused unless the second exists and
    // returns nonzero.
    if (first != nullptr && first(pp.key, p.port, new_speed, pp.card->slot) == 0) {
      auto alt = optics_pd_card_op_speed_supported2(pp.card->card_ops);
      supported = alt != nullptr && alt(pp.key, p.port, new_speed, pp.card->slot) != 0;
    }
  }
  if (!supported) {
    const eqo_msg_rec_type *rec = eqo_msg_rec_optics_port_speed_mismatch_getfn();
    eqo_errmsg(rec, level_of(rec), (int)new_speed, ev.loc_text);
    raise_traced(pp, OPTICS_FM_FAULT_UNSUPPORTED,
                 "Failed to rasie fault for type OPTICS_FM_FAULT_UNSUPPORTEDfor port %d with rc %d");
    return false;
  }
  // An init that is not supported raises the same fault, but the speed still counts as accepted.
  if (init_rc == CERR_POSIX_EOPNOTSUPP)
    raise_traced(pp, OPTICS_FM_FAULT_UNSUPPORTED,
                 "Failed to rasie fault for type OPTICS_FM_FAULT_UNSUPPORTEDfor port %d with rc %d");
  return true;
}

// Step 17: a breakout the module does not take is reported when the operator configured one.
void insert_breakout_support(const Event &ev, const char *name) {
  const PortPlace &pp = ev.pp;
  const optics_ctx &p = *pp.port;
  // With at most one interface the port is not broken out and there is nothing to check.
  if (p.ifh_count <= 1) return;
  // The flag starts at 1, so a platform without the operation counts as supporting the breakout.
  uint8_t flag = 1;
  if (auto supported = optics_pd_port_op_is_breakout_cfg_spprtd(p.pd_port_ops)) {
    const int rc = supported(pp.key, p.port, &flag);
    if (rc != 0)
      OPTICS_TRACE_ERROR("Controller %d Port %d: is_breakout_cfg_spprtd get failed 0x%x", (int)pp.ctrl->idx,
                         (int)p.port, (unsigned)rc);
  }
  // The platform's refusal is overruled when the breakout type that belongs to the module is the
  // one the port already has.
  if (flag == 0 && optics_bo_type_of_module(p.optics_type) == p.bo_type) flag = 1;
  OPTICS_TRACE("Breakout Type is %d optics->ifh_count %d, type: %d, type_str: %s is_breakout_supported %d, for RSIP %s",
               (int)p.bo_type, (int)p.ifh_count, (int)p.optics_type, p.optics_type_str, (int)flag, name);
  if (flag == 0 && p.bo_cli_type != 0) {
    const eqo_msg_rec_type *rec = eqo_msg_rec_optics_breakout_not_supported_on_transceiver_getfn();
    eqo_errmsg(rec, level_of(rec), p.optics_type_str, name);
  }
}

// Step 19: the coherent layers follow the module.
void insert_coherent(const Event &ev, uint32_t prev_type, uint32_t prev_speed, uint32_t new_speed) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  if (p.coh_cfg == nullptr) return;
  // The previous type and speed let the DSP layer compare the old module with the new one, so they
  // must be the values insert() saved at its start.
  optics_coh_dsp_optics_insert(&p, pp.ctrl->idx, prev_type, prev_speed, new_speed, (uint32_t)ev.from_config);
  if (OPTICS_TYPE_IS_COHERENT(p.optics_type)) optics_pm_ptah_transceiver_disable(&p, 0, (uint32_t)ev.from_config);
  const int rc = optics_coh_hwinfo_default_update(pp.ctrl->idx, &p);
  if (rc != 0)
    OPTICS_TRACE_ERROR("Optics COH recover shmem data failed during OIR insertion for port %d, err %u", (int)p.port,
                       (unsigned)rc);
}

// Step 23 without a 2x decision: the speed change deletes a lone interface, anything else is updated.
void insert_speed_follow_up(const Event &ev, uint32_t prev_speed, uint32_t new_speed, bool accepted) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  // A new speed of 0 means that no speed is known and does not count as a change. Going from
  // 100000000 to 400000000 does; going from 100000000 to 0 does not.
  const bool changed = new_speed != 0 && new_speed != prev_speed;
  if (changed)
    OPTICS_TRACE("Port %d inserted, change in speed: Old Speed = %d, New Speed = %d", (int)p.port, (int)prev_speed,
                 (int)new_speed);
  (void)optics_verify_breakout(p.bo_type, pp.card->idx, pp.ctrl->idx, p.port, 0);
  const char *deleted = "optics inserted on deleted port, not doing client_notify()";
  // All three conditions are needed: a port with several interfaces, or a speed that was refused,
  // keeps its interfaces and gets an update instead.
  if (changed && p.ifh_count == 1 && accepted) {
    OPTICS_TRACE("Deleting interface for port %d", (int)p.port);
    const uint32_t rc = optics_delete_port_intfs(&p, pp.ctrl->idx, nullptr, nullptr);
    // A suspended batch is not a failure and is left out of the error trace.
    if (rc != 0 && rc != (uint32_t)OPTICS_BATCH_SUSPENDED)
      OPTICS_TRACE_ERROR("Controller delete failed for port %d, err %u", (int)p.port, (unsigned)rc);
    if (p.restart_rec != nullptr) {
      // Equal speeds in the record mean that no speed change is pending; insert() does the same
      // after the 2x handler.
      p.restart_rec->old_speed = p.restart_rec->new_speed;
      optics_chkpt_save_port_restart_data(&p);
    }
    notify(ev.pp, changed ? 1 : 0, 1, deleted);
    return;
  }
  if (p.ifh_count != 0) {
    send_state_update(pp, 1, false, kInsertSecond);
    // The retimer is told the breakout type only when the port is split into more than one
    // interface.
    if (p.ifh_count > 1) {
      auto retimer = optics_pd_card_op_retimer_breakout_config(pp.card->card_ops);
      const int rc = retimer != nullptr ? retimer(pp.key, p.port, p.bo_type)
                                        : missing_op(pp, "optics_retimer_breakout_config");
      if (rc != 0)
        OPTICS_TRACE_ERROR("Controller %d Port %d: retimer breakout config failed 0x%x", (int)pp.ctrl->idx,
                           (int)p.port, (unsigned)rc);
    }
  }
  notify(ev.pp, changed ? 1 : 0, 1, deleted);
  OPTICS_TRACE("Port %d inserted, but no change in speed", (int)p.port);
}

// Runs the insertion in a fixed order: event, reset and init, type, hardware blocks, power, speed,
// messages, then interfaces. Later steps read what earlier ones put in the port. Most failures are
// traced and passed over. Early ends are a spurious event, a disabled transceiver, a module that
// is gone, and a type that cannot be read.
int insert(const Event &ev) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  const int ctrl = (int)pp.ctrl->idx, port = (int)p.port;
  // An insertion for a port that already has a module is spurious, except for a simulated speed
  // change or one from configuration, which act on a module that may still be in place.
  if (ev.kind != OPTICS_OIR_SIM_SPEED_CHANGE && ev.from_config == 0 && p.state != OPTICS_STATE_NO_MODULE) {
    OPTICS_TRACE("Controller %d Port %d: Spurious insertion notification", ctrl, port);
    return 0;
  }
  const bool xcvr_disabled = p.restart_rec != nullptr && p.restart_rec->transceiver_disable != 0;
  // The disabled state shows that an earlier insertion was already handled by the branch below, so
  // the message is not sent twice.
  if (xcvr_disabled && p.state == OPTICS_STATE_XCVR_DISABLED) {
    OPTICS_TRACE("Controller %d Port %d: Spurious insertion notification for disabled optics", ctrl, port);
    return 0;
  }
  // Taken before any event or platform call can change the port. The type is the one remove() kept
  // in prev_optics_type, because optics_type itself is cleared on removal.
  const uint32_t prev_speed = p.speed, prev_type = p.prev_optics_type;
  // A disabled port gets its event, a message and a down state, but no reset, init or read of the
  // module. Type and serial are therefore reported as N/A.
  if (xcvr_disabled) {
    const eqo_msg_rec_type *rec = eqo_msg_rec_optics_transceiver_inserted_getfn();
    eqo_errmsg(rec, level_of(rec), ev.loc_text, "N/A", "N/A", "Module is configured as disabled");
    OPTICS_TRACE("Controller %d Port %d: Optics inserted but the port is configured as transceiver disable", ctrl,
                 port);
    (void)port_event(&p, OPTICS_PORT_EV_INSERT_DISABLED);
    send_state_update(pp, 0, false, kInsertFirst);
    return optics_chkpt_save_port(&p);
  }
  (void)port_event(&p, OPTICS_PORT_EV_INSERT);
  // The old type is cleared first, so that a read that fails without writing leaves 0, which the
  // check after the read treats as unidentified.
  p.optics_type = 0;
  memset(p.optics_type_str, 0, sizeof p.optics_type_str);
  if (auto reset = optics_pd_port_op_reset(p.pd_port_ops)) {
    const int rc = reset(pp.key, p.port, 0);
    if (rc != 0)
      OPTICS_TRACE_ERROR("optics_reset failed during insertion for controller %d port %d, error 0x%x", ctrl, port,
                         (unsigned)rc);
  }
  int init_rc = 0;
  if (!insert_init(ev, init_rc)) return 0;

  auto get_type = optics_pd_port_op_get_optics_type(p.pd_port_ops);
  // The operation is offered one byte less than the buffer, and the last byte is then set to NUL,
  // so the string is terminated even if it was filled completely.
  const int type_rc = get_type != nullptr ? get_type(pp.key, p.port, &p.optics_type, p.optics_type_str,
                                                     OPTICS_TYPE_STR_SIZE - 1, &p.optics_type_ext, &p.unknown_type)
                                          : missing_op(pp, "optics_type");
  p.optics_type_str[OPTICS_TYPE_STR_SIZE - 1] = '\0';
  // Type 0 counts as unidentified even when the call succeeded, in which case the insertion ends
  // with return code 0. Nothing after this point runs without a type.
  if (type_rc != 0 || p.optics_type == 0) {
    raise_traced(pp, OPTICS_FM_FAULT_TYPE, "Failed to raise fault for type OPTICS_FM_FAULT_TYPEfor port %d with rc %d");
    return type_rc;
  }
  if (p.unknown_type != 0)
    raise_traced(pp, OPTICS_FM_FAULT_UNKNOWN_TYPE,
                 "Failed to raise fault for type OPTICS_FM_FAULT_UNKNOWN_TYPEfor port %d with rc %d");
  if (optics_pd_port_op_get_hw_info(p.pd_port_ops) == nullptr) {
    // Without a read operation the blocks could still hold data of an earlier module, and both the
    // mode word and the serial number below are taken from them.
    memset(p.hw_info, 0, sizeof p.hw_info);
    memset(p.hw_info2, 0, sizeof p.hw_info2);
    OPTICS_TRACE_ERROR("Port %d pd hw info read failed, err %u", port, (unsigned)missing_op(pp, "optics_hw_info"));
  } else {
    (void)optics::read_hw_info(pp);
  }
  uint32_t mode_word = 0;
  memcpy(&mode_word, p.hw_info + kModeWordAt, sizeof mode_word);
  if (mode_word == kFixedAmpEq && !declared(p, OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING)) {
    const int rc = optics_pfm_declare_fault(pp.card->idx, pp.ctrl->idx, OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING,
                                            "RAISE", 1, p.port);
    if (rc != 0)
      OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to raiseOPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING with rc %d",
                         rc);
  }
  // An insertion from configuration makes no power request; remove() likewise skips the power
  // release for a removal from configuration.
  if (ev.from_config == 0 && pp.ctrl->power_budget_feature_enabled != 0) insert_power(ev);
  if (ev.kind == OPTICS_OIR_SIM_SPEED_CHANGE) {
    // Must be stored before the speed is asked for, because optics_get_port_speed() receives only
    // the board type and the port.
    p.sim_speed_chg = 1;
    p.sim_speed = ev.sim_speed;
  }
  const uint32_t new_speed = optics_get_port_speed(pp.ctrl->board_type, &p);
  const bool accepted = insert_speed_check(ev, new_speed, init_rc);

  uint32_t module_speed = 0;
  auto get_speed = optics_pd_port_op_get_optics_speed(p.pd_port_ops);
  // An unknown module speed is passed on as 0, whatever the failed call left behind.
  if ((get_speed != nullptr ? get_speed(pp.key, p.port, &module_speed) : missing_op(pp, "optics_speed")) != 0)
    module_speed = 0;
  optics_port_mode_mismatch_alarm(&p, module_speed);
  optics_check_port_speed_supported(pp.card->idx, pp.ctrl->idx, p.port);

  char name[OPTICS_OIR_NAME_SIZE];
  intf_name(ev, new_speed, true, name);
  char serial[kSerialSize + 1];
  serial_of(p, serial, sizeof serial);
  // An insertion from configuration reports the transceiver as enabled, a regular one as inserted.
  // During a firmware upgrade a regular insertion sends no message, since the module going out and
  // back is part of the upgrade.
  const eqo_msg_rec_type *rec = ev.from_config != 0 ? eqo_msg_rec_optics_transceiver_enabled_getfn()
                                : p.fw_upgrade_in_progress == 0 ? eqo_msg_rec_optics_transceiver_inserted_getfn()
                                                                : nullptr;
  if (rec != nullptr) eqo_errmsg(rec, level_of(rec), name, p.optics_type_str, serial, ev.suffix);
  insert_breakout_support(ev, name);
  send_state_update(pp, 1, false, kInsertFirst);
  insert_coherent(ev, prev_type, prev_speed, new_speed);

  bool handled = false;
  if (accepted && p.restart_rec != nullptr) {
    // The record is saved before the 2x handler runs, so the checkpoint already holds the pending
    // change while interfaces are being reworked.
    p.restart_rec->old_speed = p.speed;
    p.restart_rec->new_speed = new_speed;
    optics_chkpt_save_port_restart_data(&p);
    OPTICS_TRACE("Saving old speed %d, and new speed %d for port %d", (int)p.restart_rec->old_speed, (int)new_speed,
                 port);
    uint32_t err = 0;
    // A result of 0 means that the handler dealt with the interfaces itself, and
    // insert_speed_follow_up() is then skipped. The error is returned apart from that, so it can
    // be set in either case.
    handled = optics_breakout_2x_handler(pp.card->idx, pp.ctrl->idx, p.port, &err, (uint32_t)ev.kind, ev.sim_speed,
                                         nullptr) == 0;
    if (err != 0)
      OPTICS_TRACE_ERROR("Controller %d Port %d: OIR insertion 2x100G/2x200G special handling failed 0x%x", ctrl, port,
                         (unsigned)err);
    // Closes the pending change. A record of old 100000000 and new 400000000 ends as 400000000 in
    // both fields.
    if (handled) {
      p.restart_rec->old_speed = p.restart_rec->new_speed;
      optics_chkpt_save_port_restart_data(&p);
    }
  }
  // The port mode and autonegotiation operations are optional: a platform without them is not an
  // error, and a failure is traced without changing the result of the insertion.
  if (auto mode_config = optics_pd_port_op_port_mode_config(p.pd_port_ops)) {
    const int rc = mode_config(pp.key, p.port, p.bo_type, pp.card);
    if (rc != 0) OPTICS_TRACE_ERROR("Controller %d Port %d: Port mode config failed 0x%x", ctrl, port, (unsigned)rc);
  }
  if (auto get_an = optics_pd_port_op_get_autoneg(p.pd_port_ops)) {
    const int rc = get_an(pp.key, p.port, p.an_info);
    if (rc != 0) OPTICS_TRACE_ERROR("Controller %d Port %d: Get AN failed 0x%x", ctrl, port, (unsigned)rc);
  }
  if (!handled) insert_speed_follow_up(ev, prev_speed, new_speed, accepted);
  optics_inv_register_fru((uint8_t)pp.ctrl->idx, &p);
  if (OPTICS_TYPE_IS_COHERENT(p.optics_type) && pp.ctrl->qdd_fw_upgrade_support != 0)
    optics_fpd_port_enable(pp.ctrl->idx, &p);
  return optics_chkpt_save_port(&p);
}

// Gives back what insert_power() asked for, computed with the same percentage formula from the
// same module power and default draw.
void remove_power(const Event &ev) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  const float power = optics::module_power(p);
  const bool granted = p.restart_rec != nullptr && p.restart_rec->power_budget_granted != 0;
  // A module within the default draw, or one whose extra power was never granted, holds nothing to
  // release, so only the flag is reset.
  if (power <= ev.default_draw || !granted) {
    optics_set_port_power_granted(&p, 0);
    return;
  }
  (void)optics::release_power(pp.card->idx, pp.ctrl->idx, p.port,
                              optics::extra_power_percent(*pp.ctrl, p.port, power, ev.default_draw));
}

// Tears the port down while its type, speed and hardware blocks still describe the module. The
// type is cleared late on purpose: the message, the coherent shutdown and prev_optics_type all
// need it.
int remove(const Event &ev) {
  const PortPlace &pp = ev.pp;
  optics_ctx &p = *pp.port;
  const int ctrl = (int)pp.ctrl->idx, port = (int)p.port;
  if (p.state == OPTICS_STATE_NO_MODULE) {
    OPTICS_TRACE("Controller %d Port %d: Spurious removal notification", ctrl, port);
    return 0;
  }
  // A removal from configuration posts no event here.
  if (ev.from_config == 0) (void)port_event(&p, OPTICS_PORT_EV_REMOVE);
  send_state_update(pp, 0, true, kRemoval);
  char name[OPTICS_OIR_NAME_SIZE];
  intf_name(ev, p.speed, false, name);
  // A module whose type was never read has no type string or serial number worth reporting, so the
  // message shows N/A for both.
  const bool identified = p.optics_type != 0;
  // The removal message is held back only for an identified module during a firmware upgrade. An
  // unidentified one is reported even then.
  const eqo_msg_rec_type *rec = ev.from_config != 0 ? eqo_msg_rec_optics_transceiver_disabled_getfn()
                                : !identified || p.fw_upgrade_in_progress == 0
                                    ? eqo_msg_rec_optics_transceiver_removed_getfn()
                                    : nullptr;
  if (rec != nullptr) {
    char serial[kSerialSize + 1];
    serial_of(p, serial, sizeof serial);
    if (identified)
      eqo_errmsg(rec, level_of(rec), name, p.optics_type_str, serial, ev.suffix);
    else
      eqo_errmsg(rec, level_of(rec), name, "N/A", "N/A", ev.suffix);
  }
  // Only faults that are declared get a CLEAR. The pointer is tested in the loop condition, so a
  // port without an alarm table skips the loop.
  for (uint32_t f = 0; f < OPTICS_MAX_FAULTS && p.alarm_flags != nullptr; ++f) {
    if (p.alarm_flags[f].declared != 1) continue;
    const int rc = optics_pfm_declare_fault(pp.card->idx, pp.ctrl->idx, f, "CLEAR", 0, p.port);
    if (rc != 0) OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to clear alarm type %dwith rc %d", (int)f, rc);
  }
  const bool coherent = OPTICS_TYPE_IS_COHERENT(p.optics_type);
  if (coherent && pp.ctrl->qdd_fw_upgrade_support != 0) optics_fpd_port_disable(pp.ctrl->idx, &p);
  if (coherent && p.coh_cfg != nullptr) optics_pm_ptah_transceiver_disable(&p, 1, (uint32_t)ev.from_config);
  if (p.restart_rec != nullptr) {
    // The speed of the removed module is kept as the old one, and 0 stands for no module. After
    // removing a 100000000 module the record holds 100000000 and 0.
    p.restart_rec->old_speed = p.speed;
    p.restart_rec->new_speed = 0;
    optics_chkpt_save_port_restart_data(&p);
    OPTICS_TRACE("saving old speed post optics rmvl port %d oldspeed %d newspeed %d", port,
                 (int)p.restart_rec->old_speed, 0);
  }
  // Must come before the platform deletes its port data and before the type is cleared.
  if (ev.from_config == 0 && pp.ctrl->power_budget_feature_enabled != 0) remove_power(ev);
  auto del = optics_pd_port_op_port_uninit(p.pd_port_ops);
  const int drc = del != nullptr ? del(pp.key, p.port) : missing_op(pp, "optics_delete");
  if (drc != 0) OPTICS_TRACE_ERROR("Controller %d Port %d, oir removal delete failed, err %u", ctrl, port, (unsigned)drc);
  OPTICS_TRACE("Controller %d Port %d, optics type 0x%x removed ", ctrl, port, (unsigned)p.optics_type);
  // The next insertion reads this as the previous type for the coherent layer, so it has to be
  // copied before the type is cleared.
  p.prev_optics_type = p.optics_type;
  p.optics_type = 0;
  memset(p.optics_type_str, 0, sizeof p.optics_type_str);
  // The autonegotiation area only: the FEC and lane words behind it belong to the port, not to the module.
  memset(p.an_info, 0, sizeof p.an_info);
  notify(pp, 0, 0, "optics removed from deleted port, not doing client_notify()");
  optics_inv_unregister_fru((uint8_t)pp.ctrl->idx, &p);
  OPTICS_TRACE("Port %d removed", port);
  return optics_chkpt_save_port(&p);
}

// The arguments of one event packed into one object, because work for the main thread takes a
// single pointer. It lives on the caller's stack, so the work must be finished before on_main()
// returns.
struct Call {
  uint32_t card_idx, ctrl_idx, port;
  int inserted;
  optics_oir_type_t kind;
  uint32_t sim_speed;
  int from_config;
};

// Checks the indexes, resolves the port, fills the Event and hands it to insert() or remove(). An
// index or port that does not exist gives CERR_POSIX_EINVAL.
int process(const Call &c) {
  if (c.ctrl_idx >= OPTICS_MAX_CTRL || c.card_idx >= OPTICS_MAX_CARDS) {
    OPTICS_TRACE_ERROR("Optics OIR refused for card %d controller %d: no such controller", (int)c.card_idx,
                       (int)c.ctrl_idx);
    return CERR_POSIX_EINVAL;
  }
  Event ev{};
  Optics_Ctrl_ctx *ctrl = optics_ctrl_by_idx((int)c.card_idx, c.ctrl_idx);
  // The tests run from left to right, so the controller is known to exist before its port range is
  // read. The range excludes its end: with start_port 4 and num_ports 8, ports 4 to 11 pass. The
  // last test also fills ev.pp, which everything below depends on.
  if (ctrl == nullptr || ctrl->card == nullptr || c.port < ctrl->start_port ||
      c.port >= (uint32_t)ctrl->start_port + ctrl->num_ports ||
      !optics::port_place(c.card_idx, c.ctrl_idx, c.port, "optics_module_oir_process", ev.pp)) {
    OPTICS_TRACE_ERROR("Optics inserted in invalid port %d card %d controller %d", (int)c.port, (int)c.card_idx,
                       (int)c.ctrl_idx);
    return CERR_POSIX_EINVAL;
  }
  location_of(ev.pp, ev.loc);
  snprintf(ev.loc_text, sizeof ev.loc_text, "%d/%d/%d/%d", (int)ev.loc[0], (int)ev.loc[1], (int)ev.loc[2],
           (int)ev.loc[3]);
  ev.kind = c.kind;
  ev.sim_speed = c.sim_speed;
  ev.from_config = c.from_config;
  OPTICS_TRACE("Optics OIR %s, port %s, SIM-OIR %d from ClI %d", c.inserted ? "inserted" : "removed", ev.loc_text,
               (int)c.kind, c.from_config);
  ev.suffix = kind_suffix(c.kind);
  optics_ctx &p = *ev.pp.port;
  // A port configured as RJ45 ignores both insertion and removal and reports success.
  if (p.media_type == kMediaRj45) {
    OPTICS_TRACE("Controller %d Port %d: media type is configured as RJ45, optics init/de-init will be handled when "
                 "media type config is removed",
                 (int)c.ctrl_idx, (int)c.port);
    return 0;
  }
  ev.default_draw = optics_port_get_power_draw(&p);
  return c.inserted ? insert(ev) : remove(ev);
}

// The gate in front of process(). While OIR is disabled for the port, an event changes nothing but
// the dirty flag, and the caller gets 0.
int filter(const Call &c) {
  // A port that cannot be found is not refused here but passed to process(), which makes its own
  // checks and returns the error.
  optics_ctx *p = c.ctrl_idx < OPTICS_MAX_CTRL ? optics_port_by_idx((int)c.card_idx, c.ctrl_idx, c.port) : nullptr;
  if (p == nullptr || p->oir_disabled == 0) return process(c);
  const char *what = c.inserted ? "Insert" : "Remove";
  // The flag is not taken back by a later opposite event: a removal followed by an insertion
  // leaves it set.
  if (p->oir_dirty != 0) {
    OPTICS_TRACE("Ctrl %d Port %d :%s event during oir disable. Dirty flag already set.", (int)c.ctrl_idx,
                 (int)c.port, what);
    return 0;
  }
  const bool present = OPTICS_STATE_IS_PRESENT(p->state);
  // Only an event that contradicts the recorded state marks the port dirty: an insertion when no
  // module is recorded, or a removal when one is. An insertion on a port already recorded as
  // present is spurious.
  if (c.inserted ? !present : present) {
    p->oir_dirty = 1;
    OPTICS_TRACE("Ctrl %d Port %d :%s event during oir disable. Dirty flag set.", (int)c.ctrl_idx, (int)c.port, what);
    return 0;
  }
  OPTICS_TRACE("Ctrl %d Port %d :Spurious %s event during oir disable", (int)c.ctrl_idx, (int)c.port, what);
  return 0;
}

int run_process(void *arg) { return process(*static_cast<const Call *>(arg)); }
int run_filter(void *arg) { return filter(*static_cast<const Call *>(arg)); }

// Two events of one port must never interleave: everything runs on the main event thread.
int on_main(optics_main_work_fn fn, Call &c) {
  // A marked thread skips the handover, so it must itself keep events of one port from
  // overlapping.
  if (t_direct) return fn(&c);
  return optics_run_on_main_thread(fn, &c);
}

// Speeds are in kbit/s: 1000000 is the one gigabit entry.
struct Prefix {
  uint32_t speed;
  const char *fmt;
};
// Each format must take exactly four int values, because snprintf() gets it through a variable,
// where the compiler's format check is switched off.
constexpr Prefix kPrefixes[] = {
    {1000000, "GigabitEthernet%d/%d/%d/%d"},    {10000000, "TenGigE%d/%d/%d/%d"},
    {25000000, "TwentyFiveGigE%d/%d/%d/%d"},    {40000000, "FortyGigE%d/%d/%d/%d"},
    {50000000, "FiftyGigE%d/%d/%d/%d"},         {100000000, "HundredGigE%d/%d/%d/%d"},
    {200000000, "TwoHundredGigE%d/%d/%d/%d"},   {400000000, "FourHundredGigE%d/%d/%d/%d"},
};
constexpr char kBare[] = "%d/%d/%d/%d";
constexpr char kForty[] = "FortyGigE%d/%d/%d/%d";
constexpr char kHundred[] = "HundredGigE%d/%d/%d/%d";
constexpr char kFourHundred[] = "FourHundredGigE%d/%d/%d/%d";

// The exceptions of the prefix table: a breakout names the port by its whole bandwidth.
const char *name_format(uint32_t speed, uint32_t bo, uint32_t port_mode, int odd, int at_insertion) {
  switch (speed) {
    case 10000000:
      if (bo == OPTICS_BO_4X10) return kForty;
      break;
    case 25000000:
      if (bo == OPTICS_BO_4X25) return kHundred;
      break;
    case 50000000:
      if (bo == OPTICS_BO_2X50) return kHundred;
      break;
    case 100000000:
      // The 1x100 and 3x100 breakouts take the 400 name as well, so the name does not simply
      // follow from the sum of the lanes in use.
      if (bo == OPTICS_BO_4X100 || bo == OPTICS_BO_1X100 || bo == OPTICS_BO_3X100) return kFourHundred;
      break;
    case 200000000:
      // Applies at insertion only. On removal the same 2x200 port falls through to the table and
      // is named TwoHundredGigE.
      if (at_insertion && bo == OPTICS_BO_2X200) return kFourHundred;
      break;
    case 400000000:
      // An odd port in this mode has no prefix at insertion; on removal it gets FourHundredGigE
      // from the table.
      if (at_insertion && port_mode == kPortMode400 && odd) return kBare;
      break;
    default:
      break;
  }
  for (const Prefix &e : kPrefixes)
    if (e.speed == speed) return e.fmt;
  return kBare;
}

}  // namespace

extern "C" {

void optics_oir_intf_name(uint32_t speed, uint32_t bo_type, uint32_t port_mode, int odd_port, int at_insertion,
                          const uint32_t loc[4], char *out, size_t size) {
  // Without a buffer nothing is written. With a buffer but no location the result is an empty
  // string, so callers can print it either way.
  if (out == nullptr || size == 0) return;
  if (loc == nullptr) {
    out[0] = '\0';
    return;
  }
  const char *fmt = name_format(speed, bo_type, port_mode, odd_port, at_insertion);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Location 0, 1, 2, 3 at 25000000 with a 4x25 breakout gives HundredGigE0/1/2/3. A name that
  // does not fit is cut and still terminated.
  snprintf(out, size, fmt, (int)loc[0], (int)loc[1], (int)loc[2], (int)loc[3]);
#pragma GCC diagnostic pop
}

// The mark belongs to the calling thread alone and stays until that thread clears it with 0.
void optics_oir_mark_direct(int on) { t_direct = on != 0; }

// Handles the event without looking at the OIR-disabled gate; optics_oir_disable_filter() is the
// entry that does.
int optics_module_oir_process(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted,
                              optics_oir_type_t kind, uint32_t sim_speed, int from_config) {
  Call c{card_idx, ctrl_idx, port, inserted, kind, sim_speed, from_config};
  return on_main(run_process, c);
}

// Same arguments and results as optics_module_oir_process(), but an event on a port with OIR
// disabled is only recorded. The gate is read on the thread that handles the event, so the test
// and the handling are not split by another event.
int optics_oir_disable_filter(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted,
                              optics_oir_type_t kind, uint32_t sim_speed, int from_config) {
  Call c{card_idx, ctrl_idx, port, inserted, kind, sim_speed, from_config};
  return on_main(run_filter, c);
}

}  // extern "C"

namespace {

// A module firmware reset takes the port's module out and back through the gate, as a regular event.
int fw_module_event(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted, int from_config) {
  return optics_oir_disable_filter(card_idx, ctrl_idx, port, inserted, OPTICS_OIR_REGULAR, 0, from_config);
}

}  // namespace

// Firmware resets reach the insertion and removal paths through this callback, so it has to be set
// before the first of them.
extern "C" void optics_oir_wire_hooks(void) { optics_fw_set_module_event(fw_module_event); }
