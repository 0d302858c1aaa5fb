/* The interface-manager layer's reading of notifications: library-internal, nothing here is exported. */
#ifndef OPTICS_IM_INTERNAL_H
#define OPTICS_IM_INTERNAL_H

#include <stdint.h>

/* Notification types handled. */
#define OPTICS_IM_NOTIF_STATE 20u
#define OPTICS_IM_NOTIF_RESTART 22u
/* Smallest record of a state notification (the error word ends at byte 52). */
#define OPTICS_IM_NOTIF_REC_MIN 52u

namespace optics_lib {
// Handles of the records of a state notification whose error word is 0 and state word non-zero, in record
// order. The walk stays inside len bytes and stops at the first malformed record. Returns false when it stopped
// early.
bool im_state_walk(const uint8_t *notif, uint32_t len, uint32_t *out, uint32_t cap, uint32_t *found);
}  // namespace optics_lib

#endif
