// Shared pieces of the rules query and the interface list, which each build's folder implements on its own
// (current/rules_query.cpp, older/rules_query.cpp).
#pragma once

#include "core/internal.h"
#include "core/rules_wire.h"

namespace VEGA_NS {

// The five tap registers of one transmit channel.
void read_taps(uint32_t die, uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &r);

// The interface table of both builds: its head, then one row per interface.
void print_interfaces_head();
void print_interface_row(int i, bool active, uint32_t hrx_channel, uint32_t mode, bool ready, bool exception,
                         const vega_channels_t &ch);

}  // namespace VEGA_NS
