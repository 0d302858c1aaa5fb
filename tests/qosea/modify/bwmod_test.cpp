// The bandwidth modify of an attached policy.
#include "modify_world.h"

namespace {

using namespace modifytest;

class BwModify : public ModifyWorld {};

}  // namespace
