/* What the configuration part offers the others: the configuration registrations on the database with their
 * walk, and the port-mode configuration. */
#pragma once

#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "optics_cfg_item.h"
#include "optics_core.h"
#include "optics_queue.h"

/* Optics configuration from the configuration database: the bindings and verification registrations of every
 * optics item, the batch resume and abort handlers, the replay of pre-configured port modes at start-up, and the
 * item handlers of the media type, DAC rate, modulation, fan offset and flex-group items.
 *
 * Everything runs on the manager's main event thread (the database calls the handlers through the configuration
 * event manager given to optics_sysdb_cfg_init). Results are 0 or a code of the platform's error scheme. */
#ifdef __cplusplus
extern "C" {
#endif

/* The descriptors of the backend dispatch, one per registration. */
enum optics_sysdb_desc_idx {
  OPTICS_SYSDB_DESC_BREAKOUT,
  OPTICS_SYSDB_DESC_XPONDER,
  OPTICS_SYSDB_DESC_MEDIA_TYPE,
  OPTICS_SYSDB_DESC_DAC,
  OPTICS_SYSDB_DESC_SPEED,
  OPTICS_SYSDB_DESC_QUAD,
  OPTICS_SYSDB_DESC_PORT_CONFIG,
  OPTICS_SYSDB_DESC_FAN,
  OPTICS_SYSDB_DESC_FLEX_GROUP,
  OPTICS_SYSDB_DESC_COUNT
};
extern const sysdb_backend_desc_t optics_sysdb_backend_desc[OPTICS_SYSDB_DESC_COUNT];

/* The media-type registration (also the fifth step of optics_sysdb_cfg_init). */
int optics_sysdb_media_type_cfg_init(void *evm);
/* The two speed registrations on their own binding. */
int optics_sysdb_speed_cfg_init(void *evm);
/* Reads the pre-configuration "done" item and replays at once, or waits for it through a notification. */
int optics_preconfig_restore_init(void *evm);
void optics_cfg_preconfig_notify_cb(const sysdb_notification_t *notification, void *evm);
/* Counts the pre-configured port-mode items of the node, registers "port_config/" and runs card 0's deferred
 * controller initialisation when nothing is pending. 12 when a name cannot be stored. */
int optics_preconfig_restore(void *evm);

/* Abort handlers: trace, and clear the item from every queued request and held media-type change (the database
 * has given the batch up, so nothing may resume it later). Nothing is cancelled or rolled back. */
void optics_cfg_breakout_backend_abort(sysdb_vrfn_item_t *item);
void optics_cfg_xponder_backend_abort(sysdb_vrfn_item_t *item);
void optics_cfg_speed_abort(sysdb_vrfn_item_t *item);

/* Item handlers of the backend dispatch: verify (item, &message, &accepted, unused, keys) and apply (item, unused,
 * keys). keys[0] is the interface-name record for the interface items. */
int optics_cfg_flex_group_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                 void **keys);
int optics_cfg_flex_group_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_media_type_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                 void **keys);
int optics_cfg_media_type_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_dac_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused, void **keys);
int optics_cfg_dac_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_fan_ctrl_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys);
int optics_cfg_fan_ctrl_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
/* The modulation items are registered with these as their own functions (no descriptor). */
int optics_cfg_bps_verify(void *ctx, sysdb_vrfn_item_t *item, char **message, uint32_t *accepted);
int optics_cfg_bps_apply(void *ctx, sysdb_vrfn_item_t *item);

/* Item handlers of the breakout, speed, port-mode, quad and operating-mode items. */
int optics_cfg_breakout_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys);
int optics_cfg_breakout_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_speed_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused, void **keys);
int optics_cfg_speed_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_speed_bo_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys);
int optics_cfg_speed_bo_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_port_mode_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                                void **keys);
int optics_cfg_port_mode_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_opermode_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys);
int optics_cfg_opermode_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);
int optics_cfg_quad_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused, void **keys);
int optics_cfg_quad_apply(sysdb_vrfn_item_t *item, void *unused, void **keys);

/* Media types kept in the port record. */
#define OPTICS_MEDIA_TYPE_NONE 0u
#define OPTICS_MEDIA_TYPE_RJ45 1u
#define OPTICS_MEDIA_TYPE_REMOVED 2u
/* 1 for "rj45" in any case, else 0 (also for NULL). */
uint32_t optics_media_type_from_str(const char *text);
/* The speed (kbit/s) of the first speed name the text is a prefix of, case-insensitive ("1G" ... "800G", "none"
 * 0); 0xFFFFFFFF for an empty text or no match. */
uint32_t optics_speed_from_str(const char *text);
/* optics_breakout_batch_add modes: the port's deletion, its creation, or neither (only the flush). */
#define OPTICS_BO_BATCH_DELETE 0u
#define OPTICS_BO_BATCH_CREATE 1u
#define OPTICS_BO_BATCH_FLUSH_ONLY 2u
/* Gathers the port's breakout deletion or creation into the batch's bulk requests; with flush set at the batch's
 * last item sends them (the delete first). 0, the suspend result 0x40829200 when a create follows a delete of the
 * batch (the create resumes it), 22 for a port outside the records or no item, or the queue's code. */
int optics_breakout_batch_add(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t bo_type,
                              sysdb_vrfn_item_t *item, uint32_t mode, uint32_t set_verify_info, uint32_t flush);
/* Drops what the breakout and speed batches hold (a restart of the manager's records). */
void optics_cfg_batches_reset(void);
/* Sets the port's media type, drops its optics state and queues a controller-state-0 update that carries the item
 * (op type 9), or none (op type 1) when the item asks for insertion handling: the queue's result. */
uint32_t optics_media_type_change(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t media_type,
                                  sysdb_vrfn_item_t *item);

/* Op types of the controller requests this code reads and writes. */
#define OPTICS_CFG_OP_INSERTION 1u
#define OPTICS_CFG_OP_BREAKOUT 2u
#define OPTICS_CFG_OP_CARD_DOWN 4u
#define OPTICS_CFG_OP_MEDIA_TYPE_CHG 9u

/* DAC rate written when the item is removed. */
#define OPTICS_DAC_RATE_REMOVED 5u
#define OPTICS_TRAFFIC_DAC_RATE_CHANGED 0x80u

/* Configuration-database bindings: 0 or an error code. */
int optics_sysdb_cfg_init(void *evm);


#ifdef __cplusplus
}

namespace optics {
/* Drops the speed batch's lists (part of optics_cfg_batches_reset). */
void speed_batch_reset();
}  // namespace optics
#endif

/* Port-mode configuration and change: the "port_config/" and operating-mode items, the verify and apply of a
 * port-mode change from an item or a card command, and the change itself (records, platform and interface
 * manager). The port-mode record and the modes are the queue's (optics_port_mode.h), which re-creates the
 * interfaces once a change's delete completed. */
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
