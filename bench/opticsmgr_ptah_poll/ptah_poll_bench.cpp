// The PTAH poll runs per coherent port per library tick. One poll of a present coherent port whose status brings
// no edge is timed against a copy of the 2,152-byte record in the same run; the simulators' share (the alarm
// library and PM engine calls one poll makes, called straight) is timed apart.
#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>

#include "hostos/sim/pm/pm_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "tests/opticsmgr/coherent/coh_rig.h"

namespace {

optest::CohRig &rig() {
  static optest::CohRig *g = [] {
    optest::CohRig *r = &optest::coh_rig();
    r->ports();
    r->rr.coh.optics_pm_enable = 1;
    r->rr.coh.dsp_pm_enable = 1;
    r->status.pm_data_ready = 1;
    r->status.pre_fec_ber = 1e-5f;
    memcpy(r->status.thresholds, r->port->hw_readings, sizeof r->status.thresholds);  // no threshold change
    optics_ptah_poll_cb(optest::kRigOptIfh);  // the stored status and flags settle
    return r;
  }();
  return *g;
}

void BM_RecordCopy(benchmark::State &state) {
  optics_hw_status_alarms src = rig().status, dst{};
  for (auto _ : state) {
    memcpy(&dst, &src, sizeof dst);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RecordCopy);

void BM_PollNoEdges(benchmark::State &state) {
  rig();
  for (auto _ : state) optics_ptah_poll_cb(optest::kRigOptIfh);
}
BENCHMARK(BM_PollNoEdges);

// The library and engine calls of one poll: two bitmap stores and sends, two library bitmap reads, the two
// read-backs, two node searches, the current TCA values and three records.
void BM_SimulatorsShare(benchmark::State &state) {
  rig();
  ptah_bmap b{};
  uint8_t area[PTAH_OPTICS_AREA_SIZE];
  uint8_t rec[PM_FEC_PRIM_SIZE] = {};
  uint8_t vals[PTAH_TCA_VALS_SIZE] = {};
  for (auto _ : state) {
    for (uint32_t ifh : {optest::kRigOptIfh, optest::kRigDspIfh}) {
      ptah_al_store_bmap(ifh, &b, 1);
      ptah_al_send_bmap_counter(ifh);
      ptah_al_get_bmap(ifh, &b, 6);
      ptah_al_get_all_from_ptah(ifh, &b, area, 0, 0, 0, 0);
      benchmark::DoNotOptimize(pm_ui_db_search_node(ifh));
    }
    ptah_al_process_cur_tca_vals(optest::kRigOptIfh, vals);
    pm_ui_set_optics_prim(optest::kRigOptIfh, rec, 1);
    pm_ui_set_otn_prim(optest::kRigDspIfh, rec, 1);
    pm_ui_set_fec_prim(optest::kRigDspIfh, rec, 1);
  }
}
BENCHMARK(BM_SimulatorsShare);

}  // namespace

BENCHMARK_MAIN();
