// Shared pieces of the rules query and the interface list, which each build's folder implements on its own
// (current/rules_query.cpp, older/rules_query.cpp).
#pragma once

#include "core/internal.h"
#include "core/rules_wire.h"

namespace VEGA_NS {

// The five tap registers of one transmit channel.
void read_taps(uint32_t die, uint32_t n, vega_interface_tx_rules_t &tx, const TxLaneRegs &r);

// Reads each channel of the rules' maps, channel by channel (HTX, LTX, HRX, LRX): read_tx(n, tx, regs) answers
// the lane's TX inversion bit, gathered into htx_inv and ltx_inv; read_rx(n, rx, regs) fills the RX lane.
template <class ReadTx, class ReadRx>
void read_mapped_lanes(vega_rules &r, uint8_t &htx_inv, uint8_t &ltx_inv, ReadTx read_tx, ReadRx read_rx) {
  htx_inv = ltx_inv = 0;
  for (uint32_t n = 0; n < 8; ++n) {
    if ((r.channels.htx >> n) & 1u) htx_inv |= static_cast<uint8_t>(read_tx(n, r.htx, htx_lane_regs) << n);
    if ((r.channels.ltx >> n) & 1u) ltx_inv |= static_cast<uint8_t>(read_tx(n, r.ltx, ltx_lane_regs) << n);
    if ((r.channels.hrx >> n) & 1u) read_rx(n, r.hrx, hrx_lane_regs);
    if ((r.channels.lrx >> n) & 1u) read_rx(n, r.lrx, lrx_lane_regs);
  }
}

// The interface table of both builds: its head, then one row per interface.
void print_interfaces_head();
void print_interface_row(int i, bool active, uint32_t hrx_channel, uint32_t mode, bool ready, bool exception,
                         const vega_channels_t &ch);

}  // namespace VEGA_NS
