// The optics unit against protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder and checked
// to parse in both peers with the same size): the full capabilities record alone and inside the create and
// update parts, and the 185-field hardware information with eight grey lanes. Operations: decode + free, encode
// as a library does it (measure, allocate, write), duplicate. Ratios ours/peer are printed at the end of the run.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>
#include <protobuf-c/protobuf-c.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"
#include "vexl_optics.pb-c.h"
#include "vexl_optics.pb.h"

using namespace vexltest;

namespace {

long g_allocs = 0;

void *count_alloc(uint64_t n, void *) {
  ++g_allocs;
  return std::malloc(n ? n : 1);
}
void count_free(void *p, void *) { std::free(p); }
void *pbc_alloc(void *, size_t n) {
  ++g_allocs;
  return std::malloc(n);
}
void pbc_free(void *, void *p) { std::free(p); }
ProtobufCAllocator kPbcAlloc = {pbc_alloc, pbc_free, nullptr};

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

struct Fixture {
  const char *name;
  const char *type;
  const ProtobufCMessageDescriptor *pbc;
  const google::protobuf::Message *cpp;
  std::vector<uint8_t> bytes;
  const vexl_reg_type *t = nullptr;
  std::vector<uint8_t> rec;  // decoded once, for encode and duplicate
};

std::vector<Fixture> &fixtures() {
  static std::vector<Fixture> f = {
      {"caps", "vexl_optics_icpe_intf_capabilities_data",
       &vexl__optics__vexl_optics_icpe_intf_capabilities_data__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_capabilities_data::default_instance(), {}, nullptr, {}},
      {"create", "vexl_optics_icpe_intf_create_data", &vexl__optics__vexl_optics_icpe_intf_create_data__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_create_data::default_instance(), {}, nullptr, {}},
      {"update", "vexl_optics_icpe_intf_update_nfn_data",
       &vexl__optics__vexl_optics_icpe_intf_update_nfn_data__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_update_nfn_data::default_instance(), {}, nullptr, {}},
      {"hw_info", "vexl_optics_icpe_intf_hw_info", &vexl__optics__vexl_optics_icpe_intf_hw_info__descriptor,
       &vexl::optics::vexl_optics_icpe_intf_hw_info::default_instance(), {}, nullptr, {}},
  };
  return f;
}

void die(const char *what, const char *name) {
  std::fprintf(stderr, "codecs_optics_bench: %s: %s\n", name, what);
  std::exit(1);
}

void setup(Fixture &f) {
  f.t = &type(f.type);
  Rec r(*f.t);
  std::string err;
  if (!parse(*f.t, r.p(), full_record(*f.t, 8), &err)) die(err.c_str(), f.name);
  f.bytes = encode(*f.t, r.p());
  f.t->free(r.p(), free_free, nullptr, 0);
  f.rec.assign(f.t->size, 0);
  if (f.t->decode(f.rec.data(), f.bytes.data(), f.bytes.size(), count_alloc, nullptr, 0)) die("decode", f.name);
  if (encode(*f.t, f.rec.data()) != f.bytes) die("decoded record encodes differently", f.name);
  ProtobufCMessage *m = protobuf_c_message_unpack(f.pbc, nullptr, f.bytes.size(), f.bytes.data());
  if (!m) die("protobuf-c does not parse our bytes", f.name);
  if (protobuf_c_message_get_packed_size(m) != f.bytes.size()) die("protobuf-c size differs", f.name);
  protobuf_c_message_free_unpacked(m, nullptr);
  std::unique_ptr<google::protobuf::Message> c(f.cpp->New());
  if (!c->ParseFromArray(f.bytes.data(), static_cast<int>(f.bytes.size()))) die("libprotobuf does not parse", f.name);
  if (c->ByteSizeLong() != f.bytes.size()) die("libprotobuf size differs", f.name);
  std::printf("fixture %-8s %-45s %6zu bytes\n", f.name, f.type, f.bytes.size());
}

void per_op(benchmark::State &st, const Fixture &f, long allocs) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.bytes.size()));
  st.counters["allocs/op"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
}

void decode_ours(benchmark::State &st, Fixture *f) {
  std::vector<uint8_t> rec(f->t->size);
  g_allocs = 0;
  for (auto _ : st) {
    f->t->decode(rec.data(), f->bytes.data(), f->bytes.size(), count_alloc, nullptr, 0);
    f->t->free(rec.data(), count_free, nullptr, 0);
    benchmark::ClobberMemory();
  }
  per_op(st, *f, g_allocs);
}
void decode_pbc(benchmark::State &st, Fixture *f) {
  g_allocs = 0;
  for (auto _ : st) {
    ProtobufCMessage *m = protobuf_c_message_unpack(f->pbc, &kPbcAlloc, f->bytes.size(), f->bytes.data());
    protobuf_c_message_free_unpacked(m, &kPbcAlloc);
  }
  per_op(st, *f, g_allocs);
}
void decode_cpp(benchmark::State &st, Fixture *f) {
  for (auto _ : st) {
    std::unique_ptr<google::protobuf::Message> m(f->cpp->New());
    m->ParseFromArray(f->bytes.data(), static_cast<int>(f->bytes.size()));
    benchmark::DoNotOptimize(m.get());
  }
  per_op(st, *f, 0);
}
void decode_cpp_arena(benchmark::State &st, Fixture *f) {
  for (auto _ : st) {
    google::protobuf::Arena arena;
    google::protobuf::Message *m = f->cpp->New(&arena);
    m->ParseFromArray(f->bytes.data(), static_cast<int>(f->bytes.size()));
    benchmark::DoNotOptimize(m);
  }
  per_op(st, *f, 0);
}

void encode_ours(benchmark::State &st, Fixture *f) {
  for (auto _ : st) {
    const uint64_t n = f->t->encode(f->rec.data(), nullptr, 0, nullptr, nullptr, 0);
    uint8_t *b = static_cast<uint8_t *>(std::malloc(n));
    benchmark::DoNotOptimize(f->t->encode(f->rec.data(), b, n, nullptr, nullptr, 0));
    std::free(b);
  }
  per_op(st, *f, 0);
}
void encode_pbc(benchmark::State &st, Fixture *f) {
  ProtobufCMessage *m = protobuf_c_message_unpack(f->pbc, nullptr, f->bytes.size(), f->bytes.data());
  for (auto _ : st) {
    const size_t n = protobuf_c_message_get_packed_size(m);
    uint8_t *b = static_cast<uint8_t *>(std::malloc(n));
    benchmark::DoNotOptimize(protobuf_c_message_pack(m, b));
    std::free(b);
  }
  protobuf_c_message_free_unpacked(m, nullptr);
  per_op(st, *f, 0);
}
void encode_cpp(benchmark::State &st, Fixture *f) {
  std::unique_ptr<google::protobuf::Message> m(f->cpp->New());
  m->ParseFromArray(f->bytes.data(), static_cast<int>(f->bytes.size()));
  for (auto _ : st) {
    const size_t n = m->ByteSizeLong();
    uint8_t *b = static_cast<uint8_t *>(std::malloc(n));
    benchmark::DoNotOptimize(m->SerializeToArray(b, static_cast<int>(n)));
    std::free(b);
  }
  per_op(st, *f, 0);
}

void dup_ours(benchmark::State &st, Fixture *f) {
  std::vector<uint8_t> d(f->t->size);
  g_allocs = 0;
  for (auto _ : st) {
    f->t->duplicate(d.data(), f->rec.data(), count_alloc, nullptr);
    f->t->free(d.data(), count_free, nullptr, 0);
  }
  per_op(st, *f, g_allocs);
}
void dup_cpp(benchmark::State &st, Fixture *f) {
  std::unique_ptr<google::protobuf::Message> m(f->cpp->New());
  m->ParseFromArray(f->bytes.data(), static_cast<int>(f->bytes.size()));
  for (auto _ : st) {
    std::unique_ptr<google::protobuf::Message> c(f->cpp->New());
    c->CopyFrom(*m);
    benchmark::DoNotOptimize(c.get());
  }
  per_op(st, *f, 0);
}

// Prints ours/peer time ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios ours/peer (below 1: we are faster)\n");
    for (const Fixture &f : fixtures()) {
      auto ratio = [&](const std::string &a, const std::string &b) {
        auto x = times_.find(a), y = times_.find(b);
        if (x == times_.end() || y == times_.end() || y->second <= 0) return;
        std::printf("  %-8s %-44s %.2f\n", f.name, (a + " / " + b.substr(b.find('/') + 1)).c_str(),
                    x->second / y->second);
      };
      const std::string n = f.name;
      ratio("decode/" + n + "/ours", "decode/" + n + "/protobuf-c");
      ratio("decode/" + n + "/ours", "decode/" + n + "/libprotobuf");
      ratio("decode/" + n + "/ours", "decode/" + n + "/libprotobuf-arena");
      ratio("encode/" + n + "/ours", "encode/" + n + "/protobuf-c");
      ratio("encode/" + n + "/ours", "encode/" + n + "/libprotobuf");
      ratio("duplicate/" + n + "/ours", "duplicate/" + n + "/libprotobuf");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  for (Fixture &f : fixtures()) {
    setup(f);
    const std::string n = f.name;
    benchmark::RegisterBenchmark(("decode/" + n + "/ours").c_str(), decode_ours, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/protobuf-c").c_str(), decode_pbc, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/libprotobuf").c_str(), decode_cpp, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/libprotobuf-arena").c_str(), decode_cpp_arena, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/ours").c_str(), encode_ours, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/protobuf-c").c_str(), encode_pbc, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/libprotobuf").c_str(), encode_cpp, &f);
    benchmark::RegisterBenchmark(("duplicate/" + n + "/ours").c_str(), dup_ours, &f);
    benchmark::RegisterBenchmark(("duplicate/" + n + "/libprotobuf").c_str(), dup_cpp, &f);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  for (Fixture &f : fixtures()) f.t->free(f.rec.data(), count_free, nullptr, 0);
  return 0;
}
