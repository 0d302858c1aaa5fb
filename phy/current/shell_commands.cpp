// The current build's forms of the shell commands its firmware and bring-up call for, and the commands only it
// has.
#include "glue/shell.h"

namespace VEGA_NS::shell {

// The result is that of the dump alone. A failed dump is reported and the report still goes on, so
// the readback and the cached rules are printed in either case.
int rules_report(Shell &sh, uint32_t hrx) {
  ZERUD_PRINTF(shell_name, "  **** start [hrx = %d] **** \n", as_int(hrx));
  const int rc = vega_interface_rules_query_dump(sh.die, hrx);
  if (rc) ZERUD_PRINTF(shell_name, "**** Error API failed vega_interface_rules_query_dump \n");
  vega_rules readback{};
  vega_interface_rules_query(sh.die, hrx, &readback);
  // A copy taken under the cache lock: tear-down may free the slot while the report runs. Past slot 7, or for
  // an empty slot, the zeroed record stands in.
  vega_rules programmed{};
  // A miss only adds the warning; the call below still gets a valid record to print.
  if (!cache_copy(&sh.object(), hrx, programmed))
    ZERUD_PRINTF(shell_name, "\n  **** Warning no data in cache **** \n");
  za115050_programmed_rules(&programmed, &readback);
  ZERUD_PRINTF(shell_name, "  **** end [hrx = %d] **** \n", as_int(hrx));
  ZERUD_PRINTF(shell_name, "\n **** SNR config *****\n");
  return rc;
}

void kran_details(Shell &sh) { za115050_internal_status(sh.die); }

// Stores the chosen mode in the port's interface configuration and starts the interface again from
// it, so the mode stays in that configuration for later use. Every path returns 0, including a
// missing configuration and a missing option.
int loopback_set(Shell &sh, uint32_t hrx, uint32_t fwdl) {
  zerud_phy_intf_cfg *cfg = find_intf_cfg(sh, hrx, false);
  if (!cfg) return 0;
  const char *dl = fwdl ? "YES" : "NO";
  uint32_t mode;
  // The options are tried in the order host, line, none, and the first one present wins: with both
  // host and line given, host loopback is set.
  if (sh.has("host")) {
    ZERUD_PRINTF(shell_name, "Port %d. Configuring Host Loopback. FW DL: %s\n", as_int(sh.instance), dl);
    mode = ZERUD_TEST_MODE_HOST_LOOPBACK;
  } else if (sh.has("line")) {
    ZERUD_PRINTF(shell_name, "Port %d. Configuring Line Loopback. FW DL: %s\n", as_int(sh.instance), dl);
    mode = ZERUD_TEST_MODE_LINE_LOOPBACK;
  } else if (sh.has("none")) {
    ZERUD_PRINTF(shell_name, "Port %d. Configuring no Loopback. FW DL: %s\n", as_int(sh.instance), dl);
    mode = ZERUD_TEST_MODE_NONE;
  } else {
    ZERUD_PRINTF(shell_name, "Port %d. No loopback option provided.\n", as_int(sh.instance));
    // Leaves before test_mode is touched, so a call without an option changes nothing on the port.
    return 0;
  }
  cfg->test_mode = mode;
  zerud_phy_interface_init(&sh.object(), static_cast<uint8_t>(fwdl), cfg);
  return 0;
}

void pcs_report(Shell &sh) {
  vega_interface_fpcs_status_query_dump(sh.die, 4);
  vega_interface_fpcs_status_query_dump(sh.die, 6);
  vega_fpcs_status_query_dump(sh.die);
}

namespace {

// The interface number is only echoed; the state shown depends on the die and channel. A refused
// channel ends the command with 0, before the display call.
int autoneg_status(Shell &sh) {
  sh.cmd_line();
  const uint32_t intf = sh.param("intf", 1);
  const uint32_t channel = sh.param("channel", 0);
  ZERUD_PRINTF(shell_name, "intf = %d channel = %d\n", as_int(intf), as_int(channel));
  if (channel_refused(channel)) return 0;
  zerud_display_autoneg_state(sh.die, as_int(channel));
  return 0;
}

// Without a filter argument 0x8f00 is set, so the bare command still writes a filter to the
// firmware.
int set_mcu_log(Shell &sh) {
  const uint32_t filter = sh.param("filter", 0x8f00);
  ZERUD_PRINTF(shell_name, "CMD %s found, DIE 0x%x log filer 0x%x \n", sh.keyword, sh.die, filter);
  vega_mcu_debug_log_filter_set(sh.die, filter);
  return 0;
}

// Here the default is 0, so the bare command writes an empty mask.
int set_mcu_channel(Shell &sh) {
  const uint32_t filter = sh.param("filter", 0);
  ZERUD_PRINTF(shell_name, "CMD %s found, DIE 0x%x channel filer 0x%x \n", sh.keyword, sh.die, filter);
  vega_mcu_debug_log_channel_mask_set(sh.die, filter);
  return 0;
}

// Plots the host channels first, then the line channels. Results are ORed together, so one failing
// channel does not stop the others, and a nonzero return says that something failed but not which
// channel.
int histogram(Shell &sh) {
  sh.cmd_line();
  // Board variant 1 has host channels 4 to 7 only.
  const uint32_t first_host = sh.object().board_variant == 1 ? 4 : 0;
  constexpr uint32_t error_gen = 3;
  // One buffer serves all passes, so each plot has to follow its own channel's fetch.
  uint32_t hist[VEGA_HIST_BINS] = {};
  int status = 0;
  for (uint32_t ch = first_host; ch < channels; ++ch) {
    ZERUD_PRINTF(shell_name, "Host Histogram\n");
    status |= vega_rx_dsp_get_histogram(sh.die, ch, VEGA_INTF_HRX, error_gen, hist);
    status |= vega_dsp_hist_ascii_plot(sh.die, ch, VEGA_INTF_HRX, hist);
  }
  for (uint32_t ch = 0; ch < channels; ++ch) {
    ZERUD_PRINTF(shell_name, "Line Histogram\n");
    status |= vega_rx_dsp_get_histogram(sh.die, ch, VEGA_INTF_LRX, error_gen, hist);
    status |= vega_dsp_hist_ascii_plot(sh.die, ch, VEGA_INTF_LRX, hist);
  }
  return status;
}

// The help leaves these out; they work all the same.
constexpr Command current_commands[] = {
    {"autoneg status", autoneg_status},
    {"set mcu log", set_mcu_log},
    {"set mcu channel", set_mcu_channel},
    {"histogram", histogram},
};

}  // namespace

// The span points at the constant table above, which lives as long as the program, so callers may
// keep it.
std::span<const Command> build_commands() { return current_commands; }

}  // namespace VEGA_NS::shell
