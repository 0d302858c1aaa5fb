// The older port bring-up: the firmware downloaded and verified on every call, the older port-mode table, and the
// fixed settings it puts into the rules whatever the host record says.
#include <string.h>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

using vegatest::intf_cfg_for_mode;

class PortBringupV0 : public vegatest::VegaTest {};

TEST_F(PortBringupV0, FirmwareIsDownloadedAndVerifiedOnEveryCall) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0xff);
  zerud_phy_port &p = make_port(0, 0);
  p.fw_downloaded = 1;  // not consulted
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_EQ(zerud_phy_interface_init(&p, 2, &cfg), 0);
    EXPECT_EQ(port_log_count("FW D/L completed"), static_cast<size_t>(call));
    EXPECT_EQ(port_log_count("ERROR! FW Crocss check enabled."), static_cast<size_t>(call));
    EXPECT_EQ(port_log_count("Skip interface Init, only FDWL request "), static_cast<size_t>(call));
    EXPECT_EQ(port_log_count("API Version"), 0u);
  }
  // A garbled word fails the read-back verify: the bring-up ends there with the download's result.
  hostos_retimer_fail_mcu_write(0, 0x5ffa0a20 + 4 * 69);
  EXPECT_NE(zerud_phy_interface_init(&p, 0, &cfg), 0);
  EXPECT_EQ(port_log_count("ERROR! FW D/L failed."), 1u);
  EXPECT_EQ(log_count("API Version"), 0u);
}

TEST_F(PortBringupV0, PortModesOfTheOlderTable) {
  zerud_phy_port &p = make_port(0, 0);
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0xff);
  cfg.port_mode = 4;
  EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), -1);
  EXPECT_EQ(port_log_count("ERROR : unsupported mode 4"), 1u);
  EXPECT_EQ(port_log_count("FW D/L completed"), 1u);  // refused after the download and the version lines
  EXPECT_EQ(log_count("API Version"), 1u);

  // 400G with a lane missing: a warning, and the bring-up goes on.
  cfg = intf_cfg_for_mode(0, 0xff);
  cfg.line.tx_lanes = 0x0f;
  hostos_phyhost_port_log_clear();
  EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  EXPECT_EQ(port_log_count("400G Retimer mode. lanes bitmap not 0xFF"), 1u);
  EXPECT_EQ(port_log_count("SUCCESS: vega_interface_enter_operational_state"), 1u);
}

TEST_F(PortBringupV0, FixedSettingsWhateverTheHostSays) {
  zerud_phy_port &p = make_port(0, 0);
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(3, 0x0f);  // reverse gearbox: both sides NRZ
  cfg.host.rx_dsp_mode = 1;
  cfg.host.tx_lanes = 0x07;
  cfg.host.xbar_override = 1;
  for (uint8_t c = 0; c < 8; ++c) cfg.host.xbar_src[c] = static_cast<uint8_t>(7 - c);
  cfg.host.chan[0].swing = 6;
  cfg.host.chan[0].inner_eye1 = 1;
  cfg.line_qc.enable = 1;
  cfg.line.an_enable = 1;
  capture_stream();
  ASSERT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  // Entering the operational state printed the record.
  EXPECT_NE(stream_text().find("Interface Initialization Rules"), std::string::npos);
  EXPECT_TRUE(p.rules_cache[0] == nullptr);

  vega_rules r;
  ASSERT_EQ(vega_interface_rules_query(0, 0, &r), 0);
  EXPECT_EQ(r.operational_mode, VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX);
  EXPECT_TRUE(r.ieee_demap);
  EXPECT_EQ(r.hrx.signalling, VEGA_SIGNAL_MODE_NRZ);
  EXPECT_EQ(r.htx.signalling, VEGA_SIGNAL_MODE_NRZ);
  EXPECT_FALSE(r.hrx.gray_mapping);
  EXPECT_EQ(r.hrx.dsp_mode, VEGA_DSP_MODE_DFE1_RC_DFE2);
  EXPECT_EQ(r.lrx.dsp_mode, VEGA_DSP_MODE_DFE1_RC_DFE2);
  EXPECT_EQ(r.htx.swing[0], 4);
  EXPECT_EQ(r.htx.inner_eye1[0], 1000);
  EXPECT_EQ(r.htx.inner_eye2[0], 2000);
  EXPECT_EQ(r.htx.main_tap[0], 100);
  // HTX channel 3 is not a lane of the interface, yet its crossbar source is taken.
  EXPECT_EQ(r.xbar.htx[3], 4);
  EXPECT_EQ(r.xbar.htx_lpbk[3], 3);  // no loopback crossbar from the host
  EXPECT_FALSE(r.kran.line.an.enable);
  // QC stays as the defaults left it: disabled, BER code 6, slicer 80.
  EXPECT_EQ(hostos_retimer_peek(0, 0x1ee04e), 0x2350);
}

}  // namespace
