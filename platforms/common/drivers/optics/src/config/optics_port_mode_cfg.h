/* Port-mode configuration and change: the "port_config/" and operating-mode items, the verify and apply of a
 * port-mode change from an item or a card command, and the change itself (records, platform and interface
 * manager). The port-mode record and the modes are the queue's (optics_port_mode.h), which re-creates the
 * interfaces once a change's delete completed. */
#ifndef OPTICS_PORT_MODE_CFG_H
#define OPTICS_PORT_MODE_CFG_H

#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "optics_port_mode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The mode of a port-mode text: compared over the text's own length with "none", "40-100", "400", "2x100",
 * "2x100-PAM4", "4x10", "4x25", "4x10-4x25", "1x100", "3x100", "4x100", "50", "25" in that order, the first match
 * wins; 15 for none or no text. "400" gives 11 on a platform with the 400G non-strict flag; opermode 1 reads
 * "2x100" as 3. */
uint32_t optics_port_mode_from_str(const char *text, uint32_t opermode);

/* Configuration handlers of the "port_config/" items (keys: start port, end port, controller; 32-bit each). */
int optics_cfg_port_mode_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                void **keys);
int optics_cfg_port_mode_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
/* Verifies a port-mode change of start..end on the controller of the first present card: 0 (accepted 1, or the
 * adapter case), or 22 with a malloc'd message and accepted 0. Lowers the card's pending count on a refusal. */
int optics_port_mode_verify(const optics_port_mode_info *rec, uint32_t start_port, uint32_t end_port,
                            uint32_t ctrl_idx, char **message, uint32_t *accepted);
/* Applies an accepted change: with an item, the event, options and values come from it and it becomes the
 * requests' verify_info; with a record, from the record, which becomes their sysdb_info. 0, the suspend result, or
 * an error code. Lowers the card's pending count once. */
int optics_port_mode_applier(uint32_t start_port, uint32_t end_port, uint32_t ctrl_idx, sysdb_vrfn_item_t *item,
                             optics_port_mode_info *rec);
/* The variants of the operating-mode items on cards whose port configuration mode is 1. */
int optics_opermode_port_mode_verify(uint32_t ctrl_idx, uint32_t start_port, uint32_t slot, sysdb_vrfn_item_t *item,
                                     char **message, uint32_t *accepted);
int optics_opermode_port_mode_apply(uint32_t ctrl_idx, uint32_t start_port, uint32_t slot, sysdb_vrfn_item_t *item);
/* Lowers the card's pending pre-configured port-mode count (never below 0); at 0 runs its deferred controller
 * initialisation. */
void optics_port_mode_pending_done(uint32_t card_idx);

/* ---- Port-mode change processing ---- */

/* The general change of start..end on the controller: records, platform and interface manager. 0, the suspend
 * result, or an error code. */
int optics_port_mode_change(uint32_t card_idx, uint32_t start_port, uint32_t end_port, uint32_t new_mode,
                            uint32_t old_mode, sysdb_vrfn_item_t *item, optics_port_mode_info *rec,
                            uint32_t ctrl_idx);
/* The mixed 4x10/4x25 mode on controller 0. */
int optics_port_mode7_change(uint32_t card_idx, uint32_t start_port, uint32_t end_port, uint32_t new_mode,
                             uint32_t old_mode, sysdb_vrfn_item_t *item, optics_port_mode_info *rec);
/* Ports entering a mode in which their serdes-sharing neighbours lose their interfaces. */
int optics_port_mode_sharing_delete(uint32_t card_idx, uint32_t start_port, uint32_t end_port, uint32_t new_mode,
                                    sysdb_vrfn_item_t *item, optics_port_mode_info *rec, uint32_t ctrl_idx);
/* Deletes every interface of one port; associated ports wait for the delete. The queue's result, 12 or 22. */
int optics_port_intf_delete(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const uint32_t *asso_ports,
                            uint32_t asso_count, sysdb_vrfn_item_t *item, optics_port_mode_info *rec);

#ifdef __cplusplus
}
#endif

#endif
