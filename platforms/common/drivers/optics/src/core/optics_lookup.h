/* Port and interface lookups shared by the library callbacks, the operation queue and the configuration, alarm,
 * PM and inventory code: card by slot, instance/port translation, card/controller/port/lane of an interface
 * handle, lanes of a breakout sub-interface, coherent module types, printable hardware-information text. They run
 * on the caller's thread, keep no state and take no lock. */
#ifndef OPTICS_LOOKUP_H
#define OPTICS_LOOKUP_H

#include <stddef.h>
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

/* Reads the port's CoherentDSP interface handle into *ifh: 1, or 0 when the port has no CoherentDSP record. */
typedef int (*optics_port_dsp_handle_fn)(const optics_ctx *port, uint32_t *ifh);
/* Start-up's wiring sets the coherent code's reader; without one no handle is a CoherentDSP one. */
void optics_lookup_set_dsp_handle_reader(optics_port_dsp_handle_fn fn);
/* The hook as set now (NULL before start-up's wiring). */
optics_port_dsp_handle_fn optics_lookup_get_dsp_handle_reader(void);

/* Card, controller, port and first lane of an interface handle (lane 255: the port's main or CoherentDSP
 * interface); is_dsp (may be NULL) tells whether the handle is the port's CoherentDSP one. 0; 14 when no port
 * holds the handle; 22 for bad arguments or a port whose breakout has no lane count. */
int optics_get_ctrl_port_by_ifh(uint32_t ifh, uint32_t *card_idx, uint32_t *ctrl, uint32_t *port, uint8_t *lane,
                                uint8_t *is_dsp);

/* A port's location text: "rack/slot/a/b" in at most OPTICS_PORT_LOCATION_SIZE bytes. a and b come from the
 * controller's port_location_get, else they are the controller index and port number. Always terminated. */
#define OPTICS_PORT_LOCATION_SIZE 30
void optics_port_location(const optics_card_ctx *card, const Optics_Ctrl_ctx *ctrl, uint32_t port, char *out,
                          size_t size);

/* 1 when the card reports the port deleted (no interfaces of its own) in the port mode, else 0 (also without the
 * card operation). */
int optics_pd_port_deleted_in_mode(uint32_t card_idx, uint32_t board_type, uint32_t port_mode, uint32_t ctrl_idx,
                                   uint32_t port);

/* 1 when every character of the text is printable in the POSIX locale; 0 for an empty or NULL text or the first
 * character that is not (traced with its position). */
int optics_hw_info_str_is_printable(const char *s);

#ifdef __cplusplus
}
#endif

#endif
