// The debug shell's call state and helpers, and the parts of it each build's folder writes on its own
// (current/shell_commands.cpp, older/shell_commands.cpp): the build's forms of "interface rules", "kran status",
// "loopback" and "pcs", and the rows of the commands only that build has.
#pragma once

#include <stdint.h>
#include <string.h>

#include <span>

#include "glue/debug.h"
#include "glue/port.h"
#include "glue/sink.h"

namespace VEGA_NS::shell {

inline constexpr const char *shell_name = "zerud_phy_debug";
inline constexpr uint32_t channels = 8;
inline constexpr uint32_t all_intf = 0xffff;

// One call's state: the addressed port, the line and the work records (all zero at the start).
struct Shell {
  zerud_sdk_ctx *ctx;
  uint32_t instance;
  uint8_t port;
  const char *line;
  const char *keyword;
  uint32_t die;
  vega_prbs_chk_status_t status[channels];

  zerud_phy_port &object() const { return ctx->ports[instance][port]; }
  uint32_t object_die() const { return port_die(&object()); }
  bool has(const char *word) const { return strstr(line, word) != nullptr; }
  uint32_t param(const char *name, uint32_t def) const { return za115050_parse_number_after_flag(line, name, def); }
  void cmd_line() const { ZERUD_PRINTF(shell_name, "CMD %s found \n", keyword); }
};

inline int as_int(uint32_t v) { return static_cast<int>(v); }

// True (reported) for a channel past 7, which would reach other registers.
bool channel_refused(uint32_t channel);
// The answer when no host record serves the requested HRX interface.
void no_intf_cfg(const Shell &sh);
// The first host record, in slot order, whose host.rx_lanes holds HRX interface hrx; NULL (reported) when none.
zerud_phy_intf_cfg *find_intf_cfg(const Shell &sh, uint32_t hrx, bool prbs);

// The build's part of "interface rules" after the CMD line: the report of HRX interface hrx.
int rules_report(Shell &sh, uint32_t hrx);
// The build's lines of "kran status" before the summary.
void kran_details(Shell &sh);
// The build's part of "loopback" on a set-up port object.
int loopback_set(Shell &sh, uint32_t hrx, uint32_t fwdl);
// The build's part of "pcs" after the CMD line.
void pcs_report(Shell &sh);

struct Command {
  const char *keyword;
  int (*run)(Shell &);
};
// The commands only this build has, matched after the shared ones.
std::span<const Command> build_commands();

}  // namespace VEGA_NS::shell
