// Show-data records (bags) of the database stand-in: descriptor checks, group registration, and an encoding of
// its own driven by the type text and the layout offsets, with the decoder the tests read it back with.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/sim/sysdb/sysdb_internal.h"
#include "hostos/sysdb/sysdb.h"

// The type texts and their parse, named (not anonymous) because an open registration keeps parses.
namespace hostos::sysdb_sim::bagtext {

// ---- Type texts ----

// long_text: a pointer to a text of any length ("s"); chars: n characters inside the record ("nx%S" or "nx").
enum class code { u32, s32, u16, u8, u64, boolean, enumeration, text, long_text, chars, counted, inline_array,
                  optional, sub };

// One node of a parsed type. elem is set for counted, optional and inline_array and holds the type
// inside the parentheses: "4A(D)" becomes an inline_array with n 4 whose elem is a u32, and
// "a($2)" a counted node whose elem is a sub with n 2.
struct type_node {
  code c = code::u32;
  uint64_t n = 0;  // inline count, text bound, or sub-structure number
  std::unique_ptr<type_node> elem;
};

// Move-only, because the type owns its tree through a unique_ptr; copying a field between schemas
// therefore goes through clone().
struct field_node {
  std::string name;
  type_node type;
};

// The order of fields is the order of the type text. The layout's offsets, the encoder and the
// decoder all follow it, so it must not be changed after the parse.
struct structure {
  uint64_t number = 0;
  std::vector<field_node> fields;
};

// Recursive descent over the text with one forward cursor. A failed parse leaves the cursor and
// the output wherever they were, so one parser serves one parse.
class text_parser {
 public:
  explicit text_parser(const char *t) : p_(t) {}

  // Every "$n=...;" structure of the text, in order; false for a malformed text.
  bool parse(std::vector<structure> *out) {
    while (*p_ != '\0') {
      structure st;
      // Each test consumes its character, and the chain stops at the first mismatch, so nothing is
      // read beyond the terminating NUL.
      if (*p_++ != '$' || !number(&st.number) || *p_++ != '=') return false;
      // A text that ends before its ';' is caught by type(), which answers false for the NUL.
      while (*p_ != ';') {
        field_node f;
        if (*p_ == '{') {
          const char *end = strchr(p_, '}');
          if (end == nullptr) return false;
          f.name.assign(p_ + 1, end);
          p_ = end + 1;
        }
        if (*p_ == 'P') p_++;  // changes nothing in the layout
        if (!type(&f.type)) return false;
        st.fields.push_back(std::move(f));
      }
      p_++;
      out->push_back(std::move(st));
    }
    return !out->empty();
  }

 private:
  // Needs at least one digit. The limit is tested after every digit, so n cannot overflow: 1000000
  // passes, 1000001 fails.
  bool number(uint64_t *v) {
    if (*p_ < '0' || *p_ > '9') return false;
    uint64_t n = 0;
    while (*p_ >= '0' && *p_ <= '9') {
      n = n * 10 + static_cast<uint64_t>(*p_++ - '0');
      if (n > 1000000) return false;
    }
    *v = n;
    return true;
  }

  // Parses the "(type)" part of a composite type. Only c and elem are written, so the count the
  // caller stored in t->n stays.
  bool inner(type_node *t, code c) {
    if (*p_++ != '(') return false;
    t->c = c;
    t->elem = std::make_unique<type_node>();
    if (!type(t->elem.get())) return false;
    return *p_++ == ')';
  }

  // Parses one type and leaves the cursor just behind it. For "3A(32x%S)" it reads 3 and 'A', and
  // inner() calls back here for "32x%S", giving an inline_array of 3 whose elem is chars with n
  // 32.
  bool type(type_node *t) {
    if (*p_ == '[') {  // the enumeration's name
      const char *end = strchr(p_, ']');
      // The bracketed name must be followed directly by 'e'. The cursor is left on that letter, so
      // the switch below sets the code.
      if (end == nullptr || end[1] != 'e') return false;
      p_ = end + 1;
    }
    const char ch = *p_;
    if (ch >= '0' && ch <= '9') {
      uint64_t n = 0;
      // A zero count or bound is refused here, so text, chars and inline_array nodes have an n of
      // at least 1.
      if (!number(&n) || n == 0) return false;
      if (*p_ == 's') {
        p_++;
        t->c = code::text;
        t->n = n;
        return true;
      }
      if (*p_ == 'x') {  // "nx%S", or the plain "nx" of the same n characters
        p_ += strncmp(p_, "x%S", 3) == 0 ? 3 : 1;
        t->c = code::chars;
        t->n = n;
        return true;
      }
      if (*p_++ != 'A') return false;
      t->n = n;
      return inner(t, code::inline_array);
    }
    // The letter is consumed before the switch, so that inner() starts at the '(' and number() at
    // the first digit of a "$n".
    p_++;
    switch (ch) {
      case 'D': t->c = code::u32; return true;
      case 'd': t->c = code::s32; return true;
      case 'I': t->c = code::u16; return true;
      case 'C': t->c = code::u8; return true;
      case 'H': t->c = code::u64; return true;
      case 'b': t->c = code::boolean; return true;
      case 'e': t->c = code::enumeration; return true;
      case 's': t->c = code::long_text; return true;
      case 'a': return inner(t, code::counted);
      case 'p': return inner(t, code::optional);
      case '$': t->c = code::sub; return number(&t->n);
      default: return false;
    }
  }

  const char *p_;
};

// The named text with its braced names removed.
std::string strip_names(const char *named) {
  std::string out;
  for (const char *p = named; *p != '\0'; ++p) {
    // Skips from '{' to its '}': "$1={Id}D{Name}32s;" becomes "$1=D32s;". An unclosed brace gives
    // an empty text.
    if (*p == '{') {
      const char *end = strchr(p, '}');
      if (end == nullptr) return {};
      p = end;
      continue;
    }
    out += *p;
  }
  return out;
}

// Bounds every recursion over parsed types, which also ends the walk of a structure that refers to
// itself. Encoder and decoder spend two levels on each step into a sub-structure (value, then
// structure), so fields are reached in the top structure and seven directly nested ones, at depths
// 1, 3 ... 15.
constexpr int kMaxDepth = 16;
// The most elements a counted array may have, 1048576, applied alike when encoding and decoding.
constexpr uint32_t kMaxCount = 1u << 20;

// A descriptor taken apart: its structures with their layouts.
struct schema {
  std::vector<structure> structs;
  struct layout {
    uint64_t size = 0;
    const uint64_t *offsets = nullptr;
  };
  // Layouts by structure number. The offsets are either borrowed from a descriptor, which must
  // then outlive the schema, or point into owned.
  std::map<uint64_t, layout> layouts;
  uint64_t top = 0;
  // The pointers survive a move of the schema and growth of the outer vector, since moving an
  // inner vector keeps its buffer.
  std::vector<std::vector<uint64_t>> owned;  // offsets copied for a kept schema (layouts point into them)

  // Returns a pointer into structs, valid until structs grows. With a number described twice, the
  // first one wins.
  const structure *find(uint64_t n) const {
    for (const structure &s : structs)
      if (s.number == n) return &s;
    return nullptr;
  }
};

}  // namespace hostos::sysdb_sim::bagtext

// An open registration: its records so far, each with its descriptor taken apart once (the later records of the
// group are loaded against them, and the end keeps them).
struct bag_registration {
  // descs[i] and parsed[i] belong to the same record, so the two vectors must grow together. The
  // descriptors are only pointed to and must stay alive until bag_register_end.
  std::vector<const bag_desc_t *> descs;
  std::vector<hostos::sysdb_sim::bagtext::schema> parsed;
};

namespace {

using hostos::sysdb_sim::inject;
using namespace hostos::sysdb_sim::bagtext;

// Every sub-structure the type refers to is described.
bool refs_known(const schema &sc, const type_node &t, int depth) {
  // The search does not follow a "$n" into the structure it names. load() runs this over each
  // structure instead, so references in a circle do not loop here.
  if (depth > kMaxDepth) return false;
  if (t.c == code::sub) return sc.find(t.n) != nullptr;
  return t.elem == nullptr || refs_known(sc, *t.elem, depth + 1);
}

bool well_formed(const bag_desc_t *d) {
  return d != nullptr && d->version == 1 && d->name != nullptr && d->named_type != nullptr && d->type != nullptr &&
         d->layout != nullptr && d->layout->offsets != nullptr;
}

// A "$n" this text does not describe is taken from another record of the group that does (the group's records
// are decoded together, so a record may use one registered before it), with that record's layout of it unless
// this descriptor's layout gives its own.
void clone(type_node &dst, const type_node &src) {
  // A deep copy, so the new node shares nothing with the schema it came from.
  dst.c = src.c;
  dst.n = src.n;
  if (src.elem) {
    dst.elem = std::make_unique<type_node>();
    clone(*dst.elem, *src.elem);
  }
}

// Collects the "$n" numbers inside one type, through arrays and optionals. What lies deeper than
// the limit is not collected, but refs_known() uses the same limit and refuses such a type.
void refs_of(const type_node &t, std::vector<uint64_t> *out, int depth) {
  if (depth > kMaxDepth) return;
  if (t.c == code::sub) out->push_back(t.n);
  if (t.elem) refs_of(*t.elem, out, depth + 1);
}

// The descriptor's own structures and layouts, references not checked.
bool parse_desc(const bag_desc_t *d, schema *out) {
  if (!well_formed(d)) return false;
  // Both texts must describe the same types, compared by content. After this only the named text
  // is parsed.
  if (strip_names(d->named_type) != d->type) return false;
  if (!text_parser(d->named_type).parse(&out->structs)) return false;
  // The first structure is the top one; it exists because parse() fails when it finds none.
  out->top = out->structs[0].number;
  out->layouts[out->top] = {d->layout->size, d->layout->offsets};
  // The sub-structure layouts lie in memory directly behind the layout header, so a descriptor has
  // to be built as one contiguous block.
  const auto *subs = reinterpret_cast<const bag_layout_sub_t *>(d->layout + 1);
  // At most 64 entries are read. A structure of the descriptor's own text whose layout is not
  // among them makes load() fail.
  for (uint64_t i = 0; i < d->layout->num_subs && i < 64; ++i) {
    if (subs[i].offsets == nullptr) return false;
    out->layouts[subs[i].number] = {subs[i].size, subs[i].offsets};
  }
  return true;
}

// A registered record outlives the caller's descriptor (a plug-in may be unloaded): its own structures are kept
// with copies of their offsets.
void keep(schema &&sc, schema *out) {
  // Takes the structures out of sc, which is used up afterwards. A structure without a layout is
  // left out.
  out->top = sc.top;
  out->owned.reserve(sc.structs.size());
  for (structure &st : sc.structs) {
    auto it = sc.layouts.find(st.number);
    if (it == sc.layouts.end()) continue;
    size_t n = 0;
    // A counted field uses two offsets, one for its count and one for its pointer. Fields "D",
    // "a(D)" and "8s" thus need 1 + 2 + 1 = 4. An array nested in another type takes none of its
    // own.
    for (const field_node &f : st.fields) n += f.type.c == code::counted ? 2 : 1;
    out->owned.emplace_back(it->second.offsets, it->second.offsets + n);
    out->layouts[st.number] = {it->second.size, out->owned.back().data()};
    out->structs.push_back(std::move(st));
  }
}

// Parses the descriptor, fills in missing structures from the group, then checks the whole. On
// false, out may be partly filled and has to be discarded.
bool load(const bag_desc_t *d, schema *out, const std::vector<const schema *> &group = {}) {
  if (!parse_desc(d, out)) return false;
  const std::vector<const schema *> &others = group;
  // Structures taken in are searched too: a nested reference is found on a later turn of the loop.
  for (size_t i = 0; i < out->structs.size() && i < 64; ++i) {
    // The numbers are gathered before anything is added, because the push_back below can move the
    // structures. The outer loop goes by index for the same reason.
    std::vector<uint64_t> refs;
    for (const field_node &f : out->structs[i].fields) refs_of(f.type, &refs, 0);
    for (uint64_t n : refs) {
      // Also skips a number met twice or one that refers back, so circular references come to an
      // end.
      if (out->find(n) != nullptr) continue;
      for (const schema *fromp : others) {
        const schema &from = *fromp;
        const structure *st = from.find(n);
        if (st == nullptr) continue;
        // Built field by field because a structure cannot be copied. The first group record that
        // describes n supplies it, so the order of group matters.
        structure copy;
        copy.number = n;
        for (const field_node &f : st->fields) {
          copy.fields.emplace_back();
          copy.fields.back().name = f.name;
          clone(copy.fields.back().type, f.type);
        }
        out->structs.push_back(std::move(copy));
        if (out->layouts.count(n) == 0) {  // a copy: the group's record may go while this one is used
          auto it = from.layouts.find(n);
          if (it != from.layouts.end()) {
            size_t count = 0;
            for (const field_node &f : st->fields) count += f.type.c == code::counted ? 2 : 1;
            out->owned.emplace_back(it->second.offsets, it->second.offsets + count);
            out->layouts[n] = {it->second.size, out->owned.back().data()};
          }
        }
        break;
      }
    }
  }
  // The final check covers own and borrowed structures alike: "$1={A}$2;" fails alone, but passes
  // when a group record supplies both "$2" and its layout. The encoder relies on this for its
  // layout lookup.
  for (const structure &s : out->structs) {
    if (out->layouts.count(s.number) == 0) return false;
    for (const field_node &f : s.fields)
      if (!refs_known(*out, f.type, 0)) return false;
  }
  return true;
}

// Bytes one element of t takes in an array.
uint64_t stride(const schema &sc, const type_node &t) {
  // Sizes in the record's memory, not in the encoding. Texts and optionals are 8-byte pointers, a
  // counted array is a 16-byte count, pad and pointer, and "3A(16x%S)" takes 3 * 16 = 48.
  switch (t.c) {
    case code::u8: return 1;
    case code::u16: return 2;
    case code::u32:
    case code::s32:
    case code::boolean:
    case code::enumeration: return 4;
    case code::u64:
    case code::text:
    case code::long_text:
    case code::optional: return 8;
    case code::chars: return t.n;
    case code::counted: return 16;
    case code::inline_array: return t.n * stride(sc, *t.elem);
    case code::sub: {
      auto it = sc.layouts.find(t.n);
      return it == sc.layouts.end() ? 0 : it->second.size;
    }
  }
  return 0;
}

// Encoded bytes of a scalar. The default covers u32, s32, boolean and enumeration; both callers
// test scalar() first, so no other code arrives here. A new scalar of another size needs a case.
uint64_t width(code c) {
  switch (c) {
    case code::u8: return 1;
    case code::u16: return 2;
    case code::u64: return 8;
    default: return 4;
  }
}

bool scalar(code c) {
  return c == code::u8 || c == code::u16 || c == code::u32 || c == code::s32 || c == code::u64 ||
         c == code::boolean || c == code::enumeration;
}


// ---- Encoding ----

struct encoder {
  // Held by reference, so the schema must outlive the encoder.
  const schema &sc;
  std::vector<uint8_t> out;

  // Bytes go out as they lie in memory, so the little-endian form depends on a little-endian host.
  void put(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    out.insert(out.end(), b, b + n);
  }

  // Walks fields and offsets side by side. k is the offset index and runs one ahead of the field
  // index for each counted field passed. On false, out holds a partial encoding that the caller
  // must drop.
  bool structure_at(uint64_t number, const uint8_t *base, int depth) {
    const structure *st = sc.find(number);
    if (st == nullptr || depth > kMaxDepth) return false;
    const uint64_t *off = sc.layouts.at(number).offsets;
    size_t k = 0;
    for (const field_node &f : st->fields) {
      if (f.type.c == code::counted) {
        uint32_t count = 0;
        memcpy(&count, base + off[k], 4);
        const uint8_t *arr = nullptr;
        memcpy(&arr, base + off[k + 1], sizeof arr);
        k += 2;
        // An empty array may have a null pointer; it encodes as the count 0 alone.
        if (count > kMaxCount || (count != 0 && arr == nullptr)) return false;
        put(&count, 4);
        // Elements lie one stride apart: three sub-structures of size 24 are read at arr + 0, + 24
        // and + 48.
        for (uint32_t i = 0; i < count; ++i)
          if (!value(*f.type.elem, arr + i * stride(sc, *f.type.elem), depth + 1)) return false;
        continue;
      }
      if (!value(f.type, base + off[k++], depth + 1)) return false;
    }
    return true;
  }

  // at is the address of the field's slot in the record. For texts, optionals and counted arrays
  // that slot holds a pointer, which is copied out with memcpy so that no alignment is needed.
  bool value(const type_node &t, const uint8_t *at, int depth) {
    if (depth > kMaxDepth) return false;
    if (scalar(t.c)) {
      put(at, width(t.c));
      return true;
    }
    switch (t.c) {
      case code::text: {
        const char *text = nullptr;
        memcpy(&text, at, sizeof text);
        if (text == nullptr) {
          const uint16_t none = 0xffff;
          put(&none, 2);
          return true;
        }
        // Looks at no more than one byte past the bound. With a bound of 8, a text of 8 passes,
        // while a longer one gives 9 and is refused rather than cut.
        const size_t n = strnlen(text, t.n + 1);
        if (n > t.n) return false;
        const uint16_t len = static_cast<uint16_t>(n);
        put(&len, 2);
        put(text, n);
        return true;
      }
      case code::long_text: {
        const char *text = nullptr;
        memcpy(&text, at, sizeof text);
        const uint32_t len = text == nullptr ? UINT32_MAX : static_cast<uint32_t>(strlen(text));
        put(&len, 4);
        if (text != nullptr) put(text, len);
        return true;
      }
      case code::chars: {  // up to the first NUL inside the n characters
        const char *text = reinterpret_cast<const char *>(at);
        const uint16_t len = static_cast<uint16_t>(strnlen(text, t.n));
        put(&len, 2);
        put(text, len);
        return true;
      }
      case code::optional: {
        // The pointer leads to the element's own slot, so for an optional text it leads to another
        // pointer. An absent text (byte 0) therefore stays distinct from a present NULL one (byte
        // 1, then 0xffff).
        const uint8_t *p = nullptr;
        memcpy(&p, at, sizeof p);
        const uint8_t present = p != nullptr ? 1 : 0;
        put(&present, 1);
        return p == nullptr || value(*t.elem, p, depth + 1);
      }
      case code::inline_array:
        for (uint64_t i = 0; i < t.n; ++i)
          if (!value(*t.elem, at + i * stride(sc, *t.elem), depth + 1)) return false;
        return true;
      case code::counted: {  // an array inside an array or an optional: count, pad, pointer
        // Here no layout offsets exist for the two parts, so the pointer is read at the fixed
        // distance of 8 that stride() allows for.
        uint32_t count = 0;
        memcpy(&count, at, 4);
        const uint8_t *arr = nullptr;
        memcpy(&arr, at + 8, sizeof arr);
        if (count > kMaxCount || (count != 0 && arr == nullptr)) return false;
        put(&count, 4);
        for (uint32_t i = 0; i < count; ++i)
          if (!value(*t.elem, arr + i * stride(sc, *t.elem), depth + 1)) return false;
        return true;
      }
      case code::sub: return structure_at(t.n, at, depth + 1);
      default: return false;
    }
  }
};

// ---- Decoding (tests) ----

struct decoder {
  // Only the structures are used, never the layouts: the bytes are read in type-text order.
  const schema &sc;
  const uint8_t *p;
  const uint8_t *end;
  std::vector<hostos_sysdb_bag_field> fields;
  std::map<std::string, std::string> texts;  // every text whole, by field name

  // Checks the remaining bytes before copying; on false neither dst nor the cursor has changed.
  bool take(void *dst, size_t n) {
    if (static_cast<size_t>(end - p) < n) return false;
    memcpy(dst, p, n);
    p += n;
    return true;
  }

  // Adds one entry. With text null and is_null false it is a number. Names and texts too long for
  // their arrays are cut, which is why the full text is also kept in texts.
  void emit(const std::string &name, uint64_t v, const char *text, bool is_null) {
    hostos_sysdb_bag_field f{};
    snprintf(f.name, sizeof f.name, "%s", name.c_str());
    f.value = v;
    if (text != nullptr || is_null) {
      f.is_text = 1;
      f.is_null = is_null ? 1 : 0;
      if (text != nullptr) snprintf(f.text, sizeof f.text, "%s", text);
    }
    fields.push_back(f);
  }

  // For a text entry the value is its length. The move into texts comes last because emit() still
  // reads the string.
  bool text_of(const std::string &name, size_t len) {
    if (static_cast<size_t>(end - p) < len) return false;
    std::string whole(reinterpret_cast<const char *>(p), len);
    p += len;
    emit(name, len, whole.c_str(), false);
    texts[name] = std::move(whole);
    return true;
  }

  // The prefix carries the path so far: it is empty for the top structure and "Sub." for a field
  // Sub, giving "Sub.Field".
  bool structure_of(uint64_t number, const std::string &prefix, int depth) {
    const structure *st = sc.find(number);
    if (st == nullptr || depth > kMaxDepth) return false;
    for (const field_node &f : st->fields)
      if (!value(f.type, prefix + f.name, depth + 1)) return false;
    return true;
  }

  bool value(const type_node &t, const std::string &name, int depth) {
    if (depth > kMaxDepth) return false;
    if (scalar(t.c)) {
      // Starts at zero because take() fills only the low bytes of a narrower number.
      uint64_t v = 0;
      if (!take(&v, width(t.c))) return false;
      // Widens the sign: the bytes of -2 are read as 0xfffffffe and become 0xfffffffffffffffe.
      if (t.c == code::s32) v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
      emit(name, v, nullptr, false);
      return true;
    }
    switch (t.c) {
      case code::text: {
        uint16_t len = 0;
        if (!take(&len, 2)) return false;
        if (len == 0xffff) {
          emit(name, 0, nullptr, true);
          return true;
        }
        // Comes after the NULL marker, since 0xffff would exceed a smaller bound.
        if (len > t.n) return false;
        return text_of(name, len);
      }
      case code::long_text: {
        uint32_t len = 0;
        if (!take(&len, 4)) return false;
        if (len == UINT32_MAX) {
          emit(name, 0, nullptr, true);
          return true;
        }
        return text_of(name, len);
      }
      case code::chars: {
        uint16_t len = 0;
        if (!take(&len, 2) || len > t.n) return false;
        return text_of(name, len);
      }
      case code::optional: {
        uint8_t present = 0;
        // A presence byte other than 0 or 1 counts as a mismatch. The element keeps the field's
        // own name.
        if (!take(&present, 1) || present > 1) return false;
        return present == 0 || value(*t.elem, name, depth + 1);
      }
      case code::inline_array:
        for (uint64_t i = 0; i < t.n; ++i)
          if (!value(*t.elem, name + "[" + std::to_string(i) + "]", depth + 1)) return false;
        return true;
      case code::counted: {
        uint32_t count = 0;
        if (!take(&count, 4) || count > kMaxCount) return false;
        // A counted array gets an entry for its count first: two sub-structures in Arr give
        // "Arr.count" = 2, then "Arr[0].Id" and "Arr[1].Id". Inline arrays have no such entry.
        emit(name + ".count", count, nullptr, false);
        for (uint32_t i = 0; i < count; ++i)
          if (!value(*t.elem, name + "[" + std::to_string(i) + "]", depth + 1)) return false;
        return true;
      }
      case code::sub: return structure_of(t.n, name + ".", depth + 1);
      default: return false;
    }
  }
};

// Four characters without a terminating NUL, so it has to be compared and copied by size.
const char kMagic[4] = {'B', 'A', 'G', '1'};

// Succeeds only if magic, record name and fields match and no byte is left over.
bool decode_whole(decoder &dec, const bag_desc_t *desc) {
  char magic[4];
  uint16_t nl = 0;
  if (!dec.take(magic, 4) || memcmp(magic, kMagic, 4) != 0 || !dec.take(&nl, 2)) return false;
  std::string name(nl, '\0');
  if (!dec.take(name.data(), nl) || name != desc->name) return false;
  return dec.structure_of(dec.sc.top, "", 0) && dec.p == dec.end;
}

// mu guards all the members. registered and kept are filled together in bag_register_end, so a
// name in one is also in the other.
struct bag_state {
  std::mutex mu;
  std::map<std::string, uint32_t> registered;  // record name -> group
  std::map<std::string, schema> kept;  // record name -> its structures, for the group's later records
  uint64_t completed = 0;
};

bag_state &B() {
  // Never deleted, so it stays usable while other static objects are being destroyed.
  static bag_state *s = new bag_state;
  return *s;
}

void bag_reset() {
  bag_state &s = B();
  std::lock_guard lock(s.mu);
  s.registered.clear();
  s.kept.clear();
  s.completed = 0;
}

// Loads d with the structures of its group: the records of the open registration (the caller's, alive during
// the call) and the registered ones of the same group.
bool load_in_group(const bag_desc_t *d, schema *sc, const bag_registration *open = nullptr) {
  // Must come first, as the name and group of d are read below.
  if (!well_formed(d)) return false;
  bag_state &s = B();
  // Held until load() returns, because group points into kept. What load() takes from there is
  // copied, so the schema can be used after the lock is released.
  std::lock_guard lock(s.mu);
  std::vector<const schema *> group;
  if (open != nullptr)
    for (size_t i = 0; i < open->descs.size(); ++i)
      if (open->descs[i] != d) group.push_back(&open->parsed[i]);
  // A kept record of the same name is skipped, so a descriptor registered again is not completed
  // from its own earlier form.
  for (const auto &[name, kept] : s.kept)
    if (name != d->name && s.registered[name] == d->group) group.push_back(&kept);
  return load(d, sc, group);
}

}  // namespace

extern "C" {

int bag_register_start(bag_registration_t **reg) {
  if (const int rc = inject(HOSTOS_SYSDB_OP_BAG_REGISTER_START, nullptr)) return rc;
  if (reg == nullptr) return EINVAL;
  *reg = new bag_registration;
  return 0;
}

int bag_register(bag_registration_t *reg, const bag_desc_t *desc) {
  if (const int rc = inject(HOSTOS_SYSDB_OP_BAG_REGISTER, desc != nullptr ? desc->name : nullptr)) return rc;
  // sc only proves that the record resolves within its group and is then dropped. own holds just
  // the descriptor's own structures, so borrowed ones are not kept under this record's name.
  schema sc, own;
  if (reg == nullptr || !load_in_group(desc, &sc, reg) || !parse_desc(desc, &own)) return EINVAL;
  reg->descs.push_back(desc);
  reg->parsed.push_back(std::move(own));
  return 0;
}

int bag_register_end(bag_registration_t *reg) {
  if (reg == nullptr) return EINVAL;
  // Takes ownership before the injected failure is looked at, so reg is freed on that path too and
  // must not be passed to bag_register_abort afterwards.
  std::unique_ptr<bag_registration> owned(reg);
  if (const int rc = inject(HOSTOS_SYSDB_OP_BAG_REGISTER_END, nullptr)) return rc;
  bag_state &s = B();
  std::lock_guard lock(s.mu);
  for (size_t i = 0; i < reg->descs.size(); ++i) {
    const bag_desc_t *d = reg->descs[i];
    s.registered[d->name] = d->group;
    schema kept;
    // The offsets are copied at this point; until then they are read from the caller's
    // descriptors. A name registered earlier is replaced, group included.
    keep(std::move(reg->parsed[i]), &kept);
    s.kept[d->name] = std::move(kept);
  }
  s.completed++;
  return 0;
}

int bag_register_abort(bag_registration_t *reg) {
  if (reg == nullptr) return EINVAL;
  // Nothing has reached the shared state before bag_register_end, so dropping the object undoes
  // the whole registration.
  delete reg;
  return 0;
}

int bag_encode(void **buffer, uint32_t *length, const void *record, const bag_desc_t *desc) {
  if (const int rc = inject(HOSTOS_SYSDB_OP_BAG_ENCODE, desc != nullptr ? desc->name : nullptr)) return rc;
  schema sc;
  // The record itself need not be registered; registered records matter only for a "$n" its own
  // text lacks.
  if (buffer == nullptr || length == nullptr || record == nullptr || !load_in_group(desc, &sc)) return EINVAL;
  encoder enc{sc, {}};
  enc.put(kMagic, sizeof kMagic);
  // The length field has 16 bits, so a name is cut at 65535 bytes.
  const size_t name_len = strnlen(desc->name, 0xffff);
  const uint16_t nl = static_cast<uint16_t>(name_len);
  enc.put(&nl, 2);
  enc.put(desc->name, name_len);
  if (!enc.structure_at(sc.top, static_cast<const uint8_t *>(record), 0)) return EINVAL;
  // The caller receives this malloc block and owns it. The header alone is 6 bytes, so the size is
  // never 0: a record named "ab" with one u32 takes 4 + 2 + 2 + 4 = 12. On an error, buffer and
  // length stay untouched.
  void *b = malloc(enc.out.size());
  if (b == nullptr) return ENOMEM;
  memcpy(b, enc.out.data(), enc.out.size());
  *buffer = b;
  *length = static_cast<uint32_t>(enc.out.size());
  return 0;
}

int hostos_sysdb_ctl_bag_registered(const char *name, uint32_t *group) {
  if (name == nullptr) return 0;
  bag_state &s = B();
  std::lock_guard lock(s.mu);
  auto it = s.registered.find(name);
  if (it == s.registered.end()) return 0;
  if (group != nullptr) *group = it->second;
  return 1;
}

uint64_t hostos_sysdb_ctl_bag_registrations(void) {
  bag_state &s = B();
  std::lock_guard lock(s.mu);
  return s.completed;
}

long hostos_sysdb_ctl_bag_decode(const void *buffer, uint32_t length, const bag_desc_t *desc,
                                 hostos_sysdb_bag_field *out, size_t max) {
  schema sc;
  if (buffer == nullptr || !load_in_group(desc, &sc)) return -1;
  decoder dec{sc, static_cast<const uint8_t *>(buffer), static_cast<const uint8_t *>(buffer) + length, {}, {}};
  if (!decode_whole(dec, desc)) return -1;
  // Copies what fits but returns the full number, so a caller can pass max 0 to learn the size
  // first.
  for (size_t i = 0; i < max && i < dec.fields.size(); ++i) out[i] = dec.fields[i];
  return static_cast<long>(dec.fields.size());
}

long hostos_sysdb_ctl_bag_text(const void *buffer, uint32_t length, const bag_desc_t *desc, const char *field,
                               char *out, size_t cap) {
  schema sc;
  if (buffer == nullptr || field == nullptr || !load_in_group(desc, &sc)) return -1;
  decoder dec{sc, static_cast<const uint8_t *>(buffer), static_cast<const uint8_t *>(buffer) + length, {}, {}};
  if (!decode_whole(dec, desc)) return -1;
  auto it = dec.texts.find(field);
  // A NULL text is in fields but not in texts, so it gives -1, while an empty text gives 0.
  if (it == dec.texts.end()) return -1;
  if (out != nullptr && cap > 0) snprintf(out, cap, "%s", it->second.c_str());
  // The full length, even when the copy was cut: a result of cap or more means out holds only the
  // beginning.
  return static_cast<long>(it->second.size());
}

}  // extern "C"

HOSTOS_CTL_REGISTER(sysdb_bag, bag_reset)
