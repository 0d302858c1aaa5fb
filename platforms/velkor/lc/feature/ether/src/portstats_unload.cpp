// The statistics thread runs the library's code: it stops, and is joined, before the library goes away.
#include "portstats.h"

namespace {

__attribute__((destructor)) void portstats_unloading() { (void)portstats::stop_stats_thread(); }

}  // namespace
