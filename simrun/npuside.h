// The NPU side of `make run`: the VLAN agent loaded and driven as its host does, on the card's sub-interfaces.
#pragma once

namespace npuside {

// Runs until SIGINT or SIGTERM; 0 after a clean stop with the store as it was found, 1 on a failure, 2 for a
// mistake on the command line.
int run(int argc, char **argv);

}  // namespace npuside
