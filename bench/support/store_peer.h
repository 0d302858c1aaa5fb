// The plain peer of an agent benchmark that works through the NPU object store: the store calls one iteration of
// the agent's benchmark made (counted per operation from the store's call counts around its timed loop), made
// again on a std::unordered_map of records of the TM port's image size keyed like the store's objects. The ratio
// agent / peer is then what the agent and the stand-ins cost beyond keeping the same records in a hash map.
// Header-only.
#pragma once

#include <stdint.h>
#include <string.h>

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "hostos/sim/npuobj/npuobj_ctl.h"

namespace lcbench {

// Store calls of one iteration, by operation.
struct StoreCalls {
  uint64_t create = 0, update = 0, remove = 0, get = 0;
  uint64_t total() const { return create + update + remove + get; }
};

// Table ids of the schema are below this.
constexpr uint32_t kStoreTables = 1024;
constexpr int kStoreOpers[4] = {HOSTOS_NPUOBJ_CREATE, HOSTOS_NPUOBJ_UPDATE, HOSTOS_NPUOBJ_DELETE, HOSTOS_NPUOBJ_GET};

// The store's call counts, per table and operation (read outside the timed loop: four thousand calls).
inline std::vector<uint64_t> store_counts() {
  std::vector<uint64_t> v;
  v.reserve(kStoreTables * 4);
  for (uint32_t t = 1; t < kStoreTables; t++)
    for (int op : kStoreOpers) v.push_back(hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, op)));
  return v;
}

// What each agent benchmark counted, by its name and argument.
inline std::map<std::string, StoreCalls> &counted_calls() {
  static std::map<std::string, StoreCalls> m;
  return m;
}

// Around an agent benchmark's timed loop: CountStoreCalls c(state, "BM_X/1"); for (auto _ : state) {...}
// c.done(); calls made in untimed parts of the loop are left out between c.stop() and c.start().
class CountStoreCalls {
 public:
  CountStoreCalls(benchmark::State &state, std::string name)
      : state_(state), name_(std::move(name)), sum_(kStoreTables * 4, 0), at_(store_counts()) {}
  void stop() {
    const std::vector<uint64_t> now = store_counts();
    for (size_t i = 0; i < now.size(); i++) sum_[i] += now[i] - at_[i];
    running_ = false;
  }
  void start() {
    at_ = store_counts();
    running_ = true;
  }
  void done() {
    if (running_) stop();
    const uint64_t n = state_.iterations() != 0 ? state_.iterations() : 1;
    uint64_t by_op[4] = {};
    for (size_t i = 0; i < sum_.size(); i++) by_op[i % 4] += sum_[i];
    const StoreCalls c{by_op[0] / n, by_op[1] / n, by_op[2] / n, by_op[3] / n};
    counted_calls()[name_] = c;
    state_.counters["store_calls"] = static_cast<double>(c.total());
  }

 private:
  benchmark::State &state_;
  std::string name_;
  std::vector<uint64_t> sum_, at_;
  bool running_ = true;
};

struct PeerKey {
  std::array<uint8_t, 16> b{};
  bool operator==(const PeerKey &o) const { return b == o.b; }
};
struct PeerKeyHash {
  size_t operator()(const PeerKey &k) const {
    uint64_t lo, hi;
    memcpy(&lo, k.b.data(), 8);
    memcpy(&hi, k.b.data() + 8, 8);
    return std::hash<uint64_t>()(lo * 0x9e3779b97f4a7c15ull ^ hi);
  }
};

// Calls on a hash map of records of the TM port's image size: creates insert, gets and updates find (and write),
// deletes erase; each iteration starts from an empty map.
inline void hash_map_calls(benchmark::State &state, const StoreCalls &c) {
  constexpr size_t kImage = 160;  // the TM port's value image
  auto key = [](uint64_t i) {
    PeerKey k;
    memcpy(k.b.data(), &i, sizeof i);
    return k;
  };
  const uint64_t live = c.create != 0 ? c.create : 1;
  std::unordered_map<PeerKey, std::vector<uint8_t>, PeerKeyHash> m;
  for (auto _ : state) {
    for (uint64_t i = 0; i < c.create; i++) m.emplace(key(i), std::vector<uint8_t>(kImage, static_cast<uint8_t>(i)));
    for (uint64_t i = 0; i < c.get; i++) {
      auto f = m.find(key(i % live));
      benchmark::DoNotOptimize(f == m.end() ? 0 : f->second[0]);
    }
    for (uint64_t i = 0; i < c.update; i++) {
      auto f = m.find(key(i % live));
      if (f != m.end()) f->second[i % kImage] = static_cast<uint8_t>(i);
    }
    for (uint64_t i = 0; i < c.remove; i++) m.erase(key(i));
    if (c.remove == 0) {  // the next iteration starts from the same empty map, as the agent's does
      state.PauseTiming();
      m.clear();
      state.ResumeTiming();
    }
  }
  state.counters["store_calls"] = static_cast<double>(c.total());
}

// The peer of the agent benchmark `name` (which must have run before it): its store calls on a hash map.
inline void hash_map_peer(benchmark::State &state, const std::string &name) {
  auto it = counted_calls().find(name);
  if (it == counted_calls().end() || it->second.total() == 0) {
    state.SkipWithError(("no store calls counted for " + name).c_str());
    return;
  }
  hash_map_calls(state, it->second);
}

}  // namespace lcbench
