/* Port-mode changes after their first half completed: the re-creation that follows a port-mode delete, the
 * follow-up that gives the neighbouring ports their new speed, capabilities or breakout, and the removal of
 * port-mode deletes that queued up behind a completed one.
 *
 * Main event thread only (inside a completion callback). Ports computed from a port (its neighbours, its peer)
 * are used only when they lie in the controller's range; a follow-up that would leave it is traced and refused. */
#ifndef OPTICS_PORT_MODE_H
#define OPTICS_PORT_MODE_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "optics_core.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds and queues the follow-up request of a completed port-mode request for the port: flag is the request's
 * is_port_mode_chg (0 changes nothing), op_type the operation type the follow-up carries, verify_info and
 * sysdb_info the batch handles it hands on. */
void optics_port_mode_change_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t flag,
                                     uint32_t op_type, void *verify_info, void *sysdb_info);
/* Drops the port-mode deletes queued right behind each port's completed port-mode delete; a batch that only a
 * dropped entry carried is resumed (its card command answered) before the entry goes. */
void optics_remove_intermediate_reqs(const optics_driver_controller_delete_type *req);
/* The delete completion's port-mode branch: queues the re-creation of the ports by the first port's mode,
 * refreshes its coherent defaults and registers the ports with the inventory. 0, or 12 when the whole delete
 * completion must end at once (no memory for a 400G non-strict re-creation). */
int optics_port_mode_recreate(const optics_driver_controller_delete_type *req);

/* ---- Port-mode configuration ---- */

/* Port modes of a port record (`port_mode`). */
#define OPTICS_PORTMODE_NONE 0u
#define OPTICS_PORTMODE_40_100 1u
#define OPTICS_PORTMODE_400G 2u
#define OPTICS_PORTMODE_2x100_PAM4 3u
#define OPTICS_PORTMODE_2x100 4u
#define OPTICS_PORTMODE_4x10 5u
#define OPTICS_PORTMODE_4x25 6u
#define OPTICS_PORTMODE_4x10_4x25G 7u
#define OPTICS_PORTMODE_1x100 8u
#define OPTICS_PORTMODE_3x100 9u
#define OPTICS_PORTMODE_4x100 10u
#define OPTICS_PORTMODE_400G_NON_STRICT 11u
#define OPTICS_PORTMODE_50G 12u
#define OPTICS_PORTMODE_25G 13u
#define OPTICS_PORTMODE_INVALID 15u

/* The port-mode record: what a port-mode change is asked with, from a configuration item or a card command. The
 * core reads it as `sysdb_info` by member (event, options). The card command's proxy record begins with it. The
 * three texts are owned by the record (malloc'd; NULL when absent) and released with optics_port_mode_info_free. */
typedef struct optics_port_mode_info {
  uint32_t event;    /* 0: SYSDB_EVENT_* bits (0x1 set, 0x2 modify, 0x4 delete) */
  uint8_t options;   /* 4: 0x4 handle as an insertion or removal, 0x8 rollback */
  uint8_t reserved5[3];
  char *del_value;   /* 8 */
  char *old_value;   /* 16 */
  char *new_value;   /* 24 */
} optics_port_mode_info;
#ifdef __cplusplus
static_assert(offsetof(optics_port_mode_info, event) == 0, "port-mode record event");
static_assert(offsetof(optics_port_mode_info, options) == 4, "port-mode record options byte");
static_assert(offsetof(optics_port_mode_info, del_value) == 8 && offsetof(optics_port_mode_info, old_value) == 16 &&
                  offsetof(optics_port_mode_info, new_value) == 24,
              "port-mode record texts");
static_assert(sizeof(optics_port_mode_info) == 32, "port-mode record");
#endif

/* Releases the three texts of the record (not the record); NULL is ignored. */
void optics_port_mode_info_clear(optics_port_mode_info *rec);

/* Small rules the core uses when it re-creates interfaces after a port-mode change. */
/* The port's lowest bit (the board is not used): in port mode 7 the odd ports have no interface. */
uint32_t optics_port_num_is_odd(uint32_t board_type, uint32_t port);
/* The peer of a port on the board 0x6002020C: port + 21 for an even port, + 19 for an odd one. */
uint32_t optics_portmode_peer_port(uint32_t port);

/* The port-mode record (`sysdb_info`) of the port-mode code; a card command's proxy record begins with it. */
typedef optics_port_mode_info optics_sysdb_info;

#ifdef __cplusplus
}
#endif

#endif
