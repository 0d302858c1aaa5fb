/*
 * Prints one trace row into a bounded buffer and reports the length the whole line would have.
 * format_row walks the row's conversions in order, copying the literal run before each one and
 * then the word, as a number through put_number or as text. Everything goes through one sink,
 * which stops storing at its capacity but goes on counting, so truncation needs no handling
 * elsewhere. Numbers are built backwards in a local buffer, so nothing is allocated here.
 */
#include "tracedump_format.h"

#include <arpa/inet.h>

#include <climits>
#include <cstring>

#include "hostos/cerr/cerr.h"

namespace tracedump {
namespace {

// The output as vsnprintf bounds it: copies stop at `cap` characters while `len` keeps counting.
struct sink {
  char *out;
  size_t cap;
  size_t len = 0;

  void put(const char *s, size_t n) {
    // len may already be past cap, so it is compared first; cap - len would otherwise wrap to a
    // huge room. The overlapping copies need n at least as large as the block: for n = 11 they
    // write bytes 0-7 and 3-10.
    if (n <= 16 && len <= cap && cap - len >= n) {
      // Most runs and numbers are short: two overlapping fixed-size copies beat a library call or a byte loop.
      char *d = out + len;
      if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
      } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
      } else {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
      }
    } else if (n && len < cap) {
      std::memcpy(out + len, s, cap - len < n ? cap - len : n);
    }
    len += n;
  }
  void fill(char c, size_t n) {
    if (n && len < cap) std::memset(out + len, c, cap - len < n ? cap - len : n);
    len += n;
  }
};

// Digits of v written backwards ending at `end`, two at a time; their count.
size_t decimal(uint64_t v, char *end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char *p = end;
  // Each round takes the last two digits: 12345 stores 45, then 23, and leaves 1 for the
  // single-digit branch, which also prints 0.
  while (v >= 100) {
    const unsigned r = static_cast<unsigned>(v % 100);
    v /= 100;
    p -= 2;
    std::memcpy(p, kPairs + 2 * r, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return static_cast<size_t>(end - p);
}

size_t hex(uint64_t v, char *end) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char *p = end;
  do {
    *--p = kDigits[v & 0xf];
    v >>= 4;
  } while (v);
  return static_cast<size_t>(end - p);
}

void put_number(sink &s, const op &o, uint64_t word) {
  char buf[24];
  char *const end = buf + sizeof buf;
  if (o.conv == 'p') {
    if (word == 0) return s.put("(nil)", 5);
    const size_t n = hex(word, end);
    s.put("0x", 2);
    return s.put(end - n, n);
  }
  bool negative = false;
  uint64_t magnitude;
  if (o.conv == 'd') {
    const int64_t v = o.wide ? static_cast<int64_t>(word) : static_cast<int32_t>(static_cast<uint32_t>(word));
    negative = v < 0;
    // Negating as unsigned keeps the lowest int64_t value defined: its magnitude, 2^63, does not
    // fit a signed word.
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  } else {
    magnitude = o.wide ? word : static_cast<uint32_t>(word);
  }
  size_t digits = o.conv == 'x' ? hex(magnitude, end) : decimal(magnitude, end);
  // A zero value with precision 0 prints no digits, though the width still pads it.
  if (o.precision == 0 && magnitude == 0) digits = 0;
  const char *prefix = negative ? "-" : "0x";
  const size_t prefix_len = negative ? 1 : ((o.flags & flag_alt) && magnitude != 0 ? 2 : 0);
  size_t zeros = o.precision > 0 && static_cast<size_t>(o.precision) > digits ? o.precision - digits : 0;
  const size_t body = prefix_len + zeros + digits;
  size_t pad = o.width > 0 && static_cast<size_t>(o.width) > body ? o.width - body : 0;
  // Zero padding goes between prefix and digits and gives way to an explicit precision. With width
  // 6, flag_alt and flag_zero, 0x1f has a body of 4, so the pad of 2 becomes zeros: 0x001f.
  if ((o.flags & flag_zero) && o.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  s.fill(' ', pad);
  s.put(prefix, prefix_len);
  s.fill('0', zeros);
  s.put(end - digits, digits);
}

uint32_t table_index(index_rule rule, uint64_t word) {
  switch (rule) {
    case index_rule::low8: return static_cast<uint32_t>(word & 0xff);
    // A zero field wraps to 4294967295, which fails the count check in key_text and so takes the
    // past-the-end text.
    case index_rule::low8_minus1: return static_cast<uint32_t>(word & 0xff) - 1u;
    case index_rule::low32_minus1: return static_cast<uint32_t>(word) - 1u;
    case index_rule::low32: break;
  }
  return static_cast<uint32_t>(word);
}

}  // namespace

const char *key_text(const key &k, uint64_t word, char (&scratch)[kKeyScratch]) {
  switch (k.kind) {
    case key_kind::error: return cerr_strerror(static_cast<uint32_t>(word));
    case key_kind::ipv4: return k.address ? k.address(static_cast<uint32_t>(word), scratch, sizeof scratch) : "";
    case key_kind::notext: return k.first;
    case key_kind::choice: return word == 0 ? k.first : k.second;
    case key_kind::table: {
      const uint32_t i = table_index(k.rule, word);
      if (i < k.count) return k.names[i];
      if (k.first) return k.first;
      char digits[12];
      const size_t n = decimal(i, digits + sizeof digits);
      // At most 8 + 10 + 2 bytes, 20 of the 32 in scratch.
      std::memcpy(scratch, "unknown(", 8);
      std::memcpy(scratch + 8, digits + sizeof digits - n, n);
      scratch[8 + n] = ')';
      scratch[9 + n] = '\0';
      return scratch;
    }
    case key_kind::integer:
    case key_kind::text: break;
  }
  return "";
}

int format_row(const row &r, const uint64_t words[7], char *out, int size) {
  if (r.prints_nothing) return 0;
  sink s{out, size > 0 ? static_cast<size_t>(size) - 1 : 0};
  const char *lit = r.text;
  char scratch[kKeyScratch];
  for (uint16_t i = 0; i < r.nops; ++i) {
    const op &o = r.ops[i];
    s.put(lit, o.lit);
    lit += o.lit;
    const uint64_t word = words[o.word];
    if (o.conv != 's') {
      put_number(s, o, word);
      continue;
    }
    const char *t = o.k->kind == key_kind::text ? reinterpret_cast<const char *>(static_cast<uintptr_t>(word))
                                                 : key_text(*o.k, word, scratch);
    if (!t) t = "(null)";  // what the C library prints for a null text
    s.put(t, std::strlen(t));
  }
  s.put(lit, r.tail);
  // cap is size - 1, so the NUL fits even when the line was cut; with size 1 it is the only byte
  // written.
  if (size > 0) out[s.len < s.cap ? s.len : s.cap] = '\0';
  return s.len > INT_MAX ? INT_MAX : static_cast<int>(s.len);
}

}  // namespace tracedump
