// The port's module state machine: one table row per event (the state it leads to, the states it may leave), the
// names of states and events, and the one function that writes a port's state.
#include <stdint.h>

#include "optics_core.h"

namespace {

constexpr uint32_t bit(optics_port_state s) { return 1u << s; }
constexpr uint32_t kFromAny = bit(OPTICS_STATE_NO_MODULE) | bit(OPTICS_STATE_XCVR_DISABLED) |
                              bit(OPTICS_STATE_PRESENT) | bit(OPTICS_STATE_PRESENT_INIT);
constexpr uint32_t kFromPresent = bit(OPTICS_STATE_PRESENT) | bit(OPTICS_STATE_PRESENT_INIT);
constexpr uint32_t kFromModule = kFromPresent | bit(OPTICS_STATE_XCVR_DISABLED);

struct Transition {
  optics_port_event event;
  const char *name;
  optics_port_state to;
  uint32_t from;  // bit per state the event may leave
};

// Events without a guard of their own leave every state, as their callers always moved the port; a removal needs a
// module, a disable a present one.
constexpr Transition kTransitions[] = {
    {OPTICS_PORT_EV_INSERT, "INSERT", OPTICS_STATE_PRESENT, kFromAny},
    {OPTICS_PORT_EV_INIT, "INIT", OPTICS_STATE_PRESENT_INIT, kFromAny},
    {OPTICS_PORT_EV_REMOVE, "REMOVE", OPTICS_STATE_NO_MODULE, kFromModule},
    {OPTICS_PORT_EV_CLEAR, "CLEAR", OPTICS_STATE_NO_MODULE, kFromAny},
    {OPTICS_PORT_EV_DISABLE, "DISABLE", OPTICS_STATE_XCVR_DISABLED, kFromPresent},
    {OPTICS_PORT_EV_INSERT_DISABLED, "INSERT_DISABLED", OPTICS_STATE_XCVR_DISABLED, kFromAny},
    {OPTICS_PORT_EV_ENABLE, "ENABLE", OPTICS_STATE_PRESENT_INIT, kFromAny},
    {OPTICS_PORT_EV_REINIT, "REINIT", OPTICS_STATE_PRESENT_INIT, kFromAny},
    {OPTICS_PORT_EV_MEDIA_CHANGE, "MEDIA_CHANGE", OPTICS_STATE_NO_MODULE, kFromAny},
    {OPTICS_PORT_EV_FW_RESET, "FW_RESET", OPTICS_STATE_XCVR_DISABLED, kFromAny},
    {OPTICS_PORT_EV_RESTORE_NO_MODULE, "RESTORE_NO_MODULE", OPTICS_STATE_NO_MODULE, kFromAny},
    {OPTICS_PORT_EV_RESTORE_DISABLED, "RESTORE_DISABLED", OPTICS_STATE_XCVR_DISABLED, kFromAny},
    {OPTICS_PORT_EV_RESTORE_PRESENT, "RESTORE_PRESENT", OPTICS_STATE_PRESENT, kFromAny},
    {OPTICS_PORT_EV_RESTORE_INIT, "RESTORE_INIT", OPTICS_STATE_PRESENT_INIT, kFromAny},
};
static_assert(sizeof kTransitions / sizeof kTransitions[0] == OPTICS_PORT_EV_COUNT, "one row per event");
constexpr bool rows_in_order() {
  for (uint32_t i = 0; i < OPTICS_PORT_EV_COUNT; ++i)
    if (kTransitions[i].event != static_cast<optics_port_event>(i)) return false;
  return true;
}
static_assert(rows_in_order(), "rows in event order");

constexpr const char *kStateNames[OPTICS_PORT_STATE_COUNT] = {"NO_MODULE", "XCVR_DISABLED", "PRESENT",
                                                              "PRESENT_INIT"};

}  // namespace

extern "C" {

const char *optics_port_state_name(uint32_t state) {
  return state < OPTICS_PORT_STATE_COUNT ? kStateNames[state] : "UNKNOWN";
}

const char *optics_port_event_name(uint32_t event) {
  return event < OPTICS_PORT_EV_COUNT ? kTransitions[event].name : "UNKNOWN";
}

optics_port_event optics_port_restore_event(uint32_t state) {
  switch (state) {
    case OPTICS_STATE_NO_MODULE: return OPTICS_PORT_EV_RESTORE_NO_MODULE;
    case OPTICS_STATE_XCVR_DISABLED: return OPTICS_PORT_EV_RESTORE_DISABLED;
    case OPTICS_STATE_PRESENT: return OPTICS_PORT_EV_RESTORE_PRESENT;
    case OPTICS_STATE_PRESENT_INIT: return OPTICS_PORT_EV_RESTORE_INIT;
    default: return OPTICS_PORT_EV_COUNT;
  }
}

int port_event(optics_ctx *port, optics_port_event event) {
  if (port == nullptr || static_cast<uint32_t>(event) >= OPTICS_PORT_EV_COUNT) return CERR_POSIX_EINVAL;
  const Transition &t = kTransitions[event];
  const uint32_t from = port->state;
  // A state that is no state (only a test can set one) leaves by the events that leave every state.
  const bool allowed = from < OPTICS_PORT_STATE_COUNT ? (t.from & (1u << from)) != 0 : t.from == kFromAny;
  if (!allowed) {
    OPTICS_TRACE("Port %d: %s refused in state %s\n", (int)port->port, t.name, optics_port_state_name(from));
    return CERR_POSIX_EINVAL;
  }
  port->state = t.to;
  OPTICS_TRACE("Port %d: %s, state %s -> %s\n", (int)port->port, t.name, optics_port_state_name(from),
               optics_port_state_name(t.to));
  return 0;
}

}  // extern "C"
