// The alarm-to-fault mapping runs for every port on every poll. Steady state (no edges) is timed against a copy of
// the 2,152-byte record in the same run; the poll where every row flips is timed with the fault manager stand-in's
// share measured apart (its declarations alone).
#include <benchmark/benchmark.h>

#include <cstring>

#include "hostos/sim/fm/fm_ctl.h"
#include "optics_coherent.h"
#include "optics_faults.h"
#include "tests/opticsmgr/support/one_port_rig.h"

namespace {

struct Records {
  optics_ctx *port = nullptr;
  optics_hw_status_alarms quiet{};
  optics_hw_status_alarms busy{};
};

// A present port with host PM; a quiet record (no source set) and a busy one (every row's source set).
Records &rig() {
  static Records *r = [] {
    auto *g = new Records;
    g->port = optest::one_port_rig().port;
    g->port->state = OPTICS_STATE_PRESENT;
    g->port->is_host_pm_supported = 1;
    g->quiet.lane_count = 4;
    g->quiet.vdm_valid = 1;
    g->busy = g->quiet;
    uint8_t *b = reinterpret_cast<uint8_t *>(&g->busy);
    for (size_t off = offsetof(optics_hw_status_alarms, rx_los); off < offsetof(optics_hw_status_alarms, lane_count);
         off += 4)
      b[off] = 1;
    g->busy.lane_count = 8;
    g->busy.vdm_flags[0] = g->busy.vdm_flags[1] = ~0ull;
    g->busy.aux_alarm_bits = 0x3f;
    g->busy.aux_alarm_flag = 1;
    g->busy.module_alarms = g->busy.opt_alarms = g->busy.ntwk_alarms = ~0u;
    for (uint32_t &w : g->busy.pcs_alarm_bmap) w = 7;
    return g;
  }();
  return *r;
}

void BM_RecordCopy(benchmark::State &state) {
  optics_hw_status_alarms src = rig().busy, dst{};
  for (auto _ : state) {
    memcpy(&dst, &src, sizeof dst);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RecordCopy);

void BM_AlarmUpdateSteady(benchmark::State &state) {
  Records &g = rig();
  optics_pfm_alarm_update(0, 0, 0, &g.quiet, g.port);  // no flag set afterwards: no edge on the quiet record
  for (auto _ : state) benchmark::DoNotOptimize(optics_pfm_alarm_update(0, 0, 0, &g.quiet, g.port));
}
BENCHMARK(BM_AlarmUpdateSteady);

void BM_AlarmUpdateEveryRowFlips(benchmark::State &state) {
  Records &g = rig();
  bool up = false;
  for (auto _ : state) {
    up = !up;
    benchmark::DoNotOptimize(optics_pfm_alarm_update(0, 0, 0, up ? &g.busy : &g.quiet, g.port));
    if ((state.iterations() & 255) == 0) hostos_fm_ctl_reset();  // keep the stand-in's fault set small
  }
  state.counters["declarations_per_poll"] = 265;
}
BENCHMARK(BM_AlarmUpdateEveryRowFlips);

// The stand-in's own share of a flipping poll: 265 declarations straight to the fault manager.
void BM_FaultManagerShare(benchmark::State &state) {
  Records &g = rig();
  (void)g;
  fm_fault_data data;
  morl_eid owner{};
  owner.lead = 1;
  fm_lib_set_owner_comp_object_id(nullptr, &owner);
  const uint32_t id = fm_lib_create_local_fault_id(50, 21);
  bool up = false;
  for (auto _ : state) {
    up = !up;
    for (int i = 0; i < 265; ++i) {
      fm_lib_fault_data_init(&data);
      data.action = up ? FM_FAULT_RAISE : FM_FAULT_CLEAR;
      fm_lib_set_owner_comp_object_id(nullptr, &owner);
      benchmark::DoNotOptimize(fm_lib_fault_declare(nullptr, id, &data));
    }
  }
}
BENCHMARK(BM_FaultManagerShare);

}  // namespace

BENCHMARK_MAIN();
