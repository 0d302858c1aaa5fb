// Arbitrary bytes as one record for every decoder family: an id, seven words and an output size. The input may
// pick a family's row and mutate its id (count +-1, a mask bit, point +-1, the category field) so that the search
// works near valid ids. Words the id marks below its count point at texts made from the input, as the library
// promises; every other word is a raw value, so a decoder that took a text from it would crash here. A line the
// engine prints must be the C library's (the family's reference decoder) byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hostos/common/ctl.h"
#include "tracedump_families.h"

namespace {

struct input {
  const uint8_t *p;
  size_t n;
  // The next `bytes` bytes as a little-endian number; a text is skipped this way too, past 8 bytes only moving on.
  uint64_t take(size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes && n; ++i, ++p, --n)
      if (i < 8) v |= uint64_t{*p} << (8 * i);
    return v;
  }
};

constexpr uint8_t kCategoryFields[] = {0, 17, 18, 21, 49, 50, 55, 56, 60, 63};

uint64_t mutated(uint64_t id, uint8_t how) {
  switch (how % 8) {
    case 0: return id;
    case 1: return id + (uint64_t{1} << 32);  // count + 1
    case 2: return id - (uint64_t{1} << 32);  // count - 1
    case 3: return id ^ (uint64_t{1} << (40 + (how >> 3) % 24));  // a mask bit
    case 4: return id + 1;
    case 5: return id - 1;
    default: return (id & ~uint64_t{0x3f000000}) | (uint64_t{kCategoryFields[(how >> 3) % 10]} << 24);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hostos_ctl_reset_all();
  input in{data, size};
  for (const tracedump::families::family &f : tracedump::families::all()) {
    ltrace_show_record rec{};
    const uint64_t pick = in.take(1);
    if (pick & 1) {
      const tracedump::row &row = f.rows[in.take(2) % f.rows.size()];
      rec.id = mutated(row.id, static_cast<uint8_t>(pick >> 1));
    } else {
      rec.id = in.take(8);
    }
    for (uint64_t &w : rec.words) w = in.take(8);
    std::string texts[LTRACE_MAX_WORDS];
    const unsigned count = LTRACE_ID_COUNT(rec.id) < LTRACE_MAX_WORDS ? LTRACE_ID_COUNT(rec.id) : LTRACE_MAX_WORDS;
    for (unsigned k = 0; k < count; ++k) {
      if (!((LTRACE_ID_STRMASK(rec.id) >> k) & 1)) continue;
      texts[k].assign(reinterpret_cast<const char *>(in.p), in.take(1) % (in.n + 1));
      in.take(texts[k].size());
      rec.words[k] = reinterpret_cast<uintptr_t>(texts[k].c_str());
    }
    const int out_size = static_cast<int>(static_cast<int16_t>(in.take(2)));
    const size_t room = out_size > 0 ? static_cast<size_t>(out_size) : 1;
    std::unique_ptr<char[]> out(new char[room]), ref(new char[room]);
    std::memset(out.get(), 1, room);
    std::memset(ref.get(), 1, room);
    if (f.filter) f.filter(&rec);
    const int rc = f.decode(&rec, nullptr, out.get(), out_size);
    const int ref_rc = f.reference(rec.id, rec.words, out_size > 0 ? ref.get() : nullptr, out_size);
    if ((rc == -1) != (ref_rc == -1) || (rc != 0 && rc != -1)) abort();
    if (std::memcmp(out.get(), ref.get(), room) != 0) abort();
  }
  return 0;
}
