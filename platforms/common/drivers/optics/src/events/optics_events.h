/* Platform event callbacks; the events they send to the dispatcher's registered clients go through the core's
 * notifications (optics_notify.h).
 *
 * The platform callbacks run their body on the main event thread: called from another thread they hand it over
 * and wait.
 *
 * Module insertion and removal; the breakout requests that follow them and the power budget of an inserted module
 * are the queue's (optics_breakout_req.h).
 *
 * optics_module_oir_process and its gate run every insertion and removal on the main event thread, one after the
 * other: called from another thread they hand the work over with optics_run_on_main_thread and return its result,
 * except on a thread marked with optics_oir_mark_direct (the transceiver-configuration workers, which the main
 * thread joins, so a hand-off from them would never run). */
#ifndef OPTICS_EVENTS_H
#define OPTICS_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_breakout_req.h"
#include "optics_notify.h"

#ifdef __cplusplus
extern "C" {
#endif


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
#endif

#endif
