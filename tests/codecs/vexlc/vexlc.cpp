// vexlc: decode, encode and generate records of any registered message type, with JSON as the record form.
//
//   vexlc list                          every type: name and unit
//   vexlc decode <type> <hex>           rc, then the record as JSON and its re-encoding (hex)
//   vexlc encode <type> <json>          the encoding (hex)
//   vexlc random <seed> <rounds> [type] per record one line: type, hex, JSON
//   vexlc roundtrip                     stdin lines "<type> <hex>" -> "<rc> <re-encoded hex>"
//
// JSON form: members by name, only present fields (a nested record also when it has content); 8..32-bit integers
// as the unsigned 32-bit pattern they have on the wire, 64-bit as unsigned 64-bit, booleans 0/1, strings and byte
// strings as hex text, nested records as objects, repeated fields as arrays.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"

using namespace vexltest;
using namespace vexl_rt;

namespace {

// Works on registered message types through their field tables, turning hex or JSON into a record
// in memory and printing a record as hex, JSON or both. json and JsonIn::object are the two
// directions of one walk: each goes by a type's fields, reads or writes raw bytes at the field
// offsets, and recurses for nested records. main picks the command, builds a record, fills it by
// decoding, parsing or random data, and then has the type's own free function release what the
// record points to. Lengths and counts of variable-size members sit apart from the member, at the
// offset in aux.
unsigned width(uint8_t kind) { return vexl_rt::kKindWidth[kind]; }

const vexl_reg_type &sub_of(const vexl_reg_field &f) {
  uint32_t n = 0;
  return types(&n)[f.sub];
}

// The member's low bytes land in a zeroed 64-bit value, which needs a little-endian host. Signed
// 8- and 16-bit kinds are then sign-extended to 32 bits: a stored 0xFF of kind K_I8 becomes -1 and
// is returned as 4294967295.
uint64_t wire_value(const uint8_t *m, uint8_t kind) {
  uint64_t v = 0;
  std::memcpy(&v, m, width(kind));
  switch (kind) {
    case K_I8: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    case K_I16: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    default: return v;
  }
}

// High nibble first, so 0x2a gives "2a". With n at 0 the pointer is not read and the result is
// empty.
std::string hexs(const uint8_t *p, uint64_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint64_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Presence bits are packed from the lowest bit up, starting at t.pres: bit 10 is bit 2 of the
// second byte.
bool bit_of(const vexl_reg_type &t, const uint8_t *rec, unsigned bit) {
  return (rec[t.pres + (bit >> 3)] >> (bit & 7)) & 1;
}

// Declared ahead because json_value and json call each other for nested records.
std::string json(const vexl_reg_type &t, const uint8_t *rec);

std::string json_value(const vexl_reg_field &f, const uint8_t *m) {
  if (f.kind == K_MSG) return json(sub_of(f), m);
  return std::to_string(wire_value(m, f.kind));
}

std::string json(const vexl_reg_type &t, const uint8_t *rec) {
  std::string out = "{";
  // A size above 1 means that something already follows the opening brace, so the comma goes in
  // front of every member but the first.
  auto add = [&](const vexl_reg_field &f, const std::string &v) {
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(f.name) + "\":" + v;
  };
  for (uint32_t i = 0; i < t.nfields; ++i) {
    const vexl_reg_field &f = t.fields[i];
    const uint8_t *m = rec + f.off;
    const bool bit = bit_of(t, rec, f.bit);
    if (f.rep) {
      const uint8_t *arr;
      // The record is plain bytes here, so pointers and counts are copied out with memcpy instead
      // of being read through a cast.
      std::memcpy(&arr, m, sizeof arr);
      uint32_t n;
      std::memcpy(&n, rec + f.aux, 4);
      // An empty array is left out even when its presence bit is set, so "[]" given to encode
      // would not show up in this form.
      if (!bit || !arr || !n) continue;
      // The step between elements is the nested type's record size or the scalar's width. The
      // offset below is computed in 64 bits so that a large count cannot wrap it.
      const uint32_t es = f.kind == K_MSG ? sub_of(f).size : width(f.kind);
      std::string v = "[";
      for (uint32_t k = 0; k < n; ++k) v += (k ? "," : "") + json_value(f, arr + static_cast<uint64_t>(k) * es);
      add(f, v + "]");
    } else if (f.kind == K_MSG) {
      std::string v = json(sub_of(f), m);
      // A nested record with its bit clear still shows if one of its members does; one with its
      // bit set shows even as "{}".
      if (bit || v != "{}") add(f, v);
    } else if (f.kind == K_STRING) {
      const char *p;
      std::memcpy(&p, m, sizeof p);
      // A string carries no length, so it ends at its first zero byte. Byte strings below have a
      // 64-bit length at aux and may hold zeros.
      if (bit && p) add(f, "\"" + hexs(reinterpret_cast<const uint8_t *>(p), std::strlen(p)) + "\"");
    } else if (f.kind == K_BYTES) {
      const uint8_t *p;
      std::memcpy(&p, m, sizeof p);
      uint64_t l;
      std::memcpy(&l, rec + f.aux, 8);
      // A present byte string with a null pointer is printed as an empty string, whatever its
      // length says.
      if (bit) add(f, "\"" + (p ? hexs(p, l) : std::string()) + "\"");
    } else if (bit) {
      add(f, json_value(f, m));
    }
  }
  return out + "}";
}

// --- JSON in ----------------------------------------------------------------------------------------------------

struct JsonIn {
  // Only a reference, so the text has to outlive the parser; main keeps it in a local of its own.
  const std::string &s;
  size_t i;
  std::string err;

  void ws() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  // Skips white space, then consumes c only on a match. Callers can therefore probe for one
  // character and try another after a miss.
  bool eat(char c) {
    ws();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Keeps the first message, which is the innermost one: when str fails inside object, the later
  // and vaguer message is dropped. Returning false lets callers write "return fail(...)".
  bool fail(const std::string &m) {
    if (err.empty()) err = m + " at offset " + std::to_string(i);
    return false;
  }
  // There are no escapes: a backslash is an ordinary character and the next quote ends the string.
  // This is enough for names and hex text.
  bool str(std::string *out) {
    if (!eat('"')) return fail("expected a string");
    while (i < s.size() && s[i] != '"') out->push_back(s[i++]);
    return eat('"') || fail("unterminated string");
  }
  // strtoull stops at the first character that is no digit, so for 12.5 the value is 12 and the
  // caller then trips over the dot. A leading minus wraps, so -1 sets all 64 bits.
  bool number(uint64_t *v) {
    ws();
    const char *b = s.c_str() + i;
    char *e = nullptr;
    *v = std::strtoull(b, &e, 10);
    if (e == b) return fail("expected a number");
    i += static_cast<size_t>(e - b);
    return true;
  }
  // Reverse of wire_value: only the low bytes of the number are stored. 4294967295 for an 8-bit
  // field stores 0xFF, which prints as 4294967295 again.
  bool value(const vexl_reg_field &f, uint8_t *m) {
    if (f.kind == K_MSG) return object(sub_of(f), m);
    uint64_t v;
    if (!number(&v)) return false;
    std::memcpy(m, &v, width(f.kind));
    return true;
  }
  // Fills rec in place and leaves members that the text does not name as they were. After a
  // failure the members read so far stay in rec, so the caller still has to free it.
  bool object(const vexl_reg_type &t, uint8_t *rec) {
    if (!eat('{')) return fail("expected {");
    if (eat('}')) return true;
    for (;;) {
      std::string name;
      if (!str(&name) || !eat(':')) return fail("expected \"name\":");
      const vexl_reg_field *f = nullptr;
      for (uint32_t k = 0; k < t.nfields; ++k)
        if (name == t.fields[k].name) f = &t.fields[k];
      if (!f) return fail("no member " + name);
      uint8_t *m = rec + f->off;
      if (f->rep) {
        if (!eat('[')) return fail("expected [");
        const uint32_t es = f->kind == K_MSG ? sub_of(*f).size : width(f->kind);
        // The count is unknown until the closing bracket, so elements gather in a buffer that may
        // move as it grows; each element's address is taken after the resize. New bytes are zero,
        // which makes a nested element start with no member present. With 4-byte elements and n at
        // 2, the buffer grows to 12 bytes and the value goes to offset 8.
        std::vector<uint8_t> tmp;
        uint32_t n = 0;
        if (!eat(']')) {
          for (;;) {
            tmp.resize(static_cast<size_t>(n + 1) * es, 0);
            if (!value(*f, tmp.data() + static_cast<size_t>(n) * es)) return false;
            ++n;
            if (eat(']')) break;
            if (!eat(',')) return fail("expected , or ]");
          }
        }
        // At least one byte is requested, so an empty array does not depend on what malloc(0)
        // returns.
        void *arr = std::malloc(tmp.size() ? tmp.size() : 1);
        if (!tmp.empty()) std::memcpy(arr, tmp.data(), tmp.size());
        std::memcpy(m, &arr, sizeof arr);
        std::memcpy(rec + f->aux, &n, 4);
      } else if (f->kind == K_STRING || f->kind == K_BYTES) {
        std::string h;
        if (!str(&h)) return false;
        std::vector<uint8_t> b = unhex(h);
        // The extra byte holds the terminating zero that the strlen in json relies on. It is not
        // counted in the length stored for byte strings.
        uint8_t *p = static_cast<uint8_t *>(std::malloc(b.size() + 1));
        if (!b.empty()) std::memcpy(p, b.data(), b.size());
        p[b.size()] = 0;
        std::memcpy(m, &p, sizeof p);
        if (f->kind == K_BYTES) {
          uint64_t l = b.size();
          std::memcpy(rec + f->aux, &l, 8);
        }
      } else if (!value(*f, m)) {
        return false;
      }
      // Marked present only once the member has been read in full. Bit 10 sets 0x04 in the second
      // presence byte.
      rec[t.pres + (f->bit >> 3)] |= static_cast<uint8_t>(1u << (f->bit & 7));
      if (eat('}')) return true;
      if (!eat(',')) return fail("expected , or }");
    }
  }
};

// Exit code 2 is for a wrong command line; an unknown type or unreadable JSON gives 1.
int usage() {
  std::fprintf(stderr,
               "usage: vexlc list | decode <type> <hex> | encode <type> <json> | random <seed> <rounds> [type] | "
               "roundtrip\n");
  return 2;
}

// Reports an unknown name itself, so callers only have to turn null into their exit code.
const vexl_reg_type *need_type(const std::string &name) {
  const vexl_reg_type *t = find_type(name);
  if (!t) std::fprintf(stderr, "vexlc: no type %s\n", name.c_str());
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  if (cmd == "list") {
    for (uint32_t i = 0; i < n; ++i) std::printf("%s %s\n", all[i].name, all[i].unit);
    return 0;
  }
  if (cmd == "decode" && argc == 4) {
    const vexl_reg_type *t = need_type(argv[2]);
    if (!t) return 1;
    std::vector<uint8_t> in = unhex(argv[3]);
    Rec r(*t);
    const int rc = t->decode(r.p(), in.data(), in.size(), malloc_alloc, nullptr, 0);
    // The record is printed even when decoding failed, with "-" in place of the re-encoding.
    // encode runs once for the data and once for the size, and the temporaries live until printf
    // has returned.
    std::printf("%d %s %s\n", rc, json(*t, static_cast<const uint8_t *>(r.p())).c_str(),
                rc == 0 ? hexs(encode(*t, r.p()).data(), encode(*t, r.p()).size()).c_str() : "-");
    t->free(r.p(), free_free, nullptr, 0);
    return 0;
  }
  if (cmd == "encode" && argc == 4) {
    const vexl_reg_type *t = need_type(argv[2]);
    if (!t) return 1;
    Rec r(*t);
    const std::string text = argv[3];
    JsonIn j{text, 0, {}};
    const bool ok = j.object(*t, static_cast<uint8_t *>(r.p()));
    if (ok) {
      std::vector<uint8_t> b = encode(*t, r.p());
      std::printf("%s\n", hexs(b.data(), b.size()).c_str());
    } else {
      std::fprintf(stderr, "vexlc: %s\n", j.err.c_str());
    }
    // Runs after a failed parse too, since arrays and strings may already hang off the record.
    t->free(r.p(), free_free, nullptr, 0);
    return ok ? 0 : 1;
  }
  if (cmd == "random" && (argc == 4 || argc == 5)) {
    // One generator runs on through all types and rounds, so a record depends on the draws before
    // it as well as on the seed. Base 0 lets the seed be given in hex with 0x.
    std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 0));
    const long rounds = std::strtol(argv[3], nullptr, 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (argc == 5 && std::strcmp(argv[4], all[i].name) != 0) continue;
      for (long k = 0; k < rounds; ++k) {
        Rec r(all[i]);
        randomise(all[i], r.p(), rng);
        std::vector<uint8_t> b = encode(all[i], r.p());
        // "-" keeps the column filled for an empty encoding, and roundtrip turns it back into no
        // bytes.
        std::printf("%s %s %s\n", all[i].name, b.empty() ? "-" : hexs(b.data(), b.size()).c_str(),
                    json(all[i], static_cast<const uint8_t *>(r.p())).c_str());
        all[i].free(r.p(), free_free, nullptr, 0);
      }
    }
    return 0;
  }
  if (cmd == "roundtrip") {
    std::string name, h;
    // Takes exactly two words per record, so the JSON column that random prints has to be cut off
    // before its lines are fed in here.
    while (std::cin >> name >> h) {
      const vexl_reg_type *t = need_type(name);
      if (!t) return 1;
      std::vector<uint8_t> in = unhex(h == "-" ? "" : h);
      Rec r(*t);
      const int rc = t->decode(r.p(), in.data(), in.size(), malloc_alloc, nullptr, 0);
      std::vector<uint8_t> out = rc == 0 ? encode(*t, r.p()) : std::vector<uint8_t>();
      // "-" stands for both a failed decode and an empty encoding; rc tells them apart.
      std::printf("%d %s\n", rc, out.empty() ? "-" : hexs(out.data(), out.size()).c_str());
      t->free(r.p(), free_free, nullptr, 0);
    }
    return 0;
  }
  return usage();
}
