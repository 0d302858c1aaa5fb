/* Linkage of every exported name of the PHY library. */
#ifndef VEGA_API_H
#define VEGA_API_H

#define VEGA_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define VEGA_BEGIN_DECLS extern "C" {
#define VEGA_END_DECLS }
#define VEGA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VEGA_BEGIN_DECLS
#define VEGA_END_DECLS
#define VEGA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#endif
