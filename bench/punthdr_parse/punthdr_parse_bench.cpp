// ns per punted packet of the native-mode parser over a fixed corpus (a trapped IPv4 packet with a 3-byte FHEI, a
// snooped copy, a double-header OAM packet, a packet with an ASE timestamp, one with a trailing OAM timestamp),
// beside the bit-by-bit reference parser and a memcpy of the bytes the parse reads. Any allocation or free during
// a timed loop fails the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/punthdr_parse/punthdr_reference.h"
#include "bench/support/alloc_shim.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"

namespace {

using lcbench::g_allocs;
using lcbench::g_counting;
using lcbench::g_frees;

bool g_allocated = false;

void put(std::vector<uint8_t> &b, size_t at, unsigned first, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; i++) {
    const unsigned bit = first + i;
    const uint8_t m = uint8_t(0x80u >> (bit % 8));
    if ((v >> (width - 1 - i)) & 1) b[at + bit / 8] |= m;
  }
}

// System headers: FTMH (with the given extension bits of byte 9 and their bytes), PPH and a 3-byte FHEI.
std::vector<uint8_t> headers(uint32_t trap_id, uint32_t tm_action, uint8_t ftmh_bits = 0,
                             const std::vector<uint8_t> &ext = {}) {
  std::vector<uint8_t> h(10, 0);
  put(h, 0, 0, 14, 100);
  put(h, 0, 17, 16, 0x123);
  put(h, 0, 43, 2, tm_action);
  put(h, 0, 46, 22, 0x4abc);
  put(h, 0, 74, 1, 1);
  h[9] |= ftmh_bits;
  h.insert(h.end(), ext.begin(), ext.end());
  const size_t pph = h.size();
  h.resize(pph + 12 + 3, 0);
  put(h, pph, 22, 17, 0x55);
  put(h, pph, 39, 22, 0x77);
  put(h, pph, 78, 2, 1);
  put(h, pph, 90, 5, 2);
  put(h, pph + 12, 0, 11, 5);
  put(h, pph + 12, 12, 8, trap_id);
  return h;
}

std::vector<uint8_t> packet(const std::vector<uint8_t> &sys, const std::vector<uint8_t> &trailer = {}) {
  std::vector<uint8_t> f(14, 0);
  f[9] = 1;
  f[10] = 2;
  f[11] = 17;
  f.insert(f.end(), sys.begin(), sys.end());
  f.insert(f.end(), trailer.begin(), trailer.end());
  std::vector<uint8_t> eth(14 + 20, 0);
  eth[12] = 0x08;
  eth[14] = 0x45;
  eth[23] = 17;
  f.insert(f.end(), eth.begin(), eth.end());
  f.resize(f.size() + 30, 0);  // payload
  return f;
}

// An entry and what its parse must find, so that a corpus the parser reads otherwise than it was built (and the
// reference parser with it) cannot time another path: the trap code, a second header set, a timestamp taken.
struct corpus_entry {
  const char *name;
  std::vector<uint8_t> frame;
  uint8_t trap;
  bool double_header, timestamp;
};

std::vector<corpus_entry> corpus() {
  const auto inner = headers(200, 0);
  auto dbl = headers(7, 0);
  dbl.insert(dbl.end(), inner.begin(), inner.end());
  return {
      {"trap_ipv4", packet(headers(154, 0)), 154, false, false},
      {"snoop", packet(headers(30, 1)), 30, false, false},
      // Trap 7 keeps the inner set's trap.
      {"double_oam", packet(dbl), 200, true, false},
      {"ase_ts", packet(headers(200, 0, 0x08, {0, 0, 0x12, 0x34, 0x56, 0x02})), 200, false, true},
      {"trailing_ts", packet(headers(18, 0), {0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0}), 18, false, true},
  };
}

// Jericho system headers: FTMH (PPH type 1, or 3 with an OAM-TS), PPH (CPU trap, FHEI size code 1) and a 3-byte
// FHEI.
std::vector<uint8_t> j1_headers(uint32_t trap_id, const std::vector<uint8_t> &oam_ts = {}) {
  std::vector<uint8_t> h(9, 0);
  put(h, 0, 0, 14, 100);
  put(h, 0, 17, 16, 0x123);
  put(h, 0, 45, 2, oam_ts.empty() ? 1 : 3);
  put(h, 0, 48, 20, 0x4abc);
  h.insert(h.end(), oam_ts.begin(), oam_ts.end());
  const size_t pph = h.size();
  h.resize(pph + 7 + 3, 0);
  put(h, pph, 2, 2, 1);
  put(h, pph, 4, 4, 7);
  put(h, pph, 22, 16, 0x55);
  put(h, pph, 38, 18, 0x77);
  put(h, pph + 7, 0, 16, 5);
  put(h, pph + 7, 16, 8, trap_id);
  return h;
}

std::vector<corpus_entry> j1_corpus() {
  // Inner set: an OAM-TS of type 0, subtype 2 (its 4-byte extension follows the inner headers).
  auto dbl = j1_headers(7);
  const auto inner = j1_headers(64, {0x10, 0, 0, 1, 0, 0});
  dbl.insert(dbl.end(), inner.begin(), inner.end());
  dbl.insert(dbl.end(), {0, 0, 0, 0x0C});
  return {
      {"j1_trap_ipv4", packet(j1_headers(64)), 64, false, false},
      {"j1_trailing_ts", packet(j1_headers(18), {0x02, 0x12, 0x34, 0x56, 0x78, 0}), 18, false, true},
      {"j1_double_oam", packet(dbl), 64, true, true},
  };
}

// The corpus of one NPU mode; activate() gives the library that mode's fresh state before a run.
struct world {
  bool native;
  std::vector<corpus_entry> entries;
  std::vector<spp_ctx *> ctxs;
  explicit world(bool native_mode) : native(native_mode), entries(native_mode ? corpus() : j1_corpus()) {
    for (const auto &e : entries) ctxs.push_back(hostos_spp_ctx_new(e.frame.data(), uint32_t(e.frame.size()), 64));
  }
  ~world() {
    for (spp_ctx *c : ctxs) hostos_spp_ctx_free(c);
  }
  int reference(spp_ctx *ctx, dnx_fwd_punt_info *rec) const {
    return native ? punthdr_ref::parse(ctx, rec) : punthdr_ref::parse_j1(ctx, rec, nullptr);
  }
  void activate() const {
    hostos_ctl_reset_all();
    punthdr::reset_state();
    hostos_clock_set_virtual(1);
    hostos_platform_set("native_mode", native ? "1" : "0");
    hostos_syspro_set("helper_get_max_num_npus", 1);
    // The corpus's FTMHs carry no load-balancing extension (the platform's default has one).
    hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", 0);
    hostos_syspro_set("grid_get_inlif_res_pool_bank_20_min", 1000);
    hostos_syspro_set("grid_get_inlif_res_pool_bank_20_max", 1999);
    dnx_fwd_parse_init();
    // Each entry parses, the same way in both parsers and to what it was built to carry, before anything is timed.
    for (size_t i = 0; i < ctxs.size(); i++) {
      dnx_fwd_punt_info a{}, b{};
      ctxs[i]->timestamp = 0;
      const int ra = dnx_fwd_parse_punt_bcm_system_header_iov(ctxs[i], &a, nullptr);
      const corpus_entry &e = entries[i];
      if (a.trap_code != e.trap || (dnx_pi_double_header(&a) != 0) != e.double_header ||
          (ctxs[i]->timestamp != 0) != e.timestamp) {
        std::fprintf(stderr, "corpus entry %s: trap %u, double header %u, timestamp %llu: not what it was built as\n",
                     e.name, a.trap_code, unsigned(dnx_pi_double_header(&a)),
                     static_cast<unsigned long long>(ctxs[i]->timestamp));
        std::abort();
      }
      const int rb = reference(ctxs[i], &b);
      if (ra != 0 || rb != 0 || std::memcmp(&a, &b, sizeof a) != 0) {
        std::fprintf(stderr, "corpus entry %s: parse %d, reference %d, records %s\n", entries[i].name, ra, rb,
                     std::memcmp(&a, &b, sizeof a) == 0 ? "agree" : "differ");
        std::abort();
      }
    }
  }
};

world &the_world() {
  static world w(true);
  return w;
}

world &the_j1_world() {
  static world w(false);
  return w;
}

// Runs body over entry `which` (or all entries for which == corpus size) with allocations counted.
template <class Body>
void run(benchmark::State &state, Body body, world &w = the_world()) {
  w.activate();
  const size_t which = size_t(state.range(0));
  const size_t first = which < w.ctxs.size() ? which : 0;
  const size_t last = which < w.ctxs.size() ? which + 1 : w.ctxs.size();
  g_allocs = 0;
  g_frees = 0;
  g_counting = true;
  for (auto _ : state)
    for (size_t i = first; i < last; i++) body(w.ctxs[i]);
  g_counting = false;
  const double packets = double(last - first);
  state.counters["ns_per_packet"] =
      benchmark::Counter(packets / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(which < w.entries.size() ? w.entries[which].name : "mix");
  if (g_allocs != 0 || g_frees != 0) {
    g_allocated = true;
    state.SkipWithError("allocated during the timed loop");
  }
}

void BM_Parse(benchmark::State &state) {
  run(state, [](spp_ctx *ctx) {
    dnx_fwd_punt_info rec;
    benchmark::DoNotOptimize(dnx_fwd_parse_punt_bcm_system_header_iov(ctx, &rec, nullptr));
    benchmark::DoNotOptimize(rec);
  });
}

void BM_Reference(benchmark::State &state) {
  run(state, [](spp_ctx *ctx) {
    dnx_fwd_punt_info rec;
    benchmark::DoNotOptimize(punthdr_ref::parse(ctx, &rec));
    benchmark::DoNotOptimize(rec);
  });
}

// The floor: the bytes the parse reads (carrier, system headers and the L2 and IP bytes it looks at) copied.
void BM_Memcpy(benchmark::State &state) {
  run(state, [](spp_ctx *ctx) {
    uint8_t buf[128];
    const size_t n = ctx->data_len - 30 < sizeof buf ? ctx->data_len - 30 : sizeof buf;
    benchmark::DoNotOptimize(buf);
    std::memcpy(buf, ctx->data, n);
    benchmark::ClobberMemory();
  });
}

// The Jericho corpus: a trapped IPv4 packet, a trailing OAM timestamp, a double-header OAM packet, and the mix.
void BM_ParseJ1(benchmark::State &state) {
  run(
      state,
      [](spp_ctx *ctx) {
        dnx_fwd_punt_info rec;
        benchmark::DoNotOptimize(dnx_fwd_parse_punt_bcm_system_header_iov(ctx, &rec, nullptr));
        benchmark::DoNotOptimize(rec);
      },
      the_j1_world());
}

void BM_ReferenceJ1(benchmark::State &state) {
  run(
      state,
      [](spp_ctx *ctx) {
        dnx_fwd_punt_info rec;
        benchmark::DoNotOptimize(punthdr_ref::parse_j1(ctx, &rec, nullptr));
        benchmark::DoNotOptimize(rec);
      },
      the_j1_world());
}

BENCHMARK(BM_Parse)->DenseRange(0, 5);
BENCHMARK(BM_ParseJ1)->DenseRange(0, 3);
BENCHMARK(BM_ReferenceJ1)->DenseRange(0, 3);
BENCHMARK(BM_Reference)->DenseRange(0, 5);
BENCHMARK(BM_Memcpy)->DenseRange(0, 5);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_allocated) {
    std::fprintf(stderr, "punthdr_parse: allocations during a timed loop\n");
    return 1;
  }
  return 0;
}
