// The slow path on the NPU side of `make run`: libsppplat.so loaded and registered by the packet-path host's
// stand-in, as the host loads its platform plug-in, serving on the host's threads until the stop.
#pragma once

namespace npuside::spp {

// Loads the plug-in at path, registers it through its entry, says what it registered (its nodes with their next
// nodes and counters, the inject message handler, the classify settings, its info command's text) and starts the
// host's message and packet threads. False (said) when the plug-in cannot be loaded or registered.
bool start(const char *path);
// Stops the threads, deregisters and unloads the plug-in and forgets the host's nodes; false (said) when the
// plug-in left its general context or the host still holds vectors. True when it never started.
bool stop();

}  // namespace npuside::spp
