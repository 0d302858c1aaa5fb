/* Platform event callbacks and the events sent to the dispatcher's registered clients.
 *
 * Client event value (32-bit): bits 0-3 event type, 8-11 first flag, 12-15 second flag, 16-19 controller, 20-27
 * port, 28-31 slot (each field's low bits). The dying-gasp value is ((opcode & 0xff) << 4 | (index & 0xff) << 8)
 * + (VRF id << 16) + 3.
 *
 * The platform callbacks run their body on the main event thread: called from another thread they hand it over
 * and wait. The notification walks take the client table's lock, so any thread may send.
 *
 * Module insertion and removal, the breakout events that follow them and the power budget of an inserted module.
 *
 * optics_module_oir_process and its gate run every insertion and removal on the main event thread, one after the
 * other: called from another thread they hand the work over with optics_run_on_main_thread and return its result,
 * except on a thread marked with optics_oir_mark_direct (the transceiver-configuration workers, which the main
 * thread joins, so a hand-off from them would never run). The breakout functions run on their caller's thread
 * (the insertion's, or the main event thread for configuration and completions) and take no lock. */
#ifndef OPTICS_EVENTS_H
#define OPTICS_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event types of the client event value. */
enum optics_client_event {
  OPTICS_CLIENT_EV_OIR = 0,
  OPTICS_CLIENT_EV_CARD_OIR = 1,
  OPTICS_CLIENT_EV_SPEED_CHANGE = 2,
  OPTICS_CLIENT_EV_MEDIA_TYPE = 4,
  OPTICS_CLIENT_EV_NPU_PORT = 5,
  OPTICS_CLIENT_EV_LINK_STATE = 6
};

/* The names of the two clients that get events of their own. */
#define OPTICS_PORTMODE_CLIENT_NAME "portmode"
#define OPTICS_DYING_GASP_CLIENT_NAME "vether_giport"

uint32_t optics_client_event_value(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t second_flag,
                                   uint32_t first_flag, uint32_t type);
uint32_t optics_dying_gasp_event_value(uint32_t opcode, uint32_t index, uint32_t vrf_id);

/* Sends the event to every registered client (with a name filter, only to those whose name contains it), in slot
 * order; the first failed send ends the walk. For type 0 with every send made, the standby is told too. 0 or the
 * failed send's errno. */
int optics_notify_clients(uint8_t slot, uint8_t port, uint8_t ctrl_idx, uint32_t speed_chg, uint32_t inserted,
                          uint32_t msg_type, const char *name);
void optics_notify_clients_type6(uint8_t slot, uint8_t port, uint8_t ctrl_idx, uint32_t link_state,
                                 uint32_t reason);
/* Event 0 with the is_create flag to the client named "portmode" only. */
void optics_notify_portmode_client(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create);
/* The dying-gasp value to the client named "vether_giport": 0, 11 without one, or the failed send's errno. */
int optics_notify_dying_gasp_client(uint32_t opcode, uint32_t index, uint32_t vrf_id);
void optics_notify_clients_media_type(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t flag);
void optics_notify_clients_speed_change(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t flag,
                                        uint8_t inserted);
void optics_notify_clients_card_oir(uint32_t slot, uint32_t ctrl_idx, uint32_t inserted);

/* Kind of an insertion or removal event. */
typedef enum optics_oir_type_t {
  OPTICS_OIR_REGULAR = 0,
  OPTICS_OIR_SIM_REGULAR = 1,
  OPTICS_OIR_SIM_SPEED_CHANGE = 2
} optics_oir_type_t;

/* The interface name of a syslog message is at most this long (terminator included). */
#define OPTICS_OIR_NAME_SIZE 30

/* Insertion (inserted 1) or removal (0) of the port's module: 0 or a cerrno code; 22 for a card, controller or
 * port outside the records. sim_speed (kbit/s) is used with kind 2 only; from_config is nonzero for a
 * "transceiver enable" (insertion) or "transceiver disable" (removal) configuration. */
int optics_module_oir_process(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted,
                              optics_oir_type_t kind, uint32_t sim_speed, int from_config);
/* The same event through the port's OIR-disabled gate: a disabled port drops it (0) and marks itself dirty when
 * the event changes its presence; else the handler's result. */
int optics_oir_disable_filter(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted,
                              optics_oir_type_t kind, uint32_t sim_speed, int from_config);
/* Marks the calling thread (1) as one whose insertions and removals run in place, or clears the mark (0). */
void optics_oir_mark_direct(int on);

/* The syslog interface name of a port at the speed (kbit/s): an interface-type prefix chosen by speed, breakout,
 * port mode, port-number parity and direction, followed by rack/slot/instance/port. Always terminated. */
void optics_oir_intf_name(uint32_t speed, uint32_t bo_type, uint32_t port_mode, int odd_port, int at_insertion,
                          const uint32_t loc[4], char *out, size_t size);

/* The breakout a module type implies: 200-203 give 8; 212, 213 give 15; 214-216, 218, 219 give 14; else 0. */
uint32_t optics_bo_type_of_module(uint32_t optics_type);
/* A zeroed reference entry whose `reference` is ref: 0, or 12 ("Failed to create reference intf op. no mem\n"). */
int optics_ref_op_create(port_op_req *ref, port_op_req **out);
/* Queues the deletion of the interfaces of the port's breakout (op type 1, 2 or 7): a cerrno code; *out (when
 * given) receives the queued request on success. release_power gives the module's extra power back first. */
int optics_breakout_delete(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t ref_port, uint32_t op_type,
                           void *verify_info, void *sysdb_info, optics_driver_controller_delete_type **out,
                           uint32_t release_power);
/* Queues the creation of the port's interfaces at the breakout: a cerrno code (the queue's result). */
int optics_breakout_create(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t bo_type, void *verify_info,
                           void *sysdb_info, uint32_t with_cfg);
/* Decides whether the module moves the port to or from a two-way breakout: 1 when nothing was done (the caller
 * goes on), 0 when a delete or a create was queued (its error, when nonzero, in *err). kind and sim_speed are the
 * insertion's. */
int optics_breakout_2x_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t *err, uint32_t kind,
                               uint32_t sim_speed, void *verify_info);
/* 1 when the inserted module stays out of the card's power budget, 0 when it takes part. */
int optics_power_budget_check(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);

/* Callbacks handed to the platform layer in its init input (offsets 0, 8, 16, 40, 48, 56, 64, 88). */
int optics_pd_oir_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t state);
int optics_pd_module_event_cb(optics_pd_ctrl_id key, uint32_t port, int event, uint8_t *data);
int optics_pd_retimer_isr_cb(optics_pd_ctrl_id key, uint32_t phy, int event, uint8_t *data);
int optics_pd_npu_port_notify_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t code);
int optics_pd_hi_ber_isr_cb(optics_pd_ctrl_id key, uint32_t port);
int optics_pd_syslog_notify_cb(const char *text);
int optics_pd_link_state_cb(optics_pd_ctrl_id key, uint32_t port, uint8_t link_state, uint32_t fault_reason);
int optics_pd_syslog_error_cb(const char *text);

#ifdef __cplusplus
}

namespace optics {
/* The module power of the port's block A (watts at byte 268); 0 for a value that is not a finite number. */
float module_power(const optics_ctx &port);
/* The extra power above the default draw in percent of the controller's budget unit, rounded up; a unit of 0 is
 * traced and the unscaled value (power - default) * 100 is given. 0 when the module needs no extra power. */
uint32_t extra_power_percent(const Optics_Ctrl_ctx &ctrl, uint32_t port, float power, float default_draw);
/* Gives the percentage back through the platform's power-budget hook (one-element lists, count 1). */
int release_power(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t percent);
}  // namespace optics
#endif

#endif
