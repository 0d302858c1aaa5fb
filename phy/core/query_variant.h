// Shared pieces of the rules query and the interface list, which each build's folder implements on its own
// (current/rules_query.cpp, older/rules_query.cpp).
#pragma once

#include <string.h>

#include <optional>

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

// The locked part of both builds' rules query: the record zeroed, then under the die lock work(htx_inv, ltx_inv)
// (the request and the lane registers, answering the request's result); the TX inversion maps are stored after
// the release. Nothing when the lock or its release failed.
template <class Work>
std::optional<int> query_rules_locked(uint32_t die, vega_rules &r, Work work) {
  memset(&r, 0, sizeof r);
  DieLock lock(die);
  if (!lock.held()) return std::nullopt;
  uint8_t htx_inv = 0, ltx_inv = 0;
  const int rc = work(htx_inv, ltx_inv);
  if (lock.release()) return std::nullopt;
  r.htx.invert_chan = htx_inv;
  r.ltx.invert_chan = ltx_inv;
  return rc;
}

// The interface table of both builds: its head, then one row per interface.
void print_interfaces_head();
void print_interface_row(int i, bool active, uint32_t hrx_channel, uint32_t mode, bool ready, bool exception,
                         const vega_channels_t &ch);

}  // namespace VEGA_NS
