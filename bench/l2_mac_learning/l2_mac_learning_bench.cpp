// MAC learning in the engine: ns per frame of each OLP parser (eight valid records a frame; no lookup table, so the
// records stop at the learn and age handlers' first check), and inserts of new MACs into the MAC event log against
// the same MACs put into a plain tsearch tree with a node of the same size.
#include <benchmark/benchmark.h>
#include <search.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "l2fib/l2fib_engine.h"
#include "olp_bits.h"

extern "C" {
uint32_t dnx_l2fib_mac_learn_olp_frame_parser(const uint8_t *frame, uint32_t len);
uint32_t dnx_l2fib_mac_learn_olp_frame_parser_j2(const uint8_t *frame, uint32_t len, int native);
void dnx_l2fib_mac_event_log_entry_insert(const uint8_t *mac, l2fib::mac_log_entry entry);
void dnx_l2fib_mac_event_log_entry_delete(const uint8_t *mac);
}

namespace {

using olp_bench::put_bits;

constexpr uint32_t kOffset = 32;  // the offset before any distribution init

std::vector<uint8_t> frame_of(unsigned record_size, void (*fill)(uint8_t *, unsigned)) {
  std::vector<uint8_t> f(kOffset, 0);
  f.push_back(0xAB);
  f.push_back(0x00);
  for (unsigned i = 0; i < 8; ++i) {
    std::vector<uint8_t> r(record_size, 0);
    fill(r.data(), i);
    f.insert(f.end(), r.begin(), r.end());
  }
  return f;
}

void BM_JerichoFrame(benchmark::State &state) {
  const auto f = frame_of(18, [](uint8_t *r, unsigned i) {
    put_bits(r, 0, 1, 1);
    put_bits(r, 1, 3, 3);
    put_bits(r, 29, 16, 0x100 + i);
    put_bits(r, 45, 48, 0x0011223344A0ull + i);
    put_bits(r, 104, 16, 0x1234 + i);
    put_bits(r, 121, 18, 0x2ABCD);
  });
  for (auto _ : state) benchmark::DoNotOptimize(dnx_l2fib_mac_learn_olp_frame_parser(f.data(), f.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JerichoFrame);

void BM_Jericho2Frame(benchmark::State &state) {
  const auto f = frame_of(
      23, [](uint8_t *r, unsigned i) { olp_bench::put_jer2_ac_learn(r, 0x1ABCD + i, 0x3456 + i, 0x00AABBCCDD00ull + i); });
  for (auto _ : state) benchmark::DoNotOptimize(dnx_l2fib_mac_learn_olp_frame_parser_j2(f.data(), f.size(), 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Jericho2Frame);

constexpr int kMacs = 10000;

std::vector<std::array<uint8_t, 6>> macs() {
  std::vector<std::array<uint8_t, 6>> out(kMacs);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto &m : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (int b = 0; b < 6; ++b) m[b] = static_cast<uint8_t>(x >> (8 * b));
  }
  return out;
}

// 10,000 new MACs into the log, then out again (outside the timing).
void BM_LogInsert(benchmark::State &state) {
  const auto all = macs();
  l2fib::mac_log_entry e{};
  e.event = 17;
  for (auto _ : state) {
    for (const auto &m : all) dnx_l2fib_mac_event_log_entry_insert(m.data(), e);
    state.PauseTiming();
    for (const auto &m : all) dnx_l2fib_mac_event_log_entry_delete(m.data());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMacs);
}
BENCHMARK(BM_LogInsert);

// The peer: the same MACs into a tsearch tree, each with a node holding the MAC and one 48-byte entry.
struct peer_node {
  uint8_t mac[6];
  l2fib::mac_log_entry entry;
};
int peer_compare(const void *a, const void *b) { return std::memcmp(a, b, 6); }

void BM_TsearchInsert(benchmark::State &state) {
  const auto all = macs();
  for (auto _ : state) {
    void *root = nullptr;
    for (const auto &m : all) {
      auto *n = static_cast<peer_node *>(std::calloc(1, sizeof(peer_node)));
      std::memcpy(n->mac, m.data(), 6);
      n->entry.event = 17;
      if (*static_cast<peer_node **>(tsearch(n, &root, peer_compare)) != n) std::free(n);
    }
    state.PauseTiming();
    tdestroy(root, std::free);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMacs);
}
BENCHMARK(BM_TsearchInsert);

}  // namespace

BENCHMARK_MAIN();
