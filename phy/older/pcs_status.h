// The older build's RX PCS status print (internal: its debug shell calls it).
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

// Prints the HRX and LRX PCS status tables of the port's die (instance and port only are used).
void za115050_pcs_status(const zerud_phy_port *port);

}  // namespace VEGA_NS
