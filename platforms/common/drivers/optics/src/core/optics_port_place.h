/* A port record with the card and controller it belongs to, checked against the driver records, and the two
 * per-port steps every part builds on: raising a port fault once and rereading the port's hardware information.
 *
 * A port record is accepted only when it is the record of a built card's controller at its own port number within
 * the controller's range; anything else is refused with a trace. */
#ifndef OPTICS_PORT_PLACE_H
#define OPTICS_PORT_PLACE_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
namespace optics {

struct PortPlace {
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  optics_ctx *port = nullptr;
  optics_pd_ctrl_id key = 0;
};

/* Resolves a port record; false (with a trace naming `who`) unless it is the record of a built card's controller at
 * its own port number within the controller's range. */
bool port_place(optics_ctx *port, const char *who, PortPlace &out);
/* Same from indexes. */
bool port_place(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const char *who, PortPlace &out);

/* True when the port's fault flag is declared. */
bool fault_declared(const optics_ctx &p, uint32_t fault);
/* Raises a port fault unless it is already declared: 0 (also when already raised) or the declaration's code. */
int raise_fault_once(const PortPlace &p, uint32_t fault);
/* Zeroes the port's two hardware-information blocks and refills them from the platform layer: 0 (also without
 * the operation) or the layer's code, traced. */
int read_hw_info(const PortPlace &p);

}  // namespace optics
#endif

#endif
