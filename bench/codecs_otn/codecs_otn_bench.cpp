// The OTN unit against protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder, checked to parse
// in both peers with the same size). Fixture: the ODU hardware info with all 92 fields set (76 nested alarm
// records, seven trail-trace records, the ODU-group record, the ODTU tree), the widest and most nested OTN message;
// the OTU hardware info and dp data for comparison. Operations: decode + free, encode as a library does it
// (measure, allocate, write), duplicate. Ratios ours/peer are printed at the end of the one run.

#include <string>
#include <vector>

#include "peer_bench.h"
#include "vexl_otn.pb-c.h"
#include "vexl_otn.pb.h"

using namespace vexltest;

namespace {


std::string list(int n, int base) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string((base + i) % 256);
  return s + "]";
}

std::string alarm(int i) {
  return "{f1=" + std::to_string(i & 1) + " f2=" + std::to_string((i >> 1) & 1) + " f3=1 f4=" +
         std::to_string(1000003ull * static_cast<unsigned>(i + 1)) + "}";
}

// trail trace: SAPI and DAPI 16 bytes each, operator-specific 32
std::string tti(int i) {
  return "{f1=" + list(16, 65 + i) + " f2=" + list(16, 97 + i) + " f3=" + list(32, 48 + i) + " f4=" +
         std::to_string(i) + " f5=300 f6=70000}";
}

std::string chnl_id(int i) {
  return "{f1=1 f2=2 f3=3 f4=4 f5=5 f6={f1=1 f2=2 f3=3} f7=7 f8=8 f9=9 f10=" + list(8, i) +
         " f11=11 f12=120000 f13=13 f14=\"odu-group-ch" + std::to_string(i) + "\" f15=15 f16=16 f17=17 f18=" +
         std::to_string(1ull << (30 + i)) + "}";
}

std::string odu_hw_info() {
  std::string s;
  auto add = [&](int n, const std::string &v) { s += (s.empty() ? "" : " ") + ("f" + std::to_string(n)) + "=" + v; };
  const std::string ctx = "{f1={f1=1 f2=2 f3=3 f4=4 f5=5} f2=2 f3=3 f4=4 f5=5 f6=6}";
  std::string odg = "{f1=" + ctx + " f2=" + ctx + " f3={f1=1 f2=2 f3=3 f4=4 f5=5 f6=6 f7=7}";
  for (int i = 4; i <= 7; ++i) odg += " f" + std::to_string(i) + "=" + chnl_id(i);
  odg += " f8=8 f9=9 f10=10 f11=11 f12=12 f13=13 f14=14 f15=15 f16=16";
  for (int i = 17; i <= 23; ++i) odg += " f" + std::to_string(i) + "={f1=1}";
  odg += "}";
  const std::string odtu =
      "{f1=" + list(8, 1) +
      " f2=[{f1=\"ODU2-0/0/0/1/1\" f2=1 f3=[1,2,3,4]},{f1=\"ODU2-0/0/0/1/2\" f2=2 f3=[5,6,7,8]}] f3=3 "
      "f4={f1=1 f2=2 f3=" + list(8, 9) + " f4=4 f5=[{f1=1 f2=[1,2] f3=3},{f1=2 f2=[3,4] f3=4}] f6=\"far-end\"}}";
  for (int n = 1; n <= 92; ++n) {
    if (n == 8 || (n >= 79 && n <= 84)) add(n, tti(n));
    else if (n == 13) add(n, odg);
    else if (n <= 78) add(n, alarm(n));
    else if (n == 86) add(n, "{f1=1 f2=600 f3=3}");
    else if (n == 88) add(n, odtu);
    else if (n == 90) add(n, "1099511627776");
    else if (n == 91) add(n, "{f1=1 f2=2 f3=3 f4=4 f5=5 f6=123456789012}");
    else add(n, std::to_string(n * 1000));
  }
  return s;
}

std::string otu_hw_info() {
  std::string s;
  auto add = [&](int n, const std::string &v) { s += (s.empty() ? "" : " ") + ("f" + std::to_string(n)) + "=" + v; };
  for (int n = 1; n <= 36; ++n) {
    if (n <= 13 || n == 19 || n == 20 || (n >= 30 && n <= 34)) add(n, alarm(n));
    else if (n == 14 || n == 15) add(n, "123456789012");
    else if (n == 16) add(n, tti(0));
    else if (n == 18) add(n, "-3");
    else if (n == 21) add(n, "{f1=9223372036854775808 f2=42}");
    else if (n == 23) add(n, "{f1=1 f2=2 f3=3}");
    else if (n == 29) add(n, "{f1=1 f2=2 f3=[1,2,3,4] f4=4 f5=[5,6] f6=[{f1=1 f2=\"peer-a\"},{f1=2 f2=\"peer-b\"}]}");
    else if (n == 35) add(n, "{f1=1 f2=2 f3=3 f4=4 f5=5 f6=6}");
    else add(n, std::to_string(n * 100));
  }
  return s;
}

const std::string kOtuDp =
    "f1=1 f2=2 f3={f1={f1=[65,66,67] f4=1} f6=1} f4=4 f5=5 f6=6 f22=22 f7=7 f8=8 f9=[1,2,3,4] f10=10 f11=11 "
    "f12=12 f13=13 f14=14 f15=15 f16=16 f17={f1=1 f2={f1=-1 f2=-2 f3=3} f3={f1=1 f2=2 f3=3}} f18=\"OTU4-0/0/0/1\" "
    "f19=19 f20={f1=1 f6=6} f21={f1=1 f2=[1,2,3,4]}";

std::vector<vexlbench::Fixture> fixtures() {
  return {
      {"odu_hw_info", "vexl_odu_icpe_intf_hw_info", odu_hw_info(),
       &vexl__otn__vexl_odu_icpe_intf_hw_info__descriptor, &vexl::otn::vexl_odu_icpe_intf_hw_info::default_instance(),
       {}, nullptr, {}},
      {"otu_hw_info", "vexl_otu_icpe_intf_hw_info", otu_hw_info(),
       &vexl__otn__vexl_otu_icpe_intf_hw_info__descriptor, &vexl::otn::vexl_otu_icpe_intf_hw_info::default_instance(),
       {}, nullptr, {}},
      {"otu_dp", "vexl_otu_icpe_intf_dp_data", kOtuDp, &vexl__otn__vexl_otu_icpe_intf_dp_data__descriptor,
       &vexl::otn::vexl_otu_icpe_intf_dp_data::default_instance(), {}, nullptr, {}},
  };
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<vexlbench::Fixture> f = fixtures();
  return vexlbench::run("codecs_otn_bench", f, argc, argv);
}
