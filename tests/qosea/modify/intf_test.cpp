// Per-interface modify: the remove-and-add and the in-place egress change on one interface.
#include "modify_world.h"

namespace {

using namespace modifytest;

class ModifyIntf : public ModifyWorld {};

}  // namespace
