// One module insertion plus its removal on one port of the simulated card (no client registered, the interface
// manager answering at once), and the simulated platform's calls of such a cycle alone, so that the share of the
// cycle spent inside the platform layer can be read off the two; and a 36-item breakout commit through the
// configuration database stand-in, from the commit to its completion's resume.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hostos/platform/platform.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_config.h"
#include "optics_events.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 36;
constexpr uint32_t kPort = 1;

void BM_InsertRemove(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  optics_ctx *p = g.port(0, kPort);
  p->state = OPTICS_STATE_NO_MODULE;
  p->ifhandles[0] = 0x110;
  p->ifh_count = 1;
  for (auto _ : state) {
    optics_module_oir_process(0, 0, kPort, 1, OPTICS_OIR_REGULAR, 0, 0);
    optics_module_oir_process(0, 0, kPort, 0, OPTICS_OIR_REGULAR, 0, 0);
    g.run();
    state.PauseTiming();
    hostos_im_sends_clear();
    hostos_card_log_clear();
    state.ResumeTiming();
  }
  state.counters["ns_per_cycle"] = benchmark::Counter((double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertRemove);

// The platform operations one cycle makes, called straight: reset, init, type, hardware info, default speed,
// speed (twice), presence, AN and port-mode config at insertion; delete at removal.
void BM_PlatformCallsOfACycle(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  optics_ctx *p = g.port(0, kPort);
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(0, 3);
  uint32_t type = 0, ext = 0, unknown = 0, speed = 0;
  char name[OPTICS_TYPE_STR_SIZE];
  uint64_t presence[3];
  for (auto _ : state) {
    optics_pd_port_op_reset(p->pd_port_ops)(key, kPort, 0);
    optics_pd_port_op_port_init(p->pd_port_ops)(key, kPort, p->an_info);
    optics_pd_port_op_get_optics_type(p->pd_port_ops)(key, kPort, &type, name, sizeof name - 1, &ext, &unknown);
    optics_pd_port_op_get_hw_info(p->pd_port_ops)(key, kPort, p->hw_info, p->hw_info2, 0);
    optics_pd_port_op_get_default_speed(p->pd_port_ops)(key, kPort, &speed);
    optics_pd_port_op_get_optics_speed(p->pd_port_ops)(key, kPort, &speed);
    optics_pd_port_op_get_optics_speed(p->pd_port_ops)(key, kPort, &speed);
    optics_pd_ctrl_op_presence_get(p->controller->pd_ctrl_ops)(key, 0, presence);
    optics_pd_port_op_get_autoneg(p->pd_port_ops)(key, kPort, p->an_info);
    optics_pd_port_op_port_mode_config(p->pd_port_ops)(key, kPort, 0, p->controller->card);
    optics_pd_port_op_port_uninit(p->pd_port_ops)(key, kPort);
    state.PauseTiming();
    hostos_card_log_clear();
    state.ResumeTiming();
  }
  state.counters["ns_per_cycle"] = benchmark::Counter((double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlatformCallsOfACycle);

// Every port of the card split 4x25 in one commit: 36 verifies and applies, one bulk create at the last item, its
// completion and the resume; the ports are made whole again outside the timing.
void BM_BreakoutCommit36(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_card_ctx &card = ctx->card[0];
  card.nodeid = nodeid_create(0, 3, 0);
  card.controller[0].init_done = 1;
  ctx->instance_valid = 0;
  ctx->initialized = 1;
  hostos_sysdb_ctl_reset();
  ctx->sysdb_if_bind = nullptr;
  card.quad_bind = card.flex_bind = nullptr;
  if (optics_sysdb_cfg_init(g.evm) != 0) abort();
  g.run();
  std::vector<std::string> paths;
  for (uint32_t q = 0; q < kPorts; ++q)
    paths.push_back("/cfg/if/act/Optics0_3_0_" + std::to_string(q) + "/Breakout/breakout");
  std::vector<hostos_sysdb_commit_item> items(kPorts);
  for (uint32_t q = 0; q < kPorts; ++q) {
    items[q].path = paths[q].c_str();
    items[q].event = SYSDB_EVENT_SET;
    items[q].new_v = hostos_sysdb_val{SYSDB_DATATYPE_STRING, "4x25", 4};
  }
  std::vector<uint8_t> slots(kPorts, 3), ports(kPorts), inst(kPorts, 0);
  for (uint32_t q = 0; q < kPorts; ++q) ports[q] = (uint8_t)q;
  auto whole = [&] {
    g.drain();
    for (uint32_t q = 0; q < kPorts; ++q) {
      optics_ctx *p = g.port(0, q);
      p->bo_type = OPTICS_BO_NONE;
      p->bo_cli_type = 0;
      p->ifhandles[0] = 0x1000 + q;
      p->ifh_count = 1;
      p->breakout_in_progress = 0;
    }
    ctx->breakout_bulk_cfg_in_progress = 0;
    hostos_im_sends_clear();
    hostos_card_log_clear();
  };
  whole();
  uint64_t done = 0;
  for (auto _ : state) {
    const uint64_t id = hostos_sysdb_ctl_commit(items.data(), items.size());
    g.run();
    optics_op_processing_done(slots.data(), ports.data(), inst.data(), (int32_t)kPorts, 1, 1);
    g.run();
    hostos_sysdb_commit_info info{};
    if (hostos_sysdb_ctl_commit_info(id, &info) == 0 && info.state == HOSTOS_SYSDB_COMMIT_DONE) ++done;
    state.PauseTiming();
    whole();
    state.ResumeTiming();
  }
  if (done != static_cast<uint64_t>(state.iterations())) state.SkipWithError("a commit did not complete");
  state.counters["ns_per_commit"] = benchmark::Counter((double)state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_item"] = benchmark::Counter((double)state.iterations() * kPorts,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BreakoutCommit36);

}  // namespace

BENCHMARK_MAIN();
