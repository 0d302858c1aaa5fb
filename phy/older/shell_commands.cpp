// The older build's forms of the shell commands its firmware and bring-up call for; it has no commands of its own.
#include "glue/shell.h"
#include "older/pcs_status.h"

namespace VEGA_NS::shell {

// The older bring-up keeps no programmed copy to compare against: the chip's rules alone.
int rules_report(Shell &sh, uint32_t hrx) { return vega_interface_rules_query_dump(sh.die, hrx); }

void kran_details(Shell &) {}

// The older bring-up has no loopback test modes: whatever the records hold, nothing is changed.
int loopback_set(Shell &sh, uint32_t, uint32_t) {
  no_intf_cfg(sh);
  return 0;
}

// The RX PCS tables of the port object's die; an unset port object has none.
void pcs_report(Shell &sh) {
  if (sh.object().valid) za115050_pcs_status(&sh.object());
}

std::span<const Command> build_commands() { return {}; }

}  // namespace VEGA_NS::shell
