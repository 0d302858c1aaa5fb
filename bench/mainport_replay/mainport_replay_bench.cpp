// The main-port agent loaded by the host stand-in on a card of eight ports, 512 interfaces on them. A replay (start
// with a tree of the 512 the PIDB lists, the host's 512 tolerant creates, an end that sweeps nothing) against 512
// creates of the same interfaces with no replay tree, in the same run: the ratio is what the tree lookup and the
// take-over of existing objects cost a create.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/vether/vether_ctl.h"

namespace {

constexpr uint32_t kInterfaces = 512;
constexpr uint32_t kPorts = 8;
constexpr uint32_t kBatch = 16;

std::vector<hostos_ethea_mp_intf> &interfaces() {
  static std::vector<hostos_ethea_mp_intf> v;
  return v;
}

// The NPU's statistics object of each interface, which the statistics library reads its handle from (a delete
// takes it away).
void put_stats_objects() {
  for (const auto &in : interfaces()) {
    const uint64_t stats_key = in.ifh | uint64_t{30} << 32;
    const uint8_t npu = 0;
    hostos_npuobj_ctl_put(444, &stats_key, 8, "npu_id", 0, &npu, 1);
  }
}

// The card, the agent and the interfaces the interface manager knows; false when any of it fails.
bool world() {
  hostos_ethea_unload(0);
  hostos_ctl_reset_all();
  hostos_optics_dispatch_set_instance(0, 1);
  for (uint16_t p = 0; p < kPorts; p++) {
    hostos_platform_set_nif(0, p, p);
    uint8_t props[192] = {};
    props[0] = 0x11;
    props[8] = 1;
    hostos_optics_dispatch_set_props(p, 0, props);
  }
  if (hostos_platform_set("issu_role", "0") != 0) return false;
  if (hostos_ethea_load(MAINPORTEA_PATH, 0) != 0 || hostos_ethea_mp_init(nullptr, 0) != 0) return false;
  auto &v = interfaces();
  v.clear();
  for (uint32_t i = 0; i < kInterfaces; i++) {
    hostos_ethea_mp_intf in{};
    in.ifh = 0x100000 + i * 0x10;
    std::snprintf(in.name, sizeof in.name, "HundredGigE0_0_0_%u", i % kPorts);
    in.settings.admin_up = 1;
    in.settings.speed = 100000;
    in.settings.mtu = 1514;
    hostos_im_intf im{};
    im.ifh = in.ifh;
    std::snprintf(im.name, sizeof im.name, "%s", in.name);
    if (hostos_im_add(&im) != 0) return false;
    v.push_back(in);
  }
  put_stats_objects();
  return true;
}

// The host's work queued so far, run to its end.
void settle() {
  for (int i = 0; i < 4; i++) hostos_ethea_on_host([](void *) {}, nullptr);
}

// Every interface created; with learn, the interface manager then knows each one's connection id (its local port),
// which a delete needs to find the port object.
bool create_all(bool learn = false) {
  auto &v = interfaces();
  std::vector<hostos_ethea_mp_result> out(kBatch);
  for (uint32_t at = 0; at < kInterfaces; at += kBatch) {
    if (hostos_ethea_mp_create(&v[at], kBatch, 0, out.data()) != 0) return false;
    for (uint32_t i = 0; i < kBatch; i++) {
      if (out[i].status != 0) return false;
      if (!learn) continue;
      hostos_im_intf im{};
      if (hostos_im_get(v[at + i].ifh, &im) != 0) return false;
      im.has_cid = 1;
      im.cid = out[i].local_port;
      hostos_im_remove(im.ifh);
      if (hostos_im_add(&im) != 0) return false;
    }
  }
  return true;
}

void delete_all() {
  auto &v = interfaces();
  for (uint32_t at = 0; at < kInterfaces; at += kBatch) hostos_ethea_mp_delete(&v[at], kBatch, 0);
}

void BM_PlainCreates(benchmark::State &state) {
  if (!world() || !create_all(true)) return state.SkipWithError("no world");
  delete_all();
  put_stats_objects();
  for (auto _ : state) {
    if (!create_all()) return state.SkipWithError("a create failed");
    state.PauseTiming();
    delete_all();
    put_stats_objects();
    state.ResumeTiming();
  }
  state.counters["creates"] = kInterfaces;
}
// The work runs on the host thread: wall time is the figure.
BENCHMARK(BM_PlainCreates)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayCreates(benchmark::State &state) {
  if (!world() || !create_all(true)) return state.SkipWithError("no world");
  const uint64_t deletes = hostos_vether_ctl_calls(HOSTOS_VETHER_OP_DELETE);
  for (auto _ : state) {
    if (hostos_vether_request_replay() != 0) return state.SkipWithError("no replay callback");
    settle();
  }
  std::vector<hostos_ethea_mp_result> results(kInterfaces);
  const size_t made = hostos_ethea_mp_replay_results(results.data(), results.size());
  if (made < kInterfaces || hostos_vether_ctl_calls(HOSTOS_VETHER_OP_DELETE) != deletes)
    return state.SkipWithError("the replay did not re-create every interface, or swept one");
  state.counters["creates"] = kInterfaces;
}
BENCHMARK(BM_ReplayCreates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
