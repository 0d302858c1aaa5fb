// calculate_crc32 over the route-hash inputs of bundle pinning (12 bytes for IPv4, 36 for IPv6) against zlib's
// crc32 over the same bytes, in the same run.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "snoop_internal.h"

namespace {

// 256 inputs of each length: sources, groups and interface handles as a route hash lays them out.
std::vector<std::array<uint8_t, 36>> inputs() {
  std::vector<std::array<uint8_t, 36>> v(256);
  uint32_t x = 0x9e3779b9u;
  for (auto &in : v)
    for (uint8_t &b : in) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
  return v;
}

void BM_CalculateCrc32(benchmark::State &state) {
  const auto in = inputs();
  const auto len = static_cast<uint32_t>(state.range(0));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(calculate_crc32(in[i++ & 255].data(), len));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalculateCrc32)->Arg(12)->Arg(36);

void BM_ZlibCrc32(benchmark::State &state) {
  const auto in = inputs();
  const auto len = static_cast<uInt>(state.range(0));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, in[i++ & 255].data(), len));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZlibCrc32)->Arg(12)->Arg(36);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  struct reporter : lcbench::TimesReporter {
    void Finalize() override {
      ConsoleReporter::Finalize();
      std::printf("\n");
      ratio("BM_CalculateCrc32/12", "BM_ZlibCrc32/12", "calculate_crc32 / zlib, 12 bytes");
      ratio("BM_CalculateCrc32/36", "BM_ZlibCrc32/36", "calculate_crc32 / zlib, 36 bytes");
    }
  } r;
  benchmark::RunSpecifiedBenchmarks(&r);
  return 0;
}
