// Allocation failure on demand. A test program that uses these calls gets the hook's operator new, which the
// libraries under test reach too: the armed allocation of the arming thread throws std::bad_alloc.
#pragma once

namespace lctest {

// The n-th allocation from now on this thread (0: the next one) throws; -1 disarms.
void fail_allocation_after(int n);
// Whether the armed allocation is still to come.
bool allocation_failure_pending();

// Calls `call` with its first allocation failing, then its second, ... until a call makes fewer allocations than
// the armed one; after each failed call `failed(result)` checks what the failure left. Returns the number of
// allocations the call makes (the calls that failed), at most `limit`.
template <class Call, class Failed>
int fail_each_allocation(Call call, Failed failed, int limit = 64) {
  for (int n = 0; n < limit; ++n) {
    fail_allocation_after(n);
    auto result = call();
    if (allocation_failure_pending()) {
      fail_allocation_after(-1);
      return n;
    }
    failed(result);
  }
  return limit;
}

}  // namespace lctest
