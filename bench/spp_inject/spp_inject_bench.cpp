// ns per context of the client inject node over 256-context frames of mixed kinds (SPIO to management and PTP,
// NetIO to the NPU with and without an NTP stamp, NetIO to the CPU, management, PTP), beside an empty pass over
// the same frames that only moves each context to its next frame. The plug-in is registered with the host
// stand-in's lookup; each pass hands the node a fresh vector from the host, as the message handler does.
#include <benchmark/benchmark.h>

#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "bench/support/spp_bench_frames.h"
#include "sppplat_internal.h"

namespace {

struct world {
  std::vector<spp_ctx *> ctxs;
  spp_node *node = nullptr;
  spp_node_main *rt = nullptr;

  world() {
    hostos_clock_set_virtual(1);
    if (register_thyself(&hostos_spp_lookup) != 0) std::abort();
    node = hostos_spp_node("client/inject");
    rt = hostos_spp_runtime(0);
    struct kind {
      uint32_t key;
      uint8_t dest, proto, type, ntp;
    };
    const kind mix[] = {{0x02000003, 4, 0, 0, 0}, {0x0200000D, 5, 0, 0, 0}, {0x03000000, 0, 12, 0, 0},
                        {0x03000000, 0, 12, 0, 1}, {0x03000000, 1, 0, 1, 0},  {0x08000000, 0, 0, 0, 0},
                        {0x10000000, 0, 0, 0, 0},  {0x03000000, 0, 7, 0, 1}};
    std::vector<uint8_t> bytes(128, 0x5A);
    for (uint32_t i = 0; i < SPP_FRAME_MAX; i++) {
      const kind &k = mix[i % (sizeof mix / sizeof mix[0])];
      spp_ctx *c = hostos_spp_ctx_new(bytes.data(), uint32_t(bytes.size()), 0);
      c->punt_decode_key = k.key;
      c->dest = k.dest;
      c->proto = k.proto;
      c->type = k.type;
      ctx_set_u8(c, SPP_ITEM_TS_IN_DATA, k.ntp);
      ctx_set_u32(c, SPP_ITEM_TS_OFFSET, 48);
      ctxs.push_back(c);
    }
  }
  // The next frames emptied as their nodes would empty them.
  void drain() { sppbench::drain(node, rt); }

  spp_ctx **frame() {
    spp_ctx **v = hostos_spp_vector_new();
    for (uint32_t i = 0; i < SPP_FRAME_MAX; i++) v[i] = ctxs[i];
    node->pending = v;
    node->pending_count = SPP_FRAME_MAX;
    return v;
  }
};

world &the_world() {
  static world w;
  return w;
}

// What a node does at the least: each context to its next frame, the vector freed and the slot emptied.
int empty_pass(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt) {
  spp_frame &f = rt->frames[node->next[0]];
  for (uint32_t i = 0; i < count; i++) f.ctx[f.count++] = frame[i];
  SPPPLAT_HOST(spp_sf_free)(frame);
  node->pending_count = 0;
  node->pending = SPP_VECTOR_EMPTY;
  return 0;
}

template <class Node>
void run(benchmark::State &state, Node fn) {
  world &w = the_world();
  for (auto _ : state) {
    spp_ctx **v = w.frame();
    benchmark::DoNotOptimize(fn(w.node, v, SPP_FRAME_MAX, w.rt));
    w.drain();
  }
  state.counters["ns_per_ctx"] = benchmark::Counter(double(SPP_FRAME_MAX) / 1e9,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_InjectNode(benchmark::State &state) { run(state, &velkor_spp_inject_node); }
void BM_EmptyPass(benchmark::State &state) { run(state, &empty_pass); }

BENCHMARK(BM_InjectNode);
BENCHMARK(BM_EmptyPass);

}  // namespace

BENCHMARK_MAIN();
