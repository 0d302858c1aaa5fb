// Port bring-up: the host's record turned into interface rules, the firmware download and the version lines; each
// build's folder fills its own part of the rules and ends the bring-up (glue/port_variant.h).
#include <string.h>

#include "core/fields.h"
#include "glue/port_variant.h"

namespace VEGA_NS {
namespace {

constexpr const char *version_name = "za115050_version_info";
constexpr uint16_t device_id = 0x210;
constexpr uint8_t action_fw_only = 2;
constexpr size_t version_text_bytes = 500;

// Port modes 0-2; each build's folder has the gearbox modes after them.
constexpr PortMode retimer_modes[] = {
    {rate_26g, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, VEGA_SIGNAL_MODE_PAM, true, VEGA_SIGNAL_MODE_PAM, true, nullptr},
    {rate_25g, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, VEGA_SIGNAL_MODE_NRZ, false, VEGA_SIGNAL_MODE_NRZ, false,
     retimer_no_lanes},
    {rate_10g, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, VEGA_SIGNAL_MODE_NRZ, false, VEGA_SIGNAL_MODE_NRZ, false,
     retimer_no_lanes},
};
constexpr uint32_t retimer_mode_count = sizeof retimer_modes / sizeof retimer_modes[0];

// The row of a port mode; NULL for one neither table has.
const PortMode *port_mode_row(uint32_t port_mode) {
  if (port_mode < retimer_mode_count) return &retimer_modes[port_mode];
  const std::span<const PortMode> gearbox = gearbox_port_modes();
  return port_mode - retimer_mode_count < gearbox.size() ? &gearbox[port_mode - retimer_mode_count] : nullptr;
}

// Operational modes of test modes 1..4.
constexpr vega_operational_mode test_modes[] = {
    VEGA_OPERATIONAL_MODE_LINE_LOOPBACK, VEGA_OPERATIONAL_MODE_HOST_LOOPBACK, VEGA_OPERATIONAL_MODE_LINE_PRBS,
    VEGA_OPERATIONAL_MODE_HOST_PRBS};

// Lane polarity of the boards: [board variant 1 or other][bit 0 of the port] = LRX, LTX, HRX, HTX.
struct Polarity {
  uint8_t lrx, ltx, hrx, htx;
};
constexpr Polarity polarity[2][2] = {{{0x3f, 0x00, 0x00, 0x80}, {0x00, 0xf4, 0x00, 0xf0}},
                                     {{0x03, 0x01, 0xa3, 0x3f}, {0x60, 0x60, 0x7f, 0x00}}};

struct Mode {
  vega_operational_mode oper;
  const PortMode *row;
};

void fill_rx(vega_interface_rx_rules_t &rx, const zerud_phy_side_cfg &side, VEGA_SIGNAL_MODE sig, bool gray,
             uint8_t table_invert, uint32_t package, vega_intf_t intf) {
  rx.signalling = sig;
  rx.gray_mapping = gray;
  rx.ctle_code = side.rx_ctle_code;
  rx.afe_trim = VEGA_AFE_TRIM_NEG_4dB;
  rx.vga_tracking_en = true;
  rx.dfe_precoder_en = false;
  rx.invert_chan = static_cast<uint8_t>(table_invert ^ side.rx_invert);
  set_raw(rx.fec.mode, side.rx_fec_mode);
  set_raw(rx.fec.type, side.rx_fec_type);
  fill_rx_variant(rx, side, package, intf);
}

void fill_tx(vega_interface_tx_rules_t &tx, const zerud_phy_side_cfg &side, VEGA_SIGNAL_MODE sig, bool gray,
             uint8_t table_invert) {
  tx.signalling = sig;
  tx.gray_mapping = gray;
  tx.invert_chan = static_cast<uint8_t>(table_invert ^ side.tx_invert);
  set_raw(tx.fec.mode, side.tx_fec_mode);
  set_raw(tx.fec.type, side.tx_fec_type);
}

// Taps of the TX lanes in the package's range, and the crossbar sources whatever the lanes.
void fill_tx_channels(vega_interface_tx_rules_t &tx, uint8_t *xbar, const zerud_phy_side_cfg &side,
                      uint32_t package, vega_intf_t intf) {
  const uint32_t last = vega_package_channel_max(package, intf);
  for (uint32_t ch = vega_package_channel_min(package, intf); ch <= last && ch < 8; ++ch) {
    if ((side.tx_lanes >> ch) & 1u) {
      const zerud_phy_chan_cfg &c = side.chan[ch];
      tx.pre_tap[ch] = static_cast<int16_t>(c.pre_tap);
      tx.main_tap[ch] = static_cast<int16_t>(c.main_tap);
      tx.post_tap[ch] = static_cast<int16_t>(c.post_tap);
      fill_tx_lane_variant(tx, ch, c);
    }
    if (side.xbar_override) xbar[ch] = side.xbar_src[ch];
  }
}

// The rules of cfg in the given mode; -1 when an autonegotiation fill fails.
int fill_rules(zerud_phy_port *port, uint32_t die, const zerud_phy_intf_cfg *cfg, const Mode &mode, vega_rules &r) {
  const PortMode &pm = *mode.row;
  const Polarity &pol = polarity[port->board_variant == 1 ? 0 : 1][port->port & 1u];
  const uint32_t package = vega_package_get_type(die);
  r.data_rate = pm.data_rate;
  r.channels.lrx = cfg->line.rx_lanes;
  r.channels.ltx = cfg->line.tx_lanes;
  r.channels.hrx = cfg->host.rx_lanes;
  r.channels.htx = cfg->host.tx_lanes;
  fill_tx(r.ltx, cfg->line, pm.line_sig, pm.line_gray, pol.ltx);
  fill_tx(r.htx, cfg->host, pm.host_sig, pm.host_gray, pol.htx);
  fill_rx(r.lrx, cfg->line, pm.line_sig, pm.line_gray, pol.lrx, package, VEGA_INTF_LRX);
  fill_rx(r.hrx, cfg->host, pm.host_sig, pm.host_gray, pol.hrx, package, VEGA_INTF_HRX);
  fill_tx_channels(r.htx, r.xbar.htx, cfg->host, package, VEGA_INTF_HTX);
  fill_tx_channels(r.ltx, r.xbar.ltx, cfg->line, package, VEGA_INTF_LTX);
  return fill_rules_variant(port, die, cfg, mode.oper, r);
}

// The firmware download, verified as it is written: once per port object, or on every bring-up for the older
// firmware. 0 or the download's result.
int download_firmware(zerud_phy_port *port, uint32_t die) {
  if (!older_build && port->fw_downloaded) return 0;
  PORT_MSG(port, init_name, "FW D/L\n");
  const int rc = vega_mcu_download_firmware(die, true);
  if constexpr (older_build) PORT_MSG(port, init_name, "ERROR! FW Crocss check enabled.\n");
  if (rc) {
    PORT_MSG(port, init_name, "ERROR! FW D/L failed.\n");
    return rc;
  }
  port->fw_downloaded = 1;
  PORT_MSG(port, init_name, "FW D/L completed\n");
  return 0;
}

// The version lines in the device log; the OR of the two version results.
int version_info(zerud_phy_port *port, uint32_t die) {
  char text[version_text_bytes];
  memset(text, 0, sizeof text);
  const int api = vega_version(text, sizeof text);
  ZERUD_LOG(version_name, "%s: API Version: %s\n", text);
  const int fw = vega_version_firmware(die, text, sizeof text);
  ZERUD_LOG(version_name, "%s: FW Version: %s\n", text);
  ZERUD_LOG(version_name, "%s: Dev ID: 0x%x\n", static_cast<unsigned>(vega_reg_read(die, reg::chip_id_lo)));
  if (api || fw) PORT_MSG(port, init_name, "ERROR! Version Info Read failed.\n");
  return api | fw;
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int zerud_phy_interface_init(zerud_phy_port *port, uint8_t action, zerud_phy_intf_cfg *cfg) {
  const uint32_t die = port_die(port);
  PORT_MSG(port, init_name, "die 0x%x\n", die);
  if (vega_reg_read(die, reg::chip_id_lo) != device_id) {
    PORT_MSG(port, init_name, "Error: invalid device id, skip PHY programming\n");
    return -1;
  }
  // The older firmware is loaded, and verified, on every call whatever action asks.
  if (older_build || action) {
    if (int rc = download_firmware(port, die)) return rc;
    if (action == action_fw_only) {
      if constexpr (older_build) PORT_MSG(port, init_name, "Skip interface Init, only FDWL request \n");
      else PORT_MSG(port, init_name, "Skip Interface Init, request is for only FWDL \n");
      return 0;
    }
  }
  if (int rc = version_info(port, die)) return rc;
  const PortMode *row = port_mode_row(cfg->port_mode);
  if (!row) {
    PORT_MSG(port, init_name, "ERROR : unsupported mode %d\n", static_cast<int>(cfg->port_mode));
    return -1;
  }
  Mode mode{row->oper, row};
  if (cfg->test_mode >= 1 && cfg->test_mode <= 4) mode.oper = test_modes[cfg->test_mode - 1];
  if (older_build && cfg->port_mode == 0 &&
      (cfg->line.rx_lanes & cfg->line.tx_lanes & cfg->host.rx_lanes & cfg->host.tx_lanes) != 0xff)
    PORT_MSG(port, init_name, "400G Retimer mode. lanes bitmap not 0xFF\n");
  const uint32_t intf = port_interface(cfg);
  if (intf >= ZERUD_INTF_PER_PORT && mode.row->no_lanes) {
    port_message(port, init_name, mode.row->no_lanes);
    return -1;
  }

  vega_rules rules;
  memset(&rules, 0, sizeof rules);
  const int defaults_rc = vega_interface_rules_set_default(die, mode.oper, &rules);
  if (defaults_rc == 0)
    PORT_MSG(port, step_name, "SUCCESS: vega_interface_rules_set_default\n");
  else
    PORT_MSG(port, step_name, "ERROR: vega_interface_rules_set_default\n");
  const int oper = static_cast<int>(mode.oper), rate = static_cast<int>(mode.row->data_rate);
  if (fill_rules(port, die, cfg, mode, rules)) {
    PORT_MSG(port, init_name, "ERROR: interface_init failed oper_mode %d data_rate %d\n", oper, rate);
    return -1;
  }

  const int init_rc = vega_interface_init(die, intf, &rules);
  if (init_rc == 0) PORT_MSG(port, step_name, "SUCCESS: vega_interface_init\n");
  else PORT_MSG(port, step_name, "ERROR: vega_interface_init \n");
  const int enter_rc = vega_interface_enter_operational_state(die, intf, &rules);
  if (enter_rc == 0) PORT_MSG(port, step_name, "SUCCESS: vega_interface_enter_operational_state\n");
  else PORT_MSG(port, step_name, "ERROR: vega_interface_enter_operational_state\n");
  return bringup_finish(port, die, intf, rules, {defaults_rc, init_rc, enter_rc, oper, rate});
}

}  // extern "C"
