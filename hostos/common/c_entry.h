/* The one guard of an exported C entry point written in C++: no exception crosses the C boundary.
 *
 *   extern "C" int lib_call(args) { return hostos::c_entry([&] { ...body... }); }
 *
 * An int result is a code: std::bad_alloc becomes ENOMEM, any other exception EFAULT (the entry point failed).
 * Other results fall back to their zero value (NULL, false, 0) and void entry points just return; a function
 * whose int result is not a code, or whose failure value is documented otherwise, names it with c_entry_or, and
 * one that fails with a value and errno (-1, NULL) uses c_entry_errno. */
#ifndef HOSTOS_COMMON_C_ENTRY_H
#define HOSTOS_COMMON_C_ENTRY_H

#ifdef __cplusplus

#include <cerrno>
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

// For a call whose failure is a value with errno set (-1, NULL): on an exception errno is ENOMEM (std::bad_alloc)
// or EFAULT and the call answers on_failure.
template <class R, class F>
R c_entry_errno(R on_failure, F &&body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc &) {
    errno = c_entry_no_memory;
  } catch (...) {
    errno = c_entry_failed;
  }
  return on_failure;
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

// An element of a node-based container (std::map, std::set, ...) built apart: its allocation happens here, and
// `into.insert(std::move(node))` later allocates nothing, so a body can build first and change shared state last.
template <class Container, class... Args>
typename Container::node_type c_entry_node(Args &&...args) {
  Container staging;
  staging.emplace(std::forward<Args>(args)...);
  return staging.extract(staging.begin());
}

// A step that cannot be built apart (a message queued before its wake-up): `undo` runs when the body unwinds
// before done(). The undo must not throw.
template <class F>
class c_entry_undo {
 public:
  explicit c_entry_undo(F undo) : undo_(std::move(undo)) {}
  c_entry_undo(const c_entry_undo &) = delete;
  c_entry_undo &operator=(const c_entry_undo &) = delete;
  ~c_entry_undo() {
    if (!done_) undo_();
  }
  void done() { done_ = true; }

 private:
  F undo_;
  bool done_ = false;
};

}  // namespace hostos

#endif

#endif
