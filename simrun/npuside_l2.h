// The card's bridge domains on the NPU side of `make run`: the L2 forwarding libraries loaded as their core loads
// them, each bridge and its attachment circuits created and bound through the core's slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostos/sim/card/card_ctl.h"

namespace npuside::l2 {

// An interface the NPU side made known and created: a port (id 0) or one of its sub-interfaces.
struct Intf {
  uint32_t ctrl, port, id;
  uint32_t ifh, main;  // main: the port's handle
  std::string name;
};

// The running card's bridges; false (said) when the card cannot be read.
bool card_bridges(std::vector<hostos_card_bridge> *out);
// The ports the bridges take as a whole, as lines without a sub-interface (id 0), so that they are created too.
void add_main_ports(const std::vector<hostos_card_bridge> &bridges, std::vector<hostos_card_subif> *lines);
// Loads the libraries and runs their inits (nothing without bridges). Before the run's store snapshot: what the
// inits write is the NPU's system-wide state, not a bridge's.
void load(const std::vector<hostos_card_bridge> &bridges);
// Creates every bridge and binds its ports; refusals are said with the library's code and text. True when
// something was programmed (the caller shows the store).
bool program(const std::vector<Intf> &intfs);
// Unbinds and deletes the ports and bridges and unloads the libraries; false when the libraries never started
// for a card with bridges, or a delete was refused.
bool stop();

}  // namespace npuside::l2
