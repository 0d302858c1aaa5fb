// Encodes a record synthesised from the fuzz bytes through the type's descriptor (any bits, counts, null
// pointers, strings). Byte 0 picks the type. Invariants: the result does not depend on the buffer length (the
// buffer is heap memory of exactly that length), written bytes are the full encoding's or untouched, the entry
// count does not depend on the capacity, the zero-copy list concatenates to the plain encoding, the generated
// encoder and the table engine agree, and our bytes decode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"

using namespace vexltest;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Src {
  const uint8_t *p;
  size_t n, i = 0;
  uint8_t byte() { return i < n ? p[i++] : 0; }
  uint64_t u64() {
    uint64_t v = 0;
    const unsigned k = byte() % 9;
    for (unsigned j = 0; j < k; ++j) v |= static_cast<uint64_t>(byte()) << (8 * j);
    return v;
  }
};

unsigned width(uint8_t kind) {
  static const unsigned w[vexl_rt::K_COUNT] = {1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 4, 1, 8, 8, 8, 0};
  return w[kind];
}

void synth(const vexl_reg_type &t, uint8_t *rec, Src &s, int depth) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    const uint8_t ctl = s.byte();
    uint8_t *m = rec + f.off;
    if (ctl & 1) rec[t.pres + (f.bit >> 3)] |= static_cast<uint8_t>(1u << (f.bit & 7));
    if (f.rep) {
      const uint32_t c = (ctl >> 1) % 4;
      const uint32_t es = f.kind == vexl_rt::K_MSG ? all[f.sub].size : width(f.kind);
      uint8_t *arr = (ctl & 0x20) ? nullptr : static_cast<uint8_t *>(std::calloc(c ? c : 1, es));
      for (uint32_t k = 0; arr && k < c; ++k) {
        if (f.kind == vexl_rt::K_MSG) {
          if (depth < 8) synth(all[f.sub], arr + static_cast<uint64_t>(k) * es, s, depth + 1);
        } else {
          const uint64_t v = s.u64();
          std::memcpy(arr + static_cast<uint64_t>(k) * es, &v, es);
        }
      }
      std::memcpy(m, &arr, sizeof arr);
      std::memcpy(rec + f.aux, &c, 4);
    } else if (f.kind == vexl_rt::K_MSG) {
      if (depth < 8) synth(all[f.sub], m, s, depth + 1);
    } else if (f.kind == vexl_rt::K_STRING || f.kind == vexl_rt::K_BYTES) {
      uint8_t *p = nullptr;
      const uint64_t l = (ctl >> 2) % 24;
      if (!(ctl & 2)) {
        p = static_cast<uint8_t *>(std::malloc(l + 1));
        for (uint64_t k = 0; k < l; ++k) p[k] = s.byte();
        p[l] = 0;
      }
      std::memcpy(m, &p, sizeof p);
      if (f.kind == vexl_rt::K_BYTES) std::memcpy(rec + f.aux, &l, 8);  // also with a null pointer
    } else {
      const uint64_t v = s.u64();
      std::memcpy(m, &v, width(f.kind));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  const vexl_reg_type &t = all[(data[0] | data[3] << 8) % n];  // two bytes: the registry outgrew 256 types
  Src s{data + 4, size - 4};
  Rec r(t);
  if ((data[1] & 0x80) && (t.nfields & 7))  // undeclared presence bits must change nothing
    static_cast<uint8_t *>(r.p())[t.pres + t.nfields / 8] = static_cast<uint8_t>(0xFFu << (t.nfields & 7));
  synth(t, static_cast<uint8_t *>(r.p()), s, 0);

  const uint64_t full_len = t.encode(r.p(), nullptr, 0, nullptr, nullptr, 0);
  std::vector<uint8_t> full(full_len);
  check(t.encode(r.p(), full.data(), full.size(), nullptr, nullptr, 0) == full_len);

  // The generated encoder (above) and the table engine (with a gather count) give the same bytes.
  std::vector<uint8_t> eng(full_len);
  uint32_t ec = 0;
  check(t.encode(r.p(), eng.data(), eng.size(), nullptr, &ec, 0) == full_len);
  check(eng == full);

  // Short buffer of exactly buflen bytes on the heap.
  const uint64_t buflen = full_len ? (static_cast<uint64_t>(data[1]) * 131 + data[2]) % (full_len + 1) : 0;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[buflen ? buflen : 1]);
  std::memset(buf.get(), 0xEE, buflen);
  check(t.encode(r.p(), buflen ? buf.get() : nullptr, buflen, nullptr, nullptr, 0) == full_len);
  for (uint64_t i = 0; i < buflen; ++i) check(buf[i] == full[i] || buf[i] == 0xEE);

  // Entry count does not depend on the capacity.
  std::vector<vexl_gather_entry> g(64);
  uint32_t c0 = 0, c1 = 1, c64 = 64;
  t.encode(r.p(), full.data(), full.size(), g.data(), &c0, 0);
  t.encode(r.p(), full.data(), full.size(), g.data(), &c1, 0);
  t.encode(r.p(), full.data(), full.size(), g.data(), &c64, 0);
  check(c0 == c1 && c1 == c64);

  // Zero-copy flat list: its concatenation is the plain encoding.
  const uint64_t zlen = t.encode(r.p(), nullptr, 0, nullptr, nullptr, VEXL_FLAG_ZERO_COPY);
  std::vector<uint8_t> zbuf(zlen);
  uint32_t zc = 0;
  t.encode(r.p(), zbuf.data(), zbuf.size(), nullptr, &zc, VEXL_FLAG_ZERO_COPY);
  std::vector<vexl_gather_entry> zg(zc ? zc : 1);
  uint32_t zc2 = zc;
  check(t.encode(r.p(), zbuf.data(), zbuf.size(), zg.data(), &zc2, VEXL_FLAG_ZERO_COPY) == zlen);
  check(zc2 == zc);
  std::vector<uint8_t> cat;
  for (uint32_t i = 0; i < zc; ++i) {
    const uint8_t *p = static_cast<const uint8_t *>(zg[i].ptr);
    cat.insert(cat.end(), p, p + zg[i].len);
  }
  check(cat == full);

  // Our bytes always decode.
  RecAlloc a;
  Rec d(t);
  check(t.decode(d.p(), full.data(), full.size(), RecAlloc::alloc, &a, 0) == 0);
  t.free(d.p(), RecAlloc::free, &a, 0);
  check(a.balance() == 0);
  t.free(r.p(), free_free, nullptr, 0);
  return 0;
}
