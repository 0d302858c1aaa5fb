// Tuple values of the configuration-database stand-in: the format text with its NUL, then one 32-bit number per
// format letter. The readers check every length against the bytes they are given, since a stored value may be
// anything a test or a fuzz input wrote.
#include <cerrno>
#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/sysdb/sysdb.h"

namespace {

// The number of values the format at the start of the bytes names, or 0 when there is no well-formed format.
uint32_t format_values(const uint8_t *b, uint32_t length) {
  const void *nul = memchr(b, 0, length);
  if (nul == nullptr) return 0;
  const size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - b);
  if (n == 0 || n > SYSDB_TUPLE_MAX_VALUES) return 0;
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 'u') return 0;
  return static_cast<uint32_t>(n);
}

std::vector<uint8_t> build(uint32_t count, const uint32_t *values, uint32_t stored_values) {
  std::vector<uint8_t> out(count, 'u');
  out.push_back(0);
  for (uint32_t i = 0; i < stored_values; ++i) {
    const uint32_t v = values != nullptr ? values[i] : 0;
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    out.insert(out.end(), p, p + sizeof v);
  }
  return out;
}

}  // namespace

int tuple_extract_format(const void *tuple, uint32_t length, char *format, uint32_t size) {
  if (tuple == nullptr || format == nullptr) return EINVAL;
  const uint32_t n = format_values(static_cast<const uint8_t *>(tuple), length);
  if (n == 0 || n + 1 > size) return static_cast<int>(CERR_SYSDB_TUPLE_NO_FORMAT);
  memcpy(format, tuple, n + 1);
  return 0;
}

int tuple_unpack_mask(const void *tuple, uint32_t length, const char *format, uint32_t mask, uint32_t *values,
                      uint32_t count) {
  if (tuple == nullptr || format == nullptr || values == nullptr) return EINVAL;
  const auto *b = static_cast<const uint8_t *>(tuple);
  const uint32_t n = format_values(b, length);
  const size_t flen = strnlen(format, SYSDB_TUPLE_MAX_VALUES + 1);
  if (n == 0 || flen != n || memcmp(format, b, n) != 0) return static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT);
  if (static_cast<uint64_t>(length) != n + 1 + static_cast<uint64_t>(n) * 4)
    return static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT);
  if ((mask >> n) != 0) return static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT);
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if ((mask >> i & 1u) == 0) continue;
    if (out == count) return static_cast<int>(CERR_SYSDB_INVALID_ARGUMENT);
    memcpy(&values[out++], b + n + 1 + i * 4, 4);
  }
  return 0;
}

int hostos_sysdb_ctl_item_set_tuple(const char *path, const uint32_t *values, uint32_t count) {
  if (path == nullptr || values == nullptr || count == 0 || count > SYSDB_TUPLE_MAX_VALUES) return EINVAL;
  const std::vector<uint8_t> v = build(count, values, count);
  return hostos_sysdb_ctl_item_set(path, SYSDB_DATATYPE_TUPLE, v.data(), static_cast<uint32_t>(v.size()));
}

int hostos_sysdb_ctl_item_set_bad_tuple(const char *path, int how, uint32_t count) {
  if (path == nullptr || count == 0 || count > SYSDB_TUPLE_MAX_VALUES) return EINVAL;
  std::vector<uint8_t> v = build(count, nullptr, count);
  if (how == HOSTOS_SYSDB_TUPLE_NO_FORMAT)
    v[0] = 'q';  // a letter no format has
  else if (how == HOSTOS_SYSDB_TUPLE_NO_VALUES)
    v.resize(v.size() - 4);
  else
    return EINVAL;
  return hostos_sysdb_ctl_item_set(path, SYSDB_DATATYPE_TUPLE, v.data(), static_cast<uint32_t>(v.size()));
}
