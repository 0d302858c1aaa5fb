// One tick of the PFC watchdog's poll over 256 valid ports with drop records of 16 nodes each, against the object
// store: every port's two 16 x 72-byte arrays built and written to its NPU statistics object. Reported per port
// and as a share of the 100 ms period (the aim is at most 10%), beside a plain loop that builds the same arrays
// and stores them in a std::unordered_map keyed like the object.
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_pfcwd.h"

namespace {

constexpr uint32_t kPorts = QOSEA_PFCWD_MAX_INTFS;
constexpr uint32_t ifh_of(uint32_t i) { return 0x01000000u | (i << 8) | i; }

struct Rig {
  void *evm = nullptr;
  bool ok = false;
  Rig() {
    hostos_ctl_reset_all();  // the stand-ins as a fresh platform has them (the configuration client library present)
    hostos_clock_set_virtual(1);
    const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
    if (hostos_platform_set("board_type", board.c_str()) != 0 || hostos_qosclient_ctl_use_profile("8p") != 0) return;
    imc_conn *conn = nullptr;
    imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
    if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return;
    oper_ctx.caps_chan = conn;
    evm = hostos_evm_new("pfcwd_bench");
    bool table = false;
    if (qosea_pfcwd_setup(&oper_ctx, evm, &table) != 0 || !table || qosea_pfcwd_attach(evm, &oper_ctx) != 0) return;
    for (uint32_t i = 0; i < kPorts; ++i) {
      hostos_im_intf row{};
      row.ifh = ifh_of(i);
      snprintf(row.name, sizeof row.name, "HundredGigE0_0_%u_%u", i / 64, i % 64);
      row.im_type = 1;
      row.npu = 1;
      row.has_cid = 1;
      row.cid = (1u << 8) | i;
      if (hostos_im_add(&row) != 0 || hostos_im_set_pic(row.ifh, 0x10) != 0) return;
      char name[65] = {};
      snprintf(name, sizeof name, "%s", row.name);
      const uint8_t pfc = 1;
      const uint32_t cfg = 2;
      const uint32_t ifh = row.ifh;
      hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "intf_name", 0, name, sizeof name);
      hostos_npuobj_ctl_put(DPA_TABLE_ID_L1PORT, &ifh, 4, "pfc", 0, &pfc, 1);
      hostos_npuobj_ctl_put(DPA_TABLE_ID_PFC_WATCHDOG, &ifh, 4, "intf_cfg", 0, &cfg, 4);
      dpa_qosea_pfcwd_send_msg(ifh, 0, 1, 0);
    }
    hostos_evm_run_until_idle(evm);
    if (oper_ctx.pfcwd_info->count != kPorts) return;
    for (uint32_t i = 0; i < kPorts; ++i) {
      pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
      if (e.valid != 1) return;
      e.node_drop_count = QOSEA_PFCWD_MAX_NODES;
      for (uint32_t n = 0; n < QOSEA_PFCWD_MAX_NODES; ++n) {
        e.node_drops[n].node = n + 1;
        for (uint32_t c = 0; c < QOSEA_PFC_TCS; ++c) e.node_drops[n].drops[c] = 1000 * n + c;
      }
    }
    hostos_clock_advance_ms(30000);  // the first tick creates every object
    hostos_evm_run_until_idle(evm);
    ok = true;
  }
};

Rig &rig() {
  static Rig *r = new Rig;
  return *r;
}

void per_port_counters(benchmark::State &st) {
  st.counters["per_port"] =
      benchmark::Counter(kPorts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  st.counters["share_of_100ms"] =
      benchmark::Counter(0.1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PfcwdTick(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError("rig set-up failed");
    return;
  }
  for (auto _ : st) {
    hostos_clock_advance_ms(100);
    hostos_evm_run_until_idle(r.evm);
  }
  per_port_counters(st);
}
BENCHMARK(BM_PfcwdTick)->Unit(benchmark::kMicrosecond);

// The same two arrays per port, built from the same records and stored in a map keyed like the object.
void BM_PlainLoopUnorderedMap(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError("rig set-up failed");
    return;
  }
  using arrays = std::pair<std::array<dpa_qosea_distrib_pfc_drop_st, 16>, std::array<dpa_qosea_distrib_pfc_drop_st, 16>>;
  std::unordered_map<uint64_t, arrays> store;
  for (auto _ : st) {
    for (uint32_t i = 0; i < kPorts; ++i) {
      const pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
      arrays a{};
      for (uint32_t n = 0; n < e.node_drop_count; ++n) {
        const dpa_qosea_pfc_node_drop_st &d = e.node_drops[n];
        a.first[n].ifh = d.node;
        a.second[n].ifh = d.node;
        for (uint32_t c = 0; c < QOSEA_PFC_TCS; ++c) {
          a.first[n].taildrop[c] = d.drops[c] - d.last_cleared[c];
          a.second[n].taildrop[c] = d.last_cleared[c];
        }
      }
      store[(static_cast<uint64_t>(e.npu) << 32) | e.ifh] = a;
    }
    benchmark::DoNotOptimize(store);
  }
  per_port_counters(st);
}
BENCHMARK(BM_PlainLoopUnorderedMap)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("BM_PfcwdTick", "BM_PlainLoopUnorderedMap", "tick / plain loop");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
