// SONET path hardware information with 48 path records: the list of records, each record's J1 byte block, and
// the three byte lists inside it, so decode, duplicate and free allocate at three levels. Our SONET unit against
// protobuf-c and libprotobuf C++ on the same bytes (produced by our encoder, decoded back to the same bytes, and
// parsed by both peers to the same size). Ratios ours/peer are printed at the end of the one run.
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
#include "vexl_sonet.pb-c.h"
#include "vexl_sonet.pb.h"

using namespace vexltest;

namespace {

constexpr int kPaths = 48;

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

struct Fixture {
  const char *name = "path_hw_info";
  const vexl_reg_type *t = nullptr;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> rec;  // decoded once, for encode and duplicate
  const ProtobufCMessageDescriptor *pbc = &vexl__sonet__vexl_sonet_path_icpe_intf_hw_info__descriptor;
  const google::protobuf::Message *cpp = &vexl::sonet::vexl_sonet_path_icpe_intf_hw_info::default_instance();
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void die(const char *what) {
  std::fprintf(stderr, "codecs_sonet_bench: %s\n", what);
  std::exit(1);
}

void setup(Fixture &f) {
  f.t = &type("vexl_sonet_path_icpe_intf_hw_info");
  std::string text = "f1=[";
  for (int k = 0; k < kPaths; ++k) text += (k ? ",{" : "{") + path_record(k) + "}";
  text += "] f2={f1=1 f2=30 f3=600}";
  Rec r(*f.t);
  std::string err;
  if (!parse(*f.t, r.p(), text, &err)) die(err.c_str());
  f.bytes = encode(*f.t, r.p());
  f.t->free(r.p(), free_free, nullptr, 0);
  f.rec.assign(f.t->size, 0);
  if (f.t->decode(f.rec.data(), f.bytes.data(), f.bytes.size(), count_alloc, nullptr, 0)) die("decode");
  if (encode(*f.t, f.rec.data()) != f.bytes) die("our bytes do not survive decode and encode");
  ProtobufCMessage *m = protobuf_c_message_unpack(f.pbc, nullptr, f.bytes.size(), f.bytes.data());
  if (!m) die("protobuf-c does not parse our bytes");
  if (protobuf_c_message_get_packed_size(m) != f.bytes.size()) die("protobuf-c size differs");
  protobuf_c_message_free_unpacked(m, nullptr);
  std::unique_ptr<google::protobuf::Message> c(f.cpp->New());
  if (!c->ParseFromArray(f.bytes.data(), static_cast<int>(f.bytes.size()))) die("libprotobuf does not parse");
  if (c->ByteSizeLong() != f.bytes.size()) die("libprotobuf size differs");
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

// Prints ours/peer time ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios ours/peer (below 1: we are faster), %d paths, %zu bytes\n", kPaths,
                fixture().bytes.size());
    auto ratio = [&](const std::string &a, const std::string &b) {
      auto x = times_.find(a), y = times_.find(b);
      if (x == times_.end() || y == times_.end() || y->second <= 0) return;
      std::printf("  %-44s %.2f\n", (a + " / " + b.substr(b.rfind('/') + 1)).c_str(), x->second / y->second);
    };
    const std::string n = fixture().name;
    ratio("decode/" + n + "/ours", "decode/" + n + "/protobuf-c");
    ratio("decode/" + n + "/ours", "decode/" + n + "/libprotobuf");
    ratio("decode/" + n + "/ours", "decode/" + n + "/libprotobuf-arena");
    ratio("encode/" + n + "/ours", "encode/" + n + "/protobuf-c");
    ratio("encode/" + n + "/ours", "encode/" + n + "/libprotobuf");
    ratio("duplicate/" + n + "/ours", "duplicate/" + n + "/libprotobuf");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  Fixture &f = fixture();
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
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  f.t->free(f.rec.data(), count_free, nullptr, 0);
  return 0;
}
