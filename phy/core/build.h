// The build selector: the one place that reads which build this is. Shared code reads older_build (if constexpr)
// and the per-build namespace; the builds differ otherwise only by their own source folder.
#pragma once

#ifdef VEGA_BUILD_V0
// Internals live in a namespace of their own per build, so a test twin of either build never meets the other's.
#define VEGA_NS vega_v0
#else
#define VEGA_NS vega_cur
#endif

namespace VEGA_NS {
#ifdef VEGA_BUILD_V0
inline constexpr bool older_build = true;
#else
inline constexpr bool older_build = false;
#endif

// A value that differs between the builds: the current build's, then the older build's.
template <class T>
constexpr T per_build(T current, T older) {
  return older_build ? older : current;
}
}  // namespace VEGA_NS
