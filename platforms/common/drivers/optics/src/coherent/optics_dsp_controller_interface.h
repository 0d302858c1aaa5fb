/* Coherent ports: the CoherentDSP controller of a port holding a coherent module (type 207, 208 or 220), its
 * coherent configuration and hardware data in the restart record, and its hardware status with the alarm bitmaps.
 *
 * Threads: everything runs on the manager's main event thread, except optics_set_coh_hw_status_alarms_pme_counters
 * and optics_coh_alarm_bmap_trace, which the alarm poll thread calls; the hardware status is guarded by the port's
 * hardware-status mutex and the two alarm bitmaps are word-atomic. Results are 0 or a cerr code (22 invalid or
 * missing record, 12 no memory) or the code of the service that failed. */
#ifndef OPTICS_DSP_CONTROLLER_INTERFACE_H
#define OPTICS_DSP_CONTROLLER_INTERFACE_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_coh_records.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- CoherentDSP controller ---- */

/* Wrapper bandwidth (kbit/s) of a CoherentDSP controller on a port of this breakout type. */
uint32_t optics_coh_dsp_wrapper_bw(uint32_t bo_type);
/* Fills entry `index` of a bulk CoherentDSP create for the port (state 1, checkpointed); a NULL request is traced. */
void optics_coh_dsp_fill_create_req(uint32_t ctrl_num, optics_ctx *port, uint32_t index,
                                    optics_driver_controller_create_type *req);
/* Sends a filled create; the caller keeps and releases the request. */
void optics_coh_dsp_send_create_req(optics_driver_controller_create_type *req);
/* One-entry create for the port: 0 (also when the send fails) or 12. */
int optics_coh_dsp_controller_create(optics_ctx *port, uint32_t ctrl_num);
/* Deletes the port's PM and alarm ports, then its CoherentDSP controller (state 3): the library's result, 22
 * without a DSP handle (nothing sent or deleted), 12. */
int optics_coh_dsp_controller_delete(optics_ctx *port, uint32_t ctrl_num, uint32_t op_type);
/* Completion of a CoherentDSP create: stores the handles, sends one update, creates the PM and alarm ports;
 * always releases `req`. Entries outside the card are skipped and a handle they carry is deleted again. */
void optics_driver_coh_dsp_controller_create_done(optics_driver_controller_create_type *req);
/* Completion of a CoherentDSP delete: handle 0, state 4, checkpointed. The caller keeps `req`. */
void optics_coh_dsp_delete_done(optics_driver_controller_delete_type *req);
/* Sends the port's current wrapper bandwidth to its CoherentDSP controller. */
void optics_coh_dsp_bw_update(optics_ctx *port);
/* Insertion handling of the CoherentDSP controller after a module swap: the create's or delete's result, or 0. */
int optics_coh_dsp_optics_insert(optics_ctx *port, uint32_t ctrl_num, uint32_t prev_optics_type, uint32_t prev_speed,
                                 uint32_t new_speed, uint32_t xcvr_enable);
/* Debug create (is_create 1) or delete: 0 or the operation's result; 22 for controller 16+, a port outside the
 * controller or a request that does not fit the port's state. */
int optics_coh_dsp_debug_req(uint32_t card_idx, uint32_t ctrl_num, uint32_t port, uint32_t is_create);
/* Adds the CoherentDSP defaults to the port's Optics capability block. */
struct vexl_optics_icpe_intf_capabilities_data;
void optics_coh_dsp_fill_capabilities(optics_ctx *port, struct vexl_optics_icpe_intf_capabilities_data *caps);
/* Creates (is_create 1) or deletes the port's alarm ports (layer bit 1) and PM ports (bit 0) of both layers. */
uint32_t optics_pm_ptah_port_create_delete(optics_ctx *port, uint32_t is_create, uint32_t layer);

/* ---- Coherent configuration and hardware data ---- */

/* The hardware-info record the client library hands to a configuration update: a value and a presence word per
 * item (presence non-zero: the item is set). */
typedef struct optics_coh_hw_item {
  int32_t value;
  uint32_t present;
} optics_coh_hw_item;
typedef struct optics_coh_hwinfo_update {
  optics_coh_hw_item frequency, tx_power, optics_tas, cd_min, cd_max;
  optics_coh_hw_item rx_power_th, rx_high_power_th, tx_power_th, tx_high_power_th, lbc_th, cd_low_th, cd_high_th,
      osnr_low_th, dgd_high_th;
  optics_coh_hw_item pm_enable, fec, modulation, laser_oper_state;
  /* CoherentDSP controller items */
  optics_coh_hw_item otu_tas, dsp_fec, loopback, dsp_pm_enable;
} optics_coh_hwinfo_update;

/* Merges a partial update (the layout of the restart record's first 256 bytes) and checkpoints. */
void optics_coh_hw_data_merge(uint32_t inst, optics_ctx *port, const optics_shmem_data *upd);
/* 1 laser on, 0 off, 22 no decision (no record or not coherent). */
int optics_get_laser_state(uint32_t inst, optics_ctx *port);
/* Pushes the laser decision to the platform and the PM/alarm admin states: the platform's result, 0 or 22. */
int optics_laser_state_update(uint32_t inst, optics_ctx *port);
/* PM (layer bit 0) and alarm-port (bit 1) admin state of one controller type (0 Optics, 1 CoherentDSP). */
int optics_pm_ptah_admin_state_update(optics_ctx *port, uint32_t admin_state, uint32_t cntrl_type, uint32_t layer);
/* Applies a set-hw-info item set to controller type 0 or 1: 22 for a NULL record, else the OR of the two
 * configuration checkpoints. */
int optics_coh_hw_config_update(uint32_t inst, optics_ctx *port, const optics_coh_hwinfo_update *hw,
                                uint64_t changed_bits, uint32_t cntrl_type);
/* Pushes the traffic setup (client mode by breakout) to the platform. */
void optics_coh_traffic_setup(optics_ctx *port);
/* Restores the PM/alarm admin states from the TAS states; pending while no port exists. */
void optics_tas_recovery(uint32_t inst, optics_ctx *port);
/* Pushes the stored hardware info (with the default TX power when none was set): the push's result or 0. */
int optics_coh_hwinfo_default_update(uint32_t inst, optics_ctx *port);
/* Gbit/s by client mode. */
uint32_t optics_coh_trunk_rate_get(uint32_t client_mode);
uint32_t optics_coh_client_rate_get(uint32_t client_mode);
/* "IN_SERVICE" for 1, "MAINT" for 2, "OOS" otherwise. */
const char *optics_tas_state_str(uint32_t state);

/* ---- Hardware status and alarm bitmaps ---- */

#define OPTICS_COH_STORE_STATUS 0x1u
#define OPTICS_COH_STORE_BITMAPS 0x2u
/* Under the hardware-status mutex: stores the status (flag 0x1) and rebuilds the alarm bitmaps (0x2). */
void optics_set_coh_hw_status_alarms_pme_counters(optics_ctx *port, const optics_hw_status_alarms *status,
                                                  uint32_t flags);
/* The two bitmaps a status gives (the network word as the bitmap trace masked it). */
void optics_coh_alarm_bmaps(const optics_hw_status_alarms *status, uint64_t *coh_dsp, uint64_t *optics);
/* Under the mutex: copies the stored status and/or the counters (optics_bmap into alarm_bmap, the per-lane
 * counters into the coherent counter groups) into the 8,064-byte hardware-information record. */
void optics_get_coh_hw_status_alarms(optics_hw_status_alarms *status, optics_hw_info_rec *rec, optics_ctx *port);
/* Traces changed PCS/host bitmaps against the stored ones and masks the network word of `status`. */
void optics_coh_alarm_bmap_trace(optics_ctx *port, optics_hw_status_alarms *status);
/* Fills the coherent values of the hardware-information record from a status (converted with saturation): for
 * the Optics controller (layer other than 1) lane entries [first, end) (end capped at the eight lanes) with
 * lane_count, the rest of each lane entry and the coherent block; for the CoherentDSP controller (layer 1) the
 * CoherentDSP record. */
void optics_coh_fill_hw_status(const optics_hw_status_alarms *status, optics_hw_info_rec *rec, optics_ctx *port,
                               uint32_t first_lane, uint32_t end_lane, uint32_t layer);
/* Recreates missing PM/alarm ports of a present module whose CoherentDSP controller exists. */
void optics_pm_ptah_port_recover(optics_ctx *port);
/* Clears the alarm library's statistics of the interface and the layer's counters (1 FEC, 0 per-lane). */
void optics_coh_stats_clear(optics_ctx *port, uint32_t ifh, uint32_t layer);
/* The DSP FEC of an optics FEC value (0 when the table has none). */
uint32_t opt_convert_optics_fec_to_coh_dsp_fec(uint32_t optics_fec);
/* DAC rate text of an index ("unknown" outside 0..4). */
const char *optics_coh_dac_rate_str(int32_t idx);

#ifdef __cplusplus
}
#endif

#endif
