// The port-mapper resend a new consumer asks for: every port, bundle, sub-interface and BVI of a full card
// (512 ports, 64 bundles, 16,384 sub-interfaces, 256 BVIs; a fraction of it for the CI smoke run) republished through the stand-ins, against a loop that
// copies the same PIDB records into 272-byte records with memcpy and sends them in as many messages.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "vlanea_internal.h"

namespace {

// The card; the CI smoke run divides it (--vlanea_card_divisor=N, read before the benchmark library's flags).
uint32_t g_divisor = 1;
constexpr uint32_t kFullPorts = 512, kFullBundles = 64, kFullBvis = 256;
constexpr uint32_t kSubsPerPort = 24, kSubsPerBundle = 64;  // 12,288 + 4,096 = 16,384 on the full card
uint32_t g_ports = kFullPorts, g_bundles = kFullBundles, g_bvis = kFullBvis;
constexpr uint32_t kNode = 0x01010200;

uint32_t port_ifh(uint32_t i) { return 0x01000000u | (i << 8); }
uint32_t bundle_ifh(uint32_t b) { return 0x02000000u | (b << 8); }
uint32_t bvi_ifh(uint32_t v) { return 0x03000000u | v; }

struct card {
  void *evm = nullptr;
  std::vector<uint32_t> ports, bundles, subs, bvis;
};

// An interface in the interface manager and its PIDB record as the create roads leave it (written whole: the
// stand-in's seed looks the bundle up across the whole table, which a card of this size would pay per interface).
void add(uint32_t ifh, uint16_t type, uint32_t parent, uint32_t bundle, uint8_t npu, uint32_t flags) {
  hostos_im_intf r{};
  r.ifh = ifh;
  r.im_type = type;
  r.parent = parent;
  r.npu = npu;
  r.has_cid = 1;
  r.cid = (static_cast<uint32_t>(npu & 7) << 8) | (ifh >> 8 & 0xff);
  r.local_port_id = r.cid;
  hostos_im_add(&r);
  hostos_pidb_entry e{};
  e.info.ifh = ifh;
  e.info.parent_ifh = parent;
  e.info.bundle_ifh = bundle;
  e.info.intf_type = type;
  e.info.local_port_id = r.local_port_id;
  e.info.npu_mask = 1ull << npu;
  e.info.flags = flags | PIDB_IF_LOCAL | (parent != 0 ? PIDB_IF_SUB : 0);
  dpa_ifinfo_set_sys_port_id(&e.info, ifh & 0x7fff);
  dpa_ifinfo_set_voq(&e.info, ifh & 0x1ffff);
  dpa_ifinfo_set_spa_id(&e.info, bundle != 0 ? ((bundle >> 8) & 0x3ff) + 1 : 0);
  e.l2_lif = 0xffffffff;
  hostos_pidb_put(&e);
}

void l2intf(uint32_t ifh, uint64_t mask) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  dpa_l2intf_set_key(o, ifh);
  dpa_l2intf_set_npu_mask(o, mask);
  dpa_l2intf_create(o);
  dpa_l2intf_dtor(o);
}

void start_producer(card &c) {
  const dpa_port_mapper_producer_info info{"dnx_vlan_ea", c.evm, dnx_vlan_ea_pm_producer_cb, nullptr};
  dpa_port_mapper_producer_init(&info);
}

card &the_card() {
  static card *c = [] {
    auto *k = new card;
    hostos_ctl_reset_all();
    dnx_ether_ea_ltrace_init();
    const uint32_t param = IMC_DB_SELECTOR_AGENT;
    imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx);
    dnx_vlan_ea_plat_conn.nodeid = kNode;
    k->evm = hostos_evm_new("pm_resend_bench");
    for (uint32_t b = 0; b < g_bundles; b++) {
      add(bundle_ifh(b), HOSTOS_IM_TYPE_BUNDLE, 0, bundle_ifh(b), 0, PIDB_IF_L2 | PIDB_IF_BUNDLE);
      l2intf(bundle_ifh(b), 0xff);
      k->bundles.push_back(bundle_ifh(b));
    }
    for (uint32_t i = 0; i < g_ports; i++) {
      const uint32_t b = bundle_ifh(i / (g_ports / g_bundles));
      const auto npu = static_cast<uint8_t>(i % 8);
      add(port_ifh(i), 1, 0, b, npu, PIDB_IF_PHYSICAL | PIDB_IF_MEMBER);
      hostos_im_bundle_add_member(b, port_ifh(i), 3);
      l2intf(port_ifh(i), 1ull << npu);
      k->ports.push_back(port_ifh(i));
      for (uint32_t s = 1; s <= kSubsPerPort; s++) {
        add(port_ifh(i) + s, HOSTOS_IM_TYPE_SUBINTF, port_ifh(i), 0, npu, PIDB_IF_L2);
        l2intf(port_ifh(i) + s, 1ull << npu);
        k->subs.push_back(port_ifh(i) + s);
      }
    }
    for (uint32_t b = 0; b < g_bundles; b++)
      for (uint32_t s = 1; s <= kSubsPerBundle; s++) {
        add(bundle_ifh(b) + s, HOSTOS_IM_TYPE_SUBINTF, bundle_ifh(b), bundle_ifh(b), 0, PIDB_IF_L2 | PIDB_IF_BUNDLE_SUB);
        l2intf(bundle_ifh(b) + s, 0xff);
        k->subs.push_back(bundle_ifh(b) + s);
      }
    for (uint32_t v = 0; v < g_bvis; v++) {
      add(bvi_ifh(v), HOSTOS_IM_TYPE_VIRTUAL, 0, 0, 0, 0);
      k->bvis.push_back(bvi_ifh(v));
    }
    start_producer(*k);
    return k;
  }();
  return *c;
}

// Forgets the captured messages (they would pile up from iteration to iteration).
void forget_captures(card &c) {
  hostos_portmapper_ctl_reset();
  start_producer(c);
}

void BM_resend(benchmark::State &state) {
  card &c = the_card();
  size_t sends = 0, records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_captures(c);
    state.ResumeTiming();
    dnx_vlan_ea_pm_producer_send_specific_npus(0x0007);
    state.PauseTiming();
    sends = hostos_portmapper_sent();
    records = 0;
    for (size_t i = 0; i < sends; i++)
      records += static_cast<size_t>(hostos_portmapper_sent_get(i, nullptr, nullptr, 0)) / PM_PRODUCER_REC_SIZE;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  state.counters["sends"] = static_cast<double>(sends);
  state.counters["records"] = static_cast<double>(records);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_resend)->Unit(benchmark::kMillisecond);

// The peer: the same PIDB records read and copied into records, sent in the same messages (ports, bundles, ports
// as members, each parent's sub-interfaces, BVIs).
void send_copies(const uint32_t *ifhs, size_t n, std::vector<dpa_pm_producer_rec> &buf) {
  buf.resize(n);
  for (size_t i = 0; i < n; i++) {
    dpa_pidb_ifinfo info{};
    dpa_ifh_2_ifinfo(ifhs[i], 0, 0, &info);
    memset(&buf[i], 0, sizeof buf[i]);
    buf[i].oper = 4;
    buf[i].flags = 1;
    memcpy(&buf[i].port_ifh, &info, 32);
    buf[i].sub_ifh = ifhs[i];
  }
  dpa_port_mapper_producer_send(0x0007, static_cast<uint32_t>(n * PM_PRODUCER_REC_SIZE), buf.data());
}

void BM_memcpy_peer(benchmark::State &state) {
  card &c = the_card();
  std::vector<dpa_pm_producer_rec> buf;
  for (auto _ : state) {
    state.PauseTiming();
    forget_captures(c);
    state.ResumeTiming();
    send_copies(c.ports.data(), c.ports.size(), buf);
    send_copies(c.bundles.data(), c.bundles.size(), buf);
    send_copies(c.ports.data(), c.ports.size(), buf);
    for (size_t p = 0; p < c.ports.size(); p++) send_copies(&c.subs[p * kSubsPerPort], kSubsPerPort, buf);
    for (size_t b = 0; b < c.bundles.size(); b++)
      send_copies(&c.subs[g_ports * kSubsPerPort + b * kSubsPerBundle], kSubsPerBundle, buf);
    send_copies(c.bvis.data(), c.bvis.size(), buf);
  }
  const size_t records = 2 * g_ports + g_bundles + c.subs.size() + g_bvis;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  state.counters["sends"] = static_cast<double>(hostos_portmapper_sent());
}
BENCHMARK(BM_memcpy_peer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--vlanea_card_divisor=", 22) == 0)
      g_divisor = static_cast<uint32_t>(strtoul(argv[i] + 22, nullptr, 10));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (g_divisor == 0 || kFullBundles % g_divisor != 0) g_divisor = 1;
  g_ports = kFullPorts / g_divisor;
  g_bundles = kFullBundles / g_divisor;
  g_bvis = kFullBvis / g_divisor;
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("BM_resend", "BM_memcpy_peer", "resend / memcpy-and-send of the same records");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  hostos_npuobj_ctl_restart();  // closes the journal
  return 0;
}
