// What the L2 suites' child scenarios share.
#pragma once

#include <cstdio>

// A failed check in a child: said on standard error, the child's exit status is the line.
#define CHILD_CHECK(cond)                                                      \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return __LINE__;                                                         \
    }                                                                          \
  } while (0)
