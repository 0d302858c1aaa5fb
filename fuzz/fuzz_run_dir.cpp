// Every fuzz target runs in a run directory of its own, made before main and removed at exit: targets fuzzed side
// by side would otherwise share the stand-ins' files (the object store's journal among them), and a reset in one
// would replay what another wrote. A target that asks for its own directory later gets this one.
#include <errno.h>

#include <string>

#include "fuzz/private_root.h"

namespace {

const bool g_fuzz_run_dir = fuzzsupport::use_private_root((std::string("lc-fuzz-") + program_invocation_short_name).c_str());

}  // namespace
