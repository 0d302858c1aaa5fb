// Files the host names by path (firmware and EEPROM text files): opened read-only and close-on-exec.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "core/internal.h"

namespace VEGA_NS {

// A stream on path, or NULL when it cannot be opened.
inline FILE *open_read_only(const char *path) {
  if (!path) return nullptr;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

}  // namespace VEGA_NS
