// The interface envelope and the optics-server messages against protobuf-c and libprotobuf C++ on the same bytes
// (produced by our encoder and checked to parse in both peers with the same size).
//   F1 create envelope as the client library builds it (shared part, optics init data, full capabilities)
//   F2 update envelope with the capabilities          F3 create reply 08 05 10 03
//   F7 16 KiB monitoring reply, F8 1 MiB PHY debug reply: zero-copy and copy against the peers (which copy)
//   F9 hardware-information envelope with only its shared part: the cost of the fourteen absent family parts
//   F10 nesting ladder, depth 1..7: encode must grow linearly with the depth
// Operations: decode + free, encode as a library does it (measure, allocate, write), duplicate. Ratios are
// printed at the end of the run.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>
#include <protobuf-c/protobuf-c.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"
#include "vexl_envelope.pb-c.h"
#include "vexl_envelope.pb.h"
#include "vexl_srvmsg.pb-c.h"
#include "vexl_srvmsg.pb.h"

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

struct Fixture {
  const char *name;
  const char *type;
  const ProtobufCMessageDescriptor *pbc;
  const google::protobuf::Message *cpp;
  std::string record;  // text form; empty when `payload` builds it
  uint64_t payload = 0;  // byte-string size of the zero-copy fixtures
  std::vector<uint8_t> bytes;
  const vexl_reg_type *t = nullptr;
  std::vector<uint8_t> rec;  // decoded once (copying), for encode and duplicate
};

Fixture fx(const char *name, const char *type, const ProtobufCMessageDescriptor *pbc,
           const google::protobuf::Message *cpp, std::string record, uint64_t payload = 0) {
  Fixture f;
  f.name = name;
  f.type = type;
  f.pbc = pbc;
  f.cpp = cpp;
  f.record = std::move(record);
  f.payload = payload;
  return f;
}

std::vector<Fixture> &fixtures() {
  static std::vector<Fixture> f = {
      fx("F1", "vexl_icpe_ext_intf_create_data", &vexl__envelope__vexl_icpe_ext_intf_create_data__descriptor,
       &vexl::envelope::vexl_icpe_ext_intf_create_data::default_instance(),
       "f1={f1=0 f2=1 f4=7 f5={f1=[3]} f9=1 f10=0 f15=1 f16=1} f2={f1={f2=100000000 f3=" + caps() +
           " f5=1 f6=1 f7=0 f8=1}}"),
      fx("F2", "vexl_icpe_ext_intf_update_nfn_data", &vexl__envelope__vexl_icpe_ext_intf_update_nfn_data__descriptor,
       &vexl::envelope::vexl_icpe_ext_intf_update_nfn_data::default_instance(), "f1={f1=1} f2={f1=" + caps() + "}"),
      fx("F3", "vexl_icpe_ext_intf_create_reply_data",
       &vexl__envelope__vexl_icpe_ext_intf_create_reply_data__descriptor,
       &vexl::envelope::vexl_icpe_ext_intf_create_reply_data::default_instance(), "f1=5 f2=3"),
      fx("F7", "vexl_resp_dom", &vexl__srvmsg__vexl_resp_dom__descriptor,
       &vexl::srvmsg::vexl_resp_dom::default_instance(), "", 16384),
      fx("F8", "vexl_furia_debug_resp", &vexl__srvmsg__vexl_furia_debug_resp__descriptor,
       &vexl::srvmsg::vexl_furia_debug_resp::default_instance(), "", 1048576),
      fx("F9", "vexl_icpe_ext_intf_hw_info", &vexl__envelope__vexl_icpe_ext_intf_hw_info__descriptor,
       &vexl::envelope::vexl_icpe_ext_intf_hw_info::default_instance(), "f1={f1=1}"),
  };
  return f;
}

void die(const char *what, const char *name) {
  std::fprintf(stderr, "codecs_envelope_bench: %s: %s\n", name, what);
  std::exit(1);
}

// The zero-copy fixtures: the reply as the optics manager sends it, every field present.
std::vector<uint8_t> payload_message(const Fixture &f) {
  std::vector<uint8_t> body(f.payload);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
  std::vector<uint8_t> rec(f.t->size, 0);
  std::string err;
  if (!parse(*f.t, rec.data(), f.payload == 16384 ? "optics_num=3 controller_num=1 rc=0 card_num=0" : "status=0",
             &err))
    die(err.c_str(), f.name);
  for (uint32_t i = 0; i < f.t->nfields; ++i) {
    const vexl_reg_field &fd = f.t->fields[i];
    if (fd.kind != vexl_rt::K_BYTES) continue;
    const uint8_t *p = body.data();
    const uint64_t l = body.size();
    std::memcpy(rec.data() + fd.off, &p, sizeof p);
    std::memcpy(rec.data() + fd.aux, &l, sizeof l);
    vexl_set(rec.data() + f.t->pres, fd.bit);
  }
  std::vector<uint8_t> out = encode(*f.t, rec.data());
  f.t->free(rec.data(), free_free, nullptr, VEXL_FLAG_ZERO_COPY);  // the body is ours, not the record's
  return out;
}

void setup(Fixture &f) {
  f.t = &type(f.type);
  if (f.payload) {
    f.bytes = payload_message(f);
  } else {
    Rec r(*f.t);
    std::string err;
    if (!parse(*f.t, r.p(), f.record, &err)) die(err.c_str(), f.name);
    f.bytes = encode(*f.t, r.p());
    f.t->free(r.p(), free_free, nullptr, 0);
  }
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
  std::printf("fixture %-3s %-40s %8zu bytes\n", f.name, f.type, f.bytes.size());
}

void per_op(benchmark::State &st, const Fixture &f, long allocs) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.bytes.size()));
  st.counters["allocs/op"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
}

void decode_ours(benchmark::State &st, Fixture *f, uint32_t flags) {
  std::vector<uint8_t> rec(f->t->size);
  g_allocs = 0;
  for (auto _ : st) {
    f->t->decode(rec.data(), f->bytes.data(), f->bytes.size(), count_alloc, nullptr, flags);
    f->t->free(rec.data(), count_free, nullptr, flags);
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
    uint8_t *b = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    benchmark::DoNotOptimize(f->t->encode(f->rec.data(), b, n, nullptr, nullptr, 0));
    std::free(b);
  }
  per_op(st, *f, 0);
}
// Zero-copy encode: the byte strings stay where they are; the buffer holds the rest, the gather list both.
void encode_ours_zc(benchmark::State &st, Fixture *f) {
  for (auto _ : st) {
    uint32_t count = 0;
    const uint64_t n = f->t->encode(f->rec.data(), nullptr, 0, nullptr, &count, VEXL_FLAG_ZERO_COPY);
    uint8_t *b = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    vexl_gather_entry g[8];
    uint32_t cap = 8;
    benchmark::DoNotOptimize(f->t->encode(f->rec.data(), b, n, g, &cap, VEXL_FLAG_ZERO_COPY));
    benchmark::DoNotOptimize(g[0]);
    std::free(b);
  }
  per_op(st, *f, 0);
}
void encode_pbc(benchmark::State &st, Fixture *f) {
  ProtobufCMessage *m = protobuf_c_message_unpack(f->pbc, nullptr, f->bytes.size(), f->bytes.data());
  for (auto _ : st) {
    const size_t n = protobuf_c_message_get_packed_size(m);
    uint8_t *b = static_cast<uint8_t *>(std::malloc(n ? n : 1));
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
    uint8_t *b = static_cast<uint8_t *>(std::malloc(n ? n : 1));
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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (below 1: the first is faster)\n");
    auto ratio = [&](const std::string &label, const std::string &a, const std::string &b) {
      auto x = times_.find(a), y = times_.find(b);
      if (x == times_.end() || y == times_.end() || y->second <= 0) return;
      std::printf("  %-52s %.2f\n", label.c_str(), x->second / y->second);
    };
    for (const Fixture &f : fixtures()) {
      const std::string n = f.name;
      ratio(n + " decode ours/protobuf-c", "decode/" + n + "/ours", "decode/" + n + "/protobuf-c");
      ratio(n + " decode ours/libprotobuf", "decode/" + n + "/ours", "decode/" + n + "/libprotobuf");
      ratio(n + " decode ours/libprotobuf-arena", "decode/" + n + "/ours", "decode/" + n + "/libprotobuf-arena");
      ratio(n + " decode ours-zero-copy/protobuf-c", "decode/" + n + "/ours-zero-copy", "decode/" + n + "/protobuf-c");
      ratio(n + " decode ours-zero-copy/ours", "decode/" + n + "/ours-zero-copy", "decode/" + n + "/ours");
      ratio(n + " encode ours/protobuf-c", "encode/" + n + "/ours", "encode/" + n + "/protobuf-c");
      ratio(n + " encode ours/libprotobuf", "encode/" + n + "/ours", "encode/" + n + "/libprotobuf");
      ratio(n + " encode ours-zero-copy/protobuf-c", "encode/" + n + "/ours-zero-copy", "encode/" + n + "/protobuf-c");
      ratio(n + " encode ours-zero-copy/ours", "encode/" + n + "/ours-zero-copy", "encode/" + n + "/ours");
      ratio(n + " duplicate ours/libprotobuf", "duplicate/" + n + "/ours", "duplicate/" + n + "/libprotobuf");
    }
    for (int d = 2; d <= 7; ++d)
      ratio("F10 ladder depth " + std::to_string(d) + " / depth 1", "encode/F10/" + std::to_string(d),
            "encode/F10/1");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  for (Fixture &f : fixtures()) {
    setup(f);
    const std::string n = f.name;
    benchmark::RegisterBenchmark(("decode/" + n + "/ours").c_str(), decode_ours, &f, 0u);
    if (f.payload) {
      benchmark::RegisterBenchmark(("decode/" + n + "/ours-zero-copy").c_str(), decode_ours, &f,
                                   static_cast<uint32_t>(VEXL_FLAG_ZERO_COPY));
    }
    benchmark::RegisterBenchmark(("decode/" + n + "/protobuf-c").c_str(), decode_pbc, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/libprotobuf").c_str(), decode_cpp, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/libprotobuf-arena").c_str(), decode_cpp_arena, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/ours").c_str(), encode_ours, &f);
    if (f.payload) benchmark::RegisterBenchmark(("encode/" + n + "/ours-zero-copy").c_str(), encode_ours_zc, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/protobuf-c").c_str(), encode_pbc, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/libprotobuf").c_str(), encode_cpp, &f);
    benchmark::RegisterBenchmark(("duplicate/" + n + "/ours").c_str(), dup_ours, &f);
    benchmark::RegisterBenchmark(("duplicate/" + n + "/libprotobuf").c_str(), dup_cpp, &f);
  }
  benchmark::RegisterBenchmark("encode/F10", ladder)->DenseRange(1, 7);
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  for (Fixture &f : fixtures()) f.t->free(f.rec.data(), count_free, nullptr, 0);
  return 0;
}
