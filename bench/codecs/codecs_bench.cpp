// Our Ethernet unit against protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder and checked
// to parse in both peers with the same size). Operations: decode + free, encode as a library does it (measure,
// allocate, write), duplicate. Ratios ours/peer are printed at the end of the one run.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>
#include <protobuf-c/protobuf-c.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec_support.h"
#include "vexl_eth.pb-c.h"
#include "vexl_eth.pb.h"
#include "vexl_quirks.h"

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

const char kOper[] =
    "f1=1 f2=0 f3=1 f4=100 f6=200 f7=1 f8={f1=1 f2=0 f3=1 f4=0 f5=1 f6=0 f7=1 f8=0 f9=1 f10=0 f11=1 f12=0 f13=1} "
    "f9={f1=0 f2=1 f3=0 f4=1 f5=0 f6=1 f7=0 f8=1 f9=0 f10=1 f11=0 f12=1 f13=0} f10={f1=123456789012 f2=987654321} "
    "f11={f1=1 f2=5 f3=6 f4=7} f12=1 f13=2 f14={f1=3 f2=1000000 f3=2000000} f15=1 f16=400 "
    "f17=[{f1=1 f2=2},{f1=3 f2=4},{f1=5 f2=6},{f1=7 f2=8}] f18={f1=1 f2=2} f19=9 f20=[1,2,3,4,5,6,7,8] "
    "f21={f1=1 f2=2 f3=3 f4=4 f5=5 f6=6 f7=7777777777} f22=1 f23=0";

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
       &vexl::eth::vexl_eth_ctrlr_intf_sec_admin_state_update::default_instance(), {}, nullptr, {}},
  };
  return f;
}

void die(const char *what, const char *name) {
  std::fprintf(stderr, "codecs_bench: %s: %s\n", name, what);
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
}

// --- decode + free ----------------------------------------------------------------------------------------------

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

// --- encode: measure, allocate, write -----------------------------------------------------------------------------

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

// --- duplicate --------------------------------------------------------------------------------------------------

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
        std::printf("  %-10s %-44s %.2f\n", f.name, (a + " / " + b.substr(b.find('/') + 1)).c_str(),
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
  benchmark::RegisterBenchmark("encode/ladder", ladder)->DenseRange(1, 7);
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  for (Fixture &f : fixtures()) f.t->free(f.rec.data(), count_free, nullptr, 0);
  return 0;
}
