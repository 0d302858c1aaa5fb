// Port initialisation, the port's breakout configuration and high-power switch, and the two breakout checks.
#include "optics_events.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "hostos/ctrace/ctrace.h"
#include "hostos/syslog/syslog.h"
#include "optics_coherent.h"
#include "optics_faults.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_notify.h"
#include "optics_queue.h"
#include "optics_syslog_catalogue.h"
#include "xcvr/xcvr_module_types.h"

namespace {

using optics::fault_declared;
using optics::PortPlace;

// Boot-time lines are cut at 63 characters.
constexpr size_t kBootTextSize = 64;
constexpr size_t kSyslogTextSize = 256;  // at most 255 characters reach the message
constexpr size_t kBoNameSize = 12;
// 32-bit word of hw_info that tells a module with fixed amplitude and equalisation settings (value 2).
constexpr size_t kHwInfoFixedAmpEqAt = 260;
constexpr uint32_t kAmpEqFixedSetting = 2;
constexpr uint32_t kBoVerifyReasonHw = 1, kBoVerifyReasonHwFinal = 2, kBoVerifyReasonModule = 255;
constexpr int kPortInitSyslogLevel = 3;

// Boot-time progress lines go to the platform's boot-time trace, channels 1 and 4.
void boot_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats once and sends the same text to both channels.
void boot_trace(const char *fmt, ...) {
  char text[kBootTextSize];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  epm_trace(1, text);
  epm_trace(4, text);
}

int syslog_level(const eqo_msg_rec_type *rec) { return EQO_MSG_SEVERITY(rec); }


// Breakouts each port mode allows (mode 1 also takes 8 when the card agrees); a mode without a row allows any.
struct ModeBreakouts {
  // A mode appears in one row only, since optics_portmode_bo_valid decides on the first row that
  // matches. Rows with fewer than four breakouts are padded with zeros.
  uint32_t mode;
  uint32_t bo[4];
};
constexpr ModeBreakouts kModeBreakouts[] = {
    {1, {OPTICS_BO_4X10, OPTICS_BO_4X25, OPTICS_BO_GAUI_2X100, OPTICS_BO_1X100}},
    {2, {OPTICS_BO_4X100, OPTICS_BO_8X50}},
    {3, {OPTICS_BO_GAUI_2X100}},
    {4, {OPTICS_BO_2X100}},
    {5, {OPTICS_BO_4X10}},
    {6, {OPTICS_BO_4X25}},
    {8, {OPTICS_BO_1X100}},
    {9, {OPTICS_BO_3X100}},
    {10, {OPTICS_BO_4X100}},
    {14, {OPTICS_BO_2X200}},
};

// Module types that take the port's default breakout even with a module inserted.
constexpr uint32_t kDefaultBoTypes[] = {QSFP_TYPE_UNKNOWN,       QSFP_TYPE_DD_PLATFORM_214, QSFP_TYPE_DD_2X400_215,
                                       QSFP_TYPE_DD_2X400_216,  QSFP_TYPE_DD_2X400_218,    QSFP_TYPE_DD_2X400_219};

bool takes_default_bo(uint32_t optics_type) {
  for (uint32_t t : kDefaultBoTypes)
    if (t == optics_type) return true;
  return false;
}

// Speeds (kbit/s) at which a breakout is refused when the platform layer has not decided.
constexpr uint32_t kNoBreakoutSpeeds[] = {1000000, 10000000, 25000000};

// The last word in optics_verify_breakout when the platform layer gave no final answer. 1, 10 and
// 25 Gbit/s give 0; any other speed, including an unknown one reported as 0, gives 1.
int breakout_by_speed(const PortPlace &pp) {
  const uint32_t speed = optics_get_port_speed(pp.ctrl->board_type, pp.port);
  for (uint32_t s : kNoBreakoutSpeeds)
    if (s == speed) return 0;
  return 1;
}

// A failed raise is traced and goes no further, so it can't change the caller's result. The name
// is used for the trace only.
void raise_named_traced(const PortPlace &pp, uint32_t fault, const char *name) {
  const int rc = optics::raise_fault_once(pp, fault);
  if (rc != 0) OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to raise%s with rc %d\n", name, rc);
}

// Module type, unknown-type and hardware-information steps of a present port; the hardware-information result.
int read_module(const PortPlace &pp) {
  optics_ctx &p = *pp.port;
  // Without a type reader the port keeps the type fields it already has, and the steps below work
  // from those.
  if (auto get_type = optics_pd_port_op_get_optics_type(p.pd_port_ops)) {
    const int rc = get_type(pp.key, p.port, &p.optics_type, p.optics_type_str, OPTICS_TYPE_STR_SIZE - 1,
                            &p.optics_type_ext, &p.unknown_type);
    p.first_party = rc == 0 && p.optics_type_ext != 0;  // the second type word marks the system's own modules
    if (rc != 0) {
      OPTICS_TRACE_ERROR("get_optics_type failed during port_init for port %d, error 0x%x\n", (int)p.port,
                         (unsigned)rc);
      raise_named_traced(pp, OPTICS_FM_FAULT_TYPE, "OPTICS_FM_FAULT_TYPE");
    }
  }
  if (p.unknown_type) raise_named_traced(pp, OPTICS_FM_FAULT_UNKNOWN_TYPE, "OPTICS_FM_FAULT_UNKNOWN_TYPE");
  int r = optics::read_hw_info(pp);
  uint32_t amp_eq = 0;
  // Copied rather than read through a cast pointer, so the byte array needs no particular
  // alignment.
  memcpy(&amp_eq, p.hw_info + kHwInfoFixedAmpEqAt, sizeof amp_eq);
  if (amp_eq == kAmpEqFixedSetting && !fault_declared(p, OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING)) {
    r = optics_pfm_declare_fault(pp.card->idx, pp.ctrl->idx, OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING, "RAISE", 1,
                                 p.port);
    if (r != 0)
      OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to raiseOPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING with rc %d\n",
                         r);
  }
  return r;
}

// False when the card refuses the port's speed with both of its speed checks (a missing check accepts).
bool speed_supported(const PortPlace &pp, uint32_t speed) {
  // The second check is asked only after the first one refused, and it can overrule that refusal.
  // With no first check the speed is accepted; with no second check the first refusal stands.
  auto first = optics_pd_card_op_speed_supported(pp.card->card_ops);
  if (first == nullptr || first(pp.key, pp.port->port, speed, pp.card->slot) != 0) return true;
  auto second = optics_pd_card_op_speed_supported2(pp.card->card_ops);
  return second != nullptr && second(pp.key, pp.port->port, speed, pp.card->slot) != 0;
}

// The module steps of a present port: its result, the "R" of the initialisation.
int init_present_port(const PortPlace &pp) {
  // Runs platform initialisation, the module read and the speed check in that order. A failed
  // platform initialisation does not stop the later steps, so the module's type and hardware
  // information are still read.
  optics_ctx &p = *pp.port;
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  char loc[OPTICS_PORT_LOCATION_SIZE];
  optics_port_location(pp.card, pp.ctrl, p.port, loc, sizeof loc);
  int pd_rc = 0;
  // A missing init operation counts as success. Of the failure codes only OPTICS_PD_NOT_SUPPORTED
  // has an effect further down; the others are just logged, and they keep the port event from
  // being posted.
  if (auto init = optics_pd_port_op_port_init(p.pd_port_ops)) pd_rc = init(pp.key, p.port, p.an_info);
  if (pd_rc != 0) {
    OPTICS_TRACE_ERROR("Port %d pd init failed, err %u\n", (int)p.port, (unsigned)pd_rc);
    char text[kSyslogTextSize];
    snprintf(text, sizeof text, "Port %s pd init failed, err %u\n", loc, (unsigned)pd_rc);
    eqo_errmsg(eqo_msg_rec_optics_init_failed_getfn(), kPortInitSyslogLevel, text);
  } else {
    (void)port_event(&p, pp.ctrl->power_budget_feature_enabled ? OPTICS_PORT_EV_INSERT : OPTICS_PORT_EV_INIT);
    OPTICS_TRACE(" setting optics state to   %d for port %d \n", (int)p.state, (int)p.port);
  }
  int r = read_module(pp);

  uint32_t default_speed = 0;
  // A missing reader and a failed one both leave the default speed at 0, which the skip test below
  // takes as "no default known".
  if (auto get_default = optics_pd_port_op_get_default_speed(p.pd_port_ops)) {
    const int rc = get_default(pp.key, p.port, &default_speed);
    if (rc != 0) {
      OPTICS_TRACE_ERROR("Failed to read optics default speed for port %d rc %d\n", (int)p.port, rc);
      default_speed = 0;
    }
  }
  const uint32_t speed = optics_get_port_speed(pp.card->board_type, &p);
  // The check is skipped when there is no speed to judge: the speed was changed but reads 0, or it
  // was not changed and no default is known. A changed speed of 100000000 is checked even with a
  // default of 0; the same speed unchanged with default 0 is not.
  const bool skip_check = (speed == 0 && p.is_speed_changed) || (!p.is_speed_changed && default_speed == 0);
  bool unsupported = pd_rc == OPTICS_PD_NOT_SUPPORTED;
  if (!skip_check && !speed_supported(pp, speed)) {
    const eqo_msg_rec_type *rec = eqo_msg_rec_optics_port_speed_mismatch_getfn();
    eqo_errmsg(rec, syslog_level(rec), (int)speed, loc);
    unsupported = true;
  }
  if (!unsupported && r != 0) return r;
  // An unsupported port is reported through its fault and not through the result. The result is
  // non-zero only when the raise fails, or when the fault was already declared and the module
  // steps gave an error.
  if (unsupported) {
    if (fault_declared(p, OPTICS_FM_FAULT_UNSUPPORTED)) {
      if (r != 0) return r;
    } else {
      const int rc = optics_pfm_declare_fault(pp.card->idx, pp.ctrl->idx, OPTICS_FM_FAULT_UNSUPPORTED, "RAISE", 1,
                                              p.port);
      if (rc != 0) {
        OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to raiseOPTICS_FM_FAULT_UNSUPPORTED with rc %d\n", rc);
        return rc;
      }
    }
  }
  // Reached only on the way to a result of 0, so a port whose module steps ended in an error
  // returns before the standby is notified.
  if (ctx->instance_valid) optics_notify_standby_oir(ctx->instance, p.port, pp.ctrl->idx, 0, 0);
  return 0;
}

// Modules of types 200-203 (unless the platform turns it off) and 212/213 get a breakout of their own when the
// port has none; the default must pass both breakout checks.
void apply_default_breakout(const PortPlace &pp) {
  // Needs optics_type as init_present_port read it, and never replaces a breakout that is already
  // set.
  optics_ctx &p = *pp.port;
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (p.bo_type != OPTICS_BO_NONE) return;
  // Modes 0 and 11 let any type through to the choice below, and the 2x200 types pass in every
  // mode. A 2x100 type in another mode needs the card's consent, and a card without that check
  // counts as refusing.
  bool applies = p.port_mode == 0 || p.port_mode == 11 || OPTICS_TYPE_DEFAULT_2X200(p.optics_type);
  if (!applies && OPTICS_TYPE_DEFAULT_2X100(p.optics_type)) {
    auto bo_check = optics_pd_card_op_port_mode_bo_check(pp.card->card_ops);
    applies = bo_check != nullptr && bo_check(pp.key, p.port, pp.ctrl->board_type, p.port_mode) != 0;
  }
  if (!applies) return;
  if (OPTICS_TYPE_DEFAULT_2X100(p.optics_type) && !ctx->no_default_2x100) {
    p.bo_type = OPTICS_BO_2X100;
    OPTICS_TRACE(" SET breakout type 2x100\n");
  } else if (OPTICS_TYPE_DEFAULT_2X200(p.optics_type)) {
    p.bo_type = OPTICS_BO_2X200;
    OPTICS_TRACE(" SET breakout type 2x200\n");
  }
  // Still none when the mode applied but the type belongs to neither group, or when
  // no_default_2x100 ruled out the 2x100 choice.
  if (p.bo_type == OPTICS_BO_NONE) return;
  // The breakout is set on the port before the checks because optics_portmode_bo_valid reads it
  // from there; a refusal by either check puts it back to none. The platform is asked only when
  // the port mode already allows the breakout.
  if (!optics_portmode_bo_valid(&p) || !optics_verify_breakout(p.bo_type, pp.card->idx, pp.ctrl->idx, p.port, 0)) {
    OPTICS_TRACE_ERROR("Breakout type %d is unsupported. Set BO type back to none\n", (int)p.bo_type);
    p.bo_type = OPTICS_BO_NONE;
  }
}

}  // namespace


extern "C" {


// Brings up one port: the card's port mode setup first, then the module steps if a module is
// present, then the breakout, and last the checkpoint. Each step uses what the earlier ones stored
// on the port, so the order matters. A failure in the module steps returns before the checkpoint
// is saved.
int optics_port_init(optics_ctx *port) {
  PortPlace pp;
  if (!optics::port_place(port, "optics_port_init", pp)) return CERR_POSIX_EINVAL;
  optics_ctx &p = *port;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const int slot = (int)pp.card->slot, ctrl = (int)pp.ctrl->idx;
  boot_trace("Slot %d Ctrl %d Optics %d: Init Start", slot, ctrl, (int)p.port);
  auto mode_init = optics_pd_card_op_port_mode_init(pp.card->card_ops);
  // Skipped when restart_flag is set or the port has no mode configured.
  if (mode_init != nullptr && p.port_mode != 0 && !ctx->restart_flag) mode_init(pp.key, p.port, p.port_mode, ctx);
  const int r = OPTICS_STATE_IS_PRESENT(p.state) ? init_present_port(pp) : 0;
  boot_trace("Slot %d Ctrl %d Optics %d: Init End. rc 0x%x", slot, ctrl, (int)p.port, (unsigned)r);
  if (r != 0) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: Port Init failed.  rc %d\n", ctrl, (int)p.port, r);
    // Even a failed port leaves with its default breakout when it had none, but this path does not
    // save it to the checkpoint.
    if (p.bo_type == OPTICS_BO_NONE) {
      p.bo_type = p.default_bo_type;
      OPTICS_TRACE("Set breakout type %d for port %d\n", (int)p.bo_type, (int)p.port);
    }
    return r;
  }
  if (OPTICS_STATE_IS_PRESENT(p.state)) {
    // Derived from the type that the module steps have just read, so it can't move above them.
    p.is_coherent_optics = OPTICS_TYPE_IS_COHERENT(p.optics_type) ? 1 : 0;
    apply_default_breakout(pp);
  }
  // The port's own default comes second: it is used only if the module-based choice above left
  // none. It then applies to an empty port or to a type listed in kDefaultBoTypes; for any other
  // module the breakout stays none and the trace shows that.
  if (p.default_bo_type != OPTICS_BO_NONE && p.bo_type == OPTICS_BO_NONE) {
    if (!OPTICS_STATE_IS_PRESENT(p.state) || takes_default_bo(p.optics_type)) p.bo_type = p.default_bo_type;
    OPTICS_TRACE("Set breakout type %d for port %d, optics_type %s\n", (int)p.bo_type, (int)p.port,
                 p.optics_type_str);
  }
  return optics_chkpt_save_port(&p);
}

// Applies the port's current breakout to the hardware, so bo_type has to be settled before the
// call. Autonegotiation data is read afterwards into an_info.
int optics_port_mode_cfg(optics_ctx *port) {
  PortPlace pp;
  if (!optics::port_place(port, "optics_port_mode_cfg", pp)) return CERR_POSIX_EINVAL;
  optics_ctx &p = *port;
  const int slot = (int)pp.card->slot, ctrl = (int)pp.ctrl->idx;
  int r = 0;
  if (auto mode_config = optics_pd_port_op_port_mode_config(p.pd_port_ops)) {
    boot_trace("Slot %d Ctrl %d Port Mode Cfg %d: Start", slot, ctrl, (int)p.port);
    r = mode_config(pp.key, p.port, p.bo_type, pp.card);
    if (r != 0) OPTICS_TRACE_ERROR("Controller %d Port %d: Port Mode Cfg failed 0x%x\n", ctrl, (int)p.port, (unsigned)r);
    boot_trace("Slot %d Ctrl %d Port Mode Cfg %d: End. rc 0x%x", slot, ctrl, (int)p.port, (unsigned)r);
  }
  auto get_an = optics_pd_port_op_get_autoneg(p.pd_port_ops);
  // With no autonegotiation reader, the outcome of the mode configuration is the result.
  if (get_an == nullptr) return r;
  const int a = get_an(pp.key, p.port, p.an_info);
  if (a != 0) {
    OPTICS_TRACE_ERROR("Controller %d Port %d: Get AN failed 0x%x\n", ctrl, (int)p.port, (unsigned)a);
    return a;
  }
  return 0;
}

// Posts OPTICS_PORT_EV_INIT only after the platform accepted high power. It is the same event that
// init_present_port posts directly when the controller has no power budgeting; with budgeting,
// that function posts the insert event instead. If the operation is missing or fails, the port
// state is left alone.
void optics_port_high_power_enable(optics_ctx *port) {
  PortPlace pp;
  if (!optics::port_place(port, "optics_port_high_power_enable", pp)) return;
  optics_ctx &p = *port;
  auto set_power = optics_pd_port_op_set_power_mode(p.pd_port_ops);
  if (set_power == nullptr) return;
  OPTICS_TRACE(" invoking power mode high in pd card %d cntrl %d port %d\n", (int)pp.card->idx, (int)pp.ctrl->idx,
               (int)p.port);
  const int r = set_power(pp.key, p.port, 1, pp.card->slot);
  if (r != 0) {
    OPTICS_TRACE_ERROR("High power enable failed for port %d\n", (int)p.port);
    return;
  }
  OPTICS_TRACE("Setting optics state for card %d controller %d port %d to %d\n", (int)pp.card->idx,
               (int)pp.ctrl->idx, (int)p.port, (int)p.state);
  (void)port_event(&p, OPTICS_PORT_EV_INIT);
  boot_trace("Slot %d Ctrl %d Port %d. High power enabled\n", (int)pp.card->slot, (int)pp.ctrl->idx, (int)p.port);
}

// Returns 1 when the breakout may be used and 0 when not. A place that doesn't resolve and a
// breakout of none both give 0. A breakout without a verify name skips the platform and is judged
// by port speed alone.
int optics_verify_breakout(uint32_t bo_type, uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t arg) {
  PortPlace pp;
  if (!optics::port_place(card_idx, ctrl_idx, port, "optics_verify_breakout", pp)) return 0;
  if (bo_type == OPTICS_BO_NONE) return 0;
  const char *verify_name = optics_bo_type_verify_name(bo_type);
  if (verify_name == nullptr) return breakout_by_speed(pp);
  const optics_ctx &p = *pp.port;
  char name[kBoNameSize] = "none";
  // Names longer than 11 characters are cut to fit.
  snprintf(name, sizeof name, "%s", verify_name);
  const uint32_t present = OPTICS_STATE_IS_PRESENT(p.state) ? 1 : 0;
  uint32_t reason = 0;
  // When the card has the v2 check its answer is final: 0 from it means accepted and becomes 1
  // here. The reason is not looked at and neither v1 nor the speed rule is consulted.
  if (auto v2 = optics_pd_card_op_verify_breakout_v2(pp.card->card_ops)) {
    OPTICS_TRACE("PD Verify PD V2\n");
    return v2(pp.key, p.port, present, name, &reason, p.port_mode, arg) == 0 ? 1 : 0;
  }
  auto v1 = optics_pd_card_op_verify_breakout(pp.card->card_ops);
  // Here a 0 from the platform is what leads to the reason being examined, unlike the v2 call
  // above. Only kBoVerifyReasonHwFinal refuses the breakout outright. The other reasons log at
  // most a message and leave the decision to the speed: after kBoVerifyReasonHw a 100000000 port
  // still gives 1, a 10000000 port gives 0.
  if (v1 != nullptr && v1(pp.key, p.port, present, name, &reason, p.port_mode, arg) == 0) {
    const eqo_msg_rec_type *hw = eqo_msg_rec_optics_breakout_unsupported_hw_getfn();
    if (reason == kBoVerifyReasonHw) {
      eqo_errmsg(hw, syslog_level(hw));
    } else if (reason == kBoVerifyReasonHwFinal) {
      eqo_errmsg(hw, syslog_level(hw));
      return 0;
    } else if (reason == kBoVerifyReasonModule) {
      char loc[OPTICS_PORT_LOCATION_SIZE];
      optics_port_location(pp.card, pp.ctrl, p.port, loc, sizeof loc);
      const eqo_msg_rec_type *mod = eqo_msg_rec_optics_breakout_unsupported_module_getfn();
      eqo_errmsg(mod, syslog_level(mod), loc);
    }
  }
  return breakout_by_speed(pp);
}

// Returns 1 when the port's mode allows its current breakout, else 0. It judges what is stored on
// the port, so a caller testing a candidate must store it first, as apply_default_breakout does.
// Without a breakout or a mode there is nothing to conflict and the answer is 1.
int optics_portmode_bo_valid(optics_ctx *port) {
  PortPlace pp;
  if (!optics::port_place(port, "optics_portmode_bo_valid", pp)) return 0;
  const uint32_t bo = port->bo_type, mode = port->port_mode;
  if (bo == OPTICS_BO_NONE || mode == OPTICS_PORT_MODE_NONE) return 1;
  // This pair is not in the table because the card decides it; a card without the check refuses.
  if (mode == 1 && bo == OPTICS_BO_2X100) {
    auto bo_check = optics_pd_card_op_port_mode_bo_check(pp.card->card_ops);
    return bo_check != nullptr && bo_check(pp.key, port->port, pp.ctrl->board_type, 1) != 0 ? 1 : 0;
  }
  for (const ModeBreakouts &m : kModeBreakouts) {
    // The first row for the mode settles the answer: mode 4 with OPTICS_BO_2X100 gives 1, mode 4
    // with OPTICS_BO_4X10 gives 0.
    if (m.mode != mode) continue;
    for (uint32_t b : m.bo)
      if (b != OPTICS_BO_NONE && b == bo) return 1;
    return 0;
  }
  // A mode without a row is traced as an error yet allowed. Mode 11 has no row, so a default
  // breakout chosen for it passes this check.
  OPTICS_TRACE_ERROR("Invalid portmode %d breakout %d\n", (int)mode, (int)bo);
  return 1;
}

}  // extern "C"
