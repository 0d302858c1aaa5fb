// Port bring-up and tear-down on the simulated retimer, in both builds' programs: the rules a host record turns into
// (checked in the port's cache and in what the firmware holds), the download once per port object (on every call
// in the older build), the error paths with their texts, the read-back comparison, disable and reactivate; the
// older bring-up's own port-mode table and the fixed settings it puts into the rules whatever the host says.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "glue/port.h"
#include "vega_test.h"

namespace {

using vegatest::intf_cfg_for_mode;

class PortBringup : public vegatest::VegaTest {
 protected:
  void SetUp() override {
    VegaTest::SetUp();
    hostos_retimer_die_cfg cfg;
    hostos_retimer_die_cfg_default(&cfg);
    cfg.app_running = 1;
    cfg.fw_level = fw_level();
    ASSERT_EQ(hostos_retimer_add_die(1, &cfg), 0);      // port 1 of instance 0
    ASSERT_EQ(hostos_retimer_add_die(0x101, &cfg), 0);  // port 1 of instance 1
  }
  // Writes of the MCU run register: each download sets it.
  static uint64_t mcu_starts(uint32_t die) { return hostos_retimer_addr_count(die, vreg::mcu_run, 1); }
};

void *no_memory(size_t) { return nullptr; }

// The tear-down and reactivation only the current build has (the older build's cases never reach them).
int port_disable(zerud_phy_port *port, zerud_phy_intf_cfg *cfg) {
  if constexpr (vegatest::older) return -1;
  else return zerud_phy_interface_disable(port, cfg);
}
int port_reactivate(uint32_t die, zerud_phy_port *port, uint32_t hrx_channel, vega_rules *rules) {
  if constexpr (vegatest::older) return -1;
  else return zerud_phy_interface_reactivate(die, port, hrx_channel, rules);
}

struct ModeCase {
  uint32_t port_mode, test_mode;
  int32_t board;
  uint8_t port;
  uint8_t lanes;
  uint32_t oper, rate;
  uint32_t line_sig;
  bool line_gray;
  uint32_t host_sig;
  bool host_gray;
  uint8_t lrx_inv, ltx_inv, hrx_inv, htx_inv;  // the board table's row (the record inverts nothing)
};

VEGA_CURRENT_TEST_F(PortBringup, RulesFollowPortModeTestModeBoardAndPort) {
  const ModeCase cases[] = {
      {0, 0, 1, 0, 0x0f, 0, 26562500, 0, true, 0, true, 0x3f, 0x00, 0x00, 0x80},
      {1, 0, 1, 1, 0x0f, 0, 25781250, 1, false, 1, false, 0x00, 0xf4, 0x00, 0xf0},
      {2, 0, 0, 0, 0xf0, 0, 10312500, 1, false, 1, false, 0x03, 0x01, 0xa3, 0x3f},
      {3, 0, 7, 1, 0x0f, 2, 25781250, 1, false, 0, true, 0x60, 0x60, 0x7f, 0x00},
      {4, 0, 0, 0, 0x0f, 2, 10312500, 1, false, 1, false, 0x03, 0x01, 0xa3, 0x3f},
      {3, 2, 1, 0, 0x0f, 7, 25781250, 1, false, 0, true, 0x3f, 0x00, 0x00, 0x80},
      {0, 1, 0, 1, 0x0f, 6, 26562500, 0, true, 0, true, 0x60, 0x60, 0x7f, 0x00},
      {1, 3, 0, 0, 0x0f, 3, 25781250, 1, false, 1, false, 0x03, 0x01, 0xa3, 0x3f},
      {2, 4, 1, 1, 0x0f, 4, 10312500, 1, false, 1, false, 0x00, 0xf4, 0x00, 0xf0},
      {4, 9, 0, 0, 0x0f, 2, 10312500, 1, false, 1, false, 0x03, 0x01, 0xa3, 0x3f},  // unknown test mode: none
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE("port_mode " + std::to_string(c.port_mode) + " test_mode " + std::to_string(c.test_mode) +
                 " board " + std::to_string(c.board) + " port " + std::to_string(c.port));
    zerud_phy_intf_cfg cfg = intf_cfg_for_mode(c.port_mode, c.lanes);
    cfg.test_mode = c.test_mode;
    zerud_phy_port &p = make_port(0, c.port, c.board);
    const uint32_t die = c.port;
    vega_interface_init(die, 0xffffffff, nullptr);
    hostos_phyhost_port_log_clear();
    ASSERT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
    EXPECT_EQ(port_log_count("rules read and comapre SUCCESS "), 1u);
    const uint32_t intf = c.lanes == 0xf0 ? 4 : 0;
    ASSERT_NE(p.rules_cache[intf], nullptr);
    const vega_rules &r = *p.rules_cache[intf];
    EXPECT_EQ(static_cast<uint32_t>(r.operational_mode), c.oper);
    EXPECT_EQ(r.data_rate, c.rate);
    EXPECT_EQ(r.ieee_demap, c.oper != 2);
    EXPECT_EQ(static_cast<uint32_t>(r.lrx.signalling), c.line_sig);
    EXPECT_EQ(static_cast<uint32_t>(r.ltx.signalling), c.line_sig);
    EXPECT_EQ(r.lrx.gray_mapping, c.line_gray);
    EXPECT_EQ(r.ltx.gray_mapping, c.line_gray);
    EXPECT_EQ(static_cast<uint32_t>(r.hrx.signalling), c.host_sig);
    EXPECT_EQ(static_cast<uint32_t>(r.htx.signalling), c.host_sig);
    EXPECT_EQ(r.hrx.gray_mapping, c.host_gray);
    EXPECT_EQ(r.htx.gray_mapping, c.host_gray);
    EXPECT_EQ(r.lrx.invert_chan, c.lrx_inv);
    EXPECT_EQ(r.ltx.invert_chan, c.ltx_inv);
    EXPECT_EQ(r.hrx.invert_chan, c.hrx_inv);
    EXPECT_EQ(r.htx.invert_chan, c.htx_inv);
    // What the firmware took.
    hostos_retimer_fw_intf held;
    ASSERT_EQ(hostos_retimer_fw_interface(die, intf, &held), 1);
    EXPECT_EQ(held.operational_mode, c.oper);
    EXPECT_EQ(held.data_rate, c.rate);
    EXPECT_EQ(held.lrx, c.lanes);
    EXPECT_EQ(held.ltx, c.lanes);
    EXPECT_EQ(held.hrx, c.lanes);
    EXPECT_EQ(held.htx, c.lanes);
    // ... and the lanes read back from the chip.
    vega_rules back;
    ASSERT_EQ(vega_interface_rules_query(die, intf, &back), 0);
    EXPECT_EQ(static_cast<uint32_t>(back.lrx.signalling), c.line_sig);
    EXPECT_EQ(static_cast<uint32_t>(back.hrx.signalling), c.host_sig);
    EXPECT_EQ(back.ltx.invert_chan, c.ltx_inv & c.lanes);  // the chip keeps the lanes of the interface
    EXPECT_EQ(back.htx.invert_chan, c.htx_inv & c.lanes);
    port_disable(&p, &cfg);
  }
}

VEGA_CURRENT_TEST_F(PortBringup, PolarityInterfaceAndCrossbarFromTheRecord) {
  // Board 1, port 1: the record's bits flip the table's.
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1, 0x0c);
  cfg.line.rx_invert = 0x01;
  cfg.line.tx_invert = 0x04;
  // HTX channel 5 is not a lane of the interface: its taps stay, its crossbar source is taken.
  cfg.host.xbar_override = 1;
  for (uint8_t k = 0; k < 8; ++k) cfg.host.xbar_src[k] = static_cast<uint8_t>(7 - k);
  cfg.host.chan[5].main_tap = 77;
  cfg.host.chan[2].main_tap = 55;
  zerud_phy_port &p = make_port(0, 1, 1);
  ASSERT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  ASSERT_NE(p.rules_cache[2], nullptr);
  const vega_rules &r = *p.rules_cache[2];
  vega_rules defaults;
  vega_interface_rules_set_default(1, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &defaults);
  EXPECT_EQ(r.lrx.invert_chan, 0x01);
  EXPECT_EQ(r.ltx.invert_chan, 0xf0);
  EXPECT_EQ(r.htx.main_tap[2], 55);
  EXPECT_EQ(r.htx.main_tap[5], defaults.htx.main_tap[5]);
  EXPECT_EQ(r.xbar.htx[5], 2);
  EXPECT_EQ(r.xbar.ltx[5], defaults.xbar.ltx[5]);  // no line override
  port_disable(&p, &cfg);

  // The highest lane names the interface when it is the only one.
  cfg = intf_cfg_for_mode(0, 0x80);
  zerud_phy_port &q = make_port(0, 0);
  ASSERT_EQ(zerud_phy_interface_init(&q, 0, &cfg), 0);
  EXPECT_NE(q.rules_cache[7], nullptr);
  hostos_retimer_fw_intf held;
  EXPECT_EQ(hostos_retimer_fw_interface(0, 7, &held), 1);
}

VEGA_CURRENT_TEST_F(PortBringup, CtleOverrideCoversOnlyThePackagesRange) {
  // Package type 2: the host side starts at channel 4.
  hostos_retimer_poke(0, vreg::package, 0x101);  // dual die, reverse gearbox: package type 2
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0xff);
  cfg.host.rx_ctle_override = 1;
  cfg.line.rx_ctle_override = 1;
  for (int ch = 0; ch < 8; ++ch) cfg.host.rx_ctle[ch] = cfg.line.rx_ctle[ch] = static_cast<uint16_t>(0x1100 + ch);
  zerud_phy_port &p = make_port(0, 0);
  // The cache keeps what bring-up sent; the rules of an interface at CTLE code 0 keep the entries given.
  ASSERT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  vega_rules defaults;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &defaults);
  const vega_rules &r = *p.rules_cache[0];
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_EQ(r.hrx.ctle[ch], ch >= 4 ? 0x00 + ch : defaults.hrx.ctle[ch]) << ch;
    EXPECT_EQ(r.lrx.ctle[ch], ch) << ch;
  }
}

VEGA_CURRENT_TEST_F(PortBringup, FirmwareIsDownloadedOncePerPortObject) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0);
  zerud_phy_port &p = make_port(0, 0);
  const uint64_t before = mcu_starts(0);
  ASSERT_EQ(zerud_phy_interface_init(&p, 2, &cfg), 0);
  const uint64_t one = mcu_starts(0) - before;
  ASSERT_GT(one, 0u);
  EXPECT_EQ(p.fw_downloaded, 1);
  EXPECT_EQ(port_log_count("FW D/L completed"), 1u);
  EXPECT_EQ(port_log_count("FW Cross check disabled"), 0u);
  EXPECT_TRUE(p.rules_cache[0] == nullptr);

  // Again with action 2: the die line and the skip line only.
  hostos_phyhost_port_log_clear();
  ASSERT_EQ(zerud_phy_interface_init(&p, 2, &cfg), 0);
  const auto lines = port_logs();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "zerud_phy_interface_init: EVT Inst 0, Port 0:die 0x0\n");
  EXPECT_EQ(lines[1].text, "zerud_phy_interface_init: EVT Inst 0, Port 0:Skip Interface Init, request is for only FWDL \n");

  // Actions 1 and 0 configure without another download.
  for (uint8_t action : {1, 0}) {
    EXPECT_EQ(zerud_phy_interface_init(&p, action, &cfg), 0) << int(action);
    EXPECT_NE(p.rules_cache[0], nullptr);
  }
  EXPECT_EQ(mcu_starts(0) - before, one);

  // Action 0 on a fresh object never downloads; action 1 does, once.
  zerud_phy_port &q = make_port(0, 1);
  zerud_phy_intf_cfg cfg1 = intf_cfg_for_mode(0);
  const uint64_t before1 = mcu_starts(1);
  EXPECT_EQ(zerud_phy_interface_init(&q, 0, &cfg1), 0);
  EXPECT_EQ(mcu_starts(1), before1);
  EXPECT_EQ(q.fw_downloaded, 0);
  EXPECT_EQ(zerud_phy_interface_init(&q, 1, &cfg1), 0);
  EXPECT_EQ(zerud_phy_interface_init(&q, 1, &cfg1), 0);
  EXPECT_EQ(mcu_starts(1) - before1, one);
  EXPECT_EQ(q.fw_downloaded, 1);
  // The version lines reach the device log.
  EXPECT_GE(log_count("za115050_version_info: API Version: "), 1u);
  EXPECT_GE(log_count("za115050_version_info: Dev ID: 0x210"), 1u);
}

TEST_F(PortBringup, AFailedOrCorruptedDownloadNeverEntersService) {
  struct Case {
    const char *what;
    void (*arm)();
  } cases[] = {
      {"failed write",
       [] { hostos_retimer_ctl_fail(HOSTOS_RETIMER_OP_WRITE, uint64_t{0} << 32 | vreg::pif_wdata, -5, 3, 1); }},
      {"corrupted word", [] { hostos_retimer_fail_mcu_write(0, 0x5ffa0004); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_retimer_ctl_reset();
    hostos_phyhost_port_log_clear();
    hostos_retimer_die_cfg dcfg;
    hostos_retimer_die_cfg_default(&dcfg);
    dcfg.app_running = 1;
    ASSERT_EQ(hostos_retimer_add_die(0, &dcfg), 0);
    c.arm();
    zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0);
    zerud_phy_port &p = make_port(0, 0);
    EXPECT_NE(zerud_phy_interface_init(&p, 1, &cfg), 0);
    EXPECT_EQ(p.fw_downloaded, 0);
    EXPECT_EQ(port_log_count("ERROR! FW D/L failed."), 1u);
    EXPECT_EQ(port_log_count("FW D/L completed"), 0u);
    EXPECT_EQ(port_log_count("vega_interface"), 0u);
    EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
    EXPECT_TRUE(p.rules_cache[0] == nullptr);
  }
}

TEST_F(PortBringup, RefusalsBeforeTheInterfaceIsTouched) {
  const std::string pre = "zerud_phy_interface_init: EVT Inst 0, Port 0:";
  struct Case {
    uint32_t port_mode;
    uint8_t lanes;
    const char *text;
  } cases[] = {
      {5, 0x0f, "ERROR : unsupported mode 5\n"},
      {1, 0, "100G Retimer mode. Host Rx lanes bitmap is 0\n"},
      {2, 0, "100G Retimer mode. Host Rx lanes bitmap is 0\n"},
      {3, 0, "4x25 GB mode. Host Rx lanes bitmap is 0\n"},
      // The older build has no 10G gearbox mode.
      {4, 0, vegatest::per_build("4x25 GB mode. Host Rx lanes bitmap is 0\n", "ERROR : unsupported mode 4\n")},
  };
  zerud_phy_port &p = make_port(0, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    hostos_phyhost_port_log_clear();
    const size_t requests = hostos_retimer_mbox_request_count(0);
    zerud_phy_intf_cfg cfg = intf_cfg_for_mode(c.port_mode, c.lanes);
    cfg.host.rx_lanes = c.lanes;
    EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), -1);
    EXPECT_EQ(port_logs().back().text, pre + c.text);
    EXPECT_EQ(hostos_retimer_mbox_request_count(0), requests);
  }

  // Another device: nothing on the chip is touched, not even a version read.
  hostos_retimer_poke(0, vreg::chip_id_lo, 0x211);
  hostos_phyhost_port_log_clear();
  const auto writes = vegatest::traffic(0).writes;
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0);
  EXPECT_EQ(zerud_phy_interface_init(&p, 1, &cfg), -1);
  EXPECT_EQ(vegatest::traffic(0).writes, writes);
  ASSERT_EQ(port_logs().size(), 2u);
  EXPECT_EQ(port_logs()[1].text, pre + "Error: invalid device id, skip PHY programming\n");
  EXPECT_EQ(p.fw_downloaded, vegatest::per_build(0, 1));  // the older build downloaded at each call of the table
}

VEGA_CURRENT_TEST_F(PortBringup, UnknownAnTypeEndsBeforeTheSdkCalls) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0);
  cfg.host.an_enable = 1;
  cfg.host.an_type = 10;
  zerud_phy_port &p = make_port(0, 0);
  const size_t requests = hostos_retimer_mbox_request_count(0);
  EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), -1);
  EXPECT_EQ(log_count("za115050_interface_kran_rules_fill: Die 0x0: host side Unsupported KR AN type 10\n"), 1u);
  EXPECT_EQ(port_logs().back().text,
            "zerud_phy_interface_init: EVT Inst 0, Port 0:ERROR: interface_init failed oper_mode 0 data_rate 26562500\n");
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), requests);
}

TEST_F(PortBringup, PortModeZeroWithoutLanesNeverTouchesACacheSlot) {
  zerud_phy_port &p = make_port(0, 0);
  zerud_phy_port &next = make_port(0, 1);  // what a ninth slot would overrun
  const zerud_phy_port next_before = next;
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0);
  const int rc = zerud_phy_interface_init(&p, 0, &cfg);
  EXPECT_EQ(rc, -1);
  // The older init takes interface 8 unchecked; entering the operational state refuses it in both builds.
  EXPECT_EQ(port_log_count("ERROR: vega_interface_init \n"), vegatest::per_build(1u, 0u));
  EXPECT_EQ(port_log_count("ERROR: vega_interface_enter_operational_state\n"), 1u);
  EXPECT_EQ(port_logs().back().text,
            "zerud_phy_interface_init: EVT Inst 0, Port 0:ERROR: interface_init failed oper_mode 0 data_rate 26562500\n");
  for (vega_rules *slot : p.rules_cache) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(memcmp(&next, &next_before, sizeof next), 0);
}

VEGA_CURRENT_TEST_F(PortBringup, FailuresAfterTheRefusals) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0);
  zerud_phy_port &p = make_port(0, 0);
  ASSERT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  ASSERT_NE(p.rules_cache[0], nullptr);

  // Enter operational state fails: the slot is zeroed and stays allocated.
  hostos_retimer_mbox_fault(0, 0x20, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
  EXPECT_NE(zerud_phy_interface_init(&p, 0, &cfg), 0);
  EXPECT_EQ(port_log_count("SUCCESS: vega_interface_init\n"), 2u);
  EXPECT_EQ(port_log_count("ERROR: vega_interface_enter_operational_state\n"), 1u);
  ASSERT_NE(p.rules_cache[0], nullptr);
  const vega_rules zero{};
  EXPECT_EQ(memcmp(p.rules_cache[0], &zero, sizeof zero), 0);

  // The cache cannot be allocated: -1 with its message, no read-back.
  ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
  VEGA_NS::set_cache_alloc(no_memory);
  cfg = intf_cfg_for_mode(0, 0x02);
  EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), -1);
  VEGA_NS::set_cache_alloc(nullptr);
  EXPECT_EQ(port_logs().back().text,
            "zerud_phy_interface_init: EVT Inst 0, Port 0:ERROR: rules cache allocation failed\n");
  EXPECT_EQ(p.rules_cache[1], nullptr);

  // The firmware version cannot be read: its failure is returned before any rules are built.
  hostos_phyhost_port_log_clear();
  const size_t requests = hostos_retimer_mbox_request_count(0);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, -1);
  EXPECT_NE(zerud_phy_interface_init(&p, 0, &cfg), 0);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  EXPECT_EQ(port_logs().back().text, "zerud_phy_interface_init: EVT Inst 0, Port 0:ERROR! Version Info Read failed.\n");
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), requests);
}

VEGA_CURRENT_TEST_F(PortBringup, ReadBackComparison) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1);
  zerud_phy_port &p = make_port(0, 0);
  const std::string pre = "za115050_interface_init: EVT Inst 0, Port 0:";
  // A plain bring-up, with AN and the QC requests too, at the levels the read-back differs by.
  for (uint32_t level : {9u, 14u, 20u, 23u}) {
    SCOPED_TRACE(level);
    hostos_retimer_set_level(0, level);
    hostos_phyhost_port_log_clear();
    cfg.line.an_enable = 1;
    cfg.line.an_type = 6;
    cfg.line.an_fec = 1;
    cfg.line.an_fec_capable = 1;
    cfg.line_qc = {1, 19000};
    EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
    EXPECT_EQ(port_logs().back().text, pre + "rules read and comapre SUCCESS \n");
  }

  // A member the chip holds differently: the warning, still 0.
  hostos_retimer_stick(0, hostos_retimer_chip_address(0, vreg::ltx_fir_taps + 1), 0x1234);  // LTX main tap of channel 0
  EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  EXPECT_EQ(port_logs().back().text, pre + "Warning: rules read and comapre failed \n");
  hostos_retimer_unstick(0, hostos_retimer_chip_address(0, vreg::ltx_fir_taps + 1));

  // The query fails: its own line, still 0, the cache holds what was sent.
  hostos_retimer_mbox_fault(0, 0x26, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
  EXPECT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  EXPECT_EQ(port_logs().back().text,
            "zerud_phy_interface_init: EVT Inst 0, Port 0:ERROR: API error vega_interface_rules_query after interface "
            "enable \n");
  EXPECT_EQ(p.rules_cache[0]->data_rate, 25781250u);
}

VEGA_CURRENT_TEST_F(PortBringup, DisableDeinitialisesTheNamedInterfacesAndFreesEveryCacheSlot) {
  struct Case {
    uint8_t lanes;
    std::vector<uint32_t> deinit;
  } cases[] = {{0xff, {0xffffffff}}, {0x05, {0, 2}}, {0x00, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.lanes));
    zerud_phy_port &p = make_port(0, 0);
    for (uint8_t lanes : {0x01, 0x04, 0x10}) {
      zerud_phy_intf_cfg up = intf_cfg_for_mode(0, lanes);
      ASSERT_EQ(zerud_phy_interface_init(&p, 0, &up), 0);
    }
    // Interface 4 stays in service when only 0 and 2 are named; its slot goes all the same.
    const size_t before = hostos_retimer_mbox_request_count(0);
    zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, c.lanes);
    EXPECT_EQ(port_disable(&p, &cfg), 0);
    std::vector<uint32_t> sent;
    for (size_t i = before; i < hostos_retimer_mbox_request_count(0); ++i) {
      uint32_t w[4] = {};
      size_t n = 0;
      hostos_retimer_mbox_request_get(0, i, w, 4, &n);
      if ((w[0] >> 16 & 0xff) == 0x1e) sent.push_back(w[1]);
    }
    EXPECT_EQ(sent, c.deinit);
    for (vega_rules *slot : p.rules_cache) EXPECT_EQ(slot, nullptr);
    zerud_phy_intf_cfg all = intf_cfg_for_mode(0, 0xff);
    port_disable(&p, &all);
  }

  // The result is the last de-initialisation's.
  zerud_phy_port &p = make_port(0, 0);
  hostos_phyhost_port_log_clear();
  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 2);
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x05);
  EXPECT_NE(port_disable(&p, &cfg), 0);
  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
  EXPECT_EQ(port_disable(&p, &cfg), 0);
  EXPECT_EQ(port_log_count("zerud_phy_interface_disable: EVT Inst 0, Port 0:disable HRx intreface 2 for die 0x0\n"), 2u);
}

VEGA_CURRENT_TEST_F(PortBringup, ReactivateStopsAtTheFirstFailureAndLeavesTheCache) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x08);
  zerud_phy_port &p = make_port(1, 1);  // die 0x101, printed as 257
  ASSERT_EQ(zerud_phy_interface_init(&p, 0, &cfg), 0);
  const vega_rules cached = *p.rules_cache[3];
  vega_rules r = cached;
  r.data_rate = 10312500;
  const std::string pre = "zerud_phy_interface_reactivate: EVT Inst 1, Port 1:";
  EXPECT_EQ(port_reactivate(0x101, &p, 3, &r), 0);
  EXPECT_EQ(port_logs().back().text, pre + "SUCCESS: interface reint,DIE 257, hrx_channel 3 \n");
  hostos_retimer_fw_intf held;
  ASSERT_EQ(hostos_retimer_fw_interface(0x101, 3, &held), 1);
  EXPECT_EQ(held.data_rate, 10312500u);
  EXPECT_EQ(memcmp(p.rules_cache[3], &cached, sizeof cached), 0);

  // Each step failing in turn: its text with the status, and nothing after it.
  struct Case {
    uint32_t fault_type;  // request answered with the wrong type; 0: none
    bool slow_rate_fec;   // rules the re-init refuses before any request
    const char *text;
    size_t requests;      // requests that went out
  } cases[] = {{0x1e, false, "ERROR:  interface deinit failed,DIE 257, hrx_channel 3, status %d \n", 1},
               {0, true, "ERROR:  interface reinit failed,DIE 257, hrx_channel 3, status %d \n", 1},
               {0x20, false, "ERROR: interface not in operational state,DIE 257, hrx_channel 3, status %d \n", SIZE_MAX}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    vega_rules bad = r;
    if (c.slow_rate_fec) {
      bad.data_rate = 1250000;
      bad.lrx.fec.mode = VEGA_FEC_MODE_DECODE;
    }
    if (c.fault_type) hostos_retimer_mbox_fault(0x101, c.fault_type, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
    const size_t before = hostos_retimer_mbox_request_count(0x101);
    const int rc = port_reactivate(0x101, &p, 3, &bad);
    EXPECT_NE(rc, 0);
    char want[200];
    snprintf(want, sizeof want, c.text, rc);
    EXPECT_EQ(port_logs().back().text, pre + want);
    EXPECT_LE(hostos_retimer_mbox_request_count(0x101) - before, c.requests);
    hostos_retimer_mbox_fault(0x101, c.fault_type, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 0);
  }
  EXPECT_EQ(memcmp(p.rules_cache[3], &cached, sizeof cached), 0);
}

VEGA_OLDER_TEST_F(PortBringup, FirmwareIsDownloadedAndVerifiedOnEveryCall) {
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

// The older port-mode table refuses mode 4 only after the download and the version lines.
VEGA_OLDER_TEST_F(PortBringup, PortModesOfTheOlderTable) {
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

VEGA_OLDER_TEST_F(PortBringup, FixedSettingsWhateverTheHostSays) {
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
  EXPECT_EQ(hostos_retimer_peek(0, vreg::qc_control), 0x2350);
}

}  // namespace
