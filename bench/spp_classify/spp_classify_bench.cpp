// ns per packet of the classify node over 256-packet frames of a fixed corpus (trapped IPv4 to NetIO, ARP to the
// CoPP sampler, an SPIO LACP packet, a CFM packet, a CPU-header packet with the IM connection bound, a management
// PTP frame), beside a baseline node that only copies each packet's first 64 bytes beside its context, counts it
// and passes it on; and CPU-header packets while the interface manager refuses the bind (each retries it).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "bench/support/spp_bench_frames.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "punt_frames.h"
#include "sppplat_internal.h"

extern "C" int velkor_spp_classify_node(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt);

namespace {

using punthdr_test::j2_frame;

// Builds one trapped packet: the carrier and trap fields go into the frame, and an IPv4 packet
// with the given inner EtherType follows. With `trailer`, nine zero bytes are put in front of that
// inner packet, so it starts nine bytes later.
std::vector<uint8_t> trapped(uint32_t trap, uint32_t q, uint16_t type, bool trailer) {
  j2_frame f;
  f.carrier_type = 0x876E;
  f.trap_id = trap;
  f.qualifier = q;
  f.after = punthdr_test::eth_ipv4(type);
  if (trailer) f.after.insert(f.after.begin(), 9, 0);
  return f.build();
}

std::vector<uint8_t> cpu_header(uint16_t reason) {
  // 118 bytes in all: 14 of Ethernet header, 64 of CPU header and 40 of payload, zero wherever
  // nothing is written below.
  std::vector<uint8_t> b(14 + 64 + 40, 0);
  b[12] = 0x87;
  b[13] = 0x6E;
  const uint8_t mark[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};
  std::memcpy(b.data() + 14, mark, 8);
  // The reason is stored high byte first: 130 (0x0082) gives 0x00 then 0x82.
  b[14 + 24] = uint8_t(reason >> 8);
  b[14 + 25] = uint8_t(reason);
  b[14 + 30] = 0x10;  // input handle 0x1000
  return b;
}

struct world {
  std::vector<spp_ctx *> mixed, cpu;
  // One 64-byte slot per frame position, allocated up front so that the baseline's timed loop does
  // no allocation.
  std::vector<std::array<uint8_t, 64>> copies = std::vector<std::array<uint8_t, 64>>(SPP_FRAME_MAX);
  spp_ctx *frame[SPP_FRAME_MAX] = {};
  spp_node *node = nullptr;
  spp_node_main *rt = nullptr;

  world() {
    hostos_clock_set_virtual(1);
    hostos_platform_set("native_mode", "1");
    for (const char *k : {"config_get_udh_hdr_support", "config_get_ftmh_lb_ext_hdr_enabled",
                          "config_get_ftmh_stacking_hdr_enabled", "config_get_ftmh_dsp_ext_hdr_enabled"})
      hostos_syspro_set(k, 0);
    if (register_thyself(&hostos_spp_lookup) != 0) std::abort();
    node = hostos_spp_node("velkor/classify");
    rt = hostos_spp_runtime(0);
    // Two punt entries that differ only in the interface part of the key, 0x55 and 0, and give the
    // same handle 0x2000.
    for (uint16_t rif : {uint16_t{0x55}, uint16_t{0}}) {
      dpa_pmdb_punt_entry e{};
      e.key = dpa_pmdb_punt_key{2, 0x123, 0x77, rif, 0};
      e.result.ifh_a = 0x2000;
      hostos_portmapper_punt_add(&e);
    }
    // At 60 bytes this frame is shorter than the 64 bytes the baseline copies at most.
    std::vector<uint8_t> ptp(60, 0);
    const uint8_t dst[6] = {0x01, 0x1B, 0x19, 0, 0, 0};
    std::memcpy(ptp.data(), dst, 6);
    ptp[12] = 0x88;
    ptp[13] = 0xF7;
    const std::vector<uint8_t> corpus[] = {trapped(27, 5, 0x0800, true), trapped(15, 5, 0x0806, true),
                                           trapped(4, 3, 0x8809, true),  trapped(200, 5, 0x8902, false),
                                           cpu_header(130),              ptp};
    // The six packets repeat in order, so 256 contexts hold 43 each of the first four and 42 each
    // of the last two.
    for (uint32_t i = 0; i < SPP_FRAME_MAX; i++) {
      const auto &b = corpus[i % 6];
      // Contexts are made once and reused by every pass, so whatever a node writes into them is
      // still there on the next one.
      spp_ctx *c = hostos_spp_ctx_new(b.data(), uint32_t(b.size()), 64);
      // Index 5 is the PTP frame; its kind is set on the context, apart from its bytes.
      if (i % 6 == 5) c->kind = SPP_CTX_KIND_MGMT_PTP;
      mixed.push_back(c);
      const auto h = cpu_header(130);
      cpu.push_back(hostos_spp_ctx_new(h.data(), uint32_t(h.size()), 64));
    }
  }
  void drain() { sppbench::drain(node, rt); }

};

// Built on the first call, which each benchmark makes before its timed loop, then shared by all of
// them along with its node and runtime.
world &the_world() {
  static world w;
  return w;
}

// The least a classifying node does: the header bytes copied, the packet counted and passed on.
int baseline(spp_node *node, spp_ctx **frame, uint32_t count, spp_node_main *rt) {
  world &w = the_world();
  // Appends at f.count, so the frame must be drained between passes or the count would keep
  // growing.
  spp_frame &f = rt->frames[node->next[0]];
  for (uint32_t i = 0; i < count; i++) {
    spp_ctx *c = frame[i];
    std::memcpy(w.copies[i].data(), c->data, c->data_len < 64 ? c->data_len : 64);
    node->counters[0]++;
    f.ctx[f.count++] = c;
  }
  return 0;
}

template <class Node>
void run(benchmark::State &state, Node fn, const std::vector<spp_ctx *> &ctxs) {
  world &w = the_world();
  for (auto _ : state) {
    // The refill and the drain are timed too, equally for each node measured, so they add the same
    // work to the baseline.
    std::copy(ctxs.begin(), ctxs.end(), w.frame);
    benchmark::DoNotOptimize(fn(w.node, w.frame, SPP_FRAME_MAX, w.rt));
    w.drain();
  }
  // The rate is 256/1e9 per pass over seconds, then inverted: a pass of 5,120 ns gives 0.05, shown
  // as 20 ns per packet.
  state.counters["ns_per_packet"] = benchmark::Counter(double(SPP_FRAME_MAX) / 1e9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ClassifyNode(benchmark::State &state) { run(state, &velkor_spp_classify_node, the_world().mixed); }
void BM_Baseline(benchmark::State &state) { run(state, &baseline, the_world().mixed); }
void BM_CpuHeaderBindFailing(benchmark::State &state) {
  world &w = the_world();
  hostos_im_ctl_fail(HOSTOS_IM_CALL_SERVER_BIND, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED);
  // Drops a connection an earlier benchmark may have bound; with it in place the refused bind
  // would not be met.
  p_gen_ctx->im_conn = nullptr;
  run(state, &velkor_spp_classify_node, w.cpu);
}
void BM_CpuHeaderBound(benchmark::State &state) {
  world &w = the_world();
  hostos_im_ctl_fail(HOSTOS_IM_CALL_SERVER_BIND, HOSTOS_CTL_ANY, 5, 0, 0);
  run(state, &velkor_spp_classify_node, w.cpu);
}

// Run in this order by default, so the refused bind and the dropped connection come after the
// benchmarks that want a working one.
BENCHMARK(BM_ClassifyNode);
BENCHMARK(BM_Baseline);
BENCHMARK(BM_CpuHeaderBound);
BENCHMARK(BM_CpuHeaderBindFailing);

}  // namespace
BENCHMARK_MAIN();
