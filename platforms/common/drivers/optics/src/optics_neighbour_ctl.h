// The neighbour stand-ins' side of the control kit (hostos/common/ctl.h): each stand-in keeps one of these and
// offers the kit's three calls through it. Only the stand-in files and their tests include it.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

#include "hostos/common/ctl_kit.h"
#include "optics_core.h"

namespace optics_neighbour {

// Ops 0..N-1 of one stand-in; an op whose call returns a code can be failed, the others are only counted.
template <int N>
class control {
 public:
  explicit control(std::initializer_list<int> counted_only) {
    for (int op : counted_only) counted_only_.set(static_cast<size_t>(op));
  }

  // ctl_fail: ops without a code to return, and err 0 (success for every call), are refused.
  int fail(int op, uint64_t key, int err, int skip, int count) {
    if (op < 0 || op >= N || counted_only_.test(static_cast<size_t>(op)) || err == 0) return OPTICS_EINVAL;
    return ctl_.faults.arm(op, key, err, skip, count);
  }
  uint64_t calls(int op) const { return ctl_.calls.calls(op); }
  void reset() { ctl_.reset(); }

  // One call of a failable op (no key: only HOSTOS_CTL_ANY injections match): counted; its injected error or 0.
  int enter(int op) { return ctl_.enter(op).value_or(0); }
  // One call of an op that is only counted.
  void note(int op) { ctl_.calls.note(op); }

 private:
  hostos::ctl::control ctl_{N};
  std::bitset<N> counted_only_;
};

}  // namespace optics_neighbour
