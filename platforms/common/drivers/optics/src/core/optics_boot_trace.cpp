// Boot-time progress lines: the platform's boot-time trace and the console of whoever started the manager.
#include "optics_boot_trace.h"

#include <stdio.h>
#include <string.h>

#include "hostos/ctrace/ctrace.h"

namespace optics {

void boot_trace(const char *fmt, int a, int b) {
  char text[64];
  snprintf(text, sizeof text, fmt, a, b);
  epm_trace(1, text);
  epm_trace(4, text);
  const size_t len = strnlen(text, sizeof text);
  printf("opticsmgr: %.*s\n", (int)(len > 0 && text[len - 1] == '\n' ? len - 1 : len), text);
  fflush(stdout);
}

}  // namespace optics
