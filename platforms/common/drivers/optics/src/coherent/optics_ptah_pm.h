/* Alarm (PTAH) ports and their poll thread, and the PM engine with the PM counters of coherent ports.
 *
 * Per card, optics_ptah_init and optics_pme_init each make their own event manager and start a thread ("Optics
 * PTAH", "Optics PM engine") that dispatches it; the libraries call back only there. The poll callback runs on the
 * PTAH thread; the port operations run on the main event thread. Results are 0, 22 (missing record or argument),
 * or the library's code. */
#ifndef OPTICS_PTAH_PM_H
#define OPTICS_PTAH_PM_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_coh_records.h"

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

/* One port's DOM read, run by the alarm poll thread every 15th poll (card, controller, port). The environment code
 * registers it as the process starts; none: the poll reads alarms only. */
typedef void (*optics_ptah_env_poller_fn)(uint32_t card, uint32_t ctrl, uint32_t port);
void optics_ptah_set_env_poller(optics_ptah_env_poller_fn fn);

#ifdef __cplusplus
}
#endif

#endif
