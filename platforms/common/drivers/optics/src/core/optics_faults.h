/* Faults of ports and PHYs: the fault table, the fault manager registration with the replay of stored flags,
 * fault declaration, and the mapping of a port's alarm record to faults.
 *
 * Port faults are indexes 1..406 (407 flags per port, entry 0 unused), PHY faults 1..3 (4 flags per PHY). A flag
 * changes only through the two declare functions (and the restore after a restart); one lock per card orders the
 * change of a flag, its checkpoint and its declaration, so the main thread, the PTAH poll and the environment
 * poller may declare concurrently. */
#ifndef OPTICS_FAULTS_H
#define OPTICS_FAULTS_H

#include <stdint.h>

#include "hostos/fm/fm.h"
#include "optics_core.h"
#include "optics_hw_status_alarms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one flag's change to the checkpoint: card, controller, port or PHY number, fault index, the flag, 1 for a
 * port's fault. 0, or the checkpoint's code, which the declaration then answers. */
typedef int (*optics_fault_chkpt_fn)(uint8_t card, uint8_t ctrl, uint32_t inst, uint32_t alarm,
                                     struct optics_pfm_alarm_flag *flag, int port_alarm);
/* Start-up's wiring sets the checkpoint's writer; until then a change is declared only. */
void optics_faults_set_chkpt_writer(optics_fault_chkpt_fn fn);
/* The hook as set now (NULL before start-up's wiring). */
optics_fault_chkpt_fn optics_faults_get_chkpt_writer(void);

/* ---- Fault table ---- */

#define OPTICS_PFM_FAULT_TYPE 50
#define OPTICS_PFM_MAX_PORT_FAULT 406
#define OPTICS_PFM_MAX_PHY_FAULT 3
#define OPTICS_PFM_SOAK_COUNT 168

/* Identity of port fault `index` (1..406): 0 with the three outputs written; 22 for a null output (nothing
 * written); 14 for an index outside 1..406 (nothing written). */
int optics_pfm_fault_info_get(uint32_t index, uint32_t *fault_type, uint64_t *fault_tag, uint16_t *level);
/* The same for PHY fault `index` (1..3): tags 237..239, levels 4, 3, 4. */
int optics_pfm_phy_fault_info_get(uint32_t index, uint32_t *fault_type, uint64_t *fault_tag, uint16_t *level);

/* Faults whose soak times are set at registration: 21, then 239..405. */
extern const uint32_t optics_pfm_soak_faults[OPTICS_PFM_SOAK_COUNT];
/* True for an index of optics_pfm_soak_faults. */
int optics_pfm_is_soak_fault(uint32_t index);

/* ---- Registration and declaration ---- */

/* Process-wide: the handle of the last registration, its location (node name) and the component name. */
extern fm_handle_t optics_pfm_fm_handle;
extern char optics_pfm_location[32];
extern char optics_pfm_component[20];

/* Registers card `card_idx` with the fault manager on `evm`'s lightweight manager and replays the set flags of
 * every present card. 0; 22 without a lightweight manager; a failing registration step's code; else the OR of
 * the replay failures. */
int optics_pfm_alarm_init(uint32_t card_idx, void *evm);
/* The registration's fault-tag callback: 0x40110010ca10080b for a null first, third, fourth, fifth or sixth
 * argument, else 0 after asking the fault manager. */
uint64_t optics_pfm_fault_tag_cb(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6);
#define OPTICS_PFM_TAG_CB_BAD_ARG 0x40110010ca10080bull

/* Raises (raise non-zero) or clears port fault `index` of (card, controller, port); `action` ("RAISE"/"CLEAR")
 * must be non-null. Declares on every call (also without a change). 0; 22 for a null action or a card >= 8,
 * controller >= 16 or port >= 104 (nothing written); 14 for an index outside 1..406; the fault manager's code
 * (the flag is put back when a registered fault manager refuses); else the checkpoint's result. */
int optics_pfm_declare_fault(uint32_t card_idx, uint32_t ctrl_idx, uint32_t index, const char *action, int raise,
                             uint16_t port);
/* The same for PHY fault `index` (1..3) of PHY `phy` (< 32). */
int optics_pfm_phy_declare_fault(uint32_t card_idx, uint32_t ctrl_idx, uint32_t index, const char *action,
                                 int raise, uint16_t phy);
/* The declaration proper: owner object id, names and fault entity of a port (is_port) or PHY fault. 0, 38 when
 * no local fault id is given, else the fault manager's code. */
int optics_pfm_fault_declare_eid(uint32_t card_idx, fm_handle_t handle, uint64_t fault_tag, uint32_t fault_type,
                                 fm_fault_data *data, int raise, uint16_t level, uint16_t num, uint8_t ctrl,
                                 uint64_t time, int is_port);
/* Passes an HA role change (1 active) to the fault manager once registered. */
void optics_pfm_set_ha_role(int role);

#ifdef __cplusplus
}
#endif

#endif
