/* The same pins seen by a C compiler: other subsystems embed these records from C by their sizes. */
#include <stddef.h>

#include "vexl_optics.h"

_Static_assert(sizeof(vexl_optics_icpe_intf_capabilities_data) == 1384, "capabilities block");
_Static_assert(sizeof(vexl_optics_icpe_intf_init_data) == 1400, "init block");
/* The 18 presence bytes end at 1362 + 18 = 1380, and alignment to 8 pads the record to 1384. */
_Static_assert(offsetof(vexl_optics_icpe_intf_capabilities_data, vexl_present) == 1362, "capabilities bits");
_Static_assert(offsetof(vexl_optics_icpe_intf_init_data, capabilities) == 8, "init: capabilities member");
_Static_assert(offsetof(vexl_optics_icpe_intf_init_data, vexl_present) == 1397, "init bits");
_Static_assert(sizeof(vexl_optics_icpe_intf_hw_info) == 1600, "hardware information");
_Static_assert(sizeof(vexl_optics_icpe_intf_dp_data) == 568, "data path");

/* The C++ test compares these values with its own sizeof and offsetof results. Both pointers are
   written without a check, so the caller must pass valid ones. */
size_t optics_layout_c_sizes(size_t *init, size_t *caps_bits) {
  *init = sizeof(vexl_optics_icpe_intf_init_data);
  *caps_bits = offsetof(vexl_optics_icpe_intf_capabilities_data, vexl_present);
  return sizeof(vexl_optics_icpe_intf_capabilities_data);
}
