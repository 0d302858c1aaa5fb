// The optics unit against protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder and checked
// to parse in both peers with the same size): the full capabilities record alone and inside the create and
// update parts, and the 185-field hardware information with eight grey lanes. Operations: decode + free, encode
// as a library does it (measure, allocate, write), duplicate. Ratios ours/peer are printed at the end of the run.
#include <string>
#include <vector>

#include "peer_bench.h"
#include "codecs/runtime/vexl_rt.h"
#include "vexl_optics.pb-c.h"
#include "vexl_optics.pb.h"

using namespace vexltest;

namespace {

// Every field present with a value typical of its kind; arrays of `lanes` elements for the grey lanes of the
// hardware information and of three elsewhere.
std::string full_record(const vexl_reg_type &t, int lanes) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  std::string out;
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    const std::string num = std::to_string(f.num);
    auto value = [&](bool element) -> std::string {
      switch (f.kind) {
        case vexl_rt::K_BOOL: return element ? "1" : std::to_string(f.num & 1);
        case vexl_rt::K_U8: return "200";
        case vexl_rt::K_I8: return "-5";
        case vexl_rt::K_I16: return "-" + std::to_string(100 + f.num);
        case vexl_rt::K_I32: return "-" + std::to_string(70000 + f.num);
        case vexl_rt::K_U64: return std::to_string((1ull << 40) + f.num);
        case vexl_rt::K_FIXED64: return "4607182418800017408";  // 1.0 as a double
        case vexl_rt::K_STRING: return "\"optics0/0/0/" + num + " lane status\"";
        case vexl_rt::K_BYTES: return "x'000102030405060708090a0b0c0d0e0f'";
        case vexl_rt::K_MSG: return "{" + full_record(all[f.sub], 3) + "}";
        default: return std::to_string(100000 + f.num * 13);
      }
    };
    std::string v;
    if (f.rep) {
      const int count = f.num == 2 && std::string(t.name) == "vexl_optics_icpe_intf_hw_info" ? lanes : 3;
      v = "[";
      for (int k = 0; k < count; ++k) v += (k ? "," : "") + value(true);
      v += "]";
    } else {
      v = value(false);
    }
    out += (out.empty() ? "" : " ") + std::string(f.name) + "=" + v;
  }
  return out;
}

// The records are built from each type's own field list: every field present.
std::vector<vexlbench::Fixture> fixtures() {
  struct Row {
    const char *name, *type;
    const ProtobufCMessageDescriptor *pbc;
    const google::protobuf::Message *cpp;
  } rows[] = {
      {"caps", "vexl_optics_icpe_intf_capabilities_data",
       &vexl__optics__vexl_optics_icpe_intf_capabilities_data__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_capabilities_data::default_instance()},
      {"create", "vexl_optics_icpe_intf_create_data", &vexl__optics__vexl_optics_icpe_intf_create_data__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_create_data::default_instance()},
      {"update", "vexl_optics_icpe_intf_update_nfn_data",
       &vexl__optics__vexl_optics_icpe_intf_update_nfn_data__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_update_nfn_data::default_instance()},
      {"hw_info", "vexl_optics_icpe_intf_hw_info", &vexl__optics__vexl_optics_icpe_intf_hw_info__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_hw_info::default_instance()},
  };
  std::vector<vexlbench::Fixture> out;
  for (const Row &r : rows) out.push_back({r.name, r.type, full_record(type(r.type), 8), r.pbc, r.cpp, {}, nullptr, {}});
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<vexlbench::Fixture> f = fixtures();
  return vexlbench::run("codecs_optics_bench", f, argc, argv);
}
