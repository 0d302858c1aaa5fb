// Trace points of the optics client library and its interface-manager layer: declared in
// optics_lib.tracepoints, from which the build generates optics_lib_tp.h (the points, their ids, their buffers and
// the table the decoders read).
#pragma once

#include <cstdint>

#include "hostos/ltrace/optics_ltrace.h"
#include "hostos/ltrace/trace_rows.h"
#include "optics_lib_tp.h"

namespace optics_lib {

namespace detail {

// Every record of the catalogue carries three words: the ones a point does not give are 0.
template <const auto &Set, tp P, class... A>
void trace(A... a) {
  static_assert(sizeof...(A) <= 3, "at most the three words of the catalogue");
  const uint64_t w[3] = {hostos::trace_rows::number_word(a)...};
  hostos::trace_rows::writer<trace_catalogue, Set>::template write<tp_id(P)>(w[0], w[1], w[2]);
}

}  // namespace detail

// Point P to the events or errors buffer its catalogue row names, of the library's set (which the
// hardware-information server writes too) or of the interface-manager layer's set.
template <tp P, class... A>
void lib_trace(A... a) {
  detail::trace<hostos::optics_ltrace::lib_set, P>(a...);
}
template <tp P, class... A>
void im_trace(A... a) {
  detail::trace<hostos::optics_ltrace::im_set, P>(a...);
}

}  // namespace optics_lib
