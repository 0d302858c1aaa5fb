// The classify node: carrier checks, management frames, lookups, timestamps, tag removal, the trap table and the
// node's room rule.
#include "sppplat_classify_world.h"
