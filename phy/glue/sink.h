// The print sink's buffer mode for one debug command; the sink itself is the porting layer's print entry.
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

// The buffer sink of one debug command: attach sets buffer, size and a zero count and makes the calling thread
// the only one whose prints go into it (others reach the log callback); detach clears the buffer and returns the
// count. Both serialise with every print into a buffer. A text the attached buffer cannot take is not reported
// by itself: detach gives in *needed the size that would have held every text of the command (with the
// terminator), 0 when all fitted.
void print_attach(zerud_sdk_ctx *ctx, char *buf, uint32_t size);
uint32_t print_detach(zerud_sdk_ctx *ctx, uint64_t *needed = nullptr);

}  // namespace VEGA_NS
