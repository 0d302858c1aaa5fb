// What each build's folder gives the shared port bring-up (glue/port_bringup.cpp): its gearbox port modes, its own part of
// the rules taken from the host's record, and the end of a bring-up after the interface is entered
// (current/port_rules.cpp, older/port_rules.cpp).
#pragma once

#include <span>

#include "glue/port.h"

namespace VEGA_NS {

inline constexpr const char *init_name = "zerud_phy_interface_init";
inline constexpr const char *step_name = "za115050_interface_init";

// Port mode to rules; the empty-lanes text is NULL where the bring-up carries on with interface 8.
struct PortMode {
  uint32_t data_rate;
  vega_operational_mode oper;
  VEGA_SIGNAL_MODE line_sig;
  bool line_gray;
  VEGA_SIGNAL_MODE host_sig;
  bool host_gray;
  const char *no_lanes;
};
inline constexpr const char *retimer_no_lanes =
    "%s: EVT Inst %d, Port %d:100G Retimer mode. Host Rx lanes bitmap is 0\n";
inline constexpr const char *gearbox_no_lanes = "%s: EVT Inst %d, Port %d:4x25 GB mode. Host Rx lanes bitmap is 0\n";

// The build's gearbox port modes, port_mode 3 on (0-2 are the retimer modes both builds share).
std::span<const PortMode> gearbox_port_modes();

// The build's members of one receive side beyond signalling, mapping, CTLE code, trim, polarity and FEC.
void fill_rx_variant(vega_interface_rx_rules_t &rx, const zerud_phy_side_cfg &side, uint32_t package,
                     vega_intf_t intf);
// The swing and inner eyes of TX lane ch, one of the side's lanes.
void fill_tx_lane_variant(vega_interface_tx_rules_t &tx, uint32_t ch, const zerud_phy_chan_cfg &c);
// The build's rules of cfg in operational mode oper beyond the shared ones (after them); -1 when an
// autonegotiation fill fails.
int fill_rules_variant(zerud_phy_port *port, uint32_t die, const zerud_phy_intf_cfg *cfg,
                       vega_operational_mode oper, vega_rules &r);
// The bring-up's answer once init and enter have run with rules: the step results as the build reports them.
struct BringupSteps {
  int defaults_rc, init_rc, enter_rc;
  int oper, rate;
};
int bringup_finish(zerud_phy_port *port, uint32_t die, uint32_t intf, const vega_rules &rules,
                   const BringupSteps &steps);

}  // namespace VEGA_NS
