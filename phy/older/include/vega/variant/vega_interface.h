/* The older build's interface list records and queries (libvegaphy_v0): its part of vega/vega_interface.h, included there only. */
#ifndef VEGA_VARIANT_INTERFACE_H
#define VEGA_VARIANT_INTERFACE_H

/* One interface as the older firmware lists it (request 0x28, two words per interface). */
typedef struct {
  bool active;
  bool is_ready;
  bool has_exception;
  uint32_t hrx_channel; /* 255: none */
  uint32_t operational_mode;
  vega_channels_t channels;
} vega_interface_state_t;

/* The eight interfaces (request 0x28). 0; -1 on an allocation failure or a refused reply (silent, the array
 * untouched); the send step's result when the send failed. */
VEGA_API int vega_mcu_msg_vega_query_interfaces(uint32_t die, vega_interface_state_t state[8]);
/* The request under the die lock. Its result; -1 on a lock failure. */
VEGA_API int vega_interfaces_query(uint32_t die, vega_interface_state_t state[8]);
/* Prints the table; touches no register. */
VEGA_API void vega_interfaces_dump(uint32_t die, const vega_interface_state_t state[8]);
/* Queries into a zeroed table and prints it whatever the request returned. Its result; -1 on a lock failure. */
VEGA_API int vega_interfaces_query_dump(uint32_t die);
/* The older firmware brings interfaces up and down only through the rules: these entry points do nothing and
 * always answer -1. */
VEGA_API int vega_channel_enable(uint32_t die, uint32_t channel, uint32_t unused);
VEGA_API int vega_channel_disable(uint32_t die, uint32_t channel, uint32_t unused);
VEGA_API int vega_channel_restart(uint32_t die, uint32_t channel, uint32_t unused);
VEGA_API int vega_interface_enable(uint32_t die, uint32_t hrx_channel, uint32_t unused);
VEGA_API int vega_interface_restart(uint32_t die, uint32_t hrx_channel, uint32_t unused);
/* Under the die lock: reads the interface's rules back and runs vega_interface_init with them (the read-back
 * carries timeout 0 and no version check), whatever the read-back gave. The OR of the two results; -1 on a lock
 * or unlock failure. */
VEGA_API int vega_interface_disable(uint32_t die, uint32_t hrx_channel);

#endif
