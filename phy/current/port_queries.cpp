// Port queries on a running interface (TX squelch, the running port mode and lanes) and the RX quality check
// of one side (update and display).
#include <string.h>

#include "core/fields.h"
#include "glue/port.h"

namespace VEGA_NS {
namespace {

// Reads the state of a running interface back into the host's configuration, and reads, changes or
// prints the RX quality-check rule of a side. The squelch and hardware queries meet in
// cfg->line.tx_lanes: the first reads squelch only for lanes set there, the second fills that mask
// from the chip, so a caller who wants the squelch of the running lanes runs the hardware query
// first. The quality-check update queries the rule into a stack record, compares it with the
// request, changes a few fields and writes the whole record back. With update zero it prints both
// sides instead.
constexpr const char *squelch_name = "zerud_phy_get_tx_rx_squelch";
constexpr const char *hw_name = "zerud_phy_get_hw_config";
constexpr const char *snr_name = "zerud_phy_snr_update";
constexpr const char *display_name = "za115050_display_snr_config";
constexpr uint32_t ltx_squelch_en = reg::ltx_squelch;
constexpr uint32_t side_lrx = VEGA_INTF_LRX;
constexpr uint32_t side_hrx = VEGA_INTF_HRX;

// The port mode of running rules; 5 with its message when it has no name.
uint32_t running_port_mode(const zerud_phy_port *port, const vega_rules &r) {
  // The rate alone does not name a mode: rate_25g is 100G_NRZ under the duplex retimer but 4X25_GB
  // under the reverse gearbox, so the operational mode is tested first.
  const uint32_t oper = raw(r.operational_mode);
  if (oper == VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER) {
    switch (r.data_rate) {
      case rate_26g: return ZERUD_PORT_MODE_100G_PAM4;
      case rate_25g: return ZERUD_PORT_MODE_100G_NRZ;
      case rate_10g: return ZERUD_PORT_MODE_40G_NRZ;
      default:
        PORT_MSG(port, hw_name, "ERROR: unknown data_rate:0x%x \n", r.data_rate);
        return ZERUD_PORT_MODE_UNKNOWN;
    }
  }
  if (oper == VEGA_OPERATIONAL_MODE_REVERSE_GEARBOX)
    return r.data_rate == rate_10g ? ZERUD_PORT_MODE_4X10_GB : ZERUD_PORT_MODE_4X25_GB;
  PORT_MSG(port, hw_name, "ERROR: unknown operational_mode: %d \n", static_cast<int>(oper));
  return ZERUD_PORT_MODE_UNKNOWN;
}

const char *true_false(bool v) { return v ? "TRUE" : "FALSE"; }

// One side's QC rule and the statistics of its eight channels.
void display_side(uint32_t die, uint32_t side, const char *letter, const char *label) {
  vega_lrx_qc_rule_t rule;
  // The fields below are printed whatever rc says, so the record is zeroed to keep stack contents
  // out of the output when the query fails without filling it.
  memset(&rule, 0, sizeof rule);
  const int rc = vega_rx_qc_query(die, side, &rule);
  ZERUD_PRINTF(display_name, "%sRX QC RULES:\n", letter);
  ZERUD_PRINTF(display_name, "CMD rc                  = %d\n", rc);
  ZERUD_PRINTF(display_name, "retry_threshold         = %d\n", rule.retry_threshold);
  ZERUD_PRINTF(display_name, "bringup_retry_pass_max  = %d\n", rule.bringup_retry_pass_max);
  ZERUD_PRINTF(display_name, "teardown_retry_fail_max = %d\n", rule.teardown_retry_fail_max);
  ZERUD_PRINTF(display_name, "pause                   = %s\n", true_false(flag(rule.pause)));
  ZERUD_PRINTF(display_name, "dis                     = %s\n", true_false(flag(rule.dis)));
  ZERUD_PRINTF(display_name, "data_mode_dis           = %s\n", true_false(flag(rule.data_mode_dis)));
  ZERUD_PRINTF(display_name, "snr_threshold           = %d\n", rule.snr_threshold);
  ZERUD_PRINTF(display_name, "teardown_snr_threshold  = %d\n", rule.teardown_snr_threshold);
  ZERUD_PRINTF(display_name, "interrupt_no_teardown   = %s\n", true_false(flag(rule.interrupt_no_teardown)));
  for (uint32_t ch = 0; ch < 8; ++ch) {
    vega_rx_qc_stats_t stats;
    memset(&stats, 0, sizeof stats);
    // A failed query is logged and the loop goes on, so the statistics are still printed for that
    // channel; the zeroed record gives that print defined contents.
    if (vega_rx_qc_stats_query(die, ch, side, &stats))
      ZERUD_PRINTF(display_name, "%s%d API vega_rx_qc_stats_query Failed \n", label, static_cast<int>(ch));
    vega_rx_qc_stats_print(die, ch, side, &stats);
  }
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int zerud_phy_get_tx_rx_squelch(zerud_phy_port *port, zerud_phy_intf_cfg *cfg) {
  // An empty lane mask returns before tx_squelch is cleared, so the caller's old value survives in
  // that case.
  if (!cfg->line.tx_lanes) return 0;
  const uint32_t die = port_die(port);
  cfg->line.tx_squelch = 0;
  for (uint32_t ch = 0; ch < 8; ++ch) {
    if (!((cfg->line.tx_lanes >> ch) & 1u)) continue;
    // Only bit 0 of the value is the enable. With tx_lanes 0x0f and the bit set on channels 1 and
    // 3, tx_squelch ends as 0x0a.
    const uint16_t v = vega_reg_channel_read(die, ch, ltx_squelch_en);
    PORT_MSG(port, squelch_name, "VEGA_LTX_TXD_SQUELCH_EN_CFG__READ 0x%x ch %d \n", static_cast<unsigned>(v),
             static_cast<int>(ch));
    if (v & 1u) cfg->line.tx_squelch |= 1u << ch;
  }
  return 0;
}

int zerud_phy_get_hw_config(zerud_phy_port *port, zerud_phy_intf_cfg *cfg) {
  // Set ahead of the checks, so both early returns leave the mode unknown while the lane masks
  // keep the caller's values.
  cfg->port_mode = ZERUD_PORT_MODE_UNKNOWN;
  const uint32_t intf = port_interface(cfg);
  if (intf >= ZERUD_INTF_PER_PORT) return -1;
  vega_rules r;
  memset(&r, 0, sizeof r);
  if (int rc = vega_interface_rules_query(port_die(port), intf, &r)) {
    PORT_MSG(port, hw_name, "ERROR: API vega_interface_rules_query, zerud_phy_get_hw_config \n");
    return rc;
  }
  // The mode can still be unknown after this call; the lanes are filled and 0 is returned all the
  // same, so a caller has to look at port_mode and not just at the result.
  cfg->port_mode = running_port_mode(port, r);
  if (cfg->host.rx_lanes != r.channels.hrx || cfg->line.rx_lanes != cfg->line.tx_lanes)
    PORT_MSG(port, hw_name, "Warning: Invalid TX RX lane bitmap,HRx %d, HTx %d, LRx %d, LTx %d \n", r.channels.hrx,
             r.channels.htx, r.channels.lrx, r.channels.ltx);
  // The chip's masks replace the caller's, except host.rx_lanes, which keeps the value passed in.
  cfg->host.tx_lanes = r.channels.htx;
  cfg->line.rx_lanes = r.channels.lrx;
  cfg->line.tx_lanes = r.channels.ltx;
  return 0;
}

// Returns 0 when the rule was written and also when it already matched; a non-zero result is the
// failing chip call's own code.
int zerud_phy_snr_update(zerud_phy_port *port, zerud_phy_intf_cfg *cfg, uint8_t is_line_side, uint8_t update) {
  const uint32_t die = port_die(port);
  if (!update) {
    za115050_display_snr_config(die);
    return 0;
  }
  const uint32_t side = is_line_side ? side_lrx : side_hrx;
  const zerud_phy_qc_req &req = is_line_side ? cfg->line_qc : cfg->host_qc;
  const int want = req.enable != 0, line = is_line_side;
  const uint16_t want_snr = req.snr_threshold;
  vega_lrx_qc_rule_t rule;
  memset(&rule, 0, sizeof rule);
  // The write-back sends the whole record, so it has to start from the running rule: the retry
  // counts and other fields the request does not name keep their values that way.
  if (int rc = vega_rx_qc_query(die, side, &rule)) {
    PORT_MSG(port, snr_name, "ERROR: API vega_rx_qc_query, skip SNR update \n");
    return rc;
  }
  PORT_MSG(port, snr_name,
           "QC Update-request, new-SNR %d, hw-SNR %d, hw-Dis %d, hw-Pause %d, is_enable %d,is_line_side %d \n",
           want_snr, rule.snr_threshold, flag(rule.dis), flag(rule.pause), want, line);
  const bool stopped = flag(rule.dis) || flag(rule.pause);
  if (want) {
    // Enabled at 19000 with 19000 requested ends here without a write. Enabled at 19000 with 20000
    // requested goes on, and so does a stopped check at whatever threshold.
    if (!stopped && rule.snr_threshold == want_snr) {
      PORT_MSG(port, snr_name, "skip SNR update, QC config is already enabled new-SNR %d, hw-SNR %d \n", want_snr,
               rule.snr_threshold);
      return 0;
    }
    // Clearing just one flag would not do: with dis or pause left set, the next call would still
    // count the check as stopped.
    rule.pause = rule.dis = rule.data_mode_dis = false;
    rule.snr_threshold = want_snr;
    if (!stopped) PORT_MSG(port, snr_name, "QC config is already enabled, SNR mismatch \n");
  } else {
    if (stopped) {
      PORT_MSG(port, snr_name, "skip SNR update, QC config is already disabled \n");
      return 0;
    }
    // Switching off sets pause alone and leaves the threshold in the rule; a later enable request
    // finds the check stopped and clears the flag again.
    rule.pause = true;
  }
  PORT_MSG(port, snr_name,
           "QC Updaing  new-SNR %d, hw-SNR %d, hw-Dis %d, hw-Pause %d, is_enable %d,is_line_side %d \n", want_snr,
           rule.snr_threshold, flag(rule.dis), flag(rule.pause), want, line);
  if (int rc = vega_rx_qc_cfg(die, side, &rule)) {
    PORT_MSG(port, snr_name, "ERROR: API vega_rx_qc_cfg,unable to update QC SNR \n");
    return rc;
  }
  PORT_MSG(port, snr_name, "QC Updated - SNR %d,is_enable %d,is_line_side %d \n", rule.snr_threshold, want, line);
  return 0;
}

void za115050_display_snr_config(uint32_t die) {
  display_side(die, side_hrx, "H", "HRX");
  display_side(die, side_lrx, "L", "LRX");
}

}  // extern "C"
