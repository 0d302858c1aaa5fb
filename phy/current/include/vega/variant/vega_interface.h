/* The current build's interface list records and queries: its part of vega/vega_interface.h, included there only. */
#ifndef VEGA_VARIANT_INTERFACE_H
#define VEGA_VARIANT_INTERFACE_H

/* One interface slot as the firmware lists it (request 0x28). The maps are derived for active slots only. */
typedef struct {
  bool active;
  bool is_ready;
  bool has_exc;
  uint32_t hrx_channel; /* 255: none */
  uint32_t operational_mode;
  uint32_t mode_code;
  uint8_t lrx_channels;
  uint8_t ltx_channels;
  uint8_t hrx_channels;
  uint8_t htx_channels;
  uint8_t lrx_map;
  uint8_t ltx_map;
  uint8_t hrx_map;
  uint8_t htx_map;
} vega_interface_status_t;

/* The eight slots (request 0x28) and their derived maps through the crossbar. */
VEGA_API int vega_interfaces_query(uint32_t die, vega_interface_status_t status[8]);
VEGA_API int vega_mcu_msg_vega_query_interfaces(uint32_t die, vega_interface_status_t status[8]);
VEGA_API int vega_interfaces_dump(uint32_t die, const vega_interface_status_t status[8]);
/* Queries into a cleared table and prints it. The request's result. */
VEGA_API int vega_interfaces_query_dump(uint32_t die);

#endif
