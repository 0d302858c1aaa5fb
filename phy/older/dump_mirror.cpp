// The register-dump mirror of the older build's print buffer.
#include "older/dump_mirror.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "glue/print.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings.h"

namespace VEGA_NS {
namespace {

std::atomic<bool> g_open_reported{false};

}  // namespace

void mirror_print(const char *name, const char *fmt, va_list ap) {
  if (!kq_sysctl_get_bool(dump_log_setting, false)) return;
  va_list measure;
  va_copy(measure, ap);
  const int len = vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (len <= 0) return;
  std::vector<char> text(static_cast<size_t>(len) + 1);
  vsnprintf(text.data(), text.size(), fmt, ap);
  const int fd = hostos_open_file(dump_log_path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) {
    const int err = errno;
    if (!g_open_reported.exchange(true))
      ZERUD_LOG(name, "%s: [WARNING]register dump log not written: %s\n", strerror(err));
    return;
  }
  hostos_write_capped(fd, text.data(), static_cast<size_t>(len), dump_log_cap);
  close(fd);
}

}  // namespace VEGA_NS
