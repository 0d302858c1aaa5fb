// Decoding speed of every decoder family: its decoder (the engine over its generated table) against the
// reference decoder (one snprintf per record, same lookup), and ltrace_show end to end over a buffer holding
// the same records, output to the null device. 65,536 records drawn uniformly from the family's rows.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "tracedump_families.h"

namespace {

using tracedump::families::family;

constexpr size_t kRecords = 65536;
constexpr int kOut = 4096;

struct records {
  std::vector<ltrace_show_record> recs;
  std::deque<std::string> texts;  // what the text words point at
};

// A word as the writers would give it for the key that reads it: codes that have texts, names in range.
uint64_t realistic(const tracedump::key &k, std::mt19937_64 &rng) {
  static constexpr uint32_t kCodes[] = {0, ENOENT, ENOMEM, EINVAL, EEXIST, EAGAIN, EOPNOTSUPP, ETIMEDOUT};
  switch (k.kind) {
    case tracedump::key_kind::error: return kCodes[rng() % (sizeof kCodes / sizeof kCodes[0])];
    case tracedump::key_kind::choice: return rng() % 2;
    case tracedump::key_kind::table: {
      const uint64_t i = k.count ? rng() % k.count : 0;
      const bool minus1 = k.rule == tracedump::index_rule::low8_minus1 || k.rule == tracedump::index_rule::low32_minus1;
      return minus1 ? i + 1 : i;
    }
    case tracedump::key_kind::ipv4: return rng() & 0xffffffffu;
    default: return rng() >> (rng() % 64);
  }
}

records draw(const family &f) {
  std::mt19937_64 rng(808);
  records out;
  out.recs.resize(kRecords);
  for (ltrace_show_record &r : out.recs) {
    const tracedump::row &row = f.rows[rng() % f.rows.size()];
    r.id = row.id;
    for (uint64_t &w : r.words) w = rng() >> (rng() % 64);
    for (uint16_t i = 0; i < row.nops; ++i) r.words[row.ops[i].word] = realistic(*row.ops[i].k, rng);
    const unsigned count = LTRACE_ID_COUNT(r.id) < 7 ? LTRACE_ID_COUNT(r.id) : 7;
    for (unsigned k = 0; k < count; ++k) {
      if (!((LTRACE_ID_STRMASK(r.id) >> k) & 1)) continue;
      std::string &t = out.texts.emplace_back(8 + rng() % 33, 'a');
      for (char &c : t) c = static_cast<char>('a' + rng() % 26);
      r.words[k] = reinterpret_cast<uintptr_t>(t.c_str());
    }
  }
  return out;
}

void BM_decode(benchmark::State &state, const family *f) {
  const records rs = draw(*f);
  std::vector<char> out(kOut);
  for (auto _ : state)
    for (const ltrace_show_record &r : rs.recs) benchmark::DoNotOptimize(f->decode(&r, nullptr, out.data(), kOut));
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["records_per_s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns_per_record"] = benchmark::Counter(kRecords / 1e9, benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

void BM_reference(benchmark::State &state, const family *f) {
  const records rs = draw(*f);
  std::vector<char> out(kOut);
  for (auto _ : state)
    for (const ltrace_show_record &r : rs.recs) benchmark::DoNotOptimize(f->reference(r.id, r.words, out.data(), kOut));
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["records_per_s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}

// The records written by the library's own writer into a buffer of the family's, then shown whole each round.
void BM_show(benchmark::State &state, const family *f) {
  const records rs = draw(*f);
  const std::string name = std::string("tracedump_bench/") + f->name;
  ltrace_handle_t h = nullptr;
  if (ltrace_init2(name.c_str(), 64, 0, kRecords, 0, 0, &h) != 0) return state.SkipWithError("no buffer");
  for (const ltrace_show_record &r : rs.recs) {
    const uint64_t *w = r.words;
    // Text words go as the addresses they hold; _lstrace reads them by the id's mask.
    _lstrace(h, r.id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  }
  FILE *null = std::fopen("/dev/null", "w");
  ltrace_ctl_set_output(null);
  const char *names[] = {name.c_str(), nullptr};
  char prog[] = "tracedump_bench";
  char *argv[] = {prog, nullptr};
  for (auto _ : state)
    if (ltrace_show(1, argv, "", f->filter, f->decode, names) != 0) return state.SkipWithError("show failed");
  ltrace_ctl_set_output(nullptr);
  std::fclose(null);
  ltrace_close(h);
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["records_per_s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}

class Reporter : public lcbench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const family &f : tracedump::families::all())
      ratio(std::string("BM_decode/") + f.name, std::string("BM_reference/") + f.name,
            std::string(f.name) + " decoder time / snprintf reference time");
  }
};

}  // namespace

int main(int argc, char **argv) {
  for (const family &f : tracedump::families::all()) {
    benchmark::RegisterBenchmark((std::string("BM_decode/") + f.name).c_str(), BM_decode, &f);
    benchmark::RegisterBenchmark((std::string("BM_reference/") + f.name).c_str(), BM_reference, &f);
    benchmark::RegisterBenchmark((std::string("BM_show/") + f.name).c_str(), BM_show, &f);
  }
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
