// The OTN unit against protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder, checked to parse
// in both peers with the same size). Fixture: the ODU hardware info with all 92 fields set (76 nested alarm
// records, seven trail-trace records, the ODU-group record, the ODTU tree), the widest and most nested OTN message;
// the OTU hardware info and dp data for comparison. Operations: decode + free, encode as a library does it
// (measure, allocate, write), duplicate. Ratios ours/peer are printed at the end of the one run.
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
#include "vexl_otn.pb-c.h"
#include "vexl_otn.pb.h"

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

struct Fixture {
  const char *name;
  const char *type;
  std::string record;
  const ProtobufCMessageDescriptor *pbc;
  const google::protobuf::Message *cpp;
  std::vector<uint8_t> bytes;
  const vexl_reg_type *t = nullptr;
  std::vector<uint8_t> rec;  // decoded once, for encode and duplicate
};

std::vector<Fixture> &fixtures() {
  static std::vector<Fixture> f = {
      {"odu_hw_info", "vexl_odu_icpe_intf_hw_info", odu_hw_info(),
       &vexl__otn__vexl_odu_icpe_intf_hw_info__descriptor, &vexl::otn::vexl_odu_icpe_intf_hw_info::default_instance(),
       {}, nullptr, {}},
      {"otu_hw_info", "vexl_otu_icpe_intf_hw_info", otu_hw_info(),
       &vexl__otn__vexl_otu_icpe_intf_hw_info__descriptor, &vexl::otn::vexl_otu_icpe_intf_hw_info::default_instance(),
       {}, nullptr, {}},
      {"otu_dp", "vexl_otu_icpe_intf_dp_data", kOtuDp, &vexl__otn__vexl_otu_icpe_intf_dp_data__descriptor,
       &vexl::otn::vexl_otu_icpe_intf_dp_data::default_instance(), {}, nullptr, {}},
  };
  return f;
}

void die(const char *what, const char *name) {
  std::fprintf(stderr, "codecs_otn_bench: %s: %s\n", name, what);
  std::exit(1);
}

void setup(Fixture &f) {
  f.t = &type(f.type);
  Rec r(*f.t);
  std::string err;
  if (!parse(*f.t, r.p(), f.record, &err)) die(err.c_str(), f.name);
  f.bytes = encode(*f.t, r.p());
  f.t->free(r.p(), free_free, nullptr, 0);
  f.rec.assign(f.t->size, 0);
  if (f.t->decode(f.rec.data(), f.bytes.data(), f.bytes.size(), count_alloc, nullptr, 0)) die("decode", f.name);
  ProtobufCMessage *m = protobuf_c_message_unpack(f.pbc, nullptr, f.bytes.size(), f.bytes.data());
  if (!m) die("protobuf-c does not parse our bytes", f.name);
  if (protobuf_c_message_get_packed_size(m) != f.bytes.size()) die("protobuf-c size differs", f.name);
  protobuf_c_message_free_unpacked(m, nullptr);
  std::unique_ptr<google::protobuf::Message> c(f.cpp->New());
  if (!c->ParseFromArray(f.bytes.data(), static_cast<int>(f.bytes.size()))) die("libprotobuf does not parse", f.name);
  if (c->ByteSizeLong() != f.bytes.size()) die("libprotobuf size differs", f.name);
}

void per_op(benchmark::State &st, const Fixture &f, long allocs) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.bytes.size()));
  st.counters["allocs/op"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
  st.counters["bytes"] = static_cast<double>(f.bytes.size());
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
        std::printf("  %-12s %-46s %.2f\n", f.name, (a + " / " + b.substr(b.find('/') + 1)).c_str(),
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
