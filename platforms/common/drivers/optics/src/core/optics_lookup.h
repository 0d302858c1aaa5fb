/* Port and interface lookups shared by the library callbacks, the operation queue and the configuration, alarm,
 * PM and inventory code: card by slot, instance/port translation, card/controller/port/lane of an interface
 * handle, lanes of a breakout sub-interface, coherent module types, printable hardware-information text. They run
 * on the caller's thread, keep no state and take no lock. */
#ifndef OPTICS_LOOKUP_H
#define OPTICS_LOOKUP_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up flags kept beside the driver context: the first controller initialisation after a restart found every
 * interface known, and a controller replay is under way. Main event thread only. */
extern uint8_t first_ctrl_init_pending;
extern uint8_t replay_in_progress;
void optics_set_first_ctrl_init_pending(void);
void optics_set_replay_in_progress(void);

/* 1 when the module type code is that coherent type, else 0. */
int optics_is_coh_type_207(uint32_t type);
int optics_is_coh_type_208(uint32_t type);
int optics_is_coh_type_220(uint32_t type);

/* Index (0..7) of the first present card whose slot is `slot`, or -1. */
int optics_get_card_idx_from_slot(uint32_t slot);

/* A request's instance and port in the manager's controller and port numbering: through controller 0's
 * translate_slot_port when the card has it, else the instance as controller and the same port (as the forward
 * fill numbers them). An unknown card gives the same. */
void optics_translate_ctrl_port(optics_driver_ctx *ctx, uint32_t card_idx, uint32_t instance, uint32_t port,
                                uint32_t *ctrl_out, uint32_t *port_out);

/* Clears `verify_info` in each of the entry's create, delete and update requests that carries it. */
void optics_remove_verify_info_from_reqs(port_op_req *req, void *verify_info);

/* Lanes one sub-interface of the breakout spans: 0, or 22 for breakout 1 or 255 (out unchanged) or a NULL out. */
int optics_get_lanes_for_bo_type(uint32_t bo_type, uint8_t *lanes);

/* Card, controller, port and first lane of an interface handle (lane 255: the port's main or CoherentDSP
 * interface); is_dsp (may be NULL) tells whether the handle is the port's CoherentDSP one. 0; 14 when no port
 * holds the handle; 22 for bad arguments or a port whose breakout has no lane count. */
int optics_get_ctrl_port_by_ifh(uint32_t ifh, uint32_t *card_idx, uint32_t *ctrl, uint32_t *port, uint8_t *lane,
                                uint8_t *is_dsp);

/* 1 when every character of the text is printable in the POSIX locale; 0 for an empty or NULL text or the first
 * character that is not (traced with its position). */
int optics_hw_info_str_is_printable(const char *s);

#ifdef __cplusplus
}
#endif

#endif
