// Port queries on the simulated retimer: TX squelch, the running port mode and lanes, the RX quality-check update
// and its display.
#include <string.h>

#include <string>
#include <vector>

#include "glue/port.h"
#include "vega_test.h"

namespace {

using vegatest::intf_cfg_for_mode;

// Runs the port queries against the simulated retimer and checks three things after a call: the
// status, what changed in the host's record, and the lines in the port log. A test first puts the
// chip in a known state, by poking registers, through run() or through vega_rx_qc_cfg, then hands
// a record holding deliberately wrong values to the query. The port log is shared by the steps of
// a test, so it is cleared after the setup wherever a later check counts lines. Failure paths are
// reached by making a mailbox request or a lock call fail.
class PortQueries : public vegatest::VegaTest {
 protected:
  // Interface 0 of die 0 brought up by hand (modes and rates a port mode cannot ask for).
  static void run(uint32_t oper, uint32_t rate, uint8_t lanes) {
    // The rate and the lanes go in after the defaults, so that they are the values that stand. The
    // same lane mask serves all four channel groups.
    vega_rules r;
    vega_interface_rules_set_default(0, static_cast<vega_operational_mode>(oper), &r);
    r.data_rate = rate;
    vega_interface_rules_set_channels(&r, lanes, lanes, lanes, lanes);
    // A failing ASSERT leaves run() only, not the test that called it; the test would go on and
    // report follow-up failures.
    ASSERT_EQ(vega_interface_init(0, 0xffffffff, nullptr), 0);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  }
  // back() on an empty vector is undefined, so an empty log yields an empty string and the
  // comparison simply fails.
  std::string last() const { return port_logs().empty() ? "" : port_logs().back().text; }
};

TEST_F(PortQueries, SquelchOfTheLineTxLanes) {
  zerud_phy_port &p = make_port(0, 0);
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1);
  // Bit 0 of the register decides: 0x0002 on channel 0 counts as not squelched, 0x0003 on channel
  // 2 as squelched. Channel 1 has the bit set too and would add 0x02 to the result if the lane
  // mask were ignored.
  hostos_retimer_poke(0, hostos_retimer_chip_address(0, vreg::ltx_squelch), 0x0002);
  hostos_retimer_poke(0, hostos_retimer_chip_address(2, vreg::ltx_squelch), 0x0003);
  hostos_retimer_poke(0, hostos_retimer_chip_address(1, vreg::ltx_squelch), 0x0001);  // not asked for
  // Mask 0x05 asks for lanes 0 and 2. The 0xff00 in the result field must be gone afterwards,
  // which shows that the field is rebuilt and not ORed into.
  cfg.line.tx_lanes = 0x05;
  cfg.line.tx_squelch = 0xff00;
  EXPECT_EQ(zerud_phy_get_tx_rx_squelch(&p, &cfg), 0);
  EXPECT_EQ(cfg.line.tx_squelch, 0x04u);
  const auto lines = port_logs();
  // One line per lane asked for, in rising lane order and with the raw register value; channel 1
  // leaves no line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "zerud_phy_get_tx_rx_squelch: EVT Inst 0, Port 0:VEGA_LTX_TXD_SQUELCH_EN_CFG__READ 0x2 ch 0 \n");
  EXPECT_EQ(lines[1].text,
            "zerud_phy_get_tx_rx_squelch: EVT Inst 0, Port 0:VEGA_LTX_TXD_SQUELCH_EN_CFG__READ 0x3 ch 2 \n");

  hostos_phyhost_port_log_clear();
  // With no lane asked for the result field is not cleared: 0x55 stays, the status is still 0 and
  // nothing is logged.
  cfg.line.tx_lanes = 0;
  cfg.line.tx_squelch = 0x55;
  EXPECT_EQ(zerud_phy_get_tx_rx_squelch(&p, &cfg), 0);
  EXPECT_EQ(cfg.line.tx_squelch, 0x55u);
  EXPECT_TRUE(port_logs().empty());
}

TEST_F(PortQueries, RunningPortMode) {
  const std::string pre = "zerud_phy_get_hw_config: EVT Inst 0, Port 0:";
  // The mode follows from the operational mode and the rate together: 10312500 gives 2 under mode
  // 0 but 4 under mode 2. Where no port mode fits, the query reports 5 with an error line and
  // still returns 0. The rate is printed in hex, so 53125000 shows as 0x32a9f88.
  struct Case {
    uint32_t oper, rate, port_mode;
    const char *text;  // besides the bitmap warning; NULL: none
  } cases[] = {
      {0, 26562500, 0, nullptr},
      {0, 25781250, 1, nullptr},
      {0, 10312500, 2, nullptr},
      {0, 53125000, 5, "ERROR: unknown data_rate:0x32a9f88 \n"},
      {2, 10312500, 4, nullptr},
      {2, 25781250, 3, nullptr},
      {2, 26562500, 3, nullptr},
      {6, 26562500, 5, "ERROR: unknown operational_mode: 6 \n"},
  };
  zerud_phy_port &p = make_port(0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.oper) + " " + std::to_string(c.rate));
    run(c.oper, c.rate, 0x0f);
    // Bringing the interface up may log as well; only the query's own lines are to be counted.
    hostos_phyhost_port_log_clear();
    zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1, 0x0f);
    // 9 is none of the modes in the table, so a query that leaves the field alone cannot pass.
    cfg.port_mode = 9;
    EXPECT_EQ(zerud_phy_get_hw_config(&p, &cfg), 0);
    EXPECT_EQ(cfg.port_mode, c.port_mode);
    if (c.text) {
      ASSERT_EQ(port_logs().size(), 1u);
      EXPECT_EQ(last(), pre + c.text);
    } else {
      EXPECT_TRUE(port_logs().empty());
    }
  }
}

TEST_F(PortQueries, RunningLanesAndTheBitmapWarning) {
  const std::string pre = "zerud_phy_get_hw_config: EVT Inst 0, Port 0:";
  zerud_phy_port &p = make_port(0, 0);
  // Without a host RX lane there is no interface to ask for: the status is -1 and the mode 5, and
  // no line explains it.
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1, 0);
  EXPECT_EQ(zerud_phy_get_hw_config(&p, &cfg), -1);
  EXPECT_EQ(cfg.port_mode, 5u);
  EXPECT_TRUE(port_logs().empty());

  // The chip runs rx 0x0f everywhere; the record's line lanes disagree with each other only.
  run(0, 25781250, 0x0f);
  cfg = intf_cfg_for_mode(1, 0x0f);
  cfg.line.rx_lanes = 0x0f;
  // Line TX 0xf0 and host TX 0x01 both differ from the running 0x0f. One warning covers both; it
  // prints the chip's masks, 15 four times, and not the record's, and the record then takes the
  // chip's values.
  cfg.line.tx_lanes = 0xf0;
  cfg.host.tx_lanes = 0x01;
  EXPECT_EQ(zerud_phy_get_hw_config(&p, &cfg), 0);
  EXPECT_EQ(last(), pre + "Warning: Invalid TX RX lane bitmap,HRx 15, HTx 15, LRx 15, LTx 15 \n");
  EXPECT_EQ(cfg.host.tx_lanes, 0x0f);
  EXPECT_EQ(cfg.line.rx_lanes, 0x0f);
  EXPECT_EQ(cfg.line.tx_lanes, 0x0f);

  // host.rx_lanes names the interface and is kept, also when the chip runs more.
  hostos_phyhost_port_log_clear();
  cfg = intf_cfg_for_mode(1, 0x01);
  EXPECT_EQ(zerud_phy_get_hw_config(&p, &cfg), 0);
  EXPECT_EQ(cfg.host.rx_lanes, 0x01);
  EXPECT_EQ(port_log_count("Warning: Invalid TX RX lane bitmap"), 1u);

  // A failed query: its status, only the port mode changed.
  hostos_retimer_mbox_fault(0, 0x26, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
  cfg = intf_cfg_for_mode(1, 0x0f);
  // The copy is taken after the fault is armed and before the call, so it holds just what the
  // caller passed in.
  const zerud_phy_intf_cfg before = cfg;
  EXPECT_NE(zerud_phy_get_hw_config(&p, &cfg), 0);
  EXPECT_EQ(last(), pre + "ERROR: API vega_interface_rules_query, zerud_phy_get_hw_config \n");
  // The port mode is the one field allowed to differ; once it is levelled, memcmp can cover the
  // whole record.
  cfg.port_mode = before.port_mode;
  EXPECT_EQ(memcmp(&cfg, &before, sizeof cfg), 0);
}

TEST_F(PortQueries, QualityCheckUpdate) {
  const std::string pre = "zerud_phy_snr_update: EVT Inst 0, Port 0:";
  // pause, dis and hw_snr are what the chip holds before the call, enable and snr what the host
  // asks for, and the want_ fields what the chip must hold afterwards. A disable sets pause and
  // keeps the chip's SNR: 18000 stays although the record says 0.
  struct Case {
    const char *what;
    bool line;
    bool pause, dis;
    uint16_t hw_snr;
    uint8_t enable;
    uint16_t snr;
    const char *last;
    bool written;
    bool want_pause, want_dis;
    uint16_t want_snr;
  } cases[] = {
      {"enable a paused one", true, true, false, 15000, 1, 19000, "QC Updated - SNR 19000,is_enable 1,is_line_side 1 \n",
       true, false, false, 19000},
      {"enable a disabled one", false, false, true, 15000, 1, 20000,
       "QC Updated - SNR 20000,is_enable 1,is_line_side 0 \n", true, false, false, 20000},
      {"enable a running one, same SNR", true, false, false, 19000, 1, 19000,
       "skip SNR update, QC config is already enabled new-SNR 19000, hw-SNR 19000 \n", false, false, false, 19000},
      {"enable a running one, other SNR", false, false, false, 18000, 1, 20000,
       "QC Updated - SNR 20000,is_enable 1,is_line_side 0 \n", true, false, false, 20000},
      {"disable a paused one", true, true, false, 15000, 0, 0, "skip SNR update, QC config is already disabled \n",
       false, true, false, 15000},
      {"disable a running one", true, false, false, 18000, 0, 0, "QC Updated - SNR 18000,is_enable 0,is_line_side 1 \n",
       true, true, false, 18000},
  };
  zerud_phy_port &p = make_port(0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The rule calls take 1 for the line side and 4 for the host side.
    const uint32_t side = c.line ? 1 : 4;
    vega_lrx_qc_rule_t rule{};
    rule.pause = c.pause;
    rule.dis = c.dis;
    // Starts out true so that an enable has to clear it; after a written disable it must read
    // true.
    rule.data_mode_dis = true;
    rule.snr_threshold = c.hw_snr;
    ASSERT_EQ(vega_rx_qc_cfg(0, side, &rule), 0);
    hostos_phyhost_port_log_clear();
    zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1);
    (c.line ? cfg.line_qc : cfg.host_qc) = {c.enable, c.snr};
    (c.line ? cfg.host_qc : cfg.line_qc) = {static_cast<uint8_t>(!c.enable), 1234};
    // The other side's block holds the opposite enable and an SNR of 1234, so picking the wrong
    // block shows. The counter is read after the setup's own write, so a difference can only come
    // from the update.
    const uint64_t writes = hostos_retimer_addr_count(0, vreg::qc_control, 1);  // the QC control word
    EXPECT_EQ(zerud_phy_snr_update(&p, &cfg, c.line, 1), 0);
    EXPECT_EQ(last(), pre + c.last);
    EXPECT_EQ(hostos_retimer_addr_count(0, vreg::qc_control, 1) != writes, c.written);
    vega_lrx_qc_rule_t now{};
    ASSERT_EQ(vega_rx_qc_query(0, side, &now), 0);
    EXPECT_EQ(now.pause, c.want_pause);
    EXPECT_EQ(now.dis, c.want_dis);
    EXPECT_EQ(now.snr_threshold, c.want_snr);
    if (c.written) {
      EXPECT_EQ(now.data_mode_dis, !c.enable);
    }
    // The case name is also a switch: the mismatch line is expected only for names containing
    // "other SNR". Renaming a case can change what is checked.
    const bool mismatch = strstr(c.what, "other SNR") != nullptr;
    EXPECT_EQ(port_log_count("QC config is already enabled, SNR mismatch \n"), mismatch ? 1u : 0u);
  }

  // Query and write failures: their status and text. The query's lock calls come first.
  vega_lrx_qc_rule_t probe{};
  // The number of locks one query takes becomes the number of lock calls to let through below.
  // With 0 let through the query inside the update fails; with query_locks let through the query
  // succeeds and the first lock of the write fails.
  const uint64_t l0 = hostos_phyhost_lock_calls(0);
  vega_rx_qc_query(0, 1, &probe);
  const int query_locks = static_cast<int>(hostos_phyhost_lock_calls(0) - l0);
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1);
  // The last table case left the line side paused, so this enable is not skipped and gets as far
  // as the write.
  cfg.line_qc = {1, 21000};
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_NE(zerud_phy_snr_update(&p, &cfg, 1, 1), 0);
  EXPECT_EQ(last(), pre + "ERROR: API vega_rx_qc_query, skip SNR update \n");
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, query_locks, 1);
  EXPECT_NE(zerud_phy_snr_update(&p, &cfg, 1, 1), 0);
  EXPECT_EQ(last(), pre + "ERROR: API vega_rx_qc_cfg,unable to update QC SNR \n");
}

TEST_F(PortQueries, QualityCheckDisplay) {
  vega_lrx_qc_rule_t rule{};
  rule.pause = true;
  rule.snr_threshold = 18500;
  rule.bringup_retry_pass_max = 2;
  // Only the host side is given recognisable values, so the checks below look at the host block
  // alone.
  ASSERT_EQ(vega_rx_qc_cfg(0, 4, &rule), 0);
  capture_stream();
  zerud_phy_port &p = make_port(0, 0);
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1);
  EXPECT_EQ(zerud_phy_snr_update(&p, &cfg, 1, 0), 0);  // update 0: the display
  const std::string text = stream_text();
  const size_t h = text.find("HRX QC RULES:\nCMD rc                  = 0\n");
  const size_t l = text.find("LRX QC RULES:\nCMD rc                  = 0\n");
  ASSERT_NE(h, std::string::npos);
  ASSERT_NE(l, std::string::npos);
  // The host block comes first, which is what lets the text between the two headings be cut out as
  // the host's.
  EXPECT_LT(h, l);
  const std::string host = text.substr(h, l - h);
  EXPECT_NE(host.find("bringup_retry_pass_max  = 2\nteardown_retry_fail_max = 0\npause                   = TRUE\n"
                      "dis                     = FALSE\n"),
            std::string::npos);
  EXPECT_NE(host.find("snr_threshold           = 18500\n"), std::string::npos);
  EXPECT_NE(host.find("interrupt_no_teardown   = FALSE\n"), std::string::npos);
  EXPECT_EQ(text.find("API vega_rx_qc_stats_query Failed"), std::string::npos);
  // The display goes to the stream and not to the port log.
  EXPECT_TRUE(port_logs().empty());

  // The statistics fail: one line per channel of each side, the records printed as zeros.
  capture_stream();
  hostos_retimer_mbox_fault(0, 0x38, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, -1);
  za115050_display_snr_config(0);
  // The fault is lifted before the next step, so that there only the lock failure is at work.
  hostos_retimer_mbox_fault(0, 0x38, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 0);
  const std::string failed = stream_text();
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_NE(failed.find("HRX" + std::to_string(ch) + " API vega_rx_qc_stats_query Failed \n"), std::string::npos);
    EXPECT_NE(failed.find("LRX" + std::to_string(ch) + " API vega_rx_qc_stats_query Failed \n"), std::string::npos);
  }
  size_t statuses = 0, zero = 0;
  for (size_t at = failed.find("rx_qc_status"); at != std::string::npos; at = failed.find("rx_qc_status", at + 1)) {
    ++statuses;
    // 22 is the length of the compared text, so any status word other than 0x0000 is not counted
    // as zero.
    zero += failed.compare(at, 22, "rx_qc_status  = 0x0000") == 0;
  }
  // Eight channels on two sides print a record each, also when their query failed.
  EXPECT_EQ(statuses, 16u);
  EXPECT_EQ(zero, 16u);

  // The rule query fails: zeros, never what the stack held.
  capture_stream();
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  za115050_display_snr_config(0);
  const std::string zeros = stream_text();
  // rfind with position 0 can match only at the very start, so this is a prefix test: the host
  // block must open the output, with status -1 and zeros in the fields.
  EXPECT_EQ(zeros.rfind("HRX QC RULES:\nCMD rc                  = -1\nretry_threshold         = 0\n"
                        "bringup_retry_pass_max  = 0\nteardown_retry_fail_max = 0\npause                   = FALSE\n"
                        "dis                     = FALSE\ndata_mode_dis           = FALSE\n"
                        "snr_threshold           = 0\nteardown_snr_threshold  = 0\ninterrupt_no_teardown   = FALSE\n",
                        0),
            0u);
}

}  // namespace
