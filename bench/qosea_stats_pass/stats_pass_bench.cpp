// The statistics pass on the stand-ins, with policies attached through the agent's own attach:
// - BM_UpdateEgress8 / BM_ReadsEgress8: the data-rate update of interfaces carrying an eight-class egress queuing
//   policy, against a loop doing only the stand-in reads that update does for the same interfaces;
// - BM_UpdateIngress3 / BM_ReadsIngress3: the same for a three-class ingress policing policy;
//   (the two ratios are printed at the end: what the update adds to the reads it needs);
// - BM_MainWaitDuringPass: a pass over 10,000 interfaces on its own thread while the event thread takes the NPU
//   mutex every 1,000 interfaces; the longest wait the event thread saw against the mean time of one interface;
// - BM_RequestWaitDuringPass/n: a pass over n interfaces (64, 1,024, 4,096) while the event thread serves the
//   interface manager's statistics get eight times a pass, each arriving while the pass is inside an interface; the
//   longest wait of a request (its time less the same request's time with no pass) against one interface's read.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include "../../tests/qosea/datarate/datarate_world.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "qosea_dpc.h"
#include "qosea_stats_thread.h"

namespace {

using namespace dataratetest;

constexpr uint32_t kPassInterfaces = 10000;
constexpr uint32_t kEvery = 1000;

uint64_t stand_in_reads() {
  return hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_READ) + hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_READ);
}

// The data-rate world of the tests, set up once for the whole program: an egress queuing policy of eight classes
// and an ingress policing policy of three classes on each of two ports, every queue and policer counting.
class Rig : public DataRateWorld {
 public:
  void TestBody() override {}

  bool up() {
    SetUp();
    if (HasFailure()) return fail("world set-up");
    for (uint32_t ifh : {kMain, kMain2}) {
      if (attach(ifh, 1, queues("eq8_" + std::to_string(ifh), 8)) != 0) return fail("egress attach");
      if (attach(ifh, 0, policing("in3_" + std::to_string(ifh), 3)) != 0) return fail("ingress attach");
      if_qos *e = egress_rec(ifh), *i = ingress_rec(ifh);
      if (e == nullptr || i == nullptr || HasFailure()) return fail("attached records");
      if (e->num_classes != 8 || i->num_classes != 3) return fail("class counts");
      for (uint32_t q = 0; q < 8; ++q) set_queue(e, q, 1000 + q, 100000 + q, 10 + q, 1000 + q);
      for (class_info *c : classes(i)) set_policer(i, c, colours{{700, 70000}, {200, 20000}, {30, 3000}, {9, 900}});
      egress.push_back(e);
      ingress.push_back(i);
    }
    // The first update completes the policer keys' bases; every later one reads as the pass does.
    for (if_qos *r : all()) update(r);
    hostos_clock_advance_ns(30 * kSecond);
    if (HasFailure()) return fail("counters");
    // The reads-only loops must do exactly the update's reads.
    for (const auto &[recs, reads] : {std::pair{&egress, &reads_egress}, std::pair{&ingress, &reads_ingress}}) {
      const uint64_t a = stand_in_reads();
      for (if_qos *r : *recs) update(r);
      const uint64_t b = stand_in_reads();
      reads(*recs);
      const uint64_t c = stand_in_reads();
      if (b - a == 0 || b - a != c - b) return fail("the reads-only loop no longer does the update's reads");
    }
    return pass_list();
  }
  void down() { TearDown(); }

  // Egress: the eight queues in one VOQ read. Ingress: each policed class's policer.
  static void reads_egress(const std::vector<if_qos *> &recs) {
    dpa_qosea_voq_raw_stats sets[QOSEA_VOQ_SETS];
    for (if_qos *r : recs) {
      uint8_t npu = 0, core = 0;
      dpa_qosea_voq_to_npu_core(r->ul_ifh != 0 ? r->ul_ifh : r->ifh, r->voq_base, &npu, &core);
      uint64_t ts = 0;
      srm_dpa_dpc_voq_stats_read_with_ts(r->voq_base, npu, core, reinterpret_cast<uint64_t *>(sets), 0, 0, &ts);
      benchmark::DoNotOptimize(sets);
    }
  }
  static void reads_ingress(const std::vector<if_qos *> &recs) {
    uint64_t words[8];
    for (if_qos *r : recs)
      for (class_info *c : classes(r)) {
        uint64_t ts = 0;
        srm_dpa_dpc_stats_read_by_keys_with_ts(SRM_TYPE_POLICER, r->npu_id, &c->pol_stats_key, words, 0, 0, &ts);
        benchmark::DoNotOptimize(words);
      }
  }

  std::vector<if_qos *> all() const {
    std::vector<if_qos *> v = egress;
    v.insert(v.end(), ingress.begin(), ingress.end());
    return v;
  }

  // The pass's list holds the first n copies (n <= kPassInterfaces).
  void use_list(uint32_t n) {
    npu_ctx *ctx = world_npu(0);
    for (uint32_t i = 0; i < listed; ++i) dpa_qosea_remove_if_qos_from_list_by_npu_ctx(&copies[i], ctx);
    for (uint32_t i = 0; i < n; ++i) {
      copies[i].ll_next = nullptr;
      dpa_qosea_insert_if_qos_to_list_by_npu_ctx(&copies[i], ctx);
    }
    listed = n;
  }

  bool ok = false;
  const char *why = "rig set-up failed";
  std::vector<if_qos *> egress, ingress;
  // The pass's list: 10,000 copies of the attached records, egress and ingress in turn (a copy shares its
  // original's classes and counters, which is all the update reads).
  std::vector<if_qos> copies = std::vector<if_qos>(kPassInterfaces);
  uint32_t egress_copies = 0;
  uint32_t listed = 0;

 private:
  bool fail(const char *what) {
    why = what;
    return false;
  }
  bool pass_list() {
    npu_ctx *ctx = world_npu(0);
    for (if_qos *r : all()) dpa_qosea_remove_if_qos_from_list_by_npu_ctx(r, ctx);
    for (uint32_t n = 0; n < kPassInterfaces; ++n) {
      copies[n] = n % 2 == 0 ? *egress[n / 2 % egress.size()] : *ingress[n / 2 % ingress.size()];
      copies[n].ll_next = nullptr;
      egress_copies += n % 2 == 0;
      if (dpa_qosea_insert_if_qos_to_list_by_npu_ctx(&copies[n], ctx) != 0) return fail("pass list");
    }
    listed = kPassInterfaces;
    // The statistics get names a plain port: the port mapper knows it.
    dpa_pm_ifh_rec pm{};
    pm.port_key = kMain;
    pm.sub_ifh = PM_REC_MAPPED;
    if (hostos_portmapper_set(kMain, &pm) != 0) return fail("port mapper record");
    // One pass reads every copy: a VOQ read per egress copy.
    const uint64_t before = hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_READ);
    dpa_qosea_datarate_timer_hdlr(&oper_ctx);
    if (hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_READ) - before != egress_copies)
      return fail("the pass does not read every interface of its list");
    ok = true;
    return true;
  }
};

Rig &rig() {
  static Rig *r = [] {
    auto *x = new Rig;
    x->up();
    return x;
  }();
  return *r;
}

void per_interface(benchmark::State &st, size_t n) {
  st.counters["per_interface"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <bool Egress>
void BM_Update(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError(r.why);
    return;
  }
  const std::vector<if_qos *> &recs = Egress ? r.egress : r.ingress;
  for (auto _ : st)
    for (if_qos *rec : recs) dpa_qosea_update_data_rate(rec, world_npu(0), 0);
  per_interface(st, recs.size());
}

template <bool Egress>
void BM_Reads(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError(r.why);
    return;
  }
  const std::vector<if_qos *> &recs = Egress ? r.egress : r.ingress;
  for (auto _ : st) Egress ? Rig::reads_egress(recs) : Rig::reads_ingress(recs);
  per_interface(st, recs.size());
}

void BM_UpdateEgress8(benchmark::State &st) { BM_Update<true>(st); }
void BM_ReadsEgress8(benchmark::State &st) { BM_Reads<true>(st); }
void BM_UpdateIngress3(benchmark::State &st) { BM_Update<false>(st); }
void BM_ReadsIngress3(benchmark::State &st) { BM_Reads<false>(st); }
BENCHMARK(BM_UpdateEgress8);
BENCHMARK(BM_ReadsEgress8);
BENCHMARK(BM_UpdateIngress3);
BENCHMARK(BM_ReadsIngress3);

// Counts the pass's interfaces from inside the stand-in's VOQ reads (one per egress copy, every other interface)
// and, every `every` reads, asks the event thread for the mutex while the pass is inside an interface. With `hold`
// the pass stays inside that interface until the event thread waits for the mutex (the mutex monitor sees it) or
// has got through, so that the ask lands mid-interface however the threads are scheduled.
struct asker {
  std::atomic<uint32_t> voq_reads{0};
  std::atomic<uint32_t> asked{0};
  std::atomic<bool> arrived{false};
  uint32_t every = kEvery / 2;
  bool hold = false;
  static void in_read(void *self) {
    auto *a = static_cast<asker *>(self);
    if (a->voq_reads.fetch_add(1) % a->every != a->every - 1) return;
    a->arrived.store(false);
    a->asked.fetch_add(1);
    while (a->hold && hostos_ptd_open_blocks() == 0 && !a->arrived.load()) std::this_thread::yield();
  }
};

// One pass on a thread of its own while this thread, as the event thread, serves each ask; the pass's time in ns.
double pass_serving(asker &a, const std::function<void()> &serve) {
  hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, HOSTOS_CTL_ANY, 0, 0, asker::in_read, &a);
  std::atomic<bool> done{false};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread pass([&] {
    dpa_qosea_datarate_timer_hdlr(&oper_ctx);
    done.store(true);
  });
  uint32_t served = 0;
  while (!done.load()) {
    if (a.asked.load() == served) {
      std::this_thread::yield();
      continue;
    }
    served++;
    serve();
    a.arrived.store(true);
  }
  pass.join();
  hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, HOSTOS_CTL_ANY, 0, 0, nullptr, nullptr);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MainWaitDuringPass(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError(r.why);
    return;
  }
  npu_ctx *ctx = world_npu(0);
  double total_pass_ns = 0;
  uint64_t passes = 0;
  std::vector<double> waits;
  for (auto _ : st) {
    asker a;
    total_pass_ns += pass_serving(a, [&] {
      const auto w0 = std::chrono::steady_clock::now();
      dpa_qosea_npu_ctx_lock(ctx);
      const auto w1 = std::chrono::steady_clock::now();
      dpa_qosea_npu_ctx_unlock(ctx);
      waits.push_back(std::chrono::duration<double, std::nano>(w1 - w0).count());
    });
    passes++;
  }
  const double mean_ns = passes != 0 ? total_pass_ns / static_cast<double>(passes * kPassInterfaces) : 0;
  if (waits.empty()) {
    st.SkipWithError("the event thread never asked for the mutex during a pass");
    return;
  }
  // The median beside the longest: a loaded machine's scheduler adds its own delays to a few waits.
  std::sort(waits.begin(), waits.end());
  const double longest_ns = waits.back(), median_ns = waits[waits.size() / 2];
  st.counters["longest_wait_ns"] = longest_ns;
  st.counters["median_wait_ns"] = median_ns;
  st.counters["mean_interface_ns"] = mean_ns;
  st.counters["wait_in_interfaces"] = mean_ns > 0 ? longest_ns / mean_ns : 0;
  st.counters["waits_per_pass"] = static_cast<double>(waits.size()) / static_cast<double>(passes);
}
BENCHMARK(BM_MainWaitDuringPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The interface manager's statistics get of the egress policy's port, as its message reaches the agent.
struct get_request {
  hostos_im_ea *msg = nullptr;
  get_request() {
    hostos_im_dpc_cmd c{};
    c.ifh = kMain;
    c.tag = 1;
    c.type = 0;
    c.with_params = 1;
    c.intf_type = 1;
    c.ma_caps = 1;
    c.spi_name = "";
    msg = hostos_im_ea_dpc_cmds(&c, 1);
  }
  ~get_request() { hostos_im_ea_free(msg); }
  get_request(const get_request &) = delete;
  get_request &operator=(const get_request &) = delete;
  // Served on the calling thread; its time in ns.
  double serve() {
    size_t len = 0;
    const uint8_t *bytes = hostos_im_ea_bytes(msg, &len);
    const auto t0 = std::chrono::steady_clock::now();
    dpa_qosea_process_dpc(const_cast<uint8_t *>(bytes), static_cast<uint32_t>(len));
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
};

void BM_RequestWaitDuringPass(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError(r.why);
    return;
  }
  const auto n = static_cast<uint32_t>(st.range(0));
  r.use_list(n);
  // A request's own time, with no pass beside it.
  std::vector<double> alone;
  for (int i = 0; i < 64; ++i) {
    get_request q;
    alone.push_back(q.serve());
    hostos_im_dpc_replies_clear();
  }
  std::sort(alone.begin(), alone.end());
  const double alone_ns = alone[alone.size() / 2];
  // Eight requests a pass (every n / 16 VOQ reads: one per egress copy). The pass stays inside the interface that
  // asks until the request waits for the mutex, so that each request arrives mid-interface however the threads run.
  const uint32_t every = std::max<uint32_t>(1, n / 16);
  double total_pass_ns = 0;
  uint64_t passes = 0;
  std::vector<double> waits;
  bool replied = true;
  for (auto _ : st) {
    asker a;
    a.every = every;
    a.hold = true;
    uint32_t served = 0;
    total_pass_ns += pass_serving(a, [&] {
      get_request q;
      waits.push_back(std::max(0.0, q.serve() - alone_ns));
      served++;
    });
    passes++;
    hostos_im_dpc_reply r0{};
    if (served != 0 && (hostos_im_dpc_reply_get(0, &r0) != 0 || r0.result != 0)) replied = false;
    hostos_im_dpc_replies_clear();
  }
  r.use_list(kPassInterfaces);
  if (!replied) {
    st.SkipWithError("a statistics get was not answered with success");
    return;
  }
  if (waits.empty()) {
    st.SkipWithError("no request arrived during a pass");
    return;
  }
  const double mean_ns = total_pass_ns / static_cast<double>(passes * n);
  std::sort(waits.begin(), waits.end());
  const double longest_ns = waits.back(), median_ns = waits[waits.size() / 2];
  st.counters["alone_ns"] = alone_ns;
  st.counters["longest_wait_ns"] = longest_ns;
  st.counters["median_wait_ns"] = median_ns;
  st.counters["mean_interface_ns"] = mean_ns;
  st.counters["longest_wait_in_interfaces"] = mean_ns > 0 ? longest_ns / mean_ns : 0;
  st.counters["median_wait_in_interfaces"] = mean_ns > 0 ? median_ns / mean_ns : 0;
  st.counters["requests_per_pass"] = static_cast<double>(waits.size()) / static_cast<double>(passes);
}
BENCHMARK(BM_RequestWaitDuringPass)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, then the update / reads-only ratio of each policy.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (const std::string k = lcbench::ratio_key(r); !k.empty()) times_.emplace_back(k, r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto &[num, den, label] : {std::tuple{"BM_UpdateEgress8", "BM_ReadsEgress8", "egress, eight classes"},
                                          std::tuple{"BM_UpdateIngress3", "BM_ReadsIngress3", "ingress, three classes"}}) {
      const double x = time_of(num), y = time_of(den);
      if (x > 0 && y > 0) printf("update / reads only, %s: %.2f\n", label, x / y);
    }
  }

 private:
  double time_of(const std::string &name) const {
    for (const auto &[n, t] : times_)
      if (n == name) return t;
    return 0;
  }
  std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  rig().down();
  return 0;
}
