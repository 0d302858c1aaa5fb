// The board port model's tables are reachable only from the library's globals: they go with the library.
#include "model.h"

namespace {

__attribute__((destructor)) void portcodes_unloading() { portcodes::model::reset_for_tests(); }

}  // namespace
