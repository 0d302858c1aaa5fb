// The port statistics library on the NPU side of `make run`: the main-port agent links it and starts it from its
// entry, as on a router; its host shows what it set up and the ports it collects for, and checks it let them go.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace npuside::stats {

// A port the main-port agent created: its handle and name.
using Port = std::pair<uint32_t, std::string>;

// After the agent's entry and its creates: the library's window and its collector and NetIO bindings, then each
// port's record in the window and whether the collector has its ids.
void show(const std::vector<Port> &ports);
// After the agent deleted the ports: true when the window holds no record of them and the collector none of their
// ids (said either way).
bool released(const std::vector<Port> &ports);

}  // namespace npuside::stats
