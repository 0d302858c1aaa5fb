/* What the coherent part offers the others: the CoherentDSP controller of a coherent port with its configuration,
 * hardware data, hardware status and alarm bitmaps; the alarm (PTAH) ports and the PM engine; the mapping of the
 * platform's alarm record to port faults; the alarm and PM test events; and the helpers every reader of the
 * coherent records shares (saturating conversion, the word-atomic alarm bitmaps, the hardware-status lock). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cmath>
#include <limits>
#endif

#include "hostos/thread/thread.h"
#include "optics_coh_records.h"
#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_hw_status_alarms.h"

/* Coherent ports: the CoherentDSP controller of a port holding a coherent module (type 207, 208 or 220), its
 * coherent configuration and hardware data in the restart record, and its hardware status with the alarm bitmaps.
 *
 * Threads: everything runs on the manager's main event thread, except optics_set_coh_hw_status_alarms_pme_counters
 * and optics_coh_alarm_bmap_trace, which the alarm poll thread calls; the hardware status is guarded by the port's
 * hardware-status mutex and the two alarm bitmaps are word-atomic. Results are 0 or a cerr code (22 invalid or
 * missing record, 12 no memory) or the code of the service that failed. */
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

/* Alarm (PTAH) ports and their poll thread, and the PM engine with the PM counters of coherent ports.
 *
 * Per card, optics_ptah_init and optics_pme_init each make their own event manager and start a thread ("Optics
 * PTAH", "Optics PM engine") that dispatches it; the libraries call back only there. The poll callback runs on the
 * PTAH thread; the port operations run on the main event thread. Results are 0, 22 (missing record or argument),
 * or the library's code. */
#ifdef __cplusplus
extern "C" {
#endif

/* ---- PTAH alarm ports ---- */

/* The card's alarm library client: event manager, thread, module init. 0, 22 (no card, no event manager), the
 * thread creation's code, or the library's. */
int optics_ptah_init(uint32_t card_idx, const char *client_name, uint32_t instance);
/* Thread body; the argument is the card's event manager. */
void *optics_ptah_thread(void *evm);
/* The library's poll of one Optics interface handle. */
void optics_ptah_poll_cb(uint32_t ifhandle);
/* The node id of the port's controller: the card's for controller 0, else the SPA node id. */
int optics_ptah_get_nodeid(optics_ctx *port, uint32_t *nodeid);
/* Creates both layers' alarm ports: the CoherentDSP creation's result or 22. */
int optics_ptah_create_port(optics_ctx *port);
/* Deletes both; the flags are cleared whatever the library says. The CoherentDSP deletion's result. */
int optics_ptah_delete_port(optics_ctx *port);
/* Stores and sends both bitmaps. */
void optics_ptah_bmap_send(optics_ctx *port);
/* Reads both bitmaps and counter areas back into the hardware status (caller holds its mutex). 0. */
int optics_ptah_bmap_get_all(optics_ctx *port);
/* Admin state of the Optics (type 0) or CoherentDSP (1) alarm port; other types do nothing (0). */
int optics_ptah_port_admin_update(optics_ctx *port, uint8_t admin_state, uint32_t cntrl_type);
int optics_ptah_port_stats_clear(uint32_t ifhandle, uint32_t arg1, uint32_t arg2);
void optics_ptah_resync_end(void);
/* Registers the port's TCA thresholds (init 0: over the library's current set). */
int optics_ptah_tca_thresholds_register(optics_ctx *port, uint32_t init);
/* Transceiver disable or improper removal of a coherent module: the last PM/alarm port operation's result. */
int optics_pm_ptah_transceiver_disable(optics_ctx *port, uint8_t optics_removed, uint32_t client_disable);

/* ---- PM engine ---- */

/* The PM engine client of a node: event manager, thread, hardware init, test events of the suite. */
int optics_pme_init(uint32_t nodeid, const char *client_name, uint32_t suite_index);
void *optics_pme_thread(void *evm);
int optics_pme_param_info_cb(uint32_t layer, void *param_supp, void *hw_ctx, void *sub_port, void *thresholds);
/* The 92-byte controller information of the port's layer (0 Optics, 1 CoherentDSP). */
int optics_pme_ctrl_info_get(optics_ctx *port, uint32_t cntrl_type, optics_ctrl_info *out);
int optics_pme_port_oper(optics_ctx *port, uint32_t cntrl_type, uint8_t is_create);
/* Both layers' PM ports: the first failure (engine or checkpoint); a delete always clears the flags. */
int optics_pme_port_create_delete(optics_ctx *port, uint8_t is_create);
int optics_pme_port_provision(optics_ctx *port, uint32_t cntrl_type, uint32_t spa_nodeid, uint8_t admin_state);
/* Converts a stored status into the engine's Optics, FEC and OTN records. */
int optics_pme_counters_update(optics_ctx *port, const optics_hw_status_alarms *status);

/* Conversions of platform values, saturated (NaN 0, out of range to the type's limits, negatives 0 for unsigned):
 * a BER times 10^15, and 10^(x x 0.001) x 10000 + add (x in thousandths, the exponent in single precision). */
uint64_t optics_pm_ber_u64(float ber);
uint32_t optics_pm_pow10_u32(int32_t milli, uint32_t add);

/* One port's DOM read, run by the alarm poll thread every 15th poll (card, controller, port). Start-up's wiring
 * sets the environment's; none: the poll reads alarms only. */
typedef void (*optics_ptah_env_poller_fn)(uint32_t card, uint32_t ctrl, uint32_t port);
void optics_ptah_set_env_poller(optics_ptah_env_poller_fn fn);
/* The hook as set now (NULL before start-up's wiring). */
optics_ptah_env_poller_fn optics_ptah_get_env_poller(void);

#ifdef __cplusplus
}
#endif

/* The mapping of the platform's per-port alarm record to port faults: one table of rows walked in order, edges
 * declared through the core's faults; the PCS-client counters into the port's coherent hardware status. */
#ifdef __cplusplus
extern "C" {
#endif

/* Compares every mapped alarm of `rec` with the port's flags and declares the edges; then the PCS-client rows.
 * Returns the OR of the declaration results of indexes 5..228 and 277. */
int optics_pfm_alarm_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const optics_hw_status_alarms *rec,
                            optics_ctx *port_rec);
/* The PCS-client rows and counters (only while is_host_pm_supported). */
void optics_pfm_host_alarm_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port,
                                  const optics_hw_status_alarms *rec, optics_ctx *port_rec);

#ifdef __cplusplus
}
#endif

/* Test events for alarm and PM simulation: a suite of four tests that a harness fires with an input text naming
 * a coherent port ("<anything>#Optics<r>_<s>_<inst>_<port>#<alarm id or PM type, hex>#<status, hex>").
 *
 * The suite is registered only when the platform setting "tarvo.eqo.kq.platform.optics.test_events" is true
 * (default false): the events push simulated alarms into the platform layer, so production has no such door. */
#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_TEST_EVENTS_SETTING "tarvo.eqo.kq.platform.optics.test_events"
#define OPTICS_TEST_SUITES 4
#define OPTICS_TEST_SIM_RACKS 1
#define OPTICS_TEST_SIM_SLOTS 5
#define OPTICS_TEST_SIM_INSTANCES 9
#define OPTICS_TEST_SIM_PORTS 104
#define OPTICS_TEST_NAME_SIZE 96

/* The simulated values of the Optics PM record, at that record's offsets (436 bytes). */
typedef struct optics_pm_sim_image {
  uint32_t tx_power;         /* 0 */
  uint32_t rx_power;         /* 4 */
  uint8_t reserved8[8];
  uint16_t laser_bias_pc;    /* 16 */
  uint8_t reserved18[10];
  int32_t cd;                /* 28 */
  uint16_t dgd;              /* 32 */
  uint16_t sopmd;            /* 34 */
  uint16_t osnr;             /* 36 */
  uint16_t pdl;              /* 38 */
  uint32_t pcr;              /* 40 */
  uint16_t reserved44;
  uint16_t rx_sig_pow;       /* 46 */
  int32_t low_sig_freq_off;  /* 48 */
  uint8_t reserved52[184 - 52];
  uint16_t snr;              /* 184 */
  uint8_t reserved186[436 - 186];
} optics_pm_sim_image;

/* One simulation record (460 bytes). */
typedef struct optics_test_sim_rec {
  uint32_t optics_test_alarms; /* bits 1..22 */
  uint32_t otu_test_alarms;    /* bits 1..8 */
  uint32_t fec_uncor_words;
  uint32_t fec_cor_bits;
  uint32_t q_factor;
  uint32_t q_margin;
  optics_pm_sim_image optics_pm;
} optics_test_sim_rec;

#ifdef __cplusplus
static_assert(sizeof(optics_pm_sim_image) == 436 && offsetof(optics_pm_sim_image, laser_bias_pc) == 16 &&
                  offsetof(optics_pm_sim_image, cd) == 28 && offsetof(optics_pm_sim_image, pcr) == 40 &&
                  offsetof(optics_pm_sim_image, rx_sig_pow) == 46 &&
                  offsetof(optics_pm_sim_image, low_sig_freq_off) == 48 && offsetof(optics_pm_sim_image, snr) == 184,
              "Optics PM record layout");
static_assert(sizeof(optics_test_sim_rec) == 460, "simulation record");
#endif

/* Registers suite `suite_index` on the PM engine's event manager when the setting allows it; a suite already
 * registered is left as it is (its simulation table too). 0; 22 for an index of 4 or more. */
int optics_test_events_init(void *pm_evm, uint32_t suite_index);
/* Closes suite `suite_index`: 0, 22 for an index of 4 or more, else the library's result. */
int optics_test_events_close(uint32_t suite_index);

/* Handlers of tests 1 to 4 (on the PM engine's thread). */
void optics_test_alarms_cb(uint32_t test_id, char *input);
void optics_test_otu_alarms_cb(uint32_t test_id, char *input);
void optics_test_otu_pm_cb(uint32_t test_id, char *input);
void optics_test_pm_sim_cb(uint32_t test_id, char *input);
/* Optics/OTU alarm simulation (tests 1, 2) and OTU PM simulation (test 3): 0, or 22 for a refused input. */
int optics_test_alarms_sim(uint32_t test_id, const char *input);

/* Parses an input text: 0 with the outputs, or 22 (no "Optics"/"CoherentDSP" name, or a name of 96 bytes or
 * more). Rack and slot are always 0. */
int optics_test_parse_intf(const char *input, uint32_t *alarm_id, uint32_t *status, uint32_t *rack, uint32_t *slot,
                           uint32_t *instance, uint32_t *port);

/* Forgets which suites are registered and zeroes the table, as at process start (for tests that start again). */
void optics_test_events_reset(void);

/* The simulation record of a port (rack 0, slot 0..4, instance 0..8, port 0..103), or NULL; the PM counter
 * conversion reads the simulated values from it. */
const optics_test_sim_rec *optics_test_sim_rec_get(uint32_t rack, uint32_t slot, uint32_t instance, uint32_t port);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* What every reader of the coherent records shares, inside the coherent part and above it. */
namespace optics_coh {

// The two alarm bitmaps of the restart record are shared by the alarm poll thread and the main thread.
inline uint64_t bmp_load(const uint64_t *w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
inline void bmp_store(uint64_t *w, uint64_t v) { __atomic_store_n(w, v, __ATOMIC_RELAXED); }

// The port's hardware-status lock: a try first; a wait is announced to the mutex monitor.
inline void hw_lock(optics_ctx *p, const char *fn, int line) {
  if (pthread_mutex_trylock(&p->hw_status_lock) == 0) return;
  ptd_set_mutex_block(&p->hw_status_lock, fn, line);
  pthread_mutex_lock(&p->hw_status_lock);
  ptd_unset_mutex_block();
}
inline void hw_unlock(optics_ctx *p) { pthread_mutex_unlock(&p->hw_status_lock); }
// The lock for a scope: the main thread's writes of the restart record (and their checkpoint) take it, so the poll
// thread, which stores and checkpoints under it, never sees half an update.
class HwGuard {
 public:
  HwGuard(optics_ctx *p, const char *fn, int line) : p_(p) { hw_lock(p_, fn, line); }
  ~HwGuard() { hw_unlock(p_); }
  HwGuard(const HwGuard &) = delete;
  HwGuard &operator=(const HwGuard &) = delete;

 private:
  optics_ctx *p_;
};
#define OPTICS_COH_HW_GUARD(p) optics_coh::HwGuard optics_coh_hw_guard_((p), __func__, __LINE__)

// A platform value converted to T: NaN gives 0, anything beyond T's range T's nearest limit.
template <class T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= (double)std::numeric_limits<T>::lowest()) return std::numeric_limits<T>::lowest();
  if (v >= (double)std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return (T)v;
}

}  // namespace optics_coh
#endif

/* Start-up's wiring (optics_wire_parts) calls this once: it hands the core's lookups the reader of a port's
 * CoherentDSP handle and its capability fill the coherent members. */
#ifdef __cplusplus
extern "C" {
#endif
void optics_coh_wire_hooks(void);
#ifdef __cplusplus
}
#endif
