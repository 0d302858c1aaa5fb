// Breakout create and delete requests, the reference entries of operations that involve another port, the two-way
// breakout decision of an inserted module and the power budget check.
#include "optics_queue.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "optics_cfg_item.h"
#include "optics_hooks.h"
#include "optics_notify.h"
#include "optics_port_place.h"
#include "optics_req_rec.h"
#include "xcvr/xcvr_module_types.h"

namespace {

using optics::PortPlace;

// Smallest array size of a delete request, and the exact number of entries sent when the port's
// handles are not used.
constexpr uint32_t kDeleteEntries = 8;
// Bits of the options byte, tested separately: 0xC asks for both rollback and handling as an
// insertion or removal.
constexpr uint8_t kOptRollback = 0x8;
constexpr uint8_t kOptAsOir = 0x4;
// The results of optics_get_last_breakout_op that change how a delete is built; with other values
// the port's handles decide.
constexpr uint32_t kLastOpCreate = 1, kLastOpOirDelete = 3;
constexpr size_t kPowerAt = 268;  // block A: module power class power, float watts
constexpr uint32_t kEventOir = 0;
// Speeds are in kbit/s, so 400000000 is 400G.
constexpr uint32_t k200G = 200000000, k400G = 400000000, k800G = 800000000;
constexpr int kPresenceWords = 3;

// The options byte of a configuration request: the item's when given, else the port-mode record's; 0 without.
uint8_t options_of(const void *verify_info, const void *sysdb_info) {
  if (verify_info != nullptr) return static_cast<const optics_cfg_item *>(verify_info)->options;
  if (sysdb_info != nullptr) return static_cast<const optics_sysdb_info *>(sysdb_info)->options;
  return 0;
}

bool in(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t x : set)
    if (x == v) return true;
  return false;
}

// A range test, so it relies on the four types having consecutive values: 200 to 203 pass, 204
// does not.
bool is_2x100_module(uint32_t t) { return t >= QSFP_TYPE_DD_2X100G_SR4 && t <= QSFP_TYPE_DD_2X100G_LR4; }
bool is_2x400_module(uint32_t t) {
  return in(t, {QSFP_TYPE_DD_PLATFORM_214, QSFP_TYPE_DD_2X400_215, QSFP_TYPE_DD_2X400_216, QSFP_TYPE_DD_2X400_218,
                QSFP_TYPE_DD_2X400_219});
}
bool is_2x200_module(uint32_t t) { return in(t, {QSFP_TYPE_DD_PLATFORM_212, QSFP_TYPE_DD_PLATFORM_213}); }
bool is_2x_module(uint32_t t) { return is_2x100_module(t) || is_2x400_module(t) || is_2x200_module(t); }

void notify_2x(const PortPlace &pp) {
  optics_notify_clients((uint8_t)pp.card->slot, pp.port->port, (uint8_t)pp.ctrl->idx, 1, 1, kEventOir, nullptr);
}

// Must differ from every breakout type, OPTICS_BO_NONE included: none is a real answer that
// removes the breakout, while this one leaves the port alone.
constexpr uint32_t kKeep = 0xFFFFFFFFu;

// The breakout a two-way port moves to: kKeep, or the new type (which may equal the current one: its interfaces
// are then deleted and made again at the new speed).
uint32_t new_2x_type(uint32_t current, uint32_t module, bool speed_keeps) {
  // On a 2x200 port, a 2x200 module with a fitting speed keeps the breakout, a 2x100 module moves
  // it to OPTICS_BO_2X100, and a module that is not two-way gives OPTICS_BO_NONE.
  switch (current) {
    case OPTICS_BO_2X200:
      if (is_2x200_module(module) && speed_keeps) return kKeep;
      return is_2x_module(module) ? optics_bo_type_of_module(module) : (uint32_t)OPTICS_BO_NONE;
    case OPTICS_BO_CFG_ONLY:  // 2x400
      if (is_2x100_module(module) || is_2x200_module(module)) return optics_bo_type_of_module(module);
      if (is_2x400_module(module)) return speed_keeps ? kKeep : optics_bo_type_of_module(module);
      return (uint32_t)OPTICS_BO_NONE;
    case OPTICS_BO_2X100:
      if (is_2x100_module(module) && speed_keeps) return kKeep;
      return is_2x_module(module) ? optics_bo_type_of_module(module) : (uint32_t)OPTICS_BO_NONE;
    // Breakouts that are not two-way, such as 4x10, are left alone whatever the module or speed.
    default:
      return kKeep;
  }
}

// The simulated speed that lets a port keep its two-way breakout.
uint32_t keeping_speed(uint32_t current) {
  // The sum of both halves: 2x200 needs 400G and 2x400 needs 800G. The final 200G matters for
  // 2x100 only, since new_2x_type keeps the remaining types without looking at the speed.
  return current == OPTICS_BO_2X200 ? k400G : current == OPTICS_BO_CFG_ONLY ? k800G : k200G;
}

}  // namespace

namespace optics {

float module_power(const optics_ctx &port) {
  float power = 0.0f;
  // Copied bytewise because the float lies inside a raw byte block, where a cast pointer could
  // break alignment and aliasing rules.
  memcpy(&power, port.hw_info + kPowerAt, sizeof power);
  return isfinite(power) ? power : 0.0f;
}

// A module's power word is outside input: a draw beyond what 32 bits can ask for asks for all of it.
static uint32_t percent_of(double v) { return v >= 4294967295.0 ? UINT32_MAX : (uint32_t)ceil(v); }

// Example: 14.5 W against a default draw of 12 W leaves 2.5 W, times 100 is 250; with a budget
// unit of 20 that is 12.5, rounded up to 13.
uint32_t extra_power_percent(const Optics_Ctrl_ctx &ctrl, uint32_t port, float power, float default_draw) {
  // Written as a negated "greater than" so that a NaN on either side also ends here with 0.
  if (!(power > default_draw)) return 0;
  const double extra = ((double)power - (double)default_draw) * 100.0;
  if (ctrl.pol_factor == 0) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: power budget unit is 0, asking for %u unscaled", (int)ctrl.idx,
                       (int)port, (unsigned)percent_of(extra));
    return percent_of(extra);
  }
  return percent_of(extra / ctrl.pol_factor);
}

// A failure is traced here and returned; optics_breakout_delete ignores it, so a failed release
// does not stop the delete.
int release_power(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t percent) {
  uint32_t ctrls[1] = {ctrl_idx}, ports[1] = {port}, pct[1] = {percent};
  OPTICS_TRACE("Power budget release for port %d: %u percent", (int)port, (unsigned)percent);
  const int rc = optics_pwr_budget_release(optics_get_driver_ctx()->slot, card_idx, ctrls, ports, pct, 1);
  if (rc != 0) OPTICS_TRACE_ERROR("Power budget release failed for port %d, err %d", (int)port, rc);
  return rc;
}

}  // namespace optics

extern "C" {

uint32_t optics_bo_type_of_module(uint32_t optics_type) {
  if (is_2x100_module(optics_type)) return OPTICS_BO_2X100;
  if (is_2x200_module(optics_type)) return OPTICS_BO_2X200;
  if (is_2x400_module(optics_type)) return OPTICS_BO_CFG_ONLY;
  return OPTICS_BO_NONE;
}

int optics_ref_op_create(port_op_req *ref, port_op_req **out) {
  auto *e = static_cast<port_op_req *>(calloc(1, sizeof(port_op_req)));
  // A null out gives the same code as a failed calloc, and the entry is freed so that nothing
  // leaks. On success the caller holds the entry until it queues it.
  if (e == nullptr || out == nullptr) {
    free(e);
    OPTICS_TRACE_ERROR("Failed to create reference intf op. no mem\n");
    return CERR_POSIX_ENOMEM;
  }
  e->reference = ref;
  *out = e;
  return 0;
}

// Builds one request from the port's stored handles, applies the options byte, queues it and, for
// an associated port, parks a reference entry on the other port. The caller sets the port's
// bo_type beforehand; this function changes it only when it refuses because of a running removal.
int optics_breakout_delete(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t ref_port, uint32_t op_type,
                           void *verify_info, void *sysdb_info, optics_driver_controller_delete_type **out,
                           uint32_t release_power) {
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_breakout_delete", pp)) return CERR_POSIX_EINVAL;
  optics_ctx &p = *pp.port;
  if (release_power != 0) {
    const float power = optics::module_power(p), draw = optics_port_get_power_draw(&p);
    if (power > draw)
      (void)optics::release_power(card_idx, ctrl_idx, port, optics::extra_power_percent(*pp.ctrl, port, power, draw));
  }
  const uint32_t last = optics_get_last_breakout_op(card_idx, ctrl_idx, port);
  // Interfaces already being removed must not be deleted a second time. The breakout type is
  // cleared as well, so the port does not keep a type whose interfaces are going away.
  if (last == kLastOpOirDelete) {
    p.bo_type = OPTICS_BO_NONE;
    OPTICS_TRACE_ERROR("Delete oir in progress for port %d. Cannot proceed with breakout delete", (int)port);
    return CERR_POSIX_EINVAL;
  }
  // An eight-way breakout carries nine handles (the port's own and eight sub-interfaces).
  const uint32_t handles = p.ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : p.ifh_count;
  // The arrays must hold the larger of the two fills below: 2 handles still get 8 slots, 9 handles
  // get 9.
  const uint32_t size = handles > kDeleteEntries ? handles : kDeleteEntries;
  optics_driver_controller_delete_type *req = optics_delete_req_alloc(size);
  if (req == nullptr) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: Failed to allocate controller delete. Cannot proceed with breakout "
                       "create",
                       (int)ctrl_idx, (int)port);
    return CERR_POSIX_EINVAL;
  }
  uint32_t n = 0;
  // With a create as the last operation, or with no handles, the entries name the port by slot,
  // controller and port number and their handles stay 0.
  if (last == kLastOpCreate || handles == 0) {
    for (; n < kDeleteEntries; ++n) {
      req->optics_num_optics_delete_type[n] = port;
      req->slot_num_optics_delete_type[n] = pp.card->slot;
      req->controller_num_optics_delete_type[n] = ctrl_idx;
      OPTICS_TRACE("Adding port num without ifh %d", (int)port);
    }
  } else {
    for (; n < handles; ++n) {
      req->ifhandle_array[n] = p.ifhandles[n];
      OPTICS_TRACE("Added ifhandle 0x%x to del_ptr", (unsigned)p.ifhandles[n]);
      // Takes the port's current bo_type, which optics_breakout_2x_handler has already set to the
      // new type by the time it calls.
      req->brkt_delete_type[n] = p.bo_type;
      req->optics_num_optics_delete_type[n] = port;
      req->slot_num_optics_delete_type[n] = pp.card->slot;
      req->controller_num_optics_delete_type[n] = ctrl_idx;
    }
  }
  // Replaces the allocated size with the entries really filled, so 2 handles in 8 slots are sent
  // as 2.
  req->bulk_count = (int32_t)n;
  req->op_type = op_type;
  req->verify_info = verify_info;
  req->sysdb_info = sysdb_info;
  const bool with_cfg = verify_info != nullptr || sysdb_info != nullptr;
  const uint8_t options = options_of(verify_info, sysdb_info);
  req->rollback_flag = with_cfg && (options & kOptRollback) != 0 ? 1 : 0;
  // The request then runs as a plain insertion or removal: without the batch handles its
  // completion has no configuration to answer. The rollback flag set above stays.
  if (with_cfg && (options & kOptAsOir) != 0) {
    req->op_type = OP_TYPE_OIR;
    req->verify_info = nullptr;
    req->sysdb_info = nullptr;
  }
  OPTICS_TRACE("Delete breakout cnt is %d", (int)n);
  port_op_req *entry = nullptr;
  // From here on the request is reached only through entry, which can be null; both uses below
  // test for that.
  int rc = (int)add_delete_req_to_list(req, &entry, 0);
  // Tests the op_type argument, not req->op_type, which the option has just changed to
  // OP_TYPE_OIR.
  if (op_type == OP_TYPE_DELETE_ASSO_PORT && with_cfg && (options & kOptAsOir) != 0 && entry != nullptr) {
    // One bit per port in two 64-bit words: port 70 sets bit 6 of word 1. The reference entry
    // queued on ref_port points back to this delete.
    entry->asso_port_bm[(ref_port / 64) & 1u] |= uint64_t{1} << (ref_port % 64);
    port_op_req *ref = nullptr;
    rc = optics_ref_op_create(entry, &ref);
    if (rc == 0) add_pending_op_req_to_per_port_list(card_idx, ref_port, ctrl_idx, ref);
  }
  OPTICS_TRACE("Controller %d Port %d: Success Delete breakout. Wait for cb. options 0x%x. rc 0x%x", (int)ctrl_idx,
               (int)port, (unsigned)options, (unsigned)rc);
  // A suspended batch counts as queued, so the caller gets its request in that case too.
  if ((rc == 0 || rc == OPTICS_BATCH_SUSPENDED) && out != nullptr && entry != nullptr) *out = entry->delete_req;
  return rc;
}

// Records the new breakout type on the port first, then queues a one-entry create. The handles
// arrive later, in the create completion.
int optics_breakout_create(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t bo_type, void *verify_info,
                           void *sysdb_info, uint32_t with_cfg) {
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_breakout_create", pp)) return CERR_POSIX_EINVAL;
  optics_ctx &p = *pp.port;
  p.bo_type = bo_type;
  OPTICS_TRACE("breakout_type is %d", (int)bo_type);
  optics_driver_controller_create_type *req = optics_create_req_alloc(1, ctrl_idx);
  if (req == nullptr) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: Failed to allocate controller create. Cannot proceed with breakout "
                       "create",
                       (int)ctrl_idx, (int)port);
    return CERR_POSIX_EINVAL;
  }
  // with_cfg alone chooses the operation type, so a caller must keep it in step with the batch
  // handles it passes.
  const uint32_t op_type = with_cfg != 0 ? OP_TYPE_PORT_MODE_CHG : OP_TYPE_OIR;
  const int frc = optics_fill_port_capabilities(req, 0, &p, bo_type, op_type, ctrl_idx);
  if (frc != 0) OPTICS_TRACE_ERROR("Controller %d Port %d: create entry fill failed 0x%x", (int)ctrl_idx, (int)port,
                                   (unsigned)frc);
  req->bulk_count = 1;
  req->verify_info = verify_info;
  req->sysdb_info = sysdb_info;
  req->rollback_flag = (options_of(verify_info, sysdb_info) & kOptRollback) != 0 ? 1 : 0;
  OPTICS_TRACE("Create breakout cnt is %d", 1);
  const int rc = (int)add_create_req_to_list(req, 0);
  OPTICS_TRACE("Controller %d Port %d: Success Create breakout. Wait for cb.  rc 0x%x", (int)ctrl_idx, (int)port,
               (unsigned)rc);
  return rc;
}

// A port that is already broken out is kept or gets a delete; any other port is tested for a
// two-way create. Only one of the two is queued per call.
int optics_breakout_2x_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t *err, uint32_t kind,
                               uint32_t sim_speed, void *verify_info) {
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_breakout_2x_handler", pp)) return 1;
  optics_ctx &p = *pp.port;
  const uint32_t type = p.optics_type;
  if (optics_get_driver_ctx()->bandwidth_check != 0 && is_2x100_module(type)) return 1;
  auto needed = optics_pd_card_op_twox_handling_needed(pp.card->card_ops);
  // Asked only for a port with a port mode set, and only when the platform offers the hook; an
  // answer of 0 leaves the port alone.
  if (p.port_mode != 0 && needed != nullptr && needed(pp.key, port, pp.ctrl->board_type, 0) == 0) {
    OPTICS_TRACE(" 2x100G Handling not needed  for port %d, port_mode %d", (int)port, (int)p.port_mode);
    return 1;
  }
  const bool simulated = kind == OPTICS_OIR_SIM_SPEED_CHANGE;
  // The first handle is the main interface, so more than one means that lanes exist.
  if (p.ifh_count > 1) {
    const uint32_t current = p.bo_type;
    // Speed counts only for a simulated speed change; a real insertion is judged by module type
    // alone. Simulating 200G on a 2x200 port with a 2x200 module fails the 400G test, so its
    // interfaces are deleted to be made again.
    const bool speed_keeps = !simulated || sim_speed == keeping_speed(current);
    const uint32_t next = new_2x_type(current, type, speed_keeps);
    if (next == kKeep) {
      if (err != nullptr) *err = 0;
      return 1;
    }
    // Must come before the delete, which copies bo_type into its entries.
    p.bo_type = next;
    const int rc = optics_breakout_delete(card_idx, ctrl_idx, port, 0,
                                          verify_info != nullptr ? OP_TYPE_BREAKOUT : OP_TYPE_OIR, verify_info,
                                          nullptr, nullptr, 0);
    if (rc != 0 && rc != OPTICS_BATCH_SUSPENDED)
      OPTICS_TRACE_ERROR("Controller delete failed for port %d, err %u", (int)port, (unsigned)rc);
    notify_2x(pp);
    // A suspended batch is not an error to the caller; the request is queued and goes on later.
    if (err != nullptr) *err = rc == OPTICS_BATCH_SUSPENDED ? 0 : (uint32_t)rc;
    return 0;
  }
  // Port mode 2 rules out a breakout by module type, and mode 1 allows it only when the platform
  // hook says so. 2x200 modules are left to the branch further down.
  bool two_way = (is_2x100_module(type) || is_2x400_module(type)) &&
                 ((p.port_mode != 2 && p.port_mode != 1) ||
                  (p.port_mode == 1 && needed != nullptr && needed(pp.key, port, pp.ctrl->board_type, 1) != 0));
  // A simulated 800G or 200G forces two-way whatever the module or port mode; 400G does not, so
  // there the module type decides.
  if (!two_way) two_way = simulated && (sim_speed == k800G || sim_speed == k200G);
  if (two_way) {
    // Example: a 2x200 module with a simulated 200G arrives here through the speed test and
    // becomes 2x100, not 2x200.
    p.bo_type = is_2x400_module(type) || (simulated && sim_speed == k800G) ? (uint32_t)OPTICS_BO_CFG_ONLY
                                                                            : (uint32_t)OPTICS_BO_2X100;
    OPTICS_TRACE("Controller 2x create for card %d port %d", (int)card_idx, (int)port);
  } else if (is_2x200_module(type)) {
    p.bo_type = OPTICS_BO_2X200;
    OPTICS_TRACE("Controller 2x200 create for card %d port %d", (int)card_idx, (int)port);
  } else {
    if (err != nullptr) *err = 0;
    return 1;
  }
  const int rc = optics_breakout_create(card_idx, ctrl_idx, port, p.bo_type, verify_info, nullptr,
                                        verify_info != nullptr ? 1 : 0);
  notify_2x(pp);
  if (err != nullptr) *err = rc == OPTICS_BATCH_SUSPENDED ? 0 : (uint32_t)rc;
  return 0;
}

// Staying out of the budget needs a definite reason: a disabled transceiver or a module faster
// than the port allows. Bad arguments, a missing presence hook, a failed read and an absent module
// give 0.
int optics_power_budget_check(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port) {
  if (card_idx >= OPTICS_MAX_CARDS || ctrl_idx >= OPTICS_MAX_CTRL || port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Invalid parameters card indx %d Ctrl # %d port # %d.", (int)card_idx, (int)ctrl_idx,
                       (int)port);
    return 0;
  }
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_power_budget_check", pp)) return 0;
  optics_ctx &p = *pp.port;
  if (p.restart_rec != nullptr && p.restart_rec->transceiver_disable != 0) {
    OPTICS_TRACE("Port %d Transceiver disabled, skip pwr bdgt", (int)port);
    return 1;
  }
  auto presence = optics_pd_ctrl_op_presence_get(pp.ctrl->pd_ctrl_ops);
  if (presence == nullptr) return 0;
  uint64_t words[kPresenceWords] = {0, 0, 0};
  const int prc = presence(pp.key, 0, words);
  if (prc != 0) {
    OPTICS_TRACE_ERROR("Controller %d: Optics Presence Get failed. rc 0x%x", (int)ctrl_idx, (unsigned)prc);
    return 0;
  }
  // One bit per port, 64 to a word: port 70 is bit 6 of words[1].
  const bool present = ((words[port / 64] >> (port % 64)) & 1u) != 0;
  OPTICS_TRACE("Controller %d: Port %d optics module id %s", (int)ctrl_idx, (int)port,
               present ? "present" : "not present");
  if (!present) return 0;
  uint32_t speed = 0, allowed = 0;
  // A missing or failing hook leaves 0. An unknown module speed can therefore never exceed the
  // limit, while with an unknown limit any nonzero speed does.
  if (auto get_speed = optics_pd_port_op_get_optics_speed(p.pd_port_ops))
    if (get_speed(pp.key, port, &speed) != 0) speed = 0;
  if (auto get_allowed = optics_pd_port_op_get_max_allowed_speed(p.pd_port_ops))
    if (get_allowed(pp.key, port, &allowed) != 0) allowed = 0;
  if (speed > allowed) {
    OPTICS_TRACE("Port %d Module speed %d is greater than allowed speed %d, SKIP", (int)port, (int)speed,
                 (int)allowed);
    return 1;
  }
  return 0;
}

}  // extern "C"
