/*
 * Helpers that let codec tests handle a record without knowing its C struct: they walk the field
 * table of its registered type and read or write raw bytes at the offsets given there. Text goes
 * through parse into a record, encode turns the record into bytes, and dump gives back text that
 * parse can read again; randomise fills a record in place of text. RecAlloc stands behind decode,
 * duplicate and free to log what was handed out and to fail on request. Memory that parse and
 * randomise hang on a record comes from malloc, so free_free can release it.
 */
#include "codec_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/runtime/vexl_rt.h"

namespace vexltest {

using namespace vexl_rt;

void *RecAlloc::alloc(uint64_t n, void *ctx) {
  auto *a = static_cast<RecAlloc *>(ctx);
  // Counted before the failure test, so the first call is number 1 and fail_at = 3 makes the third
  // call return null. A failed call is counted but leaves no trace in live or sizes.
  ++a->calls;
  if (a->fail_all || a->calls == a->fail_at) return nullptr;
  // A request for 0 bytes still gets a real block, so null can only mean failure; the log keeps
  // the 0 that was asked for.
  void *p = std::malloc(n ? n : 1);
  a->live[p] = n;
  a->sizes.push_back(n);
  return p;
}

void RecAlloc::free(void *p, void *ctx) {
  auto *a = static_cast<RecAlloc *>(ctx);
  auto it = a->live.find(p);
  // A pointer that is not live, such as null, one freed already or one pointing into the input, is
  // counted and not passed to std::free, so a wrong free shows up as a number in the test instead
  // of damaging the heap.
  if (it == a->live.end()) {
    ++a->bad_frees;
    return;
  }
  a->live.erase(it);
  a->freed.push_back(p);
  std::free(p);
}

RecAlloc::~RecAlloc() {
  for (auto &kv : live) std::free(kv.first);
}

void *malloc_alloc(uint64_t n, void *) { return std::malloc(n ? n : 1); }
void free_free(void *p, void *) { std::free(p); }

std::vector<uint8_t> unhex(const std::string &s) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    // 'g' works out as 16 and is refused. The result is then empty, just as for empty text, so a
    // caller cannot tell the two apart.
    if (v < 0 || v > 15) return {};
    if (hi < 0) {
      hi = v;
    } else {
      // For "1a" the first digit waits in hi as 1 and the second completes 1 * 16 + 10 = 26.
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

const vexl_reg_type *types(uint32_t *count) { return vexl_registry_types(count); }

const vexl_reg_type *find_type(const std::string &name) {
  uint32_t n = 0;
  const vexl_reg_type *all = vexl_registry_types(&n);
  for (uint32_t i = 0; i < n; ++i)
    if (name == all[i].name) return &all[i];
  return nullptr;
}

// Returns a reference, so there is no value for "not found"; an unknown name ends the whole test
// process. Use find_type where a missing type is an expected outcome.
const vexl_reg_type &type(const std::string &name) {
  const vexl_reg_type *t = find_type(name);
  if (!t) {
    std::fprintf(stderr, "no registered type %s\n", name.c_str());
    std::abort();
  }
  return *t;
}

namespace {

// f.sub is an index into the registry's type array and is read only for fields of kind K_MSG;
// callers check the kind first.
const vexl_reg_type &sub_of(const vexl_reg_field &f) {
  uint32_t n = 0;
  return vexl_registry_types(&n)[f.sub];
}

unsigned width(uint8_t kind) { return vexl_rt::kKindWidth[kind]; }

bool is_signed(uint8_t kind) { return kind == K_I8 || kind == K_I16 || kind == K_I32 || kind == K_I64; }

// Copies just the bytes of the kind into a zeroed 64-bit value, which relies on a little-endian
// host. There is no sign extension: an int8 of -1 loads as 255, and scalar_text narrows it back to
// get -1.
uint64_t load(const uint8_t *m, uint8_t kind) {
  uint64_t v = 0;
  std::memcpy(&v, m, width(kind));
  return v;
}

void store(uint8_t *m, uint8_t kind, uint64_t v) { std::memcpy(m, &v, width(kind)); }

std::string scalar_text(const uint8_t *m, uint8_t kind) {
  uint64_t v = load(m, kind);
  char b[32];
  if (is_signed(kind)) {
    int64_t s;
    switch (width(kind)) {
      case 1: s = static_cast<int8_t>(v); break;
      case 2: s = static_cast<int16_t>(v); break;
      case 4: s = static_cast<int32_t>(v); break;
      default: s = static_cast<int64_t>(v); break;
    }
    std::snprintf(b, sizeof b, "%" PRId64, s);
  } else {
    std::snprintf(b, sizeof b, "%" PRIu64, v);
  }
  return b;
}

std::string quote(const uint8_t *p, size_t n) {
  std::string s = "\"";
  char b[8];
  for (size_t i = 0; i < n; ++i) {
    // The quote and the backslash are escaped along with unprintable bytes, so that Parser::quoted
    // finds the real end of the string. An escape has exactly two hex digits, which is what it
    // reads back.
    if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' && p[i] != '\\') {
      s += static_cast<char>(p[i]);
    } else {
      std::snprintf(b, sizeof b, "\\x%02x", p[i]);
      s += b;
    }
  }
  return s + "\"";
}

// Presence bits are packed from offset t.pres, lowest bit first: bit 10 is in the second byte (10
// >> 3 = 1) under mask 4 (10 & 7 = 2).
bool bit_of(const vexl_reg_type &t, const uint8_t *rec, unsigned bit) {
  return (rec[t.pres + (bit >> 3)] >> (bit & 7)) & 1;
}
void set_bit_of(const vexl_reg_type &t, uint8_t *rec, unsigned bit) {
  rec[t.pres + (bit >> 3)] |= static_cast<uint8_t>(1u << (bit & 7));
}

}  // namespace

// Writes name=value pairs in table order. A member that holds something while its presence bit is
// clear gets a leading '~'; a scalar with a clear bit is left out, as its value alone does not
// show that it was set. A record with nothing to show gives an empty string, which the recursion
// uses to recognise an empty embedded record.
std::string dump(const vexl_reg_type &t, const void *recv, bool norm) {
  const uint8_t *rec = static_cast<const uint8_t *>(recv);
  std::string out;
  auto add = [&](bool bit, const vexl_reg_field &f, const std::string &v) {
    if (!out.empty()) out += ' ';
    if (!bit) out += '~';
    out += f.name;
    out += '=';
    out += v;
  };
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    const uint8_t *m = rec + f.off;
    const bool bit = bit_of(t, rec, f.bit);
    if (f.rep) {
      const uint8_t *arr;
      std::memcpy(&arr, m, sizeof arr);
      uint32_t n;
      // aux is the offset of the length that goes with the pointer: 4 bytes counting elements for
      // an array, 8 bytes counting bytes for a byte string.
      std::memcpy(&n, rec + f.aux, 4);
      if (!bit && !arr) continue;
      std::string v;
      if (!arr) {
        v = "null";
      } else {
        v = "[";
        const uint32_t es = f.kind == K_MSG ? sub_of(f).size : width(f.kind);
        for (uint32_t k = 0; k < n; ++k) {
          if (k) v += ',';
          const uint8_t *e = arr + static_cast<uint64_t>(k) * es;
          v += f.kind == K_MSG ? "{" + dump(sub_of(f), e, norm) + "}" : scalar_text(e, f.kind);
        }
        v += "]";
      }
      add(bit, f, v);
    } else if (f.kind == K_MSG) {
      std::string inner = dump(sub_of(f), m, norm);
      // An embedded record with content is encoded even when its own bit is clear, so decoding can
      // bring it back with the bit set. With norm the '~' is dropped for this case, so that the
      // dumps before and after a round trip compare equal.
      if (bit || !inner.empty()) add(bit || norm, f, "{" + inner + "}");
    } else if (f.kind == K_STRING) {
      const char *p;
      std::memcpy(&p, m, sizeof p);
      if (bit || p) add(bit, f, p ? quote(reinterpret_cast<const uint8_t *>(p), std::strlen(p)) : "null");
    } else if (f.kind == K_BYTES) {
      const uint8_t *p;
      std::memcpy(&p, m, sizeof p);
      uint64_t l;
      std::memcpy(&l, rec + f.aux, 8);
      if (bit || p) {
        std::string v = p ? "x'" : "null";
        if (p) {
          char b[4];
          for (uint64_t k = 0; k < l; ++k) {
            std::snprintf(b, sizeof b, "%02x", p[k]);
            v += b;
          }
          v += "'";
        }
        add(bit, f, v);
      }
    } else if (bit) {
      add(true, f, scalar_text(m, f.kind));
    }
  }
  return out;
}

namespace {

// Recursive-descent reader for the text that dump writes. All methods move the one cursor i, and
// those that can fail return false, which each caller passes straight up.
struct Parser {
  const std::string &s;
  size_t i = 0;
  std::string err;

  void ws() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool fail(const std::string &m) {
    // The first message wins, so the error names the innermost place where reading stopped.
    if (err.empty()) err = m + " at offset " + std::to_string(i) + " of: " + s;
    return false;
  }
  bool eat(char c) {
    ws();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool integer(uint64_t *v) {
    ws();
    bool neg = false;
    if (i < s.size() && s[i] == '-') {
      neg = true;
      ++i;
    }
    const char *b = s.c_str() + i;
    char *e = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hex and octal with a leading 0. errno is cleared beforehand because
    // strtoull only sets it, on overflow for instance, and never resets it.
    unsigned long long x = std::strtoull(b, &e, 0);
    if (e == b || errno) return fail("bad number");
    i += static_cast<size_t>(e - b);
    *v = neg ? static_cast<uint64_t>(-static_cast<int64_t>(x)) : x;
    return true;
  }
  bool quoted(std::string *out) {
    if (!eat('"')) return fail("expected a string");
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
        out->push_back(static_cast<char>(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16)));
        i += 4;
      } else {
        out->push_back(s[i++]);
      }
    }
    return eat('"') || fail("unterminated string");
  }
  bool word(const char *w) {
    ws();
    size_t n = std::strlen(w);
    if (s.compare(i, n, w) == 0) {
      i += n;
      return true;
    }
    return false;
  }

  bool scalar_or_msg(const vexl_reg_field &f, uint8_t *m) {
    if (f.kind == K_MSG) {
      if (!eat('{')) return fail("expected {");
      if (!record(sub_of(f), m, '}')) return false;
      return true;
    }
    uint64_t v;
    if (!integer(&v)) return false;
    store(m, f.kind, v);
    return true;
  }

  bool record(const vexl_reg_type &t, uint8_t *rec, char close) {
    for (;;) {
      ws();
      // A nested record ends at its closing character; the outermost one is called with close = 0
      // and ends with the text. Members the text does not name keep what rec already held.
      if (close ? eat(close) : i >= s.size()) return true;
      bool tilde = eat('~');
      ws();
      size_t b = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
      std::string name = s.substr(b, i - b);
      if (!eat('=')) return fail("expected =");
      const vexl_reg_field *f = nullptr;
      for (uint32_t k = 0; k < t.nfields; ++k)
        if (name == t.fields[k].name) f = &t.fields[k];
      if (!f) return fail("no field " + name + " in " + t.name);
      uint8_t *m = rec + f->off;
      if (f->rep) {
        if (word("null")) {
          std::memset(m, 0, sizeof(void *));
        } else {
          if (!eat('[')) return fail("expected [");
          const uint32_t es = f->kind == K_MSG ? sub_of(*f).size : width(f->kind);
          std::vector<uint8_t> tmp;
          uint32_t n = 0;
          if (!eat(']')) {
            for (;;) {
              // The new element starts as zeros, so fields its text leaves out are zero with clear
              // bits. Growing may move the buffer, which is why the element address is taken
              // afresh on each round.
              tmp.resize(static_cast<size_t>(n + 1) * es, 0);
              if (!scalar_or_msg(*f, tmp.data() + static_cast<size_t>(n) * es)) return false;
              ++n;
              if (eat(']')) break;
              if (!eat(',')) return fail("expected , or ]");
            }
          }
          // "[]" still gets a block of one byte, so an empty array stays distinct from null and
          // dump prints it as "[]" again.
          void *arr = std::malloc(tmp.size() ? tmp.size() : 1);
          if (!tmp.empty()) std::memcpy(arr, tmp.data(), tmp.size());
          std::memcpy(m, &arr, sizeof arr);
          std::memcpy(rec + f->aux, &n, 4);
        }
      } else if (f->kind == K_STRING) {
        char *p = nullptr;
        if (!word("null")) {
          std::string v;
          if (!quoted(&v)) return false;
          p = static_cast<char *>(std::malloc(v.size() + 1));
          std::memcpy(p, v.c_str(), v.size() + 1);
        }
        std::memcpy(m, &p, sizeof p);
      } else if (f->kind == K_BYTES) {
        uint8_t *p = nullptr;
        uint64_t l = 0;
        if (!word("null")) {
          if (!word("x'")) return fail("expected x'");
          size_t e = s.find('\'', i);
          if (e == std::string::npos) return fail("unterminated bytes");
          std::vector<uint8_t> v = unhex(s.substr(i, e - i));
          i = e + 1;
          l = v.size();
          p = static_cast<uint8_t *>(std::malloc(l ? l : 1));
          if (l) std::memcpy(p, v.data(), l);
        }
        std::memcpy(m, &p, sizeof p);
        std::memcpy(rec + f->aux, &l, 8);
      } else if (!scalar_or_msg(*f, m)) {
        return false;
      }
      // After '~' the value is stored but the bit is not touched, the counterpart of what dump
      // prints for a clear bit.
      if (!tilde) set_bit_of(t, rec, f->bit);
    }
  }
};

}  // namespace

// On failure the fields read before the error stay in rec; error may be null if the message is not
// wanted.
bool parse(const vexl_reg_type &t, void *rec, const std::string &text, std::string *error) {
  Parser p{text, 0, {}};
  bool ok = p.record(t, static_cast<uint8_t *>(rec), 0);
  if (!ok && error) *error = p.err;
  return ok;
}

// Draws everything from rng, so the same seed and type give the same record. Members passed over
// by the coin are not written, so the record should be zeroed beforehand.
void randomise(const vexl_reg_type &t, void *recv, std::mt19937_64 &rng, int depth) {
  uint8_t *rec = static_cast<uint8_t *>(recv);
  auto coin = [&] { return (rng() & 1) != 0; };
  auto value = [&](uint8_t kind) -> uint64_t {
    if (kind == K_BOOL) return rng() & 1;
    // Small values are favoured over a plain 64-bit draw, which would hardly ever give 0, 1 or a
    // number under 128 that fits a single varint byte. store cuts the value to the width of the
    // field.
    switch (rng() % 5) {
      case 0: return 0;
      case 1: return 1;
      case 2: return rng() % 128;
      case 3: return rng() % 20000;
      default: return rng();
    }
  };
  auto element = [&](const vexl_reg_field &f, uint8_t *m) {
    if (f.kind == K_MSG)
      randomise(sub_of(f), m, rng, depth + 1);
    else
      store(m, f.kind, value(f.kind));
  };
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    uint8_t *m = rec + f.off;
    if (f.rep) {
      if (!coin()) continue;
      const uint32_t n = 1 + rng() % 3;
      const uint32_t es = f.kind == K_MSG ? sub_of(f).size : width(f.kind);
      // Zeroed because randomise on a message element skips some members, and leftover bytes there
      // would be taken for pointers and presence bits.
      uint8_t *arr = static_cast<uint8_t *>(std::calloc(n, es));
      for (uint32_t k = 0; k < n; ++k) element(f, arr + static_cast<uint64_t>(k) * es);
      std::memcpy(m, &arr, sizeof arr);
      std::memcpy(rec + f.aux, &n, 4);
      set_bit_of(t, rec, f.bit);
    } else if (f.kind == K_MSG) {
      if (coin()) randomise(sub_of(f), m, rng, depth + 1);
      // A separate coin from the one for the content, so all four combinations occur, including
      // content under a clear bit and a set bit over an empty record.
      if (coin()) set_bit_of(t, rec, f.bit);
    } else if (f.kind == K_STRING || f.kind == K_BYTES) {
      if (!coin()) continue;
      const uint64_t l = rng() % 21;
      uint8_t *p = static_cast<uint8_t *>(std::malloc(l + 1));
      for (uint64_t k = 0; k < l; ++k)
        p[k] = f.kind == K_STRING ? static_cast<uint8_t>(1 + rng() % 255) : static_cast<uint8_t>(rng());
      p[l] = 0;
      std::memcpy(m, &p, sizeof p);
      if (f.kind == K_BYTES) std::memcpy(rec + f.aux, &l, 8);
      set_bit_of(t, rec, f.bit);
    } else if (coin()) {
      store(m, f.kind, value(f.kind));
      set_bit_of(t, rec, f.bit);
    }
  }
}

std::vector<uint8_t> encode(const vexl_reg_type &t, const void *rec, uint32_t flags) {
  // With no buffer the encoder still returns the full length, so this pass sizes buf and the
  // second one fills it; both must report the same length.
  const uint64_t need = t.encode(rec, nullptr, 0, nullptr, nullptr, flags);
  std::vector<uint8_t> buf(need);
  const uint64_t got = t.encode(rec, buf.data(), buf.size(), nullptr, nullptr, flags);
  EXPECT_EQ(need, got) << t.name;
  if (!(flags & VEXL_FLAG_ZERO_COPY)) {
    // Encodes the record a second time with an entry count requested and expects identical bytes,
    // so each plain encode in a test also compares the two ways of calling.
    EXPECT_EQ(encode_engine(t, rec, flags), buf) << t.name << ": generated encoder";
  }
  return buf;
}

std::vector<uint8_t> encode_engine(const vexl_reg_type &t, const void *rec, uint32_t flags) {
  uint32_t count = 0;
  const uint64_t need = t.encode(rec, nullptr, 0, nullptr, &count, flags);
  std::vector<uint8_t> buf(need);
  // count is read as the capacity and overwritten with the number of entries, so it has to go back
  // to 0 before the second call, as there is no entry array to write to.
  count = 0;
  EXPECT_EQ(need, t.encode(rec, buf.data(), buf.size(), nullptr, &count, flags)) << t.name;
  return buf;
}

}  // namespace vexltest
