/* Library-internal helpers of the controller request records: freeing a whole record, the capabilities copy
 * into envelopes, lane-breakout rules and interface names. */
#ifndef OPTICS_DRIVER_REQ_H
#define OPTICS_DRIVER_REQ_H

#include <stddef.h>
#include <stdint.h>

#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frees a record and every array it owns (NULL is ignored). */
void optics_driver_free_create_req(optics_driver_controller_create_type *req);
void optics_driver_free_delete_req(optics_driver_controller_delete_type *req);
void optics_driver_free_update_req(optics_driver_controller_update_type *req);

/* Copies the capability block into a just-initialised envelope capabilities record. */
void optics_driver_copy_capabilities(const vexl_optics_icpe_intf_capabilities_data *src,
                                     vexl_optics_icpe_intf_capabilities_data *dst);

#ifdef __cplusplus
}  // extern "C"

namespace optics_lib {

// An entry that stands for one interface per lane.
bool is_lane_breakout(const optics_driver_intf_attr_type &e);
// Interfaces a create entry stands for.
uint32_t entry_intf_count(const optics_driver_intf_attr_type &e);
// "%s%d_%d_%d_%d" (lane < 0) or "%s%d_%d_%d_%d_%d" into a 64-byte buffer.
void format_ifname(char *buf, const char *family, const optics_driver_intf_attr_type &e, int lane);

}  // namespace optics_lib
#endif

#endif
