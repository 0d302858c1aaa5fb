// Port control requests of the dispatcher: admin state (by port and sub-port, by port, by interface name),
// line-side autonegotiation, FEC mode, PHY speed, SyncE and PHY mode; and the diagnostic data requests (PHY
// details, QSA SFP state, register details, EEPROM, internal details), answered with replies of fixed size.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/syslog/syslog.h"
#include "optics_admin.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_servers.h"

using optics_dispatch::allowed;
using optics_dispatch::find_port;
using optics_dispatch::get_subport_req;
using optics_dispatch::SubportReq;
using optics_dispatch::get_u16;
using optics_dispatch::get_u32;
using optics_dispatch::get_u8;
using optics_dispatch::PortRef;
using optics_dispatch::reply;

namespace {

// The index equals the entry count minus one at most, so kCohEntries - 1 is the number of sub-port
// entries and the bound that admin_prepare checks a sub-port against.
constexpr uint32_t kCohEntries = OPTICS_COH_CLIENTS;  // entry 0 the whole port, 1 + sub-port for sub-ports 0-7
// Length of the port's lane_fec array as used here. update_fec_mode refuses lanes from 8 up, and
// fill_lane_bytes takes an index from 8 up to mean that there is no lane of its own to look up.
constexpr uint32_t kLaneFecBytes = 8;

bool is_coherent_type(uint32_t type) {
  return optics_is_coh_type_207(type) || optics_is_coh_type_208(type) || optics_is_coh_type_220(type);
}

// A port without an alarm table counts as having no fault raised, so callers clear nothing for it
// but may still raise.
bool fault_raised(const optics_ctx *p, uint32_t index) {
  return p->alarm_flags != nullptr && p->alarm_flags[index].declared != 0;
}

// The admin state goes into the port's coherent record; entry is 0 or 1 + sub-port (checked by the caller).
void coh_admin_merge(const PortRef &r, uint32_t entry, uint32_t admin_state) {
  // Everything is zeroed first so that exactly one entry carries a valid flag; a stray flag would
  // mark another sub-port's admin state as part of this update.
  optics_shmem_data upd;
  memset(&upd, 0, sizeof upd);
  upd.is_valid_client_admin_state[entry] = 1;
  upd.client_admin_state[entry] = admin_state;
  optics_coh_hw_data_merge(r.ctrl_idx, r.port, &upd);
}

// Sends a CLEAR only when the fault is currently raised. A failed clear is traced and not
// returned, so it never stops the admin change that led to it.
void clear_hi_ber(const PortRef &r) {
  if (!fault_raised(r.port, OPTICS_FM_FAULT_HI_BER)) return;
  const int rc = optics_pfm_declare_fault((uint32_t)r.card_idx, r.ctrl_idx, OPTICS_FM_FAULT_HI_BER, "CLEAR", 0,
                                          (uint16_t)r.port_num);
  if (rc != 0) OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to clear OPTICS_FM_FAULT_HI_BER with rc %d\n", rc);
}

// Only enabling can be refused: admin_state 0 returns false at once. When the controller's power
// budget feature is on, a port with no restart record is treated like one whose budget was not
// granted. The controller pointer must be set before the call.
bool power_refused(const PortRef &r, uint32_t admin_state) {
  return admin_state != 0 && r.ctrl->power_budget_feature_enabled != 0 &&
         (r.port->restart_rec == nullptr || r.port->restart_rec->power_budget_granted == 0);
}

// ---- Code 2: everything that reads or writes the records runs on the main thread ----

struct AdminReq {
  // Carries one request to the main thread and the result back. The handler fills the request
  // fields from the message, admin_prepare fills the rest, and the handler then makes the platform
  // call from this copy alone.
  uint32_t pre_admin = 0, admin_state = 0, subport = 0;
  uint16_t port = 0, inst = 0, slot = 0;
  uint8_t lane = 0;
  // Filled on the main thread: the status so far and, when the platform call is still to be made, its arguments.
  int status = 0;
  // Stays false when admin_prepare fails or when the coherent laser update has already dealt with
  // the request; a return of 0 alone therefore does not mean that the platform call is due.
  bool call_pd = false;
  optics_pd_admin_state_fn admin_fn = nullptr;
  optics_pd_ctrl_id key = 0;
  uint32_t bo_type = 0, port_mode = 0;
};

// Looks up the port, records the wanted state, applies the refusals and then either updates the
// coherent laser itself or leaves the platform call to the handler. Returns the status to reply
// with, or 0 with call_pd set when the handler must go on.
int admin_prepare(void *arg) {
  AdminReq &a = *static_cast<AdminReq *>(arg);
  const PortRef r = find_port("DISPATCH_SET_ADMIN_STATE", a.slot, a.inst, a.port);
  if (r.status != 0) {
    OPTICS_TRACE_ERROR(
        "optics_driver_dispatch_set_admin_state Invalid port %d, inst %d, pre_admin %d, admin_state %d,lane 0x%x\n",
        (int)a.port, (int)a.inst, (int)a.pre_admin, (int)a.admin_state, a.lane);
    return r.status;
  }
  optics_ctx *p = r.port;
  // Fetched before any record is written, so a port without this operation is refused with its
  // coherent record untouched.
  a.admin_fn = optics_pd_port_op_admin_state(p->pd_port_ops);
  if (a.admin_fn == nullptr) {
    OPTICS_TRACE_ERROR("No admin state API.  port %d inst %d for enable %d pre_admin %d, lane 0x%x\n", (int)a.port,
                       (int)a.inst, (int)a.admin_state, (int)a.pre_admin, a.lane);
    return 2;
  }
  // A sub-port picks one of the coherent record's eight sub-port entries.
  if (p->bo_type != 0 && a.subport >= kCohEntries - 1) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d: invalid subport %d for admin state\n", (int)a.inst, (int)a.port,
                       (int)a.subport);
    return CERR_POSIX_EINVAL;
  }
  // An undivided port uses entry 0 whatever sub-port was sent; with bo_type 3, sub-port 2 goes to
  // entry 3. The merge comes before the presence and power checks, so the wanted state is recorded
  // even when the request is then answered with 2.
  coh_admin_merge(r, p->bo_type == 0 ? 0 : a.subport + 1, a.admin_state);
  if (!r.present()) {
    OPTICS_TRACE_ERROR("No optics in port %d inst %d for admin_state %d handler pre_admin %d, lane 0x%x\n",
                       (int)a.port, (int)a.inst, (int)a.admin_state, (int)a.pre_admin, a.lane);
    return 2;
  }
  // Disabling drops the high-BER alarm and needs no power grant. Enabling has to pass the power
  // check before the coherent traffic setup runs.
  if (a.admin_state == 0) {
    clear_hi_ber(r);
  } else if (power_refused(r, a.admin_state)) {
    OPTICS_TRACE_ERROR("Power has not been granted for port %d, inst %d lane 0x%x\n, So skipping admin_state handling\n",
                       (int)a.port, (int)a.inst, a.lane);
    return 2;
  } else {
    optics_coh_traffic_setup(p);
  }
  // Both a coherent configuration and a coherent optics type are needed for this path. The result
  // of the laser update is then the final status, and call_pd stays false so that the platform
  // operation is not called as well.
  if (p->coh_cfg != nullptr && is_coherent_type(p->optics_type)) return optics_laser_state_update(a.inst, p);
  // The key, breakout type and port mode are copied here, on the main thread, so that the handler
  // can make the platform call without reading the port record again.
  a.call_pd = true;
  a.key = r.key();
  a.bo_type = p->bo_type;
  a.port_mode = p->port_mode;
  return 0;
}

// ---- Code 12: the interface name ----

struct IfName {
  // Zero means that no known prefix matched; parse_ifname then stops before it reads any number.
  uint32_t speed = 0;
  uint32_t rack = 0, slot = 0, inst = 0, port = 0, subport = 0;
  bool has_subport = false;
  bool complete = false;  // rack, slot, instance and port all given
};

// The speed is compared directly with the port's if_speed in admin_by_ifname, so both must stay in
// the same unit.
struct Prefix {
  const char *text;
  size_t len;
  uint32_t speed;
};
// No entry's text is the beginning of another's, so at most one can match a name and the order
// does not matter. A new entry that overlaps an older one would make the last match win in
// parse_ifname.
constexpr Prefix kPrefixes[] = {{"Gig", 3, 1000000},         {"Ten", 3, 10000000},    {"Twe", 3, 25000000},
                                {"For", 3, 40000000},        {"Fif", 3, 50000000},    {"Hun", 3, 100000000},
                                {"TwoHun", 6, 200000000},    {"FourHun", 7, 400000000}, {"EightHun", 8, 800000000}};

// The next decimal number at or after *s (skipping to its first digit); false when none is left.
bool next_number(const char **s, uint32_t *out) {
  // Works on a copy: when no digit is left, neither the caller's position nor its output is
  // changed.
  const char *p = *s;
  while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
  if (*p == '\0') return false;
  uint64_t v = 0;
  // Values too large for 32 bits saturate instead of wrapping. For "99999999999" the tenth digit
  // brings v to 9999999999, the eleventh is skipped without being added, and the result is
  // 0xffffffff. All digits are still consumed, so the position ends after the whole number.
  while (*p >= '0' && *p <= '9') {
    if (v < 0xffffffffu) v = v * 10 + (uint64_t)(*p - '0');
    ++p;
  }
  *out = v > 0xffffffffu ? 0xffffffffu : (uint32_t)v;
  *s = p;
  return true;
}

// Turns a name into speed and position. "HundredGigE0_1_2_3" gives speed 100000000, rack 0, slot
// 1, instance 2 and port 3; a further "_4" gives sub-port 4. With "/" in place of "_" only the
// first number is read and the result stays incomplete.
IfName parse_ifname(const char *name) {
  IfName n;
  for (const Prefix &pf : kPrefixes) {
    // Only the first pf.len characters are compared, with case, so the rest of the interface
    // type's name is free.
    if (strncmp(name, pf.text, pf.len) == 0) n.speed = pf.speed;
  }
  if (n.speed == 0) return n;
  const char *s = name;
  uint32_t f[4] = {0, 0, 0, 0};
  size_t got = 0;
  // The first number may follow any text, but each later one must be introduced by an underscore
  // right after the previous digits. got counts the numbers read and is 4 only if none was
  // missing.
  for (; got < 4; ++got) {
    if (got > 0 && *s != '_') break;
    if (!next_number(&s, &f[got])) break;
  }
  n.complete = got == 4;
  if (!n.complete) return n;
  n.rack = f[0];
  // Slot, instance and port are kept to one byte each and the sub-port below to 16 bits. These are
  // still unchecked positions; admin_by_ifname tests them against the card and controller.
  n.slot = f[1] & 0xffu;
  n.inst = f[2] & 0xffu;
  n.port = f[3] & 0xffu;
  uint32_t sub = 0;
  // The sub-port is optional: a name that ends after the port, or has no digit after the last
  // underscore, is still complete and leaves has_subport false.
  if (*s == '_' && next_number(&s, &sub)) {
    n.has_subport = true;
    n.subport = sub & 0xffffu;
  }
  return n;
}

// Resolves the name to a port, goes through the refusals in order, then records the state and
// calls the platform. Bad names and positions give EINVAL, an interface that is not created or is
// changing speed gives EAGAIN, and the other refusals give 2. Speed and sub-port must agree with
// what the port has now.
int admin_by_ifname(const char *name, size_t len, uint32_t pre_admin, uint32_t admin_state) {
  OPTICS_TRACE("Setting port state for %s(%zu) pre_admin %d, admin_state %d\n", name, len, (int)(uint8_t)pre_admin,
               (int)(uint8_t)admin_state);
  const IfName n = parse_ifname(name);
  // A name that does not give rack, slot, instance and port names no port.
  if (!n.complete) {
    OPTICS_TRACE_ERROR("Invalid port # %d: pre_admin %d,admin_state %d,ifname %s\n", 0, (int)pre_admin,
                       (int)admin_state, name);
    return CERR_POSIX_EINVAL;
  }
  const int card_idx = optics_get_card_idx_from_slot(n.slot);
  if (card_idx < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from slot %d\n", (int)n.slot);
    return CERR_POSIX_EINVAL;
  }
  // The reference is filled by hand from the parsed numbers, since no find_port call is made here.
  // Card, controller, port and their indexes must all be set before present(), key() or the
  // helpers above use it.
  PortRef r;
  r.card_idx = card_idx;
  r.card = optics_card_by_idx(card_idx);
  r.slot = n.slot;
  r.ctrl_idx = n.inst;
  // An instance beyond the controller array becomes a null pointer, so that the range check below
  // can refuse it together with a bad port number and no out-of-range element is addressed.
  r.ctrl = n.inst < OPTICS_MAX_CTRL ? &r.card->controller[n.inst] : nullptr;
  // The port number counts from the controller's start_port: with start_port 4 and num_ports 8,
  // ports 4 to 11 pass.
  if (r.ctrl == nullptr || n.port < r.ctrl->start_port || n.port >= (uint32_t)r.ctrl->start_port + r.ctrl->num_ports) {
    OPTICS_TRACE_ERROR("Invalid port # %d: pre_admin %d,admin_state %d,ifname %s\n", (int)n.port, (int)pre_admin,
                       (int)admin_state, name);
    return CERR_POSIX_EINVAL;
  }
  r.port_num = n.port;
  // The optics array is indexed by the port number itself, without subtracting start_port.
  r.port = &r.ctrl->optics[n.port];
  optics_ctx *p = r.port;
  if (!r.present()) {
    OPTICS_TRACE_ERROR("No optics for admin_state %d handler pre_admin %d, ifname %s\n", (int)admin_state,
                       (int)pre_admin, name);
    return 2;
  }
  // With no interface created on the port yet there is nothing the name can refer to; EAGAIN marks
  // this as a passing state, unlike the EINVAL for a bad name.
  if (p->ifh_count == 0) {
    OPTICS_TRACE_ERROR(
        "No IFNAME created for optics in for admin_state_by_ifh %d handler pre_admin %d, ifname %s, optics-speed %d \n",
        (int)admin_state, (int)pre_admin, name, (int)p->speed);
    return CERR_POSIX_EAGAIN;
  }
  // This comes before the later checks, so a disable that is refused further down has still
  // cleared the alarm.
  if (admin_state == 0) clear_hi_ber(r);
  auto by_ifname = optics_pd_port_op_admin_state_by_ifname(p->pd_port_ops);
  if (by_ifname == nullptr) {
    OPTICS_TRACE_ERROR("No PD API defined to set admin state by IFNAME. enable %d pre_admin %d, ifname %s\n",
                       (int)admin_state, (int)pre_admin, name);
    return 2;
  }
  // While the old and new speeds differ on a port with a single interface, an enable is put off
  // with EAGAIN. A disable goes through, as do requests on ports with several interfaces.
  if (p->restart_rec != nullptr && p->restart_rec->old_speed != p->restart_rec->new_speed && p->ifh_count == 1 &&
      admin_state != 0) {
    OPTICS_TRACE_ERROR("OIR in process for optics %d, hence ignoring admin state change %d\n", (int)n.port,
                       (int)admin_state);
    return CERR_POSIX_EAGAIN;
  }
  if (power_refused(r, admin_state)) {
    OPTICS_TRACE_ERROR("Power not granted for interface  %s skip admin_state_ifname", name);
    return 2;
  }
  // Stays 0 for a name without a sub-port, which is also the lane handed to the platform in that
  // case.
  uint32_t lane = 0;
  if (n.has_subport) {
    // Types 0, 1 and 255 count as not broken out, so a name with a sub-port is refused on them.
    if (p->bo_type < 2 || p->bo_type == 255) {
      OPTICS_TRACE_ERROR("%s: wrong intf passed.  breakout_type(0x%x) is non-breakout\n", name, p->bo_type);
      return 2;
    }
    // The interface count must exceed the sub-port by at least two: with ifh_count 5, sub-ports 0
    // to 3 pass and 4 is refused, because 4 + 1 is not below 5.
    if (n.subport + 1 >= p->ifh_count) {
      OPTICS_TRACE_ERROR("%s: %d/%d/%d/%d/%d.  ifh count %d. Breakout unknown to optics driver\n", name, (int)n.rack,
                         (int)n.slot, (int)n.inst, (int)n.port, (int)n.subport, (int)p->ifh_count);
      return 2;
    }
    lane = n.subport;
  }
  // The prefix has to fit the port's present interface speed. A "Hun" name, 100000000, is refused
  // on a port whose if_speed is 40000000, so a name left from an earlier speed cannot change the
  // port.
  if (n.speed != p->if_speed) {
    OPTICS_TRACE_ERROR("%s: speed(%d) != if_speed(%d)\n", name, (int)n.speed, (int)p->if_speed);
    return 2;
  }
  OPTICS_TRACE("Optics driver admin_state, pre %d, admin_state %d ifname %s \n", (int)pre_admin, (int)admin_state,
               name);
  optics_coh_hwinfo_default_update(n.inst, p);
  // The state is merged only after every refusal above has been passed, whereas admin_prepare
  // merges before it checks for optics. On a broken-out port the name's sub-port 2 goes to entry
  // 3.
  coh_admin_merge(r, p->bo_type == 0 ? 0 : lane + 1, admin_state);
  int status = by_ifname(r.key(), n.port, pre_admin, admin_state, (uint8_t)lane, p->bo_type);
  if (status != 0)
    OPTICS_TRACE_ERROR("Admin state handling in PD failed pre_admin %d, admin_state %d, ifname %s err 0x%x\n",
                       (int)pre_admin, (int)admin_state, name, status);
  // The laser update runs even when the platform call failed, and the two codes are combined with
  // OR so that a failure of either gives a non-zero reply. Here a coherent configuration is
  // enough, with no test of the optics type, and the update is made in addition to the platform
  // call.
  if (p->coh_cfg != nullptr) status |= optics_laser_state_update(n.inst, p);
  return status;
}

// ---- Code 18: sub-ports per breakout type ----

uint32_t subports_of(uint32_t bo_type) {
  // The result is an exclusive upper bound for the sub-port in set_phy_mode: type 3 gives 4, so
  // sub-ports 0 to 3 are accepted.
  switch (bo_type) {
    case 0:
    case 11:
      return 1;
    case 3:
    case 5:
    case 9:
      return 4;
    case 4:
      return 10;
    case 6:
    case 7:
    case 8:
    case 15:
      return 2;
    case 10:
      return 8;
    case 12:
      return 3;
    // Zero makes set_phy_mode refuse any sub-port, 0 included, for a breakout type not listed
    // here. A new type must be added above before its PHY mode can be set.
    default:
      return 0;
  }
}

// The port of a single-port request, refused and answered when the lookup fails.
bool lookup_or_refuse(const event_msg_t *msg, const char *what, const char *invalid_fmt, uint16_t slot, uint16_t inst,
                      uint16_t port, PortRef *out) {
  *out = find_port(what, slot, inst, port);
  // On true nothing has been sent and the caller still owes the reply. On false the reply is
  // already out, so the caller must return without sending another.
  if (out->status == 0) return true;
  // The format comes from the caller and is given one int, the port, so it must hold exactly one
  // %d.
  OPTICS_TRACE_ERROR(invalid_fmt, (int)port);
  reply(msg, what, out->status, nullptr, 0);
  return false;
}

}  // namespace

extern "C" {

// Handles the request in two steps: admin_prepare does the record work on the main thread, and the
// platform call, if still needed, follows here. The return value is always 0; the outcome travels
// in the reply.
int optics_driver_dispatch_set_admin_state(event_msg_t *msg, void *) {
  AdminReq a;
  uint32_t sub = 0;
  // A client that is refused here keeps that status, since the payload is read only when it is 0.
  int status = allowed(msg, DISPATCH_SET_ADMIN_STATE);
  // Reading stops at the first field that cannot be had, and the whole request is then refused
  // with EINVAL, so no partly read request reaches the port.
  if (status == 0 && (!get_u32(msg, 20, &a.pre_admin) || !get_u16(msg, 24, &a.port) || !get_u16(msg, 26, &a.inst) ||
                      !get_u32(msg, 28, &sub) || !get_u16(msg, 32, &a.slot) || !get_u32(msg, 36, &a.admin_state) ||
                      !get_u8(msg, 40, &a.lane)))
    status = CERR_POSIX_EINVAL;
  if (status == 0) {
    a.subport = sub;
    OPTICS_TRACE(
        "Seting port state for slot %d port number %d,inst %d pre_admin %d, admin_state %d, lane 0x%x, subport %d\n",
        (int)a.slot, (int)a.port, (int)a.inst, (int)a.pre_admin, (int)a.admin_state, a.lane, (int)sub);
    // The request lives on this stack and is read again right below, so admin_prepare must have
    // finished by the time this returns.
    status = optics_run_on_main_thread(admin_prepare, &a);
    // Both conditions are needed: the status may be 0 with the work already done by the laser
    // update, in which case admin_fn must not be called.
    if (status == 0 && a.call_pd) {
      status = a.admin_fn(a.key, a.port, a.pre_admin, a.admin_state, a.lane, a.subport, a.bo_type, a.port_mode);
      if (status != 0)
        OPTICS_TRACE_ERROR(
            "Admin state handling in PD failed for port %d,  inst %d, pre_admin %d, admin_state %d,lane 0x%x err 0x%x\n",
            (int)a.port, (int)a.inst, (int)a.pre_admin, (int)a.admin_state, a.lane, status);
    }
  }
  // All paths meet here, so each request gets exactly one reply, whether it was refused, failed or
  // carried out.
  reply(msg, "DISPATCH_SET_ADMIN_STATE", status, nullptr, 0);
  OPTICS_TRACE("Optics driver admin_state, pre %d, admin_state %d lane 0x%x done for inst %d port %d subport %d\n",
               (int)a.pre_admin, (int)a.admin_state, a.lane, (int)a.inst, (int)a.port, (int)a.subport);
  return 0;
}

// Works through the platform's tx_disable operation and hands it the full 32-bit lanes word, where
// the request handled above has a single lane byte. It makes no power check and leaves the
// coherent record alone.
int optics_dispatch_admin_state(event_msg_t *msg, void *) {
  uint32_t pre_admin = 0, state = 0, lanes = 0;
  uint16_t port = 0, inst = 0, slot = 0;
  int status = allowed(msg, DISPATCH_ADMIN_STATE);
  if (status == 0 && (!get_u32(msg, 20, &pre_admin) || !get_u16(msg, 24, &port) || !get_u16(msg, 26, &inst) ||
                      !get_u16(msg, 32, &slot) || !get_u32(msg, 36, &state) || !get_u32(msg, 40, &lanes)))
    status = CERR_POSIX_EINVAL;
  if (status != 0) {
    reply(msg, "DISPATCH_ADMIN_STATE", status, nullptr, 0);
    return 0;
  }
  OPTICS_TRACE("Seting port state for port number %d inst %d\n", (int)port, (int)inst);
  PortRef r;
  if (!lookup_or_refuse(msg, "DISPATCH_ADMIN_STATE", "Invalid port %d in optics_driver admin_state\n", slot, inst,
                        port, &r))
    return 0;
  // The operation is looked up and called only for a port with optics; an empty one is answered
  // with 2, as in the other handlers that test for presence.
  if (!r.present()) {
    OPTICS_TRACE_ERROR("No optics in port %d inst %d for tx disable %d handler\n", (int)port, (int)inst, (int)state);
    status = 2;
  } else if (auto tx_disable = optics_pd_port_op_tx_disable(r.port->pd_port_ops)) {
    status = tx_disable(r.key(), port, pre_admin, state, lanes);
    if (status != 0)
      OPTICS_TRACE_ERROR("Admin state handling in PD failed for port %d,  inst %d err 0x%x\n", (int)port, (int)inst,
                         status);
  } else {
    // A present port needs the operation: without it the request cannot be applied.
    status = CERR_POSIX_EOPNOTSUPP;
  }
  reply(msg, "DISPATCH_ADMIN_STATE", status, nullptr, 0);
  OPTICS_TRACE("Optics driver admin_state, pre %d, state %d lane 0x%x done for port %d inst %d\n", (int)pre_admin,
               (int)state, lanes, (int)port, (int)inst);
  return 0;
}

// Checks that the message holds a terminated name before passing it on; admin_by_ifname does the
// rest and its status becomes the reply's.
int optics_dispatch_admin_state_by_ifname(event_msg_t *msg, void *) {
  uint32_t pre_admin = 0, admin_state = 0;
  int status = allowed(msg, DISPATCH_ADMIN_STATE_BY_IFNAME);
  if (status == 0 && (!get_u32(msg, 20, &pre_admin) || !get_u32(msg, 24, &admin_state))) status = CERR_POSIX_EINVAL;
  const char *name = nullptr;
  size_t len = 0;
  if (status == 0) {
    const char *start = static_cast<const char *>(msg->data) + 28;
    // The length test comes first because msg->len - 28 is unsigned and would wrap for a shorter
    // message. The search stays inside the message, so a name without a terminating zero is
    // refused and never read past the end by the string functions.
    const void *end = msg->len > 28 ? memchr(start, 0, msg->len - 28) : nullptr;
    if (end == nullptr) {
      status = CERR_POSIX_EINVAL;
    } else {
      // The name is not copied: it points into the message data and is valid only as long as the
      // message is. The length leaves out the terminating zero.
      name = start;
      len = (size_t)(static_cast<const char *>(end) - start);
    }
  }
  if (status == 0) status = admin_by_ifname(name, len, pre_admin, admin_state);
  reply(msg, "DISPATCH_ADMIN_STATE_BY_IFNAME", status, nullptr, 0);
  // The pointer is still null when the request was refused before a name was found, and must not
  // be handed to %s then.
  if (name != nullptr)
    OPTICS_TRACE("Optics driver admin_state, pre %d, admin_state %d ifname %s done\n", (int)pre_admin,
                 (int)admin_state, name);
  return 0;
}

// Only the first port number takes part in the lookup; the second is passed to the platform as
// received. A port with optics whose platform has no such operation is answered with 0, since the
// status is left as it was.
int set_lineside_autoneg(event_msg_t *msg, void *) {
  uint16_t port = 0, inst = 0, slot = 0;
  uint32_t port2 = 0, type = 0, an = 0;
  int status = allowed(msg, DISPATCH_SET_LINESIDE_AUTONEG);
  if (status == 0 && (!get_u16(msg, 20, &port) || !get_u16(msg, 22, &inst) || !get_u32(msg, 24, &port2) ||
                      !get_u16(msg, 28, &slot) || !get_u32(msg, 32, &type) || !get_u32(msg, 36, &an)))
    status = CERR_POSIX_EINVAL;
  if (status != 0) {
    reply(msg, "DISPATCH_SET_LINESIDE_AUTONEG", status, nullptr, 0);
    return 0;
  }
  OPTICS_TRACE("Setting lineside autoneg to %d forport number %d/%d inst number %d optics_type %d \n", (int)an,
               (int)port, (int)port2, (int)inst, (int)type);
  PortRef r;
  if (!lookup_or_refuse(msg, "DISPATCH_SET_LINESIDE_AUTONEG", "Invalid port %d in set_lineside_autoneg\n", slot, inst,
                        port, &r))
    return 0;
  if (!r.present()) {
    OPTICS_TRACE_ERROR("No optics in port %d inst %d in set_lineside_autoneg \n", (int)port, (int)inst);
    status = 2;
  } else if (auto autoneg = optics_pd_port_op_lineside_autoneg(r.port->pd_port_ops)) {
    // The slot is taken from the card record that the lookup found, not from the request.
    status = autoneg(r.card->slot, port, port2, type, an);
    if (status != 0)
      OPTICS_TRACE_ERROR("Set Lineside Autoneg in PD failed for port %d,  inst %d err 0x%x\n", (int)port, (int)inst,
                         status);
  }
  reply(msg, "DISPATCH_SET_LINESIDE_AUTONEG", status, nullptr, 0);
  return 0;
}

// Asks the platform to set the FEC mode of one lane and, if that fails, brings the port's own FEC
// fields into line with what is in force. The three leading words are passed through unchanged.
int update_fec_mode(event_msg_t *msg, void *) {
  uint32_t p1 = 0, p2 = 0, p3 = 0, lane_word = 0;
  uint8_t fec = 0;
  uint16_t port = 0, inst = 0, slot = 0;
  int status = allowed(msg, DISPATCH_UPDATE_FEC_MODE);
  // The fields are packed without padding: the FEC byte at 32 is followed directly by the port at
  // 33, the instance at 35, the lane word at 37 and the slot at 41. They have to be read by
  // offset, as a plain struct would be laid out differently.
  if (status == 0 && (!get_u32(msg, 20, &p1) || !get_u32(msg, 24, &p2) || !get_u32(msg, 28, &p3) ||
                      !get_u8(msg, 32, &fec) || !get_u16(msg, 33, &port) || !get_u16(msg, 35, &inst) ||
                      !get_u32(msg, 37, &lane_word) || !get_u16(msg, 41, &slot)))
    status = CERR_POSIX_EINVAL;
  // Only the low byte of the word names the lane, so 0x00000102 means lane 2. It must be checked
  // before use because it indexes lane_fec below.
  const uint8_t lane = (uint8_t)lane_word;
  // The port keeps one FEC byte per lane.
  if (status == 0 && lane >= kLaneFecBytes) status = CERR_POSIX_EINVAL;
  if (status != 0) {
    reply(msg, "DISPATCH_UPDATE_FEC_MODE", status, nullptr, 0);
    return 0;
  }
  OPTICS_TRACE("Slot %d Ctrl %d Port %d update fec mode to %d\n", (int)slot, (int)inst, (int)port, (int)fec);
  PortRef r;
  if (!lookup_or_refuse(msg, "DISPATCH_UPDATE_FEC_MODE", "Invalid port %d in update_fec_mode\n", slot, inst, port, &r))
    return 0;
  optics_ctx *p = r.port;
  // The pointer may be null, and it is tested only after presence; a port with optics but without
  // this operation is answered with 0.
  auto update = optics_pd_port_op_update_fec(p->pd_port_ops);
  if (!r.present()) {
    OPTICS_TRACE_ERROR("No optics in port %d in update_fec_mode \n", (int)port);
    status = 2;
  } else if (update != nullptr) {
    OPTICS_TRACE("Ctrl %d Port %d invoking PD _op_update_fec for fec %d\n", (int)inst, (int)port, (int)fec);
    // A mode that the platform accepts changes no field here. After a failure the reply carries
    // the status of the read-back, or 0 when there is no read-back operation.
    if (update(r.key(), port, fec, lane, p1, p2, p3) != 0) {
      // The platform did not take the mode: the port's FEC state is read back (or the request's kept).
      if (auto def = optics_pd_port_op_default_fec_enabled(p->pd_port_ops)) {
        uint32_t value = 0;
        status = def(r.key(), port, fec, &value);
        if (status != 0) {
          OPTICS_TRACE_ERROR("Default FEC enabled get failed for Ctrl %d Port %d\n", (int)inst, (int)port);
          // If the read-back fails too, the requested mode is used for both fields, so they are
          // always written from a defined value.
          value = fec;
        }
        // The port-wide field takes the full value and the lane entry its low byte. Without a
        // read-back operation only the lane entry is updated.
        p->fec_enable = value;
        p->lane_fec[lane] = (uint8_t)value;
      } else {
        p->lane_fec[lane] = fec;
      }
    }
  }
  reply(msg, "DISPATCH_UPDATE_FEC_MODE", status, nullptr, 0);
  return 0;
}

// Sets the speed through the platform, then makes the unsupported-speed alarm follow the flag the
// platform gave back. A failure of the speed call itself is only traced; the reply's status tells
// of presence and of the alarm update.
int set_phy_speed(event_msg_t *msg, void *) {
  uint16_t port = 0, inst = 0, slot = 0;
  uint32_t type = 0, speed = 0, an = 0;
  int status = allowed(msg, DISPATCH_SET_PHY_SPEED);
  if (status == 0 && (!get_u16(msg, 20, &port) || !get_u16(msg, 22, &inst) || !get_u16(msg, 28, &slot) ||
                      !get_u32(msg, 32, &type) || !get_u32(msg, 36, &speed) || !get_u32(msg, 40, &an)))
    status = CERR_POSIX_EINVAL;
  if (status != 0) {
    reply(msg, "DISPATCH_SET_PHY_SPEED", status, nullptr, 0);
    return 0;
  }
  OPTICS_TRACE("Setting phy_speed to %d forport number %d optics_type %d AN %d \n", (int)speed, (int)port, (int)type,
               (int)an);
  PortRef r;
  if (!lookup_or_refuse(msg, "DISPATCH_SET_PHY_SPEED", "Invalid port %d in set_phy_speed\n", slot, inst, port, &r))
    return 0;
  optics_ctx *p = r.port;
  if (!r.present()) {
    OPTICS_TRACE_ERROR("No optics in port %d in set_phy_speed \n", (int)port);
    reply(msg, "DISPATCH_SET_PHY_SPEED", 2, nullptr, 0);
    return 0;
  }
  // Starts at 0, so a platform without the operation counts as supporting the speed and an alarm
  // raised earlier is cleared.
  uint32_t unsupported = 0;
  if (auto set = optics_pd_port_op_set_phy_speed(p->pd_port_ops)) {
    const int rc = set(r.key(), port, type, speed, an, &unsupported);
    if (rc != 0) OPTICS_TRACE_ERROR("Set phy speed in PD failed for port %d,  err 0x%x\n", (int)port, rc);
  }
  // Presence is tested again because the optics may have gone while the platform call ran. The
  // alarm is then left alone and the answer is ENODEV, which differs from the 2 sent when the port
  // was empty from the start.
  if (!r.present()) {
    OPTICS_TRACE_ERROR("Optics not present in port %d \n", (int)port);
    status = CERR_POSIX_ENODEV;
  } else if (unsupported == 0 && fault_raised(p, OPTICS_FM_FAULT_SPEED_CFG_UNSUP)) {
    status = optics_pfm_declare_fault((uint32_t)r.card_idx, inst, OPTICS_FM_FAULT_SPEED_CFG_UNSUP, "CLEAR", 0, port);
    if (status != 0)
      OPTICS_TRACE_ERROR("Failed to rasie fault for type OPTICS_FM_FAULT_SPEED_CFG_UNSUPfor port %d with rc %d\n",
                         (int)port, status);
  } else if (unsupported == 1 && !fault_raised(p, OPTICS_FM_FAULT_SPEED_CFG_UNSUP)) {
    // Raised only when not already up, just as the branch above clears only a raised one, so
    // repeating a request sends no second notice. A flag other than 0 or 1 leaves the alarm as it
    // is.
    status = optics_pfm_declare_fault((uint32_t)r.card_idx, inst, OPTICS_FM_FAULT_SPEED_CFG_UNSUP, "RAISE", 1, port);
    if (status != 0)
      OPTICS_TRACE_ERROR("Failed to rasie fault for typeOPTICS_FM_FAULT_SPEED_CFG_UNSUPfor port %d with rc %d\n",
                         (int)port, status);
  }
  if (status != 0)
    OPTICS_TRACE_ERROR("Failed to set/clear speed unsupported alarm for port  %d, err 0x%x\n", (int)port, status);
  reply(msg, "DISPATCH_SET_PHY_SPEED", status, nullptr, 0);
  return 0;
}

// The two bytes go to the platform as received. Once the port is found the reply is 0 whether or
// not the platform has the operation, and presence of optics is not tested.
int optics_dispatch_set_synce(event_msg_t *msg, void *) {
  uint8_t a = 0, b = 0;
  uint16_t port = 0, inst = 0, slot = 0;
  int status = allowed(msg, DISPATCH_SET_SYNCE);
  if (status == 0 && (!get_u8(msg, 20, &a) || !get_u8(msg, 21, &b) || !get_u16(msg, 22, &port) ||
                      !get_u16(msg, 24, &inst) || !get_u16(msg, 30, &slot)))
    status = CERR_POSIX_EINVAL;
  if (status != 0) {
    reply(msg, "DISPATCH_SET_SYNCE", status, nullptr, 0);
    return 0;
  }
  PortRef r;
  if (!lookup_or_refuse(msg, "DISPATCH_SET_SYNCE", "Invalid port %d\n", slot, inst, port, &r)) return 0;
  if (auto set = optics_pd_port_op_set_synce(r.port->pd_port_ops)) set(r.key(), port, a, b);
  reply(msg, "DISPATCH_SET_SYNCE", 0, nullptr, 0);
  return 0;
}

// The reply body has eight bytes: two single bytes at 0 and 1, zeros at 2 and 3, and a word at 4.
// A platform without the operation gives status 0 with all eight zero.
int optics_dispatch_get_synce(event_msg_t *msg, void *) {
  uint16_t port = 0, inst = 0, slot = 0;
  uint8_t body[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int status = allowed(msg, DISPATCH_GET_SYNCE);
  if (status == 0 && (!get_u16(msg, 20, &port) || !get_u16(msg, 22, &inst) || !get_u16(msg, 28, &slot)))
    status = CERR_POSIX_EINVAL;
  PortRef r;
  if (status == 0) {
    // find_port is called directly here because failures and successes share the one reply below,
    // which is given the body in either case; lookup_or_refuse would have replied without one.
    r = find_port("DISPATCH_GET_SYNCE", slot, inst, port);
    status = r.status;
    if (status != 0) OPTICS_TRACE_ERROR("Invalid port %d\n", (int)port);
  }
  if (status == 0) {
    if (auto get = optics_pd_port_op_get_synce(r.port->pd_port_ops)) {
      uint8_t a = 0, b = 0;
      uint32_t word = 0;
      get(r.key(), port, &a, &b, &word);
      body[0] = a;
      body[1] = b;
      optics_dispatch::put_u32(body + 4, word);
    }
  }
  reply(msg, "DISPATCH_GET_SYNCE", status, body, sizeof body);
  return 0;
}

// Checks the sub-port against the port's breakout type before the platform sees it. Presence of
// optics is not tested, so the mode can be passed on for an empty port.
int set_phy_mode(event_msg_t *msg, void *) {
  SubportReq q;
  int status = allowed(msg, DISPATCH_SET_PHY_MODE);
  if (status == 0 && !get_subport_req(msg, &q)) status = CERR_POSIX_EINVAL;
  const uint16_t port = q.port, inst = q.inst, slot = q.slot;
  const uint32_t subport = q.subport, mode = q.word;
  if (status != 0) {
    reply(msg, "DISPATCH_SET_PHY_MODE", status, nullptr, 0);
    return 0;
  }
  OPTICS_TRACE("Ctrl %d Port %d subport %d set phy mode to %d\n", (int)inst, (int)port, (int)subport, (int)mode);
  PortRef r;
  if (!lookup_or_refuse(msg, "DISPATCH_SET_PHY_MODE", "Invalid port %d in set_phy_mode\n", slot, inst, port, &r))
    return 0;
  const uint32_t bo = r.port->bo_type;
  // Type 4 allows sub-ports 0 to 9, and type 0 only sub-port 0. No type allows more than ten, so
  // the later cut to one byte loses nothing.
  if (subport >= subports_of(bo)) {
    OPTICS_TRACE_ERROR("Invalid port %d subport %d for breakout_type %d\n", (int)port, (int)subport, (int)bo);
    status = CERR_POSIX_EOPNOTSUPP;
  } else if (auto set = optics_pd_port_op_set_phy_mode(r.port->pd_port_ops)) {
    OPTICS_TRACE("Ctrl %d Port %d subport %d breakout_type %d invoking PD _set_phy_mode for phy_mode %d\n", (int)inst,
                 (int)port, (int)subport, (int)bo, (int)mode);
    status = set(r.key(), port, (uint8_t)subport, bo, mode);
    if (status != 0)
      OPTICS_TRACE_ERROR("Ctrl %d Port %d subport %d breakout_type %d _set_phy_mode failed for phy_mode %d rc %d\n",
                         (int)inst, (int)port, (int)subport, (int)bo, (int)mode, status);
  }
  reply(msg, "DISPATCH_SET_PHY_MODE", status, nullptr, 0);
  return 0;
}

}  // extern "C"

namespace {

// ---- Diagnostic replies ----

constexpr size_t kPhyDetailsSize = 2456;
// The PHY details reply holds the lane bytes at 0 to 2, the status from 8 and the information
// block from 2160. The status may thus take at most 2152 bytes and the block at most 296, or the
// copies would run into each other or past the end.
constexpr size_t kPhyDetailsStatus = 8;
constexpr size_t kPhyDetailsBlock = 2160;
constexpr size_t kHwStatusSize = OPTICS_HW_STATUS_STATUS_SIZE;
constexpr size_t kHwInfoSize = OPTICS_HW_INFO_SIZE;
// Position of a 32-bit little-endian word inside an information block. chosen_block compares it
// with kBlockKindSecond, so a block must be at least 260 bytes long.
constexpr size_t kBlockKindOff = 256;
constexpr uint32_t kBlockKindSecond = 3;
constexpr size_t kHwStatusLaneByte = 796;

// The register reply starts with 11260 bytes of text, followed by up to 1500 register bytes, the
// count at 12760 and two flag words. Each offset is the sum of what comes before it, so changing
// one size means moving all that follow.
constexpr size_t kRegDumpText = 11260;
constexpr size_t kRegBytesOff = 11260;
constexpr size_t kRegBytesMax = 1500;
constexpr size_t kRegCountOff = 12760;
constexpr size_t kRegNoReadOff = 12764;
constexpr size_t kRegNoModuleOff = 12768;
constexpr size_t kRegDetailsSize = 12772;
constexpr char kPhyDumpPath[] = "/tmp/phy_line_port.txt";

// Two flag words come first, then the data from byte 8. 8999 data bytes end at 9006, so byte 9007
// stays zero, and the count follows at 9008.
constexpr size_t kEepromNoReadOff = 0;
constexpr size_t kEepromNoModuleOff = 4;
constexpr size_t kEepromDataOff = 8;
constexpr size_t kEepromMax = 8999;
constexpr size_t kEepromCountOff = 9008;
constexpr size_t kEepromSize = 9012;

// The status starts at byte 0 here, so the block sits at 2152, eight bytes earlier than in the PHY
// details. It has 272 bytes before the presence word at 2424.
constexpr size_t kInternalBlockOff = 2152;
constexpr size_t kInternalPresentOff = 2424;
constexpr size_t kInternalSize = 2432;

// Reading byte by byte needs no alignment and gives the same result on any host. Each byte is
// widened before the shift, so a top byte of 0x80 or more does not shift into the sign of an int.
uint32_t le32_at(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A buffer the read operations allocate, released on every path.
struct OwnedBuf {
  // The read operation must allocate with malloc or a relative, since free releases it. A null
  // pointer is harmless to free. The struct must not be copied, as both copies would then free the
  // same memory.
  uint8_t *p = nullptr;
  ~OwnedBuf() { free(p); }
};

// Hardware status and the chosen information block; false (traced by the caller) when either read fails.
struct HwRead {
  // The buffers have their full size from the start because the read operations get bare pointers.
  // rc holds the first failure; status_ok tells whether the status can be used even though the
  // block read failed.
  std::vector<uint8_t> status = std::vector<uint8_t>(kHwStatusSize);
  std::vector<uint8_t> a = std::vector<uint8_t>(kHwInfoSize), b = std::vector<uint8_t>(kHwInfoSize);
  int rc = 0;
  bool status_ok = false;
};

// Reads the status first and the blocks only if that worked. Both function pointers must be
// non-null, which the two callers check.
void read_hw(const PortRef &r, optics_pd_hw_status_get_fn get_status, optics_pd_hw_info_fn get_info, HwRead *h) {
  h->rc = get_status(r.key(), r.port_num, h->status.data(), 0);
  if (h->rc != 0) return;
  h->status_ok = true;
  // The port's checkpoint is refreshed as soon as the status read has worked, so asking for
  // diagnostics also updates it, even if the block read then fails.
  optics_chkpt_save_port_hw_sts(r.port, h->status.data());
  h->rc = get_info(r.key(), r.port_num, h->a.data(), h->b.data(), 0);
}

// The kind word of one block, picked by the caller, decides which block is returned: 3 gives the
// second, anything else the first. The PHY details judge by the first block, the internal details
// by the second. The pointer is into h and lasts only as long as h does.
const uint8_t *chosen_block(const HwRead &h, bool by_block_b) {
  const std::vector<uint8_t> &judge = by_block_b ? h.b : h.a;
  return le32_at(judge.data() + kBlockKindOff) == kBlockKindSecond ? h.b.data() : h.a.data();
}

// Writes three bytes: the lane index, the lane after the last one (or the status byte for a port
// without a lane index below 8), and the FEC mode. If the lane count cannot be had, it returns
// with all three still zero.
void fill_lane_bytes(const PortRef &r, uint8_t lane_idx, const std::vector<uint8_t> &status, uint8_t *out) {
  optics_ctx *p = r.port;
  if (lane_idx < kLaneFecBytes) {
    uint8_t lanes = 0;
    if (optics_get_lanes_for_bo_type(p->bo_type, &lanes) != 0) {
      OPTICS_TRACE_ERROR("Failed to get number of lanes for breakout port");
      return;
    }
    // With lane index 2 and two lanes per sub-port this gives 4, so the sub-port covers lanes 2
    // and 3.
    out[1] = (uint8_t)(lane_idx + lanes);
  } else {
    out[1] = status[kHwStatusLaneByte];
  }
  out[0] = lane_idx;
  // An index of 8 or more would be outside lane_fec, so lane 0 is used for the port's FEC mode.
  const uint8_t lane = lane_idx < kLaneFecBytes ? lane_idx : 0;
  out[2] = p->lane_fec[lane];
  // The recorded mode is already in place and is replaced only when the platform's read works; a
  // failed read is traced and the record's value is shown.
  if (auto lane_fec = optics_pd_port_op_lane_fec(p->pd_port_ops)) {
    uint32_t fec = 0;
    uint8_t scratch[24];
    if (lane_fec(r.key(), r.port_num, lane, &fec, scratch) == 0)
      out[2] = (uint8_t)fec;
    else
      OPTICS_TRACE_ERROR("Failed to get fec for port %d lane %d\n", (int)r.port_num, (int)lane);
  }
}

// Finds the port by interface handle and fills the reply from the hardware reads. Each failure
// just returns, and the client gets a zeroed body with status 0.
void phy_details(uint32_t ifh, std::vector<uint8_t> *out) {
  uint32_t card_idx = 0, ctrl = 0, port = 0;
  uint8_t lane_idx = 0;
  const int rc = optics_get_ctrl_port_by_ifh(ifh, &card_idx, &ctrl, &port, &lane_idx, nullptr);
  if (rc != 0) {
    OPTICS_TRACE_ERROR(
        "Failed to get port and controller num in fill_phy_details, ifh: 0x%x, rc: %d (%s)\nbreakout ln index:%d", ifh,
        rc, cerr_strerror((uint32_t)rc), (int)lane_idx);
    return;
  }
  PortRef r;
  r.card_idx = (int)card_idx;
  r.card = optics_card_by_idx((int)card_idx);
  r.ctrl = optics_ctrl_by_idx((int)card_idx, ctrl);
  r.port = optics_port_by_idx((int)card_idx, ctrl, port);
  // All three records must exist before the card's slot and the port's operations are read from
  // them.
  if (r.card == nullptr || r.ctrl == nullptr || r.port == nullptr) return;
  r.slot = r.card->slot;
  r.ctrl_idx = ctrl;
  r.port_num = port;
  auto get_status = optics_pd_port_op_get_hw_status(r.port->pd_port_ops);
  auto get_info = optics_pd_port_op_get_hw_info(r.port->pd_port_ops);
  // Without either read there is nothing to show: the zeroed reply, as the internal details answer.
  if (get_status == nullptr || get_info == nullptr) return;
  HwRead h;
  read_hw(r, get_status, get_info, &h);
  if (h.rc != 0) {
    OPTICS_TRACE_ERROR("Failed to get hw_info in fill_phy_details, ifh: 0x%x, port: %d, rc: %d (%s)\n", ifh,
                       (int)port, h.rc, cerr_strerror((uint32_t)h.rc));
    return;
  }
  // Copied only when both reads worked, so this reply never shows a status without its block;
  // internal_details does show one.
  memcpy(out->data() + kPhyDetailsStatus, h.status.data(), kHwStatusSize);
  memcpy(out->data() + kPhyDetailsBlock, chosen_block(h, false), kHwInfoSize);
  fill_lane_bytes(r, lane_idx, h.status, out->data());
}

// Card by the request's slot (the node's outside centralized mode, written back into byte 21), then the
// platform's controller and port numbering. false when no card has the slot or the records end before them.
bool diag_port(event_msg_t *msg, const char *what, PortRef *r) {
  // Fills the reference for the three diagnostics that name a port by slot, instance and port
  // bytes. On false the caller leaves its reply zeroed.
  uint8_t slot = 0, inst = 0, port = 0;
  if (!get_u8(msg, 21, &slot) || !get_u8(msg, 22, &inst) || !get_u8(msg, 23, &port)) return false;
  const uint32_t s = optics_dispatch::request_slot(slot);
  // The write changes the request itself. Byte 21 is known to exist because it has just been read.
  static_cast<uint8_t *>(msg->data)[21] = (uint8_t)s;
  const int card_idx = optics_get_card_idx_from_slot(s);
  if (card_idx < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from slot %d\n", (int)s);
    return false;
  }
  uint32_t ctrl = 0, p = 0;
  // The numbers in the request are not used as indexes directly: they are translated first, and
  // the result is checked against both array sizes before a record is addressed.
  optics_translate_ctrl_port(optics_get_driver_ctx(), (uint32_t)card_idx, inst, port, &ctrl, &p);
  if (ctrl >= OPTICS_MAX_CTRL || p >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Controller %d Port %d:Invalid controller cb fn\n", (int)ctrl, (int)p);
    return false;
  }
  (void)what;
  r->card_idx = card_idx;
  r->card = optics_card_by_idx(card_idx);
  r->slot = s;
  r->ctrl_idx = ctrl;
  r->ctrl = &r->card->controller[ctrl];
  r->port_num = p;
  r->port = &r->ctrl->optics[p];
  r->status = 0;
  return true;
}

// Fills the register reply, with separate flags for a platform without the read and for an empty
// port. If the read itself fails, both flags and the count stay 0.
void reg_details(event_msg_t *msg, uint8_t lane, std::vector<uint8_t> *out) {
  PortRef r;
  if (!diag_port(msg, "DISPATCH_OPER_REG_DETAILS", &r)) return;
  auto read_reg = optics_pd_port_op_read_reg(r.port->pd_port_ops);
  if (read_reg == nullptr) {
    optics_dispatch::put_u32(out->data() + kRegNoReadOff, 1);
    return;
  }
  if (!r.present()) {
    optics_dispatch::put_u32(out->data() + kRegNoModuleOff, 1);
    return;
  }
  OwnedBuf buf;
  uint32_t len = 0;
  const int rc = read_reg(r.key(), r.port_num, &buf.p, &len, 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Optics srv : Optics Read register request failed. rc 0x%x \n", rc);
    return;
  }
  // At most 1500 bytes fit, while the count below gives the full length: a read of 2000 copies
  // 1500 and reports 2000. A reader of the reply has to cap the count itself.
  if (buf.p != nullptr) memcpy(out->data() + kRegBytesOff, buf.p, std::min<size_t>(len, kRegBytesMax));
  optics_dispatch::put_u32(out->data() + kRegCountOff, len);
  if (auto phydebug = optics_pd_port_op_phydebug(r.port->pd_port_ops)) {
    // Lane 2 gives the mask 0x4. A lane from 4 up gives 0, which also keeps the shift in range.
    const uint32_t lane_mask = lane < 4 ? 1u << lane : 0;
    // The dump goes into a zeroed buffer of its own and is copied only on success, so a failed
    // dump leaves the text part empty while the register bytes already copied stay valid.
    std::vector<char> text(kRegDumpText, '\0');
    if (phydebug(r.card->slot, r.port_num, kPhyDumpPath, 0, 24, 0, lane_mask, 0, 0, 0, 0, 0, text.data(),
                 (uint32_t)text.size()) == 0)
      memcpy(out->data(), text.data(), kRegDumpText);
    else
      kq_syslog(6, " %s %d: error in _phydebug", "optics_driver_fill_oper_reg_details", __LINE__);
  }
}

// Works like the register reply without the text dump: one flag for a missing read operation, one
// for an empty port, then the data and its length.
void eeprom(event_msg_t *msg, std::vector<uint8_t> *out) {
  PortRef r;
  if (!diag_port(msg, "DISPATCH_OPER_PHY_EEPROM", &r)) return;
  auto read_eeprom = optics_pd_port_op_read_eeprom(r.port->pd_port_ops);
  if (read_eeprom == nullptr) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: Port not initialized\n ", (int)r.ctrl_idx, (int)r.port_num);
    optics_dispatch::put_u32(out->data() + kEepromNoReadOff, 1);
    return;
  }
  if (!r.present()) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: optics not present  \n ", (int)r.ctrl_idx, (int)r.port_num);
    optics_dispatch::put_u32(out->data() + kEepromNoModuleOff, 1);
    return;
  }
  OwnedBuf buf;
  uint32_t len = 0;
  const int rc = read_eeprom(r.key(), r.port_num, &buf.p, &len, 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: failed to read port: rc 0x%x \n", (int)r.ctrl_idx, (int)r.port_num, rc);
    // A read that returns -1 is shown to the client in the same way as a platform without the
    // operation; other failures leave the whole reply zero.
    if (rc == -1) optics_dispatch::put_u32(out->data() + kEepromNoReadOff, 1);
    return;
  }
  // The full length is reported even when only the first 8999 bytes were copied.
  optics_dispatch::put_u32(out->data() + kEepromCountOff, len);
  if (buf.p != nullptr) memcpy(out->data() + kEepromDataOff, buf.p, std::min<size_t>(len, kEepromMax));
}

// Fills in as much as can be read, step by step. An all-zero reply stands for a failed lookup,
// missing read operations or an empty port alike; only the trace tells them apart.
void internal_details(event_msg_t *msg, std::vector<uint8_t> *out) {
  PortRef r;
  if (!diag_port(msg, "DISPATCH_OPER_INTERNAL_DETAILS", &r)) return;
  auto get_status = optics_pd_port_op_get_hw_status(r.port->pd_port_ops);
  auto get_info = optics_pd_port_op_get_hw_info(r.port->pd_port_ops);
  if (get_status == nullptr || get_info == nullptr) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: Port not initialized\n ", (int)r.ctrl_idx, (int)r.port_num);
    return;
  }
  if (!r.present()) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: Optics not present  \n ", (int)r.ctrl_idx, (int)r.port_num);
    return;
  }
  // Set before the hardware is read, so the client can tell an empty port from one whose reads
  // failed.
  optics_dispatch::put_u32(out->data() + kInternalPresentOff, 1);
  HwRead h;
  read_hw(r, get_status, get_info, &h);
  // A good status is shown even when the block read after it failed; the block part then stays
  // zero.
  if (h.status_ok) memcpy(out->data(), h.status.data(), kHwStatusSize);
  if (h.rc != 0) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: failed to read port: rc 0x%x \n", (int)r.ctrl_idx, (int)r.port_num,
                       h.rc);
    return;
  }
  memcpy(out->data() + kInternalBlockOff, chosen_block(h, true), kHwInfoSize);
}

// The body goes out only with status 0; any other status is sent with length 0. errno is read
// right after the failed call, before anything else could change it.
void diag_reply(const event_msg_t *msg, const char *what, int status, const std::vector<uint8_t> &body) {
  if (msg_reply(msg->clinfo, status, body.data(), status == 0 ? body.size() : 0) != 0)
    OPTICS_TRACE_ERROR("msg_reply failed to client 0x%x in %s, rc = %d (%s)\n", msg->clinfo, what, errno,
                       cerr_strerror((uint32_t)errno));
}

}  // namespace

extern "C" {

int fill_phy_details(event_msg_t *msg, void *) {
  std::vector<uint8_t> out(kPhyDetailsSize, 0);
  uint32_t ifh = 0;
  const int status = allowed(msg, DISPATCH_PHY_DETAILS);
  // A message too short for the interface handle is not an error here: the client gets the zeroed
  // reply with status 0.
  if (status == 0 && get_u32(msg, 20, &ifh)) phy_details(ifh, &out);
  diag_reply(msg, "get_phy_details", status, out);
  return 0;
}

// Slot and port come as 32-bit words and the instance is always 0. The state byte is given to the
// reply on every path and stays 0 unless the platform wrote it; a platform without the operation
// gives status 0 as well.
int get_qsa_sfp_state(event_msg_t *msg, void *) {
  uint32_t slot = 0, port = 0;
  uint8_t state = 0;
  int status = allowed(msg, DISPATCH_QSA_SFP_STATE);
  if (status == 0 && (!get_u32(msg, 20, &slot) || !get_u32(msg, 24, &port))) status = CERR_POSIX_EINVAL;
  if (status == 0) {
    OPTICS_TRACE("getting QSA qsa sfp state for port number %d\n", (int)port);
    const PortRef r = find_port("DISPATCH_QSA_SFP_STATE", slot, 0, port);
    if (r.status != 0) {
      OPTICS_TRACE_ERROR("Invalid port %d in optics_driver get_qsa_sfp_state\n", (int)port);
      status = r.status;
    } else if (!r.present()) {
      OPTICS_TRACE_ERROR("No optics in port %d for qsa sfp get  handler\n", (int)port);
      status = 2;
    } else if (auto qsa = optics_pd_port_op_qsa_sfp_status(r.port->pd_port_ops)) {
      status = qsa(r.card->slot, port, &state);
      OPTICS_TRACE("Optics driver QSA get_qsa_sfp_status from optics, for port %d state:%d \n", (int)port, (int)state);
    }
  }
  reply(msg, "DISPATCH_QSA_SFP_STATE", status, &state, 1);
  OPTICS_TRACE("Optics driver QSA get_qsa_sfp_state,done for port %d state:%d \n", (int)port, (int)state);
  return 0;
}

int optics_driver_fill_oper_reg_details(event_msg_t *msg, void *) {
  std::vector<uint8_t> out(kRegDetailsSize, 0);
  uint8_t lane = 0;
  const int status = allowed(msg, DISPATCH_OPER_REG_DETAILS);
  if (status == 0) {
    // The result is not checked because the lane matters only for the text dump; a message without
    // this byte still gets its registers.
    get_u8(msg, 24, &lane);
    reg_details(msg, lane, &out);
  }
  diag_reply(msg, "get_oper_reg_details", status, out);
  return 0;
}

int optics_dispatch_oper_phy_eeprom(event_msg_t *msg, void *) {
  std::vector<uint8_t> out(kEepromSize, 0);
  const int status = allowed(msg, DISPATCH_OPER_PHY_EEPROM);
  // The reply is built zeroed and at full size beforehand, so eeprom only has to write what it
  // finds, and a failure inside it changes the content but not the size or the status.
  if (status == 0) eeprom(msg, &out);
  diag_reply(msg, "get_oper_phy_eprom_details", status, out);
  return 0;
}

int optics_dispatch_oper_internal_details(event_msg_t *msg, void *) {
  std::vector<uint8_t> out(kInternalSize, 0);
  const int status = allowed(msg, DISPATCH_OPER_INTERNAL_DETAILS);
  // Only the access check can give a non-zero status; what goes wrong inside shows in the body
  // alone.
  if (status == 0) internal_details(msg, &out);
  diag_reply(msg, "get_oper_int_details", status, out);
  return 0;
}

}  // extern "C"
