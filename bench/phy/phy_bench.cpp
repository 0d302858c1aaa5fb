// The chip layer's own costs: the rebase lookup over every register block (ns per rebase), and the buffer-mode
// print step against a plain snprintf of the same text (the ratio printed at the end).
#include <stdio.h>

#include <benchmark/benchmark.h>

#include "core/internal.h"
#include "print_loop.h"
#include "bench/support/ratio_reporter.h"

namespace {

// First address of every listed block, and one address of no block.
const uint32_t block_addrs[] = {
    0x80000,  0x1e0002, 0x1e1000, 0x1e1100, 0x1e1f80, 0x1e2000, 0x1e2200, 0x1e2300, 0x1e2380, 0x1e2800, 0x1e2900,
    0x1e3780, 0x1e3800, 0x1e3a00, 0x1e3b00, 0x1e3b80, 0x1e4000, 0x1e4100, 0x1e4200, 0x1e4a00, 0x1e4a40, 0x1e8000,
    0x1e8800, 0x1e8820, 0x1e8980, 0x1e89c0, 0x1e9000, 0x1e9100, 0x1e9200, 0x1e9a00, 0x1e9a40, 0x1ed000, 0x1ed800,
    0x1ed820, 0x1ed980, 0x1ed9c0, 0x1ee06a, 0x1ee072, 0x1ee07a, 0x1ee08a, 0x1ee061,
};
constexpr size_t n_blocks = sizeof(block_addrs) / sizeof(block_addrs[0]);

void rebase_all_blocks(benchmark::State &st) {
  uint32_t sink = 0;
  for (auto _ : st) {
    for (uint32_t a : block_addrs) {
      uint32_t ch = 3, addr = a;
      vega_intf_channel_rebase(0, &ch, &addr);
      sink += addr + ch;
    }
    benchmark::DoNotOptimize(sink);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n_blocks));
  st.counters["ns/rebase"] =
      benchmark::Counter(static_cast<double>(st.iterations() * n_blocks), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(rebase_all_blocks);

char buf[1 << 16];
zerud_sdk_ctx ctx;

void print_step(benchmark::State &st) { phybench::print_loop(st, ctx, buf, sizeof buf); }
BENCHMARK(print_step);

void plain_snprintf(benchmark::State &st) {
  uint32_t a = 0x1e4000;
  for (auto _ : st) {
    snprintf(buf, sizeof buf, "0x%06x = 0x%04x\n", a, a & 0xffff);
    benchmark::DoNotOptimize(buf);
    ++a;
  }
}
BENCHMARK(plain_snprintf);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("print_step", "plain_snprintf", "print step / plain snprintf");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
