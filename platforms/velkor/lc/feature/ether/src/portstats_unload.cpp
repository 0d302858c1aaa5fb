// The statistics thread runs the library's code and the context is reachable only from the library's globals: at
// unload the thread stops and is joined, and everything the library holds goes with it.
#include "portstats.h"

namespace {

__attribute__((destructor)) void portstats_unloading() { portstats::reset_for_tests(); }

}  // namespace
