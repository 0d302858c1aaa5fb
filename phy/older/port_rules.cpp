// The older build's part of the port bring-up: one signalling for both sides and no 10G gearbox, a fixed DSP mode,
// swing and inner eyes, debug output on, the mux words cleared in gearbox mode; no QC, AN, LUT mode, loopback
// crossbar, rules cache or read-back comparison. Its bring-up also fails on the defaults step.
#include "core/fields.h"
#include "glue/port_variant.h"

namespace VEGA_NS {
namespace {

constexpr PortMode gearbox_modes[] = {
    {rate_25g, VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX, VEGA_SIGNAL_MODE_NRZ, false, VEGA_SIGNAL_MODE_NRZ, false,
     gearbox_no_lanes},
};

}  // namespace

std::span<const PortMode> gearbox_port_modes() { return gearbox_modes; }

void fill_rx_variant(vega_interface_rx_rules_t &rx, const zerud_phy_side_cfg &, uint32_t, vega_intf_t) {
  rx.dsp_mode = VEGA_DSP_MODE_DFE1_RC_DFE2;
}

// The older bring-up takes no swing or eyes from the host.
void fill_tx_lane_variant(vega_interface_tx_rules_t &tx, uint32_t ch, const zerud_phy_chan_cfg &) {
  tx.swing[ch] = 4;
  tx.inner_eye1[ch] = 1000;
  tx.inner_eye2[ch] = 2000;
}

int fill_rules_variant(zerud_phy_port *, uint32_t, const zerud_phy_intf_cfg *, vega_operational_mode oper,
                       vega_rules &r) {
  r.ieee_demap = true;
  r.show_debug_info = true;
  if (oper == VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX) {
    set_raw(r.hmux.mode, 0);
    set_raw(r.hmux.default_position, 0);
    r.hmux.broadcast_enable = false;
    set_raw(r.hmux.pattern_sel, 0);
  }
  return 0;
}

int bringup_finish(zerud_phy_port *port, uint32_t, uint32_t, const vega_rules &, const BringupSteps &steps) {
  const int rc = steps.defaults_rc | steps.init_rc | steps.enter_rc;
  if (rc)
    PORT_MSG(port, init_name, "ERROR: interface_init failed oper_mode %d data_rate %d\n", steps.oper, steps.rate);
  return rc;
}

}  // namespace VEGA_NS
