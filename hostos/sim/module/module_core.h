// What every module memory simulator shares (SFF-8636, SFF-8472, QSA adapters, CMIS): the paged memory (lower
// half, upper pages behind a select byte), status bits that move on the clock (ready, data-ready), the bounded
// access log, the byte helpers of the image builders and the injected access faults, on the control kit's
// fault plan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl_kit.h"

namespace hostos_module_core {

// A text field: the string, space-padded (or cut) to its width.
inline void put_text(uint8_t *dst, size_t width, const char *s) {
  std::memset(dst, ' ', width);
  if (s != nullptr) std::memcpy(dst, s, strnlen(s, width));
}

inline void put_be16(uint8_t *dst, uint16_t v) {
  dst[0] = static_cast<uint8_t>(v >> 8);
  dst[1] = static_cast<uint8_t>(v);
}

// The memory maps' check code: the low byte of the sum of the bytes.
inline uint8_t sum8(const uint8_t *p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

// Injected faults of one module's accesses: direction bits (read 1, write 2), a selector (a page or a device;
// -1 any) and the byte they hit. Skip and count as for every stand-in: accesses that pass first, then how many
// fail (-1 until cleared). Several may stand on the same byte; the first made answers first.
class access_faults {
 public:
  // Returns an id (> 0) for clear(id), or -1 for a direction outside 1-3.
  int inject(int dir, int sel, uint32_t offset, int code, int skip, int count) {
    if (dir < 1 || dir > 3) return -1;
    const int id = plan_.add(dir, key(sel, offset), code, skip < 0 ? 0 : skip, count);
    return id > 0 ? id : -1;
  }
  void clear(int id) { plan_.remove(id); }
  void clear() { plan_.clear(); }

  // An access of direction dir: the code of the first fault whose selector and byte `hits(sel, offset)` accepts
  // (sel -1 for a fault on any selector), or 0.
  template <class Hits>
  int take(int dir, Hits hits) {
    return plan_
        .take_if([&](int fault_dir, uint64_t k) {
          return (fault_dir & dir) != 0 && hits(static_cast<int>(static_cast<int32_t>(k >> 32)),
                                                static_cast<uint32_t>(k));
        })
        .value_or(0);
  }

 private:
  static uint64_t key(int sel, uint32_t offset) {
    return static_cast<uint64_t>(static_cast<uint32_t>(sel < 0 ? -1 : sel)) << 32 | offset;
  }
  hostos::ctl::fault_plan plan_{4};
};

// One paged memory: a 128-byte lower half always in view and 128-byte upper pages; the select byte of the lower
// half says which upper page a bus access sees. Byte numbers are the map's own (0-255).
class paged_memory {
 public:
  static constexpr uint32_t kHalf = 128;

  explicit paged_memory(uint32_t select_offset) : select_(select_offset) {}
  uint8_t *lower() { return lower_.data(); }
  const uint8_t *lower() const { return lower_.data(); }
  uint8_t select() const { return lower_[select_]; }
  void set_select(uint8_t page) { lower_[select_] = page; }
  // Upper page p (made, zeroed, when `make`), or nullptr when the module has no such page.
  uint8_t *page(uint8_t p, bool make = false) {
    auto it = upper_.find(p);
    if (it != upper_.end()) return it->second.data();
    return make ? upper_[p].data() : nullptr;
  }
  void drop(uint8_t p) { upper_.erase(p); }
  void drop_all() { upper_.clear(); }
  // Byte `off` of the lower half (page ignored) or of upper page p; nullptr on a missing page or past 255.
  uint8_t *cell(uint8_t p, uint32_t off) {
    if (off < kHalf) return &lower_[off];
    if (off >= 2 * kHalf) return nullptr;
    uint8_t *u = page(p);
    return u ? u + (off - kHalf) : nullptr;
  }

 private:
  uint32_t select_;
  std::array<uint8_t, kHalf> lower_{};
  std::map<uint8_t, std::array<uint8_t, kHalf>> upper_;
};

// Status bits that change by themselves (data ready, a TEC's ready flag, ...): reads show `before` in the bits
// of `mask` until the delay has passed on the one clock, then `after`; UINT64_MAX: stuck at `before`.
class clocked_bits {
 public:
  // A later schedule of the same byte and mask replaces the earlier one when `replace`, else both apply in
  // the order made.
  void schedule(uint32_t offset, uint8_t mask, uint8_t before, uint8_t after, uint64_t delay_ms, bool replace) {
    const uint64_t due = delay_ms == UINT64_MAX ? UINT64_MAX : hostos_clock_mono_ns() + delay_ms * 1000000ull;
    if (replace)
      for (auto &e : entries_)
        if (e.offset == offset && e.mask == mask) {
          e = entry{offset, mask, before, after, due};
          return;
        }
    entries_.push_back(entry{offset, mask, before, after, due});
  }
  uint8_t view(uint32_t offset, uint8_t v) const {
    if (entries_.empty()) return v;
    const uint64_t now = hostos_clock_mono_ns();
    for (const auto &e : entries_)
      if (e.offset == offset) v = uint8_t((v & ~e.mask) | ((now < e.due ? e.before : e.after) & e.mask));
    return v;
  }

 private:
  struct entry {
    uint32_t offset;
    uint8_t mask, before, after;
    uint64_t due;  // clock ns; UINT64_MAX never
  };
  std::vector<entry> entries_;
};

// The last Cap accesses of one module, oldest first.
template <class Entry, size_t Cap = 4096>
class access_log {
 public:
  void add(const Entry &e) {
    if (log_.size() >= Cap) log_.pop_front();
    log_.push_back(e);
  }
  size_t size() const { return log_.size(); }
  bool get(size_t i, Entry *out) const {
    if (!out || i >= log_.size()) return false;
    *out = log_[i];
    return true;
  }
  void clear() { log_.clear(); }

 private:
  std::deque<Entry> log_;
};

// The identity texts the qualified modules carry (CLEI code, version id, product id), by length.
inline constexpr int kCleiLen = 10, kVidLen = 4, kPidLen = 20;

}  // namespace hostos_module_core
