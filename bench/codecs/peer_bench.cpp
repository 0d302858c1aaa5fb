/*
 * Times encode, decode and duplicate of protobuf records for our codec and two peer libraries,
 * then prints time ratios. Control starts in run, which prepares every fixture with setup,
 * registers the timing functions under names such as decode/F1/ours, and hands a RatioReporter to
 * the benchmark library. The reporter finds its numbers again by those same names, so a name
 * changed in one place must change in the other. The timing functions share the allocation counter
 * and the fixture's decoded record, which setup fills and run frees only after the last benchmark.
 */
#include "peer_bench.h"

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "codecs/runtime/vexl_rt.h"

using namespace vexltest;

namespace vexlbench {
namespace {

// Shared by our allocator callback and protobuf-c's. A timing function that reports it sets it to
// zero before its loop, which also discards what setup's decode added.
long g_allocs = 0;

void *count_alloc(uint64_t n, void *) {
  ++g_allocs;
  // malloc(0) may return null, which could not be told from running out of memory, so an empty
  // request takes one byte.
  return std::malloc(n ? n : 1);
}
void count_free(void *p, void *) { std::free(p); }
void *pbc_alloc(void *, size_t n) {
  ++g_allocs;
  return std::malloc(n);
}
void pbc_free(void *, void *p) { std::free(p); }
// Given to both unpack and free in decode_pbc, so memory is released by the allocator that
// provided it. Calls that pass null instead use protobuf-c's default allocator and leave the
// counter alone.
ProtobufCAllocator kPbcAlloc = {pbc_alloc, pbc_free, nullptr};

// Holds the caller's pointer, not a copy, once run has set it.
const char *g_prog = "codec bench";

[[noreturn]] void die(const char *what, const std::string &name) {
  std::fprintf(stderr, "%s: %s: %s\n", g_prog, name.c_str(), what);
  std::exit(1);
}

// Proves the fixture before anything is timed, and ends the process at the first check that does
// not hold. The timing loops can therefore ignore the parse results for these same bytes.
void setup(Fixture &f) {
  f.t = &type(f.type.c_str());
  // A caller may hand in a finished encoding, in which case the text record is not parsed at all.
  if (f.bytes.empty()) {
    Rec r(*f.t);
    std::string err;
    if (!parse(*f.t, r.p(), f.record, &err)) die(err.c_str(), f.name);
    f.bytes = encode(*f.t, r.p());
    f.t->free(r.p(), free_free, nullptr, 0);
  }
  f.rec.assign(f.t->size, 0);
  // Flags 0 selects copy mode, so the byte strings in f.rec are allocations of their own. The
  // record stays alive after setup because the encode and duplicate benchmarks read it.
  if (f.t->decode(f.rec.data(), f.bytes.data(), f.bytes.size(), count_alloc, nullptr, 0)) die("decode", f.name);
  // The round trip must give back identical bytes, or the encode benchmarks would work on a
  // different message than the decode ones.
  if (encode(*f.t, f.rec.data()) != f.bytes) die("decoded record encodes differently", f.name);
  ProtobufCMessage *m = protobuf_c_message_unpack(f.pbc, nullptr, f.bytes.size(), f.bytes.data());
  if (!m) die("protobuf-c does not parse our bytes", f.name);
  // With equal sizes, the encode timings of all libraries cover the same amount of output.
  if (protobuf_c_message_get_packed_size(m) != f.bytes.size()) die("protobuf-c size differs", f.name);
  protobuf_c_message_free_unpacked(m, nullptr);
  std::unique_ptr<google::protobuf::Message> c(f.cpp->New());
  if (!c->ParseFromArray(f.bytes.data(), static_cast<int>(f.bytes.size()))) die("libprotobuf does not parse", f.name);
  if (c->ByteSizeLong() != f.bytes.size()) die("libprotobuf size differs", f.name);
  std::printf("fixture %-12s %-45s %7zu bytes\n", f.name.c_str(), f.type.c_str(), f.bytes.size());
}

// Turns totals into figures per iteration: 3000 allocations in 1000 iterations show as 3. Callers
// that do not count pass 0, so a zero there does not mean that the operation allocates nothing.
void per_op(benchmark::State &st, const Fixture &f, long allocs) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.bytes.size()));
  st.counters["allocs/op"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
  st.counters["bytes"] = static_cast<double>(f.bytes.size());
}

void decode_ours(benchmark::State &st, Fixture *f, uint32_t flags) {
  std::vector<uint8_t> rec(f->t->size);
  g_allocs = 0;
  for (auto _ : st) {
    f->t->decode(rec.data(), f->bytes.data(), f->bytes.size(), count_alloc, nullptr, flags);
    // Free needs the same flags as decode: with zero-copy the byte strings still point into
    // f->bytes and are not the record's to release.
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
    // The message is created and destroyed inside the loop, so its release is part of the measured
    // time. New on the default instance gives an empty message of the same type.
    std::unique_ptr<google::protobuf::Message> m(f->cpp->New());
    m->ParseFromArray(f->bytes.data(), static_cast<int>(f->bytes.size()));
    benchmark::DoNotOptimize(m.get());
  }
  per_op(st, *f, 0);
}
void decode_cpp_arena(benchmark::State &st, Fixture *f) {
  for (auto _ : st) {
    // A fresh arena per iteration puts its setup and teardown into the time. The arena owns the
    // message, so m must not be deleted.
    google::protobuf::Arena arena;
    google::protobuf::Message *m = f->cpp->New(&arena);
    m->ParseFromArray(f->bytes.data(), static_cast<int>(f->bytes.size()));
    benchmark::DoNotOptimize(m);
  }
  per_op(st, *f, 0);
}

void encode_ours(benchmark::State &st, Fixture *f) {
  for (auto _ : st) {
    // With a null buffer the call only measures; the second call writes into a buffer of exactly
    // that size.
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
    // Makes the gather list count as used, so the compiler cannot drop the writes to it.
    benchmark::DoNotOptimize(g[0]);
    std::free(b);
  }
  per_op(st, *f, 0);
}
void encode_pbc(benchmark::State &st, Fixture *f) {
  // Unpacked once outside the loop, so only measuring, allocating, packing and freeing are timed.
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

// The floors (see Fixture::floor). Decode: every byte of the record written once, and each top-level byte string
// allocated, copied from where it lies in the input and freed. Encode: the output allocated, each byte string
// copied from the record to where it lies in the output (the relative alignment every encoder has), the other
// bytes copied in one piece each, freed.
struct Body {
  size_t off;  // in the encoding
  uint64_t len;
  const uint8_t *rec;  // the record's copy
};
// Finds the top-level byte strings that are present and where each one's content first occurs in
// the encoding. For the encoding 08 05 12 03 61 62 63 with the body 61 62 63, the entry has off 4
// and len 3. The rec pointers refer to memory owned by f.rec and last only as long as it does.
// Both callers run this before their timed loop.
std::vector<Body> bodies(const Fixture &f) {
  std::vector<Body> out;
  for (uint32_t i = 0; i < f.t->nfields; ++i) {
    const vexl_reg_field &fd = f.t->fields[i];
    if (fd.kind != vexl_rt::K_BYTES || !vexl_has(f.rec.data() + f.t->pres, fd.bit)) continue;
    const uint8_t *p;
    uint64_t l;
    // The record is a plain byte buffer described by the field table: the pointer lies at off and
    // the length at aux. memcpy reads them without assuming alignment.
    std::memcpy(&p, f.rec.data() + fd.off, sizeof p);
    std::memcpy(&l, f.rec.data() + fd.aux, sizeof l);
    const auto at = std::search(f.bytes.begin(), f.bytes.end(), p, p + l);
    if (at == f.bytes.end()) die("a byte string is not in the encoding", f.name);
    out.push_back({static_cast<size_t>(at - f.bytes.begin()), l, p});
  }
  return out;
}
void decode_floor(benchmark::State &st, Fixture *f) {
  std::vector<uint8_t> rec(f->t->size);
  const std::vector<Body> bs = bodies(*f);
  for (auto _ : st) {
    std::memset(rec.data(), 0, rec.size());
    for (const Body &b : bs) {
      uint8_t *p = static_cast<uint8_t *>(std::malloc(b.len ? b.len : 1));
      std::memcpy(p, f->bytes.data() + b.off, b.len);
      benchmark::DoNotOptimize(p);
      std::free(p);
    }
    benchmark::ClobberMemory();
  }
  per_op(st, *f, 0);
}
void encode_floor(benchmark::State &st, Fixture *f) {
  const std::vector<Body> bs = bodies(*f);
  const uint8_t *const in = f->bytes.data();
  for (auto _ : st) {
    const size_t n = f->bytes.size();
    uint8_t *out = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    size_t at = 0;
    for (const Body &b : bs) {
      std::memcpy(out + at, in + at, b.off - at);
      std::memcpy(out + b.off, b.rec, b.len);
      at = b.off + b.len;
    }
    std::memcpy(out + at, in + at, n - at);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  per_op(st, *f, 0);
}

void dup_ours(benchmark::State &st, Fixture *f) {
  std::vector<uint8_t> d(f->t->size);
  g_allocs = 0;
  for (auto _ : st) {
    f->t->duplicate(d.data(), f->rec.data(), count_alloc, nullptr);
    // The duplicate is released in every iteration, so d can be reused and the time covers copy
    // plus free.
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

// Prints the usual console table while collecting one time per benchmark name, then adds the
// ratios at the end. It keeps references to the fixtures and extra ratios, so both must outlive
// it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(const std::vector<Fixture> &fx, const std::vector<Ratio> &extra) : fx_(fx), extra_(extra) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    // CPU time, so that a shared machine's waits do not count; with repetitions the median stands for the
    // benchmark, a single run for itself.
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Aggregate) {
        // Other aggregates, such as mean and standard deviation, are not kept for the ratios.
        if (r.aggregate_name == "median") medians_[r.run_name.str()] = r.GetAdjustedCPUTime();
      } else {
        times_[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Medians replace the single-run times only here, after all runs are in, so the order in which
    // they were reported does not matter.
    for (const auto &[name, t] : medians_) times_[name] = t;
    std::printf("\nratios ours/peer (below 1: we are faster)\n");
    for (const Fixture &f : fx_) {
      auto ratio = [&](const std::string &a, const std::string &b) {
        auto x = times_.find(a), y = times_.find(b);
        // A benchmark left out by a command-line filter has no time, and its ratio is skipped
        // silently. The last test avoids dividing by zero.
        if (x == times_.end() || y == times_.end() || y->second <= 0) return;
        // The label drops the operation from the second name: decode/F1/ours / F1/protobuf-c.
        // Times of 150 and 300 print 0.50.
        std::printf("  %-12s %-46s %.2f\n", f.name.c_str(), (a + " / " + b.substr(b.find('/') + 1)).c_str(),
                    x->second / y->second);
      };
      const std::string &n = f.name;
      ratio("decode/" + n + "/ours", "decode/" + n + "/protobuf-c");
      ratio("decode/" + n + "/ours", "decode/" + n + "/libprotobuf");
      ratio("decode/" + n + "/ours", "decode/" + n + "/libprotobuf-arena");
      ratio("encode/" + n + "/ours", "encode/" + n + "/protobuf-c");
      ratio("encode/" + n + "/ours", "encode/" + n + "/libprotobuf");
      ratio("duplicate/" + n + "/ours", "duplicate/" + n + "/libprotobuf");
      if (f.zero_copy) {
        ratio("decode/" + n + "/ours-zero-copy", "decode/" + n + "/protobuf-c");
        ratio("decode/" + n + "/ours-zero-copy", "decode/" + n + "/ours");
        ratio("encode/" + n + "/ours-zero-copy", "encode/" + n + "/protobuf-c");
        ratio("encode/" + n + "/ours-zero-copy", "encode/" + n + "/ours");
      }
      if (f.floor) {
        ratio("decode/" + n + "/floor", "decode/" + n + "/protobuf-c");
        ratio("encode/" + n + "/floor", "encode/" + n + "/protobuf-c");
      }
    }
    for (const Ratio &r : extra_) {
      auto x = times_.find(r.a), y = times_.find(r.b);
      if (x == times_.end() || y == times_.end() || y->second <= 0) continue;
      std::printf("  %-59s %.2f\n", r.label.c_str(), x->second / y->second);
    }
  }

 private:
  const std::vector<Fixture> &fx_;
  const std::vector<Ratio> &extra_;
  std::map<std::string, double> times_, medians_;
};

}  // namespace

// Registration stores the address of each fixture, so the vector must not grow or move until the
// benchmarks have run.
int run(const char *prog, std::vector<Fixture> &fixtures, int argc, char **argv, void (*extra)(),
        const std::vector<Ratio> &extra_ratios) {
  g_prog = prog;
  for (Fixture &f : fixtures) {
    setup(f);
    const std::string &n = f.name;
    benchmark::RegisterBenchmark(("decode/" + n + "/ours").c_str(), decode_ours, &f, 0u);
    if (f.zero_copy)
      benchmark::RegisterBenchmark(("decode/" + n + "/ours-zero-copy").c_str(), decode_ours, &f,
                                   static_cast<uint32_t>(VEXL_FLAG_ZERO_COPY));
    if (f.floor) benchmark::RegisterBenchmark(("decode/" + n + "/floor").c_str(), decode_floor, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/protobuf-c").c_str(), decode_pbc, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/libprotobuf").c_str(), decode_cpp, &f);
    benchmark::RegisterBenchmark(("decode/" + n + "/libprotobuf-arena").c_str(), decode_cpp_arena, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/ours").c_str(), encode_ours, &f);
    if (f.zero_copy) benchmark::RegisterBenchmark(("encode/" + n + "/ours-zero-copy").c_str(), encode_ours_zc, &f);
    if (f.floor) benchmark::RegisterBenchmark(("encode/" + n + "/floor").c_str(), encode_floor, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/protobuf-c").c_str(), encode_pbc, &f);
    benchmark::RegisterBenchmark(("encode/" + n + "/libprotobuf").c_str(), encode_cpp, &f);
    benchmark::RegisterBenchmark(("duplicate/" + n + "/ours").c_str(), dup_ours, &f);
    benchmark::RegisterBenchmark(("duplicate/" + n + "/libprotobuf").c_str(), dup_cpp, &f);
  }
  if (extra) extra();
  // Reads the benchmark library's own flags, such as filter and repetitions, and must come before
  // the run. Setup has already happened, so a filter does not spare a fixture its checks.
  benchmark::Initialize(&argc, argv);
  RatioReporter rep(fixtures, extra_ratios);
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  // Only now is no benchmark using the decoded records. Flags 0 and count_free match the copy-mode
  // decode with count_alloc in setup.
  for (Fixture &f : fixtures) f.t->free(f.rec.data(), count_free, nullptr, 0);
  return 0;
}

}  // namespace vexlbench
