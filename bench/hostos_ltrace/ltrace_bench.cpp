// Write throughput of the binary trace buffers, against the format-carrying traces writing the same message.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include "hostos/ctrace/ctrace.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/rundir/rundir.h"

namespace {

ltrace_handle_t g_buf;
ctrace_handle_t g_ctrace;
// The ull on the 3 matters, since shifting a 32-bit 3 left by 32 is undefined. The fields do not
// overlap: 41 sits in the low bits, 2 starts at bit 24 and 3 at bit 32, which gives 0x302000029.
constexpr uint64_t kId3 = (3ull << 32) | (2u << 24) | 41;
constexpr uint64_t kIdText = (1ull << 41) | (3ull << 32) | 345;

void BM_ltrace_3(benchmark::State &state) {
  uint64_t i = 0;
  for (auto _ : state) _ltrace_3(g_buf, kId3, 0x4f9c1400, i++, 0x1234);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ltrace_3);
// All four threads write to the one g_buf, while each has its own i starting at 0.
BENCHMARK(BM_ltrace_3)->Threads(4);

void BM_lstrace_text(benchmark::State &state) {
  uint64_t i = 0;
  for (auto _ : state) _lstrace(g_buf, kIdText, i++, "HundredGigE0/1/0/3", (uint64_t)1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lstrace_text);

// The peer: the same three values rendered into a text trace.
void BM_ctrace_internal(benchmark::State &state) {
  uint64_t i = 0;
  for (auto _ : state)
    ctrace_internal(g_ctrace, 41, "INT-ERR: dpa_qosea_x : rc %s seq %lu ifh 0x%lx", "0x4f9c1400",
                    (unsigned long)i++, 0x1234ul);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ctrace_internal);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // Runs with an empty key are left out of times_, and a later run with the same key overwrites
    // the earlier time. The base class still gets every run, so the usual table is printed in
    // full.
    for (const auto &r : runs)
      if (const std::string k = lcbench::ratio_key(r); !k.empty()) times_[k] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Either entry is missing when a filter leaves that benchmark out, and then no ratio is
    // printed. The check above zero guards the division. Times of 50 and 500 would print 10.0x.
    auto a = times_.find("BM_ltrace_3"), b = times_.find("BM_ctrace_internal");
    if (a != times_.end() && b != times_.end() && a->second > 0)
      std::printf("binary trace write is %.1fx the speed of a text trace write\n", b->second / a->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  char tmpl[] = "/tmp/ltrace-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array and
  // not a pointer to a literal.
  if (!mkdtemp(tmpl)) return 1;
  setenv("HOSTOS_ROOT", tmpl, 1);
  hostos_root_reset();
  int rc = ltrace_init2("bench/qos_ea/errors", 0, 0, 0x4000, 0x100000, 0, &g_buf);
  // The text trace is opened only after the binary one succeeded, so rc keeps the first failure.
  if (rc == 0)
    rc = ctrace_open_internal(&g_ctrace, "bench", 0x100000, 0, "bench_ctrace_dir", "0123456789abcdef0123456789abcdef",
                              0);
  if (rc != 0) {
    std::fprintf(stderr, "cannot open the trace buffers: %d\n", rc);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The benchmarks write through g_buf, so it is closed only after they have all run, and before
  // its directory is removed.
  ltrace_close(g_buf);
  std::error_code ec;
  // The error_code overload reports a failure in ec instead of throwing, and the result is
  // ignored, so a failed removal does not change the exit status.
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
