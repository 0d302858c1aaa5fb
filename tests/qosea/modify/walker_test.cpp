// The in-place egress change beside the statistics thread's walk of the NPU's records and their classes.
#include "modify_world.h"

namespace {

using namespace modifytest;

}  // namespace
