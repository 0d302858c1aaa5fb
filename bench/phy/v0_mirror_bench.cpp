// The older build's buffered print with the register-dump mirror off and on (ns per print; the ratio printed at
// the end). The mirror keeps the dump file open while it is on: one path check and one write a print.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "core/internal.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "older/dump_mirror.h"
#include "print_loop.h"
#include "bench/support/ratio_reporter.h"

namespace {

char buf[1 << 16];
zerud_sdk_ctx ctx;

void buffered_print(benchmark::State &st, bool mirror) {
  hostos_settings_set(vega_v0::dump_log_setting, mirror ? "true" : "false");
  phybench::print_loop(st, ctx, buf, sizeof buf);
}
void print_mirror_off(benchmark::State &st) { buffered_print(st, false); }
void print_mirror_on(benchmark::State &st) { buffered_print(st, true); }
BENCHMARK(print_mirror_off);
BENCHMARK(print_mirror_on);

}  // namespace

int main(int argc, char **argv) {
  // A run directory of its own: the dump file lands under it and goes with it.
  char root[] = "/tmp/v0bench-XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("HOSTOS_ROOT", root, 1);
  hostos_root_reset();
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("print_mirror_on", "print_mirror_off", "mirror on / mirror off");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
