// Our share of a flash compare and of flash progress: optics_fpd_image_compare of a 32 MiB region against the
// simulated flash (the read through the platform's read operation, then the compare) beside a plain memcmp of the
// same buffers in the same run, and the cost of one progress callback (one progress message to a client each).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fuzz/opticsmgr_fpd_rig.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"

namespace {

constexpr uint32_t kRegion = 32u << 20;

struct Rig {
  std::vector<uint8_t> image;
  flash_cb *cb = nullptr;
};

Rig &rig() {
  static Rig *r = [] {
    auto *g = new Rig;
    fpdfuzz::fresh();
    hostos_card_fpd_set_chip(0, 0x20, 0xba, 26, 0x1c, 0x1c);  // 64 MiB
    hostos_card_fpd_set_region(0, "MIFPGA", 0, kRegion);
    hostos_card_fpd_set_word(0, HOSTOS_CARD_FPD_W_CHUNK, 1u << 20);
    uint8_t *flash = hostos_card_fpd_flash(0, nullptr);
    g->image.resize(kRegion);
    for (uint32_t i = 0; i < kRegion; ++i) g->image[i] = flash[i] = (uint8_t)(i * 13);
    g->cb = optics_fpga_inst_get(1, 0);
    memset(g->cb, 0, sizeof *g->cb);
    g->cb->dev = 0;
    g->cb->slot = 1;
    static optics_pd_flash_region region{"MIFPGA", 0, 0, kRegion};
    g->cb->region = &region;
    g->cb->flags = OPTICS_FLASH_FLAG_QUIET;
    return g;
  }();
  return *r;
}

void BM_ImageCompare(benchmark::State &state) {
  Rig &r = rig();
  char err[OPTICS_FPD_ERR_SIZE];
  for (auto _ : state) benchmark::DoNotOptimize(optics_fpd_image_compare(r.cb, kRegion, r.image.data(), err));
  state.SetBytesProcessed((int64_t)state.iterations() * kRegion);
}
BENCHMARK(BM_ImageCompare)->Unit(benchmark::kMillisecond);

void BM_Memcmp(benchmark::State &state) {
  Rig &r = rig();
  const uint8_t *flash = hostos_card_fpd_flash(0, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(memcmp(flash, r.image.data(), kRegion));
  state.SetBytesProcessed((int64_t)state.iterations() * kRegion);
}
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond);

// One callback of a verbose request-server operation: percent, trace and one progress message.
void BM_ProgressCallback(benchmark::State &state) {
  Rig &r = rig();
  flash_cb cb = *r.cb;
  cb.flags = OPTICS_FLASH_FLAG_VERBOSE;
  cb.client = reinterpret_cast<void *>(1);
  // The reply path is called for every message but keeps none (a capture per call would grow without bound).
  hostos_optics_srv_ctl_server_fail(HOSTOS_OPTICS_SRV_SOP_SEND, HOSTOS_CTL_ANY, 1, 0, HOSTOS_CTL_UNTIL_CLEARED);
  uint32_t done = 0;
  for (auto _ : state) {
    done = done % 1000 + 1;
    optics_fpd_flash_progress_cb(&cb, 0, done, 1001);
  }
  state.counters["messages"] = (double)hostos_optics_srv_ctl_server_calls(HOSTOS_OPTICS_SRV_SOP_SEND);
  hostos_optics_srv_ctl_server_fail(HOSTOS_OPTICS_SRV_SOP_SEND, HOSTOS_CTL_ANY, 1, 0, 0);
}
BENCHMARK(BM_ProgressCallback);

}  // namespace

BENCHMARK_MAIN();
