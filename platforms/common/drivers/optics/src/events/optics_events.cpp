// Platform event callbacks (module insertion and removal, module and retimer interrupts, NPU port notifications,
// high BER, link state, syslog pass-throughs); the clients hear of them through the core's notifications.
#include "optics_events.h"

#include <errno.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "optics_admin.h"
#include "optics_faults.h"
#include "optics_syslog_catalogue.h"

namespace {

// Runs body on the main event thread (at once when already there) and returns its result: the callbacks change
// port records that only the main thread writes.
template <typename F>
int on_main(F body) {
  // The unary plus turns the captureless lambda into a plain function pointer, and body travels as
  // the untyped argument. body stays in this stack frame, so the hand-over must not return before
  // it has run; the callbacks' by-reference captures rely on the same wait.
  return optics_run_on_main_thread(+[](void *a) -> int { return (*static_cast<F *>(a))(); }, &body);
}

// The callback's card and controller; -1 and the trace when no card has the key's slot.
int card_of(optics_pd_ctrl_id key, uint32_t port) {
  // A negative index means no card. The port goes into the trace only, so the retimer callback can
  // pass its PHY number here.
  const int k = optics_get_card_idx_by_slot(key);
  if (k < 0)
    OPTICS_TRACE_ERROR("Slot %d Inst %d Port %d found invalid card idx\n", (int)OPTICS_PD_KEY_SLOT(key),
                       (int)OPTICS_PD_KEY_CTRL(key), (int)port);
  return k;
}

// The result can be null, so callers test it, directly or through in_range, before they use a
// record.
Optics_Ctrl_ctx *ctrl_of(int card_idx, optics_pd_ctrl_id key) {
  return optics_ctrl_by_idx(card_idx, OPTICS_PD_KEY_CTRL(key));
}

// Ports are numbered from start_port, not from 0: with start_port 1 and num_ports 36, ports 1 to
// 36 pass and 0 and 37 fail. The port indexes optics[] directly, without subtracting start_port,
// hence the further bound of OPTICS_MAX_PORTS.
bool in_range(const Optics_Ctrl_ctx *ctrl, uint32_t port) {
  return ctrl != nullptr && port >= ctrl->start_port && port < (uint32_t)ctrl->start_port + ctrl->num_ports &&
         port < OPTICS_MAX_PORTS;
}

// The fault number is the index into the flags. A record without a flag array counts as having no
// fault declared.
bool flag_set(const optics_pfm_alarm_flag *flags, uint32_t index) {
  return flags != nullptr && flags[index].declared != 0;
}

const char *action(int raise) { return raise != 0 ? "RAISE" : "CLEAR"; }

// One row of the interrupt tables: the fault an event raises, and on its clear the two flags cleared first when
// they are set (0: none).
struct IsrRow {
  int event;
  uint32_t fault;
  // Cleared in the order written; 0 marks an unused place, so fault 0 can't be a companion.
  uint32_t also_clear[2];
};

// A clear of event 1 with 236 and 234 both declared clears 236, then 234, then 235; with only 234
// declared it clears 234, then 235. Events 2 and 3 clear nothing but their own fault.
constexpr IsrRow kModuleRows[] = {{1, 235, {236, 234}}, {2, 234, {0, 0}}, {3, 236, {0, 0}}};
// Same shape for a PHY's faults: a clear of event 5 takes declared faults 3 and 1 with it before
// fault 2.
constexpr IsrRow kRetimerRows[] = {{5, 2, {3, 1}}, {6, 1, {0, 0}}, {7, 3, {0, 0}}};

// Null for an event outside the table; the callbacks answer that with CERR_POSIX_EINVAL and
// declare nothing.
const IsrRow *row_of(const IsrRow *rows, size_t n, int event) {
  for (size_t i = 0; i < n; ++i)
    if (rows[i].event == event) return &rows[i];
  return nullptr;
}

// Raises the row's fault, or clears the flagged companions and then the fault; the last call's result.
template <typename Declare>
int apply_row(const IsrRow &row, bool raised, const optics_pfm_alarm_flag *flags, Declare declare) {
  // A raise leaves the companions as they are; only a clear touches them.
  if (raised) return declare(row.fault, 1);
  // A companion's failed clear is not reported and does not stop the row's own clear.
  for (uint32_t other : row.also_clear)
    if (other != 0 && flag_set(flags, other)) declare(other, 0);
  // Sent even when the fault's own flag is not set, unlike the companions.
  return declare(row.fault, 0);
}

}  // namespace

extern "C" {

// Only the card is resolved here; controller and port go on unchecked to the OIR-disabled gate.
// The closing zeros are the simulated speed, unused for a regular event, and the mark that no
// configuration command caused it.
int optics_pd_oir_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t inserted) {
  return on_main([&]() -> int {
    const int k = card_of(key, port);
    if (k < 0) return CERR_POSIX_EINVAL;
    return optics_oir_disable_filter((uint32_t)k, OPTICS_PD_KEY_CTRL(key), port, (int)inserted, OPTICS_OIR_REGULAR, 0, 0);
  });
}

int optics_pd_module_event_cb(optics_pd_ctrl_id key, uint32_t port, int event, uint8_t *raised) {
  // raised is read inside the body, possibly on another thread, so it must stay valid until the
  // callback returns. Null counts as a clear.
  return on_main([&]() -> int {
    const int k = card_of(key, port);
    if (k < 0) return CERR_POSIX_EINVAL;
    const uint32_t c = OPTICS_PD_KEY_CTRL(key);
    Optics_Ctrl_ctx *ctrl = ctrl_of(k, key);
    if (!in_range(ctrl, port)) {
      OPTICS_TRACE_ERROR("Controller %d Port %d: Optics Module received ISR for an invalid port #\n", (int)c,
                         (int)port);
      return CERR_POSIX_EINVAL;
    }
    optics_ctx *p = &ctrl->optics[port];
    // Without a present module a clear is refused just like a raise, so the port's fault flags
    // stay as they were.
    if (!OPTICS_STATE_IS_PRESENT(p->state)) {
      OPTICS_TRACE_ERROR(
          "Controller %d Port %d: Optics Module received ISR when there is no optics, or optics is disabled\n",
          (int)c, (int)port);
      return CERR_POSIX_EINVAL;
    }
    OPTICS_TRACE("Controller %d Port %d: Optics Module Event(%d)\n", (int)c, (int)port, event);
    const IsrRow *row = row_of(kModuleRows, sizeof kModuleRows / sizeof kModuleRows[0], event);
    if (row == nullptr) return CERR_POSIX_EINVAL;
    return apply_row(*row, raised != nullptr && *raised != 0, p->alarm_flags, [&](uint32_t fault, int raise) {
      return optics_pfm_declare_fault((uint32_t)k, c, fault, action(raise), raise, (uint16_t)port);
    });
  });
}

int optics_pd_retimer_isr_cb(optics_pd_ctrl_id key, uint32_t phy, int event, uint8_t *raised) {
  return on_main([&]() -> int {
    const int k = card_of(key, phy);
    if (k < 0) return CERR_POSIX_EINVAL;
    const uint32_t c = OPTICS_PD_KEY_CTRL(key);
    Optics_Ctrl_ctx *ctrl = ctrl_of(k, key);
    // PHY numbers start at 0, so the controller's count is the bound, and OPTICS_MAX_PHYS keeps
    // the index inside phy[]. No module presence is asked for, as the fault belongs to the PHY and
    // not to a port.
    if (ctrl == nullptr || phy >= ctrl->num_phys || phy >= OPTICS_MAX_PHYS) {
      OPTICS_TRACE_ERROR("Controller %d PHY instance %d/%d: ISR received an invalid PHY number\n", (int)c, (int)phy,
                         ctrl != nullptr ? (int)ctrl->num_phys : 0);
      return CERR_POSIX_EINVAL;
    }
    OPTICS_TRACE("Controller %d Inst %d: Retimer ISR event(%d)\n", (int)c, (int)phy, event);
    const IsrRow *row = row_of(kRetimerRows, sizeof kRetimerRows / sizeof kRetimerRows[0], event);
    if (row == nullptr) return CERR_POSIX_EINVAL;
    return apply_row(*row, raised != nullptr && *raised != 0, ctrl->phy[phy].alarm_flags,
                     [&](uint32_t fault, int raise) {
                       return optics_pfm_phy_declare_fault((uint32_t)k, c, fault, action(raise), raise,
                                                           (uint16_t)phy);
                     });
  });
}

int optics_pd_npu_port_notify_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t code) {
  return on_main([&]() -> int {
    const int k = card_of(key, port);
    if (k < 0) return CERR_POSIX_EINVAL;
    const uint32_t c = OPTICS_PD_KEY_CTRL(key);
    // Only code 0 reaches the clients. An unknown code is traced and still answered with 0, so the
    // platform sees no error.
    if (code == 0)
      optics_notify_clients((uint8_t)optics_card_by_idx(k)->slot, (uint8_t)port, (uint8_t)c, 0, 0,
                            OPTICS_CLIENT_EV_NPU_PORT, nullptr);
    else
      OPTICS_TRACE_ERROR("Ctrl %d Port %d: Unknown NPU port notification %d\n", (int)c, (int)port, (int)code);
    return 0;
  });
}

int optics_pd_hi_ber_isr_cb(optics_pd_ctrl_id key, uint32_t port) {
  return on_main([&]() -> int {
    const int k = card_of(key, port);
    if (k < 0) return CERR_POSIX_EINVAL;
    const uint32_t c = OPTICS_PD_KEY_CTRL(key);
    Optics_Ctrl_ctx *ctrl = ctrl_of(k, key);
    if (!in_range(ctrl, port)) {
      OPTICS_TRACE_ERROR(
          "Controller %d Port %d: Optics Module received ISR for an port # greater than # of ports (%d)\n", (int)c,
          (int)port, ctrl != nullptr ? (int)ctrl->num_ports : 0);
      return CERR_POSIX_EINVAL;
    }
    // A repeated interrupt while the fault stands is a success and declares nothing again. This
    // callback only ever raises the fault.
    if (flag_set(ctrl->optics[port].alarm_flags, OPTICS_FM_FAULT_HI_BER)) return 0;
    const int rc = optics_pfm_declare_fault((uint32_t)k, c, OPTICS_FM_FAULT_HI_BER, "RAISE", 1, (uint16_t)port);
    if (rc != 0) OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to raise OPTICS_FM_FAULT_HI_BER with rc %d\n", rc);
    return rc;
  });
}

int optics_pd_link_state_cb(optics_pd_ctrl_id key, uint32_t port, uint8_t link_state, uint32_t fault_reason) {
  return on_main([&]() -> int {
    const int k = card_of(key, port);
    if (k < 0) return CERR_POSIX_EINVAL;
    const uint32_t c = OPTICS_PD_KEY_CTRL(key);
    OPTICS_TRACE("Card %d Controller %d port_num %d: LINK STATE event link_state %s\n", k, (int)c, (int)port,
                 link_state == 1 ? "Up" : "Down");
    // The reason is traced only for state 0. Any state other than 1 is traced as Down, yet the
    // clients get the value as it came.
    if (link_state == 0)
      OPTICS_TRACE("Card %d Controller: %d port_num: %d LINK STATE event reason: %s fault\n", k, (int)c, (int)port,
                   fault_reason == 1 ? "Remote" : "Local");
    // Clients receive only the low 8 bits of the reason: 0x102 arrives as 2.
    optics_notify_clients_type6((uint8_t)optics_card_by_idx(k)->slot, (uint8_t)port, (uint8_t)c, link_state,
                                fault_reason & 0xffu);
    return 0;
  });
}

// Runs on the calling thread, since it touches no port record. A null text is dropped and still
// answered with 0.
int optics_pd_syslog_notify_cb(const char *text) {
  if (text != nullptr) eqo_errmsg(eqo_msg_rec_optics_notification_event_getfn(), OPTICS_SYSLOG_INFO, text);
  return 0;
}

int optics_pd_syslog_error_cb(const char *text) {
  if (text != nullptr) eqo_errmsg(eqo_msg_rec_optics_platform_error_getfn(), OPTICS_SYSLOG_ERR, text);
  return 0;
}

}  // extern "C"
