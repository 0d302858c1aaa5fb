// Fuzz target: the optics-server messages. Byte 0 picks one of the unit's types, byte 1 the mode (bit 0
// zero-copy, bits 1-2 allocator: good, none, failing at call k = (byte >> 3) + 1); the rest is the message.
// Invariants: the result is one of the five codes; after success our bytes decode and re-encode identically, a
// duplicate encodes identically, the encoding is one gather entry {buf, length}, and with zero-copy the entries
// concatenate to the plain encoding and no byte string of length 0 splits them; after any result and free the
// allocator balance is 0.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"

using namespace vexltest;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<const vexl_reg_type *> srvmsg_types() {
  std::vector<const vexl_reg_type *> out;
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  for (uint32_t i = 0; i < n; ++i)
    if (std::string(all[i].unit) == "srvmsg") out.push_back(&all[i]);
  return out;
}

std::vector<uint8_t> enc(const vexl_reg_type &t, const void *rec) {
  const uint64_t need = t.encode(rec, nullptr, 0, nullptr, nullptr, 0);
  std::vector<uint8_t> b(need);
  vexl_gather_entry g[2];
  uint32_t cap = 2;
  check(t.encode(rec, b.data(), b.size(), g, &cap, 0) == need);
  check(cap == (need ? 1u : 0u));
  if (need) check(g[0].ptr == b.data() && g[0].len == need);
  return b;
}

void check_gather(const vexl_reg_type &t, const void *rec, const std::vector<uint8_t> &plain) {
  uint32_t count = 0;
  const uint64_t buf_len = t.encode(rec, nullptr, 0, nullptr, &count, VEXL_FLAG_ZERO_COPY);
  std::vector<uint8_t> buf(buf_len);
  std::vector<vexl_gather_entry> g(count + 1);
  uint32_t cap = count;
  check(t.encode(rec, buf.data(), buf.size(), g.data(), &cap, VEXL_FLAG_ZERO_COPY) == buf_len);
  check(cap == count);
  std::vector<uint8_t> cat;
  for (uint32_t i = 0; i < count; ++i) {
    check(g[i].len != 0);
    const auto *p = static_cast<const uint8_t *>(g[i].ptr);
    cat.insert(cat.end(), p, p + g[i].len);
  }
  check(cat == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<const vexl_reg_type *> all = srvmsg_types();
  if (size < 2 || all.empty()) return 0;
  const vexl_reg_type &t = *all[data[0] % all.size()];
  const uint32_t flags = data[1] & 1;
  const unsigned mode = (data[1] >> 1) & 3;
  std::vector<uint8_t> copy(data + 2, data + size);
  const uint8_t *msg = copy.empty() ? nullptr : copy.data();

  RecAlloc a;
  if (mode == 2) a.fail_at = (data[1] >> 3) + 1;
  Rec r(t, 0x77);
  const int rc = t.decode(r.p(), msg, copy.size(), mode == 1 ? nullptr : RecAlloc::alloc, &a, flags);
  check(rc <= 0 && rc >= -4);
  if (rc == 0) {
    const std::vector<uint8_t> ours = enc(t, r.p());
    check_gather(t, r.p(), ours);
    RecAlloc b;
    Rec again(t), dup(t);
    check(t.decode(again.p(), ours.data(), ours.size(), RecAlloc::alloc, &b, 0) == 0);
    check(enc(t, again.p()) == ours);
    check(t.duplicate(dup.p(), r.p(), RecAlloc::alloc, &b) == 0);
    check(enc(t, dup.p()) == ours);
    t.free(dup.p(), RecAlloc::free, &b, 0);
    t.free(again.p(), RecAlloc::free, &b, 0);
    check(b.balance() == 0 && b.bad_frees == 0);
  }
  t.free(r.p(), RecAlloc::free, &a, flags);
  check(a.balance() == 0 && a.bad_frees == 0);
  return 0;
}
