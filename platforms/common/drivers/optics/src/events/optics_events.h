/* What the events part offers the others: the platform callbacks, module insertion and removal, the client
 * library's callbacks, the hardware-information callbacks with the status display, and the port building
 * blocks. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

#include "optics_coh_records.h"
#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_notify.h"
#include "optics_port_place.h"
#include "optics_queue.h"
#include "optics_req_rec.h"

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

/* The status display of the optics manager: the 8,064-byte hardware-information record of an interface, the
 * coherent configuration dump and the module's vendor text, and the transceiver configuration worker.
 *
 * Threads: the record fill and the dump run on the manager's main event thread (the message server dispatches
 * there); the worker runs on a thread of its own and touches only its port. Results are 0 or a cerr code. */
#ifdef __cplusplus
extern "C" {
#endif

/* The hardware-settings record of one Optics interface (984 bytes) as a settings change hands it in; a CoherentDSP
 * interface's record is 504 bytes. The coherent settings code reads the rest of both. */
#define OPTICS_HW_SETTINGS_DSP_SIZE 504
typedef struct optics_hw_settings_rec {
  uint32_t channel;            /*   0: its low 16 bits are the channel number */
  uint32_t channel_valid;      /*   4 */
  uint8_t reserved8[164 - 8];
  int32_t tx_power;            /* 164 */
  uint32_t tx_power_valid;     /* 168 */
  uint8_t reserved172[240 - 172];
  uint32_t xcvr_disable_valid; /* 240 */
  uint8_t reserved244[748 - 244];
  uint32_t xcvr_disable;       /* 748: non-zero disables the transceiver */
  uint8_t reserved752[984 - 752];
} optics_hw_settings_rec;
#ifdef __cplusplus
static_assert(sizeof(optics_hw_settings_rec) == 984 && offsetof(optics_hw_settings_rec, tx_power) == 164 &&
                  offsetof(optics_hw_settings_rec, tx_power_valid) == 168 &&
                  offsetof(optics_hw_settings_rec, xcvr_disable_valid) == 240 &&
                  offsetof(optics_hw_settings_rec, xcvr_disable) == 748,
              "Optics settings record");
#endif

/* Fills `rec` for the interface. With read 1 the port's status is read from the platform (or the coherent
 * status) into `status`; with read 0 `status` holds what an earlier call for the same port read, and the LED state
 * is copied from `first`, that call's record. Every failure is traced and leaves the record as filled so far. */
void optics_retrieve_hw_status(uint32_t ifh, optics_hw_info_rec *rec, const optics_hw_info_rec *first,
                               optics_hw_status_alarms *status, uint32_t read);

/* The module's vendor text (or, without vendor data, its firmware text) into `out` (512 bytes, always
 * terminated): 0, or 22 for a NULL block or buffer. Reads `hw_info` within its 272 bytes. */
int optics_fill_vendor_info(const hw_id_block *hw_info, char *out, const optics_hw_status_alarms *status);

/* Appends `text` at *pos when it fits below `size` (the text's terminating zero included), else changes nothing. */
void optics_buf_append(char *buf, uint32_t size, uint32_t *pos, const char *text);

/* The port's stored coherent configuration, states and alarm words as text lines into `buf`; *pos ends as the
 * number of bytes written (not terminated). A line that does not fit is dropped; the later ones are still tried.
 * Nothing is written for a port outside the records. */
void optics_coh_cfg_dump(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, char *buf, uint32_t size,
                         uint32_t *pos);

#ifdef __cplusplus
}


namespace optics_hwinfo {
// The identity block's text at `from`, ending at a NUL or at `to` (the next field).
std::string field(const hw_id_block &b, size_t from, size_t to);
// The text, or "N/A" when it is empty or holds a character that is not printable (traced).
std::string shown(const std::string &t);
// The product id begins with "BASIC": the module's own product id is basic_pid.
bool is_basic(const hw_id_block &b);
}  // namespace optics_hwinfo
#endif

/* The callback table the manager hands the optics client library, and its handlers. */
#ifdef __cplusplus
extern "C" {
#endif

int optics_update_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks);
void optics_retrieve_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *records);
/* Transceiver configuration worker: runs the port's removal (disable non-zero) or insertion handling, and leaves
 * state 1 after a disable. The argument is one optics_port_thread_arg owned by the starter. Returns NULL. */
void *optics_xcvr_cfg_thread(void *arg);
int optics_update_ready_cb(uint32_t value);
void optics_update_controller_state_cb(uint32_t *ifhandles, uint32_t count);
void optics_skip_intf_creation_done_cb(uint32_t slot, uint32_t port, uint32_t instance);
int optics_controller_ready_cb(uint32_t count, uint32_t *ifhandles, char (*names)[OPTICS_IFNAME_SIZE]);
int optics_controller_delete_from_ea_cb(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                        uintptr_t a6);
void optics_trig_hw_action_cb(uint32_t count, uint32_t *ifhandles, uint32_t count2);

/* Releases a request copy that the library handed back (the done handlers own it). */

#ifdef __cplusplus
}
#endif

/* Per-port building blocks of controller initialisation and the insertion code: port initialisation, the port's
 * breakout configuration and high-power switch, and the two breakout checks.
 *
 * Every function runs on the main event thread or on the port's own worker thread and touches only that port's
 * record, fault flags and checkpoint. A port record is accepted only as optics_port_place.h says; anything else is
 * refused (22) with a trace. */
#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the module of a port through the platform layer: its type, hardware information, faults, speed
 * check and default breakout; checkpoints the port when all went well. 0 or an error code; a failed port takes
 * its default breakout when it has none. */
int optics_port_init(optics_ctx *port);
/* Applies the port's breakout to its hardware and reads its autonegotiation data: 0 or an error code. */
int optics_port_mode_cfg(optics_ctx *port);
/* Switches the module to high power; the port's state becomes 3 when the platform layer agrees. */
void optics_port_high_power_enable(optics_ctx *port);
/* 1 when the breakout may be created on the port (arg is handed through to the platform layer), else 0. */
int optics_verify_breakout(uint32_t bo_type, uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t arg);
/* 1 when the port's bo_type suits its port_mode, else 0. */
int optics_portmode_bo_valid(optics_ctx *port);

#ifdef __cplusplus
}
#endif

/* Start-up's wiring (optics_wire_parts) calls this once: it hands a module firmware reset the insertion gate it
 * drives the removal and insertion through. */
#ifdef __cplusplus
extern "C" {
#endif
void optics_oir_wire_hooks(void);
#ifdef __cplusplus
}
#endif
