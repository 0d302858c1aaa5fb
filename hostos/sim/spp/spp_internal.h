// What the packet-path host stand-in's files share.
#pragma once

#include "hostos/common/ctl_kit.h"

namespace hostos::sim {

hostos::ctl::packet_control &spp_ctl();
// Stops the host's threads and frees what the host holds (nodes, vectors, contexts, trees, blocks).
void spp_host_reset();

// The parser and show-buffer entries the lookup answers, and their reset.
void *spp_parser_add_entry();
void *spp_ui_get_entry();
void *spp_ui_set_entry();
void spp_cli_reset();

}  // namespace hostos::sim
