// A nexthop MODIFY as the core's slot 17 takes it, with the hardware recorder in its cheapest mode: (a) nothing
// compared changed, ns per call (no walk, no hardware); (b) a changed FEC key over N bound VPWS pseudowires, ns per
// dependant, against its peer, the PW handler's slot called directly on the same N pseudowires. The handlers run on
// the benchmark's thread (the core's thread idles meanwhile), so CPU time is theirs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "hostos/common/ctl.h"
#include "tests/l2fib/l2xcon_nhop_support.h"
#include "tests/l2fib/l2xcon_support.h"

namespace {

using namespace l2fib;

struct rig {
  void *nh = nullptr;
  std::vector<void *> pws;
  std::vector<uint8_t> *ecd = nullptr;
};

l2fib_slot_fn *atom_record() { return l2fib_service_record(&dnx_l2fib_global_ctx, L2FIB_SVC_ATOM); }

uint32_t nhop_modify(void *nh) {
  return l2fib_slot_nhop_handler(atom_record())(platf_ctx, &dnx_l2fib_global_ctx, OBJ_NHOP, ACT_MODIFY, nh);
}

bool started() {
  static const bool ok = [] {
    hostos_ctl_reset_all();
    if (!l2xc::start()) return false;
    hostos::l2hal::set_logging(false);
    return true;
  }();
  return ok;
}

// A bound nexthop with n bound point-to-point pairs under it (ids apart per size).
rig &world(uint32_t n) {
  static std::map<uint32_t, rig> worlds;
  auto it = worlds.find(n);
  if (it != worlds.end()) return it->second;
  rig &w = worlds[n];
  const uint32_t base = 100000 * (n + 1);
  w.nh = l2nh::make_nh(base, 1, l2nh::kAddr, l2nh::base_ecd());
  w.ecd = &l2nh::ecd_store()[w.nh];
  l2nh::nh_call(ACT_CREATE, w.nh);
  l2nh::nh_call(ACT_BIND, w.nh);
  for (uint32_t i = 0; i < n; i++) {
    l2xc::ac_cfg a;
    a.xid = 0x1000 + i;
    l2xc::pw_cfg p;
    p.xid = 0x80000000u + i;
    void *ac = l2xc::make_ac(base + 1 + 2 * i, a);
    void *pw = l2xc::make_pw(base + 2 + 2 * i, p);
    hostos::l2fib::builder::parent(ac, pw);
    hostos::l2fib::builder::parent(pw, w.nh);
    hostos::l2fib::builder::seg1(pw, ac);
    l2xc::ac_call(ACT_CREATE, ac);
    l2xc::pw_call(ACT_CREATE, pw);
    l2xc::pw_call(ACT_BIND, pw);
    l2xc::ac_call(ACT_BIND, ac);
    w.pws.push_back(pw);
  }
  return w;
}

void BM_ModifyUnchanged(benchmark::State &state) {
  if (!started()) return state.SkipWithError("the core did not start");
  rig &w = world(0);
  for (auto _ : state) benchmark::DoNotOptimize(nhop_modify(w.nh));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModifyUnchanged);

// The FEC key's first byte flips every call: every call is a FEC change.
void BM_ModifyFecChanged(benchmark::State &state) {
  if (!started()) return state.SkipWithError("the core did not start");
  rig &w = world(static_cast<uint32_t>(state.range(0)));
  uint8_t &key_byte = (*w.ecd)[73 - 48];
  for (auto _ : state) {
    key_byte ^= 1;
    benchmark::DoNotOptimize(nhop_modify(w.nh));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ModifyFecChanged)->Arg(10)->Arg(100)->Arg(1000);

void BM_DirectPwHandler(benchmark::State &state) {
  if (!started()) return state.SkipWithError("the core did not start");
  rig &w = world(static_cast<uint32_t>(state.range(0)));
  const l2fib_handler_fn pw = l2fib_slot_pw_handler(atom_record());
  for (auto _ : state)
    for (void *o : w.pws) benchmark::DoNotOptimize(pw(platf_ctx, &dnx_l2fib_global_ctx, OBJ_ATOM, ACT_MODIFY, o));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DirectPwHandler)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  hostos::l2fib::driver_stop();
  return 0;
}
