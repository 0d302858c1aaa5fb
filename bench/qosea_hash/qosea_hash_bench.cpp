// Insert, search and remove of 10,000 24-byte interface keys: the agent's table, allocated in the agent's window,
// against std::unordered_map with the same keys. Before the runs, the bucket occupancy that the if_qos sizing rule
// and the hash & (size - 1) index give for the dual-policy sizing of the default profile.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "hostos/shm/shm.h"
#include "qosea_hash.h"

namespace {

constexpr int kKeys = 10000;
constexpr uint32_t kMaxIntfs = 2 * 4096;  // twice the L3 interfaces per NPU of the default profile

// The key is handled as 24 raw bytes. Four 32-bit fields followed by a 64-bit one leave no
// padding, so equal fields mean equal bytes; the assertion below guards the size.
struct key24 {
  uint32_t ifh;
  uint32_t direction;
  uint32_t npu;
  uint32_t policy_kind;
  uint64_t reserved;
};
static_assert(sizeof(key24) == 24);

// open_window fills this in and window_alloc reads it, so the window must be open before a table
// is made.
uint32_t g_window_id = 0;

// Gives the table zeroed memory from the window. On failure the allocator's code is returned and
// *out is left as it was.
int window_alloc(void **out, size_t size) {
  void *p = nullptr;
  if (int rc = shmwin_malloc(g_window_id, size, &p)) return rc;
  memset(p, 0, size);
  *out = p;
  return 0;
}
void window_free(void *block) { shmwin_free(block); }

std::vector<key24> make_keys() {
  std::vector<key24> keys(kKeys);
  // Handles step by 0x40, so the keys are all distinct while their low six bits stay the same: i =
  // 3 gives handle 0x10000c0, direction 1, NPU 3.
  for (int i = 0; i < kKeys; i++) keys[i] = key24{0x1000000u + static_cast<uint32_t>(i) * 0x40u, uint32_t(i & 1),
                                                  uint32_t(i % 8), 0, 0};
  return keys;
}

bool open_window() {
  void *base = nullptr;
  size_t size = 0;
  void *header = nullptr;
  if (shmwin_platform_info("dpa_qosea_shm", &base, &size) != 0) return false;
  return shmwin_open_win("dpa_qosea_shm", 16, base, size, 328, &header, &g_window_id) == 0;
}

// The result code is not looked at; failure shows as a null table, which both callers test for.
dpa_qosea_htable *new_table(uint32_t buckets) {
  dpa_qosea_htable *t = nullptr;
  dpa_qosea_hash_new(buckets, dpa_qosea_if_qos_hash_fn, dpa_qosea_if_qos_key_compare, dpa_qosea_if_qos_key_copy,
                     window_alloc, window_free, &t);
  return t;
}

void BM_qosea_table(benchmark::State &state) {
  const auto keys = make_keys();
  dpa_qosea_htable *t = new_table(dpa_qosea_hash_table_buckets(kMaxIntfs, 1));
  if (!t) {
    state.SkipWithError("no table in the window");
    return;
  }
  static int value;
  // Each iteration removes what it inserted, so the next starts with an empty table. That makes
  // three operations per key, or 30,000 items per iteration.
  for (auto _ : state) {
    for (const key24 &k : keys) dpa_qosea_hash_insert(t, &k, sizeof k, &value);
    for (const key24 &k : keys) {
      void *d = nullptr;
      dpa_qosea_hash_search(t, &k, sizeof k, &d);
      benchmark::DoNotOptimize(d);
    }
    for (const key24 &k : keys) {
      void *d = nullptr;
      dpa_qosea_hash_remove(t, &k, sizeof k, &d);
    }
  }
  state.SetItemsProcessed(state.iterations() * 3 * kKeys);
  dpa_qosea_hash_delete(t, 0);
}

void BM_unordered_map(benchmark::State &state) {
  const auto keys = make_keys();
  // The views point into keys and copy nothing, so that vector must stay alive and unmoved while
  // the map holds entries.
  std::unordered_map<std::string_view, void *> m;
  static int value;
  for (auto _ : state) {
    for (const key24 &k : keys) m.emplace(std::string_view(reinterpret_cast<const char *>(&k), sizeof k), &value);
    for (const key24 &k : keys) {
      auto it = m.find(std::string_view(reinterpret_cast<const char *>(&k), sizeof k));
      benchmark::DoNotOptimize(it);
    }
    for (const key24 &k : keys) m.erase(std::string_view(reinterpret_cast<const char *>(&k), sizeof k));
  }
  state.SetItemsProcessed(state.iterations() * 3 * kKeys);
}

BENCHMARK(BM_qosea_table)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_unordered_map)->Unit(benchmark::kMicrosecond);

// Buckets the keys reach under the dual-policy and the single-policy sizing.
void print_occupancy(const std::vector<key24> &keys) {
  for (int dual = 1; dual >= 0; dual--) {
    const uint32_t buckets = dpa_qosea_hash_table_buckets(kMaxIntfs, dual);
    dpa_qosea_htable *t = new_table(buckets);
    if (!t) return;
    static int value;
    for (const key24 &k : keys) dpa_qosea_hash_insert(t, &k, sizeof k, &value);
    uint32_t used = 0, longest = 0;
    for (uint32_t i = 0; i < buckets; i++) {
      used += t->buckets[i].count != 0;
      longest = std::max(longest, t->buckets[i].count);
    }
    // An index of hash & mask can take as many values as there are subsets of the mask's set bits.
    // With 48 buckets the mask is 47, or 0x2f; its five set bits reach 1 << 5 = 32 buckets, and 16
    // stay empty whatever the keys.
    printf("occupancy %s: %u buckets, %u reachable by hash & 0x%x, %u used by %d keys, longest chain %u\n",
           dual ? "dual policy" : "single policy", buckets, 1u << __builtin_popcount(t->mask), t->mask, used, kKeys,
           longest);
    // The table goes back to the window before the next sizing is tried.
    dpa_qosea_hash_delete(t, 0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // The window comes first because both the occupancy report and the benchmarks allocate their
  // tables in it.
  if (!open_window()) {
    fprintf(stderr, "cannot open the window dpa_qosea_shm\n");
    return 1;
  }
  print_occupancy(make_keys());
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("BM_qosea_table", "BM_unordered_map", "qosea table / unordered_map");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
