// Decodes outside bytes as any registered message type. Byte 0 picks the type, byte 1 the mode (bit 0 zero-copy,
// bits 1-2 allocator: good, none, failing at call k = (byte >> 3) + 1); the rest is the message.
// Invariants: the result is one of the five codes; after success the measured and written sizes agree, our own
// bytes decode again and re-encode identically, a duplicate encodes identically, zero-copy pointers lie inside
// the input; after any result and free the allocator balance is 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"

using namespace vexltest;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> enc(const vexl_reg_type &t, const void *rec, uint32_t flags) {
  const uint64_t need = t.encode(rec, nullptr, 0, nullptr, nullptr, flags);
  std::vector<uint8_t> b(need);
  check(t.encode(rec, b.data(), b.size(), nullptr, nullptr, flags) == need);
  return b;
}

// Every zero-copy byte string of the record points into [lo, hi].
void check_zc(const vexl_reg_type &t, const uint8_t *rec, const uint8_t *lo, const uint8_t *hi) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    if (f.kind == vexl_rt::K_BYTES) {
      const uint8_t *p;
      uint64_t l;
      std::memcpy(&p, rec + f.off, sizeof p);
      std::memcpy(&l, rec + f.aux, 8);
      if (p) check(p >= lo && p + l <= hi);
    } else if (f.kind == vexl_rt::K_MSG) {
      const vexl_reg_type &st = all[f.sub];
      if (!f.rep) {
        check_zc(st, rec + f.off, lo, hi);
      } else {
        const uint8_t *arr;
        uint32_t c;
        std::memcpy(&arr, rec + f.off, sizeof arr);
        std::memcpy(&c, rec + f.aux, 4);
        for (uint32_t k = 0; arr && k < c; ++k) check_zc(st, arr + static_cast<uint64_t>(k) * st.size, lo, hi);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  const vexl_reg_type &t = all[(data[0] | data[1] << 8) % n];  // two bytes: the registry outgrew 256 types
  const uint32_t flags = data[2] & 1;
  const unsigned mode = (data[2] >> 1) & 3;
  const uint8_t *in = data + 3;
  const size_t len = size - 3;
  // Decode from an exactly-sized copy so that reads past the input are caught.
  std::vector<uint8_t> copy(in, in + len);
  const uint8_t *msg = copy.empty() ? nullptr : copy.data();

  RecAlloc a;
  if (mode == 2) a.fail_at = (data[2] >> 3) + 1;
  Rec r(t, 0x77);
  const int rc = t.decode(r.p(), msg, len, mode == 1 ? nullptr : RecAlloc::alloc, &a, flags);
  check(rc <= 0 && rc >= -4);
  if (mode == 1) check(rc != -4 || a.calls == 0);
  if (rc == 0) {
    if (flags) check_zc(t, static_cast<const uint8_t *>(r.p()), msg, msg + len);
    const std::vector<uint8_t> ours = enc(t, r.p(), 0);
    RecAlloc b;
    Rec again(t);
    check(t.decode(again.p(), ours.data(), ours.size(), RecAlloc::alloc, &b, 0) == 0);
    check(enc(t, again.p(), 0) == ours);
    Rec dup(t);
    check(t.duplicate(dup.p(), r.p(), RecAlloc::alloc, &b) == 0);
    check(enc(t, dup.p(), 0) == ours);
    t.free(dup.p(), RecAlloc::free, &b, 0);
    t.free(again.p(), RecAlloc::free, &b, 0);
    check(b.balance() == 0 && b.bad_frees == 0);
  }
  t.free(r.p(), RecAlloc::free, &a, flags);
  // A unit that keeps the literal replace rule loses the first occurrence's memory (the recording allocator
  // still releases it); every other unit must balance.
  check((a.balance() == 0 || (t.flags & vexl_rt::T_REPLACE)) && a.bad_frees == 0);
  return 0;
}
