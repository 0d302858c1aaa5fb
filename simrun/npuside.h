// The NPU side of `make run`: the VLAN agent loaded and driven as its host does, on the card's sub-interfaces.
#pragma once

namespace npuside {

// Runs until SIGINT or SIGTERM; 0 after a clean stop with the store as it was found, 1 on a failure, 2 for a
// mistake on the command line.
int run(int argc, char **argv);

// A line of the NPU side's output ("npu: " and the text), flushed at once.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace npuside
