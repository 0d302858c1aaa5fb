// The interface envelope and the optics-server messages against protobuf-c and libprotobuf C++ on the same bytes
// (produced by our encoder and checked to parse in both peers with the same size).
//   F1 create envelope as the client library builds it (shared part, optics init data, full capabilities)
//   F2 update envelope with the capabilities          F3 create reply 08 05 10 03
//   F7 16 KiB monitoring reply, F8 1 MiB PHY debug reply: zero-copy and copy against the peers (which copy)
//   F9 hardware-information envelope with only its shared part: the cost of the fourteen absent family parts
//   F10 nesting ladder, depth 1..7: encode must grow linearly with the depth
// The shared harness times decode + free, encode as a library does it (measure, allocate, write) and duplicate,
// and prints the ratios at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"
#include "peer_bench.h"
#include "vexl_envelope.pb-c.h"
#include "vexl_envelope.pb.h"
#include "vexl_srvmsg.pb-c.h"
#include "vexl_srvmsg.pb.h"

using namespace vexltest;

namespace {

// Every field present with a value typical of its kind, arrays of three.
std::string full_record(const vexl_reg_type &t) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  std::string out;
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    auto value = [&]() -> std::string {
      switch (f.kind) {
        case vexl_rt::K_BOOL: return std::to_string(f.num & 1);
        case vexl_rt::K_U8: return "200";
        case vexl_rt::K_I8: return "-5";
        case vexl_rt::K_I16: return "-" + std::to_string(100 + f.num);
        case vexl_rt::K_I32: return "-" + std::to_string(70000 + f.num);
        case vexl_rt::K_U64: return std::to_string((1ull << 40) + f.num);
        case vexl_rt::K_FIXED64: return "4607182418800017408";
        case vexl_rt::K_STRING: return "\"optics0/0/0/" + std::to_string(f.num) + "\"";
        case vexl_rt::K_BYTES: return "x'000102030405060708090a0b0c0d0e0f'";
        case vexl_rt::K_MSG: return "{" + full_record(all[f.sub]) + "}";
        default: return std::to_string(100000 + f.num * 13);
      }
    };
    std::string v = value();
    if (f.rep) v = "[" + v + "," + v + "," + v + "]";
    out += (out.empty() ? "" : " ") + std::string(f.name) + "=" + v;
  }
  return out;
}

std::string caps() { return "{" + full_record(type("vexl_optics_icpe_intf_capabilities_data")) + "}"; }

[[noreturn]] void die(const char *what, const char *name) {
  std::fprintf(stderr, "codecs_envelope_bench: %s: %s\n", name, what);
  std::exit(1);
}

// The zero-copy fixtures: the reply as the optics manager sends it, every field present, with a body of `size`.
std::vector<uint8_t> payload_message(const char *name, const char *type_name, uint64_t size) {
  const vexl_reg_type &t = type(type_name);
  std::vector<uint8_t> body(size);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
  std::vector<uint8_t> rec(t.size, 0);
  std::string err;
  if (!parse(t, rec.data(), size == 16384 ? "optics_num=3 controller_num=1 rc=0 card_num=0" : "status=0", &err))
    die(err.c_str(), name);
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &fd = t.fields[i];
    if (fd.kind != vexl_rt::K_BYTES) continue;
    const uint8_t *p = body.data();
    const uint64_t l = body.size();
    std::memcpy(rec.data() + fd.off, &p, sizeof p);
    std::memcpy(rec.data() + fd.aux, &l, sizeof l);
    vexl_set(rec.data() + t.pres, fd.bit);
  }
  std::vector<uint8_t> out = encode(t, rec.data());
  t.free(rec.data(), free_free, nullptr, VEXL_FLAG_ZERO_COPY);  // the body is ours, not the record's
  return out;
}

vexlbench::Fixture fx(const char *name, const char *type_name, const ProtobufCMessageDescriptor *pbc,
                      const google::protobuf::Message *cpp, std::string record) {
  return vexlbench::Fixture{name, type_name, std::move(record), pbc, cpp, {}, nullptr, {}, false};
}

// A fixture whose goal the codec cannot reach alone: its floor is timed beside it.
vexlbench::Fixture with_floor(vexlbench::Fixture f) {
  f.floor = true;
  return f;
}

vexlbench::Fixture zero_copy_fx(const char *name, const char *type_name, const ProtobufCMessageDescriptor *pbc,
                                const google::protobuf::Message *cpp, uint64_t size) {
  return vexlbench::Fixture{name, type_name, "", pbc, cpp, payload_message(name, type_name, size),
                            nullptr, {}, true, true};
}

// F10: encode of the nesting ladder, depth 1..7.
void ladder(benchmark::State &st) {
  static const char *names[] = {"vexl_qk_ladder7", "vexl_qk_ladder6", "vexl_qk_ladder5", "vexl_qk_ladder4",
                                "vexl_qk_ladder3", "vexl_qk_ladder2", "vexl_qk_ladder1"};
  const vexl_reg_type &t = type(names[st.range(0) - 1]);
  std::string text = "f1=1";
  for (int d = 1; d < st.range(0); ++d) text = "f1={" + text + "} f2=" + std::to_string(d);
  Rec r(t);
  std::string err;
  if (!parse(t, r.p(), text, &err)) die(err.c_str(), "F10");
  uint8_t buf[256];
  for (auto _ : st) benchmark::DoNotOptimize(t.encode(r.p(), buf, sizeof buf, nullptr, nullptr, 0));
  t.free(r.p(), free_free, nullptr, 0);
}

void register_ladder() { benchmark::RegisterBenchmark("encode/F10", ladder)->DenseRange(1, 7); }

}  // namespace

int main(int argc, char **argv) {
  std::vector<vexlbench::Fixture> fixtures = {
      fx("F1", "vexl_icpe_ext_intf_create_data", &vexl__envelope__vexl_icpe_ext_intf_create_data__descriptor,
         &vexl::envelope::vexl_icpe_ext_intf_create_data::default_instance(),
         "shared={f1=0 f2=1 parent_ifh=7 replicate_data={node_id=[3]} f9=1 f10=0 f15=1 f16=1} "
         "optics={init_data={speed=100000000 capabilities=" + caps() + " f5=1 f6=1 f7=0 f8=1}}"),
      fx("F2", "vexl_icpe_ext_intf_update_nfn_data", &vexl__envelope__vexl_icpe_ext_intf_update_nfn_data__descriptor,
         &vexl::envelope::vexl_icpe_ext_intf_update_nfn_data::default_instance(),
         "shared={controller_state=1} optics={capabilities=" + caps() + "}"),
      with_floor(fx("F3", "vexl_icpe_ext_intf_create_reply_data",
                    &vexl__envelope__vexl_icpe_ext_intf_create_reply_data__descriptor,
                    &vexl::envelope::vexl_icpe_ext_intf_create_reply_data::default_instance(), "ifh=5 ifspeed=3")),
      zero_copy_fx("F7", "vexl_resp_dom", &vexl__srvmsg__vexl_resp_dom__descriptor,
                   &vexl::srvmsg::vexl_resp_dom::default_instance(), 16384),
      zero_copy_fx("F8", "vexl_furia_debug_resp", &vexl__srvmsg__vexl_furia_debug_resp__descriptor,
                   &vexl::srvmsg::vexl_furia_debug_resp::default_instance(), 1048576),
      with_floor(fx("F9", "vexl_icpe_ext_intf_hw_info", &vexl__envelope__vexl_icpe_ext_intf_hw_info__descriptor,
                    &vexl::envelope::vexl_icpe_ext_intf_hw_info::default_instance(), "shared={f1=1}")),
  };
  std::vector<vexlbench::Ratio> ladder_ratios;
  for (int d = 2; d <= 7; ++d)
    ladder_ratios.push_back({"F10 ladder depth " + std::to_string(d) + " / depth 1",
                             "encode/F10/" + std::to_string(d), "encode/F10/1"});
  return vexlbench::run("codecs_envelope_bench", fixtures, argc, argv, register_ladder, ladder_ratios);
}
