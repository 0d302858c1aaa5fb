// A call that fails for lack of memory changes nothing: the shared check of the services' allocation-failure tables.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

#include "alloc_fail.h"

namespace lctest {

// Descriptors the process holds: a failed open must not leave one behind.
inline size_t open_descriptors() {
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

// 0 for a call that succeeded, else its errno.
inline int errno_of(bool ok) { return ok ? 0 : errno; }

// Fails each allocation of `call` in turn. Every failed call answers `failed` and leaves `state()` as it was before
// the first; the call that reaches no armed allocation answers `ok`. Expects the call to allocate at all, and at
// most `limit` times.
template <class Call, class State, class R>
void expect_all_or_nothing(Call call, State state, R failed, R ok, int limit = 64) {
  const auto before = state();
  R last{};
  const int allocations = fail_each_allocation(
      [&] { return last = call(); },
      [&](R rc) {
        EXPECT_EQ(failed, rc);
        EXPECT_EQ(before, state()) << "a failed call left state behind";
      },
      limit);
  EXPECT_GT(allocations, 0) << "the call allocates nothing: the table row shows nothing";
  EXPECT_LT(allocations, limit) << "the call allocates more than the row allows for";
  EXPECT_EQ(ok, last) << "the call without a failing allocation";
}

}  // namespace lctest
