/* A C caller of the PHY library: a side code is an integer here, and nothing stops one outside the four codes. */
#include "vega/vega.h"

int intf_arg_c_squelch(unsigned value) { return vega_tx_squelch(0, 0, (vega_intf_t)value, 1); }

int intf_arg_c_link_ready(unsigned value, int *out) { return vega_channel_is_link_ready(0, 0, (vega_intf_t)value, out); }

/* What a C caller passes: the enumeration's size there. */
unsigned long intf_arg_c_size(void) { return sizeof(vega_intf_t); }
