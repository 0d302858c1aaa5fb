// The entry pool in the core's platform block against a bitmap allocator of 102,400 entries (find-first-zero over
// 64-bit words, with a next-free hint of its own), in the same run.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "hostos/l2fib/l2fib.h"
#include "l2fib/l2fib_ctx.h"
#include "snoop_internal.h"

namespace {

using namespace l2fib::snoop;

dnx_l2fib_shm_platf_ctx_type *block() {
  static dnx_l2fib_shm_platf_ctx_type *b = [] {
    dnx_l2fib_shm_platf_ctx_type *p = l2fib_shm_get_platform_info();
    platf_ctx = p;
    return p;
  }();
  return b;
}

// Entries 1 .. 102,399 in use but `free_one` (0 for none), and no hint.
void fill_pool(uint32_t free_one) {
  dnx_l2fib_shm_entry_type *p = pool_of(block());
  for (uint32_t i = 1; i < kPoolEntries; i++) p[i].state = i == free_one ? ENTRY_FREE : ENTRY_VALID;
  block()->next_free = 0;
}

void clear_pool() {
  dnx_l2fib_shm_entry_type *p = pool_of(block());
  for (uint32_t i = 1; i < kPoolEntries; i++)
    if (p[i].ole_summary == nullptr) p[i].state = ENTRY_FREE;
  block()->next_free = 0;
}

// The peer: a bit per entry (entry 0 kept), a hint word, find-first-zero from the hint and then from the start.
struct bitmap_pool {
  std::vector<uint64_t> words = std::vector<uint64_t>((kPoolEntries + 63) / 64, 0);
  uint32_t hint = 0;
  bitmap_pool() { words[0] = 1; }
  int64_t find_from(uint32_t w) const {
    for (uint32_t i = w; i < words.size(); i++)
      if (~words[i] != 0) {
        const uint32_t bit = i * 64 + static_cast<uint32_t>(__builtin_ctzll(~words[i]));
        return bit < kPoolEntries ? bit : -1;
      }
    return -1;
  }
  int64_t alloc() {
    int64_t e = find_from(hint / 64);
    if (e < 0) e = find_from(0);
    if (e < 0) return -1;
    words[e / 64] |= 1ull << (e % 64);
    hint = static_cast<uint32_t>(e + 1) % kPoolEntries;
    return e;
  }
  void free(uint32_t e) { words[e / 64] &= ~(1ull << (e % 64)); }
};

void BM_PoolAllocFreeWithHint(benchmark::State &state) {
  clear_pool();
  l2fib::dnx_l2fib_brg_ctx_type brg{};
  for (auto _ : state) {
    if (dnx_l2fib_allocate_shm_entry_index(l2fib::OBJ_BRIDGE, &brg, 0) != 0) state.SkipWithError("no entry");
    dnx_l2fib_free_shm_entry_index(brg.pool_index);
  }
}
BENCHMARK(BM_PoolAllocFreeWithHint);

void BM_BitmapAllocFree(benchmark::State &state) {
  bitmap_pool b;
  for (auto _ : state) {
    const int64_t e = b.alloc();
    benchmark::DoNotOptimize(e);
    b.free(static_cast<uint32_t>(e));
  }
}
BENCHMARK(BM_BitmapAllocFree);

// What every entry's allocation and free costs in the core's arena alone: its summary and first block.
void BM_ArenaSummaryAndBlock(benchmark::State &state) {
  for (auto _ : state) {
    void *s = l2fib_shm_alloc(sizeof(dnx_l2fib_shm_ole_summary_type));
    void *b = l2fib_shm_alloc(sizeof(dnx_l2fib_shm_ole_block_type));
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(b);
    l2fib_shm_free(b);
    l2fib_shm_free(s);
  }
}
BENCHMARK(BM_ArenaSummaryAndBlock);

// The hint ran out: the one free entry sits near the end, found by the search from entry 1.
void BM_PoolAllocAfterHintRanOut(benchmark::State &state) {
  const uint32_t last = kPoolEntries - 2;
  fill_pool(last);
  l2fib::dnx_l2fib_brg_ctx_type brg{};
  for (auto _ : state) {
    if (dnx_l2fib_allocate_shm_entry_index(l2fib::OBJ_BRIDGE, &brg, 0) != 0) state.SkipWithError("no entry");
    state.PauseTiming();
    dnx_l2fib_free_shm_entry_index(brg.pool_index);
    block()->next_free = 0;
    state.ResumeTiming();
  }
  clear_pool();
}
BENCHMARK(BM_PoolAllocAfterHintRanOut);

void BM_BitmapAllocNearlyFull(benchmark::State &state) {
  bitmap_pool b;
  for (auto &w : b.words) w = ~0ull;
  const uint32_t last = kPoolEntries - 2;
  b.free(last);
  for (auto _ : state) {
    b.hint = 0;
    const int64_t e = b.alloc();
    benchmark::DoNotOptimize(e);
    b.free(static_cast<uint32_t>(e));
  }
}
BENCHMARK(BM_BitmapAllocNearlyFull);

// A bridge's whole flood list of 768 records replaced.
void BM_FloodListRewrite768(benchmark::State &state) {
  clear_pool();
  l2fib::dnx_l2fib_brg_ctx_type brg{};
  if (dnx_l2fib_allocate_shm_entry_index(l2fib::OBJ_BRIDGE, &brg, 0) != 0) {
    state.SkipWithError("no entry");
    return;
  }
  std::vector<dnx_l2fib_shm_ole_type> recs(768);
  for (uint32_t i = 0; i < recs.size(); i++) recs[i] = {0x1000 + i, 0, 1, 0, 0, 0x1000 + i, 0x1000 + i, 0, i, 0, 0, 0};
  for (auto _ : state) dnx_l2fib_update_shm_ole_block(l2fib::OBJ_BRIDGE, &brg, 768, recs.data());
  state.counters["oles"] = pool_of(block())[brg.pool_index].ole_count;
  dnx_l2fib_free_shm_entry_index(brg.pool_index);
}
BENCHMARK(BM_FloodListRewrite768);

}  // namespace

int main(int argc, char **argv) {
  if (block() == nullptr) {
    std::fprintf(stderr, "cannot open the window l2fib_brg_shm\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("BM_PoolAllocFreeWithHint", "BM_BitmapAllocFree", "pool / bitmap, alloc+free");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
