// The virtual-MAC database's cost: one change (reserve, permit, remove a VRID) on an interface over two NPUs, with
// 10 and with 250 other VRIDs in use on the card (the cost must not grow with them), and one bundle NPU change
// over a full VRID record (255 internal VRIDs in both families and reserved), which walks every internal VRID and
// sends the table's new NPU mask.
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/store_peer.h"

#include "hostos/common/ctl.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "vlanea_internal.h"

namespace {

constexpr uint32_t kNpus = 4;

struct intf {
  uint32_t ifh;
  uint64_t mask;
  fhrp_vrid_rec v4{}, v6{}, rsvd{};
  fhrp_vrid_array array{};
  uint16_t ref_cnt = 0;
  uint8_t is_v4 = 0, is_v6 = 0, prgm = 0, rsvd_changed = 0, array_changed = 0;
  intf(uint32_t h, uint64_t m) : ifh(h), mask(m) {
    for (uint16_t &v : array.cfg_vrid) v = FHRP_VRID_FREE;
  }
  uint32_t apply(uint32_t change, const fhrp_mac_entry &ne, const fhrp_mac_entry &oe) {
    return dnx_eth_ea_fhrp_wrapper(change, &ne, &oe, ifh, mask, &is_v4, &v4, &is_v6, &v6, &prgm, &rsvd,
                                   &rsvd_changed, &array_changed, &array, &ref_cnt);
  }
};

fhrp_mac_entry vrrp4(uint32_t v, uint8_t permit) {
  return {{0x00, 0x00, 0x5E, 0x00, 0x01, static_cast<uint8_t>(v)}, permit};
}
fhrp_mac_entry hsrp2(uint32_t g) {
  return {{0x00, 0x00, 0x0C, 0x9F, static_cast<uint8_t>(0xF0 | (g >> 8)), static_cast<uint8_t>(g)}, 1};
}

// A card of four NPUs with the VRRP contexts as the bind leaves them and the given VRRP scale setting.
void fresh_card(bool scale) {
  hostos_ctl_reset_all();
  dnx_ether_ea_lib_threads_stop();
  hostos_syspro_set("config_get_max_num_npus", kNpus);
  const uint32_t key = 0, on = scale ? 1 : 0;
  hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, 4, "vrrp_scale_enable", 0, &on, 4);
  dnx_ether_ea_ltrace_init();
  dnx_vrrp_ctx.npu_ctx = static_cast<uint8_t *>(std::calloc(kNpus, VLANEA_VRRP_CTX_SIZE));
  dnx_vrrp_ctx.initialised = 1;
  dnx_vrrp_forget();
}

void BM_Change(benchmark::State &state) {
  fresh_card(false);
  const uint32_t in_use = static_cast<uint32_t>(state.range(0));
  intf others(0x100, 0x3), it(0x200, 0x3);
  for (uint32_t v = 1; v <= in_use; v++) others.apply(FHRP_OFF_TO_PERMIT, vrrp4(v, 1), vrrp4(v, 1));
  const fhrp_mac_entry rsvd = vrrp4(0, 0), permit = vrrp4(0, 1);
  for (auto _ : state) {
    uint32_t rc = it.apply(FHRP_OFF_TO_RSVD, rsvd, rsvd);
    rc |= it.apply(FHRP_RSVD_TO_PERMIT, permit, rsvd);
    rc |= it.apply(FHRP_PERMIT_TO_OFF, permit, permit);
    benchmark::DoNotOptimize(rc);
    if (rc != 0) state.SkipWithError("a change was refused");
  }
  state.counters["ns_per_change"] =
      benchmark::Counter(3e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["vrids_in_use"] = in_use;
  dnx_ether_ea_lib_threads_stop();
}
BENCHMARK(BM_Change)->Arg(10)->Arg(250);
// The change's peer: the VRID's record put in a hash map, written and taken out again (its three steps).
void BM_ChangePeer(benchmark::State &state) { lcbench::hash_map_calls(state, lcbench::StoreCalls{1, 1, 1, 0}); }
BENCHMARK(BM_ChangePeer);

void BM_BundleNpuChange(benchmark::State &state) {
  fresh_card(true);
  intf bundle(0x300, 0x1);
  // 255 internal VRIDs: HSRP version 2 groups, each permitted for IPv4 and reserved, the IPv6 record alike.
  for (uint32_t g = 1; g <= 255; g++) {
    bundle.apply(FHRP_OFF_TO_PERMIT, hsrp2(g), hsrp2(g));
    bundle.rsvd.bmap[g >> 3] = static_cast<uint8_t>(bundle.rsvd.bmap[g >> 3] | (1u << (g & 7)));
    bundle.v6.bmap[g >> 3] = static_cast<uint8_t>(bundle.v6.bmap[g >> 3] | (1u << (g & 7)));
  }
  const uint32_t key = bundle.ifh;
  const uint64_t mask = 0x1;
  hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &key, 4, "npu_mask", 0, &mask, 8);
  lcbench::CountStoreCalls count(state, "BM_BundleNpuChange");
  for (auto _ : state) {
    dnx_vrrp_update_bndl(bundle.ifh, 0x3, 0x1, &bundle.v4, &bundle.v6, &bundle.rsvd, &bundle.array);
    dnx_vrrp_update_bndl(bundle.ifh, 0x1, 0x3, &bundle.v4, &bundle.v6, &bundle.rsvd, &bundle.array);
  }
  count.done();
  state.counters["us_per_bundle_change"] =
      benchmark::Counter(2e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (!dnx_vrrp_db_check().empty()) state.SkipWithError("the database lost its invariants");
  dnx_ether_ea_lib_threads_stop();
}
BENCHMARK(BM_BundleNpuChange);
void BM_BundleNpuChangePeer(benchmark::State &state) { lcbench::hash_map_peer(state, "BM_BundleNpuChange"); }
BENCHMARK(BM_BundleNpuChangePeer);

}  // namespace

BENCHMARK_MAIN();
