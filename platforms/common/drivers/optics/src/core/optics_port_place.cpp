// A port record's place in the driver records, checked, and the per-port steps every part builds on.
#include "optics_port_place.h"

#include <string.h>

#include "optics_faults.h"

namespace optics {

bool fault_declared(const optics_ctx &p, uint32_t fault) {
  return p.alarm_flags != nullptr && p.alarm_flags[fault].declared != 0;
}

// The links are followed up from the port to its controller and card, then each is checked back
// down against the tables by address, so a copy of a record is refused. On false, out is left
// untouched.
bool port_place(optics_ctx *port, const char *who, PortPlace &out) {
  Optics_Ctrl_ctx *ctrl = port != nullptr ? port->controller : nullptr;
  optics_card_ctx *card = ctrl != nullptr ? ctrl->card : nullptr;
  // Each index is bounded before it is used in the address comparison after it. The port range is
  // half-open: with start_port 4 and num_ports 4, ports 4 to 7 pass and 8 is refused.
  const bool ok = card != nullptr && card == optics_card_by_idx((int)card->idx) && ctrl->idx < OPTICS_MAX_CTRL &&
                  ctrl == &card->controller[ctrl->idx] && port->port < OPTICS_MAX_PORTS &&
                  port == &ctrl->optics[port->port] && port->port >= ctrl->start_port &&
                  (uint32_t)port->port < (uint32_t)ctrl->start_port + ctrl->num_ports;
  if (!ok) {
    OPTICS_TRACE_ERROR("%s: port %d is not a port of a controller of the card\n", who,
                       port != nullptr ? (int)port->port : -1);
    return false;
  }
  out.card = card;
  out.ctrl = ctrl;
  out.port = port;
  out.key = OPTICS_PD_KEY(ctrl->idx, card->slot);
  return true;
}

bool port_place(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const char *who, PortPlace &out) {
  optics_ctx *p = optics_port_by_idx((int)card_idx, ctrl_idx, port);
  if (p == nullptr) {
    OPTICS_TRACE_ERROR("%s: card %d controller %d port %d is not in the records\n", who, (int)card_idx,
                       (int)ctrl_idx, (int)port);
    return false;
  }
  return port_place(p, who, out);
}

int raise_fault_once(const PortPlace &p, uint32_t fault) {
  // A port without a flag table counts as not declared, so its fault goes on to be declared.
  if (fault_declared(*p.port, fault)) return 0;
  return optics_pfm_declare_fault(p.card->idx, p.ctrl->idx, fault, "RAISE", 1, p.port->port);
}

int read_hw_info(const PortPlace &pp) {
  optics_ctx &p = *pp.port;
  // Cleared before the operation is looked up, so a port without one shows zeros and not the
  // result of an earlier read.
  memset(p.hw_info, 0, sizeof p.hw_info);
  memset(p.hw_info2, 0, sizeof p.hw_info2);
  auto get_hw_info = optics_pd_port_op_get_hw_info(p.pd_port_ops);
  if (get_hw_info == nullptr) return 0;
  const int rc = get_hw_info(pp.key, p.port, p.hw_info, p.hw_info2, 0);
  if (rc != 0) OPTICS_TRACE_ERROR("Port %d pd hw info read failed, err %u\n", (int)p.port, (unsigned)rc);
  return rc;
}

}  // namespace optics
