// The trace buffer file, shared by the writers and the reader. Everything is little-endian (x86-64).
//
//   header (128 bytes) | nslots slots of (96 + str_size) bytes
//
// A slot is published by its `commit` word (sequence + 1), written last; the check word covers the rest, so a
// reader that copies a slot while a writer is in it, or a damaged file, sees a slot that fails its checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hostos::ltrace {

inline constexpr char kMagic[8] = {'L', 'T', 'R', 'B', 'U', 'F', '0', '1'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kHeaderSize = 128;
inline constexpr uint32_t kSlotFixed = 96;
inline constexpr uint32_t kMinSlots = 16, kMaxSlots = 65536, kDefaultSlots = 1024;
inline constexpr uint32_t kMinStr = 16, kMaxStr = 1024, kDefaultStr = 160;
inline constexpr size_t kMaxNameLen = 200;
inline constexpr const char *kDir = "/tmp/ltrace/";

struct FileHeader {
  char magic[8];
  uint32_t version;
  uint32_t header_size;
  uint32_t slot_size;
  uint32_t nslots;
  uint32_t str_size;
  uint32_t flags;
  int32_t arg_str_max;  // ltrace_init2 arguments, kept for whoever looks at the file
  int32_t arg_str_area;
  uint32_t arg_entries;
  uint32_t arg_bytes;
  uint64_t head;   // next sequence number; shared by every writer
  uint64_t check;  // over bytes 0..47
  uint8_t reserved[64];
};
static_assert(sizeof(FileHeader) == kHeaderSize);
static_assert(offsetof(FileHeader, head) == 48);

struct Slot {
  uint64_t commit;  // sequence + 1 once complete, 0 while written
  uint64_t ts_ns;
  uint64_t id;
  uint32_t pid;
  uint8_t nwords;
  uint8_t strmask;
  uint16_t strbytes;
  uint64_t words[7];  // a string word holds the offset of its text in the string area
  uint64_t check;
  // char strings[str_size] follows
};
static_assert(sizeof(Slot) == kSlotFixed);
static_assert(offsetof(Slot, words) == 32);

inline uint64_t mix(uint64_t h, uint64_t w) {
  h ^= w;
  h *= 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

inline uint64_t load64(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Check word over bytes [8, 88) of the slot and the used string bytes, seeded with the commit word.
inline uint64_t slot_check(const unsigned char *slot, uint64_t commit, size_t strbytes) {
  uint64_t h = mix(0x6c7472616365ull, commit);
  for (size_t off = 8; off < 88; off += 8) h = mix(h, load64(slot + off));
  const unsigned char *s = slot + kSlotFixed;
  size_t i = 0;
  for (; i + 8 <= strbytes; i += 8) h = mix(h, load64(s + i));
  if (i < strbytes) {
    unsigned char tail[8] = {};
    std::memcpy(tail, s + i, strbytes - i);
    h = mix(h, load64(tail));
  }
  return h;
}

inline uint64_t header_check(const unsigned char *hdr) {
  uint64_t h = 0x68656164ull;
  for (size_t off = 0; off < 48; off += 8) h = mix(h, load64(hdr + off));
  return h;
}

// Makes the header's and every whole slot's check words agree with the bytes (the fuzz targets' way past the
// check words to the field checks behind them).
inline void reseal(unsigned char *b, size_t size) {
  if (size < kHeaderSize) return;
  FileHeader h;
  std::memcpy(&h, b, sizeof h);
  h.check = header_check(b);
  std::memcpy(b, &h, sizeof h);
  if (h.slot_size < kSlotFixed || h.slot_size > kSlotFixed + kMaxStr) return;
  const size_t room = h.slot_size - kSlotFixed;
  for (size_t i = 0; i < h.nslots && i < kMaxSlots; ++i) {
    const size_t off = kHeaderSize + i * h.slot_size;
    if (off + h.slot_size > size) break;
    Slot s;
    std::memcpy(&s, b + off, sizeof s);
    s.check = slot_check(b + off, s.commit, s.strbytes < room ? s.strbytes : room);
    std::memcpy(b + off, &s, sizeof s);
  }
}

// A buffer name is a relative path of plain components: letters, digits, '_', '-', '.', '/' (no empty, "." or
// ".." components), at most kMaxNameLen bytes.
inline bool valid_name(const char *name) {
  if (!name || !*name) return false;
  size_t len = std::strlen(name);
  if (len > kMaxNameLen || name[0] == '/' || name[len - 1] == '/') return false;
  size_t comp_start = 0;
  for (size_t i = 0; i <= len; ++i) {
    char c = name[i];
    if (c == '/' || c == '\0') {
      size_t n = i - comp_start;
      if (n == 0) return false;
      if (n == 1 && name[comp_start] == '.') return false;
      if (n == 2 && name[comp_start] == '.' && name[comp_start + 1] == '.') return false;
      comp_start = i + 1;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace hostos::ltrace
