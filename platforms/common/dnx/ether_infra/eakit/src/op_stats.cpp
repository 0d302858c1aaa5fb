/*
 * Supplies wall-clock times, the milliseconds between two of them, and a printable local time
 * stamp for operation statistics.
 */
#include "eakit/op_stats.h"

#include <cstdio>
#include <ctime>

#include "hostos/clock/clock.h"

namespace eakit {

struct timeval now() {
  struct timespec ts{};
  hostos_clock_wall_ts(&ts);
  struct timeval tv{};
  tv.tv_sec = ts.tv_sec;
  tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  return tv;
}

uint32_t time_diff_ms(const struct timeval *start, const struct timeval *end) {
  // Both microsecond parts are cut to milliseconds before subtracting, so 1.000999 s to 1.001000 s
  // counts as 1 ms.
  const int64_t ms = (static_cast<int64_t>(end->tv_sec) - start->tv_sec) * 1000 + end->tv_usec / 1000 -
                     start->tv_usec / 1000;
  return static_cast<uint32_t>(ms);
}

void time_stamp(const struct timeval *at, char (&out)[32]) {
  const time_t secs = at->tv_sec;
  struct tm tm_local;
  char when[24] = "";
  if (localtime_r(&secs, &tm_local) != nullptr) std::strftime(when, sizeof when, "%b %d %H:%M:%S", &tm_local);
  std::snprintf(out, sizeof out, "%s.%03d", when, static_cast<int>(at->tv_usec / 1000));
}

}  // namespace eakit
