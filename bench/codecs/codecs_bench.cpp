// Our Ethernet unit against protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder and checked
// to parse in both peers with the same size). Operations: decode + free, encode as a library does it (measure,
// allocate, write), duplicate. Ratios ours/peer are printed at the end of the one run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "peer_bench.h"
#include "vexl_eth.pb-c.h"
#include "vexl_eth.pb.h"
#include "vexl_quirks.h"

using namespace vexltest;

namespace {

const char kOper[] =
    "f1=1 f2=0 f3=1 f4=100 f6=200 f7=1 f8={f1=1 f2=0 f3=1 f4=0 f5=1 f6=0 f7=1 f8=0 f9=1 f10=0 f11=1 f12=0 f13=1} "
    "f9={f1=0 f2=1 f3=0 f4=1 f5=0 f6=1 f7=0 f8=1 f9=0 f10=1 f11=0 f12=1 f13=0} f10={f1=123456789012 f2=987654321} "
    "f11={f1=1 f2=5 f3=6 f4=7} f12=1 f13=2 f14={f1=3 f2=1000000 f3=2000000} f15=1 f16=400 "
    "f17=[{f1=1 f2=2},{f1=3 f2=4},{f1=5 f2=6},{f1=7 f2=8}] f18={f1=1 f2=2} f19=9 f20=[1,2,3,4,5,6,7,8] "
    "f21={f1=1 f2=2 f3=3 f4=4 f5=5 f6=6 f7=7777777777} f22=1 f23=0";

std::vector<vexlbench::Fixture> fixtures() {
  return {
      {"create", "vexl_eth_ctrlr_icpe_intf_create_data",
       "f1=100000 f2=1 f3=0 f4={f1=1 f2=1 f3=1} f5={f1=1 f2=0} f6=1 f7=1 f8=300 f9=1 f10=7 f11=4000000000 "
       "f12={f1={f1=1 f2=1 f3=0} f2={f1=1 f2=1 f3=1 f4=1 f5=0 f6=1 f7=1} f3={f1=1 f2=1} f4={f1=1 f2=0} "
       "f5={f1=0 f2=1} f6=[1,2,300,70000]} f13=1 f14=0",
       &vexl__eth__vexl_eth_ctrlr_icpe_intf_create_data__descriptor,
       &vexl::eth::vexl_eth_ctrlr_icpe_intf_create_data::default_instance(), {}, nullptr, {}},
      {"oper_data", "vexl_eth_ctrlr_oper_data", kOper, &vexl__eth__vexl_eth_ctrlr_oper_data__descriptor,
       &vexl::eth::vexl_eth_ctrlr_oper_data::default_instance(), {}, nullptr, {}},
      {"hw_info", "vexl_eth_ctrlr_icpe_intf_hw_info",
       std::string("f1={") + kOper + "} f2=\"HundredGigE0/0/0/0\" f3=\"link up, local fault cleared\"",
       &vexl__eth__vexl_eth_ctrlr_icpe_intf_hw_info__descriptor,
       &vexl::eth::vexl_eth_ctrlr_icpe_intf_hw_info::default_instance(), {}, nullptr, {}},
      {"dp_data", "vexl_eth_ctrlr_icpe_intf_dp_data",
       "f1=1 f2=0 f3=1 f4=5 f5=6 f6=1 f7=[{f1=1 f2=2},{f1=3 f2=4}] f8=7 f9=8 "
       "f10={f1=1 f2=2 f3=3 f4=4 f5=5 f6=4294967296} f11=1 f12=0",
       &vexl__eth__vexl_eth_ctrlr_icpe_intf_dp_data__descriptor,
       &vexl::eth::vexl_eth_ctrlr_icpe_intf_dp_data::default_instance(), {}, nullptr, {}},
      {"admin", "vexl_eth_ctrlr_intf_sec_admin_state_update", "f1=2",
       &vexl__eth__vexl_eth_ctrlr_intf_sec_admin_state_update__descriptor,
       &vexl::eth::vexl_eth_ctrlr_intf_sec_admin_state_update::default_instance(), {}, nullptr, {}, false, true},
  };
}

// Encode of the nesting ladder, depth 1..7: the cost must grow linearly with the depth.
void ladder(benchmark::State &st) {
  static const char *names[] = {"vexl_qk_ladder7", "vexl_qk_ladder6", "vexl_qk_ladder5", "vexl_qk_ladder4",
                                "vexl_qk_ladder3", "vexl_qk_ladder2", "vexl_qk_ladder1"};
  const int depth = static_cast<int>(st.range(0));
  const vexl_reg_type &t = type(names[depth - 1]);
  std::string text = "f1=1";
  for (int i = 1; i < depth; ++i) text = "f1={" + text + "} f2=" + std::to_string(i);
  Rec r(t);
  parse(t, r.p(), text, nullptr);
  uint8_t buf[256];
  for (auto _ : st) benchmark::DoNotOptimize(t.encode(r.p(), buf, sizeof buf, nullptr, nullptr, 0));
  t.free(r.p(), free_free, nullptr, 0);
}

void register_ladder() { benchmark::RegisterBenchmark("encode/ladder", ladder)->DenseRange(1, 7); }

}  // namespace

int main(int argc, char **argv) {
  std::vector<vexlbench::Fixture> f = fixtures();
  return vexlbench::run("codecs_bench", f, argc, argv, register_ladder);
}
