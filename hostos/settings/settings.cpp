/*
 * Answers typed lookups from a cached copy of the settings file and turns lists of numbers into
 * 32-bit tables. The getters go through lookup, which holds g_mu while refresh brings the cache up
 * to date, and fall back to the caller's default when a key is missing or its value does not
 * parse. A set rewrites the file and marks the cache stale instead of patching the map. The table
 * functions use neither cache nor lock: they parse their whole text on every call.
 */
#include "hostos/settings/settings.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "hostos/common/c_entry.h"
#include "hostos/settings/kvfile.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/settings/settings_internal.h"

namespace {

// Bounds both the read and the edited result, so a set that would grow the file past it gives
// EFBIG.
constexpr size_t kSettingsCap = 64 * 1024;
constexpr size_t kDataFileCap = 1024 * 1024;
constexpr uint64_t kMaxCells = 1u << 20;

// Guards the cache state below, g_watch included, which has no locking of its own.
std::mutex g_mu;
hostos::kv::Stamp g_stamp;
hostos::kv::Watch g_watch;  // the file is stamped again only when its directory saw a change
bool g_loaded = false;
std::map<std::string, std::string, std::less<>> g_values;
std::string g_error;

// Re-reads the settings file when it changed since the last read. Caller holds g_mu. The new values are built
// aside and taken only when complete: an allocation failure keeps the earlier read, and the file is read again.
void refresh() {
  // The first load skips the watch, so the second call arms it, gets "changed" and normally ends
  // at the equal stamp below.
  if (g_loaded && !g_watch.changed(HOSTOS_SETTINGS_FILE)) return;
  // Stamped before the read: a write that lands in between leaves an older stamp here, so the next
  // look reads again.
  hostos::kv::Stamp now = hostos::kv::stamp(HOSTOS_SETTINGS_FILE);
  // The watch covers a whole directory, so an event may concern another file; an equal stamp saves
  // the parse.
  if (g_loaded && now == g_stamp) return g_watch.settled();
  std::map<std::string, std::string, std::less<>> values;
  std::string error;
  // A missing file is no error: the map becomes empty and getters give their defaults.
  if (now.exists) {
    std::string text;
    int rc = hostos::kv::read_file(HOSTOS_SETTINGS_FILE, kSettingsCap, text);
    if (rc == ENOMEM) throw std::bad_alloc();  // not a fault of the file: keep the earlier read
    std::vector<hostos::kv::Entry> entries;
    if (rc != 0)
      error = std::string("cannot read: ") + strerror(rc);
    else if (hostos::kv::parse(text, entries, error))
      for (auto &e : entries) values.emplace(std::move(e.key), std::move(e.value));
  }
  // A damaged file also gets here, with an empty map and its error text; its stamp is kept, so it
  // is not parsed again until it changes.
  g_values.swap(values);
  g_error.swap(error);
  g_stamp = now;
  g_loaded = true;
  g_watch.settled();
}

// Splits a table value into rows x cols 32-bit entries; out untouched on failure.
int bulk_from_entries(const std::vector<hostos::kv::Entry> &entries, const char *key, uint32_t rows, uint32_t cols,
                      int base, void *out) {
  const hostos::kv::Entry *found = nullptr;
  for (auto &e : entries)
    if (e.key == key) found = &e;
  if (!found) return ENOENT;
  uint64_t cells = (uint64_t)rows * cols;
  std::vector<uint32_t> vals;
  vals.reserve(cells);
  const std::string &v = found->value;
  size_t pos = 0;
  // Stops once the table is full, so numbers beyond rows x cols are ignored: "1 2 3 4 5" for 2 x 2
  // stores 1 to 4.
  while (vals.size() < cells) {
    while (pos < v.size() && (v[pos] == ' ' || v[pos] == '\t' || v[pos] == ',')) ++pos;
    if (pos >= v.size()) return EINVAL;  // too few numbers
    size_t end = pos;
    while (end < v.size() && v[end] != ' ' && v[end] != '\t' && v[end] != ',') ++end;
    std::string tok = v.substr(pos, end - pos);
    pos = end;
    // strtoll sets errno only on failure, so an old ERANGE would otherwise refuse a good number.
    errno = 0;
    char *stop = nullptr;
    long long n = strtoll(tok.c_str(), &stop, base);
    if (stop == tok.c_str() || *stop != '\0') return EINVAL;
    // Takes the signed and the unsigned 32-bit range: -1 and 4294967295 both store 0xffffffff.
    if (errno == ERANGE || n < INT32_MIN || n > (long long)UINT32_MAX) return ERANGE;
    vals.push_back((uint32_t)n);
  }
  memcpy(out, vals.data(), vals.size() * sizeof(uint32_t));
  return 0;
}

int bulk_check_args(const char *key, uint32_t rows, uint32_t cols, int base, const void *out) {
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  if (!key || !out || rows == 0 || cols == 0 || (uint64_t)rows * cols > kMaxCells) return EINVAL;
  // Base 0 lets strtoll choose by prefix, so "010" is 8 in a table, while the integer getters read
  // it as 10.
  if (base != 0 && (base < 2 || base > 36)) return EINVAL;
  return 0;
}

int bulk_from_text(std::string_view text, const char *key, uint32_t rows, uint32_t cols, int base, void *out) {
  std::vector<hostos::kv::Entry> entries;
  std::string err;
  if (!hostos::kv::parse(text, entries, err)) return EINVAL;
  return bulk_from_entries(entries, key, rows, cols, base, out);
}

}  // namespace

namespace hostos::settings {

// Returns a copy, because another thread's refresh may replace the map once the lock is released.
std::optional<std::string> lookup(const char *key) {
  if (!key) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_mu);
  refresh();
  auto it = g_values.find(std::string_view(key));
  if (it == g_values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> damage() {
  std::lock_guard<std::mutex> lock(g_mu);
  refresh();
  if (g_error.empty()) return std::nullopt;
  return std::string(HOSTOS_SETTINGS_FILE) + ": " + g_error;
}

}  // namespace hostos::settings

using hostos::settings::lookup;

extern "C" {

// Out of memory a getter answers its default, as for a setting that is not there.
int64_t kq_sysctl_get_int64(const char *key, int64_t dflt) {
  return hostos::c_entry_or(dflt, dflt, [&] {
    auto v = lookup(key);
    int64_t n;
    return v && hostos::kv::parse_i64(*v, INT64_MIN, INT64_MAX, &n) ? n : dflt;
  });
}

uint64_t kq_sysctl_get_uint64(const char *key, uint64_t dflt) {
  return hostos::c_entry_or(dflt, dflt, [&] {
    auto v = lookup(key);
    uint64_t n;
    return v && hostos::kv::parse_u64(*v, UINT64_MAX, &n) ? n : dflt;
  });
}

bool kq_sysctl_get_bool(const char *key, bool dflt) {
  return hostos::c_entry_or(dflt, dflt, [&] {
    auto v = lookup(key);
    bool b;
    return v && hostos::kv::parse_bool(*v, &b) ? b : dflt;
  });
}

const char *kq_sysctl_get_str(const char *key, const char *dflt) {
  return hostos::c_entry_or(dflt, dflt, [&] {
    auto v = lookup(key);
    // Interned because v dies on return; the pointer stays valid even after the setting changes.
    return v ? hostos::kv::intern(*v) : dflt;
  });
}

int kq_sysctl_getf_bulk(const char *file, const char *key, uint32_t rows, uint32_t cols, int base, void *out) {
  if (!file) return EINVAL;
  if (int rc = bulk_check_args(key, rows, cols, base, out)) return rc;
  return hostos::c_entry([&]() -> int {
    std::string text;
    if (int rc = hostos::kv::read_file(file, kDataFileCap, text)) return rc;
    return bulk_from_text(text, key, rows, cols, base, out);
  });
}

int hostos_settings_set(const char *key, const char *value) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Cleared before the edit, so the next refresh reads the file whatever the edit returned.
  // Holding g_mu throughout keeps two threads' read-and-replace edits from losing one another's
  // change.
  g_loaded = false;
  return hostos::kv::edit_file(HOSTOS_SETTINGS_FILE, kSettingsCap, key, value);
}

int hostos_settings_status(char *why, size_t len) {
  // Emptied first, so the caller finds "" when the settings are fine.
  if (why != nullptr && len != 0) why[0] = '\0';
  return hostos::c_entry([&]() -> int {
    const std::optional<std::string> bad = hostos::settings::damage();
    if (!bad) return 0;
    if (why != nullptr && len != 0) snprintf(why, len, "%s", bad->c_str());
    return EINVAL;
  });
}

void hostos_settings_error(char *buf, size_t len) {
  if (!buf || len == 0) return;
  std::lock_guard<std::mutex> lock(g_mu);
  refresh();
  snprintf(buf, len, "%s", g_error.c_str());
}

int hostos_settings_check_text(const char *text, size_t len, char *err, size_t errlen) {
  std::vector<hostos::kv::Entry> entries;
  std::string why;
  // The null test comes first, so no view is built on a null text.
  bool ok = text && hostos::kv::parse(std::string_view(text, len), entries, why);
  if (!text) why = "no text";
  if (err && errlen) snprintf(err, errlen, "%s", why.c_str());
  return ok ? 0 : EINVAL;
}

int hostos_settings_bulk_from_text(const char *text, size_t len, const char *key, uint32_t rows, uint32_t cols,
                                   int base, void *out) {
  if (!text) return EINVAL;
  if (int rc = bulk_check_args(key, rows, cols, base, out)) return rc;
  if (len > kDataFileCap) return EFBIG;
  return bulk_from_text(std::string_view(text, len), key, rows, cols, base, out);
}

}  // extern "C"
