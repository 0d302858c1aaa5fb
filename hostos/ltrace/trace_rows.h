// Typed trace rows: a component's trace catalogue (the `trace_catalogue` tracegen writes beside its points) bound
// to the buffers it opens. A point is written with exactly the words its catalogue gives it, each as the catalogue
// says: a text word as a char pointer (the record keeps the text), a number word as an integer, an enumerator or
// a pointer of another type (its address). The buffer is the one the catalogue's row names. All of it is checked
// at compile time; a component keeps at most a one-line shorthand over `writer`.
//
//   inline constexpr hostos::trace_rows::buffer kBuffers[] = {{"comp/errors", &comp_err_handle},
//                                                             {"comp/events", &comp_evt_handle}};
//   using rows = hostos::trace_rows::writer<comp::tp::trace_catalogue, kBuffers>;
//   rows::write<comp::tp::port_down>(ifh, name);             // a point named where it is written
//   constexpr rows::point<1> kStep = comp::tp::step_failed;  // a point kept in a table: checked where it is made
//   rows::write(kStep, rc);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "hostos/ltrace/ltrace.h"

namespace hostos::trace_rows {

// One buffer of a component. `name` is the buffer file, ending in "/<buffer>" for the catalogue buffer it holds;
// the handle lives where the component keeps (and exports) it, and is read and written atomically: writers
// trace while another thread opens or closes the buffers. The sizes are ltrace_init2's.
struct buffer {
  const char *name;
  ltrace_handle_t *handle;
  int str_max = 0;
  int str_area = 0;
  uint32_t entries = 0;
  uint32_t bytes = 0;
};

inline ltrace_handle_t handle(const buffer &b) {
  return std::atomic_ref<ltrace_handle_t>(*b.handle).load(std::memory_order_acquire);
}

// Opens every buffer of the table still closed, each whatever became of the others: failed(index, code) hears each
// one that cannot be opened (its handle stays null and its points go nowhere). 0, or the first failure's code. A
// held buffer is left as it is and costs nothing; whoever must follow a file that may have changed under its name
// (a run directory of its own per start) closes the table first. With stop_at_failure the buffers after the first
// that fails stay closed (an agent whose later buffers are worth nothing without the first).
template <size_t N, class Failed>
int open(const buffer (&table)[N], Failed &&failed, bool stop_at_failure = false) {
  int first = 0;
  for (size_t i = 0; i < N; ++i) {
    std::atomic_ref<ltrace_handle_t> slot(*table[i].handle);
    if (slot.load(std::memory_order_acquire) != nullptr) continue;
    const buffer &b = table[i];
    ltrace_handle_t h = nullptr;
    const int rc = ltrace_init2(b.name, b.str_max, b.str_area, b.entries, b.bytes, 0, &h);
    if (rc != 0) {
      failed(i, rc);
      if (first == 0) first = rc;
      if (stop_at_failure) break;
      continue;
    }
    slot.store(h, std::memory_order_release);
  }
  return first;
}

// Closes every open buffer of the table and clears its handle; a second close closes nothing.
template <size_t N>
void close(const buffer (&table)[N]) {
  for (const buffer &b : table) {
    const ltrace_handle_t h = std::atomic_ref<ltrace_handle_t>(*b.handle).exchange(nullptr, std::memory_order_acq_rel);
    if (h != nullptr) ltrace_close(h);
  }
}

// What a word may be given as. Only char pointers are texts: a byte buffer (`uint8_t *`) is an address.
template <class T>
inline constexpr bool is_text_word = std::is_same_v<T, const char *> || std::is_same_v<T, char *>;
template <class T>
inline constexpr bool is_number_word = std::is_integral_v<T> || std::is_enum_v<T> || std::is_null_pointer_v<T> ||
                                       (std::is_pointer_v<T> && !is_text_word<T>);

template <class T>
constexpr uint64_t number_word(T v) {
  static_assert(is_number_word<T>, "a text is written into a word the catalogue marks as text, never as a number");
  if constexpr (std::is_null_pointer_v<T>)
    return 0;
  else if constexpr (std::is_pointer_v<T>)
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v));
  else
    return static_cast<uint64_t>(v);  // signed values sign-extend, as the platform's writers widen them
}

namespace detail {

constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// The buffer file `file` holds catalogue buffer `buffer`: it is that name, or ends in "/<buffer>".
constexpr bool holds(const char *file, const char *buffer) {
  size_t f = 0, n = 0;
  while (file[f] != '\0') f++;
  while (buffer[n] != '\0') n++;
  if (n > f) return false;
  if (n < f && file[f - n - 1] != '/') return false;
  return same_text(file + (f - n), buffer);
}

template <uint64_t Mask, class... A, size_t... I>
constexpr bool words_fit(std::index_sequence<I...>) {
  return ((((Mask >> I) & 1) != 0 ? is_text_word<A> : is_number_word<A>) && ... && true);
}

template <bool Text, class T>
auto word(T v) {
  if constexpr (Text)
    return static_cast<const char *>(v);
  else
    return number_word(v);
}

template <uint64_t Mask, class... A, size_t... I>
void write_texts(ltrace_handle_t h, uint64_t id, std::index_sequence<I...>, A... a) {
  _lstrace(h, id, word<((Mask >> I) & 1) != 0>(a)...);
}

template <uint64_t Mask, class... A>
void write_words(ltrace_handle_t h, uint64_t id, A... a) {
  static_assert(sizeof...(A) <= LTRACE_MAX_WORDS, "at most seven argument words");
  static_assert(words_fit<Mask, A...>(std::index_sequence_for<A...>{}),
                "a word differs from the catalogue: texts as char pointers where the string mask says so, numbers "
                "elsewhere");
  if constexpr (Mask != 0) {
    write_texts<Mask>(h, id, std::index_sequence_for<A...>{}, a...);
  } else if constexpr (sizeof...(A) == 0) {
    _ltrace(h, id);
  } else {
    const uint64_t w[] = {number_word(a)...};
    if constexpr (sizeof...(A) == 1) _ltrace_1(h, id, w[0]);
    if constexpr (sizeof...(A) == 2) _ltrace_2(h, id, w[0], w[1]);
    if constexpr (sizeof...(A) == 3) _ltrace_3(h, id, w[0], w[1], w[2]);
    if constexpr (sizeof...(A) == 4) _ltrace_4(h, id, w[0], w[1], w[2], w[3]);
    if constexpr (sizeof...(A) == 5) _ltrace_5(h, id, w[0], w[1], w[2], w[3], w[4]);
    if constexpr (sizeof...(A) == 6) _ltrace_6(h, id, w[0], w[1], w[2], w[3], w[4], w[5]);
    if constexpr (sizeof...(A) == 7) _ltrace_7(h, id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  }
}

// Never defined: reached only while a point is made at compile time from an id the catalogue refuses, which
// makes that a compile error naming the reason.
void not_a_point_of_the_catalogue_or_its_buffer_has_no_row();
void argument_words_or_string_mask_differ_from_the_catalogue();

}  // namespace detail

// Catalogue: tracegen's `trace_catalogue` (its `buffers` and `buffer_of(id)`); Table: the component's buffers
// (a constexpr array of `buffer`), each catalogue buffer held by one of them.
template <class Catalogue, const auto &Table>
class writer {
  static constexpr int row_of_buffer(int b) {
    for (size_t r = 0; r < std::size(Table); ++r)
      if (detail::holds(Table[r].name, Catalogue::buffers[static_cast<size_t>(b)])) return static_cast<int>(r);
    return -1;
  }

 public:
  // Row of the table a point is written to; -1 for an id that is no point, a point without a buffer, or one
  // whose buffer the table does not hold.
  static constexpr int row_of(uint64_t id) {
    const int b = Catalogue::buffer_of(id);
    return b < 0 ? -1 : row_of_buffer(b);
  }

  template <uint64_t Id, class... A>
  static void write(A... a) {
    static_assert(Catalogue::buffer_of(Id) >= 0, "not a point of the catalogue, or a point without a buffer");
    constexpr int row = row_of(Id);
    static_assert(row >= 0, "the point's buffer has no row in the buffer table");
    static_assert(LTRACE_ID_COUNT(Id) == sizeof...(A), "argument words differ from the catalogue");
    detail::write_words<LTRACE_ID_STRMASK(Id)>(handle(Table[row]), Id, a...);
  }

  // A point kept in a table or passed to a helper: made only at compile time, from a point of the catalogue with
  // `Words` argument words and string mask `Mask`.
  template <size_t Words, uint64_t Mask = 0>
  class point {
   public:
    consteval point(uint64_t id) : id_(id), row_(row_of(id)) {
      if (row_ < 0) detail::not_a_point_of_the_catalogue_or_its_buffer_has_no_row();
      if (LTRACE_ID_COUNT(id) != Words || LTRACE_ID_STRMASK(id) != Mask)
        detail::argument_words_or_string_mask_differ_from_the_catalogue();
    }
    constexpr uint64_t id() const { return id_; }

   private:
    friend class writer;
    uint64_t id_;
    int row_;
  };

  template <size_t Words, uint64_t Mask, class... A>
  static void write(point<Words, Mask> p, A... a) {
    static_assert(Words == sizeof...(A), "argument words differ from the catalogue");
    detail::write_words<Mask>(handle(Table[p.row_]), p.id_, a...);
  }
};

}  // namespace hostos::trace_rows
