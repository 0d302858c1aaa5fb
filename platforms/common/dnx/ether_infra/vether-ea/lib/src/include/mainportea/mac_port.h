/* The records the main-port agent exchanges with its MAC-port plug-in. The plug-in exports
 * dnx_vether_ea_plat_mac_port_init(in, ops): it keeps what `in` gives it and fills the hooks it serves (any may stay
 * null). The agent calls the hooks on its host's event-manager thread. */
#ifndef MAINPORTEA_MAC_PORT_H
#define MAINPORTEA_MAC_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/ethea/ethea.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asks the agent to replay every main interface (the argument is not read). */
typedef void (*vee_mac_port_replay_fn)(void *unused);

typedef struct vee_mac_port_in_type {
  vee_mac_port_replay_fn replay_cb;
  void *lib_handle; /* the plug-in's own library handle */
} vee_mac_port_in_type;

/* One interface as the plug-in hears of it (200 bytes, zeroed before it is filled). */
typedef struct vee_mac_port_event_type {
  uint32_t port;                            /* 0: front-panel port, the fourth number of the name */
  char name[64];                            /* 4 */
  uint8_t reserved68[12];
  eth_intf_ea_plat_port_cfg_type settings;  /* 80: for an update the new settings */
  uint32_t change_flags;                    /* 192: an update's low 32 change-flag bits, else 0 */
  uint32_t reserved196;
} vee_mac_port_event_type;

typedef uint32_t (*vee_mac_port_intf_fn)(vee_mac_port_event_type ev);
typedef uint32_t (*vee_mac_port_replay_hook_fn)(void);

typedef struct vee_mac_port_ops_type {
  vee_mac_port_intf_fn intf_create;
  vee_mac_port_intf_fn intf_update;
  vee_mac_port_intf_fn intf_delete;
  vee_mac_port_replay_hook_fn replay_start;
  vee_mac_port_replay_hook_fn replay_end;
} vee_mac_port_ops_type;

typedef uint32_t (*vee_mac_port_init_fn)(vee_mac_port_in_type *in, vee_mac_port_ops_type *ops);
#define VEE_MAC_PORT_INIT_NAME "dnx_vether_ea_plat_mac_port_init"

#ifdef __cplusplus
static_assert(sizeof(vee_mac_port_event_type) == 200 && offsetof(vee_mac_port_event_type, name) == 4 &&
                  offsetof(vee_mac_port_event_type, settings) == 80 &&
                  offsetof(vee_mac_port_event_type, change_flags) == 192,
              "MAC-port event");
static_assert(sizeof(vee_mac_port_in_type) == 16 && offsetof(vee_mac_port_in_type, lib_handle) == 8, "plug-in input");
static_assert(sizeof(vee_mac_port_ops_type) == 40 && offsetof(vee_mac_port_ops_type, intf_delete) == 16 &&
                  offsetof(vee_mac_port_ops_type, replay_end) == 32,
              "MAC-port hooks in order");
}
#endif

#endif
