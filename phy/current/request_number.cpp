// The current firmware's request identifier: one fixed byte every request carries and every reply echoes.
#include "core/mbox.h"

namespace VEGA_NS {

uint8_t next_request_number() { return static_cast<uint8_t>(msg_id); }

}  // namespace VEGA_NS

extern "C" {

uint32_t vega_mcu_msg_id(void) { return VEGA_NS::msg_id; }

}  // extern "C"
