/* The one guard of an exported C entry point written in C++: no exception crosses the C boundary.
 *
 *   extern "C" int lib_call(args) { return hostos::c_entry([&] { ...body... }); }
 *
 * An int result is a code: std::bad_alloc becomes ENOMEM, any other exception EFAULT (the entry point failed).
 * Other results fall back to their zero value (NULL, false, 0) and void entry points just return; a function
 * whose int result is not a code, or whose failure value is documented otherwise, names it with c_entry_or. */
#ifndef HOSTOS_COMMON_C_ENTRY_H
#define HOSTOS_COMMON_C_ENTRY_H

#ifdef __cplusplus

#include <new>
#include <type_traits>
#include <utility>

#include "hostos/cerr/cerr.h"

namespace hostos {

inline constexpr int c_entry_no_memory = CERR_POSIX_ENOMEM;
inline constexpr int c_entry_failed = CERR_POSIX_EFAULT;

// Runs body; on an exception returns on_no_memory (std::bad_alloc) or on_failure (anything else).
template <class R, class F>
R c_entry_or(R on_no_memory, R on_failure, F &&body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc &) {
    return on_no_memory;
  } catch (...) {
    return on_failure;
  }
}

template <class F>
auto c_entry(F &&body) noexcept -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    try {
      std::forward<F>(body)();
    } catch (...) {
      // Nothing to report through: the entry point returns as if it had done nothing more.
    }
  } else if constexpr (std::is_same_v<R, int>) {
    return c_entry_or<int>(c_entry_no_memory, c_entry_failed, std::forward<F>(body));
  } else {
    return c_entry_or<R>(R{}, R{}, std::forward<F>(body));
  }
}

}  // namespace hostos

#endif

#endif
