// The current firmware's request identifier (one fixed byte every request carries and every reply echoes) and its
// progress switch, which prints nothing.
#include "core/mbox.h"
#include "vega/vega_interface.h"

namespace VEGA_NS {

uint8_t next_request_number() { return static_cast<uint8_t>(msg_id); }

}  // namespace VEGA_NS

extern "C" {

uint32_t vega_mcu_msg_id(void) { return VEGA_NS::msg_id; }

// The current firmware's waits print no progress dots.
bool vega_show_progress(void) { return false; }
void vega_show_progress_enable(bool) {}

}  // extern "C"
