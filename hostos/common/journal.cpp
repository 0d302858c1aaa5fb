/*
 * Writes and reads back a log of length-prefixed records on a descriptor the caller owns. The
 * in-memory append overload forwards to the raw-buffer one, which fills in the prefix and loops
 * until everything is written; replay loads the file, walks the prefixes and truncates what
 * follows the last accepted record.
 */
#include "hostos/common/journal_internal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hostos::journal {

bool append(int fd, std::string &rec, const char *who) { return append(fd, rec.data(), rec.size(), who); }

bool append(int fd, char *rec, size_t size, const char *who) {
  if (fd < 0 || size < 4) return false;
  // The prefix counts the body only: a 304-byte buffer has length 300, stored as 2c 01 00 00.
  const uint64_t len = size - 4;
  for (size_t i = 0; i < 4; i++) rec[i] = static_cast<char>(len >> (8 * i));
  const char *p = rec;
  size_t left = size;
  while (left > 0) {
    const ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fprintf(stderr, "%s: journal write failed: %s\n", who, strerror(errno));
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

size_t replay(int fd, size_t min_len, const std::function<void(const uint8_t *, size_t)> &on, const char *who) {
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  const auto *p = reinterpret_cast<const uint8_t *>(all.data());
  size_t at = 0, records = 0;
  while (all.size() - at >= 4) {
    const uint64_t len = uint64_t{p[at]} | uint64_t{p[at + 1]} << 8 | uint64_t{p[at + 2]} << 16 |
                         uint64_t{p[at + 3]} << 24;
    // The loop condition keeps this subtraction from wrapping. With 10 bytes holding a 2-byte
    // body, then a prefix claiming 5, 5 > 0 stops and the file is cut to 6.
    if (len > all.size() - at - 4 || len < min_len) break;
    on(p + at + 4, static_cast<size_t>(len));
    records++;
    at += 4 + static_cast<size_t>(len);
  }
  if (at < all.size() && ftruncate(fd, static_cast<off_t>(at)) != 0)
    fprintf(stderr, "%s: cannot cut the journal's torn tail: %s\n", who, strerror(errno));
  return records;
}

}  // namespace hostos::journal
