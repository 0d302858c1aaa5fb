// Create then delete of 1,000 and of 4,000 L2 sub-interfaces over one port, of 16,000 over four ports (a port takes
// at most 4,000 VLAN sub-interfaces here), and of 256 L3 ports, through slots 4 and 6 of the agent's operations
// table on the stand-ins: microseconds per interface, the list sends of each call against one list per object kind
// and list capacity, and the same objects created and deleted one by one in the store for comparison. A batch
// costs round trips per object kind, not per interface; per interface, 16,000 costs what 1,000 does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"

namespace {

constexpr uint32_t kParent = 0x01000100, kPortBase = 0x01100000;
constexpr uint32_t kSubsPerParent = 4000;  // the VLAN ids of one port's sub-interfaces, 1 to 4,000

// The parent of sub-interface i: the first port, then one more port per 4,000.
uint32_t parent_of(uint32_t i) {
  const uint32_t p = i / kSubsPerParent;
  return p == 0 ? kParent : 0x01200100u + (p << 16);
}
constexpr uint32_t kCapacity = 512;  // list capacity set for the run: the bound below is read against it
constexpr uint32_t kMaxTable = 1024;  // table ids of the store are below this

int no_print(uint64_t, const char *, ...) { return 0; }

// The sub-interfaces' parent needs its gport; the L3 ports are bare.
void port(uint32_t ifh, uint8_t unit, uint8_t pp, uint64_t mask, bool with_l2port) {
  vlanea_world::port(ifh, unit, pp, mask, with_l2port, with_l2port ? 0x77 : 0);
}

// One batch as the host hands it over, made once.
struct batch {
  uint32_t type = 0;
  std::vector<uint32_t> ifhs, status;
  std::vector<hostos::ethea::encoded> enc;
  std::vector<const eth_if_plcy_enc_type *> plcys;
  std::vector<eth_ea_idb_h_type> idbs;
  std::vector<eth_ea_pic_list_type> pics;
};

struct world {
  void *evm = nullptr;
  const eth_ea_plat_ops_type *ops = nullptr;
  uint64_t debug_table[16 * 24] = {};
  uint64_t trace_table[4] = {1, 2, 3, 4};
  uint64_t host_conn[4] = {};
  std::map<std::pair<uint32_t, uint32_t>, batch> batches;
};

world &the_world() {
  static world *w = [] {
    auto *k = new world;
    hostos_ctl_reset_all();
    dnx_ether_ea_ltrace_init();
    const uint32_t param = IMC_DB_SELECTOR_AGENT;
    imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx);
    k->evm = hostos_evm_new("vlanea_create_delete_bench");
    const dpa_port_mapper_producer_info info{"dnx_vlan_ea", k->evm, dnx_vlan_ea_pm_producer_cb, nullptr};
    dpa_port_mapper_producer_init(&info);
    eth_ea_plat_lib_init_7(no_print, k->debug_table, k->trace_table, k->host_conn, &k->ops);
    vlanea::fwd_connected().store(1);
    hostos_npuobj_ctl_set_batch_capacity(kCapacity);
    port(kParent, 1, 1, 0x2, true);
    return k;
  }();
  return *w;
}

batch &batch_of(uint32_t type, uint32_t n) {
  world &w = the_world();
  auto [it, fresh] = w.batches.try_emplace({type, n});
  batch &b = it->second;
  if (!fresh) return b;
  b.type = type;
  for (uint32_t i = 0; i < n; i++) {
    hostos::ethea::policy_desc d;
    d.valid = 0xefffd & ~0x20u;
    d.intf_type = type;
    uint32_t ifh;
    if (type == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL) {
      const uint32_t parent = parent_of(i);
      if (parent != kParent && i % kSubsPerParent == 0)
        port(parent, 1, static_cast<uint8_t>(1 + i / kSubsPerParent), 0x2, true);
      ifh = parent + 1 + i % kSubsPerParent;  // the smaller batch is the start of the larger one
      hostos_im_intf r{};
      r.ifh = ifh;
      r.parent = parent;
      if (hostos_im_get(ifh, &r) != 0) hostos_im_add(&r);
      d.flags = 0x2;
      d.encap = 1;
      d.tag_count = 1;
      d.outer = {0x8100, static_cast<uint16_t>(1 + i % kSubsPerParent)};
      d.parent = parent;
      d.admin_up = 1;
    } else {
      ifh = kPortBase + (i << 8);
      port(ifh, static_cast<uint8_t>(i % 2), static_cast<uint8_t>(i % 250), 1ull << (i % 2), false);
      d.tunnel_etype = 0x8100;
    }
    b.ifhs.push_back(ifh);
    b.enc.push_back(hostos::ethea::encode(d));
    eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh);
    b.idbs.push_back(idb != nullptr ? idb : hostos_ethea_db_add(ifh, type, nullptr));
  }
  for (const auto &e : b.enc) b.plcys.push_back(e.policy());
  b.status.assign(n, 0);
  b.pics.assign(n, eth_ea_pic_list_type{0, nullptr});
  return b;
}

uint64_t list_sends() { return hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_BATCH_SEND)); }

// Tables that had objects put on a list since their counts were read into `before`.
uint32_t kinds_since(const std::vector<uint64_t> &before) {
  uint32_t k = 0;
  for (uint32_t t = 1; t < kMaxTable; t++)
    if (hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_BATCH_ENQ)) > before[t]) k++;
  return k;
}
std::vector<uint64_t> enq_counts() {
  std::vector<uint64_t> v(kMaxTable, 0);
  for (uint32_t t = 1; t < kMaxTable; t++) v[t] = hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(t, HOSTOS_NPUOBJ_BATCH_ENQ));
  return v;
}

// One slot call: its list sends against kinds x lists of capacity.
struct sends {
  uint64_t made = 0, bound = 0;
};

uint32_t call(world &w, batch &b, bool create, sends &s) {
  const auto before = enq_counts();
  const uint64_t sends0 = list_sends();
  uint32_t ok = 0;
  const auto n = static_cast<uint32_t>(b.ifhs.size());
  const uint32_t rc =
      create ? w.ops->policy_create(&dnx_vlan_ea_plat_conn, b.type, n, b.status.data(), &ok, b.ifhs.data(),
                                    b.idbs.data(), b.plcys.data(), nullptr, nullptr, 0, b.pics.data(), nullptr,
                                    nullptr, nullptr)
             : w.ops->policy_delete(&dnx_vlan_ea_plat_conn, b.type, n, b.status.data(), &ok, b.ifhs.data(),
                                    b.idbs.data(), b.plcys.data(), nullptr, nullptr, 0);
  s.made += list_sends() - sends0;
  s.bound += static_cast<uint64_t>(kinds_since(before)) * ((n + kCapacity - 1) / kCapacity);
  for (auto &p : b.pics) {
    free(p.pics);
    p = {0, nullptr};
  }
  if (rc == 0 && ok != n)
    for (uint32_t i = 0; i < n; i++)
      if (b.status[i] != 0) return b.status[i];
  return rc;
}

void BM_create_delete(benchmark::State &state, uint32_t type) {
  world &w = the_world();
  batch &b = batch_of(type, static_cast<uint32_t>(state.range(0)));
  sends s;
  for (auto _ : state) {
    s = {};
    const uint32_t crc = call(w, b, true, s);
    const uint32_t drc = crc == 0 ? call(w, b, false, s) : 0;
    if (crc != 0 || drc != 0) {
      const std::string what = std::string(crc != 0 ? "create" : "delete") + " failed: " +
                               std::to_string(crc != 0 ? crc : drc);
      state.SkipWithError(what.c_str());
      break;
    }
  }
  const double n = static_cast<double>(b.ifhs.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.ifhs.size()));
  state.counters["time_per_intf"] = benchmark::Counter(
      n * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["list_sends"] = static_cast<double>(s.made);
  state.counters["send_bound"] = static_cast<double>(s.bound);
}
void BM_subif_create_delete(benchmark::State &state) { BM_create_delete(state, ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL); }
void BM_port_create_delete(benchmark::State &state) { BM_create_delete(state, ETHER_INTF_TYPE_PHYSICAL); }
BENCHMARK(BM_subif_create_delete)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_port_create_delete)->Arg(256)->Unit(benchmark::kMillisecond);

// The peer: the sub-interfaces' l2intf objects created and deleted one call at a time in the store.
void BM_store_one_by_one(benchmark::State &state) {
  the_world();
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; i++) {
      dpa_l2intf *o = dpa_l2intf_ctor();
      dpa_l2intf_set_key(o, 0x03000000u + i);
      dpa_l2intf_set_parent_intf(o, kParent);
      dpa_l2intf_set_npu_mask(o, 0x2);
      dpa_l2intf_create(o);
      dpa_l2intf_dtor(o);
    }
    for (uint32_t i = 0; i < n; i++) {
      dpa_l2intf *o = dpa_l2intf_ctor();
      dpa_l2intf_set_key(o, 0x03000000u + i);
      dpa_l2intf_delete(o);
      dpa_l2intf_dtor(o);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["time_per_intf"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_store_one_by_one)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Prints the scaling and the comparison once every benchmark ran.
class Reporter : public lcbench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    // 1.00 is linear: four times the interfaces in four times the time.
    ratio("BM_subif_create_delete/4000", "BM_subif_create_delete/1000", "4000 / 1000 sub-interfaces, per interface",
          4.0);
    ratio("BM_subif_create_delete/16000", "BM_subif_create_delete/1000",
          "16000 / 1000 sub-interfaces, per interface", 16.0);
    ratio("BM_subif_create_delete/4000", "BM_store_one_by_one/4000", "slots / one by one in the store, 4000", 1.0);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  hostos_npuobj_ctl_restart();  // closes the journal
  return 0;
}
