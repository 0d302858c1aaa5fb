// What every module memory simulator shares (SFF-8636, SFF-8472, QSA adapters, CMIS): the byte helpers of the
// image builders and the injected access faults, on the control kit's fault plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace hostos_module_core
