// SONET path hardware information with 48 path records: the list of records, each record's J1 byte block, and
// the three byte lists inside it, so decode, duplicate and free allocate at three levels. Our SONET unit against
// protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder, decoded back to the same bytes, and
// parsed by both peers to the same size). Ratios ours/peer are printed at the end of the one run.
#include <string>
#include <vector>

#include "peer_bench.h"
#include "vexl_sonet.pb-c.h"
#include "vexl_sonet.pb.h"

using namespace vexltest;

namespace {

constexpr int kPaths = 48;

std::string bytes_list(int seed, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string((seed * 37 + i * 11) & 0xff);
  return s + "]";
}

// One path as a line card reports it: every block present, J1 traces of 16 bytes, counters of several sizes.
std::string path_record(int k) {
  const std::string n = std::to_string(k);
  std::string alarms;
  for (int a = 6; a <= 11; ++a)
    alarms += " f" + std::to_string(a) + "={f1=" + std::to_string((k + a) & 1) + " f2=0 f3=" +
              std::to_string(1000 * k + a) + "}";
  return "f1=" + std::to_string(k + 1) + " f2=" + std::to_string(k % 3) + " f3=" + std::to_string(200 + k) +
         " f4=7 f5=1" + alarms + " f12={f1=0 f2=1 f3=6 f4=" + std::to_string(123456789ull * (k + 1)) +
         "} f13={f1=1 f2=0 f3=9 f4=" + n + "} f14={f2=" + n + " f3={f1=1 f2=" + bytes_list(k, 16) +
         "} f4={f1=2 f2=" + bytes_list(k + 1, 16) + "} f5={f1=3 f2=" + bytes_list(k + 2, 16) +
         "}} f15={f1=1 f2=2 f3=200 f4=4 f5=2} f16={f1=" + std::to_string(4294967296ull + k) +
         "} f17={f1=" + n + "} f18={f1=18446744073709551615} f19=1 f20=" + std::to_string(k * 1000) +
         " f21=300 f22=70000";
}

std::vector<vexlbench::Fixture> fixtures() {
  std::string text = "f1=[";
  for (int k = 0; k < kPaths; ++k) text += (k ? ",{" : "{") + path_record(k) + "}";
  text += "] f2={f1=1 f2=30 f3=600}";
  return {{"path_hw_info", "vexl_sonet_path_icpe_intf_hw_info", text,
           &vexl__sonet__vexl_sonet_path_icpe_intf_hw_info__descriptor,
           &vexl::sonet::vexl_sonet_path_icpe_intf_hw_info::default_instance(), {}, nullptr, {}}};
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<vexlbench::Fixture> f = fixtures();
  return vexlbench::run("codecs_sonet_bench", f, argc, argv);
}
