// Every benchmark program runs in a run directory of its own, made before main and removed at exit, so two
// programs at once (or a benchmark beside a running manager) never share restart memory, channels or trace
// buffers. A program that picks its own directory later still may.
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "hostos/rundir/rundir.h"

namespace {

struct BenchRunDir {
  char path[64] = "/tmp/lc-bench-XXXXXX";
  bool made = false;
  BenchRunDir() {
    made = mkdtemp(path) != nullptr;
    if (!made) return;
    setenv("HOSTOS_ROOT", path, 1);
    hostos_root_reset();
  }
  ~BenchRunDir() {
    if (!made) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Constructed before main and any benchmark's rig, destroyed after main returns.
const BenchRunDir g_bench_run_dir;

}  // namespace
